#pragma once

// A particle's hit on a walking actor (types 16/128, 58 and 94). The hit is
// proven (its damage provenance, the actor's allocation and its type's
// metadata, no parked owner), registered on the actor (the model switch of
// an infecting or curing particle, or the last-hit tick), the active style
// decides through its callback policy whether the actor chooses its
// behaviour again (a carrying type 16 or 128 lets its person go first), a
// peer's actor is refused before it is pushed, the hit pushes the actor,
// checked damage takes its health (a lethal hit starts the family's death:
// the captor's death of type 16, the standard death of type 128, the common
// dying of types 58 and 94) and an accepted hit is heard and shown.
//
// A refused hit leaves what it had changed; only a failed reselection
// parks the actor, through its blocked-prefix owner. The three families run
// one sequence over their `WalkerHitFamily`; their policy tables below.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/intro2_type10/impact.hpp"
#include "qel_game/families/intro2_type16/behavior.hpp"

namespace qel_game::intro2_type16 {
struct WalkerHitOwners;
}

namespace qel_game::intro2_type16::impact {

// The tables read as the airborne shooters' do.
using intro2_type10::impact::FALLBACK_STYLE_FRAME;
using intro2_type10::impact::ImpactCallbackPolicy;
using intro2_type10::impact::PolicyRow;
using intro2_type10::impact::StyleState;

// The policy of a hit in `hit_slot` (0 ordinary, 1 infecting, 2 curing) on
// an actor whose active style has `frame_address`, from `rows`; none: the
// style has no row. A callback outside `known` stops the program, the
// tables being closed.
std::optional<ImpactCallbackPolicy> table_policy(std::span<const PolicyRow> rows, std::span<const std::uint32_t> known,
                                                 StyleState state, std::uint32_t frame_address, unsigned hit_slot);

// The policy of types 16 and 128: their styles reselect, their capture
// styles clean up the capture first (but for an infecting particle).
std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot);

using WalkerDamageError =
    live_actor_checked_damage::LiveActorDamageError<death_continuations::DeathContinuationBlock,
                                                    death_continuations::PublishedDeath>;

// Why a hit was refused: a condition named in words, a policy the family's
// hit does not run, the reselection's or adoption's block, the capture
// root's error (types 16/128), or checked damage's error.
struct WalkerImpactBlock {
  struct Runtime {
    std::string_view text;
    friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
  };
  struct Callback {
    ImpactCallbackPolicy policy;
    friend constexpr bool operator==(const Callback&, const Callback&) = default;
  };
  struct Behavior {
    WalkerBlock block;
    friend constexpr bool operator==(const Behavior&, const Behavior&) = default;
  };
  struct Capture {
    native_ground_actor::CaptureBlock block;
    friend constexpr bool operator==(const Capture&, const Capture&) = default;
  };
  struct Damage {
    WalkerDamageError error;
    friend bool operator==(const Damage&, const Damage&) = default;
  };
  std::variant<Runtime, Callback, Behavior, Capture, Damage> value;
  // `Runtime("metadata")`, `Callback(CapturePeopleCleanupReselectBehavior)`, `Behavior(Allocation)`, ...
  std::string debug() const;
  friend bool operator==(const WalkerImpactBlock&, const WalkerImpactBlock&) = default;
};
using Intro2Type16ImpactBlock = WalkerImpactBlock;

// Applied: checked damage's figures (zero for a hit without damage), with
// `death_published` when a lethal hit started the actor's death.
using WalkerImpactOutcome = shared_actor_impact::FamilyOutcome<shared_actor_impact::HitReport, WalkerImpactBlock>;
using Intro2Type16ImpactOutcome = WalkerImpactOutcome;

// What a hit needs besides the particle: the world, the scheduler, the
// deaths a lethal hit publishes, the player's kill
// feedback record, the frame pieces of the standard death and the tick.
struct WalkerHitContext {
  resource_cache::ResourceCache& cache;
  entity::EntityManager& store;
  world_fx::WorldFx& fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  death_continuations::DeathPublishers& publishers;
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;
  death_continuations::FramePiecesTag pieces = death_continuations::FramePiecesTag::Absent;
  std::uint32_t tick = 0;
};
WalkerHitContext walker_hit_context(const shared_actor_impact::PlayingActorHitContext& context);

// What a family brings to the sequence.
struct WalkerHitFamily {
  // The death a lethal hit starts, and the checked damage that leads to it.
  enum class Death : std::uint8_t {
    Type16Row,             // plain checked damage: the captor's death (16), the standard death (128)
    CommonDyingFeedback,   // with the split and the player's kill feedback (58)
    CommonDying,           // with the split (94)
  };
  bool (*of_family)(const entity::Entity&) = nullptr;
  bool metadata_first = false;
  // The allocation check ("native allocation").
  bool (*identity)(const entity::EntityManager&, const entity::Entity&) = nullptr;
  // The type's metadata row as the family checks it; false: missing or refused.
  bool (*metadata)(const entity::EntityManager&, const entity::Entity&) = nullptr;
  std::optional<ImpactCallbackPolicy> (*policy)(StyleState, std::uint32_t, unsigned) = nullptr;
  // The forced reselection.
  std::expected<void, WalkerBlock> (*reselect)(const WalkerHitContext&, std::uint32_t) = nullptr;
  const WalkerHitOwners* owners = nullptr;
  // Types 16/128: the capture styles' policy lets the carried person go.
  bool cleans_up_capture = false;
  Death death = Death::CommonDying;
};

// The sequence over one family.
WalkerImpactOutcome run(const WalkerHitContext& context, const world_fx::ParticleEntityImpact& hit,
                        const WalkerHitFamily& family);

// Types 16 and 128.
WalkerImpactOutcome apply(const WalkerHitContext& context, const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type16::impact

namespace qel_game::intro2_type16 {

// A playing level's hit: its world, deaths and frame pieces, and its tick.
impact::Intro2Type16ImpactOutcome apply_playing_type16_family_particle_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type16
