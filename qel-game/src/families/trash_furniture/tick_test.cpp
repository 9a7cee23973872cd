#include "qel_game/families/trash_furniture/tick.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/common/gkl_common_mover.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/trash_furniture/publish.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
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
using testkit::ScriptedFrameMachine;
namespace fm = common_mover::frame_machine;
namespace act = fm::action;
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

  explicit Trashing(std::uint32_t type = 107) : testkit::GroundWalker(type) {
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
  template <class P = Walker107>
  TrashFurnitureTickResult tick(std::uint32_t micros = 20000, ScriptedFrameMachine* script = nullptr) {
    native_ground_actor::mover::NativeGroundMoverInput mover = input();
    mover.elapsed_micros = micros;
    mover.script = script;
    return tick_trash_furniture<P>(actor(), {w.terrain, &objects, 768, mover}, fx);
  }
  // The type-2 shape: A to E, H and K (the K payload on variables 1 and 2),
  // with K/L components to match.
  void lean_only() {
    namespace ecs = entity_collision_state;
    set_topology({.sub_a = true, .sub_b = true, .sub_c = true, .sub_d = true, .sub_e = true, .sub_h = true, .sub_k = true});
    w.metadata.gkl_payloads = RetailRuntimeValue<ecs::CommonMoverGklPayloads>::known(
        {std::nullopt, gkl_common_mover::GklKPayload{1, 2}.word(), std::nullopt});
    w.metadata.model_variable_count = 2;
    w.metadata.sub_h_descriptor = testkit::present(ecs::SubHExternalFrameDescriptor{});
    actor().kl_mover = *intro2_common_mover::Intro2KlComponents::from_native_constructor(w.metadata);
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

// The frame's bound: the 24th response the machine accepts ends the frame,
// and the task's clock and target are still written back.
TEST(TrashFurnitureTick, AFrameThatNeverEndsStopsAtTheTwentyFourthResponse) {
  Trashing t;
  t.hold_target(100);
  ScriptedFrameMachine script({act::CommitSubB{}}, ScriptedFrameMachine::End::Endless);
  const TrashFurnitureTickResult r = t.tick(20000, &script);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error{NativeGroundActorBlock::runtime("01430 did not terminate")});
  EXPECT_EQ(script.results().size(), 24u);
  EXPECT_EQ(t.task().elapsed_ms, 120u);
  EXPECT_EQ(t.task().target.target_position_raw[0], 0x4100);
}

// Two steps of a type-2 creature's legs that end in one Sub-H update sound twice, in their order, each
// with its own draw: from state 0 the first is at rate 0xE009 (state
// 0x00269EC3 >> 18 = 9).
TEST(TrashFurnitureTick, TwoSubHCuesMakeTwoDrawsInTheirOrder) {
  Trashing t(2);
  t.lean_only();
  t.furniture_at(0x42, 0x40);  // no target held: the search draws nothing
  const std::array<std::uint8_t, 20> chain = testkit::frame_chain_record(0x20000000, 0, 2, 4, 1, {});
  const qel_formats::collision::CollisionSubsection h{testkit::frame_chain_component(77, {chain, chain}), 'H', 59};
  t.w.metadata.sub_h_descriptor =
      testkit::present(*qel_formats::collision::CollisionEntry::sub_h_external_frame_descriptor(std::span(&h, 1)));
  sub_h_external_frame::SubHRuntimeState legs = *sub_h_external_frame::SubHRuntimeState::create(2);
  for (auto& leg : legs.nodes) leg.step_progress = 0x7FFF;  // both steps end with this update
  t.actor().sub_h_runtime = testkit::present(legs);
  t.fx.random.state = 0;
  ScriptedFrameMachine script({act::InvokeComponent{fm::CommonMoverDispatchPhase::SubH, 0, 20000}});
  const TrashFurnitureTickResult r = t.tick<testkit::WalkerProfile<2>>(20000, &script);
  ASSERT_TRUE(r.has_value()) << debug_text(std::get<NativeGroundActorBlock>(r.error().value));
  qel_formats::world_random::WorldRandom draws{0};
  const std::uint32_t first = draws.next();
  const std::uint32_t second = draws.next();
  ASSERT_EQ(first, 0x00269EC3u);
  const auto& sounds = (*t.actor().sub_h_runtime.known_value())->completion_cues;
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].rate, 0xE009u);
  EXPECT_EQ(sounds[1].rate, 0xE000u + (second >> 18));
  EXPECT_EQ(sounds[0].sound_id, 77);
  EXPECT_EQ(sounds[1].sound_id, 77);
  EXPECT_EQ(t.fx.random.state, second);
}

// The post-Sub-D values a K/L profile's frame must carry are those of its
// topology: type 121 (Sub-L only) refuses a Sub-K value, type 2 (Sub-K only)
// takes one. What a frame advanced before a later refusal stays.
TEST(TrashFurnitureTick, PostSubDValuesFollowTheProfilesTopology) {
  fm::CommonMoverPostSubDWritePlan lean;
  lean.sub_k_smoothed_raw = 1000;
  fm::CommonMoverPostSubDWritePlan turn;
  turn.sub_l_exact_raw = 1000;

  Trashing sub_l_only(121);
  sub_l_only.hold_target(0);
  ScriptedFrameMachine refused({act::CommitPostSubDWrites{lean}});
  EXPECT_EQ(sub_l_only.tick<testkit::WalkerProfile<121>>(20000, &refused).error(),
            Error{NativeGroundActorBlock::runtime("unexpected post-Sub-D writes")});
  ScriptedFrameMachine taken_l({act::CommitPostSubDWrites{turn}});
  EXPECT_TRUE(sub_l_only.tick<testkit::WalkerProfile<121>>(20000, &taken_l).has_value());

  Trashing sub_k_only(2);
  sub_k_only.lean_only();
  sub_k_only.hold_target(0);
  ScriptedFrameMachine taken_k({act::CommitPostSubDWrites{lean}});
  const TrashFurnitureTickResult accepted = sub_k_only.tick<testkit::WalkerProfile<2>>(20000, &taken_k);
  ASSERT_TRUE(accepted.has_value()) << debug_text(std::get<NativeGroundActorBlock>(accepted.error().value));
  EXPECT_EQ(sub_k_only.actor().kl_mover->sub_k_smoothed_raw, 1000);
  ScriptedFrameMachine wrong_k({act::CommitPostSubDWrites{turn}});
  EXPECT_EQ(sub_k_only.tick<testkit::WalkerProfile<2>>(20000, &wrong_k).error(),
            Error{NativeGroundActorBlock::runtime("unexpected post-Sub-D writes")});

  // Sub-K leans the variables, then a Sub-L step the type lacks fails the frame.
  Trashing advanced(2);
  advanced.lean_only();
  advanced.hold_target(0);
  advanced.actor().velocity[1] = -2.0f;  // falling: the lean moves
  intro2_common_mover::Intro2KlComponents expected = *advanced.actor().kl_mover;
  expected.sub_k_smoothed_raw = 1000;
  ASSERT_TRUE(expected.advance_sub_k(-512));
  ASSERT_NE(expected.variables, advanced.actor().kl_mover->variables) << "the fixture leans";
  ScriptedFrameMachine failing({act::CommitPostSubDWrites{lean}, act::InvokeComponent{fm::CommonMoverDispatchPhase::SubK, 0, 20000},
                                act::InvokeComponent{fm::CommonMoverDispatchPhase::SubL, 0, 20000}});
  EXPECT_EQ(advanced.tick<testkit::WalkerProfile<2>>(20000, &failing).error(),
            Error{NativeGroundActorBlock::runtime("Sub-L allocation")});
  EXPECT_EQ(advanced.actor().kl_mover->variables, expected.variables);
  EXPECT_EQ(advanced.actor().kl_mover->sub_k_smoothed_raw, 1000);
}

}  // namespace

}  // namespace qel_game::trash_furniture::tick_test
