// Descriptors on the files of a checkpoint path, opened in the safe form:
// never blocking on a FIFO or a device, and only ever on a regular file.
#pragma once

#include <string>

namespace tavik {

// `path` opened with `flags` (close-on-exec, blocking once open), or -1 when
// it cannot be opened or is not a regular file. A symbolic link to a regular
// file is followed.
int open_regular_file(const std::string& path, int flags);

// The same for a regular file that `path` alone names: reached through no
// symbolic link and with no other hard link, so that no other file can be
// written through it. -1 for anything else; nothing is changed then.
int open_single_name_file(const std::string& path, int flags);

}  // namespace tavik
