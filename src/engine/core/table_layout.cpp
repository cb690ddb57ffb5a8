/*
 * Fills the unknown entries of a guide in one forward scan that hops from known entry to known
 * entry, interpolating between them in integers.
 */
#include "engine/core/table_layout.h"

#include <cstddef>

namespace tavelo {

void fill_guide_gaps(std::vector<int32_t>& guide) {
    const std::size_t count = guide.size();
    std::size_t i = 0;
    while (i < count && guide[i] < 0) ++i;
    while (i < count) {
        const int64_t known = guide[i];
        std::size_t next = i + 1;
        while (next < count && guide[next] < 0) ++next;
        if (next == count) {
            for (std::size_t t = i + 1; t < count; ++t) guide[t] = static_cast<int32_t>(known);
            return;
        }
        const int64_t rise = int64_t{guide[next]} - known;
        const int64_t run = static_cast<int64_t>(next - i);
        // Known 2 at i = 0 and 9 at next = 3 give rise 7, run 3, so the entries are 2 + 7 / 3 = 4
        // and 2 + 14 / 3 = 6.
        for (int64_t t = 1; t < run; ++t)
            guide[i + static_cast<std::size_t>(t)] = static_cast<int32_t>(known + rise * t / run);
        i = next;
    }
}

}  // namespace tavelo
