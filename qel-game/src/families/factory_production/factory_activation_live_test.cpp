#include "qel_game/families/factory_production/factory_activation_live.hpp"

#include <gtest/gtest.h>

#include <functional>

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

}  // namespace

}  // namespace qel_game::factory_activation_live::factory_activation_live_test
