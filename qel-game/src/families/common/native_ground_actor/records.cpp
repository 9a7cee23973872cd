/*
 * Gives the frame records their out-of-line behaviour: checking an actor's origin against the
 * entity store, numbering errors, writing records as text and filling the capture root's context.
 * An error's number and its text both depend on which variant alternative it holds; a surface
 * error passes the question on to the common-dying block inside it. Capture task errors may hold
 * another ground block, so comparing and printing them can recurse. Nothing here changes the actor
 * or the world.
 */
#include "qel_game/families/common/native_ground_actor/records.hpp"

#include <fmt/format.h>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::native_ground_actor {

// An authored origin is settled from the entity alone, without asking the manager. A dynamic one
// must pass three checks: the id matches, the manager still finds that id, and the token equals
// the one the manager gives now. The last check rejects an origin whose id is in use again under
// another token.
bool NativeGroundAllocationOrigin::authenticates(const entity::EntityManager& manager,
                                                 const entity::Entity& entity) const {
  const bool authored_entity = entity.creation_kind == 1;
  if (const auto* authored = std::get_if<allocation_origin::Authored>(&value_)) {
    return authored_entity && entity.authored_spawn_index == authored->spawn_index;
  }
  const auto& lease = std::get<allocation_origin::Dynamic>(value_).allocation;
  // An entity with creation kind 1 never matches a dynamic origin, even when the ids agree.
  if (authored_entity || lease.entity_id != entity.id) return false;
  if (manager.find_entity(lease.entity_id) == nullptr) return false;
  return lease.frame_token == manager.actor_lease(lease.entity_id);
}

// Doubled braces are fmt's escape for one brace, so spawn index 7 reads `Authored { spawn_index: 7
// }`. The dynamic token is printed in hexadecimal with its 0x prefix.
std::string debug_text(const NativeGroundAllocationOrigin& origin) {
  if (const auto* authored = std::get_if<allocation_origin::Authored>(&origin.value())) {
    return fmt::format("Authored {{ spawn_index: {} }}", authored->spawn_index);
  }
  const auto& lease = std::get<allocation_origin::Dynamic>(origin.value()).allocation;
  return fmt::format("Dynamic {{ allocation_identity: {:#x}, entity_id: {} }}", lease.frame_token, lease.entity_id);
}

// Defined here because the header declares the struct while the ground block is still incomplete,
// and comparing the vectors needs the full type. Nested blocks are compared by value, to any
// depth.
bool operator==(const CaptureTaskBlock& a, const CaptureTaskBlock& b) {
  return a.reason == b.reason && a.inner == b.inner;
}

// Puts in the single element that the box is meant to hold; the block is moved, along with any
// inner block.
NativeGroundActorBlock NativeGroundActorBlock::capture_task(CaptureTaskBlock block) {
  ground_block::CaptureTask boxed;
  boxed.boxed.push_back(std::move(block));
  return {std::move(boxed)};
}

// The mover action's number is the index of its alternative, so reordering those alternatives
// changes the tags. The other numbers are written out and do not depend on the order.
std::uint32_t common_dying_block_tag(const Intro2CommonDyingBlock& block) {
  namespace d = intro2_common_dying::dying_block;
  if (const auto* action = block.get_if<d::MoverAction>()) return static_cast<std::uint32_t>(action->action.index());
  struct Tag {
    std::uint32_t operator()(const d::Terminal&) const { return 13; }
    std::uint32_t operator()(const d::AllocationUnavailable&) const { return 14; }
    std::uint32_t operator()(const d::UnauthenticatedAllocation&) const { return 15; }
    std::uint32_t operator()(const d::Metadata&) const { return 16; }
    std::uint32_t operator()(const d::Runtime&) const { return 17; }
    std::uint32_t operator()(const d::TaskUnavailable&) const { return 18; }
    std::uint32_t operator()(const d::UnsupportedDeathHook&) const { return 19; }
    std::uint32_t operator()(const d::UnsupportedReleaseHook&) const { return 20; }
    std::uint32_t operator()(const d::Constructor&) const { return 21; }
    std::uint32_t operator()(const d::Mover&) const { return 22; }
    std::uint32_t operator()(const d::MoverAdvance&) const { return 23; }
    // Not reached, since a mover action has returned above; std::visit needs an overload for each
    // alternative to compile.
    std::uint32_t operator()(const d::MoverAction&) const { return 0; }
  };
  return std::visit(Tag{}, block.value);
}

// Surface is alternative 0 and has returned by the time the index is used, hence the minus 1.
// Allocation, index 1, gives 24 + 1 - 1 = 24, and BehaviorTransition, index 16, gives 39. A new
// alternative anywhere but at the end shifts the tags after it.
std::uint32_t NativeGroundActorBlock::tag() const {
  if (const auto* surface = get_if<ground_block::Surface>()) return common_dying_block_tag(surface->block);
  constexpr std::uint32_t FIRST_OWN_TAG = 24;
  return FIRST_OWN_TAG + static_cast<std::uint32_t>(value.index()) - 1;
}

namespace {

std::string_view acquisition_kind_name(NativeGroundAcquisitionError::Kind kind) {
  using K = NativeGroundAcquisitionError::Kind;
  switch (kind) {
    case K::CandidateStateUnresolved:
      return "CandidateStateUnresolved";
    case K::CandidateCapabilityUnresolved:
      return "CandidateCapabilityUnresolved";
    case K::RecentRelationUnresolved:
      return "RecentRelationUnresolved";
    case K::SuccessWithoutOutput:
      return "SuccessWithoutOutput";
    case K::HandoffContextUnavailable:
      return "HandoffContextUnavailable";
    case K::NotClass7Variant0:
      return "NotClass7Variant0";
    case K::PursuingStyleUnavailable:
      return "PursuingStyleUnavailable";
    case K::Ade0TopologyUnresolved:
      return "Ade0TopologyUnresolved";
    case K::Ade0SubARuntimeUnavailable:
      return "Ade0SubARuntimeUnavailable";
    case K::Ade0SubFUnsupported:
      return "Ade0SubFUnsupported";
    case K::Ade0AimPrepare:
      return "Ade0AimPrepare";
    case K::Ade0ChasePrepare:
      return "Ade0ChasePrepare";
    case K::Ade0AimAudioUnresolved:
      return "Ade0AimAudioUnresolved";
    // The last kind leaves the switch for the return below, which gives each path a result. A
    // value outside the enumeration would read as this name too.
    case K::Ade0PreludeAudioUnresolved:
      break;
  }
  return "Ade0PreludeAudioUnresolved";
}

std::string_view sub_d_kind_name(SubDStepOutcome::Kind kind) {
  using K = SubDStepOutcome::Kind;
  switch (kind) {
    case K::Applied:
      return "Applied";
    case K::UnsupportedDescriptor:
      return "UnsupportedDescriptor";
    case K::UnresolvedTargetProjection:
      return "UnresolvedTargetProjection";
    case K::UnresolvedClassifierCache:
      return "UnresolvedClassifierCache";
    case K::ClassifierEvidenceMismatch:
      return "ClassifierEvidenceMismatch";
    // Shares the final return in the same way as the acquisition names.
    case K::UnresolvedTerrainHeights:
      break;
  }
  return "UnresolvedTerrainHeights";
}

// One overload for each alternative of the block, so an alternative added without its text fails
// to compile. Errors that have no text of their own here are shown by their number.
struct GroundBlockText {
  std::string operator()(const ground_block::Surface& b) const {
    return fmt::format("Surface({})", intro2_common_dying::debug_text(b.block));
  }
  std::string operator()(const ground_block::Allocation&) const { return "Allocation"; }
  std::string operator()(const ground_block::Graph&) const { return "Graph"; }
  std::string operator()(const ground_block::Metadata&) const { return "Metadata"; }
  std::string operator()(const ground_block::Runtime& b) const { return fmt::format("Runtime(\"{}\")", b.message); }
  std::string operator()(const ground_block::SubDFirstQuery& b) const {
    return fmt::format("SubDFirstQuery {{ origin: {}, seed: {} }}", debug_text(b.origin), b.seed);
  }
  // Only Applied has a meaningful yaw step, so the other kinds print their name alone.
  std::string operator()(const ground_block::SubD& b) const {
    if (b.outcome.kind == SubDStepOutcome::Kind::Applied) {
      return fmt::format("SubD(Applied {{ yaw_step_raw: {} }})", b.outcome.yaw_step_raw);
    }
    return fmt::format("SubD({})", sub_d_kind_name(b.outcome.kind));
  }
  // Prints which alternative the error holds, not its contents.
  std::string operator()(const ground_block::SubH& b) const { return fmt::format("SubH(kind {})", b.error.index()); }
  std::string operator()(const ground_block::Mover& b) const {
    return fmt::format("Mover(kind {})", static_cast<unsigned>(b.block.kind));
  }
  std::string operator()(const ground_block::MoverAction& b) const {
    return fmt::format("MoverAction({})", common_mover::frame_machine::action_name(b.action));
  }
  std::string operator()(const ground_block::MoverAdvance& b) const {
    return fmt::format("MoverAdvance({})", b.error.index() == 0 ? "block" : "protocol");
  }
  // The id is printed only for the three selection kinds, as the others leave it without meaning.
  std::string operator()(const ground_block::Acquisition& b) const {
    if (b.error.is_selection()) {
      return fmt::format("Acquisition(Selection({} {{ id: {} }}))", acquisition_kind_name(b.error.kind), b.error.id);
    }
    return fmt::format("Acquisition({})", acquisition_kind_name(b.error.kind));
  }
  std::string operator()(const ground_block::Aim& b) const { return fmt::format("Aim(\"{}\")", b.error.reason); }
  std::string operator()(const ground_block::Turret& b) const { return fmt::format("Turret(\"{}\")", b.block.reason); }
  std::string operator()(const ground_block::Capture& b) const {
    return fmt::format("Capture(CaptureBlock {{ reason: \"{}\", committed_prefix: {} }})", b.block.reason,
                       b.block.committed_prefix);
  }
  // Handles an empty box although one element is expected, so that printing an error cannot itself
  // fail on `front()`. With an inner block the text nests, as in `CaptureTask("reason", Graph)`.
  std::string operator()(const ground_block::CaptureTask& b) const {
    if (b.boxed.empty()) return "CaptureTask";
    const CaptureTaskBlock& task = b.boxed.front();
    if (task.inner.empty()) return fmt::format("CaptureTask(\"{}\")", task.reason);
    return fmt::format("CaptureTask(\"{}\", {})", task.reason, debug_text(task.inner.front()));
  }
  std::string operator()(const ground_block::BehaviorTransition& b) const {
    return fmt::format("BehaviorTransition {{ class: {}, variant: {} }}", b.class_id, b.variant);
  }
};

}  // namespace

std::string debug_text(const NativeGroundActorBlock& block) { return std::visit(GroundBlockText{}, block.value); }

std::string debug_text(const NativeGroundTerminalSlot& slot) {
  switch (slot.kind()) {
    case NativeGroundTerminalSlot::EMPTY:
      return "Empty";
    case NativeGroundTerminalSlot::COMMON_DYING:
      return fmt::format("CommonDying({})", slot.entity_id());
    // Covers kinds 0 and 1: `record` turns a kind other than 1 into 0, so kind 1 for actor 5 reads
    // `Record1(5)`.
    default:
      return fmt::format("Record{}({})", slot.kind(), slot.entity_id());
  }
}

// The result borrows from the frame context and must not outlive what that refers to. The cache
// and effects pointers come from references and are not null, while the custody is null unless the
// family tick lent one.
CaptureRootContext capture_root_context(const NativeGroundFrameContext& context) {
  return {.task_custody = context.capture_custody,
          .resource_cache = &context.resource_cache,
          .world_fx = &context.world_fx,
          .scheduler_record = context.scheduler_record,
          .word64 = 0,
          .word16 = 0,
          .game_tick = context.game_tick,
          .flag = true};
}

}  // namespace qel_game::native_ground_actor
