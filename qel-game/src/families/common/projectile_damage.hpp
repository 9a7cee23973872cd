#pragma once

// A projectile's damage on the targets whose families take it last: the
// ordinary people (type 9), and the Main Base, the factories and the
// level-one hive. Each path checks everything it reads before it writes the
// damage; a refusal is an outcome that names what was not known. A person
// killed hands its exploding task on; a base or factory killed starts its
// progressive death at 10,000,000 health.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::projectile_damage {

inline constexpr std::uint32_t PERSON_TYPE = 9;
inline constexpr std::uint32_t HIVE_TYPE = 67;
// The health a base or factory is given while its progressive death runs.
inline constexpr std::uint32_t PROGRESSIVE_DEATH_HEALTH = 10'000'000;
// The presentation of a hit that plays no accepted-hit sound.
inline constexpr std::uint64_t SUPPRESSED_PRESENTATION = 2;

struct Type9CheckedDamageOutcome {
  enum class Kind : std::uint8_t {
    NotType9,
    Ineligible,
    FilteredOut,
    Unresolved,
    AlreadyDying,
    Survived,
    Lethal,
    StandardDeathBlocked,
  };
  Kind kind = Kind::NotType9;
  std::optional<std::uint16_t> generic_hit_sound_id{};  // Survived
  std::uint64_t position_raw = 0;                       // Survived, Lethal
  std::optional<Class14ExplodingTaskLease> task_lease{};  // Lethal
  std::string reason{};                                 // Unresolved, StandardDeathBlocked
  std::string debug() const;
};

// `packet` from a projectile on the person `target` at `now`; a lethal hit
// publishes the person's standard death through `deaths`.
Type9CheckedDamageOutcome apply_fun_00411250_type9_checked_damage(entity::EntityManager& store, std::uint32_t target,
                                                                  const damage::DamagePacket& packet,
                                                                  world_fx::WorldFx& fx, std::uint32_t now,
                                                                  death_continuations::DeathPublishers& deaths);

struct ProjectileHit {
  damage::DamagePacket packet{};
  std::uint32_t source_type = 0;
  std::uint32_t now = 0;
  bool suppress_feedback = false;  // no last-hit record, no accepted-hit sound
};

// What a projectile's damage reads of its target, resolved, or why not.
struct ProjectileDamageState {
  enum class Missing : std::uint8_t {
    None,
    RemoteBitUnknown,
    HealthUnresolved,
    BufferUnresolved,
    DyingBitUnknown,
    GenericHitSoundUnresolved,
    RemotelyOwned,
  };
  Missing missing = Missing::None;
  std::optional<std::uint16_t> generic_hit_sound{};
  std::int32_t health = 0;
  std::int32_t buffer = 0;
  bool dying = false;
};
ProjectileDamageState checked_projectile_damage_state(const entity::Entity& e);

// The buffer takes the damage first.
struct DamageDelivery {
  std::int32_t damage = 0;
  std::int32_t buffer_after = 0;
  std::int32_t damage_after_buffer = 0;
  std::int32_t health_after = 0;
  friend constexpr bool operator==(const DamageDelivery&, const DamageDelivery&) = default;
};
DamageDelivery deliver_through_buffer(std::int32_t health, std::int32_t buffer, std::int32_t damage);

// 2 when suppressed; else the sound's tag (1 with a sound), its id and the time of the hit.
std::uint64_t accepted_hit_presentation(bool suppressed, std::optional<std::uint16_t> sound, std::uint32_t now);

struct CheckedProjectileDamageOutcome {
  enum class Kind : std::uint8_t {
    TargetMissing,
    Ineligible,
    FilteredOut,
    Applied,
    ProgressiveDeathStarted,
    HiveDeathStarted,
    Unresolved,
  };
  Kind kind = Kind::TargetMissing;
  DamageDelivery delivery{};
  std::optional<std::uint16_t> generic_hit_sound{};
  std::optional<std::uint16_t> death_sound{};
  std::uint64_t presentation = SUPPRESSED_PRESENTATION;
  std::int32_t progress = 0;  // ProgressiveDeathStarted: the progress counter
  std::uint64_t position_raw = 0;
  std::uint16_t dying_model = 0;  // HiveDeathStarted: the model the dying hive shows, for its burst
  std::uint32_t target_id = 0;
  std::string reason{};  // Unresolved
  std::string debug() const;
};

// `hit` on the Main Base, a factory or the level-one hive `target`.
CheckedProjectileDamageOutcome apply_audited_base_factory_projectile_damage(entity::EntityManager& store,
                                                                            std::uint32_t target,
                                                                            const ProjectileHit& hit);

// The level-one hive at `index` takes a lethal hit: refused while a
// player-feedback target's kill is unsettled, or unless the hive is live,
// infected and in its initial style; then its health is spent and it begins
// to die (`HiveDeathStarted`, with the model its burst spreads over).
CheckedProjectileDamageOutcome commit_level_one_hive_lethal_entity_transition(entity::EntityManager& store,
                                                                              std::size_t index,
                                                                              const DamageDelivery& delivery,
                                                                              std::uint32_t now, bool suppressed);

// The sounds of the outcome: the generic-hit and death sounds heard by the
// peers too, the accepted-hit sound here only.
void queue_checked_projectile_damage_audio(world_fx::WorldFx& fx, const CheckedProjectileDamageOutcome& outcome);

// The two damages of a hit on `target` that no family took, from its
// delivery record: a person's, whose lethal end hands the person's exploding
// owner to `scheduler` (none: the target is no person; the hit-sound of a
// survived hit is the caller's); and a base's, factory's or the hive's, its
// sounds queued (none: the target is missing).
std::optional<Type9CheckedDamageOutcome> damage_person(
    entity::EntityManager& store, world_fx::WorldFx& fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    death_continuations::DeathPublishers& deaths, std::uint32_t target, const world_fx::DamageDeliveryRecord& record,
    std::uint32_t now);
std::optional<CheckedProjectileDamageOutcome> damage_base_or_factory(entity::EntityManager& store,
                                                                     world_fx::WorldFx& fx, std::uint32_t target,
                                                                     const world_fx::DamageDeliveryRecord& record,
                                                                     std::uint32_t now);

// Told of every outcome of a hit on a base, a factory or the hive: the frame
// gives the early-hit hint, and bursts a hive that began to die and records
// its world complete.
class BaseDamageListener {
 public:
  virtual ~BaseDamageListener() = default;
  virtual void base_damage_taken(const CheckedProjectileDamageOutcome& outcome) = 0;
};

// The hit rules' last two steps: the person's and the base's or factory's
// projectile damage; every other step goes to the rules wrapped.
class ProjectileDamageHitRules final : public playing_hits::WrappingFamilyHitRules {
 public:
  struct World {
    entity::EntityManager& store;
    world_fx::WorldFx& fx;
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
    death_continuations::DeathPublishers& deaths;
    std::uint32_t now = 0;
    bool verbose = false;
    BaseDamageListener* listener = nullptr;
  };
  ProjectileDamageHitRules(playing_hits::FamilyHitRules& inner, World world)
      : WrappingFamilyHitRules(inner), w_(world) {}
  playing_hits::HitAnswer offer(playing_hits::HitStep step, const world_fx::ParticleEntityImpact& hit,
                                const std::optional<world_fx::DamageDeliveryRecord>& record) override;

 private:
  World w_;
};

}  // namespace qel_game::projectile_damage
