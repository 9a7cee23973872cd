#pragma once

// What an actor of the walking families 16/128, 58 and 94 carries of its own
// once born: its id and spawn seed as the birth saw them, the lease it was
// born under (none for the opening scene's hand-placed actors), its shot
// emitter's two words and the first state of its mover block. The family
// checks read these before every step.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/intro2_type10/records.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"

namespace qel_game::intro2_type16 {

// The 36 bytes of the mover's first state (the Sub-D frame owner's classifier
// slots, the frame counter at byte 32 and three further bytes).
using MoverBlock = std::array<std::uint8_t, 36>;

// A mover block whose frame counter (byte 32) and byte 33 are given.
constexpr MoverBlock mover_block_with(std::uint8_t counter, std::uint8_t next = 0) {
  MoverBlock b{};
  b[32] = counter;
  b[33] = next;
  return b;
}

// The mover's steering state between frames: its Sub-D frame owner (none
// while a step holds it elsewhere) and its yaw runtime. A birth takes the
// owner's first state from the mover block: the classifier rows, the frame
// counter and the first-query reset the family's construction leaves.
struct WalkerSteering {
  std::optional<common_mover::sub_d::Type9SubDFrameOwner> owner;
  common_mover::sub_d::Type9SubDRuntime runtime{};
  friend constexpr bool operator==(const WalkerSteering&, const WalkerSteering&) = default;
};
// Byte 33 of the block names the reset when it is not 0; else `first_query`.
WalkerSteering steering_from(const MoverBlock& block,
                             common_mover::sub_d::GenericSubDClassifierOrigin::Kind first_query);

// The shot emitter's state, the airborne shooters' own: at rest after a
// birth, with shot method 20 and sound id 81 (0 for type 128).
using Type16EmitterState = intro2_type10::Type10EmitterState;

struct Intro2Type16Runtime {
  Type16EmitterState emitter_state{.shot_method = 20, .sound_id = 81};
  std::optional<ActorLease> lease;
  std::optional<std::uint64_t> spawn_seed;
  MoverBlock mover_block{};
  WalkerSteering steering{};
  std::uint32_t entity_id = 0;
  bool row_is_128 = false;
  friend constexpr bool operator==(const Intro2Type16Runtime&, const Intro2Type16Runtime&) = default;
};

// Why a check or a birth of types 16/128 (and of type 94, which has the same
// variants) refused.
enum class Intro2Type16Error : std::uint8_t {
  Identity,
  Metadata,
  AlreadyPublished,
  ComponentStorage,
  Prefix,
  NearbyEvidence,
  Selection,
};
std::string_view debug_name(Intro2Type16Error error);

}  // namespace qel_game::intro2_type16
