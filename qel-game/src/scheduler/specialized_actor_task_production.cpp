/*
 * Holds the scheduler's owner lookups, the removal helpers, the checked register_owner and the
 * debug texts for two error types. An entity may have several owners in the list, so the walks
 * report the first one, the first delivered wrapper and whether any owner is parked. Lookups and
 * removals come in one variant for the scheduler's OwnerList and one for plain contiguous storage.
 * Positions are distances from the front of the list and hold only until the list changes.
 */
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

#include <algorithm>

#include "qel_core/debug_form.hpp"

namespace qel_game::specialized_actor_task_production {

// The registration tests compare this text literally, so field names and their order are part of
// what they check.
std::string debug_text(const SpecializedActorTaskRegistrationConflict& conflict) {
  return qel_core::DebugStruct("SpecializedActorTaskRegistrationConflict")
      .field("entity_id", conflict.entity_id)
      .field("existing", conflict.existing)
      .field("attempted", conflict.attempted)
      .finish();
}

std::string debug_text(const OrdinaryType9SelectedLoadAdoptionError& error) {
  using Kind = OrdinaryType9SelectedLoadAdoptionError::Kind;
  // Also the name printed for a kind value that none of the cases matches.
  const char* name = "OwnerAuthenticationFailed";
  switch (error.kind) {
    case Kind::RegisteredEntityConflict:
      name = "RegisteredEntityConflict";
      break;
    case Kind::OwnerAuthenticationFailed:
      name = "OwnerAuthenticationFailed";
      break;
    case Kind::ActorUnavailable:
      name = "ActorUnavailable";
      break;
  }
  return qel_core::DebugStruct(name).field("entity_id", error.entity_id).finish();
}

namespace {

// The position of the first owner at or after `from` that drives the entity;
// the list's size when none does. The lookups' cost is this walk over long
// lists, so it compares four kept ids at a time.
std::size_t next_owner_of(std::span<const SpecializedActorTaskOwner> owners, std::uint32_t entity_id,
                          std::size_t from) {
  std::size_t i = from;
  // Steps over whole blocks without a match. With 10 owners and a start at 1 it tests positions 1
  // to 4 and 5 to 8, leaving 9 to the loop below.
  for (; i + 4 <= owners.size(); i += 4) {
    const auto hit = [&](std::size_t k) { return static_cast<unsigned>(owners[k].entity_id() == entity_id); };
    // Says only that the block has a match; i stays at the block's start so that the next loop
    // finds the exact, lowest position.
    if ((hit(i) | hit(i + 1) | hit(i + 2) | hit(i + 3)) != 0) break;
  }
  for (; i < owners.size(); ++i) {
    if (owners[i].entity_id() == entity_id) return i;
  }
  return owners.size();
}

}  // namespace

std::optional<std::size_t> SpecializedActorTaskScheduler::owner_index(std::uint32_t entity_id) const {
  // A position counts the live owners before it: the list drops its dead
  // slots first.
  const SpecializedActorTaskOwner* front = owners.data();
  const SpecializedActorTaskOwner* first = owners.first_of(entity_id);
  if (first == nullptr) return std::nullopt;
  return static_cast<std::size_t>(first - front);
}

namespace {

// Counts in the entity's owner `o`, found at position `at`.
void note_entity_owner(EntityOwners& found, const SpecializedActorTaskOwner& o, std::size_t at) {
  // Expects owners in list order, since the first position noted is kept. The parked flag, once
  // set, stays set.
  if (!found.first) found.first = at;
  if (!found.first_delivered && o.delivered_contact() != nullptr) found.first_delivered = at;
  if (o.contact_prefix() != nullptr) found.parked = true;
}

}  // namespace

EntityOwners find_entity_owners(std::span<const SpecializedActorTaskOwner> owners, std::uint32_t entity_id) {
  EntityOwners found;
  for (std::size_t i = next_owner_of(owners, entity_id, 0); i < owners.size();
       i = next_owner_of(owners, entity_id, i + 1)) {
    note_entity_owner(found, owners[i], i);
  }
  return found;
}

EntityOwners find_entity_owners(const OwnerList& owners, std::uint32_t entity_id) {
  EntityOwners found;
  const SpecializedActorTaskOwner* front = owners.data();
  // Returning false keeps the walk going past each match, so later owners are counted too.
  owners.any_of(entity_id, [&](const SpecializedActorTaskOwner& o) {
    note_entity_owner(found, o, static_cast<std::size_t>(&o - front));
    return false;
  });
  return found;
}

void remove_entity_owners(OwnerList& owners, std::uint32_t entity_id, std::size_t from) {
  // From the front, position plays no part and the list's own removal by id does the work.
  if (from == 0) {
    owners.remove_owners_of(entity_id);
    return;
  }
  const SpecializedActorTaskOwner* front = owners.data();
  owners.erase_if([&](const SpecializedActorTaskOwner& o) {
    return o.entity_id() == entity_id && static_cast<std::size_t>(&o - front) >= from;
  });
}

void remove_entity_owners(std::vector<SpecializedActorTaskOwner>& owners, std::uint32_t entity_id, std::size_t from) {
  // Clamping makes a start beyond the end a no-op. For ids 7, 3, 7, 9 and a start of 1, the first
  // hit is position 2 and the result is 7, 3, 9.
  const std::size_t first = next_owner_of(owners, entity_id, std::min(from, owners.size()));
  if (first == owners.size()) return;
  owners.erase(std::remove_if(owners.begin() + static_cast<std::ptrdiff_t>(first), owners.end(),
                              [entity_id](const SpecializedActorTaskOwner& o) { return o.entity_id() == entity_id; }),
               owners.end());
}

const SpecializedActorTaskOwner* SpecializedActorTaskScheduler::find_owner(std::uint32_t entity_id) const {
  // Through the position: reading the list as a sequence drops its dead
  // slots first, so a later read does not move the owner found.
  const auto at = owner_index(entity_id);
  return at ? &owners[*at] : nullptr;
}

// Appends, replaces in place or refuses, judged by the entity's first owner alone. A refusal
// leaves the list unchanged and returns the owner with the conflict.
SpecializedActorTaskRegistration SpecializedActorTaskScheduler::register_owner(SpecializedActorTaskOwner owner) {
  // Id and family are read up front because the owner is moved away before the conflict is filled
  // in.
  const std::uint32_t id = owner.entity_id();
  const SpecializedActorTaskFamily family = owner.family();
  SpecializedActorTaskOwner* first = owners.first_of(id);
  if (first == nullptr) {
    owners.push_back(std::move(owner));
    return std::optional<SpecializedActorTaskOwner>{};
  }
  SpecializedActorTaskOwner& existing = *first;
  if (existing.family() != family || existing.contact_prefix() != nullptr) {
    return std::unexpected(SpecializedActorTaskRegistrationFailure<SpecializedActorTaskOwner>{
        std::move(owner), {id, existing.family(), family}});
  }
  // The old owner must be moved out before its slot is overwritten.
  std::optional<SpecializedActorTaskOwner> previous(std::move(existing));
  existing = std::move(owner);
  return previous;
}

// Both possession records go together with the owners, so neither outlasts the list.
void SpecializedActorTaskScheduler::clear_after_manager_reset() {
  owners.clear();
  possession.reset();
  released_possession.reset();
}

}  // namespace qel_game::specialized_actor_task_production
