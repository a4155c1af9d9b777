// The odd powers witness^1, witness^3, ..., witness^(2T-1) of a test in the
// NTT domain, and the restore of the start state that building them used
// as scratch.
#pragma once

#include "engine/engine_run.h"

namespace tavik {

// Fills slots 1 .. 2^(window_bits-1) - 1 of mul0/mul1 (slot 0 was filled at
// set-up), then puts the start residues back into the residue pair and the
// start digits into `folded`, and waits for the stream.
void build_odd_power_table(EngineRun& run);

}  // namespace tavik
