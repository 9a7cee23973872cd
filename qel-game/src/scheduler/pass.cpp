/*
 * Runs one frame's pass over the entity store, in store order, stepping each entity's hive
 * component and then its scheduler owner. The scheduler's owners move into `CurrentList`, which
 * hands them out by entity id. `take_up` keeps an owner, drops it or gives it to its family's
 * step, and owners kept for the next frame gather in `walk.next`. Steps can change the store, so
 * the walk finds its place again by id each time. At the end `finish_left_over` settles the owners
 * still in the list, and only then does `walk.next` become the scheduler's list.
 */
#include "qel_game/scheduler/pass.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/record_prefetch.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/delivered_type9_contact.hpp"
#include "qel_game/scheduler/hive_services.hpp"
#include "qel_game/scheduler/pass_walk.hpp"

namespace qel_game::specialized_actor_task_production {

namespace pass_detail {

// Hands out an id's owners one per call, in the order they were added. With owners for ids 5, 7,
// 5, the first call for 5 returns slot 0 and moves the chain to slot 2, the second returns slot 2,
// and the third returns null. A taken slot is only marked, so the indices in the other chains stay
// right until `open` drops it.
SpecializedActorTaskOwner* CurrentList::take(std::uint32_t entity_id) {
  Chain& chain = chain_of(entity_id);
  if (chain.used == 0 || chain.first == NONE) return nullptr;
  const std::uint32_t at = chain.first;
  chain.first = next_same_[at];
  taken_[at] = 1;
  ++taken_count_;
  return &owners_[at];
}

// The three vectors run in parallel, one entry per slot. The id is read before the move, and the
// slot is linked last because `link` may write its `next_same_` entry later on.
void CurrentList::push_back(SpecializedActorTaskOwner owner) {
  const auto at = static_cast<std::uint32_t>(owners_.size());
  const std::uint32_t id = owner.entity_id();
  owners_.push_back(std::move(owner));
  taken_.push_back(0);
  next_same_.push_back(NONE);
  link(id, at);
}

// Returns the id's chain or, if it has none, the unused slot where it belongs. The mask needs a
// power-of-two table, and the probe ends only because `link` keeps at least half the slots unused.
CurrentList::Chain& CurrentList::chain_of(std::uint32_t id) {
  const std::size_t mask = chains_.size() - 1;
  // Consecutive ids sit in neighbouring slots, visited in order as the walk
  // goes on.
  std::size_t at = owner_chains::home_slot(id, mask);
  while (chains_[at].used != 0 && chains_[at].id != id) at = (at + 1) & mask;
  return chains_[at];
}

// Slots depend on the mask, so every used chain is placed anew in the doubled table. Chains hold
// owner indices, not table positions, so they are copied as they are and `chains_used_` stays the
// same.
void CurrentList::grow() {
  std::vector<Chain> old(chains_.size() * 2);
  old.swap(chains_);
  for (const Chain& chain : old) {
    if (chain.used != 0) chain_of(chain.id) = chain;
  }
}

void CurrentList::link(std::uint32_t id, std::uint32_t at) {
  Chain* chain = &chain_of(id);
  if (chain->used == 0) {
    // A table of 16 takes eight different ids; the ninth gives 9 * 2 = 18 > 16 and doubles it.
    // `grow` replaces the table, so the chain has to be looked up again.
    if ((chains_used_ + 1) * 2 > chains_.size()) {
      grow();
      chain = &chain_of(id);
    }
    ++chains_used_;
    *chain = {id, at, at, 1};
  } else if (chain->first == NONE) {
    // The id's owners were all taken. `take` moves only `first`, so `last` still names a taken
    // slot and both ends must be set anew.
    chain->first = at;
    chain->last = at;
  } else {
    next_same_[chain->last] = at;
    chain->last = at;
  }
}

bool CurrentList::waiting(std::uint32_t entity_id) {
  const Chain& chain = chain_of(entity_id);
  return chain.used != 0 && chain.first != NONE;
}

// Lends out the bare list for direct changes, without the taken owners. The chains no longer match
// it afterwards, so `close` must run before the next `take`, `waiting` or `push_back`. The count
// goes up even when nothing is dropped, which tells `lent_owners_stand` that its remembered slots
// are void.
OwnerVector& CurrentList::open() {
  ++opens_;
  if (taken_count_ != 0) {
    drop_marked_owners(owners_, taken_);
    // With the count at zero, the `open` inside `close` doesn't apply old marks to a list that has
    // changed since.
    taken_count_ = 0;
  }
  return owners_;
}

void CurrentList::close() {
  open();
  taken_.assign(owners_.size(), 0);
  next_same_.assign(owners_.size(), NONE);
  // Twenty owners need at least 40 slots and get 64, so the `link` calls below never have to grow
  // the table.
  std::size_t size = 16;
  while (size < owners_.size() * 2) size *= 2;
  chains_.assign(size, Chain{});
  chains_used_ = 0;
  for (std::size_t i = 0; i < owners_.size(); ++i) link(owners_[i].entity_id(), static_cast<std::uint32_t>(i));
}

OwnerVector CurrentList::release() && {
  open();
  return std::move(owners_);
}

// Ids of the entities after the visited one, gathered on the first request of a visit and then
// kept. Entities that join or leave later in the same visit don't change the list. It is empty if
// the visited entity is gone.
std::span<const std::uint32_t> Walk::remaining() {
  if (!remaining_ready) {
    remaining_ids.clear();
    const auto entities = store.entities();
    const entity::Entity* visited = store.find_entity(visited_id);
    if (visited != nullptr) {
      for (std::size_t i = static_cast<std::size_t>(visited - entities.data()) + 1; i < entities.size(); ++i) {
        remaining_ids.push_back(entities[i].id);
      }
    }
    remaining_ready = true;
  }
  return remaining_ids;
}

// Records how far the owners are known to be in order, as the starting point for
// `lent_owners_stand`. If the walked entity is gone, the record stays reset and `known` is not
// set.
void Walk::note_sorted(std::optional<std::uint32_t> walked_id) {
  sorted = {};
  if (walked_id) {
    const entity::Entity* walked = store.find_entity(*walked_id);
    if (walked == nullptr) return;
    sorted.walked_to = static_cast<std::size_t>(walked - store.entities().data());
  }
  sorted.known = true;
  sorted.current_slots = current.slots();
  sorted.next_size = next.size();
  sorted.opens = current.opens();
  sorted.removals = store.removals();
}

// Tells whether `current` and `next` still fit the walk's place, looking only at what was added
// since the last record. Success moves the record forward; failure leaves it as it was.
bool Walk::lent_owners_stand(std::uint32_t ticked_id, bool dropping) {
  // Places kept from the last sorting hold while no entity left the store
  // and every id has one place.
  if (!sorted.known || current.opens() != sorted.opens || store.removals() != sorted.removals ||
      store.repeated_ids() != 0 || current.slots() < sorted.current_slots || next.size() < sorted.next_size) {
    return false;
  }
  const std::span<const entity::Entity> entities = store.entities();
  const entity::Entity* ticked = store.find_entity(ticked_id);
  if (ticked == nullptr) return false;
  const auto place = static_cast<std::size_t>(ticked - entities.data());
  // With `walked_to` at 4 and the ticked entity at place 6, only places 5 and 6 are checked.
  // Ticking the entity at place 4 again counts as going back.
  const std::size_t from = sorted.walked_to == SortedOwners::NONE ? 0 : sorted.walked_to + 1;
  if (place < from) return false;  // the walk went back
  const auto walked = [&](std::uint32_t id) {
    const entity::Entity* e = store.find_entity(id);
    return e != nullptr && static_cast<std::size_t>(e - entities.data()) <= place;
  };
  // No owner waits for an entity the walk has passed since; the ticked
  // entity's own, dropped on the way back, among them.
  for (std::size_t at = from; at <= place; ++at) {
    if (current.waiting(entities[at].id)) return false;
  }
  // An untaken owner added for an entity already passed would not be reached by the walk.
  for (std::size_t at = sorted.current_slots; at < current.slots(); ++at) {
    const SpecializedActorTaskOwner* owner = current.untaken(at);
    if (owner != nullptr && walked(owner->entity_id())) return false;
  }
  // `next` may hold only owners of entities up to this place, and not the ticked entity's own when
  // it is being dropped. An id that is no longer in the store fails too.
  for (std::size_t at = sorted.next_size; at < next.size(); ++at) {
    const std::uint32_t id = next[at].entity_id();
    if ((dropping && id == ticked_id) || !walked(id)) return false;
  }
  sorted.walked_to = place;
  sorted.current_slots = current.slots();
  sorted.next_size = next.size();
  return true;
}

const qel_formats::terrain::TerrainGrid& Walk::strict_terrain(const char* message) const {
  const resource_cache::CacheLayer* level = inputs.resource_cache.level_layer();
  if (level == nullptr || !level->level.terrain) qel_core::fatal_stop(message);
  return *level->level.terrain;
}

}  // namespace pass_detail

namespace {

using pass_detail::OwnerVector;
using pass_detail::Walk;

constexpr const char* SURVIVES = "current allocation survives the task callback";

void register_type69_births(SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store) {
  std::vector<Type69Owner> births = std::move(store.pending_type69_births);
  store.pending_type69_births.clear();
  for (Type69Owner& birth : births) {
    // Clears out owners an earlier holder of this id may have left, so that the newborn's is the
    // id's only one.
    remove_entity_owners(scheduler.owners, birth.entity_id);
    scheduler.owners.push_back(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType69>(birth));
  }
}

// Runs the hive component of entity `id` and hands back the owners it bore.
std::vector<hive::HiveNativeBirth> hive_step(PassHiveContext& context, entity::EntityManager& store, std::uint32_t id,
                                             const ActorTaskPassInputs& inputs,
                                             gameplay_notifications::GameplayNotifications& notifications,
                                             SpecializedActorTaskScheduler& scheduler,
                                             SpecializedActorTaskProductionPass& result) {
  // The writer is dereferenced below, so a hive context without one stops the program.
  if (context.infection_writer == nullptr) qel_core::fatal_stop("the hive step writes infection through its level");
  hive::ShippedHiveServices shipped;
  hive::HiveServices& services = context.services != nullptr ? *context.services : shipped;
  hive::HiveTickResult tick = hive::tick_hive_component({
      .store = store,
      .hive_id = id,
      .resource_cache = inputs.resource_cache,
      .world_fx = inputs.world_fx,
      .hive_context = context.context,
      .notifications = notifications,
      .frame_micros = inputs.frame_micros,
      .tick = inputs.tick,
      .quiet = inputs.quiet,
      .birth_row_selector = static_cast<std::uint8_t>(inputs.birth_row_selector ? 1 : 0),
      .services = services,
      .infection_writer = *context.infection_writer,
  });
  result.terrain_changed = result.terrain_changed || tick.infection_changed;
  scheduler.record_hive_diagnostics(tick.diagnostics);
  // The births are not registered here. During a walk the caller adds them to `current`; without
  // one they go straight to the scheduler.
  return std::move(tick.births);
}

// Step 4: a level the walk cannot run in. Only the hives run.
SpecializedActorTaskProductionPass hives_without_walk(SpecializedActorTaskProductionBlock block,
                                                      SpecializedActorTaskScheduler& scheduler,
                                                      entity::EntityManager& store, const ActorTaskPassInputs& inputs,
                                                      gameplay_notifications::GameplayNotifications& notifications) {
  SpecializedActorTaskProductionPass pass = SpecializedActorTaskProductionPass::blocked(block);
  if (inputs.hive_context == nullptr) return pass;
  // The ids are gathered first because a hive's step may change the store while it would be
  // iterated.
  std::vector<std::uint32_t> hives;
  for (const entity::Entity& e : store.entities()) {
    if (e.radial_emitter) hives.push_back(e.id);
  }
  for (const std::uint32_t id : hives) {
    for (hive::HiveNativeBirth& birth :
         hive_step(*inputs.hive_context, store, id, inputs, notifications, scheduler, pass)) {
      scheduler.owners.push_back(std::move(birth.owner));
    }
  }
  return pass;
}

// Steps 12 and the mended early end of step 6: what becomes of the owners the
// walk did not take up.
void finish_left_over(Walk& walk, bool ended_early) {
  OwnerVector left = std::move(walk.current).release();
  OwnerVector carried;
  for (SpecializedActorTaskOwner& owner : left) {
    const std::uint32_t id = owner.entity_id();
    // A delivered contact still here goes without an outcome, unlike the other drops.
    if (owner.delivered_contact() != nullptr) continue;
    if (const NativeContactPrefix* prefix = owner.contact_prefix()) {
      walk.record(SpecializedActorTaskProductionOutcome::native_contact_prefix_blocked(id, prefix->family));
      walk.next.push_back(std::move(owner));
      continue;
    }
    // A walk cut short leaves the actors it did not reach with their owners
    // for the next frame; only the owners of entities that are gone drop.
    if (ended_early && walk.store.find_entity(id) != nullptr) {
      carried.push_back(std::move(owner));
      continue;
    }
    // After a full walk this also drops owners of live entities that were not taken up, such as
    // those of network bodies, which the walk skips.
    walk.record(SpecializedActorTaskProductionOutcome::dropped(owner.family(), id));
  }
  for (SpecializedActorTaskOwner& owner : carried) walk.next.push_back(std::move(owner));
}

// Takes at most one owner per visit. A taken owner no longer counts as left over, so one that
// isn't moved on to `next` is gone after this pass.
void take_up(Walk& walk, std::uint32_t id) {
  SpecializedActorTaskOwner* owner = walk.current.take(id);
  if (owner == nullptr) return;
  if (owner->delivered_contact() != nullptr) {
    if (delivered_type9_contact_authenticates(*owner, walk.store)) walk.next.push_back(std::move(*owner));
    return;
  }
  if (const NativeContactPrefix* prefix = owner->contact_prefix()) {
    walk.record(SpecializedActorTaskProductionOutcome::native_contact_prefix_blocked(id, prefix->family));
    walk.next.push_back(std::move(*owner));
    return;
  }
  walk.family_step(*owner);
}

}  // namespace

SpecializedActorTaskProductionPass tick_with_random(SpecializedActorTaskScheduler& scheduler,
                                                    entity::EntityManager& store, const ActorTaskPassInputs& inputs,
                                                    gameplay_notifications::GameplayNotifications& notifications,
                                                    const SpecializedActorTaskFamilyTable& families) {
  // Births are registered before the early return below, so a newborn's owner alone is enough to
  // make the pass run.
  register_type69_births(scheduler, store);
  scheduler.register_pending_entity_weapon_births(store);

  // Hives need no owner, so an empty list ends the pass only when there is no hive context.
  if (inputs.hive_context == nullptr && scheduler.owners.empty()) return {};

  const resource_cache::CacheLayer* level = inputs.resource_cache.level_layer();
  if (level == nullptr || !level->level.terrain) {
    return hives_without_walk(SpecializedActorTaskProductionBlock::CurrentLevelTerrainUnavailable, scheduler, store,
                              inputs, notifications);
  }
  if (!level->level.level_desc) {
    return hives_without_walk(SpecializedActorTaskProductionBlock::CurrentLevelCollisionContextUnavailable, scheduler,
                              store, inputs, notifications);
  }

  const std::size_t capacity = scheduler.owners.size();
  OwnerVector owners;
  owners.swap(scheduler.owners);
  Walk walk{scheduler,
            store,
            inputs,
            notifications,
            families,
            &*level->level.terrain,
            pass_detail::CurrentList(std::move(owners))};
  walk.tick_context = pass_detail::tick_context_of(inputs, notifications, walk.terrain, scheduler.tick_storage);
  walk.level = PassLevel(inputs.resource_cache);
  // The context points into `walk` itself, so `walk` must stay where it is from here on.
  walk.tick_context.level = &walk.level;
  walk.next.reserve(capacity);
  walk.result.outcomes.reserve(capacity);
  walk.note_sorted(std::nullopt);

  bool ended_early = false;
  std::optional<std::uint32_t> previous;
  while (true) {
    std::size_t position = 0;
    if (previous) {
      const entity::Entity* found = store.find_entity(*previous);
      if (found == nullptr) {
        fmt::print(stderr,
                   "actor{}: current allocation removed before13500 successor read; remaining callbacks skipped\n",
                   *previous);
        ended_early = true;
        break;
      }
      // If the last entity stood at place 4 and one before it has left, it is now found at 3 and
      // the walk goes on at 4 without skipping anyone.
      position = static_cast<std::size_t>(found - store.entities().data()) + 1;
    }
    // The size is read anew each round, so entities appended during the walk are visited in this
    // pass too.
    if (position >= store.entities().size()) break;
    const entity::Entity& chosen = store.entities()[position];
    // The next actors' records are on their way while this one steps: the
    // one after next, and the blocks of the next, whose record came a step ago.
    entity::prefetch_record(store.entities(), position + 2);
    entity::prefetch_record_blocks(store.entities(), position + 1);
    // The id is copied because `chosen` refers into the store, which the hive step may change.
    const std::uint32_t id = chosen.id;
    // Set before the network-body skip; otherwise the loop would choose the same entity forever.
    previous = id;
    if (chosen.network_body) continue;

    if (inputs.hive_context != nullptr && chosen.radial_emitter) {
      for (hive::HiveNativeBirth& birth :
           hive_step(*inputs.hive_context, store, id, inputs, notifications, scheduler, walk.result)) {
        // A newborn that stands after the hive in the store can be taken up in this same pass.
        walk.current.push_back(std::move(birth.owner));
      }
      if (store.entities().empty()) qel_core::fatal_stop(SURVIVES);
      // Only the hive step can have removed the entity since it was chosen.
      if (store.find_entity(id) == nullptr) qel_core::fatal_stop(SURVIVES);
    }

    walk.visited_id = id;
    walk.remaining_ready = false;
    take_up(walk, id);
  }

  finish_left_over(walk, ended_early);
  // Replaces whatever the scheduler's list holds, so during the walk an owner lasts only if it is
  // put in `current` or `next`.
  scheduler.owners = std::move(walk.next);
  return std::move(walk.result);
}

}  // namespace qel_game::specialized_actor_task_production
