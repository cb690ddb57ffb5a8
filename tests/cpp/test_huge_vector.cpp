// Allocation policy of the DP tables and the DP buffer's storage rules.
//
//   test_huge_vector layout        alignment, growth, copy, release
//   test_huge_vector advice yes|no whether 2 MiB blocks carry MADV_HUGEPAGE
//   test_huge_vector late-env      TAVELO_HUGEPAGE is read once only
//
// Exit code 77 means the kernel cannot take huge-page advice (skip).

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "check.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/huge_vector.h"

using tavelo::DpBufferT;
using tavelo::HugeVector;

namespace {

// This is the block size at which the tests expect alignment and huge-page advice to begin, 2 <<
// 20 = 2097152 bytes.
constexpr std::uintptr_t kTwoMiB = std::uintptr_t{2} << 20;

template <typename E>
std::uintptr_t address(const HugeVector<E>& v) {
    return reinterpret_cast<std::uintptr_t>(v.data());
}

// The VmFlags line of the mapping that holds addr, from /proc/self/smaps.
std::string vm_flags_of(std::uintptr_t addr) {
    // Scans mapping by mapping: a header line sets inside, and the field lines after it belong to
    // that mapping until the next header. The result is empty when no mapping holds addr or its
    // entry has no VmFlags line.
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream header(line);
        // A header starts with two hex numbers joined by a dash, and its first colon, in the
        // device field, comes after the first space. Field lines have the colon before any space,
        // so a name that begins with hex letters is not taken for a header.
        if (header >> std::hex >> start >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' ')) {
            // The range is half-open: end is already outside the mapping.
            inside = start <= addr && addr < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

bool advised(std::uintptr_t addr) {
    const std::string flags = vm_flags_of(addr);
    // The added space lets hg match as the last flag too, while the space on each side keeps it
    // from matching inside a longer word. An empty flags line gives false.
    return (flags + " ").find(" hg ") != std::string::npos;
}

// Whether this kernel records MADV_HUGEPAGE at all.
bool kernel_takes_advice() {
    // Four MiB contain at least one whole aligned 2 MiB block wherever the kernel places the
    // mapping.
    void* probe = ::mmap(nullptr, 2 * kTwoMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (probe == MAP_FAILED) return false;
    // Success of madvise is not enough, since the tests rely on seeing the flag in smaps. It is
    // read before munmap, which removes the mapping's entry.
    const bool ok = ::madvise(probe, 2 * kTwoMiB, MADV_HUGEPAGE) == 0 &&
                    advised(reinterpret_cast<std::uintptr_t>(probe));
    ::munmap(probe, 2 * kTwoMiB);
    return ok;
}

// first_large must be the element count that fills exactly 2 MiB, so that first_large - 1 falls
// one element short and tests the other side of the limit.
template <typename E>
void check_alignment_boundary(std::size_t first_large, const char* type) {
    HugeVector<E> large(first_large);
    HugeVector<E> small(first_large - 1);
    check::expect(address(large) % kTwoMiB == 0,
                  std::string(type) + ": a block of exactly 2 MiB is 2 MiB-aligned");
    check::expect(address(small) % 64 == 0, std::string(type) + ": a smaller block is 64-byte aligned");
}

void check_layout() {
    // The three counts come to the same size in bytes: 524288 * 4 = 262144 * 8 = 2097152 * 1.
    check_alignment_boundary<float>(524288, "float");
    check_alignment_boundary<double>(262144, "double");
    check_alignment_boundary<uint8_t>(2097152, "uint8");

    {
        HugeVector<double> v;
        v.reserve(100);
        v.resize(10);
        v.resize(200);
        // The expected capacity is the larger of twice the old size and the requested size:
        // max(20, 200) = 200 here, and max(20, 11) = 20 for w below.
        check::expect(v.capacity() == 200, "growth from size 10, capacity 100 to 200 gives capacity 200");
        HugeVector<double> w(10);
        // Without spare capacity, the resize to 11 has to reallocate.
        w.shrink_to_fit();
        w.resize(11);
        check::expect(w.capacity() == 20, "growth from size 10, capacity 10 to 11 gives capacity 20");
        check::expect(address(w) % 64 == 0, "a grown block is 64-byte aligned");
    }
    {
        HugeVector<float> v(8);
        // Nonzero values make stale data visible: without zeroing, elements 3 to 5 could still
        // read 4, 5 and 6 after the regrowth.
        for (std::size_t e = 0; e < 8; ++e) v[e] = static_cast<float>(e + 1);
        v.resize(3);
        v.resize(6);
        check::expect(v[0] == 1 && v[1] == 2 && v[2] == 3, "elements below the smaller size keep their values");
        check::expect(v[3] == 0 && v[4] == 0 && v[5] == 0, "re-grown elements are zero again");
    }
    {
        HugeVector<uint8_t> v(10);
        check::expect_throw<std::length_error>(
            [&] { v.resize(v.max_size() + 1); }, "vector::_M_default_append",
            "resize beyond max_size");
        check::expect(v.size() == 10, "a refused resize leaves the vector unchanged");
        // For 8-byte elements this is 2^60 - 1, the division rounding down.
        check::expect(HugeVector<double>().max_size() == std::size_t{INT64_MAX} / 8,
                      "max_size is the element count whose bytes fit int64");
    }
    {
        // Growth for overwrite: the capacity rule and the errors of resize;
        // the old elements kept, the new ones left to their writer.
        HugeVector<double> v(10);
        v.shrink_to_fit();
        // No value is zero, so a block that was merely zeroed cannot pass for one with its
        // elements kept.
        for (std::size_t e = 0; e < 10; ++e) v[e] = static_cast<double>(e) + 0.5;
        grow_for_overwrite(v, 11);
        check::expect(v.size() == 11 && v.capacity() == 20,
                      "growth for overwrite from size 10, capacity 10 to 11 gives capacity 20");
        check::expect(v[0] == 0.5 && v[9] == 9.5, "growth for overwrite keeps the old elements");
        grow_for_overwrite(v, 5);
        check::expect(v.size() == 11, "growth for overwrite never shrinks");
        // Twice the size is only 22, so the request of 300 decides the capacity.
        grow_for_overwrite(v, 300);
        check::expect(v.size() == 300 && v.capacity() == 300 && v[9] == 9.5,
                      "growth for overwrite past twice the size takes the count asked for");
        check::expect_throw<std::length_error>(
            [&] { grow_for_overwrite(v, v.max_size() + 1); }, "vector::_M_default_append",
            "growth for overwrite beyond max_size");
        check::expect(v.size() == 300, "a refused growth leaves the vector unchanged");
    }
    {
        HugeVector<char> big(10u << 20);
        big.clear();
        // Clearing alone drops the elements but keeps the block; this second step gives the memory
        // back.
        big.shrink_to_fit();
        check::expect(big.capacity() == 0 && big.data() == nullptr, "clear + shrink_to_fit frees a 10 MB table");
        big.shrink_to_fit();
        check::expect(big.capacity() == 0, "a second shrink_to_fit does nothing");
    }
    {
        HugeVector<int> source;
        source.reserve(1000);
        source.resize(3);
        HugeVector<int> copy(source);
        check::expect(copy.capacity() == 3, "a copy of size 3, capacity 1000 has capacity 3");
        HugeVector<int> empty_copy{HugeVector<int>()};
        check::expect(empty_copy.data() == nullptr, "the copy of an empty vector holds no block");
    }
    {
        DpBufferT<double> fresh;
        fresh.release();
        check::expect(fresh.lin_table.capacity() == 0, "release on a fresh buffer does nothing");

        DpBufferT<float> buffer;
        buffer.lin_table.reserve(400);
        buffer.lin_table.resize(50);
        buffer.ptr_m.resize(7);
        buffer.base_ptr.resize(9);
        buffer.pmax_ramp.resize(3);
        DpBufferT<float> copy(buffer);
        check::expect(copy.lin_table.size() == 50 && copy.lin_table.capacity() == 50,
                      "a buffer copy has capacity equal to size");
        check::expect(buffer.lin_table.capacity() == 400, "the copied buffer is unchanged");
        DpBufferT<float> moved(std::move(copy));
        // The moved-from object is read on purpose: its zero capacity shows that the storage
        // changed hands and was not copied.
        check::expect(moved.ptr_m.size() == 7 && copy.ptr_m.capacity() == 0,
                      "a buffer move takes the storage");
        buffer.release();
        check::expect(buffer.lin_table.capacity() == 0 && buffer.ptr_m.capacity() == 0 &&
                          buffer.base_ptr.capacity() == 0 && buffer.pmax_ramp.capacity() == 0,
                      "release frees every member");
    }
}

// Returns 77 to skip or 0 once the checks have run; failed expectations are reported through
// check::finish in main, not through this value.
int check_advice(bool expected) {
    if (!kernel_takes_advice()) return 77;
    HugeVector<float> large(524288);
    large[0] = 1;
    check::expect(address(large) % kTwoMiB == 0, "large block is 2 MiB-aligned");
    check::expect(advised(address(large)) == expected,
                  expected ? "large block is advised" : "large block is not advised");
    // 524287 floats take 2097148 bytes, 4 short of the limit, so no advice is expected whatever
    // the value of expected.
    HugeVector<float> small(524287);
    small[0] = 1;
    check::expect(!advised(address(small)), "a block below 2 MiB is never advised");
    return 0;
}

// Needs a process started with TAVELO_HUGEPAGE unset. The first vector must be allocated before
// setenv so that the setting has already been read; the probe uses plain mmap and does not go
// through HugeVector.
int check_late_env() {
    if (!kernel_takes_advice()) return 77;
    HugeVector<double> first(262144);
    check::expect(advised(address(first)), "advice on with TAVELO_HUGEPAGE unset");
    ::setenv("TAVELO_HUGEPAGE", "0", 1);
    // The first vector is still alive, so this one cannot reuse its block.
    HugeVector<double> second(262144);
    check::expect(advised(address(second)), "a later TAVELO_HUGEPAGE=0 changes nothing");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "layout";
    int status = 0;
    if (mode == "layout") {
        check_layout();
    } else if (mode == "advice" && argc > 2) {
        // Any word other than yes means that no advice is expected.
        status = check_advice(std::string(argv[2]) == "yes");
    } else if (mode == "late-env") {
        status = check_late_env();
    } else {
        // Also reached when advice is given without its second argument.
        std::fprintf(stderr, "usage: %s layout | advice yes|no | late-env\n", argv[0]);
        return 2;
    }
    // A skip must leave here, before check::finish, or its code 77 would be lost.
    if (status != 0) return status;
    return check::finish("test_huge_vector");
}
