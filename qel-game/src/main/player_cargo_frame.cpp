/*
 * Runs the player's cargo beam and the late materialisers for a frame, and turns what they report
 * into plain frame results. Both functions build their callbacks from the run's scheduler, effects
 * and notifications, and both return an empty result while the entities, the session or the
 * effects are absent. RunHoldContext gathers similar borrowed parts into one longer-lived bundle.
 */
#include "qel_game/main/player_cargo_frame.hpp"

#include <fmt/format.h>

#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "qel_game/families/class0_actor/family.hpp"

namespace qel_game {

namespace {

// Dereferences the effects pointer, so callers must have checked it for null first.
entity::cargo_attachment::LiveCargoCallbacks frame_callbacks(RunContext& run, std::uint32_t tick) {
  return entity::cargo_attachment::LiveCargoCallbacks(
      run.play.scheduler, specialized_actor_task_production::shipped_family_table(), *run.fx, run.play.notifications,
      tick);
}

std::uint32_t newest_world_kind(const resource_cache::ResourceCache& cache) {
  const qel_formats::levels::LevelDescriptor* descriptor = entity::class0_actor::newest_level_descriptor(cache);
  // A cache without a level descriptor gives kind 0.
  return descriptor == nullptr ? 0 : qel_formats::levels::draw_settings(*descriptor).world_style;
}

}  // namespace

// The context reads from level, so level must be initialised first; C++ follows the order of
// declaration, not of this list. The session and effects must be present, as neither is checked
// here.
RunHoldContext::RunHoldContext(RunContext& run, std::uint32_t clock)
    : level(run.session->cache(), clock),
      context{.world = {.wave_flag = level.context.wave_flag, .kind_word = newest_world_kind(run.session->cache())},
              .scheduler = run.play.scheduler,
              .families = specialized_actor_task_production::shipped_family_table(),
              .world_fx = *run.fx,
              .notifications = run.play.notifications,
              .model_height = level.context.model_height,
              .terrain = level.context.terrain,
              .notification_clock = clock} {}

gameplay_frame::CargoFrameReport run_player_cargo_frame(RunContext& run, std::uint32_t frame_step_us,
                                                        std::uint32_t tick) {
  gameplay_frame::CargoFrameReport report;
  auto& entities = run.loading.entities;
  if (!entities || !run.session || run.fx == nullptr) return report;
  namespace cr = entity::cargo_runtime;
  const cr::BeamStepInput input{run.play.player.craft.craft, frame_step_us, run.fixes.beam_commands, tick};
  // The beam asks for callbacks through this function, so terrain and radar come from the scope it
  // passes in. The callbacks keep a pointer to the scope's radar, so they must not outlive that
  // scope.
  const cr::PlayerCargoFrameOutcome outcome =
      cr::run_player_cargo_beam(run.session->cache(), *entities, input, [&](const cr::CargoCallbackScope& scope) {
        entity::cargo_attachment::LiveCargoCallbacks callbacks = frame_callbacks(run, scope.tick);
        callbacks.terrain = scope.terrain;
        callbacks.radar_coverage = &scope.radar;
        callbacks.terrain_radar = scope.radar.radar.has_value();
        return callbacks;
      });
  for (const cr::CargoNotice& notice : outcome.notices) {
    report.blocked.push_back({fmt::format("{}", notice.entity_id), notice.text});
  }
  // Without an outcome, the report's beam text and cargo-full flag keep their defaults.
  if (outcome.outcome) {
    report.beam = entity::to_string(*outcome.outcome);
    report.cargo_full = std::holds_alternative<entity::beam_outcome::CargoFull>(*outcome.outcome);
  }
  // Read after the beam has run, so the report carries the position as it stands then.
  if (entities->player_id) {
    if (const entity::Entity* player = entities->find_entity(*entities->player_id)) {
      report.player_position = player->position;
    }
  }
  return report;
}

std::vector<gameplay_frame::BlockedChild> run_late_tail_materialisers(RunContext& run, std::uint32_t frame_step_us,
                                                                      std::uint32_t tick) {
  std::vector<gameplay_frame::BlockedChild> blocked;
  auto& entities = run.loading.entities;
  // With no materialiser links there is nothing to advance, and the terrain lookup is skipped.
  if (!entities || !run.session || run.fx == nullptr || entities->materialiser_links.empty()) return blocked;
  const auto* layer = run.session->cache().newest_with_section(10);
  // The terrain is dereferenced below, so a missing layer or one without terrain ends the pass
  // here.
  if (layer == nullptr || !layer->level.terrain) return blocked;
  entity::cargo_attachment::LiveCargoCallbacks callbacks = frame_callbacks(run, tick);
  callbacks.terrain = &*layer->level.terrain;
  entity::cargo_runtime::update_late_tail_materialisers(*entities, callbacks, *layer->level.terrain, frame_step_us);
  // Notices are collected after the update, which is given these callbacks, and their text is
  // moved out rather than copied.
  for (entity::cargo_runtime::CargoNotice& notice : callbacks.take_notices()) {
    blocked.push_back({notice.entity_id, std::move(notice.text)});
  }
  return blocked;
}

}  // namespace qel_game
