#include "tuning_cache/tuning_cache_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <ext/stdio_filebuf.h>
#include <ostream>

#include "app/gpu_throttle_config.h"
#include "tuning_cache/tuning_cache_hash.h"

namespace tavik {

// Example: key "abc" under "/var/cache/" gives "/var/cache/e16801510db89efd.txt".
std::filesystem::path tuning_cache_file(const std::string& key) {
  return std::filesystem::path(tuning_cache_dir()) / (tuning_cache_hash_text(key) + ".txt");
}

std::string tuning_cache_entry_body(const std::string& stamp, const std::string& blocks,
                                    const std::string& key) {
  // The writer and the loader both build the body through this function, so their check lines
  // agree only if the text is joined identically.
  return stamp + "\n" + blocks + "\n" + key + "\n";
}

bool write_tuning_cache_entry(const std::filesystem::path& file, const std::string& key,
                              int blocks) {
  // O_EXCL fails when the name already exists, and O_NOFOLLOW refuses a symbolic link as the last
  // component; 0666 is reduced by the umask.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Owns the descriptor from here; a stream on it reports failures as a
  // file stream does.
  __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out | std::ios::binary);
  if (!buffer.is_open()) {
    // The buffer did not take the descriptor, so it is closed here.
    close(fd);
    return false;
  }
  std::ostream out(&buffer);
  const std::string body =
      tuning_cache_entry_body(std::to_string(std::time(nullptr)), std::to_string(blocks), key);
  out << kTuningCacheMagic << '\n' << body << tuning_cache_hash_text(body) << '\n';
  out.flush();
  // Closing can still report a failed write.
  return !out.fail() && buffer.close() != nullptr;
}

std::filesystem::path tuning_cache_temporary_path(const std::filesystem::path& target,
                                                  std::uint64_t suffix) {
  char hex[17];
  // "%llx" drops leading zeros; at most 16 digits plus the NUL fit in the 17 bytes.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(suffix));
  return std::filesystem::path(target.native() + ".tmp." + hex);
}

}  // namespace tavik
