/*
 * Parses the device report into a map: each line is split at its last space into a name and a
 * decimal count, lines without a space are skipped, and a report that cannot be opened gives an
 * empty map.
 */
#include "tests/support/device_report.h"

#include <fstream>

namespace tavik::test {

std::map<std::string, std::uint64_t> read_device_report(const std::string& path) {
  std::map<std::string, std::uint64_t> entries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.rfind(' ');
    if (blank != std::string::npos) {
      entries[line.substr(0, blank)] = std::stoull(line.substr(blank + 1));
    }
  }
  return entries;
}

}  // namespace tavik::test
