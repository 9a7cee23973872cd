/*
 * Pins the payload layout of a native authority bit by bit, and the rules by which tag and word
 * decide who projects and whose view counts.
 */
#include "qel_render/native_authority.hpp"

#include <gtest/gtest.h>

namespace qel_render::native_authority_test {
namespace {

TEST(NativeAuthority, TheTickComesFirstThenFocalLengthsCentreAndSize) {
  // Distinct values expose swapped fields, and the negative ones expose sign extension: 390 and
  // -400 pack to 0x00000186FFFFFE70.
  const NativeProjection p{-400, 390, 640, 480, 321, -7};
  const SceneProjectionAuthority a = native_authority(1, 77, p);
  EXPECT_EQ(a.tag, 1u);
  EXPECT_EQ(a.word, 77u);
  EXPECT_EQ(a.payload,
            (std::array<std::uint64_t, 3>{0x00000186FFFFFE70ull, 0xFFFFFFF900000141ull, 0x000001E000000280ull}));
  EXPECT_FALSE(projects_with_camera(a));
  EXPECT_EQ(native_projection(a), p);
}

TEST(NativeAuthority, TagsTwoAndFourProjectWithTheCamera) {
  // Tags 0, 1, 3 and 5 surround the two camera tags, so a range test in place of the two
  // comparisons would fail.
  for (const std::uint32_t tag : {0u, 1u, 2u, 3u, 4u, 5u}) {
    SceneProjectionAuthority a;
    a.tag = tag;
    EXPECT_EQ(projects_with_camera(a), tag == 2 || tag == 4) << tag;
  }
}

TEST(NativeAuthority, AWindowOfAnotherSizeKeepsTheNativeViewThoughTheCameraDrawsIt) {
  struct Case {
    const char* what;
    std::uint32_t tag;
    std::uint32_t word;
    bool native_view;
  };
  // The word matters for tag 2 alone: tags 0 and 1 stay native with 300, and tag 4 stays
  // non-native even with the resized word.
  const Case cases[] = {
      {"native", 0, 300, true},
      {"native under the sea", 1, 300, true},
      {"free camera", 2, 1, false},
      {"window of another size", 2, RESIZED_WINDOW_WORD, true},
      {"no native viewport", 4, 1, false},
      {"no projection", 4, 0, false},
      {"no projection, word of a resized window", 4, RESIZED_WINDOW_WORD, false},
  };
  for (const Case& c : cases) {
    SceneProjectionAuthority a;
    a.tag = c.tag;
    a.word = c.word;
    EXPECT_EQ(views_natively(a), c.native_view) << c.what;
  }
}

}  // namespace
}  // namespace qel_render::native_authority_test
