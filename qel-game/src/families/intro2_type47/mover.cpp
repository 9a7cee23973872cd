/*
 * Runs one movement frame of a type-47 gunner along one of two paths. Gunners with a native
 * construction record, and those of spawns 11 to 13, go through the shared intro mover, which is
 * handed the entity itself. Slot gunners of spawns 6 to 8 have the frame machine's actions
 * answered here one by one, on a running copy of their state. Either path checks the gunner and
 * its type's records first, then returns a pose, or a tagged block that says what stopped it. The
 * pose is written to the entity by a separate commit at the end.
 */
#include "qel_game/families/intro2_type47/mover.hpp"

#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/actors/frame_time.hpp"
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

// Unwraps two layers: a value may be unknown, or known to be absent. Both come back as null, so a
// caller that must tell them apart has to ask known_value itself.
template <class T>
const T* known_present(const ecs::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// Path A's checks of the slot gunner's type: each of its mover records the
// gunner's, in the order their tags say.
std::optional<MoverBlock> slot_type_refusal(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* m) {
  // The order decides which tag is reported when several things differ. Missing metadata gives 14;
  // tag 13 then covers a wrong entity type (detail 0), an unknown topology (detail 1) and a
  // different topology (detail 2).
  if (m == nullptr) return MoverBlock::of(14);
  if (e.entity_type != 47) return MoverBlock::of(13, 0, e.entity_type);
  const auto* topology = m->topology.known_value();
  if (topology == nullptr) return MoverBlock::of(13, 1, e.entity_type);
  if (*topology != ct::type47_chase_topology()) return MoverBlock::of(13, 2, e.entity_type);
  const auto* steering = m->steering.known_value();
  // Unknown and known-absent steering share tag 15, while a steering record that is present but
  // differs gives 16.
  if (steering == nullptr || !*steering) return MoverBlock::of(15);
  if (**steering != ct::TYPE47_SUB_D) return MoverBlock::of(16);
  // The chase's check of the remaining records names the first that differs.
  if (const auto refused = ct::preflight_ordinary_type47_chase(47, m, 0)) {
    using K = ct::Type47ChaseBlockKind;
    // Only four records have a tag of their own here. Any other refusal falls to 14, the tag also
    // used for missing metadata.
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

// Path B's checks of the authored gunner, its type and its records.
std::optional<MoverBlock> authored_gunner_refusal(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* m) {
  if (m == nullptr) return MoverBlock::of(14);
  // The caller has already seen that the record is present, so it is dereferenced without a test.
  // A new caller must make the same check first.
  const shared_type47::NativeType47Construction& record = *e.native_type47_construction;
  if (!shared_type47::entity_authenticates(record, e)) return MoverBlock::missing("allocation");
  // The variant picks which metadata is expected, so it is used only after the record has been
  // matched to this entity.
  if (!shared_type47::authenticate_gunner_metadata(record.variant, *m)) return MoverBlock::of(14);
  return std::nullopt;
}

// Packs the refusal into one word, the code in the low 16 bits and the yaw step in the high 16.
// Code 3 with a yaw step of 0x0100 gives 0x01000003. The casts to 16 bits keep a negative code
// from spilling into the yaw half.
MoverBlock steering_refused(const common_mover::sub_d::Type9SubDOutcome& steered) {
  return MoverBlock::of(25, std::uint32_t{static_cast<std::uint16_t>(steered.code)} |
                                std::uint32_t{static_cast<std::uint16_t>(steered.yaw_step_raw)} << 16);
}

// The 8 bytes of an error the machine answered an answer with.
std::array<std::uint32_t, 2> error_words(const common_mover::frame_machine::CommonMoverFrameAdvanceError& error) {
  namespace fmach = common_mover::frame_machine;
  namespace p = fmach::protocol;
  // A block brings its own two words and passes through unchanged. A protocol error is packed
  // below instead: its variant index in the first word, a detail in the second.
  if (const auto* block = std::get_if<fmach::CommonMoverFrameBlock>(&error)) return block->words();
  const auto& protocol = std::get<fmach::CommonMoverFrameProtocolError>(error);
  // One is added so that zero can mean no phase was given; a phase whose value is 0 shows as 1.
  const auto phase = [](const auto& actual) {
    return actual ? static_cast<std::uint32_t>(*actual) + 1 : 0u;
  };
  const std::uint32_t detail = std::visit(
      qel_core::Overloaded{
          [&](const p::ExpectedCommitResult& e) {
            // The expected phase sits in the low byte and the actual one starts at bit 8. Expected
            // value 2 with actual value 4 gives 3 | 5 << 8, or 0x0503; with no actual phase the
            // upper part stays zero.
            return (static_cast<std::uint32_t>(e.expected) + 1) | phase(e.actual) << 8;
          },
          [&](const p::ExpectedComponentResult& e) {
            return (static_cast<std::uint32_t>(e.expected) + 1) | phase(e.actual) << 8;
          },
          [](const p::SurfaceKindMismatch& m) {
            return std::uint32_t{m.expected_wave} | std::uint32_t{m.actual_wave} << 8;
          },
          [](const p::MachineBlocked& b) { return b.block.words()[0]; },
          [](const auto&) { return 0u; },
      },
      protocol);
  return {static_cast<std::uint32_t>(protocol.index()), detail};
}

// Maps each outcome of the shared mover to a block. Its caller has already ruled out Completed;
// that arm is there because the visit must cover every alternative.
MoverBlock block_of(const icm::Intro2CommonMoverOutcome& outcome) {
  namespace o = icm::outcome;
  return std::visit(qel_core::Overloaded{
                        [](const o::MoverAction& a) { return MoverBlock::unserved(static_cast<std::uint8_t>(a.action.index())); },
                        [](const o::Metadata&) { return MoverBlock::of(13, 2, 0); },
                        [](const o::Runtime& r) { return MoverBlock::missing(r.message); },
                        // Steering toward ground its owner has not classified yet
                        // is refused as the steering itself refuses it.
                        [](const o::SubDFirstQuery&) {
                          return steering_refused(common_mover::sub_d::Type9SubDOutcome::of(
                              common_mover::sub_d::Type9SubDOutcome::Code::UnresolvedClassifierCache));
                        },
                        [](const o::SubD& d) { return steering_refused(d.outcome); },
                        [](const o::SubH& h) { return MoverBlock::of(27, static_cast<std::uint32_t>(h.error.index())); },
                        [](const o::Mover& m) { return MoverBlock::machine_block(m.block); },
                        [](const o::MoverAdvance& a) {
                          return MoverBlock::refused_answer(static_cast<std::uint32_t>(a.error.index()),
                                                            error_words(a.error));
                        },
                        [](const o::Completed&) { return MoverBlock::of(MoverBlock::MACHINE_BLOCK_TAG); },
                    },
                    outcome);
}

// The frame itself, once the gunner and its type are checked.
std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> run_type47_mover_frame(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random);

std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> run_slot_gunner_frame(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, const wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random);

}  // namespace

// Picks the path by whether the entity carries a native construction record. With one, the spawn
// index is not looked at here; without one, only spawns 6 to 8 are taken and others get tag 22.
// The metadata pointer may be null: both refusal checks test it first, and the frame functions
// dereference it only after those have passed.
std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> evaluate_intro2_type47_entity_common_mover(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  if (e.native_type47_construction) {
    if (const auto refused = authored_gunner_refusal(e, metadata)) return std::unexpected(*refused);
    return run_type47_mover_frame(e, metadata, terrain, visit, target, tracked, random);
  }
  if (e.authored_spawn_index < 6 || e.authored_spawn_index > 8) return blocked(22);
  if (const auto refused = slot_type_refusal(e, metadata)) return std::unexpected(*refused);
  return run_slot_gunner_frame(e, *metadata, terrain, visit, target, tracked, random);
}

// Here a native construction record is a reason to refuse, unlike in the function above, and the
// spawn index must lie in 11 to 13. The type checks are those of the slot gunners, but the frame
// runs through the shared mover as an authored gunner's does.
std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> evaluate_level_one_type47_entity_common_mover(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  if (e.native_type47_construction || e.authored_spawn_index < 11 || e.authored_spawn_index > 13) return blocked(22);
  if (const auto refused = slot_type_refusal(e, metadata)) return std::unexpected(*refused);
  // Spawns 11, 12 and 13 map to cohorts 43, 44 and 45. The range check above must come first, so
  // that the difference stays within 0 to 2.
  const std::uint8_t cohort = static_cast<std::uint8_t>(43 + (e.authored_spawn_index - 11));
  // The aim record must agree with the spawn index and have its ordinary part. The refusal carries
  // the cohort that was expected, not the one found.
  if (!e.type47_aim || e.type47_aim->cohort != cohort || !e.type47_aim->ordinary) return blocked(22, cohort);
  return run_type47_mover_frame(e, metadata, terrain, visit, target, tracked, random);
}

namespace {

std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> run_type47_mover_frame(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  // Records that are absent, marked empty or without a runtime cannot steer, so the frame is
  // refused before anything is copied or moved. A family of 0 gets the same tag just below.
  if (!e.type47_sub_d || e.type47_sub_d->family == shared_type47::TYPE47_SUB_D_EMPTY || !e.type47_sub_d->runtime_set) {
    return blocked(22);
  }
  if (e.type47_sub_d->family == 0) return blocked(22);
  // An authored gunner arrives here without having passed slot_type_refusal, so the topology is
  // tested again; the context below dereferences it. The metadata pointer itself was proved
  // non-null by both callers.
  const auto* topology = metadata->topology.known_value();
  if (topology == nullptr || *topology != ct::type47_chase_topology()) return blocked(13, 2);
  if (known_present(metadata->sub_h_descriptor) == nullptr) return missing("required Sub-H descriptor");
  // The limbs need both the type's descriptor and this entity's own allocation, and each has its
  // own text when missing.
  const auto* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr || !*chain) return missing("Sub-H allocation");
  // The frame runs on copies of the gunner's Sub-D records, which go back
  // into it however the frame ends.
  shared_type47::Type47SubDRecords held = *e.type47_sub_d;
  // Movement and steering both get the visit's prefix step, so they advance by the same time. The
  // target is passed by pointer, which is why this path takes it as non-const while the slot path
  // takes it const.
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
      // Out of view the gunner's frame dispatches no limbs.
      .restricted_dispatch = visit.same_pass != 0,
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
  // The pose is read from the entity after the run, where the slot path reads it from its running
  // copy. No drive runtime is given here, so that field keeps its default.
  return Intro2Type47MoverPose{e.position_raw(), e.velocity_raw(), icm::wrapping_heading_word(e.heading),
                               completed->completed};
}

namespace fmach = common_mover::frame_machine;

// A slot gunner's steering runs only for the cohorts of spawns 6 to 8.
constexpr std::uint8_t FIRST_SLOT_COHORT = 6;
constexpr std::uint8_t LAST_SLOT_COHORT = 8;

// Path A's answers. The frame moves its own copy of the gunner's state,
// which reaches the gunner only through the pose its caller commits; the
// steering alone writes into the gunner, into its Sub-D records in place.
class SlotGunnerFrame {
 public:
  using Answer = std::expected<fmach::CommonMoverFrameResult, MoverBlock>;

  // The basis is copied, because steering replaces it during the frame. The running snapshot is
  // held by reference, because run_slot_gunner_frame reads the final pose from it. The other
  // arguments are held by reference too and must outlive this object.
  SlotGunnerFrame(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata,
                  const qel_formats::terrain::TerrainGrid& terrain, const Intro2Type47VisitInput& visit,
                  const wander_near_location::WanderNearPrivateState& target,
                  const std::optional<hover::HoverBasis>& basis, fmach::CommonMoverFrameSnapshot& running)
      : e_(e), metadata_(metadata), terrain_(terrain), visit_(visit), target_(target), basis_(basis),
        running_(running) {}

  // Clears last_ before each action. Only the prelude and limb handlers set it again, so once the
  // frame stops it tells which kind of answer was given last.
  Answer operator()(const fmach::CommonMoverFrameAction& a) {
    last_ = Answered::Other;
    return std::visit([&](const auto& act) { return perform(act); }, a);
  }

  // The tag of an answer the machine refused as out of order, by what was
  // answered.
  std::uint8_t refused_answer_tag() const {
    // last_ still describes the answer the machine turned down, since only the next action would
    // reset it.
    switch (last_) {
      case Answered::TargetPrelude: return 22;
      case Answered::Limbs: return 26;
      case Answered::Other: break;
    }
    return 23;
  }

 private:
  enum class Answered : std::uint8_t { TargetPrelude, Limbs, Other };

  static std::unexpected<MoverBlock> refused(std::uint8_t tag, std::uint32_t detail = 0) {
    return std::unexpected(MoverBlock::of(tag, detail));
  }
  // The snapshot is copied into the result as it stands, so a handler must finish its writes to
  // running_ before it calls this.
  fmach::result::CommitResult committed(fmach::CommonMoverFrameCommitPhase phase) const { return {phase, running_}; }

  // Only the drive and the heading and roll are taken from the prelude: the
  // slot gunner keeps its wander target and its Sub-D runtime as they are.
  Answer perform(const fmach::action::CommitTargetPrelude& act) {
    last_ = Answered::TargetPrelude;
    // A plan whose drive state is MISSING leaves the running drive as it was. Heading and roll are
    // taken in either case.
    if (act.plan.sub_a_runtime.state != common_mover::target_prelude::sub_a_state::MISSING) {
      running_.set_sub_a_runtime(act.plan.sub_a_runtime);
    }
    running_.heading_raw = act.plan.heading_raw;
    running_.roll_raw = act.plan.roll_raw;
    return committed(fmach::CommonMoverFrameCommitPhase::TargetPrelude);
  }

  Answer perform(const fmach::action::InvokeSubD&) {
    // Held by reference, so the runtime advances inside the gunner when the steering is applied
    // below. Nothing in this class takes that back if a later step of the frame is refused.
    auto& records = e_.type47_sub_d;
    if (!records || records->family == shared_type47::TYPE47_SUB_D_EMPTY || records->family == 0 ||
        records->cohort < FIRST_SLOT_COHORT || records->cohort > LAST_SLOT_COHORT) {
      return refused(22);
    }
    // This tag differs from the one above so that records which exist but have no runtime yet can
    // be told from records that do not fit a slot gunner at all.
    if (!records->runtime_set) return refused(23);
    // The basis is empty when the entity's physical body matrix is nonzero. Without its lateral
    // and forward axes the target cannot be placed relative to the body, so the steering is
    // refused.
    if (!basis_) return refused(24);
    namespace state = common_mover::target_prelude::sub_a_state;
    // A drive that is missing or unresolved has no scale to read, so the evidence is built with a
    // scale of 1 instead.
    const bool no_drive = running_.sub_a_state == state::MISSING || running_.sub_a_state == state::UNRESOLVED;
    const auto& steering = ct::TYPE47_SUB_D;
    const auto evidence = records->owner.evidence_for_frame_with_descriptor(
        steering, terrain_, running_.position_raw, target_.target_position_raw, basis_->lateral, basis_->forward,
        no_drive ? 1 : running_.sub_a_drive_scale);
    const auto steered =
        common_mover::sub_d::apply_type9_sub_d(steering, records->runtime, evidence, visit_.prefix_step, visit_.prefix_step);
    if (steered.code != common_mover::sub_d::Type9SubDOutcome::Code::Applied) {
      return std::unexpected(steering_refused(steered));
    }
    // The yaw step is subtracted, and the cast wraps the result to 16 bits: heading 0x0010 less a
    // step of 0x0020 gives 0xFFF0.
    running_.heading_raw = static_cast<std::uint16_t>(running_.heading_raw - steered.yaw_step_raw);
    // The body turns with the steering: upright, about the gunner's own roll.
    basis_ = hover::HoverBasis::from_angle_words(running_.heading_raw, 0, static_cast<std::uint16_t>(e_.attitude >> 16));
    // All three axes are replaced together with the heading, so the machine's later steps see one
    // consistent body. The basis is stored as well, so another steering action in this frame would
    // start from the turned body.
    running_.support_axis_q31 = basis_->up;
    running_.lateral_axis_q31 = basis_->lateral;
    running_.drive_axis_q31 = basis_->forward;
    return fmach::result::SubDResult{steered.yaw_step_raw, running_};
  }

  Answer perform(const fmach::action::InvokeComponent& act) {
    // Only the limb phase is served; a request for any other component phase is refused with 23.
    if (act.phase != common_mover::component_dispatch::CommonMoverDispatchPhase::SubH) return refused(23);
    last_ = Answered::Limbs;
    auto* chain = e_.sub_h_runtime.known_value();
    if (chain == nullptr || !*chain) return refused(26);
    // The type's limbs were checked as the gunner's six before the frame began.
    const auto cues = (*chain)->update(**metadata_.sub_h_descriptor.known_value(),
                                       static_cast<std::int32_t>(frame_time::clamp_frame_micros(act.elapsed_micros)));
    // A failed update gives 27 with the index of its error. A good update that raised cues is
    // refused with 28, since the answer below passes on only the phase and the snapshot.
    if (!cues) return refused(27, static_cast<std::uint32_t>(cues.error().index()));
    if (!cues->empty()) return refused(28);
    return fmach::result::ComponentResult{act.phase, running_};
  }

  Answer perform(const fmach::action::SampleSubCSurface& act) {
    // Only terrain is sampled here. The request turns the wave surface on for any nonzero surface
    // mode of the lift, so a sample asked for under such a mode ends the frame with 29.
    if (act.use_wave_surface) return refused(29);
    // The casts keep the low 16 bits of each coordinate, so 0x10005 samples at 0x0005.
    return fmach::result::SubCSurfaceSample{common_mover::sub_c::sample_sub_c_world_surface(
        terrain_, static_cast<std::uint16_t>(act.point_raw[0]), static_cast<std::uint16_t>(act.point_raw[1]), 0,
        2)};
  }

  // Of the three motion commits this is the one that moves the gunner; those of Sub-A and Sub-B
  // change the velocity alone.
  Answer perform(const fmach::action::CommitSubC& act) {
    running_.position_raw = act.position_raw;
    running_.velocity_raw = act.velocity_raw;
    return committed(fmach::CommonMoverFrameCommitPhase::SubC);
  }
  Answer perform(const fmach::action::CommitSubA& act) {
    running_.velocity_raw = act.velocity_raw;
    return committed(fmach::CommonMoverFrameCommitPhase::SubA);
  }
  Answer perform(const fmach::action::CommitSubB& act) {
    running_.velocity_raw = act.velocity_raw;
    return committed(fmach::CommonMoverFrameCommitPhase::SubB);
  }

  // The post-steering writes, the corrections and every other action.
  template <class Other>
  Answer perform(const Other&) {
    // Overload resolution prefers the exact handlers above, so the template takes only actions
    // that have none. A new action type would therefore still compile and be refused with 23 when
    // it first turns up.
    return refused(23);
  }

  entity::Entity& e_;
  const ecs::EntityTypeRuntimeMetadata& metadata_;
  const qel_formats::terrain::TerrainGrid& terrain_;
  const Intro2Type47VisitInput& visit_;
  const wander_near_location::WanderNearPrivateState& target_;
  std::optional<hover::HoverBasis> basis_;  // none while the body's basis is unpublished
  fmach::CommonMoverFrameSnapshot& running_;
  Answered last_ = Answered::Other;
};

std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> run_slot_gunner_frame(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid& terrain,
    const Intro2Type47VisitInput& visit, const wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  const std::uint16_t heading = icm::wrapping_heading_word(e.heading);
  std::optional<hover::HoverBasis> basis;
  // With a nonzero matrix the basis stays empty and any steering action is refused with 24.
  // Otherwise the entity's own body basis is used, and only when it has none do the angles count:
  // an attitude of 0x00200010 gives 0x0010 as the second angle and 0x0020 as the third.
  if (e.physical_body_matrix == 0) {
    basis = e.body_basis.value_or(hover::HoverBasis::from_angle_words(
        heading, static_cast<std::uint16_t>(e.attitude), static_cast<std::uint16_t>(e.attitude >> 16)));
  }
  // The slot gunner's drive, lift and steering are the gunner's fixed
  // records, as its checks have just found them.
  const auto& lift = **metadata.lift.known_value();
  // The lift's raw modes become plain switches, on for any nonzero value. Dispatch is not
  // restricted here whatever visit.same_pass holds, unlike in the shared mover's frame.
  fmach::CommonMoverFrameRequest request{.sub_b_descriptor = **metadata.lateral_correction.known_value(),
                                         .sub_a_descriptor = **metadata.propulsion.known_value(),
                                         .steering_divisor_raw = ct::TYPE47_SUB_D.steering_divisor_raw,
                                         .couple_yaw_into_roll_raw = ct::TYPE47_SUB_D.couple_yaw_into_roll_raw != 0,
                                         .sub_c_descriptor = lift,
                                         .use_wave_surface = lift.surface_mode_raw != 0,
                                         .sub_c_offset_sample_point = lift.offset_sample_raw != 0,
                                         .controlled_entity_handle = e.id,
                                         .elapsed_micros = visit.prefix_step,
                                         .topology = ct::type47_chase_topology(),
                                         .restricted_dispatch = false,
                                         .target_context_available = true,
                                         // The machine starts without the body's basis; the steering reads it.
                                         .snapshot = icm::entity_snapshot(e, hover::HoverBasis{},
                                                                          entity::raw_position(e), heading),
                                         .tracked_target = fmach::CommonMoverTrackedTarget{target, tracked}};
  // Starts from the same snapshot the request carries, so the handlers and the machine agree at
  // the outset. Later answers hand the changed copy back to keep them in step.
  fmach::CommonMoverFrameSnapshot running = request.snapshot;
  SlotGunnerFrame perform(e, metadata, terrain, visit, target, basis, running);
  // A slot gunner's frame has no bound of its own: it is cut off where any
  // frame that does not end is.
  constexpr std::uint32_t ROUNDS = 1024;
  std::expected<fmach::CommonMoverFrameOutcome, MoverBlock> driven;
  // A script in the visit takes the machine's place, with the same request, handlers and round
  // limit, but it is not given the random stream. With either one, a failure to start becomes a
  // machine block before any handler has run.
  if (visit.script != nullptr) {
    if (auto started = visit.script->start(request); !started) {
      return std::unexpected(MoverBlock::machine_block(started.error()));
    }
    driven = fmach::drive_common_mover_frame(*visit.script, perform, ROUNDS);
  } else {
    auto machine =
        fmach::CommonMoverFrameMachine::start(request, common_mover::target_prelude::TargetPreludeRandom::reference(random));
    if (!machine) return std::unexpected(MoverBlock::machine_block(machine.error()));
    driven = fmach::drive_common_mover_frame(*machine, perform, ROUNDS);
  }
  // An error at this level is a refusal by one of the handlers and already has its tag. Trouble on
  // the machine's side arrives as an outcome kind instead and is sorted out below.
  if (!driven) return std::unexpected(driven.error());
  using Kind = fmach::CommonMoverFrameOutcome::Kind;
  switch (driven->kind) {
    // Ending at the prelude is a good frame too: a pose is returned for both, and only its
    // completion flag tells them apart.
    case Kind::Complete:
    case Kind::EndedAtPrelude:
      break;
    case Kind::Blocked:
      return std::unexpected(MoverBlock::machine_block(driven->block));
    case Kind::Advance:
      // A block brings its own words and is passed on whole. Otherwise the machine found the
      // answer out of order, and only a tag chosen by the last kind of answer is reported.
      if (const auto* block = std::get_if<fmach::CommonMoverFrameBlock>(&driven->advance)) {
        return std::unexpected(MoverBlock::machine_block(*block));
      }
      return blocked(perform.refused_answer_tag());
    // Reached when the 1024 rounds are used up without an end; no pose is returned, though
    // steering may already have advanced the Sub-D runtime.
    case Kind::OutOfResumes:
      return missing("01430 did not terminate");
  }
  const auto& p = running.position_raw;
  // The first and last coordinates keep only their low 16 bits and so wrap, while the middle one
  // is passed as it is. The completion flag is false for a frame that ended at the prelude.
  return Intro2Type47MoverPose{
      entity::RawPosition{static_cast<std::uint16_t>(p[0]), p[1], static_cast<std::uint16_t>(p[2])}.packed(),
      entity::pack_raw_velocity(running.velocity_raw), running.heading_raw, driven->kind == Kind::Complete,
      running.sub_a_runtime()};
}

}  // namespace

// Writes a pose into the entity, with the heading turned from its 16-bit word back into radians.
// For a slot gunner this is the step that makes the frame's movement take effect: if the pose is
// dropped, position, velocity and heading stay as they were. After a frame of the shared mover it
// writes back motion that was read from the entity itself.
void commit_intro2_type47_mover_pose(entity::Entity& e, const Intro2Type47MoverPose& pose) {
  e.set_motion_raw(pose.position_raw, pose.velocity_raw);
  e.heading = hover::radians_from_heading_word(pose.heading_word);
  icm::commit_sub_a_runtime(e, pose.sub_a);
}

}  // namespace qel_game::intro2_type47
