/*
 * Holds one encoded pair of sequences with its engines and keeps the cached score, guide path and
 * gradient in step with them. Each operation visits the engine variant to reach the full or banded
 * engine for the chosen gap model and mode. An alignment loads the problem, fills the tables and
 * caches score and path; compute_grad then reads the tables of whichever engine banded_active
 * names. Changing parameters or dropping tables clears flags instead of erasing results, so later
 * calls must test the flags.
 */
#include "seqpair/seq_pair.h"

#include <stdexcept>
#include <type_traits>
#include <variant>

#include "engine/core/engine_chooser.h"
#include "engine/core/engine_core.h"
#include "engine/core/grad_mode_runner.h"
#include "engine/path/derive_guide_j.h"
#include "module/alphabet.h"
#include "module/zero_gradient.h"
#include "seqpair/pair_alignment.h"

namespace tavelo {

namespace {

// Left undefined, so using it with a type other than an EnginePair fails to compile.
template <typename Pair>
struct EnginePairTraits;

template <typename T, GapModel G, AlignMode M>
struct EnginePairTraits<EnginePair<T, G, M>> {
    static constexpr GapModel gap_model = G;
    static constexpr AlignMode mode = M;
};

}  // namespace

// Members initialise in declaration order, so both sequences are encoded before an engine is
// built, and a foreign character ends construction there. The parameters are kept by address: the
// object passed in must outlive the pair or be held through params_hold.
template <typename T>
SeqPairT<T>::SeqPairT(std::string_view seq_a, std::string_view seq_b,
                      const AlignParams& initial_params, GapModel gap_model_in,
                      AlignMode mode_in, GradMode grad_mode_in, IsaLevel kernel,
                      Traceback traceback_in)
    : a_codes(initial_params.alphabet->encode(seq_a)),
      b_codes(initial_params.alphabet->encode(seq_b)),
      params(&initial_params),
      grad_mode(grad_mode_in),
      isa_level(kernel),
      gap_model(gap_model_in),
      mode(mode_in),
      grad(zero_gradient(*initial_params.alphabet)),
      engines(make_engine_variant<T>(gap_model_in, mode_in, kernel, traceback_in)) {}

// After the member-wise copy the new engines still view the other pair's codes, so they are
// re-pointed before the copy can be used. The parameters object itself is shared, along with its
// keep-alive reference.
template <typename T>
SeqPairT<T>::SeqPairT(const SeqPairT& other) : SeqPairT() {
    *this = other;
    rebind_engines_();
}

template <typename T>
void SeqPairT<T>::rebind_engines_() noexcept {
    // std::visit throws on a valueless variant, which would terminate the program from this
    // noexcept function.
    if (engines.valueless_by_exception()) return;
    std::visit(
        [this](auto& pair) {
            pair.full.rebind_sequences(a_codes.data(), b_codes.data());
            pair.banded.rebind_sequences(a_codes.data(), b_codes.data());
        },
        engines);
}

template <typename T>
void SeqPairT<T>::alloc_dp() {
    std::visit(
        [](auto& pair) {
            pair.full.alloc_buf();
            pair.banded.alloc_buf();
        },
        engines);
}

template <typename T>
void SeqPairT<T>::drop_dp() {
    std::visit(
        [](auto& pair) {
            pair.full.drop_tables();
            pair.banded.drop_tables();
        },
        engines);
    dp_valid = false;
}

template <typename T>
void SeqPairT<T>::check_params_alphabet(const AlignParams& new_params) const {
    // Alphabets are interned, so comparing handles is enough to tell whether they are the same.
    if (new_params.alphabet != params->alphabet)
        throw std::invalid_argument("tavelo: set_params() cannot change the alphabet (\"" +
                                    params->alphabet->symbols + "\" -> \"" +
                                    new_params.alphabet->symbols +
                                    "\"); construct a new SeqPair instead");
}

template <typename T>
void SeqPairT<T>::set_params(const AlignParams& new_params, std::shared_ptr<const void> hold) {
    check_params_alphabet(new_params);
    // The pointer moves first: the assignment to params_hold may release the last reference to the
    // old parameters.
    params = &new_params;
    params_hold = std::move(hold);
    score_valid = false;
    grad_valid = false;
    dp_valid = false;
}

template <typename T>
void SeqPairT<T>::set_hb_cutoff(int32_t value) {
    std::visit(
        [value](auto& pair) {
            // The check precedes both writes, so a refused value leaves the engine and the pair's
            // copy in agreement.
            check_hb_cutoff(value);
            pair.full.hb_cutoff = value;
        },
        engines);
    hb_cutoff = value;
}

template <typename T>
void SeqPairT<T>::set_fill(bool rowwise) {
    std::visit([rowwise](auto& pair) { pair.full.fill_rowwise = rowwise; }, engines);
    fill_rowwise = rowwise;
}

template <typename T>
Traceback SeqPairT<T>::traceback() const {
    return std::visit([](const auto& pair) { return pair.full.traceback; }, engines);
}

template <typename T>
double SeqPairT<T>::current_score() const {
    if (!score_valid)
        throw std::logic_error(
            "tavelo: score not valid; call align_full() or realign_banded() first");
    return score;
}

template <typename T>
void SeqPairT<T>::align_full() {
    try {
        // The flags below are set only once this returns, so a failed alignment never marks new
        // results as valid.
        align_full_visitor();
    } catch (...) {
        // The full engine has been re-set: when it held the current
        // alignment, its tables are gone.
        if (!banded_active) dp_valid = false;
        throw;
    }
    grad_valid = false;
    path_valid = true;
    score_valid = true;
    banded_active = false;
    dp_valid = true;
}

template <typename T>
void SeqPairT<T>::align_full_visitor() {
    std::visit(
        [this](auto& pair) {
            auto& engine = pair.full;
            engine.set_problem(a_codes.data(), a_codes.size(), b_codes.data(), b_codes.size(),
                               *params, 0);
            std::vector<int32_t> guide;
            const double new_score = align_in_own_buffer(engine, grad_mode, guide);
            // Nothing below can fail: a failure above leaves score and guide
            // path as they were.
            guide_j = std::move(guide);
            score = new_score;
        },
        engines);
}

template <typename T>
void SeqPairT<T>::compute_grad() {
    if (!score_valid)
        throw std::logic_error("tavelo: call align_full() or realign_banded() first");
    if (!dp_valid)
        throw std::logic_error(
            "tavelo: DP tables have been dropped; call align_full() or realign_banded() first");
    if (grad_mode == GradMode::none)
        throw std::logic_error(
            "tavelo: grad_mode is None; construct with Hard or Soft to enable gradients");
    // The engine's precondition comes before the gradient is zeroed, so a
    // refusal leaves the cached gradient as it was.
    auto rebuild = [this](const auto& engine) {
        require_grad_tables(engine, grad_mode);
        // Cleared before zeroing, so if add_grad throws, a half-built gradient is not reported as
        // valid.
        grad_valid = false;
        grad.set_zero();
        add_grad(engine, grad_mode, engine.buf, grad);
    };
    std::visit(
        [this, &rebuild](const auto& pair) {
            // Both engines may hold tables, but only those of the engine that made the current
            // alignment match the cached score.
            if (banded_active)
                rebuild(pair.banded);
            else
                rebuild(pair.full);
        },
        engines);
    grad_valid = true;
}

template <typename T>
std::pair<double, AlignParams> SeqPairT<T>::score_and_grad() {
    // Grants the buffer permission align_full needs. With grad_mode none, compute_grad throws only
    // after the alignment has completed, so score and path stay cached.
    alloc_dp();
    align_full();
    compute_grad();
    return {score, grad};
}

template <typename T>
void SeqPairT<T>::score_and_grad_with_dp(DpBufferT<T>& buf) {
    std::visit(
        [this, &buf](auto& pair) {
            using Traits = EnginePairTraits<std::decay_t<decltype(pair)>>;
            auto& engine = pair.full;
            engine.set_problem(a_codes.data(), a_codes.size(), b_codes.data(), b_codes.size(),
                               *params, 0);
            // The full engine has been re-set, and the tables of this
            // alignment will lie in the caller's buffer.
            banded_active = false;
            dp_valid = false;
            engine.compute_viterbi(buf);
            // The visitor is instantiated for each engine pair in the variant; if constexpr keeps
            // the affine-only call out of the others.
            if constexpr (Traits::gap_model == GapModel::affine) {
                if (grad_mode == GradMode::hard) {
                    // Gradient and guide path from the same source in one
                    // call (one walk when the fill left only score planes).
                    const double viterbi = engine.get_score();
                    grad_valid = false;
                    grad.set_zero();
                    hard_grad_with_guide(engine, buf, grad, guide_j);
                    score = viterbi;
                    // This leaves only the lambda, but nothing follows std::visit, so the
                    // operation ends here too.
                    return;
                }
            }
            // Read from the buffer before the soft score step can reuse it, and kept local until
            // that step has succeeded.
            std::vector<int32_t> guide = derive_guide_j(engine, buf);
            const double new_score = run_score_step(engine, grad_mode, buf, ViterbiStep::done);
            guide_j = std::move(guide);
            score = new_score;
            if (grad_mode == GradMode::none) return;
            grad_valid = false;
            grad.set_zero();
            add_grad(engine, grad_mode, buf, grad);
        },
        engines);
}

// The input text is not stored, so the string is rebuilt from codes through the current
// parameters' alphabet, which set_params never lets change.
template <typename T>
std::string SeqPairT<T>::seq_a() const {
    return params->alphabet->decode(a_codes);
}

template <typename T>
std::string SeqPairT<T>::seq_b() const {
    return params->alphabet->decode(b_codes);
}

// Instantiates the members defined above; those defined in other source files are instantiated
// beside their definitions.
template struct SeqPairT<float>;
template struct SeqPairT<double>;

}  // namespace tavelo
