#include "qel_game/families/trash_furniture/tick.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/trash_furniture/publish.hpp"
#include "testkit/ground_walker.hpp"

namespace qel_game::trash_furniture::tick_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailRuntimeValue;
using native_ground_actor::NativeGroundActorBlock;
using wander_near_location::RawPositionWords;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using Walker107 = testkit::WalkerProfile<107>;
using Error = GroundTrashFurnitureError;

// A generator state whose next draw keeps a held target, or searches again.
std::uint32_t seed_that(bool keeps) {
  for (std::uint32_t seed = 0;; ++seed) {
    if ((seed * 214013u + 2531011u >= TRASH_FURNITURE_KEEP_DRAW) == keeps) return seed;
  }
}
const std::uint32_t KEEPING_SEED = seed_that(true);
std::uint32_t searching_seed() { return seed_that(false); }

// The walker (type 107, K/L with Sub-L) at raw (0x4000, 384, 0x4000), cell
// (0x40, 0x40), on a Trash Furniture task.
struct Trashing : testkit::GroundWalker {
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects{{}, {.value = 5}};

  Trashing() : testkit::GroundWalker(107) {
    actor().actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary,
        ActorTaskRuntime::make<F::TrashFurniture>(trash_furniture_task_state(TRASH_ANY_KIND, std::nullopt)));
    fx.random.state = KEEPING_SEED;
  }
  void furniture_at(int cx, int cz) { w.terrain.cells[static_cast<std::size_t>((cx << 8) | cz)][1] = 1; }
  TrashFurnitureTaskState& task() {
    const auto id = *actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    return *const_cast<actor_task_owner::ActorTaskWrapper<ActorTaskRuntime>*>(actor().actor_tasks.wrappers().find(id))
                ->state->get_if<F::TrashFurniture>();
  }
  TrashFurnitureTickResult tick(std::uint32_t micros = 20000) {
    native_ground_actor::mover::NativeGroundMoverInput mover = input();
    mover.elapsed_micros = micros;
    return tick_trash_furniture<Walker107>(actor(), {w.terrain, &objects, 768, mover}, fx);
  }
  void hold_target(std::uint32_t elapsed_ms) {
    task().target.target_position_raw = {0x4100, 320, 0x4000};
    task().target_y = RetailRuntimeValue<std::int16_t>::known(320);
    task().elapsed_ms = elapsed_ms;
  }
};

TEST(TrashFurnitureTick, FindsItsTargetAndWalks) {
  Trashing t;
  t.furniture_at(0x42, 0x40);
  t.w.terrain.cells[(0x42 << 8) | 0x40][0] = 20;  // a raised cell: the target height is the terrain's there
  const std::uint64_t before = t.actor().position_raw() ^ t.actor().velocity_raw();
  const TrashFurnitureTickResult r = t.tick();
  ASSERT_TRUE(r.has_value()) << debug_text(std::get<NativeGroundActorBlock>(r.error().value));
  EXPECT_EQ(*r, TrashFurnitureTick::Continue);
  const std::int16_t h = t.w.terrain.bilinear_height_raw(0x4200, 0x4000);
  EXPECT_EQ(t.task().target.target_position_raw, (RawPositionWords{0x4200, h, 0x4000}));
  EXPECT_EQ(t.task().target_y, RetailRuntimeValue<std::int16_t>::known(h));
  EXPECT_EQ(t.task().elapsed_ms, 20u);
  EXPECT_NE(t.actor().position_raw() ^ t.actor().velocity_raw(), before) << "it walked";
  const auto id = *t.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  EXPECT_FALSE(t.actor().actor_tasks.wrappers().find(id)->flags.in_callback) << "the visit ended";
}

TEST(TrashFurnitureTick, OutcomesByClockAndSearch) {
  struct OutcomeCase {
    const char* what;
    std::uint32_t elapsed_ms;  // before the tick
    std::uint32_t micros;
    bool searches;  // the draw falls below the keeping line
    bool furniture;
    TrashFurnitureTick outcome;
    std::uint32_t elapsed_after;
  };
  const OutcomeCase cases[] = {
      {"tick 250 of 8 ms: exactly two seconds", 249 * 8, 8000, false, false, TrashFurnitureTick::Continue, 2000},
      {"tick 251 of 8 ms expires", 250 * 8, 8000, false, false, TrashFurnitureTick::Expired, 2008},
      {"999 us never advance the clock", 2000, 999, false, false, TrashFurnitureTick::Continue, 2000},
      {"a failed search: NoFurniture, the old target kept", 10, 20000, true, false, TrashFurnitureTick::NoFurniture,
       30},
      {"NoFurniture wins over Expired", 2000, 20000, true, false, TrashFurnitureTick::NoFurniture, 2020},
      {"a search that finds goes on", 10, 20000, true, true, TrashFurnitureTick::Continue, 30},
  };
  for (const OutcomeCase& c : cases) {
    Trashing t;
    if (c.furniture) t.furniture_at(0x3F, 0x3F);
    t.hold_target(c.elapsed_ms);
    t.fx.random.state = c.searches ? searching_seed() : KEEPING_SEED;
    const TrashFurnitureTickResult r = t.tick(c.micros);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(*r, c.outcome) << c.what;
    EXPECT_EQ(t.task().elapsed_ms, c.elapsed_after) << c.what;
    const RawPositionWords expected_target =
        c.furniture ? RawPositionWords{0x3F00, t.w.terrain.bilinear_height_raw(0x3F00, 0x3F00), 0x3F00}
                    : RawPositionWords{0x4100, 320, 0x4000};
    EXPECT_EQ(t.task().target.target_position_raw, expected_target) << c.what;
  }
}

TEST(TrashFurnitureTick, Refusals) {
  // No furniture found and no approximation: the clock still runs.
  Trashing unresolved;
  const entity::RawPosition at = entity::raw_position(unresolved.actor());
  auto r = unresolved.tick();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error{Error::TargetYUnresolved{}});
  EXPECT_EQ(unresolved.task().elapsed_ms, 20u);
  EXPECT_EQ(entity::raw_position(unresolved.actor()), at) << "no walk";

  // An approximate height lets it walk before anything is found.
  Trashing approximate;
  approximate.task().target_y = RetailRuntimeValue<std::int16_t>::known(384);
  EXPECT_EQ(approximate.tick(), TrashFurnitureTick::NoFurniture);

  // The task missing, of another family or in its callback: untouched.
  Trashing empty;
  empty.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
  EXPECT_EQ(empty.tick().error(), Error{Error::TaskUnavailable{}});
  Trashing other;
  other.actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                             ActorTaskRuntime::make<F::SharedRetarget>());
  EXPECT_EQ(other.tick().error(), Error{Error::TaskUnavailable{}});
  Trashing visited;
  const auto id = *visited.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_TRUE(visited.actor().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, id, [](ActorTaskRuntime&) {}));
  EXPECT_EQ(visited.tick().error(), Error{Error::TaskUnavailable{}});
  EXPECT_EQ(visited.task().elapsed_ms, 0u);

  // The profile's checks, after the search: the state is still written back.
  Trashing refused;
  refused.furniture_at(0x41, 0x40);
  Walker107::metadata_refused = true;
  r = refused.tick();
  Walker107::metadata_refused = false;
  EXPECT_EQ(r.error(), Error{NativeGroundActorBlock::metadata()});
  EXPECT_EQ(refused.task().target.target_position_raw[0], 0x4100);
  EXPECT_EQ(refused.task().elapsed_ms, 20u);
  Trashing stranger;
  stranger.furniture_at(0x41, 0x40);
  stranger.kit.state().refused_ids.insert(testkit::GroundWalker::ID);
  EXPECT_EQ(stranger.tick().error(), Error{NativeGroundActorBlock::allocation()});
}

// The K/L form: a type whose topology lacks the profile's Sub-L fails before
// the frame starts and leaves the stored components as they were.
TEST(TrashFurnitureTick, KlTopologyOfTheTypeMustBeTheProfiles) {
  Trashing plain;
  plain.hold_target(0);
  auto topology = *plain.w.metadata.topology.known_value();
  topology.sub_l = false;
  plain.set_topology(topology);
  const auto kept = *plain.actor().kl_mover;
  EXPECT_EQ(plain.tick().error(), Error{NativeGroundActorBlock::metadata()});
  EXPECT_EQ(*plain.actor().kl_mover, kept);
  EXPECT_EQ(plain.task().elapsed_ms, 20u) << "the clock ran all the same";
}

}  // namespace

}  // namespace qel_game::trash_furniture::tick_test
