#pragma once

// The run set-up: everything run_game does before its first frame, in a fixed
// order, turning the run request into the run context. A step the run cannot
// do without ends the set-up with its error; every other failure is reported
// and the step falls back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qel_game/main/frontend_idle.hpp"
#include "qel_game/main/frontend_scene.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/intro_state.hpp"
#include "qel_game/main/loading/loading_memory.hpp"
#include "qel_game/main/menu_frame.hpp"
#include "qel_game/main/play_world.hpp"
#include "qel_game/main/run_game.hpp"
#include "qel_game/main/session_setup.hpp"
#include "qel_game/main/start_setup.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/flow/menu_data.hpp"
#include "qel_game/diagnostics/probe/vtol_trace.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/config.hpp"
#include "qel_render/window.hpp"

namespace qel_game {

// The front-end card that the first Menu frame (or the return to the front
// end) hands to the next Menu frame: the presented frame it captured, and
// whether the loading-card timer was armed for it (not with a fixed step).
struct PendingFrontendCard {
  std::optional<qel_render::CapturedFrame> captured;
  bool timer_armed = false;
};

// What the frame loop owns for the whole run. The destructor releases the
// members in the run's release order.
struct RunContext {
  explicit RunContext(RunRequest run_request) : request(std::move(run_request)) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext();

  RunRequest request;  // with the probe's description and the run's services
  qel_render::config::GameConfig settings;
  std::filesystem::path settings_location;
  std::unique_ptr<SessionTape> tape;
  std::optional<qel_render::window::GameWindow> window;
  probe::VtolTrace vtol_trace;  // its file only with --vtol-trace
  std::unique_ptr<qel_render::Renderer> renderer;
  bool software_renderer = false;
  qel_render::config::DisplayModes display_modes;
  qel_render::config::ControllerLayout controller_layout = qel_render::config::ControllerLayout::Remastered;
  qel_render::config::PortFixes fixes;
  std::optional<session::GameSession> session;
  session_setup::SessionResources resources;
  std::optional<start_setup::SaveSetup> saves;
  bool joined_network = false;
  std::optional<start_setup::NetworkPlacement> network_placement;
  // The menu document every menu shell of the run starts from.
  menu_data::MenuTree menu_tree;
  IntroPlayback intro;
  GameState state;
  std::unique_ptr<qel_render::sound::SoundManager> sound;
  std::unique_ptr<qel_render::music::MusicPlayer> music;
  qel_render::camera::Camera camera;
  // The world effects, whose generator the front end also draws from.
  std::unique_ptr<world_fx::WorldFx> fx = start_setup::new_world_fx();
  std::optional<PendingFrontendCard> pending_card;
  // What the level loads keep across loads, the live world's store among it.
  loading::LoadingMemory loading;
  // The world being played: its scheduler, player, cameras and seams.
  PlayWorld play;
  menu_frame::MenuFrameMemory menu_memory;
  // The front end's camera, handed the eye of the last world shown.
  frontend_idle::FrontendCameraDrift frontend_camera;
  // The front end's network screens and the network game they opened.
  network_menus::NetworkMenuState network;
  menu_billboard::BillboardAnim billboard;
  frontend_scene::SceneResources scene;
  Instant run_start{};
};

inline constexpr std::uint32_t VTOL_TRACE_BUFFER_BYTES = 1024;

// Runs the set-up. A fatal failure releases what was built and returns its error.
std::expected<std::unique_ptr<RunContext>, std::string> set_up_run(RunRequest request);

// Network play over the system's sockets, where the request brings none of its own.
void use_system_network_play(RunContext& run);

// Saves the run's settings where they were read from.
std::expected<void, std::error_code> save_run_settings(RunContext& run);

// The window's new size: the renderer and the world projection follow it.
void resize_run_display(RunContext& run, std::int32_t width, std::int32_t height);

// The display size the run started with: the desktop's for a borderless window.
qel_render::config::Resolution effective_display_size(const RunContext& run);

// The logical size of the art detail: 640 x 480 for high, 320 x 240 for low.
qel_render::config::Resolution detail_logical_size(qel_render::config::ArtDetail detail);

// The settings as they are stored: equal when a copy saved and loaded back
// would make the same run.
bool same_stored_settings(const qel_render::config::GameConfig& a, const qel_render::config::GameConfig& b);

}  // namespace qel_game
