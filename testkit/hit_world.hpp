#pragma once

// The particle traversal's small level with an entity store behind it, and
// the world's handlers over both: the families', peers' and static rows'
// answers "not applicable", blasts noted. Header only, like the traversal
// world it extends.

#include <cstdint>
#include <set>
#include <vector>

#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "testkit/doubles/family_hit_rules.hpp"
#include "testkit/traversal_world.hpp"

namespace testkit {

// Notes the origin of every blast.
class RecordingWorldRadial final : public qel_game::terrain_ripple::PlayingWorldRadial {
 public:
  std::vector<std::uint64_t> origins;
  void apply_playing_world_radial(const qel_game::terrain_ripple::RadialDamageWorld&, std::uint64_t position,
                                  const qel_game::radial_damage::RadialDamageTemplate&) override {
    origins.push_back(position);
  }
};

struct HitWorld : TraversalWorld {
  static constexpr std::uint16_t MODEL = 900;  // a sphere of `radius`

  qel_game::entity::EntityManager store;
  std::set<std::uint32_t> reported;
  qel_game::world_fx::KeptTargetSpheres kept_spheres;
  qel_game::playing_hits::ParticleSnapshotBook book{reported};
  qel_game::playing_hits::HeldNotes held;
  testkit::NoFamilyHitRules families;
  qel_game::playing_hits::NoPeerHitRoutes peers;
  RecordingWorldRadial radial;
  qel_game::playing_hits::PlayingHitWorld world{.store = store,
                                                .book = book,
                                                .held = held,
                                                .families = families,
                                                .peers = peers,
                                                .world_radial = radial,
                                                .tick = 40,
                                                .verbose = false,
                                                .kept_spheres = &kept_spheres};

  explicit HitWorld(std::uint16_t radius = 200, std::int8_t ground = 10, std::int16_t sea_raw = 0)
      : TraversalWorld(ground, sea_raw) {
    fx.traversal_clock = {1, 0};
    sphere_model(MODEL, radius);
    store.lease_high_word = 0x55;
  }

  // An entity at `at` that particles hit, on the model `MODEL`.
  static qel_game::entity::Entity body(std::uint32_t id, const qel_game::world_fx::WorldPoint& at) {
    qel_game::entity::Entity e;
    e.id = id;
    e.body_class = 5;
    e.position = at;
    e.state_flags = {0x8000, 0xFFFFFFFF};
    e.active_model = MODEL;
    return e;
  }

  qel_game::playing_hits::PlayingHost playing_host() {
    return qel_game::playing_hits::make_playing_particle_host(world, cache, scheduler, publisher, wind);
  }
};

}  // namespace testkit
