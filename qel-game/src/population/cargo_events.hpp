#pragma once

// Cargo and materialiser events of a frame, in the order they happened, for the
// consumers that follow them (network play, the HUD). Each kind carries its own
// fields; the beam step writes kinds 0 and 3, the cargo operations 1 and 2.

#include <array>
#include <cstdint>
#include <variant>

namespace qel_game::entity {

// The drop point as floats: raw x, height and z, each read as a signed 16-bit
// value, divided by 256 (a raw x of 0xC000 gives -64.0).
using CargoEventPoint = std::array<float, 3>;

// The event point of a packed raw drop point (x bits 0-15, height 16-31, z 32-47).
constexpr CargoEventPoint cargo_event_point(std::uint64_t raw) {
  const auto lane = [raw](unsigned shift) {
    return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> shift))) / 256.0f;
  };
  return {lane(0), lane(16), lane(32)};
}

// Kind 0: a cargo went to a new materialiser that delivers it.
struct CargoDropStartedEvent {
  static constexpr std::uint8_t KIND = 0;
  std::uint32_t materialiser_id = 0;
  std::uint32_t cargo_id = 0;
  CargoEventPoint drop_point{};
  std::uint64_t word = 8;
  friend constexpr bool operator==(const CargoDropStartedEvent&, const CargoDropStartedEvent&) = default;
};

// Kind 3: a body owned by a network peer was set down without a materialiser.
struct CargoNetworkDropEvent {
  static constexpr std::uint8_t KIND = 3;
  std::uint16_t x_raw = 0;
  std::int16_t height_raw = 0;
  std::int16_t z_raw = 0;
  std::uint32_t player_id = 0;
  std::uint32_t cargo_id = 0;
  CargoEventPoint drop_point{};
  std::uint64_t word = 8;
  friend constexpr bool operator==(const CargoNetworkDropEvent&, const CargoNetworkDropEvent&) = default;
};

// Kind 1: a materialiser moved and shows its effect at its new place.
struct MaterialiserEffectEvent {
  static constexpr std::uint8_t KIND = 1;
  static constexpr std::uint32_t TAG = 0x3301;
  std::uint32_t materialiser_id = 0;
  std::uint32_t cargo_id = 0;
  CargoEventPoint position{};
  friend constexpr bool operator==(const MaterialiserEffectEvent&, const MaterialiserEffectEvent&) = default;
};

// Kind 2: a materialiser delivered its cargo at the point and is gone.
struct CargoDeliveredEvent {
  static constexpr std::uint8_t KIND = 2;
  static constexpr std::uint32_t TAG = 2;
  std::uint32_t materialiser_id = 0;
  std::uint32_t cargo_id = 0;
  CargoEventPoint position{};
  friend constexpr bool operator==(const CargoDeliveredEvent&, const CargoDeliveredEvent&) = default;
};

using CargoEvent =
    std::variant<CargoDropStartedEvent, CargoNetworkDropEvent, MaterialiserEffectEvent, CargoDeliveredEvent>;

constexpr std::uint8_t cargo_event_kind(const CargoEvent& event) {
  return std::visit([](const auto& e) { return e.KIND; }, event);
}

}  // namespace qel_game::entity
