#include "qel_render/native_authority.hpp"

#include <gtest/gtest.h>

namespace qel_render::native_authority_test {
namespace {

TEST(NativeAuthority, TheTickComesFirstThenFocalLengthsCentreAndSize) {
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
  for (const std::uint32_t tag : {0u, 1u, 2u, 3u, 4u, 5u}) {
    SceneProjectionAuthority a;
    a.tag = tag;
    EXPECT_EQ(projects_with_camera(a), tag == 2 || tag == 4) << tag;
  }
}

}  // namespace
}  // namespace qel_render::native_authority_test
