#pragma once

// Doubles of the seven captor kinds and of the scheduler's capture custody.
// A kind double accepts any live entity of its type whose type row exists,
// and records what the capture asked of its family: each reselection and
// each retarget, pursuit and following frame, answering as the test set it.
// The custody double records each mutation it is handed, runs the captor's
// step as the scheduler does, and can refuse a kind of mutation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/scheduler/capture.hpp"

namespace testkit {

namespace nac = qel_game::native_actor_capture;

// `captor` running the Capture People program in its pursuit style, as a
// captor is when it catches a person: the carry styles start from there.
inline bool pursuing_capture(qel_game::entity::Entity& captor) {
  namespace eb = qel_game::entity_behavior;
  namespace ecs = qel_game::entity_collision_state;
  const auto* program = eb::audited_behavior_program(9);
  const auto* pursue = eb::audited_behavior_style(9, 2);
  if (program == nullptr || pursue == nullptr) return false;
  const auto context = eb::BehaviorContextRuntime::named_audited(
      *program, 2, ecs::RetailRuntimeValue<eb::BehaviorChoiceListSource>::known({}),
      ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt),
      ecs::RetailRuntimeValue<std::uint32_t>::known(0), *pursue);
  if (!context) return false;
  captor.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(*context);
  return true;
}

// What the kind doubles answer and what they saw; one set for all kinds.
struct CaptorKindScript {
  bool reselect_succeeds = true;
  std::expected<bool, nac::CaptureTaskBlock> retarget = false;    // finished
  std::expected<std::uint32_t, nac::CaptureTaskBlock> route = nac::ROUTE_GOES_ON;
  std::expected<bool, nac::CaptureTaskBlock> mover = true;        // goes on
  // Where the follower stands after its mover frame (raw x, z), when set.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> moved_to;
  int reselections = 0;
  int retargets = 0;
  int pursuits = 0;
  int followings = 0;
};
inline CaptorKindScript& captor_kind_script() {
  static CaptorKindScript script;
  return script;
}

// The seven kinds, each with the doubles above.
inline const nac::CaptorKindTable& captor_kind_doubles() {
  static const nac::CaptorKindTable table = [] {
    nac::CaptorKindOperations ops;
    ops.allocation = [](const qel_game::entity::EntityManager& m, std::uint32_t id) {
      const qel_game::entity::Entity* e = m.find_entity(id);
      return e != nullptr && e->live == 1 && nac::kind_of_type(e->entity_type).has_value();
    };
    ops.metadata = [](const qel_game::entity::EntityTypeRuntimeMetadata&) { return true; };
    ops.reselect = [](qel_game::entity::EntityManager&, std::uint32_t, const nac::CaptureHost&) {
      ++captor_kind_script().reselections;
      return captor_kind_script().reselect_succeeds;
    };
    ops.tick_primary = [](qel_game::entity::EntityManager&, std::uint32_t, const nac::CarryStepInput&,
                          qel_game::world_fx::WorldFx&) {
      ++captor_kind_script().retargets;
      return captor_kind_script().retarget;
    };
    ops.pursue = [](qel_game::entity::EntityManager&, std::uint32_t, const nac::CarryStepInput&,
                    qel_game::world_fx::WorldFx&) {
      ++captor_kind_script().pursuits;
      return captor_kind_script().route;
    };
    ops.follow = [](qel_game::entity::EntityManager& m, std::uint32_t id, const nac::CarryStepInput&,
                    qel_game::wander_near_location::WanderNearPrivateState&, const nac::FollowTarget&,
                    qel_game::world_fx::WorldFx&) {
      ++captor_kind_script().followings;
      if (const auto& to = captor_kind_script().moved_to) {
        qel_game::entity::Entity& e = *m.find_entity(id);
        const std::uint64_t at = e.position_raw();
        e.set_position_raw((at & 0xFFFF0000u) | to->first | std::uint64_t{to->second} << 32);
      }
      return captor_kind_script().mover;
    };
    nac::CaptorKindTable t;
    for (std::size_t k = 0; k < nac::CAPTOR_KINDS; ++k) t.install(static_cast<nac::NativeCaptorProfile>(k), ops);
    return t;
  }();
  return table;
}

class RecordingCaptureCustody final : public qel_game::specialized_actor_task_production::CaptureTaskCustody {
 public:
  using Mutation = qel_game::specialized_actor_task_production::CaptureChildMutation;
  using Result = qel_game::specialized_actor_task_production::CaptureCustodyResult;

  std::vector<Mutation> mutations;
  // The kind this custody refuses, with its stop, before the captor's step.
  std::optional<Mutation::Kind> refuses;
  std::string_view refusal = "capture person release";

  bool capture_child_mutation_ready(const qel_game::entity::EntityManager&, std::uint32_t) override { return true; }
  Result mutate_capture_child(qel_game::entity::EntityManager& store, const Mutation& mutation,
                              qel_game::specialized_actor_task_production::CaptorCallback& captor) override {
    mutations.push_back(mutation);
    if (refuses == mutation.kind) {
      return std::unexpected(qel_game::specialized_actor_task_production::CaptureCustodyStop{refusal, false});
    }
    return captor.run(store);
  }
  std::vector<Mutation::Kind> kinds() const {
    std::vector<Mutation::Kind> out;
    for (const Mutation& m : mutations) out.push_back(m.kind);
    return out;
  }
};

}  // namespace testkit
