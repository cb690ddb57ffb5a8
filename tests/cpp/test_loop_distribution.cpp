// The miscompile behind -fno-tree-loop-distribution in CMakeLists.txt. GCC
// 12.2 at -O3 splits a loop that carries a recurrence over the previous
// elements of some arrays and stores a constant into their current elements
// into separate loops, and puts the recurrence before the stores it depends
// on: the recurrence then reads the arrays' old contents instead of the
// constants. Both loops below are well defined (distinct arrays, no overflow,
// in bounds; clean under AddressSanitizer and UBSan) and give the expected
// values at -O0 and with clang at -O3. The program is built with the
// project's flags, so it passes while the workaround is on and fails on an
// affected compiler once it is removed.

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "check.h"

using check::expect;

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// The smallest form: c runs on over the previous elements of a and b, which
// the loop sets to -1 behind it.
__attribute__((noinline)) void running_sum(double* a, double* b, double* c, int n) {
    for (int i = 1; i <= n; ++i) {
        c[i] = c[i - 1] + a[i - 1] + b[i - 1];
        a[i] = -1.0;
        b[i] = -1.0;
    }
}

// Row 0 of an affine DP sweep with the cell on the left read back from
// memory: only gaps in A reach row 0, so M and X become -inf and Y extends.
__attribute__((noinline)) void affine_row_zero(double* m, double* x, double* y, int n,
                                               double open, double extend) {
    for (int j = 1; j <= n; ++j) {
        const double from_x = (x[j - 1] - open) - extend;
        const double from_m = (m[j - 1] - open) - extend;
        const double opened = from_x > from_m ? from_x : from_m;
        const double extended = y[j - 1] - extend;
        y[j] = extended > opened ? extended : opened;
        m[j] = kNegInf;
        x[j] = kNegInf;
    }
}

// The arrays hold stale values (5) beyond their first element, as the work
// rows of a sweep do from an earlier block.
void check_running_sum(int n) {
    std::vector<double> a(n + 1, 5.0), b(n + 1, 5.0), c(n + 1, 5.0);
    c[0] = 0.0;
    running_sum(a.data(), b.data(), c.data(), n);
    for (int i = 1; i <= n; ++i)
        expect(c[i] == 10.0 - 2.0 * (i - 1), "running sum: c[" + std::to_string(i) + "] = " +
                                                  std::to_string(c[i]));
}

void check_affine_row_zero(int n) {
    std::vector<double> m(n + 1, 5.0), x(n + 1, 5.0), y(n + 1, 5.0);
    m[0] = 0.0;
    x[0] = kNegInf;
    y[0] = kNegInf;
    affine_row_zero(m.data(), x.data(), y.data(), n, 2.0, 1.0);
    for (int j = 1; j <= n; ++j)
        expect(y[j] == -2.0 - j && m[j] == kNegInf && x[j] == kNegInf,
               "affine row 0: Y[" + std::to_string(j) + "] = " + std::to_string(y[j]));
}

}  // namespace

int main(int argc, char**) {
    // A length the compiler cannot see, so the loops stay loops.
    const int n = 40 + argc;
    check_running_sum(n);
    check_affine_row_zero(n);
    return check::finish("test_loop_distribution");
}
