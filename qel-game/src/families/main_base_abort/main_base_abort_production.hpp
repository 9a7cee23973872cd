#pragma once

// The abort dispatch of one actor: who owns it now, the death of its family
// (or its abort death), the owner that plays the death out in the frames that
// follow, or why the actor could not be dispatched. The level abort's sweep
// calls it for every live actor; the generic death for the one it kills.
//
// Routes a family of which is not in the game yet answer as that family's
// seams do: not applicable, and the route reports its failure.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/families/main_base_abort/main_base_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::player_hit {
struct PlayerHullState;
}

namespace qel_game::main_base_abort_production {

namespace sched = specialized_actor_task_production;
class MainBaseAbortWorldEffects;
using entity::MainBaseAbortActorObservation;
using main_base_type54_abort::AbortSuccessor;
using main_base_type54_abort::AbortSuccessorKind;

// The lease of an actor: (allocation generation << 32) | id, and the id.
using MainBaseAbortActorLease = ActorLease;

// The standard-death and live-pair bits of the flag words.
inline constexpr std::uint32_t STANDARD_DEATH_BIT = 1u << 14;
inline constexpr std::uint32_t REMOTE_BIT = 1u << 31;
inline constexpr std::uint32_t LIVE_PAIR = 0x10001000;
inline constexpr std::uint32_t LEAVING_WORLD = 0x11;

// Whether the actor's death has already begun: bit 31 marked and set, or
// bit 31 marked and bit 14 marked and set.
bool death_begun(const entity::Entity& e);

// The route codes of the specialized routes (the `Native` block codes).
enum class MainBaseAbortRoute : std::uint8_t {
  ActorLeaseMismatch = 0,
  TaskCustodyUnavailable = 1,
  Type8 = 2,
  Type123 = 3,
  Type86 = 4,
  Type9 = 5,
  Type9TaskPublicationUnavailable = 6,
  Type17 = 7,
  Type26 = 8,
  Type17Capture = 9,
  Type47 = 10,
  Type53 = 11,
  Type58 = 12,
  Type122 = 13,
  Type18 = 14,
  Type28 = 15,
  Type76 = 16,
  Type66 = 17,
  MainBase = 18,
  Fish = 19,
  GunTurret = 20,
  Type10 = 21,
  Type57 = 22,
  Flyer = 23,
  Type16 = 24,
  Type94 = 25,
  Type30 = 26,
  Type40 = 27,
  Type31 = 28,
  Type69 = 29,
  Type56 = 30,
  Type27 = 31,
  Type35 = 32,
};
std::string_view name(MainBaseAbortRoute route);

// Why an actor was not dispatched: a failing specialized route (0 to 32, its
// route code) or one of the ordinary route's reasons.
struct MainBaseAbortActorCallbackBlock {
  enum Reason : std::uint8_t {
    NoCallback = 33,
    AlternateCleanup = 34,
    TerminalSelf = 35,
    QuietDeath = 36,
    Type93 = 37,
    OrdinaryType9SelectedCustody = 38,
    Type9 = 39,
    Type17 = 40,
    Type47 = 41,
    Type54 = 42,
    Class0Alternate = 43,
    Type60Custody = 44,
    Type60 = 45,
    Type61 = 46,
    Type61Request = 47,
    Type66 = 48,
    UnsupportedOrdinaryType = 49,
  };
  std::uint8_t reason = NoCallback;
  std::uint64_t value = 0;  // the refusing operation's code (the type, for UnsupportedOrdinaryType)
  std::string detail{};     // its failure in words, where it has one

  static MainBaseAbortActorCallbackBlock native(MainBaseAbortRoute route, std::string detail = {}) {
    return {static_cast<std::uint8_t>(route), 0, std::move(detail)};
  }
  static MainBaseAbortActorCallbackBlock of(Reason reason, std::uint64_t value, std::string detail = {}) {
    return {reason, value, std::move(detail)};
  }
  // "Native(MainBase): ...", "TerminalSelf(9)", "UnsupportedOrdinaryType(80)".
  std::string debug() const;
  friend bool operator==(const MainBaseAbortActorCallbackBlock&, const MainBaseAbortActorCallbackBlock&) = default;
};

// What the dispatch, the restores and the generic death report beside a block.
struct MainBaseAbortProductionDiagnostic {
  enum class Kind : std::uint8_t {
    SpecializedOwnerConflict,
    OrdinaryType9SelectedSidecarRestoreConflict,
    Type60OwnerRestoreReplacedExisting,
    OrdinaryType9SelectedOwnerReconstitutionFailed,
    OrdinaryType9SelectedOwnerRestoreReplacedExisting,
    MissingCurrentLevelTerrain,
    CurrentLevelTerrainCellCount,
    GeometrySnapshotHeaderMismatch,
    GeometrySnapshotStableCellMismatch,
    ActorCallbackBlocked,
    // The transaction's own.
    PlanningBlocked,
    MachineBlocked,
    MachineProtocol,
    UnexpectedMachinePhase,
    UnexpectedCompletion,
    TerminalOriginNotConsumed,
    ActorSuccessorUnavailableAfterCommit,
    ActorVisitLimitExceeded,
    ControllerHandoff,
    SubmittedFrameMismatch,
    Class0OwnerMissingAfterType54NoOp,
    OrdinaryType9SelectedOwnerMissingAfterNoOp,
  };
  Kind kind = Kind::SpecializedOwnerConflict;
  std::uint32_t entity_id = 0;
  sched::SpecializedActorTaskRegistrationConflict conflict{};  // SpecializedOwnerConflict
  std::uint64_t count = 0;                                       // CurrentLevelTerrainCellCount
  // GeometrySnapshotStableCellMismatch: the cell and both readings.
  std::uint32_t cell = 0;
  std::uint8_t current_height = 0;
  std::uint8_t snapshot_height = 0;
  bool current_type_bit_10 = false;
  bool snapshot_type_bit_10 = false;
  // ActorCallbackBlocked: the victim and the block.
  std::optional<MainBaseAbortActorObservation> actor{};
  std::optional<MainBaseAbortActorCallbackBlock> error{};
  // The machine's answers: its stop, its refusal, the phases an unexpected
  // action named (expected, offered).
  std::optional<main_base_abort::MainBaseAbortUnresolved> unresolved{};
  std::optional<main_base_abort::MainBaseAbortBlock> block{};
  std::optional<main_base_abort::MainBaseAbortCompletion> completion{};
  std::optional<main_base_abort::MainBaseAbortMachineProtocolError> protocol{};
  main_base_abort::MainBaseAbortPhase expected_phase = main_base_abort::MainBaseAbortPhase::ActorSweep;
  main_base_abort::MainBaseAbortPhase actual_phase = main_base_abort::MainBaseAbortPhase::ActorSweep;
  // ControllerHandoff: the two leases; SubmittedFrameMismatch: the two requests.
  std::uint64_t expected_lease = 0;
  std::uint64_t actual_lease = 0;
  main_base_abort::MainBaseAbortFrameRequest expected_request{};
  main_base_abort::MainBaseAbortFrameRequest actual_request{};

  std::string debug() const;
  friend bool operator==(const MainBaseAbortProductionDiagnostic&, const MainBaseAbortProductionDiagnostic&) = default;
};

// An owner the dispatch took out of the scheduler, or built, and could not place.
struct MainBaseAbortUnscheduledOwner {
  sched::SpecializedActorTaskOwner owner;
  friend bool operator==(const MainBaseAbortUnscheduledOwner&, const MainBaseAbortUnscheduledOwner&) = default;
};

struct Ok {
  AbortSuccessor successor{};
  bool still_present = true;
  std::uint8_t action_code = 0;
  friend bool operator==(const Ok&, const Ok&) = default;
};

struct DispatchFailure {
  std::optional<MainBaseAbortUnscheduledOwner> unscheduled{};
  std::optional<MainBaseAbortProductionDiagnostic> diagnostic{};
  std::optional<MainBaseAbortActorCallbackBlock> block{};
  std::string debug() const;
  friend bool operator==(const DispatchFailure&, const DispatchFailure&) = default;
};

using MainBaseAbortDispatch = std::variant<Ok, DispatchFailure>;

// The selected owners of people that the sweep holds aside while their
// abort deaths run, by entity id.
struct HeldSelectedOwner {
  std::uint32_t entity_id = 0;
  std::optional<sched::SpecializedActorTaskOwner> owner{};
};

// A person's abort death consumed nothing: its entry comes off the store's
// list of initial productions (the others keep their order), its held owner
// off the sweep's list, and the owner is registered again. None once it is
// back; a missing entry or owner, or a registration the scheduler refuses,
// is the failure (a held owner whose entry is missing stays held).
std::optional<DispatchFailure> restore_ordinary_type9_selected_after_nonconsuming_death(
    entity::EntityManager& store, sched::SpecializedActorTaskScheduler& scheduler, std::vector<HeldSelectedOwner>& held,
    std::uint32_t id);

// A native ground family's death as its route retires it: published in its
// full form (its destroy queued) or its short form, or nothing to retire.
struct NativeGroundDeathOutcome {
  enum class Form : std::uint8_t { Full, Short, Nothing };
  Form form = Form::Nothing;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const NativeGroundDeathOutcome&, const NativeGroundDeathOutcome&) = default;
};

// Registers a published death's publication with the scheduler, which lets
// the actor's owners go; nothing to retire registers nothing. The scheduler's
// publication has one form, so the short form is registered as the full one.
void retire_native_ground_death(sched::SpecializedActorTaskScheduler& scheduler, const NativeGroundDeathOutcome& died);

// The transaction's counters the dispatch raises, in the transaction's order.
struct MainBaseAbortCounters {
  std::uint64_t type8_owners = 0;
  std::uint64_t type123_owners = 0;
  std::uint64_t type86_owners = 0;
  std::uint64_t type9_exploding_owners = 0;
  std::uint64_t type17_dying = 0;
  std::uint64_t type26_dying = 0;
  std::uint64_t type47_dying = 0;
  std::uint64_t type53_dying = 0;
  std::uint64_t type58_dying = 0;
  std::uint64_t type122_dying = 0;
  std::uint64_t type18_dying = 0;
  std::uint64_t type28_dying = 0;
  std::uint64_t type76_dying = 0;
  std::uint64_t type30_dying = 0;
  std::uint64_t type16_dying = 0;
  std::uint64_t type94_dying = 0;
  std::uint64_t type10_publications = 0;
  std::uint64_t type57_publications = 0;
  std::uint64_t unraised = 0;
  std::uint64_t type66_owners = 0;
  std::uint64_t main_base_owners = 0;
  std::uint64_t type60_increase = 0;
  std::uint64_t type61_increase = 0;
  std::uint64_t type56_increase = 0;
  std::uint64_t type105_increase = 0;
  std::uint64_t type3_increase = 0;
  std::uint64_t last = 0;
  friend constexpr bool operator==(const MainBaseAbortCounters&, const MainBaseAbortCounters&) = default;
};

// The sweep's counts of the sea-level owners the deaths registered, and of
// those that replaced an owner of the same actor.
struct MainBaseAbortSweepStatistics {
  std::uint64_t sea_level_owners = 0;
  std::uint64_t replaced_sea_level_owners = 0;
};

// The published deaths the dispatch hands on and the flag a class-49 death sets.
struct MainBaseAbortRadialCustody {
  std::uint8_t flag = 0;
};

// The level terrain's header and its cells' heights and flag bytes as the
// transaction took them.
struct GeometrySnapshot {
  std::uint64_t header_a = 0;
  std::uint64_t header_b = 0;
  std::uint32_t header_c = 0;
  std::vector<std::uint8_t> cells{};  // 3 bytes a cell
};

// One u64, one u32 and two bytes, handed on unchanged to the deaths that take them.
struct MainBaseAbortRequestContext {
  std::uint64_t word = 0;
  std::uint32_t tick = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

// The class-49 standard death of an actor bound to its own family's
// callback, run on the transaction's store and world effects with the
// request context: the death's flag, or the text of why it stopped.
class MainBaseAbortCallbackDeath {
 public:
  virtual ~MainBaseAbortCallbackDeath() = default;
  virtual std::expected<std::uint8_t, std::string> run(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                       std::uint32_t entity_id,
                                                       const MainBaseAbortRequestContext& context) = 0;
};

struct MainBaseAbortDispatchInputs {
  const MainBaseAbortActorObservation& actor;
  std::optional<MainBaseAbortActorLease>& terminal_origin;
  entity::EntityManager& store;
  const GeometrySnapshot& snapshot;
  MainBaseAbortRadialCustody& custody;
  world_fx::WorldFx& fx;
  sched::SpecializedActorTaskScheduler& scheduler;
  MainBaseAbortCounters& counters;
  MainBaseAbortRequestContext context{};
  const sched::SpecializedActorTaskFamilyTable& families = sched::shipped_family_table();
  // The level the sea-level deaths read (its models and its sea), and the
  // sweep's counts of the sea-level owners they registered; none outside the sweep.
  const resource_cache::ResourceCache* cache = nullptr;
  MainBaseAbortSweepStatistics* statistics = nullptr;
  // The death of the actors bound to a callback; none where the abort cannot
  // run it, and their route refuses.
  MainBaseAbortCallbackDeath* callback_death = nullptr;
  // The abort's effects on the level and the player's hull, which a
  // power-up's blast reaches; without either the power-up's death refuses.
  MainBaseAbortWorldEffects* effects = nullptr;
  player_hit::PlayerHullState* hull = nullptr;
};

MainBaseAbortDispatch dispatch_ordinary_actor(const MainBaseAbortDispatchInputs& in);

// The sea-level death of a host of type 50, 54, 72 or 85: its class-0 owner
// taken out, the death, the meteors' owners, then the sea-level owner (or the
// class-0 owner back when the death consumed nothing).
MainBaseAbortDispatch dispatch_type54_death(const MainBaseAbortDispatchInputs& in);
// The quiet death of a class-0 body of type 52, 68 or 106.
MainBaseAbortDispatch dispatch_class0_quiet_death(const MainBaseAbortDispatchInputs& in);
// The alternate deaths of the class-0 actors: a flare generator (36) or the
// queen (110) starts dying and a geyser host (118) turns geyser, each taken
// from the scheduler and given back under a freshly adopted owner; the
// autobot (64) falls under the owner it keeps.
MainBaseAbortDispatch dispatch_class0_alternate_death(const MainBaseAbortDispatchInputs& in);
// The death of a megablast host (63, 65): the quiet death's flag checks,
// then the megablast's own death, gone at the frame's end.
MainBaseAbortDispatch dispatch_megablast_host_death(const MainBaseAbortDispatchInputs& in);

// --- the typed abort deaths ---------------------------------------------------

// A first-world follower found out of the state its level left it in: its
// current task record (present or not, and its value), whether its
// behaviour context was settled, and the death callback the context runs
// (its active style's frame, 0x4C74F8 without one).
struct FollowerStateReport {
  bool record_present = false;
  std::uint64_t record = 0;
  bool context_settled = false;
  std::uint32_t callback = 0;
  friend constexpr bool operator==(const FollowerStateReport&, const FollowerStateReport&) = default;
};

// Why a typed abort death refused (nothing changed): its code and what the
// code carries; a follower's state refusal carries its whole report.
struct TypedAbortDeathFailure {
  std::uint32_t code = 0;
  std::uint64_t value = 0;
  std::string detail{};
  std::optional<FollowerStateReport> follower{};
  friend bool operator==(const TypedAbortDeathFailure&, const TypedAbortDeathFailure&) = default;
};
// Its words: "behaviour context { record: Some(17), settled: false, callback: 0x4c74f8 }".
std::string debug_text(const TypedAbortDeathFailure& failure);

// A quiet death's end: kind 0 (already dead), 1 (already dying) or 2 (dying
// now, its destruction queued), with the id and the type or partner.
struct QuietDeathRecord {
  std::uint8_t kind = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t word = 0;
  friend constexpr bool operator==(const QuietDeathRecord&, const QuietDeathRecord&) = default;
};
struct QuietDeathOutcome {
  QuietDeathRecord record{};
  AbortSuccessor successor{};
  friend constexpr bool operator==(const QuietDeathOutcome&, const QuietDeathOutcome&) = default;
};
QuietDeathOutcome finish_main_base_abort_quiet_death(const entity::EntityManager& store, const QuietDeathRecord& record);

// The checks every typed abort death starts with; `codes` gives each its
// code: actor missing, identity mismatch, not dispatchable.
std::optional<TypedAbortDeathFailure> typed_death_common_checks(const entity::EntityManager& store,
                                                                std::uint64_t lease_identity, std::uint32_t id,
                                                                const std::array<std::uint32_t, 3>& codes);

std::expected<QuietDeathOutcome, TypedAbortDeathFailure> apply_main_base_abort_type93_death(
    entity::EntityManager& store, std::uint64_t lease_identity, std::uint32_t id);

// The type-17 and type-47 deaths end in their families' fresh level-one
// standard deaths; the subject the death reports and the successor.
struct FreshStandardDeathOutcome {
  AbortSuccessor subject{};
  AbortSuccessor successor{};
  std::optional<sched::SpecializedActorTaskOwner> dying_owner{};
};
std::expected<FreshStandardDeathOutcome, TypedAbortDeathFailure> apply_main_base_abort_type17_death(
    entity::EntityManager& store, std::uint64_t lease_identity, std::uint32_t id, world_fx::WorldFx& fx);
std::expected<FreshStandardDeathOutcome, TypedAbortDeathFailure> apply_main_base_abort_type47_death(
    entity::EntityManager& store, std::uint64_t lease_identity, std::uint32_t id, world_fx::WorldFx& fx);

std::expected<main_base_type54_abort::Type54AbortOutcome, TypedAbortDeathFailure> apply_main_base_abort_type66_death(
    entity::EntityManager& store, std::uint64_t lease_identity, std::uint32_t id, world_fx::WorldFx& fx);

// --- the power-up's death request ---------------------------------------------

// What a power-up's abort death is asked to do: marker 1, bits 8 to 23 of
// the snapshot word (the sea level the blast expects), the power-up or the
// partner it acts for, the model word it must wear and a cleared flag byte.
struct Type61Request {
  std::uint8_t marker = 1;
  std::uint16_t sea_level = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::uint16_t request_word = 0;
  std::uint8_t flag = 0;
  friend constexpr bool operator==(const Type61Request&, const Type61Request&) = default;
};

// Why no request could be made: 2 the actor is missing; 3 its current task
// record is unusable (its marker and value); 4 it has no owner record; 5 its
// partner's id stands twice in the store (the partner's id).
struct Type61RequestRefusal {
  std::uint8_t code = 2;
  bool marker = false;
  std::uint64_t value = 0;
  friend constexpr bool operator==(const Type61RequestRefusal&, const Type61RequestRefusal&) = default;
};

// The request the type-61 arm hands to the power-up's abort death; pure.
std::expected<Type61Request, Type61RequestRefusal> type61_request(const entity::EntityManager& store,
                                                                  std::uint32_t id, std::uint32_t snapshot_word);

// --- the abort death of a person ------------------------------------------------

// Why a person's abort death refuses, in the order of the values; nothing
// changed. `ResultScreenStateUnsupported` is never produced.
enum class Type9AbortRefusalKind : std::uint8_t {
  EntityMissing,
  ActorLeaseMismatch,
  NotOrdinaryRoute,  // value: the reason (0 leaving the world, 2 a gate, 3 and 4 the route bits)
  NotFreshNewGameFirstWorld,
  UnsupportedEntityType,  // value: the type
  UnauthenticatedSpawn,   // value: 0 no spawn record; else 1 << 32 | the spawn without a captured profile
  TypeMetadataUnavailable,
  TypeMetadataMismatch,
  ActiveModelMismatch,
  InitialBehaviorProvenanceMismatch,  // value: the standard death's refusal code + 1, or 0
  UnexpectedPublishedTask,
  RemoteOwnershipUnresolved,
  DyingStateUnresolved,
  DeathSoundStateMismatch,
  ConstructorSoundAttachmentNotExactNull,
  SubARuntimeUnavailable,
  ActorAnimationRuntimeUnavailable,
  PairCollisionStateUnresolved,
  ResultScreenStateUnsupported,
  DeferredDestroyCustody,          // value: the preflight's answer
  DeferredDestroyOwnerUnsupported,  // value: the preflight's answer
};

struct Type9AbortRefusal {
  Type9AbortRefusalKind kind = Type9AbortRefusalKind::EntityMissing;
  std::uint64_t value = 0;
  friend constexpr bool operator==(const Type9AbortRefusal&, const Type9AbortRefusal&) = default;
};

// Kind 0: already dead; 1: already exploding (both with id and type 9);
// 2: exploding now, with its sound 35, the high half of the death's draw,
// its handle and the exploding task it runs.
struct Type9AbortDeathRecord {
  std::uint8_t kind = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 9;
  std::uint16_t sound = 0;
  std::uint16_t draw = 0;
  std::uint64_t handle = 0;
  std::uint64_t task_id = 0;
  friend constexpr bool operator==(const Type9AbortDeathRecord&, const Type9AbortDeathRecord&) = default;
};

struct Type9AbortOutcome {
  Type9AbortDeathRecord record;
  main_base_type54_abort::AbortSuccessor successor;
  friend constexpr bool operator==(const Type9AbortOutcome&, const Type9AbortOutcome&) = default;
};

inline constexpr std::uint16_t EXPLODING_PERSON_SOUND = 35;

// A person of the first world of a fresh new game, standing at a spawn with
// a captured profile, is put into its exploding state: dying, sound 35, its
// three task slots retired and a 1000 ms shared retarget around where it
// stands in its Primary slot, health 0. Every check runs first; a refusal
// changes nothing.
std::expected<Type9AbortOutcome, Type9AbortRefusal> apply_main_base_abort_type9_death(entity::EntityManager& store,
                                                                                       std::uint64_t handle,
                                                                                       std::uint32_t id,
                                                                                       world_fx::WorldFx& fx);

}  // namespace qel_game::main_base_abort_production
