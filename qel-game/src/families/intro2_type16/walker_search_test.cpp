#include "qel_game/families/intro2_type16/walker_search.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"
#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/search.hpp"
#include "qel_game/families/intro2_type16/walker_aim.hpp"
#include "qel_game/families/intro2_type16/walker_live.hpp"
#include "qel_game/families/intro2_type58/aim.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/search.hpp"
#include "qel_game/families/intro2_type94/aim.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/intro2_type94/search.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/walker_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type16::walker_search_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using chase_target::ChaseTargetIdentity;
namespace nba = intro2_native_ballistic_aim;
namespace ws = walker_search;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t TARGET = 31;

// A born actor of type 16, 128, 58 or 94 pursuing TARGET, which stands 1,024
// raw units ahead of it.
struct HuntWorld {
  testkit::WalkerWorld w;
  world_fx::WorldFx fx;
  std::uint32_t type;
  explicit HuntWorld(std::uint32_t t) : type(t) {
    entity::Entity e = w.walker(ID, type, 12);
    if (type == 16 || type == 128) {
      EXPECT_TRUE(native::publish_authored_type16(w.input(e), w.random).has_value());
    } else if (type == 58) {
      std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
      EXPECT_TRUE(intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random).has_value());
    } else {
      EXPECT_TRUE(intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value());
    }
    const auto ahead = testkit::pursue_ahead(e, TARGET, ws::PURSUING_STYLE);
    w.store.append_live_entity(std::move(e));
    w.store.append_live_entity(testkit::chase_target_entity(TARGET, ahead));
  }
  entity::Entity& actor() { return *w.store.find_entity(ID); }
  entity::Entity& target() { return *w.store.find_entity(TARGET); }
  const ws::WalkerSearchRow& row() const {
    if (type == 16 || type == 128) return intro2_type16::search::search_row();
    return type == 58 ? intro2_type58::search::search_row() : intro2_type94::search::search_row();
  }
  mover::WalkerFrameContext frame(std::uint32_t elapsed = 20'000) const {
    return {.metadata = w.metadata(type),
            .terrain = w.terrain,
            .elapsed_micros = elapsed,
            .sub_d_micros = elapsed,
            .mover_flag = false,
            .wave_clock = type == 94 ? std::optional<std::uint32_t>(0) : std::nullopt};
  }
  ws::ChaseStep step() {
    auto state = chase()->private_state;
    return step(state);
  }
  ws::ChaseStep step(wander_near_location::WanderNearPrivateState& state) {
    return ws::chase_step(row(), state, w.store, ID, frame(), w.random);
  }
  void reach(std::int32_t axis) {
    actor().actor_common_axis =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({axis, 0});
  }
  ChaseTargetTaskState* chase() {
    const auto id = actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    auto* state = id ? actor().actor_tasks.state_mut(*id) : nullptr;
    return state != nullptr ? state->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
  }
};

std::string text_of(const ws::ChaseStep& step) {
  if (step) return step->tagged ? "tagged" : "continue";
  const auto* unresolved = std::get_if<chase_target::live_primary::ChaseUnresolved>(&step.error());
  return unresolved != nullptr ? std::string(unresolved->message) : "other";
}

TEST(WalkerSearch, ThePursuingGraphNeedsTheStyleTheTargetAndAnEmptySecondarySlot) {
  for (const std::uint32_t type : {16u, 128u, 58u, 94u}) {
    HuntWorld h(type);
    EXPECT_TRUE(ws::pursuing_graph_authenticates(h.row(), h.actor())) << type;
    // The other families' rows refuse the actor.
    for (const ws::WalkerSearchRow* other : {&intro2_type16::search::search_row(), &intro2_type58::search::search_row(),
                                             &intro2_type94::search::search_row()}) {
      if (other != &h.row()) {
        EXPECT_FALSE(ws::pursuing_graph_authenticates(*other, h.actor())) << type;
      }
    }
    // The chase on another target.
    h.chase()->private_state.tracked_entity_handle = TARGET + 1;
    EXPECT_FALSE(ws::pursuing_graph_authenticates(h.row(), h.actor())) << type;
    h.chase()->private_state.tracked_entity_handle = TARGET;
    // The guarding pursuit's style is not the search's.
    auto context = *h.actor().behavior_context.known_value();
    std::get<entity_behavior::BehaviorStyle>(context->active_style.style).frame_address = 0x4C7C00;
    h.actor().behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
    EXPECT_FALSE(ws::pursuing_graph_authenticates(h.row(), h.actor())) << type;
  }
}

// How the chase judges its target: every case ends the step before the
// mover, with a tag or a refusal text.
TEST(WalkerSearch, TheChaseStepJudgesItsTargetFirst) {
  const struct {
    const char* what;
    std::uint32_t handle;
    std::uint32_t value, mask;
    bool axis_unresolved;
    std::string expected;
  } cases[] = {
      {"no handle", 0, 0x1, 0xFFFFFFFF, false, "tagged"},
      {"no such entity", 77, 0x1, 0xFFFFFFFF, false, "tagged"},
      {"dying", TARGET, 0x4001, 0xFFFFFFFF, false, "tagged"},
      {"every bit known and none set", TARGET, 0, 0xFFFFFFFF, false, "tagged"},
      {"none set, some unknown", TARGET, 0, 0x0000FFFF, false, "Chase target state"},
      {"dying bit unknown", TARGET, 0x1, 0xFFFFBFFF, false, "Chase target dying bit"},
      {"actor axis unresolved", TARGET, 0x1, 0xFFFFFFFF, true, "Chase actor axis"},
  };
  for (const auto& c : cases) {
    HuntWorld h(58);
    h.chase()->private_state.tracked_entity_handle = c.handle;
    h.target().state_flags = {c.value, c.mask};
    if (c.axis_unresolved) h.actor().actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::unresolved();
    const std::uint64_t before = h.actor().position_raw();
    const ws::ChaseStep step = h.step();
    EXPECT_EQ(text_of(step), c.expected) << c.what;
    if (step && step->tagged) {
      EXPECT_EQ(*step->tagged, ChaseTargetIdentity::InvalidTarget) << c.what;
    }
    EXPECT_EQ(h.actor().position_raw(), before) << c.what;
  }
}

// The reach is the actor's common axis: beyond it the chase ends after its
// frame with OutOfRange; a reach of 0 holds every target.
TEST(WalkerSearch, ATargetBeyondTheActorsReachEndsTheChase) {
  const struct {
    std::int32_t reach;
    float rise;
    bool out;
  } cases[] = {{256, 300.0f / 256.0f, true}, {256, 0.0f, true}, {2048, 0.0f, false}, {0, 300.0f / 256.0f, false}};
  for (const auto& c : cases) {
    for (const std::uint32_t type : {16u, 128u, 58u, 94u}) {
      HuntWorld h(type);
      h.reach(c.reach);
      h.target().position.set(1, h.actor().position[1] + c.rise);
      const ws::ChaseStep step = h.step();
      ASSERT_TRUE(step) << type << " reach " << c.reach;
      const bool out = step->tagged == ChaseTargetIdentity::OutOfRange;
      EXPECT_EQ(out, c.out) << type << " reach " << c.reach << " rise " << c.rise;
    }
  }
}

// The reach is measured on 16-bit raw words: raw x 0x0010 and 0xFFF0 are 32
// apart, in reach above 32 and out of it at 32.
TEST(WalkerSearch, TheReachWrapsOnTheRawWords) {
  const struct {
    std::int32_t reach;
    bool out;
  } cases[] = {{33, false}, {32, true}};
  for (const auto& c : cases) {
    HuntWorld h(58);
    h.reach(c.reach);
    h.actor().position.set(0, 16.0f / 256.0f);
    h.target().position = h.actor().position;
    h.target().position.set(0, -16.0f / 256.0f);
    ASSERT_EQ(static_cast<std::uint16_t>(h.target().position_raw()), 0xFFF0);
    const ws::ChaseStep step = h.step();
    ASSERT_TRUE(step) << c.reach;
    EXPECT_EQ(step->tagged == ChaseTargetIdentity::OutOfRange, c.out) << c.reach;
  }
}

// A frame that moved in reach drives the actor by its distance to the
// target on x and z: the type's speed while 1,024 or more apart, 1 in the
// closing band, and the type's speed turned back (direction -1) once both
// are 895 or less.
TEST(WalkerSearch, TheChaseDrivesByTheDistanceAfterAMovingFrame) {
  const struct {
    float dx, dz;
    bool near, closing;
  } cases[] = {{1024, 0, false, false}, {900, 0, false, true}, {895, 895, true, false}, {896, 0, false, true}};
  for (const auto& c : cases) {
    for (const std::uint32_t type : {16u, 58u, 94u}) {
      HuntWorld h(type);
      h.reach(0);
      h.target().position = h.actor().position;
      h.target().position.set(0, h.target().position[0] + (c.dx / 256.0f));
      h.target().position.set(2, h.target().position[2] + (c.dz / 256.0f));
      const std::int32_t speed =
          static_cast<std::int16_t>((*h.w.metadata(type).propulsion.known_value())->target_speed_base_raw);
      auto state = h.chase()->private_state;
      const ws::ChaseStep step = h.step(state);
      ASSERT_TRUE(step) << type << " " << c.dx;
      ASSERT_FALSE(step->tagged) << type << " " << c.dx;
      ASSERT_TRUE(step->controller_write) << type << " " << c.dx;
      EXPECT_EQ(step->controller_write->primary_raw, c.closing ? 1 : speed) << type << " " << c.dx;
      EXPECT_EQ(step->controller_write->secondary_raw, c.near ? std::optional<std::int32_t>(-1) : std::nullopt);
      EXPECT_EQ(state.direction == -1, c.near) << type << " " << c.dx;
      const auto* drive = h.actor().propulsion_runtime.known_value();
      ASSERT_TRUE(drive != nullptr && *drive);
      EXPECT_EQ(*(*drive)->target_speed_raw.known_value(), c.closing ? 1 : speed);
    }
  }
}

// After a moving frame in reach the drive is set from the store's row of the
// actor's type: a row without its topology or its drive refuses with the
// controller's text, which the chase passes on as the frame's `Runtime`.
TEST(WalkerSearch, TheDriveAfterTheFrameNeedsTheTypesRowInTheStore) {
  const struct {
    const char* what;
    void (*spoil)(entity_collision_state::EntityTypeRuntimeMetadata&);
    const char* text;
  } cases[] = {
      {"no topology",
       [](entity_collision_state::EntityTypeRuntimeMetadata& m) {
         m.topology = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::unresolved();
       },
       "Chase component topology"},
      {"no drive descriptor",
       [](entity_collision_state::EntityTypeRuntimeMetadata& m) {
         m.propulsion = entity_collision_state::RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
       },
       "Chase Sub-A descriptor"},
  };
  for (const auto& c : cases) {
    for (const std::uint32_t type : {16u, 58u, 94u}) {
      HuntWorld h(type);
      h.reach(0);
      h.target().position = h.actor().position;
      h.target().position.set(0, h.target().position[0] + 1024.0f / 256.0f);
      // The mover walks over its own copy of the row; only the store's is spoilt.
      const entity_collision_state::EntityTypeRuntimeMetadata walked = h.w.metadata(type);
      c.spoil(h.w.store.type_metadata[type]);
      mover::WalkerFrameContext frame = h.frame();
      mover::WalkerFrameContext own{.metadata = walked,
                                    .terrain = frame.terrain,
                                    .elapsed_micros = frame.elapsed_micros,
                                    .sub_d_micros = frame.sub_d_micros,
                                    .mover_flag = frame.mover_flag,
                                    .wave_clock = frame.wave_clock};
      auto state = h.chase()->private_state;
      const ws::ChaseStep step = ws::chase_step(h.row(), state, h.w.store, ID, own, h.w.random);
      EXPECT_EQ(text_of(step), c.text) << type << ": " << c.what;
      const auto ticked = ws::tick_primary(h.row(), h.w.store, ID, own, h.w.random);
      ASSERT_FALSE(ticked) << type << ": " << c.what;
      EXPECT_EQ(ticked.error(), WalkerFrameBlock::runtime(c.text)) << type << ": " << c.what;
    }
  }
}

// A tagged end asks for a new behaviour at once, long before the lifetime.
TEST(WalkerSearch, ATaggedEndReselectsAtOnce) {
  for (const std::uint32_t type : {16u, 128u, 58u, 94u}) {
    HuntWorld h(type);
    h.target().live = 0;
    const auto ticked = ws::tick_primary(h.row(), h.w.store, ID, h.frame(), h.w.random);
    ASSERT_TRUE(ticked) << type;
    EXPECT_TRUE(*ticked) << type;
    EXPECT_EQ(h.chase()->lifetime.elapsed_ms, 20u) << type;
  }
}

// The chase's clock counts whole milliseconds before the step runs; the
// behaviour is chosen again once it has passed 5,000 ms.
TEST(WalkerSearch, TheChaseAgesByWholeMillisecondsAndEndsPastItsLifetime) {
  const struct {
    std::uint32_t before_ms, elapsed_us, after_ms;
    bool reselects;
  } cases[] = {{0, 999, 0, false}, {0, 1999, 1, false}, {4999, 1000, 5000, false}, {5000, 1000, 5001, true}};
  for (const auto& c : cases) {
    HuntWorld h(94);
    h.actor().actor_common_axis =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({0, 0});
    h.chase()->lifetime.elapsed_ms = c.before_ms;
    const auto ticked = ws::tick_primary(h.row(), h.w.store, ID, h.frame(c.elapsed_us), h.w.random);
    ASSERT_TRUE(ticked) << c.before_ms;
    EXPECT_EQ(h.chase()->lifetime.elapsed_ms, c.after_ms);
    EXPECT_EQ(*ticked, c.reselects) << c.before_ms << " + " << c.elapsed_us;
  }
  // Without the pursuing graph there is no chase to run.
  HuntWorld h(58);
  h.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  EXPECT_EQ(ws::tick_primary(h.row(), h.w.store, ID, h.frame(), h.w.random).error(), WalkerFrameBlock::graph());
}

// A step that fails has still aged the task and written its state back.
TEST(WalkerSearch, AFailingChaseStepHasAgedItsTask) {
  HuntWorld h(58);
  h.actor().actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::unresolved();
  const auto ticked = ws::tick_primary(h.row(), h.w.store, ID, h.frame(3000), h.w.random);
  ASSERT_FALSE(ticked);
  EXPECT_EQ(ticked.error(), WalkerFrameBlock::runtime("Chase actor axis"));
  EXPECT_EQ(h.chase()->lifetime.elapsed_ms, 3u);
  const auto id = h.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  EXPECT_FALSE(h.actor().actor_tasks.wrappers().find(*id)->flags.in_callback);
}

// The search runs only for the family's actor in the searching style.
TEST(WalkerSearch, TheSearchNeedsTheFamilysActorInTheSearchingStyle) {
  HuntWorld h(58);
  EXPECT_EQ(ws::acquire(h.row(), h.w.store, ID, h.fx).error(), WalkerFrameBlock::graph());  // pursuing, not searching
  EXPECT_EQ(ws::acquire(h.row(), h.w.store, TARGET, h.fx).error(), WalkerFrameBlock::allocation());
  EXPECT_EQ(ws::acquire(intro2_type94::search::search_row(), h.w.store, ID, h.fx).error(), WalkerFrameBlock::allocation());
}

// A type-16 actor born searching with the player 5 units east of it: the
// draw after its speed rolls 0 of 12, the search.
constexpr std::uint32_t PLAYER = 20;
struct SearchWorld {
  testkit::WalkerWorld w;
  world_fx::WorldFx fx;
  SearchWorld() {
    w.stand(PLAYER, 1, 105.0f, 100.0f);
    entity::Entity e = w.walker(ID, 16, 12);
    w.random = {testkit::world_random_state_before(testkit::world_random_state_before(0))};
    const auto born = native::publish_authored_type16(w.input(e), w.random);
    EXPECT_TRUE(born && born->program->class_id == 7u);
    w.store.append_live_entity(std::move(e));
  }
  entity::Entity& actor() { return *w.store.find_entity(ID); }
};

bool refuses_pursuit(const entity::Entity&) { return false; }

// The search's outcomes: a target taken with the pursuit standing, none in
// reach, no acquisition task (the search does not apply), the publication
// refused, and a target taken while the family's pursuing check refuses.
TEST(WalkerSearch, TheSearchTakesATargetOrSaysWhyNot) {
  const ws::WalkerSearchRow& row = intro2_type16::search::search_row();
  {
    SearchWorld s;
    const auto taken = ws::acquire(row, s.w.store, ID, s.fx);
    ASSERT_TRUE(taken) << debug_text(taken.error());
    EXPECT_TRUE(*taken);
    EXPECT_TRUE(intro2_type16::search::pursuing_graph_authenticates(s.actor()));
    EXPECT_EQ(s.actor().actor_task_state(ActorTaskSlot::Secondary), nullptr);
  }
  {
    SearchWorld s;
    s.w.store.find_entity(PLAYER)->position.set(0, 150.0f);  // beyond the search's 3,584 raw units
    const auto none = ws::acquire(row, s.w.store, ID, s.fx);
    ASSERT_TRUE(none) << debug_text(none.error());
    EXPECT_FALSE(*none);
    EXPECT_FALSE(intro2_type16::search::pursuing_graph_authenticates(s.actor()));
  }
  {
    SearchWorld s;
    s.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    EXPECT_EQ(ws::acquire(row, s.w.store, ID, s.fx).error(), WalkerFrameBlock::graph());
  }
  {
    SearchWorld s;
    s.w.store.type_metadata[16] = {};
    const auto refused = ws::acquire(row, s.w.store, ID, s.fx);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().get_if<frame_block::Acquisition>(), nullptr) << debug_text(refused.error());
    EXPECT_FALSE(intro2_type16::search::pursuing_graph_authenticates(s.actor()));
  }
  {
    SearchWorld s;
    ws::WalkerSearchRow strict = row;
    strict.pursuing = &refuses_pursuit;
    const auto unpublished = ws::acquire(strict, s.w.store, ID, s.fx);
    ASSERT_FALSE(unpublished);
    EXPECT_EQ(unpublished.error(), (WalkerFrameBlock{frame_block::Behavior{"ADE0 task publication"}}));
  }
}

// The secondary step goes by the behaviour's class. A type 94 born to
// capture (row 11 of 19, the player and a person near) runs the capture
// search; type 58 has none, and a capturing behaviour there is no graph of
// its family, as any class outside search, capture and beacons.
TEST(WalkerSecondary, TheBehavioursClassChoosesTheStep) {
  namespace sat = specialized_actor_task_production;
  const auto run = [](testkit::WalkerWorld& w, world_fx::WorldFx& fx, std::uint32_t type) {
    sat::FamilyTickContext context;
    context.world_fx = &fx;
    context.frame_micros = 20'000;
    context.tick = 50;
    context.terrain = &w.terrain;
    const mover::WalkerFrameContext frame{.metadata = w.metadata(type), .terrain = w.terrain,
                                          .elapsed_micros = 20'000, .sub_d_micros = 20'000, .mover_flag = false,
                                          .wave_clock = type == 94 ? std::optional<std::uint32_t>(0) : std::nullopt};
    return type == 58 ? walker_live::follower_secondary(intro2_type58::search::search_row(), w.store, ID, frame, context)
                      : walker_live::follower_secondary(
                            intro2_type94::search::search_row(), w.store, ID, frame, context,
                            intro2_capture_pursuit::Intro2CaptureProfile{intro2_capture_pursuit::Intro2CaptureProfile::Kind::Type94});
  };
  const auto set_class = [](entity::Entity& e, std::uint32_t class_id) {
    auto context = *e.behavior_context.known_value();
    context->descriptor = entity_behavior::BehaviorDescriptorIdentity::named(*entity_behavior::behavior_program(class_id));
    e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  };
  {
    testkit::WalkerWorld w;
    world_fx::WorldFx fx;
    w.stand(PLAYER, 1, 105.0f, 100.0f);
    w.stand(PLAYER + 1, 0x400, 100.0f, 105.0f);
    entity::Entity e = w.walker(ID, 94, 12);
    w.random = {testkit::world_random_state_before(testkit::world_random_state_before((65536u * 11 + 18) / 19 << 16))};
    const auto born = intro2_type94::native::publish_authored_type94(w.input(e), w.random);
    ASSERT_TRUE(born && born->program->class_id == 9u);
    w.store.append_live_entity(std::move(e));
    ASSERT_NE(w.store.find_entity(ID)->actor_task_state(ActorTaskSlot::Secondary), nullptr);
    const auto captured = run(w, fx, 94);
    EXPECT_TRUE(captured) << debug_text(captured.error());
  }
  for (const std::uint32_t class_id : {9u, 4u}) {
    testkit::WalkerWorld w;
    world_fx::WorldFx fx;
    entity::Entity e = w.walker(ID, 58, 12);
    std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
    ASSERT_TRUE(intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random).has_value());
    ASSERT_NE(e.actor_task_state(ActorTaskSlot::Secondary), nullptr);
    set_class(e, class_id);
    w.store.append_live_entity(std::move(e));
    const std::uint32_t seed = fx.random.state;
    const auto refused = run(w, fx, 58);
    ASSERT_FALSE(refused) << class_id;
    EXPECT_EQ(refused.error(), WalkerFrameBlock::graph()) << class_id;
    EXPECT_EQ(fx.random.state, seed) << class_id;
  }
}

// The two guns: their ballistic profiles, firing sounds and periods.
TEST(WalkerAim, EachShooterFiresOverItsOwnProfile) {
  const struct {
    std::uint32_t type;
    std::uint8_t profile;
    std::uint32_t sound, period;
    const ground_family_aim::GroundAimMember& member;
  } cases[] = {{58, 17, 70, 400000, walker_aim::type58_aim_member()}, {94, 18, 69, 700000, walker_aim::type94_aim_member()}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.member.entity_type, c.type);
    EXPECT_EQ(c.member.profile, static_cast<nba::NativeBallisticProfileId>(c.profile));
    EXPECT_EQ(c.member.row.fire_sound, c.sound);
    EXPECT_EQ(c.member.row.method, 20u);
    EXPECT_EQ(c.member.row.launch_speed, 0u);
    EXPECT_EQ(c.member.row.default_speed, 3000);
    EXPECT_EQ(c.member.shot.particle_class, 52u);
    const auto& profile = nba::native_ballistic_profile(c.member.profile);
    EXPECT_EQ(profile.descriptor.cadence, c.period) << c.type;
    // Each profile takes its own type's emitter only.
    for (const std::uint32_t other : {58u, 94u}) {
      const auto row = testkit::walker_metadata(other);
      const auto emitter = row.projectile_emitter.known_value();
      ASSERT_NE(emitter, nullptr);
      EXPECT_EQ(nba::accepts(c.member.profile, **emitter), other == c.type) << c.type << " on " << other;
    }
  }
}

// A pursuing shooter in view aims: the runtime is made for its profile, the
// task ages; out of view the task only ages and no runtime is made.
TEST(WalkerAim, TheAimMakesItsRuntimeInViewAndOnlyAgesOutOfView) {
  for (const std::uint32_t type : {58u, 94u}) {
    for (const bool hold : {true, false}) {
      HuntWorld h(type);
      const auto aimed = type == 58 ? intro2_type58::aim::tick_intro2_type58_aim(hold, h.w.store, h.fx, ID, 2500,
                                                                                 h.w.metadata(type))
                                    : intro2_type94::aim::tick_intro2_type94_aim(hold, h.w.store, h.fx, ID, 2500,
                                                                                 h.w.metadata(type));
      ASSERT_TRUE(aimed) << type << " hold " << hold << ": " << aimed.error().reason;
      EXPECT_EQ(aimed->elapsed_ms, 2u);
      EXPECT_EQ(h.actor().native_aim.has_value(), !hold) << type;
      if (!hold) {
        EXPECT_EQ(h.actor().native_aim->profile, static_cast<nba::NativeBallisticProfileId>(type == 58 ? 17 : 18));
      }
    }
  }
  // An actor that does not pursue has no gun to aim.
  HuntWorld h(58);
  h.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
  const auto refused = intro2_type58::aim::tick_intro2_type58_aim(false, h.w.store, h.fx, ID, 2500, h.w.metadata(58));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "Unauthentic");
}

namespace afs = native_aim_and_fire_step;
namespace gpe = generic_projectile_emitter;

std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> aim_of(
    HuntWorld& h, bool hold, std::uint32_t elapsed_us = 20'000) {
  return h.type == 58 ? intro2_type58::aim::tick_intro2_type58_aim(hold, h.w.store, h.fx, ID, elapsed_us,
                                                                   h.w.metadata(58))
                      : intro2_type94::aim::tick_intro2_type94_aim(hold, h.w.store, h.fx, ID, elapsed_us,
                                                                   h.w.metadata(94));
}

AimAndFireTaskState* aim_task(HuntWorld& h) {
  const auto id = h.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  auto* state = id ? h.actor().actor_tasks.state_mut(*id) : nullptr;
  return state != nullptr ? state->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
}

// Held (out of view), the aim only ages: at 4,999 ms another 2,500 µs end
// its lifetime, and the task asks for a new behaviour.
TEST(WalkerAim, AHeldAimEndsPastItsLifetime) {
  const struct {
    std::uint32_t elapsed_us, after_ms, identity;
    bool expired;
  } cases[] = {{2500, 5001, 0x4BE157, true}, {1999, 5000, 0x4BE154, false}, {999, 4999, 0x4BE154, false}};
  for (const std::uint32_t type : {58u, 94u}) {
    for (const auto& c : cases) {
      HuntWorld h(type);
      aim_task(h)->elapsed_ms = 4999;
      const auto aimed = aim_of(h, true, c.elapsed_us);
      ASSERT_TRUE(aimed) << type << ": " << aimed.error().reason;
      EXPECT_EQ(aimed->callback_identity, c.identity) << type << " + " << c.elapsed_us;
      EXPECT_EQ(aimed->elapsed_ms, c.after_ms) << type << " + " << c.elapsed_us;
      EXPECT_EQ(aimed->expired, c.expired) << type << " + " << c.elapsed_us;
      EXPECT_EQ(aimed->reselects(), c.expired) << type << " + " << c.elapsed_us;
      EXPECT_EQ(aimed->shots_appended, 0u);
      EXPECT_EQ(aim_task(h)->elapsed_ms, c.after_ms);
      EXPECT_TRUE(h.fx.events.empty()) << type << ": a held gun makes no sound";
    }
  }
}

// The machine's requests forged one at a time: each shooter's own cadence,
// launch, shot and sound are the only ones its step takes.
struct ForgedRequest final : afs::AimMachineForgery {
  std::function<void(gpe::GenericEmitterActionInput&)> forge;
  void forge_request(aim_and_fire_transaction::AimAndFireEmitterPoll& polled) override {
    auto* wrapped = std::get_if<aim_and_fire_transaction::poll_result::WrappedChildAction>(&polled);
    if (wrapped != nullptr) forge(wrapped->child.input);
  }
};

TEST(WalkerAim, EachShooterTakesOnlyItsOwnRequests) {
  const struct {
    const char* what;
    std::function<void(gpe::GenericEmitterActionInput&, std::uint32_t type)> forge;
    ground_family_aim::NativeBallisticAimError error;
  } cases[] = {
      {"a launch carrying 3,000",
       [](gpe::GenericEmitterActionInput& in, std::uint32_t) {
         if (auto* l = std::get_if<gpe::action::ResolveTargetLaunch>(&in)) l->launch_word = 3000;
       },
       afs::AIM_REQUEST_MISMATCH},
      {"a shot at 1,500",
       [](gpe::GenericEmitterActionInput& in, std::uint32_t) {
         if (auto* a = std::get_if<gpe::action::AppendShot>(&in); a != nullptr && a->launch) a->launch->word = 1500;
       },
       afs::AIM_REQUEST_MISMATCH},
      {"an auxiliary shot",
       [](gpe::GenericEmitterActionInput& in, std::uint32_t) {
         if (auto* a = std::get_if<gpe::action::AppendShot>(&in)) a->launch.reset();
       },
       afs::AIM_REQUEST_MISMATCH},
      {"the other gun's sound",
       [](gpe::GenericEmitterActionInput& in, std::uint32_t type) {
         if (auto* p = std::get_if<gpe::action::PlaySound>(&in)) p->sound_id = type == 58 ? 69 : 70;
       },
       afs::AIM_REQUEST_MISMATCH},
      {"the other gun's period",
       [](gpe::GenericEmitterActionInput& in, std::uint32_t type) {
         auto* c = std::get_if<gpe::action::CommitCounter>(&in);
         if (c == nullptr || c->operand != (type == 58 ? 400000 : 700000)) return;
         c->operand = type == 58 ? 700000 : 400000;
         c->new_value = c->old_value + c->operand;
       },
       afs::AIM_RUNTIME_MISMATCH},
  };
  for (const std::uint32_t type : {58u, 94u}) {
    // Unforged, the gun fires within a few frames and plays its own sound,
    // queued at the actor at the normal rate.
    {
      HuntWorld h(type);
      std::uint64_t shots = 0;
      for (int frame = 0; frame < 100 && shots == 0; ++frame) {
        const auto aimed = aim_of(h, false);
        ASSERT_TRUE(aimed) << type << ": " << aimed.error().reason;
        shots += aimed->shots_appended;
      }
      EXPECT_GT(shots, 0u) << type;
      std::vector<world_fx::PositionalSoundEvent> sounds;
      for (const world_fx::WorldEvent& event : h.fx.events) {
        if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) sounds.push_back(*sound);
      }
      ASSERT_FALSE(sounds.empty()) << type;
      for (const world_fx::PositionalSoundEvent& sound : sounds) {
        EXPECT_EQ(sound.sound_id, type == 58 ? 70u : 69u);
        EXPECT_EQ(sound.rate, 0x10000u);
        EXPECT_NEAR(sound.position[0], h.actor().position[0], 1.0f / 256.0f) << type;
        EXPECT_NEAR(sound.position[2], h.actor().position[2], 1.0f / 256.0f) << type;
      }
    }
    for (const auto& c : cases) {
      HuntWorld h(type);
      ForgedRequest forgery;
      forgery.forge = [&](gpe::GenericEmitterActionInput& in) { c.forge(in, type); };
      afs::ScopedAimMachineForgery forged(forgery);
      auto aimed = aim_of(h, false);
      for (int frame = 0; frame < 100 && aimed; ++frame) aimed = aim_of(h, false);
      ASSERT_FALSE(aimed) << type << ": " << c.what;
      EXPECT_EQ(aimed.error(), c.error) << type << ": " << c.what << ": " << aimed.error().reason;
    }
  }
}

// The shooter's lease, its runtime and its emitter are checked before it
// aims, held or not.
TEST(WalkerAim, AShooterOfAnotherLeaseOrWithoutItsEmitterDoesNotAim) {
  for (const bool hold : {true, false}) {
    HuntWorld h(58);
    ASSERT_TRUE(h.actor().intro2_type58->lease);
    h.actor().intro2_type58->lease->frame_token ^= std::uint64_t{1} << 32;
    const auto refused = aim_of(h, hold);
    ASSERT_FALSE(refused) << hold;
    EXPECT_EQ(refused.error(), afs::AIM_UNAUTHENTIC) << hold << ": " << refused.error().reason;
  }
  // A type 94 whose type carries type 58's emitter, which profile 18 refuses.
  HuntWorld h(94);
  ASSERT_FALSE(h.actor().native_aim);
  h.w.store.type_metadata[94].projectile_emitter = h.w.metadata(58).projectile_emitter;
  const auto refused = intro2_type94::aim::tick_intro2_type94_aim(false, h.w.store, h.fx, ID, 20'000,
                                                                  h.w.store.type_metadata[94]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), afs::AIM_EMITTER_UNAVAILABLE) << refused.error().reason;
}

// The pursuing graph holds only with an Aim And Fire task in the Tertiary
// slot; a gun whose graph check were to pass another task there stops the
// game, held or aiming.
TEST(WalkerAim, AnotherTertiaryTaskPastTheGraphCheckStopsTheGame) {
  for (const std::uint32_t type : {58u, 94u}) {
    for (const bool hold : {true, false}) {
      HuntWorld h(type);
      const actor_task_dispatcher::ActorTaskRuntime chase = *h.actor().actor_task_state(ActorTaskSlot::Primary);
      h.actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, chase);
      const auto refused = aim_of(h, hold);
      ASSERT_FALSE(refused) << type << " hold " << hold;
      EXPECT_EQ(refused.error(), afs::AIM_UNAUTHENTIC) << type << " hold " << hold << ": the family's check first";
      ground_family_aim::GroundAimMember forged =
          type == 58 ? walker_aim::type58_aim_member() : walker_aim::type94_aim_member();
      forged.pursuing_graph_authenticates = [](const entity::Entity&) { return true; };
      try {
        (void)ground_family_aim::tick_member_aim(forged, hold, h.w.store, h.fx, ID, 20'000, h.w.metadata(type));
        ADD_FAILURE() << type << " hold " << hold << ": no stop";
      } catch (const qel_core::FatalStop& stop) {
        EXPECT_STREQ(stop.what(),
                     "internal error: entered unreachable code: authenticated native Tertiary is AimAndFire")
            << type << " hold " << hold;
      }
    }
  }
}

// A type 94 fits its gun in five steps, each with its own refusal: the
// type's emitter, the actor, the type's record, the record's emitter words,
// then the runtime made for profile 18 or the one it has already. A refusal
// makes no runtime and leaves the task unaged.
TEST(WalkerAim, ATypeNinetyFourFitsItsGunStepByStep) {
  namespace ecs = entity_collision_state;
  const struct {
    const char* what;
    void (*spoil)(HuntWorld&, ecs::EntityTypeRuntimeMetadata&);
    ground_family_aim::NativeBallisticAimError error;
  } cases[] = {
      {"the type has no emitter",
       [](HuntWorld&, ecs::EntityTypeRuntimeMetadata& m) {
         m.projectile_emitter = ecs::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(std::nullopt);
       },
       afs::AIM_EMITTER_UNAVAILABLE},
      {"the type's record is another type's",
       [](HuntWorld& h, ecs::EntityTypeRuntimeMetadata& m) {
         const auto emitter = m.projectile_emitter;
         m = h.w.metadata(16);
         m.projectile_emitter = emitter;
       },
       afs::AIM_EMITTER_UNAVAILABLE},
      {"another shot method", [](HuntWorld& h, ecs::EntityTypeRuntimeMetadata&) { h.actor().intro2_type94->emitter_word = 21; },
       afs::AIM_RUNTIME_MISMATCH},
      {"another firing sound", [](HuntWorld& h, ecs::EntityTypeRuntimeMetadata&) { h.actor().intro2_type94->emitter_kind = 70; },
       afs::AIM_RUNTIME_MISMATCH},
      {"a runtime of profile 17",
       [](HuntWorld& h, ecs::EntityTypeRuntimeMetadata& m) {
         h.actor().native_aim = native_aim_runtime::NativeAimRuntime{{}, 1, **m.projectile_emitter.known_value(),
                                                                     static_cast<nba::NativeBallisticProfileId>(17)};
       },
       afs::AIM_RUNTIME_MISMATCH},
      {"a runtime over another descriptor",
       [](HuntWorld& h, ecs::EntityTypeRuntimeMetadata& m) {
         auto descriptor = **m.projectile_emitter.known_value();
         descriptor.words[0] ^= 1;
         h.actor().native_aim = native_aim_runtime::NativeAimRuntime{{}, 1, descriptor,
                                                                     static_cast<nba::NativeBallisticProfileId>(18)};
       },
       afs::AIM_RUNTIME_MISMATCH},
  };
  for (const auto& c : cases) {
    HuntWorld h(94);
    ecs::EntityTypeRuntimeMetadata metadata = h.w.metadata(94);
    c.spoil(h, metadata);
    const auto before = h.actor().native_aim;
    const auto refused = intro2_type94::aim::tick_intro2_type94_aim(false, h.w.store, h.fx, ID, 20'000, metadata);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what << ": " << refused.error().reason;
    EXPECT_EQ(h.actor().native_aim, before) << c.what;
    EXPECT_EQ(aim_task(h)->elapsed_ms, 0u) << c.what;
  }
  // Fitted: a fresh runtime for profile 18 over the type's descriptor, its
  // counter past the step's two transactions.
  HuntWorld h(94);
  const auto aimed = aim_of(h, false);
  ASSERT_TRUE(aimed) << aimed.error().reason;
  ASSERT_TRUE(h.actor().native_aim);
  EXPECT_EQ(h.actor().native_aim->profile, static_cast<nba::NativeBallisticProfileId>(18));
  EXPECT_EQ(h.actor().native_aim->descriptor, **h.w.metadata(94).projectile_emitter.known_value());
  EXPECT_EQ(h.actor().native_aim->transaction_counter, 3u);
}

}  // namespace
}  // namespace qel_game::intro2_type16::walker_search_test
