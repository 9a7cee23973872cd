#include "qel_game/families/intro2_type47/mover.hpp"

#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/shared_type47/publication.hpp"

namespace qel_game::intro2_type47 {

namespace {

namespace icm = intro2_common_mover;
namespace ecs = entity_collision_state;
namespace ct = chase_target;
using MoverBlock = Intro2Type47CommonMoverBlock;

std::unexpected<MoverBlock> blocked(std::uint8_t tag, std::uint32_t detail = 0) { return std::unexpected(MoverBlock::of(tag, detail)); }
std::unexpected<MoverBlock> missing(std::string_view text) { return std::unexpected(MoverBlock::missing(text)); }

template <class T>
const T* known_present(const ecs::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// Path A's checks of the slot gunner's type: each of its mover records the
// gunner's, in the order their tags say.
std::optional<MoverBlock> slot_type_refusal(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* m) {
  if (m == nullptr) return MoverBlock::of(14);
  if (e.entity_type != 47) return MoverBlock::of(13, 0, e.entity_type);
  const auto* topology = m->topology.known_value();
  if (topology == nullptr) return MoverBlock::of(13, 1, e.entity_type);
  if (*topology != ct::type47_chase_topology()) return MoverBlock::of(13, 2, e.entity_type);
  const auto* steering = m->steering.known_value();
  if (steering == nullptr || !*steering) return MoverBlock::of(15);
  if (**steering != ct::TYPE47_SUB_D) return MoverBlock::of(16);
  // The chase's check of the remaining records names the first that differs.
  if (const auto refused = ct::preflight_ordinary_type47_chase(47, m, 0)) {
    using K = ct::Type47ChaseBlockKind;
    switch (refused->kind) {
      case K::UnexpectedSubA: return MoverBlock::of(17);
      case K::UnexpectedSubB: return MoverBlock::of(18);
      case K::UnexpectedSubC: return MoverBlock::of(19);
      case K::UnexpectedSubH: return MoverBlock::of(20);
      default: return MoverBlock::of(14);
    }
  }
  return std::nullopt;
}

std::optional<MoverBlock> slot_gunner_refusal(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* m) {
  if (e.authored_spawn_index < 6 || e.authored_spawn_index > 8) return MoverBlock::of(22);
  return slot_type_refusal(e, m);
}

// Path B's checks of the authored gunner, its type and its records.
std::optional<MoverBlock> authored_gunner_refusal(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* m) {
  if (m == nullptr) return MoverBlock::of(14);
  const shared_type47::NativeType47Construction& record = *e.native_type47_construction;
  if (!shared_type47::entity_authenticates(record, e)) return MoverBlock::missing("allocation");
  if (!shared_type47::authenticate_gunner_metadata(record.variant, *m)) return MoverBlock::of(14);
  return std::nullopt;
}

MoverBlock block_of(const icm::Intro2CommonMoverOutcome& outcome) {
  namespace o = icm::outcome;
  return std::visit(qel_core::Overloaded{
                        [](const o::MoverAction& a) { return MoverBlock::unserved(static_cast<std::uint8_t>(a.action.index())); },
                        [](const o::Metadata&) { return MoverBlock::of(13, 2, 0); },
                        [](const o::Runtime& r) { return MoverBlock::missing(r.message); },
                        [](const o::SubDFirstQuery& q) { return MoverBlock::of(22, q.stagger_counter); },
                        [](const o::SubD& d) {
                          return MoverBlock::of(25, std::uint32_t{static_cast<std::uint16_t>(d.outcome.code)} |
                                                   std::uint32_t{static_cast<std::uint16_t>(d.outcome.yaw_step_raw)} << 16);
                        },
                        [](const o::SubH& h) { return MoverBlock::of(27, static_cast<std::uint32_t>(h.error.index())); },
                        [](const o::Mover& m) { return MoverBlock::of(21, m.block.words()[0]); },
                        [](const o::MoverAdvance& a) { return MoverBlock::of(32, static_cast<std::uint32_t>(a.error.index())); },
                        [](const o::Completed&) { return MoverBlock::of(21); },
                    },
                    outcome);
}

// The frame itself, once the gunner and its type are checked.
std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> run_type47_mover_frame(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random);

}  // namespace

std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> evaluate_intro2_type47_entity_common_mover(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  const bool authored = e.native_type47_construction.has_value();
  if (const auto refused = authored ? authored_gunner_refusal(e, metadata) : slot_gunner_refusal(e, metadata)) {
    return std::unexpected(*refused);
  }
  return run_type47_mover_frame(e, metadata, terrain, visit, target, tracked, random);
}

std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> evaluate_level_one_type47_entity_common_mover(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  if (e.native_type47_construction || e.authored_spawn_index < 11 || e.authored_spawn_index > 13) return blocked(22);
  if (const auto refused = slot_type_refusal(e, metadata)) return std::unexpected(*refused);
  const std::uint8_t cohort = static_cast<std::uint8_t>(43 + (e.authored_spawn_index - 11));
  if (!e.type47_aim || e.type47_aim->cohort != cohort || !e.type47_aim->ordinary) return blocked(22, cohort);
  return run_type47_mover_frame(e, metadata, terrain, visit, target, tracked, random);
}

namespace {

std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> run_type47_mover_frame(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  if (!e.type47_sub_d || e.type47_sub_d->family == shared_type47::TYPE47_SUB_D_EMPTY || !e.type47_sub_d->runtime_set) {
    return blocked(22);
  }
  if (e.type47_sub_d->family == 0) return blocked(22);
  const auto* topology = metadata->topology.known_value();
  if (topology == nullptr || *topology != ct::type47_chase_topology()) return blocked(13, 2);
  if (known_present(metadata->sub_h_descriptor) == nullptr) return missing("required Sub-H descriptor");
  const auto* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr || !*chain) return missing("Sub-H allocation");
  // The frame runs on copies of the gunner's Sub-D records, which go back
  // into it however the frame ends.
  shared_type47::Type47SubDRecords held = *e.type47_sub_d;
  const icm::Intro2CommonMoverContext frame{
      .wave_clock = std::nullopt,  // the gunner never samples the waves: a wave request is refused
      .lookup = tracked,
      .metadata = *metadata,
      .terrain = terrain,
      .sub_d_runtime = held.runtime,
      .sub_d_owner = held.owner,
      .kl_components = nullptr,
      .target = &target,
      .elapsed_micros = visit.prefix_step,
      .sub_d_time_micros = visit.prefix_step,
      .topology = *topology,
      .restricted_dispatch = false,
      .cues_allowed = false,
      .cues_to_sub_h_runtime = false,
      .wrapping_heading_word = true,
      .script = visit.script,
  };
  const icm::Intro2CommonMoverOutcome moved = icm::run_intro2_common_mover(e, frame, random);
  held.runtime_set = true;
  e.type47_sub_d = held;
  const auto* completed = std::get_if<icm::outcome::Completed>(&moved);
  if (completed == nullptr) return std::unexpected(block_of(moved));
  return Intro2Type47MoverPose{e.position_raw(), e.velocity_raw(), icm::wrapping_heading_word(e.heading),
                               completed->completed};
}

}  // namespace

void commit_intro2_type47_mover_pose(entity::Entity& e, const Intro2Type47MoverPose& pose) {
  e.set_motion_raw(pose.position_raw, pose.velocity_raw);
  e.heading = hover::radians_from_heading_word(pose.heading_word);
}

}  // namespace qel_game::intro2_type47
