// Checkpoints as a user meets them: a test stopped by SIGINT or killed at
// any moment resumes to the result of an uninterrupted run; refused resumes;
// --checkpoint-info of the last save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "checkpoint/checkpoint_file.h"
#include "tests/engine/check_harness.h"
#include "tests/support/checkpoint_files.h"
#include "tests/support/device_report.h"
#include "tests/support/run_program.h"
#include "tests/support/seeded_rng.h"

namespace {

using tavik::test::cpp_int;
using tavik::test::line_fields;
using tavik::test::lines_starting_with;
using tavik::test::ProgramResult;
using tavik::test::run_program;

// Fixture that gives each test an empty folder of its own, with the checkpoint path inside it, and
// removes the folder afterwards.
class CheckpointProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name are both part of the folder name, so parallel test
    // processes or different tests never share a folder.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("tavik_ckpt_program_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything left by an earlier run with the same process id and test name is removed first, so
    // every test starts from an empty folder.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // The tests derive the temporary path and the lock path from this one by adding ".tmp" and
    // ".lock".
    path_ = (folder_ / "run.ckpt").string();
  }
  // remove_all also takes away any lock, temporary file, FIFO or link that a test left in the
  // folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The fields of an uninterrupted run's result line, from powm and the
  // sliding window over E.
  static std::map<std::string, std::string> expected_result(const tavik::test::NumberShape& shape,
                                                            uint64_t witness, int w) {
    // N is computed as k·b^n + c from the shape, and the exponent walked by the program is E = N −
    // 1.
    const cpp_int n_value = tavik::test::number_value(shape);
    const tavik::test::FermatExpectation fermat = tavik::test::expected_fermat(n_value, witness);
    // squares is the bit length of E. For 3·2^8000+1, E = 3·2^8000 has 8002 bits, and that count
    // appears again as processed_bits "8002/8002".
    return {
        {"squares", std::to_string(msb(n_value - 1) + 1)},
        {"cached_multiplies", std::to_string(tavik::test::textbook_window_count(n_value - 1, w))},
        {"checksum", fermat.checksum},
        {"result", fermat.prp ? "PRP" : "COMPOSITE"}};
  }

  // Only the file names of the folder's direct entries are collected, without recursion, so two
  // folders can be compared by what sits in them.
  static std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  static void expect_result(const std::string& out,
                            const std::map<std::string, std::string>& expected) {
    auto got = line_fields(out, "tavik-check");
    // Only the fields named in expected are compared. std::map::operator[] inserts an empty string
    // for a field the line lacks, so a missing field fails as a mismatch against "".
    for (const auto& [field, value] : expected) EXPECT_EQ(got[field], value) << field;
  }

  std::filesystem::path folder_;
  std::string path_;
};

// The run is interrupted, then resumed from the checkpoint saved at the interrupt, and the resumed
// run must end with the result of an uninterrupted run.
TEST_F(CheckpointProgram, SigintSavesAndTheResumedTestEndsWithTheSameResult) {
  // Long enough that the signal always comes during the walk.
  const tavik::test::NumberShape shape{3, 2, 8000, +1, ""};
  // No --checkpoint-every-bits is given, so this test relies on the save made at the interrupt.
  const std::vector<std::string> check = {"--check", "3*2^8000+1", "--checkpoint", path_};
  // SIGINT is sent 100 ms after the output reaches the "cuda-graphs:" line, which the 8002-bit
  // exponent keeps well inside the walk.
  const ProgramResult stopped =
      tavik::test::run_program_signalled(check, {}, "cuda-graphs:", SIGINT, 100);
  // 130 is 128 plus SIGINT's number 2, the usual exit status of a process ended by SIGINT. The
  // assertion stops the test before it resumes a run that did not stop this way.
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  EXPECT_EQ(stopped.err, "interrupted: interrupted after saving a safe checkpoint boundary\n");
  // Periodic saves may come first, so only the last save line must name the interrupt as its
  // reason.
  const std::vector<std::string> saves = lines_starting_with(stopped.out, "checkpoint: saved ");
  ASSERT_FALSE(saves.empty());
  EXPECT_NE(saves.back().find(", reason=interrupt"), std::string::npos) << saves.back();

  // The resume repeats the same --check expression and path. A checkpoint whose expression or
  // witness differs is refused, as ResumeRefusesAnotherTestOrADamagedFile shows.
  std::vector<std::string> resume = check;
  resume.push_back("--resume-checkpoint");
  const ProgramResult resumed = run_program(resume);
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(lines_starting_with(resumed.out, "checkpoint: resumed ").size(), 1u);
  // The expected count of cached multiplies depends on the window width, so the width the resumed
  // run reports is used to compute it.
  const int w = std::stoi(line_fields(resumed.out, "tavik-check")["window_bits"]);
  // The command gives no witness, and the expected result is computed for witness 2.
  expect_result(resumed.out, expected_result(shape, 2, w));

  // After the run completes, --checkpoint-info must describe the final save: the full bit count
  // and the same checksum that the resumed run printed.
  const ProgramResult info = run_program({"--checkpoint-info", path_});
  ASSERT_EQ(info.exit_status, 0) << info.err;
  EXPECT_EQ(line_fields(info.out, "checkpoint-info")["checksum"],
            line_fields(resumed.out, "tavik-check")["checksum"]);
  EXPECT_EQ(line_fields(info.out, "checkpoint-info")["processed_bits"], "8002/8002");
}

// While a test holds its checkpoint path (paused, so that it cannot end
// meanwhile), a second test on that path is refused before any GPU work and
// without changing a file of it; the checkpoint can still be read and another
// path in the folder used, and the first test ends as it would have alone.
TEST_F(CheckpointProgram, ASecondTestOnAPathInUseIsRefused) {
  // The shape matches the --check expression, so the first run's result can be compared with the
  // powm expectation at the end.
  const tavik::test::NumberShape shape{3, 2, 8000, +1, ""};
  const std::vector<std::string> first = {
      "--check", "3*2^8000+1", "--checkpoint", path_, "--checkpoint-every-bits", "1000"};
  // The resume variant must be refused on a held path just like a fresh save.
  std::vector<std::string> resume = first;
  resume.push_back("--resume-checkpoint");
  // CPU_DEVICE_REPORT names the file that read_device_report reads the second run's device call
  // counts from.
  const std::string report = (folder_ / "report.txt").string();
  // A snapshot of the bytes at the checkpoint, temporary and lock paths, keyed by suffix. Absent
  // files are left out, so a file that appears or vanishes also counts as a change.
  const auto files_of_the_path = [this] {
    std::map<std::string, tavik::test::Bytes> files;
    for (const char* suffix : {"", ".tmp", ".lock"}) {
      if (std::filesystem::exists(path_ + suffix)) {
        files[suffix] = tavik::test::read_file_bytes(path_ + suffix);
      }
    }
    return files;
  };
  // For each refused attempt: its arguments, its result, its device call counts, and whether the
  // three paths were byte for byte unchanged.
  struct Second {
    std::vector<std::string> args;
    ProgramResult result;
    std::map<std::string, uint64_t> counts;
    bool files_unchanged = false;
  } seconds[] = {{first, {}, {}}, {resume, {}, {}}};
  bool paused = false;
  ProgramResult info;
  ProgramResult other;

  // The callback receives the first run's pid once its output shows a save, so the checkpoint and
  // its lock exist before anything else runs.
  const ProgramResult held =
      tavik::test::run_program_during(first, {}, "checkpoint: saved ", [&](pid_t pid) {
        // The first run is paused with SIGSTOP rather than left running, so it cannot finish and
        // release the lock while the second runs are made.
        kill(pid, SIGSTOP);
        int status = 0;
        // WUNTRACED makes waitpid also report a stopped child. paused is true only when it reports
        // this pid as stopped; if the run had already ended, nothing below would test a held lock.
        paused = waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
        if (!paused) return;
        for (Second& second : seconds) {
          const auto before = files_of_the_path();
          // The report file is read right after each run, so the counts belong to that run alone.
          second.result = run_program(second.args, {{"CPU_DEVICE_REPORT", report}});
          second.counts = tavik::test::read_device_report(report);
          second.files_unchanged = files_of_the_path() == before;
        }
        // Reading the checkpoint does not need the lock, so --checkpoint-info must succeed while
        // the first run holds it.
        info = run_program({"--checkpoint-info", path_});
        // A different checkpoint path in the same folder must be usable, showing that the lock
        // belongs to the path and not to the folder.
        other = run_program({"--check", "3", "10", "2", "+1", "2", "--checkpoint",
                             (folder_ / "other.ckpt").string()});
        // The first run is stopped, so it can finish only after SIGCONT, and run_program_during
        // returns only once the first run has ended.
        kill(pid, SIGCONT);
      });
  ASSERT_TRUE(paused) << "the first test ended before it could be paused";
  for (const Second& second : seconds) {
    SCOPED_TRACE(second.args.back());
    // The refusal is checked exactly: exit status 1 and the full message with the path.
    EXPECT_EQ(second.result.exit_status, 1);
    EXPECT_EQ(second.result.err, "error: checkpoint is in use by another run: " + path_ + "\n");
    // No window-selection line shows that the refusal came before the window choice.
    EXPECT_EQ(second.result.out.find("window-selection:"), std::string::npos);
    // count() is 0 only when the report has no entry for the call, so not one cudaMalloc or kernel
    // launch happened.
    EXPECT_EQ(second.counts.count("calls cudaMalloc"), 0u);
    EXPECT_EQ(second.counts.count("calls cudaLaunchKernel"), 0u);
    EXPECT_TRUE(second.files_unchanged);
  }
  EXPECT_EQ(info.exit_status, 0) << info.err;
  EXPECT_EQ(other.exit_status, 0) << other.err;

  // Despite the pause and the refused runs, the first run must end normally with the uninterrupted
  // result.
  ASSERT_EQ(held.exit_status, 0) << held.err;
  const int w = std::stoi(line_fields(held.out, "tavik-check")["window_bits"]);
  expect_result(held.out, expected_result(shape, 2, w));
  // The final checkpoint covers all 8002 bits and holds the checksum the first run printed.
  const ProgramResult last = run_program({"--checkpoint-info", path_});
  ASSERT_EQ(last.exit_status, 0) << last.err;
  EXPECT_EQ(line_fields(last.out, "checkpoint-info")["processed_bits"], "8002/8002");
  EXPECT_EQ(line_fields(last.out, "checkpoint-info")["checksum"],
            line_fields(held.out, "tavik-check")["checksum"]);
}

// Killed at random moments while it saves every 50 bits, the test is resumed
// from whatever the target holds, each time, until it completes; then again
// from a fresh start, until it has been killed a few dozen times.
TEST_F(CheckpointProgram, KillsAtRandomMomentsAlwaysLeaveAResumableCheckpoint) {
  // E = 3·2^1000 has 1002 bits, and a save every 50 bits gives many save moments in which a kill
  // can land.
  const tavik::test::NumberShape shape{3, 2, 1000, +1, ""};
  const std::vector<std::string> check = {
      "--check", "3*2^1000+1", "--checkpoint", path_, "--checkpoint-every-bits", "50"};
  // Kill delays are spread over the length of a whole run.
  const auto started = std::chrono::steady_clock::now();
  const ProgramResult whole = run_program(check);
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
  // A fixed seed makes the sequence of kill delays the same on every run of the test.
  tavik::test::SeededRng rng(20261216);
  int kills = 0;
  // At most 40 rounds are played, and the loop stops early once 30 kills have happened. If 40
  // rounds bring fewer, the final EXPECT_GE fails.
  for (int round = 0; round < 40 && kills < 30; ++round) {
    // Each round starts with no checkpoint. This also removes the one left by the timing run.
    std::filesystem::remove(path_);
    uint64_t last_position = 0;
    std::string final_out;
    // Attempts go on until one completes, at most 40 of them.
    for (int attempt = 0; attempt < 40 && final_out.empty(); ++attempt) {
      std::vector<std::string> args = check;
      // --resume-checkpoint is passed only when a checkpoint exists. A run killed before its first
      // save is simply started again.
      if (std::filesystem::exists(path_)) args.push_back("--resume-checkpoint");
      // The first 20 attempts draw a delay between 0 and whole_ms. Later attempts wait 600000 ms,
      // ten minutes, so a run is in effect left to finish and the round can end.
      const int delay_ms =
          attempt < 20 ? static_cast<int>(rng.uniform(0, static_cast<uint64_t>(whole_ms))) : 600000;
      const ProgramResult run =
          tavik::test::run_program_signalled(args, {}, "GPU tuning:", SIGKILL, delay_ms);
      // A run ended by SIGKILL counts as a kill. Any other run must have exited with status 0, and
      // its output ends the attempt loop.
      if (run.term_signal == SIGKILL) {
        ++kills;
      } else {
        ASSERT_EQ(run.exit_status, 0) << run.err;
        final_out = run.out;
      }
      // A run killed before its first save leaves nothing to read.
      if (!std::filesystem::exists(path_)) continue;
      tavik::TavikCheckpoint record;
      // Whatever file sits at the target after a kill must parse as a whole checkpoint.
      ASSERT_NO_THROW(record = tavik::read_tavik_checkpoint(path_))
          << "round " << round << ", attempt " << attempt;
      // last_position is reset each round, so processed_bits must never decrease from one attempt
      // to the next within a round.
      EXPECT_GE(record.processed_bits, last_position) << "the target never goes back";
      last_position = record.processed_bits;
    }
    // The final output of each round must hold the uninterrupted result, however many kills came
    // before it.
    ASSERT_FALSE(final_out.empty()) << "the test never completed";
    const int w = std::stoi(line_fields(final_out, "tavik-check")["window_bits"]);
    expect_result(final_out, expected_result(shape, 2, w));
  }
  EXPECT_GE(kills, 30);
}

TEST_F(CheckpointProgram, ResumeRefusesAnotherTestOrADamagedFile) {
  // Witness 3 is given here, and the saved file is the starting point for every refused resume
  // below.
  const ProgramResult saved = run_program({"--check", "5*7^300-1", "3", "--checkpoint", path_});
  ASSERT_EQ(saved.exit_status, 0) << saved.err;
  const tavik::test::Bytes good = tavik::test::read_file_bytes(path_);
  tavik::test::Bytes flipped = good;
  flipped[28] ^= 0x02;  // a bit of k: the shape stays valid, the digest does not
  // Three bytes are dropped from the end of the file.
  tavik::test::Bytes truncated(good.begin(), good.end() - 3);

  // Each row pairs the arguments of a resume with the bytes to place at the path and the exact
  // message expected: another witness, the other sign, a flipped bit, a truncated file, and a
  // forced width. The forced-width row relies on the saved run having chosen a width other than 2.
  struct Row {
    std::vector<std::string> check;
    tavik::test::Bytes file;
    std::string error;
  } rows[] = {
      {{"--check", "5*7^300-1", "5"},
       good,
       "error: checkpoint expression/witness does not match --check\n"},
      {{"--check", "5*7^300+1", "3"},
       good,
       "error: checkpoint expression/witness does not match --check\n"},
      {{"--check", "5*7^300-1", "3"},
       flipped,
       "error: checkpoint SHA-256 mismatch: " + path_ + "\n"},
      {{"--check", "5*7^300-1", "3"}, truncated, "error: checkpoint is truncated: " + path_ + "\n"},
      {{"--check", "5*7^300-1", "3", "--force-window-bits", "2"},
       good,
       "error: forced window size does not match checkpoint window size\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    // The row's bytes are written before each run, so no row depends on what an earlier row did to
    // the file.
    tavik::test::write_file_bytes(path_, row.file);
    std::vector<std::string> args = row.check;
    // path_.c_str() stays valid because path_ outlives the loop, and push_back copies it into a
    // std::string.
    for (const char* a : {"--checkpoint", path_.c_str(), "--resume-checkpoint"}) args.push_back(a);
    const ProgramResult refused = run_program(args);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, row.error);
    // No window-selection line means the refusal came before the window choice.
    EXPECT_EQ(refused.out.find("window-selection:"), std::string::npos)
        << "refused before the window choice";
    // Each refusal must leave the file exactly as written, a damaged file included.
    EXPECT_EQ(tavik::test::read_file_bytes(path_), row.file) << "the file is left as it was";
  }
}

// What sits at the lock, temporary or checkpoint path and is not a regular
// file of its own: refused with the lock's, the writer's or the reader's
// message, without hanging; a link's target is never written, and no file but
// the lock file is left behind.
TEST_F(CheckpointProgram, PathsThatAreNotRegularFilesAreRefused) {
  namespace fs = std::filesystem;
  // The temporary and lock paths are formed from the checkpoint path in the same way the fixture
  // describes.
  const std::string temp = path_ + ".tmp";
  const std::string lock = path_ + ".lock";
  // Every link in the rows points to the victim file, so any write through a link would show up as
  // changed victim bytes.
  const std::string victim = (folder_ / "victim").string();
  const std::vector<std::string> save = {"--check", "3", "10",           "2",
                                         "+1",      "2", "--checkpoint", path_};
  std::vector<std::string> resume = save;
  resume.push_back("--resume-checkpoint");
  const std::string temp_refused = "error: cannot open checkpoint temp file for writing: " + temp;
  const std::string read_refused = "error: cannot open checkpoint file: " + path_;
  const std::string lock_refused = "error: cannot open checkpoint lock file: " + lock;
  // ASSERT_EQ inside the lambda returns only from the lambda. A failed mkfifo is still recorded as
  // a fatal failure of the test.
  const auto make_fifo = [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); };

  // Each row pairs what to place at one of the three paths with the command to run, the expected
  // message and a trace label.
  struct Row {
    std::function<void()> place;
    std::vector<std::string> args;
    std::string error;
    const char* reason;
  } rows[] = {
      {[&] { fs::create_symlink(victim, lock); }, save, lock_refused, "a link at the lock"},
      {[&] { fs::create_symlink(victim, lock); }, resume, lock_refused, "a link, resume"},
      {[&] { fs::create_hard_link(victim, lock); }, save, lock_refused, "a hard link at the lock"},
      {[&] { make_fifo(lock); }, save, lock_refused, "a FIFO at the lock"},
      {[&] { fs::create_symlink(victim, temp); }, save, temp_refused, "a link at the temp path"},
      {[&] { fs::create_hard_link(victim, temp); }, save, temp_refused, "a hard link at temp"},
      {[&] { make_fifo(temp); }, save, temp_refused, "a FIFO at the temp path"},
      {[&] { fs::create_directory(temp); }, save, temp_refused, "a folder at the temp path"},
      {[&] { make_fifo(path_); }, {"--checkpoint-info", path_}, read_refused, "FIFO, info"},
      {[&] { make_fifo(path_); }, resume, read_refused, "a FIFO at the checkpoint path"},
      {[&] { fs::create_directory(path_); },
       {"--checkpoint-info", path_},
       read_refused,
       "folder, info"},
      {[&] { fs::create_directory(path_); }, resume, read_refused, "a folder at the path"},
  };
  // The hard-link rows put a regular file at the path, but it shares the victim's data, and they
  // must be refused with the same messages as links and FIFOs.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // Each row gets a fresh folder with a new victim file, so rows do not see each other's links,
    // FIFOs or folders.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(victim) << "precious\n";
    row.place();
    // The expected names are taken after placing the obstacle. For --check rows the lock file's
    // name is added; a set ignores it where the lock name is already there.
    std::set<std::string> expected_names = names_in(folder_);
    if (row.args[0] == "--check") expected_names.insert(fs::path(lock).filename());
    // Opening a FIFO can block until the other end is opened, so each run is bounded at 20 seconds
    // and a hang shows as timed_out.
    const ProgramResult refused =
        tavik::test::run_program_within(std::chrono::seconds(20), row.args);
    EXPECT_FALSE(refused.timed_out) << "hangs";
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, row.error + "\n");
    // The victim must still hold exactly "precious\n", so no write went through a link or a hard
    // link.
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious\n");
    // Not one row may leave a symlink at the checkpoint path.
    EXPECT_FALSE(fs::is_symlink(path_)) << "the target became a link";
    // Comparing the whole set of names catches a temporary file or any other leftover file.
    EXPECT_EQ(names_in(folder_), expected_names) << "only a test adds a file: the lock file";
  }

  // A link to a checkpoint is read as the checkpoint.
  const std::string saved = (folder_ / "saved.ckpt").string();
  ASSERT_EQ(run_program({"--check", "3", "10", "2", "+1", "2", "--checkpoint", saved}).exit_status,
            0);
  // The last row left a folder at path_, so it is removed before the link is placed there.
  fs::remove_all(path_);
  // A symlink at the checkpoint path that points to a real checkpoint is accepted for reading.
  fs::create_symlink(saved, path_);
  const ProgramResult info =
      tavik::test::run_program_within(std::chrono::seconds(20), {"--checkpoint-info", path_});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  // The info read through the link must report the saved run's full bit count.
  EXPECT_EQ(line_fields(info.out, "checkpoint-info")["processed_bits"], "9/9");
}

// A test whose checkpoint cannot be saved fails before any GPU work, not
// after the whole exponentiation; the probe leaves the temporary path as it
// found it.
TEST_F(CheckpointProgram, AnUnwritableCheckpointPathFailsBeforeAnyWork) {
  // A folder at the checkpoint path itself, so moving the temporary file into place fails.
  const std::string folder = (folder_ / "results").string();
  std::filesystem::create_directory(folder);
  // A folder at the path with a file already sitting at its temporary path, as an earlier run
  // could leave it.
  const std::string stale = (folder_ / "stale").string();
  std::filesystem::create_directory(stale);
  tavik::test::write_file_bytes(stale + ".tmp", {'o', 'l', 'd'});
  // The parent folder does not exist, so even the lock file cannot be opened.
  const std::string missing = (folder_ / "nodir" / "ck.bin").string();
  const std::string report = (folder_ / "report.txt").string();
  // Each row pairs a checkpoint path with the exact message expected. For the folder rows the
  // message carries errno 21.
  struct Row {
    std::string path;
    std::string error;
  } rows[] = {
      {missing, "cannot open checkpoint lock file: " + missing + ".lock"},
      {folder, "cannot move checkpoint temp file into place: " + folder + " (errno 21)"},
      {folder + "/", "cannot move checkpoint temp file into place: " + folder + "/ (errno 21)"},
      {stale, "cannot move checkpoint temp file into place: " + stale + " (errno 21)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // --checkpoint-every-bits 0 comes with every row, and each path must be refused before any
    // work.
    const ProgramResult refused = run_program(
        {"--check", "3*2^2209+1", "--checkpoint", row.path, "--checkpoint-every-bits", "0"},
        {{"CPU_DEVICE_REPORT", report}});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "error: " + row.error + "\n");
    // No window-selection line, no cudaMalloc and no kernel launch show that the failure came
    // before any GPU work.
    EXPECT_EQ(refused.out.find("window-selection:"), std::string::npos);
    const std::map<std::string, uint64_t> counts = tavik::test::read_device_report(report);
    EXPECT_EQ(counts.count("calls cudaMalloc"), 0u);
    EXPECT_EQ(counts.count("calls cudaLaunchKernel"), 0u);
    // Only the stale row had a temporary file before the run, and its bytes must survive. For the
    // trailing-slash row, row.path + ".tmp" is ".tmp" inside the results folder, and that file
    // must not exist either.
    if (row.path == stale) {
      EXPECT_EQ(tavik::test::read_file_bytes(stale + ".tmp"), (tavik::test::Bytes{'o', 'l', 'd'}))
          << "an earlier run's temporary file keeps its bytes";
    } else {
      EXPECT_FALSE(std::filesystem::exists(row.path + ".tmp")) << "the probe's file is removed";
    }
  }
}

}  // namespace
