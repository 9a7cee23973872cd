#pragma once

// What the owner records of the four families that run a person's root task
// (Attract Attention, Go To Job, Run Away, Wander) have in common: the
// person's lease with its lease word, the outer tail, the visit flag, the
// authority over the current task and the continuations taken from it, and the
// readiness fields that tell when the root task has completed its step; the
// root publication of the current task lives in the authority. Each
// family's record derives from this one and adds its own.

#include <cstdint>
#include <memory>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/type9_owner.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"

namespace qel_game {

namespace ordinary_type9_outer_tail {
struct OrdinaryType9OuterTailCustody;
}  // namespace ordinary_type9_outer_tail

// A frame's outer tail that had to wait (a standard death refused, a bubble
// with no level to be born over, a transaction stopped on a block), kept from
// the tick that drove it to the ticks that resume it. The family defines the
// custody; the record is shared, never changed, and compared by what it
// holds.
struct OrdinaryType9WaitingTail {
  std::shared_ptr<const ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody> custody = nullptr;
  friend bool operator==(const OrdinaryType9WaitingTail&, const OrdinaryType9WaitingTail&);
};

enum class OrdinaryType9OuterTail : std::uint8_t { Observed = 3, Idle = 4 };

// What a root owner saw of its person when the frame's outer tail completed:
// the person's outer-tail state and animation offset (tag, value) as the
// tail left them. Kept while the outer tail stands observed.
struct OrdinaryType9TailObservation {
  common_mover::type9_owner::OrdinaryType9OwnerState state{};
  std::uint16_t animation_tag = 0;
  std::uint16_t animation_value = 0;
  friend constexpr bool operator==(const OrdinaryType9TailObservation&, const OrdinaryType9TailObservation&) = default;
};

// A record that follows the root step; the family gives it its fields.
struct OrdinaryType9FollowUp {
  friend bool operator==(const OrdinaryType9FollowUp&, const OrdinaryType9FollowUp&) = default;
};

// The person's body as the root task keeps it between its visits: present
// while `tag` is 3. Whoever moves the person outside the task keeps it in step.
struct OrdinaryType9CachedBody {
  static constexpr std::uint8_t PRESENT = 3;
  std::uint8_t tag = 0;
  std::uint64_t velocity_raw = 0;  // packed raw velocity
  friend constexpr bool operator==(const OrdinaryType9CachedBody&, const OrdinaryType9CachedBody&) = default;
};

struct OrdinaryType9ProductionOwner {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  std::uint64_t lease_word = 0;
  OrdinaryType9OuterTail outer_tail = OrdinaryType9OuterTail::Idle;
  std::optional<OrdinaryType9TailObservation> observation;  // while the outer tail is observed
  OrdinaryType9WaitingTail waiting_tail;  // the Wander, Go To Job and Run Away owners'
  bool pending = false;
  bool visit_completed = false;  // the root task's visit has completed and was not consumed yet
  std::optional<OrdinaryType9CurrentTaskAuthority> authority;  // none when built from an initial production
  std::optional<OrdinaryType9AttractContinuation> attract_continuation;
  std::optional<OrdinaryType9TargetRoute> target_route;
  // Where the root task stands; each family names its completed step.
  std::uint32_t progress = 0;
  std::uint32_t marker = 0;
  std::optional<OrdinaryType9FollowUp> follow_up;
  OrdinaryType9CachedBody cached_body;

  ActorLease lease() const { return {frame_token, entity_id}; }

  // The frame's outer tail completed and left the person as `seen`.
  void observe_outer_tail(const OrdinaryType9TailObservation& seen) {
    outer_tail = OrdinaryType9OuterTail::Observed;
    observation = seen;
  }
  // Back to idle: what the tail saw is forgotten.
  void settle_outer_tail() {
    outer_tail = OrdinaryType9OuterTail::Idle;
    observation.reset();
  }

  // The lease of a completed visit: present while the visit has completed,
  // the person is live and the owner's token is the store's current one.
  std::optional<ActorLease> completed_visit_lease(const entity::EntityManager& store) const {
    if (!visit_completed) return std::nullopt;
    return completed_visit_lease(store.find_entity(entity_id), store.actor_lease(entity_id));
  }
  // The same with the person already looked up (the store's first entity
  // with the owner's id, or null) and the store's current token for it.
  std::optional<ActorLease> completed_visit_lease(const entity::Entity* person, std::uint64_t current_token) const {
    if (!visit_completed || person == nullptr || person->live != 1 || current_token != frame_token) {
      return std::nullopt;
    }
    return lease();
  }

  friend bool operator==(const OrdinaryType9ProductionOwner&, const OrdinaryType9ProductionOwner&) = default;
};

}  // namespace qel_game
