#include "zorvhostd/support/TestSupport.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace zorv::hostd::test {

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

LogCapture::LogCapture() : state_(new State) {
    setLogSinkForTesting([state = state_](std::string_view line, LogLevel level, bool toStderr) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back({std::string(line), level, toStderr});
    });
}

LogCapture::~LogCapture() {
    setLogSinkForTesting({});
    delete state_;
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

bool LogCapture::contains(const std::string& part) const { return count(part) > 0; }

std::size_t LogCapture::count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& line : lines())
        if (line.text.find(part) != std::string::npos) ++n;
    return n;
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto& line : lines()) out += line.text + "\n";
    return out;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvhostd-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace zorv::hostd::test
