#pragma once

// What a derived slot is derived from, for code that reasons about a model's
// slot table without resolving it.

#include <array>
#include <cstdint>
#include <span>

#include "qel_formats/models/vertex.hpp"

namespace qel_formats::models::vertex {

// The slot ids that slot `slot_id` (whose record is inside the table) is
// derived from, in the order they are resolved; none for literal points,
// external frames, linked-model slots and unknown kinds.
struct SlotOperands {
  std::array<std::uint16_t, 4> ids{};
  std::uint8_t count = 0;
};
SlotOperands slot_operands(std::span<const VertexSlot> slots, std::uint16_t slot_id);

}  // namespace qel_formats::models::vertex
