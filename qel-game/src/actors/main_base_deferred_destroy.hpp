#pragma once

// The two-step deferred destruction the Main-Base abort gives a dying actor:
// a pure preflight that reads the state word's mark and the four
// destroy-pending lists of the store, and a commit that trusts it.

#include <cstdint>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

enum class MainBaseDeferredDestroyQueue : std::uint8_t { Type61DeferredQueue, MainBaseConversion, FactoryScientist };

struct MainBaseDeferredDestroyQueueFacts {
  bool state_pending = false;  // bit 20 of the state value
  bool power_up_queued = false;
  bool main_base_conversion_queued = false;
  bool factory_scientist_queued = false;
  bool actor_terminal_queued = false;
  friend constexpr bool operator==(const MainBaseDeferredDestroyQueueFacts&,
                                   const MainBaseDeferredDestroyQueueFacts&) = default;
};

namespace deferred_destroy_entry {
struct UnresolvedState {  // bit 20 is not known
  friend constexpr bool operator==(UnresolvedState, UnresolvedState) = default;
};
struct AlternateCleanup {  // already marked, and held by exactly this one queue
  MainBaseDeferredDestroyQueue queue = MainBaseDeferredDestroyQueue::Type61DeferredQueue;
  friend constexpr bool operator==(AlternateCleanup, AlternateCleanup) = default;
};
struct OrdinaryDeath {  // not marked, in no list
  friend constexpr bool operator==(OrdinaryDeath, OrdinaryDeath) = default;
};
struct StateQueueMismatch {
  MainBaseDeferredDestroyQueueFacts facts{};
  friend constexpr bool operator==(const StateQueueMismatch&, const StateQueueMismatch&) = default;
};
}  // namespace deferred_destroy_entry

using MainBaseDeferredDestroyEntry =
    std::variant<deferred_destroy_entry::UnresolvedState, deferred_destroy_entry::AlternateCleanup,
                 deferred_destroy_entry::OrdinaryDeath, deferred_destroy_entry::StateQueueMismatch>;

// `AlternateCleanup` and `OrdinaryDeath` are the two kinds a commit acts on.
bool is_ready(const MainBaseDeferredDestroyEntry& entry);

MainBaseDeferredDestroyEntry preflight_main_base_deferred_destroy_entry(const EntityManager& store,
                                                                        std::uint32_t entity_id,
                                                                        std::uint32_t state_value,
                                                                        std::uint32_t known_mask);

// A ready kind marks the entity for removal and queues it for deferred
// destruction; any other kind changes nothing. Returns the kind it was given.
// An entity gone since its preflight is a fatal stop.
MainBaseDeferredDestroyEntry commit_main_base_deferred_destroy(EntityManager& store, std::uint32_t entity_id,
                                                               const MainBaseDeferredDestroyEntry& preflighted);

// The removal mark: bits 17, 18 and 20 become known, 20 set and 17 and 18 clear.
void apply_removal_mark(RetailStateWord& state);

}  // namespace qel_game::entity
