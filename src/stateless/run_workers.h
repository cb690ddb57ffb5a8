#pragma once

#include <functional>

namespace tavelo {

// Runs `body` on the calling thread and on up to n - 1 new threads at once
// and returns when every call of it has ended. The body shares out its own
// work (as a rule through an atomic counter), so the tasks get done however
// many workers actually run: n <= 1 runs it on the calling thread alone, and
// a thread that cannot be started ends the spawning while the others go on.
// The first exception any call throws is rethrown, unchanged, after all
// threads have been joined; later ones are dropped, and no worker is
// cancelled.
void run_workers_guarded(int n, const std::function<void()>& body);

}  // namespace tavelo
