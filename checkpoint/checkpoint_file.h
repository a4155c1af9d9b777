// Durable save and validated load of a checkpoint file.
#pragma once

#include <string>

#include "checkpoint/tavik_checkpoint.h"

namespace tavik {

// Validates the record, writes path + ".tmp", forces it to stable storage,
// renames it over `path` and forces the folder. Whatever fails, `path` holds
// the previous file or the new one, never a partial one. Throws on failure.
void write_tavik_checkpoint(const std::string& path, const TavikCheckpoint& checkpoint);

// Trusts nothing in the file: magic, version, every length, the ranges and
// the digest are checked before a record is returned. Never sizes the digit
// array beyond the largest digit count a run can have.
TavikCheckpoint read_tavik_checkpoint(const std::string& path);

}  // namespace tavik
