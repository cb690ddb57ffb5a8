#include "stateless/run_workers.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavelo {

void run_workers_guarded(int n, const std::function<void()>& body) {
    std::exception_ptr first_error;
    std::mutex error_mutex;
    const auto guarded = [&] {
        try {
            body();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!first_error) first_error = std::current_exception();
        }
    };

    // n - 1 in signed arithmetic, so a zero or negative n starts nothing.
    const int extra = n > 1 ? n - 1 : 0;
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(extra));
        for (int t = 0; t < extra; ++t) threads.emplace_back(guarded);
    } catch (...) {
        // A refused thread (or no room for the list) only means fewer
        // workers: the body's own sharing still gets every task done.
    }

    guarded();
    for (std::thread& thread : threads) thread.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace tavelo
