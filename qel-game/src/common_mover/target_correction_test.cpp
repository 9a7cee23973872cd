#include "qel_game/common_mover/target_correction.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace qel_game::common_mover::target_correction {
namespace {

using V = std::array<std::int32_t, 3>;

struct NormalizeCase {
  V in;
  std::int32_t bias;
  V out;
  V written_back;  // the caller's vector after the call
};

constexpr NormalizeCase kNormalizeCases[] = {
    {{0, 0, 0}, 1, {0, 0, 0}, {0, 0, 0}},                                     // length 1: zero stays zero
    {{1, 0, 0}, 1, {1073741824, 0, 0}, {1, 0, 0}},                            // length 2
    {{0, 0, -2}, 1, {0, 0, -1431655765}, {0, 0, -2}},                         // truncates toward zero
    {{30000, 0, 0}, 1, {2147340491, 0, 0}, {15000, 0, 0}},                    // halved once, written back
    {{-53510, 26755, 0}, 1, {-1920775305, 960244075, 0}, {-13378, 6688, 0}},  // floor shifts, twice
    // From 2^30 up the retail root answers 65535.
    {{19000, 19000, 19000}, 1, {622592000, 622592000, 622592000}, {19000, 19000, 19000}},
    {{-3, 4, 0}, 0, {-1288490188, 1717986918, 0}, {-3, 4, 0}},
    // Without a bias a component as long as the vector saturates: same sign as
    // the length 2^31 - 1, the other sign -1.
    {{5, 0, 0}, 0, {0x7FFFFFFF, 0, 0}, {5, 0, 0}},
    {{-5, 0, 0}, 0, {-1, 0, 0}, {-5, 0, 0}},
    {{0, 0, 0}, 0, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {0, 0, 0}},  // length 0
};

TEST(TargetCorrection, NormalizeRetailQ31) {
  for (const auto& c : kNormalizeCases) {
    V v = c.in;
    EXPECT_EQ(normalize_retail_q31(v, c.bias), c.out) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.bias;
    EXPECT_EQ(v, c.written_back) << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

TEST(TargetCorrection, NormalizeExtremesStayDefined) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  V v{lo, std::numeric_limits<std::int32_t>::max(), lo};
  const V out = normalize_retail_q31(v);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_LE(std::llabs(v[k]), 26754) << k;
  EXPECT_LT(out[0], 0);
  EXPECT_GT(out[1], 0);
}

}  // namespace
}  // namespace qel_game::common_mover::target_correction
