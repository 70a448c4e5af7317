#include "Zorv_Host/Media/DefaultVideoEncoderFactory.hpp"

#include <gst/gst.h>

namespace zorv {

namespace {

bool elementExists(const std::string& name) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GstElementFactory* f = gst_element_factory_find(name.c_str());
    if (!f) return false;
    gst_object_unref(f);
    return true;
}

rtc::VideoCodecInfo h264(const char* implementation) { return {"H264", {{"implementation", implementation}}}; }

class DefaultSelector final : public rtc::VideoEncoderSelector {
public:
    explicit DefaultSelector(bool haveOpenH264) : haveOpenH264_(haveOpenH264) {}
    void registerCurrentEncoderInfo(const rtc::VideoCodecInfo& info) override { current_ = info; }
    // One software encoder covers every bitrate the quality modes use.
    std::optional<rtc::VideoCodecInfo> encoderForBitrate(std::int64_t) override { return std::nullopt; }
    std::optional<rtc::VideoCodecInfo> encoderForBrokenEncoder() override {
        if (haveOpenH264_ && current_.parameters["implementation"] != "openh264") return h264("openh264");
        return std::nullopt;
    }

private:
    bool haveOpenH264_;
    rtc::VideoCodecInfo current_;
};

}  // namespace

DefaultVideoEncoderFactory::DefaultVideoEncoderFactory() : DefaultVideoEncoderFactory(Elements{}) {}
DefaultVideoEncoderFactory::DefaultVideoEncoderFactory(Elements elements) : elements_(std::move(elements)) {}

std::optional<rtc::VideoEncoderSpec> DefaultVideoEncoderFactory::createEncoder(const rtc::VideoCodecInfo& info) {
    if (info.name != "H264") return std::nullopt;
    auto it = info.parameters.find("implementation");
    const std::string impl = it == info.parameters.end() ? "x264" : it->second;
    rtc::VideoEncoderSpec spec;
    spec.codec = info;
    spec.bitrateProperty = "bitrate";
    if (impl == "x264") {
        spec.element = elements_.x264;
        spec.properties = {{"tune", "zerolatency"}, {"speed-preset", "ultrafast"}, {"key-int-max", "120"},
                           {"bframes", "0"}, {"bitrate", "50000"}};
        spec.bitsPerBitrateUnit = 1000;
    } else if (impl == "openh264") {
        spec.element = elements_.openh264;
        spec.properties = {{"rate-control", "bitrate"}, {"bitrate", "50000000"}, {"gop-size", "120"}};
        spec.bitsPerBitrateUnit = 1;
    } else {
        return std::nullopt;
    }
    if (!elementExists(spec.element)) return std::nullopt;
    return spec;
}

std::vector<rtc::VideoCodecInfo> DefaultVideoEncoderFactory::supportedCodecs() {
    std::vector<rtc::VideoCodecInfo> out;
    if (elementExists(elements_.x264)) out.push_back(h264("x264"));
    if (elementExists(elements_.openh264)) out.push_back(h264("openh264"));
    return out;
}

std::unique_ptr<rtc::VideoEncoderSelector> DefaultVideoEncoderFactory::encoderSelector() {
    return std::make_unique<DefaultSelector>(elementExists(elements_.openh264));
}

bool DefaultVideoEncoderFactory::queryCodecSupport(const rtc::VideoCodecInfo& info, const std::optional<std::string>& mode) {
    if (mode) return false;  // no scalable coding
    for (const auto& c : supportedCodecs())
        if (c.name == info.name) return true;
    return false;
}

}  // namespace zorv
