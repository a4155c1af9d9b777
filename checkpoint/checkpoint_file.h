// Durable save and validated load of a checkpoint file.
#pragma once

#include <string>

#include "checkpoint/tavik_checkpoint.h"

namespace tavik {

// Validates the record, writes path + ".tmp" (a regular file, never reached
// through a link, with no other name), forces it to stable storage, renames
// it over `path` and forces the folder. Whatever fails, `path` holds the
// previous file or the new one, never a partial one. Throws on failure.
void write_tavik_checkpoint(const std::string& path, const TavikCheckpoint& checkpoint);

// Checks that the writer's first step could open path + ".tmp" and that no
// folder is at `path`, which the rename could never replace, failing with the
// writer's message: a test learns of a checkpoint path it cannot save to
// before any work is done. Changes nothing: an existing temporary file keeps
// its bytes, and one the probe created is removed again.
void probe_checkpoint_path(const std::string& path);

// Reads only a regular file (or a link to one), never blocking on anything
// else. Trusts nothing in the file: magic, version, every length, the ranges
// and the digest are checked before a record is returned. Never sizes the
// digit array beyond the largest digit count a run can have.
TavikCheckpoint read_tavik_checkpoint(const std::string& path);

}  // namespace tavik
