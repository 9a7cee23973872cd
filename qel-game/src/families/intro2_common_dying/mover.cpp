#include "qel_game/families/intro2_common_dying/mover.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type30/type30_runtime.hpp"

namespace qel_game::intro2_common_dying::mover {

namespace {

namespace fmach = common_mover::frame_machine;
namespace act = fmach::action;
namespace res = fmach::result;
using Block = Intro2CommonDyingBlock;
using fmach::CommonMoverDispatchPhase;
using fmach::CommonMoverFrameAction;
using fmach::CommonMoverFrameCommitPhase;
using fmach::CommonMoverFrameResult;
using fmach::CommonMoverFrameSnapshot;

template <class T>
const T* dying_present(const entity_collision_state::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

using Answer = std::expected<CommonMoverFrameResult, Block>;

// Serves the planned frame's actions on copies of the actor's state.
class PlannedPerformer {
 public:
  PlannedPerformer(std::uint32_t actor_id, const sub_h_external_frame::SubHExternalFrameDescriptor& limbs_descriptor,
                   const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t wave_clock, bool world_wave,
                   sub_h_external_frame::SubHRuntimeState& limbs, CommonMoverFrameSnapshot& snapshot)
      : actor_id_(actor_id),
        limbs_descriptor_(limbs_descriptor),
        terrain_(terrain),
        wave_clock_(wave_clock),
        world_wave_(world_wave),
        limbs_(limbs),
        snapshot_(snapshot) {}

  Answer operator()(const CommonMoverFrameAction& a) {
    CommonMoverFrameSnapshot& s = snapshot_;
    if (const auto* component = std::get_if<act::InvokeComponent>(&a)) {
      if (component->phase != CommonMoverDispatchPhase::SubH || component->controlled_entity_handle != actor_id_) {
        return std::unexpected(Block{dying_block::MoverAction{a}});
      }
      auto cues = limbs_.update(
          limbs_descriptor_, static_cast<std::int32_t>(frame_time::clamp_frame_micros(component->elapsed_micros)));
      if (!cues) return std::unexpected(Block::runtime("Sub-H update"));
      if (!cues->empty()) return std::unexpected(Block::runtime("disabled Sub-H emitted cues"));
      return res::ComponentResult{CommonMoverDispatchPhase::SubH, s};
    }
    if (const auto* sample = std::get_if<act::SampleSubCSurface>(&a)) {
      const std::uint8_t mode = !sample->use_wave_surface ? 2 : world_wave_ ? 1 : 0;
      return res::SubCSurfaceSample{common_mover::sub_c::sample_sub_c_world_surface(
          terrain_, static_cast<std::uint16_t>(sample->point_raw[0]), static_cast<std::uint16_t>(sample->point_raw[1]),
          wave_clock_, mode)};
    }
    if (const auto* lift = std::get_if<act::CommitSubC>(&a)) {
      s.position_raw = lift->position_raw;
      s.velocity_raw = lift->velocity_raw;
      return res::CommitResult{CommonMoverFrameCommitPhase::SubC, s};
    }
    if (const auto* drive = std::get_if<act::CommitSubA>(&a)) {
      s.velocity_raw = drive->velocity_raw;
      return res::CommitResult{CommonMoverFrameCommitPhase::SubA, s};
    }
    if (const auto* lateral = std::get_if<act::CommitSubB>(&a)) {
      s.velocity_raw = lateral->velocity_raw;
      return res::CommitResult{CommonMoverFrameCommitPhase::SubB, s};
    }
    return std::unexpected(Block{dying_block::MoverAction{a}});
  }

 private:
  std::uint32_t actor_id_;
  const sub_h_external_frame::SubHExternalFrameDescriptor& limbs_descriptor_;
  const qel_formats::terrain::TerrainGrid& terrain_;
  std::uint32_t wave_clock_;
  bool world_wave_;
  sub_h_external_frame::SubHRuntimeState& limbs_;
  CommonMoverFrameSnapshot& snapshot_;
};

// The K/L actors' dying frame shape: A to E, H, K and L.
bool native_kl_topology(const entity_collision_state::CommonMoverComponentTopology& t) {
  return t.sub_a && t.sub_b && t.sub_c && t.sub_d && t.sub_e && t.sub_h && t.sub_k && t.sub_l && !t.sub_f &&
         !t.sub_g && !t.sub_i && !t.sub_j && !t.sub_m && !t.sub_n && !t.sub_o;
}

// The living K/L frame's outcome as the dying frame names it.
std::expected<void, Block> retained_outcome(const intro2_common_mover::Intro2CommonMoverOutcome& moved) {
  namespace o = intro2_common_mover::outcome;
  if (const auto* done = std::get_if<o::Completed>(&moved)) {
    if (done->completed) return {};
    return std::unexpected(Block::runtime("null-target mover returned zero"));
  }
  if (const auto* r = std::get_if<o::Runtime>(&moved)) return std::unexpected(Block::runtime(r->message));
  if (std::holds_alternative<o::SubDFirstQuery>(moved) || std::holds_alternative<o::SubD>(moved)) {
    return std::unexpected(Block::runtime("null-target mover entered Sub-D"));
  }
  if (std::holds_alternative<o::SubH>(moved)) return std::unexpected(Block::runtime("Sub-H update"));
  if (const auto* m = std::get_if<o::Mover>(&moved)) return std::unexpected(Block{dying_block::Mover{m->block}});
  if (const auto* a = std::get_if<o::MoverAdvance>(&moved)) {
    return std::unexpected(Block{dying_block::MoverAdvance{a->error}});
  }
  if (const auto* a = std::get_if<o::MoverAction>(&moved)) {
    return std::unexpected(Block{dying_block::MoverAction{a->action}});
  }
  return std::unexpected(Block::metadata("native K/L topology"));
}

}  // namespace

std::expected<MoverPlan, Block> plan_mover(const entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& m,
                                           const hover::HoverBasis& basis,
                                           const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t step_micros,
                                           std::uint32_t wave_clock, bool world_wave,
                                           const CommonDyingFamilyChecks& checks) {
  PlannedMoverStorage storage;
  auto done = plan_mover_in_place(actor, m, basis, terrain, step_micros, wave_clock, world_wave, storage, checks);
  if (!done) return std::unexpected(std::move(done.error()));
  return MoverPlan{std::move(storage.sub_h), storage.request.snapshot};
}

std::expected<void, Block> plan_mover_in_place(const entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& m,
                                               const hover::HoverBasis& basis,
                                               const qel_formats::terrain::TerrainGrid& terrain,
                                               std::uint32_t step_micros, std::uint32_t wave_clock, bool world_wave,
                                               PlannedMoverStorage& storage, const CommonDyingFamilyChecks& checks) {
  if (auto fits = authenticate_components(actor, m, checks); !fits) return std::unexpected(std::move(fits.error()));
  return plan_fitted_mover_in_place(actor, m, basis, entity::raw_position(actor),
                                    hover::saturating_heading_word_from_radians(actor.heading), terrain, step_micros,
                                    wave_clock, world_wave, storage);
}

std::expected<void, Block> plan_fitted_mover_in_place(const entity::Entity& actor,
                                                      const entity::EntityTypeRuntimeMetadata& m,
                                                      const hover::HoverBasis& basis,
                                                      const entity::RawPosition& position, std::uint16_t heading_raw,
                                                      const qel_formats::terrain::TerrainGrid& terrain,
                                                      std::uint32_t step_micros, std::uint32_t wave_clock,
                                                      bool world_wave, PlannedMoverStorage& storage) {
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
  const auto* sub_a = dying_present(m.propulsion);
  if (sub_a == nullptr) return std::unexpected(Block::metadata("Sub-A descriptor"));
  const auto* sub_b = dying_present(m.lateral_correction);
  if (sub_b == nullptr) return std::unexpected(Block::metadata("Sub-B descriptor"));
  const auto* sub_c = dying_present(m.lift);
  if (sub_c == nullptr) return std::unexpected(Block::metadata("Sub-C descriptor"));
  const auto* limbs_descriptor = dying_present(m.sub_h_descriptor);
  const auto* limbs = dying_present(actor.sub_h_runtime);
  if (limbs_descriptor == nullptr || limbs == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
  if (limbs->enabled) return std::unexpected(Block::runtime("class12 Sub-H must be disabled"));

  // Every field of the kept request is written afresh.
  fmach::CommonMoverFrameRequest& request = storage.request;
  request.sub_b_descriptor = *sub_b;
  request.sub_a_descriptor = *sub_a;
  request.steering_divisor_raw = 0;
  request.couple_yaw_into_roll_raw.reset();
  request.sub_c_descriptor = *sub_c;
  request.use_wave_surface = sub_c->surface_mode_raw != 0;
  request.sub_c_offset_sample_point = sub_c->offset_sample_raw != 0;
  request.controlled_entity_handle = actor.id;
  request.elapsed_micros = step_micros;
  request.topology = *topology;
  request.restricted_dispatch = false;
  request.target_context_available = false;
  request.tracked_target.reset();
  // The actor's state, in the given basis, with no entity for the corrections.
  // No frame writes other fields of the kept snapshot than these (its commits
  // change the position and velocity): the others keep the values the
  // storage was built with.
  CommonMoverFrameSnapshot& snapshot = request.snapshot;
  intro2_common_mover::write_entity_snapshot(actor, basis, position, heading_raw, snapshot);
  snapshot.entity_present = false;
  // Copied before the machine reads the request: the request's words, just
  // written, are then in the cache when it does.
  storage.sub_h = *limbs;
  auto machine = fmach::CommonMoverFrameMachine::start(
      request, common_mover::target_prelude::TargetPreludeRandom::dying_planned_mover());
  if (!machine) return std::unexpected(Block{dying_block::Mover{machine.error()}});
  // The actions move the state where the machine keeps it, which no answer
  // then copies; the request's snapshot takes the motion once the frame is
  // done.
  PlannedPerformer perform(actor.id, *limbs_descriptor, terrain, wave_clock, world_wave, storage.sub_h,
                           machine->state_in_place());
  auto driven = fmach::drive_common_mover_frame(*machine, perform, PLANNED_MOVER_RESUMES);
  if (!driven) return std::unexpected(std::move(driven.error()));
  using Kind = fmach::CommonMoverFrameOutcome::Kind;
  switch (driven->kind) {
    case Kind::Complete:
      // The frame's commits move the position and the velocity alone.
      snapshot.position_raw = machine->snapshot().position_raw;
      snapshot.velocity_raw = machine->snapshot().velocity_raw;
      return {};
    case Kind::EndedAtPrelude:
      return std::unexpected(Block::runtime("null-target mover returned zero"));
    case Kind::Blocked:
      return std::unexpected(Block{dying_block::Mover{driven->block}});
    case Kind::Advance:
      return std::unexpected(Block{dying_block::MoverAdvance{driven->advance}});
    case Kind::OutOfResumes:
      break;
  }
  return std::unexpected(Block::runtime("null-target mover did not terminate"));
}

std::expected<void, Block> run_retained_kl_mover(entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& m,
                                                 const qel_formats::terrain::TerrainGrid& terrain,
                                                 std::uint32_t step_micros, std::uint32_t frame_micros,
                                                 std::uint32_t wave_clock, const CommonDyingFamilyChecks& checks) {
  if (auto fits = authenticate_components(actor, m, checks); !fits) return std::unexpected(std::move(fits.error()));
  if (!native_type30::allocation_authenticates(actor)) return std::unexpected(Block::unauthenticated_allocation());
  const auto* limbs = dying_present(actor.sub_h_runtime);
  if (limbs == nullptr || limbs->enabled) return std::unexpected(Block::runtime("class12 Sub-H must be disabled"));
  if (!actor.type30_runtime) qel_core::fatal_stop("internal error: entered unreachable code");

  // The runtime is lent to the frame and comes back on every way out.
  std::optional<native_type30::Type30Runtime> lent = std::move(actor.type30_runtime);
  actor.type30_runtime.reset();
  struct GiveBack {
    entity::Entity& actor;
    std::optional<native_type30::Type30Runtime>& lent;
    ~GiveBack() { actor.type30_runtime = std::move(lent); }
  } give_back{actor, lent};

  const auto* topology = m.topology.known_value();
  if (topology == nullptr || !native_kl_topology(*topology)) {
    return std::unexpected(Block::metadata("native K/L topology"));
  }
  if (!actor.kl_mover || !actor.kl_mover->authenticates(m)) {
    return std::unexpected(Block::runtime("Sub-K/L allocation or variable bindings"));
  }
  if (dying_present(m.propulsion) == nullptr) return std::unexpected(Block::runtime("required component descriptor"));
  if (dying_present(m.lateral_correction) == nullptr) return std::unexpected(Block::runtime("Sub-B descriptor"));
  if (dying_present(m.lift) == nullptr) return std::unexpected(Block::runtime("Sub-C descriptor"));
  if (dying_present(m.steering) == nullptr) return std::unexpected(Block::runtime("required component descriptor"));
  if (actor.physical_body_matrix != 0) return std::unexpected(Block::runtime("physical basis"));

  // Without a target the frame draws nothing: the generator lent here is a
  // copy that nothing reads.
  qel_formats::world_random::WorldRandom no_draws{};
  const intro2_common_mover::Intro2CommonMoverContext frame{
      .wave_clock = static_cast<std::int32_t>(wave_clock),
      .lookup = {},
      .metadata = m,
      .terrain = terrain,
      .sub_d_runtime = lent->sub_d_runtime,
      .sub_d_owner = lent->sub_d_owner,
      .kl_components = &*actor.kl_mover,
      .target = nullptr,
      .elapsed_micros = step_micros,
      .sub_d_time_micros = frame_micros,
      .topology = *topology,
      .restricted_dispatch = false,
      .cues_allowed = false,
  };
  return retained_outcome(intro2_common_mover::run_intro2_common_mover(actor, frame, no_draws));
}

}  // namespace qel_game::intro2_common_dying::mover
