// The sliding-window step rule, the window count and the choice of the
// window width by cost within the free device memory.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exponent_bits.h"
#include "engine/window_selection.h"
#include "tests/engine/check_harness.h"
#include "tests/support/seeded_rng.h"

namespace {

using boost::multiprecision::cpp_int;
using tavik::choose_window;
using tavik::ExponentBits;
using tavik::WindowChoice;
using tavik::WindowMode;
using tavik::WindowRequest;

// 64 GiB of free memory, enough that memory never limits the width in the tests that pass it.
constexpr uint64_t kPlenty = uint64_t{64} << 30;
constexpr uint64_t kMiB = 1048576;

// Windows slide from the top with trailing zeros trimmed. For E = 1011, width 2 gives "1" at bit
// 3, skips bit 2, then "11", so 2 windows; width 3 gives "101" then "1". Twenty 1 bits need
// ceil(20 / w) windows, for example 4 at w = 6.
TEST(WindowCount, WorkedExamples) {
  struct Row {
    cpp_int e;
    std::vector<uint64_t> counts;  // for w = 1, 2, ...
    const char* reason;
  } rows[] = {
      {2, {1, 1, 1, 1, 1, 1, 1, 1}, "E = 2: one window at every width"},
      {11, {3, 2, 2, 1}, "E = 1011"},
      {(cpp_int(1) << 20) - 1, {20, 10, 7, 5, 4, 4, 3, 3}, "twenty 1 bits"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const ExponentBits bits(row.e);
    for (size_t w = 1; w <= row.counts.size(); ++w) {
      EXPECT_EQ(tavik::count_window_multiplies(bits, static_cast<int>(w)), row.counts[w - 1]) << w;
    }
  }
}

TEST(WindowCount, AgreesWithTheTextbookWalkOnRandomExponents) {
  tavik::test::SeededRng rng(20261216);
  for (int trial = 0; trial < 200; ++trial) {
    cpp_int e = 0;
    const int words = static_cast<int>(rng.uniform(1, 6));
    for (int i = 0; i < words; ++i) {
      // Sparse words give long zero runs, dense ones long windows.
      uint64_t word = rng.next();
      // ANDing three random words keeps each bit with probability 1/8.
      if (rng.uniform(0, 2) == 0) word &= rng.next() & rng.next();
      e = (e << 64) | word;
    }
    const ExponentBits bits(e);
    for (int w = 1; w <= 8; ++w) {
      ASSERT_EQ(tavik::count_window_multiplies(bits, w), tavik::test::textbook_window_count(e, w))
          << "E = " << e << ", w = " << w;
    }
  }
}

TEST(WindowStep, NeverReachesBelowBitZero) {
  const ExponentBits bits(cpp_int(0b1001));  // bits 3 and 0
  // Width 8 from bit 3 is clamped at bit 0, so the window is 1001 = 9, of length 4.
  const tavik::Window top = tavik::window_at(bits, 3, 8);
  EXPECT_EQ(top.low, 0);
  EXPECT_EQ(top.value, 9u);
  EXPECT_EQ(top.length, 4);
  EXPECT_EQ(top.slot(), 4);
  const tavik::Window narrow = tavik::window_at(bits, 3, 3);
  EXPECT_EQ(narrow.low, 3) << "bits 2 and 1 are 0, so the window shrinks to bit 3";
  EXPECT_EQ(narrow.value, 1u);
  // The zero run from bit 2 covers bits 2 and 1 and stops at the set bit 0. A limit of 1 cuts it
  // to 1, and for 8 = 1000 the run goes through bit 0 to the end.
  EXPECT_EQ(tavik::zero_run_length(bits, 2, 64), 2);
  EXPECT_EQ(tavik::zero_run_length(bits, 2, 1), 1);
  EXPECT_EQ(tavik::zero_run_length(ExponentBits(cpp_int(8)), 2, 64), 3) << "run ends after bit 0";
}

// The costs in the reasons equal the window count plus 2^(w-1) - 1; for example, width 3 on twenty
// 1 bits costs 7 + 3 = 10. planned_multiplies is the window count alone.
TEST(WindowChoice, AutomaticPicksTheCheapestAdmissibleWidth) {
  struct Row {
    cpp_int e;
    int bits;
    uint64_t planned;
    const char* reason;
  } rows[] = {
      {2, 1, 1, "costs 1, 2, 4, ...: width 1"},
      {11, 1, 3, "costs 3, 3, 5, 8: the tie keeps the smaller width"},
      {(cpp_int(1) << 20) - 1, 3, 7, "costs 20, 11, 10, 12, ...: width 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const WindowChoice choice = choose_window(ExponentBits(row.e), 1024, kPlenty, {});
    EXPECT_EQ(choice.mode, WindowMode::automatic);
    EXPECT_EQ(choice.window_bits, row.bits);
    EXPECT_EQ(choice.planned_multiplies, row.planned);
  }
}

TEST(WindowChoice, MemoryLimitsTheAutomaticWidth) {
  // A long dense exponent makes width 8 the cheapest when it fits.
  const ExponentBits bits((cpp_int(1) << 20000) - 1);
  const int t = 1 << 21;
  // 2^21 points at width 8 take 2^31 bytes, 1024 per point. In automatic mode, width 8 is taken
  // here only when free memory holds three such tables.
  const uint64_t table8 = tavik::window_table_bytes(t, 8);
  ASSERT_EQ(table8, uint64_t{2147483648});
  EXPECT_EQ(choose_window(bits, t, 3 * table8, {}).window_bits, 8) << "exactly three tables";
  EXPECT_EQ(choose_window(bits, t, 3 * table8 - 1, {}).window_bits, 7) << "one byte short";
  const uint64_t table2 = tavik::window_table_bytes(t, 2);
  // One byte below the width-2 table plus kWindowMemoryReserve, width 2 is refused and width 1 is
  // taken.
  EXPECT_EQ(choose_window(bits, t, table2 + tavik::kWindowMemoryReserve - 1, {}).window_bits, 1)
      << "the reserve rule";
  EXPECT_EQ(choose_window(bits, t, 0, {}).window_bits, 1) << "width 1 is always admissible";
}

TEST(WindowChoice, ForcedAndCheckpointWidths) {
  const ExponentBits bits((cpp_int(1) << 20) - 1);
  const uint64_t reserve = tavik::kWindowMemoryReserve;
  // In these requests the first field acts as the forced width and the second as the checkpoint's,
  // with 0 as none. Planned 4 is ceil(20 / 5).
  const WindowChoice forced = choose_window(bits, 1024, kPlenty, {5, 0});
  EXPECT_EQ(forced.mode, WindowMode::forced);
  EXPECT_EQ(forced.window_bits, 5);
  EXPECT_EQ(forced.planned_multiplies, 4u);

  // Width 4 on twenty 1 bits plans ceil(20 / 4) = 5 multiplies.
  const WindowChoice resumed = choose_window(bits, 1024, kPlenty, {4, 4});
  EXPECT_EQ(resumed.mode, WindowMode::checkpoint) << "a forced width equal to the checkpoint's";
  EXPECT_EQ(resumed.planned_multiplies, 5u);

  struct Refusal {
    uint64_t free_bytes;
    WindowRequest request;
    const char* message;
  } refusals[] = {
      {kPlenty, {3, 4}, "forced window size does not match checkpoint window size"},
      {reserve + 1024 * 8 - 1,
       {1, 0},
       "forced window table leaves less than 768 MiB of free GPU memory"},
      {reserve - 1, {0, 2}, "forced window table leaves less than 768 MiB of free GPU memory"},
  };
  // A normal return records a failure. Any exception other than runtime_error leaves the test, and
  // gtest fails it.
  for (const Refusal& r : refusals) {
    try {
      choose_window(bits, 1024, r.free_bytes, r.request);
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), r.message);
    }
  }
  // At 1024 points the width-1 table is 1024 * 8 = 8192 bytes, so the reserve plus 8192 is the
  // least free memory a forced width 1 accepts.
  EXPECT_EQ(choose_window(bits, 1024, reserve + 1024 * 8, {1, 0}).window_bits, 1)
      << "exactly the table and the reserve";
  EXPECT_EQ(choose_window(bits, 1024, reserve - 1, {}).window_bits, 1)
      << "the automatic mode never fails on memory";
  EXPECT_EQ(tavik::window_table_bytes(1 << 21, 8) / kMiB, 2048u);
}

}  // namespace
