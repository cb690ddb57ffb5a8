#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/affine_passes.h"
#include "engine/affine_row.h"

namespace tavelo {

namespace {

// The codes of several columns at once on the baseline vector unit. The
// comparisons are exact, so every code is that of tie_code; only the
// branches of a column-by-column loop (the comparisons are data-dependent
// and mispredict) are avoided. Integer lanes hold the codes: a compare
// yields -1 (true) or 0, so 2 + (from_x >= from_y) is 1 or 2.
struct DoubleLanes {
    // Four doubles in two registers, so that a step stores four codes at
    // once like the float step.
    struct Vec {
        __m128d lo;
        __m128d hi;
    };
    struct Mask {
        __m128i lo;
        __m128i hi;
    };
    static constexpr int32_t kWidth = 4;
    static Vec load(const double* p) { return Vec{_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
    static Vec splat(double v) { return Vec{_mm_set1_pd(v), _mm_set1_pd(v)}; }
    static Vec sub(Vec p, Vec q) { return Vec{_mm_sub_pd(p.lo, q.lo), _mm_sub_pd(p.hi, q.hi)}; }
    static Mask ge(Vec p, Vec q) {
        return Mask{_mm_castpd_si128(_mm_cmpge_pd(p.lo, q.lo)),
                    _mm_castpd_si128(_mm_cmpge_pd(p.hi, q.hi))};
    }
    static Mask le(Vec p, Vec q) {
        return Mask{_mm_castpd_si128(_mm_cmple_pd(p.lo, q.lo)),
                    _mm_castpd_si128(_mm_cmple_pd(p.hi, q.hi))};
    }
    static Mask int_splat(int32_t v) { return Mask{_mm_set1_epi64x(v), _mm_set1_epi64x(v)}; }
    static Mask int_add(Mask p, Mask q) {
        return Mask{_mm_add_epi64(p.lo, q.lo), _mm_add_epi64(p.hi, q.hi)};
    }
    static Mask bit_and(Mask p, Mask q) {
        return Mask{_mm_and_si128(p.lo, q.lo), _mm_and_si128(p.hi, q.hi)};
    }
    static Mask bit_andnot(Mask p, Mask q) {
        return Mask{_mm_andnot_si128(p.lo, q.lo), _mm_andnot_si128(p.hi, q.hi)};
    }
    static Mask bit_or(Mask p, Mask q) {
        return Mask{_mm_or_si128(p.lo, q.lo), _mm_or_si128(p.hi, q.hi)};
    }
    static void store_codes(uint8_t* out, Mask codes) {
        // The low dword of each 64-bit lane, in order, then narrowed to bytes.
        const __m128i dwords = _mm_unpacklo_epi64(_mm_shuffle_epi32(codes.lo, 0x08),
                                                  _mm_shuffle_epi32(codes.hi, 0x08));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(dwords, dwords), dwords);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out, &four, sizeof four);
    }
};

struct FloatLanes {
    using Vec = __m128;
    static constexpr int32_t kWidth = 4;
    static Vec load(const float* p) { return _mm_loadu_ps(p); }
    static Vec splat(float v) { return _mm_set1_ps(v); }
    static Vec sub(Vec p, Vec q) { return _mm_sub_ps(p, q); }
    static __m128i ge(Vec p, Vec q) { return _mm_castps_si128(_mm_cmpge_ps(p, q)); }
    static __m128i le(Vec p, Vec q) { return _mm_castps_si128(_mm_cmple_ps(p, q)); }
    using Mask = __m128i;
    static __m128i int_splat(int32_t v) { return _mm_set1_epi32(v); }
    static __m128i int_add(__m128i p, __m128i q) { return _mm_add_epi32(p, q); }
    static __m128i bit_and(__m128i p, __m128i q) { return _mm_and_si128(p, q); }
    static __m128i bit_andnot(__m128i p, __m128i q) { return _mm_andnot_si128(p, q); }
    static __m128i bit_or(__m128i p, __m128i q) { return _mm_or_si128(p, q); }
    static void store_codes(uint8_t* out, __m128i codes) {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(codes, codes), codes);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out, &four, sizeof four);
    }
};

template <typename L>
inline typename L::Mask tie_codes(typename L::Vec from_m, typename L::Vec from_x,
                                  typename L::Vec from_y) {
    const typename L::Mask m_wins = L::bit_and(L::ge(from_m, from_x), L::ge(from_m, from_y));
    const typename L::Mask x_or_y = L::int_add(L::int_splat(2), L::ge(from_x, from_y));
    return L::bit_andnot(m_wins, x_or_y);
}

// The pointer bytes of row i >= 1, columns 1..n, from the finished rows
// i - 1 (prev) and i (cur): each byte applies the tie rule to the very
// candidates that the value's maximum compared in the fill, formed with the
// same operations. Every column is independent of the others.
template <typename T, bool kLocal>
void pointer_codes(const T* const* prev, const T* const* cur, uint8_t* code_m, uint8_t* code_x,
                   uint8_t* code_y, int32_t n, const AffineCosts<T>& c) {
    using L = std::conditional_t<std::is_same_v<T, double>, DoubleLanes, FloatLanes>;
    using Vec = typename L::Vec;
    const Vec open_a = L::splat(c.open_a);
    const Vec extend_a = L::splat(c.extend_a);
    const Vec open_b = L::splat(c.open_b);
    const Vec extend_b = L::splat(c.extend_b);
    int32_t j = 1;
    for (; j + L::kWidth - 1 <= n; j += L::kWidth) {
        typename L::Mask from_diag = tie_codes<L>(
            L::load(prev[0] + j - 1), L::load(prev[1] + j - 1), L::load(prev[2] + j - 1));
        if constexpr (kLocal) {
            // A local alignment may begin at any cell whose M is not above 0.
            const typename L::Mask starts = L::le(L::load(cur[0] + j), L::splat(T(0)));
            from_diag = L::bit_or(L::bit_and(starts, L::int_splat(kStartCode)),
                                  L::bit_andnot(starts, from_diag));
        }
        L::store_codes(code_m + j, from_diag);
        L::store_codes(code_x + j,
                       tie_codes<L>(L::sub(L::sub(L::load(prev[0] + j), open_b), extend_b),
                                    L::sub(L::load(prev[1] + j), extend_b),
                                    L::sub(L::sub(L::load(prev[2] + j), open_b), extend_b)));
        L::store_codes(code_y + j,
                       tie_codes<L>(L::sub(L::sub(L::load(cur[0] + j - 1), open_a), extend_a),
                                    L::sub(L::sub(L::load(cur[1] + j - 1), open_a), extend_a),
                                    L::sub(L::load(cur[2] + j - 1), extend_a)));
    }
    for (; j <= n; ++j) {
        uint8_t from_diag = tie_code(prev[0][j - 1], prev[1][j - 1], prev[2][j - 1]);
        if constexpr (kLocal)
            if (cur[0][j] <= T(0)) from_diag = kStartCode;
        code_m[j] = from_diag;
        code_x[j] = tie_code((prev[0][j] - c.open_b) - c.extend_b, prev[1][j] - c.extend_b,
                             (prev[2][j] - c.open_b) - c.extend_b);
        code_y[j] = tie_code((cur[0][j - 1] - c.open_a) - c.extend_a,
                             (cur[1][j - 1] - c.open_a) - c.extend_a, cur[2][j - 1] - c.extend_a);
    }
}

template <typename T, bool kLocal>
void fill(EngineCore<T>& engine, DpBufferT<T>& buf) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const int64_t stride = engine.stride;
    const int64_t k = engine.k;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);

    const auto cells = static_cast<std::size_t>(engine.cells);
    for (HugeVector<uint8_t>* plane : {&buf.ptr_m, &buf.ptr_x, &buf.ptr_y})
        if (plane->size() < cells) plane->resize(cells);
    const auto row_size = static_cast<std::size_t>(stride);
    for (HugeVector<T>* row : {&buf.roll_0, &buf.roll_1, &buf.roll_2, &buf.roll_3, &buf.roll_4,
                               &buf.roll_5})
        if (row->size() < row_size) row->resize(row_size);
    // Scores of the row being computed and of the row before; they exchange
    // roles after every row.
    T* cur[3] = {buf.roll_0.data(), buf.roll_1.data(), buf.roll_2.data()};
    T* prev[3] = {buf.roll_3.data(), buf.roll_4.data(), buf.roll_5.data()};
    uint8_t* code_m = buf.ptr_m.data();
    uint8_t* code_x = buf.ptr_x.data();
    uint8_t* code_y = buf.ptr_y.data();

    // Row 0: the mode's boundary scores (global closed forms, -(index *
    // extend + open) with the index converted to T). M starts everywhere, X
    // has no predecessor, Y runs back along the row to the M start at (0, 0).
    for (int32_t j = 0; j <= n; ++j) {
        prev[0][j] = kLocal || j == 0 ? T(0) : kNegInf;
        prev[1][j] = kNegInf;
        prev[2][j] =
            kLocal || j == 0 ? kNegInf : -(static_cast<T>(j) * costs.extend_a + costs.open_a);
        code_m[j] = kStartCode;
        code_x[j] = 0;
        code_y[j] = j < 2 ? 0 : 2;
    }

    engine.end_i = 0;
    engine.end_j = 0;
    engine.end_state = 0;
    // Local: the first strictly best cell in row-major order is the first
    // row, in order, whose own best beats the running best.
    T best = 0;
    for (int32_t i = 1; i <= m; ++i) {
        const int64_t row = i * stride;
        // Column 0: X runs back up the column to the M start at (0, 0).
        cur[0][0] = kLocal ? T(0) : kNegInf;
        cur[1][0] = kLocal ? kNegInf : -(static_cast<T>(i) * costs.extend_b + costs.open_b);
        cur[2][0] = kNegInf;
        code_m[row] = kStartCode;
        code_x[row] = i == 1 ? 0 : 1;
        code_y[row] = 0;
        AffineRow<T> values = start_affine_row<T>({prev[0], prev[1], prev[2]},
                                                  {cur[0], cur[1], cur[2]},
                                                  engine.subst + engine.a[i - 1] * k, 1);
        for (int32_t j = 1; j <= n; ++j) affine_cell<T, kLocal>(values, engine.b, j, costs);
        pointer_codes<T, kLocal>(prev, cur, code_m + row, code_x + row, code_y + row, n, costs);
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
