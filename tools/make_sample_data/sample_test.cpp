#include "sample.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "content.hpp"
#include "qel_formats/linkage.hpp"
#include "qel_formats/preload.hpp"
#include "qel_formats/system.hpp"
#include "qel_game/flow/campaign_transition/arrivals.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/common/intro2_commands.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/intro2_common_dying/world.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type13/metadata.hpp"
#include "qel_game/families/intro2_type17/type17_runtime.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/trash_furniture/find_furniture.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/native_type38/profile.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"
#include "qel_game/families/ordinary_type47/dying.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/intro2_construction.hpp"
#include "qel_game/flow/save/save.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/setup/disc/disc_image.hpp"
#include "qel_render/sound/manager.hpp"
#include "system_values.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/tractor_beam_world.hpp"
#include "testkit/wav_writer.hpp"

namespace sample {
namespace {

using qel_formats::ovl::OvlFile;

// What the installer's checks ask of every overlay: sections 0, 1, 2 and 14
// declare their own length, and section 14 holds the records table 14 declares.
void expect_consistent(const OvlFile& ovl, std::int32_t declared, const std::string& what) {
  for (std::size_t n : {0u, 1u, 2u, 14u})
    EXPECT_EQ(ovl.sections[n].header_value, ovl.sections[n].data.size()) << what << " section " << n;
  const auto& linkage = ovl.sections[14].data;
  if (declared == 0) {
    EXPECT_TRUE(linkage.empty()) << what;
    return;
  }
  auto table = qel_formats::linkage::parse_linkage(linkage, 0);
  ASSERT_TRUE(table) << what;
  EXPECT_EQ(table->records.size(), static_cast<std::size_t>(declared)) << what;
  EXPECT_TRUE(table->sprite_dependencies()) << what;
}

TEST(SampleInstallation, PreloadDeclaresEveryOverlaysLinkage) {
  auto dat = qel_formats::preload::PreloadDat::parse(preload());
  ASSERT_TRUE(dat);
  ASSERT_EQ(dat->embedded_ovls.size(), 7u);
  EXPECT_TRUE(dat->dropped_ovls.empty());
  EXPECT_EQ(dat->embedded_ovls[0].offset, qel_formats::preload::TABLES_SIZE);
  for (const auto& e : dat->embedded_ovls) {
    const auto slot = embedded_slot(static_cast<int>(e.index));
    expect_consistent(e.ovl, slot ? dat->count(static_cast<std::size_t>(*slot)) : 0,
                      "embedded overlay " + std::to_string(e.index));
  }
  for (int tier = 0; tier < kTiers; ++tier) {
    for (int id = 0; id < kOverlayIds; ++id) {
      auto ovl = OvlFile::parse(overlay(tier, id));
      ASSERT_TRUE(ovl) << tier << "X" << id;
      expect_consistent(*ovl, dat->count(static_cast<std::size_t>(id)), fmt::format("{}X{}XX.OVL", tier, id));
    }
  }
}

TEST(SampleInstallation, FirstWorldHasEverySection) {
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 13));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "first world").value();
    EXPECT_EQ(level.sections_present(), 15u) << tier;
    EXPECT_TRUE(level.linkage->radar_projection_tables()) << tier;
    EXPECT_FALSE(level.level_desc->entities.empty());
  }
  auto radar = OvlFile::parse(overlay(1, 3));
  ASSERT_TRUE(radar);
  auto aux = qel_game::loader::load_ovl(radar->sections, "radar").value();
  EXPECT_TRUE(aux.linkage->radar_projection_tables());
}

// The first world's creatures: the ground actors of types 2, 12, 18, 28 and
// 30 to 33 and the insects of types 3, 16, 26 and 27, which the playing
// contact walk takes through their static-contact entries every frame.
TEST(SampleInstallation, FirstWorldHoldsGroundActorsAndInsects) {
  auto ovl = OvlFile::parse(overlay(0, 13));
  ASSERT_TRUE(ovl);
  auto level = qel_game::loader::load_ovl(ovl->sections, "first world").value();
  std::vector<std::uint32_t> types;
  for (const auto& spawn : level.level_desc->entities) types.push_back(spawn.u32_at_0x04);
  for (const std::uint32_t type : {2u, 12u, 16u, 18u, 26u, 28u, 30u, 31u, 32u, 33u}) {
    EXPECT_NE(std::ranges::find(types, type), types.end()) << type;
  }
  // Its boulders' records hold the idle type: the boulders roll in their own world.
  for (const std::uint32_t type : {3u, 27u}) EXPECT_EQ(std::ranges::find(types, type), types.end()) << type;
}

// World 22's four type-2 creatures by its row of kind-1 furniture at z 0x80
// find that row as their nearest objects, in every tier; six type-28
// creatures stand beside them.
TEST(SampleInstallation, TheWreckersWorldHasFurnitureNearestItsCreatures) {
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 22));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "world 22").value();
    ASSERT_TRUE(level.terrain && level.anim_frames);
    int wreckers = 0;
    int captors = 0;
    for (const auto& spawn : level.level_desc->entities) {
      captors += spawn.u32_at_0x04 == 28 ? 1 : 0;
      const int row_distance = std::abs((spawn.u16_at_0x24 >> 8) - 0x80);
      if (spawn.u32_at_0x04 != 2 || row_distance > 3 || (spawn.u16_at_0x20 >> 8) < 0x90 ||
          (spawn.u16_at_0x20 >> 8) > 0x9B) {
        continue;
      }
      ++wreckers;
      const std::uint64_t at = std::uint64_t{spawn.u16_at_0x20} | std::uint64_t{spawn.u16_at_0x24} << 32;
      const auto found = qel_game::trash_furniture::find_furniture(level.terrain->cells, &*level.anim_frames, at,
                                                                   0x7FFFFFFF, 1);
      ASSERT_TRUE(found) << "tier " << tier;
      EXPECT_EQ(found->z_raw >> 8, 0x80) << "tier " << tier;
      EXPECT_GE(found->x_raw >> 8, 0x94) << "tier " << tier;
      EXPECT_LE(found->x_raw >> 8, 0x97) << "tier " << tier;
    }
    EXPECT_EQ(wreckers, 4) << "tier " << tier;
    EXPECT_GE(captors, 6) << "tier " << tier;
  }
}

// World 22's own type table reaches type 69 with the game's tractor-beam
// record, which the beam's birth reads there, while its made-up spawns keep
// the types of its first 12 records (beside them stand its type-28 creatures
// and its remote beamer); the craft's ground east of the type-2 creatures is
// level.
TEST(SampleInstallation, TheWreckersWorldsTableHoldsTheTractorBeam) {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  constexpr std::uint32_t BEAM = qel_game::native_type69::TRACTOR_BEAM_TYPE;
  auto aux = OvlFile::parse(overlay(0, 3));
  ASSERT_TRUE(aux);
  const auto high = qel_game::loader::load_ovl(aux->sections, "auxiliary overlay 3").value();
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 22));
    ASSERT_TRUE(ovl);
    const auto level = qel_game::loader::load_ovl(ovl->sections, "world 22").value();
    ASSERT_TRUE(level.collision && level.terrain && level.level_desc);
    ASSERT_EQ(level.collision->entries.size(), BEAM + 1) << "tier " << tier;
    EXPECT_EQ(EntityTypeRuntimeMetadata::from_section12(level.collision->entries[BEAM]),
              EntityTypeRuntimeMetadata::from_section12(high.collision->entries.at(BEAM - 64)))
        << "tier " << tier;
    for (const auto& spawn : level.level_desc->entities) {
      EXPECT_TRUE(spawn.u32_at_0x04 < 12 || spawn.u32_at_0x04 == 28 || spawn.u32_at_0x04 == 74)
          << "tier " << tier << ": " << spawn.u32_at_0x04;
    }
    std::set<std::uint8_t> heights;
    for (std::size_t x = 0x9C; x <= 0xA3; ++x) {
      for (std::size_t z = 0x78; z <= 0x7C; ++z) heights.insert(level.terrain->cells.at(x * 256 + z)[0]);
    }
    EXPECT_EQ(heights.size(), 1u) << "tier " << tier;
  }
}

// World 22's remote beamer stands by the first of the captors' people, a
// step from it, in every tier; its record (type 74, the radar overlay's) and
// the materialiser's (type 93) that carries the beamed person pass their
// checks.
TEST(SampleInstallation, TheWreckersWorldHasARemoteBeamerByAPerson) {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  constexpr std::uint32_t BEAMER = 74;
  const auto aux = OvlFile::parse(overlay(0, 3));
  ASSERT_TRUE(aux);
  const auto radar = qel_game::loader::load_ovl(aux->sections, "auxiliary overlay 3").value();
  const auto record = [&](std::uint32_t type) {
    return EntityTypeRuntimeMetadata::from_section12(radar.collision.value().entries.at(type - 64));
  };
  const auto beamer_record = record(BEAMER);
  EXPECT_TRUE(qel_game::entity::class0_actor::authenticate_metadata(BEAMER, beamer_record));
  ASSERT_TRUE(beamer_record.initializer);
  ASSERT_FALSE(beamer_record.initializer->behavior_choices.empty());
  EXPECT_EQ(beamer_record.initializer->behavior_choices.front().behavior_class_id, 59u);  // "Remote Beamer"
  const auto materialiser = record(qel_game::entity::type93_materialiser::MATERIALISER_TYPE);
  EXPECT_NE(qel_game::entity::type93_materialiser::authenticate_type93_materialiser_metadata(materialiser), nullptr);
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 22));
    ASSERT_TRUE(ovl);
    const auto level = qel_game::loader::load_ovl(ovl->sections, "world 22").value();
    std::vector<std::array<std::uint16_t, 2>> beamers, people;
    for (const auto& spawn : level.level_desc->entities) {
      if (spawn.u32_at_0x04 == BEAMER) beamers.push_back({spawn.u16_at_0x20, spawn.u16_at_0x24});
      if (spawn.u32_at_0x04 == 9) people.push_back({spawn.u16_at_0x20, spawn.u16_at_0x24});
    }
    ASSERT_EQ(beamers.size(), 1u) << "tier " << tier;
    const bool beside = std::ranges::any_of(people, [&](const auto& p) {
      return std::abs(p[0] - beamers[0][0]) <= 0x100 && std::abs(p[1] - beamers[0][1]) <= 0x100;
    });
    EXPECT_TRUE(beside) << "tier " << tier;
  }
}

// The first world's three infecting creatures (type 109) stand on land in
// every tier, and their type is born to spread the infection at weight 20
// against wandering near its place at 10.
// A spawn stands on land: its cell and the eight about it lie above the sea.
void expect_on_land(const qel_formats::terrain::TerrainGrid& terrain, const qel_formats::levels::EntitySpawn& spawn,
                    int tier) {
  const auto cx = static_cast<std::uint8_t>(spawn.u16_at_0x20 >> 8);
  const auto cz = static_cast<std::uint8_t>(spawn.u16_at_0x24 >> 8);
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dz = -1; dz <= 1; ++dz) {
      EXPECT_GT(terrain.height_step(static_cast<std::uint8_t>(cx + dx), static_cast<std::uint8_t>(cz + dz)), 0)
          << "tier " << tier << " cell " << int{cx} << "," << int{cz};
    }
  }
}

TEST(SampleInstallation, FirstWorldHasThreeInfectingCreaturesOnLand) {
  namespace bc = qel_game::entity_behavior::behavior_class;
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 13));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "first world").value();
    ASSERT_TRUE(level.terrain);
    int creatures = 0;
    for (const auto& spawn : level.level_desc->entities) {
      if (spawn.u32_at_0x04 != 109) continue;
      ++creatures;
      expect_on_land(*level.terrain, spawn, tier);
    }
    EXPECT_EQ(creatures, 3) << "tier " << tier;
  }
  auto aux = OvlFile::parse(overlay(0, 3));
  ASSERT_TRUE(aux);
  auto types = qel_game::loader::load_ovl(aux->sections, "auxiliary overlay 3").value();
  ASSERT_TRUE(types.collision);
  const auto type109 =
      qel_game::entity_collision_state::EntityTypeRuntimeMetadata::from_section12(types.collision->entries.at(109 - 64));
  ASSERT_TRUE(type109.initializer);
  const auto& choices = type109.initializer->behavior_choices;
  const auto weight_of = [&](std::uint32_t class_id) {
    for (const auto& c : choices) {
      if (c.behavior_class_id == class_id && c.weight_rule == qel_game::entity_behavior::WEIGHT_RULE_ALWAYS) {
        return c.weight;
      }
    }
    return 0;
  };
  EXPECT_EQ(weight_of(bc::DEFECATE_MORBEX), 20);
  EXPECT_EQ(weight_of(bc::WANDER_NEAR_LOCATION), 10);
}

// The type-13 gunners of the gunners' world and of the first world start
// within reach of their lift: less than 2,048 raw units above the highest
// ground or sea of their cell and the cells about it, and above all of it.
TEST(SampleInstallation, TheGunnersStartWithinTheirLift) {
  for (int tier = 0; tier < kTiers; ++tier) {
    for (const int world : {13, 26}) {
      auto ovl = OvlFile::parse(overlay(tier, world));
      ASSERT_TRUE(ovl);
      auto level = qel_game::loader::load_ovl(ovl->sections, "gunners").value();
      ASSERT_TRUE(level.terrain && level.level_desc);
      int gunners = 0;
      for (const auto& spawn : level.level_desc->entities) {
        if (spawn.u32_at_0x04 != qel_game::intro2_type13::TYPE13) continue;
        ++gunners;
        const auto cx = static_cast<std::uint8_t>(spawn.u16_at_0x20 >> 8);
        const auto cz = static_cast<std::uint8_t>(spawn.u16_at_0x24 >> 8);
        int ground = 0;  // the sea
        for (int dx = -1; dx <= 1; ++dx) {
          for (int dz = -1; dz <= 1; ++dz) {
            ground = std::max(ground, 32 * level.terrain->height_step(static_cast<std::uint8_t>(cx + dx),
                                                                      static_cast<std::uint8_t>(cz + dz)));
          }
        }
        const int clearance = static_cast<std::int16_t>(spawn.u16_at_0x22) - ground;
        EXPECT_GT(clearance, 0) << "world " << world << " tier " << tier;
        EXPECT_LT(clearance, 2048) << "world " << world << " tier " << tier;
      }
      EXPECT_EQ(gunners, world == 26 ? 4 : 1) << "world " << world << " tier " << tier;
    }
  }
}

// The type-17 world holds six type-17 actors and nobody else, each on land
// (its cell and the cells about it above the sea) and beyond its 2,560-unit
// reach of the player's arrival (cell 77, 58).
TEST(SampleInstallation, TheType17WorldsSixActorsStandOnLandFarFromTheArrival) {
  constexpr std::int64_t kArrivalX = 77 * 256 + 0x80;
  constexpr std::int64_t kArrivalZ = 58 * 256 + 0x80;
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 46));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "type-17 world").value();
    ASSERT_TRUE(level.terrain);
    ASSERT_EQ(level.level_desc->entities.size(), 6u) << "tier " << tier;
    for (const auto& spawn : level.level_desc->entities) {
      EXPECT_EQ(spawn.u32_at_0x04, 17u) << "tier " << tier;
      expect_on_land(*level.terrain, spawn, tier);
      const std::int64_t ddx = std::abs(std::int64_t{spawn.u16_at_0x20} - kArrivalX);
      const std::int64_t ddz = std::abs(std::int64_t{spawn.u16_at_0x24} - kArrivalZ);
      EXPECT_GT(ddx * ddx + ddz * ddz, std::int64_t{2560} * 2560) << "tier " << tier;
    }
  }
}

// The world of types 53 and 26 (level 38) holds four actors of each and
// nobody else, on land and beyond type 53's 3,840-unit reach of each other
// and of the player's arrival (cell 77, 58) on one axis at least. Its own type
// table carries both types' records, which pass their checks once the game's
// loading has stated them; the system overlay's records of the two types,
// which other worlds read, are not these.
TEST(SampleInstallation, TheType53And26WorldsEightActorsStandApartOnLandWithTheirOwnRecords) {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  constexpr std::int64_t kArrivalX = 77 * 256 + 0x80;
  constexpr std::int64_t kArrivalZ = 58 * 256 + 0x80;
  constexpr std::int64_t kReach = 3840;
  const auto apart = [](std::int64_t ax, std::int64_t az, std::int64_t bx, std::int64_t bz) {
    return std::max(std::abs(ax - bx), std::abs(az - bz)) > kReach;
  };
  const auto system = OvlFile::parse(overlay(0, 2));
  ASSERT_TRUE(system);
  const auto global = qel_game::loader::load_ovl(system->sections, "system overlay").value();
  for (int tier = 0; tier < kTiers; ++tier) {
    SCOPED_TRACE(fmt::format("tier {}", tier));
    auto ovl = OvlFile::parse(overlay(tier, 38));
    ASSERT_TRUE(ovl);
    const auto level = qel_game::loader::load_ovl(ovl->sections, "world 38").value();
    ASSERT_TRUE(level.terrain && level.level_desc && level.collision);
    const auto& spawns = level.level_desc->entities;
    ASSERT_EQ(spawns.size(), 8u);
    EXPECT_EQ(std::ranges::count(spawns, 53u, &qel_formats::levels::EntitySpawn::u32_at_0x04), 4);
    EXPECT_EQ(std::ranges::count(spawns, 26u, &qel_formats::levels::EntitySpawn::u32_at_0x04), 4);
    for (const auto& spawn : spawns) {
      expect_on_land(*level.terrain, spawn, tier);
      EXPECT_TRUE(apart(spawn.u16_at_0x20, spawn.u16_at_0x24, kArrivalX, kArrivalZ));
      for (const auto& other : spawns) {
        if (&other == &spawn) continue;
        EXPECT_TRUE(apart(spawn.u16_at_0x20, spawn.u16_at_0x24, other.u16_at_0x20, other.u16_at_0x24));
      }
    }
    std::vector<EntityTypeRuntimeMetadata> rows;
    for (const auto& entry : level.collision->entries) rows.push_back(EntityTypeRuntimeMetadata::from_section12(entry));
    ASSERT_EQ(rows.size(), 54u);
    std::vector<EntityTypeRuntimeMetadata> stated = rows;
    qel_game::entity::ground_family_births::state_ground_family_types(stated);
    for (const std::uint32_t type : {53u, 26u}) {
      EXPECT_TRUE(qel_game::single_type_ground::authenticate_metadata_of(type, stated.at(type))) << type;
      EXPECT_NE(EntityTypeRuntimeMetadata::from_section12(global.collision.value().entries.at(type)), rows.at(type))
          << type;
    }
  }
}

// The hive's world (level 34) and the class-0 world (level 44), whose own
// actors stand still, each hold one person, on land and more than 30 cells
// from every other actor and from the player's arrival (cell 77, 58), so that
// it wanders alone and leaves their scenes as they were.
TEST(SampleInstallation, TheHiveAndClass0WorldsEachHoldAPersonWanderingFarOff) {
  constexpr std::int64_t kApartCells = 30;
  for (const int number : {34, 44}) {
    for (int tier = 0; tier < kTiers; ++tier) {
      SCOPED_TRACE(fmt::format("level {} tier {}", number, tier));
      auto ovl = OvlFile::parse(overlay(tier, number));
      ASSERT_TRUE(ovl);
      auto level = qel_game::loader::load_ovl(ovl->sections, "world").value();
      ASSERT_TRUE(level.terrain && level.level_desc);
      const auto& spawns = level.level_desc->entities;
      const auto person = std::ranges::find(spawns, 9u, &qel_formats::levels::EntitySpawn::u32_at_0x04);
      ASSERT_NE(person, spawns.end());
      EXPECT_EQ(std::ranges::count(spawns, 9u, &qel_formats::levels::EntitySpawn::u32_at_0x04), 1);
      expect_on_land(*level.terrain, *person, tier);
      const auto cells_apart = [&](std::int64_t x, std::int64_t z) {
        return std::max(std::abs(std::int64_t{person->u16_at_0x20 >> 8} - x),
                        std::abs(std::int64_t{person->u16_at_0x24 >> 8} - z));
      };
      EXPECT_GT(cells_apart(77, 58), kApartCells);
      for (const auto& other : spawns) {
        if (&other == &*person) continue;
        EXPECT_GT(cells_apart(other.u16_at_0x20 >> 8, other.u16_at_0x24 >> 8), kApartCells) << other.u32_at_0x04;
      }
    }
  }
}

// The opening story's script reads, in every tier: the scene sets it up each
// time it starts and stops when it cannot.
TEST(SampleInstallation, TheOpeningStorysScriptReads) {
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 50));
    ASSERT_TRUE(ovl);
    std::vector<qel_game::resource_cache::CacheLayer> layers(1);
    layers[0].level = qel_game::loader::load_ovl(ovl->sections, "opening story").value();
    layers[0].kind = qel_game::resource_cache::CacheLayerKind::Level;
    const auto commands = qel_game::intro2_commands::Intro2Commands::from_cache(layers);
    ASSERT_TRUE(commands) << tier << ": " << qel_game::intro2_commands::debug_text(commands.error());
  }
}

TEST(SampleInstallation, SystemOverlay2CarriesTheWorldProjection) {
  auto dat = qel_formats::preload::PreloadDat::parse(preload());
  ASSERT_TRUE(dat);
  const std::vector<std::uint32_t> expected(std::begin(kWorldProjection), std::end(kWorldProjection));
  for (const auto& e : dat->embedded_ovls) {
    if (embedded_slot(static_cast<int>(e.index)) != 2) continue;
    auto level = qel_game::loader::load_ovl(e.ovl.sections, "embedded system overlay 2").value();
    ASSERT_TRUE(level.fixup_code);
    EXPECT_EQ(level.fixup_code->entries, expected);
  }
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 2));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "system overlay 2").value();
    ASSERT_TRUE(level.fixup_code) << tier;
    // The display tiers' copies carry the front end's points after the projection.
    ASSERT_GE(level.fixup_code->entries.size(), expected.size()) << tier;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), level.fixup_code->entries.begin())) << tier;
  }
}

// The people (overlay 2's entry 9), the power-up (its entry 61) and the
// working factory (overlay 3's entry 2, type 66) are the first release's
// level-one records in every display tier.
TEST(SampleInstallation, CarriesTheLevelOneRecordsOfTypes9_61And66) {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  const auto entry = [](int tier, int id, std::size_t n) {
    auto ovl = OvlFile::parse(overlay(tier, id));
    EXPECT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "system overlay").value();
    EXPECT_TRUE(level.collision);
    return EntityTypeRuntimeMetadata::from_section12(level.collision->entries.at(n));
  };
  for (int tier = 0; tier < kTiers; ++tier) {
    EXPECT_TRUE(qel_game::main_base_type9_abort::exact_level_one_type9_metadata(entry(tier, 2, 9))) << tier;
    EXPECT_TRUE(qel_game::main_base_type61_abort::exact_level_one_type61_metadata(entry(tier, 2, 61))) << tier;
    EXPECT_TRUE(qel_game::main_base_type66_abort::exact_level_one_type66_metadata(entry(tier, 3, 2))) << tier;
  }
}

// A blast or a hard entry into the sea leaves the first release's exploding
// ring behind in every world (overlay 2's entry 60): the record the ring's
// construction and its frames check, with the health its abort death wants.
TEST(SampleInstallation, CarriesTheExplodingRingsRecord) {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 2));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "system overlay 2").value();
    ASSERT_TRUE(level.collision);
    const auto ring = EntityTypeRuntimeMetadata::from_section12(level.collision->entries.at(60));
    EXPECT_TRUE(qel_game::entity::ShippedFamilyServices{}.exact_type60_ring_metadata(ring)) << tier;
    EXPECT_EQ(ring.initial_health, 1u) << tier;
  }
}

// Entry `type` of system overlay 2's collision table, as the game reads it.
qel_game::entity_collision_state::EntityTypeRuntimeMetadata system_overlay_type(std::size_t type) {
  const auto ovl = OvlFile::parse(overlay(0, 2));
  const auto level = qel_game::loader::load_ovl(ovl.value().sections, "system overlay").value();
  return qel_game::entity_collision_state::EntityTypeRuntimeMetadata::from_section12(
      level.collision.value().entries.at(type));
}

// A person walking into its Main Base meets it with a pair damage of a few
// raw points on channel 1, which the base's conversion accepts only from a
// body that it does not hurt; a hard blow, or the craft's shot, still hurts.
TEST(SampleInstallation, APersonShrugsOffTheContactThatBringsItToItsMainBase) {
  namespace dmg = qel_game::damage;
  const auto words = system_overlay_type(9).raw_block_at_0x18;
  ASSERT_TRUE(words);
  const dmg::DamageProfile profile = dmg::DamageProfile::from_words(*words);
  EXPECT_EQ(dmg::filtered_part_raw(profile, 1, 6), 0);
  EXPECT_GT(dmg::filtered_part_raw(profile, 1, 1500), 1400);
  EXPECT_EQ(dmg::filtered_part_raw(profile, 2, 2000), 2000);
}

// The first world's type-33 actors mostly guard their posts: overlay 2's
// entry 33 chooses "Wander Near Location" with weight 1 and "Guard Location"
// with weight 5, its family's own list.
TEST(SampleInstallation, Type33GuardsItsPost) {
  const auto type33 = system_overlay_type(33);
  ASSERT_TRUE(type33.initializer);
  const auto& choices = type33.initializer->behavior_choices;
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].behavior_class_id, qel_game::entity_behavior::behavior_class::WANDER_NEAR_LOCATION);
  EXPECT_EQ(choices[1].behavior_class_id, qel_game::entity_behavior::behavior_class::GUARD_LOCATION);
  EXPECT_EQ(choices[1].weight, 5);
}

// The fish that runs away when hit looks for the player's craft (capability
// bit 0) within its reach, as the shark that hunts it does: overlay 2's
// entries 19 and 25 carry a search radius and a kind mask with that bit.
TEST(SampleInstallation, TheFishLookOutForThePlayersCraft) {
  for (const std::size_t type : {19u, 25u}) {
    const auto acquisition = system_overlay_type(type).target_acquisition;
    EXPECT_GT(acquisition.search_radius_raw, 0u) << type;
    EXPECT_EQ(acquisition.search_filter_raw & 1u, 1u) << type;
  }
}

// The people's model 558 carries the bubble extent 165 every person's frame
// tail checks before it starts.
TEST(SampleInstallation, ThePeoplesModelCarriesTheirBubbleExtent) {
  const auto models_ovl = OvlFile::parse(overlay(0, 6));
  const auto models = qel_game::loader::load_ovl(models_ovl.value().sections, "auxiliary overlay 6").value();
  EXPECT_EQ(models.models.value().entries.at(558 - 324).plane_info >> 16, 165u);
}

// The boulders' world holds a type-27 and a type-3 rolling boulder on a
// slope (a neighbouring cell at least one height step lower), with the first
// release's records of their types and models that stand as high as they are
// big, and a portable radar on land beside them, with its type's record, a
// model 79 of some height and a positive coverage radius, in every tier.
TEST(SampleInstallation, TheBouldersWorldHoldsBothKindsOnSlopesAndARadarOnLand) {
  namespace rb = qel_game::rolling_boulder;
  namespace pr = qel_game::portable_radar;
  for (const std::uint8_t flagged : {0, 1}) {
    EXPECT_TRUE(rb::authenticate_metadata(flagged, system_overlay_type(rb::boulder_type(flagged)))) << int{flagged};
  }
  const auto models_ovl = OvlFile::parse(overlay(0, 6));
  const auto models = qel_game::loader::load_ovl(models_ovl.value().sections, "auxiliary overlay 6").value();
  for (const std::uint16_t model : {rb::BOULDER_MODEL, rb::FLAGGED_BOULDER_MODEL}) {
    EXPECT_GT(static_cast<std::int16_t>(models.models.value().entries.at(model - 324).plane_info >> 16), 0) << model;
  }
  const auto radar_ovl = OvlFile::parse(overlay(0, 3));
  const auto radar_level = qel_game::loader::load_ovl(radar_ovl.value().sections, "auxiliary overlay 3").value();
  EXPECT_TRUE(pr::authenticate_metadata(qel_game::entity_collision_state::EntityTypeRuntimeMetadata::from_section12(
      radar_level.collision.value().entries.at(pr::RADAR_TYPE - 64))));
  EXPECT_GT(static_cast<std::int16_t>(radar_level.models.value().entries.at(pr::RADAR_MODEL - 13).plane_info >> 16), 0);
  EXPECT_GT(kRadarCoverageRadius, 0u);
  for (int tier = 0; tier < kTiers; ++tier) {
    auto ovl = OvlFile::parse(overlay(tier, 42));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "world 42").value();
    ASSERT_TRUE(level.terrain);
    std::vector<std::uint32_t> types;
    for (const auto& spawn : level.level_desc->entities) {
      types.push_back(spawn.u32_at_0x04);
      const std::size_t x = spawn.u16_at_0x20 >> 8;
      const std::size_t z = spawn.u16_at_0x24 >> 8;
      const auto height = [&](std::size_t cx, std::size_t cz) {
        return static_cast<std::int8_t>(level.terrain->cells.at(cx * 256 + cz)[0]);
      };
      const int lowest = std::min({height(x + 1, z), height(x - 1, z), height(x, z + 1), height(x, z - 1)});
      if (spawn.u32_at_0x04 == pr::RADAR_TYPE) {
        EXPECT_GE(lowest, 2) << "the radar's cell and its neighbours are land, tier " << tier;
        EXPECT_GE(height(x, z), 2) << "tier " << tier;
        continue;
      }
      EXPECT_GE(height(x, z), 4) << "tier " << tier;
      EXPECT_LT(lowest, height(x, z)) << "tier " << tier;
    }
    EXPECT_EQ(types, (std::vector<std::uint32_t>{rb::FLAGGED_BOULDER_TYPE, rb::BOULDER_TYPE, pr::RADAR_TYPE}))
        << "tier " << tier;
  }
}

// The type-38 family's records as the game reads them: types 2, 32 and 38 in
// system overlay 2's table, 107, 119, 121 and 129 in auxiliary overlay 3's,
// whose table (global types from 64) reaches type 129; each passes its
// family's check, and only for its own member.
// The type tables of system overlay 2 (types 0 to 63) and auxiliary overlay
// 3 (from 64 on), as the game loads them.
struct TypeTables {
  qel_game::level::LevelState low;
  qel_game::level::LevelState high;
  static std::optional<TypeTables> read() {
    auto system = OvlFile::parse(overlay(0, 2));
    auto aux = OvlFile::parse(overlay(0, 3));
    if (!system || !aux) return std::nullopt;
    auto low = qel_game::loader::load_ovl(system->sections, "system overlay");
    auto high = qel_game::loader::load_ovl(aux->sections, "auxiliary overlay 3");
    if (!low || !high || !low->collision || !high->collision) return std::nullopt;
    return TypeTables{std::move(*low), std::move(*high)};
  }
  qel_game::entity_collision_state::EntityTypeRuntimeMetadata metadata(std::uint32_t type) const {
    const auto& entries = type < 64 ? low.collision->entries : high.collision->entries;
    return qel_game::entity_collision_state::EntityTypeRuntimeMetadata::from_section12(
        entries.at(type < 64 ? type : type - 64));
  }
};

TEST(SampleInstallation, TheType38FamilysRecordsPassTheirFamilysCheck) {
  const auto types = TypeTables::read();
  ASSERT_TRUE(types);
  ASSERT_EQ(types->high.collision->entries.size(), 129u - 64u + 1u);
  for (std::uint8_t slot = 0; slot < qel_game::native_type38::TYPE38_SLOTS; ++slot) {
    const std::uint32_t type = qel_game::native_type38::TYPE38_FAMILY_TYPES[slot];
    const auto metadata = types->metadata(type);
    for (std::uint8_t other = 0; other < qel_game::native_type38::TYPE38_SLOTS; ++other) {
      EXPECT_EQ(qel_game::native_type38::authenticate_metadata(other, metadata).has_value(), other == slot)
          << "type " << type << " as slot " << int{other};
    }
  }
}

// The type-10 family's world holds types 5, 29 and 55 (system overlay 2) and
// 80 (auxiliary overlay 3), each with the record its slot's check compares.
TEST(SampleInstallation, TheType10FamilysRecordsPassTheirSlotsCheck) {
  namespace t10 = qel_game::intro2_type10;
  const auto types = TypeTables::read();
  ASSERT_TRUE(types);
  for (const std::uint32_t type : {5u, 29u, 55u, 80u}) {
    const auto metadata = types->metadata(type);
    for (t10::Intro2Type10Slot slot = 0; slot < t10::SLOT_COUNT; ++slot) {
      EXPECT_EQ(t10::native::authenticate_metadata(slot, metadata).has_value(), t10::slot_of_type(type) == slot)
          << "type " << type << " as slot " << int{slot};
    }
  }
}

// Auxiliary overlay 3 carries the tractor beam's record (type 69), which the
// beam's birth recognises; the record read back is the test kit's beam.
TEST(SampleInstallation, TheTractorBeamsRecordPassesItsCheck) {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  auto aux = OvlFile::parse(overlay(0, 3));
  ASSERT_TRUE(aux);
  const auto high = qel_game::loader::load_ovl(aux->sections, "auxiliary overlay 3").value();
  ASSERT_TRUE(high.collision);
  const auto metadata = EntityTypeRuntimeMetadata::from_section12(
      high.collision->entries.at(qel_game::native_type69::TRACTOR_BEAM_TYPE - 64));
  EXPECT_TRUE(qel_game::native_type69::authenticate_metadata(metadata).has_value());
  EXPECT_EQ(metadata.model_slots, (std::array<std::uint16_t, 4>{78, 78, 78, 78}));
  EXPECT_EQ(metadata.raw_block_at_0x18, testkit::tractor_beam_metadata().raw_block_at_0x18);
}

// Every type of overlay 2 gives a body born from its record a state word whose
// dying and excluding bits are known: a body the searches cannot read stops
// every one of them (a rocket's proximity fuse, a guard's watch) before it
// even looks at what the body is.
// The same holds for the global types of auxiliary overlay 3's table (from
// 64 on), such as the opening world's type 94.
TEST(SampleInstallation, EveryTypeIsBornWithAReadableStateWord) {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  constexpr std::uint32_t SEARCHED_BITS = 0x5000;  // dying (14) and excluded (12)
  struct Table {
    int overlay;
    std::size_t first_type;
  };
  for (const Table table : {Table{2, 0}, Table{3, 64}}) {
    auto ovl = OvlFile::parse(overlay(0, table.overlay));
    ASSERT_TRUE(ovl);
    auto level = qel_game::loader::load_ovl(ovl->sections, "system overlay").value();
    ASSERT_TRUE(level.collision);
    for (std::size_t n = 0; n < level.collision->entries.size(); ++n) {
      const auto type = EntityTypeRuntimeMetadata::from_section12(level.collision->entries[n]);
      const auto born = qel_game::entity_initializer::resolve_entity_initializer_inner(
          {.metadata = &type, .terrain_cells = std::nullopt, .flag = 0, .raw_x = 0, .raw_z = 0,
           .bit31 = qel_game::entity_collision_state::RetailRuntimeValue<bool>::known(false)},
          std::nullopt);
      EXPECT_EQ(born.state.known_mask & SEARCHED_BITS, SEARCHED_BITS) << "type " << table.first_type + n;
    }
  }
}

// A dying actor's 20 ms frames until its dying owner ends (at most 1,000),
// each of which must advance: how many ran, the last outcome, and the
// highest the body rose.
struct DyingRun {
  int frames = 0;
  qel_game::intro2_common_dying::world::Intro2CommonDyingOutcome last;
  float highest = 0.0f;
};
DyingRun die_through(testkit::CommonDyingWorld& w, qel_game::intro2_common_dying::Intro2CommonDyingOwner first) {
  namespace cdw = qel_game::intro2_common_dying::world;
  DyingRun run;
  run.highest = w.actor().position[1];
  std::optional<qel_game::intro2_common_dying::Intro2CommonDyingOwner> owner = first;
  for (; owner && run.frames < 1000; ++run.frames) {
    const cdw::LentWorld lent{w.world.cache, w.world.world_fx, 20000, static_cast<std::uint32_t>(run.frames)};
    cdw::Intro2CommonDyingTick ticked = cdw::tick_intro2_common_dying(w.store(), *owner, lent);
    run.last = ticked.outcome;
    if (run.last.kind != cdw::Intro2CommonDyingOutcome::Kind::Advanced) {
      ADD_FAILURE() << "frame " << run.frames << ": " << (run.last.block ? debug_text(*run.last.block) : std::string{});
      break;
    }
    if (const auto* body = w.store().find_entity(testkit::CommonDyingWorld::ACTOR)) {
      run.highest = std::max(run.highest, body->position[1]);
    }
    owner = std::move(ticked.successor);
  }
  return run;
}

// The opening world's walker (system overlay 2's entry 30) carries in its
// collision entry all that its common dying checks of a type-30 type: its
// capability, mass, components, models and limbs. The dying record itself
// (its alternate class, death sound and expected flags) and its surface
// timer are in no collision entry: the test world states them. Killed, the
// walker then dies through to its removal.
TEST(SampleInstallation, TheOpeningWorldsWalkerDiesThroughCommonDyingToItsEnd) {
  namespace cd = qel_game::intro2_common_dying;
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  auto ovl = OvlFile::parse(overlay(1, 2));
  ASSERT_TRUE(ovl);
  const auto level = qel_game::loader::load_ovl(ovl->sections, "system overlay").value();
  ASSERT_TRUE(level.collision);
  const EntityTypeRuntimeMetadata decoded = EntityTypeRuntimeMetadata::from_section12(level.collision->entries.at(30));

  testkit::CommonDyingWorld w;
  w.take_decoded_type(decoded, 0x439);  // a newly built walker's environment flags
  EXPECT_TRUE(cd::authenticate_components(w.actor(), w.metadata()));
  const auto published = cd::publish_common_dying(w.store(), testkit::CommonDyingWorld::ACTOR, w.world.world_fx, false);
  ASSERT_TRUE(published) << debug_text(published.error());
  ASSERT_TRUE(*published);

  const DyingRun run = die_through(w, **published);
  EXPECT_TRUE(run.last.terminal_staged);
  EXPECT_EQ(run.frames, 451);  // 20 ms a step: the step that takes the task past 9000 ms
  EXPECT_EQ(w.store().cleanup_pending_actor_deferred_destroys(),
            std::vector<std::uint32_t>{testkit::CommonDyingWorld::ACTOR});

  // Without the stated record the walker's death is refused before it changes anything.
  testkit::CommonDyingWorld bare;
  bare.take_decoded_type(decoded, 0x439);
  bare.metadata().common_dying = {};
  const auto refused = cd::publish_common_dying(bare.store(), testkit::CommonDyingWorld::ACTOR, bare.world.world_fx, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), cd::Intro2CommonDyingBlock::metadata("alternate class"));
}

// The system overlay's type records as the reader decodes them (none when
// the overlay cannot be read), before the game's loading states them.
std::vector<qel_game::entity_collision_state::EntityTypeRuntimeMetadata> system_type_rows() {
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  std::vector<EntityTypeRuntimeMetadata> rows;
  auto ovl = OvlFile::parse(overlay(1, 2));
  if (!ovl) return rows;
  const auto level = qel_game::loader::load_ovl(ovl->sections, "system overlay");
  if (!level || !level->collision) return rows;
  for (const auto& entry : level->collision->entries) rows.push_back(EntityTypeRuntimeMetadata::from_section12(entry));
  return rows;
}

// The first world's walker (type 30) and guard (type 33) as the game's
// loading states their types: a lethal hit runs their family's death, common
// dying, which pushes the body up without a death sound; the body then falls
// through its dying to its removal.
TEST(SampleInstallation, TheFirstWorldsWalkerAndGuardKilledByAHitDieThroughCommonDying) {
  namespace cd = qel_game::intro2_common_dying;
  namespace lacd = qel_game::live_actor_checked_damage;
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  constexpr std::uint32_t ID = testkit::CommonDyingWorld::ACTOR;
  std::vector<EntityTypeRuntimeMetadata> rows = system_type_rows();
  ASSERT_FALSE(rows.empty());
  qel_game::entity::ground_family_births::state_ground_family_types(rows);

  struct Case {
    std::uint32_t type;
    std::uint32_t flags;  // a newly built actor's environment flags
  };
  for (const Case c : {Case{30, 0x439}, Case{33, 0x31}}) {
    const EntityTypeRuntimeMetadata& stated = rows.at(c.type);
    EXPECT_EQ(stated.common_dying.alternate_class, std::optional<std::uint32_t>{12}) << c.type;
    EXPECT_EQ(stated.common_dying.expected_effective_flags, std::optional<std::uint32_t>{c.flags}) << c.type;

    testkit::CommonDyingWorld w(cd::CommonDyingFamily::Type30, c.type);
    w.take_stated_type(stated);
    qel_game::entity::Entity& body = w.actor();
    body.state_flags.value |= lacd::CHECKED_DAMAGE_STATE_BIT;
    body.state_flags.value &= ~(lacd::PEER_OWNED_STATE_BIT | lacd::PLAYER_KILL_STATE_BIT);
    std::array<std::uint32_t, 14> profile{};
    for (unsigned i = 7; i < 14; ++i) profile[i] = 256;  // every channel's amount unchanged
    body.damage_profile = profile;
    body.shield_state = decltype(body.shield_state)::known(0);
    lacd::LiveActorDamageRequest hit;
    hit.packet = {{1, 0}, {100, 0}};  // more than the body's 40
    hit.source_type = 9;
    hit.target_id = ID;
    const auto damaged = lacd::apply_live_actor_checked_damage(
        w.store(), w.world.world_fx, hit,
        qel_game::native_ground_actor::impact::GroundCommonDyingContinuation{{ID, {{nullptr, 1}}}});
    ASSERT_TRUE(damaged) << c.type << ": " << qel_game::native_ground_actor::impact::ground_damage_reason(damaged.error());
    ASSERT_TRUE(damaged->death_publication) << c.type;
    EXPECT_TRUE(damaged->death_publication->completed) << c.type;
    EXPECT_FLOAT_EQ(w.actor().velocity[1], 500.0f / 256.0f) << c.type;
    EXPECT_TRUE(testkit::queued_sounds(w.world.world_fx).empty()) << c.type;  // no death sound

    auto owner = cd::adopt(w.store(), ID);
    ASSERT_TRUE(owner) << c.type << ": " << debug_text(owner.error());
    const float start_height = w.actor().position[1];
    const DyingRun run = die_through(w, *owner);
    EXPECT_GT(run.highest, start_height) << c.type;          // thrown up
    EXPECT_LT(w.actor().position[1], run.highest) << c.type;  // and fallen again
    EXPECT_TRUE(run.last.terminal_staged) << c.type;
    EXPECT_EQ(run.frames, 451) << c.type;
    EXPECT_EQ(w.store().cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{ID}) << c.type;
  }
}

// A level's type-17 actor, its type as the game's loading states it, killed
// in play (by the craft's pair hit, say) falls through its common dying to
// its removal: its type gives it no world effects and the flags it was born
// with, which the dying's every frame checks.
TEST(SampleInstallation, ALevelsTypeSeventeenActorKilledInPlayDiesThroughCommonDying) {
  namespace cd = qel_game::intro2_common_dying;
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  constexpr std::uint32_t ID = testkit::CommonDyingWorld::ACTOR;
  std::vector<EntityTypeRuntimeMetadata> rows = system_type_rows();
  ASSERT_FALSE(rows.empty());
  qel_game::entity::in_play_construction::state_type_records(rows);
  const EntityTypeRuntimeMetadata& stated = rows.at(17);
  ASSERT_TRUE(stated.initializer);
  EXPECT_EQ(stated.common_dying.world_effects_profile, std::optional<std::uint32_t>{0});
  EXPECT_EQ(stated.common_dying.expected_effective_flags, std::optional<std::uint32_t>{stated.initializer->state_policy});

  testkit::CommonDyingWorld w(cd::CommonDyingFamily::Type17, 17);
  w.take_stated_type(stated);
  // The actor as its birth recorded it: a level's record, under the store's lease.
  qel_game::entity::Entity& body = w.actor();
  body.creation_kind = 1;
  body.authored_spawn_index = 9;
  qel_game::intro2_type17::Intro2Type17Record record;
  record.allocation = qel_game::intro2_type17::Intro2Type17Allocation{
      .owner_id = ID, .second_id = ID, .spawn_index = 9, .model_slots = body.model_slots, .lease = w.store().actor_lease(ID)};
  body.intro2_type17 = record;
  const auto published = cd::publish_common_dying(w.store(), ID, w.world.world_fx, false);
  ASSERT_TRUE(published) << debug_text(published.error());
  ASSERT_TRUE(*published);
  const DyingRun run = die_through(w, **published);
  EXPECT_TRUE(run.last.terminal_staged);
  EXPECT_EQ(w.store().cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{ID});
}

// The type-47 record every world's store takes (system overlay 2's, as the
// game's loading states it) gives the gunner its death sound, so that a
// gunner shot down or drowned dies its standard death (its sound played, its
// body handed to common dying), and its carrying slot lets the dying body
// fall; the record alone leaves the sound unknown and the death is refused
// at the type.
TEST(SampleInstallation, TheTypeFortySevenRecordLetsItsGunnerDieItsStandardDeath) {
  namespace o47 = qel_game::ordinary_type47;
  using qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  using OKind = o47::Type47CommonDyingTickOutcome::Kind;
  constexpr std::uint32_t GUNNER = 2;
  constexpr std::uint32_t DRY_SURFACE = static_cast<std::uint32_t>(-1000 * 256);
  for (const bool stated : {true, false}) {
    SCOPED_TRACE(stated ? "stated" : "as read");
    std::vector<EntityTypeRuntimeMetadata> rows = system_type_rows();
    ASSERT_GT(rows.size(), 47u);
    if (stated) qel_game::entity::in_play_construction::state_type_records(rows);

    o47::test_gunner::LevelOneGunnerWorld w(GUNNER, rows[47]);
    const o47::Type47DeathResult death =
        o47::publish_fresh_level_one_type47_standard_death(w.store, GUNNER, rows[47], w.fx);
    if (!stated) {
      ASSERT_FALSE(death);
      EXPECT_EQ(death.error().error, o47::Type47CommonDyingPublicationError::DeathSoundMetadataMismatch);
      continue;
    }
    ASSERT_TRUE(death) << o47::debug_text(death.error());
    const auto* published = std::get_if<o47::Type47DyingPublished>(&*death);
    ASSERT_NE(published, nullptr);
    const auto* health = w.store.find_entity(GUNNER)->health_state.known_value();
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(*health, 0u);
    ASSERT_FALSE(w.fx.events.empty());
    const auto* sound = std::get_if<qel_game::world_fx::PositionalSoundEvent>(&w.fx.events.back());
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->sound_id, o47::TYPE47_DEATH_SOUND);

    // The dying body's first frame runs.
    const qel_game::Type47CommonDyingOwner owner{published->owner.entity_id, published->owner.authored_spawn_index,
                                            published->owner.visit_task};
    o47::Type47CommonDyingTickOutcome out;
    for (int i = 0; i < 64; ++i) {
      out = o47::tick_type47_common_dying_owner(w.store, owner, DRY_SURFACE, 20000, w.fx);
      if (out.kind != OKind::Waited) break;
    }
    EXPECT_EQ(out.kind, OKind::Executed) << o47::debug_text(out);
  }
}

TEST(SampleInstallation, DisplayTiersDifferOnlyInTheirLayoutTables) {
  constexpr std::uint32_t kScreens[3][2] = {{640, 480}, {800, 600}, {1024, 768}};
  constexpr std::size_t kInvariant[] = {0, 1, 2, 3, 4, 5, 10, 13, 14, 15, 16, 17};
  for (int n : {2, 3}) {
    const auto first = OvlFile::parse(overlay(1, n));
    ASSERT_TRUE(first);
    const auto words = [](const qel_formats::ovl::OvlSection& s) {
      EXPECT_EQ(s.header_value, s.data.size());
      return qel_formats::system::parse_fixup_table(s.data).entries;
    };
    for (int tier = 1; tier <= 3; ++tier) {
      const auto file = OvlFile::parse(overlay(tier, n));
      ASSERT_TRUE(file);
      for (std::size_t k = 2; k < file->sections.size(); ++k) {
        EXPECT_EQ(file->sections[k].header_value, first->sections[k].header_value) << tier << "X" << n << " " << k;
        EXPECT_EQ(file->sections[k].data, first->sections[k].data) << tier << "X" << n << " " << k;
      }
      const auto data = words(file->sections[0]);
      const auto points = words(file->sections[1]);
      if (n == 2) {
        ASSERT_EQ(data.size(), 6u);
        EXPECT_EQ(points.size(), 13u);
        EXPECT_EQ(data[2], kScreens[tier - 1][0]);
        EXPECT_EQ(data[3], kScreens[tier - 1][1]);
      } else {
        ASSERT_EQ(data.size(), 18u);
        EXPECT_EQ(points.size(), 35u);
        const auto base = words(first->sections[0]);
        for (std::size_t k : kInvariant) EXPECT_EQ(data[k], base[k]) << tier << " word " << k;
      }
    }
  }
  // The 640 × 480 tier keeps the tables every tier had before.
  const auto three = OvlFile::parse(overlay(1, 3));
  EXPECT_EQ(three->sections[0].data, system3_values_section().payload);
  EXPECT_EQ(three->sections[1].data, system3_points_section().payload);
}

TEST(SampleInstallation, DiscImageHoldsTheInstallation) {
  // Any installation will do; the test kit's is quicker to write than the sample's.
  testkit::TempDir dir;
  testkit::write_game_files(dir / "install");
  for (int track = 2; track <= 11; ++track) {
    const std::vector<std::int16_t> samples(2 * 11025, static_cast<std::int16_t>(track));
    testkit::write_file(dir / "install" / "cdaudio" / fmt::format("track{:02}.wav", track), testkit::cd_wav(samples));
  }
  write_disc_image(dir / "install", dir / "disc");
  const auto disc = qel_game::setup::disc::DiscImage::open(dir / "disc" / "Kalto.cue");
  ASSERT_TRUE(disc.has_value()) << disc.error();
  EXPECT_TRUE(disc->notes.empty());
  EXPECT_EQ(disc->allowlist.size(), 215u);
  for (const char* file : {"PRELOAD.DAT", "Overlay/1X13XX.OVL", "BANNERLO.AVI"}) {
    EXPECT_EQ(disc->read_file(file), testkit::read_file(dir / "install" / file)) << file;
  }
  ASSERT_EQ(disc->audio_tracks.size(), 10u);
  // Each track holds the tone of the installation's WAV file: 44100 bytes, padded to whole sectors.
  const Bytes bin = testkit::read_file(dir / "disc" / "Kalto.bin");
  for (const auto& track : disc->audio_tracks) {
    ASSERT_EQ(track.end_sector - track.first_sector, 19u) << track.number;
    const auto at = static_cast<std::ptrdiff_t>(track.first_sector * 2352);
    const Bytes start(bin.begin() + at, bin.begin() + at + 4);
    EXPECT_EQ(start, (Bytes{track.number, 0, track.number, 0})) << track.number;
  }
}

// What a run does with the installation: open the session with the menus,
// install the first world and build its radar and map icons.
TEST(SampleInstallation, FirstWorldStartsWithItsRadar) {
  testkit::TempDir dir;
  testkit::write_file(dir / "PRELOAD.DAT", preload());
  std::filesystem::create_directories(dir / "Overlay");
  for (int id : {3, 6, 13}) testkit::write_file(dir / "Overlay" / fmt::format("1X{}XX.OVL", id), overlay(1, id));
  auto session = qel_game::session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  ASSERT_TRUE(session->load_level_by_id(13, 1));
  auto& cache = session->cache();
  EXPECT_EQ(cache.layers().size(), 10u);  // 7 embedded, the menus, the world's companion and the world
  qel_formats::world_random::WorldRandom random{1};
  auto covered = cache.initialize_level_terrain_radar(random);
  ASSERT_TRUE(covered) << covered.error().to_string();
  EXPECT_GT(*covered, 1000u);
  EXPECT_EQ(cache.terrain_radar->coverage_radius, static_cast<std::int32_t>(kRadarCoverageRadius));
  const auto radar = qel_game::gameplay_radar::GameplayRadar::from_cache(cache, 1);
  ASSERT_TRUE(radar) << "the HUD's radar panel and map";
  EXPECT_EQ(radar->tables.width, kRadarRaster);
  EXPECT_EQ(radar->map_width, 512u);
  // Only the player's craft (type 46) carries a map icon.
  ASSERT_EQ(radar->icons.size(), 1u);
  const auto& icon = radar->icons.at(46);
  EXPECT_EQ(icon.width, 8);
  EXPECT_EQ(icon.height, 8);
  EXPECT_TRUE(cache.global_model_by_name("player4"));
  EXPECT_EQ(qel_formats::anim_sound::SoundPool::from_tables(cache.global_sound_tables()).size(),
            cache.global_sound_tables()[0]->slots.size() + cache.global_sound_tables()[1]->slots.size());
}

// A session over the installation's worlds of tier 1, in `dir`, with the
// radar overlay's global models loaded.
std::optional<qel_game::session::GameSession> every_world_session(const testkit::TempDir& dir) {
  testkit::write_file(dir / "PRELOAD.DAT", preload());
  std::filesystem::create_directories(dir / "Overlay");
  for (int id = 3; id <= 50; ++id) {
    if (id == 4 || id == 5 || id == 12) continue;
    testkit::write_file(dir / "Overlay" / fmt::format("1X{}XX.OVL", id), overlay(1, id));
  }
  auto session = qel_game::session::GameSession::init(dir.path());
  EXPECT_TRUE(session) << session.error().to_string();
  if (!session || !session->load_auxiliary_ovl(3, 1)) return std::nullopt;
  return std::move(*session);
}

// The people (type 9) and the workers (type 8) a world holds wear models its
// loaded overlays reach: a person whose model is missing stops the Main Base's
// contact with it, and with every body after it, each frame.
TEST(SampleInstallation, EveryWorldsPeopleAndWorkersWearModelsItLoads) {
  testkit::TempDir dir;
  auto session = every_world_session(dir);
  ASSERT_TRUE(session);
  for (int level = 13; level <= 50; ++level) {
    SCOPED_TRACE(fmt::format("world {}", level));
    ASSERT_TRUE(session->load_level_by_id(level, 1));
    const auto& cache = session->cache();
    const auto models = cache.global_entity_model_table();
    const auto& spawns = cache.level_layer()->level.level_desc.value().entities;
    for (const auto& spawn : spawns) {
      const std::uint32_t type = spawn.u32_at_0x04;
      if (type != 8 && type != 9) continue;
      ASSERT_LT(type, models.size());
      for (const std::uint16_t model : models[type]) {
        EXPECT_NE(cache.global_model(model), nullptr) << "type " << type << " model " << model;
      }
    }
  }
}

// The bodies that meet the landscape wear models whose terrain test runs:
// only spheres can touch the landscape, and a model drawn as planes would
// refuse the body's surface contact every frame. So the models the dying
// ground creatures, the rolling boulders and the type-13 and type-57 flyers
// wear, each sunk into flat ground, touch it.
TEST(SampleInstallation, EveryBodyThatMeetsTheLandscapeMeetsItAsSpheres) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> worn = {
      {16, qel_game::entity::INTRO2_TYPE16_MODEL},
      {17, qel_game::intro2_type17::INTRO2_TYPE17_MODEL},
      {3, qel_game::rolling_boulder::BOULDER_MODEL},
      {27, qel_game::rolling_boulder::FLAGGED_BOULDER_MODEL},
      {13, qel_game::intro2_type13::TYPE13_MODEL},
      {57, qel_game::intro2_type57::TYPE57_MODEL}};
  // The ground creatures' own records, which their births check.
  for (const std::uint32_t type : {18u, 26u, 28u, 30u, 33u, 76u, 77u, 122u}) {
    const auto& header = testkit::ground_family_type(type).header;
    worn.emplace_back(type, static_cast<std::uint16_t>(header[12] | header[13] << 8));
  }
  testkit::TempDir dir;
  auto session = every_world_session(dir);
  ASSERT_TRUE(session);
  for (const std::uint32_t overlay : {6u, 7u}) ASSERT_TRUE(session->load_auxiliary_ovl(overlay, 1)) << overlay;
  const auto& cache = session->cache();
  qel_formats::terrain::TerrainGrid flat;
  flat.cells.assign(qel_formats::terrain::CELL_COUNT, qel_formats::terrain::TerrainCell{});
  // 64 raw units below the ground: a body standing on its feet sinks into it.
  constexpr std::uint64_t IN_THE_GROUND = 128 | std::uint64_t{0xFFC0} << 16 | std::uint64_t{128} << 32;
  for (const auto& [type, model] : worn) {
    const qel_formats::models::ModelEntry* entry = cache.global_model(model);
    ASSERT_NE(entry, nullptr) << "type " << type << " model " << model;
    const auto touched = entry->collide_terrain_raw_oriented(flat, IN_THE_GROUND, qel_formats::models::IDENTITY, {});
    EXPECT_TRUE(touched && touched->has_value())
        << "type " << type << " model " << model << ": "
        << (touched ? std::string("no touch") : qel_formats::models::to_string(touched.error()));
  }
}

// The effects player of a run takes the session's global sound tables: every
// slot but the unused ones resolves to a sample it can play.
TEST(SampleInstallation, SoundTablesMakeTheEffectsPlayer) {
  testkit::TempDir dir;
  testkit::write_file(dir / "PRELOAD.DAT", preload());
  std::filesystem::create_directories(dir / "Overlay");
  testkit::write_file(dir / "Overlay" / "1X3XX.OVL", overlay(1, 3));
  auto session = qel_game::session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  const auto tables = session->cache().global_sound_tables();
  ASSERT_EQ(tables.size(), 2u);
  auto sound = qel_render::sound::SoundManager::from_tables(tables, 1.0f, qel_render::sound::SoundOutput::Pulled);
  ASSERT_TRUE(sound) << sound.error();
  auto& m = **sound;
  const auto pool = qel_formats::anim_sound::SoundPool::from_tables(tables);
  ASSERT_EQ(m.sample_count(), pool.size());
  for (std::size_t i = 0; i < pool.size(); ++i) {
    const bool unused = pool.entries()[i].slot->tag == qel_formats::anim_sound::Unused;
    EXPECT_EQ(m.play_specs()[i].has_value(), !unused) << i;
    if (!unused) {
      EXPECT_TRUE(m.play_looping(i, {})) << i;
    }
    m.stop_all();
  }
}

// The saves a run finds in the installation: an arrival checkpoint in the
// first world and a portable save in the second, read from the data folder's
// saves; and the arrival points of every campaign world.
TEST(SampleInstallation, HoldsSavesAndTheCampaignsArrivals) {
  testkit::TempDir dir;
  write_installation(dir / "data");
  const auto slot00 = testkit::read_file(dir / "data" / "saves" / "Slot00");
  ASSERT_EQ(slot00.size(), 2048u);
  EXPECT_EQ(Bytes(slot00.begin(), slot00.begin() + 8), (Bytes{0x05, 0, 0, 0, 0x32, 0xF0, 0xDE, 0x37}));

  std::filesystem::create_directory(dir / "bin");
  const qel_game::save::SavePathContext context{dir / "bin", dir / "data", std::nullopt};
  const auto checkpoint = qel_game::save::load_slot_from(context, 0);
  EXPECT_EQ(checkpoint.entry.kind, qel_game::save::SaveSlotEntry::Kind::Loaded);
  EXPECT_EQ(checkpoint.path, dir / "data" / "saves" / "Slot00");
  EXPECT_FALSE(checkpoint.first_release);
  EXPECT_EQ(checkpoint.entry.slot->level_id, 13u);
  EXPECT_EQ(checkpoint.entry.slot->level_name, "Green Harbour 1");
  const auto portable = qel_game::save::load_slot_from(context, 1);
  EXPECT_EQ(portable.entry.kind, qel_game::save::SaveSlotEntry::Kind::Loaded);
  EXPECT_EQ(portable.path, dir / "data" / "saves" / "slot_1.json");

  using qel_game::campaign_transition::arrivals::CampaignArrivalCatalog;
  for (std::uint32_t tier = 0; tier < kTiers; ++tier) {
    const auto catalog = CampaignArrivalCatalog::load(dir / "data", tier);
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->entries.size(), 70u) << "two routes from each world but the first";
  }
  testkit::write_file(dir / "data" / "Overlay" / "2X20XX.OVL", testkit::OvlWriter().bytes());
  EXPECT_EQ(CampaignArrivalCatalog::load(dir / "data", 2).error(), "campaign OVL 20: missing Section13");
}

}  // namespace
}  // namespace sample
