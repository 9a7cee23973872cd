#pragma once

// The class-0 hosts as the Main-Base abort and the class-0 actors know them:
// the fixed host row of each host type, the match of a type's metadata with
// its row, and the sea-level step of a Change Sea Level task.
//
// Where a host row's items live in a type's metadata:
//
//   behaviour choices            `initializer->behavior_choices`
//   default environment profile  `initializer->state_policy`
//   profile word a               `raw_record_at_0xa4.raw_dword_at_0xa4`
//   second class                 `raw_dword_at_0xa8`
//   model ids, base mass         `model_slots`, `mass`
//   profile word b, option c     `raw_record_at_0x72` (its word at 0x72, its
//                                dword at 0x74; the record known: c present)
//   profile flag d, tag,         `raw_word_at_0x80`, `0x82`, `0x84`, `0x90`,
//   sound attachment, flag e, f  `0x92` (a word of 0 is known absent)
//   profile word g               `raw_word_at_0xa2`
//   profile words h and i        `initializer->raw_dword_at_0xc8`, `0xcc`

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::main_base_type54_abort {

// Thirteen words per host type: w0 the profile tag (present flag in the low
// half, value in the high half), w1 the type, w6 the living class, w7 the
// second class, w11 base mass (high) and model (low), w12 the topology flag.
using Class0HostRow = std::array<std::uint32_t, 13>;

// Whether `entity_type` is a host type, and then its living class (word 6).
std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type);

// The type's host row when its metadata matches it; none otherwise and for
// every type without a row.
std::optional<Class0HostRow> class0_host_row_metadata(std::uint32_t entity_type,
                                                      const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The row itself, whatever the metadata (none for a type without one).
std::optional<Class0HostRow> class0_host_row(std::uint32_t entity_type);

// Word positions of a host row.
inline constexpr std::size_t HOST_LIVING_CLASS = 6;
inline constexpr std::size_t HOST_SECOND_CLASS = 7;

}  // namespace qel_game::main_base_type54_abort
