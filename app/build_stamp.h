#pragma once

namespace tavik {

// This program's compile date and time, as "Sep  6 2026_22:38:50"; part of
// the tuning-cache key. Recompiled at every build of the program.
const char* build_stamp();

}  // namespace tavik
