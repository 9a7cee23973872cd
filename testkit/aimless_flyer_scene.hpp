#pragma once

// A flyer of one of the flyer families moving about aimlessly, born in its
// own small world and brought into a static-contact scene whose object 5
// stands on cell (10, 20), with its type's rows as a level states them.
// A test sets `flyer` up, then flies it in. Header only.

#include <cstdint>

#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "testkit/flyer_class_world.hpp"
#include "testkit/static_contact_world.hpp"

namespace testkit {

struct AimlessFlyerScene {
  // The object's cell, 320 raw up: inside the object's sphere.
  static constexpr std::uint64_t AT =
      std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32;

  FlyerClassWorld born;
  StaticContactWorld scene;
  qel_game::entity::Entity flyer;  // not yet in the scene's store

  explicit AimlessFlyerScene(std::uint32_t type) : born(type) {
    born.enter(qel_game::entity_behavior::behavior_class::MOVE_ABOUT_AIMLESSLY);
    scene.place(10, 20, StaticContactWorld::OBJECT, StaticContactWorld::burning_kind());
    scene.store.type_metadata[type] = born.metadata();
    qel_game::entity::in_play_construction::state_type_records(scene.store.type_metadata);
    flyer = born.flyer();
  }

  // The flyer enters the scene at `AT`, moving, its owner at rest in the
  // scene's scheduler.
  const qel_game::entity::Entity& fly_in() {
    flyer.set_motion_raw(AT, 4000);
    scene.store.append_live_entity(flyer);
    scene.tasks.register_intro2_flyer(*qel_game::intro2_flyers::adopt_published_flyer_owner(flyer));
    return *scene.store.find_entity(flyer.id);
  }
};

}  // namespace testkit
