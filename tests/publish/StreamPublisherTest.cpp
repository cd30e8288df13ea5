// Publishing a camera through the real session and the test camera to real RTSP receivers
// (ffmpeg listening for a publisher), and to a server of the test's own that says no.

#include "publish/StreamPublisher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "dispatch/SerialQueue.h"
#include "session/SessionDoubles.h"
#include "support/CameraProcess.h"
#include "support/FaultRelay.h"
#include "support/LoopbackSession.h"
#include "support/RtspReceiver.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace vistamo::test {
namespace {

using namespace std::chrono_literals;

// What the session handed its stream sinks: every NAL unit (without its prefix) and every
// Opus packet, in order.
class StreamTap : public StreamSink {
public:
    void parameterSets(ByteView, ByteView) override {}
    void picture(const std::vector<ByteView>& units, bool, std::optional<double>) override {
        std::lock_guard guard(lock_);
        for (const ByteView unit : units) {
            units_.emplace_back(unit.begin() + 4, unit.end());
        }
    }
    void sound(ByteView packet) override {
        std::lock_guard guard(lock_);
        sounds_.emplace_back(packet.begin(), packet.end());
    }
    std::vector<Bytes> units() const {
        std::lock_guard guard(lock_);
        return units_;
    }
    std::vector<Bytes> sounds() const {
        std::lock_guard guard(lock_);
        return sounds_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Bytes> units_;
    std::vector<Bytes> sounds_;
};

// Where `part` lies in `whole` as one unbroken run, or -1.
long runIn(const std::vector<Bytes>& whole, const std::vector<Bytes>& part) {
    if (part.empty()) {
        return -1;
    }
    for (size_t start = 0; start + part.size() <= whole.size(); ++start) {
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(start))) {
            return static_cast<long>(start);
        }
    }
    return -1;
}

class PublishTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        camera = std::make_unique<CameraProcess>(cameraArguments);
        session = makeLoopbackSession(SessionParts{}, scanner);
        session->addStreamSink(tap);
        device = loopbackCamera(camera->port());
        session->connectToServer(nullptr, device);
        ASSERT_TRUE(camera->waitForLine("verified"));
    }
    void TearDown() override {
        publisher.reset();
        session->disconnect();
        TempHomeTest::TearDown();
    }

    void publish(const std::string& address, size_t maxBacklogBytes = 8 << 20) {
        StreamPublisher::Options options;
        options.cameraName = "Test Camera";
        options.address = *PublishAddress::parse(address);
        options.maxBacklogBytes = maxBacklogBytes;
        publisher = StreamPublisher::create(std::move(options));
        session->addStreamSink(publisher);
    }
    bool sentMore(uint64_t pictures) {
        const uint64_t from = publisher->statistics().picturesSent;
        return waitUntil([&] { return publisher->statistics().picturesSent >= from + pictures; },
                         30s);
    }
    // The receiver's file holds a run of what the camera sent, from a key frame on, every
    // picture the publisher sent, and the sound likewise.
    void expectAsSent(const ReceivedStream& received, uint64_t pictures) {
        EXPECT_TRUE(received.startsWithKeyFrame);
        EXPECT_EQ(static_cast<uint64_t>(received.pictures), pictures);
        EXPECT_GE(runIn(tap->units(), received.units), 0)
            << received.units.size() << " units received are not as the camera sent them";
        ASSERT_FALSE(received.sounds.empty());
        EXPECT_GE(runIn(tap->sounds(), received.sounds), 0)
            << received.sounds.size() << " sound packets received are not as sent";
    }

    std::vector<std::string> cameraArguments = {"--port", "0", "--control"};
    std::unique_ptr<CameraProcess> camera;
    std::shared_ptr<RecordingScanner> scanner = std::make_shared<RecordingScanner>();
    std::shared_ptr<CameraRecord> device;
    std::shared_ptr<CameraSession> session;
    std::shared_ptr<StreamTap> tap = std::make_shared<StreamTap>();
    std::shared_ptr<StreamPublisher> publisher;
};

TEST_F(PublishTest, ReceiverGetsThePicturesAndSoundAsTheCameraSentThem) {
    const uint16_t port = freeLoopbackPort();
    RtspReceiver receiver(port, "camera", home_ / "received.mkv");
    publish("rtsp://127.0.0.1:" + std::to_string(port) + "/camera");
    ASSERT_TRUE(sentMore(90)) << receiver.transcript();
    EXPECT_EQ(publisher->status().line(),
              "Publishing to 127.0.0.1:" + std::to_string(port) + "/camera");
    publisher->stop();
    // The goodbye ends the receiver, which finishes its file.
    ASSERT_TRUE(receiver.waitForEnd(10s)) << receiver.transcript();
    expectAsSent(readReceived(receiver.file()), publisher->statistics().picturesSent);
    EXPECT_EQ(publisher->statistics().picturesDropped, 0u);
}

TEST_F(PublishTest, ReceiverStartedAgainIsFoundAgainAndGetsAKeyFrameFirst) {
    const uint16_t port = freeLoopbackPort();
    const std::string address = "rtsp://127.0.0.1:" + std::to_string(port) + "/camera";
    auto first = std::make_unique<RtspReceiver>(port, "camera", home_ / "first.mkv");
    publish(address);
    ASSERT_TRUE(sentMore(30));
    first->stop();
    ASSERT_TRUE(waitUntil(
        [&] { return publisher->status().state == StreamPublisher::State::retrying; }, 30s));
    EXPECT_EQ(publisher->status().line(), "Server unreachable, retrying");
    // Nothing goes out until the receiver is back.
    const uint64_t before = publisher->statistics().picturesSent;
    const auto received = readReceived(first->file());
    expectAsSent(received, static_cast<uint64_t>(received.pictures));

    RtspReceiver second(port, "camera", home_ / "second.mkv");
    ASSERT_TRUE(waitUntil(
        [&] { return publisher->status().state == StreamPublisher::State::publishing; }, 60s));
    ASSERT_TRUE(sentMore(60));
    publisher->stop();
    ASSERT_TRUE(second.waitForEnd(10s)) << second.transcript();
    expectAsSent(readReceived(second.file()), publisher->statistics().picturesSent - before);
}

// Whether `received` is made of runs of `sent`, each beginning at a key frame (an IDR slice).
bool runsFromKeyFrames(const std::vector<Bytes>& sent, const std::vector<Bytes>& received,
                       int* runs) {
    *runs = 0;
    size_t at = sent.size();
    for (const Bytes& unit : received) {
        if (at < sent.size() && sent[at] == unit) {
            ++at;
            continue;
        }
        if (unit.empty() || (unit[0] & 0x1F) != 5) {
            return false;
        }
        const auto found = std::find(sent.begin(), sent.end(), unit);
        if (found == sent.end()) {
            return false;
        }
        at = static_cast<size_t>(found - sent.begin()) + 1;
        ++*runs;
    }
    return true;
}

class ThrottledPublishTest : public PublishTest {
protected:
    ThrottledPublishTest() {
        // A stream well above the throttle below; encoded once, so the camera keeps its pace.
        cameraArguments = {"--port", "0",     "--control", "--size", "1280x720", "--fps",
                           "30",     "--gop", "15",        "--loop", "1"};
    }
};

TEST_F(ThrottledPublishTest, SlowLinkLosesWholePicturesUpToKeyFramesAndTheSessionKeepsItsPace) {
    const uint16_t port = freeLoopbackPort();
    RtspReceiver receiver(port, "camera", home_ / "received.mkv");
    // Little room anywhere on the way, so that the link pushes back at once.
    FaultRelay relay(port, 64 * 1024);
    publish("rtsp://127.0.0.1:" + std::to_string(relay.port()) + "/camera", 128 * 1024);
    ASSERT_TRUE(sentMore(15));
    relay.setThrottle(FaultRelay::Direction::toCamera, 50'000);
    ASSERT_TRUE(waitUntil([&] { return publisher->statistics().picturesDropped >= 30; }, 60s));
    // Meanwhile the session hands every picture on: two more seconds of them arrive while
    // the publisher still drops.
    const size_t units = tap->units().size();
    const uint64_t dropped = publisher->statistics().picturesDropped;
    ASSERT_TRUE(waitUntil([&] { return tap->units().size() >= units + 60; }, 30s));
    EXPECT_GT(publisher->statistics().picturesDropped, dropped);
    relay.setThrottle(FaultRelay::Direction::toCamera, 0);
    ASSERT_TRUE(sentMore(15));
    publisher->stop();
    ASSERT_TRUE(receiver.waitForEnd(20s)) << receiver.transcript();

    const auto received = readReceived(receiver.file());
    EXPECT_TRUE(received.startsWithKeyFrame);
    int runs = 0;
    EXPECT_TRUE(runsFromKeyFrames(tap->units(), received.units, &runs));
    EXPECT_GT(runs, 1) << "pictures were left out, so the stream must start again at a key frame";
    EXPECT_EQ(publisher->status().state, StreamPublisher::State::stopped);
}

// An RTSP server of the test's own that answers every request with one status line.
class RefusingServer {
public:
    explicit RefusingServer(std::string status) : status_(std::move(status)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RefusingServer() {
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    // Every request it was sent.
    std::string requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    void serve() {
        while (!done_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            ++connections_;
            std::string pending;
            char buffer[4096];
            while (!done_) {
                pollfd read{client, POLLIN, 0};
                if (::poll(&read, 1, 50) <= 0) {
                    continue;
                }
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                pending.append(buffer, static_cast<size_t>(got));
                for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                    const std::string request = pending.substr(0, end + 4);
                    pending.erase(0, end + 4);
                    {
                        std::lock_guard guard(lock_);
                        requests_ += request;
                    }
                    std::string cseq = "1";
                    if (const size_t at = request.find("CSeq: "); at != std::string::npos) {
                        cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
                    }
                    const std::string reply = "RTSP/1.0 " + status_ + "\r\nCSeq: " + cseq +
                                              "\r\nWWW-Authenticate: Basic realm=\"test\"\r\n\r\n";
                    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
            ::close(client);
        }
    }

    std::string status_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::string requests_;
    std::thread thread_;
};

// Standard error (this program's log and libavformat's) into a file while it lives.
class CapturedErrors {
public:
    explicit CapturedErrors(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedErrors() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

TEST_F(PublishTest, RefusingServerIsNamedAndNotTriedAgainAndThePasswordIsNeverLogged) {
    CapturedErrors errors(home_ / "errors.log");
    const struct {
        std::string status;
        std::string line;
    } cases[] = {
        {"401 Unauthorized", "Server refused: the user name or password was not accepted"},
        {"403 Forbidden", "Server refused: access denied"},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.status);
        RefusingServer server(refusal.status);
        publish("rtsp://keeper:Sesame-42@127.0.0.1:" + std::to_string(server.port()) + "/camera");
        ASSERT_TRUE(waitUntil(
            [&] { return publisher->status().state == StreamPublisher::State::refused; }, 30s));
        EXPECT_EQ(publisher->status().line(), refusal.line);
        // Two further key frames pass without another try.
        const auto tap = std::make_shared<StreamTap>();
        session->addStreamSink(tap);
        ASSERT_TRUE(waitUntil([&] { return tap->units().size() > 60; }, 30s));
        EXPECT_EQ(server.connections(), 1);
        if (refusal.status.starts_with("401")) {
            EXPECT_NE(server.requests().find("Authorization: Basic"), std::string::npos)
                << server.requests();
        }
        session->removeStreamSink(publisher.get());
        publisher.reset();
    }
    const std::string log = errors.text();
    EXPECT_NE(log.find("Server refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sesame-42"), std::string::npos) << log;
}

}  // namespace
}  // namespace vistamo::test
