#pragma once

// The first three stages of a level load, right after the level is installed
// in the resource cache: the level checks, where the player arrives, the
// campaign and Main-Base bindings, the warp routes and the music (stage 1);
// the terrain frames, prepared on a worker (stage 2); the sky and the water
// (stage 3). What they build lives in the run until the next load replaces it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qel_game/flow/campaign_transition/arrivals.hpp"
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/loading/loading_card.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/resource_cache/last_with.hpp"
#include "qel_game/world_fx/sky.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_render::music {
class MusicPlayer;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::main_base_abort {
struct MainBaseAbortBridgeState;
}

namespace qel_game::loading {

inline constexpr std::uint32_t FIRST_CAMPAIGN_LEVEL = 13;
inline constexpr std::uint32_t OPENING_STORY_LEVEL = 50;
// raw x 0x4D00, y 0xFE0C, z 0x3A00, heading 0x4000.
inline constexpr std::uint64_t DEFAULT_ARRIVAL_WORD = 0x40003A00FE0C4D00;

using resource_cache::last_with;

// Where the player arrives: kind 1 with a word, or kind 0 with none.
struct Arrival {
  std::uint16_t kind = 0;
  std::uint64_t word = 0;
  friend bool operator==(const Arrival&, const Arrival&) = default;
};

// An arrival a run's start state asks for: the player's raw position and,
// when given, its heading word. It replaces the one a load works out.
struct StartArrival {
  std::array<std::uint16_t, 3> position{};
  std::optional<std::uint16_t> heading;
  friend bool operator==(const StartArrival&, const StartArrival&) = default;
};

// The arrival a start arrival gives in place of `worked_out`: kind 1 at its
// position, with its own heading, else the heading `worked_out` had (0 when
// it had none).
Arrival start_arrival_over(const StartArrival& start, const Arrival& worked_out);

// The trophy state of a world without a time trophy.
inline constexpr std::uint32_t NO_TIME_TROPHY = 2;

// What binding a world to the Main-Base abort bridge gives back. The trophy
// state and details are the trophy feedback's word for the installed level:
// NO_TIME_TROPHY when the binding acquired no trophy.
struct BridgeBinding {
  std::uint32_t trophy_state = NO_TIME_TROPHY;
  std::uint32_t trophy_details = 0;
  std::uint32_t trophy_deadline_s = 0;
  std::optional<std::uint16_t> sky_index{};
  bool claimed_campaign_bit = false;
  std::string state_name = "NoTrophy";
};

// The Main-Base abort bridge's side of a load: binding a campaign world.
class MainBaseBridge {
 public:
  virtual ~MainBaseBridge() = default;
  // None when the bridge refuses the world.
  virtual std::optional<BridgeBinding> bind_loaded_world(std::uint64_t generation,
                                                         const qel_formats::levels::LevelDescriptor& descriptor,
                                                         campaign_transition::CampaignProgress& campaign) = 0;
  // Back to the start values of a world (no sky index).
  virtual void reset_world() = 0;
  // The abort's bridge state the level's abort begins on; none for a bridge
  // without one.
  virtual main_base_abort::MainBaseAbortBridgeState* abort_state() { return nullptr; }
};

// The shipped bridge: a campaign world binds the abort bridge, which settles
// its time trophy; the trophies and extra lives it counts are its own.
std::unique_ptr<MainBaseBridge> shipped_main_base_bridge();

// The per-world frames and the campaign state that the loads of a run keep.
struct WorldResources {
  std::optional<campaign_transition::arrivals::CampaignArrivalCatalog> arrival_catalog;
  campaign_transition::CampaignProgress campaign;
  campaign_transition::CampaignWarpRuntime warp_runtime;
  std::unique_ptr<MainBaseBridge> bridge = shipped_main_base_bridge();
  std::uint64_t world_control_generation = 1;  // the next bind's: the first is 1
  BridgeBinding trophy;
  std::optional<std::uint32_t> loaded_level;
  std::optional<qel_render::terrain_tiles::TerrainFrames> terrain_frames;
  std::optional<sky::SkyColour> sky;
  std::optional<qel_render::terrain_tiles::WaterFrames> water_frames;
  std::array<std::uint8_t, 1024> mark_table{};
  std::uint64_t mark_generation = 0;
};

// The arrival that stage 1 works out before any start override: for a fresh
// start or the first world of a level from 14 to 48, the catalogue's entry
// (the default word when the world has none, kind 0 when the catalogue is
// empty); otherwise none.
Arrival catalogue_arrival(const campaign_transition::arrivals::CampaignArrivalCatalog& catalog, std::uint32_t level);
bool arrival_from_catalogue(const LoadingPurpose& purpose, std::uint32_t level);

// The soundtrack track of a level: 8 when the attract demo's coin came up,
// 9 for the opening story, else by the world type (1 without a level record).
std::uint8_t music_track(std::uint32_t level, std::optional<std::uint32_t> world_type, bool attract_coin);

// Frees the renderer's textures of terrain frames, and the software
// renderer's native terrain sprites with them.
void destroy_terrain_frames(qel_render::Renderer& renderer, const qel_render::terrain_tiles::TerrainFrames& frames);

// What the stages reach of the run.
struct WorldStageInputs {
  std::uint32_t level = 0;
  const LoadingPurpose& purpose;
  std::optional<StartArrival> start_override;
  const std::filesystem::path& data_folder;
  std::uint32_t overlay_option = 0;
  resource_cache::ResourceCache& cache;
  qel_render::Renderer& renderer;
  world_fx::WorldFx& fx;
  qel_render::music::MusicPlayer* music = nullptr;
  float music_volume = 1.0f;
  bool music_on = true;
  // The restore source's campaign state, when the load has one.
  const campaign_transition::CampaignProgress* restored_campaign = nullptr;
};

// Stages 1 to 3, each ending with its card redraw. The arrival of the world,
// or the failure message after which the load unloads the level.
std::expected<Arrival, std::string> run_world_stages(const WorldStageInputs& in, WorldResources& world,
                                                     LoadingCard& card);

}  // namespace qel_game::loading
