#pragma once
// DefaultVideoEncoderFactory: the H.264 encoders this machine has, as GStreamer elements: x264enc
// (zero latency, ultrafast) first, openh264enc when x264enc is missing or breaks. Its selector
// names openh264 for a broken x264 and keeps the encoder for bitrate changes. Thread-safe.

#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

class DefaultVideoEncoderFactory final : public rtc::VideoEncoderFactory {
public:
    // The element each implementation uses; a test may name elements that do not exist to break one.
    struct Elements {
        std::string x264 = "x264enc";
        std::string openh264 = "openh264enc";
    };
    DefaultVideoEncoderFactory();
    explicit DefaultVideoEncoderFactory(Elements elements);

    std::optional<rtc::VideoEncoderSpec> createEncoder(const rtc::VideoCodecInfo& info) override;
    std::vector<rtc::VideoCodecInfo> supportedCodecs() override;
    std::unique_ptr<rtc::VideoEncoderSelector> encoderSelector() override;
    bool queryCodecSupport(const rtc::VideoCodecInfo& info, const std::optional<std::string>& scalabilityMode) override;

private:
    Elements elements_;
};

}  // namespace zorv
