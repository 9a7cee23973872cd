#pragma once

// The first world's Attract Attention person standing in its store, for a
// Wander or Go To Job owner that drives the person's Attract Attention root:
// the root's publication as the person stands, the visit of its Cue, and a
// run of frames until the root changes. An odd parity word gives the root
// its Candidate (Secondary), which looks for something to walk to; an even
// one leaves the Cue alone.

#include <memory>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_publication.hpp"
#include "testkit/attract_person.hpp"

namespace testkit {

struct AttractRootedStore {
  AttractPerson p;
  qel_game::entity::EntityManager store;
  qel_formats::world_random::WorldRandom random{77};

  explicit AttractRootedStore(bool odd = false) : p(attract_person(odd)) { stand_attract_person_in(store, p); }
  qel_game::entity::Entity& person() { return *store.find_entity(ATTRACT_PERSON); }

  // The owner of the person under its lease, holding the visit of the
  // Attract Attention kind that names the root's Cue.
  template <class Owner>
  void adopt(Owner& owner) {
    owner.entity_id = ATTRACT_PERSON;
    owner.frame_token = store.actor_lease(ATTRACT_PERSON);
    owner.current_visit = qel_game::ordinary_type9_wander_production::OrdinaryType9CurrentVisit{
        2, *person().actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Tertiary), 2};
  }
  qel_game::ordinary_type9_wander_production::OrdinaryType9WanderRootPublication root_publication() {
    auto published =
        qel_game::ordinary_type9_wander_production::OrdinaryType9AttractAttentionRootPublication::of(person());
    if (!published) throw std::runtime_error("the Attract Attention root was not published");
    return {std::move(*published)};
  }
};

// Ticks `world` until a frame reports more than a frame of the same root
// (none within `frames`); every frame before it must keep the owner and
// neither block nor drop.
template <class World>
auto tick_until_root_changes(World& world, int frames) -> std::optional<decltype(world.tick())> {
  using Kind = decltype(world.tick().outcome.kind);
  for (int frame = 0; frame < frames; ++frame) {
    auto ticked = world.tick();
    if (!ticked.owner || ticked.outcome.kind == Kind::Blocked) return ticked;
    if (ticked.outcome.kind != Kind::PostBasisTailPending && ticked.outcome.kind != Kind::SchedulerWaiting)
      return ticked;
  }
  return std::nullopt;
}

// Someone the person may call to, on the ground beside it; its capability
// flags are the Candidate task's own filter (0x201), which its search uses.
template <class World>
void stand_called_one_beside(World& world, std::uint32_t id) {
  PersonWorld near;
  auto& other = near.add_other(id, 0x201, ATTRACT_X + 0x0200, ATTRACT_Z);
  other.position.set(1, world.person().position[1]);
  world.store.append_live_entity(other);
}

// A world of the person with its Candidate (an odd parity word) and `id`
// beside it to call to.
template <class World>
std::unique_ptr<World> with_called_one_beside(std::uint32_t id) {
  auto world = std::make_unique<World>(true);
  stand_called_one_beside(*world, id);
  return world;
}

// The frame that `ended` a driving owner's run after the Candidate accepted
// `called`: the Target Route published with its target and speed 333, the
// person handed on to the Attract Attention owner with the route, which
// stands alone in Primary.
template <class World, class Ended>
void expect_handed_to_called_route(World& world, const Ended& ended, std::uint32_t called) {
  using Kind = decltype(ended.outcome.kind);
  using qel_game::actor_task_owner::ActorTaskSlot;
  ASSERT_EQ(ended.outcome.kind, Kind::RootAttractAttentionTargetRoutePublished)
      << static_cast<int>(ended.outcome.kind) << " block " << static_cast<int>(ended.outcome.block) << " ("
      << ended.outcome.block_detail << ") drop " << static_cast<int>(ended.outcome.drop);
  EXPECT_EQ(ended.outcome.target_id, called);
  EXPECT_EQ(ended.outcome.constructor_speed_raw, 333);
  EXPECT_FALSE(ended.owner) << "the Attract Attention owner runs the route";
  ASSERT_TRUE(ended.successor);
  ASSERT_TRUE(ended.successor->target_route_continuation);
  const auto& route = *ended.successor->target_route_continuation->owner;
  EXPECT_EQ(route.target_id, called);
  EXPECT_EQ(world.person().actor_tasks.task_in_slot(ActorTaskSlot::Primary), std::optional(route.primary_task_id));
  EXPECT_FALSE(world.person().actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(world.person().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(world.person().type9_selected_runtime_kind,
            qel_game::entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished);
}

// Ticks the owner `frames` times; each frame must keep the owner and not
// block, and `check(frame)` looks at what that frame left. Answers how many
// frames ended with their tail pending, i.e. published a post-task basis.
template <class World, class Check>
int drive_attract_root(World& world, int frames, Check check) {
  using Kind = decltype(world.tick().outcome.kind);
  int published = 0;
  for (int frame = 0; frame < frames; ++frame) {
    const auto ticked = world.tick();
    EXPECT_TRUE(ticked.owner) << frame << " drop " << static_cast<int>(ticked.outcome.drop);
    if (!ticked.owner) return published;
    EXPECT_NE(ticked.outcome.kind, Kind::Blocked)
        << frame << " block " << static_cast<int>(ticked.outcome.block) << " detail " << ticked.outcome.block_detail;
    if (ticked.outcome.kind == Kind::Blocked) return published;
    if (ticked.outcome.kind == Kind::PostBasisTailPending) ++published;
    check(frame);
  }
  return published;
}

}  // namespace testkit
