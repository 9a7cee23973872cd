#pragma once

// The attached particles' damage on the actors of the playing world: native
// checked damage under the scheduler's custody. An actor its owner does not
// let go of now refuses the damage (`Native` with the custody reason); a hit
// that stops part-way refuses it with the phase it stopped in. The deaths
// the hits publish go to the scheduler. The player craft's own path is the
// craft's (`PlayerAttachedDamagePaths` wraps these paths); without it the
// craft's share is refused as `PlayerHullUnavailable`. The fish's
// retirements go to the scheduler, which hands them to the fish's family.

#include <cstdint>

#include "qel_game/families/common/attached_particle_damage.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"

namespace qel_game::attached_particle_damage {

class NativeAttachedDamagePaths final : public AttachedDamagePaths {
 public:
  NativeAttachedDamagePaths(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                            playing_radial_services::ShippedPlayingRadialServices& services, world_fx::WorldFx& fx,
                            std::uint32_t tick,
                            const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families,
                            player_feedback::PlayerFeedbackRecord* feedback = nullptr)
      : scheduler_(scheduler), services_(services), fx_(fx), tick_(tick), families_(families), feedback_(feedback) {}

  AttachedDamageResult player_checked_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                             const live_actor_checked_damage::LiveActorDamageRequest& request) override;
  std::optional<std::uint32_t> prepare_native_actor_damage_mutation(entity::EntityManager& store,
                                                                    std::uint32_t target) override;
  AttachedDamageResult native_actor_checked_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                   const live_actor_checked_damage::LiveActorDamageRequest& request,
                                                   bool playing_world) override;
  void retire_shared_fish(entity::EntityManager& store, std::uint32_t target) override;

 private:
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler_;
  playing_radial_services::ShippedPlayingRadialServices& services_;
  world_fx::WorldFx& fx_;  // the frame's, for the scheduler's answers before a hit
  std::uint32_t tick_;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families_;
  player_feedback::PlayerFeedbackRecord* feedback_;
};

}  // namespace qel_game::attached_particle_damage
