/*
 * Turns the outcome of parsing into one of three endings: a stopped parse prints its own texts and
 * returns its own code, a missing subcommand starts play, and a failed subcommand ends with 1.
 */
#include "qel_game/main/main.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_game/main/cli.hpp"
#include "qel_game/main/run_command.hpp"
#include "qel_game/main/play/play.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game {

std::uint32_t main(std::span<const std::string> args) {
  qel_render::platform::process::prepare_process();

  // subspan(1) needs at least one element, so an empty list is passed on as it is.
  auto cli = parse_command_line(args.empty() ? args : args.subspan(1));
  if (!cli) {
    std::fputs(cli.error().out.c_str(), stdout);
    std::fputs(cli.error().err.c_str(), stderr);
    std::fflush(stdout);
    return static_cast<std::uint32_t>(cli.error().exit_code);
  }

  VERBOSE.store(cli->verbose, std::memory_order_relaxed);

  if (!cli->command) return play::play(std::move(*cli), play::process_services(args));

  auto done = run_command(std::move(*cli));
  std::fflush(stdout);
  if (!done) {
    fmt::print(stderr, "Error: {}\n", done.error());
    return 1;
  }
  return 0;
}

}  // namespace qel_game
