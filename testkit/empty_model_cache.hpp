#pragma once

// A resource cache whose system overlay 3 holds the models 13 (its first)
// through `last`, each an empty box, beside overlay 2's entity-type table of
// 64 types. Header only.

#include <cstdint>
#include <utility>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/model_program_writer.hpp"

namespace testkit {

// Overlay 2 may hold another number of entity types, and overlay 3 some
// after them (`system3_types`, none by default).
inline qel_game::resource_cache::ResourceCache empty_model_cache(std::uint64_t last, std::size_t system2_types = 64,
                                                                 std::size_t system3_types = 0) {
  qel_game::resource_cache::LevelState overlay;
  overlay.system_id = 3;
  if (system3_types != 0) {
    overlay.collision.emplace();
    overlay.collision->entries.resize(system3_types);
  }
  overlay.models.emplace();
  for (std::uint64_t number = 13; number <= last; ++number) {
    overlay.models->entries.push_back(collision_model(CollisionProgramWriter().end().bytes(), {}));
  }
  qel_game::resource_cache::LevelState types;
  types.system_id = 2;
  types.collision.emplace();
  types.collision->entries.resize(system2_types);
  std::vector<qel_game::resource_cache::LevelState> preload;
  preload.push_back(std::move(types));
  preload.push_back(std::move(overlay));
  return qel_game::resource_cache::ResourceCache(std::move(preload));
}

}  // namespace testkit
