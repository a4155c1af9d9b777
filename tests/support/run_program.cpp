/*
 * Runs a program as a child process and collects its output and exit status. The child's
 * environment is the parent's without TAVIK_ and CPU_DEVICE_ variables (CPU_DEVICE_ORDER
 * excepted), plus the caller's overrides. Stdout and stderr come back through two pipes, read with
 * poll until both close or a deadline passes; an optional watcher sees stdout as it grows and may
 * act on the child's pid. The child is then reaped with waitpid and its status decoded. The public
 * entry points differ only in program path, deadline and watcher.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace tavik::test {

namespace {

// CPU_DEVICE_ORDER stays, so that a whole test run can be reversed.
bool is_scrubbed(const std::string& entry) {
  if (entry.rfind("CPU_DEVICE_ORDER=", 0) == 0) return false;
  // rfind(prefix, 0) matches only at position 0, so this is a prefix test.
  return entry.rfind("TAVIK_", 0) == 0 || entry.rfind("CPU_DEVICE_", 0) == 0;
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (is_scrubbed(entry)) continue;
    // An inherited variable whose name the caller overrides is dropped here and re-added below. A
    // value of kUnset therefore removes the variable from the child entirely.
    if (env.count(entry.substr(0, entry.find('='))) != 0) continue;
    entries.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value != kUnset) entries.push_back(name + "=" + value);
  }
  return entries;
}

// Called with the standard output read so far, after every read.
using OutputWatcher = std::function<void(const std::string& out)>;

using Clock = std::chrono::steady_clock;

// Milliseconds to wait in poll: -1 without a deadline.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  // Rounding up keeps a sub-millisecond remainder from becoming a zero timeout too early. Once the
  // deadline has passed, 0 makes poll return at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads both pipes until they close; false when the deadline came first.
bool read_both(int out_fd, int err_fd, std::string& out, std::string& err,
               const OutputWatcher& watch, const std::optional<Clock::time_point>& deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    const int ready = poll(fds, 2, poll_timeout(deadline));
    if (ready < 0) throw std::runtime_error("poll failed");
    // A poll timeout means the deadline passed. The remaining read ends are closed here, and the
    // caller kills the child.
    if (ready == 0) {
      for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
      }
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A return of 0 (end of file) or an error closes that pipe and removes it from polling.
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
        // The watcher receives the whole stdout so far, so a trigger split across two reads is
        // still found.
        if (i == 0 && watch) watch(out);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

ProgramResult run_watched(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::function<void(pid_t, const std::string&)>& watch,
                          const std::optional<Clock::time_point>& deadline = std::nullopt) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies on descriptors 1 and
  // 2 do not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends. While any copy stays open, read never sees end of file
  // and read_both would not return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + strerror(spawned));
  }
  ProgramResult result;
  OutputWatcher watcher;
  // The pid is captured by reference and is already set by posix_spawn before any read calls the
  // watcher.
  if (watch) watcher = [&](const std::string& out) { watch(pid, out); };
  if (!read_both(out_pipe[0], err_pipe[0], result.out, result.err, watcher, deadline)) {
    // SIGKILL cannot be caught, so the following waitpid always returns.
    kill(pid, SIGKILL);
    result.timed_out = true;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal death is reported as 128 plus the signal number. For example, SIGKILL (9) gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
  return run_program_at(TAVIK_CPU_PROGRAM, args, env);
}

ProgramResult run_program_at(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  return run_watched(program, args, env, nullptr);
}

ProgramResult run_program_within(std::chrono::milliseconds limit,
                                 const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env) {
  return run_watched(TAVIK_CPU_PROGRAM, args, env, nullptr, Clock::now() + limit);
}

ProgramResult run_program_signalled(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env,
                                    const std::string& trigger, int signal_number, int delay_ms) {
  return run_program_during(args, env, trigger, [&](pid_t pid) {
    // The sleep and kill run inside the watcher callback, so no output is read during the delay.
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    kill(pid, signal_number);
  });
}

ProgramResult run_program_during(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& trigger,
                                 const std::function<void(pid_t)>& during) {
  // The trigger is searched in all output so far, and called ensures `during` runs at most once
  // even if the text appears again.
  bool called = false;
  return run_watched(TAVIK_CPU_PROGRAM, args, env, [&](pid_t pid, const std::string& out) {
    if (!called && out.find(trigger) != std::string::npos) {
      called = true;
      during(pid);
    }
  });
}

// A trailing newline adds no empty last line, but "a\n\nb" gives "a", "", "b". Empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tavik::test
