#include "engine/derive_guide_j.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "engine/engine_core.h"
#include "engine/table_layout.h"

namespace tavelo {

namespace {

constexpr int32_t kStateM = 0;
constexpr int32_t kStateX = 1;
constexpr int32_t kStateY = 2;

constexpr uint8_t kPointerX = 1;
constexpr uint8_t kPointerY = 2;
constexpr uint8_t kPointerStart = 3;

// m + 1 entries, all unknown (-1) except entry 0 = 0.
std::vector<int32_t> blank_guide(int32_t m) {
    std::vector<int32_t> guide(static_cast<std::size_t>(m) + 1, -1);
    guide[0] = 0;
    return guide;
}

// Where a backward walk starts: the end cell of a local path, the corner of
// a global one. Entry m = n, then the end cell's row gets its column.
template <typename T>
void start_backward(const EngineCore<T>& engine, bool local, std::vector<int32_t>& guide,
                    int32_t& i, int32_t& j) {
    i = local ? engine.end_i : engine.rows;
    j = local ? engine.end_j : engine.cols;
    guide[static_cast<std::size_t>(engine.rows)] = engine.cols;
    guide[static_cast<std::size_t>(i)] = j;
}

// Column 0 below row 0: the rest of the path runs straight up column 0, so
// it leaves every row above in column 0.
void record_column0(std::vector<int32_t>& guide, int32_t i) {
    for (int32_t r = 0; r < i; ++r) guide[static_cast<std::size_t>(r)] = 0;
}

// Op path from (path_i, path_j): each op that enters a new row records the
// column at which it enters (0 diagonal, 1 vertical); horizontal ops (2)
// record nothing. Entry m is n whatever the path gave it.
template <typename T>
void op_path_walk(const EngineCore<T>& engine, std::vector<int32_t>& guide) {
    const int32_t m = engine.rows;
    int32_t r = engine.path_i;
    int32_t c = engine.path_j;
    if (r >= 0 && r <= m) guide[static_cast<std::size_t>(r)] = c;
    for (const uint8_t op : engine.path) {
        if (op == 2) {
            ++c;
            continue;
        }
        if (op == 0) ++c;
        if (++r > m) break;
        guide[static_cast<std::size_t>(r)] = c;
    }
    guide[static_cast<std::size_t>(m)] = engine.cols;
}

// Linear table H: diagonal when S[a_i][b_j] + H[i-1][j-1] equals H[i][j]
// exactly in T, else vertical when H[i-1][j] - e_b does, else horizontal,
// the fill's tie order. Every move into row i - 1 records the column it
// arrives at, which is where the path leaves that row. Local walks stop at
// the first cell not above 0.
template <typename T>
void table_walk(const EngineCore<T>& engine, const T* table, bool local,
                std::vector<int32_t>& guide) {
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const int64_t k = engine.k;
    int32_t i = 0;
    int32_t j = 0;
    start_backward(engine, local, guide, i, j);
    while (i != 0 || j != 0) {
        const T here = dp_cell_value(engine, table, i, j);
        if (local && here <= 0) break;
        if (i == 0) break;
        if (j == 0) {
            record_column0(guide, i);
            break;
        }
        const int64_t entry = engine.a[i - 1] * k + engine.b[j - 1];
        if (here == engine.subst[entry] + dp_cell_value(engine, table, i - 1, j - 1)) {
            --i;
            --j;
            guide[static_cast<std::size_t>(i)] = j;
        } else if (here == dp_cell_value(engine, table, i - 1, j) - extend_b) {
            --i;
            guide[static_cast<std::size_t>(i)] = j;
        } else {
            --j;
        }
    }
}

// Affine pointer planes: the move is that of the current state (M diagonal,
// X vertical, Y horizontal); the byte of the cell left, in the plane of the
// move, names the next state (1 X, 2 Y, 0 and 3 M). A local walk stops in
// state M at a start byte (3).
template <typename T>
void pointer_walk(const EngineCore<T>& engine, const DpBufferT<T>& buf, bool local,
                  std::vector<int32_t>& guide) {
    const uint8_t* ptr_m = buf.ptr_m.data();
    const uint8_t* ptr_x = buf.ptr_x.data();
    const uint8_t* ptr_y = buf.ptr_y.data();
    int32_t i = 0;
    int32_t j = 0;
    start_backward(engine, local, guide, i, j);
    int32_t state = engine.end_state;
    while (i != 0 || j != 0) {
        if (local && state == kStateM && dp_cell_pointer(engine, ptr_m, i, j) == kPointerStart)
            break;
        if (i == 0) break;
        if (j == 0) {
            record_column0(guide, i);
            break;
        }
        uint8_t from = 0;
        if (state == kStateM) {
            from = dp_cell_pointer(engine, ptr_m, i, j);
            --i;
            --j;
            guide[static_cast<std::size_t>(i)] = j;
        } else if (state == kStateX) {
            from = dp_cell_pointer(engine, ptr_x, i, j);
            --i;
            guide[static_cast<std::size_t>(i)] = j;
        } else {
            from = dp_cell_pointer(engine, ptr_y, i, j);
            --j;
        }
        state = from == kPointerX ? kStateX : from == kPointerY ? kStateY : kStateM;
    }
}

// The state a backward step continues in: the largest candidate, ties to M,
// then X, then Y.
template <typename T>
int32_t best_state(T m_value, T x_value, T y_value) {
    if (m_value >= x_value && m_value >= y_value) return kStateM;
    return x_value >= y_value ? kStateX : kStateY;
}

// Affine score planes M, X, Y: the move is that of the current state; the
// next state is re-derived at the cell reached from the fill's own
// candidates, formed in T with costs subtracted open first, then extend. A
// local walk stops in state M at a cell whose M value is not above 0.
template <typename T>
void score_walk(const EngineCore<T>& engine, const DpBufferT<T>& buf, bool local,
                std::vector<int32_t>& guide) {
    const T open_a = static_cast<T>(engine.params->gap_open_a);
    const T extend_a = static_cast<T>(engine.params->gap_extend_a);
    const T open_b = static_cast<T>(engine.params->gap_open_b);
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const T* m_plane = buf.m_table.data();
    const T* x_plane = buf.x_table.data();
    const T* y_plane = buf.y_table.data();
    int32_t i = 0;
    int32_t j = 0;
    start_backward(engine, local, guide, i, j);
    int32_t state = engine.end_state;
    while (i != 0 || j != 0) {
        if (local && state == kStateM && dp_cell_value(engine, m_plane, i, j) <= 0) break;
        if (i == 0) break;
        if (j == 0) {
            record_column0(guide, i);
            break;
        }
        if (state == kStateM) {
            --i;
            --j;
            guide[static_cast<std::size_t>(i)] = j;
            state = best_state(dp_cell_value(engine, m_plane, i, j),
                               dp_cell_value(engine, x_plane, i, j),
                               dp_cell_value(engine, y_plane, i, j));
        } else if (state == kStateX) {
            --i;
            guide[static_cast<std::size_t>(i)] = j;
            state = best_state<T>((dp_cell_value(engine, m_plane, i, j) - open_b) - extend_b,
                                  dp_cell_value(engine, x_plane, i, j) - extend_b,
                                  (dp_cell_value(engine, y_plane, i, j) - open_b) - extend_b);
        } else {
            --j;
            state = best_state<T>((dp_cell_value(engine, m_plane, i, j) - open_a) - extend_a,
                                  (dp_cell_value(engine, x_plane, i, j) - open_a) - extend_a,
                                  dp_cell_value(engine, y_plane, i, j) - extend_a);
        }
    }
}

// The whole derivation for either engine kind: the source the fill left,
// then the unknown rows interpolated.
template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> guide_of_fill(const EngineCore<T>& engine, const DpBufferT<T>& buf) {
    constexpr bool kLocal = M == AlignMode::local;
    std::vector<int32_t> guide = blank_guide(engine.rows);
    if (engine.score == -std::numeric_limits<double>::infinity()) {
        // No path (a band that misses the corner): the straight line from
        // (0, 0) to (m, n), as the hard gradient walks nothing either.
        guide[static_cast<std::size_t>(engine.rows)] = engine.cols;
    } else if constexpr (G == GapModel::linear) {
        table_walk(engine, buf.lin_table.data(), kLocal, guide);
    } else if (engine.has_path) {
        op_path_walk(engine, guide);
    } else if (engine.has_pointers) {
        pointer_walk(engine, buf, kLocal, guide);
    } else {
        score_walk(engine, buf, kLocal, guide);
    }
    fill_guide_gaps(guide);
    return guide;
}

}  // namespace

template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> derive_guide_j(const FullAligner<T, G, M>& engine, const DpBufferT<T>& buf) {
    return guide_of_fill<T, G, M>(engine, buf);
}

template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> derive_guide_j(const BandedAligner<T, G, M>& engine,
                                    const DpBufferT<T>& buf) {
    return guide_of_fill<T, G, M>(engine, buf);
}

template <typename T, AlignMode M>
void hard_grad_with_guide(const FullAligner<T, GapModel::affine, M>& engine,
                          const DpBufferT<T>& buf, AlignParams& grad,
                          std::vector<int32_t>& guide) {
    if (engine.has_path || engine.has_pointers) {
        std::vector<int32_t> derived = derive_guide_j(engine, buf);
        engine.hard_grad(buf, grad);
        guide = std::move(derived);
        return;
    }
    // One walk of the score planes gives both.
    engine.hard_grad_from_scores_(buf, grad, &guide);
}

template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::linear, AlignMode::global>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::linear, AlignMode::global>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::linear, AlignMode::local>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::linear, AlignMode::local>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::affine, AlignMode::global>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::affine, AlignMode::global>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::affine, AlignMode::local>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::affine, AlignMode::local>&, const DpBufferT<float>&);
template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::linear, AlignMode::global>&, const DpBufferT<double>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::linear, AlignMode::global>&, const DpBufferT<double>&);
template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::linear, AlignMode::local>&, const DpBufferT<double>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::linear, AlignMode::local>&, const DpBufferT<double>&);
template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::affine, AlignMode::global>&, const DpBufferT<double>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::affine, AlignMode::global>&, const DpBufferT<double>&);
template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::affine, AlignMode::local>&, const DpBufferT<double>&);
template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::affine, AlignMode::local>&, const DpBufferT<double>&);

template void hard_grad_with_guide<float, AlignMode::global>(
    const FullAligner<float, GapModel::affine, AlignMode::global>&, const DpBufferT<float>&,
    AlignParams&, std::vector<int32_t>&);
template void hard_grad_with_guide<float, AlignMode::local>(
    const FullAligner<float, GapModel::affine, AlignMode::local>&, const DpBufferT<float>&,
    AlignParams&, std::vector<int32_t>&);
template void hard_grad_with_guide<double, AlignMode::global>(
    const FullAligner<double, GapModel::affine, AlignMode::global>&, const DpBufferT<double>&,
    AlignParams&, std::vector<int32_t>&);
template void hard_grad_with_guide<double, AlignMode::local>(
    const FullAligner<double, GapModel::affine, AlignMode::local>&, const DpBufferT<double>&,
    AlignParams&, std::vector<int32_t>&);

}  // namespace tavelo
