// The launches of both drivers for every ntt_log2, read from the CPU
// device's launch trace while the stream is captured (nothing runs).
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_device/control.h"
#include "ntt/ntt_drivers.h"
#include "ntt/twiddle_tables.h"
#include "tests/cpu_device/device_buffer.h"
#include "tests/ntt/ntt_cap_guard.h"

namespace {

using namespace tavik;
using namespace tavik::test;
using tavik::test::DeviceBuffer;

// The launch table: F/I = forward/inverse stage pass of the given radix,
// s = scaled, T = tile, TP = tile product, P = pointwise, S = scale.
struct PlanRow {
  // The levels of a row's tokens add up to this value: 21 = 4 + 4 + 2 from F16 F16 F4, plus the 11
  // levels the tile covers.
  int log2;
  const char* forward;
  const char* inverse;
};
// Up to log2 10 the transform is stage passes only. From 11 on, a tile pass does the last 11
// forward levels and the first inverse step, with the pointwise product folded into TP. The
// inverse's last stage pass carries the scaling, except at 11, where no stage is left and a
// separate S launch scales.
const PlanRow kPlan[] = {
    {1, "F2", "P I2s"},
    {2, "F4", "P I4s"},
    {3, "F8", "P I8s"},
    {4, "F16", "P I16s"},
    {5, "F16 F2", "P I16 I2s"},
    {6, "F8 F8", "P I8 I8s"},
    {7, "F16 F8", "P I16 I8s"},
    {8, "F16 F16", "P I16 I16s"},
    {9, "F8 F8 F8", "P I8 I8 I8s"},
    {10, "F16 F16 F4", "P I16 I16 I4s"},
    {11, "T", "TP S"},
    {12, "F2 T", "TP I2s"},
    {13, "F4 T", "TP I4s"},
    {14, "F8 T", "TP I8s"},
    {15, "F16 T", "TP I16s"},
    {16, "F16 F2 T", "TP I16 I2s"},
    {17, "F8 F8 T", "TP I8 I8s"},
    {18, "F16 F8 T", "TP I16 I8s"},
    {19, "F16 F16 T", "TP I16 I16s"},
    {20, "F8 F8 F8 T", "TP I8 I8 I8s"},
    {21, "F16 F16 F4 T", "TP I16 I16 I4s"},
};

// One predicted launch: the kernel name as the trace reports it, and its grid. Block shape is
// checked separately as a fixed 256.
struct Expected {
  std::string kernel;
  dim3 grid;
};

// Blocks for a stage pass are one per 256 work items, at least 1 and at most cap. For example, F2
// at log2 12 has 2048 items, which gives 8 blocks, or 4 blocks under cap 4.
int stage_grid_y(int cap, int items) { return std::min(cap, std::max(1, (items + 255) / 256)); }

// Turns one table row into the launches it should produce, in order. Grids are derived from n, cap
// and the token, and square changes only the names chosen for P and TP.
std::vector<Expected> expected_launches(const char* row, int log2, int cap, bool square) {
  const int n = 1 << log2;
  // The three name tables are indexed by the number of levels a pass does, 1 to 4, so entry 0 is
  // never reached.
  const char* forward_names[] = {"", "ntt_stage_2_dif_mont_kernel", "ntt_stage2_2_dif_mont_kernel",
                                 "ntt_stage3_2_dif_mont_kernel", "ntt_stage4_2_dif_mont_kernel"};
  const char* inverse_names[] = {"", "ntt_stage_2_mont_kernel", "ntt_stage2_2_mont_kernel",
                                 "ntt_stage3_2_dit_mont_kernel", "ntt_stage4_2_dit_mont_kernel"};
  const char* scaled_names[] = {
      "", "ntt_stage_2_mont_scaled_kernel", "ntt_stage2_2_mont_scaled_kernel",
      "ntt_stage3_2_dit_mont_scaled_kernel", "ntt_stage4_2_dit_mont_scaled_kernel"};
  std::vector<Expected> launches;
  std::istringstream tokens(row);
  for (std::string token; tokens >> token;) {
    if (token == "T" || token == "TP") {
      const char* name = token == "T" ? "ntt_tile_dif_mont_kernel"
                         : square     ? "ntt_tile_product_dit_mont_kernel<true>"
                                      : "ntt_tile_product_dit_mont_kernel<false>";
      // Tiles lie along x and are capped at n / 2048, with a minimum of 1. So log2 21 gives 1024
      // tiles, or 64 under cap 64.
      launches.push_back({name, dim3(std::max(1, std::min(cap, n / 2048)))});
    } else if (token == "P" || token == "S") {
      const char* name = token == "S" ? "scale2_from_mont_kernel"
                         : square     ? "pointwise_square2_mont_kernel"
                                      : "pointwise_mul2_mont_kernel";
      // Pointwise and scale launches ignore the cap. At log2 11, (2048 + 255) / 256 = 8 blocks,
      // even under cap 1.
      launches.push_back({name, dim3((n + 255) / 256)});
    } else {
      // stoi stops at the first non-digit, so a scaled token such as I16s still reads as radix 16.
      const int radix = std::stoi(token.substr(1));
      // Any radix other than 16, 8 or 4 is taken as a single radix-2 level.
      const int levels = radix == 16 ? 4 : radix == 8 ? 3 : radix == 4 ? 2 : 1;
      const char* name = token[0] == 'F'       ? forward_names[levels]
                         : token.back() == 's' ? scaled_names[levels]
                                               : inverse_names[levels];
      // Stage passes put their blocks along y with x fixed at 1. Each work item covers radix
      // elements, so items = n / radix.
      launches.push_back({name, dim3(1, stage_grid_y(cap, n / radix))});
    }
  }
  return launches;
}

class NttLaunchPlanTest : public ::testing::Test {
 protected:
  // Each test starts and ends from reset CPU-device state.
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override { cpu_device::reset_for_test(); }

  // The launches of one driver call, captured and never run.
  template <typename Enqueue>
  std::vector<cpu_device::LaunchRecord> captured(Enqueue enqueue) {
    cpu_device::clear_launch_trace();
    cpu_device::set_launch_trace(true);
    EXPECT_EQ(cudaStreamBeginCapture(cudaStreamPerThread, cudaStreamCaptureModeThreadLocal),
              cudaSuccess);
    enqueue();
    cudaGraph_t graph = nullptr;
    // Fails if a driver allocated, copied or synchronised during the capture.
    EXPECT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
    if (graph != nullptr) cudaGraphDestroy(graph);
    // Tracing goes off before the trace is read, so later work in the test is not appended to it.
    cpu_device::set_launch_trace(false);
    return cpu_device::launch_trace();
  }

  struct Buffers {
    explicit Buffers(int log2)
        : n(std::size_t{1} << log2), a0(n), a1(n), b0(n), b1(n), t0(n - 1), t1(n - 1) {}
    std::size_t n;
    DeviceBuffer<uint32_t> a0, a1, b0, b1, t0, t1;
  };

  static void forward_enqueue(int log2, Buffers& bufs) {
    ntt2_forward_dif_mont(bufs.a0.get(), bufs.a1.get(), log2, bufs.t0.get(), bufs.t1.get(),
                          make_twiddle_offsets(log2), cudaStreamPerThread);
  }

  static void inverse_enqueue(int log2, Buffers& bufs, bool square) {
    // Scale factors of 1 and 1 are enough here because only the launch sequence is compared. The
    // square case passes null for b0.
    ntt2_inverse_product_dit_mont(bufs.a0.get(), bufs.a1.get(), log2, bufs.t0.get(), bufs.t1.get(),
                                  make_twiddle_offsets(log2), 1, 1,
                                  square ? nullptr : bufs.b0.get(), bufs.b1.get(),
                                  cudaStreamPerThread);
  }

  std::vector<cpu_device::LaunchRecord> forward_launches(int log2, Buffers& bufs) {
    return captured([&] { forward_enqueue(log2, bufs); });
  }

  std::vector<cpu_device::LaunchRecord> inverse_launches(int log2, Buffers& bufs, bool square) {
    return captured([&] { inverse_enqueue(log2, bufs, square); });
  }

  // The cap the drivers read on each call; tests change it through cap_.set.
  NttCapGuard cap_;
};

void expect_launches(const std::vector<cpu_device::LaunchRecord>& got,
                     const std::vector<Expected>& want) {
  // ASSERT here returns only from this helper, so the calling loop goes on to its next case.
  ASSERT_EQ(got.size(), want.size());
  ASSERT_LE(got.size(), 4u) << "at most four launches per transform";
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    EXPECT_EQ(got[i].kernel, want[i].kernel);
    EXPECT_EQ(got[i].grid.x, want[i].grid.x);
    EXPECT_EQ(got[i].grid.y, want[i].grid.y);
    EXPECT_EQ(got[i].grid.z, 1u);
    // Every launch is expected to use a one-dimensional block of 256 threads.
    EXPECT_EQ(got[i].block.x, 256u);
    EXPECT_EQ(got[i].block.y, 1u);
    EXPECT_EQ(got[i].block.z, 1u);
  }
}

TEST_F(NttLaunchPlanTest, EveryLengthUnderEveryCap) {
  for (const PlanRow& row : kPlan) {
    // One set of buffers serves every cap and both inverse modes, since their contents never
    // matter.
    Buffers bufs(row.log2);
    // Cap 1 forces every capped grid down to 1. Cap 4096 exceeds the largest grid at log2 21 (2048
    // blocks for F4), so it leaves every grid uncapped.
    for (int cap : {1, 4, 64, 4096}) {
      SCOPED_TRACE("ntt_log2 " + std::to_string(row.log2) + " cap " + std::to_string(cap));
      cap_.set(cap);
      expect_launches(forward_launches(row.log2, bufs),
                      expected_launches(row.forward, row.log2, cap, false));
      for (bool square : {true, false}) {
        SCOPED_TRACE(square ? "square" : "multiply");
        expect_launches(inverse_launches(row.log2, bufs, square),
                        expected_launches(row.inverse, row.log2, cap, square));
      }
    }
  }
}

// Grids stated outright for the cases where the formula matters most.
TEST_F(NttLaunchPlanTest, NamedGrids) {
  struct Case {
    int log2, cap;
    bool forward;
    std::vector<std::pair<unsigned, unsigned>> grids;  // (x, y) of each launch
    const char* reason;
  } cases[] = {
      {1, 64, true, {{1, 1}}, "one radix-2 item on one block"},
      {1, 64, false, {{1, 1}, {1, 1}}, "pointwise and scaled radix 2 on one block"},
      {10, 64, false, {{4, 1}, {1, 1}, {1, 1}, {1, 1}}, "pointwise on 4 blocks"},
      {11, 1, false, {{1, 1}, {8, 1}}, "scale is not capped: 8 blocks under cap 1"},
      {12, 64, true, {{1, 8}, {2, 1}}, "radix 2 on 8 blocks, 2 tiles"},
      {12, 4, true, {{1, 4}, {2, 1}}, "radix 2 capped at 4"},
      {21, 64, true, {{1, 64}, {1, 64}, {1, 64}, {64, 1}}, "512 blocks and 1024 tiles capped"},
      {21, 4096, true, {{1, 512}, {1, 512}, {1, 2048}, {1024, 1}}, "uncapped top length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    cap_.set(c.cap);
    Buffers bufs(c.log2);
    // Inverse cases use the square variant, whose grids equal those of multiply because square
    // changes only kernel names.
    const auto got =
        c.forward ? forward_launches(c.log2, bufs) : inverse_launches(c.log2, bufs, true);
    ASSERT_EQ(got.size(), c.grids.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].grid.x, c.grids[i].first) << i;
      EXPECT_EQ(got[i].grid.y, c.grids[i].second) << i;
    }
  }
}

TEST_F(NttLaunchPlanTest, CapChangeTakesEffectAtTheNextCall) {
  Buffers bufs(21);
  cap_.set(2);
  // At log2 21 the last forward launch is the tile pass and the first inverse launch is TP. Both
  // show the cap directly in grid.x, since it is below the 1024 tiles.
  EXPECT_EQ(forward_launches(21, bufs).back().grid.x, 2u);
  cap_.set(3);
  EXPECT_EQ(forward_launches(21, bufs).back().grid.x, 3u);
  EXPECT_EQ(inverse_launches(21, bufs, true).front().grid.x, 3u);
}

// A failed launch throws its label with the runtime's text, and nothing
// after it is enqueued.
TEST_F(NttLaunchPlanTest, EveryLaunchIsCheckedWithItsLabel) {
  struct Case {
    int log2;
    bool forward, square;
    std::vector<const char*> labels;
  } cases[] = {
      {1, true, true, {"ntt_stage_2_dif_mont launch"}},
      {1,
       false,
       false,
       {"pointwise product fallback launch", "ntt_stage_2_inverse_dit_mont launch"}},
      {10,
       true,
       true,
       {"ntt_stage4_2_dif_mont launch", "ntt_stage4_2_dif_mont launch",
        "ntt_stage2_2_dif_mont launch"}},
      {10,
       false,
       true,
       {"pointwise product fallback launch", "ntt_stage4_2_inverse_dit_mont launch",
        "ntt_stage4_2_inverse_dit_mont launch", "ntt_stage2_2_inverse_dit_mont launch"}},
      {11, true, true, {"ntt_tile_dif_mont launch"}},
      {11,
       false,
       false,
       {"ntt_tile_product_dit_mont launch", "scale2_from_inverse_dit_mont launch"}},
      {14, true, true, {"ntt_stage3_2_dif_mont launch", "ntt_tile_dif_mont launch"}},
      {14,
       false,
       true,
       {"ntt_tile_product_dit_mont launch", "ntt_stage3_2_inverse_dit_mont launch"}},
      {16,
       false,
       true,
       {"ntt_tile_product_dit_mont launch", "ntt_stage4_2_inverse_dit_mont launch",
        "ntt_stage_2_inverse_dit_mont launch"}},
  };
  // The expected message suffix is ": " followed by the runtime's text for the injected error.
  const std::string text = std::string(": ") + cudaGetErrorString(cudaErrorInvalidConfiguration);
  for (const Case& c : cases) {
    Buffers bufs(c.log2);
    for (std::size_t n = 0; n < c.labels.size(); ++n) {
      SCOPED_TRACE("ntt_log2 " + std::to_string(c.log2) + " launch " + std::to_string(n));
      cpu_device::reset_for_test();
      // The injected failure hits launch number n + 1, so n launches should be recorded before it.
      // Each label list has one entry per launch of its transform, so every position gets a
      // failure.
      cpu_device::inject_fault("cudaLaunchKernel", n + 1, cudaErrorInvalidConfiguration);
      std::string message;
      const auto launches = captured([&] {
        // The error is caught inside the capture, so the capture still ends and the trace is still
        // returned.
        try {
          if (c.forward) {
            forward_enqueue(c.log2, bufs);
          } else {
            inverse_enqueue(c.log2, bufs, c.square);
          }
        } catch (const std::runtime_error& error) {
          message = error.what();
        }
      });
      // Labels name the kernel family, not the scaled variant: the scaled I2s of log2 1 reports
      // ntt_stage_2_inverse_dit_mont.
      EXPECT_EQ(message, c.labels[n] + text);
      // The failed launch itself is absent from the trace.
      EXPECT_EQ(launches.size(), n) << "launches after the failed one";
    }
  }
}

}  // namespace
