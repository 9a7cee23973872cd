#include "qel_game/families/native_type31/death.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qel_game/families/native_type31/birth.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_type31/split.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::native_type31::death::death_test {

namespace {

namespace sd = single_type_ground::death;
namespace sat = specialized_actor_task_production;
using K = Type31DeathBlock::Kind;
constexpr std::uint32_t ID = 10;        // the level's first actor
constexpr std::uint32_t PLAYER = 900;   // an entity of the player's class

// A level of actors of `type` (31, 73 or 109), the first of them ready to
// die as the level's construction leaves an actor (every state bit known),
// the scheduler holding the owners the level's start adopted, and the store
// filled up to `records` entities with plain ones of `filler_type`.
struct DyingLevel {
  testkit::GroundTypeLevel level;
  sat::SpecializedActorTaskScheduler scheduler;
  player_feedback::PlayerFeedbackRecord hints;

  explicit DyingLevel(std::uint32_t type = 31, std::size_t records = 20, std::uint32_t filler_type = 0)
      : level(type, 1) {
    for (entity::Entity& e : store().entities()) e.state_flags.known_mask = 0xFFFFFFFFu;
    scheduler.owners = level.owners;
    entity::Entity player;
    player.id = PLAYER;
    player.live = 1;
    player.capability_flags = 1;
    player.state_flags = {0, 0xFFFFFFFFu};
    store().append_live_entity(std::move(player));
    for (std::uint32_t id = 500; store().entities().size() < records; ++id) {
      entity::Entity plain;
      plain.id = id;
      plain.live = 1;
      plain.entity_type = filler_type;
      plain.state_flags = {0, 0xFFFFFFFFu};
      store().append_live_entity(std::move(plain));
    }
  }
  entity::EntityManager& store() { return level.world.manager; }
  entity::Entity& actor() { return *store().find_entity(ID); }
  std::uint8_t slot() { return static_cast<std::uint8_t>(actor().type31_runtime->slot); }
  Type31DeathOutcome die() {
    sat::SchedulerTaskCustody custody(scheduler);
    return begin_type31_standard_death(store(), ID, {level.world.cache, level.world.world_fx, custody, 7});
  }
  Type31DeathOutcome die_quietly() { return begin_quiet_standard_death(store(), ID, slot()); }
  std::expected<Type31DeathOutcome, split::Intro2CommonDyingBlock> split(std::uint8_t descriptor = split::CHILD_BURST,
                                                                         std::uint32_t blower = PLAYER) {
    sat::SchedulerTaskCustody custody(scheduler);
    const split::InlineBirthCustody inline_birth{.tick = 7,
                                                 .resources = &level.world.cache,
                                                 .world_fx = &level.world.world_fx,
                                                 .custody = &custody};
    return split::publish_lethal_split(store(), ID, slot(), inline_birth, blower, descriptor, &hints);
  }
  // The family's actors born after the level's start.
  std::vector<std::uint32_t> children(std::uint32_t type) {
    std::vector<std::uint32_t> ids;
    for (const entity::Entity& e : store().entities()) {
      if (e.entity_type == type && e.type31_runtime && e.id != ID) ids.push_back(e.id);
    }
    return ids;
  }
};

std::string outcome_text(const Type31DeathOutcome& outcome) {
  if (std::holds_alternative<sd::DeathPublished>(outcome)) return "Published";
  if (const auto* a = std::get_if<sd::AlreadyTerminal>(&outcome)) return a->finished ? "AlreadyTerminal(finished)" : "AlreadyTerminal";
  return sd::debug_text(std::get<sd::StandardDeathBlock>(outcome));
}
std::string split_text(const std::expected<Type31DeathOutcome, split::Intro2CommonDyingBlock>& split) {
  if (!split) return intro2_common_dying::debug_text(split.error());
  return outcome_text(*split);
}

// The actor's end as every finished death leaves it.
void expect_ended(DyingLevel& w, std::uint32_t death_class, const std::string& what) {
  const entity::Entity& e = w.actor();
  EXPECT_EQ(*e.health_state.known_value(), 0u) << what;
  EXPECT_EQ(e.state_flags.value & 0x164000u, 0x104000u) << what << ": dying, terminal, living bits clear";
  EXPECT_TRUE(sd::destroy_pending(w.store(), ID)) << what;
  EXPECT_TRUE(sd::task_slots_empty(e)) << what;
  ASSERT_NE(sd::present_context(e), nullptr) << what;
  EXPECT_EQ(sd::present_context(e)->descriptor.program()->class_id, death_class) << what;
  EXPECT_TRUE(finished_terminal_authenticates(w.store(), ID)) << what;
}

}  // namespace

// Type 31 splits into as many type-105 actors as the store has room for
// below 80 entities, at most 8, each owned by the scheduler; a second death
// finds the first finished and splits nothing.
TEST(Type31Death, TheStandardDeathSplitsIntoAsManyType105ActorsAsTheStoreHasRoomFor) {
  struct Case {
    std::size_t records;
    std::size_t children;
  };
  for (const Case c : {Case{72, 8}, Case{75, 5}, Case{80, 0}}) {
    DyingLevel w(31, c.records);
    const std::uint64_t lease = w.store().actor_lease(ID);
    const std::size_t bursts = w.level.world.world_fx.pool.live_count;
    const Type31DeathOutcome outcome = w.die();
    ASSERT_EQ(outcome_text(outcome), "Published") << c.records;
    const auto& published = std::get<sd::DeathPublished>(outcome);
    EXPECT_EQ(published.allocation_handle, lease);
    EXPECT_EQ(published.entity_id, ID);
    expect_ended(w, sd::SPLIT_AND_EXPLODE_CLASS, std::to_string(c.records));
    EXPECT_EQ(w.actor().type31_runtime->standard_death.terminal_phase, 2u) << c.records;
    EXPECT_GT(w.level.world.world_fx.pool.live_count, bursts) << c.records << ": the burst goes off all the same";

    const std::vector<std::uint32_t> children = w.children(105);
    EXPECT_EQ(children.size(), c.children) << c.records;
    for (const std::uint32_t child : children) {
      EXPECT_TRUE(Type105Profile::manager_authenticates(w.store(), child)) << child;
      const sat::EntityOwners owners = sat::find_entity_owners(w.scheduler.owners, child);
      ASSERT_TRUE(owners.first) << child;
      EXPECT_EQ(w.scheduler.owners[*owners.first].family(), sat::SpecializedActorTaskFamily::NativeType31Family);
    }
    EXPECT_EQ(outcome_text(w.die()), "AlreadyTerminal(finished)") << c.records;
    EXPECT_EQ(w.children(105).size(), c.children) << c.records << ": a second death splits nothing";
  }
}

// The children a split leaves come ready for their own frames: each holds
// its type's health and its profile's common axis, and its owner ticks it
// through its frames from the next on without a block.
TEST(Type31Death, TheChildrenOfASplitRunTheirOwnFrames) {
  DyingLevel w(31, 72);
  ASSERT_EQ(outcome_text(w.die()), "Published");
  const std::vector<std::uint32_t> children = w.children(105);
  ASSERT_EQ(children.size(), 8u);
  const entity::EntityTypeRuntimeMetadata& row = w.store().type_metadata[105];
  ASSERT_TRUE(row.initial_health);
  for (const std::uint32_t child : children) {
    const entity::Entity& e = *w.store().find_entity(child);
    ASSERT_NE(e.health_state.known_value(), nullptr) << child;
    EXPECT_EQ(*e.health_state.known_value(), *row.initial_health) << child;
    ASSERT_NE(e.actor_common_axis.known_value(), nullptr) << child;
    EXPECT_EQ(*e.actor_common_axis.known_value(), ground_family_checks::common_axis_of(identifying_metadata(1)))
        << child;
  }
  std::vector<std::uint64_t> born_at;
  for (const std::uint32_t child : children) born_at.push_back(w.store().find_entity(child)->position_raw());
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 8};
  context.world_fx = &w.level.world.world_fx;
  context.resource_cache = &w.level.world.cache;
  for (int frame = 0; frame < 10; ++frame) {
    for (const std::uint32_t child : children) {
      const sat::EntityOwners owners = sat::find_entity_owners(w.scheduler.owners, child);
      ASSERT_TRUE(owners.first) << child;
      sat::SpecializedActorTaskOwner& owner = w.scheduler.owners[*owners.first];
      auto ticked = w.level.entry->tick(w.store(), std::move(owner), context);
      const std::string told = sat::debug_text(ticked.outcome);
      EXPECT_EQ(told.find("Blocked"), std::string::npos) << "frame " << frame << ": " << told;
      ASSERT_TRUE(ticked.successor) << told;
      owner = std::move(*ticked.successor);
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    EXPECT_NE(w.store().find_entity(children[i])->position_raw(), born_at[i]) << children[i] << " moves";
  }
}

// Types 73 and 109 die quietly; type 31 never does.
TEST(Type31Death, TheQuietDeathEndsTheActorWithoutABurst) {
  for (const std::uint32_t type : {73u, 109u}) {
    DyingLevel w(type);
    const std::size_t particles = w.level.world.world_fx.pool.live_count;
    ASSERT_EQ(outcome_text(w.die_quietly()), "Published") << type;
    expect_ended(w, DIE_QUIETLY_CLASS, std::to_string(type));
    EXPECT_EQ(w.level.world.world_fx.pool.live_count, particles) << type;
    EXPECT_EQ(outcome_text(w.die_quietly()), "AlreadyTerminal(finished)") << type;
  }
  DyingLevel w(31);
  EXPECT_EQ(outcome_text(begin_quiet_standard_death(w.store(), ID, 0)), "Allocation");
  EXPECT_EQ(outcome_text(begin_quiet_standard_death(w.store(), ID, 2)), "Allocation") << "another slot's actor";
}

// A death that cannot begin changes nothing; a peer's actor is never killed.
TEST(Type31Death, ADeathThatCannotBeginLeavesTheActorAsItWas) {
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*change)(DyingLevel&);
    std::string outcome;
  };
  const Case CASES[] = {
      {"a peer's actor", 31, [](DyingLevel& w) { w.actor().state_flags.value |= 0x80000000u; }, "AlreadyTerminal"},
      {"a peer's actor, quietly", 73, [](DyingLevel& w) { w.actor().state_flags.value |= 0x80000000u; },
       "AlreadyTerminal"},
      {"its peer bit not known", 31, [](DyingLevel& w) { w.actor().state_flags.known_mask &= ~0x80000000u; },
       "Runtime(terminal entry state)"},
      {"dying, its death not finished", 31, [](DyingLevel& w) { w.actor().state_flags.value |= 0x4000u; }, "Graph"},
      {"its block leased by an earlier store", 31,
       [](DyingLevel& w) { w.actor().type31_runtime->allocation_handle ^= 1ull << 32; }, "Allocation"},
      {"its type's row not the game data's", 31, [](DyingLevel& w) { w.store().type_metadata[31].mass += 1; },
       "Metadata"},
      {"its member's row failing its check", 73, [](DyingLevel& w) { w.store().type_metadata[73] = {}; }, "Metadata"},
      {"its destroy queued already", 31, [](DyingLevel& w) { w.store().queue_actor_deferred_destroy(ID); },
       "Runtime(terminal source fields)"},
      {"its terminal bit not known", 109, [](DyingLevel& w) { w.actor().state_flags.known_mask &= ~0x100000u; },
       "Runtime(terminal entry state)"},
      {"a sound attached to it", 31, [](DyingLevel& w) { w.actor().looping_sound_attachment = 1; },
       "Runtime(terminal source fields)"},
      {"in a style with a death routine", 73,
       [](DyingLevel& w) {
         auto& style = std::get<entity_behavior::BehaviorStyle>((**w.actor().behavior_context.known_value()).active_style.style);
         style.death_callback_address = 0x401000;
       },
       "Graph"},
  };
  for (const Case& c : CASES) {
    DyingLevel w(c.type);
    c.change(w);
    const entity::Entity before = w.actor();
    const std::size_t records = w.store().entities().size();
    EXPECT_EQ(outcome_text(c.type == 31 ? w.die() : w.die_quietly()), c.outcome) << c.what;
    EXPECT_EQ(w.actor().health_state, before.health_state) << c.what;
    EXPECT_EQ(w.actor().state_flags, before.state_flags) << c.what;
    EXPECT_EQ(w.actor().behavior_context, before.behavior_context) << c.what;
    EXPECT_EQ(w.store().entities().size(), records) << c.what << ": no child";
  }
}

// A split that stops (its first child refused by its type's row) keeps the
// actor in its death's behaviour; it is removed all the same, with the
// children built before, and a second death sees the split stopped.
TEST(Type31Death, AStoppedSplitStillRemovesTheActor) {
  DyingLevel w;
  w.store().type_metadata[105].mass += 1;
  const Type31DeathOutcome outcome = w.die();
  ASSERT_TRUE(std::holds_alternative<sd::StandardDeathBlock>(outcome));
  const auto& block = std::get<sd::StandardDeathBlock>(outcome);
  EXPECT_EQ(block.kind, K::Split);
  ASSERT_TRUE(block.split);
  EXPECT_EQ(block.split->phase, split_and_explode::SplitAndExplodePhase::ChildConstruction);
  const entity::Entity& e = w.actor();
  EXPECT_EQ(e.type31_runtime->standard_death.terminal_phase, sd::SPLIT_STOPPED);
  EXPECT_EQ(e.state_flags.value & 0x104000u, 0x104000u);
  EXPECT_TRUE(sd::destroy_pending(w.store(), ID));
  EXPECT_FALSE(finished_terminal_authenticates(w.store(), ID));
  EXPECT_EQ(outcome_text(w.die()), "Graph");
}

// The lethal split of types 73 and 109: two children of the source's own
// type while the two types leave room, one at the cap of 24 (with the
// split-cap hint, once), none above; a burst of descriptor 90 brings none.
TEST(Type31LethalSplit, ChildrenOfTheSourcesOwnTypeUpToTheFamilyCap) {
  struct Case {
    std::uint32_t type;
    std::size_t family_records;  // of types 73 and 109, the source among them
    std::uint8_t descriptor;
    std::size_t children;
    bool hint;
  };
  for (const Case c : {Case{73, 23, 51, 2, false}, Case{109, 24, 51, 1, true}, Case{73, 25, 51, 0, true},
                       Case{109, 1, 90, 0, false}}) {
    const std::string what = std::to_string(c.type) + " among " + std::to_string(c.family_records);
    // The level's actor and its player make 2 records; the fillers are of type 73.
    DyingLevel w(c.type, c.family_records + 1, 73);
    const std::size_t particles = w.level.world.world_fx.pool.live_count;
    ASSERT_EQ(split_text(w.split(c.descriptor)), "Published") << what;
    expect_ended(w, DIE_QUIETLY_CLASS, what);
    EXPECT_EQ(w.actor().shield_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0)) << what;
    const std::vector<std::uint32_t> children = w.children(c.type);
    EXPECT_EQ(children.size(), c.children) << what;
    for (const std::uint32_t child : children) {
      const entity::Entity& born = *w.store().find_entity(child);
      EXPECT_GE(born.velocity[1], 0.0f) << what << ": children leap upward";
      EXPECT_EQ(born.checked_hit.damage_modifier,
                entity::RetailOptional<std::uint32_t>::known(live_actor_checked_damage::LETHAL_SPLIT_MODIFIER))
          << what << ": a child splits as its source did";
      EXPECT_TRUE(sat::find_entity_owners(w.scheduler.owners, child).first) << what;
    }
    EXPECT_GT(w.level.world.world_fx.pool.live_count, particles) << what << ": the burst";
    EXPECT_EQ((w.hints.one_shot_flags & split::SPLIT_CAP_HINT_FLAG) != 0, c.hint) << what;
    if (c.hint) {
      EXPECT_EQ(w.hints.cues[1], (player_feedback::PlayerFeedbackCue{248, 0, 7, 1})) << what;
    }
  }
  // The hint goes once per record, and only to a player's blow.
  DyingLevel again(73, 26, 73);
  again.hints.one_shot_flags = split::SPLIT_CAP_HINT_FLAG;
  ASSERT_EQ(split_text(again.split()), "Published");
  EXPECT_EQ(again.hints.cues[1], player_feedback::PlayerFeedbackCue{});
  DyingLevel creature(73, 26, 73);
  ASSERT_EQ(split_text(creature.split(split::CHILD_BURST, 501)), "Published");
  EXPECT_EQ(creature.hints.one_shot_flags, 0u);
}

// Each child draws nine states: a lethal split's child lands within a world
// unit of its source, a standard death's within two (its construction puts
// it on the ground).
TEST(Type31LethalSplit, AChildsPlaceComesFromItsNineDraws) {
  // The state the generator steps to 0 from, `draws` steps back.
  const auto back_from_zero = [](std::uint32_t draws) {
    std::uint32_t state = 0;
    for (std::uint32_t i = 0; i < draws; ++i) state = (state - 2531011u) * 0xB9B33155u;
    return state;
  };
  const auto first_child_xz = [](DyingLevel& w, std::uint32_t type) {
    const std::vector<std::uint32_t> children = w.children(type);
    EXPECT_FALSE(children.empty());
    const std::uint64_t raw = children.empty() ? 0 : w.store().find_entity(children.front())->position_raw();
    return std::array<std::uint32_t, 2>{static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 32)};
  };
  const auto at_source = [](DyingLevel& w, std::uint32_t random) {
    w.actor().set_position_raw(0x4000 | std::uint64_t{0x0800} << 16 | std::uint64_t{0x8000} << 32);
    w.level.world.world_fx.random.state = random;
  };
  DyingLevel lethal(73);
  at_source(lethal, 0);
  ASSERT_EQ(split_text(lethal.split()), "Published");
  EXPECT_EQ(first_child_xz(lethal, 73), (std::array<std::uint32_t, 2>{0x3F00, 0x80A5}));
  // The standard death's burst draws before its children: counted on a
  // first death, it is stepped over on the second.
  DyingLevel counted(31, 80);
  at_source(counted, 1);
  ASSERT_EQ(outcome_text(counted.die()), "Published");
  std::uint32_t burst_draws = 0;
  for (qel_formats::world_random::WorldRandom r{1}; r.state != counted.level.world.world_fx.random.state && burst_draws < 4096;
       r.next()) {
    ++burst_draws;
  }
  DyingLevel standard(31);
  at_source(standard, back_from_zero(burst_draws));
  ASSERT_EQ(outcome_text(standard.die()), "Published");
  EXPECT_EQ(first_child_xz(standard, 105), (std::array<std::uint32_t, 2>{0x3E00, 0x814B}));
}

// The split refuses before it changes anything: the quiet death that would
// end it is asked first; each refusal names itself.
TEST(Type31LethalSplit, ARefusedSplitChangesNothing) {
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*change)(DyingLevel&);
    std::string outcome;
  };
  const Case CASES[] = {
      {"type 31 never splits so", 31, [](DyingLevel&) {}, "Runtime(\"416820 allocation\")"},
      {"its block leased by an earlier store", 73,
       [](DyingLevel& w) { w.actor().type31_runtime->allocation_handle ^= 1ull << 32; }, "Runtime(\"416820 allocation\")"},
      {"its quiet death refused", 73,
       [](DyingLevel& w) {
         auto& style = std::get<entity_behavior::BehaviorStyle>((**w.actor().behavior_context.known_value()).active_style.style);
         style.death_callback_address = 0x401000;
       },
       "Runtime(\"416820 quiet death\")"},
      {"a peer's actor", 109, [](DyingLevel& w) { w.actor().state_flags.value |= 0x80000000u; }, "AlreadyTerminal"},
      {"its objective bit not known", 73, [](DyingLevel& w) { w.actor().state_flags.known_mask &= ~0x1000000u; },
       "Runtime(\"416820 objective bit\")"},
      {"its type's row failing its check", 109, [](DyingLevel& w) { w.store().type_metadata[109] = {}; },
       "Runtime(\"416820 quiet death\")"},
      {"its children's row not the game data's", 109, [](DyingLevel& w) { w.store().type_metadata[109].mass += 1; },
       "Runtime(\"416820 birth\")"},
  };
  for (const Case& c : CASES) {
    DyingLevel w(c.type);
    c.change(w);
    const entity::Entity before = w.actor();
    const std::size_t records = w.store().entities().size();
    const std::uint32_t random = w.level.world.world_fx.random.state;
    if (c.outcome == "Runtime(\"416820 birth\")") {
      EXPECT_TRUE(std::holds_alternative<LivingSnapshot>(prepare_quiet_death(w.store(), ID, w.slot())))
          << c.what << ": the quiet death that would end the split passes";
    }
    EXPECT_EQ(split_text(w.split()), c.outcome) << c.what;
    EXPECT_EQ(w.store().entities().size(), records) << c.what << ": no child";
    // Refused at the first child, as the split words it: its draws are spent.
    if (c.outcome == "Runtime(\"416820 objective bit\")" || c.outcome == "Runtime(\"416820 birth\")") continue;
    EXPECT_EQ(w.actor().health_state, before.health_state) << c.what;
    EXPECT_EQ(w.actor().state_flags, before.state_flags) << c.what;
    EXPECT_EQ(w.level.world.world_fx.random.state, random) << c.what;
  }
  DyingLevel w(73);
  sat::SchedulerTaskCustody custody(w.scheduler);
  EXPECT_EQ(split_text(split::publish_lethal_split(w.store(), ID, 2, {.custody = &custody}, PLAYER, 51, nullptr)),
            "Runtime(\"416820 inline birth custody\")");
}

// The radial pass's road to the split.
TEST(Type31LethalSplit, RadialDamageSplitsThroughTheAdapter) {
  DyingLevel w(73);
  sat::SchedulerTaskCustody custody(w.scheduler);
  const split::RadialSplitContext context{w.level.world.cache, w.level.world.world_fx, 7, &custody, &w.hints};
  const auto first = split::radial_lethal_split(w.store(), ID, context, PLAYER, 51);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->kill_credit);
  EXPECT_EQ(w.children(73).size(), 2u);
  const auto second = split::radial_lethal_split(w.store(), ID, context, PLAYER, 51);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->kill_credit) << "its death had finished";
  const auto missing = split::radial_lethal_split(w.store(), 4242, context, PLAYER, 51);
  ASSERT_FALSE(missing);
  EXPECT_EQ(native_checked_damage::debug_text(missing.error()), "NativeType31(Allocation)");
}

// The splitting types drown: three seconds under the water line run their
// surface lifetime out, and the surface lets them go with the environment
// flags they were born with; their children only ever surface again.
TEST(Type31Death, TheSplittingTypesDrownInThreeSeconds) {
  DyingLevel w;
  const auto& rows = w.store().type_metadata;
  struct Case {
    std::uint32_t type;
    entity_collision_state::SurfaceEffects effects;
    bool released;
    std::uint32_t flags;
  };
  for (const Case c : {Case{31, {3000, 1}, true, 0x439}, Case{40, {3000, 1}, true, 0x39}, Case{105, {0, 0}, false, 0},
                       Case{73, {0, 0}, false, 0}, Case{56, {0, 0}, false, 0}}) {
    ASSERT_NE(rows[c.type].surface_effects.known_value(), nullptr) << c.type;
    EXPECT_EQ(*rows[c.type].surface_effects.known_value(), c.effects) << c.type;
    EXPECT_EQ(rows[c.type].common_dying.surface_release_initializer, c.released) << c.type;
    EXPECT_EQ(rows[c.type].common_dying.surface_release_flags, c.flags) << c.type;
  }
}

// A lethal contact with a standing object kills each member by the death a
// hit gives it: type 31 splits into type-105 actors; types 73 and 109, whose
// damage passes the lethal split's gate, split into their own kind and die
// quietly. The level and the game hold the family's records, which the
// deaths and the children's births check.
TEST(Type31FamilyContact, ALethalContactKillsEachMemberByItsOwnDeath) {
  namespace contact = native_ground_actor::contact;
  using Kind = contact::NativeGroundContactOutcome::Kind;
  constexpr std::uint32_t ACTOR = testkit::StaticContactWorld::ACTOR;
  struct Case {
    std::uint32_t type;
    std::uint32_t death_class;
    std::uint32_t child_type;
    long children;
  };
  for (const Case c : {Case{31, sd::SPLIT_AND_EXPLODE_CLASS, 105, 8}, Case{73, DIE_QUIETLY_CLASS, 73, 2},
                       Case{109, DIE_QUIETLY_CLASS, 109, 2}}) {
    SCOPED_TRACE(c.type);
    testkit::StaticContactWorld s;
    testkit::change_cache_level(s.cache, [](level::LevelState& level) {
      level.collision.emplace();
      level.collision->entries.resize(130);
      for (const std::uint32_t type : TYPE31_FAMILY_TYPES) {
        level.collision->entries[type] = testkit::entry_as_read(testkit::ground_family_type(type));
      }
    });
    for (const std::uint32_t type : TYPE31_FAMILY_TYPES) {
      s.types().entries[type] = s.cache.level_layer()->level.collision->entries[type];
    }
    testkit::GroundFamilyWorld w(s.store.lease_high_word);
    entity::Entity e = w.prepared(ACTOR, c.type, 4);
    ASSERT_TRUE(publish_native_type31(w.input(e), w.random).has_value());
    e.state_flags.known_mask = 0xFFFFFFFFu;
    e.mass = w.metadata(c.type).mass;
    std::array<std::uint32_t, 14> profile{};  // every channel passes whole
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    e.damage_profile = profile;
    e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    // Types 73 and 109 take their blows through the lethal split's gate,
    // which spares an actor that has not yet run a scheduler step.
    if (c.type != 31) {
      e.checked_hit.damage_modifier =
          decltype(e.checked_hit.damage_modifier)::known(live_actor_checked_damage::LETHAL_SPLIT_MODIFIER);
      e.scheduler_clock = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    }
    // On the object's cell, its model a collision sphere, moving into the object.
    s.sphere_model(*e.model_slots[0], 200);
    e.set_position_raw(std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32);
    e.set_motion_raw(e.position_raw(), 4000);
    for (const std::uint32_t type : TYPE31_FAMILY_TYPES) s.store.type_metadata[type] = w.metadata(type);
    s.store.native_allocation = true;  // the children's births take the store's own ids
    s.store.next_entity_id = 100;
    s.store.append_live_entity(std::move(e));
    s.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
    s.tasks.adopt_type31_family(s.store);
    contact::NativeContactWorld lent = s.world(contact::shipped_static_contact_families());
    const contact::NativeGroundContactOutcome outcome = resolve_type31_family_static_contact(lent, ACTOR, nullptr);
    ASSERT_EQ(outcome.kind, Kind::Applied) << outcome.debug();
    const entity::Entity& dead = *s.store.find_entity(ACTOR);
    EXPECT_EQ(*dead.health_state.known_value(), 0u);
    EXPECT_EQ(dead.state_flags.value & 0x104000u, 0x104000u) << "dying, terminal published";
    EXPECT_TRUE(sd::destroy_pending(s.store, ACTOR));
    ASSERT_NE(sd::present_context(dead), nullptr);
    EXPECT_EQ(sd::present_context(dead)->descriptor.program()->class_id, c.death_class);
    EXPECT_TRUE(finished_terminal_authenticates(s.store, ACTOR));
    const auto children = std::ranges::count_if(s.store.entities(), [&](const entity::Entity& child) {
      return child.id != ACTOR && child.entity_type == c.child_type && child.type31_runtime.has_value();
    });
    EXPECT_EQ(children, c.children);
    EXPECT_EQ(sat::find_entity_owners(s.tasks.owners, ACTOR).first, std::nullopt) << "its owners ended";
  }
}

}  // namespace qel_game::native_type31::death::death_test
