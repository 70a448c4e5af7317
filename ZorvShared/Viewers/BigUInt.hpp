#pragma once
// BigUInt: an arbitrary-precision non-negative integer with exactly what the Diffie-Hellman step of
// Apple Remote Desktop login needs: big-endian bytes in and out, product, division with remainder
// and modular exponentiation (Montgomery for odd moduli, through OpenSSL). An immutable value; all operations
// pure.
//
// Limbs are base 2^32, least significant first; the top limb is never zero (zero has no limbs).
// A zero divisor or modulus is a programming error (callers reject a zero prime first).

#include <cstdint>
#include <string>
#include <vector>

namespace zorv {

class BigUInt {
public:
    BigUInt() = default;
    explicit BigUInt(std::uint32_t small);
    // Any byte string read as a big-endian number.
    explicit BigUInt(const std::string& bytes);

    const std::vector<std::uint32_t>& limbs() const { return limbs_; }
    bool isZero() const { return limbs_.empty(); }

    // Exactly byteCount big-endian bytes: zero-padded on the left, high bytes dropped when longer.
    std::string serialized(std::size_t byteCount) const;

    friend BigUInt operator*(const BigUInt& a, const BigUInt& b);

    struct QuotientAndRemainder;
    QuotientAndRemainder quotientAndRemainder(const BigUInt& divisor) const;

    BigUInt power(const BigUInt& exponent, const BigUInt& modulus) const;

    bool operator==(const BigUInt&) const = default;

private:
    explicit BigUInt(std::vector<std::uint32_t> limbs);
    void normalise();

    BigUInt montgomeryPower(const BigUInt& exponent, const BigUInt& modulus) const;
    BigUInt plainPower(const BigUInt& exponent, const BigUInt& modulus) const;

    static std::vector<std::uint32_t> shiftLimbsLeftBits(const std::vector<std::uint32_t>& a, unsigned s);
    static std::vector<std::uint32_t> shiftLimbsRightBits(const std::vector<std::uint32_t>& a, unsigned s);

    std::vector<std::uint32_t> limbs_;
};

struct BigUInt::QuotientAndRemainder {
    BigUInt quotient;
    BigUInt remainder;
};

}  // namespace zorv
