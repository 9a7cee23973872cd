/*
 * Holds the fixed values of the five worker types and compares a type's metadata with them. A type
 * number becomes a profile, the profile selects a table row, and the check puts that row and a few
 * further per-type words against the metadata. `state_worker_types` uses the same check as a
 * filter before it fills in surface effects.
 */
#include "qel_game/families/intro2_type8/profile.hpp"

#include <algorithm>

#include "qel_game/families/common/common_mover/actor_abdi.hpp"

namespace qel_game::intro2_type8 {

namespace {

using entity_behavior::BehaviorChoice;

// Row order is part of the canonical record: the check compares the rows in sequence, so the same
// two rows swapped are refused. The chosen row's index is also what a root selection reports.
constexpr BehaviorChoice JOB_FIRST[] = {{13, 100, GO_TO_JOB_CLASS}, {1, 1, WANDER_CLASS}};
constexpr BehaviorChoice WANDER_FIRST[] = {{1, 1, WANDER_CLASS}, {13, 200, GO_TO_JOB_CLASS}};

constexpr std::array<BehaviorChoice, 2> rows_of(const BehaviorChoice (&rows)[2]) { return {rows[0], rows[1]}; }

// The rows must stand in the order of the `NativeWorkerProfile` enumerators, because
// `profile_values` uses the enumerator as the index.
constexpr std::array<WorkerProfileValues, 5> PROFILES{{
    {8, 559, rows_of(JOB_FIRST), 20, 3840, 1500},
    {79, 979, rows_of(WANDER_FIRST), 32, 2560, 2000},
    {90, 890, rows_of(WANDER_FIRST), 32, 2560, 2000},
    {91, 662, rows_of(WANDER_FIRST), 32, 3072, 2000},
    {116, 1136, rows_of(JOB_FIRST), 20, 3840, 1500},
}};

template <class T>
bool known_is(const entity_collision_state::RetailRuntimeValue<T>& value, const T& expected) {
  // A value that is not known has no pointer and so equals nothing, which makes an unresolved
  // field fail the check.
  const T* known = value.known_value();
  return known != nullptr && *known == expected;
}

// The words each type fixes beside its profile's values.
struct CanonicalWords {
  std::uint32_t interval = 5000;
  std::uint16_t interval_flag = 1;
  std::uint32_t second_reach = 0;
  std::uint16_t component_first = 0;
  std::uint16_t component_third = 0;
};

// Starts from the defaults and overrides what differs. Type 90 ends with interval 5000, flag 1,
// second reach 0 and component words 85 and 0; type 91 keeps every default.
CanonicalWords canonical_words(NativeWorkerProfile profile) {
  CanonicalWords w;
  switch (profile) {
    case NativeWorkerProfile::Type8: w.second_reach = 132; break;
    case NativeWorkerProfile::Type79:
      w.interval = 0;
      w.interval_flag = 0;
      w.component_first = 72;
      w.component_third = 72;
      break;
    case NativeWorkerProfile::Type90: w.component_first = 85; break;
    case NativeWorkerProfile::Type91: break;
    case NativeWorkerProfile::Type116:
      w.second_reach = 132;
      w.component_third = 72;
      break;
  }
  return w;
}

// The initializer is dereferenced without a test, so the caller must have found it present.
bool canonical_items_hold(NativeWorkerProfile profile, const entity::EntityTypeRuntimeMetadata& m) {
  const WorkerProfileValues& p = profile_values(profile);
  const CanonicalWords w = canonical_words(profile);
  const auto& init = *m.initializer;
  // The word at 0xc8 is the reach that `plan_root` later searches for jobs with, so a canonical
  // type has its profile's `job_reach` there.
  const bool initializer = std::ranges::equal(init.behavior_choices, p.rows) && init.raw_dword_at_0xc8 == p.job_reach &&
                           init.raw_dword_at_0xcc == w.second_reach && init.state_policy == 47 &&
                           init.raw_dword_at_0x11c == 1 && init.raw_dword_at_0x124 == 14;
  const bool body = m.model_slots == std::array<std::uint16_t, 4>{p.model, p.model, p.model, p.model} &&
                    m.initial_health == p.health && m.capability_flags == 5124 && m.mass == 10;
  const auto* record = m.raw_record_at_0x72.known_value();
  const bool words = known_is(m.raw_dword_at_0xac, 0u) && known_is(m.raw_dword_at_0xa8, w.interval) &&
                     record != nullptr && record->raw_word_at_0x72 == w.interval_flag && record->raw_dword_at_0x74 == 0;
  const auto* animation = m.actor_animation.known_value();
  const entity_collision_state::ActorAnimationDescriptor component_words{w.component_first, 0, w.component_third, 1, 4};
  const bool component = animation != nullptr && animation->has_value() && **animation == component_words;
  const auto* steering = m.steering.known_value();
  const entity_collision_state::SubDSteeringDescriptor expected{.steering_divisor_raw = p.steering_divisor,
                                                                .forward_probe_raw = 128,
                                                                .lateral_probe_raw = 64,
                                                                .classifier_flags = 0x17};
  const bool steers = steering != nullptr && steering->has_value() && **steering == expected;
  // The topology is derived last, once the plain comparisons have held.
  return initializer && body && words && component && steers &&
         common_mover::actor_abdi::ActorAbdiTopology::from_metadata(p.entity_type, m).has_value();
}

}  // namespace

// There is no bounds check; the callers here pass a profile that came from `profile_of_type`. The
// reference points into a static table and stays valid.
const WorkerProfileValues& profile_values(NativeWorkerProfile profile) {
  return PROFILES[static_cast<std::size_t>(profile)];
}

std::optional<NativeWorkerProfile> profile_of_type(std::uint32_t entity_type) {
  switch (entity_type) {
    case 8: return NativeWorkerProfile::Type8;
    case 79: return NativeWorkerProfile::Type79;
    case 90: return NativeWorkerProfile::Type90;
    case 91: return NativeWorkerProfile::Type91;
    case 116: return NativeWorkerProfile::Type116;
    default: return std::nullopt;
  }
}

// The order of the tests matters: the profile selects the values to compare, and the initializer
// must exist before the full comparison reads it.
std::expected<void, Type86Block> validate_worker_metadata(std::uint32_t entity_type,
                                                          const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto profile = profile_of_type(entity_type);
  if (!profile) return std::unexpected(Type86Block::runtime("worker entity type"));
  if (!metadata.initializer) return std::unexpected(Type86Block::runtime("initializer"));
  if (!canonical_items_hold(*profile, metadata)) return std::unexpected(Type86Block::runtime("canonical worker metadata"));
  return {};
}

void state_worker_types(std::vector<entity::EntityTypeRuntimeMetadata>& rows) {
  // The index into `rows` is the entity type itself. Effects that are already known are kept, so a
  // second run changes nothing.
  for (std::uint32_t type = 0; type < rows.size(); ++type) {
    const auto profile = profile_of_type(type);
    if (!profile || !validate_worker_metadata(type, rows[type]) || !rows[type].surface_effects.is_unresolved()) continue;
    rows[type].surface_effects =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
  }
}

}  // namespace qel_game::intro2_type8
