/*
 * Checks the grid against brute force over the same store, in two tests. The first appends, moves
 * and removes entities through an `EntityManager`, asks `near` again after each change and
 * compares the answer with a plain distance check over `raw_positions()`. The second runs the
 * target search in a store while a `SearchPass` is bound, and expects what the list search gives
 * on a fresh snapshot. In both, the store and grid must outlive the pass, and changes made under a
 * live pass are the point: they have to reach the grid through its listening or through a rebuild.
 */
#include "qel_game/families/common/search_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_attack.hpp"

namespace qel_game::search_grid::search_grid_test {

using search_attack::SearchAttackSelectionError;
using K = search_attack::SearchAttackSelectionErrorKind;
using Handle = entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>;

// Packs the lanes as `cell_at` reads them: x in bits 0 to 15, y in 16 to 31, z in 32 to 47. So x
// 0x8000, z 0xC000 and y 5 give 0xC00000058000.
constexpr std::uint64_t raw_at(std::uint16_t x, std::uint16_t z, std::uint16_t y = 0) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

// A stored entity of type 12 that is alive, settled, of no wanted kind and
// hangs on nothing.
entity::Entity settled_at(std::uint32_t id, std::uint64_t raw) {
  entity::Entity e;
  e.id = id;
  e.entity_type = 12;
  // The second word says which bits of the first are known. With every bit set nothing is
  // unresolved; the cases that must stop a search clear some of them.
  e.state_flags = {0x1, 0xFFFFFFFFu};
  // Known to hang on nothing, which differs from a default handle: that one is unknown and stops a
  // search.
  e.attached_entity_handle = Handle::known(std::nullopt);
  e.set_position_raw(raw);
  return e;
}

// The shorter way round a 16-bit lane. For 0x0005 and 0xFFFF the subtraction wraps to 6, not
// 65,530. Widening before the negation keeps a difference of 0x8000 right, as 32,768 has no 16-bit
// signed form.
std::uint32_t lane_distance(std::uint16_t a, std::uint16_t b) {
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
  return static_cast<std::uint32_t>(d < 0 ? -std::int32_t{d} : std::int32_t{d});
}

// The grid names every entity within the reach of a place along x and z, each
// once, as the store stands after each change: moves in and out of a cell,
// entities stored since it was built, removals, and the wraps of the lanes.
TEST(SearchGrid, NamesEveryEntityWithinItsReachAsTheStoreStands) {
  constexpr std::uint32_t CELL = 1u << SearchGrid::CELL_SHIFT;
  struct Query {
    std::uint16_t x, z;
    std::uint32_t reach;
  };
  // Reaches on both sides of a cell's edge, places on an edge and one short of it, and places by
  // the wrap. About 0x8000, reach 1,023 runs from 0x7C01 to 0x83FF, cells 31 and 32, while 1,024
  // ends on 0x8400 and takes in cell 33 too. Each stays small enough for `near` to serve it rather
  // than answer null.
  const Query queries[] = {
      {0x8000, 0x8000, 0},   {0x8000, 0x8000, CELL - 1},     {0x8000, 0x8000, CELL}, {0x8000 - 1, 0x8000, CELL},
      {0x0010, 0xFFF0, 700}, {0xFFFF, 0x0000, 2 * CELL + 5}, {0x4000, 0xC000, 5000}, {0x1234, 0x8765, 3 * CELL},
  };
  entity::EntityManager store;
  // Shared with the step that stores more entities, so that ids stay unique.
  std::uint32_t next_id = 1;
  // A lattice over the land, thick about the lanes' ends and the middle.
  for (const std::uint16_t x : {0x0000, 0x0005, 0x03FF, 0x0400, 0x7C00, 0x7FFF, 0x8000, 0x8400, 0xFBFF, 0xFFFF}) {
    for (const std::uint16_t z : {0x0000, 0x03FF, 0x7BFF, 0x8000, 0x83FF, 0xC000, 0xFFF0}) {
      // The height fills the bits between x and z, so a cell worked out without masking the lanes
      // would come out wrong. Store positions run z first: position 7 * i + j holds the i-th x and
      // the j-th z.
      store.append_live_entity(settled_at(next_id++, raw_at(x, z, static_cast<std::uint16_t>(x ^ z))));
    }
  }
  SearchGrid grid;
  // Declared after the grid and store, so it is destroyed before them; its destructor still
  // unbinds the grid. Binding builds nothing: the first `near` does.
  const SearchPass pass(grid, store);
  ASSERT_EQ(bound_grid(store), &grid);
  // The steps add up, each working on the store the ones before it left. The empty first step
  // tests the grid as freshly built.
  const std::function<void(entity::EntityManager&)> steps[] = {
      [](entity::EntityManager&) {},
      // Into the middle's cell from far, and one out of it.
      [](entity::EntityManager& s) {
        s.entities()[0].set_position_raw(raw_at(0x8001, 0x8002));
        // Position 45 is 6 * 7 + 3, the lattice point at (0x8000, 0x8000).
        s.entities()[45].set_position_raw(raw_at(0x2000, 0x2000));
      },
      // Within its cell, then across a cell's edge by one raw unit.
      [](entity::EntityManager& s) { s.entities()[3].position.set(0, s.entities()[3].position[0] + 1.0f / 256.0f); },
      [](entity::EntityManager& s) { s.entities()[10].set_position_raw(raw_at(0x8400 - 1, 0x8000)); },
      // Stored since the grid was built, then moved.
      [&](entity::EntityManager& s) {
        // The grid either places the new positions beside those it holds or, if the store's words
        // have moved in memory, rebuilds. The answers must be the same both ways.
        s.append_live_entity(settled_at(next_id++, raw_at(0x8010, 0x8010)));
        s.append_live_entity(settled_at(next_id++, raw_at(0x0001, 0xFFF1)));
      },
      [](entity::EntityManager& s) { s.entities().back().set_position_raw(raw_at(0x4000, 0xC000)); },
      // Removals move every later entity down the store.
      [](entity::EntityManager& s) {
        // Ids are read before the removal, since positions shift once it starts. The store then
        // has fewer words than the grid counted, which makes the next `near` rebuild.
        const std::uint32_t ids[] = {s.entities()[1].id, s.entities()[30].id};
        s.remove_live_entity_ids(ids);
      },
      [](entity::EntityManager& s) { s.entities()[2].set_position_raw(raw_at(0xFFFF, 0x0000)); },
  };
  for (std::size_t step = 0; step < std::size(steps); ++step) {
    steps[step](store);
    const auto places = store.raw_positions();
    for (const Query& q : queries) {
      const std::vector<std::uint32_t>* near = grid.near(q.x, q.z, q.reach);
      ASSERT_NE(near, nullptr) << step;
      // `near` reuses one list, so its contents are copied before the next query. The set also
      // drops repeats, so a size that differs from the list's shows a position named twice.
      const std::set<std::uint32_t> named(near->begin(), near->end());
      EXPECT_EQ(named.size(), near->size()) << "each once, step " << step;
      for (std::uint32_t p = 0; p < places.size(); ++p) {
        // Only entities within reach are required. The grid answers by whole cells and may name
        // others nearby, so extra names are no failure.
        const bool within = lane_distance(static_cast<std::uint16_t>(places[p]), q.x) <= q.reach &&
                            lane_distance(static_cast<std::uint16_t>(places[p] >> 32), q.z) <= q.reach;
        if (within) {
          EXPECT_TRUE(named.contains(p)) << "step " << step << " position " << p << " reach " << q.reach;
        }
      }
      // No name may point past the store's end, as a position kept from before the removals could.
      EXPECT_TRUE(std::all_of(named.begin(), named.end(), [&](std::uint32_t p) { return p < places.size(); }));
    }
  }
  // Half the land or more is the walk's.
  EXPECT_EQ(grid.near(0x8000, 0x8000, 0x8000), nullptr);
  // Reach 0x6000 covers cells 8 to 56 on each lane, 49 by 49. Twice that is 4,802, over the land's
  // 4,096 cells, so the answer is null. Reach 0x2000 covers 17 by 17, twice which is 578, and is
  // served.
  EXPECT_EQ(grid.near(0x8000, 0x8000, 0x6000), nullptr);
  EXPECT_NE(grid.near(0x8000, 0x8000, 0x2000), nullptr);
}

// A search through the pass's grid answers as the search over every entity,
// whatever the grid passes over: ties across cells, the radius's edge along
// each lane, the wraps, the entities that stop a search wherever they stand,
// and what changed between two searches of one pass.
TEST(SearchGrid, ASearchThroughItPicksWhatTheWholeStorePicks) {
  constexpr std::uint16_t MID = 0x8000;
  // Radius 600: a quarter square below 360,000, so up to 1,199 raw units along one lane.
  constexpr std::uint32_t RADIUS = 600;
  using Change = std::function<void(entity::EntityManager&)>;
  struct Case {
    const char* what;
    Change placed;   // the candidates, ids from 200 (the owner is 1, at the middle)
    Change between;  // what changes between the two searches
    std::uint32_t radius;
    std::uint32_t filter;
    // Left empty with no error, it means that the search succeeds and finds nobody.
    std::optional<std::uint32_t> target;  // the second search's
    std::optional<SearchAttackSelectionError> error;
  };
  // The defaults make a candidate that filter 0x10 wants and that shares the owner's type.
  const auto add = [](entity::EntityManager& s, std::uint32_t id, std::uint64_t raw, std::uint32_t capability = 0x10,
                      std::uint32_t type = 12) {
    entity::Entity e = settled_at(id, raw);
    e.capability_flags = capability;
    e.entity_type = type;
    s.append_live_entity(std::move(e));
  };
  const auto move = [](entity::EntityManager& s, std::uint32_t id, std::uint64_t raw) {
    s.find_entity(id)->set_position_raw(raw);
  };
  const Change nothing = [](entity::EntityManager&) {};
  const Case cases[] = {
      {"a tie across cells keeps the earlier in store order",
       [&](auto& s) {
         // Along x, 200 falls in cell 32 and 201 in cell 31, so the grid's list names 201 first.
         // Only a return to store order lets 200 win the tie.
         add(s, 200, raw_at(MID + 700, MID));
         add(s, 201, raw_at(MID - 700, MID));
       },
       nothing,
       RADIUS,
       0x10,
       200u,
       {}},
      {"the nearer in a cell read later",
       [&](auto& s) {
         // Both lie in the square the grid reads, but by the quarter square 200 is at 2 * 900 *
         // 900 / 4 = 405,000, past 360,000, and 201 at 180,000.
         add(s, 200, raw_at(MID - 900, MID - 900));
         add(s, 201, raw_at(MID + 600, MID + 600));
       },
       nothing,
       RADIUS,
       0x10,
       201u,
       {}},
      {"at the reach along x, in",
       [&](auto& s) { add(s, 200, raw_at(MID + 1199, MID)); },
       nothing,
       RADIUS,
       0x10,
       200u,
       {}},
      {"one beyond the reach along z, out",
       [&](auto& s) { add(s, 200, raw_at(MID, MID - 1200)); },
       nothing,
       RADIUS,
       0x10,
       {},
       {}},
      {"near along x and z but far in height",
       [&](auto& s) { add(s, 200, raw_at(MID, MID, 1300)); },
       nothing,
       RADIUS,
       0x10,
       {},
       {}},
      {"across the wrap of both lanes",
       [&](auto& s) {
         // Owner and candidate are 136 apart on each lane through the wrap (100 + 65,536 -
         // 65,500), though their cells are at opposite ends of the grid.
         move(s, 1, raw_at(100, 65500));
         add(s, 200, raw_at(65500, 100));
         add(s, 201, raw_at(0x4000, 0x4000));
       },
       nothing,
       RADIUS,
       0x10,
       200u,
       {}},
      {"a far entity of a state not wholly known stops the search",
       [&](auto& s) {
         // Would be picked if the search looked only at what is near; the far 201 must still be
         // read.
         add(s, 200, raw_at(MID + 10, MID));
         entity::Entity e = settled_at(201, raw_at(0x1000, 0x1000));
         e.state_flags = {0x1, 0xFFFFFFFFu & ~0x4000u};
         s.append_live_entity(std::move(e));
       },
       nothing,
       RADIUS,
       0x10,
       {},
       SearchAttackSelectionError{K::CandidateStateUnresolved, 201}},
      {"a far entity of unknown relations stops the search",
       [&](auto& s) {
         add(s, 200, raw_at(MID + 10, MID));
         entity::Entity e = settled_at(201, raw_at(0x1000, 0x1000));
         e.attached_entity_handle = {};
         s.append_live_entity(std::move(e));
       },
       nothing,
       RADIUS,
       0,
       {},
       SearchAttackSelectionError{K::RecentRelationUnresolved, 201}},
      {"a radius whose square wraps takes nothing, and still stops at a far unknown state",
       [&](auto& s) {
         // On the owner's very place, so distance cannot be what rules it out: 50,000 squared is
         // 2,500,000,000, more than a signed 32-bit number holds.
         add(s, 200, raw_at(MID, MID));
         entity::Entity e = settled_at(201, raw_at(0x1000, 0x1000));
         e.state_flags = {0, 0x1};
         s.append_live_entity(std::move(e));
       },
       nothing,
       50000,
       0x10,
       {},
       SearchAttackSelectionError{K::CandidateStateUnresolved, 201}},
      {"the owner's own type: a nearer one of another type is passed over",
       [&](auto& s) {
         add(s, 200, raw_at(MID + 50, MID), 0x10, 13);
         add(s, 201, raw_at(MID + 80, MID), 0, 12);
       },
       nothing,
       RADIUS,
       0,
       201u,
       {}},
      {"a radius wider than the grid serves",
       [&](auto& s) { add(s, 200, raw_at(MID - 0x3000, MID)); },
       nothing,
       20000,
       0x10,
       200u,
       {}},
      {"moved into reach between the searches",
       [&](auto& s) {
         // The first search picks 200. A grid that missed the move would pick it again, with 201
         // still listed in its old cell.
         add(s, 200, raw_at(MID + 1000, MID));
         add(s, 201, raw_at(0x1000, 0x1000));
       },
       [&](auto& s) { move(s, 201, raw_at(MID - 20, MID + 20)); },
       RADIUS,
       0x10,
       201u,
       {}},
      {"moved out of reach between the searches",
       [&](auto& s) {
         add(s, 200, raw_at(MID + 1000, MID));
         add(s, 201, raw_at(MID + 20, MID));
       },
       [&](auto& s) { move(s, 201, raw_at(0x1000, 0x1000)); },
       RADIUS,
       0x10,
       200u,
       {}},
      {"stored between the searches",
       [&](auto& s) { add(s, 200, raw_at(MID + 1000, MID)); },
       [&](auto& s) { add(s, 201, raw_at(MID, MID + 30)); },
       RADIUS,
       0x10,
       201u,
       {}},
      {"removed between the searches",
       [&](auto& s) {
         // With 200 gone, 201 moves down one position, so positions held from the first search no
         // longer name the same entities.
         add(s, 200, raw_at(MID + 30, MID));
         add(s, 201, raw_at(MID + 1000, MID));
       },
       [&](auto& s) {
         const std::uint32_t ids[] = {200};
         s.remove_live_entity_ids(ids);
       },
       RADIUS,
       0x10,
       201u,
       {}},
      {"made of unknown state far off between the searches, the store told",
       [&](auto& s) {
         add(s, 200, raw_at(MID + 30, MID));
         add(s, 201, raw_at(0x1000, 0x1000), 0);
       },
       [&](auto& s) {
         // No place is written here, so the grid's listening hears nothing of it; the call that
         // follows is what tells the store.
         s.find_entity(201)->state_flags = {0x1, 0x1};
         s.note_capability_written(201);
       },
       RADIUS,
       0x10,
       {},
       SearchAttackSelectionError{K::CandidateStateUnresolved, 201}},
      {"made of the wanted kind within reach between the searches, the store told",
       [&](auto& s) { add(s, 200, raw_at(MID + 30, MID), 0); },
       [&](auto& s) {
         s.find_entity(200)->capability_flags = 0x10;
         s.note_capability_written(200);
       },
       RADIUS,
       0x10,
       200u,
       {}},
  };
  for (const Case& c : cases) {
    entity::EntityManager store;
    // Stored first and not removed by any case, so the owner is entry 0 of the snapshot that the
    // list search takes.
    store.append_live_entity(settled_at(1, raw_at(MID, MID)));
    // Far from the middle: half of them of the wanted kind, a third of the owner's type.
    for (std::uint32_t id = 2; id < 150; ++id) {
      // Both lanes stay below 0x4000, at least 16,385 from the middle. That is beyond radius 600,
      // and in the case of radius 20,000 still farther than the candidate at 12,288.
      entity::Entity e = settled_at(
          id, raw_at(static_cast<std::uint16_t>(id * 977 % 0x4000), static_cast<std::uint16_t>(id * 331 % 0x4000)));
      e.capability_flags = id % 2 == 0 ? 0x10 : 0x2;
      e.entity_type = id % 3 == 0 ? 12 : 14;
      store.append_live_entity(std::move(e));
    }
    c.placed(store);
    SearchGrid grid;
    const SearchPass pass(grid, store);
    // Takes a new snapshot on each call, so the expected answer follows the changes made between
    // the searches and owes nothing to the grid.
    const auto as_a_list = [&] {
      const auto list = search_attack::search_attack_live_list_snapshot(store.entities());
      return search_attack::select_search_attack_target({&list[0], list, c.radius, c.filter});
    };
    const auto first =
        search_attack::select_search_attack_target_in_store(store, *store.find_entity(1), c.radius, c.filter);
    EXPECT_EQ(first, as_a_list()) << c.what;
    c.between(store);
    // The owner is looked up again, since storing or removing entities may have moved it in
    // memory.
    const auto second =
        search_attack::select_search_attack_target_in_store(store, *store.find_entity(1), c.radius, c.filter);
    EXPECT_EQ(second, as_a_list()) << c.what;
    // Tested before the target: a case that expects an error has no target either, and would
    // otherwise be taken for one that finds nobody.
    if (c.error) {
      EXPECT_EQ(second, std::unexpected(*c.error)) << c.what;
    } else if (c.target) {
      ASSERT_TRUE(second.has_value() && second->target) << c.what;
      EXPECT_EQ(second->target->id, *c.target) << c.what;
    } else {
      ASSERT_TRUE(second.has_value()) << c.what;
      EXPECT_EQ(*second, (search_attack::SearchAttackOutcome{true, std::nullopt})) << c.what;
    }
  }
}

}  // namespace qel_game::search_grid::search_grid_test
