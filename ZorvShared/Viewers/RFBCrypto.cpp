#include "ZorvShared/Viewers/RFBCrypto.hpp"

#include <cassert>
#include <memory>

#include <openssl/evp.h>
#include <openssl/crypto.h>

#include "Platform/Crypto.hpp"
#include "ZorvShared/Viewers/BigUInt.hpp"

namespace zorv::RFBCrypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One ECB pass without padding; returns the failing call's status on error.
int ecbEncrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& in, std::string& out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return -1;
    int status = EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    nullptr);
    if (status != 1) return status;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    out.assign(in.size() + 32, '\0');
    int len = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    status = EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<int>(in.size()));
    if (status != 1) return status;
    status = EVP_EncryptFinal_ex(ctx.get(), o + len, &tail);
    if (status != 1) return status;
    out.resize(static_cast<std::size_t>(len + tail));
    return 1;
}

std::uint8_t reverseBits(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<std::uint8_t>((r << 1) | (b & 1));
        b >>= 1;
    }
    return r;
}

}  // namespace

std::string secureRandomBytes(std::size_t count) { return randomBytes(count); }

std::string md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), len);
}

RFBResult<std::string> desEcbEncrypt(const std::string& key, const std::string& data) {
    assert(key.size() == 8 && data.size() == 8);
    // Triple DES with one key repeated is single DES, and lives in OpenSSL's default provider.
    std::string key3 = key + key + key;
    std::string out;
    int status = ecbEncrypt(EVP_des_ede3_ecb(), key3, data, out);
    OPENSSL_cleanse(key3.data(), key3.size());
    if (status != 1 || out.size() != 8) {
        return fail(RFBError::authFailed("DES encrypt failed (status=" + std::to_string(status) + ")"));
    }
    return out;
}

RFBResult<std::string> aes128ECBEncrypt(const std::string& key, const std::string& plaintext) {
    assert(key.size() == 16);
    if (plaintext.size() % 16 != 0) {
        return fail(RFBError::authFailed("AES-ECB: input not a multiple of block size"));
    }
    if (plaintext.empty()) return std::string{};
    std::string out;
    int status = ecbEncrypt(EVP_aes_128_ecb(), key, plaintext, out);
    if (status != 1) {
        return fail(RFBError::authFailed("AES-ECB encrypt failed (status=" + std::to_string(status) + ")"));
    }
    return out;
}

RFBResult<std::string> vncAuthResponse(const std::string& password, const std::string& challenge) {
    if (challenge.size() != 16) return fail(RFBError::badMessage("VNC auth challenge must be 16 bytes"));
    std::string key(8, '\0');
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
        key[i] = static_cast<char>(reverseBits(static_cast<std::uint8_t>(password[i])));
    }
    auto first = desEcbEncrypt(key, challenge.substr(0, 8));
    if (!first) {
        OPENSSL_cleanse(key.data(), key.size());
        return first;
    }
    auto second = desEcbEncrypt(key, challenge.substr(8, 8));
    OPENSSL_cleanse(key.data(), key.size());
    if (!second) return second;
    return *first + *second;
}

RFBResult<ARDAuthResult> ardAuthResponse(std::uint16_t generator, int keyLength, const std::string& prime,
                                         const std::string& serverPublicKey, const std::string& username,
                                         const std::string& password, const RandomBytes& randomBytes) {
    if (keyLength < 1) return fail(RFBError::authFailed("ARD: zero key length"));
    const auto length = static_cast<std::size_t>(keyLength);
    if (prime.size() != length || serverPublicKey.size() != length) {
        return fail(RFBError::authFailed("ARD: prime/server-key length mismatch"));
    }
    const BigUInt p(prime);
    if (p.isZero()) return fail(RFBError::authFailed("ARD: prime is zero"));
    const BigUInt g(static_cast<std::uint32_t>(generator));

    std::string privateBytes = randomBytes(length);
    const BigUInt x(privateBytes);
    OPENSSL_cleanse(privateBytes.data(), privateBytes.size());
    std::string publicKey = g.power(x, p).serialized(length);
    std::string shared = BigUInt(serverPublicKey).power(x, p).serialized(length);
    std::string aesKey = md5(shared);
    OPENSSL_cleanse(shared.data(), shared.size());

    std::string block = randomBytes(128);
    block.resize(128, '\0');
    auto place = [&](const std::string& text, std::size_t at) {
        std::size_t n = std::min<std::size_t>(text.size(), 63);
        block.replace(at, n, text, 0, n);
        block[at + n] = '\0';
    };
    place(username, 0);
    place(password, 64);

    auto ciphertext = aes128ECBEncrypt(aesKey, block);
    OPENSSL_cleanse(aesKey.data(), aesKey.size());
    OPENSSL_cleanse(block.data(), block.size());
    if (!ciphertext) return fail(std::move(ciphertext).error());
    if (ciphertext->size() != 128) {
        return fail(RFBError::authFailed("ARD: ciphertext was " + std::to_string(ciphertext->size()) +
                                         " bytes, expected 128"));
    }
    return ARDAuthResult{std::move(*ciphertext), std::move(publicKey)};
}

}  // namespace zorv::RFBCrypto
