// The video source feeding the publisher's encoder branch: every frame pushed comes out of the
// encoder on its own (a still screen shows its last change), and a size change reaches the
// encoder with the new size and is reported once; a frame marked as a key frame comes out as one;
// the encoder gives converted frames back.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zorv_Host/Media/DefaultVideoEncoderFactory.hpp"
#include "Zorv_Host/Media/GstVideoSource.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"

namespace zorv {
namespace {

using gstsupport::GstVideoSource;

// appsrc ! videoconvert ! <the publisher's H.264 encoder, with its settings> ! appsink
class EncoderBranch {
public:
    bool build() {
        initializeGStreamer();
        DefaultVideoEncoderFactory encoders;
        auto codecs = encoders.supportedCodecs();
        if (codecs.empty()) return false;
        auto spec = encoders.createEncoder(codecs.front());
        if (!spec) return false;
        std::string description = "appsrc name=src is-live=true do-timestamp=true format=time ! videoconvert ! " + spec->element;
        for (const auto& [key, value] : spec->properties) description += " " + key + "=" + value;
        description += " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream ! appsink name=sink sync=false";
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        if (error) g_error_free(error);
        if (!pipeline_) return false;
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    ~EncoderBranch() {
        if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
        for (GstElement* e : {src_, sink_, pipeline_})
            if (e) gst_object_unref(e);
    }
    // The next access unit's width and height, or {0, 0} when none comes within a generous limit.
    std::pair<int, int> nextAccessUnit() {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 60 * GST_SECOND);
        if (!sample) return {0, 0};
        int w = 0, h = 0;
        lastWasKeyFrame_ = !GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_DELTA_UNIT);
        if (GstCaps* caps = gst_sample_get_caps(sample)) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &w);
            gst_structure_get_int(s, "height", &h);
        }
        gst_sample_unref(sample);
        return {w, h};
    }
    GstElement* src() const { return src_; }
    bool lastWasKeyFrame() const { return lastWasKeyFrame_; }

private:
    bool lastWasKeyFrame_ = false;
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    GstElement* sink_ = nullptr;
};

TEST(GstVideoSource, EachFrameLeavesTheEncoderAndSizeChangesAreAnnounced) {
    EncoderBranch branch;
    if (!branch.build()) GTEST_SKIP() << "SKIPPED LOUDLY: no H.264 encoder element (gstreamer1.0-plugins-ugly)";
    GstVideoSource source;
    std::vector<std::pair<int, int>> resizes;
    source.attach(branch.src(), [&](int w, int h) { resizes.emplace_back(w, h); });
    NV12Converter converter;
    auto feed = [&](int w, int h, std::int64_t ns) {
        auto frame = converter.convert(makeSolidBGRA(w, h, 30, 120, 200));
        ASSERT_TRUE(frame);
        source.adaptOutputFormat(w, h, 60);
        source.captureFrame(rtc::VideoFrame{frame, 0, ns});
    };

    // One frame at a time, waiting for each: an encoder that holds a frame back until the next one
    // arrives fails here.
    feed(320, 240, 0);
    EXPECT_EQ(branch.nextAccessUnit(), std::pair(320, 240));
    feed(320, 240, 16'000'000);
    EXPECT_EQ(branch.nextAccessUnit(), std::pair(320, 240));
    feed(640, 360, 33'000'000);
    EXPECT_EQ(branch.nextAccessUnit(), std::pair(640, 360));
    EXPECT_EQ(resizes, (std::vector<std::pair<int, int>>{{640, 360}}));
    source.detach();
}

// A source feeding a running branch 320x240 frames.
class SmallStream : public ::testing::Test {
protected:
    void SetUp() override {
        if (!branch.build()) GTEST_SKIP() << "SKIPPED LOUDLY: no H.264 encoder element (gstreamer1.0-plugins-ugly)";
        source.attach(branch.src(), {});
        source.adaptOutputFormat(320, 240, 60);
    }
    void TearDown() override { source.detach(); }

    EncoderBranch branch;
    GstVideoSource source;
    NV12Converter converter;
};

TEST_F(SmallStream, AFrameMarkedAsKeyFrameLeavesTheEncoderAsOne) {
    // The encoder's own first frame is a key frame; the stream's key frame interval is far away.
    const bool marked[] = {false, false, true, false};
    const bool expected[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        auto frame = converter.convert(makeSolidBGRA(320, 240, 90, 90, 90));
        source.captureFrame(rtc::VideoFrame{frame, 0, i * 16'000'000, marked[i]});
        ASSERT_EQ(branch.nextAccessUnit(), std::pair(320, 240)) << i;
        EXPECT_EQ(branch.lastWasKeyFrame(), expected[i]) << i;
    }
}

// Held back (the encoder made before the offer), the source passes only the frames that open the
// encoder for a size; once released, the first frame is a key frame, since what came out before
// went nowhere. The frames passed are counted by the access units they make, in order.
TEST(GstVideoSource, HeldBackPassesOnlyFramesThatOpenTheEncoderThenReleasesWithAKeyFrame) {
    EncoderBranch branch;
    if (!branch.build()) GTEST_SKIP() << "SKIPPED LOUDLY: no H.264 encoder element (gstreamer1.0-plugins-ugly)";
    GstVideoSource source;
    source.attach(branch.src(), {}, true);
    source.adaptOutputFormat(320, 240, 60);
    NV12Converter converter;
    std::int64_t ns = 0;
    auto feed = [&](int w, int h) {
        source.captureFrame(rtc::VideoFrame{converter.convert(makeSolidBGRA(w, h, 10, 20, std::uint8_t(ns / 1'000'000))), 0, ns});
        ns += 16'000'000;
    };
    feed(320, 240);  // opens the encoder
    feed(320, 240);  // held back
    feed(320, 240);  // held back
    feed(640, 360);  // reopens it for the new size
    EXPECT_EQ(branch.nextAccessUnit(), std::pair(320, 240));
    EXPECT_EQ(branch.nextAccessUnit(), std::pair(640, 360));

    source.release();
    feed(640, 360);
    feed(640, 360);
    ASSERT_EQ(branch.nextAccessUnit(), std::pair(640, 360));  // the held-back frames never came out
    EXPECT_TRUE(branch.lastWasKeyFrame());
    ASSERT_EQ(branch.nextAccessUnit(), std::pair(640, 360));
    EXPECT_FALSE(branch.lastWasKeyFrame());
    source.detach();
}

// The converter's buffers go back to its pool once the encoder is done with them: a stream of
// frames of one size, each waited for, needs a few buffers, not one per frame.
TEST_F(SmallStream, TheEncoderHandsConvertedBuffersBackToThePool) {
    for (int i = 0; i < 12; ++i) {
        source.captureFrame(rtc::VideoFrame{converter.convert(makeSolidBGRA(320, 240, 0, 0, std::uint8_t(i * 20))), 0, i * 16'000'000});
        ASSERT_EQ(branch.nextAccessUnit(), std::pair(320, 240)) << i;
    }
    EXPECT_LE(converter.buffersAllocated(), 4u);
}

}  // namespace
}  // namespace zorv
