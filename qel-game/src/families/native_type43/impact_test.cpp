#include "qel_game/families/native_type43/impact.hpp"

#include <gtest/gtest.h>

namespace qel_game::native_type43::impact_test {

TEST(Type43HitPolicy, TheClass7StylesReselectAndTheOthersTakeTheHit) {
  using K = entity_behavior::ImpactCallbackPolicy::Kind;
  struct Case {
    bool style;
    std::uint32_t frame;
    std::optional<K> policy;  // none: a frame these types do not know
  };
  const Case cases[] = {
      {true, 0x4C7A50, K::ReselectBehavior}, {true, 0x4C7A98, K::ReselectBehavior}, {true, 0x4C7AE0, K::None},
      {true, 0x4C74F8, K::None},             {true, 0x4C7150, K::None},             {false, 0x4C7A50, K::None},
      {true, 0x4C7A51, std::nullopt},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t selector : {0, 1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.frame << " selector " << int{selector});
      const auto policy = impact::callback_policy(c.style, c.frame, selector);
      ASSERT_EQ(policy.has_value(), c.policy.has_value());
      if (policy) {
        EXPECT_EQ(policy->kind, *c.policy);
      }
    }
  }
}

}  // namespace qel_game::native_type43::impact_test
