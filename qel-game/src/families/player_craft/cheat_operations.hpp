#pragma once

// What the cheats hand the player's craft and do to the world: one operation
// word (a power-up payload, or a body for the hold) given to the craft, the
// Weapons menu's every gift at once, "Complete this World" (every enemy the
// player is credited for dies at once) and the cheats switched back on when
// a level is entered from a saved game.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/player_craft/power_up_contact.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::menu_data {
struct MenuTree;
}

namespace qel_game::cheat_operations {

inline constexpr std::uint32_t PLAYER_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
inline constexpr std::uint32_t WEAPONS_MENU = 0x4C4B48;

// Why an operation could not reach the craft.
struct PlayerMissing {
  friend constexpr bool operator==(const PlayerMissing&, const PlayerMissing&) = default;
};
struct PlayerWrongType {
  std::uint32_t entity_type = 0;
  friend constexpr bool operator==(const PlayerWrongType&, const PlayerWrongType&) = default;
};
struct PlayerAttachmentRuntimeUnavailable {
  friend constexpr bool operator==(const PlayerAttachmentRuntimeUnavailable&,
                                   const PlayerAttachmentRuntimeUnavailable&) = default;
};
using CheatOperationError = std::variant<PlayerMissing, PlayerWrongType, PlayerAttachmentRuntimeUnavailable>;
std::string describe(const CheatOperationError& error);

// The world's side of the operations: the hold births and the deaths belong
// to the cargo and to the level's abort, the craft's records to the main loop.
class CheatWorldServices {
 public:
  virtual ~CheatWorldServices() = default;
  // Whether the current level carries a world descriptor, which a hold birth needs.
  virtual bool world_descriptor() const = 0;
  // Bears a body of `entity_type` into the craft's hold; the cargo's failure otherwise.
  virtual std::expected<void, std::string> bear_into_hold(std::uint32_t entity_type) = 0;
  // The craft's hold capacity and its maximum; none while the craft's
  // attachment runtime is not yet known.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> hold_capacity() const = 0;
  virtual void set_hold_capacity(std::uint32_t capacity, std::uint32_t unlock_level) = 0;
  // The steps the power-up pass takes after its feedback.
  virtual void refresh_craft_hull() = 0;
  virtual void set_trophy_latch() = 0;
  virtual void switch_on_targetter() = 0;
  virtual void megablast_pickup() = 0;
  // Kills `entity_id` by its type's death; true when the landscape changed.
  virtual std::expected<bool, std::string> generic_death(std::uint32_t entity_id) = 0;
};

// "Complete this World"'s stops; the deaths before one stay done.
struct LiveListLost {
  std::uint32_t id = 0;
  friend constexpr bool operator==(const LiveListLost&, const LiveListLost&) = default;
};
struct StateUnresolved {
  std::uint32_t id = 0;
  friend constexpr bool operator==(const StateUnresolved&, const StateUnresolved&) = default;
};
struct DeathFailed {
  std::uint32_t id = 0;
  std::string failure;
  friend bool operator==(const DeathFailed&, const DeathFailed&) = default;
};
using CompleteWorldBlock = std::variant<LiveListLost, StateUnresolved, DeathFailed>;
std::string describe(const CompleteWorldBlock& block);

class CheatOperationContext {
 public:
  CheatOperationContext(entity::EntityManager& entities, const power_up_contact::PowerUpRecords& records,
                        power_up_contact::PowerUpPresentation& presentation,
                        gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                        std::int32_t tick, CheatWorldServices& services)
      : entities_(entities),
        records_(records),
        presentation_(presentation),
        notifications_(notifications),
        fx_(fx),
        tick_(tick),
        services_(services) {}

  // Gives the craft one operation word (selector in the low byte, amount
  // above it); false when it was stopped or held.
  bool apply(std::uint32_t word);
  // Every gift of the Weapons menu in its order, stopping at the first that
  // fails; the last result (false when none ran).
  bool all_weapons(const menu_data::MenuTree& menus);

 private:
  std::expected<power_up_contact::PowerUpOutcome, CheatOperationError> give(std::uint32_t word);

  entity::EntityManager& entities_;
  power_up_contact::PowerUpRecords records_;
  power_up_contact::PowerUpPresentation& presentation_;
  gameplay_notifications::GameplayNotifications& notifications_;
  world_fx::WorldFx& fx_;
  std::int32_t tick_;
  CheatWorldServices& services_;
};

// The operation words of the Weapons menu's gifts, in row order.
std::vector<std::uint32_t> weapons_menu_words(const menu_data::MenuTree& menus);

// Kills every enemy (capability bit 3) whose player-kill credit is set and
// which is not excluded (state bits 24 set, 28 clear), walking the store by
// position; true when the landscape changed.
std::expected<bool, CompleteWorldBlock> complete_this_world(entity::EntityManager& entities,
                                                            CheatWorldServices& services);

// The six cheats are bits 0 to 5 of the mask; the other bits are kept but
// name no cheat.
inline constexpr std::uint32_t CHEAT_COUNT = 6;

// The cheats on in `mask`, in ascending order, as a level entered from a save
// switches them on again.
std::vector<std::uint32_t> reapply_cheats(std::uint32_t mask);

}  // namespace qel_game::cheat_operations
