/*
 * Renders two gapped strings as wrapped text by building the whole match line first and then
 * cutting all three lines at the same columns.
 */
#include "seqpair/formatted.h"

#include <algorithm>
#include <cstddef>

namespace tavelo {

std::string format_alignment(const std::string& gapped_a, const std::string& gapped_b,
                             int32_t width) {
    const std::size_t columns = gapped_a.size();
    std::string matches;
    matches.reserve(columns);
    for (std::size_t t = 0; t < columns; ++t) {
        const char a = gapped_a[t];
        const char b = gapped_b[t];
        matches += (a == '-' || b == '-') ? ' ' : (a == b ? '|' : '.');
    }
    // Without columns the block can be 0, but the loop then never runs. Five columns at width 4
    // give blocks of 4 and 1.
    const std::size_t block = width >= 1 ? static_cast<std::size_t>(width) : columns;
    std::string text;
    for (std::size_t p = 0; p < columns; p += block) {
        const std::size_t count = std::min(block, columns - p);
        text.append(gapped_a, p, count).append(1, '\n');
        text.append(matches, p, count).append(1, '\n');
        text.append(gapped_b, p, count);
        if (p + count < columns) text += "\n\n";
    }
    return text;
}

}  // namespace tavelo
