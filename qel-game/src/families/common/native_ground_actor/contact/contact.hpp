#pragma once

// Ground creatures, insects and flyers against the static scenery: the
// objects the level's terrain-object table stands on terrain cells.
//
// Once a frame each contact pass asks an actor's entry whether it touches
// an object (`resolve_profile_static_contact` does the work for every
// entry, parameterised by the type's hooks). A touch is applied by
// `apply_contact`: the type's collision sound, the wander turned round, the
// object crushed or wrecked (a furniture wrecker then chooses its next
// behaviour at once), the actor pushed out of the object, and the change of
// velocity delivered as impact damage to the object and, through checked
// damage, to the actor itself.
//
// Checks first, changes after: everything that can fail cheaply fails before
// the scan and before the first change. What a failed contact had already
// changed stays; the outcome says so with `committed_prefix`, and the
// resolver parks the actor's scheduler owner as a contact prefix.
//
// What the actor's family owns (its allocation and metadata checks, its
// deaths, its forced reselection, the boulders' styles) is asked through
// `StaticContactFamilies`; a family that does not answer refuses, and an
// entry of a type that no family answers for is `Ineligible`.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/player_craft/static_contact.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/static_damage_live.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_ground_actor::contact {

namespace lacd = live_actor_checked_damage;
using impact::GroundDeath;
using impact::GroundDeathResult;
using impact::PlayingStaticWorld;
using static_contact::StaticContactError;
using static_contact::StaticModelContact;
using static_damage::StaticDamageOutcome;
using Scheduler = specialized_actor_task_production::SpecializedActorTaskScheduler;

// A contact death's failure is a ground death's.
using NativeStaticActorDeathBlock = Intro2CommonDyingBlock;
using StaticActorDamageError = lacd::LiveActorDamageError<NativeStaticActorDeathBlock, GroundDeath>;
using StaticActorDamageOutcome = lacd::LiveActorDamageOutcome<GroundDeath>;

// --- identities ---------------------------------------------------------------------

// The identity of a behaviour context without an active style.
inline constexpr std::uint32_t NO_STYLE_IDENTITY = NO_STYLE_FRAME_ADDRESS;
// The mobbing flyer's dive, and the rolling boulders' two styles.
inline constexpr std::uint32_t MOBBING_DIVE_IDENTITY = 0x4C7CD8;
inline constexpr std::uint32_t BOULDER_ROLLING_IDENTITY = 0x4C78A0;
inline constexpr std::uint32_t BOULDER_RESTING_IDENTITY = 0x4C78E8;

// The policy word's crushing bit: such a creature wrecks what it runs into.
inline constexpr std::uint32_t CRUSHING_POLICY_BIT = 0x400;
// What a crushing or furniture delivery does to an object.
inline constexpr std::int32_t WRECKING_DAMAGE = 40000;
// The split byte of a static contact's lethal split (its damage comes on channel 1).
inline constexpr std::uint8_t STATIC_SPLIT_BYTE = 51;

// The retail callback identity of a behaviour context is `frame_address_of`.

// --- the block and the outcome ----------------------------------------------------

namespace contact_block {
// A named condition failed; static text.
struct Runtime {
  std::string_view text;
  friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
};
struct UnsupportedStyle {
  std::uint32_t identity = 0;
  friend constexpr bool operator==(const UnsupportedStyle&, const UnsupportedStyle&) = default;
};
struct Scan {
  StaticContactError error;
  friend bool operator==(const Scan&, const Scan&) = default;
};
struct StaticLookup {
  static_damage_live::CurrentStaticDamageLookupError error;
  friend bool operator==(const StaticLookup&, const StaticLookup&) = default;
};
struct UnsupportedStaticKind {
  std::uint32_t kind = 0;
  friend constexpr bool operator==(const UnsupportedStaticKind&, const UnsupportedStaticKind&) = default;
};
struct StaticBurn {
  static_terrain_burn::StaticTerrainBurnFailure failure;
  friend bool operator==(const StaticBurn&, const StaticBurn&) = default;
};
struct Damage {
  StaticActorDamageError error;
};
}  // namespace contact_block

struct NativeGroundContactBlock {
  using Value = std::variant<contact_block::Runtime, contact_block::UnsupportedStyle, contact_block::Scan,
                             contact_block::StaticLookup, contact_block::UnsupportedStaticKind,
                             contact_block::StaticBurn, contact_block::Damage>;
  Value value;

  static NativeGroundContactBlock runtime(std::string_view text) { return {contact_block::Runtime{text}}; }
  static NativeGroundContactBlock unsupported_style(std::uint32_t identity) {
    return {contact_block::UnsupportedStyle{identity}};
  }
  template <class Variant>
  const Variant* get_if() const {
    return std::get_if<Variant>(&value);
  }
  // The Runtime text, else empty.
  std::string_view runtime_text() const;
};
// `Runtime("contact task graph")`, `UnsupportedStyle(5011960)`, `Scan(...)`, ...
std::string debug_text(const NativeGroundContactBlock& block);

// What an applied contact did. Raw words: x, y, z.
struct NativeGroundContactApplied {
  StaticModelContact contact{};
  std::array<std::uint16_t, 3> position_before_raw{};
  std::array<std::uint16_t, 3> position_after_raw{};
  std::array<std::uint16_t, 3> velocity_before_raw{};
  std::array<std::uint16_t, 3> velocity_after_raw{};
  std::int32_t impact_raw = 0;
  std::optional<StaticDamageOutcome> crushing_damage{};
  std::optional<StaticDamageOutcome> furniture_damage{};
  std::optional<StaticDamageOutcome> static_damage{};
  std::optional<StaticActorDamageOutcome> actor_damage{};
};
std::string debug_text(const NativeGroundContactApplied& applied);

struct NativeGroundContactOutcome {
  enum class Kind : std::uint8_t { Ineligible, Miss, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  std::optional<NativeGroundContactApplied> applied{};  // Applied
  std::optional<NativeGroundContactBlock> reason{};     // Blocked
  bool committed_prefix = false;                        // Blocked

  static NativeGroundContactOutcome ineligible() { return {}; }
  static NativeGroundContactOutcome miss() { return {.kind = Kind::Miss}; }
  static NativeGroundContactOutcome blocked(NativeGroundContactBlock reason, bool committed) {
    return {.kind = Kind::Blocked, .reason = std::move(reason), .committed_prefix = committed};
  }
  static NativeGroundContactOutcome runtime(std::string_view text) {
    return blocked(NativeGroundContactBlock::runtime(text), false);
  }
  // The Runtime text of a Blocked outcome, else empty.
  std::string_view runtime_text() const { return reason ? reason->runtime_text() : std::string_view{}; }
  // `Ineligible`, `Miss`, `Applied(...)`, `Blocked { reason: Runtime("terrain"), committed_prefix: false }`.
  std::string debug() const;
};

// --- the world a contact pass lends -------------------------------------------------

class StaticContactFamilies;

struct NativeContactWorld {
  entity::EntityManager& manager;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  static_damage::StaticDamageScheduler& static_damage;
  // Handed on to the death publishers only: the lethal split writes its cap hint there.
  void* further = nullptr;
  Scheduler& scheduler;
  std::uint32_t presentation_time = 0;  // the pass's game tick
  const StaticContactFamilies& families;
};

// What a contact death receives.
struct StaticContactDeathWorld {
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  Scheduler& scheduler;
  world_fx::WorldFx& fx;
  void* further = nullptr;
  const PlayingStaticWorld* playing = nullptr;  // none outside the playing step
  std::uint32_t presentation_time = 0;
  const StaticContactFamilies& families;
};

using StaticDeathPublisher = GroundDeathResult (*)(StaticContactDeathWorld&, entity::EntityManager&,
                                                   std::uint32_t entity_id);
using StaticLethalSplit = GroundDeathResult (*)(StaticContactDeathWorld&, entity::EntityManager&,
                                                std::uint32_t entity_id, std::uint32_t source_id,
                                                std::uint8_t split_byte);

// The per-type policy, built on the caller's stack for one call.
struct NativeStaticContactHooks {
  // Present: the actor's collision model, and the state checks are skipped (flyers only).
  std::optional<std::uint16_t> static_model{};
  bool (*manager_authenticates)(const NativeContactWorld&, std::uint32_t type, std::uint32_t entity_id) = nullptr;
  bool (*metadata_authenticates)(const NativeContactWorld&, std::uint32_t type,
                                 const entity::EntityTypeRuntimeMetadata&) = nullptr;
  bool (*before_mutation)(NativeContactWorld&, std::uint32_t entity_id) = nullptr;
  StaticDeathPublisher publish_death = nullptr;
  StaticLethalSplit lethal_split = nullptr;  // types 73 and 109 only
  std::uint32_t entity_type = 0;
  std::uint32_t contact_policy = 0;
};

// --- the families' part ----------------------------------------------------------------

// The ground families whose allocation the contact task hook and the
// furniture reselection ask.
enum class GroundFamily : std::uint8_t { Type12, Type30, Type18, Type28, Type76 };

// The families a furniture wrecker can belong to, in the order they are tried.
enum class FurnitureFamily : std::uint8_t { Type18, Type76Family, Type28, Type12Family, Type30Family, Type26 };

// Every default refuses; the shipped families answer for their own actors.
class StaticContactFamilies {
 public:
  virtual ~StaticContactFamilies() = default;

  // The collision sound of the type (0: none). The type's collision entry
  // does not carry it: none until the type's family states it.
  virtual std::uint16_t collision_sound(std::uint32_t) const { return 0; }

  // The allocation checks of the actor alone.
  virtual bool rolling_boulder_allocation_authenticates(const entity::Entity&) const { return false; }
  virtual bool type10_allocation_authenticates(const entity::Entity&) const { return false; }
  virtual bool ground_allocation_authenticates(GroundFamily, const entity::Entity&) const { return false; }

  // The boulders: the actor resolves to a boulder style; its split has finished.
  virtual bool rolling_boulder_current_style(const entity::EntityManager&, std::uint32_t) const { return false; }
  virtual bool rolling_boulder_finished_split(const entity::EntityManager&, std::uint32_t) const { return false; }
  // The terminal hit of the class-49 death has finished (by default the death's own check).
  virtual bool finished_terminal_hit(const entity::EntityManager& store, std::uint32_t entity_id) const;

  // A body with component G keeps its runtime with the flyer families: whether
  // the actor has one, and its reverse flag written (false: it has none).
  virtual bool has_sub_g_runtime(const entity::Entity&) const { return false; }
  virtual bool set_sub_g_reverse(entity::Entity&, std::optional<bool>) const { return false; }
  // Marks the graph state of the actor's flyer-scheduler owners: a contact
  // changed the flyer and its owner could not be parked (28).
  virtual void mark_flyer_graph(Scheduler&, std::uint32_t, std::uint8_t) const {}

  // The mobbing flyer's dive turns back to its approach; its result code (25: done), none when refused.
  virtual std::optional<std::uint32_t> dive_contact_returns_to_approach(entity::Entity&, world_fx::WorldFx&) const {
    return std::nullopt;
  }

  // A capture transport: the captor's profile, its carry variant, its held child.
  virtual bool captor_profile_authenticates(const entity::EntityManager&, std::uint32_t) const { return false; }
  virtual bool carrying_variant(const entity::Entity&) const { return false; }
  virtual bool held_child(const entity::EntityManager&, std::uint32_t) const { return false; }

  // The furniture reselection. `selects`: the family's test in the row order
  // (type 26 takes whoever the others leave); `allocation`: the family's
  // allocation check after a failed reselection; `variant`: 0 for the
  // family's first profile, 1 for its second; `reselect`: the forced
  // reselection, true when it succeeded; `register_owner`: builds the owner
  // (after a failed reselection the blocked-prefix owner) and registers it
  // with `variant`, false when it cannot be built.
  virtual bool furniture_selects(FurnitureFamily, const entity::EntityManager&, std::uint32_t) const { return false; }
  virtual bool furniture_allocation(FurnitureFamily, const entity::EntityManager&, std::uint32_t) const {
    return false;
  }
  virtual std::uint8_t furniture_variant(FurnitureFamily, const entity::EntityManager&, std::uint32_t) const {
    return 0;
  }
  virtual bool furniture_reselect(FurnitureFamily, NativeContactWorld&, std::uint32_t) const { return false; }
  virtual bool furniture_register_owner(FurnitureFamily, NativeContactWorld&, std::uint32_t, std::uint8_t, bool) const {
    return false;
  }

  // The insect types' families: whether the type's family is built, its
  // allocation and metadata checks, and the deaths the insect table does not
  // run itself (types 16 and 27).
  virtual bool insect_family_built(std::uint32_t) const { return false; }
  virtual bool insect_allocation_authenticates(std::uint32_t, const entity::EntityManager&, std::uint32_t) const {
    return false;
  }
  virtual bool insect_metadata_authenticates(std::uint32_t, const entity::EntityTypeRuntimeMetadata&) const {
    return false;
  }
  virtual GroundDeathResult insect_death(std::uint32_t type, StaticContactDeathWorld&, entity::EntityManager&,
                                         std::uint32_t) const;

  // The flyers' families: allocation check, completed owner, standard death.
  virtual bool flying_allocation_authenticates(std::uint32_t, const entity::EntityManager&, std::uint32_t) const {
    return false;
  }
  virtual bool flying_owner_completed(NativeContactWorld&, std::uint32_t) const { return false; }
  virtual GroundDeathResult flying_death(StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t) const;

  // The type-31 family's lethal split of family slot 2 (type 73) or 3 (type
  // 109), from a request of kind 2 with the death world's time, cache and
  // world effects.
  virtual GroundDeathResult lethal_split(std::uint8_t family_slot, const impact::LethalSplitRequest&,
                                         StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t entity_id,
                                         std::uint32_t source_id, std::uint8_t split_byte) const;

  // The type-17 family's own static contact of actor `entity_id` (the walk's
  // first family row); Ineligible for any other actor.
  virtual NativeGroundContactOutcome type17_static_contact(NativeContactWorld&, std::uint32_t) const { return {}; }
};

// The shipped families: the type-31 family's lethal split, the allocation
// checks of the type-12, type-30 and type-76 families and the flyer
// families' allocation, owner and death; the others answer no.
const StaticContactFamilies& shipped_static_contact_families();

// --- the contact task hook -------------------------------------------------------------

namespace task_hook {
struct NoHook {
  friend constexpr bool operator==(NoHook, NoHook) = default;
};
struct Furniture {
  friend constexpr bool operator==(Furniture, Furniture) = default;
};
struct StaticDirection {
  wander_near_location::WanderNearPrivateState state;
  friend constexpr bool operator==(const StaticDirection&, const StaticDirection&) = default;
};
}  // namespace task_hook
using ContactTaskHook = std::variant<task_hook::NoHook, task_hook::Furniture, task_hook::StaticDirection>;

// What the actor's task graph makes of a contact; only Runtime blocks.
std::expected<ContactTaskHook, NativeGroundContactBlock> contact_task_hook(const entity::Entity& actor,
                                                                           const StaticContactFamilies& families);

// --- application ---------------------------------------------------------------------

// One contact found by the scan, applied. `committed` turns true before the first change.
std::expected<NativeGroundContactApplied, NativeGroundContactBlock> apply_contact(
    NativeContactWorld& world, std::uint32_t entity_id, const NativeStaticContactHooks& hooks,
    const StaticModelContact& contact, const PlayingStaticWorld* playing, bool& committed);

// The impact of an applied contact (its velocity before and after the
// response, on the actor's mass) delivered to the struck object and, through
// checked damage, to the actor itself; a death the damage published is
// registered either way. Fills `impact_raw`, `static_damage` and
// `actor_damage`; the block when either delivery failed.
std::optional<NativeGroundContactBlock> deliver_contact_impact(NativeContactWorld& world, std::uint32_t entity_id,
                                                               const NativeStaticContactHooks& hooks,
                                                               const PlayingStaticWorld* playing,
                                                               NativeGroundContactApplied& applied);

// `damage` delivered to the object of `cell`; none when the cell holds no object.
std::expected<std::optional<StaticDamageOutcome>, NativeGroundContactBlock> deliver_static(NativeContactWorld& world,
                                                                                           std::uint16_t cell,
                                                                                           std::int32_t damage);
// The same for a caller that holds the cache, the static damage and the
// world effects apart.
std::expected<std::optional<StaticDamageOutcome>, NativeGroundContactBlock> deliver_static_to(
    resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& static_damage, world_fx::WorldFx& fx,
    std::uint16_t cell, std::int32_t damage);

// The impact energy of a change of velocity (old minus new words, signed) on
// a body of `mass`: ((dx² + dy² + dz²) >> 7) × mass, computed wide.
std::int64_t impact_energy_raw(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                               std::uint16_t mass);
// Its damage: the energy >> 10, saturated to 32 bits.
std::int32_t impact_damage_raw(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                               std::uint16_t mass);

// A body pushed out of an object and its velocity changed by the contact
// (the object's response), written back; the raw words before and after.
struct StaticContactResponse {
  std::array<std::int16_t, 3> position_before{};
  std::array<std::int16_t, 3> velocity_before{};
  std::array<std::int16_t, 3> position_after{};
  std::array<std::int16_t, 3> velocity_after{};
};
StaticContactResponse respond_to_static_contact(entity::Entity& body, const StaticModelContact& contact);

// A spot near (x, z) a contact points a task at, within two world units:
// two draws, x + (r1 >> 22) - 512 and z + (r2 >> 22) - 512 on 16 bits.
std::array<std::uint16_t, 2> contact_retarget_raw(std::uint16_t x_raw, std::uint16_t z_raw,
                                                  qel_formats::world_random::WorldRandom& random);

// A wander turned round by a contact: the new private state, the drive's new
// multiplier, and the reverse flag of a component-G body; two draws. None,
// and no draw, when the actor's drive is unresolved.
struct StaticDirectionTurn {
  wander_near_location::WanderNearPrivateState state{};
  std::int32_t direction_multiplier = 0;
  std::optional<bool> sub_g_reverse{};  // component-G bodies only
  friend constexpr bool operator==(const StaticDirectionTurn&, const StaticDirectionTurn&) = default;
};
std::optional<StaticDirectionTurn> plan_static_direction_turn(
    const wander_near_location::WanderNearPrivateState& state,
    const entity::RetailOptional<entity::SubAPropulsionRuntime>& drive, std::uint16_t x_raw, std::uint16_t z_raw,
    bool sub_g, qel_formats::world_random::WorldRandom& random);

// Plans the turn of a wandering actor whose topology checks passed and
// writes it: the primary task's wander state, the drive's multiplier, the
// component-G reverse flag, the heading on its 16-bit grid. What the checks
// guarantee is asserted again: a violation is a fatal stop.
void turn_static_direction(entity::Entity& actor, const entity_collision_state::CommonMoverComponentTopology& topology,
                           const wander_near_location::WanderNearPrivateState& state,
                           const StaticContactFamilies& families, qel_formats::world_random::WorldRandom& random);

// --- the furniture reselection --------------------------------------------------------

std::optional<NativeGroundContactBlock> reselect_after_furniture_contact(NativeContactWorld& world,
                                                                         std::uint32_t entity_id);

// --- resolution --------------------------------------------------------------------------

// The deepest contact of the body of `actor` (`model`, turned by its stored
// basis, which the caller has checked) with the level's objects, at the
// pass's time.
std::expected<std::optional<StaticModelContact>, StaticContactError> scan_actor_static_contact(
    const NativeContactWorld& world, const entity::Entity& actor, const qel_formats::models::ModelEntry& model,
    const qel_formats::terrain::TerrainGrid& terrain,
    const std::vector<qel_formats::anim_frames::AnimFrameRecord>& objects);
// The same from the level's `cache` at the pass's time `presentation_time`.
std::expected<std::optional<StaticModelContact>, StaticContactError> scan_body_static_contact(
    const resource_cache::ResourceCache& cache, std::uint32_t presentation_time, const entity::Entity& actor,
    const qel_formats::models::ModelEntry& model, const qel_formats::terrain::TerrainGrid& terrain,
    const std::vector<qel_formats::anim_frames::AnimFrameRecord>& objects);

NativeGroundContactOutcome resolve_profile_static_contact(NativeContactWorld& world, std::uint32_t entity_id,
                                                          const NativeStaticContactHooks& hooks,
                                                          const PlayingStaticWorld* playing);

// Types 3, 16, 26, 27, 43, 94 and 128; any other is Ineligible.
NativeGroundContactOutcome resolve_insect_static_contact_with_playing(NativeContactWorld& world,
                                                                      std::uint32_t entity_id,
                                                                      const PlayingStaticWorld* playing);
// The insect types' hooks; none for another type or one whose family does not answer.
std::optional<NativeStaticContactHooks> insect_hooks(std::uint32_t entity_type, const StaticContactFamilies& families);

// The flying types; `static_model` when their surface contact admitted an entry model.
NativeGroundContactOutcome resolve_flying_static_contact_entry(NativeContactWorld& world, std::uint32_t entity_id,
                                                               std::optional<std::uint16_t> static_model,
                                                               const PlayingStaticWorld* playing);

// The lethal split of types 73 (family slot 2) and 109 (slot 3).
GroundDeathResult static_lethal_split_type73(StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t entity_id,
                                             std::uint32_t source_id, std::uint8_t split_byte);
GroundDeathResult static_lethal_split_type109(StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t entity_id,
                                              std::uint32_t source_id, std::uint8_t split_byte);

// The deaths of the ground families' static contacts: the common dying and
// the class-49 standard death (which needs the playing step's world).
GroundDeathResult static_common_dying(StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t entity_id);
GroundDeathResult static_class49_death(StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t entity_id);

// The common hooks: the scheduler's outside-mutation preparation, and the
// same after a finished terminal hit.
bool default_before_mutation(NativeContactWorld& world, std::uint32_t entity_id);
bool terminal_or_prepare_before_mutation(NativeContactWorld& world, std::uint32_t entity_id);
// What a contact death hands its death: the pass's record and tick.
impact::GroundDeathFeedback contact_death_feedback(const StaticContactDeathWorld& world);
// The common dying of an actor a contact killed, for the families without a
// standard death of their own.
GroundDeathResult common_dying_contact_death(StaticContactDeathWorld& world, entity::EntityManager& manager,
                                             std::uint32_t entity_id);

// --- texts -------------------------------------------------------------------------------

inline constexpr std::string_view CURRENT_STYLE = "current style";
inline constexpr std::string_view CONTACT_TASK_GRAPH = "contact task graph";

}  // namespace qel_game::native_ground_actor::contact
