#pragma once

// The keyboard of a gameplay frame as the player's discrete commands: the
// held-key set, the chords that become newly held as keys go down and up,
// applying those edges (cargo beam, attachment rotation, weapon cycling) and
// the switch between Hover and VTOL flight. Keys are SDL2 key codes.

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "qel_game/craft/player.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}
namespace qel_game::weapon_inventory {
struct WeaponInventory;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game {

using HeldKeys = std::unordered_set<std::uint32_t>;

namespace key {
inline constexpr std::uint32_t RETURN = 13;
inline constexpr std::uint32_t ESCAPE = 27;
inline constexpr std::uint32_t TAB = 9;
inline constexpr std::uint32_t SPACE = 32;
inline constexpr std::uint32_t SLASH = 47;
inline constexpr std::uint32_t A = 97;
inline constexpr std::uint32_t B = 98;
inline constexpr std::uint32_t C = 99;
inline constexpr std::uint32_t D = 100;
inline constexpr std::uint32_t E = 101;
inline constexpr std::uint32_t H = 104;
inline constexpr std::uint32_t K = 107;
inline constexpr std::uint32_t L = 108;
inline constexpr std::uint32_t O = 111;
inline constexpr std::uint32_t P = 112;
inline constexpr std::uint32_t Q = 113;
inline constexpr std::uint32_t R = 114;
inline constexpr std::uint32_t S = 115;
inline constexpr std::uint32_t T = 116;
inline constexpr std::uint32_t V = 118;
inline constexpr std::uint32_t W = 119;
inline constexpr std::uint32_t X = 120;
inline constexpr std::uint32_t COMMA = 44;
inline constexpr std::uint32_t PERIOD = 46;
inline constexpr std::uint32_t CAPS_LOCK = 0x40000039;
inline constexpr std::uint32_t F8 = 0x40000041;
inline constexpr std::uint32_t F9 = 0x40000042;
inline constexpr std::uint32_t F11 = 0x40000044;
inline constexpr std::uint32_t F12 = 0x40000045;
inline constexpr std::uint32_t PAGE_UP = 0x4000004B;
inline constexpr std::uint32_t PAGE_DOWN = 0x4000004E;
inline constexpr std::uint32_t RIGHT = 0x4000004F;
inline constexpr std::uint32_t LEFT = 0x40000050;
inline constexpr std::uint32_t DOWN = 0x40000051;
inline constexpr std::uint32_t UP = 0x40000052;
inline constexpr std::uint32_t LEFT_CTRL = 0x400000E0;
inline constexpr std::uint32_t LEFT_SHIFT = 0x400000E1;
inline constexpr std::uint32_t LEFT_ALT = 0x400000E2;
inline constexpr std::uint32_t RIGHT_CTRL = 0x400000E4;
inline constexpr std::uint32_t RIGHT_SHIFT = 0x400000E5;
}  // namespace key

enum class WeaponCycle : std::uint8_t { Forward = 0, Backward = 1 };

// What one key event (or a pad action, or the wheel) newly asks for. Packed
// into a 64-bit word one byte a field: bits 0-7 beam pick-up, 8-15 beam drop,
// bit 16 targetter toggle, bit 24 attachment rotate, bit 32 megablast, bits
// 40-47 the weapon cycle (2: none).
struct GameplayKeyTransition {
  bool beam_pick_up = false;
  bool beam_drop = false;
  bool targetter_toggle = false;
  bool attachment_rotate = false;
  bool megablast = false;
  std::optional<WeaponCycle> weapon_cycle = std::nullopt;

  std::uint64_t word() const;
  static GameplayKeyTransition from_word(std::uint64_t word);
  static GameplayKeyTransition cycle(std::optional<WeaponCycle> cycle) { return {.weapon_cycle = cycle}; }
  friend bool operator==(const GameplayKeyTransition&, const GameplayKeyTransition&) = default;
};

// Records a press (inserts `key`) or a release (removes it) and reports the
// chords that hold now and did not before. A release can make a chord: letting
// go of Left Shift while C is down starts a beam pick-up.
GameplayKeyTransition gameplay_key_transition(HeldKeys& held, std::uint32_t key, bool pressed);

// The keyboard fire chord over any view of the held keys (`has(key)`): Slash
// without A, A without Slash and Left Shift, or Return without Left Alt.
template <class Has>
constexpr bool keyboard_fire_chord(Has&& has) {
  return (has(key::SLASH) && !has(key::A)) || (has(key::A) && !has(key::SLASH) && !has(key::LEFT_SHIFT)) ||
         (has(key::RETURN) && !has(key::LEFT_ALT));
}
// The keys the chord looks at.
inline constexpr std::uint32_t KEYBOARD_FIRE_KEYS[] = {key::SLASH, key::A, key::LEFT_SHIFT, key::RETURN, key::LEFT_ALT};

bool keyboard_fire_held(const HeldKeys& held);
bool weapon_cycle_forward_held(const HeldKeys& held);
bool weapon_cycle_backward_held(const HeldKeys& held);

// The body the user drives with the mind-control ray, as the possession
// advance left it this frame.
struct PossessionFlags {
  bool possessed = false;
  std::uint32_t body_id = 0;
};

// Applies a transition: starts or cancels beams, rotates the carried
// attachments and steps the selected weapon. Nothing without a present player
// whose craft is not dying.
void apply_gameplay_input_edges(const GameplayKeyTransition& edges, bool player_present, bool dying,
                                entity::EntityManager& entities, weapon_inventory::WeaponInventory& inventory,
                                player::PlayerCraft& craft, const PossessionFlags& possession);

// The no-fuel feedback: hint 236 the first time, and sound 49 where the craft is.
void vtol_refused_feedback(gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                           std::optional<std::uint64_t> player_position_raw, std::int32_t now);

// Switches Hover and VTOL; VTOL needs fuel. `player_position_raw` packs x, y
// and z (bits 0-15, 16-31, 32-47) in raw units.
void request_vehicle_mode_toggle(player::PlayerCraft& craft,
                                 gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                                 std::optional<std::uint64_t> player_position_raw, std::int32_t now);

}  // namespace qel_game
