#pragma once

// A particle's hit on a type-47 gunner (or its type-71 variant) ends the
// gunner's current behaviour and chooses the next: a living gunner draws
// Guard Location or Wander Near again and republishes it, a dying type-47
// gunner switches to its class-12 common dying, and a gunner whose
// behaviour carries no impact routine keeps what it does. Every word the
// decision reads is checked against the gunner's audited records first; only
// the last-hit record is written before the checks (unless the hitting
// particle's own callback answers for the hit).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/shared_type47/publication.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::ordinary_type47 {

// The impact routine the gunner's behaviour styles name.
inline constexpr std::uint32_t TYPE47_IMPACT_CALLBACK = 0x40C690;

// Why the decision refused, by the values the first release gives them.
enum class Type47ImpactPlanError : std::uint8_t {
  WrongEntityType = 3,
  MissingInitializer = 4,
  UnexpectedBehaviorChoices = 5,
  UnexpectedAlternateClass = 6,
  CurrentStyleUnresolved = 7,
  CurrentStyleAbsent = 8,
  CurrentStyleUnaudited = 9,
  UnsupportedImpactCallback = 11,
  ChoiceListSourceUnresolved = 12,
  StateFlagsUnresolved = 13,
  WeightedSelection = 14,
};

struct Type47ImpactLiveError {
  enum class Kind : std::uint8_t {
    AllocationCohortUnavailable,
    Plan,
    Publish,
    AlternateClass12,
    CurrentBehaviorContextUnresolved,
    CurrentBehaviorContextAbsent,
  };
  Kind kind = Kind::AllocationCohortUnavailable;
  Type47ImpactPlanError plan = Type47ImpactPlanError::WrongEntityType;  // Plan
  // Plan: the type, the class, the callback's address; the style index for
  // an unaudited style.
  std::uint64_t value = 0;
  std::uint64_t second = 0;
  std::string publish;  // Publish: the republication's refusal
  std::optional<Type47CommonDyingPublicationFailure> alternate;  // AlternateClass12
  friend bool operator==(const Type47ImpactLiveError&, const Type47ImpactLiveError&) = default;
};
std::string debug_text(const Type47ImpactLiveError& error);

struct Type47ImpactLiveOutcome {
  enum class Kind : std::uint8_t { NotApplicable, CallbackAbsent, GuardPublished, WanderPublished, Class12Published };
  Kind kind = Kind::NotApplicable;
  // The plan: the class chosen (32, 6, or 12 for the dying switch), its
  // choice index and the upper 16 bits of the drawn generator state.
  std::uint32_t class_id = 0;
  std::uint32_t choice_index = 0;
  std::uint16_t random_word = 0;
  std::optional<shared_type47::Type47InitialPublication> initializer;  // Guard/WanderPublished
  std::optional<Type47DyingPublished> publication;                     // Class12Published
  friend bool operator==(const Type47ImpactLiveOutcome&, const Type47ImpactLiveOutcome&) = default;
};
std::string debug_text(const Type47ImpactLiveOutcome& outcome);

// `particle_callback`: the hitting particle's kind carries its own hit
// callback; the last-hit record is then left alone and the gunner's impact
// routine not checked.
std::expected<Type47ImpactLiveOutcome, Type47ImpactLiveError> apply_type47_impact_c690_live(
    entity::EntityManager& store, std::uint32_t entity_id, world_fx::WorldFx& fx, std::uint32_t hit_stamp,
    bool particle_callback);

}  // namespace qel_game::ordinary_type47
