/*
 * Packs each primitive and group into one byte arena as a linked record, then walks the lists at
 * flush time to draw them. The header doubles as the root group's record, so the same walk serves
 * the root and nested groups. Writing goes through append, which advances the free address and
 * patches the link word that the header's tail names; opening a group moves that tail into the new
 * record, and closing it moves the tail back. Flushing closes open groups, sorts and dispatches
 * from the root, finishes the batch and resets the header.
 */
#include "qel_render/software/queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "qel_core/fatal.hpp"

namespace qel_render::software {

namespace {

// Header words (the root group's record).
constexpr std::uint32_t SORTED_FLAG = 0;
constexpr std::uint32_t ROOT_HEAD = 4;
// Holds the address of the link word to patch next, not of a record; with an empty root list that
// is the root head itself.
constexpr std::uint32_t TAIL = 8;
constexpr std::uint32_t OPEN_GROUP = 12;
constexpr std::uint32_t END_LIMIT = 16;
constexpr std::uint32_t NEXT_FREE = 20;
constexpr std::uint32_t HEADER_SIZE = 24;

// Group record words, relative to the record.
constexpr std::uint32_t SAVED_FLAG = 0;
// Must equal ROOT_HEAD: sorting and dispatching read group + HEAD, and flush passes QUEUE_BASE as
// the group.
constexpr std::uint32_t HEAD = 4;
constexpr std::uint32_t SAVED_TAIL = 8;
constexpr std::uint32_t SAVED_GROUP = 12;
constexpr std::uint32_t GROUP_RECORD_SIZE = 16;

// Must stay equal to the base in slot_handler, because dispatch inverts that formula to recover
// the slot.
constexpr std::uint32_t FIRST_SLOT_HANDLER = 0x0047A720;

}  // namespace

std::string_view queue_error_name(QueueError error) {
  switch (error) {
    case QueueError::ArenaTooSmall:
      return "ArenaTooSmall";
    case QueueError::PrimitiveOverflow:
      return "PrimitiveOverflow";
    case QueueError::GroupOverflow:
      return "GroupOverflow";
    case QueueError::EndAtRoot:
      return "EndAtRoot";
  }
  return "QueueError";
}

PrimitiveQueue::PrimitiveQueue() : arena_(QUEUE_ARENA_SIZE, 0) {
  set_word(END_LIMIT, QUEUE_END_LIMIT);
  reset();
}

// Rewrites only header words. Old record bytes stay behind, which is harmless to new records
// because append clears each payload it hands out. The end limit is not touched here; the
// constructor sets it once.
void PrimitiveQueue::reset() {
  set_word(SORTED_FLAG, 1);
  set_word(ROOT_HEAD, 0);
  set_word(TAIL, QUEUE_BASE + ROOT_HEAD);
  set_word(OPEN_GROUP, QUEUE_BASE);
  set_word(NEXT_FREE, QUEUE_BASE + HEADER_SIZE);
}

std::uint32_t PrimitiveQueue::word(std::uint32_t offset) const {
  return static_cast<std::uint32_t>(arena_[offset]) | (static_cast<std::uint32_t>(arena_[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(arena_[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(arena_[offset + 3]) << 24);
}

void PrimitiveQueue::set_word(std::uint32_t offset, std::uint32_t value) {
  for (std::uint32_t i = 0; i < 4; ++i) arena_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void outside_the_arena(std::uint32_t address) {
  qel_core::fatal_stop(fmt::format("queue address {:08X} lies outside the arena", address));
}

}  // namespace

std::uint32_t PrimitiveQueue::word_at(std::uint32_t address) const {
  // A word needs four bytes, so the last valid offset is QUEUE_ARENA_SIZE - 4. The unsigned
  // difference is meaningful only once the address is known not to lie below the base.
  if (address < QUEUE_BASE || address - QUEUE_BASE > QUEUE_ARENA_SIZE - 4) [[unlikely]]
    outside_the_arena(address);
  return word(address - QUEUE_BASE);
}
void PrimitiveQueue::set_word_at(std::uint32_t address, std::uint32_t value) {
  if (address < QUEUE_BASE || address - QUEUE_BASE > QUEUE_ARENA_SIZE - 4) [[unlikely]]
    outside_the_arena(address);
  set_word(address - QUEUE_BASE, value);
}

// Checks for room before the first write, so a refused record leaves the arena and header as they
// were. The caller chooses which error a refusal reports.
std::expected<std::uint32_t, QueueError> PrimitiveQueue::append(bool keyed, std::int32_t key, std::uint32_t handler,
                                                                std::uint32_t payload, QueueError overflow) {
  const std::uint32_t start = word(NEXT_FREE);
  // A key goes in front of the link word, so link and handler sit at the same relative places in
  // both record forms. The first keyed record after a reset has its key at 0x01000018, its link at
  // 0x0100001C and its payload at 0x01000024.
  const std::uint32_t link = keyed ? start + 4 : start;
  // Summed in 64 bits so that a large payload cannot wrap round and pass the limit test.
  const std::uint64_t next = std::uint64_t{link} + 8 + payload;
  if (next > word(END_LIMIT)) return std::unexpected(overflow);
  if (keyed) set_word_at(start, static_cast<std::uint32_t>(key));
  set_word_at(link, 0);
  set_word_at(link + 4, handler);
  std::fill_n(arena_.begin() + (link + 8 - QUEUE_BASE), payload, std::uint8_t{0});
  set_word(NEXT_FREE, static_cast<std::uint32_t>(next));
  // Hooks the record to its predecessor, or to the group's head if it is the first. This must read
  // the old tail before the next line replaces it.
  set_word_at(word(TAIL), link);
  set_word(TAIL, link);
  return link;
}

std::expected<std::span<std::uint8_t>, QueueError> PrimitiveQueue::push(FillSlot slot, std::int32_t key,
                                                                        std::uint32_t size) {
  if (word(SORTED_FLAG) == 0) return push_fifo(slot, size);
  auto at = allocate_sorted(key, slot, size);
  if (!at) return std::unexpected(at.error());
  // The offset returned is already relative to the arena. For sizes up to 124 this mask and the
  // one in allocate_sorted give the same length: 5 becomes 8, 124 stays 124.
  return std::span(arena_).subspan(*at, (size + 3) & 0x7C);
}

std::expected<std::span<std::uint8_t>, QueueError> PrimitiveQueue::push_fifo(FillSlot slot, std::uint32_t size) {
  const std::uint32_t payload = (size + 3) & 0x7C;
  auto link = append(false, 0, slot_handler(slot), payload, QueueError::PrimitiveOverflow);
  if (!link) return std::unexpected(link.error());
  return std::span(arena_).subspan(*link + 8 - QUEUE_BASE, payload);
}

std::expected<std::uint32_t, QueueError> PrimitiveQueue::allocate_sorted(std::int32_t key, FillSlot slot,
                                                                         std::uint32_t size) {
  auto link = append(true, key, slot_handler(slot), (size + 3) & 0xFC, QueueError::PrimitiveOverflow);
  if (!link) return std::unexpected(link.error());
  return *link + 8 - QUEUE_BASE;
}

// The parent's order decides whether the group's own record carries a key; `sorted` decides it for
// the members. A group opened with SORTED_GROUP_HANDLER needs keyed members, since sorting reads a
// key before each link.
QueueResult PrimitiveQueue::begin_group(std::int32_t key, std::uint32_t handler, bool sorted) {
  const bool keyed = word(SORTED_FLAG) != 0;
  auto link = append(keyed, key, handler, GROUP_RECORD_SIZE, QueueError::GroupOverflow);
  if (!link) return std::unexpected(link.error());
  const std::uint32_t record = *link + 8;
  set_word_at(record + SAVED_FLAG, word(SORTED_FLAG));
  set_word_at(record + HEAD, 0);
  // After append the tail is this group's own link word, so once the group closes, the next
  // sibling is chained after it and not after its last member.
  set_word_at(record + SAVED_TAIL, word(TAIL));
  set_word_at(record + SAVED_GROUP, word(OPEN_GROUP));
  set_word(TAIL, record + HEAD);
  set_word(SORTED_FLAG, sorted ? 1 : 0);
  set_word(OPEN_GROUP, record);
  return {};
}

QueueResult PrimitiveQueue::end_group() {
  const std::uint32_t record = word(OPEN_GROUP);
  if (record == QUEUE_BASE) return std::unexpected(QueueError::EndAtRoot);
  set_word(SORTED_FLAG, word_at(record + SAVED_FLAG));
  set_word(TAIL, word_at(record + SAVED_TAIL));
  set_word(OPEN_GROUP, word_at(record + SAVED_GROUP));
  return {};
}

void PrimitiveQueue::sort_by_depth(std::span<Member> members) {
  if (members.size() < 64) {
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key > b.key; });
    return;
  }
  // A stable radix sort a byte at a time, least significant first, on the
  // keys turned so that unsigned order is the order wanted: the same order as
  // a stable comparison sort, in a few passes over the list.
  const auto order = [](const Member& m) { return ~(static_cast<std::uint32_t>(m.key) ^ 0x80000000u); };
  std::array<std::array<std::uint32_t, 256>, 4> counts{};
  for (const Member& m : members) {
    // Flipping the sign bit puts signed keys in unsigned order and the complement reverses it: 7,
    // 0 and -1 become 0x7FFFFFF8, 0x7FFFFFFF and 0x80000000, so ascending passes yield descending
    // keys. One count serves all four passes, as reordering does not change it.
    const std::uint32_t k = order(m);
    for (std::size_t b = 0; b < 4; ++b) ++counts[b][(k >> (8 * b)) & 0xFF];
  }
  sort_buffer_.resize(members.size());
  std::span<Member> from = members, to = sort_buffer_;
  for (std::size_t b = 0; b < 4; ++b) {
    auto& count = counts[b];
    // A byte that every key shares changes nothing.
    if (count[(order(members[0]) >> (8 * b)) & 0xFF] == members.size()) continue;
    std::uint32_t at = 0;
    // Turns each count into the first output index of its byte value: counts 2, 0, 3 become 0, 2,
    // 2.
    for (auto& c : count) at += std::exchange(c, at);
    for (const Member& m : from) to[count[(order(m) >> (8 * b)) & 0xFF]++] = m;
    std::swap(from, to);
  }
  // After an odd number of executed passes the result lies in the scratch buffer and has to be
  // copied back.
  if (from.data() != members.data()) std::copy(from.begin(), from.end(), members.begin());
}

// Collects the list into scratch, sorts it and rewrites the link words, so that the plain list
// walk in dispatch then draws in key order. Lists of fewer than two members skip the relinking.
void PrimitiveQueue::sort_and_dispatch(std::uint32_t group, const DispatchContext& context) {
  const std::size_t mark = members_.size();
  for (std::uint32_t link = word_at(group + HEAD); link != 0; link = word_at(link)) {
    // The key lies 4 bytes before the link word.
    members_.push_back({static_cast<std::int32_t>(word_at(link - 4)), link});
  }
  // Taken only after the collecting loop, because push_back may reallocate and invalidate earlier
  // iterators.
  const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
  if (members_.size() - mark >= 2) {
    // Larger keys (depths) first; equal keys keep their order of arrival.
    sort_by_depth(std::span(first, members_.end()));
    std::uint32_t previous = group + HEAD;
    for (auto it = first; it != members_.end(); ++it) {
      set_word_at(previous, it->link);
      previous = it->link;
    }
    set_word_at(previous, 0);
  }
  // Scratch is given back before drawing, so nested groups met by dispatch reuse the same space.
  members_.resize(mark);
  dispatch(group, context);
}

void PrimitiveQueue::dispatch(std::uint32_t group, const DispatchContext& context) {
  for (std::uint32_t link = word_at(group + HEAD); link != 0; link = word_at(link)) {
    const std::uint32_t handler = word_at(link + 4);
    if (handler == SORTED_GROUP_HANDLER) {
      sort_and_dispatch(link + 8, context);
    } else if (handler == ARRIVAL_GROUP_HANDLER) {
      dispatch(link + 8, context);
    } else if (handler >= FIRST_SLOT_HANDLER && (handler - FIRST_SLOT_HANDLER) % 32 == 0 &&
               (handler - FIRST_SLOT_HANDLER) / 32 < FILL_SLOT_COUNT) {
      // Only exact multiples of 32 below the slot count get here: 0x0047A740 gives slot 1.
      const auto slot = static_cast<FillSlot>((handler - FIRST_SLOT_HANDLER) / 32);
      // Records do not store their length, so the span runs on to the end of the arena; the slot
      // determines how much of it is meaningful.
      const auto payload = std::span<const std::uint8_t>(arena_).subspan(link + 8 - QUEUE_BASE);
      if (trace_ != nullptr) [[unlikely]] {
        TracedRecord& traced = trace_->emplace_back(TracedRecord{slot, {}});
        std::copy_n(payload.begin(), std::min(payload.size(), traced.bytes.size()), traced.bytes.begin());
      }
      if (batching_) {
        batch_.draw(context.raster, slot, payload, context.target, context.materials, context.word_images);
      } else {
        context.raster.draw(slot, payload, context.target, context.materials, context.word_images);
      }
    } else {
      qel_core::fatal_stop(fmt::format("queue record at {:08X} calls {:08X}, which no writer stores", link, handler));
    }
  }
}

void PrimitiveQueue::flush(const DispatchContext& context) {
  while (!at_root()) {
    if (!end_group()) qel_core::fatal_stop("open group");
  }
  // The records stay in the arena until the reset, so the batch may hold them back.
  batch_.begin();
  batching_ = true;
  // Clears the flag on every way out, including an exception from a fatal stop, so a later direct
  // dispatch does not draw into a batch that nobody finishes.
  struct Done {
    bool& batching;
    ~Done() { batching = false; }
  } done{batching_};
  sort_and_dispatch(QUEUE_BASE, context);
  batch_.finish(context.raster);
  reset();
}

}  // namespace qel_render::software
