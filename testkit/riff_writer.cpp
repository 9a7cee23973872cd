/*
 * Builds RIFF chunks in memory from the inside out: riff_list() joins type and body into one
 * payload and hands it to riff_chunk(), so inner chunks must be complete before the outer one is
 * sized.
 */
#include "testkit/riff_writer.hpp"

#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

void check_id(std::string_view id) {
  if (id.size() != 4) throw std::invalid_argument("a RIFF id has four characters");
}

}  // namespace

std::vector<std::uint8_t> riff_chunk(std::string_view id, std::span<const std::uint8_t> payload) {
  check_id(id);
  ByteWriter w;
  // The size counts the payload alone: 3 bytes give size 3 but a chunk of 12, with header and pad.
  w.text(id).u32(static_cast<std::uint32_t>(payload.size())).bytes(payload);
  if (payload.size() % 2 != 0) w.u8(0);
  return std::move(w).bytes();
}

std::vector<std::uint8_t> riff_list(std::string_view id, std::string_view type, std::span<const std::uint8_t> body) {
  check_id(type);
  std::vector<std::uint8_t> payload;
  payload.reserve(4 + body.size());
  payload.insert(payload.end(), type.begin(), type.end());
  append(payload, body);
  return riff_chunk(id, payload);
}

void append(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace testkit
