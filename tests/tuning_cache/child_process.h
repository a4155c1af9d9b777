// Work run in a forked copy of the test process.
#pragma once

#include <sys/types.h>

#include <functional>

namespace tavik::test {

// Forks; the child runs `work` and ends at once with status 0 when it
// returned true, 1 when false, 2 when it threw. The parent gets the pid.
pid_t start_child(const std::function<bool()>& work);

// Waits for the child: its exit status, or 128 + the signal that ended it.
int wait_for_child(pid_t child);

}  // namespace tavik::test
