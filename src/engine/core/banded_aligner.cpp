/*
 * Runs alignment DP inside a band around a guide path: a problem is loaded together with its
 * guide, a Viterbi or forward-backward pass fills the tables, and a gradient call then reads them
 * back. The passes and walks themselves are shared functions that take the band's geometry as an
 * argument; the code here picks one by gap model, precision and buffer size, and keeps the
 * engine's marks in step with what the tables hold. The end state, score and log_z live on the
 * engine while the tables may be the caller's, so a gradient needs the same buffer as the pass
 * before it.
 */
#include "engine/core/banded_aligner.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/core/engine_passes.h"
#include "engine/isa/kernel_slots.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/linear_passes.h"
#include "engine/viterbi/row_kernel_driver.h"

namespace tavelo {

// The sequences are loaded first because both the default guide and the validation need rows and
// cols. problem_loaded() comes last, so it is reached only with a guide that fits them.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::set_problem(const uint8_t* codes_a, std::size_t length_a,
                                         const uint8_t* codes_b, std::size_t length_b,
                                         const AlignParams& problem_params, int32_t band_width,
                                         std::vector<int32_t>&& guide) {
    this->load_problem_(codes_a, length_a, codes_b, length_b, problem_params, band_width);
    check_band(band_width);
    if (guide.empty()) {
        // With m = 2 and n = 3 the guide becomes {0, 2, 3}, as 1.5 rounds to 2. With m = 0 it is
        // just {0}: the loop does not run, so nothing is divided by zero.
        const int32_t m = this->rows;
        this->guide_j.resize(static_cast<std::size_t>(m) + 1);
        this->guide_j[0] = 0;
        // Straight line from (0, 0) to (m, n), halves rounded away from zero.
        for (int32_t i = 1; i <= m; ++i)
            this->guide_j[static_cast<std::size_t>(i)] = static_cast<int32_t>(
                std::llround(static_cast<double>(this->cols) * static_cast<double>(i) / m));
    } else {
        validate_guide_j(guide);
        this->guide_j = std::move(guide);
    }
    this->problem_loaded();
}

// The band limits rest on these rules: entries in [0, n] keep lo and hi inside the table, and
// column0_rows counts leading rows only because the guide never decreases. The guide need not end
// at n, so a valid one can leave the corner out of the band: g[m] = 5 with w = 2 reaches column 7,
// short of n = 9.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::validate_guide_j(const std::vector<int32_t>& guide) const {
    const int64_t m = this->rows;
    const int64_t n = this->cols;
    if (static_cast<int64_t>(guide.size()) != m + 1)
        throw std::invalid_argument("tavelo: guide_j has " + std::to_string(guide.size()) +
                                    " entries, but sequence A of length " + std::to_string(m) +
                                    " needs " + std::to_string(m + 1) +
                                    " (do the aligned strings spell the input sequences?)");
    for (std::size_t i = 0; i < guide.size(); ++i) {
        if (guide[i] < 0 || guide[i] > n)
            throw std::invalid_argument("tavelo: guide_j[" + std::to_string(i) + "] = " +
                                        std::to_string(guide[i]) + " is outside [0, " +
                                        std::to_string(n) + "] for sequence B of length " +
                                        std::to_string(n));
        // The first entry has no predecessor. For {0, 4, 3} with n = 4 every entry is in range,
        // and this test throws at row 2.
        if (i >= 1 && guide[i - 1] > guide[i])
            throw std::invalid_argument("tavelo: guide_j decreases at row " + std::to_string(i) +
                                        " (" + std::to_string(guide[i - 1]) + " -> " +
                                        std::to_string(guide[i]) + ")");
    }
}

template <typename T, GapModel G, AlignMode M>
double BandedAligner<T, G, M>::fill_band(double* table, double value) const {
    fill_band_halo(band_geometry(), table, this->stride, value);
    return value;
}

template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::compute_viterbi(DpBufferT<T>& table_buf) {
    viterbi_step_(table_buf, false);
}

// The mark makes hard_grad throw later, since two rows are not enough to walk a path back.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::compute_viterbi_score(DpBufferT<T>& table_buf) {
    viterbi_step_(table_buf, true);
    this->score_only = true;
}

// Both public forms of the Viterbi step end up here. The order matters: the problem is checked
// before its sizes are used, the tables are grown before the fill, and viterbi_done() is called
// only after a fill that did not throw.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::viterbi_step_(DpBufferT<T>& table_buf, bool two_rows) {
    this->require_problem();
    if constexpr (G == GapModel::affine) {
        // The banded fills leave row-wise score planes and nothing else.
        this->clear_fill_marks();
        // Tested before the tables grow, so a refused call leaves table_buf as it was. Linear
        // engines skip the test.
        if (is_hirschberg(this->traceback))
            throw std::logic_error(
                "tavelo: traceback=\"hirschberg\" is implemented for full DP only; a guide band "
                "already bounds memory, which is the only thing Hirschberg buys");
    }
    // Unwritten: the fills write every cell they read, and the walks of the
    // traceback and the hard gradient read the cells off the halo as
    // -infinity instead of reading the table there (walk_cell_value).
    grow_viterbi_tables<G>(table_buf, two_rows ? 2 * this->stride : this->cells,
                           TableGrowth::for_overwrite);
    // From here on the layout marks describe table_buf, not necessarily the
    // own buffer.
    this->own_viterbi_tables_stale();
    // This has to be if constexpr: fill_viterbi_rowkernel_ is defined for the double affine
    // engines only, and the other instances must not refer to it.
    if constexpr (std::is_same_v<T, double> && G == GapModel::affine) {
        // "auto" follows the current level; "scalar_fallback" has no entry.
        const IsaKernels* kernels = engine_kernels(*this);
        // The pointer is dereferenced only after has_row_kernels has accepted it; otherwise the
        // scalar fill does the work.
        if (has_row_kernels(kernels))
            fill_viterbi_rowkernel_(table_buf, *kernels, two_rows);
        else
            fill_viterbi_(table_buf, two_rows);
    } else {
        fill_viterbi_(table_buf, two_rows);
    }
    this->viterbi_done();
}

// The inner call marks the engine's own tables stale, as it does for any buffer, so the filled
// mark has to be set after it. A pass into a caller's buffer leaves them stale.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::compute_viterbi() {
    this->require_problem();
    this->require_own_buf();
    compute_viterbi(this->buf);
    this->own_viterbi_tables_filled();
}

template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::compute_forward_back(DpBufferT<T>& table_buf) {
    this->require_problem();
    // The passes write every cell they read (forward: halo margins, then
    // the band; backward: the whole halo, then adds).
    grow_forward_back_tables<G>(table_buf, this->cells);
    fill_forward_backward_(table_buf);
    this->forward_back_done();
}

// Only this form marks the engine's own forward-backward tables as filled; the overload it calls
// cannot tell whose buffer it was given.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::compute_forward_back() {
    this->require_problem();
    this->require_own_buf();
    compute_forward_back(this->buf);
    this->own_fb_tables_filled();
}

// table_buf must hold the fill that set the current score and end cell, over the same guide and
// band, because the walk combines all of them. When the score is not finite, grad stays unchanged,
// but the alphabet and score-only checks have already run and may have thrown.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::hard_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const {
    double* matrix = this->check_grad_alphabet_(grad);
    if (this->score_only)
        throw std::logic_error("tavelo: the score-only Viterbi step kept no tables for a gradient");
    // Only a finite score guarantees that every step of the walk lands on a
    // cell this fill wrote.
    if (!std::isfinite(this->score)) return;
    // The geometry holds a bare pointer into guide_j, so it is built anew for each call and not
    // stored; a later set_problem replaces that vector.
    const BandGeometry band = band_geometry();
    if constexpr (G == GapModel::affine) {
        // Banded affine fills write no pointer bytes, so the walk works from the score planes. The
        // closing nullptr means that no guide is collected from the path.
        affine_score_walk(*this, &band, M == AlignMode::local, table_buf, matrix, grad, nullptr);
    } else {
        linear_hard_walk(*this, &band, M == AlignMode::local, table_buf.lin_table.data(), matrix,
                         grad);
    }
}

// Uses the log_z stored by the last forward-backward pass, so table_buf has to be the buffer which
// that pass filled.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::soft_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const {
    double* matrix = this->check_grad_alphabet_(grad);
    const BandGeometry band = band_geometry();
    soft_gradient<G>(*this, &band, M == AlignMode::local, this->log_z, table_buf, matrix, grad);
}

// The affine fill takes two_rows as an argument, while the linear model has a separate function
// for the two-row case. The last branch is therefore reached only by linear engines that keep the
// full table.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::fill_viterbi_(DpBufferT<T>& table_buf, bool two_rows) {
    const BandGeometry band = band_geometry();
    if constexpr (G == GapModel::affine)
        affine_viterbi_fill(*this, &band, M == AlignMode::local, table_buf, two_rows);
    else if (two_rows)
        linear_viterbi_score_fill(*this, &band, M == AlignMode::local, table_buf.lin_table.data());
    else
        viterbi_fill<G>(*this, &band, M == AlignMode::local, table_buf);
}

// Storing log_z on the engine is what links this pass to soft_grad, which reads it from there.
template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::fill_forward_backward_(DpBufferT<T>& table_buf) {
    const BandGeometry band = band_geometry();
    this->log_z = forward_backward<G>(*this, &band, M == AlignMode::local, table_buf);
}

// These match the extern template declarations in the header, which stop other files from
// instantiating the class themselves. A combination declared there but absent here would fail at
// link time.
template struct BandedAligner<float, GapModel::linear, AlignMode::global>;
template struct BandedAligner<float, GapModel::linear, AlignMode::local>;
template struct BandedAligner<float, GapModel::affine, AlignMode::global>;
template struct BandedAligner<float, GapModel::affine, AlignMode::local>;
template struct BandedAligner<double, GapModel::linear, AlignMode::global>;
template struct BandedAligner<double, GapModel::linear, AlignMode::local>;
template struct BandedAligner<double, GapModel::affine, AlignMode::global>;
template struct BandedAligner<double, GapModel::affine, AlignMode::local>;

}  // namespace tavelo
