// Particle hits on the two person families: which hits are theirs, the
// provenance of an infecting hit, a style the family does not run (refused
// for custody first), the interrupted owner that a refused hit leaves, which
// the next hit takes over again, a wander that a shot sends to a new root,
// and a lethal shot whose exploding owner is already in the scheduler.
#include "qel_game/families/native_type123/impact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "qel_game/families/native_type86/impact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/ground_hit_shots.hpp"

namespace qel_game::native_type123::impact_test {
namespace {

namespace sched = specialized_actor_task_production;
using native_type86::impact::PersonHitContext;
using world_fx::ParticleEntityImpact;

constexpr std::uint32_t PERSON = 4;
constexpr std::uint32_t TICK = 77;
constexpr std::uint16_t HIT_SOUND = 31;

// A born person of `type`, adopted by the scheduler, that takes every
// damage channel whole.
struct HitWorld {
  testkit::FourChoiceWorld w;
  sched::SpecializedActorTaskScheduler tasks;
  std::uint32_t type;

  explicit HitWorld(std::uint32_t person_type) : type(person_type) {
    entity::Entity& e = w.born(PERSON, type, 0x6000, 0x7000);
    std::array<std::uint32_t, 14> damage_profile{};
    for (std::size_t i = 7; i < 14; ++i) damage_profile[i] = 256;
    e.damage_profile = damage_profile;
    e.checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
    adopt();
  }
  entity::Entity& person() { return w.person(PERSON); }
  void adopt() {
    if (type == TYPE123) {
      tasks.register_native_type123(w.type123_owner(PERSON));
    } else {
      tasks.register_native_type86(w.owner(PERSON));
    }
  }
  PersonHitContext context() { return {.store = w.store, .fx = w.world.world_fx, .scheduler = tasks, .tick = TICK}; }

  // The hit's end: "applied", "not applicable", or the refusal's debug form.
  struct End {
    std::string text;
    bool committed = false;
    bool death = false;
    std::int32_t damage = 0;
  };
  template <class Outcome>
  static End end_of(const Outcome& o) {
    using O = std::remove_cvref_t<Outcome>;
    if (const auto* a = std::get_if<typename O::Applied>(&o.end)) {
      return {"applied", false, a->report.death_publication.has_value(), a->report.filtered_damage_raw};
    }
    if (const auto* b = o.block()) return {b->reason.debug(), b->committed_prefix};
    return {"not applicable"};
  }
  End hit(const ParticleEntityImpact& h) {
    return type == TYPE123 ? end_of(impact::apply_native_type123_particle_hit(context(), h))
                           : end_of(native_type86::impact::apply_native_type86_particle_hit(context(), h));
  }

  // Whether every owner of the person is marked interrupted (false without one).
  bool interrupted() {
    bool any = false, all = true;
    for (const sched::SpecializedActorTaskOwner& entry : tasks.owners) {
      bool marked = false;
      if (const auto* o = entry.get_if<sched::SpecializedActorTaskFamily::NativeType123>(); o && o->entity_id == PERSON) {
        marked = o->interrupted;
      } else if (const auto* p = entry.get_if<sched::SpecializedActorTaskFamily::NativeType86>(); p && p->entity_id == PERSON) {
        marked = p->interrupted;
      } else {
        continue;
      }
      any = true;
      all = all && marked;
    }
    return any && all;
  }
};

// A shot of the craft, `amount` on channel 2.
ParticleEntityImpact shot(std::int32_t amount = 300) {
  return testkit::ground_hit_shot(PERSON, testkit::particle_class_of(std::nullopt), {{2, 0}, {amount, 0}});
}

// An infecting particle (class routine 0x43F780) carrying `amount` on channel 6.
ParticleEntityImpact infection(std::int32_t amount) {
  ParticleEntityImpact h = testkit::ground_hit_shot(PERSON, testkit::particle_class_of(0x43F780), {{6, 0}, {amount, 0}});
  h.owner_id = 0;
  h.flags = 1;
  return h;
}

TEST(PersonParticleHit, OnlyAPersonOfTheFamilyWithItsRuntimeIsHit) {
  HitWorld t123(TYPE123);
  entity::Entity peasant = testkit::four_choice_neighbour(12, 0, 0x6100, 0x7000);
  peasant.entity_type = 9;
  t123.w.store.append_live_entity(std::move(peasant));
  ParticleEntityImpact on_peasant = shot();
  on_peasant.target = 12;
  EXPECT_EQ(t123.hit(on_peasant).text, "not applicable");
  // The type-86 handler does not take a type-123 person, and no handler an id no entity has.
  EXPECT_EQ(HitWorld::end_of(native_type86::impact::apply_native_type86_particle_hit(t123.context(), shot())).text,
            "not applicable");
  ParticleEntityImpact nobody = shot();
  nobody.target = 99;
  EXPECT_EQ(t123.hit(nobody).text, "not applicable");
  EXPECT_EQ(*t123.person().health_state.known_value(), 1500u);

  HitWorld t86(86);
  t86.person().type86_runtime.reset();
  EXPECT_EQ(t86.hit(shot()).text, "not applicable");
}

TEST(PersonParticleHit, AnInfectingHitMustCarryExactlyItsClassDamage) {
  for (const std::uint32_t type : {86u, TYPE123}) {
    const struct {
      std::int32_t amount;
      std::string text;
      bool committed;
    } cases[] = {
        {0x7D0, "applied", false},
        {0x7CF, "Owner(Runtime(particle provenance))", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " amount " << c.amount);
      HitWorld world(type);
      const std::uint32_t tick_before = world.person().checked_hit.last_hit_tick;
      const HitWorld::End end = world.hit(infection(c.amount));
      EXPECT_EQ(end.text, c.text);
      EXPECT_EQ(end.committed, c.committed);
      EXPECT_FALSE(world.interrupted());
      // An infection switches the model and never stamps the last-hit tick.
      EXPECT_EQ(world.person().checked_hit.last_hit_tick, tick_before);
      if (end.text == "applied") {
        EXPECT_NE(world.person().state_flags.value & world.person().state_flags.known_mask & (1u << 13), 0u)
            << "the infected model";
        // The model switch plays no accepted-hit sound.
        for (const std::uint64_t id : testkit::positional_sound_ids(world.w.world.world_fx)) EXPECT_NE(id, HIT_SOUND);
      }
    }
  }
}

TEST(PersonParticleHit, AShotSendsAWanderingPersonToANewRootAndIsHeard) {
  for (const std::uint32_t type : {86u, TYPE123}) {
    SCOPED_TRACE(type);
    HitWorld world(type);
    const std::uint32_t before = world.w.random.state;
    const HitWorld::End end = world.hit(shot());
    EXPECT_EQ(end.text, "applied");
    EXPECT_EQ(end.damage, 300);
    EXPECT_FALSE(end.death);
    EXPECT_EQ(*world.person().health_state.known_value(), 1200u);
    EXPECT_NE(world.w.random.state, before) << "the new root draws";
    EXPECT_EQ(world.person().checked_hit.last_hit_tick, TICK);
    EXPECT_FALSE(world.interrupted());
    EXPECT_EQ(world.tasks.owners.size(), 1u);
    const auto sounds = testkit::positional_sound_ids(world.w.world.world_fx);
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds.back(), HIT_SOUND);
  }
}

TEST(PersonParticleHit, AnUnownedPersonOrAPeersIsRefusedBeforeAnyChange) {
  HitWorld unowned(86);
  unowned.tasks.owners.remove_owners_of(PERSON);
  EXPECT_EQ(unowned.hit(shot()).text, "Owner(Runtime(native task custody))");
  EXPECT_EQ(unowned.person().checked_hit.last_hit_tick, 0u);

  HitWorld peer(TYPE123);
  peer.person().state_flags.value |= 1u << 31;
  const HitWorld::End end = peer.hit(shot());
  EXPECT_EQ(end.text, "Owner(Runtime(network impact))");
  EXPECT_FALSE(end.committed);
  EXPECT_EQ(peer.person().checked_hit.last_hit_tick, 0u);
}

// A style no graph of the family shows (type 123 never goes to a job)
// leaves the person without a published graph, so no owner of it stands at
// a completed boundary: the hit is refused for custody before it changes
// anything, and before its style is asked for an answer.
TEST(PersonParticleHit, AStyleTheFamilyDoesNotRunIsRefusedByCustodyBeforeAnyChange) {
  HitWorld world(TYPE123);
  auto& context = **world.person().behavior_context.known_value();
  std::get<entity_behavior::BehaviorStyle>(context.active_style.style).frame_address = 0x4C8788;
  EXPECT_FALSE(adopt_published(world.person())) << "no graph shows a type-123 person going to a job";
  const std::uint32_t before = world.w.random.state;
  const HitWorld::End end = world.hit(shot());
  EXPECT_EQ(end.text, "Owner(Runtime(native task custody))");
  EXPECT_FALSE(end.committed);
  EXPECT_FALSE(world.interrupted());
  EXPECT_EQ(world.person().checked_hit.last_hit_tick, 0u);
  EXPECT_EQ(*world.person().health_state.known_value(), 1500u);
  EXPECT_EQ(world.w.random.state, before);
}

// A hit refused after its first change leaves the person's owners
// interrupted; the next hit adopts the person afresh before its custody
// check, so a person whose owner was parked by a hit can still be hurt.
TEST(PersonParticleHit, AnOwnerInterruptedByARefusedHitIsTakenOverByTheNextHit) {
  for (const std::uint32_t type : {86u, TYPE123}) {
    SCOPED_TRACE(type);
    HitWorld world(type);
    constexpr std::uint32_t REACTION_STATE = 1u << 26;
    world.person().state_flags.known_mask &= ~REACTION_STATE;
    const HitWorld::End refused = world.hit(shot());
    EXPECT_EQ(refused.text, "Owner(Runtime(impact state))");
    EXPECT_TRUE(refused.committed);
    EXPECT_TRUE(world.interrupted()) << "the refused hit parks the person's owner";
    EXPECT_EQ(world.person().checked_hit.last_hit_tick, TICK);
    EXPECT_EQ(*world.person().health_state.known_value(), 1500u);

    world.person().state_flags.known_mask |= REACTION_STATE;
    const HitWorld::End taken = world.hit(shot());
    EXPECT_EQ(taken.text, "applied");
    EXPECT_EQ(taken.damage, 300);
    EXPECT_EQ(*world.person().health_state.known_value(), 1200u);
    EXPECT_FALSE(world.interrupted()) << "a fresh owner replaces the parked one";
    EXPECT_EQ(world.tasks.owners.size(), 1u);
  }
}

TEST(PersonParticleHit, ALethalShotLeavesTheExplodingOwnerInTheScheduler) {
  for (const std::uint32_t type : {86u, TYPE123}) {
    SCOPED_TRACE(type);
    HitWorld world(type);
    world.person().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(100);
    const HitWorld::End end = world.hit(shot());
    EXPECT_EQ(end.text, "applied");
    EXPECT_TRUE(end.death);
    EXPECT_EQ(*world.person().health_state.known_value(), 0u);
    EXPECT_NE(world.person().state_flags.value & (1u << 14), 0u);
    ASSERT_EQ(world.tasks.owners.size(), 1u);
    const sched::SpecializedActorTaskOwner& entry = world.tasks.owners[0];
    if (type == TYPE123) {
      const auto* owner = entry.get_if<sched::SpecializedActorTaskFamily::NativeType123>();
      ASSERT_NE(owner, nullptr);
      EXPECT_EQ(owner->graph.kind, TaskKind::Exploding);
    } else {
      const auto* owner = entry.get_if<sched::SpecializedActorTaskFamily::NativeType86>();
      ASSERT_NE(owner, nullptr);
      EXPECT_EQ(owner->graph.kind, native_type86::TaskKind::Exploding);
    }
    EXPECT_FALSE(world.interrupted());
    // A dying person is not heard again.
    for (const std::uint64_t id : testkit::positional_sound_ids(world.w.world.world_fx)) EXPECT_NE(id, HIT_SOUND);
  }
}

}  // namespace
}  // namespace qel_game::native_type123::impact_test
