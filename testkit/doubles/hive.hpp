#pragma once

// Stand-ins for the services a hive's frame calls in other subsystems: the
// terrain infection writes, the live component's check, child construction
// and ejection, and the component's finish. Each notes what it was asked and
// answers as told. Header only: the test kit itself does not link the game
// component.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "testkit/doubles/infection_writer.hpp"
#include "qel_game/scheduler/hive.hpp"

namespace testkit {

class HiveServicesDouble final : public qel_game::specialized_actor_task_production::hive::HiveServices {
 public:
  using HiveChildOutcome = qel_game::specialized_actor_task_production::hive::HiveChildOutcome;
  using Construction = std::expected<HiveChildOutcome, qel_core::DebugVerbatim>;

  struct ConstructCall {
    std::int32_t birth_kind = 0;
    std::uint64_t hive_position_raw = 0;
    std::uint8_t row_flag = 0;
    std::uint32_t hive_id = 0;
    friend bool operator==(const ConstructCall&, const ConstructCall&) = default;
  };
  struct FinishCall {
    std::uint32_t hive_id = 0;
    std::uint32_t frame_micros = 0;
    bool out_of_view = false;
    friend bool operator==(const FinishCall&, const FinishCall&) = default;
  };

  bool authenticates = true;
  // Answers of child construction, in order; when none is queued a child of
  // type `child_type` is built (appended with the store's next id, its dead
  // bit known and clear) and reported created.
  std::deque<Construction> constructions;
  std::uint32_t child_type = 12;
  std::optional<qel_core::DebugVerbatim> ejection_error;

  mutable std::vector<std::uint32_t> authenticated;  // hive ids asked about
  std::vector<ConstructCall> construct_calls;
  std::vector<std::uint32_t> ejected;  // child ids
  std::vector<FinishCall> finished;

  bool live_component_authenticates(const qel_game::entity::Entity& hive,
                                    const qel_game::entity::EntityTypeRuntimeMetadata*) const override {
    authenticated.push_back(hive.id);
    return authenticates;
  }

  Construction construct_hive_child(qel_game::specialized_actor_task_production::hive::HiveBirthManagerHost& host,
                                    std::int32_t birth_kind, std::uint64_t hive_position_raw, std::uint8_t row_flag,
                                    std::uint32_t hive_id) override {
    construct_calls.push_back({birth_kind, hive_position_raw, row_flag, hive_id});
    if (!constructions.empty()) {
      Construction answer = std::move(constructions.front());
      constructions.pop_front();
      return answer;
    }
    const std::uint32_t id = host.store.take_next_entity_id();
    host.store.append_live_entity(qel_game::entity::Entity::unresolved_port_entity(id, 5, child_type, child_type));
    return HiveChildOutcome{HiveChildOutcome::CHILD_CREATED, id, {}};
  }

  std::expected<void, qel_core::DebugVerbatim> eject(
      qel_game::specialized_actor_task_production::hive::HiveBirthManagerHost&,
      qel_game::entity_emitters::HiveBirthRuntime&, std::uint32_t, std::uint32_t child_id) override {
    ejected.push_back(child_id);
    if (ejection_error) return std::unexpected(*ejection_error);
    return {};
  }

  void finish_authored_hive_component(qel_game::entity::EntityManager&, std::uint32_t hive_id,
                                      std::uint32_t frame_micros, bool out_of_view,
                                      qel_game::world_fx::WorldFx&) override {
    finished.push_back({hive_id, frame_micros, out_of_view});
  }
};

}  // namespace testkit
