/*
 * Drives the hit sequence against one born actor in a small real world, with only the deaths
 * replaced by a counting double. HitWorld builds the actor, registers its owner and confirms
 * custody, so a test starts from a state that accepts hits and then breaks or alters one thing.
 * The tests read the outcome's debug text and committed flag together with the actor's health, hit
 * tick and owner, which shows how far a hit got before it stopped. The policy tables of this
 * family and of type 57 are checked directly, without a world.
 */
#include "qel_game/families/intro2_type10/impact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type57/impact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/type10_born_actor.hpp"

namespace qel_game::intro2_type10::impact_test {

using namespace intro2_type10::impact;
using entity::Entity;
namespace sched = specialized_actor_task_production;
namespace sai = shared_actor_impact;
using PK = ImpactCallbackPolicy::Kind;

// Used for the born actor and for the hit's target alike; apply finds the actor by it.
constexpr std::uint32_t ID = 5;
// Differs from the tick a new actor holds, so finding it in last_hit_tick shows that the hit was
// registered.
constexpr std::uint32_t HIT_TICK = 1000;
constexpr std::uint8_t PLAIN_CLASS = 10;
constexpr std::uint8_t INFECTION_CLASS = 5;
// The network refusal case sets this bit together with PEER_OWNED, for an actor that a hit would
// push and that a peer owns.
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t PEER_OWNED = 1u << 31;
constexpr std::uint32_t CHECKED_DAMAGE = 1u << 15;

// The packet delivers 100 on channel 1. The tests count on that figure: health falls by 100, and a
// health of 50 makes the hit lethal.
world_fx::ParticleEntityImpact plain_hit(std::uint8_t particle_class = PLAIN_CLASS) {
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = ID;
  hit.flags = 1 | (46u << 8);  // from the player's craft
  hit.owner_id = 1;
  hit.source_class = particle_class;
  hit.set_packet({{1, 0}, {100, 0}});
  return hit;
}

// The deaths a level publishes: an auto-pilot carrier's explosion runs, a
// tumble is published (and counted).
struct Deaths final : testkit::RefusingDeathPublishers {
  int tumbles = 0;
  int explosions = 0;
  // The base double refuses deaths, so the two kinds these tests expect are overridden to succeed
  // and be counted.
  std::expected<bool, std::string> run_standard_exploding_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                std::uint32_t, death_continuations::FramePiecesTag,
                                                                player_feedback::PlayerFeedbackRecord*,
                                                                death_continuations::TerminalFrameForm) override {
    ++explosions;
    return true;
  }
  std::expected<bool, std::string> publish_intro2_type10_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                        std::uint32_t) override {
    ++tumbles;
    return true;
  }
};

// One born actor of `slot` (by default type 5) in the air, its owner adopted
// and registered, taking checked damage as in a level.
struct HitWorld {
  entity::EntityManager m;
  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx fx;
  sched::SpecializedActorTaskScheduler scheduler;
  Deaths deaths;

  // Slot 1 is type 5 and slot 2 is type 80, the auto-pilot carrier.
  explicit HitWorld(Intro2Type10Slot slot = 1) {
    m.lease_high_word = 9;
    // EXPECT is used throughout because ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(testkit::append_born_type10_actor(m, slot, ID, 0x20000 | CHECKED_DAMAGE, 0xFFFF'FFFF));
    actor().mass = 100;  // as its frames keep it
    std::array<std::uint32_t, 14> pass_through{};  // every channel's damage in full
    // Entries 0 to 6 stay zero and 7 to 13 become 256; with this profile the packet's 100 comes
    // off health as 100.
    for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
    actor().damage_profile = pass_through;
    auto view = adopt(m, ID);
    EXPECT_TRUE(view);
    if (view) scheduler.register_intro2_type10(std::move(*view));
    // Confirms the custody that apply asks for, so a later refusal comes from what the test
    // changed and not from the set-up.
    EXPECT_TRUE(scheduler.intro2_type10_completed_owner(m, ID));
  }
  // Looks the actor up on each call and dereferences the result, so the actor must still be in the
  // store.
  Entity& actor() { return *m.find_entity(ID); }
  Intro2Type10ImpactOutcome hit(const world_fx::ParticleEntityImpact& h) {
    return apply({.cache = cache,
                  .store = m,
                  .fx = fx,
                  .scheduler = scheduler,
                  .publishers = deaths,
                  .pieces = death_continuations::FramePiecesTag::Supplied,
                  .tick = HIT_TICK},
                 h);
  }
  // Returns the first live owner of the actor, or null. The pointer leads into the scheduler's
  // list, which a hit may change, so the tests fetch it again after hitting.
  const Intro2Type10Owner* owner() {
    for (const sched::SpecializedActorTaskOwner& o : scheduler.owners) {
      if (const auto* r = o.get_if<sched::SpecializedActorTaskFamily::Intro2Type10>(); r && r->entity_id == ID) {
        return r;
      }
    }
    return nullptr;
  }
  // Health is an unsigned 32-bit value, so -1 cannot be mistaken for a known one.
  std::int64_t health() { return actor().health_state.known_value() ? *actor().health_state.known_value() : -1; }
};

std::string text_of(const Intro2Type10ImpactOutcome& o) {
  if (const auto* b = o.block()) return b->reason.debug();
  return o.is_applied() ? "applied" : "not applicable";
}
// The -1 figures match no report a test expects, so an outcome that was not applied fails the
// comparison instead of being dereferenced.
sai::HitReport report_of(const Intro2Type10ImpactOutcome& o) {
  const auto* applied = std::get_if<Intro2Type10ImpactOutcome::Applied>(&o.end);
  return applied != nullptr ? applied->report : sai::HitReport{-1, -1, false};
}

// Covers the three answers a lookup can give: reselect, no callback, and no row at all.
TEST(Type10HitPolicy, TheTablesGiveEachStyleAndSlotItsPolicy) {
  struct Case {
    // Chooses which family's callback_policy is asked. The same frame may differ between them:
    // 0x4C7618 in slot 1 reselects here and has no row for type 57.
    bool type57;
    StyleState state;
    std::uint32_t frame;
    unsigned slot;
    std::optional<PK> policy;  // none: the style has no row
  };
  constexpr auto A = StyleState::Audited;
  constexpr auto F = StyleState::InitializerFailureFallback;
  const Case cases[] = {
      {false, A, 0x4C7A50, 0, PK::ReselectBehavior},
      {false, A, 0x4C7CD8, 2, PK::ReselectBehavior},
      // An ordinary hit leaves the 0x4C7618 style alone; an infecting one reselects.
      {false, A, 0x4C7618, 0, PK::None},
      {false, A, 0x4C7618, 1, PK::ReselectBehavior},
      {false, A, 0x4C7198, 1, PK::None},
      // The fallback style is looked up as 0x4C74F8 whatever its frame.
      {false, F, 0x4C7A50, 0, PK::None},
      {false, A, 0x4C7B28, 0, std::nullopt},
      {true, A, 0x4C7A98, 1, PK::ReselectBehavior},
      {true, A, 0x4C7FA8, 0, PK::None},
      {true, F, 0, 2, PK::None},
      // Type 57 flies neither the type-10 family's searching nor its guarding styles.
      {true, A, 0x4C7BB8, 0, std::nullopt},
      {true, A, 0x4C7618, 1, std::nullopt},
      {true, A, 0x4C7198, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = c.type57 ? intro2_type57::impact::callback_policy(c.state, c.frame, c.slot)
                              : callback_policy(c.state, c.frame, c.slot);
    // Must be an ASSERT: once it holds, a found policy means an expected one, and the dereference
    // of c.policy below is valid.
    ASSERT_EQ(got.has_value(), c.policy.has_value()) << std::hex << c.frame << " slot " << c.slot;
    if (got) {
      EXPECT_EQ(got->kind, *c.policy) << std::hex << c.frame << " slot " << c.slot;
    }
  }
}

TEST(Type10Hit, AnOrdinaryHitTakesHealthAndRecordsTheTick) {
  HitWorld w;
  const std::int64_t before = w.health();
  const auto o = w.hit(plain_hit());
  ASSERT_TRUE(o.is_applied()) << text_of(o);
  EXPECT_EQ(report_of(o).filtered_damage_raw, 100);
  EXPECT_FALSE(report_of(o).death_published);
  // The loss equals the packet's 100, so neither the damage profile nor a buffer took a share.
  EXPECT_EQ(w.health(), before - 100);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, HIT_TICK);
  ASSERT_NE(w.owner(), nullptr);
  // An unflagged owner is what lets the next hit through the pending check.
  EXPECT_FALSE(w.owner()->blocked_prefix);
}

TEST(Type10Hit, AHitWithoutDamageAppliesNothing) {
  HitWorld w;
  const std::int64_t before = w.health();
  auto h = plain_hit();
  // The packet's 100 is still in the particle, so this shows that the mark alone keeps the damage
  // from being delivered.
  h.no_packet = 1;
  const auto o = w.hit(h);
  ASSERT_TRUE(o.is_applied()) << text_of(o);
  // Zeros also tell this apart from the -1 figures report_of gives for an outcome that was not
  // applied.
  EXPECT_EQ(report_of(o), (sai::HitReport{0, 0, false}));
  EXPECT_EQ(w.health(), before);
}

// Refusals before the hit is registered name their condition and change
// neither the actor nor its owner.
TEST(Type10Hit, RefusalsBeforeTheHitChangeNothing) {
  struct Case {
    std::string text;
    std::function<void(HitWorld&, world_fx::ParticleEntityImpact&)> set_up;
  };
  // Each case disturbs a single condition of an otherwise acceptable hit, so the text names the
  // check that caught it.
  const Case cases[] = {
      // An infecting particle must carry exactly 2000 on channel 6.
      {"Runtime(\"particle provenance\")",
       [](HitWorld&, auto& h) {
         // One short of the required 2000, which shows that the amount is compared exactly.
         h.source_class = INFECTION_CLASS;
         h.set_packet({{6, 0}, {1999, 0}});
       }},
      {"Runtime(\"particle provenance\")", [](HitWorld&, auto& h) { h.flags = 0; }},
      {"Runtime(\"native allocation\")", [](HitWorld& w, auto&) { w.actor().type10_body.reset(); }},
      {"Runtime(\"metadata\")", [](HitWorld& w, auto&) { w.m.type_metadata.resize(3); }},
      {"Runtime(\"completed actor custody\")", [](HitWorld& w, auto&) { w.scheduler.owners.clear(); }},
      {"Runtime(\"pending actor prefix\")",
       [](HitWorld& w, auto&) {
         // Registers the blocked form that a parked hit leaves behind, which owners_hold then
         // finds by the actor's id.
         auto view = adopt_blocked_prefix(w.m, ID);
         ASSERT_TRUE(view);
         w.scheduler.register_intro2_type10(std::move(*view));
       }},
      // A peer's actor that the hit would push: the peer pushes it.
      {"Runtime(\"network impact\")", [](HitWorld& w, auto&) { w.actor().state_flags.value |= REACTS | PEER_OWNED; }},
  };
  for (const Case& c : cases) {
    // A fresh world for each case keeps one case's damage to the actor or scheduler from reaching
    // the next.
    HitWorld w;
    auto h = plain_hit();
    c.set_up(w, h);
    // Read after set_up, so the comparison measures the hit alone.
    const std::int64_t before = w.health();
    const auto o = w.hit(h);
    ASSERT_NE(o.block(), nullptr) << c.text;
    EXPECT_EQ(o.block()->reason.debug(), c.text);
    // False for each of these refusals: they come before the registration, and no owner is parked
    // on their account.
    EXPECT_FALSE(o.block()->committed_prefix) << c.text;
    EXPECT_EQ(w.health(), before) << c.text;
    EXPECT_NE(w.actor().checked_hit.last_hit_tick, HIT_TICK) << c.text;
  }
}

// A lethal hit: the auto-pilot carriers (type 80) explode and publish no
// tumble; a type-5 actor's tumble is published.
TEST(Type10Hit, ALethalHitExplodesACarrierAndTumblesTheOthers) {
  struct Case {
    Intro2Type10Slot slot;
    bool tumbles;
  };
  // Slot 2 must explode and slot 1 must tumble; the counters check that the other kind of death
  // did not run as well.
  for (const Case c : {Case{2, false}, Case{1, true}}) {
    HitWorld w(c.slot);
    // 50 is below the 100 the hit delivers, so the first hit kills.
    w.actor().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(50);
    const auto o = w.hit(plain_hit());
    ASSERT_TRUE(o.is_applied()) << text_of(o);
    // Both deaths are applied hits; only the tumble counts as published, as the report compares it
    // with the side's falls value.
    EXPECT_EQ(report_of(o).death_published, c.tumbles);
    EXPECT_EQ(w.deaths.tumbles, c.tumbles ? 1 : 0);
    EXPECT_EQ(w.deaths.explosions, c.tumbles ? 0 : 1);
  }
}

// A style the family's table has no row for: the hit, already recorded,
// parks the actor under its flagged owner, and the next hit waits untouched.
TEST(Type10Hit, AStyleWithoutARowParksTheActorAndTheNextHitWaits) {
  HitWorld w;
  auto* context = w.actor().behavior_context.known_value();
  ASSERT_TRUE(context != nullptr && context->has_value());
  // Only the address changes and the style stays an audited one, so the lookup uses 0x4C7B28
  // itself, which has no row, and not the fallback frame.
  std::get<entity_behavior::BehaviorStyle>((*context)->active_style.style).frame_address = 0x4C7B28;
  // The owner is adopted again from the altered actor, and the first hit then passes custody and
  // gets as far as the style lookup.
  auto view = adopt(w.m, ID);
  ASSERT_TRUE(view);
  w.scheduler.register_intro2_type10(std::move(*view));
  const std::int64_t before = w.health();
  const auto first = w.hit(plain_hit());
  ASSERT_NE(first.block(), nullptr) << text_of(first);
  EXPECT_EQ(first.block()->reason.debug(), "Runtime(\"unaudited style hit slot\")");
  // True here and false for the second hit: the first stopped after its registration, the second
  // at the pending check before it.
  EXPECT_TRUE(first.block()->committed_prefix);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, HIT_TICK);
  ASSERT_NE(w.owner(), nullptr);
  // This flag is the link between the two hits: park sets it and the next hit's pending check
  // reads it.
  EXPECT_TRUE(w.owner()->blocked_prefix);
  const auto second = w.hit(plain_hit());
  ASSERT_NE(second.block(), nullptr);
  EXPECT_EQ(second.block()->reason.debug(), "Runtime(\"pending actor prefix\")");
  EXPECT_FALSE(second.block()->committed_prefix);
  // Neither hit took health, as the first was parked before the push and the damage.
  EXPECT_EQ(w.health(), before);
}

TEST(Type10Hit, AnActorOfAnotherFamilyIsNotThisHandlers) {
  HitWorld w;
  // Type 14 is not in FAMILY_TYPES, so apply returns before it looks at provenance or owner.
  w.actor().entity_type = 14;
  const std::int64_t before = w.health();
  const auto o = w.hit(plain_hit());
  EXPECT_FALSE(o.is_applied());
  // No block and not applied together make the third outcome, which a caller must tell apart from
  // a refusal.
  EXPECT_EQ(o.block(), nullptr);
  EXPECT_EQ(w.health(), before);
}

}  // namespace qel_game::intro2_type10::impact_test
