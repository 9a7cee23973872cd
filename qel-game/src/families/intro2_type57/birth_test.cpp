/*
 * Checks the three ways a type-57 actor is born, and that a refused birth changes nothing. The
 * first test calls the opening publication directly with a body held outside the entity, while the
 * others go through the paths that store the body in the entity themselves. Each case starts from
 * the testkit's fresh body and a random stream at 1234, so the number of draws can be read from
 * the stream's end state.
 */
#include "qel_game/families/intro2_type57/birth.hpp"

#include <gtest/gtest.h>

#include "testkit/type10_family_types.hpp"

namespace qel_game::intro2_type57::birth_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskSlot;
using entity::Entity;
using Err = Intro2Type10Error;

// The accepted case must use exactly four draws: the constructor takes two itself and leaves two
// for the first tasks. A change in that number would shift every later draw from the same world
// stream.
TEST(Type57Birth, TheOpeningActorIsBornSearchingWithFourDraws) {
  struct Case {
    const char* what;
    std::uint64_t seed;
    std::array<std::uint16_t, 3> at;
    std::optional<Err> refused;
  };
  // Each refused case differs from the accepted one in a single value, the last coordinate or the
  // seed, so the refusal can be put down to that value.
  const Case cases[] = {
      {"seed 1 at (180, 2, 6)", 1, {0xB400, 0x0200, 0x0600}, std::nullopt},
      {"seed 1 at (180, 2, 7)", 1, {0xB400, 0x0200, 0x0700}, Err::Identity},
      {"seed 2", 2, {0xB400, 0x0200, 0x0600}, Err::Identity},
  };
  for (const Case& c : cases) {
    testkit::Type10FreshBody fresh = testkit::type57_fresh_body();
    Entity e = std::move(fresh.e);
    e.creation_kind = 1;
    e.authored_spawn_index = c.seed;
    // The three words are packed from the lowest bits up: 0xB400, 0x0200 and 0x0600 become
    // 0x06000200B400.
    e.set_position_raw(std::uint64_t{c.at[0]} | std::uint64_t{c.at[1]} << 16 | std::uint64_t{c.at[2]} << 32);
    Intro2Type57Body body;
    body.sub_g = fresh.sub_g;
    body.search = fresh.search;
    WorldRandom random{1234};
    const auto born =
        publish_intro2_type57(e, body, testkit::metadata_from_entry(testkit::type57_collision_type()), random);
    EXPECT_EQ(born ? std::nullopt : std::optional(born.error()), c.refused) << c.what;
    if (!born) {
      // The identity checks come before the first draw, so the stream must still hold its starting
      // state.
      EXPECT_EQ(random.state, 1234u) << c.what;
      continue;
    }
    // A second stream from the same state, advanced four times, gives the expected end state
    // without writing the number down.
    WorldRandom four{1234};
    for (int i = 0; i < 4; ++i) four.next();
    EXPECT_EQ(random.state, four.state) << c.what;
    EXPECT_TRUE(intro2_type57_allocation_authenticates(e, body)) << c.what;
    EXPECT_EQ(body.runtime->emitter_state.shot_method, 24u);
    EXPECT_EQ(body.runtime->emitter_state.sound_id, 93u);
    EXPECT_EQ(body.runtime->mover_block.frame_counter(), 1u);
    EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Secondary)->family(), ActorTaskRuntimeFamily::TargetAcquisition);
    EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary)->family(), ActorTaskRuntimeFamily::SharedRetarget);
    // The published runtime marks the body as used, so the constructor's own check must now refuse
    // a second birth.
    EXPECT_EQ(native::authenticate_constructor_body(e, body), std::unexpected(Err::AlreadyPublished));
  }
}

// The births of constructed bodies: the opening scene's and a hive's actor
// get their records only when born; a refused birth leaves the body and the
// world's stream as they were.
TEST(Type57Birth, AConstructedBodyIsBornWholeOrLeftAsItWas) {
  const auto metadata = testkit::metadata_from_entry(testkit::type57_collision_type());
  struct Case {
    const char* what;
    std::optional<std::uint64_t> seed;  // the opening scene's actor, else a hive's
    std::array<std::uint16_t, 3> at;
    std::optional<Err> refused;
  };
  // The hive's actor stands far from the opening place and is still accepted, since its path does
  // not compare positions.
  const Case cases[] = {
      {"the opening's actor", 1, {0xB400, 0x0200, 0x0600}, std::nullopt},
      {"the opening's actor out of place", 1, {0xB400, 0x0200, 0x0700}, Err::Identity},
      {"a hive's", std::nullopt, {0x4000, 0x1400, 0x4000}, std::nullopt},
  };
  for (const Case& c : cases) {
    Entity e = testkit::type57_fresh_body().e;
    e.creation_kind = c.seed ? 1 : 0;
    e.authored_spawn_index = c.seed.value_or(0);
    e.set_position_raw(std::uint64_t{c.at[0]} | std::uint64_t{c.at[1]} << 16 | std::uint64_t{c.at[2]} << 32);
    // A full copy taken before the birth, so that a refusal can be compared field by field and not
    // just by its error.
    const Entity constructed = e;
    WorldRandom random{1234};
    // The shift binds tighter than the or, so the stamp is 9 in the upper half and the entity id 5
    // in the lower, 0x900000005. The counter 3 differs from the opening's 1, which shows that the
    // caller's value is the one used.
    const auto born = c.seed ? publish_opening_body(e, metadata, random)
                             : publish_hive_body(e, 5, 9ull << 32 | 5, metadata, 3, random);
    EXPECT_EQ(born ? std::nullopt : std::optional(born.error()), c.refused) << c.what;
    if (!born) {
      EXPECT_EQ(e, constructed) << c.what;
      EXPECT_EQ(random.state, 1234u) << c.what;
      continue;
    }
    ASSERT_TRUE(e.type57_body) << c.what;
    EXPECT_TRUE(intro2_type57_allocation_authenticates(e, *e.type57_body)) << c.what;
    if (!c.seed) {
      EXPECT_EQ(e.type57_body->runtime->lease, (intro2_type10::Type10Lease{9ull << 32 | 5, 5})) << c.what;
      EXPECT_EQ(e.type57_body->runtime->mover_block.frame_counter(), 3u) << c.what;
    }
  }
}

// A type-57 actor a level's spawn placed is born as a hive's child, leased to
// itself and keeping no spawn, so that the type's checks pass it; a refused
// one keeps its spawn and everything else.
TEST(Type57Birth, ALevelsActorIsBornLeasedWithoutItsSpawn) {
  const auto metadata = testkit::metadata_from_entry(testkit::type57_collision_type());
  // The posed run is refused after the creation kind was already cleared, so it covers the
  // restoring of that field; the other run covers the successful birth.
  for (const bool posed : {false, true}) {
    Entity e = testkit::type57_fresh_body().e;
    e.creation_kind = 1;
    e.authored_spawn_index = 9;
    e.set_position_raw(std::uint64_t{0x4000} | std::uint64_t{0x1400} << 16 | std::uint64_t{0x4000} << 32);
    if (posed) e.attitude = 0x100;  // a pose of its own, which the type's bodies never have
    const Entity constructed = e;
    WorldRandom random{1234};
    const auto born = publish_authored_body(e, 5, 9ull << 32 | 5, metadata, 3, random);
    if (posed) {
      EXPECT_EQ(born ? std::nullopt : std::optional(born.error()), std::optional(Err::Identity));
      // The copy still has creation kind 1, so equality holds only if the refused birth gave the
      // spawn back.
      EXPECT_EQ(e, constructed);
      continue;
    }
    ASSERT_TRUE(born) << intro2_type10::debug_name(born.error());
    ASSERT_TRUE(e.type57_body);
    EXPECT_EQ(e.creation_kind, 0u);
    EXPECT_EQ(e.type57_body->runtime->lease, (intro2_type10::Type10Lease{9ull << 32 | 5, 5}));
    EXPECT_TRUE(intro2_type57_allocation_authenticates(e, *e.type57_body));
  }
}

}  // namespace qel_game::intro2_type57::birth_test
