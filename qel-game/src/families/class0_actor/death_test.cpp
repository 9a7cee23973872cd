// The deaths of class-0 actors: a flare generator or the queen starts dying
// with its living task afresh, a geyser host becomes a geyser, each refusing
// before it changes anything; the playing world's publishers take the actor
// from the scheduler and hand it back with its new owner, and a lethal shot
// reaches them through the class-0 hit.
#include <gtest/gtest.h>

#include "qel_game/families/class0_actor/geyser.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/common/class0_impact.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/ground_hit_shots.hpp"

namespace qel_game::entity::class0_actor {
namespace {

namespace sched = specialized_actor_task_production;
namespace dc = death_continuations;
using actor_task_owner::ActorTaskSlot;

// This is the bit that the death entries raise in an actor's state flags, and a set bit makes a
// later death call answer false or an empty value.
constexpr std::uint32_t DYING = 0x4000;

// A class-0 world with the scheduler and death publishers of play around it. Members initialise in
// declaration order and `deaths` is built from `static_damage` and `scheduler`, so both must stay
// declared above it.
struct DeathWorld : testkit::Class0World {
  sched::SpecializedActorTaskScheduler scheduler;
  static_damage::StaticDamageScheduler static_damage;
  playing_death_publishers::PlayingDeathPublishers deaths{{.cache = world.cache,
                                                           .static_damage = static_damage,
                                                           .scheduler = scheduler,
                                                           .families = sched::shipped_family_table()}};

  // A geyser host as its authored record leaves it: its sea delta derived
  // from where it stands.
  std::uint32_t add_geyser_host() {
    // An id of 0 means the actor could not be added. It is handed back untouched, so callers check
    // it before they use the entity.
    const std::uint32_t id = add(118, {0x4080, 0, 0x4080});
    if (id != 0) entity(id).sea_delta_source = {Class0SeaDeltaSource::Kind::DeriveFromActorModelAndSea, 0};
    return id;
  }
  // Adds an actor and gives the scheduler its owner, as the publisher tests need. Type 118 goes
  // through `add_geyser_host`, since a geyser death refuses a host whose sea delta source is
  // unset. A result of 0 means that either the adding or the adoption failed.
  std::uint32_t add_owned(std::uint32_t type) {
    const std::uint32_t id = type == 118 ? add_geyser_host() : add(type, {0x4080, 0, 0x4080});
    if (id == 0) return 0;
    auto owner = live::adopt(store(), id);
    if (!owner) return 0;
    scheduler.register_class0_actor(std::move(*owner));
    return id;
  }
  // Counts owners of the Class0Actor family alone. An actor that has passed to another family
  // counts 0 here although the scheduler still holds it.
  std::size_t owners_of(std::uint32_t id) const {
    return static_cast<std::size_t>(std::ranges::count_if(scheduler.owners, [&](const auto& o) {
      return o.entity_id() == id && o.bare_family() == sched::SpecializedActorTaskFamily::Class0Actor;
    }));
  }
  // Looks at the flag's value and not at its known mask, so a bit that is set but not known would
  // still read as dying.
  bool dying(std::uint32_t id) { return (entity(id).state_flags.value & DYING) != 0; }
};

TEST(Class0FlareDeath, TheQueenAndAFlareGeneratorStartDyingWithAFreshTask) {
  for (const std::uint32_t type : {110u, 36u}) {
    DeathWorld w;
    const std::uint32_t id = w.add(type, {0x4080, 0, 0x4080});
    ASSERT_NE(id, 0u) << type;
    // The task is copied out before the death, because the call replaces what the primary slot
    // holds. The later inequality would mean nothing if both sides were read afterwards.
    const auto before = *w.entity(id).actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    // The result has three outcomes: true for a death that was applied, false for an actor left
    // alone, and an error for a refusal.
    ASSERT_EQ(apply_class0_flare_death(w.store(), id), true) << type;
    const Entity& e = w.entity(id);
    EXPECT_TRUE(w.dying(id));
    EXPECT_EQ(e.health_state, RetailRuntimeValue<std::uint32_t>::known(0));
    const auto now = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(*now, before) << "the living task starts afresh";
    // The family stays what the living actor had, so the new task is told apart from the old one
    // by the slot comparison above and not by its kind.
    EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary)->family(),
              type == 110 ? ActorTaskRuntimeFamily::Queen : ActorTaskRuntimeFamily::GenerateFlares);
    // A dying actor is not killed again, and its owner adopts as before.
    EXPECT_EQ(apply_class0_flare_death(w.store(), id), false);
    EXPECT_TRUE(live::adopt(w.store(), id).has_value()) << type;
  }
}

TEST(Class0FlareDeath, EachRefusalLeavesTheActorAsItWas) {
  // One way to make an actor unfit to die. `spoil` is a plain function pointer, so the lambdas in
  // the table must capture nothing and get the world and id as arguments.
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*spoil)(DeathWorld&, std::uint32_t);
    std::optional<Class0ActorError> error;  // none: not applied
  };
  // The cases cover both kinds of refusal. A peer's queen, marked by the top state bit, is passed
  // over with false, while the others return an error. For the unknown dying bit only the known
  // mask is changed: a bit that cannot be read is an error and does not count as clear.
  const Case cases[] = {
      {"a peer's queen", 110, [](DeathWorld& w, std::uint32_t id) { w.entity(id).state_flags.commit(0x80000000u, 0x80000000u); },
       std::nullopt},
      {"a held frame", 110, [](DeathWorld& w, std::uint32_t id) { set_native_class0_pending_prefix(w.store(), id, true); },
       allocation_error()},
      {"not a flare type", 54, [](DeathWorld&, std::uint32_t) {}, metadata_error()},
      {"attached", 36, [](DeathWorld& w, std::uint32_t id) { w.entity(id).state_flags.commit(0x1000, 0x1000); },
       Class0ActorError::runtime("not an ordinary death")},
      {"instance flag 0x10", 36, [](DeathWorld& w, std::uint32_t id) { w.entity(id).capability_flags |= 0x10; },
       Class0ActorError::runtime("not an ordinary death")},
      {"dying bit unknown", 110, [](DeathWorld& w, std::uint32_t id) { w.entity(id).state_flags.known_mask &= ~DYING; },
       Class0ActorError::runtime("generic death entry")},
      {"a second task", 36,
       [](DeathWorld& w, std::uint32_t id) {
         // The second task is of the flare generator's own family, so it is the occupied secondary
         // slot that brings the refusal and not a foreign kind of task.
         w.entity(id).actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GenerateFlares>());
       },
       graph_error()},
  };
  for (const Case& c : cases) {
    DeathWorld w;
    const std::uint32_t id = w.add(c.type, {0x4080, 0, 0x4080});
    ASSERT_NE(id, 0u) << c.what;
    c.spoil(w, id);
    // The snapshot is taken after `spoil` and before the call. The spoiling change is thus part of
    // the expected state, and a difference found later can come only from the death call.
    const Entity before = w.entity(id);
    const auto died = apply_class0_flare_death(w.store(), id);
    if (c.error) {
      EXPECT_EQ(died, std::unexpected(*c.error)) << c.what;
    } else {
      EXPECT_EQ(died, false) << c.what;
    }
    // Flags and tasks are compared because a successful death changes both; a refusal that came
    // halfway through would show in one of them.
    EXPECT_EQ(w.entity(id).state_flags, before.state_flags) << c.what;
    EXPECT_EQ(w.entity(id).actor_tasks, before.actor_tasks) << c.what;
  }
}

// Covers the refusal for a host without a sea delta source, the amount owed by a proper host, and
// the second call that does nothing.
TEST(Class0GeyserDeath, AGeyserHostOwesTheSeaTheWayDownToWhereItStood) {
  DeathWorld w;
  // Added with plain `add`, so no sea delta source is set, and the death must fail before the
  // dying bit is raised.
  const std::uint32_t unset = w.add(118, {0x4080, 0, 0x4080});
  EXPECT_EQ(apply_class0_geyser_death(w.store(), unset, 0x300),
            std::unexpected(Class0ActorError::runtime("sea delta source")));
  EXPECT_FALSE(w.dying(unset));
  const std::uint32_t id = w.add_geyser_host();
  ASSERT_NE(id, 0u);
  // The height is read before the death, so the expected amount rests on the place where the
  // living host stood.
  const std::int32_t y = RawPosition::from_packed(w.entity(id).position_raw()).y;
  const auto died = apply_class0_geyser_death(w.store(), id, 0x300);  // the sea at raw height 3
  ASSERT_TRUE(died.has_value()) << debug_text(died.error());
  // The fine sea level 0x300 is 3 after dropping its low eight bits. A host at height 10 would owe
  // (10 - 3) * 256 = 1792, and one below the sea would owe a negative amount.
  const std::int32_t owed = (y - 3) * 256;
  EXPECT_EQ(*died, std::optional<std::int32_t>{owed});
  EXPECT_TRUE(w.dying(id));
  const auto* geyser = w.entity(id).actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::Geyser>();
  ASSERT_NE(geyser, nullptr);
  // The amount returned and the amount stored in the task must agree, since `step_sea` works from
  // the stored one.
  EXPECT_EQ(geyser->remaining, owed);
  EXPECT_TRUE(live::adopt(w.store(), id).has_value()) << "the geyser lives on as class 65";
  // The nested optional separates two answers: the outer one holds a value because the call did
  // not fail, and the inner one is empty because no death was applied.
  EXPECT_EQ(apply_class0_geyser_death(w.store(), id, 0x300), std::optional<std::optional<std::int32_t>>{std::nullopt})
      << "a geyser does not die twice";
}

// Follows the owner count through 1, 0 and 1: owned while living, taken out for the change, and
// handed back by the death.
TEST(Class0DeathPublishers, TheActorLeavesTheSchedulerAndComesBackWithItsDyingOwner) {
  DeathWorld w;
  const std::uint32_t queen = w.add_owned(110);
  const std::uint32_t geyser = w.add_owned(118);
  ASSERT_NE(queen, 0u);
  ASSERT_NE(geyser, 0u);
  for (const auto& [id, death] : {std::pair{queen, dc::PublishedDeath::Class0Flare},
                                  std::pair{geyser, dc::PublishedDeath::Class0Geyser}}) {
    ASSERT_EQ(w.owners_of(id), 1u);
    // The owner has to leave the scheduler before the death runs, so that the scheduler holds none
    // made for the living task while the task is being replaced.
    ASSERT_TRUE(w.deaths.take_class0_actor_external_mutation(w.store(), id));
    EXPECT_EQ(w.owners_of(id), 0u);
    const auto died = w.deaths.run_class0_death(death, w.store(), w.world.world_fx, id);
    ASSERT_EQ(died, true) << (died ? "" : died.error());
    EXPECT_TRUE(w.dying(id));
    EXPECT_EQ(w.owners_of(id), 1u) << "the dying actor is the scheduler's again";
  }
}

// A megablast ends and leaves without an owner; a sea-level host becomes a
// sea-level changer, its owner the sea level's.
TEST(Class0DeathPublishers, AMegablastLeavesAndASeaLevelHostChangesTheSea) {
  using F = sched::SpecializedActorTaskFamily;
  // Each row names the family expected to own the actor after its death; no family means that
  // nothing may own it any more.
  const struct {
    std::uint32_t type;
    dc::PublishedDeath death;
    std::optional<F> owner;
  } cases[] = {{63, dc::PublishedDeath::Megablast, std::nullopt},
               {54, dc::PublishedDeath::Class0MainBaseType54, F::MainBaseType54SeaLevel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    DeathWorld w;
    const std::uint32_t id = w.add_owned(c.type);
    ASSERT_NE(id, 0u);
    // The sea-level death reads the extent of the model the host shows, and
    // the sea's change from where it stands.
    w.entity(id).active_model = 300;
    // With this kind the sea's change is worked out from the host's position, so the stored 0 is
    // not itself the amount.
    w.entity(id).sea_delta_source = {Class0SeaDeltaSource::Kind::DeriveFromActorModelAndSea, 0};
    ASSERT_TRUE(w.deaths.take_class0_actor_external_mutation(w.store(), id));
    const auto died = w.deaths.run_class0_death(c.death, w.store(), w.world.world_fx, id);
    ASSERT_EQ(died, true) << (died ? "" : died.error());
    EXPECT_TRUE(w.dying(id));
    // Families are gathered here because `owners_of` would miss an owner of the sea-level family.
    std::vector<F> owners;
    for (const auto& o : w.scheduler.owners) {
      if (o.entity_id() == id && o.bare_family()) owners.push_back(*o.bare_family());
    }
    // Comparing whole lists also catches a Class0Actor owner left behind or the same owner
    // registered twice.
    EXPECT_EQ(owners, c.owner ? std::vector<F>{*c.owner} : std::vector<F>{});
  }
}

// Runs the death from the shot inward: the hit lowers the health, publishes the death, and the
// publishers change the actor and its owner.
TEST(Class0DeathPublishers, ALethalShotKillsAFlareGeneratorThroughItsHit) {
  DeathWorld w;
  const std::uint32_t id = w.add_owned(36);
  ASSERT_NE(id, 0u);
  w.entity(id).health_state = RetailRuntimeValue<std::uint32_t>::known(50);
  w.entity(id).state_flags.commit(0x8000, 0x8000);  // open to checked damage
  // The first seven words stay 0 and the loop sets the last seven to 256.
  std::array<std::uint32_t, 14> pass_through{};       // every channel's damage in full
  for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
  w.entity(id).damage_profile = pass_through;
  // The hit gets the same scheduler that `deaths` was built with, so the owner handed back after
  // the death is the one `owners_of` counts.
  const shared_actor_impact::PlayingActorHitContext context{.cache = w.world.cache,
                                                            .store = w.store(),
                                                            .fx = w.world.world_fx,
                                                            .scheduler = w.scheduler,
                                                            .publishers = w.deaths,
                                                            .stamp = 9};
  const auto outcome = class0_impact::apply_shipped_class0_particle_hit(context, testkit::ground_hit_shot(id, 0, {{1, 0}, {1000, 0}}));
  ASSERT_TRUE(outcome.is_applied()) << (outcome.block() ? outcome.block()->reason.text : "");
  const auto& report = std::get<shared_actor_impact::FamilyHitOutcome::Applied>(outcome.end).report;
  // The hit's report must say that a death was published; an applied hit alone could also be one
  // that the target survives.
  EXPECT_TRUE(report.death_published);
  EXPECT_TRUE(w.dying(id));
  EXPECT_EQ(w.owners_of(id), 1u);
  // The dying generator takes no second death from the next shot.
  const auto again = class0_impact::apply_shipped_class0_particle_hit(context, testkit::ground_hit_shot(id, 0, {{1, 0}, {1000, 0}}));
  // The kind of outcome for the second shot is left open. What must hold is that the actor is
  // still dying and still has exactly one owner.
  EXPECT_TRUE(w.dying(id));
  EXPECT_EQ(w.owners_of(id), 1u) << (again.block() ? again.block()->reason.text : "");
}

}  // namespace
}  // namespace qel_game::entity::class0_actor
