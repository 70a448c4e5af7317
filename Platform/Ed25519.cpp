#include "Platform/Ed25519.hpp"

#include <memory>

#include <openssl/evp.h>

#include "Platform/Crypto.hpp"

namespace zorv {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

PkeyPtr privateKeyOf(const SecretBytes& seed) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

std::string_view description(Ed25519Error e) {
    switch (e) {
        case Ed25519Error::invalidKeyLength: return "the raw Ed25519 key is not 32 bytes long";
        case Ed25519Error::cryptoFailure: return "the crypto library refused the Ed25519 operation";
    }
    return "Ed25519 failure";
}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
    for (;;) {
        std::string random = randomBytes(seedSize);
        SecretBytes seed = SecretBytes::takeString(std::move(random));
        auto key = fromRawSeed(seed);
        if (key.ok()) return std::move(key).value();
    }
}

Result<Ed25519PrivateKey, Ed25519Error> Ed25519PrivateKey::fromRawSeed(const SecretBytes& seed) {
    if (seed.size() != seedSize) return fail(Ed25519Error::invalidKeyLength);
    PkeyPtr key = privateKeyOf(seed);
    if (!key) return fail(Ed25519Error::cryptoFailure);
    std::string pub(publicKeySize, '\0');
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 ||
        len != publicKeySize) {
        return fail(Ed25519Error::cryptoFailure);
    }
    return Ed25519PrivateKey(seed, std::move(pub));
}

Result<std::string, Ed25519Error> Ed25519PrivateKey::sign(std::string_view message) const {
    PkeyPtr key = privateKeyOf(seed_);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return fail(Ed25519Error::cryptoFailure);
    }
    std::string sig(signatureSize, '\0');
    std::size_t len = sig.size();
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        len != signatureSize) {
        return fail(Ed25519Error::cryptoFailure);
    }
    return sig;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != Ed25519PrivateKey::publicKeySize || signature.size() != Ed25519PrivateKey::signatureSize) {
        return false;
    }
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace zorv
