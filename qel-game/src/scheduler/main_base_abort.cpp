/*
 * Removes one actor's owner from a scheduler's list for the abort transaction, or answers with a
 * block that says why it stays. A take finds the owner by entity id, checks its wrapping, family
 * and lease, and erases it only after the last check has passed, so a refusal never has to be
 * undone. A taken person is then broken up by an rvalue call that checks its state again and stops
 * the program on a mismatch. A ring is handed over whole and can be registered again later.
 */
#include "qel_game/scheduler/main_base_abort.hpp"

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using enum SpecializedActorTaskFamily;
using Kind = MainBaseAbortTakeBlock::Kind;

// The selected record held by `owner` itself, or none.
std::optional<OrdinaryType9SelectedProductionOwner::Record> selected_type9_record_copy(SpecializedActorTaskOwner& owner) {
  // Despite the name, a hit moves the record out and leaves `owner` with a moved-from one. The
  // caller therefore passes an owner it has already taken off the scheduler's list.
  if (auto* r = owner.get_if<OrdinaryType9AttractAttention>()) return std::move(*r);
  if (auto* r = owner.get_if<OrdinaryType9GoToJob>()) return std::move(*r);
  if (auto* r = owner.get_if<OrdinaryType9RunAway>()) return std::move(*r);
  if (auto* r = owner.get_if<OrdinaryType9Wander>()) return std::move(*r);
  return std::nullopt;
}

// An empty optional equals none of the four, so an owner without a bare family counts as not
// selected.
bool is_selected(std::optional<SpecializedActorTaskFamily> family) {
  return family == OrdinaryType9AttractAttention || family == OrdinaryType9GoToJob || family == OrdinaryType9RunAway ||
         family == OrdinaryType9Wander;
}

// The person's lease the owner holds, for the families whose owners a take
// compares.
std::optional<ActorLease> held_lease(const SpecializedActorTaskOwner& owner) {
  // The takes dereference this result without a check, so a family they let through to the lease
  // comparison needs a branch here. The ring keeps its lease token in `actor`, where the two tail
  // records use `frame_token`.
  if (const auto* r = owner.get_if<MainBaseType9Exploding>()) return ActorLease{r->frame_token, r->entity_id};
  if (const auto* r = owner.get_if<OrdinaryType9Class14>()) return ActorLease{r->frame_token, r->entity_id};
  if (const auto* r = owner.get_if<Type60ExplodingRing>()) return ActorLease{r->actor, r->entity_id};
  if (const auto* r = owner.get_if<OrdinaryType9AttractAttention>()) return r->lease();
  if (const auto* r = owner.get_if<OrdinaryType9GoToJob>()) return r->lease();
  if (const auto* r = owner.get_if<OrdinaryType9RunAway>()) return r->lease();
  if (const auto* r = owner.get_if<OrdinaryType9Wander>()) return r->lease();
  return std::nullopt;
}

}  // namespace

std::string debug_text(const MainBaseAbortTakeBlock& block) {
  switch (block.kind) {
    case Kind::UnsupportedFamily:
      return qel_core::DebugStruct("UnsupportedFamily")
          .field("family", qel_core::DebugVerbatim{std::string(debug_name(block.family))})
          .field("entity_id", block.entity_id)
          .finish();
    case Kind::LeaseMismatch:
      return qel_core::DebugStruct("LeaseMismatch")
          .field("found_lease", block.found_lease)
          .field("found_entity_id", block.entity_id)
          .field("expected_lease", block.expected_lease)
          .field("expected_entity_id", block.expected_entity_id)
          .finish();
    case Kind::Unavailable:
      break;
  }
  // Reached for `Unavailable` through the break, and for a kind outside the enum, so the function
  // returns text for both.
  return qel_core::DebugStruct("Unavailable").field("entity_id", block.entity_id).finish();
}

SpecializedActorTaskFamily OrdinaryType9SelectedProductionOwner::family() const {
  // Indexed by the variant's position, so this order has to match the alternatives of `Record`:
  // index 0 is Attract Attention and index 3 is Wander. Reordering one without the other would
  // misname owners with no compile error.
  constexpr SpecializedActorTaskFamily FAMILIES[] = {OrdinaryType9AttractAttention, OrdinaryType9GoToJob,
                                                     OrdinaryType9RunAway, OrdinaryType9Wander};
  return FAMILIES[record_.index()];
}

// The explicit return type makes the four branches agree on a reference to the shared base, where
// a deduced type would copy. The reference points into `record_` and lives no longer than this
// object.
const OrdinaryType9ProductionOwner& OrdinaryType9SelectedProductionOwner::common() const {
  return std::visit([](const auto& r) -> const OrdinaryType9ProductionOwner& { return r; }, record_);
}

OrdinaryType9SelectedProductionOwner::Parts OrdinaryType9SelectedProductionOwner::decompose_for_main_base_abort(
    const SpecializedActorTaskFamilyTable& families) && {
  const SpecializedActorTaskFamily f = family();
  MainBaseAbortOwnerState state;
  if (const SpecializedActorTaskFamilyOperations* entry = families.find(f)) {
    state = std::visit(
        [&](const auto& r) {
          // The family's callback takes a scheduler owner, so a temporary one is made around a
          // copy of the record. `record_` itself stays whole for the moves at the end.
          return entry->main_base_abort_state(
              SpecializedActorTaskOwner::make<family_of_record<std::decay_t<decltype(r)>>()>(r));
        },
        record_);
  }
  // Attract Attention is judged by its task graph alone; the other three are judged by their
  // manager custody, and two of them also by their outer tail.
  if (f == OrdinaryType9AttractAttention) {
    if (!state.graph_present) qel_core::fatal_stop("only InitialGraph may enter the Main Base transaction");
    if (!state.initial_graph) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: only an initial graph may enter the Main Base "
          "transaction");
    }
  } else {
    // A fleeing or wandering person's tail must have completed if its frame
    // started one: a tail still running, or one observed outside a tail
    // frame, is not a state the take admits.
    const auto* fleeing = std::get_if<OrdinaryType9RunAwayProductionOwner>(&record_);
    const auto* wandering = std::get_if<OrdinaryType9WanderProductionOwner>(&record_);
    const bool tail_frame =
        (fleeing != nullptr &&
         fleeing->stage.value == ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionStage::OuterTail) ||
        (wandering != nullptr &&
         wandering->state.kind ==
             ordinary_type9_wander_production::OrdinaryType9WanderProductionState::Kind::PostBasisTailPending);
    // The tail value must fit the frame exactly. A wanderer in `PostBasisTailPending` needs
    // `Observed`, and one in another state needs `Idle`. Go To Job has no tail frame here, and its
    // tail is not checked.
    const OrdinaryType9OuterTail complete = tail_frame ? OrdinaryType9OuterTail::Observed : OrdinaryType9OuterTail::Idle;
    if ((fleeing != nullptr || wandering != nullptr) && common().outer_tail != complete) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: Main Base cannot consume an incomplete outer tail");
    }
    // Tested before `initial_custody`, so an owner that fails both stops with the sidecar message.
    if (!state.custody_has_sidecar_index) qel_core::fatal_stop("initial manager custody retains its sidecar index");
    if (!state.initial_custody) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: fresh manager transaction requires initial "
          "custody");
    }
  }
  // `common()` gives only a const reference, from which the authority and route could not be
  // moved, so the record is visited again for a mutable one.
  OrdinaryType9ProductionOwner& c = std::visit([](auto& r) -> OrdinaryType9ProductionOwner& { return r; }, record_);
  return Parts{f, c.lease(), c.lease_word, std::move(c.authority), std::move(c.target_route)};
}

OrdinaryType9SelectedTake take_ordinary_type9_selected_for_main_base_abort(
    SpecializedActorTaskScheduler& scheduler, std::uint64_t expected_lease, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) {
  const std::optional<std::size_t> at = scheduler.owner_index(entity_id);
  if (!at) return NothingToTake{};
  SpecializedActorTaskOwner& owner = scheduler.owners[*at];
  // This comes before the lease is looked at, so a parked owner answers `Unavailable` whatever
  // lease was expected.
  if (owner.contact_prefix() != nullptr) return MainBaseAbortTakeBlock::unavailable(entity_id);

  const ActorLease expected{expected_lease, entity_id};
  const std::optional<SpecializedActorTaskFamily> family = owner.bare_family();
  if (family == MainBaseType9Exploding || family == OrdinaryType9Class14) {
    // The person already runs its Main-Base or class-14 tail.
    const ActorLease found = *held_lease(owner);
    if (found == expected) return NothingToTake{};
    return MainBaseAbortTakeBlock::lease_mismatch(found, expected);
  }
  // `family()` supplies the name because `family` may be empty here. A Run Away owner wrapped in a
  // delivered contact is refused this way and still reported as `OrdinaryType9RunAway`.
  if (!is_selected(family)) return MainBaseAbortTakeBlock::unsupported(owner.family(), entity_id);

  const SpecializedActorTaskFamilyOperations* entry = families.find(*family);
  // A family with no table entry counts as incompatible. The answer is worked out before the lease
  // check but reported after it, so an owner that fails both is told of the lease mismatch.
  const bool compatible = entry != nullptr && entry->main_base_abort_state(owner).compatible;
  const ActorLease found = *held_lease(owner);
  if (found != expected) return MainBaseAbortTakeBlock::lease_mismatch(found, expected);
  if (!compatible) return MainBaseAbortTakeBlock::unavailable(entity_id);

  // The owner is moved out first because `erase` shifts later elements down; after it, `owner` no
  // longer names the taken one and only `removed` may be used.
  SpecializedActorTaskOwner removed = std::move(owner);
  scheduler.owners.erase(scheduler.owners.begin() + static_cast<std::ptrdiff_t>(*at));
  std::optional<OrdinaryType9SelectedProductionOwner::Record> record = selected_type9_record_copy(removed);
  if (!record) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: the inspected selected owner cannot change family before removal");
  }
  return OrdinaryType9SelectedProductionOwner(std::move(*record));
}

Type60ExplodingRingTake take_type60_exploding_ring_for_main_base_abort(SpecializedActorTaskScheduler& scheduler,
                                                                       std::uint64_t expected_lease,
                                                                       std::uint32_t entity_id) {
  const std::optional<std::size_t> at = scheduler.owner_index(entity_id);
  if (!at) return NothingToTake{};
  SpecializedActorTaskOwner& owner = scheduler.owners[*at];
  // A wrapped ring has no bare family that matches and is refused here too, so this take needs no
  // separate test for a contact prefix.
  if (owner.bare_family() != Type60ExplodingRing) return MainBaseAbortTakeBlock::unsupported(owner.family(), entity_id);

  const ActorLease expected{expected_lease, entity_id};
  const ActorLease found = *held_lease(owner);
  if (found != expected) return MainBaseAbortTakeBlock::lease_mismatch(found, expected);

  SpecializedActorTaskOwner removed = std::move(owner);
  scheduler.owners.erase(scheduler.owners.begin() + static_cast<std::ptrdiff_t>(*at));
  // The pointer leads into the local `removed`, so the record has to be moved into the result
  // before the function returns.
  auto* ring = removed.get_if<Type60ExplodingRing>();
  if (ring == nullptr) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: the inspected owner cannot change family before "
        "removal");
  }
  return std::move(*ring);
}

Type60ExplodingRingRegistration restore_type60_exploding_ring_after_main_base_abort_noop(
    SpecializedActorTaskScheduler& scheduler, Type60ExplodingRingProductionOwner ring) {
  return scheduler.register_type60_exploding_ring_record(std::move(ring));
}

std::string debug_dump(const SpecializedActorTaskScheduler& scheduler) {
  std::string text;
  // Owners are written in list order, so two schedulers with the same owners in a different order
  // give different text.
  for (const SpecializedActorTaskOwner& owner : scheduler.owners) text += debug_text(owner) + "\n";
  for (const PendingProgressionEvent& event : scheduler.pending_progression_events) {
    text += "progression " + std::to_string(event.value) + " " + std::to_string(event.word) + "\n";
  }
  for (const std::string& line : scheduler.reported_hive_diagnostics) text += "hive diagnostic " + line + "\n";
  text += "released possession " + std::string(scheduler.released_possession ? "present" : "absent") + "\n";
  if (scheduler.possession) {
    text += "possession " + std::to_string(scheduler.possession->possessed_entity_id) + "\n";
  } else {
    text += "possession absent\n";
  }
  text += "weapon pass stop " + std::to_string(scheduler.weapon_pass_stop) + "\n";
  return text;
}

}  // namespace qel_game::specialized_actor_task_production
