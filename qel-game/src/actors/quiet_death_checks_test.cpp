/*
 * These tests run the read-only checks over tables of small, hand-built states and compare each
 * answer with the one written in the row. The task cases build an owner, take slots out of it and
 * ask three checks at the same moment, while the slots are still out. The behaviour cases pair a
 * program with a style so that either can be wrong alone. The factory and pair-state cases change
 * an input or two of a row that passes and look for the changed answer. Each failed expectation
 * inside a table loop prints the row's name.
 */
#include "qel_game/actors/quiet_death_checks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::entity::quiet_death_checks_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorDescriptorIdentity;
using entity_behavior::BehaviorStyle;
using F = ActorTaskRuntimeFamily;

// --- task owners -------------------------------------------------------------

enum class Side : std::uint8_t { Empty, Held, Taken };

// One owner shape and the answer each of the three checks must give for it. A side is Empty with
// no task, Held with its task in place, or Taken while a visit has the task out. The last three
// fields are the expected verdicts; finished is passed to the fresh check alone.
struct TaskCase {
  const char* name;
  std::optional<F> primary;  // none: an empty Primary slot
  Side primary_side;         // Taken: its state is out for a visit
  bool primary_in_callback;  // its callback runs with the state in place
  Side secondary;
  Side tertiary;
  bool finished;
  bool class0;
  bool type62;
  bool fresh;
};

// The family is a template argument of make, so a family known at run time has to be mapped case
// by case. A family without a case of its own becomes a CommonDying task.
ActorTaskRuntime task_of(F family) {
  switch (family) {
    case F::Class0Timer: return ActorTaskRuntime::make<F::Class0Timer>();
    case F::DieWhenMoved: return ActorTaskRuntime::make<F::DieWhenMoved>();
    case F::OrdinaryType9Wander: return ActorTaskRuntime::make<F::OrdinaryType9Wander>();
    default: return ActorTaskRuntime::make<F::CommonDying>();
  }
}

// Starts all false, so a row that expects a true verdict also shows that the checks were reached.
struct Verdicts {
  bool class0 = false;
  bool type62 = false;
  bool fresh = false;
};

// Runs the three checks with the case's slots taken out or in their
// callbacks, the way the owner leaves them while a task is visited.
Verdicts judge(const TaskCase& c) {
  ActorTasks tasks;
  if (c.primary) tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, task_of(*c.primary));
  if (c.secondary != Side::Empty) tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, task_of(F::ChaseTarget));
  if (c.tertiary != Side::Empty) tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, task_of(F::ChaseTarget));

  // Lists just slots that were filled above, so the dereference of task_in_slot further down has a
  // task to name. Primary needs both tests because a row could say Taken with no Primary family.
  std::vector<ActorTaskSlot> taken;
  if (c.primary && c.primary_side == Side::Taken) taken.push_back(ActorTaskSlot::Primary);
  if (c.secondary == Side::Taken) taken.push_back(ActorTaskSlot::Secondary);
  if (c.tertiary == Side::Taken) taken.push_back(ActorTaskSlot::Tertiary);

  Verdicts v;
  const auto evaluate = [&] {
    const auto now = [&] {
      v = {native_class0_quiet_death_tasks_are_locally_releasable(tasks),
           native_type62_quiet_death_tasks_are_locally_releasable(tasks),
           fresh_level_one_quiet_death_tasks_are_locally_releasable(tasks, c.finished)};
    };
    // Being in a callback differs from being taken out: here the Primary state stays in place
    // while its own callback runs. The verdicts are therefore read from inside the visit, and
    // visits to other slots are passed over.
    if (!c.primary_in_callback) return now();
    tasks.visit_slots_fresh([&](actor_task_owner::ActorTaskVisit visit) {
      if (visit.slot == ActorTaskSlot::Primary) now();
    });
  };
  // Each level opens a visit to one slot and recurses inside its callback, so every listed slot is
  // out together when the checks run. With both sides taken, k = 0 takes Secondary, k = 1 takes
  // Tertiary, and k = 2 equals the list size and evaluates. A plain loop would end one visit
  // before the next began. The lambda receives itself as an argument because it can't name itself
  // in its own body.
  const auto visit_from = [&](auto& self, std::size_t k) -> void {
    if (k == taken.size()) return evaluate();
    tasks.begin_exact_visit_with(taken[k], *tasks.task_in_slot(taken[k]), [&](ActorTaskRuntime&) { self(self, k + 1); });
  };
  visit_from(visit_from, 0);
  return v;
}

constexpr Side E = Side::Empty, H = Side::Held, T = Side::Taken;
// Neighbouring rows differ in little, which shows what decides. A wander with empty sides passes
// the type 62 check either way, but passes the fresh check only once finished is true. A held
// Tertiary fails all three, while taken sides do not disturb the wander. With no Primary, or a
// taken one, the fresh check passes even though finished is false.
const TaskCase kTaskCases[] = {
    // name                        primary                 side in-cb sec ter  fin   c0     t62    fresh
    {"class-0 timer", F::Class0Timer, H, false, E, E, false, true, false, false},
    {"die when moved", F::DieWhenMoved, H, false, E, E, false, true, false, false},
    {"timer in its callback", F::Class0Timer, H, true, E, E, false, false, false, false},
    {"timer with a taken side task", F::Class0Timer, H, false, T, E, false, false, false, false},
    {"wander, sides empty", F::OrdinaryType9Wander, H, false, E, E, false, false, true, false},
    {"wander, finished", F::OrdinaryType9Wander, H, false, E, E, true, false, true, true},
    {"wander, sides taken", F::OrdinaryType9Wander, H, false, T, T, true, false, true, true},
    {"wander, tertiary alive", F::OrdinaryType9Wander, H, false, E, H, true, false, false, false},
    {"wander, secondary alive", F::OrdinaryType9Wander, H, false, H, T, true, false, false, false},
    {"no Primary task", std::nullopt, E, false, E, E, false, false, false, true},
    {"Primary taken", F::CommonDying, T, false, T, E, false, false, false, true},
    {"Primary of another kind", F::CommonDying, H, false, E, E, true, false, false, false},
};

// Each row is put to all three checks, so a shape that one of them accepts also proves that the
// others refuse it where they should.
TEST(QuietDeathChecks, TaskOwnersAreReleasableOnlyInTheExpectedShape) {
  for (const TaskCase& c : kTaskCases) {
    const Verdicts v = judge(c);
    EXPECT_EQ(v.class0, c.class0) << c.name;
    EXPECT_EQ(v.type62, c.type62) << c.name;
    EXPECT_EQ(v.fresh, c.fresh) << c.name;
  }
}

// --- the quiet-death behaviour ---------------------------------------------

constexpr BehaviorStyle style_of(std::uint8_t class_id, std::uint32_t frame, std::optional<std::uint32_t> impact) {
  // The values are matched to the style's fields by position, so reordering those fields changes
  // what this builds.
  return {class_id, 0, frame, std::nullopt, 0x40d1c0, impact, std::nullopt};
}
constexpr BehaviorProgram program_of(std::uint8_t class_id, std::uint32_t frame,
                                     std::optional<std::uint32_t> impact = std::nullopt) {
  // The address is derived from the class id, which keeps the table's programs distinct: class 6
  // gets 0x4c8006. The frame serves both as the style table base and as the initial style's frame,
  // so the two agree in every program built here.
  BehaviorProgram p;
  p.class_id = class_id;
  p.descriptor_address = 0x4c8000u + class_id;
  p.style_table_base_address = frame;
  p.initial_style = style_of(class_id, frame, impact);
  return p;
}
// Keyed by the type byte, ascending.
constexpr BehaviorProgram kTable[] = {program_of(0, 0x4c7000), program_of(6, 0x4c7048), program_of(7, 0x4c7090, 0x40c690),
                                      program_of(9, 0x4c70d8)};

// Takes the style apart from the program, so that a case can join a correct program to a style
// that is not its own.
RetailOptional<BehaviorContextRuntime> context(const BehaviorProgram& program, BehaviorStyle style) {
  BehaviorContextRuntime c;
  c.descriptor = BehaviorDescriptorIdentity::named(program);
  c.active_style.style = style;
  return RetailOptional<BehaviorContextRuntime>::known(std::move(c));
}

TEST(QuietDeathChecks, QuietDeathBehaviourNamesItsByteOnlyAfterEveryStyleTest) {
  // Frames in the table lie 72 bytes apart, so this moves program 0's style from 0x4c7000 to
  // 0x4c7048, the frame of the entry for byte 6. The address is plausible but belongs to another
  // entry.
  BehaviorStyle other_frame = kTable[0].initial_style;
  other_frame.frame_address += 72;
  BehaviorStyle other_pair = kTable[1].initial_style;
  other_pair.pair_contact_callback_address = 0x40c910;
  // Keeps the right program but swaps the style for the other kind of value that field can hold.
  // The access goes through two layers, the known value and then the optional inside it.
  RetailOptional<BehaviorContextRuntime> fallback = context(kTable[0], kTable[0].initial_style);
  (*fallback.known_value())->active_style.style = entity_behavior::InitializerFailureFallback{};

  struct Case {
    const char* name;
    RetailOptional<BehaviorContextRuntime> context;
    std::uint8_t type_byte;
    std::uint8_t expected;
  };
  // Byte 9 matches its entry in full and still gives 2, because just bytes 0 and 6 have answers of
  // their own. A context known to be absent and one not yet resolved are different states, and
  // both must give 2.
  const Case cases[] = {
      {"byte 0", context(kTable[0], kTable[0].initial_style), 0, 0},
      {"byte 6", context(kTable[1], kTable[1].initial_style), 6, 1},
      {"byte 9", context(kTable[3], kTable[3].initial_style), 9, 2},
      {"byte 0, other style frame", context(kTable[0], other_frame), 0, 2},
      {"byte 6, other pair callback", context(kTable[1], other_pair), 6, 2},
      {"byte 6, another byte's program", context(kTable[0], kTable[0].initial_style), 6, 2},
      {"byte 7, second callback present", context(kTable[2], kTable[2].initial_style), 7, 2},
      {"byte 0, fallback style", fallback, 0, 2},
      {"byte 0, no context", RetailOptional<BehaviorContextRuntime>::known(std::nullopt), 0, 2},
      {"byte 0, context unresolved", RetailOptional<BehaviorContextRuntime>::unresolved(), 0, 2},
      {"byte 5, not in the table", context(kTable[0], kTable[0].initial_style), 5, 2},
  };
  for (const Case& c : cases) {
    // The small table is passed in place of the default catalogue, so the expected answers do not
    // depend on the real entries.
    EXPECT_EQ(authenticate_fresh_level_one_quiet_death_behavior(c.context, c.type_byte, kTable), c.expected) << c.name;
  }
}

TEST(QuietDeathChecks, FactoryContextIsRebuiltOnlyFromTheFixedProgram) {
  const BehaviorProgram* factory = entity_behavior::behavior_program(39);
  ASSERT_NE(factory, nullptr);
  const auto fresh = BehaviorContextRuntime::from_fresh_weighted_selection(*factory);
  ASSERT_TRUE(fresh);
  const auto known = RetailOptional<BehaviorContextRuntime>::known(*fresh);
  const auto rebuilt = authenticate_fresh_level_one_type66_context(known);
  ASSERT_TRUE(rebuilt);
  // Compares addresses: the rebuilt context must name the catalogue's own entry, not an equal copy
  // of it.
  EXPECT_EQ(rebuilt->descriptor.program(), factory);

  // Each copy departs from the accepted context in one field, so a refusal can be put down to that
  // field.
  BehaviorContextRuntime odd = *fresh;
  odd.style_table_index_raw_at_0x10 = 1;
  BehaviorContextRuntime no_death = *fresh;
  std::get<BehaviorStyle>(no_death.active_style.style).death_callback_address.reset();
  const BehaviorProgram* main_base = entity_behavior::behavior_program(41);
  ASSERT_NE(main_base, nullptr);
  // Program 41 is as freshly made as program 39 but is refused, so being fresh is not enough.
  for (const auto& c : {RetailOptional<BehaviorContextRuntime>::known(odd),
                        RetailOptional<BehaviorContextRuntime>::known(no_death),
                        RetailOptional<BehaviorContextRuntime>::known(
                            *BehaviorContextRuntime::from_fresh_weighted_selection(*main_base)),
                        RetailOptional<BehaviorContextRuntime>::unresolved()}) {
    EXPECT_FALSE(authenticate_fresh_level_one_type66_context(c));
  }
}

// --- factories ---------------------------------------------------------------

TEST(QuietDeathChecks, FactoryBirthSourceMatchesOneLiveFactory) {
  // The second number is the entity id to look for. The row with another source keeps id 40 and
  // changes just the first number, so matching ids alone must not pass.
  const FactoryBirthSource source{0xABCD, 40};
  const auto factory = [&](std::uint32_t id, std::uint32_t type, std::optional<FactoryBirthSource> from,
                           std::uint8_t live = 1) {
    Entity e;
    e.id = id;
    e.entity_type = type;
    e.live = live;
    e.base_factory_birth_source = from;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<Entity> entities;
    std::optional<FactoryBirthSource> source;
    bool expected;
  };
  // The type 125 row puts an unrelated entity first, so the search can't rely on position. In the
  // duplicate row the second holder of id 40 is not even a factory, yet its presence turns a valid
  // match into a no.
  const Case cases[] = {
      {"type 66", {factory(40, 66, source)}, source, true},
      {"type 125", {factory(7, 9, {}), factory(40, 125, source)}, source, true},
      {"no source given", {factory(40, 66, source)}, std::nullopt, false},
      {"a second entity with the id", {factory(40, 66, source), factory(40, 9, {})}, source, false},
      {"not live", {factory(40, 66, source, 0)}, source, false},
      {"not a factory", {factory(40, 67, source)}, source, false},
      {"no runtime", {factory(40, 82, std::nullopt)}, source, false},
      {"another source", {factory(40, 82, FactoryBirthSource{0xABCE, 40})}, source, false},
      {"no entity", {factory(41, 66, source)}, source, false},
  };
  for (const Case& c : cases) EXPECT_EQ(live_type66_matches_factory_birth_source(c.entities, c.source), c.expected) << c.name;
}

// --- authored pair states ----------------------------------------------------

struct PairCase {
  const char* name;
  AuthoredPairInput in;
  // These are compared under other names: stage with pair_class, flag with flags, and modifier
  // with callback_identity.
  std::uint8_t mode, stage;
  std::uint32_t flag;
  std::optional<std::uint32_t> modifier;
  std::array<std::uint16_t, 2> words;
};

// Three different values, so a dropped or swapped word shows. The expected pairs draw on the
// second and third, 22 and 33; the first is never expected back.
constexpr std::array<std::uint16_t, 3> kPose{11, 22, 33};
constexpr std::array<std::uint16_t, 3> kClean{};

// The dying state defaults to known and 0 here, the opposite of the struct's own default of
// unknown, so a row must ask for the unknown state. Model and pose come earlier than in the struct
// because rows set them more often.
AuthoredPairInput input(bool first_world, std::uint64_t kind, std::uint32_t type, std::optional<std::uint16_t> model,
                        std::array<std::uint16_t, 3> words = kPose, bool dying_unknown = false,
                        std::uint8_t dying = 0) {
  return {first_world, kind, type, dying_unknown, dying, model, words};
}

// The second half starts from rows the first world decides and then spoils one input. A posed
// person falls back from 0, 1, 0 to the general 2, 3, 1. Type 68 shows that the words are decided
// separately: posed, it has the general state but keeps 22 and loses 33, while with the dying
// state unknown it keeps both. Type 66 gives 0, 0, 0 either way, since the type rule agrees with
// its row.
const PairCase kPairCases[] = {
    // The rule by entity type.
    {"Main Base", input(false, 0, 6, 50), 0, 0, 0, {}, {22, 33}},
    {"factory", input(false, 0, 66, 50), 0, 0, 0, {}, {22, 33}},
    {"wreck", input(false, 0, 67, 50), 0, 0, 0, {}, {22, 33}},
    {"type 46", input(false, 0, 46, 50), 2, 3, 1, 0x4484A0, {22, 33}},
    {"type 73", input(false, 0, 73, 50), 2, 3, 1, 0x416820, {22, 33}},
    {"type 109", input(false, 0, 109, 50), 2, 3, 1, 0x416820, {22, 33}},
    {"type 110", input(false, 0, 110, 50), 2, 3, 1, 0x421910, {22, 33}},
    {"any other", input(false, 0, 9, 558), 2, 3, 1, {}, {22, 33}},
    {"first world off: person row not read", input(false, 9, 9, 558, kClean), 2, 3, 1, {}, {0, 0}},
    // The first world's rows.
    {"clean person", input(true, 22, 9, 558, kClean), 0, 1, 0, {}, {0, 0}},
    {"person, posed", input(true, 22, 9, 558), 2, 3, 1, {}, {22, 33}},
    {"person, kind 11", input(true, 11, 9, 558, kClean), 2, 3, 1, {}, {0, 0}},
    {"person, dying unknown", input(true, 9, 9, 558, kClean, true), 2, 3, 1, {}, {0, 0}},
    {"type 17, kind 18", input(true, 18, 17, 256), 0, 1, 1, {}, {22, 33}},
    {"type 17, other model", input(true, 18, 17, 257), 2, 3, 1, {}, {22, 33}},
    {"type 47, kind 12", input(true, 12, 47, 302), 0, 3, 1, {}, {22, 33}},
    {"type 68, clean, model 81", input(true, 5, 68, 81, kClean), 0, 0, 0, {}, {0, 0}},
    {"type 68, posed", input(true, 5, 68, 81), 2, 3, 1, {}, {22, 0}},
    {"type 68, dying unknown", input(true, 5, 68, 81, kPose, true), 2, 3, 1, {}, {22, 33}},
    {"type 54, clean, model 560", input(true, 8, 54, 560, kClean), 0, 0, 0, {}, {0, 0}},
    {"type 54, dying", input(true, 8, 54, 560, kClean, false, 1), 2, 3, 1, {}, {0, 0}},
    {"type 54, no model", input(true, 8, 54, std::nullopt), 2, 3, 1, {}, {22, 33}},
    {"type 66, clean, model 227", input(true, 23, 66, 227, {0, 0, 0}), 0, 0, 0, {}, {0, 0}},
    {"type 66, posed", input(true, 23, 66, 227), 0, 0, 0, {}, {22, 33}},
    {"type 110, first world", input(true, 3, 110, 1), 2, 3, 1, 0x421910, {22, 33}},
};

TEST(QuietDeathChecks, AuthoredPairStateFollowsTheFirstWorldRowsThenTheTypeRule) {
  for (const PairCase& c : kPairCases) {
    const AuthoredPairState s = audited_first_world_authored_pair_state(c.in);
    EXPECT_EQ(s.pair_mode, c.mode) << c.name;
    EXPECT_EQ(s.pair_class, c.stage) << c.name;
    EXPECT_EQ(s.flags, c.flag) << c.name;
    EXPECT_EQ(s.callback_identity, c.modifier) << c.name;
    // The kind follows from the callback, so rows do not repeat it: type 46 expects a callback and
    // so kind 2, type 9 expects none and so kind 1.
    EXPECT_EQ(s.modifier_kind, c.modifier ? 2 : 1) << c.name;
    EXPECT_EQ(s.pose_words, c.words) << c.name;
  }
}

}  // namespace qel_game::entity::quiet_death_checks_test
