#pragma once

// A captor's hold as the capture family would keep it: the last body of the
// hold is its captured body, and letting it go takes it from the hold.
// Each release is noted.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/player_craft/possession/takeover.hpp"

namespace testkit {

class ReleasingCaptor final : public qel_game::possession::CaptorHold {
 public:
  std::vector<std::uint32_t> released;

  std::optional<std::uint32_t> held_child(const qel_game::entity::EntityManager& store,
                                          std::uint32_t captor) const override {
    const auto* hold = store.find_entity(captor)->sub_j_runtime.known_value();
    if (hold == nullptr || !*hold || (*hold)->ids.empty()) return std::nullopt;
    return (*hold)->ids.back();
  }
  std::optional<std::string> release_child(qel_game::entity::EntityManager& store, qel_game::world_fx::WorldFx&,
                                           std::uint32_t captor, std::uint32_t child, std::uint32_t) override {
    auto& ids = (*store.find_entity(captor)->sub_j_runtime.known_value())->ids;
    ids.erase(std::ranges::find(ids, child));
    released.push_back(child);
    return std::nullopt;
  }
};

}  // namespace testkit
