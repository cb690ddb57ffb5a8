#pragma once

#include <cstdint>

namespace tavelo {

// What one worker of a profiled sorted-schedule run did. Times are seconds
// of the steady clock; costs are the sorted schedule's estimates, which are
// DP cell counts while the long-pair weighting is off. A record belongs to
// the chunk its worker claimed first, not to a thread.
struct ScheduleProfile {
    double chunk_s = 0.0;        // on its own chunk
    double reserve_s = 0.0;      // from the end of its own chunk to the end of its work
    double chunk_cells = 0.0;    // summed cost of the chunk tasks it ran (own and further chunks)
    double reserve_cells = 0.0;  // summed cost of the reserve tasks it ran
    int64_t chunk_tasks = 0;
    int64_t reserve_tasks = 0;
    double finish_s = 0.0;  // from the start of the phase to the end of its work
};

}  // namespace tavelo
