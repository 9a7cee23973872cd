#pragma once

// Which kind of captor an entity is. A captor is a ground creature that
// seizes a person and carries it on the single attachment row of its body;
// seven kinds exist, one per entity type, and other tables are indexed by the
// kind's value. A kind is recognised through its family's allocation and
// metadata checks, and a captor's behaviour is chosen again and its retarget
// walked through its family: all three are reached through one table of
// kinds, where a family installs its entry. A kind without an entry claims
// no entity.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::native_actor_capture {

// The error of every capture operation: a static text, and whether the world
// had changed before it stopped.
using CaptureBlock = native_ground_actor::CaptureBlock;
// The error of the carry tasks: the failure's kind ("Allocation", "Graph",
// "Metadata", "Acquisition", "Type17", "Ground", "Type16"), a runtime text or
// a capture reason, with the family's block it carries.
using CaptureTaskBlock = native_ground_actor::CaptureTaskBlock;
// What the capture operations receive from their caller: the scheduler's
// capture custody, the level's world effects (with the shared random
// generator), its resources for the reselection's terrain selectors, and the
// tick they hand on unchanged.
using CaptureHost = native_ground_actor::CaptureRootContext;
using CarryStepInput = native_ground_actor::live::CarryStepInput;
// The followed entity as the mover's start sees it this frame.
using FollowTarget = native_ground_actor::mover::TrackedTargetSnapshot;

// The shared target route's results that keep a pursuit going; every other
// result (an invalid target, a stopped mover, a reached target) ends it.
inline constexpr std::uint32_t ROUTE_GOES_ON = 0x004BE0B7;
inline constexpr std::uint32_t ROUTE_HOLDS = 0x004BE0B6;
inline constexpr std::uint32_t ROUTE_ENDED = 0;

enum class NativeCaptorProfile : std::uint8_t { Type17, Type122, Type18, Type28, Type16, Type128, Type53 };
inline constexpr std::size_t CAPTOR_KINDS = 7;

// The entity type of each kind, by the kind's value.
inline constexpr std::array<std::uint32_t, CAPTOR_KINDS> CAPTOR_KIND_TYPES{17, 122, 18, 28, 16, 128, 53};

// What a captor's family lends the capture: its checks of the actor (the
// allocation with its owner binding, of the store's entity it is handed)
// and of its type's metadata, its
// behaviour reselection after a capture ends (true when it chose), and the
// primary step of its retarget (success: the retarget has finished).
struct CaptorKindOperations {
  bool (*allocation)(const entity::EntityManager& manager, const entity::Entity& captor) = nullptr;
  bool (*metadata)(const entity::EntityTypeRuntimeMetadata& metadata) = nullptr;
  bool (*reselect)(entity::EntityManager& manager, std::uint32_t id, const CaptureHost& host) = nullptr;
  std::expected<bool, CaptureTaskBlock> (*tick_primary)(entity::EntityManager& manager, std::uint32_t id,
                                                        const CarryStepInput& input, world_fx::WorldFx& world) = nullptr;
  // One frame of the pursuit in the captor's Primary slot along the family's
  // shared target route; success: the route's tagged result.
  std::expected<std::uint32_t, CaptureTaskBlock> (*pursue)(entity::EntityManager& manager, std::uint32_t id,
                                                  const CarryStepInput& input, world_fx::WorldFx& world) = nullptr;
  // One mover frame of the captor toward the target it follows, on the
  // route state the following task keeps; success: the mover goes on.
  std::expected<bool, CaptureTaskBlock> (*follow)(entity::EntityManager& manager, std::uint32_t id,
                                                  const CarryStepInput& input,
                                                  wander_near_location::WanderNearPrivateState& route,
                                                  const FollowTarget& target, world_fx::WorldFx& world) = nullptr;
};

class CaptorKindTable {
 public:
  void install(NativeCaptorProfile kind, const CaptorKindOperations& operations) {
    entries_[static_cast<std::size_t>(kind)] = operations;
    installed_[static_cast<std::size_t>(kind)] = true;
  }
  const CaptorKindOperations* find(NativeCaptorProfile kind) const {
    const auto at = static_cast<std::size_t>(kind);
    return installed_[at] ? &entries_[at] : nullptr;
  }

 private:
  std::array<CaptorKindOperations, CAPTOR_KINDS> entries_{};
  std::array<bool, CAPTOR_KINDS> installed_{};
};

// The kinds of the shipped game: those whose families have landed.
const CaptorKindTable& shipped_captor_kinds();

// The kind whose entity type is `entity_type`, if any.
constexpr std::optional<NativeCaptorProfile> kind_of_type(std::uint32_t entity_type) {
  switch (entity_type) {
    case 17: return NativeCaptorProfile::Type17;
    case 122: return NativeCaptorProfile::Type122;
    case 18: return NativeCaptorProfile::Type18;
    case 28: return NativeCaptorProfile::Type28;
    case 16: return NativeCaptorProfile::Type16;
    case 128: return NativeCaptorProfile::Type128;
    case 53: return NativeCaptorProfile::Type53;
    default: return std::nullopt;
  }
}
constexpr std::uint32_t type_of_kind(NativeCaptorProfile kind) {
  return CAPTOR_KIND_TYPES[static_cast<std::size_t>(kind)];
}

// The kind of the captor `id`, after its family's checks; changes nothing.
// `identified` is the type row the captor's own frame has already identified
// this frame, if any: nothing in play writes the rows, so that row is not
// checked again.
std::expected<NativeCaptorProfile, CaptureBlock> authenticate(const entity::EntityManager& manager, std::uint32_t id,
                                                              const CaptorKindTable& kinds = shipped_captor_kinds(),
                                                              const entity::EntityTypeRuntimeMetadata* identified = nullptr);
// The same for the captor the caller has just found in `manager`.
std::expected<NativeCaptorProfile, CaptureBlock> authenticate_found(const entity::EntityManager& manager,
                                                                    const entity::Entity& captor,
                                                                    const CaptorKindTable& kinds,
                                                                    const entity::EntityTypeRuntimeMetadata* identified);

inline constexpr std::string_view CAPTURE_ALLOCATION_UNAVAILABLE = "capture allocation unavailable";
inline constexpr std::string_view CAPTURE_NATIVE_ALLOCATION = "capture native allocation";
inline constexpr std::string_view CAPTURE_NATIVE_METADATA = "capture native metadata";

}  // namespace qel_game::native_actor_capture
