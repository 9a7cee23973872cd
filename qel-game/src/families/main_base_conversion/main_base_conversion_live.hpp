#pragma once

// The Main Base's per-frame passes of the first world and the campaign
// worlds: the conversion of the people that touch it (each removed and
// replaced by a worker of the level's conversion class, planned, checked and
// committed as one change of the world) and the push-back of the
// materialisers that touch it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_physical.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_runtime.hpp"
#include "qel_game/families/main_base_conversion/main_base_person_contact.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_conversion_live {

using main_base_person_contact::FirstWorldMainBaseConversionSuffixOutcome;
using main_base_person_contact::FirstWorldMainBaseConversionUnresolved;

// The delivery hint and the hint of the canonical resource event.
inline constexpr std::uint64_t DELIVERY_HINT = 226;
inline constexpr std::uint64_t RESOURCE_EVENT_HINT = 240;
inline constexpr std::uint32_t DELIVERY_HINT_SHOWN = 0x2;
inline constexpr std::uint32_t RESOURCE_EVENT_HINT_SHOWN = 0x10000;

struct MainBaseConversionActionOutcome {
  enum class Kind : std::uint8_t { Applied, ReplacementSpawned, ReplacementSpawnFailed };
  Kind kind = Kind::Applied;
  std::uint32_t replacement_entity_id = 0;
  friend constexpr bool operator==(const MainBaseConversionActionOutcome&, const MainBaseConversionActionOutcome&) = default;
};

struct MainBaseConversionVisit {
  std::uint32_t entity_id = 0;
  std::vector<MainBaseConversionActionOutcome> action_outcomes{};
  std::optional<FirstWorldMainBaseConversionSuffixOutcome> suffix_outcome{};
  friend bool operator==(const MainBaseConversionVisit&, const MainBaseConversionVisit&) = default;
};
// `[Applied, Applied, ReplacementSpawned { replacement_entity_id: 37 }]`.
std::string debug_text(const std::vector<MainBaseConversionActionOutcome>& outcomes);

struct MainBaseConversionPass {
  std::vector<MainBaseConversionVisit> visits{};
};

enum class MainBaseConversionPhase : std::uint8_t { ExactPairContact, TargetSnapshot, ReplacementPreflight, ContactSuffix };

struct MainBaseConversionUnresolved {
  enum class Kind : std::uint8_t { Host, Callback, CallbackJournal };
  Kind kind = Kind::Host;
  std::uint32_t candidate_id = 0;
  MainBaseConversionPhase phase = MainBaseConversionPhase::ExactPairContact;  // Host
  FirstWorldMainBaseConversionUnresolved source{};                          // Host
  std::uint32_t callback_code = 0;                                          // Callback
  friend bool operator==(const MainBaseConversionUnresolved&, const MainBaseConversionUnresolved&) = default;
};
std::string debug_text(const MainBaseConversionUnresolved& unresolved);

// The first unresolved candidate of the pass, and the visits completed
// around it: a candidate that cannot be converted stops only its own visit.
struct MainBaseConversionFailure {
  MainBaseConversionUnresolved unresolved{};
  std::vector<MainBaseConversionVisit> completed{};
};
// `MainBaseConversionFailure { unresolved: ..., completed: [..] }`.
std::string debug_text(const MainBaseConversionFailure& failure);

struct MainBaseConversionInputs {
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  gameplay_notifications::GameplayNotifications& notifications;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t tick = 0;
  std::optional<std::uint32_t> conversion_class{};
  // A pass handed back by the caller after its last frame: the new pass
  // keeps its storage, so a frame in which nobody converts allocates nothing.
  MainBaseConversionPass* spare = nullptr;
};

// The level's Main Base: the first type-6 entity whose runtime authenticates,
// or in the first-world retail state one without runtime built from spawn
// record 6.
std::optional<std::uint32_t> find_main_base(const entity::EntityManager& store);

// None when the store holds no Main Base.
std::expected<std::optional<MainBaseConversionPass>, MainBaseConversionFailure> resolve_first_world_main_base_conversions(
    const MainBaseConversionInputs& inputs, const main_base_person_contact::MainBaseConversionHost& host);

// Empties the store's constructor receipts, each of which must be the
// canonical resource event, and shows its hint once per level.
void drain_constructor_receipts(entity::EntityManager& store, gameplay_notifications::GameplayNotifications& notifications,
                                std::uint32_t tick);

struct MainBaseMaterialiserBlock {
  enum class Kind : std::uint8_t { Behavior, ActivePair, Physical };
  Kind kind = Kind::Behavior;
  std::string source{};  // the carried error's debug form
  friend bool operator==(const MainBaseMaterialiserBlock&, const MainBaseMaterialiserBlock&) = default;
};
std::string debug_text(const MainBaseMaterialiserBlock& block);

struct MainBaseMaterialiserFailure {
  std::uint32_t materialiser_id = 0;
  MainBaseMaterialiserBlock block{};
};

// The materialisers moved back from the Main Base, in table order.
std::expected<std::vector<std::uint32_t>, MainBaseMaterialiserFailure> resolve_main_base_materialiser_contacts(
    entity::EntityManager& store, const resource_cache::ResourceCache& cache, std::uint32_t tick);

}  // namespace qel_game::main_base_conversion_live
