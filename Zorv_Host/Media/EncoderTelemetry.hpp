#pragma once
// Encoder telemetry: TelemetryVideoEncoderFactory wraps the default encoder factory, classifies
// every encoder it creates and raises an EncoderFallbackEvent when the class changes;
// TelemetryEncoderSelector wraps the inner selector so that switches the selector decides are
// reported too. Creation and selector share the last type, so one switch is reported once.
//
// Called on the media pipeline's threads; onEvent runs on the calling thread, outside the lock.
// Owned by the peer-connection factory (one per session); a selector that outlives its factory
// sees no last type and never reports.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/Wire/EncoderFallbackEvent.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

// "H264_hardware", "VP8_software", "FOO_unknown": the upper-cased codec name and its class.
std::string encoderType(const rtc::VideoCodecInfo& info);

class TelemetryVideoEncoderFactory final : public rtc::VideoEncoderFactory,
                                           public std::enable_shared_from_this<TelemetryVideoEncoderFactory> {
public:
    using EventCallback = std::function<void(const EncoderFallbackEvent&)>;

    static std::shared_ptr<TelemetryVideoEncoderFactory> create(std::shared_ptr<rtc::VideoEncoderFactory> inner,
                                                                std::string sessionId, std::string reporterDeviceId,
                                                                EventCallback onEvent,
                                                                std::shared_ptr<const Clock> clock = nullptr);

    std::optional<rtc::VideoEncoderSpec> createEncoder(const rtc::VideoCodecInfo& info) override;
    std::vector<rtc::VideoCodecInfo> supportedCodecs() override;
    std::unique_ptr<rtc::VideoEncoderSelector> encoderSelector() override;
    bool queryCodecSupport(const rtc::VideoCodecInfo& info, const std::optional<std::string>& scalabilityMode) override;

    std::optional<std::string> lastEncoderType() const;

    struct Shared;  // state the selector reads through weak references

private:
    TelemetryVideoEncoderFactory() = default;

    Logger log_{"com.zorv.remote", "encoder.telemetry"};
    std::shared_ptr<rtc::VideoEncoderFactory> inner_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorv
