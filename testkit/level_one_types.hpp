#pragma once

// The collision entries of the entity types whose first-release level-one
// records the game recognises: the Main Base (type 6), the people (type 9),
// the power-up (type 61) and the working factory (type 66), value for value.

#include <functional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "testkit/collision_writer.hpp"

namespace testkit {

CollisionSpec level_one_person_type();
// The worker (type 8): walks like a person, goes to a job with room or wanders.
CollisionSpec level_one_worker_type();
// The worker's record as the worker family checks it: the level-one record
// with its wander interval word (5000) and interval flag (1).
CollisionSpec canonical_worker_type();
CollisionSpec level_one_power_up_type();
CollisionSpec level_one_working_factory_type();
CollisionSpec level_one_main_base_type();

// Where the entries keep their words (header byte offsets).
namespace level_one_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t CAPABILITY = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t DAMAGE_PROFILE = 24;  // seven timing words, then seven scale words
inline constexpr std::size_t GROUP_Z = 80;         // three 64-bit words
inline constexpr std::size_t DEATH_SOUND_FLAGS = 152;
inline constexpr std::size_t DEATH_SOUND = 154;
inline constexpr std::size_t VOICE = 156;
inline constexpr std::size_t FOURTH_SOUND_WORD = 158;
inline constexpr std::size_t INTERVAL_FLAG = 114;
inline constexpr std::size_t INTERVAL_WORD = 168;
inline constexpr std::size_t STATE_POLICY = 192;
inline constexpr std::size_t JOB_SEARCH_RADIUS = 200;
inline constexpr std::size_t SECOND_TABLE_WORD = 204;
inline constexpr std::size_t FLAG_X = 272;
inline constexpr std::size_t FOURTH_TABLE_WORD = 284;
inline constexpr std::size_t TERMINAL_PROGRAM = 292;
}  // namespace level_one_offsets

// An entry as the section reader decodes the record written for it.
inline qel_formats::collision::CollisionEntry entry_as_read(const CollisionSpec& entry) {
  auto model = qel_formats::collision::parse_collision(CollisionWriter().entry(entry).section().payload);
  if (!model || model->entries.empty()) throw std::runtime_error("collision entry unreadable");
  return std::move(model->entries.front());
}

// The metadata the game derives from an entry, read back through the section
// reader as a level's types are.
inline qel_game::entity_collision_state::EntityTypeRuntimeMetadata metadata_from_entry(const CollisionSpec& entry) {
  return qel_game::entity_collision_state::EntityTypeRuntimeMetadata::from_section12(entry_as_read(entry));
}

// One change of an entry, by what it changes.
struct EntryChange {
  std::string_view what;
  std::function<void(CollisionSpec&)> change;
};

// The changes of `base`, each made alone, after which `holds` still accepts
// the metadata: what a test of a record's exact values wants empty.
template <class Holds>
std::vector<std::string_view> changes_still_held(const CollisionSpec& base, std::span<const EntryChange> changes,
                                                 Holds holds) {
  std::vector<std::string_view> held;
  for (const EntryChange& c : changes) {
    CollisionSpec entry = base;
    c.change(entry);
    if (holds(metadata_from_entry(entry))) held.push_back(c.what);
  }
  return held;
}

}  // namespace testkit
