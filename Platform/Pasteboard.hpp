#pragma once
// Pasteboard: the desktop's general clipboard as the clipboard bridge sees it: a change counter that
// moves on every new content (ours or another program's), and content in four representations.
//
// Backends: X11's CLIPBOARD selection (x11::connectPasteboard) and an in-memory pasteboard for tests.
// Every backend is thread-safe: the bridge polls from its executor while remote content is written
// from the thread that delivered it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zorv {

enum class PasteboardType { png, rtf, html, string };

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Moves whenever the content changes; writes through replaceContents() move it too.
    virtual std::int64_t changeCount() = 0;
    // The bytes of one representation (string: UTF-8 text), or nothing when the current content
    // has no such representation or it could not be read.
    virtual std::optional<std::string> data(PasteboardType type) = 0;
    // Clears the content and puts the bytes in as the one representation of the given type.
    virtual void replaceContents(PasteboardType type, std::string bytes) = 0;
};

// A pasteboard in memory. copy() stands for another program putting content on it.
class InMemoryPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() override;
    std::optional<std::string> data(PasteboardType type) override;
    void replaceContents(PasteboardType type, std::string bytes) override;

    void copy(std::map<PasteboardType, std::string> representations);
    std::map<PasteboardType, std::string> contents();

private:
    std::mutex lock_;
    std::int64_t changeCount_ = 0;
    std::map<PasteboardType, std::string> contents_;
};

}  // namespace zorv
