#include "qel_game/main/run_command.hpp"

#include "qel_core/overloaded.hpp"
#include "qel_game/main/verify_command.hpp"

#include <fmt/format.h>

namespace qel_game {

namespace {

using qel_core::Overloaded;

CommandResult not_built(const char* what) {
  return std::unexpected(fmt::format("{} is not available in this build", what));
}

}  // namespace

CommandResult run_command(Cli cli) {
  if (!cli.command) return std::unexpected(std::string("no subcommand given"));
  return std::visit(Overloaded{
                        [](const Command::Verify& verify) { return run_verify(verify); },
                        [](const Command::Install&) { return not_built("install"); },
                        [](const Command::ExtractMusic&) { return not_built("extract-music"); },
                        [](const Command::Ovl&) { return not_built("ovl"); },
                        [](const Command::Init&) { return not_built("init"); },
                    },
                    cli.command->value);
}

}  // namespace qel_game
