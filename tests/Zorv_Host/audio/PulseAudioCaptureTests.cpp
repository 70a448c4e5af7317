// The system audio source records what is played, and the forwarder turns it into PCM.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include "Platform/AudioCapture.hpp"
#include "Platform/Logger.hpp"
#include "Zorv_Host/Media/AudioForwarder.hpp"

namespace zorv {
namespace {

// A machine without a sound server is an ordinary one: each session's try says so at most once per
// process, as a warning (notice level), never as an error.
TEST(PulseAudioCapture, NoSoundServerIsSaidOnceAndNotAsAnError) {
    std::vector<LogRecord> records;
    std::mutex m;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        std::lock_guard l(m);
        if (r.message.find("system audio") != std::string::npos) records.push_back(r);
    });
    for (int session = 0; session < 3; ++session) {
        auto source = makePulseAudioMonitorSource("unix:/nonexistent/zorv-no-sound-server", 480);
        EXPECT_FALSE(source->start([](const AudioSampleBuffer&) {}));
    }
    Logger::setSinkForTesting({});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, LogLevel::notice) << records[0].message;
    EXPECT_NE(records[0].message.find("cannot record system audio"), std::string::npos) << records[0].message;
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].level, LogLevel::debug) << records[i].message;
}

TEST(PulseAudioCapture, MonitorSourceRecordsWhatIsPlayed) {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no PulseAudio server (install pulseaudio)";

    std::mutex m;
    std::condition_variable cv;
    int loudBuffers = 0;
    std::vector<std::int16_t> scratch;
    AudioForwarder::Pcm16 last;
    auto source = makePulseAudioMonitorSource("", 480);
    ASSERT_TRUE(source->start([&](const AudioSampleBuffer& b) {
        auto pcm = AudioForwarder::convert(b, scratch);
        if (!pcm) return;
        std::int16_t peak = 0;
        for (std::size_t i = 0; i + 1 < pcm->littleEndianBytes.size(); i += 2) {
            std::int16_t s;
            std::memcpy(&s, pcm->littleEndianBytes.data() + i, 2);
            peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(s)));
        }
        std::lock_guard l(m);
        last = *pcm;
        if (peak > 8000) ++loudBuffers;
        cv.notify_all();
    }));

    // Play a 440 Hz tone at half scale into the default (null) sink while recording.
    std::atomic<bool> playing{true};
    std::thread player([&] {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int err = 0;
        pa_simple* s = pa_simple_new(nullptr, "zorv-test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, nullptr, &err);
        ASSERT_NE(s, nullptr);
        std::vector<float> buf(2 * 480);
        std::size_t t = 0;
        while (playing) {
            for (std::size_t i = 0; i < 480; ++i, ++t)
                buf[2 * i] = buf[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 440 * double(t) / 48000);
            pa_simple_write(s, buf.data(), buf.size() * sizeof(float), &err);
        }
        pa_simple_free(s);
    });

    {
        std::unique_lock l(m);
        EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return loudBuffers >= 5; }))
            << "the monitor source delivered no loud audio";
        EXPECT_EQ(last.sampleRate, 48000);
        EXPECT_EQ(last.channels, 2);
        EXPECT_EQ(last.frames, 480);
    }
    playing = false;
    player.join();
    source->stop();
}

}  // namespace
}  // namespace zorv
