/*
 * Checks how a particle hit on an actor finds its family handler, what damage it is taken to
 * deliver, and how the result is reported. The routing tests fill a world with bare entities,
 * grant some of them a family runtime, and use a recording double in place of the handlers, so
 * they see both the variant returned and whether a handler was called at all. The remaining tests
 * cover the damage provenance, the applied and diagnostic rules of an outcome, and the adapter
 * that offers the routing as one step of the frame's hit rules. Call counts build up within a
 * world, so the place of each count check among the hits matters.
 */
#include "qel_game/families/common/shared_actor_impact.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/actor_hit_families.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/doubles/family_hit_rules.hpp"

namespace qel_game::shared_actor_impact::shared_actor_impact_test {

namespace {

using V = HitVariant;
using R = HitRuntime;

// Classes 5 and 6 are the ones whose packet must match a fixed pattern in the provenance test, and
// class 52 is refused by most actors in the static-route test. Class 10 has no special treatment
// and serves as the ordinary case.
constexpr std::uint8_t INFECTION_CLASS = 5;
constexpr std::uint8_t CURE_CLASS = 6;
constexpr std::uint8_t STATIC_ROUTE_CLASS = 52;
constexpr std::uint8_t PLAIN_CLASS = 10;

// An attributed hit that passes the provenance check unless a test alters it: damage tag 1, an
// owner, and flags with 1 in the low byte and 46 in the next (0x2E01). The 46 comes back in the
// delivered damage.
world_fx::ParticleEntityImpact plain_hit(std::uint32_t target, std::uint8_t particle_class = PLAIN_CLASS) {
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = target;
  hit.flags = 1 | (46u << 8);
  hit.owner_id = 1;
  hit.source_class = particle_class;
  hit.set_packet({{1, 0}, {100, 0}});
  return hit;
}

// Keeps the plain hit's flags and owner and replaces just the class and the packet, so a test can
// show that a fixed packet drops the attribution.
world_fx::ParticleEntityImpact fixed_hit(std::uint32_t target, std::uint8_t particle_class,
                                         const damage::DamagePacket& packet) {
  world_fx::ParticleEntityImpact hit = plain_hit(target, particle_class);
  hit.set_packet(packet);
  return hit;
}

// The families double must outlive each route call and is shared by all hits in a test: its
// grants, its answer and its call count carry over from one hit to the next.
struct RoutingWorld {
  resource_cache::ResourceCache cache{{}};
  entity::EntityManager store;
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  testkit::RecordingActorHitFamilies families;

  PlayingActorHitContext context() {
    return {.cache = cache,
            .store = store,
            .fx = fx,
            .scheduler = scheduler,
            .publishers = testkit::refusing_death_publishers()};
  }

  // Ids start at 100 and follow the number of entities, so the first is 100 and the second 101.
  // They stay unique as long as nothing is removed from the store. Without a runtime the entity
  // exists but no family claims it.
  std::uint32_t add(std::uint32_t type, std::optional<HitRuntime> runtime = std::nullopt) {
    entity::Entity e;
    e.id = static_cast<std::uint32_t>(store.entities().size()) + 100;
    e.entity_type = type;
    store.append_live_entity(e);
    if (runtime) families.grant(e.id, *runtime);
    return e.id;
  }

  std::optional<SharedActorImpactOutcome> route(const world_fx::ParticleEntityImpact& hit) {
    return apply_playing_actor_particle_hit(context(), hit, families);
  }
};

// The type number and the granted runtime decide the variant together, and several types may share
// one: 33 is granted the Type30 runtime and goes to Type30, while 47 and 71 both end at Insect.
TEST(SharedActorImpact, EachFamilyIsRoutedToItsVariant) {
  struct Case {
    std::uint32_t type;
    std::optional<HitRuntime> runtime;
    HitVariant variant;
  };
  const Case cases[] = {
      {38, R::Type38Family, V::Type38Family},
      {129, R::Type38Family, V::Type38Family},
      {19, R::Fish, V::Fish},
      {62, R::Fish, V::Fish},  // a fish type only the shared handler routes
      {16, R::Type16, V::Type16},
      {10, R::Type10Family, V::Type10},
      {127, R::Type12Family, V::Type12Family},
      {14, R::NativeFlyer, V::Flyer},
      {15, R::NativeFlyer, V::Flyer},  // through the shared handler
      {83, R::PortableRadar, V::PortableRadar},
      {43, R::Type43, V::Type43},
      {13, R::Type13, V::Type13},
      {200, R::GunTurret, V::GunTurret},
      {201, R::RollingBoulder, V::RollingBoulder},
      {71, R::Type47Construction, V::Insect},
      {47, R::Type47Construction, V::Insect},
      {6, R::MainBase, V::MainBase},
      {95, R::Type86Person, V::Type86},
      {116, R::Type8Worker, V::Worker},
      {9, R::Type9, V::Peasant},
      {17, R::Type17, V::Spider},
      {18, R::Type18, V::Type18},
      {26, R::Type26, V::Type26},
      {28, R::Type28, V::Type28},
      {33, R::Type30, V::Type30},
      {109, R::Type31Family, V::Type31Family},
      {40, R::Type40, V::Type40},
      {53, R::Type53, V::Type53},
      {56, R::Type56, V::Type56},
      {58, R::Type58, V::Type58},
      {125, R::WorkingFactory, V::Factory},
      {77, R::Type76Family, V::Type76Family},
      {94, R::Type94, V::Type94},
      {122, R::Type122, V::Type122},
      {123, R::Type123Person, V::Type123},
  };
  RoutingWorld w;
  std::vector<std::uint32_t> ids;
  // All the actors are added before the first hit, so each one is picked out by its id among all
  // the others. The ids stay in step with the cases by index.
  for (const Case& c : cases) ids.push_back(w.add(c.type, c.runtime));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto outcome = w.route(plain_hit(ids[i]));
    ASSERT_TRUE(outcome) << cases[i].type;
    EXPECT_EQ(outcome->variant, cases[i].variant) << cases[i].type;
    // The returned variant could be right while the wrong handler ran, so the handler recorded by
    // the double is compared as well.
    EXPECT_EQ(w.families.last_call, cases[i].variant) << cases[i].type;
    EXPECT_TRUE(outcome->applied()) << cases[i].type;
  }
}

TEST(SharedActorImpact, ClassZeroActorsAreRoutedByTheRuntimeMap) {
  RoutingWorld w;
  const std::uint32_t id = w.add(64);
  // Type 64 alone gives no outcome. The same entity is routed once the store's runtime map has an
  // entry under its id, which shows that the entry and not the type makes the difference.
  EXPECT_FALSE(w.route(plain_hit(id)));
  entity::Class0Runtime runtime{};
  runtime.entity_id = id;
  runtime.entity_type = 64;
  w.store.class0_runtimes[id] = runtime;
  EXPECT_EQ(w.route(plain_hit(id))->variant, V::Class0);
}

TEST(SharedActorImpact, AFamilyWithoutItsRuntimeFallsToTheSharedHandler) {
  RoutingWorld w;
  const std::uint32_t type38 = w.add(38);
  const std::uint32_t type16 = w.add(16);
  for (const std::uint32_t id : {type38, type16}) {
    // Without a runtime, plain and infecting hits simply have no outcome. A cure is different: it
    // names the target as unsupported and carries its entity type as payload, 38 or 16 here, and
    // still does not count as applied.
    EXPECT_FALSE(w.route(plain_hit(id)));
    EXPECT_FALSE(w.route(fixed_hit(id, INFECTION_CLASS, {{6, 0}, {2000, 0}})));
    const auto cured = w.route(fixed_hit(id, CURE_CLASS, {{2, 0}, {1000, 0}}));
    ASSERT_TRUE(cured);
    EXPECT_EQ(cured->variant, V::UnsupportedCuredTarget);
    EXPECT_EQ(std::get<std::uint32_t>(cured->payload), w.store.find_entity(id)->entity_type);
    EXPECT_FALSE(cured->applied());
  }
  // Covers all the hits above: even the cure's answer comes from the routing itself and not from a
  // family handler.
  EXPECT_EQ(w.families.call_count, 0u);
  EXPECT_FALSE(w.route(plain_hit(999))) << "no entity, no outcome";
}

// A static-route hit is refused even when the target has its family runtime, as the type 13 gunner
// does, and the refusal carries the entity type. Types 9 and 117 are still reached.
TEST(SharedActorImpact, StaticRouteHitsReachOnlyTheirOwners) {
  RoutingWorld w;
  const std::uint32_t gunner = w.add(13, R::Type13);
  const std::uint32_t person = w.add(9, R::Type9);
  const std::uint32_t bare30 = w.add(30);
  const std::uint32_t fish = w.add(117, R::Fish);

  const auto refused = w.route(plain_hit(gunner, STATIC_ROUTE_CLASS));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->variant, V::UnsupportedStaticRouteTarget);
  EXPECT_EQ(refused->diagnostic(), "UnsupportedStaticRouteTarget(13)");
  // Must stand before the hits on the person and the fish, which do call their handlers and would
  // raise the count.
  EXPECT_EQ(w.families.call_count, 0u);
  // The same refusal for another particle class, 68, and for a target without a runtime, so the
  // refusal does not depend on a grant.
  EXPECT_EQ(std::get<std::uint32_t>(w.route(plain_hit(bare30, 68))->payload), 30u);

  EXPECT_EQ(w.route(plain_hit(person, STATIC_ROUTE_CLASS))->variant, V::Peasant);
  EXPECT_EQ(w.route(plain_hit(fish, 85))->variant, V::Fish);
  // Another class of the same routine is no static-route class.
  EXPECT_EQ(w.route(plain_hit(gunner, 53))->variant, V::Type13);
}

TEST(SharedActorImpact, ThePossessedBodyAndNativeWeaponsAreRoutedFirst) {
  RoutingWorld w;
  const std::uint32_t body = w.add(38, R::Type38Family);
  const std::uint32_t weapon = w.add(13, R::Type13);
  // The weapon record is put on a type 13 actor because class 52 would be refused for that type
  // otherwise. Reaching NativeWeapon therefore shows that the record is looked at before the
  // static-route rule.
  w.store.find_entity(weapon)->entity_weapon = entity::EntityWeaponRecord{.owner_id = weapon};
  // The body keeps its Type38Family runtime, so the possession has to win over a family that would
  // also accept the hit.
  w.scheduler.possession = possession::live::Possession{.possessed_entity_id = body};

  EXPECT_EQ(w.route(plain_hit(body))->variant, V::Possessed);
  EXPECT_EQ(w.route(plain_hit(weapon, STATIC_ROUTE_CLASS))->variant, V::NativeWeapon);
  // Once the possession is over the body is its family's again.
  w.scheduler.possession.reset();
  EXPECT_EQ(w.route(plain_hit(body))->variant, V::Type38Family);
}

TEST(SharedActorImpact, FishCustodyIsCheckedBeforeTheFishHandler) {
  RoutingWorld w;
  const std::uint32_t fish = w.add(20, R::Fish);
  // The runtime is granted as usual, so the missing custody is the sole reason for the block. The
  // outcome still names the Fish variant, but the handler is never called and nothing has been
  // committed.
  w.families.fish_custody = false;
  const auto outcome = w.route(plain_hit(fish));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->variant, V::Fish);
  const auto* blocked = std::get<FamilyHitOutcome>(outcome->payload).block();
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->reason.text, "completed native allocation/task custody");
  EXPECT_FALSE(blocked->committed_prefix);
  EXPECT_EQ(w.families.call_count, 0u);
}

// Three results are kept apart: no packet at all gives the empty state, a packet that may not be
// delivered gives ProvenanceFailed, and an accepted one gives the packet with its attribution.
TEST(SharedActorImpact, DamageProvenance) {
  struct Case {
    const char* what;
    world_fx::ParticleEntityImpact hit;
    Provenance expected;
  };
  // Takes the hit by value, so each edit changes a copy and the cases do not affect one another.
  auto with = [](world_fx::ParticleEntityImpact hit, auto edit) {
    edit(hit);
    return hit;
  };
  // The last two fields are zero although the hits are built with 46 in their flags and an owner:
  // a fixed infection or cure packet is delivered without attribution.
  const DeliveredDamage infection{{{6, 0}, {2000, 0}}, 0, 0};
  const DeliveredDamage cure{{{2, 0}, {1000, 0}}, 0, 0};
  // The infection packet has to match exactly. An amount of 2000 passes while 2001 fails, and so
  // does a second channel that is not zero. The packet must also belong to its class: the
  // infection packet on a cure particle is refused.
  const Case cases[] = {
      {"no packet", with(plain_hit(1), [](auto& h) { h.no_packet = 1; }), std::monostate{}},
      {"no damage", with(plain_hit(1), [](auto& h) { h.damage_tag = world_fx::ParticleEntityImpact::NO_DAMAGE; }),
       ProvenanceFailed{}},
      {"infection", fixed_hit(1, INFECTION_CLASS, {{6, 0}, {2000, 0}}), infection},
      {"infection 2001", fixed_hit(1, INFECTION_CLASS, {{6, 0}, {2001, 0}}), ProvenanceFailed{}},
      {"infection second channel", fixed_hit(1, INFECTION_CLASS, {{6, 1}, {2000, 0}}), ProvenanceFailed{}},
      {"cure", fixed_hit(1, CURE_CLASS, {{2, 0}, {1000, 0}}), cure},
      {"cure as infection", fixed_hit(1, CURE_CLASS, {{6, 0}, {2000, 0}}), ProvenanceFailed{}},
      {"attributed", plain_hit(1), DeliveredDamage{{{1, 0}, {100, 0}}, 46, 1}},
      {"unattributed", with(plain_hit(1), [](auto& h) { h.damage_tag = 0; }), ProvenanceFailed{}},
      {"no source type", with(plain_hit(1), [](auto& h) { h.flags = 46u << 8; }), ProvenanceFailed{}},
      {"class 96 and above", plain_hit(1, 200), DeliveredDamage{{{1, 0}, {100, 0}}, 46, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(damage_provenance(c.hit), c.expected) << c.what;

  EXPECT_EQ(model_switch_style(INFECTION_CLASS), ModelSwitchStyle::Infected);
  EXPECT_EQ(model_switch_style(CURE_CLASS), ModelSwitchStyle::HitModel);
  EXPECT_EQ(model_switch_style(PLAIN_CLASS), ModelSwitchStyle::None);
  EXPECT_EQ(model_switch_style(200), ModelSwitchStyle::None);
}

// An outcome is applied only if its variant can be and its payload says so. A block with a
// committed prefix is still not applied, although the actor was changed. For a possessed body the
// kind of payload decides: Applied(false) counts as applied, since the bool inside plays no part.
TEST(SharedActorImpact, AppliedDecidesByTheVariantAndItsFamilyOutcome) {
  struct Case {
    SharedActorImpactOutcome outcome;
    bool applied;
    const char* diagnostic;
  };
  const Case cases[] = {
      {{V::UnsupportedCuredTarget, std::uint32_t{38}}, false, "UnsupportedCuredTarget(38)"},
      {{V::Type18, FamilyHitOutcome::applied({5, 3, true})},
       true,
       "Type18(Applied { filtered 5, after buffer 3, death true })"},
      {{V::Type18, FamilyHitOutcome::blocked({"state bits"}, true)},
       false,
       "Type18(Blocked { reason: state bits, committed_prefix: true })"},
      {{V::Type13, FamilyHitOutcome{}}, false, "Type13(NotApplicable)"},
      {{V::Possessed, PossessedHitOutcome{false}}, true, "Possessed(Applied(false))"},
      {{V::Possessed, PossessedHitOutcome{PossessedContactBlock{"state"}}}, false, "Possessed(Blocked(state))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.applied(), c.applied) << c.diagnostic;
    EXPECT_EQ(c.outcome.diagnostic(), c.diagnostic);
  }
  EXPECT_EQ(hit_variant_name(V::Possessed), "Possessed");
  // Ties the count to Possessed being the last variant. A variant added after it, or a count left
  // unchanged when one is added before it, makes this fail.
  EXPECT_EQ(static_cast<unsigned>(V::Possessed) + 1, HIT_VARIANT_COUNT);
}

TEST(SharedActorImpact, ThePlayingActorStepOfTheFrameRules) {
  RoutingWorld w;
  const std::uint32_t gunner = w.add(13, R::Type13);
  testkit::NoFamilyHitRules inner;
  PlayingActorHitRules rules(inner, w.context(), w.families, true);
  using Kind = playing_hits::HitAnswer::Kind;

  const auto taken = rules.offer(playing_hits::HitStep::PlayingActor, plain_hit(gunner), std::nullopt);
  EXPECT_EQ(taken.kind, Kind::Taken);
  EXPECT_EQ(taken.text, "Type13(Applied { filtered 0, after buffer 0, death false })");
  // The rules were built before this change and still give the new answer, so they work on the
  // shared double and not on a copy taken at construction.
  w.families.answer = FamilyHitOutcome::blocked({"network impact"}, true);
  EXPECT_EQ(rules.offer(playing_hits::HitStep::PlayingActor, plain_hit(gunner), std::nullopt).kind, Kind::Blocked);
  // No outcome leaves the step to the routing's fall-backs; other steps are the inner rules'.
  EXPECT_EQ(rules.offer(playing_hits::HitStep::PlayingActor, plain_hit(999), std::nullopt).kind, Kind::Declined);
  EXPECT_EQ(rules.offer(playing_hits::HitStep::Type9CheckedDamage, plain_hit(gunner), std::nullopt).kind,
            Kind::Declined);
  // Only the first two offers reached a handler: the missing entity and the Type9CheckedDamage
  // step did not. The check has to come before the quiet rules below, which make another call.
  EXPECT_EQ(w.families.call_count, 2u);
  // Without the verbose option no text is made.
  PlayingActorHitRules quiet(inner, w.context(), w.families, false);
  EXPECT_EQ(quiet.offer(playing_hits::HitStep::PlayingActor, plain_hit(gunner), std::nullopt).text, "");
}

}  // namespace

}  // namespace qel_game::shared_actor_impact::shared_actor_impact_test
