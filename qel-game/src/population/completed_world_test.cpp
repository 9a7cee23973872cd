// Completed worlds rebuilt as the player left them: removals, staffed sites,
// hives dying again, and the hive's blast on the terrain objects around it.
#include "qel_game/population/completed_world.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/authored_test_world.hpp"
#include "qel_game/population/authored_world.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::completed_world_test {
namespace {

using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainGrid;
using world_fx::PositionalSoundEvent;
using test_world::spawn;

constexpr std::uint32_t REMOVAL_MASK = 0x160000;  // bits 17, 18 and 20
constexpr std::uint32_t REMOVED = 0x100000;       // bit 20
constexpr std::uint32_t ALIEN_HIVE_CLASS = 46;
constexpr std::uint16_t LIVE_HIVE_MODEL = 41;
constexpr std::uint16_t DYING_HIVE_MODEL = 67;
constexpr std::int16_t DYING_EXTENT = 0x150;   // header word 08 of every loaded model
constexpr std::int16_t OBJECT_HEIGHT = 0x40;  // the header word after it
constexpr std::uint16_t HIVE_DEATH_SOUND = 17;

// The loaded data a restore wrecks terrain objects with: models 0 to 99, and
// the terrain object table: kind 1 shows models 1 to 4 and is of class 10;
// kind 2 shows models 5 to 8 and is of class 3; kind 3 shows model 120, which
// is not loaded; kinds 4 and 5 (class 3) stand as model 1 and burn into
// model 120 under flag bit 4 and always.
resource_cache::ResourceCache loaded_data() {
  level::LevelState s;
  s.name = "system 2";
  s.system_id = 2;
  s.models.emplace();
  for (std::size_t i = 0; i < 100; ++i) {
    qel_formats::models::ModelEntry e;
    e.index = i;
    e.plane_info = static_cast<std::uint32_t>(static_cast<std::uint16_t>(DYING_EXTENT)) << 16;
    e.collision_radius = static_cast<std::uint16_t>(OBJECT_HEIGHT);
    s.models->entries.push_back(e);
  }
  std::vector<AnimFrameRecord> objects(256);
  objects[1] = {{1, 2, 3, 4}, 10, 2};
  objects[2] = {{5, 6, 7, 8}, 3, 2};
  objects[3] = {{120, 120, 120, 120}, 3, 0};
  objects[4] = {{1, 2, 1, 120}, 3, 2};
  objects[5] = {{1, 120, 1, 120}, 3, 1};
  s.anim_frames = objects;
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(s));
  return resource_cache::ResourceCache(std::move(layers));
}

// --- a whole restored world ------------------------------------------------------

// The types of the restored world: a craft with a drive, a pick-up, a creature
// whose type flag has bit 3, a hive (flag bit 4) with its live and dying models
// and its death sound.
std::vector<EntityTypeRuntimeMetadata> restored_world_types() {
  testkit::CollisionSpec craft = test_world::authored_type(46);
  craft.component('A', testkit::propulsion_component(250, 0, 0));
  testkit::CollisionSpec creature = test_world::authored_type(16);
  creature.u32_at(8, 0x8);
  testkit::CollisionSpec hive = test_world::authored_type(67);
  hive.u32_at(8, 0x10);
  hive.u16_at(12, LIVE_HIVE_MODEL).u16_at(14, DYING_HIVE_MODEL).u16_at(16, LIVE_HIVE_MODEL).u16_at(18, DYING_HIVE_MODEL);
  hive.u16_at(152, 1).u16_at(154, HIVE_DEATH_SOUND);  // played, sound 17; no attached voice
  hive.trailer = {{1, 1, ALIEN_HIVE_CLASS}};
  return test_world::authored_types(130, {{46, craft}, {16, creature}, {67, hive}});
}

RetailOptional<entity_behavior::BehaviorContextRuntime> hive_behaviour() {
  return RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
          *entity_behavior::behavior_program(ALIEN_HIVE_CLASS)));
}

struct RestoredWorld {
  TerrainGrid terrain = test_world::land_with_bay();
  TerrainGrid saved_terrain = terrain;
  resource_cache::ResourceCache cache = loaded_data();
  std::vector<EntityTypeRuntimeMetadata> types = restored_world_types();
  FamilyServicesDouble families;
  world_fx::WorldFx fx;
  authored_world::SavedWorldSnapshot save;
  qel_formats::levels::LevelDescriptor level =
      test_world::level_of({spawn(61, 0, 0x5080, 0, 0x4080).subtype(63), spawn(16, 1, 0x5480, 0, 0x4080),
                            spawn(67, 2, 0x6080, 0, 0x6080)});

  RestoredWorld() {
    // The hive stands on a cell whose flag bit 4 makes its state show the
    // live copy of its models (state bit 13), as a hive's cell does.
    saved_terrain.cells[0x6060][2] = 0x10;
    // Its behaviour is its type's own, as the hive's family would publish it
    // before the world is rebuilt.
    families.ready_for_birth = [](Entity& e) {
      if (e.entity_type == 67) e.behavior_context = hive_behaviour();
    };
  }

  std::expected<EntityManager, FreshNewGameEntityConstructionError> build(std::uint32_t completed_world_word) {
    save.position = {0x3000, 0x200, 0x3000};
    save.world_index = 6;
    save.world_words[6] = completed_world_word;
    authored_world::AuthoredWorld world;
    world.kind_byte = authored_world::AuthoredWorld::RESTORED;
    world.level = &level;
    world.metadata = types;
    world.world.terrain = &terrain;
    world.world.families = &families;
    world.world_index = 6;
    world.snapshot = &save;
    world.saved_terrain = {&saved_terrain, &cache};
    return authored_world::from_authored_world(world, fx);
  }
};

const Entity& of_type(const EntityManager& m, std::uint32_t type) {
  for (const Entity& e : m.entities()) {
    if (e.entity_type == type) return e;
  }
  throw std::runtime_error("no entity of that type");
}

bool marked_for_removal(const EntityManager& m, const Entity& e) {
  return (e.state_flags.known_mask & REMOVAL_MASK) == REMOVAL_MASK &&
         (e.state_flags.value & REMOVAL_MASK) == REMOVED &&
         std::ranges::count(m.actor_terminal_queue, e.id) == 1;
}

bool dying(const Entity& hive) {
  return hive.active_model == DYING_HIVE_MODEL && hive.health_state == RetailRuntimeValue<std::uint32_t>::known(0);
}

std::vector<PositionalSoundEvent> sounds_of(const world_fx::WorldFx& fx) {
  std::vector<PositionalSoundEvent> out;
  for (const auto& event : fx.events) {
    if (const auto* sound = std::get_if<PositionalSoundEvent>(&event)) out.push_back(*sound);
  }
  return out;
}

TEST(CompletedWorld, ARestoredWorldIsRebuiltAsThePlayerLeftIt) {
  struct Case {
    std::uint32_t word;
    bool pick_up_removed;
    bool creature_removed;
    bool hive_dying;
  };
  const Case cases[] = {{3, true, true, true}, {1, false, true, true}, {0, false, false, false}};
  for (const Case& c : cases) {
    RestoredWorld w;
    auto built = w.build(c.word);
    ASSERT_TRUE(built) << built.error().debug();
    const Entity& pick_up = of_type(*built, 61);
    const Entity& creature = of_type(*built, 16);
    const Entity& hive = of_type(*built, 67);
    EXPECT_EQ(marked_for_removal(*built, pick_up), c.pick_up_removed) << c.word;
    EXPECT_EQ(marked_for_removal(*built, creature), c.creature_removed) << c.word;
    EXPECT_EQ(dying(hive), c.hive_dying) << c.word;
    EXPECT_EQ(built->actor_terminal_queue.size(), (c.pick_up_removed ? 1u : 0u) + (c.creature_removed ? 1u : 0u));
    if (c.hive_dying) {
      // Its death sound, its surface burst and its blast on the player.
      const std::uint64_t at = hive.position_raw();
      EXPECT_EQ(sounds_of(w.fx).size(), 1u) << c.word;
      EXPECT_EQ(sounds_of(w.fx).at(0).sound_id, HIVE_DEATH_SOUND) << c.word;
      EXPECT_EQ(w.families.hive_bursts,
                (std::vector<FamilyServicesDouble::HiveBurst>{{at, DYING_EXTENT, true, 0, hive.id}}));
      ASSERT_EQ(w.families.radial_calls.size(), 1u) << c.word;
      EXPECT_EQ(w.families.radial_calls[0].descriptor, completed_world::hive_radial_descriptor(hive.id));
      EXPECT_EQ(w.families.radial_calls[0].position_raw, at);
      EXPECT_EQ(w.families.radial_calls[0].profile.max_health, 100u);
    } else {
      // As built: the live model, no sound, no blast.
      EXPECT_EQ(hive.active_model, LIVE_HIVE_MODEL);
      EXPECT_TRUE(sounds_of(w.fx).empty());
      EXPECT_TRUE(w.families.hive_bursts.empty());
      EXPECT_TRUE(w.families.radial_calls.empty());
      EXPECT_EQ(pick_up.state_flags.value & REMOVED, 0u);
      EXPECT_EQ(creature.state_flags.value & REMOVED, 0u);
    }
  }
}

// The families have not run the hive yet when its world is rebuilt: it dies
// again with the behaviour its spawn chose.
TEST(CompletedWorld, AHiveRebuiltBeforeItsFamilyRunsDiesAgainWithItsChosenBehaviour) {
  RestoredWorld w;
  w.families.ready_for_birth = nullptr;
  auto built = w.build(1);
  ASSERT_TRUE(built) << built.error().debug();
  const Entity& hive = of_type(*built, 67);
  EXPECT_TRUE(dying(hive));
  ASSERT_EQ(sounds_of(w.fx).size(), 1u);
  EXPECT_EQ(sounds_of(w.fx).at(0).sound_id, HIVE_DEATH_SOUND);
  EXPECT_EQ(w.families.radial_calls.size(), 1u);
}

// --- one entity at a time -------------------------------------------------------

struct Store {
  EntityManager m;
  FamilyServicesDouble families;
  qel_formats::world_random::WorldRandom random{3};
  std::uint8_t slots = 0;
  world_fx::WorldFx fx;
  TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  resource_cache::ResourceCache cache = loaded_data();
  TerrainOverride saved{&terrain, &cache};

  Store() {
    m.type_metadata = restored_world_types();
    Entity player = Entity::unresolved_port_entity(1, 0, 46, 46);
    player.health_state = RetailRuntimeValue<std::uint32_t>::known(900);
    m.append_live_entity(player);
    m.player_id = 1;
  }
  Entity& add(std::uint32_t id, std::uint32_t type, std::uint32_t flags) {
    Entity e = Entity::unresolved_port_entity(id, 5, type, type);
    e.capability_flags = flags;
    m.append_live_entity(e);
    return *m.find_entity(id);
  }
  // A hive ready to die: its live model showing, its behaviour its type's.
  Entity& add_hive(std::uint32_t id) {
    Entity& e = add(id, 67, 0x10);
    e.position = {128.5f, 0.0f, 128.5f};
    e.model_slots = {LIVE_HIVE_MODEL, DYING_HIVE_MODEL, LIVE_HIVE_MODEL, DYING_HIVE_MODEL};
    e.active_model = LIVE_HIVE_MODEL;
    e.state_flags = {0x2000, 0x80006000};
    e.behavior_context = hive_behaviour();
    return e;
  }
  std::expected<void, std::string> birth(std::uint32_t id, std::uint8_t subtype, std::uint32_t word,
                                         bool with_terrain = true) {
    const Entity* e = m.find_entity(id);
    return completed_world::apply_completed_world_birth(m, id, subtype, e != nullptr ? e->entity_type.value() : 0, word,
                                                        with_terrain ? &saved : nullptr, families,
                                                        {random, slots, &fx});
  }
};

TEST(CompletedWorld, WhoIsRemovedByWhichBits) {
  struct Case {
    std::uint32_t type;
    std::uint8_t subtype;
    std::uint32_t flags;
    std::uint32_t word;
    bool removed;
  };
  const Case cases[] = {
      {61, 63, 0, 2, true},    {61, 62, 0, 2, false},  {60, 63, 0, 2, false},  {61, 63, 0x10, 2, false},
      {16, 0, 0x8, 2, false},  {16, 0, 0x8, 1, true},  {16, 0, 0x8, 3, true},  {61, 63, 0, 1, false},
      {61, 63, 0, 3, true},    {61, 63, 0x8, 0, false}, {12, 0, 0x0, 3, false},
  };
  for (const Case& c : cases) {
    Store s;
    Entity& e = s.add(7, c.type, c.flags);
    e.state_flags = {0x60001, 0x10001};  // bit 17 known unset: the mark makes it known clear
    ASSERT_TRUE(s.birth(7, c.subtype, c.word));
    const Entity& after = *s.m.find_entity(7);
    EXPECT_EQ(marked_for_removal(s.m, after), c.removed) << c.type << " " << int{c.subtype} << " " << c.word;
    if (c.removed) {
      EXPECT_EQ(after.state_flags, (RetailStateWord{0x100001, 0x170001}));
    } else {
      EXPECT_EQ(after.state_flags, (RetailStateWord{0x60001, 0x10001}));
    }
  }
}

TEST(CompletedWorld, AStaffedSiteIsFullAgain) {
  struct Case {
    std::int32_t limit;
    std::int32_t countdown_after;
  };
  for (const Case c : {Case{500000, 0}, Case{0, 123}}) {
    Store s;
    Entity& site = s.add(7, 66, 0x80);
    site.factory_production = FactoryProductionRecord{};
    site.factory_production->staffing = FactoryProductionRuntime{.scientist_capacity_raw = 0x10004,
                                                                 .understaffed_limit_micros_raw = c.limit,
                                                                 .current_scientists_raw = 1,
                                                                 .understaffed_countdown_micros_raw = 123,
                                                                 .understaffed_step_per_scientist_raw = 9};
    ASSERT_TRUE(s.birth(7, 0, 1));
    const FactoryProductionRecord& after = *s.m.find_entity(7)->factory_production;
    EXPECT_EQ(after.staffing->current_scientists_raw, 0x10004);
    EXPECT_EQ(after.staffing->understaffed_countdown_micros_raw, c.countdown_after);
    EXPECT_EQ(after.shown_scientists, 4);
    EXPECT_FALSE(marked_for_removal(s.m, *s.m.find_entity(7)));
  }
  // Only bit 1: a site is left as it was.
  Store s;
  Entity& site = s.add(7, 66, 0x80);
  EXPECT_TRUE(s.birth(7, 0, 2));
  EXPECT_FALSE(site.factory_production);

  Store without;
  without.add(7, 66, 0x80);
  EXPECT_EQ(without.birth(7, 0, 1), std::unexpected(std::string("42E440 Sub-M runtime unavailable")));
  without.m.find_entity(7)->factory_production = FactoryProductionRecord{};
  EXPECT_EQ(without.birth(7, 0, 1), std::unexpected(std::string("42E440 staffing owner unavailable")));
  EXPECT_EQ(without.birth(8, 0, 1), std::unexpected(std::string("42E440 missing birth")));
  EXPECT_TRUE(without.birth(8, 0, 0));  // nothing to do: not even looked for
}

TEST(CompletedWorld, AHiveThatCannotDieAgainSaysWhy) {
  struct Case {
    const char* name;
    void (*spoil)(Store&, Entity&);
    std::string text;
  };
  const Case cases[] = {
      {"no saved terrain", [](Store&, Entity&) {}, "native save terrain owner"},
      {"not a hive", [](Store&, Entity& e) { e.entity_type = 66; },
       "42E440 ordinary death owner unavailable for type66"},
      {"too few types", [](Store& s, Entity&) { s.m.type_metadata.resize(67); }, "Hive metadata"},
      {"a voice attached",
       [](Store& s, Entity&) { s.m.type_metadata[67].raw_word_at_0x9c = RetailOptional<std::uint16_t>::known(3); },
       "42E440 Hive attached voice owner unavailable"},
      {"voice unknown", [](Store& s, Entity&) { s.m.type_metadata[67].raw_word_at_0x9c = {}; },
       "42E440 Hive attached voice owner unavailable"},
      {"death sound unknown", [](Store& s, Entity&) { s.m.type_metadata[67].raw_word_at_0x98 = {}; },
       "42E440 Hive death sound unavailable"},
      {"copies differ", [](Store&, Entity& e) { e.model_slots[3] = 68; }, "Hive model pair"},
      {"dying model not loaded", [](Store&, Entity& e) { e.model_slots[1] = e.model_slots[3] = 120; },
       "Hive dying model extent"},
      {"owned by a peer", [](Store&, Entity& e) { e.state_flags.value |= 0x80000000; },
       "42E440 Hive remote ownership unavailable"},
      {"ownership unknown", [](Store&, Entity& e) { e.state_flags.known_mask &= ~0x80000000u; },
       "42E440 Hive remote ownership unavailable"},
      {"no behaviour known", [](Store&, Entity& e) { e.behavior_context = {}; }, "42E440 Hive initializer unavailable"},
      {"no behaviour chosen",
       [](Store&, Entity& e) {
         e.behavior_context = {};
         e.initial_behavior = RetailOptional<entity_behavior::BehaviorSelection>::known(std::nullopt);
       },
       "42E440 Hive initializer unavailable"},
      {"no craft health", [](Store& s, Entity&) { s.m.type_metadata[46].initial_health.reset(); },
       "native player max health"},
      {"no craft damage profile", [](Store& s, Entity&) { s.m.type_metadata[46].raw_block_at_0x18.reset(); },
       "native player damage profile"},
      {"no player", [](Store& s, Entity&) { s.m.player_id.reset(); }, "native player unavailable"},
      {"player health special", [](Store& s, Entity&) { s.m.find_entity(1)->health_state = {}; },
       "native player health"},
      {"player shield special", [](Store& s, Entity&) { s.m.find_entity(1)->shield_state = {}; },
       "native player shield"},
      {"blast refused",
       [](Store& s, Entity&) {
         s.families.radial_outcome.applied = false;
         s.families.radial_outcome.refusal = "PlayerMissing";
       },
       "42E440 Hive radial owner: PlayerMissing"},
      {"blast kills a further hive",
       [](Store& s, Entity&) { s.families.radial_outcome.hive_dying_bursts = {9}; },
       "42E440 Hive radial owner: Applied { sounds: [], hive_dying_bursts: [9], peer_damage: [], peer_impulses: [] }"},
  };
  for (const Case& c : cases) {
    Store s;
    Entity& hive = s.add_hive(7);
    c.spoil(s, hive);
    const bool with_terrain = std::string_view(c.name) != "no saved terrain";
    EXPECT_EQ(s.birth(7, 0, 1, with_terrain), std::unexpected(c.text)) << c.name;
  }
}

TEST(CompletedWorld, AHiveDiesAgainWithItsBlastSounds) {
  Store s;
  s.families.radial_outcome.sounds = {std::uint64_t{0x3000'0000'8080} << 16 | 44};
  Entity& hive = s.add_hive(7);
  ASSERT_TRUE(s.birth(7, 0, 1));
  EXPECT_EQ(hive.active_model, DYING_HIVE_MODEL);
  EXPECT_FALSE(marked_for_removal(s.m, hive));
  const auto sounds = sounds_of(s.fx);
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].sound_id, HIVE_DEATH_SOUND);
  EXPECT_EQ(sounds[1].sound_id, 44u);
  EXPECT_EQ(s.families.radial_calls.at(0).profile,
            (DynamicRadialDamageProfile{100, *s.m.type_metadata[46].raw_block_at_0x18, 900, 0}));
}

// --- the static radial -----------------------------------------------------------

// A blast of the hive's descriptor at the middle of cell (128, 128), on flat
// ground at height 0.
constexpr std::uint64_t CENTRE = 0x8080 | std::uint64_t{0x8080} << 32;

struct Blast {
  Store s;
  std::expected<void, std::string> run(std::uint64_t centre = CENTRE) {
    return completed_world::apply_constructor_static_radial(s.saved, centre, completed_world::hive_radial_descriptor(7),
                                                            s.families, {s.random, s.slots, &s.fx});
  }
  std::array<std::uint8_t, 3>& cell(int dx, int dz) {
    return s.terrain.cells[static_cast<std::size_t>((128 + dx) * 256 + 128 + dz)];
  }
  // Channels 1 and 4 each give 1 point of damage only at their full amounts.
  void full_amounts_only(std::uint32_t object_class, std::int32_t hit_points) {
    StaticDamageCatalogRow row;
    row.thresholds[1] = 9999;
    row.thresholds[4] = 7999;
    row.multipliers[1] = row.multipliers[4] = 256;
    row.hit_points = hit_points;
    s.families.static_catalog[object_class] = row;
  }
  // Any amount destroys the object.
  void fragile(std::uint32_t object_class, std::uint32_t burn_program = 0) {
    StaticDamageCatalogRow row;
    row.multipliers.fill(256);
    row.hit_points = 1;
    row.burn_program = burn_program;
    s.families.static_catalog[object_class] = row;
  }
};

TEST(ConstructorStaticRadial, TheWindowAndTheFallOff) {
  struct Case {
    int dx;
    int dz;
    bool wrecked;
  };
  // Objects of kind 2 (class 3) that only the full amounts wreck: within 2.0
  // world units (512 raw) of the blast, an object takes them whole; at the
  // outer radius (4.0), it is not hit at all.
  const Case cases[] = {{0, 0, true}, {2, 0, true}, {1, 1, true}, {0, -2, true},
                        {3, 0, false}, {4, 0, false}, {-4, 0, false}, {2, 2, false}};
  for (const Case& c : cases) {
    Blast b;
    b.full_amounts_only(3, 2);
    b.cell(c.dx, c.dz) = {0, 2, 0};
    ASSERT_TRUE(b.run());
    EXPECT_EQ(b.cell(c.dx, c.dz)[2] == 0x08, c.wrecked) << c.dx << " " << c.dz;
    EXPECT_EQ(b.s.random.state, 3u) << "no draw when damage is 0 or whole";
  }
}

TEST(ConstructorStaticRadial, LookupsOfTheWholeNineByNineWindow) {
  struct Case {
    int dx;
    int dz;
    std::optional<std::string> failure;
  };
  // Kind 3 shows a model that is not loaded: a cell the scan visits fails the
  // blast, even where its distance is beyond the radius; a cell outside the
  // window is never looked at.
  const Case cases[] = {
      {4, 4, "42E440 static lookup: MissingGlobalModel { cell: 33924, model: 120 }"},
      {-4, -4, "42E440 static lookup: MissingGlobalModel { cell: 31868, model: 120 }"},
      {5, 0, std::nullopt},
      {0, -5, std::nullopt},
  };
  for (const Case& c : cases) {
    Blast b;
    b.fragile(3);
    b.cell(0, 0) = {0, 2, 0};
    b.cell(c.dx, c.dz) = {0, 3, 0};
    const auto result = b.run();
    if (c.failure) {
      EXPECT_EQ(result, std::unexpected(*c.failure)) << c.dx << " " << c.dz;
      EXPECT_EQ(b.cell(0, 0)[2], 0) << "no hit is applied after a failed lookup";
    } else {
      EXPECT_TRUE(result) << c.dx << " " << c.dz;
      EXPECT_EQ(b.cell(0, 0)[2], 0x08);
    }
  }
  // The window wraps around the edge of the world.
  Blast edge;
  edge.fragile(3);
  edge.s.terrain.cells[0xFF00 | 0x02] = {0, 2, 0};
  ASSERT_TRUE(edge.run(0x0080 | std::uint64_t{0x0280} << 32));
  EXPECT_EQ(edge.s.terrain.cells[0xFF00 | 0x02][2], 0x08);
}

TEST(ConstructorStaticRadial, HeightsCountInTheDistance) {
  // An object on ground 3 world units below the blast: its top (0x40 raw
  // above the ground) is still 704 raw below, so it is 704 + 0 away.
  Blast low;
  low.full_amounts_only(3, 2);
  std::ranges::fill(low.s.terrain.cells, std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(-24), 0, 0});
  low.cell(0, 0) = {static_cast<std::uint8_t>(-24), 2, 0};
  ASSERT_TRUE(low.run());
  EXPECT_EQ(low.cell(0, 0)[2], 0) << "beyond the full-damage radius";
  // The same blast 2 units lower reaches the top of the object whole.
  Blast near;
  near.full_amounts_only(3, 2);
  std::ranges::fill(near.s.terrain.cells, std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(-24), 0, 0});
  near.cell(0, 0) = {static_cast<std::uint8_t>(-24), 2, 0};
  ASSERT_TRUE(near.run(CENTRE | std::uint64_t{static_cast<std::uint16_t>(-512)} << 16));
  EXPECT_EQ(near.cell(0, 0)[2], 0x08);
}

TEST(ConstructorStaticRadial, WhatADestroyedObjectBecomes) {
  // Kind 1 is of class 10: wrecked, then the next kind on its second blast.
  Blast twice;
  twice.fragile(10);
  twice.cell(0, 0) = {0, 1, 0};
  ASSERT_TRUE(twice.run());
  EXPECT_EQ(twice.cell(0, 0), (std::array<std::uint8_t, 3>{0, 1, 0x08}));
  ASSERT_TRUE(twice.run());
  EXPECT_EQ(twice.cell(0, 0), (std::array<std::uint8_t, 3>{0, 2, 0}));

  // Any other class stays wrecked.
  Blast wrecked;
  wrecked.fragile(3);
  wrecked.cell(0, 0) = {0, 2, 0x08};
  ASSERT_TRUE(wrecked.run());
  EXPECT_EQ(wrecked.cell(0, 0), (std::array<std::uint8_t, 3>{0, 2, 0x08}));

  // A burn program starts instead, and its cell joins the scheduler's list.
  for (bool starts : {false, true}) {
    Blast burning;
    burning.fragile(3, 9);
    burning.s.families.burn_programs_start = starts;
    burning.s.families.started_cells.emplace();
    burning.cell(0, 1) = {0, 2, 0};
    ASSERT_TRUE(burning.run());
    EXPECT_EQ(burning.cell(0, 1)[2], 0);
    EXPECT_EQ(burning.s.families.burn_programs, (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{0x8081, 9}}));
    EXPECT_EQ(*burning.s.families.started_cells, starts ? std::vector<std::uint16_t>{0x8081} : std::vector<std::uint16_t>{});
  }
}

TEST(ConstructorStaticRadial, ABurntObjectExplodesByItsBurnClass) {
  using world_fx::ScatterSend;
  struct Case {
    const char* name;
    StaticBurnClass burn;
    std::uint8_t kind;
    std::uint8_t flags;  // bit 4 picks the other burnt model
    std::optional<std::string> failure;
    std::optional<ScatterSend> explosion;
  };
  // The explosion at the middle of the cell, as far as the strength / 100,
  // its burst count the class of its particles, spread by the burnt model.
  const ScatterSend burst{5, 0x8080, 0, 0x8080, static_cast<std::uint16_t>(DYING_EXTENT), 2, 2};
  const Case cases[] = {
      {"no burst", {0, 500, 0}, 2, 0, std::nullopt, std::nullopt},
      {"a burst", {0, 500, 2}, 2, 0, std::nullopt, burst},
      {"the other burnt model", {0, 500, 2}, 4, 0x10, "burn burst model", std::nullopt},
      {"the burnt model not loaded", {0, 500, 2}, 5, 0, "burn burst model", std::nullopt},
      {"the crater-making burn", {StaticBurnClass::CRATER_MAKING, 500, 2}, 2, 0,
       "constructor crater needs mutable world owner", std::nullopt},
  };
  for (const Case& c : cases) {
    Blast b;
    b.fragile(3);
    b.s.families.burn_classes[3] = c.burn;
    b.s.fx.network_sends.emplace();
    b.cell(0, 0) = {0, c.kind, c.flags};
    const auto result = b.run();
    EXPECT_EQ(result.has_value(), !c.failure) << c.name;
    if (c.failure) {
      EXPECT_EQ(result.error(), *c.failure) << c.name;
    }
    EXPECT_EQ(b.cell(0, 0)[2] & 0x08, 0x08) << c.name;
    std::optional<ScatterSend> sent;
    for (const auto& send : *b.s.fx.network_sends) {
      if (const auto* scatter = std::get_if<ScatterSend>(&send)) sent = *scatter;
    }
    EXPECT_EQ(sent, c.explosion) << c.name;
  }
}

TEST(ConstructorStaticRadial, Refusals) {
  // The catalog refuses the class.
  Blast refused;
  refused.s.families.static_refusals[3] = "Unadmitted";
  refused.cell(0, 0) = {0, 2, 0};
  EXPECT_EQ(refused.run(), std::unexpected(std::string("42E440 static radial: Unadmitted")));

  // A burn class out of the table's range.
  Blast out_of_range;
  out_of_range.fragile(40);
  level::LevelState s;
  s.system_id = 2;
  s.models = out_of_range.s.cache.layers()[0].level.models;
  std::vector<AnimFrameRecord> objects(256);
  objects[1] = {{1, 1, 1, 1}, 40, 0};
  s.anim_frames = objects;
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(s));
  out_of_range.s.cache = resource_cache::ResourceCache(std::move(layers));
  out_of_range.cell(0, 0) = {0, 1, 0};
  EXPECT_EQ(out_of_range.run(), std::unexpected(std::string("burn static kind")));

  // No loaded overlay has a terrain object table.
  Blast no_table;
  no_table.s.cache = resource_cache::ResourceCache(std::vector<level::LevelState>{});
  EXPECT_EQ(no_table.run(), std::unexpected(std::string("completed world static table")));

  // A negative radius blasts nothing.
  Blast none;
  none.fragile(3);
  none.cell(0, 0) = {0, 2, 0};
  RadialDamageDescriptor inward = completed_world::hive_radial_descriptor(7);
  inward.outer_radius = -1;
  EXPECT_TRUE(completed_world::apply_constructor_static_radial(none.s.saved, CENTRE, inward, none.s.families,
                                                               {none.s.random, none.s.slots, &none.s.fx}));
  EXPECT_EQ(none.cell(0, 0)[2], 0);
}

TEST(ConstructorStaticRadial, AWreckTakesHalfTheDamageAndMayStand) {
  // Damage 2 against 2 hit points destroys outright; halved on a wreck it is
  // 1, and a draw of the generator decides.
  for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{0x08}}) {
    Blast b;
    b.full_amounts_only(3, 2);
    b.cell(0, 0) = {0, 2, flags};
    ASSERT_TRUE(b.run());
    EXPECT_EQ(b.s.random.state != 3u, flags != 0) << int{flags};
  }
  // A negative channel is an internal error.
  Blast b;
  b.fragile(3);
  b.cell(0, 0) = {0, 2, 0};
  RadialDamageDescriptor broken = completed_world::hive_radial_descriptor(7);
  broken.channels[0] = -1;
  EXPECT_THROW((void)completed_world::apply_constructor_static_radial(b.s.saved, CENTRE, broken, b.s.families,
                                                                      {b.s.random, b.s.slots, &b.s.fx}),
               qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::entity::completed_world_test
