#include "settings/PublishSettings.h"

#include <gtest/gtest.h>

#include "support/TempHome.h"

namespace vistamo::test {
namespace {

namespace fs = std::filesystem;

TEST(PublishAddressTest, AcceptsServerAddressesAndShowsThemWithoutCredentials) {
    const auto full = PublishAddress::parse("RTSP://keeper:pa:ss@word@media.local:8554/shop/door");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->user, "keeper");
    EXPECT_EQ(full->password, "pa:ss@word");
    EXPECT_EQ(full->shown(), "media.local:8554/shop/door");
    EXPECT_EQ(full->url(), "rtsp://keeper:pa:ss@word@media.local:8554/shop/door");

    const auto plain = PublishAddress::parse("rtsp://[fe80::1]/kitchen");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->shown(), "[fe80::1]/kitchen");
    EXPECT_EQ(plain->url(), "rtsp://[fe80::1]/kitchen");
    EXPECT_FALSE(plain->port);
}

TEST(PublishAddressTest, RefusesMalformedAddressesWithAReasonAUserCanActOn) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "Type the server's address"},
        {"http://media.local/kitchen", "must begin with rtsp://"},
        {"rtsp://media.local/kit chen", "blanks"},
        {"rtsp:///kitchen", "no server name"},
        {"rtsp://:secret@media.local/kitchen", "user name"},
        {"rtsp://media.local:0/kitchen", "port"},
        {"rtsp://media.local:65536/kitchen", "port"},
        {"rtsp://media.local:/kitchen", "port"},
        {"rtsp://media.local", "path"},
        {"rtsp://media.local/", "path"},
        {"rtsp://[fe80::1/kitchen", "IPv6"},
        {"rtsp://media.local/kitchen?x=1", "?"},
        {"rtsp://me dia/kitchen", "blanks"},
        {"rtsp://media!local/kitchen", "not valid"},
    };
    for (const auto& refused : cases) {
        std::string fault;
        EXPECT_FALSE(PublishAddress::parse(refused.text, &fault)) << refused.text;
        EXPECT_NE(fault.find(refused.reason), std::string::npos) << refused.text << ": " << fault;
    }
}

class PublishSettingsTest : public TempHomeTest {};

TEST_F(PublishSettingsTest, FileKeepsEachCamerasLastSettingOwnerOnlyAndSkipsWhatItCannotUse) {
    const std::string text =
        "uuid:A yes rtsp://keeper:secret@media.local/a\n"
        "address:10.0.0.2 maybe rtsp://media.local/b\n"
        "address:10.0.0.3 yes http://media.local/c\n"
        "address:10.0.0.4 no rtsp://media.local/d extra\n"
        "uuid:A no rtsp://media.local/a2\n"
        "address:10.0.0.5 no rtsp://media.local/e";
    auto settings = PublishSettings::parse(text);
    ASSERT_EQ(settings.entries().size(), 2u);
    EXPECT_EQ(settings.settingFor("uuid:A"), (PublishSetting{"rtsp://media.local/a2", false}));
    EXPECT_EQ(settings.settingFor("address:10.0.0.5"),
              (PublishSetting{"rtsp://media.local/e", false}));
    EXPECT_FALSE(settings.settingFor("address:10.0.0.2"));

    settings.set("uuid:B", {"rtsp://keeper:secret@media.local/b", true});
    settings.set("with blank", {"rtsp://media.local/x", true});
    settings.set("uuid:C", {"rtsp://media.local", true});
    ASSERT_TRUE(settings.save());
    const fs::path file = home_ / ".config" / "vistamo+" / PublishSettings::FILE_NAME;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto loaded = PublishSettings::load();
    EXPECT_EQ(loaded.entries(), settings.entries());
    EXPECT_EQ(loaded.settingFor("uuid:B"),
              (PublishSetting{"rtsp://keeper:secret@media.local/b", true}));

    for (size_t i = 0; i < PublishSettings::kMaxEntries + 5; ++i) {
        settings.set("address:" + std::to_string(i), {"rtsp://media.local/x", false});
    }
    EXPECT_EQ(settings.entries().size(), PublishSettings::kMaxEntries);
    EXPECT_FALSE(settings.settingFor("uuid:B"));
}

}  // namespace
}  // namespace vistamo::test
