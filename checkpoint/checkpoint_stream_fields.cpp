/*
 * Writes and reads checkpoint integers as fixed-width little-endian byte runs, in the same byte
 * order the digest feeds them.
 */
#include "checkpoint/checkpoint_stream_fields.h"

#include <stdexcept>

namespace tavik {

namespace {

template <int Size>
void write_little_endian(std::ostream& out, uint64_t value) {
  char bytes[Size];
  // Each shift drops the bytes already written, and the cast keeps the low 8 bits.
  for (int i = 0; i < Size; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.write(bytes, Size);
}

template <int Size>
uint64_t read_little_endian(std::istream& in, const std::string& path) {
  unsigned char bytes[Size];
  in.read(reinterpret_cast<char*>(bytes), Size);
  if (in.fail()) throw std::runtime_error("checkpoint is truncated: " + path);
  uint64_t value = 0;
  // The value is built from the last byte down, so the bytes 01 00 00 00 give 1.
  for (int i = Size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

void checkpoint_write_u32(std::ostream& out, uint32_t value) { write_little_endian<4>(out, value); }

void checkpoint_write_u64(std::ostream& out, uint64_t value) { write_little_endian<8>(out, value); }

uint32_t checkpoint_read_u32(std::istream& in, const std::string& path) {
  // Only 4 bytes were read, so the value fits and the cast loses nothing.
  return static_cast<uint32_t>(read_little_endian<4>(in, path));
}

uint64_t checkpoint_read_u64(std::istream& in, const std::string& path) {
  return read_little_endian<8>(in, path);
}

}  // namespace tavik
