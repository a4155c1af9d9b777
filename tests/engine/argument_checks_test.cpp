// The engine's argument checks: their order decides the message.
#include "engine/argument_checks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/checkpoint_options.h"

namespace {

using tavik::check_engine_arguments;

// Returns an empty string when every check passes and the runtime_error message otherwise, so each
// case compares a single string. Exceptions of other types are not caught and fail the test.
std::string message_of(uint64_t k, uint64_t b, uint64_t n, int c, int iterations, bool check,
                       uint64_t witness) {
  try {
    check_engine_arguments(k, b, n, c, iterations, check, witness);
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

class ArgumentChecks : public ::testing::Test {
 protected:
  // checkpoint_options() is global state that the second test writes. TearDown restores
  // default-constructed options so later tests see none set.
  void TearDown() override { tavik::checkpoint_options() = tavik::CheckpointOptions{}; }
};

// Most cases break two checks at once and expect the earlier check's message. Together they fix
// the order: k and b, then n, c, the iteration count, the witness and the base bound. Iterations
// are checked only without --check and the witness only with it, and the bound is inclusive at
// 998244353.
TEST_F(ArgumentChecks, FirstFailingCheckDecidesTheMessage) {
  const std::string kb = "full path requires k >= 1 and b >= 2";
  const std::string n0 = "full path requires positive n";
  const std::string c0 = "c must be -1 or +1";
  const std::string it = "iterations must be in 1..10000";
  const std::string w1 = "Fermat witness must be at least 2";
  const std::string base = "current general-base path requires b <= 998244353";
  struct Case {
    uint64_t k, b, n;
    int c, iterations;
    bool check;
    uint64_t witness;
    std::string message;
    const char* reason;
  } cases[] = {
      {0, 10, 0, 1, 5, false, 2, kb, "k = 0 is reported before n = 0"},
      {1, 1, 5, 0, 5, false, 2, kb, "b = 1 before c = 0"},
      {1, 10, 0, 0, 5, false, 2, n0, "n before c"},
      {1, 10, 5, 2, 5, false, 2, c0, "c = 2"},
      {1, 10, 5, 0, 0, false, 2, c0, "c before the iteration count"},
      {1, 1000000000, 5, 1, 0, false, 2, it, "iterations 0 before the base bound"},
      {1, 1000000000, 5, 1, 10001, false, 2, it, "iterations 10001 before the base bound"},
      {1, 1000000000, 5, 1, 1, true, 1, w1, "witness 1 before the base bound"},
      {1, 10, 5, -1, 0, true, 2, "", "a test reads no iteration count"},
      {1, 10, 5, 1, 10000, false, 0, "", "a benchmark reads no witness"},
      {1, 998244353, 5, 1, 1, false, 2, "", "the largest base passes"},
      {1, 998244354, 5, 1, 1, false, 2, base, "one above it does not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(message_of(c.k, c.b, c.n, c.c, c.iterations, c.check, c.witness), c.message);
  }
}

// Setting any option without --check fails first. With --check but no path, it fails for the
// missing path. Once a path is set, a check run passes but a benchmark still fails, so the --check
// rule is tested before the path.
TEST_F(ArgumentChecks, CheckpointOptionsBelongToTestsWithAPath) {
  tavik::checkpoint_options().any_given = true;
  EXPECT_EQ(message_of(1, 10, 5, 1, 5, false, 2), "checkpoint options are only valid with --check");
  EXPECT_EQ(message_of(1, 10, 5, 1, 5, true, 2),
            "--checkpoint-every-bits/--resume-checkpoint requires --checkpoint");
  tavik::checkpoint_options().path = "state.ckpt";
  EXPECT_EQ(message_of(1, 10, 5, 1, 5, true, 2), "");
  EXPECT_EQ(message_of(1, 10, 5, 1, 5, false, 2), "checkpoint options are only valid with --check");
}

}  // namespace
