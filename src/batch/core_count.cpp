/*
 * Picks the default number of worker threads by counting distinct physical cores in a sysfs
 * topology tree, and falls back step by step when that yields nothing. Zero means unknown
 * throughout, so failures travel as a plain value, not as an exception.
 */
#include "batch/core_count.h"

#include <cstdint>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

namespace tavelo {

int count_physical_cores(const std::string& cpu_path_prefix, unsigned logical_count) noexcept {
    try {
        // The set drops siblings: 8 logical processors in pairs sharing (0, 0) to (0, 3) leave 4
        // entries. The package is part of the key because core numbers can repeat between
        // packages.
        std::set<std::pair<int32_t, int32_t>> cores;  // (package, core)
        for (unsigned cpu = 0; cpu < logical_count; ++cpu) {
            const std::string dir = cpu_path_prefix + std::to_string(cpu) + "/topology/";
            std::ifstream package_file(dir + "physical_package_id");
            std::ifstream core_file(dir + "core_id");
            int32_t package = 0;
            int32_t core = 0;
            // A missing or unreadable file, or one that does not start with
            // a 32-bit integer, fails its stream: the processor is skipped.
            if (package_file >> package && core_file >> core) cores.emplace(package, core);
        }
        return static_cast<int>(cores.size());
    } catch (...) {
        // Covers failures such as running out of memory, which would otherwise end the program in
        // a noexcept function.
        return 0;
    }
}

int thread_count_from(int physical_cores, unsigned hardware_concurrency) noexcept {
    if (physical_cores > 0) return physical_cores;
    if (hardware_concurrency > 0) return static_cast<int>(hardware_concurrency);
    return 1;
}

int physical_core_count() {
    return count_physical_cores("/sys/devices/system/cpu/cpu", std::thread::hardware_concurrency());
}

int default_thread_count() {
    static const int count =
        thread_count_from(physical_core_count(), std::thread::hardware_concurrency());
    return count;
}

}  // namespace tavelo
