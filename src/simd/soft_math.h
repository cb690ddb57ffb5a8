#pragma once

#include <cstdint>

#include "engine/soft/deterministic_math_tables.h"

// exp, log1p and log_add_exp of the soft passes over a unit-local vector
// type V (simd/<isa>/soft_vec_<isa>.h), operation for operation those of
// engine/soft/deterministic_math.h and engine/soft/log_add_exp.h: every lane
// gets the bits the scalar functions give for it. The vector bodies compute
// every lane on the common path and then put the special lanes' results in
// place; the rare lanes whose scalar code takes another path altogether
// (exp results near the ends of the double range, log1p of x <= -1 or
// x >= 2^53) are recomputed one at a time by the scalar copies below.
// Everything is a template over V so that each unit gets its own copy.

namespace tavelo::simd {

namespace soft_math_detail {

constexpr double kNegInf = -__builtin_inf();
constexpr double kRoundShift = 0x1.8p52;
// Its bits end in 52 zeros: exp's index k = bits(shifted) - bits(kRoundShift)
// has the low bits of bits(shifted).
constexpr int64_t kRoundShiftBits = 0x4338000000000000LL;
static_assert(__builtin_bit_cast(int64_t, kRoundShift) == kRoundShiftBits);
constexpr double kExpInvLn2N = 0x1.71547652b82fep+7;
constexpr double kExpLn2NHi = 0x1.62e42fefc0000p-8;
constexpr double kExpLn2NLo = -0x1.c610ca86c3899p-44;
constexpr double kLogLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLogLn2Lo = 0x1.ef35793c76730p-45;
constexpr uint64_t kLogReduceOffset = 0x3fe6000000000000ULL - (uint64_t{1} << 44);
// exp's reduction index k = round(x * 128 / ln2) of every argument in
// [-746, 710] lies in (-2^20, 2^20).
constexpr int64_t kExpIndexBias = int64_t{1} << 20;
// A log-sum whose operands differ by more than 690 returns the larger one
// when its magnitude is at least 2^-600: exp of the difference is below
// 2^-995, log1p returns it as it is, and the sum rounds back to the larger.
constexpr double kFarBelowDifference = -690.0;
constexpr double kFarBelowMagnitude = 0x1p-600;

// The log table's split masks: 26 significant bits of z, except at the
// entry whose center is 1, which takes z whole.
constexpr int64_t kLogCenterEntry = 80;
constexpr uint64_t kLogSplitMask = 0xfffffffff8000000ULL;

constexpr bool log_split_masks_as_assumed() {
    for (int j = 0; j < 128; ++j)
        if (kLogTable[j].split_mask != (j == kLogCenterEntry ? ~uint64_t{0} : kLogSplitMask))
            return false;
    return kLogTable[kLogCenterEntry].inv_center == 1.0;
}
static_assert(log_split_masks_as_assumed(), "the vector log1p computes the split masks");

// kLogTable for u in [1, 2], where the exponent k of the reduction is 0 or
// 1: u's offset from kLogReduceOffset shifted down by 45 is k * 128 + j,
// and that entry holds entry j's inverse center and split mask with k's
// terms folded in as the scalar function forms them: w = k * kLogLn2Hi +
// log_hi (exact) and lo_sum = k * kLogLn2Lo + log_lo (rounded, as there;
// constant folding rounds as the processor does).
struct UnitLogEntry {
    double inv_center;
    double w;
    double lo_sum;
    uint64_t split_mask;
};

struct alignas(64) UnitLogTable {
    UnitLogEntry entries[256];
};

constexpr UnitLogTable make_unit_log_table() {
    UnitLogTable table{};
    for (int k = 0; k < 2; ++k) {
        const double kd = k;
        for (int j = 0; j < 128; ++j) {
            const LogTableEntry& entry = kLogTable[j];
            table.entries[k * 128 + j] = {entry.inv_center, kd * kLogLn2Hi + entry.log_hi,
                                          kd * kLogLn2Lo + entry.log_lo, entry.split_mask};
        }
    }
    return table;
}

inline constexpr UnitLogTable kUnitLogTable = make_unit_log_table();

template <class V>
uint64_t bits_of(double v) {
    uint64_t b;
    __builtin_memcpy(&b, &v, sizeof b);
    return b;
}

template <class V>
double double_of(uint64_t b) {
    double v;
    __builtin_memcpy(&v, &b, sizeof v);
    return v;
}

template <class V>
double power_of_two(int64_t e) {
    return double_of<V>(static_cast<uint64_t>(e + 1023) << 52);
}

// The scalar functions, copied from engine/soft/deterministic_math.h.
template <class V>
[[gnu::noinline]] double exp_out_of_range(double table_value, double tmp, int64_t e) {
    if (e > 0) {
        const double scale = table_value * power_of_two<V>(e - 1);
        return 2.0 * (scale + scale * tmp);
    }
    const double scale = table_value * power_of_two<V>(e + 1022);
    const double y = scale + scale * tmp;
    if (y >= 1.0) return y * 0x1p-1022;
    const double y_lo = (scale - y) + scale * tmp;
    const double hi = 1.0 + y;
    const double lo = ((1.0 - hi) + y) + y_lo;
    return ((hi + lo) - 1.0) * 0x1p-1022;
}

// log(1 + r) - r of log_with_tail, for the reduced argument r.
template <class V>
[[gnu::always_inline]] inline double log_poly(double r) {
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double terms_2_3 = -0.5 + r * 0x1.5555555555555p-2;
    const double terms_4_5 = -0.25 + r * 0x1.999999999999ap-3;
    const double terms_6_7 = -0x1.5555555555555p-3 + r * 0x1.2492492492492p-3;
    return (r2 * terms_2_3 + r4 * terms_4_5) + (r4 * r2) * (terms_6_7 - r2 * 0.125);
}

template <class V, bool kHuge>
[[gnu::always_inline]] inline double log_with_tail(double u, double tail) {
    const uint64_t u_bits = bits_of<V>(u);
    const uint64_t offset_bits = u_bits - kLogReduceOffset;
    const int64_t k = static_cast<int64_t>(offset_bits) >> 52;
    const LogTableEntry& entry = kLogTable[(offset_bits >> 45) & 127];
    const uint64_t z_bits = u_bits - (offset_bits & (0xfffULL << 52));
    const double z = double_of<V>(z_bits);
    const double z_hi = double_of<V>(z_bits & entry.split_mask);
    const double z_lo = z - z_hi;
    const double tail_scaled = tail * power_of_two<V>(kHuge && k > 1000 ? -1000 : -k);
    const double r_hi = z_hi * entry.inv_center - 1.0;
    const double r_lo = (z_lo + tail_scaled) * entry.inv_center;
    const double r = r_hi + r_lo;
    const double poly = log_poly<V>(r);
    const double kd = static_cast<double>(k);
    const double w = kd * kLogLn2Hi + entry.log_hi;
    const double hi = w + r_hi;
    const double lo = (w - hi) + r_hi;
    const double sum = hi + r_lo;
    const double sum_lo = (hi - sum) + r_lo;
    const double small = (((kd * kLogLn2Lo + entry.log_lo) + lo) + sum_lo) + poly;
    return sum + small;
}

template <class V>
[[gnu::always_inline]] inline double scalar_log1p(double x) {
    const double ax = x < 0.0 ? -x : x;
    if (!(x > -1.0 && x < 0x1p53 && ax >= 0x1p-54)) {
        if (x != x) return x + x;
        if (ax < 0x1p-54) return x;
        if (x == -1.0) return kNegInf;
        if (x < -1.0) return __builtin_nan("");
        if (x == __builtin_inf()) return x;
        return log_with_tail<V, true>(x, 1.0);
    }
    const double u = 1.0 + x;
    const double tail = x - (u - 1.0);
    return log_with_tail<V, false>(u, tail);
}

// exp's argument reduction for one argument in [-746, 710]: the table
// value, the exponent e and the relative correction tmp.
struct ExpReduction {
    double value;
    double tmp;
    int64_t e;
};

template <class V>
[[gnu::always_inline]] inline ExpReduction exp_reduce(double x) {
    const double z = x * kExpInvLn2N;
    const double shifted = z + kRoundShift;
    const double kd = shifted - kRoundShift;
    const int64_t k = static_cast<int64_t>(bits_of<V>(shifted) - bits_of<V>(kRoundShift));
    const double r = (x - kd * kExpLn2NHi) - kd * kExpLn2NLo;
    const int64_t j = static_cast<int64_t>(static_cast<uint64_t>(k) & 127);
    const ExpTableEntry& entry = kExpTable[j];
    const double r2 = r * r;
    const double tmp = ((entry.tail + r) + r2 * (0.5 + r * 0x1.5555555555555p-3)) +
                       (r2 * r2) * (0x1.5555555555555p-5 + r * 0x1.1111111111111p-7);
    return {entry.value, tmp, k >> 7};
}

// exp from its reduction for e in [-1000, 1022], where 2^e and the result
// are normal: value * 2^e * (1 + tmp).
template <class V>
[[gnu::always_inline]] inline double exp_in_range(const ExpReduction& reduced) {
    const double scale = reduced.value * power_of_two<V>(reduced.e);
    return scale + scale * reduced.tmp;
}

template <class V>
[[gnu::always_inline]] inline double scalar_exp(double x) {
    if (!(x >= -746.0 && x <= 710.0)) {
        if (x != x) return x + x;
        return x > 0.0 ? __builtin_inf() : 0.0;
    }
    const ExpReduction reduced = exp_reduce<V>(x);
    if (reduced.e < -1000 || reduced.e > 1022)
        return exp_out_of_range<V>(reduced.value, reduced.tmp, reduced.e);
    return exp_in_range<V>(reduced);
}

// exp_out_of_range for the lanes of `far`, the other lanes of result kept:
// out of line, so that the common path keeps its registers.
template <class V>
[[gnu::noinline]] typename V::D exp_far_lanes(typename V::D result, typename V::D value,
                                              typename V::D tmp, typename V::I e,
                                              typename V::Mask far) {
    alignas(64) double lanes[V::kLanes];
    alignas(64) double values[V::kLanes];
    alignas(64) double tmps[V::kLanes];
    alignas(64) int64_t exponents[V::kLanes];
    V::store(lanes, result);
    V::store(values, value);
    V::store(tmps, tmp);
    V::store(reinterpret_cast<double*>(exponents), V::from_bits(e));
    for (int l = 0; l < V::kLanes; ++l)
        if (V::lane(far, l)) lanes[l] = exp_out_of_range<V>(values[l], tmps[l], exponents[l]);
    return V::load(lanes);
}

// The scalar log1p for the lanes of `rest`, the other lanes of result kept.
template <class V>
[[gnu::noinline]] typename V::D log1p_rest_lanes(typename V::D result, typename V::D x,
                                                 typename V::Mask rest) {
    alignas(64) double lanes[V::kLanes];
    alignas(64) double args[V::kLanes];
    V::store(lanes, result);
    V::store(args, x);
    for (int l = 0; l < V::kLanes; ++l)
        if (V::lane(rest, l)) lanes[l] = scalar_log1p<V>(args[l]);
    return V::load(lanes);
}

// |x| per lane, for comparisons: the sign bit cleared.
template <class V>
[[gnu::always_inline]] inline typename V::D magnitude(typename V::D x) {
    return V::bit_and(x, V::from_bits(V::iset1(0x7fffffffffffffffLL)));
}

}  // namespace soft_math_detail

// exp(d) for d below e * ln 2 - 37 is below 0.77 * 2^(e - 53) (exp's
// rounding included), under half the gap from any value of magnitude 2^e or
// more to its neighbour away from zero: adding it to such a value, or
// log1p of it (which is at most it), moving the value away from zero,
// leaves the value as it is. The bound for a value of this magnitude:
// -infinity (none) unless the magnitude is positive, normal and finite;
// e * ln 2 is rounded down, whatever e's sign. Below 2^-1018 the bound is
// -infinity too. From 2^-970 down the terms near the bound are subnormal,
// rounded to a multiple of 2^-1074 rather than relatively, and the slack of
// 0.23 * 2^(e - 53) under the half gap spans a whole such step only from
// 2^-1018 up; further down a term can round up to the half gap itself (at
// 2^-1021), where a tie to even moves the value.
template <class V>
double negligible_below(double magnitude) {
    if (!(magnitude > 0.0)) return soft_math_detail::kNegInf;
    const auto bits = __builtin_bit_cast(uint64_t, magnitude);
    const int exponent_field = static_cast<int>(bits >> 52);
    if (exponent_field == 0x7ff) return soft_math_detail::kNegInf;
    const int e = exponent_field - 1023;
    if (e < -1018) return soft_math_detail::kNegInf;
    return static_cast<double>(e) * (e >= 0 ? 0.693 : 0.6932) - 37.0;
}

// log_add_exp of engine/soft/log_add_exp.h for one pair.
template <class V>
[[gnu::always_inline]] inline double scalar_log_add_exp(double x, double y) {
    using namespace soft_math_detail;
    if (x == kNegInf) return y;
    if (y == kNegInf) return x;
    // MAXSD and MINSD, as the scalar function: NaN and ties give the second
    // operand.
    const double larger = x > y ? x : y;
    const double smaller = y < x ? y : x;
    return larger + scalar_log1p<V>(scalar_exp<V>(smaller - larger));
}

namespace soft_math_detail {

// 1 + 2^-8: 1 + x below it reduces to the log table's entry at centre 1
// with exponent 0, whose terms are all exact zeros and ones.
constexpr double kLogCenterEnd = 0x1.01p0;
constexpr double kLogCenterLast = 0x1.00fffffffffffp0;  // the double just below
static_assert(__builtin_bit_cast(uint64_t, kLogCenterLast) + 1 ==
              __builtin_bit_cast(uint64_t, kLogCenterEnd));
constexpr bool log_center_entry_as_assumed() {
    const LogTableEntry& entry = kLogTable[kLogCenterEntry];
    const auto entry_of = [](double u) {
        return (__builtin_bit_cast(uint64_t, u) - kLogReduceOffset) >> 45;
    };
    return entry.log_hi == 0.0 && entry.log_lo == 0.0 && entry.inv_center == 1.0 &&
           entry.split_mask == ~uint64_t{0} && entry_of(1.0) == kLogCenterEntry &&
           entry_of(kLogCenterLast) == kLogCenterEntry &&
           entry_of(kLogCenterEnd) == kLogCenterEntry + 1;
}
static_assert(log_center_entry_as_assumed(), "the fold's short logarithm");

}  // namespace soft_math_detail

// scalar_log_add_exp(z, y) for the local passes' fold of log Z, one long
// chain of dependent log-sums. Once log Z has grown, the next cell's sum y
// mostly lies between 37 and 8 ln 2 (about 5.55) below it: then exp(y - z)
// takes its common path, and 1 + exp(y - z) lies below 1 + 2^-8, where
// log_with_tail works with exact ones and zeros (u * 1, z_lo = 0, k = 0,
// w = 0, lo = 0) and its argument's exact split. The operations whose
// results are thus known are left out here, which shortens the chain by
// about a third; every other operation is the scalar function's, in its
// order.
template <class V>
[[gnu::always_inline]] inline double fold_log_add_exp(double z, double y) {
    using namespace soft_math_detail;
    // Ordered: neither is NaN, z is finite or +infinity, y finite or
    // -infinity, which the range test leaves to the general function.
    if (y < z) {
        const double difference = y - z;
        if (difference >= -37.0) {
            // exp's exponent e lies in [-54, 0]: no special range.
            const double x = exp_in_range<V>(exp_reduce<V>(difference));
            if (1.0 + x < kLogCenterEnd) {
                // x >= exp(-37) > 2^-54: log1p's common path, where
                // log_with_tail has r_hi = u - 1 and r_lo = tail, the exact
                // split of x (1 >= x: u - 1 and tail have no rounding error),
                // and hi = r_hi. So r is x itself, sum is x, and sum_lo is
                // (-tail) + tail = +0, which leaves small = log_poly(x), a
                // nonzero normal number (about -x^2 / 2): log1p(x) is
                // x + log_poly(x).
                return z + (x + log_poly<V>(x));
            }
            return z + scalar_log1p<V>(x);
        }
        // Cells far below a log Z of magnitude 2^-600 or more, as with large
        // gap costs, leave it as it is without exp's subnormal path.
        if (difference < kFarBelowDifference &&
            (z >= kFarBelowMagnitude || z <= -kFarBelowMagnitude))
            return z;
    }
    return scalar_log_add_exp<V>(z, y);
}

// The vector functions work on N independent vectors in lockstep, each
// step done for all N before the next: a pass hands over the log-sums of one
// cell that do not depend on each other, and their long chains of dependent
// operations then overlap. Every vector gets exactly the operations of the
// one-vector case.

// 2^e * value for e = floor(k / 128), value in [1, 2), and the result a
// normal double: V's own scaling instruction where it has one (exact, as
// the product is), else the scale built from k + 1023 * 128 (positive for
// every normal result), shifted down by 7 (floor division) and up into the
// exponent field.
template <class V>
[[gnu::always_inline]] inline typename V::D exp_scale(typename V::D value, typename V::D kd,
                                                      typename V::D shifted) {
    using namespace soft_math_detail;
    if constexpr (V::kHasScalef) {
        return V::scalef(value, V::mul(kd, V::set1(0x1p-7)));
    } else {
        const typename V::I biased = V::iadd(
            V::bits(shifted), V::iset1(1023 * 128 - kRoundShiftBits));
        return V::mul(value, V::from_bits(V::template sll<52>(V::template srl<7>(biased))));
    }
}

// deterministic_exp per lane for x in [-690, 700], where the result is a
// normal double: the operations of the common path and nothing else.
template <class V, int N>
[[gnu::always_inline]] inline void vec_exp_normal_n(const typename V::D (&x)[N],
                                                    typename V::D (&out)[N]) {
    using namespace soft_math_detail;
    using D = typename V::D;
    D r[N];
    D kds[N];
    D shifts[N];
    D value[N];
    D tail[N];
    for (int v = 0; v < N; ++v) {
        const D z = V::mul(x[v], V::set1(kExpInvLn2N));
        shifts[v] = V::add(z, V::set1(kRoundShift));
        kds[v] = V::sub(shifts[v], V::set1(kRoundShift));
        r[v] = V::sub(V::sub(x[v], V::mul(kds[v], V::set1(kExpLn2NHi))),
                      V::mul(kds[v], V::set1(kExpLn2NLo)));
        V::lookup_pairs(&kExpTable[0].value, V::iand(V::bits(shifts[v]), V::iset1(127)), value[v],
                        tail[v]);
    }
    for (int v = 0; v < N; ++v) {
        const D r2 = V::mul(r[v], r[v]);
        const D low_terms =
            V::add(V::add(tail[v], r[v]),
                   V::mul(r2, V::add(V::set1(0.5), V::mul(r[v], V::set1(0x1.5555555555555p-3)))));
        const D high_terms =
            V::mul(V::mul(r2, r2), V::add(V::set1(0x1.5555555555555p-5),
                                          V::mul(r[v], V::set1(0x1.1111111111111p-7))));
        const D tmp = V::add(low_terms, high_terms);
        const D scale = exp_scale<V>(value[v], kds[v], shifts[v]);
        out[v] = V::add(scale, V::mul(scale, tmp));
    }
}

// deterministic_exp per lane.
template <class V, int N>
[[gnu::always_inline]] inline void vec_exp_n(const typename V::D (&x)[N], typename V::D (&out)[N]) {
    using namespace soft_math_detail;
    using D = typename V::D;
    using I = typename V::I;
    using Mask = typename V::Mask;
    // Mostly every lane is in [-690, 690] (false for NaN): the common path
    // alone; or every lane is below -746, where the result is +0.
    bool normal = true;
    for (int v = 0; v < N; ++v) {
        // |x| <= 690, one comparison.
        normal = normal && V::all(V::le(magnitude<V>(x[v]), V::set1(690.0)));
    }
    if (normal) {
        vec_exp_normal_n<V, N>(x, out);
        return;
    }
    bool vanishing = true;
    for (int v = 0; v < N; ++v) vanishing = vanishing && V::all(V::lt(x[v], V::set1(-746.0)));
    if (vanishing) {
        for (int v = 0; v < N; ++v) out[v] = V::set1(0.0);
        return;
    }
    Mask in_range[N];
    D kd[N];
    D r[N];
    I e[N];
    D value[N];
    D tail[N];
    for (int v = 0; v < N; ++v) {
        in_range[v] = V::mask_and(V::ge(x[v], V::set1(-746.0)), V::le(x[v], V::set1(710.0)));
        // Special lanes run the common path on 0 and take their own result
        // afterwards.
        const D xs = V::select(in_range[v], x[v], V::set1(0.0));
        const D z = V::mul(xs, V::set1(kExpInvLn2N));
        const D shifted = V::add(z, V::set1(kRoundShift));
        kd[v] = V::sub(shifted, V::set1(kRoundShift));
        const I k = V::isub(V::bits(shifted), V::bits(V::set1(kRoundShift)));
        r[v] = V::sub(V::sub(xs, V::mul(kd[v], V::set1(kExpLn2NHi))),
                      V::mul(kd[v], V::set1(kExpLn2NLo)));
        const I j = V::iand(k, V::iset1(127));
        // e = floor(k / 128) from a logical shift of k made positive.
        e[v] = V::isub(V::template srl<7>(V::iadd(k, V::iset1(kExpIndexBias))),
                       V::iset1(kExpIndexBias >> 7));
        V::lookup_pairs(&kExpTable[0].value, j, value[v], tail[v]);
    }
    for (int v = 0; v < N; ++v) {
        const D r2 = V::mul(r[v], r[v]);
        const D low_terms =
            V::add(V::add(tail[v], r[v]),
                   V::mul(r2, V::add(V::set1(0.5), V::mul(r[v], V::set1(0x1.5555555555555p-3)))));
        const D high_terms =
            V::mul(V::mul(r2, r2), V::add(V::set1(0x1.5555555555555p-5),
                                          V::mul(r[v], V::set1(0x1.1111111111111p-7))));
        const D tmp = V::add(low_terms, high_terms);
        const D scale = V::mul(value[v], V::from_bits(V::template sll<52>(V::iadd(e[v], V::iset1(1023)))));
        D result = V::add(scale, V::mul(scale, tmp));
        // e outside [-1000, 1022] is k outside [-128000, 130943].
        const auto far = V::mask_and(in_range[v], V::mask_or(V::lt(kd[v], V::set1(-128000.0)),
                                                             V::gt(kd[v], V::set1(130943.0))));
        if (V::any(far)) result = exp_far_lanes<V>(result, value[v], tmp, e[v], far);
        if (!V::all(in_range[v])) {
            // NaN gives x + x, above the range +inf, below it +0.
            D special =
                V::select(V::gt(x[v], V::set1(0.0)), V::set1(__builtin_inf()), V::set1(0.0));
            special = V::select(V::is_nan(x[v]), V::add(x[v], x[v]), special);
            result = V::select(in_range[v], result, special);
        }
        out[v] = result;
    }
}

// The logarithm both reductions finish alike: z (split as z_hi + z_lo) plus
// the scaled tail over the table's centre gives r = r_hi + r_lo and its
// polynomial; w is the high part of the table's and k's logarithm, low_terms
// the sum of their low parts.
template <class V>
[[gnu::always_inline]] inline typename V::D log_from_reduction(
    typename V::D z, typename V::D z_hi, typename V::D tail_scaled, typename V::D inv_center,
    typename V::D w, typename V::D low_terms) {
    using D = typename V::D;
    const D z_lo = V::sub(z, z_hi);
    const D r_hi = V::sub(V::mul(z_hi, inv_center), V::set1(1.0));
    const D r_lo = V::mul(V::add(z_lo, tail_scaled), inv_center);
    const D r = V::add(r_hi, r_lo);
    const D r2 = V::mul(r, r);
    const D r4 = V::mul(r2, r2);
    const D terms_2_3 = V::add(V::set1(-0.5), V::mul(r, V::set1(0x1.5555555555555p-2)));
    const D terms_4_5 = V::add(V::set1(-0.25), V::mul(r, V::set1(0x1.999999999999ap-3)));
    const D terms_6_7 =
        V::add(V::set1(-0x1.5555555555555p-3), V::mul(r, V::set1(0x1.2492492492492p-3)));
    const D poly = V::add(V::add(V::mul(r2, terms_2_3), V::mul(r4, terms_4_5)),
                          V::mul(V::mul(r4, r2), V::sub(terms_6_7, V::mul(r2, V::set1(0.125)))));
    const D hi = V::add(w, r_hi);
    const D lo = V::add(V::sub(w, hi), r_hi);
    const D sum = V::add(hi, r_lo);
    const D sum_lo = V::add(V::sub(hi, sum), r_lo);
    const D small = V::add(V::add(V::add(low_terms, lo), sum_lo), poly);
    return V::add(sum, small);
}

// log_with_tail<false> per lane, for u in [2^-53, 2^53].
template <class V, int N>
[[gnu::always_inline]] inline void vec_log_with_tail_n(const typename V::D (&u)[N],
                                                       const typename V::D (&tail)[N],
                                                       typename V::D (&out)[N]) {
    using namespace soft_math_detail;
    using D = typename V::D;
    using I = typename V::I;
    I k[N];
    I z_bits[N];
    I entry_index[N];
    D inv_center[N];
    D log_hi[N];
    D log_lo[N];
    for (int v = 0; v < N; ++v) {
        const I u_bits = V::bits(u[v]);
        const I offset_bits = V::isub(u_bits, V::iset1(static_cast<int64_t>(kLogReduceOffset)));
        // k = offset_bits >> 52, arithmetic: the top 12 bits sign-extended.
        k[v] = V::isub(V::ixor(V::template srl<52>(offset_bits), V::iset1(0x800)), V::iset1(0x800));
        entry_index[v] = V::iand(V::template srl<45>(offset_bits), V::iset1(127));
        z_bits[v] =
            V::isub(u_bits, V::iand(offset_bits, V::iset1(static_cast<int64_t>(0xfffULL << 52))));
        V::lookup_triples(&kLogTable[0].inv_center, entry_index[v], inv_center[v], log_hi[v],
                          log_lo[v]);
    }
    for (int v = 0; v < N; ++v) {
        // The split mask, as the table holds it (checked when compiling).
        const auto at_one = V::ieq(entry_index[v], V::iset1(kLogCenterEntry));
        const I split_mask = V::bits(V::select(
            at_one, V::from_bits(V::iset1(-1)), V::from_bits(V::iset1(static_cast<int64_t>(kLogSplitMask)))));
        const D z = V::from_bits(z_bits[v]);
        const D z_hi = V::from_bits(V::iand(z_bits[v], split_mask));
        const I power_bits = V::template sll<52>(V::isub(V::iset1(1023), k[v]));
        const D tail_scaled = V::mul(tail[v], V::from_bits(power_bits));
        // k as a double: k + 1.5 * 2^52 is exact for |k| < 2^51.
        const D kd = V::sub(V::from_bits(V::iadd(k[v], V::bits(V::set1(kRoundShift)))),
                            V::set1(kRoundShift));
        const D k_ln2_hi = V::mul(kd, V::set1(kLogLn2Hi));
        const D k_ln2_lo = V::mul(kd, V::set1(kLogLn2Lo));
        const D w = V::add(k_ln2_hi, log_hi[v]);
        out[v] = log_from_reduction<V>(z, z_hi, tail_scaled, inv_center[v], w,
                                       V::add(k_ln2_lo, log_lo[v]));
    }
}

// deterministic_log1p per lane for x in [2^-54, 1] (exp of a log-sum's
// difference): u = 1 + x and the part of x the sum rounded off, then
// log_with_tail<false> for u in [1, 2]: k is 0 or 1, so k << 52 is
// offset_bits' top bits alone, z and 2^-k are u and 1 with k << 52 taken
// from their bits, and kUnitLogTable holds k's terms.
template <class V, int N>
[[gnu::always_inline]] inline void vec_log1p_unit_n(const typename V::D (&x)[N],
                                                    typename V::D (&out)[N]) {
    using namespace soft_math_detail;
    using D = typename V::D;
    using I = typename V::I;
    D u[N];
    D tail[N];
    for (int v = 0; v < N; ++v) {
        u[v] = V::add(V::set1(1.0), x[v]);
        tail[v] = V::sub(x[v], V::sub(u[v], V::set1(1.0)));
    }
    I z_bits[N];
    D power[N];
    D inv_center[N];
    D w[N];
    D lo_sum[N];
    D split_mask[N];
    for (int v = 0; v < N; ++v) {
        const I u_bits = V::bits(u[v]);
        const I offset_bits = V::isub(u_bits, V::iset1(static_cast<int64_t>(kLogReduceOffset)));
        const I k_top = V::iand(offset_bits, V::iset1(static_cast<int64_t>(0xfffULL << 52)));
        z_bits[v] = V::isub(u_bits, k_top);
        power[v] = V::from_bits(V::isub(V::bits(V::set1(1.0)), k_top));
        V::lookup_quads(&kUnitLogTable.entries[0].inv_center, V::template srl<45>(offset_bits),
                        inv_center[v], w[v], lo_sum[v], split_mask[v]);
    }
    for (int v = 0; v < N; ++v) {
        const D z = V::from_bits(z_bits[v]);
        const D z_hi = V::from_bits(V::iand(z_bits[v], V::bits(split_mask[v])));
        out[v] = log_from_reduction<V>(z, z_hi, V::mul(tail[v], power[v]), inv_center[v], w[v],
                                       lo_sum[v]);
    }
}

// deterministic_log1p per lane.
template <class V, int N>
[[gnu::always_inline]] inline void vec_log1p_n(const typename V::D (&x)[N], typename V::D (&out)[N]) {
    using namespace soft_math_detail;
    using D = typename V::D;
    using Mask = typename V::Mask;
    // Mostly every lane is in [2^-54, 2^53) (false for NaN), as exp of a
    // log-sum's difference is: the common path alone.
    bool common_only = true;
    for (int v = 0; v < N; ++v)
        common_only = common_only && V::all(V::mask_and(V::ge(x[v], V::set1(0x1p-54)),
                                                        V::lt(x[v], V::set1(0x1p53))));
    if (common_only) {
        D u[N];
        D tail[N];
        for (int v = 0; v < N; ++v) {
            u[v] = V::add(V::set1(1.0), x[v]);
            tail[v] = V::sub(x[v], V::sub(u[v], V::set1(1.0)));
        }
        vec_log_with_tail_n<V, N>(u, tail, out);
        return;
    }
    D ax[N];
    Mask common[N];
    D u[N];
    D tail[N];
    for (int v = 0; v < N; ++v) {
        ax[v] = magnitude<V>(x[v]);
        common[v] = V::mask_and(V::mask_and(V::gt(x[v], V::set1(-1.0)), V::lt(x[v], V::set1(0x1p53))),
                                V::ge(ax[v], V::set1(0x1p-54)));
        const D xs = V::select(common[v], x[v], V::set1(0.5));
        u[v] = V::add(V::set1(1.0), xs);
        tail[v] = V::sub(xs, V::sub(u[v], V::set1(1.0)));
    }
    vec_log_with_tail_n<V, N>(u, tail, out);
    for (int v = 0; v < N; ++v) {
        if (V::all(common[v])) continue;
        // NaN gives x + x, |x| < 2^-54 x itself; the rest lane by lane.
        const auto tiny = V::lt(ax[v], V::set1(0x1p-54));
        const auto nan = V::is_nan(x[v]);
        const auto rest = V::mask_not(V::mask_or(common[v], V::mask_or(tiny, nan)));
        out[v] = V::select(tiny, x[v], out[v]);
        out[v] = V::select(nan, V::add(x[v], x[v]), out[v]);
        if (V::any(rest)) out[v] = log1p_rest_lanes<V>(out[v], x[v], rest);
    }
}

// log_add_exp per lane: -infinity is absorbed (x first), the larger operand
// factored out.
// `between` runs after the exponentials and after the logarithms: work of
// another chain that fills the waits of this one (a no-op by default, a
// template over V like every function the kernels call).
template <class V>
struct NoWork {
    void operator()() const {}
};

template <class V, int N, class Between = NoWork<V>>
[[gnu::always_inline]] inline void vec_log_add_exp_n(const typename V::D (&x)[N],
                                                     const typename V::D (&y)[N],
                                                     typename V::D (&out)[N],
                                                     Between between = Between{}) {
    using namespace soft_math_detail;
    using D = typename V::D;
    using Mask = typename V::Mask;
    const D neg_inf = V::set1(kNegInf);
    D larger[N];
    D difference[N];
    D exps[N];
    D logs[N];
    // The difference is at most 0, or NaN: mostly every lane lies in
    // [-37, 0], where exp takes its common path alone and gives [2^-54, 1]
    // (exp(-37) > 2^-54), where log1p does: 1 + x then lies in [1, 2]. One
    // comparison picks both common paths. Such a lane has no empty operand
    // (-infinity gives a difference of -infinity or NaN). Otherwise the
    // lanes may still all lie in [-690, 0], where exp takes its common path.
    Mask near[N];
    bool common = true;
    for (int v = 0; v < N; ++v) {
        larger[v] = V::max(x[v], y[v]);
        difference[v] = V::sub(V::min(y[v], x[v]), larger[v]);
        near[v] = V::ge(difference[v], V::set1(-37.0));
        common = common && V::all(near[v]);
    }
    if (common) {
        vec_exp_normal_n<V, N>(difference, exps);
        between();
        vec_log1p_unit_n<V, N>(exps, logs);
        between();
        for (int v = 0; v < N; ++v) out[v] = V::add(larger[v], logs[v]);
        return;
    }
    // A lane whose difference lies below -37 and whose larger operand is at
    // least 1 or below -1 sums to that operand itself: exp of the difference
    // is below 2^-53 (0 for -infinity, an absorbed operand), and log1p
    // returns at most it, under half the gap from the operand to its
    // neighbour towards +infinity (at -1 that gap is only 2^-53). So does a
    // lane with an empty operand, whatever the other one is (`larger` is it,
    // but for a NaN x beside an empty y, which the lane is then not taken
    // for): such lanes fill the edges of the tables and a strip's lanes
    // outside their rows, often with an empty or near-0 partner. So does a
    // lane whose difference lies below -690 and whose larger operand has a
    // magnitude of at least 2^-600: exp of the difference is below 2^-995,
    // under half the operand's gap to its neighbours (at least 2^-654). With
    // large gap costs the gap states lie that far below M values in (-1, 1),
    // and exp would take its scalar subnormal path for them lane by lane.
    // These two kinds are looked for only when the far lanes are not enough.
    // Lanes of all three kinds take their larger operand: when every other
    // lane is a common one, those alone take the common paths; otherwise
    // the rest take the general paths, and the settled ones run them on a
    // difference of 0 rather than sending exp down its scalar paths.
    bool split = true;
    bool any_near = false;
    Mask settled[N];
    for (int v = 0; v < N; ++v) {
        const auto absorbing = V::mask_or(V::ge(larger[v], V::set1(1.0)),
                                          V::lt(larger[v], V::set1(-1.0)));
        settled[v] = V::mask_and(V::lt(difference[v], V::set1(-37.0)), absorbing);
        split = split && V::all(V::mask_or(near[v], settled[v]));
        any_near = any_near || V::any(near[v]);
    }
    if (!split) {
        split = true;
        for (int v = 0; v < N; ++v) {
            const auto empty = V::mask_or(V::eq(x[v], neg_inf),
                                          V::mask_and(V::eq(y[v], neg_inf), V::ge(x[v], neg_inf)));
            const auto far_below =
                V::mask_and(V::lt(difference[v], V::set1(kFarBelowDifference)),
                            V::ge(magnitude<V>(larger[v]), V::set1(kFarBelowMagnitude)));
            settled[v] = V::mask_or(settled[v], V::mask_or(empty, far_below));
            split = split && V::all(V::mask_or(near[v], settled[v]));
        }
    }
    if (split) {
        if (!any_near) {
            between();
            between();
            for (int v = 0; v < N; ++v) out[v] = larger[v];
            return;
        }
        D reduced[N];
        for (int v = 0; v < N; ++v) reduced[v] = V::select(near[v], difference[v], V::set1(0.0));
        vec_exp_normal_n<V, N>(reduced, exps);
        between();
        vec_log1p_unit_n<V, N>(exps, logs);
        between();
        for (int v = 0; v < N; ++v)
            out[v] = V::select(near[v], V::add(larger[v], logs[v]), larger[v]);
        return;
    }
    D reduced[N];
    bool normal = true;
    for (int v = 0; v < N; ++v) {
        reduced[v] = V::select(settled[v], V::set1(0.0), difference[v]);
        normal = normal && V::all(V::ge(reduced[v], V::set1(-690.0)));
    }
    if (normal)
        vec_exp_normal_n<V, N>(reduced, exps);
    else
        vec_exp_n<V, N>(reduced, exps);
    between();
    bool unit = normal;
    for (int v = 0; v < N; ++v)
        unit = unit && V::all(V::mask_and(V::ge(exps[v], V::set1(0x1p-54)),
                                          V::le(exps[v], V::set1(1.0))));
    if (unit) {
        vec_log1p_unit_n<V, N>(exps, logs);
    } else {
        vec_log1p_n<V, N>(exps, logs);
    }
    between();
    for (int v = 0; v < N; ++v) {
        const D sum = V::add(larger[v], logs[v]);
        const D general = normal ? sum
                                 : V::select(V::eq(x[v], neg_inf), y[v],
                                             V::select(V::eq(y[v], neg_inf), x[v], sum));
        out[v] = V::select(settled[v], larger[v], general);
    }
}

template <class V>
[[gnu::always_inline]] inline typename V::D vec_exp(typename V::D x) {
    typename V::D in[1] = {x};
    typename V::D out[1];
    vec_exp_n<V, 1>(in, out);
    return out[0];
}

}  // namespace tavelo::simd
