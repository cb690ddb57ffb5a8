// The physical core count over made-up sysfs topology trees (the real tree
// of the test machine is checked from Python), the fall-backs of the default
// thread count, and concurrent first calls, which all get the value of one
// computation (a race among them shows under ThreadSanitizer).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "batch/core_count.h"
#include "check.h"

using namespace tavelo;
using check::expect;

namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, holding
// cpuN/topology/ subdirectories written by add_cpu, removed again at the end.
class TopologyTree {
public:
    TopologyTree() {
        std::string pattern = (fs::temp_directory_path() / "tavelo-topology-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        root_ = pattern;
    }
    TopologyTree(const TopologyTree&) = delete;
    TopologyTree& operator=(const TopologyTree&) = delete;
    ~TopologyTree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Writes the two files of processor `cpu` with the given contents; a
    // null content leaves that file out.
    void add_cpu(unsigned cpu, const char* package, const char* core) const {
        const std::string topology = prefix() + std::to_string(cpu) + "/topology";
        fs::create_directories(topology);
        if (package != nullptr) std::ofstream(topology + "/physical_package_id") << package;
        if (core != nullptr) std::ofstream(topology + "/core_id") << core;
    }

    // The path that count_physical_cores appends processor numbers to.
    std::string prefix() const { return root_ + "/cpu"; }

private:
    std::string root_;
};

void smt_pairs_count_once() {
    TopologyTree tree;
    // Eight logical processors, siblings k and k + 4 on core k.
    for (unsigned cpu = 0; cpu < 8; ++cpu)
        tree.add_cpu(cpu, "0\n", std::to_string(cpu % 4).c_str());
    expect(count_physical_cores(tree.prefix(), 8) == 4, "8 logical processors on 4 cores");
    expect(thread_count_from(4, 8) == 4, "the default is the core count");
}

void packages_are_told_apart() {
    TopologyTree tree;
    for (unsigned cpu = 0; cpu < 8; ++cpu)
        tree.add_cpu(cpu, cpu < 4 ? "0" : "1", std::to_string(cpu % 4).c_str());
    expect(count_physical_cores(tree.prefix(), 8) == 8, "two packages with core ids 0 to 3");
}

void unreadable_processors_are_skipped() {
    TopologyTree tree;
    tree.add_cpu(0, "0", "0");
    tree.add_cpu(1, "0", "x1");          // core id not a number
    tree.add_cpu(2, "zero", "2");        // package not a number
    tree.add_cpu(3, "", "3");            // empty file
    tree.add_cpu(4, "0", nullptr);       // core_id missing
    tree.add_cpu(5, nullptr, "5");       // physical_package_id missing
    tree.add_cpu(6, "0", "4294967296");  // does not fit 32 bits
    tree.add_cpu(7, " \n 0\n", "\t7 trailing");  // white space first, text after
    // cpu8 has no directory at all.
    expect(count_physical_cores(tree.prefix(), 9) == 2, "only cpu0 and cpu7 count");
}

void processors_beyond_the_count_are_not_examined() {
    TopologyTree tree;
    for (unsigned cpu = 0; cpu < 6; ++cpu) tree.add_cpu(cpu, "0", std::to_string(cpu).c_str());
    expect(count_physical_cores(tree.prefix(), 2) == 2, "cpu2 to cpu5 lie beyond H - 1");
    expect(count_physical_cores(tree.prefix(), 0) == 0, "H = 0 examines nothing");
}

void fall_backs_without_topology() {
    TopologyTree tree;
    expect(count_physical_cores(tree.prefix(), 16) == 0, "no topology files");
    expect(count_physical_cores("/nonexistent/path/cpu", 4) == 0, "no sysfs at all");
    expect(thread_count_from(0, 6) == 6, "no cores counted: the hardware concurrency");
    expect(thread_count_from(0, 0) == 1, "nothing known: one thread");
}

void default_is_computed_once() {
    constexpr int kThreads = 16;
    std::vector<int> seen(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] { seen[t] = default_thread_count(); });
    for (std::thread& thread : threads) thread.join();
    const int expected = thread_count_from(physical_core_count(), std::thread::hardware_concurrency());
    for (int t = 0; t < kThreads; ++t)
        expect(seen[t] == expected, "concurrent first calls agree with one computation");
    expect(default_thread_count() >= 1, "the default is at least 1");
}

}  // namespace

int main() {
    smt_pairs_count_once();
    packages_are_told_apart();
    unreadable_processors_are_skipped();
    processors_beyond_the_count_are_not_examined();
    fall_backs_without_topology();
    default_is_computed_once();
    return check::finish("test_core_count");
}
