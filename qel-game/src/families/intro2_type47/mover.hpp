#pragma once

// One common-mover frame of an opening-world or authored type-47 gunner:
// the checks of the gunner and its type, then the shared ground mover's
// frame (drive, lateral correction, lift, steering toward the wander or
// chase target, the limb chain) on the gunner's own Sub-D records, which go
// back into the gunner however the frame ends. The frame's pose is the
// caller's to commit.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/frame_block.hpp"
#include "qel_game/families/common/common_mover/frame_script.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::intro2_type47 {

// What the world owner hands each frame: the prefix step, the frame word
// and whether this pass runs the gunner's own frame.
struct Intro2Type47VisitInput {
  std::uint32_t prefix_step = 0;
  std::uint32_t frame_word = 0;
  std::uint8_t same_pass = 0;
  // A fixed part to play instead of the frame machine; none in a real frame.
  common_mover::frame_machine::CommonMoverFrameScript* script = nullptr;
};

// Where the frame left the gunner; `moving` is false when the frame ended
// at its start (the gunner has arrived). `sub_a` is the drive the frame left
// for a slot gunner, whose frame writes nothing of its motion into it; an
// authored gunner's frame has written its drive already and the pose
// carries none (a state of 2 or more: the gunner keeps its own).
struct Intro2Type47MoverPose {
  std::uint64_t position_raw = 0;  // x, y, z in 16 bits each
  std::uint64_t velocity_raw = 0;
  std::uint16_t heading_word = 0;
  bool moving = false;
  common_mover::target_prelude::CommonMoverSubARuntime sub_a{};
  friend constexpr bool operator==(const Intro2Type47MoverPose&, const Intro2Type47MoverPose&) = default;
};

// Why no frame ran, by its tag: 13 the topology (reason 0 the type, 1 no
// topology, 2 another one; with the type), 14 no or another type record,
// 15-20 a mover record absent or not the gunner's (steering absent, steering,
// drive, lateral correction, lift, limbs), 21 the machine refused or
// blocked (with its block), 22 the Sub-D records or the spawn
// index, 25 the steering refused (its code in the low half of `detail`, its
// yaw step in the high half), 27 the limb chain refused (with its error's
// kind), 30 a missing piece (named by `text`), 32 an answer the machine
// refused (with its error's kind: 0 a block, 1 out of order); `action` is
// set for an action the gunner does not serve (its tag then the action's).
// A slot gunner's frame names its own refusals: 23 an action it does not
// serve, no Sub-D runtime at the steering, or an answer refused out of order
// (22 after the target prelude, 26 after the limbs); 24 no body basis at the
// steering; 26 no limb chain; 28 a limb step that sounds; 29 a request for
// the water surface; an answer refused with a block is 21.
//
// A block of the machine (21) carries the block's 8 bytes, its two words, the
// first also as the detail; an answer an authored gunner's machine refused
// (32) carries the error's kind as the detail and the error's 8 bytes: a
// block's two words, or for an answer out of order the protocol error's kind
// and then what it expected and got (each phase plus 1, 0 for none; the
// surface kinds as flags), or the block a blocked machine answers with.
struct Intro2Type47CommonMoverBlock {
  std::uint8_t tag = 0;
  std::uint32_t detail = 0;
  std::uint32_t entity_type = 0;
  std::string_view text;
  bool action = false;
  std::array<std::uint32_t, 2> machine_words{};
  static constexpr Intro2Type47CommonMoverBlock of(std::uint8_t tag, std::uint32_t detail = 0,
                                                   std::uint32_t entity_type = 0) {
    return {tag, detail, entity_type, {}, false, {}};
  }
  static constexpr Intro2Type47CommonMoverBlock machine_block(
      const common_mover::frame_machine::CommonMoverFrameBlock& block) {
    const std::array<std::uint32_t, 2> words = block.words();
    return {MACHINE_BLOCK_TAG, words[0], 0, {}, false, words};
  }
  static constexpr Intro2Type47CommonMoverBlock refused_answer(std::uint32_t kind, std::array<std::uint32_t, 2> words) {
    return {REFUSED_ANSWER_TAG, kind, 0, {}, false, words};
  }
  static constexpr std::uint8_t MACHINE_BLOCK_TAG = 21;
  static constexpr std::uint8_t REFUSED_ANSWER_TAG = 32;
  static constexpr Intro2Type47CommonMoverBlock missing(std::string_view text) { return {30, 0, 0, text, false, {}}; }
  static constexpr Intro2Type47CommonMoverBlock unserved(std::uint8_t action_tag) {
    return {action_tag, 0, 0, {}, true, {}};
  }
  friend constexpr bool operator==(const Intro2Type47CommonMoverBlock&, const Intro2Type47CommonMoverBlock&) = default;
};

// Path A for a gunner without construction record (spawns 6 to 8), path B
// for an authored one.
std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> evaluate_intro2_type47_entity_common_mover(
    entity::Entity& gunner, const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
    const qel_formats::terrain::TerrainGrid& terrain, const Intro2Type47VisitInput& visit,
    wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random);

// The same frame for a first-world gunner (spawns 11 to 13, no construction
// record, its runtime of the first world's cohort 43 to 45).
std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> evaluate_level_one_type47_entity_common_mover(
    entity::Entity& gunner, const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
    const qel_formats::terrain::TerrainGrid& terrain, const Intro2Type47VisitInput& visit,
    wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random);

// Writes a pose into the gunner: its position, velocity and heading.
void commit_intro2_type47_mover_pose(entity::Entity& gunner, const Intro2Type47MoverPose& pose);

}  // namespace qel_game::intro2_type47
