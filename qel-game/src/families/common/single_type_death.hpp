#pragma once

// What the standard deaths of types 40 and 56 share: their outcome and
// block, the entry checks of a death (a peer's actor is never killed here,
// a dying one only answers whether its death finished), the checks that no
// other death has started on the actor, and the commit of the dying state.
// Each death finds its actor again by id before every step.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/split_and_explode.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::single_type_ground::death {

inline constexpr std::string_view TERMINAL_ENTRY_STATE = "terminal entry state";
inline constexpr std::string_view COMPLETED_NATIVE_TASK_CUSTODY = "completed native task custody";
inline constexpr std::string_view TERMINAL_SOURCE_FIELDS = "terminal source fields";

inline constexpr std::uint32_t REMOTE_OWNED_BIT = 0x80000000;
inline constexpr std::uint32_t DYING_BIT = 0x4000;
inline constexpr std::uint32_t TERMINAL_PUBLISHED_BIT = 0x100000;
// Dying and terminal published: a finished death.
inline constexpr std::uint32_t FINISHED_DEATH_BITS = DYING_BIT | TERMINAL_PUBLISHED_BIT;

// Why a death did not start or did not finish.
struct StandardDeathBlock {
  enum class Kind : std::uint8_t { Allocation, Metadata, Graph, Runtime, Split };
  Kind kind = Kind::Allocation;
  std::string_view message;  // Runtime
  std::optional<split_and_explode::split_result::Blocked> split;  // Split: the split's own failure, whole

  static StandardDeathBlock of(Kind kind) { return {kind, {}, std::nullopt}; }
  static StandardDeathBlock runtime(std::string_view message) { return {Kind::Runtime, message, std::nullopt}; }
  friend bool operator==(const StandardDeathBlock&, const StandardDeathBlock&) = default;
};
// `Allocation`, `Runtime("terminal source fields")`, `Split(...)`.
std::string debug_text(const StandardDeathBlock& block);

// The death ran: the behaviour it switched to, the actor's lease and id as
// its block held them before, and its destroy queued.
struct DeathPublished {
  entity_behavior::BehaviorContextRuntime context;
  std::uint64_t allocation_handle = 0;
  std::uint32_t entity_id = 0;
  bool destroy_queued = true;
  friend bool operator==(const DeathPublished&, const DeathPublished&) = default;
};
// Nothing changed: a peer's actor (`finished` false), or one whose death had
// finished already.
struct AlreadyTerminal {
  bool finished = false;
  friend constexpr bool operator==(AlreadyTerminal, AlreadyTerminal) = default;
};
using StandardDeathOutcome = std::variant<DeathPublished, AlreadyTerminal, StandardDeathBlock>;

// The entry state of an actor a death is asked for: none when it lives and
// may die; else the answer. `finished` tells whether a dying actor's death
// has finished.
template <class Finished>
std::optional<StandardDeathOutcome> entry_answer(const entity::Entity& actor, Finished finished) {
  const entity::RetailStateWord s = actor.state_flags;
  if ((s.known_mask & REMOTE_OWNED_BIT) == 0) return StandardDeathBlock::runtime(TERMINAL_ENTRY_STATE);
  if ((s.value & REMOTE_OWNED_BIT) != 0) return AlreadyTerminal{false};
  if ((s.known_mask & DYING_BIT) == 0) return StandardDeathBlock::runtime(TERMINAL_ENTRY_STATE);
  if ((s.value & DYING_BIT) != 0) {
    if (finished()) return AlreadyTerminal{true};
    return StandardDeathBlock::of(StandardDeathBlock::Kind::Graph);
  }
  return std::nullopt;
}

// No terminal is published for the actor yet and its destroy is not queued.
std::optional<StandardDeathBlock> terminal_not_started(const entity::EntityManager& store, const entity::Entity& actor);

// Whether `id` waits in the store's deferred-destroy queue.
bool destroy_pending(const entity::EntityManager& store, std::uint32_t id);

// The dying commit every standard death starts with: health 0, dying bit set.
void commit_dying(entity::Entity& actor);

// All three task slots empty.
bool task_slots_empty(const entity::Entity& actor);

// The switch of the actor's behaviour to the death's class, in its default
// style; none when the class has no audited program or the switch fails.
std::optional<entity_behavior::BehaviorContextRuntime> death_context(
    const entity_behavior::BehaviorContextRuntime& current, std::uint32_t death_class);

// Whether the store's row of `type` is the game data's own record of the
// type, as the level's construction states it.
bool row_is_game_data(const entity::EntityManager& store, const resource_cache::ResourceCache& cache, std::uint32_t type);

// The actor's present behaviour context, else null.
const entity_behavior::BehaviorContextRuntime* present_context(const entity::Entity& actor);

}  // namespace qel_game::single_type_ground::death
