#pragma once

// How a type-10-family actor dies: types 10, 5, 55 and 29 take over the
// "Tumble Out Of Sky" behaviour and fall, spinning, until a contact ends the
// fall; types 80, 126 and 81 are auto-pilot carriers and explode instead.
// The fall's owner as the scheduler keeps it, its frame (the spin, the
// body's detail and the world step of the live frame), and the end of the
// fall: a receipt issued by the contact, claimed by the crash blast and
// finished by retiring the body's tasks and queuing it for destruction.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/scheduler/owners/intro2_type10_tumble_owner.hpp"
#include "qel_game/scheduler/task_states/intro2_type10_tumble_task.hpp"

namespace qel_game::intro2_type10::death {

// Why a death, an adoption or a tumble frame stopped.
struct Intro2Type10DeathBlock {
  enum class Kind : std::uint8_t { Allocation, Graph, Metadata, Runtime, World, SubG, AutoPilotCarrier, AutoPilot };
  enum class SubGReason : std::uint8_t {
    RuntimeUnavailable,
    UnsupportedMode,
    PlayerProjectionUnsupported,
    MalformedDescriptor,
    ZeroTotalMass,
  };
  Kind kind = Kind::Allocation;
  std::string_view text{};               // Runtime
  std::optional<Intro2Type10Block> world{};  // World
  SubGReason sub_g = SubGReason::RuntimeUnavailable;
  static Intro2Type10DeathBlock of(Kind kind) { return {kind, {}, std::nullopt, {}}; }
  static Intro2Type10DeathBlock runtime(std::string_view text) { return {Kind::Runtime, text, std::nullopt, {}}; }
  static Intro2Type10DeathBlock of_world(Intro2Type10Block block) { return {Kind::World, {}, block, {}}; }
  friend bool operator==(const Intro2Type10DeathBlock&, const Intro2Type10DeathBlock&) = default;
};
// `Allocation`, `Runtime("state bits")`, `World(Runtime("wind frame"))`, `SubG(UnsupportedMode)`, ...
std::string debug_text(const Intro2Type10DeathBlock& block);

template <class T>
using DeathStep = std::expected<T, Intro2Type10DeathBlock>;

// The serial of the next terminal receipt, from 1.
extern std::atomic<std::uint64_t> NEXT_TERMINAL_ID;

// The standard death: the body starts its fall and its tumble owner is
// handed back; none when it was dying already or a peer owns it (nothing
// changed). `AutoPilotCarrier` for types 80, 126 and 81.
DeathStep<std::optional<Intro2Type10TumbleOwner>> publish_intro2_type10_standard_death(entity::EntityManager& manager,
                                                                                        std::uint32_t entity_id,
                                                                                        WorldRandom& random);

// The owner of a tumbling family actor.
DeathStep<Intro2Type10TumbleOwner> adopt(const entity::EntityManager& manager, std::uint32_t entity_id);

struct Intro2Type10TumbleOutcome {
  Intro2Type10TickOutcome::Kind kind = Intro2Type10TickOutcome::Kind::Waiting;
  std::uint32_t entity_id = 0;
  bool callback_enabled = false;
  std::uint32_t callback_elapsed_micros = 0;
  std::optional<Intro2Type10DeathBlock> reason{};  // Blocked
  bool prefix_committed = false;                   // Blocked
  friend bool operator==(const Intro2Type10TumbleOutcome&, const Intro2Type10TumbleOutcome&) = default;
};
struct Intro2Type10TumbleResult {
  std::optional<Intro2Type10TumbleOwner> successor;  // none: dropped
  Intro2Type10TumbleOutcome outcome;
};

// One scheduler frame of a tumbling actor.
Intro2Type10TumbleResult tick_intro2_type10_tumble(entity::EntityManager& manager, const Intro2Type10TumbleOwner& owner,
                                                   const Intro2Type10TickInput& input, WorldRandom& random);

// The spin stage of `elapsed_ms` of tumble frames: 3, then 2, then 1.
std::int32_t spin_stage(std::int32_t elapsed_ms);
// The tumble's rotation over a step at a stage (1 to 3).
void tumble_spin(entity::Entity& entity, std::int32_t stage, std::uint32_t step_micros);

// The tumbling body's detail: its spin, its Sub-G values at rest.
DeathStep<void> tick_detailed_components(entity::Entity& entity, std::int32_t stage, std::uint32_t step_micros);

// Whether the receipt still describes the live tumble of its body.
bool receipt_current(const entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt);
// Whether the body's fall has been ended by a contact already.
bool terminal_is_pending(const entity::Entity& entity);
// Issued -> Claimed; false (nothing changed) when the receipt does not hold.
bool claim_intro2_type10_terminal(entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt);
// Ends the fall: the tasks retired, the body marked finished and queued for
// destruction; false (nothing changed) when the claimed receipt does not hold.
bool finish_intro2_type10_terminal(entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt);

// A family actor under its allocation check.
bool family_actor(const entity::Entity& entity);

// What a kind of tumbling body has of its own: the type-10 family's fall and
// type 57's are one design over two kinds of body, each with its own task
// family, death styles, metadata and world step.
struct TumbleSide {
  // The live actors of the kind (the death and the frame), and every body
  // its fall accepts (the owner and the terminal).
  bool (*live_actor)(const entity::Entity& entity);
  bool (*tumbling_body)(const entity::EntityManager& manager, const entity::Entity& entity);
  // The tumble task in a task state of the kind's task family (none for
  // another), and a fresh one.
  Intro2Type10TumbleTask* (*task)(actor_task_dispatcher::ActorTaskRuntime& state);
  const Intro2Type10TumbleTask* (*held_task)(const actor_task_dispatcher::ActorTaskRuntime& state);
  actor_task_dispatcher::ActorTaskRuntime (*fresh_task)();
  // The styles a live actor may die in.
  std::span<const std::uint32_t> death_styles;
  // The metadata of the actor's type, checked; `AutoPilotCarrier` for the
  // bodies that do not fall.
  DeathStep<const ecs::EntityTypeRuntimeMetadata*> (*metadata)(const entity::EntityManager& manager,
                                                              const entity::Entity& entity);
  // The body's Sub-G state and callback word (none: the body has no record).
  Type10SubGState* (*sub_g)(entity::Entity& entity);
  std::uint32_t* (*callback_word)(entity::Entity& entity);
  bool (*has_runtime)(const entity::Entity& entity);
  // The live frame's world step.
  Type10Step<std::uint32_t> (*effective_flags)(const entity::Entity& entity);
  Type10Step<void> (*finish)(entity::EntityManager& manager, std::uint32_t entity_id,
                             const ecs::EntityTypeRuntimeMetadata& metadata,
                             const resource_cache::ResourceCache* resources, world_fx::WorldFx* world,
                             const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t callback_elapsed_micros,
                             std::uint32_t masked_state, std::uint32_t flags);
  // A claim that finds another task state stops the program (else: refused).
  bool foreign_claim_fatal;
};

// The steps of either kind's fall, for the side's bodies.
DeathStep<std::optional<Intro2Type10TumbleOwner>> publish_standard_death_with(const TumbleSide& side,
                                                                             entity::EntityManager& manager,
                                                                             std::uint32_t entity_id,
                                                                             WorldRandom& random);
DeathStep<Intro2Type10TumbleOwner> adopt_with(const TumbleSide& side, const entity::EntityManager& manager,
                                              std::uint32_t entity_id);
Intro2Type10TumbleResult tick_tumble_with(const TumbleSide& side, entity::EntityManager& manager,
                                          const Intro2Type10TumbleOwner& owner, const Intro2Type10TickInput& input,
                                          WorldRandom& random);
DeathStep<void> tick_detailed_components_with(const TumbleSide& side, entity::Entity& entity, std::int32_t stage,
                                              std::uint32_t step_micros);
bool receipt_current_with(const TumbleSide& side, const entity::EntityManager& manager,
                          const Intro2Type10TerminalReceipt& receipt);
bool terminal_pending_with(const TumbleSide& side, const entity::Entity& entity);
bool claim_terminal_with(const TumbleSide& side, entity::EntityManager& manager,
                         const Intro2Type10TerminalReceipt& receipt);
bool finish_terminal_with(const TumbleSide& side, entity::EntityManager& manager,
                          const Intro2Type10TerminalReceipt& receipt);

// Which kind of body tumbles: 0 a family actor, 1 an autobot's body, 2 neither.
std::uint8_t class11_tumble_host(const entity::EntityManager& manager, const entity::Entity& entity);

}  // namespace qel_game::intro2_type10::death
