/*
 * Turns one alignment path into the gradient of its affine-gap score: an aligned pair adds 1 to a
 * matrix entry, a gap run takes 1 from an open cost and 1 per column from an extend cost. The
 * counts come from a stored operation list read forwards, from pointer bytes followed backwards,
 * or from score planes out of which each predecessor is worked out again. The backward walks start
 * at the engine's end cell and end state, so these must belong to the fill that wrote the buffer.
 * Results are added to the caller's matrix and grad, which are not cleared first.
 */
#include <algorithm>

#include "engine/affine_passes.h"
#include "engine/table_layout.h"

namespace tavelo {

namespace {

// The state numbers double as path operations and as pointer bytes 0 to 2. X consumes a symbol of
// a and is charged to the _b costs; Y consumes one of b and is charged to the _a costs.
constexpr int32_t kStateM = 0;
constexpr int32_t kStateX = 1;
constexpr int32_t kStateY = 2;
constexpr uint8_t kStartCode = 3;

// The state a pointer byte names: X for 1, Y for 2, M for 0 and for the
// start code 3.
inline int32_t state_of_code(uint8_t code) {
    return code == 1 ? kStateX : (code == 2 ? kStateY : kStateM);
}

// The step a backward walk takes from (i, j): on row 0 always horizontal,
// on column 0 always vertical, elsewhere the one of the current state.
inline int32_t step_kind(int32_t i, int32_t j, int32_t state) {
    if (i == 0) return kStateY;
    if (j == 0) return kStateX;
    return state;
}

}  // namespace

// A run pays its opening at its first step, where the previous operation differs. The operations M
// X X Y M give gap_open_b -1, gap_extend_b -2, gap_open_a -1 and gap_extend_a -1: the Y straight
// after X opens a run of its own.
template <typename T>
void affine_op_walk(const EngineCore<T>& engine, double* matrix, AlignParams& grad) {
    const int64_t k = engine.k;
    int64_t i = engine.path_i;
    int64_t j = engine.path_j;
    // Differs from all three states, so a path that begins with a gap still pays for opening it.
    uint8_t previous = kStartCode;  // no op yet
    for (const uint8_t op : engine.path) {
        if (op == kStateM) {
            matrix[engine.a[i] * k + engine.b[j]] += 1.0;
            ++i;
            ++j;
        } else if (op == kStateX) {
            if (previous != kStateX) grad.gap_open_b -= 1.0;
            grad.gap_extend_b -= 1.0;
            ++i;
        } else {
            if (previous != kStateY) grad.gap_open_a -= 1.0;
            grad.gap_extend_a -= 1.0;
            ++j;
        }
        previous = op;
    }
}

template <typename T>
void affine_pointer_walk(const EngineCore<T>& engine, bool local, const DpBufferT<T>& buf,
                         double* matrix, AlignParams& grad) {
    const int64_t k = engine.k;
    const uint8_t* code_m = buf.ptr_m.data();
    const uint8_t* code_x = buf.ptr_x.data();
    const uint8_t* code_y = buf.ptr_y.data();
    int32_t i = engine.end_i;
    int32_t j = engine.end_j;
    int32_t state = engine.end_state;
    // Each byte names the state of the predecessor; a gap run is counted as
    // opened where the walk leaves it.
    while (i != 0 || j != 0) {
        // The start code must be caught before the step: state_of_code would turn it into M, and
        // the walk would count this pair and run on past the start of the local path.
        if (local && state == kStateM && dp_cell_pointer(engine, code_m, i, j) == kStartCode) break;
        switch (step_kind(i, j, state)) {
            case kStateM: {
                matrix[engine.a[i - 1] * k + engine.b[j - 1]] += 1.0;
                // The byte belongs to the cell being left, so it is read before i and j move.
                state = state_of_code(dp_cell_pointer(engine, code_m, i, j));
                --i;
                --j;
                break;
            }
            case kStateX: {
                grad.gap_extend_b -= 1.0;
                const uint8_t code = dp_cell_pointer(engine, code_x, i, j);
                --i;
                state = state_of_code(code);
                // Going backwards, a predecessor outside X means this column was the first of its
                // run. A start code maps to M and so counts as an opening too.
                if (state != kStateX) grad.gap_open_b -= 1.0;
                break;
            }
            default: {
                grad.gap_extend_a -= 1.0;
                const uint8_t code = dp_cell_pointer(engine, code_y, i, j);
                --j;
                state = state_of_code(code);
                if (state != kStateY) grad.gap_open_a -= 1.0;
                break;
            }
        }
    }
}

// If guide is given, each row the walk steps up into receives the column where it arrives. Entries
// from end_i onwards keep the caller's values, and the vector needs at least end_i entries.
template <typename T>
void affine_score_walk(const EngineCore<T>& engine, bool local, const DpBufferT<T>& buf,
                       double* matrix, AlignParams& grad, std::vector<int32_t>* guide) {
    const int64_t k = engine.k;
    const AffineCosts<T> c = affine_costs<T>(*engine.params);
    const T* plane_m = buf.m_table.data();
    const T* plane_x = buf.x_table.data();
    const T* plane_y = buf.y_table.data();
    auto value_m = [&](int32_t i, int32_t j) { return dp_cell_value(engine, plane_m, i, j); };
    auto value_x = [&](int32_t i, int32_t j) { return dp_cell_value(engine, plane_x, i, j); };
    auto value_y = [&](int32_t i, int32_t j) { return dp_cell_value(engine, plane_y, i, j); };
    auto leaves_row = [&](int32_t i, int32_t j) {
        if (guide != nullptr) (*guide)[static_cast<std::size_t>(i)] = j;
    };

    int32_t i = engine.end_i;
    int32_t j = engine.end_j;
    int32_t state = engine.end_state;
    // Every predecessor is re-derived from the candidates the fill compared,
    // formed with the fill's operations in T and decided by its tie rule.
    while (i != 0 || j != 0) {
        if (local) {
            if (state == kStateM && value_m(i, j) <= T(0)) break;
        } else if (i == 0) {
            // The rest of a global path is one run along row 0 ...
            grad.gap_open_a -= 1.0;
            // From (0, 3) this takes 3 for the extensions, after 1 for the opening, without
            // reading the planes.
            grad.gap_extend_a -= static_cast<double>(j);
            break;
        } else if (j == 0) {
            // ... or down column 0, whatever state the walk holds there.
            grad.gap_open_b -= 1.0;
            grad.gap_extend_b -= static_cast<double>(i);
            // Rows 0 to i - 1 are all met at column 0. The end of the range is exclusive, so row i
            // keeps its entry.
            if (guide != nullptr)
                std::fill(guide->begin(), guide->begin() + i, 0);
            break;
        }
        switch (step_kind(i, j, state)) {
            case kStateM: {
                matrix[engine.a[i - 1] * k + engine.b[j - 1]] += 1.0;
                // The move comes first because the candidates are scores of the predecessor cell.
                // The pair's own score is common to all three and plays no part in the choice.
                --i;
                --j;
                state = tie_rule_state(value_m(i, j), value_x(i, j), value_y(i, j));
                leaves_row(i, j);
                break;
            }
            case kStateX: {
                grad.gap_extend_b -= 1.0;
                --i;
                // The two subtractions must stay separate. In float, -16777216 - 1 - 1 stays at
                // -16777216, while subtracting 2 at once gives -16777218, which could pick another
                // state than the fill did.
                const T open_m = (value_m(i, j) - c.open_b) - c.extend_b;
                const T extend = value_x(i, j) - c.extend_b;
                const T open_y = (value_y(i, j) - c.open_b) - c.extend_b;
                state = tie_rule_state(open_m, extend, open_y);
                if (state != kStateX) grad.gap_open_b -= 1.0;
                leaves_row(i, j);
                break;
            }
            default: {
                grad.gap_extend_a -= 1.0;
                // A Y step stays in row i, so it records nothing in guide.
                --j;
                const T open_m = (value_m(i, j) - c.open_a) - c.extend_a;
                const T open_x = (value_x(i, j) - c.open_a) - c.extend_a;
                const T extend = value_y(i, j) - c.extend_a;
                state = tie_rule_state(open_m, open_x, extend);
                if (state != kStateY) grad.gap_open_a -= 1.0;
                break;
            }
        }
    }
}

// The templates are defined in this source file, so other files can link only against the float
// and double instances listed here.
template void affine_op_walk<float>(const EngineCore<float>&, double*, AlignParams&);
template void affine_op_walk<double>(const EngineCore<double>&, double*, AlignParams&);
template void affine_pointer_walk<float>(const EngineCore<float>&, bool, const DpBufferT<float>&,
                                         double*, AlignParams&);
template void affine_pointer_walk<double>(const EngineCore<double>&, bool,
                                          const DpBufferT<double>&, double*, AlignParams&);
template void affine_score_walk<float>(const EngineCore<float>&, bool, const DpBufferT<float>&,
                                       double*, AlignParams&, std::vector<int32_t>*);
template void affine_score_walk<double>(const EngineCore<double>&, bool, const DpBufferT<double>&,
                                        double*, AlignParams&, std::vector<int32_t>*);

}  // namespace tavelo
