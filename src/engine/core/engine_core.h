#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/core/dp_buffer.h"
#include "engine/isa/isa_level.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// Longest sequence an engine accepts. Rows and columns are 32-bit, and the
// fills step through them by strips of rows and vectors of columns that may
// run a few dozen past the last row or column: every such index, and the
// step past it that ends a loop, must still fit. 1024 below INT32_MAX leaves
// that room with a wide margin.
constexpr std::size_t kMaxSequenceLength = 2147483647 - 1024;

// Fields and bookkeeping shared by FullAligner and BandedAligner, which have
// the same layout and calling protocol. A new engine has every field zero or
// empty (the own buffer too) except the defaults hb_cutoff 512, traceback
// pointers, lanes 1 and isa_level auto; owners build their engines with
// make_engine (engine_chooser.h), which sets kernel level and traceback.
//
// Calling protocol: set_problem; compute_viterbi for the Viterbi score and
// path, compute_forward_back for log Z (an owner that needs both runs both),
// either on the engine's own buffer (after alloc_buf) or on a buffer lent for
// the call; then the gradient of that step on the same buffer.
//
// `a`, `b`, `params` and `subst_d` are borrowed from the owner and must
// outlive the problem; a copy of an engine keeps them, so an owner that
// copies an engine together with the sequences re-points `a` and `b` with
// rebind_sequences(). Everything else an engine reads it owns, so the
// compiler's copy and move are the engine's: a copy reads its own converted
// matrix and tables, and a moved-from engine has no problem (its tables and
// matrix went with the move).
template <typename T>
struct EngineCore {
    // The problem (set_problem). Sizes are 32-bit rows and columns with
    // 64-bit table extents.
    const uint8_t* a = nullptr;           // alphabet codes of sequence A (not owned)
    std::size_t len_a = 0;                // m
    const uint8_t* b = nullptr;           // alphabet codes of sequence B (not owned)
    std::size_t len_b = 0;                // n
    const AlignParams* params = nullptr;  // parameters of the problem (not owned)
    const double* subst_d = nullptr;      // params' K x K matrix, entry code_a * K + code_b
    std::vector<T> subst_t;               // float engines: the matrix rounded to float
    int32_t k = 0;                        // K, the alphabet size
    int32_t band = 0;                     // band half-width; full engines only store it
    int32_t rows = 0;                     // m
    int32_t cols = 0;                     // n
    int64_t stride = 0;                   // n + 1, elements per row of a row-wise table
    int64_t cells = 0;                    // (m + 1) * (n + 1)
    std::vector<int32_t> guide_j;         // banded engines: one column per row, m + 1

    // Layout marks of the last Viterbi fill (with seg_len and lanes below),
    // read by the cell accessors of table_layout.h, and its traceback marks,
    // read by the walks; fill_rowwise is an option set by the owner.
    bool striped = false;       // tables in striped layout
    bool fill_rowwise = false;  // affine full double engines: row-kernel fill, not striped
    int32_t ip_lanes = 0;       // lane count of an interpair fill; 0 when not interpair
    int32_t ip_lane = 0;        // this problem's lane in interpair tables
    bool has_pointers = false;  // the buffer's pointer planes hold this problem's pointers
    bool has_path = false;      // `path` holds this problem's optimal path
    bool score_only = false;    // the fill kept score and end cell only: no table to read
    std::vector<uint8_t> path;  // ops from (path_i, path_j): 0 diagonal, 1 X step, 2 Y step
    int32_t path_i = 0;
    int32_t path_j = 0;

    // Options set by the owner, but seg_len and lanes: the striped fills
    // set those with the other layout marks.
    int32_t hb_cutoff = 512;  // Hirschberg above this many rows, leaves of at most as many
    Traceback traceback = Traceback::pointers;
    int32_t seg_len = 0;  // striped layout: vectors per row segment
    int32_t lanes = 1;    // striped layout: lanes per vector
    IsaLevel isa_level = IsaLevel::auto_;  // auto is resolved at every fill, never stored back

    double score = 0.0;     // Viterbi score
    double log_z = 0.0;     // log partition function
    int32_t end_i = 0;      // cell where the optimal path ends
    int32_t end_j = 0;
    int32_t end_state = 0;  // 0 M, 1 X, 2 Y

    DpBufferT<T> buf;  // the engine's own DP buffer

    // The matrix in T, entry code_a * K + code_b: subst_d itself in double
    // engines, the converted copy in float engines.
    const T* subst_matrix() const {
        if constexpr (std::is_same_v<T, double>)
            return subst_d;
        else
            return subst_t.data();
    }

    // The state flags, read here and changed only by the transitions below.
    bool problem_set() const { return flags_.problem_set; }
    bool own_buf() const { return flags_.own_buf; }
    bool viterbi_tables() const { return flags_.viterbi_tables; }
    bool fb_tables() const { return flags_.fb_tables; }
    bool viterbi_score() const { return flags_.viterbi_score; }
    bool fb_score() const { return flags_.fb_score; }
    bool log_z_valid() const { return flags_.log_z_valid; }

    // Transitions of the state flags; the engine steps call them at the
    // points their comments give, relative to the steps that can fail.
    //
    // The engine may grow and use its own buffer: sets own_buf, allocates
    // nothing.
    void alloc_buf() { flags_.own_buf = true; }
    // No problem and no results: clears every flag but own_buf.
    void forget_problem();
    // A problem is loaded: sets problem_set.
    void problem_loaded() { flags_.problem_set = true; }
    // A Viterbi fill is about to rewrite the layout marks, which described
    // the own buffer's tables: clears viterbi_tables.
    void own_viterbi_tables_stale() { flags_.viterbi_tables = false; }
    // A Viterbi step stored score and end cell: sets viterbi_score, clears
    // log_z_valid.
    void viterbi_done();
    // ... into the own buffer: sets viterbi_tables.
    void own_viterbi_tables_filled() { flags_.viterbi_tables = true; }
    // A forward-backward pass stored log_z: sets fb_score and log_z_valid.
    void forward_back_done();
    // ... into the own buffer: sets fb_tables.
    void own_fb_tables_filled() { flags_.fb_tables = true; }
    // Frees the own buffer's tables and forgets the problem (keeps own_buf).
    void drop_tables() noexcept;

    // Clears the layout and traceback marks (striped, ip_lanes,
    // has_pointers, has_path, score_only): the first step of every Viterbi step, which
    // then sets the marks that describe what its fill produced.
    void clear_fill_marks();

    // Guards; each throws std::logic_error naming the call to make first.
    void require_problem() const;
    void require_viterbi() const;
    void require_forward_back() const;
    void require_own_buf() const;

    // log Z when valid, else the Viterbi score when valid, else logic_error.
    double get_score() const;
    // log Z when valid, else logic_error.
    double get_log_z() const;

    // The gradient's matrix storage when grad uses the params' interned
    // alphabet; std::invalid_argument otherwise.
    double* check_grad_alphabet_(AlignParams& grad) const;

    // Re-points the borrowed sequences of a copied engine at the copying
    // owner's own codes (same lengths as the loaded problem).
    void rebind_sequences(const uint8_t* codes_a, const uint8_t* codes_b) {
        a = codes_a;
        b = codes_b;
    }

    // Set-up steps common to both kinds: stores the problem, clears the
    // result flags, converts the matrix and sets the sizes. Throws
    // std::invalid_argument for a sequence longer than kMaxSequenceLength.
    void load_problem_(const uint8_t* codes_a, std::size_t length_a, const uint8_t* codes_b,
                       std::size_t length_b, const AlignParams& problem_params,
                       int32_t band_width);

   private:
    // A move hands the flags over and leaves the source without a problem
    // or tables (problem_set, viterbi_tables and fb_tables cleared), so a
    // moved-from engine refuses to compute rather than read what it lost.
    struct Flags {
        Flags() = default;
        Flags(const Flags&) = default;
        Flags& operator=(const Flags&) = default;
        Flags(Flags&& other) noexcept : Flags(other) { other.lose_problem(); }
        Flags& operator=(Flags&& other) noexcept {
            *this = other;
            other.lose_problem();
            return *this;
        }
        ~Flags() = default;

        void lose_problem() {
            problem_set = false;
            viterbi_tables = false;
            fb_tables = false;
        }

        bool problem_set = false;     // a problem is loaded
        bool own_buf = false;         // the engine may grow and use `buf`
        bool viterbi_tables = false;  // `buf` holds this problem's Viterbi tables
        bool fb_tables = false;       // `buf` holds this problem's forward and backward tables
        bool viterbi_score = false;   // `score` is this problem's Viterbi score
        bool fb_score = false;        // a forward-backward pass ran for this problem
        bool log_z_valid = false;     // `log_z` is this problem's log partition function
    };
    Flags flags_;
};

// Refuses a Hirschberg leaf size below one row (std::invalid_argument).
void check_hb_cutoff(int32_t hb_cutoff);

// Refuses a negative band half-width with the message of the banded
// set-up (std::invalid_argument), for callers that test a band before they
// re-set an engine.
void check_band(int32_t band);

extern template struct EngineCore<float>;
extern template struct EngineCore<double>;

}  // namespace tavelo
