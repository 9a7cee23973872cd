// A dying type-17 body's relations: the person it carried set down at its
// carrying slot, the owner it hung from released, jumped to, or replaced by
// a materialiser on the ground when it is gone.
#include "qel_game/families/intro2_type17/type17_scheduler_tail.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/population/raw_position.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type17_follower_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::intro2_type17::type17_scheduler_tail_test {
namespace {

namespace ecs = entity_collision_state;
namespace dying = type17_common_dying_production;
using dying::Type17RelationKind;
using TickKind = dying::Type17CommonDyingTick::Kind;
using BKind = dying::Type17CommonDyingProductionBlock::Kind;
using testkit::FollowerWorld;
constexpr std::uint32_t FOLLOWER = FollowerWorld::FOLLOWER;
constexpr std::uint32_t OTHER = 7;  // a carried person, or the body's owner

// A follower shot dead, facing +x and level, with the terrain and effects a
// dying frame may need.
struct DyingWorld : FollowerWorld {
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(2, -4096));
  Type17CommonDyingOwner owner{};

  DyingWorld() {
    follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(1);
    const auto killed = shoot(30);
    if (!killed.completion.common_dying) throw std::logic_error("the follower did not die");
    owner = {killed.completion.common_dying->entity_id};
    follower().heading = 0.0f;
    follower().attitude = 0;
    follower().velocity = {0.0f, 0.0f, 0.0f};
  }
  entity::Entity& add(std::uint32_t id, ecs::RetailStateWord state) {
    entity::Entity e = entity::Entity::unresolved_port_entity(id, 5, 9, 9);
    e.live = 1;
    e.state_flags = state;
    e.position = {30.0f, 4.0f, 40.0f};
    e.velocity = {0.25f, 0.5f, -0.25f};
    e.heading = 1.5f;
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }
  void carry(std::uint32_t id) {
    follower().sub_j_runtime = ecs::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{.ids = {id}, .authored_slots = 1, .capacity = 1});
  }
  void hang_from(std::optional<std::uint32_t> owner_id) {
    follower().state_flags.value |= dying::RELATION_BIT;
    follower().carrier_id = owner_id;
  }
  void with_materialiser_type() {
    store.type_metadata.resize(std::max<std::size_t>(store.type_metadata.size(), 94));
    store.type_metadata[93] = entity::test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
  }
  // The dying task 6 ms short of its end, so that the next frame of 6 ms
  // asks for the body's removal.
  void near_the_end() {
    entity::Entity& e = follower();
    const auto task = *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    e.actor_tasks.begin_exact_visit_with(
        actor_task_owner::ActorTaskSlot::Primary, task, [](actor_task_dispatcher::ActorTaskRuntime& state) {
          state.get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = 8995;
        });
    e.actor_tasks.finish_exact_visit(task);
  }
  dying::Type17CommonDyingTick tick(std::uint32_t elapsed_us = 20'000) {
    return dying::tick_type17_common_dying_owner(owner, store, {.terrain = &terrain, .fx = &fx}, elapsed_us);
  }
  entity::RawPosition raw_of(std::uint32_t id) {
    return entity::RawPosition::from_packed(store.find_entity(id)->position_raw());
  }
};

TEST(Type17DyingRelease, ACarriedPersonIsSetDownAtTheCarryingSlotStill) {
  const struct {
    const char* what;
    std::uint32_t value;
    std::array<std::int32_t, 3> offset;  // from the body, raw
  } cases[] = {
      // Slot (0, 10, 110) turned by a level body facing +x, each unit a little
      // short of 1.0: 110 forward is 109 along x, 10 up is 9.
      {"hung in the slot", 0x800, {109, 9, 0}},
      {"riding along", 0x100, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    DyingWorld w;
    w.add(OTHER, {c.value, 0xFFFFFFFFu});
    w.carry(OTHER);
    const entity::RawPosition body = w.raw_of(FOLLOWER);
    const float heading = w.store.find_entity(OTHER)->heading;
    const auto ticked = w.tick();
    ASSERT_EQ(ticked.kind, TickKind::Continue) << c.what << ": " << dying::debug_text(ticked);
    EXPECT_EQ(ticked.released_child, std::optional<std::uint32_t>(OTHER)) << c.what;
    const entity::RawPosition landed = w.raw_of(OTHER);
    EXPECT_EQ(landed.x, static_cast<std::uint16_t>(body.x + c.offset[0])) << c.what;
    EXPECT_EQ(landed.y, static_cast<std::int16_t>(body.y + c.offset[1])) << c.what;
    EXPECT_EQ(landed.z, static_cast<std::uint16_t>(body.z + c.offset[2])) << c.what;
    const entity::Entity& person = *w.store.find_entity(OTHER);
    EXPECT_EQ(person.velocity, (std::array<float, 3>{0.0f, 0.0f, 0.0f})) << c.what;
    EXPECT_EQ(person.heading, heading) << c.what;
    EXPECT_TRUE((*w.follower().sub_j_runtime.known_value())->ids.empty()) << c.what;
  }
}

TEST(Type17DyingRelease, WhomTheBodyKeepsAndWhatItRefuses) {
  // A dying person, one gone, and one whose state is all clear stay listed.
  const struct {
    const char* what;
    bool present;
    ecs::RetailStateWord state;
  } kept[] = {
      {"dying himself", true, {0x4800, 0xFFFFFFFFu}},
      {"gone", false, {}},
      {"all clear", true, {0, 0xFFFFFFFFu}},
  };
  for (const auto& c : kept) {
    DyingWorld w;
    if (c.present) w.add(OTHER, c.state);
    w.carry(OTHER);
    const auto ticked = w.tick();
    ASSERT_EQ(ticked.kind, TickKind::Continue) << c.what << ": " << dying::debug_text(ticked);
    EXPECT_FALSE(ticked.released_child) << c.what;
    EXPECT_EQ((*w.follower().sub_j_runtime.known_value())->ids, std::vector<std::uint32_t>{OTHER}) << c.what;
  }
  // Refused frames write nothing.
  const struct {
    const char* what;
    void (*change)(DyingWorld&);
    bool terrain;
    BKind kind;
    std::uint64_t actual;
  } refused[] = {
      {"itself in its list", [](DyingWorld& w) { w.carry(FOLLOWER); }, true, BKind::DirectAttachmentSelfReference,
       FOLLOWER},
      {"a person whose dying bit is not known",
       [](DyingWorld& w) {
         w.add(OTHER, {0x800, 0xFFFFBFFFu});
         w.carry(OTHER);
       },
       true, BKind::UnresolvedDirectAttachmentState, OTHER},
      {"a carrying slot elsewhere",
       [](DyingWorld& w) {
         auto& slot = (*w.store.type_metadata[testkit::Type17World::TYPE17].sub_j.known_value())->attachment_slots[0];
         slot.raw_bytes_at_0x02[4] = 111;
       },
       true, BKind::UnexpectedType17SubJAttachmentDescriptor, 0},
      // The materialiser's preflight refuses, with its reason (a peer's body
      // or one whose ownership is unknown is refused before the relation).
      {"an owner gone and no materialiser type",
       [](DyingWorld& w) {
         w.store.type_metadata.resize(std::min<std::size_t>(w.store.type_metadata.size(), 93));
         w.hang_from(99);
       },
       true, BKind::Type93Materialiser, 4},
      {"an owner gone and a type-93 record not the materialiser's", [](DyingWorld& w) { w.hang_from(99); }, true,
       BKind::Type93Materialiser, 5},
      {"no owner and no terrain to stand on",
       [](DyingWorld& w) {
         w.with_materialiser_type();
         w.hang_from(std::nullopt);
       },
       false, BKind::Type93Materialiser, dying::MATERIALISER_WITHOUT_GROUND},
  };
  for (const auto& c : refused) {
    DyingWorld w;
    c.change(w);
    const entity::Entity before = w.follower();
    const std::size_t count = w.store.entities().size();
    const std::uint32_t next_id = w.store.next_entity_id;
    const std::uint32_t draws = w.fx.random.state;
    const auto ticked = dying::tick_type17_common_dying_owner(
        w.owner, w.store, {.terrain = c.terrain ? &w.terrain : nullptr, .fx = &w.fx}, 20'000);
    ASSERT_EQ(ticked.kind, TickKind::Blocked) << c.what << ": " << dying::debug_text(ticked);
    EXPECT_EQ(ticked.block, (dying::Type17CommonDyingProductionBlock{c.kind, c.actual})) << c.what;
    EXPECT_EQ(w.follower(), before) << c.what;
    EXPECT_EQ(w.store.entities().size(), count) << c.what;
    EXPECT_EQ(w.store.next_entity_id, next_id) << c.what;
    EXPECT_TRUE(w.store.materialiser_links.empty()) << c.what;
    EXPECT_EQ(w.fx.random.state, draws) << c.what;
  }
}

TEST(Type17DyingRelease, TheStateWordAfterEachKindOfRelation) {
  const ecs::RetailStateWord word{0xA0071820u | 0x4000u, 0xFFFF7FFFu};
  const struct {
    Type17RelationKind kind;
    ecs::RetailStateWord after;
  } cases[] = {
      {Type17RelationKind::MaterialiserWithoutOwner, {(0xA0075820u & 0xDFFAE7FFu) | 0x1000u, 0xFFFF7FFFu}},
      {Type17RelationKind::MaterialiserForLostOwner, {(0xA0075820u & 0xDFFAE7FFu) | 0x1000u, 0xFFFF7FFFu}},
      {Type17RelationKind::Unattached, word},
      {Type17RelationKind::HeldByOwner, word},
      {Type17RelationKind::ReleasedFromOwner, {(0xA0075820u & 0xDFFEE7FFu) | 0x800u, 0xFFFF7FFFu}},
      {Type17RelationKind::RemoteOwner, {0xA0075820u, 0xFFFF7FFFu}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dying::type17_relation_state_after(c.kind, word), c.after) << static_cast<int>(c.kind);
  }
  // Bits not yet known are not invented, and the release makes its own known.
  EXPECT_EQ(dying::type17_relation_state_after(Type17RelationKind::ReleasedFromOwner, {0x1000, 0x1000}),
            (ecs::RetailStateWord{0x800, 0x20011800u}));
  EXPECT_EQ(dying::type17_relation_state_after(Type17RelationKind::MaterialiserWithoutOwner, {0x41000, 0x1000}),
            (ecs::RetailStateWord{0x1000, 0x20051800u}));
}

TEST(Type17DyingRelease, TheOwnerTheBodyHangsFrom) {
  {  // An owner that still holds it keeps it: the dying frame does not end it.
    DyingWorld w;
    entity::Entity& owner = w.add(OTHER, {0, 0xFFFFFFFFu});
    owner.sub_j_runtime = ecs::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{.ids = {FOLLOWER}, .authored_slots = 1, .capacity = 1});
    w.hang_from(OTHER);
    w.near_the_end();
    const auto ticked = w.tick(6000);
    EXPECT_EQ(ticked.kind, TickKind::TransitionSuppressed) << dying::debug_text(ticked);
    EXPECT_EQ(w.follower().carrier_id, std::optional<std::uint32_t>(OTHER));
  }
  {  // A local owner that lets it go: released, its flags the type's.
    DyingWorld w;
    w.add(OTHER, {0, 0xFFFFFFFFu}).sub_j_runtime =
        ecs::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
    w.hang_from(OTHER);
    w.near_the_end();
    const auto ticked = w.tick(6000);
    EXPECT_EQ(ticked.kind, TickKind::DeferredDestroyStaged) << dying::debug_text(ticked);
    EXPECT_FALSE(w.follower().carrier_id);
    EXPECT_EQ(w.follower().state_flags.value & 0x1800, 0x800u);
    EXPECT_EQ(w.follower().effective_flags, ecs::RetailRuntimeValue<std::uint32_t>::known(57));
  }
  {  // A peer's owner: the body goes to where it is.
    DyingWorld w;
    w.add(OTHER, {0x80000000u, 0xFFFFFFFFu});
    w.hang_from(OTHER);
    const entity::RawPosition owner_at = w.raw_of(OTHER);
    w.near_the_end();
    const auto ticked = w.tick(6000);
    EXPECT_EQ(ticked.kind, TickKind::TransitionSuppressed) << dying::debug_text(ticked);
    EXPECT_EQ(w.follower().state_flags.value & 0x20, 0x20u);
    EXPECT_EQ(w.raw_of(FOLLOWER).x, owner_at.x);
    EXPECT_EQ(w.raw_of(FOLLOWER).z, owner_at.z);
  }
  // The frame's own draws, with no materialiser to build.
  std::uint32_t frame_draws = 0;
  {
    DyingWorld w;
    w.near_the_end();
    const auto ticked = w.tick(6000);
    ASSERT_EQ(ticked.kind, TickKind::DeferredDestroyStaged) << dying::debug_text(ticked);
    frame_draws = w.fx.random.state;
  }
  // No owner, or one that is gone: a materialiser on the ground below takes it.
  for (const std::optional<std::uint32_t> lost : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{99}}) {
    DyingWorld w;
    w.with_materialiser_type();
    w.hang_from(lost);
    const entity::RawPosition body = w.raw_of(FOLLOWER);
    w.store.next_entity_id = 10;  // past the ids the fixture gave by hand
    const std::size_t count = w.store.entities().size();
    w.near_the_end();
    const auto ticked = w.tick(6000);
    ASSERT_EQ(ticked.kind, TickKind::TransitionSuppressed) << lost.has_value() << ": " << dying::debug_text(ticked);
    ASSERT_EQ(w.store.entities().size(), count + 1);
    const std::uint32_t next = w.store.entities().back().id;
    const entity::Entity* materialiser = w.store.find_entity(next);
    ASSERT_NE(materialiser, nullptr);
    EXPECT_EQ(materialiser->entity_type, 93u);
    EXPECT_EQ(w.follower().carrier_id, std::optional<std::uint32_t>(next));
    EXPECT_EQ(w.follower().state_flags.value & 0x1000, 0x1000u);
    const auto* held = materialiser->sub_j_runtime.known_value();
    ASSERT_TRUE(held != nullptr && *held);
    EXPECT_EQ((*held)->ids, std::vector<std::uint32_t>{FOLLOWER});
    const entity::RawPosition at = w.raw_of(next);
    EXPECT_EQ(at.x, body.x);
    EXPECT_EQ(at.z, body.z);
    // Built as planned, with the id the plan gave it and no draw of its own;
    // it stands one raw unit above the body, and its delivery sets the body
    // down with the type's flags.
    EXPECT_EQ(next, 10u);
    EXPECT_EQ(w.store.next_entity_id, 11u);
    EXPECT_EQ(w.fx.random.state, frame_draws) << lost.has_value();
    EXPECT_EQ(at.y, static_cast<std::int16_t>(body.y + 1));
    ASSERT_EQ(w.store.materialiser_links.size(), 1u);
    const entity::MaterialiserLink& delivery = w.store.materialiser_links.front();
    EXPECT_EQ(delivery.materialiser_id, next);
    EXPECT_EQ(delivery.cargo_id, FOLLOWER);
    EXPECT_EQ(delivery.word, entity::cargo_runtime::delivery_kind::TYPE17_OUTPUT);
    EXPECT_EQ(delivery.behavior_flags, 57u);
    EXPECT_EQ(delivery.drop_point_raw, body.packed());
    EXPECT_EQ(w.follower().effective_flags, ecs::RetailRuntimeValue<std::uint32_t>::known(57));
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::type17_scheduler_tail_test
