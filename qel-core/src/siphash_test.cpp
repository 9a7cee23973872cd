/*
 * Checks the hash against fixed values, and that the way a message is split between writes does
 * not change it. Both tests draw their messages from one helper that counts bytes up from zero.
 */
#include "qel_core/siphash.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace qel_core::siphash::siphash_test {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// The reference vectors of SipHash-2-4 (key 00 01 .. 0f) check the rounds and
// the finishing block; the zero-key SipHash-1-3 values come from an
// independent implementation.
TEST(SipHash, KnownValues) {
  // The key's bytes read as two little-endian words, so byte 00 is the lowest of `k0`.
  constexpr std::uint64_t k0 = 0x0706050403020100ull;
  constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ull;
  struct Case {
    bool one_three;
    std::size_t length;  // of the message 00 01 02 ...
    std::uint64_t hash;
  };
  // Length 0 runs the finishing block alone, 15 leaves seven bytes in the tail after one full
  // word, and 64 ends on a word boundary with an empty tail.
  constexpr Case cases[] = {
      {false, 0, 0x726fdb47dd0e0e31ull},
      {false, 15, 0xa129ca6149be45e5ull},
      {true, 15, 0xf30eb725bb91c9eaull},
      {true, 64, 0x75e05fd5bbc870c6ull},
  };
  for (const auto& c : cases) {
    const auto message = counting_bytes(c.length);
    std::uint64_t hash = 0;
    if (c.one_three) {
      SipHasher13 hasher;
      hasher.write(message);
      hash = hasher.finish();
    } else {
      SipHasher24 hasher(k0, k1);
      hasher.write(message);
      hash = hasher.finish();
    }
    EXPECT_EQ(hash, c.hash) << c.one_three << " " << c.length;
  }
  SipHasher13 abc;
  // Goes through the `string_view` overload, so three bytes are hashed, without the terminating
  // null.
  abc.write("abc");
  EXPECT_EQ(abc.finish(), 0xc03bc3a0042630f2ull);
}

TEST(SipHash, PiecesHashAsTheWhole) {
  const auto message = counting_bytes(64);
  SipHasher13 whole;
  whole.write(message);
  // Both ends are included, so an empty first or second piece is covered as well as cuts inside a
  // word.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    SipHasher13 pieces;
    pieces.write(std::span(message).first(split));
    const std::uint64_t midway = pieces.finish();  // finishing does not disturb the stream
    pieces.write(std::span(message).subspan(split));
    EXPECT_EQ(pieces.finish(), whole.finish()) << split;
    SipHasher13 prefix;
    prefix.write(std::span(message).first(split));
    EXPECT_EQ(prefix.finish(), midway) << split;
  }
  SipHasher13 word;
  // Written lowest byte first, this word is the bytes 00 to 07, the start of the message.
  word.write_u64_le(0x0706050403020100ull);
  SipHasher13 bytes;
  bytes.write(std::span(message).first(8));
  EXPECT_EQ(word.finish(), bytes.finish());
}

}  // namespace
}  // namespace qel_core::siphash::siphash_test
