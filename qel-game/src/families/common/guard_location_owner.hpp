#pragma once

// Guard Location: a guarding actor wanders near its anchor and, on random
// frames, looks for the first suitable actor within its axis range. Ground
// actors then turn to search and attack; people hand off to Attract
// Attention. `acquisition::select_guard_location_candidate` is the search
// by kind and range that many families share.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::guard_location_owner {

using entity_collision_state::RetailRuntimeValue;
using entity_collision_state::RetailStateWord;
using wander_near_location::RawPositionWords;

namespace acquisition {

struct GuardLocationEntityRef {
  std::uint32_t id = 0;
  std::uint32_t entity_type = 0;
  std::array<std::uint16_t, 3> position_raw{};
  RetailStateWord state_flags_raw{};
  RetailRuntimeValue<std::uint32_t> capability_flags;
  RetailRuntimeValue<std::optional<std::uint32_t>> attached_entity_handle;
};

GuardLocationEntityRef guard_location_entity_ref(const entity::Entity& entity);
// The same record with the attachment known none: what a search reads of a
// candidate (of attachments it reads only the owner's).
GuardLocationEntityRef unattached_guard_location_entity_ref(const entity::Entity& entity);
// One record per entity in store order, into `list` (its capacity kept).
void guard_location_candidates(std::span<const entity::Entity> entities, std::vector<GuardLocationEntityRef>& list);

struct GuardLocationSearchContext {
  std::uint32_t range = 0;   // 0: unbounded
  std::uint32_t filter = 0;  // 0: the owner's own type; otherwise a capability mask
  friend constexpr bool operator==(const GuardLocationSearchContext&, const GuardLocationSearchContext&) = default;
};

struct GuardLocationQuery {
  const GuardLocationEntityRef* owner = nullptr;
  std::span<const GuardLocationEntityRef> candidates;
  GuardLocationSearchContext search_context;
};

inline constexpr std::uint32_t GUARD_NOTHING_FOUND_TAG = 0x4BE8B8;

enum class GuardLocationSelectionErrorKind : std::uint8_t {
  CandidateStateUnresolved,
  OwnerAttachedEntityUnresolved,
  CandidateCapabilityUnresolved,
};
struct GuardLocationSelectionError {
  GuardLocationSelectionErrorKind kind = GuardLocationSelectionErrorKind::CandidateStateUnresolved;
  std::uint32_t id = 0;
  friend constexpr bool operator==(const GuardLocationSelectionError&, const GuardLocationSelectionError&) = default;
};

using GuardLocationSelection = std::expected<std::optional<std::uint32_t>, GuardLocationSelectionError>;

// The first match in list order (not the nearest); none carries GUARD_NOTHING_FOUND_TAG.
GuardLocationSelection select_guard_location_candidate(const GuardLocationQuery& query);

// Which entities of the store a search over the store screens.
enum class GuardLocationStoreWalk : std::uint8_t { LiveOnly, Every };

// The search over the records of the store's entities (the live ones, or
// every one) as they stand at the call: the answer of
// `select_guard_location_candidate` over such a list, without building it.
// It reads only the entities whose capability search word shares a bit with
// the filter, unless the owner's attachment is unresolved or the filter asks
// for the owner's own type (then it reads them all).
GuardLocationSelection select_guard_location_candidate_in_store(const entity::EntityManager& store,
                                                                const GuardLocationEntityRef& owner,
                                                                const GuardLocationSearchContext& context,
                                                                GuardLocationStoreWalk walk);

// The same search over a list of entities (a store's first entities, as a
// constructor sees them). `search_words`, when it holds one word per listed
// entity, are the store's capability search words of those entities, read as
// the search over the store reads them; otherwise every entity is read.
GuardLocationSelection select_guard_location_candidate_in_entities(std::span<const entity::Entity> entities,
                                                                   std::span<const std::uint32_t> search_words,
                                                                   const GuardLocationEntityRef& owner,
                                                                   const GuardLocationSearchContext& context,
                                                                   GuardLocationStoreWalk walk);

// The type-9 owners' prefix: the chance was rejected, or the search runs.
struct GuardLocationAcquisitionCallbackPrefix {
  bool acquire = false;
  std::uint16_t random_low16 = 0;
  GuardLocationSearchContext search_context;  // acquire only
  std::optional<std::uint32_t> filter_write;
};

struct GuardLocationAcquisitionCallbackResult {
  enum class Kind : std::uint8_t {
    ChanceRejected,         // Zero
    SelectorTagConsumed,    // Zero
    BehaviorHandoffAbsent,  // Zero
    TaggedCandidateAccepted,
  };
  Kind kind = Kind::ChanceRejected;
  std::uint16_t random_low16 = 0;
  std::uint32_t retail_tag_address = 0;
  std::uint32_t candidate = 0;
  std::uint32_t singleton = 0;

  static constexpr GuardLocationAcquisitionCallbackResult of(Kind kind, std::uint16_t random_low16,
                                                             std::uint32_t retail_tag_address, std::uint32_t candidate,
                                                             std::uint32_t singleton) {
    return {kind, random_low16, retail_tag_address, candidate, singleton};
  }
  friend constexpr bool operator==(const GuardLocationAcquisitionCallbackResult&,
                                   const GuardLocationAcquisitionCallbackResult&) = default;
};
inline constexpr std::uint32_t ATTENTION_CANDIDATE_ACCEPTED_SINGLETON = 0x4BE1A8;

// The description of the Attract Attention target route that the hand-off
// offers the person's target initializer.
struct AttractAttentionRouteDescription {
  std::array<std::array<std::uint32_t, 2>, 4> callbacks{};  // (present, identity)
  std::array<std::uint32_t, 4> route_words{};               // 0x403780, 1, 5000, 3
  std::array<std::uint32_t, 3> reason_identities{};         // the shared target route's results
  std::uint32_t cue_word = 0;                               // 0x9C01
  std::uint32_t cue_identity = 0;                           // 0x403650
  std::array<std::uint8_t, 4> cue_bytes{};
  std::uint32_t candidate = 0;
  std::uint32_t lifetime_ms = 0;
  RawPositionWords target_position{};
  friend constexpr bool operator==(const AttractAttentionRouteDescription&,
                                   const AttractAttentionRouteDescription&) = default;
};
AttractAttentionRouteDescription attract_attention_route_description(std::uint32_t candidate,
                                                                     const RawPositionWords& target_position);

// The person's side of the Attract Attention hand-off.
struct AttractAttentionHandoff {
  entity::Entity* actor = nullptr;
  std::uint8_t* status_byte = nullptr;
  std::array<std::uint32_t, 9>* handoff_record = nullptr;
  std::uint32_t owner_word = 0;
  RawPositionWords target_position{};
  qel_formats::world_random::WorldRandom* random = nullptr;
  // The person's target initializer: true when it takes the route.
  std::function<bool(const AttractAttentionRouteDescription&)> target_initializer;
  // How the catalogue is consulted (the audited lookup unless a test says otherwise).
  const entity_behavior::BehaviorProgram* (*program_of_class)(std::uint32_t) =
      &entity_behavior::audited_behavior_program;
  // Set: the route heads for where the accepted candidate stands (its raw
  // position in the search's list), which `target_position` then holds.
  bool target_at_candidate = false;
};

// The hand-off a person's Attract Attention Candidate makes in the game: the
// route runs toward the accepted candidate, the person's target initializer
// always takes it, and the status byte and record are the caller's to read
// once the search has run.
AttractAttentionHandoff person_attract_attention_handoff(entity::Entity& person, std::uint8_t& status_byte,
                                                         std::array<std::uint32_t, 9>& record,
                                                         qel_formats::world_random::WorldRandom& random);

std::expected<GuardLocationAcquisitionCallbackResult, GuardLocationSelectionError>
evaluate_guard_location_acquisition_callback(const GuardLocationAcquisitionCallbackPrefix& prefix,
                                             const GuardLocationEntityRef& owner,
                                             std::span<const GuardLocationEntityRef> candidates,
                                             AttractAttentionHandoff* handoff);

}  // namespace acquisition

namespace native {

struct NativeGuardSetupInputs {
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  qel_formats::world_random::WorldRandom* random = nullptr;
  sub_h_external_frame::SubHRuntimeState* sub_h_chain = nullptr;
  entity::SubAPropulsionRuntime* propulsion = nullptr;
};

struct NativeGuardSetupError {
  std::uint32_t phase = 0;  // 0: nothing published; 1: the Secondary task stays
  task_setup::TaskSetupFailure failure = task_setup::TaskSetupFailure::TopologyUnresolved;
  bool secondary_published = false;
  friend constexpr bool operator==(const NativeGuardSetupError&, const NativeGuardSetupError&) = default;
};

std::expected<void, NativeGuardSetupError> apply_native_guard_setup(actor_task_dispatcher::ActorTasks& owner,
                                                                    const RawPositionWords& anchor,
                                                                    const NativeGuardSetupInputs& inputs);

struct NativeGuardAcquisition {
  enum class Kind : std::uint8_t { NothingAcquired, Acquired };
  Kind kind = Kind::NothingAcquired;
  std::uint32_t candidate = 0;  // Acquired
  friend constexpr bool operator==(const NativeGuardAcquisition&, const NativeGuardAcquisition&) = default;
};

struct NativeGuardAcquisitionError {
  enum class Kind : std::uint8_t {
    ActorMissing,
    TaskMissing,
    CommonAxisUnresolved,
    Selection,
    // The hand-off to attacking the candidate cannot be made; the actor is unchanged.
    HandoffContext,
    HandoffPublication,
  };
  Kind kind = Kind::ActorMissing;
  std::optional<acquisition::GuardLocationSelectionError> selection;
  std::uint32_t publication_code = 0;  // HandoffPublication: 7 to 13
  static constexpr NativeGuardAcquisitionError of(Kind kind) { return {kind, std::nullopt, 0}; }
  friend constexpr bool operator==(const NativeGuardAcquisitionError&, const NativeGuardAcquisitionError&) = default;
};

// One frame of a ground actor's guard. `frame_list`, when given, is the
// list to search; otherwise the search runs over the store as it stands
// (`select_guard_location_candidate_in_store`), only on the frames that search.
std::expected<NativeGuardAcquisition, NativeGuardAcquisitionError> tick_native_guard_acquisition(
    entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t scheduler_argument, world_fx::WorldFx& world,
    const std::vector<acquisition::GuardLocationEntityRef>* frame_list = nullptr);

// The guarding actor's own look-out, for an actor that keeps it in a record
// of its own: held to an axis (no search then), its range and kind filter.
struct GuardLookOut {
  bool axis_held = false;
  std::uint32_t range = 0;
  std::uint32_t filter = 0;
};
std::expected<NativeGuardAcquisition, NativeGuardAcquisitionError> tick_native_guard_acquisition_with(
    entity::EntityManager& manager, std::uint32_t actor_id, const GuardLookOut& look_out, world_fx::WorldFx& world,
    const std::vector<acquisition::GuardLocationEntityRef>* frame_list = nullptr);

}  // namespace native

}  // namespace qel_game::guard_location_owner
