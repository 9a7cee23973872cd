/*
 * Checks the packed-word arithmetic of Sub-K and Sub-L with hand-worked values, then the fatal
 * stop on a negative limit and the profile's comparison of payloads. The two arithmetic tests run
 * tables of cases: each row is packed, advanced once and unpacked, and both halves are compared so
 * that a change in one cannot hide in the other. The local helpers repeat the packing layout,
 * since those of the implementation have internal linkage.
 */
#include "qel_game/families/common/gkl_common_mover.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_core/fatal.hpp"

namespace qel_game::gkl_common_mover::gkl_common_mover_test {

using component_outputs::advance_sub_k;
using component_outputs::advance_sub_l;

// Taking i16 arguments keeps every table value within the range that a half can hold.
std::uint32_t pack(std::int16_t a, std::int16_t b) {
  return std::uint32_t{static_cast<std::uint16_t>(a)} | std::uint32_t{static_cast<std::uint16_t>(b)} << 16;
}
std::int16_t low(std::uint32_t v) { return static_cast<std::int16_t>(v); }
std::int16_t high(std::uint32_t v) { return static_cast<std::int16_t>(v >> 16); }

// Heading 0 faces +x: forward x, up y, lateral -z.
const hover::HoverBasis FACING_X = hover::HoverBasis::from_angle_words(0, 0, 0);

TEST(AdvanceSubK, LeansWithinItsLimitsAfterTakingTheQuotientsLowHalf) {
  struct Case {
    std::int16_t a;
    std::int32_t input;
    std::int16_t b;
    std::int32_t second;
    std::int16_t a_after, b_after;
  };
  // In the fourth row A is (100 - 8 * 5) / 2 = 30 and B, with no second input, keeps three
  // quarters of 4000.
  const Case cases[] = {
      {-13000, 0, 0, 0, -6144, 0},       // -6500, clamped
      {0, -4000, 0, 0, 6144, 0},         // 16000, clamped
      {0, -10000, 0, 0, -6144, 0},       // 40000 reads -25536, clamped
      {100, 0x10005, 4000, 0, 30, 3000}, // only the input's low 16 bits: 5
      {0, 0, 0, -1000, 0, 2000},         // 8000 / 4
      {0, 0, 0, -5000, 0, 4608},         // 10000, clamped
  };
  for (const auto& c : cases) {
    const std::uint32_t out = advance_sub_k(pack(c.a, c.b), c.input, c.second);
    EXPECT_EQ(low(out), c.a_after) << c.a << " " << c.input;
    EXPECT_EQ(high(out), c.b_after) << c.b << " " << c.second;
  }
}

TEST(AdvanceSubL, TurnsTowardTheSteeringOrTheTargetWithinTheLimits) {
  const RawPositionWords actor = {1000, 100, 1000};
  struct Case {
    const char* what;
    std::int32_t input;
    RawPositionWords target;
    std::int16_t h, v;
    std::int16_t h_after, v_after;
  };
  // A steering input of 600 asks for 24 * 600 = 14400 and is cut to 12288. In the third row (12288
  // + 3 * 8000) / 4 = 9072 is then held at 8000. In the last row actor and target share height
  // 100, so the elevation is 0 and B is (-1000 + 3000) / 4 = 500.
  const Case cases[] = {
      // t = 12288: (12288 + 0) / 4.
      {"steering right leads with t = +12288", 600, {2000, 100, 1000}, 0, 0, 3072, 0},
      {"steering left leads with t = -12288", -600, {2000, 100, 1000}, 0, 0, -3072, 0},
      {"the limit holds the lean", 600, {2000, 100, 1000}, 8000, 0, 8000, 0},
      // Straight ahead: bearing 0, so t = -h and u = 3h: h goes to 3/4 of itself.
      {"a steering input of 0x10000 still steers, with t = 0", 0x10000, {2000, 100, 1000}, 4000, 0, 3000, 0},
      {"without steering the bearing leads", 0, {2000, 100, 1000}, 4000, 0, 3000, 0},
      {"a target at height 0 zeroes B", 0, {2000, 0, 1000}, 0, 1000, 0, 0},
      {"otherwise B eases toward the elevation", 0, {2000, 100, 1000}, 0, 1000, 0, 500},
  };
  for (const auto& c : cases) {
    const std::uint32_t out = advance_sub_l(pack(c.h, c.v), c.input, actor, c.target, FACING_X, 8000, 4000);
    EXPECT_EQ(low(out), c.h_after) << c.what;
    EXPECT_EQ(high(out), c.v_after) << c.what;
  }
}

// A's limit is applied before B's, so the -1 stops the call although the vertical limit of 4000 is
// valid. Without a stop `text` stays empty and the comparison fails.
TEST(AdvanceSubL, ANegativeLimitStopsTheProgram) {
  std::string text;
  try {
    (void)advance_sub_l(0, 600, {0, 1, 0}, {0, 1, 100}, FACING_X, -1, 4000);
  } catch (const qel_core::FatalStop& stop) {
    text = stop.what();
  }
  EXPECT_EQ(text, "assertion failed: min <= max");
}

TEST(GklCommonMoverProfile, ComparesEachPayloadPresentOrAbsentOnBothSides) {
  // The K word 0x0403 holds slot A = 3 and slot B = 4; the 0x0304 used below is the same pair
  // swapped, which must not match.
  const GklCommonMoverProfile profile{std::nullopt, 0x0403, GklLPayload{2, 1, 8000, 4000}};
  EntityTypeRuntimeMetadata metadata;
  // Freshly built metadata has no known payloads, which must be told apart from payloads that
  // differ.
  EXPECT_EQ(profile.authenticate_gkl_payloads(metadata), GklCommonMoverProfile::Authentication::Unresolved);
  using Payloads = entity_collision_state::CommonMoverGklPayloads;
  // Each call replaces the payloads in the one shared metadata object, so no case depends on the
  // one before it.
  const auto with = [&](Payloads p) {
    metadata.gkl_payloads = entity_collision_state::RetailRuntimeValue<Payloads>::known(p);
    return profile.authenticate_gkl_payloads(metadata);
  };
  const auto l = GklLPayload{2, 1, 8000, 4000}.descriptor();
  EXPECT_EQ(with({std::nullopt, 0x0403, l}), GklCommonMoverProfile::Authentication::Matching);
  EXPECT_EQ(with({std::nullopt, 0x0304, l}), GklCommonMoverProfile::Authentication::Mismatching);
  EXPECT_EQ(with({std::nullopt, std::nullopt, l}), GklCommonMoverProfile::Authentication::Mismatching);
  // Only the vertical limit differs here, which shows that the last word of the L payload takes
  // part in the comparison.
  EXPECT_EQ(with({std::nullopt, 0x0403, GklLPayload{2, 1, 8000, 8000}.descriptor()}),
            GklCommonMoverProfile::Authentication::Mismatching);
  // G is present in the metadata but absent from the profile: even a default-valued descriptor is
  // not the same as none.
  EXPECT_EQ(with({SubGDescriptor{}, 0x0403, l}), GklCommonMoverProfile::Authentication::Mismatching);
}

}  // namespace qel_game::gkl_common_mover::gkl_common_mover_test
