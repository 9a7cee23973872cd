/*
 * Runs the subcommand parsed from the command line and returns either success or an error text.
 * Verify, install and music extraction are passed on to their own functions; the overlay and
 * session commands are carried out here. Those two load data, collect a report in a string and
 * write it to stdout, while notes on left-out sections go to stderr in verbose runs. The session
 * command writes its report in two parts when a level is given, because the level can fail after
 * the session has opened.
 */
#include "qel_game/main/run_command.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/main/install_command.hpp"
#include "qel_game/main/verify_command.hpp"
#include "qel_game/data/session.hpp"

namespace qel_game {

namespace {

using qel_core::Overloaded;

// `ovl PATH`: loads one overlay as a level and prints its summary and load time.
CommandResult run_ovl(const Command::Ovl& ovl) {
  const auto start = std::chrono::steady_clock::now();
  auto level = loader::load_level(ovl.path);
  if (!level) return std::unexpected(level.error().to_string());
  // Taken before any printing, so the time covers the load alone.
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;

  // Section errors do not fail the load; the summary is printed either way.
  if (qel_core::verbose()) {
    for (const auto& error : level->section_errors) fmt::print(stderr, "Section left out: {}\n", error);
  }
  const std::string out = level->summary() + fmt::format("\n  Loaded in {:.1f}ms\n", elapsed.count());
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One spawn record of the installed level: its type and the model it is drawn with.
std::string entity_line(const resource_cache::ResourceCache& cache, std::size_t index,
                        const qel_formats::levels::EntitySpawn& spawn,
                        const std::vector<std::array<std::uint16_t, 4>>& type_models) {
  const std::uint32_t type = spawn.u32_at_0x04;
  // The spawn's own model wins; 0 falls back to the first of the four models listed for its type.
  // With u32_at_0x10 at 0 and type 5, type_models[5][0] is used; a type past the table's end keeps
  // 0 and prints as having no model.
  std::uint64_t model = spawn.u32_at_0x10;
  if (model == 0 && type < type_models.size()) model = type_models[type][0];
  if (model == 0) return fmt::format("    {:>2}: type {:>3}, model [---] <none>\n", index, type);
  const auto* entry = cache.global_model(model);
  const std::string name = entry && entry->name ? *entry->name : "<none>";
  return fmt::format("    {:>2}: type {:>3}, model [{:>3}] {}\n", index, type, model, name);
}

// `init DATA_DIR [LEVEL [TIER]]`: opens a session the way a run does, loads the
// level when one is given, and prints what was loaded.
CommandResult run_init(const Command::Init& init) {
  const auto fail = [](const qel_core::QelError& e) { return std::unexpected(e.to_string()); };
  const auto start = std::chrono::steady_clock::now();
  auto session = session::GameSession::init(init.data_dir);
  if (!session) return fail(session.error());
  auto menus = session::prepare_auxiliary_ovl(init.data_dir, 3, init.variant);
  if (!menus) return fail(menus.error());
  session->add_auxiliary(std::move(*menus));
  const double init_ms = milliseconds_since(start);

  // A reference to the live cache: the level installed further down is read through it, so it must
  // not become a copy.
  const auto& cache = session->cache();
  std::string out = fmt::format("=== Game Session ===\n  Data dir:      {}\n  Resource tier: {}\n",
                                init.data_dir.string(), init.variant);
  // The iterator appends to out by push_back and so stays usable after out is cleared below.
  auto it = std::back_inserter(out);
  const auto preload = cache.preload();
  fmt::format_to(it, "  Preload OVLs:  {}\n", preload.size());
  for (std::size_t i = 0; i < preload.size(); ++i)
    fmt::format_to(it, "    [{}] {}/15 sections\n", i, preload[i]->level.sections_present());
  std::uint32_t sum = 0;
  std::size_t non_zero = 0;
  for (const auto& table : cache.preload_tables())
    for (std::int32_t v : table) {
      // Negative entries count modulo 2^32: 5 and -2 give 3, but 1 and -2 show as 4294967295.
      // Unsigned addition keeps an overflow defined.
      sum += static_cast<std::uint32_t>(v);  // wraps
      non_zero += v != 0 ? 1 : 0;
    }
  fmt::format_to(it, "  Preload grid:  {} total ({} non-zero entries)\n", sum, non_zero);
  fmt::format_to(it, "  Init time:     {:.1f}ms\n", init_ms);

  if (init.level) {
    // The session block stays on screen above the error of a level that fails to load.
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // Emptied so that the session block is not written a second time at the end.
    out.clear();
    const auto level_start = std::chrono::steady_clock::now();
    auto level = session::prepare_level(init.data_dir, *init.level, init.variant);
    if (!level) return fail(level.error());
    // Must come before level_layer() is read: the level is moved away here, and its contents are
    // reached through the cache from now on.
    session->install_level(std::move(*level));
    const auto& installed = cache.level_layer()->level;
    out += installed.summary();
    fmt::format_to(it, "\n  Level loaded in {:.1f}ms\n", milliseconds_since(level_start));
    if (qel_core::verbose()) {
      for (const auto& error : installed.section_errors) fmt::print(stderr, "Section left out: {}\n", error);
    }
    if (installed.level_desc) {
      out += "\n  Section-13 entities:\n";
      const auto type_models = cache.global_entity_model_table();
      const auto& spawns = installed.level_desc->entities;
      for (std::size_t i = 0; i < spawns.size(); ++i) out += entity_line(cache, i, spawns[i], type_models);
    }
  }

  out += '\n' + cache.status() + '\n' + session->system_coverage_report();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace

CommandResult run_command(Cli cli) {
  if (!cli.command) return std::unexpected(std::string("no subcommand given"));
  // The overload set has no catch-all, so a new command type without its own lambda here stops the
  // build. The lambdas must all return the same type.
  return std::visit(Overloaded{
                        [](const Command::Verify& verify) { return run_verify(verify); },
                        [](const Command::Install& install) { return run_install(install); },
                        [](const Command::ExtractMusic& extract) { return run_extract_music(extract); },
                        [](const Command::Ovl& ovl) { return run_ovl(ovl); },
                        [](const Command::Init& init) { return run_init(init); },
                    },
                    cli.command->value);
}

}  // namespace qel_game
