#pragma once

// The first world's fresh store with one person at spawn 9 (a spawn with a
// captured profile) that the Main Base's abort can set exploding, and its
// tail's world: model 558 with its bubble extent 165 over the person's
// hills, and the person's body basis and surface timer as its walk last
// left them. `die()` gives the person its abort death. Header only.

#include <cstdint>
#include <utility>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"

namespace testkit {

struct ExplodingPersonWorld {
  static constexpr std::uint32_t PERSON = 40;
  static constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

  ExplodingPersonWorld() : ExplodingPersonWorld(person_tail_models()) {}
  explicit ExplodingPersonWorld(std::vector<qel_game::level::LevelState> models) : cache(std::move(models)) {
    qel_game::level::LevelState level;
    level.name = "first world";
    level.terrain = PersonWorld::hills();
    cache.append_level(std::move(level));
    store.fresh_level_one_construction = true;
    fx.random.state = 1234;
    qel_game::entity::Entity& e = person();
    e.surface_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(
        qel_game::hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
        static_cast<std::uint16_t>(e.attitude >> 16));
    e.state_flags.known_mask = 0xFFFFFFFF;
    e.state_flags.value |= 0x4;  // the basis is published
  }
  qel_game::entity::Entity& person() { return *store.find_entity(PERSON); }
  // The flag words of a dying person as its exploding frames expect them:
  // every bit known, and the effective word of a local, visible-but-not-
  // detailed person standing above the water (this store's view and surface
  // passes set other bits).
  void settle_exploding_flags() {
    person().state_flags.known_mask = 0xFFFFFFFF;
    person().state_flags.value = 0x00C64825;
  }
  auto die() {
    return qel_game::main_base_abort_production::apply_main_base_abort_type9_death(store, store.actor_lease(PERSON),
                                                                                 PERSON, fx);
  }

  qel_game::entity::EntityManager store = built_person_store(PERSON, X, Z);
  qel_game::world_fx::WorldFx fx;
  qel_game::resource_cache::ResourceCache cache;
};

}  // namespace testkit
