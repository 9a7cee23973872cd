#include "content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <span>
#include <vector>

#include "menu_fonts.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/flow/attract_demo.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/intro2_test_level.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/flyer_types.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "testkit/four_choice_person.hpp"
#include "testkit/type123_person.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/intro2_type17_type.hpp"
#include "testkit/walker_types.hpp"
#include "testkit/type13_type.hpp"
#include "testkit/type47_type.hpp"
#include "testkit/type38_family_types.hpp"
#include "testkit/type43_types.hpp"
#include "testkit/type93_materialiser_type.hpp"
#include "testkit/type10_family_types.hpp"
#include "testkit/meteor_type.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/families/native_type43/native.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"
#include "qel_game/flow/campaign_failure.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "system_values.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/cleansing_vehicle_type.hpp"
#include "testkit/class0_types.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/portable_radar_world.hpp"
#include "testkit/rolling_boulder_world.hpp"
#include "testkit/swimmer_types.hpp"
#include "testkit/synthetic_level.hpp"
#include "testkit/tractor_beam_type.hpp"

namespace sample {

namespace {

using testkit::OvlWriter;
using testkit::SyntheticLevel;

constexpr int kFirstLevel = 13;
constexpr int kLastLevel = 48;
// The opening story that a new game plays before the first world.
constexpr int kOpeningStoryLevel = 50;
// The closing scene after the last world.
constexpr int kClosingSceneLevel = 49;
// The arena a network game hosts when no arena is chosen: the game builds it
// outside the campaign, so it needs its landscape (as do the attract demo's
// worlds, below).
constexpr int kHostedArenaLevel = 29;
// The drag of the air in the worlds that have one: one step takes
// floor(drag × step / (mass × 8)) / 2^15 of a body's velocity, and for the
// lightest bodies that feel it (the workers and people, of mass 10) on the
// longest step the scheduler grants (125 ms) this takes 31,250 of 32,768.
// Any more and their velocity overshoots and swings ever wider.
constexpr std::uint32_t kAirDrag = 20;
// The flyers' world holds no one lighter than its flyers (mass 60), and
// they need thicker air: a flyer keeps its height only by pitching its nose
// against its clearance, and the air's drag is all that damps that swing.
// From a drag of 70 each flyer, whatever thrust it draws, settles at its
// hover height within six seconds; 80 leaves room for the hills. (Mass 60
// on a 125 ms step takes 20,833 of 32,768.)
constexpr std::uint32_t kFlyerAirDrag = 80;
// A plain world whose trophy is won within a time limit: while it runs, the
// HUD shows the clock counting down.
constexpr int kTimeTrophyLevel = 35;
constexpr std::uint32_t kTimeTrophySeconds = 90;
// A world kept for the hive that a completed world's rebuild kills again: no
// route, attract demo or arena leads there.
constexpr int kHiveWorldLevel = 34;
// The world of the ground families 12, 30, 31 and 76.
constexpr int kGroundFamiliesLevel = 31;
// The type-38 family's world (types 38, 129, 119, 32, 2, 107 and 121).
constexpr int kType38FamilyLevel = 30;
// The ground families wear their own models: types 76, 77 and the type-31
// family models of overlay 3 (up to 304), types 12 and 127 model 684 of
// overlay 7, and the type-30 family models 1042 and 1171, which the game
// numbers in the ranges of overlays 9 and 10. A world loads one companion,
// and a number goes to the first loaded overlay whose models reach it:
// overlay 7's models run on to 1171, so that all four families wear their own
// models in a world of that companion, and so do overlay 6's, the companion
// of the other worlds (the first world's type-12, 30 and 33 actors among
// them, and the ground families' world, whose type-35 actor throws meteors of
// overlay 6's model 560).
constexpr std::uint16_t kLastGroundFamilyModel3 = 304;
constexpr std::uint16_t kType12Model = 684;
constexpr std::uint16_t kLastType30FamilyModel = 1171;
// Type 43 wears model 1185, which overlays 6 and 7 both reach.
constexpr std::uint16_t kType43Model = qel_game::native_type43::TYPE43_DESCRIPTOR;
constexpr int kType12ModelOverlay = 7;
constexpr std::uint16_t kType12ModelOverlayBase = 563;
// Overlay 8's models (from global model 693 on) reach the type-123 persons'
// 889. Their world keeps overlay 6 for its companion, whose models reach it
// as well and, beyond it, the made-up actors' models.
constexpr int kType123ModelOverlay = 8;
constexpr std::uint16_t kType123ModelOverlayBase = 693;
// The gun turrets' world: four type-92 turrets about the player's arrival.
constexpr int kGunTurretLevel = 25;
// The working factories' world: a producer that needs no staff and one that
// waits for two scientists who never come.
constexpr int kFactoryLevel = 16;
// The wreckers' world: type-2 creatures by a row of furniture, and type-28 creatures.
constexpr int kFurnitureLevel = 22;
// The cleansing vehicles' world: one vehicle on land among infected cells,
// another in its harmful sea.
constexpr int kCleansingVehicleLevel = 40;
constexpr std::size_t kCleansingVehicleEntry = 49;
constexpr std::size_t kExplodingRingEntry = 60;
// The fish world: two schooling fish (type 22) and a shark (type 25) in the
// sea nearest the player's arrival. The swimmers wear system overlay 2's
// model 5, loaded in every world.
constexpr int kFishLevel = 41;
// The infecting fish's world: a type-37 fish in the sea nearest the player's
// arrival, which now and then infects the terrain it swims over.
constexpr int kInfectingFishLevel = 43;
constexpr std::uint32_t kInfectingFishType = 37;
// A made-up record's type whose kind the attract demo's craft hunts.
constexpr std::uint32_t kAttractTargetType = 0;
// The boulders' world: a type-27 and a type-3 rolling boulder on the
// steepest slopes of the land about the player's arrival.
constexpr int kBoulderLevel = 42;
constexpr std::uint16_t kBoulderExtent = 192;
// A portable radar (type 83) stands on level land in the same world; its
// model 79 is as high as this.
constexpr std::uint16_t kPortableRadarExtent = 64;
// The flyers' world: two flyers each of types 15, 39, 87 and 108 in the air
// about the player's arrival. Types 15 and 39 are system overlay 2's, 87 and
// 108 the radar overlay's; their models lie in overlay 3 (270, 276, 287) and
// in overlay 7 (1167), the world's companion.
constexpr int kFlyerLevel = 47;
constexpr std::uint32_t kFlyerTypes[] = {15, 39, 87, 108};
// Beside them three flyers each of types 14 and 41 (system overlay 2's),
// wearing models 277 (overlay 3) and 1291 (overlay 7), farther out: the
// type-41s more than their 512-unit threat box from the player and from
// each other.
constexpr std::uint32_t kFlockingFlyerTypes[] = {14, 41};
constexpr std::size_t kFlockingFlyersPerType = 3;
constexpr std::uint16_t kType41FlyerModel = 1291;
constexpr std::uint16_t kType41FlyerRadius = 128;
// The models of the ground families whose dying bodies meet the landscape
// (types 28, 18, 16, 26, 76, 77, 58 and 122 in overlay 3; 30 and 33, the
// type-30 family's, in overlays 6 and 7) meet it as a sphere as wide as the
// box they were drawn as, standing on the body's feet: the craft's shots meet
// them where they met the box, and a dying body comes to rest on the ground
// under it. Only spheres can touch the landscape: a body drawn as planes
// would never meet it.
constexpr std::uint16_t kOverlay3DyingGroundModels[] = {31, 35, 257, 267, 269, 271, 273, 274};
constexpr std::uint16_t kType30FamilyModels[] = {1042, kLastType30FamilyModel};
// The other flyers' models meet the landscape as the type-41 flyer's does,
// as a sphere, here as wide as the model's box: a flyer that comes down
// touches the ground and rests on it, and the craft's shots meet it where
// they met the box. Types 87, 15, 14 and 39 wear overlay 3's, type 108
// overlay 7's.
constexpr std::uint16_t kOverlay3FlyerModels[] = {270, 276, 277, 287};
constexpr std::uint16_t kType108FlyerModel = 1167;
// The type-13 gunner's model (291) and type 57's (122), both overlay 3's,
// meet the landscape so too: a gunner that sinks toward the ground is pushed
// out of it, where a body drawn as planes would fall through.
constexpr std::uint16_t kOverlay3GunnerModels[] = {qel_game::intro2_type57::TYPE57_MODEL,
                                                   qel_game::intro2_type13::TYPE13_MODEL};
// The type-10 family's world: two actors each of types 5, 29, 55 and 80 in
// the air within 3,000 raw units of the player's arrival, on a landscape.
// Types 5, 29 and 55 are system overlay 2's, 80 the radar overlay's; their
// models (258, 351, 1028, 1122) lie in overlays 3 and 6.
constexpr int kType10FamilyLevel = 48;
constexpr std::uint32_t kType10FamilyTypes[] = {5, 29, 55, 80};
// The family's models meet the landscape as a sphere each, as a flyer's
// surface contact requires.
constexpr std::uint16_t kType10FamilyModels[] = {258, 351, 1028, 1122};
constexpr std::uint16_t kType10FamilySphereRadius = 100;
// The gunners' world, on its landscape: four type-13 gunners in the air
// about the player's arrival.
constexpr int kType13Level = 26;
// The first world's type-13 gunner, in the place of one of its idle records.
constexpr std::uint32_t kFirstWorldGunnerRecord = 7;
// The first world's level-one type-47 gunners: records 11 to 13, within
// their 1,792-unit guard radius of the craft's start, south of it and away
// from the Main Base.
constexpr std::array<std::array<std::uint16_t, 3>, 3> kFirstWorldType47Gunners{
    {{11, 0x4D00, 0x3400}, {12, 0x4800, 0x3600}, {13, 0x5200, 0x3600}}};
// The type-12 ground actor that record 12 made up stands where it stood, in
// the place of an idle record (the first world holds exactly 35 records).
constexpr std::uint32_t kFirstWorldType12Record = 3;
constexpr std::uint16_t kFirstWorldType12X = 0x9000, kFirstWorldType12Z = 0x7000;
// The first world's type-17 beacon follower (the first of records 17 to 20).
constexpr std::uint32_t kFirstWorldFollowerRecord = 17;
// Its height: the ground's where it stands, above the sea.
constexpr std::int16_t kFirstWorldFollowerHeight = 1344;
// The level ground it stands on, in steps of 32 raw units.
constexpr std::int8_t kFirstWorldFollowerGround = kFirstWorldFollowerHeight / 32;
// An idle type the first world's records 5 and 10 take in their made-up
// places, which would be a type-5 and a type-10 flyer of the type-10 family:
// a made-up type of no family, which no step takes (its record 1 is one).
constexpr std::uint32_t kFirstWorldIdleType = 1;
constexpr std::size_t kFirstWorldIdleFlyerRecords[] = {5, 10};
// A campaign world's record 5, a type-5 flyer of the family.
constexpr std::size_t kFamilyWorldIdleFlyerRecord = 5;
constexpr std::size_t kType13Gunners = 4;
// The walkers' world: two actors each of types 16, 128, 58 and 94 on land.
constexpr int kWalkerLevel = 37;
// The type-47 gunners' world, on its landscape: four authored gunners on
// land within their 1,792-unit guard radius of the player's arrival.
constexpr int kType47Level = 27;
constexpr std::size_t kType47Gunners = 4;
constexpr std::uint32_t kType47Type = 47;

// The type-17 world: six type-17 actors on land, in a row far from the
// player's arrival, with nobody near them.
constexpr int kType17Level = 46;
constexpr std::size_t kType17Actors = 6;
constexpr std::uint16_t kFlyerHeight = 0x1400;
// The flyers' world's flyers start this high above the ground under them,
// in the band where their flight settles.
constexpr std::int32_t kFlyerClearance = 1152;
// The type-10 family hovers low: placed just above its hover height, it does
// not strike the ground from a long fall.
constexpr std::uint16_t kType10FamilyHeight = 0x500;
constexpr std::size_t kType17Entry = 17;
// The world of types 53 and 26: four type-53 actors on land in a row of
// their own, and four type-26 actors in another; its own type table holds
// both types' records.
constexpr int kType53Type26Level = 38;
constexpr std::uint32_t kType53Entry = 53;
constexpr std::size_t kType53Actors = 4;
constexpr std::uint32_t kType26Entry = 26;
constexpr std::size_t kType26Actors = 4;
// The class-0 world: a queen, a flare generator, sea-level hosts of types 54
// and 118 and a type-89 changer that raises the sea by 100 raw units, on land
// about the player's arrival, where the changer stays in view.
constexpr int kClass0Level = 44;
// The level abort's world: lit land about the player's arrival with static
// objects of kinds 8 and 10, a loss record that is met at once, two type-54
// hosts, a type-68 body and a type-111 gate. Its object 31 burns (kind 10);
// object 2 is one the abort leaves unmarked (kind 8).
constexpr int kMainBaseAbortLevel = 45;
constexpr std::uint8_t kAbortBurningObject = 31;
constexpr std::uint8_t kAbortUnmarkedObject = 2;
constexpr std::uint32_t kClass0SystemTypes[] = {36, 54};
// The remote beamer, a class-0 host that beams the people it touches to the
// Main Base.
constexpr std::uint32_t kRemoteBeamerType = 74;
constexpr std::uint32_t kClass0RadarTypes[] = {89, 110, 118, kRemoteBeamerType};
constexpr std::uint32_t kZeroRecordType = 68;
constexpr std::uint32_t kAutobotType = 64;
constexpr std::uint32_t kFirstSwimmerType = 19;
constexpr std::uint32_t kLastSwimmerType = 25;
constexpr std::uint16_t kSwimmerModel = 5;
constexpr std::uint32_t kSchoolingFishType = 22;
constexpr std::uint32_t kSharkType = 25;
// Where the player arrives in a world started by its number: cell (77, 58).
constexpr std::size_t kPlayerArrivalCellX = 77;
constexpr std::size_t kPlayerArrivalCellZ = 58;
// The auxiliary overlay that carries the radar projection tables.
constexpr int kRadarOverlay = 3;
// The auxiliary overlay whose models start at global model 324, and the
// meteor's size within it.
constexpr int kMeteorModelOverlay = 6;
constexpr std::uint16_t kMeteorModelOverlayBase = 324;
constexpr std::uint16_t kMeteorRadius = 256;
constexpr int kBackdropOverlay = 51;
// The overlay numbers of the first six embedded overlays; the seventh has none.
constexpr int kEmbeddedSlots[] = {0, 1, 2, 4, 5, 12};
constexpr const char* kWorlds[] = {"Green Harbour", "Ash Ridge",  "Salt Flats",
                                   "Coral Reach",   "Iron Delta", "Glass Mesa"};

// Entity types the level construction looks up by number: the player's craft
// (type 46, system overlay 2's entry 46), the program the attract-mode craft
// flies (type 51) and the gate helper (type 111, overlay 3's entry 47).
constexpr std::size_t kPlayerCraftEntry = 46;
// The craft's models, global numbers of the auxiliary overlay 3 (from 13 on).
constexpr std::uint16_t kPlayerCraftModel = 41;
constexpr std::uint16_t kPlayerWreckModel = 67;
constexpr std::uint16_t kOverlay3FirstModel = 13;
// The Main Base's standing and destroyed models (overlay 3's), and how many
// points each fires its staged explosions at.
constexpr std::uint16_t kMainBaseModel = 286;
constexpr std::uint16_t kMainBaseWreckModel = 225;
// The working factory's standing model; it wrecks into the Main Base's 225.
constexpr std::uint16_t kWorkingFactoryModel = 210;
constexpr std::size_t kMainBaseEffectPoints = 8;
constexpr std::uint16_t kPlayerSphereRadius = 400;
// The type-17 walkers' model (global 256) meets the landscape as a sphere
// standing on its feet: a dying body comes to rest on the ground under it.
constexpr std::uint16_t kType17Model = 256;
constexpr std::uint16_t kType17SphereRadius = 96;
constexpr std::size_t kAttractProgramEntry = 51;
constexpr std::size_t kGateHelperEntry = 47;
// Global type 67, the hive: overlay 3's entry 3; type 66, the working
// factory, its entry 2.
constexpr std::size_t kHiveEntry = 3;
constexpr std::size_t kWorkingFactoryEntry = 2;
// Overlay 2's entries 6, 9 and 61: the Main Base, the people and the power-up.
constexpr std::size_t kMainBaseEntry = 6;
constexpr std::uint32_t kMainBaseCapability = 0x20;
constexpr std::uint32_t kBroadcastVictim = 0x4000;
constexpr std::size_t kPeopleEntry = 9;
constexpr std::size_t kPowerUpEntry = 61;

// The people's level-one record (the level-one check leaves a person's damage
// profile free), shrugging off the smallest impacts on channel 1, up to 64
// raw: a person that walks into its Main Base meets it with a small pair
// damage (6 at a walk), and the base converts only a person whom that damage
// does not hurt. A hard blow still hurts nearly in full.
constexpr std::uint32_t kPersonImpactThreshold = 64;
testkit::CollisionSpec sample_person_type() {
  constexpr std::size_t kImpactChannel = 1;
  testkit::CollisionSpec person = testkit::level_one_person_type();
  person.u32_at(testkit::level_one_offsets::DAMAGE_PROFILE + 4 * kImpactChannel, kPersonImpactThreshold);
  return person;
}

// The hive's live and dying models (overlay 3's).
constexpr std::uint16_t kLiveHiveModel = 30;
constexpr std::uint16_t kDyingHiveModel = 31;
// Its death sound names no slot of the global pool (112 slots), so the world
// audio pass reports it when the hive dies within hearing.
constexpr std::uint16_t kHiveDeathSound = 500;
// Where the hive stands in its world: cell (0x84, 0x80), on the island.
constexpr std::uint16_t kHiveX = 0x8480;
constexpr std::uint16_t kHiveZ = 0x8080;
// The type-38 family's world: its landscape, and on land well away from the
// middle of the island, where the player arrives, two actors each of types
// 38, 129, 119 and 32 and one of type 2 in a row, and the turrets 107 and
// 121 a further 8,192 units south of it.
void add_type38_family_world(SyntheticLevel& s) {
  constexpr std::uint32_t kWalkers[] = {38, 38, 129, 129, 119, 119, 32, 32, 2};
  constexpr std::uint32_t kTurrets[] = {107, 121};
  constexpr std::uint16_t kRowZ = 0x5400;
  // The world's third record is of type 2 already: it is the row's last walker.
  constexpr std::size_t kTypeTwoRecord = 2;
  s.terrain = true;
  s.land_under_given_spawns = true;
  s.companion = kType12ModelOverlay - 5;
  const std::size_t first = s.spawns;
  s.spawns += std::size(kWalkers) - 1 + std::size(kTurrets);
  for (std::size_t i = 0; i < std::size(kWalkers); ++i) {
    const auto x = static_cast<std::uint16_t>(0x4000 + 0x0A00 * i);
    const std::size_t record = kWalkers[i] == 2 ? kTypeTwoRecord : first + i;
    testkit::LevelDescWriter::Spawn actor;
    s.spawn_overrides[record] = actor.entity_type(kWalkers[i]).spawn_index(record).position(x, 0, kRowZ);
  }
  for (std::size_t i = 0; i < std::size(kTurrets); ++i) {
    const std::size_t record = first + std::size(kWalkers) - 1 + i;
    const auto x = static_cast<std::uint16_t>(0x5000 + 0x1000 * i);
    testkit::LevelDescWriter::Spawn turret;
    s.spawn_overrides[record] = turret.entity_type(kTurrets[i]).spawn_index(record).position(x, 0, kRowZ + 0x2000);
  }
}

// The first world's record 26 is a type-26 creature: the world's type table
// carries the type's own record, which its birth checks, and the record wears
// the type's own models (its birth refuses any other), standing on the ground
// where the made-up record stood.
constexpr std::size_t kFirstWorldType26Record = 26;
void add_first_world_type26(SyntheticLevel& s) {
  s.collision_overrides[kType26Entry] = testkit::ground_family_type(kType26Entry);
  s.spawn_overrides[kFirstWorldType26Record] = testkit::LevelDescWriter::Spawn{}
                                                   .entity_type(kType26Entry)
                                                   .spawn_index(kFirstWorldType26Record)
                                                   .position(0, 0, 0);
  s.spawns_at_made_up_places.insert(kFirstWorldType26Record);
}

// The first world's type-16 walker, record 29: the world's type table
// carries the walker's own record, which its birth checks, and the record
// wears the type's own models, on the ground where record 16's made-up
// type-16 body stood.
constexpr std::size_t kFirstWorldWalkerRecord = 29;
constexpr std::uint32_t kWalkerType = 16;
constexpr std::uint16_t kFirstWorldWalkerX = 0x5700, kFirstWorldWalkerZ = 0x5600;
void add_first_world_walker(SyntheticLevel& s) {
  s.collision_overrides[kWalkerType] = testkit::walker_type(kWalkerType);
  s.spawn_overrides[kFirstWorldWalkerRecord] = testkit::LevelDescWriter::Spawn{}
                                                   .entity_type(kWalkerType)
                                                   .spawn_index(kFirstWorldWalkerRecord)
                                                   .position(kFirstWorldWalkerX, 0, kFirstWorldWalkerZ);
}

// The first world's type table reaches type 105, the children its type-31
// creature splits into, with the ground family's record; the types from 60
// on that the world bears keep the records the global table gives them (the
// power-up, the factories, the materialiser that delivers a factory's output,
// the ground families'). Its made-up spawns keep to the first 60 types.
constexpr std::size_t kFirstWorldTypes = 106;
constexpr std::size_t kLevelOneFactoryType = 66;
void extend_first_world_types(SyntheticLevel& s) {
  s.made_up_spawn_types = s.collision_entries;
  s.collision_entries = kFirstWorldTypes;
  s.collision_overrides[kPowerUpEntry] = testkit::level_one_power_up_type();
  s.collision_overrides[kLevelOneFactoryType] = testkit::level_one_working_factory_type();
  s.collision_overrides[qel_game::entity::type93_materialiser::MATERIALISER_TYPE] = testkit::type93_materialiser_type();
  for (const std::uint32_t type : testkit::GROUND_FAMILY_TYPES) {
    if (type >= s.made_up_spawn_types && type < s.collision_entries) {
      s.collision_overrides[type] = testkit::ground_family_type(type);
    }
  }
}

// The first world's infecting creatures: their type (global types 64 on are
// overlay 3's) and their records.
constexpr std::uint32_t kInfectingType = 109;
constexpr std::size_t kInfectingRecords[] = {24, 25, 34};
// World 20's power-up, a targetter (kind 60), its one record, at a height
// the craft hovers at.
constexpr int kPowerUpLevel = 20;
constexpr std::uint16_t kPowerUpX = 0x4D80;
constexpr std::int16_t kPowerUpY = 1888;
constexpr std::uint16_t kPowerUpZ = 0x4200;
constexpr std::uint8_t kPowerUpKind = 60;
constexpr std::size_t kPowerUpRecord = 0;

testkit::CollisionSpec player_craft_type() {
  using testkit::ByteWriter;
  testkit::CollisionSpec e;
  // The craft and its wreck.
  e.u16_at(12, kPlayerCraftModel).u16_at(14, kPlayerWreckModel);
  e.u16_at(16, kPlayerCraftModel).u16_at(18, kPlayerWreckModel);
  e.u16_at(4, 150);                                               // mass
  e.u32_at(8, 0x5);                                               // the craft (bit 0) and its pair-sound kind (bit 2)
  e.u32_at(20, 40000);                                            // health: a fresh craft's full hull
  // The craft's damage profile: the values a craft takes without a type of its own.
  constexpr std::array<std::uint32_t, 14> kProfile{0, 6000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 512};
  for (std::size_t i = 0; i < kProfile.size(); ++i) e.u32_at(24 + 4 * i, kProfile[i]);
  e.u32_at(192, 0x8);  // state policy
  e.u16_at(qel_game::gameplay_radar::MAP_ICON_SPRITE_OFFSET, kCraftMapIcon);
  e.component('A', testkit::propulsion_component(1400, -300, 3000));
  e.component('B', ByteWriter().i32(0).i32(500).bytes());
  e.component('C', ByteWriter().i16(150).i16(125).i32(0x900000).i16(100).i16(200).u8(1).u8(1).zeros(2).bytes());
  e.component('D', ByteWriter().i32(28).u8(1).u8(0).i16(0).i16(0).u8(0).u8(0).bytes());
  // An emitter without muzzles or a launch speed of its own: the targetter
  // follows the craft's shots at their weapons' own speeds.
  e.component('E', std::vector<std::uint8_t>(28, 0));
  // The hold: four slots, each led by a non-zero byte.
  std::vector<std::uint8_t> hold = {4, 0};
  for (int slot = 0; slot < 4; ++slot) hold.insert(hold.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  e.component('J', hold);
  e.trailer = {{1, 1, 24}};  // Player Control
  return e;
}

testkit::CollisionSpec attract_program_type() {
  testkit::CollisionSpec e;
  e.model_number(41);
  e.u32_at(192, 0x8);
  e.trailer = {{1, 1, 56}};  // Intro Sequence
  return e;
}

// The shared record of type 51, the copy of another player's craft in a
// network game: the flyer record of the peer craft, with the craft's mass,
// health and damage profile, so that a hit on the copy counts as a hit on
// the craft it shows.
testkit::CollisionSpec peer_craft_type() {
  testkit::CollisionSpec e = testkit::flyer_collision_type(kAttractProgramEntry);
  // The craft's mass (bytes 4-5), health (20-23) and damage profile (24-79).
  const testkit::CollisionSpec craft = player_craft_type();
  std::copy_n(craft.header.begin() + 4, 2, e.header.begin() + 4);
  std::copy_n(craft.header.begin() + 20, 60, e.header.begin() + 20);
  return e;
}

// The attract worlds' own craft: the player's craft, with what the flyer code
// flies a craft by (its flight table, its last component, its emitter and its
// choice header), and the program it flies: it searches and attacks.
testkit::CollisionSpec attract_craft_type() {
  namespace flyers = qel_game::intro2_flyers;
  // The period between its shots, which the flyer code leaves to the record.
  constexpr std::uint32_t kShotPeriodMicros = 600000;
  testkit::CollisionSpec e = player_craft_type();
  testkit::add_flyer_flight_records(e, *flyers::flyer_type_row(kPlayerCraftEntry));
  auto shots = flyers::FlyerEmitterFields::of(flyers::flyer_emitter_profile(kPlayerCraftEntry)->exact_descriptor());
  shots.a = kShotPeriodMicros;
  e.component('E', testkit::flyer_emitter_component(shots.descriptor()));
  e.component('O', std::vector<std::uint8_t>(4, 0));
  return e;
}

testkit::CollisionSpec attract_world_program_type() {
  testkit::CollisionSpec e = attract_program_type();
  e.trailer = {{1, 1, qel_game::entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET}};
  return e;
}

// An attract world's own type table reaches the program the attract craft
// flies, which the demo takes with the craft from the world's own records;
// its made-up spawns keep the types of its first records.
void add_attract_craft_types(SyntheticLevel& s) {
  s.made_up_spawn_types = s.collision_entries;
  s.collision_entries = kAttractProgramEntry + 1;
  s.collision_overrides[kPlayerCraftEntry] = attract_craft_type();
  s.collision_overrides[kAttractProgramEntry] = attract_world_program_type();
}

testkit::CollisionSpec gate_helper_type() {
  testkit::CollisionSpec e = testkit::class0_gate_type(20);
  e.u32_at(192, 0x20);  // stands on the terrain
  return e;
}

// The hive (type 67): a live model and a dying one, each with its copy; the
// Alien Hive behaviour; a death sound played when it dies (flag word 1, then
// the sound) and no attached voice.
testkit::CollisionSpec hive_type() {
  testkit::CollisionSpec e;
  e.u16_at(12, kLiveHiveModel).u16_at(14, kDyingHiveModel).u16_at(16, kLiveHiveModel).u16_at(18, kDyingHiveModel);
  e.u16_at(4, 400);     // mass
  e.u32_at(8, 0x10);    // capability flags: a hive
  e.u32_at(20, 2000);   // health
  e.u32_at(192, 0x20);  // stands on the terrain
  e.u16_at(152, 1).u16_at(154, kHiveDeathSound);
  e.trailer = {{1, 1, 46}};  // Alien Hive
  return e;
}

// The first world's Main Base record, where fresh level one has it.
testkit::LevelDescWriter::Spawn level_one_main_base() {
  testkit::LevelDescWriter::Spawn s;
  s.entity_type(6).spawn_index(6).position(0x5000, 0, 0x3C00).pose(0x2CCC, 0, 0);
  s.block = std::array<std::uint8_t, 88>{};  // the Main Base's parameter block: all zero
  return s;
}

// The first world's ordinary person, on land near the Main Base: a campaign
// world builds no person over the sea.
testkit::LevelDescWriter::Spawn level_one_person() {
  testkit::LevelDescWriter::Spawn s;
  // It wears the people's own model (558 in every slot), as a person must.
  return s.entity_type(9).spawn_index(9).position(0x4E00, 0, 0x3E00).pose(0x238B, 0, 0);
}

// The first world's people for the other first roots, each at a spawn with a
// captured person's profile (as every first-world person is: 9, 10, 14, 15,
// 16 or 22), in records that held made-up bodies. Records 14, 15 and 16 are
// born one after another, and the word each draws for its root follows from
// what the one before drew: record 14, beside the type-47 gunners south of
// the craft's start, runs away; record 15, with nothing near it, wanders;
// record 16, north of the start, near the craft but out of reach of the Main
// Base and the gunners, attracts attention. Record 22, on the western shore,
// is born before the infecting creatures beside it, sees nothing near and
// wanders. Record 27 is an idle one; record 29 the world's type-16 walker.
constexpr std::size_t kFirstWorldIdlePersonRecord = 27;
void add_first_root_people(SyntheticLevel& s) {
  constexpr std::array<std::array<std::uint16_t, 3>, 4> kPeople{{{14, 0x3E80, 0x3A00}, {15, 0x6D00, 0xB400}, {16, 0x3E80, 0x4600}, {22, 0x2C00, 0x4500}}};
  for (const auto& [record, x, z] : kPeople) {
    testkit::LevelDescWriter::Spawn person;
    s.spawn_overrides[record] = person.entity_type(9).spawn_index(record).position(x, 0, z);
  }
  s.made_up_spawn_type_overrides[kFirstWorldIdlePersonRecord] = kFirstWorldIdleType;
}

// The first world's type-47 gunners, in the gunner's own models (302), with
// the gunner's type record in the world's own table; and the
// made-up type-12 actor they displaced from record 12, in its place.
void add_first_world_type47_gunners(SyntheticLevel& s) {
  s.collision_overrides[kType47Type] = testkit::type47_collision_type();
  for (const auto& [record, x, z] : kFirstWorldType47Gunners) {
    s.spawn_overrides[record] = testkit::LevelDescWriter::Spawn{}.entity_type(kType47Type).spawn_index(record).position(x, 0, z);
  }
  s.spawn_overrides[kFirstWorldType12Record] = testkit::LevelDescWriter::Spawn{}
                                                   .entity_type(12)
                                                   .spawn_index(kFirstWorldType12Record)
                                                   .position(kFirstWorldType12X, 0, kFirstWorldType12Z);
}

// The first world's Main Base conversion: a person touching the Main Base
// (record 10) and, on the far side of the Main Base from the record-9 person,
// a working factory with room for two scientists and none yet (record 5),
// within the workers' job radius of the Main Base. Both records were idle.
constexpr std::size_t kFirstWorldConvertedPersonRecord = 10;
constexpr std::size_t kFirstWorldFactoryRecord = 5;
constexpr std::uint16_t kFirstWorldConvertedPersonX = 0x5100, kFirstWorldConvertedPersonZ = 0x3C00;
constexpr std::uint16_t kFirstWorldFactoryX = 0x4A00, kFirstWorldFactoryZ = 0x4200;
constexpr std::size_t kFirstWorldWorkerRecord = 8;
constexpr std::uint16_t kFirstWorldWorkerX = 0x9700, kFirstWorldWorkerZ = 0x4700;

testkit::LevelDescWriter::Spawn working_factory(std::size_t record, std::uint16_t x, std::uint16_t z,
                                                std::int32_t capacity, std::int32_t threshold,
                                                std::int32_t understaffed_limit, std::uint8_t template_flags) {
  testkit::ByteWriter block;
  block.u32(128018).i32(capacity).i32(threshold).i32(5'000'000).i32(-1000).i32(understaffed_limit);
  block.u8(template_flags).zeros(55).i32(1).i32(2);
  testkit::LevelDescWriter::Spawn spawn;
  spawn.entity_type(66).spawn_index(record).position(x, 0, z);
  std::array<std::uint8_t, 88> bytes{};
  const auto written = block.bytes();
  std::copy(written.begin(), written.end(), bytes.begin());
  spawn.block = bytes;
  return spawn;
}

// The first world's own factory, record 23: in the factory's own models,
// unturned, exactly where the first release placed it (x 87, z 58), on a cell
// lowered to its ground 3 units down, and waiting for its scientists. The
// world's sea lies just below that ground, so the factory stands above the
// water, as the first release's factory does.
constexpr std::size_t kLevelOneFactoryRecord = 23;
constexpr std::uint16_t kLevelOneFactoryX = 0x5700, kLevelOneFactoryZ = 0x3A00;
constexpr std::int16_t kLevelOneFactoryY = -0x300;
constexpr std::int16_t kFirstWorldSeaLevel = kLevelOneFactoryY - 1;

void add_level_one_factory(SyntheticLevel& s) {
  const std::size_t cell = std::size_t{kLevelOneFactoryX >> 8} * 256 + (kLevelOneFactoryZ >> 8);
  s.cell_heights[cell] = static_cast<std::int8_t>(kLevelOneFactoryY / 32);
  s.cell_objects[cell] = 0;
  s.sea_level_raw = kFirstWorldSeaLevel;
  s.spawn_overrides[kLevelOneFactoryRecord] =
      working_factory(kLevelOneFactoryRecord, kLevelOneFactoryX, kLevelOneFactoryZ, 2, 6'000'000, 0, 0)
          .position(kLevelOneFactoryX, kLevelOneFactoryY, kLevelOneFactoryZ)
          .models({227, 225, 227, 225});
}

// The first world's made-up fish swim one height step below its sea.
void put_first_world_fish_in_its_sea(SyntheticLevel& s) {
  constexpr std::int16_t kStep = 32;
  for (std::size_t record = 0; record < s.spawns; ++record) {
    const std::uint32_t type = s.made_up_spawn_type(record);
    if (s.spawn_overrides.contains(record) || type < kFirstSwimmerType || type > kLastSwimmerType) continue;
    s.made_up_spawn_heights[record] = kFirstWorldSeaLevel - kStep;
  }
}

void add_first_world_conversion(SyntheticLevel& s) {
  // The workers (type 8), the one its record 8 holds and those its Main Base
  // makes of its people, in its own type table: the worker's own record,
  // which a worker's birth checks.
  s.collision_overrides[8] = testkit::canonical_worker_type();
  // Its record 8 is a worker in its type's own models where the made-up
  // record stood, far from every factory: it wanders about its birth place.
  s.spawn_overrides[kFirstWorldWorkerRecord] = testkit::LevelDescWriter::Spawn{}
                                                   .entity_type(8)
                                                   .spawn_index(kFirstWorldWorkerRecord)
                                                   .position(kFirstWorldWorkerX, 0, kFirstWorldWorkerZ);
  testkit::LevelDescWriter::Spawn person;
  s.spawn_overrides[kFirstWorldConvertedPersonRecord] =
      person.entity_type(9).spawn_index(kFirstWorldConvertedPersonRecord).position(kFirstWorldConvertedPersonX, 0, kFirstWorldConvertedPersonZ);
  s.spawn_overrides[kFirstWorldFactoryRecord] =
      working_factory(kFirstWorldFactoryRecord, kFirstWorldFactoryX, kFirstWorldFactoryZ, 2, 1'000'000, 0, 0);
}

// World 32's people take a shot and live: its own type table carries the
// people's level-one record with the craft's channels hurting them by half
// (the level-one check leaves a person's damage profile free), so the
// craft's 2,000-point shot takes 1,000 of a person's 1,500 and the second
// shot kills. Its record 9 is such a person.
constexpr int kHardyPeopleLevel = 32;
constexpr std::uint32_t kHalfScale = 128;
void add_hardy_people(SyntheticLevel& s) {
  namespace at = testkit::level_one_offsets;
  constexpr std::size_t kScaleWords = 7;
  // Channels 1 to 5, which the game's record scales by 256.
  constexpr std::size_t kFirstCraftChannel = 1;
  constexpr std::size_t kLastCraftChannel = 5;
  testkit::CollisionSpec person = sample_person_type();
  for (std::size_t channel = kFirstCraftChannel; channel <= kLastCraftChannel; ++channel) {
    person.u32_at(at::DAMAGE_PROFILE + 4 * (kScaleWords + channel), kHalfScale);
  }
  s.collision_entries = std::max(s.collision_entries, kPeopleEntry + 1);
  s.collision_overrides[kPeopleEntry] = std::move(person);
}

bool is_level(int number) {
  return (number >= kFirstLevel && number <= kLastLevel) || number == kClosingSceneLevel ||
         number == kOpeningStoryLevel;
}

// The worlds an idle front end's attract demo may show: one for each row of
// its table (a row names its logical world, whose level is 12 more). Each
// keeps its landscape: the demo stands its craft and the world's actors on it.
bool is_attract_world(int number) {
  return std::ranges::any_of(qel_game::attract_demo::ATTRACT_ROWS,
                             [number](const auto& row) { return row.world + 12 == number; });
}

// Campaign worlds with no family of their own that still keep their
// landscape, so that their made-up actors are built and play on it.
bool is_plain_landscape_world(int number) {
  constexpr int kPlainLandscapeWorlds[] = {21, 28, 32, 33, 35};
  return std::ranges::find(kPlainLandscapeWorlds, number) != std::end(kPlainLandscapeWorlds);
}

bool is_embedded_slot(int number) {
  for (int slot : kEmbeddedSlots)
    if (slot == number) return true;
  return false;
}

// The seed a level's landscape and places grow from. The three high-resolution
// tiers hold one and the same world, as an installation's do (they differ in
// their screens' layout alone): a player who changes the window's size plays
// the same game. They take the 800 x 600 tier's, the window a new player gets,
// so the world played at the default size stays what it was. The
// low-resolution tier keeps its own.
int world_seed(int number, int tier) { return number * 4 + (tier == 0 ? 0 : 2); }

SyntheticLevel content(std::string name, int seed) {
  SyntheticLevel s;
  s.name = std::move(name);
  s.seed = static_cast<std::uint32_t>(seed);
  return s;
}

// The entity weapons' types, as the weapon code knows them, wearing global
// model 2 of the shared models (the rolling boulder's). The sample's rocket
// holds no clearance over the ground: its lift keeps it from sinking into the
// ground, not from touching it, so a rocket fired from the craft comes down
// onto the landscape and explodes there.
void add_weapon_types(SyntheticLevel& s) {
  constexpr std::uint16_t kWeaponModel = 2;
  s.collision_overrides[59] = testkit::grenade_type(kWeaponModel);
  s.collision_overrides[42] = testkit::rocket_type(kWeaponModel);
  s.collision_overrides[42].component(
      'C', testkit::ByteWriter().i16(0).i16(400).i32(0x1000).i16(100).i16(50).u8(0).u8(0).zeros(2).bytes());
  s.collision_overrides[48] = testkit::mine_type(kWeaponModel);
  s.collision_overrides[45] = testkit::guided_missile_type(kWeaponModel);
}

// The ground families' types that the global table numbers below 64 (system
// overlay 2) and those of overlay 3's table (64 to 127), by their entry.
void add_ground_family_types(SyntheticLevel& s, std::uint32_t first_type) {
  const auto add = [&](std::uint32_t type) {
    if (type >= first_type && type < first_type + s.collision_entries) {
      s.collision_overrides[type - first_type] = testkit::ground_family_type(type);
    }
  };
  for (const std::uint32_t type : testkit::GROUND_FAMILY_TYPES) add(type);
  for (const std::uint32_t type : testkit::SINGLE_TYPE_GROUND_TYPES) add(type);
  for (const std::uint32_t type : testkit::TYPE43_TYPES) {
    if (type >= first_type && type < first_type + s.collision_entries) {
      s.collision_overrides[type - first_type] = testkit::type43_family_type(type);
    }
  }
  for (std::uint8_t slot = 0; slot < std::size(testkit::TYPE38_FAMILY_MEMBER_TYPES); ++slot) {
    const std::uint32_t type = testkit::TYPE38_FAMILY_MEMBER_TYPES[slot];
    if (type >= first_type && type < first_type + s.collision_entries) {
      s.collision_overrides[type - first_type] = testkit::type38_family_type(slot);
    }
  }
}

bool is_ground_type(std::uint32_t type) {
  return std::ranges::find(testkit::TYPE38_FAMILY_MEMBER_TYPES, type) != std::end(testkit::TYPE38_FAMILY_MEMBER_TYPES) || std::ranges::find(testkit::GROUND_FAMILY_TYPES, type) != std::end(testkit::GROUND_FAMILY_TYPES) ||
         std::ranges::find(testkit::SINGLE_TYPE_GROUND_TYPES, type) != std::end(testkit::SINGLE_TYPE_GROUND_TYPES);
}

// A made-up record of a ground family's type would name a model of its own
// number, which no actor of those families wears: such records are written
// as the families' authored actors are, in the type's own models.
void add_ground_family_spawns(SyntheticLevel& s) {
  for (std::size_t i = 0; i < s.spawns; ++i) {
    const auto type = static_cast<std::uint32_t>(i % s.collision_entries);
    if (s.spawn_overrides.contains(i) || !is_ground_type(type)) {
      continue;
    }
    testkit::LevelDescWriter::Spawn actor;
    const auto x = static_cast<std::uint16_t>(0x6000 + 0x0400 * (i % 16));
    s.spawn_overrides[i] = actor.entity_type(type).spawn_index(i).position(x, 0, 0x7000);
  }
}

// The first world's type-28 creature, the flee probe's: on the level top of
// the hill in the island's south-west, far from the other actors (the flyer
// over the middle shoots at a craft in its reach), the ground about it
// levelled at the hilltop's height and cleared of objects over cells x 0x38
// to 0x6F and z 0xB8 to 0xCF, so that neither the probe's craft nor the
// creature fleeing it runs downhill. The craft hovers in a level hollow four
// height steps (128 raw units) deep over cells x 0x55 to 0x59 and z 0xBC to
// 0xC0, south-east of the creature's spawn, beside the creature's walk: a
// hovering craft's level shots pass over the creature's low body on the same
// ground, and meet it from there.
constexpr std::size_t kFleeCreatureRecord = 28;
void add_flee_ground(SyntheticLevel& s) {
  constexpr std::int8_t kHilltop = 88;
  constexpr std::int8_t kHollow = kHilltop - 4;
  for (std::size_t x = 0x38; x <= 0x6F; ++x) {
    for (std::size_t z = 0xB8; z <= 0xCF; ++z) {
      const bool hollow = x >= 0x55 && x <= 0x59 && z >= 0xBC && z <= 0xC0;
      s.cell_heights[x * 256 + z] = hollow ? kHollow : kHilltop;
      s.cell_objects[x * 256 + z] = 0;
    }
  }
  // The guard probe's ground: level about the first world's type-33 guard
  // and the craft 8 world units west of it, so that the craft stays in the
  // guard's reach.
  for (std::size_t x = 0x54; x <= 0x6C; ++x) {
    for (std::size_t z = 0x68; z <= 0x78; ++z) {
      s.cell_heights[x * 256 + z] = 9;
      s.cell_objects[x * 256 + z] = 0;
    }
  }
  testkit::LevelDescWriter::Spawn creature;
  s.spawn_overrides[kFleeCreatureRecord] =
      creature.entity_type(28).spawn_index(kFleeCreatureRecord).position(0x5000, 0, 0xC400);
}

// The ground families' world: its landscape with a sea, and on land well
// away from the middle of the island, where the player arrives, two actors
// each of types 12, 30, 31 and 76, one each of 127, 33, 73, 109 and 77, and
// one each of the single types 18, 28, 40 and 122.
void add_ground_family_world(SyntheticLevel& s) {
  constexpr std::uint32_t kActors[] = {12, 12, 30, 30, 31, 31, 76, 76, 127, 33, 73, 109, 77};
  s.terrain = true;
  s.land_under_given_spawns = true;
  const std::size_t first = s.spawns;
  s.spawns += std::size(kActors);
  for (std::size_t i = 0; i < std::size(kActors); ++i) {
    const auto x = static_cast<std::uint16_t>(0x5000 + 0x0A00 * (i % 7));
    const auto z = static_cast<std::uint16_t>(i < 7 ? 0x5000 : 0xB000);
    testkit::LevelDescWriter::Spawn actor;
    s.spawn_overrides[first + i] = actor.entity_type(kActors[i]).spawn_index(first + i).position(x, 0, z);
  }
  // One each of the single types 18, 28, 40 and 122, east of the second row,
  // beyond the reach of the world's person (who stands east of the first).
  constexpr std::uint32_t kSingleTypes[] = {18, 28, 40, 122};
  const std::size_t singles = s.spawns;
  s.spawns += std::size(kSingleTypes);
  for (std::size_t i = 0; i < std::size(kSingleTypes); ++i) {
    const auto x = static_cast<std::uint16_t>(0x9800 + 0x0A00 * i);
    testkit::LevelDescWriter::Spawn actor;
    s.spawn_overrides[singles + i] =
        actor.entity_type(kSingleTypes[i]).spawn_index(singles + i).position(x, 0, 0xB000);
  }
  // A type-31 and a type-40 actor on the floor of a sea around the world's
  // corner, more than 24 cells from any shore: they drown there.
  constexpr std::ptrdiff_t kSeaReach = 30;
  constexpr std::int8_t kSeaFloor = -40;
  for (std::ptrdiff_t dx = -kSeaReach; dx < kSeaReach; ++dx) {
    for (std::ptrdiff_t dz = -kSeaReach; dz < kSeaReach; ++dz) {
      const auto cx = static_cast<std::size_t>((256 + dx) % 256);
      const auto cz = static_cast<std::size_t>((256 + dz) % 256);
      s.cell_heights[cx * 256 + cz] = kSeaFloor;
    }
  }
  // The world's own type table reaches the types its splits bear (105, 109),
  // each the ground family's record; its made-up spawns keep to the first 12.
  s.made_up_spawn_types = s.collision_entries;
  s.collision_entries = 110;
  const auto own_record = [&](std::uint32_t type) {
    if (type < s.collision_entries) s.collision_overrides[type] = testkit::ground_family_type(type);
  };
  std::ranges::for_each(testkit::GROUND_FAMILY_TYPES, own_record);
  std::ranges::for_each(testkit::SINGLE_TYPE_GROUND_TYPES, own_record);
  constexpr std::uint32_t kDrowning[] = {31, 40};
  const std::size_t drowning = s.spawns;
  s.spawns += std::size(kDrowning);
  for (std::size_t i = 0; i < std::size(kDrowning); ++i) {
    const auto at = static_cast<std::uint16_t>(0x0080 + 0x0400 * i);
    testkit::LevelDescWriter::Spawn actor;
    s.spawn_overrides[drowning + i] = actor.entity_type(kDrowning[i]).spawn_index(drowning + i).position(at, 0, at);
    s.sea_floor_spawns.insert(drowning + i);
  }
  // A type-43 and a type-35 actor between the two rows of the families, each
  // on its own record, standing on a level patch of ground at its height
  // there (a flat cell of height step 8 lies 256 raw units up); they hunt the
  // player alone.
  constexpr std::uint32_t kSearchers[] = {43, 35};
  constexpr std::int8_t kPatchStep = 8;
  constexpr std::int16_t kPatchHeight = 32 * kPatchStep;
  for (std::size_t cx = 0x52; cx <= 0x5E; ++cx) {
    for (std::size_t cz = 0x7E; cz <= 0x83; ++cz) s.cell_heights[cx * 256 + cz] = kPatchStep;
  }
  // The world is windy: a wind along x that swings each way and back every
  // 8.4 s. West of the patch the ground falls away to a low step, so the
  // type-43 actor by the patch's western edge stands in the wind whenever it
  // blows east and is carried east until the patch shelters it (the wind
  // blows hard enough for the air's light drag to move that actor's mass of
  // 1,000); type 35 does not feel the wind.
  s.air_drag = kAirDrag;
  s.wind = testkit::SyntheticLevel::Wind{.height_cap = 192, .amplitude = {4096, 0, 0}};
  constexpr std::int8_t kLeeStep = 2;
  for (std::size_t cx = 0x44; cx < 0x52; ++cx) {
    for (std::size_t cz = 0x7E; cz <= 0x83; ++cz) s.cell_heights[cx * 256 + cz] = kLeeStep;
  }
  const std::size_t searchers = s.spawns;
  s.spawns += std::size(kSearchers);
  for (std::size_t i = 0; i < std::size(kSearchers); ++i) {
    const auto x = static_cast<std::uint16_t>(0x5480 + 0x0800 * i);
    testkit::LevelDescWriter::Spawn actor;
    s.spawn_overrides[searchers + i] =
        actor.entity_type(kSearchers[i]).spawn_index(searchers + i).position(x, kPatchHeight, 0x8080);
    s.collision_overrides[kSearchers[i]] = testkit::type43_family_type(kSearchers[i]);
  }
  // The type-35 actor's shots are meteors: the world carries the meteor's
  // record, as the global table does (its model 560 lies in overlay 6, the
  // world's companion).
  s.collision_overrides[qel_game::intro2_meteors::METEOR_TYPE] = testkit::meteor_type();
}

// The first world's infecting creatures: three of type 109 (the type-31
// family's fourth kind) on land in every tier, one by the Main Base and two
// on the western shore, in the places of two of its fish and of record 34.
void add_infecting_creatures(SyntheticLevel& s) {
  constexpr std::array<std::array<std::uint16_t, 2>, 3> kPlaces{{{0x4E80, 0x3780}, {0x2A80, 0x4180}, {0x2D80, 0x4180}}};
  for (std::size_t n = 0; n < kPlaces.size(); ++n) {
    testkit::LevelDescWriter::Spawn c;
    const std::size_t record = kInfectingRecords[n];
    s.spawn_overrides[record] =
        c.entity_type(kInfectingType).spawn_index(static_cast<std::uint32_t>(record)).position(kPlaces[n][0], 0, kPlaces[n][1]);
  }
}

// World 20's power-up: a targetter (its subtype byte is the kind it hands
// over), the world's one record, on a landscape. It lies in a world of its own:
// a power-up's publication draws from the world's generator, which in the
// first world would change what its people draw after it.
void add_power_up_world(SyntheticLevel& s) {
  s.terrain = true;
  s.spawns = 1;
  s.spawn_overrides.clear();
  const std::size_t record = kPowerUpRecord;
  testkit::LevelDescWriter::Spawn power_up;
  s.spawn_overrides[record] = power_up.entity_type(qel_game::entity::entity_type::POWER_UP)
                                  .spawn_index(static_cast<std::uint32_t>(record))
                                  .position(kPowerUpX, kPowerUpY, kPowerUpZ)
                                  .subtype(kPowerUpKind);
}

// People of one type, after the world's records: on land, each with dry land
// for eight cells about it, spread over the island at least four cells apart
// and more than 24 cells from the player's arrival and world 20's power-up.
// World 20's are ten type-78 persons: nothing they could run from or show
// themselves to is near, so they all wander. World 21's are eight type-123
// persons, away from the sea.
constexpr std::uint32_t kWanderingPersonType = 78;
constexpr std::size_t kWanderingPersons = 10;
constexpr int kType123Level = 21;
constexpr std::size_t kType123Persons = 8;
void add_wandering_people(SyntheticLevel& s, std::uint32_t type, std::size_t count) {
  constexpr std::ptrdiff_t kDry = 8;
  constexpr std::ptrdiff_t kApart = 4;
  constexpr std::ptrdiff_t kClear = 24;
  using Cell = std::array<std::ptrdiff_t, 2>;
  testkit::TerrainSpec land = testkit::hills_and_sea(s.seed);
  const auto dry = [&](std::ptrdiff_t x, std::ptrdiff_t z) {
    for (std::ptrdiff_t dx = -kDry; dx <= kDry; ++dx)
      for (std::ptrdiff_t dz = -kDry; dz <= kDry; ++dz) {
        const auto cx = static_cast<std::size_t>(x + dx);
        const auto cz = static_cast<std::size_t>(z + dz);
        if (static_cast<std::int8_t>(land.cell(cx, cz)[0]) <= 0) return false;
      }
    return true;
  };
  const auto far = [](const Cell& a, std::ptrdiff_t x, std::ptrdiff_t z, std::ptrdiff_t reach) {
    return std::max(std::abs(a[0] - x), std::abs(a[1] - z)) > reach;
  };
  const Cell arrival{static_cast<std::ptrdiff_t>(kPlayerArrivalCellX), static_cast<std::ptrdiff_t>(kPlayerArrivalCellZ)};
  const Cell power_up{kPowerUpX >> 8, kPowerUpZ >> 8};
  std::vector<Cell> chosen;
  for (std::ptrdiff_t x = 32; x < 224 && chosen.size() < count; ++x) {
    for (std::ptrdiff_t z = 32; z < 224 && chosen.size() < count; ++z) {
      if (!far(arrival, x, z, kClear) || !far(power_up, x, z, kClear) || !dry(x, z)) continue;
      if (std::ranges::all_of(chosen, [&](const Cell& o) { return far(o, x, z, kApart - 1); })) chosen.push_back({x, z});
    }
  }
  if (chosen.size() < count) qel_core::fatal_stop("the world's landscape has dry land for its people");
  const std::size_t first = s.spawns;
  s.spawns += count;
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = static_cast<std::uint16_t>(chosen[i][0] << 8 | 0x80);
    const auto z = static_cast<std::uint16_t>(chosen[i][1] << 8 | 0x80);
    testkit::LevelDescWriter::Spawn person;
    s.spawn_overrides[first + i] =
        person.entity_type(type).spawn_index(static_cast<std::uint32_t>(first + i)).position(x, 0, z);
  }
}

// Swimmers of the given types, in order, from spawn record `first` on, on a
// landscape whose sea comes within 12 cells of the player's arrival (cell 77,
// 58), the first seed from the world's own on: in the deep-sea cells nearest
// the arrival that lie at least 3 cells apart.
void add_swimmers_from(SyntheticLevel& s, std::size_t first, std::span<const std::uint32_t> types) {
  s.terrain = true;
  s.spawns = std::max(s.spawns, first + types.size());
  constexpr std::ptrdiff_t kReach = 12;
  constexpr std::int8_t kDeep = -16;
  using Cell = std::array<std::ptrdiff_t, 2>;
  const auto places = [&](testkit::TerrainSpec land) {
    std::vector<Cell> deep;
    for (std::ptrdiff_t dx = -kReach; dx <= kReach; ++dx)
      for (std::ptrdiff_t dz = -kReach; dz <= kReach; ++dz) {
        const auto x = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kPlayerArrivalCellX) + dx);
        const auto z = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kPlayerArrivalCellZ) + dz);
        if (static_cast<std::int8_t>(land.cell(x, z)[0]) <= kDeep) deep.push_back({dx, dz});
      }
    std::ranges::stable_sort(deep, {}, [](const Cell& c) { return c[0] * c[0] + c[1] * c[1]; });
    std::vector<Cell> chosen;
    for (const Cell& c : deep) {
      const bool apart = std::ranges::all_of(chosen, [&](const Cell& o) {
        return std::max(std::abs(c[0] - o[0]), std::abs(c[1] - o[1])) >= 3;
      });
      if (apart) chosen.push_back(c);
      if (chosen.size() == types.size()) break;
    }
    return chosen;
  };
  std::vector<Cell> chosen = places(testkit::hills_and_sea(s.seed));
  for (int tries = 0; chosen.size() < types.size() && tries < 1000; ++tries) {
    chosen = places(testkit::hills_and_sea(++s.seed));
  }
  if (chosen.size() < types.size()) qel_core::fatal_stop("a fish world's landscape has a sea by the player's arrival");
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const auto x = static_cast<std::uint16_t>((static_cast<std::ptrdiff_t>(kPlayerArrivalCellX) + chosen[i][0]) << 8 | 0x80);
    const auto z = static_cast<std::uint16_t>((static_cast<std::ptrdiff_t>(kPlayerArrivalCellZ) + chosen[i][1]) << 8 | 0x80);
    testkit::LevelDescWriter::Spawn swimmer;
    swimmer.entity_type(types[i]).spawn_index(static_cast<std::uint32_t>(first + i)).position(x, 0, z);
    s.spawn_overrides[first + i] = swimmer;
    s.sea_floor_spawns.insert(first + i);
  }
}

void add_swimmers(SyntheticLevel& s, std::span<const std::uint32_t> types) {
  s.spawns = types.size();
  add_swimmers_from(s, 0, types);
}

// The fish world: two schooling fish and the shark, the shark last.
void add_fish_world(SyntheticLevel& s) {
  constexpr std::array<std::uint32_t, 3> kSwimmers{kSchoolingFishType, kSchoolingFishType, kSharkType};
  add_swimmers(s, kSwimmers);
}

// Made-up records that would be rolling boulders (types 3 and 27), or of
// types 43 and 35, take the idle type: a live boulder draws from its world's random stream every
// frame, which the other worlds' families follow. The boulders roll in their
// own world.
// The type a made-up record takes in its turn, when it is still made up (not
// given, not retyped).
std::optional<std::size_t> made_up_turn_type(const SyntheticLevel& s, std::size_t record) {
  if (record >= s.spawns) return std::nullopt;
  if (s.made_up_spawn_type_overrides.contains(record) || s.spawn_overrides.contains(record)) return std::nullopt;
  return s.made_up_spawn_type(record);
}

void idle_made_up_boulders(SyntheticLevel& s) {
  for (std::size_t i = 0; i < s.spawns; ++i) {
    const auto type = made_up_turn_type(s, i);
    // Types 43 and 35 hunt and draw every frame too, and a made-up record
    // does not stand at the terrain's height as their birth requires.
    const bool boulder = type && (*type == qel_game::rolling_boulder::BOULDER_TYPE ||
                                  *type == qel_game::rolling_boulder::FLAGGED_BOULDER_TYPE || *type == 35 ||
                                  *type == 43);
    if (boulder) s.made_up_spawn_type_overrides[i] = kFirstWorldIdleType;
  }
}

// A world whose made-up records reach the workers' type (record 8 takes type
// 8 in its turn) holds a real worker there: the type carries the worker's own
// record, which a worker's birth checks, and the record is a worker in its
// type's own models, unturned, on the ground where the made-up record stood.
// With no factory in its reach it wanders about its birth place; the world's
// Main Base can make workers of the people brought to it. The worker's model
// (global 559) and the people's (558) lie among overlay 6's models alone: in a
// world of another companion a made-up record that takes either type in its
// turn (a worker without a record of its own, or a person) could not show its
// body, and is an idle one.
constexpr std::size_t kWorkerType = 8;
void idle_made_up_people_without_their_models(SyntheticLevel& s) {
  if (s.companion + 5 == kMeteorModelOverlay) return;
  for (std::size_t record = 0; record < s.spawns; ++record) {
    const auto type = made_up_turn_type(s, record);
    const bool worker = type == kWorkerType && !s.collision_overrides.contains(kWorkerType);
    if (worker || type == kPeopleEntry) s.made_up_spawn_type_overrides[record] = kFirstWorldIdleType;
  }
}

void give_made_up_worker_its_record(SyntheticLevel& s) {
  constexpr std::size_t kRecord = 8;
  if (made_up_turn_type(s, kRecord) != kWorkerType || s.collision_overrides.contains(kWorkerType)) return;
  s.collision_overrides[kWorkerType] = testkit::canonical_worker_type();
  s.spawn_overrides[kRecord] =
      testkit::LevelDescWriter::Spawn{}.entity_type(kWorkerType).spawn_index(kRecord).position(0, 0, 0);
  s.spawns_at_made_up_places.insert(kRecord);
}

// Every world's type table carries the diver-workers' own record (type 7),
// which their birth checks, and each made-up record that takes the type in
// its turn is a diver in the type's own models (global 1249, which overlays 6
// and 7 reach), unturned, on the ground where the made-up record stood.
constexpr std::size_t kDiverType = 7;
void give_made_up_divers_their_record(SyntheticLevel& s) {
  if (s.collision_entries <= kDiverType || s.collision_overrides.contains(kDiverType)) return;
  s.collision_overrides[kDiverType] =
      testkit::four_choice_person_type(qel_game::native_type86::NativeFourChoiceProfile::DiverWorker);
  for (std::size_t record = 0; record < s.spawns; ++record) {
    if (made_up_turn_type(s, record) != kDiverType) continue;
    s.spawn_overrides[record] = testkit::LevelDescWriter::Spawn{}
                                    .entity_type(static_cast<std::uint32_t>(kDiverType))
                                    .spawn_index(static_cast<std::uint32_t>(record))
                                    .position(0, 0, 0);
    s.spawns_at_made_up_places.insert(record);
  }
}

void add_boulder_world(SyntheticLevel& s) {
  s.terrain = true;
  s.spawns = 2;
  constexpr std::ptrdiff_t kReach = 16;
  using Cell = std::array<std::ptrdiff_t, 3>;  // dx, dz, the drop to the lowest neighbour
  testkit::TerrainSpec land = testkit::hills_and_sea(s.seed);
  const auto height = [&](std::ptrdiff_t x, std::ptrdiff_t z) {
    return static_cast<std::int8_t>(land.cell(static_cast<std::size_t>(x), static_cast<std::size_t>(z))[0]);
  };
  std::vector<Cell> slopes;
  for (std::ptrdiff_t dx = -kReach; dx <= kReach; ++dx)
    for (std::ptrdiff_t dz = -kReach; dz <= kReach; ++dz) {
      const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(kPlayerArrivalCellX) + dx;
      const std::ptrdiff_t z = static_cast<std::ptrdiff_t>(kPlayerArrivalCellZ) + dz;
      if (height(x, z) < 4) continue;
      const int lowest = std::min({height(x + 1, z), height(x - 1, z), height(x, z + 1), height(x, z - 1)});
      if (lowest >= 2) slopes.push_back({dx, dz, height(x, z) - lowest});
    }
  std::ranges::stable_sort(slopes, std::greater{}, [](const Cell& c) { return c[2]; });
  std::vector<Cell> chosen;
  for (const Cell& c : slopes) {
    if (std::ranges::all_of(chosen, [&](const Cell& o) { return std::max(std::abs(c[0] - o[0]), std::abs(c[1] - o[1])) >= 4; })) {
      chosen.push_back(c);
    }
    if (chosen.size() == 2) break;
  }
  if (chosen.size() < 2) qel_core::fatal_stop("a boulder world's landscape has slopes by the player's arrival");
  // The radar: on the most level cell of land clear of both boulders (the
  // first of the flattest), so that it stays where it is set down.
  std::optional<Cell> level_land;
  for (std::ptrdiff_t dx = -kReach; dx <= kReach; ++dx)
    for (std::ptrdiff_t dz = -kReach; dz <= kReach; ++dz) {
      const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(kPlayerArrivalCellX) + dx;
      const std::ptrdiff_t z = static_cast<std::ptrdiff_t>(kPlayerArrivalCellZ) + dz;
      const int h = height(x, z);
      const int around[] = {height(x + 1, z), height(x - 1, z), height(x, z + 1), height(x, z - 1)};
      if (h < 2 || std::ranges::any_of(around, [](int n) { return n < 2; })) continue;
      int slope = 0;
      for (const int n : around) slope = std::max(slope, std::abs(n - h));
      const bool clear = std::ranges::all_of(
          chosen, [&](const Cell& o) { return std::max(std::abs(dx - o[0]), std::abs(dz - o[1])) >= 4; });
      if (clear && (!level_land || slope < (*level_land)[2])) level_land = Cell{dx, dz, slope};
    }
  if (!level_land) qel_core::fatal_stop("a boulder world's landscape has land by the player's arrival");
  chosen.push_back(*level_land);
  s.spawns = 3;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const auto x = static_cast<std::uint16_t>((static_cast<std::ptrdiff_t>(kPlayerArrivalCellX) + chosen[i][0]) << 8 | 0x80);
    const auto z = static_cast<std::uint16_t>((static_cast<std::ptrdiff_t>(kPlayerArrivalCellZ) + chosen[i][1]) << 8 | 0x80);
    testkit::LevelDescWriter::Spawn boulder;
    const std::uint32_t type = i == 0   ? qel_game::rolling_boulder::FLAGGED_BOULDER_TYPE
                               : i == 1 ? qel_game::rolling_boulder::BOULDER_TYPE
                                        : qel_game::portable_radar::RADAR_TYPE;
    boulder.entity_type(type)
        .spawn_index(static_cast<std::uint32_t>(i))
        .position(x, 0, z);
    s.spawn_overrides[i] = boulder;
  }
}

// Types 14 and 41 in the flyers' world: a row of three of each, 0x900 raw
// units apart, 0xA00 and 0x1400 north of the player's arrival.
void add_flocking_flyers(SyntheticLevel& s, std::int32_t x0, std::int32_t z0) {
  const std::size_t first = s.spawns;
  s.spawns += std::size(kFlockingFlyerTypes) * kFlockingFlyersPerType;
  for (std::size_t i = first; i < s.spawns; ++i) {
    const std::size_t row = (i - first) / kFlockingFlyersPerType;
    const std::size_t column = (i - first) % kFlockingFlyersPerType;
    const auto x = static_cast<std::uint16_t>(x0 + 0x900 * (static_cast<std::int32_t>(column) - 1));
    const auto z = static_cast<std::uint16_t>(z0 + 0xA00 * static_cast<std::int32_t>(row + 1));
    testkit::LevelDescWriter::Spawn flyer;
    s.spawn_overrides[i] =
        flyer.entity_type(kFlockingFlyerTypes[row]).spawn_index(static_cast<std::uint32_t>(i)).position(x, kFlyerHeight, z);
  }
}

// The middle of the player's arrival cell in raw units.
constexpr auto kArrivalRawX = static_cast<std::int32_t>(kPlayerArrivalCellX << 8 | 0x80);
constexpr auto kArrivalRawZ = static_cast<std::int32_t>(kPlayerArrivalCellZ << 8 | 0x80);

// Two actors each of `types` in the air about the player's arrival, on the
// world's landscape.
void add_airborne_pairs(SyntheticLevel& s, std::span<const std::uint32_t> types, std::uint16_t height = kFlyerHeight) {
  s.terrain = true;
  s.spawns = 2 * types.size();
  constexpr std::array<std::array<std::int32_t, 2>, 8> kOffsets{
      {{0x600, 0}, {-0x600, 0}, {0, 0x600}, {0, -0x600}, {0x400, 0x400}, {-0x400, 0x400}, {0x400, -0x400}, {-0x400, -0x400}}};
  for (std::size_t i = 0; i < s.spawns; ++i) {
    testkit::LevelDescWriter::Spawn flyer;
    const auto x = static_cast<std::uint16_t>(kArrivalRawX + kOffsets[i][0]);
    const auto z = static_cast<std::uint16_t>(kArrivalRawZ + kOffsets[i][1]);
    s.spawn_overrides[i] = flyer.entity_type(types[i / 2]).spawn_index(static_cast<std::uint32_t>(i)).position(x, height, z);
  }
}

// The type-10 family's world: its pairs about the player's arrival, and two
// type-57 actors in the air beside them, farther out on the diagonal.
void add_type10_family_world(SyntheticLevel& s) {
  add_airborne_pairs(s, kType10FamilyTypes, kType10FamilyHeight);
  constexpr std::array<std::array<std::int32_t, 2>, 2> kType57Offsets{{{0x900, 0x900}, {-0x900, -0x900}}};
  for (std::size_t i = 0; i < kType57Offsets.size(); ++i) {
    const std::size_t index = s.spawns + i;
    const auto x = static_cast<std::uint16_t>(kArrivalRawX + kType57Offsets[i][0]);
    const auto z = static_cast<std::uint16_t>(kArrivalRawZ + kType57Offsets[i][1]);
    s.spawn_overrides[index] = testkit::LevelDescWriter::Spawn{}
                                   .entity_type(qel_game::intro2_type57::TYPE57)
                                   .spawn_index(static_cast<std::uint32_t>(index))
                                   .position(x, kType10FamilyHeight, z);
  }
  s.spawns += kType57Offsets.size();
}

// A flyer holds its height only where its lift reaches the ground: `spawn`
// starts at the flyers' hover clearance above the highest ground (or sea)
// of the cells about it.
void start_in_the_lift_band(const SyntheticLevel& s, testkit::LevelDescWriter::Spawn& spawn) {
  testkit::TerrainSpec land = testkit::hills_and_sea(s.seed);
  for (const auto& [index, height] : s.cell_heights) land.cells.at(index)[0] = static_cast<std::uint8_t>(height);
  const std::uint8_t cx = spawn.record[0x21];
  const std::uint8_t cz = spawn.record[0x25];
  std::int32_t ground = 0;  // the sea
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) {
      const auto& cell = land.cells.at(static_cast<std::uint8_t>(cx + dx) * 256u + static_cast<std::uint8_t>(cz + dz));
      ground = std::max<std::int32_t>(ground, static_cast<std::int8_t>(cell[0]) * 32);
    }
  spawn.u16_at(0x22, static_cast<std::uint16_t>(ground + kFlyerClearance));
}

// The flyers' world, on its landscape: the eight flyers stand in the air
// within 3,000 raw units of the player's arrival (cell 77, 58), on a ring
// about it, and the flocking flyers farther out.
void add_flyer_world(SyntheticLevel& s) {
  s.companion = kType12ModelOverlay - 5;
  s.air_drag = kFlyerAirDrag;  // the flyers settle at their hover height
  add_airborne_pairs(s, kFlyerTypes);
  add_flocking_flyers(s, kArrivalRawX, kArrivalRawZ);
  for (auto& [index, spawn] : s.spawn_overrides) start_in_the_lift_band(s, spawn);
}

// The type-17 world, on its landscape: the six actors stand on land in a row
// 0x0A00 raw units apart, z 0xB000, far beyond their 2,560-unit reach of the
// player's arrival (cell 77, 58); the world holds nobody else.
void add_type17_world(SyntheticLevel& s) {
  s.terrain = true;
  s.land_under_given_spawns = true;
  s.spawns = kType17Actors;
  for (std::size_t i = 0; i < kType17Actors; ++i) {
    const auto x = static_cast<std::uint16_t>(0x5000 + 0x0A00 * i);
    testkit::LevelDescWriter::Spawn actor;
    s.spawn_overrides[i] = actor.entity_type(static_cast<std::uint32_t>(kType17Entry)).spawn_index(static_cast<std::uint32_t>(i)).position(x, 0, 0xB000);
  }
}

// `count` actors of `type` on land in a row 0x1000 raw units apart from x
// 0x5000 at `z`.
void add_actor_row(SyntheticLevel& s, std::uint32_t type, std::size_t count, std::uint16_t z) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = s.spawns + i;
    const auto x = static_cast<std::uint16_t>(0x5000 + 0x1000 * i);
    s.spawn_overrides[index] =
        testkit::LevelDescWriter::Spawn{}.entity_type(type).spawn_index(static_cast<std::uint32_t>(index)).position(x, 0, z);
  }
  s.spawns += count;
}

// The world of types 53 and 26, on its landscape: four actors of each on
// land, the type-53 row at z 0xC800 and the type-26 row at z 0x9800, beyond
// the type-53 actors' 3,840-unit reach of each other and of the player's
// arrival; the world holds nobody else, no people and no furniture. Its own
// type table carries both types' records, so no other world reads them.
void add_type53_and_type26_world(SyntheticLevel& s) {
  s.terrain = true;
  s.land_under_given_spawns = true;
  s.spawns = 0;
  s.made_up_spawn_types = s.collision_entries;
  s.collision_entries = kType53Entry + 1;
  s.collision_overrides[kType53Entry] = testkit::ground_family_type(kType53Entry);
  s.collision_overrides[kType26Entry] = testkit::ground_family_type(kType26Entry);
  add_actor_row(s, kType26Entry, kType26Actors, 0x9800);
  add_actor_row(s, kType53Entry, kType53Actors, 0xC800);
}

// The walkers' world, on its landscape: two actors each of types 16, 128,
// 58 and 94 (and nobody else) on land in a row 0x0A00 raw units apart (z 0xB000), each type-58
// actor two cells east of a piece of furniture (object 5, of static kind 2).
// The four types' records are the global tables' (system overlays 2 and 3).
void add_walker_world(SyntheticLevel& s) {
  constexpr std::uint32_t kWalkers[] = {16, 16, 128, 128, 58, 58, 94, 94};
  constexpr std::uint8_t kFurnitureObject = 5;  // animation record 5: kind 2
  s.terrain = true;
  s.land_under_given_spawns = true;
  const std::size_t first = 0;
  s.spawns = std::size(kWalkers);
  for (std::size_t i = 0; i < std::size(kWalkers); ++i) {
    const auto x = static_cast<std::uint16_t>(0x5080 + 0x0A00 * i);
    testkit::LevelDescWriter::Spawn actor;
    s.spawn_overrides[first + i] = actor.entity_type(kWalkers[i]).spawn_index(static_cast<std::uint32_t>(first + i)).position(x, 0, 0xB080);
    if (kWalkers[i] == 58) {
      const std::size_t cell_x = static_cast<std::uint16_t>(x - 0x200) >> 8;
      s.cell_objects[cell_x * 256 + 0xB0] = kFurnitureObject;
    }
  }
}

// The class-0 world, on its landscape: a queen, a flare generator, two hosts
// and a sea-level changer (parameter 100) on land about the player's arrival.
void add_class0_world(SyntheticLevel& s) {
  s.terrain = true;
  s.land_under_given_spawns = true;
  struct Place {
    std::uint32_t type;
    std::size_t cell_x, cell_z;
    std::uint32_t parameter;
  };
  constexpr Place kPlaces[] = {{110, kPlayerArrivalCellX + 1, kPlayerArrivalCellZ + 3, 0},
                               {36, kPlayerArrivalCellX - 4, kPlayerArrivalCellZ + 4, 0},
                               {54, kPlayerArrivalCellX + 4, kPlayerArrivalCellZ - 3, 0},
                               {118, kPlayerArrivalCellX - 3, kPlayerArrivalCellZ - 4, 0},
                               {89, kPlayerArrivalCellX + 2, kPlayerArrivalCellZ + 3, 100}};
  s.spawns = std::size(kPlaces);
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    const Place& p = kPlaces[i];
    testkit::LevelDescWriter::Spawn actor;
    actor.entity_type(p.type).spawn_index(static_cast<std::uint32_t>(i));
    actor.position(static_cast<std::uint16_t>(p.cell_x << 8 | 0x80), 0, static_cast<std::uint16_t>(p.cell_z << 8 | 0x80));
    if (p.parameter != 0) actor.variant_word(p.parameter);
    s.spawn_overrides[i] = std::move(actor);
  }
}

void add_main_base_abort_world(SyntheticLevel& s) {
  s.terrain = true;
  s.land_under_given_spawns = true;
  struct Place {
    std::uint32_t type;
    std::size_t cell_x, cell_z;
  };
  constexpr Place kPlaces[] = {{54, kPlayerArrivalCellX + 4, kPlayerArrivalCellZ - 3},
                               {54, kPlayerArrivalCellX - 4, kPlayerArrivalCellZ + 3},
                               {kZeroRecordType, kPlayerArrivalCellX + 3, kPlayerArrivalCellZ + 4},
                               {111, kPlayerArrivalCellX - 3, kPlayerArrivalCellZ - 4},
                               // A small boulder still rolling, which dies in its own callback.
                               {qel_game::rolling_boulder::BOULDER_TYPE, kPlayerArrivalCellX + 5, kPlayerArrivalCellZ + 5},
                               // A type-2 walker and a type-12 creature, which die in their
                               // families' callbacks too.
                               {2, kPlayerArrivalCellX - 5, kPlayerArrivalCellZ + 5},
                               {12, kPlayerArrivalCellX + 5, kPlayerArrivalCellZ - 5}};
  s.spawns = std::size(kPlaces);
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    const Place& p = kPlaces[i];
    testkit::LevelDescWriter::Spawn actor;
    actor.entity_type(p.type).spawn_index(static_cast<std::uint32_t>(i));
    actor.position(static_cast<std::uint16_t>(p.cell_x << 8 | 0x80), 0, static_cast<std::uint16_t>(p.cell_z << 8 | 0x80));
    s.spawn_overrides[i] = std::move(actor);
  }
  // A shark in the sea by the arrival: the abort turns it over, and it
  // drifts through its dying frames after.
  constexpr std::array<std::uint32_t, 1> kShark{kSharkType};
  add_swimmers_from(s, std::size(kPlaces), kShark);
  // Its two routes, and a third record that becomes a loss record
  // (main_base_abort_overlay).
  s.campaign_records = 3;
  // The land about the arrival in full light, with a row of each object.
  for (std::size_t x = kPlayerArrivalCellX - 8; x <= kPlayerArrivalCellX + 8; ++x) {
    for (std::size_t z = kPlayerArrivalCellZ - 8; z <= kPlayerArrivalCellZ + 8; ++z) s.cell_flags[x * 256 + z] = 0xE0;
  }
  for (std::size_t x = kPlayerArrivalCellX - 6; x <= kPlayerArrivalCellX + 6; x += 2) {
    s.cell_objects[x * 256 + kPlayerArrivalCellZ + 6] = kAbortBurningObject;
    s.cell_objects[x * 256 + kPlayerArrivalCellZ - 6] = kAbortUnmarkedObject;
  }
}

// The abort's world as written: its object 31 is one of kind 10, and its last
// campaign record a loss record without a condition, met in the first frame.
Bytes main_base_abort_overlay(const SyntheticLevel& s) {
  constexpr std::size_t kAnimRecordSize = 12;
  constexpr std::size_t kAnimKindOffset = 8;
  constexpr std::uint8_t kBurningKind = 10;
  testkit::OvlWriter w = s.writer();
  testkit::SectionBytes objects = s.anim_frames_section();
  objects.payload.at(kAbortBurningObject * kAnimRecordSize + kAnimKindOffset) = kBurningKind;
  w.section(9, std::move(objects));
  testkit::SectionBytes described = s.level_desc_section();
  const auto loss = testkit::campaign_record(qel_game::campaign_failure::CasualtyRecord::IS_CASUALTY);
  if (described.payload.size() < loss.size()) qel_core::fatal_stop("the abort world's descriptor holds its record");
  std::ranges::copy(loss, described.payload.end() - static_cast<std::ptrdiff_t>(loss.size()));
  w.section(13, std::move(described));
  return w.bytes();
}

// The gunners' world: the four type-13 gunners hover within 2,048 raw units
// of the player's arrival (cell 77, 58), one on each side of it, each
// starting in its lift band, in air as thick as the flyers'.
void add_type13_world(SyntheticLevel& s) {
  s.terrain = true;
  s.air_drag = kFlyerAirDrag;
  s.spawns = kType13Gunners;
  constexpr std::array<std::array<std::int32_t, 2>, kType13Gunners> kOffsets{
      {{0x800, 0}, {-0x800, 0}, {0, 0x800}, {0, -0x800}}};
  for (std::size_t i = 0; i < kType13Gunners; ++i) {
    testkit::LevelDescWriter::Spawn gunner;
    const auto x = static_cast<std::uint16_t>(kArrivalRawX + kOffsets[i][0]);
    const auto z = static_cast<std::uint16_t>(kArrivalRawZ + kOffsets[i][1]);
    s.spawn_overrides[i] = gunner.entity_type(qel_game::intro2_type13::TYPE13).spawn_index(static_cast<std::uint32_t>(i)).position(x, kFlyerHeight, z);
    start_in_the_lift_band(s, s.spawn_overrides[i]);
  }
}

// The shared type-47 gunner, which takes every hit in full: no channel
// absorbs any of it, each passes it at full scale. Without a profile that
// lets damage through, no gunner of the later worlds could be shot down or
// worn down by what it runs into.
testkit::CollisionSpec shared_type47_gunner_type() {
  constexpr std::size_t kChannels = 7;  // seven thresholds (left 0), then seven scales
  constexpr std::uint32_t kFullScale = 256;
  testkit::CollisionSpec gunner = testkit::type47_collision_type();
  for (std::size_t channel = 0; channel < kChannels; ++channel) {
    gunner.u32_at(testkit::level_one_offsets::DAMAGE_PROFILE + 4 * (kChannels + channel), kFullScale);
  }
  return gunner;
}

// The gunners' world of type 47: the four gunners stand on land 0x500 raw
// units from the player's arrival (cell 77, 58), one on each side of it.
void add_type47_world(SyntheticLevel& s) {
  s.terrain = true;
  s.land_under_given_spawns = true;
  s.spawns = kType47Gunners;
  constexpr std::array<std::array<std::int32_t, 2>, kType47Gunners> kOffsets{
      {{0x500, 0}, {-0x500, 0}, {0, 0x500}, {0, -0x500}}};
  for (std::size_t i = 0; i < kType47Gunners; ++i) {
    testkit::LevelDescWriter::Spawn gunner;
    const auto x = static_cast<std::uint16_t>(kArrivalRawX + kOffsets[i][0]);
    const auto z = static_cast<std::uint16_t>(kArrivalRawZ + kOffsets[i][1]);
    s.spawn_overrides[i] = gunner.entity_type(kType47Type).spawn_index(static_cast<std::uint32_t>(i)).position(x, 0, z);
  }
}

// The system overlay of PRELOAD.DAT slot `slot` (also written as that overlay's file).
// The type-10 family's models among an overlay's, from global model `first`
// on, as spheres.
void add_type30_family_spheres(SyntheticLevel& s, std::uint16_t first) {
  for (const std::uint16_t model : kType30FamilyModels) s.box_sized_sphere_models.insert(model - first);
}

void add_type10_family_spheres(SyntheticLevel& s, std::uint16_t first) {
  for (const std::uint16_t model : kType10FamilyModels) {
    if (model >= first && model < first + s.models) s.sphere_collision_models[model - first] = kType10FamilySphereRadius;
  }
}

Bytes system_overlay(int slot) {
  SyntheticLevel s = content(fmt::format("System overlay {}", slot), 100 + slot);
  OvlWriter w;
  switch (slot) {
    case 0:  // system values, layout points and the display settings
      w.section(0, s.fixup_data_section()).section(1, s.fixup_code_section());
      w.section(5, s.display_modes_section()).section(6, s.fog_gradient_section());
      break;
    case 1:  // the interface sprites and the HUD's
      s.sprites = 40;
      s.flat_sprites = hud_sprites();
      for (const auto& f : front_end_sprites()) s.flat_sprites.push_back(f);
      w.section(3, s.sprites_section()).section(7, s.palettes_section());
      break;
    case 2:  // the shared models, strings, sounds and entity types
      s.models = 13;
      s.model_names = {"player4"};
      s.strings = 40;
      // With the list screens' nine, the whole global pool of 110: short tones.
      s.sounds = 101;
      s.sound_samples = 40;
      s.collision_entries = 64;
      s.collision_overrides[kPlayerCraftEntry] = player_craft_type();
      s.collision_overrides[kAttractProgramEntry] = peer_craft_type();
      // The first world's creatures and fish steer: a campaign world builds
      // them with a steering slot of their own. So do the opening world's
      // types 47 and 53, which it builds with theirs.
      s.steering_entries = {5, 7, 13, 15, 17, 19, 21, 23, 25, 29, 31, 33, 47, 53};
      // The Main Base (type 6), the people (type 9) and the power-up (type
      // 61) are the first release's level-one records, which the Main Base's
      // checks and the people's first-release paths recognise.
      // The Main Base is a victim of the factory death broadcast (capability
      // bit 0x4000): the factories' world's burning factory takes it down.
      s.collision_overrides[kMainBaseEntry] = testkit::level_one_main_base_type();
      s.collision_overrides[kMainBaseEntry].u32_at(8, kMainBaseCapability | kBroadcastVictim);
      s.collision_overrides[kPeopleEntry] = sample_person_type();
      s.collision_overrides[kPowerUpEntry] = testkit::level_one_power_up_type();
      // The rolling boulders (types 3 and 27) with the first release's records.
      s.collision_overrides[qel_game::rolling_boulder::BOULDER_TYPE] = testkit::rolling_boulder_type(0);
      s.collision_overrides[qel_game::rolling_boulder::FLAGGED_BOULDER_TYPE] = testkit::rolling_boulder_type(1);
      s.collision_overrides[kCleansingVehicleEntry] = testkit::cleansing_vehicle_type();
      // The exploding ring a blast or a hard entry into the sea leaves behind.
      s.collision_overrides[kExplodingRingEntry] = testkit::exploding_ring_type();
      // The class-0 hosts below type 64, with their host rows.
      for (const std::uint32_t type : kClass0SystemTypes) s.collision_overrides[type] = testkit::class0_host_type(type);
      // The opening scene's meteors (type 34), as the meteor code knows them.
      s.collision_overrides[qel_game::intro2_meteors::METEOR_TYPE] = testkit::meteor_type();
      add_weapon_types(s);
      // The opening world's workers and the two families it builds by their
      // own models wear those models (its people wear theirs, 558).
      s.collision_models = {{8, qel_game::entity::INTRO2_WORKER_MODEL},
                            {16, qel_game::entity::INTRO2_TYPE16_MODEL},
                            {30, qel_game::entity::INTRO2_TYPE30_MODEL}};
      // Type 30 searches and attacks when the player is near, else wanders:
      // catalogued behaviours, so its construction knows which model it shows.
      s.collision_choices[30] = {{6, 10, qel_game::entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET},
                                 {1, 1, qel_game::entity_behavior::behavior_class::WANDER_NEAR_LOCATION}};
      // Type 33, type 30's kin, guards its post ("Guard Location").
      s.collision_choices[33] = {{1, 1, qel_game::entity_behavior::behavior_class::GUARD_LOCATION}};
      // The fish and sharks (types 19 to 25) swim with their own tables,
      // wearing a shared model: type 19 runs away when hit, type 22
      // schools, type 25 is the shark that hunts the player's craft.
      for (std::uint32_t type = kFirstSwimmerType; type <= kLastSwimmerType; ++type) {
        s.collision_overrides[type] = testkit::swimmer_type(type, kSwimmerModel);
      }
      // Type 37 swims too, and infects the terrain now and then.
      s.collision_overrides[kInfectingFishType] = testkit::infecting_fish_type(kSwimmerModel);
      // Type 17 with the first release's record, every value its checks compare.
      s.collision_overrides[kType17Entry] = testkit::intro2_type17_type();
      // Types 16 and 58 walk with the first release's records.
      for (const std::uint32_t type : {16u, 58u}) s.collision_overrides[type] = testkit::walker_type(type);
      // So is the type-13 gunner.
      s.collision_overrides[qel_game::intro2_type13::TYPE13] = testkit::type13_collision_type();
      // And the type-47 gunner.
      s.collision_overrides[kType47Type] = shared_type47_gunner_type();
      // The flyers of types 15 and 39 with the records the flyer code knows.
      for (const std::uint32_t type : {15u, 39u}) s.collision_overrides[type] = testkit::flyer_collision_type(type);
      // Types 14 and 41 the same way; a type 41 that was just hit also runs away.
      s.collision_overrides[14] = testkit::flyer_collision_type(14);
      s.collision_overrides[41] = testkit::flyer_collision_type(41);
      s.collision_overrides[41].trailer.push_back({2, 4, qel_game::entity_behavior::behavior_class::RUN_AWAY});
      // Types 10, 5, 29 and 55 of the type-10 family with the records its checks know.
      for (const std::uint32_t type : {10u, 5u, 29u, 55u}) {
        s.collision_overrides[type] = testkit::type10_family_collision_type(*qel_game::intro2_type10::slot_of_type(type));
      }
      // And type 57, built on the family's pattern.
      s.collision_overrides[qel_game::intro2_type57::TYPE57] = testkit::type57_collision_type();
      // The other made-up types are born into behaviours the game knows: a
      // body whose state word it cannot read stops every search that meets
      // it (a rocket's proximity fuse, a guard's watch).
      s.birth_class_known = [](std::uint32_t class_id) {
        return qel_game::entity_behavior::behavior_program(class_id) != nullptr;
      };
      // Type 30 walks as a K/L ground mover, leaning and turning its model.
      s.kl_mover_entries = {30};
      // When it is killed it dies through the ground actors' common dying.
      s.common_dying_entries = {30};
      add_ground_family_types(s, 0);
      w.section(0, system2_values_section()).section(1, system2_projection_section());
      w.section(2, s.strings_section()).section(7, s.palettes_section()).section(8, s.models_section());
      w.section(9, s.anim_frames_section()).section(11, s.anim_sound_section()).section(12, s.collision_section());
      break;
    case 4:
      s.strings = 20;
      w.section(2, s.strings_section());
      break;
    case 5:
      s.models = 9;
      // Enough strings that every string number the menus name (up to 323) is a game string.
      s.strings = 240;
      s.sprites = 0;
      s.flat_sprites = menu_graphics_sprites();
      w.section(2, s.strings_section()).section(3, s.sprites_section()).section(8, s.models_section());
      break;
    default:  // slot 12: also the front end's fonts, the newest overlay with parameter records and display modes
      s.sprites = 0;
      s.flat_sprites = menu_font_sprites();
      w.section(0, menu_font_values_section()).section(3, s.sprites_section());
      w.section(4, menu_font_params_section()).section(5, s.display_modes_section());
      w.section(6, s.fog_gradient_section());
  }
  return w.section(14, s.sprite_dependencies_section()).bytes();
}

// Global types 64 to 122 are the radar overlay's.
constexpr std::size_t kRadarOverlayFirstType = 64;

// A gun turret of the given profile with exactly the first release's type
// record: its models, flags, health, mass, emitter, flag and type words and
// behaviour table.
testkit::CollisionSpec gun_turret_type(std::uint8_t profile) {
  using testkit::ByteWriter;
  const auto& p = qel_game::intro2_gun_turret::gun_turret_profile(profile);
  testkit::CollisionSpec e;
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(12 + 2 * slot, p.models[slot]);
  e.u16_at(4, 100);  // base impact mass
  e.u32_at(8, p.type_flags);
  e.u32_at(20, p.health);
  e.u32_at(192, qel_game::intro2_gun_turret::TURRET_FLAG_WORD);  // its flags; stands on the terrain
  const auto words = qel_game::intro2_gun_turret::turret_type_words(profile);
  e.u32_at(200, words[0]);  // guard range
  e.u32_at(204, words[1]);  // candidate filter
  const auto& f = p.emitter;
  e.component('E', ByteWriter()
                       .u32(f.method)
                       .u32(f.cadence)
                       .u16(f.spread)
                       .u16(f.aim_tolerance)
                       .u16(f.launch_speed)
                       .u16(f.axis_range)
                       .u16(f.fire_sound)
                       .u16(f.muzzle0)
                       .u16(f.muzzle1)
                       .u8(f.reserved)
                       .u8(f.auxiliary)
                       .u32(f.turret_word)
                       .bytes());
  // Gun Turret; the paired profiles idle ("None") while their cell is clean.
  if (p.paired) {
    e.trailer = {{5, 1, 29}, {1, 1, 0}};
  } else {
    e.trailer = {{1, 1, 29}};
  }
  return e;
}

// Gives the radar overlay's type table the turret types of the given profiles.
void add_gun_turret_types(SyntheticLevel& s, std::initializer_list<std::uint8_t> profiles) {
  for (std::uint8_t profile : profiles) {
    const std::size_t entry = qel_game::intro2_gun_turret::gun_turret_profile(profile).type - kRadarOverlayFirstType;
    s.collision_entries = std::max(s.collision_entries, entry + 1);
    s.collision_overrides[entry] = gun_turret_type(profile);
  }
}

// Auxiliary overlays 3 and 6 to 11, loaded beside PRELOAD.DAT's.
Bytes auxiliary_overlay(int number) {
  SyntheticLevel s = content(fmt::format("Auxiliary overlay {}", number), 200 + number);
  OvlWriter w;
  if (number == kRadarOverlay) {
    // Models 3 to 8 are the option ring's props after the player's craft,
    // global model 73 the prop over the list screens; the models run on to
    // the Main Base's 286 (standing) and 225 (destroyed), which carry the
    // points its staged explosions go off at.
    s.models = std::max(kMainBaseModel, kLastGroundFamilyModel3) - kOverlay3FirstModel + 1;
    s.effect_point_models = {{kMainBaseModel - kOverlay3FirstModel, kMainBaseEffectPoints},
                             {kMainBaseWreckModel - kOverlay3FirstModel, kMainBaseEffectPoints},
                             {kWorkingFactoryModel - kOverlay3FirstModel, kMainBaseEffectPoints}};
    s.model_names = {"wedge", "cube", "pyramid", "slopt", "screenop", "sfxopt", "psjoypad", "optexit", "multipc"};
    s.strings = 30;
    s.sounds = 9;
    // Global types 64 to 129: through the last type the opening world builds,
    // the ground families' type 127 and the type-38 family's 129.
    s.collision_entries = 66;
    // The craft and its wreck meet the landscape with a sphere each, reaching
    // below the craft's hover clearance (150): a hard landing touches down.
    s.sphere_collision_models = {{kPlayerCraftModel - kOverlay3FirstModel, kPlayerSphereRadius},
                                 {kPlayerWreckModel - kOverlay3FirstModel, kPlayerSphereRadius},
                                 {kType17Model - kOverlay3FirstModel, kType17SphereRadius}};
    s.standing_sphere_models = {kType17Model - kOverlay3FirstModel};
    for (const std::uint16_t model : kOverlay3DyingGroundModels)
      s.box_sized_sphere_models.insert(model - kOverlay3FirstModel);
    for (const std::uint16_t model : kOverlay3FlyerModels) s.box_sized_sphere_models.insert(model - kOverlay3FirstModel);
    for (const std::uint16_t model : kOverlay3GunnerModels) s.box_sized_sphere_models.insert(model - kOverlay3FirstModel);
    add_type10_family_spheres(s, kOverlay3FirstModel);
    s.collision_overrides[kGateHelperEntry] = gate_helper_type();
    s.collision_overrides[kHiveEntry] = hive_type();
    // The four-choice persons of types 78, 86 and 95, with their canonical records.
    for (const auto profile : {qel_game::native_type86::NativeFourChoiceProfile::Type78,
                               qel_game::native_type86::NativeFourChoiceProfile::Type86,
                               qel_game::native_type86::NativeFourChoiceProfile::Type95}) {
      const std::uint32_t type = qel_game::native_type86::profile_values(profile).entity_type;
      s.collision_overrides[type - kRadarOverlayFirstType] = testkit::four_choice_person_type(profile);
    }
    // The type-123 persons, with their canonical record.
    s.collision_overrides[qel_game::native_type123::TYPE123 - kRadarOverlayFirstType] = testkit::type123_person_type();
    s.collision_overrides[kWorkingFactoryEntry] = testkit::level_one_working_factory_type();
    add_ground_family_types(s, 64);
    // Its made-up types are born into behaviours the game knows, as system
    // overlay 2's are: the opening world's type 94 would otherwise stand with
    // a state word no search can read, and stop every one that meets it.
    s.birth_class_known = [](std::uint32_t class_id) {
      return qel_game::entity_behavior::behavior_program(class_id) != nullptr;
    };
    // The gun turrets the opening world and world 25 build: types 92, 102 and 115.
    add_gun_turret_types(s, {0, 5, 10});
    // The flyers of types 87 and 108.
    for (const std::uint32_t type : {87u, 108u}) {
      s.collision_overrides[type - kRadarOverlayFirstType] = testkit::flyer_collision_type(type);
    }
    // Type 80 of the type-10 family.
    s.collision_overrides[80 - kRadarOverlayFirstType] =
        testkit::type10_family_collision_type(*qel_game::intro2_type10::slot_of_type(80));
    // The class-0 hosts from type 64 on, and the type-68 body a queen holds.
    for (const std::uint32_t type : kClass0RadarTypes) {
      s.collision_overrides[type - kRadarOverlayFirstType] = testkit::class0_host_type(type);
    }
    s.collision_overrides[kZeroRecordType - kRadarOverlayFirstType] = testkit::class0_zero_record_type();
    // The autobot (type 64) the class-0 world's probe bears beside the craft.
    s.collision_overrides[kAutobotType - kRadarOverlayFirstType] = testkit::class0_autobot_type();
    // The tractor beam (type 69) a type-2 creature fires, as its birth knows it.
    s.collision_overrides[qel_game::native_type69::TRACTOR_BEAM_TYPE - kRadarOverlayFirstType] =
        testkit::tractor_beam_type();
    // The portable radar (type 83) with the first release's record, on its model 79.
    s.collision_overrides[qel_game::portable_radar::RADAR_TYPE - kRadarOverlayFirstType] = testkit::portable_radar_type();
    s.model_extents[qel_game::portable_radar::RADAR_MODEL - kOverlay3FirstModel] = kPortableRadarExtent;
    // The materialiser (type 93) that delivers dropped cargo, with the game's record.
    s.collision_overrides[qel_game::entity::type93_materialiser::MATERIALISER_TYPE - kRadarOverlayFirstType] =
        testkit::type93_materialiser_type();
    // Types 94 and 128 walk with the first release's records, as 16 and 58 do.
    for (const std::uint32_t type : {94u, 128u}) {
      s.collision_overrides[type - kRadarOverlayFirstType] = testkit::walker_type(type);
    }
    w.section(0, system3_values_section()).section(1, system3_points_section());
    w.section(2, s.strings_section()).section(8, s.models_section());
    w.section(11, s.anim_sound_section()).section(12, s.collision_section()).section(14, system3_linkage_section(s));
  } else {
    s.models = 10;
    // Overlay 8's models run on to the type-123 persons' 889.
    if (number == kType123ModelOverlay) s.models = qel_game::native_type123::TYPE123_MODEL - kType123ModelOverlayBase + 1;
    if (number == kType12ModelOverlay) {
      s.models = std::max({kType12Model, kLastType30FamilyModel, kType41FlyerModel}) - kType12ModelOverlayBase + 1;
      add_type10_family_spheres(s, kType12ModelOverlayBase);
      // The type-41 flyer meets the landscape as a sphere: dying, it comes to
      // rest on the ground below it.
      s.sphere_collision_models[kType41FlyerModel - kType12ModelOverlayBase] = kType41FlyerRadius;
      add_type30_family_spheres(s, kType12ModelOverlayBase);
      s.box_sized_sphere_models.insert(kType108FlyerModel - kType12ModelOverlayBase);
    }
    if (number == kMeteorModelOverlay) {
      // Through global model 560, the meteor, which meets the landscape as a
      // sphere, and on to the ground families' models, type 43's (1185) and
      // the diver-workers' (1249).
      const std::uint16_t diver_model =
          qel_game::native_type86::profile_values(qel_game::native_type86::NativeFourChoiceProfile::DiverWorker).model;
      s.models = std::max({testkit::METEOR_MODEL_NUMBER, kType12Model, kLastType30FamilyModel, kType43Model,
                           diver_model}) -
                 kMeteorModelOverlayBase + 1;
      s.sphere_collision_models = {{testkit::METEOR_MODEL_NUMBER - kMeteorModelOverlayBase, kMeteorRadius}};
      // A meteor rolls on the ground as high as it is big.
      s.model_extents[testkit::METEOR_MODEL_NUMBER - kMeteorModelOverlayBase] = kMeteorRadius;
      // The rolling boulders' models stand as high as the boulders are big,
      // and meet the landscape as a sphere of that size, on which they roll.
      for (const std::uint16_t boulder : {qel_game::rolling_boulder::BOULDER_MODEL, qel_game::rolling_boulder::FLAGGED_BOULDER_MODEL}) {
        s.model_extents[boulder - kMeteorModelOverlayBase] = kBoulderExtent;
        s.sphere_collision_models[boulder - kMeteorModelOverlayBase] = kBoulderExtent;
      }
      add_type10_family_spheres(s, kMeteorModelOverlayBase);
      add_type30_family_spheres(s, kMeteorModelOverlayBase);
      // The people's model carries the length along a person's body at which
      // its bubbles start, as every person's frame tail requires.
      s.model_extents[qel_game::ordinary_type9_person::PERSON_MODEL - kMeteorModelOverlayBase] =
          qel_game::ordinary_type9_outer_tail::OUTER_TAIL_BUBBLE_EXTENT_RAW;
    }
    w.section(7, s.palettes_section()).section(8, s.models_section());
  }
  return w.bytes();
}

// The turrets' world: a landscape with four type-92 turrets within reach of
// the player's arrival, each on an infected cell (flag bit 4), where a turret
// locks onto the player.
void add_gun_turret_world(SyntheticLevel& s) {
  s.terrain = true;
  // The player arrives beside the Main Base, at about (0x4CD3, 0x3EE7).
  constexpr std::array<std::array<std::uint16_t, 2>, 4> kTurrets = {
      {{0x4700, 0x3900}, {0x5300, 0x3900}, {0x4700, 0x4500}, {0x5300, 0x4500}}};
  s.spawns = std::max<std::size_t>(s.spawns, 12);
  for (std::size_t i = 0; i < kTurrets.size(); ++i) {
    const auto [x, z] = kTurrets[i];
    testkit::LevelDescWriter::Spawn turret;
    s.spawn_overrides[8 + i] = turret.entity_type(92).spawn_index(8 + i).position(x, 0, z);
    s.cell_flags[static_cast<std::size_t>(x >> 8) * 256 + static_cast<std::size_t>(z >> 8)] = 0x10;
  }
  s.land_under_given_spawns = true;
}

// The working factories' world. Both stand near the player's arrival beside
// the Main Base: the producer, which needs no scientists, makes a pickup
// after a second; the other waits for two scientists, dies of their absence
// two seconds in and, its progressive death spent, lies as a wreck. Its
// template asks for the factory death broadcast, whose victim is the world's
// Main Base: the base dies its standard death and, its own progressive death
// spent, begins the level's abort.
void add_factory_world(SyntheticLevel& s) {
  s.terrain = true;
  const auto factory = working_factory;
  s.spawn_overrides[8] = factory(8, 0x4700, 0x3900, 0, 1'000'000, 0, 0);
  s.spawn_overrides[9] = factory(9, 0x5300, 0x3900, 2, 6'000'000, 2'000'000, 0x10);
  s.land_under_given_spawns = true;
}

// The wreckers' world: a row of furniture (object 4, of static kind 1) on
// cells x 0x94 to 0x97 at z 0x80, the nearest objects to four type-2
// creatures two cells south of it (no other object stands within 10 cells),
// and to six type-28 creatures two cells north of it, near enough for their
// births to see it (their furniture range, 960, reaches two cells). East of
// the type-2 creatures, where the ground falls away and none of the world's
// actors walks in its first 30 seconds, level ground over cells x 0x9C to
// 0xA3 and z 0x78 to 0x7C: a craft hovering on it stays put, at their
// height, and its level shots pass over the rising ground to meet them. The
// world's own type table reaches the tractor beam such a creature fires.
constexpr std::size_t kBeamGroundFirstX = 0x9C;
constexpr std::size_t kBeamGroundLastX = 0xA3;
constexpr std::size_t kBeamGroundFirstZ = 0x78;
constexpr std::size_t kBeamGroundLastZ = 0x7C;
constexpr std::int8_t kBeamGround = 75;
constexpr std::size_t kWreckersWorldWorkerRecord = 8;
constexpr std::uint16_t kWreckersWorldWorkerX = 0x6800, kWreckersWorldWorkerZ = 0xB000;
void add_furniture_world(SyntheticLevel& s) {
  constexpr std::uint8_t kFurnitureObject = 4;  // animation record 4: kind 1
  s.terrain = true;
  s.land_under_given_spawns = true;
  for (std::size_t x = 0x8A; x <= 0xA1; ++x) {
    for (std::size_t z = 0x76; z <= 0x8A; ++z) s.cell_objects[x * 256 + z] = 0;
  }
  for (std::size_t x = 0x94; x <= 0x97; ++x) s.cell_objects[x * 256 + 0x80] = kFurnitureObject;
  for (std::size_t x = kBeamGroundFirstX; x <= kBeamGroundLastX; ++x) {
    for (std::size_t z = kBeamGroundFirstZ; z <= kBeamGroundLastZ; ++z) s.cell_heights[x * 256 + z] = kBeamGround;
  }
  // The beam's birth reads its record from the world's own table; the
  // made-up spawns keep to the table's first 12 types.
  s.made_up_spawn_types = s.collision_entries;
  s.collision_entries = qel_game::native_type69::TRACTOR_BEAM_TYPE + 1;
  s.collision_overrides[qel_game::native_type69::TRACTOR_BEAM_TYPE] = testkit::tractor_beam_type();
  // The workers (type 8), the one its record 8 holds and those its Main Base
  // makes of the people beamed to it, in its own type table: the worker's own
  // record, which a worker's birth and the base's conversion check. Record 8
  // is a worker on the ground where the made-up record hovered, far from the
  // captors and their people: it wanders about its birth place.
  s.collision_overrides[8] = testkit::canonical_worker_type();
  s.spawn_overrides[kWreckersWorldWorkerRecord] = testkit::LevelDescWriter::Spawn{}
                                                      .entity_type(8)
                                                      .spawn_index(kWreckersWorldWorkerRecord)
                                                      .position(kWreckersWorldWorkerX, 0, kWreckersWorldWorkerZ);
  const std::size_t first = s.spawns;
  s.spawns += 10;
  for (std::size_t i = 0; i < 4; ++i) {
    testkit::LevelDescWriter::Spawn wrecker;
    const auto x = static_cast<std::uint16_t>(0x9480 + 0x100 * i);
    s.spawn_overrides[first + i] = wrecker.entity_type(2).spawn_index(first + i).position(x, 0, 0x7E80);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    testkit::LevelDescWriter::Spawn captor;
    const auto x = static_cast<std::uint16_t>(0x9280 + 0x100 * i);
    s.spawn_overrides[first + 4 + i] = captor.entity_type(28).spawn_index(first + 4 + i).position(x, 0, 0x8280);
  }
}

// Twelve people in a row south-west of the wreckers' world's furniture,
// well inside the reach of its type-28 creatures, which hunt and carry
// people: the creatures cross the row of furniture on their way to them.
// The row keeps clear of the tractor-beam probe's craft and its line of
// fire toward the type-2 creatures.
void add_captor_people(SyntheticLevel& s) {
  constexpr std::size_t kPeople = 12;
  const std::size_t first = s.spawns;
  s.spawns += kPeople;
  for (std::size_t i = 0; i < kPeople; ++i) {
    testkit::LevelDescWriter::Spawn person;
    const auto x = static_cast<std::uint16_t>(0x8C80 + 0x100 * i);
    s.spawn_overrides[first + i] = person.entity_type(9).spawn_index(first + i).position(x, 0, 0x7680);
  }
}

// A remote beamer at the west end of the captors' row of people, close
// enough to the first of them that the person's first steps touch it: the
// beamer sends the person to the world's Main Base.
void add_remote_beamer(SyntheticLevel& s) {
  const std::size_t record = s.spawns++;
  testkit::LevelDescWriter::Spawn beamer;
  s.spawn_overrides[record] =
      beamer.entity_type(kRemoteBeamerType).spawn_index(static_cast<std::uint32_t>(record)).position(0x8C80, 0, 0x7700);
}

// A type-9 person who wanders on its own (or an actor of another `type`
// standing in that place): on the world's landscape, at the first cell
// (scanning rows of z from the island's north-west on) whose square of 9
// cells about it lies on land well above the sea, and more than 30 cells from
// each cell of `away_from`, out of reach of the actors there and of the
// player's arrival.
void add_wandering_person(SyntheticLevel& s, std::initializer_list<std::array<std::size_t, 2>> away_from,
                          std::uint32_t type = kPeopleEntry) {
  constexpr std::int8_t kWellAboveSea = 6;
  constexpr std::size_t kApart = 30;
  testkit::TerrainSpec land = testkit::hills_and_sea(s.seed);
  const auto height = [&](std::size_t x, std::size_t z) {
    const auto given = s.cell_heights.find(x * 256 + z);
    return given != s.cell_heights.end() ? given->second : static_cast<std::int8_t>(land.cell(x, z)[0]);
  };
  const auto fits = [&](std::size_t cx, std::size_t cz) {
    for (const auto& [ax, az] : away_from) {
      if (std::max(cx > ax ? cx - ax : ax - cx, cz > az ? cz - az : az - cz) <= kApart) return false;
    }
    for (std::size_t x = cx - 4; x <= cx + 4; ++x)
      for (std::size_t z = cz - 4; z <= cz + 4; ++z)
        if (height(x, z) < kWellAboveSea) return false;
    return true;
  };
  for (std::size_t z = 40; z < 216; ++z)
    for (std::size_t x = 40; x < 216; ++x) {
      if (!fits(x, z)) continue;
      const std::size_t record = s.spawns++;
      testkit::LevelDescWriter::Spawn person;
      s.spawn_overrides[record] =
          person.entity_type(type)
              .spawn_index(static_cast<std::uint32_t>(record))
              .position(static_cast<std::uint16_t>(x << 8 | 0x80), 0, static_cast<std::uint16_t>(z << 8 | 0x80));
      return;
    }
  qel_core::fatal_stop("a world's landscape has land for a wandering person");
}

// The cleansing vehicles' world, on its landscape with a harmful sea (sea
// kind 5): a vehicle on land far from every other actor, with infected cells
// 6 to 8 cells away from it (none nearer), and a second vehicle out in the sea.
void add_cleansing_vehicle_world(SyntheticLevel& s) {
  s.terrain = true;
  s.sea_kind = 5;
  s.spawns = 2;
  // A landscape whose ground under the player's arrival (cell 77, 58) and
  // about it is land: the first seed from the world's own on.
  testkit::TerrainSpec land = testkit::hills_and_sea(s.seed);
  const auto height = [&](std::size_t x, std::size_t z) { return static_cast<std::int8_t>(land.cell(x, z)[0]); };
  const auto arrival_on_land = [&] {
    for (std::size_t x = kPlayerArrivalCellX - 1; x <= kPlayerArrivalCellX + 1; ++x)
      for (std::size_t z = kPlayerArrivalCellZ - 1; z <= kPlayerArrivalCellZ + 1; ++z)
        if (height(x, z) < 2) return false;
    return true;
  };
  while (!arrival_on_land()) land = testkit::hills_and_sea(++s.seed);
  // The land vehicle: the first cell, from the island's north-west on, whose
  // square of 17 cells about it lies wholly on land.
  const auto on_land = [&](std::size_t cx, std::size_t cz) {
    for (std::size_t x = cx - 8; x <= cx + 8; ++x)
      for (std::size_t z = cz - 8; z <= cz + 8; ++z)
        if (height(x, z) < 2) return false;
    return true;
  };
  std::size_t vx = 96, vz = 96;
  [&] {
    for (std::size_t z = 80; z < 180; z += 4)
      for (std::size_t x = 80; x < 180; x += 4)
        if (on_land(x, z)) {
          vx = x;
          vz = z;
          return;
        }
  }();
  // The sea vehicle: the first deep-sea cell along the southern edge.
  std::size_t sx = 0;
  while (sx < 255 && height(sx, 2) > -8) ++sx;
  testkit::LevelDescWriter::Spawn on_land_vehicle;
  s.spawn_overrides[0] = on_land_vehicle.entity_type(49).spawn_index(0).position(
      static_cast<std::uint16_t>(vx << 8 | 0x80), 0, static_cast<std::uint16_t>(vz << 8 | 0x80));
  testkit::LevelDescWriter::Spawn in_sea_vehicle;
  s.spawn_overrides[1] = in_sea_vehicle.entity_type(49).spawn_index(1).position(
      static_cast<std::uint16_t>(sx << 8 | 0x80), 0, 0x0280);
  // Infected cells 6 to 8 cells east of the land vehicle, in a band as wide
  // as its search reaches: its first searches find one, and it drives off.
  for (std::size_t x = vx + 6; x <= vx + 8; ++x)
    for (std::size_t z = vz - 8; z <= vz + 8; ++z) s.cell_flags[x * 256 + z] = 0x10;
}

// The opening world's two working factories.
constexpr std::size_t kOpeningFactoryRecords[] = {36, 51};
// Where they stand (raw x, z): beside the workers' camp.
constexpr std::uint16_t kOpeningFactoryPlaces[][2] = {{0x5A00, 0xE000}, {0x4C00, 0xEA00}};
// The subject tag of the opening world's first record; each later record's
// tag is one more.
constexpr std::uint32_t kOpeningFirstRecordTag = 38914;
// The opening world's records whose creatures the scene wakes after its
// meteors: the type-13 gunner (0), the type-57 flyer (1), the type-30 and
// type-40 ground creatures (6, 7), the type-17 walker (14), the type-122
// creature (21), the gun turrets (52, 53, 54, 61), the two type-10
// flyers (55, 56), the walkers of types 16 (5, 42), 58 (8) and 94 (43), and
// the thirteen people.
constexpr std::uint32_t kOpeningWakingRecords[] = {0,  1,  6,  7, 14, 21, 52, 53, 54, 55, 56, 61, 5,  8,  42,
                                                   43, 2,  3,  9, 11, 16, 17, 18, 19, 49, 50, 58, 59, 60};

// The workers' camp of the opening world: level land without objects, cells
// x 0x4A to 0x5C and z 0xDE to 0xEC, round the three workers, the two
// factories and the gun turret between them, a cell and more from the sea on
// every side. Over the made-up sea between the spawns' islands a worker's
// steering turned away from the water and it never reached its factory.
void add_opening_workers_camp(SyntheticLevel& s) {
  constexpr std::int8_t kCampGround = 1;  // the spawns' own height: 32 raw
  for (std::size_t x = 0x4A; x <= 0x5C; ++x) {
    for (std::size_t z = 0xDE; z <= 0xEC; ++z) {
      s.cell_heights[x * 256 + z] = kCampGround;
      s.cell_objects[x * 256 + z] = 0;
    }
  }
}

// The opening story: the opening world's 62 records at the places its
// construction checks, on a landscape of small tiles.
Bytes opening_story_overlay(int tier) {
  SyntheticLevel s = content(std::string(qel_game::entity::INTRO2_LEVEL_NAME), world_seed(kOpeningStoryLevel, tier));
  s.terrain_art = testkit::TerrainArt{.sprite_base = 64, .tile_size = 8};
  s.models = 6;
  const auto spawns = qel_game::entity::intro2_test::intro2_spawns();
  s.spawns = spawns.size();
  for (std::size_t i = 0; i < spawns.size(); ++i) s.spawn_overrides[i] = spawns[i];
  // Its gunner hovers where its publication expects it.
  s.spawn_overrides[0] = testkit::LevelDescWriter::Spawn{}.entity_type(qel_game::intro2_type13::TYPE13).spawn_index(0).position(0xB300, 0x0200, 0x2800);
  // So do its type-57 flyer and its two type-10 flyers, these facing the same way.
  s.spawn_overrides[1] = testkit::LevelDescWriter::Spawn{}.entity_type(qel_game::intro2_type57::TYPE57).spawn_index(1).position(0xB400, 0x0200, 0x0600);
  s.spawn_overrides[55] = testkit::LevelDescWriter::Spawn{}.entity_type(10).spawn_index(55).position(0x7300, 0x0700, 0x0900).pose(0xC000, 0, 0);
  s.spawn_overrides[56] = testkit::LevelDescWriter::Spawn{}.entity_type(10).spawn_index(56).position(0x5A00, 0x0600, 0x0800).pose(0xC000, 0, 0);
  // Its two working factories (records 36 and 51) carry their production
  // block: room for two workers, none yet. They stand within the workers'
  // job reach of the three workers (records 12, 13 and 15).
  for (std::size_t i = 0; i < std::size(kOpeningFactoryRecords); ++i) {
    const std::size_t record = kOpeningFactoryRecords[i];
    s.spawn_overrides[record] = working_factory(record, kOpeningFactoryPlaces[i][0], kOpeningFactoryPlaces[i][1], 2,
                                                1'000'000, 0, 0);
  }
  // Its class-0 actors and creatures are built on land, never over the sea.
  s.land_under_given_spawns = true;
  add_opening_workers_camp(s);
  // Its own type table carries the records of types 53 and 26 that the
  // scene's creatures are born with and the workers' (type 8) record that
  // their family checks; every other type keeps the game's.
  s.collision_entries = kType53Entry + 1;
  s.collision_overrides[kType53Entry] = testkit::ground_family_type(kType53Entry);
  s.collision_overrides[kType26Entry] = testkit::ground_family_type(kType26Entry);
  s.collision_overrides[8] = testkit::canonical_worker_type();
  s.campaign_records = 0;  // no route leaves the story
  s.sounds = 3;
  s.radar_width = s.radar_height = 16;
  // The scene's script: the four meteors are let loose a second in, and the
  // two gunners on the hill take up their guard at the same time; the two
  // creatures that spread the Morbex (spawns 10 and 25) and the type-53
  // creature (spawn 20) set off then too.
  s.given_texts = {"<1000, 0, 0, 0, 0, 0, 2, 38945>", "<1000, 0, 0, 0, 0, 0, 2, 38947>",
                   "<1000, 0, 0, 0, 0, 0, 2, 38948>", "<1000, 0, 0, 0, 0, 0, 2, 38949>",
                   "<1000, 0, 0, 0, 0, 0, 2, 38936>", "<1000, 0, 0, 0, 0, 0, 2, 38937>",
                   "<1000, 0, 0, 0, 0, 0, 2, 38924>", "<1000, 0, 0, 0, 0, 0, 2, 38939>",
                   "<1000, 0, 0, 0, 0, 0, 2, 38934>"};
  // Half a second later the scene's other creatures wake: the hovering gunner
  // and the flyers, the ground creatures and the gun turrets.
  for (const std::uint32_t record : kOpeningWakingRecords) {
    s.given_texts.push_back(fmt::format("<1500, 0, 0, 0, 0, 0, 2, {}>", kOpeningFirstRecordTag + record));
  }
  s.given_texts.push_back("#");
  return s.bytes();
}

// The closing scene: a small world whose texts, after its name, are the
// scene's cues. From the start the camera follows the actor tagged 70; the
// one tagged 71 has its behaviours switched on at 1 s and off again at 2.5 s;
// the scene ends at 4 s.
Bytes closing_scene_overlay(int tier) {
  SyntheticLevel s = content("Closing scene", world_seed(kClosingSceneLevel, tier));
  s.terrain_art = testkit::TerrainArt{.sprite_base = 64, .tile_size = 8};
  s.models = 6;
  s.spawns = 10;
  s.sounds = 3;
  s.radar_width = s.radar_height = 16;
  s.campaign_records = 0;  // no route leaves the scene
  s.strings = 1;
  s.given_texts = {"<0,0,0,0,0,0,1,70>", "<1000,2500,0,0,0,0,2,71>", "<2500,0,0,0,0,0,3,71>", "<4000,0,0,0,0,0,1,64>",
                   "#"};
  s.spawn_overrides[6] = level_one_main_base();  // its seventh record, of type 6, is a Main Base
  idle_made_up_boulders(s);
  idle_made_up_people_without_their_models(s);
  give_made_up_worker_its_record(s);
  give_made_up_divers_their_record(s);
  return s.bytes();
}

// The hosted arena's open field, where network peers start: level ground
// without objects, cells 60-96 by 48-76 (the Main Base stands on it; the
// two craft of the arena's probe starts face each other on it at one
// height), and air with a drag. On the made-up hills a craft at rest crept
// along a slope or an object for seconds.
void add_arena_field(SyntheticLevel& s) {
  constexpr std::int8_t kGround = 6;
  s.air_drag = kAirDrag;
  for (std::size_t x = 60; x <= 96; ++x) {
    for (std::size_t z = 48; z <= 76; ++z) {
      s.cell_heights[x * 256 + z] = kGround;
      s.cell_objects[x * 256 + z] = 0;
    }
  }
  // The host's person, two cells beside the joiner's start and within its
  // craft's beam: the joiner picks it up and sets it down again.
  constexpr std::size_t kArenaPersonRecord = 9;
  testkit::LevelDescWriter::Spawn person;
  s.spawn_overrides[kArenaPersonRecord] =
      person.entity_type(9).spawn_index(kArenaPersonRecord).position(0x4F00, 0, 0x4500);
}

// The first of the first world's type-17 beacon followers, record 17 (its
// records 18 to 20 keep their made-up types: the fish of record 19 is the
// fish probe's), in the type's own model with a nonzero initializer word, on
// level land cleared of objects: cells x 0x86 to 0x8E and z 0x8E to 0x94.
// The hit probe's craft hovers west of it over a hollow eight steps (256 raw
// units) deep, cells x 0x87 to 0x8A and z 0x8F to 0x93: from the level
// ground a hovering craft's level shots pass over the follower's low body,
// from the hollow they meet it.
void add_first_world_follower(SyntheticLevel& s) {
  constexpr std::int8_t kHollow = kFirstWorldFollowerGround - 12;
  for (std::size_t x = 0x86; x <= 0x8E; ++x) {
    for (std::size_t z = 0x8E; z <= 0x94; ++z) {
      const bool hollow = x >= 0x87 && x <= 0x8A && z >= 0x8F && z <= 0x93;
      s.cell_heights[x * 256 + z] = hollow ? kHollow : kFirstWorldFollowerGround;
      s.cell_objects[x * 256 + z] = 0;
    }
  }
  s.spawn_overrides[kFirstWorldFollowerRecord] = testkit::LevelDescWriter::Spawn{}
                                                     .entity_type(static_cast<std::uint32_t>(kType17Entry))
                                                     .spawn_index(kFirstWorldFollowerRecord)
                                                     .position(0x8B00, kFirstWorldFollowerHeight, 0x9100)
                                                     .initializer_word(1);
}

// Campaign levels: the first world in full; the later ones carry every section
// but the 192 KiB landscape (the attract demo's worlds and the hosted arena
// keep theirs), with a small radar, which keeps the installation small.
Bytes level_overlay(int tier, int number) {
  if (number == kOpeningStoryLevel) return opening_story_overlay(tier);
  if (number == kClosingSceneLevel) return closing_scene_overlay(tier);
  const int world = number - kFirstLevel;
  SyntheticLevel s =
      content(fmt::format("{} {}", kWorlds[world % std::size(kWorlds)], world + 1), world_seed(number, tier));
  // Every world draws its landscape from its own tiles; the first world's are
  // finer, the others' small, which keeps the installation small.
  s.terrain_art = testkit::TerrainArt{.sprite_base = 64, .tile_size = 8};
  if (number == kFirstLevel) {
    s.campaign_records = 0;  // the first world is left through its completion, not by a route
    s.terrain_art->tile_size = 16;
    s.models = 24;
    // Its own type table reaches the entity weapons' types, the weapon
    // code's records; its 35 records keep their types.
    s.collision_entries = 60;
    add_weapon_types(s);
    s.spawns = 35;
    // Fresh level one: 35 records, the Main Base in its place, no campaign records.
    s.campaign_records = 0;
    s.spawn_overrides[9] = level_one_person();
    add_first_root_people(s);
    add_first_world_type47_gunners(s);
    add_flee_ground(s);
    add_ground_family_spawns(s);
    add_first_world_follower(s);
    // Its record 7 is a type-13 gunner in its own models, hovering by the
    // others out of reach of the craft's start, in its lift band.
    s.spawn_overrides[kFirstWorldGunnerRecord] = testkit::LevelDescWriter::Spawn{}
                                                     .entity_type(qel_game::intro2_type13::TYPE13)
                                                     .spawn_index(kFirstWorldGunnerRecord)
                                                     .position(0x9400, kFlyerHeight, 0x7000);
    start_in_the_lift_band(s, s.spawn_overrides[kFirstWorldGunnerRecord]);
    // It holds no type-10-family flyer: a live one draws from the world's
    // random stream at its birth and as it flies.
    for (const std::size_t record : kFirstWorldIdleFlyerRecords) s.made_up_spawn_type_overrides[record] = kFirstWorldIdleType;
    add_first_world_conversion(s);
    add_level_one_factory(s);
    // A notification: typed out from the first second on, gone after the third.
    s.given_texts = {"<1000,3000,1,50>Hello"};
    add_infecting_creatures(s);
    add_first_world_type26(s);
    add_first_world_walker(s);
    extend_first_world_types(s);
    put_first_world_fish_in_its_sea(s);
  } else {
    s.models = 6;
    s.spawns = 10;
    s.sounds = 3;
    s.radar_width = s.radar_height = 16;
    s.terrain = is_attract_world(number) || number == kHostedArenaLevel || is_plain_landscape_world(number);
    // The demo's people stand on its landscape, never over the sea.
    s.spawns_on_land = is_attract_world(number) || is_plain_landscape_world(number);
  }
  if (number == kHostedArenaLevel) add_arena_field(s);
  if (number == kTimeTrophyLevel) s.trophy_deadline_s = kTimeTrophySeconds;
  if (is_attract_world(number)) add_attract_craft_types(s);
  // Every campaign world's seventh record, of type 6, is its Main Base.
  if (s.spawns > 6) s.spawn_overrides[6] = level_one_main_base();
  if (number == kPowerUpLevel) {
    add_power_up_world(s);
    add_wandering_people(s, kWanderingPersonType, kWanderingPersons);
  }
  if (number == kType123Level) add_wandering_people(s, qel_game::native_type123::TYPE123, kType123Persons);
  if (number == kHardyPeopleLevel) add_hardy_people(s);
  if (number == kGroundFamiliesLevel) add_ground_family_world(s);
  if (number == kType38FamilyLevel) add_type38_family_world(s);
  // The type-38 family's and the furniture's worlds hold no type-10-family
  // flyer either: their families' runs follow the world's random stream,
  // which a live flyer draws from at its birth and as it flies. Their
  // record 5, which would have been one, is an idle record in its place.
  if (number == kType38FamilyLevel || number == kFurnitureLevel) {
    s.made_up_spawn_type_overrides[kFamilyWorldIdleFlyerRecord] = kFirstWorldIdleType;
  }
  if (number == kGunTurretLevel) add_gun_turret_world(s);
  if (number == kFactoryLevel) add_factory_world(s);
  if (number == kFurnitureLevel) {
    add_furniture_world(s);
    add_captor_people(s);
    add_remote_beamer(s);
  }
  if (number == kCleansingVehicleLevel) add_cleansing_vehicle_world(s);
  if (number == kFishLevel) add_fish_world(s);
  if (number == kInfectingFishLevel) {
    add_swimmers(s, std::array{kInfectingFishType});
    // It is also an attract demo's world, whose craft hunts the whole world
    // for an actor of kind 8: far from the fish and the craft stands one of
    // the made-up type-0 records, which are of that kind.
    add_wandering_person(s, {{kPlayerArrivalCellX, kPlayerArrivalCellZ}}, kAttractTargetType);
  }
  if (number == kBoulderLevel) add_boulder_world(s);
  if (number == kFlyerLevel) add_flyer_world(s);
  if (number == kType10FamilyLevel) add_type10_family_world(s);
  if (number == kType17Level) add_type17_world(s);
  if (number == kType53Type26Level) add_type53_and_type26_world(s);
  if (number == kWalkerLevel) add_walker_world(s);
  if (number == kClass0Level) {
    add_class0_world(s);
    // The class-0 actors stand still; far from them a person wanders.
    add_wandering_person(s, {{kPlayerArrivalCellX, kPlayerArrivalCellZ}});
  }
  if (number == kMainBaseAbortLevel) add_main_base_abort_world(s);
  if (number == kType13Level) add_type13_world(s);
  if (number == kType47Level) add_type47_world(s);
  if (number == kHiveWorldLevel) {
    // The hive alone, on a landscape to rebuild it on, on a cell whose flag
    // bit 4 shows it with the live copy of its models, as a hive's cell does.
    s.terrain = true;
    s.spawns = 1;
    testkit::LevelDescWriter::Spawn hive;
    s.spawn_overrides[0] = hive.entity_type(67).spawn_index(0).position(kHiveX, 0, kHiveZ);
    s.cell_flags[std::size_t{kHiveX >> 8} * 256 + (kHiveZ >> 8)] = 0x10;
    // Beside it, far from the hive and the player's arrival, a person
    // wanders.
    add_wandering_person(s, {{kHiveX >> 8, kHiveZ >> 8}, {kPlayerArrivalCellX, kPlayerArrivalCellZ}});
  }
  idle_made_up_boulders(s);
  idle_made_up_people_without_their_models(s);
  give_made_up_worker_its_record(s);
  give_made_up_divers_their_record(s);
  if (number == kMainBaseAbortLevel) return main_base_abort_overlay(s);
  return s.bytes();
}

}  // namespace

std::int32_t linkage_count(int number) {
  if (number == kRadarOverlay) return SyntheticLevel::kLinkageRecords + 1;  // and the world map's pair graph
  if (is_level(number)) return SyntheticLevel::kLinkageRecords;
  return is_embedded_slot(number) ? 1 : 0;
}

std::optional<int> embedded_slot(int n) {
  if (n >= 0 && n < static_cast<int>(std::size(kEmbeddedSlots))) return kEmbeddedSlots[n];
  return std::nullopt;
}

Bytes embedded_overlay(int n) {
  if (auto slot = embedded_slot(n)) return system_overlay(*slot);
  // The seventh carries no linkage records.
  SyntheticLevel s = content("System overlay", 107);
  s.strings = 8;
  return OvlWriter().section(0, s.fixup_data_section()).section(2, s.strings_section()).bytes();
}

namespace {

// Overlay 51: the campaign map's backdrop.
Bytes backdrop_overlay() {
  SyntheticLevel s = content("Campaign map backdrop", 251);
  s.sprites = 0;
  s.flat_sprites = backdrop_sprites();
  return OvlWriter().section(1, backdrop_points_section()).section(3, s.sprites_section()).bytes();
}

}  // namespace

Bytes overlay_file(int tier, int number) {
  if (is_level(number)) return level_overlay(tier, number);
  if (number == kBackdropOverlay) return backdrop_overlay();
  if (is_embedded_slot(number)) return system_overlay(number);
  if (number == kRadarOverlay || (number >= 6 && number <= 11)) return auxiliary_overlay(number);
  return OvlWriter().bytes();
}

}  // namespace sample
