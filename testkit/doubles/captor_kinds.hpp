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

// A ground captor's type row as the capture reads it: its initializer, its
// Sub-H frame and a walking speed; the caller adds its pose rows.
inline void ground_captor_type_row(qel_game::entity::EntityTypeRuntimeMetadata& m) {
  namespace ecs = qel_game::entity_collision_state;
  namespace col = qel_formats::collision;
  m.initializer = ecs::EntityInitializerSpec{};
  m.initializer->raw_dword_at_0xcc = 5;
  m.sub_h_descriptor = ecs::RetailOptional<col::SubHExternalFrameDescriptor>::known(col::SubHExternalFrameDescriptor{});
  m.propulsion = ecs::RetailOptional<col::SubAPropulsionDescriptor>::known(
      col::SubAPropulsionDescriptor{.target_speed_base_raw = 300});
}

// A live ground captor at (100, 2, 100) with one free row, its axis, drive
// and Sub-H runtime.
inline qel_game::entity::Entity ground_captor(std::uint32_t id, std::uint32_t entity_type,
                                              std::uint32_t state_bits) {
  namespace ecs = qel_game::entity_collision_state;
  qel_game::entity::Entity captor;
  captor.id = id;
  captor.entity_type = entity_type;
  captor.position = {100.0f, 2.0f, 100.0f};
  captor.state_flags = {state_bits, 0xFFFFFFFFu};
  qel_game::sub_j_attachment::SubJAttachmentRuntime sub_j;
  sub_j.authored_slots = 1;
  sub_j.capacity = 1;
  captor.sub_j_runtime = ecs::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(sub_j);
  captor.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({});
  captor.propulsion_runtime =
      ecs::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(qel_game::entity::SubAPropulsionRuntime{});
  captor.sub_h_runtime = ecs::RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(
      qel_game::sub_h_external_frame::SubHRuntimeState{});
  return captor;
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
    ops.allocation = [](const qel_game::entity::EntityManager&, const qel_game::entity::Entity& e) {
      return e.live == 1 && nac::kind_of_type(e.entity_type).has_value();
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
