#include "qel_game/hits/intro2_radial.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_radial {

namespace {

namespace fm = qel_formats::fixed_math;
namespace stb = static_terrain_burn;

constexpr std::int32_t CELL_STEP_RAW = 256;

// The newest layer of any kind with a terrain: it gives the ground heights.
const qel_formats::terrain::TerrainGrid* newest_object_layer(const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->level.terrain) return &*it->level.terrain;
  }
  return nullptr;
}

struct StaticCandidate {
  static_damage::StaticDamageTarget target;
  damage::DamagePacket packet;
};

std::int32_t abs16(std::int32_t difference) { return std::abs(std::int32_t{static_cast<std::int16_t>(difference)}); }

}  // namespace

std::expected<std::vector<static_damage::StaticDamageOutcome>, CurrentStaticDamageLookupError>
apply_static_radial_damage(resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& scheduler,
                           world_fx::WorldFx& fx, std::uint64_t centre_raw,
                           const radial_damage::RadialDamageTemplate& parameters) {
  std::vector<static_damage::StaticDamageOutcome> outcomes;
  const qel_formats::terrain::TerrainGrid* ground = newest_object_layer(cache);
  const std::int32_t outer = parameters.outer_radius_raw;
  const std::int32_t inner = parameters.inner_radius_raw;
  if (ground == nullptr || outer < 0) return outcomes;

  const auto cx = static_cast<std::uint16_t>(centre_raw);
  const auto cy = static_cast<std::int16_t>(centre_raw >> 16);
  const auto cz = static_cast<std::uint16_t>(centre_raw >> 32);

  // Every lookup runs before any object is touched: the first failure in
  // scan order is the answer and the world stays as it was.
  std::vector<StaticCandidate> candidates;
  for (std::int32_t dx = -outer; dx <= outer; dx += CELL_STEP_RAW) {
    const auto sx = static_cast<std::uint16_t>(cx + dx);
    for (std::int32_t dz = -outer; dz <= outer; dz += CELL_STEP_RAW) {
      const auto sz = static_cast<std::uint16_t>(cz + dz);
      const std::uint16_t cell = stb::cell_key(static_cast<std::uint8_t>(sx >> 8), static_cast<std::uint8_t>(sz >> 8));
      auto found = static_damage_live::resolve_current_static_damage_target(cache, cell);
      if (!found) return std::unexpected(std::move(found.error()));
      if (!*found) continue;
      const static_damage::StaticDamageTarget& target = **found;

      const auto ground_y =
          static_cast<std::int16_t>(static_damage_live::four_corner_terrain_y_raw(ground->cells, cell));
      std::int16_t height = ground_y;
      if (cy > ground_y) {
        height = std::min(static_cast<std::int16_t>(ground_y + target.state.collision_radius_raw), cy);
      }
      const std::int32_t d = radial_damage::octagonal_distance_raw(abs16(sx - cx), abs16(height - cy), abs16(sz - cz));
      if (d >= outer) continue;

      damage::DamagePacket packet = parameters.packet;
      if (d > inner) {
        const std::int32_t q = radial_damage::radial_fall_off_q15(d, inner, outer);
        for (std::int32_t& amount : packet.amounts_raw) amount = radial_damage::scale_by_fall_off(amount, q);
      }
      if (fm::wrap_add(packet.amounts_raw[0], packet.amounts_raw[1]) == 0) continue;
      candidates.push_back({target, packet});
    }
  }

  for (const StaticCandidate& c : candidates) {
    static_damage::StaticDamageOutcome outcome = scheduler.submit_hit(c.target, c.packet, fx.random);
    if (std::holds_alternative<static_damage::static_outcome::BurnedKind10Transition>(outcome)) {
      cache.apply_burned_kind_10_transition({stb::key_x(c.target.cell), stb::key_z(c.target.cell)});
    } else if (std::holds_alternative<static_damage::static_outcome::ImmediateBurn>(outcome)) {
      auto burned = stb::apply_immediate_static_burn(c.target.cell, cache, fx);
      if (!burned) {
        return std::unexpected(static_damage_live::lookup_error::BurnCallback{std::move(burned.error())});
      }
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

Intro2RadialReport apply_intro2_radial_damage(const Intro2RadialRequest& request, std::uint64_t centre_raw,
                                              const radial_damage::RadialDamageTemplate& parameters) {
  auto deliveries =
      apply_static_radial_damage(request.cache, request.static_damage, request.world_fx, centre_raw, parameters);
  if (!deliveries) return Intro2RadialStaticLookupBlocked{std::move(deliveries.error())};

  return Intro2RadialApplied{std::move(*deliveries), apply_intro2_live_pass(request, centre_raw, parameters)};
}

Intro2LiveOutcome apply_intro2_live_pass(const Intro2RadialRequest& request, std::uint64_t centre_raw,
                                         const radial_damage::RadialDamageTemplate& parameters) {
  Intro2LiveOutcome outcome;
  entity::EntityManager& store = request.store;
  if (store.player_id && store.find_entity(*store.player_id) != nullptr) {
    outcome.blocked = Intro2LiveBlock{*store.player_id, ELIGIBILITY_PHASE, PLAYER_PRESENT_REASON};
    return outcome;
  }

  std::size_t position = 0;
  while (position < store.entities().size()) {
    const std::uint32_t target_id = store.entities()[position].id;
    auto visit = request.live_targets.apply_live_target(store, target_id, centre_raw, parameters, outcome);
    if (!visit) {
      outcome.blocked = visit.error();
      break;
    }
    if (*visit) outcome.completed_target_ids.push_back(target_id);
    // Found anew: the visit may have removed the target, or added entities.
    const auto entities = store.entities();
    const auto at = std::ranges::find(entities, target_id, &entity::Entity::id);
    if (at == entities.end()) {
      // The target went during its own visit: the entity after it now stands
      // at its place, and the pass goes on with it.
      continue;
    }
    position = static_cast<std::size_t>(at - entities.begin()) + 1;
  }
  return outcome;
}

}  // namespace qel_game::intro2_radial
