// A test's checkpoints in process: the resume validation against the test,
// the saves at the walk's due points, and a resume that continues the walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/checkpoint_options.h"
#include "app/stop_flag.h"
#include "checkpoint/checkpoint_file.h"
#include "cpu_device/control.h"
#include "engine/check_checkpoint.h"
#include "tests/engine/check_harness.h"
#include "tests/support/checkpoint_files.h"
#include "tests/support/checkpoint_samples.h"
#include "tests/support/scoped_settings.h"

namespace {

using tavik::TavikCheckpoint;
using tavik::test::CheckOutcome;
using tavik::test::cpp_int;
using tavik::test::line_fields;
using tavik::test::lines_starting_with;
using tavik::test::NumberShape;
using tavik::test::run_check_in_process;

// 3*5^1-1 = 14: E = 13 = 1101b. With width 2 the steps end after bits 2, 3, 4.
// Digits of `residue` in the plan's radix 5.
std::vector<uint32_t> fourteen_digits(int residue) {
  // Low digit first: 9 gives {4, 1} and 14 gives {4, 2}. Only residues below 25 fit in the two
  // digits.
  return {static_cast<uint32_t>(residue % 5), static_cast<uint32_t>(residue / 5)};
}

// Builds a record that the validation accepts for N = 14 with witness 3. The shape fields come
// from the same plan the validation computes, total_bits is the four bits of E = 13, and the
// residue 9 is below N. Callers choose the progress pair, and (2, 1) marks the end of the first
// window.
TavikCheckpoint fourteen_checkpoint(uint64_t processed, uint64_t multiplies) {
  TavikCheckpoint r;
  r.k = 3;
  r.b = 5;
  r.n = 1;
  r.c = -1;
  r.witness = 3;
  const tavik::RepresentationPlan plan = tavik::plan_representation(3, 5, 1, -1);
  r.g = static_cast<uint32_t>(plan.g);
  r.ntt_log2 = static_cast<uint32_t>(plan.ntt_log2);
  // Width 2 gives the step ends 2, 3 and 4 that the boundary rows rely on.
  r.window_bits = 2;
  r.radix = plan.radix;
  r.fold_divisor = plan.fold_divisor;
  r.total_bits = 4;
  r.processed_bits = processed;
  r.multiplies = multiplies;
  r.digits = fourteen_digits(9);
  // Guards the base record: if the plan used another limb count, every row would already fail on
  // the digit count.
  EXPECT_EQ(r.digits.size(), static_cast<size_t>(plan.active_limbs));
  return r;
}

// Returns the validation's message, or an empty string when the record is accepted. Exceptions
// other than std::runtime_error are not caught, so they fail the test.
std::string validation_error(const TavikCheckpoint& record,
                             const tavik::CheckArguments& arguments) {
  const tavik::RepresentationPlan plan =
      tavik::plan_representation(arguments.k, arguments.b, arguments.n, arguments.c);
  // E = k*b^n + c - 1, the Fermat exponent N - 1. For 3*5^1-1 it is 13.
  const cpp_int e =
      boost::multiprecision::pow(cpp_int(arguments.b), static_cast<unsigned>(arguments.n)) *
          arguments.k +
      arguments.c - 1;
  try {
    tavik::validate_resumed_checkpoint(record, arguments, plan, tavik::ExponentBits(e));
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(ResumeValidation, ProgressMustEndOnAStepBoundary) {
  const tavik::CheckArguments fourteen{3, 5, 1, -1, 3};
  // These are the steps over 1101b with width 2. The window 11 ends at 2 with one multiply, the
  // square of the 0 bit ends at 3, and the window 1 ends at 4 with a second multiply. Position 1
  // splits the first window. A position on a boundary but with the wrong multiply count is refused
  // on its own.
  struct Row {
    uint64_t processed, multiplies;
    const char* error;
  } rows[] = {
      {2, 1, ""},
      {3, 1, ""},
      {4, 2, ""},
      {1, 0, "checkpoint ends inside a sliding-window operation"},
      {3, 2, "checkpoint multiply count is inconsistent with its progress"},
      {4, 1, "checkpoint multiply count is inconsistent with its progress"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(validation_error(fourteen_checkpoint(row.processed, row.multiplies), fourteen),
              row.error)
        << "processed_bits " << row.processed;
  }
}

TEST(ResumeValidation, EveryMismatchWithItsMessageInOrder) {
  const tavik::CheckArguments args{3, 5, 1, -1, 3};
  // Each row starts from the accepted record at progress 2 with one multiply and changes only what
  // its lambda names, so any error comes from those fields.
  auto with = [](auto change) {
    TavikCheckpoint r = fourteen_checkpoint(2, 1);
    change(r);
    return r;
  };
  const char* kExpression = "checkpoint expression/witness does not match --check";
  const char* kShape = "checkpoint representation does not match this TAVIK build";
  struct Row {
    TavikCheckpoint record;
    const char* error;
    const char* reason;
  } rows[] = {
      {with([](TavikCheckpoint& r) { r.k = 5; }), kExpression, "another k"},
      {with([](TavikCheckpoint& r) { r.c = 1; }), kExpression, "another c"},
      {with([](TavikCheckpoint& r) { r.witness = 5; }), kExpression, "another witness"},
      {with([](TavikCheckpoint& r) {
         // Two mismatches at once, yet the expected message is the expression one. This proves the
         // expression and witness check runs before the representation check.
         r.witness = 5;
         r.g = 9;
       }),
       kExpression, "the expression is judged first"},
      {with([](TavikCheckpoint& r) { r.g += 1; }), kShape, "another g"},
      {with([](TavikCheckpoint& r) { r.ntt_log2 += 1; }), kShape, "another transform length"},
      {with([](TavikCheckpoint& r) { r.radix += 1; }), kShape, "another radix"},
      {with([](TavikCheckpoint& r) { r.fold_divisor += 1; }), kShape, "another fold divisor"},
      {with([](TavikCheckpoint& r) { r.digits.push_back(0); }), kShape, "another digit count"},
      {with([](TavikCheckpoint& r) { r.total_bits = 5; }),
       "checkpoint exponent bit count does not match --check", "another exponent"},
      {with([](TavikCheckpoint& r) { r.digits = fourteen_digits(14); }),
       "checkpoint residue is not canonical modulo N", "the residue equals N"},
      {with([](TavikCheckpoint& r) { r.digits = fourteen_digits(13); }), "", "N - 1 is canonical"},
      {with([](TavikCheckpoint& r) {
         // With zero progress the residue must be exactly one, while the base record at progress 2
         // holds 9 and passes.
         r.processed_bits = 0;
         r.multiplies = 0;
         r.digits = fourteen_digits(1);
       }),
       "", "a zero-progress record reads one"},
      {with([](TavikCheckpoint& r) {
         r.processed_bits = 0;
         r.multiplies = 0;
         r.digits = fourteen_digits(2);
       }),
       "zero-progress checkpoint residue is not one", "a zero-progress record of two"},
  };
  // The streamed reason names the failing row, since all rows share one loop.
  for (const Row& row : rows) {
    EXPECT_EQ(validation_error(row.record, args), row.error) << row.reason;
  }
}

// Each test gets its own checkpoint file, named by process id and test name, so concurrent test
// processes and successive tests do not share one. The simulated device is reset around each test
// so call counts and resources start from zero.
class CheckCheckpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_device::reset_for_test();
    path_ = ::testing::TempDir() + "tavik_check_ckpt_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ckpt";
    // Removes a file left by an earlier run so no test starts with a stale record that a resume
    // could load.
    std::remove(path_.c_str());
  }
  void TearDown() override {
    // A test that raises the stop flag may fail before clearing it. Clearing it here keeps the
    // next test from stopping at once.
    tavik::g_check_stop_requested = 0;
    std::remove(path_.c_str());
    cpu_device::reset_for_test();
    // Fails the test if the run, interrupted or not, left device resources alive.
    tavik::test::expect_no_live_device_resources();
  }
  // Writes the process-wide checkpoint options that the next run_check_in_process reads. As the
  // tests below show, every_bits 0 gives no periodic saves, and resume makes the run load path_.
  void set_checkpoint(uint64_t every_bits, bool resume) {
    tavik::CheckpointOptions& options = tavik::checkpoint_options();
    options.path = path_;
    options.every_bits = every_bits;
    options.resume = resume;
    options.any_given = true;
  }
  std::string path_;
  tavik::test::ScopedSettings settings_;
};

// Every save line's processed_bits, in order.
std::vector<uint64_t> saved_positions(const std::string& out) {
  std::vector<uint64_t> positions;
  for (const std::string& line : lines_starting_with(out, "checkpoint: saved ")) {
    // 15 is the length of "processed_bits=". stoull stops at the comma after the number.
    const size_t at = line.find("processed_bits=") + 15;
    positions.push_back(std::stoull(line.substr(at)));
  }
  return positions;
}

TEST_F(CheckCheckpoints, PeriodicSavesFallOnTheFirstStepPastEachMultiple) {
  const NumberShape shape{5, 7, 300, -1, "mixed bits"};
  const cpp_int e = tavik::test::number_value(shape) - 1;
  tavik::gpu_throttle_config().window_bits = 4;
  tavik::gpu_throttle_config().window_bits_forced = true;
  // With width-4 steps, 0 means only the completing save, 100 saves often, and 333 puts most
  // multiples inside steps.
  for (uint64_t every : {uint64_t{0}, uint64_t{100}, uint64_t{333}}) {
    SCOPED_TRACE("every_bits " + std::to_string(every));
    std::remove(path_.c_str());
    set_checkpoint(every, false);
    const CheckOutcome outcome = run_check_in_process(shape, 3);
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(lines_starting_with(outcome.out, "checkpoint: fresh ")[0],
              "checkpoint: fresh path=" + path_ + ", every_bits=" + std::to_string(every));
    std::vector<uint64_t> expected;
    uint64_t next = every;
    // A save is due at the first step end at or past the next multiple. The next multiple is then
    // the one above that end, so a step crossing several multiples gives one save. With every 100
    // and a step ending at 205, the save is at 205 and the next due point is 300. The run limit 64
    // matches the engine's max_square_run.
    for (uint64_t end : tavik::test::textbook_step_ends(e, 4, 64)) {
      if (every != 0 && end >= next) {
        expected.push_back(end);
        next = (end / every + 1) * every;
      }
    }
    // The completing save always comes last at the full exponent length, and is not added twice
    // when a periodic save already fell there.
    const uint64_t total = msb(e) + 1;
    if (expected.empty() || expected.back() != total) expected.push_back(total);
    EXPECT_EQ(saved_positions(outcome.out), expected);
    const std::vector<std::string> saves = lines_starting_with(outcome.out, "checkpoint: saved ");
    ASSERT_FALSE(saves.empty());
    EXPECT_NE(saves.back().find(", reason=complete"), std::string::npos) << saves.back();
    const TavikCheckpoint final_record = tavik::read_tavik_checkpoint(path_);
    EXPECT_EQ(final_record.processed_bits, total);
    // The final record's multiply count must equal the run's reported total.
    EXPECT_EQ(std::to_string(final_record.multiplies),
              line_fields(outcome.out, "tavik-check")["cached_multiplies"]);
    EXPECT_EQ(lines_starting_with(outcome.out, "progress: ").size(), 1u)
        << "checkpoint points alone print no progress line";
  }
}

TEST_F(CheckCheckpoints, StopBeforeTheFirstStepSavesAFreshRunOnly) {
  const NumberShape shape{1, 2, 127, -1, "Mersenne prime"};
  set_checkpoint(1000, false);
  // The flag is raised before the run, so the engine stops before its first step. It saves the
  // zero-progress state: position 0, no multiplies, residue one.
  tavik::g_check_stop_requested = 1;
  CheckOutcome fresh = run_check_in_process(shape, 2);
  EXPECT_EQ(fresh.error, "interrupted before the first exponent operation");
  EXPECT_EQ(saved_positions(fresh.out), std::vector<uint64_t>{0});
  EXPECT_NE(fresh.out.find(", multiplies=0, reason=interrupt"), std::string::npos) << fresh.out;
  const TavikCheckpoint zero = tavik::read_tavik_checkpoint(path_);
  EXPECT_EQ(zero.processed_bits, 0u);
  EXPECT_EQ(zero.digits[0], 1u);

  // The stop flag is still set. The resumed run loads position 0 and stops again, and because it
  // made no progress it writes no new save.
  set_checkpoint(1000, true);
  CheckOutcome resumed = run_check_in_process(shape, 2);
  EXPECT_EQ(resumed.error, "interrupted before the first exponent operation");
  EXPECT_TRUE(saved_positions(resumed.out).empty()) << "the resumed position is not saved again";
  EXPECT_EQ(lines_starting_with(resumed.out, "checkpoint: resumed ")[0],
            "checkpoint: resumed path=" + path_ + ", processed_bits=0/127, multiplies=0");

  // With the flag cleared, the same options resume from 0 and finish. 2^127-1 is prime, so the
  // test reports PRP.
  tavik::g_check_stop_requested = 0;
  const CheckOutcome finished = run_check_in_process(shape, 2);
  ASSERT_EQ(finished.error, "");
  EXPECT_EQ(line_fields(finished.out, "tavik-check")["result"], "PRP");
}

TEST_F(CheckCheckpoints, AResumedWalkEndsWithTheUninterruptedResult) {
  const NumberShape shape{5, 7, 300, -1, "mixed bits"};
  tavik::gpu_throttle_config().window_bits = 3;
  tavik::gpu_throttle_config().window_bits_forced = true;
  // A reference run with no checkpoint options set gives the fields the resumed walk must
  // reproduce.
  const CheckOutcome whole = run_check_in_process(shape, 3);
  ASSERT_EQ(whole.error, "");
  auto expected = line_fields(whole.out, "tavik-check");

  // Stop after a few hundred kernel runs, then resume from the interrupt save.
  uint64_t runs = 0;
  // Counts simulated kernel launches and raises the stop flag at the 700th, stopping the walk
  // partway. The engine then saves at a safe boundary.
  cpu_device::set_after_launch_hook([&](const std::string&, const std::vector<const void*>&) {
    if (++runs == 700) tavik::g_check_stop_requested = 1;
  });
  set_checkpoint(0, false);
  const CheckOutcome stopped = run_check_in_process(shape, 3);
  cpu_device::set_after_launch_hook(nullptr);
  tavik::g_check_stop_requested = 0;
  ASSERT_EQ(stopped.error, "interrupted after saving a safe checkpoint boundary");
  const std::vector<uint64_t> saved = saved_positions(stopped.out);
  // With every_bits 0 the single save is the interrupt save, and it must lie past the start.
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_GT(saved[0], 0u);

  set_checkpoint(0, true);
  // The width is no longer forced, so the resumed run must take it from the record. The selection
  // mode reads checkpoint, and window_bits still matches the width-3 reference.
  tavik::gpu_throttle_config().window_bits_forced = false;
  const CheckOutcome resumed = run_check_in_process(shape, 3);
  ASSERT_EQ(resumed.error, "");
  EXPECT_EQ(line_fields(resumed.out, "window-selection")["mode"], "checkpoint");
  auto got = line_fields(resumed.out, "tavik-check");
  for (const char* field : {"squares", "cached_multiplies", "window_bits", "checksum", "result"}) {
    EXPECT_EQ(got[field], expected[field]) << field;
  }
  // The completing save sits at the last bit, whose position equals the square count.
  EXPECT_EQ(saved_positions(resumed.out).back(), std::stoull(expected["squares"]));

  // Resumed from the complete save, the walk has nothing left to do.
  const CheckOutcome complete = run_check_in_process(shape, 3);
  ASSERT_EQ(complete.error, "");
  EXPECT_EQ(lines_starting_with(complete.out, "cuda-graphs: ")[0],
            "cuda-graphs: enabled, batched_graphs=0, max_square_run=64, square_graph_types=0, "
            "window_graph_types=0");
  EXPECT_TRUE(lines_starting_with(complete.out, "progress: ").empty());
  EXPECT_TRUE(saved_positions(complete.out).empty());
  got = line_fields(complete.out, "tavik-check");
  for (const char* field : {"squares", "cached_multiplies", "checksum", "result"}) {
    EXPECT_EQ(got[field], expected[field]) << field;
  }
}

TEST_F(CheckCheckpoints, RefusedResumeMakesNoRuntimeCall) {
  // The sample record is for 301 = 3*10^2+1 with witness 2, as the second run's success shows, so
  // witness 3 must be refused.
  tavik::test::write_checkpoint_file(path_, tavik::test::two_digit_checkpoint());
  // The period exceeds the 9-bit exponent, so only the completing save can occur.
  set_checkpoint(100000, true);
  cpu_device::reset_call_counts();
  const CheckOutcome other_witness = run_check_in_process({3, 10, 2, +1, "301"}, 3);
  EXPECT_EQ(other_witness.error, "checkpoint expression/witness does not match --check");
  // Zero device calls means the record is refused before the engine touches the device runtime.
  EXPECT_EQ(cpu_device::total_call_count(), 0u);

  const CheckOutcome resumed = run_check_in_process({3, 10, 2, +1, "301"}, 2);
  ASSERT_EQ(resumed.error, "");
  EXPECT_EQ(line_fields(resumed.out, "tavik-check")["checksum"],
            tavik::test::expected_fermat(301, 2).checksum)
      << "the sample is a true state of the walk";
}

TEST_F(CheckCheckpoints, DuePointsAddSynchronisationsAndCopiesOnlyAtTheirSaves) {
  const NumberShape shape{1, 10, 800, -1, "2658 bits"};
  tavik::gpu_throttle_config().window_bits = 1;
  tavik::gpu_throttle_config().window_bits_forced = true;
  // Baseline with no checkpoint options: its stream synchronisations and cudaMemcpy calls.
  cpu_device::reset_call_counts();
  ASSERT_EQ(run_check_in_process(shape, 2).error, "");
  const uint64_t syncs = cpu_device::call_count("cudaStreamSynchronize");
  const uint64_t copies = cpu_device::call_count("cudaMemcpy");
  set_checkpoint(1000, false);
  cpu_device::reset_call_counts();
  const CheckOutcome saving = run_check_in_process(shape, 2);
  ASSERT_EQ(saving.error, "");
  const uint64_t saves = saved_positions(saving.out).size();
  EXPECT_EQ(saves, 3u) << "after 1000 and 2000 bits, and at the end";
  // Each save adds one copy. Only the two periodic saves add a synchronisation; the completing
  // save must add none of its own.
  EXPECT_EQ(cpu_device::call_count("cudaStreamSynchronize"), syncs + saves - 1);
  EXPECT_EQ(cpu_device::call_count("cudaMemcpy"), copies + saves);
}

}  // namespace
