#include <cstring>

#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/Media/AudioForwarder.hpp"

namespace zorv {
namespace {

template <class T>
std::string bytesOf(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

std::vector<std::int16_t> samplesOf(const std::string& le) {
    std::vector<std::int16_t> out(le.size() / 2);
    std::memcpy(out.data(), le.data(), le.size());
    return out;
}

TEST(AudioForwarder, FloatSamplesConvertWithoutOverflow) {
    const std::pair<float, std::int16_t> rows[] = {{1.0f, 32767}, {1.5f, 32767}, {-1.0f, -32767}, {-7.0f, -32767},
                                                   {0.5f, 16383}, {-0.5f, -16383}, {0.0f, 0}};
    for (auto [in, out] : rows) {
        SCOPED_TRACE(in);
        EXPECT_EQ(AudioForwarder::floatSampleToInt16(in), out);
    }
    EXPECT_EQ(AudioForwarder::floatSampleToInt16(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(AudioForwarder, PlanarStereoFloatIsInterleaved) {
    std::vector<float> left(1024, 0.5f), right(1024, -1.0f);
    const std::string l = bytesOf(left), r = bytesOf(right);
    AudioSampleBuffer b{48000, 2, AudioSampleBuffer::kFormatIsFloat, {l, r}};
    std::vector<std::int16_t> scratch;
    auto pcm = AudioForwarder::convert(b, scratch);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->sampleRate, 48000);
    EXPECT_EQ(pcm->channels, 2);
    EXPECT_EQ(pcm->frames, 1024);
    EXPECT_TRUE(pcm->nonInterleaved);
    ASSERT_EQ(pcm->littleEndianBytes.size(), 4096u);
    EXPECT_EQ(base64Encode(pcm->littleEndianBytes).size(), 5464u);
    auto s = samplesOf(pcm->littleEndianBytes);
    EXPECT_EQ(s[0], 16383);
    EXPECT_EQ(s[1], -32767);
    EXPECT_EQ(s[2046], 16383);
    EXPECT_EQ(s[2047], -32767);
}

TEST(AudioForwarder, InterleavedInt16PassesThroughAndBadBuffersAreDropped) {
    std::vector<std::int16_t> in = {1, -2, 32767, -32768, 5, 6};
    const std::string bytes = bytesOf(in);
    std::vector<std::int16_t> scratch;
    auto pcm = AudioForwarder::convert({44100.4, 2, AudioSampleBuffer::kFormatIsSignedInteger, {bytes}}, scratch);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->sampleRate, 44100);
    EXPECT_EQ(pcm->frames, 3);
    EXPECT_EQ(samplesOf(pcm->littleEndianBytes), in);

    EXPECT_FALSE(AudioForwarder::convert({0.4, 2, AudioSampleBuffer::kFormatIsFloat, {bytes}}, scratch));
    EXPECT_FALSE(AudioForwarder::convert({48000, 0, AudioSampleBuffer::kFormatIsFloat, {bytes}}, scratch));
    EXPECT_FALSE(AudioForwarder::convert({48000, 2, 0, {bytes}}, scratch));
    EXPECT_FALSE(AudioForwarder::convert({48000, 2, AudioSampleBuffer::kFormatIsFloat, {std::string_view()}}, scratch));
}

TEST(AudioForwarder, MissingOrShortChannelBuffersAreSilentNotOverRead) {
    std::vector<float> first(8, 1.0f), shortSecond(2, 0.5f);
    const std::string a = bytesOf(first), c = bytesOf(shortSecond);
    std::vector<std::int16_t> scratch(100, 1234);  // stale samples from an earlier buffer
    auto pcm = AudioForwarder::convert({48000, 3, AudioSampleBuffer::kFormatIsFloat, {a, c}}, scratch);
    ASSERT_TRUE(pcm);
    auto s = samplesOf(pcm->littleEndianBytes);
    ASSERT_EQ(s.size(), 24u);
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], 16383);
    EXPECT_EQ(s[2], 0);       // third channel has no buffer
    EXPECT_EQ(s[3 * 5 + 1], 0);  // second channel ran out after two frames
}

TEST(AudioForwarder, IngestSendsAudioFramesAndCounts) {
    std::vector<ControlMessage> sent;
    AudioForwarder forwarder([&](const ControlMessage& m) { sent.push_back(m); });
    std::vector<std::int16_t> in = {1, 2, 3, 4};
    const std::string bytes = bytesOf(in);
    forwarder.ingest({48000, 2, AudioSampleBuffer::kFormatIsSignedInteger, {bytes}});
    forwarder.ingest({48000, 0, AudioSampleBuffer::kFormatIsSignedInteger, {bytes}});  // dropped
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].as<ControlMessage::AudioFrame>(), (ControlMessage::AudioFrame{48000, 2, base64Encode(bytes)}));
    EXPECT_EQ(forwarder.framesForwarded(), 1);
    EXPECT_GE(forwarder.hostProcessingLatencyMs(), 0);
}

}  // namespace
}  // namespace zorv
