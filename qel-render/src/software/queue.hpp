#pragma once

// The primitive queue: every primitive of a frame as a small record in one
// byte arena, drawn back to front when the frame is flushed. The arena keeps
// the first release's layout: links are 32-bit addresses (the arena's base
// address plus a byte offset) and every record names its fill routine by a
// 32-bit handler word. Records can be grouped; a group is drawn at the place of
// its own record and orders its members by depth key or in arrival order.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "qel_render/software/batch.hpp"
#include "qel_render/software/raster.hpp"
#include "qel_render/software/slots.hpp"
#include "qel_render/software/store.hpp"

namespace qel_render::software {

enum class QueueError : std::uint8_t {
  ArenaTooSmall = 0,
  PrimitiveOverflow = 1,
  GroupOverflow = 2,
  EndAtRoot = 3,
};

std::string_view queue_error_name(QueueError error);

using QueueResult = std::expected<void, QueueError>;

inline constexpr std::uint32_t QUEUE_ARENA_SIZE = 0x19000;
inline constexpr std::uint32_t QUEUE_BASE = 0x01000000;
// Records may not end beyond this address: 12 bytes short of the arena's end.
inline constexpr std::uint32_t QUEUE_END_LIMIT = QUEUE_BASE + 0x18FF4;

inline constexpr std::uint32_t SORTED_GROUP_HANDLER = 0x00494930;
inline constexpr std::uint32_t ARRIVAL_GROUP_HANDLER = 0x00494A50;

// The handler word of a primitive of fill slot `slot`.
constexpr std::uint32_t slot_handler(FillSlot slot) { return 0x0047A720u + 32u * static_cast<std::uint8_t>(slot); }

// A primitive as a dispatch drew it: its slot and the first bytes of its record
// (as many as the largest record the world passes write).
struct TracedRecord {
  FillSlot slot;
  std::array<std::uint8_t, 80> bytes;
};

// What a flush hands each primitive to.
struct DispatchContext {
  SoftwareRaster& raster;
  const FrameTarget& target;
  const MaterialSource& materials;
  WordImageSource& word_images;
};

class PrimitiveQueue {
 public:
  PrimitiveQueue();

  // A record of `size` payload bytes in the open group (keyed when the group is
  // sorted); its writable payload, (size + 3) & 0x7C bytes.
  std::expected<std::span<std::uint8_t>, QueueError> push(FillSlot slot, std::int32_t key, std::uint32_t size);
  // An arrival-order record; its writable payload.
  std::expected<std::span<std::uint8_t>, QueueError> push_fifo(FillSlot slot, std::uint32_t size);
  // A keyed record in the open group whatever its order; the arena offset of its payload.
  std::expected<std::uint32_t, QueueError> allocate_sorted(std::int32_t key, FillSlot slot, std::uint32_t size);

  // Opens a nested group (`handler` is one of the two group handler words).
  QueueResult begin_group(std::int32_t key, std::uint32_t handler, bool sorted);
  // Closes the open group and reopens its parent.
  QueueResult end_group();

  // Orders the members of the group whose record lies at `group` by key, then draws them.
  void sort_and_dispatch(std::uint32_t group, const DispatchContext& context);
  // Draws the members of the group at `group` in list order.
  void dispatch(std::uint32_t group, const DispatchContext& context);

  // Closes every open group, draws the whole queue from the root and empties it.
  // A group that cannot be closed is an internal fault.
  void flush(const DispatchContext& context);
  // The empty state: the root group sorted, its list empty.
  void reset();

  // Appends every primitive that dispatches draw from now on to `trace`, in
  // drawing order; null stops the trace.
  void trace_dispatch(std::vector<TracedRecord>* trace) { trace_ = trace; }

  bool at_root() const { return word(12) == QUEUE_BASE; }
  bool empty() const { return word(4) == 0; }

  std::span<std::uint8_t> arena() { return arena_; }
  std::span<const std::uint8_t> arena() const { return arena_; }

 private:
  std::uint32_t word(std::uint32_t offset) const;
  void set_word(std::uint32_t offset, std::uint32_t value);
  std::uint32_t word_at(std::uint32_t address) const;
  void set_word_at(std::uint32_t address, std::uint32_t value);
  // Appends a record of `header` bytes (link and handler, with the key before
  // them when keyed) and `payload` bytes; the address of its link word.
  std::expected<std::uint32_t, QueueError> append(bool keyed, std::int32_t key, std::uint32_t handler,
                                                  std::uint32_t payload, QueueError overflow);

  std::vector<std::uint8_t> arena_;
  // A member of a sorted group: its depth key and its link word's address.
  struct Member {
    std::int32_t key;
    std::uint32_t link;
  };
  std::vector<Member> members_;  // scratch of sort_and_dispatch, shared by nested groups
  std::vector<Member> sort_buffer_;
  void sort_by_depth(std::span<Member> members);
  // A flush draws through the batch; `dispatch` called on its own draws each record at once.
  DrawBatch batch_;
  bool batching_ = false;
  std::vector<TracedRecord>* trace_ = nullptr;
};

}  // namespace qel_render::software
