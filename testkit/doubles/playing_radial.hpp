/*
 * The entity id steers the script: a preflight looks it up among the refusals, and a live hit
 * among the blocks. Without an entry the target is accepted, with an empty plan or a completed
 * hit. Ordinary and possessed live targets go into the same list in the order they were hit, while
 * checked damage to the player is only counted. The entity manager is never changed, so tests
 * check the calls and not the entities' health.
 */
#pragma once

// The damage services of a playing-world radial, as a test scripts them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "qel_game/scheduler/playing_radial.hpp"

namespace testkit {

namespace playing_radial = qel_game::specialized_actor_task_production::playing_radial;

// Damage services as a test scripts them: entities of `native` carry their
// runtime; the plan road accepts every target unless a preflight refusal is
// queued for it; live targets complete unless a block is queued; the radial
// deals damage with a knock-back of `impulse`.
class RadialServicesDouble final : public playing_radial::PlayingRadialServices {
 public:
  // Membership decides for each runtime group alike, as the group argument is ignored.
  std::set<std::uint32_t> native;
  // An entry is not used up by a lookup: it refuses each preflight of that id until the test
  // erases it.
  std::map<std::uint32_t, playing_radial::DynamicRadialUnresolved> refuse_preflight;
  std::map<std::uint32_t, qel_game::specialized_actor_task_production::DynamicRadialLiveBlock> live_blocks;
  // Handed back as it stands by scale_radial_damage, so a test that wants another kind or strength
  // sets it here.
  playing_radial::RadialDamagePacket packet{
      playing_radial::RadialDamagePacket::Kind::DamageWithImpulse, 16, 32, -16, {}};
  std::vector<std::uint32_t> live, planned, committed;
  int player_damage = 0;

  bool carries_native_runtime(playing_radial::NativeRuntimeGroup, const qel_game::entity::Entity& e) const override {
    return native.contains(e.id);
  }
  bool class49_source(const qel_game::entity::Entity&) const override { return false; }
  std::expected<playing_radial::DynamicRadialDamagePlan, playing_radial::DynamicRadialUnresolved> preflight(
      const qel_game::entity::EntityManager&, const playing_radial::PlayingRadialRequest&,
      std::uint32_t id) const override {
    if (auto refused = refuse_preflight.find(id); refused != refuse_preflight.end()) {
      return std::unexpected(refused->second);
    }
    return playing_radial::DynamicRadialDamagePlan{};
  }
  // A planned target always passes this check, so no plan is dropped because its runtime changed
  // in between.
  bool planned_runtime_unchanged(const playing_radial::DynamicRadialPlanTarget&,
                                 const qel_game::entity::Entity&) const override {
    return true;
  }
  std::expected<playing_radial::DynamicRadialApplied, playing_radial::DynamicRadialUnresolved> commit(
      qel_game::entity::EntityManager&, const playing_radial::PlayingRadialRequest&,
      const playing_radial::DynamicRadialDamagePlan&) override {
    // Succeeds without applying the plan.
    return playing_radial::DynamicRadialApplied{};
  }
  std::optional<qel_game::ActorLease> completed_visit_lease(
      const qel_game::specialized_actor_task_production::SpecializedActorTaskOwner&) const override {
    return std::nullopt;
  }
  // Does nothing, so a task's velocity stays as the test set it.
  void overwrite_task_velocity(qel_game::specialized_actor_task_production::SpecializedActorTaskOwner&,
                               std::uint64_t) override {}
  std::expected<bool, qel_game::specialized_actor_task_production::DynamicRadialLiveBlock> apply_live_target(
      qel_game::entity::EntityManager&, std::uint32_t id, const playing_radial::PlayingRadialRequest&,
      playing_radial::PlayingNativeCallbacks&, std::size_t& accepted) override {
    // Noted before the block check, so a blocked target is listed as well, but only a completed
    // one raises the count. With a block queued for 8, hits on 7 and 8 leave 7 and 8 in the list
    // and raise accepted by 1.
    live.push_back(id);
    if (auto block = live_blocks.find(id); block != live_blocks.end()) return std::unexpected(block->second);
    ++accepted;
    return true;
  }
  // Completes whatever blocks are queued, and leaves both the released slot and the accepted count
  // as the caller passed them.
  std::expected<bool, qel_game::specialized_actor_task_production::DynamicRadialLiveBlock> apply_possessed_target(
      qel_game::entity::EntityManager&, qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler&,
      std::uint32_t id, const playing_radial::PlayingRadialRequest&,
      const qel_game::possession::live::Possession&, std::optional<qel_game::possession::live::Released>&,
      std::size_t&) override {
    live.push_back(id);
    return true;
  }
  // Ignores the template and both 64-bit values, so each target gets the same packet, however the
  // real scaling would weaken it.
  playing_radial::RadialDamagePacket scale_radial_damage(const qel_game::radial_damage::RadialDamageTemplate&,
                                                         std::uint64_t, std::uint64_t, bool) const override {
    return packet;
  }
  playing_radial::PlayerCheckedDamage apply_player_checked_damage(
      qel_game::entity::EntityManager&, const playing_radial::RadialDamagePacket&, std::uint32_t, bool,
      const playing_radial::PlayingRadialRequest&) override {
    // Counts calls, not the amount of damage.
    ++player_damage;
    return {};
  }
  // Reports success for each route without touching the entity, so an entity that must look dead
  // afterwards has to be changed by the test.
  bool standard_death(playing_radial::StandardDeathRoute, qel_game::entity::EntityManager&, std::uint32_t,
                      qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler&, std::uint32_t) override {
    return true;
  }
  bool standard_death_authenticates(playing_radial::StandardDeathRoute, const qel_game::entity::EntityManager&,
                                    const qel_game::entity::Entity&) const override {
    return true;
  }
};

}  // namespace testkit
