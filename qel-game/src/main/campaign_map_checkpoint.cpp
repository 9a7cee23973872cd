/*
 * Turns the state of the world just left and the exit's target words into a checkpoint, and opens
 * the paused save menu on it. campaign_map_checkpoint runs its checks in a fixed order and returns
 * the first reason that applies; only then does it encode the player and write the cheat flags
 * into the body. open_save_screen asks for that checkpoint through its services before it changes
 * anything, then fills the map's memory, prepares the menu and the backdrop, and switches the game
 * state last.
 */
#include "qel_game/main/campaign_map_checkpoint.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qel_core/utf8.hpp"
#include "qel_game/flow/game_state/menu_views.hpp"
#include "qel_game/flow/save/native_restore.hpp"

namespace qel_game::campaign_map_checkpoint {

namespace {

namespace snap = save::native_snapshot;
using campaign_map_frame::ExitTarget;

constexpr std::uint32_t WORLD_LEVEL_OFFSET = 12;

}  // namespace

// Each exit keeps the world in a different place. A warp has it in the upper half of d, so 19 <<
// 32 | 20 gives 19. A retry has only the level in c, so 20 gives 8; c must be at least 12, as the
// subtraction is unsigned.
std::uint32_t destination_world(std::uint32_t results_phase, const ExitTarget& target) {
  switch (results_phase) {
    case level_end::WARP_EXIT:
      return static_cast<std::uint32_t>(target.d >> 32);
    case level_end::HIVE_RETRY_EXIT:
      return target.c - WORLD_LEVEL_OFFSET;
    default:
      return target.b;
  }
}

std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> campaign_map_checkpoint(
    const MapCheckpointSources& in) {
  // Relies on the three exit codes being the lowest phase values; a phase above them, such as the
  // default 3, has no target to read.
  if (in.results_phase > level_end::CHEAT_SKIP_EXIT) {
    return std::unexpected(std::string("campaign map route unavailable"));
  }
  if (in.store == nullptr) return std::unexpected(std::string("player manager unavailable"));
  const entity::EntityManager& store = *in.store;
  const entity::Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (player == nullptr) return std::unexpected(std::string("player unavailable"));
  // The cargo state is a copy owned here: it is released on every path below.
  const std::optional<campaign_checkpoint::CargoState> cargo = in.cargo ? in.cargo(store) : std::nullopt;
  if (!cargo) return std::unexpected(std::string("cargo snapshot unavailable"));
  const std::uint32_t world = destination_world(in.results_phase, in.target);
  // The name comes from string 152 + world, or from string 128 when the list is too short. It is
  // missing only when the list lacks that one too.
  const auto name = campaign_checkpoint::world_name(in.global_strings, world);
  if (!name) return std::unexpected(std::string("checkpoint name unavailable"));

  // A cheat skip arrives where the new world puts its player; the other
  // exits at the target they carry.
  const bool at_arrival = in.results_phase != level_end::CHEAT_SKIP_EXIT;
  const auto encoded = campaign_checkpoint::encode_player_checkpoint(*player, *cargo, in.player, world, at_arrival,
                                                                     in.target.target_word(), *name);
  if (!encoded) return std::unexpected("checkpoint snapshot: " + snap::debug_text(encoded.error()));

  checkpoint_save::CampaignMapCheckpoint checkpoint{.payload = encoded->body, .logical_world = encoded->logical_world};
  // Lowest byte first on every machine: 0xA1B2C3D4 is stored as D4 C3 B2 A1 in bytes 432 to 435.
  // This has to follow the encoding, whose body it overwrites there.
  for (std::size_t i = 0; i < 4; ++i) {
    checkpoint.payload[CHEAT_FLAGS_OFFSET + i] = static_cast<std::uint8_t>(in.cheat_flags >> (8 * i));
  }
  return checkpoint;
}

std::string save_row_label(const snap::NativeBody& body) {
  const auto* begin = reinterpret_cast<const char*>(body.data());
  const std::string_view head(begin, LABEL_BYTES);
  // Without a zero byte, find returns npos and substr keeps all 31 bytes. The label can still end
  // up longer than that, since one broken byte is replaced by a three-byte character.
  return qel_core::utf8_lossy(head.substr(0, head.find('\0')));
}

bool open_save_screen(campaign_map_frame::CampaignMapMemory& map, GameState& state, std::uint32_t cheat_flags,
                      LoopValues& values, SaveScreenServices& services) {
  auto checkpoint = services.checkpoint();
  if (!checkpoint) {
    std::fputs(("Campaign save blocked: " + checkpoint.error() + "\n").c_str(), stderr);
    return false;
  }
  // Copied here because the checkpoint is moved away below; the save row also has to be read from
  // it before that.
  map.native_template = checkpoint->payload;
  game_state::set_session_save_row(game_state::SessionSaveRow{
      .name = save_row_label(checkpoint->payload),
      .score = static_cast<std::int32_t>(save::native_restore::native_rank_score(checkpoint->payload))});
  map.pending_checkpoint = std::move(*checkpoint);
  services.release_held_input();

  game_state::MenuShell shell = services.new_save_screen_shell(static_cast<std::uint8_t>(cheat_flags));
  values.advance_game_clock();
  shell.update(values.frame_step_us, services.menu_sound());

  // The card is switched and ticked before the map is drawn, so that the frozen picture shows it
  // on the save menu.
  if (map.shell) {
    campaign_map::CampaignMapOrvan& orvan = *map.shell;
    orvan.mode = campaign_map::CampaignMapOrvan::SAVE_MENU;
    orvan.gate = 1;
    orvan.choice = 0;
    orvan.save_menu_clock = 0;
    orvan.tick_save_menu(values.frame_step_us, services.menu_sound());
  }
  if (auto frozen =
          services.draw_frozen_map(map.shell ? &*map.shell : nullptr, static_cast<std::uint32_t>(values.tick)))
    map.save_screen_backdrop = std::move(*frozen);

  state.value = GameState::Paused{std::move(shell)};
  // Ends the request for a checkpoint, so that the map does not ask again when it next runs.
  map.phase = campaign_map_frame::MAP_RUNNING;
  return true;
}

}  // namespace qel_game::campaign_map_checkpoint
