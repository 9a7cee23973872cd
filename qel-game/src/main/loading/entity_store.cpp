#include "qel_game/actors/entity_types.hpp"
#include "qel_game/main/loading/entity_store.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/say.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/families/type8_go_to_job/root_transition.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/intro2_construction.hpp"
#include "qel_game/population/raw_position.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::loading {

namespace {

using entity::EntityManager;
using entity::EntityTypeRuntimeMetadata;
using entity::authored_world::AuthoredWorld;
using entity::authored_world::SavedWorldSnapshot;

constexpr std::uint32_t PLAYER_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
constexpr std::uint32_t ATTRACT_PROGRAM_TYPE = 51;  // the program the attract craft flies
// An odd player mode: the craft's flight takes the row's cadence and method.
constexpr std::uint32_t SCRIPTED_CRAFT_START = 1;
// The attract world filmed from the last scene camera, without a craft.
constexpr std::uint8_t CRAFTLESS_ATTRACT_WORLD = 11;

// The opening story's actors, built by the entity manager's own construction.
class ShippedOpening final : public OpeningWorldConstruction {
 public:
  std::expected<EntityManager, std::string> construct_intro2_with_process_counter(
      const qel_formats::levels::LevelDescriptor& descriptor, std::span<const EntityTypeRuntimeMetadata> metadata,
      const entity::WorldConstructionContext& world, world_fx::WorldFx& fx,
      const OpeningProcessCounter& counter) override {
    const entity::Intro2ConstructionContext context{world.model_query, world.terrain, world.objects, nullptr};
    const entity::Intro2ProcessCounter process{fx.constructor_counter, counter.kind,
                                               static_cast<std::uint16_t>(counter.word), counter.tick};
    auto made = EntityManager::construct_intro2_with_process_counter(descriptor, metadata, context, fx.random, process);
    if (!made) return std::unexpected(made.error().debug());
    return std::move(*made);
  }
};

std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t word = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) word = word << 8 | bytes[i];
  return word;
}

// The save's player and world words as a restored world takes them.
SavedWorldSnapshot saved_world(const save::native_restore::NativeSaveRestore& restore) {
  SavedWorldSnapshot s;
  const auto& p = restore.position;
  s.position = {static_cast<std::uint16_t>(p.position[0]), p.position[1], static_cast<std::uint16_t>(p.position[2])};
  s.velocity_raw = p.velocity;
  s.heading_word = p.heading;
  s.pitch_word = restore.pitch_word;
  s.roll_word = restore.roll_word;
  s.state_words = {restore.craft_state, restore.player_word};
  for (std::size_t i = 0; i < s.world_words.size() && i < restore.progress.world_status.size(); ++i)
    s.world_words[i] = restore.progress.world_status[i];
  s.world_index = restore.logical_world;
  return s;
}

// Where the authored world's player arrives.
Arrival authored_arrival(const EntityStoreInputs& in) {
  const auto& v = in.purpose.value;
  if (const auto* net = std::get_if<LoadingPurpose::NetworkWorld>(&v)) {
    (void)net;
    Arrival a = in.network_start.value_or(Arrival{});
    if (a.kind == 2) a.kind = 0;
    return a;
  }
  if (const auto* warp = std::get_if<LoadingPurpose::CampaignWarp>(&v)) {
    return warp->arrival_flag == 1 ? Arrival{1, warp->arrival_word} : Arrival{};
  }
  if (std::holds_alternative<LoadingPurpose::ClosingSceneWorld>(v) ||
      std::holds_alternative<LoadingPurpose::AttractDemo>(v)) {
    return {};
  }
  if (in.level == CLOSING_SCENE_LEVEL) return {1, DEFAULT_ARRIVAL_WORD};
  return in.arrival;
}

}  // namespace

AttractStart attract_start(const attract_demo::AttractRow& row, const entity::WorldConstructionContext& world,
                           const ConstructionMemory& memory) {
  if (row.world == CRAFTLESS_ATTRACT_WORLD) return {};
  if (memory.player_record) {
    qel_core::say(
        "Attract demo craft held: the session's player record holds the last played world's state (pose, health, "
        "weapons), which the port does not carry; the world plays without it");
    return {};
  }
  if (world.terrain == nullptr || !world.objects) qel_core::fatal_stop("attract world terrain");
  AttractStart start{SCRIPTED_CRAFT_START, {}};
  start.craft.sub_g_word = row.word_a;
  start.craft.sub_g_byte = row.byte_a;
  start.craft.position = entity::RawPosition::from_packed(row.player_position_raw(*world.terrain));
  return start;
}

namespace {

// A level's own type table may carry its own record of a single-type ground
// creature: where the game's record of such a type fails the type's checks
// and the level's record passes them, the level's record stands for the type
// in that level alone. A level's own people's record (type 9) that passes
// the people's level-one check stands for the people there even beside the
// game's: the check leaves what the level may vary, such as how much a shot
// hurts them. So does a level's own record of the diver-workers (type 7)
// that passes their metadata check where the game's fails it. Every other
// type keeps the game's record. `raw` is the game's records before the
// level's construction stated them.
constexpr std::uint32_t DIVER_TYPE = 7;
constexpr std::uint32_t WORKER_TYPE = 8;
constexpr std::uint32_t PERSON_TYPE = 9;

void take_level_single_type_records(const resource_cache::ResourceCache& cache,
                                    std::vector<EntityTypeRuntimeMetadata> raw,
                                    std::vector<EntityTypeRuntimeMetadata>& stated) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.collision) return;
  const auto& own = level->level.collision->entries;
  // The single-type ground actors' rows, the workers' (type 8) row that a
  // level whose Main Base converts its people into workers brings, and the
  // diver-workers' row.
  const auto recognised = [](std::uint32_t type, const EntityTypeRuntimeMetadata& row) -> bool {
    if (type == DIVER_TYPE) {
      return native_type86::validate_metadata(native_type86::NativeFourChoiceProfile::DiverWorker, row).has_value();
    }
    if (type == WORKER_TYPE) return type8_go_to_job_production::root_transition::is_level_one_type8_row(row);
    if (type == PERSON_TYPE) return main_base_type9_abort::exact_level_one_type9_metadata(row);
    return single_type_ground::authenticate_metadata_of(type, row).has_value();
  };
  std::vector<std::uint32_t> types;
  for (const single_type_ground::SingleTypeRow& row : single_type_ground::SINGLE_TYPE_ROWS) types.push_back(row.entity_type);
  types.push_back(DIVER_TYPE);
  types.push_back(WORKER_TYPE);
  types.push_back(PERSON_TYPE);
  std::vector<std::uint32_t> taken;
  for (const std::uint32_t type : types) {
    if (type >= own.size() || type >= raw.size()) continue;
    if (type != PERSON_TYPE && recognised(type, stated[type])) continue;
    raw[type] = EntityTypeRuntimeMetadata::from_section12(own[type]);
    taken.push_back(type);
  }
  if (taken.empty()) return;
  entity::in_play_construction::state_type_records(raw);
  for (const std::uint32_t type : taken) {
    if (recognised(type, raw[type])) stated[type] = raw[type];
  }
}

}  // namespace

std::unique_ptr<OpeningWorldConstruction> shipped_opening_construction() { return std::make_unique<ShippedOpening>(); }

bool campaign_like(const LoadingPurpose& purpose) {
  return !std::holds_alternative<LoadingPurpose::PortableSlotPreview>(purpose.value) &&
         !std::holds_alternative<LoadingPurpose::OpeningStory>(purpose.value);
}

ConstructionPath construction_path(const LoadingPurpose& purpose, std::uint32_t level) {
  if (std::holds_alternative<LoadingPurpose::OpeningStory>(purpose.value)) return ConstructionPath::Opening;
  // A run started straight in the opening story plays it as the new game's
  // road does: its actors are the story's own, published by their families,
  // or its meteors and creatures would stand still through the film.
  if (std::holds_alternative<LoadingPurpose::FreshStart>(purpose.value) && level == OPENING_STORY_LEVEL) {
    return ConstructionPath::Opening;
  }
  if (campaign_like(purpose) && level >= FIRST_CAMPAIGN_LEVEL && level <= CLOSING_SCENE_LEVEL) {
    return ConstructionPath::Authored;
  }
  return ConstructionPath::Plain;
}

namespace {

// An attract demo flies its craft from its world's own records of the craft
// and of the program it flies, where the world's type table holds both: a
// world shows the demo with a craft of its own, and the player's craft of the
// other worlds keeps the shared record.
void take_attract_craft_records(const resource_cache::ResourceCache& cache,
                                std::vector<EntityTypeRuntimeMetadata>& metadata) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.collision) return;
  const auto& own = level->level.collision->entries;
  if (own.size() <= ATTRACT_PROGRAM_TYPE || metadata.size() <= ATTRACT_PROGRAM_TYPE) return;
  for (const std::uint32_t type : {PLAYER_TYPE, ATTRACT_PROGRAM_TYPE}) {
    metadata[type] = EntityTypeRuntimeMetadata::from_section12(own[type]);
  }
}

}  // namespace

std::vector<EntityTypeRuntimeMetadata> type_metadata(const resource_cache::ResourceCache& cache,
                                                     const std::vector<std::array<std::uint16_t, 4>>& model_table,
                                                     bool attract_demo) {
  std::vector<EntityTypeRuntimeMetadata> out;
  out.reserve(model_table.size());
  for (std::size_t i = 0; i < model_table.size(); ++i) {
    const auto* record = cache.global_entity_type(i);
    out.push_back(record != nullptr ? EntityTypeRuntimeMetadata::from_section12(*record)
                                    : EntityTypeRuntimeMetadata::blank(model_table[i]));
  }
  if (attract_demo) take_attract_craft_records(cache, out);
  std::vector<EntityTypeRuntimeMetadata> with_level_records = out;
  entity::in_play_construction::state_type_records(out);
  take_level_single_type_records(cache, std::move(with_level_records), out);
  return out;
}

std::expected<BuiltEntityStore, std::string> build_entity_store(const EntityStoreInputs& in,
                                                                ConstructionMemory& memory) {
  const auto blocked = [&](std::string_view why) {
    return std::unexpected(fmt::format("Level {} initialization blocked: {}", in.level, why));
  };
  const auto* described = last_with(in.cache, &level::LevelState::level_desc);
  if (described == nullptr) return blocked("Section 13 disappeared after validation");
  const auto& descriptor = *described->level.level_desc;

  BuiltEntityStore built{EntityManager{}, {}, in.cache.global_entity_model_table(), std::nullopt};
  if (in.restore != nullptr) {
    const auto* level_layer = in.cache.level_layer();
    if (level_layer != nullptr && level_layer->level.terrain)
      built.terrain_snapshot = TerrainSnapshot{*level_layer->level.terrain};
  }
  built.metadata = type_metadata(in.cache, built.model_table,
                                 std::holds_alternative<LoadingPurpose::AttractDemo>(in.purpose.value));
  if (qel_core::verbose()) {
    fmt::print(stderr, "Entity models: {} exact Section-12 type records loaded\n", built.model_table.size());
  }

  const auto* terrain_layer = last_with(in.cache, &level::LevelState::terrain);
  const auto* objects_layer = last_with(in.cache, &level::LevelState::anim_frames);
  entity::WorldConstructionContext world;
  const resource_cache::ResourceCache& cache = in.cache;
  world.model_query = [&cache](std::uint32_t number) -> std::optional<std::int16_t> {
    const auto* model = cache.global_model(number);
    if (model == nullptr) return std::nullopt;
    return model->height_offset();
  };
  if (terrain_layer != nullptr) world.terrain = &*terrain_layer->level.terrain;
  if (objects_layer != nullptr) world.objects = std::span(*objects_layer->level.anim_frames);

  std::expected<EntityManager, std::string> manager = std::unexpected(std::string());
  switch (construction_path(in.purpose, in.level)) {
    case ConstructionPath::Opening: {
      manager = memory.opening->construct_intro2_with_process_counter(descriptor, built.metadata, world, in.fx,
                                                                      OpeningProcessCounter{38, 0, in.tick});
      if (!manager) return blocked("captured Intro2 publication: " + manager.error());
      break;
    }
    case ConstructionPath::Authored: {
      std::optional<qel_formats::levels::LevelDescriptor> without_spawns;
      const auto* network = std::get_if<LoadingPurpose::NetworkWorld>(&in.purpose.value);
      if (network != nullptr && !network->hosts) {
        // The host's world arrives over the network.
        without_spawns = descriptor;
        without_spawns->entities.clear();
      }
      AuthoredWorld authored;
      authored.level = without_spawns ? &*without_spawns : &descriptor;
      authored.metadata = built.metadata;
      authored.world = world;
      authored.tick = in.tick;
      authored.world_index = in.level - 12;
      const Arrival arrival = authored_arrival(in);
      authored.arrival_present = arrival.kind == 1 ? 1 : 0;
      authored.arrival_point = arrival.word;
      std::optional<SavedWorldSnapshot> snapshot;
      if (in.restore != nullptr) {
        if (!built.terrain_snapshot) qel_core::fatal_stop("native world terrain");
        authored.kind_byte = AuthoredWorld::RESTORED;
        snapshot = saved_world(*in.restore);
        authored.snapshot = &*snapshot;
        authored.saved_terrain = {&built.terrain_snapshot->terrain, &in.cache};
      }
      if (const auto* attract = std::get_if<LoadingPurpose::AttractDemo>(&in.purpose.value);
          attract != nullptr && in.restore == nullptr) {
        const AttractStart start = attract_start(attract->row, world, memory);
        authored.player_mode = start.kind;
        authored.attract_craft = start.craft;
      }
      // A restored world keeps the word of the previous construction.
      if (in.restore == nullptr) memory.campaign_word = in.campaign_status_word;
      authored.completed_world_word = memory.campaign_word;
      auto made = entity::authored_world::from_authored_world(authored, in.fx);
      if (!made) return blocked("authored world construction: " + made.error().debug());
      manager = std::move(*made);
      if (in.restore != nullptr || arrival.kind == 1) memory.player_record = true;
      break;
    }
    case ConstructionPath::Plain: {
      entity::ConstructionProvenance provenance;
      auto made = EntityManager::from_level_with_type_metadata_and_provenance(descriptor, built.metadata, world,
                                                                              provenance, std::nullopt, nullptr);
      if (!made) return blocked(made.error().text);
      manager = std::move(*made);
      break;
    }
  }

  if (const auto* preview = std::get_if<LoadingPurpose::PortableSlotPreview>(&in.purpose.value)) {
    const auto& bytes = preview->placement;
    const auto* metadata = entity::metadata_of(built.metadata, PLAYER_TYPE);
    manager->restore_persistent_player_from_save(
        metadata, little_endian(std::span(bytes).subspan(4, 8)), little_endian(std::span(bytes).subspan(16, 6)),
        static_cast<std::uint16_t>(little_endian(std::span(bytes).subspan(10, 2))), world.terrain);
    if (auto driven = manager->construct_player_propulsion(in.fx.random); !driven) {
      return std::unexpected("Portable player construction blocked: " + driven.error());
    }
  }
  built.manager = std::move(*manager);
  return built;
}

}  // namespace qel_game::loading
