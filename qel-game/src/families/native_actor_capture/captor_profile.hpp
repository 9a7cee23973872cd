#pragma once

// Which kind of captor an entity is. A captor is a ground creature that
// seizes a person and carries it on the single attachment row of its body;
// seven kinds exist, one per entity type, and other tables are indexed by the
// kind's value. A kind is recognised through its family's allocation and
// metadata checks: the kinds whose families have not landed here claim no
// entity.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::native_actor_capture {

// The error of every capture operation: a static text, and whether the world
// had changed before it stopped.
using CaptureBlock = native_ground_actor::CaptureBlock;

enum class NativeCaptorProfile : std::uint8_t { Type17, Type122, Type18, Type28, Type16, Type128, Type53 };

// The entity type of each kind, by the kind's value.
inline constexpr std::array<std::uint32_t, 7> CAPTOR_KIND_TYPES{17, 122, 18, 28, 16, 128, 53};

// The kind of the captor `id`, after its family's checks; changes nothing.
std::expected<NativeCaptorProfile, CaptureBlock> authenticate(const entity::EntityManager& manager, std::uint32_t id);

inline constexpr std::string_view CAPTURE_ALLOCATION_UNAVAILABLE = "capture allocation unavailable";
inline constexpr std::string_view CAPTURE_NATIVE_ALLOCATION = "capture native allocation";
inline constexpr std::string_view CAPTURE_NATIVE_METADATA = "capture native metadata";

}  // namespace qel_game::native_actor_capture
