// Written files byte for byte, read back, and the reader's answer to every
// kind of damaged file.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "checkpoint/checkpoint_file.h"
#include "tests/checkpoint/scratch_folder.h"
#include "tests/support/checkpoint_files.h"
#include "tests/support/checkpoint_samples.h"

namespace tavik {
namespace {

using test::Bytes;

// Returns the reader's exception text, or "accepted" when read_tavik_checkpoint returns normally;
// an exception not derived from runtime_error escapes and fails the test.
std::string read_failure(const std::string& path) {
  try {
    read_tavik_checkpoint(path);
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "accepted";
}

// Reads two hex digits per byte; a lone trailing digit is dropped, so "5441a" gives {0x54, 0x41}.
Bytes from_hex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class CheckpointFile : public test::ScratchFolder {};

// Files built with Python's struct and hashlib from the layout's table.
TEST_F(CheckpointFile, WriterMatchesIndependentlyBuiltFiles) {
  // The expected file for test::two_digit_checkpoint(), paired with it in cases below.
  const Bytes expected_small = from_hex(
      "5441564b434b3100010000000100000002000000020000000100000003000000000000000a0000000000000002"
      "000000000000000200000000000000640000000000000003000000000000000900000000000000040000000000"
      "000002000000000000000200000000000000f342f1719888d87c9d5dc1bd41a6085886c45598e722eaa8901a78"
      "d36e12e2e20b00000002000000");
  // Every field has its own distinct byte values, so a field written in the wrong order, width or
  // byte order cannot still match expected_wide.
  TavikCheckpoint wide;
  wide.k = 0x0102030405060708;
  wide.b = 0x1112131415161718;
  wide.n = 0x2122232425262728;
  wide.witness = 0x3132333435363738;
  // c = -1 exercises the stored form 0xFFFFFFFF that checkpoint_c_field gives for -1.
  wide.c = -1;
  wide.g = 0x41424344;
  wide.ntt_log2 = 5;
  wide.window_bits = 7;
  // 998244353 and 2^32 - 1 are the largest radix and fold_divisor that validate_checkpoint_shape
  // accepts.
  wide.radix = 998244353;
  wide.fold_divisor = 4294967295u;
  wide.total_bits = 0x5152535455565758;
  wide.processed_bits = 0x5152535455565700;
  wide.multiplies = 0x51525354555657;
  // 998244352 is radix - 1, the largest digit the range check allows.
  wide.digits = {998244352, 0, 0x01020304};
  const Bytes expected_wide = from_hex(
      "5441564b434b310001000000ffffffff44434241050000000700000008070605040302011817161514131211"
      "282726252423222138373635343332310100803b00000000ffffffff00000000585756555453525100575655"
      "5453525157565554535251000300000000000000049c61e4d3fd77c633158ee07e34ef2aa063bed8a4a77b14"
      "5b4775ee23c0b9750000803b0000000004030201");

  // The images are held by reference to the two locals above, which outlive the loop.
  const struct {
    TavikCheckpoint record;
    const Bytes& bytes;
  } cases[] = {{test::two_digit_checkpoint(), expected_small}, {wide, expected_wide}};
  for (const auto& c : cases) {
    const std::string path = path_of("golden.ckpt");
    // Each case is checked three ways: the writer's bytes, the test image builder's bytes, and the
    // record read back from the file.
    write_tavik_checkpoint(path, c.record);
    EXPECT_EQ(test::read_file_bytes(path), c.bytes);
    EXPECT_EQ(test::checkpoint_file_image(c.record), c.bytes) << "the test image builder";
    EXPECT_EQ(read_tavik_checkpoint(path), c.record);
  }
}

TEST_F(CheckpointFile, RoundTripsRecordsOfEverySize) {
  const TavikCheckpoint records[] = {
      test::one_digit_checkpoint(), test::two_digit_checkpoint(), test::wide_checkpoint(1000, 5),
      test::wide_checkpoint(1048576, 6),  // the longest transform's digits
  };
  for (const TavikCheckpoint& r : records) {
    SCOPED_TRACE(r.digits.size());
    const std::string path = path_of("round.ckpt");
    write_tavik_checkpoint(path, r);
    const Bytes bytes = test::read_file_bytes(path);
    // The file is 108 bytes of fields (digit count at offset 100), a 32-byte digest at 108..139,
    // then 4 bytes per digit from offset 140. Two digits therefore give 148 bytes.
    EXPECT_EQ(bytes.size(), 140 + 4 * r.digits.size());
    EXPECT_EQ(bytes, test::checkpoint_file_image(r));
    EXPECT_EQ(read_tavik_checkpoint(path), r);
  }
}

TEST_F(CheckpointFile, OverwritesThePreviousCheckpoint) {
  const std::string path = path_of("run.ckpt");
  write_tavik_checkpoint(path, test::wide_checkpoint(50, 1));
  // A longer leftover temp file: if the writer reused it without truncating, bytes of 0xEE would
  // remain past the new record.
  test::write_file_bytes(path + ".tmp", Bytes(5000, 0xEE));  // a stale, longer temp file
  const TavikCheckpoint next = test::one_digit_checkpoint();
  write_tavik_checkpoint(path, next);
  EXPECT_EQ(read_tavik_checkpoint(path), next);
  // 144 = 140 + 4 bytes for the one digit.
  EXPECT_EQ(test::read_file_bytes(path).size(), 144u) << "the stale temp file was not truncated";
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// One row per line of the table of damaged files, built from a valid image.
struct DamageCase {
  std::function<void(Bytes&)> damage;
  // Messages from the reader's value checks carry no path; with_path says whether ": " and the
  // path follow.
  const char* message;  // followed by ": " and the path unless it ends otherwise
  bool with_path;
  const char* reason;
};

// resize could also grow the image, but every use here shortens it.
void truncate_to(Bytes& image, std::size_t size) { image.resize(size); }

// Each row starts from the 148-byte two-digit image. The offsets used are 8 for the version, 12
// for c, 44 for n, 60 for the radix, 84 for processed_bits, 100 for the count, 108 for the digest
// and 140 for the digits. Rows without a reseal show that the ranges are checked before the
// digest.
const DamageCase kDamageCases[] = {
    {[](Bytes& i) { truncate_to(i, 0); }, "checkpoint header is truncated", true, "empty file"},
    {[](Bytes& i) { truncate_to(i, 7); }, "checkpoint header is truncated", true, "7 bytes"},
    {[](Bytes& i) { i[0] = 'X'; }, "unsupported TAVIK checkpoint format", true, "first byte"},
    {[](Bytes& i) { i[7] = '2'; }, "unsupported TAVIK checkpoint format", true, "the NUL"},
    {[](Bytes& i) { truncate_to(i, 8); }, "checkpoint is truncated", true, "magic only"},
    {[](Bytes& i) { truncate_to(i, 11); }, "checkpoint is truncated", true, "magic, 3 bytes"},
    {[](Bytes& i) { test::put_u32(i, 8, 2); }, "unsupported TAVIK checkpoint version", true,
     "version 2"},
    {[](Bytes& i) { test::put_u32(i, 8, 0); }, "unsupported TAVIK checkpoint version", true,
     "version 0"},
    {[](Bytes& i) { test::put_u32(i, 12, 0); }, "checkpoint contains an invalid c value", false,
     "stored c 0"},
    {[](Bytes& i) { test::put_u32(i, 12, 2), truncate_to(i, 16); },
     "checkpoint contains an invalid c value", false, "the file ends right after a bad c"},
    {[](Bytes& i) { truncate_to(i, 14); }, "checkpoint is truncated", true, "inside c"},
    {[](Bytes& i) { truncate_to(i, 16); }, "checkpoint is truncated", true, "before g"},
    {[](Bytes& i) { truncate_to(i, 60); }, "checkpoint is truncated", true, "before radix"},
    {[](Bytes& i) { truncate_to(i, 107); }, "checkpoint is truncated", true, "inside the count"},
    {[](Bytes& i) { test::put_u64(i, 100, 0); }, "checkpoint digit count is out of range", true,
     "count 0"},
    {[](Bytes& i) { test::put_u64(i, 100, 1048609); }, "checkpoint digit count is out of range",
     true, "count above the bound"},
    {[](Bytes& i) { test::put_u64(i, 100, ~uint64_t{0}); },
     "checkpoint digit count is out of range", true, "count 2^64 - 1"},
    {[](Bytes& i) { test::put_u64(i, 100, 1ull << 32 | 2); },
     "checkpoint digit count is out of range", true, "a count whose low half is right"},
    {[](Bytes& i) { truncate_to(i, 108); }, "checkpoint digest is truncated", true, "no digest"},
    {[](Bytes& i) { truncate_to(i, 139); }, "checkpoint digest is truncated", true,
     "one digest byte short"},
    {[](Bytes& i) { truncate_to(i, 140); }, "checkpoint is truncated", true, "no digits"},
    {[](Bytes& i) { truncate_to(i, 147); }, "checkpoint is truncated", true, "last byte gone"},
    {[](Bytes& i) { test::put_u64(i, 100, 3); }, "checkpoint is truncated", true,
     "a count one above the digits present"},
    {[](Bytes& i) { test::put_u64(i, 100, 1048608); }, "checkpoint is truncated", true,
     "the largest count, two digits present"},
    {[](Bytes& i) { i.push_back(0); }, "checkpoint has trailing data", true, "one byte appended"},
    {[](Bytes& i) { test::put_u64(i, 100, 1); }, "checkpoint has trailing data", true,
     "a count one below the digits present"},
    {[](Bytes& i) { test::put_u64(i, 44, 0), test::reseal_checkpoint_image(i); },
     "checkpoint contains invalid expression metadata", false, "n = 0, digest recomputed"},
    {[](Bytes& i) { test::put_u64(i, 44, 0); }, "checkpoint contains invalid expression metadata",
     false, "n = 0: the ranges are checked before the digest"},
    {[](Bytes& i) { test::put_u32(i, 140, 100), test::reseal_checkpoint_image(i); },
     "checkpoint contains a digit outside the radix range", false, "digit = radix"},
    {[](Bytes& i) { test::put_u64(i, 84, 5); }, "checkpoint SHA-256 mismatch", true,
     "processed_bits changed within range"},
    {[](Bytes& i) { i[144] ^= 1; }, "checkpoint SHA-256 mismatch", true, "a digit changed"},
    {[](Bytes& i) { i[108] ^= 0x80; }, "checkpoint SHA-256 mismatch", true, "the digest changed"},
    {[](Bytes& i) { i[139] ^= 1; }, "checkpoint SHA-256 mismatch", true, "last digest byte"},
};

// Expected text is the message, plus ": " and the path when with_path is set.
TEST_F(CheckpointFile, EachDamagedFileGetsItsMessage) {
  const std::string path = path_of("damaged.ckpt");
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.reason);
    Bytes image = test::checkpoint_file_image(test::two_digit_checkpoint());
    c.damage(image);
    test::write_file_bytes(path, image);
    EXPECT_EQ(read_failure(path), std::string(c.message) + (c.with_path ? ": " + path : ""));
  }
}

TEST_F(CheckpointFile, MissingOrUnreadableFiles) {
  const std::string missing = path_of("missing.ckpt");
  EXPECT_EQ(read_failure(missing), "cannot open checkpoint file: " + missing);
  const std::string no_folder = path_of("no/such/folder.ckpt");
  EXPECT_EQ(read_failure(no_folder), "cannot open checkpoint file: " + no_folder);
}

// Tries every prefix length from 0 to 147. The message changes at 8 bytes (magic), 108 (fields and
// count), and 140 (digest), and any shorter digit area is plain truncation.
TEST_F(CheckpointFile, EveryTruncationIsRefused) {
  const Bytes image = test::checkpoint_file_image(test::two_digit_checkpoint());
  const std::string path = path_of("short.ckpt");
  for (std::size_t size = 0; size < image.size(); ++size) {
    test::write_file_bytes(path, Bytes(image.begin(), image.begin() + size));
    const char* expected = size < 8     ? "checkpoint header is truncated: "
                           : size < 108 ? "checkpoint is truncated: "
                           : size < 140 ? "checkpoint digest is truncated: "
                                        : "checkpoint is truncated: ";
    EXPECT_EQ(read_failure(path), expected + path) << size << " bytes";
  }
}

// Which messages a change of one byte may give, by where the byte lies.
std::vector<std::string> messages_for_byte(std::size_t offset, const std::string& path) {
  const std::string format = "unsupported TAVIK checkpoint format: " + path;
  const std::string version = "unsupported TAVIK checkpoint version: " + path;
  const std::string mismatch = "checkpoint SHA-256 mismatch: " + path;
  if (offset < 8) return {format};
  if (offset < 12) return {version};
  if (offset < 16) return {"checkpoint contains an invalid c value"};
  if (offset >= 100 && offset < 108) {
    return {"checkpoint digit count is out of range: " + path, "checkpoint is truncated: " + path,
            "checkpoint has trailing data: " + path};
  }
  if (offset >= 108 && offset < 140) return {mismatch};
  return {mismatch,
          "checkpoint contains invalid expression metadata",
          "checkpoint contains invalid representation metadata",
          "checkpoint contains invalid radix or divisor",
          "checkpoint contains invalid progress metadata",
          "checkpoint contains an invalid digit count",
          "checkpoint contains a digit outside the radix range"};
}

// 144 offsets times 9 masks make 1296 damaged files; mask 0xFF flips the whole byte.
TEST_F(CheckpointFile, EveryBitOfASmallFileMatters) {
  const Bytes image = test::checkpoint_file_image(test::one_digit_checkpoint());
  ASSERT_EQ(image.size(), 144u);
  const std::string path = path_of("flipped.ckpt");
  for (std::size_t offset = 0; offset < image.size(); ++offset) {
    for (const uint8_t mask : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
      Bytes damaged = image;
      damaged[offset] ^= mask;
      test::write_file_bytes(path, damaged);
      const std::string message = read_failure(path);
      const std::vector<std::string> allowed = messages_for_byte(offset, path);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), message), allowed.end())
          << "byte " << offset << " ^ " << int{mask} << ": " << message;
    }
  }
}

// Both counts lie within the reader's bound, so all digits are read; the range check then refuses
// them with its path-less message, because 2^21 points hold at most 2^20 digits.
TEST_F(CheckpointFile, CountsNearTheBound) {
  const std::string path = path_of("big.ckpt");
  TavikCheckpoint r = test::two_digit_checkpoint();
  r.ntt_log2 = 21;
  r.digits.assign(1048577, 0);
  test::write_checkpoint_file(path, r);
  EXPECT_EQ(read_failure(path), "checkpoint contains an invalid digit count")
      << "2^20 + 1 digits are read whole, then refused by the range check";
  r.digits.assign(1048608, 1);
  test::write_checkpoint_file(path, r);
  EXPECT_EQ(read_failure(path), "checkpoint contains an invalid digit count")
      << "the largest count the reader takes";
}

}  // namespace
}  // namespace tavik
