#pragma once

#include <string>

namespace tavelo {

// The number of distinct physical cores (physical_package_id, core_id) that
// the sysfs topology files report for the logical processors 0 to H - 1, H
// being the hardware concurrency; 0 when none could be read. Never throws.
int physical_core_count();

// The thread count of a batch or logistic call given n_threads <= 0: the
// physical core count when it is positive, else the hardware concurrency,
// else 1. The DP work is stall-bound, so simultaneous-multithreading
// siblings of one core slow each other down; counting cores, not logical
// processors, avoids that. Computed at the first call (a thread-safe
// function-local static) and fixed for the life of the process.
int default_thread_count();

// The two steps above with their inputs given, so that tests can point them
// at a made-up topology tree. `cpu_path_prefix` is the path that the decimal
// processor number is appended to ("/sys/devices/system/cpu/cpu").
int count_physical_cores(const std::string& cpu_path_prefix, unsigned logical_count) noexcept;
int thread_count_from(int physical_cores, unsigned hardware_concurrency) noexcept;

}  // namespace tavelo
