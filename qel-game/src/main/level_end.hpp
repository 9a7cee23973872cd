#pragma once

// Whether the level goes on: the checks of the gameplay step that may end it.
// The world-left cue (an actor's tick raised it), the campaign selector's walk
// over the level's campaign records with what it leads to (notifications, the
// Main-Base terminal and its bounded fallback, the failed-world hive retry,
// the warp route), the cheat skip, and the attract demo's time limit. A check
// that ends the level leaves an exit code and a target for the world exit.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/anim_sound.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/flow/campaign_failure.hpp"
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/main/playing_head.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/sky.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::level_end {

// Level-exit codes.
inline constexpr std::uint32_t WARP_EXIT = 0;
inline constexpr std::uint32_t HIVE_RETRY_EXIT = 1;
inline constexpr std::uint32_t CHEAT_SKIP_EXIT = 2;
inline constexpr std::uint32_t STAY_IN_LEVEL = 3;

// The pending world exit's kind once the world was left.
inline constexpr std::uint32_t WORLD_LEFT = 3;

// The notification of each message index of the selector's notification step.
inline constexpr std::array<std::uint64_t, 13> SELECTOR_NOTIFICATIONS = {199, 212, 203, 213, 5,  4, 7,
                                                                         17,  10,  17,  6,   21, 7};
inline constexpr std::uint64_t INFECTION_HINT = 242;
inline constexpr unsigned INFECTION_HINT_BIT = 18;
inline constexpr std::uint64_t INFECTION_ALARM_SOUND = 58;
// The attract demo ends at this tick (57.02 s of game clock).
inline constexpr std::uint32_t ATTRACT_TIME_LIMIT_TICK = 2851;

// --- Infection measure ---------------------------------------------------

// The infected share (0 to 100) of a level's terrain; none without terrain
// cells.
std::optional<std::int32_t> infection_measure(const qel_formats::terrain::TerrainGrid* terrain);
// The same of the cache's last loaded level.
std::optional<std::int32_t> infection_measure(const resource_cache::ResourceCache& cache);

// --- World-left cue ------------------------------------------------------

// A global sound of the actors' tick as its production resolved it. The kind
// word is what the pending world exit records of it.
struct GlobalSoundResult {
  enum class Kind : std::uint8_t { Resolved = 0, MissingSlot = 1, UnusedSlot = 2, AliasCycle = 3, Absent = 4 };
  Kind kind = Kind::Absent;
  std::uint64_t global_id = 0;
  std::vector<std::uint64_t> chain{};  // the aliases followed, for a failure
  std::uint64_t slot = 0;              // the resolved sound slot

  std::uint32_t kind_word() const { return static_cast<std::uint32_t>(kind); }
  // "Absent", "Resolved { global_id: 5, slot: 9 }", "AliasCycle { global_id: 5, chain: [5, 6] }"
  std::string debug() const;
};

// A global sound's resolution as the cue reports it.
GlobalSoundResult global_sound_result(
    const std::expected<qel_formats::anim_sound::ResolvedSound, qel_formats::anim_sound::SoundResolutionError>& sound);

struct WorldLeftCueInputs {
  GlobalSoundResult first{};
  GlobalSoundResult second{};
  bool first_end_flag = false;
  bool second_end_flag = false;
  bool flash = false;  // the frame's progression record asked for the flash
  const entity::Entity* player = nullptr;
  std::optional<std::uint32_t> level{};
};

// What the main loop keeps of the cue; reset when a level is loaded.
struct WorldLeftCueState {
  bool latch = false;
  std::uint32_t cue_word = 0;  // bits 0 and 1: the cue's sounds were started
  std::uint32_t closing_anchor = 0;
  bool light_window_flag = false;  // read by the world drawing
};

class CueSounds {
 public:
  virtual ~CueSounds() = default;
  // Plays a resolved sound when a mixer exists.
  virtual void play_resolved(const GlobalSoundResult& sound) = 0;
};

void world_left_cue(const WorldLeftCueInputs& in, WorldLeftCueState& state, PendingWorldExit& world_exit,
                    std::uint8_t& full_frame_sprite_step, CueSounds& sounds);

// --- Main-Base terminal (the level abort's services) -----------------------

struct TerminalCause {
  bool present = false;
  std::uint64_t subject = 0;
  std::uint64_t value = 0;  // a cause of the scheduler's list: its float in the low half
};

struct TerrainDarkness {
  std::uint64_t darkened_light_cells = 0;
  std::uint64_t activated_object_cells = 0;
  std::uint64_t calls = 0;
  std::uint64_t kind10_draws = 0;
};

// The fog distances of a report (world units) and its sky.
struct SkyAndFog {
  std::uint16_t sky_index = 0;
  std::int32_t far = 0;
  std::int32_t depth = 0;
};

struct AbortReport {
  std::optional<TerrainDarkness> terrain{};
  bool controller_flag = false;
  SkyAndFog sky{};
  std::uint64_t actors = 0;
  std::uint64_t owners = 0;
  std::uint64_t terrain_effects = 0;
  std::uint64_t static_effects = 0;
  std::uint32_t colour = 0;
  std::uint32_t model = 0;
};

struct AbortFailure {
  std::string diagnostics;
};

struct FallbackReport {
  std::vector<std::uint32_t> armed_factories{};
  std::optional<TerrainDarkness> terrain{};
  std::optional<std::string> controller_refusal{};  // the request could not be submitted
  SkyAndFog sky{};
};

// The Main-Base world-control slot and the abort transaction over it.
class MainBaseAbort {
 public:
  enum class Begin : std::uint8_t { Begun, AlreadyBegun, Unavailable };
  struct BeginAnswer {
    Begin answer = Begin::Unavailable;
    std::uint64_t token = 0;  // the loaded-world generation, for a begun transaction
  };
  virtual ~MainBaseAbort() = default;
  virtual BeginAnswer begin(const TerminalCause& cause) = 0;
  virtual bool slot_unavailable() const = 0;
  // The world-control slot's flag: the world was lost.
  virtual bool world_failed() const = 0;
  // Moves the slot's token record out and runs the campaign abort in the
  // frame of game tick `tick`, which stamps the deaths it begins.
  virtual std::expected<AbortReport, AbortFailure> execute(std::uint64_t token, std::uint32_t tick) = 0;
  virtual FallbackReport bounded_fallback(const AbortFailure& failure) = 0;
};

// What the level-end checks ask of the renderer, the level data and the audio.
class LevelEndPresentation {
 public:
  virtual ~LevelEndPresentation() = default;
  virtual void invalidate_terrain_cache() = 0;
  virtual std::optional<sky::SkyColour> sky_background(std::uint16_t index) = 0;
  virtual void set_world_model_fog(const qel_render::WorldModelFog& fog) = 0;
  virtual void play_global_sound(std::uint64_t id) = 0;
};

// The fog of a world whose far distance is `far` and fog depth `depth`: it
// starts at far − depth, and takes the sky's colour (grey-blue without one).
qel_render::WorldModelFog world_fog(std::int32_t far, std::int32_t depth, const std::optional<sky::SkyColour>& sky);

// --- Selector walk, hive retry, warp route, cheat skip -------------------

struct LevelExit {
  std::uint32_t code = STAY_IN_LEVEL;
  std::uint32_t target_level = 0;
  std::optional<campaign_transition::RouteOutcome> route{};  // a warp
  std::optional<std::uint64_t> entry_position{};             // a hive retry: the retained entry, raw
  std::optional<std::uint32_t> logical_world{};              // a cheat skip
};

struct LevelEndInputs {
  std::optional<std::uint32_t> level{};
  std::uint32_t tick = 0;
  const entity::EntityManager& store;
  std::optional<std::int32_t> infection{};
  std::span<const campaign_failure::CampaignRecordBytes> campaign_records{};
  bool tally_nonzero = false;
  bool world_completed = false;  // bit 0 of the current world's word
  bool world_failed = false;     // the Main-Base world-control slot's flag
  // The player exists, is live and active.
  bool player_ready = false;
  std::uint8_t results_phase = 0;  // the world-complete results
  std::optional<std::array<std::uint16_t, 3>> retained_entry{};
  std::optional<std::uint32_t> cheat_skip_world{};
};

// The main loop's records the checks write.
struct LevelEndTargets {
  std::optional<TerminalCause>& pending_cause;  // taken by a terminal step
  bool& hive_wreck_contact;
  campaign_failure::CampaignSelectorMemory& selector;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint8_t& full_frame_sprite_step;
  campaign_transition::CampaignWarpRuntime& warp;
  campaign_transition::CampaignProgress& progress;
};

// The checks of pass 21: the selector walk and the cheat skip. Code 3 keeps
// the level; any other leaves it with the verbose line of its kind.
LevelExit level_end_checks(const LevelEndInputs& in, LevelEndTargets& out, MainBaseAbort& main_base,
                           LevelEndPresentation& presentation);

// --- Attract time limit --------------------------------------------------

// True when the attract demo's time is up at `tick`.
constexpr bool attract_time_up(std::uint32_t tick) { return tick >= ATTRACT_TIME_LIMIT_TICK; }

// The head of the scripted-camera pass: an active attract camera sets the
// attract flag. False when the demo's time is up: the camera passes are
// skipped and the flag stays set, so that the state dispatch returns to the
// front end. Otherwise the passes run and the caller clears the flag after them.
bool attract_camera_passes_run(bool attract_camera_active, std::uint32_t tick, bool& attract_flag);

}  // namespace qel_game::level_end
