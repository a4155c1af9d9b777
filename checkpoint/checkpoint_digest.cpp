/*
 * Hashes a record's fields in the writer's file order, so the digest covers every byte of the file
 * except its own 32. The reader recomputes it from the record it parsed and compares the two.
 */
#include "checkpoint/checkpoint_digest.h"

namespace tavik {

Sha256Digest tavik_checkpoint_digest(const TavikCheckpoint& checkpoint) {
  const TavikCheckpoint& r = checkpoint;
  CheckpointSha256 hasher;
  hasher.update(kTavikCheckpointDigestTag.data(), kTavikCheckpointDigestTag.size());
  hasher.update(kTavikCheckpointMagic.data(), kTavikCheckpointMagic.size());
  checkpoint_sha_u32(hasher, kTavikCheckpointVersion);
  checkpoint_sha_u32(hasher, checkpoint_c_field(r.c));
  for (const uint32_t* field : checkpoint_u32_fields(r)) checkpoint_sha_u32(hasher, *field);
  for (const uint64_t* field : checkpoint_u64_fields(r)) checkpoint_sha_u64(hasher, *field);
  // The count is hashed before the digits because the file stores it just ahead of the digest
  // slot.
  checkpoint_sha_u64(hasher, r.digits.size());
  for (const uint32_t digit : r.digits) checkpoint_sha_u32(hasher, digit);
  return hasher.finalize();
}

}  // namespace tavik
