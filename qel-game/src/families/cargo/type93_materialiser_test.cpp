/*
 * Exercises the materialiser's record check, construction, publication, type-17 preflight and
 * output link against a small in-memory store. The larger tests are tables: each row starts from a
 * setup that passes, applies its own change and states the expected outcome, so a failure points
 * at one rule. Refusals are checked for side effects as well, by comparing the random state, the
 * entities or the links with what they were before. The preflight test also builds from its plan,
 * to show that planning and construction agree.
 */
#include "qel_game/families/cargo/type93_materialiser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "qel_core/fatal.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::entity::type93_materialiser::type93_materialiser_test {
namespace {

EntityTypeRuntimeMetadata metadata_of(const testkit::CollisionSpec& record) {
  // The record becomes type 0 of a one-entry table. That is enough, since authentication looks at
  // the record's content and not at its type number.
  return test_world::authored_types(1, {{0, record}}).front();
}

TEST(Type93Materialiser, OnlyTheMaterialisersOwnRecordPasses) {
  struct Case {
    std::string name;
    // Edits the raw record before it is turned into metadata, so a case covers the reading of the
    // field as well as the check.
    std::function<void(testkit::CollisionSpec&)> change;
    bool passes;
  };
  // Offsets are decimal byte positions in the record: 172 is 0xac, the lifetime; 168 is 0xa8; 200
  // and 204 are 0xc8 and 0xcc; 284 is 0x11c; 128 is 0x80. The first row changes nothing and is the
  // control: if it fails, the refusals below prove little.
  const std::vector<Case> cases = {
      {"the record", [](testkit::CollisionSpec&) {}, true},
      {"two behaviour rows", [](testkit::CollisionSpec& e) { e.trailer.push_back({1, 1, MATERIALISER_CLASS}); }, false},
      {"another class", [](testkit::CollisionSpec& e) { e.trailer = {{1, 1, 6}}; }, false},
      {"a weight of 2", [](testkit::CollisionSpec& e) { e.trailer = {{1, 2, MATERIALISER_CLASS}}; }, false},
      {"a lifetime of 999", [](testkit::CollisionSpec& e) { e.u32_at(172, 999); }, false},
      {"a lifetime of 1001", [](testkit::CollisionSpec& e) { e.u32_at(172, 1001); }, false},
      {"a set attachment slot",
       [](testkit::CollisionSpec& e) {
         // The slot count stays at one, so the nonzero byte is what makes the descriptor differ.
         e.component('J', testkit::attachment_component(0, {std::array<std::uint8_t, 8>{1}}));
       },
       false},
      {"two attachment slots",
       [](testkit::CollisionSpec& e) {
         // Both slots are all zero, so here the count alone is wrong.
         e.component('J', testkit::attachment_component(0, {std::array<std::uint8_t, 8>{}, std::array<std::uint8_t, 8>{}}));
       },
       false},
      {"no attachment component", [](testkit::CollisionSpec& e) { e.components.erase('J'); }, false},
      {"a propulsion component",
       [](testkit::CollisionSpec& e) { e.component('A', testkit::propulsion_component(1500, -3000, 250)); }, false},
      {"other initializer flags", [](testkit::CollisionSpec& e) { e.u32_at(192, 0x4022); }, false},
      {"swapped initializer words", [](testkit::CollisionSpec& e) { e.u32_at(200, 2).u32_at(204, 1); }, false},
      {"a further initializer word", [](testkit::CollisionSpec& e) { e.u32_at(284, 1); }, false},
      {"a drag divisor of 2", [](testkit::CollisionSpec& e) { e.u16_at(4, 2); }, false},
      {"a health of 0", [](testkit::CollisionSpec& e) { e.u32_at(20, 0); }, false},
      {"a set zero word", [](testkit::CollisionSpec& e) { e.u32_at(168, 1); }, false},
      {"collectable", [](testkit::CollisionSpec& e) { e.u32_at(8, COLLECTABLE); }, false},
      {"a sound word", [](testkit::CollisionSpec& e) { e.u16_at(128, 5); }, false},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one row's change from leaking into the next.
    testkit::CollisionSpec record = testkit::type93_materialiser_type();
    c.change(record);
    const entity_behavior::BehaviorProgram* program = authenticate_type93_materialiser_metadata(metadata_of(record));
    EXPECT_EQ(program != nullptr, c.passes) << c.name;
    // The null test keeps a refused record, or an unexpected refusal already reported above, from
    // being dereferenced.
    if (program != nullptr) {
      EXPECT_EQ(program->class_id, MATERIALISER_CLASS);
    }
  }
}

// A manager, flat ground and a seeded random generator, which are the things construction works
// on. Passing no record leaves type 93 without the materialiser's data.
struct Store {
  EntityManager m;
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(2, -4096));
  qel_formats::world_random::WorldRandom random{12345};

  explicit Store(std::optional<testkit::CollisionSpec> record = testkit::type93_materialiser_type()) {
    std::map<std::uint16_t, testkit::CollisionSpec> given;
    if (record) given[MATERIALISER_TYPE] = *record;
    // Asks for 94 types, numbered 0 to 93, so that the materialiser's own number is the last one.
    m.type_metadata = test_world::authored_types(MATERIALISER_TYPE + 1, given);
    // Shows up as the upper half of a receipt's allocation, which lets a test tell it from the
    // entity id in the lower half.
    m.lease_high_word = 7;
  }
};

// Packed as x, height and z in 16 bits each, lowest first: 0x1234, 64 and 0x5678 give
// 0x567800401234.
constexpr std::uint64_t POINT = 0x1234 | std::uint64_t{64} << 16 | std::uint64_t{0x5678} << 32;

TEST(Type93Materialiser, ConstructionPublishesAtThePointWithOneDraw) {
  Store s;
  s.m.next_entity_id = 40;
  // A copy of the generator stepped once gives the state that exactly one draw must leave behind;
  // no draw or two would end elsewhere.
  qel_formats::world_random::WorldRandom expected = s.random;
  expected.next();
  const std::optional<MaterialiserRecord> receipt = construct_type93_materialiser(s.m, POINT, s.terrain, s.random);
  ASSERT_TRUE(receipt);
  // The allocation is the store's high word 7 above the entity id 40.
  EXPECT_EQ(*receipt, (MaterialiserRecord{.entity_id = 40, .tag = 0, .allocation = std::uint64_t{7} << 32 | 40}));
  EXPECT_EQ(s.random.state, expected.state) << "exactly one word";
  EXPECT_EQ(s.m.next_entity_id, 41u);
  const Entity& e = s.m.entities().back();
  EXPECT_EQ(e.id, 40u);
  EXPECT_EQ(e.entity_type, MATERIALISER_TYPE);
  // The mask keeps the low 48 bits, which hold the three coordinates; the top 16 are left out of
  // the comparison.
  EXPECT_EQ(e.position_raw() & 0xFFFF'FFFF'FFFFull, POINT);
  EXPECT_EQ(e.velocity, (std::array<float, 3>{}));
  EXPECT_EQ(e.health_state, RetailRuntimeValue<std::uint32_t>::known(HEALTH_WORD));
  const auto* hold = e.sub_j_runtime.known_value();
  // Asserted, not just expected, because the lines below dereference both levels.
  ASSERT_TRUE(hold != nullptr && *hold);
  EXPECT_TRUE((*hold)->ids.empty());
  EXPECT_EQ((*hold)->capacity, 1u);
  const auto* context = e.behavior_context.known_value();
  ASSERT_TRUE(context != nullptr && *context);
  EXPECT_EQ((*context)->descriptor.program()->class_id, MATERIALISER_CLASS);
}

// A fresh store's next id word of 0 stands for 1, as the publication reads it.
TEST(Type93Materialiser, ANextIdOfZeroPublishesIdOne) {
  Store s;
  // Id 1 is handed out and the counter then stands at 2, so the 0 is not counted as an id of its
  // own.
  s.m.next_entity_id = 0;
  const std::optional<MaterialiserRecord> receipt = construct_type93_materialiser(s.m, POINT, s.terrain, s.random);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->entity_id, 1u);
  EXPECT_EQ(s.m.entities().back().id, 1u);
  EXPECT_EQ(s.m.next_entity_id, 2u);
}

TEST(Type93Materialiser, NoRecordNoMaterialiserAndNoDraw) {
  // Two ways to fail: no record given for type 93, and a record that is right but for a lifetime
  // of 999 instead of 1000.
  for (const bool has_record : {false, true}) {
    testkit::CollisionSpec wrong = testkit::type93_materialiser_type();
    wrong.u32_at(172, 999);
    Store s(has_record ? std::optional(wrong) : std::nullopt);
    const std::uint32_t before = s.random.state;
    EXPECT_FALSE(construct_type93_materialiser(s.m, POINT, s.terrain, s.random)) << has_record;
    // An unchanged generator proves that the refusal came before the draw, so a failed
    // construction does not disturb later random results.
    EXPECT_EQ(s.random.state, before);
    EXPECT_TRUE(s.m.entities().empty());
  }
}

TEST(Type93Materialiser, PublicationRefusesAnotherTypeOrId) {
  Store s;
  Entity other = Entity::unresolved_port_entity(1, 5, 9, 9);
  // The stop surfaces as an exception, so the test can carry on. This entity is of type 9 and is
  // refused before an id is taken.
  EXPECT_THROW(publish_constructed_type93_materialiser(s.m, other), qel_core::FatalStop);
  // The type is right this time, but the entity carries id 5, which is not the next one in this
  // store.
  Entity early = Entity::unresolved_port_entity(5, 5, 93, 93);
  EXPECT_THROW(publish_constructed_type93_materialiser(s.m, early), qel_core::FatalStop);
}

// A type-17 actor's subject whose carrier is gone: the plan, or why not.
TEST(Type93Materialiser, TheType17PreflightChecksTheSubjectItsRelationAndTheRecord) {
  using Kind = Type17MaterialiserPreflightError::Kind;
  static constexpr std::uint32_t SUBJECT = 20;
  static constexpr std::uint32_t OWNER = 21;
  struct Case {
    const char* what;
    std::function<void(Store&)> change;
    std::uint32_t relation_present;
    // Empty means that a plan is expected.
    std::optional<Type17MaterialiserPreflightError> error;
  };
  // Names 21 as the carrier without adding it to the store, which is how a vanished carrier looks
  // to the preflight.
  const auto carried = [](Store& s) { s.m.find_entity(SUBJECT)->carrier_id = OWNER; };
  const auto owner_lives = [](Store& s) { s.m.append_live_entity(Entity::unresolved_port_entity(OWNER, 5, 17, 17)); };
  const Case cases[] = {
      {"a free subject", [](Store&) {}, 0, std::nullopt},
      {"its carrier gone", carried, 1, std::nullopt},
      {"no subject",
       [](Store& s) {
         const std::uint32_t gone = SUBJECT;
         s.m.remove_live_entity_ids(std::span(&gone, 1));
       },
       0,
       Type17MaterialiserPreflightError{Kind::SubjectUnavailable}},
      {"its carrier alive",
       [&](Store& s) {
         // Both steps are needed: with the carrier named but absent the preflight would give a
         // plan, and the live owner is what turns it into a refusal.
         carried(s);
         owner_lives(s);
       },
       1, Type17MaterialiserPreflightError{Kind::RelationOwnerPresent, OWNER}},
      {"carried, no relation named", carried, 0, Type17MaterialiserPreflightError{Kind::RelationLeaseChanged}},
      {"another carrier", [](Store& s) { s.m.find_entity(SUBJECT)->carrier_id = 99; }, 1,
       Type17MaterialiserPreflightError{Kind::RelationLeaseChanged}},
      {"free, a relation named", [](Store&) {}, 1, Type17MaterialiserPreflightError{Kind::RelationLeaseChanged}},
      {"a peer's", [](Store& s) { s.m.find_entity(SUBJECT)->state_flags.value |= 0x80000000u; }, 0,
       Type17MaterialiserPreflightError{Kind::SubjectStateUnresolvedOrRemote}},
      {"not collectable", [](Store& s) { s.m.find_entity(SUBJECT)->state_flags.value &= ~0x1000u; }, 0,
       Type17MaterialiserPreflightError{Kind::SubjectStateUnresolvedOrRemote}},
      {"ownership unknown", [](Store& s) { s.m.find_entity(SUBJECT)->state_flags.known_mask = 0x7FFFFFFF; }, 0,
       Type17MaterialiserPreflightError{Kind::SubjectStateUnresolvedOrRemote}},
      {"no record", [](Store& s) { s.m.type_metadata.resize(MATERIALISER_TYPE); }, 0,
       Type17MaterialiserPreflightError{Kind::MissingType93Metadata}},
      {"another record",
       [](Store& s) {
         testkit::CollisionSpec wrong = testkit::type93_materialiser_type();
         // One wrong word is enough to move the answer from a plan to UnexpectedType93Metadata;
         // the entry itself is still there.
         wrong.u32_at(172, 999);
         s.m.type_metadata[MATERIALISER_TYPE] = metadata_of(wrong);
       },
       0, Type17MaterialiserPreflightError{Kind::UnexpectedType93Metadata}},
  };
  for (const Case& c : cases) {
    Store s;
    s.m.next_entity_id = 0;  // read as 1, as the publication does
    Entity subject = Entity::unresolved_port_entity(SUBJECT, 5, 9, 9);
    // The 0x1000 bit is set, the high bit clear and the whole word known, so the state check
    // passes until a case alters it.
    subject.state_flags = {0x1000, 0xFFFFFFFF};
    // POINT has a height of its own, 64, so a plan that copied the subject's height would not
    // match the ground height expected below.
    subject.set_position_raw(POINT);
    s.m.append_live_entity(std::move(subject));
    // Runs after the subject is stored, since most changes look it up by id.
    c.change(s);
    // The relation id passed is OWNER in each case, even where relation_present is 0.
    const auto plan = preflight_type17_missing_relation_materialiser(s.m, SUBJECT, c.relation_present, OWNER, s.terrain);
    if (c.error) {
      ASSERT_FALSE(plan) << c.what;
      EXPECT_EQ(plan.error(), *c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(plan) << c.what;
    EXPECT_EQ(plan->relation_present, c.relation_present) << c.what;
    // The id is handed back as given, also for the free subject, where no relation is present.
    EXPECT_EQ(plan->relation_id, OWNER) << c.what;
    ASSERT_NE(plan->program, nullptr) << c.what;
    EXPECT_EQ(plan->program->class_id, MATERIALISER_CLASS) << c.what;
    EXPECT_EQ(plan->subject_id, SUBJECT) << c.what;
    EXPECT_EQ(plan->materialiser_id, 1u) << c.what;
    EXPECT_EQ(plan->word, 57u) << c.what;
    // On the ground under the subject, whatever its own height.
    const auto ground = static_cast<std::uint16_t>(s.terrain.bilinear_height_raw(0x1234, 0x5678));
    EXPECT_EQ(plan->point_raw, 0x1234 | std::uint64_t{ground} << 16 | std::uint64_t{0x5678} << 32) << c.what;
    // The state the construction there gives the materialiser.
    const std::optional<MaterialiserRecord> built =
        construct_type93_materialiser(s.m, plan->point_raw, s.terrain, s.random);
    ASSERT_TRUE(built) << c.what;
    EXPECT_EQ(built->entity_id, plan->materialiser_id) << c.what;
    EXPECT_EQ(s.m.find_entity(built->entity_id)->state_flags, plan->state) << c.what;
  }
}

// A dying type-17 body tied to the materialiser that brings it down.
TEST(Type93Materialiser, TheOutputLinkHoldsTheBodyOnceAndRefusesWithoutChange) {
  static constexpr std::uint32_t BODY = 20;
  static constexpr std::uint32_t OTHER = 21;
  static constexpr std::uint64_t BODY_AT = 0x2000 | std::uint64_t{0x0300} << 16 | std::uint64_t{0x4000} << 32;
  struct Case {
    const char* what;
    std::function<void(Store&, std::uint32_t materialiser)> change;
    // 0 stands for the materialiser itself, whose id is not known until it has been built inside
    // the loop.
    std::uint32_t output;
    bool links;
  };
  // Builds a second materialiser and ties OTHER to it, so that the store holds a real delivery for
  // a case to alter.
  const auto link_other = [](Store& s, std::uint32_t) {
    const std::optional<MaterialiserRecord> second = construct_type93_materialiser(s.m, POINT, s.terrain, s.random);
    ASSERT_TRUE(commit_type93_materialiser_output_link(s.m, second->entity_id, OTHER, *second, 57));
  };
  const Case cases[] = {
      {"the body", [](Store&, std::uint32_t) {}, BODY, true},
      {"no such output", [](Store&, std::uint32_t) {}, 99, false},
      {"the materialiser itself", [](Store&, std::uint32_t) {}, 0, false},
      {"a carried body", [](Store& s, std::uint32_t) { s.m.find_entity(BODY)->carrier_id = OTHER; }, BODY, false},
      {"a body whose model selection is unknown",
       [](Store& s, std::uint32_t) { s.m.find_entity(BODY)->state_flags.known_mask &= ~0x4000u; }, BODY, false},
      {"a materialiser already holding one",
       [](Store& s, std::uint32_t m) {
         // Fills the list directly and leaves OTHER without a carrier, so the occupied list is the
         // one thing in the way.
         s.m.find_entity(m)->sub_j_runtime =
             RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(type93_attachment_runtime(OTHER));
       },
       BODY, false},
      {"a materialiser without a list",
       [](Store& s, std::uint32_t m) {
         // The list is known to be absent here, which is a different state from an unknown one.
         s.m.find_entity(m)->sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
       },
       BODY, false},
      {"an entity not of type 93", [](Store& s, std::uint32_t m) { s.m.find_entity(m)->entity_type = 17; }, BODY,
       false},
      {"a body another delivery names",
       [&](Store& s, std::uint32_t m) {
         link_other(s, m);
         // Points the second materialiser's delivery at BODY. BODY has no carrier and the first
         // materialiser is empty, so the delivery lookup alone has to refuse.
         s.m.materialiser_links.back().cargo_id = BODY;
       },
       BODY, false},
  };
  for (const Case& c : cases) {
    Store s;
    // Keeps the materialisers' ids, from 40 up, clear of the bodies' 20 and 21.
    s.m.next_entity_id = 40;
    for (const std::uint32_t id : {BODY, OTHER}) {
      Entity body = Entity::unresolved_port_entity(id, 5, 17, 17);
      // 0x41800 is 0x40000, 0x1000 and 0x800 together. After the link 0x1000 must be the one left,
      // so the test sees bits being cleared as well as kept.
      body.state_flags = {0x41800, 0xFFFFFFFF};
      // Gives 320 for BODY and 321 for OTHER, so a model taken from the wrong body would show.
      body.active_model = static_cast<std::uint16_t>(300 + id);
      body.set_position_raw(BODY_AT);
      s.m.append_live_entity(std::move(body));
    }
    const std::optional<MaterialiserRecord> receipt = construct_type93_materialiser(s.m, POINT, s.terrain, s.random);
    ASSERT_TRUE(receipt) << c.what;
    const std::uint32_t m = receipt->entity_id;
    c.change(s, m);
    const std::uint32_t output = c.output == 0 ? m : c.output;
    // Copied after the case's change and before the attempt, so a refusal is held to leave each
    // entity exactly as it was.
    const std::vector<Entity> before(s.m.entities().begin(), s.m.entities().end());
    const std::vector<MaterialiserLink> links_before = s.m.materialiser_links;
    const bool linked = commit_type93_materialiser_output_link(s.m, m, output, *receipt, 57);
    ASSERT_EQ(linked, c.links) << c.what;
    if (!linked) {
      EXPECT_TRUE(std::ranges::equal(s.m.entities(), before)) << c.what;
      EXPECT_EQ(s.m.materialiser_links, links_before) << c.what;
      continue;
    }
    const Entity& held = *s.m.find_entity(BODY);
    EXPECT_EQ(held.carrier_id, std::optional<std::uint32_t>(m));
    // 0x1000 known set, 0x40800 known clear.
    EXPECT_EQ(held.state_flags, (RetailStateWord{0x1000, 0xFFFFFFFF}));
    const Entity& dressed = *s.m.find_entity(m);
    EXPECT_EQ((*dressed.sub_j_runtime.known_value())->ids, std::vector<std::uint32_t>{BODY});
    // The materialiser now shows BODY's model, 300 + 20, both as the active one and in its slots.
    EXPECT_EQ(dressed.active_model, std::optional<std::uint16_t>(320));
    EXPECT_EQ(dressed.model_slots[0], std::optional<std::uint16_t>(320));
    EXPECT_EQ(dressed.model_slots[2], std::optional<std::uint16_t>(320));
    // Adding 1 at bit 16 raises the height from 0x0300 to 0x0301 and leaves x and z alone.
    EXPECT_EQ(dressed.position_raw() & 0xFFFF'FFFF'FFFFull, BODY_AT + (std::uint64_t{1} << 16));
    ASSERT_EQ(s.m.materialiser_links.size(), 1u);
    const MaterialiserLink& d = s.m.materialiser_links.front();
    EXPECT_EQ(d.word, cargo_runtime::delivery_kind::TYPE17_OUTPUT);
    EXPECT_EQ(d.behavior_flags, 57u);
    // The drop point keeps the body's own height, without the extra unit the materialiser was
    // given.
    EXPECT_EQ(d.drop_point_raw, BODY_AT);
    EXPECT_EQ(d.allocation, receipt->allocation);
    // A second link for the same body, or for the same materialiser, is refused.
    const std::optional<MaterialiserRecord> again = construct_type93_materialiser(s.m, POINT, s.terrain, s.random);
    // Without this the carrier check would refuse first; with the carrier cleared, the recorded
    // delivery has to stop the second link.
    s.m.find_entity(BODY)->carrier_id.reset();
    EXPECT_FALSE(commit_type93_materialiser_output_link(s.m, again->entity_id, BODY, *again, 57));
    // OTHER is free, so this refusal is due to the materialiser, which still lists BODY and is
    // named by its delivery.
    EXPECT_FALSE(commit_type93_materialiser_output_link(s.m, m, OTHER, *receipt, 57));
    EXPECT_EQ(s.m.materialiser_links.size(), 1u);
  }
}

}  // namespace
}  // namespace qel_game::entity::type93_materialiser::type93_materialiser_test
