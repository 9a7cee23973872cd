/*
 * Exercises the type-17 captor through the shared capture code, on small worlds holding one actor
 * born for the test. The first test breaks one birth fact at a time and reads the refusal text.
 * The second compares the generator's state before and after a reselection, since a weighted
 * choice must spend a draw. The third runs two equal worlds side by side, one through the captor
 * kind and one through the type's own live step, and requires them to stay equal frame by frame.
 */
#include "qel_game/families/intro2_type17/captor_kind.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "qel_game/families/intro2_type17/live.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type17_world.hpp"

namespace qel_game::intro2_type17::carry_tasks {
namespace {

namespace nac = native_actor_capture;
constexpr std::uint32_t CAPTOR = 3;

// A world with a single type-17 actor already born under the id CAPTOR. Its constructor uses
// EXPECT_TRUE because gtest's fatal ASSERT macros return from the function and cannot be used in a
// constructor.
struct Type17CaptorWorld : testkit::Type17World {
  Type17CaptorWorld() { EXPECT_TRUE(born17(CAPTOR, 12)); }
  entity::Entity& actor() { return *store.find_entity(CAPTOR); }
  // Folds both outcomes into one string, so a table row can expect either the accepted profile or
  // the exact refusal reason.
  std::string authenticated() {
    const auto kind = nac::authenticate(store, CAPTOR);
    if (!kind) return std::string(kind.error().reason);
    return *kind == nac::NativeCaptorProfile::Type17 ? "Type17" : "another kind";
  }
  // The step and the elapsed time are both 20000 microseconds, matching the context built by hand
  // in the retarget test; if they differed, the two worlds would drift apart.
  nac::CarryStepInput input() const {
    return {.metadata = store.type_metadata[TYPE17], .terrain = terrain, .step_micros = 20000,
            .elapsed_micros = 20000, .draw = true};
  }
  // Owned by the world, so two worlds never share a generator and their random states can be
  // compared.
  world_fx::WorldFx fx;
};

// The capture knows a type-17 actor by its birth and its type: the binding
// its birth recorded must still be the store's, the record must name it, and
// the type's row must be the type's own.
TEST(Type17Captor, TheCaptureKnowsATypeSeventeenActorByItsBirthAndItsType) {
  const struct {
    const char* what;
    std::function<void(Type17CaptorWorld&)> change;
    const char* answer;
  } cases[] = {
      {"as born", [](Type17CaptorWorld&) {}, "Type17"},
      {"another store generation", [](Type17CaptorWorld& w) { w.store.lease_high_word += 1; },
       "capture native allocation"},
      {"its record names another actor",
       [](Type17CaptorWorld& w) { w.actor().intro2_type17->allocation->owner_id = CAPTOR + 1; },
       "capture native allocation"},
      {"no record", [](Type17CaptorWorld& w) { w.actor().intro2_type17.reset(); }, "capture native allocation"},
      {"another model", [](Type17CaptorWorld& w) { w.actor().model_slots[2] = 257; }, "capture native allocation"},
      {"its type's row no longer its own",
       [](Type17CaptorWorld& w) { w.store.type_metadata[testkit::Type17World::TYPE17].mass += 1; },
       "capture native metadata"},
  };
  for (const auto& c : cases) {
    // A new world for each row, since the changes are destructive and would otherwise add up.
    Type17CaptorWorld w;
    c.change(w);
    EXPECT_EQ(w.authenticated(), c.answer) << c.what;
  }
}

TEST(Type17Captor, ACaptureEndingChoosesTheBehaviourAgainByTheTypesOwnReselection) {
  const nac::CaptorKindOperations* kind = nac::shipped_captor_kinds().find(nac::NativeCaptorProfile::Type17);
  ASSERT_NE(kind, nullptr);
  constexpr std::uint32_t DYING = 0x4000;
  const struct {
    const char* what;
    bool with_world;
    std::uint32_t state;
    bool chosen;
  } cases[] = {
      {"a living actor", true, 0, true},
      {"without the world's effects", false, 0, false},
      {"a dying actor: its re-entry is its death's", true, DYING, false},
  };
  for (const auto& c : cases) {
    Type17CaptorWorld w;
    w.actor().state_flags.value |= c.state;
    // Read after the birth, which draws for itself, so a later difference can come only from the
    // reselection.
    const std::uint32_t drawn = w.fx.random.state;
    // The capture hands its reselection the final flag: a held actor is
    // chosen for all the same.
    w.actor().state_flags.value |= 1u << 12;
    // Without world effects a null pointer is passed and the expected answer is false with no draw
    // spent.
    EXPECT_EQ(kind->reselect(w.store, CAPTOR, {.world_fx = c.with_world ? &w.fx : nullptr, .game_tick = 300}),
              c.chosen)
        << c.what;
    // The weighted choice draws from the world's generator.
    EXPECT_EQ(w.fx.random.state != drawn, c.chosen) << c.what;
  }
}

// The carry's retarget walks the actor by the type's own primary step, with
// the type's step time, on the record the actor keeps.
TEST(Type17Captor, TheCarrysRetargetIsTheTypesOwnPrimaryStep) {
  using actor_task_owner::ActorTaskSlot;
  namespace atd = actor_task_dispatcher;
  const nac::CaptorKindOperations* kind = nac::shipped_captor_kinds().find(nac::NativeCaptorProfile::Type17);
  ASSERT_NE(kind, nullptr);
  Type17CaptorWorld carried;
  Type17CaptorWorld own;
  const auto elapsed = [](entity::Entity& e) {
    const auto* state = e.actor_task_state(ActorTaskSlot::Primary);
    const auto* retarget = state != nullptr ? state->get_if<atd::ActorTaskRuntimeFamily::SharedRetarget>() : nullptr;
    return retarget != nullptr ? std::optional<std::uint32_t>(retarget->elapsed_ms) : std::nullopt;
  };
  // Makes sure the newborn's primary task is a retarget before the optional is dereferenced;
  // otherwise the comparisons below could hold with both sides empty.
  ASSERT_TRUE(elapsed(carried.actor()));
  const std::uint32_t started = *elapsed(carried.actor());
  for (int frame = 0; frame < 3; ++frame) {
    const auto stepped = kind->tick_primary(carried.store, CAPTOR, carried.input(), carried.fx);
    ASSERT_TRUE(stepped) << frame << ": " << stepped.error().reason;
    // The live step takes the actor and its record separately, so the test steps a copy and stores
    // it back before the records are compared.
    Intro2Type17Record record = *own.actor().intro2_type17;
    const mover::Intro2Type17TickContext context{.metadata = own.store.type_metadata[testkit::Type17World::TYPE17],
                                                 .terrain = own.terrain,
                                                 .elapsed_micros = 20000,
                                                 .sub_d_step_scale = 20000,
                                                 .mover_mode = true};
    const auto walked = live::tick_primary(own.actor(), record, context, own.fx);
    own.actor().intro2_type17 = record;
    ASSERT_TRUE(walked) << frame;
    EXPECT_EQ(*stepped, *walked) << frame;
    EXPECT_EQ(elapsed(carried.actor()), elapsed(own.actor())) << frame;
    EXPECT_EQ(carried.actor().position_raw(), own.actor().position_raw()) << frame;
    EXPECT_EQ(carried.actor().intro2_type17, own.actor().intro2_type17) << frame;
  }
  // Each frame's 20 ms are the task's.
  EXPECT_EQ(elapsed(carried.actor()), started + 60);
  EXPECT_EQ(carried.fx.random.state, own.fx.random.state);

  // An actor without its record is not walked.
  carried.actor().intro2_type17.reset();
  // The record was just reset, so the step has to answer with an error rather than dereference an
  // empty optional.
  const auto refused = kind->tick_primary(carried.store, CAPTOR, carried.input(), carried.fx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "Allocation");
}

}  // namespace
}  // namespace qel_game::intro2_type17::carry_tasks
