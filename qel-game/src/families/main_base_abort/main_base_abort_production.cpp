/*
 * Gives one actor at a time its death in the Main Base's abort and reports what became of it or
 * why it was refused. dispatch_ordinary_actor tries its routes in order: callback-bound families,
 * the base that began the abort, families with a live runtime, then ordinary_route by the lease's
 * type. Typically a route checks the allocation, takes custody of the scheduler owner, runs the
 * family's death, registers the owner that plays it out, and reports a successor. The inputs share
 * store, scheduler and counters; a failure can hand an owner back.
 */
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/quiet_death_checks.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/spawn_record.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/single_type_death.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_type53/profile.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/intro2_type66/death.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_production.hpp"
#include "qel_game/actors/main_base_deferred_destroy.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/main_base_abort/ordinary_type9_selected_restore.hpp"
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"
#include "qel_game/families/main_base_runtime/death.hpp"
#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "qel_game/families/native_type43/native.hpp"
#include "qel_game/families/native_type31/death.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/native_type40/death.hpp"
#include "qel_game/families/native_type56/death.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/shared_fish/death.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/scheduler/capture_services.hpp"
#include "qel_game/scheduler/main_base_abort.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_abort_production {

namespace {

using entity::Entity;
constexpr std::uint32_t FACTORY_CAPABILITY = 132;
constexpr std::uint16_t FACTORY_MASS = 1000;
constexpr std::uint32_t FACTORY_MODEL_BITS = 0x6000;
// Compared with the factory's whole flag word, and only once its known mask is all ones, so one
// differing or unresolved bit refuses the factory with code 11. Bits 31, 14 and 13 are clear in
// this value, which agrees with the remote, dying and model checks made before it.
constexpr std::uint32_t FRESH_FACTORY_FLAGS = 0x0EC28805;
using entity::EntityManager;
using Block = MainBaseAbortActorCallbackBlock;
using Diagnostic = MainBaseAbortProductionDiagnostic;
using Family = sched::SpecializedActorTaskFamily;

// Indexed by the route's numeric value in name() and by a block's reason in debug(), so the order
// must follow the route enum. The table's length matters too: a block's reasons from 33 upward are
// read from REASON_NAMES, so adding a route here moves the point where those begin.
constexpr std::array<std::string_view, 33> ROUTE_NAMES = {
    "ActorLeaseMismatch", "TaskCustodyUnavailable", "Type8",    "Type123",  "Type86",  "Type9",
    "Type9TaskPublicationUnavailable", "Type17",  "Type26",   "Type17Capture", "Type47", "Type53",
    "Type58",   "Type122",  "Type18",   "Type28",  "Type76",  "Type66",   "MainBase", "Fish",
    "GunTurret", "Type10",  "Type57",   "Flyer",   "Type16",  "Type94",   "Type30",   "Type40",
    "Type31",   "Type69",   "Type56",   "Type27",  "Type35"};

// Reached with the block's reason less the 33 route names. Reason 35 gives index 2, TerminalSelf,
// and reason 49 gives index 16, UnsupportedOrdinaryType. The order must therefore match the
// block's own reason constants.
constexpr std::array<std::string_view, 17> REASON_NAMES = {
    "NoCallback",  "AlternateCleanup", "TerminalSelf", "QuietDeath",      "Type93",   "OrdinaryType9SelectedCustody",
    "Type9",       "Type17",           "Type47",       "Type54",          "Class0Alternate", "Type60Custody",
    "Type60",      "Type61",           "Type61Request", "Type66",         "UnsupportedOrdinaryType"};

// A refusal with neither an owner to hand back nor a diagnostic. It fits where the scheduler still
// holds whatever owner the actor had. A route that has already taken an owner out must fill in the
// unscheduled field as well, or that owner is lost with the route's locals.
DispatchFailure failed(Block block) { return DispatchFailure{std::nullopt, std::nullopt, std::move(block)}; }

// The actor's current task record: the spawn record it was built from, when it was.
std::optional<std::uint64_t> task_record(const Entity& e) { return entity::spawn_record_of(e); }

// True when all the asked bits are known, while set() below is true when at least one is on and
// does not look at the mask. With only 0x4000 known, marked(0x6000) is false, yet set(0x6000) is
// true for a value of 0x2000. Callers that need a definite answer therefore ask marked() first.
bool marked(const Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool set(const Entity& e, std::uint32_t bits) { return (e.state_flags.value & bits) != 0; }

// The callback families' types whose abort deaths are not in the game
// outside their callbacks: while such a family drives the actor, its route
// refuses.
struct PendingRoute {
  std::uint32_t type;
  MainBaseAbortRoute route;
};
// Read near the end of dispatch_ordinary_actor, after the callback check and the live-runtime
// routes have passed the actor by. A type listed here is refused only while the scheduler holds an
// owner for the actor; without one it goes on to the ordinary arms.
constexpr PendingRoute PENDING_ROUTES[] = {
    {92, MainBaseAbortRoute::GunTurret},  {102, MainBaseAbortRoute::GunTurret}, {115, MainBaseAbortRoute::GunTurret},
    {12, MainBaseAbortRoute::GunTurret},  {127, MainBaseAbortRoute::GunTurret}, {13, MainBaseAbortRoute::GunTurret},
    {14, MainBaseAbortRoute::GunTurret},  {39, MainBaseAbortRoute::GunTurret},  {83, MainBaseAbortRoute::GunTurret},
    {128, MainBaseAbortRoute::GunTurret}, {74, MainBaseAbortRoute::GunTurret},  {89, MainBaseAbortRoute::GunTurret},
};

// Nothing for a type that is not in the table, which the caller takes as leave to go on to the
// ordinary route. The search returns the first match, so a type needs one row.
std::optional<MainBaseAbortRoute> pending_route(std::uint32_t type) {
  const auto* it = std::ranges::find(PENDING_ROUTES, type, &PendingRoute::type);
  if (it == std::end(PENDING_ROUTES)) return std::nullopt;
  return it->route;
}

// The type alone does not choose the fish route: the dispatcher also wants the actor's fish
// runtime. A type-62 actor without one falls through to the ordinary arm for 62, which refuses it.
bool is_fish(std::uint32_t type) { return qel_core::one_of(type, {21u, 22u, 23u, 24u, 25u, 37u, 62u}); }

// Called after the death has run, because a death may remove its actor. Both the successor, which
// says where the sweep goes on, and the flag for whether the actor still stands are read from the
// store as the death left it. The action byte tells the caller which arm handled the actor.
Ok dispatched(const EntityManager& store, std::uint32_t id, std::uint8_t action) {
  return Ok{main_base_type54_abort::main_base_abort_successor_after_callback(store, id),
            store.find_entity(id) != nullptr, action};
}

// A registration the scheduler refused for a conflicting owner: the
// conflict, with the refused owner (of family `F`) handed back.
template <Family F, class Refusal>
DispatchFailure owner_conflict(Refusal refusal, std::optional<Block> block) {
  // The conflict is copied into the diagnostic before the rejected owner is moved out of the
  // refusal. The owner travels in the failure because the scheduler did not keep it, so dropping
  // the failure would drop the actor's task with it.
  Diagnostic diagnostic{.kind = Diagnostic::Kind::SpecializedOwnerConflict,
                        .entity_id = refusal.conflict.entity_id,
                        .conflict = refusal.conflict};
  return DispatchFailure{
      MainBaseAbortUnscheduledOwner{sched::SpecializedActorTaskOwner::make<F>(std::move(refusal.rejected))},
      std::move(diagnostic), std::move(block)};
}

// The actor's owner taken into custody by default, unless its death has
// begun: taking it may move the owner, and a dying actor's owner plays the
// death out.
bool in_custody(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  // The test for a begun death must stay on the left: the short circuit is what keeps the mutation
  // call, with its possible move of the owner, away from a dying actor. A false result means the
  // owner could not be taken, and callers refuse before they change the actor.
  return death_begun(e) || sched::prepare_intro2_radial_actor_mutation(in.scheduler.owners, in.store, e.id, in.families);
}

// Registers `owner`; a refusal hands it back with the conflict.
std::optional<DispatchFailure> place(sched::SpecializedActorTaskScheduler& scheduler,
                                     sched::SpecializedActorTaskOwner owner, MainBaseAbortRoute route) {
  // The same job as owner_conflict for an owner whose family is already wrapped, with the block
  // naming the route instead of coming from the caller. Nothing returned means the scheduler now
  // holds the owner. Otherwise the rejected owner is moved into the failure after its conflict has
  // been copied.
  auto registered = scheduler.register_owner(std::move(owner));
  if (registered) return std::nullopt;
  Diagnostic diagnostic{.kind = Diagnostic::Kind::SpecializedOwnerConflict,
                        .entity_id = registered.error().conflict.entity_id,
                        .conflict = registered.error().conflict};
  return DispatchFailure{MainBaseAbortUnscheduledOwner{std::move(registered.error().rejected)}, std::move(diagnostic),
                         Block::native(route)};
}

// The Main Base with its runtime: its owner taken out of the scheduler, its
// standard death, and its new owner plays the progressive death out. A
// refused death hands the taken owner back.
MainBaseAbortDispatch main_base_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  // The id is copied out first because the entity reference points into the store, and the steps
  // below change both the store and the scheduler. After the death the routes work by id and look
  // the actor up again where they need it.
  const std::uint32_t id = e.id;
  std::optional<sched::SpecializedActorTaskOwner> taken;
  if (!death_begun(e)) {
    const sched::SpecializedActorTaskOwner* owner = in.scheduler.find_owner(id);
    // Refused before anything is taken: a parked owner, or one of another family, is not this
    // route's to remove. A base with no owner at all passes, and then there is nothing to give
    // back later.
    if (in.scheduler.is_parked(id) || (owner != nullptr && owner->family() != Family::MainBase)) {
      return failed(Block::native(MainBaseAbortRoute::MainBase, "owner custody"));
    }
    if (owner != nullptr) {
      // The owner is copied before the scheduler's entry is removed, since the pointer from
      // find_owner refers to what is being removed. Until the death is settled this local copy is
      // the one place the owner lives, so each way out below must either place it, hand it back or
      // replace it.
      taken = *owner;
      in.scheduler.owners.remove_owners_of(id);
    }
  }
  // Three results are possible. A block is a refusal, a published death brings a new owner, and
  // anything else changed nothing that needs an owner. The branches below treat the taken owner
  // differently in each: handed back, superseded, or registered again.
  auto died = main_base_runtime::death::publish_main_base_standard_death(in.store, id, in.fx.random);
  if (const auto* block = std::get_if<main_base_runtime::death::MainBaseDeathBlock>(&died)) {
    DispatchFailure failure = failed(Block::native(MainBaseAbortRoute::MainBase, main_base_runtime::debug_text(block->error)));
    if (taken) failure.unscheduled = MainBaseAbortUnscheduledOwner{std::move(*taken)};
    return failure;
  }
  // The published owner goes in without a clash because the old one was removed above. The taken
  // copy is then allowed to lapse, since the new owner plays the death out.
  if (auto* published = std::get_if<main_base_runtime::death::MainBaseDeathPublished>(&died)) {
    in.scheduler.register_main_base(std::move(published->owner));
    ++in.counters.main_base_owners;
  } else if (taken) {
    // Nothing to register: the base keeps the owner it had.
    (void)in.scheduler.register_owner(std::move(*taken));
  }
  return dispatched(in.store, id, 3);
}

// A Working Factory with its runtime: its standard death under its own owner.
MainBaseAbortDispatch working_factory_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  const std::uint32_t id = e.id;
  if (!in_custody(in, e)) {
    return failed(Block::native(MainBaseAbortRoute::Type66, "owner custody"));
  }
  const intro2_type66::Intro2Type66Death died = intro2_type66::publish_intro2_type66_standard_death(in.store, id, in.fx);
  if (!died) return failed(Block::native(MainBaseAbortRoute::Type66, std::string(died.error().phase)));
  // An owner comes back only when this call published the death. A factory that was dying already
  // brings none, so neither counter moves and its present owner carries on, yet the dispatch still
  // succeeds.
  if (died->owner) {
    in.scheduler.register_intro2_type66(*died->owner);
    ++in.counters.type66_owners;
    ++in.counters.last;
  }
  return dispatched(in.store, id, 35);
}

// A type-35 actor with its runtime: its standard death sends it back into
// its acquiring behaviour, dying, under a type-43 owner adopted afresh.
MainBaseAbortDispatch type35_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  const std::uint32_t id = e.id;
  if (!in_custody(in, e)) {
    return failed(Block::native(MainBaseAbortRoute::Type35, "owner custody"));
  }
  constexpr std::uint32_t TYPE35 = 35;
  // A table of exactly 35 rows ends at index 34, so row 35 needs a size above 35. The row is then
  // copied by value, which keeps it apart from the store while the death changes the actor.
  if (in.store.type_metadata.size() <= TYPE35) return failed(Block::native(MainBaseAbortRoute::Type35, "Metadata"));
  const entity::EntityTypeRuntimeMetadata row = in.store.type_metadata[TYPE35];
  // The actor is looked up again by id instead of through the reference passed in, because this
  // call needs it writable. The dispatcher found it in this same store a moment before, which is
  // what the dereference relies on.
  const native_type43::native::Type35DeathOutcome died =
      native_type43::native::publish_type35_standard_death(*in.store.find_entity(id), row);
  using Outcome = native_type43::native::Type35DeathOutcome::Kind;
  if (died.kind == Outcome::Blocked) {
    return failed(Block::native(MainBaseAbortRoute::Type35, std::string(native_type43::debug_name(died.error))));
  }
  // Only a death published by this call gets a fresh owner. adopt() builds it from the store as
  // the death left it, so it has to run after the death; a blocked outcome has already returned
  // above.
  if (died.kind == Outcome::Published) {
    if (auto owner = native_type43::adopt(in.store, id)) {
      in.scheduler.register_type43(std::move(*owner));
      ++in.counters.last;
    }
  }
  return dispatched(in.store, id, 28);
}

// The native ground routes (types 40, 56, 31 with its family, and the large
// boulder): the actor's owner taken into custody unless its death has begun,
// the family's standard death, and the death retired. The deaths that split
// the actor count the children's type before and after, and the counter
// `increase` takes the rise.
struct NativeGroundAbortRoute {
  MainBaseAbortRoute route;
  // Read only when the counter below is not null. A route that splits nothing leaves both at their
  // defaults, and then the store is not scanned for children.
  std::uint32_t counted_type = 0;
  std::uint64_t MainBaseAbortCounters::*increase = nullptr;
};

// Walks the whole store, so a route calls it once on each side of a death and works from the
// difference. The count includes actors of that type that stood there before.
std::uint64_t entities_of_type(const EntityManager& store, std::uint32_t type) {
  return static_cast<std::uint64_t>(
      std::ranges::count_if(store.entities(), [type](const Entity& e) { return e.entity_type == type; }));
}

template <class Die>
MainBaseAbortDispatch native_ground_route(const MainBaseAbortDispatchInputs& in, const Entity& e,
                                          const NativeGroundAbortRoute& r, Die die) {
  const std::uint32_t id = e.id;
  // Custody comes before the first count and before the death, so a refusal here leaves the actor
  // and the counters as they were. The death itself arrives as a callable and is run exactly once,
  // between the two counts.
  if (!in_custody(in, e)) {
    return failed(Block::native(r.route, "owner custody"));
  }
  namespace sd = single_type_ground::death;
  const std::uint64_t before = r.increase != nullptr ? entities_of_type(in.store, r.counted_type) : 0;
  const sd::StandardDeathOutcome died = die();
  if (r.increase != nullptr) {
    const std::uint64_t after = entities_of_type(in.store, r.counted_type);
    // The comparison guards the unsigned subtraction. Four boulders before and seven after add 3;
    // four before and three after add nothing, where a bare difference would wrap to a huge
    // number. The rise is taken before the outcome is examined, so children made ahead of a block
    // are counted too.
    if (after > before) in.counters.*r.increase += after - before;
  }
  if (const auto* block = std::get_if<sd::StandardDeathBlock>(&died)) {
    return failed(Block::native(r.route, sd::debug_text(*block)));
  }
  NativeGroundDeathOutcome retired{.entity_id = id};
  // A published death is retired in one of two forms, chosen by whether it queued the actor's
  // destruction. The form decides nothing more here: retire_native_ground_death passes on just the
  // actor's id unless the form is Nothing, in which case it does nothing.
  if (const auto* published = std::get_if<sd::DeathPublished>(&died)) {
    retired.form = published->destroy_queued ? NativeGroundDeathOutcome::Form::Full : NativeGroundDeathOutcome::Form::Short;
  }
  retire_native_ground_death(in.scheduler, retired);
  return dispatched(in.store, id, 28);
}

// A falling actor's route once its allocation and custody are checked: the
// standard death starts the fall, the tumble owner it hands back goes to the
// scheduler and the publication is counted.
// Custody is asked only of an actor not dying already: taking it may move
// the owner.
template <class Custody, class Publish, class Register>
MainBaseAbortDispatch tumble_route(const MainBaseAbortDispatchInputs& in, const Entity& e, MainBaseAbortRoute route,
                                   bool allocated, Custody custody, Publish publish, Register register_tumble,
                                   std::uint64_t MainBaseAbortCounters::* publications) {
  const std::uint32_t id = e.id;
  // The caller has already worked out the allocation answer, so a bad allocation is refused before
  // the custody callable is run. That order matters because taking custody may move the owner, and
  // an actor refused for its allocation should keep its owner where it is.
  if (!allocated) return failed(Block::native(route, "Allocation"));
  if (!death_begun(e) && !custody()) return failed(Block::native(route, "owner custody"));
  auto fell = publish(in.store, id, in.fx.random);
  if (!fell) return failed(Block::native(route, intro2_type10::death::debug_text(fell.error())));
  // Two layers to unwrap. The outer one says whether the death was refused, the inner whether it
  // left a tumble owner. An actor already falling gives success with no owner, so nothing is
  // registered or counted and the sweep simply goes on.
  if (*fell) {
    register_tumble(std::move(**fell));
    in.counters.*publications += 1;
  }
  return dispatched(in.store, id, 30);
}

// A type-10-family actor with a live task falls into its tumble: its
// standard death, played out by a fresh tumble owner.
MainBaseAbortDispatch type10_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  // The body is dereferenced while the arguments are being built, so the caller must have checked
  // type10_body, as the dispatcher does. The allocation is judged at that moment, whereas custody
  // is wrapped in a lambda and taken later, once tumble_route has accepted the allocation.
  return tumble_route(
      in, e, MainBaseAbortRoute::Type10, intro2_type10::intro2_type10_allocation_authenticates(e, *e.type10_body),
      [&] { return sched::prepare_intro2_radial_actor_mutation(in.scheduler.owners, in.store, e.id, in.families); },
      intro2_type10::death::publish_intro2_type10_standard_death,
      [&](auto owner) { in.scheduler.register_intro2_type10_tumble(std::move(owner)); },
      &MainBaseAbortCounters::type10_publications);
}

// A type-57 actor falls into its tumble only out of its searching owner's
// hands: that owner at rest, with no prefix pending.
MainBaseAbortDispatch type57_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  return tumble_route(
      in, e, MainBaseAbortRoute::Type57, intro2_type57::intro2_type57_allocation_authenticates(e, *e.type57_body),
      [&] {
        // Both halves are needed: the owner must count as completed and must have no prefix still
        // pending. An actor in the middle of its tick fails the second test and is refused with
        // the text for owner custody. type57_body is dereferenced above, so the dispatcher checks
        // it first.
        return in.scheduler.intro2_type57_completed_owner(in.store, e.id, in.families) &&
               !in.scheduler.intro2_type57_has_pending_prefix(e.id);
      },
      intro2_type57::death::publish_intro2_type57_standard_death,
      [&](auto owner) { in.scheduler.register_intro2_type57_tumble(std::move(owner)); },
      &MainBaseAbortCounters::type57_publications);
}

// The ground actors that die into their common dying: the captors through
// their standard death, which lets a carried person go first, the others
// straight into it. A route whose type checks its allocation does so before
// custody; types 30 and 76 prove their actor against the store as the
// first step of the death itself.
enum class DyingDeath : std::uint8_t { Captor, Common };
// One row per type. The test in present chooses whether the row applies at all, and its failure
// sends the actor on to later routes. The allocation tests come afterwards, and their failure is a
// refusal. A row may leave both out, as types 26 and 94 do.
struct DyingRouteRow {
  std::uint32_t type;
  bool (*present)(const Entity&);
  MainBaseAbortRoute route;
  std::uint8_t action;
  DyingDeath death;
  // A pointer to the counter this type's new dying owners are added to. Rows may share one, as
  // types 76 and 77 do, and 30 and 33.
  std::uint64_t MainBaseAbortCounters::* dying;
  // Asked before custody, on the entity alone. Its failure is reported as Allocation and leaves
  // the owner untouched.
  bool (*allocated)(const Entity&) = nullptr;
  // Asked after custody, against the store and by id, with the same Allocation text on failure. No
  // row uses both tests.
  bool (*manager_allocated)(const EntityManager&, std::uint32_t) = nullptr;
};

constexpr auto kType26Present = [](const Entity& e) { return e.type26_runtime.has_value(); };
// A type-17 actor its family built carries its allocation in its record; a
// first-world follower's record holds only its steering, and it dies by the
// ordinary arm.
constexpr auto kType17CapturePresent = [](const Entity& e) { return intro2_type17::carries_intro2_type17_allocation(e); };
// A gunner of the opening world's cohort, or of an authored one, whose
// construction record names its cohort; the first world's own gunners keep
// the ordinary runtime and die by the ordinary arm.
constexpr auto kType47CohortPresent = [](const Entity& e) {
  using Cohort = shared_type47::Type47Cohort;
  // An actor without an aim record has no shape to read and is not a cohort gunner. The Intro2
  // shape is enough by itself, while the Native shape also needs the construction record. A gunner
  // that fails here skips the dying routes and reaches ordinary_route's arm for 47, which runs the
  // fresh standard death.
  if (!e.type47_aim) return false;
  const auto shape = static_cast<Cohort>(e.type47_aim->shape);
  return shape == Cohort::Intro2 || (shape == Cohort::Native && e.native_type47_construction);
};
constexpr auto kType76Present = [](const Entity& e) { return e.type76_runtime.has_value(); };
constexpr auto kType30Present = [](const Entity& e) { return e.type30_runtime.has_value(); };

// Looked up by type with the first match winning, so a second row for a type would not be reached.
// The number after the route is the action byte that dispatched() reports; types that share a
// route also share it, as 30 and 33 share 25.
constexpr DyingRouteRow kDyingRoutes[] = {
    {17, kType17CapturePresent, MainBaseAbortRoute::Type17Capture, 10, DyingDeath::Captor,
     &MainBaseAbortCounters::type17_dying,
     [](const Entity& e) { return intro2_type17::intro2_type17_allocation_authenticates(e); }},
    {47, kType47CohortPresent, MainBaseAbortRoute::Type47, 12, DyingDeath::Common, &MainBaseAbortCounters::type47_dying,
     &shared_type47::intro2_type47_cohort_runtime_authenticates},
    {26, kType26Present, MainBaseAbortRoute::Type26, 11, DyingDeath::Common, &MainBaseAbortCounters::type26_dying},
    {53, [](const Entity& e) { return e.type53_runtime.has_value(); }, MainBaseAbortRoute::Type53, 13,
     DyingDeath::Captor, &MainBaseAbortCounters::type53_dying, &intro2_type53::intro2_type53_allocation_authenticates},
    {58, [](const Entity& e) { return e.intro2_type58.has_value(); }, MainBaseAbortRoute::Type58, 14,
     DyingDeath::Common, &MainBaseAbortCounters::type58_dying,
     [](const Entity& e) { return intro2_type58::intro2_type58_allocation_authenticates(e).first; }},
    {122, [](const Entity& e) { return e.type122_runtime.has_value(); }, MainBaseAbortRoute::Type122, 15,
     DyingDeath::Captor, &MainBaseAbortCounters::type122_dying},
    {18, [](const Entity& e) { return e.type18_runtime.has_value(); }, MainBaseAbortRoute::Type18, 16,
     DyingDeath::Captor, &MainBaseAbortCounters::type18_dying},
    // The type-28 block keeps no state of its own: present, it is live.
    {28, [](const Entity& e) { return e.type28_runtime.has_value(); }, MainBaseAbortRoute::Type28, 17,
     DyingDeath::Captor, &MainBaseAbortCounters::type28_dying},
    {76, kType76Present, MainBaseAbortRoute::Type76, 18, DyingDeath::Common, &MainBaseAbortCounters::type76_dying,
     nullptr, &native_type76::manager_allocation_authenticates},
    {77, kType76Present, MainBaseAbortRoute::Type76, 18, DyingDeath::Common, &MainBaseAbortCounters::type76_dying,
     nullptr, &native_type76::manager_allocation_authenticates},
    {16, [](const Entity& e) { return e.intro2_type16.has_value(); }, MainBaseAbortRoute::Type16, 19,
     DyingDeath::Captor, &MainBaseAbortCounters::type16_dying},
    {94, [](const Entity& e) { return e.intro2_type94.has_value(); }, MainBaseAbortRoute::Type94, 24,
     DyingDeath::Common, &MainBaseAbortCounters::type94_dying},
    {30, kType30Present, MainBaseAbortRoute::Type30, 25, DyingDeath::Common, &MainBaseAbortCounters::type30_dying,
     nullptr, &native_type30::manager_allocation_authenticates},
    {33, kType30Present, MainBaseAbortRoute::Type30, 25, DyingDeath::Common, &MainBaseAbortCounters::type30_dying,
     nullptr, &native_type30::manager_allocation_authenticates},
};

// Null both for a type without a row and for an actor whose record is absent. The caller reads
// null as a reason to try the next route, not as an error. The pointer refers to a constant table
// and stays valid.
const DyingRouteRow* dying_route_of(const Entity& e) {
  const auto* row = std::ranges::find(kDyingRoutes, e.entity_type, &DyingRouteRow::type);
  if (row == std::end(kDyingRoutes) || !row->present(e)) return nullptr;
  return row;
}

// The actor's death into its common dying: the dying owner it hands back,
// none when it was dying already, or why it stopped.
std::expected<std::optional<Intro2CommonDyingOwner>, std::string> die_into_common_dying(
    const MainBaseAbortDispatchInputs& in, std::uint32_t id, DyingDeath death) {
  // There are three outcomes: an error text, an empty optional for an actor already dying, and an
  // owner to register. The caller counts and registers only the last of these, so the middle case
  // must not be turned into an error.
  if (death == DyingDeath::Common) {
    auto published = intro2_common_dying::publish_common_dying(in.store, id, in.fx, false);
    if (!published) return std::unexpected(intro2_common_dying::debug_text(published.error()));
    return std::move(*published);
  }
  // A captor killed while it holds a person lets it go through the
  // transaction's scheduler, which holds the person's owner.
  sched::SchedulerTaskCustody custody(in.scheduler, in.families);
  // The host keeps the address of the custody object and of the world effects, so both must
  // outlive the captor's death. The custody object is a local declared just above for that reason,
  // and it must not be folded into a temporary.
  const native_actor_capture::CaptureHost host{
      .task_custody = &custody, .resource_cache = in.cache, .world_fx = &in.fx, .game_tick = in.context.tick};
  auto died = native_actor_capture::captor_death_of_profile(in.store, id, host);
  if (!died) return std::unexpected(std::string(died.error()));
  return std::move(*died);
}

MainBaseAbortDispatch dying_route(const MainBaseAbortDispatchInputs& in, const Entity& e, const DyingRouteRow& r) {
  const std::uint32_t id = e.id;
  // The two allocation tests sit on either side of custody on purpose. This one needs just the
  // entity and can refuse before the owner is touched. The store's test further down runs once
  // custody is held, immediately ahead of the death.
  if (r.allocated != nullptr && !r.allocated(e)) return failed(Block::native(r.route, "Allocation"));
  if (!in_custody(in, e)) {
    return failed(Block::native(r.route, "owner custody"));
  }
  if (r.manager_allocated != nullptr && !r.manager_allocated(in.store, id)) {
    return failed(Block::native(r.route, "Allocation"));
  }
  auto died = die_into_common_dying(in, id, r.death);
  if (!died) return failed(Block::native(r.route, std::move(died.error())));
  if (*died) {
    // The owner is registered before the counter is raised, and both happen only for a death that
    // started now. For an actor already dying the route still reports success with the row's
    // action byte.
    in.scheduler.register_intro2_common_dying(std::move(**died));
    ++(in.counters.*r.dying);
  }
  return dispatched(in.store, id, r.action);
}

// A born flyer takes its flying death out of its owner's hands (that owner
// at rest); the owner the death hands back takes its place.
MainBaseAbortDispatch flyer_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  const std::uint32_t id = e.id;
  // A flyer not yet dying must have its completed owner in the scheduler. A dying one skips the
  // question, since its owner is already playing the death. Unlike the ground routes, this asks
  // for the flyer's own completed owner instead of the shared radial mutation.
  if (!death_begun(e) && !in.scheduler.intro2_flyer_completed_owner(in.store, id, in.families)) {
    return failed(Block::native(MainBaseAbortRoute::Flyer, "owner custody"));
  }
  namespace nfsc = native_flying_surface_contact;
  const nfsc::DeathPublicationResult died =
      nfsc::publish_native_flying_standard_death(in.store, id, in.fx, intro2_flyers::death::flyer_death_families());
  if (!died) return failed(Block::native(MainBaseAbortRoute::Flyer, nfsc::debug_text(died.error())));
  // The helper receives the whole death result and does the registration, so this route neither
  // tests for an owner nor touches a counter itself.
  nfsc::register_native_flying_death(in.scheduler, *died);
  return dispatched(in.store, id, 23);
}

// A tractor beam dies its quiet death; its owner's next frame finds it dead
// and lets it go.
MainBaseAbortDispatch tractor_beam_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  const std::uint32_t id = e.id;
  if (!in_custody(in, e)) {
    return failed(Block::native(MainBaseAbortRoute::Type69, "owner custody"));
  }
  // The death is quiet, so no new owner is registered and no counter moves. A beam that is dying
  // already passes in_custody without its owner being touched and still reaches this call.
  const native_type69::Type69DeathResult died = native_type69::begin_quiet_death(in.store, id, in.fx);
  if (!died) return failed(Block::native(MainBaseAbortRoute::Type69, entity::debug_text(died.error())));
  return dispatched(in.store, id, 4);
}

// A type-56 actor dies quietly.
MainBaseAbortDispatch type56_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  // No counted type and no counter are given, so native_ground_route makes no scans of the store
  // for this route. The lambda captures the entity by reference but uses just its id.
  return native_ground_route(in, e, {MainBaseAbortRoute::Type56}, [&] {
    return native_type56::death::begin_type56_standard_death(in.store, e.id, in.fx);
  });
}

// The families whose actors play their death out in their own callback, by
// type, with what each family must still hold for the actor to be bound.
struct CallbackBoundFamilyRow {
  // The span does not own its types. It points at the constant arrays below, which must therefore
  // stay at namespace scope and keep their static storage.
  std::span<const std::uint32_t> types;
  // Gets the store as well as the actor because the class-0 hosts are proved by a map kept in the
  // store. The other rows look at the entity alone.
  bool (*holds)(const EntityManager&, const Entity&);
};

constexpr std::uint32_t kCallbackType38Family[] = {2, 32, 38, 107, 119, 121, 129};
constexpr std::uint32_t kCallbackType12Family[] = {12, 127};
constexpr std::uint32_t kCallbackFlyers[] = {14, 39};
constexpr std::uint32_t kCallbackFishSources[] = {19, 20, 117, 124};
constexpr std::uint32_t kCallbackType13[] = {13};
constexpr std::uint32_t kCallbackType43[] = {43};
constexpr std::uint32_t kCallbackCleansingVehicle[] = {49};
constexpr std::uint32_t kCallbackType71[] = {71};
constexpr std::uint32_t kCallbackPowerUp[] = {61};
constexpr std::uint32_t kCallbackPortableRadar[] = {83};
constexpr std::uint32_t kCallbackGunTurrets[] = {92, 96, 97, 99, 100, 102, 103, 104, 112, 113, 115};
constexpr std::uint32_t kCallbackBoulder[] = {3};
constexpr std::uint32_t kCallbackClass0Hosts[] = {74, 89};

// callback_bound uses the first row that lists the actor's type, and no type stands in two rows.
// When the row's test fails, the actor is not bound and the dispatcher goes on with its later
// routes, so a type-12 actor without its runtime can still meet the pending table.
constexpr CallbackBoundFamilyRow kCallbackBoundFamilies[] = {
    {kCallbackType38Family, [](const EntityManager&, const Entity& e) { return e.type38_allocation.has_value(); }},
    {kCallbackType12Family, [](const EntityManager&, const Entity& e) { return e.type12_runtime.has_value(); }},
    // A born flyer's own records are its runtime; their absence is the
    // flyer state the first release numbers 3.
    {kCallbackFlyers, [](const EntityManager&, const Entity& e) { return e.flyer_body.has_value(); }},
    {kCallbackFishSources, [](const EntityManager&, const Entity& e) { return shared_fish::carries_fish_record(e); }},
    {kCallbackType13, [](const EntityManager&, const Entity& e) { return e.intro2_type13.has_value(); }},
    {kCallbackType43, [](const EntityManager&, const Entity& e) { return e.type43_runtime.has_value(); }},
    {kCallbackCleansingVehicle, [](const EntityManager&, const Entity& e) { return e.cleansing_vehicle.has_value(); }},
    {kCallbackType71,
     [](const EntityManager&, const Entity& e) { return e.native_type47_construction.has_value(); }},
    // A published power-up (the level placed it, or an exploding actor
    // dropped it); one not yet published keeps no record and dies the
    // power-up's own abort death.
    {kCallbackPowerUp, [](const EntityManager&, const Entity& e) { return e.power_up_record.has_value(); }},
    // The radar's state byte is set while its record stands (its "none" is
    // the absent record); a radar whose prefix a tick still holds is bound
    // too, and its death refuses it there.
    {kCallbackPortableRadar, [](const EntityManager&, const Entity& e) { return e.portable_radar.has_value(); }},
    {kCallbackGunTurrets, [](const EntityManager&, const Entity& e) { return e.gun_turret_allocation.has_value(); }},
    // A small boulder still rolling.
    {kCallbackBoulder,
     [](const EntityManager&, const Entity& e) {
       return e.rolling_boulder && e.rolling_boulder->state != rolling_boulder::RollingBoulderNative::State::Terminal;
     }},
    // A class-0 host the store's class-0 map keeps.
    {kCallbackClass0Hosts,
     [](const EntityManager& store, const Entity& e) { return store.class0_runtimes.contains(e.id); }},
};

// The phases a type-10-family actor is free in, outside any callback of its own.
constexpr std::uint32_t kType10FreePhases = 0xD3;

// A type-10-family actor caught inside a live callback of its own.
bool type10_in_callback(const Entity& e) {
  if (!e.type10_body || !e.type10_body->runtime ||
      !intro2_type10::intro2_type10_allocation_authenticates(e, *e.type10_body)) {
    return false;
  }
  const intro2_type10::Intro2Type10Runtime& runtime = *e.type10_body->runtime;
  // The mask is read one bit per phase. 0xD3 is 1101 0011 in binary, so phases 0, 1, 4, 6 and 7
  // are free and 2, 3 and 5 are not. For phase 5 the shift gives 6, whose low bit is 0. The bound
  // of 8 comes first, so a larger phase counts as not free and is not used as a shift.
  const bool free = runtime.callback_phase < 8 && ((kType10FreePhases >> runtime.callback_phase) & 1u) != 0;
  // A phase that is not free is insufficient by itself: the callback must also be marked live.
  // When both hold, the actor dies through callback_route instead of falling into its tumble
  // through type10_route.
  return !free && runtime.callback_live == 1;
}

// A type-128 walker holding the person it captured, with the capture still
// its own: made by this very allocation of the walker.
bool type128_capturing(const EntityManager& store, const Entity& e) {
  // Every record read below is proved present here, so the dereference of the capture row is
  // sound. A type-128 actor that fails this test is not callback-bound, and is left to the later
  // routes and the pending table.
  if (e.entity_type != 128 || !e.intro2_type16 || !e.intro2_type16->row_is_128 || !e.capture_row) return false;
  const entity::CaptureRow& row = *e.capture_row;
  // The row must name this actor, still be holding, and carry the lease the store gives the actor
  // now, which ties the capture to this allocation and not just to an equal id. As a last proof,
  // exactly four model slots must hold model 257; three or five do not pass.
  return row.captor_id == e.id && row.holding && row.captor_identity == store.actor_lease(e.id) &&
         std::ranges::count(e.model_slots, std::optional<std::uint16_t>(257)) == 4;
}

// A launched weapon whose record names it, of its kind's type: its flight is
// its callback. One the level placed has a task record and is not.
bool weapon_in_flight(const Entity& e) { return native_entity_weapons::entity_authenticates(e) && !task_record(e); }

// Whether the actor plays its death out in its own family's callback.
bool callback_bound(const EntityManager& store, const Entity& e) {
  for (const CallbackBoundFamilyRow& row : kCallbackBoundFamilies) {
    // The answer for a listed type is final, whether true or false. The three tests below serve
    // types outside the table, such as the type-10 family and type 128. Adding one of those types
    // to the table would therefore cut its special test off.
    if (std::ranges::find(row.types, e.entity_type) != row.types.end()) return row.holds(store, e);
  }
  return type10_in_callback(e) || type128_capturing(store, e) || weapon_in_flight(e);
}

// A power-up whose removal is already asked for or under way.
bool power_up_slots_set(const EntityManager& store, const Entity& e) {
  // Looks in both queues that can hold a power-up's removal and then at the flag on the actor
  // itself. Any one of the three is enough, since a removal may have been asked for before the
  // flag is set or after a queue has been emptied.
  const auto holds = [&](const std::vector<std::uint32_t>& queue) { return std::ranges::count(queue, e.id) != 0; };
  return holds(store.power_up_destroy_queue) || holds(store.actor_terminal_queue) ||
         (e.state_flags.value & entity::state_bit::DESTRUCTION_PENDING) != 0;
}

// An actor bound to its callback dies its class-49 standard death; the rise
// of the exploding rings and power-ups it leaves is counted.
MainBaseAbortDispatch callback_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  const std::uint32_t id = e.id;
  // The lease in the request must be the one the store holds for this id now. Otherwise the
  // request was made for another allocation, and the death would fall on the wrong actor. Nothing
  // has been changed at this point.
  if (in.actor.lease.frame_token != in.store.actor_lease(id) || !class49_death::allocation_authenticates(in.store, id)) {
    return failed(Block::native(MainBaseAbortRoute::ActorLeaseMismatch, "actor lease"));
  }
  if (in.callback_death == nullptr) {
    return failed(Block::native(MainBaseAbortRoute::GunTurret, "the class-49 standard death does not run in the abort"));
  }
  if (!death_begun(e)) {
    // A power-up is asked about its removal instead of about a scheduler owner: it may die here if
    // no queue or flag already claims it. The other types go through the shared radial mutation,
    // which may move the owner, so a death already begun skips both.
    const bool held = e.entity_type == 61
                          ? !power_up_slots_set(in.store, e)
                          : sched::prepare_intro2_radial_actor_mutation(in.scheduler.owners, in.store, id, in.families);
    if (!held) return failed(Block::native(MainBaseAbortRoute::TaskCustodyUnavailable, "owner custody"));
  }
  // Both counts are taken before the death, because an exploding actor can leave rings and
  // power-ups in the same store. Counting afterwards alone could not tell the new ones from those
  // standing there already.
  const std::uint64_t rings = entities_of_type(in.store, 60);
  const std::uint64_t power_ups = entities_of_type(in.store, 61);
  const std::expected<std::uint8_t, std::string> died = in.callback_death->run(in.store, in.fx, id, in.context);
  const auto rise = [&](std::uint32_t type, std::uint64_t before, std::uint64_t MainBaseAbortCounters::*counter) {
    const std::uint64_t after = entities_of_type(in.store, type);
    if (after > before) in.counters.*counter += after - before;
  };
  // The rises are added before the outcome is tested, so whatever a refused death had already put
  // into the store still appears in the counters. Three rings before and five after add 2 to
  // type60_increase; an equal or smaller count adds nothing.
  rise(60, rings, &MainBaseAbortCounters::type60_increase);
  rise(61, power_ups, &MainBaseAbortCounters::type61_increase);
  if (!died) return failed(Block::native(MainBaseAbortRoute::GunTurret, died.error()));
  // Bits are merged into the sweep's custody flag and none is cleared, so what one actor's death
  // reported survives the deaths that follow it.
  in.custody.flag |= *died;
  return dispatched(in.store, id, 31);
}

// The deaths that split their actor read the level's records and hand the
// children's owners to the scheduler; outside a sweep there is no level.
MainBaseAbortDispatch splitting_ground_route(const MainBaseAbortDispatchInputs& in, const Entity& e,
                                             const NativeGroundAbortRoute& r,
                                             single_type_ground::death::StandardDeathOutcome (*death)(
                                                 EntityManager&, std::uint32_t,
                                                 const single_type_ground::death::SplitDeathContext&)) {
  if (in.cache == nullptr) return failed(Block::native(r.route, "no level resources"));
  // The custody object receives the children's owners and is passed by reference into the death,
  // so it must live until the lambda has run. native_ground_route runs the lambda before
  // returning, which keeps the reference valid.
  sched::SchedulerTaskCustody children(in.scheduler, in.families);
  return native_ground_route(in, e, r, [&] {
    return death(in.store, e.id, {*in.cache, in.fx, children, in.context.tick});
  });
}

// A type-31-family actor: type 31 splits; the smaller members die quietly,
// once their allocation authenticates.
MainBaseAbortDispatch type31_family_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  const NativeGroundAbortRoute route{MainBaseAbortRoute::Type31, 105, &MainBaseAbortCounters::type105_increase};
  const std::int8_t slot = e.type31_runtime->slot;
  // Slot 0 is the member that splits, and it goes on without the allocation test. Other slots are
  // tested first and then die quietly. Both ways share one route record, so a rise in type-105
  // actors is counted whichever way was taken.
  if (slot == 0) return splitting_ground_route(in, e, route, &native_type31::death::begin_type31_standard_death);
  if (!native_type31::allocation_authenticates(e)) return failed(Block::native(route.route, "Allocation"));
  return native_ground_route(in, e, route, [&] {
    return native_type31::death::begin_quiet_standard_death(in.store, e.id, static_cast<std::uint8_t>(slot));
  });
}

// The workers, the type-123 people and the four-choice people: their
// families' standard deaths through the capture services.
struct PersonRoute {
  sched::CaptureChildKind kind;
  MainBaseAbortRoute route;
  std::uint8_t action;
  std::uint64_t MainBaseAbortCounters::*counter;
};

// Gives a route for three of the four kinds. The Peasant kind, or a type that has no kind, yields
// nothing and the dispatcher moves on. A route found here is still conditional: the dispatcher
// also asks the capture services whether the actor's native runtime is current.
std::optional<PersonRoute> person_route(std::uint32_t type) {
  switch (sched::capture_child_kind(type)) {
    case sched::CaptureChildKind::Worker:
      return PersonRoute{sched::CaptureChildKind::Worker, MainBaseAbortRoute::Type8, 6,
                         &MainBaseAbortCounters::type8_owners};
    case sched::CaptureChildKind::Person:
      return PersonRoute{sched::CaptureChildKind::Person, MainBaseAbortRoute::Type123, 7,
                         &MainBaseAbortCounters::type123_owners};
    case sched::CaptureChildKind::FourChoice:
      return PersonRoute{sched::CaptureChildKind::FourChoice, MainBaseAbortRoute::Type86, 8,
                         &MainBaseAbortCounters::type86_owners};
    case sched::CaptureChildKind::Peasant:
      break;
  }
  return std::nullopt;
}

MainBaseAbortDispatch person_death(const MainBaseAbortDispatchInputs& in, const Entity& e, const PersonRoute& r) {
  const std::uint32_t id = e.id;
  if (!death_begun(e)) {
    bool custody = false;
    // Each kind has its own way to open its owner to a change from outside. The Peasant case
    // leaves custody false and would be refused below, which keeps the switch complete though
    // person_route does not produce that kind.
    switch (r.kind) {
      case sched::CaptureChildKind::Worker:
        custody = in.scheduler.begin_intro2_type8_external_mutation(in.store, id, in.families);
        break;
      case sched::CaptureChildKind::Person:
        custody = in.scheduler.begin_native_type123_external_mutation(in.store, id, in.families);
        break;
      case sched::CaptureChildKind::FourChoice:
        custody = in.scheduler.begin_native_type86_external_mutation(in.store, id, in.families);
        break;
      case sched::CaptureChildKind::Peasant:
        break;
    }
    if (!custody) return failed(Block::native(r.route, "owner custody"));
  }
  // The result has two layers: no value is a refusal, and an empty inner value is a death that
  // left no owner to place. Only a real owner is registered and counted, so a person already dying
  // gives success without touching the counters.
  auto died = in.families.capture().standard_death(r.kind, in.store, id, &in.fx);
  if (!died) return failed(Block::native(r.route, "standard death"));
  if (*died) {
    // The counters rise only after the scheduler has accepted the owner. On a conflict, place()
    // has put the rejected owner into the failure, and returning it at once keeps that owner from
    // being lost. The death itself has already been published by then.
    if (auto refused = place(in.scheduler, std::move(**died), r.route)) return std::move(*refused);
    ++(in.counters.*r.counter);
    ++in.counters.last;
  }
  return dispatched(in.store, id, r.action);
}

// A plain fish or a shark: the fish's standard death, which needs its owner
// at rest in the scheduler (a shark turns over and runs its dying frames),
// and that owner adopted afresh from the dead fish.
MainBaseAbortDispatch fish_route(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  const std::uint32_t id = e.id;
  // Worked out in advance and passed into the death instead of being tested here, so the fish's
  // own death decides what a missing custody means for it. The pending-prefix question comes first
  // and spares the second call when a tick is still open.
  const bool custody =
      !in.scheduler.shared_fish_has_pending_prefix(id) && in.scheduler.shared_fish_completed_owner(in.store, id, in.families);
  const shared_fish::death::SharedFishDeathOutcome died =
      shared_fish::death::begin_shared_fish_standard_death(in.store, id, in.fx, custody);
  if (!died) return failed(Block::native(MainBaseAbortRoute::Fish, shared_fish::death::debug_text(died.error())));
  // Only this exact settled pair has the owner retired and adopted afresh. Any other settled
  // result leaves the scheduler as it stands, and the route still reports success.
  if (*died == shared_fish::death::SharedFishDeathSettled{1, 1}) in.scheduler.retire_shared_fish(in.store, id, in.families);
  return dispatched(in.store, id, 28);
}

// The Main Base whose death began the abort, once.
MainBaseAbortDispatch terminal_origin(const MainBaseAbortDispatchInputs& in) {
  // The slot is emptied before any check, so the origin can be consumed once. A later call finds
  // it empty and gives the unsupported-type block with value 6. A refusal has to put it back,
  // which is why the lambda below writes it again.
  const std::optional<MainBaseAbortActorLease> slot = std::exchange(in.terminal_origin, std::nullopt);
  if (!slot) return failed(Block::of(Block::UnsupportedOrdinaryType, 6));
  // Restores the origin before reporting, so a failed check does not use it up. The code names the
  // failed check: 0 for a missing actor, 1 and 2 for a lease that does not agree, and higher ones
  // for the actor's state.
  const auto refuse = [&](std::uint64_t code) -> MainBaseAbortDispatch {
    in.terminal_origin = slot;
    return failed(Block::of(Block::TerminalSelf, code));
  };
  const MainBaseAbortActorLease& lease = in.actor.lease;
  if (slot->entity_id != lease.entity_id || slot->frame_token != lease.frame_token) return refuse(2);
  const Entity* e = in.store.find_entity(lease.entity_id);
  if (e == nullptr) return refuse(0);
  if (in.store.actor_lease(e->id) != slot->frame_token) return refuse(1);
  // The base must not be leaving the world or have become type 111, and its live pair must be both
  // known and clear. Asking marked() before set() matters: an unknown bit reads as clear in the
  // value alone and would pass.
  if ((e->capability_flags & LEAVING_WORLD) != 0 || e->entity_type == 111 || !marked(*e, LIVE_PAIR) ||
      set(*e, LIVE_PAIR)) {
    return refuse(3);
  }
  // There are two ways to prove the base. Either its allocation authenticates in the store, or the
  // store is a fresh level-one construction and the base's task record is 6. The second half of
  // that alternative is tested as refusal 6, after the type has been confirmed.
  const bool authenticated = main_base_runtime::native::main_base_manager_allocation_authenticates(in.store, e->id);
  if (!authenticated && !in.store.fresh_level_one_construction) return refuse(4);
  if (e->entity_type != 6) return refuse(5);
  if (!authenticated && task_record(*e) != std::optional<std::uint64_t>(6)) return refuse(6);
  if (!marked(*e, REMOTE_BIT)) return refuse(7);
  if (!marked(*e, STANDARD_DEATH_BIT)) return refuse(8);
  // Unlike the other deaths, this one demands that the dying bit is already on. The base's own
  // death began the abort, so nothing is killed here: the route just confirms the state, with the
  // remote bit off, and reports the base as visited with action 2.
  if (!set(*e, STANDARD_DEATH_BIT) || set(*e, REMOTE_BIT)) return refuse(9);
  return dispatched(in.store, e->id, 2);
}

// A person whose initial production the store already lists: its taken
// owner is split, put back together and registered again, and the dispatch
// reports the conflict. What cannot be placed is handed back: the owner as it
// was taken when the parts do not pair, else the one the scheduler gave back.
DispatchFailure listed_type9_owner_back(const MainBaseAbortDispatchInputs& in,
                                        sched::OrdinaryType9SelectedProductionOwner owner,
                                        sched::SpecializedActorTaskOwner as_taken) {
  const std::uint32_t id = in.actor.lease.entity_id;
  const Block block = Block::of(Block::Type9, 0, "selected owner");
  // Splitting consumes the owner, so from here on it exists only as the two parts and as the
  // as_taken copy. The parts are paired again under the actor's id and lease.
  OrdinaryType9SelectedSplit split = split_ordinary_type9_selected_owner(std::move(owner), in.families);
  auto rebuilt = reconstitute_ordinary_type9_selected_owner(id, in.actor.lease.frame_token, std::move(split.record),
                                                            std::move(split.sidecar));
  // When the parts do not pair, they are of no use to the scheduler, so the untouched copy is
  // handed back instead. The rebuild's own diagnostic explains why.
  if (!rebuilt) {
    return DispatchFailure{MainBaseAbortUnscheduledOwner{std::move(as_taken)}, std::move(rebuilt.error().diagnostic),
                           block};
  }
  // On success the owner is in the scheduler again, and the failure returned at the end therefore
  // carries none. It is still a failure, because the person was not killed. If the scheduler
  // refuses, the owner it returned is wrapped and handed back.
  auto restored = restore_ordinary_type9_selected_owner(id, std::move(*rebuilt), in.scheduler);
  if (!restored) {
    auto& back = std::get<sched::OrdinaryType9SelectedProductionOwner>(restored.error().handed_back);
    return DispatchFailure{MainBaseAbortUnscheduledOwner{selected_scheduler_owner(std::move(back))},
                           std::move(restored.error().diagnostic), block};
  }
  return DispatchFailure{
      std::nullopt, Diagnostic{.kind = Diagnostic::Kind::OrdinaryType9SelectedSidecarRestoreConflict, .entity_id = id},
      block};
}

// A person: its selected owner taken aside, its abort death, and the
// exploding owner that plays the death out. A death that consumed nothing
// gives the taken owner back.
MainBaseAbortDispatch type9_route(const MainBaseAbortDispatchInputs& in) {
  const std::uint32_t id = in.actor.lease.entity_id;
  const std::uint64_t lease = in.actor.lease.frame_token;
  std::optional<sched::SpecializedActorTaskOwner> before;
  // The owner is copied whole before the take, because the take removes it in a split form. This
  // copy is what later goes back to the scheduler or to the caller when the death consumes
  // nothing.
  if (const sched::SpecializedActorTaskOwner* owner = in.scheduler.find_owner(id)) before = *owner;
  auto taken = sched::take_ordinary_type9_selected_for_main_base_abort(in.scheduler, lease, id, in.families);
  if (const auto* block = std::get_if<sched::MainBaseAbortTakeBlock>(&taken)) {
    return failed(Block::of(Block::OrdinaryType9SelectedCustody, static_cast<std::uint64_t>(block->kind),
                            sched::debug_text(*block)));
  }
  // False when the take succeeded but found no selected owner. The death then runs without a
  // temporary listing, and give_back has nothing to do.
  const bool took = std::holds_alternative<sched::OrdinaryType9SelectedProductionOwner>(taken);
  if (took) {
    // The split's graph part stands in the store's list as the person's
    // entry while its death runs; the owner itself is held aside.
    auto& selected = std::get<sched::OrdinaryType9SelectedProductionOwner>(taken);
    const entity::InitialPersonRecord entry = listed_initial_person(selected);
    // The entry is put at the end of the list, the index being the current size. A true result
    // means the person is listed already. The route must then stop, since
    // apply_main_base_abort_type9_death refuses a person with more than one record.
    if (in.store.restore_fresh_level1_type9_initial_production(in.store.initial_people_records.size(), entry)) {
      // The store already lists the person's initial production: the owner
      // goes back together and the person is not killed.
      return listed_type9_owner_back(in, std::move(selected), std::move(*before));
    }
  }
  std::vector<HeldSelectedOwner> held;
  if (took) held.push_back({id, std::move(before)});
  // Returns nothing both when there was no owner to return and when the return worked, so a value
  // from it is a real failure. It must be called on each path where the death consumed nothing, or
  // the person would be left without its owner and with the temporary entry still listed.
  const auto give_back = [&]() -> std::optional<DispatchFailure> {
    if (!took) return std::nullopt;
    return restore_ordinary_type9_selected_after_nonconsuming_death(in.store, in.scheduler, held, id);
  };
  auto died = apply_main_base_abort_type9_death(in.store, lease, id, in.fx);
  if (!died) {
    // If the owner cannot be put back, that failure outranks the death's own refusal. It may carry
    // the owner, and reporting the refusal instead would drop it.
    if (auto refused = give_back()) return std::move(*refused);
    return failed(Block::of(Block::Type9, static_cast<std::uint64_t>(died.error().kind),
                            fmt::format("refusal {} ({})", static_cast<int>(died.error().kind), died.error().value)));
  }
  // Kind 2 is a death published now. Kinds 0 and 1 mean the person was remote or was dying
  // already, so nothing was consumed and the taken owner returns to the scheduler. These two cases
  // are successes and still report action 9.
  if (died->record.kind != 2) {
    if (auto refused = give_back()) return std::move(*refused);
  } else {
    // The exploding owner is tied to the lease, the id and the primary task recorded by the death,
    // so it can be built only after the death has run. The selected owner held aside is not
    // restored here, because this one takes its place.
    auto registered = in.scheduler.register_main_base_type9_exploding(
        main_base_type9_actor_production::exploding_person_owner(lease, id, died->record.task_id));
    if (!registered) {
      return owner_conflict<Family::MainBaseType9Exploding>(std::move(registered.error()),
                                                            Block::of(Block::Type9, 0, "exploding owner"));
    }
    ++in.counters.type9_exploding_owners;
    // The general counter moves only when the registration returned a value, whereas the exploding
    // counter above rises for each accepted owner.
    if (registered->has_value()) ++in.counters.last;
  }
  return Ok{died->successor, in.store.find_entity(id) != nullptr, 9};
}

// An exploding ring: its owner taken out of the scheduler, its abort death,
// and the owner put back when the death's leading word (the successor's
// kind while the ring still stands, else the finish's) says 0 or 1.
MainBaseAbortDispatch type60_route(const MainBaseAbortDispatchInputs& in) {
  const std::uint32_t id = in.actor.lease.entity_id;
  const std::uint64_t lease = in.actor.lease.frame_token;
  auto taken = sched::take_type60_exploding_ring_for_main_base_abort(in.scheduler, lease, id);
  if (const auto* block = std::get_if<sched::MainBaseAbortTakeBlock>(&taken)) {
    return failed(Block::of(Block::Type60Custody, static_cast<std::uint64_t>(block->kind), sched::debug_text(*block)));
  }
  // A take can succeed without finding an owner, and then this stays empty. The death is given the
  // optional as it is, and the later branches test it before they build or restore anything.
  std::optional<Type60ExplodingRingProductionOwner> owner;
  if (auto* ring = std::get_if<Type60ExplodingRingProductionOwner>(&taken)) owner = *ring;
  auto died = type61_abort_live::apply_main_base_abort_type60_ring_death(in.store, lease, id, owner, in.fx);
  if (!died) {
    Block block = Block::of(Block::Type60, static_cast<std::uint64_t>(died.error().kind),
                            type61_abort_live::debug_text(died.error()));
    // The ring's owner was already out of the scheduler when the death refused, so it goes into
    // the failure. Without an owner, a plain block is enough.
    if (!owner) return failed(std::move(block));
    return DispatchFailure{
        MainBaseAbortUnscheduledOwner{sched::SpecializedActorTaskOwner::make<Family::Type60ExplodingRing>(*owner)},
        std::nullopt, std::move(block)};
  }
  const bool present = in.store.find_entity(id) != nullptr;
  // The word has two sources. While the ring stands, the successor's kind is read; once it is
  // gone, the record's kind is used. A standing ring with successor kind 1 gets its owner back,
  // while a removed ring whose record says 2 does not.
  const std::uint32_t leading =
      present ? static_cast<std::uint32_t>(died->successor.kind) : std::uint32_t{died->record.kind};
  if (owner && leading <= 1) {
    auto restored = sched::restore_type60_exploding_ring_after_main_base_abort_noop(in.scheduler, *owner);
    if (!restored) {
      return owner_conflict<Family::Type60ExplodingRing>(std::move(restored.error()), std::nullopt);
    }
    // A value inside a successful restore is an owner that was already there and had to give way.
    // It is handed back with its own diagnostic, because the scheduler holds just one of the two
    // now.
    if (restored->has_value()) {
      return DispatchFailure{MainBaseAbortUnscheduledOwner{sched::SpecializedActorTaskOwner::make<
                                 Family::Type60ExplodingRing>(std::move(**restored))},
                             Diagnostic{.kind = Diagnostic::Kind::Type60OwnerRestoreReplacedExisting, .entity_id = id},
                             std::nullopt};
    }
  }
  return Ok{died->successor, present, 33};
}

}  // namespace

std::optional<DispatchFailure> restore_ordinary_type9_selected_after_nonconsuming_death(
    entity::EntityManager& store, sched::SpecializedActorTaskScheduler& scheduler, std::vector<HeldSelectedOwner>& held,
    std::uint32_t id) {
  const auto entry = std::ranges::find(store.initial_people_records, id, &entity::InitialPersonRecord::entity_id);
  const auto it = std::ranges::find(held, id, &HeldSelectedOwner::entity_id);
  std::optional<sched::SpecializedActorTaskOwner> owner;
  // Both the listing and the held owner must be found before either is erased, so a half-matching
  // state is left as it was and reported as missing. The temporary entry goes first, since it
  // stood in the list only while the death ran.
  if (entry != store.initial_people_records.end() && it != held.end()) {
    store.initial_people_records.erase(entry);
    owner = std::move(it->owner);
    held.erase(it);
  }
  if (!owner) {
    return DispatchFailure{std::nullopt,
                           Diagnostic{.kind = Diagnostic::Kind::OrdinaryType9SelectedOwnerMissingAfterNoOp, .entity_id = id},
                           Block::of(Block::Type9, 0, "selected owner")};
  }
  // The owner returns whole, as it was copied before the take. If the scheduler refuses it, the
  // owner is passed on in the failure; by then the held list no longer has it, so the failure is
  // its only holder.
  auto restored = scheduler.register_owner(std::move(*owner));
  if (restored) return std::nullopt;
  return DispatchFailure{MainBaseAbortUnscheduledOwner{std::move(restored.error().rejected)},
                         Diagnostic{.kind = Diagnostic::Kind::OrdinaryType9SelectedSidecarRestoreConflict, .entity_id = id},
                         Block::of(Block::Type9, 0, "selected owner")};
}

namespace {

// The arms of actors that no callback or specialized route took, by the
// lease's type.
// A power-up explodes for the owner its request names; a death that starts
// now leaves an exploding ring, counted among the rings.
MainBaseAbortDispatch type61_route(const MainBaseAbortDispatchInputs& in, const Type61Request& request) {
  // The blast needs the level's resources, its effects and the hull, so the absence of any one
  // refuses the power-up before it is touched.
  if (in.cache == nullptr || in.effects == nullptr || in.hull == nullptr) {
    return failed(Block::of(Block::Type61, 0, "the power-up's blast has no level to reach"));
  }
  const std::uint32_t id = in.actor.lease.entity_id;
  // The request's sea level is an unsigned 16-bit word and is reread here as signed: 0xFFF0
  // becomes -16. The owner id and type come from the request and need not be the power-up's own,
  // as type61_request may have put its logical owner's there.
  const type61_abort_live::Type61DeathRequest death{.sea_tag = 1,
                                                    .sea_level = static_cast<std::int16_t>(request.sea_level),
                                                    .owner_id = request.entity_id,
                                                    .owner_type = request.entity_type,
                                                    .model_word = request.request_word,
                                                    .session = request.flag};
  auto died = type61_abort_live::apply_main_base_abort_type61_death_with_allocator(
      in.store, in.actor.lease.frame_token, id, death, *in.cache, in.fx, *in.effects, *in.hull);
  if (!died) {
    return failed(Block::of(Block::Type61, static_cast<std::uint64_t>(died.error().kind),
                            type61_abort_live::debug_text(died.error())));
  }
  // Record kinds 2 and 3 leave the ring counter alone, and the other kinds raise it by one. The
  // increment follows the refusal test, so a failed death is not counted.
  if (died->record.kind != 2 && died->record.kind != 3) ++in.counters.type60_increase;
  return Ok{died->successor, in.store.find_entity(id) != nullptr, 34};
}

// The dying owner a fresh standard death leaves takes over its actor: a
// gunner's own scheduler owner makes way for it, and so does a follower's
// Follow Beacons owner, which ends with its death. An owner the scheduler
// refuses comes back with its conflict.
std::optional<DispatchFailure> register_fresh_dying(const MainBaseAbortDispatchInputs& in,
                                                    sched::SpecializedActorTaskOwner dying) {
  // The gunner's registration has its own call, which makes room for the new owner itself. For the
  // follower below, the old owner is removed by hand first. Each counter rises only after the
  // scheduler has accepted.
  if (const auto* gunner = dying.get_if<Family::Type47CommonDying>()) {
    auto registered = in.scheduler.register_type47_common_dying(*gunner);
    if (!registered) return owner_conflict<Family::Type47CommonDying>(std::move(registered.error()), std::nullopt);
    ++in.counters.type47_dying;
    return std::nullopt;
  }
  const auto* actor = dying.get_if<Family::Type17CommonDying>();
  if (actor == nullptr) qel_core::fatal_stop("a fresh standard death leaves a common-dying owner");
  // Removes just this actor's Follow Beacons owner; its other owners, if there are any, stay and
  // can still cause a conflict. It must come before the registration, which could otherwise meet
  // the follower's old owner.
  in.scheduler.owners.erase_if([id = actor->entity_id](const sched::SpecializedActorTaskOwner& o) {
    return o.entity_id() == id && o.bare_family() == Family::Type17FollowBeacons;
  });
  auto registered = in.scheduler.register_type17_common_dying(*actor);
  if (!registered) return owner_conflict<Family::Type17CommonDying>(std::move(registered.error()), std::nullopt);
  ++in.counters.type17_dying;
  return std::nullopt;
}

MainBaseAbortDispatch ordinary_route(const MainBaseAbortDispatchInputs& in, bool origin) {
  // The type comes from the request and not from the store, because this route is also used for an
  // actor the store no longer has. The typed deaths then look the id up themselves and report it
  // missing under their own codes.
  const std::uint32_t type = in.actor.entity_type;
  const std::uint32_t id = in.actor.lease.entity_id;
  const std::uint64_t lease = in.actor.lease.frame_token;
  const auto refused = [](Block::Reason reason, const TypedAbortDeathFailure& f) {
    return failed(Block::of(reason, f.code, debug_text(f)));
  };
  // A type-6 request without the origin match comes here too. With the slot empty it gets the
  // unsupported-type block; with a slot naming another lease it gets TerminalSelf code 2, and the
  // slot is kept for its rightful base.
  if (origin || type == 6) return terminal_origin(in);
  switch (type) {
    case 93: {
      auto died = apply_main_base_abort_type93_death(in.store, lease, id);
      if (!died) return refused(Block::Type93, died.error());
      return Ok{died->successor, died->successor.kind != AbortSuccessorKind::ActorMissing &&
                                     in.store.find_entity(id) != nullptr,
                5};
    }
    case 17:
    case 47: {
      auto died = type == 17 ? apply_main_base_abort_type17_death(in.store, lease, id, in.fx)
                             : apply_main_base_abort_type47_death(in.store, lease, id, in.fx);
      if (!died) return refused(type == 17 ? Block::Type17 : Block::Type47, died.error());
      // An owner is present only when the gunner or follower was put into its dying state by this
      // call. The registration takes place before the result is built, so a conflict is reported
      // in place of a success.
      if (died->dying_owner) {
        if (auto refusal = register_fresh_dying(in, std::move(*died->dying_owner))) return std::move(*refusal);
      }
      return Ok{died->successor, in.store.find_entity(id) != nullptr, static_cast<std::uint8_t>(type == 17 ? 10 : 12)};
    }
    case 66: {
      auto died = apply_main_base_abort_type66_death(in.store, lease, id, in.fx);
      if (!died) return refused(Block::Type66, died.error());
      // Kind 2 is the death that ran now; 0 and 1 are a remote or already dying factory and leave
      // the scheduler alone. The production owner is made from the store after the death, because
      // the death has just replaced the factory's primary task.
      if (died->record.kind == 2) {
        // The factory stands on under the Main Base's production owner; the
        // scientists' arrival owner lets it go first.
        (void)in.scheduler.release_level_one_factory_arrival(id);
        auto registered = in.scheduler.register_main_base_type66_production(
            main_base_type66_production::main_base_type66_production_owner(in.store, id));
        if (!registered) {
          return owner_conflict<Family::MainBaseType66Production>(std::move(registered.error()),
                                                                  Block::of(Block::Type66, 0, "production owner"));
        }
        ++in.counters.type66_owners;
        if (registered->has_value()) ++in.counters.last;
      }
      return Ok{died->successor, in.store.find_entity(id) != nullptr, 35};
    }
    case 9:
      return type9_route(in);
    case 60:
      return type60_route(in);
    case 61: {
      // The request is worked out before the death and changes nothing, so its refusal leaves the
      // power-up whole. The word passed in is the snapshot's first header, cut to 32 bits.
      const auto request = type61_request(in.store, id, static_cast<std::uint32_t>(in.snapshot.header_a));
      if (!request) {
        return failed(Block::of(Block::Type61Request, request.error().code,
                                fmt::format("refusal {} ({})", request.error().code, request.error().value)));
      }
      return type61_route(in, *request);
    }
    case 52:
    case 68:
    case 106:
      // The three types share this arm, and what matters is whether the store keeps a class-0
      // runtime under the actor's id. Without one there is no body for the quiet death to act on,
      // and the actor is refused.
      if (in.store.class0_runtimes.contains(id)) return dispatch_class0_quiet_death(in);
      return failed(Block::of(Block::QuietDeath, 0, "the quiet deaths outside the class-0 bodies are not in the game"));
    case 62:
      return failed(Block::of(Block::QuietDeath, 0, "the quiet deaths are not in the game"));
    case 63:
    case 65:
      return dispatch_megablast_host_death(in);
    case 36:
    case 110:
    case 118:
    case 64:
      return dispatch_class0_alternate_death(in);
    case 50:
    case 54:
    case 72:
    case 85:
      return dispatch_type54_death(in);
    default:
      break;
  }
  // Reached by each type without an arm above. The block carries the type as its value, so a
  // type-77 actor that no route took reads UnsupportedOrdinaryType(77).
  return failed(Block::of(Block::UnsupportedOrdinaryType, type));
}

}  // namespace

bool death_begun(const Entity& e) {
  // An unknown remote bit answers no, whatever the dying bit says. With the remote bit known, the
  // actor counts as begun either when it is remote or when its dying bit is both known and set.
  // Routes use a yes to leave the owner alone, so remote actors skip custody as well.
  if (!marked(e, REMOTE_BIT)) return false;
  return set(e, REMOTE_BIT) || (marked(e, STANDARD_DEATH_BIT) && set(e, STANDARD_DEATH_BIT));
}

std::string_view name(MainBaseAbortRoute route) {
  const auto at = static_cast<std::size_t>(route);
  // The bound keeps a value outside the table from reading past its end. It does not notice a
  // wrong order, which would give a plausible but false name.
  return at < ROUTE_NAMES.size() ? ROUTE_NAMES[at] : "Unknown";
}

std::string MainBaseAbortActorCallbackBlock::debug() const {
  std::string text;
  const std::size_t at = reason;
  if (at < ROUTE_NAMES.size()) {
    // The two tables form one number range. Reason 18 reads Native(MainBase), while reason 39 less
    // 33 gives entry 6 and, with value 5, reads Type9(5). The subtraction in the next test is safe
    // because smaller reasons have been handled here.
    text = fmt::format("Native({})", ROUTE_NAMES[at]);
  } else if (at - ROUTE_NAMES.size() < REASON_NAMES.size()) {
    text = fmt::format("{}({})", REASON_NAMES[at - ROUTE_NAMES.size()], value);
  } else {
    text = fmt::format("Block({})", reason);
  }
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::string MainBaseAbortProductionDiagnostic::debug() const {
  switch (kind) {
    case Kind::SpecializedOwnerConflict:
      return "SpecializedOwnerConflict(" + sched::debug_text(conflict) + ")";
    case Kind::OrdinaryType9SelectedSidecarRestoreConflict:
      return fmt::format("OrdinaryType9SelectedSidecarRestoreConflict {{ entity_id: {} }}", entity_id);
    case Kind::Type60OwnerRestoreReplacedExisting:
      return fmt::format("Type60OwnerRestoreReplacedExisting {{ entity_id: {} }}", entity_id);
    case Kind::OrdinaryType9SelectedOwnerReconstitutionFailed:
      return fmt::format("OrdinaryType9SelectedOwnerReconstitutionFailed {{ entity_id: {} }}", entity_id);
    case Kind::OrdinaryType9SelectedOwnerRestoreReplacedExisting:
      return fmt::format("OrdinaryType9SelectedOwnerRestoreReplacedExisting {{ entity_id: {} }}", entity_id);
    case Kind::MissingCurrentLevelTerrain:
      return "MissingCurrentLevelTerrain";
    case Kind::CurrentLevelTerrainCellCount:
      return fmt::format("CurrentLevelTerrainCellCount({})", count);
    case Kind::GeometrySnapshotHeaderMismatch:
      return "GeometrySnapshotHeaderMismatch";
    case Kind::GeometrySnapshotStableCellMismatch:
      return fmt::format(
          "GeometrySnapshotStableCellMismatch {{ cell: {}, current_height: {}, snapshot_height: {}, "
          "current_type_bit_10: {}, snapshot_type_bit_10: {} }}",
          cell, current_height, snapshot_height, current_type_bit_10, snapshot_type_bit_10);
    case Kind::ActorCallbackBlocked:
      // The optional parts have stand-by texts, id 0 and "none", so a diagnostic filled in only
      // partly can still be printed. The later cases that read optional members do the same.
      return fmt::format("ActorCallbackBlocked {{ entity_id: {}, error: {} }}", actor ? actor->lease.entity_id : 0,
                         error ? error->debug() : std::string("none"));
    case Kind::PlanningBlocked:
      return fmt::format("PlanningBlocked({})", unresolved ? unresolved->debug() : std::string("none"));
    case Kind::MachineBlocked:
      return fmt::format("MachineBlocked({})", block ? block->debug() : std::string("none"));
    case Kind::MachineProtocol:
      return fmt::format("MachineProtocol({})", protocol ? protocol->debug() : std::string("none"));
    case Kind::UnexpectedMachinePhase:
      return fmt::format("UnexpectedMachinePhase {{ expected: {}, actual: {} }}", main_base_abort::name(expected_phase),
                         main_base_abort::name(actual_phase));
    case Kind::UnexpectedCompletion:
      return fmt::format("UnexpectedCompletion({})", completion ? completion->debug() : std::string("none"));
    case Kind::TerminalOriginNotConsumed:
      return "TerminalOriginNotConsumed";
    case Kind::ActorSuccessorUnavailableAfterCommit:
      return fmt::format("ActorSuccessorUnavailableAfterCommit {{ entity_id: {} }}", actor ? actor->lease.entity_id : 0);
    case Kind::ActorVisitLimitExceeded:
      return fmt::format("ActorVisitLimitExceeded {{ limit: {}, entity_id: {} }}", count,
                         actor ? actor->lease.entity_id : 0);
    case Kind::ControllerHandoff:
      return fmt::format("ControllerHandoff(MainBaseAbortControllerLeaseMismatch {{ expected: {}, actual: {} }})",
                         expected_lease, actual_lease);
    case Kind::SubmittedFrameMismatch:
      return fmt::format("SubmittedFrameMismatch {{ expected: {}, actual: {} }}",
                         main_base_abort::debug_text(expected_request), main_base_abort::debug_text(actual_request));
    case Kind::Class0OwnerMissingAfterType54NoOp:
      return fmt::format("Class0OwnerMissingAfterType54NoOp {{ entity_id: {} }}", entity_id);
    case Kind::OrdinaryType9SelectedOwnerMissingAfterNoOp:
      return fmt::format("OrdinaryType9SelectedOwnerMissingAfterNoOp {{ entity_id: {} }}", entity_id);
  }
  return "Unknown";
}

std::string DispatchFailure::debug() const {
  // Joins up to three parts with commas, and a missing part leaves no stray separator. An owner
  // handed back is named by its actor, which shows in the text that the scheduler lost it. A
  // failure with no parts gives an empty string.
  std::string text = diagnostic ? diagnostic->debug() : std::string();
  if (block) text += (text.empty() ? "" : ", ") + block->debug();
  if (unscheduled) text += fmt::format("{}owner of actor {} handed back", text.empty() ? "" : ", ",
                                       unscheduled->owner.entity_id());
  return text;
}

MainBaseAbortDispatch dispatch_ordinary_actor(const MainBaseAbortDispatchInputs& in) {
  const MainBaseAbortActorLease& lease = in.actor.lease;
  const Entity* e = in.store.find_entity(lease.entity_id);
  // An actor gone since the lease was made is still dispatched, by the request's type, and the
  // ordinary arms refuse it. The tests below dereference the entity and must stay behind this one.
  if (e == nullptr) return ordinary_route(in, false);
  // Asked before the type routes, because several of these types also have a route further down. A
  // rolling type-3 boulder or a type-12 actor with its runtime dies by its callback, and the
  // pending table sees such a type only once its record is gone.
  if (callback_bound(in.store, *e)) return callback_route(in, *e);

  // Both id and lease must agree with the stored origin. The origin then goes to terminal_origin
  // even if it has a live runtime, since the base route would otherwise try to start a second
  // standard death on a base whose death began the abort.
  const bool origin = in.terminal_origin && in.terminal_origin->entity_id == e->id &&
                      in.terminal_origin->frame_token == lease.frame_token;
  if (origin) return ordinary_route(in, true);

  const std::uint32_t type = e->entity_type;
  if (type == 6 && e->main_base_runtime) return main_base_route(in, *e);
  if ((type == 66 || type == 82 || type == 125) && e->working_factory) return working_factory_route(in, *e);
  if (type == 35 && e->type43_runtime) return type35_route(in, *e);
  // Four conditions together: the type, a body, its runtime and at least one filled task slot. The
  // body must be proved before type10_route, which dereferences it. An actor with empty slots goes
  // on to the later routes instead.
  if ((type == 5 || type == 10 || type == 29 || type == 55) && e->type10_body && e->type10_body->runtime &&
      !single_type_ground::death::task_slots_empty(*e)) {
    return type10_route(in, *e);
  }
  if (const auto person = person_route(type)) {
    // The person route is taken only while the capture services call the actor's native runtime
    // current. If not, the search continues and normally ends in the ordinary route.
    if (in.families.capture().native_runtime_current(person->kind, in.store, *e)) return person_death(in, *e, *person);
  }
  // Either proof is enough: the store authenticates the allocation, or the scheduler has an owner
  // for the actor. The second lets in an actor whose allocation no longer authenticates but whose
  // task is still scheduled.
  if (type == 56 && (native_type56::manager_allocation_authenticates(in.store, e->id) || in.scheduler.has_owner(e->id))) {
    return type56_route(in, *e);
  }
  if (type == 40 && e->type40_runtime) {
    return splitting_ground_route(in, *e, {MainBaseAbortRoute::Type40, 56, &MainBaseAbortCounters::type56_increase},
                                  &native_type40::death::begin_type40_standard_death);
  }
  if ((type == 31 || type == 73 || type == 105 || type == 109) && e->type31_runtime) {
    return type31_family_route(in, *e);
  }
  // Only a boulder that has not reached its terminal state can split. The type-3 pieces that
  // appear during the split are counted through the route's counter.
  if (type == 27 && e->rolling_boulder &&
      e->rolling_boulder->state != rolling_boulder::RollingBoulderNative::State::Terminal) {
    return splitting_ground_route(in, *e, {MainBaseAbortRoute::Type27, 3, &MainBaseAbortCounters::type3_increase},
                                  &rolling_boulder::death::begin_rolling_boulder_split);
  }
  if (type == 57 && e->type57_body) return type57_route(in, *e);
  if (const DyingRouteRow* dying = dying_route_of(*e)) return dying_route(in, *e, *dying);
  if (qel_core::one_of(type, {15u, 41u, 87u, 108u}) && e->flyer_body) return flyer_route(in, *e);
  // Every beam the store proves live takes its quiet death, one that died
  // already included (it finishes at once).
  if (type == native_type69::TRACTOR_BEAM_TYPE && native_type69::manager_allocation_authenticates(in.store, e->id)) {
    return tractor_beam_route(in, *e);
  }
  if (is_fish(type) && e->fish_runtime) return fish_route(in, *e);
  const std::optional<MainBaseAbortRoute> route = pending_route(type);
  // Refused only while the scheduler holds an owner, which means the family is still driving the
  // actor. Without an owner the actor takes the ordinary route and is judged by its type there.
  if (route && in.scheduler.has_owner(e->id)) {
    return failed(Block::native(*route, "the family's abort death is not in the game"));
  }
  return ordinary_route(in, false);
}

void retire_native_ground_death(sched::SpecializedActorTaskScheduler& scheduler, const NativeGroundDeathOutcome& died) {
  if (died.form == NativeGroundDeathOutcome::Form::Nothing) return;
  // The span covers one local publication and is valid for the length of the call below. Passing a
  // single item as a span lets the same registration serve one death or many.
  const sched::DynamicRadialDeathPublication publication =
      sched::death_publication::NativeGroundDeferred{.entity_id = died.entity_id};
  scheduler.register_radial_death_publications(std::span(&publication, 1));
}

// --- the typed abort deaths ---------------------------------------------------

std::string debug_text(const TypedAbortDeathFailure& failure) {
  // Without a follower report, the detail is the whole text. With one, the report is added in
  // braces, and a missing task record prints None, which keeps it apart from a real record of 0.
  if (!failure.follower) return failure.detail;
  const FollowerStateReport& r = *failure.follower;
  return fmt::format("{} {{ record: {}, settled: {}, callback: {:#x} }}", failure.detail,
                     r.record_present ? fmt::format("Some({})", r.record) : std::string("None"), r.context_settled,
                     r.callback);
}

QuietDeathOutcome finish_main_base_abort_quiet_death(const EntityManager& store, const QuietDeathRecord& record) {
  // The successor is computed from the store at the moment of the call, so it must be called after
  // the last change to the actor. The record's entity id, not a reference, carries the actor here.
  return {record, main_base_type54_abort::main_base_abort_successor_after_callback(store, record.entity_id)};
}

std::optional<TypedAbortDeathFailure> typed_death_common_checks(const EntityManager& store,
                                                                std::uint64_t lease_identity, std::uint32_t id,
                                                                const std::array<std::uint32_t, 3>& codes) {
  // The three codes are chosen by the caller: missing actor, wrong lease, and wrong state. For
  // type 17 they are 53, 54 and 55, for type 47 they are 63, 64 and 65, which lets one number tell
  // both the family and the failed check.
  const Entity* e = store.find_entity(id);
  if (e == nullptr) return TypedAbortDeathFailure{codes[0], id, "actor missing"};
  const std::uint64_t found = store.actor_lease(e->id);
  if (e->id != id || lease_identity != found) {
    return TypedAbortDeathFailure{codes[1], found, fmt::format("identity {:#x} of actor {}, lease {:#x} of actor {}",
                                                               found, e->id, lease_identity, id)};
  }
  // The order of the state tests decides which detail is reported, as all of them share the third
  // code. Whether the pair is known is read first, so that a leaving actor's value is not taken
  // from unresolved bits. The pair must end up both known and clear.
  const bool pair_marked = marked(*e, LIVE_PAIR);
  if ((e->capability_flags & LEAVING_WORLD) != 0) {
    return TypedAbortDeathFailure{codes[2], pair_marked ? e->state_flags.value & LIVE_PAIR : 0, "leaving the world"};
  }
  if (e->entity_type == 111) return TypedAbortDeathFailure{codes[2], 111, "type 111"};
  if (!pair_marked) return TypedAbortDeathFailure{codes[2], 111, "live pair unmarked"};
  if (set(*e, LIVE_PAIR)) return TypedAbortDeathFailure{codes[2], e->state_flags.value & LIVE_PAIR, "live pair set"};
  return std::nullopt;
}

std::expected<QuietDeathOutcome, TypedAbortDeathFailure> apply_main_base_abort_type93_death(EntityManager& store,
                                                                                            std::uint64_t lease_identity,
                                                                                            std::uint32_t id) {
  if (auto failure = typed_death_common_checks(store, lease_identity, id, {0, 1, 2})) {
    return std::unexpected(std::move(*failure));
  }
  const Entity& e = *store.find_entity(id);
  if (e.entity_type != 93) return std::unexpected(TypedAbortDeathFailure{3, e.entity_type, "wrong type"});
  if (!marked(e, REMOTE_BIT)) return std::unexpected(TypedAbortDeathFailure{7, 0, "bit 31 unmarked"});
  if (!marked(e, STANDARD_DEATH_BIT)) return std::unexpected(TypedAbortDeathFailure{8, 0, "bit 14 unmarked"});
  // A remote materialiser gives record kind 0 and one already dying gives kind 1. Both are
  // successes that change nothing, and they come before the delivery checks, because a dying
  // materialiser's delivery need not look fresh any more.
  if (set(e, REMOTE_BIT)) return finish_main_base_abort_quiet_death(store, {0, id, 0});
  if (set(e, STANDARD_DEATH_BIT)) return finish_main_base_abort_quiet_death(store, {1, id, 0});
  if (const auto record = task_record(e)) {
    return std::unexpected(TypedAbortDeathFailure{4, *record, "current task record"});
  }
  const auto refuse = [](std::uint32_t code, std::uint64_t value, std::string detail) {
    return std::unexpected(TypedAbortDeathFailure{code, value, std::move(detail)});
  };

  // Its delivery: the one armed link that names it, under its lease, whose
  // cargo no other link names.
  const auto names_it = [&](const entity::MaterialiserLink& l) { return l.materialiser_id == id; };
  // The search finds the first link naming this materialiser and the count after it proves there
  // is no second. The iterator must be checked against the end before its fields are read, which
  // the order of the conditions ensures.
  const auto link = std::ranges::find_if(store.materialiser_links, names_it);
  if (link == store.materialiser_links.end() || std::ranges::count_if(store.materialiser_links, names_it) != 1 ||
      link->active != 1) {
    return refuse(15, id, "materialiser delivery");
  }
  if (link->word == 1) return refuse(5, link->word, "delivery kind");
  if (link->allocation != lease_identity) return refuse(6, link->allocation, "delivery lease");
  const std::uint32_t partner = link->cargo_id;
  // The cargo must be named by exactly one link in the whole store, counting links of other
  // materialisers. Two materialisers promising the same cargo would otherwise leave it in doubt
  // whose death releases it.
  if (std::ranges::count(store.materialiser_links, partner, &entity::MaterialiserLink::cargo_id) != 1) {
    return refuse(15, partner, "delivery partner named twice");
  }
  // The position is kept as an index because the link is disarmed much later, after the actor has
  // been changed. The bound is tested again there before the write.
  const auto link_index = static_cast<std::size_t>(link - store.materialiser_links.begin());

  namespace t93 = entity::type93_materialiser;
  if (store.type_metadata.size() <= t93::MATERIALISER_TYPE) return refuse(9, 93, "type metadata entry missing");
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[t93::MATERIALISER_TYPE];
  const entity_behavior::BehaviorProgram* program = t93::authenticate_type93_materialiser_metadata(metadata);
  if (program == nullptr) return refuse(10, 93, "materialiser metadata");

  const auto* context = e.behavior_context.known_value();
  // Two layers are opened: the value must be known and must also hold a context. A null here
  // covers both failures, so the next test needs one check for them and then requires that the
  // context runs the type's own program.
  const entity_behavior::BehaviorContextRuntime* current = context != nullptr && *context ? &**context : nullptr;
  if (current == nullptr || current->descriptor.program() != program || e.behavior_program_flag != 0) {
    return refuse(11, 93, "behaviour program");
  }
  const std::optional<entity_behavior::BehaviorContextRuntime> fresh =
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  // A brand-new context is built from the same program and compared whole with the actor's.
  // Equality shows that the materialiser's behaviour has not moved on since its birth, which is
  // the state this death is written for.
  if (!fresh || *fresh != *current) return refuse(12, 93, "behaviour context");

  const auto* death_sound = e.checked_hit.death_sound.known_value();
  if (e.mass != metadata.mass || e.capability_flags != metadata.capability_flags || death_sound == nullptr ||
      death_sound->has_value() || e.checked_hit.sound_attachment_state != 0 || e.looping_sound_attachment != 0 ||
      e.constructor_sound) {
    return refuse(10, 93, "mass, capability or sound words");
  }

  constexpr std::uint32_t MODEL_BITS = 0x6000;
  constexpr std::uint32_t MODEL_SLOT_BIT = 0x2000;
  // The active model is held against slot 2 when bit 0x2000 is on and against slot 0 when it is
  // off. Both bits of 0x6000 must be known for the choice to mean anything, and that is the first
  // condition of the test below.
  const std::size_t slot = set(e, MODEL_SLOT_BIT) ? 2 : 0;
  // One answer for the whole shape of an untouched materialiser: upright, facing zero, not waiting
  // for birth and without any other family's runtime. A body basis may be absent, but if it is
  // present it must equal the one built from zero angles.
  const bool fresh_shape =
      marked(e, MODEL_BITS) && !set(e, STANDARD_DEATH_BIT) && e.model_slots[slot] == e.active_model &&
      (!e.body_basis || *e.body_basis == hover::HoverBasis::from_angle_words(0, 0, 0)) && e.heading == 0.0f &&
      !e.pending_birth && !e.main_base_runtime && !e.working_factory && !e.factory_block && !e.type43_runtime &&
      !e.type40_runtime && !e.type31_runtime && !e.rolling_boulder && !store.class0_runtimes.contains(id);
  if (!fresh_shape) return refuse(13, 93, "fresh materialiser state");
  if (e.carrier_id) return refuse(16, *e.carrier_id, "attached to a carrier");
  const auto* holding = e.sub_j_runtime.known_value();
  if (holding == nullptr || !*holding || **holding != t93::type93_attachment_runtime(partner)) {
    return refuse(13, partner, "attachment");
  }
  const Entity* cargo = store.find_entity(partner);
  constexpr std::uint32_t CARRIED_BIT = 0x1000;
  // The delivery must agree from both ends: the link names the cargo, and the cargo names this
  // actor as its carrier with its carried bit known and set. A one-sided link is refused with code
  // 14.
  if (cargo == nullptr || cargo->carrier_id != std::optional<std::uint32_t>(id) || !marked(*cargo, CARRIED_BIT) ||
      !set(*cargo, CARRIED_BIT)) {
    return refuse(14, partner, "delivery partner");
  }
  // The queue entry is worked out from the flags as they are before the death, while refusing is
  // still possible. The same entry is committed at the end, so nothing between the two may queue
  // or unqueue this actor.
  const entity::MainBaseDeferredDestroyEntry custody =
      entity::preflight_main_base_deferred_destroy_entry(store, id, e.state_flags.value, e.state_flags.known_mask);
  if (!entity::is_ready(custody)) return refuse(17, custody.index(), "deferred destroy custody");
  if (!std::holds_alternative<entity::deferred_destroy_entry::OrdinaryDeath>(custody)) {
    return refuse(18, custody.index(), "deferred destroy owner");
  }
  // The new context is prepared before the first write to the actor because the selection can
  // fail. Once this has passed, the remaining steps have no ordinary refusal left, and the death
  // is applied whole.
  auto reselected = entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
      *current, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!reselected) return refuse(12, 93, "behaviour context");

  // The death: no health, dying, the type's context, no tasks, its delivery
  // disarmed and its removal queued.
  Entity& m = *store.find_entity(id);
  const std::uint32_t old_default = m.state_flags.known_mask;
  m.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  m.state_flags.known_mask |= STANDARD_DEATH_BIT;
  // The value is first cut to the bits that were known before, so an unresolved bit does not turn
  // into a known one by accident. With mask 0x8000 and value 0x8001 the result is 0xC000: the
  // stray low bit goes and the dying bit is added.
  m.state_flags.value = (m.state_flags.value & old_default) | STANDARD_DEATH_BIT;
  m.behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*reselected));
  for (const auto task_slot : {actor_task_owner::ActorTaskSlot::Primary, actor_task_owner::ActorTaskSlot::Secondary,
                               actor_task_owner::ActorTaskSlot::Tertiary}) {
    m.actor_tasks.clear_slot_with_retirement(task_slot);
  }
  if (link_index >= store.materialiser_links.size()) qel_core::fatal_stop("materialiser delivery index in bounds");
  // Disarming the link ends the delivery in the store's list, though the link itself stays in
  // place. A second attempt would fail the active test above, if it were not already answered by
  // the dying bit.
  store.materialiser_links[link_index].active = 0;
  entity::commit_main_base_deferred_destroy(store, id, custody);
  return finish_main_base_abort_quiet_death(store, {2, id, partner});
}

namespace {

// A type-47 gunner's own fresh standard death, with a copy of its type's
// row: a gunner it publishes dying leaves its common-dying owner for the
// scheduler; one dying already, or another player's, leaves none. Where the
// sweep goes on is read once the death has run.
std::expected<FreshStandardDeathOutcome, TypedAbortDeathFailure> type47_fresh_standard_death(EntityManager& store,
                                                                                            std::uint32_t id,
                                                                                            world_fx::WorldFx& fx) {
  const entity::EntityTypeRuntimeMetadata row = store.type_metadata[47];
  const ordinary_type47::Type47DeathResult died =
      ordinary_type47::publish_fresh_level_one_type47_standard_death(store, id, row, fx);
  if (!died) {
    return std::unexpected(TypedAbortDeathFailure{static_cast<std::uint32_t>(died.error().error), died.error().value,
                                                  ordinary_type47::debug_text(died.error())});
  }
  FreshStandardDeathOutcome outcome;
  outcome.successor = main_base_type54_abort::main_base_abort_successor_after_callback(store, id);
  outcome.subject = outcome.successor;
  // An owner is made only for a gunner this call published as dying. It carries the authored spawn
  // index and the visit task from the published death, so the scheduler's owner picks up the same
  // task that the death set going.
  if (const auto* published = std::get_if<ordinary_type47::Type47DyingPublished>(&*died)) {
    outcome.dying_owner = sched::SpecializedActorTaskOwner::make<Family::Type47CommonDying>(Type47CommonDyingOwner{
        published->owner.entity_id, published->owner.authored_spawn_index, published->owner.visit_task});
  }
  return outcome;
}

// A first-world type-17 actor's own fresh standard death, with a copy of its
// type's row: an actor it publishes dying leaves its common-dying owner for
// the scheduler; one dying already, or another player's, leaves none.
std::expected<FreshStandardDeathOutcome, TypedAbortDeathFailure> type17_fresh_standard_death(EntityManager& store,
                                                                                            std::uint32_t id,
                                                                                            world_fx::WorldFx& fx) {
  namespace sdl = actor_standard_death_live;
  // Indexing is safe because fresh_standard_death has already checked the table's size. The row is
  // a copy, so the death works from fixed values whatever it does to the store it is given.
  const entity::EntityTypeRuntimeMetadata row = store.type_metadata[17];
  const auto died = sdl::publish_fresh_level_one_type17_standard_death(store, id, row, fx);
  if (!died) {
    return std::unexpected(
        TypedAbortDeathFailure{static_cast<std::uint32_t>(died.error().kind), died.error().actual, sdl::debug_text(died.error())});
  }
  FreshStandardDeathOutcome outcome;
  outcome.successor = main_base_type54_abort::main_base_abort_successor_after_callback(store, id);
  outcome.subject = outcome.successor;
  // The other successful outcomes leave dying_owner empty, and ordinary_route then registers
  // nothing. The successor has been read already and is reported in either case.
  if (died->kind == sdl::Type17StandardDeathOutcome::Kind::Published) {
    outcome.dying_owner =
        sched::SpecializedActorTaskOwner::make<Family::Type17CommonDying>(Type17CommonDyingOwner{died->published.entity_id});
  }
  return outcome;
}

// A first-world follower not yet dying must stand as its level left it: one
// of the four first-release task records, a settled behaviour context with
// no selection pending, a Capture People or Follow Beacons program that the
// context runs, and the context's callback (its active style's frame,
// 0x4C74F8 without one) one of that program's own styles. Each refusal
// carries the follower's whole report.
std::optional<TypedAbortDeathFailure> fresh_follower_custody(const Entity& e, std::uint32_t code) {
  const std::optional<std::uint64_t> record = task_record(e);
  const auto* known = e.behavior_context.known_value();
  const entity_behavior::BehaviorContextRuntime* context = known != nullptr && *known ? &**known : nullptr;
  const entity_behavior::BehaviorStyle* style = context != nullptr ? context->active_style.audited() : nullptr;
  // The report is filled in before the first check, so each refusal shows the same complete
  // picture. Without an active style its callback is the no-style frame, which makes the text
  // useful even when the later style test is what fails.
  const FollowerStateReport report{.record_present = record.has_value(),
                                   .record = record.value_or(0),
                                   .context_settled = context != nullptr,
                                   .callback = style != nullptr ? style->frame_address
                                                                : class49_death::NO_ACTIVE_STYLE_FRAME};
  const auto refused = [&](std::uint64_t value, std::string_view what) {
    return TypedAbortDeathFailure{code, value, std::string(what), report};
  };
  // Records 17 to 20 are accepted, both ends included; an absent record is refused with value 0.
  // Later refusals may dereference the record freely, because this line has proved it present.
  if (!record || *record < 17 || *record > 20) return refused(record.value_or(0), "current task record");
  if (context == nullptr || e.behavior_program_flag != 0) return refused(*record, "behaviour context");
  const auto* selection = e.initial_behavior.known_value();
  const entity_behavior::BehaviorProgram* program =
      selection != nullptr && *selection ? (*selection)->program : nullptr;
  if (program == nullptr || (program->class_id != entity_behavior::behavior_class::CAPTURE_PEOPLE &&
                             program->class_id != entity_behavior::behavior_class::FOLLOW_BEACONS)) {
    return refused(*record, "behaviour program");
  }
  // The program that was first selected and the program the context runs are compared by class,
  // not by address. The active style must be of that class too, so all three agree on one
  // behaviour.
  const entity_behavior::BehaviorProgram* runs = context->descriptor.program();
  if (runs == nullptr || runs->class_id != program->class_id) return refused(*record, "behaviour context class");
  if (style == nullptr || style->class_id != program->class_id) return refused(report.callback, "death callback");
  return std::nullopt;
}

// Types 17 and 47 up to their fresh standard deaths.
std::expected<FreshStandardDeathOutcome, TypedAbortDeathFailure> fresh_standard_death(
    EntityManager& store, std::uint64_t lease_identity, std::uint32_t id, std::uint32_t type, std::uint32_t base,
    world_fx::WorldFx& fx) {
  if (auto failure = typed_death_common_checks(store, lease_identity, id, {base, base + 1, base + 2})) {
    return std::unexpected(std::move(*failure));
  }
  const Entity& e = *store.find_entity(id);
  if (e.entity_type != type) return std::unexpected(TypedAbortDeathFailure{base + 3, e.entity_type, "wrong type"});
  // The follower's custody is examined only when both bits are known and neither is set. A remote
  // or dying follower has legitimately moved on from its fresh state, and it goes to the standard
  // death, which reports it without a new owner.
  if (type == 17 && marked(e, REMOTE_BIT | STANDARD_DEATH_BIT) && !set(e, REMOTE_BIT | STANDARD_DEATH_BIT)) {
    if (auto failure = fresh_follower_custody(e, base + 4)) return std::unexpected(std::move(*failure));
  }
  // The codes follow the steps. For type 17 from base 53 the wrong type is 56, follower custody 57
  // and the metadata 58. Type 47 from base 63 has no custody step, so 66 is followed directly by
  // 67.
  const std::uint32_t metadata_code = type == 17 ? 58 : 67;
  if (store.type_metadata.size() <= type) {
    return std::unexpected(TypedAbortDeathFailure{metadata_code, type, "type metadata entry missing"});
  }
  return type == 17 ? type17_fresh_standard_death(store, id, fx) : type47_fresh_standard_death(store, id, fx);
}

}  // namespace

std::expected<FreshStandardDeathOutcome, TypedAbortDeathFailure> apply_main_base_abort_type17_death(
    EntityManager& store, std::uint64_t lease_identity, std::uint32_t id, world_fx::WorldFx& fx) {
  return fresh_standard_death(store, lease_identity, id, 17, 53, fx);
}

std::expected<FreshStandardDeathOutcome, TypedAbortDeathFailure> apply_main_base_abort_type47_death(
    EntityManager& store, std::uint64_t lease_identity, std::uint32_t id, world_fx::WorldFx& fx) {
  return fresh_standard_death(store, lease_identity, id, 47, 63, fx);
}

namespace {

constexpr std::uint16_t FACTORY_DEATH_SOUND = 62;
constexpr std::uint32_t FACTORY_DEATH_RATE = 0x10000;
constexpr std::uint32_t FACTORY_FRESH_HEALTH = 99'999;
constexpr std::uint32_t FACTORY_DYING_HEALTH = 10'000'000;
constexpr std::uint32_t FACTORY_PROGRAM_CLASS = 39;
// Explains, inside the behaviour rules, why the draw needs no real rule context: a lone Always
// choice has no condition to evaluate. If the factory's rows ever gained a conditional choice, the
// context passed with this text would no longer fit.
constexpr std::string_view FACTORY_ALWAYS_CHOICE = "the fresh factory's behaviour rows hold one Always choice";

// The fresh level-one factory's health, sound, behaviour, production record
// and Working Factory task, each with its failure code, as the first release
// left them; nothing is changed.
std::optional<TypedAbortDeathFailure> fresh_factory_production_checks(const Entity& e) {
  // The codes run on from the caller's, which end at 11, so each number from 12 to 22 names one
  // check. The function only reads, which lets the caller refuse after any of them with the
  // factory unchanged.
  const std::uint32_t* health = e.health_state.known_value();
  const auto* sound = e.checked_hit.death_sound.known_value();
  if (health == nullptr || *health != FACTORY_FRESH_HEALTH || sound == nullptr ||
      *sound != std::optional<std::uint16_t>(FACTORY_DEATH_SOUND)) {
    return TypedAbortDeathFailure{12, health != nullptr ? *health : 0, "health and death sound"};
  }
  const auto* program = e.initial_behavior.known_value();
  if (program == nullptr || !*program || (*program)->program == nullptr || e.behavior_program_flag != 0 ||
      (*program)->program != entity_behavior::behavior_program(FACTORY_PROGRAM_CLASS)) {
    return TypedAbortDeathFailure{13, 66, "behaviour program"};
  }
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return TypedAbortDeathFailure{14, 66, "behaviour context"};
  if (!entity::authenticate_fresh_level_one_type66_context(e.behavior_context)) {
    return TypedAbortDeathFailure{15, 66, "behaviour context"};
  }
  // A tag above 1 is refused here with code 16, while tag 0 passes this line and is refused
  // further down with code 19. The two codes separate a record of an unknown form from one that is
  // in the wrong state.
  if (!e.factory_block || e.factory_block->block_tag > 1) return TypedAbortDeathFailure{16, 66, "Sub-M record"};
  const factory_production::BaseFactoryRuntimeState& block = *e.factory_block;
  if (block.sub_m_kind != intro2_type66::SUB_M_KIND || block.sub_m_identity_words[0] != intro2_type66::SUB_M_IDENTITY_WORD ||
      block.sub_m_identity_words[1] != intro2_type66::SUB_M_IDENTITY_HALF || block.sub_m_status_words != std::array<std::uint32_t, 2>{}) {
    return TypedAbortDeathFailure{17, block.sub_m_kind, "Sub-M template"};
  }
  if (!block.runtime.secondary_voice) return TypedAbortDeathFailure{18, 66, "second production word"};
  if (block.block_tag != 1) return TypedAbortDeathFailure{19, block.block_tag, "Sub-M state"};
  if (block.maximum_health_raw != static_cast<std::int32_t>(FACTORY_FRESH_HEALTH)) {
    return TypedAbortDeathFailure{20, static_cast<std::uint32_t>(block.maximum_health_raw), "Sub-M controller"};
  }
  // The clock must be exactly 0, meaning that the progressive death has not been started. The
  // commit relies on this when it raises the clock to 1.
  if (block.progressive_death_clock != 0 || block.flag_byte != 0) {
    return TypedAbortDeathFailure{21, static_cast<std::uint32_t>(block.progressive_death_clock), "progression state"};
  }
  const std::optional<actor_task_owner::ActorTaskId> primary =
      e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  // The task is reached in three steps, from the slot's id to its wrapper and from the wrapper to
  // its state, and each step may be absent. A missing link ends as a null task, so the single test
  // below covers them all.
  const auto* wrapper = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
  const WorkingFactoryTaskState* task =
      wrapper != nullptr && wrapper->state
          ? wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>()
          : nullptr;
  // The task must carry the same allocation identity as the production block. The replacement task
  // made at the end of the death is given that identity again, so the match still holds
  // afterwards.
  if (task == nullptr || task->owner_allocation_identity != block.live_owner_allocation_identity) {
    return TypedAbortDeathFailure{22, 66, "Working Factory task"};
  }
  return std::nullopt;
}

}  // namespace

std::expected<main_base_type54_abort::Type54AbortOutcome, TypedAbortDeathFailure> apply_main_base_abort_type66_death(
    EntityManager& store, std::uint64_t lease_identity, std::uint32_t id, world_fx::WorldFx& fx) {
  if (auto failure = typed_death_common_checks(store, lease_identity, id, {0, 1, 2})) {
    return std::unexpected(std::move(*failure));
  }
  const Entity& e = *store.find_entity(id);
  if (!store.fresh_level_one_construction) return std::unexpected(TypedAbortDeathFailure{3, 0, "not abort-eligible"});
  if (e.entity_type != 66) return std::unexpected(TypedAbortDeathFailure{4, e.entity_type, "wrong type"});
  if (task_record(e) != std::optional<std::uint64_t>(23)) {
    return std::unexpected(TypedAbortDeathFailure{5, task_record(e).value_or(0), "current task record"});
  }
  if (!marked(e, REMOTE_BIT)) return std::unexpected(TypedAbortDeathFailure{6, 0, "bit 31 unmarked"});
  // Remote gives kind 0 and dying gives kind 1, both without a change. They are answered before
  // the metadata and freshness checks, which such a factory could fail for good reason.
  // ordinary_route registers no production owner for either.
  if (set(e, REMOTE_BIT)) return main_base_type54_abort::finish_main_base_abort_type54_death(store, id, {.kind = 0, .entity_id = id, .entity_type = 66});
  if (marked(e, STANDARD_DEATH_BIT) && set(e, STANDARD_DEATH_BIT)) {
    return main_base_type54_abort::finish_main_base_abort_type54_death(store, id, {.kind = 1, .entity_id = id, .entity_type = 66});
  }
  if (!marked(e, STANDARD_DEATH_BIT)) return std::unexpected(TypedAbortDeathFailure{7, 0, "bit 14 unmarked"});
  if (store.type_metadata.size() <= 66) return std::unexpected(TypedAbortDeathFailure{8, 66, "type metadata"});
  const auto& metadata = store.type_metadata[66];
  if (!main_base_type66_abort::exact_level_one_type66_metadata(metadata) || e.capability_flags != FACTORY_CAPABILITY ||
      e.mass != FACTORY_MASS) {
    return std::unexpected(TypedAbortDeathFailure{9, 66, "fresh level-one metadata"});
  }
  const auto model = [&](std::size_t slot) { return e.model_slots[slot].value_or(0); };
  // The four slots must read 227, 225, 227, 225 with 227 active, and the dying-model bit must be
  // off. An empty slot is read as 0 and fails the comparison without a separate test.
  if (!marked(e, FACTORY_MODEL_BITS) || set(e, entity::state_bit::DYING_MODEL) || model(0) != 227 ||
      model(1) != 225 || model(2) != 227 || model(3) != 225 || e.active_model != std::optional<std::uint16_t>(227)) {
    return std::unexpected(TypedAbortDeathFailure{10, 66, "models"});
  }
  // All 32 bits must be known and the word must match exactly, so the flag arithmetic below starts
  // from one fixed value. The earlier single-bit tests remain useful because they give more
  // precise codes.
  if (e.state_flags.known_mask != 0xFFFFFFFFu || e.state_flags.value != FRESH_FACTORY_FLAGS) {
    return std::unexpected(TypedAbortDeathFailure{11, e.state_flags.value, "status bits"});
  }
  if (auto failure = fresh_factory_production_checks(e)) return std::unexpected(std::move(*failure));

  Entity& f = *store.find_entity(id);
  const std::uint64_t raw = f.position_raw();
  using Health = decltype(f.health_state);
  const std::uint32_t old_default = f.state_flags.known_mask;
  // The factory passes through a moment of death before it is restored. It is set to no health and
  // dying, its sound is queued at the saved position, and then it receives the dying health with
  // the dying bit off again. The flag word goes from 0x0EC28805 to 0x0EC2C805 and back.
  f.health_state = Health::known(0);
  f.state_flags.known_mask |= STANDARD_DEATH_BIT;
  f.state_flags.value = (old_default & f.state_flags.value) | STANDARD_DEATH_BIT;
  fx.queue_networked_positional_sound_raw_at_rate(FACTORY_DEATH_SOUND, raw, FACTORY_DEATH_RATE);
  f.health_state = Health::known(FACTORY_DYING_HEALTH);
  f.state_flags.known_mask |= STANDARD_DEATH_BIT;
  // The dying bit stays known but is cleared, so the factory stands on while its progressive clock
  // runs. In this state death_begun does not take the factory for dying on account of that bit.
  f.state_flags.value = f.state_flags.value & f.state_flags.known_mask & ~STANDARD_DEATH_BIT;

  factory_production::BaseFactoryRuntimeState& block = *f.factory_block;
  if (block.block_tag != 1) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight authenticated the exact Sub-M runtime");
  }
  if (block.progressive_death_clock == std::numeric_limits<std::int32_t>::max()) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight authenticated the idle progression state");
  }
  // The preflight demanded a clock of 0, so this sets it to 1 and marks the progressive death as
  // started. Using the larger of the two values means a clock already running would not be set
  // back.
  block.progressive_death_clock = std::max(block.progressive_death_clock, 1);

  const auto& initializer = store.type_metadata[66].initializer;
  if (!initializer) qel_core::fatal_stop("exact metadata retains an initializer");
  // Counts the calls made to the random source. Even with one possible choice the selector must
  // draw once, since the draw advances the world's shared random sequence and a missing or extra
  // one would change what later users of it get.
  int draws = 0;
  const auto drawn = entity_behavior::select_initial_behavior(
      initializer->behavior_choices, entity_behavior::BehaviorRuleContext::impossible(FACTORY_ALWAYS_CHOICE), [&] {
        ++draws;
        return entity_behavior::world_draw(fx.random)();
      });
  if (!drawn) qel_core::fatal_stop("exact Type-66 metadata has a valid selector");
  if (!drawn->selection) qel_core::fatal_stop("the positive singleton Always choice is selected");
  if (draws != 1) qel_core::fatal_stop("the retail selector draws exactly once per invocation");

  // The context the preflight authenticated, and the chosen behaviour's state policy.
  f.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      *entity::authenticate_fresh_level_one_type66_context(f.behavior_context));
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(*drawn->selection->program);
  const std::uint32_t policy_default = f.state_flags.known_mask;
  f.state_flags.known_mask |= policy.set | policy.clear;
  // Bits are cleared first and then set, so a bit named by both halves of the policy ends up on.
  // The value is also cut to the bits known before this step, as in the earlier flag writes.
  f.state_flags.value = (f.state_flags.value & ~policy.clear & policy_default) | policy.set;

  // The two lesser slots are emptied and the primary one is replaced, each with retirement of the
  // old task. The id returned by the replacement goes into the death record, and the record's kind
  // 2 tells ordinary_route to register the production owner.
  f.actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Tertiary);
  f.actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Secondary);
  const actor_task_owner::ActorTaskId task = f.actor_tasks.replace_prepared_with_retirement(
      actor_task_owner::ActorTaskSlot::Primary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>(
          WorkingFactoryTaskState{.owner_allocation_identity = block.live_owner_allocation_identity}));
  return main_base_type54_abort::finish_main_base_abort_type54_death(
      store, id,
      {.kind = 2, .entity_id = id, .entity_type = 66, .sea_delta = 0, .handle = lease_identity, .task_id = task});
}

// --- the power-up's death request ---------------------------------------------

std::expected<Type61Request, Type61RequestRefusal> type61_request(const EntityManager& store, std::uint32_t id,
                                                                  std::uint32_t snapshot_word) {
  const Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(Type61RequestRefusal{.code = 2});
  // Takes the middle 16 bits of the word and drops the low byte and the top one. A header of
  // 0x12345678 shifted by 8 gives 0x123456, and its low 16 bits are 0x3456.
  const auto sea_level = static_cast<std::uint16_t>((snapshot_word >> 8) & 0xFFFF);
  // A power-up that is dying already gets a request in its own name without a model word or an
  // owner search. The death that follows has nothing left to start, so the stricter checks below
  // would refuse it needlessly.
  if (death_begun(*e)) {
    return Type61Request{.sea_level = sea_level, .entity_id = id, .entity_type = e->entity_type};
  }
  // The current task record decides the model word: a spawned power-up's own
  // record outside a callback, any other only while its task runs.
  const std::optional<std::uint64_t> record = task_record(*e);
  const std::optional<actor_task_owner::ActorTaskId> primary =
      e->actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  const auto* wrapper = primary ? e->actor_tasks.wrappers().find(*primary) : nullptr;
  // False as well when there is no primary task or no wrapper for it, so an actor without a
  // running task counts as outside its callback.
  const bool in_callback = wrapper != nullptr && wrapper->flags.in_callback;
  std::uint16_t word = 0x0080;
  if (record == std::optional<std::uint64_t>(32) || record == std::optional<std::uint64_t>(33) ||
      record == std::optional<std::uint64_t>(34)) {
    // The rule turns round with the record. Records 32, 33 and 34 are refused inside a callback,
    // and any other record, or none, is refused outside one. The marker tells a refusal with a
    // record from one without, since both could show value 0.
    if (in_callback) return std::unexpected(Type61RequestRefusal{.code = 3, .marker = true, .value = *record});
    // The second power-up wears model 75 (0x4B), the others 128 (0x80).
    word = *record == 33 ? 0x004B : 0x0080;
  } else if (!in_callback) {
    return std::unexpected(Type61RequestRefusal{.code = 3, .marker = record.has_value(), .value = record.value_or(0)});
  }
  if (!e->logical_owner) return std::unexpected(Type61RequestRefusal{.code = 4});
  // Starts with the power-up's own id and type. They stay in force when it has no other owner
  // named, or when the named owner is no longer in the store, so a missing owner is not an error.
  std::uint32_t for_id = id;
  std::uint32_t for_type = e->entity_type;
  if (const std::optional<std::uint32_t> partner = e->logical_owner->other) {
    const auto entities = store.entities();
    const auto first = std::ranges::find(entities, *partner, &Entity::id);
    if (first != entities.end()) {
      // Searches on from the first match for a second actor with the same id. Finding one is
      // refused with code 5, because the explosion could not be credited to either with certainty.
      if (std::find_if(std::next(first), entities.end(), [&](const Entity& o) { return o.id == *partner; }) !=
          entities.end()) {
        return std::unexpected(Type61RequestRefusal{.code = 5, .value = *partner});
      }
      for_id = first->id;
      for_type = first->entity_type;
    }
  }
  return Type61Request{.sea_level = sea_level, .entity_id = for_id, .entity_type = for_type, .request_word = word};
}

// --- the abort death of a person ------------------------------------------------

namespace {

using RefusalKind = Type9AbortRefusalKind;

constexpr std::uint32_t T9_ROUTE_BITS = 0x10001000;
constexpr std::uint32_t T9_DYING_BIT = 0x4000;
constexpr std::uint32_t INFECTED_MODEL_BIT = 0x2000;
constexpr std::uint32_t PAIR_COLLISION_BIT = 0x8000;
// The smallest table that has a row 9, since rows count from 0. The person's row is read only
// after this size has been checked.
constexpr std::size_t METADATA_TYPES = 10;

std::unexpected<Type9AbortRefusal> t9_refused(RefusalKind kind, std::uint64_t value = 0) {
  return std::unexpected(Type9AbortRefusal{kind, value});
}

// The person's animation as it was born: descriptor {72, 0, 72, 1, 4}.
bool t9_fresh_animation(const entity::Entity& e) {
  const auto* known = e.actor_animation_runtime.known_value();
  if (known == nullptr || !*known) return false;
  const auto& d = (*known)->descriptor;
  // Positions 2, 3 and 5 are not compared. Any other difference means that the person's animation
  // has already moved on from its birth, and the death is refused.
  return d[0] == 72 && d[1] == 0 && d[4] == 72 && d[6] == 1 && d[7] == 4;
}

Type9AbortOutcome t9_finished(const entity::EntityManager& store, const Type9AbortDeathRecord& record) {
  return {record, main_base_type54_abort::main_base_abort_successor_after_callback(store, record.entity_id)};
}

}  // namespace

std::expected<Type9AbortOutcome, Type9AbortRefusal> apply_main_base_abort_type9_death(entity::EntityManager& store,
                                                                                       std::uint64_t handle,
                                                                                       std::uint32_t id,
                                                                                       world_fx::WorldFx& fx) {
  namespace person = ordinary_type9_person;
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr) return t9_refused(RefusalKind::EntityMissing);
  entity::Entity& e = *found;
  if (store.actor_lease(e.id) != handle) return t9_refused(RefusalKind::ActorLeaseMismatch, store.actor_lease(e.id));
  // Mask and flag word are copied once, before anything changes, and all checks use these copies.
  // The queue preflight gets the same pair, so it judges the person as it was on arrival.
  const std::uint32_t mask = e.state_flags.known_mask;
  const std::uint32_t word = e.state_flags.value;
  // These four refusals share a kind and differ in their value. The known bits are tested before
  // their content, so unresolved route bits give 4 and bits that are known and set give 3.
  if ((e.capability_flags & LEAVING_WORLD) != 0) return t9_refused(RefusalKind::NotOrdinaryRoute, 0);
  if (e.entity_type == 111) return t9_refused(RefusalKind::NotOrdinaryRoute, 2);
  if ((mask & T9_ROUTE_BITS) != T9_ROUTE_BITS) return t9_refused(RefusalKind::NotOrdinaryRoute, 4);
  if ((word & T9_ROUTE_BITS) != 0) return t9_refused(RefusalKind::NotOrdinaryRoute, 3);
  if (!store.fresh_level_one_construction) return t9_refused(RefusalKind::NotFreshNewGameFirstWorld);
  if (e.entity_type != person::PERSON_TYPE) return t9_refused(RefusalKind::UnsupportedEntityType, e.entity_type);
  if (e.creation_kind != 1) return t9_refused(RefusalKind::UnauthenticatedSpawn, 0);
  if (!main_base_type9_abort::MainBaseType9CapturedProfile::for_spawn(e.authored_spawn_index)) {
    // Bit 32 is raised above the spawn index so that this refusal cannot be confused with the one
    // before it, whose value is 0. Spawn index 12 gives 0x10000000C.
    return t9_refused(RefusalKind::UnauthenticatedSpawn, std::uint64_t{1} << 32 | e.authored_spawn_index);
  }
  if ((mask & REMOTE_BIT) == 0) return t9_refused(RefusalKind::RemoteOwnershipUnresolved);
  // A remote person ends with kind 0 and a dying one with kind 1, and type9_route then gives the
  // taken owner back. In both cases the person has not been altered.
  if ((word & REMOTE_BIT) != 0) return t9_finished(store, {.kind = 0, .entity_id = id});
  if ((mask & T9_DYING_BIT) == 0) return t9_refused(RefusalKind::DyingStateUnresolved);
  if ((word & T9_DYING_BIT) != 0) return t9_finished(store, {.kind = 1, .entity_id = id});

  if (store.type_metadata.size() < METADATA_TYPES) return t9_refused(RefusalKind::TypeMetadataUnavailable);
  // The exact first-world record sounds 35 at death and attaches no sound:
  // the death-sound check is the record's.
  if (!main_base_type9_abort::exact_level_one_type9_metadata(store.type_metadata[person::PERSON_TYPE]) || !person::wears_person_model(e) ||
      e.capability_flags != person::PERSON_TYPE_FLAGS) {
    return t9_refused(RefusalKind::TypeMetadataMismatch);
  }
  if ((mask & (T9_DYING_BIT | INFECTED_MODEL_BIT)) != (T9_DYING_BIT | INFECTED_MODEL_BIT) ||
      (word & INFECTED_MODEL_BIT) != 0 || e.active_model != person::PERSON_MODEL) {
    return t9_refused(RefusalKind::ActiveModelMismatch);
  }
  if ((e.looping_sound_attachment & 1) != 0) return t9_refused(RefusalKind::ConstructorSoundAttachmentNotExactNull);
  const auto records = std::ranges::count_if(store.initial_people_records,
                                             [&](const entity::InitialPersonRecord& r) { return r.entity_id == id; });
  const auto* context = e.behavior_context.known_value();
  // Up to one record is allowed, and type9_route may have added exactly that one before calling.
  // Two would mean the person is listed twice. The behaviour context must be known and present for
  // the death to act on.
  if (records > 1 || context == nullptr || !*context) return t9_refused(RefusalKind::InitialBehaviorProvenanceMismatch);
  if (!person::sub_a_words(e)) return t9_refused(RefusalKind::SubARuntimeUnavailable);
  if (!t9_fresh_animation(e)) return t9_refused(RefusalKind::ActorAnimationRuntimeUnavailable);
  if ((mask & PAIR_COLLISION_BIT) == 0) return t9_refused(RefusalKind::PairCollisionStateUnresolved);
  // Only the readiness of the queue is tested here, and the entry is not committed in this
  // function as the materialiser's is. The person must be fit for an ordinary death, or it is
  // refused before the standard death runs.
  const entity::MainBaseDeferredDestroyEntry custody =
      entity::preflight_main_base_deferred_destroy_entry(store, id, word, mask);
  if (!entity::is_ready(custody)) return t9_refused(RefusalKind::DeferredDestroyCustody, custody.index());
  if (!std::holds_alternative<entity::deferred_destroy_entry::OrdinaryDeath>(custody)) {
    return t9_refused(RefusalKind::DeferredDestroyOwnerUnsupported, custody.index());
  }

  // The commit is the person's standard death, crediting no one; its own
  // checks refuse before it changes anything.
  const auto died = ordinary_type9_standard_death::publish_ordinary_type9_standard_death(store, id, false, 0, fx, 0,
                                                                                         nullptr);
  // A death that returned without publishing gives value 0, and a refusal gives its code plus one.
  // Adding one keeps a refusal whose own code is 0 apart from the unpublished case.
  if (!died || died->kind != ordinary_type9_standard_death::DeathKind::Published) {
    return t9_refused(RefusalKind::InitialBehaviorProvenanceMismatch, died ? 0 : std::uint64_t{died.error().code} + 1);
  }
  // Looked up again because the standard death has worked on the store since the reference above
  // was taken. The tertiary task and the health are settled after that death, so its own writes
  // cannot undo them.
  entity::Entity& dying = *store.find_entity(id);
  dying.actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Tertiary);
  dying.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  // Read after the death, so it is the task the person now has in its primary slot. type9_route
  // passes it to the exploding owner; if the slot is empty the record carries 0.
  const std::optional<actor_task_owner::ActorTaskId> task =
      dying.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  return t9_finished(store, {.kind = 2,
                          .entity_id = id,
                          .sound = EXPLODING_PERSON_SOUND,
                          .draw = died->random_draw,
                          .handle = handle,
                          .task_id = task.value_or(0)});
}

}  // namespace qel_game::main_base_abort_production
