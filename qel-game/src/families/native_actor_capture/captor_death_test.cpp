/*
 * Runs the standard death of a captor in a small world built anew for each case and compares a
 * one-line summary of the result with the expected text. One table varies the state of a captor
 * outside the carrying styles, one tries ids that belong to no captor, and one puts the captor in
 * a carrying style and varies its sounds and its root's answer. A recording root takes the place
 * of the real one, so a test can see whether and how it was run. Where nothing may change, the
 * captor is compared whole with a copy taken just before the call.
 */
#include "qel_game/families/native_actor_capture/captor_death.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::native_actor_capture::captor_death_test {

namespace {

namespace cd = intro2_common_dying;
namespace live = native_ground_actor::live;
constexpr std::uint32_t ID = 3;
constexpr std::uint32_t DEAD = 0x4000;
constexpr std::uint32_t REMOTE = 0x80000000;
// Written into the type's row by the carrier test and looked for in the played event, which ties
// the sound to the row.
constexpr std::uint16_t DEATH_SOUND = 77;

// A capture root that records how it was run and what the captor looked like then.
class RecordingRoot final : public live::NativeGroundFrameSteps {
 public:
  // The text is kept as a view, so it must outlive both the root and the result that reports it;
  // string literals do.
  explicit RecordingRoot(std::optional<std::string_view> refusal = std::nullopt) : refusal_(refusal) {}
  live::CaptureRootResult capture_root(entity::EntityManager& manager, std::uint32_t id, bool force,
                                       const native_ground_actor::CaptureRootContext&) override {
    ++calls;
    forced = force;
    const entity::Entity& captor = *manager.find_entity(id);
    // Read during the call, because afterwards the captor is dead whichever came first, the mark
    // or the root.
    dead_before_root = (captor.state_flags.value & DEAD) != 0;
    // The true says the world had already changed, which `summary` shows as " (committed)".
    if (refusal_) return std::unexpected(CaptureBlock{*refusal_, true});
    // Success without an owner: this root starts no death itself, so an owner found later comes
    // from the standard death.
    return std::optional<Intro2CommonDyingOwner>{};
  }
  int calls = 0;
  bool forced = false;
  bool dead_before_root = false;

 private:
  std::optional<std::string_view> refusal_;
};

// A born captor of `type` in the store.
void captor_in_store(testkit::GroundFamilyWorld& w, std::uint32_t type) {
  entity::Entity e = w.prepared(ID, type, 4);
  const auto born = single_type_ground::publish_single_type(type, true, w.input(e), w.random);
  // A failed ASSERT leaves only this helper, and GoogleTest allows it only in a function that
  // returns void.
  ASSERT_TRUE(born) << type << ": " << ground_family_checks::debug_text(born.error());
  w.store.append_live_entity(std::move(e));
}

// Puts the captor in the style a carrier runs: its death routine is the capture clean-up.
void carrying(entity::Entity& e) {
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(9, 2);
  ASSERT_NE(style, nullptr);
  // Pins what the chosen row is good for: with another death routine the captor would take the
  // plain way to common dying and the carrier test would show nothing.
  ASSERT_EQ(style->death_callback_address, CAPTURE_DEATH_ROUTINE);
  (**e.behavior_context.known_value()).active_style.style = *style;
}

// Flattens the three layers of the result: a refusal gives its reason, an empty optional
// "nothing", and a started death tells whether it has an owner. No table expects "started, no
// owner", so a death without its owner fails its case.
std::string summary(const CaptorDeathResult& died) {
  if (!died) return std::string(died.error().reason) + (died.error().committed_prefix ? " (committed)" : "");
  if (!*died) return "nothing";
  return (*died)->dying ? "common dying" : "started, no owner";
}

std::vector<world_fx::PositionalSoundEvent> sounds(const world_fx::WorldFx& fx) {
  std::vector<world_fx::PositionalSoundEvent> found;
  for (const auto& event : fx.events) {
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) found.push_back(*sound);
  }
  return found;
}

}  // namespace

// Each captor the store holds dies its standard death; what it meets decides
// how: a living captor in any style but a carrier's goes straight to common
// dying, with nothing played and no root run; one already dead or owned by a
// network peer is left as it is; a state it cannot read, a missing behaviour,
// an actor that is no captor refuse before anything changes.
TEST(CaptorStandardDeath, WhatADyingCaptorMeets) {
  struct Case {
    const char* what;
    void (*change)(testkit::GroundFamilyWorld&, entity::Entity&);
    const char* expected;
  };
  const Case CASES[] = {
      {"a living captor", [](testkit::GroundFamilyWorld&, entity::Entity&) {}, "common dying"},
      {"already dead", [](testkit::GroundFamilyWorld&, entity::Entity& e) { e.state_flags.value |= DEAD; }, "nothing"},
      {"a network peer's", [](testkit::GroundFamilyWorld&, entity::Entity& e) { e.state_flags.value |= REMOTE; },
       "nothing"},
      {"its dead bit unknown",
       [](testkit::GroundFamilyWorld&, entity::Entity& e) {
         // The value bit is cleared along with the mask bit, so the value alone would read as a
         // living captor; only a look at the mask can lead to the refusal.
         e.state_flags.known_mask &= ~DEAD;
         e.state_flags.value &= ~DEAD;
       },
       "capture death state"},
      {"its peer bit unknown",
       [](testkit::GroundFamilyWorld&, entity::Entity& e) {
         // Likewise, the value alone would say that the captor is not a peer's.
         e.state_flags.known_mask &= ~REMOTE;
         e.state_flags.value &= ~REMOTE;
       },
       "capture death state"},
      {"no behaviour context",
       [](testkit::GroundFamilyWorld&, entity::Entity& e) {
         // Known to be absent, which is not the same as unknown.
         e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       "capture death context"},
      {"its block names another actor",
       [](testkit::GroundFamilyWorld&, entity::Entity& e) {
         // The guards let one row serve all three types, whichever block the captor has.
         if (e.type18_runtime) e.type18_runtime->entity_id = ID + 1;
         if (e.type28_runtime) e.type28_runtime->entity_id = ID + 1;
         if (e.type122_runtime) e.type122_runtime->entity_id = ID + 1;
       },
       "capture native allocation"},
      {"another store generation", [](testkit::GroundFamilyWorld& w, entity::Entity&) { w.store.lease_high_word += 1; },
       "capture native allocation"},
      {"its type's row no longer its own",
       [](testkit::GroundFamilyWorld& w, entity::Entity& e) { w.store.type_metadata[e.entity_type].model_slots[0] = 1; },
       "capture native metadata"},
      {"its common dying refused",
       [](testkit::GroundFamilyWorld& w, entity::Entity& e) { w.store.type_metadata[e.entity_type].common_dying.alternate_class.reset(); },
       "capture standard death"},
  };
  for (const std::uint32_t type : {18u, 28u, 122u}) {
    for (const Case& c : CASES) {
      // A world for each case, since some changes touch the store's lease or a type's row and
      // would otherwise reach the next case.
      testkit::GroundFamilyWorld w;
      captor_in_store(w, type);
      c.change(w, *w.store.find_entity(ID));
      // Copied after the case's own change, so the comparison below measures only what the death
      // did.
      const entity::Entity before = *w.store.find_entity(ID);
      world_fx::WorldFx fx;
      RecordingRoot root;
      const CaptureHost host{.world_fx = &fx};
      const CaptorDeathResult died = publish_native_captor_standard_death(w.store, ID, host, root);
      EXPECT_EQ(summary(died), c.expected) << type << ", " << c.what;
      EXPECT_EQ(root.calls, 0) << type << ", " << c.what;
      EXPECT_TRUE(sounds(fx).empty()) << type << ", " << c.what;
      const entity::Entity& after = *w.store.find_entity(ID);
      if (summary(died) != "common dying") {
        EXPECT_TRUE(after == before) << type << ", " << c.what << ": nothing changed";
        continue;
      }
      EXPECT_EQ(*after.health_state.known_value(), 0u) << type;
      EXPECT_NE(after.state_flags.value & DEAD, 0u) << type;
      // Reads the owner back from the store; being equal to the returned one, it shows that the
      // result describes what was really published. The dereferences hold because the summary was
      // "common dying".
      const auto adopted = cd::adopt(w.store, ID);
      ASSERT_TRUE(adopted) << type << ": " << cd::debug_text(adopted.error());
      EXPECT_EQ(*adopted, *(*died)->dying) << type;
    }
  }
}

TEST(CaptorStandardDeath, AnEntityThatIsNoCaptorIsRefused) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> type;  // none: nothing has the id
    std::string_view expected;
  };
  // In `authenticate` an id that finds no entity gives the first reason, while an entity whose
  // type has no captor kind, such as 40, gives the second.
  const Case CASES[] = {{"nothing with the id", std::nullopt, CAPTURE_ALLOCATION_UNAVAILABLE},
                        {"a type-40 creature", 40, CAPTURE_NATIVE_ALLOCATION}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    if (c.type) captor_in_store(w, *c.type);
    world_fx::WorldFx fx;
    const auto died = publish_native_captor_standard_death(w.store, ID, {.world_fx = &fx});
    ASSERT_FALSE(died) << c.what;
    // Compares the flag as well as the text: false, as nothing had changed yet.
    EXPECT_EQ(died.error(), (CaptureBlock{c.expected, false})) << c.what;
  }
}

// A captor that dies while it carries plays its type's death sound, is dead
// before its root drops the person (forced), and then dies commonly. Its
// type's or its own unresolved sound refuses before anything changes; a root
// that fails leaves the captor dying all the same and reports the root.
TEST(CaptorStandardDeath, ACarrierPlaysItsSoundAndIsDeadBeforeItsRootRuns) {
  struct Case {
    const char* what;
    // As the rows use it: 1 has a sound to play, 0 has none, and 2 is unresolved and refuses the
    // death.
    std::uint16_t death_sound_tag;
    // Here only 0 lets the death go on; both 1 (attached) and 2 (unresolved) refuse it.
    std::uint16_t sound_attachment;
    std::optional<std::string_view> root_refusal;
    const char* expected;
    // True for the failing root too, because the sound is played before the root runs.
    bool sounded;
  };
  const Case CASES[] = {
      {"a sounding type", 1, 0, std::nullopt, "common dying", true},
      {"a silent type", 0, 0, std::nullopt, "common dying", false},
      {"a root that fails", 1, 0, "capture relation allocation changed",
       "capture relation allocation changed (committed)", true},
      {"its type's sound unresolved", 2, 0, std::nullopt, "capture death sound", false},
      {"a sound attached to it", 1, 1, std::nullopt, "capture attached death sound", false},
      {"its attachment unresolved", 1, 2, std::nullopt, "capture attached death sound", false},
  };
  for (const std::uint32_t type : {18u, 28u, 122u}) {
    for (const Case& c : CASES) {
      testkit::GroundFamilyWorld w;
      captor_in_store(w, type);
      entity::Entity& captor = *w.store.find_entity(ID);
      carrying(captor);
      captor.looping_sound_attachment = c.sound_attachment;
      // Any value but zero would do: it makes the clock's return to 0, checked below, visible.
      captor.scheduler_clock = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(90'000);
      auto& record = w.store.type_metadata[type].common_dying;
      record.death_sound_tag = c.death_sound_tag;
      // Set in the silent and unresolved rows as well, so the tag alone decides whether it is
      // played.
      record.death_sound_id = DEATH_SOUND;
      const entity::Entity before = captor;
      world_fx::WorldFx fx;
      // Needed for the check below that the sound is also sent to the peers.
      fx.set_network_sends(true);
      RecordingRoot root(c.root_refusal);
      const CaptorDeathResult died = publish_native_captor_standard_death(w.store, ID, {.world_fx = &fx}, root);
      EXPECT_EQ(summary(died), c.expected) << type << ", " << c.what;
      const entity::Entity& after = *w.store.find_entity(ID);
      // A failing root is an error too, but a committed one, so it passes on to the checks of a
      // dying captor.
      const bool refused_early = !died && !died.error().committed_prefix;
      if (refused_early) {
        EXPECT_TRUE(after == before) << type << ", " << c.what << ": nothing changed";
        EXPECT_EQ(root.calls, 0) << type << ", " << c.what;
        // Stricter than `sounds`, which would overlook events of other kinds.
        EXPECT_TRUE(fx.events.empty()) << type << ", " << c.what;
        continue;
      }
      EXPECT_EQ(root.calls, 1) << type << ", " << c.what;
      EXPECT_TRUE(root.forced) << type << ", " << c.what;
      EXPECT_TRUE(root.dead_before_root) << type << ", " << c.what;
      EXPECT_EQ(*after.scheduler_clock.known_value(), 0u) << type << ", " << c.what;
      const auto played = sounds(fx);
      if (c.sounded) {
        // Must stop the test on failure, since the next lines index the first sound.
        ASSERT_EQ(played.size(), 1u) << type << ", " << c.what;
        EXPECT_EQ(played[0].sound_id, DEATH_SOUND) << type;
        EXPECT_EQ(played[0].rate, 0x10000u) << type;
        EXPECT_EQ(fx.take_network_sends().size(), 1u) << type << ", " << c.what << ": sent to the peers";
      } else {
        EXPECT_TRUE(played.empty()) << type << ", " << c.what;
      }
      // Dying in either case: the common-dying behaviour and its owner.
      EXPECT_NE(after.state_flags.value & DEAD, 0u) << type << ", " << c.what;
      // With a failed root there is no returned owner, so adopting it from the store is what shows
      // that the captor is dying all the same.
      const auto adopted = cd::adopt(w.store, ID);
      ASSERT_TRUE(adopted) << type << ", " << c.what << ": " << cd::debug_text(adopted.error());
      if (died) {
        EXPECT_EQ(*adopted, *(*died)->dying) << type;
      }
    }
  }
}

}  // namespace qel_game::native_actor_capture::captor_death_test
