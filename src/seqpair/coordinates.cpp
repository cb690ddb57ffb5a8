/*
 * Turns an alignment written as two gapped strings into the positions where runs of like columns
 * begin and end. The pair's method fetches the strings with aligned(), takes the end point from
 * the engine that made the alignment, and lets the free function find the start by counting
 * residues back from that end.
 */
#include "seqpair/coordinates.h"

#include <algorithm>
#include <variant>

#include "seqpair/seq_pair.h"

namespace tavelo {

namespace {

enum class ColumnKind { pair, gap_in_b, gap_in_a };

// A gap in A is tested first, so a column with '-' in both strings counts as gap_in_a.
ColumnKind kind_of(char a, char b) {
    if (a == '-') return ColumnKind::gap_in_a;
    return b == '-' ? ColumnKind::gap_in_b : ColumnKind::pair;
}

int64_t residues(const std::string& gapped) {
    return static_cast<int64_t>(gapped.size()) -
           static_cast<int64_t>(std::count(gapped.begin(), gapped.end(), '-'));
}

}  // namespace

// With "ACG-T" over "A-GCT" ending at (4, 4), both strings hold 4 residues, so the start is (0, 0)
// and the result is {0, 1, 2, 3, 3, 4} and {0, 1, 1, 2, 3, 4}.
std::pair<std::vector<int64_t>, std::vector<int64_t>> alignment_coordinates(
    const std::string& gapped_a, const std::string& gapped_b, int64_t end_a, int64_t end_b) {
    // Only A's length bounds the loop, so B must be at least as long.
    const std::size_t columns = gapped_a.size();
    // The start: the end point less the residues the columns consume.
    int64_t pos_a = end_a - residues(gapped_a);
    int64_t pos_b = end_b - residues(gapped_b);
    std::vector<int64_t> coords_a{pos_a};
    std::vector<int64_t> coords_b{pos_b};
    for (std::size_t t = 0; t < columns; ++t) {
        const char a = gapped_a[t];
        const char b = gapped_b[t];
        // A run ends before a column of another kind.
        if (t > 0 && kind_of(a, b) != kind_of(gapped_a[t - 1], gapped_b[t - 1])) {
            coords_a.push_back(pos_a);
            coords_b.push_back(pos_b);
        }
        pos_a += a != '-';
        pos_b += b != '-';
    }
    coords_a.push_back(pos_a);
    coords_b.push_back(pos_b);
    return {std::move(coords_a), std::move(coords_b)};
}

template <typename T>
std::pair<std::vector<int64_t>, std::vector<int64_t>> SeqPairT<T>::coordinates() const {
    // This comes first because it throws when no usable alignment exists, before an end point is
    // read.
    const std::pair<std::string, std::string> strings = aligned();
    // A global alignment ends in the corner, a local one in its end cell.
    const bool local = mode == AlignMode::local;
    const auto [end_a, end_b] = std::visit(
        [this, local](const auto& pair) {
            const EngineCore<T>& engine =
                banded_active ? static_cast<const EngineCore<T>&>(pair.banded) : pair.full;
            return local ? std::pair<int64_t, int64_t>{engine.end_i, engine.end_j}
                         : std::pair<int64_t, int64_t>{engine.rows, engine.cols};
        },
        engines);
    return alignment_coordinates(strings.first, strings.second, end_a, end_b);
}

// This member is defined outside seq_pair.cpp, so the class instantiation there does not cover it.
template std::pair<std::vector<int64_t>, std::vector<int64_t>> SeqPairT<float>::coordinates()
    const;
template std::pair<std::vector<int64_t>, std::vector<int64_t>> SeqPairT<double>::coordinates()
    const;

}  // namespace tavelo
