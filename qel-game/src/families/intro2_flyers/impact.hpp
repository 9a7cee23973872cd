#pragma once

// A particle's hit on a flyer: the hit is proven (its damage provenance, the
// flyer, its metadata and its owner in the scheduler), registered on the
// flyer (its last-hit tick, or the model switch of the two model-switch
// particles), the flyer's behaviour decides through the callback policy
// whether it chooses its behaviour again, the hit pushes the flyer, checked
// damage takes its health (a lethal hit publishing the flyer's death) and an
// accepted hit is shown and heard. A refusal once the hit is registered
// parks the flyer's owner behind its contact prefix.
//
// The callback policy, one row per behaviour style a flyer may fly, says
// whether a particle's hit makes the flyer choose its behaviour again (column
// 1 for the first model-switch particle, 2 for the second, 0 for every
// other); the same table serves the hits on a peer's craft copy, whose dying
// takes the "Dying bounce" behaviour with no tasks.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"

namespace qel_game::intro2_flyers::intro2_flyer_impact {

// The policy's answers: no callback, the reselecting hit callback, or a
// style the table does not know (also a missing style record).
enum class FlyerHitPolicy : std::uint8_t { None = 0, Reselect = 1, Unknown = 4 };

// The hit callback that makes a flyer reselect its behaviour.
inline constexpr std::uint32_t RESELECTING_HIT_CALLBACK = 0x40C690;

// `style_missing`: the context's style record is missing. A column other
// than 0 to 2, or a cell naming another routine, stops the program: the
// table is closed.
FlyerHitPolicy callback_policy(bool style_missing, std::uint32_t callback_identity, std::uint8_t column);
// The column of a particle's class routine: 1 and 2 for the two
// model-switch particles, 0 for every other.
std::uint8_t policy_column(std::uint32_t class_routine);

using FlyerDamageError = live_actor_checked_damage::LiveActorDamageError<death_continuations::DeathContinuationBlock,
                                                                         death_continuations::PublishedDeath>;

// Why a flyer hit was refused: checked damage's error, a condition named in
// words, or the reselection's block.
struct NativeFlyerImpactBlock {
  struct Damage {
    FlyerDamageError error;
    friend bool operator==(const Damage&, const Damage&) = default;
  };
  struct Runtime {
    std::string_view text;
    friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
  };
  struct Behavior {
    Intro2FlyerRuntimeBlock block;
    friend constexpr bool operator==(const Behavior&, const Behavior&) = default;
  };
  std::variant<Damage, Runtime, Behavior> value;
  // `Runtime("zero impact mass")`, `Behavior(Publication)`, `Damage(Health: ...)`
  std::string debug() const;
  friend bool operator==(const NativeFlyerImpactBlock&, const NativeFlyerImpactBlock&) = default;
};

// What a hit on a flyer came to: no flyer has the hit's id (the routing goes
// on to other handlers), applied (with checked damage's figures when the hit
// carried damage), or refused; `parked` when the refusal came after the hit
// was registered and the flyer's owner was parked for it.
struct NativeFlyerImpactOutcome {
  enum class Kind : std::uint8_t { NotAFlyer, Applied, Blocked };
  Kind kind = Kind::NotAFlyer;
  std::optional<shared_actor_impact::HitReport> damage{};
  std::optional<NativeFlyerImpactBlock> block{};
  bool parked = false;
  friend bool operator==(const NativeFlyerImpactOutcome&, const NativeFlyerImpactOutcome&) = default;
};

// `context`: the world, the frame's player feedback and death publishers
// (none: a flyer's death is refused), and its stamp, the current tick;
// `playing`: the hit comes from a playing level, whose deaths have its frame.
NativeFlyerImpactOutcome apply(const shared_actor_impact::PlayingActorHitContext& context,
                               const world_fx::ParticleEntityImpact& hit, bool playing = false);

// A playing level's hit on a flyer: `apply` with the playing marker.
NativeFlyerImpactOutcome apply_playing_native_flyer_particle_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

// The outcome as the actors' routing reports a family's.
shared_actor_impact::FamilyHitOutcome flyer_hit_family_outcome(const NativeFlyerImpactOutcome& outcome);

// A peer's craft copy dies: the class must be 25 ("Dying bounce") with the
// craft's alternate present; its context becomes the class's, named again
// from the copy's own words, and its three tasks are retired. Every refusal
// comes before the copy changes; its text names what was missing.
std::expected<void, std::string_view> publish_peer_craft_dying(entity::Entity& copy, bool craft_alternate_present,
                                                               std::uint32_t class_id);

}  // namespace qel_game::intro2_flyers::intro2_flyer_impact
