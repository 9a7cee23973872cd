#pragma once

// What a type-47 gunner (or its type-71 variant) carries of its own: the
// construction record of an authored gunner, and the aim-and-fire runtime
// every published gunner holds, with the shots it queued for the drain.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::shared_type47 {

inline constexpr std::uint16_t TYPE47_MODEL = 302;
inline constexpr std::uint16_t TYPE71_MODEL = 273;

// The record an authored gunner's publication writes: the model slots it was
// published with, its allocation stamp ((manager generation << 32) | id), its
// id and spawn index, the raw anchor it stands guard at (x, y, z in 16 bits
// each), whether it is the type-71 variant, and its cohort byte.
struct NativeType47Construction {
  std::array<std::optional<std::uint64_t>, 4> model_slots{};
  std::uint64_t allocation_stamp = 0;
  std::uint32_t entity_id = 0;
  std::uint64_t spawn_index = 0;
  std::uint64_t anchor_raw = 0;  // low 48 bits
  bool variant = false;
  std::uint8_t cohort = 0;
  friend constexpr bool operator==(const NativeType47Construction&, const NativeType47Construction&) = default;
};

// The anchor a gunner stands guard at: kind 0 holds the raw position below
// (x, y, z in 16 bits each); any other kind is no fixed anchor.
struct Type47ImmutableAnchor {
  std::uint16_t kind = 1;
  std::uint64_t raw = 0;
  friend constexpr bool operator==(const Type47ImmutableAnchor&, const Type47ImmutableAnchor&) = default;
};

// The aim-and-fire parameters of the gunner's type: the shot method and the
// fire cadence, the spread, aim tolerance, launch word and axis range the
// emitter takes as they are, the fire sound, the two muzzles' model
// references (0: no such muzzle) and the zero words around them.
struct Type47AimParameters {
  std::uint32_t method = 0;
  std::uint32_t cadence_interval = 0;
  std::uint32_t reserved = 0;
  std::uint16_t spread = 0;
  std::uint16_t aim_tolerance = 0;
  std::uint16_t launch_word = 0;
  std::uint16_t axis_range = 0;
  std::uint16_t fire_sound = 0;
  std::array<std::uint16_t, 2> muzzle_references{};
  std::array<std::uint8_t, 2> spare{};
  friend constexpr bool operator==(const Type47AimParameters&, const Type47AimParameters&) = default;
};

inline constexpr Type47AimParameters TYPE47_AIM_PARAMETERS{30, 750000, 0, 100, 16000, 0, 1536, 70, {150, 0}, {}};
inline constexpr Type47AimParameters TYPE71_AIM_PARAMETERS{24, 500000, 0, 100, 12000, 0, 7680, 105, {150, 0}, {}};
inline constexpr std::uint16_t TYPE47_LAUNCH_SPEED = 3000;
inline constexpr std::uint16_t TYPE71_LAUNCH_SPEED = 2000;

// The emitter's flag bytes every accepted runtime holds (a 1 must be
// non-zero, a 0 must be zero).
inline constexpr std::array<std::uint8_t, 13> TYPE47_AIM_FLAGS{1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0};

// One queued shot: the request the aim appended, then the origin the draw
// stamped on it (its flag 1 once stamped; x low and y high, then z).
struct Type47QueuedShot {
  shot_request::GenericEmitterAppendRequest request;
  std::uint16_t origin_stamped = 0;
  std::uint32_t origin_xy = 0;
  std::uint16_t origin_z = 0;
  friend constexpr bool operator==(const Type47QueuedShot&, const Type47QueuedShot&) = default;
};

// What a level-one gunner's runtime holds beside the others': the family
// byte of its Sub-D steering (never the empty 14) and its spawn's word.
struct OrdinaryType47Attachment {
  std::uint8_t family_byte = 0;
  std::uint32_t tag_word = 0;
  friend constexpr bool operator==(const OrdinaryType47Attachment&, const OrdinaryType47Attachment&) = default;
};

// The gunner's cohort as its runtime records it: 0 ordinary (level one),
// 1 the opening world's, 2 authored.
enum class Type47Cohort : std::uint8_t { Ordinary = 0, Intro2 = 1, Native = 2, None = 3 };

struct OrdinaryType47AimAndFireRuntime {
  std::array<std::optional<std::uint64_t>, 3> optional_slots{};
  std::uint64_t method = 0;
  std::uint64_t fire_sound = 0;
  std::array<std::uint32_t, 3> reserved{};
  std::int32_t cadence = 0;
  std::vector<Type47QueuedShot> queued_shots;
  std::optional<OrdinaryType47Attachment> ordinary;
  Type47AimParameters parameters{};
  std::array<std::uint8_t, 13> flags{};
  std::uint8_t shape = 0;
  std::uint8_t cohort = 0;
  friend bool operator==(const OrdinaryType47AimAndFireRuntime&, const OrdinaryType47AimAndFireRuntime&) = default;
};

// The gunner's own Sub-D records: the steering's frame owner with the
// cohort and family bytes beside it (the family byte holds its empty marker
// until the publication), and its steering runtime with its presence flag.
inline constexpr std::uint8_t TYPE47_SUB_D_EMPTY = 14;
inline constexpr std::uint8_t TYPE47_SUB_D_PUBLISHED = 9;
struct Type47SubDRecords {
  common_mover::sub_d::Type9SubDFrameOwner owner{};
  std::uint8_t cohort = 0;
  std::uint8_t family = TYPE47_SUB_D_EMPTY;
  common_mover::sub_d::Type9SubDRuntime runtime{};
  bool runtime_set = false;
  friend bool operator==(const Type47SubDRecords&, const Type47SubDRecords&) = default;
};

}  // namespace qel_game::shared_type47
