#pragma once

// The damage services the scheduler's playing radial damage walks the level
// with: the plan road through the radial planner, the live road through
// native checked damage with the scheduler's callbacks, the player craft
// through its own checked damage, and the explosion deaths through the
// playing world's death publishers.

#include <cstdint>
#include <optional>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/native_checked_damage.hpp"
#include "qel_game/families/common/radial.hpp"
#include "qel_game/families/player_craft/player_hit.hpp"
#include "qel_game/scheduler/playing_radial.hpp"

namespace qel_game::native_ground_actor {
struct NativeGroundStandardDeathInputs;
namespace impact {
class GroundTerminalRegistry;
}
}  // namespace qel_game::native_ground_actor

namespace qel_game::playing_radial_services {

namespace pr = specialized_actor_task_production::playing_radial;

// What the craft's checked damage needs; without a context the craft is not hit.
struct PlayerHits {
  player_hit::PlayerHitContext* context = nullptr;
  const player_hit::DyingModelSource* models = nullptr;
  player_hit::HoldBodyHits* holds = nullptr;
};

class ShippedPlayingRadialServices final : public pr::PlayingRadialServices {
 public:
  ShippedPlayingRadialServices(const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                               const entity::EntityManager& store, world_fx::WorldFx& fx, PlayerHits player = {},
                               death_continuations::DeathPublishers* deaths = nullptr,
                               player_feedback::PlayerFeedbackRecord* feedback = nullptr,
                               const resource_cache::ResourceCache* resources = nullptr)
      : scheduler_(&scheduler),
        store_(&store),
        fx_(&fx),
        player_(player),
        deaths_(deaths),
        feedback_(feedback),
        resources_(resources) {}

  bool carries_native_runtime(pr::NativeRuntimeGroup group, const entity::Entity& entity) const override;
  bool class49_source(const entity::Entity& entity) const override;
  std::expected<pr::DynamicRadialDamagePlan, pr::DynamicRadialUnresolved> preflight(
      const entity::EntityManager& store, const pr::PlayingRadialRequest& request,
      std::uint32_t target_id) const override;
  bool planned_runtime_unchanged(const pr::DynamicRadialPlanTarget& target, const entity::Entity& entity) const override;
  std::expected<pr::DynamicRadialApplied, pr::DynamicRadialUnresolved> commit(
      entity::EntityManager& store, const pr::PlayingRadialRequest& request,
      const pr::DynamicRadialDamagePlan& plan) override;
  std::optional<ActorLease> completed_visit_lease(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner) const override;
  void overwrite_task_velocity(specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                               std::uint64_t velocity_raw) override;
  std::expected<bool, specialized_actor_task_production::DynamicRadialLiveBlock> apply_live_target(
      entity::EntityManager& store, std::uint32_t target_id, const pr::PlayingRadialRequest& request,
      pr::PlayingNativeCallbacks& callbacks, std::size_t& accepted) override;
  std::expected<bool, specialized_actor_task_production::DynamicRadialLiveBlock> apply_possessed_target(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
      std::uint32_t target_id, const pr::PlayingRadialRequest& request,
      const possession::live::Possession& possession, std::optional<possession::live::Released>& released,
      std::size_t& accepted) override;
  pr::RadialDamagePacket scale_radial_damage(const radial_damage::RadialDamageTemplate& parameters,
                                             std::uint64_t centre_raw, std::uint64_t target_raw,
                                             bool fall_off) const override;
  pr::PlayerCheckedDamage apply_player_checked_damage(entity::EntityManager& store, const pr::RadialDamagePacket& packet,
                                                      std::uint32_t player_id, bool impulse_applied,
                                                      const pr::PlayingRadialRequest& request) override;
  bool standard_death(pr::StandardDeathRoute route, entity::EntityManager& store, std::uint32_t target_id,
                      specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                      std::uint32_t tick) override;
  bool standard_death_authenticates(pr::StandardDeathRoute route, const entity::EntityManager& store,
                                    const entity::Entity& target) const override;

  const resource_cache::ResourceCache* split_resources() const override { return resources_; }
  player_feedback::PlayerFeedbackRecord* split_hints() const override { return feedback_; }

  // The last live block's full form, for the pass's diagnostics.
  const std::optional<std::string>& last_live_block() const { return last_live_block_; }

 private:
  const specialized_actor_task_production::SpecializedActorTaskScheduler* scheduler_;
  const entity::EntityManager* store_;
  world_fx::WorldFx* fx_;
  PlayerHits player_;
  death_continuations::DeathPublishers* deaths_;
  player_feedback::PlayerFeedbackRecord* feedback_;
  const resource_cache::ResourceCache* resources_;
  // The plan road preflights a target and commits it straight after, on the
  // unchanged store: the whole plan is kept between the two.
  mutable std::optional<entity::radial::DynamicRadialDamagePlan> planned_;
  std::optional<std::string> last_live_block_;
};

// The standard death of a type-31 (route Type31) or type-40 (Type40) actor a
// blast killed, in the playing world and in the opening scene alike: the
// split's children go to the inputs' custody, the actor's end (its dying
// owner, or the end of its owners) to `registry`. False when the route is
// another or the death did not begin.
bool run_split_standard_death(pr::StandardDeathRoute route, entity::EntityManager& store, std::uint32_t target_id,
                              const native_ground_actor::NativeGroundStandardDeathInputs& inputs,
                              native_ground_actor::impact::GroundTerminalRegistry& registry);
// Whether the store's present lease names the actor's block for that death:
// a type-31 actor's for Type31, a type-40 actor's for Type40; false for
// every other route.
bool split_standard_death_authenticates(pr::StandardDeathRoute route, const entity::EntityManager& store,
                                        std::uint32_t target_id);

// Checked damage on one actor outside a blast (an attached particle's), with
// the scheduler's answers to it: whether the actor may be changed now, and
// the deaths it publishes, which the scheduler takes over.
bool scheduled_native_mutation_allowed(ShippedPlayingRadialServices& services,
                                       specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                       entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target_id,
                                       const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families);
native_checked_damage::NativeDamageResult apply_scheduled_native_checked_damage(
    ShippedPlayingRadialServices& services, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    entity::EntityManager& store, world_fx::WorldFx& fx, const native_checked_damage::NativeActorDamageRequest& request,
    std::uint32_t tick, player_feedback::PlayerFeedbackRecord* feedback,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families);

}  // namespace qel_game::playing_radial_services
