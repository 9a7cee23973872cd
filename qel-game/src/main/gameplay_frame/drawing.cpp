/*
 * Draws one gameplay frame in a fixed order, from the world up to the overlays, and ends it in a
 * present or a capture. Each step takes the shared inputs, decides for itself whether it applies,
 * and moves what it showed into the overlay record, which therefore describes this frame alone.
 * Frames that nobody sees still advance the radar, the HUD and the text sounds, but skip their
 * drawing. Steps near the end also change the run's state: a hand-off that asked to close is
 * dropped, and a finished scene requests its world exit.
 */
#include "qel_game/main/gameplay_frame/drawing.hpp"

#include <algorithm>
#include <climits>
#include <span>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/main/level_installation.hpp"
#include "qel_game/network_play/network_hud.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::gameplay_frame {

namespace {

using gameplay_text_submission::TextFonts;
using paused_gameplay::GameplayOverlayFrame;

// Cues that match no actor and switch nothing.
class NoCueActors final : public closing_scene::CueActors {
 public:
  // No tag for any entity means that a cue finds nothing to follow.
  std::optional<std::int16_t> cue_tag(const entity::Entity&) const override { return std::nullopt; }
  void switch_owner(entity::Entity&, bool) override {}
};

// `strings` from `first` up to (not including) the first that begins with "#".
template <class String>
std::vector<std::string> lines_before_hash(std::span<const String> strings, std::size_t first) {
  std::vector<std::string> lines;
  // A start at or past the end gives an empty list, so callers need not check how many strings
  // there are.
  for (std::size_t i = first; i < strings.size(); ++i) {
    const std::string_view s = strings[i];
    if (s.starts_with('#')) break;
    lines.emplace_back(s);
  }
  return lines;
}

// Without a level layer there are no lines, which callers treat like a level that has no texts.
std::vector<std::string> level_lines(const resource_cache::ResourceCache& cache, std::size_t first) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr) return {};
  return lines_before_hash(std::span<const std::string>(level->level.strings), first);
}

bool shows_world_texts(std::optional<std::uint32_t> level, const campaign_transition::CampaignProgress& campaign) {
  using campaign_transition::WORLD_LEVEL_OFFSET;
  // Must come before the subtraction below: the level is unsigned, so a number under the offset
  // would wrap to a huge index.
  if (!level || *level < WORLD_LEVEL_OFFSET) return false;
  const std::uint32_t index = *level - WORLD_LEVEL_OFFSET;
  // The bounds test guards the array read after it; levels past the campaign's worlds show no
  // texts.
  return index < campaign.world_status.size() &&
         (campaign.world_status[index] & campaign_transition::CampaignProgress::WORLD_COMPLETED) == 0;
}

// The world is seen through the scene's camera, or the chase camera while it
// is on; otherwise the world drawing gets no viewport.
void set_viewport(GameplayDrawInputs& in) {
  native_model_frame::NativeWorldViewport viewport{};
  const chase_camera::ChaseCameraState* springs = nullptr;
  // A scene takes precedence even when it has no camera springs: the pointer then stays null and
  // the chase camera is not used in its place.
  if (in.scene != nullptr) {
    springs = in.scene_camera;
  } else if (in.chase_camera_on) {
    springs = &in.chase;
  }
  // The status tells the world drawing whether the viewport was filled in; without springs it
  // reports not initialised and the viewport keeps its zero values.
  in.world.native_viewport_status =
      springs != nullptr ? springs->native_viewport(viewport) : chase_camera::viewport_status::NOT_INITIALISED;
  in.world.native_viewport = viewport;
}

// Over the world: the hand-off, then the full-frame picture. The hand-off
// draws in a scene of its own, so the picture needs a new one after it.
void draw_over_world(GameplayDrawInputs& in, std::uint32_t tick) {
  qel_render::Renderer& renderer = in.renderer;
  if (in.handoff.shell) {
    // The service may answer with nothing, in which case no hand-off is drawn or recorded, but the
    // scene restart and the close request below are still handled.
    if (auto shown = in.services.handoff_overlay(*in.handoff.shell, tick)) {
      menu_billboard::draw_orvan_handoff_overlay(renderer, in.world.resource_cache, in.world.materials, shown->handoff,
                                                 shown->time);
      // Moved only after the drawing above has read it.
      in.overlay.handoff = std::move(*shown);
    }
    if (in.full_frame != nullptr) renderer.begin_scene(false);
    // Handled after the drawing, so the shell is still shown in the frame that carries out its
    // request.
    if (in.handoff.close_request) {
      in.handoff.close_request = false;
      in.handoff.shell.reset();
    }
  }
  if (in.full_frame != nullptr) menu_billboard::draw_prepared_full_frame_sprite_command(renderer, *in.full_frame);
}

void play_audio(GameplayDrawInputs& in) {
  const auto tables = in.world.resource_cache.global_sound_tables();
  const WorldAudioFrame frame{.sound_tables = tables,
                              .entities = in.world.entities,
                              .camera = in.world.camera,
                              .frame_micros = in.world.frame_us,
                              .paused = in.window_unfocused};
  play_world_audio(frame, in.world.world_fx, in.mixer, in.voices);
}

// The radar and the HUD follow the player while it flies: present, alive and
// not yet past the results screen's start.
bool player_overlays_shown(const GameplayDrawInputs& in) {
  // A hull below 1 counts as dead, so the radar and the HUD vanish together with the last hull
  // point.
  return in.player_present && in.results.phase >= world_complete_results::PLAYING_PHASE && in.status.hull >= 1;
}

void draw_radar(GameplayDrawInputs& in) {
  const auto& terrain = in.world.resource_cache.terrain_radar;
  if (!in.level_hud || !player_overlays_shown(in) || !terrain || in.radar == nullptr) return;
  // Nobody sees the panel, but the actors it hides still draw from the world.
  if (in.renderer.frames_unseen()) return in.radar->unseen_frame(*terrain, in.world.entities, in.world.world_fx.random);
  // May yield no frame, and the overlay record then keeps its empty radar entry.
  auto frame = in.radar->hud_frame(*terrain, in.world.entities, in.world.tick, in.world.world_fx.random);
  if (!frame) return;
  gameplay_radar::draw_gameplay_radar(in.renderer, *frame);
  in.overlay.radar = std::move(*frame);
}

void draw_hud(GameplayDrawInputs& in) {
  if (!player_overlays_shown(in) || in.hud_layout == nullptr || in.hud_resources == nullptr ||
      in.hud_painter == nullptr)
    return;
  const auto cargo = in.services.cargo_hud_models(in.world.entities);
  const auto roster = gameplay_hud::GameplayHudWeaponRoster::from_inventory(in.weapons);
  const gameplay_hud::TimeTrophyView controller = time_trophy_view(in.world_control);
  // Built even when the frame goes unseen, because the overlay record keeps it either way; only
  // the painting below is skipped.
  auto frame = in.hud.frame(*in.hud_resources, *in.hud_layout, in.fuel, in.status.hull, in.world.tick, in.hud_clock_us,
                            roster, cargo, controller);
  if (!in.renderer.frames_unseen())
    gameplay_hud::draw_gameplay_hud(in.renderer, in.world.resource_cache, *in.hud_painter, *in.hud_resources, frame,
                                    in.fonts ? in.fonts->first : nullptr);
  in.overlay.hud = std::move(frame);
}

void draw_billboard(GameplayDrawInputs& in) {
  // Advances the animation by this frame's time, so it must run once per frame; a second call
  // would speed it up and could miss the wrap that triggers the cue sound.
  const auto frame = in.billboard.prepare_cinematic_frame(in.world.frame_us);
  menu_billboard::draw_intro_billboard(in.renderer, in.world.resource_cache, frame.sprite_id);
  if (frame.wrapped) {
    GlobalSoundRuntime(in.world.resource_cache, in.world.world_fx, in.mixer).play_global_sound(BILLBOARD_CUE_SOUND);
  }
}

// A presentation of lines is heard, drawn and kept alike: the texts and the
// results screen. Without fonts none of it happens; in a frame nobody sees it
// is heard and kept, not drawn.
void show_lines(GameplayDrawInputs& in, const gameplay_notifications::GameplayNotificationPresentation& shown) {
  if (!in.fonts) return;
  // The equal lower and upper rates leave no room for variation, so each click sounds at its own
  // pitch.
  if (shown.typing_click && in.mixer != nullptr)
    in.mixer->play_one_shot_with_rate_range(TYPING_CLICK_SLOT, TYPING_CLICK_GAIN, 1.0f, 1.0f);
  if (!in.renderer.frames_unseen())
    gameplay_text_submission::draw_gameplay_notifications(in.renderer, *in.fonts, shown.lines, false);
  auto& kept = in.overlay.notification_lines;
  // Appended rather than assigned, since the texts and the results screen can both add lines in
  // one frame.
  kept.insert(kept.end(), shown.lines.begin(), shown.lines.end());
}

void draw_texts(GameplayDrawInputs& in) {
  const auto tick = static_cast<std::int32_t>(in.world.tick);
  const auto lines = world_text_lines(in.world.resource_cache, in.scene, in.level, in.campaign);
  // The click pacing is passed by reference and shared with the results screen, so both advance
  // the same last-click tick.
  show_lines(in,
             in.notifications.presentation_with_world_text(tick, in.last_click_tick, lines, in.world.resource_cache));
  if (in.fonts && in.network_play)
    in.services.draw_network_hud(in.renderer, *in.fonts, in.world.resource_cache, in.network, in.world.tick,
                                 in.world.frame_us);
}

void draw_results(GameplayDrawInputs& in) {
  // Both conditions must hold: a level that ended sooner than the shortest time shows no results
  // even in the results phase.
  if (in.results.phase != world_complete_results::RESULTS_PHASE ||
      in.results.level_time < world_complete_results::SHORTEST_RESULTS_LEVEL_TIME)
    return;
  show_lines(in,
             in.results.present(in.last_click_tick, static_cast<std::int32_t>(in.world.tick), in.world.resource_cache));
}

// The scene's end cue asks for the exit that leaves it, unless another exit
// is already on its way.
void finish_scene(GameplayDrawInputs& in) {
  if (in.scene == nullptr) return;
  // Runs before the exit check so that the scene's cues keep advancing while another exit is
  // pending.
  if (!in.scene->present(in.world.entities, in.world.tick, in.services.cue_actors())) return;
  // An exit already requested wins; overwriting it would send the player somewhere else.
  if (in.world_exit.kind != NO_WORLD_EXIT) return;
  in.full_frame_step = FIRST_FULL_FRAME_STEP;
  in.world_exit.kind = CLOSING_SCENE_EXIT;
  in.world_exit.words[0] = CLOSING_SCENE_EXIT;
}

}  // namespace

void GameplayDrawServices::draw_name_tags(qel_render::Renderer& renderer, const TextFonts& fonts,
                                          const qel_render::camera::Camera& camera,
                                          const entity::EntityManager& entities,
                                          const network::game::NetworkGame* game) {
  if (game != nullptr) network_play::draw_name_tags(renderer, fonts, camera, entities, *game);
}
void GameplayDrawServices::draw_network_hud(qel_render::Renderer& renderer, const TextFonts& fonts,
                                            const resource_cache::ResourceCache& cache,
                                            network::game::NetworkGame* game, std::uint32_t tick,
                                            std::uint32_t frame_us) {
  if (game != nullptr) network_play::draw_network_hud(renderer, fonts, cache, *game, tick, frame_us);
}
std::optional<paused_gameplay::HandoffOverlayInput> GameplayDrawServices::handoff_overlay(
    const game_state::MenuShell& shell, std::uint32_t tick) {
  return paused_gameplay::HandoffOverlayInput{shell.handoff, static_cast<std::int32_t>(tick)};
}
std::vector<std::optional<std::uint32_t>> GameplayDrawServices::cargo_hud_models(
    const entity::EntityManager& entities) {
  return entity::player_cargo_hud_models(entities);
}
closing_scene::CueActors& GameplayDrawServices::cue_actors() {
  // Handed out by reference, so it must outlive the call; it holds no state and can be shared by
  // every caller.
  static NoCueActors none;
  return none;
}
void GameplayDrawServices::draw_menu_scene(qel_render::Renderer& renderer, const game_state::MenuShell&,
                                           const std::optional<qel_render::CapturedFrame>&, std::uint32_t) {
  // Ignores the shell and the image but must still present, because the frame's caller leaves that
  // to this method once it has captured.
  renderer.present();
}

GameplayDrawServices& shipped_gameplay_draw_services() {
  static GameplayDrawServices shipped;
  return shipped;
}

gameplay_hud::TimeTrophyView time_trophy_view(const main_base_abort::MainBaseAbortControllerStorage* slot) {
  // A missing slot and a slot without a trophy state look the same to the HUD.
  if (slot == nullptr || !slot->time_trophy) return {};
  // The remaining time is clamped before the cast: 3,000,000,000 ms becomes 2,147,483,647 instead
  // of turning negative.
  return {.state = static_cast<std::uint32_t>(*slot->time_trophy),
          .remaining_ms = static_cast<std::int32_t>(std::min<std::uint32_t>(slot->deadline_remaining_ms, INT32_MAX)),
          .finished = slot->deadline_hold != 0};
}

std::vector<std::string> world_text_lines(const resource_cache::ResourceCache& cache,
                                          const closing_scene::ClosingScene* scene, std::optional<std::uint32_t> level,
                                          const campaign_transition::CampaignProgress& campaign) {
  // Tested before the general scene case, since an attract demo is also a scene and would
  // otherwise show its level's own lines.
  if (scene != nullptr && scene->attract_camera) {
    const auto strings = cache.global_strings();
    return lines_before_hash(std::span<const std::string_view>(strings), ATTRACT_CAPTION_STRING);
  }
  // Starts at index 1, so a scene skips the level's first text, while a campaign world below
  // starts at 0.
  if (scene != nullptr) return level_lines(cache, 1);
  if (shows_world_texts(level, campaign)) return level_lines(cache, 0);
  return {};
}

GameplayDrawResult draw_gameplay_frame(GameplayDrawInputs& in) {
  const std::uint32_t tick = in.world.tick;
  const bool shell_open = in.network_overlay_shell != nullptr;

  // Cleared first because the later steps fill in only what they show; a radar or HUD left from
  // the last frame would otherwise stay in the record.
  in.overlay = GameplayOverlayFrame{};
  if (in.full_frame != nullptr)
    in.overlay.full_frame = paused_gameplay::FullFramePicture{in.full_frame->sprite_id, in.full_frame->step};

  set_viewport(in);
  // Set before the world is drawn, which reads it together with the viewport.
  in.world.free_camera = in.scene == nullptr && in.free_fly_camera;
  GameplayDrawResult result;
  result.world = draw_gameplay_world(in.renderer, in.world, in.buffer);

  if (in.network_play && in.fonts) {
    in.services.draw_name_tags(in.renderer, *in.fonts, in.world.camera, in.world.entities, in.network);
  }
  draw_over_world(in, tick);
  // An open network shell silences the world's positional sound and, further down, the texts with
  // their typing click; the radar, HUD and results still run.
  if (!shell_open) play_audio(in);
  draw_radar(in);
  // Counted after the radar, from the entities as they stand once the world has been drawn.
  result.census_count = starting_census(in.world.entities.entities()).paired;

  // A scene enters this block even where the level shows no HUD. The radar above has no such
  // exception and needs the level's flag.
  if (in.scene != nullptr || in.level_hud) {
    draw_hud(in);
    if (in.scene != nullptr) draw_billboard(in);
    if (!shell_open) draw_texts(in);
    draw_results(in);
    finish_scene(in);
  }

  if (shell_open) {
    // Taken once everything else is drawn, so the shell lies over the complete picture. A failed
    // capture is passed on as an empty image, and the result still reports the frame as captured.
    const auto image = in.renderer.capture_frame(true);
    in.services.draw_menu_scene(in.renderer, *in.network_overlay_shell, image, tick);
    result.captured = true;
  } else {
    in.renderer.present();
  }
  return result;
}

}  // namespace qel_game::gameplay_frame
