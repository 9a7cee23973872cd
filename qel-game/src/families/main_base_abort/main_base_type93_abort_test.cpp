// The materialiser's abort death: a materialiser that is still delivering
// its cargo is silenced, its delivery disarmed and its removal queued; any
// state it does not expect refuses before anything changes.
#include <functional>

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::main_base_abort_production {
namespace {

using entity::Entity;
using entity::EntityManager;
using entity::type93_materialiser::MATERIALISER_TYPE;

// Stays below next_entity_id, which starts at 100, so the id the store hands the materialiser
// cannot collide with the cargo's.
constexpr std::uint32_t CARGO = 10;
// The state bit that marks the body as carried; the constructor sets it in both state words, and
// one refusal case clears it again.
constexpr std::uint32_t CARRIED = 0x1000;

// A materialiser setting one body down, as the drop builds it.
struct MaterialiserAbortWorld {
  // The materialiser is remembered by id rather than by pointer, so each use looks it up afresh
  // and the id can still be asked about after removal.
  EntityManager store;
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(2, -4096));
  qel_formats::world_random::WorldRandom random{99};
  std::uint32_t materialiser = 0;

  // Runs the drop's steps in order: the cargo is stored, the materialiser is built, the cargo is
  // hung from it, then the link is placed, since the last two need the built entity's id. Failures
  // stop the program because gtest's ASSERT macros return from the function and so cannot be used
  // in a constructor.
  MaterialiserAbortWorld() {
    // The table is just long enough for MATERIALISER_TYPE to be its last index, so shrinking it by
    // one entry is enough to take that type away.
    store.type_metadata =
        entity::test_world::authored_types(MATERIALISER_TYPE + 1, {{MATERIALISER_TYPE, testkit::type93_materialiser_type()}});
    store.lease_high_word = 3;
    store.next_entity_id = 100;
    Entity body = Entity::unresolved_port_entity(CARGO, 5, 5, 5);
    body.state_flags = {0x2000 | CARRIED, 0x80006000u | 0x4000 | CARRIED};
    body.active_model = 33;
    body.position = {10.0f, 8.0f, 20.0f};
    // The cargo is appended before the materialiser is built, so it is entities()[0] and the
    // materialiser entities()[1]; the first test indexes by that order.
    store.append_live_entity(body);
    // Three fields packed into one word, the shifts binding before the ORs: 0x0A00 in the low 16
    // bits, 64 in the next 16, 0x1400 from bit 32. 0x0A00 is 10 * 256 and 0x1400 is 20 * 256, the
    // body's first and last coordinates.
    const std::uint64_t at = 0x0A00 | std::uint64_t{64} << 16 | std::uint64_t{0x1400} << 32;
    const auto built = entity::type93_materialiser::construct_type93_materialiser(store, at, terrain, random);
    if (!built) qel_core::fatal_stop("the test's materialiser is built");
    entity::cargo_runtime::hang_cargo_from_materialiser(store, CARGO, built->entity_id);
    if (!entity::cargo_runtime::place_materialiser_link(store, CARGO, *built, at, 0)) {
      qel_core::fatal_stop("the test's delivery is linked");
    }
    materialiser = built->entity_id;
  }
  // Call this only while the materialiser is in the store: the lookup gives null once cleanup has
  // removed it, and the result is dereferenced unchecked.
  Entity& m() { return *store.find_entity(materialiser); }
  // Reads the lease at the moment of the call, so a case alters the world and never the arguments.
  std::expected<QuietDeathOutcome, TypedAbortDeathFailure> die() {
    return apply_main_base_abort_type93_death(store, store.actor_lease(materialiser), materialiser);
  }
};

TEST(MaterialiserAbortDeath, ADeliveringMaterialiserIsSilencedAndQueuedForRemoval) {
  MaterialiserAbortWorld w;
  const std::uint32_t id = w.materialiser;
  // Copied before the death, because m() returns a reference and the mask read afterwards would
  // already be the new one.
  const std::uint32_t default_flags = w.m().state_flags.known_mask;
  const auto died = w.die();
  ASSERT_TRUE(died.has_value()) << died.error().code << ": " << died.error().detail;
  // Kind 2 is a death carried out now, and it names the cargo. The repeated death further down
  // gives kind 1 with 0 in the cargo's place.
  EXPECT_EQ(died->record, (QuietDeathRecord{2, id, CARGO}));
  EXPECT_EQ(died->successor.kind, AbortSuccessorKind::NoSuccessor) << "the materialiser is the store's last";

  const Entity& m = w.m();
  EXPECT_EQ(m.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
  // Masking with the same bits that are expected lets the death make further bits known, but fails
  // if it forgets one that was known before.
  EXPECT_EQ(m.state_flags.known_mask & (STANDARD_DEATH_BIT | default_flags), STANDARD_DEATH_BIT | default_flags);
  EXPECT_NE(m.state_flags.value & STANDARD_DEATH_BIT, 0u);
  EXPECT_NE(m.state_flags.value & entity::state_bit::DESTRUCTION_PENDING, 0u) << "marked for removal";
  for (const auto slot : {actor_task_owner::ActorTaskSlot::Primary, actor_task_owner::ActorTaskSlot::Secondary,
                          actor_task_owner::ActorTaskSlot::Tertiary}) {
    EXPECT_FALSE(m.actor_tasks.task_in_slot(slot));
  }
  // The link is kept and only its active word is cleared. The size is asserted first because the
  // next check indexes the vector.
  ASSERT_EQ(w.store.materialiser_links.size(), 1u);
  EXPECT_EQ(w.store.materialiser_links[0].active, 0) << "the delivery is disarmed";
  EXPECT_EQ(w.store.find_entity(CARGO)->carrier_id, id) << "the cargo goes with its materialiser";
  EXPECT_EQ(w.store.actor_terminal_queue, std::vector<std::uint32_t>{id});

  // Once dying, the death is not done again: kind 1, nothing more changes.
  const EntityManager after = w.store;
  const auto again = w.die();
  ASSERT_TRUE(again.has_value()) << again.error().detail;
  EXPECT_EQ(again->record, (QuietDeathRecord{1, id, 0}));
  // Index 1 is the materialiser. The comparison is with a full copy of the store taken between the
  // two calls, so a second write to any compared field would show.
  EXPECT_EQ(w.store.entities()[1], after.entities()[1]);
  EXPECT_EQ(w.store.materialiser_links, after.materialiser_links);

  // The frame's cleanup removes it.
  const std::vector<std::uint32_t> removed = w.store.cleanup_pending_actor_deferred_destroys();
  // The cleanup must both report the id and drop the entity; the next check covers the second
  // half.
  EXPECT_NE(std::ranges::find(removed, id), removed.end());
  EXPECT_EQ(w.store.find_entity(id), nullptr);
}

TEST(MaterialiserAbortDeath, EachUnexpectedStateRefusesAndChangesNothing) {
  // One way to spoil a valid world, and the failure code the death must then give.
  struct Case {
    const char* what;
    std::function<void(MaterialiserAbortWorld&)> change;
    std::uint32_t code;
  };
  // The return type is spelled out because a deduced one would be a copy, and the edits made
  // through it would be lost.
  const auto link = [](MaterialiserAbortWorld& w) -> entity::MaterialiserLink& { return w.store.materialiser_links[0]; };
  // Codes are shared between cases: 15 stands for four faults in the links, 10 and 13 for three
  // cases each and 14 for two. The code alone does not tell which case failed, so the loop traces
  // each by name.
  const Case cases[] = {
      {"a current task record", [](MaterialiserAbortWorld& w) {
         w.m().creation_kind = 1;
         w.m().authored_spawn_index = 7;
       }, 4},
      {"no delivery", [](MaterialiserAbortWorld& w) { w.store.materialiser_links.clear(); }, 15},
      {"a disarmed delivery", [&](MaterialiserAbortWorld& w) { link(w).active = 0; }, 15},
      {"two deliveries name it", [&](MaterialiserAbortWorld& w) {
         // Keeps the materialiser's id and changes the cargo, so two active links name the same
         // materialiser.
         entity::MaterialiserLink second = link(w);
         second.cargo_id = 11;
         w.store.materialiser_links.push_back(second);
       }, 15},
      {"a delivery of kind 1", [&](MaterialiserAbortWorld& w) { link(w).word = 1; }, 5},
      {"a delivery under another lease", [&](MaterialiserAbortWorld& w) { link(w).allocation ^= 1ull << 32; }, 6},
      {"its cargo named by another delivery", [&](MaterialiserAbortWorld& w) {
         // The mirror of the earlier pair: the cargo stays the same and the materialiser differs,
         // so the fault is found only by looking the links up by cargo.
         entity::MaterialiserLink other = link(w);
         other.materialiser_id = 55;
         w.store.materialiser_links.push_back(other);
       }, 15},
      {"no metadata entry", [](MaterialiserAbortWorld& w) { w.store.type_metadata.resize(MATERIALISER_TYPE); }, 9},
      {"another record", [](MaterialiserAbortWorld& w) { w.store.type_metadata[MATERIALISER_TYPE].mass = 2; }, 10},
      {"no behaviour context", [](MaterialiserAbortWorld& w) {
         // Sets a context that is known to be absent.
         w.m().behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             std::nullopt);
       }, 11},
      {"another mass", [](MaterialiserAbortWorld& w) { w.m().mass = 7; }, 10},
      {"an enabled death sound", [](MaterialiserAbortWorld& w) {
         w.m().checked_hit.death_sound = entity_collision_state::RetailOptional<std::uint16_t>::known(62);
       }, 10},
      {"a current model off its slot", [](MaterialiserAbortWorld& w) { w.m().active_model = 34; }, 13},
      {"turned", [](MaterialiserAbortWorld& w) { w.m().heading = 1.0f; }, 13},
      {"carried itself", [](MaterialiserAbortWorld& w) { w.m().carrier_id = 77; }, 16},
      {"holding another body", [](MaterialiserAbortWorld& w) {
         // Body 11 is not the linked cargo, which is 10, so the attachment contradicts the
         // delivery.
         w.m().sub_j_runtime = entity_collision_state::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
             entity::type93_materialiser::type93_attachment_runtime(11));
       }, 13},
      {"its cargo not marked carried", [](MaterialiserAbortWorld& w) {
         // Only the value loses the bit. The known mask keeps it, so the cargo is known not to be
         // carried rather than of unknown state.
         w.store.find_entity(CARGO)->state_flags.value &= ~CARRIED;
       }, 14},
      {"its cargo hung elsewhere", [](MaterialiserAbortWorld& w) { w.store.find_entity(CARGO)->carrier_id = 5; }, 14},
      {"its removal already queued", [](MaterialiserAbortWorld& w) {
         w.store.actor_terminal_queue.push_back(w.materialiser);
       }, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world for each case, so no change leaks into the next.
    MaterialiserAbortWorld w;
    c.change(w);
    // Copied after the case's own change, so only what the refused death does can make a
    // difference.
    const EntityManager before = w.store;
    const auto died = w.die();
    // A failed ASSERT leaves the whole test, skipping the remaining cases; it is needed because
    // error() may be read only when there is no value.
    ASSERT_FALSE(died.has_value());
    EXPECT_EQ(died.error().code, c.code) << died.error().detail;
    ASSERT_EQ(w.store.entities().size(), before.entities().size());
    // Covers the cargo as well as the materialiser.
    for (std::size_t i = 0; i < before.entities().size(); ++i) EXPECT_EQ(w.store.entities()[i], before.entities()[i]);
    EXPECT_EQ(w.store.materialiser_links, before.materialiser_links);
    EXPECT_EQ(w.store.actor_terminal_queue, before.actor_terminal_queue);
  }
}

}  // namespace
}  // namespace qel_game::main_base_abort_production
