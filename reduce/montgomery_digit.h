// A canonical digit entering the residue pair for the next transform.
#pragma once

#include <cstdint>

#include "app/host_device.h"
#include "ntt/montgomery.h"

namespace tavik {

// mont_mul(u, 2^64 mod p) = u * 2^32 mod p, the Montgomery form of u < p.
TAVIK_HOST_DEVICE inline void store_montgomery_digit(uint32_t u, uint32_t* residue0,
                                                     uint32_t* residue1, int i) {
  residue0[i] = mont_mul<0>(u, NttPrime<0>::r2);
  residue1[i] = mont_mul<1>(u, NttPrime<1>::r2);
}

}  // namespace tavik
