/*
 * Two doubles of the death publisher interface stand in for real deaths: one records and answers
 * from a script, the other turns everything down. In the recorder most deaths pass through a
 * single private helper, which logs the call and then either hands back the scripted refusal or
 * reports success. The few overrides that bypass it write to the same log but answer from fields
 * of their own. Neither double touches the entity store or the effects it is handed, so a test
 * sees only what was asked for and in which order. Scripted fields have to be set before the code
 * under test runs, since they are read at the moment of each call.
 */
#pragma once

// Death publishers that note which death each call asked for and answer as a
// test scripts (published by default). Header only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/death_continuations.hpp"

namespace testkit {

// Its state is public on purpose: a test writes the answer fields first and reads the recorded
// ones afterwards. Nothing resets between calls, so an object reused for a second scenario still
// holds the log and the captured values of the first.
class RecordingDeathPublishers final : public qel_game::death_continuations::DeathPublishers {
 public:
  using PublishedDeath = qel_game::death_continuations::PublishedDeath;
  using FramePiecesTag = qel_game::death_continuations::FramePiecesTag;
  using BoulderSplit = qel_game::death_continuations::BoulderSplit;
  using FrameForm = qel_game::death_continuations::TerminalFrameForm;
  using Metadata = qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  using Lease = qel_game::Class14ExplodingTaskLease;
  using Released = qel_game::possession::live::Released;
  using Store = qel_game::entity::EntityManager;
  using Fx = qel_game::world_fx::WorldFx;
  using Feedback = qel_game::player_feedback::PlayerFeedbackRecord;

  // One logged request. The name is a fixed label chosen by the override, not the method's name,
  // so expectations must match its spelling exactly.
  struct Call {
    std::string death;
    // Stays 0 for requests that carry no target id, namely the reborrow and the possessed craft.
    std::uint32_t target = 0;
    // True only when the override forwards a non-null feedback pointer; overrides without such a
    // parameter log false.
    bool feedback = false;
    // Compares all three fields, which lets a test check the whole log against an expected list in
    // one comparison.
    friend bool operator==(const Call&, const Call&) = default;
  };
  // In call order, and including calls that were then refused.
  std::vector<Call> calls;
  // Reaches only the overrides that go through note(); the ground terminal, the class-0 mutation,
  // the reborrow and the task lease ignore it.
  std::optional<std::string> refusal;  // every death fails with it
  // Kept apart from the refusal above so that a test can let a death succeed and fail only the
  // reborrow, or the other way round.
  std::optional<std::string> reborrow_refusal;
  // Handed out as a copy on each request and not used up; left empty, the answer is that there is
  // no task.
  std::optional<Lease> lease;                  // the person's exploding task
  std::optional<std::uint16_t> type47_mass;    // the mass of the metadata copy the type-47 death got
  // Grows by three per burst, so the words of burst n, counted from 0, start at index 3 * n.
  // Refused bursts add theirs too.
  std::vector<std::uint32_t> burst_words;      // model word and the two words of each hive burst
  bool mutation_granted = true;
  BoulderSplit split_answer = BoulderSplit::GroundTerminal;
  bool rehearses = true;  // false: its deaths cannot be run ahead

  std::expected<bool, std::string> run_standard_exploding_death(Store&, Fx&, std::uint32_t target, FramePiecesTag,
                                                                Feedback* feedback, FrameForm form) override {
    // The form changes nothing but the label: every form other than OpeningScene is logged under
    // the plain name.
    return note(form == FrameForm::OpeningScene ? "standard exploding in the opening scene" : "standard exploding",
                target, feedback != nullptr);
  }
  std::expected<bool, std::string> publish_common_dying(Store&, Fx&, std::uint32_t target) override {
    return note("common dying", target, false);
  }
  std::expected<bool, std::string> publish_native_captor_standard_death(Store&, Fx&, std::uint32_t target,
                                                                        Feedback* feedback) override {
    return note("captor", target, feedback != nullptr);
  }
  std::expected<bool, std::string> publish_intro2_type10_standard_death(Store&, Fx&, std::uint32_t target) override {
    return note("type-10 tumble", target, false);
  }
  std::expected<bool, std::string> run_exploding_fish_death(Store&, Fx&, std::uint32_t target, FramePiecesTag,
                                                            Feedback* feedback) override {
    return note("exploding fish", target, feedback != nullptr);
  }
  std::expected<bool, std::string> begin_shared_fish_standard_death(Store&, Fx&, std::uint32_t target) override {
    return note("shared fish", target, false);
  }
  std::expected<BoulderSplit, std::string> begin_rolling_boulder_split(Store&, Fx&, std::uint32_t target) override {
    auto noted = note("boulder split", target, false);
    // The helper's result holds a bool, not a split, so its error has to be carried over into this
    // method's own result type. The scripted split is returned only when nothing was refused.
    if (!noted) return std::unexpected(noted.error());
    return split_answer;
  }
  std::expected<void, std::string> register_native_ground_terminal(Store&, std::uint32_t target) override {
    // Logged directly, so it succeeds even while a refusal is scripted.
    calls.push_back({"ground terminal", target, false});
    return {};
  }
  bool take_class0_actor_external_mutation(Store&, std::uint32_t target) override {
    calls.push_back({"class-0 mutation", target, false});
    return mutation_granted;
  }
  std::expected<bool, std::string> run_class0_death(PublishedDeath death, Store&, Fx&, std::uint32_t target) override {
    // The label ends in the enumerator's numeric value: a death whose value is 2 is logged as
    // "class-0 death 2". Renumbering the enum therefore changes what tests must expect.
    return note("class-0 death " + std::to_string(static_cast<int>(death)), target, false);
  }
  std::expected<void, std::string> reborrow_terminal_world(Store&, Fx&) override {
    // Logged before the refusal check, so a failed reborrow still shows in the order of calls.
    calls.push_back({"reborrow", 0, false});
    if (reborrow_refusal) return std::unexpected(*reborrow_refusal);
    return {};
  }
  std::expected<bool, std::string> publish_fresh_level_one_type47_standard_death(Store&, Fx&, std::uint32_t target,
                                                                                 const Metadata& type47) override {
    // Only the mass is kept, since the metadata is a reference that may not outlive the call. It
    // is stored before the refusal check, and a later call overwrites it.
    type47_mass = type47.mass;
    return note("fresh type 47", target, false);
  }
  std::expected<bool, std::string> publish_native_flying_standard_death(Store&, Fx&, std::uint32_t target,
                                                                        Feedback* feedback) override {
    return note("flying", target, feedback != nullptr);
  }
  std::expected<bool, std::string> run_native_flying_standard_death(Store&, Fx&, std::uint32_t target,
                                                                    FramePiecesTag) override {
    return note("flying pair", target, false);
  }
  std::expected<bool, std::string> publish_intro2_type57_standard_death(Store&, Fx&, std::uint32_t target) override {
    return note("type 57", target, false);
  }
  std::expected<bool, std::string> publish_ordinary_type9_standard_death(Store&, Fx&, std::uint32_t target,
                                                                         Feedback*, std::uint32_t) override {
    // The feedback pointer and the last number are ignored, so the entry has false even when a
    // record was passed.
    return note("person", target, false);
  }
  std::optional<Lease> outer_tail_class14_exploding_task_lease(const Store&, std::uint32_t target) override {
    calls.push_back({"exploding task", target, false});
    return lease;
  }
  std::expected<void, std::string> emit_hive_dying_surface_burst_for_entity(Store&, Fx&, std::uint32_t target,
                                                                            std::uint32_t model_word,
                                                                            std::uint32_t first_word,
                                                                            std::uint32_t second_word) override {
    // Stored before note() runs, which keeps the words available when the burst is refused.
    burst_words.insert(burst_words.end(), {model_word, first_word, second_word});
    auto noted = note("hive burst", target, false);
    if (!noted) return std::unexpected(noted.error());
    return {};
  }
  std::expected<Released, std::string> possessed_craft_die(Store&, Fx&, Feedback* feedback) override {
    auto noted = note("possessed craft", 0, feedback != nullptr);
    if (!noted) return std::unexpected(noted.error());
    return Released{};
  }
  // A rehearsal answers as these do and notes its calls apart.
  std::unique_ptr<qel_game::death_continuations::DeathPublishers> rehearsal() const override {
    // A null result is how this double says that its deaths cannot be run ahead.
    if (!rehearses) return nullptr;
    // Copying the whole object carries over every scripted answer, so a rehearsal is refused or
    // granted just as the real run would be.
    auto copy = std::make_unique<RecordingDeathPublishers>(*this);
    // Only the log is emptied; burst words and the type-47 mass start from the values copied. What
    // the rehearsal records stays in the copy and goes when its owner destroys it.
    copy->calls.clear();
    return copy;
  }

 private:
  // Logs first and decides second. With refusal set to "no", a common dying for target 7 adds
  // {"common dying", 7, false} and returns the error "no"; without a refusal the same entry is
  // added and the result is true. It never returns a successful false.
  std::expected<bool, std::string> note(std::string death, std::uint32_t target, bool feedback) {
    calls.push_back({std::move(death), target, feedback});
    if (refusal) return std::unexpected(*refusal);
    return true;
  }
};

// Publishers that refuse every death with "refused", for fixtures whose hits
// are not meant to kill; a fixture derives from them to answer the few deaths
// it is about.
class RefusingDeathPublishers : public qel_game::death_continuations::DeathPublishers {
 public:
  using FramePiecesTag = qel_game::death_continuations::FramePiecesTag;
  using BoulderSplit = qel_game::death_continuations::BoulderSplit;
  using PublishedDeath = qel_game::death_continuations::PublishedDeath;
  using FrameForm = qel_game::death_continuations::TerminalFrameForm;
  using Metadata = qel_game::entity_collision_state::EntityTypeRuntimeMetadata;
  using Store = qel_game::entity::EntityManager;
  using Fx = qel_game::world_fx::WorldFx;
  using Feedback = qel_game::player_feedback::PlayerFeedbackRecord;

  std::expected<bool, std::string> run_standard_exploding_death(Store&, Fx&, std::uint32_t, FramePiecesTag, Feedback*,
                                                                FrameForm) override {
    return refused();
  }
  std::expected<bool, std::string> publish_common_dying(Store&, Fx&, std::uint32_t) override { return refused(); }
  std::expected<bool, std::string> publish_native_captor_standard_death(Store&, Fx&, std::uint32_t,
                                                                        Feedback*) override {
    return refused();
  }
  std::expected<bool, std::string> publish_intro2_type10_standard_death(Store&, Fx&, std::uint32_t) override {
    return refused();
  }
  std::expected<BoulderSplit, std::string> begin_rolling_boulder_split(Store&, Fx&, std::uint32_t) override {
    return refused<BoulderSplit>();
  }
  std::expected<void, std::string> register_native_ground_terminal(Store&, std::uint32_t) override {
    return refused<void>();
  }
  std::expected<bool, std::string> run_exploding_fish_death(Store&, Fx&, std::uint32_t, FramePiecesTag,
                                                            Feedback*) override {
    return refused();
  }
  std::expected<bool, std::string> begin_shared_fish_standard_death(Store&, Fx&, std::uint32_t) override {
    return refused();
  }
  // There is no error channel here, so turning the request down means answering false.
  bool take_class0_actor_external_mutation(Store&, std::uint32_t) override { return false; }
  std::expected<bool, std::string> run_class0_death(PublishedDeath, Store&, Fx&, std::uint32_t) override {
    return refused();
  }
  std::expected<void, std::string> reborrow_terminal_world(Store&, Fx&) override { return refused<void>(); }
  std::expected<bool, std::string> publish_fresh_level_one_type47_standard_death(Store&, Fx&, std::uint32_t,
                                                                                 const Metadata&) override {
    return refused();
  }
  std::expected<bool, std::string> publish_native_flying_standard_death(Store&, Fx&, std::uint32_t,
                                                                        Feedback*) override {
    return refused();
  }
  std::expected<bool, std::string> run_native_flying_standard_death(Store&, Fx&, std::uint32_t,
                                                                    FramePiecesTag) override {
    return refused();
  }
  std::expected<bool, std::string> publish_intro2_type57_standard_death(Store&, Fx&, std::uint32_t) override {
    return refused();
  }
  std::expected<bool, std::string> publish_ordinary_type9_standard_death(Store&, Fx&, std::uint32_t, Feedback*,
                                                                         std::uint32_t) override {
    return refused();
  }
  std::optional<qel_game::Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(const Store&,
                                                                                             std::uint32_t) override {
    // An empty lease is the denial here, as this result cannot carry the refusal text.
    return std::nullopt;
  }
  std::expected<void, std::string> emit_hive_dying_surface_burst_for_entity(Store&, Fx&, std::uint32_t, std::uint32_t,
                                                                            std::uint32_t, std::uint32_t) override {
    return refused<void>();
  }
  std::expected<qel_game::possession::live::Released, std::string> possessed_craft_die(Store&, Fx&,
                                                                                       Feedback*) override {
    return refused<qel_game::possession::live::Released>();
  }

 private:
  // The default of bool lets most overrides write refused() plainly; the others name their value
  // type, void included. It is private, so a derived fixture that wants this answer calls the base
  // class's override instead.
  template <class T = bool>
  static std::expected<T, std::string> refused() {
    return std::unexpected(std::string("refused"));
  }
};

inline qel_game::death_continuations::DeathPublishers& refusing_death_publishers() {
  // One instance, built on first use and shared by all callers. Sharing it carries nothing from
  // one test to the next through this class, which declares no fields of its own.
  static RefusingDeathPublishers publishers;
  return publishers;
}

}  // namespace testkit
