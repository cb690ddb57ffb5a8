#include "engine/path/derive_guide_j.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "engine/core/engine_core.h"
#include "engine/core/table_layout.h"
#include "engine/path/path_walks.h"

namespace tavelo {

namespace {

// Op path from (path_i, path_j): each op that enters a new row records the
// column at which it enters (0 diagonal, 1 vertical); horizontal ops (2)
// record nothing. Entry m is the column where the path ends when it ends in
// row m (n for a global path), else n, as the backward walks give it: a
// local path that ends in row m left of n keeps its end cell inside the
// band of a later re-alignment.
template <typename T>
void op_path_walk(const EngineCore<T>& engine, std::vector<int32_t>& guide) {
    const int32_t m = engine.rows;
    int32_t r = engine.path_i;
    int32_t c = engine.path_j;
    if (r >= 0 && r <= m) guide[static_cast<std::size_t>(r)] = c;
    for (const uint8_t op : engine.path) {
        if (op == kStateY) {
            ++c;
            continue;
        }
        if (op == kStateM) ++c;
        if (++r > m) break;
        guide[static_cast<std::size_t>(r)] = c;
    }
    guide[static_cast<std::size_t>(m)] = r == m ? c : engine.cols;
}

// The guide entries of the backward walk of the source the fill left: the
// linear table, else the pointer planes, else the score planes. A walk that
// ends on column 0 leaves every row above in column 0. `band` is the
// banded problem's geometry, null for a full one.
template <typename T, GapModel G, AlignMode M>
void walk_into_guide(const EngineCore<T>& engine, const BandGeometry* band,
                     const DpBufferT<T>& buf, std::vector<int32_t>& guide) {
    constexpr bool kLocal = M == AlignMode::local;
    // The affine walks also pass the state they go on in.
    auto step = [&guide](int32_t move, int32_t i, int32_t j, auto...) {
        record_guide_step(guide, move, i, j);
    };
    if constexpr (G == GapModel::linear) {
        walk_linear_path(engine, band, kLocal, buf.lin_table.data(), step);
    } else if (engine.has_pointers) {
        walk_affine_pointers(engine, kLocal, buf, step);
    } else {
        walk_affine_scores(engine, band, kLocal, buf, step, [&guide](int32_t i, int32_t j) {
            if (j == 0) std::fill(guide.begin(), guide.begin() + i, 0);
        });
    }
}

// The whole derivation for either engine kind: the source the fill left,
// then the unknown rows interpolated.
template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> guide_of_fill(const EngineCore<T>& engine, const BandGeometry* band,
                                   const DpBufferT<T>& buf) {
    std::vector<int32_t> guide;
    if (engine.score == -std::numeric_limits<double>::infinity()) {
        // No path (a band that misses the corner): the straight line from
        // (0, 0) to (m, n), as the hard gradient walks nothing either.
        start_walk_guide(engine, false, guide);
    } else if (G == GapModel::affine && engine.has_path) {
        start_walk_guide(engine, false, guide);
        op_path_walk(engine, guide);
    } else {
        start_walk_guide(engine, M == AlignMode::local, guide);
        walk_into_guide<T, G, M>(engine, band, buf, guide);
    }
    fill_guide_gaps(guide);
    return guide;
}

}  // namespace

template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> derive_guide_j(const FullAligner<T, G, M>& engine, const DpBufferT<T>& buf) {
    return guide_of_fill<T, G, M>(engine, nullptr, buf);
}

template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> derive_guide_j(const BandedAligner<T, G, M>& engine,
                                    const DpBufferT<T>& buf) {
    const BandGeometry band = engine.band_geometry();
    return guide_of_fill<T, G, M>(engine, &band, buf);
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
