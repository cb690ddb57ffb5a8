#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

struct AlignParams;

// An ordered set of 1 to 127 ASCII symbols; symbol i has code i.
// Alphabets are interned (see intern_alphabet): there is one object per
// distinct symbol string for the life of the process, so two alphabets are
// the same alphabet exactly when they are the same object.
struct Alphabet {
    std::string symbols;  // symbols in code order
    int16_t index[256];   // code of each byte value, -1 for non-symbols

    // Validates the symbol string; throws std::invalid_argument.
    explicit Alphabet(std::string_view symbol_string);
    Alphabet(const Alphabet&) = delete;
    Alphabet& operator=(const Alphabet&) = delete;

    int32_t size() const { return static_cast<int32_t>(symbols.size()); }
    int32_t index_of(char c) const { return index[static_cast<unsigned char>(c)]; }
    bool contains(char c) const { return index_of(c) >= 0; }

    // One code per byte of the text; throws std::invalid_argument naming the
    // first byte that is not a symbol.
    std::vector<uint8_t> encode(std::string_view text) const;
    // The symbols with the given codes; a code outside [0, size) throws
    // std::invalid_argument naming the code and its position.
    std::string decode(const std::vector<uint8_t>& codes) const;

    [[noreturn]] void throw_not_in_alphabet(unsigned char c, std::size_t pos) const;
};

// The one interned alphabet for this byte string, created on first request.
// Thread-safe. Throws std::invalid_argument when the string is not a valid
// alphabet; nothing is interned then.
const Alphabet* intern_alphabet(std::string_view symbols);

// A byte as it appears between quotes in a message: NUL and non-ASCII bytes
// as \xNN, so the message stays valid UTF-8 and is not cut short; every
// other byte, control characters included, as itself.
std::string quote_byte(unsigned char c);

struct EncodedPair {
    std::vector<uint8_t> a_codes;
    std::vector<uint8_t> b_codes;
};

// Encodes A completely, then B, over the parameters' alphabet.
EncodedPair encode_pair(std::string_view seq_a, std::string_view seq_b,
                        const AlignParams& params);

}  // namespace tavelo
