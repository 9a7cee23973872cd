/*
 * Starts from a flyer or a type record that passes its checks, changes a detail, and expects the
 * matching check to notice. The tables of cases run each change on a fresh copy, so one case
 * cannot spoil the next and a failure is reported under the case's name. The test world supplies
 * the metadata, the births and the leases, and the graph tests carry on from a birth to the
 * adoption of the published tasks.
 */
#include "qel_game/families/intro2_flyers/identity.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/flyer_birth_world.hpp"

namespace qel_game::intro2_flyers::identity_test {

using entity::Entity;
using testkit::CollisionSpec;
using testkit::FlyerBirthWorld;

// Keeps the world beside the flyer it bore, because the store tests go on to use the same store
// and its leases. A failed birth throws, since GoogleTest's fatal assertions cannot be used in a
// constructor. The default id 5 is the one the cases below count on, with 6 as the id that does
// not fit.
struct BornFlyer {
  FlyerBirthWorld world;
  Entity flyer;
  FlyerBody body;
  explicit BornFlyer(std::uint32_t type, std::uint32_t id = 5) : flyer(FlyerBirthWorld::blank(type, id)) {
    auto born = world.born(flyer);
    if (!born) throw std::runtime_error(std::string(debug_name(born.error())));
    body = born->body;
  }
};

// The base is a native type-15 flyer with id 5. Its models are 276, as the accepted spawn 44 case
// shows, so 277 is a model that differs by one.
TEST(FlyerIdentity, ABornFlyerPassesAndEachProvenMarkFailsItAlone) {
  struct Case {
    const char* name;
    std::function<void(Entity&, FlyerBody&)> change;
    bool passes;
  };
  // Sets the entity's index and the provenance to the same spawn, so that a refusal comes from the
  // spawn number itself and not from a disagreement between the two.
  const auto authored_at = [](std::uint64_t spawn) {
    return [spawn](Entity& e, FlyerBody& b) {
      e.creation_kind = 1;
      e.authored_spawn_index = spawn;
      b.birth.provenance = AuthoredIntro2Flyer{spawn};
    };
  };
  const Case cases[] = {
      {"as born", [](Entity&, FlyerBody&) {}, true},
      {"the opening's spawn 44", authored_at(44), true},
      {"spawn 45", authored_at(45), false},
      {"spawn 44 named by a different own index",
       [&](Entity& e, FlyerBody& b) {
         // Both sides say 44 first and then only the entity moves to 43, which leaves the
         // comparison of the two indexes as the one thing that can fail.
         authored_at(44)(e, b);
         e.authored_spawn_index = 43;
       },
       false},
      {"not live", [](Entity& e, FlyerBody&) { e.live = 0; }, false},
      {"a third slot of another model", [](Entity& e, FlyerBody&) { e.model_slots[2] = 277; }, false},
      {"a fifth slot unlike the first", [](Entity& e, FlyerBody&) { e.active_model = 277; }, false},
      {"its birth record names another type", [](Entity&, FlyerBody& b) { b.birth.entity_type = 87; }, false},
      {"an allocation of another id",
       [](Entity&, FlyerBody& b) { std::get<NativeFlyerBirth>(b.birth.provenance).allocation_entity_id = 6; }, false},
      {"an authored index the entity lacks",
       [](Entity&, FlyerBody& b) { std::get<NativeFlyerBirth>(b.birth.provenance).authored_spawn_index = 3; }, false},
      {"its flight runtime unavailable", [](Entity&, FlyerBody& b) { b.sub_g->unavailable = true; }, false},
  };
  const BornFlyer base(15);
  for (const Case& c : cases) {
    // Entity and body are both copied because a change may touch either, and `base` has to stay as
    // born for the next case.
    Entity e = base.flyer;
    FlyerBody b = base.body;
    c.change(e, b);
    EXPECT_EQ(flyer_identity_authenticates(e, &b), c.passes) << c.name;
  }
  EXPECT_FALSE(flyer_identity_authenticates(base.flyer, nullptr)) << "no provenance";
}

TEST(FlyerIdentity, TheOpeningsSpawn44IsAType15FlyerNeverAType87) {
  // The flyer keeps its type 87 throughout. Spawn 44 expects type 15 and refuses it, while spawn
  // 46 accepts the same entity, so the first refusal is down to the type.
  BornFlyer f(87);
  f.flyer.creation_kind = 1;
  f.flyer.authored_spawn_index = 44;
  f.body.birth.provenance = AuthoredIntro2Flyer{44};
  EXPECT_FALSE(flyer_identity_authenticates(f.flyer, &f.body));
  f.flyer.authored_spawn_index = 46;
  f.body.birth.provenance = AuthoredIntro2Flyer{46};
  EXPECT_TRUE(flyer_identity_authenticates(f.flyer, &f.body));
}

TEST(FlyerIdentity, AnOldStoresLeasePassesIdentityButNotTheStoreCheck) {
  BornFlyer f(15);
  f.world.store.append_live_entity(f.flyer);
  EXPECT_TRUE(flyer_manager_identity_authenticates(f.world.store, 5, &f.body));
  // Raising the high word makes the store's lease for id 5 differ from the one the body kept at
  // birth, with the entity and the body unchanged.
  f.world.store.lease_high_word = FlyerBirthWorld::EPOCH + 1;  // the store was built again
  // The identity check takes no store, so it cannot see the new lease; that is why the manager's
  // form has to be used where a stale allocation matters.
  EXPECT_TRUE(flyer_identity_authenticates(f.flyer, &f.body));
  EXPECT_FALSE(flyer_manager_identity_authenticates(f.world.store, 5, &f.body));
  EXPECT_FALSE(flyer_manager_identity_authenticates(f.world.store, 6, &f.body)) << "no such entity";
}

// Every stated value of a type's mover metadata and choices, changed alone.
TEST(FlyerMetadata, TheTestKitsRecordsPassAndEveryStatedValueIsChecked) {
  // Covers every flyer type unaltered, so the failures expected further down come from the changes
  // and not from a record that never passed.
  for (const auto& row : flyer_type_rows()) {
    const FlyerBirthWorld world;
    EXPECT_TRUE(authenticate_flyer_mover_metadata(row.type, world.store.type_metadata[row.type])) << row.type;
    EXPECT_TRUE(authenticate_flyer_choices(row.type, world.store.type_metadata[row.type])) << row.type;
  }
  struct Case {
    const char* name;
    std::uint32_t type;
    std::function<void(CollisionSpec&)> change;
    bool mover_passes;
    bool choices_pass;
  };
  using testkit::ByteWriter;
  namespace at = testkit::flyer_type_offsets;
  // Writes a whole steering component of 12 bytes. The cases below each move one argument away
  // from (64, 512, 1), so a refusal points to that argument.
  const auto steering = [](std::int32_t divisor, std::int16_t forward, std::uint8_t couple) {
    return ByteWriter().i32(divisor).u8(couple).u8(0).i16(forward).i16(256).u8(0).u8(0).bytes();
  };
  // Overwrites one 32-bit word, lowest byte first. Word 8 with 750, which is 0x2EE, puts EE 02 00
  // 00 at bytes 32 to 35. The component must already be there and long enough, as the bytes are
  // indexed without a check.
  const auto sub_g_word = [](std::size_t word, std::uint32_t value) {
    return [=](CollisionSpec& e) {
      auto& g = e.components['G'];
      for (std::size_t i = 0; i < 4; ++i) g[4 * word + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
  };
  // The two flags keep the checks apart: no case fails both, so a change to the mover data must
  // leave the choices passing and the other way round. A trailer entry reads weight rule, weight,
  // class, so {2, 1, 10} is class 10 with weight 1 under rule 2, which passes on type 41 and fails
  // on type 14.
  const Case cases[] = {
      {"a steering divisor of 63", 15, [&](auto& e) { e.component('D', steering(63, 512, 1)); }, false, true},
      {"a forward probe of 511", 87, [&](auto& e) { e.component('D', steering(64, 511, 1)); }, false, true},
      {"no yaw into roll", 108, [&](auto& e) { e.component('D', steering(64, 512, 0)); }, false, true},
      {"flight table word 8", 15, sub_g_word(8, 750), false, true},
      {"flight table word 20", 39, sub_g_word(20, 1), false, true},
      {"a rate pair of (1000000, 999999)", 15,
       [](auto& e) { e.component('B', ByteWriter().i32(1000000).i32(999999).bytes()); }, false, true},
      {"no rate pair", 87, [](auto& e) { e.components.erase('B'); }, false, true},
      {"a rate pair on type 41", 41, [](auto& e) { e.component('B', ByteWriter().i32(1000000).i32(1000000).bytes()); },
       false, true},
      {"a lift component", 15, [](auto& e) { e.component('C', std::vector<std::uint8_t>(16, 0)); }, false, true},
      {"type 39's alternate model 771", 39, [](auto& e) { e.component('K', testkit::sub_k_component(3, 3)); }, false,
       true},
      {"type 39 without its alternate model", 39, [](auto& e) { e.components.erase('K'); }, false, true},
      {"a chase range of 7681", 15, [](auto& e) { e.u32_at(at::CHASE_RANGE, 7681); }, true, false},
      {"header bytes 1, 1", 87, [](auto& e) { e.u32_at(at::HEADER_BYTES, 0x0101); }, true, false},
      {"a zero weight", 15, [](auto& e) { e.trailer[0][1] = 0; }, true, false},
      {"a class not allowed", 108, [](auto& e) { e.trailer.push_back({1, 1, 6}); }, true, false},
      {"no choices", 39, [](auto& e) { e.trailer.clear(); }, true, false},
      {"a kind-2 class-10 choice on type 41", 41, [](auto& e) { e.trailer.push_back({2, 1, 10}); }, true, true},
      {"a kind-2 class-10 choice on type 14", 14, [](auto& e) { e.trailer.push_back({2, 1, 10}); }, true, false},
      {"a kind-2 class-5 choice on type 41", 41, [](auto& e) { e.trailer.push_back({2, 1, 5}); }, true, false},
  };
  for (const Case& c : cases) {
    CollisionSpec blueprint = testkit::flyer_collision_type(c.type);
    c.change(blueprint);
    // The world is built with the changed record in place of the type's usual one, so the change
    // goes through the same reading of metadata as an unaltered record.
    const FlyerBirthWorld world({{static_cast<std::uint16_t>(c.type), blueprint}});
    const auto& m = world.store.type_metadata[c.type];
    EXPECT_EQ(authenticate_flyer_mover_metadata(c.type, m).has_value(), c.mover_passes) << c.name;
    EXPECT_EQ(authenticate_flyer_choices(c.type, m).has_value(), c.choices_pass) << c.name;
  }
  const FlyerBirthWorld world;
  // The metadata handed over is type 15's valid row, so it is the lookup of type 16 that refuses.
  EXPECT_FALSE(authenticate_flyer_mover_metadata(16, world.store.type_metadata[15])) << "not a flyer type";
}

TEST(FlyerMetadata, ThePlayerCraftFliesWithThePeerCraftsChoices) {
  CollisionSpec peer = testkit::flyer_collision_type(PEER_CRAFT_TYPE);
  // A single choice of weight 2 and class 7 makes the peer's list easy to tell apart when it turns
  // up in the craft's copy.
  peer.trailer = {{1, 2, 7}};
  const FlyerBirthWorld world({{static_cast<std::uint16_t>(PEER_CRAFT_TYPE), peer}});
  const auto& list = world.store.type_metadata;
  const auto craft = flyer_runtime_metadata(list, PLAYER_CRAFT_TYPE);
  ASSERT_TRUE(craft);
  EXPECT_EQ(craft->initializer->behavior_choices, (std::vector<entity_behavior::BehaviorChoice>{{1, 2, 7}}));
  EXPECT_EQ(craft->model_slots, list[PLAYER_CRAFT_TYPE].model_slots) << "the rest is the craft's own";
  EXPECT_EQ(flyer_runtime_metadata(list, 15), list[15]);
  // The first 51 rows are types 0 to 50, so the craft's own row is there and only the peer's is
  // missing.
  EXPECT_FALSE(flyer_runtime_metadata(std::span(list).first(51), PLAYER_CRAFT_TYPE)) << "no type 51";
  EXPECT_FALSE(flyer_runtime_metadata(list, 109)) << "beyond the list";

  // The tick's form reads a flyer's own row in place and copies only the craft's.
  std::optional<ecs::EntityTypeRuntimeMetadata> copy;
  EXPECT_EQ(flyer_metadata_row(list, 15, copy), &list[15]);
  // The holder stays empty for an ordinary type, which proves that its row was not copied on the
  // way.
  EXPECT_FALSE(copy);
  const auto* row = flyer_metadata_row(list, PLAYER_CRAFT_TYPE, copy);
  ASSERT_TRUE(copy);
  EXPECT_EQ(row, &*copy);
  EXPECT_EQ(*row, *craft);
  EXPECT_EQ(flyer_metadata_row(list, 109, copy), nullptr);
}

TEST(FlyerGraphs, AnAimlessFlyerWithATertiaryTaskIsNotAdopted) {
  // Type 39 chooses between searching (weight 3) and flying aimlessly; the
  // generator's seed here makes it fly aimlessly.
  FlyerBirthWorld world;
  Entity flyer = FlyerBirthWorld::blank(39, 5);
  std::optional<FlyerBody> body;
  // Tries the seeds from 1 to 63 and stops at the first birth whose aimless graph authenticates,
  // so the test does not depend on one particular seed.
  for (std::uint32_t seed = 1; seed < 64 && !body; ++seed) {
    world.random.state = seed;
    // Each seed gets its own copy of the blank entity, so a birth that took the other choice
    // leaves nothing behind for the next try.
    Entity e = flyer;
    auto born = world.born(e);
    if (born && intro2_flyer_aimless_graph_authenticates(e, &born->body)) {
      flyer = e;
      body = born->body;
    }
  }
  ASSERT_TRUE(body) << "some seed makes type 39 fly aimlessly";
  EXPECT_TRUE(adopt_published(flyer, &*body));
  // Only the tertiary slot changes after an adoption that succeeded, so the refusal that follows
  // comes from this extra task.
  flyer.actor_tasks.replace_prepared_with_retirement(
      actor_task_owner::ActorTaskSlot::Tertiary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::AimAndFire>());
  EXPECT_FALSE(intro2_flyer_aimless_graph_authenticates(flyer, &*body));
  EXPECT_EQ(adopt_published(flyer, &*body).error(), FlyerAdoptionRefused{5});
}

TEST(FlyerGraphs, TheCompletedBoundaryNeedsAnUnparkedOwnerAndNoRunningCallback) {
  BornFlyer f(15);
  const auto owner = adopt_published(f.flyer, &f.body);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(intro2_flyer_acquiring_graph_authenticates(f.flyer, &f.body));
  EXPECT_TRUE(matches_completed_entity(*owner, false, f.flyer, &f.body));
  EXPECT_FALSE(matches_completed_entity(*owner, true, f.flyer, &f.body)) << "parked";
  FlyerAdoption other = *owner;
  // The copied adoption differs in its provenance alone, which shows that the boundary compares
  // where the flyer came from as well as its tasks.
  other.birth_provenance = AuthoredIntro2Flyer{44};
  EXPECT_FALSE(matches_completed_entity(other, false, f.flyer, &f.body)) << "another provenance";
}

}  // namespace qel_game::intro2_flyers::identity_test
