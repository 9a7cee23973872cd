#include "qel_game/families/factory_production/factory_activation_live.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <optional>

namespace qel_game::factory_activation_live::factory_activation_live_test {

namespace {

BaseFactoryRuntimeState level_one_block() {
  BaseFactoryRuntimeState block{};
  block.maximum_health_raw = LEVEL_ONE_HEALTH;
  block.published_capacity = 2;
  block.published_current = 2;
  block.runtime = {.output_payload_packed = LEVEL_ONE_OUTPUT_PAYLOAD,
                   .scientist_capacity_raw = 2,
                   .production_threshold_micros_raw = 6'000'000,
                   .delivery_duration_micros_raw = 5'000'000,
                   .cooldown_duration_micros_raw = -1000,
                   .understaffed_limit_micros_raw = 0};
  return block;
}

TEST(FactoryActivationLive, TheLevelOneTemplateIsExact) {
  struct Case {
    const char* name;
    std::function<void(BaseFactoryRuntimeState&)> change;
    bool exact;
  };
  const Case cases[] = {
      {"as placed", [](auto&) {}, true},
      {"fewer scientists",
       [](auto& b) {
         b.runtime.scientist_capacity_raw = 1;
         b.published_capacity = 1;
         b.published_current = 0;
       },
       true},
      {"three scientists", [](auto& b) { b.runtime.scientist_capacity_raw = 3; }, false},
      {"published capacity 3", [](auto& b) { b.published_capacity = 3; }, false},
      {"more shown than held", [](auto& b) { b.published_current = 3; }, false},
      {"a Sub-M status word", [](auto& b) { b.sub_m_status_words[1] = 1; }, false},
      {"another health word", [](auto& b) { b.maximum_health_raw = 99998; }, false},
      {"another product", [](auto& b) { b.runtime.output_payload_packed = 128019; }, false},
      {"a microsecond faster", [](auto& b) { b.runtime.production_threshold_micros_raw = 5'999'999; }, false},
      {"a longer delivery", [](auto& b) { b.runtime.delivery_duration_micros_raw = 5'000'001; }, false},
      {"a repeating factory", [](auto& b) { b.runtime.cooldown_duration_micros_raw = 0; }, false},
      {"an understaffed death", [](auto& b) { b.runtime.understaffed_limit_micros_raw = 1; }, false},
  };
  for (const auto& c : cases) {
    auto block = level_one_block();
    c.change(block);
    EXPECT_EQ(is_exact_level_one_template(block, block.runtime, block.maximum_health_raw), c.exact) << c.name;
  }
}

TEST(FactoryActivationLive, WhetherTheProductHasGone) {
  struct Case {
    const char* name;
    std::uint32_t id;
    std::optional<PickupFlags> found;
    std::expected<bool, error::PickupCallbackStateUnavailable> gone;
  };
  const Case cases[] = {
      {"no product", 0, PickupFlags{0, 0}, true},
      {"no such entity", 5, std::nullopt, true},
      {"collected", 5, PickupFlags{0x4000, 0x4000}, true},
      {"lying there", 5, PickupFlags{0xFFFF'FFFF, 0x1}, false},
      {"all default flags, none effective", 5, PickupFlags{0xFFFF'FFFF, 0}, true},
      {"may die but some other state", 5, PickupFlags{0x4001, 0x1},
       std::unexpected(error::PickupCallbackStateUnavailable{5})},
      {"cannot die", 5, PickupFlags{0x1, 0x4000}, std::unexpected(error::PickupCallbackStateUnavailable{5})},
  };
  for (const auto& c : cases) EXPECT_EQ(pickup_gone(c.id, c.found), c.gone) << c.name;
}

}  // namespace

}  // namespace qel_game::factory_activation_live::factory_activation_live_test
