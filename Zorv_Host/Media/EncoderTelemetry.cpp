#include "Zorv_Host/Media/EncoderTelemetry.hpp"

#include <algorithm>
#include <cctype>

namespace zorv {

namespace {

Duration elapsedSince(const Clock& clock, WallTime start, WallTime* now) {
    *now = clock.wall();
    return std::chrono::duration_cast<Duration>(*now - start);
}

double milliseconds(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

std::string encoderType(const rtc::VideoCodecInfo& info) {
    std::string name = info.name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name == "H264" || name == "HEVC" || name == "H265") return name + "_hardware";
    if (name == "VP8" || name == "VP9" || name == "AV1") return name + "_software";
    return name + "_unknown";
}

struct TelemetryVideoEncoderFactory::Shared {
    std::string sessionId;
    std::string reporterDeviceId;
    EventCallback onEvent;
    std::shared_ptr<const Clock> clock;
    WallTime createdAt;
    std::mutex stateLock;
    bool firstEncoderCreated = false;
    std::optional<std::string> lastEncoderType;
};

namespace {

class TelemetryEncoderSelector final : public rtc::VideoEncoderSelector {
public:
    TelemetryEncoderSelector(std::unique_ptr<rtc::VideoEncoderSelector> inner,
                             std::weak_ptr<TelemetryVideoEncoderFactory::Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)) {}

    void registerCurrentEncoderInfo(const rtc::VideoCodecInfo& info) override { inner_->registerCurrentEncoderInfo(info); }

    std::optional<rtc::VideoCodecInfo> encoderForBitrate(std::int64_t bps) override {
        auto answer = inner_->encoderForBitrate(bps);
        if (answer) checkAndLogSwitch(*answer, "bitrate_adaptation");
        return answer;
    }
    std::optional<rtc::VideoCodecInfo> encoderForBrokenEncoder() override {
        auto answer = inner_->encoderForBrokenEncoder();
        if (answer) checkAndLogSwitch(*answer, "broken_encoder");
        return answer;
    }
    bool answersResolutionChange() const override { return inner_->answersResolutionChange(); }
    std::optional<rtc::VideoCodecInfo> encoderForResolutionChange(int width, int height) override {
        if (!inner_->answersResolutionChange()) return std::nullopt;
        auto answer = inner_->encoderForResolutionChange(width, height);
        if (answer) checkAndLogSwitch(*answer, "resolution_change");
        return answer;
    }

private:
    void checkAndLogSwitch(const rtc::VideoCodecInfo& info, const char* reason) {
        const std::string type = encoderType(info);
        auto shared = shared_.lock();
        if (!shared) return;  // the factory is gone: no last type, nothing to report
        std::optional<std::string> previous;
        {
            std::lock_guard lock(shared->stateLock);
            previous = shared->lastEncoderType;
        }
        if (!previous || *previous == type) return;
        WallTime now;
        const double latency = milliseconds(elapsedSince(*shared->clock, shared->createdAt, &now));
        log_.info("encoder fallback via selector: {} → {} (latency {} ms, reason: {})", *previous, type, pub(latency),
                  pub(std::string(reason)));
        EncoderFallbackEvent event{shared->sessionId, shared->reporterDeviceId, reason, latency, previous, type, now};
        if (shared->onEvent) shared->onEvent(event);
        std::lock_guard lock(shared->stateLock);
        shared->lastEncoderType = type;
    }

    Logger log_{"com.zorv.remote", "encoder.telemetry"};
    std::unique_ptr<rtc::VideoEncoderSelector> inner_;
    std::weak_ptr<TelemetryVideoEncoderFactory::Shared> shared_;
};

}  // namespace

std::shared_ptr<TelemetryVideoEncoderFactory> TelemetryVideoEncoderFactory::create(
    std::shared_ptr<rtc::VideoEncoderFactory> inner, std::string sessionId, std::string reporterDeviceId,
    EventCallback onEvent, std::shared_ptr<const Clock> clock) {
    auto f = std::shared_ptr<TelemetryVideoEncoderFactory>(new TelemetryVideoEncoderFactory());
    f->inner_ = std::move(inner);
    f->shared_ = std::make_shared<Shared>();
    f->shared_->sessionId = std::move(sessionId);
    f->shared_->reporterDeviceId = std::move(reporterDeviceId);
    f->shared_->onEvent = std::move(onEvent);
    f->shared_->clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    f->shared_->createdAt = f->shared_->clock->wall();
    return f;
}

std::optional<rtc::VideoEncoderSpec> TelemetryVideoEncoderFactory::createEncoder(const rtc::VideoCodecInfo& info) {
    auto encoder = inner_->createEncoder(info);
    const std::string type = encoderType(info);
    bool wasCreated = false;
    std::optional<std::string> previous;
    {
        std::lock_guard lock(shared_->stateLock);
        wasCreated = shared_->firstEncoderCreated;
        previous = shared_->lastEncoderType;
        shared_->firstEncoderCreated = true;
        shared_->lastEncoderType = type;
    }
    if (wasCreated && previous && *previous != type) {
        WallTime now;
        const double latency = milliseconds(elapsedSince(*shared_->clock, shared_->createdAt, &now));
        log_.info("encoder fallback detected: {} → {} (latency {} ms, reason: create)", *previous, type, pub(latency));
        EncoderFallbackEvent event{shared_->sessionId, shared_->reporterDeviceId, "encoder_create_switch", latency,
                                   previous, type, now};
        if (shared_->onEvent) shared_->onEvent(event);
    } else {
        log_.info("encoder created: {} (session {})", type, pub(shared_->sessionId));
    }
    return encoder;
}

std::vector<rtc::VideoCodecInfo> TelemetryVideoEncoderFactory::supportedCodecs() { return inner_->supportedCodecs(); }

std::unique_ptr<rtc::VideoEncoderSelector> TelemetryVideoEncoderFactory::encoderSelector() {
    auto inner = inner_->encoderSelector();
    if (!inner) return nullptr;
    return std::make_unique<TelemetryEncoderSelector>(std::move(inner), shared_);
}

bool TelemetryVideoEncoderFactory::queryCodecSupport(const rtc::VideoCodecInfo& info,
                                                     const std::optional<std::string>& scalabilityMode) {
    return inner_->queryCodecSupport(info, scalabilityMode);
}

std::optional<std::string> TelemetryVideoEncoderFactory::lastEncoderType() const {
    std::lock_guard lock(shared_->stateLock);
    return shared_->lastEncoderType;
}

}  // namespace zorv
