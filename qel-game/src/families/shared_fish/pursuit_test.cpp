// A type-21 shark that searches for the player's craft: from its choice of
// "Search And Attack Target" to the look-out, the hunt it publishes when the
// craft comes in reach, and the frames that chase and aim at it.
#include <gtest/gtest.h>

#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/shared_fish/aim.hpp"
#include "qel_game/families/shared_fish/live.hpp"
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"
#include "testkit/swimmer_world.hpp"

namespace qel_game::shared_fish_tasks::pursuit_test {
namespace {

namespace ecs = entity_collision_state;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// A type-21 shark whose type hunts ("Search And Attack Target" twice in its
// table), a record of type 1 `craft_dx` world units east of it, of the
// player's kind when `player`.
struct SearchingShark {
  testkit::SwimmerWorld w{{{.type = 21}}, 1, {{21, testkit::hunting_shark_type(testkit::SWIMMER_MODEL)}}};
  std::uint32_t craft = 0;

  explicit SearchingShark(float craft_dx = 8.0F, bool player = true) {
    entity::Entity& e = shark();
    for (entity::Entity& other : w.manager.entities()) {
      if (other.entity_type != 1) continue;
      craft = other.id;
      other.position = e.position;
      other.position.set(0, other.position[0] + craft_dx);
      other.capability_flags = player ? (other.capability_flags | 1u) : (other.capability_flags & ~1u);
    }
    w.manager.note_capability_written(craft);
  }
  entity::Entity& shark() { return w.swimmer(); }
  ecs::EntityTypeRuntimeMetadata& metadata() { return w.manager.type_metadata.at(21); }
  std::optional<ActorTaskRuntimeFamily> family_in(ActorTaskSlot slot) {
    const auto id = shark().actor_tasks.task_in_slot(slot);
    const auto* state = id ? task(*id) : nullptr;
    return state != nullptr ? std::optional(state->family()) : std::nullopt;
  }
  const actor_task_dispatcher::ActorTaskRuntime* task(actor_task_owner::ActorTaskId id) {
    const auto* held = shark().actor_tasks.wrappers().find(id);
    return held != nullptr && held->state ? &*held->state : nullptr;
  }
  // A new behaviour drawn with `state` as the generator's state.
  FishTaskOutcome choose(std::uint32_t state) {
    qel_formats::world_random::WorldRandom random{state};
    return reselect_behavior(w.manager, w.id(), metadata(), 0, random);
  }
  // Draws until the shark searches (program 7), from generator states
  // spread over the whole word.
  void search() {
    for (std::uint32_t state = 1;; ++state) {
      ASSERT_LT(state, 64u) << "no draw gives the search";
      if (!choose(state * 0x9E3779B9u).ok()) continue;
      const auto* context = shark().behavior_context.known_value();
      if (context && *context && (*context)->descriptor.program()->class_id == 7) return;
    }
  }
};

TEST(FishPursuit, ASearchingSharkLooksOutThenHuntsTheCraftInReach) {
  SearchingShark f;
  f.search();
  ASSERT_EQ(f.family_in(ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::TargetAcquisition);
  ASSERT_EQ(f.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
  ASSERT_EQ(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects), FishTaskOutcome::done());
  // The hunt: the chase and the aim at the craft, the look-out gone.
  const entity::Entity& e = f.shark();
  EXPECT_EQ(f.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::ChaseTarget);
  EXPECT_EQ(f.family_in(ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::AimAndFire);
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  const auto& chase = *f.task(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
                           ->get_if<ActorTaskRuntimeFamily::ChaseTarget>();
  EXPECT_EQ(chase.private_state.tracked_entity_handle, f.craft);
  EXPECT_TRUE(shared_fish::aim::pursuing_graph_authenticates(e)) << "the hunting style names the craft";
  // The chase swims: the hold on, cruising at the chase's rate.
  EXPECT_TRUE(e.fish_runtime->swimming.hold_enabled);
  EXPECT_EQ(e.fish_runtime->swimming.rest_value_raw, 0x1000);
  EXPECT_FALSE(e.sub_f_runtime) << "the swimmer's words stay in its record";
}

TEST(FishPursuit, NoCraftInReachKeepsTheSharkLookingOut) {
  struct Case {
    float craft_dx;
    bool player;
  };
  for (const Case c : {Case{70.0F, true}, Case{8.0F, false}}) {
    SearchingShark f(c.craft_dx, c.player);
    f.search();
    const auto look_out = f.shark().actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
    EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects), FishTaskOutcome::done()) << c.craft_dx;
    EXPECT_EQ(f.shark().actor_tasks.task_in_slot(ActorTaskSlot::Secondary), look_out) << c.craft_dx;
    EXPECT_EQ(f.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
  }
}

TEST(FishPursuit, AHuntTheTypeCannotSetUpFails) {
  SearchingShark f;
  f.search();
  // An aim sound the type leaves unresolved.
  ecs::EntityTypeRuntimeMetadata m = f.metadata();
  m.target_acquisition.aim_sound_id = {};
  EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), m, f.w.effects), FishTaskOutcome::failed("class7 ADE0"));
  EXPECT_NE(f.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::ChaseTarget);
  // A shark that does not search cannot be handed a hunt.
  SearchingShark g;
  EXPECT_EQ(publish_pursuit(g.shark(), g.metadata(), g.craft, g.w.effects), FishTaskOutcome::failed("class7 C7D0 handoff"));
  EXPECT_NE(g.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::ChaseTarget);
}

TEST(FishPursuit, TheHuntingSharkChasesAndAimsInItsFrames) {
  SearchingShark f;
  // Born with its gun's runtime at rest: the two parameters of its type's gun.
  ASSERT_TRUE(f.shark().fish_runtime->sub_e);
  EXPECT_EQ(*f.shark().fish_runtime->sub_e, (shared_fish::SharedFishSubE{24, 40, {}, 0}));
  f.search();
  ASSERT_TRUE(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects).ok());
  entity::Entity& e = f.shark();
  const auto chase_id = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto aim_id = *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  auto owner = shared_fish::live::adopt(f.w.manager, f.w.id());
  ASSERT_TRUE(owner);
  const auto frame = f.w.frame(20'000, 1);
  const auto ran = shared_fish::live::tick_shared_fish(f.w.manager, *owner, frame);
  ASSERT_EQ(ran.outcome.kind, shared_fish::live::SharedFishTickOutcome::Kind::Ran)
      << (ran.outcome.block ? shared_fish::live::debug_text(*ran.outcome.block) : "");
  const auto* chase = f.task(chase_id);
  ASSERT_TRUE(chase) << "the chase goes on";
  EXPECT_EQ(chase->get_if<ActorTaskRuntimeFamily::ChaseTarget>()->lifetime.elapsed_ms, 20u);
  const auto* aim = f.task(aim_id);
  ASSERT_TRUE(aim) << "the aim goes on";
  EXPECT_EQ(aim->get_if<ActorTaskRuntimeFamily::AimAndFire>()->elapsed_ms, 20u);
}

TEST(FishPursuit, ACraftThatIsNoLongerAPreyEndsTheChase) {
  // Dying, or gone from the store: the chase ends and the shark chooses anew.
  for (const bool dying : {true, false}) {
    SearchingShark f;
    f.search();
    ASSERT_TRUE(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects).ok());
    const auto chase_id = *f.shark().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    entity::Entity& craft = *f.w.manager.find_entity(f.craft);
    if (dying) {
      craft.state_flags.value |= 0x4000;
    } else {
      craft.live = 0;
    }
    auto owner = shared_fish::live::adopt(f.w.manager, f.w.id());
    ASSERT_TRUE(owner);
    const auto ran = shared_fish::live::tick_shared_fish(f.w.manager, *owner, f.w.frame(20'000, 1));
    ASSERT_EQ(ran.outcome.kind, shared_fish::live::SharedFishTickOutcome::Kind::Ran)
        << (ran.outcome.block ? shared_fish::live::debug_text(*ran.outcome.block) : "") << dying;
    EXPECT_FALSE(f.task(chase_id)) << "the chase gave way, dying " << dying;
    EXPECT_NE(f.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::ChaseTarget) << dying;
  }
}

}  // namespace
}  // namespace qel_game::shared_fish_tasks::pursuit_test
