#pragma once

// Type 58 against the static scenery. Once a frame the contact pass asks
// whether a type-58 actor touches an object standing on a terrain cell; a
// touch is resolved in one transaction: what the running behaviour makes of
// it (a furniture wrecker strikes the object with a blow of 40000 and
// chooses its behaviour again; an actor on a route turns round towards a
// fresh target close by; a dying one does nothing special), the push out of
// the object with its velocity reflected or damped, and the change of
// velocity, scaled by the actor's mass, delivered as damage to the object
// and to the actor itself.
//
// What a failed contact had already changed stays; the outcome says so with
// `committed_prefix`, and the actor is registered again with a blocked-prefix
// owner view and parked, so that the scheduler leaves it alone on its next
// pass.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/intro2_type16/behavior.hpp"

namespace qel_game::intro2_type58::contact {

namespace ngc = native_ground_actor::contact;
using ContactWorld = ngc::NativeContactWorld;
using ngc::StaticDamageOutcome;
using ngc::StaticModelContact;

// The styles the hook knows, by the frame address of their routine.
inline constexpr std::uint32_t TRASH_FURNITURE_STYLE = 0x4C7738;
inline constexpr std::uint32_t SEARCH_ACQUIRING_STYLE = 0x4C7A50;
inline constexpr std::uint32_t SEARCH_PURSUING_STYLE = 0x4C7A98;
inline constexpr std::uint32_t BEACONS_ACQUIRING_STYLE = 0x4C7B28;
inline constexpr std::uint32_t BEACONS_FOLLOWING_STYLE = 0x4C7B70;
inline constexpr std::uint32_t DYING_STYLE = 0x4C7ED0;
// The reversal a route takes after a contact, in ms.
inline constexpr std::uint32_t CONTACT_REVERSAL_MS = 2500;

// Why a contact was refused: the ground contacts' reasons, or the
// reselection's or owner view's block after the furniture blow.
struct Intro2Type58ContactBlock {
  struct Behavior {
    intro2_type16::WalkerBlock block;
    friend constexpr bool operator==(const Behavior&, const Behavior&) = default;
  };
  std::variant<ngc::NativeGroundContactBlock, Behavior> value;

  static Intro2Type58ContactBlock runtime(std::string_view text) {
    return {ngc::NativeGroundContactBlock::runtime(text)};
  }
  // The Runtime text, else empty.
  std::string_view runtime_text() const;
  const ngc::NativeGroundContactBlock* ground() const { return std::get_if<ngc::NativeGroundContactBlock>(&value); }
  const Behavior* behavior() const { return std::get_if<Behavior>(&value); }
};
// `Runtime("terrain")`, `UnsupportedStaticKind(40)`, `Behavior(Runtime("terrain"))`.
std::string debug_text(const Intro2Type58ContactBlock& block);

// What an applied contact did (no crushing: type 58 wrecks only as a
// furniture wrecker).
using Intro2Type58ContactApplied = ngc::NativeGroundContactApplied;

struct Intro2Type58ContactOutcome {
  enum class Kind : std::uint8_t { Ineligible, Miss, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  std::optional<Intro2Type58ContactApplied> applied{};  // Applied
  std::optional<Intro2Type58ContactBlock> reason{};     // Blocked
  bool committed_prefix = false;                        // Blocked

  static Intro2Type58ContactOutcome blocked(Intro2Type58ContactBlock reason, bool committed) {
    return {.kind = Kind::Blocked, .reason = std::move(reason), .committed_prefix = committed};
  }
  std::string_view runtime_text() const { return reason ? reason->runtime_text() : std::string_view{}; }
  // `Ineligible`, `Miss`, `Applied(...)`, `Blocked { reason: Runtime("terrain"), committed_prefix: false }`.
  std::string debug() const;
};

// The hook's verdict: the running behaviour's part in a contact.
namespace static_hook {
struct Dying {
  friend constexpr bool operator==(Dying, Dying) = default;
};
struct TrashFurniture {
  friend constexpr bool operator==(TrashFurniture, TrashFurniture) = default;
};
// The Primary task's route, as it stood.
struct WanderPrivate {
  wander_near_location::WanderNearPrivateState state;
  friend constexpr bool operator==(const WanderPrivate&, const WanderPrivate&) = default;
};
}  // namespace static_hook
using Intro2Type58StaticHook = std::variant<static_hook::Dying, static_hook::TrashFurniture, static_hook::WanderPrivate>;

// The contact of entity `entity_id` this frame; `playing`: the playing
// step's world a lethal collision's death may need (none outside it).
Intro2Type58ContactOutcome resolve_intro2_type58_static_contact(ContactWorld& world, std::uint32_t entity_id,
                                                                const ngc::PlayingStaticWorld* playing = nullptr);

// What the actor's style and task graph make of a contact.
std::expected<Intro2Type58StaticHook, Intro2Type58ContactBlock> contact_task_hook(const entity::Entity& actor);

// One contact the scan found, applied; `committed` turns true with the first change.
std::expected<Intro2Type58ContactApplied, Intro2Type58ContactBlock> apply_selected_contact(
    ContactWorld& world, std::uint32_t entity_id, const StaticModelContact& contact, bool& committed,
    const ngc::PlayingStaticWorld* playing = nullptr);

// `amount` delivered to the object of `cell`; none when the cell holds no object.
std::expected<std::optional<StaticDamageOutcome>, Intro2Type58ContactBlock> deliver_static(ContactWorld& world,
                                                                                           std::uint16_t cell,
                                                                                           std::int32_t amount);

// The route of the Primary task turned round: a fresh target within two
// world units of the actor (two draws), the direction and the drive's
// multiplier negated, the reversal timer at 2500 ms.
std::expected<void, Intro2Type58ContactBlock> apply_wander_private_hook(
    entity::Entity& actor, const wander_near_location::WanderNearPrivateState& state,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type58::contact
