#pragma once

// The entity pass of the world frame: every visible actor becomes a model
// submission in the frame's buffer, the player's craft is drawn with its
// attachments (mind ball, possession reticle, shield aura), and every actor's
// queued shots are drained right after it is drawn. The pass follows the
// store even when a drain appends entities.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/presentation/entity_view_detail.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/craft/targetter.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_light.hpp"

namespace qel_game::entity {
class EntityManager;
}  // namespace qel_game::entity
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::world_entities {

using model_tree::Mat3f;
using model_tree::Vec3f;

// Where a weapon muzzle was drawn.
using MuzzleSlot = entity::DrawnMuzzleSlot;
using MuzzleSlots = entity::DrawnMuzzleSlots;

// The shield aura the player's draw keeps between frames: the displayed level
// and a parameter word whose bits 8 to 23 turn the aura.
struct ShieldAuraState {
  std::int32_t level = 0;
  std::uint32_t parameters = 0;
  friend constexpr bool operator==(const ShieldAuraState&, const ShieldAuraState&) = default;
};

// A frame's aura: whether it was drawn, and the tick (bits 0-31), yaw word
// (32-47) and intensity (48-50) it was drawn with.
struct ShieldAuraDecision {
  bool drawn = false;
  std::uint64_t parameters = 0;
  friend constexpr bool operator==(const ShieldAuraDecision&, const ShieldAuraDecision&) = default;
};

struct AuraLive {
  ShieldAuraState* state = nullptr;
};
struct AuraReplay {
  ShieldAuraDecision decision;
};
struct AuraTaken {};
using AuraInput = std::variant<AuraLive, AuraReplay, AuraTaken>;

// One live frame of the aura: the displayed level closes on the shield by a
// quarter of the gap per frame (snapping once the gap is 4 or less) and the
// aura flickers below 40000, drawn never below 0x4000.
ShieldAuraDecision step_shield_aura(ShieldAuraState& state, std::int32_t shield, std::uint32_t tick,
                                    qel_formats::world_random::WorldRandom& random);

// The player craft's child transform: the engine node turns by the craft's
// engine angle about its vertical axis; every other node is left as it is.
class PlayerCraftChildTransform final : public model_tree::ModelTreeChildTransform {
 public:
  explicit PlayerCraftChildTransform(float engine_angle) : engine_angle_(engine_angle) {}
  Mat3f transform(std::optional<std::string_view> child_name, const Mat3f& rotation) override;

 private:
  float engine_angle_;
};

// A model drawn at once with the player: a mind-ball spin or a reticle record.
struct AttachmentDraw {
  std::uint64_t model = 0;
  Mat3f rotation = model_tree::IDENTITY_ROTATION;
  Vec3f position{};
};

// What the targetter's health marker reads of its target.
struct TargetHealth {
  std::uint8_t no_health = 0;  // bit 0: no marker at all
  std::int32_t health = 0;
  std::int32_t maximum = 0;  // the type's; 0 when the target has no health
};

// What the pass needs of the owners of weapons, aim and targets beside the
// player's craft. The defaults stand for a world without emitting weapons.
class WeaponPresentationHost {
 public:
  virtual ~WeaponPresentationHost() = default;
  // The two point references of an emitter descriptor (0: none).
  virtual std::array<std::uint16_t, 2> emitter_point_references(
      const qel_formats::collision::ProjectileEmitterDescriptor&) const {
    return {};
  }
  // Hands a drawn muzzle to the actor's aim-and-fire runtime, when it has one; why it refused.
  // By default only a queen's guns hear of their muzzles.
  virtual std::optional<std::string> stamp_draw_emitter_origin(entity::EntityManager& entities, std::uint32_t entity_id,
                                                               std::uint16_t slot, const MuzzleSlot& muzzle);
  // The target's model-to-world rotation; none without a basis to draw it by.
  virtual std::optional<Mat3f> entity_pair_to_world(const entity::Entity& target) const;
  virtual TargetHealth target_health(const entity::Entity& target) const;
};

// What the player's draw and the shot drains need of the craft, possession
// and weapons, which the simulation owns.
class PlayerDrawHost : public WeaponPresentationHost {
 public:
  // The craft's orientation while the player's craft flag is set; none makes
  // the draw use the entity's stored basis.
  virtual std::optional<Mat3f> craft_orientation(const entity::Entity& player) const = 0;
  virtual float engine_angle() const = 0;
  virtual bool possessing() const = 0;
  virtual std::int32_t shield() const = 0;
  // The mind ball's spin records (each stepping `world_fx`'s generator as it spins).
  virtual std::vector<AttachmentDraw> mind_ball(const entity::EntityManager& entities, world_fx::WorldFx& world_fx) = 0;
  // The possession reticle's records, or why it stopped (the lock is reset then).
  virtual std::expected<std::vector<AttachmentDraw>, std::string> possession_reticle(
      const entity::EntityManager& entities) = 0;
  virtual bool player_shots_queued() const = 0;
  virtual void publish_player_shots(entity::EntityManager& entities, world_fx::WorldFx& world_fx,
                                    const MuzzleSlots& stamps) = 0;
  // The same when the craft was not drawn this frame: its shots have no muzzles to leave from.
  virtual void publish_undrawn_player_shots(entity::EntityManager& entities, world_fx::WorldFx& world_fx) {
    publish_player_shots(entities, world_fx, {});
  }
  // Drains the entity's queued shots into the world effects: how many, or why
  // it stopped. By default the shooter families' shot drain runs, a muzzle
  // the draw did not stamp found by walking the model in `cache`.
  virtual std::expected<std::size_t, std::string> drain_entity_shots(entity::EntityManager& entities,
                                                                     world_fx::WorldFx& world_fx,
                                                                     const resource_cache::ResourceCache& cache,
                                                                     std::uint32_t entity_id);
};

// A host with no craft state, no possession and no shots.
class NoPlayerCraftHost : public PlayerDrawHost {
 public:
  std::optional<Mat3f> craft_orientation(const entity::Entity&) const override { return std::nullopt; }
  float engine_angle() const override { return 0.0f; }
  bool possessing() const override { return false; }
  std::int32_t shield() const override { return 0; }
  std::vector<AttachmentDraw> mind_ball(const entity::EntityManager&, world_fx::WorldFx&) override { return {}; }
  std::expected<std::vector<AttachmentDraw>, std::string> possession_reticle(const entity::EntityManager&) override {
    return std::vector<AttachmentDraw>{};
  }
  bool player_shots_queued() const override { return false; }
  void publish_player_shots(entity::EntityManager&, world_fx::WorldFx&, const MuzzleSlots&) override {}
};

struct EntityPassInputs {
  qel_render::Renderer& renderer;
  const resource_cache::ResourceCache& cache;
  model_color::ModelMaterialCache& materials;
  const qel_render::camera::Camera& camera;
  entity::EntityManager& entities;
  world_fx::WorldFx& world_fx;
  model_tree::ModelTreeSubmissionBuffer& buffer;
  PlayerDrawHost& host;
  AuraInput& aura;
  const qel_render::TerrainLightWindow& light;
  std::optional<std::uint64_t> default_player_model;
  const native_model_frame::NativeWorldViewport* viewport = nullptr;
  bool world_projection_present = false;
  world_projection::ViewFrustum frustum{};
  bool native_authority = false;
  entity_view_detail::RetailViewDetailContext view{};
  bool free_camera = false;
  entity_view_detail::ViewSize free_camera_view{};
  std::uint32_t tick = 0;
  bool verbose = false;
};

struct EntityPassResult {
  std::vector<std::uint32_t> ring_ids;  // actors collected for the ring pass, in order
  ShieldAuraDecision aura;
  // The craft's reported emitters, each ((z << 32 | xy) << 16 | slot).
  std::vector<std::uint64_t> player_emitters;
};

EntityPassResult draw_world_entities(EntityPassInputs& in);

// One actor's model as the pass submits it into the frame's buffer: at `at`
// (next to the camera) in `orientation`, through the actor's native frame when
// asked and it has a basis; its emitters fill its drawn-muzzle slots and it is
// collected for the ring pass. A culled actor draws from a copy of the world
// random generator.
struct ActorModelSubmission {
  std::uint32_t id = 0;
  std::uint64_t model = 0;
  Mat3f orientation = model_tree::IDENTITY_ROTATION;
  Vec3f at{};
  bool native_frame = false;
  bool culled = false;
};
void submit_actor_model(EntityPassInputs& in, const ActorModelSubmission& submission, EntityPassResult& result);

// Rotations the actor draws use: about the vertical axis, the stored Q31
// basis, and the x axis mirrored (for a mirrored camera).
Mat3f vertical_turn(float angle);
Mat3f stored_basis_rotation(const hover::HoverBasis& basis);
Mat3f mirrored_x(const Mat3f& orientation);
// A camera-facing model turned toward the camera (mirrored with the camera).
Mat3f camera_facing_orientation(const qel_render::camera::Camera& camera, const Vec3f& at);

// One entity's shot drain as a drawing pass (`pass`: "Playing", "Intro2")
// reports it. A drain that stops may stop every frame: it is said once a run
// for each entity and reason, and every time under `verbose`; what was
// drained is said under `verbose` only.
void report_shot_drain(std::string_view pass, std::uint32_t id, const std::expected<std::size_t, std::string>& drained,
                       bool verbose);
// Whether the world pass draws the actor at all: live, drawn, with a model,
// and taking part in view detail when its state asks for it.
bool admitted_for_drawing(const entity::Entity& e);

// The targetter's markers: the health marker on its target, spinning, and the
// position marker where the shot would land. Drawn at once, never buffered.
struct TargetterMarkerInputs {
  qel_render::Renderer& renderer;
  const resource_cache::ResourceCache& cache;
  model_color::ModelMaterialCache& materials;
  const qel_render::camera::Camera& camera;
  const entity::EntityManager& entities;
  const PlayerDrawHost& host;
  targetter::TargetterState& targetter;
  const native_model_frame::NativeWorldViewport* viewport = nullptr;
  world_projection::ViewFrustum frustum{};
  std::uint32_t tick = 0;
  std::uint32_t frame_us = 0;
};
void draw_targetter_markers(TargetterMarkerInputs& in);

// The word after a model's bounding radius, which sizes the health marker.
std::uint16_t model_size_word(const qel_formats::models::ModelEntry& model);

// An entity's x and z brought next to the camera; y as it is.
Vec3f wrapped_position(const std::array<float, 3>& position, const qel_render::camera::Camera& camera);

// Forgets the once-per-run aura line (for its tests).
void reset_entity_pass_notices();

}  // namespace qel_game::world_entities
