#include "qel_game/families/common/search_attack.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::search_attack::search_attack_test {

using K = SearchAttackSelectionErrorKind;

SearchAttackCandidate candidate(std::uint32_t id, std::uint16_t x, std::uint32_t type = 12) {
  SearchAttackCandidate c;
  c.capability = RetailRuntimeValue<std::uint32_t>::known(0x10);
  c.state_word = {0x1, 0xFFFFFFFFu};
  c.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  c.attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(0);
  c.id = id;
  c.entity_type = type;
  c.position = {x, 0, 0};
  return c;
}

std::expected<SearchAttackOutcome, SearchAttackSelectionError> select(const std::vector<SearchAttackCandidate>& list,
                                                                      std::uint32_t radius, std::uint32_t filter = 0) {
  return select_search_attack_target({&list[0], list, radius, filter});
}

TEST(SelectSearchAttackTarget, TheNearestWinsTiesKeepTheEarlierAndRadiusZeroIsUnbounded) {
  std::vector<SearchAttackCandidate> list = {candidate(1, 1000), candidate(2, 1400), candidate(3, 600),
                                             candidate(4, 1300)};
  // 4 is nearest (300); without it 2 and 3 tie at 400.
  auto r = select(list, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->target, (SearchAttackTarget{4, 300u * 300u / 4u}));
  list.pop_back();
  EXPECT_EQ(select(list, 0)->target->id, 2u);  // a tie at 400: the earlier in store order
  // A radius r admits what lies closer than 2r: 400 is within 201 but not within 200.
  EXPECT_EQ(select(list, 201)->target->id, 2u);
  const auto none = select(list, 200);
  EXPECT_TRUE(none->nothing_within_radius);
  EXPECT_EQ(none->target, std::nullopt);
  // Radius 1 takes only a candidate within one raw unit on every axis.
  std::vector<SearchAttackCandidate> close = {candidate(1, 1000), candidate(2, 1001), candidate(3, 1000)};
  EXPECT_EQ(select(close, 1)->target->id, 2u);
  // A candidate at distance 0 stays ahead of a farther one.
  std::vector<SearchAttackCandidate> zero = {candidate(1, 1000), candidate(2, 1000), candidate(3, 1200)};
  EXPECT_EQ(select(zero, 0)->target->id, 2u);
  // Alone: evaluated without a target (radius 0), nothing within the radius otherwise.
  std::vector<SearchAttackCandidate> alone = {candidate(1, 1000)};
  EXPECT_EQ(*select(alone, 0), (SearchAttackOutcome{false, std::nullopt}));
  EXPECT_EQ(*select(alone, 50), (SearchAttackOutcome{true, std::nullopt}));
}

// The distance adds the squares of all three axes, each taken across the
// wrap, however far the first axis alone leaves a candidate from the best.
TEST(SelectSearchAttackTarget, TheDistanceAddsEveryAxisAcrossTheWrap) {
  const auto at = [](std::uint32_t id, std::uint16_t x, std::uint16_t y, std::uint16_t z) {
    SearchAttackCandidate c = candidate(id, x);
    c.position = {x, y, z};
    return c;
  };
  // The owner at x 1000; 300 along x is 22,500.
  std::vector<SearchAttackCandidate> list = {at(1, 1000, 0, 0), at(2, 1300, 0, 0), at(3, 1100, 200, 200),
                                             at(4, 1000, 0, 65236)};
  // 3 ties with 2 (10,000 + 40,000 + 40,000 over 4), so 2 stays; 4 lies 300 off across the wrap of z.
  EXPECT_EQ(select(list, 0)->target, (SearchAttackTarget{2, 22500u}));
  list.push_back(at(5, 1000, 65237, 0));  // 299 below across the wrap of the height: 22,350
  EXPECT_EQ(select(list, 0)->target, (SearchAttackTarget{5, 299u * 299u / 4u}));
  // A radius of 300 admits a distance below 90,000: 3 at 89,952 along y and z
  // together, not 2 at exactly 90,000 along x.
  std::vector<SearchAttackCandidate> edge = {at(1, 1000, 0, 0), at(2, 1600, 0, 0), at(3, 1000, 400, 447)};
  EXPECT_EQ(select(edge, 300)->target, (SearchAttackTarget{3, (400u * 400u + 447u * 447u) / 4u}));
  // A radius whose square passes 2^31 wraps negative, as the first release
  // formed it: nothing is ever near enough, not even a candidate in place.
  std::vector<SearchAttackCandidate> wrapped = {at(1, 1000, 0, 0), at(2, 1000, 0, 0)};
  EXPECT_EQ(*select(wrapped, 50000), (SearchAttackOutcome{true, std::nullopt}));
}

TEST(SelectSearchAttackTarget, WhoIsSkippedAndWhoStopsTheSearch) {
  struct Case {
    const char* what;
    void (*change)(std::vector<SearchAttackCandidate>&);
    std::optional<std::uint32_t> target;  // with no error
    std::optional<SearchAttackSelectionError> error;
    std::uint32_t filter;
  };
  const Case cases[] = {
      {"dying", [](auto& l) { l[1].state_word.value = 0x4001; }, 3u, {}, 0},
      {"stateless, all known",
       [](auto& l) {
         l[1].state_word = {0, 0xFFFFFFFFu};
       },
       3u,
       {},
       0},
      {"stateless, partly known",
       [](auto& l) {
         l[1].state_word = {0, 0x4000};
       },
       {},
       SearchAttackSelectionError{K::CandidateStateUnresolved, 2},
       0},
      {"dying bit unknown",
       [](auto& l) {
         l[1].state_word = {0x1, 0x1};
       },
       {},
       SearchAttackSelectionError{K::CandidateStateUnresolved, 2},
       0},
      {"another type under filter 0", [](auto& l) { l[1].entity_type = 13; }, 3u, {}, 0},
      {"capability without the filter's bit",
       [](auto& l) { l[1].capability = RetailRuntimeValue<std::uint32_t>::known(0x20); },
       3u,
       {},
       0x10},
      {"capability unresolved",
       [](auto& l) { l[1].capability = {}; },
       {},
       SearchAttackSelectionError{K::CandidateCapabilityUnresolved, 2},
       0x10},
      {"attached to the owner 749999 µs ago",
       [](auto& l) {
         l[1].attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(1);
         l[1].attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(749999);
       },
       3u,
       {},
       0},
      {"attached to the owner exactly 750000 µs ago",
       [](auto& l) {
         l[1].attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(1);
         l[1].attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(750000);
       },
       2u,
       {},
       0},
      {"the owner attached to it recently",
       [](auto& l) {
         l[0].attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(2);
         l[0].attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(10);
       },
       3u,
       {},
       0},
      {"the owner's attachment unresolved",
       [](auto& l) { l[0].attached_entity_handle = {}; },
       {},
       SearchAttackSelectionError{K::RecentRelationUnresolved, 2},
       0},
      {"attached to the owner at an unknown age",
       [](auto& l) {
         l[1].attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(1);
         l[1].attachment_age_micros = {};
       },
       {},
       SearchAttackSelectionError{K::RecentRelationUnresolved, 2},
       0},
  };
  for (const Case& c : cases) {
    std::vector<SearchAttackCandidate> list = {candidate(1, 1000), candidate(2, 1100), candidate(3, 1500)};
    c.change(list);
    const auto r = select(list, 0, c.filter);
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error)) << c.what;
    } else {
      ASSERT_TRUE(r.has_value()) << c.what;
      ASSERT_TRUE(r->target) << c.what;
      EXPECT_EQ(r->target->id, *c.target) << c.what;
    }
  }
}

// The pick over the store by entity 1 for capability 0x10 gives what the
// pick over its list gives, and that is `target`, `error`, or nothing.
void expect_store_pick(const entity::EntityManager& store, std::uint32_t radius, std::optional<std::uint32_t> target,
                       std::optional<SearchAttackSelectionError> error, const char* what) {
  const auto in_store = select_search_attack_target_in_store(store, *store.find_entity(1), radius, 0x10);
  const std::vector<SearchAttackCandidate> list = search_attack_live_list_snapshot(store.entities());
  EXPECT_EQ(in_store, select_search_attack_target({&list[0], list, radius, 0x10})) << what;
  if (error) {
    EXPECT_EQ(in_store, std::unexpected(*error)) << what;
  } else if (target) {
    ASSERT_TRUE(in_store.has_value() && in_store->target) << what;
    EXPECT_EQ(in_store->target->id, *target) << what;
  } else {
    ASSERT_TRUE(in_store.has_value()) << what;
    EXPECT_FALSE(in_store->target) << what;
    EXPECT_EQ(in_store->nothing_within_radius, radius != 0) << what;
  }
}

// A stored entity of type 12 that is alive, settled and hangs on nothing.
entity::Entity settled_entity(std::uint32_t id) {
  entity::Entity e;
  e.id = id;
  e.entity_type = 12;
  e.state_flags = {0x1, 0xFFFFFFFFu};
  e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  return e;
}

// The pick over the store as it stands is the pick over a list taken from
// it, whichever entities the store's capability words let it pass over:
// an entity of another kind still stops the search when its state or its
// relation to the owner is not known.
TEST(SelectSearchAttackTargetInStore, PicksWhatTheListPicks) {
  using Handle = RetailRuntimeValue<std::optional<std::uint32_t>>;
  struct Case {
    const char* what;
    void (*change)(std::vector<entity::Entity>&);  // owner 1, bystander 4, targets 2 and 3
    std::uint32_t filter;
    std::optional<std::uint32_t> target;
    std::optional<SearchAttackSelectionError> error;
  };
  const Case cases[] = {
      {"the nearer of the wanted kind", [](auto&) {}, 0x10, 2u, {}},
      {"the bystander's relations unknown", [](auto& l) { l[1].attached_entity_handle = {}; }, 0x10, {},
       SearchAttackSelectionError{K::RecentRelationUnresolved, 4}},
      {"the bystander's attachment age unknown", [](auto& l) { l[1].attachment_age_micros = {}; }, 0x10, 2u, {}},
      {"the bystander attached to the owner at an unknown age",
       [](auto& l) {
         l[1].attached_entity_handle = Handle::known(1);
         l[1].attachment_age_micros = {};
       },
       0x10, {}, SearchAttackSelectionError{K::RecentRelationUnresolved, 4}},
      {"the bystander's state partly known", [](auto& l) { l[1].state_flags = {0, 0x4000}; }, 0x10, {},
       SearchAttackSelectionError{K::CandidateStateUnresolved, 4}},
      {"the owner attached to the bystander at an unknown age",
       [](auto& l) {
         l[0].attached_entity_handle = Handle::known(4);
         l[0].attachment_age_micros = {};
       },
       0x10, {}, SearchAttackSelectionError{K::RecentRelationUnresolved, 4}},
      {"the owner's attachment unresolved", [](auto& l) { l[0].attached_entity_handle = {}; }, 0x10, {},
       SearchAttackSelectionError{K::RecentRelationUnresolved, 4}},
      {"the nearer one dying", [](auto& l) { l[2].state_flags.value = 0x4001; }, 0x10, 3u, {}},
      {"the nearer one attached to the owner recently",
       [](auto& l) {
         l[2].attached_entity_handle = Handle::known(1);
         l[2].attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(10);
       },
       0x10, 3u, {}},
      {"the owner's own type, the bystander of another", [](auto&) {}, 0, 2u, {}},
      {"the owner's own type, the bystander of it", [](auto& l) { l[1].entity_type = 12; }, 0, 4u, {}},
  };
  for (const Case& c : cases) {
    std::vector<entity::Entity> entities(4);
    const std::pair<std::uint32_t, float> placed[] = {{1, 10.0f}, {4, 10.5f}, {2, 12.0f}, {3, 20.0f}};
    for (std::size_t i = 0; i < entities.size(); ++i) {
      entity::Entity& e = entities[i];
      e.id = placed[i].first;
      e.entity_type = i == 1 ? 13 : 12;
      e.position = {placed[i].second, 0.0f, 0.0f};
      e.state_flags = {0x1, 0xFFFFFFFFu};
      e.capability_flags = i >= 2 ? 0x10 : 0;
      e.attached_entity_handle = Handle::known(std::nullopt);
    }
    c.change(entities);
    entity::EntityManager store;
    for (const entity::Entity& e : entities) store.append_live_entity(e);
    const auto in_store = select_search_attack_target_in_store(store, *store.find_entity(1), 0, c.filter);
    std::vector<SearchAttackCandidate> list = search_attack_live_list_snapshot(store.entities());
    EXPECT_EQ(in_store, select_search_attack_target({&list[0], list, 0, c.filter})) << c.what;
    // Given the owner's record, the store's owner is read no more: moved
    // beside the far target and of every kind, it still finds what the list
    // holding the record does.
    entity::Entity& owner = *store.find_entity(1);
    owner.position = {19.5f, 0.0f, 0.0f};
    owner.capability_flags = 0xFFFFFFFFu;
    store.note_capability_written(1);
    EXPECT_EQ(select_search_attack_target_in_store(store, list[0], 0, c.filter), in_store) << c.what;
    EXPECT_EQ(evaluate_target_acquisition_in_store(store, list[0], 0, c.filter),
              evaluate_target_acquisition_callback(0, c.filter, list[0], list))
        << c.what;
    if (c.error) {
      EXPECT_EQ(in_store, std::unexpected(*c.error)) << c.what;
    } else {
      ASSERT_TRUE(in_store.has_value() && in_store->target) << c.what;
      EXPECT_EQ(in_store->target->id, *c.target) << c.what;
    }
  }
}

// A store of 200 entities is read a block of 64 at a time: what the search
// finds there, and where it stops, is what the list gives, across the blocks'
// edges and in the last, partial block.
TEST(SelectSearchAttackTargetInStore, ReadsALargeStoreInOrderAcrossItsBlocks) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, float>> wanted;  // store position, x
    std::optional<std::size_t> relations_unknown;       // a bystander's store position
    std::optional<std::uint32_t> target;
    std::optional<SearchAttackSelectionError> error;
    // Once stored, the entity at a store position takes a new capability
    // word and moves to x 5, and the store is told.
    std::optional<std::pair<std::size_t, std::uint32_t>> rewritten;
  };
  const Case cases[] = {
      {"either side of a block's edge, the later nearer", {{63, 30.0f}, {64, 20.0f}}, {}, 65u, {}, {}},
      {"at one distance across a block's edge", {{63, 20.0f}, {64, 20.0f}}, {}, 64u, {}, {}},
      {"the nearest in the last, partial block", {{10, 30.0f}, {199, 5.0f}}, {}, 200u, {}, {}},
      {"a bystander of unknown relations two blocks on", {{10, 5.0f}}, 130u, {},
       SearchAttackSelectionError{K::RecentRelationUnresolved, 131}, {}},
      {"none of the wanted kind", {}, {}, {}, {}, {}},
      {"made of the wanted kind two blocks on", {{10, 30.0f}}, {}, 151u, {}, std::pair{150u, 0x10u}},
      {"the nearer one made of another kind", {{10, 30.0f}, {150, 20.0f}}, {}, 11u, {}, std::pair{150u, 0x4u}},
  };
  for (const Case& c : cases) {
    entity::EntityManager store;
    for (std::uint32_t id = 1; id <= 200; ++id) {
      entity::Entity e = settled_entity(id);
      e.position = {id == 1 ? 0.0f : 100.0f, 0.0f, 0.0f};
      for (const auto& [at, x] : c.wanted) {
        if (at + 1 == id) {
          e.capability_flags = 0x10;
          e.position.set(0, x);
        }
      }
      if (c.relations_unknown && *c.relations_unknown + 1 == id) e.attached_entity_handle = {};
      store.append_live_entity(std::move(e));
    }
    if (c.rewritten) {
      const auto id = static_cast<std::uint32_t>(c.rewritten->first + 1);
      store.find_entity(id)->capability_flags = c.rewritten->second;
      store.find_entity(id)->position.set(0, 5.0f);
      store.note_capability_written(id);
    }
    expect_store_pick(store, 0, c.target, c.error, c.what);
  }
}

// A search with a radius passes over, on their places alone, the entities
// that stand no nearer than the nearest so far, but never one that could
// stop it: an entity of a state not wholly known, or of relations not known,
// stops the search wherever it stands.
TEST(SelectSearchAttackTargetInStore, PassesOverOnlyWhatCouldNotStopTheSearch) {
  constexpr std::uint32_t RADIUS = 100;  // a candidate 200 raw units off on one axis stands at it
  constexpr std::uint32_t FAR_RAW = 0x4000;
  struct Wanted {
    std::size_t at;  // store position
    std::uint32_t x_raw;
  };
  struct Case {
    const char* what;
    std::vector<Wanted> wanted;
    std::optional<std::size_t> unsettled;          // a far bystander whose dying bit is not known
    std::optional<std::size_t> relations_unknown;  // a far wanted entity of unknown attachment
    std::optional<std::uint32_t> target;
    std::optional<SearchAttackSelectionError> error;
  };
  const Case cases[] = {
      {"within the radius among far ones of the wanted kind", {{10, FAR_RAW}, {150, 150}, {199, FAR_RAW}}, {}, {},
       151u, {}},
      {"at the radius itself, not within it", {{10, 200}}, {}, {}, {}, {}},
      {"one raw unit inside the radius", {{10, 199}}, {}, {}, 11u, {}},
      {"a later nearer one wins", {{10, 150}, {100, 100}}, {}, {}, 101u, {}},
      {"a later farther one within the radius is passed over", {{10, 100}, {100, 150}}, {}, {}, 11u, {}},
      {"a far bystander of unknown state stops the search", {{10, 150}}, 130u, {}, {},
       SearchAttackSelectionError{K::CandidateStateUnresolved, 131}},
      {"a far wanted one of unknown relations stops the search", {{10, 150}}, {}, 140u, {},
       SearchAttackSelectionError{K::RecentRelationUnresolved, 141}},
  };
  for (const Case& c : cases) {
    entity::EntityManager store;
    for (std::uint32_t id = 1; id <= 200; ++id) {
      entity::Entity e = settled_entity(id);
      e.set_position_raw(id == 1 ? 0 : FAR_RAW);
      if (c.unsettled && *c.unsettled + 1 == id) e.state_flags = {0x1, 0xFFFFFFFFu & ~0x4000u};
      store.append_live_entity(std::move(e));
    }
    // Placed once stored, as a mover places them.
    for (const Wanted& w : c.wanted) {
      entity::Entity& e = store.entities()[w.at];
      e.capability_flags = 0x10;
      e.set_position_raw(w.x_raw);
      if (c.relations_unknown && *c.relations_unknown == w.at) e.attached_entity_handle = {};
      store.note_capability_written(e.id);
    }
    if (c.relations_unknown) {
      entity::Entity& e = store.entities()[*c.relations_unknown];
      e.capability_flags = 0x10;
      e.attached_entity_handle = {};
      store.note_capability_written(e.id);
    }
    expect_store_pick(store, RADIUS, c.target, c.error, c.what);
  }
}

TEST(TargetAcquisitionCallback, WrapsThePick) {
  using Kind = TargetAcquisitionCallbackResult::Kind;
  std::vector<SearchAttackCandidate> list = {candidate(1, 1000), candidate(2, 1100)};
  const auto found = evaluate_target_acquisition_callback(0, 0, list[0], list);
  EXPECT_EQ(found->kind, Kind::BehaviorHandoffAbsent);
  EXPECT_EQ(found->target->id, 2u);
  const auto far = evaluate_target_acquisition_callback(10, 0, list[0], list);
  EXPECT_EQ(far->kind, Kind::SelectorTagConsumed);
  EXPECT_EQ(far->retail_tag_address, 0x4BE8C0u);
  std::vector<SearchAttackCandidate> alone = {candidate(1, 1000)};
  EXPECT_EQ(evaluate_target_acquisition_callback(0, 0, alone[0], alone).error().kind,
            SearchAttackAcquisitionErrorKind::SuccessWithoutOutput);
  list[1].state_word = {0, 1};
  const auto broken = evaluate_target_acquisition_callback(0, 0, list[0], list);
  EXPECT_EQ(broken.error().kind, SearchAttackAcquisitionErrorKind::Selection);
  EXPECT_EQ(broken.error().code(), 0u);
}

}  // namespace qel_game::search_attack::search_attack_test
