/*
 * Walks the entities of the store in order and applies one radial damage request to each, ending
 * at the first target that reports a block. Each target takes one of four roads: the player's, the
 * possessed body's, the live road for actors with a native runtime, or a plan that is worked out
 * first and then committed. All roads add to one shared outcome, so targets handled before a block
 * stay counted and changed. The live road calls back into the scheduler through
 * PlayingNativeCallbacks, which decides whether an actor may be changed and which death it gets.
 * The rest turns blocks and their reasons into debug text.
 */
#include "qel_core/one_of.hpp"
#include "qel_game/scheduler/playing_radial.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/native_type31/split.hpp"
#include "qel_game/scheduler/playing_radial/player.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::specialized_actor_task_production::playing_radial {

namespace {

using enum SpecializedActorTaskFamily;
using Reason = DynamicRadialUnresolvedReason;

// Indexed by the numeric value of the phase, so the order here must follow the enum.
constexpr std::array<std::string_view, 11> PHASE_NAMES = {"Eligibility", "MutationCustody", "Impulse", "Filter",
                                                          "Modifier",    "Buffer",          "Dying",   "HitSound",
                                                          "TypeHit",     "Health",          "Death"};

// The families whose owners a committed live prefix marks pending.
bool marked_on_live_prefix(SpecializedActorTaskFamily family) {
  // Because of the default, a family left out of this list compiles quietly and keeps its owners
  // unmarked after a partly applied hit.
  switch (family) {
    case Intro2Type8:
    case Intro2Type10:
    case Intro2Type10Tumble:
    case Intro2Type57:
    case Intro2Type57Tumble:
    case NativeType123:
    case NativeType86:
    case Intro2CommonDying:
    case Intro2Type17:
    case Intro2Type47Scheduler:
    case CleansingVehicle:
      return true;
    default:
      return false;
  }
}

// The entity types whose native runtime parks the actor's contact prefix
// when its live road stops after changing it.
bool parks_on_live_prefix(std::uint32_t type) {
  // Chosen by entity type, where the marking above goes by owner family; a partly applied hit runs
  // both tests on the same target.
  return qel_core::one_of(type, {13, 16, 128, 18,  28,  30,  33, 31,  73, 105, 109, 35, 43, 40, 53, 56, 58, 76, 77, 94, 122, 2,
                   32, 38, 107, 119, 121, 129, 12, 127, 83, 3,   27,  19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124});
}

// Serves a single request: it keeps references to the caller's objects, and its outcome is moved
// out at the end, so it must not outlive the call or run twice. Each road returns true to go on
// with the next entity and false once it has stored a block.
class Walker {
 public:
  Walker(SpecializedActorTaskScheduler& scheduler, const PlayingRadialRequest& request, PlayingRadialServices& services,
         const SpecializedActorTaskFamilyTable& families)
      : scheduler_(scheduler), request_(request), store_(request.store), services_(services), families_(families) {}

  PlayingRadialOutcome run() {
    if (store_.entities().empty()) return std::move(outcome_);
    std::uint32_t id = store_.entities().front().id;
    // The walk advances by id and not by iterator, since handling a target can change the store
    // and move its elements.
    while (true) {
      const entity::Entity* e = store_.find_entity(id);
      if (e == nullptr) qel_core::fatal_stop("playing radial target survives the walk");
      if (!visit(*e)) break;
      // The position is taken again after the visit. If the target was at index 3 and an earlier
      // entity was erased, it is now at 2 and the walk goes on with 3, skipping nobody. Entities
      // added behind the target are reached as well. A target that is gone leaves no position to
      // go on from, so the walk ends there without a block.
      const entity::Entity* again = store_.find_entity(id);
      if (again == nullptr) break;
      const auto at = static_cast<std::size_t>(again - store_.entities().data()) + 1;
      if (at >= store_.entities().size()) break;
      id = store_.entities()[at].id;
    }
    return std::move(outcome_);
  }

 private:
  // Returns false so that a road can store the block and end the walk in one statement.
  bool stop(PlayingRadialBlock block) {
    outcome_.blocked = std::move(block);
    return false;
  }

  bool live_road(const entity::Entity& e) {
    // Id and type are copied out first, because the call below may change the store and leave the
    // reference dangling.
    const std::uint32_t id = e.id;
    const std::uint32_t type = e.entity_type;
    PlayingNativeCallbacks callbacks(scheduler_, services_, request_, families_);
    auto live = services_.apply_live_target(store_, id, request_, callbacks, outcome_.accepted_targets);
    if (live) {
      // A false answer is no error: the target is not listed as completed and the walk continues.
      if (*live) outcome_.completed_target_ids.push_back(id);
      return true;
    }
    // A block may come after part of the hit has already changed the actor. Its tasks must then
    // not carry on as if nothing had happened, so every matching owner is marked pending, not just
    // the first, and the listed types are also parked. A block that changed nothing skips this.
    if (live.error().target_prefix_committed) {
      for (SpecializedActorTaskOwner& owner : scheduler_.owners) {
        if (owner.entity_id() == id && marked_on_live_prefix(owner.family())) set_record_pending(owner);
      }
      if (parks_on_live_prefix(type)) scheduler_.park_native_contact_prefix(store_, id);
    }
    return stop({live.error()});
  }

  bool possessed_road(std::uint32_t id) {
    std::optional<possession::live::Released> released;
    auto live = services_.apply_possessed_target(store_, scheduler_, id, request_, *scheduler_.possession, released,
                                                 outcome_.accepted_targets);
    // The release is recorded before the result is examined, so a possession that ended during the
    // hit is cleared even when the hit then blocks. The reset has to wait until the call returns,
    // as the call works on the possession by reference.
    if (released) {
      scheduler_.possession.reset();
      scheduler_.released_possession = std::move(released);
    }
    if (!live) return stop({live.error()});
    if (*live) outcome_.completed_target_ids.push_back(id);
    return true;
  }

  bool plan_road(std::uint32_t id) {
    // The plan is made before anything is applied, so a target refused here is left as it was.
    auto plan = services_.preflight(store_, request_, id);
    if (!plan) return stop({plan.error()});
    // An actor parked behind a contact prefix accepts a plan only if it leaves the actor's own
    // velocity and runtime as they are. Plan entries for other entities are not judged here.
    if (const auto* first = scheduler_.find_owner(id); first != nullptr && first->contact_prefix() != nullptr) {
      for (const DynamicRadialPlanTarget& target : plan->targets) {
        const entity::Entity* e = store_.find_entity(target.target_id);
        if (target.target_id != id || e == nullptr) continue;
        if (target.planned_velocity_raw != e->velocity_raw() || !services_.planned_runtime_unchanged(target, *e)) {
          return stop({DynamicRadialUnresolved{id, Reason::of(Reason::Kind::SelectedType9MutationCustody)}});
        }
      }
    }
    // This comes before the commit because it compares planned velocities with those still in the
    // store; afterwards they would look unchanged. The block is already stored when it returns
    // false.
    if (auto held = displaced_people(*plan); !held) return false;
    auto applied = services_.commit(store_, request_, *plan);
    if (!applied) return stop({applied.error()});
    outcome_.accepted_targets += applied->accepted_targets;
    if (applied->accepted_targets != 0) outcome_.completed_target_ids.push_back(id);
    for (const std::uint64_t sound : applied->sounds) {
      // The low sixteen bits are the sound, and the three sixteen-bit parts above it move down
      // into the position: 0x0003000200010007 gives sound 7 at 0x000300020001.
      const std::uint64_t at = (sound >> 16 & 0xFFFF) | (sound >> 32 & 0xFFFF) << 16 | (sound >> 48) << 32;
      request_.world_fx.queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(sound), at, 0x10000);
    }
    // Peer impulses have no record of their own in this build's network
    // sends; peer damage goes out as a damage send.
    for (const std::uint64_t damage : applied->peer_damage) {
      if (request_.world_fx.network_sends) {
        // The packed word splits into 32, 16 and 16 bits from the bottom: 0x0005000A00000007 is
        // sent as 7, 10 and 5.
        request_.world_fx.send_network_damage(static_cast<std::uint32_t>(damage),
                                              static_cast<std::uint16_t>(damage >> 32),
                                              static_cast<std::uint16_t>(damage >> 48));
      }
    }
    return true;
  }

  // The selected people the plan moves must stand at a completed visit;
  // their task's velocity record takes the planned velocity.
  bool displaced_people(const DynamicRadialDamagePlan& plan) {
    for (const DynamicRadialPlanTarget& target : plan.targets) {
      const entity::Entity* person = store_.find_entity(target.target_id);
      if (person == nullptr) qel_core::fatal_stop("displaced radial target remains in the store");
      // A person whose velocity the plan keeps needs no owner check, even if the plan changes
      // something else about them.
      if (target.planned_velocity_raw == person->velocity_raw()) continue;
      if (person->entity_type != 9 || !person->type9_pending_initial_selection) continue;
      const std::uint32_t pid = person->id;
      const ActorLease expected{store_.actor_lease(pid), pid};
      SpecializedActorTaskOwner* owner = nullptr;
      // The first owner with this id decides; later ones are not consulted.
      for (SpecializedActorTaskOwner& o : scheduler_.owners) {
        if (o.entity_id() == pid) {
          owner = &o;
          break;
        }
      }
      const bool selected = owner != nullptr && owner->bare_family() && is_selected_type9(*owner->bare_family());
      // A missing owner, one of another family and one between visits all end as an empty lease
      // here, and so share the block below. A lease that differs from the store's current one is
      // refused as well, which rejects an owner left from an earlier use of the same id.
      const std::optional<ActorLease> lease = selected ? services_.completed_visit_lease(*owner) : std::nullopt;
      if (!lease || *lease != expected) {
        return stop({DynamicRadialUnresolved{pid, Reason::of(Reason::Kind::SelectedType9MutationCustody)}});
      }
      // Asked a second time right before the write; a different answer means the owner changed in
      // between, which is treated as fatal and not as a block.
      if (services_.completed_visit_lease(*owner) != lease) {
        qel_core::fatal_stop("preflighted radial owner remains authoritative");
      }
      services_.overwrite_task_velocity(*owner, target.planned_velocity_raw);
    }
    return true;
  }

  bool takes_live_road(const entity::Entity& e) {
    const NativeRuntimeGroup group = native_runtime_group(e.entity_type);
    // This is the fallback group for types in no other list, type 9 among them, so membership
    // alone does not prove a native source.
    if (group == NativeRuntimeGroup::Class49Source) {
      if (services_.class49_source(e)) return true;
      if (e.entity_type != 9) return false;
      // A person whose plan asks for a death callback without a policy goes live.
      auto plan = services_.preflight(store_, request_, e.id);
      return !plan && plan.error().reason.kind == Reason::Kind::DeathCallbackPolicy &&
             plan.error().reason.policy == Reason::Policy::None;
    }
    // Type 13 goes live on either kind of evidence, its own runtime or a class-49 source.
    if (group == NativeRuntimeGroup::Type13) {
      return services_.carries_native_runtime(group, e) || services_.class49_source(e);
    }
    return services_.carries_native_runtime(group, e);
  }

  // The order of the tests matters: the player comes first, and a possessed body is caught before
  // its type could send it down the live road.
  bool visit(const entity::Entity& e) {
    const std::uint32_t id = e.id;
    if (store_.player_id && *store_.player_id == id) {
      return player::player_road(store_, request_, services_, outcome_);
    }
    if (scheduler_.possession && scheduler_.possession->possessed_entity_id == id) return possessed_road(id);
    if (takes_live_road(e)) return live_road(e);
    return plan_road(id);
  }

  SpecializedActorTaskScheduler& scheduler_;
  const PlayingRadialRequest& request_;
  // The same store the request refers to, so changes made by one road are seen by the next
  // target's checks.
  entity::EntityManager& store_;
  PlayingRadialServices& services_;
  const SpecializedActorTaskFamilyTable& families_;
  // Grows across the whole walk and is handed over by move when run returns.
  PlayingRadialOutcome outcome_;
};

}  // namespace

// The phase must be one of the eleven named ones; the index is not checked.
std::string_view debug_name(DynamicRadialLivePhase phase) { return PHASE_NAMES[static_cast<std::size_t>(phase)]; }

std::string debug_text(const DynamicRadialUnresolvedReason& reason) {
  using Kind = Reason::Kind;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind. A value outside the enum falls through to the empty string.
  switch (reason.kind) {
    case Kind::SelectedType9MutationCustody:
      return "SelectedType9MutationCustody";
    case Kind::PlayerHullUnavailable:
      return "PlayerHullUnavailable";
    case Kind::MissingRuntimeField:
      return qel_core::DebugTuple("MissingRuntimeField")
          .item(qel_core::DebugVerbatim{std::string(reason.field)})
          .finish();
    case Kind::RemoteDamageDispatchRequired:
      return "RemoteDamageDispatchRequired";
    case Kind::UnknownDamageModifier:
      return qel_core::DebugTuple("UnknownDamageModifier").item(reason.value).finish();
    case Kind::PlayerDamageModifierContextNotEmpty:
      return "PlayerDamageModifierContextNotEmpty";
    case Kind::TypeHitCallbackRequired:
      return qel_core::DebugTuple("TypeHitCallbackRequired").item(reason.value).finish();
    case Kind::FilteredZeroFeedback:
      return "FilteredZeroFeedback";
    case Kind::DeathCallbackPolicy: {
      // In enum order, as the policy's value is the index. The last one is rebuilt below to
      // include the value it carries.
      constexpr std::array<std::string_view, 4> POLICIES = {"None", "BaseFactoryProgression", "CapturePeopleCleanup",
                                                            "UnknownAddress"};
      std::string inner(POLICIES[static_cast<std::size_t>(reason.policy)]);
      if (reason.policy == Reason::Policy::UnknownAddress) {
        inner = qel_core::DebugTuple("UnknownAddress").item(reason.value).finish();
      }
      return qel_core::DebugTuple("DeathCallbackPolicy").item(qel_core::DebugVerbatim{inner}).finish();
    }
    case Kind::ProgressiveDeathTerminalReentry:
      return "ProgressiveDeathTerminalReentry";
  }
  return {};
}

std::string debug_text(const DynamicRadialUnresolved& unresolved) {
  return qel_core::DebugStruct("DynamicRadialUnresolved")
      .field("target_id", unresolved.target_id)
      .field("reason", qel_core::DebugVerbatim{debug_text(unresolved.reason)})
      .finish();
}

std::string debug_text(const PlayerRadialBlock& block) {
  using Kind = PlayerRadialBlockReason::Kind;
  // The nested reason is turned into text first, so the struct below can embed it beside the plain
  // fields.
  std::string reason;
  switch (block.reason.kind) {
    case Kind::Runtime:
      reason = qel_core::DebugTuple("Runtime").item(qel_core::DebugVerbatim{debug_text(block.reason.runtime)}).finish();
      break;
    case Kind::ExtraLivesUnavailable:
      reason = "ExtraLivesUnavailable";
      break;
    case Kind::PlayerTargetMismatch:
      reason = "PlayerTargetMismatch";
      break;
    case Kind::Damage:
      reason = qel_core::DebugTuple("Damage").item(qel_core::DebugVerbatim{block.reason.damage}).finish();
      break;
  }
  return qel_core::DebugStruct("PlayerRadialBlock")
      .field("target_id", block.target_id)
      .field("phase", qel_core::DebugVerbatim{std::string(debug_name(block.phase))})
      .field("accepted_target", block.accepted_target)
      .field("target_prefix_committed", block.target_prefix_committed)
      .field("reason", qel_core::DebugVerbatim{reason})
      .finish();
}

std::string debug_text(const PlayingRadialBlock& block) {
  // The outer label tells which road blocked: Native for the live and possessed roads, Retained
  // for the plan road, Player for the player's. Phase and reason of a native block are widened and
  // printed as numbers, whereas a player block prints its phase by name.
  return std::visit(
      qel_core::Overloaded{
          [](const DynamicRadialLiveBlock& b) {
            return qel_core::DebugTuple("Native")
                .item(qel_core::DebugVerbatim{qel_core::DebugStruct("DynamicRadialLiveBlock")
                                                  .field("target_id", b.target_id)
                                                  .field("phase", std::uint32_t{b.phase})
                                                  .field("target_prefix_committed", b.target_prefix_committed)
                                                  .field("reason", std::uint32_t{b.reason})
                                                  .finish()})
                .finish();
          },
          [](const DynamicRadialUnresolved& b) {
            return qel_core::DebugTuple("Retained").item(qel_core::DebugVerbatim{debug_text(b)}).finish();
          },
          [](const PlayerRadialBlock& b) {
            return qel_core::DebugTuple("Player").item(qel_core::DebugVerbatim{debug_text(b)}).finish();
          },
      },
      block.value);
}

// The lists do not overlap, so the order of the tests has no effect. A type found in none of them
// falls to Class49Source; a new type with its own runtime must be listed, or the live road will
// look for the wrong evidence.
NativeRuntimeGroup native_runtime_group(std::uint32_t type) {
  using G = NativeRuntimeGroup;
  if (qel_core::one_of(type, {3, 27})) return G::RollingBoulder;
  if (qel_core::one_of(type, {5, 10, 29, 55, 80, 81, 126})) return G::Type10Family;
  if (type == 6) return G::MainBase;
  if (qel_core::one_of(type, {7, 78, 86, 95})) return G::Type86Family;
  if (qel_core::one_of(type, {8, 79, 90, 91, 116})) return G::Type8Family;
  if (type == 13) return G::Type13;
  if (qel_core::one_of(type, {15, 41, 87, 108})) return G::Flyer;
  if (qel_core::one_of(type, {19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124})) return G::SharedFish;
  if (qel_core::one_of(type, {16, 128, 17, 18,  28,  40, 53, 56, 57, 58, 94,  122, 123, 30,
                33, 31,  73, 105, 109, 35, 47, 71, 66, 82, 125, 76,  77})) {
    return G::OwnType;
  }
  return G::Class49Source;
}

bool PlayingNativeCallbacks::before_native_actor_mutation(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  // The owner scan below is for fish that carry their runtime. Everything else, a missing entity
  // included, is left to the general preparation.
  if (e == nullptr || native_runtime_group(e->entity_type) != NativeRuntimeGroup::SharedFish ||
      !services_->carries_native_runtime(NativeRuntimeGroup::SharedFish, *e)) {
    return prepare_intro2_radial_actor_mutation(scheduler_->owners, store, id, *families_);
  }
  const EntityOwners found = find_entity_owners(scheduler_->owners, id);
  // A parked fish is refused before its records are looked at.
  if (found.parked) return false;
  const SpecializedActorTaskFamilyOperations* fish = families_->find(SharedFish);
  // All of the fish's records are read before deciding: at least one must stand at a completed
  // boundary and none may be pending. With one completed and one pending record the answer is
  // false, as it is with no record or no registered fish operations.
  bool qualifies = false;
  bool pending = false;
  for (const SpecializedActorTaskOwner& owner : scheduler_->owners) {
    const auto* record = owner.get_if<SharedFish>();
    if (record == nullptr || owner.entity_id() != id) continue;
    if (record_pending(owner)) pending = true;
    if (fish != nullptr && fish->completed_boundary(owner, store)) qualifies = true;
  }
  return qualifies && !pending;
}

std::optional<Intro2RadialTerminalCall> PlayingNativeCallbacks::active_terminal_call(const entity::EntityManager& store,
                                                                                     std::uint32_t id) const {
  for (const Intro2RadialTerminalCall& call : request_->active_terminal_calls) {
    // The token must equal the actor's current lease as well as the id, so a call kept from an
    // earlier holder of the same id is not taken for this one.
    if (call.entity_id == id && store.find_entity(id) != nullptr && call.frame_token == store.actor_lease(id)) {
      return call;
    }
  }
  return std::nullopt;
}

void PlayingNativeCallbacks::retain_death_publication(const DynamicRadialDeathPublication& publication) {
  // The scheduler takes a span, so the single publication is passed as a span of length one.
  scheduler_->register_radial_death_publications(std::span(&publication, 1));
}

StandardDeathRoute PlayingNativeCallbacks::standard_death_route(const entity::EntityManager& store,
                                                                std::uint32_t id) const {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return StandardDeathRoute::Unsupported;
  const std::uint32_t type = e->entity_type;
  // The fish runtime is tested before any type list, so a fish gets one of the two fish deaths
  // without the authentication other routes go through.
  const bool fish = services_->carries_native_runtime(NativeRuntimeGroup::SharedFish, *e);
  if (fish && qel_core::one_of(type, {19, 20, 117, 124})) return StandardDeathRoute::ExplodingFish;
  if (fish) return StandardDeathRoute::SharedFish;
  // Turns a route into Unsupported unless the services authenticate it for this entity in its
  // present state.
  const auto checked = [&](StandardDeathRoute route) {
    return services_->standard_death_authenticates(route, store, *e) ? route : StandardDeathRoute::Unsupported;
  };
  // A failed check here, as for types 31, 27, 40 and 47 below, does not settle the matter: the
  // entity falls through and can still die as Class49. A type 27 that fails its split check but
  // has a class-49 source takes that route.
  if (qel_core::one_of(type, {15, 41, 87, 108}) && checked(StandardDeathRoute::NativeFlyer) == StandardDeathRoute::NativeFlyer) {
    return StandardDeathRoute::NativeFlyer;
  }
  if (type == 31 && checked(StandardDeathRoute::Type31) == StandardDeathRoute::Type31)
    return StandardDeathRoute::Type31;
  if (type == 27 && checked(StandardDeathRoute::RollingBoulderSplit) == StandardDeathRoute::RollingBoulderSplit) {
    return StandardDeathRoute::RollingBoulderSplit;
  }
  if (type == 40 && checked(StandardDeathRoute::Type40) == StandardDeathRoute::Type40)
    return StandardDeathRoute::Type40;
  if (type == 47 && checked(StandardDeathRoute::Type47) == StandardDeathRoute::Type47)
    return StandardDeathRoute::Type47;
  if (type == 49 || services_->class49_source(*e)) return StandardDeathRoute::Class49;
  // From here on a failed check is final and the answer is Unsupported.
  if (native_runtime_group(type) == NativeRuntimeGroup::Type8Family) return checked(StandardDeathRoute::Worker);
  if (native_runtime_group(type) == NativeRuntimeGroup::Type86Family || type == 123) {
    return checked(StandardDeathRoute::Person);
  }
  return StandardDeathRoute::Unsupported;
}

std::optional<std::expected<native_checked_damage::PublishedDeath, native_checked_damage::DeathBlock>>
PlayingNativeCallbacks::lethal_split(entity::EntityManager& store, std::uint32_t id, std::uint32_t source_owner_id,
                                     std::uint8_t descriptor) {
  const resource_cache::ResourceCache* resources = services_->split_resources();
  // An empty optional means that no split was tried, which the caller can tell apart from a split
  // that ran and returned a block.
  if (resources == nullptr) return std::nullopt;
  // The custody object is local and handed over by pointer, so it is valid only for the duration
  // of the split call.
  SchedulerTaskCustody custody(*scheduler_, *families_);
  return native_type31::split::radial_lethal_split(
      store, id, {*resources, request_->world_fx, request_->tick, &custody, services_->split_hints()}, source_owner_id,
      descriptor);
}

bool PlayingNativeCallbacks::standard_death(entity::EntityManager& store, std::uint32_t id) {
  // The route is worked out again from the store as it is now, so an answer obtained before the
  // actor changed is not reused. An unsupported death returns false without calling the services.
  const StandardDeathRoute route = standard_death_route(store, id);
  if (route == StandardDeathRoute::Unsupported) return false;
  return services_->standard_death(route, store, id, *scheduler_, request_->tick);
}

PlayingRadialOutcome apply_playing_radial_damage(SpecializedActorTaskScheduler& scheduler,
                                                 const PlayingRadialRequest& request, PlayingRadialServices& services,
                                                 const SpecializedActorTaskFamilyTable& families) {
  // A fresh walker for each request means that no counts or blocks carry over from one blast to
  // the next.
  return Walker(scheduler, request, services, families).run();
}

}  // namespace qel_game::specialized_actor_task_production::playing_radial
