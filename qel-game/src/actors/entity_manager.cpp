#include "qel_game/actors/entity_manager.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/place_writes.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;

bool contains(std::span<const std::uint32_t> ids, std::uint32_t id) { return std::ranges::find(ids, id) != ids.end(); }

void push_unique(std::vector<std::uint32_t>& queue, std::uint32_t id) {
  if (!contains(queue, id)) queue.push_back(id);
}

// Membership in a set of ids: a plain scan for the few ids of a frame, a
// sorted copy when a caller removes many at once.
class IdSet {
 public:
  explicit IdSet(std::span<const std::uint32_t> ids) : ids_(ids) {
    if (ids.size() > kScanLimit) {
      sorted_.assign(ids.begin(), ids.end());
      std::ranges::sort(sorted_);
    }
  }
  bool contains(std::uint32_t id) const {
    return sorted_.empty() ? entity::contains(ids_, id) : std::ranges::binary_search(sorted_, id);
  }

 private:
  static constexpr std::size_t kScanLimit = 32;
  std::span<const std::uint32_t> ids_;
  std::vector<std::uint32_t> sorted_;
};

template <class Range, class Key>
void erase_keyed(Range& records, const IdSet& ids, Key key) {
  std::erase_if(records, [&](const auto& record) { return ids.contains(key(record)); });
}

void erase_ids(std::vector<std::uint32_t>& list, const IdSet& ids) {
  std::erase_if(list, [&](std::uint32_t id) { return ids.contains(id); });
}

#ifndef NDEBUG
// The first entity with `id` in store order: what every lookup must answer.
const Entity* scan_for_id(std::span<const Entity> entities, std::uint32_t id) {
  for (const Entity& e : entities) {
    if (e.id == id) return &e;
  }
  return nullptr;
}
#endif

}  // namespace

void EntityManager::IdIndex::note_appended(std::uint32_t id, std::uint32_t position) {
  // At most half full, so every probe meets an empty bucket.
  if (2 * (used_ + 1) > buckets_.size()) grow();
  for (std::size_t at = home(id);; at = (at + 1) & (buckets_.size() - 1)) {
    Bucket& b = buckets_[at];
    if (b.position == ABSENT) {
      b = {id, position};
      ++used_;
      return;
    }
    if (b.id == id) return;  // the first match counts
  }
}

void EntityManager::IdIndex::grow() {
  std::vector<Bucket> old =
      std::exchange(buckets_, std::vector<Bucket>(std::max<std::size_t>(64, 2 * buckets_.size())));
  used_ = 0;
  for (const Bucket& b : old) {
    if (b.position != ABSENT) note_appended(b.id, b.position);
  }
}

void EntityManager::IdIndex::rebuild(std::span<const Entity> entities) {
  std::ranges::fill(buckets_, Bucket{});
  used_ = 0;
  for (std::size_t i = 0; i < entities.size(); ++i) note_appended(entities[i].id, static_cast<std::uint32_t>(i));
}

namespace {

// Every store's span, linked; a store may be filled on one thread while
// another plays, so the list and the words it leads to are kept under one
// lock. Only a change to whether a box in a stated span holds a block
// takes it.
std::mutex spans_lock;
StoredFamilyWordSpan* spans_head = nullptr;
// The lowest and highest address the linked spans cover, written under the
// lock whenever a span is linked, moved or withdrawn. Each bound always
// includes every linked span: a thread that reads them after it stated its
// own store's span (or after the store was handed to it) reads that
// statement or a later one, so an object it finds outside them is in none of
// its stores, and its box writes no word without taking the lock. (Most
// writes outside a store are entities moved on their way in or out.)
std::atomic<std::uintptr_t> lowest_stated{UINTPTR_MAX};
std::atomic<std::uintptr_t> highest_stated{0};

void restate_bounds() {
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (const StoredFamilyWordSpan* span = spans_head; span != nullptr; span = span->next) {
    low = std::min(low, span->first);
    high = std::max(high, span->first + span->count * sizeof(Entity));
  }
  lowest_stated.store(low, std::memory_order_relaxed);
  highest_stated.store(high, std::memory_order_relaxed);
}

void unlink(StoredFamilyWordSpan& span) {
  if (!span.linked) return;
  if (span.previous != nullptr) {
    span.previous->next = span.next;
  } else {
    spans_head = span.next;
  }
  if (span.next != nullptr) span.next->previous = span.previous;
  span.previous = nullptr;
  span.next = nullptr;
  span.linked = false;
}

}  // namespace

void stored_family_words::keep(const void* member, std::uint64_t bit, bool carried) noexcept {
  // Compared as addresses: a member of the store's entity `i` lies in the
  // `i`th record from the first, whatever the record's layout.
  const auto at = reinterpret_cast<std::uintptr_t>(member);
  if (at < lowest_stated.load(std::memory_order_relaxed) || at >= highest_stated.load(std::memory_order_relaxed)) {
    return;
  }
  const std::scoped_lock lock(spans_lock);
  for (const StoredFamilyWordSpan* span = spans_head; span != nullptr; span = span->next) {
    if (at < span->first) continue;
    const std::uintptr_t i = (at - span->first) / sizeof(Entity);
    if (i >= span->count) continue;
    std::uint64_t& word = span->words[i];
    word = carried ? word | bit : word & ~bit;
    return;
  }
}

void StoredEntities::state_span() noexcept {
  const std::size_t count = std::min(entities_.capacity(), families_.size());
  // Only the store itself writes where its span lies, so it reads that back
  // without the lock: a statement that changes nothing does not take it.
  if (span_.linked && span_.first == reinterpret_cast<std::uintptr_t>(entities_.data()) && span_.count == count &&
      span_.words == families_.data()) {
    return;
  }
  const std::scoped_lock lock(spans_lock);
  if (count == 0) {
    unlink(span_);
  } else {
    span_.first = reinterpret_cast<std::uintptr_t>(entities_.data());
    span_.count = count;
    span_.words = families_.data();
    if (!span_.linked) {
      span_.next = spans_head;
      if (spans_head != nullptr) spans_head->previous = &span_;
      spans_head = &span_;
      span_.linked = true;
    }
  }
  restate_bounds();
}

void StoredEntities::withdraw_span() noexcept {
  const std::scoped_lock lock(spans_lock);
  unlink(span_);
  restate_bounds();
}

void StoredEntities::reserve(std::size_t count) {
  if (count <= entities_.capacity()) return;
  withdraw_span();  // as for an append that moves the entities
  try {
    entities_.reserve(count);
  } catch (...) {
    state_span();  // nothing moved
    throw;
  }
  raw_.reserve(count);
  bind_all();
}

void StoredEntities::push_back(Entity&& entity) {
  // Withdrawn first when the entities move: once they have, their old room
  // may be given to another store's entities on another thread.
  const bool moves = entities_.size() == entities_.capacity();
  if (moves) withdraw_span();
  const std::uint64_t* raw_before = raw_.data();
  try {
    entities_.push_back(std::move(entity));
  } catch (...) {
    state_span();  // nothing moved
    throw;
  }
  raw_.push_back(0);
  if (moves || raw_.data() != raw_before) {
    bind_all();
  } else {
    // In the room the span states, beside a word of its own: the span stands.
    bind(entities_.size() - 1);
  }
}

void StoredEntities::bind(std::size_t i) {
  EntityPosition& place = entities_[i].position;
  // Packed while the place is not bound: a bound place reads its word back.
  place.stored_raw_ = nullptr;
  raw_[i] = entities_[i].position_raw();
  place.stored_raw_ = &raw_[i];
  // The word may now stand for another entity than before.
  place_writes::note(&raw_[i]);
  families_[i] = family_word_of(entities_[i]);
}

void StoredEntities::bind_all() {
  raw_.resize(entities_.size());
  families_.resize(entities_.capacity());
  state_span();
  for (std::size_t i = 0; i < entities_.size(); ++i) bind(i);
}

void EntityManager::append_live_entity(Entity entity) {
  const auto position = static_cast<std::uint32_t>(entities_.size());
  const std::uint32_t id = entity.id;
  if (index_.position_of(id) != IdIndex::ABSENT) ++repeated_ids_;
  entities_.push_back(std::move(entity));
  index_.note_appended(id, position);
  beacon_walk_.note_appended(entities_.back(), position);
  capability_search_.note_appended(entities_.back());
}

void EntityManager::note_capability_written(std::uint32_t id) {
  const std::uint32_t position = index_.position_of(id);
  if (position == IdIndex::ABSENT) return;
  beacon_walk_.note_rewritten(entities_[position], position);
  capability_search_.note_rewritten(entities_[position], position);
}

void EntityManager::erase_entities(std::span<const std::uint32_t> ids) {
  const IdSet set(ids);
  if (const std::size_t removed = entities_.erase_if([&](const Entity& e) { return set.contains(e.id); });
      removed != 0) {
    removals_.add(removed);
    index_.rebuild(entities_);
    beacon_walk_.rebuild(entities_);
    capability_search_.rebuild(entities_);
  }
}

EntityManager EntityManager::fork_for_main_base_abort_transaction() const {
  try {
    return *this;
  } catch (const std::bad_alloc&) {
    qel_core::fatal_stop("entity store fork could not allocate its copy");
  }
}

#ifndef NDEBUG
void EntityManager::hold_lookup_to_scan(std::uint32_t id, const Entity* found) const {
  if (found != scan_for_id(entities_, id)) qel_core::fatal_stop("the entity id index disagrees with the store");
}

void EntityManager::hold_family_word_to_record(std::size_t position, std::uint64_t word) const {
  if (position >= entities_.size() || word != family_word_of(entities_[position])) {
    qel_core::fatal_stop("a stored family word disagrees with the blocks of its entity");
  }
}
#endif

void EntityManager::queue_actor_deferred_destroy(std::uint32_t id) { push_unique(actor_terminal_queue, id); }

void EntityManager::forget_ids(std::span<const std::uint32_t> ids) {
  const IdSet set(ids);
  if (dying_player_id && set.contains(*dying_player_id)) dying_player_id.reset();
  std::erase_if(class0_runtimes, [&](const auto& entry) { return set.contains(entry.first); });
  erase_ids(radial_watch_ids, set);
  erase_keyed(initial_people_records, set, [](const InitialPersonRecord& r) { return r.entity_id; });
  erase_ids(power_up_destroy_queue, set);
  erase_ids(main_base_conversion_queue, set);
  erase_ids(factory_scientist_queue, set);
  erase_ids(actor_terminal_queue, set);
  erase_keyed(factory_converted_outputs, set, [](const FactoryConvertedOutputRecord& r) { return r.entity_id; });
  erase_keyed(factory_output_materialisers, set, [](const FactoryMaterialiserRecord& r) { return r.entity_id; });
  // A link whose materialiser or cargo is gone leads nowhere.
  std::erase_if(materialiser_links, [&](const MaterialiserLink& link) {
    return set.contains(link.materialiser_id) || set.contains(link.cargo_id);
  });
}

void EntityManager::remove_queued_destroys() {
  for (std::vector<std::uint32_t>* queue :
       {&power_up_destroy_queue, &main_base_conversion_queue, &factory_scientist_queue}) {
    const std::vector<std::uint32_t> copy = *queue;  // the removal edits the queue itself
    remove_live_entity_ids(copy);
  }
}

void EntityManager::remove_live_entity_ids(std::span<const std::uint32_t> ids) {
  if (ids.empty()) return;
  erase_entities(ids);
  forget_ids(ids);
}

std::vector<std::uint32_t> EntityManager::cleanup_pending_actor_deferred_destroys() {
  // Most frames queue no destruction: nothing to walk the store for.
  if (actor_terminal_queue.empty()) return {};
  std::vector<std::uint32_t> result;
  std::vector<std::uint32_t> snapshot;
  std::vector<std::uint32_t> removed;
  while (!entities_.empty()) {
    snapshot.clear();
    for (const Entity& e : entities_) snapshot.push_back(e.id);
    // Entities removed in this pass leave the vector together at its end; until
    // then lookups treat their ids as gone, which is what removing them one by
    // one would show.
    removed.clear();
    const auto present = [&](std::uint32_t id) -> Entity* { return contains(removed, id) ? nullptr : find_entity(id); };

    for (const std::uint32_t b : snapshot) {
      if (!contains(actor_terminal_queue, b)) continue;

      // A materialiser going away releases its rows: each child that is
      // waiting for it (destruction known, not yet marked) is marked and queued.
      const auto proxy = std::ranges::find_if(
          entities_, [&](const Entity& e) { return e.id == b && e.entity_type == entity_type::MATERIALISER; });
      if (proxy != entities_.end() && !contains(removed, b)) {
        const auto* rows = proxy->sub_j_runtime.known_value();
        if (rows != nullptr && *rows && !(*rows)->ids.empty()) {
          const std::vector<std::uint32_t> children = (*rows)->ids;
          Entity* owner = present(b);
          if (owner == nullptr) qel_core::fatal_stop("the Type-93 proxy remains live during component teardown");
          auto* owner_rows = owner->sub_j_runtime.known_value();
          if (owner_rows == nullptr || !*owner_rows) {
            qel_core::fatal_stop(
                "internal error: entered unreachable code: the authoritative Type-93 rows were just copied");
          }
          (*owner_rows)->ids.clear();
          for (const std::uint32_t f : children) {
            const Entity* child = present(f);
            if (child == nullptr) continue;
            const RetailStateWord& flags = child->state_flags;
            if ((flags.known_mask & state_bit::DESTRUCTION_PENDING) == 0 ||
                (flags.value & state_bit::DESTRUCTION_PENDING) != 0) {
              continue;
            }
            Entity* marked = present(f);
            if (marked == nullptr) qel_core::fatal_stop("the just-authenticated Type-93 child remains live");
            marked->state_flags.commit(state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
            push_unique(actor_terminal_queue, f);
          }
        }
      }

      removed.push_back(b);
      forget_ids(std::span(&b, 1));
      result.push_back(b);
    }
    if (removed.empty()) break;
    erase_entities(removed);
  }
  std::erase_if(actor_terminal_queue, [&](std::uint32_t id) { return find_entity(id) == nullptr; });
  return result;
}

void EntityManager::queue_power_up_destroys(std::span<const std::uint32_t> excluded) {
  for (Entity& e : entities_) {
    if (e.entity_type != entity_type::POWER_UP || contains(excluded, e.id)) continue;
    queue_power_up_destroy_entity(e);
  }
}

void EntityManager::queue_power_up_destroy(std::uint32_t id) {
  Entity* e = find_entity(id);
  if (e != nullptr && e->entity_type == entity_type::POWER_UP) queue_power_up_destroy_entity(*e);
}

void EntityManager::queue_power_up_destroy_entity(Entity& e) {
  if (contains(power_up_destroy_queue, e.id)) return;
  e.state_flags.commit(state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
  power_up_destroy_queue.push_back(e.id);
}

bool EntityManager::is_power_up_destroy_pending(std::span<const std::uint32_t> queue, std::uint32_t id) {
  return contains(queue, id);
}

PlayerRemovalOutcome EntityManager::remove_player_and_attached_entities() {
  if (!player_id) return PlayerRemovalOutcome::NoPlayer;
  const Entity* player = find_entity(*player_id);
  if (player == nullptr) return PlayerRemovalOutcome::PlayerEntityMissing;
  const auto* attachments = player->sub_j_runtime.known_value();
  if (attachments == nullptr) return PlayerRemovalOutcome::AttachmentsUnresolved;

  std::vector<std::uint32_t> ids = {*player_id};
  if (*attachments) ids.insert(ids.end(), (*attachments)->ids.begin(), (*attachments)->ids.end());
  player_id.reset();
  remove_live_entity_ids(ids);
  beam_timer_ms = 0;
  std::erase_if(materialiser_links, [&](const MaterialiserLink& link) {
    return find_entity(link.materialiser_id) == nullptr && find_entity(link.cargo_id) == nullptr;
  });
  return PlayerRemovalOutcome::Removed;
}

EntityCensus EntityManager::fun_0042e210_bucket_counts(std::span<const Entity> entities) {
  constexpr std::size_t kFactoryBucket = 6;
  constexpr std::uint32_t kBucket13Mask = 0x200;
  EntityCensus census;
  const auto count = [&](std::size_t k) { census.buckets[k - 1] = fm::saturating_add(census.buckets[k - 1], 1); };
  for (const Entity& e : entities) {
    if (e.factory_production) {
      std::int32_t& factories = census.buckets[kFactoryBucket - 1];
      factories = fm::saturating_add(factories, e.factory_production->occupancy());
    }
    const std::uint32_t state = e.state_flags.value;
    if (state == 0 || (state & state_bit::DEAD) != 0) continue;
    for (std::size_t k = 1; k <= EntityCensus::BUCKET_MASKS.size(); ++k) {
      const std::uint32_t mask = EntityCensus::BUCKET_MASKS[k - 1];
      if ((e.capability_flags & mask) == mask) count(k);
    }
    if ((e.capability_flags & kBucket13Mask) != 0) count(13);
  }
  return census;
}

void EntityManager::advance_unclaimed_actor_animations(std::uint32_t elapsed_micros,
                                                       std::span<const AnimationClaim> claims) {
  for (Entity& e : entities_) {
    // An entity without an animation is passed over before anything else of
    // it is read.
    if (e.live != 1) continue;
    auto* animation = e.actor_animation_runtime.known_value();
    if (animation == nullptr || !*animation || e.network_body) continue;
    const std::uint64_t key = (std::uint64_t{animation_claim_stamp} << 32) + e.id;
    const bool claimed = std::ranges::any_of(
        claims, [&](const AnimationClaim& claim) { return claim.entity_id == e.id && claim.key == key; });
    if (claimed) continue;
    const std::uint16_t heading_word = hover::heading_word_from_radians(e.heading);
    actor_animation::ActorAnimationController& controller = **animation;
    if (controller.linked_handle || controller.special_mode != 0 || controller.forced_stop != 0) continue;
    controller.advance(elapsed_micros, heading_word, false);
  }
}

}  // namespace qel_game::entity
