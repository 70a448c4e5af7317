#include "Platform/SecretBytes.hpp"

#include <cstring>

#include <openssl/crypto.h>

namespace zorv {

void secureWipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecretBytes::SecretBytes(std::string_view bytes) : size_(bytes.size()) {
    if (size_ > 0) {
        data_ = std::make_unique<std::uint8_t[]>(size_);
        std::memcpy(data_.get(), bytes.data(), size_);
    }
}

SecretBytes SecretBytes::takeString(std::string&& text) {
    SecretBytes s(text);
    secureWipe(text.data(), text.size());
    text.clear();
    return s;
}

SecretBytes SecretBytes::zeroed(std::size_t size) {
    SecretBytes s;
    s.size_ = size;
    if (size > 0) s.data_ = std::make_unique<std::uint8_t[]>(size);  // value-initialised: zeros
    return s;
}

SecretBytes::SecretBytes(const SecretBytes& o) : SecretBytes(o.view()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
    if (this != &o) {
        SecretBytes copy(o);
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& o) noexcept : data_(std::move(o.data_)), size_(o.size_) { o.size_ = 0; }

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
        wipe();
        data_ = std::move(o.data_);
        size_ = o.size_;
        o.size_ = 0;
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
    secureWipe(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

bool SecretBytes::operator==(const SecretBytes& o) const {
    if (size_ != o.size_) return false;
    return size_ == 0 || CRYPTO_memcmp(data_.get(), o.data_.get(), size_) == 0;
}

}  // namespace zorv
