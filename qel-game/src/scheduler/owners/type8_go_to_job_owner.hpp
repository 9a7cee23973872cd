#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/population/raw_position.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// A live worker running its Wander (root kind 2) or Go To Job root (1 when
// the go-to-job state's first word is non-zero, else 0): a copy of its
// behaviour context, that first word, the constant 3, its Primary task, the
// entity and its raw birth position.
struct Type8GoToJobOwner {
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  std::uint8_t root_kind = 2;
  std::uint32_t go_to_job_word = 0;
  std::uint32_t constant = 3;
  std::uint64_t primary_task_id = 0;
  std::uint32_t entity_id = 0;
  entity::RawPosition birth_position;
  friend bool operator==(const Type8GoToJobOwner&, const Type8GoToJobOwner&) = default;
};

}  // namespace qel_game
