/*
 * Advances a carried person by one frame and tells the scheduler who owns it afterwards. The
 * family's tick unpacks the typed owner record, hands it to tick_type9_carried_owner and turns the
 * outcome into a scheduler result. That function checks the custody, lets plan_surface settle what
 * could refuse the surface work, then draws the scheduler step and applies callback body, surface
 * pass and motion in that order. A refusal returns the owner for another try, a drop ends the
 * custody, and once the step has been stored a broken expectation is fatal because the entity is
 * already changed.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_carried_production.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/scheduler/capture.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::ordinary_type9_carried_production {

namespace {

namespace sched = specialized_actor_task_production;
namespace person = ordinary_type9_person;
namespace surface = intro2_common_dying::surface;
namespace type9_surface = common_mover::type9_surface;
namespace fm = qel_formats::fixed_math;
using Kind = Type9CarriedTickOutcome::Kind;
using Block = Type9CarriedTickBlock;
using Drop = Type9CarriedTickDrop;

constexpr sched::SpecializedActorTaskFamily FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9Carried;
constexpr std::uint32_t REMOTE = 0x80000000u;           // high word: known; low word: a peer's
// Covers the collected, remote and surface callback bits tested below, and the whole of
// MOTION_KNOWN (0x088C0000 & 0xAA8E1000 is 0x088C0000). It leaves out RUNNING_LOW_KNOWN, which
// plan_surface asks for only in the phase that needs it.
constexpr std::uint32_t CUSTODY_KNOWN = 0xAA8E1000u;    // bits the carried custody needs known
constexpr std::uint32_t COLLECTED = 0x1000u;
constexpr std::uint32_t ON_CARRIER = 0x20u;
constexpr std::uint32_t SURFACE_CALLBACK = 0x20000u;   // low word: the person animates and feels the sea
constexpr std::uint32_t RUNNING_LOW_KNOWN = 0x4000u;   // high word: a person running out of air shows it
constexpr std::uint32_t BASIS_PUBLISHED = 0x4u;
constexpr std::uint32_t MOTION_KNOWN = 0x088C0000u;    // what the master motion reads
constexpr std::uint16_t DROWNING_CRY = 35;

Type9CarriedTickResult blocked(Type9CarriedOwner owner, Block reason) {
  // The id is copied first because the braced return value is built left to right, so the owner
  // has been moved from by the time the outcome is filled in.
  const std::uint32_t id = owner.entity_id;
  return {std::move(owner), {Kind::Blocked, static_cast<std::uint8_t>(reason), id, 0}};
}
Type9CarriedTickResult dropped(std::uint32_t id, Drop reason) {
  return {std::nullopt, {Kind::Dropped, static_cast<std::uint8_t>(reason), id, 0}};
}

// The names are indexed by the numeric value of Type9CarriedTickBlock, so a new reason must be
// added at the same place in both; 7 gives SoundAttachmentUnsupported, and 8 or more falls back to
// the first name.
std::string_view block_name(std::uint8_t reason) {
  constexpr std::string_view NAMES[] = {"SchedulerStateUnavailable",   "UnsupportedRelation",
                                        "MetadataUnavailable",         "UnsupportedEnvironment",
                                        "AnimationOffsetUnavailable",  "SurfaceStateUnavailable",
                                        "SurfaceLifecycleUnsupported", "SoundAttachmentUnsupported"};
  return reason < std::size(NAMES) ? NAMES[reason] : "SchedulerStateUnavailable";
}

// The surface work of a fired step, settled before the step's draws: the
// drag the person feels, whether it is under the sea, and what it needs to
// drown there.
struct SurfacePlan {
  // The value for a person with no attached mass: 0 + 10.
  std::uint16_t drag_divisor = 10;
  // Never set together with deep. With the surface disabled bit both stay false, and the step then
  // has only its drag, animation and basis.
  bool recovering = false;
  bool deep = false;  // under the sea: the surface pass runs
  std::uint16_t model_extent_raw = 0;
  // Filled only when this step uses up the lifetime; its release is later moved into the surface
  // pass as the admission to die.
  std::optional<CarriedSurfaceExpiry> expiry;
};

bool exact_carried_person_animation(const actor_animation::ActorAnimationController& controller) {
  return controller.linked_handle.has_value() && controller.descriptor == person::fresh_person_animation().descriptor;
}

// Steps 4 and 5 of the tick: whether a person with its surface callback on
// may take its step, and what that step's surface work is.
std::expected<std::optional<SurfacePlan>, Block> plan_surface(const entity::EntityManager& store,
                                                              const Type9CarriedOwner& owner, const entity::Entity& p,
                                                              const Type9CarriedTickContext& context,
                                                              const sched::CaptureServices& services) {
  // An empty plan is a success, not a refusal: the person still gets its scheduler step and its
  // motion, but no drag, animation or surface timing. Only the unexpected branch blocks the tick.
  if ((p.state_flags.value & SURFACE_CALLBACK) == 0) return std::optional<SurfacePlan>{};
  if (store.type_metadata.size() <= person::PERSON_TYPE) return std::unexpected(Block::MetadataUnavailable);
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[person::PERSON_TYPE];
  const auto* effects = metadata.surface_effects.known_value();
  // These exact matches are what later code leans on: the lifetime handed to the phase check is
  // known and nonzero, and the animation controller that run_callback_body dereferences exists and
  // is linked.
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata) || effects == nullptr ||
      *effects != intro2_type9_class14::PERSON_WORLD_EFFECTS) {
    return std::unexpected(Block::MetadataUnavailable);
  }
  const auto* animation = p.actor_animation_runtime.known_value();
  if (p.effective_flags != entity::RetailRuntimeValue<std::uint32_t>::known(person::PERSON_DEFAULT_STATE_FLAGS) ||
      p.active_model != person::PERSON_MODEL || animation == nullptr || !*animation ||
      !exact_carried_person_animation(**animation)) {
    return std::unexpected(Block::MetadataUnavailable);
  }
  if (store.environment.mode != 0) return std::unexpected(Block::UnsupportedEnvironment);
  if (p.attached_particles.update_flag != 0) return std::unexpected(Block::AnimationOffsetUnavailable);

  SurfacePlan plan;
  // The sum is cut to 16 bits, so an attached mass of 65526 wraps to 0; the next line turns that
  // into 1, since the value is used as a divisor.
  const auto divisor = static_cast<std::uint16_t>(p.attached_particles.attached_mass + 10u);
  plan.drag_divisor = divisor == 0 ? 1 : divisor;
  if ((p.state_flags.value & type9_surface::SURFACE_DISABLED_BIT) != 0) return plan;

  const qel_formats::models::ModelEntry* model =
      context.cache != nullptr ? context.cache->global_model(person::PERSON_MODEL) : nullptr;
  const std::uint32_t* timer = p.surface_timer.known_value();
  if (model == nullptr || context.terrain == nullptr || timer == nullptr) {
    return std::unexpected(Block::SurfaceStateUnavailable);
  }
  plan.model_extent_raw = static_cast<std::uint16_t>(model->height_offset());
  // Height is the signed word in bits 16 to 31 of the packed position: 0x0000500003006000 gives
  // 0x0300, or 768.
  const auto height_raw = static_cast<std::int16_t>(p.position_raw() >> 16);
  // The line lies a quarter of the model extent below the sea: with sea level 0 and extent 400 it
  // is -100, and a person at exactly -100 counts as out of the water. The sum is done in 32 bits
  // so that a low sea level cannot wrap.
  const std::int32_t water_line = std::int32_t{context.terrain->sea_level()} - (plan.model_extent_raw >> 2);
  if (height_raw >= water_line) {
    plan.recovering = true;
    return plan;
  }

  // Under the sea: the step this frame would take, planned without a draw,
  // decides how the lifetime stands, and an expiry is admitted before the
  // step's own draws.
  const entity_scheduler::SchedulerPrefixPlan step = entity_scheduler::plan_common_scheduler_prefix_without_random(
      p, context.frame_micros);
  if (step.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return std::unexpected(Block::SchedulerStateUnavailable);
  if (step.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    qel_core::fatal_stop("internal error: entered unreachable code: zero scheduler thresholds always continue");
  }
  using Phase = type9_surface::ActorSurfaceTimerPhase::Kind;
  // The timer counts milliseconds used and the step is in microseconds. With a lifetime of 5000 ms
  // and a step of 125000, a timer of 4875 expires on this step, while 4874 goes on to 4999.
  const type9_surface::ActorSurfaceTimerPhase phase = type9_surface::classify_actor_surface_timer_phase(
      *timer, {.state_flags = 0,
               .elapsed_micros = step.step,
               .authored_lifetime_ms = effects->lifetime_ms,
               .body_y_raw = height_raw,
               .extent_raw = plan.model_extent_raw,
               .surface_height_raw = context.terrain->sea_level()});
  switch (phase.kind) {
    case Phase::NoLifetime: qel_core::fatal_stop("authenticated Type9 has a nonzero surface lifetime");
    case Phase::RunningLow:
      // The custody check does not ask for this bit, so a person may get this far with it unknown.
      // It is demanded only here, which lets a person in any other phase go on without it.
      if ((p.state_flags.known_mask & RUNNING_LOW_KNOWN) == 0) return std::unexpected(Block::SurfaceStateUnavailable);
      break;
    case Phase::Expired:
      // Prepared while the tick can still refuse. After the draws a release that cannot be planned
      // could no longer be answered with a block.
      plan.expiry = CarriedSurfaceExpiry::prepare(store, owner, metadata, services);
      if (!plan.expiry) return std::unexpected(Block::SurfaceLifecycleUnsupported);
      break;
    default: break;
  }
  plan.deep = true;
  return plan;
}

// Step 7: the fired step's callback body on the person.
void run_callback_body(entity::Entity& p, const SurfacePlan& plan, std::uint32_t step, const entity::EntityManager& store) {
  p.mass = plan.drag_divisor;
  const std::uint16_t heading = person::heading_word(p.heading);
  auto* animation = p.actor_animation_runtime.known_value();
  if (animation == nullptr || !*animation || !(*animation)->linked_handle) {
    qel_core::fatal_stop("internal error: entered unreachable code: carrying owner authenticates its linked Sub-I controller");
  }
  actor_animation::ActorAnimationController& controller = **animation;
  // The controller advances once for each slot the visit hands over, not once per call, so with no
  // slot to visit the animation stands still.
  p.actor_tasks.visit_slots_fresh([&](const auto&) { (void)controller.advance(step, heading, true); });
  // The attitude packs two angle words, low word first: 0x00200010 is passed as 0x0010 and then
  // 0x0020.
  p.body_basis = hover::HoverBasis::from_angle_words(heading, static_cast<std::uint16_t>(p.attitude),
                                                     static_cast<std::uint16_t>(p.attitude >> 16));
  // Clearing the matrix field and setting the basis bit belong with the new basis: while the field
  // is 1, as at birth, the pair callbacks find no body basis on the person.
  p.physical_body_matrix = 0;
  p.state_flags.commit(BASIS_PUBLISHED, BASIS_PUBLISHED);
  hover::RawVelocity velocity = entity::raw_velocity(p);
  entity::apply_type9_carried_environment_raw(velocity, step, plan.drag_divisor, store.environment.mode != 0,
                                              store.environment.air_drag);
  entity::set_velocity_raw(p, velocity);
  if (plan.recovering) {
    const std::uint32_t timer = *p.surface_timer.known_value();
    // Whole milliseconds only: a step of 16667 gives back 16. The subtraction stops at zero, so 40
    // used and 125 returned leaves 0 and does not wrap to a huge value. Time under the sea is left
    // to the surface pass.
    const std::uint32_t ms = step / 1000;
    p.surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(timer > ms ? timer - ms : 0);
  }
}

// Runs on waiting frames and after a fired step, so attached mass adds to the drag of one step at
// most. A blocked or dropped tick returns earlier and leaves both fields as it found them.
void clear_animation_offset(entity::Entity& p) {
  p.attached_particles.update_flag = 0;
  p.attached_particles.attached_mass = 0;
}

}  // namespace

// Reads the store without changing it. An empty result becomes SurfaceLifecycleUnsupported in
// plan_surface, and the person is tried again on the next tick.
std::optional<CarriedSurfaceExpiry> CarriedSurfaceExpiry::prepare(const entity::EntityManager& store,
                                                                  const Type9CarriedOwner& owner,
                                                                  const entity::EntityTypeRuntimeMetadata& metadata,
                                                                  const sched::CaptureServices& services) {
  if (std::ranges::find(store.actor_terminal_queue, owner.entity_id) != store.actor_terminal_queue.end()) {
    return std::nullopt;  // already on its way out
  }
  const entity::Entity* p = store.find_entity(owner.entity_id);
  if (p == nullptr) return std::nullopt;
  // The drowned person dies with its type's death cry: its own, where it has
  // one, must be that cry too.
  const auto* own = p->checked_hit.death_sound.known_value();
  const auto* authored = metadata.raw_word_at_0x9a.known_value();
  // A known cry of the person's own decides alone: 36 is refused even where the type says 35. When
  // its own is unknown, or known to be none, the type's word must be known and equal to 35.
  const bool cries = own != nullptr && own->has_value() ? **own == DROWNING_CRY
                                                        : authored != nullptr && *authored == DROWNING_CRY;
  if (!cries) return std::nullopt;
  CarriedSurfaceExpiry expiry{sched::capture::type9_release_context(store)};
  if (!services.prepare_type9_release(*p, owner, expiry.release)) return std::nullopt;
  return expiry;
}

// The owner comes in by value and leaves in the result for a blocked, waiting or continuing tick;
// a drop or a drowning returns none. The refusals in plan_surface come before the scheduler draw,
// so a person blocked there uses up no random numbers and is retried from the same generator
// state.
Type9CarriedTickResult tick_type9_carried_owner(entity::EntityManager& store, Type9CarriedOwner owner,
                                                const Type9CarriedTickContext& context) {
  const std::uint32_t id = owner.entity_id;
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return dropped(id, Drop::EntityUnavailable);
  // An id can be given to a new entity, so the lease is compared before anything is written; a
  // stale owner must not move whoever holds the id now.
  if (owner.frame_token != store.actor_lease(id)) return dropped(id, Drop::AllocationChanged);
  if (!ordinary_type9_cargo::authenticates(owner, *person)) return dropped(id, Drop::CarryingStateChanged);

  // The carrier: live and local; one that pulls its cargo along sets the
  // person on its own place, else it must list the person.
  const entity::Entity* carrier = store.find_entity(owner.linked_owner);
  // The remote bit has to be known as well as read, since it chooses between the two kinds of
  // custody below. These failures block instead of dropping, so the person keeps its owner until
  // the carrier qualifies.
  if (carrier == nullptr || carrier->live != 1 || (carrier->state_flags.known_mask & REMOTE) == 0) {
    return blocked(std::move(owner), Block::UnsupportedRelation);
  }
  if ((carrier->state_flags.value & REMOTE) != 0) {
    const std::uint64_t at = carrier->position_raw();
    entity::Entity& held = *store.find_entity(id);
    // Must come before plan_surface, which reads the person's height from this position to tell
    // whether it is under the sea. The placement is not undone if a later check blocks the tick.
    held.set_position_raw(at);
    held.state_flags.commit(ON_CARRIER, ON_CARRIER);
  } else {
    // On this branch the person's position is left alone; being listed is the whole proof of
    // custody, and a missing or unknown list counts as not listed.
    const auto* list = carrier->sub_j_runtime.known_value();
    if (list == nullptr || !*list || !(*list)->contains(id)) return blocked(std::move(owner), Block::UnsupportedRelation);
  }

  entity::Entity* held = store.find_entity(id);
  if (held == nullptr) qel_core::fatal_stop("custody validated the carried entity above");
  const entity::RetailStateWord flags = held->state_flags;
  // Tests the known mask before the values, because an unknown bit may read as 0 and pass for a
  // settled answer in the tests that follow.
  if ((flags.known_mask & CUSTODY_KNOWN) != CUSTODY_KNOWN) return blocked(std::move(owner), Block::SchedulerStateUnavailable);
  if ((flags.value & COLLECTED) == 0 || (flags.value & REMOTE) != 0 || held->carrier_id != owner.linked_owner) {
    return blocked(std::move(owner), Block::UnsupportedRelation);
  }
  // A sound still being attached, or attached, keeps the person waiting.
  if (held->looping_sound_attachment == 2 || (held->looping_sound_attachment & 1u) != 0) {
    return blocked(std::move(owner), Block::SoundAttachmentUnsupported);
  }

  const sched::CaptureServices& services =
      context.capture != nullptr ? *context.capture : sched::shipped_family_table().capture();
  // This local shares its name with the namespace alias surface, as person does further up. Both
  // aliases still work below, because a name before :: is looked up only among namespaces and
  // types.
  auto surface = plan_surface(store, owner, *held, context, services);
  if (!surface) return blocked(std::move(owner), surface.error());

  // The first random draw of the tick. New checks that can refuse a person belong above this line,
  // or a blocked frame would shift the random sequence for everything that draws after it.
  const entity_scheduler::SchedulerPrefixPlan prefix =
      entity_scheduler::plan_common_scheduler_prefix(*held, context.frame_micros, context.fx.random);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(std::move(owner), Block::SchedulerStateUnavailable);
  }
  held = store.find_entity(id);
  if (held == nullptr) qel_core::fatal_stop("validated allocation remains live through this synchronous visit");
  // Stored before the kind is looked at, so a waiting frame leaves its scheduler state on the
  // entity as well.
  entity_scheduler::store_scheduler_prefix_plan(*held, prefix);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    clear_animation_offset(*held);
    return {std::move(owner), {Kind::SchedulerWaiting, 0, id, 0}};
  }

  Type9CarriedTickResult result;
  // The owner sits in a slot that the surface pass can empty. After the pass an empty slot is the
  // sign that the person was released and died; a full one goes back to the scheduler.
  std::optional<Type9CarriedOwner> slot = std::move(owner);
  if (*surface) {
    run_callback_body(*held, **surface, prefix.step, store);
    if ((*surface)->deep) {
      // The callback body has just changed the entity, so the custody is matched once more before
      // the surface pass may use it up. The step is already applied, so a mismatch stops the
      // program instead of blocking.
      if (!ordinary_type9_cargo::authenticates(*slot, *held)) {
        qel_core::fatal_stop("carried surface preflight resolves the complete E370 lifecycle");
      }
      const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[person::PERSON_TYPE];
      // The terrain is dereferenced here without a test because deep is set only after
      // plan_surface has found one.
      const surface::ActorSurfaceContext surface_context{
          .birth_context = world_fx::BirthContext::over_terrain(*context.terrain,
                                                                static_cast<std::int32_t>(context.wave_clock)),
          .type_metadata = metadata,
          .terrain = *context.terrain,
          .elapsed_micros = prefix.step,
          .wave_clock = context.wave_clock,
          .model_extent_raw = (*surface)->model_extent_raw};
      // The custody wants a pointer to a word it may write, and the context is const, so it gets a
      // local copy; a change to it ends with this block.
      std::uint32_t word = context.death_word;
      surface::CarryingCustody custody{.expiry_admission = std::nullopt,
                                       .allocation_slot = &slot,
                                       .death_context = context.notifications,
                                       .sequence = &word};
      if ((*surface)->expiry) custody.expiry_admission = std::move((*surface)->expiry->release);
      // The outer optional tells whether the pass reported a lease at all, the inner one whether
      // there is one to hand on; only a reported value is copied to the result.
      std::optional<std::optional<Class14ExplodingTaskLease>> lease;
      const auto passed = surface::run_carried_person_surface_with_lifecycle(store, id, surface_context, context.fx, lease,
                                                                             true, std::move(custody), services);
      if (!passed) qel_core::fatal_stop("carried surface preflight resolves the complete E370 lifecycle");
      if (lease) result.class14 = *lease;
    }
  }

  // Looked up again because the surface pass works on the store and may have released the person;
  // the entity itself must still be there, drowned or not.
  held = store.find_entity(id);
  if (held == nullptr) qel_core::fatal_stop("E370 retains the live allocation across class14 publication");
  clear_animation_offset(*held);
  if ((held->state_flags.known_mask & MOTION_KNOWN) != MOTION_KNOWN) {
    qel_core::fatal_stop("internal error: entered unreachable code: release/death preserve resolved master-motion inputs");
  }
  // Motion comes last so that it uses the velocity left by the drag and the surface pass. It also
  // runs for a person that has just drowned, and for one without a surface callback.
  entity::commit_known_common_master_motion(*held, prefix.step);
  if (!slot) {
    result.outcome = {Kind::Class14Published, 0, id, prefix.step};
    return result;
  }
  // Read after the surface pass, so the detail reports the flag as it stands at the end of the
  // step.
  const bool callback_enabled = (held->state_flags.value & SURFACE_CALLBACK) != 0;
  result.owner = std::move(slot);
  result.outcome = {Kind::Continuing, static_cast<std::uint8_t>(callback_enabled), id, prefix.step};
  return result;
}

sched::SpecializedActorTaskFamily OrdinaryType9CarriedFamily::family() const { return FAMILY; }

// Compares the record with the entity's carrying state but not the frame token; the lease is
// checked when the owner is ticked.
bool OrdinaryType9CarriedFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                    const entity::EntityManager& store) const {
  const auto* record = owner.get_if<FAMILY>();
  if (record == nullptr) return false;
  const entity::Entity* person = store.find_entity(record->entity_id);
  return person != nullptr && ordinary_type9_cargo::authenticates(*record, *person);
}

sched::FamilyTickResult OrdinaryType9CarriedFamily::tick(entity::EntityManager& store,
                                                         sched::SpecializedActorTaskOwner&& owner,
                                                         sched::FamilyTickContext& context) const {
  const std::uint32_t id = owner.entity_id();
  const auto* held = owner.get_if<FAMILY>();
  const auto result = [](std::optional<sched::SpecializedActorTaskOwner> next, sched::CommonFamilyOutcome outcome) {
    return sched::FamilyTickResult{std::move(next), sched::SpecializedActorTaskProductionOutcome::make<FAMILY>(
                                                        std::move(outcome))};
  };
  if (held == nullptr) return result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  // Without the world effects there is no generator to draw from, so the owner goes back untouched
  // and the person is not even set on its carrier this frame.
  if (context.world_fx == nullptr) return result(std::move(owner), sched::CommonFamilyOutcome::waiting(id));
  const Type9CarriedTickContext carried{.fx = *context.world_fx,
                                        .frame_micros = context.frame_micros,
                                        .cache = context.resource_cache,
                                        .terrain = context.terrain,
                                        .wave_clock = context.tick,
                                        .notifications = context.notifications,
                                        .death_word = context.tick,
                                        .capture = nullptr};
  // The record is copied into the call, so the original owner is out of date from here on. What
  // follows must return next, built from the result, or a used-up custody would come back to life.
  Type9CarriedTickResult r = tick_type9_carried_owner(store, *held, carried);
  std::optional<sched::SpecializedActorTaskOwner> next;
  if (r.owner) next = sched::SpecializedActorTaskOwner::make<FAMILY>(std::move(*r.owner));
  switch (r.outcome.kind) {
    case Kind::SchedulerWaiting:
      return result(std::move(next), sched::CommonFamilyOutcome::waiting(id));
    case Kind::Continuing:
      return result(std::move(next), sched::CommonFamilyOutcome::advanced(id));
    // No owner is returned, so the lease in the requests is the only thing that carries the person
    // on; leaving it out would leave the body without a task.
    case Kind::Class14Published: {
      // Drowned: the exploding task takes the person from the next frame.
      sched::FamilyTickResult drowned = result(std::nullopt, sched::CommonFamilyOutcome::advanced(id));
      drowned.requests.class14 = r.class14;
      return drowned;
    }
    case Kind::Blocked:
      return result(std::move(next),
                    sched::CommonFamilyOutcome::blocked(id, std::string(block_name(r.outcome.detail)), false));
    case Kind::Dropped:
      break;
  }
  return result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
}

const OrdinaryType9CarriedFamily& shipped_ordinary_type9_carried_family() {
  static const OrdinaryType9CarriedFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::ordinary_type9_carried_production
