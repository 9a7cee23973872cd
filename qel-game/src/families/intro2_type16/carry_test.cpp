// Types 16 and 128 as captors: the capture knows each by its own kind, and
// a carrying captor's frame walks the carry on the walker's own mover until
// the capture root ends it, never asking for a new behaviour on the way.
#include "qel_game/families/intro2_type16/carry.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/scheduler/intro2_radial.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/captor_kinds.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::intro2_type16::carry_test {
namespace {

namespace nac = native_actor_capture;
namespace ct = nac::carry_tasks;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t PERSON = 9;
constexpr std::uint32_t STEP_MICROS = 125'000;
constexpr std::uint32_t PARENT = 0x1000;

namespace sat = specialized_actor_task_production;

// A pass's custody that lets every change to a captive happen at once.
class ReadyCustody final : public intro2_radial::Intro2RadialTaskCustody {
 public:
  template <sat::SpecializedActorTaskFamily F>
  using Record = sat::OwnerRecord<F>;
  using Registration = sat::native_ground::SplitChildRegistration;
  bool capture_child_mutation_ready(const entity::EntityManager&, std::uint32_t) override { return true; }
  std::vector<std::pair<sat::CaptureChildMutation::Kind, std::uint32_t>> mutations;  // kind, child
  sat::CaptureCustodyResult mutate_capture_child(entity::EntityManager& store, const sat::CaptureChildMutation& m,
                                                 sat::CaptorCallback& captor) override {
    mutations.emplace_back(m.kind, m.child_id);
    return captor.run(store);
  }
  Registration register_split_type56_child(Record<sat::SpecializedActorTaskFamily::NativeType56>) override { return {}; }
  Registration register_split_type31_family_child(Record<sat::SpecializedActorTaskFamily::NativeType31Family>) override {
    return {};
  }
  Registration register_split_rolling_boulder_child(Record<sat::SpecializedActorTaskFamily::RollingBoulder>) override {
    return {};
  }
  bool prepare_native_actor_mutation(const entity::EntityManager&, std::uint32_t) override { return true; }
  void retain_dynamic_result(const sat::DynamicRadialLiveOutcome&) override {}
  void park_class49_terminal(const entity::EntityManager&, std::uint32_t) override {}
  void finish_class49_terminal(const sat::Class49TerminalReceipt&, std::optional<Type60ExplodingRingProductionOwner>) override {}
};

// A born walker of `type` at (100, 100).
struct CaptorWorld {
  testkit::WalkerWorld w;
  world_fx::WorldFx fx;
  ReadyCustody custody;
  explicit CaptorWorld(std::uint32_t type) {
    entity::Entity e = w.walker(ID, type, 12);
    if (type == 16 || type == 128) {
      EXPECT_TRUE(native::publish_authored_type16(w.input(e), w.random).has_value());
    } else {
      EXPECT_TRUE(intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value());
    }
    // As a level's construction leaves it: its cargo and dying bits known and clear.
    e.state_flags.known_mask |= 0x5000;
    e.state_flags.value &= ~0x5000u;
    w.store.append_live_entity(std::move(e));
  }
  entity::Entity& actor() { return *w.store.find_entity(ID); }
  // A person beside the actor, hung on its carrying slot.
  void hold() {
    entity::Entity person;
    person.id = PERSON;
    person.entity_type = 9;
    person.position = {101.0f, 0.0f, 100.0f};
    person.state_flags = {0x20000, 0xFFFFFFFFu};
    w.store.append_live_entity(std::move(person));
    (*actor().sub_j_runtime.known_value())->ids = {PERSON};
    const bool is_128 = actor().entity_type == 128;
    actor().capture_row =
        entity::CaptureRow{.captor_identity = w.store.actor_lease(ID),
                        .captor_id = ID,
                        .child_identity = w.store.actor_lease(PERSON),
                        .child_id = PERSON,
                        .profile = static_cast<std::uint8_t>(is_128 ? nac::NativeCaptorProfile::Type128
                                                                    : nac::NativeCaptorProfile::Type16),
                        .holding = true};
    entity::Entity& held = *w.store.find_entity(PERSON);
    held.carrier_id = ID;
    held.state_flags.commit(PARENT, PARENT);
  }
  // The actor in carry style `style` of the Capture People program.
  void carrying(std::uint32_t style) {
    ASSERT_TRUE(testkit::pursuing_capture(actor()));
    ASSERT_EQ(ct::publish_style(w.store, ID, style, ct::TargetOverride::keep_current(), fx), std::nullopt);
    ASSERT_EQ(ct::carry_style(actor()), style);
  }
  mover::WalkerFrameContext frame() const {
    return {.metadata = w.metadata(actor_type()),
            .terrain = w.terrain,
            .elapsed_micros = STEP_MICROS,
            .sub_d_micros = STEP_MICROS,
            .mover_flag = false,
            .wave_clock = std::nullopt};
  }
  std::uint32_t actor_type() const { return w.store.find_entity(ID)->entity_type; }
  mover::WalkerStepResult step(WalkerDyingSlot& dying) {
    WalkerTickContext context;
    context.world_fx = &fx;
    context.tick = 40;
    context.custody = &custody;
    return carry::carry_primary(w.store, ID, frame(), context, dying);
  }
};

TEST(Type16Captor, EachWalkerIsKnownByItsOwnKindOnly) {
  struct Case {
    std::uint32_t type;
    std::optional<nac::NativeCaptorProfile> kind;
  };
  for (const Case c : {Case{16, nac::NativeCaptorProfile::Type16}, Case{128, nac::NativeCaptorProfile::Type128},
                       Case{94, std::nullopt}}) {
    CaptorWorld cw(c.type);
    const auto kind = nac::authenticate(cw.w.store, ID);
    if (c.kind) {
      ASSERT_TRUE(kind) << c.type << ": " << kind.error().reason;
      EXPECT_EQ(*kind, *c.kind) << c.type;
    } else {
      ASSERT_FALSE(kind) << c.type;
      EXPECT_EQ(kind.error().reason, nac::CAPTURE_NATIVE_ALLOCATION) << c.type;
    }
  }
  // Another generation of the store, or the other row's record, is not the captor's.
  CaptorWorld later(16);
  later.w.store.lease_high_word += 1;
  EXPECT_EQ(nac::authenticate(later.w.store, ID).error().reason, nac::CAPTURE_NATIVE_ALLOCATION);
  CaptorWorld swapped(16);
  swapped.w.store.type_metadata[16] = swapped.w.store.type_metadata[128];
  EXPECT_EQ(nac::authenticate(swapped.w.store, ID).error().reason, nac::CAPTURE_NATIVE_METADATA);
}

// Letting go wanders 5000 ms on the walker's own retarget; the frame that
// passes it runs the capture root, which lets the person go and chooses the
// captor's behaviour again. No frame asks the driver for a new behaviour.
TEST(Type16Captor, ALettingGoCaptorWandersUntilTheRootChoosesAgain) {
  for (const std::uint32_t type : {16u, 128u}) {
    CaptorWorld cw(type);
    cw.hold();
    cw.carrying(ct::LET_GO_STYLE);
    int frames = 0;
    while (ct::carrying_variant(cw.actor()) && frames < 60) {
      WalkerDyingSlot dying;
      const mover::WalkerStepResult stepped = cw.step(dying);
      ASSERT_TRUE(stepped) << type << " frame " << frames << ": " << debug_text(stepped.error());
      EXPECT_FALSE(*stepped) << type;
      EXPECT_FALSE(dying && *dying) << type;
      ++frames;
    }
    EXPECT_FALSE(ct::carrying_variant(cw.actor())) << type;
    EXPECT_GE(frames, 40) << type << ": 5000 ms of 125 ms frames";
    EXPECT_LE(frames, 42) << type;
    EXPECT_FALSE(cw.actor().capture_row && cw.actor().capture_row->holding) << type << " let go";
  }
}

// The carry's refusals reach the frame boxed in `CaptureTask`; a walker that
// carries nothing is no captor to step.
TEST(Type16Captor, ACarryRefusalIsBoxedAsTheCarryTask) {
  CaptorWorld cw(16);
  cw.carrying(ct::LET_GO_STYLE);
  cw.w.store.type_metadata[16] = cw.w.store.type_metadata[58];
  WalkerDyingSlot dying;
  const mover::WalkerStepResult stepped = cw.step(dying);
  ASSERT_FALSE(stepped);
  const auto* boxed = stepped.error().get_if<frame_block::CaptureTask>();
  ASSERT_NE(boxed, nullptr) << debug_text(stepped.error());
  ASSERT_EQ(boxed->boxed.size(), 1u);
  EXPECT_EQ(boxed->boxed[0].reason, nac::CAPTURE_NATIVE_METADATA);
}

// A type-128 carrier that explodes runs the capture root, forced, through the
// death's custody: holding a person it lets it go without a death draw, is
// put down quietly and frees its row, and so asks for the reinstalled
// terminal a second time; one whose person was already dropped changes
// nothing and asks for one pass. A root that refuses hands back its block in
// its debug form.
TEST(Type16Captor, AnExplodingCarrierLetsItsPersonGoThroughTheDeathsCaptureRoot) {
  using Kind = sat::CaptureChildMutation::Kind;
  enum class Row { Holding, Popped, None };
  struct Case {
    const char* what;
    Row row;
    bool foreign_row;  // the type's metadata row is another family's
    std::string answer;
    std::vector<std::pair<Kind, std::uint32_t>> mutations;
    bool row_left;
  };
  const Case CASES[] = {
      {"holding a person", Row::Holding, false, "1", {{Kind::Release, PERSON}}, false},
      {"its person already dropped", Row::Popped, false, "0", {}, true},
      {"no capture row", Row::None, false,
       "CaptureBlock { reason: \"capture row callback custody\", committed_prefix: true }", {}, false},
      {"not a captor by its type's row", Row::Holding, true,
       "CaptureBlock { reason: \"capture native metadata\", committed_prefix: false }", {}, true},
  };
  for (const Case& c : CASES) {
    CaptorWorld cw(128);
    if (c.row != Row::None) cw.hold();
    if (c.row == Row::Popped) {
      (*cw.actor().sub_j_runtime.known_value())->ids.clear();
      cw.actor().capture_row->holding = false;
    }
    if (c.foreign_row) cw.w.store.type_metadata[128] = cw.w.store.type_metadata[58];
    cw.actor().state_flags.commit(0x4000, 0x4000);  // the death's prefix marked it dying
    testkit::TerrainEffectsWorld level;
    intro2_radial::UntouchedLiveTargets live;
    class49_terminal::Class49TerminalFrame frame{.pending_calls = {},
                                                .store = cw.w.store,
                                                .cache = level.cache,
                                                .world_fx = cw.fx,
                                                .static_damage = level.scheduler,
                                                .time = 40,
                                                .form = class49_terminal::Class49OpeningForm{cw.custody, live}};
    const std::uint32_t seed = cw.fx.random.state;
    class49_terminal::ShippedClass49DeathServices services;
    const auto repeat = services.execute_capture_root(frame, ID);
    EXPECT_EQ(repeat ? std::to_string(*repeat) : repeat.error(), c.answer) << c.what;
    EXPECT_EQ(cw.custody.mutations, c.mutations) << c.what;
    EXPECT_EQ(cw.fx.random.state, seed) << c.what << ": a forced root draws nothing";
    EXPECT_EQ(cw.actor().capture_row.has_value(), c.row_left) << c.what;
    if (c.row == Row::Holding && !c.foreign_row) {
      EXPECT_TRUE((*cw.actor().sub_j_runtime.known_value())->ids.empty()) << c.what << ": the person is let go";
    }
  }
}

}  // namespace
}  // namespace qel_game::intro2_type16::carry_test
