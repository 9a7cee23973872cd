#pragma once

// The captured person's part of a Main Base contact: a type-9 person without
// a birth receipt of its own (a person the first world hands over captured)
// that walks into the Main Base turns an eighth of a turn away and arms its
// drive again. Planned from the person as it stands, checked again and
// written only at the commit.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/actors/entity.hpp"
#include "qel_game/population/raw_position.hpp"

namespace qel_game::main_base_type9_component {

// An eighth of a turn in heading words.
inline constexpr std::uint16_t EIGHTH_TURN = 8192;

// The drive as the component reads it: tag 0 consumed (its value in the
// first word), 1 unconsumed, 2 switched off, 3 none; then the two further
// words (the armed flag and the drive scale).
struct SubAConstructor {
  std::uint32_t tag = 3;
  std::int32_t value = 0;
  float armed = 0.0f;
  std::int32_t scale_percent = 0;
  friend constexpr bool operator==(const SubAConstructor&, const SubAConstructor&) = default;
};
SubAConstructor sub_a_constructor(const entity::Entity& person);
void write_sub_a_constructor(entity::Entity& person, const SubAConstructor& drive);

struct CapturedType9ComponentError {
  enum class Kind : std::uint8_t {
    WrongEntityType,
    ForwardHalfSpaceUnresolved,
    SubAPropulsionRuntimeUnresolved,
    SubAPropulsionRuntimeAbsent,
  };
  Kind kind = Kind::WrongEntityType;
  std::uint32_t entity_type = 0;  // WrongEntityType
  friend constexpr bool operator==(const CapturedType9ComponentError&, const CapturedType9ComponentError&) = default;
};
std::string debug_text(const CapturedType9ComponentError& error);

struct Type9MainBaseComponentCommitError {
  enum class Kind : std::uint8_t { EntityIdentityChanged, EntityTypeChanged, HeadingChanged, SubAPropulsionRuntimeChanged };
  Kind kind = Kind::EntityIdentityChanged;
  std::uint32_t expected = 0;
  std::uint32_t actual = 0;
  friend constexpr bool operator==(const Type9MainBaseComponentCommitError&,
                                   const Type9MainBaseComponentCommitError&) = default;
};
std::string debug_text(const Type9MainBaseComponentCommitError& error);

struct CapturedType9ComponentSnapshot {
  std::uint32_t entity_id = 0;
  SubAConstructor sub_a{};
  std::uint16_t heading_word = 0;
  std::uint16_t new_heading_word = 0;
  SubAConstructor new_sub_a{};
  friend constexpr bool operator==(const CapturedType9ComponentSnapshot&, const CapturedType9ComponentSnapshot&) = default;
};
std::string debug_text(const CapturedType9ComponentSnapshot& snapshot);

// The wrapped signed difference a - b of two raw coordinates.
std::int16_t raw_delta(std::uint16_t a, std::uint16_t b);
// Whether `target` lies behind a body whose forward axis is `forward` (Q31
// fractions) at `at`: each axis's product shifted down 31 bits, summed.
bool lies_behind(const std::array<std::int32_t, 3>& forward, entity::RawPosition at, entity::RawPosition target);
// A heading as its 16-bit word, and back.
std::uint16_t heading_word(float heading);
float heading_of_word(std::uint16_t word);

// Plans the component of `person` touching the Main Base at `main_base`.
std::expected<CapturedType9ComponentSnapshot, CapturedType9ComponentError> plan_type9_main_base_component(
    const entity::Entity& person, entity::RawPosition main_base);

std::expected<void, Type9MainBaseComponentCommitError> validate_type9_main_base_component(
    const entity::Entity& person, const CapturedType9ComponentSnapshot& snapshot);
// Validates, then turns the person and writes its drive.
std::expected<CapturedType9ComponentSnapshot, Type9MainBaseComponentCommitError> commit_type9_main_base_component(
    entity::Entity& person, const CapturedType9ComponentSnapshot& snapshot);

}  // namespace qel_game::main_base_type9_component
