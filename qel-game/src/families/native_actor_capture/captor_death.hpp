#pragma once

// The standard death of a captor. A captor that dies while it runs one of
// its carrying styles (those whose death routine is the capture clean-up)
// first plays its type's death sound, marks itself dead and drops the person
// it holds through its capture root, forced, and only then turns into a
// common-dying actor; any other captor goes straight to common dying.
// Checked damage, the ground actors' impacts and surface deaths and the
// Main-Base abort call it when a captor must die.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"

namespace qel_game::native_actor_capture {


// A death that started: the captor's common dying, with the dying owner its
// publication returned (none when common dying found nothing to start).
struct CaptorDeathStarted {
  std::optional<Intro2CommonDyingOwner> dying;
  friend bool operator==(const CaptorDeathStarted&, const CaptorDeathStarted&) = default;
};
// Nothing: the captor was already dead or is a network peer's, and nothing changed.
using CaptorDeathResult = std::expected<std::optional<CaptorDeathStarted>, CaptureBlock>;

// The death of the captor `id`. The host's world effects must be present.
// `steps` runs the forced capture root of a dying carrier.
CaptorDeathResult publish_native_captor_standard_death(
    entity::EntityManager& manager, std::uint32_t id, const CaptureHost& host,
    native_ground_actor::live::NativeGroundFrameSteps& steps = native_ground_actor::live::shipped_frame_steps(),
    const CaptorKindTable& kinds = shipped_captor_kinds());

// The death as a ground profile hands it on: the dying owner, or the refusal's text.
std::expected<std::optional<Intro2CommonDyingOwner>, std::string_view> captor_death_of_profile(
    entity::EntityManager& manager, std::uint32_t id, const CaptureHost& host);

// The death routine of the carrying styles.
inline constexpr std::uint32_t CAPTURE_DEATH_ROUTINE = 0x0040D040;

inline constexpr std::string_view CLASS63_CAPTOR_DEATH = "class63 captor death is the class49 terminal's";
inline constexpr std::string_view CAPTURE_DEATH_STATE = "capture death state";
inline constexpr std::string_view CAPTURE_DEATH_CONTEXT = "capture death context";
inline constexpr std::string_view CAPTURE_STANDARD_DEATH = "capture standard death";
inline constexpr std::string_view CAPTURE_DEATH_METADATA = "capture death metadata";
inline constexpr std::string_view CAPTURE_DEATH_SOUND = "capture death sound";
inline constexpr std::string_view CAPTURE_ATTACHED_DEATH_SOUND = "capture attached death sound";
inline constexpr std::string_view CAPTURE_OUTER_DEATH_CONTINUATION = "capture outer death continuation";

}  // namespace qel_game::native_actor_capture
