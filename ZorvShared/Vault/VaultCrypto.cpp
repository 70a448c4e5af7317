#include "ZorvShared/Vault/VaultCrypto.hpp"

#include <limits>
#include <memory>

#include <openssl/evp.h>

#include "Platform/Crypto.hpp"

namespace zorv {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const EVP_CIPHER* cipherFor(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            return nullptr;
    }
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// EVP lengths are ints; a vault larger than that is refused long before it gets here.
bool fitsInt(std::size_t n) {
    return n <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

}  // namespace

std::string_view description(VaultCryptoError e) {
    switch (e) {
        case VaultCryptoError::badKeyLength:
            return "the key is not 16, 24 or 32 bytes long";
        case VaultCryptoError::notSealedBox:
            return "the data is too short to be a sealed box";
        case VaultCryptoError::authenticationFailed:
            return "the sealed box does not open with this key";
        case VaultCryptoError::badIterationCount:
            return "a key derivation needs at least one iteration";
        case VaultCryptoError::cryptoFailed:
            return "the cryptographic library failed";
    }
    return "unknown";
}

Result<std::string, VaultCryptoError> sealAESGCM(const SecretBytes& key, std::string_view plaintext) {
    const std::string nonce = randomBytes(sealedBoxNonceSize);
    return sealAESGCM(key, plaintext, nonce);
}

Result<std::string, VaultCryptoError> sealAESGCM(const SecretBytes& key, std::string_view plaintext,
                                                 std::string_view nonce) {
    const EVP_CIPHER* cipher = cipherFor(key.size());
    if (cipher == nullptr) return fail(VaultCryptoError::badKeyLength);
    if (nonce.size() != sealedBoxNonceSize || !fitsInt(plaintext.size()))
        return fail(VaultCryptoError::cryptoFailed);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return fail(VaultCryptoError::cryptoFailed);

    std::string out(sealedBoxNonceSize + plaintext.size() + sealedBoxTagSize, '\0');
    out.replace(0, sealedBoxNonceSize, nonce);
    auto* cipherText = reinterpret_cast<unsigned char*>(out.data()) + sealedBoxNonceSize;
    int written = 0;
    int finalWritten = 0;
    if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(sealedBoxNonceSize),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipherText, &written, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &finalWritten) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(sealedBoxTagSize),
                            cipherText + plaintext.size()) != 1) {
        return fail(VaultCryptoError::cryptoFailed);
    }
    return out;
}

Result<SecretBytes, VaultCryptoError> openAESGCM(const SecretBytes& key, std::string_view sealed) {
    if (sealed.size() < sealedBoxOverhead) return fail(VaultCryptoError::notSealedBox);
    const EVP_CIPHER* cipher = cipherFor(key.size());
    if (cipher == nullptr) return fail(VaultCryptoError::badKeyLength);
    const std::size_t length = sealed.size() - sealedBoxOverhead;
    if (!fitsInt(length)) return fail(VaultCryptoError::cryptoFailed);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return fail(VaultCryptoError::cryptoFailed);

    const std::string_view nonce = sealed.substr(0, sealedBoxNonceSize);
    const std::string_view cipherText = sealed.substr(sealedBoxNonceSize, length);
    std::string tag(sealed.substr(sealedBoxNonceSize + length));
    SecretBytes plain = SecretBytes::zeroed(length);
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(sealedBoxNonceSize),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &written, bytes(cipherText), static_cast<int>(length)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(sealedBoxTagSize),
                            tag.data()) != 1) {
        return fail(VaultCryptoError::cryptoFailed);
    }
    // Final checks the tag; the plaintext is wiped with `plain` when it does not match.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &finalWritten) != 1) {
        return fail(VaultCryptoError::authenticationFailed);
    }
    return plain;
}

Result<SecretBytes, VaultCryptoError> pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                                       std::uint32_t iterations, std::size_t length) {
    // Zero iterations would hand back a key that depends on nothing the user typed.
    if (iterations == 0) return fail(VaultCryptoError::badIterationCount);
    if (!fitsInt(password.size()) || !fitsInt(salt.size()) || !fitsInt(length) ||
        iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        return fail(VaultCryptoError::cryptoFailed);
    }
    SecretBytes key = SecretBytes::zeroed(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), key.data()) != 1) {
        return fail(VaultCryptoError::cryptoFailed);
    }
    return key;
}

}  // namespace zorv
