// The persistent pair's C++ side that Python cannot reach: copies and moves
// (each must read only its own codes and tables, also after the source is
// gone), full and banded alignment into a lent buffer against the pair's own
// alignment, and re-alignments whose engine set-up fails.

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "check.h"
#include "engine/core/banded_aligner.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/full_aligner.h"
#include "engine/path/derive_guide_j.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"
#include "seqpair/seq_pair.h"

using namespace tavelo;
using check::expect;
using fixtures::real_params;
using check::expect_throw;

namespace {

// One row of the test table. Precision is not part of it: each check takes float or double as its
// template parameter, and name goes into the messages so that a failure can be traced to its row.
struct Combo {
    GapModel gap_model;
    AlignMode mode;
    GradMode grad_mode;
    const char* name;
};

// Seven chosen rows, not the full product of the three enums. The last row is the only one with
// GradMode::none, so the branches that skip or forbid a gradient are reached through it alone;
// removing it would leave them untested.
const Combo kCombos[] = {
    {GapModel::linear, AlignMode::global, GradMode::hard, "linear global hard"},
    {GapModel::linear, AlignMode::local, GradMode::soft, "linear local soft"},
    {GapModel::linear, AlignMode::local, GradMode::hard, "linear local hard"},
    {GapModel::affine, AlignMode::global, GradMode::hard, "affine global hard"},
    {GapModel::affine, AlignMode::global, GradMode::soft, "affine global soft"},
    {GapModel::affine, AlignMode::local, GradMode::hard, "affine local hard"},
    {GapModel::affine, AlignMode::local, GradMode::none, "affine local none"},
};

// Traceback::hirschberg is left out here and is set directly in check_failed_full_alignment. With
// seven rows, three tracebacks and two precisions, check_copies and check_lent_buffer each run 42
// times.
const Traceback kTracebacks[] = {Traceback::auto_, Traceback::scores, Traceback::pointers};

// The combination and precision, as the checks' messages name them.
template <typename T>
std::string combo_label(const Combo& combo) {
    // Precision is told apart by size, 4 bytes being float. The first row with T = float gives
    // "linear global hard float".
    return std::string(combo.name) + (sizeof(T) == 4 ? " float" : " double");
}

// Takes one draw per letter from the shared generator, so the sequences depend on the order of the
// calls. A length of 0 draws no letter and returns the empty string, which the checks use for
// empty inputs.
std::string random_seq(std::mt19937& rng, int length) {
    // Both bounds are inclusive, so the four values 0 to 3 index the four letters.
    std::uniform_int_distribution<int> pick(0, 3);
    std::string s;
    for (int i = 0; i < length; ++i) s += "ACGT"[pick(rng)];
    return s;
}

// Compares exactly, without a tolerance: the callers compare runs of the same computation on the
// same input. The alphabet is not compared, only the matrix and the four gap fields.
bool same_grad(const AlignParams& x, const AlignParams& y) {
    return x.matrix == y.matrix && x.gap_open_a == y.gap_open_a &&
           x.gap_extend_a == y.gap_extend_a && x.gap_open_b == y.gap_open_b &&
           x.gap_extend_b == y.gap_extend_b;
}

// What an aligned pair reports: the reference its copies must reproduce.
struct Outcome {
    double score;
    std::vector<int32_t> guide;
    // Filled in under GradMode::none too, where it is just what the pair happened to hold;
    // reports() then leaves it out of the comparison.
    AlignParams grad;
};

// Brings a pair to the fully aligned state and snapshots it. Several callers drop the return value
// because they want just that state. It may be called again on a pair that already has tables, as
// check_copies does after a move.
template <typename T>
Outcome aligned_outcome(SeqPairT<T>& pair) {
    // Has to come first: a pair without its own buffer refuses to align into it, which the end of
    // check_failed_realignment tests for realign_banded().
    pair.alloc_dp();
    pair.align_full();
    if (pair.grad_mode != GradMode::none) pair.compute_grad();
    return Outcome{pair.score, pair.guide_j, pair.grad};
}

// Looks at the cached values and not at dp_valid, path_valid or the other flags, so the checks
// that care about flags test them beside this call.
template <typename T>
bool reports(const SeqPairT<T>& pair, const Outcome& expected) {
    return pair.score == expected.score && pair.guide_j == expected.guide &&
           (pair.grad_mode == GradMode::none || same_grad(pair.grad, expected.grad));
}

// Builds every pair from the same sequences and parameters, so one reference result serves for all
// of them and exact equality can be demanded. Each part then copies, moves or drops at a different
// point in a pair's life and compares with that reference.
template <typename T>
void check_copies(std::mt19937& rng, const Combo& combo, Traceback traceback) {
    const std::string what = combo_label<T>(combo);
    const AlignParams params = real_params(rng);
    const std::string a = random_seq(rng, 37);
    const std::string b = random_seq(rng, 29);
    auto make = [&] {
        // Held by pointer so that reset() can destroy the source at a chosen moment while its copy
        // lives on.
        return std::make_unique<SeqPairT<T>>(a, b, params, combo.gap_model, combo.mode,
                                             combo.grad_mode, IsaLevel::auto_, traceback);
    };
    SeqPairT<T> reference(a, b, params, combo.gap_model, combo.mode, combo.grad_mode, IsaLevel::auto_,
                          traceback);
    const Outcome expected = aligned_outcome(reference);

    // A copy of an aligned pair reads its own tables: the gradient from the
    // copied tables, after the source has been destroyed, is the source's.
    auto source = make();
    // Called for its effect: the source must hold filled tables when it is copied.
    aligned_outcome(*source);
    SeqPairT<T> copied(*source);
    // Has to run before the reset below, as it reads the source's address.
    expect(copied.a_codes.data() != source->a_codes.data(), what + ": copy owns its codes");
    // From here on, a copy that still pointed into the source would read freed memory.
    source.reset();
    expect(reports(copied, expected) && copied.dp_valid && copied.path_valid,
           what + ": copy keeps the results");
    if (combo.grad_mode != GradMode::none) {
        // The check above compares the cached gradient that came along with the copy; this call
        // computes it again, which needs the copied tables and codes.
        copied.compute_grad();
        expect(same_grad(copied.grad, expected.grad), what + ": gradient from copied tables");
    }
    // No alloc_dp() in between: the copy has to come with a buffer it can align into.
    copied.align_full();
    expect(reports(copied, expected), what + ": copy re-aligns");

    // A move takes the tables over; the source stays destructible.
    auto moved_from = make();
    aligned_outcome(*moved_from);
    SeqPairT<T> moved(std::move(*moved_from));
    // Destroys the moved-from pair while the new owner still needs the tables. If both held them,
    // the next gradient would read freed memory or they would be released twice.
    moved_from.reset();
    if (combo.grad_mode != GradMode::none) {
        moved.compute_grad();
        expect(same_grad(moved.grad, expected.grad), what + ": gradient after a move");
    }
    expect(aligned_outcome(moved).score == expected.score, what + ": moved pair re-aligns");

    // A copy of a fresh pair, and of a pair whose tables were dropped.
    auto fresh = make();
    // Copied before alloc_dp(), so there are neither tables nor results to take over; the copy
    // allocates its own in aligned_outcome().
    SeqPairT<T> fresh_copy(*fresh);
    fresh.reset();
    aligned_outcome(fresh_copy);
    expect(reports(fresh_copy, expected), what + ": copy of a fresh pair");
    // fresh_copy is aligned by now, so this pair starts with valid tables. Dropping them clears
    // dp_valid but leaves score, guide and gradient, and the next copy must reproduce that mixed
    // state.
    SeqPairT<T> dropped_copy(fresh_copy);
    dropped_copy.drop_dp();
    SeqPairT<T> copy_of_dropped(dropped_copy);
    expect(!copy_of_dropped.dp_valid && reports(copy_of_dropped, expected),
           what + ": copy of a dropped pair keeps the cached results");
    // The cached gradient stays readable, but computing it anew needs the tables, so the call must
    // be refused instead of reading empty ones.
    if (combo.grad_mode != GradMode::none)
        expect_throw<std::logic_error>(
            [&] { copy_of_dropped.compute_grad(); },
            "tavelo: DP tables have been dropped; call align_full() or realign_banded() first",
            what + ": copy of a dropped pair");
    // Aligning again after a drop needs no alloc_dp() from the caller.
    copy_of_dropped.align_full();
    expect(copy_of_dropped.dp_valid && copy_of_dropped.score == expected.score,
           what + ": copy of a dropped pair re-aligns");
}

// Buffer sizes of the banded engine's own buffer: all zero when it was never
// used.
template <typename T>
bool banded_buffers_untouched(const SeqPairT<T>& pair) {
    // The engines sit in a variant whose alternatives share their member names, so one generic
    // lambda serves whichever is active.
    return std::visit(
        [](const auto& engines) {
            // Capacity is tested and not size, because a table that was allocated and then emptied
            // would still show its storage there.
            const auto& buf = engines.banded.buf;
            return buf.lin_table.capacity() == 0 && buf.m_table.capacity() == 0 &&
                   buf.soft_plane_count == 0;
        },
        pair.engines);
}

// Buffer sizes of an engine's own buffer: all zero when it was never used.
template <typename T>
bool own_buffers_untouched(const SeqPairT<T>& pair) {
    return std::visit(
        [](const auto& engines) {
            // The full engine's buffer is also checked for ptr_m, besides the score tables and the
            // soft planes.
            const auto& buf = engines.full.buf;
            return buf.lin_table.capacity() == 0 && buf.m_table.capacity() == 0 &&
                   buf.ptr_m.capacity() == 0 && buf.soft_plane_count == 0;
        },
        pair.engines);
}

// Aligns each size three times: in a pair's own buffer as the reference, in the buffer reused
// across sizes, and in a new one. All three must agree exactly, and the pair that borrowed a
// buffer must not have allocated its own.
template <typename T>
void check_lent_buffer(std::mt19937& rng, const Combo& combo, Traceback traceback) {
    const std::string what = combo_label<T>(combo) + " lent buffer";
    const AlignParams params = real_params(rng);
    // Lives outside the loop on purpose. The first size, 120x140, is the largest in both
    // directions, so each later one, including 0x5 and 6x0, runs in a buffer that still holds
    // larger old tables.
    DpBufferT<T> lent;
    // A long pair first, then shorter ones: the grown buffer must give what a
    // fresh one gives.
    for (const auto& [m, n] : {std::pair{120, 140}, std::pair{9, 13}, std::pair{0, 5},
                               std::pair{6, 0}, std::pair{31, 2}}) {
        const std::string a = random_seq(rng, m);
        const std::string b = random_seq(rng, n);
        SeqPairT<T> reference(a, b, params, combo.gap_model, combo.mode, combo.grad_mode,
                              IsaLevel::auto_, traceback);
        const Outcome expected = aligned_outcome(reference);

        SeqPairT<T> pair(a, b, params, combo.gap_model, combo.mode, combo.grad_mode, IsaLevel::auto_,
                         traceback);
        // Set by hand so that the flag check below shows the call clearing it, and not just a pair
        // that never had it set.
        pair.banded_active = true;
        AlignParams marker = pair.grad;
        // A recognisable value in the gradient: under GradMode::none it must survive the
        // alignment, and in the other modes the real gradient must replace it.
        marker.gap_open_a = 7.0;
        pair.grad = marker;
        // The pair has had no alloc_dp(), so the lent buffer is the only one it can work in.
        pair.score_and_grad_with_dp(lent);
        expect(!pair.banded_active && !pair.dp_valid, what + ": flags");
        expect(!pair.path_valid && !pair.score_valid && !pair.grad_valid,
               what + ": flags left to the caller");
        expect(pair.score == expected.score && pair.guide_j == expected.guide,
               what + ": score and guide " + std::to_string(m) + "x" + std::to_string(n));
        if (combo.grad_mode == GradMode::none)
            expect(same_grad(pair.grad, marker), what + ": no gradient touched");
        else
            expect(same_grad(pair.grad, expected.grad), what + ": gradient");
        expect(own_buffers_untouched(pair), what + ": own buffers untouched");

        // In the first round the lent buffer is new as well; from the second size on, this
        // comparison shows that leftovers from earlier sizes do not leak into the results.
        SeqPairT<T> fresh_buffer_pair(a, b, params, combo.gap_model, combo.mode,
                                      combo.grad_mode, IsaLevel::auto_, traceback);
        DpBufferT<T> fresh;
        fresh_buffer_pair.score_and_grad_with_dp(fresh);
        expect(fresh_buffer_pair.score == pair.score &&
                   fresh_buffer_pair.guide_j == pair.guide_j &&
                   (combo.grad_mode == GradMode::none ||
                    same_grad(fresh_buffer_pair.grad, pair.grad)),
               what + ": reused buffer gives a fresh buffer's results");

        // The caller's flag update; the pair's own tables are not there.
        pair.path_valid = true;
        // Needed for current_score() below, which throws while this flag is false.
        pair.score_valid = true;
        pair.grad_valid = combo.grad_mode != GradMode::none;
        expect(pair.current_score() == expected.score, what + ": score readable");
        // grad_valid is true here, yet the gradient cannot be recomputed: its tables went into the
        // lent buffer and dp_valid is still false.
        if (combo.grad_mode != GradMode::none)
            expect_throw<std::logic_error>(
                [&] { pair.compute_grad(); },
                "tavelo: DP tables have been dropped; call align_full() or realign_banded() first",
                what + ": gradient needs own tables");
    }
}

// Accepts m + 1 entries that lie in 0..n and never decrease. For m = 3 and n = 2, {0, 1, 1, 2}
// passes while {0, 2, 1, 2} fails at its third entry; for m = 0 exactly one entry is required.
bool is_guide(const std::vector<int32_t>& guide, int32_t m, int32_t n) {
    if (guide.size() != static_cast<std::size_t>(m) + 1) return false;
    for (std::size_t i = 0; i < guide.size(); ++i) {
        if (guide[i] < 0 || guide[i] > n) return false;
        // The test on i keeps the first entry from looking at the one before it.
        if (i > 0 && guide[i - 1] > guide[i]) return false;
    }
    return true;
}

// The banded members: a band that holds the whole matrix gives the full
// engine's score-table guide; narrow bands give valid guides.
template <typename T, GapModel G, AlignMode M>
void check_banded_guides(std::mt19937& rng, const char* what) {
    const AlignParams params = real_params(rng);
    for (const auto& [m, n] : {std::pair{30, 25}, std::pair{12, 40}, std::pair{0, 4},
                               std::pair{5, 0}}) {
        // The engines receive bare pointers into these vectors, so both have to stay alive and
        // unchanged for the rest of the iteration.
        const std::vector<uint8_t> a = params.alphabet->encode(random_seq(rng, m));
        const std::vector<uint8_t> b = params.alphabet->encode(random_seq(rng, n));
        FullAligner<T, G, M> full;
        // Both engines use the same traceback kind, so that their guides are derived in the same
        // way and can be compared entry by entry.
        full.traceback = Traceback::scores;
        DpBufferT<T> full_buf;
        full.set_problem(a.data(), a.size(), b.data(), b.size(), params);
        full.compute_viterbi(full_buf);
        // Reads what compute_viterbi() left in the buffer, so it has to follow that call and use
        // the same buffer.
        const std::vector<int32_t> full_guide = derive_guide_j(full, full_buf);
        expect(is_guide(full_guide, m, n), std::string(what) + ": full guide");

        BandedAligner<T, G, M> banded;
        banded.traceback = Traceback::scores;
        DpBufferT<T> band_buf;
        // A width of m + n + 1 exceeds both dimensions, so no cell is cut off: 30x25 gives 56, and
        // 0x4 gives 5. No guide is passed here, unlike in the narrow runs below.
        banded.set_problem(a.data(), a.size(), b.data(), b.size(), params, m + n + 1);
        banded.compute_viterbi(band_buf);
        expect(banded.score == full.score, std::string(what) + ": wide band score");
        expect(derive_guide_j(banded, band_buf) == full_guide,
               std::string(what) + ": wide band guide");

        for (const int32_t width : {0, 1, 3}) {
            // A new copy of the guide is handed over each time, as full_guide is needed again for
            // the next width.
            banded.set_problem(a.data(), a.size(), b.data(), b.size(), params, width,
                               std::vector<int32_t>(full_guide));
            banded.compute_viterbi(band_buf);
            // For narrow bands only the shape of the guide is checked, not equality with the full
            // engine's guide.
            expect(is_guide(derive_guide_j(banded, band_buf), m, n),
                   std::string(what) + ": narrow band guide");
        }
    }
}

// The banded counterpart of the lent-buffer alignment: the score, guide and
// gradient of realign_banded followed by compute_grad on the pair's own
// buffers, whatever the lent buffer held before; the pair's own buffers are
// not touched.
template <typename T>
void check_banded_lent_buffer(std::mt19937& rng, const Combo& combo) {
    const std::string what = combo_label<T>(combo) + " banded lent buffer";
    const AlignParams params = real_params(rng);
    // Shared by all sizes and widths, so most runs meet tables left over from an earlier
    // alignment.
    DpBufferT<T> lent;
    for (const auto& [m, n] : {std::pair{90, 110}, std::pair{9, 13}, std::pair{0, 5},
                               std::pair{6, 0}, std::pair{31, 2}}) {
        const std::string a = random_seq(rng, m);
        const std::string b = random_seq(rng, n);
        // The last width is the largest int32_t: adding even 1 to it in 32 bits would overflow, so
        // the band limits must cope with it. Width 0 is the other end of the accepted range.
        for (const int32_t width : {0, 2, 2147483647}) {
            const std::string where = what + " " + std::to_string(m) + "x" + std::to_string(n) +
                                      " w=" + std::to_string(width);
            SeqPairT<T> reference(a, b, params, combo.gap_model, combo.mode, combo.grad_mode,
                                  IsaLevel::auto_, Traceback::auto_);
            // The full alignment comes first because realign_banded() starts from an existing
            // guide. The compute_grad() after it then reads the banded tables.
            aligned_outcome(reference);
            reference.realign_banded(width);
            if (combo.grad_mode != GradMode::none) reference.compute_grad();

            SeqPairT<T> pair(a, b, params, combo.gap_model, combo.mode, combo.grad_mode,
                             IsaLevel::auto_, Traceback::auto_);
            // The pair is new and has no guide yet. The refusal must leave it usable, since the
            // same pair goes on below.
            expect_throw<std::logic_error>(
                [&] { pair.banded_grad_with_dp(lent, width); },
                "tavelo: banded_grad_with_dp() needs a guide path; run the full "
                "score_and_grad_with_dp() (or align_full()) at least once first",
                where + ": needs a guide");
            // Supplies the guide for the banded call. It leaves the three result flags false, so
            // they are set here as a caller would set them.
            pair.score_and_grad_with_dp(lent);
            pair.path_valid = true;
            pair.score_valid = true;
            pair.grad_valid = combo.grad_mode != GradMode::none;
            // Snapshot for the refused band: a negative width has to be rejected before any result
            // or flag is altered.
            const Outcome before{pair.score, pair.guide_j, pair.grad};
            expect_throw<std::invalid_argument>([&] { pair.banded_grad_with_dp(lent, -3); },
                                                "tavelo: band must be >= 0, got -3",
                                                where + ": negative band");
            expect(reports(pair, before) && !pair.banded_active && pair.score_valid &&
                       pair.grad_valid == (combo.grad_mode != GradMode::none),
                   where + ": a refused band changes nothing");

            // The lent buffer still holds the full alignment just made in it, which the banded run
            // must not mistake for its own tables.
            pair.banded_grad_with_dp(lent, width);
            expect(pair.banded_active && !pair.dp_valid, where + ": flags");
            expect(pair.score == reference.score && pair.guide_j == reference.guide_j,
                   where + ": score and guide of realign_banded");
            if (combo.grad_mode != GradMode::none)
                expect(same_grad(pair.grad, reference.grad), where + ": gradient of compute_grad");
            // No alloc_dp() was called on this pair, so storage in either engine's own buffer
            // would mean that a step bypassed the lent one.
            expect(own_buffers_untouched(pair) && banded_buffers_untouched(pair),
                   where + ": own buffers untouched");
        }
    }
}

// A re-alignment whose engine set-up fails (here: a guide of the wrong
// length, which a pair never holds by itself) leaves score, guide, gradient
// and flags as they were; dp_valid alone is cleared when the banded engine,
// now re-set, held the current alignment.
template <typename T>
void check_failed_realignment(std::mt19937& rng, const Combo& combo) {
    const std::string what = combo_label<T>(combo) + " failed realign";
    const AlignParams params = real_params(rng);
    const std::string a = random_seq(rng, 23);
    const std::string b = random_seq(rng, 19);
    // The numbers follow from the input: A has 23 letters and needs 24 guide entries, and
    // pop_back() leaves 23.
    const std::string bad_guide =
        "tavelo: guide_j has 23 entries, but sequence A of length 23 needs 24 (do the aligned "
        "strings spell the input sequences?)";
    // Chooses which engine holds the current tables when the failure comes, which decides what
    // dp_valid must be afterwards.
    for (const bool banded_first : {false, true}) {
        SeqPairT<T> pair(a, b, params, combo.gap_model, combo.mode, combo.grad_mode, IsaLevel::auto_,
                         Traceback::auto_);
        aligned_outcome(pair);
        if (banded_first) {
            pair.realign_banded(1);
            if (combo.grad_mode != GradMode::none) pair.compute_grad();
        }
        // Taken while the guide is intact; it is restored from here after the failures.
        const Outcome before{pair.score, pair.guide_j, pair.grad};
        const bool grad_valid = pair.grad_valid;
        pair.guide_j.pop_back();
        // The guide was shortened by hand, so "unchanged" has to be measured against this state
        // and not against the one before.
        const Outcome shortened{pair.score, pair.guide_j, pair.grad};
        // Both failures hit the same pair, so the second also starts from whatever the first left
        // behind.
        for (const bool lent : {false, true}) {
            DpBufferT<T> buf;
            expect_throw<std::invalid_argument>(
                [&] {
                    if (lent)
                        pair.banded_grad_with_dp(buf, 2);
                    else
                        pair.realign_banded(2);
                },
                bad_guide, what + (lent ? ": lent buffer" : ": own buffer"));
            expect(reports(pair, shortened) && pair.path_valid && pair.score_valid &&
                       pair.grad_valid == grad_valid && pair.banded_active == banded_first,
                   what + ": cached results and flags kept");
            // If the full engine was current, its tables were not touched and stay valid. If the
            // banded one was, its set-up has already overwritten the problem those tables belonged
            // to, so they no longer count.
            expect(pair.dp_valid == !banded_first, what + ": dp_valid follows the engine");
        }
        pair.guide_j = before.guide;
        // Only for the full engine: with banded_first the tables are invalid by now and
        // compute_grad() would throw.
        if (!banded_first && combo.grad_mode != GradMode::none) {
            pair.compute_grad();
            expect(same_grad(pair.grad, before.grad), what + ": full tables still read");
        }
        // With the right guide back, the same pair must align again; in the banded case this also
        // turns dp_valid from false to true.
        pair.realign_banded(1);
        expect(pair.dp_valid && pair.banded_active, what + ": re-alignment after a failure");
    }

    // A pair aligned only into a lent buffer has no own buffer yet.
    SeqPairT<T> pair(a, b, params, combo.gap_model, combo.mode, combo.grad_mode, IsaLevel::auto_,
                     Traceback::auto_);
    DpBufferT<T> buf;
    // Gives the pair a guide without an own buffer, so that realign_banded() below gets past the
    // need for a guide and stops at the missing buffer.
    pair.score_and_grad_with_dp(buf);
    pair.path_valid = true;
    pair.score_valid = true;
    const Outcome before{pair.score, pair.guide_j, pair.grad};
    expect_throw<std::logic_error>(
        [&] { pair.realign_banded(3); },
        "tavelo: own DP buffer not allocated; call alloc_buf() before compute_viterbi() / "
        "compute_forward_back()",
        what + ": own buffer");
    expect(reports(pair, before) && !pair.banded_active && !pair.dp_valid && pair.score_valid,
           what + ": refused re-alignment changes nothing");
}

// A full alignment that fails part-way (in use, for want of memory; here an
// hb_cutoff that only a direct write can set) has re-set the full engine:
// the cached results and flags stay, dp_valid is cleared only when the full
// engine held the current alignment, and banded tables still serve the
// gradient. Only the affine Viterbi step reaches the hb_cutoff check.
template <typename T>
void check_failed_full_alignment(std::mt19937& rng, const Combo& combo) {
    const std::string what = combo_label<T>(combo) + " failed align_full";
    const AlignParams params = real_params(rng);
    const std::string a = random_seq(rng, 23);
    const std::string b = random_seq(rng, 19);
    for (const bool banded_first : {false, true}) {
        SeqPairT<T> pair(a, b, params, combo.gap_model, combo.mode, combo.grad_mode, IsaLevel::auto_,
                         Traceback::hirschberg);
        // Kept apart from the later snapshot, which may hold banded results; the final
        // re-alignment has to return to these.
        const Outcome full = aligned_outcome(pair);
        if (banded_first) {
            pair.realign_banded(1);
            if (combo.grad_mode != GradMode::none) pair.compute_grad();
        }
        const Outcome before{pair.score, pair.guide_j, pair.grad};
        const bool grad_valid = pair.grad_valid;
        // Written straight into the engine because set_hb_cutoff() refuses 0, so the bad value is
        // met only once the alignment is under way.
        std::visit([](auto& engines) { engines.full.hb_cutoff = 0; }, pair.engines);
        expect_throw<std::invalid_argument>([&] { pair.align_full(); },
                                            "tavelo: hb_cutoff must be >= 1", what);
        expect(reports(pair, before) && pair.path_valid && pair.score_valid &&
                   pair.grad_valid == grad_valid && pair.banded_active == banded_first,
               what + ": cached results and flags kept");
        // The reverse of check_failed_realignment: here the full engine was re-set, so tables
        // survive exactly when the banded engine held them.
        expect(pair.dp_valid == banded_first, what + ": dp_valid follows the engine");
        if (combo.grad_mode != GradMode::none) {
            if (banded_first) {
                pair.compute_grad();
                expect(same_grad(pair.grad, before.grad), what + ": banded tables still read");
            } else {
                expect_throw<std::logic_error>(
                    [&] { pair.compute_grad(); },
                    "tavelo: DP tables have been dropped; call align_full() or realign_banded() "
                    "first",
                    what + ": no gradient from a re-set engine");
            }
        }
        // Replaces the 0 written above; without it, align_full() would fail again with the same
        // message.
        pair.set_hb_cutoff(512);
        pair.align_full();
        expect(pair.dp_valid && !pair.banded_active && pair.score == full.score &&
                   pair.guide_j == full.guide,
               what + ": alignment after a failure");
    }
}

// Walks one small pair through its states: not yet aligned, aligned, then asked for a forbidden
// change. The order matters, since the score error can be seen only before score_and_grad().
template <typename T>
void check_state_messages() {
    // Uses a generator of its own with a fixed seed, so these parameters do not depend on how many
    // draws the earlier checks made.
    const AlignParams params = [] {
        std::mt19937 rng(5);
        return real_params(rng);
    }();
    SeqPairT<T> pair("ACGT", "AGT", params, GapModel::linear, AlignMode::global, GradMode::hard,
                     IsaLevel::auto_, Traceback::auto_);
    expect_throw<std::logic_error>(
        [&] { pair.current_score(); },
        "tavelo: score not valid; call align_full() or realign_banded() first", "score");
    expect(pair.traceback() == Traceback::pointers, "linear auto traceback");
    expect_throw<std::invalid_argument>([&] { pair.set_hb_cutoff(0); },
                                        "tavelo: hb_cutoff must be >= 1", "hb_cutoff");
    // Aligns and computes the gradient in one call, with no alloc_dp() before it.
    const auto result = pair.score_and_grad();
    expect(result.first == pair.current_score() && same_grad(result.second, pair.grad),
           "score_and_grad result");
    AlignParams other = params;
    // The same four letters in another order: the order alone makes it a different alphabet,
    // because it decides which code each letter gets.
    other.alphabet = intern_alphabet("TGCA");
    expect_throw<std::invalid_argument>(
        [&] { pair.set_params(other, nullptr); },
        "tavelo: set_params() cannot change the alphabet (\"ACGT\" -> \"TGCA\"); construct a new "
        "SeqPair instead",
        "set_params alphabet");
    // The pair keeps the address of the caller's parameters, as this comparison shows, so they
    // must outlive it. Here and in the other checks params is declared before the pairs and thus
    // destroyed after them.
    expect(pair.params == &params && pair.score_valid, "refused set_params changes nothing");
}

}  // namespace

// Runs the checks that depend on the traceback over all rows and kinds, then the banded engines on
// their own, then the checks that fix their own traceback, and last the state messages.
int main() {
    // A fixed seed makes a run repeatable. The one generator is passed by reference through the
    // checks, so adding, removing or reordering a call changes the input of those after it.
    std::mt19937 rng(20240611);
    for (const Combo& combo : kCombos) {
        for (const Traceback traceback : kTracebacks) {
            check_copies<float>(rng, combo, traceback);
            check_copies<double>(rng, combo, traceback);
            check_lent_buffer<float>(rng, combo, traceback);
            check_lent_buffer<double>(rng, combo, traceback);
        }
    }
    // Gap model and mode are template arguments here and must be known at compile time, so the
    // eight cases are written out instead of being taken from kCombos.
    check_banded_guides<float, GapModel::linear, AlignMode::global>(rng, "float linear global");
    check_banded_guides<float, GapModel::linear, AlignMode::local>(rng, "float linear local");
    check_banded_guides<float, GapModel::affine, AlignMode::global>(rng, "float affine global");
    check_banded_guides<float, GapModel::affine, AlignMode::local>(rng, "float affine local");
    check_banded_guides<double, GapModel::linear, AlignMode::global>(rng, "double linear global");
    check_banded_guides<double, GapModel::linear, AlignMode::local>(rng, "double linear local");
    check_banded_guides<double, GapModel::affine, AlignMode::global>(rng, "double affine global");
    check_banded_guides<double, GapModel::affine, AlignMode::local>(rng, "double affine local");
    for (const Combo& combo : kCombos) {
        check_banded_lent_buffer<float>(rng, combo);
        check_banded_lent_buffer<double>(rng, combo);
        check_failed_realignment<float>(rng, combo);
        check_failed_realignment<double>(rng, combo);
        // Lets three of the seven rows through: affine global hard, affine local hard and affine
        // local none.
        if (combo.gap_model == GapModel::affine && combo.grad_mode != GradMode::soft) {
            check_failed_full_alignment<float>(rng, combo);
            check_failed_full_alignment<double>(rng, combo);
        }
    }
    check_state_messages<float>();
    check_state_messages<double>();
    return check::finish("test_seq_pair");
}
