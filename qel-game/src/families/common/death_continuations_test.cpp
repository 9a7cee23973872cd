#include "qel_game/families/common/death_continuations.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"

namespace qel_game::death_continuations::death_continuations_test {

using lacd::LiveActorDamagePhase;
using Call = testkit::RecordingDeathPublishers::Call;

constexpr std::uint32_t TARGET = 5;

// One actor of `type` with 10 health that takes checked damage, and a lethal
// hit on it from a non-player source.
struct LethalHit {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  testkit::RecordingDeathPublishers publishers;
  player_feedback::PlayerFeedbackRecord record;
  lacd::LiveActorDamageRequest request;

  explicit LethalHit(std::uint32_t type, bool with_feedback = false) {
    entity::Entity e;
    e.id = TARGET;
    e.entity_type = type;
    e.state_flags = {lacd::CHECKED_DAMAGE_STATE_BIT, 0xFFFFFFFFu};
    std::array<std::uint32_t, 14> profile{};
    for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
    e.damage_profile = profile;
    e.shield_state = decltype(e.shield_state)::known(0);
    e.health_state = decltype(e.health_state)::known(10);
    store.append_live_entity(e);
    request.packet = {{1, 0}, {10, 0}};
    request.source_type = 9;
    request.target_id = TARGET;
    if (with_feedback) request.player_feedback = &record;
  }
  template <class C>
  auto hit(C continuation) {
    continuation.publishers = &publishers;
    continuation.target_id = TARGET;
    return lacd::apply_live_actor_checked_damage(store, fx, request, continuation);
  }
  std::int32_t health() { return static_cast<std::int32_t>(*store.find_entity(TARGET)->health_state.known_value()); }
};

TEST(DeathContinuations, Class0DeathsByType) {
  struct Case {
    std::uint32_t type;
    std::vector<Call> calls;
    PublishedDeath death;
  };
  const Case cases[] = {
      {36, {{"class-0 mutation", TARGET}, {"class-0 death 5", TARGET}}, PublishedDeath::Class0Flare},
      {54, {{"class-0 mutation", TARGET}, {"class-0 death 6", TARGET}}, PublishedDeath::Class0MainBaseType54},
      {63, {{"class-0 mutation", TARGET}, {"class-0 death 7", TARGET}}, PublishedDeath::Megablast},
      {64, {{"class-0 death 8", TARGET}}, PublishedDeath::Zezuvuv},
      {118, {{"class-0 mutation", TARGET}, {"class-0 death 9", TARGET}}, PublishedDeath::Class0Geyser},
      {89, {{"standard exploding", TARGET, true}}, PublishedDeath::StandardExploding},
  };
  for (const Case& c : cases) {
    LethalHit w(c.type, true);
    const auto result = w.hit(Class0Continuation{});
    ASSERT_TRUE(result.has_value()) << c.type;
    EXPECT_EQ(result->death_publication, c.death) << c.type;
    EXPECT_EQ(w.publishers.calls, c.calls) << c.type;
  }
}

TEST(DeathContinuations, Class0RefusalsPublishNothing) {
  LethalHit unsupported(37);
  const auto result = unsupported.hit(Class0Continuation{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, (lacd::LiveActorDamageBlock<DeathContinuationBlock>{
                                       lacd::DeathBlocked<DeathContinuationBlock>{{"unsupported class-0 type", 37}}}));
  EXPECT_EQ(result.error().phase, LiveActorDamagePhase::Death);
  EXPECT_TRUE(unsupported.publishers.calls.empty());

  LethalHit held(36);
  held.publishers.mutation_granted = false;
  ASSERT_FALSE(held.hit(Class0Continuation{}).has_value());
  EXPECT_EQ(held.publishers.calls, (std::vector<Call>{{"class-0 mutation", TARGET}}));
}

TEST(DeathContinuations, Type10FamilyExplodesOrTumbles) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {126, "standard exploding"}, {80, "standard exploding"}, {55, "type-10 tumble"}, {10, "type-10 tumble"}};
  for (auto [type, death] : cases) {
    LethalHit w(type);
    ASSERT_TRUE(w.hit(Type10FamilyContinuation{}).has_value()) << type;
    EXPECT_EQ(w.publishers.calls, (std::vector<Call>{{death, TARGET}})) << type;
  }
  LethalHit missing(81);
  Type10FamilyContinuation c;
  c.pieces = FramePiecesTag::RequiredMissing;
  const auto result = missing.hit(c);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(missing.publishers.calls.empty());
}

TEST(DeathContinuations, SurfaceContactKinds) {
  struct Case {
    std::uint8_t kind;
    bool split;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {0, false, {{"common dying", TARGET}}},
      {9, false, {{"common dying", TARGET}}},
      {2, false, {{"captor", TARGET, true}}},
      {8, true, {{"captor", TARGET, true}}},
      {12, true, {{"boulder split", TARGET}, {"ground terminal", TARGET}}},
      {12, false, {{"standard exploding", TARGET, true}}},
  };
  for (const Case& c : cases) {
    LethalHit w(20, true);
    SurfaceContactContinuation continuation;
    continuation.death_kind = c.kind;
    continuation.split = c.split;
    continuation.pieces = FramePiecesTag::Supplied;
    ASSERT_TRUE(w.hit(continuation).has_value()) << int(c.kind);
    EXPECT_EQ(w.publishers.calls, c.calls) << int(c.kind);
  }
}

// A lethal hit whose death needs a record the caller lacks is refused before
// the hit changes anything: the actor keeps its health, nothing is published.
TEST(DeathContinuations, DeathsMissingTheirRecordAreRefusedBeforeTheHit) {
  struct Case {
    const char* name;
    std::function<lacd::DamageResultOf<SurfaceContactContinuation>(LethalHit&)> hit;
    std::string_view text;
  };
  SurfaceContactContinuation captor;
  captor.death_kind = 2;
  SurfaceContactContinuation boulder_without_hull;
  boulder_without_hull.death_kind = 12;
  const Case cases[] = {
      {"surface kind 2", [&](LethalHit& w) { return w.hit(captor); }, SURFACE_DEATH_FEEDBACK},
      {"boulder without the hull", [&](LethalHit& w) { return w.hit(boulder_without_hull); },
       "Rolling Boulder class1 radial needs the player hull"},
  };
  for (const Case& c : cases) {
    LethalHit w(20);
    const auto result = c.hit(w);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().reason,
              lacd::LiveActorDamageBlock<DeathContinuationBlock>{lacd::UnresolvedDamageField{c.text}})
        << c.name;
    EXPECT_FALSE(result.error().committed_prefix) << c.name;
    EXPECT_EQ(w.health(), 10) << c.name;
    EXPECT_TRUE(w.publishers.calls.empty()) << c.name;
  }

  LethalHit vehicle(49);
  const auto refused = vehicle.hit(CleansingVehicleContinuation{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason,
            lacd::LiveActorDamageBlock<DeathContinuationBlock>{lacd::UnresolvedDamageField{PROVIDED_FEEDBACK_CONTEXT}});
  EXPECT_EQ(vehicle.health(), 10);
  LethalHit vehicle_with_record(49, true);
  ASSERT_TRUE(vehicle_with_record.hit(CleansingVehicleContinuation{}).has_value());
  EXPECT_EQ(vehicle_with_record.publishers.calls, (std::vector<Call>{{"standard exploding", TARGET, true}}));

  LethalHit type71(71, true);
  Type47FamilyContinuation radial;
  radial.selector = 1;  // the frame pieces absent
  const auto owner = type71.hit(radial);
  ASSERT_FALSE(owner.has_value());
  EXPECT_EQ(owner.error().reason,
            lacd::LiveActorDamageBlock<DeathContinuationBlock>{lacd::UnresolvedDamageField{CLASS63_RADIAL_OWNER}});
  EXPECT_EQ(type71.health(), 10);
  LethalHit type47(47);
  ASSERT_TRUE(type47.hit(Type47FamilyContinuation{}).has_value());
  EXPECT_EQ(type47.publishers.calls, (std::vector<Call>{{"common dying", TARGET}}));
}

TEST(DeathContinuations, PublisherRefusalsBecomeTheDeathBlock) {
  LethalHit w(126);
  w.publishers.refusal = "no terminal";
  const auto result = w.hit(Type10FamilyContinuation{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, (lacd::LiveActorDamageBlock<DeathContinuationBlock>{
                                       lacd::DeathBlocked<DeathContinuationBlock>{{"no terminal"}}}));
  EXPECT_TRUE(result.error().committed_prefix);
}

TEST(DeathContinuations, MeteorInfectionDeathIsUnreachable) {
  LethalHit w(34);
  try {
    (void)w.hit(MeteorInfectionContinuation{});
    FAIL() << "the death step returned";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_EQ(std::string_view(stop.what()), METEOR_INFECTION_UNREACHABLE);
  }
}

TEST(DeathContinuations, NotApplicablePublishersRefuseEveryDeath) {
  LethalHit w(126);
  Type10FamilyContinuation c;
  c.target_id = TARGET;
  c.publishers = &not_applicable_death_publishers();
  const auto result = lacd::apply_live_actor_checked_damage(w.store, w.fx, w.request, c);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, (lacd::LiveActorDamageBlock<DeathContinuationBlock>{
                                       lacd::DeathBlocked<DeathContinuationBlock>{{"not applicable"}}}));
}

}  // namespace qel_game::death_continuations::death_continuations_test
