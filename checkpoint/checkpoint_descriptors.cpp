#include "checkpoint/checkpoint_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {

namespace {

enum class Names { any, one };

// O_NONBLOCK lets the open return at once on a FIFO or a device, which is
// then refused; for a regular file it is taken off again.
int open_checked(const std::string& path, int flags, Names names) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat status {};
  const bool accepted = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                        (names == Names::any || status.st_nlink == 1);
  const int status_flags = accepted ? fcntl(fd, F_GETFL) : -1;
  if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int open_regular_file(const std::string& path, int flags) {
  return open_checked(path, flags, Names::any);
}

int open_single_name_file(const std::string& path, int flags) {
  return open_checked(path, flags | O_NOFOLLOW, Names::one);
}

}  // namespace tavik
