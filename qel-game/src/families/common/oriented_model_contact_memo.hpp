#pragma once

// The answers of the model-pair narrow phases a classification has run, kept
// for the frame they were asked in and the one after it. Most pairs stand,
// sit or wait as they did a frame before: the same two models, placed alike,
// give the same answer, and walking them again costs a whole walk of one
// model for every primitive of the other.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/common/active_pair.hpp"

namespace qel_game::oriented_model_contact {

// What a body's orientation is built from, word for word: its heading's
// bits and its attitude words, or the stored basis it follows. Equal poses
// give the same orientation.
struct PairPose {
  enum Source : std::uint32_t { Angles = 1, Basis = 2 };
  std::uint32_t source = Angles;
  std::array<std::uint32_t, 9> words{};  // angles: heading bits, attitude; basis: the rows' lanes
};
static_assert(sizeof(PairPose) == 40, "a pair pose holds no padding");

// Every input the narrow phase of two models whose walks read no variables
// answers by. Keys compare by their bytes, so the key holds no padding.
struct PairWalkKey {
  std::uint64_t models_stamp = 0;  // the cache's model lookups, mounted children's too
  std::uint64_t model_a = 0;       // global model numbers
  std::uint64_t model_b = 0;
  PairPose pose_a{};
  PairPose pose_b{};
  std::array<std::uint16_t, 3> offset{};  // A's raw place less B's, lane by lane
  std::uint16_t unused = 0;
};
static_assert(sizeof(PairWalkKey) == 3 * 8 + 2 * 40 + 8, "a pair walk key holds no padding");

// A narrow phase's answer as kept: a contact or none (walk failures are not kept).
using KeptPairAnswer = std::optional<active_pair::ActivePairContact>;

class PairWalkMemo {
 public:
  // Answers kept in frames before the one before `frame` are forgotten.
  // At most this many answers are kept for one frame; past it the frame's
  // kept answers are taken as an earlier frame's.
  static constexpr std::size_t FRAME_ANSWERS = std::size_t{1} << 16;

  // The hash a lookup and the keeping after it share.
  static std::uint64_t hash_of(const PairWalkKey& key);

  // The answer kept for `key` in `frame` or the frame before; none when no
  // answer is kept. An answer found from the frame before is kept for this one.
  const KeptPairAnswer* find(std::uint16_t frame, const PairWalkKey& key, std::uint64_t hash);
  const KeptPairAnswer* find(std::uint16_t frame, const PairWalkKey& key) { return find(frame, key, hash_of(key)); }
  // Keeps the answer for `key` in `frame` (after a find of the same key and frame that found none).
  void keep(std::uint16_t frame, const PairWalkKey& key, std::uint64_t hash, const KeptPairAnswer& answer);
  void keep(std::uint16_t frame, const PairWalkKey& key, const KeptPairAnswer& answer) {
    keep(frame, key, hash_of(key), answer);
  }

 private:
  struct Entry {
    PairWalkKey key;
    std::uint64_t hash = 0;
    KeptPairAnswer answer;
  };
  // An open-addressed table of one frame's entries; grows, never shrinks.
  struct Table {
    std::vector<std::uint32_t> index;  // 0: free, else the entry's place + 1
    std::vector<Entry> entries;
    const Entry* find(const PairWalkKey& key, std::uint64_t hash) const;
    void add(const PairWalkKey& key, std::uint64_t hash, const KeptPairAnswer& answer);
    void clear();
  };
  void begin(std::uint16_t frame);

  bool started_ = false;
  std::uint16_t frame_ = 0;
  Table now_;
  Table before_;
};

}  // namespace qel_game::oriented_model_contact
