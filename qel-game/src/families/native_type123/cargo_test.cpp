/*
 * Puts a born person beside a carrier and takes it through being carried, put down and killed,
 * running type 86 next to type 123 wherever both should behave alike. Attach and release go
 * through prepare and then commit, with the carrier link set by hand in between, as the callers
 * do. The death tests belong here too, because an exploding person is the one whose attach is
 * terminal. Refusals are compared by their exact text.
 */
#include "qel_game/families/native_type123/cargo.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "qel_game/families/native_type123/impact.hpp"
#include "qel_game/families/native_type86/cargo.hpp"
#include "qel_game/families/native_type86/impact.hpp"
#include "testkit/four_choice_world.hpp"

namespace qel_game::native_type123 {
namespace {

constexpr std::uint32_t PERSON = 4;
constexpr std::uint32_t CARRIER = 9;
// In units of 256 raw steps the person stands at x 96, z 112.
constexpr std::uint16_t CARGO_X = 0x6000, CARGO_Z = 0x7000;

// A born person of `type` and, beside it, a local carrier.
struct CargoWorld {
  testkit::FourChoiceWorld w;
  explicit CargoWorld(std::uint32_t type) {
    w.born(PERSON, type, CARGO_X, CARGO_Z);
    // The carrier is 0x200 raw, or two units, away along x.
    entity::Entity carrier = testkit::four_choice_neighbour(CARRIER, 8, CARGO_X + 0x200, CARGO_Z);
    carrier.live = 1;
    w.store.append_live_entity(std::move(carrier));
  }
  // Looks the person up on each call, so no reference has to survive a change to the store's
  // entities.
  entity::Entity& person() { return w.person(PERSON); }
  // The person's published context now names the program of `class_id`.
  void name_class(std::uint32_t class_id) {
    // Only the descriptor is replaced; the tasks and the active style stay those of the birth.
    // This lets a test ask about a class the person did not actually choose. The context must be
    // known already.
    auto& context = **person().behavior_context.known_value();
    context.descriptor = entity_behavior::BehaviorDescriptorIdentity::named(*entity_behavior::behavior_program(class_id));
  }
  // What the callers do before an attach's commit: the person hangs on the carrier.
  void hang() {
    // A flag counts only when its bit is also in the known mask, so both words are set.
    person().state_flags.known_mask |= 1u << 12;
    person().state_flags.value |= 1u << 12;
    person().carrier_id = CARRIER;
  }
};

// An empty text stands for a plan, which is why an empty refusal in a table row means success.
std::string_view refusal_of(const std::expected<native_type86::cargo::Type86AttachPlan, Type86Block>& plan) {
  return plan ? std::string_view{} : plan.error().text();
}

std::expected<native_type86::cargo::Type86AttachPlan, Type86Block> prepare(CargoWorld& c, std::uint32_t type) {
  return type == TYPE123 ? cargo::prepare_attach(c.w.store, PERSON, CARRIER)
                         : native_type86::cargo::prepare_attach(c.w.store, PERSON, CARRIER);
}

// The two types differ on classes 10 and 54: type 86 may be carried from them, type 123 may not.
TEST(PersonCargo, TheCarryingClassOfThePublishedBehaviourDecidesWhetherAPersonIsCarried) {
  const struct {
    std::uint32_t type;
    std::uint32_t class_id;
    std::string_view refusal;  // empty: a plan
  } cases[] = {
      {86, 6, ""},
      {86, 10, ""},
      {86, 54, ""},
      {86, 7, "Type86 carrying class"},
      {TYPE123, 6, ""},
      {TYPE123, 45, ""},
      {TYPE123, 10, "Type123 carrying class"},
      {TYPE123, 54, "Type123 carrying class"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " class " << c.class_id);
    CargoWorld world(c.type);
    world.name_class(c.class_id);
    const auto plan = prepare(world, c.type);
    EXPECT_EQ(refusal_of(plan), c.refusal);
    if (plan) {
      // A plan from a living behaviour leaves the person able to be released later.
      EXPECT_FALSE(plan->plan.terminal);
    }
  }
  // For the classes type 123 does accept, its style must agree with the type-86 table.
  for (const std::uint32_t class_id : {6u, 14u, 45u}) {
    EXPECT_EQ(cargo::carrying_style(class_id), native_type86::cargo::carrying_style(class_id)) << class_id;
  }
}

TEST(PersonCargo, ACarriedPersonIsNotAttachedAgainAndIsPutDownWhereTheReleaseSays) {
  for (const std::uint32_t type : {86u, TYPE123}) {
    SCOPED_TRACE(type);
    CargoWorld c(type);
    const auto plan = prepare(c, type);
    ASSERT_TRUE(plan) << plan.error().text();
    // Comes between prepare and commit: the plan is made for a person that is still free, and the
    // commit expects one that is linked.
    c.hang();
    const bool terminal = type == TYPE123 ? cargo::commit_attach(c.w.store, PERSON, *plan, c.w.world.world_fx)
                                          : native_type86::cargo::commit_attach(c.w.store, PERSON, *plan, c.w.world.world_fx);
    EXPECT_FALSE(terminal);
    // Once carried, the person is refused by its style, before its class could matter.
    EXPECT_EQ(refusal_of(prepare(c, type)), type == TYPE123 ? "Type123 attach style" : "Type86 attach style");

    // Put down at raw x -1 (0xFF00), y -2 and z 16: x wraps to 255.
    const std::uint64_t at = std::uint64_t{0xFF00} | std::uint64_t{0xFE00} << 16 | std::uint64_t{0x1000} << 32;
    // The link set by hang is still in place here; the release is prepared for the same carrier
    // that holds the person.
    const auto release = type == TYPE123 ? cargo::prepare_release(c.w.store, PERSON, CARRIER, at)
                                         : native_type86::cargo::prepare_release(c.w.store, PERSON, CARRIER, at);
    ASSERT_TRUE(release) << release.error().text();
    EXPECT_FALSE(release->terminal);
    if (type == TYPE123) {
      const Type123Owner owner = cargo::commit_release(c.w.store, PERSON, *release, c.w.world.world_fx);
      // The owner comes from a newly chosen root, so the carried graph must be gone.
      EXPECT_NE(owner.graph.kind, TaskKind::Carried);
    } else {
      (void)native_type86::cargo::commit_release(c.w.store, PERSON, *release, c.w.world.world_fx);
    }
    const entity::Entity& p = c.person();
    // As an unsigned number 0xFF00 is 65280, and 65280 / 256 is 255. The height is read as signed
    // instead: 0xFE00 is -512, and -512 / 256 is -2.
    EXPECT_EQ(p.position[0], 255.0f);
    EXPECT_EQ(p.position[1], -2.0f);
    EXPECT_EQ(p.position[2], 16.0f);
    // The release undoes both halves of the link, the carrier id and flag bit 12.
    EXPECT_FALSE(p.carrier_id);
    EXPECT_EQ(p.state_flags.value & (1u << 12), 0u);
  }
}

TEST(PersonCargo, AnExplodingPersonIsAttachedToItsEnd) {
  CargoWorld c(TYPE123);
  // The death is what gives the person its Exploding graph; without it the attach would be an
  // ordinary one.
  const auto died = impact::run_native_type123_standard_death(c.w.store, PERSON, c.w.world.world_fx);
  ASSERT_TRUE(died) << died.error().text();
  ASSERT_TRUE(died->owner);
  EXPECT_EQ(died->owner->graph.kind, TaskKind::Exploding);
  const auto plan = cargo::prepare_attach(c.w.store, PERSON, CARRIER);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->plan.terminal);
  c.hang();
  // Filled in beforehand so that the empty record checked after the commit shows it was cleared,
  // not that it had never been set.
  c.person().type123_runtime->relation_graph = native_type86::RelationGraphPublication{};
  EXPECT_TRUE(cargo::commit_attach(c.w.store, PERSON, *plan, c.w.world.world_fx));
  EXPECT_FALSE(c.person().type123_runtime->relation_graph);
  EXPECT_FALSE(c.person().type123_runtime->birth_pending);
  // A terminal attach hands the person over for removal rather than leaving it to be released.
  EXPECT_NE(std::ranges::find(c.w.store.actor_terminal_queue, PERSON), c.w.store.actor_terminal_queue.end());
}

TEST(PersonCargo, AnOwnerIsAtItsBoundaryOnlyWhileItStillDescribesItsPerson) {
  CargoWorld c(TYPE123);
  Type123Owner owner = c.w.type123_owner(PERSON);
  EXPECT_TRUE(cargo::completed_hit_boundary(owner, c.w.store));
  // The interrupted mark alone is enough to deny the boundary, even while the graph still matches.
  owner.interrupted = true;
  EXPECT_FALSE(cargo::completed_hit_boundary(owner, c.w.store));
  owner.interrupted = false;
  // A graph the owner does not know is accepted only as the last relation's record.
  owner.graph.task_id += 100;
  EXPECT_FALSE(cargo::completed_hit_boundary(owner, c.w.store));
  const auto graph = published_graph(c.person());
  // Built from the graph the person shows, not from the owner's. With this record in place the
  // mismatch counts as the result of the last relation, and the boundary holds again.
  c.person().type123_runtime->relation_graph = native_type86::RelationGraphPublication{graph->task_id, graph->context};
  EXPECT_TRUE(cargo::completed_hit_boundary(owner, c.w.store));
}

// Two rows succeed without doing anything: a person with bit 14 is already dying and is reported
// so, and one with bit 31 belongs to a peer and is reported as not dying. The other rows are
// refused with a text. Either way no owner comes back and the person keeps its health.
TEST(PersonStandardDeath, ItRefusesOrSkipsBeforeItMarksThePerson) {
  const struct {
    const char* what;
    void (*change)(entity::Entity&);
    std::string_view refusal;  // empty: success
    bool dying;
  } cases[] = {
      {"already dying", [](entity::Entity& p) { p.state_flags.value |= 1u << 14; }, "", true},
      {"a peer's", [](entity::Entity& p) { p.state_flags.value |= 1u << 31; }, "", false},
      {"owner unknown", [](entity::Entity& p) { p.state_flags.known_mask &= ~(1u << 31); }, "remote owner", false},
      {"no behaviour context", [](entity::Entity& p) { p.behavior_context = {}; }, "death context", false},
      {"a style with a death callback",
       [](entity::Entity& p) {
         // std::get throws if the active style holds another alternative, so this row relies on
         // the birth having published a BehaviorStyle.
         auto& style = std::get<entity_behavior::BehaviorStyle>((**p.behavior_context.known_value()).active_style.style);
         style.death_callback_address = 0x4C0000;
       },
       "death style callback", false},
      {"a sound attached", [](entity::Entity& p) { p.checked_hit.sound_attachment_state = 1; }, "sound attachment", false},
  };
  for (const std::uint32_t type : {86u, TYPE123}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << ": " << c.what);
      CargoWorld world(type);
      c.change(world.person());
      // Both baselines are taken after the birth, which may itself have queued events and drawn
      // numbers.
      const std::size_t events = world.w.world.world_fx.events.size();
      const std::uint32_t state = world.w.random.state;
      std::string_view refusal;
      bool dying = false, owner = false;
      if (type == TYPE123) {
        const auto died = impact::run_native_type123_standard_death(world.w.store, PERSON, world.w.world.world_fx);
        refusal = died ? std::string_view{} : died.error().text();
        // The comma joins both assignments under the one if, so after a refusal both stay false.
        if (died) dying = died->dying, owner = died->owner.has_value();
      } else {
        const auto died = native_type86::impact::run_native_type86_standard_death(world.w.store, PERSON, world.w.world.world_fx);
        refusal = died ? std::string_view{} : died.error().text();
        if (died) dying = died->dying, owner = died->owner.has_value();
      }
      EXPECT_EQ(refusal, c.refusal);
      EXPECT_EQ(dying, c.dying);
      EXPECT_FALSE(owner);
      // Nothing is marked, played or drawn.
      EXPECT_EQ(world.w.world.world_fx.events.size(), events);
      EXPECT_EQ(world.w.random.state, state);
      // 1500 is the health the person was born with.
      EXPECT_EQ(*world.person().health_state.known_value(), 1500u);
    }
  }
}

TEST(PersonStandardDeath, ThePersonExplodesWithItsDeathSound) {
  CargoWorld c(TYPE123);
  const std::size_t events = c.w.world.world_fx.events.size();
  const auto died = impact::run_native_type123_standard_death(c.w.store, PERSON, c.w.world.world_fx);
  ASSERT_TRUE(died) << died.error().text();
  EXPECT_TRUE(died->dying);
  ASSERT_TRUE(died->owner);
  EXPECT_EQ(died->owner->graph.kind, TaskKind::Exploding);
  const entity::Entity& p = c.person();
  EXPECT_EQ(*p.health_state.known_value(), 0u);
  // Bit 14 is the dying mark; a second death would find it and return without an owner.
  EXPECT_NE(p.state_flags.value & (1u << 14), 0u);
  EXPECT_EQ(c.w.world.world_fx.events.size(), events + 1);  // death sound 74
  EXPECT_EQ(*(*p.propulsion_runtime.known_value())->target_speed_raw.known_value(), 1);
}

}  // namespace
}  // namespace qel_game::native_type123
