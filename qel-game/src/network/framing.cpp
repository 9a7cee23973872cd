/*
 * Packs records into frames for sending and walks received frames record by record. A frame is
 * built by `open`, then `append` for each record, then `take`, which closes it until the next
 * `open`. Reading alternates `next_kind` and `advance`, with `rest` in between.
 */
#include "qel_game/network/framing.hpp"

#include <algorithm>
#include <cstring>

#include "qel_formats/bytes.hpp"

namespace qel_game::network::framing {

namespace {

std::size_t header_bytes_of(std::uint8_t channel) {
  return channel == GAME_CHANNEL ? GAME_HEADER_BYTES : SLOT_HEADER_BYTES;
}

}  // namespace

// The buffer is reused, so the fill makes unused kind bytes and padding go out as 0. On the game
// channel records start at 20 with 1004 bytes of room.
void Outgoing::open(std::uint8_t local_slot, const GameHeader& header) {
  buf_.fill(0);
  buf_[2] = channel_;
  buf_[3] = local_slot;
  const std::size_t h = header_bytes_of(channel_);
  if (channel_ == GAME_CHANNEL) {
    std::span<std::uint8_t> out(buf_);
    store_u32(out, 4, header.sender_id);
    store_u32(out, 8, header.sequence);
    store_u16(out, 12, header.word);
    buf_[14] = header.slot;
    buf_[15] = header.host_slot;
  }
  total_ = h;
  kinds_at_ = h;
  at_ = h + KIND_GROUP_BYTES;
  room_ = FRAME_BYTES - h - KIND_GROUP_BYTES;
  count_ = 0;
}

bool Outgoing::append(const Record& record) {
  if (room_ < record.size_word()) return false;
  const auto [ok, written] = record.pack(std::span(buf_).subspan(at_, room_));
  if (!ok) return false;
  if (written == 0) return true;
  const std::size_t padded = std::min(room_, qel_formats::bytes::round4(written));
  at_ += padded;
  room_ -= padded;
  total_ += padded;
  buf_[kinds_at_] = record.kind();
  ++kinds_at_;
  // Counted only now, so a group reserved but never used is not sent.
  if (count_ % 4 == 0) total_ += KIND_GROUP_BYTES;  // this record opened its group
  ++count_;
  if (count_ % 4 == 0) {
    // The group is full: the next one goes behind its records, if a record
    // can still follow it.
    if (room_ >= 2 * KIND_GROUP_BYTES) {
      kinds_at_ = at_;
      at_ += KIND_GROUP_BYTES;
      room_ -= KIND_GROUP_BYTES;
    } else {
      room_ = 0;
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> Outgoing::take() {
  std::optional<std::vector<std::uint8_t>> out;
  if (count_ != 0 && total_ != 0) {
    out.emplace(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total_));
    store_u16(*out, 0, static_cast<std::uint16_t>(total_));
  }
  count_ = 0;
  room_ = 0;
  return out;
}

FrameWalk::FrameWalk(std::span<const std::uint8_t> frame, std::size_t header_bytes)
    : frame_(frame), at_(header_bytes) {
  std::uint16_t length = 0;
  if (frame.size() >= 2) length = qel_formats::bytes::load_u16(frame.data());
  if ((length & 0x8000) != 0) length = 0;
  end_ = std::min<std::size_t>(length, frame.size());
}

// Call it once per `advance`: a second call at a group's start would step over four more bytes.
// Unused kind bytes come back as 0, so the caller tells them from a real kind 0 by an empty
// `rest`.
std::optional<std::uint8_t> FrameWalk::next_kind() {
  if (ended_) return std::nullopt;
  if (index_ % 4 == 0) {
    if (!qel_formats::bytes::fits_len(end_, at_, KIND_GROUP_BYTES)) {
      ended_ = true;
      return std::nullopt;
    }
    group_ = at_;
    at_ += KIND_GROUP_BYTES;
  }
  return frame_[group_ + index_ % 4];
}

std::span<const std::uint8_t> FrameWalk::rest() const {
  if (ended_ || at_ >= end_) return {};
  return frame_.subspan(at_, end_ - at_);
}

// Clamping to the frame size keeps a huge length from overflowing `at_`.
void FrameWalk::advance(std::size_t length) {
  if (ended_) return;
  at_ += qel_formats::bytes::round4(std::min(length, frame_.size()));
  ++index_;
}

}  // namespace qel_game::network::framing
