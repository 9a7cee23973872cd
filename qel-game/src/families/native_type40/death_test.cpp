/*
 * Runs type-40 deaths, and the deaths of the type-56 children they leave, against a small
 * constructed level. DyingLevel joins a store with a scheduler, and its die() makes one death
 * call, so a test can alter the actor first and inspect both afterwards. Outcomes are compared as
 * text through outcome_text, which lets one table mix successes and refusals. The table tests
 * build a new level for each case, because a death changes the store for good. The type-56 tests
 * get their subject from split_child(), so they rest on a type-40 split that works.
 */
#include "qel_game/families/native_type40/death.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type56/death.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "testkit/ground_type_level.hpp"

namespace qel_game::native_type40::death::death_test {

namespace {

namespace sd = single_type_ground::death;
namespace sat = specialized_actor_task_production;
using K = Type40DeathBlock::Kind;
constexpr std::uint32_t ID = 10;  // the level's first type-40 actor

// A level of type-40 actors, the first of them ready to die as the level's
// construction leaves an actor (every state bit known, checked damage on),
// the scheduler holding the owners the level's start adopted, and the store
// filled up to `records` entities with plain ones, which no search stops at.
struct DyingLevel {
  // Declared ahead of the scheduler, whose owners the constructor takes from this level.
  testkit::GroundTypeLevel level;
  sat::SpecializedActorTaskScheduler scheduler;

  // The defaults leave ample room for a full split: 20 records are 60 short of the limit of 80.
  explicit DyingLevel(std::size_t records = 20, std::uint32_t actors = 1) : level(40, actors) {
    // Deaths refuse state bits they need but do not know, so everything is made known here and a
    // test clears just the bit it is about.
    for (entity::Entity& e : store().entities()) e.state_flags.known_mask = 0xFFFFFFFFu;
    scheduler.owners = level.owners;
    // The count includes the actors already there, so 75 means 75 entities in total. Ids from 500
    // up stay clear of the actor's id 10, and a level already at the count gains nothing.
    for (std::uint32_t id = 500; store().entities().size() < records; ++id) {
      entity::Entity plain;
      plain.id = id;
      plain.live = 1;
      plain.state_flags = {0, 0xFFFFFFFFu};
      store().append_live_entity(std::move(plain));
    }
  }
  entity::EntityManager& store() { return level.world.manager; }
  entity::Entity& actor() { return *store().find_entity(ID); }
  Type40DeathOutcome die() {
    // The custody is a short-lived adapter; child owners registered through it remain in the
    // scheduler, where the tests look them up after the call.
    sat::SchedulerTaskCustody custody(scheduler);
    return begin_type40_standard_death(store(), ID, {level.world.cache, level.world.world_fx, custody, 7});
  }
  // The actor dead, its first child with every state bit known, as the
  // construction that places it leaves it.
  std::uint32_t split_child() {
    // Kills the actor as a side effect, so it suits one call per level.
    const Type40DeathOutcome died = die();
    EXPECT_TRUE(std::holds_alternative<sd::DeathPublished>(died));
    const std::vector<std::uint32_t> ids = children();
    if (ids.empty()) {
      ADD_FAILURE() << "the split left no child";
      // Zero stands for no child, and callers assert against it before looking the id up.
      return 0;
    }
    // With the bits left unknown, the child's own death could stop at "terminal entry state"
    // before reaching what a test wants to see.
    store().find_entity(ids.front())->state_flags.known_mask = 0xFFFFFFFFu;
    return ids.front();
  }
  // Finds children by entity type alone, in store order, so it also shows that a refused or
  // repeated death added none.
  std::vector<std::uint32_t> children() {
    std::vector<std::uint32_t> ids;
    for (const entity::Entity& e : store().entities()) {
      if (e.entity_type == 56) ids.push_back(e.id);
    }
    return ids;
  }
};

// Only an AlreadyTerminal answer carries the finished mark; anything that is neither of the first
// two alternatives is read as a block and printed by kind.
std::string outcome_text(const Type40DeathOutcome& outcome) {
  if (std::holds_alternative<sd::DeathPublished>(outcome)) return "Published";
  if (const auto* a = std::get_if<sd::AlreadyTerminal>(&outcome)) return a->finished ? "AlreadyTerminal(finished)" : "AlreadyTerminal";
  return sd::debug_text(std::get<sd::StandardDeathBlock>(outcome));
}

}  // namespace

// The death splits the actor: as many type-56 children as the store has room
// for below 80 entities, at most 8, each with its owner in the scheduler; the
// actor itself is dying, its terminal published and its destroy queued, and
// a second death finds it finished.
TEST(Type40Death, TheActorSplitsIntoAsManyChildrenAsTheStoreHasRoomFor) {
  struct Case {
    std::size_t records;
    std::size_t children;
  };
  // The expected count is the smaller of 8 and 80 minus the records: 72 still leaves room for all
  // 8, 75 leaves 5, 79 leaves 1, and 80 or 90 leave none. Having no room is still a successful
  // death.
  for (const Case c : {Case{20, 8}, Case{72, 8}, Case{75, 5}, Case{79, 1}, Case{80, 0}, Case{90, 0}}) {
    DyingLevel w(c.records);
    // Read before the death, so that the published handle is compared with the lease the actor
    // held while living.
    const std::uint64_t lease = w.store().actor_lease(ID);
    const Type40DeathOutcome outcome = w.die();
    ASSERT_EQ(outcome_text(outcome), "Published") << c.records;
    const auto& published = std::get<sd::DeathPublished>(outcome);
    EXPECT_EQ(published.allocation_handle, lease);
    EXPECT_EQ(published.entity_id, ID);
    ASSERT_NE(published.context.descriptor.program(), nullptr);
    EXPECT_EQ(published.context.descriptor.program()->class_id, SPLIT_AND_EXPLODE_CLASS);

    const entity::Entity& e = w.actor();
    EXPECT_EQ(*e.health_state.known_value(), 0u) << c.records;
    // The mask covers 0x100000, 0x40000, 0x20000 and 0x4000. Expecting 0x104000 demands the
    // terminal and dying bits and requires the two living bits between them to be clear.
    EXPECT_EQ(e.state_flags.value & 0x164000u, 0x104000u) << c.records << ": dying, terminal, living bits clear";
    EXPECT_TRUE(sd::destroy_pending(w.store(), ID)) << c.records;
    EXPECT_TRUE(sd::task_slots_empty(e)) << c.records;
    // Holds for the cases without children too, so the phase records that the split completed, not
    // that it produced anything.
    EXPECT_EQ(e.type40_runtime->death.terminal_phase, 2u) << c.records;

    const std::vector<std::uint32_t> children = w.children();
    EXPECT_EQ(children.size(), c.children) << c.records;
    for (const std::uint32_t child : children) {
      EXPECT_TRUE(native_type56::manager_allocation_authenticates(w.store(), child)) << child;
      // A child in the store without an owner in the scheduler would be a half-finished
      // registration, so both sides are checked.
      const sat::EntityOwners owners = sat::find_entity_owners(w.scheduler.owners, child);
      ASSERT_TRUE(owners.first) << child;
      EXPECT_EQ(w.scheduler.owners[*owners.first].family(), sat::SpecializedActorTaskFamily::NativeType56) << child;
    }
    EXPECT_TRUE(finished_terminal_authenticates(w.store(), ID)) << c.records;
    // The second call stops at the entry check, ahead of the split, which is why the child count
    // below stays the same.
    EXPECT_EQ(outcome_text(w.die()), "AlreadyTerminal(finished)") << c.records;
    EXPECT_EQ(w.children().size(), c.children) << c.records << ": a second death splits nothing";
  }
}

// A death that cannot begin changes nothing; a peer's actor is never killed here.
TEST(Type40Death, ADeathThatCannotBeginLeavesTheActorAsItWas) {
  struct Case {
    const char* what;
    void (*change)(DyingLevel&);
    std::string outcome;
  };
  // Each row spoils one condition of an otherwise killable actor, so its text shows which check
  // answered. Flipping bit 32 of the handle, for instance, leaves the block's entity id matching
  // and makes the lease comparison alone refuse it.
  const Case CASES[] = {
      {"a peer's actor", [](DyingLevel& w) { w.actor().state_flags.value |= 0x80000000u; }, "AlreadyTerminal"},
      {"its peer bit not known", [](DyingLevel& w) { w.actor().state_flags.known_mask &= ~0x80000000u; },
       "Runtime(terminal entry state)"},
      {"its dying bit not known", [](DyingLevel& w) { w.actor().state_flags.known_mask &= ~0x4000u; },
       "Runtime(terminal entry state)"},
      {"dying, its death not finished", [](DyingLevel& w) { w.actor().state_flags.value |= 0x4000u; }, "Graph"},
      {"its block leased by an earlier store", [](DyingLevel& w) { w.actor().type40_runtime->allocation_handle ^= 1ull << 32; },
       "Allocation"},
      {"another type's actor", [](DyingLevel& w) { w.actor().entity_type = 56; }, "Allocation"},
      {"its type's row not the game data's", [](DyingLevel& w) { w.store().type_metadata[40].mass += 1; }, "Metadata"},
      {"its destroy queued already", [](DyingLevel& w) { w.store().queue_actor_deferred_destroy(ID); },
       "Runtime(terminal source fields)"},
      {"a terminal published already", [](DyingLevel& w) { w.actor().state_flags.value |= 0x100000u; },
       "Runtime(terminal source fields)"},
      {"a sound attached to it", [](DyingLevel& w) { w.actor().looping_sound_attachment = 1; },
       "Runtime(terminal source fields)"},
      {"a death sound of its own", [](DyingLevel& w) {
         // A known sound on the actor itself is enough to refuse the death, even though the type's
         // row is untouched.
         w.actor().checked_hit.death_sound = entity_collision_state::RetailOptional<std::uint16_t>::known(40);
       },
       "Runtime(terminal source fields)"},
      {"in a style with a death routine", [](DyingLevel& w) {
         // The class and variant stay acceptable, so the callback address is the sole reason for
         // the Graph answer.
         auto& style = std::get<entity_behavior::BehaviorStyle>((**w.actor().behavior_context.known_value()).active_style.style);
         style.death_callback_address = 0x401000;
       },
       "Graph"},
  };
  for (const Case& c : CASES) {
    DyingLevel w;
    c.change(w);
    // Copied after the change and before the death, so the comparisons below measure what die()
    // did and not what the case set up.
    const entity::Entity before = w.actor();
    const std::size_t records = w.store().entities().size();
    EXPECT_EQ(outcome_text(w.die()), c.outcome) << c.what;
    EXPECT_EQ(w.actor().health_state, before.health_state) << c.what;
    EXPECT_EQ(w.actor().state_flags, before.state_flags) << c.what;
    EXPECT_EQ(w.actor().behavior_context, before.behavior_context) << c.what;
    // A child built before the refusal would show up here even if the actor itself looked
    // untouched.
    EXPECT_EQ(w.store().entities().size(), records) << c.what << ": no child";
  }
}

// A split that stops (here its first child refused by its type's row) keeps
// the actor dying in its death's behaviour; it is removed all the same, and
// a second death sees the split stopped.
TEST(Type40Death, AStoppedSplitStillRemovesTheActor) {
  DyingLevel w;
  // Spoils the child's row and not the actor's: type 40 still passes its metadata check, the death
  // commits, and the failure comes at the first child.
  w.store().type_metadata[56].mass += 1;
  const Type40DeathOutcome outcome = w.die();
  ASSERT_TRUE(std::holds_alternative<sd::StandardDeathBlock>(outcome));
  const auto& block = std::get<sd::StandardDeathBlock>(outcome);
  EXPECT_EQ(block.kind, K::Split);
  ASSERT_TRUE(block.split);
  EXPECT_EQ(block.split->phase, split_and_explode::SplitAndExplodePhase::ChildConstruction);
  const entity::Entity& e = w.actor();
  EXPECT_EQ(e.type40_runtime->death.terminal_phase, SPLIT_STOPPED);
  // The phase says that the split stopped, and this byte keeps the step at which it did.
  EXPECT_EQ(e.type40_runtime->death.terminal_phase_byte,
            static_cast<std::uint8_t>(split_and_explode::SplitAndExplodePhase::ChildConstruction));
  EXPECT_EQ(e.state_flags.value & 0x104000u, 0x104000u);
  EXPECT_TRUE(sd::destroy_pending(w.store(), ID));
  EXPECT_TRUE(w.children().empty());
  // The destroy is queued and the terminal bit set, yet the death does not count as finished,
  // because its record says stopped.
  EXPECT_FALSE(finished_terminal_authenticates(w.store(), ID));
  // The same answer a dying actor with an unfinished death gets, so a stopped split is not
  // retried.
  EXPECT_EQ(outcome_text(w.die()), "Graph");
}

TEST(Type40Death, TheSplitHostMarksOnlyASourceThatIsThere) {
  DyingLevel w;
  const entity::RetailStateWord before = w.actor().state_flags;
  // A returned value is the refusal and an empty optional is success, so the true here means the
  // absent id 999 was rejected.
  EXPECT_TRUE(Type40SplitHost::mark_source_deferred_destroy(w.store(), 999));
  EXPECT_FALSE(sd::destroy_pending(w.store(), 999));
  EXPECT_EQ(w.actor().state_flags, before);
  EXPECT_FALSE(Type40SplitHost::mark_source_deferred_destroy(w.store(), ID));
  EXPECT_TRUE(sd::destroy_pending(w.store(), ID));
  // The terminal bit is set and the living bits 0x40000 and 0x20000 are cleared; the dying bit
  // 0x4000 lies outside this mask, so it is not tested.
  EXPECT_EQ(w.actor().state_flags.value & 0x160000u, 0x100000u);
}

// The children of a split die their own quiet death: the type's death sound
// where its row names one, their tasks ended, their destroy queued.
TEST(Type56Death, ASplitChildDiesQuietly) {
  struct Case {
    const char* what;
    std::uint16_t row_tag;
    bool own_sound;  // the child carries the row's sound as its own
    std::string outcome;
    std::size_t sounds;
  };
  // The row's tag and the child's own sound have to agree: 0 with none and 1 with the sound both
  // publish, while either mismatch is refused. Tag 2 is refused before that comparison matters.
  const Case CASES[] = {
      {"a silent type", 0, false, "Published", 0},
      {"a type with a death sound", 1, true, "Published", 1},
      {"the type's death sound not known", 2, false, "Metadata", 0},
      {"the type's sound, none of the child's own", 1, false, "Runtime(terminal source fields)", 0},
      {"a sound of the child's own, none of the type's", 0, true, "Runtime(terminal source fields)", 0},
  };
  for (const Case& c : CASES) {
    DyingLevel w;
    const std::uint32_t child = w.split_child();
    ASSERT_NE(child, 0u);
    entity::Entity& e = *w.store().find_entity(child);
    auto& row = w.store().type_metadata[56].common_dying;
    row.death_sound_tag = c.row_tag;
    // Set for silent rows as well, which shows that the tag, not the id, decides whether a sound
    // is played.
    row.death_sound_id = 77;
    // An absent sound is stored as known to be none, which differs from a sound whose state is
    // unknown.
    e.checked_hit.death_sound = entity_collision_state::RetailOptional<std::uint16_t>::known(
        c.own_sound ? std::optional<std::uint16_t>(77) : std::nullopt);
    world_fx::WorldFx& fx = w.level.world.world_fx;
    // Drops whatever the parent's split emitted, so the count below belongs to the child's death.
    fx.emitted_sounds.clear();
    const auto outcome = native_type56::death::begin_type56_standard_death(w.store(), child, fx);
    EXPECT_EQ(outcome_text(outcome), c.outcome) << c.what;
    EXPECT_EQ(fx.emitted_sounds.size(), c.sounds) << c.what;
    if (c.sounds != 0) {
      EXPECT_EQ(fx.emitted_sounds.front().sound_id, 77u) << c.what;
    }
    const entity::Entity& after = *w.store().find_entity(child);
    // A refused death must leave the child living and unqueued; the checks further down apply to
    // published deaths only.
    if (c.outcome != "Published") {
      EXPECT_EQ(after.state_flags.value & 0x4000u, 0u) << c.what << ": living";
      EXPECT_FALSE(sd::destroy_pending(w.store(), child)) << c.what;
      continue;
    }
    EXPECT_EQ(*after.health_state.known_value(), 0u) << c.what;
    EXPECT_EQ(after.state_flags.value & 0x164000u, 0x104000u) << c.what;
    EXPECT_TRUE(sd::destroy_pending(w.store(), child)) << c.what;
    EXPECT_TRUE(sd::task_slots_empty(after)) << c.what;
    EXPECT_EQ(sd::present_context(after)->descriptor.program()->class_id, native_type56::death::DIE_QUIETLY_CLASS);
    EXPECT_TRUE(native_type56::death::finished_terminal_authenticates(w.store(), child)) << c.what;
    // The repeated call reads the child's own finished record, as the type-40 death does for its
    // actor.
    EXPECT_EQ(outcome_text(native_type56::death::begin_type56_standard_death(w.store(), child, fx)),
              "AlreadyTerminal(finished)")
        << c.what;
  }
}

TEST(Type56Death, APeersChildAndAnUnknownEntryStateAreNotKilled) {
  struct Case {
    const char* what;
    void (*change)(entity::Entity&);
    std::string outcome;
  };
  // The first three rows alter state bits and meet the entry check; the last changes how the child
  // says it was created, and that fails the allocation check instead.
  const Case CASES[] = {
      {"a peer's child", [](entity::Entity& e) { e.state_flags.value |= 0x80000000u; }, "AlreadyTerminal"},
      {"its dying bit not known", [](entity::Entity& e) { e.state_flags.known_mask &= ~0x4000u; },
       "Runtime(terminal entry state)"},
      {"its terminal bit not known", [](entity::Entity& e) { e.state_flags.known_mask &= ~0x100000u; },
       "Runtime(terminal entry state)"},
      {"an authored spawn index", [](entity::Entity& e) { e.creation_kind = 1; }, "Allocation"},
  };
  for (const Case& c : CASES) {
    DyingLevel w;
    const std::uint32_t child = w.split_child();
    ASSERT_NE(child, 0u);
    entity::Entity& e = *w.store().find_entity(child);
    c.change(e);
    // Taken after the case's change, so equality at the end means the refused death wrote no state
    // bit.
    const entity::RetailStateWord before = e.state_flags;
    EXPECT_EQ(outcome_text(native_type56::death::begin_type56_standard_death(w.store(), child, w.level.world.world_fx)),
              c.outcome)
        << c.what;
    EXPECT_EQ(w.store().find_entity(child)->state_flags, before) << c.what;
  }
}

}  // namespace qel_game::native_type40::death::death_test
