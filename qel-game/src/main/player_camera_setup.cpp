/*
 * Turns a loaded level's inputs into the player and camera state the loop runs with, and writes
 * some results back into the player entity. Kept tuning seeds the craft record, a save or
 * placement changes it, start overrides go on top, and the finished attitude then aims the chase
 * camera. The status record is built in the same way, with the type's maximum hull as the base and
 * saved health laid over it. A player without a built drive ends the pass with an error before the
 * craft record is touched.
 */
#include "qel_game/main/player_camera_setup.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/say.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/level_purpose.hpp"
#include "qel_game/main/load_completion.hpp"

namespace qel_game {

// The two sources are independent: metadata with an initial health but no header block changes the
// maximum hull and leaves the fallback's craft words and wide word in place.
PlayerStatusTypePart player_status_type_part(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  PlayerStatusTypePart part = FALLBACK_PLAYER_STATUS_TYPE;
  if (metadata.raw_block_at_0x18) {
    const auto& block = *metadata.raw_block_at_0x18;
    std::copy_n(block.begin(), part.craft_words.size(), part.craft_words.begin());
    // Each half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    // Words 0x70 and 0x80000001 give 0x8000000100000070.
    part.wide_word = std::uint64_t{block[12]} | (std::uint64_t{block[13]} << 32);
  }
  if (metadata.initial_health)
    part.max_hull = qel_formats::fixed_math::wrap_cast<std::int32_t>(*metadata.initial_health);
  return part;
}

std::optional<std::uint8_t> restored_dead_flag(const entity::Entity& player) {
  // An unknown bit gives no answer rather than 0, so a caller can tell "not recorded" from
  // "recorded as alive".
  if ((player.state_flags.known_mask & entity::state_bit::DEAD) == 0) return std::nullopt;
  return (player.state_flags.value & entity::state_bit::DEAD) != 0 ? 1 : 0;
}

namespace {

using qel_core::say;
using qel_core::say_verbose;

// Takes pitch first, then roll, as heading words: 0x4000 is a quarter turn. The heading is not
// part of the craft's attitude here; it stays on the entity.
void set_attitude(player::PlayerCraft& craft, const std::array<std::uint16_t, 2>& words) {
  craft.pitch = hover::radians_from_heading_word(words[0]);
  craft.roll = hover::radians_from_heading_word(words[1]);
}

void apply_fog(qel_render::Renderer& renderer, const PlayerCameraInputs& in) {
  // The default fog goes in first, so a world without planes does not keep the fog of the level
  // before it.
  renderer.set_world_model_fog(qel_render::WorldModelFog{});
  if (!in.planes) {
    say("World fog disabled: loaded world missing authored Section13 planes");
    return;
  }
  const auto far = static_cast<std::int32_t>(in.planes->far_plane);
  const auto band = static_cast<std::int32_t>(in.planes->fog_band);
  qel_render::WorldModelFog fog;
  fog.enabled = 1;
  // Both distances are scaled by 256 after the band is taken off the far plane. A far plane of 96
  // with a band of 16 gives far 24576 and near 20480.
  fog.far_raw = qel_formats::fixed_math::wrap_mul(far, 256);
  fog.near_raw = qel_formats::fixed_math::wrap_mul(qel_formats::fixed_math::wrap_sub(far, band), 256);
  fog.color = in.sky_colour.value_or(std::array<float, 3>{0.5f, 0.6f, 0.7f});
  renderer.set_world_model_fog(fog);
}

// Picks one source in a fixed order: the save, then the placement, then the arrival position. A
// save wins even when a placement is present too.
std::optional<std::array<std::uint16_t, 3>> retained_entry(const PlayerCameraInputs& in) {
  std::optional<std::array<std::uint16_t, 3>> entry;
  if (in.restore != nullptr) {
    const auto& p = in.restore->position.position;
    entry = {static_cast<std::uint16_t>(p[0]), static_cast<std::uint16_t>(p[1]), static_cast<std::uint16_t>(p[2])};
  } else if (!in.placement) {
    if (in.arrival_position_raw) entry = position_words(*in.arrival_position_raw);
  } else {
    entry = position_words(in.placement->position_raw);
  }
  // Two campaign worlds have a fixed position to fall back on. On another level with no source the
  // entry stays empty.
  if (!entry && (in.level == FIRST_CAMPAIGN_WORLD || in.level == CLOSING_SCENE_WORLD)) entry = FIXED_ENTRY_POSITION;
  return entry;
}

// Runs one chase update at once and copies its eye and direction into the free-fly camera, so that
// camera starts from the same view. The craft's pitch and roll must be final by now, since the
// body basis is built from them.
void prime_chase_camera(const PlayerCameraInputs& in, const PlayerCameraContext& context, PlayerCameraState& state,
                        const entity::Entity& player) {
  const PlayerCraftServices& craft = context.craft;
  const std::uint64_t packed = player.position_raw();
  chase_camera::ChaseCameraSubject subject;
  subject.basis = craft.retail_body_basis_q31(state.craft.craft.pitch, state.craft.craft.roll, player.heading);
  // The packed position holds x and y in its low 32 bits and z in the 16 above. 0x0000030002000100
  // splits into 0x02000100 and 0x0300.
  subject.position_xy = static_cast<std::uint32_t>(packed);
  subject.position_z = static_cast<std::uint16_t>(packed >> 32);
  subject.distance_setting = context.chase_distance_setting;
  chase_camera::ChaseCameraFrame frame;
  state.chase.update(frame, subject, context.ground, in.frame_step_us);

  auto& camera = state.free_fly.camera;
  const auto [fx, fy, fz] = frame.direction;
  camera.position = {frame.eye[0], frame.eye[1], frame.eye[2]};
  // Yaw 0 looks along negative z: direction (0, 0, -1) gives 0 and (1, 0, 0) gives a quarter turn.
  camera.yaw = std::atan2(fx, -fz);
  // Pitch is measured against the horizontal length, and atan2 also copes with a length of zero
  // when the view is straight up or down.
  camera.pitch = std::atan2(fy, std::sqrt(fx * fx + fz * fz));
  state.free_fly.primed = true;
}

// The hull, shield and dead flag a restored or placed player comes back with,
// written into the player and the status record.
void restore_hull(const PlayerCameraInputs& in, PlayerCameraState& state, entity::Entity* player,
                  const PlayerCraftServices& craft) {
  auto& status = state.status;
  status.hull = status.type.max_hull;
  status.shield = 0;
  status.dead = 0;
  if (in.restore != nullptr) {
    // What the rebuilt player already holds wins over the save.
    status.hull = in.restore->health;
    if (player != nullptr) {
      // A null pointer means the value is unknown, and the number chosen so far then stands.
      if (const auto* health = player->health_state.known_value()) status.hull = static_cast<std::int32_t>(*health);
      if (const auto* shield = player->shield_state.known_value()) status.shield = static_cast<std::int32_t>(*shield);
      if (const auto dead = craft.saved_dead_flag(*player)) status.dead = *dead;
    }
  } else if (in.placement) {
    status.hull = in.placement->health;
  } else {
    return;  // the player keeps what it was built with
  }
  // Written back so that entity and record agree. A player whose shield was unknown leaves here
  // with a known one, 0 if nothing else supplied it.
  if (player != nullptr) {
    player->health_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(status.hull));
    player->shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(status.shield));
  }
}

}  // namespace

DriveTargetState drive_target_state(const entity::Entity& body) {
  const auto* runtime = body.propulsion_runtime.known_value();
  // An unknown runtime and a runtime known to be empty both count as no drive. The pointer is
  // tested first because the second test dereferences it.
  if (runtime == nullptr || !*runtime) return {DriveTargetState::Kind::NoSubA, 0};
  const auto* target = (*runtime)->target_speed_raw.known_value();
  if (target == nullptr) return {DriveTargetState::Kind::NotConstructed, 0};
  return {DriveTargetState::Kind::Constructed, *target};
}

std::expected<void, std::string> set_up_player_and_cameras(const PlayerCameraInputs& in,
                                                           const PlayerCameraContext& context,
                                                           PlayerCameraState& state) {
  qel_render::Renderer& renderer = context.renderer;
  const PlayerCraftServices& craft = context.craft;
  entity::EntityManager& store = in.store;
  store.hover_config = state.kept.hover;
  if (in.level == OPENING_STORY_LEVEL || std::holds_alternative<LoadingPurpose::ClosingSceneWorld>(in.purpose.value)) {
    entity::EntityManager::disable_authored_behavior_components(store.entities());
  }

  // An id that finds no entity is treated like no player at all.
  entity::Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  // Cleared before the lookup result is used, so a level without a player does not inherit the
  // last level's target or start.
  state.chase_target.reset();
  state.start_placement.reset();
  if (player != nullptr) {
    state.chase_target = player->id;
    state.start_placement =
        PlayerStartPlacement{player->position_raw(), hover::heading_word_from_radians(player->heading)};
    say_verbose("Player entity found \u2014 chase camera active (F11 toggles free-fly)");
  } else {
    say_verbose("No player entity (type 46) \u2014 free-fly camera only");
  }

  apply_fog(renderer, in);
  state.retained_entry = retained_entry(in);

  // The kept drive target is the answer just for a level without a player; a player's own built
  // target replaces it below.
  std::int32_t drive_target = state.kept.drive_target;
  if (player != nullptr) {
    const DriveTargetState drive = drive_target_state(*player);
    if (drive.kind == DriveTargetState::Kind::NotConstructed) {
      return std::unexpected(std::string("loaded player has no constructed drive target"));
    }
    if (drive.kind == DriveTargetState::Kind::NoSubA) {
      return std::unexpected(std::string("loaded player has no constructed Sub-A"));
    }
    drive_target = drive.target;
  }

  // The whole record is replaced, which also wipes fuel, attitude and weapon. Anything that must
  // survive has to be set after this line.
  state.craft = PlayerCraftRecord{KeptCraftValues{state.kept.hover, drive_target}, player::PlayerCraft{}, 0};
  state.craft.craft.fuel = LEVEL_START_FUEL;
  // The craft turns by its type's steering divisor, kept with its hover tuning.
  state.craft.craft.steering_divisor = state.kept.hover.steering_divisor_raw;
  if (in.restore != nullptr) {
    in.restore->restore_craft(state.craft.craft);
  } else if (in.placement) {
    set_attitude(state.craft.craft, in.placement->attitude);
  }

  // The exchange empties the run's overrides as it reads them, so a later load finds none. They
  // come after the save or placement and therefore win over its attitude.
  if (auto overrides = std::exchange(context.start_overrides, std::nullopt)) {
    if (overrides->attitude) set_attitude(state.craft.craft, *overrides->attitude);
    if (overrides->velocity && player != nullptr) {
      // The current position is passed back unchanged, so just the velocity differs.
      player->set_motion_raw(player->position_raw(), entity::pack_raw_velocity(*overrides->velocity));
    }
  }

  const auto [width, height] = renderer.viewport_size();
  context.projection.apply_to(state.free_fly.camera, width, height);
  // A viewport of height 0 is divided by 1 instead: 800 by 0 gives an aspect of 800.
  state.free_fly.camera.aspect = static_cast<float>(width) / static_cast<float>(height == 0 ? 1 : height);
  if (player != nullptr) prime_chase_camera(in, context, state, *player);

  // Checked before the slot is indexed. With 32 slots, 31 is the last index that passes.
  if (context.weapons.selected >= weapon_inventory::SLOT_COUNT) {
    qel_core::fatal_stop("the weapon inventory's current slot lies within its 32 slots");
  }
  state.craft.current_weapon = context.weapons.slots[context.weapons.selected].kind;

  // The type has to be in place before restore_hull, which starts from its maximum hull.
  state.status.type = craft.player_type_status(context.cache).value_or(FALLBACK_PLAYER_STATUS_TYPE);
  restore_hull(in, state, player, craft);

  // Reads the mode left by the previous level, so it must run before the vehicle state is
  // overwritten. Either that mode or the carried flag is enough for VTOL.
  const bool vtol = state.vehicle.mode == 1 || context.carried_craft_mode;
  state.vehicle = VehicleModeState{static_cast<std::uint8_t>(vtol ? 1 : 0),
                                   vtol ? std::array<std::int32_t, 2>{0, 0} : std::array<std::int32_t, 2>{1000, 50},
                                   store.player_id};
  state.reported_pair_stops.clear();

  say_verbose(fmt::format("Hover: Section-12 A/B/C/D loaded, drive target {} raw", drive_target));
  // A missing model is no error: the id is cleared and the set-up still succeeds.
  if (const auto model = context.cache.global_model_by_name("player4")) {
    state.player_model = model->number;
    say_verbose(fmt::format("Player model: player4 = global pool id {}", model->number));
  } else {
    state.player_model.reset();
    say_verbose("Player model: player4 not found in global pool");
  }
  return {};
}

}  // namespace qel_game
