/*
 * Builds a `RunContext` out of a request and takes it down again in a fixed order. `set_up_run`
 * leads through settings, recording, overrides, window and renderer, display, session, resources,
 * saves, network and first state, and later steps read what earlier ones left in the run. A step
 * that cannot go on returns its text, and the context built so far is then destroyed. The display
 * and settings helpers at the end work on the same context.
 */
#include "qel_game/main/run_setup.hpp"
#include "qel_game/main/play_later_subsystems.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/main/campaign_checkpoint.hpp"
#include "qel_game/main/display_start.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/diagnostics/recording_head.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "qel_game/main/run_player_craft.hpp"
#include "qel_game/main/settings_application.hpp"
#include "qel_game/flow/menu_engine.hpp"
#include "qel_game/input/pad_layout.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "qel_game/diagnostics/session_log/tape.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/config/persistence.hpp"
#include "qel_render/platform/process.hpp"
#include "qel_render/renderer_factory.hpp"
#include "qel_render/window/display.hpp"

namespace qel_game {

namespace {

using qel_render::config::ArtDetail;
using qel_render::config::GameConfig;
using qel_render::config::Resolution;
using qel_render::config::WindowMode;
using qel_render::platform::registry::Hive;
using SetUp = std::expected<void, std::string>;

constexpr std::string_view NEW_GAME_VARIABLE = "QEL_NEW_GAME_AFTER_TICKS";

bool verbose() { return qel_core::verbose(); }

// Loading and saving the settings both ask here, so a hive given in the request replaces the
// current user's for reading and writing alike.
Hive registry_of(const RunRequest& request) { return request.registry ? *request.registry : Hive::current_user(); }

std::string_view overlay_policy_name(qel_render::OverlayDepthPolicy policy) {
  switch (policy) {
    case qel_render::OverlayDepthPolicy::DecalOffset:
      return "DecalOffset";
    case qel_render::OverlayDepthPolicy::TerrainRecede:
      return "TerrainRecede";
    case qel_render::OverlayDepthPolicy::OverlayAlways:
      return "OverlayAlways";
  }
  return "DecalOffset";
}

// Settings: a portable folder, else the registry and the files beside the data.
void load_settings(RunContext& run) {
  // `settings_location` must name the place the settings were read from, since `save_run_settings`
  // writes back to it.
  const RunRequest& request = run.request;
  if (request.probe.settings) {
    run.settings = GameConfig::load_portable(*request.probe.settings);
    run.settings_location = *request.probe.settings;
  } else {
    run.settings = GameConfig::load(request.data_dir, registry_of(request));
    run.settings_location = request.data_dir;
  }
}

// The recording head, the recording's settings copy and the run's tape.
SetUp start_recording(RunContext& run) {
  // The head is written before the file is handed to the tape, so it stands ahead of every line
  // the tape adds. Failing to create the file, write the head or save the settings copy ends the
  // set-up; a copy that reads back differently only prints a warning.
  const RunProbe& probe = run.request.probe;
  std::optional<BufferedFile> recording;
  if (probe.recording) {
    const RecordingRequest& wanted = *probe.recording;
    std::vector<RecordedVariable> environment;
    // The variable enters the head only when the run has a tick count: 500 is recorded as the text
    // "500", and no count leaves the list empty.
    if (probe.new_game_after_ticks) {
      environment.push_back({std::string(NEW_GAME_VARIABLE), std::to_string(*probe.new_game_after_ticks)});
    }
    auto file = BufferedFile::create(wanted.replay, RECORDING_BUFFER_BYTES);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = file->write(recording_head(wanted.args, environment)); !written) return written;
    recording.emplace(std::move(*file));

    // This runs before `apply_overrides`, so the copy holds the settings as loaded. A width or
    // height given in the request is not in it.
    GameConfig copy = run.settings;
    copy.portable = true;
    if (auto saved = copy.try_save(wanted.settings_folder); !saved) return std::unexpected(saved.error().message());
    if (!same_stored_settings(GameConfig::load_portable(wanted.settings_folder), run.settings)) {
      fmt::print(stderr,
                 "Session recording: the settings kept in {} read back otherwise than this run's; its replay may part "
                 "from it\n",
                 wanted.settings_folder.string());
    }
  }
  auto& replay = run.request.probe.replay;
  // Points into the request that the run owns, not at a copy, so the request's replay has to stay
  // in place while the tape uses it.
  ReplayPlayback* playback = replay ? &*replay : nullptr;
  const auto& make_tape = run.request.hooks.make_tape;
  run.tape =
      make_tape ? make_tape(std::move(recording), playback) : session_log::make_tape(std::move(recording), playback);
  return {};
}

// Size override, hidden run, the controls lines; the renderer request.
qel_render::RendererRequest apply_overrides(RunContext& run) {
  const RunRequest& request = run.request;
  GameConfig& settings = run.settings;
  // Size and window mode are written into `settings` itself, because the renderer, the display
  // start and the layout size all read them from there.
  if (request.probe.width) settings.width = *request.probe.width;
  if (request.probe.height) settings.height = *request.probe.height;
  if (request.probe.hidden) settings.display = WindowMode::Window;

  // The layout and the beam choice go into the run's own fields instead, so a request's values for
  // them are not kept when the settings are saved.
  run.controller_layout = request.controller_layout.value_or(settings.controller_layout);
  run.fixes = settings.fixes;
  if (request.beam_commands) run.fixes.beam_commands = *request.beam_commands;
  if (verbose()) {
    // The stored factor is shown as a step from 0 to 15: 0.5 gives 7.5, which rounds to 8, and 2.0
    // gives 30, which is held at 15.
    const std::int32_t sensitivity =
        std::clamp(qel_formats::fixed_math::saturating_f32_to_i32(std::round(settings.sensitivity * 15.0f)), 0, 15);
    fmt::print(stderr, "Controls: {} => Sensitivity {}/15, Self Righting {}\n",
               (request.data_dir / qel_render::config::persistence::CONFIG_FILE).string(), sensitivity,
               settings.self_righting);
    fmt::print(stderr, "Controller layout: {}\n", controller_layout_name(run.controller_layout));
    fmt::print(stderr, "Port fixes: PortFixes {{ beam_commands: {} }}\n", run.fixes.beam_commands);
  }
  return qel_render::renderer_request(request.renderer, settings.renderer);
}

// The pad of the run's controller layout, its vibration and its player
// craft, where the caller brought none of its own.
void use_own_pad_and_craft(RunContext& run) {
  RunHooks& hooks = run.request.hooks;
  // The bindings take `run.controller_layout`, so `apply_overrides` must have run before. A pad,
  // vibration or craft already in the hooks is kept.
  if (!hooks.pad_bindings) {
    hooks.pad_bindings = std::make_unique<pad_layout::PadBindings>(pad_layout::layout_byte(run.controller_layout));
  }
  if (!hooks.pad_vibration) hooks.pad_vibration = std::make_unique<pad_vibration::PadVibration>();
  if (!hooks.player_craft) hooks.player_craft = std::make_unique<RunPlayerCraft>(run);
}

SetUp create_window_and_renderer(RunContext& run, const qel_render::RendererRequest& wanted) {
  const RunRequest& request = run.request;
  auto window = qel_render::window::GameWindow::create(request.probe.hidden);
  if (!window) return std::unexpected(std::move(window.error()));
  // The window is moved to its lasting place in the run before the renderer is created on it; a
  // renderer made on the local one would refer to an emptied object.
  run.window.emplace(std::move(*window));

  if (request.vtol_trace) {
    // A trace that was asked for and cannot be created stops the run, with the option and the path
    // in the error text.
    auto trace = BufferedFile::create(*request.vtol_trace, VTOL_TRACE_BUFFER_BYTES);
    if (!trace) return std::unexpected("--vtol-trace " + request.vtol_trace->string() + ": " + trace.error());
    run.vtol_trace.file.emplace(std::move(*trace));
  }

  auto made = qel_render::create_renderer(*run.window, run.settings.width, run.settings.height, wanted.software,
                                          wanted.allow_fallback, qel_render::window::WindowPlacement{});
  if (!made) return std::unexpected(std::move(made.error()));
  run.renderer = std::move(made->renderer);
  // With fallback allowed the renderer can be of the other kind than the one wanted, so the kind
  // is taken from the result. `record_display_and_renderer` compares the two later.
  run.software_renderer = made->is_software;
  // Nobody sees a hidden window: unless a picture of the run is saved, its
  // frames need no pixels.
  run.renderer->set_frames_unseen(request.probe.hidden && !request.hooks.probe->pictures_wanted());

  const Resolution logical = detail_logical_size(run.settings.detail);
  run.renderer->set_scaling_mode(run.settings.scaling, logical.width, logical.height);
  run.renderer->set_overlay_depth_policy(request.overlay_depth_policy);
  if (verbose() && request.overlay_depth_policy == qel_render::OverlayDepthPolicy::OverlayAlways) {
    fmt::print(stderr, "Overlay depth diagnosis policy active: {} (presentation only)\n",
               overlay_policy_name(request.overlay_depth_policy));
  }
  return {};
}

void start_display(RunContext& run) {
  GameConfig& settings = run.settings;
  const auto index = run.renderer->display_index().value_or(0);
  run.display_modes = qel_render::window::display::display_modes(static_cast<std::uint32_t>(std::max(index, 0)));
  settings.desktop = run.display_modes.desktop;
  // Candidates are tried in the order given, and the first that starts wins. Each refusal is
  // printed and passed over, and if none starts the settings keep the mode they had and the run
  // goes on.
  for (const auto& candidate :
       display_candidates(run.display_modes, settings.display, settings.width, settings.height)) {
    auto started = run.renderer->set_display({candidate.width, candidate.height, candidate.mode});
    if (!started) {
      fmt::print(stderr, "Display {} at {}x{} unavailable: {}\n", window_mode_name(candidate.mode), candidate.width,
                 candidate.height, started.error());
      continue;
    }
    settings.display = candidate.mode;
    // A borderless start leaves the stored size alone: with 1280x720 in the settings and a
    // borderless picture at 1920x1080, 1280x720 stays for a later change of mode.
    if (candidate.mode != WindowMode::Borderless) {
      settings.width = candidate.width;
      settings.height = candidate.height;
    }
    if (verbose()) {
      fmt::print(stderr, "Display: {} at {}x{}\n", window_mode_name(candidate.mode), candidate.width, candidate.height);
    }
    return;
  }
  fmt::print(stderr, "No display mode started; keeping the window as created\n");
}

void record_display_and_renderer(RunContext& run, const qel_render::RendererRequest& wanted) {
  GameConfig& settings = run.settings;
  // Worked out from the settings and the desktop size, both of which `start_display` may just have
  // changed, so this step has to follow it.
  const Resolution effective = effective_display_size(run);
  // A recording that cannot be written goes on without it, as every other entry does.
  (void)run.tape->line(fmt::format("display {}x{}", effective.width, effective.height));
  const auto& replay = run.request.probe.replay;
  if (replay && replay->display && *replay->display != effective) {
    fmt::print(stderr,
               "Session replay: the display started at {}x{}, not the recording's {}x{}; the replay may part from "
               "it\n",
               effective.width, effective.height, replay->display->width, replay->display->height);
  }
  if (verbose()) fmt::print(stderr, "Renderer: {}\n", run.renderer->backend_name());

  using qel_render::config::RendererChoice;
  // The choice is stored when it was still Auto or when the kind obtained is not the kind wanted.
  // If OpenGl was wanted and the software renderer came up, Software is saved. If the request
  // named Software over a stored OpenGl and got it, the stored choice stays.
  if (settings.renderer == RendererChoice::Auto || run.software_renderer != wanted.software) {
    settings.renderer = run.software_renderer ? RendererChoice::Software : RendererChoice::OpenGl;
    if (auto saved = save_run_settings(run); !saved) {
      fmt::print(stderr, "Could not save settings: {}\n", saved.error().message());
    }
  }
}

SetUp open_session(RunContext& run) {
  auto session = session::GameSession::init(run.request.data_dir);
  if (!session) return std::unexpected(session.error().to_string());
  run.session.emplace(std::move(*session));
  // A recorded run's replay re-runs from the recording's saves folder, which
  // exists even while it holds no save.
  if (const auto& recording = run.request.probe.recording) {
    std::error_code error;
    std::filesystem::create_directories(recording->saves_folder, error);
    // Only the error code counts, as `create_directories` also returns false when the folder is
    // already there.
    if (error) return std::unexpected(error.message());
  }
  return {};
}

// The menus', the HUD's and the map's resources, and the renderer's logical UI.
SetUp load_resources(RunContext& run) {
  auto resources = session_setup::load_session_resources(*run.session, run.settings, effective_display_size(run));
  if (!resources) return std::unexpected(std::move(resources.error()));
  run.resources = std::move(*resources);
  session_setup::apply_to_renderer(*run.renderer, run.resources, run.settings.scaling);
  auto& scene = run.scene;
  // These pointers lead into `run.resources`, so they are taken after the move above; pointers
  // into the local `resources` would dangle once this function returns.
  scene.fonts = run.resources.fonts ? &*run.resources.fonts : nullptr;
  scene.branding = &run.resources.menu_resources.branding;
  scene.billboard_images = frontend_scene::billboard_images(run.session->cache());
  scene.strings.assign(run.resources.system_strings.begin(), run.resources.system_strings.end());
  run.menu_tree = menu_data::MenuTree::load();
  return {};
}

SetUp set_up_saves(RunContext& run) {
  const RunRequest& request = run.request;
  auto executable = qel_render::platform::process::executable_path();
  if (!executable) return std::unexpected(executable.error().message());
  // This step only gathers the possible places; `start_setup::set_up_saves` picks among them. The
  // replay's and the recording's folders are filled in only for such runs.
  start_setup::SaveRequest wanted;
  wanted.executable = *executable;
  wanted.data_dir = request.data_dir;
  wanted.retail_save_dir = qel_render::config::retail_save_directory(registry_of(request));
  if (request.probe.replay) wanted.replay_saves = request.probe.replay->saves;
  if (request.probe.recording) wanted.recording_saves = request.probe.recording->saves_folder;
  wanted.portable_settings = request.probe.settings;
  auto saves = start_setup::set_up_saves(wanted);
  if (!saves) return std::unexpected(std::move(saves.error()));
  run.saves.emplace(std::move(*saves));
  return {};
}

SetUp start_network(RunContext& run) {
  // Comes before the early return, so the starters are in place for the menus even when the
  // request starts no network game.
  use_system_network_play(run);
  const auto& start = run.request.probe.start_state;
  if (!start || !start->network) return {};
  const probe::NetworkStart& network = *start->network;
  // The default heading applies only beside a given position. A heading without a position sets no
  // placement.
  if (network.position) {
    run.network_placement = start_setup::NetworkPlacement{
        *network.position, network.heading.value_or(start_setup::DEFAULT_NETWORK_HEADING)};
  }
  auto started = start_setup::start_network(network, *run.request.network, run.saves->network_text_folder);
  if (!started) return std::unexpected(std::move(started.error()));
  run.network.game = std::move(started->game);
  run.joined_network = started->joined;
  run.network.joined_at_start = started->joined;
  return {};
}

SetUp choose_first_state(RunContext& run) {
  const RunRequest& request = run.request;
  const auto& start = request.probe.start_state;
  // The first load is worked out before any branch, so a start state it refuses ends the set-up
  // even where the run would open in the menu. After that a joined network game comes first, then
  // a debug boot, then the intro film, then the menu.
  auto load = start_setup::first_load(start, request.level, [&] {
    return game_state::MenuShell::new_post_intro(menu_ctx(run),
                                                 std::make_unique<menu_engine::MenuEngine>(run.menu_tree, 0));
  });
  if (!load) return std::unexpected(std::move(load.error()));
  if (run.joined_network) {
    run.state.value = GameState::Menu{new_frontend_shell(run, true)};
    return {};
  }
  if (request.debug_boot) {
    fmt::print(stderr, "Debug boot: loading overlay {}, skipping intro and menu\n", load->level);
    // The pose must be in place before the loading state runs, since the run's own craft only
    // stores it as the arrival for that load.
    if (start) probe::place_start_pose(*run.request.hooks.player_craft, *start);
    run.state.value = GameState::Loading{std::move(load->purpose), load->level};
    return {};
  }
  if (!request.skip_intro) {
    // A film that does not open is no error: the run falls through to the menu. One that opens is
    // stored in the run, where `set_up_run` looks for its sound before starting the mixer.
    if (auto film = open_intro_film(request.data_dir, run.settings.detail == ArtDetail::High)) {
      run.intro.intro.emplace(std::move(*film));
      run.state.value = GameState::Intro{};
      return {};
    }
  }
  run.state.value = GameState::Menu{new_frontend_shell(run, true)};
  return {};
}

void finish_set_up(RunContext& run) {
  const auto [width, height] = run.renderer->viewport_size();
  // The camera is made from the renderer's viewport, so it takes the size the display really
  // started at.
  run.camera = world_projection::starting_camera(width, height);
  run.menu_memory.new_game_after_ticks = run.request.probe.new_game_after_ticks;
  run.loading.installation = run_level_installation(run.request.hooks.fresh_adoptions);
  run.loading.checkpoint = campaign_checkpoint::run_campaign_checkpoint();
  // Taken as the last step, so the time spent on the set-up does not count as running time.
  run.run_start = run.request.hooks.clock->now();
}

}  // namespace

// Fills in only what the request left empty, so a caller's own starter or session list stays. The
// session must exist, because both parts are built over its cache; calling this earlier is a fatal
// stop.
void use_system_network_play(RunContext& run) {
  if (!run.session) qel_core::fatal_stop("network play is set up after the game session");
  const network::front_end::SystemPlay play{run.session->cache(), run.request.hooks.clock};
  if (!run.request.network) run.request.network = network::front_end::system_starter(play);
  if (!run.request.network_sessions) run.request.network_sessions = network::front_end::system_sessions(play);
}

// The explicit resets replace the order that the member declarations would give. Music and mixer
// stop first, the states, network and intro go while the session still exists, and the renderer
// goes before the window it was created on. This also runs when a set-up step failed, so each line
// has to cope with a part that was never made.
RunContext::~RunContext() {
  music.reset();
  sound.reset();
  state = GameState{};
  network.search.reset();
  network.close_game();  // the other players learn that this one left
  intro = IntroPlayback{};  // its sound before its film
  session.reset();
  renderer.reset();
  vtol_trace.file.reset();
  request.hooks.diagnostics.reset();
  window.reset();
  tape.reset();  // flushes and closes the recording
}

void resize_run_display(RunContext& run, std::int32_t width, std::int32_t height) {
  // Negative sizes become 0; cast directly, -1 would turn into 4294967295. The viewport is read
  // back afterwards, so that the projection follows the size the renderer settled on.
  run.renderer->resize(static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0)));
  const auto [w, h] = run.renderer->viewport_size();
  run.resources.projection.apply_to(run.camera, w, h);
}

std::expected<void, std::error_code> save_run_settings(RunContext& run) {
  return run.settings.try_save(run.settings_location, registry_of(run.request));
}

Resolution effective_display_size(const RunContext& run) {
  return settings_application::layout_size(run.settings, run.display_modes.desktop);
}

Resolution detail_logical_size(ArtDetail detail) {
  return detail == ArtDetail::High ? Resolution{640, 480} : Resolution{320, 240};
}

// Both sides are copied, and the three fields that may differ between a run and its reloaded copy
// are levelled first. Without that, a portable copy of settings loaded from the registry would
// count as different although every other value agrees.
bool same_stored_settings(const GameConfig& a, const GameConfig& b) {
  GameConfig left = a;
  GameConfig right = b;
  for (GameConfig* config : {&left, &right}) {
    config->snapshot.reset();
    config->desktop.reset();
    config->portable = false;
  }
  return left == right;
}

std::expected<std::unique_ptr<RunContext>, std::string> set_up_run(RunRequest request) {
  // The context lives on the heap because parts of it, such as `RunPlayerCraft`, keep a reference
  // to it. Returning the pointer leaves its address unchanged.
  auto run = std::make_unique<RunContext>(std::move(request));
  run->play.gameplay.later = make_play_later_subsystems(*run);
  load_settings(*run);
  if (auto started = start_recording(*run); !started) return std::unexpected(std::move(started.error()));
  // Stops only after the settings are loaded and the tape is made, so a recording asked for
  // already has its head when the crash comes.
  if (run->request.probe.crash_test) {
    qel_core::fatal_stop("--crash-test: a deliberate crash, to check the crash log and crash reports");
  }
  const qel_render::RendererRequest wanted = apply_overrides(*run);
  use_own_pad_and_craft(*run);
  if (auto made = create_window_and_renderer(*run, wanted); !made) return std::unexpected(std::move(made.error()));
  start_display(*run);
  record_display_and_renderer(*run, wanted);
  // The order matters: the resources and the network need the open session, the network takes its
  // text folder from the saves, and the first state asks whether a network game was joined. The
  // first failure skips the rest.
  for (auto step : {open_session, load_resources, set_up_saves, start_network, choose_first_state}) {
    if (auto done = step(*run); !done) return std::unexpected(std::move(done.error()));
  }
  // Some audio drivers open one device at a time: while the intro film's sound
  // holds it, the mixer waits for the film's end (the intro plays nothing else).
  if (!(run->intro.intro && run->intro.intro->sound)) {
    run->sound = start_sound_mixer(run->session->cache(), run->settings);
  }
  run->music = start_music(run->request.data_dir, run->request.probe.hidden);
  finish_set_up(*run);
  return run;
}

}  // namespace qel_game
