#pragma once

// The standard exploding death, one transaction per actor: plan the death
// against the live world (`prepare`), commit its first irreversible changes
// (`commit_prefix`: health 0, the dying bit, the death sound), install the
// terminal receipt and the explosion burst (`install`: the actor runs its
// death program from here on), then run the terminal (`terminal`): radial
// damage on the static objects and the live actors, what the death class
// leaves (cleared tasks, a type-60 exploding ring, a radar hole or a
// power-up), the deferred destruction, and the hand-over of the finished
// death to the scheduler or the opening scene's custody. A transaction that
// stops early parks the actor's terminal owner and answers why. A class-63
// death whose actor carries no payload leaves no power-up and needs none of
// the power-up's constructor inputs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/intro2_radial.hpp"
#include "qel_game/scheduler/playing_radial.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::class49_terminal {

using class49_death::Class49TerminalReceipt;
using class49_death::NativeExplosionSourceProfile;
namespace sched = specialized_actor_task_production;

// --- the plan -------------------------------------------------------------------

// What the store's deferred-destroy queues hold of one entity.
struct DeferredDestroyQueueFacts {
  bool state_pending = false;  // bit 20 of its state word
  bool power_up_queued = false;
  bool main_base_conversion_queued = false;
  bool factory_scientist_queued = false;
  bool actor_terminal_queued = false;
  friend constexpr bool operator==(const DeferredDestroyQueueFacts&, const DeferredDestroyQueueFacts&) = default;
};
// Ready (with the queue that already holds the entity: 3 none, 0 the
// power-up queue, 1 the Main-Base conversion queue, 2 the factory-scientist
// queue) or not, with the facts either way.
struct DeferredDestroyPreflight {
  bool ready = false;
  std::uint8_t holder = class49_death::HOLDER_NONE;
  DeferredDestroyQueueFacts facts;
  friend constexpr bool operator==(const DeferredDestroyPreflight&, const DeferredDestroyPreflight&) = default;
};

// Why a death's plan failed.
namespace death_block {
struct Allocation {
  friend constexpr bool operator==(Allocation, Allocation) = default;
};
struct Graph {
  friend constexpr bool operator==(Graph, Graph) = default;
};
struct Metadata {
  friend constexpr bool operator==(Metadata, Metadata) = default;
};
struct Runtime {
  std::string_view message;
  friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
};
struct TerminalReceipt {
  friend constexpr bool operator==(TerminalReceipt, TerminalReceipt) = default;
};
struct DeferredDestroyCustody {
  DeferredDestroyPreflight report;
  friend constexpr bool operator==(const DeferredDestroyCustody&, const DeferredDestroyCustody&) = default;
};
struct DeferredDestroyOwner {
  std::uint8_t holder = 0;
  friend constexpr bool operator==(const DeferredDestroyOwner&, const DeferredDestroyOwner&) = default;
};
}  // namespace death_block
using Class49DeathBlock =
    std::variant<death_block::Allocation, death_block::Graph, death_block::Metadata, death_block::Runtime,
                 death_block::TerminalReceipt, death_block::DeferredDestroyCustody, death_block::DeferredDestroyOwner>;
// `Allocation`, `Runtime("ring terrain")`, ...
std::string debug_text(const Class49DeathBlock& block);

struct Class49DeathPlan {
  entity_behavior::BehaviorContextRuntime death_context;
  NativeExplosionSourceProfile profile;
  std::uint64_t allocation_identity = 0;
  std::uint32_t observed_id = 0;
  radial_damage::RadialDamageTemplate radial;
  class49_death::DebrisScatter debris;
  bool death_sound_flag = false;
  std::uint16_t death_sound = 0;
  std::uint32_t state_bits = 0;  // the state word masked with 0x80006000
  class49_death::LogicalOwner owner;
  std::uint16_t debris_spawn_radius = 0;
  std::uint8_t reinstall = 0;
  std::uint8_t holder = class49_death::HOLDER_NONE;
};

namespace prepare_result {
struct Ready {
  Class49DeathPlan plan;
};
struct NotApplicable {};
struct Blocked {
  Class49DeathBlock block;
};
}  // namespace prepare_result
using Class49PrepareResult = std::variant<prepare_result::Ready, prepare_result::NotApplicable, prepare_result::Blocked>;

inline constexpr std::uint8_t MODE_STANDARD = 0;
inline constexpr std::uint8_t MODE_CARRYING_CLASS63 = 1;
inline constexpr std::uint8_t MODE_CLASS63_REINSTALL = 2;

// --- what the death asks of other subsystems ---------------------------------------

// The three states of an actor's constructor sound attachment.
struct ConstructorSoundAttachment {
  enum class State : std::uint8_t { Absent, Released, Attached };
  State state = State::Absent;
  std::uint16_t sound = 0;  // Attached
  friend constexpr bool operator==(const ConstructorSoundAttachment&, const ConstructorSoundAttachment&) = default;
};
ConstructorSoundAttachment constructor_sound_attachment(const entity::Entity& entity);
ConstructorSoundAttachment constructor_sound_attachment(
    const std::optional<entity_positional_audio::ConstructorSound>& record);

struct MainBaseAbortObservation {
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const MainBaseAbortObservation&, const MainBaseAbortObservation&) = default;
};

struct Class49TerminalFrame;

// The operations of the Main Base's deferred destruction, the capture root,
// the families' death adoptions and the power-up birth that the death runs
// through. The shipped services answer from the store's own records and the
// source families' own adoptions.
class Class49DeathServices {
 public:
  virtual ~Class49DeathServices() = default;
  virtual std::optional<MainBaseAbortObservation> main_base_abort_actor_observation(const entity::EntityManager& store,
                                                                                    std::uint32_t entity_id) const = 0;
  virtual DeferredDestroyPreflight preflight_main_base_deferred_destroy_entry(const entity::EntityManager& store,
                                                                              std::uint32_t entity_id) const = 0;
  // Holder 3: stages the deferred destruction and queues it; holder 0 (a
  // power-up already in its queue): changes nothing.
  virtual void commit_main_base_deferred_destroy(entity::EntityManager& store, std::uint32_t entity_id,
                                                 std::uint8_t holder) = 0;
  // The attachment the type's metadata row gives its actors.
  virtual ConstructorSoundAttachment type_constructor_sound(
      const entity_collision_state::EntityTypeRuntimeMetadata& row) const = 0;
  // The family's owner adoption that the death of a type-13 gunner, a
  // portable radar or a rolling boulder requires (the type-13 gunner's
  // tasks at rest among it).
  virtual bool adopt_for_death(class49_death::SourceKind kind, const entity::EntityManager& store,
                               std::uint32_t entity_id) const = 0;
  // The global type's section-12 metadata equals the row (types 13 and 3).
  virtual bool section12_metadata_matches(const resource_cache::ResourceCache& cache, std::uint32_t entity_type,
                                          const entity_collision_state::EntityTypeRuntimeMetadata& row) const = 0;
  virtual bool power_up_constructor_ready(const entity::EntityManager& store, std::uint64_t position_raw,
                                          const resource_cache::ResourceCache& cache) const = 0;
  // The capture root of a carrying class-63 actor, with its death flag: the
  // repeat flag (0 or 1), or the capture block in its debug form.
  virtual std::expected<std::uint8_t, std::string> execute_capture_root(Class49TerminalFrame& frame,
                                                                        std::uint32_t entity_id) = 0;
  // A class-63 death's power-up birth; the static text of a failure.
  virtual std::optional<std::string_view> birth_class63_power_up(Class49TerminalFrame& frame,
                                                                 const Class49TerminalReceipt& receipt) = 0;
  // The type-60 ring of a policy-1 death at `position_raw`; its scheduler
  // owner when one was built.
  virtual std::optional<Type60ExplodingRingProductionOwner> construct_ring(Class49TerminalFrame& frame,
                                                                          std::uint64_t position_raw) = 0;
};

class ShippedClass49DeathServices : public Class49DeathServices {
 public:
  std::optional<MainBaseAbortObservation> main_base_abort_actor_observation(const entity::EntityManager& store,
                                                                            std::uint32_t entity_id) const override;
  DeferredDestroyPreflight preflight_main_base_deferred_destroy_entry(const entity::EntityManager& store,
                                                                      std::uint32_t entity_id) const override;
  void commit_main_base_deferred_destroy(entity::EntityManager& store, std::uint32_t entity_id,
                                         std::uint8_t holder) override;
  // The one the construction gives a new body of the row's type.
  ConstructorSoundAttachment type_constructor_sound(
      const entity_collision_state::EntityTypeRuntimeMetadata& row) const override;
  // The scheduler adoption of the type-13 gunner, the radar and the boulder.
  bool adopt_for_death(class49_death::SourceKind kind, const entity::EntityManager& store,
                       std::uint32_t entity_id) const override;
  bool section12_metadata_matches(const resource_cache::ResourceCache& cache, std::uint32_t entity_type,
                                  const entity_collision_state::EntityTypeRuntimeMetadata& row) const override;
  bool power_up_constructor_ready(const entity::EntityManager& store, std::uint64_t position_raw,
                                  const resource_cache::ResourceCache& cache) const override;
  // The forced capture root through the frame's custody: the carrier lets
  // its person go, and a carrier put down quietly (it held one) asks for the
  // reinstalled terminal a second time.
  std::expected<std::uint8_t, std::string> execute_capture_root(Class49TerminalFrame& frame,
                                                                std::uint32_t entity_id) override;
  std::optional<std::string_view> birth_class63_power_up(Class49TerminalFrame& frame,
                                                         const Class49TerminalReceipt& receipt) override;
  std::optional<Type60ExplodingRingProductionOwner> construct_ring(Class49TerminalFrame& frame,
                                                                  std::uint64_t position_raw) override;
};
Class49DeathServices& shipped_class49_death_services();

// --- the frame ------------------------------------------------------------------

// In play: the scheduler with its live radial damage (none: no live actor is
// touched) and the player context that the live pass hands on.
struct Class49PlayingForm {
  sched::SpecializedActorTaskScheduler& scheduler;
  const sched::SpecializedActorTaskFamilyTable& families;
  sched::playing_radial::PlayingRadialServices* live = nullptr;
  sched::PassPlayerWorld player;
};
// In the opening scene: the scene's task custody and its live targets.
struct Class49OpeningForm {
  intro2_radial::Intro2RadialTaskCustody& custody;
  intro2_radial::Intro2LiveTargets& live_targets;
};

struct Class49TerminalFrame {
  std::vector<sched::playing_radial::Intro2RadialTerminalCall> pending_calls;
  entity::EntityManager& store;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& world_fx;
  static_damage::StaticDamageScheduler& static_damage;
  std::uint32_t time = 0;  // the receipts' stamp and the wave clock
  std::variant<Class49PlayingForm, Class49OpeningForm> form;
  Class49DeathServices& services = shipped_class49_death_services();
  const class49_death::ExplosionSourceFamilies& families = class49_death::shipped_explosion_source_families();
};

// --- the terminal's failures ------------------------------------------------------

namespace radial_report {
struct Playing {
  std::vector<static_damage::StaticDamageOutcome> static_deliveries;
  sched::playing_radial::PlayingRadialOutcome dynamic;
  friend bool operator==(const Playing&, const Playing&) = default;
};
struct Cinematic {
  intro2_radial::Intro2RadialReport report;
  friend bool operator==(const Cinematic&, const Cinematic&) = default;
};
}  // namespace radial_report
using Class49RadialReport = std::variant<radial_report::Playing, radial_report::Cinematic>;

namespace terminal_block {
struct Death {
  Class49DeathBlock block;
  friend bool operator==(const Death&, const Death&) = default;
};
struct Claim {
  friend constexpr bool operator==(Claim, Claim) = default;
};
struct PlayingPlayerContextUnavailable {
  friend constexpr bool operator==(PlayingPlayerContextUnavailable, PlayingPlayerContextUnavailable) = default;
};
struct StaticLookup {
  static_damage_live::CurrentStaticDamageLookupError error;
  friend bool operator==(const StaticLookup&, const StaticLookup&) = default;
};
struct Radial {
  sched::HeapCopy<Class49RadialReport> report;
  friend bool operator==(const Radial&, const Radial&) = default;
};
struct Capture {
  std::string block;
  friend bool operator==(const Capture&, const Capture&) = default;
};
}  // namespace terminal_block
using Class49TerminalBlock =
    std::variant<terminal_block::Death, terminal_block::Claim, terminal_block::PlayingPlayerContextUnavailable,
                 terminal_block::StaticLookup, terminal_block::Radial, terminal_block::Capture>;
std::string debug_text(const Class49TerminalBlock& block);

// --- the transaction ----------------------------------------------------------------

// True when the death ran, false when it did not apply (a remote-owned or
// already dying actor, or one that already holds a receipt); else the block,
// with the actor's terminal owner parked.
std::expected<bool, Class49TerminalBlock> run_class49_standard_death(Class49TerminalFrame frame,
                                                                     std::uint32_t entity_id);

Class49PrepareResult prepare(const entity::EntityManager& store, std::uint32_t entity_id,
                             const resource_cache::ResourceCache& cache, std::uint8_t mode,
                             const Class49DeathServices& services = shipped_class49_death_services(),
                             const class49_death::ExplosionSourceFamilies& families =
                                 class49_death::shipped_explosion_source_families());
void commit_prefix(entity::EntityManager& store, std::uint32_t entity_id, bool sound_flag, std::uint16_t sound,
                   world_fx::WorldFx& fx);
Class49TerminalReceipt install(entity::EntityManager& store, std::uint32_t entity_id, const Class49DeathPlan& plan,
                               const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx, std::uint32_t time);
std::expected<void, Class49TerminalBlock> terminal(Class49TerminalFrame& frame, const Class49TerminalReceipt& receipt);

// The explosion template of a global entity type's record; its trailing words
// are the logical owner's.
radial_damage::RadialDamageTemplate type_explosion_template(const qel_formats::collision::CollisionEntry& record);
std::uint16_t type_death_sound(const qel_formats::collision::CollisionEntry& record);

// --- the radar's withdrawal -----------------------------------------------------------

inline constexpr std::string_view RADAR_COVERAGE = "radar coverage";

// Takes a deployed portable radar's coverage off the terrain radar: the disc
// the radar marked around its cell (its raw position >> 8) when it was set
// down, with the terrain radar's own radius and peak, each cell's level
// lowered within its own four bits, mod 16, so that the removal undoes the
// mark exactly and no cell borrows from its neighbour; the disc is redrawn and
// the radar's revision counted. Fails with "radar coverage", changing nothing,
// without a terrain radar, a whole 256 × 256 level terrain, an object table,
// or with a coverage radius below 1.
std::expected<void, std::string_view> withdraw_radar_coverage(resource_cache::ResourceCache& cache,
                                                              std::uint64_t position_raw, world_fx::WorldFx& fx);

}  // namespace qel_game::class49_terminal
