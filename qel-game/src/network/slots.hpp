#pragma once

// The player slots 1 to 8 that frames, records and scores name players by
// (0 means none). The host holds the table: it takes a slot for itself, gives
// the first free slot to every player that asks, and sends its table to
// everyone; the others ask once a second until the host's table names them.
// The exchange runs on the slot channel, driven by the network game's
// one-second tick and by its poll.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "qel_game/network/framing.hpp"

namespace qel_game::network::slots {

inline constexpr std::size_t SLOT_COUNT = 8;
inline constexpr std::uint8_t SLOT_RECORD_KIND = 0;
inline constexpr std::size_t SLOT_RECORD_SIZE_WORD = 8;
// An idle host sends its table every 12th tick.
inline constexpr std::uint32_t HOST_QUIET_TICKS = 11;

struct SlotTable {
  std::uint32_t local_id = 0;
  std::array<std::uint32_t, SLOT_COUNT> slots{};  // the player id in slots 1 to 8, 0 when free
  std::uint32_t slot_changes = 0;  // slots given since the host's last slot record
  std::uint32_t quiet_ticks = 0;   // host ticks since its last slot record without a change
  std::uint8_t local_slot = 0;
  bool slot_changed = true;  // the networked world reads and clears it
  bool is_host = false;

  // The player id in slot 1 to 8.
  std::uint32_t& slot(std::size_t number) { return slots[number - 1]; }
  std::uint32_t slot(std::size_t number) const { return slots[number - 1]; }
  // The first slot (1 to 8) that holds `id`, 0 when none does.
  std::uint8_t slot_holding(std::uint32_t id) const;
};

// The table as it was when the record was made: a request (the sender's id)
// from a player, the whole table from the host.
class SlotRecord final : public framing::Record {
 public:
  explicit SlotRecord(const SlotTable& table) : local_id_(table.local_id), slots_(table.slots), host_(table.is_host) {}

  std::uint8_t kind() const override { return SLOT_RECORD_KIND; }
  std::size_t size_word() const override { return SLOT_RECORD_SIZE_WORD; }
  std::pair<bool, std::size_t> pack(std::span<std::uint8_t> out) const override;

 private:
  std::uint32_t local_id_;
  std::array<std::uint32_t, SLOT_COUNT> slots_;
  bool host_;
};

using SendFrame = std::function<void(std::span<const std::uint8_t>)>;

// Opens the slot channel's next frame.
void open_slot_frame(framing::Outgoing& channel, std::uint8_t local_slot);

// The one-second tick: the host takes its own slot, a record goes out when
// due, and the slot channel's frame is sent.
void slot_tick(SlotTable& table, framing::Outgoing& channel, const SendFrame& send_all);

// A slot-channel frame from the player `sender`; `from_host` when that player
// is the session's host. A request counts only for the player who sent it,
// and a table only from the host.
void read_slot_frame(SlotTable& table, std::span<const std::uint8_t> frame, std::uint32_t sender, bool from_host);

// A player left: the first slot that holds it becomes free.
void clear_departed(SlotTable& table, std::uint32_t id);

}  // namespace qel_game::network::slots
