/*
 * Builds checkpoint file images directly in test code. Header fields are written little-endian at
 * fixed offsets, followed by each digit as a 4-byte word. The image is then sealed with a SHA-256
 * digest written into the header. Tests can change bytes afterwards and call
 * reseal_checkpoint_image to make the digest match again, or leave it stale on purpose. Whole
 * images go to and from disk through the file helpers.
 */
#include "tests/support/checkpoint_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "checkpoint/checkpoint_sha256.h"

namespace tavik::test {

namespace {

void put_le(Bytes& image, std::size_t offset, uint64_t value, int size) {
  // Byte i holds bits 8i to 8i + 7. For example, 0x0102 written with size 4 gives 02 01 00 00.
  // at() throws std::out_of_range if the field runs past the image end.
  for (int i = 0; i < size; ++i) image.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void put_u32(Bytes& image, std::size_t offset, uint32_t value) { put_le(image, offset, value, 4); }

void put_u64(Bytes& image, std::size_t offset, uint64_t value) { put_le(image, offset, value, 8); }

uint32_t stored_c_bits(int32_t c) { return c == -1 ? 0xFFFFFFFFu : static_cast<uint32_t>(c); }

Bytes checkpoint_file_image(const TavikCheckpoint& r) {
  // Header plus 4 bytes per digit, zero-filled so any byte not written below stays 0. One digit
  // gives kCheckpointHeaderBytes + 4.
  Bytes image(kCheckpointHeaderBytes + 4 * r.digits.size(), 0);
  std::copy(kTavikCheckpointMagic.begin(), kTavikCheckpointMagic.end(), image.begin());
  put_u32(image, 8, kTavikCheckpointVersion);
  put_u32(image, 12, stored_c_bits(r.c));
  put_u32(image, 16, r.g);
  put_u32(image, 20, r.ntt_log2);
  put_u32(image, 24, r.window_bits);
  put_u64(image, 28, r.k);
  put_u64(image, 36, r.b);
  put_u64(image, 44, r.n);
  put_u64(image, 52, r.witness);
  put_u64(image, 60, r.radix);
  put_u64(image, 68, r.fold_divisor);
  put_u64(image, 76, r.total_bits);
  put_u64(image, 84, r.processed_bits);
  put_u64(image, 92, r.multiplies);
  put_u64(image, 100, r.digits.size());
  for (std::size_t i = 0; i < r.digits.size(); ++i) {
    put_u32(image, kCheckpointHeaderBytes + 4 * i, r.digits[i]);
  }
  // Sealing comes last, after every field and digit is in place, since the digest covers them.
  reseal_checkpoint_image(image);
  return image;
}

void reseal_checkpoint_image(Bytes& image) {
  if (image.size() < kCheckpointHeaderBytes) throw std::logic_error("image shorter than header");
  CheckpointSha256 hasher;
  hasher.update(kTavikCheckpointDigestTag.data(), kTavikCheckpointDigestTag.size());
  // Hashed in this order: the tag, bytes [0, digest offset), then everything from the header end
  // onward. Bytes from the digest offset to the header end, the digest among them, never feed the
  // hash.
  hasher.update(image.data(), kCheckpointDigestOffset);
  hasher.update(image.data() + kCheckpointHeaderBytes, image.size() - kCheckpointHeaderBytes);
  const Sha256Digest digest = hasher.finalize();
  std::copy(digest.begin(), digest.end(), image.begin() + kCheckpointDigestOffset);
}

void write_file_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream state is checked after close, so a failed open, write or close all throw.
  if (!out) throw std::runtime_error("cannot write test file " + path);
}

Bytes read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_checkpoint_file(const std::string& path, const TavikCheckpoint& record) {
  write_file_bytes(path, checkpoint_file_image(record));
}

}  // namespace tavik::test
