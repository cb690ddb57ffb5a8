/*
 * Turns option words from Python into enum values and fill flags, and a traceback value back into
 * its word. Each parser compares the word with its accepted spellings in turn and ends in
 * `reject`, which throws, so an empty or differently cased word is an error and never a default.
 */
#include "module/parse_options.h"

#include <string>

#include <nanobind/nanobind.h>

namespace tavelo {

namespace nb = nanobind;

namespace {

// `[[noreturn]]` lets the parsers end with this call and no return value. For the mode "Global"
// the message reads: tavelo: unknown mode "Global" (expected "global" or "local").
[[noreturn]] void reject(const char* option, std::string_view word, const char* expected) {
    const std::string message = std::string("tavelo: unknown ") + option + " \"" +
                                std::string(word) + "\" (expected " + expected + ")";
    throw nb::value_error(message.c_str());
}

}  // namespace

GapModel parse_gap_model(std::string_view word) {
    if (word == "linear") return GapModel::linear;
    if (word == "affine") return GapModel::affine;
    reject("gap_model", word, "\"linear\" or \"affine\"");
}

AlignMode parse_align_mode(std::string_view word) {
    if (word == "global") return AlignMode::global;
    if (word == "local") return AlignMode::local;
    reject("mode", word, "\"global\" or \"local\"");
}

GradMode parse_grad_mode(std::string_view word) {
    if (word == "hard") return GradMode::hard;
    if (word == "soft") return GradMode::soft;
    if (word == "none") return GradMode::none;
    reject("grad_mode", word, "\"hard\", \"soft\" or \"none\"");
}

// "auto" is passed through as its own value; no concrete traceback is chosen here.
Traceback parse_traceback(std::string_view word) {
    if (word == "auto") return Traceback::auto_;
    if (word == "pointers") return Traceback::pointers;
    if (word == "scores") return Traceback::scores;
    if (word == "hirschberg") return Traceback::hirschberg;
    if (word == "hirschberg_pmax") return Traceback::hirschberg_pmax;
    reject("traceback", word,
           "\"auto\", \"pointers\", \"scores\", \"hirschberg\" or \"hirschberg_pmax\"");
}

bool parse_fill(std::string_view word) {
    if (word == "striped") return false;
    if (word == "rowwise") return true;
    reject("fill", word, "\"striped\" or \"rowwise\"");
}

// Gives 0x100 for "interpair", 0x001 for "rowwise" and 0x000 for "striped". Unknown words are
// rejected before `parse_fill` is called, because its own message would leave out "interpair".
uint16_t parse_batch_fill(std::string_view word) {
    if (word == "interpair") return kFillInterpair;
    if (word != "striped" && word != "rowwise")
        reject("fill", word, "\"striped\", \"rowwise\" or \"interpair\"");
    return parse_fill(word) ? kFillRowwise : kFillStriped;
}

const char* traceback_word(Traceback traceback) {
    switch (traceback) {
        case Traceback::pointers: return "pointers";
        case Traceback::hirschberg: return "hirschberg";
        case Traceback::hirschberg_pmax: return "hirschberg_pmax";
        case Traceback::auto_: return "auto";
        // Covers `Traceback::scores` as well as values outside the enumeration, so a newly added
        // enumerator needs its own case above.
        default: return "scores";
    }
}

}  // namespace tavelo
