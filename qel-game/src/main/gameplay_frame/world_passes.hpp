#pragma once

// The gameplay step's passes over the running game's world: the entity
// store, the actor-task scheduler, the world effects, the resource cache and
// the camera, with the input and the player craft's records. The passes
// built so far are carried out here; the passes of the subsystems still to
// come go through `LaterSubsystems`.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "qel_game/presentation/chase_camera.hpp"
#include "qel_game/flow/closing_scene.hpp"
#include "qel_game/families/class0_actor/closing_sounds.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/entity_view_detail.hpp"
#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/main/craft_pass.hpp"
#include "qel_game/main/craft_surface_frame.hpp"
#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/gameplay_frame/late_passes.hpp"
#include "qel_game/main/gameplay_frame/later_subsystems.hpp"
#include "qel_game/main/gameplay_frame/simulation_step.hpp"
#include "qel_game/main/gameplay_frame/weapon_step.hpp"
#include "qel_game/main/gameplay_input.hpp"
#include "qel_game/main/level_end.hpp"
#include "qel_game/main/opening_cinematic.hpp"
#include "qel_game/main/player_camera_setup.hpp"
#include "qel_game/main/player_craft_services.hpp"
#include "qel_game/main/player_loss.hpp"
#include "qel_game/main/world_rules.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/hits/playing_hits/held_notes.hpp"
#include "qel_game/hits/playing_hits/particle_snapshot.hpp"
#include "qel_game/hits/playing_particle_host.hpp"
#include "qel_game/diagnostics/probe/vtol_trace.hpp"
#include "qel_game/families/common/intro2_effects.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/common/pair_grid.hpp"
#include "qel_game/families/common/search_grid.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/common/projectile_damage.hpp"
#include "qel_game/families/player_craft/player_active_contact.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/world_fx/target_grid.hpp"
#include "qel_game/world_fx/traversal.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_game::attached_particle_damage {
struct AttachedParticleDamageContext;
}

namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::gameplay_frame {

// What network play keeps between the frames of a level: the host's
// power-up timer and the entities removed since the networked world last ran.
struct NetworkPlayMemory {
  std::uint32_t power_up_timer = 0;
  std::vector<std::uint32_t> removed_ids;
  player_loss::MegablastState megablast;
};

// What the world passes keep from frame to frame, for the run.
struct WorldPassMemory {
  gameplay_input::GameplayInputState input;
  gameplay_input::GameplayInputFrame input_frame;  // this frame's
  // This frame's actors' tick, read by the late passes; none before it ran.
  std::optional<specialized_actor_task_production::SpecializedActorTaskProductionPass> production;
  // The world effects' request for the full-frame sprite sequence, and this frame's sprite.
  bool full_frame_sprite_request = false;
  std::optional<menu_billboard::FullFrameSpriteCommand> full_frame_sprite;
  // The scheduler owners that animate their own actor, and those of the factories.
  std::vector<entity::AnimationClaim> claims;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> factory_owners;
  std::optional<entity_view_detail::RetailViewDetailContext> view_detail;
  PossessionFlags possession;
  // The player craft's pass, with the services the game has for it so far.
  craft_pass::CraftPassState craft;
  craft_pass::PlayerCraftPassServices craft_services;
  // The keys the craft reads this frame (the keyboard's and those the pad
  // holds), and how long the keyboard fire chord was held in the frame.
  HeldKeys craft_held_keys;
  std::uint32_t keyboard_fire_on_time_us = 0;
  craft_surface_frame::PossessionState craft_possession;
  // The particle pass's: the entities whose unresolved collisions were
  // reported, the targets' spheres, and the network notes
  // already told.
  std::set<std::uint32_t> particle_collisions_reported;
  world_fx::KeptTargetSpheres particle_target_spheres;
  // The room the pass's snapshots and its host's anchors are built in, kept
  // from frame to frame so that a frame whose store has not grown allocates none.
  playing_hits::ParticleSnapshotStorage particle_snapshots;
  playing_particle_host::PlayingParticleHostStorage particle_host_room;
  // The pass's report and its published terrain writes, built into again
  // every frame; read only while the frame's reports are drawn from them.
  world_fx::ParticleTraversalReport particle_report;
  std::vector<world_fx::PendingCellChange> particle_published;
  // The opening scene's effects update's room and last report.
  intro2_effects::Intro2EffectsStorage opening_effects;
  playing_hits::HeldNotes held_notes;
  // The active-pair stops already reported this run.
  std::set<std::string> active_pair_reports;
  // The lists the craft's pair resolutions fill, kept from frame to frame.
  player_active_contact::PlayerPairScratch active_pair_scratch;
  // The grid the contact pass's pair walks pass over distant bodies with,
  // kept from frame to frame with its room.
  pair_grid::PairGrid pair_grid;
  // The room the pair walks record their visits in, kept from frame to frame.
  native_actor_capture::PairVisitRecycler pair_visits;
  // The grid the actors' searches look about them through, kept from frame
  // to frame with its room.
  search_grid::SearchGrid search_grid;
  // The level's end: the world-left cue, the campaign selector's memory, and
  // the exit the checks found this frame (none while the level goes on).
  level_end::WorldLeftCueState cue;
  // The closing sounds a finished queen resolved in this frame's actor tick.
  std::optional<queen::ClosingSounds> closing_sounds;
  campaign_failure::CampaignSelectorMemory selector;
  std::optional<level_end::LevelExit> level_exit;
  NetworkPlayMemory network;
  // The player's primary weapon and the shots it fired this frame.
  WeaponStepMemory weapon;
  // The ordinary hive the traversal's hits killed this frame, whose burst
  // and blast follow the traversal; at most one a frame.
  std::optional<world_rules::PendingOrdinaryHiveDeath> pending_hive_death;
  // The hives' host word: 0 until a hive of the level wakes.
  std::int32_t hive_word = 0;
  // The level's completion as the hive's death records it (set again when a
  // level is installed), and the campaign's trophies and extra lives, which
  // the run keeps beside the campaign's progress.
  world_rules::LevelCompletionState completion;
  world_rules::LevelCompletionRecord completion_record;
  std::uint8_t trophy_count = 0;
  std::uint8_t extra_lives = 0;
  // The player's pending feedback cues, which the hits' checked damage writes
  // (the player-kill cue); the opening scene's hits and the play's share it.
  player_feedback::PlayerFeedbackRecord player_feedback;
};

// The run's records that the level-end checks read and write.
struct LevelEndWorld {
  PendingWorldExit& world_exit;
  campaign_transition::CampaignWarpRuntime& warp;
  campaign_transition::CampaignProgress& progress;
  // Where the player entered the level, for a failed world's retry.
  std::optional<std::array<std::uint16_t, 3>> retained_entry;
};

// The world of one gameplay frame.
struct GameplayWorld {
  entity::EntityManager* entities = nullptr;  // none is a broken invariant in play
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx& fx;
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  gameplay_notifications::GameplayNotifications& notifications;
  qel_render::camera::Camera& camera;
  qel_render::Renderer& renderer;
  const qel_render::terrain_tiles::TerrainFrames* terrain_frames = nullptr;
  std::uint8_t& player_dead;  // the player status record's dead flag
  // The player status record; without it the craft's pass does not run.
  PlayerStatusRecord* status = nullptr;
  const LoopValues& values;  // the frame's clock
  GameplayStepState& step;
  const FrameInput& input;
  // The player craft and its weapons; without them the input reaches no craft.
  player::PlayerCraft* craft = nullptr;
  weapon_inventory::WeaponInventory* inventory = nullptr;
  bool* targetter_overlay = nullptr;  // the setting bit 16 of a key edge flips
  // The chase camera's springs and its reset request (set when the world-start
  // glide ends); without them the craft's pass does not run.
  chase_camera::ChaseCameraState* chase = nullptr;
  bool* camera_reset_request = nullptr;
  std::uint8_t active_camera = 6;  // the chase distance setting, 0 to 10
  craft_pass::CraftSettings craft_settings{};
  // Where the craft's fan sounds; none: it stays silent, and so it does
  // while the world's sounds are muted.
  qel_render::sound::SoundManager* sound = nullptr;
  bool world_audio_muted = false;
  const HeldKeys* pad_held_keys = nullptr;
  // The flight trace of --vtol-trace; none: no trace.
  probe::VtolTrace* vtol_trace = nullptr;
  bool verbose = false;
  // The level's end; none: the level goes on whatever happens.
  LevelEndWorld* level_end = nullptr;
  // The actor families; none: the game's own.
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  // The scene slot's scene and the eye the world is drawn from while a scene
  // runs; none: the level runs no scene.
  closing_scene::ClosingScene* scene = nullptr;
  OpeningEye* scene_eye = nullptr;
  // The running network game; none: no network play reaches this world.
  network::game::NetworkGame* network = nullptr;
  // The model the craft is hit on while it shows none of its own.
  std::optional<std::uint16_t> default_player_model{};
};

// The live world the actors' tick runs over; `families` none: the game's own.
struct LiveActorWorld {
  entity::EntityManager& entities;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx& fx;
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  gameplay_notifications::GameplayNotifications& notifications;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  bool level_abort_under_way = false;
  // The hives' host word, kept for the run; none: the hives do not run (the
  // opening film), and nothing in the pass writes infection.
  std::int32_t* hive_word = nullptr;
  // The frame's view box, which keeps the hives out of sight quiet.
  std::optional<entity_view_detail::RetailViewDetailContext> view{};
  // Where a finished queen's closing sounds go; none: they are dropped.
  std::optional<queen::ClosingSounds>* closing_sounds = nullptr;
};

// One tick of every scheduled actor, with the live-world flag set: the
// gameplay frame's and the opening film's. Infection the actors and hives
// write goes to the level through its own writer; a changed cell shows in
// the pass's terrain-changed flag.
specialized_actor_task_production::SpecializedActorTaskProductionPass tick_live_actors(const LiveActorWorld& world,
                                                                                       std::uint32_t frame_step_us,
                                                                                       std::uint32_t tick);

class WorldPasses final : public SimulationPasses, public LatePasses {
 public:
  WorldPasses(GameplayWorld world, WorldPassMemory& memory, LaterSubsystems& later)
      : w_(world), m_(memory), later_(later) {}

  bool player_in_store() const override;
  bool possessing() const override;
  bool player_dead() const override { return w_.player_dead != 0; }

  bool take_full_frame_sprite_request() override { return std::exchange(m_.full_frame_sprite_request, false); }
  void prepare_full_frame_sprite(std::uint8_t& step) override;
  void update_hand_off_overlay(std::uint32_t frame_step_us) override { later_.update_hand_off_overlay(frame_step_us); }
  void advance_time_trophy(std::uint32_t frame_step_us) override;
  void advance_weather_clock(std::uint32_t frame_step_us) override;
  void advance_frame_pacing(std::uint32_t raw_elapsed_us, std::uint32_t frame_step_us) override;
  void rebuild_scheduler_snapshots() override;
  void advance_environment(std::uint32_t frame_step_us) override;
  bool apply_input(std::uint32_t frame_step_us) override;
  void apply_cheat_actions() override;
  CargoFrameReport player_cargo_frame(std::uint32_t frame_step_us, std::uint32_t tick) override {
    return later_.player_cargo_frame(frame_step_us, tick);
  }
  void network_death_drops_and_power_ups(std::uint32_t frame_step_us, std::uint32_t tick) override;
  void mind_control(std::uint32_t frame_step_us) override;
  std::uint64_t late_adoptions() override;
  void build_view_detail() override;
  void actor_tick(std::uint32_t frame_step_us, std::uint32_t tick) override;
  bool possessed_body_live() const override;
  void lose_player(player_loss::PlayerPresence& presence) override;
  void re_enter_network_arena() override;
  void build_key_events(std::uint32_t frame_step_us) override;
  void clear_power_up_markers() override {}
  void set_possession_flag(bool possessing) override;
  CraftPassEnd player_craft(std::uint32_t frame_step_us, std::uint32_t tick) override;
  void closing_scene_world(std::uint32_t frame_step_us) override;
  void free_fly_camera(std::uint32_t frame_step_us) override;
  void primary_weapon(std::uint32_t frame_step_us) override;

  void update_targetter(std::uint32_t frame_step_us, std::uint32_t tick) override {
    later_.update_targetter(frame_step_us, tick);
  }
  void process_pending_births() override;
  std::vector<HiveSwallow> hive_mouth_swallows() override;
  void retire_swallowed_body(std::uint32_t body_id) override;
  bool release_possessed_body() override;
  HiveMouthPass live_hive_mouths(std::uint32_t frame_step_us, std::uint32_t tick) override {
    return later_.live_hive_mouths(frame_step_us, tick);
  }
  void invalidate_terrain_cache() override { w_.renderer.invalidate_terrain_cache(); }
  bool hive_wreck_player_contacts(std::uint32_t frame_step_us) override;
  ProgressionRecord advance_base_factory_progression(std::uint32_t frame_step_us, std::uint32_t tick) override {
    return later_.advance_base_factory_progression(frame_step_us, tick);
  }
  std::vector<std::pair<std::uint64_t, float>> take_terminal_causes() override;
  void world_left_cue(bool flash) override;
  const specialized_actor_task_production::SpecializedActorTaskProductionPass* production_pass() const override {
    return m_.production ? &*m_.production : nullptr;
  }
  ProductionReportContext production_context(std::uint32_t tick) const override;
  void advance_unclaimed_animations(std::uint32_t frame_step_us) override;
  std::vector<BlockedChild> late_tail_materialisers(std::uint32_t frame_step_us, std::uint32_t tick) override {
    return later_.late_tail_materialisers(frame_step_us, tick);
  }
  std::vector<std::uint32_t> deferred_destroys() override;
  TraversalReports particle_traversal(std::uint32_t frame_step_us, std::uint32_t tick) override;
  void ordinary_hive_death_burst(std::uint32_t tick) override;
  // A hit of the traversal on a base, a factory or the hive: the early-hit
  // hint, and a hive that began to die is burst after the traversal and its
  // world recorded complete.
  void base_damage_taken(const projectile_damage::CheckedProjectileDamageOutcome& outcome, std::uint32_t tick);
  HarmfulSeaReport harmful_sea(std::uint32_t tick) override;
  void entity_contacts(std::uint32_t frame_step_us, std::uint32_t tick) override;
  bool take_terrain_redraw_request() override;
  std::variant<std::string, std::vector<MainBaseConversion>> main_base_conversions(std::uint32_t tick) override {
    return later_.main_base_conversions(tick);
  }
  std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t tick) override {
    return later_.main_base_materialiser_contacts(tick);
  }
  std::vector<FactoryPairReport> factory_pair_arrivals(std::uint32_t tick) override {
    return later_.factory_pair_arrivals(tick);
  }
  PlayerDyingOutcome begin_player_dying(std::uint32_t tick) override;
  PowerUpReport power_ups(std::uint32_t tick) override { return later_.power_ups(tick); }
  std::uint32_t level_end_checks() override;
  void cargo_transfers(const std::optional<std::array<float, 3>>& cargo_full_position, std::uint32_t tick) override;
  std::optional<std::string> scripted_cameras() override;
  std::uint32_t networked_world(std::uint32_t frame_step_us, std::uint32_t tick) override;
  void reset_weapon_slot() override;

 private:
  // The self-damage cheat on the craft; the refusal when the damage was not taken.
  std::optional<std::string> cheat_self_damage(std::uint32_t tick);
  // Runs `use` with the frame's damage roads to the craft and the actors.
  void with_damage_context(std::uint32_t tick,
                           const std::function<void(attached_particle_damage::AttachedParticleDamageContext&)>& use);

  entity::EntityManager& store() const;
  std::optional<std::uint64_t> player_position_raw() const;
  // What the input and cheat passes need to know of the player and the play, as it is now.
  gameplay_input::GameplayInputContext input_context() const;
  // The surface frame's world over the run's records.
  std::optional<craft_surface_frame::SurfaceFrameWorld> surface_world();
  void apply_surface_outcome(const craft_surface_frame::SurfaceFrameOutcome& outcome);

  GameplayWorld w_;
  WorldPassMemory& m_;
  LaterSubsystems& later_;
};

}  // namespace qel_game::gameplay_frame
