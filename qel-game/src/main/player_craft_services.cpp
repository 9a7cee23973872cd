/*
 * Joins the player craft's movement pass and its drawing to the world they run in. A frame is
 * bound first, and each service then reads the world through that binding; with no world bound it
 * does nothing, returns an empty answer or falls back to the neutral base. Damage passes through a
 * hull copied out of the status record and written back after the contact or death code has worked
 * on it. The surface contacts depend on order: the model lookup, then the contacts, then their
 * commit. The drawing host holds its own bindings and turns the mind ball, the reticle and the
 * queued shots into draws and launches.
 */
#include "qel_game/main/player_craft_services.hpp"

#include <fmt/core.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/native_actor_capture/possession_hold.hpp"
#include "qel_game/families/player_craft/hard_water_entry.hpp"
#include "qel_game/families/player_craft/mind_control.hpp"
#include "qel_game/families/player_craft/retail_input.hpp"
#include "qel_game/families/player_craft/static_contact.hpp"
#include "qel_game/main/possession_reticle.hpp"
#include "qel_game/world_fx/static_damage_actions.hpp"
#include "qel_game/world_fx/static_damage_outcome.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::craft_pass {

namespace {

namespace cf = craft_surface_frame;

// Lays three signed words side by side in one 64-bit value, the first in bits 0-15, the second in
// 16-31, the third in 32-47, with the top 16 bits zero. Each passes through uint16 first, since a
// negative word would otherwise sign-extend over its neighbours: {-1, 2, 3} packs to
// 0x00000003'0002FFFF.
std::uint64_t pack_raw(const std::array<std::int16_t, 3>& v) {
  return std::uint64_t{static_cast<std::uint16_t>(v[0])} | std::uint64_t{static_cast<std::uint16_t>(v[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(v[2])} << 32;
}
// The inverse of pack_raw: each cast keeps the low 16 bits of its shifted value and restores the
// sign, so 0xFFFF in the lowest word comes back as -1. Bits 48-63 are dropped.
std::array<std::int16_t, 3> unpack_raw(std::uint64_t packed) {
  return {static_cast<std::int16_t>(packed), static_cast<std::int16_t>(packed >> 16),
          static_cast<std::int16_t>(packed >> 32)};
}

// Flattens the resolver's outcome into the numeric contact the craft pass reads. A miss and a
// failure return early with the position and velocity words at their defaults, so a caller must
// check the code before using them.
cf::StaticContact static_contact_of(const static_contact::PlayerStaticContactOutcome& out) {
  using Kind = static_contact::PlayerStaticContactOutcome::Kind;
  cf::StaticContact c;
  // The pickup values are copied before the kind is looked at, because a pad can be taken in a
  // frame that otherwise ends in no contact or in an error.
  c.pad = out.pickup_result;
  c.before = out.pickup_before;
  c.after = out.pickup_after;
  c.cell_key = out.pickup_cell;
  switch (out.kind) {
    case Kind::NoContact:
      c.code = cf::StaticContact::NoContact;
      return c;
    // A failure always carries a text: the resolver's own error when it gave one, otherwise the
    // fixed word.
    case Kind::Failed:
      c.code = cf::StaticContact::Error;
      c.error = out.error ? out.error->debug() : std::string("StyleCallback");
      return c;
    // From here the codes rise with the response: 0 for a response alone, 1 for another context, 2
    // for an impact and 3 for an impact that also vibrates. These four share the motion and damage
    // fields filled in below the switch.
    case Kind::ResponseOnly:
      c.code = 0;
      break;
    case Kind::OtherContext:
      c.code = 1;
      break;
    case Kind::Impact:
      c.code = 2;
      break;
    case Kind::ImpactWithVibration:
      c.code = 3;
      break;
  }
  c.position_raw = pack_raw(out.position_after);
  c.velocity_raw = pack_raw(out.velocity_after);
  c.impact = out.impact_energy;
  c.damage = out.damage;
  // A contact's own cell replaces the pickup's cell stored above, so after a hit the key names the
  // object that was struck. Without a contact record the pickup's cell stays.
  if (out.contact) {
    c.static_kind = out.contact->kind_index;
    c.cell_key = out.contact->cell_key();
  }
  return c;
}

}  // namespace

// The model's extent word (entry bytes 8-9).
std::optional<std::uint16_t> PlayerCraftPassServices::CacheDyingModels::model_extent_word(std::uint16_t model) const {
  // An unbound cache and an unknown model both give no value, which keeps them apart from a model
  // whose extent really is 0. The word is the upper half of the 32-bit plane_info: 0x00401234
  // gives 0x0040.
  const auto* entry = cache_ != nullptr ? cache_->global_model(model) : nullptr;
  if (entry == nullptr) return std::nullopt;
  return static_cast<std::uint16_t>(entry->plane_info >> 16);
}

std::optional<model_tree::Mat3f> CraftDrawHost::craft_orientation(const entity::Entity& player) const {
  return retail_input::model_orientation(craft_.pitch, craft_.roll, player.heading);
}

std::vector<world_entities::AttachmentDraw> CraftDrawHost::mind_ball(const entity::EntityManager& entities,
                                                                     world_fx::WorldFx&) {
  // The ball's own model, once for each ring of its spin, turned by the ring's axes.
  std::vector<world_entities::AttachmentDraw> draws;
  // The flight and the spin counter belong to others and are bound as pointers, so both are tested
  // before the flight's own active flag is read.
  if (mind_ball_.flight == nullptr || mind_ball_.spin == nullptr || !mind_ball_.flight->active) return draws;
  const entity::Entity* ball = entities.find_entity(mind_ball_.flight->ball);
  if (ball == nullptr || !ball->active_model) return draws;
  // A ball that has no stored basis yet is drawn from the basis of three zero angles, so its rings
  // still have axes to turn about.
  const hover::HoverBasis basis = ball->body_basis.value_or(hover::HoverBasis::from_angle_words(0, 0, 0));
  const auto rings = possession_ray::MindBallSpin::draw(*mind_ball_.spin, basis, mind_ball_.flight->glow,
                                                        mind_ball_.frame_us);
  for (const possession_ray::ReticleRing& ring : rings) {
    draws.push_back({.model = *ball->active_model,
                     .rotation = world_entities::stored_basis_rotation(ring.axes),
                     .position = {ball->position[0], ball->position[1], ball->position[2]}});
  }
  return draws;
}

// With no weapon bound the answer is false, the same as for an empty queue.
bool CraftDrawHost::player_shots_queued() const {
  return shots_.weapon != nullptr && !shots_.weapon->weapon.pending().empty();
}

void CraftDrawHost::publish_player_shots(entity::EntityManager& entities, world_fx::WorldFx& world_fx,
                                         const world_entities::MuzzleSlots& stamps) {
  // The player's own craft draw: its muzzles where it drew them, the craft's
  // position for a side it drew none of.
  shot_publication::MuzzleOrigins origins{.owned = true};
  // The slot index is the side, and it is kept when copying so each shot finds its own muzzle. A
  // side that is not stamped keeps an empty entry, which is what selects the craft's position for
  // it.
  for (std::size_t side = 0; side < stamps.size(); ++side) {
    const auto& stamp = stamps[side];
    if (stamp.stamped == 0) continue;
    // A stamp holds x in the low half of xy and y in the high half, both signed: xy 0x0005FFFE
    // gives x = -2 and y = 5.
    origins.muzzles[side] = shot_publication::RawPoint{static_cast<std::int16_t>(stamp.xy & 0xFFFF),
                                                       static_cast<std::int16_t>(stamp.xy >> 16),
                                                       static_cast<std::int16_t>(stamp.z)};
  }
  publish(entities, world_fx, origins);
}

// A craft that was not drawn has no muzzle stamps, so the origins go in at their defaults with no
// side filled.
void CraftDrawHost::publish_undrawn_player_shots(entity::EntityManager& entities, world_fx::WorldFx& world_fx) {
  publish(entities, world_fx, {});
}

std::expected<std::vector<world_entities::AttachmentDraw>, std::string> CraftDrawHost::possession_reticle(
    const entity::EntityManager& entities) {
  // Anything unbound, or a missing player, gives an empty list and not an error: there is simply
  // no reticle to draw. An error can come only from building the draws at the end.
  if (shots_.weapon == nullptr || shots_.cache == nullptr || shots_.services == nullptr || !entities.player_id) {
    return std::vector<world_entities::AttachmentDraw>{};
  }
  const entity::Entity* player = entities.find_entity(*entities.player_id);
  if (player == nullptr) return std::vector<world_entities::AttachmentDraw>{};
  // The ray's state comes from the weapon memory, while its direction is worked out afresh from
  // the player, the craft's attitude and the bound services, so the reticle follows the attitude
  // of the frame being drawn.
  return possession_reticle_draws(shots_.weapon->ray, entities, *shots_.cache, *player,
                                  ray_basis(*player, craft_, *shots_.services));
}

void CraftDrawHost::publish(entity::EntityManager& entities, world_fx::WorldFx& world_fx,
                            const shot_publication::MuzzleOrigins& origins) {
  // Returning here leaves the pending shots untouched in the weapon's queue. The services are not
  // needed for this, unlike for the reticle.
  if (shots_.weapon == nullptr || shots_.cache == nullptr) return;
  gameplay_frame::WeaponStepMemory& memory = *shots_.weapon;
  // The shots work on the weapon memory that persists between frames, its ray, launch warning and
  // owners, and not on copies, so that what a launch changes there is kept for the next step.
  shot_publication::ShotPublicationWorld world{entities,   *shots_.cache,         world_fx, memory.ray,
                                               memory.launch_warning, memory.owners, shots_.tick, shots_.verbose};
  shot_publication::publish_player_shots(world, memory.weapon.pending(), origins);
}

playing_hits::CraftTarget craft_target(const player::PlayerCraft& craft, std::optional<std::uint16_t> fallback_model) {
  // The craft's model is drawn with its time word alone; of the values its
  // variables 1 to 6 may carry, only the displayed weapon is the craft's own
  // yet, and the others stay 0 as the drawing leaves them.
  return {.pitch = craft.pitch,
          .roll = craft.roll,
          .animation = {.weapon = craft.selected_weapon},
          .fallback_model = fallback_model};
}

// Copies the status into the form the hit code works on. The capacity and the impact scale come
// from the craft's type and serve as inputs only; write_hull does not carry them back.
player_hit::PlayerHullState hull_of(const PlayerStatusRecord& status) {
  player_hit::PlayerHullState hull;
  hull.hull_capacity = status.type.max_hull;
  hull.impact_scale = status.type.hull_parameter;
  hull.health = status.hull;
  hull.buffer = status.shield;
  hull.liveness = status.dead;
  return hull;
}

// The second half of a round trip with hull_of. It overwrites hull, shield and the dead value
// outright, so a change made to those three in the status between the two calls is lost.
void write_hull(const player_hit::PlayerHullState& hull, PlayerStatusRecord& status) {
  status.hull = hull.health;
  status.shield = hull.buffer;
  status.dead = hull.liveness;
}

craft_steering::MotionChannels PlayerCraftPassServices::motion_channels_from_frame(const HeldKeys& held,
                                                                                   const MotionInputRecord& input,
                                                                                   std::uint32_t flags) {
  // The bound keys are copied before the held keys are attached, so the pointer to the caller's
  // key set lives no longer than this call and frame_ keeps its own.
  key_hold::FrameKeyEvents keys = frame_.keys;
  keys.held = &held;
  // The stick's first two axes are passed as unsigned words and the other two as the triggers.
  // Whether a controller was sampled travels along as a flag, so its values are passed even when
  // there was none.
  const retail_input::JoystickState joystick{
      .present = input.controller_sampled,
      .stick = {static_cast<std::uint16_t>(input.joystick[0]), static_cast<std::uint16_t>(input.joystick[1])},
      .triggers = {input.joystick[2], input.joystick[3]},
      .buttons = input.buttons,
      .thrust_override = input.mouse_button_1,
  };
  return craft_steering::MotionChannels::from_frame(keys, joystick, flags);
}

void PlayerCraftPassServices::apply_hover_common_terrain_attitude(player::PlayerCraft& craft, entity::Entity& player,
                                                                  std::int32_t, std::uint32_t tick,
                                                                  std::uint32_t frame_step_us,
                                                                  std::uint16_t height_word) {
  namespace attitude = common_mover::type9_attitude;
  // VTOL flies its own attitude: the terrain holds the craft's attitude in Hover only.
  if (craft.movement_style == player::VTOL || frame_step_us == 0 || frame_.world == nullptr) return;
  // Without a loaded level or its terrain there is nothing to probe, and the craft keeps its pitch
  // and roll as they are.
  const resource_cache::CacheLayer* level = frame_.world->cache.level_layer();
  if (level == nullptr || !level->level.terrain) return;
  const terrain_queries::GridTerrain terrain(*level->level.terrain);
  // The angles are turned into words before the basis is built, so the basis and the plan start
  // from the same rounded attitude.
  const std::uint16_t pitch = craft_steering::angle_word(craft.pitch);
  const std::uint16_t roll = craft_steering::angle_word(craft.roll);
  const hover::HoverBasis basis =
      hover::HoverBasis::from_angle_words(craft_steering::angle_word(player.heading), pitch, roll);
  const std::uint64_t at = player.position_raw();
  // The plan takes x and z as unsigned words and the height y as signed, matching the packed
  // position. A long frame is capped at 125000 microseconds, so a step of 200000 counts as 125000
  // and a stall cannot swing the attitude by more than an eighth of a second's worth. The half
  // height rounds down: 301 gives 150.
  const attitude::TerrainAttitudePlan plan = attitude::plan_type9_terrain_attitude_raw({
      .terrain = terrain,
      .lateral = basis.lateral,
      .forward = basis.forward,
      .probe_flags = player.state_flags.value,
      .clamp_flags = 0x10010,
      .wave_parameter = static_cast<std::int32_t>(tick),
      .elapsed_micros = std::min<std::uint32_t>(frame_step_us, 125000),
      .x_raw = static_cast<std::uint16_t>(at),
      .y_raw = static_cast<std::int16_t>(at >> 16),
      .z_raw = static_cast<std::uint16_t>(at >> 32),
      .pitch_raw = pitch,
      .roll_raw = roll,
      .half_height_raw = static_cast<std::uint16_t>(height_word / 2),
      .water = true,
      .wave = false,
  });
  // Only pitch and roll are written back. The heading went into the basis but is left to the
  // steering.
  craft.pitch = craft_steering::radians_from_angle_word(plan.pitch_raw);
  craft.roll = craft_steering::radians_from_angle_word(plan.roll_raw);
}

std::pair<std::int32_t, std::int32_t> PlayerCraftPassServices::absolute_steering(
    const craft_steering::MotionChannels& channels, std::uint16_t yaw_word, std::uint16_t pitch_word,
    bool vtol) const {
  // The flight style is passed as a number, 1 for VTOL and 0 for any other style.
  return retail_input::absolute_steering(channels.absolute_pair, channels.absolute_tag, yaw_word, pitch_word,
                                         vtol ? 1u : 0u);
}

// Tests the craft against the level's static objects. The player is read only: the new position
// and velocity come back in the returned contact for the caller to apply, while hull changes are
// written to the status here.
cf::StaticContact PlayerCraftPassServices::resolve_player_static_contact(const entity::Entity& player,
                                                                         const hover::HoverBasis& body,
                                                                         const cf::HoverModel&, std::uint32_t tick) {
  cf::StaticContact none{.code = cf::StaticContact::NoContact};
  if (frame_.world == nullptr || !player.active_model) return none;
  cf::SurfaceFrameWorld& world = *frame_.world;
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  const auto* model = world.cache.global_model(*player.active_model);
  // All of these are needed for a query, and lacking any one of them counts as no contact, not as
  // an error.
  if (level == nullptr || !level->level.terrain || objects == nullptr || model == nullptr) return none;
  const resource_cache::CacheCollisionModelPool pool(world.cache);
  // The animation clock is the low 16 bits of the tick, so it wraps: tick 65537 is read as 1.
  const auto variables = player.presentation_anim_vars(static_cast<std::uint16_t>(tick));
  const auto basis = player_surface_contact::body_orientation(body);
  const std::uint64_t at = player.position_raw();
  const static_contact::StaticContactQuery query{
      level->level.terrain->cells, *objects, pool, *model, variables, basis, static_cast<std::uint16_t>(tick),
      static_cast<std::uint16_t>(at), static_cast<std::int16_t>(at >> 16), static_cast<std::uint16_t>(at >> 32)};
  // A missing craft type does not end the query. It is passed on as a flag, and the resolver
  // decides what it means.
  const auto* type = world.cache.global_entity_type(entity::entity_type::PLAYER_CRAFT);
  static_contact::PlayerStaticContactContext context{
      .tag = 1,
      .player_id = player.id,
      .behavior = player.behavior_context,
      .expected_player_id = world.entities.player_id.value_or(0),
      .vibration_scale = 15,
      .scheduler = world.static_damage,
      .fx = world.fx,
      .player_type_missing = type == nullptr,
      .contact_cue = 0,
  };
  // Position and velocity are local copies the resolver may move. The values before the contact
  // stay in `at` and in the entity.
  auto position = unpack_raw(at);
  auto velocity = unpack_raw(player.velocity_raw());
  player_hit::PlayerHullState hull = hull_of(world.status);
  const auto out = static_contact::resolve_player_static_contact(query, context, position, velocity, hull,
                                                                 world.craft.fuel);
  // The hull is written back before the outcome's kind is examined, so damage or a pickup applied
  // ahead of a failure is kept.
  write_hull(hull, world.status);
  cf::StaticContact contact = static_contact_of(out);
  if (contact.code == cf::StaticContact::Error) contact.position_raw = at;  // where a pad taken still sounds
  return contact;
}

// Besides returning the model's words, this remembers which model was asked for, which is why the
// id is mutable. surface_contacts looks the same model up again, so this call must come first in
// the frame.
std::optional<cf::HoverModel> PlayerCraftPassServices::hover_model(std::uint16_t model_id) const {
  // Cleared before any check, so a failed lookup cannot leave the previous model to be collided
  // with.
  hover_model_id_.reset();
  if (frame_.world == nullptr) return std::nullopt;
  const auto* model = frame_.world->cache.global_model(model_id);
  if (model == nullptr) return std::nullopt;
  hover_model_id_ = model_id;
  // The height word is the model's standing height (entry bytes 8-9); the
  // contact word its collision extent: 0, the model has nothing to collide with.
  return cf::HoverModel{.height_word = static_cast<std::uint16_t>(model->height_offset()),
                        .contact_word = model->collision_radius};
}

// Prepares the one contact object for this frame and returns a reference to it, valid as long as
// the services are but rebound by the next call. With no world it is bound to an empty frame and a
// default hull, so nothing from an earlier frame lingers.
player_surface_contact::PlayerSurfaceContactFrame& PlayerCraftPassServices::surface_contacts(
    const std::optional<cf::HoverModel>& model, std::uint16_t, std::uint16_t) {
  player_surface_contact::CraftSurfaceContacts::Frame frame;
  player_hit::PlayerHullState hull;
  if (frame_.world != nullptr) {
    cf::SurfaceFrameWorld& world = *frame_.world;
    hull = hull_of(world.status);
    frame.cache = &world.cache;
    frame.terrain = world.cache.level_terrain();
    // The model is collided with only when the caller passes one and the last lookup succeeded.
    // The id comes from that lookup because the passed words do not name their model.
    if (model && hover_model_id_) frame.model = world.cache.global_model(*hover_model_id_);
    if (const resource_cache::CacheLayer* level = world.cache.level_layer(); level != nullptr && level->level.level_desc) {
      // The level has one water response, so every slot gets the same selector. A level without a
      // description leaves the slots at their defaults.
      frame.responses.fill(level->level.level_desc->water_response_selector());
    }
    frame.fx = &world.fx;
    frame.screen = &screen_;
    frame.models = &dying_models_;
    // The frame holds a pointer to this member, so binding it to the cache here also reaches the
    // contacts.
    dying_models_.bind(&world.cache);
    frame.now = frame_.tick;
    frame.network_death = frame_.network_play;
  }
  contacts_.bind(frame, hull);
  return contacts_;
}

// Ends what surface_contacts began: the hull that took the contacts' damage replaces the one in
// the status, and then the contacts' remaining effects go to the entities. The result is that of
// the second step alone, so false does not mean the hull was left unwritten.
bool PlayerCraftPassServices::commit_surface_contacts(entity::EntityManager& entities) {
  if (frame_.world != nullptr) write_hull(contacts_.hull(), frame_.world->status);
  return contacts_.commit_runtime(entities);
}

cf::TerrainContactReport PlayerCraftPassServices::terrain_contact_report(
    const player_surface_contact::PlayerSurfaceContactResult& result) const {
  const player_surface_contact::TerrainDispatchReport& last = contacts_.last_terrain();
  // The stored report describes the last terrain contact, so its impact, damage and error belong
  // to this result only when the tags agree. Otherwise the kind alone is returned, held to a byte:
  // a tag of 300 becomes 255.
  if (result.tag != last.tag) return {.kind = static_cast<std::uint8_t>(std::min<std::uint32_t>(result.tag, 255))};
  return {.kind = static_cast<std::uint8_t>(last.tag), .impact = last.impact, .damage = last.damage, .error = last.error};
}

void PlayerCraftPassServices::apply_immediate_static_damage_outcome(const static_damage::StaticDamageOutcome& outcome) {
  if (frame_.world == nullptr) return;
  auto burned = static_damage::apply_immediate_static_damage_outcome(outcome, frame_.world->cache, frame_.world->fx);
  // A refused burn does not stop the frame and is not returned to the caller; it is printed only
  // in a verbose run.
  if (!burned && frame_.verbose) {
    fmt::print(stderr, "Static burn callback blocked: {}\n", static_terrain_burn::debug_text(burned.error()));
  }
}

void PlayerCraftPassServices::apply_static_damage_actions(const static_damage::StaticNodeBatch& batch,
                                                           std::uint64_t listener_position_raw,
                                                           std::uint8_t& full_frame_sprite_step) {
  if (frame_.world == nullptr) return;
  cf::SurfaceFrameWorld& world = *frame_.world;
  // The actions receive this object's own blast handler, so an explosion they set off goes through
  // the same world and the same craft state as the ripples' blasts.
  static_damage::StaticActionWorld actions{world.cache, world.entities.entities(), world.static_damage, world.fx,
                                           &playing_world_radial()};
  // The step is only ever raised here. When no blast was near, the caller's value stays, so an
  // earlier request in the frame is not cancelled.
  if (static_damage::apply_static_damage_actions(batch, actions, listener_position_raw).craft_near) {
    full_frame_sprite_step = 1;
  }
}

// With no world bound the neutral base answers. A mass that cannot be worked out is an error and
// not 0, which would pass for an empty hold.
std::expected<std::int32_t, std::string> PlayerCraftPassServices::attached_cargo_mass_state() {
  if (frame_.world == nullptr) return NeutralCraftPassServices::attached_cargo_mass_state();
  const std::optional<std::uint32_t> mass = entity::attached_cargo_mass_state(frame_.world->entities);
  if (!mass) return std::unexpected("Player cargo mass unavailable");
  // The bits are kept and only the sign is read anew: a stored 0xFFFFFFFF becomes -1.
  return static_cast<std::int32_t>(*mass);  // the sum as stored, read as the motion's signed word
}

terrain_ripple::PlayingWorldRadial& PlayerCraftPassServices::playing_world_radial() {
  if (frame_.world == nullptr) return NeutralCraftPassServices::playing_world_radial();
  // Set at each hand-out, so the handler points at the object that gave it, even if the services
  // were copied or moved since the last call.
  radial_.services = this;
  return radial_;
}

void PlayerCraftPassServices::BoundRadial::apply_playing_world_radial(const terrain_ripple::RadialDamageWorld& world,
                                                                      std::uint64_t position,
                                                                      const radial_damage::RadialDamageTemplate& radial) {
  // The binding is read when the blast happens, not when the handler was handed out, so a handler
  // kept across frames acts on the world bound at that moment.
  if (services == nullptr || services->frame_.world == nullptr) return;
  const Frame& frame = services->frame_;
  cf::SurfaceFrameWorld& w = *frame.world;
  // The blast gets the status, the screen state and the dying models by pointer, so that a blast
  // which kills the craft can leave its death where the other hits leave theirs. The actor
  // families fall back to the shipped table when the frame names none.
  frame_radial::FrameWorldRadial({.store = w.entities,
                                  .scheduler = w.scheduler,
                                  .fx = w.fx,
                                  .cache = w.cache,
                                  .static_damage = w.static_damage,
                                  .families = frame.families != nullptr
                                                  ? *frame.families
                                                  : specialized_actor_task_production::shipped_family_table(),
                                  .status = &w.status,
                                  .screen = &services->screen_,
                                  .dying_models = &services->dying_models(w.cache),
                                  .network_play = frame.network_play,
                                  .tick = frame.tick,
                                  .verbose = frame.verbose})
      .apply_playing_world_radial(world, position, radial);
}

// Tries to start the craft's death and returns a text only when there is a new refusal to report.
// No text therefore does not prove that the dying began: it also stands for an unbound world and
// for a cause already told.
std::optional<std::string> PlayerCraftPassServices::begin_player_dying(std::uint32_t tick) {
  if (frame_.world == nullptr) return std::nullopt;
  cf::SurfaceFrameWorld& world = *frame_.world;
  player_hit::PlayerHullState hull = hull_of(world.status);
  player_hit::PlayerHitContext context{hull, world.fx, screen_, tick, frame_.network_play, std::nullopt};
  dying_models_.bind(&world.cache);
  const auto begun = player_hit::begin_player_dying(world.entities, context, dying_models_);
  // Written back whether or not the dying began, so the status matches whatever the attempt did to
  // the hull.
  write_hull(hull, world.status);
  // The dying is tried again every frame until it starts; its refusal is
  // told once for each cause.
  if (!begun && reported_dying_blocks_.insert(begun.error().debug()).second) return begun.error().debug();
  return std::nullopt;
}

bool PlayerCraftPassServices::passive_player_smokes(std::int32_t hull_at_frame_start) {
  if (frame_.world == nullptr) return false;
  // The chance is drawn from the world effects' shared random source. With no world bound nothing
  // is drawn, and the sequence does not move.
  return possession::passive_player_smokes(hull_at_frame_start, frame_.world->fx.random);
}

void PlayerCraftPassServices::advance_possession(const cf::PossessionAdvance& advance) {
  if (frame_.world == nullptr) return;
  cf::SurfaceFrameWorld& world = *frame_.world;
  // A local adapter over the scheduler. The frame below refers to it, so it must outlive the
  // advance call.
  native_actor_capture::CapturePossessionHold captors(world.scheduler);
  // Most of this is borrowed from the bound world for one step. The ball's flight, the camera's
  // focus and the reported causes are members of the services, because a possession runs over many
  // frames. The step length comes from the bound keys, the clock from the caller's tick.
  possession::PossessionFrame frame{.store = world.entities,
                                    .scheduler = world.scheduler,
                                    .cache = world.cache,
                                    .fx = world.fx,
                                    .ball = mind_ball_,
                                    .camera_focus = camera_focus_,
                                    .reported = reported_possession_,
                                    .channels = advance.channels,
                                    .dt_us = frame_.keys.frame_us,
                                    .now = static_cast<std::int32_t>(advance.tick),
                                    .craft_alive = advance.craft_alive,
                                    .release_requested = advance.release_request,
                                    .captors = captors};
  possession::advance_possession(frame);
}

cf::HardWaterCommit PlayerCraftPassServices::commit_player_hard_water_entry(
    const entity::PlayerHardWaterEntryPlan& entry) {
  if (frame_.world == nullptr) return {};
  cf::SurfaceFrameWorld& world = *frame_.world;
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  // The level is optional here: with none loaded the commit still runs and receives a null level.
  const auto committed = player_hard_water_entry::commit_player_hard_water_entry(
      world.entities, entry, level != nullptr ? &level->level : nullptr, world.fx);
  // A refusal is returned as Stopped with its text, which keeps it apart from the case below,
  // where the entry took effect but has no ring.
  if (!committed) return {.code = cf::HardWaterCommit::Stopped, .block = player_hard_water_entry::debug_text(committed.error())};
  if (!committed->ring) {
    // The splash sounded and the craft took its speed; only the ring is
    // missing. Said once a run: a level without the ring's type repeats it.
    if (!ring_failure_reported_) {
      fmt::print(stderr, "Hard-water entry: no Type-60 ring could be built; the splash goes on without it\n");
      ring_failure_reported_ = true;
    }
    return {};
  }
  // The ring's lease goes back to the caller, who needs it to refer to the new ring.
  return {.code = cf::HardWaterCommit::Ring, .ring = committed->ring->lease};
}

}  // namespace qel_game::craft_pass
