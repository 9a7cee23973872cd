/*
 * Gives the prelude's planning template two ordinary entry points for callers that hold a complete
 * input struct. One writes the plan into the caller's storage and returns what stopped it; the
 * other wraps the first and sorts that outcome into a value or an error. Draws go through the
 * source to the caller's generator, which keeps any steps taken.
 */
#include "qel_game/families/common/common_mover/target_prelude.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/common_mover/target_prelude_plan.hpp"

namespace qel_game::common_mover::target_prelude {

std::uint32_t TargetPreludeRandom::draw() {
  if (random_ != nullptr) return random_->next();
  if (refusal_ != nullptr) qel_core::fatal_stop(refusal_);
  return 0;
}

namespace {

// The input as the caller built it.
struct BuiltInput {
  // Only a reference is held, so the input must outlive this view; here the view lasts for the one
  // call that reads it.
  const TargetPreludeInput& in;
  const WanderNearPrivateState& record() const { return in.record; }
  const CommonMoverTrackedTargetLookup& lookup() const { return in.lookup; }
  const CommonMoverComponentTopology& topology() const { return in.topology; }
  const std::optional<SubAPropulsionDescriptor>& sub_a_descriptor() const { return in.sub_a_descriptor; }
  std::int32_t steering_divisor_raw() const { return in.steering_divisor_raw; }
  std::optional<bool> couple_yaw_into_roll_raw() const { return in.couple_yaw_into_roll_raw; }
  std::uint32_t elapsed_micros() const { return in.elapsed_micros; }
  const CommonMoverSubARuntime& sub_a() const { return in.sub_a; }
  std::uint16_t heading_raw() const { return in.heading_raw; }
  std::uint16_t roll_raw() const { return in.roll_raw; }
  const RawPositionWords& position_raw() const { return in.position_raw; }
  bool failed_lookup_blocks() const { return in.failed_lookup_blocks; }
};

}  // namespace

TargetPreludeStop plan_target_prelude_in_place(const TargetPreludeInput& in, TargetPreludeRandom& random,
                                               CommonMoverTargetPreludePlan& plan) {
  // A plan is not callable, so this picks the overload that destroys the old plan and builds a
  // fresh one at the same address.
  return plan_target_prelude_from(BuiltInput{in}, random, plan);
}

std::expected<TargetPreludeResult, CommonMoverFrameBlock> plan_target_prelude(const TargetPreludeInput& in,
                                                                              TargetPreludeRandom& random) {
  CommonMoverTargetPreludePlan plan;
  const TargetPreludeStop stop = plan_target_prelude_in_place(in, random, plan);
  // Only a block is an error. A frame ended by its target is a regular result, so a caller has to
  // look into the variant even on success.
  if (const auto* block = std::get_if<CommonMoverFrameBlock>(&stop)) return std::unexpected(*block);
  if (const auto* ended = std::get_if<CommonMoverFrameEnded>(&stop)) return *ended;
  return plan;
}

}  // namespace qel_game::common_mover::target_prelude
