// The shipped capture of the two person families: a captor picks a person
// up, carries it, puts it down with a fresh root and kills it, each through
// the person family's own cargo and death; each check the custody makes on
// the way stops the capture before the person or the captor changes.
#include <gtest/gtest.h>

#include <string_view>

#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/scheduler/capture.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/four_choice_world.hpp"

namespace qel_game::specialized_actor_task_production::person_capture_test {
namespace {

using Kind = CaptureChildMutation::Kind;

constexpr std::uint32_t PERSON = 4;
constexpr std::uint32_t CAPTOR = 9;
constexpr std::uint32_t CARGO_BIT = 1u << 12;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint16_t PERSON_X = 0x6000, PERSON_Z = 0x7000;

class Captor final : public CaptorCallback {
 public:
  CaptureCustodyResult run(entity::EntityManager&) override {
    ++runs;
    return {};
  }
  int runs = 0;
};

// A born person of `type` whose birth owner the scheduler holds, and a
// local captor beside it.
struct CaptureWorld {
  testkit::FourChoiceWorld w;
  SpecializedActorTaskScheduler tasks;
  Captor captor;
  std::uint32_t type;

  explicit CaptureWorld(std::uint32_t person_type) : type(person_type) {
    w.born(PERSON, type, PERSON_X, PERSON_Z);
    entity::Entity captor_entity = testkit::four_choice_neighbour(CAPTOR, 8, PERSON_X + 0x200, PERSON_Z);
    captor_entity.live = 1;
    w.store.append_live_entity(std::move(captor_entity));
    if (type == native_type123::TYPE123) {
      tasks.register_native_type123(w.type123_owner(PERSON));
    } else {
      tasks.register_native_type86(w.owner(PERSON));
    }
  }
  entity::Entity& person() { return w.person(PERSON); }
  CaptureCustodyResult mutate(Kind kind, world_fx::WorldFx* fx) {
    CaptureChildMutation m;
    m.kind = kind;
    m.parent_id = CAPTOR;
    m.child_id = PERSON;
    m.world_fx = fx;
    return tasks.mutate_capture_child(w.store, m, captor, shipped_family_table());
  }
  CaptureCustodyResult mutate(Kind kind) { return mutate(kind, &w.world.world_fx); }
  SpecializedActorTaskFamily family() const {
    return type == native_type123::TYPE123 ? SpecializedActorTaskFamily::NativeType123
                                           : SpecializedActorTaskFamily::NativeType86;
  }
  // The kind the person's one owner describes, by its family's names.
  std::string_view owner_kind() {
    if (tasks.owners.size() != 1) return "not one owner";
    if (const auto* o = tasks.owners[0].get_if<SpecializedActorTaskFamily::NativeType123>()) {
      switch (o->graph.kind) {
        case native_type123::TaskKind::Carried: return "carried";
        case native_type123::TaskKind::Exploding: return "exploding";
        default: return "free";
      }
    }
    if (const auto* o = tasks.owners[0].get_if<SpecializedActorTaskFamily::NativeType86>()) {
      switch (o->graph.kind) {
        case native_type86::TaskKind::Carried: return "carried";
        case native_type86::TaskKind::Exploding: return "exploding";
        default: return "free";
      }
    }
    return "another family";
  }
  std::string_view message(std::string_view four_choice, std::string_view person) const {
    return type == native_type123::TYPE123 ? person : four_choice;
  }
};

CaptureCustodyStop stop_of(const CaptureCustodyResult& done) {
  return done ? CaptureCustodyStop{"done"} : done.error();
}

TEST(PersonCapture, ACaptorPicksUpCarriesAndPutsDownAPersonOfEitherFamily) {
  for (const std::uint32_t type : {86u, native_type123::TYPE123}) {
    SCOPED_TRACE(type);
    CaptureWorld c(type);
    EXPECT_TRUE(capture::actual_child(c.w.store, PERSON));
    EXPECT_TRUE(c.tasks.capture_child_mutation_ready(c.w.store, PERSON, shipped_family_table()));

    ASSERT_EQ(stop_of(c.mutate(Kind::Attach)), CaptureCustodyStop{"done"});
    EXPECT_EQ(c.captor.runs, 1);
    EXPECT_EQ(c.person().carrier_id, CAPTOR);
    EXPECT_EQ(c.person().state_flags.value & CARGO_BIT, CARGO_BIT);
    // A carried person keeps its owner, which stays current through the
    // attach's recorded graph: the captor may put it down again.
    ASSERT_EQ(c.tasks.owners.size(), 1u);
    EXPECT_EQ(c.tasks.owners[0].bare_family(), c.family());
    EXPECT_TRUE(c.tasks.capture_child_mutation_ready(c.w.store, PERSON, shipped_family_table()));

    ASSERT_EQ(stop_of(c.mutate(Kind::Release)), CaptureCustodyStop{"done"});
    EXPECT_EQ(c.captor.runs, 2);
    EXPECT_FALSE(c.person().carrier_id);
    EXPECT_EQ(c.person().state_flags.value & CARGO_BIT, 0u);
    EXPECT_EQ(c.owner_kind(), "free") << "the release gives the person a fresh root";
    EXPECT_EQ(c.tasks.owners[0].bare_family(), c.family());
  }
}

TEST(PersonCapture, ACaptorKillsItsPersonThroughTheFamilysStandardDeath) {
  for (const std::uint32_t type : {86u, native_type123::TYPE123}) {
    SCOPED_TRACE(type);
    CaptureWorld c(type);
    // Without the world effects the death cannot run, and is refused.
    EXPECT_EQ(stop_of(c.mutate(Kind::StandardDeath, nullptr)).message,
              c.message("capture four-choice actor standard death", "capture person standard death"));
    EXPECT_EQ(c.person().state_flags.value & DYING_BIT, 0u);

    // Whether a blocked death had already marked the person is read from its
    // collision state: a known zero health is clear, a living or unknown one not.
    const CaptureServices& services = shipped_family_table().capture();
    EXPECT_FALSE(services.collision_state_clear(c.person())) << "alive";
    entity::Entity unknown = c.person();
    unknown.health_state = {};
    EXPECT_FALSE(services.collision_state_clear(unknown)) << "unresolved";

    ASSERT_EQ(stop_of(c.mutate(Kind::StandardDeath)), CaptureCustodyStop{"done"});
    EXPECT_EQ(c.person().state_flags.value & DYING_BIT, DYING_BIT);
    EXPECT_EQ(*c.person().health_state.known_value(), 0u);
    EXPECT_TRUE(services.collision_state_clear(c.person())) << "dead";
    EXPECT_EQ(c.owner_kind(), "exploding") << "the exploding owner replaces the person's";

    // An exploding person is attached to its end: its owner goes.
    ASSERT_EQ(stop_of(c.mutate(Kind::Attach)), CaptureCustodyStop{"done"});
    EXPECT_TRUE(c.tasks.owners.empty());
    EXPECT_EQ(c.person().carrier_id, CAPTOR);
  }
}

// Each check stops the capture before the captor's half runs and before the
// person changes.
TEST(PersonCapture, EachCheckStopsTheCaptureBeforeAnythingChanges) {
  struct Case {
    std::string_view name;
    Kind kind;
    void (*spoil)(CaptureWorld&);
    std::string_view four_choice, person;
  };
  const Case cases[] = {
      {"the runtime no longer holds the person's lease", Kind::Attach,
       [](CaptureWorld& c) {
         if (c.type == native_type123::TYPE123) {
           c.person().type123_runtime->allocation.frame_token ^= 1;
         } else {
           c.person().type86_runtime->allocation.frame_token ^= 1;
         }
       },
       "capture child native constructor", "capture child native constructor"},
      {"the person has no owner", Kind::Attach, [](CaptureWorld& c) { c.tasks.owners.remove_owners_of(PERSON); },
       "capture child task custody", "capture child task custody"},
      {"its owner was interrupted", Kind::Attach,
       [](CaptureWorld& c) {
         if (auto* o = c.tasks.owners[0].get_if<SpecializedActorTaskFamily::NativeType123>()) o->interrupted = true;
         if (auto* o = c.tasks.owners[0].get_if<SpecializedActorTaskFamily::NativeType86>()) o->interrupted = true;
       },
       "capture four-choice actor pending callback", "capture person pending callback"},
      {"the captor is gone", Kind::Attach, [](CaptureWorld& c) { c.w.store.find_entity(CAPTOR)->live = 0; },
       "capture four-choice actor attach", "capture person attach"},
      {"the person runs a behaviour that is not carried", Kind::Attach,
       [](CaptureWorld& c) {
         auto& context = **c.person().behavior_context.known_value();
         context.descriptor = entity_behavior::BehaviorDescriptorIdentity::named(*entity_behavior::behavior_program(7));
         if (c.type == native_type123::TYPE123) {
           c.tasks.owners.remove_owners_of(PERSON);
           c.tasks.register_native_type123(*native_type123::adopt_published(c.person()));
         } else {
           c.tasks.owners.remove_owners_of(PERSON);
           c.tasks.register_native_type86(*native_type86::adopt_published(c.person()));
         }
       },
       "capture four-choice actor attach", "capture person attach"},
      {"the person is not carried", Kind::Release, [](CaptureWorld&) {},
       "capture four-choice actor release", "capture person release"},
  };
  for (const std::uint32_t type : {86u, native_type123::TYPE123}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << ": " << k.name);
      CaptureWorld c(type);
      k.spoil(c);
      const entity::RetailStateWord before = c.person().state_flags;
      const CaptureCustodyStop stop = stop_of(c.mutate(k.kind));
      EXPECT_EQ(stop.message, c.message(k.four_choice, k.person));
      EXPECT_FALSE(stop.prefix_committed);
      EXPECT_EQ(c.captor.runs, 0);
      EXPECT_EQ(c.person().state_flags, before);
      EXPECT_FALSE(c.person().carrier_id);
    }
  }
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::person_capture_test
