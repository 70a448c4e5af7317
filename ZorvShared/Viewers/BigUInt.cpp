#include "ZorvShared/Viewers/BigUInt.hpp"

#include <cassert>
#include <cstdlib>
#include <memory>

#include <openssl/bn.h>

namespace zorv {

namespace {

using u64 = std::uint64_t;

bool limbsLess(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
}

std::size_t bitLength(const std::vector<std::uint32_t>& a) {
    if (a.empty()) return 0;
    return (a.size() - 1) * 32 + (32 - static_cast<std::size_t>(__builtin_clz(a.back())));
}

bool bitAt(const std::vector<std::uint32_t>& a, std::size_t i) { return ((a[i / 32] >> (i % 32)) & 1U) != 0; }

struct BnFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn toBn(const std::vector<std::uint32_t>& limbs) {
    std::string bytes(limbs.size() * 4, '\0');
    for (std::size_t k = 0; k < limbs.size(); ++k)
        for (std::size_t b = 0; b < 4; ++b)
            bytes[bytes.size() - 1 - 4 * k - b] = static_cast<char>((limbs[k] >> (8 * b)) & 0xFF);
    return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                        nullptr));
}

}  // namespace

BigUInt::BigUInt(std::uint32_t small) {
    if (small != 0) limbs_.push_back(small);
}

BigUInt::BigUInt(std::vector<std::uint32_t> limbs) : limbs_(std::move(limbs)) { normalise(); }

BigUInt::BigUInt(const std::string& bytes) {
    std::size_t count = bytes.size();
    limbs_.reserve(count / 4 + 1);
    for (std::size_t end = count; end > 0;) {
        std::size_t start = end >= 4 ? end - 4 : 0;
        std::uint32_t limb = 0;
        for (std::size_t i = start; i < end; ++i) limb = (limb << 8) | static_cast<std::uint8_t>(bytes[i]);
        limbs_.push_back(limb);
        end = start;
    }
    normalise();
}

void BigUInt::normalise() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

std::string BigUInt::serialized(std::size_t c) const {
    std::string out(c, '\0');
    for (std::size_t k = 0; k < limbs_.size(); ++k) {
        for (std::size_t b = 0; b < 4; ++b) {
            std::size_t fromEnd = 4 * k + b + 1;  // position c - fromEnd
            if (fromEnd > c) return out;
            out[c - fromEnd] = static_cast<char>((limbs_[k] >> (8 * b)) & 0xFF);
        }
    }
    return out;
}

BigUInt operator*(const BigUInt& a, const BigUInt& b) {
    if (a.isZero() || b.isZero()) return {};
    std::vector<std::uint32_t> r(a.limbs_.size() + b.limbs_.size(), 0);
    for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
        u64 carry = 0;
        for (std::size_t j = 0; j < b.limbs_.size(); ++j) {
            u64 t = static_cast<u64>(a.limbs_[i]) * b.limbs_[j] + r[i + j] + carry;
            r[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        for (std::size_t k = i + b.limbs_.size(); carry != 0 && k < r.size(); ++k) {
            u64 t = static_cast<u64>(r[k]) + carry;
            r[k] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }
    return BigUInt(std::move(r));
}

std::vector<std::uint32_t> BigUInt::shiftLimbsLeftBits(const std::vector<std::uint32_t>& a, unsigned s) {
    assert(s <= 32);
    if (a.empty() || s == 0) return a;
    std::vector<std::uint32_t> r(a.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        u64 wide = static_cast<u64>(a[i]) << s;
        r[i] |= static_cast<std::uint32_t>(wide);
        r[i + 1] |= static_cast<std::uint32_t>(wide >> 32);
    }
    return r;
}

std::vector<std::uint32_t> BigUInt::shiftLimbsRightBits(const std::vector<std::uint32_t>& a, unsigned s) {
    assert(s <= 32);
    if (a.empty() || s == 0) return a;
    std::vector<std::uint32_t> r(a.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        u64 pair = static_cast<u64>(a[i]) | (i + 1 < a.size() ? static_cast<u64>(a[i + 1]) << 32 : 0);
        r[i] = static_cast<std::uint32_t>(pair >> s);
    }
    return r;
}

BigUInt::QuotientAndRemainder BigUInt::quotientAndRemainder(const BigUInt& divisor) const {
    const auto& u = limbs_;
    const auto& v = divisor.limbs_;
    if (v.empty()) std::abort();  // programming error: no caller divides by zero
    if (limbsLess(u, v)) return {BigUInt{}, *this};

    const std::size_t m = u.size();
    const std::size_t n = v.size();
    std::vector<std::uint32_t> q(m - n + 1, 0);

    if (n == 1) {
        u64 r = 0;
        for (std::size_t j = m; j-- > 0;) {
            u64 cur = (r << 32) | u[j];
            q[j] = static_cast<std::uint32_t>(cur / v[0]);
            r = cur % v[0];
        }
        return {BigUInt(std::move(q)), BigUInt(static_cast<std::uint32_t>(r))};
    }

    // Knuth, Algorithm D, base 2^32.
    const unsigned s = static_cast<unsigned>(__builtin_clz(v.back()));
    std::vector<std::uint32_t> vn = shiftLimbsLeftBits(v, s);
    vn.resize(n);
    std::vector<std::uint32_t> un = shiftLimbsLeftBits(u, s);
    if (un.size() == m) un.push_back(0);
    const u64 base = u64{1} << 32;

    for (std::size_t j = m - n + 1; j-- > 0;) {
        u64 num = (static_cast<u64>(un[j + n]) << 32) | un[j + n - 1];
        u64 qhat = num / vn[n - 1];
        u64 rhat = num % vn[n - 1];
        while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= base) break;
        }
        std::int64_t borrow = 0;
        u64 carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            u64 p = qhat * vn[i] + carry;
            carry = p >> 32;
            std::int64_t t = static_cast<std::int64_t>(un[i + j]) - borrow - static_cast<std::int64_t>(p & 0xFFFFFFFFULL);
            un[i + j] = static_cast<std::uint32_t>(t);
            borrow = t < 0 ? 1 : 0;
        }
        std::int64_t t = static_cast<std::int64_t>(un[j + n]) - borrow - static_cast<std::int64_t>(carry);
        un[j + n] = static_cast<std::uint32_t>(t);
        if (t < 0) {
            --qhat;
            u64 c = 0;
            for (std::size_t i = 0; i < n; ++i) {
                u64 sum = static_cast<u64>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<std::uint32_t>(sum);
                c = sum >> 32;
            }
            un[j + n] = static_cast<std::uint32_t>(static_cast<u64>(un[j + n]) + c);
        }
        q[j] = static_cast<std::uint32_t>(qhat);
    }
    un.resize(n);
    return {BigUInt(std::move(q)), BigUInt(shiftLimbsRightBits(un, s))};
}

BigUInt BigUInt::power(const BigUInt& exponent, const BigUInt& modulus) const {
    if (modulus.isZero()) std::abort();  // programming error: callers reject a zero modulus
    if (modulus.limbs_.size() == 1 && modulus.limbs_[0] == 1) return {};
    if (exponent.isZero()) return BigUInt(1U);
    if ((modulus.limbs_[0] & 1U) != 0) return montgomeryPower(exponent, modulus);
    return plainPower(exponent, modulus);
}

BigUInt BigUInt::plainPower(const BigUInt& exponent, const BigUInt& modulus) const {
    BigUInt r(1U);
    BigUInt x = quotientAndRemainder(modulus).remainder;
    const std::size_t top = bitLength(exponent.limbs_) - 1;
    for (std::size_t i = 0;; ++i) {
        if (bitAt(exponent.limbs_, i)) r = (r * x).quotientAndRemainder(modulus).remainder;
        if (i == top) break;
        x = (x * x).quotientAndRemainder(modulus).remainder;
    }
    return r;
}

BigUInt BigUInt::montgomeryPower(const BigUInt& exponent, const BigUInt& modulus) const {
    // OpenSSL's Montgomery exponentiation (sliding window, dedicated squaring, assembly products):
    // the login's two exponentiations with a 256-byte group took several times as long in ours.
    const Bn base = toBn(limbs_), power = toBn(exponent.limbs_), mod = toBn(modulus.limbs_);
    const Bn result(BN_new());
    const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!base || !power || !mod || !result || !ctx ||
        BN_mod_exp_mont(result.get(), base.get(), power.get(), mod.get(), ctx.get(), nullptr) != 1)
        std::abort();  // out of memory: nothing to report the login failure with that is not worse
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(result.get())), '\0');
    BN_bn2bin(result.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return BigUInt(bytes);
}

}  // namespace zorv
