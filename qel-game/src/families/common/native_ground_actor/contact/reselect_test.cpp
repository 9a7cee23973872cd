#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::native_ground_actor::contact::reselect_test {

using Registration = testkit::StaticContactFamiliesDouble::Registration;
constexpr std::uint32_t ID = testkit::StaticContactWorld::ACTOR;

TEST(FurnitureReselection, FamiliesOwnersAndTexts) {
  using enum FurnitureFamily;
  struct Case {
    std::optional<FurnitureFamily> selected;
    std::uint8_t variant;
    bool reselects, owner_built, allocation_after_failure;
    std::string_view text;  // empty: success
    std::vector<Registration> registered;
  };
  const Case cases[] = {
      {Type18, 0, true, true, true, "", {{Type18, ID, 0, false}}},
      {Type18, 0, true, false, true, "Type18 post-static owner", {}},
      {Type18, 0, false, true, false, "Type18 static C690 suffix", {{Type18, ID, 0, true}}},
      // A type-77 actor whose reselection fails keeps a blocked owner of its variant.
      {Type76Family, 1, false, true, true, "Type76-family static C690 suffix", {{Type76Family, ID, 1, true}}},
      {Type76Family, 1, true, true, true, "", {{Type76Family, ID, 1, false}}},
      {Type28, 0, false, true, false, "Type28 static C690 suffix", {{Type28, ID, 0, true}}},
      {Type28, 0, true, false, true, "Type28 post-static owner", {}},
      {Type12Family, 1, true, false, true, "Type12-family post-static owner", {}},
      {Type12Family, 0, false, true, true, "Type12-family static C690 suffix", {{Type12Family, ID, 0, true}}},
      // An actor the family's allocation no longer takes gets no new owner.
      {Type30Family, 1, false, true, false, "Type30 static C690 suffix", {}},
      {Type30Family, 1, true, true, true, "", {{Type30Family, ID, 1, false}}},
      // The others are type 26's, which has no blocked owner.
      {std::nullopt, 0, true, true, true, "", {{Type26, ID, 0, false}}},
      {std::nullopt, 0, true, false, true, "Type26 post-static owner", {}},
      {std::nullopt, 0, false, true, true, "Type26 static C690 suffix", {}},
  };
  for (const Case& c : cases) {
    testkit::StaticContactWorld w;
    w.ground_actor(26, 0x4C7738, 0x39);
    w.contact_families.selected = c.selected;
    w.contact_families.variant = c.variant;
    w.contact_families.reselects = c.reselects;
    w.contact_families.owner_built = c.owner_built;
    w.contact_families.allocation_after_failure = c.allocation_after_failure;
    auto world = w.world();
    const std::optional<NativeGroundContactBlock> block = reselect_after_furniture_contact(world, ID);
    EXPECT_EQ(block ? block->runtime_text() : std::string_view{}, c.text);
    EXPECT_EQ(w.contact_families.registrations, c.registered) << c.text;
    EXPECT_EQ(w.contact_families.reselected, std::vector{c.selected.value_or(Type26)});
  }
}

// A level of one actor of `type` (id 10), born by its constructor and
// adopted, and the contact world the shipped families answer in.
struct ActorLevel {
  static constexpr std::uint32_t WRECKER = 10;
  testkit::GroundTypeLevel level;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  static_damage::StaticDamageScheduler static_damage;

  explicit ActorLevel(std::uint32_t type) : level(type, 1) { scheduler.owners = level.owners; }
  entity::Entity& wrecker() { return *level.world.manager.find_entity(WRECKER); }
  NativeContactWorld world() {
    return {.manager = level.world.manager,
            .cache = level.world.cache,
            .fx = level.world.world_fx,
            .static_damage = static_damage,
            .scheduler = scheduler,
            .presentation_time = 40,
            .families = shipped_static_contact_families()};
  }
  std::string reselect() {
    NativeContactWorld contact = world();
    const std::optional<NativeGroundContactBlock> block = reselect_after_furniture_contact(contact, WRECKER);
    return std::string(block ? block->runtime_text() : std::string_view{});
  }
};

// The family of the owner the scheduler holds for `id` and its profile slot
// (none for a single type), or none without an owner.
struct HeldOwner {
  specialized_actor_task_production::SpecializedActorTaskFamily family;
  std::optional<std::uint8_t> slot;
  bool blocked_prefix = false;
  friend bool operator==(const HeldOwner&, const HeldOwner&) = default;
};
std::optional<HeldOwner> held_owner(const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                    std::uint32_t id) {
  using F = specialized_actor_task_production::SpecializedActorTaskFamily;
  const auto* owner = scheduler.find_owner(id);
  if (owner == nullptr || owner->contact_prefix() != nullptr) return std::nullopt;
  HeldOwner held{owner->family(), std::nullopt};
  const auto view = [&](const auto* record) {
    if (record == nullptr) return;
    held.blocked_prefix = record->blocked_prefix;
  };
  view(owner->get_if<F::NativeType18>());
  view(owner->get_if<F::NativeType28>());
  view(owner->get_if<F::Intro2Type26>());
  if (const auto* r = owner->get_if<F::NativeType76Family>()) held = {held.family, r->slot, r->blocked_prefix};
  if (const auto* r = owner->get_if<F::NativeType12Family>()) held = {held.family, r->slot, r->blocked_prefix};
  if (const auto* r = owner->get_if<F::NativeType30>()) {
    EXPECT_TRUE(r->native_frame) << "a family-born actor's owner runs the ground-actor frame";
    held = {held.family, r->slot, r->blocked_prefix};
  }
  return held;
}

// A furniture wrecker of each family chooses its next behaviour through its
// own family in the shipped program, and its family's owner, of the profile
// its record names, is registered again; one that cannot choose keeps a
// blocked owner of that profile, and the contact fails with its family's text.
TEST(FurnitureReselection, TheShippedFamiliesReselectTheirOwnWreckers) {
  using F = specialized_actor_task_production::SpecializedActorTaskFamily;
  struct Case {
    std::uint32_t type;
    F family;
    std::optional<std::uint8_t> slot;  // the family owner's profile
    std::string_view refusal;          // the text when the reselection cannot run
  };
  const Case cases[] = {
      {18, F::NativeType18, std::nullopt, "Type18 static C690 suffix"},
      {28, F::NativeType28, std::nullopt, "Type28 static C690 suffix"},
      {76, F::NativeType76Family, 0, "Type76-family static C690 suffix"},
      {77, F::NativeType76Family, 1, "Type76-family static C690 suffix"},
      {12, F::NativeType12Family, 0, "Type12-family static C690 suffix"},
      {30, F::NativeType30, 0, "Type30 static C690 suffix"},
      {33, F::NativeType30, 1, "Type30 static C690 suffix"},
      {26, F::Intro2Type26, std::nullopt, "Type26 static C690 suffix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    {
      ActorLevel w(c.type);
      ASSERT_TRUE(w.scheduler.has_owner(ActorLevel::WRECKER));
      EXPECT_EQ(w.reselect(), "");
      EXPECT_EQ(held_owner(w.scheduler, ActorLevel::WRECKER), (HeldOwner{c.family, c.slot, false}));
    }
    // A reselection needs the dying bit known.
    ActorLevel w(c.type);
    w.wrecker().state_flags.known_mask &= ~0x4000u;
    EXPECT_EQ(w.reselect(), c.refusal);
    if (c.family == F::Intro2Type26) continue;  // type 26 keeps no blocked owner
    EXPECT_EQ(held_owner(w.scheduler, ActorLevel::WRECKER), (HeldOwner{c.family, c.slot, true}));
  }
}

// The insect entry's types are served by their own families in the shipped
// program, where every actor of the entry was ineligible: a born type-26
// creature passes its family's allocation and metadata checks; another
// type's row, or a type-26 body its birth did not make, does not.
TEST(InsectEntry, TheShippedFamiliesAnswerForTheirActors) {
  const StaticContactFamilies& families = shipped_static_contact_families();
  for (const std::uint32_t type : {3u, 16u, 26u, 27u, 43u, 94u, 128u}) {
    EXPECT_TRUE(families.insect_family_built(type)) << type;
  }
  for (const std::uint32_t type : {2u, 17u, 40u, 53u}) EXPECT_FALSE(families.insect_family_built(type)) << type;

  ActorLevel w(26);
  entity::EntityManager& store = w.level.world.manager;
  EXPECT_TRUE(families.insect_allocation_authenticates(26, store, ActorLevel::WRECKER));
  EXPECT_TRUE(families.insect_metadata_authenticates(26, store.type_metadata[26]));
  EXPECT_FALSE(families.insect_metadata_authenticates(16, store.type_metadata[26]));

  w.wrecker().authored_spawn_index += 1;  // no longer the body its birth made
  EXPECT_FALSE(families.insect_allocation_authenticates(26, store, ActorLevel::WRECKER));
}

// The contact's task hook finds the furniture wreckers of types 18 and 28 by
// their own allocation checks, as it does those of the type-12, type-30 and
// type-76 families.
TEST(FurnitureReselection, TheWreckersOfTypes18And28AreTheirFamilies) {
  const StaticContactFamilies& families = shipped_static_contact_families();
  for (const auto& [type, family] : {std::pair{18u, GroundFamily::Type18}, std::pair{28u, GroundFamily::Type28}}) {
    ActorLevel w(type);
    EXPECT_TRUE(families.ground_allocation_authenticates(family, w.wrecker())) << type;
    EXPECT_FALSE(families.ground_allocation_authenticates(family == GroundFamily::Type18 ? GroundFamily::Type28
                                                                                         : GroundFamily::Type18,
                                                          w.wrecker()))
        << type;
  }
}

}  // namespace qel_game::native_ground_actor::contact::reselect_test
