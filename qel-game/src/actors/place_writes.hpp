#pragma once

// Who hears the store's place words being written. A stored entity's place is
// written only through its `EntityPosition`, which writes the store's packed
// word with it (and a store binding its entities writes every word again): a
// pass that keeps the places in a structure of its own listens here for the
// words that changed, instead of reading every place again.
//
// Listeners nest, per thread: while an inner one listens the outer ones hear
// every word too. A list is filled up to the capacity it was given and no
// further, so that noting a write never allocates; a list that ran full says
// so, and its listener starts again from the store.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel_game::place_writes {

struct PlaceWrites {
  std::vector<const std::uint64_t*> words;  // in the order written; repeats kept
  bool overflowed = false;
  PlaceWrites* outer = nullptr;  // the listener this one listens inside, while it listens

  // Empties the list, keeping room for `room` words.
  void reset(std::size_t room);
};

inline thread_local PlaceWrites* listener = nullptr;

// The place word `word` of some store was written.
inline void note(const std::uint64_t* word) noexcept {
  for (PlaceWrites* writes = listener; writes != nullptr; writes = writes->outer) {
    if (writes->words.size() == writes->words.capacity()) {
      writes->overflowed = true;
    } else {
      writes->words.push_back(word);
    }
  }
}

// Listens with `writes` while it lives, inside the listeners before it; they
// alone listen again after.
class Listening {
 public:
  explicit Listening(PlaceWrites& writes) : writes_(writes) {
    writes.outer = listener;
    listener = &writes;
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  ~Listening() {
    listener = writes_.outer;
    writes_.outer = nullptr;
  }

 private:
  PlaceWrites& writes_;
};

}  // namespace qel_game::place_writes
