/*
 * Copies a flyer's pose out into a mover frame in raw words and writes a finished frame's pose
 * back. The request only reads the flyer, so the entity changes in the commit alone. Between the
 * two stand the type-41 lookups, the metadata check and access to one 32-bit word of the flight
 * table.
 */
#include "qel_game/families/intro2_flyers_live/mover.hpp"

#include <cstring>

#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"

namespace qel_game::intro2_flyers_live {

namespace {

constexpr std::size_t FLYER_CORRECTION_WORD_OFFSET = 7 * 4;

// Keeps the low 16 bits and reads them as signed: 0x18000 becomes 0x8000, which is -32768.
std::int16_t flyer_word(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

}  // namespace

std::expected<FlyerTaskFrame, Intro2FlyerRuntimeBlock> FlyerTaskFrame::request(
    const FlyerTickContext& context, const entity::Entity& flyer, const std::optional<FlyerMoverState>& state,
    const WanderNearPrivateState& route, const FlyerControlledTarget& target) {
  if (!state) return std::unexpected(Intro2FlyerRuntimeBlock{flyer_block::MetadataMismatch{}});
  // Checked before the copy, so code that gets a frame may rely on its component-G runtime being
  // there.
  if (!state->sub_g) {
    return std::unexpected(Intro2FlyerRuntimeBlock::common_mover(flyer_mover_block::SubGRuntimeUnavailable{}));
  }
  // State, route and target are copies, but the metadata is borrowed through a pointer: the frame
  // must not outlive what the context refers to.
  FlyerTaskFrame frame{.state = *state,
                       .entity_id = flyer.id,
                       .route = route,
                       .target = target,
                       .metadata = &context.metadata,
                       .planning = context.planning};
  // Set in the frame's own copy of the planning inputs, so one flyer's words never reach the
  // context shared by the tick.
  frame.planning.entity_word = flyer.ground_contact_word;
  frame.planning.entity_half = flyer.mass;
  const std::uint64_t p = flyer.position_raw();
  // The packed position holds three 16-bit lanes, lowest first: 0x0003'0002'FFFF gives {-1, 2, 3}.
  frame.position_raw = {flyer_word(static_cast<std::int64_t>(p)), flyer_word(static_cast<std::int64_t>(p >> 16)),
                        flyer_word(static_cast<std::int64_t>(p >> 32))};
  frame.velocity_raw = entity::raw_velocity(flyer);
  frame.heading_raw = intro2_common_mover::wrapping_heading_word(flyer.heading);
  // Attitude packs pitch in the low half and roll in the high half: 0x00200010 gives pitch 0x10
  // and roll 0x20.
  frame.pitch_raw = static_cast<std::uint16_t>(flyer.attitude);
  frame.roll_raw = static_cast<std::uint16_t>(flyer.attitude >> 16);
  return frame;
}

namespace mover {

// The row is dereferenced without a null test, so the type table must keep a row for type 41.
ecs::SubDSteeringDescriptor type41_steering() {
  return intro2_flyers::flyer_steering(*intro2_flyers::flyer_type_row(TYPE41));
}

ecs::CommonMoverComponentTopology type41_topology() {
  return intro2_flyers::flyer_topology(*intro2_flyers::flyer_type_row(TYPE41));
}

std::int32_t sub_g_correction_word(const ecs::SubGDescriptor& payload) {
  std::int32_t v = 0;
  // Copies bytes 28 to 31 in the host's byte order; memcpy needs no alignment of the byte array.
  std::memcpy(&v, payload.bytes.data() + FLYER_CORRECTION_WORD_OFFSET, sizeof v);
  return v;
}

void set_sub_g_correction_word(ecs::SubGDescriptor& payload, std::int32_t value) {
  std::memcpy(payload.bytes.data() + FLYER_CORRECTION_WORD_OFFSET, &value, sizeof value);
}

std::expected<ecs::SubGDescriptor, std::uint32_t> authenticate_flyer_mover_metadata(
    std::uint32_t flyer_type, const ecs::EntityTypeRuntimeMetadata& m) {
  // This mover flies type 41 alone; what its metadata must hold is the
  // flyers' own check.
  if (flyer_type != TYPE41) return std::unexpected(METADATA_MISMATCH_CODE);
  // The namespace must stay: the bare name would find this very function and recurse without end.
  auto table = intro2_flyers::authenticate_flyer_mover_metadata(flyer_type, m);
  if (!table) return std::unexpected(METADATA_MISMATCH_CODE);
  return *table;
}

}  // namespace mover

void commit_intro2_flyer_mover_pose(entity::Entity& flyer, const RawPositionWords& position_raw,
                                    const hover::RawVelocity& velocity_raw, std::uint16_t heading_raw,
                                    std::uint16_t pitch_raw, std::uint16_t roll_raw) {
  common_mover::frame_machine::CommonMoverFrameSnapshot pose;
  pose.sub_a_state = common_mover::target_prelude::sub_a_state::MISSING;
  pose.position_raw = position_raw;
  pose.velocity_raw = velocity_raw;
  pose.heading_raw = heading_raw;
  pose.roll_raw = roll_raw;
  intro2_common_mover::commit_snapshot(flyer, pose);
  // Pitch does not go through the snapshot above, so it is merged in afterwards. The mask keeps
  // the roll half: 0x00200010 with pitch 5 becomes 0x00200005.
  flyer.attitude = (flyer.attitude & 0xFFFF0000u) | pitch_raw;
}

}  // namespace qel_game::intro2_flyers_live
