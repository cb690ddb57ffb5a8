// deterministic_exp and deterministic_log1p: error in ulps against the
// extended-precision expl and log1pl (64-bit significand, far finer than a
// double ulp) on millions of random arguments over the ranges the soft passes
// use and the edges, distance in ulps from the C library's exp and log1p,
// exact special values and boundaries, and the constants of the tables.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "check.h"
#include "engine/soft/deterministic_math.h"

using namespace tavelo;
using check::expect;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Bound on the error of both functions, in ulps of the exact result.
constexpr double kMaxUlps = 0.52;
// Draws for each range. The sixteen ranges below make sixteen million evaluations in all, each
// compared with the extended-precision function and the C library.
constexpr int kDraws = 1000000;

// Copying the bytes is the defined way to read a double's bits; a pointer cast would break the
// aliasing rules.
std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Unlike ==, this tells +0 from -0 and lets a NaN equal a NaN with the same bits.
bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

// |got - exact| in units of the double spacing at the exact value (the
// spacing of its binade, 2^-1074 at least).
double ulp_error(double got, long double exact) {
    // frexp writes the value as f * 2^e with f in [0.5, 1), so the spacing of doubles there is
    // 2^(e - 53). For 1.0 it yields e = 1 and a spacing of 2^-52.
    int exponent = 0;
    std::frexp(static_cast<double>(exact), &exponent);
    // frexp reports exponent 0 for zero, which would make the unit 2^-53. Any exponent this small
    // is raised to the subnormal spacing 2^-1074 by the next line.
    if (exact == 0.0L) exponent = -1073;
    const int ulp_exponent = exponent - 53 < -1074 ? -1074 : exponent - 53;
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) /
                               std::ldexp(1.0L, ulp_exponent));
}

// Distance in representable doubles between two finite doubles of one sign.
std::uint64_t ulp_distance(double a, double b) {
    // Neighbouring doubles of one sign have consecutive bit patterns, even across a power of two,
    // so subtracting the patterns counts the steps between them. With the sign bit cleared, x and
    // -x would be at distance 0, so callers must make sure that the signs agree.
    const std::uint64_t x = bits_of(a) & ~(std::uint64_t{1} << 63);
    const std::uint64_t y = bits_of(b) & ~(std::uint64_t{1} << 63);
    return x > y ? x - y : y - x;
}

// The seed is fixed and each accuracy test builds its own sampler, so a failing argument comes up
// again on the next run, whatever the other tests draw.
struct Sampler {
    std::mt19937_64 engine{20240613};
    // Dropping 11 of the 64 bits leaves 53, which a double holds exactly. The result is a multiple
    // of 2^-53 in [0, 1).
    double unit() { return static_cast<double>(engine() >> 11) * 0x1p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // sign * 10^e, e uniform in [lo_exp, hi_exp].
    double log_uniform(double lo_exp, double hi_exp, double sign) {
        return sign * std::pow(10.0, uniform(lo_exp, hi_exp));
    }
};

struct RangeStats {
    double max_ulps = 0;
    double worst_arg = 0;
    std::uint64_t max_libm_distance = 0;
    long differs_from_libm = 0;
};

// Measures two things over one range: the true error against the extended-precision exp, which is
// bounded by kMaxUlps, and the distance from the C library's double result, which may be one step
// at most.
template <typename Draw>
void check_exp_range(const char* name, Draw draw) {
    RangeStats st;
    for (int t = 0; t < kDraws; ++t) {
        const double x = draw();
        const double got = deterministic_exp(x);
        const double err = ulp_error(got, std::exp(static_cast<long double>(x)));
        // A NaN error would pass this comparison unnoticed. It is caught below instead, since a
        // NaN result differs from a finite library value and gets the distance 1 << 30.
        if (err > st.max_ulps) st.max_ulps = err, st.worst_arg = x;
        const double libm = std::exp(x);
        if (!same_bits(got, libm)) {
            ++st.differs_from_libm;
            const std::uint64_t d = std::isfinite(libm) && std::isfinite(got) ? ulp_distance(got, libm) : 1u << 30;
            if (d > st.max_libm_distance) st.max_libm_distance = d;
        }
    }
    // Printed on success as well, so that a shrinking margin can be seen before the bound is
    // broken. %a writes the worst argument exactly, ready to be used again.
    std::printf("exp   %-26s max %.4f ulp at %a; %ld differ from the C library (at most %llu ulp)\n", name,
                st.max_ulps, st.worst_arg, st.differs_from_libm,
                static_cast<unsigned long long>(st.max_libm_distance));
    expect(st.max_ulps < kMaxUlps, std::string("exp error on ") + name);
    expect(st.max_libm_distance <= 1, std::string("exp against the C library on ") + name);
}

template <typename Draw>
void check_log1p_range(const char* name, Draw draw) {
    RangeStats st;
    for (int t = 0; t < kDraws; ++t) {
        const double x = draw();
        const double got = deterministic_log1p(x);
        const double err = ulp_error(got, std::log1p(static_cast<long double>(x)));
        if (err > st.max_ulps) st.max_ulps = err, st.worst_arg = x;
        const double libm = std::log1p(x);
        if (!same_bits(got, libm)) {
            ++st.differs_from_libm;
            // log1p takes both signs, so the signs must agree before ulp_distance means anything.
            // A mismatch counts as 1 << 30 and fails the check.
            const bool comparable = std::isfinite(libm) && std::isfinite(got) && std::signbit(libm) == std::signbit(got);
            const std::uint64_t d = comparable ? ulp_distance(got, libm) : 1u << 30;
            if (d > st.max_libm_distance) st.max_libm_distance = d;
        }
    }
    std::printf("log1p %-26s max %.4f ulp at %a; %ld differ from the C library (at most %llu ulp)\n", name,
                st.max_ulps, st.worst_arg, st.differs_from_libm,
                static_cast<unsigned long long>(st.max_libm_distance));
    expect(st.max_ulps < kMaxUlps, std::string("log1p error on ") + name);
    expect(st.max_libm_distance <= 1, std::string("log1p against the C library on ") + name);
}

void test_exp_accuracy() {
    Sampler s;
    check_exp_range("soft range [-40, 0]", [&] { return s.uniform(-40.0, 0.0); });
    check_exp_range("[-1, 1]", [&] { return s.uniform(-1.0, 1.0); });
    // The limits lie just inside ln(2^-1022), about -708.396, and the logarithm of the largest
    // double, about 709.783, so the results stay normal and finite.
    check_exp_range("normal results", [&] { return s.uniform(-708.39, 709.78); });
    check_exp_range("near overflow", [&] { return s.uniform(700.0, 709.78); });
    check_exp_range("subnormal results", [&] { return s.uniform(-745.13, -708.39); });
    check_exp_range("|x| in [1e-20, 1e-3]", [&] { return s.log_uniform(-20, -3, s.unit() < 0.5 ? -1 : 1); });
    // Arguments near multiples of ln2/128, where the reduced argument changes sign.
    check_exp_range("near table points", [&] {
        // The factor is ln 2 / 128, so k up to 5000 in size covers arguments to about 27 on either
        // side of zero. The offset of at most 1e-12 falls on both sides of the table point.
        const double k = std::floor(s.uniform(-5000.0, 5000.0));
        return k * 0x1.62e42fefa39efp-8 + s.uniform(-1e-12, 1e-12);
    });
}

void test_log1p_accuracy() {
    Sampler s;
    check_log1p_range("soft range [0, 1]", [&] { return s.unit(); });
    check_log1p_range("[-1/2, 1/2]", [&] { return s.uniform(-0.5, 0.5); });
    check_log1p_range("[-1, -1/2]", [&] { return s.uniform(-1.0, -0.5); });
    // Even the smallest offset, 1e-16, is more than half the spacing 2^-53 just above -1, so the
    // sum never rounds to -1 itself, where the result would be infinite.
    check_log1p_range("near -1", [&] { return -1.0 + s.log_uniform(-16, -1, 1); });
    check_log1p_range("|x| near 2^-7", [&] { return s.uniform(0x1.f8p-8, 0x1.04p-7) * (s.unit() < 0.5 ? -1 : 1); });
    check_log1p_range("|x| in [1e-300, 1e-2]", [&] { return s.log_uniform(-300, -2, s.unit() < 0.5 ? -1 : 1); });
    // The term x * x / 2 starts to matter in this range: it is 1/32 ulp of x at 2^-56 and 8 ulps
    // at 2^-48.
    check_log1p_range("|x| in [2^-56, 2^-48]", [&] { return std::ldexp(s.uniform(1.0, 256.0), -56) * (s.unit() < 0.5 ? -1 : 1); });
    check_log1p_range("[1, 1e300]", [&] { return s.log_uniform(0, 300, 1); });
    // This range contains 2^53, about 9e15, beyond which 1 + x is no longer exact in a double.
    check_log1p_range("[1e15, 1e17]", [&] { return s.log_uniform(15, 17, 1); });
}

void test_exp_special_values() {
    const double min_subnormal = std::numeric_limits<double>::denorm_min();
    const double max_double = std::numeric_limits<double>::max();
    expect(same_bits(deterministic_exp(-kInf), 0.0), "exp(-inf) = +0");
    expect(deterministic_exp(kInf) == kInf, "exp(+inf) = +inf");
    expect(std::isnan(deterministic_exp(kNaN)), "exp(NaN) is NaN");
    expect(std::isnan(deterministic_exp(-kNaN)), "exp(-NaN) is NaN");
    expect(deterministic_exp(0.0) == 1.0 && deterministic_exp(-0.0) == 1.0, "exp(+-0) = 1");
    expect(deterministic_exp(1e-300) == 1.0 && deterministic_exp(-1e-300) == 1.0, "exp of a tiny argument is 1");
    // The spacing is 2^-52 above 1 but 2^-53 below it, so the points where rounding leaves 1
    // differ: 2^-53 on the positive side and 2^-54 on the negative side. At -2^-54 the exact
    // result lies slightly above the midpoint and still rounds to 1.
    expect(deterministic_exp(0x1.fffffffffffffp-54) == 1.0 && deterministic_exp(-0x1p-54) == 1.0,
           "exp just below 1/2 ulp");
    expect(deterministic_exp(0x1p-52) == 1.0 + 0x1p-52, "exp(2^-52) = 1 + 2^-52");
    expect(deterministic_exp(-0x1p-53) == 1.0 - 0x1p-53, "exp(-2^-53) = 1 - 2^-53");
    // ln(2^1024 - 2^970), where results start to round to +inf, lies between
    // these two doubles.
    const double below_overflow = 0x1.62e42fefa39efp+9;
    const double above_overflow = std::nextafter(below_overflow, kInf);
    expect(deterministic_exp(below_overflow) < max_double, "exp just below the overflow point is finite");
    expect(deterministic_exp(below_overflow) == std::exp(below_overflow), "exp just below the overflow point");
    expect(deterministic_exp(above_overflow) == kInf, "exp just above the overflow point is +inf");
    expect(deterministic_exp(709.9) == kInf && deterministic_exp(1e300) == kInf, "exp overflows to +inf");
    // ln(2^-1075), below which results round to +0, lies between these.
    const double below_underflow = -0x1.74910d52d3052p+9;
    const double above_underflow = std::nextafter(below_underflow, 0.0);
    expect(same_bits(deterministic_exp(below_underflow), 0.0), "exp just below the underflow point is +0");
    expect(deterministic_exp(above_underflow) == min_subnormal, "exp just above the underflow point");
    expect(same_bits(deterministic_exp(-745.5), 0.0) && same_bits(deterministic_exp(-1e300), 0.0),
           "exp underflows to +0");
    expect(deterministic_exp(-744.0) == std::exp(-744.0), "exp(-744) is subnormal");
    // exp(k ln 2) for whole k: powers of two up to the last ulp.
    for (int k = -1074; k <= 1023; ++k) {
        // The product is rounded, so exp(x) is not exactly 2^k. The reference is therefore taken
        // at the rounded x and not as a power of two.
        const double x = static_cast<double>(k) * 0x1.62e42fefa39efp-1;
        const double err = ulp_error(deterministic_exp(x), std::exp(static_cast<long double>(x)));
        // Written as a negation so that a NaN error fails too. The loop stops at the first failure
        // to avoid up to two thousand repeats of the message.
        if (!(err < kMaxUlps)) {
            expect(false, "exp(k ln 2) for k = " + std::to_string(k));
            break;
        }
    }
}

void test_log1p_special_values() {
    expect(deterministic_log1p(-1.0) == -kInf, "log1p(-1) = -inf");
    expect(std::isnan(deterministic_log1p(-1.0 - 0x1p-52)), "log1p just below -1 is NaN");
    expect(std::isnan(deterministic_log1p(-2.0)) && std::isnan(deterministic_log1p(-kInf)), "log1p(x < -1) is NaN");
    expect(deterministic_log1p(kInf) == kInf, "log1p(+inf) = +inf");
    expect(std::isnan(deterministic_log1p(kNaN)), "log1p(NaN) is NaN");
    // The zeros are compared by bits, because 0.0 == -0.0 would hide a lost sign.
    expect(same_bits(deterministic_log1p(0.0), 0.0), "log1p(+0) = +0");
    expect(same_bits(deterministic_log1p(-0.0), -0.0), "log1p(-0) = -0");
    const double min_subnormal = std::numeric_limits<double>::denorm_min();
    for (double x : {min_subnormal, -min_subnormal, 0x1p-1022, 1e-300, -1e-300, 0x1.fffffffffffffp-55, -0x1p-55}) {
        expect(deterministic_log1p(x) == x, "log1p of a tiny argument is the argument");
    }
    // 2^-53 - 2^-107 lies a hair above the midpoint below 2^-53, while
    // 2^-52 - 2^-105 is a double.
    expect(deterministic_log1p(0x1p-53) == 0x1p-53, "log1p(2^-53) rounds to 2^-53");
    expect(deterministic_log1p(0x1p-52) == std::nextafter(0x1p-52, 0.0), "log1p(2^-52) rounds below 2^-52");
    expect(deterministic_log1p(1.0) == 0x1.62e42fefa39efp-1, "log1p(1) = ln 2 rounded");
    expect(deterministic_log1p(-0.5) == -0x1.62e42fefa39efp-1, "log1p(-1/2) = -ln 2 rounded");
    const double max_double = std::numeric_limits<double>::max();
    // The expected values here are no simple constants, so the C library serves as the reference
    // for these two ends of the domain.
    expect(deterministic_log1p(max_double) == std::log1p(max_double), "log1p of the largest double");
    expect(deterministic_log1p(-1.0 + 0x1p-53) == std::log1p(-1.0 + 0x1p-53), "log1p of the double just above -1");
}

// Every constant that the functions read, against the extended-precision
// functions: table values correctly rounded, tails and low parts accurate,
// and the bit budgets that make the reductions exact.
void test_tables() {
    // Entry j holds 2^(j/128) rounded to a double, and the tail holds what the rounding lost,
    // relative to the value: value * (1 + tail) is the exact number to about 2^-62.
    for (int j = 0; j < 128; ++j) {
        const long double exact = std::exp2(static_cast<long double>(j) / 128.0L);
        const ExpTableEntry& e = kExpTable[j];
        expect(ulp_error(e.value, exact) <= 0.5, "exp table value " + std::to_string(j));
        const long double rel = (exact - e.value) / e.value;
        expect(std::fabs(rel - e.tail) <= 0x1p-62L, "exp table tail " + std::to_string(j));
    }
    for (int i = 0; i < 128; ++i) {
        const LogTableEntry& e = kLogTable[i];
        // The centers are 1/256 apart from 0.6875 up to 1 and 1/128 apart from there to 1.3671875.
        // The two rules meet at entry 80, whose center is exactly 1.
        const double center = i < 80 ? 0.6875 + i / 256.0 : 1.0 + (i - 80) / 128.0;
        expect(std::fabs(e.inv_center * center - 1.0) < 0x1p-26, "log table center " + std::to_string(i));
        const std::uint64_t b = bits_of(e.inv_center);
        // Of the 52 stored significand bits the low 26 are zero, which leaves 26 and the implicit
        // leading bit: 27 in all. The mask checked next clears 27 bits of an argument and keeps
        // 26, so the product of the two has at most 53 bits and is exact.
        expect((b & ((std::uint64_t{1} << 26) - 1)) == 0, "log table inverse has 27 bits " + std::to_string(i));
        const std::uint64_t mask = i == 80 ? ~std::uint64_t{0} : ~((std::uint64_t{1} << 27) - 1);
        expect(e.split_mask == mask && (i != 80 || (e.inv_center == 1.0 && e.log_hi == 0.0 && e.log_lo == 0.0)),
               "log table split " + std::to_string(i));
        // The high part is a multiple of 2^-42. Sums of such multiples are exact as long as they
        // stay below 2^11 in size, since they then fit in 53 bits.
        expect(std::ldexp(e.log_hi, 42) == std::floor(std::ldexp(e.log_hi, 42)), "log table high part " + std::to_string(i));
        // Taken from the stored inverse and not from the center, because the inverse is itself
        // rounded and the reduction multiplies by that rounded number.
        const long double exact = -std::log(static_cast<long double>(e.inv_center));
        expect(std::fabs((static_cast<long double>(e.log_hi) + e.log_lo) - exact) <= 0x1p-62L,
               "log table value " + std::to_string(i));
    }
}

}  // namespace

int main() {
    test_exp_special_values();
    test_log1p_special_values();
    test_tables();
    test_exp_accuracy();
    test_log1p_accuracy();
    return check::finish("test_deterministic_math");
}
