/*
 * Puts a type-60 exploding ring to death for a main-base abort, or refuses with a kind and up to
 * two values that explain it. The apply function reads the entity, its type metadata, its primary
 * task and its record in the world effects, and these must agree with one another before anything
 * is written. A ring whose remote or dying bit is already set leaves early with a short record and
 * no change. Otherwise the commit rewrites health, flags, context and tasks, removes the presented
 * ring and queues the entity for destruction. Both endings go through the finish function, which
 * takes the abort's successor from the store as it stands at that moment.
 */
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type61_abort_live {

namespace {

using entity::Entity;
using entity::EntityManager;
using entity_behavior::BehaviorContextRuntime;
using RingKind = Type60RingDeathRefusalKind;
using actor_task_owner::ActorTaskSlot;
namespace ring_live = entity::type60_exploding_ring_live;
namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t RING_TYPE = 60;
constexpr std::uint32_t GATE_TYPE = 111;
constexpr std::uint32_t LEAVING_WORLD = 0x11;
// Two separate bits, 0x10000000 and 0x1000; both must be known and both clear for an actor to be
// on the ordinary route.
constexpr std::uint32_t ROUTE_BITS = 0x10001000;
constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t DESTROY_BIT = 0x100000;
// DESTROY_BIT together with 0x40000 and 0x20000. The commit marks all three as known but leaves
// only DESTROY_BIT set.
constexpr std::uint32_t DESTROY_BITS = 0x160000;
constexpr std::uint8_t RING_CLASS = 48;
constexpr std::uint8_t QUIET_CLASS = 2;
constexpr std::uint16_t FRESH_RING_WORD = 0xFFFF;
// Exclusive upper bound for the stored provenance byte, tested before the byte is cast to the
// enum: 0 to 2 pass, 3 is refused.
constexpr std::uint8_t PROVENANCES = 3;

// Indexed by the numeric value of the refusal kind, so the order must follow the enum exactly. The
// compiler rejects too many entries, but not a swapped pair or a missing one, which would leave an
// empty name at the end.
constexpr std::array<std::string_view, 21> RING_REFUSAL_NAMES = {
    "EntityMissing",
    "ActorLeaseMismatch",
    "NotOrdinaryRoute",
    "UnsupportedEntityType",
    "ConstructionProvenanceMismatch",
    "TypeMetadataUnavailable",
    "TypeMetadataMismatch",
    "LiveModelMismatch",
    "ConstructorStateMismatch",
    "CurrentBehaviorContextMismatch",
    "InitializerTaskStateMismatch",
    "SchedulerOwnerUnexpected",
    "SchedulerOwnerMissing",
    "SchedulerOwnerTaskLeaseMismatch",
    "SchedulerOwnerSequenceMismatch",
    "PresentationStateMismatch",
    "RemoteOwnershipUnresolved",
    "DyingStateUnresolved",
    "DeferredDestroyStateUnresolved",
    "DeferredDestroyAlreadyPending",
    "DeferredDestroyAlreadyQueued",
};

std::unexpected<Type60RingDeathRefusal> ring_refused(RingKind kind, std::uint64_t value = 0, std::uint64_t expected = 0) {
  return std::unexpected(Type60RingDeathRefusal{kind, value, expected});
}

}  // namespace

// The tests run in order and the first hit wins. The known mask is read before the value, so a
// route bit that is set but not marked known gives 4, not 3. Code 0 is a real reason: callers must
// test whether the optional holds something, not whether the number is nonzero.
std::optional<std::uint64_t> off_route(const Entity& e) {
  if ((e.capability_flags & LEAVING_WORLD) != 0) return 0;
  if (e.entity_type == GATE_TYPE) return 2;
  if ((e.state_flags.known_mask & ROUTE_BITS) != ROUTE_BITS) return 4;
  if ((e.state_flags.value & ROUTE_BITS) != 0) return 3;
  return std::nullopt;
}

namespace {

// The raw position of a world-unit point, 48 bits as the entity packs it.
std::uint64_t raw48(const std::array<float, 3>& v) {
  const auto [x, y, z] = fm::raw_from_world3(v);
  // Each coordinate is widened to 64 bits before its shift, as a 16-bit value would be promoted to
  // int and could not be shifted by 32. Raw 1, 2, 3 packs to 0x000300020001.
  return std::uint64_t{fm::wrap_cast<std::uint16_t>(x)} | std::uint64_t{fm::wrap_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{fm::wrap_cast<std::uint16_t>(z)} << 32;
}

// The one ring record of the actor in the world effects, of its model and at
// its raw position; null otherwise.
const ring_live::Type60ExplodingRingRecord* presented_ring(const world_fx::WorldFx& fx, const Entity& e,
                                                           std::uint16_t model) {
  const ring_live::Type60ExplodingRingRecord* found = nullptr;
  for (const world_fx::ExplodingRing& ring : fx.exploding_rings) {
    if (ring.ring_id() != e.id) continue;
    // A second ring with the same id makes the match ambiguous, so it counts as no match rather
    // than letting the first one win.
    if (found != nullptr) return nullptr;
    found = ring_live::ring_record(ring);
    if (found == nullptr) return nullptr;
  }
  if (found == nullptr || found->model != model) return nullptr;
  // Only the low 48 bits of the entity's raw position take part; whatever lies above them is
  // masked off before the comparison.
  if (raw48({found->x, found->y, found->z}) != (e.position_raw() & 0xFFFF'FFFF'FFFFull)) return nullptr;
  return found;
}

// The ring as its construction left it: the type's words, health 1, no
// pre-health, no sound, and the Exploding Ring as its initial behaviour.
bool ring_body_fresh(const Entity& e, const entity::EntityTypeRuntimeMetadata& metadata) {
  if (e.capability_flags != metadata.capability_flags || e.mass != metadata.mass) return false;
  if (e.health_state != entity::RetailRuntimeValue<std::uint32_t>::known(1)) return false;
  if (e.shield_state != entity::RetailRuntimeValue<std::uint32_t>::known(0)) return false;
  if (e.constructor_sound || e.looping_sound_attachment != 0) return false;
  // Two layers can be empty here: a null pointer means the value is not known, while a known value
  // may itself hold no behaviour. Both fail the check.
  const auto* initial = e.initial_behavior.known_value();
  return initial != nullptr && *initial && (*initial)->program != nullptr &&
         (*initial)->program->class_id == RING_CLASS;
}

// The ring's primary task, when it is the one published task: its id and state.
struct RingTask {
  actor_task_owner::ActorTaskId id = 0;
  // Borrowed from the task wrapper inside the entity, so it must not be read once the slots have
  // been cleared.
  const Type60ExplodingRingTaskState* state = nullptr;
};
std::optional<RingTask> lone_ring_task(const Entity& e) {
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return std::nullopt;
  }
  const std::optional<actor_task_owner::ActorTaskId> id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id) return std::nullopt;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  // A task that is inside its own callback is turned away as well as a dead one, so the commit
  // does not retire a task that is still running.
  if (wrapper == nullptr || !wrapper->state || !wrapper->flags.alive || wrapper->flags.in_callback) return std::nullopt;
  const auto* state = wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::ExplodingRing>();
  if (state == nullptr) return std::nullopt;
  return RingTask{*id, state};
}

bool any_task(const Entity& e) {
  return std::ranges::any_of(actor_task_owner::ACTOR_TASK_SLOTS,
                             [&](ActorTaskSlot slot) { return e.actor_tasks.task_in_slot(slot).has_value(); });
}

}  // namespace

std::string_view name(Type60RingDeathRefusalKind kind) {
  // The bound check covers a kind cast from a number outside the enum: 20 is the last valid index,
  // and 21 or more yields "Unknown".
  const auto at = static_cast<std::size_t>(kind);
  return at < RING_REFUSAL_NAMES.size() ? RING_REFUSAL_NAMES[at] : "Unknown";
}

std::string debug_text(const Type60RingDeathRefusal& refusal) {
  switch (refusal.kind) {
    case RingKind::SchedulerOwnerSequenceMismatch:
      return qel_core::DebugStruct(name(refusal.kind))
          .field("expected", refusal.expected)
          .field("actual", refusal.value)
          .finish();
    case RingKind::ActorLeaseMismatch:
    case RingKind::NotOrdinaryRoute:
    case RingKind::UnsupportedEntityType:
    case RingKind::SchedulerOwnerTaskLeaseMismatch:
      // Only the value is printed, so type 7 reads "UnsupportedEntityType(7)". For a task lease
      // mismatch that is the actor's task id; the lease's id stays in `expected`.
      return fmt::format("{}({})", name(refusal.kind), refusal.value);
    default:
      break;
  }
  return std::string(name(refusal.kind));
}

// Builds the context a fresh ring would get and compares the whole of it, so a context of the
// right program that differs in any compared field does not match.
bool type60_named_context_matches(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* ring = entity_behavior::behavior_program(RING_CLASS);
  if (ring == nullptr || ring->name != "Exploding Ring") return false;
  const std::optional<BehaviorContextRuntime> fresh = BehaviorContextRuntime::from_fresh_weighted_selection(*ring);
  return fresh && *fresh == context;
}

std::optional<BehaviorContextRuntime> type60_quiet_death_context(const std::optional<BehaviorContextRuntime>& current) {
  const entity_behavior::BehaviorProgram* quiet = entity_behavior::audited_behavior_program(QUIET_CLASS);
  if (quiet == nullptr || quiet->name != "Die Quietly") return std::nullopt;
  using entity_behavior::BehaviorChoiceListSource;
  // The choice list, target and auxiliary word are carried over from the current context, or else
  // become known defaults: the type default list, no target and 0. The style index and style come
  // from the quiet program in both cases.
  const auto choices = current ? current->choice_list_source
                               : entity::RetailRuntimeValue<BehaviorChoiceListSource>::known(
                                     BehaviorChoiceListSource::type_default());
  const auto target = current ? current->target_handle_at_0x08
                              : entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  const auto auxiliary = current ? current->auxiliary_word_at_0x0c : entity::RetailRuntimeValue<std::uint32_t>::known(0);
  return BehaviorContextRuntime::named_audited(*quiet, quiet->initial_style_table_index_raw, choices, target, auxiliary,
                                               quiet->initial_style);
}

// The successor is worked out from the store at the time of the call, so on a full death this has
// to come after the commit.
Type60RingDeathOutcome finish_type60_ring_death(const EntityManager& store, const Type60RingDeathRecord& record) {
  return {record, main_base_type54_abort::main_base_abort_successor_after_callback(store, record.entity_id)};
}

std::expected<Type60RingDeathOutcome, Type60RingDeathRefusal> apply_main_base_abort_type60_ring_death(
    EntityManager& store, std::uint64_t handle, std::uint32_t id,
    const std::optional<Type60ExplodingRingProductionOwner>& lease, world_fx::WorldFx& fx,
    entity::LevelFamilyServices& families) {
  Entity* found = store.find_entity(id);
  if (found == nullptr) return ring_refused(RingKind::EntityMissing);
  Entity& e = *found;
  if (store.actor_lease(id) != handle) return ring_refused(RingKind::ActorLeaseMismatch, store.actor_lease(id));
  // This tests that a reason is present, so reason 0 refuses too.
  if (const auto reason = off_route(e)) return ring_refused(RingKind::NotOrdinaryRoute, *reason);
  if (e.entity_type != RING_TYPE || e.creation_kind == 1) return ring_refused(RingKind::UnsupportedEntityType, e.entity_type);
  if (!e.type60_provenance || *e.type60_provenance >= PROVENANCES) {
    return ring_refused(RingKind::ConstructionProvenanceMismatch);
  }
  const auto provenance = static_cast<ring_live::Type60ConstructionProvenance>(*e.type60_provenance);
  const std::uint32_t mask = e.state_flags.known_mask;
  const std::uint32_t word = e.state_flags.value;
  // For the remote, dying and destroy bits, the known mask is checked before the value: an unknown
  // bit is refused, never read as clear.
  if ((mask & REMOTE_BIT) == 0) return ring_refused(RingKind::RemoteOwnershipUnresolved);
  // This exit and the dying one below count as success and skip the metadata, model and task
  // checks. Their records keep the defaults for handle, ring word and task id.
  if ((word & REMOTE_BIT) != 0) return finish_type60_ring_death(store, {.kind = 0, .entity_id = id});
  if ((mask & DYING_BIT) == 0) return ring_refused(RingKind::DyingStateUnresolved);
  if ((word & DYING_BIT) != 0) return finish_type60_ring_death(store, {.kind = 1, .entity_id = id});

  // The table is indexed by type, so it needs at least 61 entries for index 60 to exist.
  if (store.type_metadata.size() <= RING_TYPE) return ring_refused(RingKind::TypeMetadataUnavailable);
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[RING_TYPE];
  if (!families.exact_type60_ring_metadata(metadata)) return ring_refused(RingKind::TypeMetadataMismatch);
  const std::uint16_t model = ring_live::ring_model(provenance);
  // An empty model slot does not compare equal to the model, so one empty slot is enough to
  // refuse.
  if (e.active_model != model ||
      !std::ranges::all_of(e.model_slots, [&](const std::optional<std::uint16_t>& m) { return m == model; })) {
    return ring_refused(RingKind::LiveModelMismatch);
  }
  // A missing initializer here contradicts metadata that was just accepted as exact, so it stops
  // the program instead of returning a refusal.
  if (!metadata.initializer) qel_core::fatal_stop("exact Type-60 metadata has an initializer");
  if (!ring_body_fresh(e, metadata)) return ring_refused(RingKind::ConstructorStateMismatch);
  // Null means the context is not known and is refused. A known but empty context is a valid state
  // and leads to the detached branch further down.
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr) return ring_refused(RingKind::CurrentBehaviorContextMismatch);
  // Built before the commit so that a failure can still be returned as a refusal with the entity
  // untouched.
  std::optional<BehaviorContextRuntime> quiet = type60_quiet_death_context(*context);
  if (!quiet) return ring_refused(RingKind::CurrentBehaviorContextMismatch);
  const ring_live::Type60ExplodingRingRecord* presented = presented_ring(fx, e, model);
  if (presented == nullptr) return ring_refused(RingKind::PresentationStateMismatch);

  Type60RingDeathRecord record{.kind = 2, .entity_id = id, .handle = handle};
  if (*context && type60_named_context_matches(**context)) {
    const std::optional<RingTask> task = lone_ring_task(e);
    // The task's output word must equal the frame word shown in the world, so the ring word
    // recorded below describes both.
    if (!task || task->state->control_output_1_raw != presented->frame_word) {
      return ring_refused(RingKind::InitializerTaskStateMismatch);
    }
    // With a lease, the actor, entity and task ids are matched first and the callback sequence
    // second. Without one, only a ring of the explosion-tail provenance passes, and only while its
    // word is still 0xFFFF and its next sequence is 1.
    if (lease) {
      if (lease->actor != handle || lease->entity_id != id || lease->task_id != task->id) {
        return ring_refused(RingKind::SchedulerOwnerTaskLeaseMismatch, task->id, lease->task_id);
      }
      if (task->state->next_callback_sequence != lease->task_sequence) {
        return ring_refused(RingKind::SchedulerOwnerSequenceMismatch, task->state->next_callback_sequence,
                            lease->task_sequence);
      }
      record.ring_word = task->state->control_output_1_raw;
    } else {
      if (provenance != ring_live::Type60ConstructionProvenance::Class49ExplosionTail) {
        return ring_refused(RingKind::SchedulerOwnerMissing);
      }
      if (task->state->control_output_1_raw != FRESH_RING_WORD || task->state->next_callback_sequence != 1) {
        return ring_refused(RingKind::InitializerTaskStateMismatch);
      }
      record.ring_word = FRESH_RING_WORD;
    }
    record.task_id = task->id;
  } else {
    // Reached with a context only when it is not the ring's own, which is refused. What remains is
    // a ring with no context: it must have no lease, no task in any slot and a frame word of 0.
    if (*context) return ring_refused(RingKind::CurrentBehaviorContextMismatch);
    if (lease) return ring_refused(RingKind::SchedulerOwnerUnexpected);
    if (any_task(e) || presented->frame_word != 0) return ring_refused(RingKind::InitializerTaskStateMismatch);
    record.detached = true;
    record.ring_word = 0;
  }
  if ((mask & DESTROY_BIT) == 0) return ring_refused(RingKind::DeferredDestroyStateUnresolved);
  if ((word & DESTROY_BIT) != 0) return ring_refused(RingKind::DeferredDestroyAlreadyPending);
  // The queue is searched as well as the flag, so an id already waiting there is not queued a
  // second time.
  if (std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end()) {
    return ring_refused(RingKind::DeferredDestroyAlreadyQueued);
  }

  // The commit: no health, dying, the quiet context, no tasks, no ring in the
  // world, and gone at the frame's end.
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  auto& s = e.state_flags;
  // Masking with the known bits first drops stray value bits that were never marked known, then
  // the dying bit is added.
  s.value = (s.known_mask & s.value) | DYING_BIT;
  s.known_mask |= DYING_BIT;
  e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(*quiet));
  // Ends the life of the task state borrowed earlier; the ring word and task id were already
  // copied into the record.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
  fx.remove_type60_exploding_ring(id);
  s.known_mask |= DESTROY_BITS;
  // Clears the three destroy bits, then sets only DESTROY_BIT. With those bits known, 0x24000
  // becomes 0x4000 and then 0x104000, so the dying bit set above survives.
  s.value = ((s.value & ~DESTROY_BITS) | DESTROY_BIT) & s.known_mask;
  store.queue_actor_deferred_destroy(id);
  return finish_type60_ring_death(store, record);
}

}  // namespace qel_game::type61_abort_live
