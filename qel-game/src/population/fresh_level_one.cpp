/*
 * Keeps the entity list and initial_people_records in step for type-9 people: one method appends a
 * person with its owner record and receipts, another puts an owner record back where its entity's
 * place in the store calls for it. The other two functions work on state words, one switching
 * authored behaviour off and one settling the surface bits of certain type-17 records.
 */
#include "qel_game/population/fresh_level_one.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::entity {

namespace {

constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint16_t TYPE17_MODEL = 256;
constexpr std::uint32_t TYPE17_POLICY = 57;
constexpr std::uint8_t NO_SURFACE_CELL = 0x10;
constexpr std::uint32_t AUTHORED_BEHAVIOR_TYPE = 34;
constexpr std::uint32_t AUTHORED_BEHAVIOR_FLAG = 0x8;

}  // namespace

void EntityManager::append_and_finalize_fresh_level1_type9(PreparedFreshLevel1Type9 person) {
  // Read before the move below empties person.entity; the check after it proves that back() is
  // this person before anything is written to it.
  const std::uint32_t id = person.entity.id;
  append_live_entity(std::move(person.entity));
  Entity& e = entities_.back();
  if (e.id != id) qel_core::fatal_stop("fresh Type-9 entity was just appended at the live-list tail");

  const std::uint16_t heading = hover::saturating_heading_word_from_radians(e.heading);
  // attitude packs two angle words, the low half first: 0x00020001 passes 1 and then 2.
  e.body_basis = hover::HoverBasis::from_angle_words(heading, static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  // commit takes a mask and the new values of the masked bits, and also marks those bits known.
  e.state_flags.commit(0x4, 0x4);
  attract_attention_receipts.insert(attract_attention_receipts.end(), person.receipts.begin(), person.receipts.end());
  initial_people_records.push_back(person.owner);
}

std::optional<FreshLevel1Type9InitialProductionOwner> EntityManager::restore_fresh_level1_type9_initial_production(
    std::size_t hint, FreshLevel1Type9InitialProductionOwner owner) {
  auto& owners = initial_people_records;
  // One owner per entity: a duplicate is handed back to the caller, while nullopt means the record
  // was inserted.
  if (std::ranges::any_of(owners, [&](const auto& o) { return o.entity_id == owner.entity_id; })) return owner;

  const auto store_position = [this](std::uint32_t id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < entities_.size(); ++i) {
      if (entities_[i].id == id) return i;
    }
    return std::nullopt;
  };
  // Clamped because inserting past end() is undefined. The hint stands when the entity is not in
  // the store or no listed owner comes after it.
  std::size_t at = std::min(hint, owners.size());
  if (const auto own = store_position(owner.entity_id)) {
    for (std::size_t i = 0; i < owners.size(); ++i) {
      const auto other = store_position(owners[i].entity_id);
      // The first owner whose entity stands later in the store overrides the hint. With entities
      // 1, 2, 3, 5 and owners 1 and 3, restoring 2 stops at owner 3 and gives 1, 2, 3.
      if (other && *other > *own) {
        at = i;
        break;
      }
    }
  }
  owners.insert(owners.begin() + static_cast<std::ptrdiff_t>(at), owner);
  return std::nullopt;
}

void EntityManager::disable_authored_behavior_components(std::span<Entity> entities) {
  for (Entity& e : entities) {
    if (e.entity_type != AUTHORED_BEHAVIOR_TYPE && (e.capability_flags & AUTHORED_BEHAVIOR_FLAG) == 0) continue;
    e.state_flags.commit(state_bit::BEHAVIOR_ENABLE, 0);
    if (e.radial_emitter) e.radial_emitter->switch_off();
  }
}

void bind_fresh_level1_type17_constructor_surface(RetailStateWord& state, ProvenanceKind provenance,
                                                  bool fresh_level_one, const qel_formats::levels::SpawnFields& spawn,
                                                  const std::array<std::optional<std::uint16_t>, 4>& model_slots,
                                                  const EntityTypeRuntimeMetadata* metadata,
                                                  const qel_formats::terrain::TerrainGrid* terrain) {
  if (!fresh_level_one || provenance == ProvenanceKind::Generic) return;
  if (spawn.spawn_index < 17 || spawn.spawn_index > 20 || spawn.entity_type != TYPE17) return;
  if (spawn.initializer_word == 0) return;
  // An empty slot never equals the model number, so all four must be filled.
  if (!std::ranges::all_of(model_slots, [](const auto& m) { return m == TYPE17_MODEL; })) return;
  if (!has_behavior_program(metadata) || metadata->initializer->state_policy != TYPE17_POLICY) return;
  // The size is checked before a cell is indexed below.
  if (terrain == nullptr || terrain->cells.size() != qel_formats::terrain::CELL_COUNT) return;
  const std::size_t cell = terrain_queries::cell_index(spawn.x, spawn.z);
  if ((terrain->cells[cell][2] & NO_SURFACE_CELL) != 0) return;
  const std::int16_t sea = terrain->sea_level();
  if (qel_render::gl_backend::retail_terrain_height_raw(terrain->cells, spawn.x, spawn.z) < sea) return;
  // With the sea at 64, a y of 63 gives below, 65 above and 64 neither. Both bits become known in
  // all three cases, so level with the sea differs from undecided.
  const std::uint32_t bits = spawn.y < sea ? state_bit::BELOW_SURFACE : spawn.y > sea ? state_bit::ABOVE_SURFACE : 0;
  state.commit(state_bit::SURFACE_BITS, bits);
}

}  // namespace qel_game::entity
