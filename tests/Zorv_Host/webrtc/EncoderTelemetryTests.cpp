#include "Zorv_Host/Media/EncoderTelemetry.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace zorv {
namespace {

// An inner factory that makes any codec and whose selector answers what the test sets.
struct ScriptedSelector final : rtc::VideoEncoderSelector {
    std::optional<rtc::VideoCodecInfo> answer;
    bool resolution = false;
    void registerCurrentEncoderInfo(const rtc::VideoCodecInfo&) override {}
    std::optional<rtc::VideoCodecInfo> encoderForBitrate(std::int64_t) override { return answer; }
    std::optional<rtc::VideoCodecInfo> encoderForBrokenEncoder() override { return answer; }
    bool answersResolutionChange() const override { return resolution; }
    std::optional<rtc::VideoCodecInfo> encoderForResolutionChange(int, int) override { return answer; }
};

struct ScriptedFactory final : rtc::VideoEncoderFactory {
    std::optional<rtc::VideoCodecInfo> selectorAnswer;
    bool resolution = false;
    std::optional<rtc::VideoEncoderSpec> createEncoder(const rtc::VideoCodecInfo& info) override {
        return rtc::VideoEncoderSpec{info, "fake", {}, "bitrate", 1};
    }
    std::vector<rtc::VideoCodecInfo> supportedCodecs() override { return {{"H264", {}}}; }
    std::unique_ptr<rtc::VideoEncoderSelector> encoderSelector() override {
        auto s = std::make_unique<ScriptedSelector>();
        s->answer = selectorAnswer;
        s->resolution = resolution;
        return s;
    }
    bool queryCodecSupport(const rtc::VideoCodecInfo&, const std::optional<std::string>&) override { return true; }
};

struct Fixture : ::testing::Test {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<ScriptedFactory> inner = std::make_shared<ScriptedFactory>();
    std::vector<EncoderFallbackEvent> events;
    std::shared_ptr<TelemetryVideoEncoderFactory> factory = TelemetryVideoEncoderFactory::create(
        inner, "S1", "D1", [this](const EncoderFallbackEvent& e) { events.push_back(e); }, clock);
};

TEST(EncoderType, ClassifiesByUpperCasedName) {
    struct Row { const char* name; const char* type; };
    for (auto row : {Row{"H264", "H264_hardware"}, Row{"h264", "H264_hardware"}, Row{"HEVC", "HEVC_hardware"},
                     Row{"H265", "H265_hardware"}, Row{"VP8", "VP8_software"}, Row{"vp9", "VP9_software"},
                     Row{"AV1", "AV1_software"}, Row{"mjpeg", "MJPEG_unknown"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encoderType({row.name, {}}), row.type);
    }
}

TEST_F(Fixture, CreationSwitchRaisesOneEventWithLatency) {
    EXPECT_TRUE(factory->createEncoder({"H264", {}}));
    EXPECT_TRUE(events.empty());
    factory->createEncoder({"h264", {}});  // same type
    EXPECT_TRUE(events.empty());
    clock->jumpWall(std::chrono::milliseconds(1500));
    factory->createEncoder({"VP8", {}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sessionId, "S1");
    EXPECT_EQ(events[0].reporterDeviceId, "D1");
    EXPECT_EQ(events[0].triggerReason, "encoder_create_switch");
    EXPECT_EQ(events[0].preFallbackEncoderType, "H264_hardware");
    EXPECT_EQ(events[0].postFallbackEncoderType, "VP8_software");
    EXPECT_DOUBLE_EQ(events[0].fallbackLatencyMs, 1500.0);
    EXPECT_EQ(events[0].timestamp, clock->wall());
}

TEST_F(Fixture, SelectorSwitchIsReportedOnceAndSharedWithCreation) {
    inner->selectorAnswer = rtc::VideoCodecInfo{"VP8", {}};
    auto early = factory->encoderSelector();
    ASSERT_TRUE(early);
    EXPECT_TRUE(early->encoderForBrokenEncoder());  // no encoder yet: nothing to compare with
    EXPECT_TRUE(events.empty());

    factory->createEncoder({"H264", {}});
    auto selector = factory->encoderSelector();
    selector->encoderForBrokenEncoder();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].triggerReason, "broken_encoder");
    EXPECT_EQ(events[0].preFallbackEncoderType, "H264_hardware");
    EXPECT_EQ(events[0].postFallbackEncoderType, "VP8_software");
    EXPECT_EQ(factory->lastEncoderType(), "VP8_software");

    factory->createEncoder({"VP8", {}});  // the switch the selector announced: not reported again
    selector->encoderForBitrate(1'000'000);  // same type as the last one
    EXPECT_EQ(events.size(), 1u);

    inner->selectorAnswer = rtc::VideoCodecInfo{"H264", {}};
    factory->encoderSelector()->encoderForBitrate(2'500'000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].triggerReason, "bitrate_adaptation");
}

TEST_F(Fixture, ResolutionChangeOnlyWhenTheInnerSelectorAnswersIt) {
    inner->selectorAnswer = rtc::VideoCodecInfo{"AV1", {}};
    factory->createEncoder({"H264", {}});
    EXPECT_FALSE(factory->encoderSelector()->encoderForResolutionChange(1920, 1080));
    EXPECT_TRUE(events.empty());
    inner->resolution = true;
    EXPECT_TRUE(factory->encoderSelector()->encoderForResolutionChange(1920, 1080));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].triggerReason, "resolution_change");
    EXPECT_EQ(events[0].postFallbackEncoderType, "AV1_software");
}

TEST(EncoderTelemetry, WithoutCallbackStillTracksAndSelectorOutlivingFactoryIsSilent) {
    auto inner = std::make_shared<ScriptedFactory>();
    inner->selectorAnswer = rtc::VideoCodecInfo{"VP8", {}};
    auto factory = TelemetryVideoEncoderFactory::create(inner, "S", "D", nullptr);
    factory->createEncoder({"H264", {}});
    auto selector = factory->encoderSelector();
    selector->encoderForBrokenEncoder();
    EXPECT_EQ(factory->lastEncoderType(), "VP8_software");
    factory.reset();
    EXPECT_TRUE(selector->encoderForBrokenEncoder());  // answers, reports nothing, does not crash
}

TEST(EncoderTelemetry, EventCodesWithItsFieldNames) {
    EncoderFallbackEvent e{"S", "D", "broken_encoder", 12.5, "H264_hardware", "VP8_software",
                           wire::Date(std::chrono::seconds(1'700'000'000))};
    auto json = wire::encodeJson(e);
    ASSERT_TRUE(json);
    for (const char* key : {"\"sessionId\"", "\"reporterDeviceId\"", "\"triggerReason\"", "\"fallbackLatencyMs\"",
                            "\"preFallbackEncoderType\"", "\"postFallbackEncoderType\"", "\"timestamp\""})
        EXPECT_NE(json->find(key), std::string::npos) << key;
    auto back = wire::decodeJson<EncoderFallbackEvent>(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
}

}  // namespace
}  // namespace zorv
