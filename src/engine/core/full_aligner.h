#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

struct IsaKernels;
template <typename T>
struct HbRowTap;

// The engine of one (precision T, gap model G, mode M) over the whole
// (m + 1) x (n + 1) DP matrix. See EngineCore for the fields and the calling
// protocol.
//
// Linear gap model: a gap of length L in A costs L * gap_extend_a, one in B
// L * gap_extend_b; costs are subtracted from the score. Affine gap model: a
// run of L gap columns costs open + L * extend of its side; the Viterbi step
// chooses among the fills of the kernel table and the scalar score and
// pointer fills or, for sequence A longer than hb_cutoff under traceback
// "hirschberg" or "hirschberg_pmax", runs the linear-space traceback, which
// records the path it finds as an op path.
template <typename T, GapModel G, AlignMode M>
struct FullAligner : EngineCore<T> {
    // Loads a problem. The band is stored without a test and never read; the
    // guide (accepted for symmetry with BandedAligner) is ignored and
    // `guide_j` left alone. Throws
    // std::invalid_argument for a sequence longer than kMaxSequenceLength,
    // std::bad_alloc when memory runs out.
    void set_problem(const uint8_t* codes_a, std::size_t length_a, const uint8_t* codes_b,
                     std::size_t length_b, const AlignParams& problem_params,
                     int32_t band_width = 0,
                     std::vector<int32_t>&& guide = std::vector<int32_t>{});

    // Viterbi step into a lent buffer: grows the tables the fill needs, runs
    // it, stores score and end cell, sets viterbi_score and clears
    // log_z_valid. The engine's own tables no longer describe the last fill,
    // so viterbi_tables is cleared.
    void compute_viterbi(DpBufferT<T>& table_buf);
    // Viterbi step into the own buffer (requires alloc_buf); sets
    // viterbi_tables.
    void compute_viterbi();
    // Viterbi step for a caller that reads the score and end cell and
    // nothing else (the one-shot scores, a batch without gradient): under
    // the linear model always, and under the affine model where the
    // engine's level has a score-only fill and the linear-space traceback
    // does not apply (fill_rowwise is not consulted), a fill over rolling
    // rows runs instead and sets score_only (no walk may follow); otherwise
    // it is compute_viterbi. Score and end cell are those of
    // compute_viterbi.
    void compute_viterbi_score(DpBufferT<T>& table_buf);

    // Forward-backward pass into a lent buffer: grows the double forward and
    // backward tables to `cells`, stores log Z, sets fb_score and
    // log_z_valid.
    void compute_forward_back(DpBufferT<T>& table_buf);
    // The same into the own buffer (requires alloc_buf); sets fb_tables.
    void compute_forward_back();

    // Adds the subgradient of the Viterbi score along the optimal path of the
    // last fill of table_buf: +1 per aligned pair on its matrix entry, -1 per
    // gap column on the extend cost of its side and, under the affine model,
    // -1 per gap run on the open cost of its side. The affine path comes from
    // the op path, else the pointer planes, else the score planes. Adds
    // nothing when the score is -infinity; std::logic_error after a
    // score-only step. Throws std::invalid_argument for a gradient over another
    // alphabet (before adding anything).
    void hard_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const;

    // Adds the derivative of log Z (posterior expected uses of each
    // parameter, negated for gap costs) from the forward and backward tables
    // of table_buf. Adds nothing when log Z is -infinity. Same alphabet check.
    void soft_grad(const DpBufferT<T>& table_buf, AlignParams& grad) const;

    // The scalar Viterbi score fill. Linear model: lin_table, refusing the
    // Hirschberg tracebacks; affine model: m_table, x_table and y_table. The
    // tables must hold at least `cells` elements.
    void fill_viterbi_(DpBufferT<T>& table_buf);
    // The scalar forward and backward passes, in double at both precisions,
    // into the buffer's soft planes (linear: F and B; affine: M, X and Y
    // forward and backward), each of at least `cells` elements; stores
    // log_z.
    void fill_forward_backward_(DpBufferT<T>& table_buf);

    // Affine model only (defined for the affine engines alone).
    //
    // The Viterbi step's body: resets the layout and traceback marks, then
    // runs the linear-space traceback (hirschberg_route_) when it applies,
    // else the first available of the kernels of the engine's level (at
    // double precision the row kernels first when fill_rowwise is set, and
    // after the striped scores fill on the scores route) and the scalar
    // score (traceback "scores") or pointer fill (the other tracebacks). The
    // scalar score fill needs m_table, x_table and y_table grown to `cells`;
    // everything else grows what it uses.
    void run_viterbi_(DpBufferT<T>& table_buf);
    // The score-only fill of compute_viterbi_score into table_buf when it
    // applies (returns true, results and marks stored); false, nothing
    // done, otherwise.
    bool run_score_only_(DpBufferT<T>& table_buf);
    // The row-kernel fill (double precision only) with the kernels of one
    // kernel-table entry: the score fill's planes, grown to `cells`, and
    // results, one kernel call per row.
    void fill_viterbi_rowkernel_(DpBufferT<T>& table_buf, const IsaKernels& kernels);
    // The scalar pointer fill: ptr_m, ptr_x, ptr_y and the rolling rows, no
    // score planes; sets has_pointers.
    void fill_viterbi_pointers_(DpBufferT<T>& table_buf);
    // Hard gradient re-derived from the score planes, ties going to M, then
    // X, then Y, the pointer fill's choices. When guide is not null it
    // becomes m + 1 entries, entry i the column at which the walked path
    // leaves row i (rows it does not visit interpolated). Checks the
    // gradient's alphabet and sizes the guide before adding anything.
    void hard_grad_from_scores_(const DpBufferT<T>& table_buf, AlignParams& grad,
                                std::vector<int32_t>* guide) const;

    // Linear-space traceback (affine model only). Memory is a dozen rows of
    // the block width, the sweep rows kept for nested blocks (hb_taps, which
    // grows with the depth of the recursion) and the pointer planes of one
    // block of at most hb_cutoff rows; the path found is recorded in `path`.
    //
    // The whole route: global engines trace (0, 0) to (m, n); local engines
    // first locate the end cell (first best cell of a free-start sweep) and
    // the start cell (first best cell of a reverse sweep anchored at the
    // end), then trace between them, dropping gap steps the path leads with
    // on row 0 or column 0 (possible with a negative gap cost). Scores the
    // path it found (that sum is the score; the end state is the last op)
    // and sets has_path. Throws std::invalid_argument for hb_cutoff below 1.
    void hirschberg_route_(DpBufferT<T>& table_buf);
    // Appends the ops of a best path through the block of rows r0..r1 and
    // columns c0..c1 to `path`. start_flag: the path leaves (r0, c0) inside
    // a vertical run opened before the block (state X, score 0); end_flag:
    // it reaches (r1, c1) in state X and the run goes on below the block.
    // Blocks taller than hb_cutoff are split at their middle row by a
    // forward and a reverse half sweep; the others go to base_case_.
    void hirschberg_(DpBufferT<T>& table_buf, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
                     bool start_flag, bool end_flag);
    // M, X and Y of the last row of a block into out_m, out_x, out_y (c1 -
    // c0 + 1 values each). Forward: rows r_from..r_to from the corner
    // (r_from, c0), entry u = column c0 + u. Reverse: the same recurrence on
    // the reversed block from (r_to, c1), entry u = column c1 - u, each gap
    // run paying its open cost at its last step. flag: the corner is in
    // state X with score 0. Y is carried exactly, or by the prefix maximum
    // under traceback "hirschberg_pmax". The kernel of the engine's level
    // runs when the table has one. The rolling rows work_0 .. work_5 must
    // hold c1 - c0 + 1 values. The n_taps rows of `taps` (increasing sweep
    // rows) receive the sweep's values of those rows on the way.
    void half_sweep_(DpBufferT<T>& table_buf, bool reverse, int32_t r_from, int32_t r_to,
                     int32_t c0, int32_t c1, bool flag, T* out_m, T* out_x, T* out_y,
                     const HbRowTap<T>* taps, int32_t n_taps) const;
    // Solves one block outright: pointer planes of the block in base_ptr
    // (kernel of the engine's level, else scalar), then the walk back from
    // (r1, c1), in X under the end flag and else in the state the tie rule
    // picks at that cell; appends the block's ops to `path` in path order.
    void base_case_(DpBufferT<T>& table_buf, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
                    bool start_flag, bool end_flag);
    // Scores `path` from (start_i, start_j) in T, term by term, and stores
    // the score, the end cell (stop_i, stop_j), the end state and has_path.
    void score_op_path_(int32_t start_i, int32_t start_j, int32_t stop_i, int32_t stop_j);
    // Local engines: the first cell, in the sweep's row-major order, whose
    // value is strictly the largest and above 0, in block coordinates
    // counted from the sweep's corner (0, 0, 0 when none). free_start: any
    // cell may start (M clamped at 0); otherwise paths start at the corner.
    // reverse: the sweep starts at (r1, c1) and reads both sequences
    // backwards. scan_best_cell_ is the scalar sweep; locate_best_cell_
    // runs the kernel of the engine's level when the table has one.
    void scan_best_cell_(DpBufferT<T>& table_buf, bool free_start, bool reverse, int32_t r0,
                         int32_t r1, int32_t c0, int32_t c1, T* best, int32_t* row,
                         int32_t* col) const;
    void locate_best_cell_(DpBufferT<T>& table_buf, bool free_start, bool reverse, int32_t r0,
                           int32_t r1, int32_t c0, int32_t c1, T* best, int32_t* row,
                           int32_t* col) const;
};

extern template struct FullAligner<float, GapModel::linear, AlignMode::global>;
extern template struct FullAligner<float, GapModel::linear, AlignMode::local>;
extern template struct FullAligner<float, GapModel::affine, AlignMode::global>;
extern template struct FullAligner<float, GapModel::affine, AlignMode::local>;
extern template struct FullAligner<double, GapModel::linear, AlignMode::global>;
extern template struct FullAligner<double, GapModel::linear, AlignMode::local>;
extern template struct FullAligner<double, GapModel::affine, AlignMode::global>;
extern template struct FullAligner<double, GapModel::affine, AlignMode::local>;

}  // namespace tavelo
