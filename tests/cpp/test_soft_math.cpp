// The vector exp, log1p and log_add_exp of every level this processor runs,
// and the local fold's log_add_exp, against the scalar deterministic ones,
// bit for bit: random arguments over
// the ranges the soft passes use, the edges of exp's range and of its
// out-of-range path, log1p's tiny, negative and huge arguments, and special
// values, each in every lane position.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "engine/isa/isa_level.h"
#include "engine/soft/deterministic_math.h"
#include "engine/soft/log_add_exp.h"

namespace tavelo::simd {
namespace sse2 {
void soft_math_probe(const double*, const double*, int64_t, double*, double*, double*, double*);
void soft_vec_ieq_probe(const int64_t*, const int64_t*, int64_t, uint8_t*);
}
namespace avx2 {
void soft_math_probe(const double*, const double*, int64_t, double*, double*, double*, double*);
void soft_vec_ieq_probe(const int64_t*, const int64_t*, int64_t, uint8_t*);
}
namespace avx512 {
void soft_math_probe(const double*, const double*, int64_t, double*, double*, double*, double*);
void soft_vec_ieq_probe(const int64_t*, const int64_t*, int64_t, uint8_t*);
}
}  // namespace tavelo::simd

using namespace tavelo;
using check::expect;

namespace {

using Probe = void (*)(const double*, const double*, int64_t, double*, double*, double*, double*);
using IeqProbe = void (*)(const int64_t*, const int64_t*, int64_t, uint8_t*);

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal bits, or both NaN.
bool same(double a, double b) { return bits_of(a) == bits_of(b) || (a != a && b != b); }

std::vector<double> arguments() {
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, kInf, -kInf, kNaN, -kNaN,
                              0x1p-54, -0x1p-54, 0x1.fffffffffffffp-55, 0x1p-53, 0x1p-1074,
                              -0x1p-1074, 0x1p-1022, 0x1p53, 0x1.fffffffffffffp52, -0x1.0000000000001p0,
                              -0x1.fffffffffffffp-1, 709.78, 709.79, 710.0, 710.0000000000001,
                              -745.13, -745.14, -746.0, -746.0000000000001, -708.4, -708.3,
                              -693.0, -694.0, 1e300, -1e300, 1.7976931348623157e308};
    // exp's index k changes every ln2/128: arguments around the switches of
    // its out-of-range path (k = -128000, 130944).
    const double ln2_128 = 0.6931471805599453 / 128.0;
    for (double k : {-128001.0, -128000.0, -127999.0, 130943.0, 130944.0, 130945.0})
        for (double d : {-0.5, -0.49, 0.0, 0.49, 0.5}) xs.push_back((k + d) * ln2_128);
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> wide(-750.0, 712.0);
    std::uniform_real_distribution<double> soft(-40.0, 0.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    for (int i = 0; i < 25000; ++i) {
        xs.push_back(wide(rng));
        xs.push_back(soft(rng));
        xs.push_back(unit(rng));
        xs.push_back(std::ldexp(unit(rng), -static_cast<int>(rng() % 70)));
        double v;
        const std::uint64_t b = any_bits(rng);
        std::memcpy(&v, &b, sizeof v);
        xs.push_back(v);
    }
    return xs;
}

// y: the arguments rotated, and some equal to x or -infinity.
std::vector<double> partners(const std::vector<double>& xs) {
    const int64_t count = static_cast<int64_t>(xs.size());
    std::vector<double> ys(xs.size());
    for (int64_t i = 0; i < count; ++i) {
        ys[i] = xs[(i * 7 + 3) % count];
        if (i % 11 == 0) ys[i] = xs[i];
        if (i % 13 == 0) ys[i] = -kInf;
        if (i % 17 == 0) ys[i] = xs[i] - 1e-9;
    }
    return ys;
}

// Log-sums whose differences d lie in [-37, 0], in order, so that whole
// vectors take the path for 1 + exp(d) in [1, 2]: exp(d) swept evenly over
// (0, 1] and d evenly over [-37, 0], which reaches every entry of the
// logarithm's table for both exponents 0 and 1 and the entry at 1 with
// exp(d) down to 2^-53; the larger operand of several magnitudes and signs.
void unit_log_sums(std::vector<double>& xs, std::vector<double>& ys) {
    std::vector<double> differences;
    for (int i = 1; i <= 40000; ++i) {
        differences.push_back(std::log(i / 40000.0));
        differences.push_back(-37.0 * i / 40000.0);
    }
    // Around exp(d) = 2^-8, where 1 + exp(d) leaves the logarithm table's
    // entry at 1 (the fold's short path): some 35 last places of 1 + exp(d).
    const double center_end = std::log(0x1p-8);
    for (int i = -100; i <= 100; ++i) differences.push_back(center_end + i * 1e-14);
    std::sort(differences.begin(), differences.end());
    for (double base : {0.75, -3.5, 123.456, -2048.0, 1e6})
        for (double d : differences) {
            xs.push_back(base);
            ys.push_back(base + d);
        }
}

// Log-sums around the difference of -37, below which a larger operand of at
// least 1 or below -1 is the sum itself (at -1 the gap above is only 2^-53,
// which exp(-37) can still cross), with larger operands just under and over
// magnitude 1 (where the last place stops absorbing exp(-37)) and
// far above it, and common pairs between them, so that vectors mix lanes of
// both kinds; either operand the larger, -infinity partners included.
void far_log_sums(std::vector<double>& xs, std::vector<double>& ys) {
    std::vector<double> differences;
    for (int i = 0; i <= 2000; ++i) differences.push_back(-36.5 - 2.5 * i / 2000.0);
    for (double d : {-100.0, -700.0, -745.5, -746.5, -1000.0, -kInf}) differences.push_back(d);
    int turn = 0;
    for (double base : {0.5, 0.75, 0.999999, 1.0, -1.0, 1.0000001, 1.5, -1.75, 3.0, 700.0, -2048.0})
        for (double d : differences) {
            const bool swapped = turn % 2 == 1;
            xs.push_back(swapped ? base + d : base);
            ys.push_back(swapped ? base : base + d);
            if (++turn % 3 == 0) {
                xs.push_back(base);
                ys.push_back(base - 0.25 * (turn % 7));
            }
        }
}

// Log-sums with an empty (-infinity) operand among common and far lanes
// only, so that whole vectors take the path that sums such lanes to their
// other operand: that operand is everything the shortcuts of the other
// lanes leave out (near 0 and +-1, NaN, +-infinity, -infinity itself,
// subnormal, huge), on either side; runs of empty and far lanes alone, too.
void empty_log_sums(std::vector<double>& xs, std::vector<double>& ys) {
    const double others[] = {0.0,  -0.0, 0.5,  -0.75, 1.0,     -1.0,    0.999999, 0x1p-1074,
                             2.0,  -3.0, kNaN, -kNaN, kInf,    -kInf,   1e300,    -1e300};
    const auto push = [&](double x, double y) {
        xs.push_back(x);
        ys.push_back(y);
    };
    for (int lanes = 1; lanes <= 8; ++lanes) {
        for (double other : others) {
            for (int e = 0; e < lanes; ++e) {
                if (e % 2 == 0)
                    push(-kInf, other);
                else
                    push(other, -kInf);
            }
            for (int c = 0; c < 8 - lanes; ++c) push(0.3 - c, 0.3 - c - 1.5);
            for (int f = 0; f < 8; ++f)
                push(f % 2 == 0 ? 5.0 : -50.0 - f, f % 2 == 0 ? -45.0 : 2.0);
        }
    }
}

void check_level(const char* name, Probe probe, const std::vector<double>& xs,
                 const std::vector<double>& ys) {
    const int64_t count = static_cast<int64_t>(xs.size());
    std::vector<double> exps(xs.size()), log1ps(xs.size()), sums(xs.size()), folds(xs.size());
    // Every argument in every lane position: offsets 0..7 of the same array.
    for (int64_t shift = 0; shift < 8; ++shift) {
        probe(xs.data() + shift, ys.data() + shift, count - shift, exps.data(), log1ps.data(),
              sums.data(), folds.data());
        int reported = 0;
        for (int64_t i = 0; i < count - shift; ++i) {
            const double x = xs[i + shift];
            const double y = ys[i + shift];
            const bool ok = same(exps[i], deterministic_exp(x)) &&
                            same(log1ps[i], deterministic_log1p(x)) &&
                            same(sums[i], log_add_exp(x, y)) &&
                            same(folds[i], log_add_exp(x, y));
            expect(ok || reported > 5, std::string(name) + ": differs at x = " + std::to_string(x));
            if (!ok && reported++ <= 5)
                std::fprintf(stderr, "  %a %a: exp %a/%a log1p %a/%a lae %a/%a fold %a\n", x, y,
                             exps[i], deterministic_exp(x), log1ps[i], deterministic_log1p(x),
                             sums[i], log_add_exp(x, y), folds[i]);
        }
    }
}

// The vector integer equality against ==, in every lane position: pairs
// equal, differing in the low half only, in the high half only (the halves
// a 32-bit compare sees apart), in both, and in the sign.
void check_ieq(const char* name, IeqProbe probe) {
    std::vector<int64_t> as;
    std::vector<int64_t> bs;
    for (const int64_t base : {int64_t{0}, int64_t{5}, int64_t{80}, int64_t{1} << 31,
                               int64_t{0x7ff0000000000000}, int64_t{-1}}) {
        for (const int64_t step : {int64_t{0}, int64_t{1}, int64_t{1} << 32, (int64_t{1} << 32) + 1,
                                   int64_t{1} << 63}) {
            as.push_back(base);
            bs.push_back(static_cast<int64_t>(static_cast<uint64_t>(base) ^
                                              static_cast<uint64_t>(step)));
        }
    }
    const int64_t count = static_cast<int64_t>(as.size());
    std::vector<uint8_t> equal(as.size());
    for (int64_t shift = 0; shift < 8; ++shift) {
        probe(as.data() + shift, bs.data() + shift, count - shift, equal.data());
        for (int64_t i = 0; i < count - shift; ++i)
            expect((equal[i] != 0) == (as[i + shift] == bs[i + shift]),
                   std::string(name) + ": ieq of " + std::to_string(as[i + shift]) + " and " +
                       std::to_string(bs[i + shift]));
    }
}

}  // namespace

int main() {
    const std::vector<double> mixed = arguments();
    // Also sorted (NaNs last): then whole vectors share a range and take the
    // functions' shortcuts for all-common or all-vanishing vectors, up to the
    // vectors that straddle a shortcut's edge.
    std::vector<double> sorted = mixed;
    const auto numbers_end =
        std::stable_partition(sorted.begin(), sorted.end(), [](double v) { return v == v; });
    std::sort(sorted.begin(), numbers_end);
    std::vector<double> unit_xs;
    std::vector<double> unit_ys;
    unit_log_sums(unit_xs, unit_ys);
    std::vector<double> far_xs;
    std::vector<double> far_ys;
    far_log_sums(far_xs, far_ys);
    std::vector<double> empty_xs;
    std::vector<double> empty_ys;
    empty_log_sums(empty_xs, empty_ys);
    const std::pair<std::vector<double>, std::vector<double>> sets[] = {
        {mixed, partners(mixed)}, {sorted, partners(sorted)}, {unit_xs, unit_ys},
        {far_xs, far_ys}, {empty_xs, empty_ys}};
    for (IsaLevel level : detect_isa_levels()) {
        if (level == IsaLevel::sse2) check_ieq("sse2", simd::sse2::soft_vec_ieq_probe);
        if (level == IsaLevel::avx2) check_ieq("avx2", simd::avx2::soft_vec_ieq_probe);
        if (level == IsaLevel::avx512) check_ieq("avx512", simd::avx512::soft_vec_ieq_probe);
    }
    for (const auto& [xs, ys] : sets) {
        for (IsaLevel level : detect_isa_levels()) {
            if (level == IsaLevel::sse2) check_level("sse2", simd::sse2::soft_math_probe, xs, ys);
            if (level == IsaLevel::avx2) check_level("avx2", simd::avx2::soft_math_probe, xs, ys);
            if (level == IsaLevel::avx512)
                check_level("avx512", simd::avx512::soft_math_probe, xs, ys);
        }
    }
    return check::finish("test_soft_math");
}
