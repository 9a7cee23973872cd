/*
 * Carries out attaching, releasing and killing a captured child, keeping the entity in the store
 * and its owner in the scheduler's list in step. A request is first authenticated against the
 * store, then sent down one path for peasants or another for workers, persons and four-choice
 * actors. Attach and release check what they can before running the captor's callback, and change
 * the child only afterwards. Refusals come back as a stop with a message, while broken invariants
 * end the program. A child already delivered is taken out of its contact wrapper for the duration
 * of the work.
 */
#include "qel_game/scheduler/capture.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/delivered_type9_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/scheduler/type9_list_mutation.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::specialized_actor_task_production {

// Types not listed fall to Peasant, so that kind alone does not prove a peasant;
// native_allocation_holds later refuses those whose type is not PERSON. Person here means type
// 123, which is handled apart from the peasants.
CaptureChildKind capture_child_kind(std::uint32_t entity_type) {
  switch (entity_type) {
    case 8:
    case 79:
    case 90:
    case 91:
    case 116:
      return CaptureChildKind::Worker;
    case 123:
      return CaptureChildKind::Person;
    case 7:
    case 78:
    case 86:
    case 95:
      return CaptureChildKind::FourChoice;
    default:
      return CaptureChildKind::Peasant;
  }
}

namespace capture {

namespace {

using Family = SpecializedActorTaskFamily;
using Kind = CaptureChildMutation::Kind;

// Cargo marks: word A gains bit 12, and the flag word keeps only what word A
// knew, with bit 12 set.
constexpr std::uint32_t CARGO_BIT = 0x1000;
// Tested in both the value and the known mask, because a clear bit in the value says nothing
// unless the mask marks it as known.
constexpr std::uint32_t DEAD_BIT = 0x4000;
// A released corpse: bits 29, 16, 12 and 11 become known, only bit 11 set.
constexpr std::uint32_t CORPSE_MASK = (1u << 29) | (1u << 16) | (1u << 12) | (1u << 11);
constexpr std::uint32_t CORPSE_BITS = 1u << 11;
constexpr std::uint32_t CORPSE_BEHAVIOR_CLASS = 47;
// Row 9 is the one read, so the table needs at least ten rows. Every path that indexes it checks
// this size first.
constexpr std::size_t PEOPLE_METADATA_ROWS = 10;
constexpr std::size_t PEOPLE_TYPE = 9;

// The owner family and the stop messages of a worker, person or four-choice child.
struct CarriedFamily {
  Family family;
  std::string_view pending_callback;
  std::string_view attach;
  std::string_view release;
  std::string_view standard_death;
};

// The kind's numeric value is the index, so the rows must stay in the order worker, person,
// four-choice. There is no row for Peasant, and callers have to rule that kind out before asking.
const CarriedFamily& carried_family(CaptureChildKind kind) {
  static const std::array<CarriedFamily, 3> FAMILIES = {{
      {Family::Intro2Type8, "capture worker pending callback", "capture worker attach", "capture worker release",
       "capture worker standard death"},
      {Family::NativeType123, "capture person pending callback", "capture person attach", "capture person release",
       "capture person standard death"},
      {Family::NativeType86, "capture four-choice actor pending callback", "capture four-choice actor attach",
       "capture four-choice actor release", "capture four-choice actor standard death"},
  }};
  return FAMILIES[static_cast<std::size_t>(kind)];
}

// The flag tells the caller that the child was already changed when the work stopped, so the
// request cannot be treated as if nothing had happened. A captor callback that has run does not by
// itself set it.
CaptureCustodyResult stop(std::string_view message, bool prefix_committed = false) {
  return std::unexpected(CaptureCustodyStop{message, prefix_committed});
}

// Callers fetch the child again after the captor's callback, which receives the whole store, and
// do not carry a reference across it. A child that has vanished by then is fatal.
entity::Entity& child_entity(entity::EntityManager& store, std::uint32_t child_id) {
  entity::Entity* child = store.find_entity(child_id);
  if (child == nullptr) qel_core::fatal_stop("the capture child stays in the store");
  return *child;
}

// The child becomes cargo of `parent_id`.
void mark_attached(entity::Entity& child, std::uint32_t parent_id) {
  child.state_flags.commit(CARGO_BIT, CARGO_BIT);
  child.carrier_id = parent_id;
}

// A null world_fx or a sound id of 0 means silence, which lets callers pass on a plan without a
// sound unchecked.
void queue_sound(world_fx::WorldFx* world_fx, std::uint16_t sound_id, std::uint64_t position_raw) {
  if (world_fx != nullptr && sound_id != 0) {
    world_fx->queue_networked_positional_sound_raw_at_rate(sound_id, position_raw, world_fx::NORMAL_RATE);
  }
}

// All the given bits must be set, not just one: for bits 0x5000 the word 0x4000 fails.
bool has(std::uint32_t word, std::uint32_t bits) { return (word & bits) == bits; }


// Handles the three kinds that have a row in carried_family. The index must be that of the child's
// own owner, and it stays usable through the captor's callback because the callback is given the
// store but not the list.
CaptureCustodyResult mutate_carried(std::vector<SpecializedActorTaskOwner>& owners, entity::EntityManager& store,
                                    const CaptureChildMutation& m, CaptorCallback& captor, CaptureChildKind kind,
                                    std::size_t at, const SpecializedActorTaskFamilyTable& families) {
  const CarriedFamily& f = carried_family(kind);
  const CaptureServices& services = families.capture();
  // The one-element span limits the check to this child's owner. A child in the middle of a
  // callback is refused before anything else is tried.
  if (!owner_at_completed_boundary(std::span(owners).subspan(at, 1), store, m.child_id, {f.family}, families)) {
    return stop(f.pending_callback);
  }
  switch (m.kind) {
    case Kind::Attach: {
      // Preparing comes before the captor runs, so a refused attach leaves the captor's side
      // undone as well.
      const auto prepared = services.prepare_attach(kind, store, m.child_id, m.parent_id);
      if (!prepared) return stop(f.attach);
      if (auto ran = captor.run(store); !ran) return ran;
      mark_attached(child_entity(store, m.child_id), m.parent_id);
      // The owner leaves the list only if the commit says so; otherwise the child is cargo and
      // keeps its owner.
      if (services.commit_attach(kind, store, m.child_id, *prepared, m.world_fx)) {
        owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(at));
      }
      return {};
    }
    case Kind::Release: {
      const auto prepared = services.prepare_release(kind, store, m.child_id, m.parent_id, 0);
      if (!prepared) return stop(f.release);
      if (auto ran = captor.run(store); !ran) return ran;
      // The commit runs for all three kinds, since it stands in the initializer. Persons and
      // four-choice actors then take the fresh owner it returns, while a worker keeps the one it
      // has.
      if (auto fresh = services.commit_release(kind, store, m.child_id, *prepared, m.world_fx);
          fresh && kind != CaptureChildKind::Worker) {
        owners[at] = std::move(*fresh);
      }
      // Draining follows the commit, so a failure here cannot undo the release. The owner is
      // marked pending and the stop reports a committed prefix, and the retirement below is
      // skipped.
      if (kind == CaptureChildKind::FourChoice && m.notifications != nullptr &&
          !m.notifications->drain_attract_attention_receipts(store, static_cast<std::int32_t>(m.context_word))) {
        if (owners[at].bare_family() != Family::NativeType86) {
          qel_core::fatal_stop(
              "internal error: entered unreachable code: release just published the four-choice owner");
        }
        set_record_pending(owners[at]);
        return stop("capture four-choice actor notification receipt", true);
      }
      // Only the lowest bit counts; the other bits of the field are ignored.
      if ((m.retire_delivered & 1u) != 0) retire_delivered_child(store, owners, at);
      return {};
    }
    case Kind::StandardDeath: {
      if (auto ran = captor.run(store); !ran) return ran;
      // A copy of the flags from after the captor's run but before the death, needed below to tell
      // a death that took place from one that was there already.
      const entity::RetailStateWord before = child_entity(store, m.child_id).state_flags;
      auto death = services.standard_death(kind, store, m.child_id, m.world_fx);
      if (!death) {
        const entity::Entity& child = child_entity(store, m.child_id);
        // A failed death still counts as committed if the dead bit went from known clear to known
        // set and the collision state is clear. With the bit known, a value going from 0 to 0x4000
        // qualifies; a child that started at 0x4000 does not, as this call did not kill it.
        const bool committed = has(before.known_mask, DEAD_BIT) && !has(before.value, DEAD_BIT) &&
                               services.collision_state_clear(child) && has(child.state_flags.value, DEAD_BIT) &&
                               has(child.state_flags.known_mask, DEAD_BIT);
        if (committed) {
          if (owners[at].bare_family() != f.family) qel_core::fatal_stop("internal error: entered unreachable code");
          set_record_pending(owners[at]);
        }
        return stop(f.standard_death, committed);
      }
      // An empty inner result means the death succeeded without a new owner, so the present one
      // stays.
      if (*death) owners[at] = std::move(**death);
      return {};
    }
  }
  return {};
}

// Covers two cases: a living person carried by this parent, whose owner is rebuilt from the
// release, and a corpse, which keeps its owner and only has its marks rewritten. All other
// combinations stop before the captor runs.
CaptureCustodyResult release_peasant(std::vector<SpecializedActorTaskOwner>& owners, entity::EntityManager& store,
                                     const CaptureChildMutation& m, CaptorCallback& captor, const ActualChild& child,
                                     std::size_t at, const SpecializedActorTaskFamilyTable& families) {
  const CaptureServices& services = families.capture();
  const entity::Entity& person = child_entity(store, m.child_id);
  // An empty carrier compares unequal to any parent id, so a child that nobody carries is not
  // attached.
  const bool attached = person.carrier_id == m.parent_id;
  const auto family = owners[at].bare_family();
  const bool corpse_family = family == Family::OrdinaryType9Class14 || family == Family::Intro2Type9Class14;
  const entity::RetailStateWord flags = person.state_flags;
  // A corpse without a carrier is accepted if both bits are known, dead is set and cargo is clear.
  // A known mask of 0x5000 with value 0x4000 passes; value 0x5000 does not, because the cargo mark
  // contradicts the missing carrier.
  const bool loose_corpse = !person.carrier_id && corpse_family && has(flags.known_mask, DEAD_BIT | CARGO_BIT) &&
                            has(flags.value, DEAD_BIT) && !has(flags.value, CARGO_BIT);

  if (attached && family == Family::OrdinaryType9Carried) {
    if (store.type_metadata.size() < PEOPLE_METADATA_ROWS) return stop("capture peasant metadata");
    // Taken once before the captor runs and used for both prepare and commit, so the two work from
    // the same picture of the world.
    const Type9ReleaseContext context = type9_release_context(store);
    // Copied by value because the list entry is erased before the commit reads it.
    const Type9CarriedOwner carried = *owners[at].get_if<Family::OrdinaryType9Carried>();
    const auto prepared = services.prepare_type9_release(person, carried, context);
    if (!prepared) return stop("capture peasant release");
    if (auto ran = captor.run(store); !ran) return ran;
    if (owners[at].bare_family() != Family::OrdinaryType9Carried) {
      qel_core::fatal_stop("internal error: entered unreachable code");
    }
    // The old owner goes before the commit and the new one is inserted at the same index, so the
    // order of the list is kept. In between the child has no owner, which is why failures from
    // here on are fatal and not ordinary stops.
    owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(at));
    entity::Entity& released = child_entity(store, m.child_id);
    auto publication =
        services.commit_type9_release(released, carried, *prepared, context, m.world_fx, child.frame_token, m.child_id);
    if (!publication) qel_core::fatal_stop("child graph preflight and captor-only row prefix");
    for (const Type9ReleaseSound& sound : publication->sounds)
      queue_sound(m.world_fx, sound.sound_id, sound.position_raw);
    auto authority = families.type9().from_publication(released, std::move(publication->publication));
    if (!authority) qel_core::fatal_stop("completed release publication");
    owners.insert(
        owners.begin() + static_cast<std::ptrdiff_t>(at),
        SpecializedActorTaskOwner::from_published_type9(std::move(*authority), child.frame_token, m.child_id, 1));
  } else if ((attached && corpse_family) || loose_corpse) {
    // These checks all precede the captor's callback, since the corpse branch has no prepared plan
    // that could refuse later.
    if (!services.corpse_context_present(person)) return stop("capture corpse context");
    if (services.corpse_release_hook_armed(person)) return stop("capture corpse release hook");
    if (store.type_metadata.size() < PEOPLE_METADATA_ROWS ||
        !services.exact_level_one_type9_metadata(store.type_metadata[PEOPLE_TYPE])) {
      return stop("capture corpse metadata");
    }
    if (auto ran = captor.run(store); !ran) return ran;
    entity::Entity& corpse = child_entity(store, m.child_id);
    // The mask takes in the cargo bit but not the dead bit: a value of 0x5000 becomes 0x4800, dead
    // and no longer cargo.
    corpse.state_flags.commit(CORPSE_MASK, CORPSE_BITS);
    services.set_current_behavior_class_pair(corpse, 0, CORPSE_BEHAVIOR_CLASS);
    corpse.carrier_id.reset();
  } else {
    // The two messages separate a child this parent does carry, but under an unsuitable owner,
    // from one that it does not carry.
    return stop(attached ? "capture peasant carried custody" : "capture peasant parent changed");
  }
  if ((m.retire_delivered & 1u) != 0) retire_delivered_child(store, owners, at);
  return {};
}

CaptureCustodyResult mutate_peasant(std::vector<SpecializedActorTaskOwner>& owners, entity::EntityManager& store,
                                    const CaptureChildMutation& m, CaptorCallback& captor, const ActualChild& child,
                                    std::size_t at, const SpecializedActorTaskFamilyTable& families) {
  const CaptureServices& services = families.capture();
  // Runs ahead of every kind of mutation, so a peasant whose callback is still pending is refused
  // before the captor or the store is touched.
  if (begin_native_type9_external_mutation(owners, store, m.child_id, families).kind ==
      NativeType9MutationStart::Kind::Unavailable) {
    return stop("capture peasant pending callback");
  }
  switch (m.kind) {
    case Kind::Attach: {
      const auto family = owners[at].bare_family();
      // Only a peasant still driven by a selected task graph can be picked up; one already carried
      // or driven as a corpse is refused here.
      if (!family || !is_selected_type9(*family)) return stop("capture peasant selected graph");
      const entity::Entity* parent = store.find_entity(m.parent_id);
      if (parent == nullptr) return stop("capture parent missing");
      if (store.type_metadata.size() < PEOPLE_METADATA_ROWS) return stop("capture peasant metadata");
      // The parent's capability word chooses which attach sound it plays.
      const auto plan = services.plan_type9_attach(child_entity(store, m.child_id), store.type_metadata[PEOPLE_TYPE],
                                                   m.parent_id, parent->capability_flags, parent->position_raw());
      if (!plan) return stop("capture peasant attach");
      if (auto ran = captor.run(store); !ran) return ran;
      entity::Entity& person = child_entity(store, m.child_id);
      mark_attached(person, m.parent_id);
      // Either bit of 0x201 picks the second sound and wins over 0x8, so flags 0x209 give the
      // second sound and 0x008 the first. With none of them set the id is 0, which queue_sound
      // ignores.
      const std::uint16_t sound = (plan->flags & 0x201u) != 0 ? plan->second_sound
                                  : (plan->flags & 0x8u) != 0 ? plan->first_sound
                                                              : 0;
      queue_sound(m.world_fx, sound, plan->position_raw);
      // The cargo marks and the sound are already out at this point, so a failure has to report a
      // committed prefix.
      auto carried = services.commit_type9_attach(person, child.frame_token, m.child_id, *plan);
      if (!carried) return stop("capture peasant attach publication", true);
      owners[at] = SpecializedActorTaskOwner::make<Family::OrdinaryType9Carried>(std::move(*carried));
      return {};
    }
    case Kind::Release:
      return release_peasant(owners, store, m, captor, child, at, families);
    case Kind::StandardDeath: {
      if (auto ran = captor.run(store); !ran) return ran;
      if (!services.publish_type9_standard_death(store, m.child_id, m.context_byte, m.world_fx, m.context_word,
                                                 m.notifications)) {
        return stop("capture peasant standard death");
      }
      // The exploding task's lease is looked up only after the death is published. Its owner
      // replaces the present one unless a class 14 owner of either family is already in place, so
      // that one is not overwritten.
      const auto lease = services.outer_tail_class14_exploding_task_lease(store, child.frame_token, m.child_id);
      const auto family = owners[at].bare_family();
      if (lease && family != Family::OrdinaryType9Class14 && family != Family::Intro2Type9Class14) {
        owners[at] = intro2_type9_class14_owner(*lease);
      }
      return {};
    }
  }
  return {};
}

// The child's native allocation is authentic for its kind.
bool native_allocation_holds(const entity::EntityManager& store, const entity::Entity& child,
                             const SpecializedActorTaskFamilyTable& families) {
  // A family that is missing from the table counts as not authenticated.
  const auto authenticates = [&](Family family) {
    const auto* entry = families.find(family);
    return entry != nullptr && entry->manager_allocation_authenticates(store, child);
  };
  const CaptureChildKind kind = capture_child_kind(child.entity_type);
  if (kind != CaptureChildKind::Peasant) {
    return authenticates(carried_family(kind).family) && families.capture().native_runtime_current(kind, store, child);
  }
  // Turns away the unlisted types that capture_child_kind lumps in with the peasants.
  if (child.entity_type != entity::entity_type::PERSON) return false;
  // A person without a native receipt can be vouched for only by the Intro2Type9Class14 entry.
  if (!child.type9_native_receipt) return authenticates(Family::Intro2Type9Class14);
  const auto& receipt = *child.type9_native_receipt;
  // The receipt must name this very entity and its present lease, so one left over from an earlier
  // lease does not pass.
  return families.type9().native_receipt_authenticates(receipt, child) && receipt.entity_id == child.id &&
         receipt.frame_token == store.actor_lease(child.id);
}

}  // namespace

// The metadata row is read without a size check, so callers must make sure of ten rows first.
// Every entity in the store adds one target and one factory entry, factory or not, so both lists
// have the same length and order.
Type9ReleaseContext type9_release_context(const entity::EntityManager& store) {
  Type9ReleaseContext context{store.type_metadata[PEOPLE_TYPE], {}, {}};
  for (const entity::Entity& e : store.entities()) {
    // The planner reads an entity's kind from its capability word.
    const std::uint32_t type_word = e.capability_flags;
    const std::uint64_t position = e.position_raw();
    // The planner word carries the entity's recent relation: its state in
    // the low half, the related id in the high half.
    const intro2_type9::RecentRelation relation = intro2_type9::recent_relation(e);
    // A state of 2 with related id 5 packs to 0x0000000500000002.
    const std::uint64_t planner_word = std::uint64_t{relation.state} | std::uint64_t{relation.value} << 32;
    context.targets.push_back({0, type_word, planner_word, e.id, e.entity_type, e.state_flags.value, e.state_flags.known_mask,
                               static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(position >> 32)});
    Type9FactoryCandidate factory{0, type_word, 0, 0, e.id, e.state_flags.value, e.state_flags.known_mask};
    // Scientists go into the high 16 bits and capacity into the low 16, so 3 of 8 gives
    // 0x00030008. The masks keep a negative raw value from spilling into the other half.
    const auto staff_value = [](const auto& staff) {
      return (static_cast<std::uint32_t>(staff.current_scientists_raw) & 0xFFFFu) << 16 |
             (static_cast<std::uint32_t>(staff.scientist_capacity_raw) & 0xFFFFu);
    };
    // The tag stays 0 for an entity without a factory, becomes 1 when staffing is known and 2 when
    // production exists without it. Production is asked first, so the factory block counts only
    // where there is none.
    if (e.factory_production) {
      const auto& staffing = e.factory_production->staffing;
      factory.tag = staffing ? 1 : 2;
      if (staffing) factory.factory_value = staff_value(*staffing);
    } else if (e.factory_block && e.factory_block->block_tag == 1) {
      // A working factory keeps its staff in its own production block.
      factory.tag = 1;
      factory.factory_value = staff_value(e.factory_block->runtime);
    }
    context.factories.push_back(factory);
  }
  return context;
}

// Pairs the id with the store's present token once the allocation is authenticated. The mutations
// use this token when they publish new type 9 owners.
std::expected<ActualChild, std::string_view> actual_child(const entity::EntityManager& store, std::uint32_t child_id,
                                                          const SpecializedActorTaskFamilyTable& families) {
  const entity::Entity* child = store.find_entity(child_id);
  if (child == nullptr) return std::unexpected("capture child missing");
  if (!native_allocation_holds(store, *child, families)) return std::unexpected("capture child native constructor");
  if (store.find_entity(child_id) == nullptr) return std::unexpected("capture child lease");
  return ActualChild{store.actor_lease(child_id), child_id};
}

// Answers whether mutate would get past its opening checks, without running a captor. The later
// refusals, such as a failed prepare, are not foreseen here.
bool ready(std::vector<SpecializedActorTaskOwner>& owners, const entity::EntityManager& store, std::uint32_t child_id,
           const SpecializedActorTaskFamilyTable& families) {
  const EntityOwners found = find_entity_owners(owners, child_id);
  if (found.first_delivered) {
    // The wrapper must authenticate before it is opened. The call then repeats itself on the
    // unwrapped list, where the ordinary checks apply.
    if (!delivered_type9_contact_authenticates(owners[*found.first], store)) return false;
    return delivered_type9_contact::run_unwrapped(
        owners, *found.first_delivered, child_id,
        [&](std::vector<SpecializedActorTaskOwner>& alone) { return ready(alone, store, child_id, families); });
  }
  if (!actual_child(store, child_id, families)) return false;
  const CaptureChildKind kind = capture_child_kind(store.find_entity(child_id)->entity_type);
  if (kind != CaptureChildKind::Peasant) {
    return owner_at_completed_boundary(owners, store, child_id, {carried_family(kind).family}, families);
  }
  return begin_native_type9_external_mutation(owners, store, child_id, families).kind !=
         NativeType9MutationStart::Kind::Unavailable;
}

bool ready(OwnerList& owners, const entity::EntityManager& store, std::uint32_t child_id,
           const SpecializedActorTaskFamilyTable& families) {
  // A delivered person's wrapper comes off and goes back on, which works on
  // the list as a vector.
  const bool delivered =
      owners.any_of(child_id, [](const SpecializedActorTaskOwner& o) { return o.delivered_contact() != nullptr; });
  if (delivered) return ready(static_cast<std::vector<SpecializedActorTaskOwner>&>(owners), store, child_id, families);
  if (!actual_child(store, child_id, families)) return false;
  const CaptureChildKind kind = capture_child_kind(store.find_entity(child_id)->entity_type);
  if (kind != CaptureChildKind::Peasant) {
    // One owner of the child at a completed boundary is enough. Each is handed over as a span of
    // one, which spares a walk over the whole list.
    return owners.any_of(child_id, [&](const SpecializedActorTaskOwner& o) {
      return owner_at_completed_boundary(std::span(&o, 1), store, child_id, {carried_family(kind).family}, families);
    });
  }
  return begin_native_type9_external_mutation(owners, store, child_id, families).kind !=
         NativeType9MutationStart::Kind::Unavailable;
}

// The entry point for all mutations: it opens a delivered child's wrapper, authenticates the
// child, finds its owner and then chooses the path by kind. Nothing is changed in the child before
// those checks have passed.
CaptureCustodyResult mutate(std::vector<SpecializedActorTaskOwner>& owners, entity::EntityManager& store,
                            const CaptureChildMutation& mutation, CaptorCallback& captor,
                            const SpecializedActorTaskFamilyTable& families) {
  const std::uint32_t id = mutation.child_id;
  const EntityOwners found = find_entity_owners(owners, id);
  if (found.first_delivered) {
    if (!delivered_type9_contact_authenticates(owners[*found.first], store)) {
      return stop("delivered peasant contact allocation");
    }
    return delivered_type9_contact::run_unwrapped(owners, *found.first_delivered, id,
                                                  [&](std::vector<SpecializedActorTaskOwner>& alone) {
                                                    return mutate(alone, store, mutation, captor, families);
                                                  });
  }
  const auto child = actual_child(store, id, families);
  if (!child) return stop(child.error());
  // An authentic child without an owner is refused, since both paths need an index into the list.
  if (!found.first) return stop("capture child task custody");
  const CaptureChildKind kind = capture_child_kind(child_entity(store, id).entity_type);
  if (kind == CaptureChildKind::Peasant)
    return mutate_peasant(owners, store, mutation, captor, *child, *found.first, families);
  return mutate_carried(owners, store, mutation, captor, kind, *found.first, families);
}

// The list may shrink by one here, because an owner without a type 9 lease is dropped and not
// wrapped. An index held by the caller is therefore no longer reliable; both release paths return
// straight afterwards.
void retire_delivered_child(entity::EntityManager& store, std::vector<SpecializedActorTaskOwner>& owners,
                            std::size_t index) {
  if (index >= owners.size()) qel_core::fatal_stop("the delivered child's owner stays in the list");
  const std::uint32_t id = owners[index].entity_id();
  entity::Entity& child = child_entity(store, id);
  const std::uint32_t pending = entity::state_bit::DESTRUCTION_PENDING;
  // Marking and queueing happen together and only if the mark is not already known to be set, so a
  // child awaiting destruction is not queued a second time.
  if (!has(child.state_flags.value, pending) || !has(child.state_flags.known_mask, pending)) {
    child.state_flags.commit(entity::state_bit::DESTRUCTION_MARK_MASK, pending);
    store.queue_actor_deferred_destroy(id);
  }
  // The owner is moved out before the erase, because its lease and contents are still needed to
  // build the wrapper that goes back at the same index.
  SpecializedActorTaskOwner owner = std::move(owners[index]);
  owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(index));
  if (const auto lease = owner.type9_actor_lease()) {
    owners.insert(
        owners.begin() + static_cast<std::ptrdiff_t>(index),
        SpecializedActorTaskOwner::delivered_type9_contact(std::move(owner), lease->frame_token, lease->entity_id));
  }
}

}  // namespace capture

bool SpecializedActorTaskScheduler::capture_child_mutation_ready(const entity::EntityManager& store,
                                                                 std::uint32_t child_id,
                                                                 const SpecializedActorTaskFamilyTable& families) {
  return capture::ready(owners, store, child_id, families);
}

CaptureCustodyResult SpecializedActorTaskScheduler::mutate_capture_child(
    entity::EntityManager& store, const CaptureChildMutation& mutation, CaptorCallback& captor,
    const SpecializedActorTaskFamilyTable& families) {
  return capture::mutate(owners, store, mutation, captor, families);
}

void SpecializedActorTaskScheduler::finish_native_actor_attachment(std::uint32_t entity_id, bool attached) {
  // With attached false the list is left alone, so the actor keeps its owners after an attachment
  // that did not happen.
  if (attached) remove_entity_owners(owners, entity_id);
}

}  // namespace qel_game::specialized_actor_task_production
