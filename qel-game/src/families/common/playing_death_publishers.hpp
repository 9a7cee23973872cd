#pragma once

// The death publishers of the playing world as the frame's hit passes reach
// them: the standard exploding death runs in the playing world's terminal
// frame, and a killed ground actor enters its common dying (a captor through
// its standard death) with its owner handed to the scheduler.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/death_continuations.hpp"

namespace qel_game::playing_death_publishers {

// What the playing world's terminal frame is built from.
struct PlayingDeathWorld {
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families;
  std::uint32_t time = 0;
  class49_terminal::Class49DeathServices& services = class49_terminal::shipped_class49_death_services();
  const class49_death::ExplosionSourceFamilies& sources = class49_death::shipped_explosion_source_families();
};

class PlayingDeathPublishers : public death_continuations::DeathPublishers {
 public:
  explicit PlayingDeathPublishers(PlayingDeathWorld world) : world_(world) {}

  // The opening scene builds its own frame, with the scene's custody these
  // publishers do not hold; a re-borrowed world is the playing world once
  // the weapon's contact has let go of it.
  std::expected<bool, std::string> run_standard_exploding_death(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                                std::uint32_t target,
                                                                death_continuations::FramePiecesTag pieces,
                                                                player_feedback::PlayerFeedbackRecord* feedback,
                                                                death_continuations::TerminalFrameForm form) override;
  std::expected<bool, std::string> publish_common_dying(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                        std::uint32_t target) override;
  // A captor dies its standard death; its dying owner goes to the scheduler.
  std::expected<bool, std::string> publish_native_captor_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      player_feedback::PlayerFeedbackRecord* feedback) override;
  std::expected<void, std::string> reborrow_terminal_world(entity::EntityManager&, world_fx::WorldFx&) override {
    return {};
  }
  // A person dies its own standard death and hands its exploding task on.
  std::expected<bool, std::string> publish_ordinary_type9_standard_death(entity::EntityManager& store,
                                                                         world_fx::WorldFx& fx, std::uint32_t target,
                                                                         player_feedback::PlayerFeedbackRecord* feedback,
                                                                         std::uint32_t stamp) override;
  std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(const entity::EntityManager& store,
                                                                                   std::uint32_t target) override;
  // A fish explodes, dies quietly or turns over, by its type.
  std::expected<bool, std::string> run_exploding_fish_death(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                            std::uint32_t target,
                                                            death_continuations::FramePiecesTag pieces,
                                                            player_feedback::PlayerFeedbackRecord* feedback) override;
  std::expected<bool, std::string> begin_shared_fish_standard_death(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                                    std::uint32_t target) override;
  // A large boulder splits, its children's owners going to the scheduler;
  // a begun split ends the boulder's own owner.
  std::expected<death_continuations::BoulderSplit, std::string> begin_rolling_boulder_split(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target) override;
  std::expected<void, std::string> register_native_ground_terminal(entity::EntityManager& store,
                                                                   std::uint32_t target) override;
  // A class-0 actor leaves the scheduler for its death and comes back to it
  // with the owner its death leaves: the flare generators and the queen
  // start dying, a geyser host becomes a geyser, a sea-level host a sea-level
  // changer; a megablast ends and leaves.
  bool take_class0_actor_external_mutation(entity::EntityManager& store, std::uint32_t target) override;
  std::expected<bool, std::string> run_class0_death(death_continuations::PublishedDeath death,
                                                    entity::EntityManager& store, world_fx::WorldFx& fx,
                                                    std::uint32_t target) override;
  // A flyer's flying death; the owner it hands back goes to the scheduler.
  std::expected<bool, std::string> publish_native_flying_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      player_feedback::PlayerFeedbackRecord* feedback) override;
  // A dying hive's burst: `first_word` is its model's extent, `second_word`
  // the level's sea height (a level without a sea: at or below
  // `hive_death::NO_SEA_LEVEL_RAW`).
  std::expected<void, std::string> emit_hive_dying_surface_burst_for_entity(entity::EntityManager& store,
                                                                            world_fx::WorldFx& fx, std::uint32_t target,
                                                                            std::uint32_t model_word,
                                                                            std::uint32_t first_word,
                                                                            std::uint32_t second_word) override;
  // A type-10-family actor starts its fall; its tumble owner goes to the scheduler.
  std::expected<bool, std::string> publish_intro2_type10_standard_death(entity::EntityManager& store,
                                                                        world_fx::WorldFx& fx,
                                                                        std::uint32_t target) override;
  // A first-world gunner dies its standard death from the store's own type-47
  // record (the one the caller hands on); its dying owner goes to the
  // scheduler. A dying or a peer's gunner does not die again.
  std::expected<bool, std::string> publish_fresh_level_one_type47_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      const entity_collision_state::EntityTypeRuntimeMetadata& type47) override;
  // A type-57 actor starts its fall; its tumble owner goes to the scheduler.
  std::expected<bool, std::string> publish_intro2_type57_standard_death(entity::EntityManager& store,
                                                                        world_fx::WorldFx& fx,
                                                                        std::uint32_t target) override;
  // The flyer families' deaths by a contact: type 14 and the type-10
  // family's carriers explode, the type-10 family's fliers and type 57 tumble, the others
  // take their flying death; any other type is no flyer and is refused.
  std::expected<bool, std::string> run_native_flying_standard_death(entity::EntityManager& store,
                                                                    world_fx::WorldFx& fx, std::uint32_t target,
                                                                    death_continuations::FramePiecesTag pieces) override;

  // The possessed body the scheduler's possession names dies the
  // possession's death; its release is the answer.
  std::expected<possession::live::Released, std::string> possessed_craft_die(
      entity::EntityManager& store, world_fx::WorldFx& fx, player_feedback::PlayerFeedbackRecord* feedback) override;

  // The live radial damage the explosions of these deaths go through; none:
  // their blasts reach no live actor.
  // The playing deaths over a fork of the frame's scheduler.
  std::unique_ptr<death_continuations::DeathPublishers> rehearsal() const override;
  void set_live_radial(specialized_actor_task_production::playing_radial::PlayingRadialServices* live) {
    live_ = live;
  }

 private:
  // A sea-level controller or class-0 host (50, 54, 72, 85) turns into a
  // sea-level changer, whose owner goes to the scheduler.
  std::expected<bool, std::string> run_sea_level_death(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                       std::uint32_t target);

  PlayingDeathWorld world_;
  specialized_actor_task_production::playing_radial::PlayingRadialServices* live_ = nullptr;
};

}  // namespace qel_game::playing_death_publishers
