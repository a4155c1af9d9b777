/*
 * Prints one line describing a checkpoint file: its expression, its progress, its representation
 * and a residue checksum of the stored digits.
 */
#include "checkpoint/checkpoint_info.h"

#include <iostream>
#include <sstream>
#include <string>

#include "app/commands.h"
#include "checkpoint/checkpoint_file.h"
#include "checkpoint/residue_checksum.h"

namespace tavik {

std::pair<uint64_t, uint64_t> checkpoint_residue_checksum(const TavikCheckpoint& checkpoint) {
  // Digits are stored least significant first, so digits {3, 1} with radix 10 give 13 modulo each
  // modulus: (13, 13).
  return residue_checksum(checkpoint.digits.data(), checkpoint.digits.size(), checkpoint.radix);
}

// Reads and verifies the whole file before anything is printed.
void run_tavik_checkpoint_info(const char* path) {
  const TavikCheckpoint r = read_tavik_checkpoint(path);
  const auto [first, second] = checkpoint_residue_checksum(r);
  std::ostringstream line;
  // ntt_length is 1 << ntt_log2, which the reader's shape check has already bounded. c is printed
  // as its sign, so k=3, b=2, n=10, c=-1 reads "N=3*2^10-1".
  line << "checkpoint-info: path=" << path << ", N=" << r.k << "*" << r.b << "^" << r.n
       << (r.c == 1 ? "+1" : "-1") << ", witness=" << r.witness
       << ", processed_bits=" << r.processed_bits << "/" << r.total_bits
       << ", multiplies=" << r.multiplies << ", g=" << r.g << ", radix=" << r.radix
       << ", fold_divisor=" << r.fold_divisor << ", active_limbs=" << r.digits.size()
       << ", ntt_length=" << (uint64_t{1} << r.ntt_log2) << ", window_bits=" << r.window_bits
       << ", checksum=" << first << ":" << second << "\n";
  std::cout << line.str();
}

}  // namespace tavik
