/*
 * Runs one tick of a gunner as a chain of gates: ownership checks, then either a waiting visit or
 * a fresh scheduling prefix, then the task traversal, then the suffix. The owner is passed by
 * const reference and handed back as a changed copy, so the caller keeps its state by storing the
 * returned owner; an empty one means it is gone. The entity itself is changed in place through the
 * manager. A frame stopped partway is stored in the owner as a pending visit, with its input, a
 * phase and a copy of the entity, and the phase decides where the next tick picks it up. Adoption
 * makes the owner these ticks need and records the lease they compare.
 */
#include "qel_game/families/intro2_type13/world.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::intro2_type13 {

namespace {

using Block = Intro2Type13WorldBlock;
using WorldKind = Intro2Type13WorldTickOutcome::Kind;
using qel_formats::world_random::WorldRandom;

// The union of the three bits below: 0x80000000 + 0x2000000 + 0x20000 = 0x82020000. A fresh frame
// needs all three known before it reads any of them.
constexpr std::uint32_t SCHEDULER_BITS = 0x82020000;  // remote owner, detailed view, task-driven
constexpr std::uint32_t REMOTE_BIT = 0x80000000;
constexpr std::uint32_t DETAILED_BIT = 0x2000000;
constexpr std::uint32_t TASK_DRIVEN_BIT = 0x20000;
constexpr std::uint32_t RELATION_BIT = 0x1000;
constexpr std::uint32_t SURFACE_BIT = 0x20000000;
// Bits 18, 19, 23 and 27. Here they are tested only for being known, never for their value, before
// the master motion is committed.
constexpr std::uint32_t MOTION_BITS = 0x088C0000;
constexpr std::uint16_t BASE_MASS = 100;

// True only when every bit in the mask is known; one unknown bit makes it false.
bool known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
// False means either clear or unknown, so a caller that must tell the two apart asks known()
// first.
bool set(const entity::Entity& e, std::uint32_t bit) { return (e.state_flags.value & e.state_flags.known_mask & bit) != 0; }

Type13WorldTickResult world_result(std::optional<Intro2Type13WorldOwner> owner, WorldKind kind, std::uint32_t id,
                                   Block block = Block::None, std::uint32_t reason = 0) {
  Intro2Type13WorldTickOutcome o;
  o.kind = kind;
  o.entity_id = id;
  o.block = block;
  o.reason = reason;
  return {std::move(owner), o};
}

// Only reads the entity, so a refusal leaves it untouched. An attachment passes only when it is
// known and known to be empty; an unknown one counts as a refusal.
Block preflight_suffix(const entity::Entity& e) {
  const auto* attached = e.attached_entity_handle.known_value();
  if (set(e, RELATION_BIT) || e.carrier_id || attached == nullptr || attached->has_value()) {
    return Block::UnsupportedRelation;
  }
  if (e.looping_sound_attachment != 0) return Block::UnsupportedSoundAttachment;
  if (Type13PostTaskBasisFrame::capture(e).answer != 4) return Block::UnsupportedEffectiveFlags;
  if (!known(e, SURFACE_BIT)) return Block::SurfaceStateUnavailable;
  // The timer is needed only while the surface bit is clear, because commit_suffix counts it down
  // only then. With the bit set, an unknown timer is no obstacle.
  if (!set(e, SURFACE_BIT)) {
    const auto* timer = e.surface_timer.known_value();
    if (timer == nullptr) return Block::SurfaceTimerUnavailable;
  }
  if (!known(e, MOTION_BITS)) return Block::MasterMotionStateUnavailable;
  return Block::None;
}

// Gravity and wind, the surface timer and the master motion.
Block commit_suffix(entity::EntityManager& m, std::uint32_t id, std::uint32_t elapsed,
                    const qel_formats::terrain::TerrainGrid* terrain) {
  // Absent metadata passes here, though a fresh task-driven frame refuses it; only metadata that
  // is present and fails its preflight blocks.
  const auto* metadata = type13_metadata(std::as_const(m.type_metadata));
  if (metadata != nullptr && !preflight_type13_metadata(*metadata)) return Block::UnsupportedMetadata;
  entity::Entity* e = m.find_entity(id);
  if (e == nullptr) qel_core::fatal_stop("the retained task owner has an authenticated live entity");
  if (const Block b = preflight_suffix(*e); b != Block::None) return b;
  const auto& env = m.environment;
  const entity::FlyerEnvironmentProfile profile{.wind_mode = env.mode,
                                                .drag = env.air_drag,
                                                .wind_height_cap = env.wind_height_cap,
                                                .wind = env.current_wind,
                                                .medium_flag = env.medium_flag};
  // A wind refusal returns before the timer and the motion, so a later retry with the same elapsed
  // time does not apply those two steps twice.
  if (!entity::apply_effective8_flyer_environment(*e, profile, terrain, elapsed)) return Block::WindFrameUnavailable;
  if (!set(*e, SURFACE_BIT)) {
    const std::uint32_t* timer = e->surface_timer.known_value();
    if (timer == nullptr) qel_core::fatal_stop("surface timer was preflighted");
    // Whole milliseconds only, and the timer stops at 0 rather than wrapping: 33400 microseconds
    // take 33 off, so a timer of 50 becomes 17 and one of 20 becomes 0. A step under 1000
    // microseconds takes nothing off.
    const std::uint32_t ms = elapsed / 1000;
    e->surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(*timer > ms ? *timer - ms : 0);
  }
  if (!known(*e, MOTION_BITS)) qel_core::fatal_stop("suffix writes do not invalidate motion control");
  e->pending_callback_mass = {};
  entity::commit_known_common_master_motion(*e, elapsed);
  return Block::None;
}

// Selects the relaxed comparison for a waiting visit whose scheduler is in neither the published
// nor the parked state. Without a scheduler it answers false, which means the strict comparison.
bool in_c690_pending(const Intro2Type13WorldOwner& owner) {
  return owner.scheduler && owner.scheduler->state != Intro2Type13SchedulerState::Published &&
         owner.scheduler->state != Intro2Type13SchedulerState::CallbackFailureParked;
}

// The copy a visit keeps of its gunner, with the bits the frame may change
// under it (25 and 26) made unknown.
entity::Entity observed_copy(const entity::Entity& e) {
  entity::Entity copy = e;
  copy.state_flags.known_mask &= ~0x6000000u;
  // Values under unknown bits are cleared, so two copies cannot differ by leftover bits that
  // nobody knows.
  copy.state_flags.value &= copy.state_flags.known_mask;
  return copy;
}

}  // namespace

// The block's number is the index, so the names must stay in the order of the enum, with None last
// at 13. A value outside the enum would read past the array.
std::string_view debug_name(Block block) {
  constexpr std::string_view NAMES[] = {"FrameUnavailable",         "SchedulerStateUnavailable",
                                        "RemoteOwnerUnsupported",   "MetadataUnavailable",
                                        "UnsupportedMetadata",      "UnsupportedRelation",
                                        "UnsupportedSoundAttachment", "UnsupportedEffectiveFlags",
                                        "WindFrameUnavailable",     "AnimationOffsetUnavailable",
                                        "SurfaceStateUnavailable",  "SurfaceTimerUnavailable",
                                        "MasterMotionStateUnavailable", "None"};
  return NAMES[static_cast<std::size_t>(block)];
}

bool observation_survives(const entity::Entity& observed, const entity::Entity& now, bool relaxed) {
  entity::Entity fresh = observed_copy(now);
  entity::Entity kept = observed;
  if (relaxed) {
    // Only bits the kept copy did not know are loosened. If it knew bit 14 but not bit 12, bit 12
    // may become known since, while bit 14 must still match.
    const std::uint32_t loose = ~kept.state_flags.known_mask & (0x1000u | 0x4000u);
    fresh.state_flags.known_mask &= ~loose;
    fresh.state_flags.value &= fresh.state_flags.known_mask;
  }
  return fresh == kept;
}

// Code 0 means the id finds no entity; code 1 covers both a failed allocation check and a failed
// scheduler adoption.
std::expected<Intro2Type13WorldOwner, Type13WorldAdoptionError> adopt_entity(const entity::EntityManager& m,
                                                                             std::uint32_t id) {
  if (m.find_entity(id) == nullptr) return std::unexpected(Type13WorldAdoptionError{0, id});
  if (!type13_manager_allocation_authenticates(m, id)) return std::unexpected(Type13WorldAdoptionError{1, id});
  auto scheduler = adopt_published(*m.find_entity(id));
  if (!scheduler) return std::unexpected(Type13WorldAdoptionError{1, id});
  Intro2Type13WorldOwner owner;
  // The tick compares this lease and the scheduler's entity id with the live ones, and drops the
  // owner with reason 2 when either differs.
  owner.frame_token = m.actor_lease(id);
  owner.entity_id = id;
  owner.scheduler_entity_id = id;
  owner.scheduler = std::move(*scheduler);
  return owner;
}

bool completed_contact_boundary(const Intro2Type13WorldOwner& owner, const entity::EntityManager& m) {
  if (owner.pending_visit || !owner.scheduler || owner.scheduler->state != Intro2Type13SchedulerState::Published ||
      owner.scheduler->pending_word != 0) {
    return false;
  }
  if (m.find_entity(owner.entity_id) == nullptr || owner.frame_token != m.actor_lease(owner.entity_id)) return false;
  if (!type13_manager_allocation_authenticates(m, owner.entity_id)) return false;
  // Adopts again from the live entity and compares, so an owner whose stored graph no longer
  // agrees with the entity is not at a boundary.
  const auto again = adopt_published(*m.find_entity(owner.entity_id));
  return again && again->entity_id == owner.entity_id && again->graph == owner.scheduler->graph;
}

Type13WorldTickResult tick_intro2_type13_world_owner_with_random(entity::EntityManager& m, world_fx::WorldFx* effects,
                                                                 const qel_formats::terrain::TerrainGrid* terrain,
                                                                 const Intro2Type13WorldOwner& owner_in,
                                                                 const std::optional<Type13FrameRecord>& frame,
                                                                 WorldRandom& random) {
  const std::uint32_t id = owner_in.entity_id;
  entity::Entity* e = m.find_entity(id);
  // 1. The gunner, as it was adopted.
  if (e == nullptr) return world_result(std::nullopt, WorldKind::OwnerDropped, id, Block::None, 0);
  // Drop reasons: 0 for no entity, 1 for one that fails authentication or adoption, 2 for a stale
  // lease or a differing scheduler id, 3 for a gunner changed while a visit waited.
  if (!authenticate_intro2_type13(*e)) return world_result(std::nullopt, WorldKind::OwnerDropped, id, Block::None, 1);
  if (owner_in.frame_token != m.actor_lease(id) || owner_in.scheduler_entity_id != id) {
    return world_result(std::nullopt, WorldKind::OwnerDropped, id, Block::None, 2);
  }
  Intro2Type13WorldOwner owner = owner_in;
  // An owner taken over at load builds its scheduler owner at its first tick.
  if (!owner.scheduler) {
    auto adopted = adopt_published(*e);
    if (!adopted) return world_result(std::nullopt, WorldKind::OwnerDropped, id, Block::None, 1);
    owner.scheduler = std::move(*adopted);
  }
  // 2. The visit that waits, taken out.
  std::optional<Type13PendingVisit> pending = std::move(owner.pending_visit);
  // A moved-from optional still counts as filled, so it is reset; otherwise the returned owner
  // would carry an emptied visit.
  owner.pending_visit.reset();
  Type13VisitInput input;
  if (pending) {
    // 4. It goes on only while the gunner is as it was.
    if (!observation_survives(pending->observation.front(), *e, in_c690_pending(owner))) {
      return world_result(std::nullopt, WorldKind::OwnerDropped, id, Block::None, 3);
    }
    switch (pending->phase) {
      // A held visit is put back unchanged on every tick. Nothing here moves it on; it ends when
      // the comparison above fails and the owner is dropped.
      case Type13VisitPhase::Held:
        owner.pending_visit = std::move(pending);
        return world_result(owner, WorldKind::Held, id);
      // The traversal is already done, so only the suffix runs, with the elapsed time saved from
      // its own frame. This tick's frame record is not used.
      case Type13VisitPhase::SuffixRetry: {
        if (const Block b = commit_suffix(m, id, pending->input.elapsed_micros, terrain); b != Block::None) {
          owner.pending_visit = std::move(pending);
          return world_result(owner, WorldKind::WorldBlocked, id, b);
        }
        return world_result(owner, WorldKind::SuffixCommitted, id);
      }
      case Type13VisitPhase::Resume:
        if (const auto* metadata = type13_metadata(std::as_const(m.type_metadata));
            metadata != nullptr && !preflight_type13_metadata(*metadata)) {
          owner.pending_visit = std::move(pending);
          return world_result(owner, WorldKind::WorldBlocked, id, Block::UnsupportedMetadata);
        }
        // A published scheduler waits for a tick that has a frame, but that frame only opens the
        // gate: its elapsed time is not read.
        if (owner.scheduler->state == Intro2Type13SchedulerState::Published && !frame) {
          owner.pending_visit = std::move(pending);
          return world_result(owner, WorldKind::WorldBlocked, id, Block::FrameUnavailable);
        }
        // Resuming with the saved input skips the prefix and the mass step, so neither is applied
        // a second time for the same frame.
        input = pending->input;
        break;
    }
  } else {
    // 3. A fresh frame.
    if (!frame) return world_result(owner, WorldKind::WorldBlocked, id, Block::FrameUnavailable);
    // Known is checked before set, since an unknown remote bit would otherwise read as clear and
    // let the frame through.
    if (!known(*e, SCHEDULER_BITS)) return world_result(owner, WorldKind::WorldBlocked, id, Block::SchedulerStateUnavailable);
    if (set(*e, REMOTE_BIT)) return world_result(owner, WorldKind::WorldBlocked, id, Block::RemoteOwnerUnsupported);
    if (!known(*e, RELATION_BIT) || set(*e, RELATION_BIT)) {
      return world_result(owner, WorldKind::WorldBlocked, id, Block::UnsupportedRelation);
    }
    if (e->looping_sound_attachment != 0) {
      return world_result(owner, WorldKind::WorldBlocked, id, Block::UnsupportedSoundAttachment);
    }
    if (!known(*e, MOTION_BITS)) return world_result(owner, WorldKind::WorldBlocked, id, Block::MasterMotionStateUnavailable);
    const bool task_driven = set(*e, TASK_DRIVEN_BIT);
    if (task_driven) {
      const auto* metadata = type13_metadata(std::as_const(m.type_metadata));
      if (metadata == nullptr) return world_result(owner, WorldKind::WorldBlocked, id, Block::MetadataUnavailable);
      if (!preflight_type13_metadata(*metadata)) {
        return world_result(owner, WorldKind::WorldBlocked, id, Block::UnsupportedMetadata);
      }
      // Suffix conditions are tested before the prefix is planned, so a frame that could not
      // finish is refused before it draws a random number, stores a plan or runs a task.
      if (const Block b = preflight_suffix(*e); b != Block::None) return world_result(owner, WorldKind::WorldBlocked, id, b);
    }
    const auto plan = entity_scheduler::plan_common_scheduler_prefix(*e, frame->elapsed_micros, random);
    if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
      return world_result(owner, WorldKind::WorldBlocked, id, Block::SchedulerStateUnavailable);
    }
    // Stored before the waiting case returns, so an idle tick keeps its scheduling progress too. A
    // blocked plan is never stored.
    entity_scheduler::store_scheduler_prefix_plan(*e, plan);
    if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
      e->pending_callback_mass = {};
      return world_result(owner, WorldKind::PrefixIdle, id);
    }
    // Without a task there is no traversal and no suffix: only the master motion advances, by the
    // planned step, and this is the one outcome that reports elapsed_micros.
    if (!task_driven) {
      if (!known(*e, MOTION_BITS)) qel_core::fatal_stop("prefix preserves motion bits");
      e->pending_callback_mass = {};
      entity::commit_known_common_master_motion(*e, plan.step);
      Type13WorldTickResult r = world_result(owner, WorldKind::MasterMotionOnly, id);
      r.outcome.elapsed_micros = plan.step;
      return r;
    }
    input.elapsed_micros = plan.step;
    input.flag_byte = set(*e, DETAILED_BIT) ? 0 : 1;
    // The prefix is already stored by now, so the visit is parked as held instead of being left
    // for a new prefix. This tick reports the block; later ones report Held.
    if (e->pending_callback_mass.flag != 0) {
      owner.pending_visit = Type13PendingVisit{{observed_copy(*e)}, input, Type13VisitPhase::Held};
      return world_result(owner, WorldKind::WorldBlocked, id, Block::AnimationOffsetUnavailable);
    }
    // The sum is cut to 16 bits, and a result of 0 is stored as 1 so the mass is never zero. An
    // adjustment of 20 gives 120; a sum of 65536 wraps to 0 and becomes 1.
    const std::uint16_t mass = static_cast<std::uint16_t>(BASE_MASS + e->pending_callback_mass.adjustment);
    e->mass = mass == 0 ? 1 : mass;
  }
  // 5. The traversal.
  const Type13TickFrame tick_frame{input.elapsed_micros, input.flag_byte};
  // Holds the address of the local tick_frame, so it is valid only during this call.
  const Type13TickInputs inputs{effects, terrain, &tick_frame};
  Type13SchedulerTickResult traversed =
      tick_intro2_type13_scheduler_owner_with_random(m, *owner.scheduler, inputs, random);
  Intro2Type13WorldTickOutcome outcome;
  outcome.entity_id = id;
  outcome.scheduler = traversed.outcome;
  // The kind stays Scheduler here, not OwnerDropped, so a caller must look at the empty owner to
  // see the drop.
  if (!traversed.owner) return {std::nullopt, outcome};
  owner.scheduler = std::move(*traversed.owner);
  if (task_traversal_completed(traversed)) {
    if (const Block b = commit_suffix(m, id, input.elapsed_micros, terrain); b != Block::None) {
      const entity::Entity* now = m.find_entity(id);
      if (now == nullptr) qel_core::fatal_stop("a retained task owner keeps its source entity");
      // The copy is taken after the traversal, so the traversal's own writes do not count as a
      // change. The next tick retries the suffix alone.
      owner.pending_visit = Type13PendingVisit{{observed_copy(*now)}, input, Type13VisitPhase::SuffixRetry};
      outcome.kind = WorldKind::WorldBlocked;
      outcome.block = b;
    }
    return {owner, outcome};
  }
  const entity::Entity* now = m.find_entity(id);
  if (now == nullptr) qel_core::fatal_stop("a retained task owner keeps its source entity");
  using SK = Intro2Type13SchedulerProductionOutcome::Kind;
  // An unfinished traversal with a published scheduler is held, except after the two blocked kinds
  // named here. Those, and every unpublished state, resume the traversal on a later tick.
  const bool held = owner.scheduler->state == Intro2Type13SchedulerState::Published &&
                    traversed.outcome.kind != SK::PursuingChaseBlocked &&
                    traversed.outcome.kind != SK::PostTaskBasisBlocked;
  owner.pending_visit =
      Type13PendingVisit{{observed_copy(*now)}, input, held ? Type13VisitPhase::Held : Type13VisitPhase::Resume};
  return {owner, outcome};
}

}  // namespace qel_game::intro2_type13
