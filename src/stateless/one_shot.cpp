/*
 * Aligns one pair of sequences per call and returns its score, with a gradient if asked. The
 * public templates differ only in the GradMode they pass to run_grad_mode, which supplies the
 * scoring and gradient steps as a callback to run_one_shot. That helper prepares the inputs, has
 * choose_engine provide the engine, loads the problem into it and then runs the callback. Engine
 * and buffer carry state from the score step to the gradient step, so both steps must see the same
 * pair in that order.
 */
#include "stateless/one_shot.h"

#include <utility>
#include <vector>

#include "engine/core/dp_buffer.h"
#include "engine/core/engine_chooser.h"
#include "engine/core/grad_mode_runner.h"
#include "engine/isa/isa_level.h"
#include "engine/path/guide_path.h"
#include "module/alphabet.h"
#include "module/zero_gradient.h"

namespace tavelo {

namespace {

// Sets up the engine engine_kind chooses for the call and hands it to
// `compute` together with the call's buffer. Steps run in the order of the
// user-visible checks: aligned strings, then the sequences, then the kernel
// name, then band and guide inside set_problem. Objects are declared so that
// they are destroyed in reverse order: engine, buffer, codes, guide.
template <typename T, GapModel G, AlignMode M, typename Compute>
auto run_one_shot(const OneShotArgs& args, Compute&& compute) {
    // Not const, because the vector is moved into the engine below.
    std::vector<int32_t> guide = guide_from_aligned_or_empty(args.aligned_a, args.aligned_b);
    // The engine is given raw pointers into these code arrays, so they must stay alive and
    // unresized until choose_engine returns.
    const EncodedPair codes = encode_pair(args.seq_a, args.seq_b, args.params);
    DpBufferT<T> buf;
    const IsaLevel level = parse_backend(args.kernel);
    // The guide's emptiness has to be read here, before the callback moves the vector away. Band 0
    // with no guide selects the full engine, while band 0 with a guide, or band 5 without one,
    // selects the banded engine.
    const EngineKind kind = engine_kind(args.band, !guide.empty());
    // The callback takes auto& because the engine's type depends on the run-time kind.
    return choose_engine<T, G, M>(kind, level, Traceback::auto_, [&](auto& engine) {
        // The guide is captured by reference and moved from, so this callback can do its work only
        // once per call.
        engine.set_problem(codes.a_codes.data(), codes.a_codes.size(), codes.b_codes.data(),
                           codes.b_codes.size(), args.params, args.band, std::move(guide));
        // The result must own its data, since the buffer dies when run_one_shot returns.
        return compute(engine, buf);
    });
}

// The score of grad_mode and, unless it is none, its gradient.
template <typename T, GapModel G, AlignMode M>
ScoreAndGrad run_grad_mode(const OneShotArgs& args, GradMode grad_mode) {
    return run_one_shot<T, G, M>(args, [&args, grad_mode](auto& engine, DpBufferT<T>& buf) {
        // The score step comes first because add_grad works from the same engine and buffer. With
        // GradMode::none the gradient stays a default-constructed AlignParams.
        ScoreAndGrad result{run_score_step(engine, grad_mode, buf), AlignParams{}};
        if (grad_mode != GradMode::none) {
            // add_grad adds into its target, so the target needs zeroed entries for this alphabet
            // first. The alphabet pointer is dereferenced and must not be null.
            result.grad = zero_gradient(*args.params.alphabet);
            add_grad(engine, grad_mode, buf, result.grad);
        }
        return result;
    });
}

}  // namespace

template <typename T, GapModel G, AlignMode M>
double one_shot_score(const OneShotArgs& args) {
    return run_grad_mode<T, G, M>(args, GradMode::none).score;
}

template <typename T, GapModel G, AlignMode M>
ScoreAndGrad one_shot_hard_grad(const OneShotArgs& args) {
    return run_grad_mode<T, G, M>(args, GradMode::hard);
}

template <typename T, GapModel G, AlignMode M>
ScoreAndGrad one_shot_soft_grad(const OneShotArgs& args) {
    return run_grad_mode<T, G, M>(args, GradMode::soft);
}

// The template bodies are visible only here, so each combination callers use needs an
// instantiation, matched by an extern declaration in the header: 2 precisions x 2 gap models x 2
// modes = 8 per function.
template double one_shot_score<float, GapModel::linear, AlignMode::global>(const OneShotArgs&);
template double one_shot_score<float, GapModel::linear, AlignMode::local>(const OneShotArgs&);
template double one_shot_score<double, GapModel::linear, AlignMode::global>(const OneShotArgs&);
template double one_shot_score<double, GapModel::linear, AlignMode::local>(const OneShotArgs&);
template double one_shot_score<float, GapModel::affine, AlignMode::global>(const OneShotArgs&);
template double one_shot_score<float, GapModel::affine, AlignMode::local>(const OneShotArgs&);
template double one_shot_score<double, GapModel::affine, AlignMode::global>(const OneShotArgs&);
template double one_shot_score<double, GapModel::affine, AlignMode::local>(const OneShotArgs&);

template ScoreAndGrad one_shot_hard_grad<float, GapModel::linear, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_hard_grad<float, GapModel::linear, AlignMode::local>(const OneShotArgs&);
template ScoreAndGrad one_shot_hard_grad<double, GapModel::linear, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_hard_grad<double, GapModel::linear, AlignMode::local>(const OneShotArgs&);
template ScoreAndGrad one_shot_hard_grad<float, GapModel::affine, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_hard_grad<float, GapModel::affine, AlignMode::local>(const OneShotArgs&);
template ScoreAndGrad one_shot_hard_grad<double, GapModel::affine, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_hard_grad<double, GapModel::affine, AlignMode::local>(const OneShotArgs&);

template ScoreAndGrad one_shot_soft_grad<float, GapModel::linear, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_soft_grad<float, GapModel::linear, AlignMode::local>(const OneShotArgs&);
template ScoreAndGrad one_shot_soft_grad<double, GapModel::linear, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_soft_grad<double, GapModel::linear, AlignMode::local>(const OneShotArgs&);
template ScoreAndGrad one_shot_soft_grad<float, GapModel::affine, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_soft_grad<float, GapModel::affine, AlignMode::local>(const OneShotArgs&);
template ScoreAndGrad one_shot_soft_grad<double, GapModel::affine, AlignMode::global>(const OneShotArgs&);
template ScoreAndGrad one_shot_soft_grad<double, GapModel::affine, AlignMode::local>(const OneShotArgs&);

}  // namespace tavelo
