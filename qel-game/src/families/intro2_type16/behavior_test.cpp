/*
 * Checks how a type-16 walker, and in places a type-94 one, chooses its next behaviour, and when
 * an owner view of a type-16 actor can be taken. The tests that need an actor build a store
 * holding a born one, id 3, then alter a hit, a state bit, a bystander or the lease. The random
 * stream is prepared so that its next draw is known, which turns a weighted choice into a fixed
 * row. Refusal tests compare stream or behaviour with an earlier copy to show that nothing was
 * drawn or replaced.
 */
#include "qel_game/families/intro2_type16/behavior.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type94/behavior.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "testkit/walker_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type16 {
namespace {

constexpr std::uint32_t CARGO = 0x1000;
constexpr std::uint32_t DYING = 0x4000;

// Starts the stream one step before the state `draw << 16`, so the next step leaves `draw` in the
// upper 16 bits, from which the weighted roll is taken.
qel_formats::world_random::WorldRandom drawing(std::uint16_t draw) {
  return {testkit::world_random_state_before(std::uint32_t{draw} << 16)};
}
// Rounds up to the smallest 16-bit draw that lands on `roll` when the choice computes draw * total
// / 65536. For roll 50 of 72 this is 45512; 45511 still gives 49, so rounding down would hit the
// row before.
std::uint16_t roll_draw(std::uint32_t roll, std::uint32_t total) {
  return static_cast<std::uint16_t>((roll * 65536u + total - 1) / total);
}

// A born type-16 actor (id 3) in the store, its cargo and dying bits known
// clear, with the player and a person beside it when `company`.
struct ReselectionWorld {
  testkit::WalkerWorld w;
  explicit ReselectionWorld(bool company, std::uint32_t type = 16) {
    if (company) {
      w.stand(20, 1, 105.0f, 100.0f);
      w.stand(21, 0x400, 100.0f, 105.0f);
    }
    entity::Entity e = w.walker(3, type, 12);
    // Birth uses the world's own stream, not the one a test later hands to the reselection, so
    // draws made here cannot shift the roll under test.
    const bool born = type == 94 ? intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value()
                                 : native::publish_authored_type16(w.input(e), w.random).has_value();
    EXPECT_TRUE(born);
    // A bit can be judged only if known_mask holds it too: the mask makes both bits readable, the
    // value then says they are clear.
    e.state_flags.known_mask |= CARGO | DYING;
    e.state_flags.value &= ~(CARGO | DYING);
    w.store.append_live_entity(std::move(e));
  }
  entity::Entity& actor() { return *w.store.find_entity(3); }
};

TEST(WalkerReselection, AHitCountsAsAnAttackForTwoHundredAndFortyNineTicks) {
  // Only 20 ticks have passed since the hit, well within the window, so the early game tick alone
  // makes this false.
  EXPECT_FALSE(walkers::under_attack(120, 100));  // the game tick is below 250
  EXPECT_TRUE(walkers::under_attack(1000, 1000));
  EXPECT_TRUE(walkers::under_attack(1249, 1000));
  EXPECT_FALSE(walkers::under_attack(1250, 1000));
}

TEST(WalkerReselection, AnAttackedTypeSixteenWithCompanyChoosesAmongSeventyTwo) {
  // First and last rolls pin the bounds of each row: weights 50, 10, 10, 1 and 1 add up to 72.
  // Rows 0 and 2 both run class 7, so only choice_index tells them apart.
  const struct {
    std::uint32_t roll;
    std::uint32_t class_id;
    std::size_t row;
  } cases[] = {{0, 7, 0}, {49, 7, 0}, {50, 9, 1}, {59, 9, 1}, {60, 7, 2}, {69, 7, 2}, {70, 5, 3}, {71, 4, 4}};
  for (const auto& c : cases) {
    ReselectionWorld r(true);
    r.actor().checked_hit.last_hit_tick = 1000;
    auto random = drawing(roll_draw(c.roll, 72));
    const auto done = behavior::reselect(r.w.store, 3, 1249, random, true);
    ASSERT_TRUE(done) << c.roll << ": " << debug_text(done.error());
    const auto* chosen = r.actor().initial_behavior.known_value();
    ASSERT_TRUE(chosen != nullptr && chosen->has_value()) << c.roll;
    EXPECT_EQ((*chosen)->program->class_id, c.class_id) << c.roll;
    EXPECT_EQ((*chosen)->choice_index, c.row) << c.roll;
  }
}

TEST(WalkerReselection, TheStateBitsDecideWhetherAnActorMayChooseAgain) {
  // An empty `outcome` means success, which need not mean a new choice: a held, unforced actor
  // succeeds without drawing. The rows also fix the precedence: unforced, held wins over dying;
  // forced, the cargo bit is ignored and may even be unknown, but the dying bit must still be
  // readable.
  const struct {
    const char* what;
    std::uint32_t known_clear, set;
    bool forced;
    std::string outcome;
    bool draws;
  } cases[] = {
      {"dying, forced", 0, DYING, true, "Behavior(\"dying reentry belongs to class12\")", false},
      {"dying, unforced", 0, DYING, false, "Behavior(\"dying reentry belongs to class12\")", false},
      {"dying and held, unforced", 0, DYING | CARGO, false, "", false},
      {"held, unforced", 0, CARGO, false, "", false},
      {"held, forced", 0, CARGO, true, "", true},
      {"cargo bit unknown, unforced", CARGO, 0, false, "Behavior(\"reselection state bits\")", false},
      {"cargo bit unknown, forced", CARGO, 0, true, "", true},
      {"dying bit unknown, forced", DYING, 0, true, "Behavior(\"reselection state bits\")", false},
  };
  for (const auto& c : cases) {
    ReselectionWorld r(false);
    entity::Entity& e = r.actor();
    e.state_flags.known_mask &= ~c.known_clear;
    // Masking again keeps bits that are no longer known at zero, so an unknown bit carries no
    // stale value.
    e.state_flags.value = (e.state_flags.value | c.set) & e.state_flags.known_mask;
    const auto behaviour_before = e.initial_behavior;
    auto random = drawing(0);
    const auto before = random;
    const auto done = behavior::reselect(r.w.store, 3, 0, random, c.forced);
    EXPECT_EQ(done ? std::string() : debug_text(done.error()), c.outcome) << c.what;
    EXPECT_EQ(random.state != before.state, c.draws) << c.what;
    if (!c.draws) {
      EXPECT_TRUE(r.actor().initial_behavior == behaviour_before) << c.what;
    }
  }
}

TEST(WalkerReselection, AnUnknownActorOrTypeIsRefusedBeforeAnyDraw) {
  ReselectionWorld r(false);
  auto random = drawing(0);
  const auto before = random;
  EXPECT_EQ(behavior::reselect(r.w.store, 9, 0, random, true).error(), WalkerBlock::of(WalkerBlock::Kind::Allocation));
  // The actor itself is still in order; only its type's record now differs from the expected one,
  // hence Metadata and not Allocation.
  r.w.store.type_metadata[16].mass = 99;
  EXPECT_EQ(behavior::reselect(r.w.store, 3, 0, random, true).error(), WalkerBlock::of(WalkerBlock::Kind::Metadata));
  EXPECT_EQ(random.state, before.state);
}

// A bystander whose dying bit is not known cannot be judged: the evidence
// search fails rather than guess, before the choice draws, and the actor
// keeps the behaviour it had.
TEST(WalkerReselection, AnUnreadableBystanderStopsTheEvidence) {
  for (const std::uint32_t type : {16u, 94u}) {
    ReselectionWorld r(false, type);
    entity::Entity bystander = entity::Entity::unresolved_port_entity(20, 0, 46, 46);
    bystander.capability_flags = 1;
    bystander.state_flags = {0x1, ~DYING};
    bystander.position = {105.0f, 0.0f, 100.0f};
    r.w.store.append_live_entity(std::move(bystander));
    const auto kept = r.actor().behavior_context;
    auto random = drawing(0);
    const auto before = random;
    const auto refused = type == 94 ? intro2_type94::behavior::reselect(r.w.store, 3, random, true)
                                    : behavior::reselect(r.w.store, 3, 0, random, true);
    ASSERT_FALSE(refused) << type;
    EXPECT_EQ(refused.error(), WalkerBlock::behavior("weighted evaluator evidence")) << type;
    EXPECT_EQ(random.state, before.state) << type;
    EXPECT_EQ(r.actor().behavior_context, kept) << type;
  }
}

TEST(WalkerReselection, ATypeNinetyFourWithThePlayerNearSearchesByRowOne) {
  // Player near, nobody else: weights 1, 10, 0 (T = 11); draw 0x8000 rolls 5.
  ReselectionWorld r(false, 94);
  r.w.stand(20, 1, 105.0f, 100.0f);
  // Roll 0 belongs to row 0 and rolls 1 to 10 to row 1; 0x8000 * 11 / 65536 is 5.5, cut to 5, well
  // inside row 1.
  auto random = drawing(0x8000);
  ASSERT_TRUE(intro2_type94::behavior::reselect(r.w.store, 3, random, true));
  const auto* chosen = r.actor().initial_behavior.known_value();
  ASSERT_TRUE(chosen != nullptr && chosen->has_value());
  EXPECT_EQ((*chosen)->program->class_id, 7u);
  EXPECT_EQ((*chosen)->choice_index, 1u);
}

TEST(WalkerOwners, AViewIsTakenOfAnActorRunningOneOfItsFamilysBehaviours) {
  ReselectionWorld r(false);
  const auto view = Intro2Type16Owner::adopt(r.w.store, 3);
  ASSERT_TRUE(view) << debug_text(view.error());
  EXPECT_EQ(view->entity_id, 3u);
  EXPECT_EQ(view->lease_stamp, r.w.store.actor_lease(3));
  EXPECT_FALSE(view->blocked_prefix);
  EXPECT_EQ(view->task_slots[0], r.actor().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
  // The blocked-prefix view of an adoptable actor is the same view, flagged.
  auto blocked = Intro2Type16Owner::adopt_blocked_prefix(r.w.store, 3);
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->blocked_prefix);
  // The flag is the one permitted difference, so it is cleared before the whole views are
  // compared.
  blocked->blocked_prefix = false;
  EXPECT_EQ(*blocked, *view);
  // Under another process counter the lease no longer holds; nobody is no one's.
  EXPECT_EQ(Intro2Type16Owner::adopt(r.w.store, 9).error(), WalkerBlock::of(WalkerBlock::Kind::Allocation));
  // Actor 3 is still in the store, but the lease it was born under no longer matches, so it is
  // refused just like the missing id.
  r.w.store.lease_high_word += 1;
  EXPECT_EQ(Intro2Type16Owner::adopt(r.w.store, 3).error(), WalkerBlock::of(WalkerBlock::Kind::Allocation));
}

TEST(WalkerOwners, AnActorOnABehaviourOfAnotherFamilyIsNoGraphOfTheFamily) {
  ReselectionWorld r(false);
  entity::Entity& e = r.actor();
  const entity_behavior::BehaviorProgram* follow = entity_behavior::behavior_program(33);
  ASSERT_NE(follow, nullptr);
  // Only the context is swapped while the lease stays valid, so the refusal comes from the
  // program's family. The blocked-prefix route is held to the same check.
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*follow));
  EXPECT_EQ(Intro2Type16Owner::adopt(r.w.store, 3).error(), WalkerBlock::of(WalkerBlock::Kind::Graph));
  EXPECT_EQ(Intro2Type16Owner::adopt_blocked_prefix(r.w.store, 3).error(), WalkerBlock::of(WalkerBlock::Kind::Graph));
}

}  // namespace
}  // namespace qel_game::intro2_type16
