/*
 * Joins the compiler's date and time literals into one static string that callers never free.
 */
#include "app/build_stamp.h"

namespace tavik {

const char* build_stamp() { return __DATE__ "_" __TIME__; }

}  // namespace tavik
