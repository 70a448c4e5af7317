#pragma once
// What the daemon's tests share: captured log lines, a temporary folder, credential files.

#include <string>
#include <vector>

#include "zorvhostd/Log.hpp"

namespace zorv::hostd::test {

// Captures every log line while it lives.
class LogCapture {
public:
    struct Line {
        std::string text;
        LogLevel level;
        bool toStderr;
    };
    LogCapture();
    ~LogCapture();
    std::vector<Line> lines() const;
    bool contains(const std::string& part) const;
    std::size_t count(const std::string& part) const;
    std::string dump() const;

private:
    struct State;
    State* state_;
};

// A private folder removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& text);

}  // namespace zorv::hostd::test
