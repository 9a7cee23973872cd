/*
 * Checks the death transaction of a type-47 gunner from four sides: the speed formula, a death
 * that goes through, deaths that must leave the gunner as it was, and a lethal hit that reaches
 * the death through the damage code. The tests that need a gunner build a private DyingWorld, bend
 * one or more facts of it, call a publication and read the result back from the same store and
 * effects object. The generator state has to be set after the world is built and before the call,
 * because the death takes its speed from the next draw.
 */
#include "qel_game/families/ordinary_type47/death.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "qel_game/families/intro2_type47/tick.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type47_type.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::ordinary_type47::death_test {
namespace {

namespace s47 = shared_type47;
namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Err = Type47CommonDyingPublicationError;

constexpr std::uint32_t GUNNER = 7;
constexpr std::uint16_t X = 0x4D80;
constexpr std::uint16_t Z = 0x3A80;

// An authored gunner born in Guard Location (the generator's first draw
// below the Wander Near mark) on fresh level one.
struct DyingWorld {
  // The store owns the gunner, and fx holds both the random generator and the event list, so a
  // test can see a draw or a sound by looking at fx alone.
  entity::EntityManager store;
  world_fx::WorldFx fx{};
  // This member is what the tests pass to the death call. A case that breaks a fact of the type
  // edits it here, not the row the constructor puts in the store.
  ecs::EntityTypeRuntimeMetadata metadata = test_gunner::dying_type();
  qel_formats::terrain::TerrainGrid terrain;

  DyingWorld() {
    store.fresh_level_one_construction = true;
    // Rows are indexed by type number, so 48 rows give indices 0 to 47 and the assignment below
    // stays in bounds.
    store.type_metadata.resize(48);
    store.type_metadata[GUNNER_TYPE] = metadata;
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    // Comes last because the gunner is built from the metadata, the terrain and fx, which have to
    // be filled in by then.
    test_gunner::add_authored_gunner(store, metadata, terrain, fx, GUNNER, 4, X, Z);
  }
  // Looks the gunner up afresh on each call and dereferences without a check, so it may be used
  // only while the gunner is in the store. After the case that removes it, the caller has to stay
  // away from this method.
  Entity& gunner() { return *store.find_entity(GUNNER); }
  // The same gunner as the first world's spawn 12: no construction record,
  // which would otherwise answer for its identity first.
  Entity& level_one_gunner() {
    // The same edit gives different refusals with and without the record: active_model set to 301
    // is UnauthenticatedSpawn while the record stands, and UnexpectedEntityModel once it is reset
    // and the spawn index names the gunner instead.
    gunner().native_type47_construction.reset();
    gunner().authored_spawn_index = 12;
    return gunner();
  }
  // Changes the first world's gunner's behaviour context as `change` says.
  template <class Change>
  void change_context(Change change) {
    // The first dereference reaches the optional inside the known value and the second the context
    // itself, so the context must be both known and present. The change is made on a copy, which
    // is then stored back whole as a known value.
    eb::BehaviorContextRuntime context = **level_one_gunner().behavior_context.known_value();
    change(context);
    gunner().behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(context);
  }
  // Needs a known, present context whose descriptor has a program, and so cannot be called after a
  // case that sets the behaviour to unknown or absent.
  std::uint32_t class_now() { return (*gunner().behavior_context.known_value())->descriptor.program()->class_id; }
};

TEST(Type47Death, TheDyingSpeedGrowsWithTheDrawsTopByte) {
  struct Case {
    std::uint32_t drawn;
    std::int32_t speed;
  };
  // The bonus is 300 times the top byte, divided by 2560 and truncated. Top byte 0 adds 0 even
  // with the lower 24 bits full; 0x80 gives 38400 / 2560 = 15; 0xFF gives 76500 / 2560 = 29.88,
  // cut to 29, so 330 is never reached.
  for (const Case c : {Case{0x00FFFFFF, 300}, Case{0x80000000, 315}, Case{0xFF000000, 329}}) {
    EXPECT_EQ(type47_dying_speed(c.drawn), c.speed) << std::hex << c.drawn;
  }
}

TEST(Type47Death, TheStandardDeathKillsAndHandsTheGunnerToItsDying) {
  // The two draws have top bytes 0x00 and 0xFF and so cover both ends of the speed range, 300 and
  // 329.
  for (const std::uint32_t drawn : {0x00123456u, 0xFF000000u}) {
    DyingWorld w;
    // Guard Location keeps a task in Secondary, so starting from it gives the later check for an
    // empty Secondary something to prove.
    ASSERT_EQ(w.class_now(), eb::behavior_class::GUARD_LOCATION);
    // Sets the generator one step before the wanted state, so that the death's own draw lands on
    // `drawn`. Any other draw taken first would shift the speed and fail the checks below.
    w.fx.random.state = testkit::world_random_state_before(drawn);
    const Type47DeathResult death = publish_fresh_level_one_type47_standard_death(w.store, GUNNER, w.metadata, w.fx);
    ASSERT_TRUE(death) << debug_text(death.error());
    // A result that holds a value is not yet a death, since the two no-op outcomes are values too;
    // the alternative has to be checked as well.
    const auto* published = std::get_if<Type47DyingPublished>(&*death);
    ASSERT_NE(published, nullptr);
    const Entity& e = w.gunner();
    EXPECT_EQ(published->dying_speed, type47_dying_speed(drawn));
    // The upper half of the state is reported, not the byte the speed uses: 0x00123456 gives draw
    // 0x0012 and 0xFF000000 gives 0xFF00.
    EXPECT_EQ(published->draw, drawn >> 16);
    EXPECT_EQ(*(*e.propulsion_runtime.known_value())->target_speed_raw.known_value(), type47_dying_speed(drawn));
    EXPECT_EQ(*e.health_state.known_value(), 0u);
    // 0x4000 is the dying bit, the one that makes a later standard death a no-op.
    EXPECT_NE(e.state_flags.value & 0x4000, 0u);
    EXPECT_EQ(w.class_now(), 12u);
    EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    // The scheduler finds the dying task through the owner's visit_task, so it must name the task
    // that is in Primary after the switch. An empty Primary would fail this comparison too.
    EXPECT_EQ(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), published->owner.visit_task);
    EXPECT_EQ(s47::task_family(e, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::CommonDying);
    EXPECT_EQ(e.velocity[1], 500.0f / 256.0f) << "the dying push";
    // Has to stop the test when it fails, because back() on an empty list is undefined.
    ASSERT_FALSE(w.fx.events.empty());
    EXPECT_EQ(std::get<world_fx::PositionalSoundEvent>(w.fx.events.back()).sound_id, TYPE47_DEATH_SOUND);
  }
}

TEST(Type47Death, TheAlternatePublicationSwitchesADyingGuardAndLeavesItsHealth) {
  DyingWorld w;
  // The alternate publication requires the dying bit, where the standard death treats the same bit
  // as a reason to do nothing.
  w.gunner().state_flags.value |= 0x4000;
  const std::uint32_t health = *w.gunner().health_state.known_value();
  const auto published = publish_type47_c690_alternate_class12(w.gunner(), w.metadata, w.fx);
  ASSERT_TRUE(published) << debug_text(published.error());
  EXPECT_EQ(*w.gunner().health_state.known_value(), health);
  EXPECT_EQ(w.class_now(), 12u);
  EXPECT_TRUE(w.fx.events.empty()) << "no death sound";

  // A second, untouched world shows the other side of that rule: a gunner without the dying bit is
  // refused instead of being killed.
  DyingWorld living;
  const auto refused = publish_type47_c690_alternate_class12(living.gunner(), living.metadata, living.fx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error, Err::DyingStateNotSet);
}

TEST(Type47Death, ADeathThatNeedNotHappenChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(DyingWorld&)> set_up;
    // An error code means the call must refuse with that code; a string names the no-op outcome
    // that a successful call must return.
    std::variant<Err, const char*> expected;
  };
  // Many checks overlap, so a case also pins their order: a gunner with both the peer bit and the
  // dying bit (0x80004000) must come back as remote-owned, not as already dying. Unknown and
  // absent are separate failures: an empty `{}` gives an Unresolved error, while
  // known(std::nullopt) gives an Absent one.
  const Case cases[] = {
      {"already dying", [](DyingWorld& w) { w.gunner().state_flags.value |= 0x4000; }, "AlreadyDyingNoOp"},
      {"a peer's, dying too", [](DyingWorld& w) { w.gunner().state_flags.value |= 0x80004000; }, "RemoteOwnedNoOp"},
      {"queued for removal", [](DyingWorld& w) { w.store.queue_actor_deferred_destroy(GUNNER); },
       Err::DeferredDestroyAlreadyQueued},
      {"not the first world's", [](DyingWorld& w) {
         w.store.fresh_level_one_construction = false;
         w.gunner().type47_aim.reset();
       },
       Err::NotFreshNewGameFirstWorld},
      {"a record that no longer names it", [](DyingWorld& w) { w.gunner().active_model = 301; }, Err::UnauthenticatedSpawn},
      {"gone", [](DyingWorld& w) { w.store.remove_live_entity_ids(std::array{GUNNER}); }, Err::EntityUnavailable},
      {"inactive", [](DyingWorld& w) { w.level_one_gunner().live = 0; }, Err::EntityInactive},
      {"another model", [](DyingWorld& w) { w.level_one_gunner().model_slots[2] = 301; }, Err::UnexpectedEntityModelSlots},
      {"another active model", [](DyingWorld& w) { w.level_one_gunner().active_model = 301; }, Err::UnexpectedEntityModel},
      {"the type's models", [](DyingWorld& w) { w.metadata.model_slots[0] = 1; }, Err::UnexpectedMetadataModelSlots},
      {"the type's capability", [](DyingWorld& w) { w.metadata.capability_flags = 9; },
       Err::UnexpectedMetadataCapabilityFlags},
      {"its capability", [](DyingWorld& w) { w.gunner().capability_flags = 9; }, Err::UnexpectedEntityCapabilityFlags},
      {"the type's mass", [](DyingWorld& w) { w.metadata.mass = 99; }, Err::UnexpectedMetadataMass},
      {"its mass", [](DyingWorld& w) { w.gunner().mass = 99; }, Err::UnexpectedEntityMass},
      {"the type's health", [](DyingWorld& w) { w.metadata.initial_health = 2999; }, Err::UnexpectedInitialHealth},
      {"the type's death sound", [](DyingWorld& w) { w.metadata.common_dying.death_sound_id = 74; },
       Err::DeathSoundMetadataMismatch},
      {"an attached sound", [](DyingWorld& w) { w.metadata.common_dying.death_sound_attachment = 1; },
       Err::ConstructorSoundAttachmentNotExactNull},
      {"peer bit unknown", [](DyingWorld& w) { w.gunner().state_flags.known_mask &= ~0x80000000u; },
       Err::RemoteOwnerStateUnresolved},
      {"dying bit unknown", [](DyingWorld& w) { w.gunner().state_flags.known_mask &= ~0x4000u; },
       Err::DyingStateUnresolved},
      {"destroy bit unknown", [](DyingWorld& w) { w.gunner().state_flags.known_mask &= ~0x100000u; },
       Err::DeferredDestroyStateUnresolved},
      {"destroy pending", [](DyingWorld& w) { w.gunner().state_flags.value |= 0x100000u; },
       Err::DeferredDestroyAlreadyPending},
      {"its death sound", [](DyingWorld& w) { w.gunner().checked_hit.death_sound = decltype(Entity{}.checked_hit.death_sound)::known(std::nullopt); },
       Err::DeathSoundRuntimeMismatch},
      {"no initializer", [](DyingWorld& w) { w.metadata.initializer.reset(); }, Err::MissingInitializer},
      {"other behaviour flags", [](DyingWorld& w) { w.metadata.initializer->state_policy = 0x39; },
       Err::UnexpectedInitializerStateFlags},
      {"other choices", [](DyingWorld& w) { w.metadata.initializer->behavior_choices.pop_back(); },
       Err::UnexpectedBehaviorChoices},
      {"another alternate", [](DyingWorld& w) { w.metadata.initializer->raw_dword_at_0x124 = 63; },
       Err::AlternateBehaviorClassMismatch},
      {"the type's guard radius", [](DyingWorld& w) { w.metadata.initializer->raw_dword_at_0xc8 = 3072; },
       Err::UnexpectedCommonAxisDescriptor},
      {"its guard radius", [](DyingWorld& w) { w.gunner().actor_common_axis = {}; }, Err::ActorCommonAxisDescriptorMismatch},
      {"topology unknown", [](DyingWorld& w) { w.metadata.topology = {}; }, Err::ComponentTopologyUnresolved},
      {"another topology", [](DyingWorld& w) { w.metadata.topology = decltype(w.metadata.topology)::known({}); },
       Err::UnexpectedComponentTopology},
      {"drive unknown", [](DyingWorld& w) { w.metadata.propulsion = {}; }, Err::SubADescriptorUnresolved},
      {"no drive", [](DyingWorld& w) { w.metadata.propulsion = decltype(w.metadata.propulsion)::known(std::nullopt); },
       Err::SubADescriptorAbsent},
      {"lift unknown", [](DyingWorld& w) { w.metadata.lift = {}; }, Err::SubCDescriptorUnresolved},
      {"limbs unknown", [](DyingWorld& w) { w.metadata.sub_h_descriptor = {}; }, Err::SubHDescriptorUnresolved},
      {"a limb short", [](DyingWorld& w) { (*w.metadata.sub_h_descriptor.known_value())->records.pop_back(); },
       Err::UnexpectedSubHDescriptorRecordCount},
      {"its drive unknown", [](DyingWorld& w) { w.gunner().propulsion_runtime = {}; }, Err::SubARuntimeUnresolved},
      {"its drive scaled", [](DyingWorld& w) { (*w.gunner().propulsion_runtime.known_value())->drive_scale_percent = 50; },
       Err::UnexpectedSubADriveScale},
      {"its limbs unknown", [](DyingWorld& w) { w.gunner().sub_h_runtime = {}; }, Err::SubHRuntimeUnresolved},
      {"behaviour unknown", [](DyingWorld& w) { w.level_one_gunner().behavior_context = {}; }, Err::CurrentBehaviorContextUnresolved},
      {"no behaviour", [](DyingWorld& w) { w.level_one_gunner().behavior_context = decltype(Entity{}.behavior_context)::known(std::nullopt); },
       Err::CurrentBehaviorContextAbsent},
      {"the acquisition gone", [](DyingWorld& w) { w.gunner().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary); },
       Err::MissingTask},
      {"an aim in Tertiary", [](DyingWorld& w) {
         // Tertiary has to be empty, so a wander task put there is enough for the refusal.
         w.gunner().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Tertiary,
             actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(
                 OrdinaryType9WanderTaskState{}));
       },
       Err::UnexpectedTask},
      {"another type", [](DyingWorld& w) { w.level_one_gunner().entity_type = 71; }, Err::UnexpectedEntityType},
      {"another drive", [](DyingWorld& w) { (*w.metadata.propulsion.known_value())->acceleration_raw += 1; },
       Err::UnexpectedSubADescriptor},
      {"no lift", [](DyingWorld& w) { w.metadata.lift = decltype(w.metadata.lift)::known(std::nullopt); },
       Err::SubCDescriptorAbsent},
      {"another lift", [](DyingWorld& w) { (*w.metadata.lift.known_value())->strength_raw += 1; },
       Err::UnexpectedSubCDescriptor},
      {"no limbs", [](DyingWorld& w) { w.metadata.sub_h_descriptor = decltype(w.metadata.sub_h_descriptor)::known(std::nullopt); },
       Err::SubHDescriptorAbsent},
      {"another limb", [](DyingWorld& w) { (*w.metadata.sub_h_descriptor.known_value())->records[0] = {}; },
       Err::UnexpectedSubHDescriptorRecords},
      {"its drive gone", [](DyingWorld& w) { w.gunner().propulsion_runtime = decltype(Entity{}.propulsion_runtime)::known(std::nullopt); },
       Err::SubARuntimeAbsent},
      {"its limbs gone", [](DyingWorld& w) { w.gunner().sub_h_runtime = decltype(Entity{}.sub_h_runtime)::known(std::nullopt); },
       Err::SubHRuntimeAbsent},
      {"a limb of its own short", [](DyingWorld& w) { (*w.gunner().sub_h_runtime.known_value())->nodes.pop_back(); },
       Err::UnexpectedSubHRuntimeRecordCount},
      {"a choice list of its own",
       [](DyingWorld& w) {
         w.change_context([](eb::BehaviorContextRuntime& context) {
           context.choice_list_source = decltype(context.choice_list_source)::known(eb::BehaviorChoiceListSource::record(1));
         });
       },
       Err::CurrentBehaviorChoiceSourceMismatch},
      {"a fallen-back style",
       [](DyingWorld& w) {
         w.change_context([](eb::BehaviorContextRuntime& context) { context.active_style.style = eb::InitializerFailureFallback{}; });
       },
       Err::CurrentBehaviorDescriptorStyleMismatch},
      {"the dying class already",
       [](DyingWorld& w) {
         // Selects class 12 with that program's own initial style but leaves the dying bit clear,
         // so the death gets past the already-dying exit and is refused for the class.
         w.change_context([](eb::BehaviorContextRuntime& context) {
           const eb::BehaviorProgram& dying = *eb::audited_behavior_program(12);
           context = *eb::BehaviorContextRuntime::reselect_audited_type_default(
               context, dying, dying.initial_style_table_index_raw, dying.initial_style);
         });
       },
       Err::CurrentBehaviorClassNotAuthoredForType47},
      {"a style with a death routine",
       [](DyingWorld& w) {
         w.change_context([](eb::BehaviorContextRuntime& context) {
           // std::get throws if the active style is the fallback alternative, so this edit relies
           // on the gunner being born with an ordinary style.
           std::get<eb::BehaviorStyle>(context.active_style.style).death_callback_address = 0x401000;
         });
       },
       Err::CurrentBehaviorDeathCallbackPolicy},
      // A gunner that took something in its guard radius is mid-chase (style
      // 1): its death is refused whatever it chases, the person its mask
      // meets included, and it is left chasing.
      {"handed over to chasing a person",
       [](DyingWorld& w) {
         // The handoff's own result is checked here, so that the refusal below is known to come
         // from a chasing gunner and not from a handoff that did not take place.
         EXPECT_EQ(intro2_type47::apply_type47_guard_pursuing_handoff(w.level_one_gunner(), w.metadata, 3),
                   intro2_type47::HANDOFF_PUBLISHED);
       },
       Err::CurrentBehaviorDescriptorStyleMismatch},
      {"a chase in Primary",
       [](DyingWorld& w) {
         // Only the task changes; the behaviour context still says Guard Location. The slot is
         // filled, so the error is a family mismatch and not a missing task.
         w.gunner().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary,
             actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(ChaseTargetTaskState{}));
       },
       Err::TaskFamilyMismatch},
      {"its walk already being visited",
       [](DyingWorld& w) {
         // Opening the callback window marks the Primary task as being visited. The task keeps its
         // slot and family, and only its wrapper state causes the refusal.
         auto& tasks = w.gunner().actor_tasks;
         tasks.open_callback_window(*tasks.task_in_slot(ActorTaskSlot::Primary));
       },
       Err::TaskWrapperNotRunnable},
  };
  for (const Case& c : cases) {
    DyingWorld w;
    c.set_up(w);
    // Read after set_up, so draws taken while building the world or the case do not count against
    // the death.
    const std::uint32_t random = w.fx.random.state;
    const Entity* before = w.store.find_entity(GUNNER);
    // A full copy is needed because `before` points at the live entity and would show any change
    // the call made. It stays empty for the case that removes the gunner.
    const std::optional<Entity> kept = before ? std::optional<Entity>(*before) : std::nullopt;
    const Type47DeathResult death = publish_fresh_level_one_type47_standard_death(w.store, GUNNER, w.metadata, w.fx);
    if (const auto* error = std::get_if<Err>(&c.expected)) {
      ASSERT_FALSE(death) << c.name;
      EXPECT_EQ(death.error().error, *error) << c.name << ": " << debug_text(death.error());
    } else {
      ASSERT_TRUE(death) << c.name << ": " << debug_text(death.error());
      const bool dying = std::holds_alternative<AlreadyDyingNoOp>(*death);
      // Compares the text, as plain equality on two const char pointers would compare addresses.
      // Everything other than AlreadyDyingNoOp is labelled remote-owned here, so the next check
      // rules out a published death.
      EXPECT_STREQ(dying ? "AlreadyDyingNoOp" : "RemoteOwnedNoOp", std::get<const char*>(c.expected)) << c.name;
      EXPECT_FALSE(std::holds_alternative<Type47DyingPublished>(*death)) << c.name;
    }
    // An unchanged state shows that no speed was drawn: a refused or no-op death must not shift
    // the random sequence for whatever draws next.
    EXPECT_EQ(w.fx.random.state, random) << c.name;
    EXPECT_TRUE(w.fx.events.empty()) << c.name;
    if (kept) {
      EXPECT_EQ(w.gunner().health_state, kept->health_state) << c.name;
      for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
        // Compares which task each slot names, so a task that was retired or replaced shows up
        // even when its slot is filled again.
        EXPECT_EQ(w.gunner().actor_tasks.task_in_slot(slot), kept->actor_tasks.task_in_slot(slot)) << c.name;
      }
      EXPECT_EQ(w.gunner().behavior_context, kept->behavior_context) << c.name;
    }
  }
}

// The lethal hit goes through the standard death: the checked damage's
// continuation is the shipped death.
TEST(Type47Death, ALethalHitPublishesTheStandardDeath) {
  DyingWorld w;
  w.gunner().damage_profile = std::array<std::uint32_t, 14>{0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 256, 256};
  w.gunner().shield_state = decltype(w.gunner().shield_state)::known(30);
  // With 30 of shield and 60 of health, the one hit has to use up both for the checks at the end
  // to find 0 in each.
  w.gunner().health_state = decltype(w.gunner().health_state)::known(60);
  w.gunner().state_flags.value |= 0x8000;
  // States that there is known to be no hit sound, which is different from leaving the value
  // unknown.
  w.gunner().checked_hit.accepted_hit_sound = decltype(w.gunner().checked_hit.accepted_hit_sound)::known(std::nullopt);
  ShippedType47StandardDeath death;
  const Type47DamageRecord hit{.packet = {{1, 1}, {100, 0}}, .source_type = 9, .hit_stamp = 5, .particle_callback = false};
  // The damage code gets the death as a handler and calls it in its lethal step, so the test never
  // publishes the death itself. Class 12 at the end shows that the real transaction ran and that
  // health was not merely set to 0.
  const auto outcome = apply_type47_checked_damage_after_c690(w.store, w.fx, GUNNER, hit, death);
  const auto* lethal = std::get_if<checked::Lethal>(&outcome);
  ASSERT_NE(lethal, nullptr) << debug_text(outcome);
  EXPECT_EQ(lethal->standard_death.entity_id, GUNNER);
  EXPECT_EQ(*w.gunner().health_state.known_value(), 0u);
  EXPECT_EQ(*w.gunner().shield_state.known_value(), 0u);
  EXPECT_EQ(w.class_now(), 12u);
}

}  // namespace
}  // namespace qel_game::ordinary_type47::death_test
