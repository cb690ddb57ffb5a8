#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/affine_row.h"

namespace tavelo {

namespace {

// Four columns at once on the baseline vector unit. Lane operations are the
// scalar ones (IEEE subtraction and addition, MAX with exact_max's operand
// order, exact comparisons), so every value and code is that of affine_cell
// and tie_code; a column-by-column loop would pay for the data-dependent
// comparisons with mispredicted branches.

// The codes of four columns, one per 32-bit lane for both element types: a
// compare yields -1 (true) or 0, so 2 + (from_x >= from_y) is 1 or 2.
struct CodeLanes {
    using Mask = __m128i;
    static Mask int_splat(int32_t v) { return _mm_set1_epi32(v); }
    static Mask int_add(Mask p, Mask q) { return _mm_add_epi32(p, q); }
    static Mask bit_and(Mask p, Mask q) { return _mm_and_si128(p, q); }
    static Mask bit_andnot(Mask p, Mask q) { return _mm_andnot_si128(p, q); }
    static Mask bit_or(Mask p, Mask q) { return _mm_or_si128(p, q); }
    // The codes of M, X and Y, narrowed to bytes together, into their planes.
    static void store_codes(uint8_t* out_m, uint8_t* out_x, uint8_t* out_y, Mask m, Mask x,
                            Mask y) {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(m, x), _mm_packs_epi32(y, y));
        store_four(out_m, bytes);
        store_four(out_x, _mm_srli_si128(bytes, 4));
        store_four(out_y, _mm_srli_si128(bytes, 8));
    }
    static void store_four(uint8_t* out, __m128i bytes) {
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out, &four, sizeof four);
    }
};

struct DoubleLanes : CodeLanes {
    // Four doubles in two registers, so that a step handles four columns
    // like the float step.
    struct Vec {
        __m128d lo;
        __m128d hi;
    };
    static constexpr int32_t kWidth = 4;
    static Vec load(const double* p) { return Vec{_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
    static Vec splat(double v) { return Vec{_mm_set1_pd(v), _mm_set1_pd(v)}; }
    static Vec set(double v0, double v1, double v2, double v3) {
        return Vec{_mm_set_pd(v1, v0), _mm_set_pd(v3, v2)};
    }
    static void store(double* p, Vec v) {
        _mm_storeu_pd(p, v.lo);
        _mm_storeu_pd(p + 2, v.hi);
    }
    static Vec sub(Vec p, Vec q) { return Vec{_mm_sub_pd(p.lo, q.lo), _mm_sub_pd(p.hi, q.hi)}; }
    static Vec add(Vec p, Vec q) { return Vec{_mm_add_pd(p.lo, q.lo), _mm_add_pd(p.hi, q.hi)}; }
    // Lane by lane exact_max(p, q): MAXPD returns its second operand unless
    // the first is greater.
    static Vec max(Vec p, Vec q) { return Vec{_mm_max_pd(p.lo, q.lo), _mm_max_pd(p.hi, q.hi)}; }
    // The last lane of p followed by the first three of q: the values one
    // column to the left of q's when p holds the four columns before.
    static Vec shift_in(Vec p, Vec q) {
        return Vec{_mm_shuffle_pd(p.hi, q.lo, 1), _mm_shuffle_pd(q.lo, q.hi, 1)};
    }
    // Whether some lane of p is greater than the same lane of q.
    static bool any_gt(Vec p, Vec q) {
        return (_mm_movemask_pd(_mm_cmpgt_pd(p.lo, q.lo)) |
                _mm_movemask_pd(_mm_cmpgt_pd(p.hi, q.hi))) != 0;
    }
    static Mask ge(Vec p, Vec q) {
        return narrow(_mm_cmpge_pd(p.lo, q.lo), _mm_cmpge_pd(p.hi, q.hi));
    }
    static Mask le(Vec p, Vec q) {
        return narrow(_mm_cmple_pd(p.lo, q.lo), _mm_cmple_pd(p.hi, q.hi));
    }
    // Four 64-bit masks (all ones or zero) as four 32-bit ones, in order.
    static Mask narrow(__m128d lo, __m128d hi) {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
    }
};

struct FloatLanes : CodeLanes {
    using Vec = __m128;
    static constexpr int32_t kWidth = 4;
    static Vec load(const float* p) { return _mm_loadu_ps(p); }
    static Vec splat(float v) { return _mm_set1_ps(v); }
    static Vec set(float v0, float v1, float v2, float v3) { return _mm_set_ps(v3, v2, v1, v0); }
    static void store(float* p, Vec v) { _mm_storeu_ps(p, v); }
    static Vec sub(Vec p, Vec q) { return _mm_sub_ps(p, q); }
    static Vec add(Vec p, Vec q) { return _mm_add_ps(p, q); }
    // Lane by lane exact_max(p, q), as MAXPS computes it.
    static Vec max(Vec p, Vec q) { return _mm_max_ps(p, q); }
    // The last lane of p followed by the first three of q.
    static Vec shift_in(Vec p, Vec q) {
        return _mm_castsi128_ps(_mm_or_si128(_mm_slli_si128(_mm_castps_si128(q), 4),
                                             _mm_srli_si128(_mm_castps_si128(p), 12)));
    }
    static bool any_gt(Vec p, Vec q) { return _mm_movemask_ps(_mm_cmpgt_ps(p, q)) != 0; }
    static Mask ge(Vec p, Vec q) { return _mm_castps_si128(_mm_cmpge_ps(p, q)); }
    static Mask le(Vec p, Vec q) { return _mm_castps_si128(_mm_cmple_ps(p, q)); }
};

template <typename L>
inline typename L::Mask tie_codes(typename L::Vec from_m, typename L::Vec from_x,
                                  typename L::Vec from_y) {
    const typename L::Mask m_wins = L::bit_and(L::ge(from_m, from_x), L::ge(from_m, from_y));
    const typename L::Mask x_or_y = L::int_add(L::int_splat(2), L::ge(from_x, from_y));
    return L::bit_andnot(m_wins, x_or_y);
}

// Local rows: on entry the columns j .. j + 3 are final, M and X in the row
// and Y in `y` (also in the row), and row.best, row.best_j and
// row.best_state are those of the first strictly best cell before column j.
// The four columns are taken in order, each as affine_cell takes its cell; a
// cell can beat the best only when one of its three values does, which is
// rare, so the exact rule runs behind a test of all four columns at once.
template <typename L, typename T>
inline void keep_first_best(AffineRow<T>& row, int32_t j, typename L::Vec m, typename L::Vec x,
                            const T (&y)[L::kWidth]) {
    const typename L::Vec best = L::splat(row.best);
    if (!(L::any_gt(m, best) || L::any_gt(x, best) ||
          L::any_gt(L::set(y[0], y[1], y[2], y[3]), best)))
        return;
    for (int32_t k = 0; k < L::kWidth; ++k) {
        const T cm = row.cur_m[j + k];
        const T cx = row.cur_x[j + k];
        const T cy = y[k];
        if ((cm > row.best) | (cx > row.best) | (cy > row.best)) {
            const int32_t state = tie_rule_state(cm, cx, cy);
            const T value = state == 0 ? cm : (state == 1 ? cx : cy);
            if (value > row.best) {
                row.best = value;
                row.best_j = j + k;
                row.best_state = state;
            }
        }
    }
}

// Row i >= 1 from column 1, four columns at a time while four remain; returns
// the first column left to compute. On entry row i - 1 (prev) is final and
// row i (cur) holds column 0, which `row` also carries as its left cell. M and
// X read row i - 1 only, so four columns of them, their bytes and the open
// candidates of Y (from M and X one column to the left) are computed at
// once; only Y's extension along the row is a chain, run column by column.
// Every value is the very operation of affine_cell, every byte the tie rule
// on the candidates the value's maximum compared. Local rows keep their
// first strictly best cell in `row` as affine_cell does.
template <typename T, bool kLocal>
int32_t pointer_columns_sse2(AffineRow<T>& row, const uint8_t* b, uint8_t* code_m,
                             uint8_t* code_x, uint8_t* code_y, int32_t n,
                             const AffineCosts<T>& c) {
    using L = std::conditional_t<std::is_same_v<T, double>, DoubleLanes, FloatLanes>;
    using Vec = typename L::Vec;
    const Vec open_a = L::splat(c.open_a);
    const Vec extend_a = L::splat(c.extend_a);
    const Vec open_b = L::splat(c.open_b);
    const Vec extend_b = L::splat(c.extend_b);
    const T* s = row.subst_row;
    // The last lanes hold M and X at column j - 1.
    Vec before_m = L::splat(row.left_m);
    Vec before_x = L::splat(row.left_x);
    T chain_y = row.left_y;
    int32_t j = 1;
    for (; j + L::kWidth - 1 <= n; j += L::kWidth) {
        const Vec diag_m = L::load(row.prev_m + j - 1);
        const Vec diag_x = L::load(row.prev_x + j - 1);
        const Vec diag_y = L::load(row.prev_y + j - 1);
        Vec m = L::add(L::max(diag_y, L::max(diag_x, diag_m)),
                       L::set(s[b[j - 1]], s[b[j]], s[b[j + 1]], s[b[j + 2]]));
        typename L::Mask from_diag = tie_codes<L>(diag_m, diag_x, diag_y);
        if constexpr (kLocal) {
            const Vec zero = L::splat(T(0));
            m = L::max(zero, m);
            // A local alignment may begin at any cell whose M is not above 0.
            const typename L::Mask starts = L::le(m, zero);
            from_diag = L::bit_or(L::bit_and(starts, L::int_splat(kStartCode)),
                                  L::bit_andnot(starts, from_diag));
        }
        const Vec up_m = L::sub(L::sub(L::load(row.prev_m + j), open_b), extend_b);
        const Vec up_x = L::sub(L::load(row.prev_x + j), extend_b);
        const Vec up_y = L::sub(L::sub(L::load(row.prev_y + j), open_b), extend_b);
        const Vec x = L::max(up_y, L::max(up_x, up_m));
        L::store(row.cur_m + j, m);
        L::store(row.cur_x + j, x);
        const typename L::Mask from_up = tie_codes<L>(up_m, up_x, up_y);

        const Vec open_m = L::sub(L::sub(L::shift_in(before_m, m), open_a), extend_a);
        const Vec open_x = L::sub(L::sub(L::shift_in(before_x, x), open_a), extend_a);
        alignas(16) T open[L::kWidth];
        L::store(open, L::max(open_x, open_m));
        before_m = m;
        before_x = x;
        // The chain; extend[k] is Y at column j + k - 1 less extend_a.
        T extend[L::kWidth];
        T y[L::kWidth];
        for (int32_t k = 0; k < L::kWidth; ++k) {
            extend[k] = chain_y - c.extend_a;
            chain_y = exact_max(extend[k], open[k]);
            y[k] = chain_y;
            row.cur_y[j + k] = chain_y;
        }
        L::store_codes(
            code_m + j, code_x + j, code_y + j, from_diag, from_up,
            tie_codes<L>(open_m, open_x, L::set(extend[0], extend[1], extend[2], extend[3])));
        if constexpr (kLocal) keep_first_best<L>(row, j, m, x, y);
    }
    return j;
}

// Columns first .. n of row i >= 1, one by one through affine_cell. On entry
// rows i - 1 (prev) and i (cur) are final up to column first - 1; the left
// and upper-left cells are loaded into `row` here, and each cell's bytes are
// the tie rule on the candidates affine_cell compared.
template <typename T, bool kLocal>
void pointer_columns_scalar(AffineRow<T>& row, const uint8_t* b, uint8_t* code_m,
                            uint8_t* code_x, uint8_t* code_y, int32_t first, int32_t n,
                            const AffineCosts<T>& c) {
    row.left_m = row.cur_m[first - 1];
    row.left_x = row.cur_x[first - 1];
    row.left_y = row.cur_y[first - 1];
    row.diag_m = row.prev_m[first - 1];
    row.diag_x = row.prev_x[first - 1];
    row.diag_y = row.prev_y[first - 1];
    for (int32_t j = first; j <= n; ++j) {
        const T diag_m = row.diag_m;
        const T diag_x = row.diag_x;
        const T diag_y = row.diag_y;
        const T left_m = row.left_m;
        const T left_x = row.left_x;
        const T left_y = row.left_y;
        affine_cell<T, kLocal>(row, b, j, c);
        uint8_t from_diag = tie_code(diag_m, diag_x, diag_y);
        if constexpr (kLocal)
            if (row.cur_m[j] <= T(0)) from_diag = kStartCode;
        code_m[j] = from_diag;
        code_x[j] = tie_code((row.prev_m[j] - c.open_b) - c.extend_b, row.prev_x[j] - c.extend_b,
                             (row.prev_y[j] - c.open_b) - c.extend_b);
        code_y[j] = tie_code((left_m - c.open_a) - c.extend_a, (left_x - c.open_a) - c.extend_a,
                             left_y - c.extend_a);
    }
}

// Row i >= 1, columns 1..n, values and pointer bytes, from the finished row
// i - 1 (prev) into row i (cur, column 0 set): the columns in groups of four,
// then the last ones singly.
template <typename T, bool kLocal>
void pointer_row(AffineRow<T>& row, const uint8_t* b, uint8_t* code_m, uint8_t* code_x,
                 uint8_t* code_y, int32_t n, const AffineCosts<T>& c) {
    const int32_t j = pointer_columns_sse2<T, kLocal>(row, b, code_m, code_x, code_y, n, c);
    if (j <= n) pointer_columns_scalar<T, kLocal>(row, b, code_m, code_x, code_y, j, n, c);
}

// Grows the three pointer planes to the problem's cells and the six rolling
// rows to its stride; larger ones are left as they are.
template <typename T>
void grow_pointer_buffers(const EngineCore<T>& engine, DpBufferT<T>& buf) {
    const auto cells = static_cast<std::size_t>(engine.cells);
    for (HugeVector<uint8_t>* plane : {&buf.ptr_m, &buf.ptr_x, &buf.ptr_y})
        if (plane->size() < cells) plane->resize(cells);
    const auto row_size = static_cast<std::size_t>(engine.stride);
    for (HugeVector<T>* row : {&buf.roll_0, &buf.roll_1, &buf.roll_2, &buf.roll_3, &buf.roll_4,
                               &buf.roll_5})
        if (row->size() < row_size) row->resize(row_size);
}

// Row 0: the mode's boundary scores (global closed forms, -(index *
// extend + open) with the index converted to T) and their bytes. M starts
// everywhere, X has no predecessor, Y runs back along the row to the M start
// at (0, 0).
template <typename T, bool kLocal>
void pointer_row0(T* const (&row)[3], uint8_t* code_m, uint8_t* code_x, uint8_t* code_y,
                  int32_t n, const AffineCosts<T>& costs) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    for (int32_t j = 0; j <= n; ++j) {
        row[0][j] = kLocal || j == 0 ? T(0) : kNegInf;
        row[1][j] = kNegInf;
        row[2][j] =
            kLocal || j == 0 ? kNegInf : -(static_cast<T>(j) * costs.extend_a + costs.open_a);
        code_m[j] = kStartCode;
        code_x[j] = 0;
        code_y[j] = j < 2 ? 0 : 2;
    }
}

// Column 0 of row i >= 1 and its bytes: X runs back up the column to the M
// start at (0, 0); a local M starts there.
template <typename T, bool kLocal>
void pointer_column0(T* const (&row)[3], uint8_t* code_m, uint8_t* code_x, uint8_t* code_y,
                     int32_t i, const AffineCosts<T>& costs) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    row[0][0] = kLocal ? T(0) : kNegInf;
    row[1][0] = kLocal ? kNegInf : -(static_cast<T>(i) * costs.extend_b + costs.open_b);
    row[2][0] = kNegInf;
    code_m[0] = kStartCode;
    code_x[0] = i == 1 ? 0 : 1;
    code_y[0] = 0;
}

template <typename T, bool kLocal>
void fill(EngineCore<T>& engine, DpBufferT<T>& buf) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const int64_t stride = engine.stride;
    const int64_t k = engine.k;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    grow_pointer_buffers(engine, buf);
    // Scores of the row being computed and of the row before; they exchange
    // roles after every row.
    T* cur[3] = {buf.roll_0.data(), buf.roll_1.data(), buf.roll_2.data()};
    T* prev[3] = {buf.roll_3.data(), buf.roll_4.data(), buf.roll_5.data()};
    uint8_t* code_m = buf.ptr_m.data();
    uint8_t* code_x = buf.ptr_x.data();
    uint8_t* code_y = buf.ptr_y.data();
    pointer_row0<T, kLocal>(prev, code_m, code_x, code_y, n, costs);

    engine.end_i = 0;
    engine.end_j = 0;
    engine.end_state = 0;
    // Local: the first strictly best cell in row-major order is the first
    // row, in order, whose own best beats the running best.
    T best = 0;
    for (int32_t i = 1; i <= m; ++i) {
        const int64_t row = i * stride;
        pointer_column0<T, kLocal>(cur, code_m + row, code_x + row, code_y + row, i, costs);
        AffineRow<T> values = start_affine_row<T>({prev[0], prev[1], prev[2]},
                                                  {cur[0], cur[1], cur[2]},
                                                  engine.subst_matrix() + engine.a[i - 1] * k, 1);
        pointer_row<T, kLocal>(values, engine.b, code_m + row, code_x + row, code_y + row, n,
                               costs);
        if (kLocal && values.best > best) {
            best = values.best;
            engine.end_i = i;
            engine.end_j = values.best_j;
            engine.end_state = values.best_state;
        }
        std::swap(prev, cur);
    }

    if constexpr (kLocal) {
        engine.score = static_cast<double>(best);
    } else {
        // `prev` holds the last computed row (row 0 when m = 0).
        const T values[3] = {prev[0][n], prev[1][n], prev[2][n]};
        engine.end_state = tie_rule_state(values[0], values[1], values[2]);
        engine.score = static_cast<double>(values[engine.end_state]);
        engine.end_i = m;
        engine.end_j = n;
    }
    engine.has_pointers = true;
}

}  // namespace

template <typename T>
void affine_pointer_fill(EngineCore<T>& engine, bool local, DpBufferT<T>& buf) {
    if (local)
        fill<T, true>(engine, buf);
    else
        fill<T, false>(engine, buf);
}

template void affine_pointer_fill<float>(EngineCore<float>&, bool, DpBufferT<float>&);
template void affine_pointer_fill<double>(EngineCore<double>&, bool, DpBufferT<double>&);

}  // namespace tavelo
