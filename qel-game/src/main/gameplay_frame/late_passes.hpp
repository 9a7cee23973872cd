#pragma once

// The second half of the gameplay step: the passes after the primary weapon
// and before the drawing. They finish what the actors' tick started — births
// and deaths queued during it, hive mouths, factories and materialisers, the
// removal of destroyed entities, the particles and their hits, hazards,
// contacts, the player's dying and power-ups, the level's end, cargo
// transfers, the scripted cameras and the networked world. The step decides
// the order, the conditions and the report lines; `LatePasses` acts on the world.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_game/main/gameplay_frame/production_diagnostics.hpp"
#include "qel_game/main/gameplay_frame/report_policy.hpp"
#include "qel_game/main/gameplay_frame/simulation_step.hpp"

namespace qel_game::gameplay_frame {

struct HiveSwallow {
  bool swallowed = false;  // false: the swallowed body was the possessed one
  std::uint32_t body_id = 0;
  // The body carries the removal mark; one that does not (its removal bit is
  // not known) keeps its owner and waits for a later frame.
  bool marked = true;
};

struct HiveMouthReport {
  struct Block {
    std::uint32_t hive_id = 0;
    std::uint32_t body_id = 0;
    std::string block;
  };
  std::variant<Block, std::string> report;  // a block, or an event's text
};
struct HiveMouthPass {
  std::vector<HiveMouthReport> reports;
  bool terrain_changed = false;
};

struct ProgressionRecord {
  std::optional<std::pair<std::uint64_t, float>> terminal_cause;
  std::vector<std::uint64_t> world_marks;
  bool flash = false;
};

struct BlockedChild {
  std::uint32_t child_id = 0;
  std::string reason;
};

// What the world-effects traversal reports after its hits.
struct TraversalReports {
  std::vector<std::pair<std::uint8_t, std::string>> primary_impacts;  // {kind, report}
  std::vector<std::string> flare_damage_blocks;
  std::vector<std::string> radials_not_run;
  std::vector<std::pair<std::uint8_t, std::string>> bomb_tails;  // {particle class, static position}
  std::vector<std::string> class87_impacts;
  bool death_burst = false;  // the ordinary hive's death burst slot was filled
};

struct HarmfulSeaReport {
  std::vector<std::pair<std::uint32_t, std::int32_t>> damage;  // {body, damage}
  struct Block {
    std::uint32_t body_id = 0;
    std::uint32_t body_type = 0;  // 0 when the body is gone
    std::string block;
  };
  std::vector<Block> blocks;
};

struct MainBaseConversion {
  std::uint32_t entity_id = 0;
  std::string actions;
  std::string suffix;  // empty: nothing printed
};
struct FactoryPairReport {
  std::optional<std::string> failure;
  std::vector<std::pair<std::uint32_t, std::string>> arrivals;  // {scientist, frame record}
};

// The player's dying: a block, or whether the wreck was started now.
using PlayerDyingOutcome = std::variant<std::string, bool>;

struct PowerUpReport {
  std::optional<std::string> failure;
  std::optional<std::string> contacts;  // the contacts' debug form, when there were any
};

// The level-end checks' code that keeps the step in the level.
inline constexpr std::uint32_t STAY_IN_LEVEL = 3;
// The networked world's result bits.
inline constexpr std::uint32_t NETWORK_SLOT_RESET = 1u << 8;
inline constexpr std::uint32_t NETWORK_FULL_FRAME_SPRITE = 1u << 0;
inline constexpr std::uint32_t NETWORK_SESSION_ENDED = 65536;

class LatePasses {
 public:
  virtual ~LatePasses() = default;

  virtual bool possessing() const = 0;
  virtual bool player_dead() const = 0;

  // 1, 2 (and 23)
  virtual void update_targetter(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual void process_pending_births() = 0;
  // 3
  virtual std::vector<HiveSwallow> hive_mouth_swallows() = 0;
  virtual void retire_swallowed_body(std::uint32_t body_id) = 0;
  // Sets a non-zero possession phase word to 1; true when it did.
  virtual bool release_possessed_body() = 0;
  // 4
  virtual HiveMouthPass live_hive_mouths(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual void invalidate_terrain_cache() = 0;
  // 5
  virtual bool hive_wreck_player_contacts(std::uint32_t frame_step_us) = 0;
  // 6
  virtual ProgressionRecord advance_base_factory_progression(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual std::vector<std::pair<std::uint64_t, float>> take_terminal_causes() = 0;
  // 7: `flash` is the progression record's flash request of pass 6.
  virtual void world_left_cue(bool flash) = 0;
  // 8: the actors' tick of this frame, when it ran.
  virtual const SpecializedActorTaskProductionPass* production_pass() const = 0;
  virtual ProductionReportContext production_context(std::uint32_t tick) const = 0;
  // 9 to 11
  virtual void advance_unclaimed_animations(std::uint32_t frame_step_us) = 0;
  virtual std::vector<BlockedChild> late_tail_materialisers(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual std::vector<std::uint32_t> deferred_destroys() = 0;
  // 12, 13
  virtual TraversalReports particle_traversal(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual void ordinary_hive_death_burst(std::uint32_t tick) = 0;
  // 15, 16
  virtual HarmfulSeaReport harmful_sea(std::uint32_t tick) = 0;
  virtual void entity_contacts(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  // 17: clears the resource cache's terrain-redraw request; true when it was set.
  virtual bool take_terrain_redraw_request() = 0;
  // 18
  virtual std::variant<std::string, std::vector<MainBaseConversion>> main_base_conversions(std::uint32_t tick) = 0;
  virtual std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t tick) = 0;
  virtual std::vector<FactoryPairReport> factory_pair_arrivals(std::uint32_t tick) = 0;
  // 19
  virtual PlayerDyingOutcome begin_player_dying(std::uint32_t tick) = 0;
  // 20
  virtual PowerUpReport power_ups(std::uint32_t tick) = 0;
  // 21: the level-exit code (3 stays in the level).
  virtual std::uint32_t level_end_checks() = 0;
  // 22
  virtual void cargo_transfers(const std::optional<std::array<float, 3>>& cargo_full_position, std::uint32_t tick) = 0;
  // 24: an attract camera's stop, when it stopped.
  virtual std::optional<std::string> scripted_cameras() = 0;
  // 25
  virtual std::uint32_t networked_world(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual void reset_weapon_slot() = 0;
};

// An attract demo ends in the frame whose tick reaches this (57.02 s of game clock).
inline constexpr std::uint64_t ATTRACT_TIME_LIMIT_TICK = 2851;

enum class LateEnd : std::uint8_t {
  Draw,          // the frame draws
  LevelExit,     // the level-end checks left the step with their code
  SessionEnded,  // the network session or the attract demo ended: the frame draws, the next returns to the front end
};

struct LateResult {
  LateEnd end = LateEnd::Draw;
  std::uint32_t level_exit_code = STAY_IN_LEVEL;
};

// The Main-Base passes run in the campaign worlds.
constexpr bool campaign_world(std::optional<std::uint32_t> level) { return level && *level >= 13 && *level <= 49; }

// Runs the 25 late passes.
LateResult run_late_passes(GameplayStepState& state, const LoopValues& values, LatePasses& passes,
                           ReportPolicy& policy);

}  // namespace qel_game::gameplay_frame
