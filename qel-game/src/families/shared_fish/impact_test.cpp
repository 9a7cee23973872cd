// Particles hitting fish: provenance, custody, the behaviour's reaction, the
// push and checked damage, the quiet death of a killed fish and the hold a
// half-applied hit leaves.
#include "qel_game/families/shared_fish/impact.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/families/shared_fish/death.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/swimmer_world.hpp"

namespace qel_game::shared_fish::impact::impact_test {
namespace {

namespace sai = shared_actor_impact;
namespace sched = specialized_actor_task_production;
using entity::Entity;
using Outcome = SharedFishImpactOutcome;

// context() hands this tick to apply, so finding it again in last_hit_tick shows that a hit got as
// far as marking the fish.
constexpr std::uint32_t STAMP = 777;

// One fish with what a hit needs around it. The scheduler and the static damage stand before
// deaths because members are built in order of declaration and deaths is built from both. hit()
// makes its context anew from the same world each time, so a second hit meets what the first one
// left.
struct FishHitWorld : testkit::SwimmerWorld {
  sched::SpecializedActorTaskScheduler scheduler;
  static_damage::StaticDamageScheduler static_damage;
  playing_death_publishers::PlayingDeathPublishers deaths{
      {.cache = cache, .static_damage = static_damage, .scheduler = scheduler, .families = sched::shipped_family_table()}};
  explicit FishHitWorld(std::uint32_t type = 22)
      : testkit::SwimmerWorld(std::vector<testkit::SwimmerPlace>{{.type = type}}) {
    // Without this adoption the fish has no owner in the scheduler, and a hit ends at "completed
    // fish task custody", as the case that clears the owners shows.
    scheduler.adopt_shared_fish(manager);
  }
  sai::PlayingActorHitContext context() {
    return {
        .cache = cache, .store = manager, .fx = effects, .scheduler = scheduler, .publishers = deaths, .stamp = STAMP};
  }
  Outcome hit(const world_fx::ParticleEntityImpact& impact) { return apply(context(), impact); }
  std::uint32_t health() { return *swimmer().health_state.known_value(); }
};

// A shot of the craft (actor 5, source type 46) with `amount` on channel 1, flying east.
world_fx::ParticleEntityImpact shot(std::uint32_t target, std::int32_t amount = 100) {
  // These values make a hit that apply accepts, and tests then alter what they need. With 100 on
  // channel 1 the damage comes through whole, so a health of h becomes h - 100.
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.owner_id = 5;
  hit.target = target;
  // The shift binds before the or: 46 << 8 is 11776, and the low bit makes it 11777. With flags at
  // 0 the shot names no source and is refused.
  hit.flags = 1 | 46u << 8;
  hit.set_packet(damage::DamagePacket{{1, 0}, {amount, 0}});
  hit.velocity_raw = {256, 0, 0};
  return hit;
}

// Searches the classes from 0 up and takes the first of the wanted style, so the tests hold no
// class number of their own. ADD_FAILURE marks the test as failed but does not stop it, hence the
// return of 0 after it.
std::uint8_t class_of(sai::ModelSwitchStyle style) {
  for (std::uint8_t c = 0; c < sai::PARTICLE_CLASS_LIMIT; ++c) {
    if (sai::model_switch_style(c) == style) return c;
  }
  ADD_FAILURE() << "no particle class of that style";
  return 0;
}

std::string reason(const Outcome& o) { return o.block() ? o.block()->reason.text : "none"; }

// Each case spoils one condition of an otherwise acceptable shot. The reason text shows which
// check stopped the hit, and an unset committed_prefix together with equal health, tick and
// velocity shows that it stopped before changing these.
TEST(FishHit, RefusalsBeforeAnyChangeLeaveTheFishOpen) {
  struct Case {
    const char* what;
    void (*change)(FishHitWorld&, world_fx::ParticleEntityImpact&);
    std::string reason;
  };
  const Case cases[] = {
      {"a shot that names no source", [](FishHitWorld&, world_fx::ParticleEntityImpact& h) { h.flags = 0; },
       "particle provenance"},
      {"an infecting particle of amount 1999",
       [](FishHitWorld&, world_fx::ParticleEntityImpact& h) {
         h.source_class = class_of(sai::ModelSwitchStyle::Infected);
         // An infecting class with 1999 on channel 6 is refused: the style of the particle alone
         // does not make the hit valid, its amount counts too.
         h.set_packet(damage::DamagePacket{{6, 0}, {1999, 0}});
       },
       "particle provenance"},
      {"an owner not at its boundary",
       [](FishHitWorld& w, world_fx::ParticleEntityImpact&) { w.scheduler.owners.clear(); },
       "completed fish task custody"},
      {"a parked owner",
       [](FishHitWorld& w, world_fx::ParticleEntityImpact&) { w.scheduler.park_native_contact_prefix(w.manager, w.id()); },
       "pending actor/contact prefix"},
      {"a peer's fish", [](FishHitWorld& w, world_fx::ParticleEntityImpact&) { w.swimmer().state_flags.value |= 0x80000000u; },
       "network impact reaction"},
      {"a fish still held by an earlier hit",
       [](FishHitWorld& w, world_fx::ParticleEntityImpact&) { w.swimmer().fish_runtime->hit_pending = true; },
       "pending fish hit prefix"},
  };
  for (const Case& c : cases) {
    FishHitWorld w;
    world_fx::ParticleEntityImpact h = shot(w.id());
    // The change comes before the copies below, as some cases alter the fish itself and the
    // comparison must see only what the hit does.
    c.change(w, h);
    const std::uint32_t health = w.health();
    const Entity before = w.swimmer();
    const Outcome out = w.hit(h);
    ASSERT_NE(out.block(), nullptr) << c.what;
    EXPECT_EQ(reason(out), c.reason) << c.what;
    EXPECT_FALSE(out.block()->committed_prefix) << c.what;
    EXPECT_EQ(w.health(), health) << c.what;
    EXPECT_EQ(w.swimmer().checked_hit.last_hit_tick, before.checked_hit.last_hit_tick) << c.what;
    EXPECT_EQ(w.swimmer().velocity, before.velocity) << c.what;
  }
  // An id that names no fish in this world is not a refusal: the outcome holds NotApplicable.
  FishHitWorld w;
  EXPECT_TRUE(std::holds_alternative<Outcome::NotApplicable>(w.hit(shot(9999)).end));
}

TEST(FishHit, AShotCostsHealthAndDrawsAFreshBehaviour) {
  FishHitWorld w;
  const std::uint32_t health = w.health();
  // The hit draws from this generator, so a changed state is the sign of a fresh behaviour even if
  // the draw lands on the same program again.
  const std::uint32_t steps = w.effects.random.state;
  const Outcome out = w.hit(shot(w.id()));
  ASSERT_TRUE(out.is_applied()) << reason(out);
  EXPECT_EQ(w.swimmer().checked_hit.last_hit_tick, STAMP);
  EXPECT_EQ(w.health(), health - 100);
  EXPECT_NE(w.effects.random.state, steps) << "the schooling fish drew its behaviour anew";
  EXPECT_FALSE(w.swimmer().fish_runtime->hit_pending);
  EXPECT_TRUE(w.scheduler.shared_fish_completed_owner(w.manager, w.id(), sched::shipped_family_table()));
}

// A fish whose frame parked its owner can still be hit and hurt; the fresh
// behaviour the hit draws gives it a fresh owner in the parked one's place.
TEST(FishHit, AParkedFishIsStillHitAndHurt) {
  FishHitWorld w;
  // Searched anew on every call, since the hit may replace the owner and a pointer kept from
  // before could no longer be relied on.
  const auto parked_owner = [&]() -> SharedFishOwner* {
    for (auto& o : w.scheduler.owners) {
      if (auto* held = o.get_if<sched::SpecializedActorTaskFamily::SharedFish>(); held && o.entity_id() == w.id()) return held;
    }
    return nullptr;
  };
  ASSERT_NE(parked_owner(), nullptr);
  // Sets the flag on the fish's own owner, which still allows hits; park_native_contact_prefix in
  // the refusal cases is a different hold and stops them.
  parked_owner()->parked = true;
  const std::uint32_t health = w.health();
  const Outcome out = w.hit(shot(w.id()));
  ASSERT_TRUE(out.is_applied()) << reason(out);
  EXPECT_EQ(w.health(), health - 100);
  ASSERT_NE(parked_owner(), nullptr);
  EXPECT_FALSE(parked_owner()->parked);
}

TEST(FishHit, AHitWithoutDamageMarksTheTickAndNeitherPushesNorHurts) {
  FishHitWorld w;
  world_fx::ParticleEntityImpact h = shot(w.id());
  // The packet of shot() stays filled in; this flag alone turns the damage off, so the report
  // equals a default HitReport while the tick is still marked.
  h.no_packet = 1;
  const std::uint32_t health = w.health();
  const Outcome out = w.hit(h);
  ASSERT_TRUE(out.is_applied()) << reason(out);
  EXPECT_EQ(std::get<Outcome::Applied>(out.end).report, sai::HitReport{});
  EXPECT_EQ(w.swimmer().checked_hit.last_hit_tick, STAMP);
  EXPECT_EQ(w.health(), health);
  EXPECT_EQ(w.swimmer().velocity, (std::array<float, 3>{}));
}

// A fish with capability bit 3 once stopped after the damage of a plain hit,
// held for good: it takes the damage and stays open to the next hit.
TEST(FishHit, AFishOfCapabilityEightTakesTheHitAndTheNextOne) {
  FishHitWorld w;
  w.swimmer().capability_flags |= 0x8;
  const std::uint32_t health = w.health();
  const Outcome first = w.hit(shot(w.id()));
  ASSERT_TRUE(first.is_applied()) << reason(first);
  EXPECT_FALSE(w.swimmer().fish_runtime->hit_pending);
  const Outcome second = w.hit(shot(w.id()));
  ASSERT_TRUE(second.is_applied()) << reason(second);
  EXPECT_EQ(w.health(), health - 200);
}

TEST(FishHit, AChangedRefusalHoldsTheFishForLaterHits) {
  FishHitWorld w;
  // An unknown accepted-hit sound is met only after the fish has been changed, which makes this a
  // refusal of the committed kind.
  w.swimmer().checked_hit.accepted_hit_sound = entity_collision_state::RetailOptional<std::uint16_t>{};
  const Outcome first = w.hit(shot(w.id()));
  ASSERT_NE(first.block(), nullptr);
  EXPECT_EQ(reason(first), "accepted-hit sound");
  EXPECT_TRUE(first.block()->committed_prefix);
  EXPECT_TRUE(w.swimmer().fish_runtime->hit_pending);
  // The shot is the same, yet it stops at an earlier check: the flag left by the first hit is met
  // before the sound is looked at.
  EXPECT_EQ(reason(w.hit(shot(w.id()))), "pending fish hit prefix");
}

TEST(FishHit, ALethalShotKillsTheFishQuietly) {
  FishHitWorld w;
  // 5000 is more than the fish's health, which ends at 0 rather than wrapping below it.
  const Outcome out = w.hit(shot(w.id(), 5000));
  ASSERT_TRUE(out.is_applied()) << reason(out);
  EXPECT_TRUE(std::get<Outcome::Applied>(out.end).report.death_published);
  const Entity& fish = w.swimmer();
  EXPECT_EQ(*fish.health_state.known_value(), 0u);
  // 0x104000 is 0x100000 with 0x4000. Comparing the masked value with the whole mask asks for both
  // bits, where a test for nonzero would pass with one.
  EXPECT_EQ(fish.state_flags.value & 0x104000u, 0x104000u) << "dying, its removal asked for";
  EXPECT_EQ((*fish.behavior_context.known_value())->descriptor.program()->class_id, death::DIE_QUIETLY_PROGRAM);
  EXPECT_EQ(std::ranges::count(w.manager.actor_terminal_queue, w.id()), 1);
  EXPECT_TRUE(death::completed_shared_fish_death(w.manager, w.id()));
  EXPECT_FALSE(w.scheduler.has_owner(w.id())) << "the dead fish leaves the scheduler";
  // A second lethal shot finds the death completed: no second death.
  const Outcome again = w.hit(shot(w.id(), 5000));
  EXPECT_EQ(std::ranges::count(w.manager.actor_terminal_queue, w.id()), 1) << reason(again);
}

TEST(FishDeath, EntryChecksAndRefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*change)(FishHitWorld&);
    bool custody;
    std::string text;
  };
  const Case cases[] = {
      {"a peer's fish", 22, [](FishHitWorld& w) { w.swimmer().state_flags.value |= 0x80000000u; }, true, "settled 0 0"},
      {"a dying fish", 22, [](FishHitWorld& w) { w.swimmer().state_flags.value |= 0x4000u; }, true, "settled 1 0"},
      {"an unknown peer bit", 22, [](FishHitWorld& w) { w.swimmer().state_flags.known_mask &= ~0x80000000u; }, true,
       "Failed(\"death entry state\")"},
      {"a destroy asked for", 22, [](FishHitWorld& w) { w.manager.queue_actor_deferred_destroy(w.id()); }, true,
       "Failed(\"deferred destroy already pending\")"},
      {"no custody", 22, [](FishHitWorld&) {}, false, "Failed(\"completed native allocation/task custody\")"},
      {"a constructor sound", 22,
       [](FishHitWorld& w) { w.swimmer().constructor_sound = entity_positional_audio::ConstructorSound{}; }, true,
       "Failed(\"constructor sound attachment\")"},
      {"a death sound of its own", 22,
       [](FishHitWorld& w) { w.swimmer().checked_hit.death_sound = entity_collision_state::RetailOptional<std::uint16_t>::known(7); },
       true, "Mismatch"},
      {"an exploding kind", 19, [](FishHitWorld&) {}, true, "Unsupported"},
  };
  for (const Case& c : cases) {
    FishHitWorld w(c.type);
    c.change(w);
    const Entity before = w.swimmer();
    const auto died = death::begin_shared_fish_standard_death(w.manager, w.id(), w.effects, c.custody);
    // Both kinds of result become one text, so settled entries and refusals share a table: a dying
    // fish settles with 1 0, a peer's fish with 0 0, and neither gets a new behaviour.
    const std::string text = died ? fmt::format("settled {} {}", died->first, died->second) : death::debug_text(died.error());
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(w.swimmer().behavior_context, before.behavior_context) << c.what;
    // Only this bit is compared, as the case that sets it beforehand must keep it and the others
    // must not gain it.
    EXPECT_EQ(w.swimmer().state_flags.value & 0x4000u, before.state_flags.value & 0x4000u) << c.what;
  }
}

TEST(FishDeath, TheCompletedDeathWaitsForTheTertiaryTask) {
  FishHitWorld w;
  ASSERT_TRUE(death::begin_shared_fish_standard_death(w.manager, w.id(), w.effects, true));
  EXPECT_TRUE(death::completed_shared_fish_death(w.manager, w.id()));
  w.swimmer().fish_runtime->hit_pending = true;
  EXPECT_FALSE(death::completed_shared_fish_death(w.manager, w.id()));
}

// The blast, capture and explosion checks know a published fish by its record,
// as the particle hits do; the land creature beside it is no fish to them.
TEST(FishRecord, APublishedFishIsAFishToTheBlastAndExplosionChecks) {
  struct Case {
    std::uint32_t type;
    bool explodes;
  };
  for (const Case c : {Case{19, true}, Case{22, false}, Case{25, false}}) {
    FishHitWorld w(c.type);
    ASSERT_TRUE(w.swimmer().fish_runtime) << c.type;
    // The fish is held in fish_runtime while the other member stays empty, so a check that looked
    // at fish alone would miss it.
    ASSERT_FALSE(w.swimmer().fish) << c.type;
    EXPECT_TRUE(carries_fish_record(w.swimmer())) << c.type;
    const playing_radial_services::ShippedPlayingRadialServices radial(w.scheduler, w.manager, w.effects);
    EXPECT_TRUE(radial.carries_native_runtime(playing_radial_services::pr::NativeRuntimeGroup::SharedFish, w.swimmer()))
        << c.type;
    const auto profile = class49_death::source_profile(w.manager, w.swimmer());
    EXPECT_EQ(profile.has_value() && profile->kind == class49_death::SourceKind::Fish, c.explodes) << c.type;
  }
  // The second argument adds a creature beside the fish; the assertion on its type guards against
  // back() picking the fish instead.
  testkit::SwimmerWorld land({{.type = 22}}, 1);
  const Entity& walker = land.manager.entities().back();
  ASSERT_EQ(walker.entity_type, 1u);
  EXPECT_FALSE(carries_fish_record(walker));
}

}  // namespace
}  // namespace qel_game::shared_fish::impact::impact_test
