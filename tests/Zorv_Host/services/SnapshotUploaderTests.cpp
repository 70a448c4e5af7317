#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <mutex>

#include "Platform/Logger.hpp"
#include "Zorv_Host/Services/SnapshotUploader.hpp"
#include "devbackend/Fixture.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using devbackend::testing::authorised;
using devbackend::testing::httpRequest;
using rtc::PixelBuffer;
using rtc::PixelFormat;

PixelBuffer bgra(int w, int h) {
    PixelBuffer p;
    p.format = PixelFormat::bgra;
    p.width = w;
    p.height = h;
    p.stride0 = w * 4;
    p.bytes.resize(static_cast<std::size_t>(p.stride0) * h);
    for (std::size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<std::uint8_t>(i * 7);
    return p;
}

std::pair<int, int> jpegSize(const std::string& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, colour = 0;
    const int rc = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &colour);
    tjDestroy(tj);
    return rc == 0 ? std::pair{w, h} : std::pair{-1, -1};
}

TEST(SnapshotJpegTest, FramesAreScaledTo640WideDisplayImagesOnlyDown) {
    struct Case {
        const char* name;
        bool frame;
        int w, h;
        std::pair<int, int> expected;
    };
    for (const auto& c : std::vector<Case>{{"HD frame", true, 1280, 720, {640, 360}},
                                           {"small frame is enlarged", true, 320, 200, {640, 400}},
                                           {"display image", false, 1000, 700, {640, 448}},
                                           {"narrow display image keeps its size", false, 500, 300, {500, 300}}}) {
        SCOPED_TRACE(c.name);
        auto jpeg = c.frame ? SnapshotUploader::jpegOfFrame(bgra(c.w, c.h)) : SnapshotUploader::jpegOfImage(bgra(c.w, c.h));
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpegSize(*jpeg), c.expected);
    }
    PixelBuffer nv12;
    nv12.format = PixelFormat::nv12;
    nv12.width = 64, nv12.height = 32, nv12.stride0 = 64, nv12.stride1 = 64, nv12.offset1 = 64 * 32;
    nv12.bytes.assign(64 * 32 * 3 / 2, 128);
    EXPECT_EQ(jpegSize(*SnapshotUploader::jpegOfFrame(nv12)), (std::pair{640, 320}));

    PixelBuffer truncated = bgra(100, 100);
    truncated.bytes.resize(100);
    EXPECT_FALSE(SnapshotUploader::jpegOfFrame(truncated));
}

class SnapshotUploaderTest : public devbackend::testing::DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        Logger::setSinkForTesting([this](const LogRecord& r) {
            if (r.category != "snapshot") return;
            std::lock_guard l(logMutex_);
            logs_.push_back(r.message);
        });
        account_ = makeAccount("host@example.com");
    }
    void TearDown() override {
        uploader_.reset();
        Logger::setSinkForTesting({});
    }

    void makeUploader(const std::string& trust = "trusted") {
        device_ = makeDevice(account_, "hostMac", trust);
        api_ = std::make_shared<ZorvAPIClient>(io_.get_executor(), *http::Url::parse(backend_->baseURL()));
        api_->setToken(device_.token);
        SnapshotUploader::Callbacks callbacks;
        callbacks.refreshAccessToken = [this]() -> Task<bool> {
            ++refreshes_;
            co_return refreshSucceeds_;
        };
        callbacks.onUnrecoverableAuthFailure = [this]() -> Task<void> {
            ++authFailures_;
            co_return;
        };
        callbacks.onDeviceNotTrusted = [this]() -> Task<bool> {
            ++trustRecoveries_;
            co_return trustRecoverySucceeds_;
        };
        uploader_ = SnapshotUploader::create(io_.get_executor(), clock_, api_, device_.id, 15s, callbacks,
                                             [this]() -> std::optional<PixelBuffer> {
                                                 ++displayImages_;
                                                 return bgra(1000, 700);
                                             });
    }
    void fault(const nlohmann::json& script) {
        auto r = httpRequest(port_, "POST", "/admin/faults", script.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    std::size_t countLogs(const std::string& prefix) {
        std::lock_guard l(logMutex_);
        return std::count_if(logs_.begin(), logs_.end(), [&](const auto& s) { return s.rfind(prefix, 0) == 0; });
    }
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) io_.run_one_for(20ms);
        return done();
    }
    // Runs ticks side by side to their end.
    void runTicks(int n) {
        int finished = 0;
        for (int i = 0; i < n; ++i)
            boost::asio::co_spawn(io_, uploader_->tick(), [&](std::exception_ptr) { ++finished; });
        ASSERT_TRUE(runUntil([&] { return finished == n; }));
    }
    std::optional<std::string> storedSnapshot() {
        auto r = authorised(port_, device_.token, "GET", "/v1/snapshot/" + device_.id);
        if (r.status != 200) return std::nullopt;
        return r.body;
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    devbackend::testing::TestAccount account_;
    devbackend::testing::TestDevice device_;
    std::shared_ptr<ZorvAPIClient> api_;
    std::shared_ptr<SnapshotUploader> uploader_;
    std::mutex logMutex_;
    std::vector<std::string> logs_;
    int refreshes_ = 0, authFailures_ = 0, trustRecoveries_ = 0, displayImages_ = 0;
    bool refreshSucceeds_ = true, trustRecoverySucceeds_ = true;
};

TEST_F(SnapshotUploaderTest, UploadsAtOnceThenEveryIntervalFromOneTimer) {
    makeUploader();
    uploader_->start();
    uploader_->start();  // replaces the timer; each start runs one tick at once
    ASSERT_TRUE(runUntil([&] { return countLogs("snapshot uploaded (") == 2; }));
    // Without a frame the display image is used.
    EXPECT_EQ(displayImages_, 2);
    EXPECT_EQ(jpegSize(*storedSnapshot()), (std::pair{640, 448}));

    uploader_->setLastPixelBuffer(std::make_shared<PixelBuffer>(bgra(1280, 720)));
    clock_->advance(15s, io_);
    ASSERT_TRUE(runUntil([&] { return countLogs("snapshot uploaded (") == 3; }));
    EXPECT_EQ(jpegSize(*storedSnapshot()), (std::pair{640, 360}));
    EXPECT_EQ(displayImages_, 2);

    uploader_->stop();
    clock_->advance(60s, io_);
    io_.poll();
    EXPECT_EQ(countLogs("snapshot uploaded"), 3u);
}

TEST_F(SnapshotUploaderTest, UnauthorisedRefreshesOnceAndRetries) {
    makeUploader();
    uploader_->start();
    ASSERT_TRUE(runUntil([&] { return countLogs("snapshot uploaded (") == 1; }));
    fault({{"path", "/v1/snapshot"}, {"method", "POST"}, {"status", 401}, {"count", 1}});
    runTicks(1);
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(countLogs("snapshot uploaded after token refresh ("), 1u);
    EXPECT_TRUE(uploader_->isRunning());
    EXPECT_EQ(authFailures_, 0);
}

TEST_F(SnapshotUploaderTest, UnrecoverableAuthorisationIsReportedOnceAndStopsTheTimer) {
    makeUploader();
    refreshSucceeds_ = false;
    uploader_->start();
    fault({{"path", "/v1/snapshot"}, {"method", "POST"}, {"status", 401}, {"count", 10}});
    runTicks(2);  // two overlapping ticks (plus the one start ran) both fail
    ASSERT_TRUE(runUntil([&] { return countLogs("snapshot upload failed: unauthorised (session not refreshable)") == 3; }));
    EXPECT_EQ(authFailures_, 1);
    EXPECT_FALSE(uploader_->isRunning());

    // A refresh that works but whose retry is refused again ends the same way, once.
    refreshSucceeds_ = true;
    runTicks(1);
    EXPECT_EQ(countLogs("snapshot upload retry failed: unauthorised after refresh"), 1u);
    EXPECT_EQ(authFailures_, 1);
}

TEST_F(SnapshotUploaderTest, DeviceNotTrustedRecoversOnceWhateverTheOutcome) {
    for (bool outcome : {true, false}) {
        SCOPED_TRACE(outcome);
        trustRecoveries_ = 0;
        trustRecoverySucceeds_ = outcome;
        makeUploader("pending");  // the backend answers 403 "device_not_trusted"
        uploader_->start();
        ASSERT_TRUE(runUntil([&] { return trustRecoveries_ == 1 && !uploader_->isRunning(); }));
        runTicks(1);
        EXPECT_EQ(trustRecoveries_, 1);
    }
    EXPECT_EQ(countLogs("host trust re-established after device_not_trusted; retiring stale uploader"), 1u);
    EXPECT_EQ(countLogs("host trust re-establishment failed after device_not_trusted"), 1u);
}

TEST_F(SnapshotUploaderTest, OtherFailuresAreLoggedAndRetriedByTheNextTick) {
    makeUploader();
    uploader_->start();
    ASSERT_TRUE(runUntil([&] { return countLogs("snapshot uploaded (") == 1; }));
    fault({{"path", "/v1/snapshot"}, {"method", "POST"}, {"status", 403}, {"body", R"({"error":"forbidden"})"}, {"count", 1}});
    fault({{"path", "/v1/snapshot"}, {"method", "POST"}, {"status", 500}, {"count", 1}});
    runTicks(1);
    runTicks(1);
    EXPECT_EQ(countLogs("snapshot upload failed: "), 2u);
    EXPECT_EQ(trustRecoveries_, 0);
    EXPECT_TRUE(uploader_->isRunning());
    clock_->advance(15s, io_);
    ASSERT_TRUE(runUntil([&] { return countLogs("snapshot uploaded (") == 2; }));
}

}  // namespace
}  // namespace zorv
