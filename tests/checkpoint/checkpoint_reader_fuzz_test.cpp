// Real files, randomly damaged: the reader never crashes, never asks for
// more memory than the largest digit array, and refuses every damaged file
// with one of its own messages.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "app/shared_limits.h"
#include "checkpoint/checkpoint_file.h"
#include "tests/checkpoint/allocation_watch.h"
#include "tests/checkpoint/scratch_folder.h"
#include "tests/support/checkpoint_files.h"
#include "tests/support/checkpoint_samples.h"

namespace tavik {
namespace {

using test::Bytes;

// Four bytes per digit at the largest digit count: no single request made while reading may exceed
// this.
constexpr std::size_t kLargestDigitArray = 4 * std::size_t{kMaxActiveLimbs};

// Messages that end in ": " and the file's path.
const char* const kPathMessages[] = {
    "cannot open checkpoint file: ",
    "checkpoint header is truncated: ",
    "unsupported TAVIK checkpoint format: ",
    "unsupported TAVIK checkpoint version: ",
    "checkpoint is truncated: ",
    "checkpoint digit count is out of range: ",
    "checkpoint digest is truncated: ",
    "checkpoint has trailing data: ",
    "failed while checking checkpoint length: ",
    "checkpoint SHA-256 mismatch: ",
};
// Messages that carry no path, from the checks on values.
const char* const kPlainMessages[] = {
    "checkpoint contains an invalid c value",
    "checkpoint contains invalid expression metadata",
    "checkpoint c must be -1 or +1",
    "checkpoint contains invalid representation metadata",
    "checkpoint contains invalid radix or divisor",
    "checkpoint contains invalid progress metadata",
    "checkpoint contains an invalid digit count",
    "checkpoint contains a digit outside the radix range",
};

// Accepts only exact matches, so extra or missing text around a known message fails.
bool is_reader_message(const std::string& message, const std::string& path) {
  for (const char* prefix : kPathMessages) {
    if (message == prefix + path) return true;
  }
  for (const char* plain : kPlainMessages) {
    if (message == plain) return true;
  }
  return false;
}

// One random change of the kinds a disk or a careless copy makes.
Bytes damage(const Bytes& image, test::SeededRng& rng) {
  Bytes out = image;
  // rng.uniform is used with inclusive bounds here, so values 0 to 4 pick the named cases and 5
  // falls to default.
  switch (rng.uniform(0, 5)) {
    case 0:  // truncation
      // At most size - 1 bytes are kept, so the file always gets shorter.
      out.resize(rng.uniform(0, out.size() - 1));
      break;
    case 1:  // flipped bytes
      for (uint64_t flips = rng.uniform(1, 4); flips > 0; --flips) {
        // XOR with a value from 1 to 255 always changes the chosen byte, though two flips of the
        // same byte can cancel.
        out[rng.uniform(0, out.size() - 1)] ^= static_cast<uint8_t>(rng.uniform(1, 255));
      }
      break;
    case 2:  // inserted bytes
      for (uint64_t n = rng.uniform(1, 8); n > 0; --n) {
        // The position may equal size(), which appends.
        out.insert(out.begin() + rng.uniform(0, out.size()), static_cast<uint8_t>(rng.next()));
      }
      break;
    case 3:  // deleted bytes
      // The empty() guard stops deletion from running past an empty image.
      for (uint64_t n = rng.uniform(1, 8); n > 0 && !out.empty(); --n) {
        out.erase(out.begin() + rng.uniform(0, out.size() - 1));
      }
      break;
    case 4:  // a random digit count, often large
      // Half the time a full random 64-bit count, otherwise a count near the bound, from 0 to two
      // past it.
      test::put_u64(out, 100, rng.uniform(0, 1) ? rng.next() : rng.uniform(0, kMaxActiveLimbs + 2));
      break;
    default:  // header and digits shifted against each other
      // Removes one of the first 140 bytes and appends one, so the length stays the same while
      // later fields, the digest and the digits slide by one.
      out.erase(out.begin() + rng.uniform(0, 139));
      out.push_back(static_cast<uint8_t>(rng.next()));
      break;
  }
  return out;
}

class CheckpointReaderFuzz : public test::ScratchFolder {};

TEST_F(CheckpointReaderFuzz, RefusesEveryDamagedFile) {
  const Bytes images[] = {
      test::checkpoint_file_image(test::one_digit_checkpoint()),
      test::checkpoint_file_image(test::two_digit_checkpoint()),
      test::checkpoint_file_image(test::wide_checkpoint(37, 9)),
  };
  const std::string path = path_of("fuzzed.ckpt");
  test::SeededRng rng(20251216);
  std::set<std::string> seen;
  int damaged_files = 0;
  for (int round = 0; round < 6000; ++round) {
    const Bytes& original = images[round % std::size(images)];
    const Bytes bytes = damage(original, rng);
    // Some damage leaves the image unchanged, such as writing the count already there, and such
    // files are not counted.
    if (bytes == original) continue;
    ++damaged_files;
    test::write_file_bytes(path, bytes);
    std::string message = "accepted";
    std::size_t largest = 0;
    {
      test::AllocationWatch watch;
      try {
        read_tavik_checkpoint(path);
      } catch (const std::runtime_error& failure) {
        message = failure.what();
      }
      largest = watch.largest_request();
    }
    ASSERT_TRUE(is_reader_message(message, path)) << "round " << round << ": " << message;
    ASSERT_LE(largest, kLargestDigitArray) << "round " << round;
    // Keeps the text before ": ", so each path-carrying message counts once; plain messages have
    // no ": " and are kept whole.
    seen.insert(message.substr(0, message.find(": ")));
  }
  EXPECT_GT(damaged_files, 5000);
  // At least 10 distinct messages show that the damage reached more than the first few checks.
  EXPECT_GE(seen.size(), 10u) << "the damage reached too few of the reader's checks";
}

// A count at the bound passes the range check, yet the reader must find the file too short without
// allocating for the claimed digits. Larger counts, up to 2^64 - 1, must be refused before any
// allocation.
TEST_F(CheckpointReaderFuzz, ClaimedDigitsAreBoundedWhateverTheFileHolds) {
  Bytes image = test::checkpoint_file_image(test::one_digit_checkpoint());
  const std::string path = path_of("claims.ckpt");
  const struct {
    uint64_t count;
    std::string message;
  } cases[] = {
      {kMaxActiveLimbs, "checkpoint is truncated: " + path},
      {kMaxActiveLimbs + 1, "checkpoint digit count is out of range: " + path},
      {uint64_t{1} << 62, "checkpoint digit count is out of range: " + path},
      {~uint64_t{0}, "checkpoint digit count is out of range: " + path},
  };
  for (const auto& c : cases) {
    test::put_u64(image, 100, c.count);
    test::write_file_bytes(path, image);
    test::AllocationWatch watch;
    try {
      read_tavik_checkpoint(path);
      ADD_FAILURE() << "accepted a count of " << c.count;
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(failure.what(), c.message) << c.count;
    }
    EXPECT_LE(watch.largest_request(), kLargestDigitArray) << c.count;
  }
}

}  // namespace
}  // namespace tavik
