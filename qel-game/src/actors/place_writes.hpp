#pragma once

// Who hears the store's place words being written. A stored entity's place is
// written only through its `EntityPosition`, which writes the store's packed
// word with it (and a store binding its entities writes every word again): a
// pass that keeps the places in a structure of its own listens here for the
// words that changed, instead of reading every place again.
//
// One listener at a time per thread. The list is filled up to the capacity it
// was given and no further, so that noting a write never allocates; a list
// that ran full says so, and its listener starts again from the store.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel_game::place_writes {

struct PlaceWrites {
  std::vector<const std::uint64_t*> words;  // in the order written; repeats kept
  bool overflowed = false;

  // Empties the list, keeping room for `room` words.
  void reset(std::size_t room);
};

inline thread_local PlaceWrites* listener = nullptr;

// The place word `word` of some store was written.
inline void note(const std::uint64_t* word) noexcept {
  PlaceWrites* writes = listener;
  if (writes == nullptr) return;
  if (writes->words.size() == writes->words.capacity()) {
    writes->overflowed = true;
    return;
  }
  writes->words.push_back(word);
}

// Listens with `writes` while it lives; the listener before it listens again after.
class Listening {
 public:
  explicit Listening(PlaceWrites& writes) : before_(listener) { listener = &writes; }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  ~Listening() { listener = before_; }

 private:
  PlaceWrites* before_;
};

}  // namespace qel_game::place_writes
