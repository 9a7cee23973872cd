/*
 * Plans, checks and applies the turn a type-9 person makes on touching the Main Base. Planning
 * reads the person into a snapshot that holds the heading word and drive both as found and as they
 * should become, and writes nothing to the person. Validation compares the person with the found
 * half, and the commit runs it first, then writes the new half. Headings are compared and turned
 * as 16-bit words and go back to radians only when written.
 */
#include "qel_game/families/main_base_conversion/main_base_type9_component.hpp"

#include <cmath>
#include <numbers>

#include "qel_core/debug_form.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"

namespace qel_game::main_base_type9_component {

namespace {

namespace fm = qel_formats::fixed_math;
using entity::sub_a_phase_of;
namespace sub_a_phase = entity::sub_a_phase;
using Error = CapturedType9ComponentError;
using CommitError = Type9MainBaseComponentCommitError;

constexpr std::uint32_t PERSON_TYPE = 9;

// Tags above 1 match nothing, not even themselves, so a snapshot planned without a usable drive
// fails validation. The value counts only under tag 0; under tag 1 two different values still
// match.
bool same_drive(const SubAConstructor& a, const SubAConstructor& b) {
  if (a.tag > 1 || a.tag != b.tag) return false;
  if (a.tag == 0 && a.value != b.value) return false;
  return a.armed == b.armed && a.scale_percent == b.scale_percent;
}

}  // namespace

// A runtime that is not known and one known to hold no drive both give the default, tag 3.
SubAConstructor sub_a_constructor(const entity::Entity& person) {
  const auto* known = person.propulsion_runtime.known_value();
  if (known == nullptr || !*known) return {};
  const entity::SubAPropulsionRuntime& drive = **known;
  SubAConstructor c{sub_a_phase_of(person.propulsion_runtime), 0, drive.direction_multiplier, drive.drive_scale_percent};
  // A target speed that is not known leaves the value at 0.
  if (const auto* value = drive.target_speed_raw.known_value()) c.value = *value;
  return c;
}

// Changes an existing drive only; without one it returns silently and creates none.
void write_sub_a_constructor(entity::Entity& person, const SubAConstructor& c) {
  auto* known = person.propulsion_runtime.known_value();
  if (known == nullptr || !*known) return;
  entity::SubAPropulsionRuntime& drive = **known;
  drive.phase = c.tag;
  // In other phases the stored target speed stays as it was.
  if (c.tag == sub_a_phase::CONSTRUCTED) drive.target_speed_raw = entity::RetailRuntimeValue<std::int32_t>::known(c.value);
  drive.direction_multiplier = c.armed;
  drive.drive_scale_percent = c.scale_percent;
}

std::string debug_text(const CapturedType9ComponentError& e) {
  switch (e.kind) {
    case Error::Kind::WrongEntityType:
      return qel_core::DebugStruct("WrongEntityType").field("entity_type", e.entity_type).finish();
    case Error::Kind::ForwardHalfSpaceUnresolved: return "ForwardHalfSpaceUnresolved";
    case Error::Kind::SubAPropulsionRuntimeUnresolved: return "SubAPropulsionRuntimeUnresolved";
    case Error::Kind::SubAPropulsionRuntimeAbsent: return "SubAPropulsionRuntimeAbsent";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "WrongEntityType";
}

std::string debug_text(const Type9MainBaseComponentCommitError& e) {
  switch (e.kind) {
    case CommitError::Kind::EntityIdentityChanged:
      return qel_core::DebugStruct("EntityIdentityChanged").field("expected", e.expected).field("actual", e.actual).finish();
    case CommitError::Kind::EntityTypeChanged:
      return qel_core::DebugStruct("EntityTypeChanged").field("actual", e.actual).finish();
    case CommitError::Kind::HeadingChanged:
      return qel_core::DebugStruct("HeadingChanged").field("expected", e.expected).field("actual", e.actual).finish();
    case CommitError::Kind::SubAPropulsionRuntimeChanged: return "SubAPropulsionRuntimeChanged";
  }
  return "EntityIdentityChanged";
}

std::string debug_text(const CapturedType9ComponentSnapshot& s) {
  return qel_core::DebugStruct("CapturedType9")
      .field("entity_id", s.entity_id)
      .field("heading_word", s.heading_word)
      .field("new_heading_word", s.new_heading_word)
      .field("sub_a_tag", s.new_sub_a.tag)
      .finish();
}

// The wrap gives the short way across the coordinate seam: 10 - 65530 becomes 16, not -65520.
std::int16_t raw_delta(std::uint16_t a, std::uint16_t b) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)); }

bool lies_behind(const std::array<std::int32_t, 3>& forward, entity::RawPosition at, entity::RawPosition target) {
  const std::array<std::int64_t, 3> delta{raw_delta(target.x, at.x),
                                          raw_delta(static_cast<std::uint16_t>(target.y), static_cast<std::uint16_t>(at.y)),
                                          raw_delta(target.z, at.z)};
  std::int64_t sum = 0;
  // Each product is shifted before it is added, and the shift rounds down. With forward halves
  // (0x40000000) on two axes and deltas 1 and -1, the terms are 0 and -1, so the target counts as
  // behind although the exact sum is 0. A sum of 0 counts as in front.
  for (std::size_t axis = 0; axis < 3; ++axis) sum += (std::int64_t{forward[axis]} * delta[axis]) >> 31;
  return sum < 0;
}

std::uint16_t heading_word(float heading) { return hover::saturating_heading_word_from_radians(heading); }

float heading_of_word(std::uint16_t word) {
  return static_cast<float>(word) * (2.0f * std::numbers::pi_v<float>) / 65536.0f;
}

std::expected<CapturedType9ComponentSnapshot, CapturedType9ComponentError> plan_type9_main_base_component(
    const entity::Entity& person, entity::RawPosition main_base) {
  if (person.entity_type != PERSON_TYPE) {
    return std::unexpected(Error{Error::Kind::WrongEntityType, person.entity_type});
  }
  if (!oriented_model_contact::entity_pair_to_world(person)) {
    return std::unexpected(Error{Error::Kind::ForwardHalfSpaceUnresolved});
  }
  CapturedType9ComponentSnapshot s;
  s.entity_id = person.id;
  s.sub_a = sub_a_constructor(person);
  s.heading_word = heading_word(person.heading);
  s.new_heading_word = s.heading_word;
  s.new_sub_a = s.sub_a;
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(
      s.heading_word, static_cast<std::uint16_t>(person.attitude), static_cast<std::uint16_t>(person.attitude >> 16));
  // A person already facing away keeps its heading and drive. This comes before the drive checks,
  // so such a plan succeeds even when no drive can be read.
  if (lies_behind(basis.forward, entity::raw_position(person), main_base)) return s;
  if (s.sub_a.tag == sub_a_phase::ABSENT) return std::unexpected(Error{Error::Kind::SubAPropulsionRuntimeAbsent});
  if (s.sub_a.tag > sub_a_phase::ABSENT) return std::unexpected(Error{Error::Kind::SubAPropulsionRuntimeUnresolved});
  // The turn always goes the same way and wraps: 60000 becomes 2656.
  s.new_heading_word = fm::wrap_add(s.heading_word, EIGHTH_TURN);
  s.new_sub_a.armed = 1.0f;
  return s;
}

std::expected<void, Type9MainBaseComponentCommitError> validate_type9_main_base_component(
    const entity::Entity& person, const CapturedType9ComponentSnapshot& s) {
  if (person.id != s.entity_id) {
    return std::unexpected(CommitError{CommitError::Kind::EntityIdentityChanged, s.entity_id, person.id});
  }
  if (person.entity_type != PERSON_TYPE) {
    return std::unexpected(CommitError{CommitError::Kind::EntityTypeChanged, 0, person.entity_type});
  }
  // Compared as words, so a heading change too small to alter the word passes. The snapshot holds
  // neither position nor attitude, so neither is compared.
  const std::uint16_t word = heading_word(person.heading);
  if (word != s.heading_word) return std::unexpected(CommitError{CommitError::Kind::HeadingChanged, s.heading_word, word});
  if (!same_drive(sub_a_constructor(person), s.sub_a)) {
    return std::unexpected(CommitError{CommitError::Kind::SubAPropulsionRuntimeChanged});
  }
  return {};
}

std::expected<CapturedType9ComponentSnapshot, Type9MainBaseComponentCommitError> commit_type9_main_base_component(
    entity::Entity& person, const CapturedType9ComponentSnapshot& s) {
  if (auto valid = validate_type9_main_base_component(person, s); !valid) return std::unexpected(valid.error());
  // Written for an unchanged plan too, which sets the heading to its word's exact angle.
  person.heading = heading_of_word(s.new_heading_word);
  write_sub_a_constructor(person, s.new_sub_a);
  return s;
}

}  // namespace qel_game::main_base_type9_component
