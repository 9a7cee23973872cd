#pragma once

// A type-47 gunner (or its type-71 variant) against the static objects of the
// terrain: the deepest contact pushes it out and bounces or damps its
// velocity, and a hard enough impact damages the struck object (through the
// static damage catalogue) and the gunner itself (through checked damage:
// its profile, pre-health buffer and health).
//
// `apply_contact` applies one contact the scan found. Everything before the
// response leaves the world as it was; from the response on, `committed` is
// set and what was already written stays when a later step refuses.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::type47_static_contact {

namespace ngc = native_ground_actor::contact;

inline constexpr std::uint32_t GUNNER_TYPE = 47;
inline constexpr std::uint32_t GUNNER_VARIANT_TYPE = 71;

// What became of the struck object.
namespace static_code {
inline constexpr std::uint8_t NO_DAMAGE = 1;      // its damage came to nothing
inline constexpr std::uint8_t BURNED = 2;         // burned at once
inline constexpr std::uint8_t RESISTED = 3;       // it resisted the chance
inline constexpr std::uint8_t FLAGGED = 4;        // already burned, not of kind 10: no further effect
inline constexpr std::uint8_t KIND10_BURNED = 5;  // the burned kind-10 transition
inline constexpr std::uint8_t REFUSED = 6;        // the damage program was refused
inline constexpr std::uint8_t STARTED = 7;        // the damage program started
inline constexpr std::uint8_t NONE = 8;           // no target, too soft an impact, or a peer's gunner
}  // namespace static_code

// What became of the gunner.
namespace gunner_code {
inline constexpr std::uint8_t NO_DEATH = 3;
inline constexpr std::uint8_t NO_IMPACT = 4;
}  // namespace gunner_code

// The refusals share the ground creatures' contact blocks.
using Type47StaticContactBlock = ngc::NativeGroundContactBlock;

struct Type47StaticContactApplied {
  ngc::StaticModelContact contact{};
  std::int32_t damage = 0;  // the impact damage: 0 below the threshold
  std::uint8_t static_result = static_code::NONE;
  std::optional<ngc::StaticDamageOutcome> static_damage{};
  std::uint8_t gunner_result = gunner_code::NO_IMPACT;
  std::optional<ngc::StaticActorDamageOutcome> gunner_damage{};
  std::array<std::int16_t, 3> position_before_raw{};
  std::array<std::int16_t, 3> position_after_raw{};
  std::array<std::int16_t, 3> velocity_before_raw{};
  std::array<std::int16_t, 3> velocity_after_raw{};
};
std::string debug_text(const Type47StaticContactApplied& applied);

// The impact damage of a change of velocity on a body of `mass`: 0 while the
// energy stays below 1024, else the energy >> 10.
std::int32_t impact_damage(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                           std::uint16_t mass);

// The code of what the static damage decision came to; none: no target.
std::uint8_t static_result_code(const std::optional<ngc::StaticDamageOutcome>& outcome);

// The gunner whose contact damage killed it: the owner that takes it on.
// Kind 2 is its own common-dying owner, kind 3 no owner at all, any other
// kind the opening level's common-dying owner.
struct Type47DeathLease {
  static constexpr std::uint8_t TYPE47_COMMON_DYING = 2;
  static constexpr std::uint8_t NONE = 3;
  std::uint8_t kind = NONE;
  std::optional<specialized_actor_task_production::OwnerRecord<
      specialized_actor_task_production::SpecializedActorTaskFamily::Type47CommonDying>>
      type47{};
  std::optional<specialized_actor_task_production::OwnerRecord<
      specialized_actor_task_production::SpecializedActorTaskFamily::Intro2CommonDying>>
      intro2{};
};

// Registers the owner the lease names with the scheduler; the scheduler's
// refusal in its debug form.
std::optional<std::string> adopt_death_lease(ngc::Scheduler& scheduler, const Type47DeathLease& lease);

// The frame's answer for one gunner.
struct Type47StaticContactOutcome {
  enum class Kind : std::uint8_t { Ineligible, Miss, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  std::optional<Type47StaticContactApplied> applied{};  // Applied
  std::optional<Type47StaticContactBlock> reason{};     // Blocked
  bool committed_prefix = false;                        // Blocked: the response was already written
  // `Ineligible`, `Miss`, `Applied(...)`, `Blocked { reason: ..., committed_prefix: false }`.
  std::string debug() const;
};

// One contact applied to gunner `entity_id` (`variant`: a type-71 gunner).
std::expected<Type47StaticContactApplied, Type47StaticContactBlock> apply_contact(
    ngc::NativeContactWorld& world, std::uint32_t entity_id, bool variant, const ngc::StaticModelContact& contact,
    bool& committed);

// The frame's static contact of gunner `entity_id`: whether it is one of the
// checked gunners (`opening_level`: the opening level's slot gunners, proved
// against the type-47 `metadata`; otherwise the authored and opening
// cohort), whether its state lets it touch anything now, the scan, then
// `apply_contact`. Nothing is written before the response.
Type47StaticContactOutcome resolve(ngc::NativeContactWorld& world, std::uint32_t entity_id,
                                   const entity::EntityTypeRuntimeMetadata* metadata, bool opening_level);

}  // namespace qel_game::type47_static_contact
