// The large boulder's split and the boulder's pair damage: the children a
// split leaves by how full the store is, where they are born and how they
// move, the refusals that leave the boulder as it was, and the checked damage
// of a touching pair.
#include "qel_game/families/rolling_boulder/death.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/player_craft/player_active_contact.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/rolling_boulder_world.hpp"

namespace qel_game::rolling_boulder::death::death_test {
namespace {

namespace sd = single_type_ground::death;
namespace sat = specialized_actor_task_production;
namespace lacd = live_actor_checked_damage;
constexpr std::uint32_t ID = testkit::RollingBoulderLevel::ID;

struct SplitLevel : testkit::RollingBoulderLevel {
  using testkit::RollingBoulderLevel::RollingBoulderLevel;
  RollingBoulderSplitOutcome split() {
    sat::SchedulerTaskCustody custody(scheduler);
    return begin_rolling_boulder_split(store(), ID, {world.cache, world.world_fx, custody, 7});
  }
  std::vector<const entity::Entity*> children() {
    std::vector<const entity::Entity*> found;
    for (const entity::Entity& e : store().entities()) {
      if (e.id != ID && e.rolling_boulder) found.push_back(&e);
    }
    return found;
  }
};

std::string outcome_text(const RollingBoulderSplitOutcome& outcome) {
  if (std::holds_alternative<sd::DeathPublished>(outcome)) return "Begun";
  if (const auto* a = std::get_if<sd::AlreadyTerminal>(&outcome)) return a->finished ? "Finished" : "NotApplicable";
  return sd::debug_text(std::get<sd::StandardDeathBlock>(outcome));
}

// Raw axes wrap: the signed distance between two raw words.
int raw_offset(std::uint16_t a, std::uint16_t b) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)); }

}  // namespace

// The boulder bursts into as many small rolling boulders as the store has
// room for below 80 entities, two at most, each within two world units of it
// and never moving downward, each with its owner in the scheduler; the boulder
// is terminal, queued for its destroy, and a second split finds it finished.
TEST(RollingBoulderSplit, LeavesAsManyChildrenAsTheStoreHasRoomFor) {
  struct Case {
    std::size_t records;
    std::size_t children;
  };
  for (const Case c : {Case{1, 2}, Case{10, 2}, Case{78, 2}, Case{79, 1}, Case{80, 0}, Case{90, 0}}) {
    SplitLevel w(1, c.records);
    const auto& readiness = sat::shipped_family_table().radial_readiness();
    EXPECT_FALSE(readiness.rolling_boulder_finished_split_authenticates(w.store(), ID)) << c.records;
    const entity::Entity before = w.boulder();
    const std::uint64_t handle = before.rolling_boulder->native_handle;
    const RollingBoulderSplitOutcome outcome = w.split();
    ASSERT_EQ(outcome_text(outcome), "Begun") << c.records;
    const auto& begun = std::get<sd::DeathPublished>(outcome);
    EXPECT_EQ(begun.allocation_handle, handle);
    EXPECT_EQ(begun.entity_id, ID);
    EXPECT_EQ(begun.context.descriptor.program()->class_id, sd::SPLIT_AND_EXPLODE_CLASS);

    const entity::Entity& e = w.boulder();
    EXPECT_EQ(*e.health_state.known_value(), 0u);
    EXPECT_EQ(e.state_flags.value & 0x164000u, 0x104000u) << c.records << ": dying, terminal, no longer rolling";
    EXPECT_EQ(e.rolling_boulder->state, RollingBoulderNative::State::Terminal);
    EXPECT_TRUE(sd::destroy_pending(w.store(), ID));
    EXPECT_TRUE(finished_split_authenticates(w.store(), ID)) << c.records;
    EXPECT_TRUE(readiness.rolling_boulder_finished_split_authenticates(w.store(), ID))
        << c.records << ": the radial custody of the shipped game sees the split finished";

    const auto children = w.children();
    EXPECT_EQ(children.size(), c.children) << c.records;
    for (const entity::Entity* child : children) {
      EXPECT_EQ(child->entity_type, BOULDER_TYPE);
      EXPECT_EQ(child->rolling_boulder->flagged, 0);
      const entity::RawPosition at = entity::raw_position(*child);
      EXPECT_LE(std::abs(raw_offset(at.x, before.rolling_boulder->birth_raw[0])), 512) << child->id;
      EXPECT_LE(std::abs(raw_offset(at.z, before.rolling_boulder->birth_raw[2])), 512) << child->id;
      EXPECT_GE(child->velocity[1], 0.0f) << child->id;
      const sat::EntityOwners owners = sat::find_entity_owners(w.scheduler.owners, child->id);
      ASSERT_TRUE(owners.first) << child->id;
      EXPECT_EQ(w.scheduler.owners[*owners.first].family(), sat::SpecializedActorTaskFamily::RollingBoulder);
      // The owner the scheduler keeps is the child's fresh adoption.
      EXPECT_EQ(*w.scheduler.owners[*owners.first].get_if<sat::SpecializedActorTaskFamily::RollingBoulder>(),
                *adopt(w.store(), child->id));
    }
    EXPECT_EQ(outcome_text(w.split()), "Finished") << c.records;
  }
}

// Each refusal before the commit leaves the boulder as it was.
TEST(RollingBoulderSplit, RefusalsLeaveTheBoulderAsItWas) {
  struct Case {
    const char* what;
    std::uint8_t flagged;
    void (*change)(entity::Entity&);
    std::string text;
  };
  const Case cases[] = {
      {"a small boulder", 0, [](entity::Entity&) {}, "Metadata"},
      {"a peer's boulder", 1, [](entity::Entity& e) { e.state_flags.value |= boulder_bit::REMOTE; }, "NotApplicable"},
      {"ownership unknown", 1, [](entity::Entity& e) { e.state_flags.known_mask &= ~boulder_bit::REMOTE; },
       "Runtime(terminal entry state)"},
      {"dying, its split unfinished", 1, [](entity::Entity& e) { e.state_flags.value |= boulder_bit::DYING; }, "Graph"},
      {"already terminal", 1, [](entity::Entity& e) { e.state_flags.value |= boulder_bit::TERMINAL; },
       "Runtime(terminal source fields)"},
      {"a record no longer published", 1,
       [](entity::Entity& e) { e.rolling_boulder->state = RollingBoulderNative::State::Terminal; },
       "Runtime(terminal source fields)"},
      {"a record of another entity", 1, [](entity::Entity& e) { e.rolling_boulder->entity_id = 99; }, "Allocation"},
      {"no style of its own", 1, [](entity::Entity& e) { e.behavior_context = {}; }, "Graph"},
  };
  for (const Case& c : cases) {
    SplitLevel w(c.flagged);
    c.change(w.boulder());
    const entity::Entity before = w.boulder();
    EXPECT_EQ(outcome_text(w.split()), c.text) << c.what;
    EXPECT_EQ(w.boulder(), before) << c.what;
    EXPECT_TRUE(w.children().empty()) << c.what;
  }
}

TEST(RollingBoulderSplit, TheHostQueuesItsSourceOnlyWhileItIsThere) {
  SplitLevel w;
  RollingBoulderSplitHost host(w.store());
  EXPECT_FALSE(host.mark_source_deferred_destroy(ID));
  EXPECT_TRUE(sd::destroy_pending(w.store(), ID));
  EXPECT_TRUE(host.mark_source_deferred_destroy(404));
}

namespace {

struct PairLevel : SplitLevel {
  static_damage::StaticDamageScheduler static_damage;
  playing_death_publishers::PlayingDeathPublishers deaths{{.cache = world.cache,
                                                           .static_damage = static_damage,
                                                           .scheduler = scheduler,
                                                           .families = sat::shipped_family_table()}};
  using SplitLevel::SplitLevel;
  RollingBoulderPairDamage touch(std::int32_t channel, std::int32_t amount, std::uint32_t target = ID) {
    lacd::LiveActorDamageRequest request{.packet = damage::DamagePacket{{channel, 0}, {amount, 0}},
                                         .source_type = 46,
                                         .source_id = 900,
                                         .target_id = target};
    return apply_rolling_boulder_pair_damage(store(), world.world_fx, request, &deaths);
  }
  std::uint32_t health() { return *boulder().health_state.known_value(); }
};

}  // namespace

// The type's profile: channel 2 counts above 4000 at its whole weight,
// channel 4 above 200 at half; the pre-health buffer takes the first of it.
TEST(RollingBoulderPairDamage, ThePairsDamageGoesThroughTheProfileAndTheBuffer) {
  struct Case {
    const char* what;
    std::int32_t channel, amount;
    std::uint32_t buffer;
    std::int32_t damage;
    std::uint32_t buffer_after, health_taken;
  };
  const Case cases[] = {
      {"below the threshold", 2, 4000, 0, 0, 0, 0},
      {"above it", 2, 4050, 0, 50, 0, 50},
      {"at half weight", 4, 400, 0, 100, 0, 100},
      {"a buffer of 30 against 50", 2, 4050, 30, 50, 0, 20},
      {"a buffer that holds", 2, 4050, 80, 50, 30, 0},
  };
  for (const Case& c : cases) {
    PairLevel w;
    w.boulder().shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(c.buffer);
    const std::uint32_t health = w.health();
    const RollingBoulderPairDamage dealt = w.touch(c.channel, c.amount);
    ASSERT_TRUE(dealt) << c.what;
    EXPECT_EQ(dealt->filtered_damage_raw, c.damage) << c.what;
    EXPECT_EQ(*w.boulder().shield_state.known_value(), c.buffer_after) << c.what;
    EXPECT_EQ(health - w.health(), c.health_taken) << c.what;
  }
  PairLevel none;
  const RollingBoulderPairDamage absent = none.touch(2, 9000, 404);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->filtered_damage_raw, 0);
}

// A lethal touch splits the large boulder and leaves its children rolling.
TEST(RollingBoulderPairDamage, ALethalTouchSplitsTheLargeBoulder) {
  PairLevel w(1, 10);
  w.boulder().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(10);
  const RollingBoulderPairDamage dealt = w.touch(2, 5000);
  ASSERT_TRUE(dealt) << death_continuations::checked_damage_stop_text(dealt.error());
  EXPECT_TRUE(dealt->death_publication.has_value());
  EXPECT_TRUE(finished_split_authenticates(w.store(), ID));
  EXPECT_EQ(w.children().size(), 2u);
  // The boulder's own owner is gone; its children's stay.
  EXPECT_FALSE(sat::find_entity_owners(w.scheduler.owners, ID).first);
}


namespace {

namespace pac = player_active_contact;

// The craft touching the boulder, and the commit of that pair as the craft's
// pass planned it: nothing moved, and what the pass found lethal listed.
struct CraftPairLevel : PairLevel {
  static constexpr std::uint32_t CRAFT = 900;
  player_hit::PlayerHullState hull{};
  player_hit::PlayerScreenState screen;
  player_hit::PlayerHitContext hit{hull, world.world_fx, screen, 500, false, std::nullopt};
  testkit::FixedDyingModels dying_models;
  testkit::RecordingHoldBodies holds;
  pac::PlayerPairCommit commit;

  CraftPairLevel() : PairLevel(1, 10) {
    entity::Entity craft;
    craft.id = CRAFT;
    craft.live = 1;
    craft.entity_type = pac::CRAFT_TYPE;
    craft.model_slots = {BOULDER_MODEL, 0, BOULDER_MODEL, 0};  // any model of the cache
    craft.state_flags = {active_pair::pair_bit::CHECKED_DAMAGE, 0xFFFFFFFF};
    craft.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(40000);
    craft.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    store().append_live_entity(craft);
    store().player_id = CRAFT;
    hull.health = 40000;
  }
  void plan() {
    commit.topology = pac::PlayerPairStoreTopology::of(store());
    commit.player_before = oriented_model_contact::active_pair_body_from_entity(*store().find_entity(CRAFT), world.cache);
    commit.player_after = commit.player_before;
    commit.candidates_before = {oriented_model_contact::active_pair_body_from_entity(boulder(), world.cache)};
    commit.candidates_after = commit.candidates_before;
  }
  std::expected<void, pac::PlayerActivePairError> apply(bool with_deaths = true) {
    pac::PlayerPairWorld pair{.cache = world.cache,
                              .scheduler = scheduler,
                              .fx = world.world_fx,
                              .hit = hit,
                              .dying_models = dying_models,
                              .holds = holds,
                              .deaths = with_deaths ? &deaths : nullptr};
    return pac::commit_player_active_pair_bodies(store(), commit, pair);
  }
};

}  // namespace

// The craft's lethal touch reaches the large boulder through its own pair
// damage (channel 1 above its threshold of 10,000): it splits, and the health
// the pass worked out for it is not written over the split.
TEST(RollingBoulderPairDamage, TheCraftsLethalTouchSplitsTheBoulderThroughThePairCommit) {
  CraftPairLevel w;
  w.boulder().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(10);
  w.plan();
  w.commit.candidates_after[0].runtime.health = active_pair::RetailRuntimeValue<std::int32_t>::known(-40);
  w.commit.pair_damage.push_back({ID, 10050, {.stage = 2}});
  const auto done = w.apply();
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_TRUE(finished_split_authenticates(w.store(), ID));
  EXPECT_EQ(*w.boulder().health_state.known_value(), 0u);
  EXPECT_EQ(w.children().size(), 2u);
}

// Refused before anything is written: a lethal touch with no deaths to run
// it, on a boulder whose owner is not at its boundary, or a boulder to wake
// that does not rest.
TEST(RollingBoulderPairDamage, ABoulderThePairCommitCannotChangeRefusesItBeforeAnyWrite) {
  struct Case {
    const char* what;
    void (*change)(CraftPairLevel&);
    bool with_deaths;
    pac::PlayerActivePairError error;
  };
  using K = pac::PlayerActivePairError::Kind;
  const Case cases[] = {
      {"no deaths", [](CraftPairLevel& w) { w.commit.pair_damage.push_back({ID, 10050, {.stage = 2}}); }, false,
       pac::PlayerActivePairError::of(K::RollingBoulderPair, ID)},
      {"no owner",
       [](CraftPairLevel& w) {
         w.commit.pair_damage.push_back({ID, 10050, {.stage = 2}});
         sat::remove_entity_owners(w.scheduler.owners, ID);
       },
       true, pac::PlayerActivePairError::of(K::RollingBoulderPair, ID)},
      {"a moved boulder without its owner",
       [](CraftPairLevel& w) {
         w.commit.candidates_after[0].position_raw[0] += 100;
         sat::remove_entity_owners(w.scheduler.owners, ID);
       },
       true, pac::PlayerActivePairError::of(K::TaskCustodyUnavailable, ID)},
      {"a rolling boulder to wake", [](CraftPairLevel& w) { w.commit.boulders_to_wake.push_back(ID); }, true,
       pac::PlayerActivePairError::of(K::RollingBoulderPair, ID)},
  };
  for (const Case& c : cases) {
    CraftPairLevel w;
    w.plan();
    c.change(w);
    const std::vector<entity::Entity> before(w.store().entities().begin(), w.store().entities().end());
    const auto out = w.apply(c.with_deaths);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what << ": " << out.error().debug();
    EXPECT_TRUE(std::ranges::equal(w.store().entities(), before)) << c.what;
  }
}

// A resting boulder the craft touched rolls again, its owner taken afresh.
TEST(RollingBoulderPairDamage, ARestingBoulderTheCraftTouchesRollsAgain) {
  CraftPairLevel w;
  ASSERT_TRUE(switch_style(w.boulder(), RollingBoulderStyle::Resting));
  sat::remove_entity_owners(w.scheduler.owners, ID);
  w.scheduler.register_rolling_boulder(*adopt(w.store(), ID));
  w.plan();
  w.commit.boulders_to_wake.push_back(ID);
  const auto done = w.apply();
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(current_style(w.boulder()), RollingBoulderStyle::Rolling);
  EXPECT_TRUE(sat::prepare_intro2_radial_actor_mutation(w.scheduler.owners, w.store(), ID))
      << "the woken boulder's owner stands at its boundary";
}

}  // namespace qel_game::rolling_boulder::death::death_test
