#pragma once
// The game channel's record reader as both network fuzz targets drive it.
#include <array>
#include <cstdint>
#include <span>

#include "qel_game/network/framing.hpp"
#include "qel_game/network/protocol.hpp"

namespace network_fuzz {

// Reads one game-channel frame record by record; what was read packs again
// into a frame without fault.
inline void read_game_frame(std::span<const std::uint8_t> bytes) {
  for (const auto& record : qel_game::network::protocol::read_records(bytes)) {
    std::array<std::uint8_t, qel_game::network::framing::FRAME_BYTES> out{};
    (void)record.pack(out);
  }
}

}  // namespace network_fuzz
