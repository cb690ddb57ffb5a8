#include <type_traits>

#include "engine/core/full_aligner.h"
#include "engine/isa/kernel_slots.h"
#include "engine/isa/kernel_table.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/row_kernel_driver.h"

namespace tavelo {

namespace {

// The striped slots of an entry at precision T: the scores fill, the
// pointers fill and the score-only fill; null when empty.
template <typename T>
using StripedFill = void (*)(StripedFillArgs<T>*);

template <typename T>
StripedFill<T> striped_scores_slot(const IsaKernels* kernels) {
    return kernel_slot<T>(kernels, &IsaKernels::striped_fill_scores_d,
                          &IsaKernels::striped_fill_scores_f);
}

template <typename T>
StripedFill<T> striped_pointers_slot(const IsaKernels* kernels) {
    return kernel_slot<T>(kernels, &IsaKernels::striped_fill_pointers_d,
                          &IsaKernels::striped_fill_pointers_f);
}

template <typename T>
StripedFill<T> striped_score_only_slot(const IsaKernels* kernels) {
    return kernel_slot<T>(kernels, &IsaKernels::striped_fill_score_only_d,
                          &IsaKernels::striped_fill_score_only_f);
}

// What a striped fill leaves in the buffer for the walks.
enum class StripedKeeps { score_planes, pointers, nothing };

// Runs one striped fill of the engine's problem into buf and takes over its
// results and the layout it reports (none when it keeps nothing).
template <typename T>
void run_striped_fill(EngineCore<T>& engine, bool local, StripedFill<T> fill, StripedKeeps keeps,
                      DpBufferT<T>& buf) {
    StripedFillArgs<T> args{};
    args.a = engine.a;
    args.len_a = engine.rows;
    args.b = engine.b;
    args.len_b = engine.cols;
    args.subst = engine.subst_matrix();
    args.k = engine.k;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    args.gap_open_a = costs.open_a;
    args.gap_extend_a = costs.extend_a;
    args.gap_open_b = costs.open_b;
    args.gap_extend_b = costs.extend_b;
    args.local = local ? 1 : 0;
    args.buf = &buf;
    fill(&args);
    engine.has_pointers = keeps == StripedKeeps::pointers;
    engine.score_only = keeps == StripedKeeps::nothing;
    if (args.striped == 1 && keeps != StripedKeeps::nothing) {
        engine.striped = true;
        engine.seg_len = args.seg_len;
        engine.lanes = args.lanes;
    }
    engine.end_i = args.end_i;
    engine.end_j = args.end_j;
    engine.score = args.score;
    engine.end_state = args.end_state == 0 ? 0 : (args.end_state == 1 ? 1 : 2);
}

}  // namespace

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::run_viterbi_(DpBufferT<T>& table_buf) {
    static_assert(G == GapModel::affine, "the linear model has its own fill");
    constexpr bool kLocal = M == AlignMode::local;
    this->clear_fill_marks();
    const bool hirschberg = is_hirschberg(this->traceback);
    if (hirschberg && this->rows > this->hb_cutoff) {
        hirschberg_route_(table_buf);
        return;
    }

    // "auto" follows the current level at every step; "scalar_fallback" has
    // no entry, and empty slots fall back as below, with the same results.
    const IsaKernels* kernels = engine_kernels(*this);
    const StripedFill<T> scores_fill = striped_scores_slot<T>(kernels);
    const bool pointers_route = hirschberg || this->traceback == Traceback::pointers;
    if constexpr (std::is_same_v<T, double>) {
        // The row kernels come first on both routes under the fill
        // "rowwise" (traceback "pointers" then reads the planes like
        // traceback "scores"), and after the striped scores fill on the
        // scores route.
        if (has_row_kernels(kernels) &&
            (this->fill_rowwise || (!pointers_route && scores_fill == nullptr))) {
            fill_viterbi_rowkernel_(table_buf, *kernels);
            return;
        }
    }
    if (pointers_route) {
        // A level without a pointers fill traces back from its striped
        // score planes rather than running the scalar pointer fill.
        const StripedFill<T> pointers_fill = striped_pointers_slot<T>(kernels);
        if (pointers_fill != nullptr)
            run_striped_fill(*this, kLocal, pointers_fill, StripedKeeps::pointers, table_buf);
        else if (scores_fill != nullptr)
            run_striped_fill(*this, kLocal, scores_fill, StripedKeeps::score_planes, table_buf);
        else
            fill_viterbi_pointers_(table_buf);
    } else if (scores_fill != nullptr) {
        run_striped_fill(*this, kLocal, scores_fill, StripedKeeps::score_planes, table_buf);
    } else {
        this->fill_viterbi_(table_buf);
    }
}

template <typename T, GapModel G, AlignMode M>
bool FullAligner<T, G, M>::run_score_only_(DpBufferT<T>& table_buf) {
    static_assert(G == GapModel::affine, "the linear model has its own fill");
    // The score of the linear-space traceback is the sum along the path it
    // found, which may round otherwise than a fill's: that route stays.
    if (is_hirschberg(this->traceback) && this->rows > this->hb_cutoff) return false;
    // Why this route exists: the other fills write a pointer byte per cell
    // and state, or three score planes, that a caller wanting only the score
    // never reads; fresh tables of that size cost page faults and memory
    // traffic comparable to the fill itself.
    const StripedFill<T> fill = striped_score_only_slot<T>(engine_kernels(*this));
    if (fill == nullptr) return false;
    this->clear_fill_marks();
    run_striped_fill(*this, M == AlignMode::local, fill, StripedKeeps::nothing, table_buf);
    return true;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::fill_viterbi_pointers_(DpBufferT<T>& table_buf) {
    static_assert(G == GapModel::affine, "pointer planes belong to the affine model");
    affine_pointer_fill(*this, M == AlignMode::local, table_buf);
}

template void FullAligner<float, GapModel::affine, AlignMode::global>::run_viterbi_(DpBufferT<float>&);
template void FullAligner<float, GapModel::affine, AlignMode::local>::run_viterbi_(DpBufferT<float>&);
template void FullAligner<double, GapModel::affine, AlignMode::global>::run_viterbi_(DpBufferT<double>&);
template void FullAligner<double, GapModel::affine, AlignMode::local>::run_viterbi_(DpBufferT<double>&);

template bool FullAligner<float, GapModel::affine, AlignMode::global>::run_score_only_(
    DpBufferT<float>&);
template bool FullAligner<float, GapModel::affine, AlignMode::local>::run_score_only_(
    DpBufferT<float>&);
template bool FullAligner<double, GapModel::affine, AlignMode::global>::run_score_only_(
    DpBufferT<double>&);
template bool FullAligner<double, GapModel::affine, AlignMode::local>::run_score_only_(
    DpBufferT<double>&);

template void FullAligner<float, GapModel::affine, AlignMode::global>::fill_viterbi_pointers_(
    DpBufferT<float>&);
template void FullAligner<float, GapModel::affine, AlignMode::local>::fill_viterbi_pointers_(
    DpBufferT<float>&);
template void FullAligner<double, GapModel::affine, AlignMode::global>::fill_viterbi_pointers_(
    DpBufferT<double>&);
template void FullAligner<double, GapModel::affine, AlignMode::local>::fill_viterbi_pointers_(
    DpBufferT<double>&);

}  // namespace tavelo
