#include "checkpoint/checkpoint_file_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {

namespace {

// O_NONBLOCK lets the open return at once on a FIFO or a device, which is
// then refused; for a regular file it is taken off again.
bool is_regular_file(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::unique_ptr<CheckpointFileBuffer> buffer_on(int fd, std::ios::openmode mode) {
  auto buffer = std::make_unique<CheckpointFileBuffer>(fd, mode | std::ios::binary);
  if (buffer->is_open()) return buffer;
  close(fd);
  return nullptr;
}

}  // namespace

std::unique_ptr<CheckpointFileBuffer> open_checkpoint_temp_for_writing(
    const std::string& temp_path) {
  const int fd =
      open(temp_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (!is_regular_file(fd) || ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  return buffer_on(fd, std::ios::out);
}

std::unique_ptr<CheckpointFileBuffer> open_checkpoint_for_reading(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!is_regular_file(fd)) {
    close(fd);
    return nullptr;
  }
  return buffer_on(fd, std::ios::in);
}

}  // namespace tavik
