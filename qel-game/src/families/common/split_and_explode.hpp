#pragma once

// Three actors burst into smaller ones when they die: a type-40 actor into
// type-56 actors, a type-31-family actor into type-105 actors and a large
// rolling boulder (type 27) into type-3 boulders. The family's standard death
// switches the actor to its death behaviour and sets its dying bit, then runs
// one `SplitAndExplodeExecution` over a member that names the family's child
// type, cap, constructor and custody; the execution is kept in the family's
// record, so a stopped split tells how far it came.
//
// One execution runs once. The store never grows past 80 entities through a
// split; each child takes nine draws of the world random generator.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::specialized_actor_task_production::native_ground {
class NativeGroundTaskCustody;
}

namespace qel_game::split_and_explode {

enum class SplitAndExplodePhase : std::uint8_t {
  Burst,
  TaskClear,
  SourceOwnership,
  GlobalCount,
  LaunchSource,
  ChildConstruction,
  ErrorDisposal,
  DeferredDestroy,
};
std::string_view debug_name(SplitAndExplodePhase phase);

inline constexpr std::string_view BURST_STATE = "burst state";
inline constexpr std::string_view POST_CLEAR_OWNERSHIP = "post-clear ownership";
inline constexpr std::string_view BIRTH_OBJECTIVE = "birth objective";

// Why a split stopped. The family's own constructor failures and the
// custody's messages pass through as their text.
namespace split_block {
struct MissingSource {
  std::string_view context;
  friend constexpr bool operator==(const MissingSource&, const MissingSource&) = default;
};
struct ModelUnavailable {
  std::string_view context;
  friend constexpr bool operator==(const ModelUnavailable&, const ModelUnavailable&) = default;
};
struct State {
  std::string_view message;
  friend constexpr bool operator==(const State&, const State&) = default;
};
struct ChildConstruction {
  std::string block;
  friend bool operator==(const ChildConstruction&, const ChildConstruction&) = default;
};
struct Custody {
  std::string message;
  friend bool operator==(const Custody&, const Custody&) = default;
};
struct Host {
  std::string block;
  friend bool operator==(const Host&, const Host&) = default;
};
}  // namespace split_block
using SplitAndExplodeBlock = std::variant<split_block::MissingSource, split_block::ModelUnavailable, split_block::State,
                                          split_block::ChildConstruction, split_block::Custody, split_block::Host>;
std::string debug_text(const SplitAndExplodeBlock& block);

// The input of a family's child constructor.
struct ChildCreationRecord {
  std::uint32_t zero = 0;
  std::uint32_t child_type = 0;
  std::uint32_t position_xy = 0;  // raw x | raw y << 16
  std::uint16_t position_z = 0;
  std::int16_t velocity_x = 0;
  std::int16_t velocity_y = 0;
  std::int16_t velocity_z = 0;
  std::uint16_t heading = 0;  // angle word
  std::int16_t second_angle = 0;
  std::int16_t third_angle = 0;
  std::uint8_t player_kill = 0;  // bit 24 of the source's state word
  friend constexpr bool operator==(const ChildCreationRecord&, const ChildCreationRecord&) = default;
};

// What one child constructor did: built a child (its entity id), declined
// without failing (the child is skipped), or failed with its block.
struct ChildBuilt {
  std::uint32_t entity_id = 0;
};
struct ChildDeclined {};
struct ChildFailed {
  std::string block;
};
using ChildConstructionOutcome = std::variant<ChildBuilt, ChildDeclined, ChildFailed>;

// The values in which the three splits differ.
struct SplitMemberRow {
  std::uint32_t child_type = 0;
  std::uint64_t max_children = 0;
  std::uint8_t burst_owner_type = 0;
  std::uint8_t debris_class = 0;  // both debris classes
};
inline constexpr SplitMemberRow TYPE40_SPLIT{56, 8, 40, 37};
inline constexpr SplitMemberRow TYPE31_SPLIT{105, 8, 31, 37};
inline constexpr SplitMemberRow BOULDER_SPLIT{3, 2, 27, 16};

inline constexpr std::size_t SPLIT_POPULATION_CAP = 80;
inline constexpr std::uint32_t SPLIT_BURST_DEBRIS = 2;

// A family's side of its split: the row, the child constructor and the
// registration of a built child with the custody (a message when it could not).
class SplitAndExplodeMember {
 public:
  virtual ~SplitAndExplodeMember() = default;
  virtual SplitMemberRow row() const = 0;
  virtual ChildConstructionOutcome construct_child(entity::EntityManager& store, const ChildCreationRecord& record,
                                                   const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                   std::uint32_t stamp) = 0;
  virtual std::optional<std::string> register_child(
      specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody,
      entity::EntityManager& store, std::uint32_t child_id) = 0;
};

struct SplitAndExplodeHostContext {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& world_fx;
  specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody;
  std::uint32_t stamp = 0;
};

namespace split_result {
struct AlreadyExecuted {
  friend constexpr bool operator==(AlreadyExecuted, AlreadyExecuted) = default;
};
struct Executed {
  std::uint8_t disposition = 0;  // 1: remote-owned, no children; 2: the children phase ran
  friend constexpr bool operator==(const Executed&, const Executed&) = default;
};
struct Blocked {
  SplitAndExplodeBlock block;
  SplitAndExplodePhase phase = SplitAndExplodePhase::Burst;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
}  // namespace split_result
using SplitAndExplodeResult = std::variant<split_result::AlreadyExecuted, split_result::Executed, split_result::Blocked>;

// Stages the source for deferred destruction and queues it; the missing
// source's block when it is gone.
std::optional<SplitAndExplodeBlock> mark_source_deferred_destroy(entity::EntityManager& store, std::uint32_t source_id);

struct SplitAndExplodeExecution {
  std::uint64_t burst_done = 0;
  std::uint32_t population_counted = 0;
  std::uint32_t entity_count_seen = 0;
  std::uint64_t children_planned = 0;
  std::uint64_t children_attempted = 0;
  std::uint64_t children_processed = 0;
  std::uint64_t random_draws_consumed = 0;
  std::uint8_t task_slots_cleared = 0;
  std::uint8_t source_destroy_marked = 0;
  std::uint32_t source_id = 0;
  std::uint8_t started = 0;

  static SplitAndExplodeExecution for_source(std::uint32_t source_id) {
    SplitAndExplodeExecution e;
    e.source_id = source_id;
    return e;
  }

  // Runs the split once. A second call does nothing: it answers already
  // executed after a split that ran through, and the same block again after
  // one that stopped, so that a stopped split never reads as a success.
  void execute(SplitAndExplodeResult& out, SplitAndExplodeMember& member, const SplitAndExplodeHostContext& host);

  // The block a stopped execution ended with, kept for a repeated call.
  std::optional<split_result::Blocked> stopped;

  friend bool operator==(const SplitAndExplodeExecution&, const SplitAndExplodeExecution&) = default;
};

// How many children a split of at most `max_children` plans in a store of `count` entities.
std::uint64_t planned_split_children(std::size_t count, std::uint64_t max_children);

}  // namespace qel_game::split_and_explode
