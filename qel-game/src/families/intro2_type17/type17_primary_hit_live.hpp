#pragma once

// A projectile's hit on one of the first world's type-17 beacon followers,
// as one synchronous transaction over the primary-hit machine and its
// checked-damage child: the last-hit tick is stamped, the body is knocked
// back with a random spin, the damage goes through the pre-health buffer to
// the health with the generic-hit sound, and a lethal hit kills it with the
// death sound, the dying model and the class-12 dying setup (an upward throw
// and a fresh dying task), crediting the player; last the accepted-hit sound
// and the capability follow-up. Each action the machines issue is performed
// once against the live world and answered; every step a first-world
// follower cannot need is refused.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/checked_damage_machine.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/common/primary_hit.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::type17_primary_hit_live {

using checked_damage::CheckedDamagePhase;
using primary_hit::PrimaryHitPhase;

// The identities the transaction compares.
inline constexpr std::uint64_t TARGET_HANDLE_BASE = 0x1700'0000'0000'0001ull;
inline constexpr std::uint64_t TYPE_RECORD_BASE = 0x1710'0000'0000'0001ull;
inline constexpr std::uint64_t TRANSACTION_BASE = 0x1720'0000'0000'0001ull;
inline constexpr std::uint64_t COORDINATOR_BASE = 0x1730'0000'0000'0001ull;
inline constexpr std::uint32_t TYPE17_DEATH_CALLBACK = 0x40DB80;
inline constexpr std::uint64_t PLAYER_KILL_FEEDBACK_CODE = 229;

// The hit as the particle step hands it over.
struct LevelOneType17ProjectileHit {
  checked_damage::DamageDeliveryRecord delivery{};
  std::uint32_t target_id = 0;
  std::uint32_t source_provenance = 0;
  std::int32_t retail_tick = 0;
  std::array<std::int16_t, 3> direction_q15{};  // the hit's unit direction
};

// The sum of the amounts on channels 1 and 2 (wide, saturated to 32 bits).
std::int32_t impact_strength(const damage::DamagePacket& packet);

struct LevelOneType17PrimaryHitRejection {
  enum class Kind : std::uint8_t {
    NotFreshNewGameFirstWorld,
    EntityInactive,
    UnauthenticatedSpawn,
    UnexpectedModelSlots,
    CurrentBehaviorContextAbsent,
    CurrentBehaviorContextUnresolved,
    StateWordNotExact,
    ImpactReactionWouldRequestNetwork,
    ZeroMass,
    RuntimeFieldUnresolved,
    RuntimeCallbackMismatch,
    MissingTypeMetadata,
    MissingPlayerType,
    PlayerTypeOutOfRange,
    MissingModel,
    ModelIdOutOfRange,
  };
  Kind kind = Kind::NotFreshNewGameFirstWorld;
  std::uint64_t actual = 0;      // the spawn index, the state word, the type, the model
  std::uint64_t known_mask = 0;  // StateWordNotExact
  std::string_view name{};       // the field or callback
  friend constexpr bool operator==(const LevelOneType17PrimaryHitRejection&,
                                   const LevelOneType17PrimaryHitRejection&) = default;
};

// Where a committed prefix stopped.
struct LevelOneType17PrimaryHitPhase {
  bool checked = false;  // a phase of the checked-damage child
  PrimaryHitPhase primary = PrimaryHitPhase::CommitTickStamp;
  CheckedDamagePhase checked_phase = CheckedDamagePhase::SelectZeroDamageFeedback;
  friend constexpr bool operator==(const LevelOneType17PrimaryHitPhase&,
                                   const LevelOneType17PrimaryHitPhase&) = default;
};

struct LevelOneType17PrimaryHitBlock {
  enum class Kind : std::uint8_t {
    PrimaryMachine,
    CheckedDamageMachine,
    TargetUnavailable,
    TargetIdentityChanged,
    StateWordBecameUnresolved,
    RuntimeValueChanged,
    TypeImpact,
    CapturePeopleCleanup,
    CommonDying,
    UnsupportedCheckedAction,
  };
  Kind kind = Kind::TargetUnavailable;
  primary_hit::PrimaryHitBlock primary{};        // PrimaryMachine
  checked_damage::CheckedDamageBlock checked{};  // CheckedDamageMachine
  std::string_view name{};                       // RuntimeValueChanged, UnsupportedCheckedAction
  actor_standard_death_live::Type17CommonDyingPublicationError dying{};  // CommonDying
  friend bool operator==(const LevelOneType17PrimaryHitBlock&, const LevelOneType17PrimaryHitBlock&) = default;
};

// What the hit's behaviour evaluation did; the type's impact evaluation is
// not run yet, so a hit keeps the actor's behaviour.
enum class Type17ImpactLiveOutcome : std::uint8_t { NoImpactCallback };

struct LevelOneType17PrimaryHitCompletion {
  primary_hit::PrimaryHitCompletion primary{};
  Type17ImpactLiveOutcome impact_reselection = Type17ImpactLiveOutcome::NoImpactCallback;
  impact_reaction::ImpactReactionOutcome impact_reaction{};
  std::optional<actor_standard_death_live::Type17StandardDeathPublished> common_dying{};
  bool player_kill_feedback_queued = false;
  friend bool operator==(const LevelOneType17PrimaryHitCompletion&,
                         const LevelOneType17PrimaryHitCompletion&) = default;
};

struct LevelOneType17PrimaryHitOutcome {
  enum class Kind : std::uint8_t { NotApplicable, PreflightRejected, CommittedPrefixBlocked, Complete };
  Kind kind = Kind::NotApplicable;
  LevelOneType17PrimaryHitRejection rejection{};    // PreflightRejected
  LevelOneType17PrimaryHitPhase phase{};            // CommittedPrefixBlocked
  LevelOneType17PrimaryHitBlock block{};            // CommittedPrefixBlocked
  LevelOneType17PrimaryHitCompletion completion{};  // Complete
  friend bool operator==(const LevelOneType17PrimaryHitOutcome&, const LevelOneType17PrimaryHitOutcome&) = default;
};
// `Complete { damage: 30, dying: true }`, `PreflightRejected(ZeroMass)`.
std::string debug_text(const LevelOneType17PrimaryHitOutcome& outcome);

// Every receipt-bound action happens at most once: a receipt is begun once
// (a second begin is a fatal stop) and completed in the order begun.
class SynchronousActionJournal {
 public:
  struct Receipt {
    std::uint64_t transaction_id = 0;
    std::uint64_t action_sequence = 0;
    friend constexpr bool operator==(const Receipt&, const Receipt&) = default;
  };
  void begin(Receipt receipt);
  void complete(Receipt receipt);

 private:
  static constexpr std::size_t ROOM = 64;
  std::array<Receipt, 4> outstanding_{};
  std::size_t outstanding_count_ = 0;
  std::array<Receipt, ROOM> completed_{};
  std::size_t completed_count_ = 0;
};

// The knock-back of the target `target_id` by `strength` along `direction`
// (the shared reaction on the entity's velocity and angle words, which are
// left rounded to raw units and words even when it is suppressed).
struct ImpactReactionFailure {
  LevelOneType17PrimaryHitBlock::Kind kind = LevelOneType17PrimaryHitBlock::Kind::TargetUnavailable;
  std::string_view name{};
};
std::expected<impact_reaction::ImpactReactionOutcome, ImpactReactionFailure> apply_live_impact_reaction(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target_id, std::uint64_t target_handle,
    std::int32_t strength, const std::array<std::int16_t, 3>& direction_q15);

// The whole hit. `cache` (may be null) finds the actor's models.
LevelOneType17PrimaryHitOutcome apply_level_one_type17_projectile_primary_hit(
    entity::EntityManager& store, const resource_cache::ResourceCache* cache, world_fx::WorldFx& fx,
    player_feedback::PlayerFeedbackRecord& feedback, const LevelOneType17ProjectileHit& hit);

}  // namespace qel_game::type17_primary_hit_live
