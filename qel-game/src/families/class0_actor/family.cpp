#include "qel_game/families/class0_actor/family.hpp"

#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::entity::class0_actor {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily C0 = SpecializedActorTaskFamily::Class0Actor;

CommonFamilyOutcome common_outcome(const live::Class0TickOutcome& o) {
  using S = live::Class0TickStatus;
  switch (o.status) {
    case S::Waiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case S::Stepped: return CommonFamilyOutcome::advanced(o.entity_id);
    case S::Gone: return CommonFamilyOutcome::dropped(o.entity_id);
    case S::Parked: return CommonFamilyOutcome::blocked(o.entity_id, "Runtime(\"committed class0 prefix\")", true);
    default: break;
  }
  return CommonFamilyOutcome::blocked(o.entity_id, o.error ? debug_text(*o.error) : std::string(), o.pending_prefix);
}

}  // namespace

SpecializedActorTaskFamily Class0ActorFamily::family() const { return C0; }

std::optional<SpecializedActorTaskOwner> Class0ActorFamily::adopt(const EntityManager& store,
                                                                  const Entity& entity) const {
  auto adopted = live::adopt(store, entity.id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<C0>(std::optional(std::move(*adopted)));
}

bool Class0ActorFamily::manager_allocation_authenticates(const EntityManager& store, const Entity& entity) const {
  return native_class0_allocation_authenticates(store, entity.id);
}

FamilyTickResult Class0ActorFamily::tick(EntityManager& store, SpecializedActorTaskOwner owner,
                                         sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<C0>();
  const std::uint32_t id = owner.entity_id();
  if (held == nullptr) return sched::family_tick_result<C0>(std::nullopt, CommonFamilyOutcome::dropped(id));
  live::Class0TickContext c{.resource_cache = context.resource_cache,
                            .live_terrain = context.live_terrain,
                            .world_fx = context.world_fx,
                            .callback = context.class0_callback,
                            .frame_micros = context.frame_micros,
                            .frame_word = context.tick};
  live::Class0TickOutcome ticked = live::tick_class0_actor_owner(store, *held, c);
  FamilyTickResult result = sched::family_tick_result<C0>(std::move(ticked.owner), common_outcome(ticked));
  if (ticked.held_body) {
    result.requests.second_class0 = SpecializedActorTaskOwner::make<C0>(sched::OwnerRecord<C0>(*ticked.held_body));
  }
  result.requests.first_flag = ticked.first_signal;
  result.requests.second_flag = ticked.second_signal;
  return result;
}

bool Class0ActorFamily::completed_boundary(const SpecializedActorTaskOwner& owner, const EntityManager& store) const {
  const auto* held = owner.get_if<C0>();
  return held != nullptr && live::completed_mutation_boundary(*held, store);
}

const Class0ActorFamily& shipped_class0_actor_family() {
  static const Class0ActorFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

std::expected<std::uint32_t, std::string> bear_class0_hold_body_in_play(
    EntityManager& store, std::uint32_t type, const resource_cache::ResourceCache& cache, std::uint32_t tick,
    world_fx::WorldFx& world_fx, sched::SpecializedActorTaskScheduler& scheduler) {
  if (!class0_hold_type(type)) return std::unexpected(std::string("has no port constructor at the player"));
  auto owner = bear_class0_hold_body(store, type, cache, tick, world_fx);
  if (!owner) return std::unexpected(owner.error());
  const std::uint32_t id = owner->entity_id;
  auto adopted = shipped_class0_actor_family().adopt(store, *store.find_entity(id));
  if (adopted) scheduler.register_owner(std::move(*adopted));
  return id;
}

}  // namespace qel_game::entity::class0_actor
