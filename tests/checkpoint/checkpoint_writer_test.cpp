// The writer's failures: the target keeps the previous complete checkpoint.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "checkpoint/checkpoint_file.h"
#include "tests/checkpoint/scratch_folder.h"
#include "tests/support/checkpoint_files.h"
#include "tests/support/checkpoint_samples.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Runs the writer and turns its outcome into one comparable string: the runtime_error message when
// one is thrown, or "written" when the call returns. Any other exception type is not caught and
// passes on to the test.
std::string write_failure(const std::string& path, const TavikCheckpoint& record) {
  try {
    write_tavik_checkpoint(path, record);
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "written";
}

// The writer in a child process that `restrict_child` has set up (false:
// it could not); its message comes back through a pipe.
std::string write_failure_in_child(const std::string& path, const TavikCheckpoint& record,
                                   const std::function<bool()>& restrict_child) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  // After fork, the child closes its read end, applies `restrict_child`, runs the writer and sends
  // the message. The parent reads that message. Both sides must close the end they do not use.
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::string message =
        restrict_child() ? write_failure(path, record) : "cannot restrict the child";
    const bool sent =
        write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    // _exit ends the child's copy of the test process without running exit handlers or flushing
    // stdio buffers inherited from the parent.
    _exit(sent ? 0 : 1);
  }
  // The parent must close its own write end. Otherwise the read loop below would never see end of
  // file, because an open write end would remain.
  close(channel[1]);
  std::string message;
  char buffer[512];
  // Reads until end of file, which comes once the child has exited and its write end is gone. A
  // message longer than 512 bytes arrives over several reads.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, got);
  close(channel[0]);
  int status = 0;
  // Reaps the child. Its exit status is not inspected; only the text read from the pipe is
  // returned.
  waitpid(child, &status, 0);
  return message;
}

// Permissions do not bind root: then the writer runs in a child process
// that has given up its privileges.
std::string write_failure_without_privileges(const std::string& path,
                                             const TavikCheckpoint& record) {
  // A process that is not root is already bound by permission bits, so it runs the writer in place
  // without forking.
  if (geteuid() != 0) return write_failure(path, record);
  return write_failure_in_child(path, record, [] {
    const uid_t nobody = 65534;
    // setgid must come before setuid, because once the user ID is given up the process may no
    // longer change its group.
    return setgid(nobody) == 0 && setuid(nobody) == 0;
  });
}

// A full disk, as the writer meets it: every write past a few bytes fails.
std::string write_failure_on_a_full_disk(const std::string& path, const TavikCheckpoint& record) {
  return write_failure_in_child(path, record, [] {
    // An RLIMIT_FSIZE of 64 bytes makes any write that would grow a file past 64 bytes fail.
    // SIGXFSZ is ignored so that the write returns an error instead of the signal ending the
    // child.
    const rlimit small{64, 64};
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &small) == 0;
  });
}

// Each test gets a fresh scratch folder. previous_ and next_ are different records, so the bytes
// at the target show which of the two is there.
class CheckpointWriter : public test::ScratchFolder {
 protected:
  // A previous good checkpoint at the target, and its bytes.
  Bytes place_previous(const std::string& target) {
    // The previous checkpoint is placed with the real writer. The returned bytes are what every
    // later comparison checks for unchanged content.
    write_tavik_checkpoint(target, previous_);
    return test::read_file_bytes(target);
  }

  const TavikCheckpoint previous_ = test::wide_checkpoint(20, 2);
  const TavikCheckpoint next_ = test::two_digit_checkpoint();
};

TEST_F(CheckpointWriter, InvalidRecordTouchesNothing) {
  const std::string target = path_of("run.ckpt");
  TavikCheckpoint bad = next_;
  bad.digits[1] = 100;
  EXPECT_EQ(write_failure(target, bad), "checkpoint contains a digit outside the radix range");
  // Validation happens before the disk is touched: with no earlier file, a rejected record leaves
  // the folder completely empty.
  EXPECT_TRUE(fs::is_empty(folder_)) << "a file was created";

  const Bytes before = place_previous(target);
  // A leftover temp file with known bytes. It must survive unchanged, which shows that an invalid
  // record is refused before the temp path is opened.
  test::write_file_bytes(target + ".tmp", Bytes{1, 2, 3});
  bad = next_;
  bad.c = 0;
  EXPECT_EQ(write_failure(target, bad), "checkpoint c must be -1 or +1");
  EXPECT_EQ(test::read_file_bytes(target), before);
  EXPECT_EQ(test::read_file_bytes(target + ".tmp"), (Bytes{1, 2, 3}));
}

TEST_F(CheckpointWriter, MissingFolderIsNotCreated) {
  const std::string target = path_of("absent/run.ckpt");
  // The temp file lives next to the target, so opening it is the first step to fail, and the
  // message names the temp path.
  EXPECT_EQ(write_failure(target, next_),
            "cannot open checkpoint temp file for writing: " + target + ".tmp");
  // The writer does not create missing parent folders.
  EXPECT_FALSE(fs::exists(folder_ / "absent"));
}

TEST_F(CheckpointWriter, UnwritableFolderKeepsThePreviousCheckpoint) {
  const fs::path locked = folder_ / "locked";
  fs::create_directory(locked);
  const std::string target = (locked / "run.ckpt").string();
  const Bytes before = place_previous(target);
  // Read and execute stay for everyone but write is removed. The existing target stays readable,
  // yet no new entry such as the temp file can be created in the folder.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  EXPECT_EQ(write_failure_without_privileges(target, next_),
            "cannot open checkpoint temp file for writing: " + target + ".tmp");
  // Owner access is restored before the checks, so the target can be read and the folder removed
  // afterwards.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(test::read_file_bytes(target), before);
  EXPECT_FALSE(fs::exists(target + ".tmp"));
}

// A folder, or a hard link that would write another file, at the temp path.
TEST_F(CheckpointWriter, TempPathThatCannotBeOpenedKeepsThePreviousCheckpoint) {
  const std::string target = path_of("run.ckpt");
  const std::string temp = target + ".tmp";
  const std::string victim = path_of("victim");
  const struct {
    std::function<void()> place;
    const char* reason;
  } rows[] = {
      {[&] { fs::create_directory(temp); }, "a folder"},
      {[&] { fs::create_hard_link(victim, temp); }, "a hard link"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    // remove_all clears whatever the previous row left at the temp path, whether a folder or a
    // hard link.
    fs::remove_all(temp);
    // The victim is rewritten and the previous checkpoint placed again in every row, so each row
    // starts from the same state.
    test::write_file_bytes(victim, Bytes{'k', 'e', 'e', 'p'});
    const Bytes before = place_previous(target);
    row.place();
    EXPECT_EQ(write_failure(target, next_),
              "cannot open checkpoint temp file for writing: " + temp);
    EXPECT_EQ(test::read_file_bytes(target), before);
    // Through the hard link the temp path and the victim are one file. Unchanged victim bytes show
    // the writer did not write through the link.
    EXPECT_EQ(test::read_file_bytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
  }
}

TEST_F(CheckpointWriter, FullDiskKeepsThePreviousCheckpoint) {
  const std::string target = path_of("run.ckpt");
  const Bytes before = place_previous(target);
  // With the child's 64-byte file-size limit, opening succeeds but writing fails partway. So the
  // message is the writing one and names the temp path.
  EXPECT_EQ(write_failure_on_a_full_disk(target, next_),
            "failed while writing checkpoint: " + target + ".tmp");
  EXPECT_EQ(test::read_file_bytes(target), before);
  // Decoding the target as well as comparing its bytes confirms it is still a complete, readable
  // checkpoint.
  EXPECT_EQ(read_tavik_checkpoint(target), previous_);
}

TEST_F(CheckpointWriter, FailedRenameNamesTheTargetAndLeavesItAlone) {
  // A file cannot replace a folder.
  const std::string target = path_of("run.ckpt");
  // A non-empty folder at the target lets the temp file be written in full and makes only the
  // final rename fail.
  fs::create_directory(target);
  test::write_file_bytes(target + "/inside", Bytes{7});
  const std::string message = write_failure(target, next_);
  // rfind starting at 0 can only match at position 0, so this checks that the message begins with
  // this prefix. The errno number varies and is not compared; only the closing ')' is.
  EXPECT_EQ(message.rfind("cannot move checkpoint temp file into place: " + target + " (errno ", 0),
            0u)
      << message;
  EXPECT_EQ(message.back(), ')');
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(test::read_file_bytes(target + "/inside"), Bytes{7});
  // After a failed rename, the finished temp file remains and decodes to the new record.
  EXPECT_EQ(read_tavik_checkpoint(target + ".tmp"), next_) << "the complete temp file stays";
}

TEST_F(CheckpointWriter, BareFileNameUsesTheWorkingFolder) {
  const fs::path was = fs::current_path();
  // The working folder belongs to the whole process, so it is switched only around the one call
  // and restored before any check.
  fs::current_path(folder_);
  const std::string message = write_failure("run.ckpt", next_);
  fs::current_path(was);
  // A bare name has no folder part. The write must still succeed, with its temp file in the
  // working folder and renamed away afterwards.
  EXPECT_EQ(message, "written");
  EXPECT_EQ(read_tavik_checkpoint(path_of("run.ckpt")), next_);
  EXPECT_FALSE(fs::exists(path_of("run.ckpt.tmp")));
}

}  // namespace
}  // namespace tavik
