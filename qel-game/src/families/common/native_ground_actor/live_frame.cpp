/*
 * Runs one frame of a live ground actor, from its entry checks and scheduler plan through a
 * primary step, the Secondary operation and an optional Tertiary step to the world step. The
 * profile's operations and the step interface supply the behaviour, while the code here picks
 * which to call by the tags of the tasks in the actor's slots and fixes their order. A failure
 * returns at once as a blocked outcome and leaves earlier writes in place, so `prefix_committed`
 * tells the caller whether the scheduler plan was already stored. Waiting and motion-only frames
 * leave before a task step runs. The steps share the manager and the frame context, and because a
 * step may change the store, the actor is looked up again afterwards.
 */
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"

#include <fmt/format.h>

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/candidates.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::live {

namespace {

using Block = NativeGroundActorBlock;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// A task state's tag: its family number plus 3.
constexpr std::uint32_t tag_of(ActorTaskRuntimeFamily family) { return static_cast<std::uint32_t>(family) + 3; }
// The dispatchers compare a slot's tag with these constants, and both sides go through `tag_of`,
// so the offset cannot differ between them. A family numbered 4, for example, has tag 7 on both
// sides.
constexpr std::uint32_t TAG_WANDER = tag_of(ActorTaskRuntimeFamily::OrdinaryType9Wander);
constexpr std::uint32_t TAG_CAPTURE_PURSUIT = tag_of(ActorTaskRuntimeFamily::CapturePeoplePursuit);
constexpr std::uint32_t TAG_CHASE = tag_of(ActorTaskRuntimeFamily::ChaseTarget);
constexpr std::uint32_t TAG_FOLLOWING = tag_of(ActorTaskRuntimeFamily::FollowBeaconsFollowing);
constexpr std::uint32_t TAG_AIM = tag_of(ActorTaskRuntimeFamily::AimAndFire);
constexpr std::uint32_t TAG_RUN_AWAY = tag_of(ActorTaskRuntimeFamily::RunAway);
constexpr std::uint32_t TAG_DEFECATE_WANDER = tag_of(ActorTaskRuntimeFamily::DefecateMorbexWander);
constexpr std::uint32_t TAG_DEFECATE_TERRAIN = tag_of(ActorTaskRuntimeFamily::DefecateMorbexTerrain);
constexpr std::uint32_t TAG_TRASH_FURNITURE = tag_of(ActorTaskRuntimeFamily::TrashFurniture);
constexpr std::uint32_t TAG_GUN_TURRET = tag_of(ActorTaskRuntimeFamily::Intro2GunTurret);

// A slot without a task state gives no tag, and an empty optional equals none of the TAG
// constants. `dispatch_primary` relies on this to send an empty Primary slot to its last line.
std::optional<std::uint32_t> task_tag(const entity::Entity& actor, ActorTaskSlot slot) {
  const auto* state = actor.actor_task_state(slot);
  if (state == nullptr) return std::nullopt;
  return tag_of(state->family());
}

constexpr const char* FRAMED_ACTOR_ABSENT = "a ground actor's frame runs for a confirmed actor";

// For places where the actor's presence is a precondition. Unlike the `find_entity` calls of the
// frame, it has no block to return for an absent actor, only the message above.
entity::Entity& framed_actor(entity::EntityManager& manager, std::uint32_t id) {
  return ConfirmedActor::found(manager, id, FRAMED_ACTOR_ABSENT).actor();
}

// A primary step's answer as the frame reads it: whether to reselect.
std::expected<bool, Block> reselect_of(const GroundPrimaryAnswer& answer) {
  using K = GroundPrimaryAnswer::Kind;
  switch (answer.kind) {
    case K::Reselect:
      return answer.reselect;
    case K::FollowBeacons:
      // Two callback identities mean that the following actor keeps its present behaviour; any
      // other identity asks for a reselection.
      return answer.callback_identity != FOLLOWING_KEEPS_BEHAVIOR_A &&
             answer.callback_identity != FOLLOWING_KEEPS_BEHAVIOR_B;
    case K::FollowBeaconsFailed:
      return std::unexpected(Block::runtime("following task phase"));
    case K::TrashFurniture:
      // State bytes 0 and 1 let the furniture task carry on; 2 and above ask for a reselection.
      return answer.state_byte >= 2;
    case K::TrashFurnitureGraph:
      return std::unexpected(Block::graph());
    case K::TrashFurnitureTarget:
      return std::unexpected(Block::runtime("furniture allocator target Y"));
  }
  // Reached only when `kind` holds a value outside the cases above. The frame is then blocked as a
  // graph failure instead of treating the answer as "keep" or "reselect".
  return std::unexpected(Block::graph());
}

// What every primary step's call is built from. Built by its constructor:
// as an aggregate it is cleared whole before its words are written.
struct PrimaryFrame {
  // Leaves `actor` null; the frame sets it just around the primary dispatch.
  PrimaryFrame(entity::EntityManager& m, std::uint32_t entity_id, const EntityTypeRuntimeMetadata& md,
               const qel_formats::terrain::TerrainGrid& t, const NativeGroundFrameContext& c, std::uint32_t step,
               bool drawn, const mover::GroundMoverProfile* mv, bool (*accepted)(const EntityTypeRuntimeMetadata&))
      : manager(m), id(entity_id), metadata(md), terrain(t), context(c), step_micros(step), draw(drawn), mover(mv),
        metadata_accepted_by(accepted) {}

  // The manager, metadata, terrain and context are held by reference, so they must outlive this
  // object. It is built and used within one `run_frame_with` call.
  entity::EntityManager& manager;
  std::uint32_t id;
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  const NativeGroundFrameContext& context;
  std::uint32_t step_micros;
  bool draw;
  const mover::GroundMoverProfile* mover = nullptr;
  // The same check that the type's metadata row passed at the start of the frame, handed on to the
  // steps.
  bool (*metadata_accepted_by)(const EntityTypeRuntimeMetadata&) = nullptr;
  // The actor as the frame found it, until a step may have changed the store.
  entity::Entity* actor = nullptr;
};

// The input points into the context and the manager's metadata table, so it must not be kept
// beyond the frame. The mover velocity goes by address: a reader sees what the context holds at
// the time of reading, which is empty until something in this frame sets it.
NativeGroundStepInput step_input(const PrimaryFrame& f) {
  return {.wave_clock = f.context.game_tick,
          .metadata = f.metadata,
          .terrain = f.terrain,
          .step_micros = f.step_micros,
          .elapsed_micros = f.context.elapsed_micros,
          .draw = f.draw,
          .metadata_accepted_by = f.metadata_accepted_by,
          .allocation_accepted_by = f.context.allocation_accepted_by,
          .mover_velocity = &f.context.mover_velocity,
          .rows = &f.manager.type_metadata};
}

// Makes the call for the primary steps that go through `steps`. The input and the environment
// overlap in metadata, terrain, draw flag and times; building both from one `PrimaryFrame` keeps
// them in agreement.
std::expected<bool, Block> run_step(NativeGroundFrameSteps& steps, GroundPrimaryStep step, const PrimaryFrame& f,
                                    const entity_collision_state::CommonAxisDescriptor* axis = nullptr) {
  const NativeGroundStepInput input = step_input(f);
  const NativeGroundStepEnvironment environment{.metadata = f.metadata,
                                                .terrain = f.terrain,
                                                .draw = f.draw,
                                                .step_micros = f.step_micros,
                                                .world_fx = &f.context.world_fx,
                                                .elapsed_micros = f.context.elapsed_micros,
                                                .game_tick = f.context.game_tick,
                                                .metadata_accepted_by = f.metadata_accepted_by};
  // The level's static objects are looked up only when an axis is given, which only the furniture
  // step does. Other steps get null for both, so they must not count on either.
  const GroundPrimaryResult answer = steps.primary(step, {.manager = f.manager,
                                                          .entity_id = f.id,
                                                          .input = input,
                                                          .environment = environment,
                                                          .world_fx = f.context.world_fx,
                                                          .step_micros = f.step_micros,
                                                          .draw = f.draw,
                                                          .common_axis = axis,
                                                          .mover = f.mover,
                                                          .static_objects =
                                                              axis != nullptr
                                                                  ? level_static_objects(f.context.resource_cache)
                                                                  : nullptr,
                                                          .actor = f.actor});
  if (!answer) return std::unexpected(answer.error());
  return reselect_of(*answer);
}

// The Primary-slot dispatch of every profile, by the task's tag.
std::expected<bool, Block> dispatch_primary(const FrameProfileOps& ops, NativeGroundFrameSteps& steps,
                                            const PrimaryFrame& f) {
  // Uses the actor the frame already found when there is one, and otherwise finds it by id. The
  // tag is read once, before any step runs, so a step that changes the slot does not cause a
  // second dispatch in the same call.
  const entity::Entity& actor = f.actor != nullptr ? *f.actor : framed_actor(f.manager, f.id);
  const std::optional<std::uint32_t> tag = task_tag(actor, ActorTaskSlot::Primary);
  if (tag == TAG_TRASH_FURNITURE) {
    const auto* axis = actor.actor_common_axis.known_value();
    // The furniture step needs the actor's common axis, so an axis that is not known blocks the
    // frame before the step starts.
    if (axis == nullptr) return std::unexpected(Block::runtime("furniture common axis"));
    return run_step(steps, GroundPrimaryStep::TrashFurniture, f, axis);
  }
  if (tag == TAG_RUN_AWAY) return run_step(steps, GroundPrimaryStep::RunAway, f);
  if (tag == TAG_DEFECATE_WANDER) return run_step(steps, GroundPrimaryStep::DefecateWander, f);
  if (tag == TAG_WANDER) {
    // The guard wander runs only for a profile that declares a wander anchor; for the others this
    // task blocks the frame.
    if (!ops.wander_anchor) return std::unexpected(Block::runtime("wander anchor"));
    return run_step(steps, GroundPrimaryStep::GuardWander, f);
  }
  if (tag == TAG_CHASE) return run_step(steps, GroundPrimaryStep::Chase, f);
  if (tag == TAG_CAPTURE_PURSUIT) {
    // Capture pursuit goes to the profile's own operation and not through `steps`. A profile
    // without that operation should not hold such a task, so this counts as a graph failure.
    if (ops.capture_primary == nullptr) return std::unexpected(Block::graph());
    return ops.capture_primary(f.manager, f.id, step_input(f), f.context.world_fx);
  }
  if (tag == TAG_FOLLOWING) return run_step(steps, GroundPrimaryStep::FollowBeacons, f);
  // The default for an empty Primary slot and for any tag not tested above. An aim tag found in
  // this slot, for instance, also ends up here and does not block.
  return run_step(steps, GroundPrimaryStep::SharedRetarget, f);
}

// A carrying captor in a carry variant: the carry step, and when it ends the
// capture root, whose owner (if any) the terminal slot takes. Never asks for
// a reselection: the root chooses the captor's next behaviour itself.
std::optional<Block> carry(NativeGroundFrameSteps& steps, const PrimaryFrame& f,
                           NativeGroundTerminalSlot& terminal_slot) {
  const CarryStepInput input{.metadata = f.metadata,
                             .terrain = f.terrain,
                             .step_micros = f.step_micros,
                             .elapsed_micros = f.context.elapsed_micros,
                             .draw = f.draw,
                             .wave_clock = f.context.game_tick};
  CarryStepResult carried = steps.carry_step(f.manager, f.id, input, f.context.world_fx);
  if (!carried) return NativeGroundActorBlock::capture_task(std::move(carried.error()));
  // False means the carry goes on: the terminal slot stays untouched and the frame continues with
  // its later steps.
  if (!*carried) return std::nullopt;
  // Asked only once the carry has ended, because only the capture root depends on it. The frame
  // has already matched the custody to the profile's; here it must also be the capture kind.
  if (f.context.custody != GroundCustodyKind::CaptureCustody) return Block::runtime("capture dispatch custody");
  CaptureRootResult root = steps.capture_root(f.manager, f.id, false, capture_root_context(f.context));
  if (!root) return Block{ground_block::Capture{root.error()}};
  // The slot is assigned in both cases, so a root without an owner clears it and an older owner
  // cannot reach the world step.
  terminal_slot = *root ? NativeGroundTerminalSlot::common_dying(**root) : NativeGroundTerminalSlot{};
  return std::nullopt;
}

// The Tertiary slot's step; success: whether to reselect.
std::expected<bool, Block> dispatch_tertiary(const FrameProfileOps& ops, NativeGroundFrameSteps& steps,
                                             std::uint32_t tag, const PrimaryFrame& f) {
  if (tag == TAG_AIM) {
    if (ops.aim == nullptr) return std::unexpected(Block::graph());
    return ops.aim(f.manager, f.id, f.step_micros, f.draw, f.context.world_fx);
  }
  if (tag == TAG_DEFECATE_TERRAIN) {
    return steps.infection_terrain({.manager = f.manager,
                                    .entity_id = f.id,
                                    .context = f.context,
                                    .world_fx = f.context.world_fx,
                                    .draw = f.draw,
                                    .step_micros = f.step_micros,
                                    .manager_authenticates = ops.manager_authenticates});
  }
  if (tag == TAG_GUN_TURRET) {
    // The turret step needs the profile's operation, turret custody and a lent world together. The
    // cheap null and custody tests come first, and one missing condition blocks before the turret
    // does anything.
    if (ops.turret == nullptr || f.context.custody != GroundCustodyKind::TurretCustody ||
        !f.context.has_lent_world()) {
      return std::unexpected(Block::runtime("turret notification custody"));
    }
    return ops.turret(f.manager, f.id,
                      {.scheduler_record = f.context.scheduler_record,
                       .step_micros = f.step_micros,
                       .elapsed_micros = f.context.elapsed_micros,
                       .game_tick = f.context.game_tick,
                       .custody_flag = f.context.custody_flag},
                      f.context.world_fx);
  }
  // Unlike the Primary slot, this one has no default step: a tag outside the three above blocks
  // the frame.
  return std::unexpected(Block::graph());
}

}  // namespace

// Together with `carrying_captor_type` this decides whether the Secondary operation receives the
// game tick or 0.
bool pursuing_captor_type(std::uint32_t entity_type) {
  return entity_type == 12 || entity_type == 127 || entity_type == 40;
}
// Defers to the world rule, so the frame and the placing of captives agree on which types can
// carry.
bool carrying_captor_type(std::uint32_t entity_type) { return world::places_carried_captive(entity_type); }

std::string debug_text(const NativeGroundFrameOutcome& outcome) {
  switch (outcome.code) {
    case NativeGroundFrameOutcome::NOT_SCHEDULED:
      return fmt::format("NotScheduled({})", outcome.entity_id);
    case NativeGroundFrameOutcome::RAN:
      return fmt::format("Ran({}, {}, {})", outcome.entity_id, outcome.step_micros,
                         outcome.world_finished ? "world" : "motion");
    default:
      // A blocked outcome that holds no block prints as "Blocked()".
      return "Blocked(" + (outcome.block ? native_ground_actor::debug_text(*outcome.block) : std::string()) + ")";
  }
}

void flush_sub_h_completion_sounds(entity::EntityManager& manager, std::uint32_t entity_id,
                                   world_fx::WorldFx& world_fx) {
  entity::Entity* actor = manager.find_entity(entity_id);
  if (actor == nullptr) return;
  auto* limbs = actor->sub_h_runtime.known_value();
  // An absent actor, unknown limb state, no limbs or no cues all end quietly, so the frame can
  // call this for every actor.
  if (limbs == nullptr || !*limbs || (*limbs)->completion_cues.empty()) return;
  // Takes the cues out and leaves the actor's list empty, so a finished limb step sounds once and
  // not again next frame.
  std::vector<sub_h_external_frame::SubHCompletionSound> cues = std::exchange((*limbs)->completion_cues, {});
  for (const auto& cue : cues) {
    // Raw positions are in 1/256 units: a raw x of 384 becomes 1.5.
    world_fx.events.emplace_back(world_fx::PositionalSoundEvent{
        cue.sound_id,
        {static_cast<float>(cue.x_raw) / 256.0f, static_cast<float>(cue.y_raw) / 256.0f,
         static_cast<float>(cue.z_raw) / 256.0f},
        cue.rate});
  }
}

NativeGroundFrameOutcome run_frame_with(const FrameProfileOps& ops, NativeGroundFrameSteps& steps,
                                        entity::EntityManager& manager, std::uint32_t entity_id,
                                        NativeGroundFrameContext& context, bool& prefix_committed,
                                        NativeGroundTerminalSlot& terminal_slot) {
  // Confirms the actor by id, then runs the overload below, which does the work.
  return run_frame_with(ops, steps, manager, ConfirmedActor::found(manager, entity_id, FRAMED_ACTOR_ABSENT), context,
                        prefix_committed, terminal_slot);
}

// `prefix_committed` is set to true here but never cleared, so the caller must pass it in as false
// for it to mean anything after a block.
NativeGroundFrameOutcome run_frame_with(const FrameProfileOps& ops, NativeGroundFrameSteps& steps,
                                        entity::EntityManager& manager, const ConfirmedActor& confirmed,
                                        NativeGroundFrameContext& context, bool& prefix_committed,
                                        NativeGroundTerminalSlot& terminal_slot) {
  const auto blocked = [](Block block) { return NativeGroundFrameOutcome::blocked(std::move(block)); };
  const std::uint32_t entity_id = confirmed.id();
  context.mover_velocity.reset();  // no mover has run in this frame yet

  // 1. to 4. The actor, its custody, its state bits and its ownership.
  entity::Entity* actor = &confirmed.actor();
  if (context.custody != ops.custody) return blocked(Block::runtime("capture dispatch custody"));
  // Every bit of the mask must be known, as one unknown bit makes the comparison fail. The saved
  // `frame_state_bits` later rely on this.
  if ((actor->state_flags.known_mask & FRAME_STATE_BITS) != FRAME_STATE_BITS) {
    return blocked(Block::runtime("state bits"));
  }
  // An absent carrier id counts as 0, meaning unattached. One set bit of the mask or a non-zero
  // carrier is enough to block.
  if ((actor->state_flags.value & NOT_LOCAL_LIVING_BITS) != 0 || actor->carrier_id.value_or(0) != 0) {
    return blocked(Block::runtime("local living unattached owner"));
  }

  // 5. The type's metadata (its row; nothing in play writes the rows).
  const entity::TypeMetadataTable& rows = manager.type_metadata;
  if (!rows.passes(ops.entity_type, ops.metadata_authenticates)) return blocked(Block::metadata());
  const EntityTypeRuntimeMetadata& metadata = rows[ops.entity_type];

  // 6. The scheduler's plan.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*actor, context.elapsed_micros, context.world_fx.random);
  // Must come before the store below: a blocked plan is never written to the actor, and
  // `prefix_committed` stays as it was.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return blocked(Block::runtime("scheduler state"));
  entity_scheduler::store_scheduler_prefix_plan(*actor, plan);
  prefix_committed = true;
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    // A waiting frame discards the mass that particles added, so it does not pile up until the
    // next full frame.
    actor->attached_particles.update_flag = 0;
    actor->attached_particles.attached_mass = 0;
    return NativeGroundFrameOutcome::not_scheduled(entity_id);
  }
  const std::uint32_t step_micros = plan.step;

  // 7. A motion-only frame.
  if ((actor->state_flags.value & FULL_FRAME_BIT) == 0) {
    // No task step, sound, reselection or world step runs here, and the mass is left alone. The
    // final false marks the outcome as motion only.
    if (auto committed = commit_motion(*actor, step_micros); !committed) return blocked(std::move(committed.error()));
    return NativeGroundFrameOutcome::ran(entity_id, step_micros, false);
  }

  // 8. and 9. The mass this frame, with what pair bodies and particles added.
  if (actor->attached_particles.update_flag != 0) return blocked(Block::runtime("callback B2"));
  // The sum is cut to 16 bits, so it wraps. A base mass of 20 with an attached mass of -5 adds
  // 65531, gives 65551 and is stored as 15.
  const auto mass = static_cast<std::uint16_t>(metadata.mass + static_cast<std::uint16_t>(actor->attached_particles.attached_mass));
  // Sums of 0 and 1 both become 1, so the actor never enters the steps with a mass of zero.
  actor->mass = mass < 2 ? 1 : mass;

  // 10. to 12. Flags, drawing and the level terrain.
  const world::EffectiveFlagsResult flags = ops.effective_flags(*actor);
  // Worked out before any step and handed to the world step at the end, so changes that the steps
  // make to the actor do not alter them.
  if (!flags) return blocked(flags.error());
  const bool draw = draw_flag(actor->state_flags.value);
  const resource_cache::CacheLayer* level = context.resource_cache.level_layer();
  if (level == nullptr || !level->level.terrain) return blocked(Block::runtime("terrain"));
  // The primary step sees the actor as the frame found it; every later step
  // finds it again.
  PrimaryFrame frame{manager, entity_id, metadata,  *level->level.terrain,       context,
                     step_micros, draw,   ops.mover, ops.metadata_authenticates};
  // Saved now because the steps may change the actor's flags; the world step receives the bits as
  // they stood before the primary step.
  const std::uint32_t frame_state_bits = actor->state_flags.value & FRAME_STATE_BITS;

  // 13. The primary step.
  bool reselect = false;
  // The variant is asked only of types that can carry. A carrying captor skips the Primary
  // dispatch altogether, and `reselect` stays false.
  if (carrying_captor_type(ops.entity_type) && steps.carrying_variant(*actor)) {
    if (std::optional<Block> failed = carry(steps, frame, terminal_slot)) return blocked(std::move(*failed));
  } else {
    frame.actor = actor;
    std::expected<bool, Block> primary = dispatch_primary(ops, steps, frame);
    // Cleared before anything else uses the frame, since the step may have changed the store and
    // left the pointer stale. The Tertiary step gets the same frame without it.
    frame.actor = nullptr;
    if (!primary) return blocked(std::move(primary.error()));
    reselect = *primary;
  }

  // 14. to 16. The finished limb steps' sounds, reselection, acquisitions.
  flush_sub_h_completion_sounds(manager, entity_id, context.world_fx);
  // Comes before the Secondary operation, so that operation works with the behaviour just chosen.
  if (reselect) {
    if (auto failed = ops.reselect(manager, entity_id, context.game_tick, context.world_fx, context.resource_cache)) {
      return blocked(std::move(*failed));
    }
  }
  const bool captor = carrying_captor_type(ops.entity_type) || pursuing_captor_type(ops.entity_type);
  // A captor of type 12 at tick 500 passes 500; a type in neither captor set passes 0.
  if (auto failed = ops.secondary(manager, entity_id, captor ? context.game_tick : 0, context.world_fx)) {
    return blocked(std::move(*failed));
  }

  // 17. to 19. The Tertiary slot.
  actor = manager.find_entity(entity_id);
  // The steps above may have removed the actor, so the pointer from the start of the frame is
  // replaced and a missing actor blocks.
  if (actor == nullptr) return blocked(Block::allocation());
  // The slot is read only now, so a task placed there by the reselection or the Secondary
  // operation gets its first step in this same frame. An empty slot skips straight to the world
  // step.
  if (const std::optional<std::uint32_t> tertiary = task_tag(*actor, ActorTaskSlot::Tertiary)) {
    std::expected<bool, Block> stepped = dispatch_tertiary(ops, steps, *tertiary, frame);
    if (!stepped) return blocked(std::move(stepped.error()));
    if (*stepped) {
      // This can be the second reselection of one frame. The Secondary operation is not run again
      // after it.
      if (auto failed = ops.reselect(manager, entity_id, context.game_tick, context.world_fx, context.resource_cache)) {
        return blocked(std::move(*failed));
      }
    }
  }

  // 20. The world step.
  if (auto finished = ops.finish(manager, entity_id, metadata, context, step_micros, frame_state_bits, *flags,
                                 terminal_slot);
      !finished) {
    // A failure here still leaves the stored plan and the effects of all earlier steps in place.
    return blocked(std::move(finished.error()));
  }
  return NativeGroundFrameOutcome::ran(entity_id, step_micros, true);
}

}  // namespace qel_game::native_ground_actor::live
