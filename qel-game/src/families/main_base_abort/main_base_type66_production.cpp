/*
 * Runs the working task of a burning type 66 factory frame by frame until its death clock ends and
 * it becomes a wreck. A tick checks the factory against its owner record, plans the frame, then
 * makes the task's visit; the first two steps only read the store, so a refusal there leaves it
 * unchanged. A refusal is either a block, which keeps the owner for another try, or a drop, which
 * ends it. The visit drives an owner machine whose actions are carried out here one by one, and
 * the family class at the end connects the tick to the scheduler.
 */
#include "qel_game/families/main_base_abort/main_base_type66_production.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/core.h>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/quiet_death_checks.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/base_factory_progression.hpp"
#include "qel_game/families/factory_production/factory_production_live.hpp"
#include "qel_game/families/factory_production/factory_production_owner.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_abort.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_type66_production {

namespace {

namespace fm = qel_formats::fixed_math;
using entity::Entity;
using entity::EntityManager;
using entity::FactoryProductionEntityVersion;
using Kind = MainBaseType66ProductionBlock::Kind;

constexpr std::uint32_t FACTORY_TYPE = 66;
constexpr std::uint32_t PICKUP_TYPE = 61;
constexpr std::uint16_t WRECK_MODEL = 225;
constexpr std::size_t WRECK_SLOT = 1;
constexpr std::uint32_t DESTROY_BIT = 0x100000;
// These two bits are written together. Both are clear while the factory burns; the wreck has
// 0x4000 set and 0x2000 clear.
constexpr std::uint32_t MODEL_BITS = 0x6000;
constexpr std::uint32_t DYING_BIT = 0x4000;
// This is 1.0 in 16.16 fixed point: a silenced voice gets gain 0 but keeps the normal rate.
constexpr std::uint32_t SILENT_RATE = 0x10000;

// Indexed by the enum's numeric value, so the order here must follow the enumerators. A name put
// in the wrong place would make reports give the wrong reason without any error.
constexpr std::array<std::string_view, 27> DROP_NAMES = {
    "EntityUnavailable",
    "ActorLeaseMismatch",
    "NotFreshNewGameFirstWorld",
    "EntityInactive",
    "WrongEntityType",
    "UnauthenticatedSpawn",
    "UnexpectedMassOrCapabilities",
    "LiveModelMismatch",
    "CollisionStateMismatch",
    "HealthOrSoundMismatch",
    "InitialBehaviorMismatch",
    "CurrentBehaviorContextMismatch",
    "FactoryRuntimeMismatch",
    "FactoryTemplateMismatch",
    "FactoryLiveOwnerMismatch",
    "ProgressiveDeathConfigMismatch",
    "ProgressiveClockNotActive",
    "PrimaryTaskMissingOrReplaced",
    "WrongTaskFamily",
    "TaskAllocationMismatch",
    "TaskSequenceMismatch",
    "AdditionalPublishedTask",
    "TaskWrapperNotRunnable",
    "ExpectedVisitNotTicked",
    "FactoryLeaseChangedDuringCallback",
    "UnexpectedOwnerAction",
    "WrapperReplacedDuringCallback",
};

// Also indexed by numeric value, this time of the block's kind, with the same need to keep both
// orders equal.
constexpr std::array<std::string_view, 17> BLOCK_NAMES = {
    "TypeMetadataUnavailable",
    "TypeMetadataMismatch",
    "CurrentBehaviorContextUnresolved",
    "FactoryRuntimeUnresolved",
    "LastHitPresentationTickUnresolved",
    "OrientationUnresolved",
    "ActiveModelUnavailable",
    "DestroyedModelUnavailable",
    "StagedEffectWalk",
    "TaskAlreadyInCallback",
    "TaskSequenceExhausted",
    "FactoryTransactionSpaceExhausted",
    "FactoryStateVersionExhausted",
    "PickupWrongEntityType",
    "PickupDeferredStateUnresolved",
    "PickupDeferredStateQueueMismatch",
    "OwnerAdmission",
};

// The factory's block names its live owner `lease`.
bool live_owner_is(const Entity& factory, const FactoryProductionEntityVersion& lease) {
  // The entity id, the allocation identity and the state version all have to match, and the block
  // must carry tag 1. A lease taken at another state version therefore fails even for the same
  // allocation.
  if (factory.id != lease.entity_id || !factory.factory_block) return false;
  const factory_production::BaseFactoryRuntimeState& block = *factory.factory_block;
  return block.block_tag == 1 && block.live_owner_allocation_identity == lease.allocation_identity &&
         block.live_owner_state_version == lease.state_version;
}

}  // namespace

std::string_view name(MainBaseType66ProductionDrop drop) {
  const auto at = static_cast<std::size_t>(drop);
  // A value beyond the table gives "Unknown" instead of reading past its end.
  return at < DROP_NAMES.size() ? DROP_NAMES[at] : "Unknown";
}

// Adds only the fields that belong to the kind. A missing model 227, for example, reads
// "ActiveModelUnavailable { model_id: 227 }"; the doubled braces in the format strings print as
// single ones.
std::string debug_text(const MainBaseType66ProductionBlock& block) {
  const auto at = static_cast<std::size_t>(block.kind);
  const std::string_view kind = at < BLOCK_NAMES.size() ? BLOCK_NAMES[at] : "Unknown";
  switch (block.kind) {
    case Kind::ActiveModelUnavailable:
      return fmt::format("{} {{ model_id: {} }}", kind, block.model_id);
    case Kind::TaskAlreadyInCallback:
      return fmt::format("{} {{ visit: {} }}", kind, block.visit);
    case Kind::PickupWrongEntityType:
      return fmt::format("{} {{ entity_id: {}, actual: {} }}", kind, block.entity_id, block.actual);
    case Kind::PickupDeferredStateUnresolved:
      return fmt::format("{} {{ entity_id: {} }}", kind, block.entity_id);
    case Kind::PickupDeferredStateQueueMismatch:
      return fmt::format("{} {{ entity_id: {}, pending_state: {}, queued: {} }}", kind, block.entity_id,
                         block.pending_state, block.queued);
    case Kind::StagedEffectWalk:
    case Kind::OwnerAdmission:
      return fmt::format("{}({})", kind, block.detail);
    default:
      return std::string(kind);
  }
}

// Tells whether the pickup can be queued for destruction when the factory dies. A zero handle, or
// one whose entity no longer exists, passes because nothing is left to destroy.
std::expected<void, MainBaseType66ProductionBlock> validate_terminal_pickup(const EntityManager& store,
                                                                           std::uint32_t pickup_id) {
  if (pickup_id == 0) return {};
  const Entity* pickup = store.find_entity(pickup_id);
  if (pickup == nullptr) return {};
  if (pickup->entity_type != PICKUP_TYPE) {
    return std::unexpected(MainBaseType66ProductionBlock{
        .kind = Kind::PickupWrongEntityType, .entity_id = pickup_id, .actual = pickup->entity_type});
  }
  // The destroy bit's value means something only if the mask marks it as known, so this test has
  // to come before the bit is read.
  if ((pickup->state_flags.known_mask & DESTROY_BIT) == 0) {
    return std::unexpected(MainBaseType66ProductionBlock{.kind = Kind::PickupDeferredStateUnresolved,
                                                         .entity_id = pickup_id});
  }
  const bool pending = (pickup->state_flags.value & DESTROY_BIT) != 0;
  const bool queued = EntityManager::is_power_up_destroy_pending(store.power_up_destroy_queue, pickup_id);
  // The flag and the queue must tell the same story. Both set and both clear are accepted; one
  // without the other is blocked, with both values reported.
  if (pending != queued) {
    return std::unexpected(MainBaseType66ProductionBlock{.kind = Kind::PickupDeferredStateQueueMismatch,
                                                         .entity_id = pickup_id,
                                                         .pending_state = pending,
                                                         .queued = queued});
  }
  return {};
}

// First half of the factory's death: turns the entity into its wreck and returns the position for
// the sound. All conditions are tested before the first write, so an empty result means the
// factory was not changed.
std::optional<std::array<std::uint16_t, 3>> begin_main_base_type66_progressive_terminal_death(
    Entity& factory, const FactoryProductionEntityVersion& lease) {
  if (factory.entity_type != FACTORY_TYPE || factory.model_slots[WRECK_SLOT] != std::optional(WRECK_MODEL) ||
      !live_owner_is(factory, lease)) {
    return std::nullopt;
  }
  const std::uint32_t* health = factory.health_state.known_value();
  // A known health value is kept as it is; an unknown one becomes a known 0, so the wreck's health
  // is known either way.
  factory.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(health != nullptr ? *health : 0);
  factory.active_model = WRECK_MODEL;
  auto& flags = factory.state_flags;
  const std::uint32_t default_before = flags.known_mask;
  flags.known_mask |= MODEL_BITS;
  // Bits that were not known before are cleared, and the known ones outside the model bits are
  // kept. From the burning value 0x0EC28805, fully known, this gives 0x0EC2C805.
  flags.value = (default_before & flags.value & ~MODEL_BITS) | DYING_BIT;
  const auto [x, y, z] = fm::raw_from_world3(factory.position);
  // Only the low 16 bits of each raw coordinate are kept, so 70000 would become 4464.
  return std::array<std::uint16_t, 3>{fm::wrap_cast<std::uint16_t>(x), fm::wrap_cast<std::uint16_t>(y),
                                      fm::wrap_cast<std::uint16_t>(z)};
}

// Second half of the death: silences the voices and empties the staff. The lease is checked again
// because the caller queues the sound between the two halves, and false means nothing was written.
bool finish_main_base_type66_progressive_terminal_death(Entity& factory, const FactoryProductionEntityVersion& lease) {
  if (!live_owner_is(factory, lease)) return false;
  factory_production::BaseFactoryRuntimeState& block = *factory.factory_block;
  factory_production::FactoryProductionRuntime& runtime = block.runtime;
  for (auto* voice : {&runtime.primary_voice, &runtime.secondary_voice}) {
    // Either voice may be absent, so each is tested before it is written.
    if (*voice) {
      (*voice)->gain_raw_16_16 = 0;
      (*voice)->rate_raw_16_16 = SILENT_RATE;
    }
  }
  runtime.scientist_capacity_raw = 0;
  runtime.current_scientists_raw = 0;
  // The block keeps its own copies of the voice gains and rates, which have to be changed along
  // with the runtime's.
  block.primary_voice_gain_raw_16_16 = 0;
  block.primary_voice_rate_raw_16_16 = SILENT_RATE;
  block.secondary_voice_gain_raw_16_16 = 0;
  block.secondary_voice_rate_raw_16_16 = SILENT_RATE;
  // The status is worked out from the runtime, so this has to follow the writes that set capacity
  // and scientists to zero.
  factory_production_owner::store_published_status(block, factory_production_live::published_status(runtime));
  return true;
}


namespace {

namespace bfp = base_factory_progression;
namespace fpl = factory_production_live;
namespace fpo = factory_production_owner;
namespace sched = specialized_actor_task_production;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Drop = MainBaseType66ProductionDrop;
using OwnerPhase = fpo::FactoryProductionOwnerActionPhase;

constexpr std::uint16_t BURNING_MODEL = 227;
// The type's metadata has 210 in the first and third slots where the live burning factory has 227.
// The wreck model 225 is in the second and fourth slots of both, and the death step relies on the
// second.
constexpr std::array<std::optional<std::uint16_t>, 4> SHELL_MODELS = {227, 225, 227, 225};
constexpr std::uint64_t SPAWN_RECORD = 23;
constexpr std::uint16_t FACTORY_MASS = 1000;
constexpr std::uint32_t FACTORY_CAPABILITIES = 132;
constexpr std::uint32_t BURNING_FLAGS = 0x0EC28805;
// The burning entity's own health, far above the 99,999 that its live owner holds as maximum. The
// two are checked separately and passed to the machine separately.
constexpr std::uint32_t BURNING_HEALTH = 10'000'000;
constexpr std::uint16_t WRECK_SOUND = 62;
constexpr std::uint32_t FACTORY_PROGRAM = 39;
constexpr std::uint32_t SUB_M_KIND = 8;
constexpr std::uint32_t SUB_M_IDENTITY = 33'555'204;
constexpr std::uint32_t SUB_M_IDENTITY_HALF = 1;
constexpr std::uint32_t OUTPUT_PAYLOAD = 128'018;
constexpr std::int32_t CAPACITY = 2;
constexpr std::int32_t THRESHOLD = 6'000'000;
constexpr std::int32_t DELIVERY = 5'000'000;
constexpr std::int32_t COOLDOWN = -1000;
constexpr std::int32_t UNDERSTAFFED = 0;
constexpr std::int32_t LIVE_MAXIMUM_HEALTH = 99'999;
constexpr std::uint32_t PUBLISHED_FLAG_LIMIT = 8;
constexpr std::uint32_t SOUND_RATE = 0x10000;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Holds one of two outcomes. If the block is set, the tick is blocked and the owner kept; if not,
// the drop detail counts and the owner ends.
struct Refusal {
  std::optional<MainBaseType66ProductionBlock> block;
  MainBaseType66ProductionDropDetail drop{};
};
using Checked = std::expected<void, Refusal>;

std::unexpected<Refusal> dropped(Drop drop, std::uint64_t expected = 0, std::uint64_t actual = 0) {
  return std::unexpected(Refusal{.block = std::nullopt, .drop = {drop, expected, actual}});
}
std::unexpected<Refusal> held(MainBaseType66ProductionBlock block) {
  return std::unexpected(Refusal{.block = std::move(block)});
}
std::unexpected<Refusal> held(Kind kind) { return held(MainBaseType66ProductionBlock::of(kind)); }

// Asks only whether all the given bits are known, and says nothing of whether they are set.
bool marked(const Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }

// Gives null for a missing wrapper, for a wrapper without state and for a task of another family.
// A caller that must tell these apart has to look at the wrapper itself.
const WorkingFactoryTaskState* working_state(const Entity& e, std::uint64_t task) {
  const auto* wrapper = e.actor_tasks.wrappers().find(task);
  return wrapper != nullptr && wrapper->state ? wrapper->state->get_if<ActorTaskRuntimeFamily::WorkingFactory>()
                                              : nullptr;
}

// The burning factory still stands exactly as the abort left it.
Checked check_factory(const MainBaseType66ProductionOwner& owner, const EntityManager& store, const Entity& e) {
  // The id alone is not enough: the store's present lease for it must equal the one recorded when
  // the owner was made.
  const std::uint64_t lease = store.actor_lease(e.id);
  if (owner.owner_identity != lease) return dropped(Drop::ActorLeaseMismatch, owner.owner_identity, lease);
  if (!store.fresh_level_one_construction) return dropped(Drop::NotFreshNewGameFirstWorld);
  if (e.live != 1) return dropped(Drop::EntityInactive);
  if (e.entity_type != FACTORY_TYPE) return dropped(Drop::WrongEntityType, FACTORY_TYPE, e.entity_type);
  if (e.creation_kind != 1 || e.authored_spawn_index != SPAWN_RECORD) return dropped(Drop::UnauthenticatedSpawn);
  if (e.mass != FACTORY_MASS || e.capability_flags != FACTORY_CAPABILITIES) {
    return dropped(Drop::UnexpectedMassOrCapabilities);
  }
  // The table's size is tested before it is indexed. Missing or differing metadata is a block, so
  // the owner stays and the next tick looks again.
  if (store.type_metadata.size() <= FACTORY_TYPE) return held(Kind::TypeMetadataUnavailable);
  if (!main_base_type66_abort::exact_level_one_type66_metadata(store.type_metadata[FACTORY_TYPE])) {
    return held(Kind::TypeMetadataMismatch);
  }
  // The burning flags already have both model bits clear, so the whole-word comparison below would
  // catch a wrong bit too. Testing them here first reports it as a model mismatch.
  if (e.model_slots != SHELL_MODELS || !marked(e, MODEL_BITS) || (e.state_flags.value & MODEL_BITS) != 0 ||
      e.active_model != std::optional(BURNING_MODEL)) {
    return dropped(Drop::LiveModelMismatch);
  }
  if (e.state_flags.value != BURNING_FLAGS || e.state_flags.known_mask != 0xFFFFFFFFu) {
    return dropped(Drop::CollisionStateMismatch);
  }
  const std::uint32_t* health = e.health_state.known_value();
  const auto* sound = e.checked_hit.death_sound.known_value();
  if (health == nullptr || *health != BURNING_HEALTH || sound == nullptr || *sound != std::optional(WRECK_SOUND)) {
    return dropped(Drop::HealthOrSoundMismatch);
  }
  const auto* program = e.initial_behavior.known_value();
  if (program == nullptr || !*program || (*program)->program != entity_behavior::behavior_program(FACTORY_PROGRAM)) {
    return dropped(Drop::InitialBehaviorMismatch);
  }
  const auto* context = e.behavior_context.known_value();
  // A context that is not yet known is a block and may be tried again; one that is known but empty
  // or different ends the owner.
  if (context == nullptr) return held(Kind::CurrentBehaviorContextUnresolved);
  if (!*context || !entity::authenticate_fresh_level_one_type66_context(e.behavior_context)) {
    return dropped(Drop::CurrentBehaviorContextMismatch);
  }
  // The tag is judged in steps. No block or tag 2 is dropped here, a tag above 2 is blocked, and
  // tag 0 goes on to the live-owner test below, which accepts only 1.
  if (!e.factory_block || e.factory_block->block_tag == 2) return dropped(Drop::FactoryRuntimeMismatch);
  const factory_production::BaseFactoryRuntimeState& block = *e.factory_block;
  if (block.block_tag > 2) return held(Kind::FactoryRuntimeUnresolved);
  if (block.sub_m_kind != SUB_M_KIND || block.sub_m_identity_words[0] != SUB_M_IDENTITY ||
      block.sub_m_identity_words[1] != SUB_M_IDENTITY_HALF || block.sub_m_status_words != std::array<std::uint32_t, 2>{}) {
    return dropped(Drop::FactoryRuntimeMismatch);
  }
  const factory_production::FactoryProductionRuntime& runtime = block.runtime;
  if (runtime.output_payload_packed != OUTPUT_PAYLOAD || runtime.production_threshold_micros_raw != THRESHOLD ||
      runtime.delivery_duration_micros_raw != DELIVERY || runtime.cooldown_duration_micros_raw != COOLDOWN ||
      runtime.understaffed_limit_micros_raw != UNDERSTAFFED) {
    return dropped(Drop::FactoryTemplateMismatch);
  }
  // An identity of zero is refused even when both sides agree on it, so an owner record without a
  // live owner cannot pass.
  if (block.block_tag != 1 || block.live_owner_allocation_identity != owner.live_owner_identity ||
      owner.live_owner_identity == 0 || block.maximum_health_raw != LIVE_MAXIMUM_HEALTH ||
      block.published_flags >= PUBLISHED_FLAG_LIMIT) {
    return dropped(Drop::FactoryLiveOwnerMismatch);
  }
  if (block.flag_byte != 0) return dropped(Drop::ProgressiveDeathConfigMismatch);
  // The death clock must already be running: it has to be at least 1 when the frame begins.
  if (block.progressive_death_clock < 1) return dropped(Drop::ProgressiveClockNotActive);

  const auto* wrapper = e.actor_tasks.wrappers().find(owner.task_id);
  // The owner's task has to be the one in the primary slot and also still have a wrapper; either
  // one alone is not enough.
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != std::optional(owner.task_id) || wrapper == nullptr) {
    return dropped(Drop::PrimaryTaskMissingOrReplaced);
  }
  const WorkingFactoryTaskState* task = working_state(e, owner.task_id);
  if (task == nullptr) {
    // A wrapper without state is reported as family 0.
    const auto family = wrapper->state ? static_cast<std::uint64_t>(wrapper->state->family()) : 0;
    return dropped(Drop::WrongTaskFamily, static_cast<std::uint64_t>(ActorTaskRuntimeFamily::WorkingFactory), family);
  }
  if (task->owner_allocation_identity != owner.live_owner_identity) return dropped(Drop::TaskAllocationMismatch);
  // The task must stand at the sequence the last tick left in the owner record. Any other number
  // means that the task and this owner no longer move together.
  if (task->next_tick_sequence != owner.expected_sequence) {
    return dropped(Drop::TaskSequenceMismatch, owner.expected_sequence, task->next_tick_sequence);
  }
  // The secondary and tertiary slots must be empty; the slot number, 1 or 2, is reported as the
  // actual value.
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return dropped(Drop::AdditionalPublishedTask, 0, 1);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return dropped(Drop::AdditionalPublishedTask, 0, 2);
  if (!wrapper->flags.alive) return dropped(Drop::TaskWrapperNotRunnable);
  // A task already inside a callback cannot be entered a second time, so the owner waits, and its
  // task id is reported as the visit.
  if (wrapper->flags.in_callback) {
    MainBaseType66ProductionBlock visiting = MainBaseType66ProductionBlock::of(Kind::TaskAlreadyInCallback);
    visiting.visit = owner.task_id;
    return held(std::move(visiting));
  }
  if (block.live_owner_state_version == U64_MAX) return held(Kind::FactoryStateVersionExhausted);
  // The counter is accepted from 1 up to two below the 64-bit maximum, which leaves room for it to
  // grow during the frame.
  if (block.transaction_counter < 1 || block.transaction_counter >= U64_MAX - 1) {
    return held(Kind::FactoryTransactionSpaceExhausted);
  }
  return {};
}

// What the frame's stages need before anything is done: the burning model's
// effect points when a stage is entered, the wreck model and a sound pickup
// when the clock ends.
struct FramePlan {
  std::vector<qel_formats::models::StagedEffectPoint> points;
  bool ends = false;
};

std::expected<FramePlan, Refusal> plan_frame(const MainBaseType66ProductionOwner& owner, const EntityManager& store,
                                             const Entity& e, const MainBaseType66ProductionFrame& frame) {
  const factory_production::BaseFactoryRuntimeState& block = *e.factory_block;
  // Works out what the clock will do in this frame without writing it, so that everything the
  // frame needs can be found before the visit starts changing things.
  const bfp::ProgressiveDeathState advanced = bfp::ProgressiveDeathState::advance(
      block.progressive_death_clock, block.flag_byte, fm::wrap_cast<std::int32_t>(frame.elapsed_micros));
  FramePlan plan{.points = {}, .ends = advanced.finished};
  // The last frame leaves the sequence alone, so a sequence at its maximum stops only a frame that
  // would have to raise it.
  if (!plan.ends && owner.expected_sequence == U64_MAX) return held(Kind::TaskSequenceExhausted);
  // A frame that enters no stage and does not end needs no model, and returns before the resources
  // are looked at. They may be null on such frames.
  if (advanced.stage_codes.empty() && !plan.ends) return plan;
  const qel_formats::models::ModelEntry* model =
      frame.resources != nullptr ? frame.resources->global_model(BURNING_MODEL) : nullptr;
  if (model == nullptr) {
    MainBaseType66ProductionBlock missing = MainBaseType66ProductionBlock::of(Kind::ActiveModelUnavailable);
    missing.model_id = BURNING_MODEL;
    return held(std::move(missing));
  }
  // The pair test's orientation comes from the factory's angle words; a
  // physical body's own basis is not one it resolves.
  if (e.physical_body_matrix != 0) return held(Kind::OrientationUnresolved);
  // The level tick is cut to its low 16 bits for the effect walk.
  auto points = bfp::entity_staged_effect_points(e, *model, *frame.resources,
                                                 static_cast<std::uint16_t>(frame.level_tick));
  if (!points) {
    MainBaseType66ProductionBlock walk = MainBaseType66ProductionBlock::of(Kind::StagedEffectWalk);
    walk.detail = "staged effect program";
    return held(std::move(walk));
  }
  plan.points = std::move(*points);
  // What the last frame needs is tested now, while a block can still leave the burning factory as
  // it is. Found out during the death itself, a missing wreck model or a bad pickup would come
  // after earlier writes.
  if (plan.ends) {
    if (frame.resources->global_model(WRECK_MODEL) == nullptr) return held(Kind::DestroyedModelUnavailable);
    if (auto pickup = validate_terminal_pickup(store, block.runtime.spawned_pickup_handle); !pickup) {
      return held(pickup.error());
    }
  }
  return plan;
}

// Starts from the block's own values and then sets the fixed ones. The threshold, durations,
// limit, payload and maximum health were already compared with these constants by check_factory.
// The capacity was not, and becomes 2 whatever the runtime holds.
fpo::FactoryProductionOwnerInputs machine_inputs(const Entity& e, std::uint32_t elapsed_micros) {
  fpo::FactoryProductionOwnerInputs inputs =
      fpo::inputs_from_block(*e.factory_block, e.id, static_cast<std::int32_t>(BURNING_HEALTH), e.position_raw(),
                             elapsed_micros);
  inputs.maximum_health = LIVE_MAXIMUM_HEALTH;
  inputs.runtime.output_payload_packed = OUTPUT_PAYLOAD;
  inputs.runtime.scientist_capacity_raw = CAPACITY;
  inputs.runtime.production_threshold_micros_raw = THRESHOLD;
  inputs.runtime.delivery_duration_micros_raw = DELIVERY;
  inputs.runtime.cooldown_duration_micros_raw = COOLDOWN;
  inputs.runtime.understaffed_limit_micros_raw = UNDERSTAFFED;
  return inputs;
}

// A factory that is gone counts as no longer leased, so callers need no null test of their own.
bool still_leased(const Entity* e, const FactoryProductionEntityVersion& lease) {
  return e != nullptr && live_owner_is(*e, lease);
}

// Carries out one owner action of the burning factory.
Checked perform(EntityManager& store, std::uint32_t id, const fpo::FactoryProductionOwnerAction& action,
                const FramePlan& plan, world_fx::WorldFx& fx, MainBaseType66ProductionTick& out) {
  // The lease comes from the action's own record and not from the start of the frame, because the
  // state version it names has to match the block at this moment.
  const FactoryProductionEntityVersion& lease = action.record.factory;
  const auto lease_changed = [] { return dropped(Drop::FactoryLeaseChangedDuringCallback); };
  const auto unexpected = [&] {
    return dropped(Drop::UnexpectedOwnerAction, 0, static_cast<std::uint64_t>(action.phase));
  };
  // Looks the entity up by id for each write instead of keeping a pointer from an earlier action.
  // A missing entity and a refused write both end the visit as a changed lease.
  const auto animate = [&](const fpl::FactoryAnimationTransition& transition) -> Checked {
    Entity* e = store.find_entity(id);
    if (e == nullptr || !fpo::apply_factory_production_owner_animation(*e, lease, transition)) return lease_changed();
    return {};
  };
  const auto publish = [&](const fpl::FactoryProductionStatus& status) -> Checked {
    Entity* e = store.find_entity(id);
    if (e == nullptr || !fpo::apply_factory_production_owner_status(*e, lease, status)) return lease_changed();
    return {};
  };
  switch (action.phase) {
    case OwnerPhase::ProgressiveModelEffect: {
      const auto* code = std::get_if<fpo::FactoryStageCode>(&action.payload);
      if (code == nullptr) return unexpected();
      // The plan collected the effect points as soon as it saw a stage code for this frame, so
      // they are ready when the machine asks for them.
      bfp::fire_stage_points(plan.points, code->code, fx, out.explosions);
      return {};
    }
    case OwnerPhase::QueueProgressivePickupDeferredDestroy: {
      const auto* pickup = std::get_if<fpo::FactoryPickupHandle>(&action.payload);
      if (pickup == nullptr) return unexpected();
      // A zero handle means there is no pickup. The action still succeeds, so the machine can go
      // on.
      if (pickup->pickup_id != 0) store.queue_power_up_destroy(pickup->pickup_id);
      return {};
    }
    case OwnerPhase::InvokeProgressiveFactoryDeath: {
      Entity* e = store.find_entity(id);
      if (e == nullptr) return lease_changed();
      // The order matters: the first half gives the position that the sound needs, and the second
      // half silences the factory once the sound is queued.
      const auto position = begin_main_base_type66_progressive_terminal_death(*e, lease);
      if (!position) return lease_changed();
      // Packs x into bits 0 to 15, y into 16 to 31 and z into 32 to 47. The coordinates 1, 2 and 3
      // give 0x000300020001. They are widened to 64 bits first so that z is not shifted out.
      const std::uint64_t raw = std::uint64_t{(*position)[0]} | std::uint64_t{(*position)[1]} << 16 |
                                std::uint64_t{(*position)[2]} << 32;
      fx.queue_networked_positional_sound_raw_at_rate(WRECK_SOUND, raw, SOUND_RATE);
      if (!finish_main_base_type66_progressive_terminal_death(*e, lease)) return lease_changed();
      out.report.terminal_sound = WRECK_SOUND;
      return {};
    }
    case OwnerPhase::DispatchProgressiveDeathPresentation:
      // Nothing is presented here; the report only notes that it was asked for.
      out.report.presentation = true;
      return {};
    case OwnerPhase::ApplyAnimationTransition: {
      const auto* transition = std::get_if<fpl::FactoryAnimationTransition>(&action.payload);
      if (transition == nullptr) return unexpected();
      return animate(*transition);
    }
    case OwnerPhase::PublishStatus: {
      const auto* status = std::get_if<fpl::FactoryProductionStatus>(&action.payload);
      if (status == nullptr) return unexpected();
      return publish(*status);
    }
    default:
      break;
  }
  // The production machine's own animation and status come through the same writes.
  const auto* production = std::get_if<fpl::FactoryProductionAction>(&action.payload);
  // What is left must wrap an action of the production machine. Of those only an animation or a
  // status with the matching payload is carried out; any other ends at the unexpected-action drop,
  // which reports the outer phase.
  if (production == nullptr) return unexpected();
  if (production->phase == fpl::FactoryProductionActionPhase::ApplyAnimationTransition) {
    if (const auto* transition = std::get_if<fpl::FactoryAnimationTransition>(&production->payload)) {
      return animate(*transition);
    }
  }
  if (production->phase == fpl::FactoryProductionActionPhase::PublishStatus) {
    if (const auto* status = std::get_if<fpl::FactoryProductionStatus>(&production->payload)) return publish(*status);
  }
  return unexpected();
}

// The Working Factory task's visit of one frame: the task's time, the
// under-attack notice and the owner machine run to its end.
Checked run_visit(const MainBaseType66ProductionOwner& owner, EntityManager& store, Entity& e,
                  const MainBaseType66ProductionFrame& frame, const FramePlan& plan, world_fx::WorldFx& fx,
                  gameplay_notifications::GameplayNotifications& notifications, MainBaseType66ProductionTick& out) {
  const std::uint32_t id = e.id;
  const std::uint64_t task = owner.task_id;
  // The callback is empty because the visit is only opened here; the work follows outside it. If
  // the task cannot be entered, there is no visit to close, so this return does not go through
  // end_visit.
  if (!e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [](ActorTaskRuntime&) {})) {
    return dropped(Drop::ExpectedVisitNotTicked);
  }
  // Each return below goes through this, because a visit left open would make the next tick find
  // the task still in its callback. The factory is looked up again, and the result is passed on
  // unchanged.
  const auto end_visit = [&](Checked result) {
    if (Entity* still = store.find_entity(id)) still->actor_tasks.finish_exact_visit(task);
    return result;
  };
  ActorTaskRuntime* visited = e.actor_tasks.exact_callback_state_mut(task, ActorTaskSlot::Primary);
  WorkingFactoryTaskState* working =
      visited != nullptr ? visited->get_if<ActorTaskRuntimeFamily::WorkingFactory>() : nullptr;
  if (working == nullptr) return end_visit(dropped(Drop::ExpectedVisitNotTicked));
  // Only whole milliseconds are added, so a frame of 16,667 microseconds adds 16. The sum wraps
  // around on overflow.
  working->elapsed_ms = fm::wrap_add(working->elapsed_ms, frame.elapsed_micros / 1000);
  out.report.elapsed_ms = working->elapsed_ms;
  out.report.notification =
      intro2_type66::notify_under_attack(working->under_attack_notification_latched, frame.level_tick,
                                         e.checked_hit.last_hit_tick, frame.abort_under_way, notifications);
  out.report.notification_requested =
      out.report.notification == intro2_type66::UnderAttackNotification::NotificationRequested;

  // A new machine is made for each frame. What must last between frames is therefore what the
  // prefix and finish calls write back to the factory.
  auto machine = fpo::FactoryProductionOwnerMachine::admit(machine_inputs(e, frame.elapsed_micros));
  if (!machine) {
    MainBaseType66ProductionBlock refused = MainBaseType66ProductionBlock::of(Kind::OwnerAdmission);
    refused.detail = machine.error() == fpo::FactoryProductionOwnerAdmissionError::TransactionIdsMustBeDistinct
                         ? "TransactionIdsMustBeDistinct"
                         : "NonPositiveHealthLossThreshold";
    return end_visit(held(std::move(refused)));
  }
  // Each action goes through the same steps: its record is written to the factory, the action is
  // carried out, and the machine is resumed with the action's receipt. The loop leaves normally
  // only when the machine reports that it has finished and its final record is stored.
  while (true) {
    fpo::FactoryProductionOwnerPoll polled = machine->poll();
    if (const auto* done = std::get_if<fpo::FactoryProductionOwnerFinished>(&polled)) {
      Entity* factory = store.find_entity(id);
      if (!still_leased(factory, done->record.factory) ||
          !fpo::finish_factory_production_owner_frame(*factory, done->record.factory, done->record)) {
        return end_visit(dropped(Drop::FactoryLeaseChangedDuringCallback));
      }
      break;
    }
    // The machine could wait only for an action that had no answer, and the loop answers each one
    // before it polls again.
    if (std::holds_alternative<fpo::FactoryProductionOwnerPending>(polled)) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: the synchronous Type-66 bridge resumes every issued action");
    }
    // The checks before the visit are meant to settle whatever could block the machine, so
    // arriving here means they and the machine disagree, and the game stops.
    if (std::holds_alternative<fpo::FactoryProductionOwnerBlocked>(polled)) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: preflight closes every Type-66 external action");
    }
    const auto& action = std::get<fpo::FactoryProductionOwnerAction>(polled);
    Entity* factory = store.find_entity(id);
    if (!still_leased(factory, action.record.factory) ||
        !fpo::persist_factory_production_owner_prefix(*factory, action.record.factory, action.record)) {
      return end_visit(dropped(Drop::FactoryLeaseChangedDuringCallback));
    }
    // A failure stops the loop at once, but the record written just before it stays in the
    // factory.
    if (Checked done = perform(store, id, action, plan, fx, out); !done) return end_visit(done);
    // The answer must carry the receipt and phase of the action just issued; if the machine
    // refuses it, the loop itself is out of step.
    if (!machine->resume(action.receipt, {action.phase, fpl::FactoryAcknowledged{}})) {
      qel_core::fatal_stop("the synchronous Type-66 bridge resumes its exact issued receipt");
    }
  }
  // The task takes its next sequence unless the factory has become its wreck.
  Entity* factory = store.find_entity(id);
  ActorTaskRuntime* state =
      factory != nullptr ? factory->actor_tasks.exact_callback_state_mut(task, ActorTaskSlot::Primary) : nullptr;
  WorkingFactoryTaskState* after = state != nullptr ? state->get_if<ActorTaskRuntimeFamily::WorkingFactory>() : nullptr;
  // The actions may have changed the task, so its state is fetched again and must still show the
  // sequence the owner expected before it is raised.
  if (after == nullptr || after->next_tick_sequence != owner.expected_sequence) {
    return end_visit(dropped(Drop::WrapperReplacedDuringCallback));
  }
  if (!plan.ends) {
    // The plan already blocks a frame that would go past the maximum, so this stops the game only
    // if the sequence and the plan have come apart.
    if (after->next_tick_sequence == U64_MAX) qel_core::fatal_stop("Type-66 Working Factory task receipt space exhausted");
    ++after->next_tick_sequence;
  }
  // On the last frame this is the old number, since the wreck takes no further visit from this
  // owner.
  out.report.next_sequence = after->next_tick_sequence;
  return end_visit({});
}

}  // namespace

// Prints only the numbers that help for each reason. An entity of type 61, for example, gives
// "WrongEntityType(61)", while a sequence mismatch shows both the expected and the actual number.
std::string debug_text(const MainBaseType66ProductionDropDetail& drop) {
  switch (drop.drop) {
    case Drop::ActorLeaseMismatch:
    case Drop::TaskSequenceMismatch:
      return fmt::format("{} {{ expected: {}, actual: {} }}", name(drop.drop), drop.expected, drop.actual);
    case Drop::WrongEntityType:
    case Drop::WrongTaskFamily:
      return fmt::format("{}({})", name(drop.drop), drop.actual);
    case Drop::AdditionalPublishedTask:
      return fmt::format("{} {{ slot: {} }}", name(drop.drop), drop.actual);
    case Drop::UnexpectedOwnerAction:
      return fmt::format("{} {{ phase: {} }}", name(drop.drop), drop.actual);
    default:
      return std::string(name(drop.drop));
  }
}

// Takes down the identities and the sequence that later ticks compare against. It refuses nothing
// itself: parts that cannot be read keep their defaults, and the checks of the first tick decide.
MainBaseType66ProductionOwner main_base_type66_production_owner(const EntityManager& store, std::uint32_t id) {
  MainBaseType66ProductionOwner owner{.entity_id = id, .owner_identity = store.actor_lease(id)};
  const Entity* e = store.find_entity(id);
  if (e == nullptr) return owner;
  if (e->factory_block) owner.live_owner_identity = e->factory_block->live_owner_allocation_identity;
  if (const auto task = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary)) {
    owner.task_id = *task;
    if (const WorkingFactoryTaskState* working = working_state(*e, *task)) {
      owner.expected_sequence = working->next_tick_sequence;
    }
  }
  return owner;
}

MainBaseType66ProductionTick tick_main_base_type66_production_owner(
    const MainBaseType66ProductionOwner& owner, EntityManager& store, const MainBaseType66ProductionFrame& frame,
    world_fx::WorldFx& fx, gameplay_notifications::GameplayNotifications& notifications) {
  MainBaseType66ProductionTick out;
  out.owner = owner;
  out.report.entity_id = owner.entity_id;
  out.report.task_id = owner.task_id;
  // Moves the result out, so it may be called only in a return statement. A block puts back the
  // owner as it came in, so the next tick expects the same sequence.
  const auto refuse = [&](const Refusal& refusal) {
    if (refusal.block) {
      out.keep = true;
      out.owner = owner;
      out.report.kind = MainBaseType66ProductionReportKind::Blocked;
      out.report.block = refusal.block;
    } else {
      out.keep = false;
      out.report.kind = MainBaseType66ProductionReportKind::Dropped;
      out.report.drop = refusal.drop;
    }
    return std::move(out);
  };
  Entity* e = store.find_entity(owner.entity_id);
  if (e == nullptr) return refuse({.block = std::nullopt, .drop = {Drop::EntityUnavailable}});
  // The order is needed: planning dereferences the factory block and the visit relies on the
  // planned points, so each step may run only after the one before has passed.
  if (Checked checked = check_factory(owner, store, *e); !checked) return refuse(checked.error());
  std::expected<FramePlan, Refusal> plan = plan_frame(owner, store, *e, frame);
  if (!plan) return refuse(plan.error());
  if (Checked ran = run_visit(owner, store, *e, frame, *plan, fx, notifications, out); !ran) return refuse(ran.error());
  out.report.kind = plan->ends ? MainBaseType66ProductionReportKind::Terminal : MainBaseType66ProductionReportKind::Ran;
  // The owner goes on unless the factory has become its wreck. Of its fields only the expected
  // sequence changes from one tick to the next.
  out.keep = !plan->ends;
  out.owner.expected_sequence = out.report.next_sequence;
  return out;
}

namespace {

constexpr sched::SpecializedActorTaskFamily PRODUCTION_FAMILY = sched::SpecializedActorTaskFamily::MainBaseType66Production;

// Connects the tick to the scheduler. It has no state of its own; all that lasts is in the owner
// record and the entity.
class MainBaseType66ProductionFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  sched::SpecializedActorTaskFamily family() const override { return PRODUCTION_FAMILY; }

  sched::FamilyTickResult tick(EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext& context) const override {
    using Outcome = sched::CommonFamilyOutcome;
    const std::uint32_t id = owner.entity_id();
    const auto* held_owner = owner.get_if<PRODUCTION_FAMILY>();
    // Without an owner of this family or an effects sink the owner ends here, before the store is
    // touched.
    if (held_owner == nullptr || context.world_fx == nullptr) return result(std::nullopt, Outcome::dropped(id));
    // Used when the context has no notifications, so that the tick always has an object to write
    // to; its contents are discarded on return.
    gameplay_notifications::GameplayNotifications no_notifications{};
    MainBaseType66ProductionTick tick = tick_main_base_type66_production_owner(
        *held_owner, store,
        {.resources = context.resource_cache,
         .elapsed_micros = context.frame_micros,
         .level_tick = context.tick,
         .abort_under_way = context.level_abort_under_way},
        *context.world_fx, context.notifications != nullptr ? *context.notifications : no_notifications);
    Outcome outcome = Outcome::advanced(id);
    // A dropped tick is also passed on as a blocked outcome so that its reason text is kept. What
    // separates the two is the successor below: a block has one and a drop has none. A finished
    // death becomes a plain dropped outcome.
    switch (tick.report.kind) {
      case MainBaseType66ProductionReportKind::Ran:
        break;
      case MainBaseType66ProductionReportKind::Terminal:
        outcome = Outcome::dropped(id);
        break;
      case MainBaseType66ProductionReportKind::Blocked:
        outcome = Outcome::blocked(id, debug_text(*tick.report.block), false);
        break;
      case MainBaseType66ProductionReportKind::Dropped:
        outcome = Outcome::blocked(id, debug_text(*tick.report.drop), false);
        break;
    }
    std::optional<sched::SpecializedActorTaskOwner> successor;
    // Without a successor the scheduler gets no owner back.
    if (tick.keep) successor = sched::SpecializedActorTaskOwner::make<PRODUCTION_FAMILY>(tick.owner);
    sched::FamilyTickResult ticked = result(std::move(successor), std::move(outcome));
    // Explosions fired before a refusal are passed on as well, because this does not depend on the
    // outcome.
    ticked.requests.explosion_bundles = std::move(tick.explosions);
    return ticked;
  }

  // Asks only that the entity still exists, so a factory that has become its wreck also counts.
  bool completed_boundary(const sched::SpecializedActorTaskOwner& owner, const EntityManager& store) const override {
    const auto* record = owner.get_if<PRODUCTION_FAMILY>();
    return record != nullptr && store.find_entity(record->entity_id) != nullptr;
  }

 private:
  static sched::FamilyTickResult result(std::optional<sched::SpecializedActorTaskOwner> successor,
                                        sched::CommonFamilyOutcome outcome) {
    return {std::move(successor),
            sched::SpecializedActorTaskProductionOutcome::make<PRODUCTION_FAMILY>(std::move(outcome))};
  }
};

}  // namespace

const sched::SpecializedActorTaskFamilyOperations& shipped_main_base_type66_production_family() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and each call gives the same object.
  static const MainBaseType66ProductionFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::main_base_type66_production
