#pragma once

// The replacement of a person converted at the Main Base: which type it
// becomes, its first behaviour and where it stands, decided and checked
// before anything in the world changes (`prepare_first_world_main_base_replacement`),
// and the worker built afterwards from exactly what was checked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/population/type8_construction.hpp"

namespace qel_game::main_base_conversion_runtime {

struct MainBaseReplacementRequest {
  std::uint32_t source_id = 0;
  entity::RawPosition spawn_position{};
  std::uint32_t replacement_type = 0;
  std::uint32_t main_base_id = 0;
  friend constexpr bool operator==(const MainBaseReplacementRequest&, const MainBaseReplacementRequest&) = default;
};

struct BehaviorSelectionError {
  enum class Kind : std::uint8_t { TooManyChoices, UnknownWeightRule, UnknownBehaviorClass, JobNearby, UnsupportedWeightRule };
  Kind kind = Kind::TooManyChoices;
  std::uint32_t value = 0;  // count, raw rule or class
  job_nearby::JobNearbyError job_nearby{};
  friend constexpr bool operator==(const BehaviorSelectionError&, const BehaviorSelectionError&) = default;
};

struct MainBaseReplacementError {
  enum class Kind : std::uint8_t {
    UnsupportedReplacementType,
    SourceUnavailable,
    SourceTypeMismatch,
    SourceDestroyAlreadyPending,
    MainBaseUnavailable,
    ScientistMetadataUnavailable,
    ScientistInitializerUnavailable,
    BehaviorSelection,
    ScientistConstructor,
    NegativeEffectiveWeight,
    NoBehaviorSelected,
  };
  Kind kind = Kind::UnsupportedReplacementType;
  std::uint32_t id = 0;          // the type, source or Main Base the variant names; the row of NegativeEffectiveWeight
  std::uint32_t entity_type = 0;  // SourceTypeMismatch
  std::int32_t weight = 0;        // NegativeEffectiveWeight
  BehaviorSelectionError selection{};
  entity::MainBaseScientistSpawnError constructor{};
  friend bool operator==(const MainBaseReplacementError&, const MainBaseReplacementError&) = default;
};
std::string debug_text(const MainBaseReplacementError& error);

struct PreparedFirstWorldMainBaseReplacement {
  enum class Kind : std::uint8_t { Worker, WorkerGoingToJob };
  Kind kind = Kind::Worker;
  std::optional<std::uint32_t> surface_relation{};
  entity::RawPosition birth_position{};
  std::vector<entity_behavior::BehaviorChoice> rows{};
  bool job_nearby = false;
  MainBaseReplacementRequest request{};
  friend bool operator==(const PreparedFirstWorldMainBaseReplacement&, const PreparedFirstWorldMainBaseReplacement&) = default;
};

// The worker types a conversion makes; the diver (type 7) is refused here.
bool is_accepted_replacement_type(std::uint32_t type);

// The surface relation of a spawn: bit 22 above the surface, bit 21 below,
// 0 at it; none without a terrain.
std::optional<std::uint32_t> surface_relation(const qel_formats::terrain::TerrainGrid* terrain, entity::RawPosition at,
                                              std::uint32_t wave_clock, const entity::EntityManager& store);

// The effective weights of `rows` with the job-nearby flag: the first
// refusal, or the rows' weights (rule 1 as it stands, rule 13 only with a job).
std::expected<std::vector<std::int32_t>, MainBaseReplacementError> effective_weights(
    std::span<const entity_behavior::BehaviorChoice> rows, bool job_nearby);

// Reads only.
std::expected<PreparedFirstWorldMainBaseReplacement, MainBaseReplacementError> prepare_first_world_main_base_replacement(
    const entity::EntityManager& store, const qel_formats::terrain::TerrainGrid* terrain,
    const MainBaseReplacementRequest& request, std::uint32_t tick);

// The weighted pick: one draw of `random`; the first row whose running sum
// exceeds the threshold. The sum is capped at 32767.
std::optional<std::size_t> pick_behavior(std::span<const std::int32_t> weights, qel_formats::world_random::WorldRandom& random);

// Builds the prepared worker under the store's next entity id and appends
// it; returns its id. Every failure here is a broken condition.
std::uint32_t construct_prepared_worker(entity::EntityManager& store, const qel_formats::terrain::TerrainGrid* terrain,
                                        const PreparedFirstWorldMainBaseReplacement& prepared,
                                        entity::WorldFxAccess world_fx);

}  // namespace qel_game::main_base_conversion_runtime
