/*
 * Builds an EntityManager from a level descriptor and type metadata, giving back either the
 * finished store or the first construction error. The manager is filled in a fixed order: its own
 * tables and environment, then the player, then for native provenance the self-flying craft, the
 * player's drive and the gate helpers, and last the level's spawns. Ids, allocation handles and
 * random draws come from shared counters and streams, so moving one step changes what the later
 * ones receive. Errors returned on the way drop the partly built manager, while broken internal
 * expectations stop the program.
 */
#include <fmt/format.h>

#include <atomic>
#include <numbers>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/common/search_grid.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/gate_helpers.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/raw_position.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::levels::LevelDescriptor;
using qel_formats::terrain::TerrainGrid;
using FreshError = FreshNewGameEntityConstructionError;

constexpr float QUARTER_TURN = std::numbers::pi_v<float> / 2;  // 1.5707964
// The same quarter turn as a 16-bit angle word, in which a full circle is 0x10000.
constexpr std::uint16_t QUARTER_TURN_WORD = 0x4000;
constexpr std::uint32_t ATTRACT_PROGRAM_TYPE = 51;
constexpr std::uint32_t FLYER_BIRTH_PROVENANCE = 14;
constexpr std::uint32_t ATTRACT_CRAFT_KIND = 5;
// With 256 raw units to one world unit, 0x4D00 and 0x3A00 are x 77 and z 58, the same point the
// level-one player starts from.
constexpr RawPosition ATTRACT_CRAFT_BIRTH = {0x4D00, -500, 0x3A00};
constexpr std::uint32_t KNOWN_EVERYWHERE = 0x4;

// Fresh level one: its place on the first world's terrain.
constexpr std::size_t LEVEL_ONE_SPAWNS = 35;
constexpr std::uint32_t LEVEL_ONE_MAIN_BASE = 6;
constexpr RawPosition LEVEL_ONE_MAIN_BASE_AT = {0x5000, 0, 0x3C00};
constexpr float LEVEL_ONE_PLAYER_X = 77.0f;
constexpr float LEVEL_ONE_PLAYER_Z = 58.0f;
constexpr float LEVEL_ONE_PLAYER_LIFT = 0.890625f;

// Holds the last epoch handed out, shared by every manager in the process; 0 means none has been
// given yet.
std::atomic<std::uint32_t> allocation_epochs{0};

// Recognises the level by its content: no campaign records, exactly 35 spawns, and among them a
// type-6 spawn at the exact raw position. A level that differs in any of these is built as an
// ordinary one and gets no player from the level-one branch.
bool is_fresh_level_one(const LevelDescriptor& level) {
  if (!level.campaign_records.empty() || level.entities.size() != LEVEL_ONE_SPAWNS) return false;
  return std::ranges::any_of(level.entities, [](const qel_formats::levels::EntitySpawn& spawn) {
    const auto f = qel_formats::levels::spawn_fields(spawn);
    return f.entity_type == LEVEL_ONE_MAIN_BASE && RawPosition{f.x, f.y, f.z} == LEVEL_ONE_MAIN_BASE_AT;
  });
}

LevelEnvironment sea_block(const LevelDescriptor& level) {
  const qel_formats::levels::SeaSettings sea = qel_formats::levels::sea_settings(level);
  LevelEnvironment env;
  const bool calm = sea.amplitudes == std::array<std::uint16_t, 3>{};
  // Three zero amplitudes count as calm, which forces the mode and the height cap to 0 whatever
  // the level's words say. The drag and the two flags below are still taken over in a calm level.
  env.mode = calm ? 0 : sea.wave_mode;
  env.air_drag = sea.wave_words[0];
  env.wind_height_cap = calm ? 0 : static_cast<std::int32_t>(sea.wave_words[1]);
  // The amplitudes are stored unsigned but mean signed values, so 0xFFFF becomes -1.
  for (std::size_t i = 0; i < 3; ++i) env.wind_amplitude[i] = static_cast<std::int16_t>(sea.amplitudes[i]);
  env.medium_flag = sea.switches[0] ? 1 : 0;
  env.wave_flag = sea.switches[1] ? 1 : 0;
  return env;
}

// x and z wrapped into [0, 256), y as it is.
std::array<float, 3> world_position(RawPosition raw) {
  // Going through an entity keeps this conversion the one set_position_raw makes, instead of a
  // second copy of its rules. A raw x of 0x4D00 comes out as 77.0.
  Entity probe;
  probe.set_position_raw(raw.packed());
  return probe.position;
}

// Heading, attitude and basis describe one orientation and must change together; the basis is
// built from the angle word, not from the float heading.
void face_quarter_turn(Entity& e) {
  e.heading = QUARTER_TURN;
  e.attitude = 0;
  e.body_basis = hover::HoverBasis::from_angle_words(QUARTER_TURN_WORD, 0, 0);
}

// The craft that flies the first world on its own: the type-46 body run by
// the type-51 program.
std::expected<void, FreshError> build_attract_craft(EntityManager& manager, const WorldConstructionContext& world,
                                               const ConstructionProvenance& provenance, WorldFxAccess world_fx) {
  const EntityTypeRuntimeMetadata* craft_type = metadata_of(manager.type_metadata, entity_type::PLAYER_CRAFT);
  const EntityTypeRuntimeMetadata* program_type = metadata_of(manager.type_metadata, ATTRACT_PROGRAM_TYPE);
  if (craft_type == nullptr || program_type == nullptr) {
    return std::unexpected(FreshError::attract_craft("missing type 46/51 metadata"));
  }
  if (world.terrain == nullptr) return std::unexpected(FreshError::attract_craft("missing constructor terrain"));
  // A copy, so that the program's choices do not leak into the manager's own record for type 46.
  EntityTypeRuntimeMetadata metadata = *craft_type;
  // With both initializers present only the behaviour choices are replaced and the craft keeps the
  // rest of its own. Otherwise the program's initializer is taken whole, even when it is empty,
  // which is why the flags below are set under a check.
  if (metadata.initializer && program_type->initializer) {
    metadata.initializer->behavior_choices = program_type->initializer->behavior_choices;
  } else {
    metadata.initializer = program_type->initializer;
  }

  Entity craft;
  // The next id is only read here; it is taken further down, once publishing has succeeded.
  native_instance_body(craft, manager.next_entity_id, std::nullopt, metadata, world.terrain,
                       {entity_type::PLAYER_CRAFT, ATTRACT_CRAFT_BIRTH, 0});
  craft.body_class = ATTRACT_CRAFT_KIND;
  // What the flyer code flies a craft with, as a flyer's construction gives
  // it: its type's health and environment flags, a scheduler block that
  // starts at zero, and its hold, empty, from its type's record as the
  // player's craft's is.
  craft.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  craft.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  craft.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  craft.scheduler_mode = {.tag = 0, .unit_step = 0};
  if (metadata.initial_health) craft.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
  if (metadata.initializer) {
    craft.effective_flags = RetailRuntimeValue<std::uint32_t>::known(metadata.initializer->state_policy);
  }
  craft.sub_j_runtime = sub_j_attachment_runtime_from_constructor(metadata.sub_j);
  craft.pair_callbacks.callback_identity =
      RetailOptional<std::uint32_t>::known(EntityPairCallbackRuntimeState::PLAYER_CRAFT_CALLBACKS);
  face_quarter_turn(craft);
  craft.state_flags.commit(KNOWN_EVERYWHERE, KNOWN_EVERYWHERE);
  craft.allocation_handle = manager.take_allocation_handle();

  LevelFamilyServices& families = world.families != nullptr ? *world.families : shipped_family_services();
  // The craft is published while still a local, so a failure returns before anything has been
  // appended to the live entities.
  if (auto published = families.publish_native_flyer(craft, manager.actor_lease(craft.id), metadata,
                                                     FLYER_BIRTH_PROVENANCE, world_fx);
      !published) {
    return std::unexpected(FreshError::attract_craft("attract craft: " + published.error()));
  }

  const AttractCraftRecord& record = provenance.attract_craft;
  // Publishing saw the craft at its fixed birth place. The provenance record's position now
  // replaces that, and velocity, facing and state flags are set again because publishing was free
  // to change them.
  craft.position = world_position(record.position);
  craft.velocity = {};
  face_quarter_turn(craft);
  craft.state_flags.commit(KNOWN_EVERYWHERE, KNOWN_EVERYWHERE);
  craft.carried_flag_byte = record.flag_byte;
  // Tests bit 0 of the mode. The caller comes here for modes other than 2 and 3, so of the modes 0
  // to 3 only 1 passes.
  if ((provenance.player_mode & 1) != 0 && craft.sub_g_flight) {
    *craft.sub_g_flight = {record.sub_g_word, record.sub_g_byte, true};
  }
  // Taking an id turns a 0 into 1, so a body built under id 0 would be stored under another id
  // than it was built with.
  if (manager.next_entity_id == 0) qel_core::fatal_stop("next entity id is not 0");
  craft.id = manager.take_next_entity_id();
  // The craft is moved away here, so its id and every other field must be final before this line.
  manager.append_live_entity(std::move(craft));
  manager.attract_craft_enabled = true;
  return {};
}

// The saved player back in its place, with its state words and selections.
void restore_saved_player(EntityManager& manager, const ConstructionProvenance& provenance,
                          const EntityTypeRuntimeMetadata* craft_type, const TerrainGrid* terrain) {
  const SavedPlayerRecord& saved = provenance.saved_player;
  // Placing makes sure a player entity exists; the lines after it write the exact saved values
  // over what placing left.
  manager.place_or_spawn_player_at_campaign_arrival(craft_type, saved.position.packed(), saved.heading_word, terrain);
  Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  if (player == nullptr) qel_core::fatal_stop("native saved player");

  player->set_position_raw(saved.position.packed());
  set_velocity_raw(*player, {saved.velocity_raw[0], saved.velocity_raw[1], saved.velocity_raw[2]});
  player->heading = hover::radians_from_heading_word(saved.heading_word);
  player->attitude = saved.pitch_roll_words;
  // One 32-bit word packs two angles, the low half first: 0x00200010 gives 0x0010 and 0x0020. The
  // heading word is derived again from the stored radians, so the basis agrees with the heading
  // field.
  player->body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(player->heading),
                                                           static_cast<std::uint16_t>(saved.pitch_roll_words),
                                                           static_cast<std::uint16_t>(saved.pitch_roll_words >> 16));
  player->state_flags.commit(KNOWN_EVERYWHERE, KNOWN_EVERYWHERE);
  player->saved_state_words = saved.state_words;
  // The entity's remaining count is capped at its total, while the manager keeps the saved count
  // as it is: 5 saved against a total of 3 gives 3 on the player and 5 on the manager.
  if (auto* list = player->selection_entries.known_value(); list != nullptr && *list) {
    (*list)->remaining = std::min((*list)->total, saved.selection_count);
  }
  manager.selection_count = saved.selection_count;
}

// The player's steering slot and its drive, drawn once.
std::expected<void, FreshError> reroll_player_propulsion(EntityManager& manager, WorldFxAccess world_fx) {
  // The caller must have checked that player_id is set, since it is dereferenced without a test.
  const Entity* player = manager.find_entity(*manager.player_id);
  if (player == nullptr) qel_core::fatal_stop("retained player");
  if (const auto* metadata = metadata_of(manager.type_metadata, player->entity_type)) {
    const auto* steering = metadata->steering.known_value();
    // Steps on only for a type whose steering is known and present, and before the drive is built.
    if (steering != nullptr && *steering) ++world_fx.sub_d_slot_counter;
  }
  if (auto built = manager.construct_player_propulsion(world_fx.random); !built) {
    return std::unexpected(FreshError::player_component(built.error()));
  }
  return {};
}

}  // namespace

// The counter wraps after 0xFFFFFFFF, where the sum is 0; the loop then draws again and returns 1,
// so 0 is never an epoch. Relaxed ordering is enough because only the uniqueness of the number
// matters, not the order of other memory.
std::uint32_t next_allocation_epoch() {
  std::uint32_t epoch = 0;
  while (epoch == 0) epoch = allocation_epochs.fetch_add(1, std::memory_order_relaxed) + 1;
  return epoch;
}

// The next epoch is one past the given value: a reset to 0 yields 1, a reset to 41 yields 42.
// Epochs given out before a reset can come up again.
void reset_allocation_epoch_counter(std::uint32_t last) { allocation_epochs.store(last, std::memory_order_relaxed); }

std::uint32_t EntityManager::take_next_entity_id() {
  // Id 0 is never handed out; a counter still at 0 starts from 1.
  if (next_entity_id == 0) next_entity_id = 1;
  const std::uint32_t id = next_entity_id;
  advance_next_entity_id_past(id);
  return id;
}

std::optional<std::uint16_t> EntityManager::take_allocation_handle() {
  if (!native_allocation) return std::nullopt;
  // Each world index starts its handles 1024 apart: world 3 with counter 5 gives 3077. The result
  // is cut to 16 bits, so index 64 starts at 0 again.
  const auto handle = fm::wrap_cast<std::uint16_t>(allocation_base * 1024 + allocation_counter);
  ++allocation_counter;
  return handle;
}

std::expected<EntityManager, FreshNewGameEntityConstructionError>
EntityManager::from_level_with_type_metadata_and_provenance(const LevelDescriptor& level,
                                                            std::span<const EntityTypeRuntimeMetadata> metadata,
                                                            const WorldConstructionContext& world,
                                                            const ConstructionProvenance& provenance,
                                                            std::optional<TickWithWorldFx> process,
                                                            const TerrainOverride* terrain_override) {
  const bool level_one = is_fresh_level_one(level);
  EntityManager m;
  // Level one adds a player that is not among the level's spawns, hence the extra place.
  m.entities_.reserve(level.entities.size() + (level_one ? 1 : 0));
  m.lease_high_word = next_allocation_epoch();
  // A frame's persons raise the attention receipt once between two drains:
  // its room is made here, not in the first frame that raises it.
  m.attract_attention_receipts.reserve(1);
  m.type_metadata.assign(metadata.begin(), metadata.end());
  m.type_model_words.reserve(metadata.size());
  for (const EntityTypeRuntimeMetadata& type : metadata) {
    // A first model slot of 0 means the type has no model. An entry is pushed either way, so this
    // list keeps the same indices as type_metadata.
    const std::uint16_t word = type.model_slots[0];
    m.type_model_words.push_back(word != 0 ? std::optional<std::uint16_t>(word) : std::nullopt);
  }
  m.provenance_kind = provenance.kind;
  m.native_allocation = provenance.native();
  m.allocation_base = provenance.world_index;
  m.environment = sea_block(level);
  m.fresh_level_one_construction = level_one && provenance.native();
  m.hover_config = hover::HoverPhysicsConfig{};
  m.carried_provenance_word = provenance.carried_word;
  // The default for a new game; restoring a saved player overwrites it later.
  m.selection_count = 1;

  const EntityTypeRuntimeMetadata* craft_type = metadata_of(m.type_metadata, entity_type::PLAYER_CRAFT);
  // A restored game is left out because its player comes from the saved record below. The start
  // height is the terrain height plus the lift, so ground at 10.0 gives 10.890625, and without
  // terrain it is 0.
  if (level_one && provenance.kind != ProvenanceKind::Restored) {
    const float ground = world.terrain != nullptr
                             ? world.terrain->height_at(LEVEL_ONE_PLAYER_X, LEVEL_ONE_PLAYER_Z) + LEVEL_ONE_PLAYER_LIFT
                             : 0.0f;
    m.append_persistent_player(craft_type, LEVEL_ONE_PLAYER_X, ground, LEVEL_ONE_PLAYER_Z, QUARTER_TURN, world.terrain);
  }

  const bool wave_flag = m.environment.wave_flag != 0;
  if (provenance.native()) {
    if (provenance.arrival) {
      m.place_or_spawn_player_at_campaign_arrival(craft_type, provenance.arrival->position.packed(),
                                                  provenance.arrival->heading_word, world.terrain);
    }
    // Runs after the arrival placement, so when both apply the saved position and heading win.
    if (provenance.kind == ProvenanceKind::Restored) restore_saved_player(m, provenance, craft_type, world.terrain);
    // The steps below dereference process, so native provenance without one cannot go on.
    if (!process) qel_core::fatal_stop("native process construction");

    const bool real_player = provenance.player_mode == 2 || provenance.player_mode == 3;
    if (!real_player) {
      if (auto built = build_attract_craft(m, world, provenance, process->world_fx); !built) {
        return std::unexpected(built.error());
      }
    } else if (!m.player_id) {
      // The self-flying craft would have used one handle. Taking it here keeps the handles of
      // everything built later the same as if the craft had been built.
      m.take_allocation_handle();  // the craft's handle stays taken
    }
    if (m.player_id) {
      if (auto rolled = reroll_player_propulsion(m, process->world_fx); !rolled) return std::unexpected(rolled.error());
    }
    if (auto helpers = build_gate_helpers(m, world, provenance, *process, wave_flag); !helpers) {
      return std::unexpected(helpers.error());
    }
  }

  const SpawnConstructionContext context{
      .provenance = provenance,
      .metadata = m.type_metadata,
      .world = world,
      // A campaign world, new or restored, is rebuilt as the player left it.
      .completed_world_word = provenance.native() ? provenance.saved_player.completed_world_word : 0,
      .fresh_level_one = m.fresh_level_one_construction,
      .wave_flag = wave_flag,
  };
  {
    // Each spawn's birth looks back over every entity built before it, and
    // its searches about its place go through a grid of the store as built.
    const preceding_store::StoreLoan loan(m);
    // Declared before the pass that uses it, so it is destroyed after it. The enclosing block ends
    // the pass and the loan before duplicates are removed and the manager is returned.
    search_grid::SearchGrid grid;
    const search_grid::SearchPass search_pass(grid, m);
    for (const qel_formats::levels::EntitySpawn& spawn : level.entities) {
      if (auto built = m.construct_level_spawn(spawn, context, process, terrain_override); !built) {
        return std::unexpected(built.error());
      }
    }
  }
  // The helpers were built before the spawns, so only now does the store hold both.
  if (provenance.native()) remove_duplicate_gate_helpers(m);
  return m;
}

EntityManager EntityManager::from_level_with_type_metadata(const LevelDescriptor& level,
                                                           std::span<const EntityTypeRuntimeMetadata> metadata,
                                                           const WorldConstructionContext& world) {
  // No process is passed, so this entry suits only construction that skips the native steps; any
  // error is fatal here, as the return type cannot carry one.
  auto built = from_level_with_type_metadata_and_provenance(level, metadata, world, ConstructionProvenance{},
                                                            std::nullopt, nullptr);
  if (!built) qel_core::fatal_stop("generic level construction cannot enter fresh behavior production");
  return std::move(*built);
}

std::string FreshNewGameEntityConstructionError::debug() const {
  switch (kind) {
    case Kind::PlayerComponentConstruction:
      return fmt::format("PlayerComponentConstruction({})", debug_quoted(text));
    case Kind::GateHelperConstruction:
      return fmt::format("GateHelperConstruction({})", debug_quoted(text));
    case Kind::Type17:
      return fmt::format("Type17({})", text);
    case Kind::Type47:
      return fmt::format("Type47({})", text);
    case Kind::Type9:
      return fmt::format("Type9({})", text);
    case Kind::NativeActorConstruction:
      // The one kind that prints the spawn index. Doubled braces print as single ones, so index 4
      // reads "NativeActorConstruction { spawn_index: 4, reason: ... }".
      return fmt::format("NativeActorConstruction {{ spawn_index: {}, reason: {} }}", spawn_index, debug_quoted(text));
    case Kind::AttractCraft:
      return fmt::format("AttractCraft({})", debug_quoted(text));
  }
  // Reached only by a kind that has no case above.
  return {};
}

}  // namespace qel_game::entity
