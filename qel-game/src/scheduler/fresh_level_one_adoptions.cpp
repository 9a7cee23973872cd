/*
 * Turns entities and production records already in the store into scheduler owners, and settles a
 * scientist's arrival at a factory. The adoption passes for types 47, 17, 66 and 8 append matching
 * owners to scheduler.owners and report how many they added. The arrival step reads such owners: a
 * factory taken by adopt_level_one_factory_arrival counts as ready in apply_factory_pair_arrival,
 * so that adoption has to come first. Checks that belong to the live family code go through
 * FreshLevelOneAdoptionServices, whose shipped form forwards to it and simplifies the results.
 */
#include "qel_game/scheduler/fresh_level_one_adoptions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"
#include "qel_game/families/intro2_type66/native.hpp"
#include "qel_game/families/type8_go_to_job/root_transition.hpp"

namespace qel_game::type47_scheduler_production {

// A kind other than InitializerFallback prints as GraphUnavailable. The doubled braces are fmt
// escapes, so a refusal of entity 5 reads GraphUnavailable { entity_id: 5 }.
std::string OrdinaryType47SchedulerAdoptionError::debug() const {
  const char* name = kind == Kind::InitializerFallback ? "InitializerFallback" : "GraphUnavailable";
  return fmt::format("{} {{ entity_id: {} }}", name, entity_id);
}

}  // namespace qel_game::type47_scheduler_production

namespace qel_game::factory_arrival_production {

// The visitor has no catch-all, so adding an alternative to the frame stops this from compiling
// until it has a text of its own.
std::string debug_text(const LevelOneFactoryArrivalFrame& frame) {
  return std::visit(qel_core::Overloaded{
                        [](const LevelOneFactoryArrivalNone&) { return std::string("None"); },
                        [](const LevelOneFactoryArrivalApplied& a) {
                          return fmt::format(
                              "Applied {{ scientist_id: {}, delivery: {}, pair_claim: {}, machine_pair_suffix: {}, "
                              "visit_suffix: {} }}",
                              a.scientist_id, a.delivery, a.pair_claim, a.machine_pair_suffix, a.visit_suffix);
                        },
                        [](const LevelOneFactoryArrivalBlocked& b) {
                          return fmt::format("Blocked {{ scientist_id: {}, reason: {} }}", b.scientist_id, b.reason);
                        },
                    },
                    frame);
}

}  // namespace qel_game::factory_arrival_production

namespace qel_game::specialized_actor_task_production {

namespace {

using Family = SpecializedActorTaskFamily;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using type47_scheduler_production::OrdinaryType47SchedulerAdoptionError;
using Production = entity::FreshLevel1Type47Production;

constexpr std::uint32_t TYPE47 = 47;
constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint32_t TYPE8 = 8;
constexpr std::uint32_t TYPE66 = 66;
constexpr std::uint16_t LEVEL_ONE_GUARD_MODEL = 302;
constexpr std::uint32_t FACTORY_WAITING = 23;

// An empty result means the slot has no state to read. Callers compare the optional directly with
// a family, so an empty slot simply fails to match.
std::optional<ActorTaskRuntimeFamily> task_family(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_task_state(slot);
  if (state == nullptr) return std::nullopt;
  return state->family();
}

// The actor of a guard or wander record still stands as its production left
// it: its state, its model and the initial graph of its kind.
bool initial_type47_graph(const entity::EntityManager& store, const Production& record) {
  const entity::Entity* e = store.find_entity(record.entity_id);
  if (e == nullptr || e->live != 1 || e->entity_type != TYPE47) return false;
  const std::uint64_t state = record.state_value();
  // The entity's word has to equal the record's and also lie in 11 to 13, so a record that agrees
  // with its actor at, say, 14 is still refused.
  if (!e->state_word || *e->state_word != state || state < 11 || state > 13) return false;
  if (e->model_slots[0] != LEVEL_ONE_GUARD_MODEL) return false;
  const auto primary = task_family(*e, ActorTaskSlot::Primary);
  const auto secondary = task_family(*e, ActorTaskSlot::Secondary);
  if (primary != ActorTaskRuntimeFamily::OrdinaryType9Wander) return false;
  // A guard needs the acquisition task beside its wander task. The other kind the caller passes in
  // is WANDER, and for it the secondary slot has to be empty.
  if (record.kind == Production::GUARD) return secondary == ActorTaskRuntimeFamily::GuardLocationAcquisition;
  return !e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
}

}  // namespace

FreshLevelOneAdoptionServices& shipped_fresh_level_one_adoption_services() {
  static ShippedFreshLevelOneAdoptionServices shipped;
  return shipped;
}

// Works in two phases: guard and wander records are taken and checked first, and owners are made
// only after the last check. A refusal therefore leaves scheduler.owners untouched. The count is
// of owners made, so having no matching records is a success with 0.
std::expected<std::uint64_t, OrdinaryType47SchedulerAdoptionError> adopt_fresh_level1_type47_scheduler(
    SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store) {
  // Emptying the store's list first lets the loop push other kinds back into it while walking a
  // separate vector; appending to the vector being walked could invalidate the iteration.
  std::vector<Production> taken = std::exchange(store.fresh_level1_type47_productions, {});
  std::vector<Production> selected;
  for (Production& record : taken) {
    if (record.kind == Production::GUARD || record.kind == Production::WANDER) {
      selected.push_back(std::move(record));
    } else {
      store.fresh_level1_type47_productions.push_back(std::move(record));
    }
  }

  std::vector<Production> accepted;
  for (Production& record : selected) {
    const entity::Entity* e = store.find_entity(record.entity_id);
    // Such a record is used up without an owner and is not counted. A missing entity falls through
    // to initial_type47_graph, which refuses it.
    if (e != nullptr && e->native_type47_construction) continue;  // the natively built guards' own adoption
    if (!initial_type47_graph(store, record)) {
      const std::uint32_t refused = record.entity_id;
      for (Production& back : accepted) store.fresh_level1_type47_productions.push_back(std::move(back));
      store.fresh_level1_type47_productions.push_back(std::move(record));
      return std::unexpected(
          OrdinaryType47SchedulerAdoptionError{OrdinaryType47SchedulerAdoptionError::Kind::GraphUnavailable, refused});
    }
    accepted.push_back(std::move(record));
  }
  for (const Production& record : accepted) {
    scheduler.owners.push_back(SpecializedActorTaskOwner::make<Family::OrdinaryType47Scheduler>(
        OrdinaryType47SchedulerOwner{record.kind, record.data, record.entity_id, record.further_word, 1}));
  }
  return accepted.size();
}

// Tries two owner shapes for a live type 17 entity. The acquiring shape needs a primary and a
// secondary task; when it does not apply or the services refuse it, the following shape is tried,
// which needs a primary task and a known target handle. An entity yields one owner at most, and
// one that fits neither is passed over without an error.
std::uint64_t adopt_fresh_level1_type17_follow_beacons(SpecializedActorTaskScheduler& scheduler,
                                                       const entity::EntityManager& store,
                                                       FreshLevelOneAdoptionServices& services) {
  if (store.type_metadata.size() <= TYPE17) return 0;
  const entity::EntityTypeRuntimeMetadata row = store.type_metadata[TYPE17];
  std::vector<SpecializedActorTaskOwner> kept;
  for (const entity::Entity& e : store.entities()) {
    if (e.live != 1 || e.entity_type != TYPE17 || e.intro2_type17_allocation) continue;
    // Both ends count: 17 and 20 pass, 16 and 21 do not, nor does an entity with no state word.
    if (!e.state_word || *e.state_word < 17 || *e.state_word > 20) continue;
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto secondary = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
    if (primary && secondary) {
      const Type17FollowBeaconsAcquiringOwner acquiring{*primary, *secondary, e.id};
      if (services.validate_acquiring_owner(acquiring, e, row)) {
        kept.push_back(
            SpecializedActorTaskOwner::make<Family::Type17FollowBeacons>(Type17FollowBeaconsOwner{acquiring, e.id}));
        continue;
      }
    }
    // Two levels are tested here and again for the handle: whether the value is known at all, and
    // whether the known value holds anything. Both must pass before the double dereference below.
    const auto* context = e.behavior_context.known_value();
    if (context == nullptr || !*context || !primary) continue;
    const auto* handle = (*context)->target_handle_at_0x08.known_value();
    if (handle == nullptr || !*handle) continue;
    const Type17FollowBeaconsFollowingOwner following{*primary, e.id, **handle};
    if (services.validate_following_owner(following, e, row)) {
      kept.push_back(
          SpecializedActorTaskOwner::make<Family::Type17FollowBeacons>(Type17FollowBeaconsOwner{following, e.id}));
    }
  }
  for (SpecializedActorTaskOwner& owner : kept) scheduler.owners.push_back(std::move(owner));
  return kept.size();
}

// The first waiting factory in span order is adopted, and others are left even when several wait.
// An owner of this family, for whatever factory, blocks a further one, so the pass adds nothing
// while that owner is held.
std::uint64_t adopt_level_one_factory_arrival(SpecializedActorTaskScheduler& scheduler,
                                              std::span<const entity::Entity> entities) {
  // A factory waits in few frames; the owners, each in a block of its own,
  // are looked through only then.
  const auto waiting = std::ranges::find_if(entities, [](const entity::Entity& e) {
    return e.entity_type == TYPE66 && !e.network_body && !e.type66_allocation && e.state_word == FACTORY_WAITING;
  });
  if (waiting == entities.end()) return 0;
  const bool held = std::ranges::any_of(scheduler.owners, [](const SpecializedActorTaskOwner& o) {
    return o.bare_family() == Family::LevelOneFactoryArrival;
  });
  if (held) return 0;
  scheduler.owners.push_back(SpecializedActorTaskOwner::make<Family::LevelOneFactoryArrival>(
      LevelOneFactoryArrivalOwner{{0, 0}, waiting->id}));
  return 1;
}

bool ShippedFreshLevelOneAdoptionServices::validate_acquiring_owner(const Type17FollowBeaconsAcquiringOwner& owner,
                                                                   const entity::Entity& entity,
                                                                   const entity::EntityTypeRuntimeMetadata& row) {
  return type17_follow_beacons_live::validate_acquiring_owner(owner, entity, row).has_value();
}

bool ShippedFreshLevelOneAdoptionServices::validate_following_owner(const Type17FollowBeaconsFollowingOwner& owner,
                                                                   const entity::Entity& entity,
                                                                   const entity::EntityTypeRuntimeMetadata& row) {
  return type17_follow_beacons_live::validate_following_owner(owner, entity, row).has_value();
}

bool ShippedFreshLevelOneAdoptionServices::is_level_one_type8_row(const entity::EntityTypeRuntimeMetadata& row) {
  return type8_go_to_job_production::root_transition::is_level_one_type8_row(row);
}

bool ShippedFreshLevelOneAdoptionServices::context_matches_task(const entity_behavior::BehaviorContextRuntime& context,
                                                                std::uint8_t root_kind) {
  return type8_go_to_job_production::root_transition::context_matches_task(context, root_kind);
}

std::optional<Intro2Type66Owner> ShippedFreshLevelOneAdoptionServices::adopt_intro2_type66(
    const entity::EntityManager& store, std::uint32_t factory_id) {
  auto adopted = intro2_type66::adopt(store, factory_id);
  if (!adopted) return std::nullopt;
  return std::move(*adopted);
}

// The result carries two ids and a transaction id, not the live module's own prepared value, which
// is why the apply step prepares again from the ids.
std::expected<factory_arrival_production::PreparedFactoryScientistArrival, std::string>
ShippedFreshLevelOneAdoptionServices::prepare_factory_scientist_arrival(const entity::EntityManager& store,
                                                                        std::uint32_t factory_id,
                                                                        std::uint32_t scientist_id) {
  auto prepared = factory_activation_live::prepare_factory_scientist_arrival(store, factory_id, scientist_id);
  if (!prepared) return std::unexpected(factory_activation_live::debug_text(prepared.error()));
  return factory_arrival_production::PreparedFactoryScientistArrival{factory_id, scientist_id, prepared->transaction_id};
}

std::expected<factory_arrival_production::LevelOneFactoryArrivalApplied, std::string>
ShippedFreshLevelOneAdoptionServices::apply_prepared_factory_scientist_arrival(
    entity::EntityManager& store, const factory_arrival_production::FactoryDeliveryContext& delivery, std::uint32_t,
    const factory_arrival_production::PreparedFactoryScientistArrival& prepared) {
  namespace fal = factory_activation_live;
  if (delivery.context == nullptr) return std::unexpected(std::string("FactoryUnavailable"));
  // The cast is unchecked, so a caller has to point the context at a FactoryDeliveryWorld; null is
  // the one bad value caught, on the line before.
  const auto& world = *static_cast<const fal::FactoryDeliveryWorld*>(delivery.context);
  // The live apply step consumes a live prepared value, so one is made here. If the store no
  // longer allows the arrival, the error returns before anything is applied.
  auto again = fal::prepare_factory_scientist_arrival(store, prepared.factory_id, prepared.scientist_id);
  if (!again) return std::unexpected(fal::debug_text(again.error()));
  auto delivered = fal::apply_prepared_factory_scientist_arrival(store, world, std::move(*again));
  if (!delivered) return std::unexpected(fal::debug_text(delivered.error()));
  // Just the scientist and the delivery text are set; the claim and suffix fields keep their
  // defaults.
  return factory_arrival_production::LevelOneFactoryArrivalApplied{.scientist_id = prepared.scientist_id,
                                                                     .delivery = delivered->debug()};
}

// Adopts type 8 entities that have a primary task and empty secondary and tertiary slots. The
// primary task fixes the root kind, and the behavior context is checked against that kind, so the
// kind has to be worked out first. An entity that fails a test is skipped and the pass goes on.
std::uint64_t adopt_live_type8_go_to_job(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                                         FreshLevelOneAdoptionServices& services) {
  if (store.type_metadata.size() <= TYPE8) return 0;
  const entity::EntityTypeRuntimeMetadata row = store.type_metadata[TYPE8];
  if (!services.is_level_one_type8_row(row)) return 0;
  std::uint64_t count = 0;
  for (const entity::Entity& e : store.entities()) {
    if (e.entity_type != TYPE8 || e.pending_birth) continue;  // a birth its own adoption takes
    // Asking has_owner makes the pass repeatable: an entity adopted earlier is not added again
    // while its owner is held.
    if (e.network_body || !e.sub_d_allocation || e.unsettled_word != 0 || scheduler.has_owner(e.id)) continue;
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    if (!primary) continue;
    const auto* state = e.actor_task_state(ActorTaskSlot::Primary);
    if (state == nullptr) continue;
    std::uint8_t root_kind = 0;
    std::uint32_t first_word = 0;
    // A wander task gives root kind 2; a go-to-job task gives 1 when its first word is, say, 5,
    // and 0 when it is 0. The owner stores the words 0, 5 and 0 for these cases, so kinds 2 and 0
    // are told apart by the kind alone.
    if (state->family() == ActorTaskRuntimeFamily::OrdinaryType9Wander) {
      root_kind = 2;
    } else if (const auto* go = state->get_if<ActorTaskRuntimeFamily::GoToJob>(); go != nullptr) {
      first_word = go->first_word;
      root_kind = first_word != 0 ? 1 : 0;
    } else {
      continue;
    }
    if (e.carrier_id || e.carried_flag_byte != 0) continue;
    const auto* context = e.behavior_context.known_value();
    if (context == nullptr || !*context || !services.context_matches_task(**context, root_kind)) continue;
    if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
      continue;
    }
    // The birth position falls back on the entity's present raw position when none was recorded.
    Type8GoToJobOwner owner{.behavior_context = **context,
                            .root_kind = root_kind,
                            .go_to_job_word = root_kind == 2 ? 0u : first_word,
                            .phase = 3,
                            .primary_task_id = *primary,
                            .entity_id = e.id,
                            .birth_position = e.birth_position.value_or(entity::raw_position(e))};
    scheduler.owners.push_back(SpecializedActorTaskOwner::make<Family::Type8GoToJob>(std::move(owner)));
    ++count;
  }
  return count;
}

// The answer is empty when the owners do not show the factory and scientist to be ready, so
// nothing was tried; Blocked, with the reason, when preparing or applying was refused; and Applied
// when the delivery went through.
std::optional<factory_arrival_production::LevelOneFactoryArrivalFrame> apply_factory_pair_arrival(
    std::span<const SpecializedActorTaskOwner> owners, entity::EntityManager& store,
    const factory_arrival_production::FactoryDeliveryContext& delivery, std::uint32_t factory_id,
    std::uint32_t scientist_id, std::uint32_t time_word, FreshLevelOneAdoptionServices& services) {
  using namespace factory_arrival_production;
  if (owners.empty()) return std::nullopt;

  bool factory_ready = false;
  for (const SpecializedActorTaskOwner& owner : owners) {
    if (owner.entity_id() != factory_id) continue;
    // An Intro2Type66 owner counts only if it is not pending and adopting the factory again from
    // the store gives an equal owner. A mismatch does not end the search, as a later
    // LevelOneFactoryArrival owner for the same factory can still make it ready.
    if (const auto* held = owner.get_if<Family::Intro2Type66>(); held != nullptr && !held->pending) {
      const std::optional<Intro2Type66Owner> fresh = services.adopt_intro2_type66(store, factory_id);
      if (fresh && *fresh == *held) {
        factory_ready = true;
        break;
      }
    } else if (owner.get_if<Family::LevelOneFactoryArrival>() != nullptr) {
      factory_ready = true;
      break;
    }
  }

  const entity::Entity* scientist = store.find_entity(scientist_id);
  // A scientist whose birth is pending may arrive only when its Intro2Type8 owner is at a
  // completed hit boundary. An id not found in the store skips this test and goes on to the later
  // steps.
  if (scientist != nullptr && scientist->pending_birth) {
    const bool at_boundary = std::ranges::any_of(owners, [&](const SpecializedActorTaskOwner& o) {
      const auto* driving = o.get_if<Family::Intro2Type8>();
      return driving != nullptr && driving->entity_id == scientist_id &&
             services.completed_hit_boundary(*driving, store);
    });
    if (!at_boundary) return std::nullopt;
  }
  if (!factory_ready) return std::nullopt;

  auto prepared = services.prepare_factory_scientist_arrival(store, factory_id, scientist_id);
  if (!prepared) return LevelOneFactoryArrivalBlocked{scientist_id, std::move(prepared.error())};
  auto applied = services.apply_prepared_factory_scientist_arrival(store, delivery, time_word, *prepared);
  if (!applied) return LevelOneFactoryArrivalBlocked{scientist_id, std::move(applied.error())};
  // Makes the result name the scientist asked for, whatever id the service filled in.
  applied->scientist_id = scientist_id;
  return std::move(*applied);
}

}  // namespace qel_game::specialized_actor_task_production
