// The world passes of the level's end: the world-left cue (pass 7) and the
// level-end checks (pass 21) over the running game's world.

#include <algorithm>
#include <bit>

#include "qel_game/data/level.hpp"
#include "qel_game/main/gameplay_frame/world_passes.hpp"
#include "qel_game/main/loading/world_resources.hpp"
#include "qel_game/world_fx/sky.hpp"

namespace qel_game::gameplay_frame {

namespace {

// The cue's sounds go out with the frame's global sounds.
class FrameCueSounds final : public level_end::CueSounds {
 public:
  explicit FrameCueSounds(world_fx::WorldFx& fx) : fx_(fx) {}
  void play_resolved(const level_end::GlobalSoundResult& sound) override {
    // The sound arrives already resolved, so its id goes straight into the frame's list; a second
    // call appends a second entry and replaces nothing.
    fx_.global_sounds.push_back({sound.global_id, 1.0f});
  }

 private:
  world_fx::WorldFx& fx_;
};

// The effects the level-end checks can ask for, passed on to the renderer, the resource cache and
// the frame's sound list. It holds references and no state of its own, so one is built for each
// run of the checks and must not outlive that run.
class WorldLevelEndPresentation final : public level_end::LevelEndPresentation {
 public:
  WorldLevelEndPresentation(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                            world_fx::WorldFx& fx)
      : renderer_(renderer), cache_(cache), fx_(fx) {}
  void invalidate_terrain_cache() override { renderer_.invalidate_terrain_cache(); }
  std::optional<sky::SkyColour> sky_background(std::uint16_t index) override {
    return sky::build_sky_background_for_index(cache_.layers(), index);
  }
  void set_world_model_fog(const qel_render::WorldModelFog& fog) override { renderer_.set_world_model_fog(fog); }
  void play_global_sound(std::uint64_t id) override { fx_.global_sounds.push_back({id, 1.0f}); }

 private:
  qel_render::Renderer& renderer_;
  const resource_cache::ResourceCache& cache_;
  world_fx::WorldFx& fx_;
};

// The selector's world-completed bit: bit 0 of the current world's status word.
bool current_world_completed(const campaign_transition::CampaignProgress& progress) {
  // A world number beyond the status list counts as not completed; without this test the read
  // below would leave the list.
  if (progress.current_world >= progress.world_status.size()) return false;
  return (progress.world_status[progress.current_world] & campaign_transition::CampaignProgress::WORLD_COMPLETED) != 0;
}

}  // namespace

void WorldPasses::world_left_cue(bool flash) {
  // Fetched ahead of the early return, so the later passes are asked for their signals even in a
  // world without level-end state.
  level_end::WorldLeftCueInputs in = later_.world_left_signals();
  if (w_.level_end == nullptr) return;
  // A class-0 actor's first signal lights the terrain's light window. Its
  // second already asked for the full-frame sprite through the actors' tick.
  if (m_.production && m_.production->class0_signal) in.first_end_flag = true;
  // A finished queen's two sounds are the cue's.
  if (m_.closing_sounds) {
    in.first = level_end::global_sound_result((*m_.closing_sounds)[0]);
    in.second = level_end::global_sound_result((*m_.closing_sounds)[1]);
  }
  const entity::EntityManager& entities = store();
  in.flash = flash;
  // Null both when no player id is set and when the id no longer finds an entity.
  in.player = entities.player_id ? entities.find_entity(*entities.player_id) : nullptr;
  in.level = w_.step.level;
  FrameCueSounds sounds(w_.fx);
  level_end::world_left_cue(in, m_.cue, w_.level_end->world_exit, w_.step.full_frame_sprite_step, sounds);
}

// Gathers the frame's state into one input record, lets the checks act through the targets and the
// presentation, and returns their exit code. Any code other than STAY_IN_LEVEL also leaves the
// full exit in `m_.level_exit`.
std::uint32_t WorldPasses::level_end_checks() {
  level_end::MainBaseAbort& main_base = later_.main_base_abort();
  // Cleared before the early return, so an exit recorded by an earlier frame can't be taken for
  // this frame's.
  m_.level_exit.reset();
  if (w_.level_end == nullptr) return STAY_IN_LEVEL;
  LevelEndWorld& world = *w_.level_end;
  const entity::EntityManager& entities = store();
  const entity::Entity* player = entities.player_id ? entities.find_entity(*entities.player_id) : nullptr;
  const auto* described = loading::last_with(w_.cache, &level::LevelState::level_desc);

  // The results phase is capped before it is narrowed to a byte: phase 300 goes in as 255, where a
  // bare cast would wrap it to 44. The player counts as ready only when the entity exists and its
  // `live` is exactly 1.
  level_end::LevelEndInputs in{
      .level = w_.step.level,
      .tick = static_cast<std::uint32_t>(w_.values.tick),
      .store = entities,
      .infection = level_end::infection_measure(w_.cache),
      .campaign_records = {},
      .tally_nonzero = false,
      .world_completed = current_world_completed(world.progress),
      .world_failed = main_base.world_failed(),
      .player_ready = player != nullptr && player->live == 1,
      .results_phase = static_cast<std::uint8_t>(std::min<std::uint32_t>(w_.step.results.phase, 0xFF)),
      .retained_entry = world.retained_entry,
      .cheat_skip_world = w_.step.cheat_skip_world,
  };
  // Without a level description in the cache the records stay empty.
  if (described != nullptr) in.campaign_records = described->level.level_desc->campaign_records;

  // The pending terminal cause in the checks' own form, taken back when a terminal step took it.
  std::optional<level_end::TerminalCause> cause;
  if (const auto& pending = w_.step.pending_terminal_cause) {
    // The bit cast keeps the value's 32 bits as they are instead of converting the number.
    cause = level_end::TerminalCause{
        .present = true, .subject = pending->first, .value = std::bit_cast<std::uint32_t>(pending->second)};
  }
  level_end::LevelEndTargets out{cause,
                                 w_.step.hive_wreck_contact,
                                 m_.selector,
                                 w_.notifications,
                                 w_.step.full_frame_sprite_step,
                                 world.warp,
                                 world.progress};
  WorldLevelEndPresentation presentation(w_.renderer, w_.cache, w_.fx);
  const level_end::LevelExit exit = level_end::level_end_checks(in, out, main_base, presentation);
  // The checks work on the local cause, so its removal has to be carried back to the step here,
  // after they have run. Only the removal is carried back; a cause that is still present leaves
  // the step's own entry as it was.
  if (!cause) w_.step.pending_terminal_cause.reset();
  if (exit.code != level_end::STAY_IN_LEVEL) m_.level_exit = exit;
  return exit.code;
}

}  // namespace qel_game::gameplay_frame
