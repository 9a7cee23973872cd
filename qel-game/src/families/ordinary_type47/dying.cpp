/*
 * Runs the one frame a dead type-47 entity still gets, in two phases: one that only reads, then
 * one that writes. The tick checks the type record, the owner's fit, the attachment slot and the
 * state word, then plans the scheduler step, the surface step and the motion. These plans sit in
 * local values, so a blocked or dropped frame leaves the entity as it was. The random state is
 * handed out late, first to the scheduler prefix and then to the bubble plan. State bits carry a
 * known mask beside their value, and an unknown bit is refused rather than read as clear.
 */
#include "qel_game/families/ordinary_type47/dying.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/common_dying_live.hpp"
#include "qel_game/families/common/common_mover/type9_surface.hpp"
#include "qel_game/families/intro2_type17/type17_common_dying_production.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/families/shared_type47/records.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type47 {

namespace {

namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
namespace s47 = shared_type47;
namespace t17 = type17_common_dying_production;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using BKind = Type47CommonDyingBlockKind;
using DyingBlock = Type47CommonDyingProductionBlock;
using OwnerError = Type47CommonDyingOwnerError;
using DyingOutcome = Type47CommonDyingTickOutcome;

constexpr std::uint32_t TYPE47 = 47;
constexpr std::uint32_t DYING_INITIALIZER_FLAGS = 0x2039;
constexpr std::uint32_t DYING_CLASS = 12;
constexpr std::uint32_t REMOTE = 0x80000000u;
constexpr std::uint32_t CALLBACKS = 0x20000;
constexpr std::uint32_t VIEW_DETAIL = 0x2000000;
constexpr std::uint32_t RELATION = 0x1000;
constexpr std::uint32_t DEFERRED_DESTROY = 0x100000;
// Both bits must be known before the dying bit, which is one of the two, is believed.
constexpr std::uint32_t MODEL_SLOT_BITS = 0x2000 | 0x4000;
constexpr std::uint32_t DYING = 0x4000;
// The union of REMOTE, SURFACE_DISABLED and DYING. The surface step needs all three known because
// it hands them on together as one masked word.
constexpr std::uint32_t SURFACE_OWNER_BITS = 0xA0004000u;
constexpr std::uint32_t SURFACE_DISABLED = 0x20000000u;
constexpr std::uint32_t COMMITTED = 0x4;
constexpr std::uint32_t SUBMERGED_LIFETIME_MS = 2000;
// Taken off the surface height, in raw position units, before the entity's y is compared with it.
constexpr std::int32_t SURFACE_DEPTH_RAW = 45;
constexpr std::uint32_t DYING_LIFETIME_MS = 9000;

// Carries the owner back in the outcome, which is how the scheduler gets to keep it and try again
// on a later frame.
DyingOutcome blocked(std::uint32_t id, const Type47CommonDyingOwner& owner, DyingBlock block) {
  DyingOutcome o;
  o.kind = DyingOutcome::Kind::Blocked;
  o.entity_id = id;
  o.block = block;
  o.owner = owner;
  return o;
}
// Leaves the outcome's owner empty, so nothing is handed back and the owner ends here.
DyingOutcome dropped(std::uint32_t id, Type47CommonDyingProductionDrop drop) {
  DyingOutcome o;
  o.kind = DyingOutcome::Kind::Dropped;
  o.entity_id = id;
  o.drop = drop;
  return o;
}
// The slot has a meaning only for AdditionalPublishedTask; the other errors leave it 0.
Type47CommonDyingProductionDrop owner_drop(OwnerError error, std::uint8_t slot = 0) {
  return {Type47CommonDyingProductionDrop::Kind::Owner, error, slot};
}

// The type record the frame reads, or its block.
std::optional<DyingBlock> metadata_block(const entity::EntityManager& store) {
  // Index 47 needs at least 48 records; a table of exactly 47 is still too short.
  if (store.type_metadata.size() <= TYPE47) return DyingBlock{BKind::MissingTypeMetadata};
  const ecs::EntityTypeRuntimeMetadata& m = store.type_metadata[TYPE47];
  if (!std::ranges::all_of(m.model_slots, [](std::uint16_t s) { return s == s47::TYPE47_MODEL; })) {
    // Packs the four model words into the block's single value, slot 0 in the low 16 bits. Slots
    // 1, 2, 3, 4 would give 0x0004000300020001.
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < 4; ++i) packed |= std::uint64_t{m.model_slots[i]} << (16 * i);
    return DyingBlock{BKind::UnexpectedMetadataModelSlots, packed};
  }
  if (m.mass != s47::TYPE47_MASS) return DyingBlock{BKind::UnexpectedMetadataMass, m.mass};
  // A topology that is not yet known and one that differs give the same block.
  const auto* topology = m.topology.known_value();
  if (topology == nullptr || *topology != chase_target::type47_chase_topology()) {
    return DyingBlock{BKind::UnexpectedMetadataTopology};
  }
  if (!m.initializer) return DyingBlock{BKind::MissingTypeInitializer};
  if (m.initializer->state_policy != DYING_INITIALIZER_FLAGS) {
    return DyingBlock{BKind::UnexpectedInitializerStateFlags, m.initializer->state_policy};
  }
  if (m.initializer->raw_dword_at_0x124 != DYING_CLASS) {
    return DyingBlock{BKind::UnexpectedAlternateBehaviorClass, m.initializer->raw_dword_at_0x124};
  }
  return std::nullopt;
}

// True only when the entity runs the class-12 program with its opening dying style. Programs and
// styles are compared by content, not by address, so an equal copy passes too. An unknown or empty
// behavior context is a plain false, which the caller turns into ActiveStyleMismatch.
bool class12_dying_style(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !*known) return false;
  const eb::BehaviorProgram* dying = eb::audited_behavior_program(DYING_CLASS);
  // The program comes from a fixed catalogue, so its absence is a broken build rather than a state
  // of this entity, and no outcome is returned for it.
  if (dying == nullptr) qel_core::fatal_stop("class-12 behavior is statically catalogued");
  const eb::BehaviorProgram* program = (*known)->descriptor.program();
  const eb::BehaviorStyle* style = (*known)->active_style.audited();
  return program != nullptr && *program == *dying && style != nullptr &&
         *style == eb::BehaviorStyle{DYING_CLASS, 0, common_dying_live::CLASS12_DYING_STYLE_FRAME, {}, {}, {}, {}};
}

// The owner still fits its gunner; the error of the first check that fails.
std::optional<Type47CommonDyingProductionDrop> owner_mismatch(const entity::EntityManager& store, const entity::Entity& e,
                                                              const Type47CommonDyingOwner& owner) {
  // Members of this cohort are accepted outside the fresh first world, and further down they need
  // no spawn index from 11 to 13.
  const bool intro2 = s47::intro2_type47_cohort_runtime_authenticates(e);
  if (!store.fresh_level_one_construction && !intro2) return owner_drop(OwnerError::NotFreshNewGameFirstWorld);
  if (e.live != 1) return owner_drop(OwnerError::EntityInactive);
  // An owner without a spawn index skips this comparison; it is then tied to the entity by its id
  // and its task alone.
  const bool spawn_differs = owner.authored_spawn_index && *owner.authored_spawn_index != e.authored_spawn_index;
  const bool level_one = e.entity_type == TYPE47 && e.authored_spawn_index >= 11 && e.authored_spawn_index <= 13;
  // A natively constructed entity must be vouched for by the store's allocation record, whatever
  // its spawn index. Otherwise cohort membership or a first-world spawn will do. The first-world
  // test includes the entity type, so an entity of another type at spawn 12 normally fails here as
  // UnauthenticatedSpawn and reaches WrongEntityType only if it is native or in the cohort.
  const bool authored = e.native_type47_construction ? s47::type47_manager_allocation_authenticates(store, e.id)
                                                     : intro2 || level_one;
  if (spawn_differs || !authored) return owner_drop(OwnerError::UnauthenticatedSpawn);
  if (e.entity_type != TYPE47) return owner_drop(OwnerError::WrongEntityType);
  if (!std::ranges::all_of(e.model_slots, [](const auto& s) { return s == s47::TYPE47_MODEL; }) ||
      e.active_model != s47::TYPE47_MODEL) {
    return owner_drop(OwnerError::EntityModelMismatch);
  }
  const ecs::RetailStateWord word = e.state_flags;
  if ((word.known_mask & MODEL_SLOT_BITS) != MODEL_SLOT_BITS || (word.value & DYING) == 0) {
    return owner_drop(OwnerError::WrongActiveModelSlot);
  }
  if (!class12_dying_style(e)) return owner_drop(OwnerError::ActiveStyleMismatch);
  // The bit must be known and clear. An unknown bit counts as pending, since running the frame on
  // an entity already queued would stage its removal twice.
  if ((word.known_mask & DEFERRED_DESTROY) == 0 || (word.value & DEFERRED_DESTROY) != 0) {
    return owner_drop(OwnerError::DeferredDestroyAlreadyPending);
  }
  // The dying task must be alone. The terminal transition ends the entity's tasks, so a second one
  // would be cut off without its own frame.
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return owner_drop(OwnerError::AdditionalPublishedTask, 1);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return owner_drop(OwnerError::AdditionalPublishedTask, 2);
  const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
  // A visit_task of 0 accepts whichever task holds the Primary slot; another value must match it
  // exactly, so an owner cannot run a task that has since replaced its own.
  if (wrapper == nullptr || !wrapper->state || (owner.visit_task != 0 && *primary != owner.visit_task)) {
    return owner_drop(OwnerError::TaskLeaseUnavailable);
  }
  if (wrapper->state->family() != ActorTaskRuntimeFamily::CommonDying) return owner_drop(OwnerError::TaskFamilyMismatch);
  // A task still inside its callback is refused, which keeps the visit below from being nested in
  // another.
  if (!wrapper->flags.alive || wrapper->flags.in_callback) return owner_drop(OwnerError::TaskWrapperNotRunnable);
  return std::nullopt;
}

// Allows only the simplest attachment: one slot of count 1 with no offset, and nothing attached at
// run time. Both the descriptor and the runtime can be unknown, known but absent, or present, and
// each state has its own block kind.
std::optional<DyingBlock> sub_j_block(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  const auto* descriptor = m.sub_j.known_value();
  if (descriptor == nullptr) return DyingBlock{BKind::UnresolvedSubJDescriptor};
  if (!*descriptor) return DyingBlock{BKind::MissingSubJDescriptor};
  const ecs::SubJAttachmentDescriptor& d = **descriptor;
  if (d.attachment_slots.size() != 1 || d.attachment_slots[0] != ecs::SubJAttachmentSlot{1, {}} ||
      d.raw_byte_at_0x01 != 0) {
    return DyingBlock{BKind::UnexpectedSubJDescriptor};
  }
  const auto* runtime = e.sub_j_runtime.known_value();
  if (runtime == nullptr) return DyingBlock{BKind::UnresolvedSubJRuntime};
  if (!*runtime) return DyingBlock{BKind::MissingSubJRuntime};
  const sub_j_attachment::SubJAttachmentRuntime& r = **runtime;
  // Room for one id and none held. An attached id would need handling that this frame does not do.
  if (r.authored_slots != 1 || r.capacity != 1 || !r.ids.empty() || r.reserved_word != 0) {
    // The shape has four words, so they go in their own fields and the block's value stays 0.
    DyingBlock b{BKind::UnexpectedSubJRuntimeShape};
    b.authored_slots = r.authored_slots;
    b.capacity = r.capacity;
    b.live_rows = r.ids.size();
    b.outer_policy_raw = r.reserved_word;
    return b;
  }
  return std::nullopt;
}

// Refuses states in which this frame may not run the entity: remote, callbacks off, or related to
// a carrier. Each bit is checked in the known mask before its value counts.
std::optional<DyingBlock> state_block(const entity::Entity& e) {
  const ecs::RetailStateWord word = e.state_flags;
  if ((word.known_mask & (REMOTE | CALLBACKS)) != (REMOTE | CALLBACKS)) {
    return DyingBlock{BKind::UnresolvedNormalSchedulerOwnerState};
  }
  if ((word.value & REMOTE) != 0) return DyingBlock{BKind::RemoteSchedulerOwnerUnsupported};
  if ((word.value & CALLBACKS) == 0) return DyingBlock{BKind::SchedulerCallbackDisabled};
  // Only has to be known; set and clear are both accepted.
  if ((word.known_mask & VIEW_DETAIL) == 0) return DyingBlock{BKind::UnresolvedViewDetailState};
  if ((word.known_mask & RELATION) == 0) return DyingBlock{BKind::UnresolvedRelationOwnerState};
  if ((word.value & RELATION) != 0) return DyingBlock{BKind::RelationOwnerUnsupported};
  // Checked apart from the relation bit, so a carrier id left behind while the bit is clear still
  // blocks.
  if (e.carrier_id) return DyingBlock{BKind::UnexpectedRelationAttachment, *e.carrier_id};
  return std::nullopt;
}

}  // namespace

// Works out the surface and falling results without touching the entity, so the tick can still
// block afterwards. The mass comes from the caller because the entity's own mass field is not
// updated until the frame commits.
std::variant<Type47DyingSuffix, DyingBlock> preflight_type47_suffix(const entity::Entity& e,
                                                               std::uint32_t surface_height_word, std::uint32_t step_us,
                                                               std::uint16_t impact_mass) {
  const ecs::RetailStateWord word = e.state_flags;
  if ((word.known_mask & SURFACE_OWNER_BITS) != SURFACE_OWNER_BITS) return DyingBlock{BKind::UnresolvedSurfaceOwnerState};
  if ((word.value & DYING) == 0) return DyingBlock{BKind::UnexpectedSurfaceModelState};
  Type47DyingSuffix s;
  const std::uint64_t raw = e.position_raw();
  // Three 16-bit words are packed with x lowest, then y, then z. Going through an unsigned word
  // before the signed one keeps negative positions: 0xFFFF becomes -1.
  s.position = {static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)),
                static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> 16)),
                static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> 32))};
  const std::uint16_t heading = hover::saturating_heading_word_from_radians(e.heading);
  s.basis = hover::HoverBasis::from_angle_words(heading, static_cast<std::uint16_t>(e.attitude),
                                                static_cast<std::uint16_t>(e.attitude >> 16));
  s.masked_state = word.value & SURFACE_OWNER_BITS;
  // With the surface disabled the timer is neither read nor written, so an unknown timer does not
  // block here, and the heading serves as the gauge.
  if ((word.value & SURFACE_DISABLED) != 0) {
    s.gauge = heading;
  } else {
    const std::uint32_t* timer = e.surface_timer.known_value();
    if (timer == nullptr) return DyingBlock{BKind::UnresolvedSurfaceLifetimeTimer};
    // The height sits above the low 8 bits. The shift is unsigned, so the 16-bit cast restores the
    // sign: -1000 * 256 is 0xFFFC1800, shifted 0x00FFFC18, whose low word 0xFC18 is -1000, giving
    // a level of -1045. A word of 100 * 256 gives 55.
    const auto level = static_cast<std::int32_t>(static_cast<std::int16_t>(surface_height_word >> 8)) - SURFACE_DEPTH_RAW;
    // Strictly below: an entity exactly at the level counts as above it.
    const bool submerged = std::int32_t{s.position[1]} < level;
    const t17::SurfaceLifetimePlan plan = t17::plan_surface_lifetime(*timer, submerged, step_us);
    s.timer_written = true;
    s.timer_ms = plan.timer_ms;
    // Expiry and the bubble are taken from the plan only under the surface. Above it they keep
    // their false defaults, while the timer is still written.
    if (submerged) {
      s.gauge = plan.percentage;
      s.expired = plan.expired;
      s.bubble = plan.cue;
      if (s.bubble) s.bubble_entity_id = e.id;
    } else {
      // The y word is taken unsigned, so a y of -1 gives a gauge of 65535.
      s.gauge = static_cast<std::uint16_t>(s.position[1]);
    }
  }
  // Starts from the entity's present velocity. The cap is applied here too, so a direct caller
  // with a longer step gets the same limit as the tick.
  s.velocity = t17::fall_and_drag(entity::raw_velocity(e), impact_mass, std::min(step_us, TYPE47_DYING_FRAME_CAP_US));
  return s;
}

// The order of the checks decides the outcome when several things are wrong. A missing entity is
// dropped first; a bad type record then blocks, and so keeps the owner, before the owner's fit is
// looked at. Everything up to the scheduler prefix reads only.
DyingOutcome tick_type47_common_dying_owner(entity::EntityManager& store, const Type47CommonDyingOwner& owner,
                                       std::uint32_t surface_height_word, std::uint32_t elapsed_us,
                                       world_fx::WorldFx& fx) {
  using Drop = Type47CommonDyingProductionDrop;
  const std::uint32_t id = owner.entity_id;
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr) return dropped(id, Drop{Drop::Kind::EntityUnavailable});
  entity::Entity& e = *found;
  if (auto b = metadata_block(store)) return blocked(id, owner, *b);
  const ecs::EntityTypeRuntimeMetadata& m = std::as_const(store.type_metadata)[TYPE47];
  if (auto drop = owner_mismatch(store, e, owner)) return dropped(id, *drop);
  if (auto b = sub_j_block(e, m)) return blocked(id, owner, *b);
  if (auto b = state_block(e)) return blocked(id, owner, *b);
  // The cap itself is allowed: 125,000 passes and 125,001 blocks. The time is refused, not
  // shortened, so a long frame does not lose part of itself unseen.
  if (elapsed_us > TYPE47_DYING_FRAME_CAP_US) return blocked(id, owner, {BKind::ElapsedExceedsRetailCap, elapsed_us});
  if (e.attached_particles.update_flag != 0) return blocked(id, owner, {BKind::UnresolvedAnimationOffset});
  // The sum wraps at 16 bits, which lets the adjustment act as a negative number. With a mass of
  // 100, an adjustment of 5 gives 105, while 0xFF9C gives 65,536, which wraps to 0 and is raised
  // to 1, so the fall is never planned with a mass of 0.
  const auto summed = static_cast<std::uint16_t>(s47::TYPE47_MASS + e.attached_particles.attached_mass);
  const std::uint16_t impact_mass = summed == 0 ? 1 : summed;

  // A trial run of the scheduler plan that takes no random state. It finds a blocked scheduler and
  // supplies the step for the surface checks, so those can refuse the frame before a random number
  // is used up.
  const entity_scheduler::SchedulerPrefixPlan preview =
      entity_scheduler::plan_common_scheduler_prefix_without_random(e, elapsed_us);
  if (preview.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(id, owner, {BKind::UnresolvedSchedulerState});
  }
  if (preview.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    qel_core::fatal_stop("a zero-threshold scheduler preview cannot wait");
  }
  const std::uint32_t step = std::min(preview.step, TYPE47_DYING_FRAME_CAP_US);
  // Must come before the prefix below: an unknown surface timer blocks here with the random state
  // unmoved.
  auto suffix_or = preflight_type47_suffix(e, surface_height_word, step, impact_mass);
  if (const DyingBlock* b = std::get_if<DyingBlock>(&suffix_or)) return blocked(id, owner, *b);
  const Type47DyingSuffix& suffix = std::get<Type47DyingSuffix>(suffix_or);

  // The real plan, now with the random state. The draw may decide that the callback is not due
  // yet.
  const entity_scheduler::SchedulerPrefixPlan prefix = entity_scheduler::plan_common_scheduler_prefix(e, elapsed_us, fx.random);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(id, owner, {BKind::UnresolvedSchedulerState});
  }
  // Not due: only the scheduler's plan is stored and the attachment words are cleared. The surface
  // plan is thrown away, so the fall, the surface timer and the dying clock do not advance on a
  // waiting frame, and a mass adjustment seen here does not carry over to the run.
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    entity_scheduler::store_scheduler_prefix_plan(e, prefix);
    e.attached_particles.update_flag = 0;
    e.attached_particles.attached_mass = 0;
    DyingOutcome o;
    o.kind = DyingOutcome::Kind::Waited;
    o.entity_id = id;
    o.owner = owner;
    return o;
  }

  // The run: the plans first, then the frame.
  namespace tail = common_mover::type9_tail;
  // Starts from the velocity after gravity and drag, so this frame's fall already moves the body.
  // It uses the same step as the surface plan to keep the two in agreement.
  const tail::CommonMasterMotionPlan motion =
      tail::plan_common_master_motion({suffix.position[0], suffix.position[1], suffix.position[2]}, suffix.velocity, 0, step);
  DyingOutcome o;
  o.kind = DyingOutcome::Kind::Executed;
  o.entity_id = id;
  // Planned after the scheduler prefix because both use the same random state; swapping them would
  // change the results for a given seed. The request is only returned in the outcome.
  if (suffix.bubble) {
    const common_mover::type9_surface::ActorSurfaceBubbleSource source{
        .entity_id = suffix.bubble_entity_id,
        .state_flags = suffix.masked_state,
        .forward = suffix.basis.forward,
        .x_raw = static_cast<std::uint16_t>(suffix.position[0]),
        .y_raw = suffix.position[1],
        .z_raw = static_cast<std::uint16_t>(suffix.position[2]),
        .offset_distance_raw = suffix.offset_raw,
        .entity_type = suffix.entity_type,
    };
    o.bubble = common_mover::type9_surface::plan_actor_surface_bubble(suffix.gauge, source, fx.random);
  }

  // The writes begin here. No path below returns a block or a drop; a broken expectation stops the
  // program instead of leaving the entity half changed.
  entity_scheduler::store_scheduler_prefix_plan(e, prefix);
  e.mass = impact_mass;
  // The optional can be read without a test because owner_mismatch has already found a task in the
  // Primary slot.
  const actor_task_owner::ActorTaskId task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // Copied out of the task during the visit, since the terminal transition below retires the task
  // and its clock with it.
  std::uint32_t dying_ms = 0;
  const bool visited = e.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, task, [&](actor_task_dispatcher::ActorTaskRuntime& state) {
        auto* dying = state.get_if<ActorTaskRuntimeFamily::CommonDying>();
        if (dying == nullptr) qel_core::fatal_stop("the receipt's Common-Dying family was prevalidated");
        actor_task_owner::advance_task_clock(dying->elapsed_ms, step);
        dying_ms = dying->elapsed_ms;
      });
  if (!visited) qel_core::fatal_stop("the prevalidated primary visit must execute exactly once");
  // The visit is closed before the transition, so the task is no longer in its callback when it is
  // retired.
  e.actor_tasks.finish_exact_visit(task);

  common_dying_live::stage_common_dying_terminal_transition(e);
  store.queue_actor_deferred_destroy(id);
  // Looked up again after the store has handled the entity; the writes below go through this
  // pointer and no longer through e.
  entity::Entity* body = store.find_entity(id);
  if (body == nullptr) qel_core::fatal_stop("the staged allocation survives until the later sweep");
  const std::uint32_t old_mask = body->state_flags.known_mask;
  body->state_flags.known_mask = old_mask | COMMITTED;
  // Masking with the old known bits clears the value of bits that are not known, then the
  // committed bit is added to both words. A mask of 0x6000 with value 0x4001 becomes 0x6004 with
  // 0x4004.
  body->state_flags.value = (old_mask & body->state_flags.value) | COMMITTED;
  entity::set_velocity_raw(*body, suffix.velocity);
  // Left alone when the surface was disabled, since no timer was planned then.
  if (suffix.timer_written) body->surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(suffix.timer_ms);
  // The time under the surface has run out. Bits 0x20000000, 0x10000 and 0x1000 become known and
  // clear, and 0x800 becomes known and set; a value of 0x20004004 with those bits known turns into
  // 0x4804. The relation bit 0x1000 is cleared together with the carrier id so the two stay in
  // step.
  if (suffix.expired) {
    const std::uint32_t mask = body->state_flags.known_mask;
    body->state_flags.value = ((body->state_flags.value & ~0x20011800u) | 0x800u) & (mask | 0x20001804u);
    body->state_flags.known_mask = mask | 0x20011804u;
    body->effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(DYING_INITIALIZER_FLAGS);
    body->carrier_id.reset();
  }
  body->attached_particles.update_flag = 0;
  body->attached_particles.attached_mass = 0;
  // Commits the plan made before the transition, so the staging above cannot alter how far the
  // body moves in this frame.
  entity::commit_common_master_motion(*body, {.change_mask = motion.change_mask,
                                              .new_bits = motion.new_bits,
                                              .apply_motion = motion.applies,
                                              .position = motion.position,
                                              .velocity = motion.velocity});
  // The lifetime is reached only past 9,000 ms: 9,000 gives false and 9,001 true. The flag is a
  // report and does not hold back the removal, which is already queued. The outcome's owner stays
  // empty, which ends the owner.
  o.frame = {dying_ms, dying_ms >= DYING_LIFETIME_MS + 1, task, 0, TYPE47_DYING_CALLBACK, TYPE47_DYING_CALLBACK_WORD,
             id, impact_mass};
  return o;
}

std::string_view debug_name(Type47CommonDyingBlockKind kind) {
  // Indexed by the enumerator's number, so the names must keep the enum's order. A new kind needs
  // its name at the same position and a larger count.
  constexpr std::array<std::string_view, 26> NAMES = {
      "MissingTypeMetadata", "UnexpectedMetadataModelSlots", "UnexpectedMetadataMass", "UnexpectedMetadataTopology",
      "MissingTypeInitializer", "UnexpectedInitializerStateFlags", "UnexpectedAlternateBehaviorClass",
      "UnresolvedSubJDescriptor", "MissingSubJDescriptor", "UnexpectedSubJDescriptor", "UnresolvedSubJRuntime",
      "MissingSubJRuntime", "UnexpectedSubJRuntimeShape", "ElapsedExceedsRetailCap",
      "UnresolvedNormalSchedulerOwnerState", "RemoteSchedulerOwnerUnsupported", "SchedulerCallbackDisabled",
      "UnresolvedViewDetailState", "UnresolvedRelationOwnerState", "RelationOwnerUnsupported",
      "UnexpectedRelationAttachment", "UnresolvedAnimationOffset", "UnresolvedSchedulerState",
      "UnresolvedSurfaceOwnerState", "UnexpectedSurfaceModelState", "UnresolvedSurfaceLifetimeTimer"};
  return NAMES[static_cast<std::size_t>(kind)];
}

std::string debug_text(const Type47CommonDyingProductionBlock& block) {
  // Kinds without a failing value print 0, as in `MissingTypeMetadata 0`.
  return fmt::format("{} {}", debug_name(block.kind), block.value);
}

std::string debug_text(const Type47CommonDyingTickOutcome& o) {
  switch (o.kind) {
    case DyingOutcome::Kind::Waited:
      return fmt::format("Waited {{ entity_id: {} }}", o.entity_id);
    case DyingOutcome::Kind::Executed:
      return fmt::format("Executed {{ entity_id: {}, dying_ms: {}, impact_mass: {} }}", o.entity_id, o.frame.dying_ms,
                         o.frame.impact_mass);
    case DyingOutcome::Kind::Blocked:
      return fmt::format("Blocked {{ entity_id: {}, reason: {} }}", o.entity_id, debug_text(o.block));
    case DyingOutcome::Kind::Dropped:
      // The drop is printed as three numbers: kind, owner error and slot. An extra task in the
      // Secondary slot reads `drop: 2 9 1`. For a missing entity the last two are just defaults,
      // as in `drop: 1 0 0`.
      return fmt::format("Dropped {{ entity_id: {}, drop: {} {} {} }}", o.entity_id, static_cast<unsigned>(o.drop.kind),
                         static_cast<unsigned>(o.drop.owner), o.drop.slot);
  }
  // Reached only for a kind outside the enum.
  return {};
}

}  // namespace qel_game::ordinary_type47
