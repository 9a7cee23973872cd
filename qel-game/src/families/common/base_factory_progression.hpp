#pragma once

// The progressive death of a factory or the Main Base: a clock counts
// microseconds from the lethal hit and, for every 100,000 µs stage it passes,
// gives a stage code that says how densely the model's staged explosions
// fire — a code c below 65536 fires each effect point when the world random
// byte ((state >> 16) & 0xFF) is below c, 65536 fires every point — until the
// clock ends.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/models/staged_effect.hpp"

namespace qel_game::entity {
class EntityManager;
struct Entity;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::base_factory_progression {

inline constexpr std::int32_t STAGE_MICROS = 100'000;
inline constexpr std::int32_t EVERY_POINT_FIRES = 65536;
inline constexpr std::uint8_t SHORT_FORM_FLAG = 0x20;
inline constexpr std::int32_t SPENT_CLOCK = -1;

struct ProgressiveDeathState {
  // The codes of the stages entered in this advance, in order (none, and no
  // allocation, for an advance that crosses no stage boundary).
  std::vector<std::int32_t> stage_codes{};
  std::int32_t elapsed_micros_raw = 0;  // 0: no progressive death; -1: spent
  std::uint8_t flags = 0;
  bool finished = false;

  // Moves the clock on by `step_micros`. Pure: the caller keeps the clock and
  // plays the codes.
  static ProgressiveDeathState advance(std::int32_t clock, std::uint8_t flags, std::int32_t step_micros);
  friend bool operator==(const ProgressiveDeathState&, const ProgressiveDeathState&) = default;
};

// Fires the effect points of one stage: with a code of 65536 or more every
// point explodes; below it each point draws the world random generator and
// explodes when the drawn byte is below the code. The raw position of every
// explosion is appended to `fired`.
void fire_stage_points(std::span<const qel_formats::models::StagedEffectPoint> points, std::int32_t code,
                       world_fx::WorldFx& fx, std::vector<std::uint64_t>& fired);

// The staged-effect points of `model` as the entity stands: its orientation
// basis (from its angle words while it keeps none), its position in raw 8.8
// units and its presentation variables at `level_tick`.
std::expected<std::vector<qel_formats::models::StagedEffectPoint>, qel_formats::models::StagedEffectError>
entity_staged_effect_points(const entity::Entity& e, const qel_formats::models::ModelEntry& model,
                            const resource_cache::ResourceCache& resources, std::uint16_t level_tick);

// A gauge of the factory's status display: n of d as a 16-bit fraction
// (0xFFFF full). Large spans are narrowed four bits at a time until d fits
// in 16 bits.
std::uint16_t progress_ratio(std::uint32_t n, std::uint32_t d);

// The types whose dying base or factory this rule advances.
inline constexpr std::uint32_t MAIN_BASE_TYPE = 6;
inline constexpr std::array<std::uint32_t, 3> FACTORY_TYPES = {66, 82, 125};
// The death routine that hands an entity to the progressive death.
inline constexpr std::uint32_t PROGRESSIVE_DEATH_ROUTINE = 0x419750;
inline constexpr std::uint32_t CAPTURE_PEOPLE_CLEANUP_ROUTINE = 0x40D040;

// A base or factory that a task of its own drives: {its lease, its id}.
struct ExcludedHandle {
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const ExcludedHandle&, const ExcludedHandle&) = default;
};

// Why a dying base or factory could not take its step this frame.
struct BaseFactoryProgressionUnresolved {
  enum class Kind : std::uint8_t { CurrentBehaviorStyle, WrongDeathCallback, ActiveModel, DestroyedModel, DeathSound };
  enum class DeathPolicy : std::uint8_t { None, CapturePeopleCleanup, UnknownAddress };
  Kind kind = Kind::CurrentBehaviorStyle;
  DeathPolicy policy = DeathPolicy::None;  // for a wrong death callback
  std::uint32_t identity = 0;              // the unknown routine's identity
  friend constexpr bool operator==(const BaseFactoryProgressionUnresolved&,
                                   const BaseFactoryProgressionUnresolved&) = default;
};
// As diagnostics write it: "ActiveModel", "WrongDeathCallback(UnknownAddress(0x4C7150))".
std::string describe(const BaseFactoryProgressionUnresolved& reason);

struct MainBaseTerminalOrigin {
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const MainBaseTerminalOrigin&, const MainBaseTerminalOrigin&) = default;
};

struct BaseFactoryProgressionFrame {
  std::optional<MainBaseTerminalOrigin> main_base_terminal_origin{};
  std::vector<std::uint64_t> explosion_bundles{};  // the raw positions of the explosions, in emission order
  bool factory_terminal = false;                   // a factory ended its death: the full-frame sprite is due
  friend bool operator==(const BaseFactoryProgressionFrame&, const BaseFactoryProgressionFrame&) = default;
};

// Advances by `step_micros` the progressive death of every dying base and
// factory that no task of its own drives (`excluded`): the stages' staged
// explosions over its model, and at the end its dying model, its silenced
// voices, the release of the power-up a factory produced and, for the Main
// Base, the terminal origin that starts the level's abort. An input that
// cannot be read leaves the entity as it was (a line under `--verbose`);
// nothing stops the frame.
BaseFactoryProgressionFrame advance_base_factory_progression(const resource_cache::ResourceCache& cache,
                                                             entity::EntityManager& store, world_fx::WorldFx& fx,
                                                             std::int32_t step_micros, std::uint16_t tick,
                                                             std::span<const ExcludedHandle> excluded);

}  // namespace qel_game::base_factory_progression
