/*
 * Hands out the player slots over the slot channel, with both directions working on one SlotTable.
 * slot_tick decides when a record is due and sends it; read_slot_frame applies what arrives, a
 * request on the host and a table on the other players. A slot given to a player raises
 * slot_changes, which makes the host's next tick send the table without waiting out the quiet
 * ticks. Since 0 marks a free slot, slot_holding(0) doubles as the search for room.
 */
#include "qel_game/network/slots.hpp"

#include "qel_formats/bytes.hpp"

namespace qel_game::network::slots {

namespace {

// Words after the count word: the host's id and eight slots make a 40-byte record, a request's
// single id one of 8 bytes.
constexpr std::uint32_t HOST_WORDS = 9;
constexpr std::uint32_t REQUEST_WORDS = 1;

}  // namespace

std::uint8_t SlotTable::slot_holding(std::uint32_t id) const {
  for (std::size_t k = 1; k <= SLOT_COUNT; ++k) {
    if (slot(k) == id) return static_cast<std::uint8_t>(k);
  }
  return 0;
}

std::pair<bool, std::size_t> SlotRecord::pack(std::span<std::uint8_t> out) const {
  const std::uint32_t words = host_ ? HOST_WORDS : REQUEST_WORDS;
  const std::size_t length = 4 + 4 * std::size_t{words};
  // Nothing is written when the room is short, but the length needed is still returned.
  if (out.size() < length) return {false, length};
  framing::store_u32(out, 0, words);
  framing::store_u32(out, 4, local_id_);
  if (host_) {
    for (std::size_t k = 0; k < SLOT_COUNT; ++k) framing::store_u32(out, 8 + 4 * k, slots_[k]);
  }
  return {true, length};
}

void open_slot_frame(framing::Outgoing& channel, std::uint8_t local_slot) { channel.open(local_slot); }

void slot_tick(SlotTable& table, framing::Outgoing& channel, const SendFrame& send_all) {
  if (table.is_host && table.local_slot == 0) {
    // Its own id is looked up first, so a player that becomes host keeps the slot the table
    // already gives it. With the table full, local_slot stays 0 and the next tick tries again.
    if (const std::uint8_t held = table.slot_holding(table.local_id); held != 0) {
      table.local_slot = held;
      table.slot_changed = true;
    } else if (const std::uint8_t free = table.slot_holding(0); free != 0) {
      table.slot(free) = table.local_id;
      table.local_slot = free;
      table.slot_changed = true;
    }
  }
  bool send = true;
  if (table.is_host) {
    // Eleven ticks without a change raise quiet_ticks from 0 to 11 unsent; the twelfth sends and
    // starts the count again.
    if (table.slot_changes == 0 && table.quiet_ticks < HOST_QUIET_TICKS) {
      ++table.quiet_ticks;
      send = false;
    }
  } else if (table.local_slot != 0 && table.slot_changes == 0) {
    send = false;
  }
  if (send) {
    table.slot_changes = 0;
    table.quiet_ticks = 0;
    const SlotRecord record(table);
    if (!channel.append(record)) {
      // The record did not fit, so the frame in hand, if there is one, goes out and the record
      // gets a fresh one.
      const auto full = channel.take();
      open_slot_frame(channel, table.local_slot);
      if (full) send_all(*full);
      (void)channel.append(record);
    }
  }
  if (const auto frame = channel.take()) send_all(*frame);
}

void read_slot_frame(SlotTable& table, std::span<const std::uint8_t> frame, std::uint32_t sender, bool from_host) {
  namespace bytes = qel_formats::bytes;
  framing::FrameWalk walk(frame, framing::SLOT_HEADER_BYTES);
  while (const auto kind = walk.next_kind()) {
    if (*kind != SLOT_RECORD_KIND) return;
    const std::span<const std::uint8_t> available = walk.rest();
    if (available.size() < 4) return;
    const std::uint32_t words = bytes::load_u32(available.data());
    if (table.is_host) {
      if (available.size() >= 8) {
        const std::uint32_t asking = bytes::load_u32(available.data() + 4);
        // Only the player who sent the frame may ask, and only for itself.
        if (asking == sender && table.slot_holding(asking) == 0) {
          // Id 0 never gets a slot: while one is free the check above finds it and fails, and with
          // none free there is nothing to give.
          if (const std::uint8_t free = table.slot_holding(0); free != 0) {
            table.slot(free) = asking;
            ++table.slot_changes;
          }
        }
      }
    } else if (from_host) {
      // Word 1 is the host's id, so slot k is word k + 1 and ends at byte 4 * (k + 2). A shorter
      // record leaves the later slots as they were.
      for (std::size_t k = 1; k <= SLOT_COUNT && words >= k + 1 && available.size() >= 4 * (k + 2); ++k) {
        const std::uint32_t id = bytes::load_u32(available.data() + 4 * (k + 1));
        table.slot(k) = id;
        if (id == table.local_id && table.local_slot != k) {
          // A player that already has another slot drops to 0 first and takes the new one from a
          // later table.
          table.local_slot = table.local_slot == 0 ? static_cast<std::uint8_t>(k) : 0;
          table.slot_changed = true;
        }
      }
    }
    // The record's length is 4 + 4n; a count that large passes the end.
    walk.advance(words > framing::FRAME_BYTES ? framing::FRAME_BYTES : 4 + 4 * std::size_t{words});
  }
}

void clear_departed(SlotTable& table, std::uint32_t id) {
  if (const std::uint8_t held = table.slot_holding(id); held != 0) table.slot(held) = 0;
}

}  // namespace qel_game::network::slots
