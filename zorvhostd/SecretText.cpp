#include "zorvhostd/SecretText.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace zorv::hostd {

void wipeString(std::string& text) {
    // capacity() bytes plus the terminator belong to the string, also after it has shrunk.
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

SecretText::SecretText(std::string&& text) {
    assign(text);
    wipeString(text);
}

SecretText::SecretText(const SecretText& o) { assign(o.view()); }

SecretText& SecretText::operator=(const SecretText& o) {
    if (this != &o) {
        wipe();
        assign(o.view());
    }
    return *this;
}

SecretText::SecretText(SecretText&& o) noexcept : data_(std::move(o.data_)), size_(o.size_) { o.size_ = 0; }

SecretText& SecretText::operator=(SecretText&& o) noexcept {
    if (this != &o) {
        wipe();
        data_ = std::move(o.data_);
        size_ = o.size_;
        o.size_ = 0;
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::assign(std::string_view text) {
    size_ = text.size();
    if (size_ == 0) return;
    data_ = std::make_unique<char[]>(size_);
    std::memcpy(data_.get(), text.data(), size_);
}

void SecretText::wipe() {
    if (data_) OPENSSL_cleanse(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

}  // namespace zorv::hostd
