// One run per checkpoint path: the writer's temporary name is fixed, so two
// runs saving to one path would destroy each other's checkpoints.
#pragma once

#include <string>

namespace tavik {

// An exclusive advisory lock on the file path + ".lock" beside the
// checkpoint, held while the object lives. The system releases it however
// the process ends, so no stale lock outlives a killed run; the empty lock
// file stays.
class CheckpointPathLock {
 public:
  // Throws "checkpoint is in use by another run: " + path while another run
  // holds the lock, and "cannot open checkpoint lock file: " + the lock path
  // when that is not a regular file of one name (it is then left as it is)
  // or cannot be opened or locked.
  explicit CheckpointPathLock(const std::string& path);
  ~CheckpointPathLock();

  CheckpointPathLock(const CheckpointPathLock&) = delete;
  CheckpointPathLock& operator=(const CheckpointPathLock&) = delete;

 private:
  int fd_;
};

}  // namespace tavik
