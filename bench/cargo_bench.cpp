// The beam's cargo: one carried person's frame (a person that stays above
// the water, so that no drowning is near), planning and committing a
// person's pick-up, and the beam's search for what to pick up among 1,000
// entities.
// The materialiser pass with eight deliveries under way in a store of 1,000
// entities, and the hold's part of a saved game written and read back.
// Targets: a carried person's frame ≤ 0.4 µs with no heap allocation; a
// pick-up's plan and commit ≤ 2 µs; the search over 1,000 entities ≤ 20 µs;
// the materialiser pass ≤ 16 µs a frame; the slot's encode and decode ≤ 2 µs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_carried_production.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/flow/save/native_snapshot.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace cargo_bench {

namespace {

namespace t9 = qel_game::ordinary_type9_cargo;
namespace carried = qel_game::ordinary_type9_carried_production;
using qel_game::entity::Entity;
using qel_game::entity::EntityManager;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t CARRIER = 2;
// A raw position packs x in the low 16 bits, then y, then z, 16 bits each: here x is 0x6000, y
// 0x0300 and z 0x5000.
constexpr std::uint64_t CARRIER_AT = 0x0000'5000'0300'6000;

// The first world's person and a carrier that holds nothing yet.
EntityManager person_and_carrier() {
  EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  Entity carrier = Entity::unresolved_port_entity(CARRIER, 5, 1, 1);
  carrier.live = 1;
  carrier.state_flags = {0, 0xFFFFFFFF};
  carrier.set_position_raw(CARRIER_AT);
  // Four slots and an empty id list: the frame benchmark fills in the person by hand, while the
  // pick-up benchmark leaves the list empty.
  carrier.sub_j_runtime = qel_game::entity::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(
      qel_game::sub_j_attachment::SubJAttachmentRuntime{.ids = {}, .authored_slots = 4, .capacity = 4});
  store.append_live_entity(std::move(carrier));
  return store;
}

void BM_CarriedPersonFrame(benchmark::State& state) {
  EntityManager store = person_and_carrier();
  // The carrier is already in the store by now, and the setup below appends nothing more while
  // this reference is in use.
  Entity& person = *store.find_entity(PERSON);
  // Planning comes first and may refuse; the commit then takes the plan as it stands. The
  // carrier's position in the plan is the one the carrier was given above.
  const auto plan = t9::plan_attach(person, store.type_metadata[9], {CARRIER, 0, CARRIER_AT});
  if (!plan) throw std::runtime_error("the person can be carried");
  std::optional<qel_game::Type9CarriedOwner> owner =
      *t9::commit_attach(person, store.actor_lease(PERSON), PERSON, *plan);
  // commit_attach is handed the person and the plan but no store, so it cannot reach the carrier.
  // The relation is therefore completed by hand: the person's state bit, its carrier_id, and the
  // carrier's id list.
  person.state_flags.commit(0x1000, 0x1000);
  person.carrier_id = CARRIER;
  (*store.find_entity(CARRIER)->sub_j_runtime.known_value())->ids = {PERSON};
  // Dry, over a level whose sea lies far below: the person's ordinary frame.
  qel_game::intro2_type9_class14::state_person_type(store.type_metadata);
  // The cache and the terrain are handed to each tick by address, so they are made outside the
  // frame and live until the benchmark ends.
  const qel_game::resource_cache::ResourceCache cache{testkit::person_tail_models()};
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(0, -4000));
  qel_game::world_fx::WorldFx fx;
  // A fixed seed, so that each run starts from the same random state.
  fx.random.state = 9;
  // A tick takes the owner and hands back the one for the next frame. The check comes before the
  // move, because an empty owner stored here would be dereferenced by the next frame.
  const auto frame = [&] {
    carried::Type9CarriedTickResult t = carried::tick_type9_carried_owner(
        store, *owner, {.fx = fx, .frame_micros = 20'000, .cache = &cache, .terrain = &terrain});
    if (!t.owner) throw std::runtime_error("the carried person keeps its owner");
    owner = std::move(t.owner);
    benchmark::DoNotOptimize(owner);
  };
  // One actor per frame, so the whole frame has to fit in 0.4 µs.
  bench::per_actor_frame_counters(state, frame, 1, 0.4e-6);
}
BENCHMARK(BM_CarriedPersonFrame);

void BM_PersonPlanAndCommitAttach(benchmark::State& state) {
  EntityManager store = person_and_carrier();
  // Copied before any attach, as the state to which each round returns.
  const Entity free_person = *store.find_entity(PERSON);
  const std::uint64_t lease = store.actor_lease(PERSON);
  // The rounds work on a copy outside the store. The store's own person stays free, and the lease
  // and type row read from the store hold for every round.
  Entity person = free_person;
  for (auto _ : state) {
    auto plan = t9::plan_attach(person, store.type_metadata[9], {CARRIER, 0, CARRIER_AT});
    auto owner = t9::commit_attach(person, lease, PERSON, *plan);
    benchmark::DoNotOptimize(owner);
    // The commit changes the person, so it is put back before the next plan, which must again
    // start from a free person. The timer is stopped so that copying a whole entity is not counted
    // as part of the pick-up.
    state.PauseTiming();
    person = free_person;
    state.ResumeTiming();
  }
  // In seconds, and just reported beside the measured time; nothing here compares the two.
  state.counters["target"] = 2e-6;
}
BENCHMARK(BM_PersonPlanAndCommitAttach);

void BM_PickupSearchOver1000Entities(benchmark::State& state) {
  EntityManager store;
  Entity craft = Entity::unresolved_port_entity(1, 0, 46, 46);
  craft.live = 1;
  craft.capability_flags = 0x1;
  craft.state_flags = {0, 0xFFFFFFFF};
  // The craft is at x and z 0x8000, the middle of the 16-bit range, and at height 0x0800. Shifts
  // bind tighter than the or, so each part lands in its own 16 bits.
  craft.set_position_raw(0x8000 | std::uint64_t{0x0800} << 16 | std::uint64_t{0x8000} << 32);
  craft.sub_j_runtime = qel_game::entity::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(
      qel_game::sub_j_attachment::SubJAttachmentRuntime{.ids = {}, .authored_slots = 4, .capacity = 4});
  store.append_live_entity(std::move(craft));
  store.player_id = 1;
  // Cargo scattered about the craft, a few of it in the beam's reach.
  for (std::uint32_t i = 0; i < 999; ++i) {
    // Ids 2 to 1,000 follow the craft's id 1, which makes 1,000 entities in all.
    Entity e = Entity::unresolved_port_entity(2 + i, 5, 5, 5);
    e.live = 1;
    e.capability_flags = 0x1000;
    // The product wraps at 32 bits and its top 12 bits are kept, giving 0 to 4095, so x lies from
    // 2048 below the craft to 2047 above it. For i = 1 the kept bits are 0x9E3 = 2531, and x is
    // 0x8000 + 483. The scatter looks random but is the same in every run.
    const std::uint16_t x = static_cast<std::uint16_t>(0x8000 + (i * 2654435761u >> 20) - 2048);
    // The same spread in z, but from the low 12 bits of another product, so that z does not simply
    // follow x. For i = 1 they are 0xE37 = 3639, and z is 0x8000 + 1591.
    const std::uint16_t z = static_cast<std::uint16_t>(0x8000 + (i * 40503u & 0xFFF) - 2048);
    // All cargo lies at height 0x0100, below the craft's 0x0800.
    e.set_position_raw(x | std::uint64_t{0x0100} << 16 | std::uint64_t{z} << 32);
    store.append_live_entity(std::move(e));
  }
  for (auto _ : state) {
    // The target is just looked up and not attached, so the store is the same for every search.
    auto target = qel_game::entity::cargo_runtime::collect_target(store);
    benchmark::DoNotOptimize(target);
  }
  state.counters["target"] = 20e-6;
}
BENCHMARK(BM_PickupSearchOver1000Entities);

// Releases nothing: the pass's timers are wound back each frame, so that the
// eight deliveries stay under way.
struct HeldCargo {
  using ReleasePlan = std::uint32_t;
  using AttachPlan = std::uint32_t;
  // Reports success without touching the store.
  std::expected<void, qel_game::entity::cargo_runtime::PlayerCargoAttachmentError> attach_to_player(EntityManager&, std::uint32_t) {
    return {};
  }
  std::optional<qel_game::entity::cargo_runtime::MaterialiserRecord> spawn_materialiser(
      EntityManager&, std::uint32_t, std::uint64_t, const qel_formats::terrain::TerrainGrid&) {
    return std::nullopt;
  }
  // The plan is simply the cargo's id, and the commits ignore it, so the callbacks add almost
  // nothing to the pass's measured time.
  std::optional<ReleasePlan> prepare_release(EntityManager&, std::uint32_t cargo, std::uint32_t, std::uint64_t) {
    return cargo;
  }
  void commit_release(EntityManager&, ReleasePlan) {}
  std::optional<AttachPlan> prepare_attach(EntityManager&, std::uint32_t cargo, std::uint32_t) { return cargo; }
  void commit_attach(EntityManager&, const AttachPlan&) {}
  std::vector<qel_game::entity::cargo_runtime::CargoNotice> take_notices() { return {}; }
  void note(std::uint32_t, std::string) {}
};
// Checks the double against the callbacks' concept here, where a missing or changed member is
// easier to trace than inside the pass's templates.
static_assert(qel_game::entity::cargo_runtime::CargoRelationCallbacks<HeldCargo>);

void BM_MaterialiserPassEightDeliveries1000Entities(benchmark::State& state) {
  namespace cr = qel_game::entity::cargo_runtime;
  namespace t93 = qel_game::entity::type93_materialiser;
  EntityManager store;
  store.type_metadata = qel_game::entity::test_world::authored_types(
      t93::MATERIALISER_TYPE + 1, {{t93::MATERIALISER_TYPE, testkit::type93_materialiser_type()}});
  // Ids given out from here cannot meet the hand-set ids 1 to 984.
  store.next_entity_id = 2000;
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(2, -4096));
  qel_formats::world_random::WorldRandom random{99};
  for (std::uint32_t i = 0; i < 984; ++i) {
    Entity e = Entity::unresolved_port_entity(1 + i, 5, 5, 5);
    e.live = 1;
    e.state_flags = {0x2000, 0x80006000u | 0x4000};
    e.active_model = 33;
    // Rows of 200 along x, ten apart in z; the division is on integers, so i = 450 stands at x 50,
    // z 20.
    e.position = {static_cast<float>(i % 200), 8.0f, static_cast<float>(i / 200 * 10)};
    store.append_live_entity(std::move(e));
  }
  HeldCargo callbacks;
  for (std::uint32_t d = 0; d < 8; ++d) {
    // Cargo ids 100, 200 and so on to 800, all of them among the 984 entities made above.
    const std::uint32_t cargo = 100 + d * 100;
    // The deliveries stand in a row along x, from 0x1000 to 0x4800 in steps of 0x800, with y 64
    // and z 0x2000.
    const std::uint64_t at = std::uint64_t{0x1000u + d * 0x800u} | std::uint64_t{64} << 16 | std::uint64_t{0x2000} << 32;
    // The link needs the receipt of a built materialiser, so it is tried just when construction
    // succeeded; either failure ends the run before any timing.
    const auto receipt = t93::construct_type93_materialiser(store, at, terrain, random);
    if (!receipt || !cr::link_cargo_to_materialiser(store, callbacks, cargo, cargo, *receipt, at,
                                                    cr::delivery_kind::PLAYER_DROP)) {
      throw std::logic_error("a delivery was not linked");
    }
  }
  // 984 entities and 8 materialisers make 992.
  if (store.entities().size() != 992 || store.materialiser_links.size() != 8) {
    throw std::logic_error("the store is not as planned");
  }
  for (auto _ : state) {
    // Done before each pass, as the pass moves time on by 20,000 µs and the timers would otherwise
    // add up over the frames. These eight writes are inside the measured time.
    for (auto& link : store.materialiser_links) link.timer_us = 0;
    cr::update_late_tail_materialisers(store, callbacks, terrain, 20000);
    benchmark::DoNotOptimize(store.materialiser_links.data());
  }
  // Had a delivery ended during the run, the figure would stand for fewer than eight, so it is
  // thrown away.
  if (store.materialiser_links.size() != 8) throw std::logic_error("a delivery ended");
  state.counters["target"] = 16e-6;
}
BENCHMARK(BM_MaterialiserPassEightDeliveries1000Entities);

void BM_CargoSlotEncodeDecode(benchmark::State& state) {
  namespace snap = qel_game::save::native_snapshot;
  namespace cargo = qel_game::entity::campaign_cargo_identity;
  const qel_game::player::PlayerCraft craft{};
  qel_game::weapon_inventory::WeaponInventory weapons;
  weapons.slots[0] = {18, 0, *qel_game::weapon_inventory::weapon_descriptor(18)};
  weapons.selected = 0;
  cargo::CampaignCargoControllerState held{.capacity = 8};
  // The low 16 bits are 9 in each stamp and the high bits count from 1, so the eight slots differ:
  // 65545 for the first, 524297 for the last. They fill the capacity exactly.
  for (std::uint32_t i = 0; i < 8; ++i) held.slots.push_back(cargo::CampaignCargoSlot::stamped(9 + 65536u * (i + 1)));
  held.auxiliary_owned_types = {73, 49};
  qel_game::campaign_transition::CampaignProgress progress{.valid = true, .current_world = 5};
  const snap::NativeSaveSnapshotInput input{.craft = craft,
                                            .health = {.health = 777, .player_word = 0},
                                            .weapons = weapons,
                                            .flags = {},
                                            .cargo = held,
                                            .progress = progress,
                                            .position = {},
                                            .logical_world = 5};
  // Constant and shared by all rounds, so that each encode starts from the same blank body.
  const snap::NativeBody template_body{};
  for (auto _ : state) {
    auto encoded = snap::NativeSaveSnapshot::encode(input, template_body);
    if (!encoded) {
      state.SkipWithError("the slot was not written");
      return;
    }
    // Decodes the body just encoded, so each round is a true round trip.
    auto decoded = qel_game::save::native_restore::NativeSaveRestore::decode(encoded->body);
    // The slot count is checked as well as the success, so a round that lost cargo is not taken
    // for a good one.
    if (!decoded || decoded->cargo.slots.size() != 8) {
      state.SkipWithError("the slot was not read back");
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["target"] = 2e-6;
}
BENCHMARK(BM_CargoSlotEncodeDecode);

}  // namespace

}  // namespace cargo_bench

QEL_BENCHMARK_MAIN();
