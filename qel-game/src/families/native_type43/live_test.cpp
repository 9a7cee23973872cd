/*
 * Runs the type-43/35 frame, its retarget step and its reselection on a small test world, and
 * judges them by the outcome kind, the owner handed back and how far the random generator moved.
 * Owners come from adopt and are passed from tick to tick, since a tick returns the owner the next
 * one needs. The generator's state is compared with a copy stepped a known number of times, so an
 * extra or a lost draw fails a test even when the actor looks right.
 */
#include "qel_game/families/native_type43/live.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/cache_models.hpp"
#include "testkit/type43_world.hpp"

namespace qel_game::native_type43::live_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = Type43FrameOutcome::Kind;

constexpr std::uint32_t ID = 5;
// In microseconds: 20000 is 20 ms, the elapsed_ms that the retarget test expects after one step.
constexpr std::uint32_t FRAME = 20000;

struct Level : testkit::Type43World {
  Type43TickContext context() { return {FRAME, world.world_fx, world.cache, 0, nullptr}; }
  // Looks the entity up anew and dereferences without a test, so it needs a level where ID has
  // been born.
  Entity& actor() { return *store.find_entity(ID); }
  // Ticks until the scheduler's prefix falls due (or the owner is gone).
  Type43Tick due(Type43Owner owner) {
    // The bound of 64 ticks, 1.28 s at 20 ms each, keeps a scheduler that never falls due from
    // hanging the test.
    for (int i = 0; i < 64; ++i) {
      Type43Tick t = live::tick_type43(store, owner, context());
      if (t.outcome.kind != Kind::Waiting || !t.owner) return t;
      owner = *t.owner;
    }
    // An empty tick reads as Dropped with no owner, the outcome's default kind, so running out of
    // ticks fails the callers' checks on an expected kind.
    return {};
  }
};

// Dereferences the result unchecked: the entity must already be one that adopt accepts.
Type43Owner owner_of(Level& l) { return *adopt(l.store, ID); }

SharedRetargetTaskState& retarget_of(Entity& e) {
  // Reads the Primary slot at the time of the call. A reselection puts a new task there, so fetch
  // the state again afterwards instead of keeping the reference.
  auto id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  return *e.actor_tasks.state_mut(*id)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
}

// The generator `steps` steps on from `state`.
std::uint32_t stepped(std::uint32_t state, int steps) {
  // Works on a generator of its own, so working out the expected state does not move the level's.
  qel_formats::world_random::WorldRandom r{state};
  for (int i = 0; i < steps; ++i) r.next();
  return r.state;
}

}  // namespace

TEST(Type43Frame, AnOwnerThatNoLongerMatchesIsDroppedAndABlockedOneWaits) {
  struct Case {
    const char* what;
    std::function<void(Type43Owner&)> change;
    Kind kind;
    bool keeps_owner;
  };
  const std::vector<Case> cases = {
      {"another Primary task", [](Type43Owner& o) { o.task_slots[0] = 99; }, Kind::Dropped, false},
      {"another stamp", [](Type43Owner& o) { o.frame_token ^= 1ull << 40; }, Kind::Dropped, false},
      {"another context", [](Type43Owner& o) { o.behavior_context->auxiliary_word_at_0x0c =
                                                   entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(9); },
       Kind::Dropped, false},
      {"a blocked prefix", [](Type43Owner& o) { o.blocked_prefix = true; }, Kind::Pending, true},
  };
  // Each case starts from a fresh level and changes one thing in a valid owner, so the outcome can
  // be put down to that one field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Level l;
    l.born(ID, 43);
    Type43Owner owner = owner_of(l);
    c.change(owner);
    const Type43Tick t = live::tick_type43(l.store, owner, l.context());
    EXPECT_EQ(t.outcome.kind, c.kind);
    EXPECT_EQ(t.owner.has_value(), c.keeps_owner);
  }
}

TEST(Type43Frame, WithoutTheFullFrameBitTheActorOnlyMoves) {
  Level l;
  Entity& e = l.born(ID, 35);
  // Clears bit 17 in the value and leaves the known mask as birth made it. The tick must still
  // advance and keep its owner, but with callback_enabled false.
  e.state_flags.value &= ~0x20000u;
  const Type43Tick t = l.due(owner_of(l));
  EXPECT_EQ(t.outcome.kind, Kind::Advanced);
  EXPECT_FALSE(t.outcome.callback_enabled);
  ASSERT_TRUE(t.owner.has_value());
  EXPECT_FALSE(t.owner->blocked_prefix);
}

TEST(Type43Frame, ABlockBeforeThePrefixTicksAgainAndOneAfterItParks) {
  Level l;
  l.born(ID, 43);
  // Step 8: the type's row no longer passes.
  const entity::EntityTypeRuntimeMetadata row = l.store.type_metadata[43];
  // The row check compares the mass exactly, so 7 is enough to refuse the whole row.
  l.store.type_metadata[43].mass = 7;
  Type43Tick t = live::tick_type43(l.store, owner_of(l), l.context());
  EXPECT_EQ(t.outcome.kind, Kind::Blocked);
  EXPECT_EQ(t.outcome.reason, Type43Block::metadata());
  EXPECT_FALSE(t.outcome.prefix_committed);
  ASSERT_TRUE(t.owner.has_value());
  EXPECT_FALSE(t.owner->blocked_prefix);
  // The row goes back before the next tick. The owner was returned with blocked_prefix false, so
  // the same owner can carry on without a new adopt.
  l.store.type_metadata[43] = row;
  t = l.due(*t.owner);
  EXPECT_EQ(t.outcome.kind, Kind::Advanced);
  EXPECT_TRUE(t.outcome.callback_enabled);

  // Step 12: the world step finds no wind.
  testkit::change_cache_level(l.world.cache, [](level::LevelState& level) { level.level_desc.reset(); });
  t = l.due(*t.owner);
  EXPECT_EQ(t.outcome.kind, Kind::Blocked);
  EXPECT_EQ(t.outcome.reason, Type43Block::runtime("world wind descriptor"));
  EXPECT_TRUE(t.outcome.prefix_committed);
  ASSERT_TRUE(t.owner.has_value());
  EXPECT_TRUE(t.owner->blocked_prefix);
  // The same owner is ticked once more with the wind still gone: Pending instead of Blocked shows
  // that a parked owner does not run the world step again.
  t = live::tick_type43(l.store, *t.owner, l.context());
  EXPECT_EQ(t.outcome.kind, Kind::Pending);
}

TEST(Type43Frame, AMassThatWrapsToZeroBecomesOne) {
  Level l;
  Entity& e = l.born(ID, 43);
  e.attached_particles.attached_mass = 0x10000 - 1000;  // with the base mass of 1000: 0 in 16 bits
  l.due(owner_of(l));
  // Birth requires the row's own mass, so a 1 here can only have been written by the frame.
  EXPECT_EQ(l.actor().mass, 1);
}

TEST(Type43Frame, OnlyADyingType35PassesTheOwnerTest) {
  for (const std::uint32_t type : {35u, 43u}) {
    SCOPED_TRACE(type);
    Level l;
    Entity& e = l.born(ID, type);
    // The bit is made known as well as set, because the family's code tests the known mask apart
    // from the value.
    e.state_flags.known_mask |= 0x4000;
    e.state_flags.value |= 0x4000;
    const Type43Tick t = l.due(owner_of(l));
    if (type == 35) {
      // Only a block is ruled out for type 35; which other outcome the tick gives is left open.
      EXPECT_NE(t.outcome.kind, Kind::Blocked);
    } else {
      EXPECT_EQ(t.outcome.kind, Kind::Blocked);
      EXPECT_EQ(t.outcome.reason, Type43Block::runtime("local unattached owner"));
    }
  }
}

TEST(Type43Retarget, AFarTargetIsKeptOnOneDrawAndANearAxisDrawsANewOne) {
  struct Case {
    const char* what;
    std::int16_t dx, dz;
    std::uint32_t seed;
    int draws;
    bool kept;
  };
  // Seed 0 draws 0x00269EC3, whose bits 16 to 21 are not clear: a far target stays.
  const std::vector<Case> cases = {
      {"far on both axes", 768, -768, 0, 1, true},
      {"768 on x, 767 on z", 768, 767, 0, 2, false},
      {"near on x", 100, 3000, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Level l;
    Entity& e = l.born(ID, 43);
    auto& route = retarget_of(e).private_state;
    const auto at = wander_near_location::unpack_position_words(e.position_raw());
    // The target is set relative to where the actor was born, with its height unchanged, so the
    // case does not depend on the birth position.
    route.target_position_raw = {static_cast<std::int16_t>(at[0] + c.dx), at[1], static_cast<std::int16_t>(at[2] + c.dz)};
    const auto before = route.target_position_raw;
    l.random.state = c.seed;
    const auto reselect = live::tick_retarget_primary(e, l.metadata(43), FRAME, false, l.random);
    ASSERT_TRUE(reselect.has_value()) << debug_text(reselect.error());
    EXPECT_EQ(l.random.state, stepped(c.seed, c.draws));
    EXPECT_EQ(retarget_of(e).private_state.target_position_raw == before, c.kept);
    // The time is counted in both outcomes: 20000 / 1000 = 20 ms, whether the target was kept or
    // replaced.
    EXPECT_EQ(retarget_of(e).elapsed_ms, FRAME / 1000);
  }
}

TEST(Type43Reselect, ADyingType43IsRefusedAndADyingType35RepublishesWithoutADraw) {
  for (const std::uint32_t type : {43u, 35u}) {
    SCOPED_TRACE(type);
    Level l;
    Entity& e = l.born(ID, type);
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    e.state_flags.known_mask |= 0x5000;
    // Bit 14 marks the actor as dying. Bit 12 has to be clear, or reselect would do nothing and
    // the refusal would not be reached.
    e.state_flags.value = (e.state_flags.value | 0x4000) & ~0x1000u;
    // Taken after the birth, which draws from the generator too.
    const std::uint32_t state = l.random.state;
    const auto done = live::reselect(l.store.entities(), ID, l.metadata(type), l.random);
    EXPECT_EQ(l.random.state, state);
    if (type == 43) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), Type43Block::constructor(Type43Error::AlternateBehavior));
      // The refusal comes before anything is published, so the old Primary task is still in its
      // slot.
      EXPECT_EQ(l.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), primary);
    } else {
      ASSERT_TRUE(done.has_value());
      EXPECT_NE(l.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), primary);
    }
  }
  // A living actor draws once; one holding state bit 12 is left alone.
  Level l;
  Entity& e = l.born(ID, 43);
  e.state_flags.known_mask |= 0x5000;
  e.state_flags.value &= ~0x5000u;
  const std::uint32_t state = l.random.state;
  ASSERT_TRUE(live::reselect(l.store.entities(), ID, l.metadata(43), l.random).has_value());
  EXPECT_EQ(l.random.state, stepped(state, 1));
  e.state_flags.value |= 0x1000;
  // Taken after the first reselection, so it names the task that the second call must leave in
  // place.
  const auto held = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_TRUE(live::reselect(l.store.entities(), ID, l.metadata(43), l.random).has_value());
  EXPECT_EQ(l.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), held);
}

}  // namespace qel_game::native_type43::live_test
