#pragma once

// Asking the memory ahead for the entity records a walk over the store reads
// next. A record spans many cache lines and an actor's step reads a few
// scattered over all of it, and over the blocks it keeps off the record; in a
// large store each of those reads would wait on the memory in turn. A walk in
// store order asks for the records it comes to next while it works on the
// current one, so that their lines are on their way. Nothing here reads a
// value anyone sees or changes anything.

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {

namespace record_prefetch_detail {
// What a step reads of a block first.
inline constexpr std::size_t LEAD = 256;
inline void ask(const void* block, std::size_t bytes) {
  const auto* at = static_cast<const char*>(block);
  for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(at + line, 0, 3);
}
}  // namespace record_prefetch_detail

// Asks for every line of the record at `position`; past the end, nothing.
inline void prefetch_record(std::span<const Entity> entities, std::size_t position) {
  if (position < entities.size()) record_prefetch_detail::ask(&entities[position], sizeof(Entity));
}

// Asks for the first lines of the blocks the record at `position` keeps off
// the record: its tasks and its family blocks. It reads the record's own
// words for where they are, so a walk asks for a record a step before its
// blocks. Past the end, nothing.
inline void prefetch_record_blocks(std::span<const Entity> entities, std::size_t position) {
  if (position >= entities.size()) return;
  const Entity& e = entities[position];
  using record_prefetch_detail::LEAD;
  const auto& tasks = e.actor_tasks.wrappers();
  if (!tasks.empty())
    record_prefetch_detail::ask(&*tasks.begin(), std::min(tasks.size() * sizeof(*tasks.begin()), LEAD));
  for_each_family_box(e, [](const auto& box) {
    if constexpr (!std::remove_cvref_t<decltype(box)>::in_place) {
      if (box) record_prefetch_detail::ask(&*box, std::min(sizeof(*box), LEAD));
    }
  });
}

}  // namespace qel_game::entity
