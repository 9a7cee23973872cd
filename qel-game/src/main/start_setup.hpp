#pragma once

// The start half of the run set-up: where the saves live and the save manager
// over them, a network game hosted or joined at start, the start state turned
// into the first load's purpose and level, and the first game state.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/main/game_state.hpp"
#include "qel_game/diagnostics/probe/start_state.hpp"
#include "qel_game/flow/save/save.hpp"
#include "qel_game/network/front_end.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::start_setup {

inline constexpr std::uint16_t DEFAULT_NETWORK_PORT = 47629;
inline constexpr std::uint16_t DEFAULT_NETWORK_HEADING = 0x4000;
// The arenas' worlds by arena number 1 to 6; the arena's level is its world + 12.
inline constexpr std::array<std::uint32_t, 6> ARENA_WORLDS = {13, 15, 16, 17, 29, 32};

// Hosting and joining a network game at start, as network play offers it.
using network::front_end::NetworkStarter;

// Where the saves live and what the menus offer of them.
struct SaveSetup {
  save::SaveManager manager;
  std::filesystem::path network_text_folder;
};

struct SaveRequest {
  std::filesystem::path executable;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> retail_save_dir;
  std::optional<std::filesystem::path> replay_saves;     // a replay's own copy of the saves
  std::optional<std::filesystem::path> recording_saves;  // where a recording keeps the loadable slots
  // A run with its own settings folder keeps its slots there too, so that a
  // test or diagnostic run never writes beside the installed program.
  std::optional<std::filesystem::path> portable_settings;
};

std::expected<SaveSetup, std::string> set_up_saves(const SaveRequest& request);

// The world effects a run starts with: a fresh store whose environment block
// says "no environment" (2) until the first environment frame writes it.
std::unique_ptr<world_fx::WorldFx> new_world_fx();

// The level of a network arena: its table entry + 12, or for an arena outside
// 1 to 6 one drawn with a fresh world generator's first step.
std::uint32_t arena_level(std::optional<std::uint8_t> arena);

// Where a network start places the player in its first level.
struct NetworkPlacement {
  probe::Triple position{};
  std::uint16_t heading = DEFAULT_NETWORK_HEADING;
};

// The network game a start state hosted or joined.
struct StartedNetwork {
  std::unique_ptr<network::front_end::NetworkGame> game;
  bool joined = false;
};

// Hosts or joins the start state's network game.
std::expected<StartedNetwork, std::string> start_network(const probe::NetworkStart& network, NetworkStarter& starter,
                                                         const std::filesystem::path& text_folder);

// What the first load is for and which level it loads. `closing_shell` makes
// the post-intro menu shell a closing-scene start needs.
struct FirstLoad {
  LoadingPurpose purpose;
  std::uint32_t level = 0;
};

template <class MakeShell>
std::expected<FirstLoad, std::string> first_load(const std::optional<probe::StartState>& start,
                                                 std::uint32_t request_level, MakeShell&& closing_shell);

// The start save's restore record, or the message that ends the set-up.
std::expected<std::pair<save::native_restore::NativeSaveRestore, std::uint32_t>, std::string> read_start_save(
    const std::filesystem::path& path);

// --- template definitions -------------------------------------------------------

template <class MakeShell>
std::expected<FirstLoad, std::string> first_load(const std::optional<probe::StartState>& start,
                                                 std::uint32_t request_level, MakeShell&& closing_shell) {
  if (!start) return FirstLoad{LoadingPurpose{LoadingPurpose::FreshStart{}}, request_level};
  if (start->save) {
    auto restored = read_start_save(*start->save);
    if (!restored) return std::unexpected(std::move(restored.error()));
    return FirstLoad{LoadingPurpose{LoadingPurpose::NativeSlot{std::move(restored->first)}}, restored->second};
  }
  if (start->closing_scene) {
    return FirstLoad{LoadingPurpose{LoadingPurpose::ClosingSceneWorld{closing_shell(), *start->closing_scene}},
                     CLOSING_SCENE_LEVEL};
  }
  if (start->network) {
    return FirstLoad{LoadingPurpose{LoadingPurpose::NetworkWorld{true}}, arena_level(start->network->arena)};
  }
  return FirstLoad{LoadingPurpose{LoadingPurpose::FreshStart{}}, start->level.value_or(request_level)};
}

}  // namespace qel_game::start_setup
