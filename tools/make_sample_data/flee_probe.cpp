#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/loader.hpp"
#include "sample.hpp"
#include "testkit/probe_files_writer.hpp"

namespace sample {

namespace {

namespace entity_type = qel_game::entity::entity_type;

constexpr int kFleeProbeLevel = 13;
// Each display tier's copy of a world places its creatures apart; a run with
// fresh settings on the probes' 1280 × 1024 screen plays tier 2's.
constexpr int kFleeProbeTier = 2;
constexpr std::uint32_t kFleeProbeCreatureType = 28;
// The fish's flee probe: the first world's first type-19 fish, which runs
// away from the craft once a hit after the first 250 ticks has drawn its Run
// Away. The craft starts 400 raw units east of the fish and 200 to its -z
// side, low, facing about 18 degrees off +x toward -z: it drifts west, and
// the fish swims across its line of fire; a single shot fired at frame 253
// meets it at frame 274 (fired three frames later, it still does), and the
// fish runs off for the whole of its flight. (The fish's wander draws from
// the world's random stream, so where it swims, and whether its flight
// holds its line, moves whenever anything that draws before it in the first
// world changes.)
constexpr std::uint32_t kFishFleeProbeType = 19;
constexpr std::int32_t kFishFleeProbeDx = 400;
constexpr std::int32_t kFishFleeProbeDz = -200;
constexpr std::int16_t kFishFleeProbeHeight = 0;
constexpr std::uint16_t kFishFleeProbeHeading = 62208;
constexpr std::uint64_t kFishFleeProbeFireFrame = 253;
// The type-17 flee probe: the type-17 world's first actor, the craft within
// its reach, whose reselections then weigh the player near.
constexpr int kType17FleeProbeLevel = 46;
constexpr std::uint32_t kType17FleeProbeType = 17;
// The type-17 contact probe: from the same place, a little lower, the craft
// flies on along +x into that actor's front.
constexpr std::int16_t kType17ContactProbeHeight = 1800;
constexpr std::int16_t kType17ContactProbeSpeed = 3000;
// The targetter probe's first actor ahead: the first world's type-30 actor.
constexpr std::uint32_t kTargetterProbeType = 30;
// The guard probe's actor: the first world's type-33 guard, the craft inside
// its guard range on its +x side, away from the world's type-18 gunner,
// facing -x, at the guard.
constexpr std::uint32_t kNearProbeGuardType = 33;
constexpr std::uint16_t kNearProbeHeading = 32768;
// 8 world units in raw 8.8 units, and the craft's hover height.
constexpr std::uint16_t kFleeProbeDistance = 8 * 256;
constexpr std::int16_t kFleeProbeHeight = 0x08C0;
// The type-28 creature stands on a hilltop and walks off it toward -x and -z,
// some 1,300 raw units, before the gun fires: the craft starts above the hill,
// 8 world units from the creature on its -z side, facing 118 degrees off +x
// toward +z, two degrees to the -z side of the line to where that walk has
// taken the creature when the gun begins to fire, so that the shots meet it
// there and it runs off. (Its walk draws from the world's random stream, so
// where it goes moves whenever anything that draws before it in the first world
// changes: from this place every facing from 4 degrees to the -z side of that
// line to the line itself passes.)
constexpr std::int16_t kHilltopProbeHeight = 0x1000;
constexpr std::int32_t kFleeProbeDx = 0;
constexpr std::int32_t kFleeProbeDz = -2048;
constexpr std::uint16_t kFleeProbeFacing = 21400;
// Heading 0 faces +x: the craft stands on the creature's -x side.
constexpr std::uint16_t kFleeProbeHeading = 0;
// The creature runs 250 ticks before the gun fires.
constexpr std::uint64_t kFleeProbeFireFrame = 260;
// The turret probe: world 25's first type-92 turret, shot at from the start.
constexpr int kTurretProbeLevel = 25;
constexpr std::uint32_t kTurretProbeType = 92;
constexpr std::uint64_t kTurretProbeFireFrame = 5;
// The type-38 family's turret probe: world 30's type-107 turret, the craft
// within its reach.
constexpr int kType38TurretProbeLevel = 30;
constexpr std::uint32_t kType38TurretProbeType = 107;
// The type-38 family's hit probe: the craft 4 world units short of that
// turret at the height the turret stands at on its rise, so that its level
// shots strike it.
constexpr std::uint16_t kType38HitProbeDistance = 4 * 256;
constexpr std::int16_t kType38HitProbeHeight = 1560;
// The type-40 death probe: the ground families' world's type-40 creature,
// the craft 4 world units short of it, low over the ground it walks on.
constexpr int kType40DeathProbeLevel = 31;
constexpr std::uint32_t kType40DeathProbeType = 40;
constexpr std::uint16_t kType40DeathProbeDistance = 4 * 256;
constexpr std::int16_t kType40DeathProbeHeight = 0x0300;
// The ground shooters' probe: world 31's first type-30 actor stands 10 world
// units east of its second type-12 actor; the craft starts halfway between
// the two, facing the type-30 actor, at the probes' hover height.
constexpr std::uint32_t kGroundShootersProbeType = 30;
// The searchers' probe: world 31's type-35 actor stands 8 world units east
// of its type-43 actor; the craft starts halfway between the two, facing the
// type-35 actor, at the probes' hover height.
constexpr std::uint32_t kType43ProbeType = 43;
constexpr std::int32_t kType43ProbeDx = 4 * 256;
// The type-43 hit probe: the craft 4 world units short of that actor, facing it.
constexpr std::uint16_t kType43HitProbeDistance = 4 * 256;
// Low over the ground: the windy world's air holds a craft up, and from high
// its shots would pass over the actor.
constexpr std::int16_t kType43HitProbeHeight = 640;
constexpr std::int32_t kGroundShootersProbeDx = -5 * 256;
// The type-26 hit probe: the craft 4 world units short of the first type-26
// actor of the world of types 53 and 26, at the height it stands at on its
// hill, so that its level shots strike it.
constexpr int kType26HitProbeLevel = 38;
constexpr std::uint32_t kType26HitProbeType = 26;
constexpr std::uint16_t kType26HitProbeDistance = 4 * 256;
constexpr std::int16_t kType26HitProbeHeight = 1920;
// The type-12 death probe: the craft 4 world units short of world 31's first
// type-12 actor, lower than in the type-40 death probe: level with the actor
// from its first shots, so that they strike it one by one as they are fired
// rather than passing over it until the craft has sunk into line.
constexpr std::uint32_t kType12DeathProbeType = 12;
constexpr std::int16_t kType12DeathProbeHeight = 0x0200;
// The person-hit probe: the first world's wandering person (record 15), shot
// at from frame 20. (The first person, by the Main Base, walks into the base
// and is made a worker before the shots reach it.)
constexpr std::uint32_t kPersonHitProbeType = 9;
constexpr std::size_t kPersonHitProbeRecord = 15;
constexpr std::uint64_t kPersonHitProbeFireFrame = 20;
// The hardy-person probe: the same, short of the first person of world 32,
// whose people live through a first shot. The person shows itself to the
// craft, takes it for someone to call and walks after it, while the craft
// slides down the slope behind it and sinks. The gun is held from frame 190:
// the first of its shots to meet the person reaches it alone, and the next
// a few frames later. (Held from frame 120, the shots met the person two in
// one frame once the craft had sunk to its line, killing it at once; held
// from frame 210, none meets it before the craft sinks below that line.)
constexpr int kHardyPersonProbeLevel = 32;
constexpr std::uint64_t kHardyPersonProbeFireFrame = 190;
// The fish-hit probe: the fish world's first schooling fish, shot at from
// frame 5, the craft 4 world units short of it at its depth, so that the
// level shots run through the water it swims in.
constexpr int kFishHitProbeLevel = 41;
constexpr std::uint16_t kFishHitProbeDistance = 4 * 256;
// The shark-death probe: the fish world's shark, the craft a world unit short
// of it at its depth, firing from the fish-hit probe's frame.
constexpr std::uint32_t kSharkDeathProbeType = 25;
constexpr std::uint16_t kSharkDeathProbeDistance = 256;
constexpr std::uint32_t kFishHitProbeType = 22;
constexpr std::uint64_t kFishHitProbeFireFrame = 5;
// The infected-path probe: the craft starts 26 world units east of the first
// world's first type-109 creature and 10 units to its +z, facing -x, so that
// at frame 600, its thrust held, it looks over the trail of infected cells
// that the third creature, born west of it, has left walking about below it.
constexpr std::uint32_t kInfectedPathProbeType = 109;
constexpr std::int32_t kInfectedPathProbeDx = 6704;
constexpr std::int32_t kInfectedPathProbeDz = 2492;
constexpr std::uint16_t kInfectedPathProbeHeading = 32768;
// The tractor-beam probe: world 22's craft over the level ground its world
// lays east of the type-2 creatures, about 1300 raw units east of the two
// that keep to cell 0x95, 0x7E. Its gun begins to fire after the first 250
// ticks, from which on a hit provokes them, and as it opens fire the craft
// swings its nose about 32 degrees to the left, back through to as far
// right and home again, so that its line of fire sweeps over their group
// wherever they have jostled to by then (a line held still missed them once
// their wandering had drifted a few units). Its heading points the middle of
// that sweep at the group as it stands once the creatures that meet have
// pushed each other apart. It hovers at their height, north of the people
// wandering below them, who would otherwise take the shots.
constexpr int kTractorBeamProbeLevel = 22;
constexpr std::int16_t kTractorBeamProbeX = -26000;
constexpr std::int16_t kTractorBeamProbeHeight = 2800;
constexpr std::int16_t kTractorBeamProbeZ = 31800;
constexpr std::uint16_t kTractorBeamProbeHeading = 27450;
constexpr std::uint64_t kTractorBeamProbeSwingFrames = 10;
// The flyer-hit probe: the flyers' world's first type-41 flyer, the craft a
// world unit and a half short of it at its height, firing from frame 5: the
// first shots meet the flyer before it drifts off, and the hit kills it.
constexpr int kFlyerHitProbeLevel = 47;
constexpr std::uint32_t kFlyerHitProbeType = 41;
constexpr std::uint16_t kFlyerHitProbeDistance = 384;
constexpr std::uint64_t kFlyerHitProbeFireFrame = 5;
// The exploding-flyer probe: the same, short of the world's first type-14
// flyer, which the hit kills by its exploding death.
constexpr std::uint32_t kExplodingFlyerProbeType = 14;
// The gunner-hit probe: the gunners' world's first type-13 gunner, the craft
// a world unit and a half short of it at its height, firing from frame 5.
constexpr int kGunnerHitProbeLevel = 26;
constexpr std::uint32_t kGunnerHitProbeType = 13;
constexpr std::uint16_t kGunnerHitProbeDistance = 384;
constexpr std::uint64_t kGunnerHitProbeFireFrame = 5;
// The type-47 death probe: the type-47 world's first gunner, the craft two
// and a half world units short of it, level with the gunner as it stands,
// firing with the gunner-hit probe's keys from frame 5: the gunner walks
// into the shots within a second and dies.
constexpr int kType47DeathProbeLevel = 27;
constexpr std::uint32_t kType47DeathProbeType = 47;
constexpr std::uint16_t kType47DeathProbeDistance = 640;
constexpr std::int16_t kType47DeathProbeHeight = 540;
// The type-10 hit probe: the type-10 world's first type-5 actor, the craft a
// world unit and a half short of it at its height (firing with the flyer-hit
// keys from frame 5).
constexpr int kType10HitProbeLevel = 48;
constexpr std::uint32_t kType10HitProbeType = 5;
constexpr std::uint16_t kType10HitProbeDistance = 384;

// The boulder-hit probe: the boulders' world's type-27 boulder, the craft a
// world unit and a half short of it a little above its centre, firing from
// frame 5 while the boulder rolls off down its slope.
constexpr int kBoulderHitProbeLevel = 42;
constexpr std::uint32_t kBoulderHitProbeType = 27;
constexpr std::uint16_t kBoulderHitProbeDistance = 384;
constexpr std::int16_t kBoulderHitProbeHeight = 420;
constexpr std::uint64_t kBoulderHitProbeFireFrame = 5;

}  // namespace

// A start state offset by (`dx`, `dz`) raw units from the first actor of
// `type` in world `world`, with `heading`, at `height` (none: the actor's
// own): the actor's place is where the world's records put it, read back
// from the world as written.
namespace {

// The records of world `world` as written.
std::vector<qel_formats::levels::EntitySpawn> probe_world_records(int world) {
  auto ovl = qel_formats::ovl::OvlFile::parse(overlay(kFleeProbeTier, world));
  if (!ovl) qel_core::fatal_stop("the sample's probe world reads back");
  auto level = qel_game::loader::load_ovl(ovl->sections, "probe world");
  if (!level || !level->level_desc) qel_core::fatal_stop("the sample's probe world reads back");
  return std::move(level->level_desc->entities);
}

testkit::StartStateWriter writer_beside(const qel_formats::levels::EntitySpawn& spawn, int world, std::int32_t dx,
                                        std::int32_t dz, std::optional<std::int16_t> height, std::uint16_t heading) {
  // The world wraps: offsets are taken on the 16-bit axes.
  const auto moved = [](std::uint16_t raw, std::int32_t by) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw + static_cast<std::uint32_t>(by)));
  };
  testkit::StartStateWriter writer;
  writer.level(static_cast<std::uint32_t>(world))
      .position(moved(spawn.u16_at_0x20, dx), height.value_or(static_cast<std::int16_t>(spawn.u16_at_0x22)),
                moved(spawn.u16_at_0x24, dz))
      .heading(heading);
  return writer;
}

testkit::StartStateWriter writer_beside_first(std::uint32_t type, int world, std::int32_t dx, std::int32_t dz,
                                              std::optional<std::int16_t> height, std::uint16_t heading) {
  for (const auto& spawn : probe_world_records(world)) {
    if (spawn.u32_at_0x04 == type) return writer_beside(spawn, world, dx, dz, height, heading);
  }
  qel_core::fatal_stop("the sample's probe world holds an actor of the probe's type");
}

// The same beside the actor of `type` that record `record` of world `world` holds.
std::string start_beside_record(std::size_t record, std::uint32_t type, int world, std::int32_t dx, std::int32_t dz,
                                std::optional<std::int16_t> height, std::uint16_t heading) {
  for (const auto& spawn : probe_world_records(world)) {
    if (spawn.index == record && spawn.u32_at_0x04 == type) return writer_beside(spawn, world, dx, dz, height, heading).text();
  }
  qel_core::fatal_stop("the sample's probe world holds the probe's actor in its record");
}

}  // namespace

std::string start_beside_first(std::uint32_t type, int world, std::int32_t dx, std::int32_t dz,
                               std::optional<std::int16_t> height, std::uint16_t heading) {
  return writer_beside_first(type, world, dx, dz, height, heading).text();
}

// A start state `distance` short of the first actor of `type` in world
// `world` on its -x side, facing it, at `height` (none: the actor's own).
std::string start_short_of_first(std::uint32_t type, int world = kFleeProbeLevel,
                                 std::uint16_t distance = kFleeProbeDistance,
                                 std::optional<std::int16_t> height = kFleeProbeHeight) {
  return start_beside_first(type, world, -std::int32_t{distance}, 0, height, kFleeProbeHeading);
}

std::string flee_probe_start() {
  return start_beside_first(kFleeProbeCreatureType, kFleeProbeLevel, kFleeProbeDx, kFleeProbeDz, kHilltopProbeHeight,
                            kFleeProbeFacing);
}

std::string type17_flee_probe_start() {
  return start_short_of_first(kType17FleeProbeType, kType17FleeProbeLevel);
}

std::string type17_contact_probe_start() {
  return writer_beside_first(kType17FleeProbeType, kType17FleeProbeLevel, -std::int32_t{kFleeProbeDistance}, 0,
                             kType17ContactProbeHeight, kFleeProbeHeading)
      .velocity(kType17ContactProbeSpeed, 0, 0)
      .text();
}

std::string near_probe_start() {
  return start_beside_first(kNearProbeGuardType, kFleeProbeLevel, kFleeProbeDistance, 0, kFleeProbeHeight,
                            kNearProbeHeading);
}

// The guard-death probe: the craft 8 world units short of the same guard on
// its -x side, facing it, where its shots from frame 5 meet it.
std::string guard_death_probe_start() { return start_short_of_first(kNearProbeGuardType); }

std::string targetter_probe_start() { return start_short_of_first(kTargetterProbeType); }

std::string fish_flee_probe_start() {
  return start_beside_first(kFishFleeProbeType, kFleeProbeLevel, kFishFleeProbeDx, kFishFleeProbeDz,
                            kFishFleeProbeHeight, kFishFleeProbeHeading);
}

namespace {
// Return pressed at `frame` and let go on the next: one shot of the selected weapon.
std::string fire_once_keys(std::uint64_t frame) {
  return testkit::ScriptedKeysWriter().key(frame, "Return", true).key(frame + 1, "Return", false).text();
}
}  // namespace

// Pressed for one frame: a single shot.
std::string fish_flee_probe_keys() { return fire_once_keys(kFishFleeProbeFireFrame); }

std::string infected_path_probe_start() {
  return start_beside_first(kInfectedPathProbeType, kFleeProbeLevel, kInfectedPathProbeDx, kInfectedPathProbeDz,
                            kFleeProbeHeight, kInfectedPathProbeHeading);
}

std::string infected_path_probe_keys() { return testkit::ScriptedKeysWriter().key(2, "Space", true).text(); }

std::string flee_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kFleeProbeFireFrame, "Return", true).text();
}

std::string turret_probe_start() { return start_short_of_first(kTurretProbeType, kTurretProbeLevel); }

std::string type38_turret_probe_start() {
  return start_short_of_first(kType38TurretProbeType, kType38TurretProbeLevel);
}

std::string type38_hit_probe_start() {
  return start_short_of_first(kType38TurretProbeType, kType38TurretProbeLevel, kType38HitProbeDistance,
                              kType38HitProbeHeight);
}

std::string type40_death_probe_start() {
  return start_short_of_first(kType40DeathProbeType, kType40DeathProbeLevel, kType40DeathProbeDistance,
                              kType40DeathProbeHeight);
}

std::string ground_shooters_probe_start() {
  return start_beside_first(kGroundShootersProbeType, kType40DeathProbeLevel, kGroundShootersProbeDx, 0,
                            kFleeProbeHeight, kFleeProbeHeading);
}

std::string type12_death_probe_start() {
  return start_short_of_first(kType12DeathProbeType, kType40DeathProbeLevel, kType40DeathProbeDistance,
                              kType12DeathProbeHeight);
}

std::string type43_probe_start() {
  return start_beside_first(kType43ProbeType, kType40DeathProbeLevel, kType43ProbeDx, 0, kFleeProbeHeight,
                            kFleeProbeHeading);
}

std::string type43_hit_probe_start() {
  return start_short_of_first(kType43ProbeType, kType40DeathProbeLevel, kType43HitProbeDistance, kType43HitProbeHeight);
}

std::string type26_hit_probe_start() {
  return start_short_of_first(kType26HitProbeType, kType26HitProbeLevel, kType26HitProbeDistance,
                              kType26HitProbeHeight);
}

std::string turret_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kTurretProbeFireFrame, "Return", true).text();
}

std::string rockets_probe_start() { return R"({"save": "Rockets"})"; }

// A single rocket.
constexpr int kRocketsProbeFireFrame = 30;
std::string rockets_probe_keys() { return fire_once_keys(kRocketsProbeFireFrame); }

std::string smart_bombs_probe_start() { return R"({"save": "SmartBombs"})"; }

// A single smart bomb.
constexpr int kSmartBombsProbeFireFrame = 40;
std::string smart_bombs_probe_keys() { return fire_once_keys(kSmartBombsProbeFireFrame); }

std::string type17_possession_probe_start() { return R"({"save": "Type17PossessionRay"})"; }

// One arming of the ray.
constexpr int kType17PossessionProbeFireFrame = 40;
std::string type17_possession_probe_keys() { return fire_once_keys(kType17PossessionProbeFireFrame); }

// The power-up probe: the craft starts on world 20's power-up.
constexpr int kPowerUpProbeLevel = 20;
std::string power_up_probe_start() { return start_short_of_first(entity_type::POWER_UP, kPowerUpProbeLevel, 0, std::nullopt); }

std::string person_hit_probe_start() {
  return start_beside_record(kPersonHitProbeRecord, kPersonHitProbeType, kFleeProbeLevel,
                             -std::int32_t{kFleeProbeDistance}, 0, kFleeProbeHeight, kFleeProbeHeading);
}

std::string hardy_person_probe_start() {
  return start_short_of_first(kPersonHitProbeType, kHardyPersonProbeLevel, kFleeProbeDistance, std::nullopt);
}

std::string hardy_person_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kHardyPersonProbeFireFrame, "Return", true).text();
}

// The cargo-beam probe: the craft 1500 raw units above the first world's
// first person, which stands on the ground at 1888, its collect control
// pressed once the level plays (frame 25). The craft stands 16 raw units to
// the person's -x side: straight below it, the person would give way to the
// next actor in the beam's reach, the worker the Main Base made two world
// units off on the other side.
constexpr std::int16_t kCargoBeamProbeHeight = 1888 + 1500;
constexpr std::int32_t kCargoBeamProbeDx = -16;
constexpr std::uint64_t kCargoBeamProbeFrame = 25;
std::string cargo_beam_probe_start() {
  return start_beside_first(kPersonHitProbeType, kFleeProbeLevel, kCargoBeamProbeDx, 0, kCargoBeamProbeHeight,
                            kFleeProbeHeading);
}
std::string cargo_beam_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kCargoBeamProbeFrame, "C", true).text();
}

// The cargo-drop probe: the same pick-up, then the drop control 25 frames
// later, while the craft still hovers over the place the person is set down
// at: the person takes the craft for what it runs from, and runs on to the
// Main Base. (Set down later, the Main Base's new worker may be the nearer
// of the two, and the person runs away from the Main Base instead.)
constexpr std::uint64_t kCargoDropProbeFrame = kCargoBeamProbeFrame + 25;
std::string cargo_drop_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kCargoBeamProbeFrame, "C", true).key(kCargoDropProbeFrame, "D", true).text();
}

// The radar-cargo probe: the craft 1500 raw units up over the boulders'
// world's portable radar, which stands on low land. Its coverage is marked a
// little over a second after the level starts to play; the craft collects it
// at frame 100 and drops it at frame 140, and the radar, set down, marks its
// coverage anew.
constexpr int kCargoRadarProbeLevel = 42;
constexpr std::uint32_t kCargoRadarProbeType = 83;
constexpr std::int16_t kCargoRadarProbeHeight = 1500;
constexpr std::uint64_t kCargoRadarCollectFrame = 100;
constexpr std::uint64_t kCargoRadarDropFrame = 140;
std::string cargo_radar_probe_start() {
  return start_beside_first(kCargoRadarProbeType, kCargoRadarProbeLevel, 0, 0, kCargoRadarProbeHeight,
                            kFleeProbeHeading);
}
std::string cargo_radar_probe_keys() {
  return testkit::ScriptedKeysWriter()
      .key(kCargoRadarCollectFrame, "C", true)
      .key(kCargoRadarDropFrame, "D", true)
      .text();
}

std::string person_hit_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kPersonHitProbeFireFrame, "Return", true).text();
}

std::string fish_hit_probe_start() {
  return start_short_of_first(kFishHitProbeType, kFishHitProbeLevel, kFishHitProbeDistance, std::nullopt);
}

std::string shark_death_probe_start() {
  return start_short_of_first(kSharkDeathProbeType, kFishHitProbeLevel, kSharkDeathProbeDistance, std::nullopt);
}

std::string fish_hit_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kFishHitProbeFireFrame, "Return", true).text();
}

std::string tractor_beam_probe_start() {
  return testkit::StartStateWriter()
      .level(kTractorBeamProbeLevel)
      .position(kTractorBeamProbeX, kTractorBeamProbeHeight, kTractorBeamProbeZ)
      .heading(kTractorBeamProbeHeading)
      .text();
}

std::string tractor_beam_probe_keys() {
  constexpr std::uint64_t fire = kFleeProbeFireFrame;
  constexpr std::uint64_t swing = kTractorBeamProbeSwingFrames;
  return testkit::ScriptedKeysWriter()
      .key(fire, "Return", true)
      .key(fire, "Left", true)
      .key(fire + swing, "Left", false)
      .key(fire + swing, "Right", true)
      .key(fire + 3 * swing, "Right", false)
      .key(fire + 3 * swing, "Left", true)
      .key(fire + 4 * swing, "Left", false)
      .text();
}

std::string flyer_hit_probe_start() {
  return start_short_of_first(kFlyerHitProbeType, kFlyerHitProbeLevel, kFlyerHitProbeDistance, std::nullopt);
}

std::string exploding_flyer_probe_start() {
  return start_short_of_first(kExplodingFlyerProbeType, kFlyerHitProbeLevel, kFlyerHitProbeDistance, std::nullopt);
}

std::string flyer_hit_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kFlyerHitProbeFireFrame, "Return", true).text();
}

std::string gunner_hit_probe_start() {
  return start_short_of_first(kGunnerHitProbeType, kGunnerHitProbeLevel, kGunnerHitProbeDistance, std::nullopt);
}

std::string type47_death_probe_start() {
  return start_short_of_first(kType47DeathProbeType, kType47DeathProbeLevel, kType47DeathProbeDistance,
                              kType47DeathProbeHeight);
}

std::string type10_hit_probe_start() {
  return start_short_of_first(kType10HitProbeType, kType10HitProbeLevel, kType10HitProbeDistance, std::nullopt);
}

std::string gunner_hit_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kGunnerHitProbeFireFrame, "Return", true).text();
}

// The first world's type-17 hit probe: the craft just short of the world's
// first type-17 actor (record 17), a little above the ground it stands on,
// firing from frame 5 until it dies.
constexpr int kType17HitProbeLevel = 13;
constexpr std::uint32_t kType17HitProbeType = 17;
constexpr std::uint16_t kType17HitProbeDistance = 384;
constexpr std::int16_t kType17HitProbeHeight = 1600;
constexpr std::uint64_t kType17HitProbeFireFrame = 5;

std::string type17_hit_probe_start() {
  return start_short_of_first(kType17HitProbeType, kType17HitProbeLevel, kType17HitProbeDistance,
                              kType17HitProbeHeight);
}

std::string type17_hit_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kType17HitProbeFireFrame, "Return", true).text();
}

std::string boulder_hit_probe_start() {
  return start_short_of_first(kBoulderHitProbeType, kBoulderHitProbeLevel, kBoulderHitProbeDistance,
                              kBoulderHitProbeHeight);
}

std::string boulder_hit_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kBoulderHitProbeFireFrame, "Return", true).text();
}

}  // namespace sample
