/*
 * Serves the campaign map and its save screen with what they need from the run: suspended sound,
 * drawn pictures, a checkpoint and a menu shell. The data lives in the RunContext and the gameplay
 * frame memory, so the work here is mostly to pick values out of them and pass them on. Opening
 * the save screen hands this object itself to the checkpoint code, which can call back through it.
 * Both pictures share one routine for Orvan's card, which draws into a scene its caller has begun.
 */
#include "qel_game/main/run_campaign_map.hpp"

#include <algorithm>
#include <vector>

#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/gameplay_input.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/flow/world_complete_results.hpp"

namespace qel_game {

// The session and fx are dereferenced here, so the run must have both before this object is built.
// The three arguments are kept as references and must outlive it.
RunCampaignMap::RunCampaignMap(RunContext& run, gameplay_frame::GameplayFrameMemory& gameplay,
                               model_color::ModelMaterialCache& materials)
    : run_(run), gameplay_(gameplay), materials_(materials), sound_(run.session->cache(), *run.fx, run.sound.get()) {}

void RunCampaignMap::suspend_world_audio() {
  // The namespace is needed: the plain name would find this method, which takes no arguments, and
  // hide the free function.
  qel_game::suspend_world_audio(*run_.fx, run_.sound.get(), run_.play.voices, gameplay_.passes.craft.fan);
  if (run_.music) run_.music->pause();
}

void RunCampaignMap::release_held_input() { gameplay_input::release_held_input(gameplay_.passes.input); }

bool RunCampaignMap::open_save_screen(GameState& state, LoopValues& values) {
  return campaign_map_checkpoint::open_save_screen(run_.play.campaign_map, state, gameplay_.passes.input.cheat_flags,
                                                   values, *this);
}

void RunCampaignMap::draw_orvan(const campaign_map::CampaignMapOrvan* orvan, std::uint32_t tick) {
  if (orvan == nullptr) return;
  const auto shown = gameplay_frame::shipped_gameplay_draw_services().handoff_overlay(orvan->shell, tick);
  if (!shown) return;
  menu_billboard::draw_orvan_handoff_overlay(*run_.renderer, run_.session->cache(), materials_, shown->handoff,
                                             shown->time);
}

void RunCampaignMap::draw_map(const campaign_map::CampaignMapOrvan* orvan, std::uint32_t results_phase,
                              bool save_menu_open, std::uint32_t tick) {
  qel_render::Renderer& renderer = *run_.renderer;
  renderer.begin_scene(false);
  renderer.clear(0.0f, 0.0f, 0.0f);
  const auto& resources = run_.resources;
  // With the save menu open, or while backdrop or fonts are absent, the picture is a black screen
  // with at most Orvan's card on it.
  if (!save_menu_open && resources.backdrop && resources.fonts) {
    const campaign_transition::CampaignProgress& campaign = run_.loading.world.campaign;
    overlay_51_backdrop::CampaignView view{.current_valid = campaign.valid, .current_world = campaign.current_world};
    // std::copy checks no sizes, so view.states must have room for all of world_status.
    std::copy(campaign.world_status.begin(), campaign.world_status.end(), view.states.begin());
    const auto width = static_cast<float>(resources.logical_ui.width);
    const auto height = static_cast<float>(resources.logical_ui.height);
    overlay_51_backdrop::draw_overlay_51_backdrop(renderer, width, height, *resources.backdrop, view,
                                                  static_cast<std::int32_t>(run_.play.campaign_map.timer_ms));
    if (const auto prompt = world_complete_results::WorldCompleteResultsRuntime::continue_prompt_line(
            results_phase, run_.session->cache())) {
      const auto& f = *resources.fonts;
      const gameplay_text_submission::TextFonts fonts{&f.first, &f.second, f.logical_width, f.logical_height};
      // The span covers the one prompt in place, as a list of length 1; the optional stays alive
      // until the draw returns.
      gameplay_text_submission::draw_gameplay_notifications(renderer, fonts, std::span(&*prompt, 1), false);
    }
  }
  draw_orvan(orvan, tick);
  renderer.present();
}

std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> RunCampaignMap::checkpoint() {
  const std::vector<std::string_view> strings = run_.session->cache().global_strings();
  const PlayWorld& play = run_.play;
  // Results phase, target and cheat flags come from the frame memory, most of the player's records
  // from the play world. The store pointer is null when no entities are loaded.
  const campaign_map_checkpoint::MapCheckpointSources sources{
      .results_phase = gameplay_.step.results.phase,
      .target = gameplay_.step.results.target,
      .store = run_.loading.entities ? &*run_.loading.entities : nullptr,
      .global_strings = strings,
      .player = {.craft = play.player.craft.craft,
                 .health = play.player.status.hull,
                 .weapons = play.weapons,
                 .campaign = run_.loading.world.campaign,
                 .last_snapshot = play.campaign_map.native_template},
      .cheat_flags = gameplay_.passes.input.cheat_flags,
      // The player's hold as it stands.
      .cargo = [](const entity::EntityManager& store) -> std::optional<campaign_checkpoint::CargoState> {
        return entity::campaign_cargo_identity::campaign_cargo_controller_state(store);
      },
  };
  return campaign_map_checkpoint::campaign_map_checkpoint(sources);
}

game_state::MenuShell RunCampaignMap::new_save_screen_shell(std::uint8_t cheat_mask) {
  // Copied first, so the cheat enables of this screen leave the run's own menu tree as it was.
  menu_data::MenuTree tree = run_.menu_tree;
  tree.apply_cheat_enables(cheat_mask);
  return game_state::MenuShell::new_single_player_menu(menu_ctx(run_), true,
                                                       std::make_unique<menu_engine::MenuEngine>(std::move(tree), 0));
}

std::optional<qel_render::CapturedFrame> RunCampaignMap::draw_frozen_map(const campaign_map::CampaignMapOrvan* orvan,
                                                                         std::uint32_t tick) {
  qel_render::Renderer& renderer = *run_.renderer;
  renderer.begin_scene(false);
  renderer.clear(0.0f, 0.0f, 0.0f);
  draw_orvan(orvan, tick);
  // The frame is captured and not presented here. It holds Orvan's card, if one shows, on black
  // without the map's backdrop, and the result can be empty.
  return renderer.capture_frame(true);
}

}  // namespace qel_game
