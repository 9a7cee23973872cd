/*
 * Runs the abort death of a type-54 controller or a class-0 host, and the sea-level change that
 * the death leaves behind. A table of rows says what each type's metadata must hold, and the death
 * checks the actor against it, with its route, behavior and tasks, before writing anything. The
 * commit marks the actor dying, sends out its effects and puts a sea-level task in the primary
 * slot. From then on the family operations tick that task each time they are called, moving the
 * sea word in the live terrain until nothing remains, when the actor is queued for destruction.
 */
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/main_base_deferred_destroy.hpp"
#include "qel_game/actors/quiet_death_checks.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/task_states/main_base_type54_sea_level_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_type54_abort {

namespace {

using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::CommonMoverGklPayloads;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;

constexpr std::uint32_t NONE = 0;
// A tag word has its value in the high half and a present mark in bit 0, so this one is 62,
// present. NONE is an absent tag.
constexpr std::uint32_t TAG62 = 0x003E0001;
// Mass goes in the high 16 bits and the model in the low 16, which is how the metadata check takes
// word 11 apart again.
constexpr std::uint32_t mass_model(std::uint32_t mass, std::uint32_t model) { return mass << 16 | model; }

// The first release's host rows, word 0 to word 12.
constexpr Class0HostRow HOST_ROWS[] = {
    {NONE, 36, 0, 1000, 0x201A7, 1, 16, 16, 0, 0, 0, mass_model(1000, 0), 0},
    {NONE, 50, 0, 1000, 0x4067, 3, 36, 38, 0, 0, 0, mass_model(100, 647), 0},
    {NONE, 54, 0, 1000, 0x4027, 1, 0, 38, 0, 0, 0, mass_model(100, 560), 0},
    {TAG62, 63, 64, 1, 0x404, 1, 50, 2, 0, 8, 0, mass_model(10, 244), 0},
    {TAG62, 65, 64, 1, 0x21084, 1, 55, 2, 512, 8, 2, mass_model(1, 243), 513},
    {NONE, 72, 0, 1000, 0x20027, 1, 0, 38, 0, 0, 0, mass_model(1, 1104), 0},
    {TAG62, 74, 4644, 50000, 0x26025, 1, 59, 1, 512, 8, 1, mass_model(10, 253), 1},
    {NONE, 85, 2, 500, 0x24127, 3, 0, 38, 0, 0, 0, mass_model(1, 140), 0},
    {NONE, 89, 0, 1000, 0x21A7, 1, 38, 1, 0, 0, 0, mass_model(1000, 0), 0},
    {NONE, 110, 8, 200, 0x24027, 1, 67, 67, 0, 0, 8, mass_model(1, 1113), 8},
    {NONE, 118, 0, 1000, 0x20027, 1, 0, 65, 0, 0, 0, mass_model(1000, 676), 0},
};

// Word 1 of a row is its entity type and serves as the search key. Null means that the type has no
// row.
const Class0HostRow* row_of(std::uint32_t type) {
  const auto* it = std::ranges::find_if(HOST_ROWS, [type](const Class0HostRow& row) { return row[1] == type; });
  return it == std::end(HOST_ROWS) ? nullptr : it;
}

template <class T>
bool known_absent(const RetailOptional<T>& item) {
  // An unresolved value is not taken for an absent one: it fails the check.
  const auto* known = item.known_value();
  return known != nullptr && !*known;
}

// Known, and present with `value` exactly when the row's tag says so.
bool tag_matches(const RetailOptional<std::uint16_t>& tag, std::uint32_t word0) {
  const auto* known = tag.known_value();
  if (known == nullptr) return false;
  // With TAG62 the value has to be 62. A known but absent tag passes only where the low half of
  // word 0 is zero.
  if (*known) return (word0 & 1) != 0 && (word0 >> 16) == **known;
  return (word0 & 0xFFFF) == 0;
}

}  // namespace

std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type) {
  const Class0HostRow* row = row_of(entity_type);
  if (row == nullptr) return std::nullopt;
  return (*row)[HOST_LIVING_CLASS];
}

std::optional<Class0HostRow> class0_host_row(std::uint32_t entity_type) {
  const Class0HostRow* row = row_of(entity_type);
  return row == nullptr ? std::nullopt : std::optional(*row);
}

// Returns the type's row when the live metadata agrees with it in each point below, and none at
// the first difference. A value that is still unresolved counts as a difference. For type 54 that
// means one behavior choice of class 0, state policy 0x4027, second class 38, model 560 in its
// slots and a mass of 100.
std::optional<Class0HostRow> class0_host_row_metadata(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& m) {
  const Class0HostRow* found = row_of(entity_type);
  if (found == nullptr || !m.initializer) return std::nullopt;
  const Class0HostRow& w = *found;
  const auto& init = *m.initializer;

  // 1. One choice: always, weight 1, the living class.
  if (init.behavior_choices.size() != 1) return std::nullopt;
  const auto& choice = init.behavior_choices.front();
  if (choice.weight_rule != 1 || choice.weight != 1 || choice.behavior_class_id != w[6]) return std::nullopt;
  // 2. The environment profile, profile word a and the second class.
  const auto* a = m.raw_record_at_0xa4.known_value();
  const auto* second = m.raw_dword_at_0xa8.known_value();
  if (init.state_policy != w[4] || a == nullptr || a->raw_dword_at_0xa4 != w[5] || second == nullptr ||
      *second != w[7]) {
    return std::nullopt;
  }
  // 3. Models and base mass.
  const std::uint16_t model = static_cast<std::uint16_t>(w[11] & 0xFFFF);
  if (!std::ranges::all_of(m.model_slots, [model](std::uint16_t slot) { return slot == model; }) ||
      m.mass != (w[11] >> 16)) {
    return std::nullopt;
  }
  // 4. Profile word b, and option c present with word 3.
  const auto* bc = m.raw_record_at_0x72.known_value();
  if (bc == nullptr || bc->raw_word_at_0x72 != w[2] || bc->raw_dword_at_0x74 != w[3]) return std::nullopt;
  // 5. to 7. Flag d, the profile tag, the sound attachment and flag e.
  if (!known_absent(m.raw_word_at_0x80) || !tag_matches(m.raw_word_at_0x82, w[0]) ||
      !known_absent(m.raw_word_at_0x84) || !known_absent(m.raw_word_at_0x90)) {
    return std::nullopt;
  }
  // 8. The topology: no component but the one flag of word 12.
  const std::uint16_t flag = static_cast<std::uint16_t>(w[12] & 0xFFFF);
  // The topology is compared whole, so a component other than sub_k fails the check even when the
  // flag matches.
  CommonMoverComponentTopology topology;
  topology.sub_k = flag != 0;
  const auto* have = m.topology.known_value();
  if (have == nullptr || *have != topology) return std::nullopt;
  // 9. With the flag: flag f clear, word g and the one payload.
  if (flag != 0) {
    const auto* g = m.raw_word_at_0xa2.known_value();
    const auto* gkl = m.gkl_payloads.known_value();
    if (!known_absent(m.raw_word_at_0x92) || g == nullptr || *g != w[10] || gkl == nullptr ||
        *gkl != CommonMoverGklPayloads{std::nullopt, flag, std::nullopt}) {
      return std::nullopt;
    }
  }
  // 10. Profile words h and i.
  if (init.raw_dword_at_0xc8 != w[8] || init.raw_dword_at_0xcc != w[9]) return std::nullopt;
  return w;
}


namespace {

using entity::Entity;
using entity::EntityManager;
using K = Type54AbortRefusalKind;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t ROUTE_BITS = 0x10001000;
constexpr std::uint32_t REMOTE_BIT = 0x80000000u;
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t DESTROY_BIT = 0x100000;
constexpr std::uint16_t CONTROLLER_MODEL = 560;
constexpr std::int32_t CONTROLLER_EXTENT = 256;
constexpr std::uint64_t CONTROLLER_SPAWN = 8;

std::unexpected<Type54AbortRefusal> refuse(K kind, std::uint64_t value = 0) {
  return std::unexpected(Type54AbortRefusal{kind, value});
}

// The table has rows for more types than these four; a host of another type is refused although it
// has a row.
bool host_type(std::uint32_t type) { return type == 50 || type == 54 || type == 72 || type == 85; }

}  // namespace

// Finds the actor that follows `id` in the store's own order, which is where a sweep goes on. An
// actor no longer in the store gives the default result, which is distinct from NoSuccessor, the
// answer for the last one.
AbortSuccessor main_base_abort_successor_after_callback(const EntityManager& store, std::uint32_t id) {
  const auto entities = store.entities();
  const auto at = std::ranges::find(entities, id, &Entity::id);
  if (at == entities.end()) return {};
  const auto next = std::next(at);
  if (next == entities.end()) return {.kind = AbortSuccessorKind::NoSuccessor};
  // Both route bits must be known before their values mean anything. Otherwise the successor is
  // still described in full, but with state bits 0 and as not a candidate.
  const bool candidate = (next->state_flags.known_mask & ROUTE_BITS) == ROUTE_BITS;
  return {.kind = candidate ? AbortSuccessorKind::SuccessorCandidate : AbortSuccessorKind::SuccessorNotCandidate,
          .state_bits = candidate ? next->state_flags.value & ROUTE_BITS : 0,
          .handle = store.actor_lease(next->id),
          .entity_id = next->id.value(),
          .entity_type = next->entity_type.value(),
          .instance_flags = next->capability_flags.value()};
}

Type54AbortOutcome finish_main_base_abort_type54_death(const EntityManager& store, std::uint32_t id,
                                                       const Type54DeathRecord& record) {
  // The successor is read at the end, after the death's effects, so actors those effects added or
  // removed are taken into account.
  return {record, main_base_abort_successor_after_callback(store, id)};
}

// Everything down to the commit only reads, so a refusal leaves the store and the effects as they
// were. A new check belongs above the commit, or a refused death would leave the actor half
// changed.
std::expected<Type54AbortOutcome, Type54AbortRefusal> apply_main_base_abort_type54_death_with_allocator(
    EntityManager& store, std::uint64_t handle, std::uint32_t id, std::int32_t sea_word, std::int32_t extent,
    world_fx::WorldFx& fx, const resource_cache::ResourceCache* cache, std::uint32_t meteor_word) {
  namespace c0 = entity::class0_actor;
  // The entry: the actor, its handle, its route and its kind.
  Entity* e = store.find_entity(id);
  if (e == nullptr) return refuse(K::EntityMissing);
  // The id alone could name another actor by now; the lease ties the call to the one the caller
  // meant.
  if (handle != store.actor_lease(id)) return refuse(K::ActorLeaseMismatch, handle);
  const entity_collision_state::RetailStateWord s = e->state_flags;
  // The ordinary route needs both route bits known and both clear. A bit that is unknown refuses
  // just as a set one does.
  if ((e->capability_flags & 0x11) != 0 || e->entity_type == 111 || (s.known_mask & ROUTE_BITS) != ROUTE_BITS ||
      (s.value & ROUTE_BITS) != 0) {
    return refuse(K::NotOrdinaryRoute);
  }
  const std::uint32_t type = e->entity_type;
  // A class-0 runtime makes the actor a host. Type 54 can come either way: with a runtime it is
  // checked as a host, without one as the controller.
  const bool host = store.class0_runtimes.contains(id);
  if (host ? !host_type(type) : type != 54) return refuse(K::UnsupportedEntityType, type);
  if (host && !c0::native_class0_allocation_authenticates(store, id)) return refuse(K::NativeConstructorReceiptMismatch);
  // The controller has no class-0 runtime to authenticate, so it is recognized by where it came
  // from: a freshly built first level, creation kind 1 and spawn index 8.
  if (!host) {
    if (!store.fresh_level_one_construction) return refuse(K::NotFreshNewGameFirstWorld);
    if (e->creation_kind != 1 || e->authored_spawn_index != CONTROLLER_SPAWN) {
      return refuse(K::UnauthenticatedSpawn, e->authored_spawn_index);
    }
  }
  // The known bit is tested before the value, here and for the dying and destroy bits, so an
  // unresolved state refuses and is not read as clear.
  if ((s.known_mask & REMOTE_BIT) == 0) return refuse(K::RemoteOwnershipUnresolved);
  // A peer's or a dead actor, and one dying already, end here untouched.
  if ((s.value & REMOTE_BIT) != 0) return finish_main_base_abort_type54_death(store, id, {0, id, type});
  if ((s.known_mask & DYING_BIT) == 0) return refuse(K::DyingStateUnresolved);
  // The record's first number tells the endings apart: 0 for a remote actor, 1 for one already
  // dying, 2 for a death carried out here.
  if ((s.value & DYING_BIT) != 0) return finish_main_base_abort_type54_death(store, id, {1, id, type});
  if (host && c0::native_class0_has_pending_prefix(store, id)) return refuse(K::PendingNativePrefix);
  // Its type's records.
  if (type >= store.type_metadata.size()) return refuse(K::TypeMetadataUnavailable);
  const auto row = class0_host_row_metadata(type, store.type_metadata[type]);
  if (!row || (*row)[HOST_SECOND_CLASS] != 38) return refuse(K::TypeMetadataMismatch);
  if (!host && !std::ranges::all_of(e->model_slots, [](const auto& m) { return m == CONTROLLER_MODEL; })) {
    return refuse(K::TypeMetadataMismatch);
  }
  const auto* initial = e->initial_behavior.known_value();
  const auto living = class0_host_living_class(type);
  // The program the actor began with must exist and be of the living class in its type's row,
  // which is class 0 for type 54.
  if (initial == nullptr || !*initial || (*initial)->program == nullptr || !living ||
      (*initial)->program->class_id != *living) {
    return refuse(K::InitialBehaviorMismatch);
  }
  const entity::Class0SeaDeltaSource source = e->sea_delta_source;
  if (source.kind == entity::Class0SeaDeltaSource::Kind::Unset) {
    return refuse(K::SeaDeltaSourceUnsupported, static_cast<std::uint64_t>(source.kind));
  }
  // Bits 0x2000 and 0x4000 must both be known. A host needs some active model, while the
  // controller needs 0x2000 clear and model 560 active.
  if ((s.known_mask & 0x6000) != 0x6000 ||
      (host ? !e->active_model : (s.value & 0x2000) != 0 || e->active_model != CONTROLLER_MODEL)) {
    return refuse(K::ActiveModelMismatch);
  }
  if (!host && extent != CONTROLLER_EXTENT) return refuse(K::ActiveModelExtentMismatch, static_cast<std::uint32_t>(extent));
  // The meteors below dereference the cache, so type 85 cannot go on without one. The other types
  // do not use it.
  if (type == 85 && cache == nullptr) return refuse(K::Type85WorldUnavailable);
  if ((s.known_mask & DESTROY_BIT) == 0) return refuse(K::DeferredDestroyStateUnresolved);
  if ((s.value & DESTROY_BIT) != 0) return refuse(K::DeferredDestroyAlreadyPending);
  // The queue is searched as well as the flag, so an actor listed there without its destroy bit is
  // refused too.
  if (std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end()) {
    return refuse(K::DeferredDestroyAlreadyQueued);
  }
  if (e->behavior_context.is_unresolved()) return refuse(K::CurrentBehaviorContextMismatch);
  if (!*e->behavior_context.known_value()) return refuse(K::CurrentBehaviorContextAbsent);
  // A host is read against the program of its living class, the controller
  // against its own type's.
  const auto death_context =
      entity::authenticate_fresh_level_one_type54_context(e->behavior_context, host ? *living : type);
  if (!death_context) return refuse(K::CurrentBehaviorContextMismatch);
  // A host may have tasks, provided they can be released locally. The controller must have none in
  // its three slots, since the commit clears or replaces what is there.
  if (host ? !entity::native_class0_quiet_death_tasks_are_locally_releasable(e->actor_tasks)
           : std::ranges::any_of(std::array{ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary},
                                 [&](ActorTaskSlot slot) { return e->actor_tasks.task_in_slot(slot).has_value(); })) {
    return refuse(K::UnexpectedPublishedTask);
  }

  // The commit.
  const std::uint64_t at = e->position_raw();
  // The sea word has 8 fraction bits. Dropping them gives whole units, cut to a signed 16-bit
  // value: 0x12300 becomes 0x123, or 291.
  const auto sea = static_cast<std::int16_t>(static_cast<std::uint16_t>(sea_word >> 8));
  e->health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e->behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*death_context);
  // Bits whose value is not known are written as 0. Of the two bits in 0x4800, the dying bit ends
  // up set and 0x0800 clear, and the next line records both as known.
  e->state_flags.value = (s.known_mask & s.value & ~0x4800u) | DYING_BIT;
  e->state_flags.known_mask = s.known_mask | 0x4800;
  if (type == 85) {
    // The ground heaves where the host stood and the level's meteors fall.
    terrain_ripple::TerrainRipple ripple;
    ripple.flags = 11;
    ripple.radius = 2560;
    ripple.amplitude = 10;
    ripple.duration = 1000000;
    ripple.crater_radius = 6400;
    ripple.crater_depth = 10;
    // Keeps the low 48 bits, the three 16-bit coordinates x, y and z, and drops what lies above
    // them.
    ripple.position = at & 0xFFFF'FFFF'FFFFULL;
    fx.ripple_requests.push_back(ripple);
    store.launch_type85_meteors(at, *cache, meteor_word, fx);
  } else {
    fx.emit_scatter_surface_burst_raw(at, static_cast<std::uint16_t>(extent), true, sea, id);
  }
  // The actor is looked up again because launching the meteors works on the store, and a pointer
  // from before that call might no longer hold.
  e = store.find_entity(id);
  // The two other slots are emptied first; the primary is left for the sea-level task, which
  // replaces what it holds.
  e->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const auto y = static_cast<std::int16_t>(static_cast<std::uint16_t>(at >> 16));
  // An explicit source gives the change directly. Otherwise it is the distance from the sea to the
  // actor's height less its extent, as a signed 16-bit value: y 1000, extent 256 and sea 200 give
  // 544.
  const std::int32_t words = source.kind == entity::Class0SeaDeltaSource::Kind::ExplicitPreShiftWords
                                 ? source.value
                                 : static_cast<std::int16_t>(static_cast<std::uint16_t>(y - extent - sea));
  // Goes back to the sea word's scale with its 8 fraction bits, so 544 becomes 139264. A positive
  // delta raises the sea and a negative one lowers it.
  const std::int32_t delta = qel_formats::fixed_math::wrap_mul(words, 256);
  const auto task = e->actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::ChangeSeaLevel>(
          MainBaseType54SeaLevelTaskState{SeaLevelTransition{delta}, 0, 1}));
  return finish_main_base_abort_type54_death(store, id, {2, id, type, delta, handle, task});
}

// --- the sea-level owner --------------------------------------------------------

namespace {

using SeaBlockKind = MainBaseType54SeaLevelTickBlockKind;
namespace sched = specialized_actor_task_production;

std::string_view sea_block_name(SeaBlockKind kind) {
  switch (kind) {
    case SeaBlockKind::EntityMissing:
      return "EntityMissing";
    case SeaBlockKind::ActorLeaseMismatch:
      return "ActorLeaseMismatch";
    case SeaBlockKind::PrimaryTaskMissingOrReplaced:
      return "PrimaryTaskMissingOrReplaced";
    case SeaBlockKind::WrongTaskFamily:
      return "WrongTaskFamily";
    case SeaBlockKind::ReceiptSequenceMismatch:
      return "ReceiptSequenceMismatch";
    case SeaBlockKind::DeferredDestroyStateUnresolved:
      return "DeferredDestroyStateUnresolved";
    case SeaBlockKind::DeferredDestroyAlreadyPending:
      return "DeferredDestroyAlreadyPending";
    case SeaBlockKind::DeferredDestroyAlreadyQueued:
      return "DeferredDestroyAlreadyQueued";
    // Leaves the switch for the return below it, so the function has a return on every path.
    case SeaBlockKind::TaskVisitUnavailable:
      break;
  }
  return "TaskVisitUnavailable";
}

// Fills in the block and the actor's id and leaves the rest of the tick at its defaults, its kind
// included.
MainBaseType54SeaLevelTick sea_blocked(std::uint32_t id, SeaBlockKind kind, std::uint64_t expected = 0,
                                       std::uint64_t actual = 0) {
  MainBaseType54SeaLevelTick tick;
  tick.entity_id = id;
  tick.block = {kind, expected, actual};
  return tick;
}

}  // namespace

std::string debug_text(const MainBaseType54SeaLevelTickBlock& block) {
  const std::string_view name = sea_block_name(block.kind);
  // Only these two kinds carry numbers worth showing; the others print as the bare name.
  if (block.kind != SeaBlockKind::ActorLeaseMismatch && block.kind != SeaBlockKind::ReceiptSequenceMismatch) {
    return std::string(name);
  }
  return qel_core::DebugStruct(name).field("expected", block.expected).field("actual", block.actual).finish();
}

// Builds the owner's state from what the store holds now. None means that the actor is gone, its
// primary slot is empty, or the slot holds a task of another family.
std::optional<MainBaseType54SeaLevelOwnerState> sea_level_owner_state(const entity::EntityManager& store,
                                                                      std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return std::nullopt;
  const auto task = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* state = e->actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* sea =
      state != nullptr ? state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::ChangeSeaLevel>() : nullptr;
  if (!task || sea == nullptr) return std::nullopt;
  return MainBaseType54SeaLevelOwnerState{store.actor_lease(id), id, *task, sea->next_tick_sequence};
}

// Advances the change by one frame. The checks come first and change nothing. The visit then moves
// `live_sea_level`, which belongs to the caller, and brings `owner` up to the task's new sequence.
MainBaseType54SeaLevelTick tick_main_base_type54_sea_level_owner(entity::EntityManager& store,
                                                                 MainBaseType54SeaLevelOwnerState& owner,
                                                                 std::int32_t& live_sea_level,
                                                                 std::uint32_t frame_micros) {
  using actor_task_dispatcher::ActorTaskRuntime;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  const std::uint32_t id = owner.entity_id;
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return sea_blocked(id, SeaBlockKind::EntityMissing);
  const std::uint64_t lease = store.actor_lease(id);
  // The lease is compared before the task, so an actor that took over the id is reported as such
  // and not as a replaced task.
  if (lease != owner.frame_token) return sea_blocked(id, SeaBlockKind::ActorLeaseMismatch, owner.frame_token, lease);
  const ActorTaskRuntime* state = e->actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Primary) != owner.task_id || state == nullptr) {
    return sea_blocked(id, SeaBlockKind::PrimaryTaskMissingOrReplaced);
  }
  const auto* sea = state->get_if<ActorTaskRuntimeFamily::ChangeSeaLevel>();
  if (sea == nullptr) return sea_blocked(id, SeaBlockKind::WrongTaskFamily);
  // The sequence goes up with each unfinished tick, so a state copied before an earlier tick is
  // refused here and cannot move the sea twice for one frame.
  if (sea->next_tick_sequence != owner.next_tick_sequence) {
    return sea_blocked(id, SeaBlockKind::ReceiptSequenceMismatch, owner.next_tick_sequence, sea->next_tick_sequence);
  }
  auto& flags = e->state_flags;
  if ((flags.known_mask & DESTROY_BIT) == 0) return sea_blocked(id, SeaBlockKind::DeferredDestroyStateUnresolved);
  if ((flags.value & DESTROY_BIT) != 0) return sea_blocked(id, SeaBlockKind::DeferredDestroyAlreadyPending);
  if (std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end()) {
    return sea_blocked(id, SeaBlockKind::DeferredDestroyAlreadyQueued);
  }

  MainBaseType54SeaLevelTick tick;
  tick.entity_id = id;
  bool done = false;
  const bool visited = e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, owner.task_id,
                                                             [&](ActorTaskRuntime& task) {
    auto* changing = task.get_if<ActorTaskRuntimeFamily::ChangeSeaLevel>();
    if (changing == nullptr) {
      qel_core::fatal_stop("an exact visit must expose its authenticated in-callback state");
    }
    // The clock runs even in a frame too short or too long to move the sea.
    actor_task_owner::advance_task_clock(changing->elapsed_ms, frame_micros);
    done = changing->tick_transition(live_sea_level, frame_micros);
    // A finished task keeps its sequence, as no further tick is due. The limit is tested before
    // the increment so that the number cannot wrap round to one already used.
    if (!done) {
      if (changing->next_tick_sequence == std::numeric_limits<std::uint64_t>::max()) {
        qel_core::fatal_stop("Type-54 sea-level task receipt space exhausted");
      }
      ++changing->next_tick_sequence;
    }
    tick.elapsed_ms = changing->elapsed_ms;
    tick.remaining = changing->transition.remaining;
    tick.sea_level = live_sea_level;
    owner.next_tick_sequence = changing->next_tick_sequence;
  });
  if (!visited) return sea_blocked(id, SeaBlockKind::TaskVisitUnavailable);
  // The actor outlives its death for as long as the sea is moving. It is marked and queued only
  // now, while the visit is still open, and the visit is closed after that.
  if (done) {
    entity::apply_removal_mark(flags);
    store.queue_actor_deferred_destroy(id);
  }
  (void)e->actor_tasks.finish_exact_visit(owner.task_id);
  tick.kind = done ? MainBaseType54SeaLevelTick::Kind::Completed : MainBaseType54SeaLevelTick::Kind::Advanced;
  return tick;
}

namespace {

constexpr sched::SpecializedActorTaskFamily SEA_LEVEL_FAMILY = sched::SpecializedActorTaskFamily::MainBaseType54SeaLevel;

class MainBaseType54SeaLevelFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  sched::SpecializedActorTaskFamily family() const override { return SEA_LEVEL_FAMILY; }

  // Takes the owner over and hands it back in the result when there is more to do. A result
  // without an owner ends it.
  sched::FamilyTickResult tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext& context) const override {
    using Outcome = sched::CommonFamilyOutcome;
    const std::uint32_t id = owner.entity_id();
    const auto* held = owner.get_if<SEA_LEVEL_FAMILY>();
    if (held == nullptr) return result(std::nullopt, Outcome::dropped(id));
    // The sea level lives in the level's terrain; without it the changer waits.
    if (context.live_terrain == nullptr) return result(std::move(owner), Outcome::waiting(id));
    // The changer as it stands: gone or without its task, the owner ends.
    std::optional<MainBaseType54SeaLevelOwnerState> state = sea_level_owner_state(store, id);
    if (!state) return result(std::nullopt, Outcome::dropped(id));
    // The tick works on a copy of the sea word. It is written back when the tick advanced or
    // completed, so a blocked tick leaves the terrain alone.
    std::int32_t sea = entity::class0_actor::live::sea_word(*context.live_terrain);
    const MainBaseType54SeaLevelTick tick =
        tick_main_base_type54_sea_level_owner(store, *state, sea, context.frame_micros);
    switch (tick.kind) {
      case MainBaseType54SeaLevelTick::Kind::Advanced:
        entity::class0_actor::live::set_sea_word(*context.live_terrain, sea);
        return result(std::move(owner), Outcome::advanced(id));
      // Completion is reported as dropped, like an actor that has vanished; the last sea level is
      // stored first.
      case MainBaseType54SeaLevelTick::Kind::Completed:
        entity::class0_actor::live::set_sea_word(*context.live_terrain, sea);
        return result(std::nullopt, Outcome::dropped(id));
      case MainBaseType54SeaLevelTick::Kind::Blocked:
        break;
    }
    Outcome blocked = Outcome::blocked(id, debug_text(tick.block), false);
    // The kind of block decides whether the owner stays for another try or ends here. The outcome
    // carries the block's text either way.
    if (tick.block.keeps_owner()) return result(std::move(owner), std::move(blocked));
    return result(std::nullopt, std::move(blocked));
  }

  // Holds while the owner's actor still has a sea-level task in its primary slot. It looks the
  // actor up by id and does not compare the task's id.
  bool completed_boundary(const sched::SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const override {
    const auto* record = owner.get_if<SEA_LEVEL_FAMILY>();
    return record != nullptr && sea_level_owner_state(store, record->entity_id).has_value();
  }

 private:
  static sched::FamilyTickResult result(std::optional<sched::SpecializedActorTaskOwner> successor,
                                        sched::CommonFamilyOutcome outcome) {
    return {std::move(successor), sched::SpecializedActorTaskProductionOutcome::make<SEA_LEVEL_FAMILY>(std::move(outcome))};
  }
};

}  // namespace

const sched::SpecializedActorTaskFamilyOperations& shipped_main_base_type54_sea_level_family() {
  // One instance without state of its own, built on the first call and kept for the rest of the
  // program, so the reference stays valid.
  static const MainBaseType54SeaLevelFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::main_base_type54_abort

namespace qel_game {

// Moves the sea toward its goal by one frame's step and returns true once nothing remains. A
// change of 0 is finished at once, without touching the sea.
bool MainBaseType54SeaLevelTaskState::tick_transition(std::int32_t& live_sea_level, std::uint32_t frame_micros) {
  using qel_formats::fixed_math::wrap_cast;
  std::int32_t& remaining = transition.remaining;
  if (remaining == 0) return true;
  // The shift wraps at 32 bits: a frame of 2,097,152 microseconds turns negative, and the test
  // below then skips the move.
  const std::int32_t shifted = wrap_cast<std::int32_t>(frame_micros << 10);
  // A frame of 16,667 microseconds gives a step of 203. Below 82 microseconds the step is 0 and
  // the frame moves nothing.
  const std::int32_t step = wrap_cast<std::int32_t>((std::int64_t{shifted} * 25600) >> 31);
  if (step <= 0) return false;
  std::int32_t applied = 0;
  // A remainder smaller than the step is applied whole, so the sea lands exactly on its goal. The
  // unsigned magnitude also covers the lowest negative value, which has no positive counterpart.
  if (qel_formats::fixed_math::unsigned_abs(remaining) < static_cast<std::uint32_t>(step)) {
    applied = remaining;
  } else {
    // The sea falls by the full step but rises by half of it: with a step of 203 it goes down 203
    // or up 101. Neither can overshoot, as the remainder is at least a whole step here.
    applied = remaining < 0 ? -step : step >> 1;
  }
  live_sea_level = qel_formats::fixed_math::wrap_add(live_sea_level, applied);
  remaining -= applied;
  return remaining == 0;
}

}  // namespace qel_game
