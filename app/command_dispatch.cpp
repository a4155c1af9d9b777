/*
 * Picks a command by its word and the exact count of positional arguments, converts those
 * arguments, and calls the handler from CommandHandlers, so the handlers can be swapped out.
 * Conversion errors leave as exceptions. An unknown word or count prints usage and gives 1.
 */
#include "app/command_dispatch.h"

#include <stdexcept>
#include <string>

#include "app/checkpoint_options.h"
#include "app/commands.h"
#include "app/expression_parser.h"
#include "app/number_parsers.h"
#include "app/usage_text.h"

namespace tavik {

CommandHandlers built_in_command_handlers() {
  // The aggregate order follows the CommandHandlers members: check, checkpoint_info, selftest,
  // bench_tavik_full.
  return {run_tavik_check, run_tavik_checkpoint_info, run_tavik_selftest, run_bench_tavik_full};
}

int dispatch_command(const std::vector<char*>& positional, const CommandHandlers& commands) {
  const std::size_t m = positional.size();
  const std::string word = m >= 2 ? positional[1] : "";

  if (m == 3 && word == "--checkpoint-info") {
    // Options are consumed before dispatch, so "--checkpoint-info f --resume-checkpoint" arrives
    // here with m == 3 and is refused.
    if (checkpoint_options().any_given) {
      throw std::runtime_error("runtime checkpoint options are not valid with --checkpoint-info");
    }
    commands.checkpoint_info(positional[2]);
    return 0;
  }
  // "--check 2^5-1" gives m == 3 and witness 2, and "--check 2^5-1 3" gives m == 4. A count of 5
  // matches no form and shows usage.
  if ((m == 3 || m == 4) && word == "--check") {
    // The whole expression is judged before the witness.
    const ParsedExpression e = parse_tavik_expression(positional[2]);
    const uint64_t witness = m == 4 ? parse_u64(positional[3]) : 2;
    commands.check(e.k, e.b, e.n, e.c, witness);
    return 0;
  }
  if ((m == 6 || m == 7) && word == "--check") {
    // From the last argument back: witness, c, n, b, k.
    const uint64_t witness = m == 7 ? parse_u64(positional[6]) : 2;
    const int c = std::stoi(positional[5]);
    const uint64_t n = parse_u64(positional[4]);
    const uint64_t b = parse_u64(positional[3]);
    const uint64_t k = parse_u64(positional[2]);
    commands.check(k, b, n, c, witness);
    return 0;
  }
  if (m == 2 && word == "--selftest") {
    commands.selftest();
    return 0;
  }
  if (m == 7 && (word == "--bench-square" || word == "--bench-mul")) {
    const int iterations = std::stoi(positional[6]);
    const int c = std::stoi(positional[5]);
    const uint64_t n = parse_u64(positional[4]);
    const uint64_t b = parse_u64(positional[3]);
    const uint64_t k = parse_u64(positional[2]);
    commands.bench_tavik_full(k, b, n, c, iterations, word == "--bench-mul", false, 2);
    return 0;
  }
  usage(positional[0]);
  return 1;
}

}  // namespace tavik
