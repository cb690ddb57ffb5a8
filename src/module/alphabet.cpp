/*
 * Translates between bytes and small integer codes, and keeps the process-wide registry of
 * alphabets. The constructor validates the symbols while filling a table with one entry per byte
 * value, so encoding costs one lookup per byte and decoding indexes the symbol string. Parameter
 * sets reach their alphabet through the pointer the registry hands out, and pairs are encoded with
 * that same alphabet.
 */
#include "module/alphabet.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "module/align_params.h"

namespace tavelo {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// The high four bits come first: 0xc3 gives "c3".
std::string hex_byte(unsigned char c) {
    return std::string{kHexDigits[c >> 4], kHexDigits[c & 0xf]};
}

}  // namespace

std::string quote_byte(unsigned char c) {
    if (c == 0 || c >= 0x80) return "\\x" + hex_byte(c);
    return std::string(1, static_cast<char>(c));
}

Alphabet::Alphabet(std::string_view symbol_string) : symbols(symbol_string) {
    if (symbols.empty()) throw std::invalid_argument("tavelo: alphabet must be non-empty");
    // ASCII without '-' has 127 bytes, so a longer string would have to break one of the rules
    // below. Codes thus stay at or below 126 and fit in uint8_t.
    if (symbols.size() > 127)
        throw std::invalid_argument("tavelo: alphabet may have at most 127 symbols");
    // Must precede the loop, whose duplicate test takes any entry of 0 or more as already
    // assigned. In "ACA" the second A finds code 0 and is refused.
    for (auto& entry : index) entry = -1;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto c = static_cast<unsigned char>(symbols[i]);
        if (c >= 0x80)
            throw std::invalid_argument(
                "tavelo: alphabet symbols must be ASCII; got a byte >= 0x80 "
                "(a non-ASCII character encoded as UTF-8?)");
        if (c == '-')
            throw std::invalid_argument(
                "tavelo: '-' cannot be an alphabet symbol; it is reserved as the gap "
                "marker in aligned sequences");
        if (index[c] >= 0)
            throw std::invalid_argument("tavelo: duplicate symbol '" + quote_byte(c) +
                                        "' in alphabet \"" + symbols + "\"");
        index[c] = static_cast<int16_t>(i);
    }
}

void Alphabet::throw_not_in_alphabet(unsigned char c, std::size_t pos) const {
    throw std::invalid_argument("tavelo: character '" + quote_byte(c) + "' (0x" + hex_byte(c) +
                                ") at position " + std::to_string(pos) +
                                " is not in alphabet \"" + symbols + "\"");
}

std::vector<uint8_t> Alphabet::encode(std::string_view text) const {
    std::vector<uint8_t> codes(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int16_t code = index[c];
        // Tested before the narrowing cast, which would turn -1 into the code 255.
        if (code < 0) throw_not_in_alphabet(c, i);
        codes[i] = static_cast<uint8_t>(code);
    }
    return codes;
}

std::string Alphabet::decode(const std::vector<uint8_t>& codes) const {
    std::string out;
    out.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] >= symbols.size())
            throw std::invalid_argument("tavelo: code " + std::to_string(codes[i]) +
                                        " at position " + std::to_string(i) +
                                        " is not below the alphabet size " +
                                        std::to_string(size()) + " of \"" + symbols + "\"");
        out.push_back(symbols[codes[i]]);
    }
    return out;
}

const Alphabet* intern_alphabet(std::string_view symbols) {
    // Interned alphabets are never freed: every parameter set, gradient and
    // pair holds a plain pointer to its alphabet.
    static auto* registry = new std::map<std::string, const Alphabet*, std::less<>>();
    static std::mutex registry_mutex;
    // Held from lookup to insertion, so two threads asking for the same new string cannot each
    // create an object and break comparison by pointer.
    std::lock_guard<std::mutex> lock(registry_mutex);
    // The transparent std::less<> lets the map search by string_view without building a
    // std::string.
    auto found = registry->find(symbols);
    if (found != registry->end()) return found->second;
    // The constructor throws on a bad string before the registry is touched. The unique_ptr keeps
    // ownership until emplace has succeeded, so an exception there frees the object; only then is
    // it released to the registry.
    auto alphabet = std::make_unique<const Alphabet>(symbols);
    const Alphabet* interned = alphabet.get();
    registry->emplace(std::string(symbols), interned);
    alphabet.release();
    return interned;
}

// params.alphabet is dereferenced unchecked, so default-constructed parameters, whose alphabet is
// null, must not be passed.
EncodedPair encode_pair(std::string_view seq_a, std::string_view seq_b,
                        const AlignParams& params) {
    EncodedPair pair;
    pair.a_codes = params.alphabet->encode(seq_a);
    pair.b_codes = params.alphabet->encode(seq_b);
    return pair;
}

}  // namespace tavelo
