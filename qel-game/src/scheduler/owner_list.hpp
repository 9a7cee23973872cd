#pragma once

// The scheduler's owner list: its owners in registration order, with an index
// from entity id to that entity's owners.
//
// Hits, contacts and deaths look up one actor's owners, remove them and append
// the actor's next owner, many times a frame, in lists of hundreds of owners.
// So the entity's owners are found through the index, and a removal leaves a
// dead slot in place instead of shifting everything behind it. The dead slots
// go, in one compaction that keeps the order of the rest, as soon as anyone
// looks at the list as a sequence (its size, a position, an iteration) or
// when they outnumber the live owners; a position therefore means what it
// means in a plain vector, and an erase done through the index is seen by the
// next look exactly as a vector's erase would be.
//
// Code that works on plain owner vectors (the pass's lists share those
// functions) borrows the list as one: the borrow compacts, and the index is
// built again from the vector at the next lookup, whatever the borrower did.
// A borrowed vector must not be held across a lookup or removal by entity.
//
// Editing an owner in place is fine as long as it keeps driving the same
// entity; replacing it with another entity's owner goes through the list's
// own operations (checked builds stop on a mismatch at the next lookup).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "qel_game/scheduler/owner.hpp"
#include "qel_game/scheduler/owner_chains.hpp"

namespace qel_game::specialized_actor_task_production {

class OwnerList;

// What an owner list lent lazily calls, once, to take the owners it was lent.
class OwnerListLender {
 public:
  virtual void fill(OwnerList& owners) = 0;

 protected:
  ~OwnerListLender() = default;
};

class OwnerList {
 public:
  using value_type = SpecializedActorTaskOwner;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = SpecializedActorTaskOwner&;
  using const_reference = const SpecializedActorTaskOwner&;
  using pointer = SpecializedActorTaskOwner*;
  using const_pointer = const SpecializedActorTaskOwner*;
  using iterator = SpecializedActorTaskOwner*;
  using const_iterator = const SpecializedActorTaskOwner*;

  OwnerList() = default;
  explicit OwnerList(std::vector<SpecializedActorTaskOwner> owners);
  OwnerList(std::initializer_list<SpecializedActorTaskOwner> owners)
      : OwnerList(std::vector<SpecializedActorTaskOwner>(owners)) {}
  OwnerList(const OwnerList& other);
  OwnerList(OwnerList&& other) noexcept;
  OwnerList& operator=(const OwnerList& other);
  OwnerList& operator=(OwnerList&& other) noexcept;
  OwnerList& operator=(std::vector<SpecializedActorTaskOwner> owners);
  OwnerList& operator=(std::initializer_list<SpecializedActorTaskOwner> owners) {
    return *this = std::vector<SpecializedActorTaskOwner>(owners);
  }
  ~OwnerList() = default;

  // The list as a sequence, dead slots gone.
  std::size_t size() const { return dense().size(); }
  bool empty() const {
    settle();
    return stale_ ? slots_.empty() : live_ == 0;
  }
  SpecializedActorTaskOwner& operator[](std::size_t at) { return dense()[at]; }
  const SpecializedActorTaskOwner& operator[](std::size_t at) const { return dense()[at]; }
  SpecializedActorTaskOwner& front() { return dense().front(); }
  const SpecializedActorTaskOwner& front() const { return dense().front(); }
  SpecializedActorTaskOwner& back() { return dense().back(); }
  const SpecializedActorTaskOwner& back() const { return dense().back(); }
  SpecializedActorTaskOwner* data() { return dense().data(); }
  const SpecializedActorTaskOwner* data() const { return dense().data(); }
  iterator begin() { return data(); }
  iterator end() {
    std::vector<SpecializedActorTaskOwner>& owners = dense();
    return owners.data() + owners.size();
  }
  const_iterator begin() const { return data(); }
  const_iterator end() const {
    const std::vector<SpecializedActorTaskOwner>& owners = dense();
    return owners.data() + owners.size();
  }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // Edits as on a vector.
  void push_back(SpecializedActorTaskOwner owner);
  void emplace_back(SpecializedActorTaskOwner owner) { push_back(std::move(owner)); }
  void pop_back();
  void clear();
  void reserve(std::size_t capacity);
  std::size_t capacity() const {
    settle();
    return slots_.capacity();
  }
  iterator erase(const_iterator at);
  iterator erase(const_iterator first, const_iterator last);
  iterator insert(const_iterator at, SpecializedActorTaskOwner owner);
  void swap(OwnerList& other) noexcept;
  // Removes every owner that `drop` picks, keeping the order of the rest;
  // how many went.
  template <class Drop>
  std::size_t erase_if(Drop&& drop) {
    ensure_index();
    std::size_t removed = 0;
    for (std::size_t at = 0; at < slots_.size(); ++at) {
      if (dead_at(at) || !drop(std::as_const(slots_[at]))) continue;
      kill(at);
      ++removed;
    }
    if (removed != 0) rebuild();
    return removed;
  }

  // The list lent as a plain vector (see the file's comment).
  operator std::vector<SpecializedActorTaskOwner>&();  // NOLINT(google-explicit-constructor)
  operator const std::vector<SpecializedActorTaskOwner>&() const { return dense(); }  // NOLINT
  // The owners themselves, in order; the list is left empty.
  std::vector<SpecializedActorTaskOwner> release();

  // Lookups by entity through the index; they never move an owner.
  SpecializedActorTaskOwner* first_of(std::uint32_t entity_id);
  const SpecializedActorTaskOwner* first_of(std::uint32_t entity_id) const;
  bool holds(std::uint32_t entity_id) const { return first_of(entity_id) != nullptr; }
  // Calls `visit` with each owner of the entity, in list order, until it
  // answers true; whether one did.
  template <class Visit>
  bool any_of(std::uint32_t entity_id, Visit&& visit) const {
    for (std::uint32_t at = first_slot(entity_id); at != NONE; at = next_same_[at]) {
      if (visit(std::as_const(slots_[at]))) return true;
    }
    return false;
  }
  template <class Visit>
  bool any_of_mut(std::uint32_t entity_id, Visit&& visit) {
    for (std::uint32_t at = first_slot(entity_id); at != NONE; at = next_same_[at]) {
      if (visit(slots_[at])) return true;
    }
    return false;
  }
  // Removes every owner of the entity; the others keep their order.
  void remove_owners_of(std::uint32_t entity_id);
  // Removes every owner of the entity and appends `owner` (an owner
  // registered again moves to the end).
  void install(SpecializedActorTaskOwner owner);

  // Lends the empty list the owners `lender` holds without taking them: the
  // first look at the list or change to it calls `lender.fill` first, so
  // that a borrower who never touches the list costs nothing. The lender
  // outlives the lending.
  void lend_lazily(OwnerListLender& lender);
  // Ends a lazy lending: true when nobody touched the list, which is then
  // still empty and the owners still with the lender.
  bool end_lazy_lending();

  // Checked builds: the index names exactly the live owners, each under its
  // own entity, in list order. A fatal stop when it does not.
  void check_index() const;

  friend bool operator==(const OwnerList& a, const OwnerList& b) { return a.dense() == b.dense(); }
  friend bool operator==(const OwnerList& a, const std::vector<SpecializedActorTaskOwner>& b) {
    return a.dense() == b;
  }

 private:
  static constexpr std::uint32_t NONE = owner_chains::NONE;
  // One entity's owners, linked through next_same_.
  using Chain = owner_chains::Chain;

  std::vector<SpecializedActorTaskOwner>& dense() const;
  // Takes the owners of a lazy lending, if one is pending.
  void settle() const {
    if (lender_ != nullptr) take_lent();
  }
  void take_lent() const;
  bool dead_at(std::size_t at) const { return dead_[at] != 0; }
  void kill(std::size_t at);
  // The index again from the slots; the dead slots dropped first.
  void rebuild() const;
  void ensure_index() const {
    settle();
    if (stale_) rebuild();
  }
  std::uint32_t first_slot(std::uint32_t entity_id) const;
  Chain* find_chain(std::uint32_t entity_id) const;
  Chain& chain_for(std::uint32_t entity_id) const;
  void link(std::uint32_t entity_id, std::uint32_t at) const;
  void reset_table(std::size_t owners) const;
  void check_chain(std::uint32_t entity_id) const;

  // Compaction and a borrow change these behind a const look.
  mutable std::vector<SpecializedActorTaskOwner> slots_;
  mutable std::vector<std::uint8_t> dead_;
  mutable std::vector<std::uint32_t> next_same_;
  mutable std::vector<Chain> chains_;  // a power of two in size, at most half used
  mutable std::size_t chains_used_ = 0;
  mutable std::size_t live_ = 0;
  // Lent as a vector since the index was last built.
  mutable bool stale_ = false;
  // The lender of a lazy lending not taken up yet.
  mutable OwnerListLender* lender_ = nullptr;
};

}  // namespace qel_game::specialized_actor_task_production
