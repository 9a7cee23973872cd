/*
 * Checks digest and Sha256 against known SHA-256 test vectors, and hashing in pieces against
 * hashing the whole.
 */
#include "qel_game/setup/validation/digest.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace qel_game::setup::validation::digest_test {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Digest, LowerCaseHexOfSha256) {
  EXPECT_EQ(digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, PiecesGiveTheSameDigestAsTheWhole) {
  // At 56 bytes the text leaves no room for the padding's length field in its first 64-byte block,
  // so finishing takes a second one.
  const std::string_view text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 hasher;
  hasher.update(bytes_of(text.substr(0, 7)));
  hasher.update({});
  hasher.update(bytes_of(text.substr(7)));
  EXPECT_EQ(hasher.finish(), digest(bytes_of(text)));
  EXPECT_EQ(digest(bytes_of(text)), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace qel_game::setup::validation::digest_test
