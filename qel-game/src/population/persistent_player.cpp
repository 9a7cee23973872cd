/*
 * Creates the player's craft as a live entity, puts it back in place on campaign arrival or save
 * restore, and later gives it its propulsion state. Arrival and restore share one helper that
 * reuses a live player or appends a new one, so neither adds a second craft while the first can be
 * found. The link between the calls is player_id, which is set once the craft is in the entity
 * store. Propulsion is built in a separate call, which does nothing until a player exists and
 * draws from the world's random sequence.
 */
#include "qel_core/fatal.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/raw_position.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::array<std::uint16_t, 4> CRAFT_MODELS = {41, 67, 41, 67};
constexpr std::uint16_t CRAFT_MODEL = 41;
constexpr std::uint32_t PLAYER_CONTROL_CLASS = 24;

// The raw value is wrapped to 16 bits, not clamped, so two coordinates exactly 65536 raw units
// apart give the same word.
std::uint16_t raw_word(float v) { return fm::wrap_cast<std::uint16_t>(fm::raw_from_world(v)); }

}  // namespace

void EntityManager::append_persistent_player(const EntityTypeRuntimeMetadata* metadata, float x, float y, float z,
                                             float heading, const qel_formats::terrain::TerrainGrid* terrain) {
  // The handle may be empty and is passed on as it is, while the id is taken unconditionally and
  // is what player_id will hold.
  const std::optional<std::uint16_t> handle = take_allocation_handle();
  const RawPosition raw{raw_word(x), fm::wrap_cast<std::int16_t>(raw_word(y)), raw_word(z)};
  const std::uint32_t id = take_next_entity_id();

  Entity craft;
  spawn_instance_body(craft, id, handle, metadata, terrain, entity_type::PLAYER_CRAFT, raw, 0, CRAFT_MODELS);
  // The body was spawned from wrapped raw words. The float position is set again from the
  // arguments so that a place outside the 16-bit range is kept as given.
  craft.position = {x, y, z};
  craft.heading = heading;

  const std::optional<std::uint8_t> selected = state_selected_model_slot(craft.state_flags);
  // Without a selected slot the craft falls back to model 41. The fresh callback state goes to
  // that fallback and to a selected slot that itself holds 41; another model keeps what spawning
  // gave it.
  craft.active_model = selected ? craft.model_slots[*selected] : std::optional<std::uint16_t>(CRAFT_MODEL);
  if (!selected || craft.active_model == CRAFT_MODEL) {
    craft.pair_callbacks = EntityPairCallbackRuntimeState::fresh_player_craft();
  }

  if (metadata != nullptr) {
    if (metadata->initial_health) {
      craft.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata->initial_health);
    }
    // Remaining entries are capped by the manager's selection_count: a total of 10 with a count of
    // 4 leaves 4, and a total of 3 leaves 3.
    if (auto* list = craft.selection_entries.known_value(); list != nullptr && *list) {
      (*list)->remaining = std::min((*list)->total, selection_count);
    }
    // The hold, with every slot its type has free.
    craft.sub_j_runtime = sub_j_attachment_runtime_from_constructor(metadata->sub_j);
  } else {
    craft.selection_entries = RetailOptional<SelectionEntryList>::unresolved();
    craft.sub_h_runtime = {};
  }

  // The local craft is moved from here, so later changes must go through the stored entity, which
  // is looked up again by id.
  append_live_entity(std::move(craft));
  player_id = id;

  // A craft with its own model whose program is Player Control starts with
  // that behaviour selected.
  Entity& appended = *find_entity(id);
  // Each test below leaves the craft without a preselected behaviour when it fails. Slot 0 must
  // hold the type's own nonzero model and that model must be active.
  if (metadata == nullptr || metadata->model_slots[0] == 0) return;
  const std::uint16_t own_model = metadata->model_slots[0];
  if (appended.model_slots[0] != own_model || appended.active_model != own_model) return;
  if (!(appended.pair_callbacks == EntityPairCallbackRuntimeState::fresh_player_craft())) return;
  // A context that is already present is kept rather than replaced.
  if (const auto* context = appended.behavior_context.known_value(); context != nullptr && *context) return;
  const auto* chosen = appended.initial_behavior.known_value();
  if (chosen == nullptr || !*chosen || (*chosen)->program == nullptr) return;
  if ((*chosen)->program->class_id != PLAYER_CONTROL_CLASS) return;
  if (auto context = entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(*(*chosen)->program)) {
    appended.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  }
}

Entity* EntityManager::spawn_player_unless_present(const EntityTypeRuntimeMetadata* metadata, std::uint64_t position_raw,
                                                   float heading, const qel_formats::terrain::TerrainGrid* terrain) {
  // A remembered id is not enough: if its entity can no longer be found, a new craft is appended
  // and player_id is overwritten.
  if (player_id) {
    if (Entity* player = find_entity(*player_id)) return player;
  }
  // A new craft stands where it was asked to: its place is not wrapped.
  const RawPosition raw = RawPosition::from_packed(position_raw);
  // The x and z words are unsigned in storage but are read as signed here, so 0xFFFF becomes -1
  // raw unit and not 65535.
  append_persistent_player(metadata, fm::wrap_cast<std::int16_t>(raw.x) * RAW_UNIT, raw.y * RAW_UNIT,
                           fm::wrap_cast<std::int16_t>(raw.z) * RAW_UNIT, heading, terrain);
  // Null tells the caller that the craft is new; an existing player is returned untouched, for the
  // caller to move.
  return nullptr;
}

Entity& EntityManager::place_or_spawn_player_at_campaign_arrival(const EntityTypeRuntimeMetadata* metadata,
                                                                 std::uint64_t position_raw, std::uint16_t heading_word,
                                                                 const qel_formats::terrain::TerrainGrid* terrain) {
  const float heading = hover::radians_from_heading_word(heading_word);
  Entity* player = spawn_player_unless_present(metadata, position_raw, heading, terrain);
  // This relies on the craft just appended being the last entity, so nothing may be appended
  // between the spawn and this line.
  if (player == nullptr) return entities_.back();
  player->set_position_raw(position_raw);
  player->velocity = {};
  player->heading = heading;
  return *player;
}

Entity& EntityManager::restore_persistent_player_from_save(const EntityTypeRuntimeMetadata* metadata,
                                                           std::uint64_t position_raw, std::uint64_t velocity_raw,
                                                           std::uint16_t heading_word,
                                                           const qel_formats::terrain::TerrainGrid* terrain) {
  const float heading = hover::radians_from_heading_word(heading_word);
  spawn_player_unless_present(metadata, position_raw, heading, terrain);
  // The lookup is repeated because the helper returns null for a new craft, while a restore has to
  // set position and velocity on new and existing craft alike.
  Entity* player = player_id ? find_entity(*player_id) : nullptr;
  if (player == nullptr) qel_core::fatal_stop("portable save restore must retain the persistent player");
  player->set_motion_raw(position_raw, velocity_raw);
  player->heading = heading;
  return *player;
}

std::expected<void, std::string> EntityManager::construct_player_propulsion(
    qel_formats::world_random::WorldRandom& random) {
  const Entity* player = player_id ? find_entity(*player_id) : nullptr;
  if (player == nullptr) return {};
  const std::uint32_t phase = sub_a_phase_of(player->propulsion_runtime);
  if (phase == sub_a_phase::ABSENT || phase == sub_a_phase::UNSUPPORTED) {
    return std::unexpected(std::string("player Sub-A storage"));
  }
  // Returning before the draw makes a repeated call harmless to the random sequence; the failure
  // checks also come first, so a failed call consumes no number.
  if (phase == sub_a_phase::CONSTRUCTED) return {};
  const EntityTypeRuntimeMetadata* metadata = metadata_of(type_metadata, player->entity_type);
  if (metadata == nullptr) return std::unexpected(std::string("player type metadata"));
  const auto* descriptor = metadata->propulsion.known_value();
  if (descriptor == nullptr || !*descriptor) return std::unexpected(std::string("player Sub-A descriptor"));

  const std::int16_t base = (*descriptor)->acceleration_raw;  // the nominal thrust
  // The top byte of the draw is used, giving 0 to 255: 0xAB123456 yields 0xAB, or 171.
  const auto r = static_cast<std::uint8_t>(random.next() >> 24);
  Entity* retained = find_entity(*player_id);
  if (retained == nullptr) qel_core::fatal_stop("retained player");
  retained->propulsion_runtime = RetailOptional<SubAPropulsionRuntime>::known(
      SubAPropulsionRuntime{RetailRuntimeValue<std::int32_t>::known(randomised_duration(base, r)), 1.0f, 100});
  return {};
}

}  // namespace qel_game::entity
