#pragma once

// What a flyer of the opening world's flyer scheduler keeps for its mover,
// and the mover's frame as the flyer's tasks take it: the frame request
// (`FlyerTaskFrame::request`, a copy of the flyer's mover state and pose in
// raw units), the check of the type's mover metadata, and the pose commit of
// a finished frame. The flight planner of component G is the scheduler's
// (`FlyerSubGPlanner`); the mover hands it its inputs as they are.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/common_mover/frame_script.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::intro2_flyers_live {

namespace ecs = entity_collision_state;
using common_mover::sub_d::Type9SubDFrameOwner;
using common_mover::sub_d::Type9SubDRuntime;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

// The flyer's component-G runtime as its mover reads it: both tags are 0
// while the runtime is ready; bit 0 of the busy word set means it cannot
// take a frame. The rest is the planner's own.
struct FlyerSubGRuntime {
  std::uint16_t tag = 0;
  std::uint16_t value = 0;
  std::uint8_t second_tag = 0;
  std::uint16_t busy = 0;
  std::array<std::uint32_t, 4> planner_words{};
  friend constexpr bool operator==(const FlyerSubGRuntime&, const FlyerSubGRuntime&) = default;
};

// The flyer's body basis; bit 0 of the state flag set: not available.
struct FlyerBodyBasis {
  std::uint32_t state_flag = 0;
  hover::HoverBasis rows{};
  friend constexpr bool operator==(const FlyerBodyBasis&, const FlyerBodyBasis&) = default;
};

struct FlyerMoverState {
  std::uint32_t flyer_type = 0;
  std::optional<std::int32_t> primary_correction{};  // persisted from frame to frame
  Type9SubDRuntime sub_d_runtime{};
  Type9SubDFrameOwner sub_d_owner{};
  std::uint32_t sub_k_target = 0;
  std::uint32_t sub_k_pair = 0;  // the two model variables, low and high half
  std::int32_t sub_g_output = 0;
  FlyerBodyBasis body_basis{};
  std::optional<FlyerSubGRuntime> sub_g{};
  friend constexpr bool operator==(const FlyerMoverState&, const FlyerMoverState&) = default;
};

// A flight request of component G: kind 0 is none.
struct FlyerSubGRequest {
  std::uint32_t kind = 0;
  std::uint64_t payload = 0;
  std::uint32_t second_payload = 0;
  friend constexpr bool operator==(const FlyerSubGRequest&, const FlyerSubGRequest&) = default;
};

// The scheduler's planning inputs, handed to the planner unchanged, with the
// two words the frame request takes from the flyer.
struct FlyerSubGPlanningInputs {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t first_word = 0;
  std::uint32_t second_word = 0;
  std::uint16_t third_word = 0;
  std::uint8_t mode = 0;
  std::uint32_t entity_word = 0;  // the flyer's ground-contact word
  std::uint16_t entity_half = 0;  // its mass
};

struct FlyerSubGPlanInput {
  const FlyerSubGRuntime& runtime;
  RawPositionWords position_raw{};
  hover::RawVelocity velocity_raw{};
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;
  const hover::Q31Axis& lateral;
  const hover::Q31Axis& forward;
  const ecs::SubGDescriptor& payload;
  const FlyerSubGPlanningInputs& inputs;
  std::uint32_t argument = 0;  // the component's frame time
  std::uint8_t reverse = 2;    // the prelude's reverse write: 0, 1, or 2 for none
};

// A planned frame: its own status (2: the plan failed, with `code`), the new
// runtime, motion and pose, the output word and the request.
struct FlyerSubGPlan {
  static constexpr std::uint32_t FAILED = 2;
  std::uint32_t status = 0;
  std::uint32_t code = 0;
  FlyerSubGRuntime runtime{};
  hover::RawVelocity velocity_raw{};
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;
  std::int32_t output = 0;
  FlyerSubGRequest request{};
};

class FlyerSubGPlanner {
 public:
  virtual ~FlyerSubGPlanner() = default;
  // The frame's plan, or the code of a planner that could not plan it.
  virtual std::expected<FlyerSubGPlan, std::uint8_t> plan(const FlyerSubGPlanInput& input) = 0;
};

// What the flyer scheduler's tick holds for its flyers' frames.
struct FlyerTickContext {
  const ecs::EntityTypeRuntimeMetadata& metadata;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t sub_d_step_scale = 0;
  bool mover_mode = false;
  FlyerSubGPlanningInputs planning{};
  FlyerSubGPlanner& planner;
  // A fixed part to play instead of the frame machine; none in a real frame.
  common_mover::frame_machine::CommonMoverFrameScript* script = nullptr;
};

// --- failures ---------------------------------------------------------------------------------

namespace flyer_mover_block {
struct MissingFrameOwner {
  friend constexpr bool operator==(MissingFrameOwner, MissingFrameOwner) = default;
};
struct MissingTarget {
  friend constexpr bool operator==(MissingTarget, MissingTarget) = default;
};
struct MetadataMismatch {
  friend constexpr bool operator==(MetadataMismatch, MetadataMismatch) = default;
};
struct BodyBasisUnavailable {
  friend constexpr bool operator==(BodyBasisUnavailable, BodyBasisUnavailable) = default;
};
struct SubGRuntimeUnavailable {
  friend constexpr bool operator==(SubGRuntimeUnavailable, SubGRuntimeUnavailable) = default;
};
struct Frame {
  common_mover::frame_machine::CommonMoverFrameBlock block;
  friend bool operator==(const Frame&, const Frame&) = default;
};
struct FrameAdvance {
  common_mover::frame_machine::CommonMoverFrameAdvanceError error;
  friend bool operator==(const FrameAdvance&, const FrameAdvance&) = default;
};
struct SubD {
  common_mover::sub_d::Type9SubDOutcome outcome;
  friend constexpr bool operator==(const SubD&, const SubD&) = default;
};
struct SubG {
  std::uint32_t code = 0;
  friend constexpr bool operator==(const SubG&, const SubG&) = default;
};
struct UnexpectedFrameAction {
  friend constexpr bool operator==(UnexpectedFrameAction, UnexpectedFrameAction) = default;
};
}  // namespace flyer_mover_block

struct FlyerMoverBlock {
  using Value =
      std::variant<flyer_mover_block::MissingFrameOwner, flyer_mover_block::MissingTarget,
                   flyer_mover_block::MetadataMismatch, flyer_mover_block::BodyBasisUnavailable,
                   flyer_mover_block::SubGRuntimeUnavailable, flyer_mover_block::Frame, flyer_mover_block::FrameAdvance,
                   flyer_mover_block::SubD, flyer_mover_block::SubG, flyer_mover_block::UnexpectedFrameAction>;
  Value value;
  friend bool operator==(const FlyerMoverBlock&, const FlyerMoverBlock&) = default;
};

namespace flyer_block {
struct MetadataMismatch {
  friend constexpr bool operator==(MetadataMismatch, MetadataMismatch) = default;
};
struct CommonMover {
  FlyerMoverBlock block;
  friend bool operator==(const CommonMover&, const CommonMover&) = default;
};
}  // namespace flyer_block

// A flyer step's failure.
struct Intro2FlyerRuntimeBlock {
  using Value = std::variant<flyer_block::MetadataMismatch, flyer_block::CommonMover>;
  Value value;
  static Intro2FlyerRuntimeBlock common_mover(FlyerMoverBlock::Value block) {
    return {flyer_block::CommonMover{{std::move(block)}}};
  }
  friend bool operator==(const Intro2FlyerRuntimeBlock&, const Intro2FlyerRuntimeBlock&) = default;
};

// --- the frame ---------------------------------------------------------------------------------

// The controlled target a flyer's task hands its frame: present 1 when there is one.
struct FlyerControlledTarget {
  std::uint32_t present = 0;
  entity_collision_state::RetailStateWord state_word{};
  RawPositionWords position_raw{};
  RawPositionWords velocity_raw{};
  friend constexpr bool operator==(const FlyerControlledTarget&, const FlyerControlledTarget&) = default;
};

struct FlyerTaskFrame {
  FlyerMoverState state;  // a copy, with its component-G runtime present
  std::uint32_t entity_id = 0;
  WanderNearPrivateState route{};
  FlyerControlledTarget target{};
  const ecs::EntityTypeRuntimeMetadata* metadata = nullptr;
  FlyerSubGPlanningInputs planning{};
  RawPositionWords position_raw{};
  hover::RawVelocity velocity_raw{};
  std::uint16_t heading_raw = 0;
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;

  // The frame of `flyer`, whose mover state is `state`. Fails with
  // `MetadataMismatch` for a flyer without one, and with component G's
  // runtime unavailable when its state holds none. Changes nothing.
  static std::expected<FlyerTaskFrame, Intro2FlyerRuntimeBlock> request(const FlyerTickContext& context,
                                                                        const entity::Entity& flyer,
                                                                        const std::optional<FlyerMoverState>& state,
                                                                        const WanderNearPrivateState& route,
                                                                        const FlyerControlledTarget& target);
};

namespace mover {
// The flyer types whose mover configuration is known.
inline constexpr std::uint32_t TYPE41 = 41;
// The Sub-G payload's correction word (its eighth 32-bit word) in a type-41 payload.
inline constexpr std::int32_t TYPE41_CORRECTION = 16384;
inline constexpr std::uint32_t METADATA_MISMATCH_CODE = 4;

// The type-41 steering (divisor 100, probes 512 and 256, yaw coupled into
// roll) and components (D and G), as the flyers' type table holds them.
ecs::SubDSteeringDescriptor type41_steering();
ecs::CommonMoverComponentTopology type41_topology();

// The type's Sub-G payload when the metadata holds exactly the type's mover
// metadata (the flyers' own check, `intro2_flyers::authenticate_flyer_mover_metadata`);
// else the code 4. Type 41 is the only type flown here.
std::expected<ecs::SubGDescriptor, std::uint32_t> authenticate_flyer_mover_metadata(
    std::uint32_t flyer_type, const ecs::EntityTypeRuntimeMetadata& metadata);

// The payload's correction word, read and written in place.
std::int32_t sub_g_correction_word(const ecs::SubGDescriptor& payload);
void set_sub_g_correction_word(ecs::SubGDescriptor& payload, std::int32_t value);
}  // namespace mover

// Writes a finished frame's pose into the flyer: heading from its word,
// pitch and roll words, position x and z as signed raw / 256 reduced into
// [0, 256) and y as signed raw / 256, velocity as signed raw / 256.
void commit_intro2_flyer_mover_pose(entity::Entity& flyer, const RawPositionWords& position_raw,
                                    const hover::RawVelocity& velocity_raw, std::uint16_t heading_raw,
                                    std::uint16_t pitch_raw, std::uint16_t roll_raw);

}  // namespace qel_game::intro2_flyers_live
