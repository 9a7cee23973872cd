#pragma once

// Before a dying worker or person is released: whether it still hangs on a
// parent, and how. Its parent may still list it on its attachment row, or
// have let it go while the corpse keeps its relation, which the caller must
// then release. It changes nothing.

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"

namespace qel_game::native_actor_capture {

enum class CorpseRelation : std::uint8_t { Unattached = 0, HeldOnSubJ = 1, ReleaseDue = 2 };

std::expected<CorpseRelation, CaptureBlock> prepare_native_corpse_relation(const entity::EntityManager& manager,
                                                                           std::uint32_t id);

inline constexpr std::string_view CORPSE_RELATION_STATE = "corpse relation state";
inline constexpr std::string_view CORPSE_BACKLINK_WITHOUT_BIT = "corpse backlink without relation bit";
inline constexpr std::string_view CORPSE_PARENT_HANDLE = "corpse parent handle";
inline constexpr std::string_view CORPSE_MISSING_PARENT = "missing-parent180F0";
inline constexpr std::string_view CORPSE_REMOTE_PARENT = "corpse remote parent";
inline constexpr std::string_view CORPSE_PARENT_SUB_J = "corpse parent Sub-J";
inline constexpr std::string_view CORPSE_RELEASE_CONTEXT = "corpse release context";
inline constexpr std::string_view CORPSE_NULL_RELEASE_CALLBACK = "corpse null release callback";

}  // namespace qel_game::native_actor_capture
