#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_live::ordinary_type9_live_test {

namespace {

using E = OrdinaryType9SelectedWanderLivePreflightError;
using actor_task_owner::ActorTaskSlot;
using testkit::PersonWorld;

constexpr std::uint32_t PERSON = 40;

// A person born with nothing near it: it wanders, with its live owner minted.
struct Wanderer {
  PersonWorld w;
  ordinary_type9_initial_production::FreshLevel1Type9InitialProduction built = birth(w);

  static ordinary_type9_initial_production::FreshLevel1Type9InitialProduction birth(const PersonWorld& w) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, 0x4E80, 0x3E40), random);
    if (!built) throw std::runtime_error("the wanderer was not born");
    return std::move(*built);
  }
  // As the store holds it after the append: its body basis built.
  entity::Entity appended() const {
    entity::Entity e = built.entity;
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    return e;
  }
};

}  // namespace

TEST(OrdinaryType9SelectedWanderLiveOwner, IsMintedAtPublicationAndHoldsAtAdoptionAndContact) {
  Wanderer p;
  ASSERT_TRUE(p.built.live_owner);
  const auto& owner = *p.built.live_owner;
  EXPECT_EQ(owner.entity_id, PERSON);
  EXPECT_EQ(owner.task_id, p.built.entity.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  const entity::Entity e = p.appended();
  for (const ValidationMode mode : {ValidationMode::Adoption, ValidationMode::Contact}) {
    auto binding = validate_selected_wander_live_owner(owner, e, p.w.metadata, mode);
    ASSERT_TRUE(binding) << static_cast<int>(binding.error().error);
    EXPECT_TRUE(binding->body_basis);
    EXPECT_EQ(binding->anchor_raw, p.built.entity.type9_pending_initial_selection->anchor_packed());
  }
}

struct LiveCase {
  const char* what;
  ValidationMode mode;
  void (*change)(Wanderer&, entity::Entity&);
  E error;
  std::uint32_t detail;
};
const LiveCase LIVE_CASES[] = {
    {"another person", ValidationMode::Adoption, [](Wanderer&, entity::Entity& e) { e.id = 41; },
     E::OwnerEntityMismatch, 41},
    {"no longer live", ValidationMode::Adoption, [](Wanderer&, entity::Entity& e) { e.live = 0; }, E::EntityInactive, 0},
    {"born from the spawn list at index 11", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       e.type9_native_receipt.reset();
       e.authored_spawn_index = 11;
     },
     E::SpawnOrModelProvenanceMismatch, 0},
    {"an extra Tertiary task", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       e.actor_tasks.replace_prepared_with_retirement(
           ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<
                                        actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
     },
     E::AdditionalPublishedTask, 2},
    {"an extra Tertiary task at a contact is not looked at", ValidationMode::Contact,
     [](Wanderer&, entity::Entity& e) {
       e.actor_tasks.replace_prepared_with_retirement(
           ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<
                                        actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
       e.live = 0;  // what the contact does judge
     },
     E::EntityInactive, 0},
    {"its Wander replaced", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       e.actor_tasks.replace_prepared_with_retirement(
           ActorTaskSlot::Primary, actor_task_dispatcher::ActorTaskRuntime::make<
                                       actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>());
     },
     E::TaskLeaseChanged, 0},
    {"running Go To Job instead", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       e.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished;
     },
     E::UnexpectedSelectedRuntimeKind, 5},
    {"its birth custody back", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) { e.type9_birth_custody = entity::OrdinaryType9PendingInitialSelection{}; },
     E::PendingComponentCustodyPresent, 0},
    {"mint after the basis was built", ValidationMode::Mint, [](Wanderer&, entity::Entity&) {},
     E::MintPhysicalBodyBasisAlreadyResolved, 0},
    {"adoption before the basis was built", ValidationMode::Adoption,
     [](Wanderer& p, entity::Entity& e) { e = p.built.entity; }, E::PhysicalBodyBasisUnavailable, 0},
    {"the rebuilt bit unknown", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) { e.state_flags.known_mask &= ~0x4u; },
     E::BodyBasisRebuiltStateBitUnresolved, 0},
};

TEST(OrdinaryType9SelectedWanderLiveOwner, NamesTheFirstDifference) {
  for (const LiveCase& c : LIVE_CASES) {
    Wanderer p;
    entity::Entity e = p.appended();
    c.change(p, e);
    auto binding = validate_selected_wander_live_owner(*p.built.live_owner, e, p.w.metadata, c.mode);
    ASSERT_FALSE(binding) << c.what;
    EXPECT_EQ(binding.error().error, c.error) << c.what;
    EXPECT_EQ(binding.error().detail, c.detail) << c.what;
  }
}

}  // namespace qel_game::ordinary_type9_live::ordinary_type9_live_test
