#pragma once

// The player craft's own systems behind the craft pass: the frame's keys and
// their hold times become the motion channels, the stick steers toward an
// absolute direction, and the craft meets the static objects, the sea and
// its death through the craft's modules.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "qel_game/families/player_craft/key_hold.hpp"
#include "qel_game/families/player_craft/possession/advance.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/families/player_craft/surface_contact_frame.hpp"
#include "qel_game/hits/playing_hits/particle_snapshot.hpp"
#include "qel_game/main/craft_pass.hpp"
#include "qel_game/main/frame_radial.hpp"
#include "qel_game/main/gameplay_frame/weapon_step.hpp"
#include "qel_game/presentation/world_entities.hpp"

namespace qel_game::craft_pass {

class PlayerCraftPassServices final : public NeutralCraftPassServices {
 public:
  // What the services reach this frame, bound by the pass before it runs.
  struct Frame {
    craft_surface_frame::SurfaceFrameWorld* world = nullptr;
    key_hold::FrameKeyEvents keys;
    bool network_play = false;
    std::uint32_t tick = 0;  // the frame's game tick, the contacts' clock
    bool verbose = false;
    // The actor families the blasts' deaths go to; none: the game's own.
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  };
  void bind(const Frame& frame) { frame_ = frame; }

  craft_steering::MotionChannels motion_channels_from_frame(const HeldKeys& held, const MotionInputRecord& input,
                                                            std::uint32_t flags) override;
  std::optional<craft_surface_frame::HoverModel> hover_model(std::uint16_t model_id) const override;
  // The mass of what the craft carries in the bound frame's world; unbound,
  // nothing.
  std::expected<std::int32_t, std::string> attached_cargo_mass_state() override;
  player_surface_contact::PlayerSurfaceContactFrame& surface_contacts(
      const std::optional<craft_surface_frame::HoverModel>& model, std::uint16_t half_height_word,
      std::uint16_t respawn_counter) override;
  bool commit_surface_contacts(entity::EntityManager& entities) override;
  craft_surface_frame::TerrainContactReport terrain_contact_report(
      const player_surface_contact::PlayerSurfaceContactResult& result) const override;
  void apply_hover_common_terrain_attitude(player::PlayerCraft& craft, entity::Entity& player, std::int32_t cargo_mass,
                                           std::uint32_t tick, std::uint32_t frame_step_us,
                                           std::uint16_t height_word) override;
  std::pair<std::int32_t, std::int32_t> absolute_steering(const craft_steering::MotionChannels& channels,
                                                          std::uint16_t yaw_word, std::uint16_t pitch_word,
                                                          bool vtol) const override;
  craft_surface_frame::StaticContact resolve_player_static_contact(const entity::Entity& player,
                                                                   const hover::HoverBasis& body,
                                                                   const craft_surface_frame::HoverModel& model,
                                                                   std::uint32_t tick) override;
  std::optional<std::string> begin_player_dying(std::uint32_t tick) override;
  // The craft's hit on a static object burns an object without a burn
  // program at once, and gives a burned kind-10 object its own burned stage.
  void apply_immediate_static_damage_outcome(const static_damage::StaticDamageOutcome& outcome) override;
  // A burning object's actions in the bound frame's world; a blast near the
  // craft asks for the full-frame sprite.
  void apply_static_damage_actions(const static_damage::StaticNodeBatch& batch, std::uint64_t listener_position_raw,
                                   std::uint8_t& full_frame_sprite_step) override;
  // The ripples' and the static damage actions' blasts reach the bound
  // frame's world; unbound, they reach nothing.
  terrain_ripple::PlayingWorldRadial& playing_world_radial() override;
  craft_surface_frame::HardWaterCommit commit_player_hard_water_entry(
      const entity::PlayerHardWaterEntryPlan& entry) override;
  bool passive_player_smokes(std::int32_t hull_at_frame_start) override;
  void advance_possession(const craft_surface_frame::PossessionAdvance& advance) override;

  // The mind ball's flight back to the craft, and the body the camera follows
  // instead of the craft (the flying ball).
  const possession::MindBallFlight& mind_ball() const { return mind_ball_; }
  const std::optional<std::uint32_t>& camera_focus() const { return camera_focus_; }
  // The mind ball's spin as the world drawing keeps it from frame to frame.
  std::uint32_t& mind_ball_spin() { return mind_ball_spin_; }

  // The screen's death state as the craft's death left it.
  const player_hit::PlayerScreenState& screen() const { return screen_; }

  // What the craft's hits outside its pass (the particles') die with: the
  // screen's death state and the dying models of `cache`.
  player_hit::PlayerScreenState& hit_screen() { return screen_; }
  const player_hit::DyingModelSource& dying_models(const resource_cache::ResourceCache& cache) {
    dying_models_.bind(&cache);
    return dying_models_;
  }

 private:
  // The dying models' extents as the cache holds them.
  class CacheDyingModels final : public player_hit::DyingModelSource {
   public:
    void bind(const resource_cache::ResourceCache* cache) { cache_ = cache; }
    std::optional<std::uint16_t> model_extent_word(std::uint16_t model) const override;

   private:
    const resource_cache::ResourceCache* cache_ = nullptr;
  };

  // The blasts over the bound frame's world, built for each blast.
  class BoundRadial final : public terrain_ripple::PlayingWorldRadial {
   public:
    PlayerCraftPassServices* services = nullptr;  // set whenever it is handed out
    void apply_playing_world_radial(const terrain_ripple::RadialDamageWorld& world, std::uint64_t position,
                                    const radial_damage::RadialDamageTemplate& radial) override;
  };

  Frame frame_;
  BoundRadial radial_;
  player_hit::PlayerScreenState screen_;
  CacheDyingModels dying_models_;
  player_surface_contact::CraftSurfaceContacts contacts_;
  // The model whose words the frame asked for: the one its contacts collide with.
  mutable std::optional<std::uint16_t> hover_model_id_;
  bool ring_failure_reported_ = false;
  std::set<std::string> reported_dying_blocks_;  // each cause once a run
  possession::MindBallFlight mind_ball_;
  std::optional<std::uint32_t> camera_focus_;
  std::uint32_t mind_ball_spin_ = 0;
  std::set<std::string, std::less<>> reported_possession_;  // each cause once a run
};

// The drawing's host of the craft: the craft is drawn in its model
// orientation from its pitch and roll and the entity's heading, with the
// reticle of its ray; its queued shots leave its muzzles.
class CraftDrawHost final : public world_entities::NoPlayerCraftHost {
 public:
  explicit CraftDrawHost(const player::PlayerCraft& craft) : craft_(craft) {}
  std::optional<model_tree::Mat3f> craft_orientation(const entity::Entity& player) const override;

  // The weapon whose queued shots leave the muzzles when the craft is drawn;
  // unbound, no shots are published.
  struct Shots {
    gameplay_frame::WeaponStepMemory* weapon = nullptr;
    resource_cache::ResourceCache* cache = nullptr;
    std::uint32_t tick = 0;
    bool verbose = false;
    // The attitude the ray looks along; unbound, no reticle is drawn.
    const CraftPassServices* services = nullptr;
  };
  void bind_shots(const Shots& shots) { shots_ = shots; }

  // The flying mind ball the draw spins its rings about; unbound, none.
  struct MindBall {
    const possession::MindBallFlight* flight = nullptr;
    std::uint32_t* spin = nullptr;
    std::int32_t frame_us = 0;
  };
  void bind_mind_ball(const MindBall& ball) { mind_ball_ = ball; }
  std::vector<world_entities::AttachmentDraw> mind_ball(const entity::EntityManager& entities,
                                                        world_fx::WorldFx& world_fx) override;
  bool player_shots_queued() const override;
  void publish_player_shots(entity::EntityManager& entities, world_fx::WorldFx& world_fx,
                            const world_entities::MuzzleSlots& stamps) override;
  void publish_undrawn_player_shots(entity::EntityManager& entities, world_fx::WorldFx& world_fx) override;
  std::expected<std::vector<world_entities::AttachmentDraw>, std::string> possession_reticle(
      const entity::EntityManager& entities) override;

 private:
  void publish(entity::EntityManager& entities, world_fx::WorldFx& world_fx,
               const shot_publication::MuzzleOrigins& origins);
  const player::PlayerCraft& craft_;
  Shots shots_;
  MindBall mind_ball_;
};

// The craft as the particles hit it: its attitude, its model's animation
// values and the model it is hit on while it shows none.
playing_hits::CraftTarget craft_target(const player::PlayerCraft& craft, std::optional<std::uint16_t> fallback_model);

// The loop's player status record as the craft's hull.
player_hit::PlayerHullState hull_of(const PlayerStatusRecord& status);
void write_hull(const player_hit::PlayerHullState& hull, PlayerStatusRecord& status);

}  // namespace qel_game::craft_pass
