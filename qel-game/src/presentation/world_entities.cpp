/*
 * Draws the world's entities for one pass and then, through a separate entry point, the
 * targetter's markers. The entity pass walks the store in order, draws each entity as the player's
 * craft or as an actor, and drains that entity's shots before going on. A draw reports emitter
 * points into a recorder; these become muzzle slots, so shots can leave from where the gun was
 * just drawn. The order draw, stamp, publish or drain therefore matters. Draws share the world
 * random generator through the pass inputs, and culled actors work on a copy of it. Craft and
 * actors go to the submission buffer, while attachments and markers are drawn without one.
 */
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/presentation/world_entities.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <tuple>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/diagnostics/diagnostic_reports.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/class0_actor/queen.hpp"
#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/presentation/muzzle_stamper.hpp"
#include "qel_game/presentation/static_objects.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::world_entities {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::camera::Camera;

constexpr std::uint64_t AURA_MODEL = 245;
constexpr std::uint32_t PLAYER_CRAFT_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
constexpr std::uint64_t HEALTH_MARKER_MODEL = 235;
constexpr std::uint64_t PLAIN_HEALTH_MARKER_MODEL = 239;
constexpr std::uint64_t GROUND_MARKER_MODEL = 236;
constexpr std::uint64_t POSITION_MARKER_MODEL = 237;
constexpr std::uint64_t STYLED_POSITION_MARKER_MODEL = 238;
// The intensity from 0 to 7 is added to this number, so the aura uses sprites 620 to 627.
constexpr std::uint16_t AURA_FIRST_SPRITE = 620;
// Above this level the aura is drawn without taking a random number.
constexpr std::int32_t AURA_ALWAYS_SHOWN = 39999;
// Below this level the flicker divisor is 1, and a remainder by 1 is 0, so the aura is not drawn.
constexpr std::int32_t AURA_FLICKER_FLOOR = 0x4000;
// The body_class value that keeps an entity out of the drawing altogether.
constexpr std::uint32_t BODY_NOT_DRAWN = 4;
constexpr std::string_view ENGINE_NODE = "pl4engine";

// Shared by all passes, so a missing aura model or sprite is told once until
// reset_entity_pass_notices clears it.
bool aura_notice_printed = false;

// Matrices here are row-major with the model's axes as columns. An angle of zero gives the
// identity, and a quarter turn takes the model's x axis to world z.
Mat3f turn_about_vertical(float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c};
}

// The product applies b first and then a, so multiplying on the right turns a model in its own
// space before the outer orientation.
Mat3f multiply(const Mat3f& a, const Mat3f& b) {
  // The loops add into the elements, so they must start at zero.
  Mat3f m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
  return m;
}

// The stored Q31 basis as a rotation whose columns are the model's axes.
Mat3f basis_rotation(const hover::HoverBasis& b) {
  // The axis values are signed with 31 fraction bits, so 0x40000000 becomes 0.5.
  constexpr float Q31 = 1.0f / 2147483648.0f;
  const std::array<const hover::Q31Axis*, 3> axes{&b.lateral, &b.up, &b.forward};
  Mat3f m{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[r * 3 + c] = static_cast<float>((*axes[c])[r]) * Q31;
  return m;
}

// The bits above the low eight of a raw coordinate pick the light cell, and the cast to a byte
// wraps the index into 0 to 255. Raw 0x0312 falls in cell 3, and raw -1 in cell 255.
std::int32_t light_at(const qel_render::TerrainLightWindow& light, const std::array<float, 3>& position) {
  return light.at_cell(static_cast<std::uint8_t>(fm::raw_from_world(position[0]) >> 8),
                       static_cast<std::uint8_t>(fm::raw_from_world(position[2]) >> 8));
}

// A world draw viewed from the camera, so that the far limit applies and the
// actor's frame is asked for the points its model programs place.
model_tree::ModelTreeRenderer viewed_tree(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                          model_color::ModelMaterialCache& materials, const Camera& camera,
                                          std::uint32_t tick) {
  auto tree = model_tree::ModelTreeRenderer::new_world(renderer, cache, materials, std::nullopt, tick);
  tree.view_mode = 1;
  tree.eye = camera.position;
  // With yaw and pitch both zero this is (0, 0, -1), so the camera looks down negative z.
  tree.forward = {std::sin(camera.yaw) * std::cos(camera.pitch), std::sin(camera.pitch),
                  -std::cos(camera.yaw) * std::cos(camera.pitch)};
  return tree;
}

// Adds the light level to a viewed tree. Markers use viewed_tree directly and leave the level as
// the tree sets it.
model_tree::ModelTreeRenderer world_tree(EntityPassInputs& in, std::int32_t light_level) {
  auto tree = viewed_tree(in.renderer, in.cache, in.materials, in.camera, in.tick);
  tree.light_level = light_level;
  return tree;
}

// Collects the emitter points a draw reports, to be handed on once the draw is over.
class EmitterRecorder final : public model_tree::ModelTreeEmitterCallback {
 public:
  void emitter(const actor_emitter_external_frame::EmitterVertex& vertex) override { vertices.push_back(vertex); }
  std::vector<actor_emitter_external_frame::EmitterVertex> vertices;
};

// Packs x into the low and y into the high half of one word, with z apart. Each passes through an
// unsigned 16-bit cast so that a negative x cannot spill into y: x -1, y 2 gives 0x0002FFFF. The
// leading 1 marks the slot as stamped, which stamp_draw_emitter_origin tests.
MuzzleSlot muzzle_of(const actor_emitter_external_frame::EmitterVertex& v) {
  return {1,
          std::uint32_t{static_cast<std::uint16_t>(v.world[0])} |
              (std::uint32_t{static_cast<std::uint16_t>(v.world[1])} << 16),
          static_cast<std::uint16_t>(v.world[2])};
}

// The emitters of an entity type's descriptor, when it has one that names points.
std::optional<model_tree::ModelTreeEmitters> emitters_of(const EntityPassInputs& in, std::uint32_t type,
                                                         const entity::Entity& body, const Vec3f& at,
                                                         EmitterRecorder& recorder) {
  // The result carries the recorder's address, so the recorder must outlive the draw. Every
  // missing step gives an empty result, and the model is then drawn without reporting points.
  const auto* entry = in.cache.global_entity_type(type);
  if (entry == nullptr) return std::nullopt;
  const auto descriptor = qel_formats::collision::CollisionEntry::projectile_emitter_descriptor(entry->subsections);
  if (!descriptor) return std::nullopt;
  const auto references = in.host.emitter_point_references(*descriptor);
  // Two zero references name no point, so nothing is asked of the draw.
  if (references == std::array<std::uint16_t, 2>{}) return std::nullopt;
  // The raw position holds x and y in its low 32 bits and z in the next 16, the split used just
  // below.
  const std::uint64_t raw = body.position_raw();
  return model_tree::ModelTreeEmitters{
      references,
      {{at[0], at[1], at[2]}, static_cast<std::uint32_t>(raw), static_cast<std::uint16_t>(raw >> 32)},
      &recorder};
}

// Only the first phase follows the tick, cut to 16 bits, so it starts again after 65536 ticks. The
// others stay zero.
model_tree::PhaseValues tick_phases(std::uint32_t tick) {
  model_tree::PhaseValues phases{};
  phases[0] = static_cast<std::uint16_t>(tick);
  return phases;
}

void draw_attachments(EntityPassInputs& in, const std::vector<AttachmentDraw>& draws, std::int32_t light_level) {
  for (const AttachmentDraw& d : draws) {
    // An attachment whose model is not in the cache is passed over, and the rest are still drawn.
    if (in.cache.global_model(d.model) == nullptr) continue;
    if (in.viewport != nullptr) {
      // The unsigned 16-bit cast keeps a negative coordinate inside its own lane of the packed
      // word.
      const auto lane = [](float v) { return std::uint64_t{static_cast<std::uint16_t>(fm::raw_from_world(v))}; };
      const std::uint64_t packed = lane(d.position[0]) | (lane(d.position[1]) << 16) | (lane(d.position[2]) << 32);
      if (!world_model_root_in_view(in.cache, d.model, in.viewport->actor_origin_view(packed), in.frustum)) continue;
    }
    auto tree = world_tree(in, light_level);
    // Numbers taken by this draw advance the world's sequence. An attachment culled above has
    // taken none.
    model_tree::WorldRandomDraws draws_from(in.world_fx.random);
    tree.process_random = model_tree::ModelTreeProcessRandom::create(
        &draws_from, &draws_from, {in.camera.yaw, in.camera.pitch, in.camera.mirror});
    tree.draw_linked_with_transform(d.model, d.rotation, d.position, 0, tick_phases(in.tick), nullptr);
  }
}

// Stays false on the early returns of draw_player, which tells draw_world_entities to publish
// queued shots by the undrawn path.
struct PlayerOutcome {
  bool shots_published = false;
};

// Works in a fixed order: attachments, craft, shots, aura. The craft must be drawn before the
// shots are published, because its draw fills the muzzle stamps.
PlayerOutcome draw_player(EntityPassInputs& in, std::uint32_t player_id, EntityPassResult& result) {
  PlayerOutcome outcome;
  const entity::Entity* player = in.entities.find_entity(player_id);
  if (player == nullptr) return outcome;
  const Vec3f at = wrapped_position(player->position, in.camera);
  const auto craft = in.host.craft_orientation(*player);
  // The host's orientation comes first, then the stored basis, and the identity is left when
  // neither exists.
  Mat3f orientation = model_tree::IDENTITY_ROTATION;
  if (craft) {
    orientation = *craft;
  } else if (player->body_basis) {
    orientation = basis_rotation(*player->body_basis);
  }
  std::optional<std::uint64_t> model;
  if (player->active_model) model = *player->active_model;
  // The default stands in only when no active model is set. An active model that is missing from
  // the cache ends the draw instead of falling back.
  if (!model) model = in.default_player_model;
  if (!model || in.cache.global_model(*model) == nullptr) return outcome;

  // Taken once at the player's stored position and shared by the attachments, the craft and the
  // aura.
  const std::int32_t light_level = light_at(in.light, player->position);
  draw_attachments(in, in.host.mind_ball(in.entities, in.world_fx), light_level);
  if (auto reticle = in.host.possession_reticle(in.entities)) {
    // The rings run along the ray from the craft: each is drawn next to the camera.
    for (AttachmentDraw& ring : *reticle) ring.position = wrapped_position(ring.position, in.camera);
    draw_attachments(in, *reticle, light_level);
  } else {
    std::fputs(fmt::format("Possession Ray reticle stopped: {}\n", reticle.error()).c_str(), stderr);
  }

  // The craft itself, buffered with the actors.
  MuzzleSlots stamps{};
  {
    auto tree = world_tree(in, light_level);
    tree.submission_buffer = &in.buffer;
    // The native frame is built from the stored basis, so a craft that has only the host's
    // orientation is drawn without one.
    if (in.viewport != nullptr && player->body_basis) {
      tree.external_frame = model_tree::ModelTreeExternalFrame(model_tree::NativeForm{
          native_model_frame::NativeModelFrame::from_actor(*in.viewport, player->position_raw(), *player->body_basis),
          *in.viewport,
          {}});
    }
    // The tree is handed this object's address, so it has to stay in scope until the draw is over.
    model_tree::WorldRandomDraws draws(in.world_fx.random);
    tree.process_random =
        model_tree::ModelTreeProcessRandom::create(&draws, &draws, {in.camera.yaw, in.camera.pitch, in.camera.mirror});
    PlayerCraftChildTransform engine(in.host.engine_angle());
    EmitterRecorder recorder;
    const auto emitters = emitters_of(in, PLAYER_CRAFT_TYPE, *player, at, recorder);
    // While possessing, no child transform is passed and the engine node gets no extra turn.
    const auto boundary =
        tree.draw_linked_with_transform(*model, orientation, at, 0, tick_phases(in.tick),
                                        in.host.possessing() ? nullptr : &engine, emitters ? &*emitters : nullptr);
    for (const auto& v : recorder.vertices) {
      const MuzzleSlot muzzle = muzzle_of(v);
      // Only selectors 0 and 1 have a stamp slot. A later point with the same selector replaces
      // the earlier one, and a slot with no point stays empty.
      if (v.local_selector == 0 || v.local_selector == 1) stamps[static_cast<std::size_t>(v.local_selector)] = muzzle;
      // All reported points go to the result, packed upward from the low bits as selector, x, y,
      // z, 16 bits each. Selector 1 at (1, 2, 3) gives 0x0003000200010001.
      result.player_emitters.push_back((((std::uint64_t{muzzle.z} << 32) | muzzle.xy) << 16) |
                                       static_cast<std::uint16_t>(v.local_selector));
    }
    if (boundary) diagnostic_reports::report_actor_emitter_boundary(0, *model, *boundary);
  }
  // Runs even when no point was reported; the slots are then empty.
  in.host.publish_player_shots(in.entities, in.world_fx, stamps);
  outcome.shots_published = true;

  // The shield aura, once per pass.
  ShieldAuraDecision decision;
  // The aura input is used up by the first player draw that gets this far, so a second one with
  // the same inputs is fatal.
  if (std::holds_alternative<AuraTaken>(in.aura)) qel_core::fatal_stop("one player draw per intrusive pass");
  if (const auto* replay = std::get_if<AuraReplay>(&in.aura)) {
    // A replayed decision touches neither the aura state nor the generator, so repeating a pass
    // does not step the aura twice. Live input advances both.
    decision = replay->decision;
  } else if (const auto* live = std::get_if<AuraLive>(&in.aura); live != nullptr && live->state != nullptr) {
    decision = step_shield_aura(*live->state, in.host.shield(), in.tick, in.world_fx.random);
  }
  // Marked as taken even when the decision is not to draw, so the check above covers that case
  // too.
  in.aura = AuraTaken{};
  result.aura = decision;
  if (decision.drawn) {
    // Reads back the layout step_shield_aura packs: intensity in bits 48 to 50, yaw in bits 32 to
    // 47.
    const auto intensity = static_cast<std::uint16_t>((decision.parameters >> 48) & 7);
    // Both the shape and the sprite for this intensity must exist, otherwise the aura is left out
    // and the craft remains.
    const bool present = in.cache.global_model(AURA_MODEL) != nullptr &&
                         in.materials.sprite_dimensions(in.cache.layers(), AURA_FIRST_SPRITE + intensity).has_value();
    if (!present) {
      if (!aura_notice_printed) {
        aura_notice_printed = true;
        std::fputs("Player shield aura suppressed: authored model245/sprite missing\n", stderr);
      }
    } else if (in.viewport == nullptr ||
               world_model_root_in_view(in.cache, AURA_MODEL, in.viewport->actor_origin_view(player->position_raw()),
                                        in.frustum)) {
      const auto yaw_word = static_cast<std::uint16_t>(decision.parameters >> 32);
      // The 16-bit word spans one full turn, so 0x4000 is a quarter turn.
      const float yaw = static_cast<float>(yaw_word) * 2.0f * std::numbers::pi_v<float> / 65536.0f;
      auto tree = world_tree(in, light_level);
      tree.submission_buffer = &in.buffer;
      // The aura is its model's shape in the shield's sprite of this intensity.
      tree.material_override =
          static_cast<std::uint16_t>(model_color::MATERIAL_SPRITE | (AURA_FIRST_SPRITE + intensity));
      // The spin is on the right of the product, so the aura turns about the craft's own up axis
      // even when the craft is tilted.
      tree.draw_linked_with_transform(AURA_MODEL, multiply(orientation, turn_about_vertical(yaw)), at, 0,
                                      tick_phases(in.tick), nullptr);
    }
  }
  return outcome;
}

// The actor's two drawn-muzzle slots start empty and take the points its draw
// reported; its aim-and-fire runtime hears of each, and its first refusal is told.
void record_drawn_muzzles(EntityPassInputs& in, std::uint32_t id,
                          const std::vector<actor_emitter_external_frame::EmitterVertex>& vertices) {
  entity::Entity* actor = in.entities.find_entity(id);
  if (actor == nullptr) return;
  // Cleared before the points are looked at, so a draw that reports none leaves both slots empty
  // and not at an older position.
  actor->drawn_muzzles = {};
  std::optional<std::string> refused;
  for (const auto& v : vertices) {
    if (v.local_selector != 0 && v.local_selector != 1) continue;
    const auto slot = static_cast<std::uint16_t>(v.local_selector);
    const MuzzleSlot muzzle = muzzle_of(v);
    // The host call below receives the store as changeable, so the actor is looked up again for
    // each point instead of keeping a pointer across calls. The entity must still be in the store
    // when the next point comes.
    in.entities.find_entity(id)->drawn_muzzles[slot] = muzzle;
    if (auto error = in.host.stamp_draw_emitter_origin(in.entities, id, slot, muzzle); error && !refused)
      refused = std::move(error);
  }
  if (refused) std::fputs(fmt::format("Entity {} draw muzzle stamp stopped: {}\n", id, *refused).c_str(), stderr);
}

}  // namespace

// Decides from the entity's own state whether it may be drawn; position and view are tested later
// in draw_actor.
bool admitted_for_drawing(const entity::Entity& e) {
  const auto& s = e.state_flags;
  // With the bit in neither the value nor the known mask the entity passes, and with it in both it
  // passes too. Known but clear, or set but not known, keeps it out.
  if (((s.value | s.known_mask) & entity::state_bit::VIEW_DETAIL) != 0 &&
      (s.value & s.known_mask & entity::state_bit::VIEW_DETAIL) == 0)
    return false;
  return e.live == 1 && e.body_class != BODY_NOT_DRAWN && e.active_model.has_value();
}

namespace {

// Rejects by state, then by model, then by view, and only then chooses an orientation and submits
// the model.
void draw_actor(EntityPassInputs& in, std::uint32_t id, EntityPassResult& result) {
  const entity::Entity* actor = in.entities.find_entity(id);
  if (actor == nullptr || !admitted_for_drawing(*actor)) return;
  const std::uint64_t model = *actor->active_model;
  const auto* entry = in.cache.global_model(model);
  if (entry == nullptr) return;
  const Vec3f at = wrapped_position(actor->position, in.camera);
  // The free camera tests the wrapped position against its own view area. Otherwise the pass's
  // view classifies the stored position, and only the in-view, detailed class goes on.
  if (in.free_camera) {
    const float fx = std::sin(in.camera.yaw) * std::cos(in.camera.pitch);
    const float fz = -std::cos(in.camera.yaw) * std::cos(in.camera.pitch);
    if (!static_objects::free_camera_entity_view_contains_position(in.camera.position[0], in.camera.position[2], fx, fz,
                                                                   in.free_camera_view.width, in.free_camera_view.depth,
                                                                   at[0], at[2]))
      return;
  } else if (in.view.classify(actor->position) != entity_view_detail::IN_VIEW_AND_DETAILED) {
    return;
  }
  bool culled = false;
  if (in.viewport != nullptr && in.world_projection_present &&
      !world_model_root_in_view(in.cache, model, in.viewport->actor_origin_view(actor->position_raw()), in.frustum)) {
    // Under native authority a culled actor still gets its place in the ring but is not drawn, so
    // its drawn muzzles keep their earlier values.
    if (in.native_authority) {
      result.ring_ids.push_back(id);
      return;
    }
    // Without native authority the culled actor is still submitted, and the flag keeps its random
    // draws off the world's sequence.
    culled = true;
  }

  // A camera-facing model ignores both the stored basis and the heading.
  const bool facing = model_tree::model_is_camera_facing_actor(*entry);
  Mat3f orientation;
  if (facing) {
    orientation = camera_facing_orientation(in.camera, at);
  } else if (actor->body_basis) {
    orientation = basis_rotation(*actor->body_basis);
  } else {
    // A heading of half pi gives no turn at all; other headings turn the opposite way to their
    // growth.
    orientation = turn_about_vertical(std::numbers::pi_v<float> / 2.0f - actor->heading);
  }

  // The native frame is built from the stored basis, so it is not asked for when the model has
  // been given a camera-facing orientation instead.
  submit_actor_model(in, {id, model, orientation, at, actor->body_basis.has_value() && !facing, culled}, result);
}

void drain_shots(EntityPassInputs& in, std::uint32_t id) {
  report_shot_drain("Playing", id, in.host.drain_entity_shots(in.entities, in.world_fx, in.cache, id), in.verbose);
}

}  // namespace

void report_shot_drain(std::string_view pass, std::uint32_t id, const std::expected<std::size_t, std::string>& drained,
                       bool verbose) {
  // The drawing passes run on the main thread only.
  static std::set<std::tuple<std::string, std::uint32_t, std::string>> reported;
  if (!drained) {
    // The same pass, entity and error text is printed once per run unless verbose is set. A new
    // text for the same entity is printed again. The set is not cleared by
    // reset_entity_pass_notices.
    const bool first = reported.emplace(std::string(pass), id, drained.error()).second;
    if (first || verbose) {
      std::fputs(fmt::format("{} entity {} shot drain stopped: {}\n", pass, id, drained.error()).c_str(), stderr);
    }
  } else if (verbose && *drained > 0) {
    // Successful drains are told only in verbose mode, and only when at least one shot left.
    std::fputs(fmt::format("{} entity {}: drained {} shot(s)\n", pass, id, *drained).c_str(), stderr);
  }
}

std::expected<std::size_t, std::string> PlayerDrawHost::drain_entity_shots(entity::EntityManager& entities,
                                                                          world_fx::WorldFx& world_fx,
                                                                          const resource_cache::ResourceCache& cache,
                                                                          std::uint32_t entity_id) {
  // The context keeps a pointer to this local stamper, so it must not be used after this call
  // returns.
  const muzzle_stamper::TransformPassMuzzleStamper stamper(cache);
  intro2_projectiles::DrainContext context{};
  context.stamper = &stamper;
  context.cache = &cache;
  context.verbose = qel_core::verbose();
  context.prefix = "Entity ";
  const auto drained = intro2_projectiles::drain_intro2_projectile_source(entities, world_fx, context, entity_id);
  if (!drained) return std::unexpected(drained.error().text);
  // A drain that succeeds without giving a count is reported as zero shots, so callers see a
  // failure only through the error text.
  return static_cast<std::size_t>(drained->value_or(0));
}

// Lets the shown level trail a falling shield, and decides from it whether the aura appears in
// this tick. Outside the two cases that skip it, a call takes one random number, so the world's
// sequence depends on how often this runs.
ShieldAuraDecision step_shield_aura(ShieldAuraState& state, std::int32_t shield, std::uint32_t tick,
                                    qel_formats::world_random::WorldRandom& random) {
  // With no shield and nothing left to fade, no random number is taken.
  if (shield == 0 && state.level == 0) return {};
  // Positive when the shield has dropped below the shown level, and negative when it has risen.
  const std::int32_t d = fm::wrap_sub(state.level, shield);
  // A drop of more than 4 closes by a quarter of the gap per step: level 1000 with shield 600 goes
  // to 900, then to 825. Smaller drops and all rises are taken over at once, so the level does not
  // creep forever over the last few units.
  state.level = d > 4 ? std::max(state.level - d / 4, 0) : shield;
  const std::int32_t level = state.level;
  bool drawn = level > AURA_ALWAYS_SHOWN;
  if (!drawn) {
    // Level 20000 gives a divisor of 2 and shows the aura about half the time; 39999 gives 4 and
    // shows it about three times in four.
    const std::uint32_t divisor = level < AURA_FLICKER_FLOOR ? 1u : static_cast<std::uint32_t>(level >> 13);
    drawn = ((random.next() >> 16) % divisor) != 0;
  }
  // The strength comes from the gap before the level moved, one step per 1000 lost. A gap of 3500
  // gives 3, and a rising shield gives 0.
  const std::uint64_t intensity = static_cast<std::uint64_t>(std::clamp(d / 1000, 0, 7));
  // Taken from bits 8 to 23 of the stored parameters, which this function reads but does not
  // update.
  const std::uint64_t yaw = (state.parameters >> 8) & 0xFFFF;
  // The tick fills the low 32 bits, with yaw and intensity above it; draw_player unpacks the same
  // layout.
  return {drawn, std::uint64_t{tick} | (yaw << 32) | (intensity << 48)};
}

Mat3f PlayerCraftChildTransform::transform(std::optional<std::string_view> child_name, const Mat3f& rotation) {
  // Unnamed children and all other nodes keep the rotation they came with.
  if (!child_name || *child_name != ENGINE_NODE) return rotation;
  const float c = std::cos(engine_angle_);
  const float s = std::sin(engine_angle_);
  // This is the turn about the vertical with the angle's sign reversed, applied in the node's own
  // space.
  return multiply(rotation, {c, 0.0f, s, 0.0f, 1.0f, 0.0f, -s, 0.0f, c});
}

Mat3f vertical_turn(float angle) { return turn_about_vertical(angle); }
Mat3f stored_basis_rotation(const hover::HoverBasis& basis) { return basis_rotation(basis); }
// Negates only the model's x axis, which also reverses the handedness of the basis.
Mat3f mirrored_x(const Mat3f& orientation) { return multiply(orientation, {-1, 0, 0, 0, 1, 0, 0, 0, 1}); }

Mat3f camera_facing_orientation(const Camera& camera, const Vec3f& at) {
  const float dx = camera.position[0] - at[0];
  const float dz = camera.position[2] - at[2];
  // Only the horizontal offset counts, so a camera above or below does not tilt the model. When
  // the two almost coincide on the ground plane, the yaw is held at zero instead of following
  // rounding noise.
  const float yaw = std::fabs(dx) + std::fabs(dz) <= 1e-6f ? 0.0f : std::atan2(dx, dz);
  const Mat3f turned = turn_about_vertical(yaw);
  return camera.mirror ? mirrored_x(turned) : turned;
}

// Gives the copy of a position nearest the camera in a world that repeats every 256 units in x and
// z. With the camera at 10, a position of 250 becomes -6. Height does not repeat and is left
// alone.
Vec3f wrapped_position(const std::array<float, 3>& position, const Camera& camera) {
  const auto wrap = [](float v, float c) {
    float d = v - c;
    // Truncation leaves the offset between -256 and 256; the next two steps bring it to at least
    // -128 and below 128.
    d -= 256.0f * std::trunc(d / 256.0f);
    if (d < 0.0f) d += 256.0f;
    if (d >= 128.0f) d -= 256.0f;
    return d + c;
  };
  return {wrap(position[0], camera.position[0]), position[1], wrap(position[2], camera.position[2])};
}

void reset_entity_pass_notices() { aura_notice_printed = false; }

// Draws one actor with an orientation and position already chosen, then stamps its muzzles. The
// caller has done the view tests.
void submit_actor_model(EntityPassInputs& in, const ActorModelSubmission& s, EntityPassResult& result) {
  const entity::Entity* actor = in.entities.find_entity(s.id);
  if (actor == nullptr) return;
  auto tree = world_tree(in, light_at(in.light, actor->position));
  tree.submission_buffer = &in.buffer;
  if (in.viewport != nullptr && s.native_frame && actor->body_basis) {
    tree.external_frame = model_tree::ModelTreeExternalFrame(model_tree::NativeForm{
        native_model_frame::NativeModelFrame::from_actor(*in.viewport, actor->position_raw(), *actor->body_basis),
        *in.viewport,
        {}});
  }
  // An actor drawn although culled draws from a copy of the generator, so the
  // world's sequence does not move for it.
  qel_formats::world_random::WorldRandom copy = in.world_fx.random;
  model_tree::WorldRandomDraws draws(s.culled ? copy : in.world_fx.random);
  tree.process_random =
      model_tree::ModelTreeProcessRandom::create(&draws, &draws, {in.camera.yaw, in.camera.pitch, in.camera.mirror});
  EmitterRecorder recorder;
  const auto emitters = emitters_of(in, actor->entity_type, *actor, s.at, recorder);
  const auto boundary = tree.draw_linked_with_transform(s.model, s.orientation, s.at, 0, tick_phases(in.tick), nullptr,
                                                        emitters ? &*emitters : nullptr);
  // Must follow the draw, which fills the recorder. It also runs with no points, and that empties
  // the actor's slots.
  record_drawn_muzzles(in, s.id, recorder.vertices);
  if (boundary) diagnostic_reports::report_actor_emitter_boundary(s.id, s.model, *boundary);
  // Ring ids are added in drawing order.
  result.ring_ids.push_back(s.id);
}

// Visits the store by index and not by iterator, because hosts called on the way may change the
// store.
EntityPassResult draw_world_entities(EntityPassInputs& in) {
  EntityPassResult result;
  bool shots_published = false;
  std::size_t index = 0;
  // The size is read again each round, so entities appended by a drain are visited in this same
  // pass.
  while (index < in.entities.entities().size()) {
    // The id is copied out, since a reference into the store might not survive the draw and drain.
    const std::uint32_t id = in.entities.entities()[index].id;
    if (in.entities.player_id && *in.entities.player_id == id) {
      // The draw stands left of the || so that it runs whatever the flag already holds.
      shots_published = draw_player(in, id, result).shots_published || shots_published;
    } else {
      draw_actor(in, id, result);
    }
    // Drains after the draw so that the muzzles of this pass are in place. It also runs for
    // entities that were not drawn, whose shots still have to leave.
    drain_shots(in, id);
    // Continue after the entity wherever it now stands: a drain may have
    // appended entities, and the store is followed as it is.
    const entity::Entity* again = in.entities.find_entity(id);
    index = again != nullptr ? static_cast<std::size_t>(again - in.entities.entities().data()) + 1 : index + 1;
  }
  // Covers a pass where the player was absent or had no usable model: queued shots are published
  // without drawn muzzle stamps.
  if (!shots_published && in.host.player_shots_queued()) in.host.publish_undrawn_player_shots(in.entities, in.world_fx);
  return result;
}

// An empty result means stamped or nothing to do; a text means the type-47 runtime refused the
// point.
std::optional<std::string> WeaponPresentationHost::stamp_draw_emitter_origin(entity::EntityManager& entities,
                                                                           std::uint32_t entity_id, std::uint16_t slot,
                                                                           const MuzzleSlot& muzzle) {
  // A drawn queen's gun takes its muzzle's position and aims for two live ticks.
  entity::Entity* e = entities.find_entity(entity_id);
  if (e == nullptr || muzzle.stamped == 0) return std::nullopt;
  // The z word is unsigned in the slot and made signed again here, so 0xFFFF becomes -1.
  queen::stamp_gun_muzzle(*e, slot, muzzle.xy, static_cast<std::int16_t>(muzzle.z));
  // A type-47 gunner's queued shots leave from where its muzzle was drawn.
  if (e->type47_aim && slot < 2) {
    auto& runtime = *e->type47_aim;
    // The slot test above keeps this index within the two muzzle references.
    const auto request =
        shared_type47::origin_request(slot, runtime.parameters.muzzle_references[slot], muzzle.xy, muzzle.z);
    if (const auto stamped = shared_type47::stamp_draw_emitter_origin(runtime, entity_id, request); !stamped)
      return shared_type47::debug_text(stamped.error());
  }
  return std::nullopt;
}

std::optional<Mat3f> WeaponPresentationHost::entity_pair_to_world(const entity::Entity& target) const {
  // The pair code's orientation holds the model's axes as rows; the drawing
  // takes them as columns.
  const auto rows = oriented_model_contact::entity_pair_to_world(target);
  // With no pair orientation the result is empty, and draw_health_marker then leaves its marker
  // out.
  if (!rows) return std::nullopt;
  Mat3f m{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) m[r * 3 + c] = (*rows)[c][r];
  return m;
}

TargetHealth WeaponPresentationHost::target_health(const entity::Entity& target) const {
  // Unknown health counts as 0. The other two fields are zero, so this host does not trip the
  // marker's no_health test.
  const auto* health = target.health_state.known_value();
  return {0, health != nullptr ? static_cast<std::int32_t>(*health) : 0, 0};
}

std::uint16_t model_size_word(const qel_formats::models::ModelEntry& model) {
  // The entry's word at +12: the collision program's first word, or without
  // one the first word of the slot table.
  if (model.collision_program.size() >= 2) return qel_formats::bytes::load_u16(model.collision_program.data());
  if (!model.slots.empty()) return model.slots[0].kind;
  // With neither source the size is 0, which gives the health marker its smallest size phase.
  return 0;
}

namespace {

using targetter::TargetterState;

// Raw coordinates count 256 to a world unit, so raw 384 is 1.5 before wrapping.
Vec3f raw_position_near_camera(const std::array<std::int16_t, 3>& raw, const Camera& camera) {
  return wrapped_position(
      {static_cast<float>(raw[0]) / 256.0f, static_cast<float>(raw[1]) / 256.0f, static_cast<float>(raw[2]) / 256.0f},
      camera);
}

// Casting each part to unsigned 16 bits first stops a negative coordinate from setting the lanes
// above it.
std::uint64_t packed_raw(const std::array<std::int16_t, 3>& raw) {
  return std::uint64_t{static_cast<std::uint16_t>(raw[0])} | (std::uint64_t{static_cast<std::uint16_t>(raw[1])} << 16) |
         (std::uint64_t{static_cast<std::uint16_t>(raw[2])} << 32);
}

// The view test uses the packed raw position while the draw uses the wrapped one, so callers must
// pass both for the same point.
void draw_marker(TargetterMarkerInputs& in, std::uint64_t model, const Mat3f& rotation, const Vec3f& at,
                 std::uint64_t packed, const model_tree::PhaseValues& phases) {
  if (in.cache.global_model(model) == nullptr) return;
  if (in.viewport != nullptr &&
      !world_model_root_in_view(in.cache, model, in.viewport->actor_origin_view(packed), in.frustum))
    return;
  auto tree = viewed_tree(in.renderer, in.cache, in.materials, in.camera, in.tick);
  tree.draw_linked_with_transform(model, rotation, at, 0, phases, nullptr);
}

void draw_health_marker(TargetterMarkerInputs& in) {
  TargetterState& t = in.targetter;
  const targetter::TargetSlot* slot = nullptr;
  // The second target wins whenever slot_b is set; slot_a is looked at only when it is not.
  if (t.slot_b != 0) {
    slot = &t.targets[1];
  } else if (t.slot_a < TargetterState::NO_SLOT_A_TARGET) {
    slot = &t.targets[0];
  }
  if (slot == nullptr || slot->tag != 1) return;
  const std::uint64_t model =
      (t.marker_flags & TargetterState::HEALTH_MARKER_STYLE) != 0 ? HEALTH_MARKER_MODEL : PLAIN_HEALTH_MARKER_MODEL;
  const entity::Entity* target = in.entities.find_entity(slot->entity_id);
  if (target == nullptr || target->live != 1) return;
  const auto& state = target->state_flags;
  using entity::state_bit::DEAD;
  using entity::state_bit::DYING_MODEL;
  // The target must be known to be alive; an unknown DEAD bit hides the marker just as a set one
  // does.
  if ((state.known_mask & DEAD) == 0 || (state.value & DEAD) != 0) return;
  // The model that sizes the marker: the dying one while the target dies.
  if ((state.known_mask & (DYING_MODEL | DEAD)) != (DYING_MODEL | DEAD)) return;
  // Slot 1 holds the dying model and slot 0 the normal one. An empty slot ends the draw at the
  // next check.
  const auto& sizing_number = target->model_slots[(state.value & DYING_MODEL) != 0 ? 1 : 0];
  const auto* sizing = sizing_number ? in.cache.global_model(*sizing_number) : nullptr;
  if (sizing == nullptr || in.cache.global_entity_type(target->entity_type) == nullptr) return;
  const TargetHealth health = in.host.target_health(*target);
  // Bit 0 hides the marker. Any other nonzero value still draws it, but with the maximum passed as
  // 0.
  if ((health.no_health & 1) != 0) return;
  const auto basis = in.host.entity_pair_to_world(*target);
  if (!basis) return;
  const std::uint16_t channel =
      targetter::targetter_health_channel(health.health, health.no_health != 0 ? 0 : health.maximum);

  // Advances by frame time, and only when the marker gets this far, so a hidden marker does not
  // spin. One turn is 65536 steps of 32 microseconds, about 2.1 seconds.
  t.spin += in.frame_us / 32;
  const float yaw =
      static_cast<float>(static_cast<std::uint16_t>(t.spin)) * 2.0f * std::numbers::pi_v<float> / 65536.0f;
  const Mat3f rotation = multiply(*basis, qel_render::camera::orientation_from_ypr(yaw, 0.0f, yaw / 2.0f));
  model_tree::PhaseValues phases{};
  phases[0] = static_cast<std::uint16_t>(in.tick);
  // The cap before the addition keeps the sum in 16 bits, between 0x1000 and 0xFFFF. Size 100
  // gives 12800 + 4096 = 16896, and sizes from 480 up all give 0xFFFF.
  phases[1] = static_cast<std::uint16_t>(
      std::min<std::uint32_t>(std::uint32_t{model_size_word(*sizing)} * 128, 0xEFFF) + 0x1000);
  phases[2] = channel;
  draw_marker(in, model, rotation, wrapped_position(target->position, in.camera), target->position_raw(), phases);
}

// The player's orientation as its craft is drawn.
Mat3f player_orientation(const TargetterMarkerInputs& in, const entity::Entity& player) {
  // Keeps the same order of choice as draw_player, so markers turn with the craft.
  if (const auto craft = in.host.craft_orientation(player)) return *craft;
  if (player.body_basis) return basis_rotation(*player.body_basis);
  return model_tree::IDENTITY_ROTATION;
}

Vec3f normalised(const Vec3f& v) {
  // There is no test for zero length, so callers must pass a vector that has some extent.
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A basis lying on the ground at `raw` and facing along the player's heading:
// its forward axis climbs from the position's height to the height one cell ahead.
Mat3f ground_basis(const qel_formats::terrain::TerrainGrid& terrain, const std::array<std::int16_t, 3>& raw,
                   const Mat3f& player) {
  // Elements 2 and 8 are the x and z of the third column, the forward axis.
  const float fx = player[2];
  const float fz = player[8];
  const float length = std::sqrt(fx * fx + fz * fz);
  // A craft pointing almost straight up or down has no usable heading, and its own orientation is
  // returned.
  if (length < 1.0f / 8388608.0f) return player;
  // Each part rounds to -1, 0 or 1, so the marker takes one of eight directions: (0.6, 0.8)
  // becomes (1, 1). The larger part is at least 0.7, so the two are not both zero.
  const auto step = [&](float c) { return static_cast<std::int32_t>(std::lround(c / length)); };
  const std::int32_t sx = step(fx);
  const std::int32_t sz = step(fz);
  const auto height = [&](std::int32_t x, std::int32_t z) {
    // The casts to 16 bits wrap a step that leaves the map's edge round to the other side.
    return std::int32_t{qel_render::gl_backend::retail_terrain_height_raw(terrain.cells, static_cast<std::uint16_t>(x),
                                                                          static_cast<std::uint16_t>(z))};
  };
  const std::int32_t here = height(raw[0], raw[2]);
  const std::int32_t ahead = height(raw[0] + sx * 256, raw[2] + sz * 256);
  const Vec3f forward =
      normalised({static_cast<float>(sx * 256), static_cast<float>(ahead - here), static_cast<float>(sz * 256)});
  // Forward has a horizontal part, so it is not parallel to the vertical and the cross product has
  // a length. Right stays level while up leans with the slope.
  const Vec3f right = normalised(cross({0.0f, 1.0f, 0.0f}, forward));
  const Vec3f up = cross(forward, right);
  return {right[0], up[0], forward[0], right[1], up[1], forward[1], right[2], up[2], forward[2]};
}

void draw_position_marker(TargetterMarkerInputs& in) {
  const TargetterState& t = in.targetter;
  if (!in.entities.player_id) return;
  const entity::Entity* player = in.entities.find_entity(*in.entities.player_id);
  if (player == nullptr) return;
  const Mat3f orientation = player_orientation(in, *player);
  model_tree::PhaseValues phases{};
  phases[0] = static_cast<std::uint16_t>(in.tick);
  // Either style flag selects the second marker position and takes precedence over the ground
  // marker. The health style alone gives the plain model.
  if ((t.marker_flags & (TargetterState::HEALTH_MARKER_STYLE | TargetterState::POSITION_MARKER_STYLE)) != 0) {
    const auto& b = t.marker_positions[1];
    const std::uint64_t model = (t.marker_flags & TargetterState::POSITION_MARKER_STYLE) != 0
                                    ? STYLED_POSITION_MARKER_MODEL
                                    : POSITION_MARKER_MODEL;
    draw_marker(in, model, orientation, raw_position_near_camera(b, in.camera), packed_raw(b), phases);
    return;
  }
  if ((t.marker_flags & TargetterState::POSITION_MARKER_A) == 0) return;
  const auto& layers = in.cache.layers();
  // The layers are searched from the last to the first, so the last one that holds terrain
  // provides the heights.
  const auto terrain = std::ranges::find_if(
      layers.rbegin(), layers.rend(), [](const resource_cache::CacheLayer& l) { return l.level.terrain.has_value(); });
  if (terrain == layers.rend()) return;
  const auto& a = t.marker_positions[0];
  draw_marker(in, GROUND_MARKER_MODEL, ground_basis(*terrain->level.terrain, a, orientation),
              raw_position_near_camera(a, in.camera), packed_raw(a), phases);
}

}  // namespace

void draw_targetter_markers(TargetterMarkerInputs& in) {
  // A disabled targetter or empty flags draw nothing, and the health marker's spin also stands
  // still.
  if ((in.targetter.enabled & 1) == 0 || in.targetter.marker_flags == 0) return;
  // The two markers are independent: one that gives up early does not stop the other.
  draw_health_marker(in);
  draw_position_marker(in);
}

}  // namespace qel_game::world_entities
