#include "qel_game/families/intro2_flyers/impact.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_flyers/types.hpp"
#include "testkit/flyer_class_world.hpp"

namespace qel_game::intro2_flyers::impact_test {

using namespace intro2_flyer_impact;
using actor_task_owner::ActorTaskSlot;

// The policy: the common, type-14 and type-41 living styles reselect on
// every particle, except that the run-away styles ignore an ordinary one;
// the dying and terminal styles never reselect; an unknown style or a
// missing style record is unknown.
TEST(FlyerHitPolicy, TheTableNamesTheReselectingHitPerStyleAndColumn) {
  struct Case {
    std::uint32_t identity;
    bool style_missing;
    std::array<FlyerHitPolicy, 3> columns;
  };
  constexpr auto N = FlyerHitPolicy::None;
  constexpr auto Y = FlyerHitPolicy::Reselect;
  constexpr auto U = FlyerHitPolicy::Unknown;
  const Case cases[] = {
      {0x4C7A50, false, {Y, Y, Y}}, {0x4C7A98, false, {Y, Y, Y}}, {0x4C7930, false, {Y, Y, Y}},
      {0x4C7E88, false, {Y, Y, Y}}, {0x4C7DF8, false, {Y, Y, Y}}, {0x4C7E40, false, {Y, Y, Y}},
      {0x4C79C0, false, {Y, Y, Y}}, {0x4C7618, false, {N, Y, Y}}, {0x4C7660, false, {N, Y, Y}},
      {0x4C7ED0, false, {N, N, N}}, {0x4C7F18, false, {N, N, N}}, {0x4C7420, false, {N, N, N}},
      {0x4C7150, false, {N, N, N}}, {0x4C74F8, false, {U, U, U}}, {0x4C7A50, true, {U, U, U}},
  };
  for (const Case& c : cases) {
    for (std::uint8_t column = 0; column < 3; ++column) {
      EXPECT_EQ(callback_policy(c.style_missing, c.identity, column), c.columns[column])
          << std::hex << c.identity << " column " << int{column};
    }
  }
  EXPECT_EQ(policy_column(0x43F780), 1);
  EXPECT_EQ(policy_column(0x43F7C0), 2);
  EXPECT_EQ(policy_column(0x440000), 0);
  EXPECT_THROW(callback_policy(false, 0x4C7A50, 3), qel_core::FatalStop);
}

// A peer's craft copy dies only by class 25 with its alternate present; a
// refusal leaves the copy as it was.
TEST(PeerCraftDying, TheCopyTakesClass25WithoutTasks) {
  struct Case {
    std::string name;
    std::uint32_t class_id;
    bool alternate;
    bool context;
    std::optional<std::string_view> refused;
  };
  const Case cases[] = {
      {"class 25 with its alternate", 25, true, true, std::nullopt},
      {"another class", 7, true, true, "the craft's alternate"},
      {"no alternate", 25, false, true, "the craft's alternate"},
      {"no context", 25, true, false, "the copy's style"},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(15);
    entity::Entity& copy = w.flyer();
    if (!c.context) copy.behavior_context = {};
    const auto before = copy.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto r = publish_peer_craft_dying(copy, c.alternate, c.class_id);
    if (c.refused) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.refused) << c.name;
      EXPECT_EQ(copy.actor_tasks.task_in_slot(ActorTaskSlot::Primary), before) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const auto* style = (*copy.behavior_context.known_value())->active_style.audited();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->class_id, 25) << c.name;
    for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS)
      EXPECT_FALSE(copy.actor_tasks.task_in_slot(slot)) << c.name;
  }
}

}  // namespace qel_game::intro2_flyers::impact_test
