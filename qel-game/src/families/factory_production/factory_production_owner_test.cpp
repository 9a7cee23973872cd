/*
 * Drives the factory frame machine through scripted frames and checks which actions it asks for,
 * in which order, and what record it ends with. ScriptedHost carries runtime, clock, flags and
 * health from one finished record into the next frame, so timings can be counted in whole frames.
 * The protocol tests instead stop a machine at its first outstanding action and feed it wrong,
 * blocking or right answers. The last group leaves the machine and checks the writes into the
 * factory's block: each takes the lease the frame began with, the prefix leaves that lease valid,
 * and the commit moves the version on.
 */
#include "qel_game/families/factory_production/factory_production_owner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"

namespace qel_game::factory_production_owner::factory_production_owner_test {

namespace {

using factory_production::FactoryProductionPhase;
using factory_production::FactoryProductionTemplate;
using factory_production_live::FactoryAcknowledged;
using factory_production_live::FactoryBlockedBy;
using factory_production_live::FactoryPickupPresence;
using factory_production_live::FactorySpawned;
using factory_production_live::FactorySpawnRequest;
using Phase = FactoryProductionOwnerActionPhase;
using Nested = FactoryProductionActionPhase;

// Maximum and starting health in these tests. With a capacity of two, one scientist stands for
// 99,999 / 2 = 49,999 points, the half being dropped; the damage cases are built around that
// number.
constexpr std::int32_t FULL_HEALTH = 99999;
// The lease every receipt and block write is compared with. All three words count: the stale-lease
// and receipt cases change one of them at a time and expect a refusal.
constexpr FactoryProductionEntityVersion FACTORY{
    .entity_id = 7, .allocation_identity = (std::uint64_t{3} << 32) | 8, .state_version = 1};

// Builds the runtime from a template so that derived values, such as the health a scientist stands
// for, come from the production code and not from the test. In the tests below, -1000 as cooldown
// goes with a factory that stops after its one product, a positive cooldown with one that starts
// again.
FactoryProductionRuntime runtime_of(std::int32_t capacity, std::int32_t cooldown, std::int32_t understaffed_limit,
                                    std::int32_t scientists) {
  FactoryProductionTemplate authored{.output_payload_packed = 128018,
                                     .scientist_capacity_raw = capacity,
                                     .production_threshold_micros_raw = 6'000'000,
                                     .delivery_duration_micros_raw = 5'000'000,
                                     .cooldown_duration_micros_raw = cooldown,
                                     .understaffed_limit_micros_raw = understaffed_limit,
                                     .primary_loop_sound_id = 41,
                                     .secondary_loop_sound_id = 42};
  auto r = FactoryProductionRuntime::from_retail_template(authored, FULL_HEALTH);
  // The template holds the capacity but not the staff present, so the staff is set afterwards. A
  // value below, at or above the capacity chooses the understaffed, working or over-capacity case.
  r.current_scientists_raw = scientists;
  return r;
}

// The first world's factory, fully staffed.
FactoryProductionRuntime level_one_runtime() { return runtime_of(2, -1000, 0, 2); }

// Clock, flag byte and published flags stay at zero here: a living factory whose sounds have not
// started. The two transaction ids must differ, or admit refuses the inputs. The low half of
// position_xy takes the first spawn offset and the high half the second, which is how 0x0300'0100
// becomes 0x0320'0110 for a spawned product.
FactoryProductionOwnerInputs inputs_for(const FactoryProductionRuntime& runtime, std::uint32_t elapsed) {
  return {.factory = FACTORY,
          .runtime = runtime,
          .maximum_health = FULL_HEALTH,
          .health = FULL_HEALTH,
          .elapsed_micros = elapsed,
          .conversion_kind = 1,
          .position_xy = 0x0300'0100,
          .position_z = 0x0200,
          .spawn_offset = {0x10, 0x20, 0x30},
          .transaction_id = 11,
          .production_transaction_id = 12};
}

// Gives a phase a readable name for the story comparisons. Two names occur both among the
// production phases and among the owner's own, so the owner's get the prefix "Owner"; without it a
// test could not tell which machine asked for the animation or the status.
std::string name_of(Phase phase) {
  if (const auto nested = nested_phase(phase)) {
    // Indexed by the numeric value of the production phase, so the order must be that of the enum,
    // 0 to 14. A phase inserted in the enum has to be inserted here at the same place.
    static constexpr const char* NAMES[] = {"SpawnPickup",
                                            "LinkPickupOwner",
                                            "EmitHighThresholdDirectText",
                                            "ClearFactoryLifetime",
                                            "DispatchPhase1Presentation",
                                            "QueryPickupPresence",
                                            "QueueConversionHudResource",
                                            "SpawnConvertedOutput",
                                            "LinkConvertedOutputOwner",
                                            "SpawnMaterialiser",
                                            "LinkMaterialiserOutput",
                                            "PlayConversionPositionalSound",
                                            "ApplyAnimationTransition",
                                            "PublishStatus",
                                            "MarkEntityDirty"};
    return NAMES[static_cast<std::uint8_t>(*nested)];
  }
  // Covers the owner's phases from 15 on. There is no default case, so a compiler that warns about
  // unhandled enumerators can point out a new one; 28 has no enumerator and would fall through to
  // the question mark.
  switch (phase) {
    case Phase::ProgressiveModelEffect:
      return "ProgressiveModelEffect";
    case Phase::QueueProgressivePickupDeferredDestroy:
      return "QueueProgressivePickupDeferredDestroy";
    case Phase::InvokeProgressiveFactoryDeath:
      return "InvokeProgressiveFactoryDeath";
    case Phase::DispatchProgressiveDeathPresentation:
      return "DispatchProgressiveDeathPresentation";
    case Phase::EmitUnderstaffedDirectText:
      return "EmitUnderstaffedDirectText";
    case Phase::InvokeUnderstaffedDeath:
      return "InvokeUnderstaffedDeath";
    case Phase::PublishUnderstaffedCountdown:
      return "PublishUnderstaffedCountdown";
    case Phase::PublishDamageLossCapacityCountdown:
      return "PublishDamageLossCapacityCountdown";
    case Phase::EmitDamageLossCapacityDirectText:
      return "EmitDamageLossCapacityDirectText";
    case Phase::QueueDamageLossCapacityHudResource:
      return "QueueDamageLossCapacityHudResource";
    case Phase::PublishRepairCompleteCountdown:
      return "PublishRepairCompleteCountdown";
    case Phase::EmitRepairCapacityDirectText:
      return "EmitRepairCapacityDirectText";
    case Phase::QueueRepairCapacityHudResource:
      return "QueueRepairCapacityHudResource";
    case Phase::ApplyAnimationTransition:
      return "OwnerApplyAnimationTransition";
    case Phase::PublishStatus:
      return "OwnerPublishStatus";
  }
  return "?";
}

// A host that performs every action at once: spawns succeed with ids from
// 500 on, the product is never collected. It writes the machine's final
// record back as the factory's state, as the real hosts commit it.
struct ScriptedHost {
  explicit ScriptedHost(const FactoryProductionRuntime& start) : runtime(start) {}
  FactoryProductionRuntime runtime;
  // These fields, with the runtime, are the state that lasts between frames. A test may set them
  // before a frame to start in the middle of a cycle; frame() overwrites them only from a finished
  // record.
  std::int32_t clock = 0;
  std::uint8_t flag_byte = 0;
  std::uint32_t published_flags = 0;
  std::int32_t health = FULL_HEALTH;
  std::uint32_t next_id = 500;
  // The answer given to a pickup query: false means the product still lies there, true that it was
  // taken.
  bool pickup_gone = false;
  // Grows over all frames and is never cleared. To look at one frame, a test notes the size before
  // it and passes that index to story().
  std::vector<FactoryProductionOwnerAction> actions;

  // Runs one whole frame: admits a new machine from the stored state, then polls, answers and
  // resumes until it finishes. Transaction ids and lease are the same in each frame, since every
  // machine is new and no receipt outlives it; the tests on the block cover how they advance.
  FactoryProductionOwnerFinished frame(std::uint32_t elapsed) {
    auto in = inputs_for(runtime, elapsed);
    in.clock = clock;
    in.flag_byte = flag_byte;
    in.published_flags = published_flags;
    in.health = health;
    auto machine = FactoryProductionOwnerMachine::admit(in);
    EXPECT_TRUE(machine.has_value());
    // A frame takes far fewer than 64 polls in these tests, so the bound only turns a machine that
    // never finishes into a test failure instead of a hang.
    for (int guard = 0; guard < 64; ++guard) {
      auto polled = machine->poll();
      if (auto* done = std::get_if<FactoryProductionOwnerFinished>(&polled)) {
        // State is taken over only here, at the end. A frame that stops early leaves the host as
        // it was before it.
        runtime = done->record.runtime;
        clock = done->record.clock;
        flag_byte = done->record.flag_byte;
        published_flags = done->record.published_flags;
        health = done->record.health;
        return *done;
      }
      auto* action = std::get_if<FactoryProductionOwnerAction>(&polled);
      // A pending or blocked result lands here. Neither is expected, because each action is
      // answered at once and no answer is a block.
      if (action == nullptr) {
        ADD_FAILURE() << "the frame stopped without finishing";
        break;
      }
      actions.push_back(*action);
      EXPECT_TRUE(machine->resume(action->receipt, respond(*action)).has_value()) << name_of(action->phase);
    }
    ADD_FAILURE() << "the frame did not finish";
    return {};
  }

  // Picks the kind of answer the phase calls for, as resume refuses a spawn phase that is merely
  // acknowledged and an acknowledgement phase answered with a spawn.
  FactoryProductionOwnerResponse respond(const FactoryProductionOwnerAction& action) {
    const auto nested = nested_phase(action.phase);
    // For an owner phase the optional is empty, and an empty optional equals no enumerator, so
    // such a phase passes both tests and ends at the plain acknowledgement.
    if (nested == Nested::SpawnPickup || nested == Nested::SpawnConvertedOutput ||
        nested == Nested::SpawnMaterialiser) {
      // Ids count up over all frames of a host, so the first thing spawned is 500 and the next
      // 501. Tests rely on this to follow an id from the answer into the runtime or into a later
      // request.
      const std::uint32_t id = next_id++;
      return {action.phase, FactorySpawned{(std::uint64_t{3} << 32) | id, id}};
    }
    if (nested == Nested::QueryPickupPresence) return {action.phase, FactoryPickupPresence{pickup_gone}};
    return {action.phase, FactoryAcknowledged{}};
  }

  // The actions after `from`, without the status publication every frame ends with.
  std::vector<std::string> story(std::size_t from = 0) const {
    // Drops the status publication of either machine and the dirty mark, which would otherwise end
    // nearly every expected list. A test that cares about them must look at the actions or at the
    // finished result.
    std::vector<std::string> names;
    for (std::size_t i = from; i < actions.size(); ++i) {
      const auto n = nested_phase(actions[i].phase);
      if (n == Nested::PublishStatus || n == Nested::MarkEntityDirty || actions[i].phase == Phase::PublishStatus)
        continue;
      names.push_back(name_of(actions[i].phase));
    }
    return names;
  }
};

// Unwraps the nested machine's action; std::get throws if the payload belongs to an owner action.
// The reference points into the given action, so one taken from host.actions must not be used
// after the next frame, when the vector may have grown and moved.
const FactoryProductionAction& production_of(const FactoryProductionOwnerAction& action) {
  return std::get<FactoryProductionAction>(action.payload);
}

// Follows one product from the first hum to the wait for its collection. Frames last 20,000 µs, so
// the 6,000,000 µs threshold falls on frame 300 and the 5,000,000 µs of delivery end 250 frames
// later, on frame 550.
TEST(FactoryProductionOwnerMachine, TheLevelOneCycle) {
  ScriptedHost host(level_one_runtime());
  host.frame(20'000);
  EXPECT_EQ(host.story(), (std::vector<std::string>{"ApplyAnimationTransition"}));  // the hum starts: staffed
  // 0x10000 is 1.0 in 16.16 fixed point, full gain.
  ASSERT_EQ(host.runtime.primary_voice->gain_raw_16_16, 0x10000);
  for (int frame = 2; frame < 300; ++frame) host.frame(20'000);
  // The size is still that of the first frame's story: over 299 frames the animation is asked for
  // once, when the flags change, and not again while they stay the same.
  EXPECT_EQ(host.story().size(), 1u) << "nothing but the status before six seconds";
  EXPECT_EQ(host.runtime.phase, FactoryProductionPhase::Producing);

  const std::size_t before_spawn = host.actions.size();
  host.frame(20'000);  // frame 300: 6,000,000 µs
  EXPECT_EQ(host.story(before_spawn),
            (std::vector<std::string>{"SpawnPickup", "LinkPickupOwner", "EmitHighThresholdDirectText",
                                      "ClearFactoryLifetime", "ApplyAnimationTransition"}));
  // The product appears at the factory's position plus the spawn offset, part by part: 0x0100 +
  // 0x10, 0x0300 + 0x20 and 0x0200 + 0x30.
  const auto& spawn = production_of(host.actions[before_spawn]);
  EXPECT_EQ(std::get<FactorySpawnRequest>(spawn.payload), (FactorySpawnRequest{.kind = 0,
                                                                               .entity_type = 61,
                                                                               .output_payload_packed = 128018,
                                                                               .position_xy = 0x0320'0110,
                                                                               .position_z = 0x0230}));
  EXPECT_EQ(std::get<factory_production_live::FactoryDirectText>(production_of(host.actions[before_spawn + 2]).payload)
                .string_id,
            209);
  EXPECT_EQ(host.runtime.remaining_stock_raw, 0);
  EXPECT_EQ(host.runtime.spawned_pickup_handle, 500u);
  EXPECT_EQ(host.runtime.phase, FactoryProductionPhase::Delivering);
  // Bit 1 stands for the primary sound and bit 2 for the secondary, so 3 means both play while the
  // product is delivered.
  EXPECT_EQ(host.published_flags, 3u);
  EXPECT_EQ(host.runtime.secondary_voice->gain_raw_16_16, 0x10000);

  // Frames 301 to 549 are 249 frames, or 4,980,000 µs, one frame short of the delivery time.
  for (int frame = 301; frame < 550; ++frame) host.frame(20'000);
  EXPECT_EQ(host.runtime.phase, FactoryProductionPhase::Delivering);
  const std::size_t before_wait = host.actions.size();
  host.frame(20'000);  // frame 550: five seconds of delivery
  EXPECT_EQ(host.story(before_wait), (std::vector<std::string>{"ApplyAnimationTransition"}));
  EXPECT_EQ(host.runtime.phase, FactoryProductionPhase::WaitingForPickup);
  EXPECT_EQ(host.runtime.delivery_progress_micros_raw, 5'000'000);
  // The secondary sound belongs to the delivery and falls silent when it ends; this is the single
  // animation change in the story above.
  EXPECT_EQ(host.runtime.secondary_voice->gain_raw_16_16, 0);
}

// Starts directly in the exhausted state, without stock and with the wait nearly over, and checks
// that each further frame turns one scientist into a unit until nobody is left.
TEST(FactoryProductionOwnerMachine, AnExhaustedFactoryConvertsItsStaffOneAFrame) {
  ScriptedHost host(level_one_runtime());
  host.runtime.phase = FactoryProductionPhase::WaitingForPickup;
  host.runtime.remaining_stock_raw = 0;
  host.runtime.production_progress_micros_raw = 6'000'000 + 3'500'000;
  // The flags already match a staffed, waiting factory. Starting from 0 would add an animation
  // change to the story and hide what the test is about.
  host.published_flags = 1;
  // The wait must be exceeded, not just reached: a frame that starts at 9,500,000 µs does nothing,
  // while the next, starting later, converts.
  host.frame(20'000);  // exactly 3,500,000 µs past the threshold: not yet
  EXPECT_TRUE(host.story().empty());
  const std::size_t first = host.actions.size();
  host.frame(20'000);
  const std::vector<std::string> conversion{"QueueConversionHudResource", "SpawnConvertedOutput",
                                            "LinkConvertedOutputOwner",   "SpawnMaterialiser",
                                            "LinkMaterialiserOutput",     "PlayConversionPositionalSound"};
  EXPECT_EQ(host.story(first), conversion);
  // The converted unit is the second action, after the HUD resource. Its height is the factory's
  // own 512 less 250, or 262; the spawn offset used for a product plays no part in it.
  const auto& unit = std::get<FactorySpawnRequest>(production_of(host.actions[first + 1]).payload);
  EXPECT_EQ(unit.entity_type, 8u);
  EXPECT_EQ(unit.position_z, 0x0200 - 250);
  const auto& materialiser = std::get<FactorySpawnRequest>(production_of(host.actions[first + 3]).payload);
  EXPECT_EQ(materialiser.entity_type, 93u);
  // The materialiser refers to the unit just spawned, the host's first id, so the machine has to
  // carry the id from that answer into this later request.
  EXPECT_EQ(materialiser.source_id, 500u);
  // Staff and capacity fall together. With 1 of 1 the factory still counts as fully staffed and
  // can convert again in the next frame; had the staff alone fallen, it would be an understaffed
  // factory of 1 of 2.
  EXPECT_EQ(host.runtime.current_scientists_raw, 1);
  EXPECT_EQ(host.runtime.scientist_capacity_raw, 1);

  const std::size_t second = host.actions.size();
  host.frame(20'000);
  EXPECT_EQ(host.story(second), conversion);
  EXPECT_EQ(host.runtime.current_scientists_raw, 0);
  // The third frame finds no one to convert, so it closes the phase and clears the progress that
  // measured the wait.
  host.frame(20'000);
  EXPECT_EQ(host.runtime.phase, FactoryProductionPhase::IdleEmpty);
  EXPECT_EQ(host.runtime.production_progress_micros_raw, 0);
}

// First checks one frame of waiting with the product present and with it taken, then runs a whole
// cooldown separately.
TEST(FactoryProductionOwnerMachine, ARepeatingFactoryCoolsDownOnceItsProductIsTaken) {
  struct Case {
    const char* name;
    bool gone;
    std::vector<std::string> story;
    FactoryProductionPhase phase;
  };
  const Case cases[] = {
      {"still there", false, {"QueryPickupPresence"}, FactoryProductionPhase::WaitingForPickup},
      {"collected", true, {"QueryPickupPresence", "ApplyAnimationTransition"}, FactoryProductionPhase::Cooldown},
  };
  for (const auto& c : cases) {
    ScriptedHost host(runtime_of(2, 1'000'000, 0, 2));
    host.runtime.phase = FactoryProductionPhase::WaitingForPickup;
    // A handle outside the host's first spawned ids, so the query below can only have taken it
    // from the runtime.
    host.runtime.spawned_pickup_handle = 612;
    host.runtime.production_progress_micros_raw = 6'000'000;
    host.published_flags = 1;
    host.pickup_gone = c.gone;
    host.frame(20'000);
    EXPECT_EQ(host.story(), c.story) << c.name;
    EXPECT_EQ(std::get<factory_production_live::FactoryPickupQuery>(production_of(host.actions[0]).payload).pickup_id,
              612u)
        << c.name;
    EXPECT_EQ(host.runtime.phase, c.phase) << c.name;
  }

  ScriptedHost host(runtime_of(2, 1'000'000, 0, 2));
  host.runtime.phase = FactoryProductionPhase::Cooldown;
  host.runtime.cooldown_remaining_micros_raw = 1'000'000;
  host.published_flags = 3;
  // 49 frames use up 980,000 of the 1,000,000 µs and leave 20,000. The 50th brings the rest to
  // zero and moves to Producing in that same frame.
  for (int frame = 1; frame < 50; ++frame) host.frame(20'000);
  EXPECT_EQ(host.runtime.phase, FactoryProductionPhase::Cooldown);
  EXPECT_EQ(host.runtime.cooldown_remaining_micros_raw, 20'000);
  host.frame(20'000);
  EXPECT_EQ(host.runtime.phase, FactoryProductionPhase::Producing);
  EXPECT_EQ(host.runtime.cooldown_remaining_micros_raw, 0);
  EXPECT_EQ(host.published_flags, 1u);
}

// The countdown field counts upwards to the limit. At 9,000,000 of 10,000,000 µs one second is
// left, which a frame of no length publishes unchanged; a further second reaches the limit and
// sets off the death.
TEST(FactoryProductionOwnerMachine, UnderstaffedCountdownAndDeath) {
  ScriptedHost host(runtime_of(2, 1000, 10'000'000, 1));
  host.runtime.understaffed_countdown_micros_raw = 9'000'000;
  host.frame(0);
  ASSERT_EQ(host.story(), (std::vector<std::string>{"PublishUnderstaffedCountdown"}));
  EXPECT_EQ(std::get<FactoryCountdown>(host.actions[0].payload).remaining_seconds, 1);

  const std::size_t before = host.actions.size();
  host.frame(1'000'000);
  EXPECT_EQ(host.story(before), (std::vector<std::string>{"EmitUnderstaffedDirectText", "InvokeUnderstaffedDeath",
                                                          "PublishUnderstaffedCountdown"}));
  EXPECT_EQ(std::get<factory_production_live::FactoryDirectText>(host.actions[before].payload).string_id, 207);
  // The understaffed death does not zero the health. It sets it to this value, far above the
  // maximum, and starts the clock at 1, which makes the following frames run the progressive
  // death; health becomes 0 only when the wreck falls.
  EXPECT_EQ(host.health, 10'000'000);
  EXPECT_EQ(host.clock, 1);
}

// The frame (from 1) of the first action of `phase`, or 0.
int frame_of(ScriptedHost& host, std::uint32_t elapsed, int frames, Phase phase) {
  // Counts anew on every call and returns right after the frame that asked for the phase. The host
  // is left there, so a second call measures the time from that event on.
  for (int frame = 1; frame <= frames; ++frame) {
    const std::size_t before = host.actions.size();
    host.frame(elapsed);
    for (std::size_t i = before; i < host.actions.size(); ++i)
      if (host.actions[i].phase == phase) return frame;
  }
  return 0;
}

TEST(FactoryProductionOwnerMachine, AProducerWithoutStaffAndAnUnstaffedFactory) {
  // A factory that needs no scientists produces from the start: its first
  // product after one second.
  ScriptedHost producer(runtime_of(0, 0, 0, 0));
  // runtime_of fixes the threshold at 6,000,000 µs, so it is shortened afterwards: 50 frames of
  // 20,000 µs make the one second.
  producer.runtime.production_threshold_micros_raw = 1'000'000;
  EXPECT_EQ(frame_of(producer, 20'000, 100, production_phase(Nested::SpawnPickup)), 50);

  // One that needs two and has none dies of it after its two seconds'
  // grace, and its wreck follows when the progressive death is spent.
  ScriptedHost unstaffed(runtime_of(2, 0, 2'000'000, 0));
  // 100 frames of 20,000 µs use up the 2,000,000 µs limit.
  EXPECT_EQ(frame_of(unstaffed, 20'000, 200, Phase::InvokeUnderstaffedDeath), 100);
  EXPECT_EQ(unstaffed.health, 10'000'000);
  // Counted from the understaffed death, which left the clock at 1. After 159 frames it stands at
  // 3,180,001, not yet enough; the 160th brings it to 3,200,001 and the factory falls.
  EXPECT_EQ(frame_of(unstaffed, 20'000, 200, Phase::InvokeProgressiveFactoryDeath), 160);
  EXPECT_EQ(unstaffed.health, 0);
  // -1 marks a death that has run its course, as opposed to 0 for a living factory and a positive
  // clock for a dying one.
  EXPECT_EQ(unstaffed.clock, -1);
}

// A limit of 0 means no limit, not one that has already run out. Ten seconds with one scientist of
// two neither advance the countdown nor publish it.
TEST(FactoryProductionOwnerMachine, UnderstaffedWithoutLimitNeverCountsDown) {
  ScriptedHost host(runtime_of(2, -1000, 0, 1));
  for (int frame = 0; frame < 10; ++frame) host.frame(1'000'000);
  EXPECT_TRUE(host.story().empty());
  EXPECT_EQ(host.runtime.understaffed_countdown_micros_raw, 0);
}

struct LossCase {
  const char* name;
  std::int32_t scientists;
  std::int32_t loss;  // in health points below full
  std::int32_t scientists_after;
  // The damage left over once whole scientists have been taken off. It stays in the runtime and
  // counts towards the next loss.
  std::int32_t accumulator_after;
  std::vector<std::string> story;
};

TEST(FactoryProductionOwnerMachine, DamageCostsScientists) {
  constexpr std::int32_t h = 49999;  // two scientists' capacity over 99999
  // A scientist is lost only when the damage exceeds his worth: 49,999 costs nobody and is kept in
  // full, 50,000 costs one and keeps 1. When the last one goes the remainder is dropped too, hence
  // 0 in the third case. Three scientists over a capacity of two end at 1, just as two would, but
  // with a HUD message.
  const std::vector<LossCase> cases = {
      {"one scientist's worth keeps them all", 2, h, 2, h, {"OwnerApplyAnimationTransition"}},
      {"one point more costs one", 2, h + 1, 1, 1, {"OwnerApplyAnimationTransition"}},
      {"two scientists' worth from one leaves none", 1, 2 * h + 2, 0, 0, {}},
      {"over capacity the loss is announced",
       3,
       h + 1,
       1,
       1,
       {"QueueDamageLossCapacityHudResource", "OwnerApplyAnimationTransition"}},
  };
  for (const auto& c : cases) {
    ScriptedHost host(runtime_of(2, -1000, 0, c.scientists));
    // Presets the sound bit the staff would already have earned, so an animation change in the
    // story comes from the damage and not from the factory starting up.
    host.published_flags = c.scientists >= 2 ? 1 : 0;
    // The template leaves the cached health at full, and the machine sees damage as the gap
    // between cached and given health. The third case goes one point below zero, 99,999 - 100,000.
    host.health = FULL_HEALTH - c.loss;
    // The repair formula shifts the elapsed time right by 8 bits, and 20 >> 8 is 0.
    host.frame(20);  // too short to repair anything
    EXPECT_EQ(host.runtime.current_scientists_raw, c.scientists_after) << c.name;
    EXPECT_EQ(host.runtime.health_loss_accumulator_raw, c.accumulator_after) << c.name;
    // The cached health must catch up with the given one, or the same damage would be charged
    // again in the next frame.
    EXPECT_EQ(host.runtime.cached_health_raw, FULL_HEALTH - c.loss) << c.name;
    EXPECT_EQ(host.story(), c.story) << c.name;
  }
}

// An empty factory whose health changed measures its places by its maximum
// health, one scientist's worth a place; no worth keeps the places it had,
// and the one quotient that does not fit wraps instead of trapping.
TEST(FactoryProductionOwnerMachine, AnEmptyFactoryMeasuresItsPlacesByItsHealth) {
  constexpr std::int32_t LOWEST = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    std::int32_t maximum_health;
    std::int32_t worth;
    std::int32_t capacity_after;
  };
  // 99,999 / 30,000 gives 3 whole places. The other two rows are the divisors that integer
  // division cannot take: zero, and -1 under the lowest value, whose quotient is one more than the
  // type can hold.
  const Case cases[] = {
      {"three places of 30,000 in 99,999", FULL_HEALTH, 30'000, 3},
      {"no worth keeps the two places", FULL_HEALTH, 0, 2},
      {"the lowest health over -1 wraps", LOWEST, -1, LOWEST},
  };
  for (const Case& c : cases) {
    auto runtime = runtime_of(2, -1000, 0, 0);
    runtime.health_per_scientist_raw = c.worth;
    auto in = inputs_for(runtime, 20);
    in.maximum_health = c.maximum_health;
    in.health = 50'000;  // not the cached health
    auto machine = FactoryProductionOwnerMachine::admit(in);
    // A worth of 0 is admitted here although the health has dropped, because there are no
    // scientists to lose. The admission test shows the same worth refused when two are present.
    ASSERT_TRUE(machine.has_value()) << c.name;
    // Used only for its answers. The frame is polled by hand because ScriptedHost::frame would put
    // in the standard maximum health, the very value these cases vary.
    ScriptedHost host(runtime);
    std::optional<FactoryProductionOwnerFinished> done;
    for (int guard = 0; guard < 64 && !done; ++guard) {
      auto polled = machine->poll();
      if (auto* finished = std::get_if<FactoryProductionOwnerFinished>(&polled)) {
        done = *finished;
      } else if (auto* action = std::get_if<FactoryProductionOwnerAction>(&polled)) {
        ASSERT_TRUE(machine->resume(action->receipt, host.respond(*action)).has_value()) << c.name;
      } else {
        break;
      }
    }
    ASSERT_TRUE(done.has_value()) << c.name;
    EXPECT_EQ(done->record.runtime.scientist_capacity_raw, c.capacity_after) << c.name;
    EXPECT_EQ(done->record.runtime.cached_health_raw, 50'000) << c.name;
  }
}

// Given one second at half health, a factory mends by the number of scientists in it, and the
// repair bit 4 appears only when someone is there to do the work.
TEST(FactoryProductionOwnerMachine, RepairNeedsStaff) {
  struct RepairCase {
    const char* name;
    std::int32_t scientists;
    std::int32_t health_after;
    std::uint32_t flags_after;
  };
  // Two scientists at repair rate 833 mend 2 * (1,000,000 >> 8) * 833 / 4096 points a second.
  const RepairCase cases[] = {
      {"no scientists repair nothing and show no repair bit", 0, 50'000, 0},
      {"two scientists mend", 2, 50'000 + 2 * (1'000'000 >> 8) * 833 / 4096, 1 | 4},
  };
  for (const auto& c : cases) {
    ScriptedHost host(runtime_of(2, -1000, 0, c.scientists));
    // Cached and current health are set to the same value, so the gap to the maximum is old damage
    // to repair and not a new loss that would cost scientists first.
    host.runtime.cached_health_raw = host.health = 50'000;
    host.frame(1'000'000);
    EXPECT_EQ(host.health, c.health_after) << c.name;
    EXPECT_EQ(host.published_flags, c.flags_after) << c.name;
  }
}

// Checks three points of the death: the first stage, the end, and a frame after the end. The clock
// is set by hand to get from one to the next.
TEST(FactoryProductionOwnerMachine, ProgressiveDeath) {
  ScriptedHost host(level_one_runtime());
  host.published_flags = 3;
  host.clock = 1;
  // 1 + 99,999 brings the clock to exactly 100,000, enough for the first model effect, whose stage
  // code is 25.
  host.frame(99'999);
  ASSERT_EQ(host.story(), (std::vector<std::string>{"ProgressiveModelEffect", "OwnerApplyAnimationTransition"}));
  EXPECT_EQ(std::get<FactoryStageCode>(host.actions[0].payload).code, 25);
  const auto silence = std::get<FactoryAnimationTransition>(host.actions[1].payload);
  // Both sounds were playing with flags 3, and dying silences them in a single transition to 0.
  EXPECT_EQ(silence.new_flags, 0u);
  EXPECT_EQ(silence.primary->gain_raw_16_16, 0);
  EXPECT_EQ(silence.secondary->gain_raw_16_16, 0);
  EXPECT_EQ(host.actions.size(), 2u) << "a dying factory publishes no status";
  EXPECT_EQ(host.clock, 100'000);

  // A product that has not been collected goes down with its factory. Its removal is queued before
  // the death itself is invoked.
  host.runtime.spawned_pickup_handle = 612;
  host.clock = 3'150'000;
  // The frame before left the flags at 0. Setting the hum again gives the last frame something to
  // silence, so the transition at the end of its story can be seen.
  host.published_flags = 1;
  const std::size_t before = host.actions.size();
  const auto end = host.frame(100'000);
  EXPECT_EQ(host.story(before),
            (std::vector<std::string>{"QueueProgressivePickupDeferredDestroy", "InvokeProgressiveFactoryDeath",
                                      "DispatchProgressiveDeathPresentation", "OwnerApplyAnimationTransition"}));
  EXPECT_EQ(std::get<FactoryPickupHandle>(host.actions[before].payload).pickup_id, 612u);
  EXPECT_EQ(host.clock, -1);
  EXPECT_EQ(host.health, 0);
  EXPECT_EQ(host.runtime.scientist_capacity_raw, 0);
  // Unlike the stages before it, the frame that ends the death does publish its status. The story
  // leaves such actions out, so the finished result is asked instead.
  EXPECT_TRUE(end.status_published);

  const std::size_t spent = host.actions.size();
  host.frame(100'000);
  EXPECT_EQ(host.actions.size(), spent) << "a spent clock does nothing once silent";
}

// A machine with its first action issued: the level-one factory at its spawn.
struct Issued {
  FactoryProductionOwnerMachine machine;
  FactoryProductionOwnerAction action;
};
Issued at_spawn() {
  auto runtime = level_one_runtime();
  // One microsecond short of the threshold, so the frame crosses it and the spawn is the first
  // thing asked for.
  runtime.production_progress_micros_raw = 6'000'000 - 1;
  auto in = inputs_for(runtime, 20'000);
  in.published_flags = 1;
  auto machine = *FactoryProductionOwnerMachine::admit(in);
  auto action = std::get<FactoryProductionOwnerAction>(machine.poll());
  return {machine, action};
}
// The same at an owner action: an understaffed countdown.
Issued at_countdown() {
  auto runtime = runtime_of(2, 1000, 10'000'000, 1);
  // No time needs to pass: an understaffed factory with a limit publishes its countdown even in a
  // frame of no length.
  auto machine = *FactoryProductionOwnerMachine::admit(inputs_for(runtime, 0));
  auto action = std::get<FactoryProductionOwnerAction>(machine.poll());
  return {machine, action};
}

// One machine waits on a production action, the other on an owner action, because the two paths
// report errors differently: the owner's directly, the nested machine's wrapped in ChildProtocol.
TEST(FactoryProductionOwnerMachine, ResumeChecksTheReceipt) {
  using namespace factory_production_live;
  auto spawn = at_spawn();
  ASSERT_EQ(spawn.action.phase, production_phase(Nested::SpawnPickup));
  auto count = at_countdown();
  ASSERT_EQ(count.action.phase, Phase::PublishUnderstaffedCountdown);

  const FactoryProductionOwnerResponse spawned{spawn.action.phase, FactorySpawned{1, 1}};
  const FactoryProductionOwnerResponse ack{count.action.phase, FactoryAcknowledged{}};
  // Takes the receipt by value and changes the copy, so each case differs from the real receipt in
  // just one field.
  const auto with = [](FactoryProductionOwnerReceipt r, auto change) {
    change(r);
    return r;
  };
  struct ReceiptCase {
    const char* name;
    Issued* issued;
    FactoryProductionOwnerReceipt receipt;
    FactoryProductionOwnerResponse response;
    FactoryProductionOwnerResumeError error;
  };
  const FactoryProductionEntityVersion newer{FACTORY.entity_id, FACTORY.allocation_identity, 2};
  // The errors carry the expected value first and the given one second, as in PhaseMismatch 21
  // against 30. Production receipts use the second transaction id, 12. Turning only their kind
  // into the owner's gives NoOutstandingAction, since the owner has nothing of its own waiting
  // while production runs.
  const ReceiptCase cases[] = {
      {"a stale owner receipt", &count, with(count.action.receipt, [](auto& r) { r.action_sequence = 0; }), ack,
       ReceiptSequenceMismatch{1, 0}},
      {"another transaction", &count, with(count.action.receipt, [](auto& r) { r.transaction_id = 99; }), ack,
       ReceiptTransactionMismatch{11, 99}},
      {"another factory version", &count, with(count.action.receipt, [&](auto& r) { r.factory = newer; }), ack,
       ReceiptFactoryMismatch{FACTORY, newer}},
      {"another phase",
       &count,
       count.action.receipt,
       {Phase::PublishStatus, FactoryAcknowledged{}},
       PhaseMismatch{21, 30}},
      {"a spawn answer to a countdown",
       &count,
       count.action.receipt,
       {count.action.phase, FactorySpawned{1, 1}},
       ResponseKindMismatch{21}},
      {"a block reason of another phase",
       &count,
       count.action.receipt,
       {count.action.phase,
        FactoryBlockedBy<FactoryProductionOwnerBlockReason>{FactoryProductionOwnerExternalBlock::AnimationUnavailable}},
       ResponseKindMismatch{21}},
      {"an owner receipt while production runs", &spawn,
       with(spawn.action.receipt, [](auto& r) { r.kind = FactoryProductionOwnerReceipt::OWNER_KIND; }), spawned,
       NoOutstandingAction{12, 1}},
      {"a stale production receipt", &spawn, with(spawn.action.receipt, [](auto& r) { r.action_sequence = 2; }),
       spawned, ChildProtocol{ReceiptSequenceMismatch{1, 2}}},
      {"an acknowledgement of a spawn",
       &spawn,
       spawn.action.receipt,
       {spawn.action.phase, FactoryAcknowledged{}},
       ChildProtocol{ResponseKindMismatch{0}}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, as the right answer at the end of the loop moves the machine on.
    Issued copy = *c.issued;
    const auto resumed = copy.machine.resume(c.receipt, c.response);
    ASSERT_FALSE(resumed.has_value()) << c.name;
    EXPECT_EQ(resumed.error().error, c.error) << c.name;
    EXPECT_EQ(resumed.error().receipt, c.receipt) << c.name;
    // Nothing changed: the action is still outstanding, and its own receipt still resumes it.
    const auto again = copy.machine.poll();
    // Polling again does not hand out the action a second time; it only names the phase still
    // waited for. A host must therefore keep the action until it has resumed it.
    ASSERT_TRUE(std::holds_alternative<FactoryProductionOwnerPending>(again)) << c.name;
    EXPECT_EQ(std::get<FactoryProductionOwnerPending>(again).phase, c.issued->action.phase) << c.name;
    const FactoryProductionOwnerResponse right = c.issued == &spawn ? spawned : ack;
    EXPECT_TRUE(copy.machine.resume(c.issued->action.receipt, right).has_value()) << c.name;
  }
}

// A block is a valid answer, so resume accepts it and the stop shows only at the next poll. The
// reason must fit the phase: an animation reason for a countdown is refused as a wrong kind of
// response in the test before.
TEST(FactoryProductionOwnerMachine, AMatchingBlockStopsTheFrame) {
  using namespace factory_production_live;
  auto spawn = at_spawn();
  ASSERT_TRUE(spawn.machine
                  .resume(spawn.action.receipt, {spawn.action.phase,
                                                 FactoryBlockedBy<FactoryProductionOwnerBlockReason>{
                                                     FactoryProductionExternalBlock::EntitySpawnUnavailable}})
                  .has_value());
  const auto blocked = std::get<FactoryProductionOwnerBlocked>(spawn.machine.poll());
  EXPECT_EQ(blocked.phase, spawn.action.phase);
  // The nested machine's reason comes through in its own enum, not translated into one of the
  // owner's.
  EXPECT_EQ(blocked.reason, FactoryProductionOwnerBlockReason{FactoryProductionExternalBlock::EntitySpawnUnavailable});

  auto count = at_countdown();
  ASSERT_TRUE(
      count.machine
          .resume(count.action.receipt, {count.action.phase,
                                         FactoryBlockedBy<FactoryProductionOwnerBlockReason>{
                                             FactoryProductionOwnerExternalBlock::CountdownPublicationUnavailable}})
          .has_value());
  EXPECT_TRUE(std::holds_alternative<FactoryProductionOwnerBlocked>(count.machine.poll()));
}

TEST(FactoryProductionOwnerMachine, ASpawnIsRecordedBeforeItsLink) {
  // A host that fails after the spawn keeps the prefix of the next action:
  // the product is already the factory's, so the next frame spawns nothing.
  auto spawn = at_spawn();
  ASSERT_TRUE(
      spawn.machine.resume(spawn.action.receipt, {spawn.action.phase, factory_production_live::FactorySpawned{9, 9}})
          .has_value());
  // The record in an action already holds the results of the answers before it. Handle 9 and the
  // used-up stock are therefore written with the prefix, before the link is tried.
  const auto link = std::get<FactoryProductionOwnerAction>(spawn.machine.poll());
  ASSERT_EQ(link.phase, production_phase(Nested::LinkPickupOwner));
  EXPECT_EQ(link.record.runtime.spawned_pickup_handle, 9u);
  EXPECT_EQ(link.record.runtime.remaining_stock_raw, 0);

  // Plays the restart: a new machine built from nothing but that prefix must not ask for the
  // product again.
  ScriptedHost next(link.record.runtime);
  next.published_flags = link.record.published_flags;
  next.frame(20'000);
  for (const auto& action : next.actions) EXPECT_NE(action.phase, production_phase(Nested::SpawnPickup));
}

TEST(FactoryProductionOwnerMachine, Admission) {
  auto distinct = inputs_for(level_one_runtime(), 0);
  distinct.production_transaction_id = distinct.transaction_id;
  EXPECT_EQ(FactoryProductionOwnerMachine::admit(distinct).error(),
            FactoryProductionOwnerAdmissionError::TransactionIdsMustBeDistinct);

  auto worthless = inputs_for(level_one_runtime(), 0);
  worthless.runtime.health_per_scientist_raw = 0;
  // One point of damage with two scientists present makes a loss due, and a worth of 0 leaves no
  // way to count how many it costs.
  worthless.health = FULL_HEALTH - 1;
  EXPECT_EQ(FactoryProductionOwnerMachine::admit(worthless).error(),
            FactoryProductionOwnerAdmissionError::NonPositiveHealthLossThreshold);
  worthless.clock = 1;  // a dying factory loses no scientists
  EXPECT_TRUE(FactoryProductionOwnerMachine::admit(worthless).has_value());
}

// Pins the border between the two enums, 14 being the last production phase and 15 the first of
// the owner's, and samples of which block reason fits which phase. A reason can fit one link phase
// and not another.
TEST(FactoryProductionOwnerMachine, PhaseAndBlockTables) {
  EXPECT_EQ(nested_phase(static_cast<Phase>(14)), Nested::MarkEntityDirty);
  EXPECT_EQ(nested_phase(Phase::ProgressiveModelEffect), std::nullopt);
  EXPECT_TRUE(
      matches_owner_phase(FactoryProductionOwnerExternalBlock::FactoryStateCommitUnavailable, Phase::PublishStatus));
  EXPECT_TRUE(matches_owner_phase(FactoryProductionOwnerExternalBlock::DeathCallbackUnavailable,
                                  Phase::InvokeUnderstaffedDeath));
  EXPECT_FALSE(matches_owner_phase(FactoryProductionOwnerExternalBlock::DeathCallbackUnavailable,
                                   Phase::EmitUnderstaffedDirectText));
  EXPECT_TRUE(factory_production_live::matches_phase(FactoryProductionExternalBlock::EntityMutationUnavailable,
                                                     Nested::LinkConvertedOutputOwner));
  EXPECT_FALSE(factory_production_live::matches_phase(FactoryProductionExternalBlock::EntityMutationUnavailable,
                                                      Nested::LinkMaterialiserOutput));
}

// The block a live factory holds at publication, under FACTORY's lease.
BaseFactoryRuntimeState published_block() {
  // Tag 1 together with the allocation identity and version words makes the lease valid; with the
  // tag at 0 the block counts as having no live owner and refuses every write.
  BaseFactoryRuntimeState block{};
  block.block_tag = 1;
  block.live_owner_allocation_identity = FACTORY.allocation_identity;
  block.live_owner_state_version = FACTORY.state_version;
  block.transaction_counter = 1;
  block.maximum_health_raw = FULL_HEALTH;
  block.runtime = level_one_runtime();
  return block;
}

TEST(FactoryProductionOwnerWrites, AFinishedFrameCommits) {
  ScriptedHost host(level_one_runtime());
  const auto done = host.frame(20'000);
  auto block = published_block();
  ASSERT_TRUE(finish_owner_frame(block, FACTORY.entity_id, FACTORY, done.record));
  EXPECT_EQ(block.live_owner_state_version, FACTORY.state_version + 1);
  // From 1 to 3, as a frame uses one id for the owner machine and one for the production machine.
  EXPECT_EQ(block.transaction_counter, 3u);
  EXPECT_EQ(block.runtime, done.record.runtime);
  EXPECT_EQ(block.published_flags, 1u);
  // The record supplies bits 1 and 2. The commit adds 4 itself.
  EXPECT_EQ(block.change_byte, 1 | 2 | 4);  // status published, marked dirty, frame finished

  // The prefix writes the same but leaves the version and the counter.
  auto prefixed = published_block();
  ASSERT_TRUE(persist_owner_prefix(prefixed, FACTORY.entity_id, FACTORY, done.record));
  EXPECT_EQ(prefixed.live_owner_state_version, FACTORY.state_version);
  EXPECT_EQ(prefixed.transaction_counter, 1u);
  EXPECT_EQ(prefixed.runtime, done.record.runtime);
}

// Uses the block as a real host does: inputs from the block, a prefix before each action, a commit
// at the end, with nothing carried over outside it.
TEST(FactoryProductionOwnerWrites, FramesFollowOneAnotherOnTheBlock) {
  // Each frame starts from what the last committed: a new version and two
  // new transaction ids, so a receipt of the last frame fits no action of this one.
  auto block = published_block();
  std::vector<std::uint64_t> versions;
  for (int frame = 0; frame < 3; ++frame) {
    // The packed position holds the two horizontal parts in its low 32 bits and the height in the
    // 16 above them.
    const auto in = inputs_from_block(block, FACTORY.entity_id, FULL_HEALTH, 0x0200'0300'0100, 20'000);
    EXPECT_EQ(in.position_xy, 0x0300'0100u);
    EXPECT_EQ(in.position_z, 0x0200);
    EXPECT_EQ(in.production_transaction_id, in.transaction_id + 1);
    auto machine = FactoryProductionOwnerMachine::admit(in);
    ASSERT_TRUE(machine.has_value());
    for (;;) {
      auto polled = machine->poll();
      if (auto* done = std::get_if<FactoryProductionOwnerFinished>(&polled)) {
        // The lease from the start of the frame still fits, because prefixes leave the version
        // alone. After this commit it no longer does, and the next round must take a new one from
        // the block.
        ASSERT_TRUE(finish_owner_frame(block, FACTORY.entity_id, in.factory, done->record));
        break;
      }
      auto& action = std::get<FactoryProductionOwnerAction>(polled);
      ASSERT_TRUE(persist_owner_prefix(block, FACTORY.entity_id, in.factory, action.record));
      // Acknowledging everything is enough here: 60,000 µs of production are far from the
      // threshold, so no spawn or pickup query comes up.
      ASSERT_TRUE(machine->resume(action.receipt, {action.phase, FactoryAcknowledged{}}).has_value());
    }
    versions.push_back(block.live_owner_state_version);
  }
  EXPECT_EQ(versions, (std::vector<std::uint64_t>{2, 3, 4}));
  // 1 + 3 frames × 2 ids.
  EXPECT_EQ(block.transaction_counter, 7u);
  EXPECT_EQ(block.runtime.production_progress_micros_raw, 60'000);
}

TEST(FactoryProductionOwnerWrites, AFactoryOfItsBlockTurnsItsScientistsIntoWorkers) {
  // The block keeps no conversion kind: the frame built from it still
  // converts, and the unit it asks for is a type-8 worker (kind 0 would ask
  // for type 0, which no birth takes).
  auto block = published_block();
  block.runtime.phase = FactoryProductionPhase::WaitingForPickup;
  block.runtime.remaining_stock_raw = 0;
  // A frame past the 3,500,000 µs the exhausted factory waits beyond its threshold.
  block.runtime.production_progress_micros_raw = 6'000'000 + 3'500'000 + 20'000;
  block.published_flags = 1;
  const auto in = inputs_from_block(block, FACTORY.entity_id, FULL_HEALTH, 0x0200'0300'0100, 20'000);
  auto machine = FactoryProductionOwnerMachine::admit(in);
  ASSERT_TRUE(machine.has_value());
  std::optional<FactorySpawnRequest> unit;
  for (;;) {
    auto polled = machine->poll();
    if (std::holds_alternative<FactoryProductionOwnerFinished>(polled)) break;
    auto& action = std::get<FactoryProductionOwnerAction>(polled);
    // An acknowledgement unless the phase spawns something; the two spawn phases of a conversion
    // replace it with ids of their own.
    FactoryProductionOwnerResponse response{action.phase, FactoryAcknowledged{}};
    if (nested_phase(action.phase) == Nested::SpawnConvertedOutput) {
      unit = std::get<FactorySpawnRequest>(production_of(action).payload);
      response = {action.phase, FactorySpawned{(std::uint64_t{3} << 32) | 600, 600}};
    } else if (nested_phase(action.phase) == Nested::SpawnMaterialiser) {
      response = {action.phase, FactorySpawned{(std::uint64_t{3} << 32) | 601, 601}};
    }
    ASSERT_TRUE(machine->resume(action.receipt, response).has_value()) << name_of(action.phase);
  }
  ASSERT_TRUE(unit.has_value()) << "the exhausted factory converts a scientist";
  EXPECT_EQ(unit->entity_type, 8u);
  EXPECT_EQ(unit->position_z, 0x0200 - 250);
}

TEST(FactoryProductionOwnerWrites, AStaleLeaseWritesNothing) {
  ScriptedHost host(level_one_runtime());
  const auto done = host.frame(20'000);
  struct Case {
    // Makes the block differ from the lease in one word. The first case leaves the block alone and
    // passes a wrong entity id instead.
    const char* name;
    std::uint32_t entity_id;
    void (*change)(BaseFactoryRuntimeState&);
  };
  const Case cases[] = {
      {"another entity", FACTORY.entity_id + 1, [](BaseFactoryRuntimeState&) {}},
      {"no live owner", FACTORY.entity_id, [](BaseFactoryRuntimeState& b) { b.block_tag = 0; }},
      {"a newer version", FACTORY.entity_id, [](BaseFactoryRuntimeState& b) { ++b.live_owner_state_version; }},
      {"another owner", FACTORY.entity_id, [](BaseFactoryRuntimeState& b) { ++b.live_owner_allocation_identity; }},
  };
  for (const auto& c : cases) {
    auto block = published_block();
    c.change(block);
    // The whole block is compared afterwards, so a write that refuses only after changing some
    // field would also be caught.
    const auto before = block;
    EXPECT_FALSE(finish_owner_frame(block, c.entity_id, FACTORY, done.record)) << c.name;
    EXPECT_FALSE(persist_owner_prefix(block, c.entity_id, FACTORY, done.record)) << c.name;
    EXPECT_FALSE(apply_owner_animation(block, c.entity_id, FACTORY, FactoryAnimationTransition::between(0, 1)))
        << c.name;
    EXPECT_FALSE(apply_owner_status(block, c.entity_id, FACTORY, FactoryProductionStatus{})) << c.name;
    EXPECT_EQ(block, before) << c.name;
  }
}

TEST(FactoryProductionOwnerWrites, VoicesAndStatus) {
  auto block = published_block();
  // Flags 5 are the hum, 1, and repair, 4. Repair leaves the gain as it is and raises the rate to
  // 0x18000, or 1.5 in 16.16, while the secondary sound stays silent without bit 2.
  ASSERT_TRUE(apply_owner_animation(block, FACTORY.entity_id, FACTORY, FactoryAnimationTransition::between(1, 5)));
  EXPECT_EQ(block.primary_voice_gain_raw_16_16, 0x10000);
  EXPECT_EQ(block.primary_voice_rate_raw_16_16, 0x18000u);  // repairing: the hum runs fast
  // The voice is kept twice, in the block's own words and in its runtime, and both must be written
  // or they would disagree.
  EXPECT_EQ(block.runtime.primary_voice->rate_raw_16_16, 0x18000u);
  EXPECT_EQ(block.secondary_voice_gain_raw_16_16, 0);
  EXPECT_EQ(block.published_flags, 5u);

  auto runtime = level_one_runtime();
  // Half of the 6,000,000 µs threshold, published as 32,766, about half of the full 0xFFFF. The
  // output kind is the low byte of the packed payload, 18.
  runtime.production_progress_micros_raw = 3'000'000;
  const auto status = factory_production_live::published_status(runtime);
  EXPECT_EQ(status, (FactoryProductionStatus{.current = 2,
                                             .capacity = 2,
                                             .output_kind = 128018 & 0xFF,
                                             .production_fraction = 32766,
                                             .delivery_fraction = 0,
                                             .understaffed_fraction = 0xFFFF}));  // a limit of 0 reads as full
  ASSERT_TRUE(apply_owner_status(block, FACTORY.entity_id, FACTORY, status));
  EXPECT_EQ(block.published_production_fraction, 32766);
  EXPECT_EQ(block.published_output_kind, 128018 & 0xFF);
}

TEST(FactoryProductionOwnerWrites, TheCountersCannotOverflow) {
  ScriptedHost host(level_one_runtime());
  const auto done = host.frame(20'000);
  auto spent = published_block();
  // One below the maximum leaves room for one more id, but a commit takes two. The counter must
  // stop fatally instead of wrapping round to ids used before.
  spent.transaction_counter = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_THROW(finish_owner_frame(spent, FACTORY.entity_id, FACTORY, done.record), qel_core::FatalStop);
}

}  // namespace

}  // namespace qel_game::factory_production_owner::factory_production_owner_test
