/*
 * Exercises the class-0 actors from their type metadata up to their ticks. Metadata tests start
 * from entries that pass, change one value in each and expect the match to fail. Tick tests place
 * an actor in a test world, adopt it to get an owner, run one frame through the live tick, then
 * read the outcome and the entity back from the store. Sea-level, queen and geyser tests also call
 * those parts directly, with step lengths picked to land on both sides of a limit. Order matters
 * in the tick tests: an owner taken before the entity changes is what lets a test see how the tick
 * treats a stale or held actor.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "qel_game/families/class0_actor/geyser.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/queen.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "testkit/class0_types.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::class0_actor {
namespace {

using testkit::class0_host_type;
using testkit::metadata_from_entry;
namespace at = testkit::class0_offsets;
namespace host = main_base_type54_abort;

// Types that have both a host row and a living class. Type 68 stays out of this list because it
// passes authentication without a living class, so the loop's checks would fail on it.
constexpr std::uint32_t HOST_TYPES[] = {36, 50, 54, 63, 65, 72, 74, 85, 89, 110, 118};

// The living class is looked up by type alone and must agree with the same column of the type's
// row, so the two lookups cannot drift apart. Type 68 then shows that authentication does not
// depend on having a living class.
TEST(Class0HostRows, EveryHostTypeMatchesItsRowAndPassesItsCheck) {
  for (const std::uint32_t type : HOST_TYPES) {
    const EntityTypeRuntimeMetadata m = metadata_from_entry(class0_host_type(type));
    ASSERT_TRUE(host::class0_host_row_metadata(type, m).has_value()) << type;
    EXPECT_EQ(host::class0_host_living_class(type), (*host::class0_host_row(type))[host::HOST_LIVING_CLASS]) << type;
    EXPECT_TRUE(authenticate_metadata(type, m).has_value()) << type;
  }
  EXPECT_TRUE(authenticate_metadata(68, metadata_from_entry(testkit::class0_zero_record_type())).has_value());
  EXPECT_FALSE(host::class0_host_living_class(68).has_value());
  // The entry of type 54 passed under its own number in the loop, so the failure here comes from
  // the type number and not from the entry.
  EXPECT_FALSE(authenticate_metadata(9, metadata_from_entry(class0_host_type(54))).has_value());
}

// One edit to a metadata entry that would otherwise pass. The type picks the entry to start from,
// and the edit is a plain function pointer, so the lambdas in the tables cannot capture anything.
struct RowChange {
  std::string_view what;
  std::uint32_t type;
  void (*change)(testkit::CollisionSpec&);
};
// Each edit departs from a value its type's row states, and the same edit could be harmless on
// another type: a profile tag of 62 is wrong for type 89 but required for type 63. When a row's
// stated values change, the edits here must still differ from them.
const RowChange ROW_CHANGES[] = {
    {"a second behaviour choice", 54, [](testkit::CollisionSpec& e) { e.trailer.push_back({1, 1, 0}); }},
    {"a choice of weight 2", 36, [](testkit::CollisionSpec& e) { e.trailer = {{1, 2, 16}}; }},
    {"another environment profile", 110, [](testkit::CollisionSpec& e) { e.u32_at(at::STATE_POLICY, 0x24026); }},
    {"one model slot off", 118, [](testkit::CollisionSpec& e) { e.u16_at(at::MODEL_SLOTS + 6, 677); }},
    {"a profile tag where none is due", 89, [](testkit::CollisionSpec& e) { e.u16_at(at::PROFILE_TAG, 62); }},
    {"no profile tag where 62 is due", 63, [](testkit::CollisionSpec& e) { e.u16_at(at::PROFILE_TAG, 0); }},
    {"a sound attachment", 54, [](testkit::CollisionSpec& e) { e.u16_at(0x84, 100); }},
    {"a component beside the flag", 110, [](testkit::CollisionSpec& e) { e.component('A', {0, 0, 0, 0, 0, 0}); }},
    {"no topology flag", 110, [](testkit::CollisionSpec& e) { e.components.erase('K'); }},
    {"another profile word h", 65, [](testkit::CollisionSpec& e) { e.u32_at(at::PROFILE_WORD_H, 511); }},
    {"another second class", 72, [](testkit::CollisionSpec& e) { e.u32_at(at::SECOND_CLASS, 37); }},
};

// The entry is built anew for each change, so edits do not pile up and a failure belongs to the
// one named in the message. Both levels are checked: the row match must refuse, and authentication
// must refuse too, which shows that no other profile accepts the edited entry in the row's place.
TEST(Class0HostRows, EachStatedValueFailsTheMatch) {
  for (const RowChange& c : ROW_CHANGES) {
    testkit::CollisionSpec entry = class0_host_type(c.type);
    c.change(entry);
    const EntityTypeRuntimeMetadata m = metadata_from_entry(entry);
    EXPECT_FALSE(host::class0_host_row_metadata(c.type, m).has_value()) << c.what;
    EXPECT_EQ(authenticate_metadata(c.type, m), std::unexpected(metadata_error())) << c.what;
  }
}

// The autobot's and the gate's fixed profiles: the sample's entries pass, and
// each stated value, changed, fails.
const RowChange FIXED_PROFILE_CHANGES[] = {
    {"a second behaviour choice", 64, [](testkit::CollisionSpec& e) { e.trailer.push_back({1, 1, 53}); }},
    {"the gate's class", 64, [](testkit::CollisionSpec& e) { e.trailer = {{1, 1, 0}}; }},
    {"one model slot off", 64, [](testkit::CollisionSpec& e) { e.u16_at(at::MODEL_SLOTS + 2, 249); }},
    {"another mass", 64, [](testkit::CollisionSpec& e) { e.u16_at(at::MASS, 11); }},
    {"another profile word b", 64, [](testkit::CollisionSpec& e) { e.u16_at(at::PROFILE_WORD_B, 65); }},
    {"another option c", 64, [](testkit::CollisionSpec& e) { e.u32_at(at::PROFILE_OPTION_C, 2999); }},
    {"another environment profile", 64, [](testkit::CollisionSpec& e) { e.u32_at(at::STATE_POLICY, 0x85); }},
    {"another profile word h", 64, [](testkit::CollisionSpec& e) { e.u32_at(at::PROFILE_WORD_H, 3071); }},
    {"another profile word i", 64, [](testkit::CollisionSpec& e) { e.u32_at(at::PROFILE_WORD_I, 25); }},
    {"no profile tag", 64, [](testkit::CollisionSpec& e) { e.u16_at(at::PROFILE_TAG, 0); }},
    {"a sound attachment", 64, [](testkit::CollisionSpec& e) { e.u16_at(at::POSITIONAL_SOUND, 100); }},
    {"profile flag d", 64, [](testkit::CollisionSpec& e) { e.u16_at(0x80, 1); }},
    {"no steering descriptor", 64, [](testkit::CollisionSpec& e) { e.components.erase('D'); }},
    {"no projectile emitter", 64, [](testkit::CollisionSpec& e) { e.components.erase('E'); }},
    {"profile word a 2", 64, [](testkit::CollisionSpec& e) { e.u32_at(at::PROFILE_WORD_A, 2); }},
    {"second class 12", 64, [](testkit::CollisionSpec& e) { e.u32_at(at::SECOND_CLASS, 12); }},
    {"a class-53 choice", 111, [](testkit::CollisionSpec& e) { e.trailer = {{1, 1, 53}}; }},
    {"a choice of rule 2", 111, [](testkit::CollisionSpec& e) { e.trailer = {{2, 1, 0}}; }},
    {"another mass", 111, [](testkit::CollisionSpec& e) { e.u16_at(at::MASS, 2); }},
    {"another profile word b", 111, [](testkit::CollisionSpec& e) { e.u16_at(at::PROFILE_WORD_B, 1); }},
    {"another option c", 111, [](testkit::CollisionSpec& e) { e.u32_at(at::PROFILE_OPTION_C, 2); }},
    {"no sound attachment", 111, [](testkit::CollisionSpec& e) { e.u16_at(at::POSITIONAL_SOUND, 0); }},
    {"another sound attachment", 111, [](testkit::CollisionSpec& e) { e.u16_at(at::POSITIONAL_SOUND, 101); }},
    {"a profile tag", 111, [](testkit::CollisionSpec& e) { e.u16_at(at::PROFILE_TAG, 62); }},
    {"profile flag e", 111, [](testkit::CollisionSpec& e) { e.u16_at(0x90, 1); }},
    {"a steering descriptor", 111, [](testkit::CollisionSpec& e) {
       // The component is borrowed from the autobot's entry, where it is required: taking it away
       // makes type 64 fail, and adding the same one makes type 111 fail.
       e.component('D', testkit::class0_autobot_type().components.at('D'));
     }},
    {"a propulsion descriptor", 111, [](testkit::CollisionSpec& e) { e.component('A', {0, 0, 0, 0, 0, 0}); }},
};

// The unedited entries must pass first, since otherwise the failures in the loop would prove
// nothing about the edits.
TEST(Class0FixedProfiles, TheAutobotAndTheGatePassAndEachStatedValueFails) {
  const EntityTypeRuntimeMetadata autobot = metadata_from_entry(testkit::class0_autobot_type());
  const EntityTypeRuntimeMetadata gate = metadata_from_entry(testkit::class0_gate_type(20));
  EXPECT_TRUE(authenticate_metadata(64, autobot).has_value());
  EXPECT_TRUE(authenticate_metadata(111, gate).has_value());
  // Each profile is its own type's only.
  EXPECT_FALSE(authenticate_metadata(111, autobot).has_value());
  // The gate's entry is also refused under 52, a type that is neither of the two fixed ones.
  EXPECT_FALSE(authenticate_metadata(64, gate).has_value());
  EXPECT_FALSE(authenticate_metadata(52, gate).has_value());
  for (const RowChange& c : FIXED_PROFILE_CHANGES) {
    // Any type other than 64 starts from the gate's entry, so a change listed for a third type
    // would need its own choice here.
    testkit::CollisionSpec entry = c.type == 64 ? testkit::class0_autobot_type() : testkit::class0_gate_type(20);
    c.change(entry);
    EXPECT_EQ(authenticate_metadata(c.type, metadata_from_entry(entry)), std::unexpected(metadata_error()))
        << c.type << ": " << c.what;
  }
}

// The class-0 world, with the tick of one actor from a fresh adoption.
struct Class0World : testkit::Class0World {
  // Stands in for the base world's function of the same name and adds the check that an id was
  // given; 0 means the actor was not placed. The check does not stop the test, so the id is
  // returned either way.
  std::uint32_t add(std::uint32_t type, RawPosition position, const ModelHeightQuery* model_height = nullptr) {
    const std::uint32_t id = testkit::Class0World::add(type, position, model_height);
    EXPECT_NE(id, 0u) << type;
    return id;
  }
  // Adopts again on each call, so the tick works from the entity as the test has just left it.
  // Tests about an owner that has gone stale must not use this helper: they adopt first, change
  // the entity, then call the live tick themselves.
  live::Class0TickOutcome tick(std::uint32_t id, std::uint32_t frame_micros) {
    auto owner = live::adopt(store(), id);
    EXPECT_TRUE(owner.has_value()) << (owner ? "" : debug_text(owner.error()));
    live::Class0TickContext c = context(frame_micros);
    return live::tick_class0_actor_owner(store(), *owner, c);
  }
};

// A frame of 200,000 µs is longer than the 125,000 µs cap, so the actor steps 125,000 and the
// other 75,000 stay in its step timer for later. The actor is not left held, and the owner comes
// back for the next tick.
TEST(Class0Tick, ALongFrameStepsTheCapAndCarriesTheRest) {
  Class0World w;
  const std::uint32_t id = w.add(54, {0x4080, 0, 0x4080});
  const live::Class0TickOutcome out = w.tick(id, 200000);
  ASSERT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
  EXPECT_EQ(out.step_micros, 125000u);
  EXPECT_EQ(*w.entity(id).scheduler_step_timer.known_value(), 75000u);
  EXPECT_FALSE(native_class0_has_pending_prefix(w.store(), id));
  EXPECT_TRUE(out.owner.has_value());
}

// The limit sits between 9000 and 9001 ms: 8875 + 125 = 9000 keeps the running task, while 8876 +
// 125 = 9001 puts a new one in the primary slot.
TEST(Class0Tick, ATimerReselectsFrom9001Milliseconds) {
  struct Case {
    std::uint32_t before_ms;
    bool reselected;
  };
  // A 125,000 µs step adds 125 ms.
  for (const Case c : {Case{8875, false}, Case{8876, true}}) {
    Class0World w;
    const std::uint32_t id = w.add(54, {0x4080, 0, 0x4080});
    Entity& e = w.entity(id);
    const auto primary = *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    // The time is written straight into the task's state, which avoids running some seventy capped
    // steps to reach the limit.
    e.actor_tasks.state_mut(primary)->get_if<ActorTaskRuntimeFamily::Class0Timer>()->elapsed_ms = c.before_ms;
    const live::Class0TickOutcome out = w.tick(id, 125001);
    ASSERT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
    const auto now = *w.entity(id).actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    // Both outcomes leave a timer in the slot, so its kind cannot tell them apart. The task id
    // shows whether it was replaced, and the elapsed time confirms it: 0 for a new timer, 9000 for
    // the old one.
    EXPECT_EQ(now != primary, c.reselected) << c.before_ms;
    const auto* timer =
        w.entity(id).actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::Class0Timer>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->elapsed_ms, c.reselected ? 0u : 9000u) << c.before_ms;
  }
}

TEST(Class0Tick, ARemoteOwnedActorNeverSteps) {
  Class0World w;
  const std::uint32_t id = w.add(54, {0x4080, 0, 0x4080});
  const auto owner = live::adopt(w.store(), id);
  ASSERT_TRUE(owner.has_value());
  // The flag is set after adoption, so the refusal must come from the tick's own check and not
  // from adopt.
  w.entity(id).state_flags.commit(0x80000000u, 0x80000000u);
  live::Class0TickContext context = w.context(20000);
  const live::Class0TickOutcome out = live::tick_class0_actor_owner(w.store(), *owner, context);
  EXPECT_EQ(out.status, live::Class0TickStatus::Runtime);
  EXPECT_EQ(out.error, Class0ActorError::runtime("remote-owned class0 actor"));
}

// The owner has to be taken before the frame is held, because adopt refuses a held actor. With
// that owner the two outcomes can be told apart: a held frame gives Parked, while a changed model
// gives Gone.
TEST(Class0Tick, AHeldFrameParksAndAChangedModelDropsTheOwner) {
  Class0World w;
  const std::uint32_t id = w.add(54, {0x4080, 0, 0x4080});
  const auto owner = live::adopt(w.store(), id);
  ASSERT_TRUE(owner.has_value());
  live::Class0TickContext context = w.context(20000);
  set_native_class0_pending_prefix(w.store(), id, true);
  EXPECT_EQ(live::adopt(w.store(), id), std::unexpected(Class0ActorError::runtime("committed class0 prefix")));
  EXPECT_EQ(live::tick_class0_actor_owner(w.store(), *owner, context).status, live::Class0TickStatus::Parked);
  // The hold is lifted first, so the next outcome can only come from the changed model slot.
  set_native_class0_pending_prefix(w.store(), id, false);
  w.entity(id).model_slots[0] = 1;
  EXPECT_FALSE(native_class0_allocation_authenticates(w.store(), id));
  EXPECT_EQ(live::tick_class0_actor_owner(w.store(), *owner, context).status, live::Class0TickStatus::Gone);
}

// The body is allowed to move 16 raw units between two frames and dies at 17, in either direction.
// The first tick settles the actor, the test then shifts it by hand, and the second tick decides.
TEST(Class0DieWhenMoved, ABodyMovedSixteenRawUnitsSurvivesAndSeventeenDies) {
  struct Case {
    std::array<std::int16_t, 3> step;  // raw units along x, y, z
    bool dies;
  };
  // In the last case each axis moves 28,672 units. The squares add up to 2,466,250,752, past the
  // signed 32-bit maximum of 2,147,483,647, so a sum kept in that width would turn negative and
  // look like a short move.
  const Case cases[] = {
      {{16, 0, 0}, false},
      {{17, 0, 0}, true},
      {{0, -16, 0}, false},
      {{0, 0, -17}, true},
      // Far on every axis: the squared distance passes what 32 bits hold.
      {{0x7000, 0x7000, 0x7000}, true},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.step[0]) + "," + std::to_string(c.step[1]) + "," + std::to_string(c.step[2]);
    Class0World w;
    // It stands on the ground, its model's foot at its origin.
    const ModelHeightQuery on_the_ground = [](std::uint32_t) { return std::optional<std::int16_t>{0}; };
    const std::uint32_t id = w.add(50, {0x4080, 0, 0x4080}, &on_the_ground);
    w.entity(id).state_flags.commit(0x2000000, 0x2000000);  // in view: it steps every frame
    w.entity(id).active_model = 5;                            // a system model, for the death's extent
    w.entity(id).sea_delta_source = {Class0SeaDeltaSource::Kind::ExplicitPreShiftWords, 100};  // what it owes as a changer
    live::Class0TickOutcome out = w.tick(id, 20000);
    ASSERT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
    // Task and position are read after the first tick, because the second one has to be judged
    // against what the first left behind.
    const auto body = *w.entity(id).actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    const RawPosition now = RawPosition::from_packed(w.entity(id).position_raw());
    std::array<std::uint16_t, 3> raw = {now.x, static_cast<std::uint16_t>(now.y), now.z};
    // The sum wraps within 16 bits, which is how a negative step is stored: from y = 0, a step of
    // -16 becomes 0xFFF0 and reads back as -16 when taken as signed.
    for (std::size_t i = 0; i < 3; ++i) raw[i] = static_cast<std::uint16_t>(raw[i] + c.step[i]);
    // Packs x into bits 0 to 15, y into 16 to 31 and z into 32 to 47. Each part is widened first,
    // since a 16-bit value is promoted only to int and a shift by 32 would be undefined there.
    w.entity(id).set_position_raw(std::uint64_t{raw[0]} | std::uint64_t{raw[1]} << 16 | std::uint64_t{raw[2]} << 32);
    out = w.tick(id, 20000);
    // A death counts as a normal step as well: the status stays Stepped, and only the task in the
    // primary slot shows what happened.
    ASSERT_EQ(out.status, live::Class0TickStatus::Stepped) << name << ": " << (out.error ? debug_text(*out.error) : "");
    const Entity& e = w.entity(id);
    const auto primary = *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    const auto* state = e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
    ASSERT_NE(state, nullptr) << name;
    if (c.dies) {
      EXPECT_NE(primary, body) << name;
      EXPECT_NE(state->get_if<ActorTaskRuntimeFamily::ChangeSeaLevel>(), nullptr) << name << ": a sea-level changer";
    } else {
      EXPECT_EQ(primary, body) << name;
      const auto* moved = state->get_if<ActorTaskRuntimeFamily::DieWhenMoved>();
      ASSERT_NE(moved, nullptr) << name;
      // The stored position follows the body, so the limit applies to each frame's move and not to
      // the total. A body that moves 16 units in every frame lives on.
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(moved->stored_position[i], static_cast<std::int16_t>(raw[i]))
            << name << ": the next frame measures from the new position";
      }
    }
  }
}

TEST(Class0SeaLevel, AChangerWithParameter100OwesAHundredRawUnits) {
  Class0World w;
  const std::uint32_t id = w.add(89, {0x4080, 0, 0x4080});
  Entity& e = w.entity(id);
  e.sea_delta_source = {Class0SeaDeltaSource::Kind::ExplicitPreShiftWords, 100};
  ASSERT_TRUE(initialize_living_change_sea_level(e, 0, w.terrain().header_word(), nullptr).has_value());
  const auto* sea = e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ChangeSeaLevel>();
  ASSERT_NE(sea, nullptr);
  // The parameter is scaled by 256: 100 × 256 = 25,600.
  EXPECT_EQ(sea->transition.remaining, 25600);
  EXPECT_EQ(sea->next_tick_sequence, 1u);
  // An empty source is refused with an error, so a changer needs its source set before it is
  // initialized.
  e.sea_delta_source = {};
  EXPECT_EQ(initialize_living_change_sea_level(e, 0, 0, nullptr),
            std::unexpected(Class0ActorError::runtime("sea delta source")));
}

// At 20,000 µs a fall takes 244 per step: four steps make 976 and the last takes the remaining 24.
// A rise takes 122, but its last step may be larger: with 268 left it still takes 122, then with
// 146 left it takes them all. An 81 µs step moves nothing.
TEST(Class0SeaLevel, TheStepLowersAtFullAndRaisesAtHalfSpeed) {
  struct Case {
    std::int32_t remaining;
    std::uint32_t frame;
    std::vector<std::int32_t> applied;
  };
  const Case cases[] = {
      {-1000, 20000, {-244, -244, -244, -244, -24}},
      {1000, 20000, {122, 122, 122, 122, 122, 122, 122, 146}},
      {-1000, 81, {0}},
  };
  for (const Case& c : cases) {
    MainBaseType54SeaLevelTaskState state;
    state.transition.remaining = c.remaining;
    std::int32_t level = 0;
    for (std::size_t i = 0; i < c.applied.size(); ++i) {
      const std::int32_t before = level;
      const bool done = state.tick_transition(level, c.frame);
      EXPECT_EQ(level - before, c.applied[i]) << c.remaining << " step " << i;
      // The transition reports done only on the step that uses up the remainder. The 81 µs case
      // has a single step, yet is not done, as its whole 1000 is still owed.
      EXPECT_EQ(done, i + 1 == c.applied.size() && c.frame >= 82) << c.remaining << " step " << i;
    }
  }
}

TEST(Class0SeaLevel, AChangerMovesTheLiveSeaAndIsQueuedWhenDone) {
  Class0World w;
  const std::uint32_t id = w.add(89, {0x4080, 0, 0x4080});
  Entity& e = w.entity(id);
  e.sea_delta_source = {Class0SeaDeltaSource::Kind::ExplicitPreShiftWords, 1};
  ASSERT_TRUE(initialize_living_change_sea_level(e, 0, w.terrain().header_word(), nullptr).has_value());
  e.state_flags.commit(0x2000000, 0x2000000);  // in view: it steps every frame
  const std::int32_t before = live::sea_word(w.terrain());
  // Stops once an actor is queued for destruction. The limit of 40 frames only keeps the loop
  // finite, as a rise of 256 needs just a few steps at 122 per step.
  for (int frame = 0; frame < 40 && w.store().cleanup_pending_actor_deferred_destroys().empty(); ++frame) {
    const live::Class0TickOutcome out = w.tick(id, 20000);
    ASSERT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
  }
  EXPECT_EQ(live::sea_word(w.terrain()) - before, 256);
}

// The last 32-bit id is given out as usual, then the counter goes to 1 and skips 0, the value that
// stands for no entity in this test world.
TEST(Class0ZeroRecord, TheQueensBodyTakesTheNextIdAndWrapsPastZero) {
  Class0World w;
  w.store().next_entity_id = 0xFFFFFFFF;
  const ZeroRecordContext context{.model_height = nullptr, .terrain = &w.terrain(), .wave_clock = 0, .wave_flag = false};
  auto owner = append_native_zero_record_type68(w.store(), context, w.world.world_fx.random);
  ASSERT_TRUE(owner.has_value()) << debug_text(owner.error());
  EXPECT_EQ(owner->entity_id, 0xFFFFFFFFu);
  EXPECT_EQ(w.store().next_entity_id, 1u);
  EXPECT_TRUE(native_class0_allocation_authenticates(w.store(), 0xFFFFFFFF));
  // Points the counter back at an id that is now taken. The append has to fail with an error
  // instead of replacing the entity that holds it.
  w.store().next_entity_id = 0xFFFFFFFF;
  EXPECT_EQ(append_native_zero_record_type68(w.store(), context, w.world.world_fx.random),
            std::unexpected(allocation_error()));
}

// A queen's step of 20 ms in the test world, with no callback.
queen::QueenContext queen_context(Class0World& w) {
  // The context holds pointers into the world it is given, so that world must outlive it.
  return {.resource_cache = &w.world.cache,
          .world_fx = &w.world.world_fx,
          .callback = nullptr,
          .frame_micros = 20000,
          .step_micros = 20000,
          .frame_word = 0};
}

TEST(Class0Queen, TheFirstTickOnlyMakesTheRecord) {
  Class0World w;
  const std::uint32_t id = w.add(110, {0x4080, 0, 0x4080});
  const queen::QueenContext context = queen_context(w);
  // Counted before the tick, to show that making the record adds no entity to the store.
  const std::size_t entities = w.store().entities().size();
  auto first = queen::tick(w.store(), id, context);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->held_body.has_value());
  EXPECT_EQ(w.entity(id).queen, queen::fresh_record());
  EXPECT_EQ(w.store().entities().size(), entities);
  // Without a level description it cannot make its held body.
  w.entity(id).state_flags = {0x8000, 0xFFFFFFFF};
  EXPECT_EQ(queen::tick(w.store(), id, context), std::unexpected(Class0ActorError::runtime("level descriptor")));
  // Marks one bit of the state word as unknown and leaves its value as it was. The error changes
  // from the level descriptor to the state word, so the word is checked first.
  w.entity(id).state_flags.known_mask = 0xFFFFFFFE;
  EXPECT_EQ(queen::tick(w.store(), id, context), std::unexpected(Class0ActorError::runtime("Queen state word")));
}

TEST(Class0Queen, ThirtySecondsIntoItsDeathItFinishesWithTwoClosingSounds) {
  Class0World w;
  const std::uint32_t id = w.add(110, {0x4080, 0, 0x4080});
  const queen::QueenContext context = queen_context(w);
  w.entity(id).queen = queen::fresh_record();
  // Times are in microseconds, so 30,000,000 is the thirty seconds at which the death ends.
  w.entity(id).queen->death_time = 30000000;
  w.entity(id).state_flags = {0x4000, 0xFFFFFFFF};
  auto done = queen::tick(w.store(), id, context);
  ASSERT_TRUE(done.has_value()) << debug_text(done.error());
  EXPECT_TRUE(done->finished);
  ASSERT_TRUE(done->closing_sounds.has_value());
  // The test world has no sound tables: both resolutions of sound 87 miss.
  const qel_formats::anim_sound::SoundResolutionError missing{
      qel_formats::anim_sound::SoundResolutionError::Kind::MissingSlot, 87, {87}};
  // A sound that cannot be resolved does not fail the tick. The error is carried in the sound's
  // own place, and the queen still finishes.
  for (const queen::ClosingSound& sound : *done->closing_sounds) EXPECT_EQ(sound, std::unexpected(missing));
  // The finishing tick leaves the death time alone, so the next call meets the same end of the
  // death and fails only for want of the world's effects.
  EXPECT_EQ(w.entity(id).queen->death_time, 30000000);
  // Outside the world's effects the sounds cannot be resolved.
  const queen::QueenContext bare{.resource_cache = &w.world.cache, .world_fx = nullptr};
  EXPECT_EQ(queen::tick(w.store(), id, bare), std::unexpected(Class0ActorError::runtime("Queen closing sounds")));
}

// Index 0 picks the rear gun and any other value the front one, with no upper range check, as
// 0x8003 shows. The stamp needs both type 110 and a record; without either it returns false and
// changes nothing.
TEST(Class0Queen, AMuzzleStampSetsOneGunForTwoTicks) {
  struct Case {
    const char* what;
    std::uint32_t type;
    bool record;
    std::uint16_t index;
    bool stamped, rear;
  };
  const Case cases[] = {{"index 0 is the rear gun", 110, true, 0, true, true},
                        {"index 1 is the front gun", 110, true, 1, true, false},
                        {"any other index is the front gun", 110, true, 0x8003, true, false},
                        {"a queen without its record", 110, false, 1, false, false},
                        {"another type with a queen's record", 89, true, 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entity e = Entity::unresolved_port_entity(9, 0, 0, c.type);
    if (c.record) e.queen = queen::fresh_record();
    // Kept from before the stamp, so the test can show that a refused stamp leaves the record
    // alone and an accepted one leaves the other gun alone.
    const Boxed<QueenRecord> before = e.queen;
    EXPECT_EQ(queen::stamp_gun_muzzle(e, c.index, 0x12345678, -0x1234), c.stamped);
    if (!c.stamped) {
      EXPECT_EQ(e.queen, before);
      continue;
    }
    const QueenGun& hit = c.rear ? e.queen->rear_gun : e.queen->front_gun;
    const QueenGun& other = c.rear ? e.queen->front_gun : e.queen->rear_gun;
    const QueenGun& other_before = c.rear ? before->front_gun : before->rear_gun;
    EXPECT_EQ(hit.position_xy, 0x12345678u);
    EXPECT_EQ(hit.position_z, -0x1234);
    EXPECT_EQ(hit.active_ticks, 2u);
    EXPECT_EQ(other, other_before);
  }
}

// The counts fit one record for each started 30,000 µs, with at least one: 125,000 gives 5, 30,000
// gives 1 and 30,001 gives 2. A step of 0 still gives one, so there is a first record to read. In
// the packed position x is the lowest 16 bits, 0x0300, and z is bits 32 to 47, 0x0100.
TEST(Class0Geyser, SprayRecordsFollowTheStep) {
  struct Case {
    std::uint32_t step;
    std::size_t records;
  };
  for (const Case c : {Case{125000, 5}, Case{0, 1}, Case{30000, 1}, Case{30001, 2}}) {
    world_fx::WorldFx fx;
    std::vector<geyser::SprayRecord> spray;
    geyser::geyser_spray(spray, 0x0000'0100'0200'0300ull, c.step, fx);
    EXPECT_EQ(spray.size(), c.records) << c.step;
    EXPECT_EQ(spray.front().x, 0x0300) << c.step;
    EXPECT_EQ(spray.front().z, 0x0100) << c.step;
  }
}

TEST(Class0Geyser, TheSeaFallsTwiceAsFastAsItRisesAndEndsOnItsTarget) {
  // Counts the steps needed to use up a delta, and checks that the sea has then moved by exactly
  // that much, without overshoot.
  const auto visits = [](std::int32_t delta) {
    qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(2, 0));
    // The header word is read as signed, so a sea that falls below zero still gives a negative
    // difference.
    const auto start = static_cast<std::int32_t>(terrain.header_word());
    GeyserTaskState state{0, delta};
    int n = 0;
    // The limit on n ends the loop if the remainder never reaches 0; the check on the distance
    // moved then fails, and the test does not hang.
    while (state.remaining != 0 && n < 1000) {
      state.step_sea(terrain, 20000);
      ++n;
    }
    EXPECT_EQ(static_cast<std::int32_t>(terrain.header_word()) - start, delta);
    return n;
  };
  // At 20,000 µs the sea falls 244 per step and rises 122, so 2440 takes 10 steps down and 20 up.
  // A remainder of 100 is below either rate and goes in one step.
  EXPECT_EQ(visits(-2440), 10);
  EXPECT_EQ(visits(2440), 20);
  EXPECT_EQ(visits(100), 1);
  GeyserTaskState idle{0, 500};
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(2, 0));
  // A step of 81 µs is too short to move the sea by one unit, and the remainder must stay at 500
  // so that none of the movement is lost.
  idle.step_sea(terrain, 81);
  EXPECT_EQ(idle.remaining, 500);
}

}  // namespace
}  // namespace qel_game::entity::class0_actor
