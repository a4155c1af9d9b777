#include "tests/tuning_cache/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tavik::test {

pid_t start_child(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child != 0) return child;
  int status = 2;
  try {
    status = work() ? 0 : 1;
  } catch (...) {
  }
  // No exit handlers or destructors: they belong to the parent.
  _exit(status);
}

int wait_for_child(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace tavik::test
