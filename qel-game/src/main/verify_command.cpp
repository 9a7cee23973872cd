#include "qel_game/main/verify_command.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_game/setup/install/commit_journal.hpp"
#include "qel_game/setup/validation/installation.hpp"

namespace qel_game {

CommandResult run_verify(const Command::Verify& verify) {
  namespace validation = setup::validation;
  // A commit cut short by a crash is rolled back first, so the report speaks
  // of a whole installation.
  auto settled = setup::install::settle_interrupted_commit(verify.data_dir);
  if (!settled) return std::unexpected(std::move(settled.error()));
  if (*settled) fmt::print(stderr, "{}\n", **settled);
  const validation::ValidationReport report = validation::validate_installation(verify.data_dir);
  auto json = validation::report_json(report);
  if (!json) return std::unexpected(std::move(json.error()));
  fmt::print(stdout, "{}\n", *json);
  if (!validation::is_ready(report)) return std::unexpected(std::string("Kalto installation verification failed"));
  return {};
}

}  // namespace qel_game
