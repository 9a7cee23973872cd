/*
 * Replays on a newly built entity what the completed-world word says had already happened to it.
 * apply_completed_world_birth chooses from the word's bits, the entity's capability flags and, for
 * pick-ups, the spawn's type and subtype: it refills staffing, queues a removal or hands over to
 * hive_death. That path checks the hive's metadata, models and ownership before changing it, then
 * runs one blast descriptor over the terrain cells and after that over the player. The terrain
 * pass collects its hits before it writes a cell, so one object's change cannot alter another's
 * hit. Failures return a text and leave earlier changes in place, while broken internal
 * preconditions go to fatal_stop.
 */
#include "qel_game/population/completed_world.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::completed_world {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainGrid;

constexpr std::uint8_t PICK_UP_SUBTYPE = 63;  // a single-use pick-up
// This bit, HIVE_FLAG and STAFFED_SITE are tested in the entity's capability_flags; REMOTE_OWNER
// below belongs to state_flags instead.
constexpr std::uint32_t AUTHORED_BEHAVIOR = 0x08;
constexpr std::uint32_t HIVE_FLAG = 0x10;
constexpr std::uint32_t STAFFED_SITE = 0x80;
constexpr std::uint32_t REMOTE_OWNER = 0x80000000;
constexpr std::uint32_t NORMAL_RATE = 0x10000;
// The hive's metadata is read by its type number as index, 67 in the tests, so 68 records are the
// fewest that hold it.
constexpr std::size_t HIVE_METADATA_RECORDS = 68;

constexpr std::size_t OBJECT_TABLE_SECTION = 9;
constexpr std::uint8_t WRECKED = 0x08;    // cell flag bit 3: the object stands wrecked or burnt
constexpr std::uint8_t ALTERNATE = 0x10;  // cell flag bit 4
constexpr std::uint32_t TURNS_INTO_NEXT_KIND = 10;  // an object class that becomes the next kind when wrecked again
constexpr std::uint32_t BURN_CLASSES = 32;
constexpr std::size_t DAMAGE_CHANNELS = 7;
// The fixed-point one of the blast's fall-off: a factor of 16384 halves an amount.
constexpr std::int32_t FULL_SCALE = 32768;

const Entity* find(const EntityManager& manager, std::uint32_t id) { return manager.find_entity(id); }

// Marked for removal and queued for the cleanup after construction.
void remove_again(EntityManager& manager, Entity& entity) {
  // The commit writes every bit of the mask, not just the pending one: a value of 0x60001 becomes
  // 0x100001, with bits 17 and 18 cleared, bit 20 set and all three now known.
  entity.state_flags.commit(state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
  manager.queue_actor_deferred_destroy(entity.id);
}

// A site that was staffed is full again, with no countdown running.
std::expected<void, std::string> fill_staffing(Entity& entity) {
  // Both owners are checked before anything is written, so a refused site keeps its old numbers.
  if (!entity.factory_production) return std::unexpected(std::string("42E440 Sub-M runtime unavailable"));
  FactoryProductionRecord& production = *entity.factory_production;
  if (!production.staffing) return std::unexpected(std::string("42E440 staffing owner unavailable"));
  FactoryProductionRuntime& staffing = *production.staffing;
  staffing.current_scientists_raw = staffing.scientist_capacity_raw;
  // A limit of 0 leaves the countdown as it stands: with 123 left, a limit of 500000 resets it to
  // 0, a limit of 0 keeps 123.
  if (staffing.understaffed_limit_micros_raw != 0) staffing.understaffed_countdown_micros_raw = 0;
  // The shown number keeps the low 16 bits: a capacity of 0x10004 is shown as 4.
  production.shown_scientists = static_cast<std::uint16_t>(staffing.current_scientists_raw);
  return {};
}

// The hive's metadata words for its death: the attached voice must be known
// and not playing; the death sound must be known, its flag word (bit 0: play)
// followed by its sound number.
struct HiveSounds {
  bool play = false;
  std::uint16_t sound = 0;
};
std::expected<HiveSounds, std::string> hive_sounds(const EntityTypeRuntimeMetadata& hive) {
  const auto* voice = hive.raw_word_at_0x9c.known_value();
  // An unknown word and a set bit 0 are refused alike. A word known to be absent counts as 0 and
  // passes.
  if (voice == nullptr || (voice->value_or(0) & 1) != 0) {
    return std::unexpected(std::string("42E440 Hive attached voice owner unavailable"));
  }
  const auto* flag = hive.raw_word_at_0x98.known_value();
  if (flag == nullptr) return std::unexpected(std::string("42E440 Hive death sound unavailable"));
  const auto* sound = hive.raw_word_at_0x9a.known_value();
  return HiveSounds{(flag->value_or(0) & 1) != 0, sound != nullptr ? sound->value_or(0) : std::uint16_t{0}};
}

// The behaviour the hive's initializer chose, published as its context.
void publish_chosen_behaviour(Entity& hive) {
  const auto* chosen = hive.initial_behavior.known_value();
  // With nothing chosen the context stays unknown and no error is raised here; hive_death then
  // fails when the dying initializer refuses the hive.
  if (chosen == nullptr || !*chosen || (*chosen)->program == nullptr) return;
  if (auto context = entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(*(*chosen)->program)) {
    hive.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  }
}

// The position is packed as three 16-bit words, x lowest, then y and z. Missing world effects are
// a broken precondition, hence a fatal stop and not a returned text.
void queue_sound(WorldFxAccess world_fx, std::uint16_t sound, std::uint64_t position_raw) {
  if (world_fx.effects == nullptr) qel_core::fatal_stop("completed-world births have the world effects");
  world_fx.effects->queue_networked_positional_sound_raw_at_rate(sound, position_raw, NORMAL_RATE);
}

// A hive of a completed world dies again: its dying model and behaviour, its
// death sound and surface burst, its blast on the terrain objects and on the
// player.
std::expected<void, std::string> hive_death(EntityManager& manager, std::uint32_t id,
                                            const TerrainOverride* terrain_override, LevelFamilyServices& families,
                                            WorldFxAccess world_fx) {
  using Failure = std::unexpected<std::string>;
  // The checks down to the ownership test change nothing. From the health write on, a failure
  // leaves a half-finished death behind, which is why the caller must drop the store.
  if (terrain_override == nullptr || terrain_override->terrain == nullptr) return Failure("native save terrain owner");
  const Entity* found = find(manager, id);
  if (found == nullptr) return Failure("42E440 missing death target");
  // The caller came here by the capability flag, which does not prove the type: an entity of type
  // 66 carrying the hive flag is refused here.
  if (found->entity_type != entity_type::HIVE) {
    return Failure(fmt::format("42E440 ordinary death owner unavailable for type{}", found->entity_type));
  }
  if (manager.type_metadata.size() < HIVE_METADATA_RECORDS) return Failure("Hive metadata");
  const auto sounds = hive_sounds(manager.type_metadata[entity_type::HIVE]);
  if (!sounds) return Failure(sounds.error());

  const std::uint64_t position = found->position_raw();
  const auto& [live, dying, live_copy, dying_copy] = found->model_slots.value();
  // All four slots must be filled and each copy must equal its original: 41, 67, 41, 67 passes,
  // 41, 67, 41, 68 does not.
  if (!live || !dying || !live_copy || !dying_copy || *live_copy != *live || *dying_copy != *dying) {
    return Failure("Hive model pair");
  }
  const auto* dying_model =
      terrain_override->cache != nullptr ? terrain_override->cache->global_model(*dying) : nullptr;
  if (dying_model == nullptr) return Failure("Hive dying model extent");
  // The signed upper half of the word: 0x01500000 gives 0x150.
  const auto extent = static_cast<std::int16_t>(dying_model->plane_info >> 16);  // header word 08

  Entity* hive = manager.find_entity(id);
  // Ownership must be known as well as local, so an unknown bit is refused just like a set one.
  if ((hive->state_flags.known_mask & REMOTE_OWNER) == 0 || (hive->state_flags.value & REMOTE_OWNER) != 0) {
    return Failure("42E440 Hive remote ownership unavailable");
  }
  hive->health_state = RetailRuntimeValue<std::uint32_t>::known(0);
  // A hive built from its spawn has chosen its behaviour but not published it:
  // its family does that once it runs the hive, after the world is built. A
  // hive rebuilt dying publishes it now, or no completed world with a hive
  // could be rebuilt at all.
  if (!hive->behavior_context.is_known()) publish_chosen_behaviour(*hive);
  // The sound waits for the initializer to accept the hive, so a refused death is silent.
  if (!hive->apply_hive_dying_initializer()) return Failure("42E440 Hive initializer unavailable");
  if (sounds->play) queue_sound(world_fx, sounds->sound, position);

  const TerrainGrid& terrain = *terrain_override->terrain;
  // The shift rounds down for negative levels too: a header word of -1 gives -1, not 0. A result
  // of -4096 or lower passes false for the flag in the burst call below.
  const std::int32_t sea = fm::floor_shr(static_cast<std::int32_t>(terrain.header_word()), 8);
  families.emit_hive_dying_surface_burst(world_fx, position, extent, sea >= -4095, fm::wrap_cast<std::int16_t>(sea),
                                         id);

  // The same descriptor serves the terrain and the player. The terrain goes first, and its failure
  // returns before the player is looked at.
  const RadialDamageDescriptor blast = hive_radial_descriptor(id);
  if (auto wrecked = apply_constructor_static_radial(*terrain_override, position, blast, families, world_fx);
      !wrecked) {
    return wrecked;
  }

  const EntityTypeRuntimeMetadata* craft = metadata_of(manager.type_metadata, entity_type::PLAYER_CRAFT);
  if (craft == nullptr || !craft->initial_health) return Failure("native player max health");
  if (!craft->raw_block_at_0x18) return Failure("native player damage profile");
  // The player must already be in the store when a hive of a completed world is born, or the whole
  // birth fails.
  const Entity* player = manager.player_id ? find(manager, *manager.player_id) : nullptr;
  if (player == nullptr) return Failure("native player unavailable");
  // Health and shield must be known numbers, as the damage profile below copies both; there is no
  // fallback to the craft's maximum.
  const std::uint32_t* health = player->health_state.known_value();
  if (health == nullptr) return Failure("native player health");
  const std::uint32_t* shield = player->shield_state.known_value();
  if (shield == nullptr) return Failure("native player shield");

  const DynamicRadialDamageProfile profile{*craft->initial_health, *craft->raw_block_at_0x18, *health, *shield};
  const DynamicRadialDamageOutcome outcome = families.apply_dynamic_radial_damage(manager, profile, position, blast);
  // A blast that kills a further hive would need that hive's death here too.
  if (!outcome.applied || !outcome.hive_dying_bursts.empty()) {
    return Failure("42E440 Hive radial owner: " + outcome.debug());
  }
  // Each entry packs the sound number in its low 16 bits and the position above them:
  // 0x300000008080 shifted left by 16, plus 44, is sound 44 at x 0x8080, y 0, z 0x3000.
  for (const std::uint64_t entry : outcome.sounds) {
    queue_sound(world_fx, static_cast<std::uint16_t>(entry), entry >> 16);
  }
  return {};
}

// --- static radial ---------------------------------------------------------------

// A terrain object the scan could not look up.
struct StaticLookupError {
  enum class Kind : std::uint8_t { MissingTerrainObjectDescriptor, MissingGlobalModel };
  Kind kind = Kind::MissingTerrainObjectDescriptor;
  std::uint16_t cell = 0;
  std::uint32_t value = 0;  // the object kind, or the model number

  // The text ends up in the returned error. Its cell is the packed number: 33924 is 0x8484, column
  // 132 and row 132.
  std::string debug() const {
    if (kind == Kind::MissingTerrainObjectDescriptor) {
      return qel_core::DebugStruct("MissingTerrainObjectDescriptor").field("cell", cell).field("kind", value).finish();
    }
    return qel_core::DebugStruct("MissingGlobalModel").field("cell", cell).field("model", value).finish();
  }
};

// What the scan found at one cell, kept until the hits are applied. The flags are those from
// before the blast, and the amounts, already reduced by distance, follow the order of the
// descriptor's channels.
struct StaticHit {
  std::uint32_t object_class = 0;
  std::uint16_t cell = 0;
  std::uint8_t flags = 0;
  std::array<std::uint32_t, 2> amounts{};
};

// The high bytes of both coordinates make the cell number, x above z: x 0x8480 and z 0x8180 give
// cell 0x8481.
std::uint16_t cell_of(std::uint16_t x, std::uint16_t z) { return static_cast<std::uint16_t>((x >> 8) << 8 | z >> 8); }

// The corner heights of a cell averaged, in raw units.
std::int32_t ground_height_raw(const TerrainGrid& terrain, std::uint16_t cell) {
  const std::uint32_t x = cell >> 8, z = cell & 0xFF;
  std::int32_t sum = 0;
  // The far corners belong to the neighbouring cells and wrap at 255, so the last column borrows
  // from column 0.
  for (const std::uint32_t dx : {0u, 1u}) {
    for (const std::uint32_t dz : {0u, 1u}) {
      sum += static_cast<std::int8_t>(terrain.cells[((x + dx) & 0xFF) << 8 | ((z + dz) & 0xFF)][0]);
    }
  }
  // A height byte is worth 32 raw units, and four of them are summed, hence 8: corners of -24 sum
  // to -96 and give -768.
  return sum * 8;
}

// The octagonal distance of three differences: the largest plus half the other two.
std::int32_t octagonal(std::int32_t a, std::int32_t b, std::int32_t c) {
  // The differences must already be absolute, as the sort compares plain values. For 512, 256 and
  // 0 the result is 512 + 128 = 640.
  std::array<std::int32_t, 3> d = {a, b, c};
  std::ranges::sort(d, std::greater{});
  return d[0] + ((d[1] + d[2]) >> 1);
}

std::int32_t channel_damage(const StaticDamageCatalogRow& row, std::int32_t channel, std::uint32_t amount) {
  if (channel < 0) qel_core::fatal_stop("retail damage-packet channels must be nonnegative");
  if (static_cast<std::size_t>(channel) >= DAMAGE_CHANNELS) {
    qel_core::fatal_stop("retail damage-packet channels are below 7");
  }
  // Worked in 64 bits, so an amount under the threshold goes negative and yields 0 instead of
  // wrapping. A multiplier of 256 is one: 10000 over a threshold of 9999 does 1 point.
  const std::int64_t over = std::int64_t{amount} - row.thresholds[static_cast<std::size_t>(channel)];
  if (over <= 0) return 0;
  const std::int64_t damage = (over * row.multipliers[static_cast<std::size_t>(channel)]) >> 8;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(damage, INT32_MIN, INT32_MAX));
}

// A destroyed object without a burn program of its own stands burnt, with
// the explosion of its burn class.
std::expected<void, std::string> burn(TerrainGrid& terrain, std::span<const AnimFrameRecord> objects,
                                      const resource_cache::ResourceCache& cache, std::uint16_t cell,
                                      LevelFamilyServices& families, WorldFxAccess world_fx) {
  auto& c = terrain.cells[cell];
  // The cell is marked before the checks below, so it stays wrecked even when one of them fails.
  c[2] |= WRECKED;
  const std::uint8_t kind = c[1];
  if (kind == 0) return {};
  if (kind >= objects.size()) return std::unexpected(std::string("burn static descriptor"));
  const AnimFrameRecord& object = objects[kind];
  // The class number is checked before it is handed to the families: class 32 and above is
  // refused.
  if (object.value >= BURN_CLASSES) return std::unexpected(std::string("burn static kind"));
  const StaticBurnClass burn_class = families.static_burn_class(object.value);
  if (burn_class.handler_identity == StaticBurnClass::CRATER_MAKING) {
    return std::unexpected(std::string("constructor crater needs mutable world owner"));
  }
  // A class without a burst leaves the object burnt with no explosion, and its burnt model need
  // not be loaded.
  if (burn_class.burst_count == 0) return {};
  // The wrecked bit is set by now, so these are the frames the scan would choose for this cell in
  // a later blast: 1, or 3 with the alternate bit.
  const std::uint16_t burnt = object.frames[(c[2] & ALTERNATE) != 0 ? 3 : 1];
  const auto* model = cache.global_model(burnt);
  if (model == nullptr) return std::unexpected(std::string("burn burst model"));
  if (world_fx.effects == nullptr) qel_core::fatal_stop("completed-world births have the world effects");

  // The middle of the cell: cell 0x8080 gives x and z 0x8080. The height comes from the cell's own
  // byte, not from the four-corner average used for distances.
  const std::uint64_t centre = std::uint64_t{static_cast<std::uint16_t>((cell >> 8) * 256 + 128)} |
                               std::uint64_t{static_cast<std::uint16_t>(static_cast<std::int8_t>(c[0]) * 32)} << 16 |
                               std::uint64_t{static_cast<std::uint16_t>((cell & 0xFF) * 256 + 128)} << 32;
  const auto burst = static_cast<std::uint8_t>(burn_class.burst_count);
  // The count is a whole division, so a strength of 500 gives 5 and one below 100 gives 0. The
  // model's header word fills the top 16 bits of the position, which the centre leaves empty.
  const world_fx::ExplodeRingRequest request{
      .water_present = 1,
      .water_height = terrain.sea_level(),
      .owner_payload = 0,
      .count = static_cast<std::uint32_t>(burn_class.strength / 100),
      .position = centre | std::uint64_t{static_cast<std::uint16_t>(model->plane_info >> 16)} << 48,
      .even_class = burst,
      .odd_class = burst,
  };
  if (world_fx.effects->network_client) {
    world_fx.effects->emit_client_explode_with_ring_burst_raw(request);
  } else {
    world_fx.effects->emit_explode_with_ring_burst_raw(request);
  }
  return {};
}

}  // namespace

// A cell is 256 raw units wide, so the blast has full force within 2 cells and ends at 4. The two
// amounts pair with the channels by position: 10000 on channel 1, 8000 on channel 4.
RadialDamageDescriptor hive_radial_descriptor(std::uint32_t hive_id) {
  return {.channels = {1, 4},
          .amounts = {10000, 8000},
          .source_type = entity_type::HIVE,
          .source_id = hive_id,
          .source_word = 200,
          .inner_radius = 512,
          .outer_radius = 1024};
}

std::expected<void, std::string> apply_completed_world_birth(EntityManager& manager, std::uint32_t entity_id,
                                                             std::uint8_t subtype, std::uint32_t entity_type,
                                                             std::uint32_t completed_world_word,
                                                             const TerrainOverride* terrain_override,
                                                             LevelFamilyServices& families, WorldFxAccess world_fx) {
  // With neither bit set the entity is not even looked up, so an unknown id succeeds here.
  if ((completed_world_word & (WORLD_COMPLETED | PICK_UPS_TAKEN)) == 0) return {};
  Entity* entity = manager.find_entity(entity_id);
  if (entity == nullptr) return std::unexpected(std::string("42E440 missing birth"));
  const std::uint32_t flags = entity->capability_flags;
  const bool taken_pick_up = entity_type == entity_type::POWER_UP && subtype == PICK_UP_SUBTYPE &&
                             (completed_world_word & PICK_UPS_TAKEN) != 0;

  bool removed = taken_pick_up;
  if ((completed_world_word & WORLD_COMPLETED) == 0) {
    // With just the pick-ups bit, a taken pick-up that carries the hive flag stays; staffing and
    // creatures are untouched.
    removed = taken_pick_up && (flags & HIVE_FLAG) == 0;
  } else {
    // Filling the staff does not end the birth: the same entity may still die as a hive or be
    // removed below.
    if ((flags & STAFFED_SITE) != 0) {
      if (auto filled = fill_staffing(*entity); !filled) return filled;
    }
    // Returning here keeps the hive out of the removal queue, so it stays in the store as a dying
    // hive even when its other flags would remove it.
    if ((flags & HIVE_FLAG) != 0) return hive_death(manager, entity_id, terrain_override, families, world_fx);
    if ((flags & AUTHORED_BEHAVIOR) != 0) removed = true;
  }
  if (removed) remove_again(manager, *entity);
  return {};
}

std::expected<void, std::string> apply_constructor_static_radial(const TerrainOverride& terrain_override,
                                                                 std::uint64_t centre_raw,
                                                                 const RadialDamageDescriptor& descriptor,
                                                                 LevelFamilyServices& families,
                                                                 WorldFxAccess world_fx) {
  using Failure = std::unexpected<std::string>;
  // The table comes from the newest layer with that section; if that layer holds no frames the
  // blast fails, and older layers are not tried. Models are looked up through the whole cache.
  const resource_cache::CacheLayer* layer =
      terrain_override.cache != nullptr ? terrain_override.cache->newest_with_section(OBJECT_TABLE_SECTION) : nullptr;
  if (layer == nullptr || !layer->level.anim_frames) return Failure("completed world static table");
  const std::span<const AnimFrameRecord> objects = *layer->level.anim_frames;
  const resource_cache::ResourceCache& cache = *terrain_override.cache;
  TerrainGrid& terrain = *terrain_override.terrain;
  // The loops below index the grid by 16-bit cell numbers with no further check, so its size is
  // verified once here.
  if (terrain.cells.size() != qel_formats::terrain::CELL_COUNT) qel_core::fatal_stop("restored terrain is whole");

  const std::int32_t outer = descriptor.outer_radius;
  const std::int32_t inner = descriptor.inner_radius;
  if (outer < 0) return {};
  // x and z are unsigned because they wrap around the world, y is signed because ground can lie
  // below 0. Bits above 47 are ignored.
  const auto cx = static_cast<std::uint16_t>(centre_raw);
  const auto cy = static_cast<std::int16_t>(static_cast<std::uint16_t>(centre_raw >> 16));
  const auto cz = static_cast<std::uint16_t>(centre_raw >> 32);

  // A failed lookup does not stop the scan; a later one replaces it, so the last one found is
  // reported, and no hit is applied.
  std::optional<StaticLookupError> lookup_error;
  std::vector<StaticHit> hits;
  // One step is one cell: a radius of 1024 visits offsets -4 to 4 on both axes, 81 cells. Corner
  // cells count for lookups although their distance, at least 1536, puts them out of reach.
  for (std::int32_t dx = -outer; dx <= outer; dx += 256) {
    for (std::int32_t dz = -outer; dz <= outer; dz += 256) {
      // Wrapping carries the blast over the world's edge: x 0x0080 less 256 is 0xFF80, column 255.
      const std::uint16_t cell = cell_of(fm::wrap_cast<std::uint16_t>(cx + dx), fm::wrap_cast<std::uint16_t>(cz + dz));
      const auto& c = terrain.cells[cell];
      const std::uint8_t kind = c[1];
      if (kind == 0) continue;
      if (kind >= objects.size()) {
        lookup_error = StaticLookupError{StaticLookupError::Kind::MissingTerrainObjectDescriptor, cell, kind};
        continue;
      }
      // Flag bits 3 and 4 pick the frame: 0 intact, 1 wrecked, 2 alternate, 3 both.
      const std::uint16_t model_number = objects[kind].frames[(c[2] >> 3) & 3];
      const auto* model = cache.global_model(model_number);
      if (model == nullptr) {
        lookup_error = StaticLookupError{StaticLookupError::Kind::MissingGlobalModel, cell, model_number};
        continue;
      }
      const std::int32_t ground = ground_height_raw(terrain, cell);
      const auto object_height = static_cast<std::int16_t>(model->collision_radius);  // header word 0A
      // The point of the object nearest in height to the blast. With ground at -768 and a height
      // of 64, a blast at 0 measures to the top at -704. A blast at or below the ground measures
      // to the ground.
      const std::int32_t point = ground < cy ? std::min<std::int32_t>(ground + object_height, cy) : ground;
      const std::int32_t d =
          octagonal(std::abs(dx), std::abs(std::int32_t{fm::wrap_cast<std::int16_t>(point - cy)}), std::abs(dz));
      // Leaving out the outer radius itself also protects the division below: a distance above
      // inner and below outer means the two radii differ.
      if (d >= outer) continue;

      StaticHit hit{objects[kind].value, cell, c[2], descriptor.amounts};
      if (d > inner) {
        // At distance 768 with radii 512 and 1024 the factor is 256 * 32768 / 512 = 16384, so
        // 10000 and 8000 become 5000 and 4000.
        const std::int64_t factor = std::int64_t{outer - d} * FULL_SCALE / (outer - inner);
        for (std::uint32_t& amount : hit.amounts) {
          amount = static_cast<std::uint32_t>(std::int64_t{amount} * factor / FULL_SCALE);
        }
      }
      if (std::uint64_t{hit.amounts[0]} + hit.amounts[1] == 0) continue;
      hits.push_back(hit);
    }
  }
  if (lookup_error) return Failure("42E440 static lookup: " + lookup_error->debug());

  // Hits are applied in scan order, x first and then z. The order must hold, because the draws
  // below come from one shared generator.
  for (const StaticHit& hit : hits) {
    // The class must be admitted even if the hit would do no damage. A refusal ends the blast with
    // earlier hits already applied.
    const auto row = families.admitted_static_catalog(hit.object_class);
    if (!row) return Failure("42E440 static radial: " + row.error());
    std::int64_t damage = 0;
    for (std::size_t i = 0; i < 2; ++i) damage += channel_damage(*row, descriptor.channels[i], hit.amounts[i]);
    // The half is rounded down, so a wreck that would take 1 point takes none.
    if ((hit.flags & WRECKED) != 0 && hit.object_class != TURNS_INTO_NEXT_KIND) damage /= 2;
    if (damage <= 0) continue;
    // Damage that reaches the hit points destroys without a draw, leaving the generator's state
    // alone. Below that the chance grows with the damage: 1 against 2 hit points gives a limit of
    // 32767, and a higher roll spares the object.
    if (damage < row->hit_points) {
      const std::int64_t roll = world_fx.random.next() >> 16;
      if (roll > damage * 65535 / row->hit_points) continue;  // it stands
    }

    auto& c = terrain.cells[hit.cell];
    if ((hit.flags & WRECKED) != 0) {
      // A second wrecking turns kind 1 with flag 0x08 into kind 2 with the flag clear, standing
      // intact as the new kind. Wrecks of other classes stay as they are.
      if (hit.object_class == TURNS_INTO_NEXT_KIND) {
        c[2] &= static_cast<std::uint8_t>(~WRECKED);
        c[1] = static_cast<std::uint8_t>(c[1] + 1);
      }
    } else if (row->burn_program != 0) {
      // The wrecked bit is not set here, so the cell's flags are unchanged when this returns. The
      // cell is listed only if the program started and the families keep such a list.
      if (families.start_static_burn_program(hit.cell, row->burn_program)) {
        if (std::vector<std::uint16_t>* started = families.started_static_cells()) started->push_back(hit.cell);
      }
    } else if (auto burnt = burn(terrain, objects, cache, hit.cell, families, world_fx); !burnt) {
      // A failed burn ends the blast; the remaining hits are not applied.
      return burnt;
    }
  }
  return {};
}

}  // namespace qel_game::entity::completed_world
