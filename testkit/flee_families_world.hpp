#pragma once

// Fleeing actors of the families with flee steps of their own, for the tests
// and the benchmark of those steps: an opening-world type-17 actor with its
// type-17 record, a fish with its fish record beside a fish mover double, and
// a type-41 flyer with its mover state beside a flight planner double.
// Each stands in an entity store, fleeing a threat (its Run Away task in the
// Primary slot), over flat land 9 height steps up (raw height 0x0120).
// Header only.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/types.hpp"
#include "qel_game/families/intro2_flyers_live/mover.hpp"
#include "qel_game/families/intro2_type17/mover.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/shared_fish/run_away.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/intro2_type17_type.hpp"
#include "testkit/kl_walker.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

namespace flee_families {
namespace ecs = qel_game::entity_collision_state;
namespace atd = qel_game::actor_task_dispatcher;
namespace sd = qel_game::common_mover::sub_d;
using qel_game::actor_task_owner::ActorTaskSlot;
}  // namespace flee_families

// The store, the land and the threat every fleeing actor here shares.
struct FleeFamilyStore {
  static constexpr std::uint32_t THREAT = 40;
  qel_game::entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain = terrain_grid(flat_terrain(9, -2000));
  qel_game::world_fx::WorldFx fx;

  FleeFamilyStore() { fx.random.state = 9; }

  // A live threat `dx` world units along +x of (64, 64).
  void add_threat(float dx) {
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(THREAT, 5, 200, 200);
    e.position = {64.0f + dx, 1.5f, 64.0f};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    store.append_live_entity(std::move(e));
  }

  // The actor `id` fleeing the threat, its flee box `limit` raw units.
  void flee(std::uint32_t id, std::int32_t limit) {
    namespace fl = flee_families;
    qel_game::RunAwayTaskState task;
    task.private_state.tracked_entity_handle = THREAT;
    task.private_state.target_position_raw = {0x4000, 384, 0x4000};
    task.private_state.direction = 1;
    qel_game::entity::Entity& e = *store.find_entity(id);
    e.actor_tasks.replace_prepared_with_retirement(
        fl::ActorTaskSlot::Primary, fl::atd::ActorTaskRuntime::make<fl::atd::ActorTaskRuntimeFamily::RunAway>(task));
    e.actor_common_axis = fl::ecs::RetailRuntimeValue<fl::ecs::CommonAxisDescriptor>::known({limit, 0});
  }
  const qel_game::RunAwayTaskState* flee_task(std::uint32_t id) const {
    const auto* state = store.find_entity(id)->actor_task_state(flee_families::ActorTaskSlot::Primary);
    return state == nullptr ? nullptr : state->get_if<flee_families::atd::ActorTaskRuntimeFamily::RunAway>();
  }
};

// An opening-world type-17 actor built from level record 12, its type's
// metadata that of the first release's type-17 record, its steering state in custody.
struct Type17FleeWorld : FleeFamilyStore {
  static constexpr std::uint32_t ACTOR = 31;
  static constexpr std::uint64_t SPAWN = 12;
  flee_families::ecs::EntityTypeRuntimeMetadata metadata;
  qel_game::intro2_type17::Intro2Type17Record record;

  Type17FleeWorld() {
    namespace ecs = flee_families::ecs;
    using qel_game::intro2_type17::INTRO2_TYPE17_MODEL;
    metadata = intro2_type17_metadata();

    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(ACTOR, 5, 17, 17);
    e.creation_kind = 1;
    e.authored_spawn_index = SPAWN;
    e.capability_flags = 8;
    e.model_slots = {INTRO2_TYPE17_MODEL, INTRO2_TYPE17_MODEL, INTRO2_TYPE17_MODEL, INTRO2_TYPE17_MODEL};
    e.position = {64.0f, 1.5f, 64.0f};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    e.propulsion_runtime = present(
        qel_game::entity::SubAPropulsionRuntime{.target_speed_raw = ecs::RetailRuntimeValue<std::int32_t>::known(250),
                                                .direction_multiplier = 1.0f,
                                                .drive_scale_percent = 100});
    e.sub_h_runtime = ecs::RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
    record.allocation = qel_game::intro2_type17::Intro2Type17Allocation{
        .owner_id = ACTOR, .second_id = ACTOR, .spawn_index = SPAWN, .model_slots = e.model_slots};
    record.sub_d.custody_word = qel_game::intro2_type17::Intro2Type17SubDState::HELD;
    record.sub_d.runtime = {.yaw_rate_raw = 0x1234, .last_yaw_step_raw = 7};
    record.sub_d.owner = flee_families::sd::Type9SubDFrameOwner{};
    record.sub_d.owner->cache.origin.kind = flee_families::sd::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
    store.append_live_entity(std::move(e));
  }

  qel_game::entity::Entity& actor() { return *store.find_entity(ACTOR); }
  qel_game::intro2_type17::mover::Intro2Type17TickContext context(
      qel_game::common_mover::frame_machine::CommonMoverFrameScript* script = nullptr) {
    return {.metadata = metadata,
            .terrain = terrain,
            .elapsed_micros = 20000,
            .sub_d_step_scale = 20000,
            .mover_mode = true,
            .script = script};
  }
};

// A fish mover that plays a fixed part: it keeps what it was handed, moves
// the record's steering by a fixed amount, and ends the frame as it is told
// (finished, or failing after its move). Its type check answers `verdict`.
class FishMoverDouble : public qel_game::shared_fish::mover::SharedFishServices {
 public:
  std::uint32_t verdict = METADATA_ACCEPTED;
  std::optional<qel_game::shared_fish::SharedFishBlock> failure;
  bool finished = true;
  int runs = 0;
  qel_game::native_ground_actor::mover::TrackedTargetSnapshot last_target{};
  bool lent_record_was_out = false;
  qel_game::shared_fish::SharedFishBox* watched = nullptr;

  std::uint32_t authenticate_metadata(const flee_families::ecs::EntityTypeRuntimeMetadata&) const override {
    return verdict;
  }
  qel_game::shared_fish::mover::FishMoverResult run(
      const qel_game::shared_fish::mover::FishMoverFrame& frame) override {
    ++runs;
    last_target = frame.target;
    lent_record_was_out = watched != nullptr && !watched->has_value();
    frame.sub_d_runtime.yaw_rate_raw += 100;
    frame.k_input += 1;
    if (failure) return std::unexpected(*failure);
    return finished;
  }
};

// A fish (type 19) with its fish record, its type a fish mover's.
struct FishFleeWorld : FleeFamilyStore {
  static constexpr std::uint32_t FISH = 32;
  flee_families::ecs::EntityTypeRuntimeMetadata metadata;
  qel_game::shared_fish::SharedFishBox record;
  FishMoverDouble mover;

  FishFleeWorld() {
    namespace ecs = flee_families::ecs;
    ecs::CommonMoverComponentTopology t{};
    t.sub_d = t.sub_f = true;
    metadata.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(t);
    metadata.lateral_correction = ecs::RetailOptional<ecs::SubBLateralDescriptor>::known(std::nullopt);
    metadata.steering = present(CLASSIFIER_FREE_STEERING);
    metadata.sub_f = present(ecs::SubFPayload{});
    metadata.gkl_payloads = ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>::known({});
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(FISH, 5, 19, 19);
    e.position = {64.0f, 1.5f, 64.0f};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    record = qel_game::shared_fish::SharedFishRuntime{.entity_type = 19};
    record->sub_d_runtime.yaw_rate_raw = 50;
    mover.watched = &record;
    store.append_live_entity(std::move(e));
  }

  qel_game::entity::Entity& fish() { return *store.find_entity(FISH); }
  qel_game::shared_fish::run_away::SharedFishTickContext context() {
    return {.metadata = metadata,
            .terrain = terrain,
            .elapsed_micros = 20000,
            .second_word = 0,
            .third_word = 0,
            .mover_mode = true,
            .services = mover};
  }
};

// A flight planner that plans the same frame every time: the velocity and
// pose it is given, an output word and a request of kind 3; or that fails as
// it is told. It counts its plans.
class FlightPlannerDouble : public qel_game::intro2_flyers_live::FlyerSubGPlanner {
 public:
  std::optional<std::uint8_t> refusal;  // the planner cannot plan
  std::uint32_t status = 0;             // 2: the plan failed, with code 7
  std::uint16_t busy = 0;
  qel_game::hover::RawVelocity velocity_raw{0x0100, 0x0020, 0x0000};
  int plans = 0;
  std::uint8_t last_reverse = 0;

  std::expected<qel_game::intro2_flyers_live::FlyerSubGPlan, std::uint8_t> plan(
      const qel_game::intro2_flyers_live::FlyerSubGPlanInput& input) override {
    ++plans;
    last_reverse = input.reverse;
    if (refusal) return std::unexpected(*refusal);
    qel_game::intro2_flyers_live::FlyerSubGPlan p;
    p.status = status;
    p.code = 7;
    p.runtime = input.runtime;
    p.runtime.busy = busy;
    p.runtime.planner_words[0] += 1;
    p.velocity_raw = velocity_raw;
    p.pitch_raw = 0x0010;
    p.roll_raw = input.roll_raw;
    p.output = -5;
    p.request = {.kind = 3, .payload = 0x1234, .second_payload = 9};
    return p;
  }
};

// A type-41 flyer hovering at (64, 8, 64), heading 0, its mover state ready.
struct FlyerFleeWorld : FleeFamilyStore {
  static constexpr std::uint32_t FLYER = 33;
  flee_families::ecs::EntityTypeRuntimeMetadata metadata;
  std::optional<qel_game::intro2_flyers_live::FlyerMoverState> state;
  qel_game::intro2_flyers_live::FlyerSubGRequest slot{.kind = 0, .payload = 0, .second_payload = 0};
  FlightPlannerDouble planner;

  FlyerFleeWorld() {
    namespace ecs = flee_families::ecs;
    namespace ifl = qel_game::intro2_flyers_live;
    metadata.topology =
        ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(ifl::mover::type41_topology());
    metadata.lateral_correction = ecs::RetailOptional<ecs::SubBLateralDescriptor>::known(std::nullopt);
    metadata.steering = present(ifl::mover::type41_steering());
    const ecs::SubGDescriptor payload =
        qel_game::intro2_flyers::flyer_sub_g_descriptor(qel_game::intro2_flyers::FlyerSubGTable::Type41);
    metadata.gkl_payloads =
        ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>::known({payload, std::nullopt, std::nullopt});
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(FLYER, 5, 41, 41);
    e.position = {64.0f, 8.0f, 64.0f};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    store.append_live_entity(std::move(e));
    ifl::FlyerMoverState s{.flyer_type = ifl::mover::TYPE41};
    s.sub_d_owner.cache.origin.kind = flee_families::sd::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
    s.body_basis.rows = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    s.sub_g = ifl::FlyerSubGRuntime{};
    state = s;
  }

  qel_game::entity::Entity& flyer() { return *store.find_entity(FLYER); }
  qel_game::intro2_flyers_live::FlyerTickContext context(
      std::uint32_t elapsed_micros = 20000,
      qel_game::common_mover::frame_machine::CommonMoverFrameScript* script = nullptr) {
    return {.metadata = metadata,
            .elapsed_micros = elapsed_micros,
            .sub_d_step_scale = elapsed_micros,
            .mover_mode = true,
            .planning = {.terrain = &terrain},
            .planner = planner,
            .script = script};
  }
};

}  // namespace testkit
