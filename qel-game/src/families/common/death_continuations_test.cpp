/*
 * Puts single lethal hits through the checked-damage step, one death continuation at a time, and
 * compares the returned result and the recorded publisher calls with what that continuation should
 * produce. The fixture owns the store, effects, publishers, feedback record and request, and its
 * hit method fills in the continuation's publishers and target before running the step. Refusals
 * come in two kinds: one found ahead of the damage leaves health at 10 with no committed prefix,
 * while one raised by the death itself reports the prefix as committed. A fresh fixture per hit
 * keeps recorded calls from leaking between cases.
 */
#include "qel_game/families/common/death_continuations.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/hive_entity.hpp"

namespace qel_game::death_continuations::death_continuations_test {

using lacd::LiveActorDamagePhase;
using Call = testkit::RecordingDeathPublishers::Call;

// Shared by the stored entity, the request and the expected calls. It is not zero, so it stays
// distinct from calls recorded with 0, such as the re-borrow and the possessed craft.
constexpr std::uint32_t TARGET = 5;

// One actor of `type` with 10 health that takes checked damage, and a lethal
// hit on it from a non-player source.
struct LethalHit {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  testkit::RecordingDeathPublishers publishers;
  player_feedback::PlayerFeedbackRecord record;
  lacd::LiveActorDamageRequest request;

  // Without feedback the request keeps its default, which the refusal tests rely on as a hit that
  // carries no record.
  explicit LethalHit(std::uint32_t type, bool with_feedback = false) {
    entity::Entity e;
    e.id = TARGET;
    e.entity_type = type;
    e.state_flags = {lacd::CHECKED_DAMAGE_STATE_BIT, 0xFFFFFFFFu};
    std::array<std::uint32_t, 14> profile{};
    for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
    e.damage_profile = profile;
    // The early-refusal tests read health back and expect this same 10, so a new starting value
    // has to be changed there too.
    e.shield_state = decltype(e.shield_state)::known(0);
    e.health_state = decltype(e.health_state)::known(10);
    store.append_live_entity(e);
    request.packet = {{1, 0}, {10, 0}};
    request.source_type = 9;
    request.target_id = TARGET;
    // Points into this same object. A copied fixture would still refer to the record of the one it
    // was copied from, so build fixtures in place.
    if (with_feedback) request.player_feedback = &record;
  }
  // For targets whose type alone is not enough, such as a hive. The plain fixture is built first,
  // then its entity is replaced by the given one, which keeps its own fields except those the hit
  // depends on: id, checked-damage bit, damage profile, shield and health.
  LethalHit(entity::Entity target, bool with_feedback) : LethalHit(target.entity_type, with_feedback) {
    entity::Entity& e = *store.find_entity(TARGET);
    target.id = TARGET;
    // The bit is added to the entity's own flags, so whatever state it was prepared with survives.
    target.state_flags = {target.state_flags.value | lacd::CHECKED_DAMAGE_STATE_BIT, 0xFFFFFFFFu};
    target.damage_profile = e.damage_profile;
    target.shield_state = e.shield_state;
    target.health_state = e.health_state;
    // Has to come last: the lines above still read the plain entity's profile, shield and health
    // through this reference.
    e = std::move(target);
  }
  template <class C>
  auto hit(C continuation) {
    // The continuation is taken by value, so these writes stay in the copy. A test can use one
    // continuation on several fixtures without carrying over a pointer to an earlier fixture's
    // publishers.
    continuation.publishers = &publishers;
    continuation.target_id = TARGET;
    return lacd::apply_live_actor_checked_damage(store, fx, request, continuation);
  }
  // Needs a target that is still in the store and whose health is known; both are read without a
  // check.
  std::int32_t health() { return static_cast<std::int32_t>(*store.find_entity(TARGET)->health_state.known_value()); }
};

TEST(DeathContinuations, Class0DeathsByType) {
  struct Case {
    std::uint32_t type;
    std::vector<Call> calls;
    PublishedDeath death;
  };
  // Where a mutation is expected it comes before the death, and the order counts in the
  // comparison. Type 64 publishes its death with no mutation, and type 89 leaves the class-0 calls
  // for the standard exploding death. A third value of true means the feedback record reached the
  // publisher.
  const Case cases[] = {
      {36, {{"class-0 mutation", TARGET}, {"class-0 death 5", TARGET}}, PublishedDeath::Class0Flare},
      {54, {{"class-0 mutation", TARGET}, {"class-0 death 6", TARGET}}, PublishedDeath::Class0MainBaseType54},
      {63, {{"class-0 mutation", TARGET}, {"class-0 death 7", TARGET}}, PublishedDeath::Megablast},
      {64, {{"class-0 death 8", TARGET}}, PublishedDeath::Zezuvuv},
      {118, {{"class-0 mutation", TARGET}, {"class-0 death 9", TARGET}}, PublishedDeath::Class0Geyser},
      {89, {{"standard exploding", TARGET, true}}, PublishedDeath::StandardExploding},
  };
  for (const Case& c : cases) {
    // The record is supplied for each type, so the class-0 calls expected without it also show
    // that they do not pass it on.
    LethalHit w(c.type, true);
    const auto result = w.hit(Class0Continuation{});
    ASSERT_TRUE(result.has_value()) << c.type;
    EXPECT_EQ(result->death_publication, c.death) << c.type;
    EXPECT_EQ(w.publishers.calls, c.calls) << c.type;
  }
}

// Covers two stopping points. An unsupported type is turned away before the mutation is even asked
// for, so no call is recorded; a supported type whose mutation is withheld stops after that one
// question.
TEST(DeathContinuations, Class0RefusalsPublishNothing) {
  LethalHit unsupported(37);
  const auto result = unsupported.hit(Class0Continuation{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, (lacd::LiveActorDamageBlock<DeathContinuationBlock>{
                                       lacd::DeathBlocked<DeathContinuationBlock>{{"unsupported class-0 type", 37}}}));
  EXPECT_EQ(result.error().phase, LiveActorDamagePhase::Death);
  EXPECT_TRUE(unsupported.publishers.calls.empty());

  LethalHit held(36);
  // Type 36 normally goes on to class-0 death 5. With the mutation withheld the request for it is
  // still recorded, but the death must not follow.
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
  // Pieces that are required but missing refuse the death outright; it must not fall back to a
  // tumble or an explosion.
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
  // The split flag matters for kind 12, where it turns one standard explosion into a boulder split
  // followed by a ground terminal. Kind 8 also has it set and still takes the captor death.
  const Case cases[] = {
      {0, false, {{"common dying", TARGET}}},
      {9, false, {{"common dying", TARGET}}},
      {2, false, {{"captor", TARGET, true}}},
      {8, true, {{"captor", TARGET, true}}},
      {12, true, {{"boulder split", TARGET}, {"ground terminal", TARGET}}},
      {12, false, {{"standard exploding", TARGET, true}}},
  };
  for (const Case& c : cases) {
    // The type stays at 20, so the kind and the split flag alone select the death. The record is
    // present because a captor kind is refused without one, as the next test shows.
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
    // No feedback is attached here, which is what makes both continuations lack something they
    // need.
    LethalHit w(20);
    const auto result = c.hit(w);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().reason,
              lacd::LiveActorDamageBlock<DeathContinuationBlock>{lacd::UnresolvedDamageField{c.text}})
        << c.name;
    // Checked together with the health below: the refusal must both report that nothing was
    // committed and leave the actor as it was.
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
  // Same type and same continuation with just the record added. That this one goes through ties
  // the refusal above to the missing record.
  LethalHit vehicle_with_record(49, true);
  ASSERT_TRUE(vehicle_with_record.hit(CleansingVehicleContinuation{}).has_value());
  EXPECT_EQ(vehicle_with_record.publishers.calls, (std::vector<Call>{{"standard exploding", TARGET, true}}));

  // This hit does carry a record, so the refusal comes from the absent frame pieces that selector
  // 1 calls for. Type 47 below, with the default selector, needs neither and dies the common way.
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
  // The publisher's text has to come back word for word inside the death block, so a caller can
  // tell which publisher refused.
  w.publishers.refusal = "no terminal";
  const auto result = w.hit(Type10FamilyContinuation{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, (lacd::LiveActorDamageBlock<DeathContinuationBlock>{
                                       lacd::DeathBlocked<DeathContinuationBlock>{{"no terminal"}}}));
  // The publisher is reached after the damage has been applied, so the refusal cannot undo it and
  // the prefix counts as committed.
  EXPECT_TRUE(result.error().committed_prefix);
}

// This death ends in a fatal stop and not in an ordinary refusal, so the test has to catch an
// exception and match its text.
TEST(DeathContinuations, MeteorInfectionDeathIsUnreachable) {
  LethalHit w(34);
  try {
    (void)w.hit(MeteorInfectionContinuation{});
    // Reached when no stop was raised. Without this line a death step that simply returned would
    // let the test pass.
    FAIL() << "the death step returned";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_EQ(std::string_view(stop.what()), METEOR_INFECTION_UNREACHABLE);
  }
}

TEST(DeathContinuations, RefusingPublishersRefuseEveryDeath) {
  LethalHit w(126);
  Type10FamilyContinuation c;
  // The fixture's hit method would replace the publishers with its recording ones, so this test
  // calls the damage step directly and has to set the target itself.
  c.target_id = TARGET;
  c.publishers = &testkit::refusing_death_publishers();
  const auto result = lacd::apply_live_actor_checked_damage(w.store, w.fx, w.request, c);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, (lacd::LiveActorDamageBlock<DeathContinuationBlock>{
                                       lacd::DeathBlocked<DeathContinuationBlock>{{"refused"}}}));
}

// Every caller's continuation reaches the death its family is given, with the
// feedback record where the family needs it.
TEST(DeathContinuations, EachCallerReachesItsFamilysDeath) {
  struct Case {
    const char* name;
    std::uint32_t type;
    bool feedback;
    std::function<DeathResult(LethalHit&)> hit;
    std::vector<Call> calls;
    std::optional<PublishedDeath> death;
  };
  // Wraps a continuation and its setup in one callable type, so that continuations with different
  // result types fit in a single table. The setup runs on the captured copy, hence the mutable
  // lambda, and before hit adds the publishers and target.
  auto with = [](auto continuation, auto&& set) {
    return [continuation, set](LethalHit& w) mutable -> DeathResult {
      set(continuation);
      auto result = w.hit(continuation);
      // The real reason is dropped, which is enough for a table that expects success; the refusal
      // tests keep the full result instead.
      if (!result) return std::unexpected(DeathContinuationBlock{"refused"});
      // Just the publication is taken from the hit; the leading true is a constant, so checking it
      // would prove nothing.
      return lacd::LiveActorDeathResult<PublishedDeath>{true, result->death_publication};
    };
  };
  auto plain = [](auto&) {};
  auto supplied = [](auto& c) { c.pieces = FramePiecesTag::Supplied; };
  // Neighbouring rows often differ in one input. With both type-47 styles set, common dying wins
  // over exploding. Flyer 14 explodes when its pieces are supplied and flies when they are not,
  // while flyer 41 flies even with them. Type 16 takes the captor death, but type 128 with
  // selector 1 explodes. The re-borrow must be recorded ahead of the death that uses the world.
  const Case cases[] = {
      {"entity pair", 20, false, with(StandardExplodingContinuation{}, plain), {{"standard exploding", TARGET}},
       PublishedDeath::StandardExploding},
      {"opening-scene effects", 20, false,
       with(StandardExplodingContinuation{}, [](auto& c) { c.form = TerminalFrameForm::OpeningScene; }),
       {{"standard exploding in the opening scene", TARGET}}, PublishedDeath::StandardExploding},
      {"entity weapon contact", 20, false,
       with(StandardExplodingContinuation{}, [](auto& c) { c.form = TerminalFrameForm::Reborrowed; }),
       {{"reborrow", 0}, {"standard exploding", TARGET}}, PublishedDeath::StandardExploding},
      {"native turret pair", 20, true, with(NativeTurretPairContinuation{}, supplied),
       {{"standard exploding", TARGET, true}}, PublishedDeath::StandardExploding},
      {"type 94", 94, false, with(CommonDyingContinuation{}, plain), {{"common dying", TARGET}},
       PublishedDeath::CommonDying},
      {"type 17", 17, true, with(Type17Continuation{}, plain), {{"captor", TARGET, true}},
       PublishedDeath::NativeCaptor},
      {"type-47 contact, first style", 47, false,
       with(Type47StaticContactContinuation{}, [](auto& c) { c.common_dying_style = c.exploding_style = true; }),
       {{"common dying", TARGET}}, PublishedDeath::CommonDying},
      {"type-47 contact, second style", 47, false,
       with(Type47StaticContactContinuation{}, [](auto& c) { c.exploding_style = true; }),
       {{"standard exploding", TARGET}}, PublishedDeath::StandardExploding},
      {"type 16", 16, false, with(Type16FamilyContinuation{}, plain), {{"captor", TARGET}},
       PublishedDeath::NativeCaptor},
      {"type 128", 128, false, with(Type16FamilyContinuation{}, [](auto& c) { c.selector = 1; }),
       {{"standard exploding", TARGET}}, PublishedDeath::StandardExploding},
      {"flyer 14 with pieces", 14, true, with(FlyerContinuation{}, supplied), {{"standard exploding", TARGET, true}},
       PublishedDeath::StandardExploding},
      {"flyer 14 without pieces", 14, true, with(FlyerContinuation{}, plain), {{"flying", TARGET, true}},
       PublishedDeath::NativeFlying},
      {"flyer 41 with pieces", 41, true, with(FlyerContinuation{}, supplied), {{"flying", TARGET, true}},
       PublishedDeath::NativeFlying},
      {"flyer pair", 41, false, with(FlyerPairContinuation{}, plain), {{"flying pair", TARGET}},
       PublishedDeath::NativeFlying},
      {"type 57", 57, false, with(Type57Continuation{}, plain), {{"type 57", TARGET}}, PublishedDeath::Type57},
      {"fish 19", 19, true, with(FishContinuation{}, supplied), {{"exploding fish", TARGET, true}},
       PublishedDeath::ExplodingFish},
      {"fish 21 without a record", 21, false, with(FishContinuation{}, plain), {{"shared fish", TARGET}},
       PublishedDeath::SharedFish},
      {"boulder 27", 27, false, with(RollingBoulderContinuation{}, [](auto& c) { c.selector = 1; }),
       {{"boulder split", TARGET}, {"ground terminal", TARGET}}, PublishedDeath::RollingBoulderSplit},
      {"boulder 3", 3, false, with(RollingBoulderContinuation{}, plain), {{"standard exploding", TARGET}},
       PublishedDeath::StandardExploding},
      {"possessed craft", 1, true, with(PossessedCraftContinuation{}, plain), {{"possessed craft", 0, true}},
       PublishedDeath::PossessedCraft},
  };
  for (const Case& c : cases) {
    LethalHit w(c.type, c.feedback);
    const DeathResult result = c.hit(w);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->death_publication, c.death) << c.name;
    // Whole lists are compared, so an extra call or a changed order fails as surely as a missing
    // one.
    EXPECT_EQ(w.publishers.calls, c.calls) << c.name;
  }
}

// Without either death style, a type-47 contact runs the first world's own
// death from a copy of the type's metadata, which a natively built type-47
// actor always has.
TEST(DeathContinuations, Type47ContactWithoutAStyleTakesTheFirstWorldsDeath) {
  LethalHit w(47);
  // 48 entries make 47 the last valid index, the smallest table that holds this type's row.
  w.store.type_metadata.resize(48);
  // A marker value: finding 777 at the publisher shows that the metadata came from row 47 and not
  // from a default.
  w.store.type_metadata[47].mass = 777;
  const auto result = w.hit(Type47StaticContactContinuation{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->death_publication, PublishedDeath::FreshLevelOneType47);
  EXPECT_EQ(w.publishers.type47_mass, 777);

  LethalHit short_table(47);
  // One entry fewer ends the table at index 46, so there is no row to copy. That is a fatal stop,
  // not a refusal the caller could handle.
  short_table.store.type_metadata.resize(47);
  try {
    (void)short_table.hit(Type47StaticContactContinuation{});
    FAIL() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_EQ(std::string_view(stop.what()), TYPE47_METADATA_ACCOMPANIES);
  }
}

TEST(DeathContinuations, RefusalsByCaller) {
  struct Case {
    const char* name;
    std::uint32_t type;
    bool feedback;
    // The result of each listed continuation must convert to this type. Unlike the wrapper in the
    // caller table, it keeps the full error, whose reason and committed flag are compared below.
    std::function<lacd::DamageResultOf<StandardExplodingContinuation>(LethalHit&)> hit;
    lacd::LiveActorDamageBlock<DeathContinuationBlock> reason;
    bool committed;
  };
  using Block = lacd::LiveActorDamageBlock<DeathContinuationBlock>;
  // Builds the reason for a death that fails after the damage; its rows expect a committed prefix.
  // The helper below builds the one for hits refused in advance, whose rows expect none.
  auto blocked = [](std::string_view text) {
    return Block{lacd::DeathBlocked<DeathContinuationBlock>{{std::string(text)}}};
  };
  auto before_the_hit = [](std::string_view text) { return Block{lacd::UnresolvedDamageField{text}}; };
  // The same text can belong to either stage: with their pieces missing, fish 124 is refused
  // before the hit, but type 128 is refused in the death step, after the damage. Moving a check
  // from one stage to the other changes the block type and the committed flag even if the wording
  // stays.
  const Case cases[] = {
      {"native turret pair without a player context", 20, true,
       [](LethalHit& w) { return w.hit(NativeTurretPairContinuation{}); },
       blocked(PLAYING_PLAYER_CONTEXT_UNAVAILABLE), true},
      {"type 17 without a record", 17, false, [](LethalHit& w) { return w.hit(Type17Continuation{}); },
       before_the_hit(CAPTURE_DEATH_FEEDBACK_CONTEXT), false},
      {"type 17 in the opening scene without a record", 17, false,
       [](LethalHit& w) {
         Type17Continuation c;
         c.opening_scene_contact = true;
         return w.hit(c);
       },
       before_the_hit(CAPTURE_STATIC_DEATH_CONTEXT), false},
      {"fish 19 without a record", 19, false, [](LethalHit& w) { return w.hit(FishContinuation{}); },
       before_the_hit(CLASS63_RADIAL_OWNER), false},
      {"fish 124 with its pieces missing", 124, true,
       [](LethalHit& w) {
         FishContinuation c;
         c.pieces = FramePiecesTag::RequiredMissing;
         return w.hit(c);
       },
       before_the_hit(CLASS63_RADIAL_OWNER), false},
      {"type 128 with its pieces missing", 128, false,
       [](LethalHit& w) {
         Type16FamilyContinuation c;
         c.selector = 1;
         c.pieces = FramePiecesTag::RequiredMissing;
         return w.hit(c);
       },
       blocked(CLASS63_RADIAL_OWNER), true},
      {"a world that cannot be re-borrowed", 20, false,
       [](LethalHit& w) {
         // The world is re-borrowed before the death is published, so refusing it must stop the
         // standard exploding call as well.
         w.publishers.reborrow_refusal = "weapon world";
         StandardExplodingContinuation c;
         c.form = TerminalFrameForm::Reborrowed;
         return w.hit(c);
       },
       blocked("weapon world"), true},
      {"a hive pair on something not a hive", 20, false, [](LethalHit& w) { return w.hit(HivePairContinuation{}); },
       blocked(HIVE_DYING_INITIALIZER), true},
  };
  for (const Case& c : cases) {
    LethalHit w(c.type, c.feedback);
    const auto result = c.hit(w);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().reason, c.reason) << c.name;
    EXPECT_EQ(result.error().committed_prefix, c.committed) << c.name;
    if (!c.committed) {
      EXPECT_EQ(w.health(), 10) << c.name;
    }
    // Does not demand an empty list, which leaves room for steps such as a re-borrow. It rules out
    // the standard, captor and fish deaths, the last by suffix because both "exploding fish" and
    // "shared fish" end that way.
    EXPECT_TRUE(std::ranges::none_of(w.publishers.calls, [](const Call& call) {
      return call.death.starts_with("standard") || call.death.starts_with("captor") || call.death.ends_with("fish");
    })) << c.name;
  }
}

TEST(DeathContinuations, APersonHandsBackTheExplodingTask) {
  LethalHit w(9);
  // The lease itself is the publication here, in place of a named death, so it is given distinct
  // values and compared whole.
  w.publishers.lease = Class14ExplodingTaskLease{.frame_token = 3, .entity_id = TARGET, .exploding_task_id = 11};
  const auto result = w.hit(Type9Continuation{});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->death_publication.has_value());
  EXPECT_EQ(*result->death_publication, w.publishers.lease);
  EXPECT_EQ(w.publishers.calls, (std::vector<Call>{{"person", TARGET}, {"exploding task", TARGET}}));

  LethalHit refused(9);
  // The person death comes first, so refusing it must keep the exploding task from being
  // requested; a single recorded call shows that.
  refused.publishers.refusal = "person death";
  const auto blocked = refused.hit(Type9Continuation{});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(refused.publishers.calls, (std::vector<Call>{{"person", TARGET}}));
}

TEST(DeathContinuations, AHiveDiesAndBurstsWithItsDyingModel) {
  // Uses a prepared hive because the type number alone will not do: the same continuation on a
  // plain actor is refused in the table above.
  LethalHit w(testkit::ready_hive_entity(), false);
  HivePairContinuation c;
  // Two different words, so that swapping them on the way to the burst would show. They follow the
  // dying model, giving the model, 4 and 9.
  c.first_word = 4;
  c.second_word = 9;
  const auto result = w.hit(c);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->death_publication, PublishedDeath::HiveDying);
  EXPECT_EQ(w.store.find_entity(TARGET)->active_model, testkit::HIVE_DYING_MODEL);
  EXPECT_EQ(w.publishers.burst_words, (std::vector<std::uint32_t>{testkit::HIVE_DYING_MODEL, 4, 9}));
}

// A capture pair's death must leave its target in the store: the caller goes
// on to release what the target carried.
TEST(DeathContinuations, ACapturePairsTargetMustOutliveItsDeath) {
  class Callbacks final : public CapturePairCallbacks {
   public:
    bool remove = false;
    // A marker word that lets the last check tell a burst fed by this callback from one that uses
    // the hive's own dying model.
    std::uint32_t hive_burst_model_word() const override { return 88; }
    std::expected<bool, std::string> run_standard_death(entity::EntityManager& store, world_fx::WorldFx&,
                                                        std::uint32_t target) override {
      // Reports success even after removing the target, so the continuation cannot rely on the
      // return value and has to look in the store itself.
      if (remove) store.remove_live_entity_ids(std::span(&target, 1));
      return true;
    }
  };
  Callbacks callbacks;
  CapturePairContinuation own;
  own.callbacks = &callbacks;
  LethalHit kept(40);
  const auto ran = kept.hit(own);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->death_publication, PublishedDeath::StandardExploding);

  // The continuation holds a pointer to the callbacks, so this switch affects later hits without
  // rebuilding it. It also stays on for the hive hit at the end, which must still succeed.
  callbacks.remove = true;
  LethalHit gone(40);
  const auto lost = gone.hit(own);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().reason, (lacd::LiveActorDamageBlock<DeathContinuationBlock>{
                                     lacd::DeathBlocked<DeathContinuationBlock>{{"capture allocation unavailable"}}}));

  // No callbacks are set: the captor form goes through the publishers, as the recorded call
  // confirms.
  CapturePairContinuation captor;
  captor.captor = true;
  LethalHit by_captor(40);
  ASSERT_TRUE(by_captor.hit(captor).has_value());
  EXPECT_EQ(by_captor.publishers.calls, (std::vector<Call>{{"captor", TARGET}}));

  CapturePairContinuation hive;
  hive.selector = 1;
  hive.callbacks = &callbacks;
  LethalHit hive_target(testkit::ready_hive_entity(), false);
  ASSERT_TRUE(hive_target.hit(hive).has_value());
  // The first word comes from the callback, not from the entity's model, and the other two stay
  // zero because nothing supplies them.
  EXPECT_EQ(hive_target.publishers.burst_words, (std::vector<std::uint32_t>{88, 0, 0}));
}

}  // namespace qel_game::death_continuations::death_continuations_test
