#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/soft/deterministic_math_tables.h"

namespace tavelo {

// exp and log1p for the soft passes, in plain IEEE double operations in a
// fixed order (the build forbids contraction into fused multiply-adds), so
// that every x86-64 processor and every C library gives the same bits; the C
// library picks its implementation by processor at load time. Both assume
// round-to-nearest. Measured error below 0.52 ulp for both.

namespace deterministic_math_detail {

inline std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double double_of(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// 2^e for e in [-1022, 1023].
inline double power_of_two(std::int64_t e) {
    return double_of(static_cast<std::uint64_t>(e + 1023) << 52);
}

// Adding then subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51
// to the nearest integer (ties to even); the low bits of the sum hold it.
constexpr double kRoundShift = 0x1.8p52;

// The argument is split as x = k * ln2/128 + r: ln2/128 = kExpLn2NHi +
// kExpLn2NLo, the high part of 35 significant bits so that k * kExpLn2NHi is
// exact for |k| < 2^18 (every k of a finite result).
constexpr double kExpInvLn2N = 0x1.71547652b82fep+7;
constexpr double kExpLn2NHi = 0x1.62e42fefc0000p-8;
constexpr double kExpLn2NLo = -0x1.c610ca86c3899p-44;

// log(2) = kLogLn2Hi + kLogLn2Lo, the high part a multiple of 2^-42 so that
// k * kLogLn2Hi + log_hi of a table entry is exact for |k| < 2^11.
constexpr double kLogLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLogLn2Lo = 0x1.ef35793c76730p-45;

// Bits of 11/16 - 1/512, the low end of kLogTable's first interval: the
// reduced argument of the logarithm lies in [11/16 - 1/512, 22/16 - 1/256).
constexpr std::uint64_t kLogReduceOffset = 0x3fe6000000000000ULL - (std::uint64_t{1} << 44);

// scale * (1 + tmp) with scale = table_value * 2^e, for e outside
// [-1000, 1022]: there 2^e or the result may leave the normal range, or
// scale * tmp become subnormal and lose bits that the result keeps.
inline double exp_out_of_range(double table_value, double tmp, std::int64_t e) {
    if (e > 0) {
        // Result in [2^1022, overflow]: scale by 2^(e-1), then double; the
        // doubling is exact or overflows to +inf exactly when the rounded
        // result does.
        const double scale = table_value * power_of_two(e - 1);
        return 2.0 * (scale + scale * tmp);
    }
    // Result below 2^-999, perhaps subnormal: compute it scaled by 2^1022,
    // then round it to the subnormal grid once (adding 1 leaves the bits of
    // the grid 2^-52, which are those of 2^-1074 after scaling back), so the
    // result is not rounded twice.
    const double scale = table_value * power_of_two(e + 1022);
    const double y = scale + scale * tmp;
    if (y >= 1.0) return y * 0x1p-1022;
    const double y_lo = (scale - y) + scale * tmp;
    const double hi = 1.0 + y;
    const double lo = ((1.0 - hi) + y) + y_lo;
    // (hi + lo) - 1 is exact, and so is the scaling of a number on the grid.
    return ((hi + lo) - 1.0) * 0x1p-1022;
}

// log(u + tail) for finite u >= 2^-53 and |tail| <= ulp(u) / 2, as
// k*log(2) + log(1/inv_center) + log(1 + r) with u = 2^k * z and
// r = (z + tail / 2^k) * inv_center - 1, |r| < 2^-8. Near u = 1 (entry 80,
// inv_center 1, k = 0) r_hi + r_lo is u - 1 + tail exactly and every other
// term is 0, so the result keeps its relative accuracy however close to 0.
// kHuge: u may reach the largest double (k up to 1024), where 2^-k is not a
// normal double; the tail, below 2^-1000 relative to z there, is then scaled
// by 2^-1000 instead, far below the last bit of a result above 693.
template <bool kHuge>
inline double log_with_tail(double u, double tail) {
    const std::uint64_t u_bits = bits_of(u);
    const std::uint64_t offset_bits = u_bits - kLogReduceOffset;
    const std::int64_t k = static_cast<std::int64_t>(offset_bits) >> 52;
    const LogTableEntry& entry = kLogTable[(offset_bits >> 45) & 127];
    const std::uint64_t z_bits = u_bits - (offset_bits & (0xfffULL << 52));
    const double z = double_of(z_bits);
    // z_hi has 26 significant bits and inv_center 27 (or inv_center is 1):
    // the product is exact and so is its difference from 1 (it lies within
    // 2^-8 of 1).
    const double z_hi = double_of(z_bits & entry.split_mask);
    const double z_lo = z - z_hi;
    const double tail_scaled = tail * power_of_two(kHuge && k > 1000 ? -1000 : -k);
    const double r_hi = z_hi * entry.inv_center - 1.0;
    const double r_lo = (z_lo + tail_scaled) * entry.inv_center;
    // log(1 + r) - r, Taylor terms to r^8 (r^9 / 9 < 2^-75), in pairs so
    // that the chain of dependent operations stays short. Tiny arguments
    // return before this, so r is 0 or (barring an exact cancellation of
    // r_hi and r_lo) above 2^-56 and its powers do not underflow.
    const double r = r_hi + r_lo;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double terms_2_3 = -0.5 + r * 0x1.5555555555555p-2;
    const double terms_4_5 = -0.25 + r * 0x1.999999999999ap-3;
    const double terms_6_7 = -0x1.5555555555555p-3 + r * 0x1.2492492492492p-3;
    const double poly = (r2 * terms_2_3 + r4 * terms_4_5) + (r4 * r2) * (terms_6_7 - r2 * 0.125);
    const double kd = static_cast<double>(k);
    // w is exact (both terms are multiples of 2^-42 below 2^10) and
    // |w| >= |r_hi| unless w = 0, so hi + lo = w + r_hi exactly.
    const double w = kd * kLogLn2Hi + entry.log_hi;
    const double hi = w + r_hi;
    const double lo = (w - hi) + r_hi;
    // sum + sum_lo = hi + r_lo exactly (|hi| >= |r_lo| unless hi = 0): near
    // u = 1 the two may cancel, and the rounding of r_lo must not reach the
    // result's last bit.
    const double sum = hi + r_lo;
    const double sum_lo = (hi - sum) + r_lo;
    const double small = (((kd * kLogLn2Lo + entry.log_lo) + lo) + sum_lo) + poly;
    return sum + small;
}

}  // namespace deterministic_math_detail

// e^x. exp(-inf) = +0, exp(+inf) = +inf, NaN gives NaN, overflow gives +inf
// and a result below half the least subnormal gives +0.
inline double deterministic_exp(double x) {
    using namespace deterministic_math_detail;
    if (!(x >= -746.0 && x <= 710.0)) {
        if (x != x) return x + x;
        return x > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // x = k * ln2/128 + r, |r| <= ln2/256 (and a hair more from rounding z).
    const double z = x * kExpInvLn2N;
    const double shifted = z + kRoundShift;
    const double kd = shifted - kRoundShift;
    const std::int64_t k = static_cast<std::int64_t>(bits_of(shifted) - bits_of(kRoundShift));
    // x - kd * kExpLn2NHi is exact: kd * kExpLn2NHi is, and lies within a
    // factor of 2 of x when kd != 0.
    const double r = (x - kd * kExpLn2NHi) - kd * kExpLn2NLo;
    const std::int64_t j = static_cast<std::int64_t>(static_cast<std::uint64_t>(k) & 127);
    const std::int64_t e = k >> 7;  // floor(k / 128): the shift is arithmetic
    const ExpTableEntry& entry = kExpTable[j];
    // tmp is the relative correction of the table value, (1 + tail) exp(r)
    // - 1, as tail + (exp(r) - 1) without their product (below 2^-61), with
    // Taylor terms of exp(r) to r^5 (r^6 / 720 < 2^-60).
    const double r2 = r * r;
    const double tmp = ((entry.tail + r) + r2 * (0.5 + r * 0x1.5555555555555p-3)) +
                       (r2 * r2) * (0x1.5555555555555p-5 + r * 0x1.1111111111111p-7);
    if (e < -1000 || e > 1022) return exp_out_of_range(entry.value, tmp, e);
    const double scale = entry.value * power_of_two(e);
    return scale + scale * tmp;
}

// log(1 + x). log1p(-1) = -inf, x < -1 gives NaN, log1p(+inf) = +inf, NaN
// gives NaN, and |x| < 2^-54 (+0 and -0 included) gives x itself.
inline double deterministic_log1p(double x) {
    using namespace deterministic_math_detail;
    const double ax = x < 0.0 ? -x : x;
    if (!(x > -1.0 && x < 0x1p53 && ax >= 0x1p-54)) {
        if (x != x) return x + x;
        // log(1 + x) rounds to x; also +0 and -0. Returning early keeps the
        // powers of x from underflowing, which processors handle in slow
        // microcode, and exp of a much smaller operand often lands here.
        if (ax < 0x1p-54) return x;
        if (x == -1.0) return -std::numeric_limits<double>::infinity();
        if (x < -1.0) return std::numeric_limits<double>::quiet_NaN();
        if (x == std::numeric_limits<double>::infinity()) return x;
        // 1 + x = x + 1 exactly, and 1 <= ulp(x) / 2.
        return log_with_tail<true>(x, 1.0);
    }
    // 1 + x = u + tail exactly: u - 1 is exact for u >= 1/2, and so is the
    // rounding error of the sum; for x < -1/2 the sum is exact and tail 0.
    const double u = 1.0 + x;
    const double tail = x - (u - 1.0);
    return log_with_tail<false>(u, tail);
}

}  // namespace tavelo
