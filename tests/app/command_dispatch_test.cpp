/*
 * Checks the command layer in process: dispatch_command must route each command word and its
 * converted arguments to exactly one handler, and run_tavik_program must turn each kind of
 * exception into an exit status and one error line. RecordingCommands builds a CommandHandlers
 * whose four callbacks append a text form of every call to its calls vector, so each table row
 * compares calls as plain strings. CapturedStreams swaps the buffers of std::cout and std::cerr
 * for its lifetime. Every test holds a test::ScopedSettings while it runs, and each table row gets
 * a fresh recorder.
 */
#include "app/command_dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/checkpoint_options.h"
#include "app/program_entry.h"
#include "app/tavik_interrupted.h"
#include "tests/app/argv_builder.h"
#include "tests/support/scoped_settings.h"

namespace tavik {
namespace {

// One call that reached a command, written out so that a table can hold it.
std::string check_call(uint64_t k, uint64_t b, uint64_t n, int c, uint64_t witness) {
  std::ostringstream out;
  // Fields are written in parameter order with single spaces, so the expected strings in the
  // tables must list k, b, n, c and witness in this order; c prints signed, as in check 3 2 5 -1
  // 7.
  out << "check " << k << ' ' << b << ' ' << n << ' ' << c << ' ' << witness;
  return out.str();
}

std::string bench_call(uint64_t k, uint64_t b, uint64_t n, int c, int iterations,
                       bool bench_multiply, bool check_mode, uint64_t witness) {
  std::ostringstream out;
  // Without std::boolalpha the two flags print as 0 or 1. So --bench-square 4 10 2560 1 5 appears
  // as engine 4 10 2560 1 5 0 0 2, with the witness last.
  out << "engine " << k << ' ' << b << ' ' << n << ' ' << c << ' ' << iterations << ' '
      << bench_multiply << ' ' << check_mode << ' ' << witness;
  return out.str();
}

class RecordingCommands {
 public:
  CommandHandlers handlers() {
    // The lambdas fill CommandHandlers in its member order and capture this, so the handlers must
    // not be called after this recorder is gone.
    return {[this](uint64_t k, uint64_t b, uint64_t n, int c, uint64_t witness) {
              calls.push_back(check_call(k, b, n, c, witness));
            },
            [this](const char* path) { calls.push_back(std::string("info ") + path); },
            [this] { calls.push_back("selftest"); },
            [this](uint64_t k, uint64_t b, uint64_t n, int c, int iterations, bool multiply,
                   bool check_mode, uint64_t witness) {
              calls.push_back(bench_call(k, b, n, c, iterations, multiply, check_mode, witness));
            }};
  }
  std::vector<std::string> calls;
};

// Standard output and standard error of an in-process run.
class CapturedStreams {
 public:
  // out_text_ and err_text_ are declared before out_ and err_, so the string streams exist when
  // their buffers are installed; out_ and err_ keep the buffers the streams had before.
  CapturedStreams()
      : out_(std::cout.rdbuf(out_text_.rdbuf())), err_(std::cerr.rdbuf(err_text_.rdbuf())) {}
  ~CapturedStreams() {
    // Without this restore, std::cout and std::cerr would keep writing into string buffers
    // destroyed with this object.
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  std::string out() const { return out_text_.str(); }
  std::string err() const { return err_text_.str(); }

 private:
  std::ostringstream out_text_, err_text_;
  std::streambuf* out_;
  std::streambuf* err_;
};

struct DispatchCase {
  std::vector<std::string> args;
  const char* call;  // null: the usage text, status 1
  const char* reason;
};

TEST(DispatchCommand, EachCommandGetsItsConvertedArguments) {
  test::ScopedSettings settings;
  // Rows cover what conversion lets through: c goes through std::stoi, so +1junk reads as 1 and 7
  // reaches the handler unchanged, while k goes through parse_u64, which turns -1 into 2^64 - 1 =
  // 18446744073709551615.
  const DispatchCase cases[] = {
      {{"--check", "3*2^5+1"}, "check 3 2 5 1 2", "expression, default witness 2"},
      {{"--check", "3*2^5-1", "7"}, "check 3 2 5 -1 7", "expression with a witness"},
      {{"--check", "3", "2", "5", "+1"}, "check 3 2 5 1 2", "k b n c form"},
      {{"--check", "3", "2", "5", "-1", "11"}, "check 3 2 5 -1 11", "k b n c with a witness"},
      {{"--check", "3", "2", "5", "+1junk"}, "check 3 2 5 1 2", "stoi ignores trailing text"},
      {{"--check", "3", "2", "5", " -1"}, "check 3 2 5 -1 2", "stoi skips leading blanks"},
      {{"--check", "3", "2", "5", "7"}, "check 3 2 5 7 2", "the engine judges c"},
      {{"--check", "-1", "2", "5", "1"},
       "check 18446744073709551615 2 5 1 2",
       "parse_u64 wraps a minus sign"},
      {{"--selftest"}, "selftest", "self-test"},
      {{"--checkpoint-info", "run.ckpt"}, "info run.ckpt", "checkpoint info with its path"},
      {{"--bench-square", "4", "10", "2560", "1", "5"},
       "engine 4 10 2560 1 5 0 0 2",
       "squaring benchmark: no multiply, no check mode, witness 2"},
      {{"--bench-mul", "4", "10", "2560", "-1", "5"},
       "engine 4 10 2560 -1 5 1 0 2",
       "multiplication benchmark"},
      {{}, nullptr, "no arguments"},
      {{"--selftest", "x"}, nullptr, "self-test takes no argument"},
      {{"--check"}, nullptr, "check without a number"},
      {{"--check", "3", "2", "5"}, nullptr, "five entries match no form"},
      {{"--check", "3", "2", "5", "1", "2", "9"}, nullptr, "eight entries match no form"},
      {{"--checkpoint-info"}, nullptr, "info without a file"},
      {{"--checkpoint-info", "a", "b"}, nullptr, "info with two files"},
      {{"--bench-square", "4", "10", "2560", "1"}, nullptr, "benchmark without a count"},
      {{"--CHECK", "2^3+1"}, nullptr, "command words are case-sensitive"},
      {{"2^3+1", "--check"}, nullptr, "the command word comes first"},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.reason);
    RecordingCommands commands;
    // The list is built here with the program name first and no null entry; text must outlive
    // positional, whose pointers point into its strings.
    std::vector<std::string> text = c.args;
    text.insert(text.begin(), "tavik-cpu");
    std::vector<char*> positional;
    for (std::string& arg : text) positional.push_back(arg.data());
    ::testing::internal::CaptureStdout();
    const int status = dispatch_command(positional, commands.handlers());
    // A dispatched command prints nothing. Any refused form prints the usage text, whose lines
    // name the program by the first entry, tavik-cpu here.
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.call != nullptr) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(commands.calls, std::vector<std::string>{c.call});
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(commands.calls.empty());
      EXPECT_NE(out.find("  tavik-cpu --selftest\n"), std::string::npos);
    }
  }
}

TEST(DispatchCommand, CheckpointInfoIsRefusedWithRuntimeCheckpointOptions) {
  test::ScopedSettings settings;
  RecordingCommands commands;
  // Marking runtime checkpoint options as given makes dispatch_command throw before it reaches any
  // handler, which the empty calls vector confirms.
  checkpoint_options().any_given = true;
  std::string word = "--checkpoint-info", path = "run.ckpt", program = "tavik-cpu";
  try {
    dispatch_command({program.data(), word.data(), path.data()}, commands.handlers());
    ADD_FAILURE() << "not refused";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "runtime checkpoint options are not valid with --checkpoint-info");
  }
  EXPECT_TRUE(commands.calls.empty());
}

struct EntryCase {
  std::vector<std::string> args;
  std::function<void()> check_throws;  // what the check command does
  int status;
  const char* err;
  const char* reason;
};

TEST(RunTavikProgram, MapsExceptionsToStatusesAndOneErrorLine) {
  test::ScopedSettings settings;
  const EntryCase cases[] = {
      {{"--check", "2^5-1"}, [] {}, 0, "", "a completed test exits 0"},
      {{"--check", "2^5-1"},
       [] { throw TavikInterrupted("stopped at bit 3 of 5"); },
       130,
       "interrupted: stopped at bit 3 of 5\n",
       "SIGINT during a test"},
      {{"--check", "2^5-1"},
       [] { throw std::runtime_error("full malloc r0: out of memory"); },
       1,
       "error: full malloc r0: out of memory\n",
       "a failed command"},
      {{"--check", "2^5-1"},
       [] { throw std::logic_error("library"); },
       1,
       "error: library\n",
       "any std::exception"},
      {{"--check", "3", "2", "5", "x"},
       [] {},
       1,
       "error: stoi\n",
       "the standard library's own text"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.reason);
    RecordingCommands recorder;
    CommandHandlers commands = recorder.handlers();
    // Only the check handler is replaced. The lambda runs within run_tavik_program, so capturing
    // the row c by reference is enough.
    commands.check = [&](uint64_t, uint64_t, uint64_t, int, uint64_t) { c.check_throws(); };
    test::ArgvBuilder argv(c.args);
    CapturedStreams streams;
    const int status = run_tavik_program(argv.argc(), argv.argv(), commands);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(streams.err(), c.err);
    // Every row, the stoi failure included, must print the settings line first, so that line comes
    // before any command is dispatched.
    EXPECT_EQ(streams.out().rfind("GPU tuning: ntt_blocks=", 0), 0u) << streams.out();
  }
}

TEST(RunTavikProgram, OptionErrorsEndBeforeTheSettingsLine) {
  test::ScopedSettings settings;
  RecordingCommands recorder;
  test::ArgvBuilder argv({"--selftest", "--duty-percent"});
  CapturedStreams streams;
  // A missing option value ends the run with status 1 before the settings line, so stdout stays
  // empty and no command is recorded.
  EXPECT_EQ(run_tavik_program(argv.argc(), argv.argv(), recorder.handlers()), 1);
  EXPECT_EQ(streams.err(), "error: --duty-percent requires a value\n");
  EXPECT_EQ(streams.out(), "");
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
}  // namespace tavik
