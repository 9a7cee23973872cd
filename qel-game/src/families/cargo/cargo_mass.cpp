/*
 * Answers what an entity's attachment list holds and moves the limit on the player's own. A list
 * comes in three states that lead to different answers: unresolved gives a null known_value(),
 * known absent gives a valid pointer to an empty optional, and present gives ids, capacity and
 * authored_slots. Readers look entities up by id in the span on each call, so a stale id is
 * skipped, while the two setters go through player_hold and write in place.
 */
#include "qel_game/families/cargo/cargo_mass.hpp"

#include <algorithm>
#include <climits>

namespace qel_game::entity {

namespace {

const Entity* find_in(std::span<const Entity> entities, std::uint32_t id) {
  const auto it = std::ranges::find(entities, id, &Entity::id);
  return it != entities.end() ? &*it : nullptr;
}

// The craft's hold, when the craft is there and carries one.
sub_j_attachment::SubJAttachmentRuntime* player_hold(EntityManager& manager) {
  if (!manager.player_id) return nullptr;
  Entity* player = manager.find_entity(*manager.player_id);
  auto* list = player != nullptr ? player->sub_j_runtime.known_value() : nullptr;
  return list != nullptr && *list ? &**list : nullptr;
}

}  // namespace

std::optional<std::uint32_t> attached_mass_for_entity_state(std::span<const Entity> entities, std::uint32_t id) {
  const Entity* carrier = find_in(entities, id);
  if (carrier == nullptr) return std::nullopt;
  const auto* list = carrier->sub_j_runtime.known_value();
  if (list == nullptr) return std::nullopt;
  if (!*list) return 0u;
  std::uint32_t sum = 0;
  for (const std::uint32_t attached : (*list)->ids) {
    // Ids 2 and 3 with masses 120 and 90 give 210; an id listed twice is counted twice.
    if (const Entity* e = find_in(entities, attached)) sum += e->mass;  // u32: wraps as stored
  }
  return sum;
}

std::optional<std::uint32_t> attached_cargo_mass_state(const EntityManager& manager) {
  if (!manager.player_id) return 0u;
  return attached_mass_for_entity_state(manager.entities(), *manager.player_id);
}

std::vector<std::optional<std::uint32_t>> player_cargo_hud_models(const EntityManager& manager) {
  if (!manager.player_id) return {};
  const std::span<const Entity> entities = manager.entities();
  const Entity* player = find_in(entities, *manager.player_id);
  const auto* list = player != nullptr ? player->sub_j_runtime.known_value() : nullptr;
  if (list == nullptr || !*list) return {};
  // Taking the minimum in 64 bits before the cast bounds the allocation whatever the capacity.
  // Slots start as none, so skipping an id below leaves its place empty and later cargo keeps its
  // index.
  std::vector<std::optional<std::uint32_t>> models(static_cast<std::size_t>(std::min<std::uint64_t>((*list)->capacity, 8)));
  constexpr std::uint32_t DYING = 0x4000;
  const std::vector<std::uint32_t>& held = (*list)->ids;
  for (std::size_t i = 0; i < std::min(models.size(), held.size()); ++i) {
    const Entity* e = find_in(entities, held[i]);
    // A dying bit that is not known empties the slot too. The type check guards the table lookup
    // below.
    if (e == nullptr || e->state_flags.value == 0 || (e->state_flags.value & DYING) != 0 ||
        (e->state_flags.known_mask & DYING) == 0 || e->entity_type >= manager.type_metadata.size()) {
      continue;
    }
    // The HUD draws a carried type by its live model.
    const std::uint16_t model = manager.type_metadata[e->entity_type].model_slots[0];
    if (model != 0) models[i] = model;
  }
  return models;
}

// Capacity 3 asked for 2 stays 3; capacity 2 asked for 9 with 4 rows becomes 4, as the setter
// clamps.
void raise_player_cargo_capacity_to(EntityManager& manager, std::size_t count) {
  if (const auto* hold = player_hold(manager)) set_player_cargo_capacity(manager, std::max<std::uint64_t>(hold->capacity, count));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> player_cargo_capacity(const EntityManager& manager) {
  if (!manager.player_id) return std::nullopt;
  const Entity* player = find_in(manager.entities(), *manager.player_id);
  const auto* list = player != nullptr ? player->sub_j_runtime.known_value() : nullptr;
  if (list == nullptr) return std::nullopt;
  if (!*list) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
  // Saturates instead of truncating: 2^32 becomes UINT32_MAX, not 0.
  const auto word = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };
  return std::pair<std::uint32_t, std::uint32_t>{word((*list)->capacity), word((*list)->authored_slots)};
}

// Ids already held stay listed when the capacity drops below their count.
void set_player_cargo_capacity(EntityManager& manager, std::uint64_t count) {
  if (auto* hold = player_hold(manager)) hold->capacity = std::min(hold->authored_slots, count);
}

}  // namespace qel_game::entity
