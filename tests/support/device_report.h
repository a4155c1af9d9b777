// The CPU device's exit report (CPU_DEVICE_REPORT), as a test reads it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tavik::test {

// Every "name value" line of the report at `path`, keyed by what stands before
// the last blank ("total_calls", "calls cudaMalloc", "live_events"...); empty
// when there is no report. A runtime function never called has no entry.
std::map<std::string, std::uint64_t> read_device_report(const std::string& path);

}  // namespace tavik::test
