// A captor's carry in a store of 1,000 entities: the carry tick of a
// carrying captor with its person hung at its pose row (the mover aside:
// its families are the test kit's doubles), and one beacon scoring.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/captor_kinds.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace capture_bench {

namespace {

namespace ent = qel_game::entity;
namespace nac = qel_game::native_actor_capture;
namespace ct = nac::carry_tasks;
using qel_game::entity_collision_state::RetailOptional;
using qel_game::entity_collision_state::RetailRuntimeValue;

// Counts every entity in the store, captors and persons included, so twice the captor count must
// not pass it if the store is to hold exactly 1,000.
constexpr std::uint32_t COUNT = 1000;
constexpr std::uint32_t CAPTOR_TYPE = 28;
constexpr std::uint32_t LIVING = 0x20000;

// Leaves every field it does not set at the entity's default, so that captors, persons and beacons
// differ just by what the constructor adds afterwards.
ent::Entity plain(std::uint32_t id, std::uint32_t type, float x) {
  ent::Entity e;
  e.id = id;
  e.entity_type = type;
  e.position = {x, 2.0f, 100.0f};
  e.state_flags = {LIVING, 0xFFFFFFFFu};
  return e;
}

// `captors` captors of type 28 in carry style `style`, each holding the
// person after it, then beacons (scored `score`) up to 1,000 entities.
struct CarryWorld {
  ent::EntityManager store;
  qel_game::world_fx::WorldFx fx;
  testkit::RecordingCaptureCustody custody;
  std::vector<std::uint32_t> captors;
  qel_formats::terrain::TerrainGrid terrain{};

  CarryWorld(std::uint32_t count, std::uint32_t style, std::int32_t score) {
    // The script is reached through a function and outlives this world, so it is cleared first;
    // otherwise one benchmark's script would carry over into the next.
    testkit::captor_kind_script() = {};
    store.lease_high_word = 3;
    // Types index this table directly, so 28 needs 29 rows. The rows for types 9 (persons) and 11
    // (beacons) stay at their defaults. The reference taken next relies on the table not being
    // resized again here.
    store.type_metadata.resize(CAPTOR_TYPE + 1);
    auto& m = store.type_metadata[CAPTOR_TYPE];
    m.initializer = qel_game::entity_collision_state::EntityInitializerSpec{};
    qel_game::entity_collision_state::SubJAttachmentDescriptor rows;
    // One slot in the type's row matches the single authored slot and capacity of one that each
    // captor gets below.
    rows.attachment_slots.resize(1);
    m.sub_j = RetailOptional<qel_game::entity_collision_state::SubJAttachmentDescriptor>::known(rows);
    m.sub_h_descriptor = RetailOptional<qel_formats::collision::SubHExternalFrameDescriptor>::known(
        qel_formats::collision::SubHExternalFrameDescriptor{});
    m.propulsion = RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(
        qel_formats::collision::SubAPropulsionDescriptor{.target_speed_base_raw = 300});
    const auto* program = qel_game::entity_behavior::audited_behavior_program(9);
    const auto* pursue = qel_game::entity_behavior::audited_behavior_style(9, 2);
    // Built once and copied into each captor, so they all start from the same behaviour state.
    const auto context = qel_game::entity_behavior::BehaviorContextRuntime::named_audited(
        *program, 2, RetailRuntimeValue<qel_game::entity_behavior::BehaviorChoiceListSource>::known({}),
        RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt), RetailRuntimeValue<std::uint32_t>::known(0),
        *pursue);
    // The id runs on through both loops, so ids have no gaps: captors take the odd ids and their
    // persons the even ones after them. With 100 captors it leaves the first loop at 201, which
    // makes 800 beacons (201 to 1,000); with one captor it leaves at 3, which makes 998.
    std::uint32_t id = 1;
    for (std::uint32_t c = 0; c < count; ++c, id += 2) {
      // Captors stand 0.1 apart in x, from 10.0 to about 19.9 for a hundred of them, while the
      // beacons all stand at 50.0.
      ent::Entity captor = plain(id, CAPTOR_TYPE, 10.0f + static_cast<float>(c) * 0.1f);
      qel_game::sub_j_attachment::SubJAttachmentRuntime sub_j;
      sub_j.authored_slots = 1;
      sub_j.capacity = 1;
      // The hold is written in three places that must agree: this id list, the child in the
      // capture row, and the person's carrier_id.
      sub_j.ids = {id + 1};
      captor.sub_j_runtime = RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(sub_j);
      captor.actor_common_axis = RetailRuntimeValue<qel_game::entity_collision_state::CommonAxisDescriptor>::known({});
      captor.propulsion_runtime = RetailOptional<ent::SubAPropulsionRuntime>::known(ent::SubAPropulsionRuntime{});
      captor.sub_h_runtime = RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(
          qel_game::sub_h_external_frame::SubHRuntimeState{});
      captor.behavior_context = RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(*context);
      // An upright, unturned basis: each axis has the largest signed 32-bit value on its own
      // component and zero on the others.
      captor.body_basis = qel_game::hover::HoverBasis{.lateral = {0x7FFFFFFF, 0, 0}, .up = {0, 0x7FFFFFFF, 0},
                                                      .forward = {0, 0, 0x7FFFFFFF}};
      // Both leases are asked for before either entity is in the store, so they rest on the ids
      // alone; the person must therefore be appended under exactly id + 1.
      captor.capture_row = ent::CaptureRow{.captor_identity = store.actor_lease(id),
                                           .captor_id = id,
                                           .child_identity = store.actor_lease(id + 1),
                                           .child_id = id + 1,
                                           .profile = static_cast<std::uint8_t>(nac::NativeCaptorProfile::Type28),
                                           .holding = true};
      store.append_live_entity(std::move(captor));
      ent::Entity person = plain(id + 1, 9, 10.0f);
      person.carrier_id = id;
      // Or-ed in, so that the living bit set by plain stays: 0x20000 becomes 0x21800.
      person.state_flags.value |= 0x1800;
      store.append_live_entity(std::move(person));
      captors.push_back(id);
    }
    for (; id <= COUNT; ++id) {
      ent::Entity beacon = plain(id, 11, 50.0f);
      beacon.capability_flags = 0x100;
      beacon.beacon_score = score;
      store.append_live_entity(std::move(beacon));
    }
    // Styles are published after the whole store is filled, so each captor's person and all the
    // beacons are already there. A true result is the failure here.
    for (const std::uint32_t captor : captors) {
      if (ct::publish_style(store, captor, style, ct::TargetOverride::keep_current(), fx,
                            testkit::captor_kind_doubles())) {
        qel_core::fatal_stop("the bench's captors take their carry style");
      }
    }
  }
};

// 100 captors wandering with their persons (style 5) among 800 beacons: a
// frame is each captor's carry tick and its person's pose. Target: 0.4 µs
// per actor-frame, no allocation.
void BM_CarryTickAndPose(benchmark::State& state) {
  constexpr std::uint32_t CAPTORS = 100;
  CarryWorld w(CAPTORS, ct::LET_GO_STYLE, 10);
  const auto& m = w.store.type_metadata[CAPTOR_TYPE];
  // One input serves every captor and frame; the step is 20,000 µs, a fiftieth of a second.
  const nac::CarryStepInput input{.metadata = m, .terrain = w.terrain, .step_micros = 20'000};
  // The tick comes before the pose, so the person is placed after its captor has moved on for the
  // frame. The tick's result has two layers: an empty one stops the run, and so does one that
  // holds true. Just a held false goes on, which keeps all 100 captors carrying and every frame's
  // work alike.
  auto frame = [&] {
    for (const std::uint32_t id : w.captors) {
      const auto ticked = ct::tick_primary(w.store, id, input, w.fx, testkit::captor_kind_doubles());
      const auto placed = nac::update_carried_pose(w.store, id, testkit::captor_kind_doubles());
      if (!ticked || *ticked || !placed) qel_core::fatal_stop("a carrying captor's frame goes on");
    }
  };
  // The helper runs the benchmark loop itself. A frame counts as 100 actor-frames, a captor and
  // its person together being one, so the target allows 40 µs for a whole frame.
  bench::per_actor_frame_counters(state, frame, CAPTORS, 0.4e-6);
}
BENCHMARK(BM_CarryTickAndPose);

// One captor looking for a beacon among 998 beacons, each scored 0xFFFF, so
// that every one ties and draws and none is chosen: the scoring's worst
// case. Target: 2 µs per scoring, no allocation.
void BM_BeaconScoring(benchmark::State& state) {
  CarryWorld w(1, ct::LOOK_FOR_BEACON_STYLE, 0xFFFF);
  const std::uint32_t captor = w.captors.front();
  // Kept as a lambda because it is used twice: in the timed loop, and by the counters' helper
  // after it. As with publish_style, a true result from acquire is the failure.
  auto score = [&] {
    if (ct::acquire(w.store, captor, w.fx, testkit::captor_kind_doubles())) {
      qel_core::fatal_stop("the bench's beacon scoring goes through");
    }
  };
  for (auto _ : state) score();
  // The target is given in microseconds here (2.0), whereas per_actor_frame_counters above takes
  // seconds (0.4e-6).
  bench::per_call_counters(state, 2.0, score);
}
BENCHMARK(BM_BeaconScoring);

}  // namespace

}  // namespace capture_bench

QEL_BENCHMARK_MAIN();
