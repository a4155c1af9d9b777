// Checkpoint files built byte by byte at their offsets, independently of the
// writer, so tests can make valid files and precisely damaged ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "checkpoint/tavik_checkpoint.h"

namespace tavik::test {

using Bytes = std::vector<uint8_t>;

// The stored form of c: 1, 0xFFFFFFFF for -1, any other value as its bits.
uint32_t stored_c_bits(int32_t c);

// The file image of a record with the digest over the tag and every byte but
// the digest. Nothing is validated: out-of-range records give their bytes too.
Bytes checkpoint_file_image(const TavikCheckpoint& record);

// SHA-256 of the tag and the image without its digest bytes, written into the
// image's digest field (after a test changed other bytes on purpose).
void reseal_checkpoint_image(Bytes& image);

void write_file_bytes(const std::string& path, const Bytes& bytes);
Bytes read_file_bytes(const std::string& path);

// The file image of `record`, written at `path`.
void write_checkpoint_file(const std::string& path, const TavikCheckpoint& record);

// Little-endian field of an image at a byte offset.
void put_u32(Bytes& image, std::size_t offset, uint32_t value);
void put_u64(Bytes& image, std::size_t offset, uint64_t value);

}  // namespace tavik::test
