#pragma once
// SecretText: a secret string (the device token) whose bytes are wiped when they are freed or
// replaced. The daemon keeps its own small holder because it links no code of the host program.
//
// Never reallocated in place, so no stale copy is left behind by growth; no stream operator, so a
// secret cannot reach a log line by accident. Reading it is explicit (view()).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zorv::hostd {

class SecretText {
public:
    SecretText() = default;
    // Takes the text and wipes the source string's buffer.
    explicit SecretText(std::string&& text);
    SecretText(const SecretText& o);
    SecretText& operator=(const SecretText& o);
    SecretText(SecretText&& o) noexcept;
    SecretText& operator=(SecretText&& o) noexcept;
    ~SecretText();

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return size_ == 0 ? std::string_view() : std::string_view(data_.get(), size_); }

private:
    void assign(std::string_view text);
    void wipe();
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// Overwrites the string's whole buffer (up to its capacity) with zeros and empties it.
void wipeString(std::string& text);

}  // namespace zorv::hostd
