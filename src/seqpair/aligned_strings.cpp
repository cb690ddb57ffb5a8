/*
 * Writes the last alignment of a sequence pair as two gapped strings. `aligned` checks that a path
 * and its tables exist, then visits the engine pair in use; `strings_of` picks the banded or full
 * engine and starts the linear or affine trace. The path walkers report one step at a time to a
 * callback, which appends one character to both strings, so the two stay equally long. Walks from
 * the end of the path need a final reversal, while a stored path is read forward and needs none.
 */
#include "seqpair/aligned_strings.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "engine/path/path_walks.h"
#include "engine/viterbi/affine_passes.h"
#include "module/alphabet.h"
#include "seqpair/seq_pair.h"

namespace tavelo {

namespace {

// The two output strings of one walk. Residue indices are 0-based (residue
// i of A is a[i]).
struct Columns {
    // All members are borrowed: the alphabet, the encoded sequences and the output strings must
    // outlive this object. `a` and `b` hold alphabet indices, which `symbols` turns back into
    // letters.
    const std::string& symbols;
    const uint8_t* a;
    const uint8_t* b;
    std::string& gapped_a;
    std::string& gapped_b;

    void pair(int64_t i, int64_t j) {
        gapped_a += symbols[a[i]];
        gapped_b += symbols[b[j]];
    }
    void gap_in_b(int64_t i) {
        gapped_a += symbols[a[i]];
        gapped_b += '-';
    }
    void gap_in_a(int64_t j) {
        gapped_a += '-';
        gapped_b += symbols[b[j]];
    }
    // The column of one step of a backward walk that leaves (i, j).
    void step(int32_t move, int32_t i, int32_t j) {
        // The cell (i, j) counts residues consumed, so the step leaving it used residue i - 1 or j
        // - 1: leaving (3, 2) by `kStateM` appends a[2] over b[1]. Any move other than `kStateM`
        // or `kStateX` is taken as a gap in A.
        if (move == kStateM)
            pair(i - 1, j - 1);
        else if (move == kStateX)
            gap_in_b(i - 1);
        else
            gap_in_a(j - 1);
    }
    // Backward walks append the last column first.
    void reverse() {
        std::reverse(gapped_a.begin(), gapped_a.end());
        std::reverse(gapped_b.begin(), gapped_b.end());
    }
};

template <typename T>
Columns columns_of(const EngineCore<T>& engine, std::string& gapped_a, std::string& gapped_b) {
    // The strings are the caller's and may hold an earlier result, which the appends would
    // otherwise extend.
    gapped_a.clear();
    gapped_b.clear();
    return Columns{engine.params->alphabet->symbols, engine.a, engine.b, gapped_a, gapped_b};
}

// A global backward walk that has reached row 0 or column 0 at (i, j): the
// rest of the path is one run along that boundary to (0, 0), appended last
// column first.
void finish_on_boundary(Columns& out, int32_t i, int32_t j) {
    // At most one loop runs, since i or j is already 0. From (2, 0) it appends a[1] and then a[0],
    // each over '-', which the later reversal puts in sequence order.
    for (int32_t r = i; r > 0; --r) out.gap_in_b(r - 1);
    for (int32_t c = j; c > 0; --c) out.gap_in_a(c - 1);
}

}  // namespace

template <typename T>
void trace_linear_strings(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                          const T* table, std::string& gapped_a, std::string& gapped_b) {
    Columns out = columns_of(engine, gapped_a, gapped_b);
    walk_linear_path(engine, band, local, table,
                     [&out](int32_t move, int32_t i, int32_t j) { out.step(move, i, j); });
    out.reverse();
}

template <typename T>
void trace_affine_strings(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                          const DpBufferT<T>& buf, std::string& gapped_a, std::string& gapped_b) {
    Columns out = columns_of(engine, gapped_a, gapped_b);
    // A stored path takes precedence over the pointers and score tables. With A = GAT, B = GT and
    // a start at (0, 0), the ops M, X, M give GAT over G-T.
    if (engine.has_path) {
        // The op path runs forward from (path_i, path_j).
        int64_t r = engine.path_i;
        int64_t c = engine.path_j;
        for (const uint8_t op : engine.path) {
            if (op == kStateM) {
                // A pair advances both indices, while each gap below advances only the sequence
                // that supplies a residue.
                out.pair(r++, c++);
            } else if (op == kStateX) {
                out.gap_in_b(r++);
            } else {
                out.gap_in_a(c++);
            }
        }
        // Returning here skips the reversal below, which would turn these forward columns
        // backwards.
        return;
    }
    // The affine walkers pass a fourth argument that the strings do not need; this adapter drops
    // it.
    auto step = [&out](int32_t move, int32_t i, int32_t j, int32_t) { out.step(move, i, j); };
    // Only the walk over scores takes the second callback, which completes the path once it has
    // reached row 0 or column 0.
    if (engine.has_pointers)
        walk_affine_pointers(engine, local, buf, step);
    else
        walk_affine_scores(engine, band, local, buf, step,
                           [&out](int32_t i, int32_t j) { finish_on_boundary(out, i, j); });
    out.reverse();
}

namespace {

// The strings of the engine of `engines` that made the last alignment.
template <typename T, GapModel G, AlignMode M>
std::pair<std::string, std::string> strings_of(const EnginePair<T, G, M>& engines, bool banded) {
    // The cast brings the banded engine to its base type, so that both arms can bind to one
    // reference type.
    const EngineCore<T>& engine =
        banded ? static_cast<const EngineCore<T>&>(engines.banded) : engines.full;
    // Must come before the traces, which read the engine's tables without a check of their own
    // here.
    engine.require_viterbi();
    // A local that `band` points to, so it has to live until the walk returns. A null `band` tells
    // the walkers that the full engine is in use.
    const BandGeometry geometry = engines.banded.band_geometry();
    const BandGeometry* band = banded ? &geometry : nullptr;
    std::string gapped_a;
    std::string gapped_b;
    constexpr bool kLocal = M == AlignMode::local;
    // Chosen at compile time, so each instantiation contains only the trace for its own gap model.
    if constexpr (G == GapModel::affine)
        trace_affine_strings(engine, band, kLocal, engine.buf, gapped_a, gapped_b);
    else
        trace_linear_strings(engine, band, kLocal, engine.buf.lin_table.data(), gapped_a,
                             gapped_b);
    return {std::move(gapped_a), std::move(gapped_b)};
}

}  // namespace

template <typename T>
std::pair<std::string, std::string> SeqPairT<T>::aligned() const {
    // The path is checked first, so a pair that was never aligned is told to align, and one that
    // has a path but no tables is told that they were dropped.
    if (!path_valid)
        throw std::logic_error("tavelo: alignment not computed; call align_full() first");
    if (!dp_valid)
        throw std::logic_error(
            "tavelo: DP tables have been dropped; call align_full() or realign_banded() first");
    // The variant fixes the gap model and mode as types; whether the band is used is only known at
    // run time and travels as an argument.
    return std::visit([this](const auto& pair) { return strings_of(pair, banded_active); },
                      engines);
}

// The template bodies are in this source file, so other translation units can link only to the
// float and double versions instantiated here.
template void trace_linear_strings<float>(const EngineCore<float>&, const BandGeometry*, bool,
                                          const float*, std::string&, std::string&);
template void trace_linear_strings<double>(const EngineCore<double>&, const BandGeometry*, bool,
                                           const double*, std::string&, std::string&);
template void trace_affine_strings<float>(const EngineCore<float>&, const BandGeometry*, bool,
                                          const DpBufferT<float>&, std::string&, std::string&);
template void trace_affine_strings<double>(const EngineCore<double>&, const BandGeometry*, bool,
                                           const DpBufferT<double>&, std::string&,
                                           std::string&);

template std::pair<std::string, std::string> SeqPairT<float>::aligned() const;
template std::pair<std::string, std::string> SeqPairT<double>::aligned() const;

}  // namespace tavelo
