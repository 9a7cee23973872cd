/*
 * Drives the cargo path of the player's craft in small authored worlds: pick-up into the hold,
 * release from it, and the hand-over to a materialiser that sets the cargo down. Pick-ups go
 * through LiveCargoCallbacks, except in the front-door table, which calls attach_player_cargo
 * directly. A release takes two steps, a prepare that may refuse and a commit that consumes the
 * plan. The full drop keeps one order: spawn the materialiser, release the cargo from the craft,
 * prepare its attachment, link the two, then tick until the materialiser is gone. Refusals are
 * read from the returned value, the callbacks' blocked_log or both.
 */
#include "qel_game/families/cargo/cargo_attachment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/player_hold_world.hpp"
#include "testkit/type93_materialiser_type.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::entity::cargo_attachment::cargo_attachment_test {

namespace {

namespace sat = specialized_actor_task_production;
using Error = PlayerCargoAttachmentError;

constexpr std::uint32_t CRAFT_TYPE = 46;

using Hold = testkit::PlayerHoldWorld;

// WorldEvent is a variant, so get_if gives null for the other kinds of event and the scan passes
// over them.
bool has_sound(const world_fx::WorldFx& fx, std::uint16_t sound) {
  return std::ranges::any_of(fx.events, [&](const world_fx::WorldEvent& e) {
    const auto* s = std::get_if<world_fx::PositionalSoundEvent>(&e);
    return s != nullptr && s->sound_id == sound;
  });
}

}  // namespace

TEST(CargoAttachment, TheHoldRefusesBeforeAnythingIsPlanned) {
  struct Case {
    std::string name;
    // Runs before the callbacks are built, so it may change the store or the hold as well as
    // choose the id it returns.
    std::function<std::uint32_t(Hold&)> arrange;  // the cargo to attach
    Error::Kind expected;
  };
  const std::vector<Case> cases = {
      {"no player", [](Hold& h) { h.level.store().player_id.reset(); return h.add_box(); }, Error::PlayerUnavailable},
      {"no such cargo", [](Hold&) { return 999u; }, Error::ChildUnavailable},
      {"a full hold",
       [](Hold& h) {
         // One listed id against a capacity of 1 fills the hold. The id is written straight into
         // the list without an attach, so the second box is the first one to go through
         // attach_to_player.
         h.hold().capacity = 1;
         h.hold().ids = {h.add_box()};
         return h.add_box();
       },
       Error::CargoFull},
      {"a craft type without hold rows",
       [](Hold& h) {
         // The optional has two layers: known(std::nullopt) is a known answer of "none", not a
         // missing answer. This case empties the descriptor of the craft's type; the next empties
         // the runtime of the craft itself, and both must end in SlotsUnavailable.
         h.level.store().type_metadata[CRAFT_TYPE].sub_j =
             entity_collision_state::RetailOptional<entity_collision_state::SubJAttachmentDescriptor>::known(std::nullopt);
         return h.add_box();
       },
       Error::SlotsUnavailable},
      {"a craft without a hold",
       [](Hold& h) {
         h.entity(h.craft).sub_j_runtime =
             RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
         return h.add_box();
       },
       Error::SlotsUnavailable},
  };
  for (const Case& c : cases) {
    // The cases reset the player, shrink the hold or strip its data, so each one needs a world of
    // its own.
    Hold h;
    const std::uint32_t cargo = c.arrange(h);
    LiveCargoCallbacks callbacks = h.callbacks();
    const auto attached = callbacks.attach_to_player(h.level.store(), cargo);
    ASSERT_FALSE(attached) << c.name;
    EXPECT_EQ(attached.error().kind, c.expected) << c.name;
    // An ASSERT rather than an EXPECT, because the next check indexes entry 0. One refusal must
    // leave exactly one log entry, with the same text as the returned error.
    ASSERT_EQ(callbacks.blocked_log.size(), 1u) << c.name;
    EXPECT_EQ(callbacks.blocked_log[0].second, debug_text(attached.error())) << c.name;
    // The id 999 names no entity, so the carrier is checked only where the lookup finds one.
    if (const Entity* e = h.level.store().find_entity(cargo)) {
      EXPECT_FALSE(e->carrier_id) << c.name;
    }
  }
  // Pins the text form that the log comparisons and the front-door table rely on: each kind prints
  // its own fields, so Unsupported shows entity_type but neither reason nor prefix_committed.
  EXPECT_EQ(debug_text(Error{.kind = Error::Callback, .reason = "x", .prefix_committed = true}),
            "Callback { reason: \"x\", prefix_committed: true }");
  EXPECT_EQ(debug_text(Error{.kind = Error::Unsupported, .entity_type = 5}), "Unsupported { entity_type: 5 }");
}

TEST(CargoAttachment, APickUpFillsTheNextSlotAndRaisesItsEffectsOnce) {
  Hold h(4, 0, 1);
  const std::uint32_t first = h.add_box(0x1800);  // collectable, with the first-pickup notification
  const std::uint32_t second = h.add_box(0x1800);
  LiveCargoCallbacks callbacks = h.callbacks();
  ASSERT_TRUE(callbacks.attach_to_player(h.level.store(), first));
  EXPECT_TRUE(callbacks.blocked_log.empty());
  EXPECT_EQ(h.hold().ids, std::vector<std::uint32_t>{first});
  const Entity& cargo = h.entity(first);
  EXPECT_EQ(cargo.carrier_id, h.craft);
  EXPECT_NE(cargo.state_flags.value & 0x1000u, 0u);        // collected
  EXPECT_EQ(cargo.state_flags.value & 0x800u, 0u);         // the slot's lead byte is 0
  EXPECT_NE(cargo.state_flags.value & (1u << 29), 0u);     // the hold is configured
  // Bits 18 and 13 together make the mask 0x42000; the check needs both of them clear after the
  // pick-up.
  EXPECT_EQ(cargo.state_flags.value & ((1u << 18) | (1u << 13)), 0u);
  EXPECT_EQ(h.notifications.primary.text, 225u);
  EXPECT_EQ(h.notifications.primary.start_tick, 77);
  EXPECT_TRUE(has_sound(h.level.world.world_fx, 8));
  EXPECT_TRUE(std::ranges::any_of(h.level.world.world_fx.events, [](const world_fx::WorldEvent& e) {
    return std::holds_alternative<world_fx::CargoTransferEvent>(e);
  }));

  // The notification is raised once for the life of the notifications.
  h.notifications.primary = {};
  // Only primary was cleared, so whatever remembers the earlier notification must lie outside it.
  // Raised again, the text would read 225 instead of 0.
  ASSERT_TRUE(callbacks.attach_to_player(h.level.store(), second));
  EXPECT_EQ(h.notifications.primary.text, 0u);
  EXPECT_EQ(h.hold().ids, (std::vector<std::uint32_t>{first, second}));
}

// attach_to_player reports this type-36 body as a Callback error with a reason. The front-door
// table below hands the same type to attach_player_cargo and gets Unsupported instead, so the two
// entry points must not be expected to give the same error kind.
TEST(CargoAttachment, ARefusedClassZeroBodyIsNeitherHeldNorParented) {
  Hold h;
  const std::uint32_t host = h.level.add(36, {0x2000, 0, 0x3000});  // a class-0 actor the craft cannot carry
  ASSERT_NE(host, 0u);
  LiveCargoCallbacks callbacks = h.callbacks();
  const auto attached = callbacks.attach_to_player(h.level.store(), host);
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().kind, Error::Callback);
  // False means the refusal came before any change was kept; the empty hold, the missing carrier
  // and the clear collected bit below check that on the world itself.
  EXPECT_FALSE(attached.error().prefix_committed);
  EXPECT_NE(attached.error().reason.find("player class0 cargo type"), std::string::npos) << attached.error().reason;
  EXPECT_TRUE(h.hold().ids.empty());
  EXPECT_FALSE(h.entity(host).carrier_id);
  EXPECT_EQ(h.entity(host).state_flags.value & 0x1000u, 0u);
}

namespace {

// A body with no runtime of its kind, of `type`.
std::uint32_t plain_body_of_type(Hold& h, std::uint32_t type, std::uint32_t capabilities) {
  // Starts from an ordinary box and rewrites only its type number. Nothing is registered for the
  // new type, which is how the table gets a type-68 body that the class-0 runtimes do not know.
  const std::uint32_t id = h.add_box(capabilities);
  h.entity(id).entity_type = type;
  return id;
}

}  // namespace

// The hold rebuild's front door lets through only the kinds the hold
// carries; everything else is refused before the hold is looked at.
TEST(CargoAttachment, TheRebuildsFrontDoorTakesOnlyWhatTheHoldCarries) {
  struct Case {
    std::string name;
    std::function<std::uint32_t(Hold&)> arrange;  // the cargo
    std::string refused;                          // empty: attached
  };
  const std::vector<Case> cases = {
      {"nothing of that id", [](Hold&) { return 999u; }, "ChildUnavailable"},
      {"a plain box, collectable", [](Hold& h) { return h.add_box(0x1000); }, "Unsupported { entity_type: 5 }"},
      {"a person the beam may not take", [](Hold& h) { return plain_body_of_type(h, 9, 0); },
       "Unsupported { entity_type: 9 }"},
      {"a class-0 actor of another type", [](Hold& h) { return h.level.add(36, {0x2000, 0, 0x3000}); },
       "Unsupported { entity_type: 36 }"},
      {"a type-68 body the class-0 runtimes do not hold", [](Hold& h) { return plain_body_of_type(h, 68, 0x1000); },
       "Unsupported { entity_type: 68 }"},
      {"a class-0 body the hold carries",
       [](Hold& h) {
         // Same type number as the case before, but added as a real actor and adopted by the
         // scheduler before the attach. The pair shows that type 68 alone does not open the door.
         const std::uint32_t id = h.level.add(68, {0x2000, 0, 0x3000});
         h.scheduler.adopt_class0_actors(h.level.store(), sat::shipped_family_table());
         return id;
       },
       ""},
  };
  for (const Case& c : cases) {
    Hold h;
    const std::uint32_t cargo = c.arrange(h);
    const auto attached = attach_player_cargo(h.level.store(), cargo, h.attach_context());
    if (c.refused.empty()) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful attach.
      ASSERT_TRUE(attached) << c.name << ": " << debug_text(attached.error());
      EXPECT_EQ(h.hold().ids, std::vector<std::uint32_t>{cargo}) << c.name;
      EXPECT_EQ(h.entity(cargo).carrier_id, h.craft) << c.name;
    } else {
      ASSERT_FALSE(attached) << c.name;
      EXPECT_EQ(debug_text(attached.error()), c.refused) << c.name;
      EXPECT_TRUE(h.hold().ids.empty()) << c.name;
    }
  }
}

// A worker the hold picks up keeps the owner it had before: ticked frame
// after frame, that owner runs it as carried. It stays where it was picked
// up, at its height, listed in the hold, its carried task never ending.
TEST(CargoAttachment, AHeldWorkerRunsAsCarriedUnderTheOwnerItHad) {
  using intro2_type8::TaskKind;
  using Outcome = intro2_type8::Intro2Type8WorldOutcome::Kind;
  constexpr std::uint32_t WORKER = 4;
  testkit::WorkerWorld w;
  w.born(WORKER, 0x6000, 0x7000);
  sat::SpecializedActorTaskScheduler scheduler;
  // Adoption has to come before the pick-up: the test is about the owner that already existed. The
  // result 1 confirms that the worker was the one entity adopted.
  ASSERT_EQ(sat::adopt_intro2_type8(scheduler, w.store), 1u);
  const std::uint32_t craft = testkit::append_player_craft(w.store, CRAFT_TYPE);
  gameplay_notifications::GameplayNotifications notifications;
  LiveCargoCallbacks callbacks(scheduler, sat::shipped_family_table(), w.world.world_fx, notifications, 77);
  const auto attached = callbacks.attach_to_player(w.store, WORKER);
  ASSERT_TRUE(attached) << debug_text(attached.error());
  // Still one owner after the pick-up, so the attach neither added a second nor removed the first.
  // Its kind is not yet Carried either; that change is left to the first tick.
  ASSERT_EQ(scheduler.owners.size(), 1u);
  const auto* kept = scheduler.owners[0].get_if<sat::SpecializedActorTaskFamily::Intro2Type8>();
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->kind, TaskKind::Carried) << "the owner is the one from before the pick-up";

  const std::uint64_t picked_up_at = w.worker(WORKER).position_raw();
  // The first star reaches the known value, the second the runtime inside its optional. The craft
  // is looked up again on every call, so each frame sees the current list.
  const auto held = [&] { return (**w.store.find_entity(craft)->sub_j_runtime.known_value()).ids; };
  // A copy of the scheduler's owner. The loop ticks this copy directly and never runs the
  // scheduler.
  std::optional<Intro2Type8Owner> owner = *kept;
  int advanced = 0;
  for (int frame = 0; frame < 60; ++frame) {
    SCOPED_TRACE(frame);
    auto ticked = intro2_type8::tick_intro2_type8(w.store, std::move(*owner), w.inputs());
    ASSERT_TRUE(ticked.outcome.kind == Outcome::Advanced || ticked.outcome.kind == Outcome::Waiting)
        << (ticked.outcome.reason ? native_type86::debug_text(*ticked.outcome.reason) : "dropped or pending");
    // The tick consumes the owner and hands one back. Without this check a dropped owner would
    // leave the optional empty, and the next lines would dereference it.
    ASSERT_TRUE(ticked.owner);
    owner = std::move(ticked.owner);
    EXPECT_EQ(owner->kind, TaskKind::Carried);
    // Adds 1 for an Advanced frame and 0 for a Waiting one. Sixty waiting frames would pass every
    // check in the loop, which is why the total must be above zero afterwards.
    advanced += ticked.outcome.kind == Outcome::Advanced;
    const Entity& worker = w.worker(WORKER);
    EXPECT_EQ(worker.position_raw(), picked_up_at) << "no wandering off";
    EXPECT_EQ(worker.carrier_id, std::optional<std::uint32_t>(craft));
    EXPECT_EQ(held(), std::vector<std::uint32_t>{WORKER});
  }
  EXPECT_GT(advanced, 0) << "the carried frame runs";
  EXPECT_EQ(Intro2Type8Owner::published_graph(w.worker(WORKER))->kind, TaskKind::Carried);
}

namespace {

constexpr std::uint32_t PERSON_TYPE = 9;

// Appends a person that already names a carrier, without going through an attach: it is not listed
// in the hold and no owner is registered for it. The refusal cases depend on that state.
std::uint32_t add_person(Hold& h, std::uint32_t carrier, std::uint32_t low = 0) {
  EntityManager& m = h.level.store();
  const std::uint32_t id = m.take_next_entity_id();
  Entity e = Entity::unresolved_port_entity(id, 5, PERSON_TYPE, PERSON_TYPE);
  e.live = 1;
  e.state_flags = {low, 0xFFFFFFFF};
  e.carrier_id = carrier;
  m.append_live_entity(std::move(e));
  return id;
}

}  // namespace

// A person's release is refused, in this order, unless this machine owns it,
// it hangs from the carrier asked about, and the scheduler holds its carried owner.
TEST(CargoRelease, APersonsReleaseRefusals) {
  struct Case {
    std::string name;
    std::function<std::uint32_t(Hold&)> arrange;  // the person
    std::string logged;
  };
  // None of these people has an owner in the scheduler, yet the first two are refused for other
  // reasons. That shows the ownership and relation checks both come before the search for the
  // carried owner.
  const std::vector<Case> cases = {
      {"a peer's", [](Hold& h) { return add_person(h, h.craft, 0x80000000u); },
       "\"local Type-9 cargo ownership unavailable\""},
      {"another carrier", [](Hold& h) { return add_person(h, h.craft + 100); }, "\"cargo relation changed\""},
      {"no carried owner", [](Hold& h) { return add_person(h, h.craft); },
       "\"carried Type-9 task authority unavailable\""},
  };
  for (const Case& c : cases) {
    Hold h;
    const std::uint32_t person = c.arrange(h);
    LiveCargoCallbacks callbacks = h.callbacks();
    EXPECT_FALSE(callbacks.prepare_release(h.level.store(), person, h.craft, 0)) << c.name;
    // The logged text includes its own quotation marks, hence the escaped ones in the expected
    // strings.
    EXPECT_EQ(callbacks.blocked_log, (std::vector<std::pair<std::uint32_t, std::string>>{{person, c.logged}})) << c.name;
    EXPECT_EQ(h.entity(person).carrier_id, c.name == "another carrier" ? h.craft + 100 : h.craft) << c.name;
  }
}

// A cargo of no kind of its own is set down by its carrying relation alone:
// in place it stays as it is; at a point it is moved there, uncollected.
TEST(CargoRelease, APlainCargoIsSetDownByItsRelation) {
  for (const bool at_point : {false, true}) {
    Hold h;
    const std::uint32_t box = h.add_box();
    ASSERT_TRUE(h.callbacks().attach_to_player(h.level.store(), box));
    // A copy, not a reference, since the commit below may change the entity it is compared with.
    const Entity before = h.entity(box);
    LiveCargoCallbacks callbacks = h.callbacks();
    // A point packs three 16-bit axes: x in the low bits, y from bit 16, z from bit 32. Here x is
    // 0x0A00 = 2560, y is 0xFF00 = -256 as a signed value, and z is 0x1400 = 5120.
    const std::uint64_t point = 0x0A00 | std::uint64_t{0xFF00} << 16 | std::uint64_t{0x1400} << 32;  // y -256
    auto plan = callbacks.prepare_release(h.level.store(), box, h.craft,
                                          at_point ? cargo_runtime::placement_at(point) : 0);
    ASSERT_TRUE(plan);
    callbacks.commit_release(h.level.store(), std::move(*plan));
    const Entity& after = h.entity(box);
    // With placement 0 even the carrier stays set after the commit. Code that releases in place
    // must not expect the cargo to be free; the materialiser tests replace the carrier afterwards
    // by linking.
    if (!at_point) {
      EXPECT_EQ(after.carrier_id, before.carrier_id);
      EXPECT_EQ(after.state_flags, before.state_flags);
      continue;
    }
    // Raw units are 256 to one float unit: 2560 / 256 = 10, -256 / 256 = -1 and 5120 / 256 = 20.
    EXPECT_EQ(after.position, (std::array<float, 3>{10.0f, -1.0f, 20.0f}));
    EXPECT_FALSE(after.carrier_id);
    EXPECT_EQ(after.state_flags.value & 0x1000, 0u);
  }
}

// The live operations end to end: a materialiser is spawned at the drop
// point, takes the cargo, and half a second later sets it down there and goes.
TEST(CargoRelease, ACargoGoesDownThroughAMaterialiser) {
  Hold h;
  EntityManager& m = h.level.store();
  // The materialiser's type must be in the metadata before spawn_materialiser is called, as this
  // world is given it only here.
  m.type_metadata[type93_materialiser::MATERIALISER_TYPE] =
      test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
  const std::uint32_t box = h.add_box();
  ASSERT_TRUE(h.callbacks().attach_to_player(m, box));
  LiveCargoCallbacks callbacks = h.callbacks();
  const std::uint64_t point = 0x0A00 | std::uint64_t{64} << 16 | std::uint64_t{0x1400} << 32;  // on the ground
  const auto materialiser = callbacks.spawn_materialiser(m, box, point, h.level.terrain());
  ASSERT_TRUE(materialiser);
  // Placement 0, so the release does not move the box; reaching the drop point is left to the
  // materialiser.
  auto release = callbacks.prepare_release(m, box, h.craft, 0);
  ASSERT_TRUE(release);
  callbacks.commit_release(m, std::move(*release));
  const auto attach = callbacks.prepare_attach(m, box, materialiser->entity_id);
  ASSERT_TRUE(attach);
  ASSERT_TRUE(cargo_runtime::link_cargo_to_materialiser(m, callbacks, *attach, box, *materialiser, point, 0));
  EXPECT_EQ(h.entity(box).carrier_id, materialiser->entity_id);
  // Half a second is 25 steps of 20000 microseconds, so 40 steps leave room. The limit keeps a
  // materialiser that never finishes from hanging the test, and the null check after the loop
  // tells the two endings apart.
  for (int frame = 0; frame < 40 && m.find_entity(materialiser->entity_id) != nullptr; ++frame) {
    cargo_runtime::update_late_tail_materialisers(m, callbacks, h.level.terrain(), 20000);
  }
  EXPECT_EQ(m.find_entity(materialiser->entity_id), nullptr);
  EXPECT_FALSE(h.entity(box).carrier_id);
  // The mask keeps the low 48 bits, the three axes, and ignores the top 16 bits of the raw
  // position.
  EXPECT_EQ(h.entity(box).position_raw() & 0xFFFF'FFFF'FFFFull, point);
  EXPECT_TRUE(callbacks.blocked_log.empty());
}

}  // namespace qel_game::entity::cargo_attachment::cargo_attachment_test

namespace qel_game::entity::cargo_attachment::cargo_attachment_test {

// A four-choice or type-123 person the hold picks up goes down again through
// a materialiser: its owner stands at its boundary while it is carried, and
// it is set down at the drop point with a fresh owner in the scheduler.
TEST(CargoRelease, APersonTheHoldTookGoesDownThroughAMaterialiser) {
  constexpr std::uint32_t PERSON = 4;
  constexpr std::uint16_t X = 0x6000, Z = 0x7000;
  for (const std::uint32_t type : {7u, 78u, 86u, 95u, native_type123::TYPE123}) {
    SCOPED_TRACE(type);
    testkit::FourChoiceWorld w;
    EntityManager& m = w.store;
    w.born(PERSON, type, X, Z);
    sat::SpecializedActorTaskScheduler scheduler;
    const bool type123 = type == native_type123::TYPE123;
    // Asks the scheduler to begin an external mutation of the person, through the call that
    // matches its family. Success stands for an owner that is present and in step with the entity,
    // and it is asked again after each stage.
    const auto at_boundary = [&] {
      return type123 ? scheduler.begin_native_type123_external_mutation(m, PERSON)
                     : scheduler.begin_native_type86_external_mutation(m, PERSON);
    };
    if (type123) {
      scheduler.register_native_type123(w.type123_owner(PERSON));
    } else {
      scheduler.register_native_type86(w.owner(PERSON));
    }
    m.type_metadata[type93_materialiser::MATERIALISER_TYPE] =
        test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
    const std::uint32_t craft = testkit::append_player_craft(m, CRAFT_TYPE);
    gameplay_notifications::GameplayNotifications notifications;
    LiveCargoCallbacks callbacks(scheduler, sat::shipped_family_table(), w.world.world_fx, notifications, 77);

    const auto attached = callbacks.attach_to_player(m, PERSON);
    ASSERT_TRUE(attached) << debug_text(attached.error()) << " " << blocked_log_text(callbacks.blocked_log);
    const auto held = [&] { return (**m.find_entity(craft)->sub_j_runtime.known_value()).ids; };
    EXPECT_EQ(held(), std::vector<std::uint32_t>{PERSON});
    EXPECT_EQ(m.find_entity(PERSON)->carrier_id, std::optional<std::uint32_t>(craft));
    EXPECT_TRUE(at_boundary()) << "its owner takes in the carried graph";

    // The cast keeps the low 16 bits of the height, so a negative height becomes its two's
    // complement form and cannot spill into the z bits when shifted. The drop point lies at x
    // 0x6400, z 0x7000, beside the birthplace.
    const std::uint16_t y = static_cast<std::uint16_t>(w.terrain.bilinear_height_raw(X + 0x400, Z));
    const std::uint64_t point = std::uint64_t{X + 0x400u} | std::uint64_t{y} << 16 | std::uint64_t{Z} << 32;
    const auto materialiser = callbacks.spawn_materialiser(m, PERSON, point, w.terrain);
    ASSERT_TRUE(materialiser);
    auto release = callbacks.prepare_release(m, PERSON, craft, 0);
    ASSERT_TRUE(release) << blocked_log_text(callbacks.blocked_log);
    callbacks.commit_release(m, std::move(*release));
    // Checked between the release and the new attachment, so an owner lost by the commit shows up
    // here and not later as a refused prepare_attach.
    EXPECT_TRUE(at_boundary()) << "the released person's owner is registered anew";
    const auto attach = callbacks.prepare_attach(m, PERSON, materialiser->entity_id);
    ASSERT_TRUE(attach) << blocked_log_text(callbacks.blocked_log);
    ASSERT_TRUE(cargo_runtime::link_cargo_to_materialiser(m, callbacks, *attach, PERSON, *materialiser, point, 0));
    EXPECT_EQ(m.find_entity(PERSON)->carrier_id, materialiser->entity_id);
    for (int frame = 0; frame < 40 && m.find_entity(materialiser->entity_id) != nullptr; ++frame) {
      cargo_runtime::update_late_tail_materialisers(m, callbacks, w.terrain, 20000);
    }
    EXPECT_EQ(m.find_entity(materialiser->entity_id), nullptr);
    const Entity& person = *m.find_entity(PERSON);
    EXPECT_FALSE(person.carrier_id);
    EXPECT_EQ(person.position_raw() & 0xFFFF'FFFF'FFFFull, point);
    EXPECT_TRUE(at_boundary()) << "set down, the person has its owner";
    // One callbacks object served the pick-up, the release and the set-down, so an empty log
    // covers the whole trip.
    EXPECT_TRUE(callbacks.blocked_log.empty()) << blocked_log_text(callbacks.blocked_log);
  }
}

}  // namespace qel_game::entity::cargo_attachment::cargo_attachment_test
