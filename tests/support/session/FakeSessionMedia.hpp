#pragma once
// Fakes of what a screen session needs of the media layer and the desktop: capture pipelines with
// a script (a start error, no frames, a start or stop held open), permissions, the display-wake
// assertion, a display layout and the AI tunnel host. Each records what the runtime did to it.

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AsyncLatch.hpp"
#include <set>

#include "Zorv_Host/Session/HostPrivacyCurtain.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"
#include "Zorv_Host/Session/SessionServices.hpp"

namespace zorv::testing {

class FakeCapturePipeline final : public HostCapturePipeline {
public:
    struct Script {
        std::optional<std::string> startError;
        bool frames = true;
        // While set, start() waits for it to open.
        std::shared_ptr<AsyncLatch> holdStart;
        // While set, stop() waits for it to open.
        std::shared_ptr<AsyncLatch> holdStop;

        static Script startFails(std::string error) {
            Script s;
            s.startError = std::move(error);
            return s;
        }
        static Script silent() {
            Script s;
            s.frames = false;
            return s;
        }
        static Script heldStart(std::shared_ptr<AsyncLatch> latch) {
            Script s;
            s.holdStart = std::move(latch);
            return s;
        }
        static Script heldStop(std::shared_ptr<AsyncLatch> latch) {
            Script s;
            s.holdStop = std::move(latch);
            return s;
        }
    };
    FakeCapturePipeline(Script script, std::shared_ptr<Clock> clock, std::filesystem::path dir)
        : script_(std::move(script)), clock_(std::move(clock)), dir_(std::move(dir)) {}

    Script& script() { return script_; }
    std::optional<StreamingPipeline::Request> request;
    int stops = 0;
    bool hasSecondarySink = false;

    Task<Result<void, PipelineError>> start(StreamingPipeline::Request r) override {
        request = r;
        if (auto hold = script_.holdStart) co_await hold->wait();
        if (script_.startError) co_return fail(PipelineError{PipelineError::Kind::capture, *script_.startError});
        co_return Result<void, PipelineError>{};
    }
    Task<void> stop() override {
        ++stops;
        hasSecondarySink = false;
        if (auto hold = script_.holdStop) co_await hold->wait();
    }
    Task<bool> waitForVideoFrames(double timeoutSeconds, long) override {
        if (script_.frames) co_return true;
        const bool slept = co_await clock_->sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeoutSeconds)));
        (void)slept;
        co_return false;
    }
    void setSecondarySink(StreamingPipeline::SecondarySink sink) override {
        hasSecondarySink = static_cast<bool>(sink);
        secondarySink = std::move(sink);
    }
    StreamingPipeline::SecondarySink secondarySink;  // what a captured frame is handed to
    void setAudioSink(StreamingPipeline::AudioSink) override {}
    void setCaptureLostHandler(StreamingPipeline::CaptureLostHandler handler) override {
        lostHandler = std::move(handler);
    }
    // What the real capture does when its X server goes away.
    void loseCapture(const std::string& error) {
        if (lostHandler) lostHandler(error);
    }
    StreamingPipeline::CaptureLostHandler lostHandler;
    std::optional<std::filesystem::path> outputURL() const override {
        if (!request) return std::nullopt;
        return dir_ / (request->sessionId + ".mp4");
    }
    std::optional<DisplayId> targetDisplayID() const override {
        if (!request || request->target.kind == StreamingPipeline::Target::Kind::virtualDisplay) return 901;
        return request->target.displayID;
    }
    // The virtual display's own curtain: every switch with its reason.
    std::vector<std::pair<bool, std::string>> ownCurtain;
    Task<void> setPrivacyCurtainEnabled(bool enabled, std::string reason) override {
        ownCurtain.emplace_back(enabled, std::move(reason));
        co_return;
    }

private:
    Script script_;
    std::shared_ptr<Clock> clock_;
    std::filesystem::path dir_;
};

class FakePermissions final : public HostPermissions {
public:
    bool screen = true, accessibility = true;
    bool screenCaptureGranted() override { return screen; }
    bool accessibilityGranted() override { return accessibility; }
};

class FakeDisplayWake final : public DisplayWake {
public:
    bool failCreate = false;
    int declared = 0;
    std::vector<std::uint32_t> created, released;
    Result<std::uint32_t, int> declareUserActivity(const std::string&) override { return std::uint32_t(++declared); }
    Result<std::uint32_t, int> createNoDisplaySleepAssertion(const std::string&) override {
        if (failCreate) return fail(-1);
        created.push_back(100 + std::uint32_t(created.size()));
        return created.back();
    }
    int release(std::uint32_t id) override {
        released.push_back(id);
        return 0;
    }
    std::size_t held() const { return created.size() - released.size(); }
};

class FakeLayout final : public DisplayLayout {
public:
    std::vector<DisplayInfo> list = {{1, "Main", {0, 0, 1920, 1080}, 1, true}, {2, "Side", {1920, 0, 1280, 1024}, 1, false}};
    // While set, the window system does not answer: no displays, and whoever asks to be told when
    // it answers waits for answerAgain().
    std::atomic<bool> standsStill{false};
    // How many times the list was asked for (from any thread).
    std::atomic<int> looks{0};
    std::vector<std::function<void()>> toldWhenAnswering;

    std::vector<DisplayInfo> displays() override {
        return answeredDisplays().value_or(std::vector<DisplayInfo>{});
    }
    std::optional<std::vector<DisplayInfo>> answeredDisplays() override {
        ++looks;
        if (standsStill) return std::nullopt;
        return list;
    }
    void whenAnswering(std::function<void()> answered) override {
        if (standsStill)
            toldWhenAnswering.push_back(std::move(answered));
        else
            answered();
    }
    void answerAgain() {
        standsStill = false;
        auto told = std::move(toldWhenAnswering);
        toldWhenAnswering.clear();
        for (auto& tell : told) tell();
    }
    std::optional<ScreenRect> bounds(DisplayId id) override {
        for (auto& d : displays())
            if (d.id == id) return d.bounds;
        return std::nullopt;
    }
    std::optional<ScreenPoint> pointerLocation() override { return std::nullopt; }
};

class FakeTunnel final : public AITunnelHostService {
public:
    explicit FakeTunnel(Executor executor) : executor_(std::move(executor)) {}
    int shutdowns = 0;
    bool attached = false;
    std::vector<ControlMessage> handled;
    // Sent back through the session's path for every message handled, when set.
    std::optional<ControlMessage> reply;
    SendControl sendControl;
    // Every n-th message (n > 0) is handled only after a trip through the executor, as real work
    // that waits would be; it is recorded when its handling ends.
    int suspendEvery = 0;
    int messagesSeen = 0;
    Executor executor() const override { return executor_; }
    Task<void> handle(ControlMessage message) override {
        if (suspendEvery > 0 && ++messagesSeen % suspendEvery == 0)
            co_await boost::asio::post(executor_, boost::asio::use_awaitable);
        handled.push_back(message);
        if (reply && sendControl) (void)sendControl(*reply);
        co_return;
    }
    void setSendPaths(SendControl control, SendChunk) override {
        attached = static_cast<bool>(control);
        sendControl = std::move(control);
    }
    Task<void> shutdown() override {
        ++shutdowns;
        co_return;
    }

private:
    Executor executor_;
};

// The curtain's window system: every call in order ("gamma 2", "restore", "reserve", "fade 0>1",
// "release", "window 3", "close 3"), with scripted failures. While it stands still, nothing it is
// asked to put up goes up (the lists and the tables go unanswered, no window is made), while what it
// is asked to take down goes, as a stopped X server does as it runs again. It may also stop after a
// number of answers (answersLeft), to stop at each step of a show in turn.
class FakeCurtainSystem final : public DisplayCurtainSystem {
public:
    static constexpr int kStoodStill = kNotAnswered;
    std::atomic<bool> standsStill{false};
    // When set: how many more calls it answers before it stands still.
    std::optional<int> answersLeft;
    // How many times the online displays were asked for.
    std::atomic<int> looks{0};
    std::vector<DisplayId> online = {1, 2, 3};
    std::set<DisplayId> gammaFails;
    bool reservationFails = false;
    bool fadeFails = false;
    std::vector<std::string> calls;
    // One entry per window (a new curtain's window over a display goes up before the old one's goes).
    std::multiset<DisplayId> openWindows;
    std::set<DisplayId> blackGamma;
    bool faded = false;
    // Called first by every show (a window system that stands still waits in it).
    std::function<void()> beforeShow;
    // Called after every call, with what is covered then.
    std::function<void(const std::set<DisplayId>&)> afterCall;

    // The displays black now: through their table, a window over them or the fade (all of them).
    std::set<DisplayId> covered() const {
        if (faded) return std::set<DisplayId>(online.begin(), online.end());
        std::set<DisplayId> out = blackGamma;
        out.insert(openWindows.begin(), openWindows.end());
        return out;
    }

    std::optional<std::vector<DisplayId>> onlineDisplayIDs() override {
        if (beforeShow) beforeShow();
        ++looks;
        const bool answered = answers();
        called();
        if (!answered) return std::nullopt;
        return online;
    }
    int setBlackGamma(DisplayId display, std::optional<DisplayId>) override {
        calls.push_back("gamma " + std::to_string(display));
        if (!answers()) return called(kStoodStill);
        if (gammaFails.contains(display)) return called(1001);
        blackGamma.insert(display);
        return called(0);
    }
    void restoreGamma() override {
        calls.push_back("restore");
        (void)answers();
        blackGamma.clear();
        called();
    }
    bool restoreGamma(DisplayId display) override {
        calls.push_back("restore " + std::to_string(display));
        if (!answers()) {
            called();
            return false;
        }
        blackGamma.erase(display);
        called();
        return true;
    }
    Result<std::uint32_t, int> acquireFadeReservation(double) override {
        calls.push_back("reserve");
        if (!answers()) return fail(called(kStoodStill));
        if (reservationFails) return fail(called(kNotImplemented));
        called();
        return std::uint32_t{7};
    }
    int fade(std::uint32_t, double, double start, double end) override {
        calls.push_back("fade " + std::to_string(int(start)) + ">" + std::to_string(int(end)));
        const bool answered = answers();
        if (end < 0.5) faded = false;  // going back to normal happens, answered or not
        if (!answered) return called(kStoodStill);
        if (fadeFails) return called(1004);
        if (end >= 0.5) faded = true;
        return called(0);
    }
    int releaseFadeReservation(std::uint32_t) override {
        calls.push_back("release");
        (void)answers();
        return called(0);
    }
    std::optional<std::vector<Screen>> screens() override {
        const bool answered = answers();
        called();
        if (!answered) return std::nullopt;
        std::vector<Screen> out;
        for (auto id : online) out.push_back(Screen{id, ScreenRect{0, 0, 100, 100}});
        return out;
    }
    std::optional<std::unique_ptr<Window>> showBlackWindow(const Screen& screen) override {
        const DisplayId id = screen.number.value_or(0);
        calls.push_back("window " + std::to_string(id));
        if (!answers()) {
            called();
            return std::nullopt;
        }
        openWindows.insert(id);
        called();
        return std::unique_ptr<Window>(std::make_unique<FakeWindow>(this, id));
    }

private:
    bool answers() {
        if (standsStill) return false;
        if (!answersLeft) return true;
        if (*answersLeft <= 0) {
            standsStill = true;
            return false;
        }
        --*answersLeft;
        return true;
    }
    int called(int result = 0) {
        if (afterCall) afterCall(covered());
        return result;
    }

    class FakeWindow final : public Window {
    public:
        FakeWindow(FakeCurtainSystem* owner, DisplayId id) : owner_(owner), id_(id) {}
        void close() override {
            if (!owner_) return;
            owner_->calls.push_back("close " + std::to_string(id_));
            (void)owner_->answers();
            owner_->openWindows.erase(owner_->openWindows.find(id_));
            owner_->called();
            owner_ = nullptr;
        }

    private:
        FakeCurtainSystem* owner_;
        DisplayId id_;
    };
};

}  // namespace zorv::testing
