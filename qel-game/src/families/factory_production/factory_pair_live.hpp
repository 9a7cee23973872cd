#pragma once

// Which scientists touch their factory this frame: the walkers whose Go To
// Job task names the factory and whose bodies meet it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/active_pair.hpp"
#include "qel_game/families/factory_production/factory_activation_live.hpp"

namespace qel_game::factory_pair_live {

struct FactoryPairUnresolved {
  enum class Kind : std::uint8_t { ActivePair, FactoryBehaviorUnavailable, FactoryBehaviorMismatch, FactoryOwner };
  Kind kind = Kind::ActivePair;
  std::uint32_t factory_id = 0;
  std::string pair_error{};                                        // ActivePair
  factory_activation_live::FactoryActivationLiveError owner_error{};  // FactoryOwner
  // `FactoryBehaviorMismatch { factory_id: 5 }`, `FactoryOwner(FactoryIdentityMismatch { factory_id: 5 })`.
  std::string debug() const;
};

// One scientist touching the factory, with the contact the pair test found.
struct FactoryPairArrival {
  std::uint32_t scientist_id = 0;
  active_pair::ActivePairContact contact{};
  friend constexpr bool operator==(const FactoryPairArrival&, const FactoryPairArrival&) = default;
};

// Whether the entity is a factory the arrivals are resolved for: a working
// factory type, not carried and not skipped by the scheduler walk.
bool is_arrival_factory(const entity::Entity& e);

// The factory snapshots as the deliveries into it need.
std::expected<void, factory_activation_live::FactoryActivationLiveError> validate_factory_delivery_owner(
    const entity::EntityManager& manager, std::uint32_t factory_id);

// The scientists touching factory `factory_id` this frame, in store order.
// A factory that is gone, or has no style or descriptor, has none.
std::expected<std::vector<FactoryPairArrival>, FactoryPairUnresolved> resolve_factory_pair_arrivals(
    const entity::EntityManager& manager, const resource_cache::ResourceCache& cache, std::uint32_t factory_id,
    std::uint32_t level_tick);

}  // namespace qel_game::factory_pair_live
