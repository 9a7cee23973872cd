/*
 * Checks parse_command_line purely through argument vectors: which lines it accepts, which it
 * rejects and what its help text holds. Accepted lines go through parsed and are compared with the
 * fields of the returned Cli. Rejected lines and help requests go through parse, because both come
 * back as a CliExit in the error branch and differ in exit code and in which text is filled. Paths
 * such as D or img.cue are only placeholders, so the tests rely on the parser storing paths
 * without requiring them to exist.
 */
#include "qel_game/main/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_game::cli_test {
namespace {

// Owns the strings for the length of the call, since parse_command_line sees them only through a
// span. The result may outlive them because Cli and CliExit hold their own strings and paths.
std::expected<Cli, CliExit> parse(std::vector<std::string> args) { return parse_command_line(args); }

// A rejected line is recorded as a test failure with the parser's message, and the caller then
// gets a default Cli.
Cli parsed(std::vector<std::string> args) {
  auto cli = parse(args);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(cli) << (cli ? "" : cli.error().err);
  return cli ? *cli : Cli{};
}

TEST(CommandLine, NoArgumentsIsAPlainRun) {
  Cli cli = parsed({});
  EXPECT_FALSE(cli.command);
  EXPECT_FALSE(cli.launcher || cli.no_launcher || cli.skip_intro || cli.verbose || cli.hidden || cli.resume ||
               cli.crash_test);
  EXPECT_EQ(cli.renderer, "auto");
  EXPECT_TRUE(cli.snapshot_at.empty());
  EXPECT_FALSE(cli.session_log);
  // These optionals are tested for presence, not value: a given 0 would count as set.
  EXPECT_FALSE(cli.level || cli.frames || cli.width || cli.data_dir || cli.beam_commands);
}

TEST(CommandLine, EveryOptionLandsInItsField) {
  // --no-launcher and --start are left out because they exclude --launcher and --level. --width,
  // --height and --settings appear together, as do --resume and --replay-session, because the
  // parser rejects them when their partners are missing.
  Cli cli = parsed({"--data-dir", "D", "--launcher", "--launcher-state", "L", "--launcher-smoke-ms", "+18446744073709551615",
                    "--level", "4294967295", "--renderer", "nonsense", "--skip-intro", "-v", "--vtol-trace", "T",
                    "--overlay-depth-policy", "overlay-always", "--controller-layout", "console-original",
                    "--beam-commands", "false", "--settings", "S", "--width", "0", "--height", "600", "--hidden",
                    "--frames", "7", "--fixed-step-micros", "+9000", "--snapshot", "P", "--snapshot-at",
                    "120:C:\\shots\\a.png", "--input-replay", "I", "--event-log", "E", "--actor-log", "A",
                    "--session-log", "--replay-session", "R", "--resume", "--crash-test"});
  EXPECT_EQ(cli.data_dir, Path("D"));
  EXPECT_TRUE(cli.launcher);
  EXPECT_EQ(cli.launcher_state, Path("L"));
  // The largest 64-bit value, 2^64 - 1, given with a leading plus sign, which the number parser
  // accepts.
  EXPECT_EQ(cli.launcher_smoke_ms, 18446744073709551615ull);
  EXPECT_EQ(cli.level, 4294967295u);
  // The parser keeps an unknown renderer name as it stands instead of rejecting it.
  EXPECT_EQ(cli.renderer, "nonsense");
  EXPECT_TRUE(cli.skip_intro);
  EXPECT_TRUE(cli.verbose);
  EXPECT_EQ(cli.vtol_trace, Path("T"));
  EXPECT_EQ(cli.overlay_depth_policy, OverlayDepthPolicyArg::OverlayAlways);
  EXPECT_EQ(cli.controller_layout, ControllerLayoutArg::ConsoleOriginal);
  // Holds only if the option was given: an empty optional does not compare equal to false.
  EXPECT_EQ(cli.beam_commands, false);
  EXPECT_EQ(cli.settings, Path("S"));
  EXPECT_EQ(cli.width, 0u);
  EXPECT_EQ(cli.height, 600u);
  EXPECT_TRUE(cli.hidden);
  EXPECT_EQ(cli.frames, 7u);
  EXPECT_EQ(cli.fixed_step_micros, 9000u);
  EXPECT_EQ(cli.snapshot, Path("P"));
  ASSERT_EQ(cli.snapshot_at.size(), 1u);
  EXPECT_EQ(cli.snapshot_at[0].first, 120u);
  // Only the first colon separates frame from path, so 120:C:\shots\a.png gives 120 and a path
  // that keeps its drive colon.
  EXPECT_EQ(cli.snapshot_at[0].second, Path("C:\\shots\\a.png"));
  EXPECT_EQ(cli.input_replay, Path("I"));
  EXPECT_EQ(cli.event_log, Path("E"));
  EXPECT_EQ(cli.actor_log, Path("A"));
  ASSERT_TRUE(cli.session_log);
  // The next word was --replay-session, which is an option and so not taken as the folder: the
  // outer optional is set, the inner one empty.
  EXPECT_FALSE(*cli.session_log);
  EXPECT_EQ(cli.replay_session, Path("R"));
  EXPECT_TRUE(cli.resume);
  EXPECT_TRUE(cli.crash_test);
}

TEST(CommandLine, RejectedCommandLinesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    // Text that must occur somewhere in the error message. An empty string matches any message, so
    // such a row checks only the exit code and the empty standard output.
    const char* message_part;
  };
  // Exclusions are listed in both orders, since neither option may win by coming first. For the
  // fixed step, 7999 is below the minimum, 8001 is not a whole millisecond, and 0 is whole but too
  // small. 4294968000 is a whole number of milliseconds but exceeds 32 bits; it must be reported
  // as too large, not wrapped to 704. The row 0: has both a bad frame and an empty path, and fixes
  // that the frame is reported first.
  const Case cases[] = {
      {{"--version"}, "--version"},
      {{"--launcher", "--no-launcher"}, "excludes"},
      {{"--no-launcher", "--launcher"}, "excludes"},
      {{"--level", "13", "--start", "s.json"}, "excludes"},
      {{"--start", "s.json", "--level", "13"}, "excludes"},
      {{"--width", "800", "--height", "600"}, "--settings"},
      {{"--width", "800", "--settings", "S"}, "--height"},
      {{"--height", "600", "--settings", "S"}, "--width"},
      {{"--resume"}, "--replay-session"},
      {{"--fixed-step-micros", "7999"}, "a whole number of milliseconds of at least 8000 microseconds"},
      {{"--fixed-step-micros", "8001"}, "a whole number of milliseconds of at least 8000 microseconds"},
      {{"--fixed-step-micros", "0"}, "a whole number of milliseconds of at least 8000 microseconds"},
      {{"--fixed-step-micros", "9000x"}, "invalid digit"},
      {{"--fixed-step-micros", ""}, "empty"},
      {{"--fixed-step-micros", "4294968000"}, "too large"},
      {{"--snapshot-at", "0:a.png"}, "FRAME must be a positive frame number"},
      {{"--snapshot-at", "x:a.png"}, "FRAME must be a positive frame number"},
      {{"--snapshot-at", "a.png"}, "expected FRAME:PATH, for example 120:end.png"},
      {{"--snapshot-at", "5:"}, "PATH is empty"},
      {{"--snapshot-at", "0:"}, "FRAME must be a positive frame number"},
      {{"--beam-commands", "yes"}, "--beam-commands"},
      {{"--overlay-depth-policy", "Decal-Offset"}, "--overlay-depth-policy"},
      {{"--controller-layout", "pc_original"}, "--controller-layout"},
      {{"--level", "-1"}, "--level"},
      {{"--level", "0x10"}, "invalid digit"},
      {{"--level", "4294967296"}, "too large"},
      {{"--frames", "18446744073709551616"}, "too large"},
      {{"--skip-intro=false"}, "skip-intro"},
      {{"--level"}, "--level"},
      {{"stray"}, "stray"},
      {{"verify", "--verbose"}, "--verbose"},
      {{"verify", "a", "b"}, "b"},
      {{"init", ".", "13", "4"}, "VARIANT"},
      {{"init", ".", "-13"}, ""},
      {{"install", "only-an-image"}, "DESTINATION"},
      {{"extract-music", "img"}, "--data-dir"},
      {{"ovl"}, "PATH"},
  };
  for (const auto& c : cases) {
    auto cli = parse(c.args);
    // Fatal, because error() may not be read when a value is present. The first wrongly accepted
    // row therefore ends the test, and args[0] names it, so every row needs at least one argument.
    ASSERT_FALSE(cli) << c.args[0];
    EXPECT_EQ(cli.error().exit_code, 2) << c.args[0];
    EXPECT_NE(cli.error().err.find(c.message_part), std::string::npos) << c.args[0] << ": " << cli.error().err;
    EXPECT_TRUE(cli.error().out.empty());
  }
}

TEST(CommandLine, AcceptedEdgeValues) {
  EXPECT_EQ(parsed({"--fixed-step-micros", "8000"}).fixed_step_micros, 8000u);
  EXPECT_EQ(parsed({"--fixed-step-micros", "16000"}).fixed_step_micros, 16000u);
  EXPECT_EQ(parsed({"--level", "010"}).level, 10u);  // decimal, never octal
  EXPECT_EQ(parsed({"--beam-commands", "true"}).beam_commands, true);
  EXPECT_TRUE(parsed({"--hidden"}).hidden);  // its conditions are checked by the run, not the parser
  EXPECT_TRUE(parsed({"--width", "1", "--height", "2", "--settings", "S"}).width);
  EXPECT_TRUE(parsed({"--replay-session", "r", "--resume"}).resume);
  EXPECT_TRUE(parsed({"--verbose"}).verbose);
  // Both options are absent from the help text but still parse.
  EXPECT_TRUE(parsed({"--launcher-smoke-ms", "5", "--crash-test"}).crash_test);

  // A repeated --snapshot-at adds an entry, and the entries keep command line order.
  Cli two = parsed({"--snapshot-at", "5:a.png", "--snapshot-at", "9:b.png"});
  ASSERT_EQ(two.snapshot_at.size(), 2u);
  EXPECT_EQ(two.snapshot_at[0], (std::pair<std::uint64_t, Path>{5, "a.png"}));
  EXPECT_EQ(two.snapshot_at[1], (std::pair<std::uint64_t, Path>{9, "b.png"}));
}

TEST(CommandLine, SessionLogHasThreeStates) {
  EXPECT_FALSE(parsed({}).session_log);

  // A word starting with a dash is not taken as the folder, so -v still acts as its own option.
  Cli bare = parsed({"--session-log", "-v"});
  ASSERT_TRUE(bare.session_log);
  EXPECT_FALSE(*bare.session_log);
  EXPECT_TRUE(bare.verbose);

  Cli last = parsed({"--session-log"});
  ASSERT_TRUE(last.session_log);
  EXPECT_FALSE(*last.session_log);

  // The word after it is its folder, even when that word names a subcommand.
  Cli word = parsed({"--session-log", "verify"});
  // Both levels must be set before the double dereference below.
  ASSERT_TRUE(word.session_log && *word.session_log);
  EXPECT_EQ(**word.session_log, Path("verify"));
  EXPECT_FALSE(word.command);

  // The option takes at most one word: logs becomes the folder, and ovl is free to start the
  // subcommand.
  Cli then_command = parsed({"--session-log", "logs", "ovl", "x.ovl"});
  EXPECT_EQ(**then_command.session_log, Path("logs"));
  ASSERT_TRUE(then_command.command);
  EXPECT_TRUE(std::holds_alternative<Command::Ovl>(then_command.command->value));
}

TEST(CommandLine, Subcommands) {
  // std::get throws if the variant holds another alternative, so a wrongly chosen subcommand fails
  // the test here.
  auto verify = std::get<Command::Verify>(parsed({"verify"}).command->value);
  EXPECT_EQ(verify.data_dir, Path("."));

  auto init = std::get<Command::Init>(parsed({"init"}).command->value);
  EXPECT_EQ(init.data_dir, Path("."));
  EXPECT_FALSE(init.level);
  EXPECT_EQ(init.variant, 1u);

  // The arguments are positional, so a level can only follow an explicit data directory.
  init = std::get<Command::Init>(parsed({"init", ".", "13"}).command->value);
  EXPECT_EQ(init.level, 13u);
  EXPECT_EQ(init.variant, 1u);
  init = std::get<Command::Init>(parsed({"init", ".", "+13", "+3"}).command->value);
  EXPECT_EQ(init.level, 13u);
  EXPECT_EQ(init.variant, 3u);

  auto install =
      std::get<Command::Install>(parsed({"install", "img.cue", "dest", "--no-music", "--assets-only"}).command->value);
  EXPECT_EQ(install.image, Path("img.cue"));
  EXPECT_EQ(install.destination, Path("dest"));
  EXPECT_TRUE(install.no_music && install.assets_only);

  auto music = std::get<Command::ExtractMusic>(parsed({"extract-music", "i.iso", "--data-dir", "d"}).command->value);
  EXPECT_EQ(music.image, Path("i.iso"));
  EXPECT_EQ(music.data_dir, Path("d"));

  // Run options before the subcommand stay in the record.
  Cli cli = parsed({"--verbose", "ovl", "a.ovl"});
  // This works in one direction only: verify --verbose is among the rejected lines above.
  EXPECT_TRUE(cli.verbose);
  EXPECT_EQ(std::get<Command::Ovl>(cli.command->value).path, Path("a.ovl"));
}

TEST(CommandLine, HelpListsVisibleOptionsInOrder) {
  auto help = parse({"--help"});
  // Help is not a run, so it arrives as an error even though its exit code is 0.
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().exit_code, 0);
  const std::string& text = help.error().out;
  EXPECT_TRUE(help.error().err.empty());
  EXPECT_NE(text.find("Kalto game runtime and tools"), std::string::npos);
  EXPECT_EQ(text.find("--launcher-smoke-ms"), std::string::npos);
  EXPECT_EQ(text.find("--crash-test"), std::string::npos);
  EXPECT_EQ(text.find("--version"), std::string::npos);

  // The trailing space in two of the names keeps them from matching the start of --launcher-state
  // and --snapshot-at.
  const char* in_order[] = {
      "--data-dir",        "--launcher ",      "--no-launcher",  "--launcher-state", "--level",
      "--renderer",        "--skip-intro",     "--verbose",      "--vtol-trace",     "--overlay-depth-policy",
      "--controller-layout", "--beam-commands", "--settings",    "--width",          "--height",
      "--hidden",          "--frames",         "--fixed-step-micros", "--snapshot ", "--snapshot-at",
      "--input-replay",    "--start",          "--event-log",    "--actor-log",      "--session-log",
      "--replay-session",  "--resume",         "verify",         "install",          "extract-music",
      "ovl",               "init",
  };
  std::size_t at = 0;
  for (const char* name : in_order) {
    const std::size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    // The next search starts at this match, so a name that occurs only earlier in the text counts
    // as missing.
    at = found;
  }
  // Each description must appear unbroken, so wrapping the help text inside one would fail here.
  for (const char* about : {"Verify all retail assets and any installation checksum manifest",
                            "Install the port and retail assets from a BIN/CUE or ISO image",
                            "Extract numbered lossless CD music into an installation's cdaudio folder",
                            "Load and inspect a single OVL file",
                            "Initialize full game session from a Kalto data directory",
                            "Recede the opaque terrain fill so later overlays win ties (retail painter)"})
    EXPECT_NE(text.find(about), std::string::npos) << about;
}

TEST(CommandLine, HelpAfterASubcommand) {
  // Unlike --verbose, --help is accepted after a subcommand, and the text then describes that
  // subcommand's arguments.
  auto help = parse({"init", "--help"});
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().exit_code, 0);
  EXPECT_NE(help.error().out.find("Optionally load a specific level by ID"), std::string::npos);
  EXPECT_NE(help.error().out.find("0=320x240 low"), std::string::npos);
}

}  // namespace
}  // namespace qel_game::cli_test
