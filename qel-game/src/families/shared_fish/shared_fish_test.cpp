// The fish checks and the publication, on types the sample's own writer builds.
#include "qel_game/families/shared_fish/shared_fish.hpp"

#include <gtest/gtest.h>

#include "qel_formats/collision.hpp"
#include "qel_game/families/shared_fish/mover.hpp"
#include "testkit/swimmer_types.hpp"

namespace qel_game::shared_fish::shared_fish_test {
namespace {

using entity_collision_state::EntityTypeRuntimeMetadata;
using qel_formats::collision::ProjectileEmitterDescriptor;
namespace at = testkit::swimmer_offsets;

// Writes the blueprint with the sample writer and parses it back, so the checks below see metadata
// in the form the parser delivers, not hand-filled fields.
EntityTypeRuntimeMetadata metadata_of(const testkit::CollisionSpec& blueprint) {
  const auto parsed = qel_formats::collision::parse_collision(testkit::CollisionWriter().entry(blueprint).section().payload);
  EXPECT_TRUE(parsed);
  return EntityTypeRuntimeMetadata::from_section12(parsed->entries.at(0));
}

TEST(FishMetadata, TheSampleSwimmersPassTheFishChecks) {
  for (std::uint32_t type = 19; type <= 25; ++type) {
    EXPECT_TRUE(authenticate_metadata(metadata_of(testkit::swimmer_type(type, 5)))) << "type " << type;
  }
  const auto plain = metadata_of(testkit::swimmer_type(22, 5));
  ASSERT_TRUE(plain.initializer);
  EXPECT_EQ(plain.initializer->behavior_choices, (std::vector<entity_behavior::BehaviorChoice>{{1, 1, 5}}));
  EXPECT_TRUE(is_hostile_row(*metadata_of(testkit::swimmer_type(25, 5)).initializer));
  EXPECT_FALSE(is_hostile_row(*plain.initializer));
}

// A shark with a gun: its Sub-E descriptor is the method and fire sound of
// its emitter record, read back from the written entry; a swimmer without a
// gun has none. The descriptor and the topology must agree.
TEST(FishMetadata, AGunnedTypeCarriesItsSubEDescriptor) {
  const auto shark = metadata_of(testkit::hunting_shark_type(5));
  EXPECT_TRUE(authenticate_metadata(shark));
  EXPECT_EQ(sub_e_descriptor(shark), entity_collision_state::RetailOptional<SubEDescriptor>::known(SubEDescriptor{24, 40}));
  const auto plain = metadata_of(testkit::swimmer_type(22, 5));
  // Known to be absent is a result of its own: the type was resolved and has no gun. An emitter
  // with nothing known, as in the first case below, is refused instead.
  EXPECT_EQ(sub_e_descriptor(plain), entity_collision_state::RetailOptional<SubEDescriptor>::known(std::nullopt));

  struct Case {
    const char* what;
    void (*change)(EntityTypeRuntimeMetadata&);
  };
  const Case cases[] = {
      {"a gun the record cannot resolve", [](EntityTypeRuntimeMetadata& m) { m.projectile_emitter = {}; }},
      {"component E without its record",
       [](EntityTypeRuntimeMetadata& m) {
         // The topology still claims component E while the emitter is now known to be absent. The
         // last case is the reverse: the emitter stays and the topology bit is cleared.
         m.projectile_emitter = entity_collision_state::RetailOptional<ProjectileEmitterDescriptor>::known(std::nullopt);
       }},
      {"a record without component E",
       [](EntityTypeRuntimeMetadata& m) {
         auto t = *m.topology.known_value();
         t.sub_e = false;
         m.topology = entity_collision_state::RetailRuntimeValue<CommonMoverComponentTopology>::known(t);
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy of the accepted shark for each case, so a refusal can only come from that
    // case's change.
    EntityTypeRuntimeMetadata m = shark;
    c.change(m);
    EXPECT_FALSE(authenticate_metadata(m)) << c.what;
  }
  // A gun without the sideways damping is no fish shape.
  testkit::CollisionSpec undamped = testkit::hunting_shark_type(5);
  undamped.components.erase('B');
  EXPECT_FALSE(authenticate_metadata(metadata_of(undamped)));
}

TEST(FishMetadata, RefusedTypes) {
  struct Case {
    const char* what;
    void (*change)(testkit::CollisionSpec&);
  };
  // Each case makes one change to the type 22 swimmer, which passes in
  // TheSampleSwimmersPassTheFishChecks, so the refusal is down to that change. It is made in the
  // blueprint before writing and is therefore tested as parsed data.
  const Case cases[] = {
      {"a plain table whose policy is 4, not 0x2004", [](testkit::CollisionSpec& e) { e.u32_at(at::STATE_POLICY, 4); }},
      {"a plain table that runs away", [](testkit::CollisionSpec& e) { e.trailer = {{1, 1, 10}}; }},
      {"a plain row weighted by the player's presence", [](testkit::CollisionSpec& e) { e.trailer = {{6, 1, 5}}; }},
      {"no swimming", [](testkit::CollisionSpec& e) { e.components.erase('F'); }},
      {"no steering", [](testkit::CollisionSpec& e) { e.components.erase('D'); }},
      {"a drive", [](testkit::CollisionSpec& e) { e.component('A', testkit::propulsion_component(10, 0, 10)); }},
      {"64 model variables", [](testkit::CollisionSpec& e) { e.u32_at(at::MODEL_VARIABLE_COUNT, 64); }},
      {"a binding past the variables", [](testkit::CollisionSpec& e) { e.u32_at(at::MODEL_VARIABLE_COUNT, 5); }},
      {"wave mode 3", [](testkit::CollisionSpec& e) { e.component('F', testkit::swimming_component(256, 256, 1200, 3)); }},
  };
  for (const Case& c : cases) {
    testkit::CollisionSpec blueprint = testkit::swimmer_type(22, 5);
    c.change(blueprint);
    EXPECT_FALSE(authenticate_metadata(metadata_of(blueprint))) << c.what;
  }
  testkit::CollisionSpec environment = testkit::swimmer_type(22, 5);
  // 0x200C is 0x2004 with bit 8 added and passes with the rows unchanged, while the bare 4 in the
  // first case above lacks 0x2000 and is refused.
  environment.u32_at(at::STATE_POLICY, 0x200C);
  EXPECT_TRUE(authenticate_metadata(metadata_of(environment))) << "the same rows with policy 0x200C";
}

// The accepted shapes are D with F, the same plus B, and the same plus B and E. K is optional in
// the last one, which is why three shapes take four accepting rows. In these cases D and F are
// both required, E needs B, K needs E, and A, H or O spoils an otherwise good shape.
TEST(FishMetadata, TheThreeTopologyShapes) {
  using T = entity_collision_state::CommonMoverComponentTopology;
  struct Case {
    T topology;
    bool fish;
  };
  const Case cases[] = {
      {{.sub_d = true, .sub_f = true}, true},
      {{.sub_b = true, .sub_d = true, .sub_f = true}, true},
      {{.sub_b = true, .sub_d = true, .sub_e = true, .sub_f = true, .sub_k = true}, true},
      {{.sub_b = true, .sub_d = true, .sub_e = true, .sub_f = true}, true},
      {{.sub_d = true, .sub_e = true, .sub_f = true}, false},   // Sub-E without Sub-B
      {{.sub_d = true, .sub_f = true, .sub_k = true}, false},   // Sub-K without Sub-E
      {{.sub_a = true, .sub_d = true, .sub_f = true}, false},
      {{.sub_d = true}, false},
      {{.sub_f = true}, false},
      {{.sub_b = true, .sub_d = true, .sub_e = true, .sub_f = true, .sub_h = true}, false},
      {{.sub_d = true, .sub_f = true, .sub_o = true}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(is_fish_topology(cases[i].topology), cases[i].fish) << "case " << i;
  }
}

// The rows follow p = (p - 8 * k) / 2 and q = (3 * q - 8 * vy) / 4, then a clamp that shows at
// 6144 and -6144 for p and at 4608 for q. With p = 0 and k = 1000 this gives -8000 / 2 = -4000,
// inside the limits. The row of -1 values tells division from an arithmetic shift, which would
// leave -1.
TEST(FishKPayload, HalvesTowardZeroAndClamps) {
  struct Case {
    std::int16_t p, q;
    std::int32_t k;
    std::int16_t vy;
    std::int16_t want_p, want_q;
  };
  const Case cases[] = {
      {6144, 0, -1000, 0, 6144, 0},       // (6144 + 8000) / 2 = 7072, clamped
      {-1, -1, 0, 0, 0, 0},               // -1 / 2 is 0, not -1; -3 / 4 is 0
      {100, 400, 0, 0, 50, 300},
      {0, 4608, 0, -2000, 0, 4608},       // (13824 + 16000) / 4, clamped
      {0, 0, 1000, 0, -4000, 0},
      {-6144, 0, 1000, 0, -6144, 0},      // (-6144 - 8000) / 2, clamped
  };
  for (const Case& c : cases) {
    // apply_k_payload changes both values in place, so it gets copies and the messages can still
    // print the inputs.
    std::int16_t p = c.p;
    std::int16_t q = c.q;
    mover::apply_k_payload(p, q, c.k, c.vy);
    EXPECT_EQ(p, c.want_p) << c.p << " " << c.k;
    EXPECT_EQ(q, c.want_q) << c.q << " " << c.vy;
  }
}

}  // namespace
}  // namespace qel_game::shared_fish::shared_fish_test
