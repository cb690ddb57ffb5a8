#include "logistic/intercept_fit.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavelo::logistic {

namespace {

bool converged(double dx, double x, double tol) {
    const double magnitude = std::fabs(x) > 1.0 ? std::fabs(x) : 1.0;
    return std::fabs(dx) <= tol * magnitude;
}

[[noreturn]] void throw_not_converged() {
    throw std::runtime_error("tavelo.logistic.fit_alpha: did not converge");
}

// A NaN score makes g NaN at every alpha: the bracket would stop at once and
// the bisection would shrink towards its lower end and report that point as
// the root. Refusing it up front turns a wrong intercept into an error.
void check_no_nan_score(const double* scores, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(scores[i]))
            throw std::invalid_argument("tavelo.logistic.fit_alpha: scores must not be NaN (score " +
                                        std::to_string(i) + " is nan)");
    }
}

}  // namespace

double fit_alpha(const double* scores, const double* labels, std::size_t n, int n_threads,
                 int max_newton, int maxiter, double alpha0, double tol,
                 const LogisticSums* at_alpha0) {
    check_labels(labels, n);
    check_no_nan_score(scores, n);
    const auto g_and_h = [&](double alpha) {
        return evaluate(scores, labels, n, alpha, false, n_threads);
    };

    // Newton phase: g / h is the Newton step for the root of g, since h is
    // minus the derivative of g. A step longer than 1 (or not finite) is not
    // taken; the bracketed phase starts from the current alpha instead.
    double alpha = alpha0;
    if (max_newton > 0) {
        LogisticSums sums = at_alpha0 != nullptr ? *at_alpha0 : g_and_h(alpha);
        for (int k = 0;;) {
            if (!(sums.h > 0.0)) break;
            const double step = sums.g / sums.h;
            if (!(std::fabs(step) <= DBL_MAX) || std::fabs(step) > 1.0) break;
            alpha = step + alpha;
            if (converged(step, alpha, tol)) return alpha;
            if (++k == max_newton) break;
            sums = g_and_h(alpha);
        }
    }

    // Bracket: g(lo) >= 0 >= g(hi), found by doubling steps away from alpha
    // (lo tries alpha - 1, alpha - 2, alpha - 4, ...). A NaN g stops a search
    // like a sign change. A negative maxiter runs neither search.
    double lo = alpha - 1.0;
    double hi = 1.0 + alpha;
    int i = 0;
    for (double d = 1.0; i < maxiter; ++i, d += d) {
        if (!(g_and_h(lo).g < 0.0)) break;
        lo = lo - d;
    }
    if (i == maxiter) throw std::runtime_error("tavelo.logistic.fit_alpha: could not bracket the root");
    int j = 0;
    for (double d = 1.0; j < maxiter; ++j, d += d) {
        if (!(g_and_h(hi).g > 0.0)) break;
        hi = hi + d;
    }
    if (j == maxiter) throw std::runtime_error("tavelo.logistic.fit_alpha: could not bracket the root");

    // Safeguarded Newton (rtsafe): a Newton step is taken only when it lands
    // inside [lo, hi] and at most halves the step before the previous one;
    // otherwise the bracket is bisected. Every comparison with a NaN fails,
    // so a NaN means bisection.
    const double above_lo = lo > alpha ? lo : alpha;
    double x = hi < above_lo ? hi : above_lo;
    double dx = hi - lo;
    double dxold = dx;
    // Every point after a NaN one is NaN again: stop at once rather than
    // spend the remaining iterations on it.
    if (std::isnan(x)) throw_not_converged();
    LogisticSums sums = g_and_h(x);
    for (int it = 0; it < maxiter; ++it) {
        if (sums.g == 0.0) return x;
        const double newton_x = x + sums.g / sums.h;
        const bool newton = sums.h > 0.0 && lo <= newton_x && newton_x <= hi &&
                            std::fabs(dxold * sums.h) >= std::fabs(sums.g + sums.g);
        dxold = dx;
        if (newton) {
            dx = sums.g / sums.h;
            x = newton_x;
        } else {
            dx = (hi - lo) * 0.5;
            x = lo + dx;
        }
        if (converged(dx, x, tol)) return x;
        if (std::isnan(x)) throw_not_converged();
        sums = g_and_h(x);
        if (sums.g > 0.0) {
            lo = x;
        } else {
            hi = x;
        }
    }
    throw_not_converged();
}

}  // namespace tavelo::logistic
