/*
 * Supplies the operations and services through which the pass reaches the single families. The
 * base operations answer "no" or "nothing", so a family overrides just what it supports, and a
 * table without services of its own falls back to shared static ones. Carrying and putting down a
 * captured actor takes two calls: a prepare call checks and stores a plan, and the matching commit
 * call takes it out again and changes the world. The finished table is built once, on first use,
 * and is read-only from then on.
 */
#include "qel_game/scheduler/family_table.hpp"

#include "qel_core/fatal.hpp"

#include "qel_game/families/class0_actor/family.hpp"
#include "qel_game/families/cleansing_vehicle/family.hpp"
#include "qel_game/families/native_type61/power_up_publication.hpp"
#include "qel_game/families/intro2_common_dying/family.hpp"
#include "qel_game/families/common/native_flying_surface_contact.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_type10/family.hpp"
#include "qel_game/families/intro2_type57/family.hpp"
#include "qel_game/families/intro2_gun_turret/family.hpp"
#include "qel_game/families/intro2_common_dying/opening_deaths.hpp"
#include "qel_game/families/intro2_meteors/family.hpp"
#include "qel_game/families/intro2_type8/cargo.hpp"
#include "qel_game/families/intro2_type8/impact.hpp"
#include "qel_game/families/intro2_type17/family.hpp"
#include "qel_game/families/intro2_type17/dying_family.hpp"
#include "qel_game/families/intro2_type17/follow_beacons_family.hpp"
#include "qel_game/families/intro2_type16/family.hpp"
#include "qel_game/families/intro2_type13/family.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type47/family.hpp"
#include "qel_game/families/ordinary_type47/family.hpp"
#include "qel_game/families/native_entity_weapons/services.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_production.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/families/native_type12/family.hpp"
#include "qel_game/families/native_type30/type30_family.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "qel_game/families/native_type69/type69_family.hpp"
#include "qel_game/families/native_type76/family.hpp"
#include "qel_game/families/intro2_type8/family.hpp"
#include "qel_game/families/native_type86/family.hpp"
#include "qel_game/families/native_type123/family.hpp"
#include "qel_game/families/native_type123/cargo.hpp"
#include "qel_game/families/native_type123/impact.hpp"
#include "qel_game/families/native_type86/cargo.hpp"
#include "qel_game/families/native_type86/impact.hpp"
#include "qel_game/families/shared_fish/family.hpp"
#include "qel_game/families/portable_radar/family.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/rolling_boulder/family.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_carried_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_family.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_family.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_family.hpp"
#include "qel_game/families/type8_go_to_job/family.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/families/native_type38/tasks.hpp"
#include "qel_game/families/native_type43/family.hpp"
#include "qel_game/families/intro2_type66/family.hpp"
#include "qel_game/families/factory_production/factory_arrival_production.hpp"
#include "qel_game/families/common/single_type_family.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/world.hpp"
#include "qel_game/families/intro2_type53/live.hpp"
#include "qel_game/families/type60_exploding_ring/family.hpp"

namespace qel_game::specialized_actor_task_production {

// The special members are defined here, where DyingFrameScratch is a complete type, as destroying
// the pointer to it requires.
FamilyTickStorage::FamilyTickStorage() noexcept = default;
// A copy does not take over the scratch; it builds its own when dying_frame() is first called on
// it. This lets a storage be copied although the scratch has a single owner.
FamilyTickStorage::FamilyTickStorage(const FamilyTickStorage&) noexcept {}
// Leaves the target's own scratch in place, for the same reason.
FamilyTickStorage& FamilyTickStorage::operator=(const FamilyTickStorage&) noexcept { return *this; }
// A move does hand the scratch over. The source is left without one and builds a new one if it is
// asked again.
FamilyTickStorage::FamilyTickStorage(FamilyTickStorage&&) noexcept = default;
FamilyTickStorage& FamilyTickStorage::operator=(FamilyTickStorage&&) noexcept = default;
FamilyTickStorage::~FamilyTickStorage() = default;

// Builds the scratch at the first call and gives the same object from then on. Nothing is cleared
// between calls, so a user finds what the last one left in it.
intro2_common_dying::world::DyingFrameScratch& FamilyTickStorage::dying_frame() {
  if (!dying_frame_) dying_frame_ = std::make_unique<intro2_common_dying::world::DyingFrameScratch>();
  return *dying_frame_;
}

// The base family adopts nothing. A caller has to be ready for that: after an
// Intro2Type47Scheduler tick, family_step falls back to a type-47 dying owner when the dying
// family returns no owner here.
std::optional<SpecializedActorTaskOwner> SpecializedActorTaskFamilyOperations::adopt(const entity::EntityManager&,
                                                                                     const entity::Entity&) const {
  return std::nullopt;
}

// Like adopt, but judged from the entity alone, without the store.
std::optional<SpecializedActorTaskOwner> SpecializedActorTaskFamilyOperations::adopt_published(
    const entity::Entity&) const {
  return std::nullopt;
}

// Refuses by default, so a family that wants its allocations accepted has to prove them in its own
// override.
bool SpecializedActorTaskFamilyOperations::manager_allocation_authenticates(const entity::EntityManager&,
                                                                            const entity::Entity&) const {
  return false;
}

// Goes with state_bit below: a family without state of its own answers false and contributes bit
// 0, which changes nothing when it is joined into a mask.
bool SpecializedActorTaskFamilyOperations::carries_state(const entity::Entity&) const { return false; }
std::uint32_t SpecializedActorTaskFamilyOperations::state_bit() const { return 0; }

// family_step asks this for Intro2Type16 only; NativeType38Family and Intro2Type66 lend without
// being asked.
bool SpecializedActorTaskFamilyOperations::lends_owners(const entity::Entity&) const { return false; }

// By default a fork is a plain copy of the owner. A family whose record cannot simply be copied
// has to override this.
SpecializedActorTaskOwner SpecializedActorTaskFamilyOperations::fork(const SpecializedActorTaskOwner& owner) const {
  return owner;
}

// The owner is passed in by value and comes back as the error when there is no completed hit. The
// caller must take it from there, or the actor loses its owner.
std::expected<CompletedNativeHit, SpecializedActorTaskOwner>
SpecializedActorTaskFamilyOperations::into_completed_native_hit(SpecializedActorTaskOwner owner,
                                                                const entity::EntityManager&) const {
  return std::unexpected(std::move(owner));
}

// Only looks at the owner, unlike into_completed_native_hit, which takes it. Empty means that no
// hit is standing.
std::optional<std::uint64_t> SpecializedActorTaskFamilyOperations::standing_native_hit(
    const SpecializedActorTaskOwner&, const entity::EntityManager&) const {
  return std::nullopt;
}

// A value-initialised state, for families that have no part in a main base abort.
MainBaseAbortOwnerState SpecializedActorTaskFamilyOperations::main_base_abort_state(
    const SpecializedActorTaskOwner&) const {
  return {};
}

// Takes an id instead of an entity; a family that can take over a blocked prefix finds the actor
// through the store itself.
std::optional<SpecializedActorTaskOwner> SpecializedActorTaskFamilyOperations::adopt_blocked_prefix(
    const entity::EntityManager&, std::uint32_t) const {
  return std::nullopt;
}

// The shipped services are one static object, made at the first call and shared by all tables that
// set none of their own. The reference to it stays good for the rest of the program.
const OrdinaryType9Services& SpecializedActorTaskFamilyTable::type9() const {
  static const ShippedOrdinaryType9Services SHIPPED;
  return type9_ != nullptr ? *type9_ : SHIPPED;
}

namespace {

// The two person families as cargo: each kind's runtime check, cargo
// operations and standard death, so that one body below serves both.
struct FourChoiceKind {
  // The owner made after a release or a death carries this family, so it has to match the record
  // type that the functions below return.
  static constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::NativeType86;
  // Returns a reference into the entity, not a copy, so it must not be kept longer than the
  // entity.
  static const auto& runtime(const entity::Entity& e) {
    return e.type86_runtime;
  }
  static constexpr auto prepare_attach = native_type86::cargo::prepare_attach;
  static constexpr auto commit_attach = native_type86::cargo::commit_attach;
  static constexpr auto prepare_release = native_type86::cargo::prepare_release;
  static constexpr auto commit_release = native_type86::cargo::commit_release;
  static constexpr auto standard_death = native_type86::impact::run_native_type86_standard_death;
};

struct PersonKind {
  // The attach and release functions here use the same plan types as FourChoiceKind. That is what
  // lets both kinds share one attach slot and one release slot in ShippedCaptureServices.
  static constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::NativeType123;
  static const auto& runtime(const entity::Entity& e) {
    return e.type123_runtime;
  }
  static constexpr auto prepare_attach = native_type123::cargo::prepare_attach;
  static constexpr auto commit_attach = native_type123::cargo::commit_attach;
  static constexpr auto prepare_release = native_type123::cargo::prepare_release;
  static constexpr auto commit_release = native_type123::cargo::commit_release;
  static constexpr auto standard_death = native_type123::impact::run_native_type123_standard_death;
};

// Workers are carried and die through their own cargo operations and
// standard death; their release keeps its own plan (below).
struct WorkerKind {
  // Its attach plan has the shared type, but its release plan does not, so the kind has no release
  // members and the services call the worker's release functions directly.
  static constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::Intro2Type8;
  static const auto& runtime(const entity::Entity& e) {
    return e.intro2_type8_runtime;
  }
  static constexpr auto prepare_attach = intro2_type8::prepare_attach;
  static constexpr auto commit_attach = intro2_type8::commit_attach;
  static constexpr auto standard_death = intro2_type8::run_intro2_type8_standard_death;
};

// A commit without world effects stops the program. person_standard_death and the type-9 release
// treat the same lack as an ordinary refusal and return an empty result.
world_fx::WorldFx& commit_world(world_fx::WorldFx* world_fx) {
  if (world_fx == nullptr) qel_core::fatal_stop("a capture commit runs with the world effects");
  return *world_fx;
}

// The runtime counts as current only if it is present, names this entity and was allocated under
// the store's present lease. If the store's lease for entity 7 is 12 and the runtime still carries
// token 11, the answer is false, so a runtime left over from an earlier holder of the id is not
// used.
template <class Kind>
bool runtime_current(const entity::EntityManager& store, const entity::Entity& child) {
  const auto& runtime = Kind::runtime(child);
  return runtime && runtime->allocation.entity_id == child.id &&
         runtime->allocation.frame_token == store.actor_lease(child.id);
}

// A person's prepared plan waits for the commit the custody makes in the
// same step; the prepared cargo's word is the serial number of its
// preparation, which the commit must name.
template <class Plan>
class PreparedPlan {
 public:
  // Overwrites any plan still held. If one preparation got serial 5 and the next into this slot
  // gets 6, committing 5 stops the program, so each preparation must be committed before the next
  // one is made. It is const because the services that hold the slot are used through const
  // references.
  PreparedCargo keep(Plan plan) const {
    plan_ = std::move(plan);
    // Counts before use, so the first serial is 1 and a zero word never matches.
    serial_ = ++last_serial_;
    return PreparedCargo{serial_};
  }
  // A plan can be taken once. A missing plan or a foreign serial is a mistake in the order of
  // calls, not a condition of the game, and so stops the program.
  Plan take(const PreparedCargo& prepared) const {
    if (!plan_ || prepared.word != serial_) qel_core::fatal_stop("the capture commits the cargo plan it prepared");
    Plan plan = std::move(*plan_);
    // Moving out of an optional leaves it holding a hollow value. Without the reset a second take
    // with the same serial would succeed on that.
    plan_.reset();
    return plan;
  }

 private:
  // Filled between a prepare and its commit, and empty otherwise, unless a prepared plan was never
  // committed.
  mutable std::optional<Plan> plan_;
  mutable std::uint64_t serial_ = 0;
  // Shared by all slots with the same plan type, so a serial from one such slot does not match a
  // plan in another. Slots with different plan types count separately and may give out equal
  // numbers.
  static inline std::uint64_t last_serial_ = 0;
};

// The captor's view of the world back in the people's own lists: a
// target's planner word holds its recent relation (state low, related id
// high), a factory's value its staff (current high, capacity low).
struct CaptureReleaseLists {
  std::vector<intro2_type9::Candidate> guards;
  std::vector<go_to_job::GoToJobCandidateEvidence> jobs;
  // The prepare and the commit of a release each build this from the context they are given. They
  // work on the same world only if the caller passes both the same view.
  ordinary_type9_cargo::Type9CargoReleaseRequest request(const Type9ReleaseContext& context) const {
    return {0, 0, context.metadata, guards, jobs};
  }
};

// Rebuilds the lists that the people's release planning reads from the flat candidates the captor
// passes along. Order is kept, and nothing is filtered out.
CaptureReleaseLists capture_release_lists(const Type9ReleaseContext& context) {
  CaptureReleaseLists lists;
  lists.guards.reserve(context.targets.size());
  for (const Type9TargetCandidate& t : context.targets) {
    // A planner word of 0x0000000700000002 splits into state 2, from the low half, and related id
    // 7, from the high half. The height keeps only its low 16 bits.
    lists.guards.push_back({.marker = t.zero,
                            .type_flag_word = t.type_word,
                            .relation_state = static_cast<std::uint32_t>(t.planner_word),
                            .relation_value = static_cast<std::uint32_t>(t.planner_word >> 32),
                            .id = t.id,
                            .entity_type = t.entity_type,
                            .state_word = t.flag_word,
                            .state_mask = t.word_a,
                            .position_xy = t.raw_xy,
                            .position_z = static_cast<std::uint16_t>(t.raw_z)});
  }
  lists.jobs.reserve(context.factories.size());
  for (const Type9FactoryCandidate& f : context.factories) {
    go_to_job::GoToJobCandidateEvidence job;
    job.capability_bits = f.type_word;
    job.capacity_tag = f.tag;
    // Without the tag the value does not describe staff, so count and limit keep their defaults.
    // With it, 0x00030005 gives a count of 3 and a limit of 5.
    if (f.tag == job_nearby::CAPACITY_PRESENT) {
      job.count = static_cast<std::int32_t>(f.factory_value >> 16);
      job.limit = static_cast<std::int32_t>(f.factory_value & 0xFFFFu);
    }
    job.id = f.id;
    job.state = {f.flag_word, f.word_a};
    lists.jobs.push_back(job);
  }
  return lists;
}

// The released root's publication: the root it chose, and for Attract
// Attention its initial owners and its record of the person.
OrdinaryType9CurrentTaskPublication released_root_publication(ordinary_type9_cargo::Type9ReleaseCommitted& committed) {
  using ordinary_type9_cargo::ReleasedRoot;
  // The argument is not const because the attract record is moved out of it. The sounds in it are
  // left alone, and commit_type9_release reads them after this call.
  OrdinaryType9RootPublication root;
  switch (committed.root) {
    case ReleasedRoot::Wander: root.root = OrdinaryType9Root::Wander; break;
    case ReleasedRoot::RunAway: root.root = OrdinaryType9Root::RunAway; break;
    case ReleasedRoot::GoToJob: root.root = OrdinaryType9Root::GoToJob; break;
    case ReleasedRoot::AttractAttention:
      root.root = OrdinaryType9Root::AttractAttention;
      // The completed result may hold another alternative. The initial owners then stay unset and
      // the root is still published.
      if (const auto* owners = std::get_if<OrdinaryType9AttractInitialOwners>(&committed.completed)) {
        root.attract_initial_owners = *owners;
      }
      root.attract_publication = std::move(committed.attract_publication);
      break;
  }
  return root;
}

// The nested optional tells three cases apart. An empty outer one means the death did not take
// place, because there were no world effects or the family refused. A filled outer one with
// nothing inside means the actor died and leaves no owner. With both filled, the inner owner
// carries the death on.
template <class Kind>
std::optional<std::optional<SpecializedActorTaskOwner>> person_standard_death(entity::EntityManager& store,
                                                                              std::uint32_t child,
                                                                              world_fx::WorldFx* world_fx) {
  if (world_fx == nullptr) return std::nullopt;
  auto died = Kind::standard_death(store, child, *world_fx);
  if (!died) return std::nullopt;
  // Must be an empty inner optional. A plain std::nullopt here would report that the death failed.
  if (!died->owner) return std::optional<SpecializedActorTaskOwner>{};
  return std::optional<SpecializedActorTaskOwner>{SpecializedActorTaskOwner::make<Kind::FAMILY>(std::move(*died->owner))};
}

// The persons of both person families and the workers are carried, put
// down and killed through their own cargo operations and standard deaths. A
// carried person of the people dies its standard death.
class ShippedCaptureServices final : public CaptureServices {
 public:
  // Kinds outside the three answer false, so a captor cannot go on with an actor whose runtime is
  // not checked here.
  bool native_runtime_current(CaptureChildKind kind, const entity::EntityManager& store,
                              const entity::Entity& child) const override {
    switch (kind) {
      case CaptureChildKind::FourChoice:
        return runtime_current<FourChoiceKind>(store, child);
      case CaptureChildKind::Person:
        return runtime_current<PersonKind>(store, child);
      case CaptureChildKind::Worker:
        return runtime_current<WorkerKind>(store, child);
      default:
        return false;
    }
  }
  // Works on a const store: it checks and plans but changes nothing. The three kinds share one
  // slot, so only one attach can be waiting at a time, whatever its kind. A refused plan returns
  // empty and leaves the slot as it was.
  std::optional<PreparedCargo> prepare_attach(CaptureChildKind kind, const entity::EntityManager& store,
                                              std::uint32_t child, std::uint32_t parent) const override {
    switch (kind) {
      case CaptureChildKind::FourChoice:
        return keep(attach_, FourChoiceKind::prepare_attach(store, child, parent));
      case CaptureChildKind::Person:
        return keep(attach_, PersonKind::prepare_attach(store, child, parent));
      case CaptureChildKind::Worker:
        return keep(attach_, WorkerKind::prepare_attach(store, child, parent));
      default:
        return std::nullopt;
    }
  }
  bool commit_attach(CaptureChildKind kind, entity::EntityManager& store, std::uint32_t child,
                     const PreparedCargo& prepared, world_fx::WorldFx* world_fx) const override {
    // The plan is taken before the kind is looked at. The serial does not record the kind, so the
    // caller must name the same kind here as in prepare_attach; a mix-up between the three would
    // not be noticed at this point.
    const native_type86::cargo::Type86AttachPlan plan = attach_.take(prepared);
    switch (kind) {
      case CaptureChildKind::FourChoice:
        return FourChoiceKind::commit_attach(store, child, plan, commit_world(world_fx));
      case CaptureChildKind::Person:
        return PersonKind::commit_attach(store, child, plan, commit_world(world_fx));
      case CaptureChildKind::Worker:
        return WorkerKind::commit_attach(store, child, plan, commit_world(world_fx));
      default:
        // Reached only by a kind that prepare_attach turns down, so there is no plan such a call
        // could rightly hold.
        qel_core::fatal_stop("an attach of this kind was never prepared");
    }
  }
  std::optional<PreparedCargo> prepare_release(CaptureChildKind kind, const entity::EntityManager& store,
                                               std::uint32_t child, std::uint32_t carrier,
                                               std::uint32_t) const override {
    switch (kind) {
      // A capture puts the person down where it is.
      case CaptureChildKind::FourChoice:
        // The empty last argument is the place to put the actor, and a capture names none.
        return keep(release_, FourChoiceKind::prepare_release(store, child, carrier, std::nullopt));
      case CaptureChildKind::Person:
        return keep(release_, PersonKind::prepare_release(store, child, carrier, std::nullopt));
      case CaptureChildKind::Worker:
        // A worker's release plan has its own type and therefore its own slot; it does not push
        // out a plan waiting for one of the two person kinds.
        return keep(worker_release_, intro2_type8::prepare_release(store, child, carrier, std::nullopt));
      default:
        return std::nullopt;
    }
  }
  std::optional<SpecializedActorTaskOwner> commit_release(CaptureChildKind kind, entity::EntityManager& store,
                                                          std::uint32_t child, const PreparedCargo& prepared,
                                                          world_fx::WorldFx* world_fx) const override {
    // The plan is taken inside each case because the slot depends on the kind. A worker commit
    // thus looks only in the worker slot, and a kind that does not match its prepare stops the
    // program if that slot is empty.
    switch (kind) {
      case CaptureChildKind::FourChoice:
        return SpecializedActorTaskOwner::make<FourChoiceKind::FAMILY>(
            FourChoiceKind::commit_release(store, child, release_.take(prepared), commit_world(world_fx)));
      case CaptureChildKind::Person:
        return SpecializedActorTaskOwner::make<PersonKind::FAMILY>(
            PersonKind::commit_release(store, child, release_.take(prepared), commit_world(world_fx)));
      case CaptureChildKind::Worker: {
        intro2_type8::Type8ReleasePlan plan = worker_release_.take(prepared);
        entity::Entity* worker = store.find_entity(child);
        // The preparation saw this entity, so its absence now means that something removed it
        // between the two calls.
        if (worker == nullptr) qel_core::fatal_stop("release prepared its entity");
        intro2_type8::commit_release(*worker, std::move(plan), commit_world(world_fx));
        // The owner is read back from the entity, so this must follow the commit that puts the
        // released state there. Before it, the entity would still be in its carried state.
        auto owner = Intro2Type8Owner::adopt_published(*worker);
        if (!owner) qel_core::fatal_stop("release prepared its graph");
        return SpecializedActorTaskOwner::make<WorkerKind::FAMILY>(std::move(*owner));
      }
      default:
        qel_core::fatal_stop("a release of this kind was never prepared");
    }
  }
  std::optional<std::optional<SpecializedActorTaskOwner>> standard_death(CaptureChildKind kind,
                                                                         entity::EntityManager& store,
                                                                         std::uint32_t child,
                                                                         world_fx::WorldFx* world_fx) const override {
    // A kind outside the three gives the same empty answer as a death that was refused.
    switch (kind) {
      case CaptureChildKind::FourChoice:
        return person_standard_death<FourChoiceKind>(store, child, world_fx);
      case CaptureChildKind::Person:
        return person_standard_death<PersonKind>(store, child, world_fx);
      case CaptureChildKind::Worker:
        return person_standard_death<WorkerKind>(store, child, world_fx);
      default:
        return std::nullopt;
    }
  }
  // The collision state's first record is the health: clear when it is a
  // known zero.
  bool collision_state_clear(const entity::Entity& child) const override {
    // A health that is not known gives null and counts as not clear, so an unresolved value is
    // never taken for a dead actor.
    const auto* health = child.health_state.known_value();
    return health != nullptr && *health == 0;
  }
  // A person is picked up by its own cargo plan; the sound it makes is its
  // animation's, chosen by the carrier's capability word.
  std::optional<Type9AttachPlan> plan_type9_attach(const entity::Entity& person,
                                                   const entity::EntityTypeRuntimeMetadata& metadata,
                                                   std::uint32_t parent_id, std::uint32_t parent_type_word,
                                                   std::uint64_t parent_position_raw) const override {
    // Only plans the pickup; the person is const here and changes in commit_type9_attach.
    auto plan = ordinary_type9_cargo::plan_attach(person, metadata, {parent_id, parent_type_word, parent_position_raw});
    if (!plan) return std::nullopt;
    // The plan has checked the animation: its descriptor leads with the two
    // sound ids.
    const auto& sounds = plan->animation.descriptor;
    // Each id is two bytes, low byte first: 0x34 followed by 0x12 gives 0x1234. The descriptor is
    // a reference into the plan, and the last initializer moves that plan away. Braced
    // initializers run in order, so the reads come first; the fields must not be rearranged so
    // that the plan is moved earlier.
    return Type9AttachPlan{.first_sound = static_cast<std::uint16_t>(sounds[0] | sounds[1] << 8),
                           .second_sound = static_cast<std::uint16_t>(sounds[2] | sounds[3] << 8),
                           .flags = parent_type_word,
                           .position_raw = person.position_raw(),
                           .prepared = type9_attach_.keep(std::move(*plan))};
  }
  std::optional<Type9CarriedOwner> commit_type9_attach(entity::Entity& person, std::uint64_t frame_token,
                                                       std::uint32_t person_id,
                                                       const Type9AttachPlan& plan) const override {
    // The plan is used up even when the commit refuses, so another try needs a new
    // plan_type9_attach.
    auto carried = ordinary_type9_cargo::commit_attach(person, frame_token, person_id, type9_attach_.take(plan.prepared));
    if (!carried) return std::nullopt;
    return std::move(*carried);
  }
  // A captor sets a person down where it is, by the people's own release
  // plan over the captor's view of the world.
  std::optional<PreparedCargo> prepare_type9_release(const entity::Entity& person, const Type9CarriedOwner& carried,
                                                     const Type9ReleaseContext& context) const override {
    const CaptureReleaseLists lists = capture_release_lists(context);
    // The lists are built for this call and not kept with the plan; the commit builds its own.
    auto prepared = ordinary_type9_cargo::prepare_release(person, carried, lists.request(context));
    if (!prepared) return std::nullopt;
    return type9_release_.keep(std::move(*prepared));
  }
  // The released person's next task, as the publication its new owner is
  // built from, and the sounds its new root makes.
  std::optional<Type9ReleasePublication> commit_type9_release(entity::Entity& person, const Type9CarriedOwner& carried,
                                                              const PreparedCargo& prepared,
                                                              const Type9ReleaseContext& context,
                                                              world_fx::WorldFx* world_fx, std::uint64_t,
                                                              std::uint32_t) const override {
    // Checked before the plan is taken, so in this case the plan stays in its slot.
    if (world_fx == nullptr) return std::nullopt;
    const CaptureReleaseLists lists = capture_release_lists(context);
    // The random source comes in only here. The prepare step has no access to it, so planning a
    // release that is never committed does not disturb the sequence of random numbers.
    auto committed = ordinary_type9_cargo::commit_release(person, carried, type9_release_.take(prepared),
                                                          lists.request(context), world_fx->random);
    if (!committed) return std::nullopt;
    // The root comes first and the list of sounds starts empty. The loop below then fills it from
    // the committed effects, with sound ids cut to 16 bits.
    Type9ReleasePublication released{released_root_publication(*committed), {}};
    for (const auto& sound : committed->effects.sounds) {
      released.sounds.push_back({static_cast<std::uint16_t>(sound.global_sound_id), sound.position_raw});
    }
    return released;
  }
  // A carried person's death is the standard one, without the carrier
  // relation's release; the kill is credited as the capture says.
  bool publish_type9_standard_death(entity::EntityManager& store, std::uint32_t id, std::uint8_t credit,
                                    world_fx::WorldFx* world_fx, std::uint32_t stamp,
                                    gameplay_notifications::GameplayNotifications*) const override {
    // Without world effects nothing is published, and the false tells the caller that the person
    // is still alive.
    if (world_fx == nullptr) return false;
    // What the death returns is reduced to whether it took place; an error's reason is dropped
    // here.
    return ordinary_type9_standard_death::publish_ordinary_type9_standard_death(store, id, false, credit, *world_fx,
                                                                               stamp, nullptr)
        .has_value();
  }
  std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(const entity::EntityManager& store,
                                                                                   std::uint64_t lease_key,
                                                                                   std::uint32_t id) const override {
    return ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(store.entities(), lease_key, id);
  }
  bool exact_level_one_type9_metadata(const entity::EntityTypeRuntimeMetadata& metadata) const override {
    return main_base_type9_abort::exact_level_one_type9_metadata(metadata);
  }
  // A corpse carries its behaviour context; its style's release hook is
  // armed while the style names one.
  bool corpse_context_present(const entity::Entity& person) const override {
    // There are three states: not known, known to be absent, and known with a context. Only the
    // last one counts as present, which is why both tests are needed.
    const auto* known = person.behavior_context.known_value();
    return known != nullptr && known->has_value();
  }
  bool corpse_release_hook_armed(const entity::Entity& person) const override {
    // Repeats the test of corpse_context_present, since the context is opened next and this may be
    // called on its own.
    const auto* known = person.behavior_context.known_value();
    if (known == nullptr || !known->has_value()) return false;
    // A style that gives no audited value counts as having no hook.
    const entity_behavior::BehaviorStyle* style = (*known)->active_style.audited();
    return style != nullptr && style->release_callback_address.has_value();
  }
  // The pair is the person's effective flag word in its two-word form: the
  // first word 0 says the second is known.
  void set_current_behavior_class_pair(entity::Entity& person, std::uint32_t first,
                                       std::uint32_t second) const override {
    // The pair (0, 0x40) makes the flags known as 0x40. The pair (1, 0x40) makes them unresolved,
    // and the 0x40 is dropped.
    person.effective_flags = first == 0 ? entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(second)
                                        : entity_collision_state::RetailRuntimeValue<std::uint32_t>::unresolved();
  }

 private:
  // Shared tail of the prepare functions for the native kinds. A block becomes an empty result, so
  // the captor learns that the plan was refused but not why.
  template <class Plan>
  static std::optional<PreparedCargo> keep(const PreparedPlan<Plan>& slot, std::expected<Plan, native_type86::Type86Block> plan) {
    if (!plan) return std::nullopt;
    return slot.keep(std::move(*plan));
  }

  // Serves all three native kinds, while release_ below serves the two person kinds only.
  PreparedPlan<native_type86::cargo::Type86AttachPlan> attach_;
  PreparedPlan<native_type86::cargo::Type86ReleasePlan> release_;
  // The people of type 9 have slots of their own, so picking one up does not disturb a plan
  // waiting for a native kind.
  PreparedPlan<ordinary_type9_cargo::Type9CargoAttachPlan> type9_attach_;
  PreparedPlan<intro2_type8::Type8ReleasePlan> worker_release_;
  PreparedPlan<ordinary_type9_cargo::Type9CargoReleasePrepared> type9_release_;
};

}  // namespace

bool ShippedRadialReadinessServices::power_up_allocation_authenticates(const entity::EntityManager& store,
                                                                       std::uint32_t entity_id) const {
  return native_type61::allocation_authenticates(store, entity_id);
}

// Supplies the shipped list of flyer death families, so callers need not know which families may
// end a flyer quietly.
bool ShippedRadialReadinessServices::native_flyer_quiet_death_authenticates(const entity::EntityManager& store,
                                                                            std::uint32_t entity_id) const {
  return native_flying_surface_contact::native_flyer_quiet_death_authenticates(
      store, entity_id, intro2_flyers::death::flyer_death_families());
}

// Runs the full authentication and keeps only whether it succeeded. It needs the entity alone,
// unlike the other checks here, which look it up in the store.
bool ShippedRadialReadinessServices::type13_allocation_words_hold(const entity::Entity& entity) const {
  return intro2_type13::authenticate_intro2_type13(entity).has_value();
}

bool ShippedRadialReadinessServices::rolling_boulder_finished_split_authenticates(const entity::EntityManager& store,
                                                                                std::uint32_t entity_id) const {
  return rolling_boulder::death::finished_split_authenticates(store, entity_id);
}

// Follows the same rule as type9(): services set on the table come first, and the shared shipped
// object stands in when there are none.
const RadialReadinessServices& SpecializedActorTaskFamilyTable::radial_readiness() const {
  static const ShippedRadialReadinessServices SHIPPED;
  return radial_readiness_ != nullptr ? *radial_readiness_ : SHIPPED;
}

// The shipped object holds the slots for prepared plans, so all tables that fall back to it share
// those slots. A prepare through one table and another through a second table would replace each
// other's plan.
const CaptureServices& SpecializedActorTaskFamilyTable::capture() const {
  static const ShippedCaptureServices SHIPPED;
  return capture_ != nullptr ? *capture_ : SHIPPED;
}

// The lambda runs once, at the first call, and later calls return the same table. A family for
// which find gives nothing is not an error: family_step moves its owner to the next list and
// records it as waiting. A new family therefore needs its install line here before its owners
// tick.
const SpecializedActorTaskFamilyTable& shipped_family_table() {
  static const SpecializedActorTaskFamilyTable TABLE = [] {
    SpecializedActorTaskFamilyTable table;
    table.install(native_type30::shipped_type30_family());
    table.install(native_type69::shipped_type69_family());
    table.install(native_type12::shipped_type12_family());
    table.install(native_type31::shipped_type31_family());
    table.install(native_type76::shipped_type76_family());
    table.install(native_type38::shipped_type38_family());
    // These five ground families share one template and are told apart by the entity type number
    // alone.
    table.install(single_type_ground::shipped_single_type_entry<18>());
    table.install(single_type_ground::shipped_single_type_entry<28>());
    table.install(single_type_ground::shipped_single_type_entry<40>());
    table.install(single_type_ground::shipped_single_type_entry<56>());
    table.install(single_type_ground::shipped_single_type_entry<122>());
    table.install(intro2_type53::shipped_intro2_type53_entry());
    table.install(intro2_type26_defecate_morbex::world::shipped_intro2_type26_entry());
    table.install(main_base_runtime::live::shipped_main_base_family());
    // Used for more than its own owners: convert_type47_dying ticks converted type-47 actors
    // through this entry, and an Intro2Type47Scheduler replacement is offered to it for adoption.
    table.install(intro2_common_dying::shipped_intro2_common_dying_family());
    table.install(intro2_meteors::shipped_intro2_meteor_family());
    table.install(intro2_gun_turret::shipped_intro2_gun_turret_family());
    table.install(cleansing_vehicle::shipped_cleansing_vehicle_family());
    table.install(shared_fish::shipped_shared_fish_family());
    table.install(intro2_flyers::shipped_intro2_flyer_family());
    table.install(intro2_type17::shipped_intro2_type17_family());
    table.install(intro2_type17::shipped_type17_common_dying_family());
    table.install(intro2_type17::shipped_type17_follow_beacons_family());
    table.install(intro2_type13::shipped_intro2_type13_family());
    table.install(intro2_type47::shipped_intro2_type47_family());
    table.install(ordinary_type47::shipped_ordinary_type47_scheduler_family());
    table.install(ordinary_type47::shipped_type47_common_dying_family());
    table.install(ordinary_type9_wander_production::shipped_ordinary_type9_wander_family());
    table.install(ordinary_type9_go_to_job_production::shipped_ordinary_type9_go_to_job_family());
    table.install(ordinary_type9_run_away_production::shipped_ordinary_type9_run_away_family());
    table.install(type8_go_to_job_production::shipped_type8_go_to_job_family());
    table.install(ordinary_type9_attract_attention_production::shipped_ordinary_type9_attract_attention_family());
    // The next two entries come from the same namespace but serve two separate families, the
    // Intro2 one and the ordinary one.
    table.install(intro2_type9_class14::shipped_intro2_type9_class14_family());
    table.install(intro2_type9_class14::shipped_ordinary_type9_class14_family());
    table.install(ordinary_type9_carried_production::shipped_ordinary_type9_carried_family());
    table.install(entity::class0_actor::shipped_class0_actor_family());
    table.install(intro2_type10::shipped_intro2_type10_family());
    table.install(intro2_type10::shipped_intro2_type10_tumble_family());
    table.install(intro2_type57::shipped_intro2_type57_family());
    table.install(intro2_type57::shipped_intro2_type57_tumble_family());
    table.install(rolling_boulder::shipped_rolling_boulder_family());
    table.install(portable_radar::shipped_portable_radar_family());
    table.install(native_type43::shipped_type43_family());
    table.install(intro2_type66::shipped_intro2_type66_family());
    table.install(intro2_type8::shipped_intro2_type8_family());
    table.install(native_type86::shipped_type86_family());
    table.install(native_type123::shipped_type123_family());
    table.install(intro2_type16::shipped_intro2_type16_family());
    table.install(intro2_type58::shipped_intro2_type58_family());
    table.install(intro2_type94::shipped_intro2_type94_family());
    table.install(main_base_type54_abort::shipped_main_base_type54_sea_level_family());
    table.install(main_base_type9_actor_production::shipped_main_base_type9_exploding_family());
    table.install(main_base_type66_production::shipped_main_base_type66_production_family());
    table.install(factory_arrival_production::shipped_level_one_factory_arrival_family());
    table.install(type60_exploding_ring::shipped_type60_exploding_ring_family());
    // Without these services convert_type47_dying leaves type-47 dying owners as they are, and a
    // meteor's request for its death is not carried out.
    table.set_opening_deaths(intro2_common_dying::shipped_opening_death_services());
    // Weapon owners are ticked through these services and not through a table entry; family_step
    // tests for them before it looks in the table.
    table.set_native_weapons(native_entity_weapons::shipped_native_weapon_services());
    return table;
  }();
  return TABLE;
}

}  // namespace qel_game::specialized_actor_task_production
