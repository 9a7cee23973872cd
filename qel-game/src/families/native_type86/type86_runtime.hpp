#pragma once

// What a four-choice person (types 78, 86, 95 and the type-7 diver-worker)
// keeps in its entity: the Sub-D words and owner record its birth copies from
// the native component record, and the birth and relation record that the
// scheduler checks its owner against.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"

namespace qel_game::native_type86 {

// The person kind of a profile, and the profile itself: the three people and
// the diver-worker, in the order of their profile values.
enum class NativeFourChoiceProfile : std::uint8_t { Type78 = 0, Type86 = 1, Type95 = 2, DiverWorker = 3 };

// The Sub-D runtime of a person: its presence word (bit 0: live) and its two
// words.
struct Type86SubDRuntime {
  std::uint32_t presence = 0;
  std::uint32_t word = 0;
  std::uint16_t half = 0;
  bool live() const { return (presence & 1u) != 0; }
  friend constexpr bool operator==(const Type86SubDRuntime&, const Type86SubDRuntime&) = default;
};

// The Sub-D owner record (36 bytes): 32 bytes, the seed byte, the kind byte
// (14: no record) and a word only kind 13 uses.
struct Type86SubDOwnerRecord {
  std::array<std::uint8_t, 32> bytes{};
  std::uint8_t seed = 0;
  std::uint8_t kind = 0;
  std::uint16_t kind13_word = 0;
  static constexpr std::uint8_t ABSENT_KIND = 14;
  // Equal as a birth compares them: the word counts for kind 13 only.
  bool same_record(const Type86SubDOwnerRecord& other) const {
    return bytes == other.bytes && seed == other.seed && kind == other.kind &&
           (kind != 13 || kind13_word == other.kind13_word);
  }
  friend constexpr bool operator==(const Type86SubDOwnerRecord&, const Type86SubDOwnerRecord&) = default;
};

// The Primary task and context a person's last relation transaction recorded.
struct RelationGraphPublication {
  actor_task_owner::ActorTaskId task_id = 0;
  entity_behavior::BehaviorContextRuntime context;
  friend bool operator==(const RelationGraphPublication&, const RelationGraphPublication&) = default;
};

// The birth and relation record of a person, absent until its birth's last step.
struct NativeType86Runtime {
  NativeFourChoiceProfile profile = NativeFourChoiceProfile::Type78;
  ActorLease allocation{};
  std::uint32_t entity_id = 0;
  std::optional<std::uint64_t> spawn_index;
  std::array<std::uint16_t, 3> anchor_raw{};
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::uint8_t sub_d_seed = 0;
  actor_task_owner::ActorTaskId birth_task_id = 0;
  entity_behavior::BehaviorContextRuntime birth_context;
  bool birth_pending = false;
  std::optional<RelationGraphPublication> relation_graph;
  friend bool operator==(const NativeType86Runtime&, const NativeType86Runtime&) = default;
};

// The shape of task graph a person shows.
enum class TaskKind : std::uint8_t {
  AttractAcquiring = 0,
  AttractTarget = 1,
  RunAwayAcquiring = 2,
  RunAwayFleeing = 3,
  GoToJob = 4,
  Wander = 5,
  Exploding = 6,
  Carried = 7,
};

// What a person shows the scheduler: its behaviour context, its Primary task
// and the graph's kind.
struct Type86PublishedGraph {
  entity_behavior::BehaviorContextRuntime context;
  actor_task_owner::ActorTaskId task_id = 0;
  TaskKind kind = TaskKind::Wander;
  friend bool operator==(const Type86PublishedGraph&, const Type86PublishedGraph&) = default;
};

}  // namespace qel_game::native_type86
