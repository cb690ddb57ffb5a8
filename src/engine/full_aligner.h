#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dp_buffer.h"
#include "engine/engine_core.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// The engine of one (precision T, gap model G, mode M) over the whole
// (m + 1) x (n + 1) DP matrix. See EngineCore for the fields and the calling
// protocol.
//
// Linear gap model: a gap of length L in A costs L * gap_extend_a, one in B
// L * gap_extend_b; costs are subtracted from the score. The affine model's
// computations are not available in this engine yet: they throw
// std::logic_error.
template <typename T, GapModel G, AlignMode M>
struct FullAligner : EngineCore<T> {
    FullAligner() = default;
    FullAligner(const FullAligner& other);
    FullAligner(FullAligner&& other) noexcept;
    FullAligner& operator=(const FullAligner& other);
    FullAligner& operator=(FullAligner&& other) noexcept;
    ~FullAligner() = default;

    // Loads a problem. The band is stored without a test and never read; the
    // guide (accepted for symmetry with BandedAligner) is ignored and
    // `guide_j` left alone. Throws
    // std::invalid_argument for a sequence longer than kMaxSequenceLength,
    // std::bad_alloc when memory runs out.
    void set_problem(const uint8_t* codes_a, std::size_t length_a, const uint8_t* codes_b,
                     std::size_t length_b, const AlignParams& problem_params,
                     int32_t band_width = 0,
                     std::vector<int32_t>&& guide = std::vector<int32_t>{});

    // Viterbi step into a lent buffer: grows the tables the fill needs, runs
    // it, stores score and end cell, sets viterbi_score and clears
    // log_z_valid. The engine's own tables no longer describe the last fill,
    // so viterbi_tables is cleared.
    void compute_viterbi(DpBufferT<T>& table_buf);
    // Viterbi step into the own buffer (requires alloc_buf); sets
    // viterbi_tables.
    void compute_viterbi();

    // Forward-backward pass into a lent buffer: grows the double forward and
    // backward tables to `cells`, stores log Z, sets fb_score and
    // log_z_valid.
    void compute_forward_back(DpBufferT<T>& table_buf);
    // The same into the own buffer (requires alloc_buf); sets fb_tables.
    void compute_forward_back();

    // Adds the subgradient of the Viterbi score along the optimal path of the
    // last fill of table_buf: +1 per aligned pair on its matrix entry, -1 per
    // gap column on the extend cost of its side. Adds nothing when the score
    // is -infinity. Throws std::invalid_argument for a gradient over another
    // alphabet (before adding anything).
    void hard_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const;

    // Adds the derivative of log Z (posterior expected uses of each
    // parameter, negated for gap costs) from the forward and backward tables
    // of table_buf. Adds nothing when log Z is -infinity. Same alphabet check.
    void soft_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const;

    // Linear model: the scalar Viterbi fill of lin_table, which must hold at
    // least `cells` elements. Refuses the Hirschberg tracebacks.
    void fill_viterbi_(DpBufferT<T>& table_buf);
    // Linear model: forward and backward passes into lin_fwd and lin_bwd,
    // which must hold at least `cells` elements; stores log_z.
    void fill_forward_backward_(DpBufferT<T>& table_buf);
};

extern template struct FullAligner<float, GapModel::linear, AlignMode::global>;
extern template struct FullAligner<float, GapModel::linear, AlignMode::local>;
extern template struct FullAligner<float, GapModel::affine, AlignMode::global>;
extern template struct FullAligner<float, GapModel::affine, AlignMode::local>;
extern template struct FullAligner<double, GapModel::linear, AlignMode::global>;
extern template struct FullAligner<double, GapModel::linear, AlignMode::local>;
extern template struct FullAligner<double, GapModel::affine, AlignMode::global>;
extern template struct FullAligner<double, GapModel::affine, AlignMode::local>;

}  // namespace tavelo
