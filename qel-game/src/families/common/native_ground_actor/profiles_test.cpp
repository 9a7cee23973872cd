/*
 * Runs the effective-flags rule through four profiles and checks that the profile table and the
 * profile types agree. Hand-built entities carry just the environment flags, behaviour program,
 * style index and frame address, and each outcome is compared as text, so accepted flags and
 * refusals fit in one list of cases. The second test ties the lookup by entity type to the rows
 * themselves.
 */
#include "qel_game/families/common/native_ground_actor/profiles.hpp"

#include <gtest/gtest.h>

#include "testkit/ground_profile_kit.hpp"

namespace qel_game::native_ground_actor::profiles_test {

using entity_behavior::behavior_class::CAPTURE_PEOPLE;
using entity_behavior::behavior_class::RUN_AWAY;

// An actor with environment flags `flags` (none: unset) in the style `frame_address` of
// program `program_class`, raw style index `index`.
entity::Entity actor(std::optional<std::uint32_t> flags, std::uint32_t program_class,
                     std::optional<std::uint32_t> frame_address, std::uint32_t index = 0) {
  // What is not set here stays at the entity's default, so a result in these cases can depend on
  // nothing but the flags and the behaviour context.
  entity::Entity e;
  if (flags) e.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(*flags);
  entity_behavior::BehaviorContextRuntime context;
  // The program is dereferenced without a test, so `program_class` must be one that
  // `behavior_program` knows.
  context.descriptor =
      entity_behavior::BehaviorDescriptorIdentity::named(*entity_behavior::behavior_program(program_class));
  context.style_table_index_raw_at_0x10 = index;
  if (frame_address) {
    entity_behavior::BehaviorStyle style;
    style.class_id = static_cast<std::uint8_t>(program_class);
    style.frame_address = *frame_address;
    context.active_style.style = style;
  } else {
    // A missing frame address becomes the initializer-failure alternative, which keeps the context
    // known but without a style; the separate "no context" case leaves out the context itself.
    context.active_style.style = entity_behavior::InitializerFailureFallback{};
  }
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  return e;
}

// Flags are printed in hex and a refusal by its debug text, which lets one string column hold
// both.
std::string result_text(const world::EffectiveFlagsResult& result) {
  return result ? fmt::format("{:#x}", *result) : debug_text(result.error());
}

TEST(EffectiveFlags, RuleInOrder) {
  struct Case {
    const char* what;
    std::string (*run)(const entity::Entity&);
    entity::Entity actor;
    std::string expect;
  };
  // The lambdas capture nothing and so convert to the plain function pointer in `Case`, each
  // binding one profile at compile time.
  const auto type33 = [](const entity::Entity& e) {
    return result_text(world::effective_flags<testkit::KitType33>(e));
  };
  const auto type53 = [](const entity::Entity& e) {
    return result_text(world::effective_flags<testkit::KitType53>(e));
  };
  const auto type12 = [](const entity::Entity& e) {
    return result_text(world::effective_flags<testkit::KitType12>(e));
  };
  const auto type107 = [](const entity::Entity& e) {
    return result_text(world::effective_flags<testkit::KitType107>(e));
  };
  entity::Entity no_context;
  no_context.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0x31);
  // The flags are judged before the style: 0x39 on type 33 gives "default flags" even with no
  // style. A gun turret adds 0x4006, so 0x31 becomes 0x4037 and 0x8039 becomes 0xc03f. Frame
  // 0x4C80C8 passes with capture custody, the CAPTURE_PEOPLE program and index 3, and changing one
  // of these refuses it.
  const Case cases[] = {
      {"run away", type33, actor(0x31, RUN_AWAY, 0x4C7618), "0x31"},
      {"gun turret", type33, actor(0x31, RUN_AWAY, 0x4C8230), "0x4037"},
      {"flags unset", type33, actor(std::nullopt, RUN_AWAY, 0x4C7618), "Runtime(\"default flags\")"},
      {"other flags", type33, actor(0x39, RUN_AWAY, 0x4C7618), "Runtime(\"default flags\")"},
      {"other flags before no style", type33, actor(0x39, RUN_AWAY, std::nullopt), "Runtime(\"default flags\")"},
      {"no context", type33, no_context, "Graph"},
      {"no style", type33, actor(0x31, RUN_AWAY, std::nullopt), "Runtime(\"effective style flags\")"},
      {"unknown style", type33, actor(0x31, RUN_AWAY, 0x4C7000), "Runtime(\"effective style flags\")"},
      {"capture sub-style", type53, actor(0x39, CAPTURE_PEOPLE, 0x4C80C8, 3), "0x39"},
      {"capture sub-style, another index", type53, actor(0x39, CAPTURE_PEOPLE, 0x4C80C8, 4),
       "Runtime(\"effective style flags\")"},
      {"capture sub-style index 6", type53, actor(0x39, CAPTURE_PEOPLE, 0x4C80C8, 6),
       "Runtime(\"effective style flags\")"},
      {"capture sub-style of another program", type53, actor(0x39, RUN_AWAY, 0x4C80C8, 3),
       "Runtime(\"effective style flags\")"},
      {"capture sub-style outside capture custody", type12, actor(0x39, CAPTURE_PEOPLE, 0x4C80C8, 3),
       "Runtime(\"effective style flags\")"},
      {"capture variant 1 for every profile", type12, actor(0x39, CAPTURE_PEOPLE, 0x4C8038, 1), "0x39"},
      {"turret profile's gun turret", type107, actor(0x8039, RUN_AWAY, 0x4C8230), "0xc03f"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(c.actor), c.expect) << c.what;
}

TEST(GroundProfileRows, OneRowPerProfile) {
  const auto rows = ground_profile_rows();
  ASSERT_EQ(rows.size(), 24u);
  // Comparing addresses also catches a duplicated entity type, since the lookup can return just
  // one of the two rows.
  for (const GroundProfileRow& row : rows) {
    EXPECT_EQ(find_ground_profile_row(row.entity_type), &row) << row.entity_type;
    // The capture sub-styles go with capture custody, and the turret flags add 0x4006.
    EXPECT_EQ(row.capture_styles(), row.custody == GroundCustodyKind::CaptureCustody);
  }
  EXPECT_EQ(find_ground_profile_row(9), nullptr);
  // 0x4437 is the row's own flags joined with 0x4006.
  EXPECT_EQ(find_ground_profile_row(18)->gun_turret_flags(), 0x4437u);
  // These constants exist both in the profile type and in its row, so a change to one has to be
  // made in the other.
  EXPECT_EQ(ground_profile_row<testkit::KitType33>().custody, testkit::KitType33::CUSTODY_KIND);
  EXPECT_EQ(ground_profile_row<testkit::KitType33>().environment_flags, testkit::KitType33::ENVIRONMENT_FLAGS);
  EXPECT_EQ(ground_profile_row<testkit::KitType33>().has_wander_anchor, testkit::KitType33::HAS_WANDER_ANCHOR);
}

}  // namespace qel_game::native_ground_actor::profiles_test
