/*
 * Carries a loaded level through a fixed order of stages and moves its entity store into the live
 * slot near the end. Up to that move the stages work on the store inside the hand-off, so cargo,
 * cameras, adoption and census have to come first. A failure in radar, cargo or adoption unloads
 * the level and returns Failed, whereas a failed player set-up is returned as an error.
 */
#include "qel_game/main/level_installation.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/say.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/level_purpose.hpp"

namespace qel_game {

namespace {

using entity::campaign_cargo_identity::CampaignCargoControllerState;

using qel_core::say;

// Stage 5: the campaign cargo controller of a campaign world's own loads.
std::expected<void, std::string> restore_cargo(LevelHandOff& h, LevelInstallServices& services) {
  // The two purposes are ruled out by name, on top of is_campaign_like; the test for the deferred
  // transfers in install_level has no such exclusion.
  if (!is_campaign_world(h.level) || !is_campaign_like(h.purpose) ||
      std::holds_alternative<LoadingPurpose::ClosingSceneWorld>(h.purpose.value) ||
      std::holds_alternative<LoadingPurpose::AttractDemo>(h.purpose.value)) {
    return {};
  }
  CampaignCargoControllerState state;
  // Cargo carried over wins whole, capacity included. Otherwise the state keeps its defaults and
  // takes just its capacity from the store's hold.
  if (h.carried_cargo) {
    state = *h.carried_cargo;
  } else {
    state.capacity = services.hold_capacity(h.store);
  }
  if (auto restored = services.restore_campaign_cargo(h.store, state); !restored) {
    return std::unexpected(fmt::format("Level {} cargo initialization blocked: {}", h.level, restored.error()));
  }
  if (qel_core::verbose()) {
    // Counted from the state read back after the restore, not from the one passed in. A payload of
    // 0 marks an empty slot, and no state at all is reported as 0.
    std::size_t occupied = 0;
    if (const auto now = services.campaign_cargo_state(h.store)) {
      occupied = static_cast<std::size_t>(
          std::ranges::count_if(now->slots, [](const auto& slot) { return slot.payload != 0; }));
    }
    say(fmt::format("Campaign cargo: restored {} occupied slot{}", occupied, qel_core::plural_s(occupied)));
  }
  return {};
}

}  // namespace

StartingCensus starting_census(std::span<const entity::Entity> entities) {
  const entity::EntityCensus census = entity::EntityManager::fun_0042e210_bucket_counts(entities);
  StartingCensus start;
  // Saturated, so two huge counts stop at the largest 32-bit value instead of wrapping to a
  // negative one.
  start.paired = qel_formats::fixed_math::saturating_add(census.bucket(6), census.bucket(7));
  start.first = census.bucket(5);
  return start;
}

std::expected<InstallOutcome, std::string> install_level(LevelHandOff&& h, LevelInstallServices& services,
                                                         LevelAdoptionScheduler& scheduler,
                                                         const PlayerCameraContext& player_context,
                                                         const LevelInstallTargets& targets) {
  // A failed stage: the level goes, and the front end follows.
  const auto fail = [&](const std::string& message, bool printed) {
    // Callers pass printed as true when the message must not be said again.
    if (!printed) say(message);
    targets.loaded_level.reset();
    services.unload_level();
    targets.state.value = GameState::ReturningToFrontend{};
    return InstallOutcome::Failed;
  };

  // 1. Hand-over.
  services.release_construction_inputs();
  services.redraw_card("'s actor construction");

  // 2. Trophy feedback.
  const entity::Entity* player = h.store.player_id ? h.store.find_entity(*h.store.player_id) : nullptr;
  if (player != nullptr && h.trophy_state != NO_TIME_TROPHY) {
    // The state fills the low byte and the details start at bit 8: state 1 with details 5 gives
    // 0x501. The shift binds tighter than the or.
    services.queue_trophy_feedback(h.trophy_state | h.trophy_details << 8, player->position_raw());
  }

  // 3. Terrain snapshot.
  if (h.terrain_snapshot) services.install_terrain_snapshot(std::move(*h.terrain_snapshot));

  // 4. Terrain radar.
  if (auto radar = services.initialize_terrain_radar(); !radar) {
    return fail(fmt::format("Level {} radar initialization blocked: {}", h.level, radar.error()), false);
  }
  services.redraw_card("'s radar");

  // 5. Campaign cargo.
  if (auto cargo = restore_cargo(h, services); !cargo) return fail(cargo.error(), false);

  // 6. Gameplay radar; the opening story keeps the radar it has.
  if (h.level != OPENING_STORY_LEVEL) {
    // Called outside the verbose test because it does the replacing; only the report depends on
    // the flag.
    const bool authored = services.replace_gameplay_radar();
    if (qel_core::verbose()) {
      say(authored ? "Radar: terrain globe and fullscreen map resources loaded"
                   : "Radar: authored resources unavailable");
    }
  }

  // 7. Deferred cargo transfers.
  if (is_campaign_world(h.level) && is_campaign_like(h.purpose)) services.process_deferred_cargo_transfers();
  services.redraw_card("'s cargo and HUD resources");

  // 8. Player and cameras.
  const PlayerCameraInputs inputs{h.store,
                                  h.level,
                                  h.purpose,
                                  h.restore ? &*h.restore : nullptr,
                                  h.placement,
                                  h.arrival_position_raw,
                                  h.planes,
                                  h.sky_colour,
                                  targets.values.frame_step_us};
  if (auto set_up = set_up_player_and_cameras(inputs, player_context, targets.player); !set_up) {
    // The store, the save, the overrides and the purpose go with the hand-off.
    player_context.start_overrides.reset();
    // Unlike fail, this path leaves loaded_level and the game state as they are and does not
    // unload; the caller gets the error.
    return std::unexpected(std::move(set_up.error()));
  }
  services.redraw_card("'s player and camera setup");

  // 9. Adoption.
  if (auto adopted = adopt_level_actors(scheduler, h.store, targets.notifications, h.level, h.purpose); !adopted) {
    return fail(adopted.error(), true);
  }

  // 10. Census.
  targets.census = starting_census(h.store.entities());

  // 11. Going live.
  targets.live.reset();
  // The old world is destroyed before the new one is built in its place. The move empties the
  // hand-off's store, so nothing after this line may read h.store.
  targets.live.emplace(std::move(h.store));
  services.reset_level_input();
  targets.values.tick = 0;
  services.redraw_card("'s task adoption");
  return InstallOutcome::Installed;
}

}  // namespace qel_game
