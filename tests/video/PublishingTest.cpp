// A camera window's publishing without a media server: the dialog's refusals, and what each
// camera remembers and starts again with its next session.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "session/CameraSession.h"
#include "settings/PublishSettings.h"
#include "support/TempHome.h"
#include "video/CameraPublishing.h"
#include "video/PublishDialog.h"

namespace vistamo::test {
namespace {

TEST(PublishDialogTest, MalformedAddressIsRefusedWithItsReasonAndTheDialogStays) {
    std::vector<std::string> started;
    auto* dialog = new PublishDialog("rtsp://keeper:Sesame-42@media.local/kitchen",
                                     [&](const std::string& address, std::string* fault) {
                                         if (!PublishAddress::parse(address, fault)) {
                                             return false;
                                         }
                                         started.push_back(address);
                                         return true;
                                     });
    dialog->show();
    EXPECT_TRUE(dialog->startButton()->isDefault());
    EXPECT_FALSE(dialog->windowTitle().contains("Sesame-42"));

    dialog->addressField()->setText("http://media.local/kitchen");
    dialog->tryStart();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->faultLabel()->isVisible());
    EXPECT_TRUE(dialog->faultLabel()->text().contains("rtsp://"));
    EXPECT_TRUE(started.empty());

    dialog->addressField()->setText(" rtsp://media.local:8554/kitchen ");
    dialog->tryStart();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(started, std::vector<std::string>{"rtsp://media.local:8554/kitchen"});
}

class CameraPublishingTest : public TempHomeTest {
protected:
    // A session to the camera at `ip`, kept for the test (the publishing holds it weakly).
    std::shared_ptr<CameraSession> sessionAt(const std::string& ip) {
        SessionParts parts;
        parts.hasLocalAddress = [] { return false; };  // no socket: nothing is sent
        auto session = CameraSession::init(parts);
        session->setIp(ip);
        sessions_.push_back(session);
        return session;
    }
    std::vector<std::shared_ptr<CameraSession>> sessions_;
};

TEST_F(CameraPublishingTest, EachCameraPublishesAgainWithItsNextSessionUntilStopped) {
    int changes = 0;
    const auto publishing = CameraPublishing::create([&] { ++changes; });
    std::string fault;
    EXPECT_FALSE(publishing->start("rtsp://media.local/door", &fault));
    EXPECT_NE(fault.find("not connected"), std::string::npos);

    publishing->attach(sessionAt("192.0.2.7"));
    EXPECT_FALSE(publishing->isPublishing());
    EXPECT_FALSE(publishing->start("rtsp://media.local", &fault));
    EXPECT_NE(fault.find("path"), std::string::npos);
    ASSERT_TRUE(publishing->start("rtsp://keeper:Sesame-42@media.local/door"));
    EXPECT_TRUE(publishing->isPublishing());
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(publishing->statistics());

    // The camera's next session publishes again, another camera's does not.
    publishing->attach(sessionAt("192.0.2.7"));
    EXPECT_TRUE(publishing->isPublishing());
    EXPECT_EQ(publishing->rememberedAddress(), "rtsp://keeper:Sesame-42@media.local/door");
    publishing->attach(sessionAt("192.0.2.8"));
    EXPECT_FALSE(publishing->isPublishing());
    EXPECT_TRUE(publishing->statusLine().isEmpty());

    publishing->attach(sessionAt("192.0.2.7"));
    publishing->stop();
    EXPECT_FALSE(publishing->isPublishing());
    EXPECT_FALSE(publishing->statistics());
    publishing->attach(sessionAt("192.0.2.7"));
    EXPECT_FALSE(publishing->isPublishing());
    // The address stays for the dialog.
    EXPECT_EQ(PublishSettings::load().settingFor("address:192.0.2.7"),
              (PublishSetting{"rtsp://keeper:Sesame-42@media.local/door", false}));
    publishing->detach();
}

}  // namespace
}  // namespace vistamo::test
