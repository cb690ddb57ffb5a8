#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "module/align_params.h"
#include "module/alphabet.h"
#include "module/options.h"

// Sequences and parameter sets over ACGT for the engine test programs,
// short names for the engines' template arguments and traceback codes, and
// bit-for-bit comparisons of what the engines return.
namespace fixtures {

using tavelo::AlignParams;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr tavelo::GapModel kLinear = tavelo::GapModel::linear;
inline constexpr tavelo::GapModel kAffine = tavelo::GapModel::affine;
inline constexpr tavelo::AlignMode kGlobal = tavelo::AlignMode::global;
inline constexpr tavelo::AlignMode kLocal = tavelo::AlignMode::local;
inline constexpr tavelo::Traceback kScores = tavelo::Traceback::scores;
inline constexpr tavelo::Traceback kPointers = tavelo::Traceback::pointers;

inline const tavelo::Alphabet* dna() { return tavelo::intern_alphabet("ACGT"); }

// length codes in 0..3, one draw of rng each.
inline std::vector<uint8_t> random_codes(std::mt19937& rng, int length) {
    std::vector<uint8_t> codes(static_cast<std::size_t>(length));
    for (uint8_t& c : codes) c = static_cast<uint8_t>(rng() % 4);
    return codes;
}

// Matrix entries uniform in [-2, 2), then gap costs uniform in
// [lowest_cost, 1.5) in the order open_a, extend_a, open_b, extend_b.
inline AlignParams real_params(std::mt19937& rng, double lowest_cost = 0.1) {
    std::uniform_real_distribution<double> score(-2.0, 2.0);
    std::uniform_real_distribution<double> cost(lowest_cost, 1.5);
    AlignParams p;
    p.alphabet = dna();
    p.matrix.resize(16);
    for (double& v : p.matrix) v = score(rng);
    p.gap_open_a = cost(rng);
    p.gap_extend_a = cost(rng);
    p.gap_open_b = cost(rng);
    p.gap_extend_b = cost(rng);
    return p;
}

// match on the diagonal, mismatch elsewhere.
inline AlignParams fixed_params(double match, double mismatch, double open_a, double extend_a,
                                double open_b, double extend_b) {
    AlignParams p;
    p.alphabet = dna();
    p.matrix.assign(16, mismatch);
    for (int c = 0; c < 4; ++c) p.matrix[c * 5] = match;
    p.gap_open_a = open_a;
    p.gap_extend_a = extend_a;
    p.gap_open_b = open_b;
    p.gap_extend_b = extend_b;
    return p;
}

// A gradient of p's alphabet with every value 0.
inline AlignParams zero_grad(const AlignParams& p) {
    AlignParams g = p;
    g.set_zero();
    return g;
}

inline bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

inline bool same_params(const AlignParams& x, const AlignParams& y) {
    if (x.matrix.size() != y.matrix.size()) return false;
    for (std::size_t e = 0; e < x.matrix.size(); ++e)
        if (!same_bits(x.matrix[e], y.matrix[e])) return false;
    return same_bits(x.gap_open_a, y.gap_open_a) && same_bits(x.gap_extend_a, y.gap_extend_a) &&
           same_bits(x.gap_open_b, y.gap_open_b) && same_bits(x.gap_extend_b, y.gap_extend_b);
}

}  // namespace fixtures
