/*
 * Runs one movement frame of an entity with the common mover. The entry point checks the component
 * shape and the descriptors, copies the entity into a snapshot and lets the frame machine call for
 * actions: target prelude, steering, component updates, surface sampling and commits.
 * `FramePerformer` carries them out on that snapshot and on the context's component state, and the
 * entity is written from it late, before a cue reads its position and at the end of the frame.
 * Straight runs and resumable machines share the same action code and end in the same outcomes.
 * Sounds may wait on the entity until they are drained.
 */
#include "qel_game/families/common/intro2_common_mover.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/plain_optional.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_common_mover {

namespace {

namespace fm = qel_formats::fixed_math;
namespace fmach = common_mover::frame_machine;
namespace action = fmach::action;
namespace result = fmach::result;
using common_mover::target_prelude::CommonMoverSubARuntime;
using entity::Entity;
using fmach::CommonMoverFrameCommitPhase;
using fmach::CommonMoverFrameResult;
using fmach::CommonMoverDispatchPhase;
namespace state = common_mover::target_prelude::sub_a_state;

// Sub-H's completed steps sound at a rate drawn around 1.0 (16.16): 0.875 to 1.125.
constexpr std::uint32_t CUE_RATE_BASE = 57344;
// A level whose fine sea level lies below this has no sea, and no waves.
constexpr std::int32_t LOWEST_FINE_SEA_LEVEL = -4095 * 256;

// The K/L actors' frame shapes: A to D, no F, G, I, M, N or O, and one of
// the six combinations of E, H, J, K and L below.
bool runnable_topology(const CommonMoverComponentTopology& t) {
  // The four base components are required, and a frame with any of the seven listed after them is
  // turned away here, before the optional ones are weighed.
  if (!(t.sub_a && t.sub_b && t.sub_c && t.sub_d) || t.sub_f || t.sub_g || t.sub_i || t.sub_m || t.sub_n ||
      t.sub_o) {
    return false;
  }
  const bool quiet_tail = !t.sub_k && !t.sub_l;
  // E without H may bring L, but neither J nor K.
  if (t.sub_e && !t.sub_h) return !t.sub_j && !t.sub_k;
  // With E and H and no J, L is accepted only beside K: E+H, E+H+K and E+H+K+L pass, E+H+L does
  // not.
  if (t.sub_e && t.sub_h && !t.sub_j) return t.sub_k || !t.sub_l;
  // H with J excludes K and L, whether or not E is there.
  if (t.sub_h && t.sub_j) return quiet_tail;
  // The limbs alone (type 26): H without E and J.
  if (t.sub_h) return !t.sub_e && quiet_tail;
  // H is absent from here on, and so is E, since E without H has returned above. What passes is
  // the bare A to D frame.
  return !t.sub_e && !t.sub_j && quiet_tail;
}

// Folds two levels into one: an unknown value and a value known to be absent both give null. The
// pointer leads into `value`, so it lasts no longer than that does.
template <class T>
const T* known_present(const entity_collision_state::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The basis an entity without a stored one moves by: built from its words.
hover::HoverBasis built_basis(const Entity& e, bool wrapping_heading) {
  // The caller chooses how a heading outside one turn becomes a word. The attitude packs two more
  // angle words, and its upper half is the roll that the snapshot carries.
  const std::uint16_t heading = wrapping_heading ? wrapping_heading_word(e.heading)
                                                 : hover::saturating_heading_word_from_radians(e.heading);
  return hover::HoverBasis::from_angle_words(heading,
                                             static_cast<std::uint16_t>(e.attitude),
                                             static_cast<std::uint16_t>(e.attitude >> 16));
}

hover::HoverBasis body_basis(const Entity& e, bool wrapping_heading = false) {
  if (e.body_basis) return *e.body_basis;
  return built_basis(e, wrapping_heading);
}

// The basis a frame moves by, read where the entity keeps it (no step of the
// frame writes it) or built into `built`.
const hover::HoverBasis& frame_basis(const Entity& e, bool wrapping_heading, hover::HoverBasis& built) {
  if (e.body_basis) return *e.body_basis;
  built = built_basis(e, wrapping_heading);
  return built;
}

// Gives the frame a plain view of the propulsion state. Absent and unsupported runtimes get
// neutral values (speed 0, direction 1, percent 0) under states of their own, so the steps can
// refuse them. The speed counts as resolved only when the runtime is constructed and the speed is
// known.
CommonMoverSubARuntime sub_a_runtime(const Entity& e) {
  const std::uint32_t phase = entity::sub_a_phase_of(e.propulsion_runtime);
  if (phase == entity::sub_a_phase::ABSENT) return {state::MISSING, 0, 1, 0};
  if (phase == entity::sub_a_phase::UNSUPPORTED) return {state::UNRESOLVED, 0, 1, 0};
  const entity::SubAPropulsionRuntime& r = **e.propulsion_runtime.known_value();
  const std::int32_t* speed = r.target_speed_raw.known_value();
  const bool resolved = phase == entity::sub_a_phase::CONSTRUCTED && speed != nullptr;
  // The multiplier is reduced to its sign: -0.5 becomes -1, and 0 becomes 1. The names cross over
  // here: the direction travels as the snapshot's drive scale, and the percent as its gain.
  return {resolved ? state::RESOLVED : state::TARGET_SPEED_UNRESOLVED, speed != nullptr ? *speed : 0,
          r.direction_multiplier < 0.0f ? -1 : 1, r.drive_scale_percent};
}

using Perform = std::expected<CommonMoverFrameResult, Intro2CommonMoverOutcome>;

std::unexpected<Intro2CommonMoverOutcome> runtime(std::string_view message) {
  return std::unexpected(Intro2CommonMoverOutcome(outcome::Runtime{message}));
}

// Performs the frame's actions against the actor: those the machine awaits,
// or, run straight through, each as the run reaches it (a failure kept in
// `error()`).
class FramePerformer final : public fmach::TrackedFramePerformer {
 public:
  // Keeps references to all it is given, so the entity, the context, the basis and the snapshot
  // must outlive it. The snapshot is the caller's own, which is how the caller can read the final
  // state after the run.
  FramePerformer(Entity& e, const Intro2CommonMoverContext& c, qel_formats::world_random::WorldRandom& random,
                 const entity_collision_state::SubDSteeringDescriptor& steering, const hover::HoverBasis& basis,
                 CommonMoverFrameSnapshot& snapshot)
      : e_(e), c_(c), random_(random), steering_(steering), basis_(basis), snap_(snapshot) {}

  // The entry for a machine that hands out one action at a time and takes back the full result.
  // The overrides below serve the straight run, which wants a bare success flag or value; both end
  // in the same `perform` overloads.
  Perform operator()(const CommonMoverFrameAction& a) {
    return std::visit([&](const auto& act) { return perform(act); }, a);
  }

  bool commit_target_prelude(const action::CommitTargetPrelude& a) override { return kept(perform(a)); }
  // An empty result tells the run to stop, and the reason then waits in `error_`. The `std::get`
  // holds because the steering overload returns no other kind of result when it succeeds.
  std::optional<std::int16_t> invoke_sub_d(const action::InvokeSubD& a) override {
    Perform done = perform(a);
    if (!kept(done)) return std::nullopt;
    return std::get<result::SubDResult>(*done).value;
  }
  bool commit_post_sub_d_writes(const action::CommitPostSubDWrites& a) override { return kept(perform(a)); }
  bool invoke_component(const action::InvokeComponent& a) override { return kept(perform(a)); }
  std::optional<std::uint64_t> sample_sub_c_surface(const action::SampleSubCSurface& a) override {
    Perform done = perform(a);
    if (!kept(done)) return std::nullopt;
    return std::get<result::SubCSurfaceSample>(*done).sample;
  }
  bool commit_sub_c(const action::CommitSubC& a) override { return kept(perform(a)); }
  bool commit_sub_a(const action::CommitSubA& a) override { return kept(perform(a)); }
  bool commit_sub_b(const action::CommitSubB& a) override { return kept(perform(a)); }

  // The failure that ended a frame run straight through.
  Intro2CommonMoverOutcome& error() { return *error_; }

  // Writes the last committed snapshot into the entity. A commit only marks
  // the entity behind: every commit writes the same fields whole, so the last
  // one alone leaves the entity as writing each would. The entity is brought
  // up to date before anything of the frame reads those fields, and when the
  // frame ends, however it ends.
  void bring_entity_up_to_date() {
    // Cheap to call at any point: without a pending commit it writes nothing, so a second call in
    // the same frame does not repeat the work.
    if (!entity_behind_) return;
    commit_snapshot(e_, snap_);
    entity_behind_ = false;
  }

 private:
  // Lets a temporary result be tested in place. Inside, `done` is an lvalue, so the call goes to
  // the overload below and not back to this one.
  bool kept(Perform&& done) { return kept(done); }
  bool kept(Perform& done) {
    if (done) return true;
    // Moves the failure out, so a result that was not kept must not be read for its error again.
    error_ = std::move(done.error());
    return false;
  }
  template <class Act>
  static std::unexpected<Intro2CommonMoverOutcome> unexpected_action(const Act& act) {
    return std::unexpected(
        Intro2CommonMoverOutcome(outcome::MoverAction{CommonMoverFrameAction(std::in_place_type<Act>, act)}));
  }

  // Marks the entity as behind, so a step that changes position, heading, roll, velocity or Sub-A
  // state either returns through here or sets the flag itself.
  result::CommitResult committed(CommonMoverFrameCommitPhase phase) {
    entity_behind_ = true;
    return {phase, snap_};
  }

  Perform perform(const action::CommitTargetPrelude& act) {
    const auto& plan = act.plan;
    if (c_.target == nullptr) return runtime("target prelude without target allocation");
    *c_.target = plan.target_state;
    // A reversal in the prelude replaces the last yaw step that the steering runtime remembers,
    // which the later Sub-D step of this frame then starts from.
    if (plan.sub_d_reversal_write) {
      c_.sub_d_runtime.last_yaw_step_raw = fm::wrap_cast<std::int16_t>(plan.sub_d_reversal_write->step_raw);
    }
    if (plan.sub_l_target_write) {
      if (c_.kl_components == nullptr) return runtime("Sub-L target allocation");
      c_.kl_components->sub_l_target_raw = *plan.sub_l_target_write;
    }
    // The snapshot changes only once nothing can fail: it is what the entity
    // is brought up to.
    if (plan.sub_a_runtime.state != state::MISSING) snap_.set_sub_a_runtime(plan.sub_a_runtime);
    snap_.heading_raw = plan.heading_raw;
    snap_.roll_raw = plan.roll_raw;
    return committed(CommonMoverFrameCommitPhase::TargetPrelude);
  }

  // Steers the actor: evidence about the terrain is collected from the snapshot's position and
  // axes, the steering step is computed from it, and the heading turns by the result. The snapshot
  // is used and not the entity, because the prelude may already have changed it.
  Perform perform(const action::InvokeSubD& act) {
    Type9SubDFrameOwner& owner = c_.sub_d_owner;
    if (owner.cache.origin.kind == common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Unresolved) {
      return std::unexpected(Intro2CommonMoverOutcome(outcome::SubDFirstQuery{owner.cache.stagger_counter}));
    }
    // The evidence needs the Sub-A drive scale, which these two states do not really have. A
    // runtime whose target speed alone is unresolved passes, since its direction is still good.
    if (snap_.sub_a_state == state::MISSING || snap_.sub_a_state == state::UNRESOLVED) {
      return runtime("Sub-A allocation");
    }
    const auto evidence =
        owner.evidence_for_frame_with_descriptor(steering_, c_.terrain, snap_.position_raw, act.target_position_raw,
                                                 snap_.lateral_axis_q31, snap_.drive_axis_q31, snap_.sub_a_drive_scale);
    const Type9SubDOutcome steered = common_mover::sub_d::apply_type9_sub_d(steering_, c_.sub_d_runtime, evidence,
                                                                            c_.elapsed_micros, c_.sub_d_time_micros);
    if (steered.code != Type9SubDOutcome::Code::Applied) {
      return std::unexpected(Intro2CommonMoverOutcome(outcome::SubD{steered}));
    }
    // Headings are 16-bit words that wrap at a full turn, and the step is subtracted: heading 100
    // with a step of 200 gives 65436, and heading 65500 with a step of -100 gives 64.
    snap_.heading_raw = static_cast<std::uint16_t>(snap_.heading_raw - steered.yaw_step_raw);
    // Set by hand because this step returns a steering result and does not pass through
    // `committed`.
    entity_behind_ = true;
    return result::SubDResult{steered.yaw_step_raw, snap_};
  }

  Perform perform(const action::CommitPostSubDWrites& act) {
    const auto& plan = act.plan;
    const auto& t = c_.topology;
    // The plan must carry a K value exactly when the topology has K, and an L value exactly when
    // it has L. Both directions are checked, so neither a stray nor a forgotten write slips
    // through.
    if (plan.sub_f || plan.sub_k_smoothed_raw.has_value() != t.sub_k || plan.sub_l_exact_raw.has_value() != t.sub_l) {
      return runtime("unexpected post-Sub-D writes");
    }
    Intro2KlComponents* kl = c_.kl_components;
    if (kl == nullptr) return runtime("Sub-K/L post-Sub-D allocation");
    // The component and the snapshot take the same value, so later steps of the frame see what the
    // component will hold in the next one.
    if (plan.sub_k_smoothed_raw) kl->sub_k_smoothed_raw = snap_.sub_k_smoothed_raw = *plan.sub_k_smoothed_raw;
    if (plan.sub_l_exact_raw) kl->sub_l_exact_raw = *plan.sub_l_exact_raw;
    // Leaves the entity's flag alone: `commit_snapshot` writes neither of these two values.
    return result::CommitResult{CommonMoverFrameCommitPhase::PostSubDWrites, snap_};
  }

  // Advances one component for this frame. H works on the entity's own runtime and may produce
  // sound cues, K follows the vertical velocity, and L follows the position and the frame's basis.
  // Each reads the snapshot as the earlier steps have left it.
  Perform perform(const action::InvokeComponent& act) {
    Intro2KlComponents* kl = c_.kl_components;
    switch (act.phase) {
      case CommonMoverDispatchPhase::SubH: {
        const auto* descriptor = known_present(c_.metadata.sub_h_descriptor);
        if (descriptor == nullptr) return runtime("required Sub-H descriptor");
        auto* known = e_.sub_h_runtime.known_value();
        if (known == nullptr || !*known) return runtime("Sub-H allocation");
        // The frame time is clamped before it reaches the component, so the update never sees more
        // than the clamp lets through.
        auto cues = (*known)->update(*descriptor, static_cast<std::int32_t>(frame_time::clamp_frame_micros(act.elapsed_micros)));
        if (!cues) return std::unexpected(Intro2CommonMoverOutcome(outcome::SubH{cues.error()}));
        if (!cues->empty() && !c_.cues_allowed) return runtime("unexpected Sub-H cue");
        if (!cues->empty()) bring_entity_up_to_date();  // the cues sound where the actor now is
        for (const auto& cue : *cues) {
          // One draw per cue, in cue order, from the generator the rest of the frame shares, so an
          // added or dropped cue shifts the draws after it. The shift leaves 14 bits, 0 to 16383,
          // and the rate runs from 57344 to 73727, just below 1.125.
          const std::uint32_t rate = (random_.next() >> 18) + CUE_RATE_BASE;
          if (c_.cues_to_sub_h_runtime) {
            // Where the frame has moved the actor so far, in its working words.
            (*known)->completion_cues.push_back({rate, cue.sound, static_cast<std::uint16_t>(snap_.position_raw[0]),
                                                 snap_.position_raw[1],
                                                 static_cast<std::uint16_t>(snap_.position_raw[2])});
          } else {
            // Reads the position from the entity, which is why the pending commit has been written
            // before this loop.
            e_.sound_requests.push_back({rate, cue.sound, entity::raw_position(e_).packed()});
          }
        }
        break;
      }
      case CommonMoverDispatchPhase::SubK:
        if (kl == nullptr || !kl->advance_sub_k(snap_.velocity_raw[1])) return runtime("Sub-K allocation");
        break;
      case CommonMoverDispatchPhase::SubL:
        if (kl == nullptr || !kl->advance_sub_l(snap_.position_raw, basis_)) return runtime("Sub-L allocation");
        break;
      // Other phases have no work here and are handed back inside the error, so the caller can see
      // which one was asked for.
      default:
        return unexpected_action(act);
    }
    return result::ComponentResult{act.phase, snap_};
  }

  Perform perform(const action::SampleSubCSurface& act) {
    // Mode 2 is for a component that does not ask for waves, and it needs no wave clock. That is
    // the one case in which the 0 put in for a missing clock is passed on.
    std::uint8_t mode = 2;
    if (act.use_wave_surface) {
      if (!c_.wave_clock) return runtime("Sub-C wave clock");
      // The header word is signed and has eight bits below the raw unit. A word of -1048320, which
      // is -4095 * 256, still gets mode 1; -1048576 falls below it and gets mode 0.
      mode = static_cast<std::int32_t>(c_.terrain.header_word()) >= LOWEST_FINE_SEA_LEVEL ? 1 : 0;
    }
    return result::SubCSurfaceSample{common_mover::sub_c::sample_sub_c_world_surface(
        c_.terrain, static_cast<std::uint16_t>(act.point_raw[0]), static_cast<std::uint16_t>(act.point_raw[1]),
        c_.wave_clock.value_or(0), mode)};
  }

  // The one commit that moves the actor. The A and B commits change nothing but the velocity, so a
  // cue sounds at a new place only if it comes after this step.
  Perform perform(const action::CommitSubC& act) {
    snap_.position_raw = act.position_raw;
    snap_.velocity_raw = act.velocity_raw;
    return committed(CommonMoverFrameCommitPhase::SubC);
  }
  Perform perform(const action::CommitSubA& act) {
    snap_.velocity_raw = act.velocity_raw;
    return committed(CommonMoverFrameCommitPhase::SubA);
  }
  Perform perform(const action::CommitSubB& act) {
    snap_.velocity_raw = act.velocity_raw;
    return committed(CommonMoverFrameCommitPhase::SubB);
  }

  // Catches the action types without an overload of their own; an exact non-template overload is
  // preferred over it. A new action kind therefore compiles and ends the frame with an error until
  // it gets a `perform`.
  template <class Other>
  Perform perform(const Other& act) {
    return unexpected_action(act);
  }

  Entity& e_;
  const Intro2CommonMoverContext& c_;
  qel_formats::world_random::WorldRandom& random_;
  const entity_collision_state::SubDSteeringDescriptor& steering_;
  const hover::HoverBasis& basis_;
  CommonMoverFrameSnapshot& snap_;  // the actor's state as the frame has moved it
  bool entity_behind_ = false;  // a commit not yet written into the entity
  std::optional<Intro2CommonMoverOutcome> error_;
};

}  // namespace

CommonMoverFrameSnapshot entity_snapshot(const Entity& e, const hover::HoverBasis& basis) {
  return entity_snapshot(e, basis, entity::raw_position(e), hover::saturating_heading_word_from_radians(e.heading));
}

// Copies the parts of the entity a frame works on. The horizontal coordinates change from unsigned
// to signed 16-bit words, and `commit_snapshot` turns them back: 65535 is -1 inside the frame and
// 65535 again afterwards. The Sub-K fields are not set here; the frame's entry adds them when the
// actor has that component.
CommonMoverFrameSnapshot entity_snapshot(const Entity& e, const hover::HoverBasis& basis, const entity::RawPosition& p,
                                         std::uint16_t heading_raw) {
  const CommonMoverSubARuntime sub_a = sub_a_runtime(e);
  return {.sub_a_state = sub_a.state,
          .sub_a_target_speed_raw = sub_a.target_speed_raw,
          .sub_a_drive_scale = sub_a.drive_scale,
          .sub_a_gain_raw = sub_a.gain_raw,
          .sub_n_accumulator = std::nullopt,
          .support_axis_q31 = basis.up,
          .lateral_axis_q31 = basis.lateral,
          .drive_axis_q31 = basis.forward,
          .position_raw = {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)},
          .velocity_raw = entity::raw_velocity(e),
          .heading_raw = heading_raw,
          .roll_raw = static_cast<std::uint16_t>(e.attitude >> 16)};
}

// Keeps the low 16 bits of the heading in 65536ths of a turn, so extra turns drop out. 1.25 turns
// give 81920, which wraps to 16384, a quarter turn; -0.25 turns give -16384, which becomes 49152.
// The step through a 32-bit word makes the wrap well defined for negative values.
std::uint16_t wrapping_heading_word(float heading) {
  const float turns = heading / 6.2831855f;
  // × 65536 rounded without the library call: raw_from_world's × 256 after
  // a × 256 (scaling by a power of two is exact; both overflow alike).
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(fm::raw_from_world(turns * 256.0f)));
}

// Uses the saturating heading conversion for both the word and a basis that has to be built. A
// frame that runs with wrapping headings needs the overload that takes the heading word.
CommonMoverFrameSnapshot entity_snapshot(const Entity& e) { return entity_snapshot(e, body_basis(e)); }

// Hands the collected requests to the world effects in the order they were made, each at the
// position stored with it and not where the entity is by now. The list is emptied afterwards, so a
// request sounds once. A request with sound id 0 is skipped, with a note in verbose mode.
void drain_sound_requests(Entity& e, world_fx::WorldFx& fx) {
  for (const entity::EntitySoundRequest& r : e.sound_requests) {
    if (r.sound_id == 0) {
      if (qel_core::verbose()) fmt::print(stderr, "Entity {}: dropped a sound request without a sound\n", e.id);
      continue;
    }
    // The request's `sequence` is what goes in as the playback rate.
    fx.queue_networked_positional_sound_raw_at_rate(r.sound_id, r.position_raw, r.sequence);
  }
  e.sound_requests.clear();
}

// Writes the fields a frame may change and nothing else; the stored body basis is left as it is,
// although heading and roll may have turned. Since the heading comes from a 16-bit word, it lands
// on one of 65536 steps per turn even when the frame did not steer.
void commit_snapshot(Entity& e, const CommonMoverFrameSnapshot& s) {
  e.heading = hover::radians_from_heading_word(s.heading_raw);
  // Replaces the upper half and keeps the lower: attitude 0x11112222 with roll 0x3333 becomes
  // 0x33332222.
  e.attitude = (e.attitude & 0xffffu) | std::uint32_t{s.roll_raw} << 16;
  e.set_position_raw(entity::RawPosition{static_cast<std::uint16_t>(s.position_raw[0]), s.position_raw[1],
                                         static_cast<std::uint16_t>(s.position_raw[2])}
                         .packed());
  entity::set_velocity_raw(e, s.velocity_raw);
  commit_sub_a_runtime(e, s.sub_a_runtime());
}

void commit_sub_a_runtime(Entity& e, const CommonMoverSubARuntime& sub_a) {
  auto* known = e.propulsion_runtime.known_value();
  if (known == nullptr || !*known || sub_a.state == state::MISSING || sub_a.state == state::UNRESOLVED) return;
  entity::SubAPropulsionRuntime& r = **known;
  // With the target speed unresolved, the stored speed and phase stay as they were, and just the
  // direction and the percent are written.
  if (sub_a.state == state::RESOLVED) {
    r.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(sub_a.target_speed_raw);
    r.phase = entity::sub_a_phase::CONSTRUCTED;
  }
  r.direction_multiplier = static_cast<float>(sub_a.drive_scale);
  r.drive_scale_percent = sub_a.gain_raw;
}

// Runs the frame and reports how it ended. The refusals up to the basis come before the first
// write, so they leave the entity, the context and the generator as they were. `Completed{true}`
// means the whole frame ran, `Completed{false}` that it ended at the target prelude. A failure
// later on still leaves the entity with the steps committed until then.
Intro2CommonMoverOutcome run_intro2_common_mover(Entity& e, const Intro2CommonMoverContext& c,
                                                 qel_formats::world_random::WorldRandom& random) {
  const CommonMoverComponentTopology& t = c.topology;
  const auto* type_topology = c.metadata.topology.known_value();
  // The caller's topology must be runnable and also equal the one in the type's metadata, so a
  // frame cannot run with components its type does not have.
  if (!runnable_topology(t) || type_topology == nullptr || *type_topology != t) return outcome::Metadata{};
  const bool kl = t.sub_k || t.sub_l;
  // The rule works both ways: an actor with K or L needs components that belong to this metadata
  // and these rows, and an actor without them must not be given any.
  if (kl ? c.kl_components == nullptr || !c.kl_components->authenticates(c.metadata, c.rows)
         : c.kl_components != nullptr) {
    return outcome::Runtime{"Sub-K/L allocation or variable bindings"};
  }
  const auto* sub_a = known_present(c.metadata.propulsion);
  if (sub_a == nullptr) return outcome::Runtime{"required component descriptor"};
  const auto* sub_b = known_present(c.metadata.lateral_correction);
  if (sub_b == nullptr) return outcome::Runtime{"Sub-B descriptor"};
  const auto* sub_c = known_present(c.metadata.lift);
  if (sub_c == nullptr) return outcome::Runtime{"Sub-C descriptor"};
  const auto* steering = known_present(c.metadata.steering);
  if (steering == nullptr) return outcome::Runtime{"required component descriptor"};
  if (e.physical_body_matrix != 0) return outcome::Runtime{"physical basis"};

  // Declared in this scope because `basis` may refer to it until the frame ends. When the entity
  // keeps a basis, this one stays unused.
  hover::HoverBasis built_frame_basis;
  const hover::HoverBasis& basis = frame_basis(e, c.wrapping_heading_word, built_frame_basis);
#ifndef NDEBUG
  // Debug builds keep a copy to compare with at the end. The performer reads the basis by
  // reference throughout, so a step that wrote the entity's stored basis would change the axes in
  // the middle of a frame.
  const hover::HoverBasis basis_at_start = basis;
  const auto basis_kept = [&] {
    if (basis != basis_at_start) qel_core::fatal_stop("a mover frame leaves the stored body basis as it found it");
  };
#else
  const auto basis_kept = [] {};
#endif
  // Every member is read from the frame, none is a constant: GCC clears the
  // whole request before building it when a constant member sits beside the
  // members its constructors build.
  fmach::CommonMoverFrameRequest request{.sub_b_descriptor = *sub_b,
                                         .sub_a_descriptor = *sub_a,
                                         .steering_divisor_raw = steering->steering_divisor_raw,
                                         .couple_yaw_into_roll_raw = steering->couple_yaw_into_roll_raw != 0,
                                         .sub_c_descriptor = *sub_c,
                                         .use_wave_surface = sub_c->surface_mode_raw != 0,
                                         .sub_c_offset_sample_point = sub_c->offset_sample_raw != 0,
                                         .controlled_entity_handle = e.id,
                                         .elapsed_micros = c.elapsed_micros,
                                         .topology = t,
                                         .restricted_dispatch = c.restricted_dispatch,
                                         .target_context_available = c.target_context_available,
                                         // Built in the request, the one place it starts from.
                                         .snapshot = entity_snapshot(
                                             e, basis, entity::raw_position(e),
                                             c.wrapping_heading_word
                                                 ? wrapping_heading_word(e.heading)
                                                 : hover::saturating_heading_word_from_radians(e.heading)),
                                         .tracked_target = c.target != nullptr
                                                               ? qel_core::PlainOptional(
                                                                     fmach::CommonMoverTrackedTarget{*c.target, c.lookup})
                                                               : std::nullopt};
  CommonMoverFrameSnapshot& snapshot = request.snapshot;
  // K alone needs its old value in the snapshot, since its smoothing continues from there. An
  // actor with L but no K leaves both fields as they are.
  if (c.kl_components != nullptr && t.sub_k) {
    snapshot.sub_k_runtime_present = 1;
    snapshot.sub_k_smoothed_raw = c.kl_components->sub_k_smoothed_raw;
  }

  // The machine keeps its own copy of the request: the request's snapshot
  // becomes the state the actions move.
  FramePerformer perform(e, c, random, *steering, basis, snapshot);
  // Once the entity is brought up to the state the actions moved, it holds
  // that state's velocity.
  const auto ended_with = [&c](const CommonMoverFrameSnapshot& state) {
    // Optional output for callers that want the velocity without reading it back from the entity.
    // It is filled for failed frames too, but not when the frame was refused before it began.
    if (c.ended_velocity_raw != nullptr) *c.ended_velocity_raw = state.velocity_raw;
  };
  // The straight run is taken when no script drives the frame and there is either no target or a
  // target whose frame needs no stop. The other frames go through a resumable machine below.
  if (c.script == nullptr && (!request.tracked_target || fmach::tracked_frame_runs_straight(request))) {
    // The machine's frame, run straight through on the request's snapshot;
    // its end is built where it is read.
    const fmach::TrackedFrameEnd end =
        request.tracked_target
            ? fmach::run_tracked_common_mover_frame(request, snapshot, perform,
                                                    common_mover::target_prelude::TargetPreludeRandom::reference(random),
                                                    INTRO2_COMMON_MOVER_RESUMES)
            : fmach::TrackedFrameEnd{
                  .end = fmach::run_untargeted_common_mover_frame(request, snapshot, perform,
                                                                  INTRO2_COMMON_MOVER_RESUMES)};
    // Comes before any look at how the run ended, so that a frame cut short also leaves its
    // committed steps in the entity. The returns below depend on this having been done.
    perform.bring_entity_up_to_date();
    ended_with(snapshot);
    basis_kept();
    // Tested first, because a frame that ended at the prelude has no meaningful end of the later
    // part to switch on.
    if (end.ended_at_prelude) return outcome::Completed{false};
    using End = fmach::UntargetedFrameEnd::Kind;
    switch (end.end.kind) {
      case End::Complete:
        return outcome::Completed{true};
      case End::StartBlocked:
        return outcome::Mover{end.end.block};
      case End::Advance:
        return outcome::MoverAdvance{end.end.advance_error()};
      case End::PerformerFailed:
        // The run reports just that an action failed; the reason was kept by the performer when it
        // refused.
        return std::move(perform.error());
      case End::OutOfResumes:
        break;
    }
    return outcome::Runtime{"01430 did not terminate"};
  }
  std::expected<fmach::CommonMoverFrameOutcome, Intro2CommonMoverOutcome> driven;
  // A script replaces the machine but uses the same performer and limit. If either refuses to
  // start, the function returns at once: no action has run, so there is nothing to write back.
  if (c.script != nullptr) {
    if (auto started = c.script->start(request); !started) return outcome::Mover{started.error()};
    driven = fmach::drive_common_mover_frame(*c.script, perform, INTRO2_COMMON_MOVER_RESUMES);
  } else {
    auto machine = fmach::CommonMoverFrameMachine::start(
        request, common_mover::target_prelude::TargetPreludeRandom::reference(random));
    if (!machine) return outcome::Mover{machine.error()};
    driven = fmach::drive_common_mover_frame(*machine, perform, INTRO2_COMMON_MOVER_RESUMES);
  }
  // The same closing order as on the straight path: entity, then the velocity output, then the
  // basis check, and only then the result.
  perform.bring_entity_up_to_date();
  ended_with(snapshot);
  basis_kept();
  // Holds the performer's own refusals, which on this path come back through the driver. The ends
  // reported by the machine itself are sorted out in the switch.
  if (!driven) return std::move(driven.error());
  using Kind = fmach::CommonMoverFrameOutcome::Kind;
  switch (driven->kind) {
    case Kind::Complete:
      return outcome::Completed{true};
    case Kind::EndedAtPrelude:
      return outcome::Completed{false};
    case Kind::Blocked:
      return outcome::Mover{driven->block};
    case Kind::Advance:
      return outcome::MoverAdvance{driven->advance};
    // Using up the resumes is not a result of its own; it leaves the switch and becomes the
    // runtime error after it.
    case Kind::OutOfResumes:
      break;
  }
  return outcome::Runtime{"01430 did not terminate"};
}

}  // namespace qel_game::intro2_common_mover
