#include "qel_game/main/run_command.hpp"

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/loader.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

namespace qel_game {

namespace {

using qel_core::Overloaded;

CommandResult not_built(const char* what) {
  return std::unexpected(fmt::format("{} is not available in this build", what));
}

// `ovl PATH`: loads one overlay as a level and prints its summary and load time.
CommandResult run_ovl(const Command::Ovl& ovl) {
  const auto start = std::chrono::steady_clock::now();
  auto level = loader::load_level(ovl.path);
  if (!level) return std::unexpected(level.error().to_string());
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;

  if (qel_core::verbose()) {
    for (const auto& error : level->section_errors) fmt::print(stderr, "Section left out: {}\n", error);
  }
  const std::string out = level->summary() + fmt::format("\n  Loaded in {:.1f}ms\n", elapsed.count());
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace

CommandResult run_command(Cli cli) {
  if (!cli.command) return std::unexpected(std::string("no subcommand given"));
  return std::visit(Overloaded{
                        [](const Command::Verify&) { return not_built("verify"); },
                        [](const Command::Install&) { return not_built("install"); },
                        [](const Command::ExtractMusic&) { return not_built("extract-music"); },
                        [](const Command::Ovl& ovl) { return run_ovl(ovl); },
                        [](const Command::Init&) { return not_built("init"); },
                    },
                    cli.command->value);
}

}  // namespace qel_game
