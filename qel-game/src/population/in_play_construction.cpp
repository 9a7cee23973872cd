/*
 * Supplies the shared steps of a birth during play: completing type records, matching a record
 * against loaded data, claiming an id and an allocation handle, building the body and appending
 * it. The id is only read at allocation and taken at the append, so one birth has to finish before
 * another entity takes an id. Handles and steering slots taken on the way are not given back here.
 * Lookups report absence with null or an empty optional, while an id mismatch at the append stops
 * the game.
 */
#include "qel_game/population/in_play_construction.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_formats/levels.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/families/shared_fish/family.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"
#include "qel_game/families/intro2_type16/family.hpp"
#include "qel_game/families/intro2_type17/family.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/intro2_type10/flee.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/records.hpp"
#include "qel_game/families/intro2_type13/metadata.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::in_play_construction {

namespace {

constexpr std::size_t COLLISION_SECTION = 12;
constexpr std::uint32_t NATIVE_BODY_KIND = 5;
constexpr std::uint32_t BODY_STATE_PUBLISHED = 0x4;  // state bit 2: the body's basis stands
constexpr std::int16_t DEFAULT_FORWARD_PROBE = 512;
constexpr std::int16_t DEFAULT_LATERAL_PROBE = 256;

// The type-10 family's flyers and types 13 and 57 meet static objects by the
// environment flags they are born with, their initializer's state policy: a
// row its family's check admits states that as its static-contact policy; a
// policy already stated stays.
bool is_own_airborne_row(std::uint32_t type, const EntityTypeRuntimeMetadata& row) {
  if (type == 13) return intro2_type13::authenticate_type13_metadata(&row).has_value();
  if (type == 57) return intro2_type57::native::authenticate_metadata(row).has_value();
  const std::optional<intro2_type10::Intro2Type10Slot> slot = intro2_type10::slot_of_type(type);
  return slot && intro2_type10::native::authenticate_metadata(*slot, row).has_value();
}

// Fills the static-contact policy only where a row has an initializer, states no policy yet and
// passes its family's check, so running it again leaves a filled row alone.
void state_airborne_contact_policies(std::vector<EntityTypeRuntimeMetadata>& rows) {
  constexpr std::array<std::uint32_t, 9> AIRBORNE_TYPES = {5, 10, 13, 29, 55, 57, 80, 81, 126};
  for (const std::uint32_t type : AIRBORNE_TYPES) {
    // A short table is accepted: with 30 rows, type 29 is still handled and types 55 and up are
    // skipped.
    if (type >= rows.size()) continue;
    EntityTypeRuntimeMetadata& row = rows[type];
    if (!row.initializer || row.common_dying.expected_effective_flags || !is_own_airborne_row(type, row)) continue;
    row.common_dying.expected_effective_flags = row.initializer->state_policy;
  }
}

}  // namespace

// Passes one table through the families in turn. The airborne step comes last and skips rows that
// already have a contact policy, so one stated by an earlier family is kept.
void state_type_records(std::vector<EntityTypeRuntimeMetadata>& rows) {
  player_hit::state_player_death_alternate(rows);
  ground_family_births::state_ground_family_types(rows);
  shared_fish::state_fish_types(rows);
  intro2_type17::state_type17_type(rows);
  ordinary_type47::state_type47_type(rows);
  intro2_type16::state_walker_types(rows);
  intro2_type9_class14::state_person_type(rows);
  intro2_flyers::type41::state_type41_type(rows);
  intro2_flyers::death::state_flyer_contact_policies(rows);
  intro2_flyers::death::state_quiet_flyer_dying_profiles(rows);
  native_type86::state_person_types(rows);
  native_type123::state_type123(rows);
  intro2_type8::state_worker_types(rows);
  intro2_type10::flee::state_fleeing_types(rows);
  state_airborne_contact_policies(rows);
}

// Accepts a record that equals the parsed entry either as parsed or after state_type_records has
// completed it, so a match holds before and after that pass.
bool is_game_record(const EntityTypeRuntimeMetadata& own, const qel_formats::collision::CollisionEntry& entry,
                    std::uint32_t type) {
  EntityTypeRuntimeMetadata parsed = EntityTypeRuntimeMetadata::from_section12(entry);
  if (parsed == own) return true;
  // The parsed row must sit at its own type index for the families to find it. Type 13 gets 14
  // rows, and rows 0 to 12 keep default values.
  std::vector<EntityTypeRuntimeMetadata> rows(std::size_t{type} + 1);
  rows[type] = std::move(parsed);
  state_type_records(rows);
  return rows[type] == own;
}

// Returns the manager's own record, not the parsed one, once it agrees with the newest layer that
// has the collision section. The pointer leads into manager.type_metadata, so resizing that table
// invalidates it.
const EntityTypeRuntimeMetadata* level_matched_metadata(const EntityManager& manager,
                                                        const resource_cache::ResourceCache& cache, std::uint32_t type,
                                                        std::size_t min_records) {
  // The larger demand wins: type 13 needs 14 rows when min_records is 0, but 100 rows when
  // min_records is 100.
  if (manager.type_metadata.size() < std::max<std::size_t>(min_records, std::size_t{type} + 1)) return nullptr;
  const resource_cache::CacheLayer* layer = cache.newest_with_section(COLLISION_SECTION);
  if (layer == nullptr || type >= layer->level.collision->entries.size()) return nullptr;
  const EntityTypeRuntimeMetadata& own = manager.type_metadata[type];
  if (!is_game_record(own, layer->level.collision->entries[type], type)) return nullptr;
  return &own;
}

// Makes the same comparison as level_matched_metadata, but against the cache's global entry and
// with no minimum table size beyond the type itself.
const EntityTypeRuntimeMetadata* game_matched_metadata(const EntityManager& manager,
                                                       const resource_cache::ResourceCache& cache, std::uint32_t type) {
  if (type >= manager.type_metadata.size()) return nullptr;
  const qel_formats::collision::CollisionEntry* entry = cache.global_entity_type(type);
  if (entry == nullptr || !is_game_record(manager.type_metadata[type], *entry, type)) return nullptr;
  return &manager.type_metadata[type];
}

// Null covers both a missing level layer and a layer without terrain. Otherwise the pointer leads
// into the layer and must not outlive it.
const qel_formats::terrain::TerrainGrid* level_terrain(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
}

// An empty result means there is no level description to read, which differs from a known false.
std::optional<bool> level_wave_flag(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.level_desc) return std::nullopt;
  return qel_formats::levels::sea_settings(*level->level.level_desc).switches[1];
}

std::optional<std::int16_t> global_model_extent(const resource_cache::ResourceCache& cache, std::uint32_t model) {
  const qel_formats::models::ModelEntry* entry = cache.global_model(model);
  if (entry == nullptr) return std::nullopt;
  // The upper 16 bits are read as signed: 0x012C0000 gives 300 and 0xFFFF0000 gives -1.
  return static_cast<std::int16_t>(entry->plane_info >> 16);  // header bytes 8-9
}

// The steering value must be known and must also hold a descriptor; allocate_sub_d relies on both
// before it dereferences twice.
bool steering_enabled(const EntityTypeRuntimeMetadata& metadata) {
  const auto* descriptor = metadata.steering.known_value();
  return descriptor != nullptr && descriptor->has_value();
}

std::optional<SubDAllocation> allocate_sub_d(const EntityTypeRuntimeMetadata* metadata, std::uint8_t& counter) {
  if (metadata == nullptr || !steering_enabled(*metadata)) return std::nullopt;
  const auto& d = **metadata->steering.known_value();
  SubDAllocation a;
  // Takes the counter's value before the increment. The counter has 8 bits, so slot 255 is
  // followed by 0; a type without steering has already returned and uses no slot.
  a.slot = counter++;
  a.steering_divisor = d.steering_divisor_raw;
  a.forward_probe = d.forward_probe_raw != 0 ? d.forward_probe_raw : DEFAULT_FORWARD_PROBE;
  a.lateral_probe = d.lateral_probe_raw != 0 ? d.lateral_probe_raw : DEFAULT_LATERAL_PROBE;
  // Packs four bytes, lowest first: 1, 0, 2, 0 give 0x00020001. The narrowing cast keeps the first
  // field inside bits 0-7, so -1 there becomes 0xFF without touching the others.
  a.tail_word = std::uint32_t{static_cast<std::uint8_t>(d.couple_yaw_into_roll_raw)} |
                std::uint32_t{d.enable_pitch_steering_raw} << 8 | std::uint32_t{d.classifier_flags} << 16 |
                std::uint32_t{d.reserved_at_0x0b} << 24;
  return a;
}

WorldFxAccess world_fx_access(world_fx::WorldFx& world_fx) {
  return WorldFxAccess{world_fx.random, world_fx.constructor_counter};
}

// Both refusals come before the handle is taken, so a refused call uses up no handle.
std::expected<InPlayAllocation, AllocationRefusal> allocate(EntityManager& manager) {
  if (!manager.native_allocation) return std::unexpected(AllocationRefusal::NativeAllocationOff);
  // Id 0 is not handed out; a next id of 0 is treated as 1. The counter itself moves only in
  // append_in_play.
  const std::uint32_t id = manager.next_entity_id == 0 ? 1 : manager.next_entity_id;
  if (manager.find_entity(id) != nullptr) return std::unexpected(AllocationRefusal::IdInUse);
  return InPlayAllocation{id, *manager.take_allocation_handle()};
}

void start_scheduler_block(Entity& body) {
  body.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  body.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  body.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  body.scheduler_mode = {.tag = 0, .unit_step = 0};
}

// The general body is filled first so that the motion, attitude and model values set after it
// stand. The basis is derived later, in append_in_play, from the heading the body has by then.
Entity in_play_body(const InPlayAllocation& allocation, std::uint32_t entity_type,
                    const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid& terrain,
                    const InPlayMotion& motion) {
  Entity body;
  native_instance_body(body, allocation.entity_id, allocation.handle, metadata, &terrain,
                       {entity_type, motion.position(), 0});
  body.body_class = NATIVE_BODY_KIND;
  body.set_motion_raw(motion.position_raw, motion.velocity_raw);
  body.heading = hover::radians_from_heading_word(motion.heading_word);
  // Pitch fills bits 0-15 and roll bits 16-31: pitch 0x0010 with roll 0x0002 gives 0x00020010.
  body.attitude = std::uint32_t{motion.pitch_word} | std::uint32_t{motion.roll_word} << 16;
  for (std::size_t i = 0; i < 4; ++i) body.model_slots[i] = metadata.model_slots[i];
  // Needs the slots copied above; state flags that select no slot fall back to slot 0.
  body.active_model = body.model_slots[state_selected_model_slot(body.state_flags).value_or(0)];
  body.sub_j_runtime = sub_j_attachment_runtime_from_constructor(metadata.sub_j);
  return body;
}

// Heading is read back from the body, but pitch and roll come from the arguments and not from
// body.attitude, so the caller has to pass words that agree with it.
Entity& append_in_play(EntityManager& manager, Entity body, std::uint16_t pitch_word, std::uint16_t roll_word) {
  // Taking the id advances the counter. If another entity took one since allocate, the numbers
  // differ and the game stops before the body is appended.
  if (manager.take_next_entity_id() != body.id) {
    qel_core::fatal_stop("an in-play birth keeps the entity id it was allocated");
  }
  body.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(body.heading),
                                                        pitch_word, roll_word);
  body.state_flags.commit(BODY_STATE_PUBLISHED, BODY_STATE_PUBLISHED);
  manager.append_live_entity(std::move(body));
  // The local body has been moved from, so the reference is taken from the end of the entity list.
  return manager.entities().back();
}

}  // namespace qel_game::entity::in_play_construction
