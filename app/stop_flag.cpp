#include "app/stop_flag.h"

namespace tavik {

volatile std::sig_atomic_t g_check_stop_requested = 0;

void tavik_signal_handler(int /*signal_number*/) { g_check_stop_requested = 1; }

void install_check_signal_handlers() {
  // Cleared before the handler goes in, so a SIGINT from here on is kept.
  g_check_stop_requested = 0;
  std::signal(SIGINT, tavik_signal_handler);
}

}  // namespace tavik
