/*
 * Runs the beam against a small level with a beamer, a body and usually a Main Base, using the
 * live cargo operations. One test follows a delivery to its end by running the materialiser pass
 * until the body is released. The others cover the choice of receiver, the refusals before
 * anything is built, and the clean-up when the cargo cannot be attached. They compare entity
 * counts and links to show what the store holds after a refusal.
 */
#include "qel_game/families/cargo/receiver_beam.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::entity::cargo_runtime::receiver_beam_test {

namespace {

namespace sat = specialized_actor_task_production;
using Handle = RetailRuntimeValue<std::optional<std::uint32_t>>;

// The middle word 0x0200 is the base's own height. The drop point does not take it over but uses
// the terrain height.
constexpr std::uint64_t BASE_AT = 0x0000'4000'0200'3000;  // x 0x3000, z 0x4000

// A level with a beamer, a body it beams, and, when asked, a Main Base.
struct ReceiverBeamWorld {
  // The scheduler starts with no tasks. A body of type 5 can be attached all the same, while one
  // of type 9 cannot.
  testkit::Class0World level;
  sat::SpecializedActorTaskScheduler scheduler;
  gameplay_notifications::GameplayNotifications notifications;
  std::uint32_t beamer = 0;
  std::uint32_t body = 0;
  std::uint32_t base = 0;

  explicit ReceiverBeamWorld(bool with_base = true, std::uint32_t body_type = 5) {
    EntityManager& m = level.store();
    // The level already has a type table, so one entry is replaced. A table of a single type is
    // authored for that and its first element taken.
    m.type_metadata[type93_materialiser::MATERIALISER_TYPE] =
        test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
    beamer = add(59, 0x0000'1000'0100'1000);
    // Known to be empty, which lets the beam look for a base. An unresolved handle would be
    // refused instead.
    m.find_entity(beamer)->attached_entity_handle = Handle::known(std::nullopt);
    body = add(body_type, 0x0000'2000'0100'2000);
    // Without a base the id stays 0.
    if (with_base) base = add(6, BASE_AT);
  }
  std::uint32_t add(std::uint32_t type, std::uint64_t at) {
    EntityManager& m = level.store();
    const std::uint32_t id = m.take_next_entity_id();
    Entity e = Entity::unresolved_port_entity(id, 5, type, type);
    e.live = 1;
    e.capability_flags = 0x1000;
    // All bits are known and bit 31 is clear, which makes the entity local. The refusal tests
    // change one of these at a time.
    e.state_flags = {0x40800, 0xFFFFFFFF};
    e.set_position_raw(at);
    m.append_live_entity(std::move(e));
    return id;
  }
  std::expected<std::optional<std::uint32_t>, std::string> beam() {
    // The frame is a temporary holding references. It lives until the call returns, which is as
    // long as the beam uses it.
    return beam_person_to_receiver(
        level.store(), beamer, body,
        {scheduler, sat::shipped_family_table(), level.world.world_fx, notifications, 7, level.terrain()});
  }
  // Gathers the playback rate of each queued sound 8, in queue order. The size of the result
  // therefore tells how many beam sounds were queued.
  std::vector<std::uint64_t> beam_sounds() const {
    std::vector<std::uint64_t> at;
    for (const world_fx::WorldEvent& e : level.world.world_fx.events) {
      if (const auto* s = std::get_if<world_fx::PositionalSoundEvent>(&e); s != nullptr && s->sound_id == 8) {
        at.push_back(s->rate);
      }
    }
    return at;
  }
};

}  // namespace

TEST(ReceiverBeam, TheBodyComesDownBesideTheMainBaseThroughAMaterialiser) {
  ReceiverBeamWorld w;
  EntityManager& m = w.level.store();
  const auto beamed = w.beam();
  ASSERT_TRUE(beamed) << beamed.error();
  ASSERT_TRUE(*beamed);
  // The first star opens the expected and the second the optional inside it.
  const std::uint32_t materialiser = **beamed;
  ASSERT_NE(m.find_entity(materialiser), nullptr);
  EXPECT_EQ(m.find_entity(materialiser)->entity_type, type93_materialiser::MATERIALISER_TYPE);
  EXPECT_EQ(w.level.entity(w.body).carrier_id, materialiser);
  // The beamer keeps the receiver it found.
  EXPECT_EQ(w.level.entity(w.beamer).attached_entity_handle, Handle::known(w.base));

  // One world unit short of the base along z, on the ground, delivered as beamed.
  ASSERT_EQ(m.materialiser_links.size(), 1u);
  const MaterialiserLink& link = m.materialiser_links.front();
  EXPECT_EQ(link.cargo_id, w.body);
  EXPECT_EQ(link.word, delivery_kind::BEAMED);
  // The base's z of 0x4000 less 0x100 is 0x3F00, and the terrain is sampled there.
  const std::uint16_t ground = static_cast<std::uint16_t>(w.level.terrain().bilinear_height_raw(0x3000, 0x3F00));
  EXPECT_EQ(link.drop_point_raw, 0x3000 | std::uint64_t{ground} << 16 | std::uint64_t{0x3F00} << 32);
  // The beam sounds where the body was and where it arrives.
  EXPECT_EQ(w.beam_sounds(), (std::vector<std::uint64_t>{world_fx::NORMAL_RATE, world_fx::NORMAL_RATE}));

  // The delivery sets the body down there and the materialiser goes.
  cargo_attachment::LiveCargoCallbacks callbacks(w.scheduler, sat::shipped_family_table(), w.level.world.world_fx,
                                                 w.notifications, 7);
  // Stops as soon as the materialiser is gone. The limit of 40 frames keeps a stuck delivery from
  // hanging the test.
  for (int frame = 0; frame < 40 && m.find_entity(materialiser) != nullptr; ++frame) {
    update_late_tail_materialisers(m, callbacks, w.level.terrain(), 20000);
  }
  EXPECT_EQ(m.find_entity(materialiser), nullptr);
  EXPECT_FALSE(w.level.entity(w.body).carrier_id);
}

TEST(ReceiverBeam, ARecordedReceiverIsKeptAndNoneInTheWorldBuildsNothing) {
  ReceiverBeamWorld w;
  // Added after the fixture's base, so a search through the store would meet that one first.
  // Landing near this one proves that the record was used.
  const std::uint32_t other = w.add(6, 0x0000'6000'0200'6000);
  w.level.entity(w.beamer).attached_entity_handle = Handle::known(other);
  const auto beamed = w.beam();
  ASSERT_TRUE(beamed && *beamed);
  // The mask leaves the height out. 0x6000 less 0x100 gives the z of 0x5F00.
  EXPECT_EQ(w.level.store().materialiser_links.front().drop_point_raw & 0xFFFF'0000'FFFFull,
            0x0000'5F00'0000'6000ull);

  // A recorded receiver that is gone gives way to the first Main Base.
  ReceiverBeamWorld gone;
  gone.level.entity(gone.beamer).attached_entity_handle = Handle::known(999);
  ASSERT_TRUE(gone.beam());
  EXPECT_EQ(gone.level.entity(gone.beamer).attached_entity_handle, Handle::known(gone.base));

  ReceiverBeamWorld lonely(false);
  const std::size_t count = lonely.level.store().entities().size();
  const auto nothing = lonely.beam();
  // A world without a base is a success holding no id, not an error, so the two layers are checked
  // separately.
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(lonely.level.store().entities().size(), count);
  EXPECT_TRUE(lonely.beam_sounds().empty());
  EXPECT_EQ(lonely.level.entity(lonely.beamer).attached_entity_handle, Handle::known(std::nullopt));
}

TEST(ReceiverBeam, RefusalsChangeNothingInTheWorld) {
  struct Case {
    const char* what;
    std::function<void(ReceiverBeamWorld&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no beamer", [](ReceiverBeamWorld& w) { w.beamer = 999; }, "beamer allocation"},
      {"an unknown relation",
       [](ReceiverBeamWorld& w) { w.level.entity(w.beamer).attached_entity_handle = Handle::unresolved(); },
       "beamer +60 relation"},
      {"no body", [](ReceiverBeamWorld& w) { w.body = 999; }, "person allocation"},
      {"a carried body", [](ReceiverBeamWorld& w) { w.level.entity(w.body).carrier_id = w.beamer; },
       "beamed person already attached"},
      {"no model bits", [](ReceiverBeamWorld& w) { w.level.entity(w.body).state_flags.known_mask = 0xFFFF9FFF; },
       "beamed person model"},
  };
  // Each case starts from a fresh world with one thing changed, so the expected message can come
  // from that change alone.
  for (const Case& c : cases) {
    ReceiverBeamWorld w;
    c.change(w);
    // Counted after the change and before the beam, so a materialiser left behind would show.
    const std::size_t count = w.level.store().entities().size();
    const auto beamed = w.beam();
    ASSERT_FALSE(beamed) << c.what;
    EXPECT_EQ(beamed.error(), c.error) << c.what;
    EXPECT_EQ(w.level.store().entities().size(), count) << c.what;
    EXPECT_TRUE(w.level.store().materialiser_links.empty()) << c.what;
  }
}

TEST(ReceiverBeam, AMaterialiserWhoseCargoCannotBeAttachedIsRemovedAgain) {
  // A person without a task the scheduler could hand over.
  ReceiverBeamWorld w(true, 9);
  // The materialiser does get built in this case, so an equal count afterwards means that it was
  // taken out again.
  const std::size_t count = w.level.store().entities().size();
  const auto beamed = w.beam();
  ASSERT_FALSE(beamed);
  // The log is printed in quoted form and its message already contains quotes, hence the double
  // escaping. The id is inserted because the store assigns it.
  EXPECT_EQ(beamed.error(), "08F00 attach callback: [(" + std::to_string(w.body) +
                                ", \"\\\"Type-9 task callback is not at a completed boundary\\\"\")]");
  EXPECT_EQ(w.level.store().entities().size(), count);
  EXPECT_TRUE(w.level.store().materialiser_links.empty());
  EXPECT_FALSE(w.level.entity(w.body).carrier_id);

  // A body owned by a peer gets no materialiser at all.
  ReceiverBeamWorld remote(true, 9);
  // Bit 31 marks the body as a peer's. It is also of type 9, yet the error names the construction,
  // so ownership is checked before any attachment is tried.
  remote.level.entity(remote.body).state_flags.value |= 0x80000000u;
  const auto refused = remote.beam();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Type93 construction: [(" + std::to_string(remote.body) +
                                 ", \"\\\"local cargo ownership unavailable\\\"\")]");
}

}  // namespace qel_game::entity::cargo_runtime::receiver_beam_test
