#pragma once

// The player craft against one actor: the craft's checks, the snapshots of
// the craft and the actor, the active-pair pass with the player's oracle, and
// the commit that applies everything the pass planned in one transaction.
// The commit asks every refusal before its first write, so that a refused
// commit has written nothing; entities that vanish after the checks are
// fatal stops.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/models/variables.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/active_pair.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/intro2_type17/descriptor_contact.hpp"
#include "qel_game/families/player_craft/player_hit.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::death_continuations {
class DeathPublishers;
}

namespace qel_game::player_active_contact {

using active_pair::ActivePairBody;
using active_pair::ActivePairError;

// The player craft's model, type and capability word as the pair code knows them.
inline constexpr std::uint32_t CRAFT_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
inline constexpr std::uint16_t CRAFT_MODEL = 41;
inline constexpr std::uint32_t CRAFT_CAPABILITY_FLAGS = 5;
// The boulder's pair routine: its body is tagged to be woken.
inline constexpr std::uint32_t BOULDER_PAIR_ROUTINE = 0x40C730;

struct PlayerActivePairError {
  enum class Kind : std::uint8_t {
    Core = 0,
    PlayerMissing = 12,
    HoldBall = 13,
    PlayerWrongType = 14,
    PlayerCollisionProfileMismatch = 15,
    PlayerHullStateMismatch = 16,
    TopologyChangedBeforeCommit = 18,
    TaskCustodyUnavailable = 19,
    Type17DescriptorContact = 20,
    Type17PairDamage = 21,
    RollingBoulderPair = 22,
    ResumeAfterPlayerDeath = 23,
    NativeDescriptorContact = 24,
  };
  Kind kind = Kind::Core;
  ActivePairError core{};       // Core
  std::uint32_t entity_id = 0;  // the variants that name an entity
  std::uint32_t entity_type = 0;
  std::uint64_t spawn_index = 0;
  std::string reason{};  // HoldBall, NativeDescriptorContact

  // The code the native contacts record: the variant's, or the core error's own (0 to 11).
  std::uint8_t code() const { return kind == Kind::Core ? core.code() : static_cast<std::uint8_t>(kind); }
  std::string debug() const;
  static PlayerActivePairError of(Kind kind, std::uint32_t id = 0) { return {.kind = kind, .entity_id = id}; }
  static PlayerActivePairError of_core(const ActivePairError& e) { return {.kind = Kind::Core, .core = e}; }
  friend bool operator==(const PlayerActivePairError&, const PlayerActivePairError&) = default;
};
// The code meaning no failure.
inline constexpr std::uint8_t NO_PAIR_FAILURE = 25;

// One entity's snapshot for the player's pass.
struct PlayerPairEntitySnapshot {
  ActivePairBody body{};
  std::optional<oriented_model_contact::PairOrientation> orientation{};
  active_pair::PairDamageModifierState damage_modifier{};
  const entity::Entity* entity = nullptr;  // behaviour, pair callbacks and type, read during the pass only
  qel_formats::models::VariableBanks variables{};
  // A type-17 actor's steered tasks, when its contact can re-plan them.
  std::optional<intro2_type17::Type17DescriptorContactOwner> type17_owner{};
};

// The player's oracle: the narrow phase on the snapshots, the behaviour rules
// of the first body, the component callbacks and the type hits, collecting
// what the commit and the steps after it apply.
class PlayerPairOracle final : public active_pair::ActivePairOracle, public active_pair::PairDamageContext {
 public:
  PlayerPairOracle(const resource_cache::ResourceCache& cache, std::vector<PlayerPairEntitySnapshot> snapshots,
                   std::optional<std::vector<std::uint32_t>> hold_walk)
      : cache_(cache), snapshots_(std::move(snapshots)), hold_walk_(std::move(hold_walk)) {}

  active_pair::NarrowPhaseResult narrow_phase(const active_pair::ActivePairNarrowPhaseRequest& request) override;
  active_pair::ActivePairCallbackResult behavior_callback(const active_pair::ActivePairCallbackRequest& request) override;
  active_pair::ActivePairCallbackResult component_callback(std::uint32_t self_id, std::uint64_t self_position,
                                                           std::uint32_t other_id, std::uint64_t other_position) override;
  bool type_hit_callback(active_pair::PairDamageContext& context, const ActivePairBody& damaged) override;
  active_pair::PairDamageContext& damage_context() override { return *this; }

  std::optional<active_pair::PairEntityFacts> facts(std::uint32_t entity_id) const override;
  const std::vector<std::uint32_t>* hold_walk() const override { return hold_walk_ ? &*hold_walk_ : nullptr; }

  const PlayerPairEntitySnapshot* snapshot(std::uint32_t id) const;
  std::vector<std::uint32_t> boulders_to_wake;
  std::optional<PlayerActivePairError> pending_stop;
  // The type-17 actors' re-planned routes, applied before the commit, and
  // the generator their draws come from (none: a type-17 contact cannot be
  // planned).
  std::vector<intro2_type17::Type17DescriptorPlan> type17_plans;
  qel_formats::world_random::WorldRandom* random = nullptr;
  // Hands the snapshots back, for their room to be used again.
  std::vector<PlayerPairEntitySnapshot> release_snapshots() { return std::move(snapshots_); }

 private:
  const resource_cache::ResourceCache& cache_;
  std::vector<PlayerPairEntitySnapshot> snapshots_;
  std::optional<std::vector<std::uint32_t>> hold_walk_;
};

// The first body's behaviour rules against the second body's capability
// word; true: failure. A craft touching a body that is not carriable queues
// the pad's contact strength.
bool evaluate_behavior_callback(const entity::Entity& first, std::uint32_t second_capability_flags,
                                std::uint64_t first_velocity_raw, std::uint64_t second_velocity_raw,
                                std::vector<std::uint32_t>& vibrations);

struct PairDamageRecord {
  std::uint32_t target_id = 0;
  std::uint32_t amount = 0;
  active_pair::GenericEntityDamageTransition transition{};
};
struct PlayerDamageRequest {
  std::uint32_t source_id = 0;
  std::int32_t amount = 0;
};

// What tells whether the store's entities are still the ones, in the order,
// that the snapshots were taken from: ids are fixed and only appends and
// removals change the store's order, and both change its length or the next
// id it hands out.
struct PlayerPairStoreTopology {
  std::size_t entity_count = 0;
  std::uint32_t next_entity_id = 0;
  static PlayerPairStoreTopology of(const entity::EntityManager& store) {
    return {store.entities().size(), store.next_entity_id};
  }
  friend bool operator==(const PlayerPairStoreTopology&, const PlayerPairStoreTopology&) = default;
};

struct PlayerPairCommit {
  PlayerPairStoreTopology topology;
  ActivePairBody player_before;
  ActivePairBody player_after;
  std::vector<ActivePairBody> candidates_before;
  std::vector<ActivePairBody> candidates_after;
  std::optional<PlayerDamageRequest> player_damage;
  std::vector<PairDamageRecord> pair_damage;
  std::vector<std::uint32_t> boulders_to_wake;
  // The type-17 actors' re-planned routes, written first, and the world
  // generator as the plans' draws left it, which the commit takes over: a
  // refused commit has drawn nothing.
  std::vector<intro2_type17::Type17DescriptorPlan> type17_plans{};
  std::optional<qel_formats::world_random::WorldRandom> random_after{};
};

// The lists one resolution fills, kept from call to call so that a pair
// allocates nothing once they have grown. A resolution's vibrations and type
// hits stay here until the next one.
struct PlayerPairScratch {
  std::vector<PlayerPairEntitySnapshot> snapshots;
  active_pair::ActivePairPassResult pass;
  PlayerPairCommit commit;
  std::vector<std::uint32_t> vibrations;
  std::vector<active_pair::HeldBodyHit> hold_hits;
  std::vector<active_pair::HullCue> hull_cues;
  std::vector<active_pair::TypeHitRecord> type_hits;
  std::vector<std::uint32_t> moved_people;
  std::vector<intro2_type17::Type17DescriptorPlan> type17_plans;
};

// The world the player's commit and the steps after it change.
struct PlayerPairWorld {
  const resource_cache::ResourceCache& cache;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx& fx;
  player_hit::PlayerHitContext& hit;  // the hull mirror, the hit feedback, the clock
  const player_hit::DyingModelSource& dying_models;
  player_hit::HoldBodyHits& holds;
  // The craft's collision words in the hull record: its type's mass and damage profile.
  std::uint16_t hull_mass = 0;
  std::optional<damage::DamageProfile> hull_profile{};
  std::uint16_t animation_time = 0;
  // The lists the resolutions fill: the caller's when it keeps them from
  // frame to frame, else this world's own.
  PlayerPairScratch* scratch = nullptr;
  // The deaths a lethal pair hit on a rolling boulder runs (none: such a hit
  // is refused before anything is written).
  death_continuations::DeathPublishers* deaths = nullptr;
  // The player's feedback record, which takes the kill cue when the craft's
  // pair hit kills an actor that credits the player (none: such a kill is
  // refused before anything is written).
  player_feedback::PlayerFeedbackRecord* feedback = nullptr;
  PlayerPairScratch own_scratch{};
  PlayerPairScratch& buffers() { return scratch != nullptr ? *scratch : own_scratch; }
};

// The commit's two halves. The preparation asks every refusal and writes
// nothing to the store (it hands the moved people's visits over to the
// scheduler last, when nothing can refuse any more); the writing applies what
// was prepared, and an entity that vanished in between is a fatal stop.
struct PreparedPlayerPairCommit {
  const PlayerPairCommit* commit = nullptr;
  std::optional<player_hit::PlayerDamagePlan> player_plan{};
};
std::expected<PreparedPlayerPairCommit, PlayerActivePairError> prepare_player_active_pair_commit(
    entity::EntityManager& store, const PlayerPairCommit& commit, PlayerPairWorld& world);
// A rolling boulder that refuses its wake or its damage there returns
// `RollingBoulderPair`, what was written before it kept.
std::expected<void, PlayerActivePairError> write_player_active_pair_commit(entity::EntityManager& store,
                                                                           const PreparedPlayerPairCommit& prepared,
                                                                           PlayerPairWorld& world);

// Applies the planned pair in one transaction: every refusal is asked before
// the first write.
std::expected<void, PlayerActivePairError> commit_player_active_pair_bodies(entity::EntityManager& store,
                                                                            const PlayerPairCommit& commit,
                                                                            PlayerPairWorld& world);

struct PlayerActivePairOutcome {
  active_pair::ActivePairPassEnd end{};
  std::optional<active_pair::GenericEntityDamageTransition> player_dying{};
  // The resolution's vibration strengths and type hits stay in the world's
  // scratch lists (`vibrations`, `type_hits`) until its next resolution.
};

// The craft against the actor `actor_id`.
std::expected<PlayerActivePairOutcome, PlayerActivePairError> resolve_player_active_pair(entity::EntityManager& store,
                                                                                        PlayerPairWorld& world,
                                                                                        std::uint32_t actor_id);

// Whether the craft and `x` may touch: their active models' spheres meet
// (true too when either model cannot be told, for the resolution to report).
bool player_pair_within_reach(const resource_cache::ResourceCache& cache, const entity::Entity& craft,
                              const entity::Entity& x);

// The craft's checks before any pass.
std::expected<void, PlayerActivePairError> check_player_pair_craft(const entity::EntityManager& store,
                                                                   const PlayerPairWorld& world);

}  // namespace qel_game::player_active_contact
