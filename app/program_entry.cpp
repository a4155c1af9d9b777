/*
 * Runs option parsing, the settings line and one command under one handler that maps exceptions to
 * exit statuses.
 */
#include "app/program_entry.h"

#include <exception>
#include <iostream>

#include "app/option_parser.h"
#include "app/settings_line.h"
#include "app/tavik_interrupted.h"

namespace tavik {

int run_tavik_program(int argc, char** argv, const CommandHandlers& commands) {
  std::cout << std::unitbuf;
  std::cerr << std::unitbuf;
  try {
    const std::vector<char*> positional = consume_gpu_throttle_args(argc, argv);
    print_gpu_throttle_config();
    return dispatch_command(positional, commands);
  } catch (const TavikInterrupted& stopped) {
    std::cerr << "interrupted: " << stopped.what() << '\n';
    return 130;
  } catch (const std::exception& failure) {
    std::cerr << "error: " << failure.what() << '\n';
    return 1;
  }
}

}  // namespace tavik
