#include <gtest/gtest.h>

#include <random>

#include "ZorvShared/Viewers/BigUInt.hpp"
#include "ZorvShared/Viewers/RFBCrypto.hpp"

namespace zorv {
namespace {

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

BigUInt num(std::uint32_t v) { return BigUInt(v); }

TEST(RFBCrypto, StandardVectors) {
    auto des = RFBCrypto::desEcbEncrypt(unhex("133457799BBCDFF1"), unhex("0123456789ABCDEF"));
    ASSERT_TRUE(des.ok()) << des.error();
    EXPECT_EQ(*des, unhex("85E813540F0AB405"));

    auto aes = RFBCrypto::aes128ECBEncrypt(unhex("000102030405060708090a0b0c0d0e0f"),
                                           unhex("00112233445566778899aabbccddeeff"));
    ASSERT_TRUE(aes.ok()) << aes.error();
    EXPECT_EQ(*aes, unhex("69c4e0d86a7b0430d8cdb78070b4c55a"));

    EXPECT_EQ(RFBCrypto::md5("abc"), unhex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(RFBCrypto, AesRejectsPartialBlocksAndPassesEmpty) {
    std::string key(16, 'k');
    auto partial = RFBCrypto::aes128ECBEncrypt(key, std::string(17, 'a'));
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().description(), "VNC authentication failed: AES-ECB: input not a multiple of block size");
    auto empty = RFBCrypto::aes128ECBEncrypt(key, "");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(RFBCrypto, VncPasswordKeyRules) {
    const std::string challenge = unhex("00112233445566778899aabbccddeeff");
    auto answer = [&](const std::string& pw) {
        auto r = RFBCrypto::vncAuthResponse(pw, challenge);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::string{};
    };
    EXPECT_EQ(answer("password12345"), answer("password"));
    EXPECT_EQ(answer("secret7"), answer(std::string("secret7\0", 8)));
    EXPECT_EQ(answer("").size(), 16U);
    // The password byte 0x01 becomes key byte 0x80 (bits reversed).
    auto reversed = RFBCrypto::desEcbEncrypt(unhex("8000000000000000"), challenge.substr(0, 8));
    ASSERT_TRUE(reversed.ok());
    EXPECT_EQ(answer("\x01").substr(0, 8), *reversed);

    for (std::size_t len : {15U, 17U}) {
        auto r = RFBCrypto::vncAuthResponse("pw", std::string(len, 'c'));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().description(), "Malformed RFB message: VNC auth challenge must be 16 bytes");
    }
}

TEST(RFBCrypto, ArdFailures) {
    struct Row {
        int keyLength;
        std::string prime;
        std::string serverKey;
        std::string message;
    };
    const Row rows[] = {
        {0, "", "", "ARD: zero key length"},
        {256, std::string(128, '\x07'), std::string(256, '\x02'), "ARD: prime/server-key length mismatch"},
        {128, std::string(128, '\x07'), std::string(127, '\x02'), "ARD: prime/server-key length mismatch"},
        {16, std::string(16, '\0'), std::string(16, '\x02'), "ARD: prime is zero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        auto r = RFBCrypto::ardAuthResponse(2, row.keyLength, row.prime, row.serverKey, "u", "p");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), RFBError::authFailed(row.message));
    }
}

TEST(RFBCrypto, ArdBlockLayoutAndZeroPrivateKey) {
    const std::string prime = unhex("ffffffffffffffffc90fdaa22168c234");  // 16 bytes, odd
    const std::string aesKeyForOne = RFBCrypto::md5(std::string(15, '\0') + "\x01");
    std::vector<std::size_t> requests;
    auto random = [&](std::size_t n) {
        requests.push_back(n);
        return requests.size() == 1 ? std::string(n, '\0') : std::string(100, '\xAA');
    };
    const std::string user(70, 'u');
    const std::string pw(63, 'p');
    auto r = RFBCrypto::ardAuthResponse(2, 16, prime, std::string(15, '\0') + "\x05", user, pw, random);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(requests, (std::vector<std::size_t>{16, 128}));
    // x = 0: the public key and the shared secret are both 1.
    EXPECT_EQ(r->publicKey, std::string(15, '\0') + "\x01");
    ASSERT_EQ(r->ciphertext.size(), 128U);

    std::string block = std::string(63, 'u') + '\0' + pw + '\0';
    ASSERT_EQ(block.size(), 128U);
    auto expected = RFBCrypto::aes128ECBEncrypt(aesKeyForOne, block);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(r->ciphertext, *expected);

    // A short filler leaves zeros where no name or password lands.
    auto shortUser = RFBCrypto::ardAuthResponse(2, 16, prime, std::string(15, '\0') + "\x05", "ab", "cd",
                                                [&](std::size_t n) { return n == 16 ? std::string(16, '\0') : std::string(100, '\xAA'); });
    std::string filler = std::string(100, '\xAA') + std::string(28, '\0');
    filler.replace(0, 3, std::string("ab\0", 3));
    filler.replace(64, 3, std::string("cd\0", 3));
    auto expectedShort = RFBCrypto::aes128ECBEncrypt(aesKeyForOne, filler);
    ASSERT_TRUE(shortUser.ok() && expectedShort.ok());
    EXPECT_EQ(shortUser->ciphertext, *expectedShort);
}

TEST(BigUInt, BytesInAndOut) {
    EXPECT_TRUE(BigUInt(unhex("000000")).isZero());
    EXPECT_EQ(BigUInt().serialized(4), std::string(4, '\0'));
    BigUInt five(unhex("0102030405"));
    EXPECT_EQ(five.limbs(), (std::vector<std::uint32_t>{0x02030405, 0x01}));
    EXPECT_EQ(five.serialized(3), unhex("030405"));
    EXPECT_EQ(five.serialized(7), unhex("00000102030405"));
    EXPECT_EQ(five.serialized(0), "");
}

TEST(BigUInt, PowerTable) {
    struct Row {
        BigUInt base, exponent, modulus, result;
    };
    const BigUInt big(unhex("0123456789abcdef0123456789abcdef"));
    const Row rows[] = {
        {num(3), num(5), num(7), num(5)},
        {num(2), num(10), num(1000), num(24)},
        {big, big, num(1), BigUInt()},
        {big, BigUInt(), num(1000), num(1)},
        {big, BigUInt(), num(7), num(1)},
        {BigUInt(), num(9), num(1001), BigUInt()},
        {BigUInt(), num(9), num(1000), BigUInt()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.base.power(row.exponent, row.modulus), row.result);
    }
}

TEST(BigUInt, OddAndEvenPathsAgreeOnOddLimbCounts) {
    // Three-limb odd modulus: the Montgomery form has a zero top half-word.
    const BigUInt m(unhex("f1e2d3c4b5a697887766554433221101"));
    const BigUInt m3(unhex("f1e2d3c4b5a6978877665544"));
    const BigUInt b(unhex("1234567890abcdef1234567890abcdef1234"));
    const BigUInt e(unhex("fedcba9876543210ff"));
    for (const auto& mod : {m, m3}) {
        auto viaMontgomery = b.power(e, mod);
        // Same value through the even path: b^e mod 2m, reduced mod m.
        auto viaPlain = b.power(e, mod * num(2)).quotientAndRemainder(mod).remainder;
        EXPECT_EQ(viaMontgomery, viaPlain);
        EXPECT_TRUE(viaMontgomery.limbs().empty() || viaMontgomery.limbs().back() != 0);
    }
}

// Odd moduli of every length up to a 2048-bit group, random bases (some above the modulus) and
// exponents, against square-and-multiply written with the product and the division.
TEST(BigUInt, PowerMatchesSquareAndMultiplyOnRandomOperands) {
    std::mt19937_64 rng(62);
    auto bytes = [&](std::size_t n) {
        std::string out(n, '\0');
        for (auto& c : out) c = static_cast<char>(rng());
        return out;
    };
    auto reference = [](const BigUInt& base, const BigUInt& exponent, const BigUInt& modulus) {
        BigUInt result = BigUInt(1U).quotientAndRemainder(modulus).remainder;
        BigUInt x = base.quotientAndRemainder(modulus).remainder;
        const auto& limbs = exponent.limbs();
        for (std::size_t i = 0; i < limbs.size() * 32; ++i) {
            if ((limbs[i / 32] >> (i % 32)) & 1U)
                result = (result * x).quotientAndRemainder(modulus).remainder;
            x = (x * x).quotientAndRemainder(modulus).remainder;
        }
        return result;
    };
    for (const std::size_t length : {1u, 3u, 4u, 5u, 8u, 9u, 17u, 31u, 64u, 65u, 128u, 256u}) {
        for (int round = 0; round < 3; ++round) {
            std::string m = bytes(length);
            m.back() = static_cast<char>(m.back() | 1);
            const BigUInt modulus(m), base(bytes(length + static_cast<std::size_t>(round))),
                exponent(bytes(round == 2 ? 2 : length));
            SCOPED_TRACE(::testing::Message() << length << " bytes, round " << round);
            EXPECT_EQ(base.power(exponent, modulus), reference(base, exponent, modulus));
        }
    }
}

TEST(BigUInt, DivisionCases) {
    struct Row {
        std::string u, v, quotient, remainder;
    };
    const Row rows[] = {
        {"05", "0102030405060708090a", "", "05"},
        {"0102030405060708090a", "0102030405060708090a", "01", ""},
        {"0102030405060708090a", "07", "24dbdc00b7b7dc9393", "05"},
        // The first estimate overshoots and the add-back step runs.
        {"7fffffff800000000000000000000000", "800000000000000000000003", "fffffffe", "7ffffffffffffffd00000006"},
        {"800000000000000000000000000000000000", "800000000000000000000001", "ffffffffffff", "7fffffffffff000000000001"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.u + " / " + row.v);
        auto qr = BigUInt(unhex(row.u)).quotientAndRemainder(BigUInt(unhex(row.v)));
        EXPECT_EQ(qr.quotient, BigUInt(unhex(row.quotient)));
        EXPECT_EQ(qr.remainder, BigUInt(unhex(row.remainder)));
    }
}

}  // namespace
}  // namespace zorv
