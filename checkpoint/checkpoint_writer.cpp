/*
 * Saves a checkpoint so that a crash leaves either the old file or the new one. The record is
 * checked and hashed, written in full to the fixed temporary name, forced to disk through a fresh
 * descriptor and renamed over the target, and then the folder is forced too. probe_checkpoint_path
 * runs the first step's open test and the rename's folder check ahead of time without writing
 * anything. Each failing step throws with the path and, where a system call failed, its errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "checkpoint/checkpoint_digest.h"
#include "checkpoint/checkpoint_file.h"
#include "checkpoint/checkpoint_file_buffer.h"
#include "checkpoint/checkpoint_stream_fields.h"

namespace tavik {

namespace {

// For example, "cannot open x" with error 2 gives "cannot open x (errno 2)".
std::string with_errno(const std::string& message, int error) {
  return message + " (errno " + std::to_string(error) + ")";
}

// The field order must match tavik_checkpoint_digest and the reader: the header through the digit
// count, then the digest, then 4 bytes per digit.
void write_file_image(std::ostream& out, const TavikCheckpoint& r, const Sha256Digest& digest) {
  out.write(reinterpret_cast<const char*>(kTavikCheckpointMagic.data()),
            kTavikCheckpointMagic.size());
  checkpoint_write_u32(out, kTavikCheckpointVersion);
  checkpoint_write_u32(out, checkpoint_c_field(r.c));
  for (const uint32_t* field : checkpoint_u32_fields(r)) checkpoint_write_u32(out, *field);
  for (const uint64_t* field : checkpoint_u64_fields(r)) checkpoint_write_u64(out, *field);
  checkpoint_write_u64(out, r.digits.size());
  out.write(reinterpret_cast<const char*>(digest.data()), digest.size());
  for (const uint32_t digit : r.digits) checkpoint_write_u32(out, digit);
}

std::runtime_error temp_open_failure(const std::string& temp_path) {
  return std::runtime_error("cannot open checkpoint temp file for writing: " + temp_path);
}

std::unique_ptr<CheckpointFileBuffer> open_temporary_file(const std::string& temp_path) {
  std::unique_ptr<CheckpointFileBuffer> file = open_checkpoint_temp_for_writing(temp_path);
  if (!file) throw temp_open_failure(temp_path);
  return file;
}

// A write error may surface only at the close (a full disk, a network file
// system), so the close is examined as well.
void write_temporary_file(const std::string& temp_path, const TavikCheckpoint& checkpoint,
                          const Sha256Digest& digest) {
  const std::unique_ptr<CheckpointFileBuffer> file = open_temporary_file(temp_path);
  std::ostream out(file.get());
  write_file_image(out, checkpoint, digest);
  out.flush();
  // The stream state covers every write and the flush. A null from close reports a failure that
  // appears only when the descriptor is closed.
  if (!out || file->close() == nullptr) {
    throw std::runtime_error("failed while writing checkpoint: " + temp_path);
  }
}

struct DurableFlushMessages {
  const char* cannot_open;   // errno follows
  const char* cannot_flush;  // errno follows
  const char* cannot_close;
};

// Forces a file's data, or a folder's entries, to stable storage.
void flush_durably(const std::string& path, int open_flags, const DurableFlushMessages& messages) {
  const int fd = open(path.c_str(), open_flags);
  if (fd < 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    throw std::runtime_error(with_errno(messages.cannot_open + path, error));
  }
  if (fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    throw std::runtime_error(with_errno(messages.cannot_flush + path, error));
  }
  if (close(fd) != 0) throw std::runtime_error(messages.cannot_close + path);
}

// Fixed name: one writer per target path at a time.
std::string temporary_path_of(const std::string& path) { return path + ".tmp"; }

}  // namespace

void probe_checkpoint_path(const std::string& path) {
  const std::string temp_path = temporary_path_of(path);
  // This is the same open test the writer's first step needs, and it creates nothing that stays.
  if (!can_open_checkpoint_temp_for_writing(temp_path)) throw temp_open_failure(temp_path);
  // No file can be renamed over a folder.
  struct stat target {};
  // A missing target is fine: stat fails and the rename will create the file.
  if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    throw std::runtime_error(
        with_errno("cannot move checkpoint temp file into place: " + path, EISDIR));
  }
}

void write_tavik_checkpoint(const std::string& path, const TavikCheckpoint& checkpoint) {
  // The record is checked and hashed before the temporary file is touched, so an invalid record
  // leaves that file as it was.
  validate_checkpoint_shape(checkpoint);
  const Sha256Digest digest = tavik_checkpoint_digest(checkpoint);
  const std::string temp_path = temporary_path_of(path);
  write_temporary_file(temp_path, checkpoint, digest);
  // Neither through a link nor blocking on what may have replaced the file.
  flush_durably(
      temp_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
      {"cannot open checkpoint temp file for durable flush: ",
       "cannot durably flush checkpoint temp file: ", "cannot close checkpoint temp file: "});
  // rename replaces the target in one step, so a reader sees either the old file or the complete
  // new one.
  if (std::rename(temp_path.c_str(), path.c_str()) != 0) {
    const int error = errno;
    throw std::runtime_error(
        with_errno("cannot move checkpoint temp file into place: " + path, error));
  }
  // Makes the rename itself survive a crash.
  std::string directory = std::filesystem::path(path).parent_path().string();
  // A bare file name such as "run.ckpt" has no parent part, so the current folder is flushed
  // instead.
  if (directory.empty()) directory = ".";
  flush_durably(
      directory, O_RDONLY | O_DIRECTORY,
      {"cannot open checkpoint directory for durable flush: ",
       "cannot durably flush checkpoint directory: ", "cannot close checkpoint directory: "});
}

}  // namespace tavik
