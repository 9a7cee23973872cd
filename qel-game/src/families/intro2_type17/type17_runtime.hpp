#pragma once

// What a type-17 actor keeps of its own in its entity: the record its birth
// retained (what it was built as and from where), and the steering state of
// its mover, which the actor itself holds under a custody word (the type has
// no native allocation to keep it in).

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"

namespace qel_game::intro2_type17 {

// The type-17 model, in every model slot.
inline constexpr std::uint16_t INTRO2_TYPE17_MODEL = 256;

// The retained birth record: the actor's id and the id its construction
// expected, its level record, its model slots as built, whether the opening
// scene placed it, the store lease it was built under and where its
// construction put it.
struct Intro2Type17Allocation {
  std::uint32_t owner_id = 0;
  std::uint32_t second_id = 0;    // the owner's id again, unless the allocation is special
  std::uint64_t spawn_index = 0;  // the level record the actor was built from
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  bool special = false;  // placed by the opening scene (spawn index 4 or 30): no second id, no lease
  std::uint64_t lease = 0;         // (the store's process counter << 32) | id; 0 when special
  std::uint64_t position_raw = 0;  // the construction's raw position, packed as Entity::position_raw
  friend constexpr bool operator==(const Intro2Type17Allocation&, const Intro2Type17Allocation&) = default;
};

// The mover's steering state between frames: bit 0 of the custody word is
// set while the actor holds it; an actor may hold no frame owner at all.
struct Intro2Type17SubDState {
  static constexpr std::uint32_t HELD = 1;
  std::uint32_t custody_word = 0;
  common_mover::sub_d::Type9SubDRuntime runtime{};
  std::optional<common_mover::sub_d::Type9SubDFrameOwner> owner{};
  friend constexpr bool operator==(const Intro2Type17SubDState&, const Intro2Type17SubDState&) = default;
};

struct Intro2Type17Record {
  std::optional<Intro2Type17Allocation> allocation{};
  Intro2Type17SubDState sub_d{};
  friend constexpr bool operator==(const Intro2Type17Record&, const Intro2Type17Record&) = default;
};

// Where the actor's last contact with the craft sent it: the route its
// steered task took from the contact (all but the route's first word, which
// the contact leaves as it was).
struct Type17DescriptorTarget {
  std::int32_t direction_multiplier = 0;
  std::uint32_t third_value = 0;
  std::array<std::int16_t, 3> target{};
  std::uint16_t last_value = 0;
  friend constexpr bool operator==(const Type17DescriptorTarget&, const Type17DescriptorTarget&) = default;
};

// The actor's own side of its contacts with the craft: the target the last
// one set, how many re-planned it, the target's tag (0 none yet, 1 taken
// from a contact; 2 and above unresolved, and no contact is planned) and the
// switch that lets a contact re-plan the actor at all.
struct Type17DescriptorContactState {
  static constexpr std::uint8_t TAG_NONE = 0;
  static constexpr std::uint8_t TAG_SET = 1;
  static constexpr std::uint8_t TAG_UNRESOLVED = 2;
  Type17DescriptorTarget target{};
  std::uint8_t counter = 0;
  std::uint8_t target_tag = TAG_NONE;
  bool switch_on = true;
  friend constexpr bool operator==(const Type17DescriptorContactState&, const Type17DescriptorContactState&) = default;
};

}  // namespace qel_game::intro2_type17
