/*
 * Exposes the pair batch to Python through nanobind, once per precision. Most methods bind
 * straight to the C++ batch; the wrappers here parse option words, turn results into NumPy arrays,
 * dicts and lists, and manage lifetimes. The C++ batch holds plain pointers to its pairs, so lists
 * hung on the Python batch object keep added pairs and parameter objects alive. The wrappers that
 * change the batch therefore run their refusals first, then secure the references, and only then
 * let the C++ side store a pointer.
 */
#include "batch/bind_batch.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "batch/schedule_profile.h"
#include "batch/seq_pair_batch.h"
#include "engine/isa/isa_level.h"
#include "module/align_params.h"
#include "module/bind_glue.h"
#include "module/ndarray_io.h"
#include "module/options.h"
#include "module/parse_options.h"
#include "seqpair/seq_pair.h"

namespace tavelo {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Shown as the constructor's help. The defaults it states, 0 threads and "auto", have to agree
// with the default arguments in define_seqpair_batch(). The memory figures are per cell over three
// states: a pair of about 1000 x 1000 takes near 3 MB with pointers, and near 12 MB with scores,
// which keeps three tables of 4-byte floats.
constexpr const char* kInitDoc =
    "Threaded batch of SeqPair objects.\n"
    "  n_threads : 0 (default) = the physical core count, falling back to the\n"
    "              hardware concurrency.  The DP is stall-bound, so SMT siblings\n"
    "              contend: the logical count measured up to 1.44x slower.\n"
    "  traceback : \"auto\" (default) | \"pointers\" | \"scores\" | \"hirschberg\" |\n"
    "              \"hirschberg_pmax\" \xe2\x80\x94 what the DP keeps to recover predecessors.\n"
    "     \"auto\"            Hirschberg for affine, global, full DP; pointers for\n"
    "                       every other problem type.  At float32 it resolves to\n"
    "                       \"hirschberg_pmax\" rather than \"hirschberg\" (1.5-3.9x\n"
    "                       faster on homologous data; worst measured cost about\n"
    "                       5e-4, against the about 8e-3 that float32 itself\n"
    "                       costs); the double classes, or asking for \"hirschberg\"\n"
    "                       by name, give the exact carry.  Affine, full, local DP\n"
    "                       supports Hirschberg but keeps pointers as its auto\n"
    "                       default (select \"hirschberg\" for long or huge pairs).\n"
    "     \"pointers\"        1 byte per cell and state (3 B/cell).\n"
    "     \"scores\"          keeps the three score tables and re-derives the argmax\n"
    "                       (12 B/cell).  Bit-identical to pointers; pointers is\n"
    "                       smaller and 1.4-2.2x faster.\n"
    "     \"hirschberg\"      divide-and-conquer in O(n) memory at about twice the\n"
    "                       cell work.  Never splits below hb_cutoff, so pairs that\n"
    "                       short run the exact pointers fill and are bit-exact;\n"
    "                       longer pairs may take a valid but different\n"
    "                       subgradient.  Affine full DP only (global or local):\n"
    "                       asking for it on the linear or banded paths throws,\n"
    "                       while \"auto\" falls back.\n"
    "     \"hirschberg_pmax\" the same algorithm with the gap carry of the Y state\n"
    "                       computed by a closed-form prefix max: the one mode that\n"
    "                       can return a suboptimal path (the ramp k*gap_extend_a\n"
    "                       is added and subtracted, costing a rounding that grows\n"
    "                       with the column index).  The float32 \"auto\" default,\n"
    "                       opt-in at double; bit-identical across ISA levels but\n"
    "                       not with any other mode.\n"
    "  The traceback applies to pairs built by add_many().";

constexpr const char* kAddManyDoc =
    "Build N pairs natively (on the worker threads) and append them to the batch.\n"
    "Per-pair results remain available via batch[i].score / .grad, and via\n"
    "batch[i].aligned() after align_full() or realign_banded(): score_and_grad()\n"
    "and banded_grad() align in their workers' tables, which they do not keep.";

constexpr const char* kScoresDoc =
    "The pairs' cached scores as a float64 array, in pair order.  Runs no\n"
    "alignment; raises if any pair has no valid score.";

// As an example, two pairs whose cached gap_open_a gradients are -3 and -1, with weights 0.5 and
// 2, give -1.5 - 2 = -3.5. The cached gradients themselves stay unscaled, so the call can be
// repeated with other weights.
constexpr const char* kWeightedGradDoc =
    "sum_i weights[i] * grad_i over the pairs' CACHED gradients, as one\n"
    "AlignParams.  Runs no alignment: call score_and_grad() (or compute_grad())\n"
    "first, derive the weights from scores() if they depend on them, then call\n"
    "this.  Summed in fixed blocks of pairs (in parallel), then over the\n"
    "blocks in order, so the result does not depend on n_threads.\n"
    "Raises on an empty batch, on len(weights) != len(batch), and on a pair\n"
    "without a valid gradient.";

// The order of the four gap columns is fixed by the row[0] to row[3] assignments in copy_grads();
// a change there has to be made in this text too, because the arrays carry no column names.
constexpr const char* kGradsDoc =
    "The pairs' CACHED gradients as two float64 arrays, in pair order:\n"
    "(matrices, gaps).  matrices has shape (N, n, n), rows and columns in the\n"
    "order of the batch's alphabet; gaps has shape (N, 4), with columns\n"
    "gap_open_a, gap_extend_a, gap_open_b, gap_extend_b.  The same numbers as\n"
    "batch[i].grad, without one AlignParams object per pair.  Runs no\n"
    "alignment: call score_and_grad() (or compute_grad()) first.  Raises on an\n"
    "empty batch and on a pair without a valid gradient.";

constexpr const char* kAlphabetDoc =
    "The symbols of the alphabet every pair in the batch shares.  Raises on an\n"
    "empty batch.";

// The order under "sorted" goes by estimated band cells, rows times the band width capped at the
// columns, so a long pair with a very short B can come after a shorter pair that fills the whole
// band. Pairs of equal cost keep insertion order.
constexpr const char* kBandedGradDoc =
    "Banded re-alignment plus gradient around each pair's cached guide path,\n"
    "using per-thread DP buffers.  Run score_and_grad() once to establish the\n"
    "guides, then set_params() and banded_grad(bw) after each matrix update;\n"
    "no full DP is run.  Returns the sum of scores.  Under schedule=\"sorted\"\n"
    "it uses its own LPT scheduler (longest pairs first); \"dynamic\" takes the\n"
    "pairs in insertion order.";

constexpr const char* kScheduleDoc =
    "Work-scheduling policy of score_and_grad().\n"
    "  \"dynamic\" (default): one atomic counter, tasks in insertion order.\n"
    "  \"sorted\": length-sorted equal-work chunks, one per thread, with a reserve\n"
    "  of the smallest tasks for threads that finish early.  It bounds the DP\n"
    "  memory high-water mark at the sum over chunks rather than n_threads times\n"
    "  the global maximum.\n"
    "Results are identical either way.";

// The 24 bytes per cell are three tables of 8-byte doubles: a 22 x 50 pair has 23 * 51 = 1173
// cells and so needs 28152 bytes, against 3519 bytes at one direction byte per cell and state.
constexpr const char* kFillDoc =
    "Vectorised fill of full (unbanded) affine DP at double precision.\n"
    "  \"striped\" (default): the striped kernel, fastest on long pairs.\n"
    "  \"rowwise\": the row-wise kernel of the banded path, without the lazy-F\n"
    "  fixpoint, so faster on short pairs (about 22 x 50: 1.5-1.8x).\n"
    "  \"interpair\": score_and_grad() fills several pairs at once, one per vector\n"
    "  lane, grouped by the length of B (fastest on many short pairs, about 4x\n"
    "  the scalar fill at 22 x 50 on AVX2).  Pairs it cannot take (float32,\n"
    "  linear gaps, soft gradients, alphabets over 8 letters, the scalar kernel)\n"
    "  run the striped fill, and the other batch operations (align_full, banded)\n"
    "  then use the striped fill.\n"
    "Scores, paths and gradients are bit-identical whichever fill runs.\n"
    "\"rowwise\" and \"interpair\" keep three score tables (24 B/cell; for interpair\n"
    "per group of pairs) per thread even with traceback \"pointers\".  Ignored at\n"
    "float32, for linear gaps and on the scalar kernel.  Applies to the pairs in\n"
    "the batch and to later add_many() ones.";

// By the formula in the text, a block of 512 rows and 1000 columns takes 3 * 513 * 1001 = 1540539
// bytes, about 1.5 MB. The columns are not bounded by the cutoff, so a long B still enlarges the
// base case.
constexpr const char* kHbCutoffDoc =
    "Rows per block at which Hirschberg stops splitting and solves the block\n"
    "outright with the vectorised pointers fill.  Applied by add_many(); ignored\n"
    "unless the traceback resolves to Hirschberg.  Default 512.  A three-way\n"
    "trade:\n"
    "  memory: the base case materialises 3*(rows+1)*(cols+1) direction bytes,\n"
    "    so the cutoff bounds the largest allocation (1 is pure Hirschberg);\n"
    "  overhead: a smaller cutoff means more blocks and recursion levels, a\n"
    "    larger one bigger base cases;\n"
    "  exactness: splits are the only place where the tie-break can diverge from\n"
    "    pointers, so a pair no longer than the cutoff is bit-exact with pointers.\n"
    "512 comes from a sweep over ISA levels and lengths 500-8000: pairs up to 512\n"
    "run at full pointer speed and bit-exact, longer pairs win 1.4-2.7x at high\n"
    "thread counts.";

constexpr const char* kReserveFracDoc =
    "schedule=\"sorted\": fraction of the total work held back as filler for\n"
    "threads that finish early.  Default 0.0 (no reserve), which a sweep found\n"
    "fastest on tailed length distributions and immaterial on flat ones.";

constexpr const char* kLongCostRatioDoc =
    "schedule=\"sorted\" cost weight: how much more a cell costs once the DP\n"
    "tables no longer fit the cache.  The default 1.0 means off (correcting the\n"
    "imbalance measured slower); raising it moves the straggler toward the\n"
    "short-sequence chunks at a cost of about 4-6%.";

constexpr const char* kTracebackDoc =
    "The traceback mode the batch was constructed with.  \"auto\" (the default)\n"
    "is reported unchanged, since it resolves per pair (batch[i].traceback gives\n"
    "a pair's resolved mode).  See the constructor docstring for what each mode\n"
    "keeps.";

constexpr const char* kProfileDoc =
    "Record per-thread phase timings during schedule=\"sorted\" runs (off by "
    "default).  Read them back with schedule_profile().";

// The dict keys are spelled out in schedule_profile_of(), and Python callers depend on them, so
// renaming one there breaks those callers even though this text does not list them.
constexpr const char* kScheduleProfileDoc =
    "Per-thread phase timings from the last sorted-schedule run (needs "
    "profile=True).  One dict per worker: busy seconds, cells and task counts "
    "for the chunk and reserve phases, plus finish time.";

// Carries both the C++ pointer and the Python handle of the batch. The functions that take it need
// both: the pointer to work on the pairs, and the handle to reach the lists stored on the Python
// object or to make a wrapper refer back to it.
template <typename T>
using BatchSelf = nb::pointer_and_handle<SeqPairBatchT<T>>;

// The pair object is kept by the batch object ("_keepalive") and tied to its
// "_params_cell" list before its pointer is appended, so the batch never
// holds a pair that nothing keeps alive; the alphabet is checked first, so a
// refused call leaves both lists as they were.
template <typename T>
void add_pair(BatchSelf<T> self, nb::handle seq_pair) {
    // The false turns implicit conversion off: the batch stores this pair's address, so it has to
    // be the caller's own object and not a temporary made by a conversion.
    SeqPairT<T>& pair = nb::cast<SeqPairT<T>&>(seq_pair, false);
    self.p->check_joins(*pair.params->alphabet);
    nb::object keepalive = dict_list_slot(self.h, nb::str("_keepalive"));
    nb::object cell = params_cell_of(self.h);
    keepalive.attr("append")(seq_pair);
    // The pair is tied to the list, not to the parameters now inside it. When set_batch_params()
    // swaps the list's element, the tie covers the new parameters as well, and a pair that
    // outlives the batch still has its current parameters referenced.
    nb::keep_alive_obj(seq_pair, cell);
    // Comes last because any of the Python calls above can throw; by then the C++ batch has not
    // yet stored the pointer.
    self.p->add(pair);
}

// Every new pair holds its own reference to params, so it never depends on
// the "_owned_params" list alone.
template <typename T>
void add_many_pairs(BatchSelf<T> self, const std::vector<std::string>& seqs_a,
                    const std::vector<std::string>& seqs_b, nb::handle params,
                    const std::string& gap_model, const std::string& mode,
                    const std::string& grad_mode, const std::string& kernel) {
    // The parameters and the four option words are all converted before the batch is touched, so a
    // misspelt word that a parser refuses adds no pairs.
    const AlignParams& pair_params = cast_align_params(params);
    const GapModel parsed_gap_model = parse_gap_model(gap_model);
    const AlignMode parsed_mode = parse_align_mode(mode);
    const GradMode parsed_grad_mode = parse_grad_mode(grad_mode);
    const IsaLevel level = parse_backend(kernel);
    self.p->add_many(seqs_a, seqs_b, pair_params, python_reference(params), parsed_gap_model,
                     parsed_mode, parsed_grad_mode, level);
    // Recorded only once the native call has returned; if add_many() throws, the list does not
    // grow.
    dict_list_slot(self.h, nb::str("_owned_params")).attr("append")(params);
}

// Index arithmetic in 64 bits, so no batch size can overflow it.
template <typename T>
nb::object get_pair(BatchSelf<T> self, int32_t i) {
    const SeqPairBatchT<T>& batch = *self.p;
    int64_t index = i;
    // Negative indices count from the end as in Python: with 5 pairs, -2 becomes 3, while -7
    // becomes -2 and is refused below.
    if (index < 0) index += static_cast<int64_t>(batch.size());
    // The sign is tested first, because a negative index cast to unsigned would be a huge number;
    // an empty batch refuses every index.
    if (index < 0 || static_cast<uint64_t>(index) >= batch.size())
        throw nb::index_error("SeqPairBatch index out of range");
    SeqPairT<T>* pair = batch.pairs[static_cast<std::size_t>(index)];
    // A pair added with add is its own, live Python object; a pair built by
    // add_many may have a live wrapper from an earlier call.
    nb::object existing = nb::find(*pair);
    // Returning the live wrapper keeps identity, so batch[0] is batch[0] holds while the first
    // result is alive, and attributes set on it are found again.
    if (existing.is_valid()) return existing;
    // The reference policy leaves ownership with the C++ side: when Python drops the wrapper, the
    // pair is not deleted.
    nb::object wrapper = nb::cast(pair, nb::rv_policy::reference);
    // The wrapper does not own its pair, so it holds the batch object alive; otherwise batch[0]
    // could outlive the batch and point at a freed pair.
    nb::setattr(wrapper, "_owner", self.h);
    return wrapper;
}

// The "_params_cell" slot takes the new parameters before any pair is
// repointed, and the previous ones stay referenced here until every pair has
// moved on; the refusals come first, so a refused call changes nothing.
template <typename T>
void set_batch_params(BatchSelf<T> self, nb::handle params) {
    const AlignParams& new_params = cast_align_params(params);
    // The check stands apart from the change so that a refusal comes while the cell still holds
    // the old parameters, which the pairs go on using.
    self.p->check_params_change(new_params);
    nb::object cell = params_cell_of(self.h);
    // The declared type matters: nb::object takes a reference to the element now, whereas auto
    // would keep an accessor that looks the element up again later and would find the new
    // parameters.
    nb::object previous = cell[0];
    cell[0] = params;
    // The pairs are repointed only here. The cell already holds the new object, and previous is
    // released when the function returns, after the last pair has let go of the old one.
    self.p->set_params(new_params, python_reference(params));
}

template <typename T>
nb::ndarray<nb::numpy, double> scores_of(const SeqPairBatchT<T>& batch) {
    const std::vector<double> scores = batch.scores();
    return owned_array(scores.data(), scores.size(), {scores.size()});
}

// Both arrays are owned by their capsules before the first value is
// written, so a refusal half-way frees them.
template <typename T>
nb::tuple grads_of(const SeqPairBatchT<T>& batch) {
    const std::size_t n = batch.size();
    // Asking for the alphabet raises on an empty batch, so no array is allocated in that case.
    const auto k = static_cast<std::size_t>(batch.alphabet().size());
    double* matrix_values = nullptr;
    double* gap_values = nullptr;
    // The first argument is the element count and has to equal the product of the shape: 3 pairs
    // over 4 symbols give 48 values shaped (3, 4, 4) and 12 gap values shaped (3, 4). The pointer
    // argument receives the storage that copy_grads() fills.
    nb::ndarray<nb::numpy, double> matrices = owned_blank_array(n * k * k, {n, k, k}, matrix_values);
    nb::ndarray<nb::numpy, double> gaps = owned_blank_array(4 * n, {n, 4}, gap_values);
    batch.copy_grads(matrix_values, gap_values);
    return nb::make_tuple(matrices, gaps);
}

// One dict per record, keys in record field order. The records are copied
// first: building a dict may run the garbage collector, and a finalizer it
// runs may start another profiled run that replaces the batch's records.
template <typename T>
nb::list schedule_profile_of(const SeqPairBatchT<T>& batch) {
    const std::vector<ScheduleProfile> taken = batch.profile_records;
    nb::list records;
    for (const ScheduleProfile& record : taken) {
        nb::dict entry;
        set_dict_float_item(entry, "chunk_s", record.chunk_s);
        set_dict_float_item(entry, "reserve_s", record.reserve_s);
        set_dict_float_item(entry, "chunk_cells", record.chunk_cells);
        set_dict_float_item(entry, "reserve_cells", record.reserve_cells);
        entry["chunk_tasks"] = record.chunk_tasks;
        entry["reserve_tasks"] = record.reserve_tasks;
        set_dict_float_item(entry, "finish_s", record.finish_s);
        records.append(entry);
    }
    return records;
}

template <typename T>
const char* fill_word(const SeqPairBatchT<T>& batch) {
    // Two flags encode three words. The interpair flag is looked at first, so it decides the word
    // whatever fill_rowwise says; with both flags off the word is "striped".
    if (batch.fill_interpair) return "interpair";
    return batch.fill_rowwise ? "rowwise" : "striped";
}

// Builds a read-write property from a pointer to member. Both lambdas capture that pointer by
// value, so they stay valid after this function has returned. It fits fields where setting is a
// plain store; fill and hb_cutoff go through setter methods of the batch instead.
template <typename T>
nb::class_<SeqPairBatchT<T>>& def_double_setting(nb::class_<SeqPairBatchT<T>>& cls,
                                                 const char* name, double SeqPairBatchT<T>::*field,
                                                 const char* doc) {
    return cls.def_prop_rw(
        name, [field](const SeqPairBatchT<T>& batch) { return batch.*field; },
        [field](SeqPairBatchT<T>& batch, double value) { batch.*field = value; }, doc);
}

}  // namespace

// Both precisions run through this one body, which keeps their Python members the same. The
// argument names and defaults given here are what Python callers can rely on, so changing one
// changes the interface of both classes.
template <typename T>
void define_seqpair_batch(nb::module_& m, const char* name) {
    using Batch = SeqPairBatchT<T>;
    // dynamic_attr gives each batch object an instance dict. The "_keepalive", "_owned_params" and
    // "_params_cell" lists are attached to the Python object, and a class without a dict has no
    // room for them.
    nb::class_<Batch> cls(m, name, nb::dynamic_attr());
    cls.def(
           "__init__",
           [](Batch* self, int32_t n_threads, const std::string& traceback) {
               const Traceback parsed = parse_traceback(traceback);
               // nanobind passes storage that is allocated but not constructed, hence the
               // placement new. The word is parsed beforehand, so a refused word throws before a
               // batch with its members exists.
               new (self) Batch(n_threads, parsed);
           },
           "n_threads"_a = 0, "traceback"_a = "auto", kInitDoc)
        .def("add", &add_pair<T>, "seq_pair"_a, "Append a SeqPair to the batch.")
        .def("add_many", &add_many_pairs<T>, "seqs_a"_a, "seqs_b"_a, "params"_a,
             "gap_model"_a = "affine", "mode"_a = "global", "grad_mode"_a = "hard",
             "kernel"_a = "auto", kAddManyDoc)
        .def("__len__", &Batch::size)
        .def("__getitem__", &get_pair<T>, "i"_a)
        .def("alloc_dp", &Batch::alloc_dp, "Pre-allocate own DP tables on all pairs in parallel.")
        .def("set_params", &set_batch_params<T>, "params"_a,
             "Set alignment parameters on all pairs (clears score and grad caches).")
        .def("align_full", &Batch::align_full,
             "Full DP alignment of all pairs in parallel.  Returns sum of scores.")
        .def("realign_banded", &Batch::realign_banded, "bandwidth"_a,
             "Banded realignment of all pairs in parallel.  Returns sum of scores.")
        .def("compute_grad", &Batch::compute_grad,
             "Compute gradient on all pairs in parallel.  Returns summed AlignParams.")
        .def("score_and_grad", &Batch::score_and_grad,
             "Full-DP batch op using per-thread DP buffers.  Returns sum of scores.")
        .def("scores", &scores_of<T>, kScoresDoc)
        .def(
            "weighted_grad",
            [](const Batch& batch, VectorIn weights) {
                // The length goes along with the pointer, because weighted_grad() has to compare
                // it with the number of pairs before it reads a weight.
                return batch.weighted_grad(weights.data(), weights.shape(0));
            },
            "weights"_a, kWeightedGradDoc)
        .def("grads", &grads_of<T>, kGradsDoc)
        .def_prop_ro(
            "alphabet", [](const Batch& batch) { return batch.alphabet().symbols; },
            kAlphabetDoc)
        .def("banded_grad", &Batch::banded_grad, "bandwidth"_a, kBandedGradDoc)
        .def("drop_dp", &Batch::drop_dp, "Drop DP tables on all pairs in parallel.")
        .def_prop_rw(
            "schedule",
            [](const Batch& batch) { return batch.schedule_sorted ? "sorted" : "dynamic"; },
            [](Batch& batch, const std::string& word) {
                batch.schedule_sorted = parse_schedule(word);
            },
            kScheduleDoc)
        .def_prop_rw(
            "fill", &fill_word<T>,
            [](Batch& batch, const std::string& word) { batch.set_fill(parse_batch_fill(word)); },
            kFillDoc)
        .def_prop_rw(
            "hb_cutoff", [](const Batch& batch) { return batch.hb_cutoff; },
            [](Batch& batch, int32_t value) { batch.set_hb_cutoff(value); }, kHbCutoffDoc);
    // The member pointers name fields of this precision's batch, so the helper's T is deduced from
    // cls and has to match them.
    def_double_setting(cls, "reserve_frac", &Batch::reserve_frac, kReserveFracDoc);
    def_double_setting(cls, "long_cost_ratio", &Batch::long_cost_ratio, kLongCostRatioDoc);
    def_double_setting(cls, "weight_lo", &Batch::weight_lo,
                       "Effective length below which cells are unweighted (default 500).");
    def_double_setting(cls, "weight_hi", &Batch::weight_hi,
                       "Effective length at which the weight saturates (default 1700).");
    cls.def_prop_ro(
           "traceback", [](const Batch& batch) { return traceback_word(batch.traceback); },
           kTracebackDoc)
        .def_rw("profile", &Batch::profile, kProfileDoc)
        .def("schedule_profile", &schedule_profile_of<T>, kScheduleProfileDoc)
        .def_prop_ro("n_threads", [](const Batch& batch) { return batch.n_threads; });
}

// The header declares these two instantiations extern, so other sources rely on the definitions
// emitted here. A further precision needs a line in both places.
template void define_seqpair_batch<float>(nb::module_& m, const char* name);
template void define_seqpair_batch<double>(nb::module_& m, const char* name);

}  // namespace tavelo
