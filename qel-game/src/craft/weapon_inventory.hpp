#pragma once

// The player's weapons: 32 slots, each a weapon kind with its rounds and the
// kind's descriptor, and the slot the player has selected.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

namespace qel_game::weapon_inventory {

inline constexpr std::size_t SLOT_COUNT = 32;

// What a weapon kind is like: icon, presentation byte, cooldown in ticks, flash
// decay, flags (bit 0 unlimited rounds), fire sound, two presentation values and
// the pick-up text, as the slot carries them after kind and rounds.
using WeaponDescriptor = std::array<std::uint8_t, 16>;

struct WeaponSlot {
  std::uint32_t kind = 0;  // 0: the slot is empty
  std::uint32_t rounds = 0;
  WeaponDescriptor descriptor{};

  bool empty() const { return kind == 0; }
  bool unlimited() const { return (descriptor[4] & 1) != 0; }

  friend bool operator==(const WeaponSlot&, const WeaponSlot&) = default;
};

// A limited slot with no round left: nothing was spent.
struct EmptyRound {
  std::uint64_t slot = 0;
  std::uint32_t kind = 0;
  friend bool operator==(const EmptyRound&, const EmptyRound&) = default;
};
// A round fired from `slot`; when that drained it and another weapon could
// take over, `switched_to` is the slot now selected.
struct CommittedRound {
  std::uint64_t slot = 0;
  std::uint32_t kind = 0;
  bool limited = false;
  std::uint32_t rounds_left = 0;
  std::optional<std::uint64_t> switched_to;
  friend bool operator==(const CommittedRound&, const CommittedRound&) = default;
};
using RoundOutcome = std::variant<EmptyRound, CommittedRound>;

// The kind a drained weapon of `kind` hands over to: the chains end in the
// unlimited guns (... 12, 13, 14, 18, 1, 12).
std::uint32_t fallback_kind(std::uint32_t kind);

struct WeaponInventory {
  std::array<WeaponSlot, SLOT_COUNT> slots{};
  std::uint64_t selected = 0;    // 0 to 31
  std::uint64_t last_fired = 0;  // the slot that last spent a round

  // Spends one round of the selected slot (none of an unlimited one); a
  // slot that runs dry selects the first weapon along its fallback chain
  // that can still fire.
  RoundOutcome commit_selected_round();

  friend bool operator==(const WeaponInventory&, const WeaponInventory&) = default;
};

// The descriptor of a weapon kind, from the one table that weapon pick-ups and
// saved games share; none for a kind the game has no weapon of.
std::optional<WeaponDescriptor> weapon_descriptor(std::uint32_t kind);

// The inventory a player starts a game with: slot 0 holds the unlimited
// kind-18 gun with no rounds, selected; every other slot is empty.
WeaponInventory fresh_inventory();

}  // namespace qel_game::weapon_inventory
