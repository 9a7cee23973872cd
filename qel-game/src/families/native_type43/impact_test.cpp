// Hits on a type-43 actor: a shot that hurts it and sends it back to its
// acquiring behaviour under a fresh owner (also when its owner was parked or
// waiting), an infection that switches its model and pushes nothing, each
// refusal with its text (those before any change leave the actor as it was,
// those after park its owner), a lethal hit whose refusal leaves the
// dying actor's owner free, and both types as the exploding death's type-43
// source.
#include "testkit/doubles/death_publishers.hpp"
#include "qel_game/families/native_type43/impact.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/type43_world.hpp"

namespace qel_game::native_type43::impact_test {

namespace {

namespace sai = shared_actor_impact;
namespace sched = specialized_actor_task_production;
using entity::Entity;
using impact::Type43ImpactOutcome;
using world_fx::ParticleEntityImpact;

constexpr std::uint32_t ID = 5;
constexpr std::uint32_t TYPE35_ID = 6;
// Passed as the hit's stamp and read back from last_hit_tick. An actor the hit never stamped still
// shows 0 there, so the two cannot be confused.
constexpr std::uint32_t TICK = 321;
constexpr std::uint16_t HIT_SOUND = 9;
// The knock-back reads these three bits together: a peer's actor is refused only if it reacts, is
// not suppressed and is peer-owned, with all three bits known.
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t SUPPRESSED = 1u << 27;
constexpr std::uint32_t PEER = 1u << 31;
// Used only to show that this address resolves to particle class 5, the class number the infection
// shots below pass as a literal.
constexpr std::uint32_t INFECTION = 0x43F780;

// Standard exploding deaths that publish, noting whom.
struct Deaths final : testkit::RefusingDeathPublishers {
  std::vector<std::uint32_t> died;
  std::expected<bool, std::string> run_standard_exploding_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                std::uint32_t target, death_continuations::FramePiecesTag,
                                                                player_feedback::PlayerFeedbackRecord*,
                                                                death_continuations::TerminalFrameForm) override {
    // The id is noted before the answer, so a test can tell whose death was published. Answering
    // true lets the hit carry on past the death to its later steps.
    died.push_back(target);
    return true;
  }
};

// A shot of the player's craft: `amount` on channel 2.
ParticleEntityImpact shot(std::uint32_t target = ID, std::int32_t amount = 300) {
  // Only the first of the two channel slots carries damage; the second stays at channel 0 with
  // amount 0.
  return testkit::ground_hit_shot(target, testkit::particle_class_of(std::nullopt), {{2, 0}, {amount, 0}});
}

// A born type-43 and type-35 actor, the type-43 one adopted by the
// scheduler, reacting to hits, with its accepted-hit sound and a damage
// profile that takes every channel whole.
struct HitWorld : testkit::Type43World {
  sched::SpecializedActorTaskScheduler tasks;
  Deaths deaths;

  // The actor is given its state before the scheduler adopts it. The type-35 actor is born but
  // never registered, so the scheduler starts with exactly one owner, which owner_fresh relies on.
  HitWorld() {
    Entity& e = born(ID, 43);
    e.checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
    std::array<std::uint32_t, 14> damage_profile{};
    // Slots 7 to 13 hold 256, the factor that leaves an amount whole: a shot of 300 is reported as
    // 300. Slots 0 to 6 stay 0.
    for (std::size_t i = 7; i < 14; ++i) damage_profile[i] = 256;
    e.damage_profile = damage_profile;
    // The bits have to be known before their values count. The next line then makes the actor one
    // that reacts, is not suppressed and belongs to no peer, so a plain shot passes the network
    // check.
    e.state_flags.known_mask |= REACTS | SUPPRESSED | PEER | 0x6000;
    e.state_flags.value = (e.state_flags.value | REACTS) & ~(SUPPRESSED | PEER | 0x6000);
    born(TYPE35_ID, 35);
    tasks.register_type43(*adopt(store, ID));
  }
  Entity& actor(std::uint32_t id = ID) { return *store.find_entity(id); }
  std::uint32_t health() { return *actor().health_state.known_value(); }
  // The active style moved to another frame, the owner adopted anew with it.
  void restyle(std::uint32_t frame) {
    auto& context = **actor().behavior_context.known_value();
    // An owner records the behaviour context it was adopted with, so one taken before this change
    // would no longer match the actor. It is removed and replaced, which lets the hit get past
    // custody and reach the style's policy.
    std::get<entity_behavior::BehaviorStyle>(context.active_style.style).frame_address = frame;
    tasks.owners.remove_owners_of(ID);
    tasks.register_type43(*adopt(store, ID));
  }
  sai::PlayingActorHitContext context() {
    return {.cache = world.cache,
            .store = store,
            .fx = world.world_fx,
            .scheduler = tasks,
            .publishers = deaths,
            .stamp = TICK};
  }
  Type43ImpactOutcome hit(const ParticleEntityImpact& impact) {
    // The temporary context lives until this call returns, which is as long as the hit handler
    // keeps its reference to it.
    return impact::apply_playing_type43_particle_hit(context(), impact);
  }
  std::size_t sounds(std::uint64_t id) {
    return static_cast<std::size_t>(std::ranges::count(testkit::positional_sound_ids(world.world_fx), id));
  }
  // Null when the actor's owner is parked behind a contact prefix or there is no type-43 owner.
  // The pointer leads into the scheduler's own list, so it must not be kept across a change of
  // owners.
  const Type43Owner* owner() {
    for (auto& o : tasks.owners) {
      if (o.entity_id() == ID && o.contact_prefix() != nullptr) return nullptr;
      if (auto* record = o.get_if<sched::SpecializedActorTaskFamily::NativeType43>()) return record;
    }
    return nullptr;
  }
  // A refusal after the first change leaves the owner in one of two states, behind a contact
  // prefix or with blocked_prefix set, and either counts.
  bool parked() { return tasks.is_parked(ID) || (owner() != nullptr && owner()->blocked_prefix); }
  // The scheduler drives the actor as it now stands, from rest.
  bool owner_fresh() {
    // Compares the held owner by value with one adopted now. The size check catches a stale owner
    // left beside the new one.
    const auto fresh = adopt(store, ID);
    return fresh && owner() != nullptr && *owner() == *fresh && tasks.owners.size() == 1;
  }
};

std::string block_of(const Type43ImpactOutcome& o) { return o.block() ? o.block()->reason.debug() : std::string(); }

}  // namespace

TEST(Type43HitPolicy, TheClass7StylesReselectAndTheOthersTakeTheHit) {
  using K = entity_behavior::ImpactCallbackPolicy::Kind;
  struct Case {
    bool style;
    std::uint32_t frame;
    std::optional<K> policy;  // none: a frame these types do not know
  };
  // The addresses are written out so that a changed constant shows up here. The sixth case has no
  // style but a reselecting frame address: the missing style must win and give None. The last is
  // one off a known address and must match no row.
  const Case cases[] = {
      {true, 0x4C7A50, K::ReselectBehavior}, {true, 0x4C7A98, K::ReselectBehavior}, {true, 0x4C7AE0, K::None},
      {true, 0x4C74F8, K::None},             {true, 0x4C7150, K::None},             {false, 0x4C7A50, K::None},
      {true, 0x4C7A51, std::nullopt},
  };
  for (const Case& c : cases) {
    // Selector 1 takes a row's first word, 0 its third, and 2 and 7 both its second, so 7 covers
    // the open end of the range.
    for (const std::uint8_t selector : {0, 1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.frame << " selector " << int{selector});
      const auto policy = impact::callback_policy(c.style, c.frame, selector);
      // No policy and a policy of kind None are different answers: the first stops the hit as
      // unaudited, the second lets it go on to the knock-back and damage.
      ASSERT_EQ(policy.has_value(), c.policy.has_value());
      if (policy) {
        EXPECT_EQ(policy->kind, *c.policy);
      }
    }
  }
}

TEST(Type43Hit, AShotHurtsTheActorAndReselectsItUnderAFreshOwner) {
  struct Case {
    const char* owner;
    std::function<void(HitWorld&)> before;
  };
  // The last two owners would turn the hit away if they stayed. The handler has to put a fresh
  // owner in their place before its custody check, and then all three cases must end alike.
  const Case cases[] = {
      {"at rest", [](HitWorld&) {}},
      {"parked behind a contact prefix", [](HitWorld& w) { ASSERT_TRUE(w.tasks.park_native_contact_prefix(w.store, ID)); }},
      {"waiting on its blocked prefix",
       [](HitWorld& w) {
         w.tasks.owners.remove_owners_of(ID);
         w.tasks.register_type43(*adopt_blocked_prefix(w.store, ID));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    HitWorld w;
    c.before(w);
    // The values are taken after the case's own setup, so the differences below come from the hit
    // alone.
    const std::uint32_t health = w.health();
    const std::uint32_t draws = w.random.state;
    const std::array<float, 3> velocity = w.actor().velocity;
    const Type43ImpactOutcome o = w.hit(shot(ID, 300));
    ASSERT_TRUE(o.is_applied()) << block_of(o);
    // The report holds the filtered damage, the damage after the buffer and whether the actor
    // died. The whole-channel profile leaves both figures at 300.
    EXPECT_EQ(std::get<Type43ImpactOutcome::Applied>(o.end).report, (sai::HitReport{300, 300, false}));
    EXPECT_EQ(w.health(), health - 300);
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, TICK);
    EXPECT_NE(w.random.state, draws) << "the reselection and the knock-back draw";
    EXPECT_NE(w.actor().velocity, velocity) << "channel 2 pushes";
    EXPECT_EQ(w.sounds(HIT_SOUND), 1u);
    EXPECT_EQ(w.actor().behavior_context.known_value()->value().active_style.audited()->frame_address, ACQUIRING_FRAME);
    EXPECT_TRUE(w.owner_fresh());
  }
}

TEST(Type43Hit, TheRoutingSendsTheType43ActorsHitHere) {
  HitWorld w;
  // Goes through the shipped family table instead of calling the handler directly, so a missing or
  // misplaced table entry fails here and nowhere else in these tests.
  const auto routed = sai::apply_playing_actor_particle_hit(w.context(), shot(ID, 300), sai::shipped_actor_hit_families());
  ASSERT_TRUE(routed.has_value());
  EXPECT_EQ(routed->variant, sai::HitVariant::Type43);
  EXPECT_TRUE(routed->applied()) << routed->diagnostic();
  // The actor is newly born, so its health before the hit is the initial health of its row.
  EXPECT_EQ(w.health(), *w.metadata(43).initial_health - 300);
}

TEST(Type43Hit, AnInfectionSwitchesTheModelAndNeitherPushesNorShowsTheHit) {
  HitWorld w;
  const std::array<float, 3> velocity = w.actor().velocity;
  // The amount matters: 2000 on channel 6 is accepted, while the refusal cases below show 2001
  // failing its provenance.
  const Type43ImpactOutcome o = w.hit(testkit::ground_hit_shot(ID, 5, {{6, 0}, {2000, 0}}));
  ASSERT_EQ(testkit::particle_class_of(INFECTION), 5);
  ASSERT_TRUE(o.is_applied()) << block_of(o);
  EXPECT_EQ(w.actor().velocity, velocity) << "channel 6 gives no impulse";
  // The handler presents an accepted hit only when the hit switches no model, so an infection
  // gives neither the sound nor the burst even though its damage is applied.
  EXPECT_EQ(w.sounds(HIT_SOUND), 0u);
  for (const auto& event : w.world.world_fx.events) {
    EXPECT_FALSE(std::holds_alternative<world_fx::ParticleBurst>(event)) << "no primary-hit burst";
  }
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, 0u) << "the model switch stands for the last-hit fields";
}

// The cases roughly follow the order of the handler's checks. Committed turns true once the model
// switch or the stamp has gone through, and from there each refusal must leave the owner parked.
TEST(Type43Hit, RefusalsNameTheirConditionAndParkOnlyOnceTheHitChangedTheActor) {
  struct Case {
    const char* what;
    std::function<void(HitWorld&)> change;
    std::function<ParticleEntityImpact()> impact;
    std::string block;  // empty: not the handler's hit
    bool committed;
  };
  const auto plain = [] { return shot(ID, 300); };
  const std::vector<Case> cases = {
      {"a type-35 target", [](HitWorld&) {}, [] { return shot(TYPE35_ID, 300); }, "", false},
      {"an infection of the wrong amount", [](HitWorld&) {},
       [] { return testkit::ground_hit_shot(ID, 5, {{6, 0}, {2001, 0}}); }, "Runtime(\"particle provenance\")", false},
      {"an unattributed shot", [](HitWorld&) {},
       [] {
         ParticleEntityImpact h = shot(ID, 300);
         // Without its tag the shot's provenance fails, and the handler stops before it looks at
         // metadata, allocation or custody.
         h.damage_tag = 0;
         return h;
       },
       "Runtime(\"particle provenance\")", false},
      {"a row off its stated values", [](HitWorld& w) { w.store.type_metadata[43].mass = 7; }, plain,
       "Runtime(\"metadata\")", false},
      {"no owner", [](HitWorld& w) { w.tasks.owners.remove_owners_of(ID); }, plain,
       "Runtime(\"completed actor custody\")", false},
      {"a peer's actor that would be pushed", [](HitWorld& w) { w.actor().state_flags.value |= PEER; }, plain,
       "Runtime(\"network impact\")", false},
      {"an unknown frame", [](HitWorld& w) { w.restyle(0x4C7A51); }, plain, "Runtime(\"unaudited style hit slot\")",
       true},
      {"the reaction bits unresolved", [](HitWorld& w) { w.actor().state_flags.known_mask &= ~REACTS; }, plain,
       "Runtime(\"state bits\")", true},
      {"no mass to push", [](HitWorld& w) { w.actor().mass = 0; }, plain, "Runtime(\"zero impact mass\")", true},
      {"the accepted-hit sound unresolved",
       [](HitWorld& w) { w.actor().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved(); },
       plain, "Runtime(\"accepted-hit sound\")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HitWorld w;
    c.change(w);
    const std::uint32_t health = w.health();
    const Type43ImpactOutcome o = w.hit(c.impact());
    // A type-35 target is no refusal: the handler looks only for type-43 actors and answers that
    // the hit is not its own, with no effect emitted.
    if (c.block.empty()) {
      EXPECT_TRUE(std::holds_alternative<Type43ImpactOutcome::NotApplicable>(o.end));
      EXPECT_TRUE(w.world.world_fx.events.empty());
      continue;
    }
    ASSERT_NE(o.block(), nullptr);
    EXPECT_EQ(o.block()->reason.debug(), c.block);
    EXPECT_EQ(o.block()->committed_prefix, c.committed);
    // One comparison checks both directions: a late refusal parks the owner, and an early one
    // leaves it as it was. In the case without an owner there is nothing to park.
    EXPECT_EQ(w.parked(), c.committed);
    // Health is compared only for early refusals. A late one may come after the damage, as with
    // the unresolved sound, which is looked up last.
    if (!c.committed) {
      EXPECT_EQ(w.health(), health);
      EXPECT_EQ(w.actor().checked_hit.last_hit_tick, 0u);
    }
  }
}

TEST(Type43Hit, ARefusalAfterALethalHitLeavesTheDyingOwnerFree) {
  for (const bool lethal : {false, true}) {
    SCOPED_TRACE(lethal);
    HitWorld w;
    // The hit's damage lands, then its feedback finds no sound to play.
    w.actor().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
    // 1 << 20 is 1048576, more than the actor's health, so the damage publishes its death; 300
    // leaves it alive.
    const Type43ImpactOutcome o = w.hit(shot(ID, lethal ? 1 << 20 : 300));
    ASSERT_NE(o.block(), nullptr);
    // The reason is the same for both hits, so the different parking below can come only from the
    // published death.
    EXPECT_EQ(o.block()->reason.debug(), "Runtime(\"accepted-hit sound\")");
    EXPECT_EQ(w.deaths.died, lethal ? std::vector<std::uint32_t>{ID} : std::vector<std::uint32_t>{});
    EXPECT_EQ(w.parked(), !lethal);
  }
}

// The exploding death a lethal hit publishes takes a born type-43 or type-35
// actor for its type-43 source (of type 43's row); an actor whose record no
// longer names it is no source, and a stamp of another store no allocation.
TEST(Type43Hit, BothTypesAreTheExplodingDeathsType43Source) {
  namespace cd = class49_death;
  testkit::Type43World w;
  w.born(ID, 43);
  w.born(TYPE35_ID, 35, 0x7400);
  for (const std::uint32_t id : {ID, TYPE35_ID}) {
    SCOPED_TRACE(id);
    const auto profile = cd::source_profile(w.store, *w.store.find_entity(id));
    ASSERT_EQ(profile, (cd::NativeExplosionSourceProfile{cd::SourceKind::Type43, 0}));
    // The type-35 actor reports type 43 as well, which is why its profile accepts the type-43 row
    // and refuses the row of its own type.
    EXPECT_EQ(profile->entity_type(), 43u);
    EXPECT_TRUE(cd::allocation_authenticates(w.store, id));
    EXPECT_TRUE(cd::authenticates_metadata(*profile, w.metadata(43)));
    EXPECT_FALSE(cd::authenticates_metadata(*profile, w.metadata(35)));

    // Each change is made on a copy of the store, so neither affects the other or the next id.
    entity::EntityManager spoilt = w.store;
    spoilt.find_entity(id)->type43_runtime->entity_id += 1;
    EXPECT_FALSE(cd::source_profile(spoilt, *spoilt.find_entity(id)).has_value());
    EXPECT_FALSE(cd::allocation_authenticates(spoilt, id));
    entity::EntityManager restamped = w.store;
    // Flips one bit in the upper half of the 64-bit stamp and leaves the rest alone. The source
    // profile does not depend on the stamp and still stands, while the allocation check fails.
    restamped.find_entity(id)->type43_runtime->allocation ^= 1ull << 32;
    EXPECT_TRUE(cd::source_profile(restamped, *restamped.find_entity(id)).has_value());
    EXPECT_FALSE(cd::allocation_authenticates(restamped, id));
  }
}

}  // namespace qel_game::native_type43::impact_test
