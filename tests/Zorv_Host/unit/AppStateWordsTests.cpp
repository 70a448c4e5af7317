// What the runtime tells the user about the computer it runs on: its status lines, recovery
// checklist, setup warnings and the failure recorded for a refused session name this computer and
// the facilities it uses, never a Mac or the Mac's system. The reason codes stay as they are.

#include <regex>

#include "AppStateSessionFixture.hpp"

namespace zorv::testing {
namespace {

const std::regex kForeignWords(
    R"(\bMac\b|macOS|BlackHole|System Settings|Privacy & Security|FileVault|Login Items|Screen Recording|)"
    R"(\bAccessibility\b)");

class WordsTest : public SessionTest {
protected:
    std::vector<std::string> shown() const {
        std::vector<std::string> out{state->status().menuDetail()};
        for (const auto& issue : state->hostRecoveryIssues())
            for (const auto* text : {&issue.title, &issue.detail, &issue.stateLabel, &issue.actionLabel})
                out.push_back(*text);
        for (const auto& warning : state->setupWarnings()) out.push_back(warning);
        if (state->pipelineError()) out.push_back(*state->pipelineError());
        return out;
    }
    void expectNoForeignWords(const char* what) {
        SCOPED_TRACE(what);
        for (const auto& text : shown()) EXPECT_FALSE(std::regex_search(text, kForeignWords)) << text;
    }
};

TEST_F(WordsTest, SignedOutStatusChecklistAndWarningsNameThisComputer) {
    make();  // signed out, nothing granted, no audio source
    permissions->screen = permissions->accessibility = false;
    shellQueries->devices.clear();
    shellQueries->microphone = false;
    shellQueries->login = {false, "Needs approval", ""};
    EXPECT_EQ(state->status().menuDetail(), "Sign in to register this computer.");
    expectNoForeignWords("signed out");
    EXPECT_EQ(state->setupWarnings().front(), "Sign in to register this computer");
    EXPECT_NE(std::find(state->setupWarnings().begin(), state->setupWarnings().end(),
                        "System audio: PulseAudio monitor not detected"),
              state->setupWarnings().end());
}

TEST_F(WordsTest, SignedInChecklistNamesTheFacilitiesInUse) {
    start();
    shellQueries->devices.clear();
    shellQueries->microphone = false;
    shellQueries->login = {false, "Needs approval", ""};
    permissions->screen = permissions->accessibility = false;
    expectNoForeignWords("signed in, nothing granted");
    EXPECT_EQ(state->status(), HostStatus::needsSetup("Screen capture"));
    shellQueries->login = {false, "Not registered", ""};
    expectNoForeignWords("login item not registered");
}

TEST_F(WordsTest, RefusedSessionNamesTheMissingGrantByItsName) {
    start();
    for (bool screen : {false, true}) {
        permissions->screen = screen;
        permissions->accessibility = false;
        deliver(SignalingMessage::pairRequest(pairRequest(screen ? "S2" : "S1")));
        ASSERT_TRUE(state->pipelineError());
        EXPECT_EQ(*state->lastRecoveryReason(),
                  screen ? "host_missing_accessibility" : "host_missing_screen_recording");
        expectNoForeignWords(screen ? "input refused" : "capture refused");
    }
}

// The PulseAudio monitor carries this computer's sound to a session: its source counts as the
// loopback input the audio warning asks for.
TEST_F(WordsTest, PulseAudioMonitorSatisfiesTheAudioSetup) {
    start();
    shellQueries->devices = {{"1", "Built-in Audio Analog Stereo"},
                             {"2", "Monitor of Built-in Audio Analog Stereo"}};
    EXPECT_TRUE(state->audioSetupWarnings().empty());
    shellQueries->devices = {{"1", "Built-in Audio Analog Stereo"}};
    EXPECT_EQ(state->audioSetupWarnings(),
              std::vector<std::string>{"System audio: PulseAudio monitor not detected"});
}

}  // namespace
}  // namespace zorv::testing
