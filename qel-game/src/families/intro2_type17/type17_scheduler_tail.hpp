#pragma once

// What a dying type-17 body's frame does with its two relations: the person
// it may carry in its one attachment slot, and the owner it may itself hang
// from. The plan is made reading only, before the frame writes anything; the
// relation half is committed before the dying task runs, the carried half
// after it. A relation whose owner is gone goes to a new type-93
// materialiser on the ground below the body.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/intro2_type17/type17_common_dying_production.hpp"

namespace qel_game::type17_common_dying_production {

// How the body's own relation is resolved this frame, in the order planned.
enum class Type17RelationKind : std::uint8_t {
  MaterialiserWithoutOwner = 0,  // attached, no owner recorded
  MaterialiserForLostOwner = 1,  // attached, the owner id names nothing
  Unattached = 2,
  HeldByOwner = 3,        // a local owner whose list holds the body
  ReleasedFromOwner = 4,  // a local owner that no longer holds it
  RemoteOwner = 5,        // a peer's owner: the body goes to it
};

// The state word after the relation is resolved.
entity_collision_state::RetailStateWord type17_relation_state_after(Type17RelationKind kind,
                                                                     entity_collision_state::RetailStateWord word);

// A carried person set down: its id, the slot's local offset and whether it
// hung in the slot (its bit 0x800) or only rode along.
struct Type17ReleaseRow {
  std::uint32_t child_id = 0;
  std::array<std::int16_t, 3> local_offset{};
  bool held = false;
  friend constexpr bool operator==(const Type17ReleaseRow&, const Type17ReleaseRow&) = default;
};

// The carried half: a type-17 body carries at most one person, so at most
// one release.
struct PreflightedType17DirectAttachmentTail {
  std::optional<Type17ReleaseRow> released;
  bool releases() const { return released.has_value(); }
  friend constexpr bool operator==(const PreflightedType17DirectAttachmentTail&,
                                   const PreflightedType17DirectAttachmentTail&) = default;
};

// The materialiser that takes over a relation whose owner is gone: at the
// body's x and z on the ground, with the type's default flags, as the
// materialiser's own preflight plans it.
using Type17MaterialiserPlan = entity::type93_materialiser::Type17MaterialiserPlan;

// With `Type93Materialiser`: the frame found no ground to stand the
// materialiser on (the preflight's own refusals carry their reason, 1 to 5).
inline constexpr std::uint64_t MATERIALISER_WITHOUT_GROUND = 6;

struct Type17SchedulerTailPlan {
  PreflightedType17DirectAttachmentTail tail{};
  Type17RelationKind kind = Type17RelationKind::Unattached;
  std::optional<std::uint32_t> relation_owner_id;
  std::uint64_t owner_position_raw = 0;  // RemoteOwner
  std::optional<Type17MaterialiserPlan> materialiser;
  entity_collision_state::RetailStateWord state_after{};
  std::uint32_t attached_mass = 0;
  std::uint64_t position_raw = 0;  // the body's, the owner's for RemoteOwner
  friend bool operator==(const Type17SchedulerTailPlan&, const Type17SchedulerTailPlan&) = default;
};

// The carried half for the body `body_id` with attachment list `ids` and the
// slot's offset `slot_offset`. Reads only.
std::expected<PreflightedType17DirectAttachmentTail, Type17CommonDyingProductionBlock>
preflight_type17_direct_attachments(const entity::EntityManager& manager, std::uint32_t body_id,
                                    std::span<const std::uint32_t> ids, const std::array<std::int16_t, 3>& slot_offset);

// The whole plan for the dying body `body_id`; `descriptor` is type 17's
// attachment component, `terrain` the level's (the materialiser stands on
// it; without one a lost owner cannot be replaced). Reads only.
std::expected<Type17SchedulerTailPlan, Type17CommonDyingProductionBlock> preflight_type17_scheduler_tail(
    const entity::EntityManager& manager, std::uint32_t body_id,
    const entity_collision_state::RetailOptional<entity_collision_state::SubJAttachmentDescriptor>& descriptor,
    const qel_formats::terrain::TerrainGrid* terrain);

// The relation half. Fails with the id of the entity a step could not find
// or settle, before anything is written; a materialiser is built from the
// plan, without a draw of its own.
std::expected<void, std::uint32_t> commit_type17_relation_prelude(entity::EntityManager& manager,
                                                                  std::uint32_t body_id,
                                                                  const Type17SchedulerTailPlan& plan);

// The carried half: the person leaves the body's list and is set down at the
// planned point, still, with its heading kept; `basis` turns the slot's
// offset, `body_position_raw` is where the body is now.
std::expected<void, std::uint32_t> commit_type17_direct_attachment_tail(entity::EntityManager& manager,
                                                                        std::uint32_t body_id,
                                                                        const PreflightedType17DirectAttachmentTail& tail,
                                                                        const hover::HoverBasis& basis,
                                                                        std::uint64_t body_position_raw);

// Where a released person lands: a held one at the body's point plus the
// turned offset (each product shifted down by 31), the others at the body's
// point.
std::uint64_t type17_release_point_raw(const Type17ReleaseRow& row, const hover::HoverBasis& basis,
                                       std::uint64_t body_position_raw);

}  // namespace qel_game::type17_common_dying_production
