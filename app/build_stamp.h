#pragma once

namespace tavik {

// Compile date and time of this program; part of the tuning-cache key.
const char* build_stamp();

}  // namespace tavik
