/*
 * Takes a non-blocking exclusive flock on a single-name lock file beside the checkpoint and holds
 * it until the object is destroyed.
 */
#include "checkpoint/checkpoint_path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "checkpoint/checkpoint_descriptors.h"

namespace tavik {

CheckpointPathLock::CheckpointPathLock(const std::string& path) {
  const std::string lock_path = path + ".lock";
  fd_ = open_single_name_file(lock_path, O_RDWR | O_CREAT);
  if (fd_ < 0) throw std::runtime_error("cannot open checkpoint lock file: " + lock_path);
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which may change it. Only EWOULDBLOCK means another run holds
    // the lock.
    const bool held_elsewhere = errno == EWOULDBLOCK;
    close(fd_);
    if (held_elsewhere) throw std::runtime_error("checkpoint is in use by another run: " + path);
    throw std::runtime_error("cannot open checkpoint lock file: " + lock_path);
  }
}

// Closing the only descriptor releases the lock.
CheckpointPathLock::~CheckpointPathLock() { close(fd_); }

}  // namespace tavik
