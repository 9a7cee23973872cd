#pragma once

// The first world's Attract Attention person standing in its store, for a
// Wander or Go To Job owner that drives the person's Attract Attention root:
// the root's publication as the person stands, the visit of its Cue, and a
// run of frames until the root changes. An odd parity word gives the root
// its Candidate (Secondary), which looks for something to walk to; an even
// one leaves the Cue alone.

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
