#pragma once

// A first-in first-out queue that keeps its storage: the room of what is
// taken from its front, and of what `clear` drops, serves later items, so a
// queue that fills and drains every frame stops allocating once it has
// reached its working size. Its items lie in order in one vector; a push may
// move them, so references into the queue do not survive a push. Header only.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace qel_core {

template <class T>
class KeptQueue {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  bool empty() const { return head_ == items_.size(); }
  size_type size() const { return items_.size() - head_; }

  T& front() { return items_[head_]; }
  const T& front() const { return items_[head_]; }
  T& back() { return items_.back(); }
  const T& back() const { return items_.back(); }
  T& operator[](size_type i) { return items_[head_ + i]; }
  const T& operator[](size_type i) const { return items_[head_ + i]; }

  iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  const_iterator end() const { return items_.end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void push_back(const T& item) {
    make_room();
    items_.push_back(item);
  }
  void push_back(T&& item) {
    make_room();
    items_.push_back(std::move(item));
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    make_room();
    return items_.emplace_back(std::forward<Args>(args)...);
  }
  // Takes the front item away (its room is reused later).
  void pop_front() {
    ++head_;
    if (head_ == items_.size()) clear();
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

  // Removes the items `pred` holds for, keeping the others' order; how many went.
  template <class Pred>
  friend size_type erase_if(KeptQueue& queue, Pred pred) {
    queue.give_back_taken_room();
    return std::erase_if(queue.items_, std::move(pred));
  }
  friend bool operator==(const KeptQueue& a, const KeptQueue& b) { return std::ranges::equal(a, b); }

 private:
  // Before a push that would need more storage, the taken items' room goes
  // back to the queue.
  void make_room() {
    if (head_ != 0 && items_.size() == items_.capacity()) give_back_taken_room();
  }
  void give_back_taken_room() {
    items_.erase(items_.begin(), begin());
    head_ = 0;
  }

  std::vector<T> items_;
  size_type head_ = 0;
};

}  // namespace qel_core
