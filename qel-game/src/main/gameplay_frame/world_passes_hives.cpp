// The gameplay step's hive passes over the running world: the dying hives'
// mouths, the wrecks' pull on the craft, a hive's lethal hit and an ordinary
// hive's death burst.
#include <algorithm>

#include "qel_game/families/common/hive_runtime.hpp"
#include "qel_game/main/frame_radial.hpp"
#include "qel_game/main/gameplay_frame/world_passes.hpp"

namespace qel_game::gameplay_frame {

// Runs the swallow pass at once and hands back one HiveSwallow per entry, in the pass's order. The
// scheduler is only read here, for the possession. A caller that wants a body retired there passes
// its id to retire_swallowed_body.
std::vector<HiveSwallow> WorldPasses::hive_mouth_swallows() {
  const auto& possession = w_.scheduler.possession;
  // The possessed id falls back to 0 when nobody is possessed, so the flag beside it, not the id,
  // tells whether there is a possession.
  const auto entries = entity::hive_runtime::apply_hive_mouth_swallows(
      store(), possession.has_value(), possession ? possession->possessed_entity_id : 0);
  std::vector<HiveSwallow> swallows;
  swallows.reserve(entries.size());
  for (const auto& entry : entries) swallows.push_back({entry.swallowed, entry.body_id, entry.marked});
  return swallows;
}

void WorldPasses::retire_swallowed_body(std::uint32_t body_id) { w_.scheduler.retire_swallowed_body(body_id); }

// world_failed() is an argument, so main_base_abort() is asked on each call, even when the store
// holds no wreck. The test of the step's order expects that entry in its log.
bool WorldPasses::hive_wreck_player_contacts(std::uint32_t frame_step_us) {
  // The craft touches a wreck's mouth only in a world the player has failed:
  // the touch is what lets the world be tried again.
  return entity::hive_runtime::apply_authored_hive_wreck_player_contacts(store(), frame_step_us,
                                                                         later_.main_base_abort().world_failed());
}

// Outcomes of every kind reach the hint; only HiveDeathStarted goes on to park the death for
// ordinary_hive_death_burst and to record the world's completion.
void WorldPasses::base_damage_taken(const projectile_damage::CheckedProjectileDamageOutcome& outcome,
                                    std::uint32_t tick) {
  using K = projectile_damage::CheckedProjectileDamageOutcome::Kind;
  // The cast wraps: tick 0x80000000 becomes -2147483648.
  const auto signed_tick = static_cast<std::int32_t>(tick);
  world_rules::queue_premature_hive_hit_hint(store().entities(), static_cast<std::uint32_t>(outcome.kind), 0,
                                             outcome.target_id, signed_tick, w_.notifications);
  if (outcome.kind != K::HiveDeathStarted) return;
  // There is room for one death: another one started before the burst takes it replaces this one.
  m_.pending_hive_death = world_rules::PendingOrdinaryHiveDeath{
      .dying_model = outcome.dying_model, .hive_id = outcome.target_id, .position_raw = outcome.position_raw};
  // The campaign's progress holds the worlds' flags; the run keeps the trophies beside it.
  std::optional<world_rules::CampaignControlSlot> slot;
  campaign_transition::CampaignProgress* progress = w_.level_end != nullptr ? &w_.level_end->progress : nullptr;
  if (progress != nullptr && progress->valid) {
    // The slot is a working copy drawn from two owners, the campaign's progress and the run's
    // memory. Without valid progress it stays empty and the call below gets a null campaign.
    slot = world_rules::CampaignControlSlot{.current_world = progress->current_world,
                                            .world_flags = progress->world_status,
                                            .trophy_count = m_.trophy_count,
                                            .extra_lives = m_.extra_lives};
  }
  // The campaign pointer aims at the local slot, so it holds only until this function returns.
  world_rules::record_world_complete_after_hive_death({.notifications = w_.notifications,
                                                       .results = w_.step.results,
                                                       .completion = m_.completion,
                                                       .campaign = slot ? &*slot : nullptr,
                                                       .store = store(),
                                                       .record = m_.completion_record,
                                                       .terrain = w_.cache.level_terrain(),
                                                       .tick = signed_tick,
                                                       .fx = w_.fx});
  // A filled slot implies a non-null progress. Changes count only once copied back: if the call
  // leaves 3 trophies where 2 went in, m_ still says 2 until here. current_world is not copied
  // back.
  if (slot) {
    progress->world_status = slot->world_flags;
    m_.trophy_count = slot->trophy_count;
    m_.extra_lives = slot->extra_lives;
  }
}

void WorldPasses::ordinary_hive_death_burst(std::uint32_t tick) {
  // The death is taken out before the burst runs, so it bursts once, and a death parked during the
  // burst waits for the next call.
  const auto death = std::exchange(m_.pending_hive_death, std::nullopt);
  if (!death) return;
  const frame_radial::FrameRadialWorld world{
      .store = store(),
      .scheduler = w_.scheduler,
      .fx = w_.fx,
      .cache = w_.cache,
      .static_damage = w_.static_damage,
      .families = w_.families != nullptr ? *w_.families : specialized_actor_task_production::shipped_family_table(),
      .status = w_.status,
      .screen = &m_.craft_services.hit_screen(),
      .dying_models = &m_.craft_services.dying_models(w_.cache),
      .network_play = w_.network != nullptr,
      .tick = tick,
      .verbose = w_.verbose};
  frame_radial::with_playing_radial(world, [&](const world_rules::PlayingRadialContext& context) {
    return world_rules::apply_ordinary_hive_death_burst_and_radial(context, *death);
  });
}

}  // namespace qel_game::gameplay_frame
