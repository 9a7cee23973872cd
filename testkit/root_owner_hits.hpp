#pragma once

// How a root owner of the people hands its person over to a particle hit,
// case by case on a real person, and how an owner that drives an Attract
// Attention Target Route hands the route over. Header only.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/routed_attract_person.hpp"

namespace testkit {

// One state of the owner or its person: `spoil` makes it of a fresh world.
template <class World>
struct RootOwnerHitCase {
  std::string name;
  std::function<void(World&)> spoil;
  bool leased;  // the owner's visit of this frame is complete
  bool handed_over;
};

// Each case on a fresh `World` (its family-`F` owner record `owner`, its
// `store`, its `person()`): the owner as the case left it, with lease word 1
// and transaction counter 9, is leased by `lease` (its family's completed
// visit lease) and handed over by `family` as the case says. Handed over, the
// hit carries the counter and the authority the unspoilt person's graph
// gives, of `kind` and with no route; kept, the owner comes back equal, its
// visit in its field. Asked again holding that authority, the owner answers
// with its lease word exactly when it hands the person over with no visit in
// hand (`holds_visit`).
template <qel_game::specialized_actor_task_production::SpecializedActorTaskFamily F, class World, class Lease,
          class HoldsVisit>
void expect_root_owner_hits(const qel_game::specialized_actor_task_production::SpecializedActorTaskFamilyOperations& family,
                            const std::vector<RootOwnerHitCase<World>>& cases, Lease&& lease, HoldsVisit&& holds_visit,
                            qel_game::entity::OrdinaryType9SelectedRuntimeKind kind) {
  using Owner = qel_game::specialized_actor_task_production::SpecializedActorTaskOwner;
  std::optional<qel_game::OrdinaryType9CurrentTaskAuthority> given;
  {
    World w;
    auto handed = family.into_completed_native_hit(Owner::make<F>(w.owner), w.store);
    ASSERT_TRUE(handed) << "the person at rest is not handed over";
    given = handed->authority;
  }
  for (const RootOwnerHitCase<World>& c : cases) {
    World w;
    c.spoil(w);
    auto record = w.owner;
    record.lease_word = 1;
    record.next_transaction_id = 9;
    EXPECT_EQ(lease(record, w.store) == record.lease(), c.leased) << c.name;
    const Owner owner = Owner::make<F>(record);
    auto handed = family.into_completed_native_hit(owner, w.store);
    EXPECT_EQ(handed.has_value(), c.handed_over) << c.name;
    if (handed) {
      EXPECT_EQ(handed->lease_word, 9u) << c.name;
      EXPECT_EQ(handed->authority, *given) << c.name;
      EXPECT_EQ(handed->authority.kind, kind) << c.name;
      EXPECT_FALSE(handed->authority.target_route_continuation) << c.name;
    } else {
      EXPECT_EQ(handed.error(), owner) << c.name;
    }
    if (!record.authority) record.authority = given;
    const bool plain = c.handed_over && !holds_visit(record);
    EXPECT_EQ(family.standing_native_hit(Owner::make<F>(record), w.store),
              plain ? std::optional<std::uint64_t>(9) : std::nullopt)
        << c.name;
  }
}

// The owner's frame tail completed just now: every state bit of the person
// known, and the owner's tail observed with what the tail sees of it.
template <class World>
void observe_tail_now(World& w) {
  namespace ot = qel_game::ordinary_type9_outer_tail;
  w.person().state_flags.known_mask = 0xFFFFFFFFu;
  const auto state = ot::snapshot_outer_tail_state(w.store, w.owner.frame_token, w.owner.entity_id);
  const auto offset = ot::snapshot_outer_tail_animation_offset(w.store, w.owner.frame_token, w.owner.entity_id);
  if (!state || !offset) throw std::runtime_error("the tail sees no person");
  w.owner.observe_outer_tail({*state, offset->tag, offset->value});
}

// The rows every root owner's table shares, on a world whose owner
// `tail_pending` puts at a published basis with its tail not yet done. The
// frame's tail completed leaves the owner at rest only while what the tail
// saw is still the person; a ready owner holds no tail at all; and an owner
// built from the person's current task holds the person only while the
// person runs the graph that task recorded.
template <class World>
std::vector<RootOwnerHitCase<World>> shared_root_owner_hit_cases(std::function<void(World&)> tail_pending) {
  namespace ct = qel_game::ordinary_type9_current_task;
  const auto observed = [tail_pending](World& w) {
    tail_pending(w);
    observe_tail_now(w);
  };
  const auto current_task = [](World& w) {
    auto authority = ct::from_completed_native_visit(w.person(), ct::OrdinaryType9PlainCompletion{});
    if (!authority) throw std::runtime_error("the person's graph gives no authority");
    w.owner.authority = std::move(*authority);
  };
  return {
      {"its frame's tail observed as the person stands", observed, true, true},
      {"its frame's tail observed, the person moved since",
       [observed](World& w) {
         observed(w);
         w.person().position.set(0, w.person().position[0] + 1.0f);
       },
       false, false},
      {"its frame's tail observed with nothing seen",
       [tail_pending](World& w) {
         tail_pending(w);
         w.owner.outer_tail = qel_game::OrdinaryType9OuterTail::Observed;
       },
       false, false},
      {"ready with a tail observed", [](World& w) { observe_tail_now(w); }, false, false},
      {"ready with a tail still waiting",
       [](World& w) {
         w.owner.waiting_tail.custody = std::make_shared<const qel_game::ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody>();
       },
       false, false},
      {"built from the person's current task", current_task, true, true},
      {"built from a current task whose Primary task was replaced since",
       [current_task](World& w) {
         current_task(w);
         w.owner.authority->task_visits[0].task_id += 1;
       },
       false, false},
  };
}

// The routed Attract Attention person under a family-`F` owner that holds
// its Target Route in `route_field` (and `visit`, a visit of another kind, in
// its current visit when `visit_in_hand`). A hit takes the route, visit in
// hand or not: the authority is of the Target Route kind and goes on with the
// route under an Attract Attention owner. Refused by the person's graph, the
// route goes back into its field and the visit stays in its own; under
// another lease nothing is taken at all.
template <qel_game::specialized_actor_task_production::SpecializedActorTaskFamily F, class Lease>
void expect_route_hand_over(
    const qel_game::specialized_actor_task_production::SpecializedActorTaskFamilyOperations& family,
    std::optional<qel_game::OrdinaryType9TargetRoute> qel_game::specialized_actor_task_production::OwnerRecord<F>::*route_field,
    qel_game::ordinary_type9_wander_production::OrdinaryType9CurrentVisit visit, Lease&& lease) {
  namespace sched = qel_game::specialized_actor_task_production;
  using Owner = sched::SpecializedActorTaskOwner;
  using Record = sched::OwnerRecord<F>;
  struct World : RoutedAttractPerson {
    Record record{};
  };
  const auto world = [&](bool visit_in_hand) {
    World w;
    w.record.frame_token = w.store.actor_lease(ATTRACT_PERSON);
    w.record.entity_id = ATTRACT_PERSON;
    w.record.lease_word = 1;
    w.record.next_transaction_id = 9;
    w.record.*route_field = w.route;
    if (visit_in_hand) w.record.current_visit = visit;
    return w;
  };
  for (const bool visit_in_hand : {false, true}) {
    World w = world(visit_in_hand);
    ASSERT_EQ(lease(w.record, w.store), w.record.lease()) << visit_in_hand;
    auto handed = family.into_completed_native_hit(Owner::make<F>(w.record), w.store);
    ASSERT_TRUE(handed) << visit_in_hand;
    EXPECT_EQ(handed->lease_word, 9u);
    EXPECT_EQ(handed->authority.kind, qel_game::entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished);
    EXPECT_EQ(handed->authority.target_route_continuation, w.route);
    EXPECT_EQ(handed->authority.task_visits, qel_game::ordinary_type9_current_task::task_visits_of(w.person()));
    const Owner next = Owner::from_current_type9(handed->authority, w.record.frame_token, ATTRACT_PERSON,
                                                 handed->lease_word);
    EXPECT_EQ(next.bare_family(), sched::SpecializedActorTaskFamily::OrdinaryType9AttractAttention);
  }
  for (const bool another_lease : {false, true}) {
    World w = world(true);
    if (another_lease) {
      w.record.frame_token += 1ull << 32;
    } else {
      w.person().capability_flags ^= 1;
      ASSERT_EQ(lease(w.record, w.store), w.record.lease());
    }
    const Owner owner = Owner::make<F>(w.record);
    auto handed = family.into_completed_native_hit(owner, w.store);
    ASSERT_FALSE(handed) << another_lease;
    EXPECT_EQ(handed.error(), owner) << another_lease;
    const Record* back = handed.error().template get_if<F>();
    ASSERT_NE(back, nullptr) << another_lease;
    EXPECT_EQ(back->*route_field, w.route) << another_lease;
    EXPECT_EQ(back->current_visit, std::optional(visit)) << another_lease;
  }
}

}  // namespace testkit
