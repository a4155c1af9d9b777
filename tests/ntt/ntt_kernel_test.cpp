// The stage, tile and element-wise kernels through their launchers under
// grids and blocks other than the drivers' own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_device/control.h"
#include "ntt/ntt_stage_kernels.h"
#include "ntt/ntt_tile_kernels.h"
#include "tests/ntt/ntt_test_support.h"

namespace {

using namespace tavik;
using namespace tavik::test;

class NttKernelTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override {
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cpu_device::reset_for_test();
  }
};

NttLaunchShape shape(unsigned grid_x, unsigned grid_y, unsigned block_x) {
  NttLaunchShape s;
  s.grid_x = grid_x;
  s.grid_y = grid_y;
  s.block_x = block_x;
  return s;
}

// Converts each residue to Montgomery form with its own prime, the form the kernels take as input.
ResiduePair mont_pair(const ResiduePair& plain) {
  ResiduePair mont = plain;
  for (int q = 0; q < 2; ++q) {
    for (uint32_t& v : mont[q]) v = to_mont_reference(v, kPrimes[q]);
  }
  return mont;
}

void upload(DeviceNtt::Pair& pair, const ResiduePair& values) {
  pair.r0.upload(values[0]);
  pair.r1.upload(values[1]);
}

enum class Stage { forward, inverse, inverse_scaled };

// Forward passes go through the DIF launcher and inverse ones through DIT. Only the scaled DIT
// variant uses scale0 and scale1, one factor per prime.
void launch_stage(Stage stage, int levels, NttLaunchShape launch, uint32_t* a0, uint32_t* a1,
                  const StageTwiddles& tw, int block_len, int items, uint32_t scale0,
                  uint32_t scale1) {
  switch (stage) {
    case Stage::forward:
      launch_ntt_stage_dif_mont(levels, launch, cudaStreamPerThread, a0, a1, tw, block_len, items);
      break;
    case Stage::inverse:
      launch_ntt_stage_dit_mont(levels, launch, cudaStreamPerThread, a0, a1, tw, block_len, items);
      break;
    case Stage::inverse_scaled:
      launch_ntt_stage_dit_mont_scaled(levels, launch, cudaStreamPerThread, a0, a1, tw, block_len,
                                       items, scale0, scale1);
      break;
  }
}

// One stage pass over `values` (Montgomery form) of 2^log2 points whose top
// level is `top`, with the tables of `ntt`.
ResiduePair run_stage(const DeviceNtt& ntt, Stage stage, int levels, int top, NttLaunchShape launch,
                      const ResiduePair& values, uint32_t scale0 = 0, uint32_t scale1 = 0) {
  DeviceNtt::Pair a(ntt.length());
  upload(a, values);
  StageTwiddles tw;
  for (int t = 0; t < levels; ++t) {
    // Forward tables run from level top downward and inverse ones upward to top. With levels 3 and
    // top 7, forward uses 7, 6, 5 and inverse uses 5, 6, 7, each a pointer into the per-prime
    // table at offsets()[level].
    const int level = stage == Stage::forward ? top - t : top - levels + 1 + t;
    const bool inverse = stage != Stage::forward;
    tw.prime0[t] = (inverse ? ntt.inv(0) : ntt.fwd(0)) + ntt.offsets()[level];
    tw.prime1[t] = (inverse ? ntt.inv(1) : ntt.fwd(1)) + ntt.offsets()[level];
  }
  // Each item is one group of 2^levels points, so 512 points at levels 3 give 64 items; block_len
  // is 2^top.
  const int items = static_cast<int>(ntt.length() >> levels);
  launch_stage(stage, levels, launch, a.r0.get(), a.r1.get(), tw, 1 << top, items, scale0, scale1);
  // Launch errors are checked before the download, so a failed launch is not mistaken for a wrong
  // result.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  return DeviceNtt::download(a);
}

TEST_F(NttKernelTest, StagePassesDoNotDependOnTheGrid) {
  SeededRng rng(707);
  const DeviceNtt ntt(9);
  const ResiduePair values = mont_pair(random_pair(rng, ntt.length()));
  const NttLaunchShape launches[] = {
      shape(2, 3, 4),   // grid.x > 1 and a tiny block
      shape(1, 1, 1),   // one thread walks every item
      shape(1, 7, 64),  // a grid that does not divide the items
      shape(3, 1, 1024),
  };
  for (Stage stage : {Stage::forward, Stage::inverse, Stage::inverse_scaled}) {
    for (int levels = 1; levels <= 4; ++levels) {
      // A top level below ntt_log2 gives several blocks; top = levels gives e = 1.
      for (int top : {levels, 7, 9}) {
        SCOPED_TRACE("stage " + std::to_string(static_cast<int>(stage)) + " levels " +
                     std::to_string(levels) + " top " + std::to_string(top));
        const int items = static_cast<int>(ntt.length() >> levels);
        // 256 threads per block and grid_y = ceil(items / 256). At levels 1 the 512 points give
        // 256 items, so one block.
        const NttLaunchShape drivers_own = shape(1, (items + 255) / 256, 256);
        const ResiduePair want = run_stage(ntt, stage, levels, top, drivers_own, values, 5, 7);
        for (const NttLaunchShape& launch : launches) {
          // Every other grid and block shape must give exactly that reference result.
          ASSERT_EQ(run_stage(ntt, stage, levels, top, launch, values, 5, 7), want);
        }
      }
    }
  }
}

TEST_F(NttKernelTest, ScaledPassIsTheUnscaledPassTimesAPlainFactor) {
  SeededRng rng(808);
  const DeviceNtt ntt(8);
  const ResiduePair values = mont_pair(random_pair(rng, ntt.length()));
  const NttLaunchShape launch = shape(1, 1, 256);
  for (int levels = 1; levels <= 4; ++levels) {
    SCOPED_TRACE(levels);
    const ResiduePair unscaled = run_stage(ntt, Stage::inverse, levels, 8, launch, values);
    // Scaling by mont_one, which is 2^32 mod p, multiplies by 1 after the Montgomery division, so
    // the result equals the unscaled pass.
    EXPECT_EQ(run_stage(ntt, Stage::inverse_scaled, levels, 8, launch, values,
                        NttPrime<0>::mont_one, NttPrime<1>::mont_one),
              unscaled);
    ResiduePair plain = unscaled;
    for (int q = 0; q < 2; ++q) {
      for (uint32_t& v : plain[q]) v = from_mont_reference(v, kPrimes[q]);
    }
    // Scaling by plain 1 multiplies by 2^-32, which takes each value out of Montgomery form.
    EXPECT_EQ(run_stage(ntt, Stage::inverse_scaled, levels, 8, launch, values, 1, 1), plain);
  }
}

// A single pass that is the whole transform: forward, then the scaled
// inverse with 2^-k turns Montgomery inputs into their plain values.
TEST_F(NttKernelTest, OnePassRoundTrip) {
  SeededRng rng(909);
  for (int levels = 1; levels <= 4; ++levels) {
    SCOPED_TRACE(levels);
    const DeviceNtt ntt(levels);
    const ResiduePair plain = random_pair(rng, ntt.length());
    // The top level equals ntt_log2, so one pass covers all 2^levels points.
    const ResiduePair forward =
        run_stage(ntt, Stage::forward, levels, levels, shape(1, 1, 256), mont_pair(plain));
    EXPECT_EQ(run_stage(ntt, Stage::inverse_scaled, levels, levels, shape(1, 1, 256), forward,
                        inverse_length(levels, kPrimes[0]), inverse_length(levels, kPrimes[1])),
              plain);
  }
}

// Only passes of 1 to 4 levels have kernels; any other count must not
// pass for a pass that did nothing.
TEST_F(NttKernelTest, StagePassOfAnUnexpectedSizeThrowsAndLaunchesNothing) {
  const DeviceNtt ntt(8);
  DeviceNtt::Pair a(ntt.length());
  const StageTwiddles unused;
  cpu_device::set_launch_trace(true);
  for (Stage stage : {Stage::forward, Stage::inverse, Stage::inverse_scaled}) {
    for (int levels : {0, 5, -1}) {
      SCOPED_TRACE("stage " + std::to_string(static_cast<int>(stage)) + " levels " +
                   std::to_string(levels));
      // message stays empty if nothing is thrown, so the find below fails for a launcher that
      // returned normally.
      std::string message;
      try {
        launch_stage(stage, levels, shape(1, 1, 256), a.r0.get(), a.r1.get(), unused, 256, 64, 1,
                     1);
      } catch (const std::runtime_error& error) {
        message = error.what();
      }
      EXPECT_NE(message.find("pass of " + std::to_string(levels) + " levels"), std::string::npos)
          << message;
    }
  }
  // The launch trace, switched on above, must stay empty: none of the nine refused calls launched
  // a kernel.
  EXPECT_TRUE(cpu_device::launch_trace().empty());
}

// Three tiles of 2048 = 2^11 points each, 6144 points in all.
constexpr int kTiles = 3;
constexpr std::size_t kTilePoints = 2048;

ResiduePair tile_slice(const ResiduePair& values, int tile) {
  ResiduePair slice;
  for (int q = 0; q < 2; ++q) {
    // Tile t covers points t * 2048 through (t + 1) * 2048 - 1 of each prime's vector.
    slice[q].assign(values[q].begin() + tile * kTilePoints,
                    values[q].begin() + (tile + 1) * kTilePoints);
  }
  return slice;
}

// Three tiles; tables of a longer transform, whose low eleven levels are
// the same as those of a 2048-point one.
class NttTileKernelTest : public NttKernelTest {
 protected:
  // Members are initialized in declaration order, ntt_ and then rng_, and x_ and y_ are drawn in
  // the body. Every test therefore sees the same operands from seed 1001.
  NttTileKernelTest() : ntt_(13), rng_(1001) {
    x_ = random_pair(rng_, kTiles * kTilePoints);
    y_ = random_pair(rng_, kTiles * kTilePoints);
  }

  // Plain values are converted to Montgomery form and transformed tile by tile with ntt_'s forward
  // tables. The result comes back in Montgomery form.
  ResiduePair forward_tiles(const ResiduePair& plain, NttLaunchShape launch) const {
    DeviceNtt::Pair a(kTiles * kTilePoints);
    upload(a, mont_pair(plain));
    launch_ntt_tile_dif_mont(launch, cudaStreamPerThread, a.r0.get(), a.r1.get(), ntt_.fwd(0),
                             ntt_.fwd(1), kTiles);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return DeviceNtt::download(a);
  }

  // Tile product of the transformed x (and y unless squaring), then 2^-11.
  ResiduePair product_tiles(bool square, NttLaunchShape launch) const {
    // Both operands are transformed with the drivers' own shape, so only the product launch
    // depends on launch.
    const NttLaunchShape drivers_own = shape(kTiles, 1, 256);
    DeviceNtt::Pair a(kTiles * kTilePoints), b(kTiles * kTilePoints);
    upload(a, forward_tiles(x_, drivers_own));
    upload(b, forward_tiles(y_, drivers_own));
    launch_ntt_tile_product_dit_mont(launch, cudaStreamPerThread, square, a.r0.get(), a.r1.get(),
                                     square ? nullptr : b.r0.get(), square ? nullptr : b.r1.get(),
                                     ntt_.inv(0), ntt_.inv(1), kTiles);
    const int n = kTiles * kTilePoints;
    // 6144 points at 256 threads per block make 24 blocks. inverse_length(11, p) scales by 2^-11,
    // and the product with a plain factor leaves Montgomery form, so the download holds plain
    // values.
    launch_scale2_from_mont(shape(n / 256, 1, 256), cudaStreamPerThread, a.r0.get(), a.r1.get(), n,
                            inverse_length(11, kPrimes[0]), inverse_length(11, kPrimes[1]));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return DeviceNtt::download(a);
  }

  DeviceNtt ntt_;
  SeededRng rng_;
  ResiduePair x_, y_;
};

TEST_F(NttTileKernelTest, ForwardTileIsEachTilesTransform) {
  const ResiduePair got = forward_tiles(x_, shape(2, 1, 256));  // 2 blocks for 3 tiles
  for (int tile = 0; tile < kTiles; ++tile) {
    const ResiduePair slice = tile_slice(x_, tile);
    for (int q = 0; q < 2; ++q) {
      const std::vector<uint32_t> dft = naive_dft(slice[q], kPrimes[q]);
      for (uint32_t k = 0; k < kTilePoints; ++k) {
        // Each tile's output sits at its tile offset plus the 11-bit reversal of k.
        ASSERT_EQ(got[q][tile * kTilePoints + bit_reverse(k, 11)],
                  to_mont_reference(dft[k], kPrimes[q]))
            << "tile " << tile << " prime " << q << " k " << k;
      }
    }
  }
}

TEST_F(NttTileKernelTest, TileProductIsEachTilesConvolution) {
  const ResiduePair product = product_tiles(false, shape(2, 1, 256));
  const ResiduePair square = product_tiles(true, shape(2, 1, 256));
  for (int tile = 0; tile < kTiles; ++tile) {
    SCOPED_TRACE("tile " + std::to_string(tile));
    const ResiduePair x = tile_slice(x_, tile);
    // product_tiles returns plain values, so each tile is compared with the plain cyclic
    // convolution of its operands.
    EXPECT_EQ(tile_slice(product, tile), cyclic_convolution(x, tile_slice(y_, tile)));
    EXPECT_EQ(tile_slice(square, tile), cyclic_convolution(x, x));
  }
}

TEST_F(NttTileKernelTest, TilesDoNotDependOnGridOrBlockSize) {
  const NttLaunchShape drivers_own = shape(kTiles, 1, 256);
  // References come from one block per tile with 256 threads.
  const ResiduePair forward = forward_tiles(x_, drivers_own);
  const ResiduePair product = product_tiles(false, drivers_own);
  const ResiduePair square = product_tiles(true, drivers_own);
  const NttLaunchShape launches[] = {
      shape(1, 1, 256),  // one block walks all tiles
      shape(2, 1, 256),  // fewer blocks than tiles
      shape(8, 1, 256),  // idle blocks
      shape(3, 1, 64),   // 32 points per thread
      shape(2, 1, 128),
      shape(1, 1, 1024),  // threads without radix-8 work still reach every barrier
  };
  for (const NttLaunchShape& launch : launches) {
    SCOPED_TRACE("grid " + std::to_string(launch.grid_x) + " block " +
                 std::to_string(launch.block_x));
    EXPECT_EQ(forward_tiles(x_, launch), forward);
    EXPECT_EQ(product_tiles(false, launch), product);
    EXPECT_EQ(product_tiles(true, launch), square);
  }
}

// 300 elements on 2 blocks of 256: threads 300 .. 511 write nothing.
TEST_F(NttKernelTest, ElementwiseKernelsStopAtTheElementCount) {
  SeededRng rng(1102);
  const int elements = 300;
  const std::size_t size = 512;
  const ResiduePair plain = random_pair(rng, size);
  const ResiduePair values = mont_pair(plain);
  const ResiduePair other = mont_pair(random_pair(rng, size));
  const NttLaunchShape launch = shape(2, 1, 256);
  enum Kernel { square, multiply, scale };
  for (Kernel kernel : {square, multiply, scale}) {
    SCOPED_TRACE(kernel);
    DeviceNtt::Pair a(size), b(size);
    upload(a, values);
    upload(b, other);
    uint32_t* a0 = a.r0.get();
    uint32_t* a1 = a.r1.get();
    switch (kernel) {
      case square:
        launch_pointwise_square2_mont(launch, cudaStreamPerThread, a0, a1, elements);
        break;
      case multiply:
        launch_pointwise_mul2_mont(launch, cudaStreamPerThread, a0, a1, b.r0.get(), b.r1.get(),
                                   elements);
        break;
      case scale:  // factors 1 take the values out of Montgomery form
        launch_scale2_from_mont(launch, cudaStreamPerThread, a0, a1, elements, 1, 1);
        break;
    }
    const ResiduePair got = DeviceNtt::download(a);
    for (int q = 0; q < 2; ++q) {
      const uint32_t p = kPrimes[q];
      for (std::size_t i = 0; i < size; ++i) {
        const uint32_t x = plain[q][i];
        const uint32_t y = from_mont_reference(other[q][i], p);
        // Indices at or past 300 must keep their uploaded Montgomery value. Below that, square and
        // multiply give the Montgomery form of the plain product, and scale by 1 gives the plain
        // value.
        const uint32_t want = i >= static_cast<std::size_t>(elements) ? values[q][i]
                              : kernel == square   ? to_mont_reference(mul_mod(x, x, p), p)
                              : kernel == multiply ? to_mont_reference(mul_mod(x, y, p), p)
                                                   : x;
        ASSERT_EQ(got[q][i], want) << "prime " << q << " index " << i;
      }
    }
  }
}

TEST_F(NttKernelTest, ScaleByMontgomeryOneChangesNothing) {
  SeededRng rng(1203);
  const ResiduePair values = mont_pair(random_pair(rng, 1024));
  DeviceNtt::Pair a(1024);
  upload(a, values);
  // Scaling by mont_one is a Montgomery product with 2^32 mod p, which leaves every value
  // unchanged.
  launch_scale2_from_mont(shape(4, 1, 256), cudaStreamPerThread, a.r0.get(), a.r1.get(), 1024,
                          NttPrime<0>::mont_one, NttPrime<1>::mont_one);
  EXPECT_EQ(DeviceNtt::download(a), values);
}

}  // namespace
