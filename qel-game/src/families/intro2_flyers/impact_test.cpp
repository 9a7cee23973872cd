#include "qel_game/families/intro2_flyers/impact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_hit_delivery.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"
#include "qel_game/families/intro2_flyers/types.hpp"
#include "qel_game/hits/playing_hits/peer_body_steps.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/doubles/peer_body_rules.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "testkit/extent_models.hpp"
#include "testkit/flyer_class_world.hpp"

namespace qel_game::intro2_flyers::impact_test {

using namespace intro2_flyer_impact;
using actor_task_owner::ActorTaskSlot;
namespace bc = entity_behavior::behavior_class;
namespace sched = specialized_actor_task_production;
using OutcomeKind = NativeFlyerImpactOutcome::Kind;

constexpr std::uint32_t TYPE41 = 41;
constexpr std::uint8_t PLAIN_CLASS = 10;
constexpr std::uint8_t INFECTION_CLASS = 5;
constexpr std::uint8_t STATIC_ROUTE_CLASS = 52;
constexpr std::uint32_t HIT_TICK = 1000;
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t PEER_OWNED = 1u << 31;
constexpr std::uint32_t CHECKED_DAMAGE = 1u << 15;

world_fx::ParticleEntityImpact plain_hit(std::uint32_t target, std::uint8_t particle_class = PLAIN_CLASS) {
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = target;
  hit.flags = 1 | (46u << 8);  // from the player's craft
  hit.owner_id = 1;
  hit.source_class = particle_class;
  hit.set_packet({{1, 0}, {100, 0}});
  return hit;
}

world_fx::ParticleEntityImpact infection_hit(std::uint32_t target) {
  world_fx::ParticleEntityImpact hit = plain_hit(target, INFECTION_CLASS);
  hit.set_packet({{6, 0}, {2000, 0}});
  return hit;
}

// The deaths a level publishes, as far as the flyers' own go.
struct FlyingDeaths final : testkit::RefusingDeathPublishers {
  explicit FlyingDeaths(sched::SpecializedActorTaskScheduler& s) : scheduler(s) {}
  std::expected<bool, std::string> publish_native_flying_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      player_feedback::PlayerFeedbackRecord*) override {
    return death::publish_flyer_flying_death(store, fx, scheduler, target);
  }
  sched::SpecializedActorTaskScheduler& scheduler;
};

// One flyer in the air, its owner in the scheduler, the models of every
// flyer type known (an accepted hit shows its effect at the flyer's model).
struct FlyerHitWorld {
  static constexpr std::size_t FLYER_MODELS = 1292;
  testkit::FlyerClassWorld w;
  resource_cache::ResourceCache cache{testkit::extent_model_overlays(FLYER_MODELS)};
  sched::SpecializedActorTaskScheduler scheduler;
  FlyingDeaths deaths{scheduler};

  // The flyer takes checked damage (state bit 15), as in a level.
  explicit FlyerHitWorld(std::uint32_t type = TYPE41) : w(type) {
    flyer().state_flags.value |= CHECKED_DAMAGE;
    adopt();
  }
  void adopt() { scheduler.register_intro2_flyer(w.owner()); }
  entity::Entity& flyer() { return w.flyer(); }
  entity::EntityManager& store() { return w.world.store; }
  shared_actor_impact::PlayingActorHitContext context() {
    return {
        .cache = cache, .store = store(), .fx = w.fx, .scheduler = scheduler, .publishers = deaths, .stamp = HIT_TICK};
  }
  NativeFlyerImpactOutcome hit(const world_fx::ParticleEntityImpact& h) { return apply(context(), h); }
  const Intro2FlyerSchedulerOwner* owner() {
    for (const sched::SpecializedActorTaskOwner& o : scheduler.owners) {
      if (const auto* r = o.get_if<sched::SpecializedActorTaskFamily::Intro2FlyerScheduler>();
          r && r->entity_id == flyer().id) {
        return r;
      }
    }
    return nullptr;
  }
  std::int32_t health() { return static_cast<std::int32_t>(*flyer().health_state.known_value()); }
  std::uint32_t style() { return (*flyer().behavior_context.known_value())->active_style.audited()->frame_address; }
};

std::string text_of(const NativeFlyerImpactOutcome& o) { return o.block ? o.block->debug() : "no block"; }

// Refusals before the hit is registered name their condition and leave the
// flyer and its owner as they were: not hit, not parked.
TEST(FlyerHit, RefusalsBeforeTheHitChangeNothing) {
  struct Case {
    std::string text;
    std::function<void(FlyerHitWorld&, world_fx::ParticleEntityImpact&)> set_up;
  };
  const Case cases[] = {
      {"particle provenance",
       [](FlyerHitWorld&, auto& h) { h.damage_tag = world_fx::ParticleEntityImpact::NO_DAMAGE; }},
      {"particle provenance", [](FlyerHitWorld&, auto& h) { h.flags = 0; }},
      {"static-route wrapper unowned", [](FlyerHitWorld&, auto& h) { h.source_class = STATIC_ROUTE_CLASS; }},
      {"metadata", [](FlyerHitWorld& f, auto&) { f.store().type_metadata.resize(TYPE41); }},
      // A store built anew: the flyer's allocation is no longer the store's.
      {"native flyer allocation", [](FlyerHitWorld& f, auto&) { ++f.store().lease_high_word; }},
      {"native flyer allocation", [](FlyerHitWorld& f, auto&) { f.flyer().flyer_body.reset(); }},
      {"flyer metadata", [](FlyerHitWorld& f, auto&) { f.store().type_metadata[TYPE41].steering = {}; }},
      {"authored flyer profile", [](FlyerHitWorld& f, auto&) { f.store().type_metadata[TYPE41].model_slots[3] = 1; }},
      {"completed native flyer custody", [](FlyerHitWorld& f, auto&) { f.scheduler.owners.clear(); }},
      {"completed native flyer custody",
       [](FlyerHitWorld& f, auto&) {
         const auto& tasks = f.flyer().actor_tasks;
         const_cast<actor_task_owner::ActorTaskWrapper<actor_task_dispatcher::ActorTaskRuntime>*>(
             tasks.wrappers().find(*tasks.task_in_slot(ActorTaskSlot::Primary)))
             ->flags.in_callback = true;
       }},
      // A peer's flyer that would be pushed: the peer pushes it.
      {"network impact",
       [](FlyerHitWorld& f, auto&) {
         f.flyer().state_flags.value |= REACTS | PEER_OWNED;
         f.flyer().mass = 100;
       }},
  };
  for (const Case& c : cases) {
    FlyerHitWorld f;
    auto h = plain_hit(f.flyer().id);
    c.set_up(f, h);
    const std::int32_t health = f.flyer().health_state.known_value() ? f.health() : 0;
    const auto outcome = f.hit(h);
    EXPECT_EQ(outcome.kind, OutcomeKind::Blocked) << c.text;
    EXPECT_EQ(text_of(outcome), "Runtime(\"" + c.text + "\")") << c.text;
    EXPECT_FALSE(outcome.parked) << c.text;
    EXPECT_EQ(f.flyer().checked_hit.last_hit_tick, 0u) << c.text;
    if (f.flyer().health_state.known_value()) {
      EXPECT_EQ(f.health(), health) << c.text;
    }
    if (const auto* owner = f.owner()) {
      EXPECT_FALSE(owner->parked) << c.text;
    }
  }
}

// Only the flyer families take a flyer hit: the player's craft is none of them.
TEST(FlyerHit, ACraftIsNoFlyer) {
  testkit::FlyerClassWorld w(46);
  resource_cache::ResourceCache cache{{}};
  sched::SpecializedActorTaskScheduler scheduler;
  const auto outcome = apply({.cache = cache,
                              .store = w.world.store,
                              .fx = w.fx,
                              .scheduler = scheduler,
                              .publishers = testkit::refusing_death_publishers()},
                             plain_hit(w.flyer().id));
  EXPECT_EQ(outcome.kind, OutcomeKind::NotAFlyer);
}

// A refusal once the hit is registered parks the flyer's owner behind its
// contact prefix: the flyer stops acting and tells of the prefix.
TEST(FlyerHit, ARegisteredHitThatStopsParksTheOwner) {
  FlyerHitWorld f;
  f.flyer().state_flags.value |= REACTS;  // reacts, but has no mass to be pushed with
  f.flyer().mass = 0;
  const auto outcome = f.hit(plain_hit(f.flyer().id));
  EXPECT_EQ(text_of(outcome), "Runtime(\"zero impact mass\")");
  EXPECT_TRUE(outcome.parked);
  EXPECT_EQ(f.flyer().checked_hit.last_hit_tick, HIT_TICK);
  ASSERT_TRUE(f.owner() && f.owner()->parked);
  EXPECT_EQ(f.owner()->parked->kind, Intro2FlyerRuntimeBlock::Kind::ContactPrefix);

  // The parked flyer can still be hit: its published graph is adopted anew.
  f.flyer().mass = 100;
  const std::int32_t health = f.health();
  const auto again = f.hit(plain_hit(f.flyer().id));
  EXPECT_EQ(again.kind, OutcomeKind::Applied) << text_of(again);
  EXPECT_LT(f.health(), health);
  EXPECT_FALSE(f.owner()->parked);
}

// A hit takes health and counts as the flyer's last; a fleeing or acquiring
// type 41 chooses its behaviour again only on a model-switch particle.
TEST(FlyerHit, TheRunAwayStylesReselectOnAModelSwitchParticleOnly) {
  for (const bool model_switch : {false, true}) {
    FlyerHitWorld f;
    f.w.enter(bc::RUN_AWAY);
    f.adopt();
    // Strong enough to live through the infecting particle's 2000.
    f.flyer().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(5000);
    const std::uint32_t style = f.style();
    ASSERT_TRUE(style == type41::ACQUIRING_STYLE || style == type41::FLEEING_STYLE);
    const auto primary = f.flyer().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const std::int32_t health = f.health();
    const auto outcome = f.hit(model_switch ? infection_hit(f.flyer().id) : plain_hit(f.flyer().id));
    EXPECT_EQ(outcome.kind, OutcomeKind::Applied) << text_of(outcome);
    EXPECT_EQ(f.flyer().actor_tasks.task_in_slot(ActorTaskSlot::Primary) != primary, model_switch);
    if (!model_switch) {
      EXPECT_LT(f.health(), health);
      EXPECT_EQ(f.flyer().checked_hit.last_hit_tick, HIT_TICK);
    }
    ASSERT_TRUE(f.owner());
    EXPECT_FALSE(f.owner()->parked);
  }
}

// The actors' routing of a playing level takes a hit on a born flyer to the
// flyers' handler, whichever of its two tables names the type.
TEST(FlyerHit, TheShippedRoutingTakesHitsOnBornFlyers) {
  for (const std::uint32_t type : {14u, 41u}) {
    FlyerHitWorld f(type);
    const std::int32_t health = f.health();
    const auto outcome = shared_actor_impact::apply_playing_actor_particle_hit(
        f.context(), plain_hit(f.flyer().id), shared_actor_impact::shipped_actor_hit_families());
    ASSERT_TRUE(outcome) << type;
    EXPECT_EQ(outcome->variant, shared_actor_impact::HitVariant::Flyer) << type;
    EXPECT_TRUE(outcome->applied()) << type << " " << outcome->diagnostic();
    EXPECT_LT(f.health(), health) << type;
    EXPECT_EQ(f.flyer().checked_hit.last_hit_tick, HIT_TICK) << type;
  }
  // A body of a flyer type that was never born is no flyer of the routing's.
  FlyerHitWorld f;
  f.flyer().flyer_body.reset();
  const auto outcome = shared_actor_impact::apply_playing_actor_particle_hit(
      f.context(), plain_hit(f.flyer().id), shared_actor_impact::shipped_actor_hit_families());
  EXPECT_FALSE(outcome && outcome->variant == shared_actor_impact::HitVariant::Flyer);
}

// The opening scene's effects hand a hit on a flyer to the flyers' own
// handler too, outside a playing level: the flyer is hurt and hit at the
// scene's tick, and its step is the flyer's.
TEST(FlyerHit, TheOpeningScenesEffectsHandHitsOnFlyersToTheFlyersHandler) {
  for (const std::uint32_t type : {14u, 41u}) {
    FlyerHitWorld f(type);
    const std::int32_t health = f.health();
    static_damage::StaticDamageScheduler statics;
    const intro2_hit_delivery::Intro2EntityImpactDelivery delivery = intro2_hit_delivery::deliver_intro2_impact(
        {.store = f.store(),
         .cache = f.cache,
         .fx = f.w.fx,
         .static_damage = statics,
         .scheduler = f.scheduler,
         .tick = HIT_TICK,
         .publishers = testkit::refusing_death_publishers()},
        plain_hit(f.flyer().id), intro2_hit_delivery::shipped_intro2_hit_families());
    ASSERT_EQ(delivery.steps.size(), 1u) << type << " " << intro2_hit_delivery::debug_text(delivery);
    EXPECT_EQ(delivery.steps[0].kind, intro2_hit_delivery::Intro2ImpactStepKind::FlyerDamage) << type;
    const auto* outcome = std::get_if<shared_actor_impact::FamilyHitOutcome>(&delivery.steps[0].outcome);
    ASSERT_NE(outcome, nullptr) << type;
    EXPECT_TRUE(outcome->is_applied()) << type << " " << intro2_hit_delivery::debug_text(delivery);
    EXPECT_LT(f.health(), health) << type;
    EXPECT_EQ(f.flyer().checked_hit.last_hit_tick, HIT_TICK) << type;
  }
}

// A lethal hit flips a type-41 flyer over into its dying graph, under an
// owner of its own; the dying flyer is not hurt again.
TEST(FlyerHit, ALethalHitGivesType41ItsDyingGraph) {
  FlyerHitWorld f;
  f.w.enter(bc::WANDER_NEAR_LOCATION);
  f.adopt();
  f.flyer().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
  const auto outcome = f.hit(plain_hit(f.flyer().id));
  ASSERT_EQ(outcome.kind, OutcomeKind::Applied) << text_of(outcome);
  ASSERT_TRUE(outcome.damage);
  EXPECT_TRUE(outcome.damage->death_published);
  EXPECT_EQ(f.style(), type41::DYING_STYLE);
  EXPECT_TRUE(type41::dying_graph_authenticates(f.flyer(), &*f.flyer().flyer_body));
  ASSERT_TRUE(f.owner());
  EXPECT_FALSE(f.owner()->parked);
  const auto again = f.hit(plain_hit(f.flyer().id));
  EXPECT_NE(again.kind, OutcomeKind::NotAFlyer);
  EXPECT_EQ(f.style(), type41::DYING_STYLE);
}

// A flyer that a contact kills (the ground's blow, a pair's) dies its own
// death in a playing level: a type-41 flyer flips over into its dying graph
// under an owner of its own, rather than freezing where it fell.
TEST(FlyerHit, AContactsLethalBlowGivesType41ItsDyingGraph) {
  FlyerHitWorld f;
  f.w.enter(bc::WANDER_NEAR_LOCATION);
  f.adopt();
  static_damage::StaticDamageScheduler statics;
  playing_death_publishers::PlayingDeathPublishers deaths({.cache = f.cache,
                                                           .static_damage = statics,
                                                           .scheduler = f.scheduler,
                                                           .families = sched::shipped_family_table(),
                                                           .time = HIT_TICK});
  const auto died = deaths.run_native_flying_standard_death(f.store(), f.w.fx, f.flyer().id,
                                                            death_continuations::FramePiecesTag::Absent);
  ASSERT_TRUE(died) << died.error();
  EXPECT_TRUE(*died);
  EXPECT_EQ(f.style(), type41::DYING_STYLE);
  EXPECT_TRUE(type41::dying_graph_authenticates(f.flyer(), &*f.flyer().flyer_body));
  ASSERT_TRUE(f.owner());
  EXPECT_FALSE(f.owner()->parked);
}

// The policy: the common, type-14 and type-41 living styles reselect on
// every particle, except that the run-away styles ignore an ordinary one;
// the dying and terminal styles never reselect; an unknown style or a
// missing style record is unknown.
TEST(FlyerHitPolicy, TheTableNamesTheReselectingHitPerStyleAndColumn) {
  struct Case {
    std::uint32_t identity;
    bool style_missing;
    std::array<FlyerHitPolicy, 3> columns;
  };
  constexpr auto N = FlyerHitPolicy::None;
  constexpr auto Y = FlyerHitPolicy::Reselect;
  constexpr auto U = FlyerHitPolicy::Unknown;
  const Case cases[] = {
      {0x4C7A50, false, {Y, Y, Y}}, {0x4C7A98, false, {Y, Y, Y}}, {0x4C7930, false, {Y, Y, Y}},
      {0x4C7E88, false, {Y, Y, Y}}, {0x4C7DF8, false, {Y, Y, Y}}, {0x4C7E40, false, {Y, Y, Y}},
      {0x4C79C0, false, {Y, Y, Y}}, {0x4C7618, false, {N, Y, Y}}, {0x4C7660, false, {N, Y, Y}},
      {0x4C7ED0, false, {N, N, N}}, {0x4C7F18, false, {N, N, N}}, {0x4C7420, false, {N, N, N}},
      {0x4C7150, false, {N, N, N}}, {0x4C74F8, false, {U, U, U}}, {0x4C7A50, true, {U, U, U}},
  };
  for (const Case& c : cases) {
    for (std::uint8_t column = 0; column < 3; ++column) {
      EXPECT_EQ(callback_policy(c.style_missing, c.identity, column), c.columns[column])
          << std::hex << c.identity << " column " << int{column};
    }
  }
  EXPECT_EQ(policy_column(0x43F780), 1);
  EXPECT_EQ(policy_column(0x43F7C0), 2);
  EXPECT_EQ(policy_column(0x440000), 0);
  // A column past the table's three is no cell of it: the table is closed.
  testkit::expect_fatal_stop_text([] { callback_policy(false, 0x4C7A50, 3); },
                                  "internal error: entered unreachable code: the authenticated executable table is closed");
}

// A peer's craft copy dies only by class 25 with its alternate present; a
// refusal leaves the copy as it was.
TEST(PeerCraftDying, TheCopyTakesClass25WithoutTasks) {
  struct Case {
    std::string name;
    std::uint32_t class_id;
    bool alternate;
    bool context;
    std::optional<std::string_view> refused;
  };
  const Case cases[] = {
      {"class 25 with its alternate", 25, true, true, std::nullopt},
      {"another class", 7, true, true, "the craft's alternate"},
      {"no alternate", 25, false, true, "the craft's alternate"},
      {"no context", 25, true, false, "the copy's style"},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(15);
    entity::Entity& copy = w.flyer();
    if (!c.context) copy.behavior_context = {};
    const auto before = copy.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto r = publish_peer_craft_dying(copy, c.alternate, c.class_id);
    if (c.refused) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.refused) << c.name;
      EXPECT_EQ(copy.actor_tasks.task_in_slot(ActorTaskSlot::Primary), before) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const auto* style = (*copy.behavior_context.known_value())->active_style.audited();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->class_id, 25) << c.name;
    for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS)
      EXPECT_FALSE(copy.actor_tasks.task_in_slot(slot)) << c.name;
  }
}

}  // namespace qel_game::intro2_flyers::impact_test

namespace qel_game::intro2_flyers::impact_test {

// The steps of a peer's craft copy before its policy, taken: its allocation
// holds and its type has a record; its knock-back is the store's.
class TakenPeerSteps final : public testkit::NoPeerBodyRules {
 public:
  explicit TakenPeerSteps(entity::EntityManager& store) : store_steps_(store, cache_) {}
  bool copy_allocation_holds(const entity::Entity&, std::uint64_t) const override { return true; }
  std::optional<playing_hits::TypeHitRecord> type_record(std::uint32_t) const override {
    return playing_hits::TypeHitRecord{playing_hits::AcceptedHitSound{}};
  }
  playing_hits::ReactionResult apply_impact_reaction(const playing_hits::ReactionBody& body, std::uint32_t target,
                                                     std::int32_t impulse,
                                                     const std::array<std::int16_t, 3>& particle_velocity,
                                                     world_fx::WorldFx& fx) override {
    return store_steps_.apply_impact_reaction(body, target, impulse, particle_velocity, fx);
  }

 private:
  resource_cache::ResourceCache cache_{{}};
  playing_hits::StorePeerBodySteps store_steps_;
};

// A hit on a peer's craft copy in the main loop's route: the flyers' policy
// decides whether the copy reselects, a copy that cannot is held with the
// reselection's block, and a dying type-51 copy whose type has an alternate
// dies into class 25.
TEST(PeerCraftDying, TheMainLoopsPeerCraftRouteAsksTheFlyersPolicyDyingAndReselection) {
  constexpr std::uint32_t DYING_CRAFT = 51;
  struct Case {
    std::string name;
    std::uint32_t type;
    std::function<void(testkit::FlyerClassWorld&)> prepare;
    std::optional<std::string> held;  // none: handled
  };
  const Case cases[] = {
      {"a flyer's style reselects", 15, [](testkit::FlyerClassWorld&) {}, std::nullopt},
      {"a refused reselection", 15,
       [](testkit::FlyerClassWorld& w) { w.flyer().state_flags.known_mask &= ~0x1000u; },
       "C690 on the copy: StateUnavailable"},
      // Without a flyer's records the copy has no recorded allocation either.
      {"a copy without a flyer's records", 15, [](testkit::FlyerClassWorld& w) { w.flyer().flyer_body.reset(); },
       "the copy's allocation"},
      // The route always asks for class 25: the class the row names is not it.
      {"a dying craft whose type names another class", DYING_CRAFT,
       [](testkit::FlyerClassWorld& w) { w.world.store.type_metadata[DYING_CRAFT].common_dying.alternate_class = 7; },
       std::nullopt},
      {"a dying craft whose type names no class", DYING_CRAFT, [](testkit::FlyerClassWorld&) {},
       "the craft's alternate"},
      {"a dying craft dies into class 25", DYING_CRAFT,
       [](testkit::FlyerClassWorld& w) { w.world.store.type_metadata[DYING_CRAFT].common_dying.alternate_class = 25; },
       std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(15);
    entity::Entity& copy = w.flyer();
    if (c.type == DYING_CRAFT) {
      copy.entity_type = DYING_CRAFT;
      copy.state_flags.known_mask |= 0x5000;
      copy.state_flags.value = (copy.state_flags.value & ~0x1000u) | 0x4000;
    }
    if (w.world.store.type_metadata.size() <= DYING_CRAFT) w.world.store.type_metadata.resize(DYING_CRAFT + 1);
    c.prepare(w);
    TakenPeerSteps others(w.world.store);
    intro2_flyer_impact::FlyerPeerCraftRules rules(w.world.store, others,
                                                   testkit::refusing_death_publishers());
    playing_hits::HeldNotes held;
    playing_hits::WorldPeerHitRoutes routes(w.world.store, w.fx, rules, held, HIT_TICK);
    world_fx::ParticleEntityImpact hit = plain_hit(copy.id);
    hit.no_packet = 1;  // the route ends after the policy
    const playing_hits::PeerRouteEnd end = routes.peer_craft_route(hit);
    if (!c.held) {
      EXPECT_TRUE(std::holds_alternative<playing_hits::PeerHandled>(end)) << c.name;
      if (c.type == DYING_CRAFT) {
        const auto* style = (*copy.behavior_context.known_value())->active_style.audited();
        ASSERT_NE(style, nullptr) << c.name;
        EXPECT_EQ(style->class_id, 25) << c.name;
        EXPECT_FALSE(copy.actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << c.name;
      }
    } else {
      const auto* stopped = std::get_if<playing_hits::PeerHeld>(&end);
      ASSERT_NE(stopped, nullptr) << c.name;
      EXPECT_EQ(stopped->reason, *c.held) << c.name;
    }
  }
  // The policy is the flyers' table: a fleeing type 41 ignores an ordinary
  // particle and reselects on a model-switch one; a style the table does not
  // know has no hit slot.
  testkit::FlyerClassWorld fleeing(41);
  fleeing.enter(bc::RUN_AWAY);
  TakenPeerSteps others(fleeing.world.store);
  const intro2_flyer_impact::FlyerPeerCraftRules rules(fleeing.world.store, others,
                                                       testkit::refusing_death_publishers());
  const auto* style = (*fleeing.flyer().behavior_context.known_value())->active_style.audited();
  ASSERT_NE(style, nullptr);
  ASSERT_TRUE(style->frame_address == type41::ACQUIRING_STYLE || style->frame_address == type41::FLEEING_STYLE);
  EXPECT_EQ(rules.callback_policy(fleeing.flyer(), 0), playing_hits::CallbackPolicy::None);
  EXPECT_EQ(rules.callback_policy(fleeing.flyer(), 1), playing_hits::CallbackPolicy::ReselectBehavior);
  EXPECT_EQ(rules.style_index(fleeing.flyer()), 0u);
  fleeing.flyer().behavior_context = {};
  EXPECT_EQ(rules.style_index(fleeing.flyer()), 2u);
  EXPECT_EQ(rules.callback_policy(fleeing.flyer(), 0), playing_hits::CallbackPolicy::NoSlot);
}

// The craft route proves a flyer copy by its identity in flyer state 2, or
// by the allocation it recorded at its birth: its own id under the store's
// present lease. A body of another type is the other rules' to prove.
TEST(PeerCraftSteps, TheCopysAllocationIsItsIdentityOrItsRecordedLease) {
  struct Case {
    std::string name;
    std::function<void(testkit::FlyerClassWorld&)> prepare;
    std::int64_t lease_offset;  // added to the store's lease of the copy
    bool holds;
  };
  const Case cases[] = {
      {"the recorded allocation under the present lease", [](testkit::FlyerClassWorld&) {}, 0, true},
      {"an earlier store's lease", [](testkit::FlyerClassWorld&) {}, -(std::int64_t{1} << 32), false},
      {"identified in flyer state 2, whatever the lease",
       [](testkit::FlyerClassWorld& w) { w.flyer().flyer = entity::FlyerRecord{.kind = 2}; },
       -(std::int64_t{1} << 32), true},
      {"flyer state 3 is no proof", [](testkit::FlyerClassWorld& w) { w.flyer().flyer = entity::FlyerRecord{.kind = 3}; },
       -(std::int64_t{1} << 32), false},
      {"an allocation recorded under another id",
       [](testkit::FlyerClassWorld& w) {
         std::get<NativeFlyerBirth>(w.flyer().flyer_body->birth.provenance).allocation_entity_id += 1;
       },
       0, false},
      {"no flyer's records", [](testkit::FlyerClassWorld& w) { w.flyer().flyer_body.reset(); }, 0, false},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(15);
    c.prepare(w);
    testkit::NoPeerBodyRules others;
    const intro2_flyer_impact::FlyerPeerCraftRules rules(w.world.store, others,
                                                         testkit::refusing_death_publishers());
    const std::uint64_t lease =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(w.world.store.actor_lease(w.flyer().id)) + c.lease_offset);
    EXPECT_EQ(rules.copy_allocation_holds(w.flyer(), lease), c.holds) << c.name;
  }
  // Another type: the other rules answer (these: never).
  testkit::FlyerClassWorld w(15);
  w.flyer().entity_type = 9;
  testkit::NoPeerBodyRules others;
  const intro2_flyer_impact::FlyerPeerCraftRules rules(w.world.store, others,
                                                       testkit::refusing_death_publishers());
  EXPECT_FALSE(rules.copy_allocation_holds(w.flyer(), w.world.store.actor_lease(w.flyer().id)));
}

// The route's knock-back on a flyer copy: the hit pushes it by its impact
// mass and, the copy being a peer's, appends the impact record for its
// owner; a copy without mass stops the route with "zero impact mass".
TEST(PeerCraftSteps, TheKnockBackPushesTheCopyAndTellsItsOwner) {
  constexpr std::uint32_t REACTS = 1u << 26;
  constexpr std::uint32_t PEER_OWNED = 1u << 31;
  struct Case {
    std::string name;
    std::uint16_t mass;
    std::optional<std::string> held;  // none: handled
    bool pushed;
  };
  const Case cases[] = {
      {"a copy with its mass", 60, std::nullopt, true},
      {"a copy without mass", 0, "zero impact mass", false},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(15);
    entity::Entity& copy = w.flyer();
    copy.mass = c.mass;
    copy.state_flags.known_mask |= 0x8C000000u;
    copy.state_flags.value = (copy.state_flags.value & ~0x0C000000u) | REACTS | PEER_OWNED;
    const auto before = entity::raw_velocity(copy);
    w.fx.set_network_sends(true);
    TakenPeerSteps others(w.world.store);
    intro2_flyer_impact::FlyerPeerCraftRules rules(w.world.store, others,
                                                   testkit::refusing_death_publishers());
    playing_hits::HeldNotes held;
    playing_hits::WorldPeerHitRoutes routes(w.world.store, w.fx, rules, held, HIT_TICK);
    world_fx::ParticleEntityImpact hit = plain_hit(copy.id);
    hit.velocity_raw = {0, 0, 2048};
    const playing_hits::PeerRouteEnd end = routes.peer_craft_route(hit);
    if (c.held) {
      const auto* stopped = std::get_if<playing_hits::PeerHeld>(&end);
      ASSERT_NE(stopped, nullptr) << c.name;
      EXPECT_EQ(stopped->reason, *c.held) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<playing_hits::PeerHandled>(end)) << c.name;
    }
    const entity::Entity* after = w.world.store.find_entity(copy.id);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(entity::raw_velocity(*after) != before, c.pushed) << c.name;
    const std::vector<world_fx::NetworkSend> sent = w.fx.take_network_sends();
    const auto impacts = std::ranges::count_if(
        sent, [](const world_fx::NetworkSend& s) { return std::holds_alternative<world_fx::ImpactSend>(s); });
    EXPECT_EQ(impacts, c.pushed ? 1 : 0) << c.name;
  }
}

// The craft's damage on a peer's flyer copy leaves as a damage record for
// its owner, and the route ends handled with the accepted amount; the copy's
// own health is the owner's to change. A copy whose peer ownership is not
// known is held with the phase that needed it. (A fleeing copy: its policy
// does not reselect it on an ordinary particle, so its state word stays.)
TEST(PeerCraftSteps, TheCraftsDamageGoesToTheCopysOwner) {
  constexpr std::uint32_t PEER_OWNED = 1u << 31;
  for (const bool ownership_known : {true, false}) {
    testkit::FlyerClassWorld w(41);
    w.enter(bc::RUN_AWAY);
    entity::Entity& copy = w.flyer();
    copy.state_flags.value |= CHECKED_DAMAGE;
    copy.state_flags.known_mask |= 0x8C000000u;
    copy.state_flags.value = (copy.state_flags.value & ~0x0C000000u) | PEER_OWNED;  // no knock-back
    if (!ownership_known) copy.state_flags.known_mask &= ~PEER_OWNED;
    const std::uint32_t health = *copy.health_state.known_value();
    w.fx.set_network_sends(true);
    TakenPeerSteps others(w.world.store);
    intro2_flyer_impact::FlyerPeerCraftRules rules(w.world.store, others,
                                                   testkit::refusing_death_publishers());
    playing_hits::HeldNotes held;
    playing_hits::WorldPeerHitRoutes routes(w.world.store, w.fx, rules, held, HIT_TICK);
    const auto has_damage = [](const world_fx::NetworkSend& s) { return std::holds_alternative<world_fx::DamageSend>(s); };
    if (!ownership_known) {
      // (The route's knock-back would stop first: it needs the same bit.)
      const playing_hits::CraftDamage stopped =
          rules.apply_craft_damage(w.world.store, w.fx, *plain_hit(copy.id).damage_delivery_record(), HIT_TICK);
      ASSERT_TRUE(std::holds_alternative<std::string>(stopped));
      EXPECT_NE(std::get<std::string>(stopped).find("RemoteOwner"), std::string::npos) << std::get<std::string>(stopped);
      EXPECT_TRUE(std::ranges::none_of(w.fx.take_network_sends(), has_damage));
      continue;
    }
    const playing_hits::PeerRouteEnd end = routes.peer_craft_route(plain_hit(copy.id));
    const std::vector<world_fx::NetworkSend> sent = w.fx.take_network_sends();
    const auto damage = std::ranges::find_if(sent, has_damage);
    const auto* handled = std::get_if<playing_hits::PeerHandled>(&end);
    ASSERT_NE(handled, nullptr) << std::get<playing_hits::PeerHeld>(end).reason;
    EXPECT_GT(handled->damage, 0);
    ASSERT_NE(damage, sent.end());
    const auto& record = std::get<world_fx::DamageSend>(*damage);
    EXPECT_EQ(record.target, copy.id);
    EXPECT_EQ(static_cast<std::int32_t>(record.amount), handled->damage);
    EXPECT_EQ(*w.world.store.find_entity(copy.id)->health_state.known_value(), health);
  }
}

// A lethal craft damage on a flyer copy this game owns (its peer-owned bit
// known and clear) dies the flyers' death through the frame's publishers;
// their refusal stops the damage with its reason.
TEST(PeerCraftSteps, ALethalCraftDamageOnACopyOwnedHereDiesThroughTheFramesPublishers) {
  constexpr std::uint32_t PEER_OWNED = 1u << 31;
  for (const bool refused : {false, true}) {
    testkit::FlyerClassWorld w(41);
    w.enter(bc::RUN_AWAY);
    entity::Entity& copy = w.flyer();
    copy.state_flags.value = (copy.state_flags.value | CHECKED_DAMAGE) & ~PEER_OWNED;
    copy.state_flags.known_mask |= PEER_OWNED;
    copy.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    copy.shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    testkit::RecordingDeathPublishers deaths;
    if (refused) deaths.refusal = "no flying death here";
    TakenPeerSteps others(w.world.store);
    intro2_flyer_impact::FlyerPeerCraftRules rules(w.world.store, others, deaths);
    const playing_hits::CraftDamage damage =
        rules.apply_craft_damage(w.world.store, w.fx, *plain_hit(copy.id).damage_delivery_record(), HIT_TICK);
    ASSERT_FALSE(deaths.calls.empty()) << (refused ? "refused" : "published");
    EXPECT_EQ(deaths.calls.back().death, "flying");
    EXPECT_EQ(deaths.calls.back().target, copy.id);
    if (refused) {
      ASSERT_TRUE(std::holds_alternative<std::string>(damage));
      EXPECT_NE(std::get<std::string>(damage).find("no flying death here"), std::string::npos)
          << std::get<std::string>(damage);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::int32_t>(damage)) << std::get<std::string>(damage);
    }
  }
}

// The game's craft route: the steps before the flyers' policy read the
// store. The copy's type must have its record and its accepted-hit sound
// word; a plain particle marks the hit (its tick stamped) once the dying bit
// is known, an infecting one switches the copy's model. (A fleeing copy: its
// policy lets an ordinary particle by; the route ends after the policy.)
TEST(PeerCraftSteps, TheGamesRouteReadsTheTypesRecordAndMarksTheHit) {
  constexpr std::uint32_t DYING_BIT = 1u << 14;
  constexpr std::uint32_t SWITCHED_MODEL_BIT = 1u << 13;
  struct Case {
    std::string name;
    bool infecting;
    std::function<void(testkit::FlyerClassWorld&)> prepare;
    std::optional<std::string> held;  // none: handled
    bool marked;                      // the hit's tick stamped
    bool switched;                    // the switched-model bit set
  };
  const Case cases[] = {
      {"a plain hit", false, [](testkit::FlyerClassWorld&) {}, std::nullopt, true, false},
      {"a type without collision data", false,
       [](testkit::FlyerClassWorld& w) {
         w.world.store.type_metadata[TYPE41] = entity_collision_state::EntityTypeRuntimeMetadata::blank({1291, 1291, 1291, 1291});
       },
       "the type's record", false, false},
      {"the accepted-hit sound word not known", false,
       [](testkit::FlyerClassWorld& w) { w.world.store.type_metadata[TYPE41].raw_word_at_0x90 = {}; },
       "accepted-hit sound", false, false},
      {"the dying bit not known", false,
       [](testkit::FlyerClassWorld& w) { w.flyer().state_flags.known_mask &= ~DYING_BIT; }, "state bits", false,
       false},
      {"an infecting hit", true, [](testkit::FlyerClassWorld&) {}, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(TYPE41);
    w.enter(bc::RUN_AWAY);
    w.flyer().checked_hit.last_hit_tick = 1;
    c.prepare(w);
    const resource_cache::ResourceCache cache{testkit::extent_model_overlays(4)};
    playing_hits::StorePeerBodySteps others(w.world.store, cache);
    intro2_flyer_impact::FlyerPeerCraftRules rules(w.world.store, others,
                                                   testkit::refusing_death_publishers());
    playing_hits::HeldNotes held;
    playing_hits::WorldPeerHitRoutes routes(w.world.store, w.fx, rules, held, HIT_TICK);
    world_fx::ParticleEntityImpact hit = c.infecting ? infection_hit(w.flyer().id) : plain_hit(w.flyer().id);
    hit.no_packet = 1;  // the route ends after the policy
    const playing_hits::PeerRouteEnd end = routes.peer_craft_route(hit);
    if (!c.held) {
      const auto* stopped = std::get_if<playing_hits::PeerHeld>(&end);
      EXPECT_EQ(stopped, nullptr) << c.name << ": " << (stopped != nullptr ? stopped->reason : "");
    } else {
      const auto* stopped = std::get_if<playing_hits::PeerHeld>(&end);
      ASSERT_NE(stopped, nullptr) << c.name;
      EXPECT_EQ(stopped->reason, *c.held) << c.name;
    }
    const entity::Entity& copy = w.flyer();
    EXPECT_EQ(copy.checked_hit.last_hit_tick == HIT_TICK, c.marked) << c.name;
    EXPECT_EQ((copy.state_flags.value & SWITCHED_MODEL_BIT) != 0, c.switched) << c.name;
  }
}

}  // namespace qel_game::intro2_flyers::impact_test
