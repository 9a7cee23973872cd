/*
 * Turns the argument list into a `Cli` record, or into an exit code with the text to print.
 * `parse_command_line` builds a `Declared`, whose constructor registers the subcommands and
 * options with CLI11, rewrites `--session-log`, parses, and calls `collect` to fill the record.
 * Validators check the text during the parse and `collect` converts the same text again, so its
 * conversions rely on those checks having passed. `Cli::probe_run` is a separate later step that
 * reads the named input files and creates the logs.
 */
#include "qel_game/main/cli.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "qel_game/diagnostics/probe/event_log.hpp"
#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "qel_game/diagnostics/probe/scripted_keys.hpp"
#include "qel_game/diagnostics/probe/start_state.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"

namespace qel_game {

namespace {

constexpr std::uint64_t kU32Max = 0xffffffffu;
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// Reads a decimal number with an optional leading "+", no other sign, no base prefix.
std::expected<std::uint64_t, std::string> parse_decimal(std::string_view text, std::uint64_t max) {
  // One plus sign is dropped: "+5" reads as 5, "++5" fails on the second sign as a bad digit, and
  // "+" alone is reported as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::uint64_t value = 0;
  // An overflow is noted rather than returned, so the scan reaches the end and a bad character
  // after too many digits is still reported as an invalid digit.
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether value * 10 + digit would pass the 64-bit limit without computing it. For
    // 18446744073709551615 the last step compares 1844674407370955161 with (max − 5) / 10, which
    // is equal and passes; a final 6 lowers the bound by one and is refused.
    if (value > (kU64Max - digit) / 10) too_large = true;
    if (!too_large) value = value * 10 + digit;
  }
  if (too_large || value > max) return std::unexpected("number too large to fit in target type");
  return value;
}

// CLI11 takes an empty string from a validator as acceptance and other text as the error. The
// number itself is thrown away here, and the empty description adds nothing to the help. `max` is
// captured by value because the validator outlives this call.
CLI::Validator number_check(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& value) -> std::string {
        auto parsed = parse_decimal(value, max);
        return parsed ? std::string() : parsed.error();
      },
      "");
}

// Parses against the 32-bit limit first, so the two failures read differently: with a `max` of 3,
// "4" is "not in 0..=3", while 5000000000 is too large for the type.
CLI::Validator range_check(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& value) -> std::string {
        auto parsed = parse_decimal(value, kU32Max);
        if (!parsed) return parsed.error();
        if (*parsed > max) return fmt::format("{} is not in 0..={}", *parsed, max);
        return {};
      },
      "");
}

std::expected<std::uint32_t, std::string> parse_fixed_step(std::string_view text) {
  auto parsed = parse_decimal(text, kU32Max);
  if (!parsed) return std::unexpected(parsed.error());
  // 8000 and 16000 pass, 7000 is too short and 8500 is not a whole millisecond. The cast below
  // loses nothing because the parse was already limited to 32 bits.
  if (*parsed < 8000 || *parsed % 1000 != 0)
    return std::unexpected("a whole number of milliseconds of at least 8000 microseconds");
  return static_cast<std::uint32_t>(*parsed);
}

std::expected<std::pair<std::uint64_t, Path>, std::string> parse_snapshot_at(std::string_view text) {
  // The first colon splits the text, so the path may hold more of them: "120:C:/end.png" is frame
  // 120 and path "C:/end.png".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected("expected FRAME:PATH, for example 120:end.png");
  auto frame = parse_decimal(text.substr(0, colon), kU64Max);
  // Frame 0 is refused because frames are counted from 1, and a frame number that cannot be parsed
  // gets the same message.
  if (!frame || *frame == 0) return std::unexpected("FRAME must be a positive frame number");
  const auto path = text.substr(colon + 1);
  if (path.empty()) return std::unexpected("PATH is empty");
  return std::pair{*frame, Path(std::string(path))};
}

// Makes a validator from a parser that returns `std::expected` with a text error. The parsed value
// is dropped, and `collect` calls the same parser again to get it.
template <class F>
CLI::Validator reason_check(F parse) {
  return CLI::Validator(
      [parse](std::string& value) -> std::string {
        auto parsed = parse(value);
        return parsed ? std::string() : parsed.error();
      },
      "");
}

// One accepted word of an option and its line in the help.
struct EnumValue {
  std::string_view name;
  std::string_view help;
};

// The order of the rows matters: `enum_from` casts a row's index to `OverlayDepthPolicyArg`, so
// `terrain-recede` at index 1 becomes the enumerator with value 1. Rows and enumerators have to be
// added or moved together.
constexpr std::array<EnumValue, 3> kOverlayDepthPolicies = {{
    {"decal-offset", "Previous port workaround: overlay-side LEQUAL plus a small polygon offset"},
    {"terrain-recede", "Recede the opaque terrain fill so later overlays win ties (retail painter)"},
    {"overlay-always", "Diagnosis only: terrain-conformant overlay faces skip the depth test"},
}};

// The same rule holds here for `ControllerLayoutArg`: the row's index is the enumerator's value.
constexpr std::array<EnumValue, 3> kControllerLayouts = {{
    {"pc-original", "Retail PC: the pad is a joystick that only flies the craft"},
    {"console-original", "The console release's bindings, on every screen"},
    {"remastered", "The port's modern layout, menus included"},
}};

// Builds the help from the same table that `one_of` checks against, so the listed words and the
// accepted words cannot drift apart.
template <std::size_t N>
std::string with_values(std::string_view help, const std::array<EnumValue, N>& values) {
  std::string text(help);
  text += "\n\nPossible values:";
  for (const auto& v : values) text += fmt::format("\n- {}: {}", v.name, v.help);
  return text;
}

template <std::size_t N>
CLI::Validator one_of(const std::array<EnumValue, N>& values) {
  // The table is copied into the validator. The comparison is exact, so a different case or a
  // shortened word is refused, with the accepted words listed in the error.
  return CLI::Validator(
      [values](std::string& value) -> std::string {
        for (const auto& v : values)
          if (v.name == value) return {};
        std::string names;
        for (const auto& v : values) names += fmt::format("{}{}", names.empty() ? "" : ", ", v.name);
        return fmt::format("invalid value '{}' [possible values: {}]", value, names);
      },
      "");
}

template <class E, std::size_t N>
E enum_from(const std::string& text, const std::array<EnumValue, N>& values) {
  for (std::size_t i = 0; i < N; ++i)
    if (values[i].name == text) return static_cast<E>(i);
  // Reached when no row matches. `collect` passes text that `one_of` has already accepted, so this
  // is a fallback for other callers.
  return static_cast<E>(0);
}

// The declared command: subcommands first, then the run options in help order.
struct Declared {
  CLI::App app{"Kalto game runtime and tools", "qel-game"};
  // The subcommands belong to `app`; these pointers let `collect` ask which one was parsed.
  CLI::App* verify = nullptr;
  CLI::App* install = nullptr;
  CLI::App* extract_music = nullptr;
  CLI::App* ovl = nullptr;
  CLI::App* init = nullptr;

  // Subcommand values.
  std::string verify_dir = ".";
  // CLI11 stores parsed values through references to these members, so a `Declared` has to stay at
  // one address from its construction until `collect` has read them.
  std::string install_image, install_destination;
  bool install_no_music = false, install_assets_only = false;
  std::string extract_image, extract_data_dir;
  std::string ovl_path;
  // The level and the variant are kept as text: an empty level means that none was given, and both
  // are converted in `collect`.
  std::string init_dir = ".", init_level, init_variant = "1";

  Declared() {
    app.set_help_flag("-h,--help", "Print help");
    // At most one subcommand; with none, the arguments are run options for the game itself.
    app.require_subcommand(0, 1);
    // Flags take no value to switch them off: `--hidden=false` is an error instead of a quiet
    // "off".
    app.option_defaults()->disable_flag_override();

    verify = app.add_subcommand("verify", "Verify all retail assets and any installation checksum manifest");
    verify->add_option("DATA_DIR", verify_dir)->type_name("")->capture_default_str();

    install = app.add_subcommand("install", "Install the port and retail assets from a BIN/CUE or ISO image");
    install->add_option("IMAGE", install_image)->required()->type_name("");
    install->add_option("DESTINATION", install_destination)->required()->type_name("");
    install->add_flag("--no-music", install_no_music, "Copy data without extracting CD music")
        ->disable_flag_override();
    install->add_flag("--assets-only", install_assets_only, "Install data only, without copying this executable")
        ->disable_flag_override();

    extract_music =
        app.add_subcommand("extract-music", "Extract numbered lossless CD music into an installation's cdaudio folder");
    extract_music->add_option("IMAGE", extract_image)->required()->type_name("");
    extract_music->add_option("--data-dir", extract_data_dir)->required()->type_name("DATA_DIR");

    ovl = app.add_subcommand("ovl", "Load and inspect a single OVL file");
    ovl->add_option("PATH", ovl_path, "Path to a Kalto OVL file")->required()->type_name("");

    init = app.add_subcommand("init", "Initialize full game session from a Kalto data directory");
    init->add_option("DATA_DIR", init_dir, "Path to the Kalto data directory (containing PRELOAD.DAT and Overlay/)")
        ->type_name("")
        ->capture_default_str();
    init->add_option("LEVEL", init_level, "Optionally load a specific level by ID")
        ->type_name("")
        ->check(number_check(kU32Max));
    // The accepted range is 0 to 3, the tiers listed in the help.
    init->add_option("VARIANT", init_variant,
                     "Common system resource/display tier: 0=320x240 low, 1=640x480 high, 2=800x600, 3=1024x768")
        ->type_name("")
        ->capture_default_str()
        ->check(range_check(3));

    for (CLI::App* sub : {verify, install, extract_music, ovl, init}) sub->set_help_flag("-h,--help", "Print help");

    path("--data-dir", "DATA_DIR",
         "Asset root for direct diagnostic runs. Normal launcher Play requires PRELOAD.DAT and Overlay beside this "
         "executable. Saves stay beside the executable (in the --settings folder when one is given) even when a "
         "diagnostic run uses another asset root");
    auto* launcher = flag("--launcher", "Open the pre-game launcher even when automatic launch is enabled");
    auto* no_launcher = flag("--no-launcher", "Start directly with validated game data (also used by debug runs)");
    // Giving both is a parse error, whichever comes first, so `collect` does not have to choose
    // between them.
    launcher->excludes(no_launcher);
    path("--launcher-state", "PATH", "Override the launcher preference file for a portable/test session");
    // The empty group keeps the option out of the help; it is still parsed and checked.
    app.add_option("--launcher-smoke-ms")
        ->type_name("LAUNCHER_SMOKE_MS")
        ->check(number_check(kU64Max))
        ->group("");
    auto* level = option("--level",
                                 "Global gameplay overlay. When passed, skip the AVI and menu and load this overlay "
                                 "immediately (debug). First world (Level 1) is 13. Later IDs are other campaign "
                                 "worlds, not a 1-based mission index; they do not inject the persistent player. Omit "
                                 "this flag for the normal intro/menu path; New Game still enters overlay 13")
                      ->type_name("LEVEL")
                      ->check(number_check(kU32Max));
    // `default_str` is text for the help. Without the option, `collect` leaves the renderer that
    // `Cli` starts with.
    option("--renderer", "Renderer backend: auto, opengl, software")
        ->type_name("RENDERER")
        ->default_str("auto");
    flag("--skip-intro", "Skip the intro video and go straight to the menu");
    flag("-v,--verbose", "Enable verbose logging to stderr");
    path("--vtol-trace", "PATH",
         "Write ordinary VTOL controller/force/environment stages as JSONL. This is a matched-run RE diagnostic; it "
         "never changes simulation");
    option("--overlay-depth-policy",
                   with_values("Controlled depth policy for ground-surface overlays (RENDER_PIPELINE.md). "
                               "Presentation-only. Omitted uses retail painter analogue (`terrain-recede`)",
                               kOverlayDepthPolicies))
        ->type_name("OVERLAY_DEPTH_POLICY")
        ->check(one_of(kOverlayDepthPolicies));
    option("--controller-layout",
                   with_values("Game-controller layout for this run, overriding the saved one (`controller_layout` in "
                               "port-config.json)",
                               kControllerLayouts))
        ->type_name("CONTROLLER_LAYOUT")
        ->check(one_of(kControllerLayouts));
    option("--beam-commands",
                   "Port fix for a retail bug, on unless saved off: fire a beam command (C collects, D drops) when its "
                   "80-ms countdown lands exactly on zero, which every frame does at retail's 125-fps cap. `false` "
                   "restores retail's countdown for this run (`fixes.beam_commands` in port-config.json)")
        ->type_name("BOOL")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
              return v == "true" || v == "false" ? "" : "invalid value '" + v + "' [possible values: true, false]";
            },
            ""));
    auto* settings = path("--settings", "DIR",
                          "Portable settings folder: its settings.json and port-config.json are the only settings "
                          "read and written. The registry is untouched");
    auto* width = option("--width",
                                 "Window size in physical pixels, saved like the Display menu's choice (requires "
                                 "--height and --settings)")
                      ->type_name("WIDTH")
                      ->check(number_check(kU32Max));
    auto* height = option("--height", "See --width")->type_name("HEIGHT")->check(number_check(kU32Max));
    // Both sizes need each other and the settings folder, so a lone `--width` stops at the parse
    // and a size is not saved outside a portable folder.
    width->needs(height)->needs(settings);
    height->needs(width)->needs(settings);
    flag("--hidden",
         "Keep the game window hidden: silent, windowed and deaf to controllers. Requires --frames and --settings, so "
         "a test run ends and never changes the registry; a --replay-session without --resume needs neither");
    option("--frames", "Stop after this many frames")->type_name("N")->check(number_check(kU64Max));
    option("--fixed-step-micros",
                   "Advance the clock by this many microseconds a frame instead of the real time: whole milliseconds "
                   "of at least 8000 (retail's 125-fps cap). Frames then run as fast as they draw, the same on every "
                   "run")
        ->type_name("MICROS")
        ->check(reason_check(parse_fixed_step));
    path("--snapshot", "PATH", "Save the last presented frame as a PNG when the run ends (in a launcher smoke run, the launcher window's)");
    // Each use takes one value and `TakeAll` keeps them all, where a single-value option would not
    // accept a repeat.
    option("--snapshot-at",
                   "Save frame FRAME (counted from 1, as --frames counts) as a PNG at PATH; repeat for several frames "
                   "of one run")
        ->type_name("FRAME:PATH")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(reason_check(parse_snapshot_at));
    path("--input-replay", "FILE",
         "Scripted keys: a JSON list of {\"frame\", \"key\", \"pressed\"} with SDL key names (Up, Space, Return, Tab, "
         "Right Shift, A), each arriving with its frame's own events");
    auto* start = path("--start", "STATE",
                       "Start in gameplay from STATE, a JSON file: {\"save\": FILE} plays a native save (a copy of "
                       "Slot02, say); {\"level\": N} plays global overlay N, with an optional raw \"position\": [x, y, "
                       "z] and \"heading\", and with a position, \"velocity\": [x, y, z] and \"attitude\": [pitch, "
                       "roll]");
    // A start state chooses its own level or save, so a second level from `--level` would
    // contradict it.
    start->excludes(level);
    path("--event-log", "FILE",
         "Write each frame's clock, the player's state and the entities that appeared or went, as JSON lines, to FILE");
    path("--actor-log", "FILE",
         "Write every live entity's id, type, position and health each frame, one JSON line a frame, to FILE");
    // Zero or one value: the bare option is valid and means the default folder. That makes a
    // following word ambiguous, which `bind_session_log_folder` settles before the parse.
    option("--session-log",
                   "Log this session for a bug report: everything the game prints goes to DIR/run-<local time>.log "
                   "(default: logs beside the executable). Beside it: run-<time>.replay (every input, for "
                   "--replay-session) and copies of the settings and saves the session started from")
        ->type_name("[DIR]")
        ->expected(0, 1);
    auto* replay = path("--replay-session", "FILE",
                        "Replay a recorded run-<time>.replay: its command line, clock, keys, mouse and controllers, "
                        "from copies of its settings and saves. This run's --hidden, --frames, --snapshot, "
                        "--snapshot-at, --event-log, --actor-log, --session-log, --data-dir and a non-auto --renderer "
                        "still apply. The game ends where the recording does");
    flag("--resume",
         "With --replay-session: when the recording ends, the game goes on with the live clock, keys and controllers, "
         "so a crashed session can be played on from where it ended. Saves go to the replay's own copy")
        ->needs(replay);
    flag("--crash-test",
         "A deliberate panic once the run's settings are kept, before it reads any save: a check of the crash log and "
         "the crash reports")
        ->group("");
  }

  CLI::Option* flag(const std::string& name, const std::string& help) {
    return app.add_flag(name, help)->disable_flag_override();
  }
  // Binds no variable: the empty callback leaves the text inside the CLI11 option, where `value`
  // reads it after the parse. Validators attached to the option still run.
  CLI::Option* option(const std::string& name, const std::string& help) {
    return app.add_option(name, CLI::callback_t{}, help, false);
  }
  // An option whose value is a path. Whether the path exists is not checked here.
  CLI::Option* path(const std::string& name, const std::string& value_name, const std::string& help) {
    return option(name, help)->type_name(value_name);
  }

  // `get_option` throws for a name that was not declared, so the names used in `collect` must
  // match the constructor's exactly.
  bool given(const std::string& name) const { return app.get_option(name)->count() > 0; }
  std::optional<std::string> value(const std::string& name) const {
    const auto* opt = app.get_option(name);
    if (opt->count() == 0 || opt->results().empty()) return std::nullopt;
    // The last value wins where there are several, so `--snapshot-at` is read from `results()`
    // directly instead.
    return opt->results().back();
  }
  std::optional<Path> path_value(const std::string& name) const {
    auto v = value(name);
    return v ? std::optional<Path>(*v) : std::nullopt;
  }
  template <class T>
  std::optional<T> number(const std::string& name) const {
    auto v = value(name);
    if (!v) return std::nullopt;
    // The cast to `T` is not checked here. It relies on the option's `number_check` having used
    // the limit of the same type, as `--level` does with the 32-bit one.
    return static_cast<T>(parse_decimal(*v, kU64Max).value_or(0));
  }

  Cli collect() const {
    Cli cli;
    // At most one branch applies, since the parse admits one subcommand; with none, `cli.command`
    // keeps its initial value.
    if (verify->parsed()) {
      cli.command = Command{Command::Verify{verify_dir}};
    } else if (install->parsed()) {
      cli.command = Command{Command::Install{install_image, install_destination, install_no_music, install_assets_only}};
    } else if (extract_music->parsed()) {
      cli.command = Command{Command::ExtractMusic{extract_image, extract_data_dir}};
    } else if (ovl->parsed()) {
      cli.command = Command{Command::Ovl{ovl_path}};
    } else if (init->parsed()) {
      Command::Init c{init_dir, std::nullopt, 1};
      // The result can be dereferenced because `number_check` accepted this same text with the
      // same limit.
      if (!init_level.empty()) c.level = static_cast<std::uint32_t>(*parse_decimal(init_level, kU32Max));
      c.variant = static_cast<std::uint32_t>(parse_decimal(init_variant, 3).value_or(1));
      cli.command = Command{c};
    }

    cli.data_dir = path_value("--data-dir");
    cli.launcher = given("--launcher");
    cli.no_launcher = given("--no-launcher");
    cli.launcher_state = path_value("--launcher-state");
    cli.launcher_smoke_ms = number<std::uint64_t>("--launcher-smoke-ms");
    cli.level = number<std::uint32_t>("--level");
    if (auto r = value("--renderer")) cli.renderer = *r;
    cli.skip_intro = given("--skip-intro");
    cli.verbose = given("--verbose");
    cli.vtol_trace = path_value("--vtol-trace");
    // Assigned when the option is present, so a run that did not ask for a policy can still be
    // told from one that named the default.
    if (auto v = value("--overlay-depth-policy"))
      cli.overlay_depth_policy = enum_from<OverlayDepthPolicyArg>(*v, kOverlayDepthPolicies);
    if (auto v = value("--controller-layout"))
      cli.controller_layout = enum_from<ControllerLayoutArg>(*v, kControllerLayouts);
    if (auto v = value("--beam-commands")) cli.beam_commands = *v == "true";
    cli.settings = path_value("--settings");
    cli.width = number<std::uint32_t>("--width");
    cli.height = number<std::uint32_t>("--height");
    cli.hidden = given("--hidden");
    cli.frames = number<std::uint64_t>("--frames");
    if (auto v = value("--fixed-step-micros")) cli.fixed_step_micros = parse_fixed_step(*v).value_or(0);
    // Every use is kept in command-line order: `--snapshot-at 1:a.png --snapshot-at 5:b.png` gives
    // two entries, frame 1 and then frame 5.
    for (const auto& v : app.get_option("--snapshot-at")->results())
      if (auto pair = parse_snapshot_at(v)) cli.snapshot_at.push_back(*pair);
    cli.snapshot = path_value("--snapshot");
    cli.input_replay = path_value("--input-replay");
    cli.start = path_value("--start");
    cli.event_log = path_value("--event-log");
    cli.actor_log = path_value("--actor-log");
    if (given("--session-log")) {
      // A bare `--session-log` counts as given but brings no folder, and is stored as an empty
      // `optional<Path>`.
      auto folder = value("--session-log");
      cli.session_log = folder && !folder->empty() ? std::optional<Path>(*folder) : std::optional<Path>();
    }
    cli.replay_session = path_value("--replay-session");
    cli.resume = given("--resume");
    cli.crash_test = given("--crash-test");
    return cli;
  }
};

// Run options that take exactly one value.
constexpr std::array<std::string_view, 21> kValuedOptions = {
    "--data-dir", "--launcher-state", "--launcher-smoke-ms", "--level",     "--renderer",
    "--vtol-trace", "--overlay-depth-policy", "--controller-layout", "--beam-commands", "--settings",
    "--width",    "--height",         "--frames",            "--fixed-step-micros", "--snapshot",
    "--snapshot-at", "--input-replay", "--start",            "--event-log", "--actor-log",
    "--replay-session",
};

// `--session-log WORD` takes WORD as its folder even when WORD is a subcommand
// name; the parser would otherwise take WORD for the subcommand. Only the run
// options before the subcommand are looked at.
std::vector<std::string> bind_session_log_folder(std::span<const std::string> args) {
  std::vector<std::string> out(args.begin(), args.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string& a = out[i];
    // What follows "--" is positional, so a `--session-log` there is no option and is left alone.
    if (a == "--") break;
    if (a == "--session-log") {
      // `--session-log verify` becomes the single word `--session-log=verify`, and the loose
      // `verify` is erased so that it cannot start the subcommand. In `--session-log --hidden` the
      // next word is an option, so the bare form stays.
      if (i + 1 < out.size() && !out[i + 1].starts_with("-")) {
        out[i] = "--session-log=" + out[i + 1];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      }
      continue;
    }
    // Steps over the option's value, so that the `install` in `--data-dir install` does not end
    // the scan as if it were the subcommand. A new option with a value has to be added to
    // `kValuedOptions` for this to work.
    if (std::find(kValuedOptions.begin(), kValuedOptions.end(), a) != kValuedOptions.end()) {
      ++i;
      continue;
    }
    // Flags and forms such as `--level=13` begin with a dash and carry no separate value, so the
    // scan moves on past them.
    if (!a.starts_with("-")) break;  // the subcommand (or a stray word the parser rejects)
  }
  return out;
}

}  // namespace

std::expected<Cli, CliExit> parse_command_line(std::span<const std::string> args) {
  Declared declared;
  std::vector<std::string> reversed = bind_session_log_folder(args);
  // CLI11's vector overload takes its arguments from the back, so the list has to be handed over
  // in reverse.
  std::reverse(reversed.begin(), reversed.end());
  try {
    declared.app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    // Asking for help arrives as an exception too. Its type derives from `ParseError`, so this
    // handler has to stand before the general one, or help would exit with code 2. The text is
    // collected in strings, and printing is left to the caller.
    std::ostringstream out, err;
    declared.app.exit(e, out, err);
    return std::unexpected(CliExit{0, out.str(), err.str()});
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    declared.app.exit(e, out, err);
    // Every usage error exits with 2; the code that CLI11's own `exit` returns is not used.
    return std::unexpected(CliExit{2, out.str(), err.str()});
  }
  return declared.collect();
}

std::string help_text() {
  // The help needs the declarations but no parse, so a fresh set is built for it.
  Declared declared;
  return declared.app.help();
}

// Builds the run's settings from the parsed options and stops at the first file that fails, with a
// text that in most cases names the file or option.
std::expected<probe::ProbeRun, std::string> Cli::probe_run(std::span<const std::string> args) const {
  probe::ProbeRun run;
  // An unset environment variable reaches `new_game_after_ticks` as a null pointer.
  run.new_game_after_ticks = probe::new_game_after_ticks(std::getenv(probe::NEW_GAME_AFTER_TICKS.data()));

  run.settings = settings;
  // A window size needs both numbers; with one of them missing it stays unset.
  if (width && height) run.window_size = std::pair{*width, *height};
  run.final_snapshot = snapshot;
  run.frame_snapshots = snapshot_at;

  // Three steps can fail: reading the file, parsing its JSON and converting the keys. The first
  // two errors get the file's path in front, and the third is passed on as it comes.
  if (input_replay) {
    auto text = session_log::read_text(*input_replay);
    if (!text) return std::unexpected(input_replay->string() + ": " + text.error());
    auto keys = probe::parse_scripted_keys(*text);
    if (!keys) return std::unexpected(input_replay->string() + ": " + keys.error());
    auto converted = probe::InputReplay::from_keys(*keys);
    if (!converted) return std::unexpected(std::move(converted.error()));
    run.scripted_keys = std::move(*converted);
  }

  if (start) {
    auto state = probe::read_start_state(*start);
    if (!state) return std::unexpected(std::move(state.error()));
    run.start_state = std::move(*state);
  }

  // The logs are created after the script and the start state have been read, so a mistake in
  // either input returns before a log file is made. `args` goes along to both logs.
  if (event_log) {
    auto log = probe::EventLog::create(*event_log, args);
    if (!log) return std::unexpected("--event-log " + event_log->string() + ": " + log.error());
    run.event_log.emplace(std::move(*log));
  }
  if (actor_log) {
    auto log = probe::EventLog::create(*actor_log, args);
    if (!log) return std::unexpected("--actor-log " + actor_log->string() + ": " + log.error());
    run.actor_log.emplace(std::move(*log));
  }

  run.frame_limit = frames;
  run.fixed_step_us = fixed_step_micros;
  run.hidden = hidden;
  run.crash_test = crash_test;
  return run;
}

}  // namespace qel_game
