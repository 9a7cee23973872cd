/*
 * Two implementations of one damage interface, neither of which changes the entities or effects it
 * is handed. The first keeps no state and reports zero damage on both paths. The second appends a
 * line to one shared list on every call, then gives a fixed answer that differs by path, so a test
 * can check both the order of calls and which path a result came from.
 */
#pragma once

// Player and native damage paths for attached-particle damage that note what
// they were asked and answer as a test scripts. Header only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/attached_particle_damage.hpp"

namespace testkit {

// Paths that take every share without effect: the craft's and the actors'
// damage report 0, nothing is refused and no fish retires.
class TakenWithoutEffectAttachedDamagePaths final : public qel_game::attached_particle_damage::AttachedDamagePaths {
 public:
  using Result = qel_game::attached_particle_damage::AttachedDamageResult;
  using Outcome = qel_game::attached_particle_damage::AttachedDamageOutcome;
  using Request = qel_game::live_actor_checked_damage::LiveActorDamageRequest;

  Result player_checked_damage(qel_game::entity::EntityManager&, qel_game::world_fx::WorldFx&,
                               const Request&) override {
    // The outcome still names its path, so zero damage from the player stays distinct from zero
    // damage from a native actor.
    return Outcome{Outcome::Path::Player, 0};
  }
  std::optional<std::uint32_t> prepare_native_actor_damage_mutation(qel_game::entity::EntityManager&,
                                                                    std::uint32_t) override {
    return std::nullopt;
  }
  Result native_actor_checked_damage(qel_game::entity::EntityManager&, qel_game::world_fx::WorldFx&, const Request&,
                                     bool) override {
    return Outcome{Outcome::Path::Native, 0};
  }
  void retire_shared_fish(qel_game::entity::EntityManager&, std::uint32_t) override {}
};

class RecordingAttachedDamagePaths final : public qel_game::attached_particle_damage::AttachedDamagePaths {
 public:
  using Result = qel_game::attached_particle_damage::AttachedDamageResult;
  using Outcome = qel_game::attached_particle_damage::AttachedDamageOutcome;
  using Request = qel_game::live_actor_checked_damage::LiveActorDamageRequest;

  // All four methods append here and nothing clears it, so the order holds across methods and
  // across repeated use.
  std::vector<std::string> calls;
  // Handed back for every target alike; while it is empty, no mutation is refused.
  std::optional<std::uint32_t> mutation_refusal;

  Result player_checked_damage(qel_game::entity::EntityManager&, qel_game::world_fx::WorldFx&,
                               const Request& request) override {
    calls.push_back("player " + std::to_string(request.target_id));
    return Outcome{Outcome::Path::Player, 1};
  }
  std::optional<std::uint32_t> prepare_native_actor_damage_mutation(qel_game::entity::EntityManager&,
                                                                    std::uint32_t target) override {
    // Noted before the answer, so a refused mutation appears in the list too.
    calls.push_back("mutation " + std::to_string(target));
    return mutation_refusal;
  }
  Result native_actor_checked_damage(qel_game::entity::EntityManager&, qel_game::world_fx::WorldFx&,
                                     const Request& request, bool playing_world) override {
    // The flag changes only the text: target 7 gives "native 7 playing" or "native 7 opening", and
    // 2 damage either way.
    calls.push_back("native " + std::to_string(request.target_id) + (playing_world ? " playing" : " opening"));
    return Outcome{Outcome::Path::Native, 2};
  }
  void retire_shared_fish(qel_game::entity::EntityManager&, std::uint32_t target) override {
    // The entity stays as it was; the retirement shows only in this list.
    calls.push_back("retire " + std::to_string(target));
  }
};

}  // namespace testkit
