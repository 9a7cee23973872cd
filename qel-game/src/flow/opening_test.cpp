/*
 * Tests three parts of the opening: the timing and reveal of the story captions, the choice of a
 * live pose by actor type, and the view bits published for actors. The pose cases start from a
 * record built for their type, let a small function change it, and then ask
 * intro2_uses_live_actor_pose for its verdict. The view tests add actors of type 9 that are
 * vouched for, so the pose test lets them through and the view box or the flag words decide the
 * outcome. Both groups supply their records and vouched ids through Intro2PoseFamiliesDouble.
 */
#include "qel_game/flow/opening.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/opening.hpp"

namespace qel_game::opening::opening_test {
namespace {

using entity::Entity;

// Start times may be equal and windows may overlap, but no caption may start before the one listed
// ahead of it.
TEST(StoryCaptions, ElevenLinesOfTheirLengthsInTimeOrder) {
  constexpr std::size_t kLengths[] = {61, 59, 49, 33, 26, 26, 42, 63, 35, 23, 16};
  // This has to stop the test on a mismatch, because the loop indexes kLengths by the caption
  // table's size and a longer table would read past its end.
  ASSERT_EQ(STORY_CAPTIONS.size(), std::size(kLengths));
  for (std::size_t i = 0; i < STORY_CAPTIONS.size(); ++i) {
    EXPECT_EQ(STORY_CAPTIONS[i].text.size(), kLengths[i]) << i;
    EXPECT_LT(STORY_CAPTIONS[i].start_ms, STORY_CAPTIONS[i].end_ms) << i;
    if (i > 0) {
      EXPECT_LE(STORY_CAPTIONS[i - 1].start_ms, STORY_CAPTIONS[i].start_ms) << i;
    }
  }
  EXPECT_EQ(STORY_CAPTIONS.back().text, "End transmission");
}

// A tick is 20 ms and the count of characters is rounded down. Caption 0 starts at 2000 ms, which
// is tick 100. Tick 191 is 1820 ms in, and 1820 / 30 gives 60 of its 61 characters; tick 192 is
// 1840 ms in and gives 61, which ends the reveal.
TEST(StoryCaptions, OneCharacterEveryThirtyMilliseconds) {
  struct Case {
    std::size_t caption;
    std::uint32_t tick;
    std::size_t visible;
    // Turns false in the same tick that shows the last character, and is true before the caption
    // has started.
    bool revealing;
  };
  constexpr Case kCases[] = {
      {0, 0, 0, true},     // long before it starts
      {0, 100, 0, true},   // at its start
      {0, 101, 0, true},   // 20 ms in
      {0, 102, 1, true},   // 40 ms in: "T"
      {0, 115, 10, true},  // 300 ms in
      {0, 191, 60, true},  // one short
      {0, 192, 61, false},
      {0, 4000, 61, false},
      {10, 4175, 0, true},         // 83500 ms
      {10, 4200, 16, false},       // 500 ms in: all 16
      {0, 0xFFFFFFFF, 61, false},  // no overflow of the millisecond count
  };
  for (const auto& c : kCases) {
    const auto& caption = STORY_CAPTIONS[c.caption];
    const auto r = caption.revealed_text(c.tick);
    // The expected text is a prefix of the caption itself, so a case needs only a length. Tick
    // 4000 is 80000 ms, long after caption 0's window closes, and still yields the full text: the
    // reveal does not depend on the window's end.
    EXPECT_EQ(r.visible, caption.text.substr(0, c.visible)) << c.caption << " at " << c.tick;
    EXPECT_EQ(r.revealing, c.revealing) << c.caption << " at " << c.tick;
  }
  EXPECT_EQ(STORY_CAPTIONS[0].revealed_text(102).visible, "T");
}

// Both ends are inclusive: 2000 and 6000 ms show the first caption, while one millisecond outside
// either end does not.
TEST(StoryCaptions, ShownThroughBothEndsOfTheirWindow) {
  const auto& first = STORY_CAPTIONS[0];
  EXPECT_FALSE(first.shown_at_ms(1999));
  EXPECT_TRUE(first.shown_at_ms(2000));
  EXPECT_TRUE(first.shown_at_ms(6000));
  EXPECT_FALSE(first.shown_at_ms(6001));
  // At 22000 ms the third and the fourth line both qualify.
  std::size_t shown = 0;
  for (const auto& c : STORY_CAPTIONS) shown += c.shown_at_ms(22000) ? 1 : 0;
  EXPECT_EQ(shown, 2u);
}

// Marked live here, so a case about an actor that is not live has to clear the field itself.
Entity actor(std::uint32_t id, std::uint32_t type) {
  Entity e = Entity::unresolved_port_entity(id, 5, type, type);
  e.live = 1;
  return e;
}

// Puts one task in the three slots and in the fourth and fifth cached ids. The first cached id is
// separate because the cases set it against the owner's task id, or against 0 for an unlinked
// gunner; left out, it stays empty.
Intro2ActorRecord tasked(std::uint32_t task, std::optional<std::uint32_t> first = std::nullopt) {
  Intro2ActorRecord r;
  r.task_slots = {task, task, task};
  r.first_cached_task = first;
  r.fourth_cached_task = task;
  r.fifth_cached_task = task;
  return r;
}

// The remaining fields keep their defaults. Id 7 makes the actor under test its own owner, while
// 99 and 1 name some other entity.
Intro2OwnerRecord owner_of(std::uint32_t id) {
  Intro2OwnerRecord o;
  o.entity_id = id;
  return o;
}

// Actors of id 7, each made to pass its type's test; every case then breaks
// one condition or keeps it whole.
struct PoseCase {
  std::string name;
  std::uint32_t type;
  // Whether id 7 is put among the authenticated ids. Types 9, 102 and 34 pass on this alone, but
  // type 11 fails even with it.
  bool vouched;
  // Changes the record and the actor after the base record is built and before the test is asked.
  // It receives the actor too, so that a case can clear its live field.
  std::function<void(Intro2ActorRecord&, Entity&)> shape;
  bool live_pose;
};

Intro2ActorRecord gunner() {
  auto r = tasked(291, 0);
  r.owner = owner_of(99);  // unlinked: the first cached id must hold 0
  return r;
}
// The owner is the actor itself, and its task id equals the first cached id. Cases that change the
// task have to change both, or they would test the mismatch instead.
Intro2ActorRecord type16() {
  auto r = tasked(257, 42);
  r.owner = owner_of(7);
  r.owner->task_id = 42;
  return r;
}
// Passes through the owner's first link, with flags at 1 and the owner's task id equal to the
// cached 1. The case without a cached id goes through the second link instead.
Intro2ActorRecord type57() {
  auto r = tasked(122, 1);
  r.owner = owner_of(7);
  r.owner->flags = 1;
  r.owner->task_id = 1;
  return r;
}
// Built like type 57's record but around task 43. Changing the task to 44 fails unless the owner's
// second link names the actor.
Intro2ActorRecord type94() {
  auto r = tasked(272, 43);
  r.owner = owner_of(7);
  r.owner->flags = 1;
  r.owner->task_id = 43;
  return r;
}

TEST(Intro2LivePose, EachTypeByItsOwnTest) {
  const auto keep = [](Intro2ActorRecord&, Entity&) {};
  const std::vector<std::pair<PoseCase, std::function<Intro2ActorRecord()>>> cases = {
      {{"type 9 vouched", 9, true, keep, true}, [] { return Intro2ActorRecord{}; }},
      {{"type 9 not vouched", 9, false, keep, false}, [] { return Intro2ActorRecord{}; }},
      {{"turret 102 vouched", 102, true, keep, true}, [] { return Intro2ActorRecord{}; }},
      {{"meteor adopted", 34, true, keep, true}, [] { return Intro2ActorRecord{}; }},
      {{"a type no test names", 11, true, keep, false}, [] { return Intro2ActorRecord{}; }},
      {{"gunner", 13, false, keep, true}, gunner},
      {{"gunner in state 14", 13, false, [](auto& r, auto&) { r.owner->state = 14; }, false}, gunner},
      {{"gunner unlinked with cached 5", 13, false, [](auto& r, auto&) { r.first_cached_task = 5; }, false}, gunner},
      {{"gunner linked to itself", 13, false,
        [](auto& r, auto&) {
          // A cached id of 5 fails an unlinked gunner, but passes here because the owner is linked
          // and names the actor.
          r.owner->linked = true;
          r.owner->entity_id = 7;
          r.first_cached_task = 5;
        },
        true},
       gunner},
      {{"gunner with one slot off", 13, false, [](auto& r, auto&) { r.task_slots[2] = 290; }, false}, gunner},
      {{"gunner without fifth", 13, false, [](auto& r, auto&) { r.fifth_cached_task.reset(); }, false}, gunner},
      {{"gunner not live", 13, false, [](auto&, auto& e) { e.live = 0; }, false}, gunner},
      {{"type 87 runtime 2", 87, false, [](auto& r, auto&) { r.runtime_state = 2; }, true},
       [] { return Intro2ActorRecord{}; }},
      {{"type 15 runtime 3", 15, false, [](auto& r, auto&) { r.runtime_state = 3; }, false},
       [] { return Intro2ActorRecord{}; }},
      {{"type 16", 16, false, keep, true}, type16},
      {{"type 16 task 6", 16, false,
        [](auto& r, auto&) {
          // Both ids move to 6 together, so they still agree and the task number alone makes the
          // case fail.
          r.owner->task_id = 6;
          r.first_cached_task = 6;
        },
        false},
       type16},
      {{"type 16 holding itself", 16, false,
        [](auto& r, auto&) {
          // The same task 6 that fails above passes once the flag is set and the second entity id
          // is the actor's own.
          r.owner->flags = 1;
          r.owner->second_entity_id = 7;
          r.owner->task_id = 6;
          r.first_cached_task = 6;
        },
        true},
       type16},
      {{"type 16 detached", 16, false, [](auto& r, auto&) { r.owner->detached = true; }, false}, type16},
      {{"type 26 without owner", 26, false, keep, false}, [] { return Intro2ActorRecord{}; }},
      {{"type 47 state 13", 47, false, [](auto& r, auto&) { r.owner = owner_of(1), r.owner->state = 13; }, true},
       [] { return Intro2ActorRecord{}; }},
      {{"type 52", 52, false,
        [](auto& r, auto&) {
          // Both fields are needed: the next case sets the state word alone and fails.
          r.state_word = 256;
          r.behaviour_kind = 35;
        },
        true},
       [] { return tasked(145); }},
      {{"type 52 without key", 52, false, [](auto& r, auto&) { r.state_word = 256; }, false},
       [] { return tasked(145); }},
      {{"type 57", 57, false, keep, true}, type57},
      {{"type 57 posed", 57, false, [](auto& r, auto&) { r.pose_word = 2; }, false}, type57},
      {{"type 57 without cached id", 57, false,
        [](auto& r, auto&) {
          // With no cached id and the first flag clear, the second flag and a second entity id of
          // 7 carry the case. Setting the second flag on the unchanged record makes it fail, as
          // the following case shows.
          r.first_cached_task.reset();
          r.owner->flags = 0;
          r.owner->second_flags = 1;
          r.owner->second_entity_id = 7;
        },
        true},
       type57},
      {{"type 57 second flag set", 57, false, [](auto& r, auto&) { r.owner->second_flags = 1; }, false}, type57},
      {{"type 67 mode 2", 67, false, [](auto& r, auto&) { r.owner = owner_of(1), r.owner->mode = 2; }, false},
       [] { return Intro2ActorRecord{}; }},
      {{"type 67 mode 1", 67, false, [](auto& r, auto&) { r.owner = owner_of(1), r.owner->mode = 1; }, true},
       [] { return Intro2ActorRecord{}; }},
      {{"type 77", 77, false, [](auto& r, auto&) { r.state_byte = 8; }, true}, [] { return tasked(271, 45); }},
      {{"type 77 state byte clear", 77, false, keep, false}, [] { return tasked(271, 45); }},
      {{"type 94", 94, false, keep, true}, type94},
      {{"type 94 task 44", 94, false,
        [](auto& r, auto&) {
          // Changed as a pair so that the owner and the cached id still agree, leaving the task
          // number as the reason for failure.
          r.owner->task_id = 44;
          r.first_cached_task = 44;
        },
        false},
       type94},
      {{"type 94 holding itself", 94, false,
        [](auto& r, auto&) {
          // The second link back to the actor admits task 44, which was refused just above.
          r.owner->second_flags = 1;
          r.owner->second_entity_id = 7;
          r.owner->task_id = 44;
          r.first_cached_task = 44;
        },
        true},
       type94},
  };
  // The services and the actor are rebuilt for each case, so a record or vouched id from one case
  // cannot reach the next.
  for (const auto& [c, make] : cases) {
    Intro2PoseFamiliesDouble families;
    Entity e = actor(7, c.type);
    auto record = make();
    // Has to run before the record is stored, since the map receives a copy and later changes to
    // the local one would not be seen.
    c.shape(record, e);
    families.records[7] = record;
    if (c.vouched) families.authenticated.insert(7);
    EXPECT_EQ(intro2_uses_live_actor_pose(e, families.services()), c.live_pose) << c.name;
  }
}

class Intro2ViewDetail : public ::testing::Test {
 protected:
  // The view box of the camera at (100, 0, 100) looking level: 26 cells to
  // each side and 30 deep.
  entity_view_detail::RetailViewDetailContext view{100 * 256, 0, 100 * 256, 0, 26, 30};
  entity::EntityManager entities;
  Intro2PoseFamiliesDouble families;

  // Adds a vouched actor of type 9 at height 0. The parameters take the known mask before the
  // value, the reverse of the order in state_flags.
  Entity& add(std::uint32_t id, float x, float z, std::uint32_t known, std::uint32_t value) {
    Entity e = actor(id, 9);
    e.position = {x, 0.0f, z};
    e.state_flags = {value, known};
    families.authenticated.insert(id);
    entities.append_live_entity(std::move(e));
    // Looked up again because the local entity has been moved into the manager.
    return *entities.find_entity(id);
  }
};

TEST_F(Intro2ViewDetail, InsideTheMarginAndOutside) {
  using entity::state_bit::DETAILED;
  using entity::state_bit::IN_VIEW;
  using entity::state_bit::VIEW_DETAIL;
  // Offsets are in cells of 256 raw units: 26 cells are 6656 raw, the margin of 768 is 3 cells,
  // and 1/256 of a cell is one raw unit.
  struct Case {
    float dx;
    std::uint32_t bits;
  };
  // Raw offsets to the side: 26 cells is inside, 768 more is the margin, one more is outside.
  const Case cases[] = {{26.0f, IN_VIEW | DETAILED},
                        {26.0f + 3.0f, IN_VIEW},
                        {26.0f + 3.0f + 1.0f / 256.0f, 0},
                        {-26.0f, IN_VIEW | DETAILED}};
  std::uint32_t id = 1;
  // At z 110 the actors are 10 cells ahead, well within the depth of 30, so the side offset
  // decides. IN_VIEW and DETAILED start set in the value but not in the known mask, which shows
  // that publishing clears old bits as well as setting new ones.
  for (const auto& c : cases) add(id++, 100.0f + c.dx, 110.0f, VIEW_DETAIL, VIEW_DETAIL | IN_VIEW | DETAILED);
  publish_intro2_actor_view_detail(entities, view, families.services());
  id = 1;
  for (const auto& c : cases) {
    const auto& s = entities.find_entity(id++)->state_flags;
    // Both bits become known even for the actor out of view, where they are known to be clear.
    EXPECT_EQ(s.known_mask, VIEW_DETAIL | IN_VIEW | DETAILED) << c.dx;
    EXPECT_EQ(s.value, VIEW_DETAIL | c.bits) << c.dx;
  }
}

// Each actor stands inside the box and misses one condition, so an unchanged flag word can be put
// down to that condition and not to its place.
TEST_F(Intro2ViewDetail, OnlyLivePosedActorsWithTheViewDetailBitTakePart) {
  using entity::state_bit::VIEW_DETAIL;
  add(1, 100.0f, 110.0f, 0, 0);                      // lacks the bit in its flag word
  add(2, 100.0f, 110.0f, VIEW_DETAIL, 0);            // lacks it in its active word
  add(3, 100.0f, 110.0f, VIEW_DETAIL, VIEW_DETAIL);  // not vouched for
  // add vouches for the actors it creates, so this one has to be taken out again.
  families.authenticated.erase(3);
  add(4, 100.0f, 110.0f, VIEW_DETAIL, VIEW_DETAIL);
  entities.find_entity(4)->live = 0;  // not live
  // A copy taken before publishing. Entities are compared by position afterwards, which relies on
  // publishing leaving their order alone.
  const std::vector<Entity> before(entities.entities().begin(), entities.entities().end());
  publish_intro2_actor_view_detail(entities, view, families.services());
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(entities.entities()[i].state_flags, before[i].state_flags) << before[i].id;
}

}  // namespace
}  // namespace qel_game::opening::opening_test
