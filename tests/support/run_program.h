// Runs the built tavik-cpu as a child process, the way a user would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavik::test {

struct ProgramResult {
  int exit_status = -1;    // 128 + signal number when killed by a signal
  int term_signal = 0;     // the signal that killed the program, 0 when it exited
  bool timed_out = false;  // killed at the deadline of run_program_within
  std::string out;
  std::string err;
};

// `env` entries are added to (or, with the value "<unset>", removed from) a
// copy of this process's environment, from which every TAVIK_ and
// CPU_DEVICE_ variable but CPU_DEVICE_ORDER has first been removed.
ProgramResult run_program(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {});

// The same for another built program, given by its path.
ProgramResult run_program_at(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env = {});

// run_program that kills the program (SIGKILL) when it has not ended within
// `limit`: for what must never hang.
ProgramResult run_program_within(std::chrono::milliseconds limit,
                                 const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env = {});

// run_program that sends `signal_number` to the program `delay_ms` after its
// standard output first contains `trigger`.
ProgramResult run_program_signalled(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env,
                                    const std::string& trigger, int signal_number,
                                    int delay_ms = 0);

// run_program that calls `during` with the program's process id, once, when
// its standard output first contains `trigger`; the program goes on running
// meanwhile unless `during` stops it.
ProgramResult run_program_during(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& trigger,
                                 const std::function<void(pid_t)>& during);

inline constexpr const char* kUnset = "<unset>";

// Lines of a text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace tavik::test
