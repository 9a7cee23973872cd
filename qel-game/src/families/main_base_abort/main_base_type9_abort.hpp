#pragma once

// What the Main Base's abort knows of the people (type 9) as the first
// release shipped them: their level-one metadata, the terminal context of an
// exploding person, and the pose a captured person is held in by spawn kind.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::main_base_type9_abort {

// Whether the people's metadata is exactly the first release's level-one
// record; the first-release paths of the people are taken only then. Pure,
// and stops at the first difference.
bool exact_level_one_type9_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The level-one person's mover components and Sub-A drive (acceleration,
// overspeed correction, target speed base).
inline constexpr entity_collision_state::CommonMoverComponentTopology LEVEL_ONE_PEOPLE_TOPOLOGY{
    .sub_a = true, .sub_b = true, .sub_d = true, .sub_i = true};
inline constexpr entity_collision_state::SubAPropulsionDescriptor LEVEL_ONE_PEOPLE_DRIVE{1500, -3000, 250};

// The class-14 behaviour program and the frame of its initial style.
inline constexpr std::uint8_t EXPLODING_PERSON_CLASS = 14;
inline constexpr std::uint32_t EXPLODING_PERSON_FRAME = 0x4C70C0;
// The style an exploding person ends in: the class's style 1.
inline constexpr std::uint32_t EXPLODING_PERSON_TERMINAL_STYLE = 1;

// The context an exploding person ends in: given a context that runs the
// catalogued "Exploding Person" program in its initial style (class 14,
// variant 0, frame 0x4C70C0, no callback routines), the same program in its
// style 1, keeping the context's choice list source, target handle and
// auxiliary word. None for any other context.
std::optional<entity_behavior::BehaviorContextRuntime> exploding_person_terminal_context(
    const entity_behavior::BehaviorContextRuntime& context);
// Whether `exploding_person_terminal_context` gives a context, without
// building it.
bool has_exploding_person_terminal_context(const entity_behavior::BehaviorContextRuntime& context);

// The orientation a captured person is held in: rows (c, 0, -s), (0, m, 0),
// (s, 0, c), each word a signed 16-bit fraction (32768 = 1.0) in its upper
// half, m = 32766; and a flag byte.
struct MainBaseType9CapturedProfile {
  std::array<std::array<std::int32_t, 3>, 3> basis{};
  std::uint8_t flag = 0;

  // Defined for spawn kinds 9, 10, 14, 15, 16 and 22.
  static std::optional<MainBaseType9CapturedProfile> for_spawn(std::uint32_t spawn_kind);

  friend constexpr bool operator==(const MainBaseType9CapturedProfile&, const MainBaseType9CapturedProfile&) = default;
};

}  // namespace qel_game::main_base_type9_abort
