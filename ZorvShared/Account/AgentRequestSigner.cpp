#include "ZorvShared/Account/AgentRequestSigner.hpp"

#include <chrono>
#include <cstdio>
#include <random>

#include <openssl/rand.h>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

namespace {

constexpr std::size_t kNonceBytes = 16;

bool systemSecureRandom(unsigned char* buffer, std::size_t size) {
    return RAND_bytes(buffer, static_cast<int>(size)) == 1;
}

// A version 4 UUID that does not depend on the random source that just failed.
std::string fallbackUuid() {
    std::uint64_t halves[2];
    try {
        std::random_device device;
        for (auto& h : halves) h = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (const std::exception&) {
        std::mt19937_64 engine(static_cast<std::uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count()));
        for (auto& h : halves) h = engine();
    }
    halves[0] = (halves[0] & ~std::uint64_t{0xF000}) | 0x4000;                      // version 4
    halves[1] = (halves[1] & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(halves[0] >> 32),
                  static_cast<unsigned>((halves[0] >> 16) & 0xFFFF), static_cast<unsigned>(halves[0] & 0xFFFF),
                  static_cast<unsigned>(halves[1] >> 48),
                  static_cast<unsigned long long>(halves[1] & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace

AgentRequestSigner::AgentRequestSigner(DeviceIdentity identity, Sources sources)
    : identity_(std::move(identity)), sources_(std::move(sources)) {
    if (!sources_.clock) sources_.clock = std::make_shared<SystemClock>();
    if (!sources_.secureRandom) sources_.secureRandom = systemSecureRandom;
    if (!sources_.makeUuid) sources_.makeUuid = fallbackUuid;
}

std::string AgentRequestSigner::canonicalText(std::string_view method, std::string_view path, std::string_view body,
                                              std::string_view nonce, std::string_view timestamp) {
    // Upper-cased under the root locale, so that every receiver rebuilds the same text.
    std::string text = unicode::uppercased(method);
    text += '\n';
    text += path;
    text += '\n';
    text += hexEncode(sha256Bytes(body));
    text += '\n';
    text += nonce;
    text += '\n';
    text += timestamp;
    return text;
}

AgentRequestSigner::Signature AgentRequestSigner::sign(std::string_view method, std::string_view path,
                                                       std::string_view body) const {
    Signature result;

    unsigned char random[kNonceBytes] = {};
    if (sources_.secureRandom(random, sizeof random)) {
        result.nonce = base64Encode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    } else {
        result.nonce = sources_.makeUuid();
        result.nonce += sources_.makeUuid();
    }

    const auto sinceEpoch = sources_.clock->wall().time_since_epoch();
    result.timestamp = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());

    auto signature = identity_.privateKey.sign(canonicalText(method, path, body, result.nonce, result.timestamp));
    if (signature.ok()) result.signature = base64Encode(signature.value());
    return result;
}

std::ostream& operator<<(std::ostream& os, const AgentRequestSigner::Signature& s) {
    return os << "Signature{signature=" << s.signature << ", nonce=" << s.nonce << ", timestamp=" << s.timestamp << "}";
}

}  // namespace zorv
