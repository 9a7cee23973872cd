#include "qel_game/scheduler/owner_list.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/owner_chains.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

// A list this long or longer drops its dead slots when they outnumber the
// live owners, even while nobody looks at it as a sequence.
constexpr std::size_t COMPACTION_FLOOR = 64;

}  // namespace

// A list made from a vector builds its index at the first lookup: the pass
// hands its owners back whole every frame, and most frames look none up.
OwnerList::OwnerList(std::vector<SpecializedActorTaskOwner> owners) : slots_(std::move(owners)), stale_(true) {}

// A copy takes the owners of a lazy lending first, as every look does.
OwnerList::OwnerList(const OwnerList& other) : OwnerList() { *this = other; }

OwnerList::OwnerList(OwnerList&& other) noexcept : OwnerList() { swap(other); }

// An assigned list keeps its own buffers where they are large enough: the
// scheduler's list is assigned whole again and again, and its index would
// otherwise be allocated afresh at the next lookup each time.
OwnerList& OwnerList::operator=(const OwnerList& other) {
  if (this == &other) return *this;
  settle();
  other.settle();
  try {
    slots_ = other.slots_;
    dead_ = other.dead_;
    next_same_ = other.next_same_;
    chains_ = other.chains_;
  } catch (...) {
    clear();
    throw;
  }
  chains_used_ = other.chains_used_;
  live_ = other.live_;
  stale_ = other.stale_;
  return *this;
}

OwnerList& OwnerList::operator=(OwnerList&& other) noexcept {
  if (this != &other) {
    OwnerList taken(std::move(other));
    swap(taken);
  }
  return *this;
}

OwnerList& OwnerList::operator=(std::vector<SpecializedActorTaskOwner> owners) {
  // The index is built again at the first lookup, into the buffers it had.
  settle();
  slots_ = std::move(owners);
  stale_ = true;
  return *this;
}

void OwnerList::swap(OwnerList& other) noexcept {
  settle();
  other.settle();
  slots_.swap(other.slots_);
  dead_.swap(other.dead_);
  next_same_.swap(other.next_same_);
  chains_.swap(other.chains_);
  std::swap(chains_used_, other.chains_used_);
  std::swap(live_, other.live_);
  std::swap(stale_, other.stale_);
}

std::vector<SpecializedActorTaskOwner>& OwnerList::dense() const {
  settle();
#ifndef NDEBUG
  // Checked builds: a list lent as a plain vector is borrowed afresh after
  // the list's own operations; a borrow kept across them changes the slots
  // behind the dead marks.
  if (!stale_ && dead_.size() != slots_.size()) qel_core::fatal_stop("an owner list's dead marks follow its slots");
#endif
  // Dead slots go at once; the index waits for the next lookup, as after a
  // borrow: a list read whole between its removals and its lookups (the
  // pass's lending) would otherwise index every owner for nothing.
  if (!stale_ && live_ != slots_.size()) {
    drop_marked_owners(slots_, dead_);
    stale_ = true;
  }
  return slots_;
}

OwnerList::operator std::vector<SpecializedActorTaskOwner>&() {
  dense();
  stale_ = true;
  return slots_;
}

std::vector<SpecializedActorTaskOwner> OwnerList::release() {
  std::vector<SpecializedActorTaskOwner> owners = std::move(dense());
  clear();
  return owners;
}

void OwnerList::push_back(SpecializedActorTaskOwner owner) {
  settle();
  if (stale_) {
    slots_.push_back(std::move(owner));
    return;
  }
  if (slots_.size() >= COMPACTION_FLOOR && slots_.size() - live_ > live_) rebuild();
  const auto at = static_cast<std::uint32_t>(slots_.size());
  const std::uint32_t id = owner.entity_id();
  slots_.push_back(std::move(owner));
  dead_.push_back(0);
  next_same_.push_back(NONE);
  link(id, at);
  ++live_;
}

void OwnerList::pop_back() {
  std::vector<SpecializedActorTaskOwner>& owners = *this;
  owners.pop_back();
}

void OwnerList::clear() {
  settle();
  slots_.clear();
  dead_.clear();
  next_same_.clear();
  chains_.clear();
  chains_used_ = 0;
  live_ = 0;
  stale_ = false;
}

void OwnerList::reserve(std::size_t capacity) {
  settle();
  slots_.reserve(capacity);
  dead_.reserve(capacity);
  next_same_.reserve(capacity);
}

OwnerList::iterator OwnerList::erase(const_iterator at) { return erase(at, at + 1); }

OwnerList::iterator OwnerList::erase(const_iterator first, const_iterator last) {
  std::vector<SpecializedActorTaskOwner>& owners = *this;
  const auto from = first - owners.data();
  const auto to = last - owners.data();
  owners.erase(owners.begin() + from, owners.begin() + to);
  return owners.data() + from;
}

OwnerList::iterator OwnerList::insert(const_iterator at, SpecializedActorTaskOwner owner) {
  std::vector<SpecializedActorTaskOwner>& owners = *this;
  const auto position = at - owners.data();
  owners.insert(owners.begin() + position, std::move(owner));
  return owners.data() + position;
}

void OwnerList::kill(std::size_t at) {
  const SpecializedActorTaskOwner dropped = std::move(slots_[at]);
  dead_[at] = 1;
  next_same_[at] = NONE;
  --live_;
}

void drop_marked_owners(std::vector<SpecializedActorTaskOwner>& owners, std::span<const std::uint8_t> marked) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < owners.size(); ++at) {
    if (marked[at] != 0) continue;
    if (kept != at) owners[kept] = std::move(owners[at]);
    ++kept;
  }
  owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(kept), owners.end());
}

void OwnerList::rebuild() const {
  if (!stale_ && live_ != slots_.size()) drop_marked_owners(slots_, dead_);
  stale_ = false;
  live_ = slots_.size();
  dead_.assign(slots_.size(), 0);
  next_same_.assign(slots_.size(), NONE);
  reset_table(slots_.size());
  for (std::size_t at = 0; at < slots_.size(); ++at) link(slots_[at].entity_id(), static_cast<std::uint32_t>(at));
}

void OwnerList::reset_table(std::size_t owners) const {
  std::size_t size = 16;
  while (size < owners * 2) size *= 2;
  chains_.assign(size, Chain{});
  chains_used_ = 0;
}

OwnerList::Chain* OwnerList::find_chain(std::uint32_t entity_id) const {
  if (chains_.empty()) return nullptr;
  const std::size_t mask = chains_.size() - 1;
  for (std::size_t at = owner_chains::home_slot(entity_id, mask);; at = (at + 1) & mask) {
    Chain& chain = chains_[at];
    if (chain.used == 0) return nullptr;
    if (chain.id == entity_id) return &chain;
  }
}

OwnerList::Chain& OwnerList::chain_for(std::uint32_t entity_id) const {
  if (Chain* found = find_chain(entity_id)) return *found;
  if (chains_.empty() || (chains_used_ + 1) * 2 > chains_.size()) {
    // Chains left empty by removals are dropped on the way.
    std::vector<Chain> old;
    old.swap(chains_);
    std::size_t kept = 0;
    for (const Chain& chain : old) kept += (chain.used != 0 && chain.first != NONE) ? 1 : 0;
    reset_table(kept + 1);
    for (const Chain& chain : old) {
      if (chain.used == 0 || chain.first == NONE) continue;
      const std::size_t mask = chains_.size() - 1;
      std::size_t at = owner_chains::home_slot(chain.id, mask);
      while (chains_[at].used != 0) at = (at + 1) & mask;
      chains_[at] = chain;
      ++chains_used_;
    }
  }
  const std::size_t mask = chains_.size() - 1;
  std::size_t at = owner_chains::home_slot(entity_id, mask);
  while (chains_[at].used != 0) at = (at + 1) & mask;
  chains_[at] = Chain{entity_id, NONE, NONE, 1};
  ++chains_used_;
  return chains_[at];
}

void OwnerList::link(std::uint32_t entity_id, std::uint32_t at) const {
  Chain& chain = chain_for(entity_id);
  if (chain.first == NONE) {
    chain.first = at;
  } else {
    next_same_[chain.last] = at;
  }
  chain.last = at;
}

std::uint32_t OwnerList::first_slot(std::uint32_t entity_id) const {
  ensure_index();
#ifndef NDEBUG
  check_index();
#endif
  const Chain* chain = find_chain(entity_id);
  return chain != nullptr ? chain->first : NONE;
}

SpecializedActorTaskOwner* OwnerList::first_of(std::uint32_t entity_id) {
  const std::uint32_t at = first_slot(entity_id);
  return at != NONE ? &slots_[at] : nullptr;
}

const SpecializedActorTaskOwner* OwnerList::first_of(std::uint32_t entity_id) const {
  const std::uint32_t at = first_slot(entity_id);
  return at != NONE ? &slots_[at] : nullptr;
}

void OwnerList::remove_owners_of(std::uint32_t entity_id) {
  if (first_slot(entity_id) == NONE) return;
  Chain& chain = *find_chain(entity_id);
  for (std::uint32_t at = chain.first; at != NONE;) {
    const std::uint32_t next = next_same_[at];
    kill(at);
    at = next;
  }
  chain.first = NONE;
  chain.last = NONE;
}

void OwnerList::install(SpecializedActorTaskOwner owner) {
  remove_owners_of(owner.entity_id());
  push_back(std::move(owner));
}

void OwnerList::lend_lazily(OwnerListLender& lender) {
  if (!empty()) qel_core::fatal_stop("an owner list is lent lazily only when empty");
  lender_ = &lender;
}

bool OwnerList::end_lazy_lending() { return std::exchange(lender_, nullptr) != nullptr; }

void OwnerList::take_lent() const {
  OwnerListLender* lender = std::exchange(lender_, nullptr);
  lender->fill(const_cast<OwnerList&>(*this));
}

void OwnerList::check_index() const {
  settle();
  constexpr const char* BROKEN = "the owner index names every live owner under its own entity, in list order";
  if (stale_) return;
  if (dead_.size() != slots_.size() || next_same_.size() != slots_.size()) qel_core::fatal_stop(BROKEN);
  std::size_t live = 0;
  for (const std::uint8_t dead : dead_) live += dead == 0 ? 1 : 0;
  if (live != live_) qel_core::fatal_stop(BROKEN);
  std::size_t linked = 0;
  for (const Chain& chain : chains_) {
    if (chain.used == 0 || chain.first == NONE) continue;
    std::uint32_t previous = NONE;
    for (std::uint32_t at = chain.first; at != NONE; at = next_same_[at]) {
      if (at >= slots_.size() || dead_[at] != 0 || slots_[at].entity_id() != chain.id ||
          (previous != NONE && at <= previous)) {
        qel_core::fatal_stop(BROKEN);
      }
      previous = at;
      ++linked;
    }
    if (previous != chain.last) qel_core::fatal_stop(BROKEN);
  }
  // Each live slot sits in the one chain of its own id, so the chains hold
  // every live slot exactly when they hold as many.
  if (linked != live_) qel_core::fatal_stop(BROKEN);
}

}  // namespace qel_game::specialized_actor_task_production
