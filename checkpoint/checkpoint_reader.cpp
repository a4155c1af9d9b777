/*
 * Parses a checkpoint in file order using the shared field lists. It rejects truncation, trailing
 * bytes, out-of-range fields and a digest mismatch, and returns the record only after all of these
 * checks pass.
 */
#include <array>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/shared_limits.h"
#include "checkpoint/checkpoint_digest.h"
#include "checkpoint/checkpoint_file.h"
#include "checkpoint/checkpoint_file_buffer.h"
#include "checkpoint/checkpoint_stream_fields.h"

namespace tavik {

namespace {

// Returns true when all Size bytes arrived, since a short read sets failbit.
template <std::size_t Size>
bool read_bytes(std::istream& in, std::array<uint8_t, Size>& bytes) {
  in.read(reinterpret_cast<char*>(bytes.data()), Size);
  return !in.fail();
}

}  // namespace

TavikCheckpoint read_tavik_checkpoint(const std::string& path) {
  const std::unique_ptr<CheckpointFileBuffer> file = open_checkpoint_for_reading(path);
  if (!file) throw std::runtime_error("cannot open checkpoint file: " + path);
  std::istream in(file.get());

  std::array<uint8_t, 8> magic;
  if (!read_bytes(in, magic)) throw std::runtime_error("checkpoint header is truncated: " + path);
  if (magic != kTavikCheckpointMagic) {
    throw std::runtime_error("unsupported TAVIK checkpoint format: " + path);
  }
  if (checkpoint_read_u32(in, path) != kTavikCheckpointVersion) {
    throw std::runtime_error("unsupported TAVIK checkpoint version: " + path);
  }

  TavikCheckpoint r;
  // The stored c is mapped back to +1 or -1 here; any other stored value throws.
  r.c = checkpoint_c_value(checkpoint_read_u32(in, path));
  for (uint32_t* field : checkpoint_u32_fields(r)) *field = checkpoint_read_u32(in, path);
  for (uint64_t* field : checkpoint_u64_fields(r)) *field = checkpoint_read_u64(in, path);
  // Checked before anything is sized by it: at most kMaxActiveLimbs digits.
  const uint64_t count = checkpoint_read_u64(in, path);
  if (count < 1 || count > uint64_t{kMaxActiveLimbs}) {
    throw std::runtime_error("checkpoint digit count is out of range: " + path);
  }
  Sha256Digest stored_digest;
  // The digest sits between the count and the digits, at byte 108 of the file; the digits start at
  // byte 140.
  if (!read_bytes(in, stored_digest)) {
    throw std::runtime_error("checkpoint digest is truncated: " + path);
  }
  r.digits.resize(count);
  for (uint32_t& digit : r.digits) digit = checkpoint_read_u32(in, path);

  char extra;
  // A successful get means bytes follow the last digit. A failed get without eof means a read
  // error rather than the end of the file.
  if (in.get(extra)) throw std::runtime_error("checkpoint has trailing data: " + path);
  if (!in.eof()) throw std::runtime_error("failed while checking checkpoint length: " + path);

  // Ranges are checked before hashing and the digest is compared last, so any record returned has
  // passed both checks.
  validate_checkpoint_shape(r);
  if (tavik_checkpoint_digest(r) != stored_digest) {
    throw std::runtime_error("checkpoint SHA-256 mismatch: " + path);
  }
  return r;
}

}  // namespace tavik
