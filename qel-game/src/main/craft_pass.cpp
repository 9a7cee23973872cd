/*
 * Runs the player craft through one gameplay frame in a fixed order. Controls become channels,
 * channels become steering, and the steered craft then feeds the emitter angles, fan sound, model
 * id and contact gate. Those results go into the surface frame, which can end the step early;
 * otherwise the VTOL fallback and the chase camera follow. CraftPassState carries the products
 * between these steps and on to the next frame, while CraftPassWorld lends the objects they
 * change. The second half holds the neutral services, which let the pass run with default or empty
 * answers.
 */
#include "qel_game/main/craft_pass.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/gameplay_camera.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::craft_pass {

namespace {

// The craft keeps no emitter word of its own: its weapons aim from the
// craft's attitude alone.
constexpr std::uint32_t CRAFT_EMITTER_WORD = 0;

// The result is null when no player id is set, so each caller below tests it before reading the
// entity.
entity::Entity* player_of(entity::EntityManager& entities) {
  return entities.player_id ? entities.find_entity(*entities.player_id) : nullptr;
}

// The chase camera's ground: the level's terrain with its objects, when both exist.
std::optional<chase_camera::ChaseCameraGround> chase_ground(resource_cache::ResourceCache& cache,
                                                            const CraftPassServices& services) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain();
  // Collision data is required here although it is not handed on: a level lacking it counts as
  // having no ground, and the camera update then gets a null ground pointer.
  if (level == nullptr || terrain == nullptr || !level->level.anim_frames || !level->level.collision) {
    return std::nullopt;
  }
  return chase_camera::ChaseCameraGround{
      .terrain = terrain, .objects = *level->level.anim_frames, .models = services.chase_models()};
}

// A possessed body takes precedence over the player's craft. With neither to follow, the camera
// stays where it was. Both early returns come before the reset request is read, so a pending reset
// waits for a frame that follows the craft.
void follow_with_chase_camera(CraftPassState& state, CraftPassWorld& world, const CraftPassInputs& in,
                              CraftPassServices& services) {
  entity::EntityManager& entities = world.surface.entities;
  const std::array<std::int32_t, 2> look = in.look_stick
                                               ? gameplay_camera::look_offset((*in.look_stick)[0], (*in.look_stick)[1])
                                               : std::array<std::int32_t, 2>{0, 0};
  const auto ground = chase_ground(world.surface.cache, services);
  // Both kinds of subject end here: the update fills the frame from the chase state, and
  // place_camera carries that frame over to the render camera.
  const auto follow = [&](const chase_camera::ChaseCameraSubject& subject) {
    chase_camera::ChaseCameraFrame frame;
    world.chase.update(frame, subject, ground ? &*ground : nullptr, in.frame_step_us);
    gameplay_camera::place_camera(world.camera, frame);
  };

  // Possession alone is not enough: the body must still exist and must carry its own basis, which
  // the call dereferences. Otherwise control falls through to the player's craft.
  if (world.possession_camera.set) {
    if (const entity::Entity* body = entities.find_entity(world.possession_camera.body_id);
        body != nullptr && !craft_steering::builds_basis_from_angles(*body)) {
      follow(gameplay_camera::chase_subject(*body->body_basis, body->position_raw(), look, in.active_camera));
      return;
    }
  }
  const entity::Entity* player = player_of(entities);
  if (player == nullptr) return;
  const player::PlayerCraft& craft = world.surface.craft;
  // The stored basis is dereferenced only when the craft does not build one from its angles; in
  // the other case pitch and roll come from the craft record and yaw from the entity's heading.
  hover::HoverBasis basis = craft_steering::builds_basis_from_angles(*player)
                                ? services.retail_body_basis_q31(craft.pitch, craft.roll, player->heading)
                                : *player->body_basis;
  // A reset follows the last target with the upright basis; a new level's
  // first reset has no target yet and takes the craft's.
  if (std::exchange(world.camera_reset_request, false)) {
    basis = gameplay_camera::reset_basis();
    if (!state.camera_target_raw) state.camera_target_raw = player->position_raw();
  } else {
    // Remembering the position in ordinary frames is what gives a later reset a target: after
    // following A, a reset frame still aims at A even if the craft has since moved to B.
    state.camera_target_raw = player->position_raw();
  }
  follow(gameplay_camera::chase_subject(basis, *state.camera_target_raw, look, in.active_camera));
}

}  // namespace

// Each word is widened to 64 bits before its shift, since a shift by 32 would be undefined on a
// 32-bit value. Words 1, 2 and 3 pack to 0x000300020001.
std::uint64_t eye_position_raw(const chase_camera::ChaseCameraState& chase) {
  const auto& p = chase.eye.position;
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 32;
}

// The order matters: steering changes the craft that the later steps read, and the surface frame
// can move it before the camera looks at it. A missing player is allowed; the controls and the
// surface frame still run, and the code reports NoPlayerEntity.
CraftPassOutcome run_player_craft_pass(CraftPassState& state, CraftPassWorld& world, const CraftPassInputs& in,
                                       CraftPassServices& services) {
  namespace cs = craft_steering;
  CraftPassOutcome out;
  craft_surface_frame::SurfaceFrameWorld& sw = world.surface;
  player::PlayerCraft& craft = sw.craft;
  const bool dead = sw.status.dead;
  const bool possessing = world.possession.possessing;

  // The controls.
  const std::int32_t hull_at_frame_start = sw.status.hull;
  state.sensitivity = cs::steering_sensitivity(in.sensitivity);
  // A dead craft gets neutral channels without asking the services, so its wheel step is dropped
  // too.
  if (dead) {
    state.channels = {};
  } else {
    // While the user possesses a body, the wheel does not step the craft's weapon, but the motion
    // channels are still read.
    if (!possessing) services.apply_wheel_edge(in.wheel);
    // Stands in for a null held_keys pointer, because the service takes the set by reference.
    static const HeldKeys NO_KEYS;
    state.channels = services.motion_channels_from_frame(
        in.held_keys != nullptr ? *in.held_keys : NO_KEYS, in.input,
        cs::motion_flags_word(state.sensitivity, in.absolute_mode, in.joystick_mode));
  }

  // The steering step.
  entity::Entity* player = player_of(sw.entities);
  // Cleared first, so that a frame without a player does not keep the steering of the frame
  // before.
  state.steering = {};
  if (player != nullptr) {
    static const hover::HoverBasis NO_BASIS{};
    // A craft without a stored basis passes NO_BASIS as a filler; the flag before it tells the
    // steering whether to build the basis from angles.
    const cs::SteeredBody body{player->heading, cs::builds_basis_from_angles(*player),
                               player->body_basis ? *player->body_basis : NO_BASIS};
    state.steering = cs::steer_player_craft(craft, body,
                                            {.dead = dead,
                                             .possessing = possessing,
                                             .frame_step_us = in.frame_step_us,
                                             .channels = state.channels,
                                             .self_righting = in.self_righting},
                                            services);
  }
  out.code = state.steering.code;

  // Around it: the weapons' emitter angles, the fan, the fuel fallback, the
  // craft's model and the static-contact gate, all from the craft as steered.
  state.emitter_angle_words.reset();
  if (player != nullptr) {  // none otherwise: the weapon computes them itself
    state.emitter_angle_words =
        services.player_emitter_angle_words(craft.pitch, craft.roll, player->heading, CRAFT_EMITTER_WORD);
  }
  // The listener is the camera as this pass found it, since the chase camera is placed at the very
  // end. If a condition fails, the fan state is left as it stands.
  if (world.sound != nullptr && !dead && !in.world_audio_muted && player != nullptr) {
    state.fan.update(*world.sound, cs::fan_sound_params(craft), player->position, world.camera.position,
                     world.camera.right());
  }
  // Noted before the surface frame with the steering and position of this moment, and applied
  // after it, so the frame's flight step still runs in the style the craft was steered in.
  cs::VtolFallback fallback;
  fallback.note(state.steering, player != nullptr ? std::optional(player->position_raw()) : std::nullopt);
  std::uint16_t model_id = in.default_player_model;
  bool gate = false;
  if (player != nullptr) {
    // A missing active model and a model of 0 both mean the default. With a default of 9, an
    // active model of 0 gives 9 and an active model of 12 gives 12.
    if (player->active_model.value_or(0) != 0) model_id = *player->active_model;
    gate = craft_surface_frame::static_contact_gate(services.hover_model(model_id),
                                                    craft_surface_frame::contact_gate_words(*player));
  }

  // The craft against the world.
  craft_surface_frame::SurfaceFrameInputs surface{
      .tick = in.tick,
      .frame_step_us = in.frame_step_us,
      .steering = state.steering,
      .channels = state.channels,
      .model_id = model_id,
      .static_contact_gate = gate,
      .hull_at_frame_start = hull_at_frame_start,
      .megablast_byte = in.megablast_byte,
      .respawn_counter = in.respawn_counter,
      .listener_position_raw = eye_position_raw(world.chase),
      .trace = in.trace,
      .trace_frame = {.level = in.level,
                      .sensitivity = state.sensitivity,
                      .self_righting = in.self_righting,
                      .held_keys = {}},
  };
  std::vector<std::int32_t> held;
  if (in.trace != nullptr && in.held_keys != nullptr) {
    // The cast makes the sort a signed one: a key with its top bit set becomes negative and comes
    // before the small key codes.
    for (std::uint32_t key : *in.held_keys) held.push_back(static_cast<std::int32_t>(key));
    std::sort(held.begin(), held.end());  // a set's order is no order: the trace must repeat
    surface.trace_frame.held_keys = held;
  }
  out.surface = craft_surface_frame::run_surface_frame(state.surface, sw, surface, world.possession, services);
  // An ended step skips the VTOL fallback and the camera, so the camera keeps its last place and a
  // reset request stays pending. The caller finds the reason in the surface outcome.
  if (out.surface.end != craft_surface_frame::SurfaceFrameOutcome::End::No) return out;

  craft_surface_frame::apply_vtol_fallback(fallback, craft, sw.notifications, sw.fx, in.tick);
  // Placed last so that the camera reads the craft's position after contacts have had their chance
  // to correct it.
  follow_with_chase_camera(state, world, in, services);
  return out;
}

// --- the neutral services -------------------------------------------------------

namespace cf = craft_surface_frame;
namespace psc = player_surface_contact;

// Without a model the static-contact gate stays closed, so the static contact service further down
// is not reached through it.
std::optional<cf::HoverModel> NeutralCraftPassServices::hover_model(std::uint16_t) const { return std::nullopt; }
// The value is a plain 0 and not an error, so these services cannot end the step over cargo.
std::expected<std::int32_t, std::string> NeutralCraftPassServices::attached_cargo_mass_state() { return 0; }
void NeutralCraftPassServices::apply_hover_common_terrain_attitude(player::PlayerCraft&, entity::Entity&, std::int32_t,
                                                                   std::uint32_t, std::uint32_t, std::uint16_t) {}
psc::PlayerSurfaceContactFrame& NeutralCraftPassServices::surface_contacts(const std::optional<cf::HoverModel>&,
                                                                           std::uint16_t, std::uint16_t) {
  // Refers to a member, so the frame handed out is valid only as long as the services object
  // lives.
  return contacts_;
}
bool NeutralCraftPassServices::commit_surface_contacts(entity::EntityManager&) { return true; }
cf::TerrainContactReport NeutralCraftPassServices::terrain_contact_report(
    const psc::PlayerSurfaceContactResult&) const {
  return {};
}
cf::HardWaterCommit NeutralCraftPassServices::commit_player_hard_water_entry(const entity::PlayerHardWaterEntryPlan&) {
  return {};
}
std::optional<world_fx::PlayerSurfaceProbe> NeutralCraftPassServices::surface_effect_probe(
    const entity::PlayerSurfaceEffectRequest&) const {
  return std::nullopt;
}
// Computes a real basis, since the craft and the camera still need an orientation. Mind the order:
// the parameters are pitch, roll, yaw, but from_angle_words takes yaw, pitch, roll, and a swap
// would still compile.
hover::HoverBasis NeutralCraftPassServices::retail_body_basis_q31(float pitch, float roll, float yaw) const {
  return hover::HoverBasis::from_angle_words(craft_steering::angle_word(yaw), craft_steering::angle_word(pitch),
                                             craft_steering::angle_word(roll));
}
bool NeutralCraftPassServices::passive_player_smokes(std::int32_t) { return false; }
void NeutralCraftPassServices::advance_possession(const cf::PossessionAdvance&) {}
cf::StaticContact NeutralCraftPassServices::resolve_player_static_contact(const entity::Entity&,
                                                                          const hover::HoverBasis&,
                                                                          const cf::HoverModel&, std::uint32_t) {
  // The code is spelled out because other codes, 0 among them, report a struck object.
  return {.code = cf::StaticContact::NoContact};
}
// No text means that nothing blocked the start of the dying; a text would be reported as the
// reason for a block.
std::optional<std::string> NeutralCraftPassServices::begin_player_dying(std::uint32_t) { return std::nullopt; }
void NeutralCraftPassServices::apply_immediate_static_damage_outcome(const static_damage::StaticDamageOutcome&) {}
void NeutralCraftPassServices::apply_static_damage_actions(const static_damage::StaticNodeBatch&, std::uint64_t,
                                                           std::uint8_t&) {}
terrain_ripple::PlayingWorldRadial& NeutralCraftPassServices::playing_world_radial() { return radial_; }
std::pair<std::int32_t, std::int32_t> NeutralCraftPassServices::absolute_steering(const craft_steering::MotionChannels&,
                                                                                  std::uint16_t, std::uint16_t,
                                                                                  bool) const {
  return {0, 0};
}
craft_steering::MotionChannels NeutralCraftPassServices::motion_channels_from_frame(const HeldKeys&,
                                                                                    const MotionInputRecord&,
                                                                                    std::uint32_t) {
  // Default channels are the same neutral controls that the pass gives a dead craft.
  return {};
}
void NeutralCraftPassServices::apply_wheel_edge(std::int32_t) {}
std::optional<std::uint32_t> NeutralCraftPassServices::player_emitter_angle_words(float, float, float,
                                                                                  std::uint32_t) const {
  return std::nullopt;
}
const chase_camera::ChaseCameraModelSource* NeutralCraftPassServices::chase_models() const { return nullptr; }

psc::PlayerSurfaceContactResult NeutralCraftPassServices::Contacts::dispatch(entity::EntityManager&,
                                                                             psc::ContactPhase phase,
                                                                             const psc::WaterEntryPoint&) {
  // The terrain phase reports nothing resolved; the water is left to the
  // flight step's own response.
  return {.tag = phase == psc::ContactPhase::Water ? psc::PlayerSurfaceContactResult::LEFT_TO_FALLBACK : 0u};
}
void NeutralCraftPassServices::NoRadial::apply_playing_world_radial(const terrain_ripple::RadialDamageWorld&,
                                                                    std::uint64_t,
                                                                    const radial_damage::RadialDamageTemplate&) {}

}  // namespace qel_game::craft_pass
