#include "qel_game/families/intro2_type16/impact.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "qel_game/families/intro2_type58/impact.hpp"
#include "qel_game/families/intro2_type94/impact.hpp"

namespace qel_game::intro2_type16::impact {
namespace {

using PK = ImpactCallbackPolicy::Kind;
using Policy = std::optional<ImpactCallbackPolicy>;
using PolicyOf = Policy (*)(StyleState, std::uint32_t, unsigned);

const Policy R = ImpactCallbackPolicy{PK::ReselectBehavior, 0};
const Policy C = ImpactCallbackPolicy{PK::CapturePeopleCleanup, 0};
const Policy N = ImpactCallbackPolicy{PK::None, 0};
const Policy X = std::nullopt;  // no row

// The three tables side by side: by style frame, each family's policy of an
// ordinary, an infecting and a curing hit.
TEST(WalkerHitPolicy, EachFamilyReadsItsOwnTableOfStyles) {
  struct Row {
    std::uint32_t frame;
    Policy t16[3], t58[3], t94[3];
  };
  const Row rows[] = {
      {0x4C7930, {R, R, R}, {X, X, X}, {X, X, X}}, {0x4C7E88, {R, R, R}, {X, X, X}, {X, X, X}},
      {0x4C7738, {X, X, X}, {R, R, R}, {X, X, X}}, {0x4C7B28, {X, X, X}, {R, R, R}, {R, R, R}},
      {0x4C7B70, {X, X, X}, {R, R, R}, {R, R, R}}, {0x4C7A50, {R, R, R}, {R, R, R}, {R, R, R}},
      {0x4C7A98, {R, R, R}, {R, R, R}, {R, R, R}}, {0x4C7FF0, {R, R, R}, {X, X, X}, {R, R, R}},
      {0x4C8038, {R, R, R}, {X, X, X}, {R, R, R}}, {0x4C8080, {C, N, C}, {X, X, X}, {C, N, C}},
      {0x4C80C8, {C, N, C}, {X, X, X}, {C, N, C}}, {0x4C8110, {C, N, C}, {X, X, X}, {C, N, C}},
      {0x4C8158, {C, N, C}, {X, X, X}, {C, N, C}}, {0x4C7978, {N, N, N}, {X, X, X}, {X, X, X}},
      {0x4C7AE0, {N, N, N}, {N, N, N}, {N, N, N}}, {0x4C7ED0, {N, N, N}, {N, N, N}, {N, N, N}},
      {0x4C7F18, {N, N, N}, {N, N, N}, {N, N, N}}, {0x4C74F8, {N, N, N}, {N, N, N}, {N, N, N}},
      {0x4C7198, {N, N, N}, {X, X, X}, {X, X, X}}, {0x4C7C00, {X, X, X}, {X, X, X}, {X, X, X}},
  };
  const PolicyOf families[] = {&callback_policy, &intro2_type58::impact::callback_policy,
                               &intro2_type94::impact::callback_policy};
  for (const Row& row : rows) {
    const Policy* expected[] = {row.t16, row.t58, row.t94};
    for (std::size_t f = 0; f < 3; ++f) {
      for (unsigned slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(families[f](StyleState::Audited, row.frame, slot), expected[f][slot])
            << std::hex << row.frame << " family " << f << " slot " << slot;
      }
    }
  }
}

// An actor left in the initializer's fallback style is read under the
// fallback's frame, whatever frame it names: no callback.
TEST(WalkerHitPolicy, TheFallbackStyleTakesNoCallback) {
  for (const PolicyOf policy :
       {&callback_policy, &intro2_type58::impact::callback_policy, &intro2_type94::impact::callback_policy}) {
    for (unsigned slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(policy(StyleState::InitializerFailureFallback, 0x4C7A50, slot), N);
    }
  }
}

}  // namespace
}  // namespace qel_game::intro2_type16::impact
