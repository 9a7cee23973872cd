#pragma once

// The answers of the model-pair narrow phases a classification has run, kept
// for the frame they were asked in and the one after it. Most pairs stand,
// sit or wait as they did a frame before: the same two models, placed alike,
// give the same answer, and walking them again costs a whole walk of one
// model for every primitive of the other. With them, the places of the
// bodies walked as model B in a frame: a body met by several pairs is
// placed once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_formats/models/collision_program.hpp"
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

// The hash of a key by its bytes (a key holds no padding).
std::uint64_t key_bytes_hash(const void* key, std::size_t size);

// An open-addressed table of one frame's entries, keys compared by their
// bytes; grows, never shrinks. An entry's address holds until the next add.
template <class Key, class Value>
struct KeyedTable {
  static_assert(sizeof(Key) % 8 == 0, "a key is hashed by whole words");
  struct Entry {
    // The value is left as Value() leaves it: a body's places are large, and set as they are worked out.
    Entry() {}
    Key key;
    std::uint64_t hash = 0;
    Value value;
  };
  std::vector<std::uint32_t> index;  // 0: free, else the entry's place + 1
  std::vector<Entry> entries;

  Entry* find(const Key& key, std::uint64_t hash);
  // A new entry for `key` (not in the table), its value made by Value().
  Entry& add(const Key& key, std::uint64_t hash);
  void clear();
};

class PairWalkMemo {
 public:
  // Answers kept in frames before the one before `frame` are forgotten.
  // At most this many answers are kept for one frame; past it the frame's
  // kept answers are taken as an earlier frame's.
  static constexpr std::size_t FRAME_ANSWERS = std::size_t{1} << 16;

  // The hash a lookup and the keeping after it share.
  static std::uint64_t hash_of(const PairWalkKey& key) { return key_bytes_hash(&key, sizeof key); }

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
  using Table = KeyedTable<PairWalkKey, KeptPairAnswer>;
  void begin(std::uint16_t frame);

  bool started_ = false;
  std::uint16_t frame_ = 0;
  Table now_;
  Table before_;
};

// One body as the model B of pair walks sees it: its model and what its
// orientation is built from. Keys compare by their bytes.
struct PairBodyKey {
  std::uint64_t models_stamp = 0;  // the cache's model lookups
  std::uint64_t model = 0;         // global model number
  PairPose pose{};
};
static_assert(sizeof(PairBodyKey) == 2 * 8 + 40, "a pair body key holds no padding");

// The places of the bodies walked as model B in this frame's pair walks, by
// body key: a body met by several pairs in a frame is placed once. Only for
// models whose walks read no variables, whose places the key fixes.
class PairPlacesMemo {
 public:
  // At most this many bodies are kept for one frame; past it the frame's are forgotten.
  static constexpr std::size_t FRAME_BODIES = 4096;

  // The places kept for `key` in `frame`, none worked out when the body was
  // not met before in the frame. Holds until the next call.
  qel_formats::models::PairModelPlaces& places(std::uint16_t frame, const PairBodyKey& key);

 private:
  bool started_ = false;
  std::uint16_t frame_ = 0;
  KeyedTable<PairBodyKey, qel_formats::models::PairModelPlaces> now_;
};

// The slots of the body walked last as model A, turned by its orientation:
// a subject meets its candidates one after another and is turned once for
// them. Only for models whose walks read no variables, whose turned slots
// the key fixes.
class PairTurnsMemo {
 public:
  // The slots kept for `key`, none worked out unless the last call was for
  // the same key. Holds until the next call.
  qel_formats::models::PlacedSlots& turns(const PairBodyKey& key);

 private:
  bool held_ = false;
  PairBodyKey key_{};
  qel_formats::models::PlacedSlots turns_;
};

}  // namespace qel_game::oriented_model_contact
