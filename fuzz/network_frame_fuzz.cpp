// The readers of the frames another copy of the game sends inside its
// datagrams. The first byte chooses the reader:
//   1  one game-channel frame, read record by record
//   2  one slot-channel frame, from a player and from the host
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "network_game_frame.hpp"
#include "qel_game/network/slots.hpp"

namespace {

// A player's table changes only by the host's frames; the host gives a slot
// only to the player who sent the frame, and at most one.
void slot_frame(std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t local = 0x1111;
  constexpr std::uint32_t sender = 0x2222;
  for (const bool local_hosts : {false, true}) {
    for (const bool from_host : {false, true}) {
      qel_game::network::slots::SlotTable table;
      table.local_id = local;
      table.is_host = local_hosts;
      table.slot(3) = local;
      const auto before = table.slots;
      qel_game::network::slots::read_slot_frame(table, bytes, sender, from_host && !local_hosts);
      if (!local_hosts && !from_host && table.slots != before) std::abort();
      if (local_hosts) {
        for (std::size_t k = 0; k < before.size(); ++k) {
          if (table.slots[k] != before[k] && (before[k] != 0 || table.slots[k] != sender)) std::abort();
        }
        if (std::ranges::count(table.slots, sender) > 1) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0]) {
    case 1: network_fuzz::read_game_frame(rest); break;
    case 2: slot_frame(rest); break;
    default: break;
  }
  return 0;
}
