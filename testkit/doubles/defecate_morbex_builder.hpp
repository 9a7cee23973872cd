#pragma once

// A task builder for the infection pair, as the ground actors' behaviour
// set-up builds it: only from the canonical requests and a requirement of 1,
// for a mover type with Sub-A and without Sub-F and Sub-G; it marks the limb
// chain fresh, draws once and sets the wandering speed. `refuse_from` makes
// it refuse its n-th call and after (0: never); `leave_cell` is written into
// the requirement cell after the wander's build.

#include <optional>

#include "qel_game/families/common/defecate_morbex_owner.hpp"
#include "qel_game/families/common/task_setup.hpp"

namespace testkit::doubles {

class DefecateMorbexBuilderDouble : public qel_game::defecate_morbex_owner::DefecateMorbexTaskBuilder {
 public:
  using Request = qel_game::defecate_morbex_owner::DefecateMorbexSetupRequest;
  using Cell = qel_game::defecate_morbex_owner::SubARequirementCell;
  using Context = qel_game::defecate_morbex_owner::DefecateMorbexBuilderContext;
  using Runtime = qel_game::actor_task_dispatcher::ActorTaskRuntime;
  using Family = qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;

  int calls = 0;
  int refuse_from = 0;
  std::optional<std::uint64_t> leave_cell;

  std::optional<Runtime> build(const Request& request, Cell& cell, const Context& context) override {
    namespace owner = qel_game::defecate_morbex_owner;
    namespace setup = qel_game::task_setup;
    ++calls;
    if (refuse_from != 0 && calls >= refuse_from) return std::nullopt;
    if (cell.value != 1) return std::nullopt;
    const bool terrain = request == owner::defecate_morbex_terrain_request(request.parameter);
    if (!terrain && request != owner::defecate_morbex_wander_request()) return std::nullopt;
    if (setup::check_wandering_mover_metadata(context.metadata)) return std::nullopt;
    if (context.sub_h_chain != nullptr && context.metadata.topology.known_value()->sub_h) {
      setup::mark_sub_h_chain_fresh(*context.sub_h_chain);
    }
    const std::int32_t base = setup::sub_a_base_speed(context.metadata);
    setup::draw_drive_speed(context.random, cell.runtime,
                            [&](std::uint32_t state) { return setup::wandering_speed(base, state); });
    if (leave_cell && !terrain) cell.value = *leave_cell;
    if (terrain) return Runtime::make<Family::DefecateMorbexTerrain>(qel_game::DefecateMorbexTerrainTaskState{.lifetime_ms = request.parameter});
    qel_game::DefecateMorbexWanderTaskState wander;
    wander.private_state.target_position_raw = context.position_raw;
    return Runtime::make<Family::DefecateMorbexWander>(wander);
  }
};

}  // namespace testkit::doubles
