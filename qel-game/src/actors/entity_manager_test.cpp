#include "qel_game/actors/entity_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/record_prefetch.hpp"
#include "qel_game/population/attract_craft.hpp"

namespace qel_game::entity::entity_manager_test {
namespace {

using sub_j_attachment::SubJAttachmentRuntime;
using Ids = std::vector<std::uint32_t>;

constexpr std::uint32_t PENDING = state_bit::DESTRUCTION_PENDING;

Entity make(std::uint32_t id, std::uint32_t type = 9) { return Entity::unresolved_port_entity(id, 5, type, type); }

Ids store_ids(const EntityManager& m) {
  Ids ids;
  for (const Entity& e : m.entities()) ids.push_back(e.id);
  return ids;
}

RetailOptional<SubJAttachmentRuntime> attached(Ids ids) {
  const std::uint64_t n = ids.size();
  return RetailOptional<SubJAttachmentRuntime>::known(SubJAttachmentRuntime{std::move(ids), n, n, 0});
}

// A child of a materialiser that waits for it: destruction known, not marked.
Entity waiting_child(std::uint32_t id) {
  Entity e = make(id);
  e.state_flags.known_mask |= PENDING;
  return e;
}

TEST(EntityManager, AppendsAndFindsTheFirstMatch) {
  EntityManager m;
  m.lease_high_word = 0x12;
  Entity first = make(4);
  first.mass = 1;
  Entity second = make(4);
  second.mass = 2;
  m.append_live_entity(first);
  m.append_live_entity(make(5));
  m.append_live_entity(second);
  ASSERT_NE(m.find_entity(4), nullptr);
  EXPECT_EQ(m.find_entity(4)->mass, 1);
  EXPECT_EQ(m.find_entity(6), nullptr);
  EXPECT_EQ(m.actor_lease(4), 0x12'0000'0004ull);
}

TEST(EntityManager, QueueingIsOnceAndIdsWithoutEntitiesDropAtCleanup) {
  EntityManager m;
  m.append_live_entity(make(1));
  m.queue_actor_deferred_destroy(99);
  m.queue_actor_deferred_destroy(99);
  EXPECT_EQ(m.actor_terminal_queue, Ids{99});
  EXPECT_EQ(m.cleanup_pending_actor_deferred_destroys(), Ids{});
  EXPECT_TRUE(m.actor_terminal_queue.empty());
  EXPECT_EQ(store_ids(m), Ids{1});

  EntityManager empty;
  empty.queue_actor_deferred_destroy(3);
  EXPECT_EQ(empty.cleanup_pending_actor_deferred_destroys(), Ids{});
  EXPECT_TRUE(empty.actor_terminal_queue.empty());
}

TEST(EntityManager, MaterialiserTakesItsWaitingChildrenAlong) {
  EntityManager m;
  Entity earlier_child = waiting_child(1);
  Entity marked_child = waiting_child(12);
  marked_child.state_flags.value |= PENDING;  // already on its way out by another road
  Entity materialiser = make(10, entity_type::MATERIALISER);
  materialiser.sub_j_runtime = attached({1, 11, 12, 13, 14});  // 14 names no entity
  m.append_live_entity(earlier_child);
  m.append_live_entity(make(2));
  m.append_live_entity(materialiser);
  m.append_live_entity(waiting_child(11));
  m.append_live_entity(marked_child);
  m.append_live_entity(make(13));  // destruction not known: not a waiting child
  m.append_live_entity(make(20));
  m.materialiser_links = {{10, 11, 0x1234, 0}, {2, 20, 0, 0}};
  m.queue_actor_deferred_destroy(10);

  // The child behind the materialiser goes in the same pass, the one before
  // it in the next.
  EXPECT_EQ(m.cleanup_pending_actor_deferred_destroys(), (Ids{10, 11, 1}));
  EXPECT_EQ(store_ids(m), (Ids{2, 12, 13, 20}));
  EXPECT_EQ(m.find_entity(12)->state_flags, marked_child.state_flags);
  EXPECT_EQ(m.find_entity(13)->state_flags, make(13).state_flags);
  EXPECT_TRUE(m.actor_terminal_queue.empty());
  EXPECT_EQ(m.materialiser_links, (std::vector<MaterialiserLink>{{2, 20, 0, 0}}));
}

TEST(EntityManager, MaterialiserWithoutKnownRowsGoesAlone) {
  for (const auto& rows : {RetailOptional<SubJAttachmentRuntime>::unresolved(),
                           RetailOptional<SubJAttachmentRuntime>::known(std::nullopt), attached({})}) {
    EntityManager m;
    Entity materialiser = make(10, entity_type::MATERIALISER);
    materialiser.sub_j_runtime = rows;
    m.append_live_entity(materialiser);
    m.append_live_entity(waiting_child(11));
    m.queue_actor_deferred_destroy(10);
    EXPECT_EQ(m.cleanup_pending_actor_deferred_destroys(), Ids{10});
    EXPECT_EQ(store_ids(m), Ids{11});
    EXPECT_EQ(m.find_entity(11)->state_flags.value & PENDING, 0u);
  }
}

TEST(EntityManager, OrdinaryQueuedActorsLeaveInStoreOrder) {
  EntityManager m;
  for (std::uint32_t id : {1, 2, 3, 4, 5}) m.append_live_entity(make(id));
  for (std::uint32_t id : {4, 2, 5}) m.queue_actor_deferred_destroy(id);
  EXPECT_EQ(m.cleanup_pending_actor_deferred_destroys(), (Ids{2, 4, 5}));
  EXPECT_EQ(store_ids(m), (Ids{1, 3}));
}

TEST(EntityManager, RemovalDeletesTheIdsFromEverySideTable) {
  EntityManager m;
  for (std::uint32_t id : {1, 2, 3}) m.append_live_entity(make(id));
  m.player_id = 2;
  m.dying_player_id = 2;
  m.power_up_destroy_queue = {2, 1};
  m.main_base_conversion_queue = {3, 2};
  m.factory_scientist_queue = {2};
  m.actor_terminal_queue = {1, 2, 3};
  m.radial_watch_ids = {3, 2, 1};
  m.initial_people_records = {{1}, {2}, {3}};
  const auto output = [](std::uint32_t id) {
    FactoryConvertedOutputRecord r;
    r.entity_id = id;
    return r;
  };
  const auto materialiser = [](std::uint32_t id) {
    FactoryMaterialiserRecord r;
    r.entity_id = id;
    return r;
  };
  m.factory_converted_outputs = {output(2), output(3)};
  m.factory_output_materialisers = {materialiser(1), materialiser(2)};
  m.class0_runtimes = {{1, {}}, {2, {}}};
  // A link is gone with either of its entities.
  m.materialiser_links = {{2, 3, 0, 0}, {1, 2, 0, 0}, {1, 3, 0, 0}};

  m.remove_live_entity_ids(Ids{2, 99});

  EXPECT_EQ(store_ids(m), (Ids{1, 3}));
  EXPECT_EQ(m.player_id, 2u);  // the player's own removal clears this
  EXPECT_FALSE(m.dying_player_id);
  EXPECT_EQ(m.power_up_destroy_queue, Ids{1});
  EXPECT_EQ(m.main_base_conversion_queue, Ids{3});
  EXPECT_TRUE(m.factory_scientist_queue.empty());
  EXPECT_EQ(m.actor_terminal_queue, (Ids{1, 3}));
  EXPECT_EQ(m.radial_watch_ids, (Ids{3, 1}));
  EXPECT_EQ(m.initial_people_records, (std::vector<InitialPersonRecord>{{1}, {3}}));
  EXPECT_EQ(m.factory_converted_outputs, std::vector{output(3)});
  EXPECT_EQ(m.factory_output_materialisers, std::vector{materialiser(1)});
  EXPECT_EQ(m.class0_runtimes.size(), 1u);
  EXPECT_TRUE(m.class0_runtimes.contains(1));
  EXPECT_EQ(m.materialiser_links, (std::vector<MaterialiserLink>{{1, 3, 0, 0}}));
}

TEST(EntityManager, RemovingManyIdsAtOnceKeepsTheSurvivorsInOrder) {
  EntityManager m;
  Ids doomed;
  for (std::uint32_t id = 0; id < 100; ++id) {
    m.append_live_entity(make(id));
    if (id % 3 != 0) doomed.push_back(99 - id);
  }
  m.remove_live_entity_ids(doomed);
  Ids survivors;
  for (std::uint32_t id = 0; id < 100; ++id) {
    if ((99 - id) % 3 == 0) survivors.push_back(id);
  }
  EXPECT_EQ(store_ids(m), survivors);
}

// A walk that keeps store places between two readings relies on the count
// moving whenever an entity leaves, and on an assigned store never reading
// as the one it replaced.
TEST(EntityManager, ReportsTheEntitiesThatLeftItAndIdsAppendedTwice) {
  EntityManager m;
  for (const std::uint32_t id : {1u, 2u, 3u, 4u, 5u}) m.append_live_entity(make(id));
  EXPECT_EQ(m.removals(), 0u);
  EXPECT_EQ(m.repeated_ids(), 0u);

  const Ids none = {7, 8};
  m.remove_live_entity_ids(none);
  EXPECT_EQ(m.removals(), 0u) << "ids of no entity remove nothing";
  const Ids two = {4, 2, 9};
  m.remove_live_entity_ids(two);
  EXPECT_EQ(m.removals(), 2u);
  m.queue_actor_deferred_destroy(5);
  EXPECT_EQ(m.cleanup_pending_actor_deferred_destroys(), Ids{5});
  EXPECT_EQ(m.removals(), 3u) << "the end-of-frame cleanup";

  m.append_live_entity(make(6));
  EXPECT_EQ(m.removals(), 3u) << "an append moves no place";
  EXPECT_EQ(m.repeated_ids(), 0u);
  m.append_live_entity(make(3));
  EXPECT_EQ(m.repeated_ids(), 1u) << "id 3 has two places now";

  EntityManager fork = m.fork_for_main_base_abort_transaction();
  EXPECT_EQ(fork.removals(), m.removals()) << "a copy is the same store";
  EXPECT_EQ(fork.repeated_ids(), 1u);
  EntityManager other;
  other.append_live_entity(make(1));
  const std::uint64_t before = other.removals();
  other = fork;
  EXPECT_GT(other.removals(), before);
  EXPECT_GT(other.removals(), fork.removals()) << "an assigned store reads as neither";
  const std::uint64_t assigned = other.removals();
  other = std::move(fork);
  EXPECT_GT(other.removals(), assigned) << "nor does a store moved in";
}

TEST(EntityManager, PowerUpsAreMarkedAndQueuedOnce) {
  EntityManager m;
  for (std::uint32_t id : {5, 6, 7}) m.append_live_entity(make(id, entity_type::POWER_UP));
  m.append_live_entity(make(8));
  m.power_up_destroy_queue = {7};
  m.queue_power_up_destroys(Ids{6});
  m.queue_power_up_destroys(Ids{6});
  EXPECT_EQ(m.power_up_destroy_queue, (Ids{7, 5}));
  EXPECT_EQ(m.find_entity(5)->state_flags, (RetailStateWord{PENDING, 0x166000}));
  EXPECT_EQ(m.find_entity(6)->state_flags, make(6).state_flags);
  EXPECT_EQ(m.find_entity(7)->state_flags, make(7).state_flags);
  EXPECT_TRUE(EntityManager::is_power_up_destroy_pending(m.power_up_destroy_queue, 5));
  EXPECT_FALSE(EntityManager::is_power_up_destroy_pending(m.power_up_destroy_queue, 6));
}

TEST(EntityManager, PlayerLeavesWithItsHold) {
  EntityManager m;
  Entity player = make(1, entity_type::PLAYER_CRAFT);
  player.sub_j_runtime = attached({5, 4});
  m.append_live_entity(make(4));
  m.append_live_entity(player);
  m.append_live_entity(make(5));
  m.append_live_entity(make(6));
  m.player_id = 1;
  m.beam_timer_ms = -80;
  m.materialiser_links = {{7, 4, 0, 0}, {6, 8, 0, 0}, {30, 31, 0, 0}};

  EXPECT_EQ(m.remove_player_and_attached_entities(), PlayerRemovalOutcome::Removed);
  EXPECT_EQ(store_ids(m), Ids{6});
  EXPECT_FALSE(m.player_id);
  EXPECT_EQ(m.beam_timer_ms, 0);
  // Kept while either end is still in the store.
  EXPECT_EQ(m.materialiser_links, (std::vector<MaterialiserLink>{{6, 8, 0, 0}}));
}

TEST(EntityManager, PlayerRemovalReportsWhatStoppedIt) {
  struct Case {
    std::optional<std::uint32_t> player_id;
    RetailOptional<SubJAttachmentRuntime> hold;
    PlayerRemovalOutcome outcome;
    Ids remaining;
  };
  const Case cases[] = {
      {std::nullopt, attached({2}), PlayerRemovalOutcome::NoPlayer, {1, 2}},
      {9, attached({2}), PlayerRemovalOutcome::PlayerEntityMissing, {1, 2}},
      {1, {}, PlayerRemovalOutcome::AttachmentsUnresolved, {1, 2}},
      {1, RetailOptional<SubJAttachmentRuntime>::known(std::nullopt), PlayerRemovalOutcome::Removed, {2}},
  };
  for (const Case& c : cases) {
    EntityManager m;
    Entity player = make(1, entity_type::PLAYER_CRAFT);
    player.sub_j_runtime = c.hold;
    m.append_live_entity(player);
    m.append_live_entity(make(2));
    m.player_id = c.player_id;
    m.beam_timer_ms = 80;
    EXPECT_EQ(m.remove_player_and_attached_entities(), c.outcome);
    EXPECT_EQ(store_ids(m), c.remaining);
    const bool removed = c.outcome == PlayerRemovalOutcome::Removed;
    EXPECT_EQ(m.player_id, removed ? std::nullopt : c.player_id);
    EXPECT_EQ(m.beam_timer_ms, removed ? 0 : 80);
  }
}

TEST(EntityManager, CensusCountsLivingCapabilitiesAndFactoryOccupancy) {
  const auto body = [](std::uint32_t state, std::uint32_t capabilities) {
    Entity e = make(1);
    e.state_flags.value = state;
    e.capability_flags = capabilities;
    return e;
  };
  std::vector<Entity> world = {
      body(1, 0x4000 | 0x20 | 0x200),
      body(0x4001, 0x4000),  // dead: not counted, but its factory is
      body(0, 0x8),          // state value 0: not counted
      body(1, 0x8 | 0x400 | 0x1),
      body(1, 0x3),  // mask 0x1 and mask 0x2 each on their own
  };
  world[1].factory_production = FactoryProductionRecord{.counter = 5, .first_animation_channel = true};
  world[3].factory_production = FactoryProductionRecord{.counter = 9, .assignments = {{{4, 3}}}};

  const EntityCensus census = EntityManager::fun_0042e210_bucket_counts(world);
  EXPECT_EQ(census.leading_word, 0u);
  EXPECT_EQ(census.buckets, (std::array<std::int32_t, 13>{1, 1, 0, 0, 1, 1 + 5 + 3, 0, 2, 1, 0, 0, 0, 1}));

  // The factory sum stops at the limits.
  std::vector<Entity> factories(2, body(0, 0));
  for (Entity& f : factories)
    f.factory_production = FactoryProductionRecord{.counter = 0x7FFFFFFF, .first_animation_channel = true};
  EXPECT_EQ(EntityManager::fun_0042e210_bucket_counts(factories).bucket(6), std::numeric_limits<std::int32_t>::max());
  for (Entity& f : factories) f.factory_production->counter = 0x80000000;
  EXPECT_EQ(EntityManager::fun_0042e210_bucket_counts(factories).bucket(6), std::numeric_limits<std::int32_t>::min());
}

TEST(EntityManager, UnclaimedAnimationsAdvance) {
  EntityManager m;
  m.animation_claim_stamp = 3;
  actor_animation::ActorAnimationController clock;
  clock.countdown_millis = 50;
  clock.reload_millis = 50;
  const auto animated = [&](std::uint32_t id) {
    Entity e = make(id);
    e.actor_animation_runtime = RetailOptional<actor_animation::ActorAnimationController>::known(clock);
    return e;
  };
  m.append_live_entity(animated(1));  // claimed this frame
  m.append_live_entity(animated(2));  // claimed in an earlier frame
  Entity gone = animated(3);
  gone.live = 0;
  m.append_live_entity(gone);
  Entity remote = animated(4);
  remote.network_body = NetworkBody{};
  m.append_live_entity(remote);
  m.append_live_entity(make(5));  // no controller known
  Entity linked = animated(6);
  linked.actor_animation_runtime.known_value()->value().linked_handle = 1;
  m.append_live_entity(linked);
  Entity held = animated(7);
  held.actor_animation_runtime.known_value()->value().forced_stop = 1;
  m.append_live_entity(held);
  m.append_live_entity(animated(8));

  const AnimationClaim claims[] = {{(3ull << 32) + 1, 1}, {(2ull << 32) + 2, 2}};
  m.advance_unclaimed_actor_animations(20000, claims);
  for (std::uint32_t id : {1, 2, 3, 4, 6, 7, 8}) {
    const bool advanced = id == 2 || id == 8;
    EXPECT_EQ(m.find_entity(id)->actor_animation_runtime.known_value()->value().countdown_millis, advanced ? 30 : 50)
        << id;
  }
}

TEST(EntityManager, AttractCraftIsTheFirstLiveFlyingCraft) {
  EntityManager m;
  Entity grounded = make(1, entity_type::PLAYER_CRAFT);
  Entity parked = make(2, entity_type::PLAYER_CRAFT);
  parked.flyer = FlyerRecord{46};
  parked.live = 0;
  Entity flying = make(3, entity_type::PLAYER_CRAFT);
  flying.flyer = FlyerRecord{46};
  Entity second = flying;
  second.id = 4;
  for (const Entity& e : {grounded, parked, flying, second}) m.append_live_entity(e);
  EXPECT_EQ(attract_craft::attract_craft_id(m), std::nullopt);
  m.attract_craft_enabled = true;
  EXPECT_EQ(attract_craft::attract_craft_id(m), 3u);
}

TEST(EntityManager, TheNextIdMovesPastTheIdTakenAndSkipsZeroOnTheWrap) {
  struct Case {
    std::uint32_t taken;
    std::uint32_t next;
  };
  for (const Case c : {Case{5, 6}, Case{0, 1}, Case{0xFFFFFFFE, 0xFFFFFFFF}, Case{0xFFFFFFFF, 1}}) {
    EntityManager m;
    m.next_entity_id = 100;  // the id taken decides, not the counter's old value
    m.advance_next_entity_id_past(c.taken);
    EXPECT_EQ(m.next_entity_id, c.next) << c.taken;
    EXPECT_EQ(m.take_next_entity_id(), c.next) << c.taken;
  }
}

TEST(EntityManager, ForkCopiesTheWholeStore) {
  EntityManager live;
  live.lease_high_word = 3;
  for (std::uint32_t id = 1; id <= 6; ++id) live.append_live_entity(make(id));
  live.next_entity_id = 7;
  live.queue_actor_deferred_destroy(6);
  live.radial_watch_ids = {2, 3};
  EntityManager fork = live.fork_for_main_base_abort_transaction();
  EXPECT_EQ(store_ids(fork), store_ids(live));
  EXPECT_EQ(fork.lease_high_word, 3u);
  EXPECT_EQ(fork.take_next_entity_id(), live.take_next_entity_id());
  fork.find_entity(2)->live = 0;
  fork.radial_watch_ids.push_back(5);
  EXPECT_EQ(fork.cleanup_pending_actor_deferred_destroys(), Ids{6});
  EXPECT_EQ(live.find_entity(2)->live, 1);
  EXPECT_EQ(live.radial_watch_ids, (Ids{2, 3}));
  EXPECT_EQ(store_ids(live), (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(live.actor_terminal_queue, Ids{6});
}

// Ids drawn from a small pool so that duplicates, the id 0, the top id and ids
// that crowd one hash bucket all turn up; plus ids that never do.
constexpr std::array<std::uint32_t, 12> kIdPool = {0,       1,       2,       3,          4,          5,
                                                   0x10000, 0x20000, 0x30000, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
constexpr std::array<std::uint32_t, 3> kNeverStored = {6, 0x40000, 0x7FFFFFFF};

// Every lookup must answer what a scan of the store in order answers.
void expect_lookups_match_a_scan(EntityManager& m, std::string_view after) {
  const auto scan = [&](std::uint32_t id) -> const Entity* {
    for (const Entity& e : m.entities()) {
      if (e.id == id) return &e;
    }
    return nullptr;
  };
  for (const auto& ids : {std::span<const std::uint32_t>(kIdPool), std::span<const std::uint32_t>(kNeverStored)}) {
    for (const std::uint32_t id : ids) {
      EXPECT_EQ(std::as_const(m).find_entity(id), scan(id)) << "id " << id << " after " << after;
      EXPECT_EQ(m.find_entity(id), scan(id)) << "id " << id << " after " << after;
    }
  }
  // The store's packed places stand beside its entities, one each, as each
  // packs its own. A stored entity reads its word from the store, so the
  // place is packed again apart from it, by an entity that is not stored.
  const std::span<const std::uint64_t> places = std::as_const(m).raw_positions();
  ASSERT_EQ(places.size(), m.entities().size()) << "after " << after;
  for (std::size_t i = 0; i < places.size(); ++i) {
    Entity unstored;
    unstored.position = m.entities()[i].position.world();
    EXPECT_EQ(places[i], unstored.position_raw()) << "place " << i << " after " << after;
    EXPECT_EQ(m.entities()[i].position_raw(), unstored.position_raw()) << "place " << i << " after " << after;
  }
  // So do the family words, each as its entity's blocks make it.
  const std::span<const std::uint64_t> families = std::as_const(m).family_words();
  ASSERT_EQ(families.size(), m.entities().size()) << "after " << after;
  for (std::size_t i = 0; i < families.size(); ++i) {
    EXPECT_EQ(families[i], family_word_of(m.entities()[i])) << "family word " << i << " after " << after;
  }
}

constexpr std::size_t kFamilyBoxes = std::tuple_size_v<decltype(FAMILY_BOXES)>;

// Calls `apply` with the member pointer of family block `which`.
template <class F>
void with_family_block(std::size_t which, F&& apply) {
  std::size_t i = 0;
  std::apply([&](auto... member) { ((i++ == which % kFamilyBoxes ? apply(member) : void()), ...); }, FAMILY_BOXES);
}

// Gives `e` or takes from it a family block, in one of the ways a block can
// come or go: emplaced, assigned a value or an optional, reset, assigned
// none, moved out into `other`, swapped with `other`'s, or the whole record
// assigned (copied or moved) from a copy of itself with the block changed.
void write_a_family_block(Entity& e, Entity& other, std::size_t way, std::size_t which) {
  with_family_block(which, [&](auto member) {
    auto& box = e.*member;
    auto& other_box = other.*member;
    using Block = typename std::remove_reference_t<decltype(box)>::value_type;
    switch (way % 11) {
      case 0: box.emplace(); break;
      case 1: box = Block{}; break;
      case 2: box = std::optional<Block>(Block{}); break;
      case 3: box.reset(); break;
      case 4: box = std::nullopt; break;
      case 5: box = std::optional<Block>(); break;
      case 6: other_box = std::move(box); break;
      case 7: {
        auto taken = std::move(box);
        if (taken) other_box.emplace();
        break;
      }
      case 8: box.swap(other_box); break;
      case 9: std::swap(box, other_box); break;
      default: {
        Entity changed = e;
        if (changed.*member) {
          (changed.*member).reset();
        } else {
          (changed.*member).emplace();
        }
        if (way % 2 == 0) {
          e = changed;
        } else {
          e = std::move(changed);
        }
        break;
      }
    }
  });
}

TEST(EntityManager, LookupsPlacesAndFamilyWordsMatchTheStoreThroughRandomAppendsWritesRemovalsForksAndRestores) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto any_id = [&] { return kIdPool[pick(kIdPool.size())]; };
    // Inside the world, beyond the wrap, and far enough out to saturate.
    const auto any_coordinate = [&] {
      const float far = pick(8) == 0 ? 1.0e7f : 300.0f;
      return std::uniform_real_distribution<float>(-far, far)(rng);
    };
    const auto any_place = [&] { return std::array<float, 3>{any_coordinate(), any_coordinate(), any_coordinate()}; };
    EntityManager m;
    std::vector<EntityManager> saved;
    std::int32_t serial = 0;
    for (int step = 0; step < 80; ++step) {
      std::string_view op;
      switch (pick(11)) {
        case 0:
        case 1:
        case 2: {
          op = "append";
          for (std::size_t n = 1 + pick(12); n > 0; --n) {
            Entity e = make(any_id());
            e.mass = ++serial;  // tells duplicates apart
            e.position = any_place();
            if (pick(4) == 0) e.state_flags.known_mask |= PENDING;
            if (pick(3) == 0) with_family_block(pick(kFamilyBoxes), [&](auto member) { (e.*member).emplace(); });
            m.append_live_entity(std::move(e));
          }
          break;
        }
        case 3: {
          op = "remove";
          Ids ids;
          for (std::size_t n = pick(4); n > 0; --n) ids.push_back(any_id());
          ids.push_back(kNeverStored[0]);
          m.remove_live_entity_ids(ids);
          break;
        }
        case 4: {
          op = "cleanup";
          if (pick(2) == 0) {
            // Its own id: a materialiser behind an older entity of the same id is another story.
            const auto proxy_id = 0x50000 + static_cast<std::uint32_t>(++serial);
            Entity proxy = make(proxy_id, entity_type::MATERIALISER);
            proxy.sub_j_runtime = attached({any_id(), any_id()});
            m.append_live_entity(std::move(proxy));
            m.queue_actor_deferred_destroy(proxy_id);
          }
          for (std::size_t n = pick(4); n > 0; --n) m.queue_actor_deferred_destroy(any_id());
          m.cleanup_pending_actor_deferred_destroys();
          break;
        }
        case 5: {
          op = "player removal";
          const std::uint32_t id = any_id();
          Entity player = make(id, entity_type::PLAYER_CRAFT);
          player.sub_j_runtime = attached({any_id()});
          m.append_live_entity(std::move(player));
          m.player_id = id;
          m.remove_player_and_attached_entities();
          break;
        }
        case 6: {
          op = "fork";
          saved.push_back(m.fork_for_main_base_abort_transaction());
          if (pick(2) == 0) std::swap(m, saved.back());
          break;
        }
        case 7: {
          op = "restore";
          if (saved.empty()) continue;
          const std::size_t at = pick(saved.size());
          if (pick(2) == 0) {
            m = saved[at];
          } else {
            m = std::move(saved[at]);
            saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
        }
        case 8: {
          op = "place writes";
          const std::span<Entity> all = m.entities();
          if (all.empty()) continue;
          Entity& e = all[pick(all.size())];
          switch (pick(6)) {
            case 0: e.position = any_place(); break;
            case 1: {
              const std::size_t lane = pick(3);
              e.position.set(lane, any_coordinate());
              break;
            }
            case 2: e.set_position_raw(std::uint64_t{rng()} << 32 | rng()); break;
            case 3: e.set_motion_raw(std::uint64_t{rng()} << 32 | rng(), rng()); break;
            case 4: {
              Entity elsewhere = e;
              elsewhere.position = any_place();
              e = std::move(elsewhere);
              break;
            }
            case 5: std::swap(e.position, all[pick(all.size())].position); break;
          }
          // A copy is not stored: what it is told leaves the store as it was.
          Entity copy = all[pick(all.size())];
          copy.position = any_place();
          copy.position.set(1, any_coordinate());
          break;
        }
        case 9:
        case 10: {
          op = "family block writes";
          const std::span<Entity> all = m.entities();
          if (all.empty()) continue;
          for (std::size_t n = 1 + pick(4); n > 0; --n) {
            Entity unstored = make(kNeverStored[0]);
            Entity& other = pick(3) == 0 ? unstored : all[pick(all.size())];
            write_a_family_block(all[pick(all.size())], other, pick(11), pick(kFamilyBoxes));
          }
          // A copy is not stored: its blocks leave the store's words as they were.
          Entity copy = all[pick(all.size())];
          Entity spare = make(kNeverStored[1]);
          write_a_family_block(copy, spare, pick(11), pick(kFamilyBoxes));
          break;
        }
      }
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
      expect_lookups_match_a_scan(m, op);
      for (EntityManager& other : saved) expect_lookups_match_a_scan(other, "a change to another store");
      if (HasFailure()) return;
    }
  }
}

// Stores filled and written on two threads at once, as a level is prepared
// beside the one in play: each box writes its own store's word, however the
// other stores grow, move and go meanwhile.
TEST(EntityManager, StoresWrittenOnTwoThreadsAtOnceEachKeepTheirOwnFamilyWords) {
  const auto fill_and_write = [](std::uint32_t seed, EntityManager& kept) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 20; ++round) {
      EntityManager m;
      for (std::uint32_t id = 1; id <= 40; ++id) m.append_live_entity(make(id));
      for (int n = 0; n < 200; ++n) {
        Entity& e = m.entities()[pick(m.entities().size())];
        Entity unstored = make(kNeverStored[0]);
        write_a_family_block(e, unstored, pick(11), pick(kFamilyBoxes));
      }
      if (round % 5 == 0) m.remove_live_entity_ids(Ids{1, 2, 3});
      kept = std::move(m);
    }
  };
  EntityManager first;
  EntityManager second;
  {
    std::jthread other(fill_and_write, 2u, std::ref(second));
    fill_and_write(1u, first);
  }
  expect_lookups_match_a_scan(first, "writes on two threads");
  expect_lookups_match_a_scan(second, "writes on two threads");
}

TEST(EntityManager, LookupsStayExactAsTheStoreGrowsLarge) {
  EntityManager m;
  for (std::uint32_t i = 0; i < 5000; ++i) m.append_live_entity(make(i * 0x10000 + (i & 1)));
  for (std::uint32_t i = 0; i < 5000; i += 97) {
    const std::uint32_t id = i * 0x10000 + (i & 1);
    ASSERT_NE(m.find_entity(id), nullptr) << id;
    EXPECT_EQ(m.find_entity(id), &m.entities()[i]) << id;
    EXPECT_EQ(m.find_entity(id + 2), nullptr) << id + 2;
  }
  Ids odd;
  for (std::uint32_t i = 1; i < 5000; i += 2) odd.push_back(i * 0x10000 + 1);
  m.remove_live_entity_ids(odd);
  ASSERT_EQ(m.entities().size(), 2500u);
  for (std::uint32_t i = 0; i < 5000; i += 7) {
    const std::uint32_t id = i * 0x10000 + (i & 1);
    EXPECT_EQ(m.find_entity(id), i % 2 == 0 ? &m.entities()[i / 2] : nullptr) << id;
  }
}

// Asking for records and their blocks ahead reads only within the store and
// changes nothing, whatever blocks the records hold and wherever the walk is.
TEST(EntityManager, AskingForRecordsAheadStaysInTheStoreAndChangesNothing) {
  EntityManager m;
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
    prefetch_record(m.entities(), at);
    prefetch_record_blocks(m.entities(), at);
  }
  Entity plain = make(1);
  Entity blocks = make(2);
  blocks.type12_runtime.emplace();
  blocks.intro2_type8_runtime.emplace();
  blocks.rolling_boulder.emplace();
  blocks.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::HiveRadial>(
                                  HiveRadialTaskState{7}));
  m.append_live_entity(plain);
  m.append_live_entity(blocks);
  m.append_live_entity(make(3));
  const std::vector<Entity> before(m.entities().begin(), m.entities().end());
  const std::vector<std::uint64_t> words(m.family_words().begin(), m.family_words().end());
  for (std::size_t at = 0; at < m.entities().size() + 3; ++at) {
    prefetch_record(m.entities(), at);
    prefetch_record_blocks(m.entities(), at);
  }
  EXPECT_TRUE(std::ranges::equal(m.entities(), before));
  EXPECT_TRUE(std::ranges::equal(m.family_words(), words));
  EXPECT_EQ(m.find_entity(2), &m.entities()[1]);
}

// A check of one row of the metadata table: the row's mass is 100. It counts
// how often it reads a row.
int metadata_reads = 0;
bool mass_is_100(const EntityTypeRuntimeMetadata& row) {
  ++metadata_reads;
  return row.mass == 100;
}

// What a derived row is worked out from: the row's mass. Counted like the checks.
int mass_of(std::size_t, const EntityTypeRuntimeMetadata& row) {
  ++metadata_reads;
  return row.mass;
}

TypeMetadataTable one_row_of_mass_100() {
  EntityTypeRuntimeMetadata row;
  row.mass = 100;
  return TypeMetadataTable(std::vector<EntityTypeRuntimeMetadata>{row});
}

// A row that passed a check is not read again while nothing changes; every
// way of changing the table is seen by the next check.
TEST(TypeMetadataTable, AChecksAnswerLastsUntilTheTableChanges) {
  {
    const TypeMetadataTable table = one_row_of_mass_100();
    metadata_reads = 0;
    EXPECT_TRUE(table.passes(0, &mass_is_100));
    EXPECT_EQ(table[0].mass, 100);
    EXPECT_TRUE(table.passes(0, &mass_is_100));
    EXPECT_EQ(metadata_reads, 1);
    EXPECT_FALSE(table.passes(1, &mass_is_100));
  }
  struct Case {
    const char* what;
    void (*change)(TypeMetadataTable&);
  };
  const Case CASES[] = {
      {"a row written by index", [](TypeMetadataTable& t) { t[0].mass = 1; }},
      {"a row written by at", [](TypeMetadataTable& t) { t.at(0).mass = 1; }},
      {"the first row written", [](TypeMetadataTable& t) { t.front().mass = 1; }},
      {"the last row written", [](TypeMetadataTable& t) { t.back().mass = 1; }},
      {"a row written through an iterator", [](TypeMetadataTable& t) { t.begin()->mass = 1; }},
      {"a row written in a walk",
       [](TypeMetadataTable& t) {
         for (EntityTypeRuntimeMetadata& row : t) row.mass = 1;
       }},
      {"a row written through its data", [](TypeMetadataTable& t) { t.data()[0].mass = 1; }},
      {"a row written through the rows", [](TypeMetadataTable& t) { t.rows()[0].mass = 1; }},
      {"a row written through the rows as a vector",
       [](TypeMetadataTable& t) {
         std::vector<EntityTypeRuntimeMetadata>& rows = t;
         rows[0].mass = 1;
       }},
      {"the rows assigned", [](TypeMetadataTable& t) { t.assign(1, EntityTypeRuntimeMetadata{}); }},
      {"the rows replaced", [](TypeMetadataTable& t) { t = std::vector<EntityTypeRuntimeMetadata>(1); }},
      {"the table replaced by a copy",
       [](TypeMetadataTable& t) {
         const TypeMetadataTable other(std::vector<EntityTypeRuntimeMetadata>(1));
         t = other;
       }},
      {"the table replaced by a moved one",
       [](TypeMetadataTable& t) { t = TypeMetadataTable(std::vector<EntityTypeRuntimeMetadata>(1)); }},
      {"the rows cleared and one added",
       [](TypeMetadataTable& t) {
         t.clear();
         t.push_back(EntityTypeRuntimeMetadata{});
       }},
      {"the rows emptied and one made",
       [](TypeMetadataTable& t) {
         t.resize(0);
         t.emplace_back();
       }},
  };
  for (const Case& c : CASES) {
    TypeMetadataTable table = one_row_of_mass_100();
    ASSERT_TRUE(std::as_const(table).passes(0, &mass_is_100)) << c.what;
    ASSERT_EQ(std::as_const(table).derived<int>(0, &mass_of), 100) << c.what;
    c.change(table);
    EXPECT_FALSE(std::as_const(table).passes(0, &mass_is_100)) << c.what;
    EXPECT_EQ(std::as_const(table).derived<int>(0, &mass_of), std::as_const(table)[0].mass) << c.what;
  }
}

// A second check, so that one row can be the key of two answers.
bool mass_is_even(const EntityTypeRuntimeMetadata& row) {
  ++metadata_reads;
  return row.mass % 2 == 0;
}

// The frames of one world ask a dozen checks in turn: each is read once while
// the table stands, more than the memo holds still answer right, and a change
// to any one row makes every kept answer be worked out again.
TEST(TypeMetadataTable, ManyChecksAskedInTurnAreKeptAndAllForgottenOnAChange) {
  constexpr std::size_t ROWS = 12;
  EntityTypeRuntimeMetadata row;
  row.mass = 100;
  TypeMetadataTable table(std::vector<EntityTypeRuntimeMetadata>(ROWS, row));
  const auto ask_all = [&](TypeMetadataTable::RowCheck check) {
    for (std::size_t type = 0; type < ROWS; ++type) {
      EXPECT_EQ(std::as_const(table).passes(type, check), std::as_const(table)[type].mass == 100) << type;
    }
  };

  metadata_reads = 0;
  for (int round = 0; round < 3; ++round) ask_all(&mass_is_100);
  EXPECT_EQ(metadata_reads, static_cast<int>(ROWS)) << "a dozen answers kept at once";

  // Two checks over every row are more keys than are kept: the answers stay right.
  for (int round = 0; round < 3; ++round) {
    ask_all(&mass_is_100);
    for (std::size_t type = 0; type < ROWS; ++type) EXPECT_TRUE(std::as_const(table).passes(type, &mass_is_even));
  }

  // A full memo, then one row spoiled: that row fails, the others are read again.
  ask_all(&mass_is_100);
  table[5].mass = 99;
  metadata_reads = 0;
  ask_all(&mass_is_100);
  EXPECT_EQ(metadata_reads, static_cast<int>(ROWS));
  EXPECT_FALSE(std::as_const(table).passes(5, &mass_is_100));
  EXPECT_FALSE(std::as_const(table).passes(5, &mass_is_even));

  // Mended, it passes again and is kept.
  table[5].mass = 100;
  EXPECT_TRUE(std::as_const(table).passes(5, &mass_is_100));
  metadata_reads = 0;
  EXPECT_TRUE(std::as_const(table).passes(5, &mass_is_100));
  EXPECT_EQ(metadata_reads, 0);
}

// A second answer worked out from a row, of another shape: the row's type and mass.
struct TypeAndMass {
  std::size_t type = 0;
  std::uint16_t mass = 0;
  friend constexpr bool operator==(const TypeAndMass&, const TypeAndMass&) = default;
};
TypeAndMass type_and_mass(std::size_t type, const EntityTypeRuntimeMetadata& row) {
  ++metadata_reads;
  return {type, row.mass};
}

// Derived answers are kept per row and per way of working them out: each is
// worked out once while the table stands, more of them than are kept still
// answer right, a row changed gives its new answer, and a row is known as the
// table's own only by where it lies.
TEST(TypeMetadataTable, ADerivedAnswerIsWorkedOutOnceUntilTheTableChanges) {
  constexpr std::size_t ROWS = 12;
  TypeMetadataTable table = TypeMetadataTable::Rows(ROWS);
  for (std::size_t type = 0; type < ROWS; ++type) table[type].mass = static_cast<std::uint16_t>(10 * type);
  const TypeMetadataTable& rows = table;

  metadata_reads = 0;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(rows.derived<int>(3, &mass_of), 30);
    EXPECT_EQ(rows.derived<TypeAndMass>(3, &type_and_mass), (TypeAndMass{3, 30}));
    EXPECT_EQ(rows.derived<int>(4, &mass_of), 40);
  }
#ifdef NDEBUG
  EXPECT_EQ(metadata_reads, 3);
#endif

  for (int round = 0; round < 2; ++round) {
    for (std::size_t type = 0; type < ROWS; ++type) {
      EXPECT_EQ(rows.derived<int>(type, &mass_of), static_cast<int>(10 * type)) << type;
      EXPECT_EQ(rows.derived<TypeAndMass>(type, &type_and_mass), (TypeAndMass{type, rows[type].mass})) << type;
    }
  }

  table[4].mass = 7;
  EXPECT_EQ(rows.derived<int>(4, &mass_of), 7);
  EXPECT_EQ(rows.derived<TypeAndMass>(4, &type_and_mass), (TypeAndMass{4, 7}));
  EXPECT_EQ(rows.derived<int>(3, &mass_of), 30);

  EXPECT_EQ(rows.type_of(rows[0]), 0u);
  EXPECT_EQ(rows.type_of(rows[ROWS - 1]), ROWS - 1);
  const EntityTypeRuntimeMetadata copy = rows[4];
  EXPECT_EQ(rows.type_of(copy), std::nullopt);
  EXPECT_EQ(TypeMetadataTable{}.type_of(copy), std::nullopt);
}

#ifndef NDEBUG
// A row written past the table's changing accesses would leave a kept answer
// stale: checked builds work every answer out again and stop on the difference.
TEST(TypeMetadataTable, CheckedBuildsStopOnARowChangedBehindTheTable) {
  TypeMetadataTable table = one_row_of_mass_100();
  const TypeMetadataTable& rows = table;
  ASSERT_EQ(rows.derived<int>(0, &mass_of), 100);
  const_cast<EntityTypeRuntimeMetadata&>(rows[0]).mass = 1;
  EXPECT_THROW(rows.derived<int>(0, &mass_of), qel_core::FatalStop);
}
#endif

}  // namespace
}  // namespace qel_game::entity::entity_manager_test
