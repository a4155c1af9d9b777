/*
 * Prints the usage text: a block-letter banner between two rules, a centred title and version,
 * then each command after the program name and each global option. The banner widths are checked
 * at compile time, so a line of the wrong width stops the build.
 */
#include "app/usage_text.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace tavik {

namespace {

// Counts the banner's columns. Each rule character takes three bytes, so a rule string is 264
// bytes long.
constexpr int kBannerWidth = 88;

// Block letters of the program name; every line is kBannerWidth characters.
constexpr std::string_view kBannerArt[] = {
    "               8888888888      .db.      88      88   888888   88    d8P'               ",
    "                   88         d8'`8b     88      88     88     88  d8P'                 ",
    "                   88        d8'  `8b    Y8.    .8P     88     88d8P'                   ",
    "                   88        88    88    `8b    d8'     88     888b.                    ",
    "                   88        88oooo88     Y8.  .8P      88     88 `8b.                  ",
    "                   88        88    88      Y8bd8P       88     88   `8b.                ",
    "                   88        88    88       `YP'      888888   88     `8b               ",
};

constexpr std::string_view kTitle = "TAVIK: probable-prime tester for k*b^n+/-1";
constexpr std::string_view kVersion = "Version 2.3 CUDA by TAVIK Dec 2026";

// Checked through the static_assert below, so an edited art line of the wrong length fails the
// build.
constexpr bool art_fits() {
  for (std::string_view line : kBannerArt) {
    if (line.size() != kBannerWidth) return false;
  }
  return true;
}
static_assert(art_fits());
// The margins are fixed by hand: 23 + 42 + 23 = 88 centres the title exactly. Changing its text
// means changing the size, the margin here and the one in display_banner together.
static_assert(kTitle.size() == 42 && 23 + kTitle.size() + 23 == kBannerWidth);
static_assert(kVersion.size() == 34 && 27 + kVersion.size() + 27 == kBannerWidth);

std::string banner_rule() {
  std::string rule;
  for (int i = 0; i < kBannerWidth; ++i) rule += "\xE2\x95\x90";  // U+2550 in UTF-8
  return rule;
}

// Pads both sides equally by the given margin and computes nothing, so callers must pass margins
// that fill kBannerWidth.
std::string centred(std::string_view text, std::size_t margin) {
  const std::string blanks(margin, ' ');
  return blanks + std::string(text) + blanks;
}

// Goes through stdio, unlike the std::cout lines of usage.
void print_banner_line(const std::string& line) { std::printf("%s\n", line.c_str()); }

constexpr const char* kCommandLines[] = {
    " --check <k*b^n+/-1> [Fermat-witness, default 2]",
    " --check <k> <b> <n> <c:+1|-1> [Fermat-witness, default 2]",
    " --checkpoint-info <checkpoint-file>",
    " --selftest",
    " --bench-square <k> <b> <n> <c:+1|-1> <iterations>",
    " --bench-mul <k> <b> <n> <c:+1|-1> <iterations>",
};

// The ranges in this text are written by hand. They match kMaxNttBlocks and kMaxWindowBits only as
// long as both are edited together.
constexpr const char* kOptionLines[] = {
    "  --force-ntt-blocks <1..4096>  disable auto-tuning and force the NTT block cap",
    "  --force-window-bits <1..8>    disable automatic sliding-window selection",
    "  --duty-percent <1..100>       full-check GPU duty cycle; default 100",
    "  --verify-cpp-int               repeat --check independently with Boost cpp_int on CPU",
    "  --tuning-cache-dir <path>      persistent NTT tuning cache; default .tavik_tuning_cache",
    "  --tuning-cache-max-age-hours N refresh cached tuning after N hours; default 24",
    "  --no-tuning-cache              disable persistent NTT tuning cache",
    "  --checkpoint <path>            save a portable SHA-256-protected check state",
    "  --checkpoint-every-bits <N>    periodic save interval; 0=end/interrupt only",
    "  --resume-checkpoint            require and resume the checkpoint file",
};

}  // namespace

void display_banner() {
  const std::string rule = banner_rule();
  print_banner_line(rule);
  for (std::string_view line : kBannerArt) print_banner_line(std::string(line));
  print_banner_line(rule);
  print_banner_line(centred(kTitle, 23));
  print_banner_line(centred(kVersion, 27));
}

void usage(const char* program) {
  display_banner();
  // std::cout is synchronised with stdio, so these lines follow the banner.
  std::cout << "TAVIK commands:\n";
  // With the program "./tavik", a line reads "  ./tavik --selftest". Each table entry starts with
  // the blank that follows the name.
  for (const char* line : kCommandLines) std::cout << "  " << program << line << '\n';
  std::cout << "global options (may appear anywhere):\n";
  for (const char* line : kOptionLines) std::cout << line << '\n';
}

}  // namespace tavik
