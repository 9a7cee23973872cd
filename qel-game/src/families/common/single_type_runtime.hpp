#pragma once

// What an actor of one of the single-type ground creatures (types 18, 28,
// 40, 56 and 122) keeps of its own between frames: how it was allocated (its
// spawn record, the store lease, a second copy of its id), the copies some
// types keep of their descriptor words or of their type, the steering state
// its mover frames drive, where its birth placed it and the two shape words
// of its birth. Each type keeps its own block in the entity; the type number
// tells the blocks apart. Types 40 and 56 also keep how far their standard
// death came.

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "qel_core/change_stamp.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::single_type_ground {

// The standard death's record in the block of a type-40 or type-56 actor.
struct SingleTypeDeathRecord {
  // The behaviour the death switched the actor to, once it committed.
  std::optional<entity_behavior::BehaviorContextRuntime> context_copy;
  // Type 40: 4 while its split runs, then the split's completion code (1 a
  // peer's actor, no children; 2 the children planned) or 6 when the split
  // stopped, with the phase it stopped in (0: it had run before).
  std::uint32_t terminal_phase = 0;
  std::uint8_t terminal_phase_byte = 0;
  // Type 40: the split queued the actor for its deferred destroy.
  std::uint8_t split_destroy_marked = 0;
  friend bool operator==(const SingleTypeDeathRecord&, const SingleTypeDeathRecord&) = default;
};
struct NoDeathRecord {
  friend constexpr bool operator==(NoDeathRecord, NoDeathRecord) = default;
};

// How an actor of type 26 or 53 came to be: whether its block is the
// identity an authored or hive birth retained (an actor the opening scene
// placed has none, and is known by its spawn index alone), and its birth's
// seed and seed kind (type 26: 14 until born, 8 after an opening-scene
// birth; type 53: 7 after one).
struct OpeningBirthRecord {
  bool retained_identity = true;
  std::uint8_t seed = 0;
  std::uint8_t seed_kind = 0;
  friend constexpr bool operator==(const OpeningBirthRecord&, const OpeningBirthRecord&) = default;
};
struct NoProvenance {
  friend constexpr bool operator==(NoProvenance, NoProvenance) = default;
};

template <std::uint32_t TYPE>
struct SingleTypeRuntime {
  std::optional<std::uint64_t> origin{};  // the authored spawn index the birth saw
  std::uint64_t allocation_handle = 0;    // (generation << 32) | id at the birth
  std::uint32_t allocation_entity_id = 0;
  std::uint32_t entity_id = 0;  // a second copy, checked where the type keeps it
  std::array<std::optional<std::uint64_t>, 4> descriptor_copies{};  // types 40 and 122
  std::uint32_t entity_type_copy = 0;                               // type 56
  // The entity's identity stamp and this block's `allocation_entity_id` when
  // the identity part of the allocation check last held: while the entity
  // shows that stamp and the block that id, the part holds again. Written by
  // the check itself (a const read of the block), which only the simulation
  // thread makes: two threads checking one actor at once would race here.
  mutable qel_core::Kept<std::uint32_t> identity_held_id{};
  mutable qel_core::KeptStamp identity_held_stamp{};
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  wander_near_location::RawPositionWords start_position_raw{};
  std::array<std::uint32_t, 2> shape_words{};
  // The gun's cadence (µs; type 28 has no gun): counted down by each aimed
  // frame, raised by the shot period after each shot.
  std::int32_t emitter_cadence = 0;
  [[no_unique_address]] std::conditional_t<TYPE == 40 || TYPE == 56, SingleTypeDeathRecord, NoDeathRecord> death{};
  [[no_unique_address]] std::conditional_t<TYPE == 26 || TYPE == 53, OpeningBirthRecord, NoProvenance> provenance{};
  friend constexpr bool operator==(const SingleTypeRuntime&, const SingleTypeRuntime&) = default;
};

}  // namespace qel_game::single_type_ground
