#include "qel_game/families/intro2_flyers/tick.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_flyers {

namespace {

using Kind = Intro2FlyerRuntimeBlock::Kind;
using WB = FlyerWorldBlock;

constexpr std::uint32_t FT_SCHEDULER_BITS = 0x82021000;  // remote owner, detailed, active, held
constexpr std::uint32_t FT_MOTION_BITS = 0x088C0000;
constexpr std::uint32_t FT_REMOTE_BIT = 0x80000000;
constexpr std::uint32_t FT_HELD_BIT = 0x1000;
constexpr std::uint32_t FT_ACTIVE_BIT = 0x20000;
constexpr std::uint32_t FT_DETAILED_BIT = 0x2000000;
constexpr std::uint32_t FT_SURFACE_BIT = 0x20000000;
constexpr std::uint32_t FT_SOUND_VISIBLE_BIT = 0x800;
constexpr std::uint32_t FT_BASIS_BIT = 4;
constexpr std::uint32_t FT_MODEL_BITS = 0x6000;
constexpr std::uint32_t FT_ENVIRONMENT_BIT = 8;
constexpr std::uint32_t FT_DETAILED_SOUND_RATE = 0x10000;

bool flyer_known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool flyer_set(const entity::Entity& e, std::uint32_t bit) { return (e.state_flags.value & e.state_flags.known_mask & bit) != 0; }

// The further effective-flags bits each behaviour style allows besides bit 3.
std::optional<std::uint32_t> flyer_style_allowance(std::uint32_t style) {
  switch (style) {
    case 0x4C7618: case 0x4C7660: case 0x4C7930: case 0x4C7DF8: case 0x4C7E40: case 0x4C7E88: return 0;
    case 0x4C79C0: return 0x21000;
    case 0x4C7A50: return 0x21080;
    case 0x4C7A98: return 0x80;
    case 0x4C7ED0: return 0x2015;
    case 0x4C7F18: return 0x2011;
    default: return std::nullopt;
  }
}

bool flyer_provenance_matches(const Intro2FlyerSchedulerOwner& owner, const FlyerBody& body) {
  return owner.birth_provenance && *owner.birth_provenance == body.birth.provenance;
}

FlyerTickResult flyer_tick_kept(const Intro2FlyerSchedulerOwner& owner, const Intro2FlyerRuntimeBlock& block) {
  return {owner, FlyerTickOutcome::blocked(owner.entity_id, block)};
}

FlyerTickResult flyer_tick_parked(const Intro2FlyerSchedulerOwner& owner, const Intro2FlyerRuntimeBlock& block) {
  Intro2FlyerSchedulerOwner parked = owner;
  parked.parked = block;
  return {parked, FlyerTickOutcome::blocked(owner.entity_id, block)};
}

FlyerTickResult flyer_tick_world_kept(const Intro2FlyerSchedulerOwner& owner, WB code, std::uint32_t detail = 0) {
  return flyer_tick_kept(owner, FlyerWorldCheck{code, detail}.block());
}

// The active model's word: the slot state bits 14 and 13 choose among the
// first four, when the model is loaded.
std::optional<std::uint16_t> flyer_active_model_word(const entity::Entity& e, const resource_cache::ResourceCache* cache) {
  if (!flyer_known(e, FT_MODEL_BITS) || cache == nullptr) return std::nullopt;
  const std::size_t slot = ((e.state_flags.value >> 14) & 1) | (((e.state_flags.value >> 13) & 1) << 1);
  const std::optional<std::uint16_t>& model = e.model_slots[slot];
  if (!model || cache->global_model(*model) == nullptr) return std::nullopt;
  return *model;
}

// Steps 9 to 16 of the tick, with the flyer's metadata row (none: it has none).
FlyerTickResult tick_flyer_with_metadata(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                                         const FlyerTickInputs& in, WorldRandom& random, entity::Entity& e,
                                         const FlyerBody* body, const ecs::EntityTypeRuntimeMetadata* metadata);

// Steps 13 to 16 of an active flyer's tick, its result built where the tick
// returns it (every way out names it) rather than copied there.
FlyerTickResult flyer_tasks_and_world_step(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                                           const FlyerTickInputs& in, const FlyerTaskFrameInputs& frame,
                                           WorldRandom& random, const ecs::EntityTypeRuntimeMetadata* metadata);

// The world step after the tasks: detailed sound, body basis, environment,
// surface timer, master motion, on the tasks' result in place. A refusal
// parks the successor.
// `metadata` is the row the tick flew with: a level's type rows and a flyer's
// type do not change within its tick, so its mover metadata, which the
// tick's own check passed, passes again.
void flyer_world_step(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner, FlyerTickResult& tasks,
                      const FlyerTickInputs& in, std::uint32_t elapsed, const ecs::EntityTypeRuntimeMetadata* metadata) {
  entity::Entity* found = store.find_entity(owner.entity_id);
  if (found == nullptr) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  entity::Entity& e = *found;
  const auto successor_or_stop = [&]() -> const Intro2FlyerSchedulerOwner& {
    if (!tasks.successor) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
    return *tasks.successor;
  };
  if (!metadata) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  // 1. The world check again.
  if (const FlyerWorldCheck again =
          world::preflight_suffix_past_metadata(e, *e.flyer_body, *metadata, store.environment.mode);
      !again.passed()) {
    tasks = flyer_tick_parked(successor_or_stop(), again.block());
    return;
  }
  // 2. The detailed sound.
  if (flyer_set(e, FT_DETAILED_BIT)) {
    if (in.resources == nullptr || in.resources->global_entity_type(e.entity_type) == nullptr ||
        !flyer_known(e, FT_SOUND_VISIBLE_BIT)) {
      tasks = flyer_tick_parked(successor_or_stop(), FlyerWorldCheck{WB::DetailedSoundUnavailable}.block());
      return;
    }
    if (in.effects != nullptr) {
      const std::uint32_t* health = e.health_state.known_value();
      const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
          {.type_record = actor_detailed_sound::detailed_sound_fields(metadata->common_dying),
           .health = health != nullptr ? static_cast<std::int32_t>(*health) : 0,
           .elapsed = elapsed,
           .visible = flyer_set(e, FT_SOUND_VISIBLE_BIT)},
          in.effects->random.state);
      if (sound.play) {
        in.effects->queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(),
                                                                  FT_DETAILED_SOUND_RATE);
      }
    }
  }
  // 3. The body basis from the heading and the angle words.
  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.physical_body_matrix = 0;
  e.state_flags.known_mask |= FT_BASIS_BIT;
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | FT_BASIS_BIT;
  // 4. Gravity and wind.
  const auto& env = store.environment;
  const entity::FlyerEnvironmentProfile profile{.wind_mode = env.mode,
                                                                 .drag = env.air_drag,
                                                                 .wind_height_cap = env.wind_height_cap,
                                                                 .wind = env.current_wind,
                                                                 .medium_flag = env.medium_flag};
  if (!entity::apply_effective8_flyer_environment(e, profile, in.terrain, elapsed)) {
    const Intro2FlyerSchedulerOwner& keep = tasks.successor ? *tasks.successor : owner;
    tasks = flyer_tick_parked(keep, FlyerWorldCheck{WB::UnsupportedWindMode, env.mode}.block());
    return;
  }
  // 5. The surface timer runs down while the flyer is out of the water.
  if (flyer_known(e, FT_SURFACE_BIT) && !flyer_set(e, FT_SURFACE_BIT)) {
    const std::uint32_t* timer = e.surface_timer.known_value();
    if (timer == nullptr) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
    const std::uint32_t ms = elapsed / 1000;
    e.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(*timer > ms ? *timer - ms : 0);
  }
  // 6. The master motion.
  if (!flyer_known(e, FT_MOTION_BITS)) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  entity::commit_known_common_master_motion(e, elapsed);
}

}  // namespace

namespace world {

bool effective_flags(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return false;
  const auto* style = (*known)->active_style.audited();
  if (style == nullptr) return false;
  const std::uint32_t* word = e.effective_flags.known_value();
  const std::optional<std::uint32_t> allowed = flyer_style_allowance(style->frame_address);
  return word != nullptr && allowed && (*word & ~*allowed) == FT_ENVIRONMENT_BIT;
}

bool craft_c_and_j_admitted(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return false;
  const auto* j_runtime = e.sub_j_runtime.known_value();
  if (e.entity_type == PLAYER_CRAFT_TYPE) {
    return topology->sub_c && j_runtime != nullptr && j_runtime->has_value() && (*j_runtime)->ids.empty();
  }
  const auto* j_descriptor = m.sub_j.known_value();
  return !topology->sub_c && j_descriptor != nullptr && !j_descriptor->has_value() &&
         (j_runtime == nullptr || !j_runtime->has_value());
}

FlyerWorldCheck preflight_suffix(const entity::Entity& e, const FlyerBody& body,
                                 const ecs::EntityTypeRuntimeMetadata& m, std::uint32_t wind_mode) {
  if (!authenticate_flyer_mover_metadata(e.entity_type, m)) return {WB::UnsupportedMetadata};
  return preflight_suffix_past_metadata(e, body, m, wind_mode);
}

FlyerWorldCheck preflight_suffix_past_metadata(const entity::Entity& e, const FlyerBody& body,
                                               const ecs::EntityTypeRuntimeMetadata& m, std::uint32_t wind_mode) {
  // A flyer held by nothing: no carrier, no attached body.
  const auto* attached = e.attached_entity_handle.known_value();
  if (e.carrier_id || attached == nullptr || attached->has_value()) return {WB::UnsupportedRelation};
  (void)body;
  if (!craft_c_and_j_admitted(e, m)) return {WB::UnsupportedMetadata};
  if (!effective_flags(e)) return {WB::UnsupportedEffectiveFlags, FT_ENVIRONMENT_BIT};
  if (wind_mode > 2) return {WB::UnsupportedWindMode, wind_mode};
  if (!flyer_known(e, FT_SURFACE_BIT)) return {WB::SurfaceStateUnavailable};
  if (!flyer_set(e, FT_SURFACE_BIT) && !e.surface_timer.is_known()) return {WB::SurfaceTimerUnavailable};
  if (!flyer_known(e, FT_MOTION_BITS)) return {WB::MasterMotionStateUnavailable};
  return {};
}

}  // namespace world

FlyerTickResult tick_intro2_flyer_scheduler_owner_with_random(entity::EntityManager& store,
                                                              const Intro2FlyerSchedulerOwner& owner,
                                                              const FlyerTickInputs& in, WorldRandom& random) {
  const std::uint32_t id = owner.entity_id;
  // 1. A parked owner reports its block for good.
  if (owner.parked) return flyer_tick_kept(owner, *owner.parked);
  // 2. and 3. The flyer, still the one adopted.
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr) {
    return {std::nullopt, FlyerTickOutcome::dropped(id, FlyerDropReason::EntityUnavailable)};
  }
  entity::Entity& e = *found;
  const FlyerBody* body = e.flyer_body ? &*e.flyer_body : nullptr;
  if (!flyer_identity_authenticates(e, body) || !flyer_allocation_current(store, e, *body) ||
      !flyer_provenance_matches(owner, *body)) {
    return {std::nullopt, FlyerTickOutcome::dropped(id, FlyerDropReason::GraphMismatch)};
  }
  // 4. to 7. The state bits the tick reads; a local flyer held by nothing.
  if (!flyer_known(e, FT_SCHEDULER_BITS)) return flyer_tick_world_kept(owner, WB::SchedulerStateUnavailable);
  if (flyer_set(e, FT_REMOTE_BIT)) return flyer_tick_world_kept(owner, WB::RemoteOwnerUnsupported);
  if (flyer_set(e, FT_HELD_BIT)) return flyer_tick_world_kept(owner, WB::UnsupportedRelation);
  if (!flyer_carries_its_constructor_sound(e)) return flyer_tick_world_kept(owner, WB::UnsupportedSoundAttachment);
  if (!flyer_known(e, FT_MOTION_BITS)) return flyer_tick_world_kept(owner, WB::MasterMotionStateUnavailable);
  // 8. The metadata row: the type's own, read in place, or for the player's
  // craft a copy of its own, made only for it.
  if (e.entity_type != PLAYER_CRAFT_TYPE) {
    return tick_flyer_with_metadata(store, owner, in, random, e, body,
                                    flyer_own_metadata_row(store.type_metadata, e.entity_type));
  }
  std::optional<ecs::EntityTypeRuntimeMetadata> craft_metadata;
  return tick_flyer_with_metadata(store, owner, in, random, e, body,
                                  flyer_metadata_row(store.type_metadata, e.entity_type, craft_metadata));
}

namespace {

FlyerTickResult tick_flyer_with_metadata(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                                         const FlyerTickInputs& in, WorldRandom& random, entity::Entity& e,
                                         const FlyerBody* body, const ecs::EntityTypeRuntimeMetadata* metadata) {
  const std::uint32_t id = owner.entity_id;
  // 9. An active flyer's metadata, world check, model, terrain and mass.
  const bool active = flyer_set(e, FT_ACTIVE_BIT);
  std::optional<std::uint16_t> model;
  if (active && !metadata) return flyer_tick_kept(owner, Intro2FlyerRuntimeBlock::of(Kind::MetadataMismatch));
  // The flight table the mover metadata check finds for an active flyer, in
  // the place the tick keeps it: the mover frame flies with it rather than
  // checking the same row for the same type again.
  const ecs::SubGDescriptor* flight_table = active ? flyer_mover_flight_table(e.entity_type, *metadata) : nullptr;
  if (active) {
    // The world check, its mover metadata first. Its pass includes the
    // effective flags the tasks rely on.
    if (flight_table == nullptr) return flyer_tick_world_kept(owner, WB::UnsupportedMetadata);
    if (const FlyerWorldCheck check = world::preflight_suffix_past_metadata(e, *body, *metadata, store.environment.mode);
        !check.passed()) {
      return flyer_tick_kept(owner, check.block());
    }
    model = flyer_active_model_word(e, in.resources);
    if (in.terrain == nullptr || !model || e.attached_particles.update_flag != 0) {
      return flyer_tick_kept(owner, Intro2FlyerRuntimeBlock::of(Kind::FrameUnavailable));
    }
  }
  // 10. The frame timer.
  const auto plan = entity_scheduler::plan_common_scheduler_prefix(e, in.frame_micros, random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return flyer_tick_world_kept(owner, WB::SchedulerStateUnavailable);
  }
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  // 11. Not this frame.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    return {owner, FlyerTickOutcome::of(FlyerTickOutcomeKind::SchedulerWaiting, id)};
  }
  const std::uint32_t step = plan.step;
  // 12. An inactive flyer only moves by its master motion.
  if (!active) {
    entity::commit_known_common_master_motion(e, step);
    FlyerTickOutcome moved = FlyerTickOutcome::of(FlyerTickOutcomeKind::CallbackDisabled, id);
    moved.callback_elapsed_micros = step;
    return {owner, moved};
  }
  // 13. and 14. The tasks. The flyer's identity, checked at step 3, stands:
  // the steps since wrote only its frame timer and scheduler words.
  const FlyerTaskFrameInputs frame{.resources = in.resources,
                                   .metadata = *metadata,
                                   .terrain = *in.terrain,
                                   .model_word = *model,
                                   .attached_mass = e.attached_particles.attached_mass,
                                   .elapsed_micros = step,
                                   .context_word = 0,
                                   .current_tick = in.current_tick,
                                   .detailed_sound_off = !flyer_set(e, FT_DETAILED_BIT),
                                   .effects = in.effects,
                                   .flight_table = flight_table,
                                   .identity_authenticated = true};
  return flyer_tasks_and_world_step(store, owner, in, frame, random, metadata);
}

FlyerTickResult flyer_tasks_and_world_step(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                                           const FlyerTickInputs& in, const FlyerTaskFrameInputs& frame,
                                           WorldRandom& random, const ecs::EntityTypeRuntimeMetadata* metadata) {
  FlyerTickResult tasks = tick_flyer_tasks(store, owner, frame, random);
  // 15. Only the visits go on to the world step.
  const auto k = tasks.outcome.kind;
  if (k < FlyerTickOutcomeKind::B6c0Visit || k > FlyerTickOutcomeKind::Type41Visit) return tasks;
  // A type 41 whose dying ended is queued for removal: nothing of it moves on.
  if (tasks.outcome.terminal) return tasks;
  // 16. The world step.
  flyer_world_step(store, owner, tasks, in, frame.elapsed_micros, metadata);
  return tasks;
}

}  // namespace

}  // namespace qel_game::intro2_flyers
