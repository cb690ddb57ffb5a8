#pragma once

#include <cstdint>
#include <vector>

namespace tavelo {

// Cell (i, j) of a Viterbi score table or pointer plane, whatever fill wrote
// it, decoded from the engine's layout fields, tested in this order:
// - interpair (ip_lanes L != 0): element L * (i * stride + j) + ip_lane;
// - striped: row base r = i * lanes * (seg_len + 1); column 0 at r, column
//   j >= 1 at r + lanes * ((j - 1) % seg_len + 1) + (j - 1) / seg_len;
// - row-wise: element i * stride + j.
// No bounds check: callers pass 0 <= i <= rows and 0 <= j <= cols of the
// problem the table was filled for. Index arithmetic is 64-bit.
template <typename Engine>
inline int64_t dp_cell_index(const Engine& engine, int32_t i, int32_t j) {
    if (engine.ip_lanes != 0)
        return int64_t{engine.ip_lanes} * (i * engine.stride + j) + engine.ip_lane;
    if (engine.striped) {
        const int64_t lanes = engine.lanes;
        const int64_t row_base = int64_t{i} * lanes * (int64_t{engine.seg_len} + 1);
        if (j == 0) return row_base;
        const int64_t c = int64_t{j} - 1;
        return row_base + lanes * (c % engine.seg_len + 1) + c / engine.seg_len;
    }
    return i * engine.stride + j;
}

template <typename Engine, typename V>
inline V dp_cell_value(const Engine& engine, const V* table, int32_t i, int32_t j) {
    return table[dp_cell_index(engine, i, j)];
}

template <typename Engine>
inline uint8_t dp_cell_pointer(const Engine& engine, const uint8_t* plane, int32_t i, int32_t j) {
    return plane[dp_cell_index(engine, i, j)];
}

// Completes a guide in place: every run of negative (unknown) entries between
// two known entries g[i] and g[k] becomes g[i] + (g[k] - g[i]) * t / (k - i),
// t = 1 .. k - i - 1, truncating toward zero (64-bit products); entries after
// the last known one copy it; leading unknown entries stay negative.
void fill_guide_gaps(std::vector<int32_t>& guide);

}  // namespace tavelo
