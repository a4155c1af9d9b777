/*
 * Runs the engine's check mode in this process with standard output captured, and reads its report
 * lines back as name=value maps. Independent reference values come from Boost.Multiprecision: the
 * Fermat residue by powm, its two-prime checksum, and a textbook sliding-window walk written apart
 * from the engine. Those step ends predict where the engine must save checkpoints.
 */
#include "tests/engine/check_harness.h"

#include <iostream>
#include <sstream>

#include "app/tavik_interrupted.h"
#include "engine/run_bench_tavik_full.h"
#include "tests/support/run_program.h"

namespace tavik::test {

CheckOutcome run_check_in_process(const NumberShape& shape, uint64_t witness) {
  std::ostringstream captured;
  // cout is redirected for the run and restored after any std::exception, so the report lines land
  // in captured.
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  CheckOutcome outcome;
  try {
    run_bench_tavik_full(shape.k, shape.b, shape.n, shape.c, 1, false, true, witness);
  } catch (const TavikInterrupted& stopped) {
    outcome.error = stopped.what();
    outcome.interrupted = true;
  } catch (const std::exception& failure) {
    outcome.error = failure.what();
  }
  std::cout.rdbuf(saved);
  outcome.out = captured.str();
  return outcome;
}

std::vector<std::string> lines_starting_with(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : split_lines(out)) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::map<std::string, std::string> line_fields(const std::string& out, const std::string& topic) {
  std::map<std::string, std::string> fields;
  const std::vector<std::string> lines = lines_starting_with(out, topic + ": ");
  if (lines.empty()) return fields;
  std::istringstream items(lines.front().substr(topic.size() + 2));
  std::string item;
  // Splits the body on commas and drops one leading space per item. An item with no '=' maps to an
  // empty value, such as "enabled" in the cuda-graphs line. A repeated name keeps its last value.
  while (std::getline(items, item, ',')) {
    if (!item.empty() && item[0] == ' ') item.erase(0, 1);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      fields[item] = "";
    } else {
      fields[item.substr(0, equals)] = item.substr(equals + 1);
    }
  }
  return fields;
}

uint64_t textbook_window_count(const cpp_int& e, int w) {
  uint64_t count = 0;
  for (int64_t i = e == 0 ? -1 : static_cast<int64_t>(msb(e)); i >= 0;) {
    if (!bit_test(e, static_cast<unsigned>(i))) {
      --i;
      continue;
    }
    int64_t low = i;
    for (int64_t j = i; j > i - w && j >= 0; --j) {
      if (bit_test(e, static_cast<unsigned>(j))) low = j;
    }
    ++count;
    i = low - 1;
  }
  return count;
}

std::vector<uint64_t> textbook_step_ends(const cpp_int& e, int w, int64_t max_square_run) {
  std::vector<uint64_t> ends;
  const int64_t top = static_cast<int64_t>(msb(e));
  for (int64_t i = top; i >= 0;) {
    int64_t next = i - 1;
    if (bit_test(e, static_cast<unsigned>(i))) {
      for (int64_t j = i; j > i - w && j >= 0; --j) {
        if (bit_test(e, static_cast<unsigned>(j))) next = j - 1;
      }
    } else {
      // A square run covers consecutive zero bits below i but at most max_square_run bits, so a
      // long zero run splits into several steps.
      while (next >= 0 && i - next < max_square_run && !bit_test(e, static_cast<unsigned>(next))) {
        --next;
      }
    }
    // next is the next bit still to consume, so top - next counts the bits consumed. At the last
    // step next is -1, giving the full length.
    ends.push_back(static_cast<uint64_t>(top - next));
    i = next;
  }
  return ends;
}

std::string checksum_text(const cpp_int& value) {
  return cpp_int(value % 1000000007).str() + ":" + cpp_int(value % 1000000009).str();
}

FermatExpectation expected_fermat(const cpp_int& n_value, uint64_t witness) {
  const cpp_int residue = boost::multiprecision::powm(cpp_int(witness), n_value - 1, n_value);
  return {residue == 1, checksum_text(residue)};
}

}  // namespace tavik::test
