// Spoken replies: the synthesiser model over the fake platform synthesiser, then the espeak-ng
// engine playing into the null sink of a private PulseAudio server.

#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "Platform/AudioEngine.hpp"
#include "Platform/FakeSpeechSynthesizer.hpp"
#include "ZorvAI/Speech/ZorvAISpeechSynthesizer.hpp"
#include "support/speech/SpeechTestEngine.hpp"

namespace zorv {
namespace speech_synthesizer_tests {
namespace {

class SpokenRepliesTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    FakeSpeechSynthesizer* fake = nullptr;
    std::shared_ptr<ZorvAISpeechSynthesizer> make(std::string locale, std::set<std::string> voices = {"en-US"}) {
        auto owned = std::make_unique<FakeSpeechSynthesizer>();
        owned->voices = std::move(voices);
        fake = owned.get();
        return ZorvAISpeechSynthesizer::make(io.get_executor(), std::move(locale), std::move(owned));
    }
    void deliver() {
        fake->deliver();
        io.restart();
        io.poll();
    }
};

TEST_F(SpokenRepliesTest, SpeaksTrimmedTextInTheLocalesVoiceOrTheDefault) {
    struct Row {
        std::string locale;
        std::string text;
        std::optional<std::string> spoken;  // nothing: no utterance
        std::optional<std::string> voice;
    };
    const std::vector<Row> rows = {
        {"en_US", "  Hello there \n", "Hello there", "en-US"},
        {"en-US", "\t\u00a0ok\u2028", "ok", "en-US"},
        {"xx_YY", "Hi", "Hi", std::nullopt},  // no such voice: the default
        {"en_US", " \n\t\u00a0\u3000", std::nullopt, std::nullopt},
        {"en_US", "<b>$(rm -rf ~)</b>", "<b>$(rm -rf ~)</b>", "en-US"},  // spoken as it stands
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale + " / " + row.text);
        auto synth = make(row.locale);
        synth->speak(row.text);
        EXPECT_EQ(*synth->isSpeaking(), row.spoken.has_value());
        EXPECT_FALSE(*synth->isEnabled());  // speaking does not consult the switch
        if (!row.spoken) {
            EXPECT_TRUE(fake->spoken.empty());
            continue;
        }
        ASSERT_EQ(fake->spoken.size(), 1u);
        EXPECT_EQ(fake->spoken[0].text, *row.spoken);
        EXPECT_EQ(fake->spoken[0].language, row.voice);
    }
}

TEST_F(SpokenRepliesTest, ANewTextCutsOffTheFirstAndStaysSpeakingThroughItsLateCancellation) {
    auto synth = make("en_US");
    synth->speak("first");
    synth->speak("second");
    EXPECT_EQ(fake->stops, 1);
    ASSERT_EQ(fake->spoken.size(), 2u);
    deliver();  // the first one's cancellation arrives while the second plays
    EXPECT_TRUE(*synth->isSpeaking());
    fake->finishCurrent();
    deliver();
    EXPECT_FALSE(*synth->isSpeaking());
}

TEST_F(SpokenRepliesTest, StopAndDisable) {
    auto synth = make("en_US");
    int changes = 0;
    auto watching = synth->isSpeaking().observe([&](bool) { ++changes; });
    synth->stop();
    EXPECT_EQ(fake->stops, 0);
    EXPECT_EQ(changes, 0);

    synth->isEnabled().set(true);
    synth->speak("long reply");
    synth->disable();
    EXPECT_FALSE(*synth->isEnabled());
    EXPECT_FALSE(*synth->isSpeaking());
    EXPECT_FALSE(fake->isSpeaking());
    EXPECT_EQ(fake->stops, 1);
    deliver();  // the cancellation changes nothing more
    EXPECT_EQ(changes, 2);

    // An end already on its way when the synthesiser goes away is dropped.
    synth->speak("again");
    fake->finishCurrent();
    fake->deliver();
    synth.reset();
    io.restart();
    io.poll();
}

// ---- espeak-ng through PulseAudio ----

class EspeakPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run under run-with-pulseaudio.sh)";
        engine = testing::speechTestEngine();
        ASSERT_TRUE(engine);
    }
    std::shared_ptr<EspeakSpeechEngine> engine;
};

TEST_F(EspeakPlaybackTest, PlaysHelloToTheEnd) {
    auto synth = engine->makeSynthesizer();
    testing::UtteranceEnds ends;
    synth->setEndHandler(ends.handler());
    EXPECT_TRUE(synth->hasVoice("en-US"));
    EXPECT_FALSE(synth->hasVoice("xx-YY"));
    const auto id = synth->speak("hello", "en-US");
    EXPECT_TRUE(synth->isSpeaking());
    ASSERT_TRUE(ends.waitFor(1));
    EXPECT_EQ(ends.list(), (std::vector<std::pair<SpeechSynthesizer::UtteranceId, UtteranceEnd>>{
                               {id, UtteranceEnd::finished}}));
    EXPECT_FALSE(synth->isSpeaking());
}

// Listens to what the null sink plays, through its monitor (the private server's default source).
class SinkListener {
public:
    explicit SinkListener(const std::string& server) : input_(makePulseAudioInputEngine(server)) {}
    bool start() {
        const auto format = input_->inputFormat();
        if (format.channels == 0) return false;
        input_->installTap(
            1024, format,
            [this](const AudioPCMBuffer& b) {
                float loudest = 0;
                for (float v : b.samples) loudest = std::max(loudest, std::abs(v));
                {
                    std::lock_guard lock(mutex_);
                    if (loudest > 0.01f) {
                        ++loud_;
                        quietRun_ = 0;
                    } else {
                        ++quietRun_;
                    }
                }
                changed_.notify_all();
            },
            nullptr);
        return input_->start().ok();
    }
    ~SinkListener() { input_->stop(); }
    // Waits (up to `limit`) until sound is heard, or until `buffers` silent buffers follow each other.
    bool waitForSound(std::chrono::seconds limit) { return waitUntil(limit, [this] { return loud_ > 0; }); }
    bool waitForSilence(int buffers, std::chrono::seconds limit) {
        return waitUntil(limit, [this, buffers] { return quietRun_ >= buffers; });
    }

private:
    template <class F>
    bool waitUntil(std::chrono::seconds limit, F done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    std::unique_ptr<AudioEngine> input_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int loud_ = 0;
    int quietRun_ = 0;
};

TEST_F(EspeakPlaybackTest, ALongTextStoppedWhilePlayingFallsSilentAndIsCancelledOnce) {
    SinkListener sink(std::getenv("PULSE_SERVER"));
    ASSERT_TRUE(sink.start());
    auto synth = engine->makeSynthesizer();
    testing::UtteranceEnds ends;
    synth->setEndHandler(ends.handler());
    std::string text;
    for (int i = 0; i < 40; ++i) text += "This sentence is long enough to keep the speaker busy for a while. ";
    const auto id = synth->speak(text, std::nullopt);  // about a minute of speech
    ASSERT_TRUE(sink.waitForSound(std::chrono::seconds(30)));
    synth->stopSpeakingImmediately();
    EXPECT_FALSE(synth->isSpeaking());
    ASSERT_TRUE(ends.waitFor(1));
    // Half a second of silence follows well before the text could have ended.
    EXPECT_TRUE(sink.waitForSilence(24, std::chrono::seconds(10)));
    // A second utterance shows that the engine goes on, and that the first ended only once.
    const auto next = synth->speak("done", std::nullopt);
    ASSERT_TRUE(ends.waitFor(2));
    EXPECT_EQ(ends.list(), (std::vector<std::pair<SpeechSynthesizer::UtteranceId, UtteranceEnd>>{
                               {id, UtteranceEnd::cancelled}, {next, UtteranceEnd::finished}}));
}

TEST_F(EspeakPlaybackTest, TextIsNeverRunAsACommand) {
    const auto marker = std::filesystem::temp_directory_path() / "zorv-speech-never-created";
    std::filesystem::remove(marker);
    auto synth = engine->makeSynthesizer();
    testing::UtteranceEnds ends;
    synth->setEndHandler(ends.handler());
    synth->speak("$(touch " + marker.string() + ") `touch " + marker.string() + "`; touch " + marker.string(),
                 std::nullopt);
    synth->stopSpeakingImmediately();
    ASSERT_TRUE(ends.waitFor(1));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace speech_synthesizer_tests
}  // namespace zorv
