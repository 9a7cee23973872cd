/*
 * Supplies the out-of-line parts of the owner handle: the recycling of the blocks its records live
 * in, the making of the two wrappers, and the questions about family and leases. Making an owner
 * takes a block from a per-thread list, or from the heap when that list is empty, and releasing an
 * owner puts its block on the list of the releasing thread. The questions look for a wrapper
 * first, then either answer from it, recurse into the held owner or read the family's own record.
 */
#include "qel_game/scheduler/owner.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <new>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

template <class Record>
concept CarriesFrameToken = requires(const Record& r) {
  { r.frame_token } -> std::convertible_to<std::uint64_t>;
};

// Every owner that parking or the type-9 lease reads carries its token.
template <std::size_t... F>
constexpr bool tokens_where_read(std::index_sequence<F...>) {
  return ((!(is_parkable(static_cast<SpecializedActorTaskFamily>(F)) ||
             carries_type9_lease(static_cast<SpecializedActorTaskFamily>(F))) ||
           CarriesFrameToken<std::tuple_element_t<F, FamilyOwnerRecords>>) &&
          ...);
}
// Without this check a parkable or type-9 family whose record lacks a token would still compile,
// and record_lease would quietly answer none for it.
static_assert(tokens_where_read(std::make_index_sequence<SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>{}),
              "the owner record of a parkable or type-9 family must carry its frame token");

// The {token, id} pair of a family record, when it has one.
std::optional<ActorLease> record_lease(const SpecializedActorTaskOwner::Storage& storage) {
  return std::visit(
      [](const auto& record) -> std::optional<ActorLease> {
        // The test must be `if constexpr`: a record without a token has no such member to name, so
        // that branch may not be compiled for it.
        if constexpr (CarriesFrameToken<std::remove_cvref_t<decltype(record)>>) {
          return ActorLease{record.frame_token, record.entity_id};
        } else {
          return std::nullopt;
        }
      },
      storage);
}

}  // namespace

namespace owner_detail {

namespace {

constexpr std::size_t RECORD_BLOCK_SIZE = sizeof(SpecializedActorTaskOwner::Storage);

// The list's link is written into the freed block's own first bytes, so a block can be on the list
// only once its record is destroyed.
struct KeptBlock {
  KeptBlock* next;
};
static_assert(RECORD_BLOCK_SIZE >= sizeof(KeptBlock));

// Trivially destructible, so that it stays usable while the thread's other
// objects are destroyed: an owner that outlives the thread's drain (one held
// by a static object, say) gives its block straight back to the heap.
struct KeptBlocks {
  KeptBlock* first = nullptr;
  std::size_t count = 0;
  bool drained = false;
};
thread_local KeptBlocks kept;

// The block's bytes past its link are off limits while it is kept: a stale
// owner that touches its record then is a use after free.
void seal(KeptBlock* block) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(KeptBlock), RECORD_BLOCK_SIZE - sizeof(KeptBlock));
#else
  (void)block;
#endif
}
void unseal(KeptBlock* block) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(block, RECORD_BLOCK_SIZE);
#else
  (void)block;
#endif
}

struct Drain {
  ~Drain() {
    while (kept.first != nullptr) {
      KeptBlock* block = kept.first;
      // The link is read before the block is deleted. It can be read while the block is sealed,
      // because sealing leaves the link's bytes open.
      kept.first = block->next;
      unseal(block);
      ::operator delete(block);
    }
    kept.count = 0;
    // From here on take_record_block finds an empty list and uses the heap, and give_record_block
    // deletes at once.
    kept.drained = true;
  }
};

}  // namespace

// Hands out raw memory, last kept first: after blocks A and B are given back, the next call
// returns B and the count goes from 2 to 1. The caller constructs the record in it, so the block
// is unsealed before it leaves.
void* take_record_block() {
  if (kept.first == nullptr) return ::operator new(RECORD_BLOCK_SIZE);
  KeptBlock* block = kept.first;
  kept.first = block->next;
  --kept.count;
  unseal(block);
  return block;
}

void give_record_block(void* block) noexcept {
  if (kept.drained) {
    ::operator delete(block);
    return;
  }
  // The first block kept on a thread arms the drain at its end.
  thread_local Drain drain;
  (void)drain;
  auto* kept_block = ::new (block) KeptBlock{kept.first};
  kept.first = kept_block;
  ++kept.count;
  seal(kept_block);
}

std::size_t kept_record_blocks() { return kept.count; }

}  // namespace owner_detail

SpecializedActorTaskOwner SpecializedActorTaskOwner::delivered_type9_contact(SpecializedActorTaskOwner held,
                                                                           std::uint64_t frame_token,
                                                                           std::uint32_t entity_id) {
  return SpecializedActorTaskOwner(
      Storage(std::in_place_index<0>, DeliveredType9Contact{HeapCopy(std::move(held)), frame_token, entity_id}),
      entity_id);
}

SpecializedActorTaskOwner SpecializedActorTaskOwner::native_contact_prefix(SpecializedActorTaskOwner held,
                                                                         std::uint64_t frame_token,
                                                                         std::uint32_t entity_id) {
  // Looks at the outer layer of `held`. A moved-from owner passes here, since it has no record to
  // find, and is stopped by family() below.
  if (held.contact_prefix() != nullptr) qel_core::fatal_stop("a contact prefix never holds another prefix");
  // Read before the move, which leaves `held` without a record. The prefix keeps the result, so
  // family() need not open the held owner.
  const SpecializedActorTaskFamily family = held.family();
  return SpecializedActorTaskOwner(
      Storage(std::in_place_index<1>, NativeContactPrefix{HeapCopy(std::move(held)), frame_token, entity_id, family}),
      entity_id);
}

void SpecializedActorTaskOwner::check_kept_words() const {
  if (storage_ == nullptr) return;  // moved from
  const std::uint32_t held = std::visit([](const auto& v) -> std::uint32_t { return v.entity_id; }, *storage_);
  if (held != entity_id_) qel_core::fatal_stop("an owner's kept entity id matches its record");
  if (storage_->index() != variant_) qel_core::fatal_stop("an owner's kept variant matches its record");
}

namespace {
constexpr const char* MOVED_FROM = "a moved-from owner holds no record, and so no family";
}  // namespace

// The null test comes first because a move leaves the old variant in place, and a moved-from owner
// would otherwise go on answering from it.
SpecializedActorTaskFamily SpecializedActorTaskOwner::family() const {
  if (storage_ == nullptr) qel_core::fatal_stop(MOVED_FROM);
#ifndef NDEBUG
  check_kept_words();
#endif
  if (const auto* delivered = delivered_contact()) return delivered->held->family();
  if (const auto* prefix = contact_prefix()) return prefix->family;
  // Wrappers have returned by now, so the variant is at least 2: variant 10 gives family 8,
  // OrdinaryType9Wander.
  return static_cast<SpecializedActorTaskFamily>(variant_ - FIRST_FAMILY_VARIANT);
}

std::optional<SpecializedActorTaskFamily> SpecializedActorTaskOwner::bare_family() const {
  if (storage_ == nullptr) qel_core::fatal_stop(MOVED_FROM);
#ifndef NDEBUG
  check_kept_words();
#endif
  if (is_wrapper()) return std::nullopt;
  return static_cast<SpecializedActorTaskFamily>(variant_ - FIRST_FAMILY_VARIANT);
}

// Answers with the innermost record's pair, not the wrapper's. A moved-from owner falls through to
// family(), which stops before the storage is dereferenced.
std::optional<ActorLease> SpecializedActorTaskOwner::type9_actor_lease() const {
  if (const auto* delivered = delivered_contact()) return delivered->held->type9_actor_lease();
  if (const auto* prefix = contact_prefix()) return prefix->held->type9_actor_lease();
  if (!carries_type9_lease(family())) return std::nullopt;
  return record_lease(*storage_);
}

std::string debug_text(const SpecializedActorTaskOwner& owner) {
  const auto wrapper = [&](std::string_view name, const auto& w) {
    return qel_core::DebugStruct(name)
        .field("entity_id", w.entity_id)
        .field("frame_token", w.frame_token)
        .field("held", qel_core::DebugVerbatim{debug_text(*w.held)})
        .finish();
  };
  if (const auto* delivered = owner.delivered_contact()) return wrapper("DeliveredType9Contact", *delivered);
  if (const auto* prefix = owner.contact_prefix()) return wrapper("NativeContactPrefix", *prefix);
  qel_core::DebugStruct text(debug_name(owner.family()));
  text.field("entity_id", owner.entity_id());
  if (const auto lease = record_lease(owner.storage())) text.field("frame_token", lease->frame_token);
  return text.finish();
}

// Stops at the outermost wrapper, unlike type9_actor_lease: for a prefix with token 3 and id 7
// over a type-9 record with token 5 and id 7, this gives {3, 7} and the other {5, 7}.
std::optional<ActorLease> SpecializedActorTaskOwner::parking_lease() const {
  if (const auto* delivered = delivered_contact()) return ActorLease{delivered->frame_token, delivered->entity_id};
  if (const auto* prefix = contact_prefix()) return ActorLease{prefix->frame_token, prefix->entity_id};
  if (!is_parkable(family())) return std::nullopt;
  return record_lease(*storage_);
}

}  // namespace qel_game::specialized_actor_task_production
