#pragma once

// The hand-over of owners to the Main-Base abort transaction. The transaction
// works on a fork of the scheduler; while it gives each actor its abort death
// it takes two kinds of owner out of that fork: a person's owner in one of the
// four selected root tasks, and a type-60 exploding ring's owner. Every other
// family is refused with a block the transaction reports. A refused take
// leaves the owners as they were.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

// Why the transaction may not have an actor's owner.
struct MainBaseAbortTakeBlock {
  enum class Kind : std::uint8_t {
    UnsupportedFamily,  // `family` drives `entity_id`
    LeaseMismatch,      // the owner holds `found_lease`/`entity_id`, the transaction expected the others
    Unavailable,        // parked behind a contact prefix, or its family refuses the abort
  };
  Kind kind = Kind::Unavailable;
  std::uint32_t entity_id = 0;
  SpecializedActorTaskFamily family = SpecializedActorTaskFamily::OrdinaryType9Carried;
  std::uint64_t found_lease = 0;
  std::uint64_t expected_lease = 0;
  std::uint32_t expected_entity_id = 0;

  static MainBaseAbortTakeBlock unsupported(SpecializedActorTaskFamily family, std::uint32_t entity_id) {
    return {Kind::UnsupportedFamily, entity_id, family};
  }
  static MainBaseAbortTakeBlock lease_mismatch(ActorLease found, ActorLease expected) {
    return {Kind::LeaseMismatch, found.entity_id,      SpecializedActorTaskFamily::OrdinaryType9Carried,
            found.frame_token,   expected.frame_token, expected.entity_id};
  }
  static MainBaseAbortTakeBlock unavailable(std::uint32_t entity_id) { return {Kind::Unavailable, entity_id}; }
  friend constexpr bool operator==(const MainBaseAbortTakeBlock&, const MainBaseAbortTakeBlock&) = default;
};
// `UnsupportedFamily { family: MainBase, entity_id: 4 }`,
// `LeaseMismatch { found_lease: 5, found_entity_id: 4, expected_lease: 6, expected_entity_id: 4 }`,
// `Unavailable { entity_id: 4 }`.
std::string debug_text(const MainBaseAbortTakeBlock& block);

// The actor has no owner the transaction needs to take.
struct NothingToTake {
  friend constexpr bool operator==(NothingToTake, NothingToTake) = default;
};

// A person's owner in one of the four selected root tasks, taken out of the
// scheduler.
class OrdinaryType9SelectedProductionOwner {
 public:
  using Record = std::variant<OrdinaryType9AttractAttentionProductionOwner, OrdinaryType9GoToJobProductionOwner,
                              OrdinaryType9RunAwayProductionOwner, OrdinaryType9WanderProductionOwner>;

  explicit OrdinaryType9SelectedProductionOwner(Record record) : record_(std::move(record)) {}

  SpecializedActorTaskFamily family() const;
  const OrdinaryType9ProductionOwner& common() const;
  const Record& record() const { return record_; }

  // The owner broken into what the transaction rebuilds the person from. The
  // owner must stand at its family's initial state; anything else is a
  // broken condition of the take and stops the program.
  struct Parts {
    SpecializedActorTaskFamily family = SpecializedActorTaskFamily::OrdinaryType9Wander;
    ActorLease lease;
    std::uint64_t lease_word = 0;
    std::optional<OrdinaryType9CurrentTaskAuthority> authority;  // the task graph and its task visits
    std::optional<OrdinaryType9TargetRoute> target_route;
    friend bool operator==(const Parts&, const Parts&) = default;
  };
  Parts decompose_for_main_base_abort(const SpecializedActorTaskFamilyTable& families = shipped_family_table()) &&;

  friend bool operator==(const OrdinaryType9SelectedProductionOwner&,
                         const OrdinaryType9SelectedProductionOwner&) = default;

 private:
  Record record_;
};

using OrdinaryType9SelectedTake =
    std::variant<NothingToTake, MainBaseAbortTakeBlock, OrdinaryType9SelectedProductionOwner>;
using Type60ExplodingRingTake = std::variant<NothingToTake, MainBaseAbortTakeBlock, Type60ExplodingRingProductionOwner>;

// Takes the owner of the person `entity_id` when it runs a selected root task
// under the expected lease and its family lets the abort have it; a person
// already in its Main-Base or class-14 tail under that lease needs nothing.
OrdinaryType9SelectedTake take_ordinary_type9_selected_for_main_base_abort(
    SpecializedActorTaskScheduler& scheduler, std::uint64_t expected_lease, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families = shipped_family_table());

// Takes the owner of the ring `entity_id` when it holds the expected lease.
Type60ExplodingRingTake take_type60_exploding_ring_for_main_base_abort(SpecializedActorTaskScheduler& scheduler,
                                                                       std::uint64_t expected_lease,
                                                                       std::uint32_t entity_id);

// Gives a ring whose abort death did nothing its owner back: registered as a
// new ring owner, with the owner it replaced handed back.
Type60ExplodingRingRegistration restore_type60_exploding_ring_after_main_base_abort_noop(
    SpecializedActorTaskScheduler& scheduler, Type60ExplodingRingProductionOwner ring);

// The scheduler's whole state as text, one owner a line, for telling whether
// two schedulers (a fork and its source) still agree.
std::string debug_dump(const SpecializedActorTaskScheduler& scheduler);

}  // namespace qel_game::specialized_actor_task_production
