// A published fish's frames through its owner, in a world built by the real
// construction path.
#include "qel_game/families/shared_fish/live.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "testkit/swimmer_world.hpp"

namespace qel_game::shared_fish::live::live_test {
namespace {

using Kind = SharedFishTickOutcome::Kind;

// Ticks the fish `frames` times through the owner each frame hands on.
std::vector<SharedFishTickOutcome> tick_frames(testkit::SwimmerWorld& w, std::size_t n, int frames) {
  // One outcome is kept for each frame that ran. A tick that hands back no owner ends the loop, so
  // the list can be shorter than `frames`; a caller that needs every frame must check its size.
  std::vector<SharedFishTickOutcome> outcomes;
  // The fish must already be published, because the adopted owner is taken without looking at the
  // error.
  std::optional<SharedFishOwner> owner = *adopt(w.manager, w.id(n));
  for (int i = 0; i < frames && owner; ++i) {
    // Each frame is 20'000 microseconds, or 20 ms, and its index serves as the tick, so the fish
    // sees a clock that starts at 0 and moves on by one.
    SharedFishTick ticked = tick_shared_fish(w.manager, *owner, w.frame(20'000, static_cast<std::uint32_t>(i)));
    outcomes.push_back(ticked.outcome);
    owner = ticked.owner;
  }
  return outcomes;
}

TEST(FishLive, APublishedSchoolingFishSwimsAboutItsHome) {
  testkit::SwimmerWorld w;
  const entity::Entity& fish = w.swimmer();
  ASSERT_TRUE(fish.fish_runtime);
  ASSERT_TRUE(allocation_authenticates(w.manager, w.id()));
  const entity::RawPosition start = entity::raw_position(fish);
  const auto outcomes = tick_frames(w, 0, 100);
  // A hundred outcomes mean the owner survived every frame but perhaps the last. `Kind` alone
  // would not show an early drop, since the list would merely be short.
  ASSERT_EQ(outcomes.size(), 100u);
  for (const auto& o : outcomes) {
    ASSERT_NE(o.kind, Kind::Blocked) << (o.block ? debug_text(*o.block) : "");
  }
  const entity::RawPosition end = entity::raw_position(w.swimmer());
  // A change on either axis is enough, as the heading depends on the fish's own choices. Height is
  // left to the next check.
  EXPECT_TRUE(end.x != start.x || end.z != start.z);
  EXPECT_LE(end.y, w.terrain.sea_level()) << "below the sea";
}

// The x-z distance in raw units between two entities, on the wrapping axes.
std::int64_t raw_apart(const entity::Entity& a, const entity::Entity& b) {
  const entity::RawPosition p = entity::raw_position(a);
  const entity::RawPosition q = entity::raw_position(b);
  const auto axis = [](std::int32_t u, std::int32_t v) {
    // The difference is cut to 16 bits and read as signed, which gives the short way round an axis
    // of 65536 units. With u = 10 and v = 65530 the difference is -65520, which wraps to 16: the
    // two are 16 units apart across the seam.
    return std::int64_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(u - v))};
  };
  const std::int64_t dx = axis(p.x, q.x);
  const std::int64_t dz = axis(p.z, q.z);
  // The squares are summed in 64 bits because two axes at their largest, 32768 each, give
  // 2147483648, one more than a signed 32-bit number holds. The cast drops the fraction of the
  // root.
  return static_cast<std::int64_t>(std::sqrt(static_cast<double>(dx * dx + dz * dz)));
}

// The threat is set close by, Run Away is drawn on purpose, and then only the fish is ticked, so
// the distance gained comes from its own swimming.
TEST(FishLive, ALookingOutFishFindsItsThreatAndFleesFromIt) {
  testkit::SwimmerWorld w({{.type = 19}}, 1);
  entity::Entity* threat = nullptr;
  for (entity::Entity& e : w.manager.entities()) {
    if (e.entity_type == 1) threat = &e;
  }
  ASSERT_NE(threat, nullptr);
  threat->position = w.swimmer().position;
  // Both start at the same point and the threat is then moved 4.0 along the first axis, so it is
  // near the fish but not on top of it.
  threat->position.set(0, threat->position[0] - 4.0F);
  threat->capability_flags |= 1u;
  const std::uint32_t threat_id = threat->id;
  // The capability bit was set straight on the entity, so the manager has to be told by id, and
  // only after the write.
  w.manager.note_capability_written(threat_id);
  // Hit at tick 300: under attack, the roll draws Run Away.
  w.swimmer().checked_hit.last_hit_tick = 300;
  // A generator whose next roll over the weights (3, 6, 1) falls in Run Away's 3 to 8.
  std::uint32_t seed = 0;
  // The high half of the draw is scaled to 0 to 9. A half of 19000 gives 190000 >> 16 = 2 and the
  // search goes on; 20000 gives 200000 >> 16 = 3 and is accepted. Each try builds its own
  // generator, so testing a seed uses up nothing.
  while (((std::uint64_t{10} * (qel_formats::world_random::WorldRandom{seed}.next() >> 16)) >> 16) < 3 ||
         ((std::uint64_t{10} * (qel_formats::world_random::WorldRandom{seed}.next() >> 16)) >> 16) > 8) {
    ++seed;
  }
  // This starts again from the seed just found, so the first number drawn from it is the one
  // tested above. A draw made before the reselection would spoil the choice.
  qel_formats::world_random::WorldRandom random{seed};
  ASSERT_TRUE(shared_fish_tasks::reselect_behavior(w.manager, w.id(), w.types.at(19), 300, random).ok());
  const std::int64_t start = raw_apart(w.swimmer(), *w.manager.find_entity(threat_id));
  std::optional<SharedFishOwner> owner = *adopt(w.manager, w.id());
  for (std::uint32_t frame = 0; frame < 100 && owner; ++frame) {
    // Ticks carry on from 300, the tick of the hit and of the reselection, so the attack is still
    // recent when the fish first looks out.
    SharedFishTick ticked = tick_shared_fish(w.manager, *owner, w.frame(20'000, 300 + frame));
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked)
        << "frame " << frame << ": " << (ticked.outcome.block ? debug_text(*ticked.outcome.block) : "");
    owner = ticked.owner;
    // The slot is read after the first tick, so the look-out must have found the threat and filled
    // Primary within that one frame.
    if (frame == 0) {
      const auto primary = w.swimmer().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
      ASSERT_TRUE(primary);
      EXPECT_EQ(w.swimmer().actor_tasks.wrappers().find(*primary)->state->family(),
                actor_task_dispatcher::ActorTaskRuntimeFamily::RunAway)
          << "the first frame's look-out finds the threat";
    }
  }
  // The distance is compared with the one taken before the first tick. The fish must gain more
  // than 512 raw units in at most 100 frames, which is 2 seconds.
  EXPECT_GT(raw_apart(w.swimmer(), *w.manager.find_entity(threat_id)), start + 512);
}

// The flocking program is published directly instead of drawn, then the frames are watched for the
// Primary task turning into a route and leaving it again.
TEST(FishLive, AFlockingFishFindsAMateAndSwimsToItUntilItsRouteEnds) {
  testkit::SwimmerWorld w({{.type = 22}, {.type = 22}});
  w.swimmer(1).position = w.swimmer(0).position;
  w.swimmer(1).position.set(0, w.swimmer(1).position[0] + 12.0F);
  w.swimmer(0).actor_common_axis =
      entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({0x1000, 0});
  const auto* program = entity_behavior::behavior_program(13);
  ASSERT_TRUE(shared_fish_tasks::publish_selection_with(
                  w.swimmer(), w.types.at(22), *program,
                  *entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(*program), w.effects.random)
                  .ok());
  // The slot is looked up afresh at each call, so calling this before and after a tick shows a
  // change of task. An empty slot gives no family.
  const auto primary = [&] {
    const auto id = w.swimmer().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    return id ? std::optional(w.swimmer().actor_tasks.wrappers().find(*id)->state->family()) : std::nullopt;
  };
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  std::optional<SharedFishOwner> owner = *adopt(w.manager, w.id());
  int route_frames = 0;
  std::int64_t route_start = 0;
  std::int64_t route_end = 0;
  for (std::uint32_t frame = 0; frame < 400 && owner; ++frame) {
    // Whether a route is running is noted before the tick. Together with the look after it, this
    // tells the frame that starts a route from the one that ends it.
    const bool routing = primary() == F::FishTargetRoute;
    // Overwritten in each route frame, so what remains is the distance at the start of the route's
    // last frame, before a new behaviour can move the fish.
    if (routing) route_end = raw_apart(w.swimmer(), w.swimmer(1));
    SharedFishTick ticked = tick_shared_fish(w.manager, *owner, w.frame(20'000, frame));
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked)
        << "frame " << frame << ": " << (ticked.outcome.block ? debug_text(*ticked.outcome.block) : "");
    owner = ticked.owner;
    // The tick has just put the route in place, so this is the distance it starts from. It is
    // taken after the tick, because there was no route before it.
    if (!routing && primary() == F::FishTargetRoute) route_start = raw_apart(w.swimmer(), w.swimmer(1));
    if (routing) ++route_frames;
    // Stopping at the first frame without the route leaves the behaviour that followed it in place
    // for the checks below.
    if (routing && primary() != F::FishTargetRoute) break;
  }
  ASSERT_GT(route_frames, 0) << "the look-out found the mate";
  // The route ended in a new draw from the type's table (Move About Aimlessly).
  EXPECT_EQ(primary(), F::SharedRetarget);
  const auto& context = **w.swimmer().behavior_context.known_value();
  EXPECT_EQ(context.descriptor.program()->class_id, 5u);
  // 5000 ms at 20 ms a frame is 250 frames; the one more leaves room for the frame in which the
  // limit is noticed.
  EXPECT_LE(route_frames, 251) << "a route lasts at most its 5000 ms";
  EXPECT_LT(route_end, route_start) << "the fish closed on its mate";
}

TEST(FishLive, OutOfViewASchoolingFishOnlyDrifts) {
  testkit::SwimmerWorld w;
  entity::Entity& fish = w.swimmer();
  // Only the view bit is cleared; the fish keeps its behaviour and its tasks, so a difference
  // below comes from the out-of-view frames.
  fish.state_flags.value &= ~0x2000000u;  // not in view
  const auto tasks_before = fish.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  const auto outcomes = tick_frames(w, 0, 10);
  for (const auto& o : outcomes) EXPECT_NE(o.kind, Kind::Blocked);
  EXPECT_EQ(w.swimmer().state_flags.value & 0x40000u, 0u) << "its drift bit cleared";
  // The same task id, not just the same family, must still hold Primary: ten frames out of view
  // neither end the task nor put another in its place.
  EXPECT_EQ(w.swimmer().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary), tasks_before);
}

TEST(FishLive, AStaleOwnerIsDroppedAndAParkedOneKept) {
  testkit::SwimmerWorld w;
  SharedFishOwner owner = *adopt(w.manager, w.id());
  SharedFishOwner parked = owner;
  parked.parked = true;
  // A parked owner comes back unchanged, so the fish stays out of the schedule without being
  // forgotten.
  const SharedFishTick kept = tick_shared_fish(w.manager, parked, w.frame());
  EXPECT_EQ(kept.outcome.kind, Kind::Parked);
  EXPECT_EQ(kept.owner, parked);
  // The owner now names a task the fish does not hold in that slot. An owner that disagrees with
  // its fish is dropped, not mended, so the tick returns none.
  owner.task_slots[0] = 999;
  const SharedFishTick stale = tick_shared_fish(w.manager, owner, w.frame());
  EXPECT_EQ(stale.outcome.kind, Kind::Stale);
  EXPECT_FALSE(stale.owner);
}

TEST(FishLive, TheSharkStartsWithItsOwnTable) {
  testkit::SwimmerWorld w(std::vector<testkit::SwimmerPlace>{{.type = 25}});
  const entity::Entity& shark = w.swimmer();
  ASSERT_TRUE(shark.fish_runtime);
  // No player in the world: "Wander Near Location" or "Move About Aimlessly".
  const auto* context = shark.behavior_context.known_value();
  // The context may be unknown, known to be empty, or without a program. All three are ruled out
  // before the program is read.
  ASSERT_TRUE(context && *context && (*context)->descriptor.program());
  const std::uint32_t program = (*context)->descriptor.program()->class_id;
  EXPECT_TRUE(program == 5 || program == 6) << program;
  const auto outcomes = tick_frames(w, 0, 60);
  for (const auto& o : outcomes) ASSERT_NE(o.kind, Kind::Blocked) << (o.block ? debug_text(*o.block) : "");
}

// The timer is run on a bare entity with no world round it. One fish goes through the cases in
// turn, so each depends on the height, timer and state bits the earlier ones left.
TEST(FishSurface, TheTimerCountsAboveTheSeaAndRunsDownBelowIt) {
  using entity_collision_state::RetailRuntimeValue;
  using entity_collision_state::SurfaceEffects;
  entity::Entity fish;
  // All state bits are known and clear, so the surface step is neither refused for an unknown bit
  // nor turned off by the disabling one.
  fish.state_flags = {0, 0xFFFFFFFFu};
  fish.set_position_raw(entity::RawPosition{0, 100, 0}.packed());
  const auto timer = [&] { return *fish.surface_timer.known_value(); };
  const auto limited = RetailRuntimeValue<SurfaceEffects>::known({100, 1});
  fish.surface_timer = RetailRuntimeValue<std::uint32_t>::known(50);
  EXPECT_TRUE(surface::run(fish, limited, 0, 8000));
  EXPECT_EQ(timer(), 50u) << "above the sea: +8 then -8";
  // The 50 ms are added first: 50 + 50 = 100 meets the limit of 100, and the run is refused before
  // anything is taken off again. Reaching the limit is enough; it need not be passed.
  const auto expired = surface::run(fish, limited, 0, 50'000);
  ASSERT_FALSE(expired);
  EXPECT_EQ(debug_text(expired.error()), "Runtime(\"fish surface expiry release/death continuation\")");
  fish.set_position_raw(entity::RawPosition{0, static_cast<std::int16_t>(-100), 0}.packed());
  // The timer is set again so that this case starts from 50, whatever the refused run left in it.
  fish.surface_timer = RetailRuntimeValue<std::uint32_t>::known(50);
  EXPECT_TRUE(surface::run(fish, limited, 0, 8000));
  EXPECT_EQ(timer(), 34u) << "below the sea: -16";
  EXPECT_FALSE(surface::run(fish, RetailRuntimeValue<SurfaceEffects>::known({0, 1}), 0, 8000)) << "a timer without a limit";
  fish.state_flags.value |= 0x20000000u;
  // The disabling bit comes before the limit check: a limit of 0, refused just above, now passes.
  EXPECT_TRUE(surface::run(fish, RetailRuntimeValue<SurfaceEffects>::known({0, 7}), 0, 8000)) << "timer disabled";
}

}  // namespace
}  // namespace qel_game::shared_fish::live::live_test

namespace qel_game::shared_fish::live::live_test {
namespace {

// A fish the construction built but did not publish: the world's published
// one with its record, behaviour and tasks taken away.
entity::Entity unpublished(const entity::Entity& published) {
  entity::Entity fresh = published;
  fresh.fish_runtime.reset();
  // The context is known to hold nothing, which is different from not being known. The copy keeps
  // its id and allocation handle, so a creation record can still be made for it.
  fresh.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  fresh.actor_tasks = {};
  return fresh;
}

TEST(FishPublication, ChecksComeBeforeAnyWrite) {
  testkit::SwimmerWorld w;
  entity::Entity& published = w.swimmer();
  const auto& metadata = w.types[22];
  const entity::RawPosition at = entity::raw_position(published);
  // The record refers to the entity passed in, so a successful publication shows up in the
  // caller's own variable. Unless a case changes it, everything in the record agrees with the
  // world.
  const auto record_for = [&](entity::Entity& e) {
    return FishCreationRecord{
        .entity = e,
        .metadata = metadata,
        .identity = e.allocation_handle ? std::optional<std::uint64_t>(*e.allocation_handle) : std::nullopt,
        .entity_type = 22,
        .position_raw = {at.x, static_cast<std::uint16_t>(at.y), at.z},
        .entities = w.manager.entities(),
        .observation_key = w.manager.actor_lease(e.id),
        .observation_id = e.id,
        .terrain = &w.terrain,
        .steering = **metadata.steering.known_value(),
    };
  };
  qel_formats::world_random::WorldRandom random{5};
  // The fish in the world already has its record, so publishing it a second time must be refused
  // even though the request is otherwise in order.
  const auto again = publish_authored_fish(record_for(published), random);
  ASSERT_FALSE(again);
  EXPECT_EQ(debug_text(again.error()), "AlreadyPublished");

  struct Case {
    const char* what;
    void (*change)(FishCreationRecord&);
    std::string_view error;
  };
  // Each case spoils one field of a good record, so the error can only come from that field.
  const Case cases[] = {
      {"a state bit the record may not ask for", [](FishCreationRecord& r) { r.requested_bits = 0x800000; }, "Metadata"},
      {"no terrain", [](FishCreationRecord& r) { r.terrain = nullptr; }, "Runtime(\"constructor terrain\")"},
      {"another type", [](FishCreationRecord& r) { r.entity_type = 23; }, "Allocation"},
      {"a model slot that is not the type's", [](FishCreationRecord& r) { r.requested_models[1] = 99; }, "Allocation"},
  };
  for (const Case& c : cases) {
    entity::Entity fresh = unpublished(published);
    // This copy is taken before the attempt, so the checks can show that a refusal left the state
    // bits as they were.
    const entity::Entity before = fresh;
    FishCreationRecord record = record_for(fresh);
    c.change(record);
    const auto refused = publish_authored_fish(record, random);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(debug_text(refused.error()), c.error) << c.what;
    EXPECT_EQ(fresh.state_flags, before.state_flags) << c.what;
    EXPECT_FALSE(fresh.fish_runtime) << c.what;
  }

  // On an infected cell the fish starts infected, wearing its infected model.
  w.terrain.cells.at(std::size_t{static_cast<std::uint8_t>(at.x >> 8)} * 256 + static_cast<std::uint8_t>(at.z >> 8))[2] |= 0x10;
  // The cell was marked first, because the infection is taken from the terrain at the moment of
  // publishing. A new unpublished copy is needed, as a fish can be published only once.
  entity::Entity fresh = unpublished(published);
  ASSERT_TRUE(publish_authored_fish(record_for(fresh), random));
  EXPECT_NE(fresh.state_flags.value & 0x2000u, 0u);
  EXPECT_EQ(fresh.active_model, fresh.model_slots[2]);
  ASSERT_TRUE(fresh.fish_runtime);
  EXPECT_EQ(fresh.fish_runtime->home_position_raw[0], static_cast<std::int16_t>(at.x));
}

}  // namespace
}  // namespace qel_game::shared_fish::live::live_test

namespace qel_game::shared_fish::live::live_test {
namespace {

TEST(FishLive, RefusedFramesKeepOrParkTheOwner) {
  struct Case {
    const char* what;
    void (*change)(testkit::SwimmerWorld&);
    std::string_view block;
    bool parked;  // refused after the fish was written
  };
  // The first two are refused before the fish is written, so the owner comes back ready for
  // another try. The last two are refused after it, so the owner is parked and the outcome marked
  // as touched.
  const Case cases[] = {
      {"a state mask without the living bits",
       [](testkit::SwimmerWorld& w) { w.swimmer().state_flags.known_mask &= ~0x80000000u; }, "Runtime(\"fish state bits\")",
       false},
      {"a fish on a carrier", [](testkit::SwimmerWorld& w) { w.swimmer().carrier_id = 1; },
       "Runtime(\"local living unattached fish\")", false},
      {"a pending callback mass", [](testkit::SwimmerWorld& w) { w.swimmer().pending_callback_mass.flag = 1; },
       "Runtime(\"fish callback mass\")", true},
      {"a model the level has not loaded", [](testkit::SwimmerWorld& w) { w.swimmer().active_model = 400; },
       "Runtime(\"fish model\")", true},
  };
  for (const Case& c : cases) {
    testkit::SwimmerWorld w;
    // The owner is adopted while the fish is still in order, so the refusal has to come from the
    // tick and not from the adoption.
    const SharedFishOwner owner = *adopt(w.manager, w.id());
    c.change(w);
    // A frame longer than the scheduler's longest wait always runs.
    const SharedFishTick ticked = tick_shared_fish(w.manager, owner, w.frame(125'001));
    ASSERT_EQ(ticked.outcome.kind, Kind::Blocked) << c.what;
    ASSERT_TRUE(ticked.outcome.block) << c.what;
    EXPECT_EQ(debug_text(*ticked.outcome.block), c.block) << c.what;
    ASSERT_TRUE(ticked.owner) << c.what;
    EXPECT_EQ(ticked.owner->parked, c.parked) << c.what;
    EXPECT_EQ(ticked.outcome.touched, c.parked) << c.what;
  }
}

// --- the terrain infection ---

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// Keeps every cell the fish infects.
class RecordingWriter final : public infection_listeners::InfectionWriter {
 public:
  std::vector<infection_listeners::InfectionCellWrite> writes;
  std::expected<bool, std::string_view> write_infection(const infection_listeners::InfectionCellWrite& w) override {
    writes.push_back(w);
    // Every write is reported as accepted, so the emission goes on as it would in a level that
    // takes infection.
    return true;
  }
};

// A type-20 fish running Defecate Morbex, its terrain task living `lifetime_ms`.
struct DropWorld {
  testkit::SwimmerWorld w{{{.type = 20}}};
  RecordingWriter writer;

  explicit DropWorld(std::uint16_t lifetime_ms) {
    // The lifetime is put in the type before the behaviour is published, so the terrain task has
    // it from the start. A lifetime of 0 never runs out.
    w.types.at(20).raw_word_at_0xa2 = entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(lifetime_ms);
    const auto* program = entity_behavior::behavior_program(4);
    const auto published = shared_fish_tasks::publish_selection_with(
        w.swimmer(), w.types.at(20), *program,
        *entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(*program), w.effects.random);
    // The test framework's fatal checks return from the function, which a constructor does not
    // allow, so a failed setup throws instead.
    if (!published.ok()) throw std::runtime_error("the infecting fish was not published");
  }
  FishFrame frame(bool with_writer = true) {
    FishFrame f = w.frame();
    // Without the writer the frame allows no terrain writes, which is how the refusal test makes a
    // coarse emission fail.
    if (with_writer) f.infection_writer = &writer;
    return f;
  }
  std::optional<ActorTaskRuntimeFamily> in(ActorTaskSlot slot) {
    const auto id = w.swimmer().actor_tasks.task_in_slot(slot);
    const auto* held = id ? w.swimmer().actor_tasks.wrappers().find(*id) : nullptr;
    // An empty slot, an id with no wrapper and a wrapper with no state all count as no task, so
    // loops can ask this after each tick.
    return held != nullptr && held->state ? std::optional(held->state->family()) : std::nullopt;
  }
  bool tertiary_in_callback() {
    const auto id = w.swimmer().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
    // The Tertiary slot must be filled here, since the id and its wrapper are used unchecked. The
    // flag shows whether a visit to the task was left open.
    return w.swimmer().actor_tasks.wrappers().find(*id)->flags.in_callback;
  }
};

TEST(FishInfection, DefecateMorbexPutsTheTerrainTaskBesideAShortWander) {
  DropWorld d(30);
  EXPECT_EQ(d.in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::DefecateMorbexWander);
  EXPECT_EQ(d.in(ActorTaskSlot::Secondary), std::nullopt);
  EXPECT_EQ(d.in(ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::DefecateMorbexTerrain);
  EXPECT_FALSE(shared_fish_tasks::publish_defecate_morbex(d.w.swimmer(), 1, 30).ok()) << "flag bit 0";
}

// Out of view each frame infects one cell at or beside the fish's; the task
// reports its end once its clock passes a lifetime that is not 0.
TEST(FishInfection, EachCoarseFrameInfectsACellUntilTheTaskHasLived) {
  struct Case {
    std::uint16_t lifetime_ms;
    std::vector<bool> over;  // per 20 ms frame
  };
  // The clock gains 20 ms a frame and must pass the lifetime, not just meet it. For 40 it reads
  // 20, 40, 60, so only the third frame reports the end; for 30 the second does, at 40.
  const Case cases[] = {{30, {false, true, true}}, {40, {false, false, true}}, {0, {false, false, false, false}}};
  for (const Case& c : cases) {
    DropWorld d(c.lifetime_ms);
    const entity::RawPosition at = entity::raw_position(d.w.swimmer());
    for (std::size_t i = 0; i < c.over.size(); ++i) {
      // The step is called directly, past the scheduler, so each call is exactly one emission of
      // 20 ms.
      const auto dropped = defecate_terrain(d.w.manager, d.w.id(), d.frame(), true, 20'000);
      ASSERT_TRUE(dropped) << debug_text(dropped.error());
      EXPECT_EQ(*dropped, c.over[i]) << "lifetime " << c.lifetime_ms << " frame " << i;
      EXPECT_FALSE(d.tertiary_in_callback());
    }
    // One write per call, including those that report the end: the step only tells that the task
    // is over, and stopping it is up to the caller.
    ASSERT_EQ(d.writer.writes.size(), c.over.size());
    for (const auto& write : d.writer.writes) {
      EXPECT_EQ(write.infected, 1);
      // The difference is wrapped to 16 bits as in `raw_apart`, so a cell across the seam still
      // counts as near. One cell is 256 raw units wide.
      EXPECT_LE(std::abs(static_cast<std::int16_t>(static_cast<std::uint16_t>(write.x_raw - at.x))), 256);
      EXPECT_LE(std::abs(static_cast<std::int16_t>(static_cast<std::uint16_t>(write.z_raw - at.z))), 256);
      // The cell number has the high byte of z on top and that of x below: x = 0x1234 and z =
      // 0x5678 give 0x5612. The terrain's own cell list is indexed the other way round, with x on
      // top.
      EXPECT_EQ(write.cell, static_cast<std::uint16_t>((write.z_raw & 0xFF00u) | (write.x_raw >> 8)));
    }
  }
}

TEST(FishInfection, RefusedEmissionsWriteNothingAndCloseTheVisit) {
  {
    DropWorld d(0);
    const auto dropped = defecate_terrain(d.w.manager, d.w.id(), d.frame(false), true, 20'000);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(debug_text(dropped.error()), "Runtime(\"class4 infection terrain\")") << "no terrain writes allowed";
    // The visit is closed on failure too; otherwise the task would still look as if it were inside
    // its callback on the next frame.
    EXPECT_FALSE(d.tertiary_in_callback());
  }
  {
    DropWorld d(0);
    // The bit becomes unknown, not clear. The plan refuses to guess at it, and does so before a
    // cell is written.
    d.w.swimmer().state_flags.known_mask &= ~0x1000u;
    const auto dropped = defecate_terrain(d.w.manager, d.w.id(), d.frame(), true, 20'000);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(debug_text(dropped.error()), "Runtime(\"class4 plan\")");
    EXPECT_TRUE(d.writer.writes.empty());
    EXPECT_FALSE(d.tertiary_in_callback());
  }
  {
    // A fish that no longer runs the infecting behaviour.
    DropWorld d(0);
    const auto* program = entity_behavior::behavior_program(5);
    ASSERT_TRUE(shared_fish_tasks::publish_selection_with(
                    d.w.swimmer(), d.w.types.at(20), *program,
                    *entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(*program),
                    d.w.effects.random)
                    .ok());
    // The new behaviour has replaced the terrain task, so the fish's tasks no longer fit this
    // step. The callback flag is not asked for here, because the slot may be empty.
    const auto dropped = defecate_terrain(d.w.manager, d.w.id(), d.frame(), true, 20'000);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(debug_text(dropped.error()), "Graph");
  }
  DropWorld d(0);
  EXPECT_EQ(debug_text(defecate_terrain(d.w.manager, 9999, d.frame(), true, 20'000).error()), "Allocation");
}

// Through the fish's own frames: the terrain task infects the sea floor
// while the wander runs (a cell a frame out of view, now and then a burst of
// infecting particles in view), and the wander's end draws a new behaviour,
// which empties the Tertiary slot.
TEST(FishInfection, TheFishFrameRunsTheTerrainTaskUntilTheWanderEnds) {
  for (const bool in_view : {false, true}) {
    DropWorld d(0);
    entity::Entity& fish = d.w.swimmer();
    fish.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(12);
    fish.state_flags.value = in_view ? fish.state_flags.value | 0x2000000u : fish.state_flags.value & ~0x2000000u;
    const std::uint64_t particles = d.w.effects.pool.live_count;
    std::optional<SharedFishOwner> owner = *adopt(d.w.manager, d.w.id());
    std::uint32_t frame = 0;
    // The loop ends when the Tertiary slot empties, which is the event being timed; 200 frames is
    // only a stop in case it never does.
    for (; frame < 200 && owner && d.in(ActorTaskSlot::Tertiary); ++frame) {
      FishFrame f = d.frame();
      f.tick = frame;
      SharedFishTick ticked = tick_shared_fish(d.w.manager, *owner, f);
      ASSERT_NE(ticked.outcome.kind, Kind::Blocked)
          << "frame " << frame << ": " << (ticked.outcome.block ? debug_text(*ticked.outcome.block) : "");
      owner = ticked.owner;
    }
    EXPECT_EQ(d.in(ActorTaskSlot::Tertiary), std::nullopt) << "in view " << in_view;
    // The wander asks for a new behaviour after 2000 ms of the frames it was scheduled in.
    EXPECT_GT(frame, 100u);
    // At 20 ms a frame 2000 ms is 100 frames. Frames the scheduler skips do not count towards it,
    // and the upper bound leaves room for a few.
    EXPECT_LE(frame, 110u);
    if (in_view) {
      // The writer was there to be used, yet in view no cell is written: the infection goes out as
      // particles instead.
      EXPECT_TRUE(d.writer.writes.empty());
      EXPECT_GT(d.w.effects.pool.live_count, particles) << "bursts of infecting particles";
    } else {
      EXPECT_GT(d.writer.writes.size(), 1u);
    }
  }
}

// The sample's type-37 fish, through its own frames out of view: among its
// behaviours it comes to Defecate Morbex, whose terrain task infects the
// cells it swims over, and nothing in its frames blocks it.
TEST(FishInfection, TheSampleInfectingFishInfectsTheTerrainAmongItsBehaviours) {
  testkit::SwimmerWorld w{{{.type = 37}}, 0, {{37, testkit::infecting_fish_type(testkit::SWIMMER_MODEL)}}};
  RecordingWriter writer;
  ASSERT_TRUE(authenticate_metadata(w.types.at(37)));
  // Out of view the task writes cells directly, so the writer sees the infection without waiting
  // for particles to do anything.
  w.swimmer().state_flags.value &= ~0x2000000u;
  std::optional<SharedFishOwner> owner = *adopt(w.manager, w.id());
  bool infecting = false;
  std::uint32_t frame = 0;
  // The behaviour is left to the fish's own draws, so the number of frames is not fixed. The loop
  // stops at the first infected cell, with 2000 frames as the limit.
  for (; frame < 2000 && owner && writer.writes.empty(); ++frame) {
    FishFrame f = w.frame();
    f.tick = frame;
    f.infection_writer = &writer;
    SharedFishTick ticked = tick_shared_fish(w.manager, *owner, f);
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked)
        << "frame " << frame << ": " << (ticked.outcome.block ? debug_text(*ticked.outcome.block) : "");
    owner = ticked.owner;
    const auto task = w.swimmer().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
    const auto* held = task ? w.swimmer().actor_tasks.wrappers().find(*task) : nullptr;
    // Once seen, the task stays noted, even if a later frame has moved on to another behaviour.
    infecting = infecting || (held != nullptr && held->state &&
                              held->state->family() == ActorTaskRuntimeFamily::DefecateMorbexTerrain);
  }
  EXPECT_TRUE(infecting) << "it chose Defecate Morbex within " << frame << " frames";
  ASSERT_FALSE(writer.writes.empty());
  EXPECT_EQ(writer.writes.front().infected, 1);
}

}  // namespace
}  // namespace qel_game::shared_fish::live::live_test
