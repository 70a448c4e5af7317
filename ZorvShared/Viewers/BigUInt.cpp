#include "ZorvShared/Viewers/BigUInt.hpp"

#include <cassert>
#include <cstdlib>

namespace zorv {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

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

// When t[n] is set or t[0..n) is not below m, subtract m from t[0..n).
void condSubModulus64(std::vector<u64>& t, const std::vector<u64>& m, std::size_t n) {
    bool subtract = t[n] != 0;
    if (!subtract) {
        subtract = true;  // equal counts as "not below"
        for (std::size_t i = n; i-- > 0;) {
            if (t[i] != m[i]) {
                subtract = t[i] > m[i];
                break;
            }
        }
    }
    if (!subtract) return;
    u64 borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        u128 d = static_cast<u128>(t[i]) - m[i] - borrow;
        t[i] = static_cast<u64>(d);
        borrow = (d >> 64) != 0 ? 1 : 0;
    }
}

// a·b·R⁻¹ mod m, coarsely integrated operand scanning over n 64-bit words.
std::vector<u64> montgomeryProduct(const std::vector<u64>& a, const std::vector<u64>& b, const std::vector<u64>& m,
                                   u64 mPrime, std::size_t n) {
    std::vector<u64> t(n + 2, 0);
    for (std::size_t i = 0; i < n; ++i) {
        u64 carry = 0;
        for (std::size_t j = 0; j < n; ++j) {
            u128 s = static_cast<u128>(a[i]) * b[j] + t[j] + carry;
            t[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        u128 s = static_cast<u128>(t[n]) + carry;
        t[n] = static_cast<u64>(s);
        t[n + 1] += static_cast<u64>(s >> 64);

        u64 u = t[0] * mPrime;
        u128 first = static_cast<u128>(u) * m[0] + t[0];
        carry = static_cast<u64>(first >> 64);
        for (std::size_t j = 1; j < n; ++j) {
            u128 v = static_cast<u128>(u) * m[j] + t[j] + carry;
            t[j - 1] = static_cast<u64>(v);
            carry = static_cast<u64>(v >> 64);
        }
        u128 top = static_cast<u128>(t[n]) + carry;
        t[n - 1] = static_cast<u64>(top);
        t[n] = t[n + 1] + static_cast<u64>(top >> 64);
        t[n + 1] = 0;
    }
    condSubModulus64(t, m, n);
    t.resize(n);
    return t;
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

std::vector<u64> BigUInt::pack64(const std::vector<std::uint32_t>& limbs, std::size_t n) {
    std::vector<u64> w(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        u64 lo = 2 * i < limbs.size() ? limbs[2 * i] : 0;
        u64 hi = 2 * i + 1 < limbs.size() ? limbs[2 * i + 1] : 0;
        w[i] = lo | (hi << 32);
    }
    return w;
}

std::vector<std::uint32_t> BigUInt::unpack64(const std::vector<u64>& words) {
    std::vector<std::uint32_t> r;
    r.reserve(words.size() * 2);
    for (u64 w : words) {
        r.push_back(static_cast<std::uint32_t>(w));
        r.push_back(static_cast<std::uint32_t>(w >> 32));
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
    const std::size_t k = modulus.limbs_.size();
    const std::size_t n = (k + 1) / 2;
    const std::vector<u64> mw = pack64(modulus.limbs_, n);

    // -m⁻¹ mod 2^64 by Newton iteration (each step doubles the correct low bits).
    const u64 m0 = mw[0];
    u64 x = (3 * m0) ^ 2;
    for (int i = 0; i < 3; ++i) x = x * (2 - m0 * x);
    const u64 mPrime = (m0 * x - 2) * x;

    std::vector<std::uint32_t> rLimbs(2 * n + 1, 0);
    rLimbs.back() = 1;
    std::vector<std::uint32_t> r2Limbs(4 * n + 1, 0);
    r2Limbs.back() = 1;
    const auto r1 = pack64(BigUInt(std::move(rLimbs)).quotientAndRemainder(modulus).remainder.limbs_, n);
    const auto r2 = pack64(BigUInt(std::move(r2Limbs)).quotientAndRemainder(modulus).remainder.limbs_, n);
    const auto reducedBase = pack64(quotientAndRemainder(modulus).remainder.limbs_, n);

    std::vector<u64> xm = montgomeryProduct(reducedBase, r2, mw, mPrime, n);
    std::vector<u64> acc = r1;
    const std::size_t top = bitLength(exponent.limbs_) - 1;
    for (std::size_t i = 0;; ++i) {
        if (bitAt(exponent.limbs_, i)) acc = montgomeryProduct(acc, xm, mw, mPrime, n);
        if (i == top) break;
        xm = montgomeryProduct(xm, xm, mw, mPrime, n);
    }
    std::vector<u64> one(n, 0);
    one[0] = 1;
    return BigUInt(unpack64(montgomeryProduct(acc, one, mw, mPrime, n)));
}

}  // namespace zorv
