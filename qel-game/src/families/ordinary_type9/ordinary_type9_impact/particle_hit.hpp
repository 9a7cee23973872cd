#pragma once

// A particle's hit on a person: the person is authenticated and opened for
// the change at its owner's boundary; a model-switch particle switches its
// model, a special one plays the accepted-hit sound at once; by its
// behaviour style the person may first choose a new root task; then the
// push, the checked damage and, for a lethal hit, the standard death, after
// which the dying person's exploding owner is registered with the scheduler.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/reselection.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"

namespace qel_game::death_continuations {
class DeathPublishers;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
class SpecializedActorTaskFamilyTable;
const SpecializedActorTaskFamilyTable& shipped_family_table();
}

namespace qel_game::ordinary_type9_impact {

inline constexpr std::uint16_t ACCEPTED_HIT_SOUND = 95;

// What a hit does with a person's behaviour style: choose a new root first,
// do so only after a model-switch particle, or go straight on.
enum class HitStyleRule : std::uint8_t { ReselectFirst, ReselectAfterModelSwitch, StraightOn };
// None: a style no hit of the first release met ("unaudited hit style").
std::optional<HitStyleRule> hit_style_rule(std::uint32_t style_identity);

// The particle kinds with a rule of their own.
enum class Type9ParticleKind : std::uint8_t { Ordinary, ModelSwitchInfected, ModelSwitchHitModel, Special };
Type9ParticleKind type9_particle_kind(std::uint8_t particle_class);

struct Type9HitNotHandled {
  friend constexpr bool operator==(const Type9HitNotHandled&, const Type9HitNotHandled&) = default;
};
struct Type9HitApplied {
  // The checked damage's figures; none for a hit that carries no damage.
  std::optional<std::int32_t> filtered_damage_raw;
  std::int32_t damage_after_buffer_raw = 0;
  bool death_registered = false;  // a class-14 owner now runs the dying person
  bool reselected = false;        // the root task was replaced
  friend constexpr bool operator==(const Type9HitApplied&, const Type9HitApplied&) = default;
};
// `committed`: the hit had already changed the person (a stamp, a model, a
// new root task) when it stopped.
struct Type9HitRejected {
  std::string label;
  bool committed = false;
  bool death_registered = false;
  friend bool operator==(const Type9HitRejected&, const Type9HitRejected&) = default;
};
using Type9HitOutcome = std::variant<Type9HitNotHandled, Type9HitApplied, Type9HitRejected>;

struct Type9HitWorld {
  entity::EntityManager& store;
  world_fx::WorldFx& fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  // The deaths the checked damage publishes through (the person's standard
  // death and its exploding task); none: the shipped deaths.
  death_continuations::DeathPublishers* publishers = nullptr;
  player_feedback::PlayerFeedbackRecord* feedback = nullptr;
  reselection::HitRootApplications& applications = reselection::shipped_hit_root_applications();
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
      specialized_actor_task_production::shipped_family_table();
};

Type9HitOutcome apply_native_type9_particle_hit(const Type9HitWorld& world, const world_fx::ParticleEntityImpact& hit,
                                                std::uint32_t stamp);

}  // namespace qel_game::ordinary_type9_impact
