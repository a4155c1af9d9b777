#pragma once

#include "app/command_dispatch.h"

namespace tavik {

// The whole run of the program: options, settings line, one command. Maps
// TavikInterrupted to "interrupted: ..." and status 130, any other exception
// to "error: ..." and status 1, both on standard error.
int run_tavik_program(int argc, char** argv, const CommandHandlers& commands);

}  // namespace tavik
