/*
 * Drives whole hits through the type-57 handler against a real store, scheduler and effects world.
 * A helper world holds one searching actor with its owner registered, and each case changes that
 * world or the hit before sending it. The outcomes are read from three places: the returned report
 * or block, the actor's health and hit stamp, and the owners left in the scheduler. Together the
 * cases cover damage taken, refusals that change nothing, parking, death and delivery from the
 * opening scene.
 */
#include "qel_game/families/intro2_type57/impact.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_hit_delivery.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/type57_born_actor.hpp"

namespace qel_game::intro2_type57::impact_test {

using entity::Entity;
using intro2_type10::impact::Intro2Type10ImpactOutcome;
namespace sched = specialized_actor_task_production;
namespace sai = shared_actor_impact;

constexpr std::uint32_t ID = 5;
// Nonzero and distinctive, so that finding it in last_hit_tick proves the hit stamped the actor,
// and not finding it proves the hit stopped earlier.
constexpr std::uint32_t HIT_TICK = 1000;
constexpr std::uint8_t PLAIN_CLASS = 10;
constexpr std::uint8_t INFECTION_CLASS = 5;
constexpr std::uint32_t CHECKED_DAMAGE = 1u << 15;
constexpr std::uint32_t DYING = 1u << 14;

// The baseline that the cases start from: a hit whose packet carries 500, which the tests expect
// to come off the health unreduced. Cases alter a copy, so one change at a time separates them
// from a hit that is known to land.
world_fx::ParticleEntityImpact plain_hit() {
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = ID;
  hit.flags = 1 | (46u << 8);  // from the player's craft
  hit.owner_id = 1;
  hit.source_class = PLAIN_CLASS;
  hit.set_packet({{2, 0}, {500, 0}});
  return hit;
}

// The opening scene's deaths: a type-57 fall is published and its owner
// registered, as the level's publishers do.
struct Type57HitDeaths final : testkit::RefusingDeathPublishers {
  // Must be set before a lethal hit, because publishing a death registers the fall through it. The
  // world's constructor does so first.
  sched::SpecializedActorTaskScheduler* scheduler = nullptr;
  // Keeps three results apart: an error is passed on as text, false means that no fall was
  // published, and true means that the fall's owner is already registered. Registration happens
  // here, within the hit, so the caller finds the tumble owner when the hit returns.
  std::expected<bool, std::string> publish_intro2_type57_standard_death(entity::EntityManager& store,
                                                                        world_fx::WorldFx& fx,
                                                                        std::uint32_t target) override {
    auto fell = death::publish_intro2_type57_standard_death(store, target, fx.random);
    if (!fell) return std::unexpected(intro2_type10::death::debug_text(fell.error()));
    if (!*fell) return false;
    scheduler->register_intro2_type57_tumble(std::move(**fell));
    return true;
  }
};

// A type-57 actor a hive bore, searching, its owner adopted and registered.
struct Type57HitWorld {
  entity::EntityManager m;
  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx fx;
  sched::SpecializedActorTaskScheduler scheduler;
  Type57HitDeaths deaths;

  Type57HitWorld() {
    deaths.scheduler = &scheduler;
    // The actor starts with the checked-damage bit, 0x8000, beside 0x20000, which makes its flags
    // 0x28000.
    EXPECT_TRUE(testkit::append_born_type57_actor(m, ID, 0x20000 | CHECKED_DAMAGE));
    actor().mass = 100;
    std::array<std::uint32_t, 14> pass_through{};  // every channel's damage in full
    // Indices 0 to 6 stay zero and 7 to 13 become 256. With this profile a packet of 500 removes
    // exactly 500, so the tests can compare health without any scaling.
    for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
    actor().damage_profile = pass_through;
    // Adoption comes after the mass and damage profile are set, so the owner is taken from the
    // actor in its final shape. The closing expectation confirms that the starting point is a
    // completed owner, without which each hit would be refused.
    auto view = adopt(m, ID);
    EXPECT_TRUE(view);
    if (view) scheduler.register_intro2_type57(std::move(*view));
    EXPECT_TRUE(scheduler.intro2_type57_completed_owner(m, ID));
  }
  Entity& actor() { return *m.find_entity(ID); }
  // Each hit carries the same tick, so a second hit in one test cannot be told from the first by
  // its stamp; such tests look at the block's text instead.
  Intro2Type10ImpactOutcome hit(const world_fx::ParticleEntityImpact& h) {
    return impact::apply(
        {.cache = cache, .store = m, .fx = fx, .scheduler = scheduler, .publishers = deaths, .tick = HIT_TICK}, h);
  }
  // Changes only the style's frame address, the key by which the policy table is searched. An
  // assertion that fails here leaves this function but not the calling test.
  void set_style(std::uint32_t frame_address) {
    auto* context = actor().behavior_context.known_value();
    ASSERT_TRUE(context != nullptr && context->has_value());
    std::get<entity_behavior::BehaviorStyle>((*context)->active_style.style).frame_address = frame_address;
    // The owner holds the behaviour it adopted: it is adopted anew.
    auto view = adopt(m, ID);
    ASSERT_TRUE(view);
    scheduler.register_intro2_type57(std::move(*view));
    ASSERT_TRUE(scheduler.intro2_type57_completed_owner(m, ID));
  }
  // An unknown health gives -1, a value the unsigned health cannot have, so it never passes for a
  // real amount.
  std::int64_t health() { return actor().health_state.known_value() ? *actor().health_state.known_value() : -1; }
  // Counts owners of one family over the whole scheduler. The world holds a single actor, so the
  // result is also that actor's number of owners.
  int owners(sched::SpecializedActorTaskFamily family) {
    int n = 0;
    for (const auto& o : scheduler.owners) n += o.family() == family ? 1 : 0;
    return n;
  }
};

std::string type57_text(const Intro2Type10ImpactOutcome& o) {
  if (const auto* b = o.block()) return b->reason.debug();
  return o.is_applied() ? "applied" : "not applicable";
}
// An outcome that was not applied yields -1 for both amounts, so a comparison with an expected
// report fails and does not match a hit of zero damage.
sai::HitReport type57_report(const Intro2Type10ImpactOutcome& o) {
  const auto* applied = std::get_if<Intro2Type10ImpactOutcome::Applied>(&o.end);
  return applied != nullptr ? applied->report : sai::HitReport{-1, -1, false};
}

// The second hit keeps its packet but sets no_packet, and its report is zero. It still counts as
// applied, and the live owner remains completed, so the actor is neither parked nor refused.
TEST(Type57Hit, AnOrdinaryHitTakesItsPlainAmountAndAHitWithoutDamageNothing) {
  {
    Type57HitWorld w;
    const std::int64_t before = w.health();
    const auto o = w.hit(plain_hit());
    ASSERT_TRUE(o.is_applied()) << type57_text(o);
    EXPECT_EQ(type57_report(o), (sai::HitReport{500, 500, false}));
    EXPECT_EQ(w.health(), before - 500);
  }
  {
    Type57HitWorld w;
    const std::int64_t before = w.health();
    auto h = plain_hit();
    h.no_packet = 1;
    const auto o = w.hit(h);
    ASSERT_TRUE(o.is_applied()) << type57_text(o);
    EXPECT_EQ(type57_report(o), (sai::HitReport{0, 0, false}));
    EXPECT_EQ(w.health(), before);
    EXPECT_TRUE(w.scheduler.intro2_type57_completed_owner(w.m, ID));
  }
}

// Refusals before the hit changes the actor name their condition and leave
// it and its owner as they were.
TEST(Type57Hit, RefusalsBeforeTheHitChangeNothing) {
  struct Case {
    std::string text;
    std::function<void(Type57HitWorld&, world_fx::ParticleEntityImpact&)> set_up;
  };
  const Case cases[] = {
      {"Runtime(\"particle provenance\")",
       [](Type57HitWorld&, auto& h) {
         // Only the source class and the packet differ from the plain hit, so the refusal comes
         // from what the particle is and not from the actor's state.
         h.source_class = INFECTION_CLASS;
         h.set_packet({{6, 0}, {1999, 0}});
       }},
      {"Runtime(\"metadata\")", [](Type57HitWorld& w, auto&) { w.m.type_metadata.resize(3); }},
      {"Runtime(\"native allocation\")", [](Type57HitWorld& w, auto&) { w.actor().type57_body.reset(); }},
      // Type 57's metadata is checked before its allocation.
      {"Runtime(\"metadata\")",
       [](Type57HitWorld& w, auto&) {
         // Both faults are present at once, and the text must name the metadata. The order of the
         // two checks is thus fixed by this row, while the row before shows that a missing body
         // alone is named as the allocation.
         w.actor().type57_body.reset();
         w.m.type_metadata.resize(3);
       }},
      {"Runtime(\"completed actor custody\")", [](Type57HitWorld& w, auto&) { w.scheduler.owners.clear(); }},
      {"Runtime(\"pending actor prefix\")",
       [](Type57HitWorld& w, auto&) {
         // The actor itself is sound, but its owner is registered in the parked form. That alone
         // is enough to make the hit wait.
         auto view = adopt_blocked_prefix(w.m, ID);
         ASSERT_TRUE(view);
         w.scheduler.register_intro2_type57(std::move(*view));
       }},
  };
  for (const Case& c : cases) {
    Type57HitWorld w;
    auto h = plain_hit();
    c.set_up(w, h);
    // Health is read after the set-up, so the comparison covers only what the hit does.
    const std::int64_t before = w.health();
    const auto o = w.hit(h);
    ASSERT_NE(o.block(), nullptr) << c.text;
    EXPECT_EQ(o.block()->reason.debug(), c.text);
    EXPECT_FALSE(o.block()->committed_prefix) << c.text;
    EXPECT_EQ(w.health(), before) << c.text;
    // The stamp is compared with the hit's own tick, 1000, because a refused hit must stop before
    // it writes that field.
    EXPECT_NE(w.actor().checked_hit.last_hit_tick, HIT_TICK) << c.text;
  }
}

// A style type 57's table has no row for: the hit, already stamped, parks
// the actor, and the next hit waits without touching it.
TEST(Type57Hit, AnUnauditedStyleParksTheActorAndTheNextHitWaits) {
  Type57HitWorld w;
  // The address lies outside the six rows of the policy table, so the lookup finds no policy. By
  // then the hit has been stamped, which is why the block reports a committed prefix and yet the
  // health stays as it was.
  w.set_style(0x4C7B28);
  const std::int64_t before = w.health();
  const auto first = w.hit(plain_hit());
  ASSERT_NE(first.block(), nullptr);
  EXPECT_EQ(first.block()->reason.debug(), "Runtime(\"unaudited style hit slot\")");
  EXPECT_TRUE(first.block()->committed_prefix);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, HIT_TICK);
  // Searches the owners by family and id for the parked mark, since the hit's result does not say
  // how the scheduler now holds the actor.
  bool parked = false;
  for (const auto& o : w.scheduler.owners) {
    if (const auto* r = o.get_if<sched::SpecializedActorTaskFamily::Intro2Type57>(); r && r->entity_id == ID) {
      parked = r->blocked_prefix;
    }
  }
  EXPECT_TRUE(parked);
  // The second hit meets the parked owner before it reaches the policy table. Its block therefore
  // has a different text and no committed prefix.
  const auto second = w.hit(plain_hit());
  ASSERT_NE(second.block(), nullptr);
  EXPECT_EQ(second.block()->reason.debug(), "Runtime(\"pending actor prefix\")");
  EXPECT_FALSE(second.block()->committed_prefix);
  EXPECT_EQ(w.health(), before);
}

// A lethal hit makes the actor fall: its tumble owner replaces the live one
// before the hit returns, and a later hit on the falling body waits.
TEST(Type57Hit, ALethalHitRegistersTheFallAndLaterHitsWait) {
  Type57HitWorld w;
  // Health 50 against a hit of 500 makes the blow lethal with a wide margin.
  w.actor().health_state = intro2_type10::ecs::RetailRuntimeValue<std::uint32_t>::known(50);
  const auto o = w.hit(plain_hit());
  ASSERT_TRUE(o.is_applied()) << type57_text(o);
  EXPECT_TRUE(type57_report(o).death_published);
  EXPECT_NE(w.actor().state_flags.value & DYING, 0u);
  // Exactly one tumble owner and no live owner must remain; if both stayed, the actor could be run
  // by two families in a frame.
  EXPECT_EQ(w.owners(sched::SpecializedActorTaskFamily::Intro2Type57Tumble), 1);
  EXPECT_EQ(w.owners(sched::SpecializedActorTaskFamily::Intro2Type57), 0);
  const auto again = w.hit(plain_hit());
  ASSERT_NE(again.block(), nullptr);
  EXPECT_EQ(again.block()->reason.debug(), "Runtime(\"pending actor prefix\")");
}

// The opening scene's hit delivery hands a hit on a type-57 actor to type
// 57's hit, which takes the hit's damage.
TEST(Type57Hit, TheOpeningScenesDeliveryHandsTheHitToType57) {
  // Goes in through the scene's delivery and not through the world's own hit helper, so it also
  // proves that the shipped hit families include type 57. A single step is expected: the hit must
  // not be handed to a second family as well.
  Type57HitWorld w;
  const std::int64_t before = w.health();
  static_damage::StaticDamageScheduler statics;
  const intro2_hit_delivery::Intro2EntityImpactDelivery delivery = intro2_hit_delivery::deliver_intro2_impact(
      {.store = w.m,
       .cache = w.cache,
       .fx = w.fx,
       .static_damage = statics,
       .scheduler = w.scheduler,
       .tick = HIT_TICK,
       .publishers = w.deaths},
      plain_hit(), intro2_hit_delivery::shipped_intro2_hit_families());
  ASSERT_EQ(delivery.steps.size(), 1u) << intro2_hit_delivery::debug_text(delivery);
  EXPECT_EQ(delivery.steps[0].kind, intro2_hit_delivery::Intro2ImpactStepKind::Type57Damage);
  const auto* outcome = std::get_if<shared_actor_impact::FamilyHitOutcome>(&delivery.steps[0].outcome);
  ASSERT_NE(outcome, nullptr);
  EXPECT_TRUE(outcome->is_applied()) << intro2_hit_delivery::debug_text(delivery);
  EXPECT_EQ(w.health(), before - 500);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, HIT_TICK);
}

// Only the type number changes, and the type-57 body stays. The result must be not applicable and
// not a block, because a block would claim the hit for this family.
TEST(Type57Hit, AnActorOfAnotherTypeIsNotThisHandlers) {
  Type57HitWorld w;
  w.actor().entity_type = 10;
  const auto o = w.hit(plain_hit());
  EXPECT_TRUE(std::holds_alternative<Intro2Type10ImpactOutcome::NotApplicable>(o.end));
}

}  // namespace qel_game::intro2_type57::impact_test
