#pragma once

// The three-slot task owner every actor carries. It is the only place where an
// actor's running tasks live. Its central rule: a task that is replaced or
// cleared while its own callback runs keeps its wrapper until the callback has
// finished, while every later lookup already sees the task as gone.
//
// Calling order of one exact visit, as every task tick does it:
//   auto r = owner.begin_exact_visit_with(slot, id, visit);   // empty: not visited
//   ... work with *r; reach the state with exact_callback_state_mut(id, slot);
//   ... publish a replacement into the slot or clear it if the task is done;
//   owner.finish_exact_visit(id);   // false: the task was retired and is now gone

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel_core/change_stamp.hpp"
#include "qel_core/fatal.hpp"

namespace qel_game::actor_task_owner {

enum class ActorTaskSlot : std::uint8_t { Primary = 0, Secondary = 1, Tertiary = 2 };

// Slots are always visited and listed in this order.
inline constexpr std::array<ActorTaskSlot, 3> ACTOR_TASK_SLOTS = {ActorTaskSlot::Primary, ActorTaskSlot::Secondary,
                                                                  ActorTaskSlot::Tertiary};

// Issued per owner from 1 upwards, one per publication, never reused.
using ActorTaskId = std::uint64_t;

struct ActorTaskVisit {
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  ActorTaskId task_id = 0;
  friend bool operator==(const ActorTaskVisit&, const ActorTaskVisit&) = default;
};

// The visits of an actor's occupied slots, in slot order: one at most per
// slot, so never more than three. They are held in place rather than on the
// heap, since a person's record of its tasks is taken anew at every hand-over
// of its root task. A fourth visit names a slot the actor does not have: a
// fatal stop, never a visit silently lost.
class ActorTaskVisits {
 public:
  using value_type = ActorTaskVisit;
  using size_type = std::size_t;
  using iterator = ActorTaskVisit*;
  using const_iterator = const ActorTaskVisit*;
  static constexpr size_type CAPACITY = ACTOR_TASK_SLOTS.size();

  constexpr ActorTaskVisits() = default;
  constexpr ActorTaskVisits(std::initializer_list<ActorTaskVisit> visits) {
    for (const ActorTaskVisit& visit : visits) push_back(visit);
  }

  constexpr bool empty() const { return size_ == 0; }
  constexpr size_type size() const { return size_; }
  static constexpr size_type capacity() { return CAPACITY; }
  constexpr ActorTaskVisit& operator[](size_type i) { return items_[i]; }
  constexpr const ActorTaskVisit& operator[](size_type i) const { return items_[i]; }
  constexpr iterator begin() { return items_.data(); }
  constexpr iterator end() { return items_.data() + size_; }
  constexpr const_iterator begin() const { return items_.data(); }
  constexpr const_iterator end() const { return items_.data() + size_; }

  constexpr void push_back(const ActorTaskVisit& visit) {
    if (size_ == CAPACITY) qel_core::fatal_stop("an actor's task visits name each of its three slots at most once");
    items_[size_++] = visit;
  }
  constexpr void clear() { size_ = 0; }

  friend constexpr bool operator==(const ActorTaskVisits& a, const ActorTaskVisits& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<ActorTaskVisit, CAPACITY> items_{};
  size_type size_ = 0;
};

struct ActorTaskWrapperFlags {
  bool alive = true;         // published and not yet retired
  bool in_callback = false;  // a visit of this task is running
  friend bool operator==(const ActorTaskWrapperFlags&, const ActorTaskWrapperFlags&) = default;
};

template <class T>
struct ActorTaskWrapper {
  std::optional<T> state;  // empty once retired
  ActorTaskWrapperFlags flags;
  friend bool operator==(const ActorTaskWrapper&, const ActorTaskWrapper&) = default;
};

// Adds a frame's elapsed time to a task's millisecond clock: whole
// milliseconds only (the remainder is dropped every frame), wrapping at 2^32.
constexpr void advance_task_clock(std::uint32_t& clock_ms, std::uint32_t elapsed_micros) {
  clock_ms += elapsed_micros / 1000u;  // unsigned: wraps
}

template <class T>
class ActorTaskOwner;

// The owner's wrappers by identity, ascending. An owner holds at most three
// live wrappers plus those retired during a running visit, so a small vector
// searched linearly beats any tree; new identities are always the largest, so
// appending keeps the order.
template <class T>
class ActorTaskWrapperMap {
 public:
  using Entry = std::pair<ActorTaskId, ActorTaskWrapper<T>>;

  // Room for three live wrappers and the one a publication adds before it
  // retires the old: an owner never grows while it turns its tasks over.
  static constexpr std::size_t ROOM = 4;

  ActorTaskWrapperMap() = default;
  // A copy has the room too (a vector's copy would have only its size), so
  // that a copied actor publishes without a heap allocation.
  ActorTaskWrapperMap(const ActorTaskWrapperMap& other) { copy_from(other); }
  ActorTaskWrapperMap& operator=(const ActorTaskWrapperMap& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  ActorTaskWrapperMap(ActorTaskWrapperMap&&) noexcept = default;
  ActorTaskWrapperMap& operator=(ActorTaskWrapperMap&&) noexcept = default;

  const ActorTaskWrapper<T>* find(ActorTaskId id) const {
    for (const auto& [key, wrapper] : entries_) {
      if (key == id) return &wrapper;
    }
    return nullptr;
  }
  ActorTaskWrapper<T>* find(ActorTaskId id) { return const_cast<ActorTaskWrapper<T>*>(std::as_const(*this).find(id)); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return entries_.capacity(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const ActorTaskWrapperMap&, const ActorTaskWrapperMap&) = default;

 private:
  friend class ActorTaskOwner<T>;

  void make_room() {
    if (entries_.capacity() == 0) entries_.reserve(ROOM);
  }
  void append(ActorTaskId id, ActorTaskWrapper<T> wrapper) {
    make_room();
    entries_.emplace_back(id, std::move(wrapper));
  }
  void copy_from(const ActorTaskWrapperMap& other) {
    entries_.clear();
    // An empty map takes its room at its first publication.
    if (!other.entries_.empty()) entries_.reserve(std::max(ROOM, other.entries_.size()));
    entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
  }
  void erase(ActorTaskId id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == id) {
        entries_.erase(it);
        return;
      }
    }
  }

  std::vector<Entry> entries_;
};

// The default retirement observer: nothing to do.
struct NoRetirementObserver {
  template <class T>
  void operator()(T&) const {}
};

template <class T>
class ActorTaskOwner {
 public:
  ActorTaskOwner() = default;
  // An owner whose next publication receives `next_identity` (0 is never
  // issued, so it starts at 1).
  explicit ActorTaskOwner(ActorTaskId next_identity) : next_identity_(next_identity == 0 ? 1 : next_identity) {}

  // Publishes a prepared task into `slot` and returns its identity. The slot's
  // previous task is retired after the new wrapper is in place, so a slot is
  // never seen without a wrapper. `observer` sees each retired state before it
  // is dropped.
  template <class Observer = NoRetirementObserver>
  ActorTaskId replace_prepared_with_retirement(ActorTaskSlot slot, T state, Observer observer = {}) {
    stop_within_in_place_visit();
    const ActorTaskId id = next_identity_;
    if (id == std::numeric_limits<ActorTaskId>::max()) qel_core::fatal_stop("actor task identity space exhausted");
    next_identity_ = id + 1;
    wrappers_.append(id, ActorTaskWrapper<T>{std::move(state), {}});
    retire(slot, observer);
    slots_[index(slot)] = id;
    slots_stamp_.bump();
    return id;
  }

  // Retires the slot's task and leaves the slot empty.
  template <class Observer = NoRetirementObserver>
  void clear_slot_with_retirement(ActorTaskSlot slot, Observer observer = {}) {
    stop_within_in_place_visit();
    retire(slot, observer);
    slots_[index(slot)].reset();
    slots_stamp_.bump();
  }

  // The state published in `slot`, or null. Pointers stay valid until the
  // owner is next changed.
  const T* state_in_slot(ActorTaskSlot slot) const {
    const auto& id = slots_[index(slot)];
    if (!id) return nullptr;
    const auto* wrapper = wrappers_.find(*id);
    return wrapper != nullptr && wrapper->state ? &*wrapper->state : nullptr;
  }

  std::optional<ActorTaskId> task_in_slot(ActorTaskSlot slot) const { return slots_[index(slot)]; }
  // Changes whenever a slot may have taken another task or none: a reader
  // that kept this stamp sees the three slots as it left them while the
  // stamp is unchanged.
  std::uint64_t slots_stamp() const { return slots_stamp_.value(); }

  // Takes the map's room now, so that the first publication allocates
  // nothing (for a body built ahead of its birth; a copy does not keep it).
  void make_room() { wrappers_.make_room(); }
  // Whether a publication would find its room.
  bool has_room() const { return wrappers_.capacity() != 0; }

  // Starts a visit of exactly task `id` in `slot` and runs `visit(T&)` on its
  // state. Returns the visit's result (true for a visit returning nothing), or
  // empty (false) when the task is not there to be visited; then nothing
  // changed. The visit works on the state alone: while it runs the state is
  // held apart from the owner, so even a visit that reaches the owner by
  // another path cannot pull the state from under itself.
  template <class Visit>
  auto begin_exact_visit_with(ActorTaskSlot slot, ActorTaskId id, Visit&& visit) {
    using R = std::invoke_result_t<Visit&, T&>;
    using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    ActorTaskWrapper<T>* wrapper = visitable(slot, id);
    if (wrapper == nullptr) return Result{};
    wrapper->flags.in_callback = true;
    T held = std::move(*wrapper->state);
    wrapper->state.reset();
    auto restore = [&] {
      // Retired meanwhile: the state is dropped here, the wrapper waits for the finish.
      ActorTaskWrapper<T>* w = wrappers_.find(id);
      if (w != nullptr && w->flags.alive) w->state = std::move(held);
    };
    if constexpr (std::is_void_v<R>) {
      visit(held);
      restore();
      return Result{true};
    } else {
      Result result{visit(held)};
      restore();
      return result;
    }
  }

  // Visits exactly task `id` in `slot` where its state lies and finishes the
  // visit before returning; the result is as begin_exact_visit_with's. For
  // a visit that changes nothing but the state it is handed: it must neither
  // publish into nor clear a slot of this owner (either stops the program),
  // since that could drop or move the state under it. While it runs, the
  // owner's lookups still see the state in its slot.
  template <class Visit>
  auto visit_exact_in_place_with(ActorTaskSlot slot, ActorTaskId id, Visit&& visit) {
    using R = std::invoke_result_t<Visit&, T&>;
    using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    ActorTaskWrapper<T>* wrapper = visitable(slot, id);
    if (wrapper == nullptr) return Result{};
    wrapper->flags.in_callback = true;
    in_place_visit_ = true;
    struct Unmark {
      ActorTaskOwner& owner;
      ActorTaskWrapper<T>& wrapper;
      ~Unmark() {
        owner.in_place_visit_ = false;
        wrapper.flags.in_callback = false;
      }
    } unmark{*this, *wrapper};
    if constexpr (std::is_void_v<R>) {
      visit(*wrapper->state);
      return Result{true};
    } else {
      return Result{visit(*wrapper->state)};
    }
  }

  // The state of the task being visited, only between its begin and finish.
  T* exact_callback_state_mut(ActorTaskId id, ActorTaskSlot slot) {
    if (slots_[index(slot)] != id) return nullptr;
    ActorTaskWrapper<T>* wrapper = wrappers_.find(id);
    if (wrapper == nullptr || !wrapper->flags.alive || !wrapper->flags.in_callback || !wrapper->state) return nullptr;
    return &*wrapper->state;
  }

  // Ends a visit. True when the task is still alive; false when it was retired
  // during its callback (its wrapper is reclaimed now) or was not being visited.
  bool finish_exact_visit(ActorTaskId id) {
    const ActorTaskWrapper<T>* found = wrappers_.find(id);
    if (found == nullptr || !found->flags.in_callback) return false;
    return end_callback(id);
  }

  // Visits each occupied slot in slot order, reading each slot afresh after
  // the previous visit has finished. `visitor(ActorTaskVisit)` may change the
  // owner freely; it reaches the state with exact_callback_state_mut.
  template <class Visitor>
  void visit_slots_fresh(Visitor&& visitor) {
    for (ActorTaskSlot slot : ACTOR_TASK_SLOTS) {
      const std::optional<ActorTaskId> id = slots_[index(slot)];
      if (!id) continue;
      ActorTaskWrapper<T>* wrapper = wrappers_.find(*id);
      if (wrapper == nullptr) qel_core::fatal_stop("a task slot must reference an owned wrapper");
      if (!wrapper->state) qel_core::fatal_stop("a live task wrapper must own inner state");
      wrapper->flags.in_callback = true;
      visitor(ActorTaskVisit{slot, *id});
      end_callback(*id);
    }
  }

  // The phased dispatcher's callback window, which keeps the state in the
  // wrapper while the step runs (the step reaches it through the owner).
  // Opening marks the wrapper of `id` in its callback; false when there is
  // none. Closing clears the mark and reclaims a task retired meanwhile;
  // true when it is still alive.
  bool open_callback_window(ActorTaskId id) {
    ActorTaskWrapper<T>* wrapper = wrappers_.find(id);
    if (wrapper == nullptr) return false;
    wrapper->flags.in_callback = true;
    return true;
  }
  bool close_callback_window(ActorTaskId id) { return end_callback(id); }

  // The state of task `id`, in its callback or not: null when the owner
  // holds no wrapper for it or the wrapper no longer holds a state.
  T* state_mut(ActorTaskId id) {
    ActorTaskWrapper<T>* wrapper = wrappers_.find(id);
    return wrapper != nullptr && wrapper->state ? &*wrapper->state : nullptr;
  }

  const ActorTaskWrapperMap<T>& wrappers() const { return wrappers_; }
  ActorTaskId next_identity() const { return next_identity_; }

  friend bool operator==(const ActorTaskOwner&, const ActorTaskOwner&) = default;

 private:
  static constexpr std::size_t index(ActorTaskSlot slot) { return static_cast<std::size_t>(slot); }

  void stop_within_in_place_visit() const {
    if (in_place_visit_) qel_core::fatal_stop("a task visited in place cannot change its owner's slots");
  }

  ActorTaskWrapper<T>* visitable(ActorTaskSlot slot, ActorTaskId id) {
    if (slots_[index(slot)] != id) return nullptr;
    ActorTaskWrapper<T>* wrapper = wrappers_.find(id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return nullptr;
    return wrapper;
  }

  template <class Observer>
  void retire(ActorTaskSlot slot, Observer& observer) {
    const auto& id = slots_[index(slot)];
    if (!id) return;
    ActorTaskWrapper<T>* wrapper = wrappers_.find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive) return;
    wrapper->flags.alive = false;
    if (wrapper->state) observer(*wrapper->state);
    wrapper->state.reset();
    if (!wrapper->flags.in_callback) wrappers_.erase(*id);
  }

  // Clears the callback mark of a wrapper known to be in its callback and
  // reclaims it when it was retired meanwhile. Returns whether it is alive.
  bool end_callback(ActorTaskId id) {
    ActorTaskWrapper<T>* wrapper = wrappers_.find(id);
    if (wrapper == nullptr) qel_core::fatal_stop("an executing wrapper is reclaimed only after callback unwind");
    wrapper->flags.in_callback = false;
    if (wrapper->flags.alive) return true;
    wrappers_.erase(id);
    return false;
  }

  std::array<std::optional<ActorTaskId>, 3> slots_{};
  qel_core::ChangeStamp slots_stamp_;  // drawn afresh with every write of `slots_`
  ActorTaskWrapperMap<T> wrappers_;
  ActorTaskId next_identity_ = 1;
  bool in_place_visit_ = false;  // a visit_exact_in_place_with is running
};

}  // namespace qel_game::actor_task_owner
