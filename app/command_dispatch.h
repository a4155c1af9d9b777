#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tavik {

// The commands a command line can reach.
struct CommandHandlers {
  std::function<void(uint64_t k, uint64_t b, uint64_t n, int c, uint64_t witness)> check;
  std::function<void(const char* path)> checkpoint_info;
  std::function<void()> selftest;
  std::function<void(uint64_t k, uint64_t b, uint64_t n, int c, int iterations, bool bench_multiply,
                     bool check_mode, uint64_t witness)>
      bench_tavik_full;
};

// run_tavik_check, run_tavik_checkpoint_info, run_tavik_selftest and
// run_bench_tavik_full.
CommandHandlers built_in_command_handlers();

// Runs the command named by the positional list (argv[0] first) and returns
// 0, or prints the usage text and returns 1 when no command matches. The
// arguments convert in a fixed order, so the first bad one names the error.
int dispatch_command(const std::vector<char*>& positional, const CommandHandlers& commands);

}  // namespace tavik
