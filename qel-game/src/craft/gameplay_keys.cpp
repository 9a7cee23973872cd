/*
 * Turns key presses and releases into one-shot commands by comparing the chords held before and
 * after each key event. The held-key set belongs to the caller and is the only memory between
 * events. The resulting transition can be packed into a word and back, and a later step applies
 * its beam, rotation and weapon-cycle edges to the world; the targetter and megablast edges are
 * only reported here. Switching between Hover and VTOL is a separate request that bypasses the
 * transition and either changes the craft or gives the no-fuel feedback.
 */
#include "qel_game/craft/gameplay_keys.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game {

// Forward is 0, so an absent cycle needs its own value, 2; an empty transition therefore packs to
// 0x0200'0000'0000, not to 0. Each flag is widened to 64 bits before its shift, since shifts of 32
// and more do not fit an int.
std::uint64_t GameplayKeyTransition::word() const {
  const std::uint64_t cycle = weapon_cycle ? static_cast<std::uint64_t>(*weapon_cycle) : 2;
  return std::uint64_t{beam_pick_up} | std::uint64_t{beam_drop} << 8 | std::uint64_t{targetter_toggle} << 16 |
         std::uint64_t{attachment_rotate} << 24 | std::uint64_t{megablast} << 32 | cycle << 40;
}

// Any non-zero byte counts as set, and bits 48-63 are ignored. A cycle byte of 2 or more means
// none, while a word of 0 reads as a Forward cycle.
GameplayKeyTransition GameplayKeyTransition::from_word(std::uint64_t word) {
  const auto byte = [&](unsigned n) { return static_cast<std::uint8_t>(word >> (8 * n)); };
  GameplayKeyTransition t{byte(0) != 0, byte(1) != 0, byte(2) != 0, byte(3) != 0, byte(4) != 0, std::nullopt};
  if (byte(5) < 2) t.weapon_cycle = static_cast<WeaponCycle>(byte(5));
  return t;
}

namespace {

bool has(const HeldKeys& held, std::uint32_t k) { return held.contains(k); }

struct Chords {
  bool pick_up, drop, targetter, rotate, megablast, forward, backward;
};

// Only Left Shift blocks the beam and targetter chords; Right Shift has no effect, and rotation
// ignores both.
Chords chords(const HeldKeys& h) {
  return {
      .pick_up = has(h, key::C) && !has(h, key::LEFT_SHIFT),
      .drop = has(h, key::D) && !has(h, key::LEFT_SHIFT),
      .targetter = has(h, key::T) && !has(h, key::LEFT_SHIFT),
      .rotate = has(h, key::E),
      .megablast = has(h, key::A) && has(h, key::SLASH),
      .forward = weapon_cycle_forward_held(h),
      .backward = weapon_cycle_backward_held(h),
  };
}

// The first id moves to the end; lists of fewer than two ids stay.
void rotate_attachments(entity::EntityManager& entities, std::uint32_t id) {
  // The checks run from the outside in: the entity may be gone, its runtime unknown, or known to
  // hold nothing. Ids {11, 12, 13} become {12, 13, 11}.
  entity::Entity* body = entities.find_entity(id);
  if (body == nullptr) return;
  auto* runtime = body->sub_j_runtime.known_value();
  if (runtime == nullptr || !*runtime || (*runtime)->ids.size() < 2) return;
  auto& ids = (*runtime)->ids;
  std::rotate(ids.begin(), ids.begin() + 1, ids.end());
}

// The next slot in the direction that holds a weapon with rounds to fire; the
// selected slot itself is tried last.
void cycle_weapon(weapon_inventory::WeaponInventory& inventory, player::PlayerCraft& craft, WeaponCycle cycle) {
  constexpr auto N = weapon_inventory::SLOT_COUNT;
  // The remainder keeps the index inside the slots even if the stored selection is out of range.
  const std::size_t s = inventory.selected % N;
  for (std::size_t e = 1; e <= N; ++e) {
    // N is added before e is taken away so the unsigned value cannot drop below zero: backward
    // from slot 0 with e = 1 gives N - 1.
    const std::size_t slot = cycle == WeaponCycle::Forward ? (s + e) % N : (s + N - e) % N;
    const auto& candidate = inventory.slots[slot];
    if (!candidate.empty() && (candidate.unlimited() || candidate.rounds >= 1)) {
      // The selection and the craft's icon byte change together; if no slot qualifies, the loop
      // ends with both untouched.
      inventory.selected = slot;
      craft.selected_weapon = candidate.descriptor[0];
      return;
    }
  }
}

constexpr std::uint64_t NO_FUEL_HINT = 236;
constexpr unsigned NO_FUEL_HINT_BIT = 11;
constexpr std::uint16_t NO_FUEL_SOUND = 49;

}  // namespace

bool keyboard_fire_held(const HeldKeys& h) {
  return keyboard_fire_chord([&](std::uint32_t k) { return has(h, k); });
}

bool weapon_cycle_forward_held(const HeldKeys& h) {
  return has(h, key::B) || has(h, key::PAGE_DOWN) || has(h, key::LEFT_SHIFT) || has(h, key::L);
}

bool weapon_cycle_backward_held(const HeldKeys& h) {
  return has(h, key::V) || has(h, key::PAGE_UP) || has(h, key::CAPS_LOCK) || has(h, key::K);
}

GameplayKeyTransition gameplay_key_transition(HeldKeys& held, std::uint32_t k, bool pressed) {
  // The snapshot has to be taken before the set changes. A repeated press leaves the set as it
  // was, so both snapshots match and no edge is reported.
  const Chords before = chords(held);
  if (pressed) {
    held.insert(k);
  } else {
    held.erase(k);
  }
  const Chords after = chords(held);
  GameplayKeyTransition t{
      .beam_pick_up = after.pick_up && !before.pick_up,
      .beam_drop = after.drop && !before.drop,
      .targetter_toggle = after.targetter && !before.targetter,
      .attachment_rotate = after.rotate && !before.rotate,
      .megablast = after.megablast && !before.megablast,
  };
  // The forward and backward keys are disjoint, so one event starts at most one direction.
  // Pressing L while B is held gives no edge, because the forward chord already holds.
  if (after.forward && !before.forward) {
    t.weapon_cycle = WeaponCycle::Forward;
  } else if (after.backward && !before.backward) {
    t.weapon_cycle = WeaponCycle::Backward;
  }
  return t;
}

void apply_gameplay_input_edges(const GameplayKeyTransition& edges, bool player_present, bool dying,
                                entity::EntityManager& entities, weapon_inventory::WeaponInventory& inventory,
                                player::PlayerCraft& craft, const PossessionFlags& possession) {
  if (!player_present || dying) return;
  // Both beam edges can arrive at once, when Left Shift is released with C and D down. From an
  // idle timer, pick-up sets 80 and drop then cancels it to 0.
  if (edges.beam_pick_up) player::press_collect(entities.beam_timer_ms);
  if (edges.beam_drop) player::press_drop(entities.beam_timer_ms);
  if (possession.possessed) {
    if (edges.attachment_rotate) rotate_attachments(entities, possession.body_id);
    // Returning here drops the weapon cycle while a body is possessed; the beam edges above still
    // count.
    return;
  }
  if (edges.weapon_cycle) cycle_weapon(inventory, craft, *edges.weapon_cycle);
  if (edges.attachment_rotate && entities.player_id) rotate_attachments(entities, *entities.player_id);
}

void vtol_refused_feedback(gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                           std::optional<std::uint64_t> player_position_raw, std::int32_t now) {
  gameplay_notifications::show_hint_once(notifications, NO_FUEL_HINT, NO_FUEL_HINT_BIT, now);
  if (player_position_raw) fx.queue_fixed_positional_sound_raw(NO_FUEL_SOUND, *player_position_raw);
}

void request_vehicle_mode_toggle(player::PlayerCraft& craft,
                                 gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                                 std::optional<std::uint64_t> player_position_raw, std::int32_t now) {
  // Leaving VTOL needs no fuel, so a craft with an empty tank can still return to Hover.
  if (craft.movement_style == player::VTOL || craft.fuel > 0) {
    craft.movement_style = craft.movement_style == player::VTOL ? player::HOVER : player::VTOL;
    if (qel_core::verbose()) {
      fmt::print(stderr, "Vehicle mode: {}\n", craft.movement_style == player::VTOL ? "VTOL" : "Hover");
    }
    return;
  }
  vtol_refused_feedback(notifications, fx, player_position_raw, now);
  if (qel_core::verbose()) fmt::print(stderr, "Vehicle mode: Hover (no fuel)\n");
}

}  // namespace qel_game
