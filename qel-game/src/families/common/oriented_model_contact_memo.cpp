/*
 * Keeps the results of pair walks under keys compared byte by byte, so that work already done can
 * be looked up. Answers sit in two tables that trade places when the frame word changes, and a hit
 * in the older one is copied into the newer. Places sit in one table emptied on a frame change,
 * while turned slots are held for one body at a time, whatever the frame.
 */
#include "qel_game/families/common/oriented_model_contact_memo.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qel_game::oriented_model_contact {

std::uint64_t key_bytes_hash(const void* key, std::size_t size) {
  std::uint64_t h = 0x9e3779b97f4a7c15u;
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, static_cast<const unsigned char*>(key) + at, sizeof w);
    h ^= w;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 32;
  }
  return h;
}

template <class Key, class Value>
typename KeyedTable<Key, Value>::Entry* KeyedTable<Key, Value>::find(const Key& key, std::uint64_t hash) {
  if (index.empty()) return nullptr;
  // The index size is 1024 doubled some number of times, so size less one masks a hash to a slot.
  const std::size_t mask = index.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t at = index[i];
    if (at == 0) return nullptr;
    Entry& e = entries[at - 1];
    if (e.hash == hash && std::memcmp(&e.key, &key, sizeof key) == 0) return &e;
  }
}

template <class Key, class Value>
typename KeyedTable<Key, Value>::Entry& KeyedTable<Key, Value>::add(const Key& key, std::uint64_t hash) {
  // Half the index stays free, so that a probe meets a free place soon.
  if ((entries.size() + 1) * 2 > index.size()) {
    // Adding entry 513 asks for 1026 slots, so the index goes from 1024 to 2048 and each entry is
    // placed anew from its stored hash.
    index.assign(std::max<std::size_t>(1024, index.size() * 2), 0);
    const std::size_t mask = index.size() - 1;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      std::size_t i = entries[k].hash & mask;
      while (index[i] != 0) i = (i + 1) & mask;
      index[i] = static_cast<std::uint32_t>(k + 1);
    }
  }
  const std::size_t mask = index.size() - 1;
  std::size_t i = hash & mask;
  while (index[i] != 0) i = (i + 1) & mask;
  Entry& e = entries.emplace_back();
  e.key = key;
  e.hash = hash;
  index[i] = static_cast<std::uint32_t>(entries.size());
  return e;
}

template <class Key, class Value>
void KeyedTable<Key, Value>::clear() {
  entries.clear();
  // The index keeps its size, so a later frame of like size fills it without growing.
  std::ranges::fill(index, 0u);
}

template struct KeyedTable<PairWalkKey, KeptPairAnswer>;
template struct KeyedTable<PairBodyKey, qel_formats::models::PairModelPlaces>;

void PairWalkMemo::begin(std::uint16_t frame) {
  if (started_ && frame == frame_) return;
  started_ = true;
  frame_ = frame;
  std::swap(now_, before_);
  now_.clear();
}

const KeptPairAnswer* PairWalkMemo::find(std::uint16_t frame, const PairWalkKey& key, std::uint64_t hash) {
  begin(frame);
  if (const Table::Entry* e = now_.find(key, hash)) return &e->value;
  const Table::Entry* earlier = before_.find(key, hash);
  if (earlier == nullptr) return nullptr;
  // Copied out first, since at the bound `keep` swaps the tables and clears the one `earlier`
  // points into.
  const KeptPairAnswer answer = earlier->value;
  keep(frame, key, hash, answer);
  // `add` appends, so the answer just kept is the last entry.
  return &now_.entries.back().value;
}

void PairWalkMemo::keep(std::uint16_t frame, const PairWalkKey& key, std::uint64_t hash,
                        const KeptPairAnswer& answer) {
  begin(frame);
  if (now_.entries.size() >= FRAME_ANSWERS) {
    std::swap(now_, before_);
    now_.clear();
  }
  now_.add(key, hash).value = answer;
}

qel_formats::models::PairModelPlaces& PairPlacesMemo::places(std::uint16_t frame, const PairBodyKey& key) {
  if (!started_ || frame != frame_ || now_.entries.size() >= FRAME_BODIES) {
    started_ = true;
    frame_ = frame;
    now_.clear();
  }
  const std::uint64_t hash = key_bytes_hash(&key, sizeof key);
  if (auto* e = now_.find(key, hash)) return e->value;
  return now_.add(key, hash).value;
}

qel_formats::models::PlacedSlots& PairTurnsMemo::turns(const PairBodyKey& key) {
  // A body asked for between two others replaces the first: asking for X, Y, X starts afresh three
  // times.
  if (!held_ || std::memcmp(&key_, &key, sizeof key) != 0) {
    held_ = true;
    key_ = key;
    turns_.forget();
  }
  return turns_;
}

}  // namespace qel_game::oriented_model_contact
