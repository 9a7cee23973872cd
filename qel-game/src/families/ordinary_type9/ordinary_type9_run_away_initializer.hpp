#pragma once

// The two-task set-up of a person's Run Away root, "B6C0": a target
// acquisition in Secondary looks out for whom to flee while a 500 ms shared
// retarget wander in Primary keeps the person moving. Each of the two rows
// draws the person's Sub-A target speed anew. A fresh person whose first
// behaviour is Run Away takes it here; the root application runs the same
// rows with its allocation check.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::ordinary_type9_run_away_initializer {

using actor_task_owner::ActorTaskSlot;

enum class OrdinaryType9RunAwayTaskRole : std::uint8_t { AcquireTarget = 0, Wander = 1, Flee = 2, ExternalEvent = 3 };

// One row of the set-up: the slots it retires first (none in either row),
// the first release's four callback identities, the slot and role it fills.
struct B6C0SuffixRow {
  std::array<std::uint32_t, 4> contract{};
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  OrdinaryType9RunAwayTaskRole role = OrdinaryType9RunAwayTaskRole::AcquireTarget;
  std::uint16_t further_word = 0;
  friend constexpr bool operator==(const B6C0SuffixRow&, const B6C0SuffixRow&) = default;
};
inline constexpr std::array<B6C0SuffixRow, 2> B6C0_SUFFIXES = {{
    {{0, 0, 0x402050, 0x402080}, ActorTaskSlot::Secondary, OrdinaryType9RunAwayTaskRole::AcquireTarget, 0},
    {{1, 500, 0x402b10, 0x402ba0}, ActorTaskSlot::Primary, OrdinaryType9RunAwayTaskRole::Wander, 0},
}};
// How long the wander of the acquiring phase lasts before it retargets.
inline constexpr std::uint32_t RUN_AWAY_WANDER_LIFETIME_MS = 500;

// What the allocation check of a row is asked.
struct B6C0AllocationRequest {
  std::uint64_t phase_index = 0;
  B6C0SuffixRow row{};
  friend constexpr bool operator==(const B6C0AllocationRequest&, const B6C0AllocationRequest&) = default;
};
// True refuses the row.
using B6C0AllocationCheck = bool (*)(const B6C0AllocationRequest& request);
inline bool grants_every_b6c0_row(const B6C0AllocationRequest&) { return false; }

struct OrdinaryType9RunAwayConstructorEvidence {
  std::uint16_t random_sample_low16 = 0;
  std::int32_t sub_a_target_speed_raw = 0;
  friend constexpr bool operator==(const OrdinaryType9RunAwayConstructorEvidence&,
                                   const OrdinaryType9RunAwayConstructorEvidence&) = default;
};
using ConstructorsByPhase = std::array<std::optional<OrdinaryType9RunAwayConstructorEvidence>, 2>;

struct OrdinaryType9RunAwayInitializerFailure {
  std::uint64_t phase_index = 0;
  ActorTaskSlot slot = ActorTaskSlot::Secondary;
  OrdinaryType9RunAwayTaskRole role = OrdinaryType9RunAwayTaskRole::AcquireTarget;
  friend constexpr bool operator==(const OrdinaryType9RunAwayInitializerFailure&,
                                   const OrdinaryType9RunAwayInitializerFailure&) = default;
};

enum class SharedAcquiringRuntimePreparationError : std::uint8_t {
  TaskContractMismatch,
  MissingInitializer,
  UnresolvedComponentTopology,
  UnsupportedSharedConstructorTopology,
  UnresolvedSubADescriptor,
  MissingSubADescriptor,
};

// What the rows ran: the evidence of the applied rows, and the refused row
// when the allocation check refused one.
struct B6C0SetupResult {
  ConstructorsByPhase constructors{};
  std::optional<OrdinaryType9RunAwayInitializerFailure> refused;
};

// Runs the two rows on the person's tasks. `retire` sees each retired task;
// `per_row_initializer_check` makes a metadata without initializer a row's
// preparation error (the initializer's rule) instead of a commit's concern.
B6C0SetupResult run_b6c0_setup(std::uint64_t position_raw, entity::ActorTasks& tasks, entity::SubAPropulsionRuntime& sub_a,
                               const entity::EntityTypeRuntimeMetadata& metadata,
                               qel_formats::world_random::WorldRandom& random, B6C0AllocationCheck check,
                               bool per_row_initializer_check,
                               const actor_task_dispatcher::ResetAnimationOnCueRetirement* retire);

// Both rows' evidence of a set-up that ran without refusal; a row missing
// there is a broken set-up (a fatal stop).
const ConstructorsByPhase& require_both_suffixes(const B6C0SetupResult& result);

// The initial Run Away of a person being built: the Tertiary task retired,
// then both rows. Returns both rows' evidence.
ConstructorsByPhase apply_ordinary_type9_run_away_acquiring_task_transaction_parts(
    std::uint64_t position_raw, entity::ActorTasks& tasks, entity::SubAPropulsionRuntime& sub_a,
    const entity::EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random);

// The speed a row draws: base + (top byte × base) / 2560, truncated toward zero.
constexpr std::int32_t b6c0_drawn_speed(std::int16_t base, std::uint32_t state) {
  return std::int32_t{base} + static_cast<std::int32_t>(state >> 24) * std::int32_t{base} / 2560;
}

}  // namespace qel_game::ordinary_type9_run_away_initializer
