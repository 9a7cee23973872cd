#pragma once

// A particle's hit on an actor during play: `apply_playing_actor_particle_hit`
// finds the struck entity, decides which family of actors owns it and hands
// the hit to that family's handler, wrapping the handler's answer in a
// `SharedActorImpactOutcome`. The routing itself changes nothing; the
// handler it selects does.
//
// The families' own handlers (and the runtimes by which an entity counts as
// one of theirs) come with their families through `ActorHitFamilies`; the
// shipped answer knows the runtimes the entity record carries and hands each
// variant to its family's handler.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}
namespace qel_game::death_continuations {
class DeathPublishers;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}

namespace qel_game::shared_actor_impact {

// The particle classes whose hit routine is fixed by the class table.
inline constexpr std::uint32_t INFECTION_HIT_ROUTINE = 0x43F780;
inline constexpr std::uint32_t INFECTION_HIT_DATA = 0x4CBFD0;
inline constexpr std::uint32_t CURE_HIT_ROUTINE = 0x43F7C0;
inline constexpr std::uint32_t CURE_HIT_DATA = 0x4CBFE8;
inline constexpr unsigned PARTICLE_CLASS_LIMIT = 96;

// What the main loop hands with each hit.
struct PlayingActorHitContext {
  resource_cache::ResourceCache& cache;
  entity::EntityManager& store;
  world_fx::WorldFx& fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  // Handed unchanged to checked damage as its request's player feedback.
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;
  // The two references the handlers pass into their checked damage: the deaths
  // it may publish and the frame's static damage the exploding deaths feed.
  death_continuations::DeathPublishers& publishers;
  static_damage::StaticDamageScheduler* static_damage = nullptr;
  // The hit-model stamp of a hit that switches no model; checked damage's feedback value.
  std::uint32_t stamp = 0;
  // 0 when the particle-hit callback calls; the type-47 hit tags its context with it.
  std::uint8_t context_tag = 0;
  std::uint8_t second_flag = 0;
  // The frame's notifications, which a person's hit posts its attract-attention text to.
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
};

// The smaller context of the per-type shared handlers.
struct ActorHitContext {
  resource_cache::ResourceCache& cache;
  entity::EntityManager& store;
  world_fx::WorldFx& fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;
  std::uint32_t stamp = 0;
};

ActorHitContext actor_hit_context(const PlayingActorHitContext& context);

// The damage a hit delivers, and who delivered it.
struct DeliveredDamage {
  damage::DamagePacket packet{};
  std::uint8_t source_type = 0;
  std::uint32_t source_id = 0;
  friend constexpr bool operator==(const DeliveredDamage&, const DeliveredDamage&) = default;
};

// What the damage provenance rule makes of a hit: no packet (a pure contact),
// the delivered damage, or a failure ("particle provenance").
struct ProvenanceFailed {
  friend constexpr bool operator==(const ProvenanceFailed&, const ProvenanceFailed&) = default;
};
using Provenance = std::variant<std::monostate, DeliveredDamage, ProvenanceFailed>;
Provenance damage_provenance(const world_fx::ParticleEntityImpact& hit);

// The model a hit switches to by its class: the infected model, the type's
// hit model, or none (the hit-model tag and stamp are written instead).
enum class ModelSwitchStyle : std::uint8_t { None = 0, Infected = 1, HitModel = 2 };
ModelSwitchStyle model_switch_style(std::uint8_t particle_class);
bool is_cure_class(std::uint8_t particle_class);

// Bits of the state word a hit reads besides the reaction bits: the hit
// model shown (bit 13), dying (bit 14), and what the accepted-hit feedback
// needs known (those two and the peer-owned bit 31).
inline constexpr std::uint32_t HIT_MODEL_SHOWN_BIT = 1u << 13;
inline constexpr std::uint32_t HIT_DYING_BIT = 1u << 14;
inline constexpr std::uint32_t ACCEPTED_HIT_FEEDBACK_BITS = HIT_MODEL_SHOWN_BIT | HIT_DYING_BIT | 1u << 31;

// A bit of the state word counts only where the known mask has it.
bool state_bits_known(const entity::Entity& actor, std::uint32_t bits);
bool state_bit_set(const entity::Entity& actor, std::uint32_t bit);
// The accepted-hit slot of the actor's state: bit 14 counts 1, bit 13 counts 2.
unsigned accepted_hit_state_slot(const entity::Entity& actor);

// A hit that would knock a peer's actor back is refused before it changes
// anything: the peer applies the hits on its own actors.
bool refused_as_peers(const Provenance& provenance, const entity::Entity& actor);

// The struck actor, which nothing removes while its hit runs.
entity::Entity& struck_actor(entity::EntityManager& store, std::uint32_t id);
// A refused hit that had already changed the actor parks the actor's owner
// behind a contact prefix, so that later hits wait for the scheduler.
void park_committed_refusal(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                            entity::EntityManager& store, std::uint32_t id, bool committed);

// The checked-damage request of a hit's delivered damage on `target`.
live_actor_checked_damage::LiveActorDamageRequest hit_damage_request(
    player_feedback::PlayerFeedbackRecord* player_feedback, std::uint32_t stamp, const DeliveredDamage& damage,
    std::uint32_t target);

// The accepted hit's follow-up: emitted, or the condition that was missing.
std::optional<std::string_view> emit_accepted_hit_follow_up(
    world_fx::WorldFx& fx, const std::variant<std::string_view, world_fx::PrimaryHitCapability>& follow_up);

// The knock-back of a struck actor (its reaction flags given, the bits 26
// and 27 of its state word): the body is taken from the entity and written
// back, velocity and heading on the raw grid even when the reaction was
// suppressed; an actor without impact mass is left as it was.
struct KnockBack {
  bool zero_mass = false;
  bool applied = false;  // not suppressed
};
KnockBack knock_back_actor(entity::Entity& actor, std::uint32_t reaction_flags, std::int32_t strength,
                           const std::array<std::int16_t, 3>& direction, world_fx::WorldFx& fx);

// The knock-back of an actor whose reaction bits are read one at a time (bit
// 26, then bit 27 only when it reacts), and that is refused as a peer's only
// once the reaction applied: the condition that stopped it, if any.
std::optional<std::string_view> knock_back_reacting_actor(entity::Entity& actor, std::int32_t strength,
                                                          const std::array<std::int16_t, 3>& direction,
                                                          world_fx::WorldFx& fx);

// The knock-back strength of a packet: its amounts on channels 1 and 2,
// eight times that for a static-route hit; summed wide and saturated.
std::int32_t impact_strength(const damage::DamagePacket& packet, bool static_route);

// The handlers' common report of an applied hit: checked damage's figures.
struct HitReport {
  std::int32_t filtered_damage_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
  bool death_published = false;
  friend constexpr bool operator==(const HitReport&, const HitReport&) = default;
};

// A family's outcome: applied with its report, blocked at a named condition
// (`committed_prefix`: its first steps were already made), or not its family.
template <class Report, class Block>
struct FamilyOutcome {
  struct Applied {
    Report report{};
    friend constexpr bool operator==(const Applied&, const Applied&) = default;
  };
  struct Blocked {
    Block reason{};
    bool committed_prefix = false;
    friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
  };
  struct NotApplicable {
    friend constexpr bool operator==(const NotApplicable&, const NotApplicable&) = default;
  };
  std::variant<NotApplicable, Applied, Blocked> end{};

  static FamilyOutcome applied(Report report) { return {Applied{std::move(report)}}; }
  static FamilyOutcome blocked(Block reason, bool committed) { return {Blocked{std::move(reason), committed}}; }
  bool is_applied() const { return std::holds_alternative<Applied>(end); }
  const Blocked* block() const { return std::get_if<Blocked>(&end); }
  friend constexpr bool operator==(const FamilyOutcome&, const FamilyOutcome&) = default;
};

// The block of a family whose handler reports its condition in words.
struct FamilyHitBlock {
  std::string text;
  friend bool operator==(const FamilyHitBlock&, const FamilyHitBlock&) = default;
};
using FamilyHitOutcome = FamilyOutcome<HitReport, FamilyHitBlock>;

// The routing's form of a family's outcome; a refusal carries its reason's
// `debug` form.
template <class Block>
FamilyHitOutcome family_hit_outcome(const FamilyOutcome<HitReport, Block>& outcome) {
  using Outcome = FamilyOutcome<HitReport, Block>;
  if (const auto* applied = std::get_if<typename Outcome::Applied>(&outcome.end)) {
    return FamilyHitOutcome::applied(applied->report);
  }
  if (const auto* blocked = outcome.block()) {
    return FamilyHitOutcome::blocked({blocked->reason.debug()}, blocked->committed_prefix);
  }
  return {};
}

// The ways a hit can end, in their diagnostic order.
enum class HitVariant : std::uint8_t {
  UnsupportedCuredTarget,
  UnsupportedStaticRouteTarget,
  GunTurret,
  NativeWeapon,
  Peasant,
  MainBase,
  Worker,
  Spider,
  Insect,
  Type53,
  Type58,
  Type122,
  Type18,
  Type28,
  Type76Family,
  Type30,
  Type40,
  Type56,
  Type31Family,
  Type123,
  Type86,
  Fish,
  Factory,
  Type26,
  Flyer,
  Type16,
  Type94,
  Type13,
  Type10,
  Type43,
  Type38Family,
  Type12Family,
  RollingBoulder,
  PortableRadar,
  Class0,
  Possessed,
};
inline constexpr unsigned HIT_VARIANT_COUNT = 36;
std::string_view hit_variant_name(HitVariant variant);

// The possessed body's hit: applied (true when it released the body) or blocked.
struct PossessedContactBlock {
  std::string text;
  friend bool operator==(const PossessedContactBlock&, const PossessedContactBlock&) = default;
};
using PossessedHitOutcome = std::variant<bool, PossessedContactBlock>;

struct SharedActorImpactOutcome {
  HitVariant variant = HitVariant::UnsupportedCuredTarget;
  // The entity type of the two unsupported-target variants; the family's
  // outcome of the others (the possessed body's of `Possessed`).
  std::variant<std::uint32_t, FamilyHitOutcome, PossessedHitOutcome> payload{};

  bool applied() const;
  std::string diagnostic() const;
  friend bool operator==(const SharedActorImpactOutcome&, const SharedActorImpactOutcome&) = default;
};

// The runtimes by which an entity belongs to a family's handler.
enum class HitRuntime : std::uint8_t {
  Type38Family,
  Fish,
  Type16,
  Type10Family,  // with its inner state word at 1
  Type12Family,
  NativeFlyer,
  PortableRadar,
  Type43,
  Type13,
  GunTurret,
  RollingBoulder,
  MainBase,
  Type86Person,
  Type8Worker,
  Type9,  // the native or the opening-scene one
  Type17,
  Type18,
  Type26,
  Type28,
  Type30,
  Type31Family,
  Type40,
  Type53,
  Type56,
  Type58,
  WorkingFactory,
  Type76Family,
  Type94,
  Type122,
  Type123Person,
  Type47Construction,
};

// The families' handlers and what the routing asks of their runtimes.
class ActorHitFamilies {
 public:
  virtual ~ActorHitFamilies() = default;
  virtual bool holds_runtime(HitRuntime runtime, const entity::Entity& entity) const = 0;
  // The handler of `variant`'s family, with the whole context.
  virtual FamilyHitOutcome apply(HitVariant variant, const PlayingActorHitContext& context,
                                 const world_fx::ParticleEntityImpact& hit) = 0;
  // The fish's allocation and its owner's completed boundary (the scheduler's
  // parked prefix the routing checks itself).
  virtual bool fish_custody_holds(const PlayingActorHitContext& context, std::uint32_t id) const = 0;
  // The possessed body's hit.
  virtual PossessedHitOutcome apply_possessed(const PlayingActorHitContext& context,
                                              const world_fx::ParticleEntityImpact& hit) = 0;
};

// The shipped families' handlers, by the runtimes the entity record carries.
class ShippedActorHitFamilies : public ActorHitFamilies {
 public:
  bool holds_runtime(HitRuntime runtime, const entity::Entity& entity) const override;
  // The handler of the variant's family.
  FamilyHitOutcome apply(HitVariant variant, const PlayingActorHitContext& context,
                         const world_fx::ParticleEntityImpact& hit) override;
  bool fish_custody_holds(const PlayingActorHitContext&, std::uint32_t) const override { return true; }
  PossessedHitOutcome apply_possessed(const PlayingActorHitContext& context,
                                      const world_fx::ParticleEntityImpact& hit) override;
};
ActorHitFamilies& shipped_actor_hit_families();

// Whether the entity may take a static-route hit.
bool static_route_target_owned(const entity::Entity& entity, const ActorHitFamilies& families);

std::optional<SharedActorImpactOutcome> apply_playing_actor_particle_hit(const PlayingActorHitContext& context,
                                                                         const world_fx::ParticleEntityImpact& hit,
                                                                         ActorHitFamilies& families);

// The last stop of the routing: by entity type once more, and a cure hit
// that no handler takes.
std::optional<SharedActorImpactOutcome> apply_shared_actor_particle_hit(const PlayingActorHitContext& context,
                                                                        const world_fx::ParticleEntityImpact& hit,
                                                                        ActorHitFamilies& families);

// The gameplay frame's hit rules with the actors' routing in the playing-actor
// step; every other step is the inner rules'.
class PlayingActorHitRules final : public playing_hits::WrappingFamilyHitRules {
 public:
  // `verbose`: the answer carries the outcome's diagnostic text (the line is
  // printed only then, and a frame's hits would pay for texts dropped unread).
  PlayingActorHitRules(playing_hits::FamilyHitRules& inner, PlayingActorHitContext context, ActorHitFamilies& families,
                       bool verbose)
      : WrappingFamilyHitRules(inner), context_(context), families_(families), verbose_(verbose) {}
  playing_hits::HitAnswer offer(playing_hits::HitStep step, const world_fx::ParticleEntityImpact& hit,
                                const std::optional<world_fx::DamageDeliveryRecord>& record) override;

 private:
  PlayingActorHitContext context_;
  ActorHitFamilies& families_;
  bool verbose_ = false;
};

}  // namespace qel_game::shared_actor_impact
