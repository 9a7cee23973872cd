/*
 * Moves a dying actor for one step, with no target to steer by. The planned way leaves the actor
 * alone: it copies the limbs and a snapshot into storage, runs the shared frame machine there
 * through a performer that commits to those copies, and leaves the result for the caller to apply.
 * The retained way, for K/L actors, hands the actor itself to the living mover and lends it the
 * type-30 runtime meanwhile. Both refuse an actor whose Sub-H is enabled, and both report a frame
 * that cannot finish as an `Intro2CommonDyingBlock`.
 */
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

// Folds two kinds of absence into null: a value that is not known, and one known to be empty. The
// pointer refers into `value` and lasts no longer than it does.
template <class T>
const T* dying_present(const entity_collision_state::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// Serves the planned frame's actions on copies of the actor's state: the
// limbs and the snapshot the frame runs on. The first error it runs into
// ends the frame and stays here.
class PlannedPerformer final : public fmach::UntargetedFramePerformer {
 public:
  // Keeps references, not copies, to the descriptor, the terrain, the limbs and the snapshot, so
  // all four must outlive the frame; the last two are written as it runs.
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

  bool invoke_component(const act::InvokeComponent& component) override {
    // Sub-H of this very actor is the one component served here. A request for another phase or
    // another handle ends the frame, and the block carries the refused action so the report shows
    // what was asked.
    if (component.phase != CommonMoverDispatchPhase::SubH || component.controlled_entity_handle != actor_id_) {
      return fail(Block{dying_block::MoverAction{CommonMoverFrameAction{component}}});
    }
    auto cues = limbs_.update(
        limbs_descriptor_, static_cast<std::int32_t>(frame_time::clamp_frame_micros(component.elapsed_micros)));
    if (!cues) return fail(Block::runtime("Sub-H update"));
    // The plan admits only disabled limbs, which are expected to stay silent; a cue means the
    // state does not fit that, and the frame ends rather than drop it.
    if (!cues->empty()) return fail(Block::runtime("disabled Sub-H emitted cues"));
    return true;
  }
  std::optional<std::uint64_t> sample_sub_c_surface(const act::SampleSubCSurface& sample) override {
    // The sample's own flag comes first: without the wave surface the mode is 2 even if
    // `world_wave` is set. With it, the mode is 1 when `world_wave` is set and 0 when it is not.
    const std::uint8_t mode = !sample.use_wave_surface ? 2 : world_wave_ ? 1 : 0;
    return common_mover::sub_c::sample_sub_c_world_surface(terrain_, static_cast<std::uint16_t>(sample.point_raw[0]),
                                                           static_cast<std::uint16_t>(sample.point_raw[1]),
                                                           wave_clock_, mode);
  }
  // The one commit that moves the position; those of Sub-A and Sub-B write the velocity alone.
  // Each replaces the whole velocity instead of adding to it, so the last commit of the frame
  // stands.
  bool commit_sub_c(const act::CommitSubC& lift) override {
    snapshot_.position_raw = lift.position_raw;
    snapshot_.velocity_raw = lift.velocity_raw;
    return true;
  }
  bool commit_sub_a(const act::CommitSubA& drive) override {
    snapshot_.velocity_raw = drive.velocity_raw;
    return true;
  }
  bool commit_sub_b(const act::CommitSubB& lateral) override {
    snapshot_.velocity_raw = lateral.velocity_raw;
    return true;
  }

  // The error that ended the frame.
  Block& error() { return *error_; }

 private:
  // Stores the reason and gives back the false that stops the frame. `error()` dereferences what
  // is stored here, so it may be called only after a failure has passed through this method.
  bool fail(Block block) {
    error_.emplace(std::move(block));
    return false;
  }

  std::uint32_t actor_id_;
  const sub_h_external_frame::SubHExternalFrameDescriptor& limbs_descriptor_;
  const qel_formats::terrain::TerrainGrid& terrain_;
  std::uint32_t wave_clock_;
  bool world_wave_;
  sub_h_external_frame::SubHRuntimeState& limbs_;
  CommonMoverFrameSnapshot& snapshot_;
  std::optional<Block> error_;
};

// The K/L actors' dying frame shape: A to E, H, K and L.
bool native_kl_topology(const entity_collision_state::CommonMoverComponentTopology& t) {
  // An exact match over all fifteen flags, eight set and seven clear: an actor with one component
  // too many, say J, is refused just as one that lacks K.
  return t.sub_a && t.sub_b && t.sub_c && t.sub_d && t.sub_e && t.sub_h && t.sub_k && t.sub_l && !t.sub_f &&
         !t.sub_g && !t.sub_i && !t.sub_j && !t.sub_m && !t.sub_n && !t.sub_o;
}

// The living K/L frame's outcome as the dying frame names it.
std::expected<void, Block> retained_outcome(const intro2_common_mover::Intro2CommonMoverOutcome& moved) {
  namespace o = intro2_common_mover::outcome;
  // Completion alone is not success: the mover also reports a flag, and false there becomes a
  // block.
  if (const auto* done = std::get_if<o::Completed>(&moved)) {
    if (done->completed) return {};
    return std::unexpected(Block::runtime("null-target mover returned zero"));
  }
  if (const auto* r = std::get_if<o::Runtime>(&moved)) return std::unexpected(Block::runtime(r->message));
  // Sub-D is not expected to run when the target is null, so either of its outcomes is reported as
  // an error in its own right.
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
  // Takes the outcomes not named above, so a kind added to the variant would be reported as a
  // topology block until it gets its own branch.
  return std::unexpected(Block::metadata("native K/L topology"));
}

}  // namespace

std::expected<MoverPlan, Block> plan_mover(const entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& m,
                                           const hover::HoverBasis& basis,
                                           const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t step_micros,
                                           std::uint32_t wave_clock, bool world_wave,
                                           const CommonDyingFamilyChecks& checks) {
  // The storage lives for this call only: the limbs and the snapshot are taken out as the plan,
  // and the rest of the request goes with it.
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
  // Must come before the fitted plan, which stops the program where this check would have returned
  // a block.
  if (auto fits = authenticate_components(actor, m, checks); !fits) return std::unexpected(std::move(fits.error()));
  return plan_fitted_mover_in_place(actor, m, basis, entity::raw_position(actor),
                                    hover::saturating_heading_word_from_radians(actor.heading), terrain, step_micros,
                                    wave_clock, world_wave, storage);
}

// For a caller that has already authenticated the components. A missing topology, limb state or
// limb descriptor therefore counts as a broken precondition and stops the program, while a missing
// Sub-A, Sub-B or Sub-C descriptor is still an ordinary block. Position and heading are given
// separately and take the place of the actor's own. After an error the storage may hold a half-run
// frame, so its contents are a plan only on success.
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
  // Refused before anything is written, so the storage still holds what it held.
  if (limbs->enabled) return std::unexpected(Block::runtime("class12 Sub-H must be disabled"));

  // Every field of the kept request is written afresh.
  fmach::CommonMoverFrameRequest& request = storage.request;
  request.sub_b_descriptor = *sub_b;
  request.sub_a_descriptor = *sub_a;
  request.steering_divisor_raw = 0;
  // The storage may come from an earlier frame, and an optional left set there would leak into
  // this one; `tracked_target` is cleared below for the same reason.
  request.couple_yaw_into_roll_raw.reset();
  request.sub_c_descriptor = *sub_c;
  // The raw words of this line and the next are read as flags: any value but zero counts as true,
  // so 2 means the same as 1.
  request.use_wave_surface = sub_c->surface_mode_raw != 0;
  request.sub_c_offset_sample_point = sub_c->offset_sample_raw != 0;
  request.controlled_entity_handle = actor.id;
  request.elapsed_micros = step_micros;
  request.topology = *topology;
  request.restricted_dispatch = false;
  request.target_context_available = false;
  request.tracked_target.reset();
  // The actor's state, in the given basis, with no entity for the corrections;
  // its other fields as a fresh snapshot has them.
  CommonMoverFrameSnapshot& snapshot = request.snapshot;
  // Replaces the whole snapshot, so `entity_present` has to be cleared after it; cleared before,
  // it would be overwritten.
  snapshot = intro2_common_mover::entity_snapshot(actor, basis, position, heading_raw);
  snapshot.entity_present = false;
  // Copied before the frame reads the request: the request's words, just
  // written, are then in the cache when it does.
  storage.sub_h = *limbs;
  // The frame runs on the request's snapshot itself, which its commits move
  // (the position and the velocity alone): the snapshot is the plan once
  // the frame is done.
  PlannedPerformer perform(actor.id, *limbs_descriptor, terrain, wave_clock, world_wave, storage.sub_h, snapshot);
  // `snapshot` is a part of `request`, so what the performer commits is also what the request
  // holds from then on. `PLANNED_MOVER_RESUMES` bounds the run: a frame that keeps asking for more
  // ends as `OutOfResumes` instead of looping on.
  const fmach::UntargetedFrameEnd end =
      fmach::run_untargeted_common_mover_frame(request, snapshot, perform, PLANNED_MOVER_RESUMES);
  using End = fmach::UntargetedFrameEnd::Kind;
  // Success returns no value, because the plan is already in the storage. The performer's stored
  // error is read only for `PerformerFailed`, the end that stands for one of its refusals.
  switch (end.kind) {
    case End::Complete:
      return {};
    case End::StartBlocked:
      return std::unexpected(Block{dying_block::Mover{end.block}});
    case End::Advance:
      return std::unexpected(Block{dying_block::MoverAdvance{end.advance_error()}});
    case End::PerformerFailed:
      return std::unexpected(std::move(perform.error()));
    case End::OutOfResumes:
      break;
  }
  return std::unexpected(Block::runtime("null-target mover did not terminate"));
}

// Runs on the actor itself, so there is no plan to throw away if the frame fails: the checks that
// can refuse the actor come before the mover is called. Two durations go in: `step_micros` drives
// the frame and `frame_micros` is passed on as Sub-D's time.
std::expected<void, Block> run_retained_kl_mover(entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& m,
                                                 const qel_formats::terrain::TerrainGrid& terrain,
                                                 std::uint32_t step_micros, std::uint32_t frame_micros,
                                                 std::uint32_t wave_clock, const CommonDyingFamilyChecks& checks) {
  if (auto fits = authenticate_components(actor, m, checks); !fits) return std::unexpected(std::move(fits.error()));
  // This check and the two after it run while the runtime is still in the actor; once it is lent,
  // `actor.type30_runtime` reads as empty.
  if (!native_type30::allocation_authenticates(actor)) return std::unexpected(Block::unauthenticated_allocation());
  const auto* limbs = dying_present(actor.sub_h_runtime);
  if (limbs == nullptr || limbs->enabled) return std::unexpected(Block::runtime("class12 Sub-H must be disabled"));
  if (!actor.type30_runtime) qel_core::fatal_stop("internal error: entered unreachable code");

  // The runtime is lent to the frame and comes back on every way out.
  decltype(actor.type30_runtime) lent = std::move(actor.type30_runtime);
  // Moving from a holder can leave it engaged with an emptied value; the reset makes sure the
  // actor shows no runtime during the loan.
  actor.type30_runtime.reset();
  // Its destructor also serves the early error returns below. It is declared after `lent` and so
  // destroyed first, while the runtime it moves back still exists; in the other order it would
  // read a dead object.
  struct GiveBack {
    entity::Entity& actor;
    decltype(entity::Entity::type30_runtime)& lent;
    ~GiveBack() { actor.type30_runtime = std::move(lent); }
  } give_back{actor, lent};

  const auto* topology = m.topology.known_value();
  if (topology == nullptr || !native_kl_topology(*topology)) {
    return std::unexpected(Block::metadata("native K/L topology"));
  }
  // Presence is tested first because `authenticates` is called through it, and the frame's context
  // below takes the address of the same object.
  if (!actor.kl_mover || !actor.kl_mover->authenticates(m)) {
    return std::unexpected(Block::runtime("Sub-K/L allocation or variable bindings"));
  }
  // Only presence is tested here and in the next three checks; the descriptors themselves reach
  // the mover through `metadata`.
  if (dying_present(m.propulsion) == nullptr) return std::unexpected(Block::runtime("required component descriptor"));
  if (dying_present(m.lateral_correction) == nullptr) return std::unexpected(Block::runtime("Sub-B descriptor"));
  if (dying_present(m.lift) == nullptr) return std::unexpected(Block::runtime("Sub-C descriptor"));
  if (dying_present(m.steering) == nullptr) return std::unexpected(Block::runtime("required component descriptor"));
  if (actor.physical_body_matrix != 0) return std::unexpected(Block::runtime("physical basis"));

  // Without a target the frame draws nothing: the generator lent here is a
  // copy that nothing reads.
  qel_formats::world_random::WorldRandom no_draws{};
  // The context points into `lent` and into the actor's own `kl_mover`, so neither may be replaced
  // before the mover returns. The wave clock is reinterpreted as signed: 4294967295 goes in as -1.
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
  // The outcome is translated to a result before `give_back` runs, so the runtime is still on loan
  // while the mover and the translation work, and is back in the actor when the caller sees the
  // result.
  return retained_outcome(intro2_common_mover::run_intro2_common_mover(actor, frame, no_draws));
}

}  // namespace qel_game::intro2_common_dying::mover
