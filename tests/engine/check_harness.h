// In-process Fermat tests: the engine's output, its failure, and independent
// expectations from the big-integer library.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/engine/engine_harness.h"

namespace tavik::test {

struct CheckOutcome {
  std::string out;
  std::string error;  // the exception's text, "" when the test completed
  bool interrupted = false;
};

// run_bench_tavik_full in check mode with standard output captured.
CheckOutcome run_check_in_process(const NumberShape& shape, uint64_t witness);

// The name=value fields of the first line that starts with `topic` + ": ";
// empty when there is none.
std::map<std::string, std::string> line_fields(const std::string& out, const std::string& topic);

// Lines of `out` that start with `prefix`.
std::vector<std::string> lines_starting_with(const std::string& out, const std::string& prefix);

// witness^(N-1) mod N by powm, and its checksum text "a:b".
struct FermatExpectation {
  bool prp = false;
  std::string checksum;
};
FermatExpectation expected_fermat(const cpp_int& n_value, uint64_t witness);

// The textbook left-to-right sliding window, written apart from the engine:
// a window is the longest string of at most w bits that starts at a 1 bit
// and ends in a 1 bit. Returns the number of windows.
uint64_t textbook_window_count(const cpp_int& e, int w);

// The positions (bits consumed from the top) after each step of a walk over
// E: a window, or a run of at most max_square_run squarings.
std::vector<uint64_t> textbook_step_ends(const cpp_int& e, int w, int64_t max_square_run);

// "a:b": value mod 1000000007 and mod 1000000009.
std::string checksum_text(const cpp_int& value);

}  // namespace tavik::test
