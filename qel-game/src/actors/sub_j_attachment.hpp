#pragma once

// Component J at run time: the ids of the entities attached to an entity, such
// as the cargo the player craft holds or the rows of a materialiser.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qel_game::sub_j_attachment {

struct SubJAttachmentRuntime {
  std::vector<std::uint32_t> ids;  // in attachment order, no duplicates
  std::uint64_t authored_slots = 0;
  std::uint64_t capacity = 0;  // the most ids the list takes
  std::uint64_t reserved_word = 0;

  bool contains(std::uint32_t id) const { return std::ranges::find(ids, id) != ids.end(); }

  // Appends `id` unless the list is full or already holds it. Callers that must
  // report a full list check `capacity` first.
  void append(std::uint32_t id) {
    if (ids.size() >= capacity || contains(id)) return;
    ids.push_back(id);
  }

  friend bool operator==(const SubJAttachmentRuntime&, const SubJAttachmentRuntime&) = default;
};

}  // namespace qel_game::sub_j_attachment
