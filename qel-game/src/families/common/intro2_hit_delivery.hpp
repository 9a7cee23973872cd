#pragma once

// Every particle that hits an actor of the opening scene comes here: a few
// particle classes and target types take paths of their own (static-route
// blobs on gunners, infecting spores on meteors, anything on the type-57
// flyers), and every other hit is offered to the families' handlers in a
// fixed order until one takes it. What happened is kept as the delivery's
// steps, in the order they happened.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/scheduler/owners/intro2_meteor_owner.hpp"

namespace qel_game::intro2_hit_delivery {

using shared_actor_impact::FamilyHitOutcome;
using shared_actor_impact::FamilyOutcome;
using shared_actor_impact::HitReport;

// What a hit handler of the opening scene is given.
struct Intro2HitContext {
  entity::EntityManager& store;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  static_damage::StaticDamageScheduler& static_damage;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;
  std::uint32_t tick = 0;
  // The deaths a lethal hit publishes.
  death_continuations::DeathPublishers& publishers;
};

// --- the special paths ----------------------------------------------------------------

struct Intro2Type13StaticBlock {
  enum class Kind : std::uint8_t {
    Runtime,
    Callback,
    C690Plan,
    C690Publication,
    Adoption,
    Damage,
    MissingPacket,
    UnsupportedStaticRouteTarget,
  };
  Kind kind = Kind::Runtime;
  std::string text;                          // Runtime: the condition; the others: the refusal's debug form
  std::optional<std::uint32_t> entity_type;  // UnsupportedStaticRouteTarget: the target's, when it exists
  friend bool operator==(const Intro2Type13StaticBlock&, const Intro2Type13StaticBlock&) = default;
};
using Intro2Type13StaticOutcome = FamilyOutcome<HitReport, Intro2Type13StaticBlock>;

struct Intro2MeteorInfectedHitBlock {
  enum class Kind : std::uint8_t { Packet, Metadata, Owner, Runtime, Damage };
  Kind kind = Kind::Packet;
  std::string text;
  friend bool operator==(const Intro2MeteorInfectedHitBlock&, const Intro2MeteorInfectedHitBlock&) = default;
};
struct Intro2MeteorInfectedApplied {
  Intro2MeteorOwner owner;
  bool reaction_applied = false;  // false: the reaction was suppressed
  std::int32_t filtered_damage_raw = 0;
  friend bool operator==(const Intro2MeteorInfectedApplied&, const Intro2MeteorInfectedApplied&) = default;
};
using Intro2MeteorInfectedOutcome = FamilyOutcome<Intro2MeteorInfectedApplied, Intro2MeteorInfectedHitBlock>;

// --- the delivery's record ----------------------------------------------------------------

enum class Intro2ImpactStepKind : std::uint8_t {
  Suppressed,
  UnsupportedCuredTarget,
  BirthProvenanceUnavailable,
  InfectedModel,
  Type47Reselection,
  Type47Impulse,
  Type47Damage,
  NativeType47Damage,
  Type9Damage,
  NativeType9Damage,
  Type26Damage,
  Type53Damage,
  Type122Damage,
  Type16Damage,
  Type8Damage,
  GunTurretDamage,
  FlyerDamage,
  Type10Damage,
  Type57Damage,
  Type13Damage,
  Type13StaticDamage,
  Type58Damage,
  Type94Damage,
  Type66Damage,
  Type17Damage,
  MeteorInfectedDamage,
  FixedActorDamage,
  DeathRegistrationRejected,
};
std::string_view debug_name(Intro2ImpactStepKind kind);

// A step and what its handler answered: nothing, a family's outcome, a
// special path's outcome, or (for the stages of families this program
// reaches through its seams) the outcome's debug form.
struct Intro2EntityImpactStep {
  Intro2ImpactStepKind kind = Intro2ImpactStepKind::Suppressed;
  std::variant<std::monostate, FamilyHitOutcome, Intro2Type13StaticOutcome, Intro2MeteorInfectedOutcome, std::string>
      outcome;
  friend bool operator==(const Intro2EntityImpactStep&, const Intro2EntityImpactStep&) = default;
};

struct Intro2EntityImpactDelivery {
  std::uint32_t target = 0;
  std::vector<Intro2EntityImpactStep> steps;
  friend bool operator==(const Intro2EntityImpactDelivery&, const Intro2EntityImpactDelivery&) = default;
};
std::string debug_text(const Intro2EntityImpactDelivery& delivery);

// --- the families ------------------------------------------------------------------------------

// The handlers of the ordered offer, first asked first.
enum class Intro2Handler : std::uint8_t {
  NativeType9,
  Type8,
  GunTurret,
  Flyer,
  Type10,
  Type13,
  Type26,
  Type16,
  Type58,
  Type66,
  Type94,
  SharedType47,
  SharedType17,
  SharedType53,
  SharedType122,
};

// A type-47 stage of the delivery: its outcome's debug form, whether it
// stopped (the delivery then ends, but after the checked damage, which ends
// it anyway), and the scheduler's refusal of the death it registered.
struct Intro2Type47Stage {
  std::string text;
  bool blocked = false;
  std::optional<std::string> registration_refused;
  friend bool operator==(const Intro2Type47Stage&, const Intro2Type47Stage&) = default;
};

// The families' side of the delivery.
class Intro2HitFamilies {
 public:
  virtual ~Intro2HitFamilies() = default;
  // The handler's outcome; "not applicable" when the hit is not for its family.
  virtual FamilyHitOutcome apply(Intro2Handler handler, const Intro2HitContext& context,
                                 const world_fx::ParticleEntityImpact& impact) = 0;
  // The type-122 family keeps its runtime record for the actor.
  virtual bool type122_runtime_present(const Intro2HitContext& context, std::uint32_t id) = 0;
  // The type-13 path's custody checks: the gunner's allocation record names
  // it, and its owner stands at its completed boundary.
  virtual bool type13_allocation_authenticates(const Intro2HitContext& context, std::uint32_t id) = 0;
  // The rest of the type-13 static-route path once the allocation passed;
  // none: the gunners are not held, and their custody refuses the hit.
  virtual std::optional<Intro2Type13StaticOutcome> type13_static_hit(const Intro2HitContext& context,
                                                                     const world_fx::ParticleEntityImpact& impact) = 0;
  // The type-47 stages of a hit no family took, none for "not applicable".
  virtual std::optional<Intro2Type47Stage> type47_reselection(const Intro2HitContext& context,
                                                              const world_fx::ParticleEntityImpact& impact) = 0;
  virtual std::optional<Intro2Type47Stage> type47_impulse(const Intro2HitContext& context,
                                                          const world_fx::ParticleEntityImpact& impact,
                                                          std::int32_t strength) = 0;
  virtual std::optional<Intro2Type47Stage> type47_damage(const Intro2HitContext& context,
                                                         const world_fx::ParticleEntityImpact& impact,
                                                         const world_fx::DamageDeliveryRecord& record) = 0;
  // The fallback stages after them, each the debug form of its outcome: a
  // person's checked damage (none: the target is no person), then the base
  // and factory damage, which answers for every target.
  virtual std::optional<std::string> type9_damage(const Intro2HitContext& context,
                                                  const world_fx::ParticleEntityImpact& impact,
                                                  const world_fx::DamageDeliveryRecord& record) = 0;
  virtual std::string fixed_actor_damage(const Intro2HitContext& context, const world_fx::ParticleEntityImpact& impact,
                                         const world_fx::DamageDeliveryRecord& record) = 0;
};

Intro2HitFamilies& shipped_intro2_hit_families();

// One impact's delivery; its steps are written into the room of `steps`.
Intro2EntityImpactDelivery deliver_intro2_impact(const Intro2HitContext& context,
                                                 const world_fx::ParticleEntityImpact& impact,
                                                 Intro2HitFamilies& families,
                                                 std::vector<Intro2EntityImpactStep> steps = {});

// The special paths, as the delivery takes them.
Intro2Type13StaticOutcome apply_intro2_type13_static_hit(const Intro2HitContext& context,
                                                         const world_fx::ParticleEntityImpact& impact,
                                                         Intro2HitFamilies& families);
Intro2MeteorInfectedOutcome apply_intro2_meteor_infected_hit(const Intro2HitContext& context,
                                                             const world_fx::ParticleEntityImpact& impact);
FamilyHitOutcome apply_intro2_type57_hit(const Intro2HitContext& context, const world_fx::ParticleEntityImpact& impact);

}  // namespace qel_game::intro2_hit_delivery
