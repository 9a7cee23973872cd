/*
 * Carries out the two requests a class-0 actor makes during a pass, area damage and the death of
 * one actor, by passing the pass's inputs on to the services and the scheduler. Both need a player
 * world and refuse before touching anything without one. Details of a failure go to stderr, while
 * the caller gets a fixed text. Terrain changes gather in one flag that stays set for the life of
 * the callback.
 */
#include "qel_game/scheduler/class0_callback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace qel_game::specialized_actor_task_production {

namespace {
constexpr std::string_view NO_PLAYER_WORLD = "Queen death sweep: no player world";
}  // namespace

std::expected<void, std::string_view> PassClass0Callback::radial(const Class0RadialRequest& request) {
  if (!inputs_->player_world) return std::unexpected(NO_PLAYER_WORLD);
  auto hits = services_->apply_static_radial_damage(inputs_->world_fx, inputs_->static_damage, inputs_->resource_cache,
                                                    request.centre_raw, request.parameters);
  if (!hits) {
    fmt::print(stderr, "Megablast radial: static cells stopped: {}\n", hits.error().text);
    return std::unexpected("Megablast radial: static cells");
  }
  // Recorded before the live actors are damaged, so a changed terrain is still reported if that
  // second step stops. Hits of kinds 1 and 5, for example, set the flag; a radial without kind 2
  // or 5 leaves it as it was.
  if (std::ranges::any_of(*hits, [](std::uint8_t kind) { return kind == 2 || kind == 5; })) terrain_changed_ = true;

  const PassPlayerWorld& player = *inputs_->player_world;
  const playing_radial::PlayingRadialRequest live{
      .active_terminal_calls = {},
      .store = *store_,
      .player_world = player.world,
      .world_fx = inputs_->world_fx,
      .parameters = request.parameters,
      .tick = inputs_->tick,
      .extra_lives_unavailable = player.extra_lives_unavailable,
      .second_flag = player.second_flag,
      .centre_raw = request.centre_raw,
  };
  const playing_radial::PlayingRadialOutcome outcome =
      playing_radial::apply_playing_radial_damage(*scheduler_, live, services_->playing_radial(), *families_);
  if (outcome.blocked) {
    fmt::print(stderr, "Megablast radial: live list stopped: {}\n", playing_radial::debug_text(*outcome.blocked));
    return std::unexpected("Megablast radial: live list");
  }
  return {};
}

std::expected<void, std::string_view> PassClass0Callback::death(const Class0DeathRequest& request) {
  if (!inputs_->player_world) return std::unexpected(NO_PLAYER_WORLD);
  const GenericDeathContext context{
      .store = *store_,
      .world_fx = inputs_->world_fx,
      .resource_cache = inputs_->resource_cache,
      .static_damage = inputs_->static_damage,
      .player_world = *inputs_->player_world,
      .scheduler = *scheduler_,
      .notifications = *notifications_,
      .tick = inputs_->tick,
      .radar_cache = inputs_->radar_cache,
  };
  const auto died = services_->run_generic_death(request.entity_id, context);
  if (!died) {
    fmt::print(stderr, "Queen death sweep: 10C10 on actor {} stopped: {}\n", request.entity_id, died.error().text);
    // The returned view must point at a literal: the detailed text belongs to `died`, which is
    // gone once this function returns.
    return std::unexpected("Queen death sweep: a victim's FUN_00410C10 stopped");
  }
  // Keeps an earlier true, so a later death that leaves the terrain alone cannot clear it.
  terrain_changed_ = terrain_changed_ || *died;
  return {};
}

}  // namespace qel_game::specialized_actor_task_production
