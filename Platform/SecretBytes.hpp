#pragma once
// SecretBytes: bytes that must not outlive their use: tokens, private keys, vault keys.
//
// The buffer is wiped (OPENSSL_cleanse) when it is freed or overwritten, it is never reallocated in
// place (so no stale copy is left behind by growth), and it has no stream operator: a secret cannot
// reach a log line or a test failure message by accident. Reading the bytes is explicit (view()).
// A plain value: copies are independent buffers, each wiped on its own. Not synchronised.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zorv {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view bytes);
    // Takes the text and wipes the source string's buffer.
    static SecretBytes takeString(std::string&& text);
    SecretBytes(const SecretBytes& o);
    SecretBytes& operator=(const SecretBytes& o);
    SecretBytes(SecretBytes&& o) noexcept;
    SecretBytes& operator=(SecretBytes&& o) noexcept;
    ~SecretBytes();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* data() const { return data_.get(); }
    std::uint8_t* data() { return data_.get(); }
    std::string_view view() const {
        return size_ == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data_.get()), size_);
    }
    // A plain copy for APIs that need std::string (an HTTP header); the caller owns its lifetime.
    std::string copyString() const { return std::string(view()); }

    // Constant-time for equal lengths.
    bool operator==(const SecretBytes& o) const;

    // Zero-filled buffer of the given size, for APIs that write into it.
    static SecretBytes zeroed(std::size_t size);

private:
    void wipe();
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Wipes a buffer in place; the compiler may not remove it.
void secureWipe(void* data, std::size_t size);

}  // namespace zorv
