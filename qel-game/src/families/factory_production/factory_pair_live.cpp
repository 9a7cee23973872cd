/*
 * Scans the entity store for walkers bound for one factory and returns those whose bodies meet it,
 * without changing the manager. The factory is checked first: its behavior context, its program,
 * then its delivery snapshot. After that each entity passes a cheap flag and task filter before
 * the costlier oriented contact test. An empty list means that nobody arrives, while an error
 * means that the question could not be answered.
 */
#include "qel_game/families/factory_production/factory_pair_live.hpp"

#include <fmt/format.h>

#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/intro2_type66/native.hpp"

namespace qel_game::factory_pair_live {

namespace {

using entity::Entity;
namespace fal = factory_activation_live;

constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t DELIVERABLE_BIT = 1u << 10;

// A walker of this frame: deliverable, not on its way out, walking to `factory_id`, in a state to be touched.
bool walks_to(const entity::EntityManager& manager, const Entity& c, std::uint32_t factory_id) {
  if (c.live != 1 || (c.capability_flags & DELIVERABLE_BIT) == 0) return false;
  const actor_task_dispatcher::ActorTaskRuntime* state = c.actor_task_state(entity::ActorTaskSlot::Primary);
  const auto* walk = state != nullptr ? state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>() : nullptr;
  // A first word of 0 names no factory, so it is refused even if factory_id is 0 too.
  if (walk == nullptr || walk->first_word == 0 || walk->first_word != factory_id) return false;
  const std::uint32_t default_flags = c.state_flags.known_mask;
  const std::uint32_t effective_flags = c.state_flags.value;
  // Both bits must be in the known mask before their absence from the value counts. A mask of
  // 0x8000'4000 passes; 0x4000 alone does not.
  if ((default_flags & (REMOTE_BIT | DYING_BIT)) != (REMOTE_BIT | DYING_BIT)) return false;
  if (effective_flags == 0 || (effective_flags & (REMOTE_BIT | DYING_BIT)) != 0) return false;
  // A scientist already waiting in either queue is passed over, so it is not reported as arriving
  // again while its entry is pending.
  return std::ranges::find(manager.actor_terminal_queue, c.id) == manager.actor_terminal_queue.end() &&
         std::ranges::find(manager.factory_scientist_queue, c.id) == manager.factory_scientist_queue.end();
}

}  // namespace

// The kind decides which payload is printed; pair_error and owner_error are each read for one kind
// only.
std::string FactoryPairUnresolved::debug() const {
  switch (kind) {
    case Kind::ActivePair: return fmt::format("ActivePair({})", pair_error);
    case Kind::FactoryBehaviorUnavailable: return fmt::format("FactoryBehaviorUnavailable {{ factory_id: {} }}", factory_id);
    case Kind::FactoryBehaviorMismatch: return fmt::format("FactoryBehaviorMismatch {{ factory_id: {} }}", factory_id);
    case Kind::FactoryOwner: return fmt::format("FactoryOwner({})", fal::debug_text(owner_error));
  }
  return "?";
}

bool is_arrival_factory(const Entity& e) {
  return (e.entity_type == 66 || e.entity_type == 82 || e.entity_type == 125) && !e.carrier_id && !e.network_body;
}

std::expected<void, fal::FactoryActivationLiveError> validate_factory_delivery_owner(
    const entity::EntityManager& manager, std::uint32_t factory_id) {
  // The snapshot itself is dropped; only whether it could be taken matters here.
  auto snapshot = fal::snapshot_factory_for_delivery(manager, factory_id);
  if (!snapshot) return std::unexpected(snapshot.error());
  return {};
}

std::expected<std::vector<FactoryPairArrival>, FactoryPairUnresolved> resolve_factory_pair_arrivals(
    const entity::EntityManager& manager, const resource_cache::ResourceCache& cache, std::uint32_t factory_id,
    std::uint32_t level_tick) {
  using K = FactoryPairUnresolved::Kind;
  std::vector<FactoryPairArrival> arrivals;
  const Entity* f = manager.find_entity(factory_id);
  if (f == nullptr || f->live != 1) return arrivals;
  const auto* known = f->behavior_context.known_value();
  // A context that is not known gives FactoryBehaviorUnavailable, while one known to be empty
  // gives FactoryBehaviorMismatch. A missing style or program further down is no error and yields
  // an empty list.
  if (known == nullptr) return std::unexpected(FactoryPairUnresolved{K::FactoryBehaviorUnavailable, factory_id});
  if (!known->has_value()) return std::unexpected(FactoryPairUnresolved{K::FactoryBehaviorMismatch, factory_id});
  const entity_behavior::BehaviorContextRuntime& context = **known;
  if (context.active_style.audited() == nullptr) return arrivals;
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr) return arrivals;
  // The working factory's program is the one its descriptor names.
  const entity_behavior::BehaviorProgram* factory_program =
      entity_behavior::behavior_program(intro2_type66::WORKING_FACTORY_PROGRAM);
  // The programs are compared by value, so both pointers must be non-null before they are
  // dereferenced.
  if (factory_program == nullptr || *program != *factory_program) {
    return std::unexpected(FactoryPairUnresolved{K::FactoryBehaviorMismatch, factory_id});
  }
  // The owner check comes before the scan, so a bad owner is reported even when nobody is walking
  // to the factory.
  if (auto owned = validate_factory_delivery_owner(manager, factory_id); !owned) {
    return std::unexpected(FactoryPairUnresolved{.kind = K::FactoryOwner, .factory_id = factory_id, .owner_error = owned.error()});
  }
  // The factory's body is built once and shared by every candidate in the loop.
  const active_pair::ActivePairBody body = oriented_model_contact::active_pair_body_from_entity(*f, cache);
  for (const Entity& c : manager.entities()) {
    if (c.id == factory_id || !walks_to(manager, c, factory_id)) continue;
    // The tick is cut to its low 16 bits, so level tick 65537 is passed as 1.
    auto touch = oriented_model_contact::classify_oriented_active_pair_contact(
        {*f, c, body, static_cast<std::uint16_t>(level_tick)}, cache);
    // One failed pair test ends the whole scan, and arrivals already collected are dropped with
    // it.
    if (!touch) {
      return std::unexpected(FactoryPairUnresolved{.kind = K::ActivePair, .factory_id = factory_id,
                                                   .pair_error = touch.error().debug()});
    }
    // The outer value tells that the test ran; the optional inside it is empty when the bodies do
    // not meet.
    if (*touch) arrivals.push_back({c.id, **touch});
  }
  return arrivals;
}

}  // namespace qel_game::factory_pair_live
