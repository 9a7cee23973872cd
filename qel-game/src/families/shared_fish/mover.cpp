/*
 * Moves one fish through one frame. Control enters at run_with_record, which checks the type
 * metadata, takes the record's box and builds a frame of references to the fish, the record and a
 * few locals. ShippedFishMover::run turns that frame into a request, starts the common frame
 * machine and drives it. Each action the machine asks for goes to FishFramePerformer, which
 * changes the snapshot, the record or the entity and answers with the updated snapshot. Failures
 * come back as a SharedFishBlock, which ends the frame.
 */
#include "qel_game/families/shared_fish/mover.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"

namespace qel_game::shared_fish::mover {

namespace {

namespace fm = qel_formats::fixed_math;
namespace fmach = common_mover::frame_machine;
namespace action = fmach::action;
namespace result = fmach::result;
using fmach::CommonMoverDispatchPhase;
using fmach::CommonMoverFrameAction;
using fmach::CommonMoverFrameCommitPhase;
using fmach::CommonMoverFrameResult;
using fmach::CommonMoverFrameSnapshot;

// Bound handed to the drive loop; reaching it ends the frame as OutOfResumes, reported as a
// runtime block.
constexpr std::uint32_t FISH_MOVER_RESUMES = 24;
// Tested here only against the known mask, never against the value.
constexpr std::uint32_t FISH_DYING_BIT = 0x4000;
// Symmetric clamps for the two K variables; both fit in 16 bits, which keeps the narrowing casts
// in apply_k_payload lossless.
constexpr std::int32_t FISH_K_P_LIMIT = 6144;
constexpr std::int32_t FISH_K_Q_LIMIT = 4608;

using Perform = std::expected<CommonMoverFrameResult, SharedFishBlock>;

// Gives back the bare unexpected value, so one call converts both to Perform in the performer and
// to FishMoverResult in the functions below.
std::unexpected<SharedFishBlock> fish_mover_runtime(std::string_view message) {
  return std::unexpected(SharedFishBlock{fish_block::Runtime{message}});
}

// Carries out the machine's actions on the fish and its record.
class FishFramePerformer {
 public:
  // Keeps references to the frame and the snapshot, so both must outlive the performer. Pitch is
  // held by value and changes only in swim.
  FishFramePerformer(const FishMoverFrame& f, CommonMoverFrameSnapshot& snapshot, std::uint16_t pitch)
      : f_(f), snap_(snapshot), pitch_(pitch) {}

  // Passes the whole action beside the unpacked alternative so that a refusal can report it. The
  // exact overloads win over the template, which catches every other kind.
  Perform operator()(const CommonMoverFrameAction& a) {
    return std::visit([&](const auto& act) { return perform(act, a); }, a);
  }

 private:
  // Heading, the two angle words, position and velocity as the frame has them.
  void write_entity() {
    // Call this after the snapshot and pitch_ are both up to date, since it copies whatever they
    // hold at that moment.
    entity::Entity& e = f_.entity;
    f_.heading_raw = snap_.heading_raw;
    f_.roll_raw = snap_.roll_raw;
    e.heading = hover::radians_from_heading_word(snap_.heading_raw);
    // Pitch fills the low half and roll the high half: pitch 0x0010 with roll 0xFFFE gives
    // 0xFFFE0010. ShippedFishMover::run reads the pitch back from the low half.
    e.attitude = std::uint32_t{pitch_} | std::uint32_t{snap_.roll_raw} << 16;
    // X and z travel as unsigned words while y stays signed. The casts keep the bits, so an x of
    // -1 is stored as 0xFFFF.
    e.set_position_raw(entity::RawPosition{static_cast<std::uint16_t>(snap_.position_raw[0]), snap_.position_raw[1],
                                           static_cast<std::uint16_t>(snap_.position_raw[2])}
                           .packed());
    entity::set_velocity_raw(e, snap_.velocity_raw);
  }

  Perform perform(const action::CommitTargetPrelude& act, const CommonMoverFrameAction&) {
    const auto& plan = act.plan;
    // Tested before any write, so a missing route leaves the fish and its record as they were.
    if (f_.route == nullptr) return fish_mover_runtime("fish prelude without target");
    *f_.route = plan.target_state;
    // Both reversal writes are optional; without them the stored yaw step and reverse flag keep
    // their earlier values.
    if (plan.sub_d_reversal_write) {
      f_.sub_d_runtime.last_yaw_step_raw = fm::wrap_cast<std::int16_t>(plan.sub_d_reversal_write->step_raw);
    }
    if (plan.sub_f_reverse_write) f_.swimming.reverse = *plan.sub_f_reverse_write;
    snap_.heading_raw = plan.heading_raw;
    snap_.roll_raw = plan.roll_raw;
    write_entity();
    return result::CommitResult{CommonMoverFrameCommitPhase::TargetPrelude, snap_};
  }

  Perform perform(const action::InvokeSubD& act, const CommonMoverFrameAction&) {
    // Evidence is gathered from the snapshot before the turn is applied to the heading.
    const auto evidence = f_.sub_d_owner.evidence_for_frame_with_descriptor(
        f_.steering, f_.terrain, snap_.position_raw, act.target_position_raw, snap_.lateral_axis_q31,
        snap_.drive_axis_q31, snap_.sub_a_drive_scale);
    const auto steered = common_mover::sub_d::apply_type9_sub_d(f_.steering, f_.sub_d_runtime, evidence,
                                                                f_.elapsed_micros, f_.second_word);
    if (steered.code != common_mover::sub_d::Type9SubDOutcome::Code::Applied) {
      using Kind = native_ground_actor::SubDStepOutcome::Kind;
      // The code crosses between the two enums by number, so their numbering has to stay in step.
      return std::unexpected(SharedFishBlock{fish_block::SubD{{static_cast<Kind>(steered.code), steered.yaw_step_raw}}});
    }
    // The step is subtracted and the cast wraps the heading within 16 bits: heading 100 with step
    // 300 becomes 65336.
    snap_.heading_raw = static_cast<std::uint16_t>(snap_.heading_raw - steered.yaw_step_raw);
    write_entity();
    return result::SubDResult{steered.yaw_step_raw, snap_};
  }

  Perform perform(const action::CommitPostSubDWrites& act, const CommonMoverFrameAction&) {
    const auto& plan = act.plan;
    // Checked first so that the K value is not stored when the F part of the plan is missing.
    if (!plan.sub_f) return fish_mover_runtime("fish post-D F write");
    // Sets the snapshot and the record together; the K component takes its input from the record's
    // copy.
    if (plan.sub_k_smoothed_raw) f_.k_input = snap_.sub_k_smoothed_raw = *plan.sub_k_smoothed_raw;
    f_.swimming.turn_raw = snap_.sub_f_smoothed_raw = plan.sub_f->smoothed_raw;
    f_.swimming.hold_point_raw = plan.sub_f->target_raw;
    // The entity is not rewritten because nothing that write_entity copies has changed.
    return result::CommitResult{CommonMoverFrameCommitPhase::PostSubDWrites, snap_};
  }

  Perform perform(const action::InvokeComponent& act, const CommonMoverFrameAction& whole) {
    switch (act.phase) {
      case CommonMoverDispatchPhase::SubF: return swim(act);
      case CommonMoverDispatchPhase::SubK: {
        const std::optional<std::uint16_t>& binding = f_.k_payload.sub_k;
        if (!binding) return fish_mover_runtime("fish K payload");
        // The binding packs two one-based indices, low byte first: 0x0201 selects variables 0 and
        // 1. A zero byte wraps to a huge unsigned number, so the range test below rejects it along
        // with anything above 64.
        const std::size_t first = (*binding & 0xFFu) - 1u;
        const std::size_t second = (*binding >> 8) - 1u;
        if (first >= 64 || second >= 64) return fish_mover_runtime("fish K payload");
        apply_k_payload(f_.model_variables[first], f_.model_variables[second], f_.k_input, snap_.velocity_raw[1]);
        return result::ComponentResult{act.phase, snap_};
      }
      default: return std::unexpected(SharedFishBlock{fish_block::MoverAction{whole}});
    }
  }

  Perform swim(const action::InvokeComponent& act) {
    const entity::RetailStateWord state = f_.entity.state_flags;
    // The dying bit must be known, whatever its value.
    if ((state.known_mask & FISH_DYING_BIT) == 0) return fish_mover_runtime("fish state bits");
    // A zero value is accepted only when every bit is known, because an unknown bit might be set.
    // Value 0 with mask 0x4000 is refused, while value 1 with that mask passes.
    if (state.value == 0 && state.known_mask != 0xFFFFFFFFu) return fish_mover_runtime("fish F active state");
    // A working copy: the swimming step edits it, and the snapshot takes the results only on
    // success.
    common_mover::sub_f::SubFSwimmingBody body{
        .flags = state.value,
        .forward_axis_q31 = snap_.drive_axis_q31,
        .x = static_cast<std::uint16_t>(snap_.position_raw[0]),
        .y = snap_.position_raw[1],
        .z = static_cast<std::uint16_t>(snap_.position_raw[2]),
        .velocity_raw = snap_.velocity_raw,
        .pitch_raw = static_cast<std::int16_t>(pitch_),
        .roll_raw = static_cast<std::int16_t>(snap_.roll_raw),
    };
    // The step works on unsigned words, so the signed variables are copied out and back with their
    // bits unchanged.
    common_mover::sub_f::ModelVariableBank bank{};
    std::ranges::transform(f_.model_variables, bank.begin(), [](std::int16_t v) { return static_cast<std::uint16_t>(v); });
    const common_mover::sub_f::SubFSwimmingContext context{f_.terrain, act.elapsed_micros, f_.third_word};
    auto swum = common_mover::sub_f::apply_sub_f_swimming_raw(f_.swimming_descriptor.raw_bytes_at_0x07[5], f_.swimming,
                                                              body, context, bank);
    // This precedes the error test, so the variables take what the step left in the bank even when
    // it fails; snapshot, pitch and entity do not.
    std::ranges::transform(bank, f_.model_variables.begin(), [](std::uint16_t v) { return static_cast<std::int16_t>(v); });
    if (!swum) return std::unexpected(SharedFishBlock{fish_block::SubF{swum.error()}});
    snap_.position_raw = {static_cast<std::int16_t>(body.x), body.y, static_cast<std::int16_t>(body.z)};
    snap_.velocity_raw = body.velocity_raw;
    snap_.roll_raw = static_cast<std::uint16_t>(body.roll_raw);
    // Must come before write_entity, which packs pitch_ into the attitude.
    pitch_ = static_cast<std::uint16_t>(body.pitch_raw);
    write_entity();
    return result::ComponentResult{act.phase, snap_};
  }

  Perform perform(const action::CommitSubB& act, const CommonMoverFrameAction&) {
    snap_.velocity_raw = act.velocity_raw;
    write_entity();
    return result::CommitResult{CommonMoverFrameCommitPhase::SubB, snap_};
  }

  // Any action without its own overload ends the frame and is reported whole.
  template <class Other>
  Perform perform(const Other&, const CommonMoverFrameAction& whole) {
    return std::unexpected(SharedFishBlock{fish_block::MoverAction{whole}});
  }

  const FishMoverFrame& f_;
  CommonMoverFrameSnapshot& snap_;
  std::uint16_t pitch_ = 0;
};

}  // namespace

// Moves both variables one step and clamps them. With p 1000 and k 100, p becomes (1000 - 800) / 2
// = 100; with q 400 and vy 50, q becomes (1200 - 400) / 4 = 200. With p 0 and k -2000 the result
// 8000 is cut to 6144.
void apply_k_payload(std::int16_t& p, std::int16_t& q, std::int32_t k, std::int16_t vy) {
  // The 64-bit type keeps 8 * k from overflowing. Division truncates toward zero, so -3 halves to
  // -1, where a right shift would give -2.
  const std::int64_t next_p = (std::int64_t{p} - 8 * std::int64_t{k}) / 2;
  // Computed before p is written, because p and q may name the same variable; q's result then
  // stands.
  const std::int64_t next_q = (3 * std::int64_t{q} - 8 * std::int64_t{vy}) / 4;
  p = static_cast<std::int16_t>(std::clamp<std::int64_t>(next_p, -FISH_K_P_LIMIT, FISH_K_P_LIMIT));
  q = static_cast<std::int16_t>(std::clamp<std::int64_t>(next_q, -FISH_K_Q_LIMIT, FISH_K_Q_LIMIT));
}

// The namespace qualifier is needed: an unqualified call would find this member and recurse.
std::uint32_t ShippedFishMover::authenticate_metadata(const ecs::EntityTypeRuntimeMetadata& metadata) const {
  return shared_fish::authenticate_metadata(metadata) ? METADATA_ACCEPTED : 0;
}

// Yields true when the machine completes the frame, false when it ends at the prelude, and a block
// otherwise.
FishMoverResult ShippedFishMover::run(const FishMoverFrame& f) {
  entity::Entity& e = f.entity;
  const hover::HoverBasis basis{f.lateral, f.up, f.forward};
  fmach::CommonMoverFrameRequest request{
      .sub_b_descriptor = f.sub_b,
      .sub_a_descriptor = std::nullopt,
      .steering_divisor_raw = f.steering.steering_divisor_raw,
      .couple_yaw_into_roll_raw = f.steering.couple_yaw_into_roll_raw != 0,
      .sub_c_descriptor = {},
      .use_wave_surface = false,
      .sub_c_offset_sample_point = std::nullopt,
      .controlled_entity_handle = e.id,
      .elapsed_micros = f.elapsed_micros,
      .topology = f.topology,
      .restricted_dispatch = f.mover_mode,
      .target_context_available = true,
      .snapshot = intro2_common_mover::entity_snapshot(e, basis, entity::raw_position(e), f.heading_raw),
      .tracked_target = std::nullopt,
  };
  // A reference into the request, so the edits below are in place when the machine starts.
  CommonMoverFrameSnapshot& snapshot = request.snapshot;
  snapshot.roll_raw = f.roll_raw;
  snapshot.sub_f_runtime_present = 1;
  snapshot.sub_f_smoothed_raw = f.swimming.turn_raw;
  // K's state is supplied only when the topology has that component, whereas F's is always marked
  // present.
  if (f.topology.sub_k) {
    snapshot.sub_k_runtime_present = 1;
    snapshot.sub_k_smoothed_raw = f.k_input;
  }
  // Without a route the request carries no tracked target, and a target prelude commit would be
  // refused by the performer.
  if (f.route != nullptr) {
    request.tracked_target = fmach::CommonMoverTrackedTarget{
        *f.route, native_ground_actor::mover::tracked_target_lookup(f.target)};
  }
  // The cast keeps the low 16 bits of the attitude, which are the pitch.
  FishFramePerformer perform(f, snapshot, static_cast<std::uint16_t>(e.attitude));
  auto machine = fmach::CommonMoverFrameMachine::start(
      request, common_mover::target_prelude::TargetPreludeRandom::reference(f.random));
  if (!machine) return std::unexpected(SharedFishBlock{fish_block::Mover{machine.error()}});
  auto driven = fmach::drive_common_mover_frame(*machine, perform, FISH_MOVER_RESUMES);
  if (!driven) return std::unexpected(std::move(driven.error()));
  using Kind = fmach::CommonMoverFrameOutcome::Kind;
  switch (driven->kind) {
    case Kind::Complete: return true;
    case Kind::EndedAtPrelude: return false;
    case Kind::Blocked: return std::unexpected(SharedFishBlock{fish_block::Mover{driven->block}});
    case Kind::Advance: return std::unexpected(SharedFishBlock{fish_block::MoverAdvance{driven->advance}});
    case Kind::OutOfResumes: break;
  }
  return fish_mover_runtime("fish01430 did not terminate");
}

namespace {
// Tells two kinds of absence apart: a null pointer means the value is not known, while a pointer
// to an empty optional means it is known to be absent.
template <class T>
const std::optional<T>* fish_mover_known(const entity_collision_state::RetailOptional<T>& value) {
  return value.known_value();
}
}  // namespace

FishMoverResult run_with_record(entity::Entity& fish, SharedFishBox& record,
                                const FishMoverInputs& in, wander_near_location::WanderNearPrivateState* route,
                                const native_ground_actor::mover::TrackedTargetSnapshot& target) {
  const auto& m = in.metadata;
  if (in.services.authenticate_metadata(m) != SharedFishServices::METADATA_ACCEPTED) {
    return std::unexpected(SharedFishBlock{fish_block::Metadata{}});
  }
  // What the mover reads of the type: each known, the steering and the
  // swimming present; a fish may have no Sub-B damping.
  const auto* topology = m.topology.known_value();
  const auto* sub_b = fish_mover_known(m.lateral_correction);
  const auto* steering = fish_mover_known(m.steering);
  const auto* swimming = fish_mover_known(m.sub_f);
  const auto* k_payload = m.gkl_payloads.known_value();
  // Null tests come before the dereferences. Sub-B needs only to be known, so an empty one passes.
  if (topology == nullptr || sub_b == nullptr || steering == nullptr || !*steering || swimming == nullptr ||
      !*swimming || k_payload == nullptr) {
    return std::unexpected(SharedFishBlock{fish_block::Metadata{}});
  }
  if (fish.physical_body_matrix != 0) return fish_mover_runtime(FISH_PHYSICAL_BASIS);

  const common_mover::frame_machine::CommonMoverFrameSnapshot body = intro2_common_mover::entity_snapshot(fish);
  hover::Q31Axis lateral = body.lateral_axis_q31;
  hover::Q31Axis up = body.support_axis_q31;
  hover::Q31Axis forward = body.drive_axis_q31;
  // Heading and roll are locals the frame writes through; what lasts after the return is the copy
  // write_entity puts in the entity.
  std::uint16_t heading = intro2_common_mover::wrapping_heading_word(fish.heading);
  std::uint16_t roll = body.roll_raw;

  if (!record) return std::unexpected(SharedFishBlock{fish_block::Allocation{}});
  // The record is lent to the frame in its own box, which leaves the holder
  // empty while the mover runs and costs no allocation.
  SharedFishBox lent = std::move(record);
  // Its references point into the lent record and the locals above, so the frame must not be kept
  // beyond this call.
  const FishMoverFrame frame{
      .entity = fish,
      .heading_raw = heading,
      .roll_raw = roll,
      .lateral = lateral,
      .up = up,
      .forward = forward,
      .sub_d_runtime = lent->sub_d_runtime,
      .sub_d_owner = lent->sub_d_owner,
      .swimming = lent->swimming,
      .model_variables = lent->model_variables,
      .k_input = lent->k_input,
      .topology = *topology,
      .terrain = in.terrain,
      .mover_mode = in.mover_mode,
      .elapsed_micros = in.elapsed_micros,
      .second_word = in.second_word,
      .third_word = in.third_word,
      .sub_b = *sub_b,
      .route = route,
      .steering = **steering,
      .target = target,
      .random = in.random,
      .swimming_descriptor = **swimming,
      .k_payload = *k_payload,
  };
  FishMoverResult moved = in.services.run(frame);
  // Runs for a block as well as for success, since both arrive as a value. A return placed before
  // it would leave the holder empty.
  record = std::move(lent);
  return moved;
}

// One shared instance, built on the first call and handed out by reference.
ShippedFishMover& shipped_fish_mover() {
  static ShippedFishMover MOVER;
  return MOVER;
}

}  // namespace qel_game::shared_fish::mover
