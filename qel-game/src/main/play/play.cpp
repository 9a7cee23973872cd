/*
 * Takes a parsed command line through one whole run of the game and turns the way it ended into an
 * exit code. Control starts in play(), which prepares a replay if one is named, asks the launcher
 * for a data folder, sets up recording, builds the probe run and passes a RunRequest to
 * run_guarded. Outside work goes through the Services callbacks, which process_services fills for
 * the real process. Failures after recording is set up are gathered in an EndReport and written
 * out once the captured streams are released; earlier ones are reported on the spot and return at
 * once. The order matters, because later steps hold pointers and references into the results of
 * earlier ones.
 */
#include "qel_game/main/play/play.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "qel_core/overloaded.hpp"
#include "qel_core/utf8.hpp"
#include "qel_game/diagnostics/crash_log/crash_log.hpp"
#include "qel_game/diagnostics/crash_reports/sender.hpp"
#include "qel_game/launcher/launcher.hpp"
#include "qel_game/main/run_diagnostics.hpp"
#include "qel_game/main/play/crash_notes.hpp"
#include "qel_game/main/play/replay_preparation.hpp"
#include "qel_game/main/play/session_recording.hpp"
#include "qel_game/diagnostics/session_log/capture.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::play {

namespace {

RunOutcome main_loop(RunRequest request) {
  auto result = run_game(std::move(request));
  // run_game gives a plain error text without causes, so the cause list stays empty on this route.
  if (!result) return std::unexpected(RunFailure{std::move(result.error()), {}});
  return {};
}

// How a run that reached the main loop ended, when it failed.
struct EndReport {
  std::string message;
  std::vector<std::string> lines;
  // Tells play() whether to write a crash log. A panic sets it unconditionally; an ordinary
  // failure takes the caller's choice.
  bool crash_log_worthy = false;
};

// The causes go into the report lines but not to the console. A text "no data" with the cause
// "file missing" gives the lines "Kalto stopped: no data" and "  caused by: file missing", while
// stderr shows just "Error: no data".
EndReport failed(const RunFailure& failure, bool worthy) {
  fmt::print(stderr, "Error: {}\n", failure.text);
  EndReport report{"Kalto stopped: " + failure.text, {}, worthy};
  report.lines.push_back(report.message);
  for (const auto& cause : failure.causes) report.lines.push_back("  caused by: " + cause);
  return report;
}

EndReport panicked(const std::optional<std::string>& what) {
  EndReport report{"Kalto stopped: the game panicked.", {}, true};
  std::fputs("Kalto stopped: the game panicked.\n", stderr);
  // Taking the stored panic lines gives them precedence: when they exist, `what` is not added. The
  // message stays the short sentence either way, since the error box is built from it.
  if (auto stored = crash_log::take_last_panic()) {
    report.lines = std::move(*stored);
  } else {
    // Without lines from a panic hook, the exception's own text is all there is.
    report.lines.push_back(report.message);
    if (what) report.lines.push_back("  caused by: " + *what);
  }
  return report;
}

// Runs the main loop; a fatal stop or any other exception thrown out of it is
// the game's panic, and ends here.
std::optional<EndReport> run_guarded(const RunGame& run_game, RunRequest request, bool worthy) {
  try {
    auto outcome = run_game(std::move(request));
    // The frame mark is reset on all three ways out, the normal return and both handlers, so it
    // does not outlive the main loop.
    crash_log::FRAME_AT.store(0);
    if (outcome) return std::nullopt;
    return failed(outcome.error(), worthy);
  } catch (const std::exception& e) {
    crash_log::FRAME_AT.store(0);
    return panicked(std::string(e.what()));
  } catch (...) {
    crash_log::FRAME_AT.store(0);
    return panicked(std::nullopt);
  }
}

// A missing argument and an explicit TerrainRecede give the same policy. The switch has no default
// branch, which lets a compiler warn when an argument value is added without a mapping.
qel_render::OverlayDepthPolicy overlay_depth_policy(std::optional<OverlayDepthPolicyArg> arg) {
  using qel_render::OverlayDepthPolicy;
  if (!arg) return OverlayDepthPolicy::TerrainRecede;
  switch (*arg) {
    case OverlayDepthPolicyArg::DecalOffset:
      return OverlayDepthPolicy::DecalOffset;
    case OverlayDepthPolicyArg::OverlayAlways:
      return OverlayDepthPolicy::OverlayAlways;
    case OverlayDepthPolicyArg::TerrainRecede:
      break;
  }
  return OverlayDepthPolicy::TerrainRecede;
}

// Unlike the overlay policy, a missing argument stays empty here, so the main loop can tell "not
// given" from an explicit Remastered.
std::optional<qel_render::config::ControllerLayout> controller_layout(std::optional<ControllerLayoutArg> arg) {
  using qel_render::config::ControllerLayout;
  if (!arg) return std::nullopt;
  switch (*arg) {
    case ControllerLayoutArg::PcOriginal:
      return ControllerLayout::PcOriginal;
    case ControllerLayoutArg::ConsoleOriginal:
      return ControllerLayout::ConsoleOriginal;
    case ControllerLayoutArg::Remastered:
      break;
  }
  return ControllerLayout::Remastered;
}

Path logs_beside_executable() {
  auto executable = qel_render::platform::process::executable_path();
  // When the executable's folder can't be found, the relative path "logs" is used, which resolves
  // against the current working directory.
  if (!executable || !executable->has_parent_path()) return "logs";
  return executable->parent_path() / "logs";
}

}  // namespace

Services process_services(std::span<const std::string> arguments) {
  Services services;
  // The arguments must be converted before the launcher callback below is made, because that
  // callback copies the finished list.
  for (const auto& argument : arguments) services.arguments.push_back(qel_core::utf8_lossy(argument));
  services.logs_folder = logs_beside_executable();
  // The callback owns its own copy of the arguments. A reference to the local `services` would
  // dangle once this function returns.
  services.launcher = [arguments = services.arguments](const Cli& cli) {
    return launcher_startup::prepare(launcher_request(cli, arguments));
  };
  services.probe_run = &build_probe_run;
  services.run_game = &main_loop;
  services.show_error = [](const std::string& text) { launcher::show_error(text); };
  services.send_crash_reports = [](const Cli& cli, const Path& logs_folder) {
    // The launcher's answer comes first: if it says no, the endpoint is not even looked up. With a
    // yes but no endpoint, nothing is sent either.
    if (!launcher::send_crash_reports(cli.launcher_state)) return;
    if (auto url = crash_reports::endpoint()) crash_reports::send_in_background(logs_folder, std::move(*url));
  };
  services.install_crash_log = &crash_log::install;
  services.crash_notes = [] { return std::make_unique<CrashLogNotes>(); };
  return services;
}

// Records mostly whether an option was given, not its value, so `--level 0` counts just as
// `--level 5` does. is_interactive() and the launcher request both use this result, so an option
// added here affects both. --skip-intro is not in the list and does not make a run diagnostic.
launcher_startup::DiagnosticOptions diagnostic_options(const Cli& cli) {
  launcher_startup::DiagnosticOptions given;
  given.level = cli.level.has_value();
  given.vtol_trace = cli.vtol_trace.has_value();
  given.settings = cli.settings.has_value();
  given.hidden = cli.hidden;
  given.frames = cli.frames.has_value();
  given.fixed_step_micros = cli.fixed_step_micros.has_value();
  given.snapshot = cli.snapshot.has_value();
  given.snapshot_at = !cli.snapshot_at.empty();
  given.input_replay = cli.input_replay.has_value();
  given.start = cli.start.has_value();
  given.event_log = cli.event_log.has_value();
  given.actor_log = cli.actor_log.has_value();
  given.replay_session = cli.replay_session.has_value();
  return given;
}

launcher_startup::Request launcher_request(const Cli& cli, std::vector<std::string> arguments) {
  launcher_startup::Request request;
  request.data_dir = cli.data_dir;
  request.launcher = cli.launcher;
  request.no_launcher = cli.no_launcher;
  request.launcher_state = cli.launcher_state;
  request.launcher_smoke_ms = cli.launcher_smoke_ms;
  request.snapshot = cli.snapshot;
  request.diagnostic = diagnostic_options(cli);
  request.arguments = std::move(arguments);
  return request;
}

bool is_interactive(const Cli& cli) {
  // --launcher is tested first and wins over everything else: with --hidden beside it the run is
  // still interactive. --no-launcher by itself is enough to make a run non-interactive.
  if (cli.launcher) return true;
  if (cli.no_launcher) return false;
  return !diagnostic_options(cli).any();
}

std::expected<probe::ProbeRun, RunFailure> build_probe_run(const ProbeRunInputs& inputs) {
  // Drops the program path. The empty case needs its own branch because subspan(1) on an empty
  // span is undefined behaviour.
  const auto args = inputs.arguments.empty() ? inputs.arguments : inputs.arguments.subspan(1);
  auto run = inputs.cli->probe_run(args);
  if (!run) return std::unexpected(RunFailure{std::move(run.error()), {}});
  return std::move(*run);
}

RunRequest run_request(const Cli& cli, Path data_dir, probe::ProbeRun probe) {
  RunRequest request;
  request.data_dir = std::move(data_dir);
  // Three sources in rising priority: 13, then --level, then the level of the start state. With
  // --level 5 and a start state naming level 7, the run starts in level 7.
  request.level = cli.level.value_or(13);
  if (probe.start_state && probe.start_state->level) request.level = *probe.start_state->level;
  request.renderer = cli.renderer;
  // Tests whether start and level are present, not what they hold, so naming either one skips the
  // intro even without --skip-intro.
  request.skip_intro = cli.skip_intro || cli.start || cli.level;
  request.debug_boot = cli.start || cli.level;
  request.vtol_trace = cli.vtol_trace;
  request.overlay_depth_policy = overlay_depth_policy(cli.overlay_depth_policy);
  request.beam_commands = cli.beam_commands;
  request.controller_layout = controller_layout(cli.controller_layout);

  RunProbe& loop = request.probe;
  loop.settings = probe.settings;
  // Width and height are set together or not at all; without a window size the defaults of
  // RunProbe stand.
  if (probe.window_size) {
    loop.width = probe.window_size->first;
    loop.height = probe.window_size->second;
  }
  loop.new_game_after_ticks = probe.new_game_after_ticks;
  loop.hidden = probe.hidden;
  loop.crash_test = probe.crash_test;
  loop.frames = probe.frame_limit;
  loop.fixed_step_us = probe.fixed_step_us;
  loop.start_state = probe.start_state;
  request.hooks.scripted_keys = std::make_unique<probe::InputReplay>(std::move(probe.scripted_keys));
  request.hooks.probe = std::make_unique<probe::ProbeRunOutputs>(probe);
  // The debug panel and the console, on this system's windows and consoles.
  request.hooks.diagnostics = system_diagnostics(*request.hooks.clock);
  return request;
}

std::uint8_t play(Cli cli, Services services) {
  const std::vector<std::string>& arguments = services.arguments;
  // Decided once, from the command line as the user typed it. A replay replaces `cli` further
  // down, but that does not change whether boxes are shown.
  const bool interactive = is_interactive(cli);
  const auto stop = [&](const std::string& message) -> std::uint8_t {
    report_failure(interactive, message, services.show_error);
    return 1;
  };

  // From here on a crash leaves a crash log in the logs folder.
  const auto install = [&](crash_log::CrashContext context) {
    if (services.install_crash_log) services.install_crash_log(std::move(context));
  };
  // The data folder, session log and replay file are not known yet, so the context goes in without
  // them and is installed again when they are.
  install(crash_context(services.logs_folder, arguments, std::nullopt, std::nullopt, std::nullopt));
  // A run nobody watches must never wait on a box: a stall or a crash is
  // printed, and that is all.
  if (interactive) crash_log::set_notifier(&launcher::show_error);

  std::optional<PreparedReplay> replay;
  if (cli.replay_session) {
    const Path path = *cli.replay_session;
    auto prepared = replay_cli(cli, path);
    if (!prepared) return stop("--replay-session " + display(path) + ": " + prepared.error());
    // Copied rather than moved, because the whole prepared replay, its command line included, is
    // kept in the next statement. From here on `cli` describes the recorded run.
    cli = prepared->cli;
    replay = std::move(*prepared);
  }

  const bool replay_without_resume = replay && !cli.resume;
  // For example, `--hidden --frames 5` is refused for lack of --settings. --resume is read from
  // the replaced command line when a replay is given.
  if (cli.hidden && !replay_without_resume && (!cli.frames || !cli.settings)) {
    return stop("--hidden requires --frames and --settings (a --replay-session without --resume needs neither)");
  }

  if (interactive && services.send_crash_reports) services.send_crash_reports(cli, services.logs_folder);

  Path data_dir;
  {
    auto outcome = services.launcher(cli);
    if (std::holds_alternative<launcher_startup::Quit>(outcome)) return 0;
    if (const auto* failure = std::get_if<launcher_startup::Failure>(&outcome)) {
      // A launcher smoke run asks for the box as well, even when the run is not interactive.
      report_failure(interactive || cli.launcher_smoke_ms.has_value(), failure->text, services.show_error);
      return 1;
    }
    data_dir = std::get<launcher_startup::Play>(outcome).data_dir;
  }

  RecordingInputs recording_inputs;
  recording_inputs.cli = &cli;
  recording_inputs.interactive = interactive;
  recording_inputs.arguments = arguments;
  recording_inputs.data_dir = data_dir;
  recording_inputs.logs_folder = services.logs_folder;
  if (replay) {
    recording_inputs.replaying = replay->path;
    recording_inputs.replayed_command_line = *replay->replay.args;
  }
  auto recording = set_up_recording(recording_inputs);
  if (!recording) {
    // The message is printed before the log is released, and the code is kept so that the release
    // can still happen before returning.
    const std::uint8_t code = stop(recording.error().message);
    if (recording.error().log) session_log::release(*recording.error().log);
    return code;
  }
  // Both names refer into `recording`, which therefore has to stay alive and in place until the
  // end of the run.
  auto& session_log = recording->log;
  const auto& files = recording->files;

  // Crash logs now go next to the session log and name the whole run.
  install(crash_context(session_log ? session_log->path().parent_path() : services.logs_folder, arguments, data_dir,
                        session_log ? std::optional(session_log->path()) : std::nullopt,
                        files ? std::optional(files->replay) : std::nullopt));

  std::optional<session_log::OutputTail> tail;
  if (session_log) {
    fmt::print(stderr, "Session log: {}\n", display(session_log->path()));
  } else if (auto started = session_log::OutputTail::start()) {
    tail = std::move(*started);
  }

  std::optional<EndReport> report;
  // The inputs carry raw pointers to `files`, the replay and `cli`, so this call must come before
  // the replay is moved away below.
  auto probe = services.probe_run({arguments, recording->command_line, files ? &*files : nullptr,
                                   replay ? &replay->replay : nullptr, &cli, data_dir});
  // A plain failure of a non-interactive run without a session log leaves no crash log. A panic
  // leaves one regardless.
  const bool worthy = session_log.has_value() || interactive;
  if (!probe) {
    report = failed(probe.error(), worthy);
  } else {
    RunRequest request = run_request(cli, data_dir, std::move(*probe));
    if (files) {
      request.probe.recording = RecordingRequest{files->replay, files->settings, files->saves, recording->command_line};
    }
    if (replay) hand_to_probe_run(std::move(*replay), request.probe);
    if (services.crash_notes) request.hooks.crash_notes = services.crash_notes();
    report = run_guarded(services.run_game, std::move(request), worthy);
  }

  // The console sees the process's own streams again before anything else is said.
  if (tail) session_log::release(*tail);
  if (session_log) {
    session_log::release(*session_log);
    fmt::print(stderr, "Session log written: {}\n", display(session_log->path()));
  }

  if (!report) return 0;
  std::optional<Path> written;
  if (report->crash_log_worthy) {
    // Comes after the streams are released, so the announcement reaches the console. If writing
    // yields no path, the box is still shown, with an empty path.
    written = crash_log::write(report->lines);
    if (written) fmt::print(stderr, "Crash log written: {}\n", display(*written));
  }
  if (interactive && services.show_error) services.show_error(box_text(report->message, written));
  return 1;
}

}  // namespace qel_game::play
