// The gameplay step's hive passes over the running world: the dying hives'
// mouths, the wrecks' pull on the craft and an ordinary hive's death burst.
#include "qel_game/families/common/hive_runtime.hpp"
#include "qel_game/main/frame_radial.hpp"
#include "qel_game/main/gameplay_frame/world_passes.hpp"

namespace qel_game::gameplay_frame {

std::vector<HiveSwallow> WorldPasses::hive_mouth_swallows() {
  const auto& possession = w_.scheduler.possession;
  const auto entries = entity::hive_runtime::apply_hive_mouth_swallows(
      store(), possession.has_value(), possession ? possession->possessed_entity_id : 0);
  std::vector<HiveSwallow> swallows;
  swallows.reserve(entries.size());
  for (const auto& entry : entries) swallows.push_back({entry.swallowed, entry.body_id, entry.marked});
  return swallows;
}

void WorldPasses::retire_swallowed_body(std::uint32_t body_id) { w_.scheduler.retire_swallowed_body(body_id); }

bool WorldPasses::hive_wreck_player_contacts(std::uint32_t frame_step_us) {
  // The craft touches a wreck's mouth only in a world the player has failed:
  // the touch is what lets the world be tried again.
  return entity::hive_runtime::apply_authored_hive_wreck_player_contacts(store(), frame_step_us,
                                                                         later_.main_base_abort().world_failed());
}

void WorldPasses::ordinary_hive_death_burst(std::uint32_t tick) {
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
