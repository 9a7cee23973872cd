/*
 * Drives each death continuation directly, giving it small functions that note their call in a
 * shared list and return fixed results in place of the family deaths. The tests compare the result
 * turned into text with the one expected, and some also compare the list of deaths reached. The
 * list is static, so a test that reads it clears it first. The last test leaves the continuations
 * aside and checks what `register_terminal` hands to a registry and what it does to the committed
 * flag.
 */
#include "qel_game/families/common/native_ground_actor/impact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/common_dying_world.hpp"

namespace qel_game::native_ground_actor::impact::impact_test {

using testkit::CommonDyingWorld;
namespace ng = specialized_actor_task_production::native_ground;
constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;

// Every death a continuation reached, with the family slot or split byte it was given.
std::vector<std::string>& deaths() {
  // A function-local static shares one list between the free functions below, which as plain
  // function pointers cannot capture a list of their own.
  static std::vector<std::string> list;
  return list;
}
std::optional<NativeGroundStandardDeath> recorded_standard(entity::EntityManager&, std::uint32_t,
                                                           const NativeGroundStandardDeathInputs& in) {
  // The two inputs noted here show what a continuation filled in: a feedback tick of 321 has to
  // arrive as `wave_clock`, and the slot tells one caller's quiet death from another's.
  deaths().push_back("standard " + std::to_string(in.family_slot) + " tick " + std::to_string(in.wave_clock));
  return NativeGroundStandardDeath{NativeGroundTerminalSlot::record(0, ID), true};
}
std::optional<NativeGroundStandardDeath> failing_standard(entity::EntityManager&, std::uint32_t,
                                                          const NativeGroundStandardDeathInputs&) {
  deaths().push_back("failing standard");
  return std::nullopt;
}
std::expected<GroundDeath, Intro2CommonDyingBlock> recorded_split(entity::EntityManager&, std::uint32_t,
                                                                  const LethalSplitRequest& request,
                                                                  std::uint32_t source, std::uint8_t split_byte,
                                                                  void*) {
  deaths().push_back("split " + std::to_string(source) + "/" + std::to_string(split_byte) + " tick " +
                     std::to_string(request.game_tick));
  return GroundDeath{NativeGroundTerminalSlot::record(1, ID), true};
}
std::expected<std::optional<Intro2CommonDyingOwner>, std::string_view> recorded_captor(entity::EntityManager&,
                                                                                       std::uint32_t,
                                                                                       const CaptureRootContext& c) {
  deaths().push_back("captor tick " + std::to_string(c.game_tick));
  // An owner alone carries no completed flag; the continuation adds it, which is why the expected
  // text is `CommonDying(5) completed`.
  return Intro2CommonDyingOwner{.entity_id = ID};
}

std::string text(const GroundDeathResult& result) {
  if (!result) return "failed: " + intro2_common_dying::debug_text(result.error());
  if (!result->death_publication) return "nothing";
  return debug_text(result->death_publication->terminal_slot) +
         (result->death_publication->completed ? " completed" : "");
}
// Builds the expected refusal through the same formatter as `text`, so the comparisons depend on
// the block's text and not on how a block is printed.
std::string refused(std::string_view text) {
  return "failed: " + intro2_common_dying::debug_text(Intro2CommonDyingBlock::runtime(text));
}

const lacd::LiveActorDeathRequest STANDARD = lacd::StandardDeath{};
// 44 is the source id and 90 the split byte; as they differ, swapped arguments would show in the
// entry `split 44/90`.
const lacd::LiveActorDeathRequest SPLIT = lacd::LethalSplitDeath{44, 90};

using Run = std::function<GroundDeathResult(std::optional<GroundDeathFeedback>, CommonDyingWorld&)>;
struct Continuation {
  const char* name;
  Run run;
};
// The order is fixed: the feedback test pairs these entries with its own cases by index, so an
// entry added or moved here must be added or moved there too. The lambdas copy what they use,
// because they outlive this function's locals.
std::vector<Continuation> the_eight() {
  const auto call = [](const auto& continuation, CommonDyingWorld& w, const lacd::LiveActorDeathRequest& request) {
    return continuation(w.store(), w.world.world_fx, nullptr, request);
  };
  return {
      {"captor",
       [=](auto feedback, CommonDyingWorld& w) {
         return call(CaptorDeathContinuation{{ID, feedback}, {}, &recorded_captor}, w, STANDARD);
       }},
      {"type 109 split",
       [=](auto feedback, CommonDyingWorld& w) {
         return call(Type31FamilySplitContinuation{{ID, feedback}, {}, 3, &recorded_split, &recorded_standard}, w,
                     SPLIT);
       }},
      {"type 73 split",
       [=](auto feedback, CommonDyingWorld& w) {
         return call(Type31FamilySplitContinuation{{ID, feedback}, {}, 2, &recorded_split, &recorded_standard}, w,
                     STANDARD);
       }},
      {"type 105 quiet",
       [=](auto feedback, CommonDyingWorld& w) {
         return call(Type105QuietContinuation{{ID, feedback}, &recorded_standard}, w, STANDARD);
       }},
      {"type 31 standard",
       [=](auto feedback, CommonDyingWorld& w) {
         return call(SplitStandardDeathContinuation{{ID, feedback}, {}, &recorded_standard, world::TYPE31_SPLIT_PREFIX},
                     w, STANDARD);
       }},
      {"type 40 standard",
       [=](auto feedback, CommonDyingWorld& w) {
         return call(SplitStandardDeathContinuation{{ID, feedback}, {}, &recorded_standard, world::TYPE40_SPLIT_PREFIX},
                     w, STANDARD);
       }},
      {"common dying",
       [=](auto feedback, CommonDyingWorld& w) { return call(GroundCommonDyingContinuation{{ID, feedback}}, w, STANDARD); }},
      {"class-49 terminal",
       [=](auto feedback, CommonDyingWorld& w) {
         // The default world carries the outside-Playing marker, so this death is refused even
         // when feedback is present.
         return call(Class49TerminalContinuation{{ID, feedback}, {}, nullptr}, w, STANDARD);
       }},
  };
}

TEST(GroundImpactDeath, WithoutFeedbackNoDeathIsAttempted) {
  for (const Continuation& c : the_eight()) {
    CommonDyingWorld w;
    deaths().clear();
    // Common dying and the class-49 death never write to the list, so the actor's unchanged state
    // flags are the extra check that covers them.
    const auto state = w.actor().state_flags;
    EXPECT_EQ(text(c.run(std::nullopt, w)), refused(DEATH_FEEDBACK)) << c.name;
    EXPECT_TRUE(deaths().empty()) << c.name;
    EXPECT_EQ(w.actor().state_flags, state) << c.name;
  }
}

TEST(GroundImpactDeath, DeathsWithTheirFeedback) {
  const GroundDeathFeedback feedback{nullptr, 321};
  struct Case {
    const char* name;
    std::string outcome;
    std::vector<std::string> deaths;
  };
  // Traced for type 109: the split request with 44 and 90 reaches `recorded_split` with tick 321,
  // and the kind 1 record it returns for actor 5 prints as `Record1(5) completed`. Types 31 and 40
  // hold no family slot of their own, and their death sees 255 there.
  const Case cases[] = {
      {"captor", "CommonDying(5) completed", {"captor tick 321"}},
      {"type 109 split", "Record1(5) completed", {"split 44/90 tick 321"}},
      {"type 73 split", "Record0(5) completed", {"standard 2 tick 321"}},  // no split: quiet, slot 2
      {"type 105 quiet", "Record0(5) completed", {"standard 1 tick 321"}},
      {"type 31 standard", "Record0(5) completed", {"standard 255 tick 321"}},
      {"type 40 standard", "Record0(5) completed", {"standard 255 tick 321"}},
      {"common dying", "CommonDying(5) completed", {}},
      {"class-49 terminal", refused(OUTSIDE_PLAYING_STATIC_WORLD), {}},
  };
  const auto eight = the_eight();
  for (std::size_t i = 0; i < eight.size(); ++i) {
    CommonDyingWorld w;
    deaths().clear();
    EXPECT_EQ(text(eight[i].run(feedback, w)), cases[i].outcome) << cases[i].name;
    EXPECT_EQ(deaths(), cases[i].deaths) << cases[i].name;
  }
}

TEST(GroundImpactDeath, FailingFamilyDeathsReportOnlyTheirContinuationsText) {
  const GroundDeathFeedback feedback{nullptr, 1};
  struct Case {
    const char* name;
    std::function<GroundDeathResult(CommonDyingWorld&)> run;
    std::string outcome;
  };
  // Each refusal names the continuation and nothing from the failed death, because a standard
  // death reports failure as an empty optional with no reason in it. Types 31 and 40 take their
  // text from the `failure` field, while type 105 has no such field and answers with a fixed one.
  const Case cases[] = {
      {"type 31", [&](CommonDyingWorld& w) {
         return SplitStandardDeathContinuation{{ID, feedback}, {}, &failing_standard, world::TYPE31_SPLIT_PREFIX}(
             w.store(), w.world.world_fx, nullptr, STANDARD);
       },
       refused("Type31 split terminal prefix")},
      {"type 40", [&](CommonDyingWorld& w) {
         return SplitStandardDeathContinuation{{ID, feedback}, {}, &failing_standard, world::TYPE40_SPLIT_PREFIX}(
             w.store(), w.world.world_fx, nullptr, STANDARD);
       },
       refused("Type40 split terminal prefix")},
      {"type 105", [&](CommonDyingWorld& w) {
         return Type105QuietContinuation{{ID, feedback}, &failing_standard}(w.store(), w.world.world_fx, nullptr,
                                                                             STANDARD);
       },
       refused("Type31-family quiet death custody")},
      {"type 38 in the Playing world without its family", [&](CommonDyingWorld& w) {
         return Class49TerminalContinuation{{ID, feedback}, {.playing_marker = 1}, nullptr}(w.store(), w.world.world_fx,
                                                                                             nullptr, STANDARD);
       },
       refused(OUTSIDE_PLAYING_STATIC_WORLD)},
  };
  for (const Case& c : cases) {
    CommonDyingWorld w;
    EXPECT_EQ(text(c.run(w)), c.outcome) << c.name;
  }
}

struct RecordingRegistry : GroundTerminalRegistry {
  std::vector<ng::NativeGroundTerminal> registered;
  void register_native_ground_terminal(ng::NativeGroundTerminal terminal) override {
    registered.push_back(std::move(terminal));
  }
};

TEST(GroundImpactDeath, TerminalRegistrationByKind) {
  const Intro2CommonDyingOwner owner{.entity_id = ID};
  struct Case {
    const char* what;
    std::optional<GroundDeath> death;
    bool committed_byte;
    std::vector<ng::NativeGroundTerminal> registered;
  };
  // Kind 1 registers an end with both its completed flag and its committed byte false, so neither
  // decides whether something is registered. Kind 3, the default slot, registers nothing even
  // though the prefix was committed.
  const Case cases[] = {
      {"no death", std::nullopt, false, {}},
      {"kind 3", GroundDeath{}, true, {}},
      {"kind 2", GroundDeath{NativeGroundTerminalSlot::common_dying(owner), true}, false, {owner}},
      {"kind 0", GroundDeath{NativeGroundTerminalSlot::record(0, ID), true}, true, {ng::PlainEnd{ID}}},
      {"kind 1", GroundDeath{NativeGroundTerminalSlot::record(1, ID), false}, false, {ng::PlainEnd{ID}}},
  };
  for (const Case& c : cases) {
    RecordingRegistry registry;
    bool committed = false;
    const lacd::LiveActorDamageOutcome<GroundDeath> outcome{.filtered_damage_raw = 7, .death_publication = c.death};
    const auto& passed = register_terminal(outcome, c.committed_byte, committed, registry);
    // Addresses are compared because the outcome has to be handed back by reference and not as a
    // copy.
    EXPECT_EQ(&passed, &outcome) << c.what;
    EXPECT_EQ(committed, c.committed_byte) << c.what;
    EXPECT_EQ(registry.registered, c.registered) << c.what;
  }
  RecordingRegistry registry;
  bool committed = true;  // an earlier change of the impact step stays counted
  // The new prefix is joined to the flag as with OR: true joined with false stays true, where a
  // plain assignment would lose the earlier change. The returned reference points to a temporary
  // and must not be kept past this statement.
  register_terminal(lacd::LiveActorDamageOutcome<GroundDeath>{}, false, committed, registry);
  EXPECT_TRUE(committed);
}

}  // namespace qel_game::native_ground_actor::impact::impact_test
