// Class-0 actors as cargo: who may be attached to a peer's craft, and what an
// attached actor's frame makes of its parent.
#include "qel_game/families/class0_actor/cargo.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "qel_game/population/class0_parent_gone_drop.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::entity::class0_actor {
namespace {

// The same bit that the cargo code tests for a peer's ownership.
constexpr std::uint32_t REMOTE = 0x80000000u;

// A world with one type-68 body, built through the game's own append so that adoption accepts it.
// A constructor cannot use ASSERT, so a failed append leaves body at 0, which the attachment test
// checks for.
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
    // The remote bit is known either way; only its value differs. With an unknown bit the craft
    // would count as neither ours nor a peer's.
    e.state_flags = {peers ? REMOTE : 0u, REMOTE};
    // A list that is present but empty, so the craft passes the check for having a list while
    // still holding nothing.
    e.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{.ids = {}, .authored_slots = 1, .capacity = 1, .reserved_word = 0});
    store().append_live_entity(e);
    return e.id;
  }
  // A local carrier that holds the body: in its list, and named by the body.
  std::uint32_t carrier_holding_body() {
    // Sets both sides of the relation that prepare_release compares: the carrier's list on one
    // side, the attached bit and the handle on the other. Leaving out one of them makes the plan
    // fail.
    const std::uint32_t id = craft(false);
    (*entity(id).sub_j_runtime.known_value())->ids = {body};
    Entity& b = entity(body);
    b.state_flags.commit(0x1000, 0x1000);
    b.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(id);
    // The checks in cargo.cpp do not read this field; commit_release clears it along with the
    // handle.
    b.carrier_id = id;
    return id;
  }
};

// Builds a plain materialiser with an empty list where it is asked to.
struct MaterialiserDouble final : cargo_runtime::Type93MaterialiserBuilder {
  // Mutable because construct is const. The count shows how many materialisers were asked for, and
  // each entry where.
  mutable std::vector<std::uint64_t> points;
  std::optional<std::uint32_t> construct(EntityManager& store, std::uint64_t point_raw,
                                         const qel_formats::terrain::TerrainGrid&, world_fx::WorldFx&) const override {
    points.push_back(point_raw);
    Entity e;
    e.id = store.take_next_entity_id();
    e.entity_type = 93;
    e.live = 1;
    // Remote is known and clear, which makes the materialiser a local parent; 0x800 is known and
    // set.
    e.state_flags = {0x800, REMOTE | 0x800};
    e.set_position_raw(point_raw);
    // The empty list is where the drop is expected to enter the body.
    e.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{.ids = {}, .authored_slots = 1, .capacity = 1, .reserved_word = 0});
    store.append_live_entity(e);
    return e.id;
  }
};

// Each row changes one thing in a fresh world, so the error can come only from that change. The
// loose checks after the table cover what a row cannot express: an id without an entity, a wrong
// type, and the check with a carrier.
TEST(Class0Cargo, OnlyAFreeLocalBodyGoesOntoAPeersCraft) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and get the world as an argument.
    void (*spoil)(CargoWorld&);
    bool peer_craft;
    // Empty means that the attachment must succeed.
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
    // Taken after the spoiling, so that a refusal can be shown to leave the state word exactly as
    // it found it.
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
  // A missing craft gives the same error as a craft of our own: both fail the single peer-craft
  // test.
  EXPECT_EQ(cargo::attach_to_peer(w.store(), w.body, 4242), std::unexpected(attach));
  // A flare generator is not cargo.
  const std::uint32_t flares = w.add(36, {0x4080, 0, 0x4080});
  // The craft itself would do here, so the error shows that the cargo's type is judged before its
  // parent.
  EXPECT_EQ(cargo::attach_to_peer(w.store(), flares, w.craft(true)),
            std::unexpected(Class0ActorError::runtime("class0 cargo type")));
  EXPECT_EQ(cargo::relation_owner(w.store(), flares, w.craft(false)),
            std::unexpected(Class0ActorError::runtime("class0 cargo type")));
  // The craft's list is empty and the check still passes, because relation_owner wants a list to
  // exist but does not look in it.
  EXPECT_TRUE(cargo::relation_owner(w.store(), w.body, w.craft(false)).has_value());
  // The craft has a list and is live, so only the peer's ownership can refuse it.
  EXPECT_EQ(cargo::relation_owner(w.store(), w.body, w.craft(true)),
            std::unexpected(Class0ActorError::runtime("local class0 relation")));
}

// One body is pointed at one parent after another by rewriting its handle, going through each
// outcome of the relation step: a peer's craft, a local one without and with the body in its list,
// a vanished one, and no handle.
TEST(Class0Cargo, AnAttachedBodyFollowsItsPeersCraftAndIsHeldWithoutIt) {
  CargoWorld w;
  const std::uint32_t craft = w.craft(true);
  ASSERT_TRUE(cargo::attach_to_peer(w.store(), w.body, craft).has_value());
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body), live::RelationPrefix::ParentFound);
  // Attaching does not move the body; the relation step copies the craft's packed position onto
  // it, and so the two are equal only after that call.
  EXPECT_EQ(w.entity(w.body).position_raw(), w.entity(craft).position_raw());
  EXPECT_NE(w.entity(w.body).state_flags.value & 0x20, 0u) << "it follows a remote parent";

  // A local parent must hold it in its member list (the body naming its
  // carrier is not enough); a parent that is gone leaves it to drop.
  const std::uint32_t ours = w.craft(false);
  // The attached bit is still set from the peer attachment; the relation step goes by the handle
  // and does not test that bit.
  w.entity(w.body).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(ours);
  w.entity(w.body).carrier_id = ours;
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body),
            std::unexpected(Class0ActorError::runtime("missing-member relation release")));
  // A carrier with no list at all is treated like one whose list lacks the body.
  w.entity(ours).sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body),
            std::unexpected(Class0ActorError::runtime("missing-member relation release")));
  w.entity(ours).sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
      sub_j_attachment::SubJAttachmentRuntime{.ids = {w.body}, .authored_slots = 1, .capacity = 1, .reserved_word = 0});
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body), live::RelationPrefix::ParentFound);
  // No entity has this id. The result is a value and not an error, which lets the frame go on to
  // drop the body.
  w.entity(w.body).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(9999);
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body), live::RelationPrefix::ParentGone);
  // A known but empty handle is an error, in contrast to the id of a vanished parent just above.
  w.entity(w.body).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  EXPECT_EQ(live::resolve_relation_prefix(w.store(), w.body),
            std::unexpected(Class0ActorError::runtime("missing relation handle")));
}

// Takes the attached body through a whole actor tick instead of the relation step alone.
TEST(Class0Cargo, AnAttachedBodyStepsWithItsCraft) {
  CargoWorld w;
  ASSERT_TRUE(cargo::attach_to_peer(w.store(), w.body, w.craft(true)).has_value());
  const auto owner = live::adopt(w.store(), w.body);
  ASSERT_TRUE(owner.has_value()) << debug_text(owner.error());
  live::Class0TickContext context = w.context(200000);
  const live::Class0TickOutcome out = live::tick_class0_actor_owner(w.store(), *owner, context);
  // The error is optional, so an empty one also differs from the given text and passes. The check
  // singles out the case of a tick that did not see the handle.
  EXPECT_NE(out.error, std::optional{Class0ActorError::runtime("missing relation handle")});
  EXPECT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
}

// Every refusal comes from a relation that was good a moment before. The expected error tells
// which layer refused: the local relation check comes first, the comparison of cargo and carrier
// after it.
TEST(Class0Cargo, AReleaseIsPlannedOnlyForACargoItsCarrierHolds) {
  const Class0ActorError relation = Class0ActorError::runtime("class0 release relation");
  struct Case {
    const char* what;
    // Gets the carrier's id as well, since some rows break the carrier's side and others the
    // body's.
    void (*spoil)(CargoWorld&, std::uint32_t carrier);
    Class0ActorError error;
  };
  const Case cases[] = {
      {"the carrier's list lacks it",
       [](CargoWorld& w, std::uint32_t c) { (*w.entity(c).sub_j_runtime.known_value())->ids.clear(); }, relation},
      {"it names another carrier",
       [](CargoWorld& w, std::uint32_t) {
         // The real carrier still has the body in its list, so this row proves that the handle is
         // checked by itself.
         w.entity(w.body).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(4242);
       },
       relation},
      {"it is not attached", [](CargoWorld& w, std::uint32_t) { w.entity(w.body).state_flags.commit(0x1000, 0); },
       relation},
      {"the carrier has no list",
       [](CargoWorld& w, std::uint32_t c) {
         // Unlike the emptied list of the first row, an absent list is refused already by
         // relation_owner, hence the other error.
         w.entity(c).sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
       },
       Class0ActorError::runtime("local class0 relation")},
      {"a peer owns the body", [](CargoWorld& w, std::uint32_t) { w.entity(w.body).state_flags.commit(REMOTE, REMOTE); },
       Class0ActorError::runtime("local class0 relation")},
  };
  for (const Case& c : cases) {
    CargoWorld w;
    const std::uint32_t carrier = w.carrier_holding_body();
    // Planning must succeed before the spoiling, or the refusal below would prove nothing. It
    // changes nothing, so the same world can be planned again.
    ASSERT_TRUE(cargo::prepare_release(w.store(), w.body, carrier, std::nullopt, w.terrain()).has_value()) << c.what;
    c.spoil(w, carrier);
    EXPECT_EQ(cargo::prepare_release(w.store(), w.body, carrier, std::nullopt, w.terrain()), std::unexpected(c.error))
        << c.what;
  }
  CargoWorld w;
  const std::uint32_t flares = w.add(36, {0x4080, 0, 0x4080});
  // Both ways of planning share the type check. In the second call the flare is also not held by
  // the carrier, yet the type is what gets named.
  EXPECT_EQ(cargo::prepare_peer_release(w.store(), flares, w.terrain()),
            std::unexpected(Class0ActorError::runtime("class0 cargo type")));
  EXPECT_EQ(cargo::prepare_release(w.store(), flares, w.carrier_holding_body(), std::nullopt, w.terrain()),
            std::unexpected(Class0ActorError::runtime("class0 cargo type")));
}

// Follows a plan with a drop point through the commit and checks each field that the commit
// writes.
TEST(Class0Cargo, AReleaseAtADropPointPutsTheBodyDownThereAsIfBuiltThere) {
  CargoWorld w;
  const std::uint32_t carrier = w.carrier_holding_body();
  const RawPosition drop{0x5A00, 0x140, 0x6C80};
  auto plan = cargo::prepare_release(w.store(), w.body, carrier, drop, w.terrain());
  ASSERT_TRUE(plan.has_value()) << debug_text(plan.error());
  const std::uint32_t profile = w.store().type_metadata[68].initializer->state_policy;
  // Made unknown on purpose, so that the value found afterwards must have been written by the
  // commit.
  w.entity(w.body).effective_flags = RetailRuntimeValue<std::uint32_t>::unresolved();
  // A copy, because the commit advances the world's generator in place.
  const qel_formats::world_random::WorldRandom before = w.world.world_fx.random;
  cargo::commit_release(w.store(), std::move(*plan), w.world.world_fx.random);

  const Entity& b = w.entity(w.body);
  EXPECT_EQ(b.position_raw(), drop.packed());
  EXPECT_EQ(w.store().class0_runtimes.at(w.body).position, drop) << "the drop point is its spawn position now";
  const RetailStateWord& s = b.state_flags;
  // The tested bits are 0x20000000, 0x1000, 0x800 and 0x28. The first two must be clear and the
  // others set, which leaves 0x828.
  EXPECT_EQ(s.value & 0x20001828, 0x828u) << "detailed sound, 0x28; not attached, not settled";
  // The cleared bits must be known too: a later attachment demands that 0x1000 is known and clear.
  EXPECT_EQ(s.known_mask & 0x20001828, 0x20001828u);
  EXPECT_EQ(b.attached_entity_handle, RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt));
  EXPECT_EQ(b.carrier_id, std::nullopt);
  EXPECT_EQ(b.effective_flags, RetailRuntimeValue<std::uint32_t>::known(profile));
  ASSERT_TRUE(b.body_basis.has_value());
  EXPECT_EQ(b.body_basis->up[0], 0) << "flat ground: straight up";
  EXPECT_EQ(b.body_basis->up[2], 0);
  // The basis is in integers, and 0x7F000000 is close to 0x7FFFFFFF, the greatest signed 32-bit
  // value, so up is very nearly a full unit along y.
  EXPECT_GT(b.body_basis->up[1], 0x7F000000);
  EXPECT_NE(w.world.world_fx.random, before) << "the reselection draws";
  EXPECT_TRUE(live::adopt(w.store(), w.body).has_value()) << "back to its living behaviour";
}

// The counterpart without a drop point: position and spawn must survive the commit, while the
// basis and the attachment are still rewritten.
TEST(Class0Cargo, APeerReleaseLeavesTheBodyWhereItIs) {
  CargoWorld w;
  ASSERT_TRUE(cargo::attach_to_peer(w.store(), w.body, w.craft(true)).has_value());
  // No frame has run since the attachment, so this is the body's own place and not yet the
  // craft's.
  const std::uint64_t here = w.entity(w.body).position_raw();
  const RawPosition spawn = w.store().class0_runtimes.at(w.body).position;
  // Cleared so that a basis found after the commit can only come from the plan.
  w.entity(w.body).body_basis = std::nullopt;
  auto plan = cargo::prepare_peer_release(w.store(), w.body, w.terrain());
  ASSERT_TRUE(plan.has_value()) << debug_text(plan.error());
  EXPECT_EQ(plan->drop_point, std::nullopt);
  cargo::commit_release(w.store(), std::move(*plan), w.world.world_fx.random);
  EXPECT_EQ(w.entity(w.body).position_raw(), here);
  EXPECT_EQ(w.store().class0_runtimes.at(w.body).position, spawn);
  EXPECT_TRUE(w.entity(w.body).body_basis.has_value());
  EXPECT_EQ(w.entity(w.body).state_flags.value & 0x1000, 0u);
}

// Covers the two stops of the commit, one before the first write and one after the last.
TEST(Class0Cargo, AReleaseWhoseActorChangedSincePlanningStopsTheProgram) {
  CargoWorld w;
  auto plan = cargo::prepare_release(w.store(), w.body, w.carrier_holding_body(), std::nullopt, w.terrain());
  ASSERT_TRUE(plan.has_value());
  // Changing the plan has the same effect as changing the actor, since the commit compares the
  // planned owner with a freshly adopted one.
  plan->owner.primary += 1;
  EXPECT_THROW(cargo::commit_release(w.store(), std::move(*plan), w.world.world_fx.random), qel_core::FatalStop);

  // A plan whose metadata no longer passes cannot reselect.
  CargoWorld v;
  auto broken = cargo::prepare_release(v.store(), v.body, v.carrier_holding_body(), std::nullopt, v.terrain());
  ASSERT_TRUE(broken.has_value());
  // The owner still matches, so the first check passes and the commit gets as far as the
  // reselection, which is given this metadata.
  broken->metadata.mass += 1;
  try {
    cargo::commit_release(v.store(), std::move(*broken), v.world.world_fx.random);
    FAIL() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    // The text is compared because both stops throw the same type; it proves that the later one
    // was reached.
    EXPECT_STREQ(stop.what(), "preflighted synchronous class0 release");
  }
}

// Calls the drop directly with a double as builder, so the point asked for and the new relation
// can be checked without a type-93 record.
TEST(Class0Cargo, ABodyWhoseCarrierVanishedGoesToANewMaterialiser) {
  CargoWorld w;
  const std::uint32_t carrier = w.carrier_holding_body();
  const std::uint32_t gone[] = {carrier};
  // Only the carrier's entity goes. The body keeps its attached bit and its handle, which now
  // names nobody.
  w.store().remove_live_entity_ids(std::span(gone));
  const MaterialiserDouble materialisers;
  const auto dropped =
      cargo_runtime::drop_class0_body_whose_parent_is_gone(w.store(), w.body, w.terrain(), w.world.world_fx, materialisers);
  ASSERT_TRUE(dropped.has_value()) << dropped.error();
  const Entity& b = w.entity(w.body);
  const Entity& m = w.entity(*dropped);
  ASSERT_EQ(materialisers.points.size(), 1u);
  // The packed position holds x in its lowest 16 bits and z in bits 32 to 47; the casts cut these
  // out for the height lookup.
  EXPECT_EQ(RawPosition::from_packed(materialisers.points[0]).y, w.terrain().bilinear_height_raw(
                                                                      static_cast<std::uint16_t>(b.position_raw()),
                                                                      static_cast<std::uint16_t>(b.position_raw() >> 32)))
      << "on the ground below the body";
  // The new relation must hold from both sides, as for any local carrier: the list names the body,
  // and the body names the materialiser.
  EXPECT_EQ((*m.sub_j_runtime.known_value())->ids, std::vector<std::uint32_t>{w.body});
  EXPECT_EQ(b.carrier_id, std::optional{*dropped});
  EXPECT_EQ(b.attached_entity_handle, RetailRuntimeValue<std::optional<std::uint32_t>>::known(*dropped));
  // The mask covers 0x40000, 0x1000 and 0x800, and only 0x1000 may remain.
  EXPECT_EQ(b.state_flags.value & 0x41800, 0x1000u) << "attached; no detailed sound, no environment bit";
  // The materialiser takes over the body's model, in its first slot and as the active one.
  EXPECT_EQ(m.model_slots[0], b.model_slots[0]);
  EXPECT_EQ(m.active_model, b.model_slots[0]);
  ASSERT_EQ(w.store().materialiser_links.size(), 1u);
  EXPECT_EQ(w.store().materialiser_links[0].word, 2u) << "delivery kind 2";
  EXPECT_EQ(w.store().materialiser_links[0].cargo_id, w.body);

  // Without a materialiser, or for a body that is no cargo, the drop names why.
  CargoWorld v;
  const std::uint32_t vanished[] = {v.carrier_holding_body()};
  v.store().remove_live_entity_ids(std::span(vanished));
  // The store has not been given the type-93 record that the next test puts in, so the game's own
  // builder cannot deliver here.
  EXPECT_EQ(cargo_runtime::drop_class0_body_whose_parent_is_gone(v.store(), v.body, v.terrain(), v.world.world_fx,
                                                                 cargo_runtime::shipped_type93_materialiser_builder()),
            std::unexpected(std::string_view("FUN_004180F0's Type93")));
  // The builder is the double that works, so the error must come from the body: no entity has this
  // id.
  EXPECT_EQ(cargo_runtime::drop_class0_body_whose_parent_is_gone(v.store(), 4242, v.terrain(), v.world.world_fx,
                                                                 materialisers),
            std::unexpected(std::string_view("FUN_004180F0's release")));
}

// The same drop with the game's own builder in place of the double.
TEST(Class0Cargo, TheGamesBuilderPutsTheBodyOnAMaterialiserOfTheStoresRecord) {
  CargoWorld w;
  // This record is what the builder needs from the store. The other tests leave it out and get the
  // Type93 error from the same builder.
  w.store().type_metadata[93] = test_world::authored_types(94, {{93, testkit::type93_materialiser_type()}})[93];
  const std::uint32_t gone[] = {w.carrier_holding_body()};
  w.store().remove_live_entity_ids(std::span(gone));
  const auto dropped = cargo_runtime::drop_class0_body_whose_parent_is_gone(
      w.store(), w.body, w.terrain(), w.world.world_fx, cargo_runtime::shipped_type93_materialiser_builder());
  ASSERT_TRUE(dropped.has_value()) << dropped.error();
  const Entity& m = w.entity(*dropped);
  EXPECT_EQ(m.entity_type, 93u);
  EXPECT_EQ((*m.sub_j_runtime.known_value())->ids, std::vector<std::uint32_t>{w.body});
  EXPECT_EQ(w.entity(w.body).carrier_id, std::optional{*dropped});
  ASSERT_EQ(w.store().materialiser_links.size(), 1u);
  EXPECT_EQ(w.store().materialiser_links[0].cargo_id, w.body);
}

// Checks that the tick itself turns a vanished parent into a drop, and what it reports when the
// drop fails.
TEST(Class0Cargo, TheFrameOfABodyWhoseCarrierVanishedDropsIt) {
  CargoWorld w;
  const std::uint32_t gone[] = {w.carrier_holding_body()};
  w.store().remove_live_entity_ids(std::span(gone));
  const MaterialiserDouble materialisers;
  live::Class0TickContext context = w.context(200000);
  // The context keeps a pointer, so the double must outlive the tick.
  context.materialisers = &materialisers;
  const auto owner = live::adopt(w.store(), w.body);
  // Adoption does not depend on the parent: the body is still accepted although its carrier is
  // gone.
  ASSERT_TRUE(owner.has_value()) << debug_text(owner.error());
  const live::Class0TickOutcome out = live::tick_class0_actor_owner(w.store(), *owner, context);
  EXPECT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
  // The drop is done within the same frame and leaves nothing pending, unlike the failed one
  // below.
  EXPECT_FALSE(out.pending_prefix);
  EXPECT_EQ(materialisers.points.size(), 1u);
  EXPECT_EQ(w.store().materialiser_links.size(), 1u);

  // The game's own builder makes none yet: the frame names the drop that failed.
  CargoWorld v;
  const std::uint32_t vanished[] = {v.carrier_holding_body()};
  v.store().remove_live_entity_ids(std::span(vanished));
  // The materialisers field stays as the test world set it, so the double plays no part in this
  // half.
  live::Class0TickContext plain = v.context(200000);
  const live::Class0TickOutcome held = live::tick_class0_actor_owner(v.store(), *live::adopt(v.store(), v.body), plain);
  // The text of the failed drop comes through as the tick's runtime error, the same text that the
  // direct call returns.
  EXPECT_EQ(held.error, std::optional{Class0ActorError::runtime("FUN_004180F0's Type93")});
  EXPECT_TRUE(held.pending_prefix);
}

}  // namespace
}  // namespace qel_game::entity::class0_actor
