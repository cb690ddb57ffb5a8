/*
 * Drives the linear-gap passes of linear_passes.h over tables held in a DpBufferT and keeps the
 * marks that tell which results are current. A problem must be set first; the Viterbi step then
 * fills the score table that the hard gradient walks back, while the forward-backward pass fills
 * the two tables that the soft gradient combines with log_z. Overloads without a buffer argument
 * hand the engine's own buffer to those that take one. In the affine instantiations the compute,
 * fill and gradient methods end in a throw.
 */
#include "engine/full_aligner.h"

#include <limits>
#include <utility>

#include "engine/linear_passes.h"

namespace tavelo {

template <typename T, GapModel G, AlignMode M>
FullAligner<T, G, M>::FullAligner(const FullAligner& other) : EngineCore<T>(other) {
    // Comes after the base copy because it has to work on the members that copy has just filled
    // in.
    this->repoint_subst_();
}

template <typename T, GapModel G, AlignMode M>
FullAligner<T, G, M>::FullAligner(FullAligner&& other) noexcept
    : EngineCore<T>(std::move(other)) {
    this->repoint_subst_();
    // Has to wait until the base move has read other's fields: called earlier, this engine would
    // take over the already forgotten state.
    other.forget_tables_();
}

template <typename T, GapModel G, AlignMode M>
FullAligner<T, G, M>& FullAligner<T, G, M>::operator=(const FullAligner& other) {
    EngineCore<T>::operator=(other);
    this->repoint_subst_();
    return *this;
}

template <typename T, GapModel G, AlignMode M>
FullAligner<T, G, M>& FullAligner<T, G, M>::operator=(FullAligner&& other) noexcept {
    EngineCore<T>::operator=(std::move(other));
    this->repoint_subst_();
    other.forget_tables_();
    return *this;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::set_problem(const uint8_t* codes_a, std::size_t length_a,
                                       const uint8_t* codes_b, std::size_t length_b,
                                       const AlignParams& problem_params, int32_t band_width,
                                       std::vector<int32_t>&& /*guide*/) {
    this->load_problem_(codes_a, length_a, codes_b, length_b, problem_params, band_width);
    // Reached only when load_problem_ returns; if it throws, this line does not set the mark.
    this->problem_set = true;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_viterbi(DpBufferT<T>& table_buf) {
    this->require_problem();
    // if constexpr discards the branch not taken, so the affine instantiations never touch the
    // linear tables or passes. The cutoff check precedes the throw, so an error from it is the one
    // the caller sees.
    if constexpr (G == GapModel::affine) {
        check_hb_cutoff(this->hb_cutoff);
        throw_affine_unavailable("Viterbi fill");
    } else {
        const auto cells = static_cast<std::size_t>(this->cells);
        // Tables grow but never shrink, so one buffer can serve many problems. With m = 10 and n =
        // 20 the matrix has 11 * 21 = 231 cells; a table of 500 elements stays as it is, and what
        // lies past the first 231 is left over from earlier use.
        if (table_buf.lin_table.size() < cells) table_buf.lin_table.resize(cells);
        // From here on the layout marks describe table_buf, not necessarily
        // the own buffer.
        this->viterbi_tables = false;
        fill_viterbi_(table_buf);
        this->viterbi_score = true;
        this->log_z_valid = false;
    }
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_viterbi() {
    this->require_problem();
    this->require_own_buf();
    compute_viterbi(this->buf);
    // Must follow the call, which clears this mark for any buffer, the own one included.
    this->viterbi_tables = true;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_forward_back(DpBufferT<T>& table_buf) {
    this->require_problem();
    if constexpr (G == GapModel::affine) {
        throw_affine_unavailable("forward-backward pass");
    } else {
        const auto cells = static_cast<std::size_t>(this->cells);
        if (table_buf.lin_fwd.size() < cells) table_buf.lin_fwd.resize(cells);
        if (table_buf.lin_bwd.size() < cells) table_buf.lin_bwd.resize(cells);
        fill_forward_backward_(table_buf);
        // Both marks are set after the fill has stored log_z, so a failed resize leaves them as
        // they were.
        this->fb_score = true;
        this->log_z_valid = true;
    }
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_forward_back() {
    this->require_problem();
    this->require_own_buf();
    compute_forward_back(this->buf);
    this->fb_tables = true;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::hard_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const {
    // The check stands before the model branch, so a gradient over another alphabet is refused
    // ahead of the affine throw and before anything is added.
    double* matrix = this->check_grad_alphabet_(grad);
    if constexpr (G == GapModel::affine) {
        (void)table_buf;
        (void)matrix;
        throw_affine_unavailable("hard gradient");
    } else {
        // A score of -infinity means no path reached the end, so the table holds nothing to walk
        // back.
        if (this->score == -std::numeric_limits<double>::infinity()) return;
        linear_hard_walk(*this, M == AlignMode::local, table_buf.lin_table.data(), matrix, grad);
    }
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::soft_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const {
    double* matrix = this->check_grad_alphabet_(grad);
    if constexpr (G == GapModel::affine) {
        (void)table_buf;
        (void)matrix;
        throw_affine_unavailable("soft gradient");
    } else {
        // log_z comes from the engine but the tables from the argument: table_buf must be the
        // buffer of the last forward-backward pass, or the posteriors would be scaled by another
        // problem's total.
        linear_soft_gradient(linear_soft_problem(*this), nullptr, M == AlignMode::local,
                             this->log_z, table_buf.lin_fwd.data(), table_buf.lin_bwd.data(),
                             matrix, grad);
    }
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::fill_viterbi_(DpBufferT<T>& table_buf) {
    if constexpr (G == GapModel::affine) {
        (void)table_buf;
        throw_affine_unavailable("Viterbi fill");
    } else {
        linear_viterbi_fill(*this, nullptr, M == AlignMode::local, table_buf.lin_table.data());
    }
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::fill_forward_backward_(DpBufferT<T>& table_buf) {
    if constexpr (G == GapModel::affine) {
        (void)table_buf;
        throw_affine_unavailable("forward-backward pass");
    } else {
        this->log_z = linear_forward_backward(linear_soft_problem(*this), nullptr,
                                              M == AlignMode::local, table_buf.lin_fwd.data(),
                                              table_buf.lin_bwd.data());
    }
}

// The header declares these eight extern, so other translation units rely on the definitions
// emitted here; an entry dropped from this list would surface as an unresolved symbol at link
// time.
template struct FullAligner<float, GapModel::linear, AlignMode::global>;
template struct FullAligner<float, GapModel::linear, AlignMode::local>;
template struct FullAligner<float, GapModel::affine, AlignMode::global>;
template struct FullAligner<float, GapModel::affine, AlignMode::local>;
template struct FullAligner<double, GapModel::linear, AlignMode::global>;
template struct FullAligner<double, GapModel::linear, AlignMode::local>;
template struct FullAligner<double, GapModel::affine, AlignMode::global>;
template struct FullAligner<double, GapModel::affine, AlignMode::local>;

}  // namespace tavelo
