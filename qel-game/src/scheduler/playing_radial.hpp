#pragma once

// One radial damage event of the running game (a blast, a megablast, a
// queen's death sweep, a hive's dying burst, an explosion) applied to the
// player craft and to every actor of the level, in store order. Each entity
// takes one road: the player's, the possessed body's, the live road of actors
// that carry their family's native runtime, or the plan road (plan, check,
// commit) of every other. The walk stops at the first road that refuses, and
// what was done before stays done.
//
// The damage arithmetic, the live target machinery, the plan's preflight and
// commit and the families' standard deaths belong to the damage and family
// subsystems; they are reached through `PlayingRadialServices`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/radial_damage.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_checked_damage {
struct PublishedDeath;
struct DeathBlock;
}
namespace qel_game::player_feedback {
struct PlayerFeedbackRecord;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::specialized_actor_task_production::playing_radial {

// Where a radial target stopped.
enum class DynamicRadialLivePhase : std::uint8_t {
  Eligibility,
  MutationCustody,
  Impulse,
  Filter,
  Modifier,
  Buffer,
  Dying,
  HitSound,
  TypeHit,
  Health,
  Death,
};
std::string_view debug_name(DynamicRadialLivePhase phase);

// Why the plan road, a scheduler check or the player's runtime refused.
struct DynamicRadialUnresolvedReason {
  enum class Kind : std::uint8_t {
    SelectedType9MutationCustody,
    PlayerHullUnavailable,
    MissingRuntimeField,  // `field` names it
    RemoteDamageDispatchRequired,
    UnknownDamageModifier,  // `value`
    PlayerDamageModifierContextNotEmpty,
    TypeHitCallbackRequired,  // `value`
    FilteredZeroFeedback,
    DeathCallbackPolicy,  // `policy` (and `value` for UnknownAddress)
    ProgressiveDeathTerminalReentry,
  };
  enum class Policy : std::uint8_t { None, BaseFactoryProgression, CapturePeopleCleanup, UnknownAddress };

  Kind kind = Kind::SelectedType9MutationCustody;
  std::string_view field;  // EligibilityState, FixedState, RemoteOwnership, ...
  std::uint32_t value = 0;
  Policy policy = Policy::None;

  static DynamicRadialUnresolvedReason of(Kind kind) { return {kind, {}, 0, Policy::None}; }
  static DynamicRadialUnresolvedReason missing(std::string_view field) {
    return {Kind::MissingRuntimeField, field, 0, Policy::None};
  }
  friend bool operator==(const DynamicRadialUnresolvedReason&, const DynamicRadialUnresolvedReason&) = default;
};
std::string debug_text(const DynamicRadialUnresolvedReason& reason);

struct DynamicRadialUnresolved {
  std::uint32_t target_id = 0;
  DynamicRadialUnresolvedReason reason;
  friend bool operator==(const DynamicRadialUnresolved&, const DynamicRadialUnresolved&) = default;
};
std::string debug_text(const DynamicRadialUnresolved& unresolved);

struct PlayerRadialBlockReason {
  enum class Kind : std::uint8_t { Runtime, ExtraLivesUnavailable, PlayerTargetMismatch, Damage };
  Kind kind = Kind::PlayerTargetMismatch;
  DynamicRadialUnresolvedReason runtime;  // Runtime
  std::string damage;                     // Damage: the checked-damage block in its debug form
  friend bool operator==(const PlayerRadialBlockReason&, const PlayerRadialBlockReason&) = default;
};

struct PlayerRadialBlock {
  std::uint32_t target_id = 0;
  DynamicRadialLivePhase phase = DynamicRadialLivePhase::Eligibility;
  bool accepted_target = false;
  bool target_prefix_committed = false;
  PlayerRadialBlockReason reason;
  friend bool operator==(const PlayerRadialBlock&, const PlayerRadialBlock&) = default;
};
std::string debug_text(const PlayerRadialBlock& block);

// Why the walk stopped: the live road, the plan road or a scheduler check, or the player road.
struct PlayingRadialBlock {
  std::variant<DynamicRadialLiveBlock, DynamicRadialUnresolved, PlayerRadialBlock> value;
  friend bool operator==(const PlayingRadialBlock&, const PlayingRadialBlock&) = default;
};
// `Native(...)`, `Retained(...)`, `Player(...)`.
std::string debug_text(const PlayingRadialBlock& block);

struct PlayingRadialOutcome {
  std::vector<std::uint32_t> completed_target_ids;  // walk order
  std::optional<PlayingRadialBlock> blocked;        // absent: the walk reached the end of the store
  std::size_t accepted_targets = 0;
  friend bool operator==(const PlayingRadialOutcome&, const PlayingRadialOutcome&) = default;
};

// A class-49 terminal call in progress; only its entity is read here.
struct Intro2RadialTerminalCall {
  std::uint32_t entity_id = 0;
  std::uint64_t frame_token = 0;
  friend constexpr bool operator==(const Intro2RadialTerminalCall&, const Intro2RadialTerminalCall&) = default;
};

// What a radial does to one target of the plan road.
struct DynamicRadialPlanTarget {
  std::size_t entity_index = 0;
  std::uint32_t target_id = 0;
  std::uint64_t planned_velocity_raw = 0;  // packed like Entity::velocity_raw
};
struct DynamicRadialDamagePlan {
  std::vector<DynamicRadialPlanTarget> targets;
};
struct DynamicRadialApplied {
  std::size_t accepted_targets = 0;
  std::vector<std::uint64_t> sounds;  // sound id bits 0-15, raw x 16-31, raw y 32-47, raw z 48-63
  std::vector<std::uint64_t> hive_dying_bursts;
  std::vector<std::uint64_t> peer_damage;  // target bits 0-31, amount 32-47, source 48-63
  std::vector<std::uint32_t> peer_impulses;
};

// The damage a radial deals at one point.
struct RadialDamagePacket {
  enum class Kind : std::uint8_t { Damage, DamageWithImpulse, None };
  Kind kind = Kind::None;
  std::int16_t delta_x = 0;  // raw velocity change, DamageWithImpulse only
  std::int16_t delta_y = 0;
  std::int16_t delta_z = 0;
  damage::DamagePacket damage;
};

// What the player's checked damage made of the hit.
struct PlayerCheckedDamage {
  enum class Kind : std::uint8_t { Applied, NotThePlayer, Blocked };
  Kind kind = Kind::Applied;
  bool target_mismatch = false;  // Blocked: the block is the target mismatch
  std::string damage_block;      // Blocked otherwise: the checked-damage block in its debug form
};

// The standard deaths a live target killed by the radial is routed to.
enum class StandardDeathRoute : std::uint8_t {
  ExplodingFish,
  SharedFish,
  NativeFlyer,
  Type31,
  RollingBoulderSplit,
  Type40,
  Class49,
  Worker,  // a worker's own standard death (types 8, 79, 90, 91, 116)
  Person,  // a person's own standard death (types 7, 78, 86, 95 and 123)
  Unsupported,
  // A gunner's death: a cohort's gunner goes into the common dying, any other
  // takes the fresh standard death; either way its dying owner is registered
  // at once.
  Type47,
};

// The native runtime groups that decide between the live and the plan road.
enum class NativeRuntimeGroup : std::uint8_t {
  RollingBoulder,
  Type10Family,
  MainBase,
  Type86Family,
  Type8Family,
  Type13,
  Flyer,
  OwnType,  // types with a native runtime of their own
  SharedFish,
  Class49Source,  // every other type: a class-49 death source profile
};
NativeRuntimeGroup native_runtime_group(std::uint32_t entity_type);

struct PlayingRadialRequest;
class PlayingNativeCallbacks;

class PlayingRadialServices {
 public:
  virtual ~PlayingRadialServices() = default;

  // Whether the entity carries its group's native runtime.
  virtual bool carries_native_runtime(NativeRuntimeGroup group, const entity::Entity& entity) const = 0;
  // Whether the entity has a class-49 death source profile.
  virtual bool class49_source(const entity::Entity& entity) const = 0;

  virtual std::expected<DynamicRadialDamagePlan, DynamicRadialUnresolved> preflight(const entity::EntityManager& store,
                                                                                    const PlayingRadialRequest& request,
                                                                                    std::uint32_t target_id) const = 0;
  // Whether the target's planned collision and base-factory runtime states
  // equal the entity's own (both absent counts as equal, one absent as a difference).
  virtual bool planned_runtime_unchanged(const DynamicRadialPlanTarget& target, const entity::Entity& entity) const = 0;
  virtual std::expected<DynamicRadialApplied, DynamicRadialUnresolved> commit(entity::EntityManager& store,
                                                                              const PlayingRadialRequest& request,
                                                                              const DynamicRadialDamagePlan& plan) = 0;
  // A selected person's completed visit lease, when its owner stands at one;
  // and the owner's raw-velocity record, overwritten when its task keeps one.
  virtual std::optional<ActorLease> completed_visit_lease(const SpecializedActorTaskOwner& owner) const = 0;
  virtual void overwrite_task_velocity(SpecializedActorTaskOwner& owner, std::uint64_t velocity_raw) = 0;

  // The live target machinery: completed (true when the target was
  // completed) or the block; adds the targets it accepted to `accepted`.
  virtual std::expected<bool, DynamicRadialLiveBlock> apply_live_target(entity::EntityManager& store,
                                                                        std::uint32_t target_id,
                                                                        const PlayingRadialRequest& request,
                                                                        PlayingNativeCallbacks& callbacks,
                                                                        std::size_t& accepted) = 0;
  // The same with the possession's own callbacks, whose death of the body
  // works on `scheduler`; may hand back the released-possession record when
  // the possession ended.
  virtual std::expected<bool, DynamicRadialLiveBlock> apply_possessed_target(
      entity::EntityManager& store, SpecializedActorTaskScheduler& scheduler, std::uint32_t target_id,
      const PlayingRadialRequest& request,
      const possession::live::Possession& possession, std::optional<possession::live::Released>& released,
      std::size_t& accepted) = 0;

  virtual RadialDamagePacket scale_radial_damage(const radial_damage::RadialDamageTemplate& parameters,
                                                 std::uint64_t centre_raw, std::uint64_t target_raw,
                                                 bool fall_off) const = 0;
  virtual PlayerCheckedDamage apply_player_checked_damage(entity::EntityManager& store,
                                                          const RadialDamagePacket& packet, std::uint32_t player_id,
                                                          bool impulse_applied,
                                                          const PlayingRadialRequest& request) = 0;

  // Runs the route's standard death with the scheduler as custody at the
  // pass's `tick`; the result in the live machinery's form is its business,
  // so only whether the death ran is answered.
  virtual bool standard_death(StandardDeathRoute route, entity::EntityManager& store, std::uint32_t target_id,
                              SpecializedActorTaskScheduler& scheduler, std::uint32_t tick) = 0;
  // Whether a flyer, a type-31 actor, a boulder, a type-40 actor or a worker still
  // answers its standard death's own checks (identity, allocation, lease).
  virtual bool standard_death_authenticates(StandardDeathRoute route, const entity::EntityManager& store,
                                            const entity::Entity& target) const = 0;
  // The game data a lethal split builds its children from (none: no actor
  // splits in the pass), and the record its split-cap hint goes to.
  virtual const resource_cache::ResourceCache* split_resources() const { return nullptr; }
  virtual player_feedback::PlayerFeedbackRecord* split_hints() const { return nullptr; }
};

struct PlayingRadialRequest {
  std::span<const Intro2RadialTerminalCall> active_terminal_calls;
  entity::EntityManager& store;
  player::PlayerWorld* player_world = nullptr;
  world_fx::WorldFx& world_fx;
  const radial_damage::RadialDamageTemplate& parameters;  // its outer radius bounds the player road
  std::uint32_t tick = 0;
  bool extra_lives_unavailable = false;
  bool second_flag = false;
  std::uint64_t centre_raw = 0;  // x bits 0-15, y 16-31, z 32-47
};

// The scheduler's answers to the live machinery, for one live target.
class PlayingNativeCallbacks {
 public:
  PlayingNativeCallbacks(SpecializedActorTaskScheduler& scheduler, PlayingRadialServices& services,
                         const PlayingRadialRequest& request, const SpecializedActorTaskFamilyTable& families)
      : scheduler_(&scheduler), services_(&services), request_(&request), families_(&families) {}

  SpecializedActorTaskScheduler& capture_task_custody() { return *scheduler_; }
  bool before_native_actor_mutation(const entity::EntityManager& store, std::uint32_t id);
  std::optional<Intro2RadialTerminalCall> active_terminal_call(const entity::EntityManager& store,
                                                               std::uint32_t id) const;
  void retain_death_publication(const DynamicRadialDeathPublication& publication);
  StandardDeathRoute standard_death_route(const entity::EntityManager& store, std::uint32_t id) const;
  bool standard_death(entity::EntityManager& store, std::uint32_t id);
  bool lethal_split_custody() const { return true; }
  // The lethal split of a killed type-73 or type-109 actor for the blow of
  // `source_owner_id` with burst `descriptor`; none when the pass cannot split.
  std::optional<std::expected<native_checked_damage::PublishedDeath, native_checked_damage::DeathBlock>> lethal_split(
      entity::EntityManager& store, std::uint32_t id, std::uint32_t source_owner_id, std::uint8_t descriptor);
  std::optional<std::int32_t> hive_dying_burst_model_extent_raw() const { return std::nullopt; }
  std::optional<std::int32_t> hive_dying_burst_sea_level_raw() const { return std::nullopt; }

 private:
  SpecializedActorTaskScheduler* scheduler_;
  PlayingRadialServices* services_;
  const PlayingRadialRequest* request_;
  const SpecializedActorTaskFamilyTable* families_;
};

PlayingRadialOutcome apply_playing_radial_damage(
    SpecializedActorTaskScheduler& scheduler, const PlayingRadialRequest& request, PlayingRadialServices& services,
    const SpecializedActorTaskFamilyTable& families = shipped_family_table());

}  // namespace qel_game::specialized_actor_task_production::playing_radial
