/*
 * Keeps the state shared by the alignment engines consistent: it loads a problem, records which
 * results are valid and refuses calls made out of order. Loading clears the result flags before it
 * validates the lengths, and the completion methods set them again as passes finish. The guards
 * and score getters read nothing but those flags, so each transition must match what the tables
 * and stored scores really hold.
 */
#include "engine/core/engine_core.h"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace tavelo {

template <typename T>
void EngineCore<T>::require_problem() const {
    if (!flags_.problem_set) throw std::logic_error("tavelo: call set_problem() first");
}

template <typename T>
void EngineCore<T>::require_viterbi() const {
    // Checked first so that the error names the earliest missing step.
    require_problem();
    if (!flags_.viterbi_tables) throw std::logic_error("tavelo: call compute_viterbi() first");
}

template <typename T>
void EngineCore<T>::require_forward_back() const {
    require_problem();
    if (!flags_.fb_tables) throw std::logic_error("tavelo: call compute_forward_back() first");
}

template <typename T>
void EngineCore<T>::require_own_buf() const {
    // Tests the permission set by alloc_buf(), not storage, so it still passes after drop_tables()
    // has freed the tables.
    if (!flags_.own_buf)
        throw std::logic_error(
            "tavelo: own DP buffer not allocated; call alloc_buf() before compute_viterbi() / "
            "compute_forward_back()");
}

template <typename T>
double EngineCore<T>::get_score() const {
    // The latest pass wins, because viterbi_done() clears log_z_valid: Viterbi then
    // forward-backward yields log Z, the reverse order yields the Viterbi score.
    if (flags_.log_z_valid) return log_z;
    if (flags_.viterbi_score) return score;
    throw std::logic_error("tavelo: call compute_viterbi() or compute_forward_back() before score()");
}

template <typename T>
double EngineCore<T>::get_log_z() const {
    if (!flags_.log_z_valid)
        throw std::logic_error("tavelo: call compute_forward_back() before log_z()");
    return log_z;
}

template <typename T>
double* EngineCore<T>::check_grad_alphabet_(AlignParams& grad) const {
    // Compares the alphabet handles, not their symbols. It needs a loaded problem, since params is
    // dereferenced.
    if (grad.alphabet != params->alphabet)
        throw std::invalid_argument("tavelo: gradient alphabet \"" + grad.alphabet->symbols +
                                    "\" does not match params alphabet \"" +
                                    params->alphabet->symbols + "\"");
    return grad.matrix.data();
}

template <typename T>
void EngineCore<T>::load_problem_(const uint8_t* codes_a, std::size_t length_a,
                                  const uint8_t* codes_b, std::size_t length_b,
                                  const AlignParams& problem_params, int32_t band_width) {
    a = codes_a;
    len_a = length_a;
    b = codes_b;
    len_b = length_b;
    params = &problem_params;
    subst_d = problem_params.matrix.data();
    // Must precede the length checks: the pointers above already name the new sequences while
    // rows, cols and the extents are still the old ones. If a check throws, problem_set stays
    // false and require_problem() refuses the mix. Success does not set the flag here either; that
    // is left to problem_loaded().
    forget_problem();
    // Rows and columns are 32-bit, and so are m + 1 and n + 1: refuse rather
    // than truncate.
    if (length_a > kMaxSequenceLength)
        throw std::invalid_argument("tavelo: sequence A of length " + std::to_string(length_a) +
                                    " is too long (at most " +
                                    std::to_string(kMaxSequenceLength) + " residues)");
    if (length_b > kMaxSequenceLength)
        throw std::invalid_argument("tavelo: sequence B of length " + std::to_string(length_b) +
                                    " is too long (at most " +
                                    std::to_string(kMaxSequenceLength) + " residues)");
    k = problem_params.alphabet->size();
    // Float engines take a snapshot, so a later change to the caller's matrix reaches them only on
    // the next load, whereas double engines read it through subst_d.
    if constexpr (std::is_same_v<T, float>) {
        const std::size_t entries = problem_params.matrix.size();
        subst_t.resize(entries);
        for (std::size_t e = 0; e < entries; ++e) subst_t[e] = static_cast<T>(subst_d[e]);
    }
    band = band_width;
    rows = static_cast<int32_t>(length_a);
    cols = static_cast<int32_t>(length_b);
    // Widened before the arithmetic, as the product outgrows 32 bits: two sequences of 100000 give
    // a stride of 100001 and 10000200001 cells.
    stride = int64_t{cols} + 1;
    cells = stride * (int64_t{rows} + 1);
}

template <typename T>
void EngineCore<T>::forget_problem() {
    flags_.problem_set = false;
    flags_.viterbi_tables = false;
    flags_.fb_tables = false;
    flags_.viterbi_score = false;
    flags_.fb_score = false;
    flags_.log_z_valid = false;
}

template <typename T>
void EngineCore<T>::viterbi_done() {
    flags_.viterbi_score = true;
    flags_.log_z_valid = false;
}

template <typename T>
void EngineCore<T>::forward_back_done() {
    // viterbi_score is left alone, so an earlier Viterbi result stays marked valid although
    // get_score() now prefers log Z.
    flags_.fb_score = true;
    flags_.log_z_valid = true;
}

template <typename T>
void EngineCore<T>::drop_tables() noexcept {
    // The flags must fall with the storage, or the guards would let a caller read freed tables.
    buf.release();
    forget_problem();
}

template <typename T>
void EngineCore<T>::clear_fill_marks() {
    // seg_len, lanes, ip_lane and the ops in path keep their old values, so read them only when
    // the matching mark is set.
    striped = false;
    ip_lanes = 0;
    has_pointers = false;
    has_path = false;
    score_only = false;
}

void check_hb_cutoff(int32_t hb_cutoff) {
    if (hb_cutoff < 1) throw std::invalid_argument("tavelo: hb_cutoff must be >= 1");
}

void check_band(int32_t band) {
    // Zero passes: engine_kind() takes it as unbanded unless there is a guide path.
    if (band < 0)
        throw std::invalid_argument("tavelo: band must be >= 0, got " + std::to_string(band));
}

template struct EngineCore<float>;
template struct EngineCore<double>;

}  // namespace tavelo
