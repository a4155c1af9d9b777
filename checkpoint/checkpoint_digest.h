#pragma once

#include "checkpoint/checkpoint_sha256.h"
#include "checkpoint/tavik_checkpoint.h"

namespace tavik {

// SHA-256 of the digest tag, then every byte of the record's file except the
// digest itself, fed from the fields in file order. Throws on an invalid c.
Sha256Digest tavik_checkpoint_digest(const TavikCheckpoint& checkpoint);

}  // namespace tavik
