#pragma once

// What the standard deaths of the ground creatures share (types 40 and 56,
// and the type-31 family's deaths): their outcome and block, the entry
// checks of a death (a peer's actor is never killed here, a dying one only
// answers whether its death finished), the checks that no other death has
// started on the actor, the commit of the dying state, and the splitting
// death of types 31 and 40 from its commit to its end. Each death finds its
// actor again by id before every step.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/single_type_runtime.hpp"
#include "qel_game/families/common/split_and_explode.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::native_ground_actor {
struct NativeGroundStandardDeath;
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

// The splitting deaths' behaviour, its style's frame, and the terminal phase
// while the split runs and after it stopped.
inline constexpr std::uint32_t SPLIT_AND_EXPLODE_CLASS = 18;
inline constexpr std::uint32_t SPLIT_AND_EXPLODE_FRAME = 0x4C73D8;
inline constexpr std::uint32_t SPLIT_RUNNING = 4;
inline constexpr std::uint32_t SPLIT_STOPPED = 6;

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

// No other death has begun on the actor: its terminal source fields name
// nothing, no terminal is published nor its destroy queued, and `record`
// holds no death; else the block.
std::optional<StandardDeathBlock> no_death_begun(const entity::EntityManager& store, const entity::Entity& actor,
                                                 const single_type_ground::SingleTypeDeathRecord& record);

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
// The switch to "Split And Explode" a splitting death makes: `Metadata`
// without the class's audited program, `Graph` when the switch fails.
std::variant<entity_behavior::BehaviorContextRuntime, StandardDeathBlock> split_and_explode_context(
    const entity_behavior::BehaviorContextRuntime& current);

// Whether the store's row of `type` is the game data's own record of the
// type, as the level's construction states it.
bool row_is_game_data(const entity::EntityManager& store, const resource_cache::ResourceCache& cache, std::uint32_t type);

// The actor's present behaviour context, else null.
const entity_behavior::BehaviorContextRuntime* present_context(const entity::Entity& actor);

// Both terminal source fields of the actor name nothing: no looping sound
// attached, no death sound of its own.
bool source_fields_clear(const entity::Entity& actor);

// The end every finished death leaves: the actor's behaviour is the one its
// death stored, dying and terminal published are set and known, and its task
// slots are empty.
bool finished_with_context(const entity::Entity& actor, const entity_behavior::BehaviorContextRuntime& stored);
// A finished splitting death: its record holds "Split And Explode" in the
// split's style, the split completed and queued the actor, and the end above.
bool finished_split_death(const entity::Entity& actor, const single_type_ground::SingleTypeDeathRecord& record);

// What a splitting death is lent: the game data, the world effects, the
// custody the children's owners go to and the tick.
struct SplitDeathContext {
  const resource_cache::ResourceCache& resources;
  world_fx::WorldFx& world_fx;
  specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody;
  std::uint32_t tick = 0;
};

// What differs between the splitting deaths from their commit on: where the
// actor keeps its record (null when its block is gone), the text of a split
// that completed without queueing the actor, and the actor's name in the
// verbose line of a split that stopped.
struct SplitDeathTexts {
  single_type_ground::SingleTypeDeathRecord* (*record_of)(entity::Entity&) = nullptr;
  std::string_view no_deferred_publication;
  std::string_view who;
};
// The commit of a splitting death and its split: health 0, dying, the death's
// behaviour (also in the record, phase running), then the split; `published`
// is the answer when it completed and queued the actor. A split that stopped
// still publishes the actor's terminal and queues it (the children it built
// stay), with one verbose line, and answers `Split` with the split's failure.
StandardDeathOutcome split_standard_death(entity::EntityManager& store, std::uint32_t id,
                                          const entity_behavior::BehaviorContextRuntime& dying,
                                          const DeathPublished& published,
                                          split_and_explode::SplitAndExplodeMember& member,
                                          const split_and_explode::SplitAndExplodeHostContext& host,
                                          const SplitDeathTexts& texts);

// A death's outcome as the ground actors' frame and hits take it: a published
// death ends the actor with its record of `record_kind`, an earlier one
// leaves nothing to do, a stopped split ends it not completed; none for a
// death that refused.
std::optional<native_ground_actor::NativeGroundStandardDeath> ground_death_of(const StandardDeathOutcome& outcome,
                                                                              std::uint32_t id,
                                                                              std::uint32_t record_kind);

}  // namespace qel_game::single_type_ground::death
