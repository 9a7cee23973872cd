/*
 * Pins down how an actor of this family is born: the weighted choice of its first behaviour, the
 * tasks and runtime record the birth leaves, and the requests it refuses. The tests build a fresh
 * actor with Body, run one of the birth functions on a WorldRandom of known state, then read back
 * the task slots and the records. The stream's final state is part of the contract: a successful
 * birth takes four draws and a refused one takes none, which stepped() lets the tests check
 * exactly. Births through the lower functions leave their records in a separate body, while those
 * of constructed bodies put them in the entity itself.
 */
#include "qel_game/families/intro2_type10/birth.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/intro2_type10/guard.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "testkit/type10_family_types.hpp"

namespace qel_game::intro2_type10::birth_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskSlot;
using entity::Entity;
using Err = Intro2Type10Error;

// A fresh body of a slot at raw position `at` with heading word `heading`,
// carrying the spawn seed `seed`.
struct Body {
  Entity e;
  Intro2Type10Body body;
  ecs::EntityTypeRuntimeMetadata metadata;
  // The entity starts as an authored one, with creation kind 1 and a spawn index; a test that
  // wants a hive's body has to reset both itself.
  Body(Intro2Type10Slot slot, std::uint64_t seed, std::array<std::uint16_t, 3> at, std::uint16_t heading = 0) {
    testkit::Type10FreshBody fresh = testkit::type10_fresh_body(slot);
    // Only the entity is moved out here, so the Sub-G state and search record of `fresh` can still
    // be read afterwards.
    e = std::move(fresh.e);
    body.sub_g = fresh.sub_g;
    body.search = fresh.search;
    e.creation_kind = 1;
    e.authored_spawn_index = seed;
    // Three 16-bit coordinates are packed into one word, the first lowest: {0x4D80, 0x1400,
    // 0x3A80} gives 0x3A8014004D80. The widening to 64 bits must come before the shifts, since a
    // 16-bit value promotes only to int, which cannot be shifted by 32.
    e.set_position_raw(std::uint64_t{at[0]} | std::uint64_t{at[1]} << 16 | std::uint64_t{at[2]} << 32);
    // Heading and basis come from the same word so that they agree; a turned body then differs
    // from a fresh one in both.
    e.heading = hover::radians_from_heading_word(heading);
    e.body_basis = hover::HoverBasis::from_angle_words(heading, 0, 0);
    metadata = testkit::metadata_from_entry(testkit::type10_family_collision_type(slot));
  }
};

// A slot without a state reads as None, so callers can compare families without testing for null
// first.
ActorTaskRuntimeFamily family_in(const Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_task_state(slot);
  return state != nullptr ? state->family() : ActorTaskRuntimeFamily::None;
}

// The full 32-bit state after `times` draws from `s`. Comparing it with a stream's state shows how
// many draws were taken, and its upper 16 bits are the value of the last of them.
std::uint32_t stepped(std::uint32_t s, int times) {
  WorldRandom r{s};
  for (int i = 0; i < times; ++i) r.next();
  return r.state;
}

// The expected pick is worked out by hand from one generator step. The 16-bit draw times 5,
// shifted down by 16, lies in 0 to 4, and is 0 for draws up to 13107, about a fifth of them. State
// 0 gives draw 38 and pick 0, so mobbing; state 0x80000000 gives draw 32806 and pick 2, so search.
TEST(Type10Selection, SlotSixPicksMobbingForAFifthOfDrawsAndTheGuardsAlwaysGuard) {
  for (const std::uint32_t s : {0u, 1u, 12345u, 0x3000u, 0x8000'0000u, 0xDEAD'BEEFu, 0xFFFF'FFFFu}) {
    const std::uint32_t r = (s * 214013u + 2531011u) >> 16;
    const std::uint32_t pick = (r * 5) >> 16;
    WorldRandom random{s};
    const auto chosen = native::select(6, false, random);
    ASSERT_TRUE(chosen) << s;
    EXPECT_EQ(chosen->program->class_id, pick == 0 ? MOBBING_CLASS : SEARCH_CLASS) << s;
    // Search is row 2 even though nothing was chosen from row 1: the index is the row's place in
    // the slot's table, not its place among the rows that count.
    EXPECT_EQ(chosen->row_index, pick == 0 ? 0u : 2u) << s;
    EXPECT_EQ(chosen->draw, r) << s;
    for (const Intro2Type10Slot guard : {4, 5}) {
      WorldRandom again{s};
      EXPECT_EQ(native::select(guard, false, again)->program->class_id, GUARD_CLASS) << s;
    }
  }
  // Under attack the flee row counts: some draw of slot 6 flees.
  bool fled = false;
  // The 64 states lie 2^26 apart and so span the whole 32-bit range. The generator's multiplier is
  // odd, so their draws are also evenly spread, 1024 apart, and a row with more than a 64th of the
  // range cannot be missed.
  for (std::uint32_t s = 0; s < 64 && !fled; ++s) {
    WorldRandom random{s * 0x0400'0000u};
    fled = native::select(6, true, random)->program->class_id == FLEE_CLASS;
  }
  EXPECT_TRUE(fled);
}

// Runs the general birth for the whole range of slots from two stream states. The number of draws
// must not depend on the slot or the class chosen, or whatever draws next from the world's stream
// would shift.
TEST(Type10Birth, EverySlotBirthDrawsFourTimesAndPublishesItsClassTasks) {
  const std::array<std::uint16_t, 3> at{0x4D80, 0x1400, 0x3A80};
  for (Intro2Type10Slot slot = 0; slot < SLOT_COUNT; ++slot) {
    for (const std::uint32_t s : {7u, 0x9000'0000u}) {
      Body b(slot, 12, at);
      WorldRandom random{s};
      const auto born = native::publish_birth(slot, b.e, b.body, 12, SubDFirstQuery::with_counter(3),
                                              Type10Lease{9ull << 32 | 5, 5}, random);
      ASSERT_TRUE(born) << int{slot};
      EXPECT_EQ(random.state, stepped(s, 4)) << int{slot};
      const std::uint32_t cls = born->program->class_id;
      EXPECT_EQ(cls == GUARD_CLASS, slot == 4 || slot == 5) << int{slot};
      const auto secondary = family_in(b.e, ActorTaskSlot::Secondary);
      const auto primary = family_in(b.e, ActorTaskSlot::Primary);
      if (cls == GUARD_CLASS) {
        EXPECT_EQ(secondary, ActorTaskRuntimeFamily::GuardLocationAcquisition);
        ASSERT_EQ(primary, ActorTaskRuntimeFamily::OrdinaryType9Wander);
        const auto* wander = b.e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
        ASSERT_NE(wander, nullptr);
        // The wander target is signed while the guard anchor is unsigned. The coordinates are
        // below 0x8000, so both hold the same numbers; a larger constant would be a narrowing
        // error in this list.
        EXPECT_EQ(wander->private_state.target_position_raw,
                  (std::array<std::int16_t, 3>{0x4D80, 0x1400, 0x3A80}));
      } else {
        // Mobbing mixes the other two classes: it acquires a location like a guard, but its
        // primary task is the retarget a searcher has, with a lifetime of 5000 ms instead of 500.
        EXPECT_EQ(secondary, cls == MOBBING_CLASS ? ActorTaskRuntimeFamily::GuardLocationAcquisition
                                                  : ActorTaskRuntimeFamily::TargetAcquisition);
        ASSERT_EQ(primary, ActorTaskRuntimeFamily::SharedRetarget);
        const auto* retarget = b.e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
        ASSERT_NE(retarget, nullptr);
        EXPECT_EQ(retarget->lifetime_ms, cls == MOBBING_CLASS ? 5000u : 500u);
      }
      EXPECT_EQ(family_in(b.e, ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::None);
      ASSERT_TRUE(b.body.runtime);
      EXPECT_EQ(b.body.runtime->guard_anchor, at);
      EXPECT_EQ(b.body.runtime->slot, slot);
      EXPECT_EQ(b.body.runtime->emitter_state.shot_method, slot == 6 ? 24u : 10u);
      EXPECT_EQ(b.body.search.filter, slot_record(slot)->word_at_0xcc);
      ASSERT_TRUE(b.body.sub_g);
      // An unresolved word is read as 0, which fails the comparison instead of dereferencing null.
      EXPECT_EQ(b.body.sub_g->angle_word.known_value() != nullptr ? *b.body.sub_g->angle_word.known_value() : 0, 0x5000);
      // The birth now counts as published.
      EXPECT_EQ(native::authenticate_birth_storage(slot, b.e, b.body), std::unexpected(Err::AlreadyPublished));
    }
  }
}

// Seed, position and heading must match together: seed 56 at the place of seed 55 is refused. Raw
// coordinates carry the whole number in the high byte, so 115 is 0x7300. The `counter` of a case
// also decides the outcome, as its error is the refusal expected.
TEST(Type10Birth, TheOpeningSceneActorsStandWhereTheSceneSetsThem) {
  struct Case {
    const char* what;
    std::uint64_t seed;
    std::array<std::uint16_t, 3> at;
    std::uint16_t heading;
    std::expected<std::uint8_t, Err> counter;  // the mover's first counter
  };
  const Case cases[] = {
      {"seed 55 at (115, 7, 9)", 55, {0x7300, 0x0700, 0x0900}, 0xC000, 34},
      {"seed 56 at (90, 6, 8)", 56, {0x5A00, 0x0600, 0x0800}, 0xC000, 35},
      {"seed 56 at (115, 7, 9)", 56, {0x7300, 0x0700, 0x0900}, 0xC000, std::unexpected(Err::Identity)},
      {"seed 55 heading 0", 55, {0x7300, 0x0700, 0x0900}, 0, std::unexpected(Err::Identity)},
      {"seed 57", 57, {0x7300, 0x0700, 0x0900}, 0xC000, std::unexpected(Err::Identity)},
  };
  for (const Case& c : cases) {
    Body b(0, c.seed, c.at, c.heading);
    WorldRandom random{99};
    const auto born = publish_intro2_type10(b.e, b.body, b.metadata, random);
    ASSERT_EQ(born.has_value(), c.counter.has_value()) << c.what;
    if (!born) {
      EXPECT_EQ(born.error(), c.counter.error()) << c.what;
      EXPECT_EQ(random.state, 99u) << c.what << ": nothing drawn";
      EXPECT_FALSE(b.body.runtime) << c.what;
      continue;
    }
    EXPECT_EQ(random.state, stepped(99, 4)) << c.what;
    EXPECT_EQ(born->program->class_id, SEARCH_CLASS) << c.what;
    // The reported draw is the upper half of the second step, so one draw comes before the
    // selection's and two follow it.
    EXPECT_EQ(born->draw, stepped(99, 2) >> 16) << c.what;
    EXPECT_EQ(b.body.runtime->mover_block.frame_counter(), *c.counter) << c.what;
    // An opening actor has no lease, unlike an authored or hive-born one, whose record holds the
    // stamp and id.
    EXPECT_FALSE(b.body.runtime->lease) << c.what;
    EXPECT_TRUE(intro2_type10_allocation_authenticates(b.e, b.body)) << c.what;
  }
}

// The merge makes bits 27, 18 and 15 known, clears 27 and sets the other two, and leaves the
// remaining known bits alone. A fully known 0xFFFFFFFF becomes 0xF7FFFFFF. In the last case the
// known mask grows from 0xF000 to 0x0804F000 and the value ends as 0x48000.
TEST(Type10Birth, TheSearchProgramsFlagsMergeAsTheFirstReleaseDoes) {
  for (const auto& [value, known] : {std::pair{0u, 0u}, {0xFFFF'FFFFu, 0xFFFF'FFFFu}, {0x0804'8000u, 0x0000'F000u}}) {
    ecs::RetailStateWord word{value, known};
    merge_program_flags(*entity_behavior::behavior_program(SEARCH_CLASS), word);
    const std::uint32_t mask = known | 0x0804'8000u;
    EXPECT_EQ(word.known_mask, mask) << value;
    EXPECT_EQ(word.value, ((value & ~0x0804'8000u) | 0x48000u) & mask) << value;
  }
}

TEST(Type10UnderAttack, OnlyEvaluatorTwoSlotsAndOnlyWithinTheWindow) {
  using Tick = ecs::RetailRuntimeValue<std::uint32_t>;
  struct Case {
    Intro2Type10Slot slot;
    std::uint32_t tick;
    Tick last;
    std::expected<bool, Err> attacked;
  };
  // The edges are exact: at tick 1000 a hit at 751 is 249 ticks old and counts, one at 750 is 250
  // old and does not. At tick 249 a hit at 0 would be recent enough, but the tick itself is still
  // too low. Slots 0 and 3 answer false before the last hit matters, so an unresolved one is no
  // error there.
  const Case cases[] = {
      {4, 249, Tick::known(0), false},
      {4, 1000, Tick::known(751), true},
      {4, 1000, Tick::known(750), false},
      {6, 1000, Tick::known(1000), true},
      {5, 250, Tick::known(1), true},
      {5, 1000, Tick::known(2000), false},  // a hit "after" now is long ago, unsigned
      {4, 1000, Tick::unresolved(), std::unexpected(Err::ComponentStorage)},
      {5, 1000, Tick::unresolved(), std::unexpected(Err::ComponentStorage)},
      {6, 1000, Tick::unresolved(), std::unexpected(Err::ComponentStorage)},
      {0, 1000, Tick::known(900), false},
      {3, 1000, Tick::unresolved(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native::under_attack(c.slot, c.last, c.tick), c.attacked) << int{c.slot} << " at " << c.tick;
  }
}

TEST(Type10Birth, TheAuthoredBirthChecksItsSpawnAndRequestBeforeAnyChange) {
  const std::array<std::uint16_t, 3> at{0x4D80, 0x1400, 0x3A80};
  struct Case {
    const char* what;
    std::function<void(AuthoredType10Request&)> change;
    std::optional<Err> refused;
  };
  // A case alters one field of a request that would otherwise succeed, so the refusal can be put
  // down to that field.
  const Case cases[] = {
      {"the spawn's own actor", [](AuthoredType10Request&) {}, std::nullopt},
      {"flag bits 21 and 22", [](AuthoredType10Request& q) { q.flag_bits = 0x600000; }, std::nullopt},
      {"flag bit 23", [](AuthoredType10Request& q) { q.flag_bits = 0x800000; }, Err::ComponentStorage},
      {"a check byte unlike the counter", [](AuthoredType10Request& q) { q.check_byte = 4; },
       Err::ComponentStorage},
      {"another divisor", [](AuthoredType10Request& q) { q.steering.divisor = 48; }, Err::ComponentStorage},
      {"another id", [](AuthoredType10Request& q) { q.entity_id = 6; }, Err::Identity},
  };
  for (const Case& c : cases) {
    Body b(1, 12, at);
    qel_formats::levels::EntitySpawn spawn;
    // These fields must agree with the actor: the id 5 with the request's, byte 12 with the spawn
    // index, and the three halves with its raw position.
    spawn.u32_at_0x04 = 5;
    spawn.bytes_at_0x08[0] = 12;
    spawn.u16_at_0x20 = at[0], spawn.u16_at_0x22 = at[1], spawn.u16_at_0x24 = at[2];
    // The request holds references to `b` and `spawn`, so both have to outlive it. The low half of
    // the stamp repeats the entity id, and the check byte repeats the query's counter of 3.
    AuthoredType10Request q{.stamp = 9ull << 32 | 5,
                            .entity_id = 5,
                            .entity = b.e,
                            .body = b.body,
                            .metadata = b.metadata,
                            .spawn = spawn,
                            .steering = {64, 512, 256, 1},
                            .first_query = SubDFirstQuery::with_counter(3),
                            .check_byte = 3};
    c.change(q);
    WorldRandom random{5};
    const auto born = publish_authored_type10_family(q, random);
    EXPECT_EQ(born ? std::nullopt : std::optional(born.error()), c.refused) << c.what;
    EXPECT_EQ(random.state, c.refused ? 5u : stepped(5, 4)) << c.what;
    if (born) {
      EXPECT_EQ(b.body.runtime->lease, (Type10Lease{9ull << 32 | 5, 5})) << c.what;
    }
  }
}

// The births of constructed bodies (a level's spawn, the opening scene, a
// hive) give the body its family's records only when they succeed; a refused
// one leaves the body and the world's stream as they were.
TEST(Type10Birth, AConstructedBodyIsBornWholeOrLeftAsItWas) {
  constexpr std::uint64_t STAMP = 9ull << 32 | 5;
  struct Case {
    const char* what;
    Intro2Type10Slot slot;
    std::optional<std::uint64_t> seed;
    std::uint16_t heading;
    std::optional<Err> refused;
  };
  const Case cases[] = {
      {"a hive's type 5", 1, std::nullopt, 0, std::nullopt},
      {"a hive's type 29", 6, std::nullopt, 0, std::nullopt},
      {"a hive's body with a spawn seed", 1, 12, 0, Err::Identity},
      {"a hive's body that is turned", 1, std::nullopt, 0x4000, Err::Identity},
  };
  for (const Case& c : cases) {
    Body b(c.slot, 0, {0x4D80, 0x1400, 0x3A80}, c.heading);
    // Without a seed the body becomes a hive's, with creation kind 0 and index 0. The case with
    // seed 12 keeps kind 1 and must be refused.
    if (!c.seed) b.e.creation_kind = 0;
    b.e.authored_spawn_index = c.seed.value_or(0);
    // Copied after the last change to the body and before the birth, so that the comparison covers
    // the whole entity.
    const Entity constructed = b.e;
    WorldRandom random{5};
    const auto born = publish_hive_body(b.e, 5, STAMP, b.metadata, 2, random);
    EXPECT_EQ(born ? std::nullopt : std::optional(born.error()), c.refused) << c.what;
    if (!born) {
      EXPECT_EQ(b.e, constructed) << c.what;
      EXPECT_EQ(random.state, 5u) << c.what;
      continue;
    }
    EXPECT_EQ(random.state, stepped(5, 4)) << c.what;
    // The records are looked for in the entity, not in `b.body`: this birth works on a copy and
    // hands its own records over on success.
    ASSERT_TRUE(b.e.type10_body && b.e.type10_body->runtime) << c.what;
    const Intro2Type10Runtime& rt = *b.e.type10_body->runtime;
    EXPECT_EQ(rt.origin, Type10Origin{}) << c.what << ": born of a hive";
    EXPECT_EQ(rt.lease, (Type10Lease{STAMP, 5})) << c.what;
    EXPECT_EQ(rt.slot, c.slot) << c.what;
    EXPECT_EQ(rt.mover_block.frame_counter(), 2) << c.what;
    EXPECT_TRUE(intro2_type10_allocation_authenticates(b.e, *b.e.type10_body)) << c.what;
  }

  // The opening scene's actor at another heading is refused the same way.
  Body opening(0, 55, {0x7300, 0x0700, 0x0900}, 0);
  const Entity constructed = opening.e;
  WorldRandom random{7};
  const auto born = publish_opening_body(opening.e, opening.metadata, random);
  ASSERT_FALSE(born);
  EXPECT_EQ(born.error(), Err::Identity);
  EXPECT_EQ(opening.e, constructed);
  EXPECT_EQ(random.state, 7u);
}

// A born guard holds its guard graph; a born searcher, or a guard no longer
// live, does not.
TEST(Type10Guard, ABornGuardHoldsItsGuardGraph) {
  const std::array<std::uint16_t, 3> at{0x4D80, 0x1400, 0x3A80};
  const auto born = [&](Intro2Type10Slot slot) {
    Body b(slot, 12, at);
    WorldRandom random{7};
    // A gtest ASSERT returns from a void function and would not compile in this lambda, which
    // returns an entity, so EXPECT is used.
    EXPECT_TRUE(native::publish_birth(slot, b.e, b.body, 12, SubDFirstQuery::with_counter(3),
                                      Type10Lease{9ull << 32 | 5, 5}, random));
    // The birth wrote its records to the separate body; the guard test takes only the entity, so
    // they have to be moved into it first.
    b.e.type10_body = std::move(b.body);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(b.e);
  };
  Entity guarding = born(4);
  EXPECT_TRUE(guard::acquiring_graph_authenticates(guarding));
  EXPECT_TRUE(guard::acquiring_graph_authenticates(born(5)));
  EXPECT_FALSE(guard::acquiring_graph_authenticates(born(1)));
  // The same entity passed a moment ago, so the live word alone makes the difference.
  guarding.live = 0;
  EXPECT_FALSE(guard::acquiring_graph_authenticates(guarding));
}

}  // namespace qel_game::intro2_type10::birth_test
