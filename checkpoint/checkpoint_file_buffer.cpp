/*
 * Opens checkpoint files through the checked descriptor openers and wraps each descriptor in a
 * buffer that takes ownership of it. The writer opens the temporary file, the probe only tests it,
 * and the reader opens the checkpoint itself.
 */
#include "checkpoint/checkpoint_file_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include "checkpoint/checkpoint_descriptors.h"

namespace tavik {

namespace {

// A failed open (-1) comes back as null. If the buffer refuses the descriptor, it is closed here
// so that none leaks.
std::unique_ptr<CheckpointFileBuffer> buffer_on(int fd, std::ios::openmode mode) {
  if (fd < 0) return nullptr;
  auto buffer = std::make_unique<CheckpointFileBuffer>(fd, mode | std::ios::binary);
  if (buffer->is_open()) return buffer;
  close(fd);
  return nullptr;
}

}  // namespace

std::unique_ptr<CheckpointFileBuffer> open_checkpoint_temp_for_writing(
    const std::string& temp_path) {
  const int fd = open_single_name_file(temp_path, O_WRONLY | O_CREAT);
  // The file is emptied only after the opener's checks, so a file that fails them keeps its bytes.
  if (fd >= 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  return buffer_on(fd, std::ios::out);
}

bool can_open_checkpoint_temp_for_writing(const std::string& temp_path) {
  // O_EXCL tells whether this call created the file. Otherwise the existing file is opened without
  // O_CREAT and without truncation.
  int fd = open_single_name_file(temp_path, O_WRONLY | O_CREAT | O_EXCL);
  const bool created = fd >= 0;
  if (!created) fd = open_single_name_file(temp_path, O_WRONLY);
  if (fd < 0) return false;
  close(fd);
  // The file was empty and nobody else's; should it stay, the first save
  // rewrites it.
  if (created) unlink(temp_path.c_str());
  return true;
}

std::unique_ptr<CheckpointFileBuffer> open_checkpoint_for_reading(const std::string& path) {
  return buffer_on(open_regular_file(path, O_RDONLY), std::ios::in);
}

}  // namespace tavik
