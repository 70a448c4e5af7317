// The command line of `ZorvHost --headless`: a table of argument lists and what each gives, the
// options or the first line of the error (every error ends with the usage lines).

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "Zorv_Host/App/Program/HeadlessHostArguments.hpp"

namespace zorv::testing {
namespace {

struct HeadlessArgumentsCase {
    std::vector<std::string> arguments;
    std::string error;  // the error's first line; empty when the arguments parse
    std::optional<std::string> signInEmail = std::nullopt;
    std::string displayName = "";
    std::vector<std::string> iceLocalAddresses = {};
    std::optional<std::string> stunURL = std::nullopt;
    bool recordSessions = true;
    bool captureAudio = true;
};

TEST(HeadlessHostArguments, ParsesOptionsOrNamesTheWrongArgument) {
    const std::vector<HeadlessArgumentsCase> cases = {
        {{}, ""},
        {{"--headless"}, ""},
        {{"--headless", "--sign-in", "ada@example.com", "--display", ":7", "--stun-url", "stun:127.0.0.1:3478",
          "--no-recording", "--no-audio"},
         "", "ada@example.com", ":7", {}, "stun:127.0.0.1:3478", false, false},
        // Repeatable: every address is kept, in order.
        {{"--ice-local-address", "127.0.0.1", "--headless", "--ice-local-address", "::1"},
         "", std::nullopt, "", {"127.0.0.1", "::1"}},
        // The last of a repeated single-valued option holds.
        {{"--display", ":1", "--display", ":2"}, "", std::nullopt, ":2"},
        {{"--headless", "--verbose"}, "unknown argument --verbose"},
        {{"--headless", ":7"}, "unknown argument :7"},
        {{"-headless"}, "unknown argument -headless"},
        {{"--display"}, "--display needs a value"},
        {{"--ice-local-address", "127.0.0.1", "--ice-local-address"}, "--ice-local-address needs a value"},
        {{"--stun-url", "--no-audio"}, "--stun-url needs a value"},
        {{"--sign-in", ""}, "--sign-in needs a value"},
        {{"--sign-in", "ada.example.com"}, "--sign-in needs an e-mail address"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += " [" + a + "]";
        SCOPED_TRACE("arguments:" + shown);
        const auto parsed = parseHeadlessHostArguments(c.arguments);
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed);
            const std::string& error = parsed.error();
            EXPECT_EQ(error.substr(0, error.find('\n')), c.error);
            EXPECT_NE(error.find("\nusage: ZorvHost --headless"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        const auto& options = parsed.value();
        EXPECT_EQ(options.signInEmail, c.signInEmail);
        EXPECT_EQ(options.session.displayName, c.displayName);
        EXPECT_EQ(options.session.iceLocalAddresses, c.iceLocalAddresses);
        EXPECT_EQ(options.session.stunURL, c.stunURL);
        EXPECT_EQ(options.session.recordSessions, c.recordSessions);
        EXPECT_EQ(options.session.captureAudio, c.captureAudio);
    }
}

// Usage and version are answered before either form starts, wherever they stand.
TEST(HostInfoRequest, UsageOrVersionWhereverTheyStand) {
    const std::vector<std::pair<std::vector<std::string>, std::optional<HostInfoRequest>>> cases = {
        {{}, std::nullopt},
        {{"--headless"}, std::nullopt},
        {{"--help"}, HostInfoRequest::usage},
        {{"-h"}, HostInfoRequest::usage},
        {{"--headless", "--help"}, HostInfoRequest::usage},
        {{"--display", ":7", "--version"}, HostInfoRequest::version},
        {{"--version", "--help"}, HostInfoRequest::version},
        {{"--headless", "--verbose", "--help"}, HostInfoRequest::usage},
        {{"--helpful"}, std::nullopt},
        {{"-version"}, std::nullopt},
    };
    for (const auto& [arguments, expected] : cases) {
        std::string shown;
        for (const auto& a : arguments) shown += " [" + a + "]";
        SCOPED_TRACE("arguments:" + shown);
        EXPECT_EQ(hostInfoRequest(arguments), expected);
    }
    const std::string usage = hostProgramUsage();
    EXPECT_EQ(usage.rfind("usage: ZorvHost [--help | --version]\n", 0), 0u) << usage;
    EXPECT_NE(usage.find("ZorvHost --headless [--sign-in EMAIL]"), std::string::npos) << usage;
}

// Every line the program prints reaches its reader whole, whichever threads print at once (the
// status reports and the sign-in's outcome come from two).
TEST(HeadlessHostOutput, LinesPrintedFromManyThreadsAtOnceStayWhole) {
    constexpr int kThreads = 8, kLines = 400;
    ::testing::internal::CaptureStdout();
    {
        std::vector<std::jthread> printers;
        for (int t = 0; t < kThreads; ++t)
            printers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    printHostLine("status line " + std::to_string(t) + "-" + std::to_string(i));
            });
    }
    std::istringstream printed(::testing::internal::GetCapturedStdout());
    int whole = 0;
    for (std::string line; std::getline(printed, line);) {
        if (line.rfind("zorv-host: status line ", 0) == 0 && line.find("zorv-host:", 1) == std::string::npos)
            ++whole;
        else
            ADD_FAILURE() << "a broken line: " << line;
    }
    EXPECT_EQ(whole, kThreads * kLines);
}

}  // namespace
}  // namespace zorv::testing
