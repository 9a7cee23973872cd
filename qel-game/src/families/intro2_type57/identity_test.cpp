/*
 * Exercises the two identity proofs with tables of small changes. The first table covers the
 * combinations of seed and lease on a published actor; the second changes a fresh body one item at
 * a time and expects a particular error for each.
 */
#include "qel_game/families/intro2_type57/identity.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/type10_family_types.hpp"

namespace qel_game::intro2_type57::identity_test {

using entity::Entity;
using Err = Intro2Type10Error;
using intro2_type10::Type10Lease;
using intro2_type10::Type10Origin;

// The entity is built by hand with only the fields the check reads, so a failing row points to the
// seed or the lease and not to some other part of an actor.
TEST(Type57Allocation, TheOpeningActorIsUnleasedAndEveryOtherLeasedToItself) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> seed;
    std::optional<Type10Lease> lease;
    bool passes;
  };
  // The entity's id is 5, so a lease passes or fails by its second number, the holder. The first
  // number is the same in each leased row and does not decide the result.
  const Case cases[] = {
      {"seed 1, no lease", 1, std::nullopt, true},
      {"seed 1 with a lease", 1, Type10Lease{7ull << 32 | 5, 5}, false},
      {"seed 2, no lease", 2, std::nullopt, false},
      {"no seed, leased to itself", std::nullopt, Type10Lease{7ull << 32 | 5, 5}, true},
      {"no seed, leased to another", std::nullopt, Type10Lease{7ull << 32 | 5, 6}, false},
      {"no seed, no lease", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Entity e;
    e.id = 5;
    e.entity_type = TYPE57;
    e.model_slots.fill(TYPE57_MODEL);
    // These two fields are what make the entity count as authored. Rows without a seed leave them
    // at their defaults and use a default origin, which the check takes as dynamic.
    if (c.seed) {
      e.creation_kind = 1;
      e.authored_spawn_index = *c.seed;
    }
    Intro2Type57Body body;
    Intro2Type57Runtime runtime;
    runtime.origin = c.seed ? Type10Origin::authored(*c.seed) : Type10Origin{};
    runtime.lease = c.lease;
    runtime.entity_id = 5;
    body.runtime = runtime;
    body.sub_g = intro2_type10::Type10SubGState{};
    EXPECT_EQ(intro2_type57_allocation_authenticates(e, body), c.passes) << c.what;
    // Removing the Sub-G state must turn even the two passing rows false, which shows that a right
    // seed or lease cannot make up for it.
    body.sub_g.reset();
    EXPECT_FALSE(intro2_type57_allocation_authenticates(e, body)) << c.what << ", without Sub-G";
  }
}

// Each row after the first spoils one thing in a body that otherwise passes, so the error names
// the check that caught it.
TEST(Type57HiveBody, AFreshBodyPassesAndItsMarksFailInOrder) {
  const auto metadata = testkit::metadata_from_entry(testkit::type57_collision_type());
  struct Case {
    const char* what;
    std::function<void(Entity&, Intro2Type57Body&, ecs::EntityTypeRuntimeMetadata&)> change;
    std::expected<void, Err> result;
  };
  // A heading of 0.5 gives a nonzero angle word and fails as Identity, before the metadata is
  // looked at. Health 5001 differs from the record's 5000 and fails as Metadata. The remaining
  // rows get past both and fail inside the constructor-body check.
  const Case cases[] = {
      {"fresh", [](Entity&, Intro2Type57Body&, ecs::EntityTypeRuntimeMetadata&) {}, {}},
      {"a heading", [](Entity& e, Intro2Type57Body&, ecs::EntityTypeRuntimeMetadata&) { e.heading = 0.5f; },
       std::unexpected(Err::Identity)},
      {"health 5001 in the type",
       [](Entity&, Intro2Type57Body&, ecs::EntityTypeRuntimeMetadata& m) { m.initial_health = 5001; },
       std::unexpected(Err::Metadata)},
      {"no search selection", [](Entity& e, Intro2Type57Body&, ecs::EntityTypeRuntimeMetadata&) { e.initial_behavior = {}; },
       std::unexpected(Err::ComponentStorage)},
      {"a search filter 3205",
       [](Entity&, Intro2Type57Body& b, ecs::EntityTypeRuntimeMetadata&) { b.search.filter = 3205; },
       std::unexpected(Err::ComponentStorage)},
      {"a runtime record", [](Entity&, Intro2Type57Body& b, ecs::EntityTypeRuntimeMetadata&) { b.runtime.emplace(); },
       std::unexpected(Err::AlreadyPublished)},
  };
  // The body is built anew and the metadata copied for each row, because the change functions
  // write to them and a leftover change would spoil the next row.
  for (const Case& c : cases) {
    testkit::Type10FreshBody fresh = testkit::type57_fresh_body();
    Entity e = std::move(fresh.e);
    Intro2Type57Body body;
    body.sub_g = fresh.sub_g;
    body.search = fresh.search;
    auto m = metadata;
    c.change(e, body, m);
    EXPECT_EQ(authenticate_native_type57_body(e, 5, body, m), c.result) << c.what;
  }
}

}  // namespace qel_game::intro2_type57::identity_test
