/*
 * Shrinks an exploding ring by one time step, or retires it once the step exceeds what is left.
 * The tick first compares the owner record with the entity, type metadata, task and drawn record,
 * and returns a blocked or dropped outcome at the first mismatch, before writing anything. It then
 * opens the task's callback window, writes the new value to both task state and drawn record, and
 * closes the window. Owner and task state carry the same sequence number, so the caller must pass
 * the returned owner to the next tick. A separate routine clears away a ring whose tick was
 * refused.
 */
#include "qel_game/families/type60_exploding_ring/tick.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type60_exploding_ring {

namespace {

using entity::Entity;
using entity::EntityManager;
using actor_task_owner::ActorTaskSlot;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using Block = Type60ExplodingRingProductionBlock;
using Reason = Type60ExplodingRingProductionDrop::Reason;
using Kind = Type60RingTickOutcome::Kind;
namespace ring_live = entity::type60_exploding_ring_live;
namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t RING_TYPE = 60;
// Exclusive upper bound: a stored provenance of 0, 1 or 2 is accepted and can then be cast to the
// enum.
constexpr std::uint8_t PROVENANCES = 3;
constexpr std::uint16_t RING_MASS = 1;
constexpr std::uint32_t RING_CAPABILITIES = 64;
constexpr std::uint8_t RING_CLASS = 48;
constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t CALLBACK_BIT = 1u << 17;
constexpr std::uint32_t MOTION_BIT = 1u << 18;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t DESTROY_BIT = 1u << 20;
constexpr std::uint32_t VISIT_BIT = 1u << 7;
// These three bits must all be known before the tick reads the flag word to decide whether it may
// run the ring.
constexpr std::uint32_t OWNER_BITS = REMOTE_BIT | CALLBACK_BIT | DYING_BIT;
// Retirement makes these bits known whatever they were before: callback and motion end up clear,
// destroy ends up set.
constexpr std::uint32_t RETIRE_BITS = CALLBACK_BIT | MOTION_BIT | DESTROY_BIT;
constexpr std::uint16_t CLAMP_LOW = 0x1000;
constexpr std::uint16_t CLAMP_HIGH = 0xD000;
constexpr std::uint64_t EXHAUSTED = std::numeric_limits<std::uint64_t>::max();

// Indexed by the enumerator's numeric value, so the order here must follow the enum. An entry left
// out still compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, 8> BLOCK_NAMES = {
    "TypeMetadataUnavailable",        "TypeMetadataMismatch",
    "CurrentBehaviorContextUnresolved", "SchedulerOwnerStateUnresolved",
    "RemoteSchedulerOwnerUnsupported", "SchedulerCallbackDisabled",
    "DeferredDestroyStateUnresolved",  "CallbackSequenceExhausted",
};
// Same rule as the block names: position equals the numeric value of the drop reason.
constexpr std::array<std::string_view, 21> DROP_NAMES = {
    "EntityUnavailable",
    "ActorLeaseMismatch",
    "EntityInactive",
    "WrongEntityType",
    "UnsupportedConstructionProvenance",
    "UnexpectedMassOrCapabilities",
    "LiveModelMismatch",
    "ConstructorStateMismatch",
    "InitialBehaviorMismatch",
    "CurrentBehaviorContextMismatch",
    "UnexpectedRelation",
    "AlreadyDying",
    "DeferredDestroyAlreadyPending",
    "DeferredDestroyAlreadyQueued",
    "PrimaryTaskMissingOrReplaced",
    "WrongTaskFamily",
    "TaskAllocationMismatch",
    "TaskSequenceMismatch",
    "AdditionalPublishedTask",
    "TaskWrapperNotRunnable",
    "PresentationStateMismatch",
};

Type60RingTickOutcome blocked(const Type60ExplodingRingProductionOwner& owner, Block block) {
  return {.kind = Kind::Blocked, .owner = owner, .entity_id = owner.entity_id, .block = block, .drop = {}};
}
// The two numbers carry detail for the few reasons that have it, such as the two leases or the two
// sequences; the other reasons leave them at zero.
Type60RingTickOutcome dropped(const Type60ExplodingRingProductionOwner& owner, Reason reason,
                              std::uint64_t expected = 0, std::uint64_t actual = 0) {
  return {.kind = Kind::Dropped,
          .owner = owner,
          .entity_id = owner.entity_id,
          .drop = {.reason = reason, .expected = expected, .actual = actual}};
}

// The raw position of a world-unit point, 48 bits as the entity packs it.
std::uint64_t raw48(const std::array<float, 3>& v) {
  // Each axis is wrapped to 16 bits before it is widened, so a negative coordinate cannot spill
  // sign bits into its neighbour. Raw axes 1, 2 and 3 pack to 0x0003'0002'0001, with x lowest.
  const auto [x, y, z] = fm::raw_from_world3(v);
  return std::uint64_t{fm::wrap_cast<std::uint16_t>(x)} | std::uint64_t{fm::wrap_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{fm::wrap_cast<std::uint16_t>(z)} << 32;
}

// The ring's one record in the world effects, when it has exactly one and
// that one is a ring record; null otherwise.
ring_live::Type60ExplodingRingRecord* lone_ring_record(world_fx::WorldFx& fx, std::uint32_t id) {
  ring_live::Type60ExplodingRingRecord* found = nullptr;
  for (world_fx::ExplodingRing& ring : fx.exploding_rings) {
    if (ring.ring_id() != id) continue;
    // A second match makes the answer null instead of picking the first, since updating one of two
    // records would leave the other showing the old value.
    if (found != nullptr) return nullptr;
    found = dynamic_cast<ring_live::Type60ExplodingRingRecord*>(&ring.record());
    if (found == nullptr) return nullptr;
  }
  return found;
}

// What the construction writes and no later step of a live ring changes: no
// pending scheduler restart, no looping sound, no constructor sound.
bool constructor_state_fresh(const Entity& e) {
  return e.scheduler_reset_pending == 0 && e.looping_sound_attachment == 0 && !e.constructor_sound;
}

bool initial_behavior_fresh(const Entity& e) {
  if (e.behavior_program_flag != 0) return false;
  const auto* initial = e.initial_behavior.known_value();
  return initial != nullptr && *initial && (*initial)->program != nullptr &&
         (*initial)->program->class_id == RING_CLASS;
}

// An attachment whose value is not known counts as a relation, so the ring goes on only when the
// handle is known to be empty.
bool has_relation(const Entity& e) {
  const auto* attached = e.attached_entity_handle.known_value();
  return attached == nullptr || attached->has_value();
}

}  // namespace

std::string_view debug_name(Type60ExplodingRingProductionBlock block) {
  const auto at = static_cast<std::size_t>(block);
  return at < BLOCK_NAMES.size() ? BLOCK_NAMES[at] : "Unknown";
}

std::string_view debug_name(Type60ExplodingRingProductionDrop::Reason reason) {
  const auto at = static_cast<std::size_t>(reason);
  return at < DROP_NAMES.size() ? DROP_NAMES[at] : "Unknown";
}

// Describes an outcome as one line of text. The lease and sequence reasons print both numbers,
// while the wrong-family and extra-task reasons print just the actual one; an extra task in the
// Secondary slot reads "Dropped(AdditionalPublishedTask(1))".
std::string debug_text(const Type60RingTickOutcome& o) {
  switch (o.kind) {
    case Kind::Advanced:
    case Kind::Finished:
      return qel_core::DebugStruct(o.kind == Kind::Advanced ? "Advanced" : "Finished")
          .field("entity_id", o.entity_id)
          .field("old_variable", o.old_variable)
          .field("new_variable", o.new_variable)
          .field("elapsed_micros", o.elapsed_micros)
          .field("clamped_variable", o.clamped_variable)
          .field("step", o.step)
          .finish();
    case Kind::Blocked:
      return fmt::format("Blocked({})", debug_name(o.block));
    case Kind::Dropped:
      break;
  }
  switch (o.drop.reason) {
    case Reason::ActorLeaseMismatch:
    case Reason::TaskSequenceMismatch:
      return fmt::format("Dropped({})",
                         qel_core::DebugStruct(debug_name(o.drop.reason))
                             .field("expected", o.drop.expected)
                             .field("actual", o.drop.actual)
                             .finish());
    case Reason::WrongTaskFamily:
    case Reason::AdditionalPublishedTask:
      return fmt::format("Dropped({}({}))", debug_name(o.drop.reason), o.drop.actual);
    default:
      return fmt::format("Dropped({})", debug_name(o.drop.reason));
  }
}

// The clamped value sets the speed of the shrink and is never stored as the ring's value. The
// lower bound keeps small rings moving: with 16384 microseconds per tick, an unclamped value below
// 32 would give a step of 0 and the ring would never end.
std::uint16_t type60_ring_clamped_variable(std::uint16_t variable) {
  return std::clamp(variable, CLAMP_LOW, CLAMP_HIGH);
}

// Time counts in whole units of 4096 microseconds, and each unit removes 1/128 of the clamped
// variable. For 0x8000 and 16384 microseconds that is 4 * 32768 >> 7 = 1024, leaving 31744. Less
// than 4096 microseconds gives a step of 0; the remainder is not carried over to the next tick.
std::uint32_t type60_ring_step(std::uint16_t variable, std::uint32_t elapsed_micros) {
  // (elapsed >> 12) * 0xD000 stays within 32 bits for every 32-bit elapsed time.
  return ((elapsed_micros >> 12) * std::uint32_t{type60_ring_clamped_variable(variable)}) >> 7;
}

Type60RingTickOutcome tick_type60_exploding_ring_production_owner(EntityManager& manager,
                                                                  const Type60ExplodingRingProductionOwner& owner,
                                                                  std::uint32_t elapsed_micros,
                                                                  world_fx::WorldFx& world_fx) {
  const std::uint32_t id = owner.entity_id;
  // Identity.
  if (manager.find_entity(id) == nullptr) return dropped(owner, Reason::EntityUnavailable);
  const std::uint64_t lease = manager.actor_lease(id);
  // An id can be taken over by another allocation, so the lease, not the id, shows that this is
  // still the entity the owner was made for.
  if (owner.actor != lease) return dropped(owner, Reason::ActorLeaseMismatch, owner.actor, lease);
  Entity* found = manager.find_entity(id);
  if (found == nullptr) qel_core::fatal_stop("an observed Type-60 allocation remains in the immutable live list");
  Entity& e = *found;
  // Creation kind 1 is refused under the same reason as a wrong type, even when entity_type is 60.
  if (e.entity_type != RING_TYPE || e.creation_kind == 1) return dropped(owner, Reason::WrongEntityType);
  if (!e.type60_provenance || *e.type60_provenance >= PROVENANCES) {
    return dropped(owner, Reason::UnsupportedConstructionProvenance);
  }
  const auto provenance = static_cast<ring_live::Type60ConstructionProvenance>(*e.type60_provenance);

  // Metadata.
  if (manager.type_metadata.size() <= RING_TYPE) return blocked(owner, Block::TypeMetadataUnavailable);
  if (!entity::shipped_family_services().exact_type60_ring_metadata(std::as_const(manager.type_metadata)[RING_TYPE])) {
    return blocked(owner, Block::TypeMetadataMismatch);
  }

  // Body.
  if (e.mass != RING_MASS || e.capability_flags != RING_CAPABILITIES) {
    return dropped(owner, Reason::UnexpectedMassOrCapabilities);
  }
  const std::uint16_t model = ring_live::ring_model(provenance);
  // The active model and each model slot must hold the one model that belongs to this provenance;
  // an empty slot fails the comparison as well.
  if (e.active_model != model ||
      !std::ranges::all_of(e.model_slots, [&](const std::optional<std::uint16_t>& m) { return m == model; })) {
    return dropped(owner, Reason::LiveModelMismatch);
  }
  // The metadata was accepted as exact just above, so a missing initializer contradicts that check
  // and stops the program instead of dropping one ring.
  if (!std::as_const(manager.type_metadata)[RING_TYPE].initializer) {
    qel_core::fatal_stop("exact Type-60 metadata retains its initializer");
  }
  if (!constructor_state_fresh(e)) return dropped(owner, Reason::ConstructorStateMismatch);
  if (!initial_behavior_fresh(e)) return dropped(owner, Reason::InitialBehaviorMismatch);

  // Behaviour context.
  if (e.behavior_context.is_unresolved()) return blocked(owner, Block::CurrentBehaviorContextUnresolved);
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context || !type61_abort_live::type60_named_context_matches(**context)) {
    return dropped(owner, Reason::CurrentBehaviorContextMismatch);
  }

  // Flags.
  const std::uint32_t mask = e.state_flags.known_mask;
  const std::uint32_t word = e.state_flags.value;
  // A bit outside known_mask says nothing through its value, so this test has to come before the
  // three that read the word.
  if ((mask & OWNER_BITS) != OWNER_BITS) return blocked(owner, Block::SchedulerOwnerStateUnresolved);
  if ((word & REMOTE_BIT) != 0) return blocked(owner, Block::RemoteSchedulerOwnerUnsupported);
  if ((word & CALLBACK_BIT) == 0) return blocked(owner, Block::SchedulerCallbackDisabled);
  if ((word & DYING_BIT) != 0) return dropped(owner, Reason::AlreadyDying);
  if (has_relation(e)) return dropped(owner, Reason::UnexpectedRelation);
  // The destroy bit gets its own known check here because OWNER_BITS does not include it.
  if ((mask & DESTROY_BIT) == 0) return blocked(owner, Block::DeferredDestroyStateUnresolved);
  if ((word & DESTROY_BIT) != 0) return dropped(owner, Reason::DeferredDestroyAlreadyPending);
  // The queue is searched besides the flag, so an id already waiting there is not queued a second
  // time when the ring ends.
  if (std::ranges::find(manager.actor_terminal_queue, id) != manager.actor_terminal_queue.end()) {
    return dropped(owner, Reason::DeferredDestroyAlreadyQueued);
  }

  // Tasks.
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != owner.task_id) {
    return dropped(owner, Reason::PrimaryTaskMissingOrReplaced);
  }
  // The last argument names the slot in the outcome text: 1 for Secondary, 2 for Tertiary.
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return dropped(owner, Reason::AdditionalPublishedTask, 0, 1);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return dropped(owner, Reason::AdditionalPublishedTask, 0, 2);
  const auto* wrapper = e.actor_tasks.wrappers().find(owner.task_id);
  if (wrapper == nullptr || !wrapper->state) return dropped(owner, Reason::PrimaryTaskMissingOrReplaced);
  const auto* ring_state = wrapper->state->get_if<ActorTaskRuntimeFamily::ExplodingRing>();
  if (ring_state == nullptr) {
    return dropped(owner, Reason::WrongTaskFamily, 0, static_cast<std::uint64_t>(wrapper->state->family()));
  }
  // The highest sequence value is refused before any write, since adding one to it would wrap to
  // 0.
  if (owner.task_sequence == EXHAUSTED) return blocked(owner, Block::CallbackSequenceExhausted);
  // The numbers match only if the owner came from the latest tick; a stale copy held from an
  // earlier tick is dropped here.
  if (ring_state->next_callback_sequence != owner.task_sequence) {
    return dropped(owner, Reason::TaskSequenceMismatch, owner.task_sequence, ring_state->next_callback_sequence);
  }
  if (!wrapper->flags.alive || wrapper->flags.in_callback) return dropped(owner, Reason::TaskWrapperNotRunnable);

  // Presentation.
  const std::uint16_t v = ring_state->control_output_1_raw;
  ring_live::Type60ExplodingRingRecord* record = lone_ring_record(world_fx, id);
  // The drawn record must agree with the entity in model, packed position and current value. The
  // last test relies on each tick writing the same number to frame_word and control_output_1_raw.
  if (record == nullptr || record->model != model ||
      raw48({record->x, record->y, record->z}) != (e.position_raw() & 0xFFFF'FFFF'FFFFull) || record->frame_word != v) {
    return dropped(owner, Reason::PresentationStateMismatch);
  }

  // The shrink. From here on every failure is a broken condition.
  const std::uint16_t clamped = type60_ring_clamped_variable(v);
  const std::uint32_t step = type60_ring_step(v, elapsed_micros);
  // The step is compared with the unclamped value, and only a larger step ends the ring. With a
  // step of 128, a value of 100 finishes at 0, while a value of 128 becomes 0 and still counts as
  // advanced. The test also keeps v - step from going below zero.
  const bool terminal = step > v;
  const auto next = static_cast<std::uint16_t>(terminal ? 0u : v - step);
  // Worked out on every tick, although only a finishing ring uses it, so that a failure is found
  // while the ring is still untouched and can simply be dropped.
  std::optional<entity_behavior::BehaviorContextRuntime> quiet = type61_abort_live::type60_quiet_death_context(*context);
  if (!quiet) return dropped(owner, Reason::CurrentBehaviorContextMismatch);

  if (!e.actor_tasks.open_callback_window(owner.task_id)) {
    qel_core::fatal_stop("preflighted Type-60 wrapper must enter its exact Primary callback");
  }
  // Value bits that are not known are cleared, and the visit bit becomes both known and set.
  e.state_flags.value = (word & mask) | VISIT_BIT;
  e.state_flags.known_mask = mask | VISIT_BIT;
  Entity* visited = manager.find_entity(id);
  if (visited == nullptr) qel_core::fatal_stop("preflighted Type-60 allocation remains live and authenticated");
  // The entity, wrapper and task state are looked up again inside the window, and the writes below
  // go through these results instead of the read-only pointers from the checks.
  auto* state_slot = visited->actor_tasks.state_mut(owner.task_id);
  const auto* live = visited->actor_tasks.wrappers().find(owner.task_id);
  auto* ring_task = state_slot != nullptr ? state_slot->get_if<ActorTaskRuntimeFamily::ExplodingRing>() : nullptr;
  if (live == nullptr || !live->flags.alive || !live->flags.in_callback || ring_task == nullptr) {
    qel_core::fatal_stop("begun exact Type-60 visit exposes its class-48 callback state");
  }
  if (ring_task->next_callback_sequence == EXHAUSTED) {
    qel_core::fatal_stop("the Type-60 callback control output commits its sequence");
  }
  // Task value, sequence and drawn word change together; if one were skipped, the next tick would
  // refuse the ring.
  ring_task->control_output_1_raw = next;
  ring_task->next_callback_sequence += 1;
  record->frame_word = next;
  if (!visited->actor_tasks.close_callback_window(owner.task_id)) {
    qel_core::fatal_stop("preflighted Type-60 wrapper must survive callback unwind");
  }
  if (manager.find_entity(id) == nullptr) qel_core::fatal_stop("Type-60 allocation remains live until callback unwind");

  // The block and drop fields are fillers here; debug_text does not read them for an advanced or
  // finished outcome.
  Type60RingTickOutcome outcome{.kind = Kind::Advanced,
                                .owner = owner,
                                .entity_id = id,
                                .old_variable = v,
                                .new_variable = next,
                                .elapsed_micros = elapsed_micros,
                                .clamped_variable = clamped,
                                .step = step,
                                .block = Block::TypeMetadataUnavailable,
                                .drop = {}};
  if (!terminal) {
    // Mirrors the increment made in the task state, so the returned owner fits the next callback.
    outcome.owner.task_sequence = owner.task_sequence + 1;
    return outcome;
  }

  // Spent: the ring dies quietly and goes.
  visited->behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*quiet));
  // The slots are cleared after the callback window has closed; closing it needs the task's
  // wrapper to still be there.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    visited->actor_tasks.clear_slot_with_retirement(slot);
  }
  auto& s = visited->state_flags;
  s.known_mask |= RETIRE_BITS;
  // Bits outside the retire set keep their known values. A fully known word of 0x00020080,
  // callback and visit, becomes 0x00100080, destroy and visit.
  s.value = s.known_mask & ((s.value & ~RETIRE_BITS) | DESTROY_BIT);
  // The record pointer taken earlier refers into the world effects, so it must not be used after
  // this call.
  world_fx.remove_type60_exploding_ring(id);
  manager.queue_actor_deferred_destroy(id);
  if (manager.find_entity(id) == nullptr) {
    qel_core::fatal_stop("terminal Type-60 allocation remains live until the deferred sweep");
  }
  outcome.kind = Kind::Finished;
  return outcome;
}

// Removes the drawn record and asks for the entity's destruction when the tick has refused the
// ring. It repeats the lease and type tests because the refusal may have been about exactly those,
// and it leaves behavior context and task slots as they are.
void end_abandoned_type60_ring(EntityManager& manager, const Type60ExplodingRingProductionOwner& owner,
                               world_fx::WorldFx& world_fx) {
  const std::uint32_t id = owner.entity_id;
  Entity* e = manager.find_entity(id);
  const auto owned_by = [id](const world_fx::ExplodingRing& ring) { return ring.ring_id() == id; };
  if (e == nullptr) {
    // The ring is gone and nobody else can own its record.
    std::erase_if(world_fx.exploding_rings, owned_by);
    return;
  }
  // Another allocation under the id, or not a ring at all: not ours to end.
  if (manager.actor_lease(id) != owner.actor || e->entity_type != RING_TYPE) return;
  std::erase_if(world_fx.exploding_rings, owned_by);
  auto& s = e->state_flags;
  // The bit counts as pending only when it is both known and set; an unknown bit does not stop the
  // ring from being queued.
  const bool pending = (s.known_mask & DESTROY_BIT) != 0 && (s.value & DESTROY_BIT) != 0;
  const bool queued =
      std::ranges::find(manager.actor_terminal_queue, id) != manager.actor_terminal_queue.end();
  // Either sign means destruction is already under way, so the id is not queued twice. The drawn
  // record has been erased by this point in both cases.
  if (pending || queued) return;
  s.known_mask |= DESTROY_BIT;
  // The mask was widened first, so the destroy bit survives the intersection; in the other order
  // it could be masked away.
  s.value = (s.value | DESTROY_BIT) & s.known_mask;
  manager.queue_actor_deferred_destroy(id);
}

}  // namespace qel_game::type60_exploding_ring
