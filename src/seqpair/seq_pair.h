#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/dp_buffer.h"
#include "engine/core/engine_variant.h"
#include "engine/isa/isa_level.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// One pair of sequences, encoded once, aligned and differentiated many
// times. The pair keeps its engines (full and banded, each with its own DP
// buffer), the cached score, guide path and gradient, and five validity
// flags; every operation tests the flags it needs and writes score, guide
// path and gradient only after its last step that can fail, so a refused or
// failed operation leaves those cached results as they were. A failure after
// an engine was re-set clears dp_valid when that engine held the current
// alignment (see each operation below).
//
// Flags:
// - path_valid: guide_j is the guide path of a completed alignment;
// - score_valid: score is the score of the current alignment;
// - banded_active: the current alignment was made by the banded engine, whose
//   tables the gradient reads;
// - dp_valid: the engine that made the current alignment still holds its
//   tables in its own buffer;
// - grad_valid: grad is the gradient of the current alignment.
//
// Lifetime: `params` is borrowed. `params_hold`, when set, owns a reference
// that keeps `*params` alive (the Python binding stores one there); an owner
// that leaves it empty keeps the parameters alive itself. The engines hold
// views into a_codes, b_codes and the parameters while a problem is loaded.
// A move keeps them valid, since moved vectors keep their storage; a copy
// re-points its engines at its own codes.
//
// A pair has no lock: one thread at a time may use it.
template <typename T>
struct SeqPairT {
    std::vector<uint8_t> a_codes;  // sequence A as alphabet codes
    std::vector<uint8_t> b_codes;  // sequence B as alphabet codes
    const AlignParams* params = nullptr;
    std::shared_ptr<const void> params_hold;
    GradMode grad_mode = GradMode::hard;
    IsaLevel isa_level = IsaLevel::auto_;  // the kernel level asked for; auto resolves at fill time
    GapModel gap_model = GapModel::affine;
    AlignMode mode = AlignMode::global;
    int32_t hb_cutoff = 512;    // copy of the full engine's field
    bool fill_rowwise = false;  // copy of the full engine's field
    bool path_valid = false;
    bool score_valid = false;
    bool banded_active = false;
    bool dp_valid = false;
    double score = 0.0;            // Viterbi score, or log Z in soft mode
    std::vector<int32_t> guide_j;  // m + 1 columns once an alignment completed
    bool grad_valid = false;
    AlignParams grad;  // over the params' alphabet
    EngineVariant<T> engines;

    // Encodes A, then B, over the alphabet of params (std::invalid_argument
    // naming the first foreign character) and builds the engines of
    // (gap_model, mode) with make_engine_variant: both at level `kernel` (a
    // level from parse_backend), the full engine with `traceback` ("auto"
    // resolved by full_traceback), the banded engine keeping its score
    // tables.
    SeqPairT(std::string_view seq_a, std::string_view seq_b, const AlignParams& params,
             GapModel gap_model, AlignMode mode, GradMode grad_mode, IsaLevel kernel,
             Traceback traceback);
    SeqPairT(const SeqPairT& other);
    SeqPairT(SeqPairT&& other) noexcept = default;
    SeqPairT& operator=(SeqPairT&&) = delete;
    ~SeqPairT() = default;

    // Permits both engines to grow their own buffers; allocates nothing.
    void alloc_dp();
    // Frees both engines' tables and clears their problem and table marks;
    // the cached score, gradient and guide path stay.
    void drop_dp();

    // std::invalid_argument, naming both symbol strings, unless new_params
    // uses this pair's interned alphabet.
    void check_params_alphabet(const AlignParams& new_params) const;
    // Repoints the pair at new_params (same alphabet, else the error above
    // and nothing changes) and takes `hold` as their keep-alive reference;
    // clears score_valid, grad_valid and dp_valid. The guide path stays for
    // realign_banded; the engines reload parameters at the next alignment.
    void set_params(const AlignParams& new_params, std::shared_ptr<const void> hold);

    // Hirschberg leaf size of the full engine (>= 1, else
    // std::invalid_argument).
    void set_hb_cutoff(int32_t value);
    // Row-kernel fill of the full affine engine at double precision.
    void set_fill(bool rowwise);
    // The full engine's traceback.
    Traceback traceback() const;

    // The cached score; std::logic_error unless score_valid.
    double current_score() const;

    // Aligns over the whole matrix with the full engine in its own buffer
    // (requires alloc_dp), caching score (log Z in soft mode) and the guide
    // path of the Viterbi path.
    void align_full();
    // The body of align_full without its flag update.
    void align_full_visitor();
    // The gradient of the last alignment, from the tables of the engine that
    // made it, rebuilt from zero.
    void compute_grad();
    // Re-aligns with the banded engine in its own buffer (requires alloc_dp),
    // in a band of half-width `bandwidth` around the cached guide path, and
    // caches the banded score (log Z in soft mode) and the guide path of the
    // banded Viterbi path; compute_grad and the outputs then read the banded
    // engine. Checks path_valid (std::logic_error), then the bandwidth
    // (std::invalid_argument), before the banded engine is re-set. On any
    // failure score, guide path, gradient and flags stay as they were, except
    // that dp_valid is cleared when the banded engine held the current
    // alignment, since it no longer does.
    void realign_banded(int32_t bandwidth);
    // alloc_dp, align_full and compute_grad in one call.
    std::pair<double, AlignParams> score_and_grad();
    // Full alignment, score, guide path and (unless grad_mode is none)
    // gradient computed in the caller's buffer; the pair's own buffers are
    // not touched. Clears banded_active and dp_valid once the full engine is
    // re-set (the tables then lie in the caller's buffer), and grad_valid
    // before a gradient is rebuilt: the caller then sets path_valid and
    // score_valid, and grad_valid when grad_mode is not none.
    void score_and_grad_with_dp(DpBufferT<T>& buf);
    // The banded counterpart: re-alignment in a band of half-width
    // `bandwidth` around the cached guide path, score, guide path and
    // (unless grad_mode is none) gradient, all in the caller's buffer; the
    // full engine and the own buffers are not touched. Requires path_valid
    // (std::logic_error) and tests the bandwidth before the banded engine is
    // re-set; a failure leaves score, guide path and gradient as they were.
    // Sets banded_active and clears dp_valid (and grad_valid while the
    // gradient is rebuilt); the caller then sets score_valid, and grad_valid
    // when grad_mode is not none.
    void banded_grad_with_dp(DpBufferT<T>& buf, int32_t bandwidth);

    // The last alignment as two gapped strings of equal length ('-' for a
    // gap): all of both sequences for a global alignment, the aligned region
    // alone for a local one. Walks the path again through the tables of the
    // engine that made it (the op path, else the pointer planes, else the
    // score tables, with the fill's tie order), so it follows the path of the
    // guide and of the hard gradient. std::logic_error unless path_valid and
    // dp_valid, and unless that engine still holds its Viterbi tables.
    std::pair<std::string, std::string> aligned() const;
    // The alignment as coordinates (positions in A, positions in B): a
    // boundary at the start, at every change of column kind (aligned pair,
    // gap in B, gap in A) and at the end. Same availability as aligned().
    std::pair<std::vector<int64_t>, std::vector<int64_t>> coordinates() const;

    // Sequences rebuilt from their codes.
    std::string seq_a() const;
    std::string seq_b() const;

    // Points the engines' sequence views at this object's codes.
    void rebind_engines_() noexcept;

   private:
    // The copy constructor's member-wise copy, before its engines are
    // re-pointed; neither is offered on its own.
    SeqPairT() = default;
    SeqPairT& operator=(const SeqPairT&) = default;
};

extern template struct SeqPairT<float>;
extern template struct SeqPairT<double>;

}  // namespace tavelo
