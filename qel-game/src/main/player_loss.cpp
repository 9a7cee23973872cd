/*
 * Carries out the two ends of the respawn timer, the single-player loss and the network re-entry,
 * and runs the mind-control lock up to the take-over of a body. The functions keep no state of
 * their own: timer, presence flags, possession and lock pass are the caller's and are changed in
 * place. World and craft access goes through service interfaces, so the order of the calls made
 * here is the contract with them.
 */
#include "qel_game/main/player_loss.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_game/families/player_craft/possession/takeover.hpp"

namespace qel_game::player_loss {

// Elapsed time drops the part of a step below a millisecond, so a step of 999 us adds nothing. The
// limit is exclusive: 150 steps of 20000 us reach 3000 and go on, the next gives 3020 and ends.
// True comes back once, since active is cleared with it.
bool RespawnTimer::advance(std::uint32_t frame_step_us) {
  if (!active) return false;
  elapsed_ms += frame_step_us / 1000;  // at most 4.3 million a frame; no wrap in a lifetime of frames
  // The sum is taken in 32 bits and capped before the narrowing, so the counter stays at 0xffff
  // instead of wrapping.
  counter = static_cast<std::uint16_t>(std::min<std::uint32_t>(counter + frame_step_us / 40, 0xffff));
  if (elapsed_ms <= RESPAWN_MS) return false;
  active = false;
  return true;
}

void lose_player(entity::EntityManager& entities, PlayerPresence& presence) {
  entities.remove_player_and_attached_entities();
  presence.leave_request = true;
  presence.chase_camera = false;
  presence.player_present = false;
}

namespace {

constexpr std::uint32_t STARTING_WEAPON_KIND = 18;
constexpr std::uint32_t STARTING_WEAPON_DESCRIPTOR = 0x0502010F;
constexpr std::uint32_t STARTING_WEAPON_FLAGS = 7;  // bit 0: unlimited rounds
constexpr std::uint32_t STARTING_WEAPON_WORD4 = 116;
constexpr std::uint32_t STARTING_WEAPON_WORD5 = 270;
constexpr std::int32_t RE_ENTRY_FUEL = 100000;

// A slot as its six words lay it out: kind, rounds, descriptor word, flags and two more.
weapon_inventory::WeaponSlot starting_weapon() {
  weapon_inventory::WeaponSlot slot;
  slot.kind = STARTING_WEAPON_KIND;
  slot.rounds = 0;
  const std::array<std::uint32_t, 4> words = {STARTING_WEAPON_DESCRIPTOR, STARTING_WEAPON_FLAGS, STARTING_WEAPON_WORD4,
                                              STARTING_WEAPON_WORD5};
  for (std::size_t w = 0; w < words.size(); ++w) {
    // Writes each word low byte first whatever the host's byte order: 0x0502010F becomes 0F 01 02
    // 05 in bytes 0 to 3, and the flags start at byte 4.
    for (std::size_t b = 0; b < 4; ++b) slot.descriptor[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
  }
  return slot;
}

}  // namespace

// Status, weapons and fuel are refilled even when no arrival was found; the health, which belongs
// to the placed craft, is then left alone. Placing comes before the status is filled, and the type
// is read before it.
void re_enter_network_arena(NetworkReEntryWorld& world, std::optional<std::uint64_t> stored_arrival,
                            PlayerStatusRecord& status, RespawnTimer& timer,
                            weapon_inventory::WeaponInventory& inventory, player::PlayerCraft& craft,
                            MegablastState& megablast, PlayerPresence& presence) {
  world.remove_player();
  const auto type = world.player_type();
  std::optional<std::string> propulsion_error;
  const bool placed = world.place_player(stored_arrival, propulsion_error);
  if (placed && propulsion_error) fmt::print(stderr, "Network re-entry blocked: {}\n", *propulsion_error);
  status.type = type.value_or(FALLBACK_PLAYER_STATUS_TYPE);
  status.hull = status.type.max_hull;
  status.shield = 0;
  status.dead = 0;
  if (placed) world.set_player_health(status.hull);
  // A default timer is inactive, so the respawn pass goes idle.
  timer = {};
  inventory = {};
  inventory.slots[0] = starting_weapon();
  inventory.selected = 0;
  craft.selected_weapon = inventory.slots[0].descriptor[0];
  megablast = {1, 0};
  craft.fuel = RE_ENTRY_FUEL;
  world.raise_cargo_capacity_to(2);
  // Asks the store instead of reusing `placed`, so the flag follows what is really there; the
  // targetter is reset only for a player that exists.
  presence.player_present = world.player_in_store();
  if (presence.player_present) world.reset_targetter();
}

void advance_mind_control_lock(MindControlPass& pass, std::uint32_t player_id, const hover::HoverBasis& basis,
                               std::uint32_t frame_step_us, MindControlServices& services,
                               std::optional<Possession>& possession, PossessionCamera& camera,
                               bool& possession_release_request) {
  if (!services.craft_in_store()) return;
  // Must come before the advance: a lock held for another owner starts afresh here, while the same
  // owner's lock carries on.
  pass.ray.follow_player(player_id);
  const auto advanced = services.advance(pass.ray.lock, basis, frame_time::clamp_frame_micros(frame_step_us));
  if (const auto* block = std::get_if<std::string>(&advanced)) {
    fmt::print(stderr, "Possession Ray lock stopped: {}\n", *block);
    pass.ray.lock.stop();
    return;
  }
  const auto target = std::get<std::optional<std::uint32_t>>(advanced);
  // The craft is looked up again because the advance ran in between; a lock without a target ends
  // here too.
  if (!target || !services.craft_in_store()) return;
  std::visit(qel_core::Overloaded{
                 [&](const Possession& taken) {
                   possession = taken;
                   camera = {true, *target};
                   if (qel_core::verbose()) fmt::print(stderr, "Possession Ray: body {} taken over\n", *target);
                   // A release asked for before this take-over must not end the new possession.
                   possession_release_request = false;
                 },
                 [&](const std::string& reason) {
                   // The take-over is tried again on later passes, but the reason is printed once,
                   // as the flag lives in the pass and isn't cleared here.
                   if (pass.takeover_held_reported) return;
                   pass.takeover_held_reported = true;
                   std::fputs(possession::takeover_held_line(*target, reason).c_str(), stderr);
                 },
             },
             services.take_over(player_id, *target));
}

bool possessed_body_lost(bool body_live_in_store, bool network_play) {
  if (body_live_in_store || network_play) return false;
  if (qel_core::verbose()) fmt::print(stderr, "Possession: the possessed body is gone; the player dies\n");
  return true;
}

}  // namespace qel_game::player_loss
