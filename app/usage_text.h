#pragma once

namespace tavik {

// Writes the 11 banner lines, each 88 characters wide, with printf.
void display_banner();

// Writes the banner, the command lines for `program` (argv[0], unchanged)
// and the global options to standard output.
void usage(const char* program);

}  // namespace tavik
