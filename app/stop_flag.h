#pragma once

#include <csignal>

namespace tavik {

// 1 once SIGINT asked the running test to stop; cleared only by
// install_check_signal_handlers.
extern volatile std::sig_atomic_t g_check_stop_requested;

// Stores 1 into the stop flag and nothing else.
void tavik_signal_handler(int signal_number);

// Clears the stop flag, then installs tavik_signal_handler for SIGINT. The
// handler stays installed after each delivery.
void install_check_signal_handlers();

}  // namespace tavik
