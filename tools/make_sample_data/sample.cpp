#include "sample.hpp"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

#include "content.hpp"
#include "display_tiers.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/probe_files_writer.hpp"

namespace sample {

namespace {

void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first world's Main Base stands at raw (0x5000, 0x3C00), and its three
// gunners guard posts on its -z side. The craft starts on the base's -x and -z
// side, looking at it along the line from gunner 14's post to it, and flies
// along that line as it fires. The gunners it passes chase it and lose it once
// it has flown over; gunners 13 and 15 also follow the two workers the base
// makes of the people beside it on their way to the factory. The base's abort
// needs every gunner guarding when the base's death ends: with the craft's fire
// and thrust held from frame 38, the death ends in a frame in which all three
// stand guard. (Where the gunners and workers walk draws on the world's random
// stream, so this moves whenever anything that draws before them in the first
// world changes: since the workers the base makes are pushed off it and turn
// away at every touch, the death ended with gunner 13 busy from the place 64
// raw units to the +x and 48 to the +z of this one, and of the 289 places on
// a 16-unit grid within 128 raw units of that one, three pass.)
constexpr std::uint32_t kMainBaseProbeLevel = 13;
constexpr std::int16_t kMainBaseProbeX = 0x4245;
constexpr std::int16_t kMainBaseProbeY = 0x08C0;
constexpr std::int16_t kMainBaseProbeZ = 0x313D;
constexpr std::uint16_t kMainBaseProbeHeading = 0x1A37;

// A probe's start: the craft in `level` at raw (x, y, z), heading `heading`.
std::string craft_start(std::uint32_t level, std::int16_t x, std::int16_t y, std::int16_t z, std::uint16_t heading) {
  return testkit::StartStateWriter().level(level).position(x, y, z).heading(heading).text();
}

// The hosted arena's two starts, on its open field at one height: the host
// at cell (77, 62) looking along +z, the joiner seven cells ahead of it at
// (77, 69) looking back. From that close the starting weapon's shots reach
// the other craft. The host's fire is held from frame 1,500 to frame 3,000.
constexpr std::uint16_t kArenaProbePort = 47720;
constexpr std::int16_t kArenaProbeX = 0x4D00;
constexpr std::int16_t kArenaProbeY = 236;
constexpr std::int16_t kArenaHostZ = 0x3E00;
constexpr std::int16_t kArenaJoinerZ = 0x4500;
constexpr std::uint16_t kArenaHostHeading = 0x4000;
constexpr std::uint16_t kArenaJoinerHeading = 0xC000;
constexpr std::uint64_t kArenaFireFrom = 1500;
constexpr std::uint64_t kArenaFireUntil = 3000;

std::string arena_host_probe_start() {
  return testkit::StartStateWriter()
      .network(testkit::NetworkStartWriter()
                   .host(true)
                   .port(kArenaProbePort)
                   .position(kArenaProbeX, kArenaProbeY, kArenaHostZ)
                   .heading(kArenaHostHeading))
      .text();
}

std::string arena_joiner_probe_start() {
  return testkit::StartStateWriter()
      .network(testkit::NetworkStartWriter()
                   .join(fmt::format("127.0.0.1:{}", kArenaProbePort))
                   .position(kArenaProbeX, kArenaProbeY, kArenaJoinerZ)
                   .heading(kArenaJoinerHeading))
      .text();
}

std::string arena_host_probe_keys() {
  return testkit::ScriptedKeysWriter().key(kArenaFireFrom, "Return", true).key(kArenaFireUntil, "Return", false).text();
}

// The joiner's beam: it picks up the host's person beside it (C) and sets it
// down under its craft (D), both long before the host fires. Counted from the
// level's start: joining takes as long as the host takes to answer.
constexpr std::uint64_t kArenaPickUpAt = 150;
constexpr std::uint64_t kArenaSetDownAt = 600;
constexpr std::uint64_t kArenaKeyFrames = 5;
std::string arena_joiner_probe_keys() {
  return testkit::ScriptedKeysWriter()
      .level_key(kArenaPickUpAt, "C", true)
      .level_key(kArenaPickUpAt + kArenaKeyFrames, "C", false)
      .level_key(kArenaSetDownAt, "D", true)
      .level_key(kArenaSetDownAt + kArenaKeyFrames, "D", false)
      .text();
}

// Return pressed for a frame at frames 40 and 46: two smart bombs, whose
// blasts reach the craft by frame 68.
testkit::ScriptedKeysWriter& two_smart_bombs(testkit::ScriptedKeysWriter& keys) {
  return keys.key(40, "Return", true).key(41, "Return", false).key(46, "Return", true).key(47, "Return", false);
}

}  // namespace

std::string main_base_probe_start() {
  return craft_start(kMainBaseProbeLevel, kMainBaseProbeX, kMainBaseProbeY, kMainBaseProbeZ, kMainBaseProbeHeading);
}

// Fire (Return) and thrust (Space) held from frame 38 on, the craft driving
// at the base as it fires.
constexpr std::uint64_t kMainBaseProbeFireFrame = 38;
std::string main_base_probe_keys() {
  return testkit::ScriptedKeysWriter()
      .key(kMainBaseProbeFireFrame, "Return", true)
      .key(kMainBaseProbeFireFrame, "Space", true)
      .text();
}

// Two smart bombs thrown at frames 40 and 46 from the smart bombs'
// checkpoint, whose blasts take the craft's hull below the 38,000 above which
// a repair is refused; then the hull cheat's code (1 4 1 4 2 1 3 5) typed,
// each letter pressed and let go on the next frame, then F11.
std::string cheat_health_probe_keys() {
  testkit::ScriptedKeysWriter keys;
  two_smart_bombs(keys).key(70, "Left Shift", true);
  std::uint64_t frame = 72;
  for (const char* letter : {"C", "A", "C", "A", "E", "C", "R", "T"}) {
    keys.key(frame, letter, true).key(frame + 1, letter, false);
    frame += 2;
  }
  return keys.key(frame + 1, "Left Shift", false).key(frame + 4, "F11", true).key(frame + 6, "F11", false).text();
}

// The same bombs, then F11 alone, which refills the hull only with the
// repairs cheat on.
std::string saved_cheats_probe_keys() {
  testkit::ScriptedKeysWriter keys;
  return two_smart_bombs(keys).key(80, "F11", true).key(82, "F11", false).text();
}

// The collision probe: the craft starts 4,100 raw units south of the first
// world's wandering person and 308 west of it, out of the 3,840 within which
// the person would attract the craft's attention instead, gliding north just
// over the ground. The ground slows it, and it meets the person where its
// wander has taken it, in the last tenth of the probe's 100 frames; the pair
// kills the person and the commit pushes it away (started 324 or 420 west,
// it does the same).
constexpr std::int16_t kCollisionProbeX = 0x6D00 - 308;
constexpr std::int16_t kCollisionProbeY = 900;
constexpr std::int16_t kCollisionProbeZ = static_cast<std::int16_t>(0xB400 - 0x10000 - 4100);
constexpr std::int16_t kCollisionProbeSpeed = 3000;

std::string collision_probe_start() {
  return testkit::StartStateWriter()
      .level(kMainBaseProbeLevel)
      .position(kCollisionProbeX, kCollisionProbeY, kCollisionProbeZ)
      .heading(0)
      .velocity(0, 0, kCollisionProbeSpeed)
      .text();
}

Bytes system_overlay(int n) { return embedded_overlay(n); }

Bytes overlay(int tier, int id) { return with_display_tier_layout(tier, id, overlay_file(tier, id)); }

Bytes preload() {
  testkit::PreloadWriter w;
  for (int n = 0; n < kSystemOverlays; ++n) w.overlay(system_overlay(n));
  for (int id = 0; id < kOverlayIds; ++id) w.linkage_count(static_cast<std::size_t>(id), linkage_count(id));
  return w.bytes();
}

void write_installation(const std::filesystem::path& root) {
  write(root / "PRELOAD.DAT", preload());
  for (int tier = 0; tier < kTiers; ++tier)
    for (int id = 0; id < kOverlayIds; ++id)
      write(root / "Overlay" / fmt::format("{}X{}XX.OVL", tier, id), overlay(tier, id));
  write_media(root);
  write(root / "saves" / "Slot00", arrival_checkpoint());
  // The weapons' probes start where Slot00 does, armed with 20 rockets or the
  // ray; the smart bombs' before the Main Base.
  write(root / "probes" / "Rockets", armed_checkpoint(std::pair{5u, 20u}));
  write(root / "probes" / "PossessionRay", armed_checkpoint(std::pair{27u, 1u}));
  write(root / "probes" / "SmartBombs", smart_bombs_checkpoint());
  write(root / "probes" / "Type17PossessionRay", type17_ray_checkpoint());
  write(root / "probes" / "Autobot", class0_autobot_checkpoint());
  write(root / "probes" / "autobot.start.json", text_bytes(R"({"save": "Autobot"})"));
  write(root / "probes" / "HeldCargo", held_cargo_checkpoint());
  write(root / "probes" / "held-cargo.start.json", text_bytes(R"({"save": "HeldCargo"})"));
  write(root / "probes" / "HeldPerson", held_person_checkpoint());
  write(root / "probes" / "held-person.start.json", text_bytes(R"({"save": "HeldPerson"})"));
  write(root / "probes" / "HeldTurret", held_turret_checkpoint());
  write(root / "probes" / "held-turret.start.json", text_bytes(R"({"save": "HeldTurret"})"));
  write(root / "probes" / "type17-possession.start.json", text_bytes(type17_possession_probe_start()));
  write(root / "probes" / "type17-possession.keys.json", text_bytes(type17_possession_probe_keys()));
  write(root / "probes" / "main-base.start.json", text_bytes(main_base_probe_start()));
  write(root / "probes" / "main-base.keys.json", text_bytes(main_base_probe_keys()));
  write(root / "probes" / "near.start.json", text_bytes(near_probe_start()));
  write(root / "probes" / "arena-host.start.json", text_bytes(arena_host_probe_start()));
  write(root / "probes" / "arena-host.keys.json", text_bytes(arena_host_probe_keys()));
  write(root / "probes" / "arena-join.start.json", text_bytes(arena_joiner_probe_start()));
  write(root / "probes" / "arena-join.keys.json", text_bytes(arena_joiner_probe_keys()));
  write(root / "probes" / "guard-death.start.json", text_bytes(guard_death_probe_start()));
  write(root / "probes" / "flee.start.json", text_bytes(flee_probe_start()));
  write(root / "probes" / "flee.keys.json", text_bytes(flee_probe_keys()));
  write(root / "probes" / "targetter.start.json", text_bytes(targetter_probe_start()));
  write(root / "probes" / "cheat-health.keys.json", text_bytes(cheat_health_probe_keys()));
  write(root / "probes" / "fight.keys.json", text_bytes(fight_probe_keys()));
  // Saved with the world-skip and repairs cheats on, and with none, where the
  // smart bombs' checkpoint is.
  write(root / "probes" / "SavedCheats", cheats_checkpoint(0b101));
  write(root / "probes" / "SavedNoCheats", cheats_checkpoint(0));
  write(root / "probes" / "saved-cheats.start.json", text_bytes(R"({"save": "SavedCheats"})"));
  write(root / "probes" / "saved-no-cheats.start.json", text_bytes(R"({"save": "SavedNoCheats"})"));
  write(root / "probes" / "saved-cheats.keys.json", text_bytes(saved_cheats_probe_keys()));
  write(root / "probes" / "turret.start.json", text_bytes(turret_probe_start()));
  write(root / "probes" / "turret.keys.json", text_bytes(turret_probe_keys()));
  write(root / "probes" / "rockets.start.json", text_bytes(rockets_probe_start()));
  write(root / "probes" / "rockets.keys.json", text_bytes(rockets_probe_keys()));
  write(root / "probes" / "smart-bombs.start.json", text_bytes(smart_bombs_probe_start()));
  write(root / "probes" / "smart-bombs.keys.json", text_bytes(smart_bombs_probe_keys()));
  write(root / "probes" / "type38-turret.start.json", text_bytes(type38_turret_probe_start()));
  write(root / "probes" / "type38-hit.start.json", text_bytes(type38_hit_probe_start()));
  write(root / "probes" / "type40-death.start.json", text_bytes(type40_death_probe_start()));
  write(root / "probes" / "ground-shooters.start.json", text_bytes(ground_shooters_probe_start()));
  write(root / "probes" / "type12-death.start.json", text_bytes(type12_death_probe_start()));
  write(root / "probes" / "type43.start.json", text_bytes(type43_probe_start()));
  write(root / "probes" / "type43-hit.start.json", text_bytes(type43_hit_probe_start()));
  write(root / "probes" / "type26-hit.start.json", text_bytes(type26_hit_probe_start()));
  write(root / "probes" / "fish-flee.start.json", text_bytes(fish_flee_probe_start()));
  write(root / "probes" / "fish-flee.keys.json", text_bytes(fish_flee_probe_keys()));
  write(root / "probes" / "type17-flee.start.json", text_bytes(type17_flee_probe_start()));
  write(root / "probes" / "type17-contact.start.json", text_bytes(type17_contact_probe_start()));
  write(root / "probes" / "infected-path.start.json", text_bytes(infected_path_probe_start()));
  write(root / "probes" / "infected-path.keys.json", text_bytes(infected_path_probe_keys()));
  write(root / "probes" / "power-up.start.json", text_bytes(power_up_probe_start()));
  write(root / "probes" / "person-hit.start.json", text_bytes(person_hit_probe_start()));
  write(root / "probes" / "person-hit.keys.json", text_bytes(person_hit_probe_keys()));
  write(root / "probes" / "hardy-person.start.json", text_bytes(hardy_person_probe_start()));
  write(root / "probes" / "hardy-person.keys.json", text_bytes(hardy_person_probe_keys()));
  write(root / "probes" / "cargo-beam.start.json", text_bytes(cargo_beam_probe_start()));
  write(root / "probes" / "cargo-beam.keys.json", text_bytes(cargo_beam_probe_keys()));
  write(root / "probes" / "cargo-drop.keys.json", text_bytes(cargo_drop_probe_keys()));
  write(root / "probes" / "cargo-radar.start.json", text_bytes(cargo_radar_probe_start()));
  write(root / "probes" / "cargo-radar.keys.json", text_bytes(cargo_radar_probe_keys()));
  write(root / "probes" / "fish-hit.start.json", text_bytes(fish_hit_probe_start()));
  write(root / "probes" / "fish-hit.keys.json", text_bytes(fish_hit_probe_keys()));
  write(root / "probes" / "shark-death.start.json", text_bytes(shark_death_probe_start()));
  write(root / "probes" / "tractor-beam.start.json", text_bytes(tractor_beam_probe_start()));
  write(root / "probes" / "tractor-beam.keys.json", text_bytes(tractor_beam_probe_keys()));
  write(root / "probes" / "flyer-hit.start.json", text_bytes(flyer_hit_probe_start()));
  write(root / "probes" / "flyer-hit.keys.json", text_bytes(flyer_hit_probe_keys()));
  write(root / "probes" / "gunner-hit.start.json", text_bytes(gunner_hit_probe_start()));
  write(root / "probes" / "gunner-hit.keys.json", text_bytes(gunner_hit_probe_keys()));
  write(root / "probes" / "type47-death.start.json", text_bytes(type47_death_probe_start()));
  write(root / "probes" / "boulder-hit.start.json", text_bytes(boulder_hit_probe_start()));
  write(root / "probes" / "boulder-hit.keys.json", text_bytes(boulder_hit_probe_keys()));
  write(root / "probes" / "exploding-flyer.start.json", text_bytes(exploding_flyer_probe_start()));
  write(root / "probes" / "type10-hit.start.json", text_bytes(type10_hit_probe_start()));
  write(root / "probes" / "type17-hit.start.json", text_bytes(type17_hit_probe_start()));
  write(root / "probes" / "type17-hit.keys.json", text_bytes(type17_hit_probe_keys()));
  write(root / "probes" / "Collision.json", text_bytes(collision_probe_start()));
  const std::string portable = portable_save();
  write(root / "saves" / "slot_1.json", Bytes(portable.begin(), portable.end()));
}

}  // namespace sample
