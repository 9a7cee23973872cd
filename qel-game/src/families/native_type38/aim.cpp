/*
 * Works a member's guns in two stages that meet in the actor's `native_aim` queue: the frame's aim
 * step queues shots while the member pursues, and the shot drain later takes them out. The slot in
 * the actor's allocation picks the row of every table here, so both stages authenticate that
 * allocation before they read the slot. The aim step must come first, since it creates the runtime
 * without which a drain is refused. Slot 4 leaves the common path at the drain: its shots are born
 * as type-69 actors, where the other slots launch projectiles.
 */
#include "qel_game/families/native_type38/aim.hpp"

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::native_type38::aim {

namespace {

namespace nba = intro2_native_ballistic_aim;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// These must equal the joints that the birth writes into a turret's allocation (3 and 4 in
// `t38_install_block`). If one side changes alone, every turret fails `t38_emitter_words_hold` and
// its shots are no longer drained.
constexpr std::uint64_t T38_TURRET_JOINT_A = 3;
constexpr std::uint64_t T38_TURRET_JOINT_B = 4;

// The emitter words the construction gives the slot: the turrets' two
// joints, the slot's method and firing sound, side 0 and the reserved words
// zero (the cadence is the aim's own).
bool t38_emitter_words_hold(std::uint8_t slot, const Type38Allocation& a) {
  // A turret needs both joints with exactly these values, and any other member must have neither;
  // a single bound joint fails in both cases.
  const bool joints = is_turret_slot(slot)
                          ? a.joint_binding_a == T38_TURRET_JOINT_A && a.joint_binding_b == T38_TURRET_JOINT_B
                          : !a.joint_binding_a && !a.joint_binding_b;
  // `cadence` is left out of the comparison on purpose of its role: it changes as the member
  // fires, while the words compared here keep their birth values.
  return joints && !a.further_binding && a.projectile_method == TYPE38_PROJECTILE_METHOD[slot] && a.side_word == 0 &&
         a.firing_sound == TYPE38_FIRING_SOUND[slot] && a.turret_words == std::array<std::uint32_t, 4>{};
}

// Empty means that no task state is held in that slot.
bool t38_empty_slot(const entity::Entity& e, ActorTaskSlot slot) { return e.actor_task_state(slot) == nullptr; }

// Answers the shared aim's questions for one slot. An instance holds nothing but its slot number,
// so one constant object serves all actors of that slot.
class Type38AimFamily final : public nba::NativeAimFamily {
 public:
  explicit Type38AimFamily(std::uint8_t slot) : slot_(slot) {}
  bool allocation_authenticates(const entity::Entity& shooter) const override {
    // An allocation that is valid for another slot is refused too. The order matters: the slot is
    // read only after the allocation has authenticated.
    return native_type38::allocation_authenticates(shooter) && shooter.type38_allocation->slot == slot_;
  }
  bool metadata_authenticates(const entity::EntityTypeRuntimeMetadata& metadata) const override {
    return authenticate_metadata(slot_, metadata).has_value();
  }
  bool shot_state_clean(const entity::Entity& shooter) const override {
    // Tests for the allocation itself, because this may be asked of an actor on which
    // `allocation_authenticates` has not been called.
    return shooter.type38_allocation && t38_emitter_words_hold(slot_, *shooter.type38_allocation);
  }
  // The pursuing graph: a chase in Primary, the aim in Tertiary, nothing
  // between them.
  bool pursuing_graph_authenticates(const entity::Entity& shooter) const override {
    const auto* primary = shooter.actor_task_state(ActorTaskSlot::Primary);
    const auto* tertiary = shooter.actor_task_state(ActorTaskSlot::Tertiary);
    return primary != nullptr && primary->family() == ActorTaskRuntimeFamily::ChaseTarget && tertiary != nullptr &&
           tertiary->family() == ActorTaskRuntimeFamily::AimAndFire &&
           t38_empty_slot(shooter, ActorTaskSlot::Secondary);
  }

 private:
  std::uint8_t slot_;
};

// Each object's slot must equal its index, because `type38_aim_family` looks it up by position. A
// swapped pair would check actors against the emitter words of the wrong type.
const std::array<Type38AimFamily, TYPE38_SLOTS> T38_AIM_FAMILIES{
    Type38AimFamily(0), Type38AimFamily(1), Type38AimFamily(2), Type38AimFamily(3),
    Type38AimFamily(4), Type38AimFamily(5), Type38AimFamily(6)};

// The drain's constants by slot: method, request speed, speed boost, default
// speed, class, and the turrets' auxiliary class.
constexpr std::array<intro2_projectiles::NativeFamilyShot, TYPE38_SLOTS> T38_SHOTS{{
    {10, 1500, 1, 2400, 38, true, 0},
    {10, 1500, 1, 2400, 38, true, 0},
    {10, 1500, 1, 2400, 38, true, 0},
    {10, 1500, 1, 2400, 38, true, 0},
    {25, 1, 0, 1, 0, false, 0},
    {18, 2000, 0, 4000, 2, true, 32},
    {13, 2000, 1, 5500, 56, true, 32},
}};

namespace afs = native_aim_and_fire_step;

// Gives the aim rows a way to the live cadence word inside the allocation, or null for an actor
// without one. The pointer is good only while that allocation stays in place.
std::int32_t* t38_cadence_word(entity::Entity& e) {
  return e.type38_allocation ? &e.type38_allocation->cadence : nullptr;
}

// The aim-and-fire constants by slot: method, launch speed, default speed,
// fire sound, the turrets' auxiliary shots and the slot's two token tags.
constexpr std::array<afs::AimAndFireProfileRow, TYPE38_SLOTS> T38_AIM_ROWS{{
    {10, 1500, 2400, 82, false, 0x5438'0000'0000'0011ull, 0x5438'0000'0000'1011ull, &t38_cadence_word},
    {10, 1500, 2400, 0, false, 0x5438'0000'0000'0012ull, 0x5438'0000'0000'1012ull, &t38_cadence_word},
    {10, 1500, 2400, 82, false, 0x5438'0000'0000'0013ull, 0x5438'0000'0000'1013ull, &t38_cadence_word},
    {10, 1500, 2400, 82, false, 0x5438'0000'0000'0014ull, 0x5438'0000'0000'1014ull, &t38_cadence_word},
    {25, 0, 1, 8, false, 0x5438'0000'0000'0008ull, 0x5438'0000'0000'1008ull, &t38_cadence_word},
    {18, 2000, 4000, 88, true, 0x5438'0000'0000'0009ull, 0x5438'0000'0000'1009ull, &t38_cadence_word},
    {13, 2000, 5500, 77, true, 0x5438'0000'0000'000Aull, 0x5438'0000'0000'100Aull, &t38_cadence_word},
}};

std::unexpected<NativeBallisticAimError> t38_aim_failure(NativeBallisticAimError error) {
  return std::unexpected(error);
}

// The Tertiary task's wrapper when it can be visited now, else null.
const actor_task_owner::ActorTaskWrapper<actor_task_dispatcher::ActorTaskRuntime>* t38_visitable_aim(const entity::Entity& actor) {
  // A task can be visited when the Tertiary slot names one, its wrapper is still found, and that
  // wrapper is alive and not already inside its callback. The last test keeps a task from being
  // entered again from within itself.
  const auto id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!id || actor.actor_tasks.wrappers().empty()) return nullptr;
  const auto* wrapper = actor.actor_tasks.wrappers().find(*id);
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback ? wrapper : nullptr;
}

// Lets the shared shot drain handle this family without knowing its types. It has no state of its
// own; everything is read from the actor on each call.
class Type38EmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const entity::Entity& e) const override {
    return e.type38_allocation && e.native_aim && !e.native_aim->shots.empty();
  }
  void gather(const entity::Entity& e, std::vector<shot_request::GenericEmitterAppendRequest>& out) const override {
    // An actor with no allocation or no aim runtime adds nothing to `out`, and what other emitters
    // put there is kept.
    if (!e.type38_allocation || !e.native_aim) return;
    out.insert(out.end(), e.native_aim->shots.begin(), e.native_aim->shots.end());
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override {
    const entity::Entity* e = entities.find_entity(entity_id);
    // An actor that is gone or belongs to another family counts as zero shots, not as an error.
    if (e == nullptr || !e->type38_allocation) return 0;
    // Slot 4 has to branch off here, since `drain_type38_family_shots` answers it with
    // `ActorBirthMethod`. An allocation that does not authenticate takes the other path and is
    // refused there with `RuntimeContractMismatch`.
    if (allocation_authenticates(*e) && e->type38_allocation->slot == 4) {
      // The birth holds `fx` and `context` by reference, which is enough because
      // `drain_type2_shots` uses it only during the call below.
      const Type69Birth birth = [&](entity::EntityManager& m,
                                    const entity::native_type69_construction::NativeType69Request& r)
          -> std::expected<Type69Owner, entity::Type69Error> {
        // Without a resource cache each birth fails by itself, so the drain still runs through its
        // whole plan and then reports the first of these errors.
        if (context.cache == nullptr) return std::unexpected(entity::Type69Error::runtime("no level to be born in"));
        return entity::native_type69_construction::construct_native_type69(m, r, *context.cache, fx, context.tick);
      };
      const auto born = drain_type2_shots(entities, context, entity_id, birth);
      if (!born) return std::unexpected(intro2_projectiles::Intro2ShotDrainError{"Type2(" + debug_text(born.error()) + ")"});
      return *born;
    }
    const auto drained = drain_type38_family_shots(entities, fx, context, entity_id);
    if (!drained)
      return std::unexpected(intro2_projectiles::Intro2ShotDrainError{
          "Type38Family(" + intro2_projectiles::debug_text(drained.error()) + ")"});
    return *drained;
  }
};

}  // namespace

// The remainder keeps the index inside the table: with seven slots, 7 gives the family of slot 0.
// An out-of-range slot is thus answered with a wrong family, not reported.
const nba::NativeAimFamily& type38_aim_family(std::uint8_t slot) { return T38_AIM_FAMILIES[slot % TYPE38_SLOTS]; }

std::expected<void, NativeBallisticAimError> ensure_type38_family_aim_runtime(
    entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata) {
  // Slot 0 stands in when the allocation does not authenticate, so that no slot is read from it.
  // It does not let the actor through: slot 0's family asks the same allocation question and also
  // gets no.
  const std::uint8_t slot = allocation_authenticates(actor) ? actor.type38_allocation->slot : 0;
  const auto profile = static_cast<NativeBallisticProfileId>(TYPE38_BALLISTIC_PROFILE[slot]);
  // The shared result codes become this family's named errors. Any code not listed ends as
  // `AIM_EMITTER_UNAVAILABLE`, so a new shared code needs its own case to be told apart.
  switch (nba::ensure_native_aim_runtime(actor, metadata, profile, type38_aim_family(slot))) {
    case nba::AIM_READY:
      return {};
    case nba::AIM_OWNER_UNAUTHENTIC:
      return std::unexpected(AIM_UNAUTHENTIC);
    case nba::AIM_RUNTIME_MISMATCH:
      return std::unexpected(AIM_RUNTIME_MISMATCH);
    default:
      return std::unexpected(AIM_EMITTER_UNAVAILABLE);
  }
}

std::expected<std::uint64_t, FamilyShotDrainError> drain_type38_family_shots(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id) {
  using enum FamilyShotDrainCode;
  // The checks run from the actor to its allocation, its emitter words and its aim runtime, each
  // relying on the one before. All of them come before the shared drain, so a refusal here leaves
  // the queue as it was.
  const entity::Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(FamilyShotDrainError{EntityUnavailable});
  if (!allocation_authenticates(*e)) return std::unexpected(FamilyShotDrainError{RuntimeContractMismatch});
  const std::uint8_t slot = e->type38_allocation->slot;
  // Type 2's shots are births of tractor beams, not projectiles.
  if (slot == 4) return std::unexpected(FamilyShotDrainError{ActorBirthMethod});
  if (!t38_emitter_words_hold(slot, *e->type38_allocation))
    return std::unexpected(FamilyShotDrainError{RuntimeContractMismatch});
  if (!e->native_aim) return std::unexpected(FamilyShotDrainError{RuntimeUnavailable});
  const auto profile = static_cast<NativeBallisticProfileId>(TYPE38_BALLISTIC_PROFILE[slot]);
  // A runtime made for another slot's profile must not fire with this slot's constants. Slot 5,
  // for example, needs profile 9, and a runtime holding 10 is a mismatch even if its descriptor is
  // well formed.
  if (e->native_aim->profile != profile || !nba::accepts(profile, e->native_aim->descriptor))
    return std::unexpected(FamilyShotDrainError{RuntimeContractMismatch});
  return intro2_projectiles::drain_native_shots(entities, fx, context, entity_id, T38_SHOTS[slot]);
}

// Wraps like `type38_aim_family`, so the row and the family found for one slot number always
// belong together.
const afs::AimAndFireProfileRow& type38_aim_row(std::uint8_t slot) { return T38_AIM_ROWS[slot % TYPE38_SLOTS]; }

std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_type38_family_aim(
    bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id,
    std::uint32_t elapsed_us, const EntityTypeRuntimeMetadata& metadata) {
  // Every check down to the visitable task applies to a held frame as well, so an actor out of
  // view is refused for the same reasons as one in view.
  entity::Entity* actor = manager.find_entity(entity_id);
  if (actor == nullptr) return t38_aim_failure(afs::AIM_ENTITY_MISSING);
  // Must precede the next line, which reads the slot through the allocation without testing that
  // there is one.
  if (!manager_allocation_authenticates(manager, entity_id)) return t38_aim_failure(afs::AIM_UNAUTHENTIC);
  const std::uint8_t slot = actor->type38_allocation->slot;
  const nba::NativeAimFamily& family = type38_aim_family(slot);
  if (actor->live != 1 || !family.allocation_authenticates(*actor) || !family.pursuing_graph_authenticates(*actor))
    return t38_aim_failure(afs::AIM_UNAUTHENTIC);
  if (t38_visitable_aim(*actor) == nullptr) return t38_aim_failure(afs::AIM_TASK_UNAVAILABLE);
  // The id can be taken without a test only because `t38_visitable_aim` has just found a task in
  // this slot.
  const actor_task_owner::ActorTaskId task_id = *actor->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);

  if (hold) {
    // Out of view: the task only ages.
    const auto* wrapper = t38_visitable_aim(*actor);
    if (wrapper == nullptr || !wrapper->state) return t38_aim_failure(afs::AIM_TASK_UNAVAILABLE);
    // The pursuing graph was checked above and has an AimAndFire task in Tertiary, so another
    // state here means broken task data, and the program stops.
    if (wrapper->state->get_if<ActorTaskRuntimeFamily::AimAndFire>() == nullptr)
      qel_core::fatal_stop("internal error: entered unreachable code: authenticated native Tertiary is AimAndFire");
    // A held frame returns before the aim runtime is ensured, so it neither creates one nor queues
    // a shot.
    return afs::age_aim_task(*actor, task_id, elapsed_us);
  }

  // Creates the runtime on a member's first frame in view. It precedes the reads of `native_aim`
  // below, which would otherwise fail on that frame.
  if (auto ensured = ensure_type38_family_aim_runtime(*actor, metadata); !ensured) return std::unexpected(ensured.error());
  const auto* aim_state = actor->actor_task_state(ActorTaskSlot::Tertiary);
  if (aim_state == nullptr || aim_state->get_if<ActorTaskRuntimeFamily::AimAndFire>() == nullptr)
    return t38_aim_failure(afs::AIM_UNAUTHENTIC);
  // The target comes from the task's own mover state, so the gun aims at what the task tracks.
  const std::uint32_t target_id =
      aim_state->get_if<ActorTaskRuntimeFamily::AimAndFire>()->private_state.mover_prefix.tracked_entity_handle;
  if (!actor->native_aim) return t38_aim_failure(afs::AIM_RUNTIME_MISSING);
  const auto profile = static_cast<NativeBallisticProfileId>(TYPE38_BALLISTIC_PROFILE[slot]);
  // The same profile and descriptor test as in the drains; what passes here is what they accept
  // later.
  if (actor->native_aim->profile != profile || !nba::accepts(profile, actor->native_aim->descriptor))
    return t38_aim_failure(afs::AIM_RUNTIME_MISMATCH);
  if (!actor->type38_allocation) return t38_aim_failure(afs::AIM_RUNTIME_MISSING);
  const Type38Allocation& a = *actor->type38_allocation;
  // The first value is 1 for a member with joint A bound, as a turret is, and 0 otherwise. The
  // cadence goes in as this frame's value, while the row's `t38_cadence_word` reaches the stored
  // one.
  return afs::run_aim_frame(T38_AIM_ROWS[slot], family, manager, fx, entity_id, target_id, task_id, elapsed_us,
                            {a.joint_binding_a ? 1u : 0u, a.projectile_method, a.side_word, a.firing_sound, a.cadence});
}

std::string debug_text(const Type2ShotDrainError& error) {
  // The kind decides which member is meaningful, so the other is never printed. A birth error
  // without a value gives `Birth()`.
  if (error.kind == Type2ShotDrainError::Kind::Drain) return "Drain(" + intro2_projectiles::debug_text(error.drain) + ")";
  return "Birth(" + (error.birth ? entity::debug_text(*error.birth) : std::string()) + ")";
}

std::expected<std::uint64_t, Type2ShotDrainError> drain_type2_shots(entity::EntityManager& manager,
                                                                    const intro2_projectiles::DrainContext& context,
                                                                    std::uint32_t entity_id, const Type69Birth& birth) {
  using enum FamilyShotDrainCode;
  // Wraps a refusal code as a `Drain` error with no birth error, the form used for each check made
  // before the queue is taken.
  const auto refused = [](FamilyShotDrainCode code) {
    return std::unexpected(Type2ShotDrainError{Type2ShotDrainError::Kind::Drain, FamilyShotDrainError{code}, {}});
  };
  const entity::Entity* e = manager.find_entity(entity_id);
  if (e == nullptr) return refused(EntityUnavailable);
  // The emitter words are compared against slot 4 directly, so the slot must be tested first.
  if (!allocation_authenticates(*e) || e->type38_allocation->slot != 4 ||
      !t38_emitter_words_hold(4, *e->type38_allocation))
    return refused(RuntimeContractMismatch);
  if (!e->native_aim) return refused(RuntimeUnavailable);
  const auto profile = static_cast<NativeBallisticProfileId>(TYPE38_BALLISTIC_PROFILE[4]);
  if (e->native_aim->profile != profile || !nba::accepts(profile, e->native_aim->descriptor))
    return refused(RuntimeContractMismatch);
  // From here on the requests are out of the actor's queue, so a birth that fails below is not
  // tried again by a later drain.
  auto plan = intro2_projectiles::take_native_shots(manager, context, entity_id, T38_SHOTS[4]);
  if (!plan) return std::unexpected(Type2ShotDrainError{Type2ShotDrainError::Kind::Drain, plan.error(), {}});

  std::optional<entity::Type69Error> first_failure;
  for (const auto& [launch, unused_class] : *plan) {
    // Looked up anew for every shot, because the birth before it was handed the manager and may
    // have changed the store; a pointer kept across births could be stale.
    const entity::Entity* emitter = manager.find_entity(entity_id);
    // With the emitter gone there is no heading or attitude to give the beam, so the loop ends.
    // Beams already born stay pending, and this error replaces an earlier birth failure.
    if (emitter == nullptr)
      return std::unexpected(Type2ShotDrainError{Type2ShotDrainError::Kind::Birth, {},
                                                 entity::Type69Error::of(entity::Type69Error::Kind::SourceAllocation)});
    entity::native_type69_construction::NativeType69Request request{};
    request.shooter_id = entity_id;
    // The first coordinate fills the low half and the second the high half: 100 and 200 give 200 *
    // 65536 + 100 = 13107300.
    request.position_xy = std::uint32_t{launch.position[0]} | std::uint32_t{launch.position[1]} << 16;
    request.position_z = launch.position[2];
    // The narrowing to 16 bits keeps a negative first component from spreading its sign into the
    // second. Velocities -2 and 3 pack to 0x0003FFFE; without it the high half would be all ones.
    request.velocity_xy = std::uint32_t{static_cast<std::uint16_t>(launch.velocity[0])} |
                          std::uint32_t{static_cast<std::uint16_t>(launch.velocity[1])} << 16;
    request.velocity_z = static_cast<std::uint16_t>(launch.velocity[2]);
    // The beam takes its facing from the emitter as it stands at the drain, whereas position and
    // velocity come from the queued launch.
    request.heading_word = hover::heading_word_from_radians(emitter->heading);
    // One attitude word holds both angles, pitch low and roll high: 0x00200010 gives pitch 0x0010
    // and roll 0x0020.
    request.pitch_word = static_cast<std::uint16_t>(emitter->attitude);
    request.roll_word = static_cast<std::uint16_t>(emitter->attitude >> 16);
    auto born = birth(manager, request);
    if (born) {
      manager.pending_type69_births.push_back(*born);
    } else if (!first_failure) {
      // Only the first failure is kept, and the loop goes on, so one bad birth does not cost the
      // shots behind it.
      first_failure = std::move(born.error());
    }
  }
  // Reported only after all shots were tried. If the second of three fails, the first and third
  // are pending births, yet the caller gets the error and no count.
  if (first_failure)
    return std::unexpected(Type2ShotDrainError{Type2ShotDrainError::Kind::Birth, {}, std::move(first_failure)});
  return plan->size();
}

const intro2_projectiles::EmitterFamilyDrain& type38_emitter_family() {
  // Made on the first call and kept for the rest of the program, so callers may hold the
  // reference.
  static const Type38EmitterFamily FAMILY;
  return FAMILY;
}

}  // namespace qel_game::native_type38::aim

namespace qel_game::native_type38 {

native_ground_actor::live::ProfileStepResult tick_type38_aim(std::uint8_t slot, entity::EntityManager& manager,
                                                             std::uint32_t entity_id, std::uint32_t step_micros,
                                                             bool hold, world_fx::WorldFx& fx) {
  namespace nga = native_ground_actor;
  // The slot indexes the table without wrapping, unlike the lookups above, so the caller must pass
  // one below `TYPE38_SLOTS`.
  const std::uint32_t type = TYPE38_FAMILY_TYPES[slot];
  // The type number is itself the index, so the table needs more entries than that number: type 38
  // needs at least 39.
  if (manager.type_metadata.size() <= type) return std::unexpected(nga::NativeGroundActorBlock::metadata());
  const auto outcome =
      aim::tick_type38_family_aim(hold, manager, fx, entity_id, step_micros, std::as_const(manager.type_metadata)[type]);
  if (!outcome) return std::unexpected(nga::NativeGroundActorBlock{nga::ground_block::Aim{outcome.error()}});
  // A success tells the caller only whether the member should choose its target again; the rest of
  // the outcome is dropped.
  return outcome->reselects();
}

}  // namespace qel_game::native_type38
