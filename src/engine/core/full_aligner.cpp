/*
 * Runs the two dynamic-programming steps of the full-matrix engine, Viterbi and forward-backward,
 * and turns the tables they leave into gradients. A problem is loaded first, a step then fills a
 * buffer and stores its score or log Z in the engine, and a gradient call reads both, so it must
 * be given the buffer of the last matching step. The lent-buffer overloads do the work; the others
 * pass the engine's own buffer and then mark its tables as filled. The recurrences and walks are
 * free functions that receive the engine as their first argument.
 */
#include "engine/core/full_aligner.h"

#include <limits>
#include <stdexcept>

#include "engine/core/engine_passes.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/linear_passes.h"

namespace tavelo {

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::set_problem(const uint8_t* codes_a, std::size_t length_a,
                                       const uint8_t* codes_b, std::size_t length_b,
                                       const AlignParams& problem_params, int32_t band_width,
                                       std::vector<int32_t>&& /*guide*/) {
    this->load_problem_(codes_a, length_a, codes_b, length_b, problem_params, band_width);
    // Reached only when loading did not throw, so a rejected sequence or a failed allocation is
    // not announced as a loaded problem.
    this->problem_loaded();
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_viterbi(DpBufferT<T>& table_buf) {
    this->require_problem();
    if constexpr (G == GapModel::affine) {
        // Comes before any growth, so a cutoff it rejects leaves the tables and marks as they
        // were. The linear branch has no such check because it does not use the cutoff.
        check_hb_cutoff(this->hb_cutoff);
        // Only the scores route keeps the three planes; the pointer and
        // vector fills grow what they use themselves.
        if (this->traceback != Traceback::pointers && !is_hirschberg(this->traceback))
            grow_affine_planes(table_buf, this->cells);
        // Cleared before the fill starts, so a fill that throws midway cannot leave the own tables
        // marked as current.
        this->own_viterbi_tables_stale();
        run_viterbi_(table_buf);
    } else {
        grow_viterbi_tables<G>(table_buf, this->cells, TableGrowth::zero_filled);
        // From here on the layout marks describe table_buf, not necessarily
        // the own buffer.
        this->own_viterbi_tables_stale();
        fill_viterbi_(table_buf);
    }
    this->viterbi_done();
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_viterbi_score(DpBufferT<T>& table_buf) {
    this->require_problem();
    if constexpr (G == GapModel::affine) {
        check_hb_cutoff(this->hb_cutoff);
        this->own_viterbi_tables_stale();
        // False means nothing was done, so control falls through to the full step, which repeats
        // the checks above at no harm.
        if (run_score_only_(table_buf)) {
            this->viterbi_done();
            return;
        }
        compute_viterbi(table_buf);
    } else {
        // A whole table of H that nobody reads would cost its page faults
        // and memory traffic on every call, more than the fill itself on
        // long pairs.
        const bool local = M == AlignMode::local;
        grow_table(table_buf.lin_table,
                   static_cast<std::size_t>(linear_score_ring_cells(this->rows, this->cols, local)),
                   TableGrowth::for_overwrite);
        this->own_viterbi_tables_stale();
        linear_viterbi_score_fill(*this, nullptr, local, table_buf.lin_table.data());
        // Makes hard_grad throw: the rolling rows have been overwritten along the way and hold no
        // path to walk back.
        this->score_only = true;
        this->viterbi_done();
    }
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_viterbi() {
    this->require_problem();
    this->require_own_buf();
    compute_viterbi(this->buf);
    // Must follow the call, since the lent-buffer overload clears this mark even when the buffer
    // it gets is the engine's own.
    this->own_viterbi_tables_filled();
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_forward_back(DpBufferT<T>& table_buf) {
    this->require_problem();
    // The passes write every cell they read (the scalar ones clear whole
    // planes; the vector ones write the forward boundary, then every cell
    // of the interior and of each backward row they visit).
    grow_forward_back_tables<G>(table_buf, this->cells);
    fill_forward_backward_(table_buf);
    this->forward_back_done();
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::compute_forward_back() {
    this->require_problem();
    this->require_own_buf();
    compute_forward_back(this->buf);
    this->own_fb_tables_filled();
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::hard_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const {
    double* matrix = this->check_grad_alphabet_(grad);
    // Tested before the score, so a gradient after a score-only step throws even when the score is
    // -infinity.
    if (this->score_only)
        throw std::logic_error("tavelo: the score-only Viterbi step kept no tables for a gradient");
    if (this->score == -std::numeric_limits<double>::infinity()) return;
    if constexpr (G == GapModel::affine) {
        constexpr bool kLocal = M == AlignMode::local;
        // Tried in this order because each fill leaves a different record. With hb_cutoff 64 under
        // a Hirschberg traceback, a sequence A of 100 leaves an op path, while one of 64 is not
        // longer than the cutoff and is walked from its pointers. The score planes serve when
        // neither record exists.
        if (this->has_path)
            affine_op_walk(*this, matrix, grad);
        else if (this->has_pointers)
            affine_pointer_walk(*this, kLocal, table_buf, matrix, grad);
        else
            affine_score_walk(*this, nullptr, kLocal, table_buf, matrix, grad, nullptr);
    } else {
        linear_hard_walk(*this, nullptr, M == AlignMode::local, table_buf.lin_table.data(),
                         matrix, grad);
    }
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::soft_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const {
    double* matrix = this->check_grad_alphabet_(grad);
    // Uses the log Z stored by the forward-backward pass, so that pass must have filled this same
    // buffer for the current problem.
    soft_gradient<G>(*this, nullptr, M == AlignMode::local, this->log_z, table_buf, matrix,
                     grad);
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::fill_viterbi_(DpBufferT<T>& table_buf) {
    viterbi_fill<G>(*this, nullptr, M == AlignMode::local, table_buf);
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::fill_forward_backward_(DpBufferT<T>& table_buf) {
    this->log_z = forward_backward<G>(*this, nullptr, M == AlignMode::local, table_buf);
}

// Two precisions, two gap models and two modes give eight engines. Each line pairs with an extern
// template declaration in the header, which keeps other sources from instantiating these bodies,
// so a new combination needs both.
template struct FullAligner<float, GapModel::linear, AlignMode::global>;
template struct FullAligner<float, GapModel::linear, AlignMode::local>;
template struct FullAligner<float, GapModel::affine, AlignMode::global>;
template struct FullAligner<float, GapModel::affine, AlignMode::local>;
template struct FullAligner<double, GapModel::linear, AlignMode::global>;
template struct FullAligner<double, GapModel::linear, AlignMode::local>;
template struct FullAligner<double, GapModel::affine, AlignMode::global>;
template struct FullAligner<double, GapModel::affine, AlignMode::local>;

}  // namespace tavelo
