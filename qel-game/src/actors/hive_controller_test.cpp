/*
 * Builds one hive that passes the authentication, then spoils a single property per case and
 * expects a refusal. Because the rest of the hive stays valid, each refusal can be traced to the
 * property that was changed.
 */
#include "qel_game/actors/hive_controller.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::hive_controller {
namespace {

using entity::Entity;

// Used for both the mouth and the anchor, which must match word for word. The case anchored
// elsewhere differs in z alone, 0x2100 against 0x2000.
constexpr std::array<std::int16_t, 3> MOUTH = {0x1000, 0x0400, 0x2000};

// A live hive as its construction leaves it: the Alien Hive's program, the
// live tick in its primary slot, an open mouth and a component anchored there.
Entity live_hive() {
  Entity hive = Entity::unresolved_port_entity(7, 5, 67, 67);
  // The catalogue must hold class 46 and the selection must succeed, since both results are
  // dereferenced unchecked.
  const auto* program = entity_behavior::audited_behavior_program(46);
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  hive.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  // The tick must be the live hive's: the same call with 0x4260F0 makes the hive fail.
  hive.publish_hive_radial_slot0(0x425EA0);
  entity::HiveRecord mouth;
  mouth.mouth_raw = MOUTH;
  entity::HiveComponent component;
  component.anchor = MOUTH;
  mouth.component = component;
  hive.hive = mouth;
  return hive;
}

TEST(HiveController, ALiveComponentAuthenticatesOnlyAsBuilt) {
  // Without this passing case, a check that refused everything would satisfy the whole table.
  EXPECT_TRUE(live_component_authenticates(live_hive()));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(Entity&);
  };
  const Case cases[] = {
      {"another type", [](Entity& h) { h.entity_type = 66; }},
      {"no behaviour", [](Entity& h) { h.behavior_context = {}; }},
      {"the turret's program",
       [](Entity& h) {
         h.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                 *entity_behavior::behavior_program(29)));
       }},
      {"the dying hive's tick", [](Entity& h) { h.publish_hive_radial_slot0(0x4260F0); }},
      {"no primary task", [](Entity& h) { h.actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Primary); }},
      {"a closing mouth", [](Entity& h) { h.hive->mouth_word = 2; }},
      {"a closed mouth", [](Entity& h) { h.hive->mouth_word = 3; }},
      {"a mouth not at rest", [](Entity& h) { h.hive->mouth_word = 1; }},
      {"no mouth", [](Entity& h) { h.hive.reset(); }},
      {"no component", [](Entity& h) { h.hive->component.reset(); }},
      {"an unanchored component", [](Entity& h) { h.hive->component->anchor.reset(); }},
      {"anchored elsewhere", [](Entity& h) { h.hive->component->anchor = std::array<std::int16_t, 3>{0x1000, 0x0400, 0x2100}; }},
  };
  for (const Case& c : cases) {
    // A fresh hive for each case keeps one change from hiding the effect of the next.
    Entity hive = live_hive();
    c.change(hive);
    EXPECT_FALSE(live_component_authenticates(hive)) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::hive_controller
