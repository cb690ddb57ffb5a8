#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/whole_rows.h"

// The interpair fill: the affine Viterbi score planes of up to kLanes
// problems at once, one problem per lane, written once over a vector type
// and instantiated by each per-level unit over its own type (every function
// template here takes V, so each unit's instantiations are its own symbols).
//
// V provides what the striped fills use (T, the cell type, kLanes, V::V,
// V::Mask, splat, add, sub, max(p, q) = p where p > q else q, max_by_bits,
// lt, select) and, for this fill, load_cell/store_cell (one aligned cell
// vector), neg_inf (the cell value standing for -infinity), of_double (a
// boundary value as a cell value), plane_set (the mask of the lanes whose
// 64-bit word of an aligned plane vector is non-zero), kSubstLookup and
// kWholeLanes; with kSubstLookup also Key (integer lanes of type KeyLane),
// load_key, put_keys (kLanes lanes into aligned words), key_add and
// lookup(low, high, key) (lane l takes entry key_l, 0 to 15, of the sixteen
// values low:high); with kWholeLanes also Whole, the same members except
// kWholeLanes, over int32 cells.
//
// Every lane gets the values the scalar affine fill gives its problem alone
// (equal as values; the sign of a zero and NaN propagation may differ): each
// IEEE operation is one instruction, nothing is fused, and the maxima run in
// a factored form that gives the same values (see interpair_rows). The
// substitution score of a cell is picked from the row's eight candidates
// (one per code of B) by a blend tree over bit planes of the codes of B,
// built once per call, hence at most eight letters; a level with a
// lane-crossing permute (V::kSubstLookup) looks alphabets of up to four
// letters up in the matrix instead. Sizes and indices are 64-bit.
//
// Whole-number planes (V::kWholeLanes): when the matrix and the costs pass
// whole_number_costs over the call's rows and columns, no floating-point
// operation of the fill rounds, so the int32 lanes of V::Whole form exactly
// the values the double lanes would, and the planes hold them as int32:
// half the bytes. At avx512 a group's double planes outgrow the
// second-level cache from about 70 x 70 cells, beyond which the fill is
// bound by the bytes it writes, not by its operations. -infinity, which only
// row 0 and column 0 hold, is kWholeNegInf there; every other cell is
// reached from a finite one, so it is a real value, far above that. The
// record's planes_whole tells the caller which planes it got.
//
// The rows are filled in strips of interpair_strip_columns columns, each
// strip top to bottom: a double cell vector is 64 bytes at avx512, so a
// whole row of the three planes (written) and the row above (read) overflow
// the first-level cache from about 80 columns on, while a strip's stay in
// it. A strip starts from the cells its left neighbour wrote in column
// j0 - 1, which are the values the row would carry there, so the cells are
// the same.
namespace tavelo::simd {

// Columns per strip: 256 bytes of a lane's row of each plane, 32 columns of
// doubles at every level (2 KiB of cell vectors per plane at avx512), 64 of
// int32 cells.
template <typename V>
constexpr int64_t interpair_strip_columns() {
    return 256 / int64_t{sizeof(typename V::T)};
}

// Bit planes needed to tell k codes apart: 0, 1, 2 or 3.
template <typename V>
constexpr int32_t interpair_plane_count(int32_t k) {
    return k <= 1 ? 0 : k == 2 ? 1 : k <= 4 ? 2 : 3;
}

// The substitution vector of one column from the row's candidates.
template <typename V, int32_t P>
inline typename V::V interpair_subst(const typename V::V* cand, const uint64_t* planes) {
    if constexpr (P == 0) {
        return cand[0];
    } else {
        const typename V::Mask p0 = V::plane_set(planes);
        const typename V::V s01 = V::select(p0, cand[1], cand[0]);
        if constexpr (P == 1) {
            return s01;
        } else {
            const typename V::Mask p1 = V::plane_set(planes + V::kLanes);
            const typename V::V s23 = V::select(p0, cand[3], cand[2]);
            const typename V::V s03 = V::select(p1, s23, s01);
            if constexpr (P == 2) {
                return s03;
            } else {
                const typename V::Mask p2 = V::plane_set(planes + 2 * V::kLanes);
                const typename V::V s45 = V::select(p0, cand[5], cand[4]);
                const typename V::V s67 = V::select(p0, cand[7], cand[6]);
                const typename V::V s47 = V::select(p1, s67, s45);
                return V::select(p2, s47, s03);
            }
        }
    }
}

// Whether level V picks the substitution scores of P planes by a lookup:
// one lane-crossing permute over the matrix entries, index (a << P) | b,
// which holds at most 16 entries when P <= 2.
template <typename V>
constexpr bool interpair_lookup_subst(int32_t plane_count) {
    return V::kSubstLookup && (plane_count == 1 || plane_count == 2);
}

// The substitution scores of one row, column by column: by the blend tree
// over the row's eight candidates, or (Lookup) from the matrix entries by
// the lanes' index of A's letter, (a << P), plus the column's word, B's
// letter b.
//
// A row's state is built once per call for every row (prepare_row) into
// kRowVectors vectors of row scratch, and loaded at the start of each of
// the row's strips (start_row).
template <typename V, int32_t P, bool Lookup = interpair_lookup_subst<V>(P)>
struct InterpairSubstRow {
    using Vec = typename V::V;
    // The candidates the blend tree of P planes reads: codes 0 .. 2^P - 1.
    static constexpr int32_t kRowVectors = 1 << P;
    Vec cand[kRowVectors];

    explicit InterpairSubstRow(const InterpairArgs&) {}

    // Lane l of candidate t at row i: subst[c * k + t] (entry c * k for
    // t >= k), c the letter code of the lane's A at row i (0 past its end).
    static void prepare_row(const InterpairArgs& args, int64_t i, uint64_t* row_words) {
        using T = typename V::T;
        constexpr int32_t L = V::kLanes;
        const int32_t k = args.k;
        alignas(64) T cand_lanes[kRowVectors][L];
        for (int32_t l = 0; l < L; ++l) {
            const int64_t code = i <= args.len_a[l] ? args.a[l][i - 1] : 0;
            const double* row = args.subst + code * k;
            for (int32_t t = 0; t < kRowVectors; ++t)
                cand_lanes[t][l] = V::of_double(row[t < k ? t : 0]);
        }
        for (int32_t t = 0; t < kRowVectors; ++t)
            V::store_cell(reinterpret_cast<T*>(row_words + t * L), V::load_cell(cand_lanes[t]));
    }

    void start_row(const uint64_t* row_words) {
        using T = typename V::T;
        for (int32_t t = 0; t < kRowVectors; ++t)
            cand[t] = V::load_cell(reinterpret_cast<const T*>(row_words + t * V::kLanes));
    }

    // `words`: the column's three plane words.
    Vec at(const uint64_t* words) const { return interpair_subst<V, P>(cand, words); }
};

template <typename V, int32_t P>
struct InterpairSubstRow<V, P, true> {
    using Vec = typename V::V;
    Vec low;   // entries 0 .. 7
    Vec high;  // entries 8 .. 15
    typename V::Key row;

    // Entry (a << P) | b holds subst[a * k + b] for a, b < k; the others
    // are never picked, since every code is below k.
    explicit InterpairSubstRow(const InterpairArgs& args) {
        alignas(64) typename V::T entries[16] = {};
        for (int32_t a = 0; a < args.k; ++a)
            for (int32_t b = 0; b < args.k; ++b)
                entries[(a << P) | b] = V::of_double(args.subst[int64_t{a} * args.k + b]);
        low = V::load_cell(entries);
        high = V::load_cell(entries + 8);
    }

    static constexpr int32_t kRowVectors = 1;

    // Lane l's key at row i: its A's letter code c (0 past its end) << P.
    static void prepare_row(const InterpairArgs& args, int64_t i, uint64_t* row_words) {
        alignas(64) typename V::KeyLane keys[V::kLanes];
        for (int32_t l = 0; l < V::kLanes; ++l) {
            const uint32_t code = i <= args.len_a[l] ? args.a[l][i - 1] : 0;
            keys[l] = static_cast<typename V::KeyLane>(code << P);
        }
        V::put_keys(row_words, keys);
    }

    void start_row(const uint64_t* row_words) { row = V::load_key(row_words); }

    // `words`: the column's first plane word, B's letter code per lane.
    Vec at(const uint64_t* words) const {
        return V::lookup(low, high, V::key_add(row, V::load_key(words)));
    }
};

// Vectors of row scratch per row: the substitution state of the row, and
// in local mode the row's best value and column so far, carried from one
// strip to the next.
template <typename V, int32_t P, bool Local>
constexpr int64_t interpair_row_vectors() {
    return InterpairSubstRow<V, P>::kRowVectors + (Local ? 2 : 0);
}

// The three planes of one call in V's cell type.
template <typename V>
struct InterpairPlanes {
    typename V::T* m;
    typename V::T* x;
    typename V::T* y;
};

// Rows 1 .. n_rows with P planes, global or local, strip by strip. Row 0 is
// already written. `rows`: the row scratch, interpair_row_vectors vectors
// (of kLanes words each) per row, row i's at i times that many (row 0's
// unused).
template <typename V, int32_t P, bool Local>
void interpair_rows(const InterpairArgs& args, InterpairPlanes<V> out, const uint64_t* planes,
                    uint64_t* rows) {
    using T = typename V::T;
    using Vec = typename V::V;
    using Subst = InterpairSubstRow<V, P>;
    constexpr int32_t L = V::kLanes;
    constexpr int64_t kRowWords = interpair_row_vectors<V, P, Local>() * L;
    constexpr int64_t kStrip = interpair_strip_columns<V>();
    const int64_t n = args.len_b;
    const int64_t row_len = (n + 1) * L;
    const Vec neg_inf = V::splat(V::neg_inf());
    const Vec zero = V::splat(T(0));
    const Vec open_a = V::splat(V::of_double(args.gap_open_a));
    const Vec extend_a = V::splat(V::of_double(args.gap_extend_a));
    const Vec open_b = V::splat(V::of_double(args.gap_open_b));
    const Vec extend_b = V::splat(V::of_double(args.gap_extend_b));

    // A lane past the end of its A continues with code 0; no traceback reads
    // those rows and they never enter its best.
    for (int64_t i = 1; i <= args.n_rows; ++i) Subst::prepare_row(args, i, rows + i * kRowWords);

    Subst subst(args);
    alignas(64) T row_best_lanes[L];
    alignas(64) T row_col_lanes[L];
    double best[L];
    double best_i[L];
    double best_j[L];
    for (int32_t l = 0; l < L; ++l) {
        best[l] = 0.0;
        best_i[l] = 0.0;
        best_j[l] = 0.0;
    }

    // Strip s covers columns j0 .. j1; with no columns one strip writes
    // column 0.
    const int64_t strips = n == 0 ? 1 : (n + kStrip - 1) / kStrip;
    for (int64_t strip = 0; strip < strips; ++strip) {
        const int64_t j0 = 1 + strip * kStrip;
        const int64_t j1 = n < j0 + kStrip - 1 ? n : j0 + kStrip - 1;
        const bool first_strip = strip == 0;
        const bool last_strip = strip == strips - 1;
        // Local: each column's number, read where a better cell is taken
        // instead of counted along the row (the count would be one more
        // floating-point operation per cell).
        alignas(64) T col_numbers[Local ? kStrip * L : 1];
        if constexpr (Local)
            for (int64_t j = j0; j <= j1; ++j)
                V::store_cell(col_numbers + (j - j0) * L, V::splat(static_cast<T>(j)));
        for (int64_t i = 1; i <= args.n_rows; ++i) {
            uint64_t* row_words = rows + i * kRowWords;
            subst.start_row(row_words);
            T* m_cur = out.m + i * row_len;
            T* x_cur = out.x + i * row_len;
            T* y_cur = out.y + i * row_len;
            const T* m_up = m_cur - row_len;
            const T* x_up = x_cur - row_len;
            const T* y_up = y_cur - row_len;

            // Carried along the row: the left cell's Y and its gap-in-A
            // opening candidate max(X, M) - open_a; the upper-left cell's X
            // and max(Y, M). The first strip starts at column 0: global M
            // and Y -infinity, X the gap-in-B chain, formed as
            // +0.0 - (i * extend + open); local M 0, X and Y -infinity. A
            // later strip starts from the cells of column j0 - 1.
            const int64_t left = (j0 - 1) * L;
            Vec y_left;
            Vec open_left;
            if (first_strip) {
                const Vec m_left = Local ? zero : neg_inf;
                const Vec x_left =
                    Local ? neg_inf
                          : V::splat(V::of_double(0.0 - (static_cast<double>(i) *
                                                                 args.gap_extend_b +
                                                             args.gap_open_b)));
                y_left = neg_inf;
                V::store_cell(m_cur, m_left);
                V::store_cell(x_cur, x_left);
                V::store_cell(y_cur, y_left);
                open_left = V::sub(V::max(x_left, m_left), open_a);
            } else {
                y_left = V::load_cell(y_cur + left);
                open_left = V::sub(V::max(V::load_cell(x_cur + left), V::load_cell(m_cur + left)),
                                   open_a);
            }
            Vec x_diag = V::load_cell(x_up + left);
            Vec ym_diag = V::max(V::load_cell(y_up + left), V::load_cell(m_up + left));

            // Local: the row's best so far (-infinity before its first
            // column) and its column, kept in the row scratch between strips.
            uint64_t* const row_best_words = Local ? row_words + Subst::kRowVectors * L : nullptr;
            T* const row_best_at = Local ? reinterpret_cast<T*>(row_best_words) : nullptr;
            T* const row_col_at = Local ? reinterpret_cast<T*>(row_best_words + L) : nullptr;
            Vec row_best = neg_inf;
            Vec row_col = zero;
            if (Local && !first_strip) {
                row_best = V::load_cell(row_best_at);
                row_col = V::load_cell(row_col_at);
            }
            // The recurrences in factored form. Subtracting a fixed cost is
            // monotone in IEEE arithmetic, so max(p - c, q - c) equals
            // max(p, q) - c as a value, and max is associative as a value;
            // hence
            //   M = S + max(max(Y, M), X) of the upper-left cell,
            //   X = max(X, max(Y, M) - open_b) - extend_b of the cell above,
            //   Y = max(Y, max(X, M) - open_a) - extend_a of the left cell
            // give the values of the scalar fill's three-candidate maxima
            // with each cost subtracted one at a time, and max(Y, M) of a
            // cell serves both its X below and its M below right.
            for (int64_t j = j0; j <= j1; ++j) {
                const int64_t at = j * L;
                const Vec s = subst.at(planes + 3 * at);
                const Vec x_above = V::load_cell(x_up + at);
                const Vec ym_above = V::max(V::load_cell(y_up + at), V::load_cell(m_up + at));

                Vec m = V::add(s, V::max(ym_diag, x_diag));
                // Local clamp by max_by_bits (zero is +0.0): where a level
                // takes it on the integer units it may give +0.0 for -0.0 and
                // differs only for NaN, both of which the fill leaves free.
                if constexpr (Local) m = V::max_by_bits(zero, m);
                const Vec x = V::sub(V::max(x_above, V::sub(ym_above, open_b)), extend_b);
                const Vec y = V::sub(V::max(y_left, open_left), extend_a);
                V::store_cell(m_cur + at, m);
                V::store_cell(x_cur + at, x);
                V::store_cell(y_cur + at, y);
                // max(X, M) serves the opening of Y to the right and, with
                // Y, the local cell value max(Y, X, M).
                const Vec xm = V::max(x, m);
                if constexpr (Local) {
                    const Vec value = V::max(y, xm);
                    const typename V::Mask better = V::lt(row_best, value);
                    row_best = V::select(better, value, row_best);
                    row_col = V::select(better, V::load_cell(col_numbers + (j - j0) * L), row_col);
                }
                open_left = V::sub(xm, open_a);
                y_left = y;
                x_diag = x_above;
                ym_diag = ym_above;
            }
            if constexpr (Local) {
                if (!last_strip) {
                    V::store_cell(row_best_at, row_best);
                    V::store_cell(row_col_at, row_col);
                    continue;
                }
                V::store_cell(row_best_lanes, row_best);
                V::store_cell(row_col_lanes, row_col);
                for (int32_t l = 0; l < L; ++l) {
                    const double row_best_value = static_cast<double>(row_best_lanes[l]);
                    if (i <= args.len_a[l] && best[l] < row_best_value) {
                        best[l] = row_best_value;
                        best_i[l] = static_cast<double>(i);
                        best_j[l] = static_cast<double>(row_col_lanes[l]);
                    }
                }
            }
        }
    }
    if constexpr (Local) {
        for (int32_t l = 0; l < L; ++l) {
            args.best_score[l] = best[l];
            args.best_i[l] = static_cast<int32_t>(best_i[l]);
            args.best_j[l] = static_cast<int32_t>(best_j[l]);
        }
    }
}

// The plane count as a compile-time value, for with_plane_count.
template <int32_t P>
struct PlaneCount {
    static constexpr int32_t value = P;
};

// Calls `f` with PlaneCount<plane_count> (3 for every count above 2) and
// returns what it returns.
template <typename F>
auto with_plane_count(int32_t plane_count, F f) {
    switch (plane_count) {
        case 0:
            return f(PlaneCount<0>{});
        case 1:
            return f(PlaneCount<1>{});
        case 2:
            return f(PlaneCount<2>{});
        default:
            return f(PlaneCount<3>{});
    }
}

// Column j's words, from word 3 j L on: with a lookup, B's letter codes
// (kLanes lanes of KeyLane); otherwise P bit planes, plane p all ones in
// the lanes whose code of B has bit p set.
template <typename V, int32_t P>
void interpair_column_words(const InterpairArgs& args, uint64_t* planes) {
    constexpr int32_t L = V::kLanes;
    for (int64_t j = 1; j <= args.len_b && P > 0; ++j) {
        if constexpr (interpair_lookup_subst<V>(P)) {
            alignas(64) typename V::KeyLane codes[L];
            for (int32_t l = 0; l < L; ++l) codes[l] = args.b[l][j - 1];
            V::put_keys(planes + 3 * j * L, codes);
        } else {
            for (int32_t l = 0; l < L; ++l) {
                const uint32_t code = args.b[l][j - 1];
                for (int32_t p = 0; p < P; ++p)
                    planes[(3 * j + p) * L + l] = ((code >> p) & 1u) != 0 ? ~uint64_t{0} : 0;
            }
        }
    }
}

// The whole call into `out`, in V's cell type: row 0, the column words,
// then the rows.
template <typename V>
void interpair_fill_planes(const InterpairArgs& args, InterpairPlanes<V> out) {
    using T = typename V::T;
    using Vec = typename V::V;
    constexpr int32_t L = V::kLanes;
    const int64_t n = args.len_b;
    const bool local = args.local == 1;
    const Vec neg_inf = V::splat(V::neg_inf());
    const Vec zero = V::splat(T(0));

    // Row 0. Global: M[0][0] = +0.0 and Y[0][j] = +0.0 - (j * extend + open);
    // local: M 0 along the row. Everything else -infinity.
    V::store_cell(out.m, zero);
    V::store_cell(out.x, neg_inf);
    V::store_cell(out.y, neg_inf);
    for (int64_t j = 1; j <= n; ++j) {
        const int64_t at = j * L;
        V::store_cell(out.m + at, local ? zero : neg_inf);
        V::store_cell(out.x + at, neg_inf);
        V::store_cell(out.y + at,
                      local ? neg_inf
                            : V::splat(V::of_double(
                                  0.0 - (static_cast<double>(j) * args.gap_extend_a +
                                         args.gap_open_a))));
    }

    // The column words, three vectors per column, then the row scratch.
    const int32_t plane_count = interpair_plane_count<V>(args.k);
    const int64_t plane_words = 3 * (n + 1) * L;
    const int64_t row_vectors = with_plane_count(plane_count, [local](auto planes_of) {
        constexpr int32_t P = decltype(planes_of)::value;
        return local ? interpair_row_vectors<V, P, true>() : interpair_row_vectors<V, P, false>();
    });
    const int64_t row_words = row_vectors * L;
    uint64_t* planes =
        grow_interpair_bitplanes(L, plane_words + (int64_t{args.n_rows} + 1) * row_words);
    uint64_t* rows = planes + plane_words;

    with_plane_count(plane_count, [&](auto planes_of) {
        constexpr int32_t P = decltype(planes_of)::value;
        interpair_column_words<V, P>(args, planes);
        if (local)
            interpair_rows<V, P, true>(args, out, planes, rows);
        else
            interpair_rows<V, P, false>(args, out, planes, rows);
    });
}

// Whether a call runs on whole-number lanes: the matrix and the costs pass
// the striped fill's whole-number test over the call's largest problem
// (n_rows rows, len_b columns), which bounds every value of every lane.
template <typename V, typename W>
bool interpair_whole_costs(const InterpairArgs& args) {
    StripedFillArgs<double> problem{};
    problem.len_a = args.n_rows;
    problem.len_b = args.len_b;
    problem.subst = args.subst;
    problem.k = args.k;
    problem.gap_open_a = args.gap_open_a;
    problem.gap_extend_a = args.gap_extend_a;
    problem.gap_open_b = args.gap_open_b;
    problem.gap_extend_b = args.gap_extend_b;
    return whole_number_costs<V, W>(problem);
}

template <typename V>
void interpair_fill(InterpairArgs& args) {
    if constexpr (V::kWholeLanes) {
        using W = typename V::Whole;
        if (interpair_whole_costs<V, W>(args)) {
            args.planes_whole = 1;
            // int32 cells in the planes' storage; the units reach it through
            // vector loads and stores only, which may alias it.
            interpair_fill_planes<W>(args, InterpairPlanes<W>{
                                               reinterpret_cast<int32_t*>(args.m_table),
                                               reinterpret_cast<int32_t*>(args.x_table),
                                               reinterpret_cast<int32_t*>(args.y_table)});
            return;
        }
    }
    args.planes_whole = 0;
    interpair_fill_planes<V>(args, InterpairPlanes<V>{args.m_table, args.x_table, args.y_table});
}

}  // namespace tavelo::simd
