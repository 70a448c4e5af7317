// Dictation: the model over the platform fakes (permissions, audio engine, recogniser), then the real
// backends: speech that espeak-ng played into a private PulseAudio server, recorded to a WAV file and
// recognised by PocketSphinx, and the PulseAudio microphone.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/AudioCapture.hpp"
#include "Platform/FakeSpeechRecognition.hpp"
#include "ZorvAI/Speech/ZorvAISpeechDictation.hpp"
#include "support/http/RunTask.hpp"
#include "support/speech/SpeechTestEngine.hpp"

namespace zorv {
namespace dictation_tests {
namespace {

using Auth = ZorvAISpeechAuthorization;
using testing::runTask;

const std::string kDenied = "Microphone or speech access is off. Enable it in Settings to dictate.";
const std::string kMicrophone =
    "Couldn't start dictation: The microphone isn't available right now \u2014 it may be in use by the live connection.";

class DictationTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<FakeSpeechRecognizer> recognizer = std::make_shared<FakeSpeechRecognizer>();
    std::shared_ptr<FakeSpeechRecognizerProvider> provider = std::make_shared<FakeSpeechRecognizerProvider>();
    std::shared_ptr<FakeSpeechPermissions> permissions = std::make_shared<FakeSpeechPermissions>();
    FakeAudioEngine* engine = nullptr;
    std::shared_ptr<ZorvAISpeechDictation> dictation;

    void SetUp() override { provider->byLocale["en_US"] = recognizer; }
    void make(const std::string& locale = "en_US") {
        auto owned = std::make_unique<FakeAudioEngine>();
        engine = owned.get();
        dictation = ZorvAISpeechDictation::make(io.get_executor(), locale, {provider, std::move(owned), permissions});
    }
    void start() { ASSERT_TRUE(runTask(io, dictation->start())); }
    void respond(std::optional<std::string> text, bool isFinal = false, std::optional<std::string> error = {}) {
        recognizer->respond({std::move(text), isFinal, std::move(error)});
        io.restart();
        io.poll();
    }
};

TEST_F(DictationTest, StartFailuresLeaveItIdleWithTheirTexts) {
    using S = SpeechAuthorizationStatus;
    using M = MicrophoneAuthorizationStatus;
    struct Row {
        const char* name;
        S speech = S::authorized, speechAnswer = S::authorized;
        M microphone = M::authorized;
        bool microphoneAnswer = true;
        bool available = true;
        AudioFormat format{48000, 1};
        std::optional<std::string> startError;
        Auth authorization;
        std::optional<std::string> error;
        bool engineTouched;
    };
    const std::vector<Row> rows = {
        {"microphone denied", S::authorized, S::authorized, M::denied, true, true, {48000, 1}, {}, Auth::denied,
         kDenied, false},
        {"microphone refused when asked", S::authorized, S::authorized, M::notDetermined, false, true, {48000, 1}, {},
         Auth::denied, kDenied, false},
        {"speech refused when asked", S::notDetermined, S::denied, M::authorized, true, true, {48000, 1}, {},
         Auth::denied, kDenied, false},
        {"speech restricted", S::restricted, S::restricted, M::authorized, true, true, {48000, 1}, {}, Auth::restricted,
         "Speech recognition is restricted on this device.", false},
        {"speech left undecided", S::notDetermined, S::notDetermined, M::authorized, true, true, {48000, 1}, {},
         Auth::notDetermined, "Dictation isn't available right now.", false},
        {"recogniser unavailable", S::authorized, S::authorized, M::authorized, true, false, {48000, 1}, {},
         Auth::unavailable, "Speech recognition isn't available right now.", false},
        {"no microphone channels", S::authorized, S::authorized, M::authorized, true, true, {48000, 0}, {},
         Auth::authorized, kMicrophone, true},
        {"no microphone rate", S::authorized, S::authorized, M::authorized, true, true, {0, 1}, {}, Auth::authorized,
         kMicrophone, true},
        {"engine does not start", S::authorized, S::authorized, M::authorized, true, true, {48000, 1}, "device busy",
         Auth::authorized, "Couldn't start dictation: device busy", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        permissions->speech = row.speech;
        permissions->speechAnswer = row.speechAnswer;
        permissions->microphone = row.microphone;
        permissions->microphoneAnswer = row.microphoneAnswer;
        recognizer->available = row.available;
        make();
        engine->format = row.format;
        engine->startError = row.startError;
        start();
        EXPECT_EQ(*dictation->authorization(), row.authorization);
        EXPECT_EQ(*dictation->errorMessage(), row.error);
        EXPECT_FALSE(*dictation->isListening());
        EXPECT_EQ(engine->calls > 0, row.engineTouched);
        EXPECT_FALSE(engine->running);
        EXPECT_FALSE(engine->hasTap());
    }
}

TEST_F(DictationTest, PartialResultsReplaceTheTranscriptUntilTheFinalOne) {
    make();
    start();
    ASSERT_TRUE(*dictation->isListening());
    EXPECT_EQ(*dictation->authorization(), Auth::authorized);
    EXPECT_EQ(engine->bufferFrames, 1024u);
    EXPECT_EQ(engine->installedFormat, (AudioFormat{48000, 1}));
    ASSERT_EQ(recognizer->started.size(), 1u);
    auto request = recognizer->started[0].request;
    EXPECT_TRUE(request->shouldReportPartialResults);
    EXPECT_TRUE(request->requiresOnDeviceRecognition);

    // The tap hands captured audio to the request.
    engine->feed(AudioPCMBuffer{{48000, 1}, std::vector<float>(1024, 0.25f)});
    auto taken = request->take(std::chrono::milliseconds(0));
    ASSERT_TRUE(taken.buffer);
    EXPECT_EQ(taken.buffer->frames(), 1024u);

    std::vector<std::string> seen;
    auto watching = dictation->transcript().observe([&](const std::string& t) { seen.push_back(t); });
    start();  // already listening: nothing happens
    EXPECT_EQ(recognizer->started.size(), 1u);
    respond("hel");
    respond("hello");
    respond("hello");
    respond("hello there");
    EXPECT_TRUE(*dictation->isListening());
    respond("hello there", true);
    EXPECT_FALSE(*dictation->isListening());
    EXPECT_EQ(seen, (std::vector<std::string>{"hel", "hello", "hello there"}));
    EXPECT_FALSE(engine->running);
    EXPECT_FALSE(engine->hasTap());
    EXPECT_EQ(*dictation->errorMessage(), std::nullopt);
}

TEST_F(DictationTest, RecognitionErrorsSpeakOnlyWhenNothingWasHeard) {
    make();
    start();
    respond(std::nullopt, false, "recogniser failed");
    EXPECT_EQ(*dictation->errorMessage(), "Dictation stopped unexpectedly.");
    EXPECT_FALSE(*dictation->isListening());
    EXPECT_FALSE(engine->running);

    start();
    EXPECT_EQ(*dictation->errorMessage(), std::nullopt);
    respond("some words");
    respond(std::nullopt, false, "recogniser failed");
    EXPECT_EQ(*dictation->errorMessage(), std::nullopt);
    EXPECT_EQ(*dictation->transcript(), "some words");
    EXPECT_FALSE(*dictation->isListening());
    EXPECT_EQ(permissions->speechRequests + permissions->microphoneRequests, 0);  // asked for nothing once granted
}

TEST_F(DictationTest, ALostSourceFailsTheRecognitionsAudio) {
    make();
    start();
    auto request = recognizer->started[0].request;
    engine->loseSource("the source went away");
    EXPECT_EQ(request->take(std::chrono::milliseconds(0)).failure, "the source went away");
}

TEST_F(DictationTest, ToggleStartsThenStopsAndTheFinalResultStillCounts) {
    make();
    dictation->stop();  // idle: nothing
    EXPECT_EQ(engine->calls, 0);
    ASSERT_TRUE(runTask(io, dictation->toggle()));
    ASSERT_TRUE(*dictation->isListening());
    auto started = recognizer->started[0];
    respond("almost");
    ASSERT_TRUE(runTask(io, dictation->toggle()));
    EXPECT_FALSE(*dictation->isListening());
    EXPECT_TRUE(started.calls->finished);
    EXPECT_FALSE(started.calls->cancelled);
    EXPECT_TRUE(started.request->take(std::chrono::milliseconds(0)).ended);
    EXPECT_FALSE(engine->running);
    EXPECT_FALSE(engine->hasTap());
    respond("almost done", true);
    EXPECT_EQ(*dictation->transcript(), "almost done");
    EXPECT_FALSE(*dictation->isListening());

    int changes = 0;
    auto watching = dictation->transcript().observe([&](const std::string&) { ++changes; });
    dictation->clearTranscript();
    dictation->clearTranscript();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(*dictation->transcript(), "");
}

TEST_F(DictationTest, ALateResultOfAnEarlierDictationDoesNotTouchTheNextOne) {
    make();
    start();
    auto first = recognizer->started[0];
    respond("first words");
    dictation->stop();
    start();  // a new dictation before the first one's final result came
    ASSERT_EQ(recognizer->started.size(), 2u);
    first.handler({std::string("first words, final"), true, std::nullopt});
    first.handler({std::nullopt, false, std::string("late failure")});
    io.restart();
    io.poll();
    EXPECT_TRUE(*dictation->isListening());
    EXPECT_TRUE(engine->running);
    EXPECT_EQ(*dictation->transcript(), "");
    EXPECT_EQ(*dictation->errorMessage(), std::nullopt);
    respond("second");
    EXPECT_EQ(*dictation->transcript(), "second");
}

TEST_F(DictationTest, ARecogniserForTheLocaleElseTheDefault) {
    make("fr_FR");
    EXPECT_FALSE(dictation->isSupported());
    provider->fallback = recognizer;
    make("fr_FR");
    EXPECT_TRUE(dictation->isSupported());
    start();
    EXPECT_TRUE(*dictation->isListening());
}

TEST_F(DictationTest, DestroyingWhileListeningStopsTheEngineAndCancels) {
    make();
    start();
    auto started = recognizer->started[0];
    dictation.reset();
    EXPECT_TRUE(started.calls->cancelled);
    respond("late");  // dropped: nobody is there
}

// ---- real backends ----

void writeWav(const std::filesystem::path& path, const std::vector<float>& mono, std::uint32_t rate) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(mono.size() * 2);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    for (float s : mono) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767)));
}

// Passes a real provider's recognisers through, keeping a copy of every result they report.
class RecordingRecognizers final : public SpeechRecognizerProvider {
public:
    explicit RecordingRecognizers(std::shared_ptr<SpeechRecognizerProvider> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& locale) override { return wrap(inner_->recognizer(locale)); }
    std::shared_ptr<SpeechRecognizer> defaultRecognizer() override { return wrap(inner_->defaultRecognizer()); }
    std::vector<SpeechRecognitionResult> results() const {
        std::lock_guard lock(log_->mutex);
        return log_->results;
    }

private:
    struct Log {
        mutable std::mutex mutex;
        std::vector<SpeechRecognitionResult> results;
    };
    struct Recording final : SpeechRecognizer {
        Recording(std::shared_ptr<SpeechRecognizer> r, std::shared_ptr<Log> l) : inner(std::move(r)), log(std::move(l)) {}
        bool isAvailable() const override { return inner->isAvailable(); }
        bool supportsOnDeviceRecognition() const override { return inner->supportsOnDeviceRecognition(); }
        std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                               ResultHandler handler) override {
            return inner->recognitionTask(std::move(request), [handler, l = log](SpeechRecognitionResult result) {
                handler(result);
                std::lock_guard lock(l->mutex);
                l->results.push_back(std::move(result));
            });
        }
        std::shared_ptr<SpeechRecognizer> inner;
        std::shared_ptr<Log> log;
    };
    std::shared_ptr<SpeechRecognizer> wrap(std::shared_ptr<SpeechRecognizer> r) {
        return r ? std::make_shared<Recording>(std::move(r), log_) : nullptr;
    }
    std::shared_ptr<SpeechRecognizerProvider> inner_;
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

class RealDictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio server (run under run-with-pulseaudio.sh)";
    }
    boost::asio::io_context io;

    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Results are posted from the recogniser's thread: keep the loop waiting for them.
        auto guard = boost::asio::make_work_guard(io);
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(20));
        return done();
    }
};

TEST_F(RealDictationTest, SpokenPhraseRecordedToAWavIsTranscribed) {
    // espeak-ng speaks into the null sink; its monitor is recorded as the phrase's WAV file.
    std::mutex recordedMutex;
    std::condition_variable recordedMore;
    std::vector<float> recorded;
    auto monitor = makePulseAudioMonitorSource(std::getenv("PULSE_SERVER"));
    ASSERT_TRUE(monitor->start([&](const AudioSampleBuffer& b) {
        if (b.buffers.empty() || b.channels == 0 || !(b.formatFlags & AudioSampleBuffer::kFormatIsFloat)) return;
        const auto* samples = reinterpret_cast<const float*>(b.buffers[0].data());
        const std::size_t frames = b.buffers.size() == 1 ? b.buffers[0].size() / sizeof(float) / b.channels
                                                         : b.buffers[0].size() / sizeof(float);
        {
            std::lock_guard lock(recordedMutex);
            for (std::size_t f = 0; f < frames; ++f)
                recorded.push_back(b.buffers.size() == 1 ? samples[f * b.channels] : samples[f]);
        }
        recordedMore.notify_all();
    }));
    const auto recordingStarted = std::chrono::steady_clock::now();
    auto engine = testing::speechTestEngine();
    ASSERT_TRUE(engine);
    auto synth = engine->makeSynthesizer();
    testing::UtteranceEnds ends;
    synth->setEndHandler(ends.handler());
    synth->speak("hello world. open the door. what time is it", "en-US");
    ASSERT_TRUE(ends.waitFor(1));
    ASSERT_EQ(ends.list()[0].second, UtteranceEnd::finished);
    // The monitor delivers with the server's latency: wait until it has handed over as much audio as
    // was played while it recorded.
    const auto played = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStarted).count();
    {
        std::unique_lock lock(recordedMutex);
        recordedMore.wait_for(lock, std::chrono::seconds(30),
                              [&] { return static_cast<double>(recorded.size()) >= played * 48000; });
    }
    monitor->stop();
    const auto wav = std::filesystem::temp_directory_path() / ("zorv-dictation-" + std::to_string(::getpid()) + ".wav");
    {
        std::lock_guard lock(recordedMutex);
        ASSERT_GT(recorded.size(), 48000u / 2);
        writeWav(wav, recorded, 48000);
    }

    auto file = makeWavFileAudioEngine(wav.string());
    auto* fileEngine = file.get();
    ASSERT_EQ(fileEngine->inputFormat(), (AudioFormat{48000, 1}));
    auto recognizers = std::make_shared<RecordingRecognizers>(makePocketSphinxRecognizers());
    auto dictation = ZorvAISpeechDictation::make(io.get_executor(), "en_US",
                                                 {recognizers, std::move(file), makeDesktopSpeechPermissions()});
    ASSERT_TRUE(dictation->isSupported());
    std::vector<std::string> partials;
    auto watching = dictation->transcript().observe([&](const std::string& t) {
        if (*dictation->isListening()) partials.push_back(t);
    });
    ASSERT_TRUE(runTask(io, dictation->start()));
    ASSERT_TRUE(*dictation->isListening()) << dictation->errorMessage()->value_or("");
    EXPECT_EQ(*dictation->authorization(), Auth::authorized);
    ASSERT_TRUE(runUntil([&] { return fileEngine->finishedReading() && !partials.empty(); }, std::chrono::seconds(15)))
        << "transcript: " << *dictation->transcript() << " error: " << dictation->errorMessage()->value_or("");
    dictation->stop();
    EXPECT_FALSE(*dictation->isListening());
    // The final result comes after the stop and lands in the transcript.
    auto finalText = [&]() -> std::optional<std::string> {
        for (const auto& r : recognizers->results())
            if (r.isFinal) return r.text.value_or("");
        return std::nullopt;
    };
    ASSERT_TRUE(runUntil([&] { return finalText() && *dictation->transcript() == *finalText(); }));
    EXPECT_FALSE(finalText()->empty());
    for (const auto& r : recognizers->results()) EXPECT_FALSE(r.error) << *r.error;
    EXPECT_FALSE(*dictation->isListening());
    EXPECT_EQ(*dictation->errorMessage(), std::nullopt);
    std::filesystem::remove(wav);
}

TEST_F(RealDictationTest, PulseAudioMicrophone) {
    // The private server's default source (the null sink's monitor) has a format.
    auto microphone = makePulseAudioInputEngine(std::getenv("PULSE_SERVER"));
    const auto format = microphone->inputFormat();
    EXPECT_GT(format.channels, 0u);
    EXPECT_GT(format.sampleRate, 0);

    // A server that is not there: no microphone, the dictation's own text.
    auto dictation = ZorvAISpeechDictation::make(
        io.get_executor(), "en_US",
        {makePocketSphinxRecognizers(), makePulseAudioInputEngine("unix:/nonexistent/zorv-pulse"),
         makeDesktopSpeechPermissions()});
    ASSERT_TRUE(runTask(io, dictation->start()));
    EXPECT_FALSE(*dictation->isListening());
    EXPECT_EQ(*dictation->errorMessage(), kMicrophone);
}

TEST(PocketSphinxRecognizers, LocaleFallsBackToTheDeviceLanguageElseNone) {
    const auto root = std::filesystem::path("/usr/share/pocketsphinx/model");
    if (!std::filesystem::exists(root / "en-us")) GTEST_SKIP() << "no PocketSphinx model installed";
    EXPECT_TRUE(makePocketSphinxRecognizers(root.string(), "C")->recognizer("en_US"));
    EXPECT_FALSE(makePocketSphinxRecognizers(root.string(), "C")->recognizer("xx_YY"));
    EXPECT_FALSE(makePocketSphinxRecognizers(root.string(), "C")->recognizer("../en-us"));
    EXPECT_TRUE(makePocketSphinxRecognizers(root.string(), "en_US.UTF-8")->defaultRecognizer());
    EXPECT_FALSE(makePocketSphinxRecognizers(root.string(), "de_DE.UTF-8")->defaultRecognizer());
}

}  // namespace
}  // namespace dictation_tests
}  // namespace zorv
