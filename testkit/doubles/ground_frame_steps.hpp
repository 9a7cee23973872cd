/*
 * Lets a test see the order in which a ground frame calls its steps, whether they come through the
 * steps interface or through the profile's operations. Both sides write into one shared
 * GroundFrameRecord, because the replaced operations capture nothing and have no object of their
 * own to write to. The order of set-up matters: construct RecordingGroundFrameSteps, which clears
 * the record, then pass the operations through recording_profile_ops, then run the frame and read
 * calls.
 */
#pragma once

// A ground actor's frame with its steps recorded: the steps interface answers
// what the test sets and writes down every call, and the profile's
// reselection, acquisitions and world step can be swapped for recorders that
// do the same. Header only.

#include <string>
#include <vector>

#include "qel_game/families/common/native_ground_actor/live_frame.hpp"

namespace testkit {

namespace ground_frame_steps {
namespace nga = qel_game::native_ground_actor;
namespace live = qel_game::native_ground_actor::live;
}  // namespace ground_frame_steps

// The texts become part of the recorded strings, so tests match them literally. DefecateWander is
// recorded as "infection wander", not under its enumerator's name.
inline const char* primary_step_name(ground_frame_steps::live::GroundPrimaryStep step) {
  using S = ground_frame_steps::live::GroundPrimaryStep;
  switch (step) {
    case S::TrashFurniture: return "trash furniture";
    case S::RunAway: return "run away";
    case S::DefecateWander: return "infection wander";
    case S::GuardWander: return "guard wander";
    case S::Chase: return "chase";
    case S::FollowBeacons: return "follow beacons";
    case S::SharedRetarget: return "shared retarget";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new enumerator is left out.
  return "?";
}

// Everything the frame called, in order, and the answers it gets.
struct GroundFrameRecord {
  std::vector<std::string> calls;
  std::optional<ground_frame_steps::nga::NativeGroundActorBlock> reselect_failure;
  std::optional<ground_frame_steps::nga::NativeGroundActorBlock> secondary_failure;
  // The profile's own world step, which the recorder runs after noting it.
  decltype(ground_frame_steps::live::FrameProfileOps::finish) world_step = nullptr;

  // The record is a function-local static, made on first use and shared by all users in the
  // program. Two recorders alive at once would write into the same list.
  static GroundFrameRecord& current() {
    static GroundFrameRecord record;
    return record;
  }
  // Compares whole strings, so "secondary 12" is found only with its tick and "primary chase" only
  // with its prefix.
  bool called(const std::string& call) const {
    for (const auto& c : calls) {
      if (c == call) return true;
    }
    return false;
  }
};

class RecordingGroundFrameSteps : public ground_frame_steps::live::NativeGroundFrameSteps {
 public:
  ground_frame_steps::live::GroundPrimaryResult primary_answer =
      ground_frame_steps::live::GroundPrimaryAnswer::reselect_flag(false);
  ground_frame_steps::live::GroundTertiaryResult infection_answer = false;
  bool carrying = false;
  ground_frame_steps::live::CarryStepResult carry_answer = false;
  ground_frame_steps::live::CaptureRootResult root_answer = std::nullopt;
  // What the carry step and root were given.
  std::uint32_t carry_step_micros = 0;
  std::optional<ground_frame_steps::nga::CaptureRootContext> root_context;
  // Starts true, so false after a run shows that the capture root was asked for without force.
  bool root_forced = true;

  // Replaces the whole record, including the scripted failures and the saved world step. Set the
  // failures and call recording_profile_ops after this, or the world step recorder is left with a
  // null operation to call.
  RecordingGroundFrameSteps() { GroundFrameRecord::current() = {}; }
  GroundFrameRecord& record() { return GroundFrameRecord::current(); }

  ground_frame_steps::live::GroundPrimaryResult primary(ground_frame_steps::live::GroundPrimaryStep step,
                                                        const ground_frame_steps::live::GroundPrimaryCall&) override {
    record().calls.push_back(std::string("primary ") + primary_step_name(step));
    return primary_answer;
  }
  ground_frame_steps::live::GroundTertiaryResult infection_terrain(
      const ground_frame_steps::live::GroundTertiaryCall&) override {
    record().calls.push_back("infection terrain");
    return infection_answer;
  }
  // Answered without an entry in calls, so a frame's list shows the carry step itself but not this
  // question.
  bool carrying_variant(const qel_game::entity::Entity&) override { return carrying; }
  ground_frame_steps::live::CarryStepResult carry_step(qel_game::entity::EntityManager&, std::uint32_t,
                                                       const ground_frame_steps::live::CarryStepInput& input,
                                                       qel_game::world_fx::WorldFx&) override {
    record().calls.push_back("carry");
    // Holds the value of the latest call only, as root_forced and root_context do.
    carry_step_micros = input.step_micros;
    return carry_answer;
  }
  ground_frame_steps::live::CaptureRootResult capture_root(
      qel_game::entity::EntityManager&, std::uint32_t, bool force,
      const ground_frame_steps::nga::CaptureRootContext& context) override {
    record().calls.push_back("capture root");
    root_forced = force;
    root_context = context;
    return root_answer;
  }
};

// The profile's operations with reselection and the acquisitions recorded
// (and answering the record's failures).
inline ground_frame_steps::live::FrameProfileOps recording_profile_ops(ground_frame_steps::live::FrameProfileOps ops) {
  namespace nga = ground_frame_steps::nga;
  ops.reselect = [](qel_game::entity::EntityManager&, std::uint32_t, std::uint32_t, qel_game::world_fx::WorldFx&,
                    const qel_game::resource_cache::ResourceCache&) {
    GroundFrameRecord::current().calls.push_back("reselect");
    return GroundFrameRecord::current().reselect_failure;
  };
  ops.secondary = [](qel_game::entity::EntityManager&, std::uint32_t, std::uint32_t tick,
                     qel_game::world_fx::WorldFx&) {
    // The tick is part of the text: tick 12 is recorded as "secondary 12".
    GroundFrameRecord::current().calls.push_back("secondary " + std::to_string(tick));
    return GroundFrameRecord::current().secondary_failure;
  };
  // Must be saved before finish is replaced, since the recorder below calls it through the record.
  // Pass in operations that are not yet wrapped: wrapping twice would save the recorder as its own
  // world step, and it would call itself without end.
  GroundFrameRecord::current().world_step = ops.finish;
  ops.finish = [](qel_game::entity::EntityManager& m, std::uint32_t id, const nga::EntityTypeRuntimeMetadata& md,
                  const nga::NativeGroundFrameContext& c, std::uint32_t step, std::uint32_t bits, std::uint32_t flags,
                  nga::NativeGroundTerminalSlot& slot) -> nga::world::WorldStepResult {
    // Noted before the real step runs, so anything that step records comes after this entry.
    GroundFrameRecord::current().calls.push_back("world step");
    return GroundFrameRecord::current().world_step(m, id, md, c, step, bits, flags, slot);
  };
  return ops;
}

}  // namespace testkit
