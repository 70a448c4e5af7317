// The data channel wrapper over webrtcbin's channel object: a browser sends in its open handler,
// so messages reach the wrapper before its owner has installed an observer. They must be held
// and handed over in order, bounded, and never after the owner is gone. webrtcbin's own signals
// are emitted on a real channel object, the way its streaming thread does.

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zorv_Host/Media/GstSupport.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"

namespace zorv {
namespace {

using gstsupport::GstDataChannel;

struct Recorder final : rtc::DataChannelObserver {
    std::vector<std::string> events;  // "state:N", "bin:<bytes>", "text:<bytes>"
    void onStateChange(rtc::DataChannelState state) override { events.push_back("state:" + std::to_string(static_cast<int>(state))); }
    void onMessage(std::span<const std::uint8_t> bytes, bool binary) override {
        events.push_back((binary ? "bin:" : "text:") + std::string(bytes.begin(), bytes.end()));
    }
};

class GstDataChannelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        initializeGStreamer();
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        ASSERT_TRUE(webrtc_);
        gst_object_ref_sink(webrtc_);
        gst_element_set_state(webrtc_, GST_STATE_READY);
        g_signal_emit_by_name(webrtc_, "create-data-channel", "control", nullptr, &raw_);
        ASSERT_TRUE(raw_);
        channel_ = std::make_shared<GstDataChannel>(raw_);
        channel_->connect();
    }
    void TearDown() override {
        channel_.reset();
        if (raw_) gst_object_unref(raw_);
        if (webrtc_) {
            gst_element_set_state(webrtc_, GST_STATE_NULL);
            gst_object_unref(webrtc_);
        }
    }
    void emitData(const std::string& bytes) {
        GBytes* b = g_bytes_new(bytes.data(), bytes.size());
        g_signal_emit_by_name(raw_, "on-message-data", b);
        g_bytes_unref(b);
    }
    void emitString(const std::string& text) { g_signal_emit_by_name(raw_, "on-message-string", text.c_str()); }

    GstElement* webrtc_ = nullptr;
    GstWebRTCDataChannel* raw_ = nullptr;
    std::shared_ptr<GstDataChannel> channel_;
};

TEST_F(GstDataChannelFixture, EarlyMessagesReachTheFirstObserverInOrder) {
    emitData("one");
    emitString("two");
    g_signal_emit_by_name(raw_, "on-open");
    emitData(std::string("\0three", 6));
    auto recorder = std::make_shared<Recorder>();
    channel_->setObserver(recorder);
    emitData("four");
    // on-open reports the state the channel is in when it fires (not open: nothing negotiated).
    const std::string state = "state:" + std::to_string(static_cast<int>(channel_->state()));
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"bin:one", "text:two", state, "bin:" + std::string("\0three", 6), "bin:four"}));
    EXPECT_EQ(channel_->droppedEarlyMessages(), 0u);
}

TEST_F(GstDataChannelFixture, EarlyMessagesAreBoundedAndNothingReachesAGoneObserver) {
    const std::string big(GstDataChannel::kEarlyMessageCeilingBytes / 2 + 1, 'x');
    emitData(big);
    emitData(big);  // past the ceiling: dropped
    emitData("small");
    auto recorder = std::make_shared<Recorder>();
    channel_->setObserver(recorder);
    ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[0].size(), big.size() + 4);
    EXPECT_EQ(recorder->events[1], "bin:small");
    EXPECT_EQ(channel_->droppedEarlyMessages(), 1u);

    // Once the owner is gone, later messages go nowhere and are not kept.
    std::weak_ptr<Recorder> weak = recorder;
    recorder.reset();
    emitData(big);
    emitData(big);
    EXPECT_TRUE(weak.expired());
    auto later = std::make_shared<Recorder>();
    channel_->setObserver(later);
    EXPECT_TRUE(later->events.empty());
    EXPECT_EQ(channel_->droppedEarlyMessages(), 1u);
}

// Which errors of a peer connection's pipeline are its session ending (logged below error level)
// and which are faults (logged as errors): nothing ends a session but the owner's stop or the
// association's end, and once either came every later error belongs to it.
TEST(PipelineErrorTriageCases, AnErrorIsAFaultUntilTheSessionEnds) {
    const std::string write =
        "../ext/sctp/gstsctpenc.c(556): gst_sctp_enc_srcpad_loop (): /GstPipeline/sctpenc0";
    const std::string aborted =
        "../ext/sctp/gstsctpenc.c(826): on_sctp_association_state_changed (): association went into error "
        "state";
    struct Case {
        const char* what;
        bool closing;
        std::vector<std::string> errors;  // in the order posted
        std::vector<bool> ending;         // what each is taken for
    };
    for (const auto& c :
         {Case{"a write failing while the association stands", false, {write, write}, {false, false}},
          Case{"the association's end, then the writes after it", false, {aborted, write}, {true, true}},
          Case{"a write failing before the association's end", false, {write, aborted}, {false, true}},
          Case{"anything once the owner stops the connection", true, {write}, {true}}}) {
        SCOPED_TRACE(c.what);
        gstsupport::PipelineErrorTriage triage;
        if (c.closing) triage.closing();
        for (std::size_t i = 0; i < c.errors.size(); ++i)
            EXPECT_EQ(triage.sessionEnding(c.errors[i]), c.ending[i]) << i;
    }
}

// What silences the ICE agent at a connection's end: after it, no handler of any signal runs.
TEST(BlockSignalHandlers, NoHandlerRunsAfterwards) {
    initializeGStreamer();
    GstElement* element = gst_element_factory_make("identity", nullptr);
    ASSERT_NE(element, nullptr);
    gst_object_ref_sink(element);
    int heard = 0;
    g_signal_connect(element, "notify::silent", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &heard);
    g_object_set(element, "silent", TRUE, nullptr);
    ASSERT_EQ(heard, 1);
    gstsupport::blockSignalHandlers(G_OBJECT(element));
    g_object_set(element, "silent", FALSE, nullptr);
    EXPECT_EQ(heard, 1) << "a handler ran after every handler was blocked";
    gst_object_unref(element);
}

}  // namespace
}  // namespace zorv
