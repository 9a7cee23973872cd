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
#include "qel_game/hits/playing_hits/peer_routes.hpp"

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

// The main loop's words for a peer's craft copy that its hit could not
// reselect: "C690 on the copy: " and the reselection's block.
std::string peer_copy_reselection_message(const Intro2FlyerRuntimeBlock& block);

// A hit on a peer's craft copy as the flyers see it: the copy's style, the
// callback policy of its current behaviour, its dying (the class its type
// dies into, which must be 25) and its reselection. The steps the flyers do
// not own (its type record and hit prefix) are those of `others`; so are
// every step on a body of another type.
class FlyerPeerCraftRules final : public playing_hits::PeerBodyRules {
 public:
  // `deaths`: the frame's death publishers, which a lethal craft damage on a
  // copy this game owns publishes through.
  FlyerPeerCraftRules(entity::EntityManager& store, playing_hits::PeerBodyRules& others,
                      death_continuations::DeathPublishers& deaths)
      : store_(store), others_(others), deaths_(deaths) {}

  // 0 with a style record, 1 without one (the policy does not know it), 2
  // when the copy's behaviour context is not resolved.
  std::uint32_t style_index(const entity::Entity& copy) const override;
  playing_hits::CallbackPolicy callback_policy(const entity::Entity& copy, std::uint8_t column) const override;
  std::optional<std::string> publish_dying(entity::Entity& copy) override;
  std::optional<std::string> reselect(entity::Entity& copy, std::uint32_t tick, world_fx::WorldFx& fx) override;

  // A flyer in flyer state 2 that passes its identity check, or a native
  // flyer whose recorded allocation is `lease` under its own id; the other
  // bodies as `others` say.
  bool copy_allocation_holds(const entity::Entity& copy, std::uint64_t lease) const override;
  std::optional<playing_hits::TypeHitRecord> type_record(std::uint32_t entity_type) const override {
    return others_.type_record(entity_type);
  }
  std::optional<playing_hits::PrefixResult> model_switch_prefix(entity::Entity& copy, std::uint8_t style) override {
    return others_.model_switch_prefix(copy, style);
  }
  void mark_hit(entity::Entity& copy, std::uint32_t tick) override { others_.mark_hit(copy, tick); }
  // The knock-back is every body's, a flyer copy's too: as `others` say.
  playing_hits::ReactionResult apply_impact_reaction(const playing_hits::ReactionBody& body, std::uint32_t target,
                                                     std::int32_t impulse,
                                                     const std::array<std::int16_t, 3>& particle_velocity,
                                                     world_fx::WorldFx& fx) override {
    return others_.apply_impact_reaction(body, target, impulse, particle_velocity, fx);
  }
  // The craft's checked damage on the flyer copy the record names: a peer's
  // copy sends it to its owner as a damage record; the accepted amount, or
  // the phase and reason that stopped it. A record naming another body is
  // the other rules'.
  playing_hits::CraftDamage apply_craft_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                               const world_fx::DamageDeliveryRecord& record,
                                               std::uint32_t tick) override;
  std::optional<std::int32_t> filtered_damage(const entity::Entity& copy,
                                              const damage::DamagePacket& packet) const override {
    return others_.filtered_damage(copy, packet);
  }
  std::optional<std::uint32_t> held_damage_modifier(const entity::Entity& copy) const override {
    return others_.held_damage_modifier(copy);
  }
  std::variant<std::string, std::optional<world_fx::PrimaryHitCapability>> accepted_hit_follow_up(
      const entity::Entity& copy) const override {
    return others_.accepted_hit_follow_up(copy);
  }

 private:
  entity::EntityManager& store_;
  playing_hits::PeerBodyRules& others_;
  death_continuations::DeathPublishers& deaths_;
};

}  // namespace qel_game::intro2_flyers::intro2_flyer_impact
