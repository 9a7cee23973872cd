#pragma once

// Frames: what one `Data` payload carries between peers. A frame is at most
// 1024 bytes: a header (4 bytes on the slot channel, 16 on the game channel),
// then groups of four kind bytes, each followed by its records, every record
// padded to a multiple of 4 bytes.
//
//   0  u16 frame length (written by `take`)
//   2  u8  channel: 0 slot channel, 1 game channel
//   3  u8  the sender's slot, 0 while it has none
//   4  game channel only: sender id u32, sequence u32, header word u16,
//      header slot u8, header host slot u8
//   H  kind group, then its records, then the next group ...
//
// `Outgoing` packs records straight into its one reused buffer; `FrameWalk`
// takes a received frame apart again, record by record, never past its end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qel_game::network::framing {

inline constexpr std::size_t FRAME_BYTES = 1024;
inline constexpr std::uint8_t SLOT_CHANNEL = 0;
inline constexpr std::uint8_t GAME_CHANNEL = 1;
inline constexpr std::size_t SLOT_HEADER_BYTES = 4;
inline constexpr std::size_t GAME_HEADER_BYTES = 16;
inline constexpr std::size_t KIND_GROUP_BYTES = 4;

// One record of a frame, of any type.
class Record {
 public:
  virtual ~Record() = default;
  virtual std::uint8_t kind() const = 0;
  // The least free room a frame must still have before `pack` is tried.
  virtual std::size_t size_word() const = 0;
  // Writes the record at the start of `out`: (false, _) when it does not fit
  // (nothing written counts), (true, 0) when there is nothing to send.
  virtual std::pair<bool, std::size_t> pack(std::span<std::uint8_t> out) const = 0;
};

// The header fields a channel's owner writes when it opens a frame.
struct GameHeader {
  std::uint32_t sender_id = 0;
  std::uint32_t sequence = 0;
  std::uint16_t word = 0;
  std::uint8_t slot = 0;
  std::uint8_t host_slot = 0;
};

class Outgoing {
 public:
  explicit Outgoing(std::uint8_t channel) : channel_(channel) {}

  // Clears the buffer and opens a frame for records; the game channel's
  // header takes `header`.
  void open(std::uint8_t local_slot, const GameHeader& header = {});
  // True when the record went in (or had nothing to send); false when the
  // frame is closed or has no room for it.
  bool append(const Record& record);
  // The finished frame (none when it holds no record); closes it either way.
  std::optional<std::vector<std::uint8_t>> take();

  std::size_t total() const { return total_; }
  std::size_t room() const { return room_; }
  std::size_t count() const { return count_; }
  std::uint8_t channel() const { return channel_; }
  std::span<const std::uint8_t> buffer() const { return buf_; }

 private:
  std::array<std::uint8_t, FRAME_BYTES> buf_{};
  std::size_t total_ = 0;
  std::size_t room_ = 0;
  std::size_t kinds_at_ = 0;
  std::size_t at_ = 0;
  std::size_t count_ = 0;
  std::uint8_t channel_ = 0;
};

// A received frame's records in order. `next_kind` gives the next record's
// kind (none at the end: a kind group past the end); the caller reads the
// record's bytes from `rest()` and tells `advance` how long it was.
class FrameWalk {
 public:
  // `header_bytes` is 4 or 16. The end is the smaller of the length field
  // (0 when its bit 15 is set) and the received length.
  FrameWalk(std::span<const std::uint8_t> frame, std::size_t header_bytes);

  std::optional<std::uint8_t> next_kind();
  // The bytes from the current record to the frame's end.
  std::span<const std::uint8_t> rest() const;
  // Moves past a record of `length` bytes, padded to 4. A record may reach
  // past the end (its unread tail); the walk then ends at the next kind.
  void advance(std::size_t length);
  std::size_t end() const { return end_; }

 private:
  std::span<const std::uint8_t> frame_;
  std::size_t end_ = 0;
  std::size_t group_ = 0;  // where the current kind group starts
  std::size_t at_ = 0;     // where the current record starts
  std::size_t index_ = 0;  // records walked
  bool ended_ = false;
};

// Little-endian stores into a record's slice, range-checked by the caller.
inline void store_u16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
  store_u16(out, at, static_cast<std::uint16_t>(v));
  store_u16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace qel_game::network::framing
