#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>

// Minimal checks for the engine test programs: each failure is printed and
// counted; main returns finish(), 0 when every check passed, else 1.
namespace check {

inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

// fn must throw exactly E with exactly this message.
template <typename E, typename F>
void expect_throw(F&& fn, const std::string& message, const std::string& what) {
    try {
        fn();
    } catch (const E& e) {
        if (typeid(e) != typeid(E)) {
            expect(false, what + ": threw " + typeid(e).name());
        } else {
            expect(message == e.what(), what + ": message \"" + e.what() + "\"");
        }
        return;
    } catch (const std::exception& e) {
        expect(false, what + ": wrong exception type, message \"" + e.what() + "\"");
        return;
    }
    expect(false, what + ": nothing thrown");
}

inline int finish(const char* program) {
    if (failures == 0) std::printf("%s: all checks passed\n", program);
    else std::fprintf(stderr, "%s: %d check(s) failed\n", program, failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace check
