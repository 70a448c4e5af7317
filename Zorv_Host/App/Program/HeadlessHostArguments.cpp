#include "Zorv_Host/App/Program/HeadlessHostArguments.hpp"

#include <cstring>
#include <iostream>
#include <mutex>

namespace zorv {
namespace {

constexpr const char* kHeadlessUsage =
    "usage: ZorvHost --headless [--sign-in EMAIL] [--display NAME]\n"
    "                [--ice-local-address ADDR]... [--stun-url URL] [--no-recording] [--no-audio]\n";

constexpr const char* kProgramUsage =
    "usage: ZorvHost [--help | --version]\n"
    "       ZorvHost [--stun-url URL]\n"
    "       ZorvHost --headless [--sign-in EMAIL] [--display NAME]\n"
    "                [--ice-local-address ADDR]... [--stun-url URL] [--no-recording] [--no-audio]\n"
    "\n"
    "Without --headless Zorv Host runs in the desktop's tray; --headless runs it without a window,\n"
    "signed in with the stored account (or with EMAIL), on the X display NAME or $DISPLAY.\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and exit\n"
    "  --stun-url   the STUN server sessions ask for their public address (a public one otherwise)\n";

}  // namespace

std::optional<HostInfoRequest> hostInfoRequest(const std::vector<std::string>& arguments) {
    for (const auto& a : arguments) {
        if (a == "--help" || a == "-h") return HostInfoRequest::usage;
        if (a == "--version") return HostInfoRequest::version;
    }
    return std::nullopt;
}

const char* hostProgramUsage() {
    return kProgramUsage;
}

bool wantsHeadlessHost(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) return true;
    return false;
}

Result<HostSessionWiringOptions, std::string> parseTrayHostArguments(const std::vector<std::string>& arguments) {
    HostSessionWiringOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--stun-url") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty() || arguments[i + 1].rfind("--", 0) == 0)
                return fail(a + " needs a value\n" + kProgramUsage);
            options.stunURL = arguments[++i];
            continue;
        }
        // An option the headless form knows is named as such (whether or not its value follows).
        const auto headless = parseHeadlessHostArguments({a});
        const bool headlessOption = headless.ok() || headless.error().rfind("unknown argument", 0) != 0;
        return fail("unknown argument " + a + (headlessOption ? " (an option of ZorvHost --headless)" : "") +
                    "\n" + kProgramUsage);
    }
    return options;
}

Result<HeadlessHostOptions, std::string> parseHeadlessHostArguments(
    const std::vector<std::string>& arguments) {
    HeadlessHostOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size() || arguments[i + 1].rfind("--", 0) == 0) return std::nullopt;
            return arguments[++i];
        };
        if (a == "--headless") continue;
        if (a == "--no-recording") {
            options.session.recordSessions = false;
        } else if (a == "--no-audio") {
            options.session.captureAudio = false;
        } else if (a == "--sign-in" || a == "--display" || a == "--ice-local-address" || a == "--stun-url") {
            auto v = value();
            if (!v || v->empty()) return fail(a + " needs a value\n" + kHeadlessUsage);
            if (a == "--sign-in") {
                if (v->find('@') == std::string::npos)
                    return fail("--sign-in needs an e-mail address\n" + std::string(kHeadlessUsage));
                options.signInEmail = *v;
            } else if (a == "--display") {
                options.session.displayName = *v;
            } else if (a == "--ice-local-address") {
                options.session.iceLocalAddresses.push_back(*v);
            } else {
                options.session.stunURL = *v;
            }
        } else {
            return fail("unknown argument " + a + "\n" + kHeadlessUsage);
        }
    }
    return options;
}

void printHostLine(const std::string& text) {
    // One write per line, one line at a time: the status reports and the sign-in print from two
    // threads, and a reader matching lines must never get two run together.
    static std::mutex printing;
    const std::string line = "zorv-host: " + text + "\n";
    std::lock_guard lock(printing);
    std::cout << line << std::flush;
}

}  // namespace zorv
