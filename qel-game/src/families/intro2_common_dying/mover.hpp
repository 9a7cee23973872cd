#pragma once

// The movement of a dying actor on a full step: one frame of the common
// mover with no target, which keeps the body drifting, lets its lift set it
// down on the ground or the water and keeps its drive and lateral damping
// until it settles. The planned mover runs the frame against copies and
// returns what the dying frame writes into the actor; the retained K/L mover
// of the type-30 family runs it on the actor itself, with its Sub-D, Sub-K
// and Sub-L, while the actor's type-30 runtime is lent to the frame.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/intro2_common_dying/intro2_common_dying.hpp"
#include "qel_game/families/intro2_common_dying/family_checks.hpp"

namespace qel_game::intro2_common_dying::mover {

// What the planned frame leaves: the limbs as updated, and the motion as its
// last commit left it.
struct MoverPlan {
  sub_h_external_frame::SubHRuntimeState sub_h;
  common_mover::frame_machine::CommonMoverFrameSnapshot snapshot;
};

// Where a planned frame is made, in storage the caller may keep from frame
// to frame (nothing of it is built afresh, and the limbs' lists keep their
// room). Once the frame has planned, the snapshot of the request it started
// from and the limbs are the plan.
struct PlannedMoverStorage {
  common_mover::frame_machine::CommonMoverFrameRequest request;
  sub_h_external_frame::SubHRuntimeState sub_h;
};

// A planned frame that takes more resumes than this did not terminate.
inline constexpr std::uint32_t PLANNED_MOVER_RESUMES = 16;

// Changes nothing.
std::expected<MoverPlan, Intro2CommonDyingBlock> plan_mover(
    const entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& metadata, const hover::HoverBasis& basis,
    const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t step_micros, std::uint32_t wave_clock,
    bool world_wave, const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// `plan_mover` making the plan where the caller keeps it: the frame runs on
// that copy itself, and nothing is copied out. `storage` holds the plan only
// when this succeeds.
std::expected<void, Intro2CommonDyingBlock> plan_mover_in_place(
    const entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& metadata, const hover::HoverBasis& basis,
    const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t step_micros, std::uint32_t wave_clock,
    bool world_wave, PlannedMoverStorage& storage,
    const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// `plan_mover_in_place` for an actor whose components the caller has just
// checked against the metadata (`authenticate_components`), with nothing
// changed since that they depend on, and whose raw position and heading word
// (`saturating_heading_word_from_radians`) it has just read: the dying frame,
// which checks them in its preflight.
std::expected<void, Intro2CommonDyingBlock> plan_fitted_mover_in_place(
    const entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& metadata, const hover::HoverBasis& basis,
    const entity::RawPosition& position, std::uint16_t heading_raw, const qel_formats::terrain::TerrainGrid& terrain,
    std::uint32_t step_micros, std::uint32_t wave_clock, bool world_wave, PlannedMoverStorage& storage);

// Changes the actor as it goes; what it committed before a failure stays.
// Whatever happens, the actor holds its type-30 runtime again afterwards.
std::expected<void, Intro2CommonDyingBlock> run_retained_kl_mover(
    entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t step_micros, std::uint32_t frame_micros,
    std::uint32_t wave_clock, const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

}  // namespace qel_game::intro2_common_dying::mover
