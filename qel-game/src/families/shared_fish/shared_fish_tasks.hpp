#pragma once

// What a fish does: the two rules that scale its behaviour weights (is the
// player near a shark, is a small fish under attack), the weighted draw of
// its program, the publication of the program's first tasks, the
// reselections, and the Primary task step of each frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/shared_fish/mover.hpp"
#include "qel_game/families/shared_fish/records.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_fish_tasks {

using entity_collision_state::EntityTypeRuntimeMetadata;

// How a fish task operation ended. `Done` carries whether the fish's
// behaviour is to be chosen again; `Blocked` a failure of the fish frame the
// task ran.
struct FishTaskOutcome {
  enum class Kind : std::uint8_t { Missing, Unsupported, Mismatch, Failed, CandidateScan, Done, Blocked };
  Kind kind = Kind::Done;
  std::string_view message;       // Failed
  std::uint32_t verdict = 0;      // CandidateScan
  std::uint32_t entity_id = 0;    // CandidateScan
  bool reselect = false;          // Done
  std::optional<shared_fish::SharedFishBlock> block;  // Blocked

  static FishTaskOutcome of(Kind kind) {
    FishTaskOutcome o;
    o.kind = kind;
    return o;
  }
  static FishTaskOutcome done(bool reselect = false) {
    FishTaskOutcome o;
    o.reselect = reselect;
    return o;
  }
  static FishTaskOutcome failed(std::string_view message) {
    FishTaskOutcome o = of(Kind::Failed);
    o.message = message;
    return o;
  }
  static FishTaskOutcome scan(std::uint32_t verdict, std::uint32_t entity_id) {
    FishTaskOutcome o = of(Kind::CandidateScan);
    o.verdict = verdict;
    o.entity_id = entity_id;
    return o;
  }
  static FishTaskOutcome blocked(shared_fish::SharedFishBlock block) {
    FishTaskOutcome o = of(Kind::Blocked);
    o.block = std::move(block);
    return o;
  }
  bool ok() const { return kind == Kind::Done; }
  friend bool operator==(const FishTaskOutcome&, const FishTaskOutcome&) = default;
};

struct FishRules {
  bool player_nearby = false;
  bool under_attack = false;

  // Types 19 and 117: hit within the last 250 ticks (never before tick 250);
  // sharks: a player-kind actor within the shark's acquisition query.
  static std::expected<FishRules, FishTaskOutcome> evaluate(const entity::Entity& fish,
                                                            std::span<const entity::Entity> entities,
                                                            std::uint32_t game_tick);
  friend constexpr bool operator==(const FishRules&, const FishRules&) = default;
};

struct FishDraw {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t index = 0;
  friend constexpr bool operator==(const FishDraw&, const FishDraw&) = default;
};

// The weighted draw over the type's table: one world-random step.
std::expected<FishDraw, FishTaskOutcome> select_behavior(const EntityTypeRuntimeMetadata& metadata, bool player_nearby,
                                                         bool under_attack,
                                                         qel_formats::world_random::WorldRandom& random);

// Whether `program` is one the fish type may run.
bool program_allowed(std::uint32_t entity_type, std::uint32_t program);

// Stores the context, merges the program's state bits and publishes its first tasks.
FishTaskOutcome publish_selection_with(entity::Entity& fish, const EntityTypeRuntimeMetadata& metadata,
                                       const entity_behavior::BehaviorProgram& program,
                                       const entity_behavior::BehaviorContextRuntime& context,
                                       qel_formats::world_random::WorldRandom& random);

// Run Away's first tasks: the fish's query takes `kind_mask`, then a target
// look-out (Secondary, with the constructor's filter override) beside a
// 500 ms wander (Primary).
FishTaskOutcome publish_run_away_acquiring(entity::Entity& fish, const EntityTypeRuntimeMetadata& metadata,
                                           std::uint32_t kind_mask, std::uint32_t filter_override);

// Defecate Morbex's tasks: the terrain infection (Tertiary, living
// `emission_word` ms; 0: for ever) beside a 2000 ms wander (Primary). A flag
// word with bit 0 set is a setup the fish cannot run.
FishTaskOutcome publish_defecate_morbex(entity::Entity& fish, std::uint16_t flag_word, std::uint16_t emission_word);

// The flight from `threat_id`: the fleeing style naming it, then the flee
// task alone in the fish's slots.
FishTaskOutcome publish_fleeing(entity::Entity& fish, const EntityTypeRuntimeMetadata& metadata,
                                std::uint32_t threat_id);

// The hunt of `target_id`: the attacking style naming it, then the chase
// (Primary) beside the aim at it (Tertiary), the look-out gone.
FishTaskOutcome publish_pursuit(entity::Entity& fish, const EntityTypeRuntimeMetadata& metadata,
                                std::uint32_t target_id, world_fx::WorldFx& world);

// One frame of the Secondary look-out of a fish acquiring a target: the query
// it asks, the pick, and the flight from a threat found or the hunt of a
// target found.
FishTaskOutcome acquire_target(entity::EntityManager& manager, std::uint32_t fish_id,
                               const EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world);

// One frame of the Secondary look-out of a flocking fish: about one frame in
// four it looks for a fish of its own type within its reach, and a mate found
// starts the route to it.
FishTaskOutcome acquire(entity::EntityManager& manager, std::uint32_t fish_id,
                        qel_formats::world_random::WorldRandom& random);

// The route to `mate_id`: the flocking style naming the mate, and a 5000 ms
// route alone in the fish's slots.
FishTaskOutcome publish_target_route(entity::Entity& fish, std::uint32_t mate_id);

// A new program after a hit, and after a Primary task asked for one (which a
// held fish, state bit 12, does not get).
FishTaskOutcome reselect_behavior(entity::EntityManager& manager, std::uint32_t fish_id,
                                  const EntityTypeRuntimeMetadata& metadata, std::uint32_t game_tick,
                                  qel_formats::world_random::WorldRandom& random);
FishTaskOutcome reselect_after_task_result(entity::EntityManager& manager, std::uint32_t fish_id,
                                           const EntityTypeRuntimeMetadata& metadata, std::uint32_t game_tick,
                                           qel_formats::world_random::WorldRandom& random);

// What the fish frame keeps for its tasks.
struct FishTaskFrame {
  std::uint32_t fish_id = 0;
  std::uint32_t elapsed_micros = 0;
  bool quiet = false;  // state bit 25 clear
  wander_near_location::RawPositionWords home_position_raw{};
  std::int16_t sea_level = 0;
  std::int8_t cell_height = 0;
  std::uint16_t extent_word = 0;
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  qel_formats::world_random::WorldRandom& random;
  shared_fish::mover::SharedFishServices& mover;
};

// One frame of the fish mover toward `route` (none: no target), with the
// fish record taken out of the entity for the frame; `target` is the tracked
// entity as the frame sees it (not looked up by default).
std::expected<bool, shared_fish::SharedFishBlock> run_frame(
    entity::Entity& fish, const FishTaskFrame& frame, wander_near_location::WanderNearPrivateState* route,
    const native_ground_actor::mover::TrackedTargetSnapshot& target = {});

// One frame of the route to a flock-mate (the Primary task `task`).
FishTaskOutcome tick_route(entity::EntityManager& manager, const FishTaskFrame& frame, actor_task_owner::ActorTaskId task);

// The Primary task's step for the fish's own tasks (wander, retarget, the
// route to a mate, the shark attack).
FishTaskOutcome tick_primary(entity::EntityManager& manager, const FishTaskFrame& frame);

}  // namespace qel_game::shared_fish_tasks
