#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

struct IsaKernels;

// The engine of one (precision T, gap model G, mode M) that confines the DP
// to a band of half-width `band` around the guide path `guide_j`. Tables keep
// full size: cell (i, j) is at i * stride + j as in a full pass, and a banded
// pass touches only the band, its halo and the boundary.
//
// Band of row r (guide entry r read as the column at which the path enters
// row r): lo(r) = max(g[r] - w, 0); hi(r) = min(n, w + max(g[r], g[r+1] - 1))
// for r < m and hi(m) = min(n, g[m] + w). The halo of row r spans columns
// max(L - 1, 0) .. min(H + 1, n), L and H the least lo and greatest hi over
// rows r - 1, r, r + 1; every cell a pass reads is a band, halo or boundary
// cell. All limit arithmetic is 64-bit, so any band up to INT32_MAX works.
template <typename T, GapModel G, AlignMode M>
struct BandedAligner : EngineCore<T> {
    // Loads a problem. An empty guide asks for the diagonal guide
    // llround(n * i / m); a given one is validated and then moved into
    // `guide_j` (a refused guide is left with the caller untouched). Throws std::invalid_argument for a
    // sequence longer than kMaxSequenceLength, a negative band (tested before
    // the guide) or an invalid guide; std::bad_alloc when memory runs out.
    void set_problem(const uint8_t* codes_a, std::size_t length_a, const uint8_t* codes_b,
                     std::size_t length_b, const AlignParams& problem_params,
                     int32_t band_width,
                     std::vector<int32_t>&& guide = std::vector<int32_t>{});

    // Tests a caller's guide against the stored `rows` and `cols`: m + 1
    // entries, each in [0, n], never decreasing. std::invalid_argument for
    // the first failing entry (size, then range before order per entry).
    void validate_guide_j(const std::vector<int32_t>& guide) const;

    // Writes value into the halo of every row of a table of `cells` doubles;
    // returns value.
    double fill_band(double* table, double value) const;

    // Row limits and halo of the loaded problem.
    BandGeometry band_geometry() const {
        return BandGeometry{this->guide_j.data(), this->band, this->rows, this->cols};
    }

    // The Viterbi step and forward-backward pass, both buffer forms, and the
    // gradients, as on FullAligner but restricted to the band. The affine
    // Viterbi step at double precision runs the row kernels of the engine's
    // level when it has them (not at "scalar_fallback"), else the scalar
    // fill.
    void compute_viterbi(DpBufferT<T>& table_buf);
    void compute_viterbi();
    // For a caller that needs the score alone: the fill keeps two rows of
    // each plane or table instead of the (m + 1) x (n + 1) tables, so the
    // call touches memory in proportion to the band's width, not to its
    // rows; same score, end cell and end state, and the score_only mark
    // (no table for a walk).
    void compute_viterbi_score(DpBufferT<T>& table_buf);
    void compute_forward_back(DpBufferT<T>& table_buf);
    void compute_forward_back();
    // Adds nothing unless the score is finite: a -infinity score means the
    // band holds no path.
    void hard_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const;
    void soft_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const;

    // The Viterbi step of compute_viterbi, or with `two_rows` that of
    // compute_viterbi_score.
    void viterbi_step_(DpBufferT<T>& table_buf, bool two_rows);
    void fill_viterbi_(DpBufferT<T>& table_buf, bool two_rows);
    // The affine fill at double precision through the row kernels of one
    // kernel-table entry, one call per row over its band; same planes over
    // the band and same results as fill_viterbi_. Defined for the double
    // affine engines only.
    void fill_viterbi_rowkernel_(DpBufferT<T>& table_buf, const IsaKernels& kernels,
                                 bool two_rows);
    void fill_forward_backward_(DpBufferT<T>& table_buf);
};

extern template struct BandedAligner<float, GapModel::linear, AlignMode::global>;
extern template struct BandedAligner<float, GapModel::linear, AlignMode::local>;
extern template struct BandedAligner<float, GapModel::affine, AlignMode::global>;
extern template struct BandedAligner<float, GapModel::affine, AlignMode::local>;
extern template struct BandedAligner<double, GapModel::linear, AlignMode::global>;
extern template struct BandedAligner<double, GapModel::linear, AlignMode::local>;
extern template struct BandedAligner<double, GapModel::affine, AlignMode::global>;
extern template struct BandedAligner<double, GapModel::affine, AlignMode::local>;

}  // namespace tavelo
