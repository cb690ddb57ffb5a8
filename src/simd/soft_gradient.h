#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/isa/kernel_table.h"
#include "simd/soft_math.h"
#include "simd/soft_rows.h"
#include "simd/soft_steps.h"

// The soft gradient over a unit-local vector type V: the posterior expected
// use of every parameter, exp(F at the source + transition weight + B at the
// target - log Z) per transition. The terms of one row of each family are
// computed in vectors into scratch rows, then added to their accumulators in
// column order; rows run in ascending order. Each accumulator is written by
// one family only, so it receives exactly the additions of the scalar
// gradient, in its order, and the families may be added in one loop (their
// chains of subtractions then overlap). A term the scalar code skips, and a
// column before a family's first, is added as a zero that leaves every value
// as it is: +0 subtracted, -0 added. So is a vector of terms too small to
// move their accumulator (negligible_below), whose exponentials and
// log-sums are then not formed: an accumulator only moves one way (a gap
// accumulator down, its amounts being exponentials or +0; a matrix entry
// up, its amounts exponentials or -0), so once it lies on that side of 0
// its magnitude only grows over a row, and its magnitude when the row
// starts bounds the terms the row may leave out.

namespace tavelo::simd {

namespace soft_gradient_detail {

constexpr double kNegInf = -__builtin_inf();
// Open terms whose log posterior is at or below this are dropped.
constexpr double kOpenFloor = -700.0;
// A local F_M is log_add_exp(x, 0) with x the diagonal chain plus the matrix
// entry, the value a match term needs. F_M >= 40 (finite or +infinity)
// means x > 39, since x <= 39 gives at most 39 + log 2; then exp(-x) <
// 2^-54, which log1p returns as it is and which is below half an ulp of x,
// so F_M is x to the bit (x = +infinity gives +infinity too).
constexpr double kStartAbsorbed = 40.0;
// The letters of B, each once: a row's match terms reach the matrix entries
// of these only.
template <class V>
struct LettersOfB {
    const uint8_t* b;
    uint8_t codes[256];
    int count = 0;

    LettersOfB(const uint8_t* b_codes, int32_t n) : b(b_codes) {
        bool seen[256] = {};
        for (int32_t j = 0; j < n; ++j) {
            if (seen[b[j]]) continue;
            seen[b[j]] = true;
            codes[count++] = b[j];
        }
    }

    // negligible_below for every entry of matrix_row that the match terms of
    // columns first..last reach (+infinity when there are none): through
    // the columns' own letters when they are fewer than B's, as in the rows
    // of a narrow band, else through B's letters.
    double match_negligible_below(const double* matrix_row, int32_t first, int32_t last) const {
        double below = __builtin_inf();
        const auto take = [&](uint8_t code) {
            const double entry_below = negligible_below<V>(matrix_row[code]);
            below = entry_below < below ? entry_below : below;
        };
        if (int64_t{last} - first + 1 < count) {
            for (int32_t j = first; j <= last; ++j) take(b[j - 1]);
        } else {
            for (int c = 0; c < count; ++c) take(codes[c]);
        }
        return below;
    }
};

// Loads lanes at columns j.. of the given rows; cells past `last` read as
// -infinity (they are computed, then discarded), which exp and the
// log-sums take as empty lanes on their vector paths. (Read as 0, such a
// term would be about -log Z: for log Z in [693, 746] one of exp's far
// lanes, each computed on its own in subnormal arithmetic.)
template <class V, int kRows>
void load_row_block(const double* const (&sources)[kRows], int32_t j, int32_t last,
                    typename V::D (&out)[kRows]) {
    constexpr int L = V::kLanes;
    if (j + L - 1 <= last) {
        for (int s = 0; s < kRows; ++s) out[s] = V::load(sources[s] + j);
        return;
    }
    alignas(64) double cells[L];
    for (int s = 0; s < kRows; ++s) {
        for (int l = 0; l < L; ++l) cells[l] = j + l <= last ? sources[s][j + l] : kNegInf;
        out[s] = V::load(cells);
    }
}

// Computes term(block) for the columns first..last into amounts[first..]
// (whole vectors: up to kLanes - 1 entries past last are written too) and
// +0 into amounts[zero_from..first): the terms a merged accumulation adds
// as nothing. block holds the rows' lanes at columns j..j + kLanes - 1.
// Flattened: a term's test for a vector left out must cost no call.
template <class V, int kRows, class Term>
[[gnu::flatten]] void row_family(const double* const (&sources)[kRows], int32_t zero_from,
                                 int32_t first, int32_t last, double* amounts, Term term) {
    using D = typename V::D;
    for (int32_t j = zero_from; j < first && j <= last; ++j) amounts[j] = 0.0;
    for (int32_t j = first; j <= last; j += V::kLanes) {
        D block[kRows];
        load_row_block<V, kRows>(sources, j, last, block);
        V::store(amounts + j, term(block));
    }
}

// The number of blocks N a term takes: its `blocks` are D[N][kRows].
template <class Blocks>
constexpr int block_count = static_cast<int>(std::extent_v<std::remove_reference_t<Blocks>>);

// row_family for terms with log-sums: two blocks per step, whose term runs
// their operations in lockstep; a last lone block goes to the term alone
// (a narrow band's rows are often a block or three long). The term takes
// N blocks and gives their N results, N being 2 or 1 (block_count).
// Flattened, as row_family.
template <class V, int kRows, class Term>
[[gnu::flatten]] void row_family_pairs(const double* const (&sources)[kRows], int32_t zero_from,
                                       int32_t first, int32_t last, double* amounts, Term term) {
    using D = typename V::D;
    constexpr int L = V::kLanes;
    for (int32_t j = zero_from; j < first && j <= last; ++j) amounts[j] = 0.0;
    int32_t j = first;
    for (; j + L <= last; j += 2 * L) {
        D blocks[2][kRows];
        load_row_block<V, kRows>(sources, j, last, blocks[0]);
        load_row_block<V, kRows>(sources, j + L, last, blocks[1]);
        D out[2];
        term(blocks, out);
        V::store(amounts + j, out[0]);
        V::store(amounts + j + L, out[1]);
    }
    if (j <= last) {
        D block[1][kRows];
        load_row_block<V, kRows>(sources, j, last, block[0]);
        D out[1];
        term(block, out);
        V::store(amounts + j, out[0]);
    }
}

// Runs subtract(j) for j = first..last in order, passing by whole vectors
// whose gap amounts are all 0 in every row of `amounts`: a gap amount is
// an exponential or +0, never -0, and subtracting +0 leaves every value as
// it is.
template <class V, int kRows, class Subtract>
void subtract_columns(const double* const (&amounts)[kRows], int32_t first, int32_t last,
                      Subtract subtract) {
    constexpr int L = V::kLanes;
    const typename V::D zero = V::set1(0.0);
    int32_t j = first;
    for (; j + L - 1 <= last; j += L) {
        bool zeros = true;
        for (int r = 0; r < kRows; ++r)
            zeros = zeros && V::all(V::eq(V::load(amounts[r] + j), zero));
        if (zeros) continue;
        for (int32_t c = j; c < j + L; ++c) subtract(c);
    }
    for (; j <= last; ++j) subtract(j);
}

}  // namespace soft_gradient_detail

template <class V, bool kLocal>
void soft_gradient_affine(SoftPassArgs& p) {
    using namespace soft_gradient_detail;
    using D = typename V::D;
    if (p.log_z == kNegInf) return;
    const SoftRows<V> rows{p.guide, p.band_w, p.m, p.n};
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const D log_z = V::set1(p.log_z);
    const D neg_inf = V::set1(kNegInf);
    const D plus_zero = V::set1(0.0);
    const D minus_zero = V::set1(-0.0);
    const D open_floor = V::set1(kOpenFloor);
    const D open_a = V::set1(p.open_a);
    const D extend_a = V::set1(p.extend_a);
    const D open_b = V::set1(p.open_b);
    const D extend_b = V::set1(p.extend_b);
    const D one = V::set1(1.0);
    const D start_absorbed = V::set1(kStartAbsorbed);
    // Scratch rows indexed by column: the row's matrix entries, then the
    // terms of the five families.
    const int64_t row_size = p.n + kSoftWorkPad;
    double* subst_row_values = p.work;
    double* match_terms = p.work + row_size;
    double* extend_b_terms = p.work + 2 * row_size;
    double* open_b_terms = p.work + 3 * row_size;
    double* extend_a_terms = p.work + 4 * row_size;
    double* open_a_terms = p.work + 5 * row_size;
    double grad_open_a = p.grad_open_a;
    double grad_extend_a = p.grad_extend_a;
    double grad_open_b = p.grad_open_b;
    double grad_extend_b = p.grad_extend_b;
    const LettersOfB<V> letters_of_b{p.b, p.n};

    // The open terms of N blocks (row_family_pairs), formed: out of line, as
    // their log-sums and exponentials are long.
    const auto open_terms_formed = [&](const auto& blocks, auto& out, const D& open,
                                       const D& extend) __attribute__((noinline)) {
        constexpr int N = block_count<decltype(blocks)>;
        D firsts[N];
        D seconds[N];
        for (int v = 0; v < N; ++v) {
            firsts[v] = blocks[v][0];
            seconds[v] = blocks[v][1];
        }
        D sums[N];
        vec_log_add_exp_n<V, N>(firsts, seconds, sums);
        D terms[N];
        for (int v = 0; v < N; ++v)
            terms[v] = V::sub(V::add(V::sub(V::sub(sums[v], open), extend), blocks[v][2]), log_z);
        D amounts[N];
        vec_exp_n<V, N>(terms, amounts);
        for (int v = 0; v < N; ++v) {
            const auto kept = V::mask_and(V::gt(terms[v], open_floor),
                                          V::mask_not(V::eq(blocks[v][2], neg_inf)));
            out[v] = V::select(kept, amounts[v], plus_zero);
        }
    };
    // Whether every open term of N blocks (each the two forward sources,
    // then the backward value) lies below `below`: the log-sum of two values
    // is at most the larger plus log 2 < 1, and every operation of the term
    // rounds monotonically, so the term formed with larger + 1 in its place
    // bounds it from above (a NaN term gives +0 either way).
    const auto open_terms_negligible = [&](const auto& blocks, const D& open, const D& extend,
                                           double below) {
        if (below == kNegInf) return false;
        const D negligible = V::set1(below);
        bool negligible_terms = true;
        for (int v = 0; v < block_count<decltype(blocks)>; ++v) {
            const D above = V::add(V::max(blocks[v][0], blocks[v][1]), one);
            const D bound =
                V::sub(V::add(V::sub(V::sub(above, open), extend), blocks[v][2]), log_z);
            negligible_terms = negligible_terms && V::all(V::lt(bound, negligible));
        }
        return negligible_terms;
    };
    // Open terms of N blocks: the log posterior of entering a gap state
    // from the sum of two forward states; dropped at or below the floor, or
    // all +0 when open_terms_negligible.
    const auto open_terms = [&](const auto& blocks, auto& out, const D& open, const D& extend,
                                double below) {
        if (open_terms_negligible(blocks, open, extend, below)) {
            for (D& amount : out) amount = plus_zero;
            return;
        }
        open_terms_formed(blocks, out, open, extend);
    };
    // An extend term: a gap column in a state, both tables tested; +0 when
    // every term lies below `negligible`.
    const auto extend_term = [&](const D& fwd, const D& back, const D& negligible) {
        const D term = V::sub(V::add(back, fwd), log_z);
        if (V::all(V::lt(term, negligible))) return plus_zero;
        const D amount = vec_exp<V>(term);
        const auto empty = V::mask_or(V::eq(fwd, neg_inf), V::eq(back, neg_inf));
        return V::select(empty, plus_zero, amount);
    };

    // A match term from an F_M that is exactly the chain plus the matrix
    // entry (every global one): -0 where B_M is empty, and when every term
    // lies below `negligible`.
    const auto absorbed_match_term = [&](const D& fwd_m, const D& back_m, const D& negligible) {
        const D term = V::sub(V::add(fwd_m, back_m), log_z);
        if (V::all(V::lt(term, negligible))) return minus_zero;
        const D amount = vec_exp<V>(term);
        return V::select(V::eq(back_m, neg_inf), minus_zero, amount);
    };

    for (int32_t i = 0; i <= m; ++i) {
        const int64_t row = int64_t{i} * stride;
        const int32_t last = rows.last(i);
        // Gap-in-A families (Y at (i, j), entered from M or X at (i, j-1)):
        // every row of a global pass, from column 1 in row 0 (steps along
        // it reach hi(0) whatever lo(0) is); local passes never put Y in
        // row 0.
        if (kLocal && i == 0) continue;
        const int32_t first_a = i == 0 ? 1 : rows.first(i, false);
        // The merged loop below starts at the earliest family's first
        // column.
        const int32_t first_all = i == 0 ? 1 : rows.first(i, true);
        const D negligible_extend_a = V::set1(negligible_below<V>(-grad_extend_a));
        const double negligible_open_a = negligible_below<V>(-grad_open_a);
        {
            const double* const sources[2] = {p.fwd_y + row, p.bwd_y + row};
            row_family<V, 2>(sources, first_all, first_a, last, extend_a_terms,
                             [&](const D (&c)[2]) {
                return extend_term(c[0], c[1], negligible_extend_a);
            });
        }
        {
            const double* const sources[3] = {p.fwd_m + row - 1, p.fwd_x + row - 1, p.bwd_y + row};
            row_family_pairs<V, 3>(sources, first_all, first_a, last, open_a_terms,
                                   [&](const auto& blocks, auto& out) {
                open_terms(blocks, out, open_a, extend_a, negligible_open_a);
            });
        }
        if (i == 0) {
            for (int32_t j = first_all; j <= last; ++j) {
                grad_extend_a = grad_extend_a - extend_a_terms[j];
                grad_open_a = grad_open_a - open_a_terms[j];
            }
            continue;
        }

        const int64_t up = row - stride;
        // Substitution: the diagonal step into M at (i, j); the forward
        // chain is not tested (a -infinity source adds +0). A global F_M is
        // exactly that chain plus the matrix entry; a local one also holds
        // the start at (i, j), which is no such step.
        const uint8_t* b = p.b;
        const double* subst_row = p.subst + int64_t{p.a[i - 1]} * p.k;
        double* matrix_row = p.matrix + int64_t{p.a[i - 1]} * p.k;
        const double match_below =
            letters_of_b.match_negligible_below(matrix_row, first_a, last);
        if constexpr (kLocal) {
            for (int32_t j = first_a; j <= last; ++j) subst_row_values[j] = subst_row[b[j - 1]];
            const double* const sources[6] = {p.fwd_m + up - 1, p.fwd_x + up - 1, p.fwd_y + up - 1,
                                              subst_row_values, p.bwd_m + row, p.fwd_m + row};
            const D negligible = V::set1(match_below);
            row_family_pairs<V, 6>(sources, first_a, first_a, last, match_terms,
                                   [&](const auto& blocks, auto& out) {
                constexpr int N = block_count<decltype(blocks)>;
                // Where the start is absorbed in every lane, F_M is the chain
                // plus the matrix entry, and the term is formed from it as a
                // global one is; mostly so once the sums have grown.
                bool absorbed = true;
                for (int v = 0; v < N; ++v)
                    absorbed = absorbed && V::all(V::ge(blocks[v][5], start_absorbed));
                if (absorbed) {
                    for (int v = 0; v < N; ++v)
                        out[v] = absorbed_match_term(blocks[v][5], blocks[v][4], negligible);
                    return;
                }
                // Left out as the open terms are: the chain of three is at
                // most (largest + 1) + 1, and any NaN among them (found
                // through their sum) keeps the block.
                if (match_below != kNegInf) {
                    bool negligible_terms = true;
                    for (int v = 0; v < N; ++v) {
                        const D largest =
                            V::max(V::max(blocks[v][0], blocks[v][1]), blocks[v][2]);
                        const D above = V::add(V::add(largest, one), one);
                        const D bound =
                            V::sub(V::add(V::add(above, blocks[v][3]), blocks[v][4]), log_z);
                        const D sum = V::add(V::add(blocks[v][0], blocks[v][1]), blocks[v][2]);
                        negligible_terms = negligible_terms &&
                                           V::all(V::lt(bound, negligible)) &&
                                           !V::any(V::is_nan(sum));
                    }
                    if (negligible_terms) {
                        for (D& amount : out) amount = minus_zero;
                        return;
                    }
                }
                D chains[N];
                vec_state_sums_n<V, N>(blocks, chains);
                D logs[N];
                for (int v = 0; v < N; ++v)
                    logs[v] = V::sub(V::add(V::add(chains[v], blocks[v][3]), blocks[v][4]), log_z);
                D amounts[N];
                vec_exp_n<V, N>(logs, amounts);
                for (int v = 0; v < N; ++v)
                    out[v] = V::select(V::eq(blocks[v][4], neg_inf), minus_zero, amounts[v]);
            });
        } else {
            const double* const sources[2] = {p.fwd_m + row, p.bwd_m + row};
            const D negligible = V::set1(match_below);
            row_family<V, 2>(sources, first_a, first_a, last, match_terms, [&](const D (&c)[2]) {
                return absorbed_match_term(c[0], c[1], negligible);
            });
        }
        for (int32_t j = first_a; j <= last; ++j)
            matrix_row[b[j - 1]] = match_terms[j] + matrix_row[b[j - 1]];

        // Gap-in-B families: X at (i, j), every column extending, entered
        // from M or Y at (i-1, j); local passes never open into column 0.
        const D negligible_extend_b = V::set1(negligible_below<V>(-grad_extend_b));
        const double negligible_open_b = negligible_below<V>(-grad_open_b);
        {
            const double* const sources[2] = {p.fwd_x + row, p.bwd_x + row};
            row_family<V, 2>(sources, first_all, first_all, last, extend_b_terms,
                             [&](const D (&c)[2]) {
                return extend_term(c[0], c[1], negligible_extend_b);
            });
        }
        {
            const double* const sources[3] = {p.fwd_m + up, p.fwd_y + up, p.bwd_x + row};
            row_family_pairs<V, 3>(sources, first_all, rows.first(i, !kLocal), last, open_b_terms,
                                   [&](const auto& blocks, auto& out) {
                open_terms(blocks, out, open_b, extend_b, negligible_open_b);
            });
        }
        const double* const gap_amounts[4] = {extend_b_terms, open_b_terms, extend_a_terms,
                                              open_a_terms};
        subtract_columns<V, 4>(gap_amounts, first_all, last, [&](int32_t j) {
            grad_extend_b = grad_extend_b - extend_b_terms[j];
            grad_open_b = grad_open_b - open_b_terms[j];
            grad_extend_a = grad_extend_a - extend_a_terms[j];
            grad_open_a = grad_open_a - open_a_terms[j];
        });
    }
    p.grad_open_a = grad_open_a;
    p.grad_extend_a = grad_extend_a;
    p.grad_open_b = grad_open_b;
    p.grad_extend_b = grad_extend_b;
}

template <class V, bool kLocal>
void soft_gradient_linear(SoftPassArgs& p) {
    using namespace soft_gradient_detail;
    using D = typename V::D;
    const int32_t m = p.m;
    if (p.log_z == kNegInf) return;
    // Local paths make no step that ends in row 0 or column 0.
    if (kLocal && (m < 1 || (p.guide == nullptr && p.n < 1))) return;
    const SoftRows<V> rows{p.guide, p.band_w, p.m, p.n};
    const int64_t stride = p.stride;
    const D log_z = V::set1(p.log_z);
    const D neg_inf = V::set1(kNegInf);
    const D plus_zero = V::set1(0.0);
    const D minus_zero = V::set1(-0.0);
    const D extend_a = V::set1(p.extend_a);
    const D extend_b = V::set1(p.extend_b);
    const double* fwd = p.fwd_m;
    const double* bwd = p.bwd_m;
    const int64_t row_size = p.n + kSoftWorkPad;
    double* subst_row_values = p.work;
    double* match_terms = p.work + row_size;
    double* vertical_terms = p.work + 2 * row_size;
    double* horizontal_terms = p.work + 3 * row_size;
    double grad_extend_a = p.grad_extend_a;
    double grad_extend_b = p.grad_extend_b;
    const LettersOfB<V> letters_of_b{p.b, p.n};

    // A gap step from a forward cell, both tables tested; +0 when every
    // term lies below `negligible`.
    const auto gap_term = [&](const D& from, const D& back, const D& extend,
                              const D& negligible) {
        const D term = V::sub(V::add(V::sub(from, extend), back), log_z);
        if (V::all(V::lt(term, negligible))) return plus_zero;
        const D amount = vec_exp<V>(term);
        const auto empty = V::mask_or(V::eq(back, neg_inf), V::eq(from, neg_inf));
        return V::select(empty, plus_zero, amount);
    };

    for (int32_t i = 0; i <= m; ++i) {
        const int64_t row = int64_t{i} * stride;
        const int32_t last = rows.last(i);
        // Horizontal terms: a residue of B against a gap in A, into (i, j);
        // global passes include the steps along row 0.
        if (kLocal && i == 0) continue;
        const int32_t first = i == 0 ? 1 : rows.first(i, false);
        const int32_t first_all = i == 0 ? 1 : rows.first(i, !kLocal);
        const D negligible_a = V::set1(negligible_below<V>(-grad_extend_a));
        const D negligible_b = V::set1(negligible_below<V>(-grad_extend_b));
        {
            const double* const sources[2] = {fwd + row - 1, bwd + row};
            row_family<V, 2>(sources, first_all, first, last, horizontal_terms,
                             [&](const D (&c)[2]) {
                return gap_term(c[0], c[1], extend_a, negligible_a);
            });
        }
        if (i == 0) {
            for (int32_t j = first_all; j <= last; ++j)
                grad_extend_a = grad_extend_a - horizontal_terms[j];
            continue;
        }
        const int64_t up = row - stride;
        // Match terms: the diagonal step into (i, j); F is not tested.
        const uint8_t* b = p.b;
        const double* subst_row = p.subst + int64_t{p.a[i - 1]} * p.k;
        double* matrix_row = p.matrix + int64_t{p.a[i - 1]} * p.k;
        for (int32_t j = first; j <= last; ++j) subst_row_values[j] = subst_row[b[j - 1]];
        {
            const double* const sources[3] = {subst_row_values, fwd + up - 1, bwd + row};
            const D negligible =
                V::set1(letters_of_b.match_negligible_below(matrix_row, first, last));
            row_family<V, 3>(sources, first, first, last, match_terms, [&](const D (&c)[3]) {
                const D term = V::sub(V::add(V::add(c[0], c[1]), c[2]), log_z);
                if (V::all(V::lt(term, negligible))) return minus_zero;
                const D amount = vec_exp<V>(term);
                return V::select(V::eq(c[2], neg_inf), minus_zero, amount);
            });
        }
        for (int32_t j = first; j <= last; ++j)
            matrix_row[b[j - 1]] = match_terms[j] + matrix_row[b[j - 1]];
        // Vertical terms: a residue of A against a gap in B, into (i, j).
        {
            const double* const sources[2] = {fwd + up, bwd + row};
            row_family<V, 2>(sources, first_all, first_all, last, vertical_terms,
                             [&](const D (&c)[2]) {
                return gap_term(c[0], c[1], extend_b, negligible_b);
            });
        }
        const double* const gap_amounts[2] = {vertical_terms, horizontal_terms};
        subtract_columns<V, 2>(gap_amounts, first_all, last, [&](int32_t j) {
            grad_extend_b = grad_extend_b - vertical_terms[j];
            grad_extend_a = grad_extend_a - horizontal_terms[j];
        });
    }
    p.grad_extend_a = grad_extend_a;
    p.grad_extend_b = grad_extend_b;
}

}  // namespace tavelo::simd
