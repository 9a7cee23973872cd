#include "qel_game/families/ordinary_type9/ordinary_type9_carried_production.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_carried_production::ordinary_type9_carried_production_test {

namespace {

using Kind = Type9CarriedTickOutcome::Kind;
constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t CARRIER = 2;
constexpr std::uint64_t CARRIER_AT = 0x0000'5000'0300'6000;

// A person of the first world hung from a carrier by the attach, as the
// hold's commit leaves it: collected and parented.
struct Carried {
  entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  Type9CarriedOwner owner;
  qel_formats::world_random::WorldRandom random{9};

  explicit Carried(std::uint32_t carrier_low) {
    entity::Entity carrier = entity::Entity::unresolved_port_entity(CARRIER, 5, 1, 1);
    carrier.live = 1;
    carrier.state_flags = {carrier_low, 0xFFFFFFFF};
    carrier.set_position_raw(CARRIER_AT);
    carrier.sub_j_runtime =
        entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(sub_j_attachment::SubJAttachmentRuntime{});
    store.append_live_entity(std::move(carrier));
    entity::Entity& person = *store.find_entity(PERSON);
    const auto plan = ordinary_type9_cargo::plan_attach(person, store.type_metadata[9], {CARRIER, 0, CARRIER_AT});
    if (!plan) throw std::runtime_error("the person can be carried");
    owner = *ordinary_type9_cargo::commit_attach(person, store.actor_lease(PERSON), PERSON, *plan);
    person.state_flags.commit(0x1000, 0x1000);
    person.carrier_id = CARRIER;
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  Type9CarriedTickResult tick() { return tick_type9_carried_owner(store, owner, 125000, random); }
};

}  // namespace

TEST(Type9CarriedTick, ACarrierThatPullsItsCargoSetsThePersonOnItsPlace) {
  Carried pulled(0x80000000u);
  const Type9CarriedTickResult r = pulled.tick();
  EXPECT_EQ(r.outcome.kind, Kind::Continuing);
  ASSERT_TRUE(r.owner);
  EXPECT_EQ(*r.owner, pulled.owner);
  EXPECT_EQ(pulled.person().position_raw() & 0xFFFF'FFFF'FFFFull, CARRIER_AT);
}

TEST(Type9CarriedTick, AnotherCarrierMustListThePerson) {
  Carried unlisted(0);
  const std::uint64_t before = unlisted.person().position_raw();
  const Type9CarriedTickResult r = unlisted.tick();
  EXPECT_EQ(r.outcome.kind, Kind::Blocked);
  EXPECT_EQ(r.outcome.detail, static_cast<std::uint8_t>(Type9CarriedTickBlock::UnsupportedRelation));
  EXPECT_TRUE(r.owner);
  EXPECT_EQ(unlisted.person().position_raw(), before);  // nothing moved

  Carried listed(0);
  (*listed.store.find_entity(CARRIER)->sub_j_runtime.known_value())->ids = {PERSON};
  EXPECT_EQ(listed.tick().outcome.kind, Kind::Continuing);
}

TEST(Type9CarriedTick, AnOwnerThatNoLongerMatchesIsDropped) {
  struct Case {
    const char* what;
    std::function<void(Carried&)> change;
    Type9CarriedTickDrop drop;
  };
  const Case cases[] = {
      {"the person gone", [](Carried& c) {
         const std::uint32_t gone = PERSON;
         c.store.remove_live_entity_ids(std::span(&gone, 1));
       }, Type9CarriedTickDrop::EntityUnavailable},
      {"a new allocation", [](Carried& c) { c.store.lease_high_word += 1; }, Type9CarriedTickDrop::AllocationChanged},
      {"the animation unlinked",
       [](Carried& c) { (*c.person().actor_animation_runtime.known_value())->linked_handle.reset(); },
       Type9CarriedTickDrop::CarryingStateChanged},
  };
  for (const Case& c : cases) {
    Carried carried(0x80000000u);
    c.change(carried);
    const Type9CarriedTickResult r = carried.tick();
    EXPECT_EQ(r.outcome.kind, Kind::Dropped) << c.what;
    EXPECT_EQ(r.outcome.detail, static_cast<std::uint8_t>(c.drop)) << c.what;
    EXPECT_FALSE(r.owner) << c.what;
  }
}

}  // namespace qel_game::ordinary_type9_carried_production::ordinary_type9_carried_production_test
