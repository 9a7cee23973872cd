#pragma once

// The player's hold as it outlives a level: per hold slot the entity type and
// body stamp of what was carried, the types of the auxiliary entities the
// player owned, and the hold capacity. A saved game carries it packed into its
// 584-byte body; the next level rebuilds the hold from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::campaign_cargo_identity {

// Where the packed form sits in a saved game's body.
inline constexpr std::size_t CAPACITY_OFFSET = 329;   // u8, 0 to 8
inline constexpr std::size_t SLOTS_OFFSET = 332;      // 8 × u32
inline constexpr std::size_t AUXILIARY_OFFSET = 368;  // 16 × u32
inline constexpr std::size_t PACKED_SLOTS = 8;
inline constexpr std::size_t PACKED_AUXILIARY_TYPES = 16;
inline constexpr std::uint8_t MAX_CAPACITY = 8;

struct CampaignCargoSlot {
  enum class Kind : std::uint8_t {
    Stamped,    // payload: type + 65536 × body stamp; 0 for an empty slot
    Unstamped,  // payload: the type of an entity without a body stamp, which cannot be saved
  };
  Kind kind = Kind::Stamped;
  std::uint32_t payload = 0;

  static CampaignCargoSlot stamped(std::uint32_t payload) { return {Kind::Stamped, payload}; }
  static CampaignCargoSlot unstamped(std::uint32_t type) { return {Kind::Unstamped, type}; }
  bool occupied() const { return (payload & 0xffffu) != 0; }

  friend bool operator==(const CampaignCargoSlot&, const CampaignCargoSlot&) = default;
};

struct CampaignCargoControllerState {
  std::vector<CampaignCargoSlot> slots{};              // in hold order
  std::vector<std::uint32_t> auxiliary_owned_types{};  // in the order they were made
  std::uint8_t capacity = 0;

  // One stamped slot per index of [begin, end), read from the slot words of a
  // saved game's body (zero words included), no auxiliary types, and
  // `capacity`. A range past the end of `body` is a fatal stop.
  static CampaignCargoControllerState from_packed(std::uint8_t capacity, std::span<const std::uint8_t> body,
                                                  std::size_t begin, std::size_t end);
  // `state` with its auxiliary types replaced by the body's auxiliary words of
  // the indices [begin, end), zeros included.
  static CampaignCargoControllerState with_auxiliary_owned_types(CampaignCargoControllerState state,
                                                                 std::span<const std::uint8_t> body, std::size_t begin,
                                                                 std::size_t end);

  friend bool operator==(const CampaignCargoControllerState&, const CampaignCargoControllerState&) = default;
};

// The hold as the live world holds it: one slot per hold row (at least the
// capacity), each the type and body stamp of a living carried entity, or
// empty for one that is dying or gone; the types of the living auxiliary
// entities; the capacity. None without a player or when the player's
// attachment list is not known.
std::optional<CampaignCargoControllerState> campaign_cargo_controller_state(const EntityManager& manager);

// `state` with every carried entity that has no body stamp left behind as an
// empty slot, one `--verbose` line each, so that a world can be left with
// it in the hold.
CampaignCargoControllerState without_unstamped_slots(CampaignCargoControllerState state);

}  // namespace qel_game::entity::campaign_cargo_identity
