/*
 * Checks which entities get a presentation, what it publishes in the plain and native views, how
 * it filters repeated boundaries, and how the product is finally moved. The presentation tests
 * start from one factory that meets all the conditions and read the caller's output struct. Small
 * unequal marker offsets of 1, -2 and 3 show up in the published numbers, so a swapped axis or a
 * lost sign would be noticed.
 */
#include "qel_game/actors/sub_m_external_frame.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::sub_m_external_frame::sub_m_external_frame_test {
namespace {

using entity::Entity;
using entity::FactoryProductionRecord;
using entity::RetailOptional;

// The position is 2560, 512, 5120 in raw units. Limbs are set as known to be absent, because the
// default of unknown would be refused; an empty `product` still leaves a production record.
Entity factory(std::optional<std::uint32_t> product) {
  Entity f = Entity::unresolved_port_entity(66, 5, 66, 66);
  f.position = {10.0f, 2.0f, 20.0f};
  f.factory_production = FactoryProductionRecord{.product_id = product, .marker_offset_raw = {1, -2, 3}};
  f.sub_h_runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
  f.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  return f;
}

constexpr std::array<float, 3> VIEW = {8.0f, 0.0f, 16.0f};

TEST(SubMPresentation, OnlyFactoriesWithoutLimbsOrBodies) {
  SubMMarkerOutput output;
  EXPECT_TRUE(SubMPresentation::for_entity(factory(9), VIEW, output));
  // Each of the four entities breaks a single condition of the accepted factory, so each refusal
  // has one cause.
  Entity plain = factory(9);
  plain.factory_production.reset();
  Entity unresolved_limbs = factory(9);
  unresolved_limbs.sub_h_runtime = {};
  Entity limbs = factory(9);
  limbs.sub_h_runtime =
      RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(sub_h_external_frame::SubHRuntimeState{});
  Entity person = factory(9);
  person.type9_body = entity::Type9BodyRecord{};
  for (const Entity& e : {plain, unresolved_limbs, limbs, person}) {
    EXPECT_FALSE(SubMPresentation::for_entity(e, VIEW, output));
  }
}

TEST(SubMPresentation, PublishesTheMarkerWithItsOffsets) {
  SubMMarkerOutput output;
  auto p = SubMPresentation::for_entity(factory(9), VIEW, output);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->pose_known());
  // (10 - 1.5 - 8, 2 + 0.5, 20 + 0.25 - 16) world units: 128, 640, 1088 raw, then the offsets.
  p->publish({-1.5f, 0.5f, 0.25f});
  EXPECT_EQ(output, (SubMMarkerOutput{true, 9, 129u | 638u << 16, 1091}));

  SubMMarkerOutput none;
  auto idle = SubMPresentation::for_entity(factory(std::nullopt), VIEW, none);
  ASSERT_TRUE(idle);  // built all the same
  idle->publish({0, 0, 0});
  idle->publish_native({1, 2, 3});
  // Neither way of publishing touches the output without a product, not even its `present` flag.
  EXPECT_EQ(none, SubMMarkerOutput{});
}

TEST(SubMPresentation, NativeViewport) {
  SubMMarkerOutput output;
  auto p = SubMPresentation::for_entity(factory(9), VIEW, output);
  ASSERT_TRUE(p);
  NativeWorldViewport camera;
  camera.origin = {70000, 0, 5000};
  p->with_native_viewport(camera);
  EXPECT_TRUE(p->native());
  // The pose (2560, 512, 5120) lands near the camera: 2560 - 70000 wraps to -1904.
  EXPECT_EQ(p->native_origin(), (Point{70000 - 1904, 512, 5120}));
  ASSERT_TRUE(p->native_frame());
  // The frame's origin is relative to the camera: 68096 - 70000, 512 - 0 and 5120 - 5000.
  EXPECT_EQ(p->native_frame()->origin, (Point{-1904, 512, 120}));

  const std::array<float, 3> at = p->publish_native({70000 - 1904 + 256, 512 - 128, 5120});
  // The returned position leaves out the marker offsets. It is the distance from the factory, 256
  // and -128 raw or 1.0 and -0.5 units, added to VIEW.
  EXPECT_EQ(at, (std::array<float, 3>{9.0f, -0.5f, 16.0f}));
  // The output does include them: 68353 keeps its low 16 bits, 2817, while z stays whole at 5123.
  EXPECT_EQ(output, (SubMMarkerOutput{true, 9, static_cast<std::uint16_t>(68352 + 1) | (384u - 2) << 16, 5123}));
}

TEST(SubMPresentation, BoundariesAreRecordedOnce) {
  SubMMarkerOutput output;
  auto p = SubMPresentation::for_entity(factory(9), VIEW, output);
  ASSERT_TRUE(p);
  p->record_native_boundary({.kind = 4});  // stands for the current one, which is none
  p->record_native_boundary({.kind = 1, .values = {3, 4}});
  p->record_native_boundary({.kind = 1, .values = {3, 4}, .reference = 7});  // kind 1 compares values only
  p->record_native_boundary({.kind = 1, .values = {3, 5}});
  p->record_native_boundary({.kind = 2, .values = {3, 4}, .reference = 7});
  p->record_native_boundary({.kind = 2, .values = {3, 9}, .reference = 7});  // the second value does not count
  // An absent third value differs from a present one, so this is a new entry, and only the
  // identical call after it is dropped.
  p->record_native_boundary({.kind = 2, .values = {3, 4}, .third = 1, .reference = 7});
  p->record_native_boundary({.kind = 2, .values = {3, 4}, .third = 1, .reference = 7});
  p->record_native_boundary({.kind = 3, .values = {1, 1}});
  p->record_native_boundary({.kind = 3, .values = {2, 2}});  // other kinds compare by kind
  // Entries stay in the order they were first met, and a repeat keeps the first one's fields, as
  // kind 3 with {1, 1} shows.
  EXPECT_EQ(p->boundaries(), (std::vector<SubMBoundary>{{.kind = 1, .values = {3, 4}},
                                                        {.kind = 1, .values = {3, 5}},
                                                        {.kind = 2, .values = {3, 4}, .reference = 7},
                                                        {.kind = 2, .values = {3, 4}, .third = 1, .reference = 7},
                                                        {.kind = 3, .values = {1, 1}}}));
}

TEST(SubMProductMarker, PlacesTheProduct) {
  entity::EntityManager m;
  Entity product = Entity::unresolved_port_entity(9, 5, 12, 12);
  // The value is 0x1 and the known mask 0x6001, so bit 0x20 starts out neither set nor known.
  product.state_flags = {0x1, 0x6001};
  m.append_live_entity(product);
  struct Case {
    std::uint16_t x;
    float world_x;
  };
  // The packed x is read without sign and y with it: 0xFF00 / 256 is 255, while 0xFF80 is -128 and
  // gives -0.5.
  for (const Case c : {Case{static_cast<std::uint16_t>(-256), 255.0f}, Case{0x7F00, 127.0f}}) {
    m.apply_sub_m_product_marker_write(9,
                                       std::uint64_t{c.x} | std::uint64_t{0xFF80} << 16 | std::uint64_t{0x0100} << 32);
    EXPECT_EQ(m.find_entity(9)->position, (std::array<float, 3>{c.world_x, -0.5f, 1.0f})) << c.x;
  }
  // Two writes leave the same flags as one, with 0x20 added to both value and mask and the other
  // bits kept.
  EXPECT_EQ(m.find_entity(9)->state_flags, (entity::RetailStateWord{0x21, 0x6021}));
  m.apply_sub_m_product_marker_write(10, 0);  // nobody
  // An id that is not found is ignored, and no entity is created for it.
  EXPECT_EQ(m.entities().size(), 1u);
}

}  // namespace
}  // namespace qel_game::sub_m_external_frame::sub_m_external_frame_test
