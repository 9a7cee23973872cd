/*
 * Decides how a start of the program ends: with a folder to play, a quiet exit, or a failure text
 * to show. prepare loads the preferences, validates one deciding folder, and either goes straight
 * to play_folder or opens the window through run_window. What the user picked there leads to
 * play_folder again, or to hand_over, which starts the installed copy with adjusted arguments.
 * Validation, clock, window and process start are reached through Services, which process_services
 * fills with the real functions and a caller may replace.
 */
#include "qel_game/launcher/launcher_startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "qel_game/launcher/installation_discovery.hpp"
#include "qel_game/launcher/launcher_preferences.hpp"
#include "qel_game/launcher/native/imgui_ui.hpp"
#include "qel_game/launcher/native/window_state.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/manifest.hpp"
#include "qel_render/platform/child_process.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::launcher_startup {

namespace {

using launcher::LaunchSelection;
using launcher_preferences::LauncherPreferences;
using setup::validation::IssueSeverity;
using setup::validation::ValidationReport;
namespace native = launcher::native;

constexpr std::string_view kIncompleteText = "Kalto installation is incomplete or damaged:\n";

// The folder to play when it is complete, in canonical form.
Outcome play_folder(const Path& folder, const Services& services) {
  // Validated afresh even if prepare or the window has just done so, because the folder may have
  // changed while the window was open.
  const ValidationReport report = services.validate(folder);
  if (!is_complete(report)) {
    std::string text(kIncompleteText);
    // The line feed goes before each issue except the first, as the heading already ends with one.
    // Two issues thus give the heading and two lines, with no line feed at the end.
    for (std::size_t i = 0; i < report.issues.size(); ++i)
      text += fmt::format("{}{}: {}", i > 0 ? "\n" : "", setup::display(report.issues[i].path),
                          report.issues[i].message);
    return Failure{std::move(text)};
  }
  std::error_code error;
  // Turns a relative folder such as "." into an absolute one with symbolic links resolved. This
  // can still fail after a good report, for instance if the folder has just vanished.
  Path canonical = std::filesystem::canonical(folder, error);
  if (error) return Failure{error.message()};
  return Play{std::move(canonical)};
}

// Whether the installed copy is the very file its installation's manifest
// records: only that program is started.
bool matches_manifest(const Path& program, const Path& folder) {
  // A missing or unreadable manifest, a program that cannot be hashed and a program the manifest
  // does not list all count as a mismatch.
  const auto manifest_path = setup::find_child(folder, setup::validation::kManifestName);
  if (!manifest_path) return false;
  auto manifest = setup::validation::read_manifest(folder, *manifest_path);
  if (!manifest) return false;
  // Manifest entries are compared with the path below the folder, written with forward slashes:
  // /d/qel-game in /d becomes "qel-game". Letter case is ignored for ASCII, and the first entry
  // with that path decides.
  const std::string relative = program.lexically_relative(folder).generic_string();
  auto digest = setup::validation::digest_file(program);
  if (!digest) return false;
  for (const auto& entry : manifest->files)
    if (setup::ascii_iequal(entry.path, relative)) return entry.sha256 == digest->sha256;
  return false;
}

// The window, from its environment to its tear-down; what it handed back.
std::expected<std::optional<LaunchSelection>, std::string> run_window(launcher::LauncherRequest launcher_request,
                                                                      const Services& services) {
  auto animation = services.banner();
  if (!animation) return std::unexpected(std::move(animation.error()));
  auto made = services.make_ui();
  if (!made) return std::unexpected("Cannot create launcher window (" + made.error() + ")");
  std::unique_ptr<launcher::LauncherUi> ui = std::move(*made);
  // Copied now because launcher_request is moved into the window state below, while the snapshot
  // path is needed again after the loop.
  const std::optional<Path> snapshot = launcher_request.snapshot;
  if (snapshot) ui->keep_pictures();
  if (!launcher_request.executable_folder) return std::unexpected(std::string("Cannot determine the executable directory"));

  // One scale sizes both font and windows, so they shrink together. The program tests see a
  // 660x503 window on a 1280x1024 display and 535x407 on 1024x600.
  const double scale = native::layout_scale(ui->screen());
  const std::int32_t font = native::layout_pixels(13, scale);
  ui->use_font(font);
  // The state is built on *ui, so ui is declared first and therefore destroyed last. The host
  // lives on the heap, which keeps the address of main_procedure, passed to create_window below,
  // fixed.
  auto host = std::make_unique<native::WindowHost>(native::WindowState(
      std::move(launcher_request), std::move(*animation), *ui, services.clock, services.validate));
  native::WindowState& state = host->state;
  state.scale = scale;
  state.font = font;

  // Whatever ends the loop, the windows go and the worker is waited for
  // before the state is released.
  struct TearDown {
    // Being declared after host, this runs first on every return below, including a failed
    // create_window. The join waits for a worker that is still busy.
    native::WindowHost& host;
    ~TearDown() {
      native::WindowState& s = host.state;
      if (s.options_window != 0 && s.ui->window_exists(s.options_window)) s.ui->destroy_window(s.options_window);
      s.destroy_main_window();
      if (s.worker && s.worker->joinable()) s.worker->join();
      s.worker.reset();
    }
  } tear_down{*host};

  auto window = ui->create_window({"QEL", native::layout_pixels(native::kMainClientWidth, scale),
                                   native::layout_pixels(native::kMainClientHeight, scale), 0, &host->main_procedure});
  if (!window) return std::unexpected("Cannot create launcher window (" + window.error() + ")");
  state.main_window = *window;
  state.create_main_controls();

  // Play starts out disabled, before the first verification is begun, so an early Enter cannot
  // start a folder that has not been checked.
  ui->set_enabled(state.controls.play, false);
  state.verify(false);
  ui->show_window(state.main_window);
  // Set right before the timers start, so the animation's first step does not count the time spent
  // setting up the window.
  state.last_animation_tick = state.clock();
  ui->start_timer(state.main_window, native::kWorkerTimer, native::kWorkerTimerMs);
  ui->start_timer(state.main_window, native::kBannerTimer, native::kBannerTimerMs);

  if (auto ran = ui->run(); !ran) return std::unexpected("Launcher message loop failed (" + ran.error() + ")");
  if (snapshot) {
    const std::optional<qel_render::CapturedFrame> picture = ui->picture(state.main_window);
    if (!picture) return std::unexpected("Cannot save the launcher snapshot: the window drew no picture");
    if (auto written = picture->write_png(*snapshot); !written)
      return std::unexpected("Cannot save the launcher snapshot " + snapshot->string() + " (" + written.error().message + ")");
  }
  // An empty result means that the window closed without a choice, which prepare turns into Quit.
  return std::exchange(state.selection, std::nullopt);
}

}  // namespace

// A single one of these makes the start direct: prepare then takes the current folder as the
// requested one when no data folder was given.
bool DiagnosticOptions::any() const {
  return level || vtol_trace || settings || hidden || frames || fixed_step_micros || snapshot || snapshot_at ||
         input_replay || start || event_log || actor_log || replay_session;
}

bool is_complete(const ValidationReport& report) { return setup::validation::is_ready(report); }

// Returns the first complete folder in the order given, so callers put the preferred ones first.
// The limit counts positions in the list, so duplicates and folders that cannot be resolved use it
// up too.
std::optional<Path> suggested_installation(const std::vector<Path>& folders,
                                           const std::function<ValidationReport(const Path&)>& validate) {
  std::set<Path> seen;
  for (std::size_t i = 0; i < folders.size() && i < kSuggestionLimit; ++i) {
    std::error_code error;
    Path canonical = std::filesystem::canonical(folders[i], error);
    // Comparing canonical paths keeps two spellings of one folder from being validated twice.
    if (error || !seen.insert(canonical).second) continue;
    if (is_complete(validate(canonical))) return canonical;
  }
  return std::nullopt;
}

// Builds the arguments for the installed copy, without the program name in arguments[0]. With
// current folder /h, "qel --data-dir x --launcher-state s.json" becomes "--launcher-state
// /h/s.json --launcher". The data folder is dropped because the copy is to use its own, and
// --no-launcher because its launcher should open.
std::vector<std::string> hand_over_arguments(const std::vector<std::string>& arguments, const Path& current) {
  // The new process starts in the installed folder, where a relative path would name a different
  // file.
  auto absolute = [&](const std::string& text) {
    const Path path(text);
    return path.is_relative() ? (current / path).string() : text;
  };
  std::vector<std::string> out;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--data-dir") {
      ++i;  // and its value, whatever it is
    } else if (argument.starts_with("--data-dir=") || argument == "--no-launcher") {
    } else if (argument == "--launcher-state" || argument == "--vtol-trace") {
      out.push_back(argument);
      // The value is consumed here, so it is not examined as an option itself. An option that
      // comes last without a value is passed on alone.
      if (i + 1 < arguments.size()) out.push_back(absolute(arguments[++i]));
    } else if (argument.starts_with("--launcher-state=") || argument.starts_with("--vtol-trace=")) {
      const std::size_t equals = argument.find('=');
      out.push_back(argument.substr(0, equals + 1) + absolute(argument.substr(equals + 1)));
    } else {
      out.push_back(argument);
    }
  }
  if (std::ranges::find(out, std::string("--launcher")) == out.end()) out.emplace_back("--launcher");
  return out;
}

// Starts the installed program in its own folder and ends this one. Both checks come before the
// start: the folder must still be complete, and the program must match its manifest. When any step
// fails, nothing is started and the user gets the reason.
Outcome hand_over(const Path& program, const Request& request, const Services& services) {
  if (!program.has_parent_path()) return Failure{"Installed launcher has no parent directory"};
  const Path folder = program.parent_path();
  if (!is_complete(services.validate(folder)))
    return Failure{"The installed launcher directory no longer has complete game data. Reopen setup to repair it."};
  auto current = services.current_directory();
  if (!current) return Failure{current.error().message()};
  const auto arguments = hand_over_arguments(request.arguments, *current);
  const std::string opening = "Could not open the installed launcher at " + setup::display(program) + ": ";
  if (!matches_manifest(program, folder)) return Failure{opening + "it differs from the installation manifest"};
  if (auto started = services.start_process(program, arguments, folder); !started)
    return Failure{opening + started.error().message()};
  return Quit{};
}

Outcome prepare(const Request& request, const Services& services) {
  auto executable = services.executable_path();
  if (!executable) return Failure{executable.error().message()};
  const Path state_path = request.launcher_state ? *request.launcher_state : services.default_state_path();
  LauncherPreferences preferences = LauncherPreferences::load(state_path);
  const bool direct = request.diagnostic.any();
  // A data folder that was given always wins; "." stands in for it only in a direct start.
  const std::optional<Path> requested = request.data_dir ? request.data_dir
                                        : direct         ? std::optional<Path>(".")
                                                         : std::nullopt;
  const std::vector<Path> candidates = services.candidates();
  const std::optional<Path> executable_folder =
      executable->has_parent_path() ? std::optional<Path>(executable->parent_path()) : std::nullopt;

  // Validation has no effect besides its report, so the executable's folder
  // is only validated where its report is read.
  std::optional<Path> deciding_folder;
  // In an ordinary start the executable's own folder decides, even when --data-dir names another.
  // That other folder then only leads the list of suggestions.
  if (direct || request.no_launcher) {
    deciding_folder = requested ? requested : executable_folder;
  } else {
    deciding_folder = executable_folder;
  }
  const std::optional<ValidationReport> deciding =
      deciding_folder ? std::optional(services.validate(*deciding_folder)) : std::nullopt;

  bool show = true;
  // The order of these tests is the precedence: a smoke run or --launcher beats --no-launcher,
  // which beats the remembered choice. --no-launcher skips the window even for a damaged folder,
  // and play_folder then lists its issues. The remembered skip_launcher counts only when the
  // folder is complete; otherwise the window opens so that it can be repaired.
  if (!deciding) {
    if (!request.launcher_smoke_ms && !request.launcher && request.no_launcher)
      return Failure{"Cannot locate the executable directory. Use --data-dir <folder> for a direct diagnostic run."};
  } else if (request.launcher_smoke_ms || request.launcher) {
    show = true;
  } else if (request.no_launcher) {
    show = false;
  } else if (is_complete(*deciding) && (direct || preferences.skip_launcher)) {
    show = false;
  }
  // The dereference holds because show becomes false only in branches where a report exists, and a
  // report requires a deciding folder.
  if (!show) return play_folder(*deciding_folder, services);

  // Order of preference: the folder asked for, the one remembered, then those found on the
  // machine. The remembered folder has to be read before preferences is moved into the request
  // below.
  std::vector<Path> folders;
  if (requested) folders.push_back(*requested);
  if (preferences.data_dir) folders.push_back(*preferences.data_dir);
  folders.insert(folders.end(), candidates.begin(), candidates.end());
  const std::optional<Path> discovered = suggested_installation(folders, services.validate);

  launcher::LauncherRequest launcher_request{
      state_path,
      *executable,
      {},
      executable_folder,
      discovered,
      std::move(preferences),
      request.launcher_smoke_ms ? std::optional(std::chrono::milliseconds(*request.launcher_smoke_ms)) : std::nullopt,
      request.launcher_smoke_ms ? request.snapshot : std::nullopt};
  auto selection = run_window(std::move(launcher_request), services);
  // Two layers are unpacked: an error means the window failed, while an empty selection means that
  // the user left without choosing.
  if (!selection) return Failure{std::move(selection.error())};
  if (!*selection) return Quit{};
  if ((*selection)->kind == LaunchSelection::Kind::Play) return play_folder((*selection)->path, services);
  return hand_over((*selection)->path, request, services);
}

Services process_services() {
  Services services;
  services.executable_path = [] { return qel_render::platform::process::executable_path(); };
  services.default_state_path = [] { return launcher_preferences::default_state_path(); };
  services.candidates = [] { return installation_discovery::candidates(); };
  services.validate = [](const Path& folder) { return setup::validation::validate_installation(folder); };
  services.banner = [] { return launcher::header_animation::HeaderAnimation::decode(); };
  services.make_ui = [] { return native::make_imgui_ui(); };
  services.clock = [] { return std::chrono::steady_clock::now(); };
  // Uses the error_code form so that a current folder that no longer exists comes back as an error
  // for hand_over to report, not as an exception.
  services.current_directory = []() -> std::expected<Path, std::error_code> {
    std::error_code error;
    Path here = std::filesystem::current_path(error);
    if (error) return std::unexpected(error);
    return here;
  };
  services.start_process = [](const Path& program, const std::vector<std::string>& args, const Path& folder) {
    return qel_render::platform::child_process::start_detached(program, args, folder);
  };
  return services;
}

Outcome prepare(const Request& request) { return prepare(request, process_services()); }

}  // namespace qel_game::launcher_startup
