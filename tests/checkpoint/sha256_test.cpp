// The hasher against the FIPS 180-4 vectors and hashlib digests, however the
// input is split.
#include "checkpoint/checkpoint_sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavik {
namespace {

// Lowercase hex, two characters per byte. `pair` holds two digits plus the terminating NUL, hence
// its size of 3.
std::string hex(const Sha256Digest& digest) {
  std::string text;
  char pair[3];
  for (const uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::string digest_in_one_call(const std::string& message) {
  CheckpointSha256 hasher;
  hasher.update(message.data(), message.size());
  return hex(hasher.finalize());
}

std::string digest_byte_by_byte(const std::string& message) {
  CheckpointSha256 hasher;
  // One update per byte fills the pending partial block one byte at a time.
  for (const char byte : message) hasher.update(&byte, 1);
  return hex(hasher.finalize());
}

// Pieces of 1, 2, 3, ... bytes, so pieces straddle every block position.
std::string digest_in_growing_pieces(const std::string& message) {
  CheckpointSha256 hasher;
  std::size_t at = 0;
  // Piece sizes grow 1, 2, 3, ..., and the last piece is cut to what remains. For a 64-byte
  // message the pieces are 1 through 10 (55 bytes), then 9.
  for (std::size_t piece = 1; at < message.size(); ++piece) {
    const std::size_t taken = std::min(piece, message.size() - at);
    hasher.update(message.data() + at, taken);
    // A zero-length update between pieces must leave the state unchanged.
    hasher.update(message.data(), 0);
    at += taken;
  }
  return hex(hasher.finalize());
}

// Whole 8-byte words through checkpoint_sha_u64, the rest through
// checkpoint_sha_u32 and single bytes; each word little-endian.
std::string digest_through_words(const std::string& message) {
  // Going through uint8_t first keeps char values above 0x7f from being sign-extended into the
  // word.
  const auto byte_at = [&](std::size_t i) { return uint64_t{static_cast<uint8_t>(message[i])}; };
  CheckpointSha256 hasher;
  std::size_t at = 0;
  for (; at + 8 <= message.size(); at += 8) {
    uint64_t word = 0;
    // Builds the word from the highest-addressed byte down, so byte at+0 ends up in the lowest 8
    // bits. The digest therefore matches only if checkpoint_sha_u64 hashes the word low byte
    // first.
    for (int i = 7; i >= 0; --i) word = word << 8 | byte_at(at + i);
    checkpoint_sha_u64(hasher, word);
  }
  for (; at + 4 <= message.size(); at += 4) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<uint32_t>(byte_at(at + i));
    checkpoint_sha_u32(hasher, word);
  }
  // The remaining 0 to 3 bytes go in one at a time.
  for (; at < message.size(); ++at) hasher.update(&message[at], 1);
  return hex(hasher.finalize());
}

struct Vector {
  std::string message;
  const char* digest;
  const char* reason;
};

// SHA-256 ends with a 0x80 byte and an 8-byte bit length in the last 64-byte block. So 55 + 1 + 8
// = 64 fits one block, while 56 pushes the length into a second. The 'a' runs sit on each side of
// these edges.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "empty message"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "one block"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "448 bits: the length no longer fits, two blocks"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1", "896 bits"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "one million a"},
    // Digests of runs of 'a' from Python's hashlib.
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
     "55: padding and length fill the one block exactly"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
     "56: the length goes to a second block"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34",
     "63: only the 0x80 byte fits"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
     "64: a whole block, then an empty one"},
    {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0",
     "65: one byte into the second block"},
    {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb",
     "119: one-block end after a full block"},
    {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c",
     "120: two-block end after a full block"},
    {std::string(128, 'a'), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e",
     "128: two whole blocks"},
};

TEST(CheckpointSha256, PublishedVectorsHoweverTheInputIsSplit) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.reason);
    EXPECT_EQ(digest_in_one_call(v.message), v.digest);
    EXPECT_EQ(digest_through_words(v.message), v.digest);
    // The million-byte message gets only the two fast paths here. Its growing-piece run has a test
    // of its own.
    if (v.message.size() <= 1000) {
      EXPECT_EQ(digest_byte_by_byte(v.message), v.digest);
      EXPECT_EQ(digest_in_growing_pieces(v.message), v.digest);
    }
  }
}

TEST(CheckpointSha256, MillionBytesInPieces) {
  // kVectors[4] is the million-byte message. Growing pieces feed it in 1414 updates, since 1 + 2 +
  // ... + 1414 = 1,000,405 is the first such sum to reach 1,000,000.
  const Vector& million = kVectors[4];
  EXPECT_EQ(digest_in_growing_pieces(million.message), million.digest);
}

TEST(CheckpointSha256, RefusesUseAfterFinalization) {
  CheckpointSha256 hasher;
  // A count of 0 must consume nothing, even though the pointer holds "abc".
  hasher.update("abc", 0);
  hasher.update("abc", 3);
  const Sha256Digest first = hasher.finalize();
  EXPECT_EQ(hex(first), kVectors[1].digest) << "a count of 0 changed nothing";

  // Each refused call must throw runtime_error with exactly the given text. A call that returns
  // normally is recorded as a failure.
  const auto expect_failure = [](auto&& call, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected " << message;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), message);
    }
  };
  const char* const kAfter = "checkpoint SHA-256 update after finalization";
  expect_failure([&] { hasher.update("x", 1); }, kAfter);
  expect_failure([&] { hasher.update("x", 0); }, kAfter);
  // Even a count that would overflow the total is reported as use after finalization, so the
  // finalized check comes before the size check.
  expect_failure([&] { hasher.update("x", std::numeric_limits<std::size_t>::max()); }, kAfter);
  expect_failure([&] { checkpoint_sha_u32(hasher, 7); }, kAfter);
  expect_failure([&] { checkpoint_sha_u64(hasher, 7); }, kAfter);
  expect_failure([&] { hasher.finalize(); }, "checkpoint SHA-256 finalized twice");
}

TEST(CheckpointSha256, RefusesInputBeyondSixtyFourBitsAndStaysUsable) {
  CheckpointSha256 hasher;
  hasher.update("ab", 2);
  try {
    // Two bytes already taken plus 2^64 - 2 gives 2^64, one past the largest total. The refusal
    // must come from the count alone, since the pointer has only one byte to read.
    hasher.update("c", std::numeric_limits<uint64_t>::max() - 1);
    ADD_FAILURE() << "a count past 2^64 - 1 bytes in total was accepted";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "checkpoint SHA-256 input is too large");
  }
  // "ab" followed by "c" must hash as "abc". That shows the refused call left the buffered bytes
  // and the running length as they were.
  hasher.update("c", 1);
  EXPECT_EQ(hex(hasher.finalize()), kVectors[1].digest) << "the refused call changed the state";
}

}  // namespace
}  // namespace tavik
