/*
 * Deals radial damage to the playing world for one blast at a time. with_playing_radial copies the
 * craft's hull out of its record, wires the hit context, the death publishers and the radial
 * services together, calls the blast and copies the hull back. FrameWorldRadial offers the same
 * path through the terrain ripples' interface. The publishers and services live only for that one
 * call, so a blast must keep no pointer to them.
 */
#include "qel_game/main/frame_radial.hpp"

#include <optional>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/families/player_craft/hold_body_hits.hpp"
#include "qel_game/families/player_craft/player_particle_hit.hpp"
#include "qel_game/main/player_craft_services.hpp"

namespace qel_game::frame_radial {

bool with_playing_radial(const FrameRadialWorld& world,
                         const std::function<bool(const world_rules::PlayingRadialContext&)>& blast) {
  playing_death_publishers::PlayingDeathPublishers deaths({.cache = world.cache,
                                                           .static_damage = world.static_damage,
                                                           .scheduler = world.scheduler,
                                                           .families = world.families,
                                                           .time = world.tick});
  // All three pointers are needed before the craft can be hit. If one is null, the hull stays
  // empty and the services get an empty PlayerHits.
  const bool craft_hit = world.status != nullptr && world.screen != nullptr && world.dying_models != nullptr;
  player_hit::PlayerHullState hull = craft_hit ? craft_pass::hull_of(*world.status) : player_hit::PlayerHullState{};
  player_hit::PlayerScreenState no_screen;
  player_hit::PlayerHitContext hit{hull, world.fx, craft_hit ? *world.screen : no_screen, world.tick,
                                   world.network_play, std::nullopt};
  if (const qel_formats::terrain::TerrainGrid* grid = world.cache.level_terrain()) {
    hit.terrain = player_hit::LevelTerrain{.sea_level_word = static_cast<std::int32_t>(grid->header_word()),
                                           .grid = grid};
  }
  player_hit::ShippedHoldBodyHits holds(world.store);
  playing_radial_services::ShippedPlayingRadialServices services(
      world.scheduler, world.store, world.fx,
      craft_hit ? playing_radial_services::PlayerHits{&hit, world.dying_models, &holds}
                : playing_radial_services::PlayerHits{},
      &deaths, nullptr, &world.cache);
  // The two objects need each other: the services take the publishers in their constructor, so the
  // publishers can be given the services only now, before the blast runs.
  deaths.set_live_radial(&services);
  const bool answer = blast({.cache = world.cache,
                             .static_damage = world.static_damage,
                             .fx = world.fx,
                             .store = world.store,
                             .scheduler = world.scheduler,
                             .services = services,
                             .tick = world.tick,
                             .verbose = world.verbose});
  // Written back whatever the answer is, since the blast may have changed the hull before it
  // returned false.
  if (craft_hit) craft_pass::write_hull(hull, *world.status);
  return answer;
}

// Works on the world given at construction, with the tick it had then. The damage world passed in
// is not read, and the blast's answer is dropped.
void FrameWorldRadial::apply_playing_world_radial(const terrain_ripple::RadialDamageWorld&, std::uint64_t position,
                                                  const radial_damage::RadialDamageTemplate& radial) {
  with_playing_radial(world_, [&](const world_rules::PlayingRadialContext& context) {
    return world_rules::apply_playing_world_radial(context, position, radial);
  });
}

}  // namespace qel_game::frame_radial
