#include "seqpair/aligned_strings.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "engine/affine_passes.h"
#include "engine/table_layout.h"
#include "module/alphabet.h"
#include "seqpair/seq_pair.h"

namespace tavelo {

namespace {

constexpr int32_t kStateM = 0;
constexpr int32_t kStateX = 1;
constexpr int32_t kStateY = 2;

constexpr uint8_t kPointerX = 1;
constexpr uint8_t kPointerY = 2;
constexpr uint8_t kPointerStart = 3;

// The two output strings of one walk. Residue indices are 0-based (residue
// i of A is a[i]).
struct Columns {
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
    // Backward walks append the last column first.
    void reverse() {
        std::reverse(gapped_a.begin(), gapped_a.end());
        std::reverse(gapped_b.begin(), gapped_b.end());
    }
};

template <typename T>
Columns columns_of(const EngineCore<T>& engine, std::string& gapped_a, std::string& gapped_b) {
    gapped_a.clear();
    gapped_b.clear();
    return Columns{engine.params->alphabet->symbols, engine.a, engine.b, gapped_a, gapped_b};
}

// A global backward walk that has reached row 0 or column 0 at (i, j): the
// rest of the path is one run along that boundary to (0, 0), appended last
// column first.
void finish_on_boundary(Columns& out, int32_t i, int32_t j) {
    for (int32_t r = i; r > 0; --r) out.gap_in_b(r - 1);
    for (int32_t c = j; c > 0; --c) out.gap_in_a(c - 1);
}

int32_t state_of_pointer(uint8_t code) {
    return code == kPointerX ? kStateX : (code == kPointerY ? kStateY : kStateM);
}

}  // namespace

template <typename T>
void trace_linear_strings(const EngineCore<T>& engine, bool local, const T* table,
                          std::string& gapped_a, std::string& gapped_b) {
    Columns out = columns_of(engine, gapped_a, gapped_b);
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const int64_t k = engine.k;
    int32_t i = local ? engine.end_i : engine.rows;
    int32_t j = local ? engine.end_j : engine.cols;
    while (i != 0 || j != 0) {
        const T here = dp_cell_value(engine, table, i, j);
        if (local && here <= 0) break;
        if (i > 0 && j > 0 &&
            here == engine.subst[engine.a[i - 1] * k + engine.b[j - 1]] +
                        dp_cell_value(engine, table, i - 1, j - 1)) {
            out.pair(i - 1, j - 1);
            --i;
            --j;
        } else if (i > 0 && (j == 0 || here == dp_cell_value(engine, table, i - 1, j) - extend_b)) {
            out.gap_in_b(i - 1);
            --i;
        } else {
            out.gap_in_a(j - 1);
            --j;
        }
    }
    out.reverse();
}

template <typename T>
void trace_affine_strings(const EngineCore<T>& engine, bool local, const DpBufferT<T>& buf,
                          std::string& gapped_a, std::string& gapped_b) {
    Columns out = columns_of(engine, gapped_a, gapped_b);
    if (engine.has_path) {
        // The op path runs forward from (path_i, path_j).
        int64_t r = engine.path_i;
        int64_t c = engine.path_j;
        for (const uint8_t op : engine.path) {
            if (op == kStateM) {
                out.pair(r++, c++);
            } else if (op == kStateX) {
                out.gap_in_b(r++);
            } else {
                out.gap_in_a(c++);
            }
        }
        return;
    }

    const bool pointers = engine.has_pointers;
    const uint8_t* ptr_planes[3] = {buf.ptr_m.data(), buf.ptr_x.data(), buf.ptr_y.data()};
    const T* m_plane = buf.m_table.data();
    const T* x_plane = buf.x_table.data();
    const T* y_plane = buf.y_table.data();
    const AffineCosts<T> c = affine_costs<T>(*engine.params);
    auto value = [&](const T* plane, int32_t i, int32_t j) {
        return dp_cell_value(engine, plane, i, j);
    };

    int32_t i = local ? engine.end_i : engine.rows;
    int32_t j = local ? engine.end_j : engine.cols;
    int32_t state = engine.end_state;
    while (i != 0 || j != 0) {
        if (local && state == kStateM) {
            const bool starts_here =
                pointers ? dp_cell_pointer(engine, ptr_planes[kStateM], i, j) == kPointerStart
                         : value(m_plane, i, j) <= T(0);
            if (starts_here) break;
        }
        if (!local && (i == 0 || j == 0)) {
            finish_on_boundary(out, i, j);
            break;
        }
        // Row 0 forces a horizontal step, column 0 a vertical one.
        const int32_t move = i == 0 ? kStateY : (j == 0 ? kStateX : state);
        // Pointer walk: the byte of the cell left, in the plane of the move.
        const uint8_t code = pointers ? dp_cell_pointer(engine, ptr_planes[move], i, j) : 0;
        if (move == kStateM) {
            out.pair(i - 1, j - 1);
            --i;
            --j;
        } else if (move == kStateX) {
            out.gap_in_b(i - 1);
            --i;
        } else {
            out.gap_in_a(j - 1);
            --j;
        }
        if (pointers) {
            state = state_of_pointer(code);
        } else if (move == kStateM) {
            state = tie_rule_state(value(m_plane, i, j), value(x_plane, i, j),
                                   value(y_plane, i, j));
        } else if (move == kStateX) {
            state = tie_rule_state<T>((value(m_plane, i, j) - c.open_b) - c.extend_b,
                                      value(x_plane, i, j) - c.extend_b,
                                      (value(y_plane, i, j) - c.open_b) - c.extend_b);
        } else {
            state = tie_rule_state<T>((value(m_plane, i, j) - c.open_a) - c.extend_a,
                                      (value(x_plane, i, j) - c.open_a) - c.extend_a,
                                      value(y_plane, i, j) - c.extend_a);
        }
    }
    out.reverse();
}

namespace {

// The strings of the engine of `engines` that made the last alignment.
template <typename T, GapModel G, AlignMode M>
std::pair<std::string, std::string> strings_of(const EnginePair<T, G, M>& engines, bool banded) {
    const EngineCore<T>& engine =
        banded ? static_cast<const EngineCore<T>&>(engines.banded) : engines.full;
    engine.require_viterbi();
    std::string gapped_a;
    std::string gapped_b;
    constexpr bool kLocal = M == AlignMode::local;
    if constexpr (G == GapModel::affine)
        trace_affine_strings(engine, kLocal, engine.buf, gapped_a, gapped_b);
    else
        trace_linear_strings(engine, kLocal, engine.buf.lin_table.data(), gapped_a, gapped_b);
    return {std::move(gapped_a), std::move(gapped_b)};
}

}  // namespace

template <typename T>
std::pair<std::string, std::string> SeqPairT<T>::aligned() const {
    if (!path_valid)
        throw std::logic_error("tavelo: alignment not computed; call align_full() first");
    if (!dp_valid)
        throw std::logic_error(
            "tavelo: DP tables have been dropped; call align_full() or realign_banded() first");
    return std::visit([this](const auto& pair) { return strings_of(pair, banded_active); },
                      engines);
}

template void trace_linear_strings<float>(const EngineCore<float>&, bool, const float*,
                                          std::string&, std::string&);
template void trace_linear_strings<double>(const EngineCore<double>&, bool, const double*,
                                           std::string&, std::string&);
template void trace_affine_strings<float>(const EngineCore<float>&, bool, const DpBufferT<float>&,
                                          std::string&, std::string&);
template void trace_affine_strings<double>(const EngineCore<double>&, bool,
                                           const DpBufferT<double>&, std::string&, std::string&);

template std::pair<std::string, std::string> SeqPairT<float>::aligned() const;
template std::pair<std::string, std::string> SeqPairT<double>::aligned() const;

}  // namespace tavelo
