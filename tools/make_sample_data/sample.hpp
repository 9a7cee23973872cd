#pragma once

// The synthetic sample installation: structurally valid game data written with
// the test kit's writers. It is no copy of any real game data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sample {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kSystemOverlays = 7;
inline constexpr int kTiers = 4;
inline constexpr int kOverlayIds = 53;

// The n-th system overlay embedded in PRELOAD.DAT.
Bytes system_overlay(int n);
// Overlay/<tier>X<id>XX.OVL.
Bytes overlay(int tier, int id);
Bytes preload();

// An intro film: MS Video 1 frames and 8-bit mono sound.
Bytes intro_film(std::uint32_t width, std::uint32_t height);
// cdaudio/trackNN.wav: a short CD-format tone.
Bytes soundtrack_track(int track);
// The films and the soundtrack below `root`.
void write_media(const std::filesystem::path& root);

// saves/Slot00, a checkpoint on arrival in the first world, and
// saves/slot_1.json, a portable save in the second.
Bytes arrival_checkpoint();
// The same checkpoint with a second weapon (kind, rounds) in slot 1, selected:
// the probes' starting states.
Bytes armed_checkpoint(std::optional<std::pair<std::uint32_t, std::uint32_t>> selected);
// The type-17 world's probe: a checkpoint on arrival in world 34 (level 46),
// the craft low and short of its first type-17 actor, facing it, the ray
// selected.
Bytes type17_ray_checkpoint();
// The autobot's probe: a checkpoint on arrival in the class-0 world (world
// 32, level 44) whose craft owns an autobot (type 64) outside its hold.
Bytes class0_autobot_checkpoint();
// Arrival in the first world with a class-0 body (type 68) and a person in
// the hold.
Bytes held_cargo_checkpoint();
Bytes held_person_checkpoint();
Bytes held_turret_checkpoint();
// The smart bombs' checkpoint of a game saved with the cheats of
// `cheat_flags` on.
Bytes cheats_checkpoint(std::uint32_t cheat_flags);
// The saved cheats' probe: a smart bomb that takes some of the hull, then
// F11, the hull refill, which only the cheats of the save arm.
std::string saved_cheats_probe_keys();
// The smart bombs' checkpoint: the first world's craft hovering low before its
// Main Base, facing it, 20 smart bombs selected.
Bytes smart_bombs_checkpoint();
std::string portable_save();
// The Main Base's probe: the craft hovering in front of the first world's
// Main Base, facing it (--start), with its gun held from the first frame on
// (--input-replay).
std::string main_base_probe_start();
std::string main_base_probe_keys();
// The guard's probe: the craft hovering near the first world's type-33
// actor, inside its guard range (--start).
std::string near_probe_start();
std::string guard_death_probe_start();
// The flee probe: the craft 8 world units from the first world's type-28
// creature, facing it (--start), its gun held from frame 260 on,
// after the creature's first 250 ticks (--input-replay).
std::string flee_probe_start();
std::string flee_probe_keys();
// The targetter probe: the craft 8 world units short of the first world's
// type-30 actor, facing the row of ground actors beyond it.
std::string targetter_probe_start();
// The cheat probe, from the smart bombs' checkpoint: a bomb takes some of the
// hull, then Left Shift held while C A C A E C R T type the hull cheat's
// code, then F11 refills the hull (--input-replay).
std::string cheat_health_probe_keys();
// The recorded fight: the first world from its own start, the craft flying
// on and firing for 6,000 frames, turning left for 40 frames every 300
// (--input-replay).
std::string fight_probe_keys();
// The turret probe: the craft 8 world units in front of world 25's first
// turret, facing it (--start), its gun held from frame 5 on (--input-replay).
std::string turret_probe_start();
// The craft 2,048 raw units short of world 30's type-107 turret.
std::string type38_turret_probe_start();
// The craft 4 world units short of that turret at its height, facing it (--start).
std::string type38_hit_probe_start();
// The craft 4 world units short of world 31's type-40 creature, facing it,
// low over its ground (--start), for its gun to kill it (turret keys).
std::string type40_death_probe_start();
// The ground shooters' probe: the craft in reach of world 31's second type-12
// actor and its first type-30 actor, between the two.
std::string ground_shooters_probe_start();
// The type-12 death probe: the craft 4 world units short of world 31's first
// type-12 actor, low over its ground.
std::string type12_death_probe_start();
// The searchers' probe: the craft halfway between world 31's type-43 and
// type-35 actors, within reach of both.
std::string type43_probe_start();
// The type-43 hit probe: the craft 4 world units short of that type-43
// actor, facing it (with the turret keys).
std::string type43_hit_probe_start();
// The type-26 hit probe: the craft 4 world units short of world 38's first
// type-26 actor, facing it (with the turret keys).
std::string type26_hit_probe_start();
std::string turret_probe_keys();
// The rockets probe: the Rockets save (--start), the rocket fired once at frame 30.
std::string rockets_probe_start();
std::string rockets_probe_keys();
// The smart bombs' probe: the SmartBombs checkpoint (--start), one bomb
// thrown at frame 40, which bursts close enough to hurt the craft.
std::string smart_bombs_probe_start();
std::string smart_bombs_probe_keys();
// The type-17 possession probe: the type-17 world's ray checkpoint (--start),
// the ray fired once at frame 40.
std::string type17_possession_probe_start();
std::string type17_possession_probe_keys();
// The fish's flee probe: the craft low in the water beside the first world's
// type-19 fish, within its reach (--start), and one shot after the first 250
// ticks that meets the fish and sends it running from the craft (--input-replay).
std::string fish_flee_probe_start();
std::string fish_flee_probe_keys();
// The type-17 flee probe: the craft 8 world units short of the type-17
// world's first actor, within its reach (--start).
std::string type17_flee_probe_start();
// From there the craft flying on into that actor's front, which its pair
// contact turns back (--start).
std::string type17_contact_probe_start();
// Level 13 with the craft flying toward the first type-109 creature's spawn
// along x, over the trail of infected cells it has left by frame 600 (--start).
std::string infected_path_probe_start();
// Thrust held from the second frame: the craft flies on toward the trail.
std::string infected_path_probe_keys();
// The person-hit probe: the craft 8 world units in front of the first
// world's first person, facing it (--start), its gun held from frame 20 on
// (--input-replay).
std::string power_up_probe_start();
std::string person_hit_probe_start();
std::string person_hit_probe_keys();
// The hardy-person probe: the craft 8 world units in front of world 32's
// first person, whose people live through one shot, facing it (--start),
// its gun held from frame 190 on (--input-replay).
std::string hardy_person_probe_start();
std::string hardy_person_probe_keys();
// The cargo-beam probe: the craft above the first world's first person
// (--start), its collect control pressed once the level plays (--input-replay).
std::string cargo_beam_probe_start();
std::string cargo_beam_probe_keys();
// The same pick-up, then the drop control.
std::string cargo_drop_probe_keys();
// The radar-cargo probe: the craft above the boulders' world's portable radar
// (--start); it collects the radar once its coverage is marked and drops it
// again (--input-replay).
std::string cargo_radar_probe_start();
std::string cargo_radar_probe_keys();
// The fish-hit probe: the craft short of the fish world's first schooling fish, firing.
std::string fish_hit_probe_start();
std::string fish_hit_probe_keys();
// The shark-death probe: the craft just short of the fish world's shark (with the fish-hit keys).
std::string shark_death_probe_start();
// The tractor-beam probe: the craft on the level ground east of world 22's
// type-2 creatures, facing them, its gun held once they can be provoked.
std::string tractor_beam_probe_start();
std::string tractor_beam_probe_keys();
// The flyer-hit probe: the craft just short of the flyers' world's first
// type-41 flyer, firing from frame 5.
std::string flyer_hit_probe_start();
std::string flyer_hit_probe_keys();
// The type-10 hit probe: the craft just short of the type-10 world's first
// type-5 actor (with the flyer-hit keys).
std::string type10_hit_probe_start();
// The type-17 hit probe: the craft just short of the first world's first
// type-17 actor, firing from frame 5.
std::string type17_hit_probe_start();
std::string type17_hit_probe_keys();
// The gunner-hit probe: the craft just short of the gunners' world's first
// type-13 gunner, firing from frame 5.
std::string gunner_hit_probe_start();
std::string gunner_hit_probe_keys();
// The type-47 death probe: the craft just short of the type-47 world's
// first gunner, firing with the gunner-hit probe's keys.
std::string type47_death_probe_start();
// The boulder-hit probe: the craft just short of the boulders' world's
// type-27 boulder, firing from frame 5.
std::string boulder_hit_probe_start();
std::string boulder_hit_probe_keys();
// The exploding-flyer probe: the craft as short of the flyers' world's
// first type-14 flyer, firing with the flyer-hit probe's keys.
std::string exploding_flyer_probe_start();

// Writes the whole installation below `root`.
void write_installation(const std::filesystem::path& root);

// Writes Kalto.cue and Kalto.bin, the disc image of the installation written
// below `installation`, into `folder`.
void write_disc_image(const std::filesystem::path& installation, const std::filesystem::path& folder);

}  // namespace sample
