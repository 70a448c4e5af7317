#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"
#include "ZorvShared/Vault/VaultCrypto.hpp"

namespace zorv {
namespace {

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

SecretBytes keyOf(std::string_view hex) {
    return SecretBytes(unhex(hex));
}

// GCM test cases of the NIST-submitted GCM specification (McGrew and Viega), no additional data.
TEST(VaultCryptoTest, AESGCMMatchesTheKnownAnswers) {
    struct Case {
        const char* name;
        const char* key;
        const char* nonce;
        const char* plain;
        const char* cipher;
        const char* tag;
    };
    const std::string p60 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16a"
        "edf5aa0de657"
        "ba637b391aafd255";
    const Case cases[] = {
        {"TC13 AES-256 empty", "0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"TC14 AES-256 one block", "0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"TC15 AES-256 four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "cafebabefacedbaddecaf888", p60.c_str(),
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f"
         "61e"
         "6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {"TC3 AES-128 four blocks", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         p60.c_str(),
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba"
         "30b"
         "396a0aac973d58e091473f5985",
         "4d5c2af327cd64a62cf35abd2ba6fab4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretBytes key = keyOf(c.key);
        auto sealed = sealAESGCM(key, unhex(c.plain), unhex(c.nonce));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(hexEncode(*sealed), std::string(c.nonce) + c.cipher + c.tag);
        auto opened = openAESGCM(key, *sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(hexEncode(opened->view()), c.plain);
    }
}

TEST(VaultCryptoTest, SealedBoxesThatDoNotOpen) {
    const SecretBytes key(std::string(32, 'k'));
    auto sealed = sealAESGCM(key, "{\"profiles\":[]}");
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), 15u + sealedBoxOverhead);
    std::string changed = *sealed;
    changed[20] ^= 1;
    std::string changedTag = *sealed;
    changedTag.back() ^= 0x80;
    struct Case {
        const char* name;
        SecretBytes key;
        std::string bytes;
        VaultCryptoError error;
    };
    const Case cases[] = {
        {"27 bytes", key, sealed->substr(0, 27), VaultCryptoError::notSealedBox},
        {"empty", key, "", VaultCryptoError::notSealedBox},
        {"one ciphertext byte changed", key, changed, VaultCryptoError::authenticationFailed},
        {"one tag bit changed", key, changedTag, VaultCryptoError::authenticationFailed},
        {"another key", SecretBytes(std::string(32, 'x')), *sealed, VaultCryptoError::authenticationFailed},
        {"a 31-byte key", SecretBytes(std::string(31, 'k')), *sealed, VaultCryptoError::badKeyLength},
        {"no key", SecretBytes(), *sealed, VaultCryptoError::badKeyLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = openAESGCM(c.key, c.bytes);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
    EXPECT_EQ(sealAESGCM(SecretBytes(std::string(20, 'k')), "x").error(), VaultCryptoError::badKeyLength);
    // Two seals of the same text differ (fresh nonce) and both open.
    auto again = sealAESGCM(key, "{\"profiles\":[]}");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *sealed);
    EXPECT_EQ(openAESGCM(key, *again)->view(), "{\"profiles\":[]}");
}

// RFC 7914, section 11 (PBKDF2-HMAC-SHA256).
TEST(VaultCryptoTest, PBKDF2MatchesRFC7914AndRefusesZeroIterations) {
    auto first = pbkdf2HmacSha256("passwd", "salt", 1, 64);
    ASSERT_TRUE(first);
    EXPECT_EQ(hexEncode(first->view()),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef"
              "317c71b8"
              "45b1e30bd509112041d3a19783");
    auto second = pbkdf2HmacSha256("Password", "NaCl", 80000, 64);
    ASSERT_TRUE(second);
    EXPECT_EQ(hexEncode(second->view()),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3"
              "176a272b"
              "debba1d078478f62b397f33c8d");

    // Zero iterations would give a key that does not depend on the passphrase.
    auto zero = CredentialVault::deriveKey("passwd", "salt", 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().kind, VaultError::Kind::keyUnavailable);

    // The passphrase is taken byte for byte: no trimming, no normalisation; one byte changes all.
    const std::string salt(16, '\x07');
    auto base = CredentialVault::deriveKey("correct horse", salt, 1000);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->size(), 32u);
    EXPECT_EQ(*CredentialVault::deriveKey("correct horse", salt, 1000), *base);
    for (const auto& [pass, s] : {std::pair<std::string, std::string>{"correct horse ", salt},
                                  {"correct hors\xc3\xa9", salt},
                                  {"correct horse", std::string(15, '\x07') + '\x08'},
                                  {"correct horse", ""}}) {
        auto other = CredentialVault::deriveKey(pass, s, 1000);
        ASSERT_TRUE(other);
        EXPECT_NE(*other, *base);
    }
}

}  // namespace
}  // namespace zorv
