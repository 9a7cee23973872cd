#include "qel_game/families/intro2_type17/native.hpp"

#include <algorithm>
#include <iterator>

namespace qel_game::intro2_type17 {

namespace {

constexpr std::uint32_t INTRO2_TYPE17_TYPE = 17;
constexpr std::uint32_t INTRO2_TYPE17_KIND = 8;
constexpr std::uint64_t INTRO2_TYPE17_SPECIAL_SPAWNS[] = {4, 30};
constexpr qel_formats::collision::SubAPropulsionDescriptor INTRO2_TYPE17_DRIVE{1500, -3000, 250};
constexpr entity_collision_state::SubBLateralDescriptor INTRO2_TYPE17_DAMPING{10000, 1000};

template <class T>
const T* type17_present(const entity_collision_state::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

}  // namespace

namespace native {

entity_collision_state::CommonMoverComponentTopology type17_topology() {
  entity_collision_state::CommonMoverComponentTopology t{};
  t.sub_a = t.sub_b = t.sub_c = t.sub_d = t.sub_h = t.sub_j = true;
  return t;
}

std::uint32_t authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  const auto* topology = m.topology.known_value();
  const auto* drive = type17_present(m.propulsion);
  const auto* damping = type17_present(m.lateral_correction);
  const bool matches = topology != nullptr && *topology == type17_topology() && drive != nullptr &&
                       *drive == INTRO2_TYPE17_DRIVE && damping != nullptr && *damping == INTRO2_TYPE17_DAMPING &&
                       type17_present(m.lift) != nullptr && type17_present(m.steering) != nullptr && m.initializer &&
                       !m.initializer->behavior_choices.empty();
  return matches ? METADATA_ACCEPTED : METADATA_REFUSED;
}

}  // namespace native

bool intro2_type17_allocation_authenticates(const entity::Entity& e, const Intro2Type17Record& record) {
  if (!record.allocation) return false;
  const Intro2Type17Allocation& a = *record.allocation;
  if (e.live != 1 || e.entity_type != INTRO2_TYPE17_TYPE || a.owner_id != e.id) return false;
  if (e.creation_kind != 1 || e.authored_spawn_index != a.spawn_index) return false;
  for (std::size_t slot = 0; slot < e.model_slots.size(); ++slot) {
    if (e.model_slots[slot] != INTRO2_TYPE17_MODEL || a.model_slots[slot] != e.model_slots[slot]) return false;
  }
  if (e.capability_flags != INTRO2_TYPE17_KIND) return false;
  return a.second_id == a.owner_id || (a.special && std::ranges::find(INTRO2_TYPE17_SPECIAL_SPAWNS, a.spawn_index) !=
                                                        std::end(INTRO2_TYPE17_SPECIAL_SPAWNS));
}

}  // namespace qel_game::intro2_type17
