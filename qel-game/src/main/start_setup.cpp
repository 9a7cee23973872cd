/*
 * Prepares what a run needs before its first load: the save manager with the folder of the network
 * texts, a blank world-effects store, an arena's level, a network game and the contents of a start
 * save. The functions share no state and can be called on their own. Those that can fail hand back
 * a message as text, which the caller passes on to end the set-up, and the first failing step ends
 * its function.
 */
#include "qel_game/main/start_setup.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::start_setup {

namespace {

constexpr std::uint32_t ARENA_LEVEL_OFFSET = 12;
// The draw covers the first five table entries, so world 32, the sixth, is reached by asking for
// arena 6 and not by chance.
constexpr std::uint32_t DRAWN_ARENAS = 5;
constexpr std::uint8_t NO_ENVIRONMENT = 2;

}  // namespace

// A replay's own copy of the saves goes before every other place. Otherwise the folder beside the
// executable is worked out first, even for a portable run, so a bad executable path fails there
// too.
std::expected<SaveSetup, std::string> set_up_saves(const SaveRequest& request) {
  save::SavePathContext context;
  if (request.replay_saves) {
    context = save::SavePathContext::replay_copy(*request.replay_saves);
  } else {
    auto beside =
        save::SavePathContext::beside_executable(request.executable, request.data_dir, request.retail_save_dir);
    if (!beside) return std::unexpected(std::move(beside.error()));
    context = std::move(*beside);
    // This replaces just the folder the slots are written to; the rest of the context stays as
    // worked out from the executable.
    if (request.portable_settings) context.executable_dir = *request.portable_settings;
  }
  // Where checkpoints are written: beside the executable, in the settings
  // folder of a portable run, or in a replay's own copy.
  if (qel_core::verbose()) fmt::print(stderr, "Save directory: {}\n", context.executable_dir.string());
  // The retail folder supplies the network texts when one is given and the run is not portable.
  const bool data_folder_texts = request.portable_settings.has_value() || !request.retail_save_dir;
  SaveSetup out{save::SaveManager::load_paths(std::move(context)),
                data_folder_texts ? request.data_dir : *request.retail_save_dir};
  if (request.recording_saves) {
    if (auto kept = out.manager.keep_loadable(*request.recording_saves); !kept) {
      return std::unexpected("Session recording: " + kept.error());
    }
  }
  return out;
}

std::unique_ptr<world_fx::WorldFx> new_world_fx() {
  auto fx = std::make_unique<world_fx::WorldFx>();
  fx->environment.snapshot.present = NO_ENVIRONMENT;
  return fx;
}

std::uint32_t arena_level(std::optional<std::uint8_t> arena) {
  if (arena && *arena >= 1 && *arena <= ARENA_WORLDS.size()) {
    return ARENA_WORLDS[*arena - 1u] + ARENA_LEVEL_OFFSET;
  }
  // The draw is the first step of the generator that a fresh world-effects
  // store starts with.
  auto fx = std::make_unique<world_fx::WorldFx>();
  const std::uint32_t state = fx->random.next();
  return ARENA_WORLDS[(state >> 16) % DRAWN_ARENAS] + ARENA_LEVEL_OFFSET;
}

// A host without a port gets the default one; a join without a target passes on an empty string,
// and the starter decides what that means.
std::expected<StartedNetwork, std::string> start_network(const probe::NetworkStart& network, NetworkStarter& starter,
                                                         const std::filesystem::path& text_folder) {
  auto game = network.host ? starter.host(network.port.value_or(DEFAULT_NETWORK_PORT), text_folder)
                           : starter.join(network.join.value_or(""), text_folder);
  if (!game) return std::unexpected(std::move(game.error()));
  return StartedNetwork{std::move(*game), !network.host};
}

// The restore record comes from the native payload, but the level comes from the slot around it,
// so both are returned together.
std::expected<std::pair<save::native_restore::NativeSaveRestore, std::uint32_t>, std::string> read_start_save(
    const std::filesystem::path& path) {
  auto slot = save::read_native_save_file(path);
  if (!slot) return std::unexpected(std::move(slot.error()));
  if (!slot->native) return std::unexpected(std::string("start save: no native payload"));
  auto restored = save::native_restore::NativeSaveRestore::decode(slot->native->body);
  if (!restored)
    return std::unexpected(
        fmt::format("start save {}: {}", path.string(), save::native_restore::debug_text(restored.error())));
  const std::uint32_t level = slot->level_id;
  if (qel_core::verbose()) fmt::print(stderr, "Start: {} (global level {})\n", path.string(), level);
  return std::pair{std::move(*restored), level};
}

}  // namespace qel_game::start_setup
