// A remote beamer that touches a person it may carry beams the person to the
// Main Base, even while the running game leaves the other pairs of two
// actors alone: the person goes onto a materialiser beside the base and the
// touch pushes nothing apart.
#include <gtest/gtest.h>

#include <cstdint>

#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "testkit/active_pair_world.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::native_actor_capture::remote_beam_pair_test {
namespace {

constexpr std::uint32_t BEAM_ROUTINE = 0x40CAF0;
constexpr std::uint32_t BEAMER_TYPE = 74;
constexpr std::uint32_t CARRIABLE = 1u << 10;
constexpr std::uint32_t BEAMABLE = 0x6000;  // the person's model bits the beam needs

using Handle = entity::RetailRuntimeValue<std::optional<std::uint32_t>>;
using Stage = NativeCaptorPairStage::Kind;

// A beamer (7, the subject) touching a person (8), and a Main Base (9) far
// off on the ground.
struct BeamPairWorld : testkit::ActivePairWorld {
  static constexpr std::uint32_t BEAMER = 7, PERSON = 8, BASE = 9;
  gameplay_notifications::GameplayNotifications notifications;

  BeamPairWorld() {
    store.type_metadata[entity::type93_materialiser::MATERIALISER_TYPE] =
        entity::test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
    entity::Entity& beamer = admitted_actor(BEAMER, 1000);
    beamer.entity_type = BEAMER_TYPE;
    beamer.attached_entity_handle = Handle::known(std::nullopt);
    entity_behavior::BehaviorStyle s;
    s.frame_address = 0x4C0007;
    s.pair_contact_callback_address = BEAM_ROUTINE;
    (*beamer.behavior_context.known_value())->active_style.style = s;
    store.class0_runtimes[BEAMER] = {};
    entity::Entity& person = admitted_actor(PERSON, 1300);
    person.entity_type = 5;  // a body no family keeps: nothing else decides whether it may go
    person.capability_flags = CARRIABLE;
    person.state_flags.known_mask |= BEAMABLE;
    entity::Entity& base = actor(BASE, 6, entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 40, 60);
    base.capability_flags = 0;
  }
  entity::Entity& at(std::uint32_t id) { return *store.find_entity(id); }
  NativeCaptorPairOutcome resolve() {
    NativeCaptorPairContext context{.store = store,
                                    .cache = cache,
                                    .scheduler = tasks,
                                    .tick = 40,
                                    .fx = &fx,
                                    .capture_pairs = true,
                                    .notifications = &notifications};
    return resolve_native_captor_active_contacts_with_playing(context, BEAMER, nullptr, 2);
  }
};

TEST(RemoteBeamPair, ABeamerTouchingAPersonBeamsItBesideTheMainBase) {
  BeamPairWorld w;
  const std::uint64_t beamer_was = w.at(BeamPairWorld::BEAMER).position_raw();
  const NativeCaptorPairOutcome out = w.resolve();
  ASSERT_NE(out.kind, NativeCaptorPairOutcome::Kind::Blocked) << out.debug();
  ASSERT_EQ(out.visits.size(), 1u) << out.debug();
  const NativeCaptorPairVisit& visit = out.visits[0];
  EXPECT_EQ(visit.candidate_id, BeamPairWorld::PERSON);
  EXPECT_FALSE(visit.general_types) << "a beam is no plain pair";
  EXPECT_TRUE(visit.physical_suppressed);
  const auto dispatched = std::ranges::find_if(visit.stages, [](const auto& s) { return s.kind == Stage::Dispatch; });
  ASSERT_NE(dispatched, visit.stages.end()) << out.debug();
  EXPECT_EQ(dispatched->value, 3u);

  // The person now rides a materialiser one unit short of the base, and the
  // beamer keeps the base as its receiver.
  ASSERT_EQ(w.store.materialiser_links.size(), 1u);
  const entity::MaterialiserLink& link = w.store.materialiser_links.front();
  EXPECT_EQ(link.cargo_id, BeamPairWorld::PERSON);
  EXPECT_EQ(link.word, entity::cargo_runtime::delivery_kind::BEAMED);
  ASSERT_TRUE(w.at(BeamPairWorld::PERSON).carrier_id);
  EXPECT_EQ(w.store.find_entity(*w.at(BeamPairWorld::PERSON).carrier_id)->entity_type,
            entity::type93_materialiser::MATERIALISER_TYPE);
  const auto base = entity::RawPosition::from_packed(w.at(BeamPairWorld::BASE).position_raw());
  EXPECT_EQ(link.drop_point_raw & 0xFFFF'0000'FFFFull,
            std::uint64_t{base.x} | std::uint64_t{static_cast<std::uint16_t>(base.z - 256)} << 32);
  EXPECT_EQ(w.at(BeamPairWorld::BEAMER).attached_entity_handle, Handle::known(BeamPairWorld::BASE));
  // Nothing pushed the two apart.
  EXPECT_EQ(w.at(BeamPairWorld::BEAMER).position_raw(), beamer_was);
}

TEST(RemoteBeamPair, WhatTheBeamerLeavesAlone) {
  struct Case {
    const char* what;
    void (*change)(BeamPairWorld&);
    bool refused;  // the beam itself refuses, and says why
  };
  const Case cases[] = {
      // Without a base the beam answers nothing and builds nothing.
      {"no Main Base", [](BeamPairWorld& w) { w.store.remove_live_entity_ids(std::array{BeamPairWorld::BASE}); },
       false},
      {"a beamer not registered as a class-0 actor",
       [](BeamPairWorld& w) { w.store.class0_runtimes.erase(BeamPairWorld::BEAMER); }, false},
      {"a body the beamer may not carry", [](BeamPairWorld& w) { w.at(BeamPairWorld::PERSON).capability_flags = 0; },
       false},
      {"a person already carried",
       [](BeamPairWorld& w) { w.at(BeamPairWorld::PERSON).carrier_id = BeamPairWorld::BASE; }, true},
  };
  for (const Case& c : cases) {
    BeamPairWorld w;
    c.change(w);
    const std::size_t count = w.store.entities().size();
    const NativeCaptorPairOutcome out = w.resolve();
    EXPECT_TRUE(w.store.materialiser_links.empty()) << c.what;
    EXPECT_EQ(w.store.entities().size(), count) << c.what << ": no materialiser is left behind";
    EXPECT_FALSE(w.at(BeamPairWorld::BEAMER).attached_entity_handle.is_unresolved()) << c.what;
    const bool refused = out.reason && out.reason->kind == NativeCaptorPairBlock::Kind::RemoteBeam;
    ASSERT_EQ(refused, c.refused) << c.what << ": " << out.debug();
    if (c.refused) {
      EXPECT_EQ(out.reason->entity_id, BeamPairWorld::BEAMER) << c.what;
      EXPECT_EQ(out.reason->other_id, BeamPairWorld::PERSON) << c.what;
      EXPECT_EQ(out.reason->text, "beamed person already attached") << c.what;
    }
    for (const NativeCaptorPairVisit& v : out.visits) {
      EXPECT_TRUE(std::ranges::none_of(v.stages, [](const auto& s) { return s.kind == Stage::Dispatch; }))
          << c.what << ": " << out.debug();
    }
  }
}

}  // namespace
}  // namespace qel_game::native_actor_capture::remote_beam_pair_test
