#include "qel_game/families/intro2_type17/contact.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testkit/styled_actor.hpp"

namespace qel_game::intro2_type17::contact {
namespace {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;

// A type-17 actor whose style has callback identity `identity` (0: the
// fallback style of a failed initializer).
entity::Entity actor(std::uint32_t identity) { return testkit::actor_with_style(17, 17, identity); }

std::string answer(const entity::Entity& e) {
  const auto hook = contact_task_hook(e);
  if (!hook) return std::string(hook.error().name);
  if (hook->kind == Type17ContactTaskHook::Kind::NoTaskRewrite) return hook->primary == nullptr ? "no rewrite" : "?";
  if (hook->primary == nullptr || hook->primary != e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)) return "?";
  return "primary";
}

template <F Family>
ActorTaskRuntime task() {
  return ActorTaskRuntime::make<Family>();
}

struct HookCase {
  std::uint32_t identity;
  std::optional<ActorTaskRuntime> primary, secondary, tertiary;
  std::string expected;
};

TEST(Type17ContactTaskHook, EachRowAndTheGraphsBesideIt) {
  const std::vector<HookCase> cases = {
      {0x4C7B28, task<F::SharedRetarget>(), task<F::FollowBeaconAcquisition>(), {}, "primary"},
      {0x4C7618, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "primary"},
      {0x4C7FF0, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "primary"},
      {0x4C80C8, task<F::SharedRetarget>(), task<F::CaptureBeaconAcquisition>(), {}, "primary"},
      {0x4C8158, task<F::SharedRetarget>(), {}, {}, "primary"},
      {0x4C7B70, task<F::FollowBeaconsFollowing>(), {}, {}, "primary"},
      {0x4C8110, task<F::CapturePeopleFollowing>(), {}, {}, "primary"},
      {0x4C8038, task<F::CapturePeoplePursuit>(), {}, {}, "primary"},
      {0x4C8080, task<F::CapturePeoplePursuit>(), {}, {}, "primary"},
      {0x4C7660, task<F::RunAway>(), {}, {}, "primary"},
      {0x4C7ED0, task<F::CommonDying>(), {}, {}, "no rewrite"},
      // The right identity over the wrong graph.
      {0x4C7B28, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "contact task graph"},
      {0x4C7B28, task<F::SharedRetarget>(), {}, {}, "contact task graph"},
      {0x4C8158, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "contact task graph"},
      {0x4C7660, {}, {}, {}, "contact task graph"},
      {0x4C7ED0, task<F::RunAway>(), {}, {}, "contact task graph"},
      // A Tertiary task is in no row.
      {0x4C7660, task<F::RunAway>(), {}, task<F::AimAndFire>(), "contact task graph"},
      {0x4C7ED0, task<F::CommonDying>(), {}, task<F::AimAndFire>(), "contact task graph"},
      // Identities the type has no row for, the fallback style among them.
      {0x4C7A50, task<F::SharedRetarget>(), {}, {}, "contact task graph"},
      {0x4C74F8, {}, {}, {}, "contact task graph"},
      {0, {}, {}, {}, "contact task graph"},
  };
  for (const HookCase& c : cases) {
    entity::Entity e = actor(c.identity);
    const auto put = [&](ActorTaskSlot slot, const std::optional<ActorTaskRuntime>& task) {
      if (task) (void)e.actor_tasks.replace_prepared_with_retirement(slot, *task);
    };
    put(ActorTaskSlot::Primary, c.primary);
    put(ActorTaskSlot::Secondary, c.secondary);
    put(ActorTaskSlot::Tertiary, c.tertiary);
    EXPECT_EQ(answer(e), c.expected) << std::hex << c.identity;
  }
}

TEST(Type17ContactTaskHook, AnActorWithoutAResolvedStyleHasNoCurrentStyle) {
  entity::Entity e;
  e.id = 17;
  e.entity_type = 17;
  const auto hook = contact_task_hook(e);
  ASSERT_FALSE(hook.has_value());
  EXPECT_EQ(hook.error().name, "current style");
}

TEST(Type17ContactTaskHook, TheStylesAContactAdmitsAreTheRowsIdentities) {
  for (const std::uint32_t identity : {0x4C7618u, 0x4C7660u, 0x4C7B28u, 0x4C7B70u, 0x4C7ED0u, 0x4C7FF0u, 0x4C8038u,
                                       0x4C8080u, 0x4C80C8u, 0x4C8110u, 0x4C8158u}) {
    EXPECT_TRUE(type17_contact_style_supported(identity)) << std::hex << identity;
  }
  for (const std::uint32_t identity : {0u, 0x4C74F8u, 0x4C7A50u, 0x4C7A98u, 0x4C7AE0u, 0x4C7930u}) {
    EXPECT_FALSE(type17_contact_style_supported(identity)) << std::hex << identity;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::contact
