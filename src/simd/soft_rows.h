#pragma once

#include <cstdint>

// Row limits of the soft kernels, the same as the engine's band geometry:
// half-width w around a guide g of m + 1 non-decreasing columns, or the
// whole row of a full problem (guide null). A template over the unit's
// vector type so that each unit keeps its own copy.

namespace tavelo::simd {

template <class V>
struct SoftRows {
    const int32_t* guide;
    int64_t w;
    int32_t m;
    int32_t n;

    // lo(r) = max(g[r] - w, 0)
    int32_t lo(int32_t r) const {
        if (guide == nullptr) return 0;
        const int64_t v = int64_t{guide[r]} - w;
        return v < 0 ? 0 : static_cast<int32_t>(v);
    }
    // hi(r) = min(n, w + max(g[r], g[r+1] - 1)) for r < m; min(n, g[m] + w) for r = m
    int32_t hi(int32_t r) const {
        if (guide == nullptr) return n;
        const int64_t g = guide[r];
        const int64_t next = r < m ? int64_t{guide[r + 1]} - 1 : g;
        const int64_t reach = (next > g ? next : g) + w;
        return reach > n ? n : static_cast<int32_t>(reach);
    }
    // The columns of row r a sweep visits; from_zero also takes column 0
    // where the row reaches it.
    int32_t first(int32_t r, bool from_zero) const {
        const int32_t low = lo(r);
        return from_zero || low >= 1 ? low : 1;
    }
    int32_t last(int32_t r) const { return hi(r); }
    // The halo of row r, the cells of the row that the tables define:
    // columns max(L - 1, 0)..min(H + 1, n), L the least lo and H the
    // greatest hi over the rows r - 1, r, r + 1 that exist.
    void halo(int32_t r, int32_t& from, int32_t& to) const {
        int32_t least = lo(r);
        int32_t greatest = hi(r);
        if (r > 0) {
            least = lo(r - 1) < least ? lo(r - 1) : least;
            greatest = hi(r - 1) > greatest ? hi(r - 1) : greatest;
        }
        if (r < m) {
            least = lo(r + 1) < least ? lo(r + 1) : least;
            greatest = hi(r + 1) > greatest ? hi(r + 1) : greatest;
        }
        from = least > 0 ? least - 1 : 0;
        to = greatest < n ? greatest + 1 : n;
    }
};

}  // namespace tavelo::simd
