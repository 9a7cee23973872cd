#include "qel_game/families/common/oriented_model_contact_memo.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qel_game::oriented_model_contact {

namespace {

bool same_key(const PairWalkKey& l, const PairWalkKey& r) { return std::memcmp(&l, &r, sizeof l) == 0; }

}  // namespace

std::uint64_t PairWalkMemo::hash_of(const PairWalkKey& key) {
  std::array<std::uint64_t, sizeof(PairWalkKey) / 8> words{};
  std::memcpy(words.data(), &key, sizeof key);
  std::uint64_t h = 0x9e3779b97f4a7c15u;
  for (const std::uint64_t w : words) {
    h ^= w;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 32;
  }
  return h;
}

const PairWalkMemo::Entry* PairWalkMemo::Table::find(const PairWalkKey& key, std::uint64_t hash) const {
  if (index.empty()) return nullptr;
  const std::size_t mask = index.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t at = index[i];
    if (at == 0) return nullptr;
    const Entry& e = entries[at - 1];
    if (e.hash == hash && same_key(e.key, key)) return &e;
  }
}

void PairWalkMemo::Table::add(const PairWalkKey& key, std::uint64_t hash, const KeptPairAnswer& answer) {
  // Half the index stays free, so that a probe meets a free place soon.
  if ((entries.size() + 1) * 2 > index.size()) {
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
  entries.push_back({key, hash, answer});
  index[i] = static_cast<std::uint32_t>(entries.size());
}

void PairWalkMemo::Table::clear() {
  entries.clear();
  std::ranges::fill(index, 0u);
}

void PairWalkMemo::begin(std::uint16_t frame) {
  if (started_ && frame == frame_) return;
  started_ = true;
  frame_ = frame;
  std::swap(now_, before_);
  now_.clear();
}

const KeptPairAnswer* PairWalkMemo::find(std::uint16_t frame, const PairWalkKey& key, std::uint64_t hash) {
  begin(frame);
  if (const Entry* e = now_.find(key, hash)) return &e->answer;
  const Entry* earlier = before_.find(key, hash);
  if (earlier == nullptr) return nullptr;
  const KeptPairAnswer answer = earlier->answer;
  keep(frame, key, hash, answer);
  return &now_.entries.back().answer;
}

void PairWalkMemo::keep(std::uint16_t frame, const PairWalkKey& key, std::uint64_t hash,
                        const KeptPairAnswer& answer) {
  begin(frame);
  if (now_.entries.size() >= FRAME_ANSWERS) {
    std::swap(now_, before_);
    now_.clear();
  }
  now_.add(key, hash, answer);
}

}  // namespace qel_game::oriented_model_contact
