/*
 * Finishes a surface pass once the head has given its outcome. An actor that has not expired goes
 * straight to the tail; an expired one is released, then killed, and then given its tail. The
 * entry points differ in who runs the head, how the release is done and which service publishes
 * the death, but share `head_step` and `tail_after`. The death's result goes into a slot owned by
 * the caller. A block ends the pass at that step, and nothing here undoes the steps before it.
 */
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"

#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_relation_release.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_common_dying::surface {

namespace {

using Block = Intro2CommonDyingBlock;
using HeadKind = SurfaceHeadOutcome::Kind;

// The tail gets the id and looks the actor up again, so no pointer from before the release or
// death is reused. An entity that is gone by then is a block only if the tail is enabled.
SurfacePassResult tail_after(entity::EntityManager& store, std::uint32_t id, const ActorSurfaceContext& c,
                             world_fx::WorldFx& fx, const SurfaceHeadOutcome& head) {
  return run_actor_surface_tail(store, id, surface_tail_enabled(head), head.percent, c.model_extent_raw,
                                c.birth_context, c.wave_clock, fx);
}

// The head's outcome when it expired; the pass returns `done` otherwise.
struct HeadStep {
  // Empty only for an expired actor, which tells the caller to go on with release and death.
  // Otherwise it is the pass's final result, and may itself be a block from the tail.
  std::optional<SurfacePassResult> done;
  SurfaceHeadOutcome head{};
};
HeadStep head_step(entity::EntityManager& store, std::uint32_t id, const ActorSurfaceContext& c, world_fx::WorldFx& fx,
                   const SurfaceHeadResult& head) {
  if (!head) return {std::unexpected(head.error()), {}};
  // Steady takes this path as well, but its tail is disabled and returns success without a draw.
  if (head->kind != HeadKind::Expired) return {tail_after(store, id, c, fx, *head), *head};
  return {std::nullopt, *head};
}

}  // namespace

// Frees the actor from its carrier by rewriting its flags and clearing `carrier_id`. The checks
// all come before the first write, so a block leaves the entity unchanged.
SurfacePassResult release_surface_relation(entity::EntityManager& entities, std::uint32_t entity_id,
                                           bool release_initializer, std::uint32_t release_flags) {
  entity::Entity* e = find_surface_actor(entities, entity_id);
  if (e == nullptr) return std::unexpected(Block::allocation_unavailable());
  const auto* context = e->behavior_context.known_value();
  if (context == nullptr || !*context) return std::unexpected(Block::runtime("surface release context"));
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  // Any release callback on the active style blocks the release, including the two that
  // `from_address` can name: 0x40CE90, for example, is reported as EnablePairAndReselect. This
  // test precedes the initializer's, so the hook is what gets reported when both would block.
  if (style != nullptr && style->release_callback_address) {
    return std::unexpected(Block{dying_block::UnsupportedReleaseHook{ReleaseHook::from_address(*style->release_callback_address)}});
  }
  if (!release_initializer) return std::unexpected(Block::metadata("surface release initializer"));
  // The new state word is worked out from the old value together with its known mask, so this must
  // run before anything else changes either of them.
  e->state_flags = entity_relation_release::relation_release_state_word_after(e->state_flags.value,
                                                                              e->state_flags.known_mask, release_flags);
  // The release flags replace the effective flags outright and count as fully known from here on.
  e->effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(release_flags);
  e->carrier_id.reset();
  return {};
}

namespace {

// The release with the initializer and flags the actor's type states.
SurfacePassResult release_with_type_record(entity::EntityManager& store, std::uint32_t id, const ActorSurfaceContext& c) {
  const auto& record = c.type_metadata.common_dying;
  return release_surface_relation(store, id, record.surface_release_initializer, record.surface_release_flags);
}

}  // namespace

// Runs the whole pass for a living actor, head included. `death_slot` is written only when a death
// is published, so otherwise it keeps what the caller put there; its two levels let a filled slot
// still hold no owner.
SurfacePassResult run_living_actor_surface(entity::EntityManager& store, std::uint32_t entity_id,
                                           const ActorSurfaceContext& c, world_fx::WorldFx& fx,
                                           std::optional<std::optional<Intro2CommonDyingOwner>>& death_slot,
                                           const CommonDyingFamilyChecks& checks) {
  // The store is checked before the look-up and the entity itself after it; both must pass before
  // the head may write the timer.
  if (!native_manager_allocation(store, entity_id, checks)) return std::unexpected(Block::unauthenticated_allocation());
  entity::Entity* e = find_surface_actor(store, entity_id);
  if (e == nullptr) return std::unexpected(Block::allocation_unavailable());
  if (!native_allocation(*e, checks)) return std::unexpected(Block::unauthenticated_allocation());
  HeadStep step = head_step(store, entity_id, c, fx, advance_actor_surface_head(*e, c));
  if (step.done) return *step.done;
  // The release comes first, so the death is published for an actor that already has its released
  // flags and no carrier.
  if (auto released = release_with_type_record(store, entity_id, c); !released) return released;
  auto published = publish_common_dying(store, entity_id, fx, false, checks);
  if (!published) return std::unexpected(std::move(published.error()));
  // Filled before the tail runs, so a block from the tail can come back with a death already in
  // the slot. A caller must look at the slot even when the pass fails.
  death_slot = std::move(*published);
  return tail_after(store, entity_id, c, fx, step.head);
}

// For callers that have run the head themselves: it makes no allocation check of its own and
// publishes the death through the captor service.
SurfacePassResult finish_actor_surface_with_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                  const ActorSurfaceContext& c, world_fx::WorldFx& fx,
                                                  const SurfaceHeadResult& head,
                                                  std::optional<std::optional<Intro2CommonDyingOwner>>& death_slot,
                                                  const CaptorDeathInputs& inputs) {
  HeadStep step = head_step(store, entity_id, c, fx, head);
  if (step.done) return *step.done;
  if (auto released = release_with_type_record(store, entity_id, c); !released) return released;
  auto died = inputs.services.publish_native_captor_standard_death(
      store, entity_id,
      {.custody = inputs.custody, .world_fx = fx, .caller_value = inputs.caller_value, .word = inputs.word,
       .final_flag = true});
  if (!died) {
    // The block carries just a fixed text, so the service's full error survives only if the caller
    // supplied a slot for it.
    if (inputs.error_slot != nullptr) *inputs.error_slot = std::move(died.error());
    return std::unexpected(Block::runtime("Capture surface death"));
  }
  death_slot = std::move(*died);
  return tail_after(store, entity_id, c, fx, step.head);
}

namespace {

// The block keeps a view of this text and not a copy, so each result must be a literal that
// outlives it.
std::string_view death_text(CaptureChildKind kind) {
  switch (kind) {
    case CaptureChildKind::Worker: return "Type8 surface death";
    case CaptureChildKind::Person: return "Type123 surface death";
    default: return "Type86 surface death";
  }
}
std::string_view release_text(CaptureChildKind kind) {
  return kind == CaptureChildKind::Person ? "Type123 surface release" : "Type86 surface release";
}

// Publishes the death and fills the slot on success only. The service's own error is dropped; the
// kind's text stands in for it.
SurfacePassResult standard_death_into(entity::EntityManager& store, std::uint32_t id, world_fx::WorldFx& fx,
                                      LifecycleDeathSlot& slot, CaptureChildKind kind,
                                      const CaptureServices& services) {
  auto died = services.standard_death(kind, store, id, &fx);
  if (!died) return std::unexpected(Block::runtime(death_text(kind)));
  slot = std::move(*died);
  return {};
}

}  // namespace

// Unlike the passes above, this one takes the release initializer and flags from its caller and
// not from the type's record.
SurfacePassResult finish_actor_surface_with_lifecycle(entity::EntityManager& store, std::uint32_t entity_id,
                                                      const ActorSurfaceContext& c, world_fx::WorldFx& fx,
                                                      const SurfaceHeadResult& head, LifecycleDeathSlot& death_slot,
                                                      CaptureChildKind kind, bool release_initializer,
                                                      std::uint32_t release_flags, const CaptureServices& services) {
  HeadStep step = head_step(store, entity_id, c, fx, head);
  if (step.done) return *step.done;
  if (auto released = release_surface_relation(store, entity_id, release_initializer, release_flags); !released) {
    return released;
  }
  if (auto died = standard_death_into(store, entity_id, fx, death_slot, kind, services); !died) return died;
  return tail_after(store, entity_id, c, fx, step.head);
}

// Releases through the services, which take the carrier's id, where the other finishing passes
// call `release_surface_relation`.
SurfacePassResult finish_carried_actor_surface_with_lifecycle(entity::EntityManager& store, std::uint32_t entity_id,
                                                              const ActorSurfaceContext& c, world_fx::WorldFx& fx,
                                                              const SurfaceHeadResult& head,
                                                              LifecycleDeathSlot& death_slot, CaptureChildKind kind,
                                                              std::uint32_t carrier_id,
                                                              const CaptureServices& services) {
  HeadStep step = head_step(store, entity_id, c, fx, head);
  if (step.done) return *step.done;
  // Preparing can fail and committing consumes what was prepared, so a block here means that
  // neither the commit nor the death has been attempted.
  const auto prepared = services.prepare_release(kind, store, entity_id, carrier_id, 0);
  if (!prepared) return std::unexpected(Block::runtime(release_text(kind)));
  (void)services.commit_release(kind, store, entity_id, *prepared, &fx);
  if (auto died = standard_death_into(store, entity_id, fx, death_slot, kind, services); !died) return died;
  return tail_after(store, entity_id, c, fx, step.head);
}

// The carried person's pass, in which the carrying custody is used up once the actor expires. A
// missing actor is reported before an owner that fails its check, and both come before the head
// touches the timer.
SurfacePassResult run_carried_person_surface_with_lifecycle(
    entity::EntityManager& store, std::uint32_t entity_id, const ActorSurfaceContext& c, world_fx::WorldFx& fx,
    std::optional<std::optional<Class14ExplodingTaskLease>>& lease_slot, bool owner_authenticated,
    CarryingCustody custody, const CaptureServices& services) {
  entity::Entity* person = find_surface_actor(store, entity_id);
  if (person == nullptr) return std::unexpected(Block::allocation_unavailable());
  if (!owner_authenticated) return std::unexpected(Block::unauthenticated_allocation());
  HeadStep step = head_step(store, entity_id, c, fx, advance_actor_surface_head(*person, c));
  if (step.done) return *step.done;

  // Custody is examined only after expiry, so a steady or low actor may arrive without it. From
  // here a missing input is a broken precondition that stops the program, and the dereferences
  // below depend on that.
  if (!custody.expiry_admission) qel_core::fatal_stop("expiry admission precedes scheduler RNG");
  if (custody.allocation_slot == nullptr || !*custody.allocation_slot) {
    qel_core::fatal_stop("one lifecycle call consumes carrying custody");
  }
  // The owner is copied out before the reset destroys the stored one. The reset comes ahead of the
  // release and death, so custody stays spent even if the death blocks, and a second expiry with
  // the same empty slot stops the program above.
  const Type9CarriedOwner carried = **custody.allocation_slot;
  custody.allocation_slot->reset();
  // The release works on the entity named by the custody, whereas the death, the lease and the
  // tail below use `entity_id`.
  entity::Entity* named = store.find_entity(carried.entity_id);
  if (named == nullptr) qel_core::fatal_stop("synchronous carrying callback retains its allocation");
  const auto& admission = *custody.expiry_admission;
  const auto prepared = services.prepare_type9_release(*named, carried, admission);
  if (!prepared) qel_core::fatal_stop("None/Sub-I and E100 preserve every preflighted release input");
  // A caller without a sequence gets 0.
  const std::uint32_t sequence = custody.sequence != nullptr ? *custody.sequence : 0;
  auto released = services.commit_type9_release(*named, carried, *prepared, admission, &fx, carried.frame_token,
                                                carried.entity_id);
  if (!released) qel_core::fatal_stop("preflighted CE90 initializes the actual weighted root");
  // The release's sounds go on the deque before the death's.
  for (const auto& sound : released->sounds) fx.queue_networked_positional_sound_raw(sound.sound_id, sound.position_raw);
  // If the death fails, the release and its queued sounds stand and `lease_slot` is left alone.
  if (!services.publish_type9_standard_death(store, entity_id, 1, &fx, sequence, custody.death_context)) {
    return std::unexpected(Block::runtime("carried Type9 standard death"));
  }
  // The lease is asked for after the death is published, using the frame token from the copy
  // because the custody slot is already empty.
  lease_slot = services.outer_tail_class14_exploding_task_lease(store, carried.frame_token, entity_id);
  return tail_after(store, entity_id, c, fx, step.head);
}

}  // namespace qel_game::intro2_common_dying::surface
