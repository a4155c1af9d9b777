#pragma once

#include <cstdint>
#include <utility>

#include "checkpoint/tavik_checkpoint.h"

namespace tavik {

// The residue checksum of the record's stored digits.
std::pair<uint64_t, uint64_t> checkpoint_residue_checksum(const TavikCheckpoint& checkpoint);

}  // namespace tavik
