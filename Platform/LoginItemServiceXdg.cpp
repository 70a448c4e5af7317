#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "Platform/Files.hpp"
#include "Platform/LoginItemService.hpp"

namespace zorv {
namespace {

constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The Exec value for one program path: quoted when it holds a reserved character, with the
// escapes of both the Exec syntax and the desktop-entry string syntax, and "%" doubled so that no
// field code is read into it. Nothing for a path that a desktop entry cannot hold (line breaks).
std::optional<std::string> execValue(const std::string& path) {
    if (path.empty() || path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    std::string argument;
    if (path.find_first_of(reserved) == std::string::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    std::string value;
    for (char c : argument) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

class XdgAutostartLoginItem final : public LoginItemService {
public:
    XdgAutostartLoginItem(std::filesystem::path configHome, std::filesystem::path executable)
        : entry_(std::move(configHome) / "autostart" / "zorv-host.desktop"),
          executable_(std::move(executable)) {}

    Status status() override {
        struct stat st {};
        if (executable_.empty() || ::stat(executable_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(executable_.c_str(), X_OK) != 0)
            return Status::notFound;
        auto text = readWholeFile(entry_, kMaxEntryBytes);
        if (!text) return std::filesystem::exists(entry_) ? Status::unknown : Status::notRegistered;
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
                return Status::requiresApproval;
        }
        return Status::enabled;
    }

    Result<void, std::string> registerApp() override {
        auto exec = execValue(executable_.string());
        if (!exec) return fail(std::string("the program's path cannot be written to an autostart entry"));
        const std::string text = "[Desktop Entry]\nType=Application\nName=Zorv Host\nExec=" + *exec +
                                 "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
        if (auto written = writeFileAtomically(entry_, text, 0644); !written)
            return fail(written.error().description);
        return {};
    }

    Result<void, std::string> unregisterApp() override {
        std::error_code ec;
        std::filesystem::remove(entry_, ec);
        if (ec) return fail("remove " + entry_.string() + ": " + ec.message());
        return {};
    }

    std::filesystem::path bundlePath() const override { return executable_; }

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

}  // namespace

std::string_view statusName(LoginItemService::Status status) {
    switch (status) {
        case LoginItemService::Status::notRegistered:
            return "notRegistered";
        case LoginItemService::Status::enabled:
            return "enabled";
        case LoginItemService::Status::requiresApproval:
            return "requiresApproval";
        case LoginItemService::Status::notFound:
            return "notFound";
        case LoginItemService::Status::unknown:
            return "unknown";
    }
    return "unknown";
}

std::unique_ptr<LoginItemService> makeXdgAutostartLoginItem(std::filesystem::path configHome,
                                                            std::filesystem::path executable) {
    return std::make_unique<XdgAutostartLoginItem>(std::move(configHome), std::move(executable));
}

std::filesystem::path currentExecutablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

}  // namespace zorv
