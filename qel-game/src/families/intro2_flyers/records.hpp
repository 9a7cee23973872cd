#pragma once

// What a living flyer of the flying families carries of its own: how it came
// to exist (its birth provenance and birth record), its flight runtime of
// component G, the player craft's flight block and the aim runtime of the
// flyers that shoot. The family's checks read these before every step.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qel_game/actors/sub_g_runtime.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"

namespace qel_game::intro2_flyers {

// A flyer born by the native paths: the authored spawn it came from, if any,
// and the allocation it was born with, (store epoch << 32) | id, with its id.
struct NativeFlyerBirth {
  std::optional<std::uint64_t> authored_spawn_index;
  std::uint64_t allocation_lease = 0;
  std::uint32_t allocation_entity_id = 0;
  friend constexpr bool operator==(const NativeFlyerBirth&, const NativeFlyerBirth&) = default;
};

// One of the opening scene's two authored flyers (spawns 44 and 46).
struct AuthoredIntro2Flyer {
  std::uint64_t spawn_index = 0;
  friend constexpr bool operator==(const AuthoredIntro2Flyer&, const AuthoredIntro2Flyer&) = default;
};

using FlyerBirthProvenance = std::variant<NativeFlyerBirth, AuthoredIntro2Flyer>;

// The record a birth writes into the flyer: its provenance and what the
// spawn gave it.
struct FlyerBirthRecord {
  FlyerBirthProvenance provenance;
  std::uint32_t authored_word = 0;
  std::uint16_t authored_half = 0;
  std::array<std::uint8_t, 32> spawn_bytes{};
  std::uint8_t spawn_tail_byte = 0;
  std::uint8_t sequence = 0;
  std::uint8_t kind = 0;  // 14: no authored spawn; a birth without one records 1
  std::uint8_t further_byte = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t spawn_xy_raw = 0;  // x in the low half, y in the high half
  std::uint16_t spawn_z_raw = 0;
  friend constexpr bool operator==(const FlyerBirthRecord&, const FlyerBirthRecord&) = default;
};

// The flyer's flight runtime of component G as its births and resets write it.
struct FlyerSubGState {
  bool unavailable = false;
  std::uint8_t tag = 0;
  std::int32_t first_word = 0;     // the type's table word 0
  std::array<std::int32_t, 2> cleared{};
  std::int32_t target_word = 0;    // the drawn byte plus the base target speed
  std::uint16_t cleared_half = 0;
  std::int32_t cleared_word = 0;
  std::uint16_t lift_half = 0x5000;
  std::array<std::uint8_t, 5> table_bytes{};  // the low bytes of table words 12, 15, 18, 21 and 24
  std::uint8_t armed = 1;
  friend constexpr bool operator==(const FlyerSubGState&, const FlyerSubGState&) = default;
};

// The player craft's flight block when the flyer code flies it (type 46).
struct FlyerCraftBlock {
  std::uint8_t tag = 0;
  std::uint32_t timer_ms = 0;
  std::uint8_t flag = 0;
  std::uint32_t last_word = 0;
  friend constexpr bool operator==(const FlyerCraftBlock&, const FlyerCraftBlock&) = default;
};

// One queued shot request of a flyer (36 bytes as the first release stores it).
struct FlyerShotRequest {
  std::array<std::uint8_t, 36> bytes{};
  friend constexpr bool operator==(const FlyerShotRequest&, const FlyerShotRequest&) = default;
};

// The aim runtime of a flyer that shoots, prepared at its birth.
struct FlyerAimRuntime {
  std::uint64_t presence_tag = 0;  // 2: absent
  std::array<std::uint64_t, 2> optional_words{};  // bit 0 set: present
  std::uint32_t method = 0;
  std::uint32_t selector = 0;
  std::uint32_t sound = 0;
  std::array<std::uint32_t, 4> cadence_words{};
  std::uint32_t cadence = 0;
  std::vector<FlyerShotRequest> shot_queue;
  std::uint64_t sequence = 1;
  std::array<std::uint32_t, 7> descriptor{};
  std::uint16_t word = 0;
  std::uint8_t profile = 0;
  friend bool operator==(const FlyerAimRuntime&, const FlyerAimRuntime&) = default;
};

// What the flyer's mover keeps from frame to frame: its steering runtime and
// probe cache (component D), its flight oscillators, pitch, roll and hover
// state (component G), and the smoothed turn its alternate model leans with
// (component K).
struct FlyerMoverRecord {
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  sub_g_runtime::SubGOscillatorState oscillators{};
  std::int16_t flight_pitch = 0;
  std::int16_t flight_roll = 0;
  std::uint8_t hover_state = 0;
  std::int32_t k_smoothed = 0;
  friend constexpr bool operator==(const FlyerMoverRecord&, const FlyerMoverRecord&) = default;
};

// Everything a born flyer carries of its own: its birth record (and with it
// its provenance), its flight runtime, the craft's flight block, its aim
// runtime and its mover's record. A body without one is no flyer.
struct FlyerBody {
  FlyerBirthRecord birth;
  std::optional<FlyerSubGState> sub_g;
  std::optional<FlyerCraftBlock> craft;
  std::optional<FlyerAimRuntime> aim;
  FlyerMoverRecord mover{};
  friend bool operator==(const FlyerBody&, const FlyerBody&) = default;
};

// Why a flyer's tick or task step refused, in the tag byte the first release
// keeps it in: 17 to 28, with the variant's own code (the mover's block, the
// world check's code, the aim's block) and detail words.
struct Intro2FlyerRuntimeBlock {
  enum class Kind : std::uint8_t {
    FrameUnavailable = 17,
    MetadataMismatch = 18,
    StateUnavailable = 19,
    AlternateBehaviorUnsupported = 20,
    TaskUnavailable = 21,
    TargetStateUnavailable = 22,
    CommonMover = 23,
    Publication = 24,
    Acquisition = 25,
    Aim = 26,
    World = 27,
    ContactPrefix = 28,
  };
  Kind kind = Kind::FrameUnavailable;
  std::uint8_t code = 0;     // CommonMover: the mover's block; World: the world check; Aim: the aim's block
  std::uint32_t detail = 0;  // World: its detail word; Acquisition: its first detail word
  std::uint32_t second_detail = 0;

  static constexpr Intro2FlyerRuntimeBlock of(Kind kind) { return {kind, 0, 0, 0}; }
  friend constexpr bool operator==(const Intro2FlyerRuntimeBlock&, const Intro2FlyerRuntimeBlock&) = default;
};

// What adoption makes of a flyer whose published graph it recognised: the
// flyer's id and a copy of its provenance.
struct FlyerAdoption {
  std::uint32_t entity_id = 0;
  FlyerBirthProvenance birth_provenance;
  friend constexpr bool operator==(const FlyerAdoption&, const FlyerAdoption&) = default;
};

}  // namespace qel_game::intro2_flyers
