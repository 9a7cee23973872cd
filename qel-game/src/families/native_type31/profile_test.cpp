/*
 * Tests the family's allocation, metadata and task-graph checks on entities built in a test world.
 * The first test builds its actors with member() and asks both the allocation check and the member
 * profiles about them. The second covers the neighbouring ground families too: it accepts sample
 * metadata, then spoils one value at a time and expects a refusal. The third publishes real tasks
 * and checks that the graph is accepted for its own slot only. Each table row carries a label that
 * is printed when it fails.
 */
#include "qel_game/families/native_type31/profile.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/native_type12/profile.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_formats/bytes.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::native_type31::profile_test {

namespace {

constexpr std::uint32_t ID = 5;

// A member of the family as its birth or a split leaves it, in `slot`.
entity::Entity member(testkit::GroundFamilyWorld& w, std::uint8_t slot, std::optional<std::uint64_t> spawn,
                      std::uint8_t marker) {
  // The entity is only built here, not stored, so a test can still alter it before appending it to
  // the world.
  entity::Entity e = w.prepared(ID, TYPE31_FAMILY_TYPES[slot], spawn);
  Type31Runtime block;
  // The origin repeats the spawn index given to prepared(), so a row that fails does so for its
  // own values and not because these two disagree.
  block.origin = spawn;
  block.allocation_handle = w.store.actor_lease(ID);
  block.allocation_entity_id = ID;
  block.slot = static_cast<std::int8_t>(slot);
  block.split_marker = marker;
  e.type31_runtime = block;
  return e;
}

}  // namespace

// Each row states two answers, since the manager check is stricter than the allocation check: the
// last row passes the one and fails the other.
TEST(Type31FamilyChecks, AllocationAndManagerChecks) {
  struct Case {
    const char* what;
    std::uint8_t slot;
    std::optional<std::uint64_t> spawn;
    std::uint8_t marker;
    std::uint32_t class_word;
    bool foreign_generation;
    bool allocation;
    bool manager;
  };
  // The rows pair spawn index and marker as the slots demand: slot 0 needs both, slot 1 neither,
  // slots 2 and 3 both or neither. Class words 7 and 9 sit on either side of the accepted 8.
  constexpr Case CASES[] = {
      {"a placed type 31", 0, 3, 2, 8, false, true, true},
      {"type 31 without a spawn index", 0, std::nullopt, 2, 8, false, false, false},
      {"type 105 with a spawn index", 1, 3, 0, 8, false, false, false},
      {"a type-105 split child", 1, std::nullopt, 0, 8, false, true, true},
      {"a type-73 split child", 2, std::nullopt, 0, 8, false, true, true},
      {"a type-73 child with a spawn index", 2, 3, 0, 8, false, false, false},
      {"a placed type 109", 3, 3, 2, 8, false, true, true},
      {"class word 7", 0, 3, 2, 7, false, false, false},
      {"class word 9", 2, 3, 2, 9, false, false, false},
      {"a block of another generation", 0, 3, 2, 8, true, true, false},
  };
  for (const Case& c : CASES) {
    // A new world for each row, because every row uses the same entity id.
    testkit::GroundFamilyWorld w;
    entity::Entity e = member(w, c.slot, c.spawn, c.marker);
    e.capability_flags = c.class_word;
    // Flipping one bit makes the handle differ from the actor's lease. The allocation check never
    // reads the handle, so only the manager check refuses.
    if (c.foreign_generation) e.type31_runtime->allocation_handle ^= std::uint64_t{1} << 32;
    w.store.append_live_entity(std::move(e));
    EXPECT_EQ(allocation_authenticates(*w.store.find_entity(ID)), c.allocation) << c.what;
    // The slot is a template argument of the profiles, so a run-time slot has to pick the type by
    // hand.
    const bool managed = c.slot == 0   ? Type31Profile::manager_authenticates(w.store, ID)
                         : c.slot == 1 ? Type105Profile::manager_authenticates(w.store, ID)
                         : c.slot == 2 ? Type73Profile::manager_authenticates(w.store, ID)
                                       : Type109Profile::manager_authenticates(w.store, ID);
    EXPECT_EQ(managed, c.manager) << c.what;
    // Another member's profile never takes the actor.
    EXPECT_FALSE(c.slot == 0 ? Type73Profile::manager_authenticates(w.store, ID)
                             : Type31Profile::manager_authenticates(w.store, ID))
        << c.what;
  }
}

TEST(GroundFamilyMetadata, TheSampleRecordsPassAndEachIdentifyingValueFails) {
  testkit::GroundFamilyWorld w;
  // Sends a record to its own family's check. The default branch dereferences slot_of_type, so a
  // type outside this family needs a case of its own before it joins the tested types.
  const auto passes = [&](std::uint32_t type, const entity::EntityTypeRuntimeMetadata& m) {
    switch (type) {
      case 12: return native_type12::authenticate_metadata(0, m).has_value();
      case 127: return native_type12::authenticate_metadata(1, m).has_value();
      case 30: return native_type30::authenticate_metadata(m).has_value();
      case 33: return native_type30::authenticate_type33_metadata(m).has_value();
      case 76: return native_type76::authenticate_metadata(0, m).has_value();
      case 77: return native_type76::authenticate_metadata(1, m).has_value();
      default: return authenticate_metadata(*slot_of_type(type), m).has_value();
    }
  };
  for (const std::uint32_t type : testkit::GROUND_FAMILY_TYPES) {
    EXPECT_TRUE(passes(type, w.metadata(type))) << type;
    // Type 12's record is not type 127's: another axis filter.
    if (type == 12) {
      EXPECT_FALSE(native_type12::authenticate_metadata(1, w.metadata(type)));
    }
  }
  struct Change {
    const char* what;
    std::uint32_t type;
    void (*change)(entity::EntityTypeRuntimeMetadata&);
  };
  // Each row breaks one value and leaves the rest of the record valid. Some of the new values are
  // right for another member: 2560 is type 31's axis limit, but type 105 must have 2048.
  const Change CHANGES[] = {
      {"a model word", 76, [](auto& m) { m.model_slots[2] = 270; }},
      {"the policy word", 33, [](auto& m) { m.initializer->state_policy = 57; }},
      {"the axis limit", 105, [](auto& m) { m.initializer->raw_dword_at_0xc8 = 2560; }},
      {"the axis filter", 30, [](auto& m) { m.initializer->raw_dword_at_0xcc = 5; }},
      {"a choice's class", 109, [](auto& m) { m.initializer->behavior_choices[0].behavior_class_id = 5; }},
      {"one choice too many", 73, [](auto& m) { m.initializer->behavior_choices.push_back({1, 1, 5}); }},
      {"a limb list where none belongs", 73,
       [](auto& m) { m.sub_h_descriptor = entity_collision_state::RetailOptional<qel_formats::collision::SubHExternalFrameDescriptor>::known(qel_formats::collision::SubHExternalFrameDescriptor{}); }},
      {"one limb too few", 12, [](auto& m) { (*m.sub_h_descriptor.known_value())->records.pop_back(); }},
      {"type 31's ninth limb at 2^30", 31,
       [](auto& m) {
         // Index 8 is the odd node of the limb rule. Byte 3 is the top of a little-endian word, so
         // 0x04 there means 2^26 and 0x40 means 2^30, the step that the other thirteen limbs must
         // have.
         auto& ninth = (*m.sub_h_descriptor.known_value())->records[8];
         ninth[3] = 0x40, ninth[2] = 0;  // 2^26 becomes 2^30
       }},
      {"a limb link", 77, [](auto& m) { (*m.sub_h_descriptor.known_value())->records[2][16] = 3; }},
      {"a limb's last link", 77, [](auto& m) { (*m.sub_h_descriptor.known_value())->records[2][19] ^= 1; }},
      {"a limb number of type 127", 127, [](auto& m) { (*m.sub_h_descriptor.known_value())->records[0][8] = 0; }},
      {"K/L components that cannot be built", 30, [](auto& m) { m.model_variable_count = 0; }},
  };
  for (const Change& c : CHANGES) {
    // A record of its own for each change, so that no row sees the damage of the row before.
    entity::EntityTypeRuntimeMetadata m = w.metadata(c.type);
    c.change(m);
    EXPECT_FALSE(passes(c.type, m)) << c.what;
  }
  // Type 105's record is valid in itself but is offered here for slot 0, so the refusal must name
  // the metadata.
  EXPECT_EQ(authenticate_metadata(0, w.metadata(105)).error().kind, Type31Block::Kind::Metadata);
}

// Slots 0 and 2 are enough to cover both infection lifetimes.
TEST(Type31FamilyChecks, TheGraphFollowsTheActiveStyle) {
  testkit::GroundFamilyWorld w;
  for (const std::uint8_t slot : {std::uint8_t{0}, std::uint8_t{2}}) {
    entity::Entity e = w.prepared(ID, TYPE31_FAMILY_TYPES[slot], 3);
    // The marker keeps its default, which is no matter here: the graph check does not ask for the
    // allocation.
    e.type31_runtime = Type31Runtime{.origin = 3, .allocation_handle = w.store.actor_lease(ID), .allocation_entity_id = ID,
                                     .slot = static_cast<std::int8_t>(slot)};
    e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
        entity::SubAPropulsionRuntime{.target_speed_raw = {}, .direction_multiplier = 1.0f, .drive_scale_percent = 100, .phase = 0});
    // Type 31 gets state for its fourteen limbs. Type 73 has none, and that absence is stored as
    // known, not as unresolved.
    e.sub_h_runtime = entity_collision_state::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(
        slot == 0 ? sub_h_external_frame::SubHRuntimeState::create(14).value() : std::optional<sub_h_external_frame::SubHRuntimeState>{});
    e.state_flags = {0, 0xFFFFFFFF};
    // This behavior is in the choice lists of both slots, as publishing requires, and its graph is
    // the one whose check depends on the lifetime.
    const auto* program = entity_behavior::behavior_program(entity_behavior::behavior_class::DEFECATE_MORBEX);
    const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
    ASSERT_TRUE(context);
    // An assertion that stops the test, since the graph checks below read the tasks published
    // here.
    ASSERT_TRUE(publish_type31_acquiring(e, w.metadata(e.entity_type), *program, *context, w.random)) << int(slot);
    EXPECT_TRUE(graph_authenticates(slot, e)) << int(slot);
    // The terrain task's word is the slot's: 64 for 73 and 109, 0 for 31 and 105.
    EXPECT_FALSE(graph_authenticates(slot == 0 ? 2 : 0, e)) << int(slot);
    // The tasks and the style still match, so this shows that unresolved storage is not taken for
    // empty storage. It comes last because it spoils the entity.
    e.sub_j_runtime = entity_collision_state::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::unresolved();
    EXPECT_FALSE(graph_authenticates(slot, e)) << int(slot) << ": attachment storage unknown";
  }
}

}  // namespace qel_game::native_type31::profile_test
