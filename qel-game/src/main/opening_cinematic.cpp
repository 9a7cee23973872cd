/*
 * Draws one film frame in a fixed order, since later passes read what earlier ones wrote. The
 * scene's projection and light window are set first, then the actors are submitted and their shots
 * drained into the world effects, and only then are particles, terrain, static objects, buffered
 * models, rings and sea drawn. Actors that fail the frustum test leave their ids for the ring
 * pass. Both the world frame and the black frame end in the shared overlay routine, which
 * presents. The eye is moved by separate functions that write the camera this pass only reads.
 */
#include "qel_game/main/opening_cinematic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/main/gameplay_camera.hpp"
#include "qel_game/presentation/gameplay_world.hpp"
#include "qel_game/presentation/static_objects.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/presentation/world_particles.hpp"
#include "qel_render/native.hpp"
#include "qel_render/native_authority.hpp"
#include "qel_render/projection.hpp"

namespace qel_game {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::camera::Camera;
using world_entities::Mat3f;

// Radians, about 137.5 degrees. Multiplied by the type number it sends neighbouring types off in
// well separated directions.
constexpr float GOLDEN_ANGLE = 2.3999631f;
// Just under 1.0 in Q31: the eye's subject is never turned.
constexpr std::int32_t UPRIGHT_Q31 = 2147352576;
// Index into an actor's model slots; types other than 61 are drawn from slot 0.
constexpr std::size_t POWER_UP_MODEL_SLOT = 2;
constexpr std::uint32_t POWER_UP_TYPE = 61;

// Types the cinematic never draws (their shots are still drained).
bool hidden_from_the_film(std::uint32_t type) {
  // Types from 58 up return before the list is searched, so an entry of 58 or more in it would
  // have no effect.
  if (type >= 58) return false;
  constexpr std::uint32_t kHidden[] = {14, 22, 23, 27, 28, 29, 32, 37, 39, 47, 48, 57};
  return std::ranges::find(kHidden, type) != std::end(kHidden);
}

// The groups of scripted actors that drift out from where they stand, and
// when each group starts (the first group's radius grows from 22 s to 10 units).
bool drifts_from_22s(std::uint32_t type) {
  constexpr std::uint32_t kTypes[] = {2, 3, 9, 11, 16, 17, 18, 19, 49, 50, 58, 59, 60};
  return std::ranges::find(kTypes, type) != std::end(kTypes);
}

// Gives the second at which a type starts to move outward, or nothing for a type that does not
// spiral. No type here is also in the 22-second list, which the pose function tests first and
// which would win.
std::optional<float> spiral_start(std::uint32_t type) {
  switch (type) {
    case 4:
    case 5:
    case 20:
    case 38:
      return 5.5f;
    case 21:
    case 46:
      return 6.5f;
    case 7:
    case 8:
    case 30:
    case 41:
    case 42:
    case 43:
    case 44:
      return 15.0f;
    case 0:
    case 6:
    case 10:
    case 25:
      return 22.0f;
    default:
      return std::nullopt;
  }
}

// Holds each type that has a spiral start, and type 19, which drifts from 22 s instead.
bool turned_by_golden_angle(std::uint32_t type) {
  constexpr std::uint32_t kTypes[] = {0, 4, 5, 6, 7, 8, 10, 19, 20, 21, 25, 30, 38, 41, 42, 43, 44, 46};
  return std::ranges::find(kTypes, type) != std::end(kTypes);
}

// Packs x, y and z as 16-bit lanes from the low end up, leaving the top 16 bits zero. The cast to
// unsigned 16 bits comes before the widening, or a negative coordinate would fill the lanes above
// it with ones: raw 1, -1, 2 gives 0x0002FFFF0001.
std::uint64_t packed_raw(const std::array<float, 3>& p) {
  const auto lane = [](float v) { return std::uint64_t{static_cast<std::uint16_t>(fm::raw_from_world(v))}; };
  return lane(p[0]) | (lane(p[1]) << 16) | (lane(p[2]) << 32);
}

// Keeps references to the pass and the inputs, so both must outlive it. The result gathers over
// the whole run and is read afterwards for its ring ids.
struct ActorPass {
  world_entities::EntityPassInputs& pass;
  const OpeningCinematicInputs& in;
  world_entities::EntityPassResult result;

  // Looks the actor up by id at its turn, because an earlier actor's draw or drain may have
  // changed the store; an id no longer found draws nothing.
  void draw(std::uint32_t id) {
    entity::Entity* actor = in.entities.find_entity(id);
    if (actor == nullptr) return;
    // Cleared ahead of the remaining early returns, so an actor that is hidden or has no model
    // this frame does not keep muzzles from an earlier draw.
    actor->drawn_muzzles = {};
    if (!world_entities::admitted_for_drawing(*actor) || hidden_from_the_film(actor->entity_type)) return;

    const std::size_t slot = actor->entity_type == POWER_UP_TYPE ? POWER_UP_MODEL_SLOT : 0;
    const auto model_number = actor->model_slots[slot];
    if (!model_number) return;
    const std::uint64_t model = *model_number;
    const auto* entry = in.cache.global_model(model);
    if (entry == nullptr) return;

    std::array<float, 3> position = actor->position;
    Mat3f orientation;
    bool native_frame = false;
    // A live actor is drawn where the simulation has it, turned by its body basis if it has one
    // and otherwise by its heading. Other actors get a pose worked out from type and time, which
    // moves only the drawn model: the entity's own position stays as it was.
    if (opening::intro2_uses_live_actor_pose(*actor, in.world.poses)) {
      native_frame = actor->body_basis.has_value();
      orientation = native_frame ? world_entities::stored_basis_rotation(*actor->body_basis)
                                 : world_entities::vertical_turn(std::numbers::pi_v<float> / 2.0f - actor->heading);
    } else {
      const ScriptedPose pose =
          scripted_actor_pose(actor->entity_type, actor->position, actor->heading, in.presentation_seconds);
      position = pose.position;
      orientation = world_entities::vertical_turn(std::numbers::pi_v<float> / 2.0f - pose.heading);
    }
    const auto at = world_entities::wrapped_position(position, in.camera);

    bool culled = false;
    // The view test needs both a native viewport and a world projection; without either, the actor
    // counts as in view. It takes the unwrapped position in raw units, while the model is
    // submitted at the position wrapped for the camera.
    if (pass.viewport != nullptr && pass.world_projection_present &&
        !world_model_root_in_view(in.cache, model, pass.viewport->actor_origin_view(packed_raw(position)),
                                  pass.frustum)) {
      // With the frustum enabled, an actor out of view is not submitted and only its id is kept
      // for the ring pass. With it disabled, the actor is still submitted, marked as culled.
      if (pass.frustum.enabled) {
        result.ring_ids.push_back(id);
        return;
      }
      culled = true;
    }
    // The camera-facing turn replaces whichever orientation was chosen above, so the native frame
    // flag has to be dropped with the stored basis it stood for.
    if (model_tree::model_is_camera_facing_actor(*entry)) {
      orientation = world_entities::camera_facing_orientation(in.camera, at);
      native_frame = false;
    }
    world_entities::submit_actor_model(pass, {id, model, orientation, at, native_frame, culled}, result);
  }

  // Runs for every id, even when the draw returned early. The drain itself is an argument of the
  // report call, so it happens whether or not verbose is set.
  void drain(std::uint32_t id) {
    world_entities::report_shot_drain(
        "Intro2", id, in.world.shots.drain_entity_shots(in.entities, in.frame.world_fx, in.cache, id),
        in.world.verbose);
  }

  // The pass works on a copy of the ids, so what its draws and drains do to
  // the store does not move it.
  void run() {
    std::vector<std::uint32_t> ids;
    ids.reserve(in.entities.entities().size());
    for (const auto& e : in.entities.entities()) ids.push_back(e.id);
    for (const std::uint32_t id : ids) {
      draw(id);
      drain(id);
    }
  }
};

void draw_captions(qel_render::Renderer& renderer, const menu_text::MenuFonts& fonts, std::uint32_t tick) {
  const std::int32_t w = fm::saturating_f32_to_i32(fonts.logical_width);
  const std::int32_t h = fm::saturating_f32_to_i32(fonts.logical_height);
  // The margins are whole logical units, 5% across and 16% down, multiplied in 64 bits and
  // truncated: a 640 by 480 layout starts at x 32, y 76.
  const auto x = static_cast<float>(std::int64_t{w} * 5 / 100);
  const auto y0 = static_cast<float>(std::int64_t{h} * 16 / 100);
  const float line_height = fonts.second.line_height();
  const auto [vw, vh] = renderer.viewport_size();
  const auto mapping = qel_render::ui_mapping::UiMapping::create(
      vw, vh, fm::saturating_cast<std::uint32_t>(fonts.logical_width),
      fm::saturating_cast<std::uint32_t>(fonts.logical_height), renderer.ui_submission_policy());
  for (const auto& lines : opening_caption_lines(fonts.second, fonts.logical_width, tick)) {
    // Every caption is laid out from the top line, so two shown at once overlap.
    for (std::size_t i = 0; i < lines.size(); ++i)
      menu_text::draw_menu_text_toned(renderer, fonts.second, lines[i], x, y0 + static_cast<float>(i) * line_height,
                                      false, menu_text::ALL_CHARACTERS, mapping, false);
  }
}

}  // namespace

// Depends on its arguments alone, so the same second gives the same pose however many frames were
// drawn before it. A type in neither group keeps its position.
ScriptedPose scripted_actor_pose(std::uint32_t type, const std::array<float, 3>& position, float heading,
                                 float seconds) {
  ScriptedPose pose{position, heading, type == POWER_UP_TYPE ? POWER_UP_MODEL_SLOT : 0};
  const auto t = static_cast<float>(type);
  if (drifts_from_22s(type)) {
    // Zero until 22 s, then 1.25 units a second until 30 s: at 26 s the radius is 5.
    const float radius = std::clamp(seconds - 22.0f, 0.0f, 8.0f) * 1.25f;
    pose.position[0] += std::sin(t * 1.618034f) * radius;
    pose.position[2] += std::cos(t * 1.618034f) * radius;
  } else if (const auto start = spiral_start(type)) {
    // Clamped at zero so nothing moves before the start. The radius grows 1.7 units a second and
    // stops at 18, about 10.6 s later: type 4 at 7.5 s has e = 2 and radius 3.4.
    const float e = std::max(seconds - *start, 0.0f);
    const float radius = std::min(e * 1.7f, 18.0f);
    const float angle = t * GOLDEN_ANGLE;
    pose.position[0] += std::sin(angle) * radius;
    pose.position[2] += std::cos(angle) * radius;
    // These three types also hover, between 1.3 and 3.7 units above their place. The lift applies
    // before the start too, when e is zero: type 0 then sits 2.5 units up.
    if (type == 0 || type == 44 || type == 46) pose.position[1] += std::sin(e * 2.2f + t) * 1.2f + 2.5f;
  }
  // A fixed turn that does not depend on the time; for type 0 it adds nothing.
  if (turned_by_golden_angle(type)) pose.heading = heading + t * GOLDEN_ANGLE;
  return pose;
}

std::vector<std::vector<std::string>> opening_caption_lines(const menu_text::MenuFont& font, float logical_width,
                                                            std::uint32_t tick) {
  const std::int32_t w = fm::saturating_f32_to_i32(logical_width);
  const auto wrap_width = static_cast<float>(std::int64_t{w} * 80 / 100);
  // Widened before the multiplication, so a large tick cannot overflow 32 bits.
  const std::uint64_t now_ms = std::uint64_t{tick} * opening::MS_PER_TICK;
  std::vector<std::vector<std::string>> out;
  for (const auto& caption : opening::STORY_CAPTIONS) {
    if (!caption.shown_at_ms(now_ms)) continue;
    std::string text(caption.revealed_text(tick).visible);
    // A cursor that blinks every 200 ms.
    if ((tick / 10) % 2 == 1) text += " _";
    // Wrapped after the cursor is added, so the cursor counts towards the line's width.
    out.push_back(gameplay_text_submission::wrap_notification(font, text, wrap_width));
  }
  return out;
}

// Overlays are drawn back to front, and each path through here presents exactly once. A caller
// must therefore not present again.
void finish_opening_cinematic_frame(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                    model_color::ModelMaterialCache& materials, const menu_text::MenuFonts* fonts,
                                    std::uint16_t billboard_sprite, std::uint32_t tick, const OpeningHandoff& handoff,
                                    const menu_billboard::FullFrameSpriteCommand* full_frame) {
  const bool handing_off = handoff.tag == 1 || handoff.tag == 2;
  if (handing_off) {
    menu_billboard::draw_orvan_handoff_overlay(renderer, cache, materials, handoff.handoff, handoff.time);
    if (full_frame != nullptr) renderer.begin_scene(false);
  }
  if (full_frame != nullptr) menu_billboard::draw_prepared_full_frame_sprite_command(renderer, *full_frame);
  // The full-frame picture has already been drawn by now; tag 2 leaves out only the captions and
  // the billboard.
  if (handoff.tag == 2) {
    renderer.present();
    return;
  }
  if (fonts != nullptr) draw_captions(renderer, *fonts, tick);
  menu_billboard::draw_intro_billboard(renderer, cache, billboard_sprite);
  renderer.present();
}

void render_opening_cinematic(qel_render::Renderer& renderer, const OpeningCinematicInputs& in) {
  const auto& cache = in.cache;
  const auto& camera = in.camera;
  auto& world = in.world;
  auto& fx = in.frame.world_fx;
  renderer.begin_scene(true);
  // Returning here skips the actor pass as well, so from this point on no shots are drained and no
  // particles are marked.
  if (in.tick > OPENING_LAST_WORLD_TICK) {
    renderer.clear(0.0f, 0.0f, 0.0f);
    finish_opening_cinematic_frame(renderer, cache, world.materials, in.fonts, in.billboard_sprite, in.tick, in.handoff,
                                   in.frame.full_frame);
    return;
  }

  // Set-up: underwater effect, clear, camera, projection authority, native viewport.
  const auto* terrain = newest_terrain(cache);
  const bool underwater = camera_under_sea(terrain, camera.position[1]);
  renderer.set_projection_effect(underwater ? std::optional<std::uint32_t>{in.tick} : std::nullopt);
  const auto colour = in.clear_colour.value_or(OPENING_CLEAR_COLOUR);
  renderer.clear(colour[0], colour[1], colour[2]);
  renderer.set_camera(camera);
  // Must come before the actor pass is built, which asks the renderer for this authority to decide
  // whether the scene is viewed natively.
  renderer.set_scene_projection_authority(
      gameplay_projection_authority(false, in.frame.world_projection, renderer.viewport_size(),
                                    in.frame.native_viewport_status, underwater, in.tick));
  const bool viewport_present = in.frame.native_viewport_status != 2;
  const auto frustum =
      world_projection::ViewFrustum::for_frame(in.frame.world_projection, false, viewport_present);
  // An empty viewport is handed over when there is none, so the renderer does not keep the one
  // from an earlier frame.
  renderer.set_native_world_viewport(viewport_present ? renderer_viewport(in.frame.native_viewport)
                                                      : qel_render::NativeWorldViewport{});
  const native_model_frame::NativeWorldViewport* viewport = viewport_present ? &in.frame.native_viewport : nullptr;

  // Sky and terrain light (no weather in the film).
  static_objects::draw_authored_sky_model(renderer, cache, std::nullopt, world.materials, camera, in.tick, viewport,
                                          frustum);
  // Starts the light window around the camera before anything that takes it: the actors, the
  // particle lights, the terrain, the static objects and the rings.
  terrain_light_weather::begin_world_light(in.frame.light_window, fm::raw_from_world(camera.position[0]),
                                           fm::raw_from_world(camera.position[2]), in.frame.explosions, {});

  // Actors.
  world_entities::AuraInput aura = world_entities::AuraTaken{};
  world_entities::EntityPassInputs pass{renderer,
                                        cache,
                                        world.materials,
                                        camera,
                                        in.entities,
                                        fx,
                                        world.buffer,
                                        world.shots,
                                        aura,
                                        in.frame.light_window,
                                        std::nullopt,
                                        viewport,
                                        in.frame.world_projection.has_value(),
                                        frustum,
                                        qel_render::views_natively(renderer.scene_projection_authority()),
                                        {},
                                        false,
                                        {},
                                        in.tick,
                                        world.verbose};
  // Runs before the particles are prepared, so effects that the drains add this frame are there to
  // be prepared and to cast light.
  ActorPass actors{pass, in, {}};
  actors.run();

  // Particles and their light, terrain, static objects, the buffered models.
  const auto particles = prepare_particle_presentation(renderer, camera, in.frame.world_projection, fx, in.entities,
                                                       OPENING_PARTICLE_FAR_LIMIT);
  // Particle lights need the terrain and have to be in the window before the terrain is drawn with
  // it. Empty pool slots are skipped.
  if (terrain != nullptr) {
    for (const auto& particle : fx.pool.particles)
      if (particle) terrain_light_weather::add_particle_light(in.frame.light_window, *particle, *terrain);
    renderer.draw_terrain(*terrain, terrain_palette_bytes(cache), in.terrain_frames, &in.frame.light_window,
                          in.elapsed_us);
  }
  static_objects::draw_static_terrain_objects(
      renderer, cache, world.materials, camera, false,
      in.terrain_frames != nullptr
          ? static_objects::StaticViewSize{in.terrain_frames->view_width, in.terrain_frames->view_depth}
          : static_objects::StaticViewSize{},
      in.frame.light_window, in.tick, fx, viewport, frustum, frustum.enabled);
  // Stays empty when no terrain is loaded, and the buffered models are then flushed without a
  // surface.
  std::optional<qel_render::projection::WorldSurfaceProjection> surface;
  if (terrain != nullptr) surface = qel_render::projection::WorldSurfaceProjection::from_terrain(*terrain, in.tick);
  world.buffer.flush(renderer, surface);

  draw_world_rings(renderer, cache, world.materials, camera, in.frame.light_window, in.entities, actors.result.ring_ids,
                   fx, in.tick, viewport, frustum);
  draw_sea(renderer, terrain, in.tick, in.water_frames);

  // World effects; the film leaves the class-14 sprite count alone.
  const auto drawn =
      draw_world_fx(renderer, cache, world.materials, camera, particles, OPENING_FOG_NEAR, OPENING_FOG_FAR);
  // Needs the slots that were really drawn, so it can only follow the effects draw.
  mark_particles_on_screen(fx, particles, cache, world.materials, drawn.drawn_slots);

  finish_opening_cinematic_frame(renderer, cache, world.materials, in.fonts, in.billboard_sprite, in.tick, in.handoff,
                                 in.frame.full_frame);
}

namespace {

// Feeds the chase camera a made-up subject at the eye's point, with an upright basis, then copies
// the resulting frame into the camera. The ground may be null.
void move_eye(const chase_camera::ChaseCameraGround* ground, Camera& camera, OpeningEye& eye, std::uint32_t elapsed_us,
              std::uint8_t distance_setting) {
  chase_camera::ChaseCameraSubject subject;
  subject.basis.lateral = {UPRIGHT_Q31, 0, 0};
  subject.basis.up = {0, UPRIGHT_Q31, 0};
  subject.basis.forward = {0, 0, UPRIGHT_Q31};
  subject.position_xy = eye.subject_xy;
  subject.position_z = eye.subject_z;
  subject.distance_setting = distance_setting;
  chase_camera::ChaseCameraFrame frame;
  eye.springs.update(frame, subject, ground, elapsed_us);
  gameplay_camera::place_camera(camera, frame);
}

}  // namespace

void advance_opening_camera_eye(const resource_cache::ResourceCache& cache, Camera& camera, OpeningEye& eye,
                                std::uint32_t elapsed_us, std::uint8_t distance_setting) {
  // The ground is a local value and the pointer to it lasts only for this call.
  const auto ground = gameplay_camera::chase_ground(cache);
  move_eye(ground ? &*ground : nullptr, camera, eye, elapsed_us, distance_setting);
}

// The subject point must be set beforehand, since only the springs are reset here. The update then
// runs with no ground and zero elapsed time.
void start_eye_after_load(Camera& camera, OpeningEye& eye, std::uint8_t distance_setting) {
  eye.springs = chase_camera::ChaseCameraState{};
  move_eye(nullptr, camera, eye, 0, distance_setting);
}

}  // namespace qel_game
