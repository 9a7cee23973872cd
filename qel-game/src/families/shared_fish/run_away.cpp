#include "qel_game/families/shared_fish/run_away.hpp"

#include <utility>

#include "qel_game/families/common/intro2_common_mover.hpp"

namespace qel_game::shared_fish::run_away {

namespace {

namespace nra = native_ground_actor::run_away;

std::unexpected<SharedFishBlock> fish_refused(SharedFishBlock::Value v) {
  return std::unexpected(SharedFishBlock{std::move(v)});
}

template <class T>
const std::optional<T>* fish_known(const entity_collision_state::RetailOptional<T>& value) {
  return value.known_value();
}

}  // namespace

FishFleeResult run_flee_step(entity::Entity& fish, std::optional<SharedFishRuntime>& record,
                             nra::RunAwayWorldCell& cell, const SharedFishTickContext& context,
                             wander_near_location::WanderNearPrivateState& route,
                             const nra::RunAwayThreatRecord& threat, bool direct) {
  const native_ground_actor::mover::TrackedTargetSnapshot target = nra::flee_controlled_target(threat, direct);
  nra::RunAwayWorldCell::Borrow borrow(cell);
  const auto& m = context.metadata;
  if (context.services.authenticate_metadata(m) != mover::SharedFishServices::METADATA_ACCEPTED) {
    return fish_refused(fish_block::Metadata{});
  }
  // What the mover reads of the type: each known, the steering and the
  // swimming present; a fish may have no Sub-B damping.
  const auto* topology = m.topology.known_value();
  const auto* sub_b = fish_known(m.lateral_correction);
  const auto* steering = fish_known(m.steering);
  const auto* swimming = fish_known(m.sub_f);
  const auto* k_payload = m.gkl_payloads.known_value();
  if (topology == nullptr || sub_b == nullptr || steering == nullptr || !*steering || swimming == nullptr ||
      !*swimming || k_payload == nullptr) {
    return fish_refused(fish_block::Metadata{});
  }
  if (fish.physical_body_matrix != 0) return fish_refused(fish_block::Runtime{FISH_PHYSICAL_BASIS});

  const common_mover::frame_machine::CommonMoverFrameSnapshot body = intro2_common_mover::entity_snapshot(fish);
  hover::Q31Axis lateral = body.lateral_axis_q31;
  hover::Q31Axis up = body.support_axis_q31;
  hover::Q31Axis forward = body.drive_axis_q31;
  std::uint16_t heading = intro2_common_mover::wrapping_heading_word(fish.heading);
  std::uint16_t roll = body.roll_raw;

  if (!record) return fish_refused(fish_block::Allocation{});
  SharedFishRuntime lent = std::move(*record);
  record.reset();
  const mover::FishMoverFrame frame{
      .entity = fish,
      .heading_raw = heading,
      .roll_raw = roll,
      .lateral = lateral,
      .up = up,
      .forward = forward,
      .sub_d_runtime = lent.sub_d_runtime,
      .sub_d_owner = lent.sub_d_owner,
      .swimming = lent.swimming,
      .model_variables = lent.model_variables,
      .k_input = lent.k_input,
      .topology = *topology,
      .terrain = context.terrain,
      .mover_mode = context.mover_mode,
      .elapsed_micros = context.elapsed_micros,
      .second_word = context.second_word,
      .third_word = context.third_word,
      .sub_b = *sub_b,
      .route = &route,
      .steering = **steering,
      .target = target,
      .random = borrow.world().random,
      .swimming_descriptor = **swimming,
      .k_payload = *k_payload,
  };
  FishFleeResult moved = context.services.run(frame);
  record = std::move(lent);
  return moved;
}

FishTickResult tick_primary(entity::EntityManager& manager, std::uint32_t fish_id, const SharedFishTickContext& context,
                            std::optional<SharedFishRuntime>& record, world_fx::WorldFx& world) {
  return nra::tick_flee_task<SharedFishBlock>(
      manager, fish_id, context.elapsed_micros, context.mover_mode, world,
      [&](entity::Entity& fish, nra::RunAwayWorldCell& cell, wander_near_location::WanderNearPrivateState& route,
          const nra::RunAwayThreatRecord& threat,
          bool direct) { return run_flee_step(fish, record, cell, context, route, threat, direct); });
}

}  // namespace qel_game::shared_fish::run_away
