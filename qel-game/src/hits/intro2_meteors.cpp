/*
 * Decides whether a type's runtime metadata is the meteor's by comparing it field by field with
 * fixed values. The small helpers keep two questions apart, whether a word is known at all and
 * what it holds, and an unknown word fails the check. The first mismatch ends the comparison, and
 * the caller learns only that the metadata did not match, not which field was wrong.
 */
#include "qel_game/hits/intro2_meteors.hpp"

#include <array>

#include "qel_game/hits/damage.hpp"

namespace qel_game::intro2_meteors {

namespace {

using entity_collision_state::EntityTypeRuntimeMetadata;

constexpr std::uint32_t METEOR_HEALTH = 100;
constexpr std::uint32_t METEOR_BEHAVIOR = 19;
constexpr std::uint32_t METEOR_TIMER = 1000;
constexpr std::array<std::uint32_t, 3> METEOR_FLAG_TEMPLATE = {0x4008, 3, 1};

// Known, and holding no set word.
bool present_and_clear(const entity_collision_state::RetailOptional<std::uint16_t>& word) {
  // Two layers: a null pointer means the word is unknown and is refused, while a known word passes
  // when it is absent or 0.
  const auto* known = word.known_value();
  return known != nullptr && (!*known || **known == 0);
}
// Stricter than present_and_clear: a known 0 is refused here, because the word must be known to be
// absent.
bool known_absent(const entity_collision_state::RetailOptional<std::uint16_t>& word) {
  const auto* known = word.known_value();
  return known != nullptr && !*known;
}
template <class T>
bool known_equal(const entity_collision_state::RetailRuntimeValue<T>& word, const T& expected) {
  const auto* known = word.known_value();
  return known != nullptr && *known == expected;
}

// The optional block and the initializer are tested before they are read, so a row that lacks
// either is refused and never dereferenced.
bool meteor_row(const EntityTypeRuntimeMetadata& row) {
  if (!row.raw_block_at_0x18 || damage::DamageProfile::from_words(*row.raw_block_at_0x18) != METEOR_DAMAGE_PROFILE) {
    return false;
  }
  if (row.initial_health != METEOR_HEALTH) return false;
  if (!row.initializer) return false;
  const auto& init = *row.initializer;
  // The size test comes first, so element 0 exists when it is read and a second choice is refused
  // even if it repeats the first.
  if (init.behavior_choices.size() != 1 ||
      !(init.behavior_choices[0] == entity_behavior::BehaviorChoice{1, 1, METEOR_BEHAVIOR})) {
    return false;
  }
  if (!known_equal(row.topology, entity_collision_state::CommonMoverComponentTopology{})) return false;
  if (!known_equal(row.raw_dword_at_0x110, METEOR_TIMER)) return false;
  // The flag template: the initializer's state policy and the two words after it.
  if (std::array{init.state_policy, init.raw_dword_at_0xc8, init.raw_dword_at_0xcc} != METEOR_FLAG_TEMPLATE) {
    return false;
  }
  // The three optional flags, and the further optional word.
  if (!present_and_clear(row.raw_word_at_0x98) || !present_and_clear(row.raw_word_at_0x9a) ||
      !present_and_clear(row.raw_word_at_0x9c) || !known_absent(row.raw_word_at_0x9e)) {
    return false;
  }
  // The plain words: 32 bits, 16 bits, 48 bits (the initializer's two tail words) and 32 more.
  return known_equal(row.raw_dword_at_0xa8, 0u) && known_equal(row.raw_word_at_0xa2, std::uint16_t{0}) &&
         init.raw_dword_at_0x11c == 0 && init.raw_dword_at_0x124 == 0 && known_equal(row.raw_dword_at_0xac, 0u);
}

}  // namespace

// The names stand in the order of the enumerator values, since the value is the index; a new
// enumerator needs its name at the same place. A value past the table reads as "Metadata".
std::string_view debug_name(Intro2MeteorBlock block) {
  static constexpr std::array<std::string_view, 9> NAMES = {
      "Identity", "Metadata", "AlreadyPublished", "TaskChanged",  "RuntimeState",
      "Model",    "Wind",     "CollisionProgram", "DeathPending",
  };
  const auto index = static_cast<std::size_t>(block);
  return index < NAMES.size() ? NAMES[index] : "Metadata";
}

std::expected<void, Intro2MeteorBlock> authenticate_metadata(const EntityTypeRuntimeMetadata& row) {
  if (!meteor_row(row)) return std::unexpected(Intro2MeteorBlock::Metadata);
  return {};
}

}  // namespace qel_game::intro2_meteors
