// Little-endian integer fields of a checkpoint file, byte by byte.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace tavik {

// Leave the stream state alone; the writer tests it once after the flush.
void checkpoint_write_u32(std::ostream& out, uint32_t value);
void checkpoint_write_u64(std::ostream& out, uint64_t value);

// Throw "checkpoint is truncated: " + path when the bytes are not all there.
uint32_t checkpoint_read_u32(std::istream& in, const std::string& path);
uint64_t checkpoint_read_u64(std::istream& in, const std::string& path);

}  // namespace tavik
