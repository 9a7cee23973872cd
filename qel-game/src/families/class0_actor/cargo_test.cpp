// Class-0 actors as cargo: who may be attached to a peer's craft, and what an
// attached actor's frame makes of its parent.
#include "qel_game/families/class0_actor/cargo.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/class0_actor/live.hpp"
#include "testkit/class0_world.hpp"

namespace qel_game::entity::class0_actor {
namespace {

constexpr std::uint32_t REMOTE = 0x80000000u;

struct CargoWorld : testkit::Class0World {
  std::uint32_t body = 0;
  CargoWorld() {
    const ZeroRecordContext context{.model_height = nullptr, .terrain = &terrain(), .wave_clock = 0, .wave_flag = false};
    auto owner = append_native_zero_record_type68(store(), context, world.world_fx.random);
    if (owner) body = owner->entity_id;
  }
  // A craft at `position`, a peer's or our own.
  std::uint32_t craft(bool peers, std::array<float, 3> position = {70.5f, 3.25f, 80.75f}) {
    Entity e;
    e.id = store().take_next_entity_id();
    e.entity_type = 46;
    e.live = 1;
    e.position = position;
    e.state_flags = {peers ? REMOTE : 0u, REMOTE};
    store().append_live_entity(e);
    return e.id;
  }
};

TEST(Class0Cargo, OnlyAFreeLocalBodyGoesOntoAPeersCraft) {
  struct Case {
    const char* what;
    void (*spoil)(CargoWorld&);
    bool peer_craft;
    std::optional<Class0ActorError> error;
  };
  const Class0ActorError attach = Class0ActorError::runtime("class0 attach relation");
  const Case cases[] = {
      {"a peer's craft", [](CargoWorld&) {}, true, std::nullopt},
      {"our own craft", [](CargoWorld&) {}, false, attach},
      {"already attached", [](CargoWorld& w) { w.entity(w.body).state_flags.commit(0x1000, 0x1000); }, true, attach},
      {"a peer's body", [](CargoWorld& w) { w.entity(w.body).state_flags.commit(REMOTE, REMOTE); }, true,
       Class0ActorError::runtime("local class0 relation")},
  };
  for (const Case& c : cases) {
    CargoWorld w;
    ASSERT_NE(w.body, 0u) << c.what;
    const std::uint32_t craft = w.craft(c.peer_craft);
    c.spoil(w);
    const RetailStateWord before = w.entity(w.body).state_flags;
    const auto attached = cargo::attach_to_peer(w.store(), w.body, craft);
    if (c.error) {
      EXPECT_EQ(attached, std::unexpected(*c.error)) << c.what;
      EXPECT_EQ(w.entity(w.body).state_flags, before) << c.what;
      continue;
    }
    ASSERT_TRUE(attached.has_value()) << c.what << ": " << debug_text(attached.error());
    EXPECT_NE(w.entity(w.body).state_flags.value & 0x1000, 0u);
    EXPECT_EQ(w.entity(w.body).attached_entity_handle, RetailRuntimeValue<std::optional<std::uint32_t>>::known(craft));
  }
  // No entity of that id at all.
  CargoWorld w;
  EXPECT_EQ(cargo::attach_to_peer(w.store(), w.body, 4242), std::unexpected(attach));
  // A flare generator is not cargo.
  const std::uint32_t flares = w.add(36, {0x4080, 0, 0x4080});
  EXPECT_EQ(cargo::attach_to_peer(w.store(), flares, w.craft(true)),
            std::unexpected(Class0ActorError::runtime("class0 cargo type")));
  EXPECT_EQ(cargo::relation_owner(w.store(), flares, w.craft(false)),
            std::unexpected(Class0ActorError::runtime("class0 cargo type")));
  EXPECT_TRUE(cargo::relation_owner(w.store(), w.body, w.craft(false)).has_value());
  EXPECT_EQ(cargo::relation_owner(w.store(), w.body, w.craft(true)),
            std::unexpected(Class0ActorError::runtime("local class0 relation")));
}

TEST(Class0Cargo, AnAttachedBodyFollowsItsPeersCraftAndIsHeldWithoutIt) {
  CargoWorld w;
  const std::uint32_t craft = w.craft(true);
  ASSERT_TRUE(cargo::attach_to_peer(w.store(), w.body, craft).has_value());
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body), live::RelationPrefix::ParentFound);
  EXPECT_EQ(w.entity(w.body).position_raw(), w.entity(craft).position_raw());
  EXPECT_NE(w.entity(w.body).state_flags.value & 0x20, 0u) << "it follows a remote parent";

  // A local parent must carry it; a parent that is gone leaves it to drop.
  const std::uint32_t ours = w.craft(false);
  w.entity(w.body).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(ours);
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body),
            std::unexpected(Class0ActorError::runtime("missing-member relation release")));
  w.entity(w.body).carrier_id = ours;
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body), live::RelationPrefix::ParentFound);
  w.entity(w.body).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(9999);
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body), live::RelationPrefix::ParentGone);
  w.entity(w.body).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body),
            std::unexpected(Class0ActorError::runtime("missing relation handle")));
}

TEST(Class0Cargo, AnAttachedBodyStepsWithItsCraft) {
  CargoWorld w;
  ASSERT_TRUE(cargo::attach_to_peer(w.store(), w.body, w.craft(true)).has_value());
  const auto owner = live::adopt(w.store(), w.body);
  ASSERT_TRUE(owner.has_value()) << debug_text(owner.error());
  live::Class0TickContext context = w.context(200000);
  const live::Class0TickOutcome out = live::tick_class0_actor_owner(w.store(), *owner, context);
  EXPECT_NE(out.error, std::optional{Class0ActorError::runtime("missing relation handle")});
  EXPECT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
}

}  // namespace
}  // namespace qel_game::entity::class0_actor
