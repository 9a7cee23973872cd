/*
 * Runs the hand-off on a small wandering person and checks the tasks, drive, context and random
 * state it leaves behind. A fixture builds a person for which every check passes, and each test
 * changes only what it needs before calling hand_off. A recording publication stands in for the
 * armed case, answering the check as told and noting what it was given. The last test breaks one
 * condition at a time and compares the text of the fatal stop.
 */
#include "qel_game/families/ordinary_type9/fleeing_handoff.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_core/fatal.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"

namespace qel_game::ordinary_type9_fleeing_handoff::fleeing_handoff_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
// Two levels of absence: a value can be unknown, or known to be empty. The tests use
// known(std::nullopt) for the second.
template <class T>
using Optional = entity_collision_state::RetailOptional<T>;

// A person wandering while its Run Away root acquires: Shared Retarget in
// Primary, the acquisition (in its window) in Secondary.
struct HandoffFixture {
  // The records from here to random must be declared before parts, which keeps references to them
  // or, for the metadata, its address. Copying a fixture would leave the copy's parts tied to the
  // first one's records.
  entity_collision_state::EntityTypeRuntimeMetadata metadata;
  entity_behavior::BehaviorContextHolder context =
      Optional<BehaviorContextRuntime>::known(*BehaviorContextRuntime::from_fresh_weighted_selection(
          *entity_behavior::audited_behavior_program(entity_behavior::behavior_class::WANDER_NEAR_LOCATION)));
  std::optional<entity::OrdinaryType9PendingInitialSelection> selected = entity::OrdinaryType9PendingInitialSelection{};
  bool handed_over = false;
  // This 250 is fixed and doesn't follow the constructor's speed, so the speed test shows that the
  // fleeing speed comes from the metadata and not from the old drive.
  Optional<entity::SubAPropulsionRuntime> sub_a =
      Optional<entity::SubAPropulsionRuntime>::known(ordinary_type9_person::sub_a_runtime(1, 250));
  qel_formats::world_random::WorldRandom random{1234};
  ActorTasks owner;
  actor_task_owner::ActorTaskId acquisition = 0;
  // Filled by position, so the values must keep the member order of FleeingHandoffParts. The null
  // is the publication: a fixture starts unarmed, and as a Wander root it goes through the custody
  // checks.
  FleeingHandoffParts parts{FleeingHandoffRoot::Wander, {0, 0xFFFF'FFFFu}, context, selected, handed_over, true, sub_a,
                            &metadata, RunAwayAuthoredAudio{85, 0}, nullptr, {100, 20, -300}, random};

  explicit HandoffFixture(std::int16_t speed = 250) {
    entity_collision_state::CommonMoverComponentTopology topology;
    // Sub-H is not set here, because its presence would stop the hand-off.
    topology.sub_a = topology.sub_d = true;
    metadata.topology = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(topology);
    // The descriptor holds the speed unsigned, so a negative speed is stored as its bit pattern:
    // -1 becomes 0xFFFF and must be read back as signed.
    metadata.propulsion = Optional<qel_formats::collision::SubAPropulsionDescriptor>::known(
        qel_formats::collision::SubAPropulsionDescriptor{0, 0, static_cast<std::uint16_t>(speed)});
    owner.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{}));
    // The id is kept because the slot no longer leads to this task after the hand-off, and the
    // window below is opened on it.
    acquisition = owner.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::TargetAcquisition>(TargetAcquisitionTaskState{}));
    // The hand-off is meant to run inside this window; with it open, the retired acquisition keeps
    // its wrapper instead of vanishing at once.
    owner.open_callback_window(acquisition);
  }
  search_attack::TargetAcquisitionCallbackResult hand_off(std::uint32_t threat = 77) {
    return fleeing_handoff(parts, owner, {threat, 4000});
  }
};

using testkit::expect_fatal_stop_text;

TEST(FleeingHandoff, PublishesOneFleeingTaskInPrimaryAndEmptiesTheOtherSlots) {
  HandoffFixture f;
  // Read before the call, so that the new task's id can be predicted; an increase of exactly one
  // then shows that no other task was created.
  const auto next_id = f.owner.next_identity();
  const std::uint32_t seed = f.random.state;
  const auto result = f.hand_off();
  EXPECT_EQ(result, search_attack::TargetAcquisitionCallbackResult::accepted({77, 4000}, 0x4BE1B0));
  EXPECT_EQ(f.owner.task_in_slot(ActorTaskSlot::Primary), std::optional(next_id));
  EXPECT_FALSE(f.owner.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(f.owner.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(f.owner.next_identity(), next_id + 1);
  // The Secondary slot is already empty, yet the wrapper can still be found by id, with its state
  // gone.
  const auto* waiting = f.owner.wrappers().find(f.acquisition);
  ASSERT_NE(waiting, nullptr) << "the visited task waits for its window to close";
  EXPECT_FALSE(waiting->state);
  const RunAwayTaskState* fleeing = f.owner.state_in_slot(ActorTaskSlot::Primary)->get_if<F::RunAway>();
  ASSERT_NE(fleeing, nullptr);
  EXPECT_EQ(fleeing->private_state.tracked_entity_handle, 77u);
  // This is parts.position unchanged, not a position taken from the threat.
  EXPECT_EQ(fleeing->private_state.target_position_raw, (wander_near_location::RawPositionWords{100, 20, -300}));
  EXPECT_EQ(fleeing->private_state.direction, 1);
  EXPECT_EQ(fleeing->lifetime.elapsed_ms, 0u);
  EXPECT_EQ(fleeing->audio, std::optional(RunAwayAuthoredAudio{85, 0}));
  // A second generator started from the saved seed and stepped once gives the expected state, so
  // no draw or a second draw would both fail.
  EXPECT_EQ(f.random.state, qel_formats::world_random::WorldRandom{seed}.next()) << "exactly one draw";
  EXPECT_TRUE(f.handed_over);
  const auto& context = **f.context.known_value();
  EXPECT_EQ(context.descriptor.program()->class_id, entity_behavior::behavior_class::RUN_AWAY);
  EXPECT_EQ(context.target_handle_at_0x08, (entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(77u)));
  EXPECT_EQ(context.style_table_index_raw_at_0x10, 1u);
}

// The product is taken before the division and the fraction dropped toward zero. For -4, -20 / 3
// gives -6, where rounding down would give -7 and dividing first would give -5. For -7, -35 / 3
// gives -11.
TEST(FleeingHandoff, FleesAtFiveThirdsOfTheTypesSpeedTruncatedTowardZero) {
  struct Case {
    std::int16_t speed;
    std::int32_t fleeing;
  };
  for (auto [speed, fleeing] : {Case{3, 5}, Case{-1, -1}, Case{-4, -6}, Case{-7, -11}, Case{0, 0}, Case{300, 500},
                                 Case{333, 555}}) {
    // A new person for each speed, since a hand-off uses up the tasks and custody it starts from.
    HandoffFixture f(speed);
    const std::uint32_t seed = f.random.state;
    f.hand_off();
    EXPECT_EQ(f.random.state, qel_formats::world_random::WorldRandom{seed}.next()) << speed << ": exactly one draw";
    const auto& drive = **f.sub_a.known_value();
    EXPECT_EQ(drive.target_speed_raw, entity_collision_state::RetailRuntimeValue<std::int32_t>::known(fleeing)) << speed;
    EXPECT_EQ(drive.phase, 0u);
    EXPECT_EQ(drive.direction_multiplier, 1.0f);
  }
}

// A Run Away publication that answers the check as told and keeps what it is given.
class RecordingPublication final : public RunAwayHandoffPublication {
 public:
  explicit RecordingPublication(bool authentic) : authentic_(authentic) {}
  bool authenticates_acquiring_handoff_parts(const FleeingHandoffParts&, const ActorTasks&) const override {
    return authentic_;
  }
  // Copies plain values, because the references in the publication are only good during the call.
  void complete(const FleeingPublication& published) override {
    task_id = published.task_id;
    threat = published.task.private_state.tracked_entity_handle;
  }
  // Zero until complete runs, so a publication that was never completed fails the comparison with
  // 91.
  actor_task_owner::ActorTaskId task_id = 0;
  std::uint32_t threat = 0;

 private:
  bool authentic_;
};

TEST(FleeingHandoff, AnArmedHandoffChecksAndCompletesTheRunAwayPublication) {
  HandoffFixture f;
  RecordingPublication publication(true);
  f.parts.publication = &publication;
  // A threat other than the default 77 shows that the id given to this call reaches the
  // publication.
  f.hand_off(91);
  EXPECT_EQ(publication.task_id, *f.owner.task_in_slot(ActorTaskSlot::Primary));
  EXPECT_EQ(publication.threat, 91u);

  // With no publication to check or complete, the fleeing task must still be published.
  HandoffFixture unarmed;
  unarmed.hand_off();
  EXPECT_TRUE(unarmed.owner.state_in_slot(ActorTaskSlot::Primary)->get_if<F::RunAway>() != nullptr);
}

TEST(FleeingHandoff, EachBrokenConditionStopsWithItsText) {
  // Written out again because the originals sit in an unnamed namespace; a change to either text
  // must be made in both places.
  const std::string form_b =
      "assertion failed: publication.authenticates_acquiring_handoff_parts(self.root_facts,\n"
      "    self.collision, owner, *selected,\n"
      "    RetailRuntimeValue::Known(actor_common_axis), *sub_a, *self.context)";
  const std::string form_a =
      "assertion failed: publication.authenticates_acquiring_handoff_parts(self.root_facts,\n"
      "    self.collision, owner, *self.selected, *self.actor_common_axis,\n"
      "    *self.sub_a, *self.context)";
  struct Case {
    const char* message;
    // Runs on a finished fixture and may change parts or the records it refers to; both are seen
    // by the hand-off.
    std::function<void(HandoffFixture&)> spoil;
  };
  // Declared outside the cases because the fixtures hold a pointer to it. The two strings above
  // must likewise outlive the cases, which keep only their c_str pointers.
  RecordingPublication refusing(false);
  // The cases follow the order of the checks. Each leaves all earlier conditions intact, or an
  // earlier stop would hide the one under test.
  const Case cases[] = {
      {"class-10 root publication retains selected-component custody", [](HandoffFixture& f) { f.selected.reset(); }},
      {"internal error: entered unreachable code: class-10 root publication retains actor-axis custody",
       [](HandoffFixture& f) { f.parts.actor_common_axis_held = false; }},
      {"internal error: entered unreachable code: class-10 root publication retains Sub-A custody",
       [](HandoffFixture& f) { f.sub_a = Optional<entity::SubAPropulsionRuntime>::known(std::nullopt); }},
      {form_b.c_str(), [&](HandoffFixture& f) { f.parts.publication = &refusing; }},
      {form_a.c_str(),
       [&](HandoffFixture& f) {
         // Changing the root selects the other assertion form; the refusing publication is the
         // same as in the case before.
         f.parts.root = FleeingHandoffRoot::RunAway;
         f.parts.publication = &refusing;
       }},
      {"the audited Run Away descriptor owns fleeing table index one",
       [](HandoffFixture& f) { f.context = Optional<BehaviorContextRuntime>::known(std::nullopt); }},
      {"class-10 root preflight authenticated runtime metadata", [](HandoffFixture& f) { f.parts.metadata = nullptr; }},
      {"class-10 root preflight authenticated authored audio", [](HandoffFixture& f) { f.parts.authored_audio.reset(); }},
      {"production preflight authenticates infallible fleeing publication: RunAwayTaskSetupError { role: Flee, "
       "failure: AbsentPrivateState }",
       [](HandoffFixture& f) {
         // Known to be empty, not unknown: that is what gives AbsentPrivateState instead of
         // UnresolvedPrivateState.
         f.metadata.propulsion = Optional<qel_formats::collision::SubAPropulsionDescriptor>::known(std::nullopt);
       }},
      {"internal error: entered unreachable code: ordinary Type-9 has no Sub-H constructor branch",
       [](HandoffFixture& f) {
         // Changes one flag in a copy and stores it back, so Sub-A and Sub-D stay set, the
         // metadata preflight still passes and the Sub-H stop is reached.
         auto topology = *f.metadata.topology.known_value();
         topology.sub_h = true;
         f.metadata.topology =
             entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(topology);
       }},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one broken condition can't leak into the next.
    HandoffFixture f;
    c.spoil(f);
    expect_fatal_stop_text([&] { f.hand_off(); }, c.message);
  }
}

}  // namespace qel_game::ordinary_type9_fleeing_handoff::fleeing_handoff_test
