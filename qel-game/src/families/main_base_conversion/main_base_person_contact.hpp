#pragma once

// A person's contact with the Main Base beyond its conversion: the pair
// response between the two bodies and the person's own movement state, as if
// it had bumped into the Main Base. The conversion host plans this suffix
// before anything changes; the conversion pass checks it again and commits it
// once the replacement stands. A person of the people's families with a birth
// record of its own carries the native person component; a captured type-9
// person of the first world the captured component.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/active_pair.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_physical.hpp"
#include "qel_game/families/main_base_conversion/main_base_type9_component.hpp"

namespace qel_game::main_base_person_contact {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using active_pair::ActivePairBody;
using active_pair::ActivePairContact;

// The person types the conversion takes.
bool is_person_type(std::uint32_t entity_type);

// The person carries the birth record of its family, issued for it under the
// store's current allocation generation.
bool native_person_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id);

// How the native component treats a task family.
enum class TaskTreatment : std::uint8_t { Untouched, Route, Unsupported };
TaskTreatment task_treatment(ActorTaskRuntimeFamily family);

struct NativePersonMainBaseComponentError {
  enum class Kind : std::uint8_t { Runtime, UnsupportedTask, Topology, Descriptor };
  Kind kind = Kind::Runtime;
  std::string_view label{};  // Runtime
  std::uint8_t slot = 0;   // UnsupportedTask
  ActorTaskRuntimeFamily family = ActorTaskRuntimeFamily::None;
  std::int32_t steering_divisor_raw = 0;  // Descriptor: InvalidSubDReversalDivisor
  friend constexpr bool operator==(const NativePersonMainBaseComponentError&,
                                   const NativePersonMainBaseComponentError&) = default;
};
std::string debug_text(const NativePersonMainBaseComponentError& error);

// One task slot as the component reads it: its task's family and a copy of
// the task's state (none for an empty slot).
struct SlotState {
  ActorTaskRuntimeFamily family = ActorTaskRuntimeFamily::None;
  std::optional<actor_task_dispatcher::ActorTaskRuntime> task{};
  friend bool operator==(const SlotState&, const SlotState&) = default;
};
using SlotStates = std::array<SlotState, 3>;
// The three slots, or the label of what cannot be read.
std::expected<SlotStates, std::string_view> slots(const entity::Entity& person);

// What the component does to one slot.
struct PlannedSlot {
  enum class Kind : std::uint8_t { Unchanged, Stopped, Reaimed };
  Kind kind = Kind::Unchanged;
  std::uint16_t from_heading_word = 0;  // Reaimed
  std::uint16_t to_heading_word = 0;
  friend constexpr bool operator==(const PlannedSlot&, const PlannedSlot&) = default;
};

struct NativePersonComponentSnapshot {
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::uint64_t allocation = 0;
  entity::RawPosition position{};
  std::uint16_t heading_word = 0;
  std::uint32_t attitude = 0;
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context{};
  bool behavior_known = false;
  main_base_type9_component::SubAConstructor sub_a{};
  SlotStates slot_states{};
  std::array<PlannedSlot, 3> planned{};
  std::uint16_t new_heading_word = 0;
  main_base_type9_component::SubAConstructor new_sub_a{};
  friend bool operator==(const NativePersonComponentSnapshot&, const NativePersonComponentSnapshot&) = default;
};
std::string debug_text(const NativePersonComponentSnapshot& snapshot);

std::expected<NativePersonComponentSnapshot, NativePersonMainBaseComponentError> plan_native_person_main_base_component(
    const entity::EntityManager& store, const entity::Entity& person, entity::RawPosition main_base);
// Fails with "person component journal changed" when anything the plan read differs.
std::expected<void, std::string_view> validate_entity(const entity::EntityManager& store, const entity::Entity& person,
                                                      const NativePersonComponentSnapshot& snapshot);
// Validates, then turns the person when a slot was re-aimed; returns the planned slots.
std::expected<std::array<PlannedSlot, 3>, std::string_view> commit_native_person_main_base_components(
    const entity::EntityManager& store, entity::Entity& person, const NativePersonComponentSnapshot& snapshot);

using MainBaseConversionComponentOutcome =
    std::variant<main_base_type9_component::CapturedType9ComponentSnapshot, NativePersonComponentSnapshot>;

struct FirstWorldMainBaseConversionSuffixOutcome {
  MainBaseConversionComponentOutcome component{};
  std::array<std::int16_t, 3> source_velocity_after_raw{};
  std::uint32_t capped_pair_damage_raw = 0;
  ActivePairBody main_base_body{};
  ActivePairBody source_body{};
  friend bool operator==(const FirstWorldMainBaseConversionSuffixOutcome&,
                         const FirstWorldMainBaseConversionSuffixOutcome&) = default;
};
// `FirstWorldMainBaseConversionSuffixOutcome { component: ..., source_velocity_after_raw: [..], capped_pair_damage_raw: 0 }`.
std::string debug_text(const FirstWorldMainBaseConversionSuffixOutcome& outcome);

// What keeps a conversion from going ahead, in the order of its variants.
struct FirstWorldMainBaseConversionUnresolved {
  enum class Kind : std::uint8_t {
    MainBaseRuntimeUnavailable,
    CandidateRuntimeUnavailable,
    UnsupportedSourceFamily,
    SourceTaskCustodyUnavailable,
    SourceAllocationUnavailable,
    MainBaseBehaviorUnavailable,
    MainBaseBehaviorMismatch,
    CandidateBehaviorUnavailable,
    CandidateBehaviorMismatch,
    CandidateComponentUnavailable,
    CandidateComponentMismatch,
    CallbackStateUnavailable,
    ActivePair,
    Replacement,
    Component,
    NativeComponent,
    Physical,
  };
  Kind kind = Kind::MainBaseRuntimeUnavailable;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;  // UnsupportedSourceFamily
  std::string source{};           // the carried error's debug form
  friend bool operator==(const FirstWorldMainBaseConversionUnresolved&,
                         const FirstWorldMainBaseConversionUnresolved&) = default;
};
std::string debug_text(const FirstWorldMainBaseConversionUnresolved& unresolved);

// The first-world retail state of a store: a type-9 person without birth
// record is converted as a captured person.
bool first_world_retail_state(const entity::EntityManager& store);

class MainBaseConversionHost {
 public:
  virtual ~MainBaseConversionHost() = default;
  virtual std::expected<FirstWorldMainBaseConversionSuffixOutcome, FirstWorldMainBaseConversionUnresolved>
  plan_contact_suffix(const entity::EntityManager& store, const resource_cache::ResourceCache& cache,
                      std::uint32_t main_base_id, std::uint32_t person_id, const ActivePairContact& contact) const = 0;
};

class FirstWorldMainBaseConversionHost final : public MainBaseConversionHost {
 public:
  std::expected<FirstWorldMainBaseConversionSuffixOutcome, FirstWorldMainBaseConversionUnresolved>
  plan_contact_suffix(const entity::EntityManager& store, const resource_cache::ResourceCache& cache,
                      std::uint32_t main_base_id, std::uint32_t person_id,
                      const ActivePairContact& contact) const override;
};

// The removal's change of a state word: bits 0x160000 known, 0x100000 set.
void mark_removed(entity_collision_state::RetailStateWord& state);

}  // namespace qel_game::main_base_person_contact
