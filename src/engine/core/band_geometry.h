#pragma once

#include <algorithm>
#include <cstdint>

namespace tavelo {

// Row limits of a banded problem: half-width w around a guide g of m + 1
// non-decreasing columns in [0, n], entry r read as the column at which the
// path enters row r. All sums are 64-bit, so w may be as large as INT32_MAX;
// lo, hi and the halo lie in [0, n]; first_computed is at least 1, so it
// passes hi when n = 0.
struct BandGeometry {
    const int32_t* guide;
    int64_t w;
    int32_t m;
    int32_t n;

    // lo(r) = max(g[r] - w, 0)
    int32_t lo(int32_t r) const {
        return static_cast<int32_t>(std::max<int64_t>(int64_t{guide[r]} - w, 0));
    }
    // hi(r) = min(n, w + max(g[r], g[r+1] - 1)) for r < m; min(n, g[m] + w) for r = m
    int32_t hi(int32_t r) const {
        const int64_t g = guide[r];
        const int64_t reach = r < m ? std::max<int64_t>(g, int64_t{guide[r + 1]} - 1) : g;
        return static_cast<int32_t>(std::min<int64_t>(n, reach + w));
    }
    // First column a forward pass computes in row r >= 1.
    int32_t first_computed(int32_t r) const { return std::max<int32_t>(1, lo(r)); }

    // Halo of row r: columns max(L - 1, 0) .. min(H + 1, n), L the least lo
    // and H the greatest hi over the rows r - 1, r, r + 1 that exist. It holds
    // the row's band and every neighbour a pass step reads.
    void halo(int32_t r, int32_t& first, int32_t& last) const {
        int64_t least = lo(r);
        int64_t greatest = hi(r);
        if (r > 0) {
            least = std::min<int64_t>(least, lo(r - 1));
            greatest = std::max<int64_t>(greatest, hi(r - 1));
        }
        if (r < m) {
            least = std::min<int64_t>(least, lo(r + 1));
            greatest = std::max<int64_t>(greatest, hi(r + 1));
        }
        first = static_cast<int32_t>(std::max<int64_t>(least - 1, 0));
        last = static_cast<int32_t>(std::min<int64_t>(greatest + 1, n));
    }

    // Rows 1 .. r0 whose column-0 cell lies in the band (g[r] <= w); the
    // guide never decreases, so they are the leading rows.
    int32_t column0_rows() const {
        int32_t r = 0;
        while (r < m && int64_t{guide[r + 1]} <= w) ++r;
        return r;
    }

    // A global pass's corner (m, n) lies in the last row's band.
    bool corner_in_band() const { return int64_t{guide[m]} + w >= n; }
};

// Columns of row r that a sweep visits: the band's columns of the row, or the
// whole row when `band` is null (a full pass). `from_zero` also takes column 0
// where the row reaches it; otherwise the span starts at column 1 at least.
struct RowSpan {
    const BandGeometry* band;
    int32_t n;
    int32_t first(int32_t r, bool from_zero) const {
        if (band == nullptr) return from_zero ? 0 : 1;
        return from_zero ? band->lo(r) : band->first_computed(r);
    }
    int32_t last(int32_t r) const { return band != nullptr ? band->hi(r) : n; }
};

// Writes value into the halo of every row of a row-wise table of
// (m + 1) * stride elements.
template <typename V>
inline void fill_band_halo(const BandGeometry& band, V* table, int64_t stride, V value) {
    for (int32_t r = 0; r <= band.m; ++r) {
        int32_t first = 0;
        int32_t last = 0;
        band.halo(r, first, last);
        std::fill(table + r * stride + first, table + r * stride + last + 1, value);
    }
}

// The part of fill_band_halo that a forward pass needs when it then writes
// every cell it computes (columns first_computed(r) .. hi(r) of each row
// r >= 1, without reading them first): the whole halo of row 0, and in the
// other rows the halo columns left and right of the computed ones. Once
// the pass has run, every halo cell holds what it would hold after
// fill_band_halo, while the band cells are written once instead of twice.
// fill_band_row_margins does it for row r alone, at `row`, its column 0.
template <typename V>
inline void fill_band_row_margins(const BandGeometry& band, int32_t r, V* row, V value) {
    int32_t first = 0;
    int32_t last = 0;
    band.halo(r, first, last);
    const int32_t computed_first = band.first_computed(r);
    const int32_t computed_last = band.hi(r);
    if (r == 0 || computed_last < computed_first) {
        std::fill(row + first, row + last + 1, value);
        return;
    }
    std::fill(row + first, row + computed_first, value);
    std::fill(row + computed_last + 1, row + last + 1, value);
}

template <typename V>
inline void fill_band_margins(const BandGeometry& band, V* table, int64_t stride, V value) {
    for (int32_t r = 0; r <= band.m; ++r) fill_band_row_margins(band, r, table + r * stride, value);
}

// Writes value into column 0 of rows 1..m where a pass can read it: every
// row of a full pass (band null), the rows whose halo starts at column 0 in
// a banded one. Elsewhere column 0 lies outside every halo and is never
// read.
template <typename V>
inline void fill_column0(const BandGeometry* band, int32_t m, V* table, int64_t stride, V value) {
    for (int32_t r = 1; r <= m; ++r) {
        if (band != nullptr) {
            int32_t first = 0;
            int32_t last = 0;
            band->halo(r, first, last);
            if (first != 0) continue;
        }
        table[r * stride] = value;
    }
}

}  // namespace tavelo
