#include "qel_game/families/player_craft/player_active_contact.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/common/pair_grid.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/families/intro2_type66/death.hpp"
#include "qel_game/families/intro2_type66/native.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/common/single_type_death.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/world_fx/raw_units.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/active_pair_world.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/hive_entity.hpp"
#include "testkit/gun_turret_fixture.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/main_base_world.hpp"
#include "testkit/rolling_boulder_world.hpp"
#include "testkit/working_factory_world.hpp"
#include "testkit/intro2_type17_type.hpp"
#include "testkit/person_world.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/text_file.hpp"
#include "testkit/type47_type.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::native_actor_capture {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;

template <F family>
void give_primary(entity::Entity& e) {
  e.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<family>());
}

// A type-47 gunner standing at spawn `spawn` with the opening world's aim
// runtime of that cohort, and no construction record.
void opening_world_gunner(entity::Entity& e, std::uint64_t spawn) {
  const std::uint16_t model = shared_type47::TYPE47_MODEL;
  e.model_slots = {model, model, model, model};
  e.active_model = model;
  e.authored_spawn_index = spawn;
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      entity_behavior::BehaviorContextRuntime{});
  e.sub_d_allocation = entity::SubDAllocation{};
  e.type47_aim =
      shared_type47::from_authenticated_intro2_metadata(testkit::type47_metadata(), static_cast<std::uint8_t>(spawn));
}

// Which bodies a pair may change only through their family's owner: by type
// and primary task, by a carried runtime, and the dying.
TEST(NativeActorCapture, WhichBodiesNeedTheirOwnersCustody) {
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*dress)(entity::Entity&);
    bool custody;
  };
  const Case cases[] = {
      {"a plain body", 8, [](entity::Entity&) {}, false},
      {"a defender ball striking", 63, give_primary<F::DefenderBall>, true},
      {"a defender ball's type without its task", 63, [](entity::Entity&) {}, false},
      {"the defender ball's task on another type", 64, give_primary<F::DefenderBall>, false},
      {"a drone tumbling", 64, give_primary<F::TumbleOutOfSky>, true},
      {"a drone defending", 64, give_primary<F::DefenderDrone>, true},
      {"a queen", 110, give_primary<F::Queen>, true},
      {"an entity weapon", 2, [](entity::Entity& e) { e.entity_weapon.emplace(); }, true},
      {"a flyer", 5, [](entity::Entity& e) { e.flyer.emplace(); }, true},
      {"a type-10 family actor", 29, [](entity::Entity& e) { e.type10_family.emplace(); }, true},
      {"a type-13 gunner", 13, [](entity::Entity& e) { e.type13_gunner.emplace().tag = 0; }, true},
      {"an empty type-13 gunner record", 13, [](entity::Entity& e) { e.type13_gunner.emplace().tag = 14; }, false},
      {"a fish", 25, [](entity::Entity& e) { e.fish_runtime.emplace(); }, true},
      {"a worker", 8, [](entity::Entity& e) { e.intro2_type8_runtime.emplace(); }, true},
      {"a four-choice person", 86, [](entity::Entity& e) { e.type86_runtime.emplace(); }, true},
      {"a type-123 person", 123, [](entity::Entity& e) { e.type123_runtime.emplace(); }, true},
      {"a type-43 searcher", 43, [](entity::Entity& e) { e.type43_runtime.emplace(); }, true},
      {"a type-35 searcher, which keeps the same block", 35, [](entity::Entity& e) { e.type43_runtime.emplace(); },
       true},
      {"an opening-world gunner of its cohort", 47, [](entity::Entity& e) { opening_world_gunner(e, 7); }, true},
      {"a first-world gunner, of no cohort the check knows", 47,
       [](entity::Entity& e) { opening_world_gunner(e, 12); }, false},
      {"a hive is its own counterpart's business", 67, [](entity::Entity& e) { e.hive.emplace(); }, false},
      {"any body in its common dying", 8, give_primary<F::CommonDying>, true},
      {"a factory in production", 66, [](entity::Entity& e) { e.factory_production.emplace(); }, true},
      {"a born flyer", 5, [](entity::Entity& e) { e.flyer_body.emplace(); }, true},
      {"a type-57 actor", 57, [](entity::Entity& e) { e.type57.emplace(); }, true},
      {"an opening-world type-17 actor", 17, [](entity::Entity& e) { e.intro2_type17_allocation.emplace(); }, true},
      {"a gun turret", 20, [](entity::Entity& e) { e.gun_turret.emplace(); }, true},
      {"a published gun turret", 20, [](entity::Entity& e) { e.gun_turret_allocation.emplace(); }, true},
      {"a fish's record", 25, [](entity::Entity& e) { e.fish.emplace(); }, true},
      {"a type-9 body", 9, [](entity::Entity& e) { e.type9_body.emplace(); }, true},
      {"a person's native receipt", 9, [](entity::Entity& e) { e.type9_native_receipt.emplace(); }, true},
      {"a person with its root selected", 9, [](entity::Entity& e) { e.type9_selected_runtime_kind.emplace(); }, true},
      {"a person born in play", 9, [](entity::Entity& e) { e.intro2_type9_birth.emplace(); }, true},
      {"a natively built type-47 guard", 47, [](entity::Entity& e) { e.native_type47_construction.emplace(); }, true},
      {"a gunner's scheduler record", 47, [](entity::Entity& e) { e.gunner_scheduler.emplace(); }, true},
      {"a type-26 actor", 26, [](entity::Entity& e) { e.type26_runtime.emplace(); }, true},
  };
  for (const auto& c : cases) {
    entity::Entity e = testkit::stub_entity(7, c.type);
    c.dress(e);
    EXPECT_EQ(requires_body_custody(e), c.custody) << c.what;
    // The same of the body in a store, whose family word answers for its blocks.
    entity::EntityManager store;
    store.append_live_entity(std::move(e));
    EXPECT_EQ(requires_body_custody(store, store.entities().back()), c.custody) << c.what;
  }
}

// A record that puts a body in its owner's keeping by its presence alone,
// given to a body and taken from it.
struct KeepingRecord {
  const char* what;
  void (*give)(entity::Entity&);
  void (*take)(entity::Entity&);
};
template <auto Record>
constexpr KeepingRecord keeping_record(const char* what) {
  return {what, [](entity::Entity& e) { (e.*Record).emplace(); }, [](entity::Entity& e) { (e.*Record).reset(); }};
}

// A stored body's custody follows its family blocks as they come and go, and
// its neighbour's blocks are none of its business.
TEST(NativeActorCapture, AStoredBodysCustodyFollowsItsFamilyBlocks) {
  using E = entity::Entity;
  const KeepingRecord records[] = {
      keeping_record<&E::type31_runtime>("a type-31 block"),
      keeping_record<&E::entity_weapon>("an entity weapon"),
      keeping_record<&E::factory_production>("a factory's production"),
      keeping_record<&E::flyer>("a flyer record"),
      keeping_record<&E::flyer_body>("a born flyer's records"),
      keeping_record<&E::type10_family>("a type-10 family record"),
      keeping_record<&E::type57>("a type-57 record"),
      keeping_record<&E::intro2_type17_allocation>("a type-17 allocation"),
      keeping_record<&E::gun_turret>("a gun turret record"),
      keeping_record<&E::gun_turret_allocation>("a gun turret's allocation"),
      keeping_record<&E::fish>("a fish record"),
      keeping_record<&E::type9_body>("a type-9 body"),
      keeping_record<&E::type9_native_receipt>("a person's native receipt"),
      keeping_record<&E::type9_selected_runtime_kind>("a person's selected root"),
      keeping_record<&E::intro2_type9_birth>("a person's birth record"),
      keeping_record<&E::native_type47_construction>("a type-47 construction"),
      keeping_record<&E::gunner_scheduler>("a gunner's scheduler record"),
      keeping_record<&E::type26_runtime>("a type-26 block"),
  };
  for (const KeepingRecord& r : records) {
    entity::EntityManager store;
    store.append_live_entity(testkit::stub_entity(7, 31));
    store.append_live_entity(testkit::stub_entity(8, 31));
    entity::Entity& body = store.entities()[0];
    entity::Entity& neighbour = store.entities()[1];
    r.give(neighbour);
    EXPECT_FALSE(requires_body_custody(store, body)) << r.what;
    EXPECT_TRUE(requires_body_custody(store, neighbour)) << r.what;
    r.give(body);
    EXPECT_TRUE(requires_body_custody(store, body)) << r.what;
    r.take(body);
    r.take(neighbour);
    EXPECT_FALSE(requires_body_custody(store, body)) << r.what;
    EXPECT_FALSE(requires_body_custody(store, neighbour)) << r.what;
    // The whole record written over by a copy with the record, and back.
    entity::Entity with = body;
    r.give(with);
    const entity::Entity without = body;
    body = with;
    EXPECT_TRUE(requires_body_custody(store, body)) << r.what;
    body = without;
    EXPECT_FALSE(requires_body_custody(store, body)) << r.what;
  }
}

// A type-13 gunner's record keeps its body unless it stands empty, and its
// tag may change while the record stays: the stored body is answered by the
// tag it has now.
TEST(NativeActorCapture, AStoredGunnerIsKeptByItsRecordsTagAsItChanges) {
  entity::EntityManager store;
  store.append_live_entity(testkit::stub_entity(7, 13));
  entity::Entity& gunner = store.entities()[0];
  gunner.type13_gunner.emplace().tag = 14;
  EXPECT_FALSE(requires_body_custody(store, gunner));
  gunner.type13_gunner->tag = 0;
  EXPECT_TRUE(requires_body_custody(store, gunner));
  gunner.type13_gunner->tag = 14;
  EXPECT_FALSE(requires_body_custody(store, gunner));
  gunner.type13_gunner.reset();
  EXPECT_FALSE(requires_body_custody(store, gunner));
}

// A walker of types 16/128 needs custody while its record names its own live
// body of the record's type drawn with the walkers' model; types 58 and 94
// while their families' allocation checks vouch for them.
TEST(NativeActorCapture, WhichWalkersNeedTheirOwnersCustody) {
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*spoil)(entity::Entity&);
    bool custody;
  };
  const Case cases[] = {
      {"a born type 16", 16, [](entity::Entity&) {}, true},
      {"a born type 128", 128, [](entity::Entity&) {}, true},
      {"a type 16 without a lease or an opening seed (the record still names it)", 16,
       [](entity::Entity& e) { e.intro2_type16->lease.reset(); }, true},
      {"a type 16 whose record names another body", 16, [](entity::Entity& e) { e.intro2_type16->entity_id = 4; },
       false},
      {"a type 16 whose record says 128", 16, [](entity::Entity& e) { e.intro2_type16->row_is_128 = true; }, false},
      {"a type 16 that is not live", 16, [](entity::Entity& e) { e.live = 0; }, false},
      {"a type 128 drawn with another model", 128, [](entity::Entity& e) { e.model_slots[3] = 258; }, false},
      {"a born type 58", 58, [](entity::Entity&) {}, true},
      {"a type 58 its check refuses (another spawn)", 58, [](entity::Entity& e) { e.authored_spawn_index = 13; },
       false},
      {"a born type 94", 94, [](entity::Entity&) {}, true},
      {"a type 94 its check refuses (another spawn)", 94, [](entity::Entity& e) { e.authored_spawn_index = 13; },
       false},
  };
  for (const auto& c : cases) {
    testkit::WalkerWorld w;
    entity::Entity e = w.walker(3, c.type, 12);
    std::vector<qel_formats::anim_frames::AnimFrameRecord> no_furniture(6);
    const bool born = c.type == 58   ? intro2_type58::construction::publish_authored_type58(w.input(e), no_furniture,
                                                                                           w.random).has_value()
                      : c.type == 94 ? intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value()
                                     : intro2_type16::native::publish_authored_type16(w.input(e), w.random).has_value();
    ASSERT_TRUE(born) << c.what;
    c.spoil(e);
    EXPECT_EQ(requires_body_custody(e), c.custody) << c.what;
    entity::EntityManager store;
    store.append_live_entity(std::move(e));
    EXPECT_EQ(requires_body_custody(store, store.entities().back()), c.custody) << c.what;
  }
}

// Two plain actors touching, 7 (the subject) and 8, with the pair routine
// `routine` on 7's active style when one is given.
struct PlainPair : testkit::ActivePairWorld {
  static constexpr std::uint32_t S = 7, C = 8;
  static constexpr active_pair::ActivePairContact CONTACT{.penetration_raw = 40, .normal_q12 = {4096, 0, 0}};
  PlainPair() {
    admitted_actor(S, 1000);
    admitted_actor(C, 1300);
  }
  void routine(std::uint32_t r) {
    entity_behavior::BehaviorStyle style;
    style.frame_address = 0x4C0007;
    style.pair_contact_callback_address = r;
    (*store.find_entity(S)->behavior_context.known_value())->active_style.style = style;
  }
  std::expected<std::optional<NativeCaptorPairHold>, NativeCaptorPairBlock> hold(std::uint32_t candidate = C) {
    NativeCaptorPairContext context{store, cache, tasks, 40};
    return general_pair_hold(context, S, candidate, CONTACT);
  }
};

// Why a plain pair is held, owner by owner, subject first; a broken state
// word or a lost member blocks.
TEST(NativeActorCapture, WhyAPlainPairIsHeld) {
  using H = NativeCaptorPairHold;
  using Result = std::expected<std::optional<H>, std::string>;
  struct Case {
    const char* what;
    void (*dress)(PlainPair&);
    std::uint32_t candidate;
    Result expected;
  };
  const auto block = [](const char* text) { return Result{std::unexpected(std::string(text))}; };
  const Case cases[] = {
      {"a remote subject", [](PlainPair& w) { w.store.find_entity(PlainPair::S)->state_flags.value |= 1u << 31; },
       PlainPair::C, std::optional(H{.kind = H::Kind::RemoteBody})},
      {"a subject whose remote bit is not known",
       [](PlainPair& w) { w.store.find_entity(PlainPair::S)->state_flags.known_mask &= ~(1u << 31); }, PlainPair::C,
       block("Runtime(\"pair state bits\")")},
      {"a candidate that is gone", [](PlainPair&) {}, 99, block("Runtime(\"pair allocation\")")},
      {"a behaviour not known", [](PlainPair& w) { w.store.find_entity(PlainPair::S)->behavior_context = {}; },
       PlainPair::C, std::optional(H{.kind = H::Kind::UnresolvedBehavior, .entity_type = 8})},
      {"a hive's routine against a counterpart",
       [](PlainPair& w) {
         w.routine(0x4259F0);
         w.store.find_entity(PlainPair::C)->capability_flags = 1u << 13;
       },
       PlainPair::C, std::optional(H{.kind = H::Kind::UnportedBehavior, .entity_type = 8, .style = 0x4C0007})},
      {"a capture routine against a carriable body",
       [](PlainPair& w) {
         w.routine(0x40C910);
         w.store.find_entity(PlainPair::C)->capability_flags = 1u << 10;
       },
       PlainPair::C, std::optional(H{.kind = H::Kind::UnportedBehavior, .entity_type = 8, .style = 0x4C0007})},
      {"a capture routine against a dying carriable body",
       [](PlainPair& w) {
         w.routine(0x40C910);
         w.store.find_entity(PlainPair::C)->capability_flags = 1u << 10;
         w.store.find_entity(PlainPair::C)->state_flags.value |= 1u << 14;
       },
       PlainPair::C, std::optional(H{.kind = H::Kind::NoBodyOwner, .entity_type = 8})},
      {"two bodies nobody owns pushed apart", [](PlainPair&) {}, PlainPair::C,
       std::optional(H{.kind = H::Kind::NoBodyOwner, .entity_type = 8})},
  };
  for (const auto& c : cases) {
    PlainPair w;
    c.dress(w);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const auto out = w.hold(c.candidate);
    const Result got = out ? Result{*out} : Result{std::unexpected(out.error().debug())};
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << c.what << ": the hold changes nothing";
  }
}

// A captor the pair changed goes back to the scheduler under its family's
// fresh owner, in place of the one it had; what is no captor, or a captor
// whose family is not in the table, is refused and nothing is registered.
TEST(NativeActorCapture, AdoptingACaptorReplacesItsOwner) {
  using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
  using Block = NativeCaptorPairBlock;
  constexpr std::uint32_t CAPTOR = 3;
  constexpr std::uint32_t CAPTOR_TYPE = 18;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable without_families;
  struct Case {
    const char* what;
    std::uint32_t id;
    bool empty_table;
    std::optional<Block::Kind> refused;
  };
  const Case cases[] = {
      {"a born type-18 captor", CAPTOR, false, std::nullopt},
      {"nothing with the id", 99, false, Block::Kind::Capture},
      {"a type-18 captor without its family", CAPTOR, true, Block::Kind::GroundTask},
  };
  for (const auto& c : cases) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(CAPTOR, CAPTOR_TYPE, 4);
    ASSERT_TRUE(single_type_ground::publish_single_type(CAPTOR_TYPE, true, w.input(e), w.random)) << c.what;
    w.store.append_live_entity(std::move(e));
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    const auto out = c.empty_table ? adopt_captor(w.store, scheduler, c.id, without_families)
                                   : adopt_captor(w.store, scheduler, c.id);
    if (c.refused) {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().kind, *c.refused) << c.what << ": " << out.error().debug();
      EXPECT_TRUE(scheduler.owners.empty()) << c.what;
    } else {
      ASSERT_TRUE(out) << c.what << ": " << out.error().debug();
      ASSERT_EQ(scheduler.owners.size(), 1u) << c.what;
      EXPECT_EQ(scheduler.owners[0].family(), Family::NativeType18) << c.what;
      EXPECT_EQ(scheduler.owners[0].entity_id(), CAPTOR) << c.what;
    }
  }
}

// --- the plain pairs of two actors ---------------------------------------------

using Stage = NativeCaptorPairStage;

// Two actors of a type no family route names (44), neither of them the
// player, 300 raw units apart, so that their spheres touch: the subject 7
// and the candidate 8 after it in the store.
struct TwoActors : testkit::ActivePairWorld {
  static constexpr std::uint32_t S = 7, C = 8;
  static constexpr std::uint32_t PLAIN_TYPE = 44;
  // A type-31 family member, whose hits go through the frame's radial
  // services, which these pairs are not lent.
  static constexpr std::uint32_t HELD_TYPE = 31;
  testkit::RecordingDeathPublishers deaths;
  // A family that keeps type-44 actors, whose owners stand at their boundary.
  testkit::StubFamilies families;
  TwoActors() {
    admitted_actor(S, 1000).entity_type = PLAIN_TYPE;
    admitted_actor(C, 1300).entity_type = PLAIN_TYPE;
    families.add(specialized_actor_task_production::SpecializedActorTaskFamily::NativeType30, {PLAIN_TYPE, HELD_TYPE});
  }
  entity::Entity& s() { return *store.find_entity(S); }
  entity::Entity& c() { return *store.find_entity(C); }
  // Both bodies kept by the family (their fish record makes them a family's
  // body, the family's owner stands at its boundary), so that the pair may move them.
  void kept() {
    for (std::uint32_t id : {S, C}) {
      store.find_entity(id)->fish_runtime.emplace();
      tasks.owners.push_back(testkit::stub_owner(specialized_actor_task_production::SpecializedActorTaskFamily::NativeType30,
                                                 id, store.actor_lease(id)));
    }
  }
  NativeCaptorPairContext context() {
    return {.store = store,
            .cache = cache,
            .scheduler = tasks,
            .tick = 40,
            .fx = &fx,
            .deaths = &deaths,
            .plain_pairs = true,
            .table = &families.table};
  }
  NativeCaptorPairOutcome resolve(std::uint32_t subject = S) {
    auto c = context();
    return resolve_native_captor_active_contacts_with_playing(c, subject, nullptr, 2);
  }
};

std::vector<Stage::Kind> kinds(const NativeCaptorPairVisit& v) {
  std::vector<Stage::Kind> out;
  for (const auto& stage : v.stages) out.push_back(stage.kind);
  return out;
}

// Two actors that touch without the player: kept bodies are pushed apart and
// hurt each other; a body nobody keeps holds the pair; the special pairs and
// those a carriable guard keeps apart are left to their own steps; a hit with
// no route holds the pair before its components or anything else change it.
TEST(NativeActorPlainPairs, TwoActorsThatTouch) {
  using K = Stage::Kind;
  using Outcome = NativeCaptorPairOutcome;
  struct Case {
    const char* what;
    void (*dress)(TwoActors&);
    Outcome::Kind kind;
    std::size_t visits;
    std::vector<K> stages;  // of the one visit
    bool moved;
    std::string block;  // the debug form of a block
  };
  const std::vector<K> resolved{K::Behavior,  K::Behavior,  K::Component, K::Component, K::Component,
                                K::Component, K::Component, K::Component, K::Physical};
  const Case cases[] = {
      {"kept bodies", [](TwoActors& w) { w.kept(); }, Outcome::Kind::Resolved, 1, resolved, true, ""},
      {"a body nobody keeps", [](TwoActors&) {}, Outcome::Kind::Resolved, 1, {K::Held}, false, ""},
      {"two people", [](TwoActors& w) {
         w.kept();
         for (auto* e : {&w.s(), &w.c()}) {
           e->entity_type = 9;
           e->type9_body.emplace();
         }
       },
       Outcome::Kind::Resolved, 0, {}, false, ""},
      {"a weapon", [](TwoActors& w) {
         w.kept();
         w.c().entity_weapon.emplace();
       },
       Outcome::Kind::Resolved, 0, {}, false, ""},
      {"a carriable guard against a carriable body", [](TwoActors& w) {
         w.kept();
         entity_behavior::BehaviorStyle style;
         style.frame_address = 0x4C0007;
         style.pair_contact_callback_address = entity_pair_callbacks::pair_routine::CARRIABLE_A_GUARD;
         (*w.s().behavior_context.known_value())->active_style.style = style;
         w.c().capability_flags = 1u << 10;
       },
       Outcome::Kind::Resolved, 0, {}, false, ""},
      {"a hit on a type the pass has no route for", [](TwoActors& w) {
         w.kept();
         w.c().entity_type = TwoActors::HELD_TYPE;
         w.c().velocity[0] = -12.0f;  // the meeting deals a hit
       },
       Outcome::Kind::Resolved, 1, {K::Held}, false, ""},
      {"a candidate run by another copy", [](TwoActors& w) {
         w.kept();
         w.c().state_flags.value |= 1u << 31;
       },
       Outcome::Kind::Resolved, 1, {K::Held}, false, ""},
  };
  for (const auto& c : cases) {
    TwoActors w;
    c.dress(w);
    const auto before_s = w.s().position;
    const auto before_c = w.c().position;
    const auto out = w.resolve();
    ASSERT_EQ(out.kind, c.kind) << c.what << ": " << out.debug();
    ASSERT_EQ(out.visits.size(), c.visits) << c.what << ": " << out.debug();
    if (c.visits == 1) {
      EXPECT_EQ(out.visits[0].candidate_id, TwoActors::C) << c.what;
      EXPECT_EQ(kinds(out.visits[0]), c.stages) << c.what << ": " << out.debug();
    }
    const bool moved = w.s().position != before_s || w.c().position != before_c;
    EXPECT_EQ(moved, c.moved) << c.what;
    if (c.moved) {
      EXPECT_LT(w.s().position[0], before_s[0]) << c.what << ": the subject is pushed back";
      EXPECT_GT(w.c().position[0], before_c[0]) << c.what << ": the candidate is pushed on";
    }
    if (c.kind == Outcome::Kind::Blocked) {
      ASSERT_TRUE(out.reason) << c.what;
      EXPECT_EQ(out.reason->debug(), c.block) << c.what;
      EXPECT_FALSE(out.committed_prefix) << c.what << ": the refusal comes before the first change";
    }
  }
}

// A resting boulder another actor touches rolls again, under a fresh owner of
// its own that the scheduler keeps from then on; a rolling one goes on as it
// was. Either way the pair is resolved and both are pushed apart.
TEST(NativeActorPlainPairs, ATouchedRestingBoulderRollsAgainUnderItsOwnOwner) {
  namespace rb = rolling_boulder;
  using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
  for (const bool resting : {true, false}) {
    SCOPED_TRACE(resting ? "a resting boulder" : "a rolling boulder");
    TwoActors w;
    w.sphere_model(rb::boulder_model(0), 256);
    entity::Entity& s = w.s();
    entity::Entity boulder = testkit::published_rolling_boulder(w.store, TwoActors::S, 0, {1000, 320, 5000});
    boulder.live = 1;
    boulder.mass = s.mass;
    boulder.damage_profile = s.damage_profile;
    boulder.health_state = s.health_state;
    boulder.pair_callbacks = s.pair_callbacks;
    boulder.state_flags.value |= s.state_flags.value;
    s = std::move(boulder);
    if (resting) {
      ASSERT_TRUE(rb::switch_style(s, rb::RollingBoulderStyle::Resting));
    }
    w.families.table.install(*specialized_actor_task_production::shipped_family_table().find(Family::RollingBoulder));
    w.tasks.register_rolling_boulder(*rb::adopt(w.store, TwoActors::S));
    const RollingBoulderOwner before = *w.tasks.owners.front().get_if<Family::RollingBoulder>();
    // The actor it meets is a family's body, its owner at its boundary.
    w.c().fish_runtime.emplace();
    w.tasks.owners.push_back(testkit::stub_owner(Family::NativeType30, TwoActors::C, w.store.actor_lease(TwoActors::C)));
    const auto x_before = w.s().position[0];

    const auto out = w.resolve();
    ASSERT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Resolved) << out.debug();
    ASSERT_EQ(out.visits.size(), 1u) << out.debug();
    EXPECT_NE(kinds(out.visits[0]).front(), Stage::Kind::Held) << out.debug();
    EXPECT_LT(w.s().position[0], x_before) << "the boulder is pushed back";
    EXPECT_EQ(rb::current_style(w.s()), rb::RollingBoulderStyle::Rolling);
    const auto* owner = w.tasks.find_owner(TwoActors::S);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner->family(), Family::RollingBoulder);
    const RollingBoulderOwner& kept = *owner->get_if<Family::RollingBoulder>();
    EXPECT_EQ(kept == before, !resting) << "a woken boulder's owner is adopted afresh";
    EXPECT_EQ(kept, *rb::adopt(w.store, TwoActors::S));
  }
}

// A touching pair plays the subject type's pair sounds for the partners that
// ask for them (bit 2 the first, bit 3 the second, in that order), locally at
// the subject, before its behaviour runs; a sound id of 0 plays nothing. A
// subject whose type has no record refuses before anything changes.
TEST(NativeActorPlainPairs, ContactSoundsOfTheSubjectsType) {
  using K = Stage::Kind;
  struct Case {
    const char* what;
    std::uint32_t partner_bits;
    std::array<std::uint16_t, 2> ids;
    std::vector<std::uint16_t> played;
  };
  const Case cases[] = {
      {"a partner that asks for none", 0, {21, 22}, {}},
      {"bit 2: the first", 1u << 2, {21, 22}, {21}},
      {"bit 3: the second", 1u << 3, {21, 22}, {22}},
      {"both, the first before the second", (1u << 2) | (1u << 3), {21, 22}, {21, 22}},
      {"a silent first sound", (1u << 2) | (1u << 3), {0, 22}, {22}},
      {"a type without pair sounds", (1u << 2) | (1u << 3), {0, 0}, {}},
  };
  for (const auto& c : cases) {
    TwoActors w;
    w.kept();
    w.c().capability_flags |= c.partner_bits;
    w.store.type_metadata[TwoActors::PLAIN_TYPE].pair_contact_sound_ids = c.ids;
    // The candidate's own type sounds nothing: only the subject's type is read.
    w.store.type_metadata[TwoActors::PLAIN_TYPE + 1].pair_contact_sound_ids = {31, 32};
    w.c().entity_type = TwoActors::PLAIN_TYPE + 1;
    w.families.add(specialized_actor_task_production::SpecializedActorTaskFamily::NativeType30,
                   {TwoActors::PLAIN_TYPE, TwoActors::PLAIN_TYPE + 1});
    const std::uint64_t at = w.s().position_raw();
    w.fx.network_sends.emplace();
    const auto out = w.resolve();
    ASSERT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Resolved) << c.what << ": " << out.debug();
    ASSERT_EQ(out.visits.size(), 1u) << c.what;
    const auto& stages = out.visits[0].stages;
    std::vector<std::uint16_t> staged;
    for (std::size_t i = 0; i < stages.size() && stages[i].kind == K::Sound; ++i) {
      staged.push_back(static_cast<std::uint16_t>(stages[i].value));
    }
    EXPECT_EQ(staged, c.played) << c.what << ": the sounds come first: " << out.debug();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages[c.played.size()].kind, K::Behavior) << c.what;
    std::vector<std::uint16_t> queued;
    for (const auto& event : w.fx.events) {
      if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) {
        queued.push_back(static_cast<std::uint16_t>(sound->sound_id));
        EXPECT_EQ(sound->position, world_fx::world_point(at)) << c.what << ": at the subject as it met";
        EXPECT_EQ(sound->rate, world_fx::NORMAL_RATE) << c.what;
      }
    }
    EXPECT_EQ(queued, c.played) << c.what;
    EXPECT_TRUE(w.fx.network_sends->empty()) << c.what << ": not sent to peers";
  }

  // The sounds are the ones the subject's type record carries, as written.
  {
    TwoActors w;
    w.kept();
    w.c().capability_flags |= (1u << 2) | (1u << 3);
    testkit::CollisionSpec record;
    record.pair_contact_sounds(41, 42);
    w.store.type_metadata[TwoActors::PLAIN_TYPE].pair_contact_sound_ids =
        testkit::metadata_from_entry(record).pair_contact_sound_ids;
    const auto out = w.resolve();
    ASSERT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Resolved) << out.debug();
    std::vector<std::uint64_t> queued;
    for (const auto& event : w.fx.events) {
      if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) queued.push_back(sound->sound_id);
    }
    EXPECT_EQ(queued, (std::vector<std::uint64_t>{41, 42}));
  }

  // No record for the subject's type: the pair refuses, nothing queued or moved.
  TwoActors w;
  w.kept();
  w.c().capability_flags |= 1u << 2;
  w.store.type_metadata[TwoActors::PLAIN_TYPE].pair_contact_sound_ids = {21, 22};
  w.types().entries.resize(TwoActors::PLAIN_TYPE);
  const auto before_s = w.s().position;
  const auto before_c = w.c().position;
  const auto out = w.resolve();
  ASSERT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Blocked) << out.debug();
  ASSERT_TRUE(out.reason);
  EXPECT_EQ(out.reason->debug(), "Runtime(\"pair sound metadata\")");
  EXPECT_FALSE(out.committed_prefix);
  EXPECT_TRUE(w.fx.events.empty());
  EXPECT_EQ(w.s().position, before_s);
  EXPECT_EQ(w.c().position, before_c);
}

// The pair's damage cap reaches both bodies through their checked damage; a
// lethal one kills through the target's family death.
TEST(NativeActorPlainPairs, ThePairHitHurtsBothAndALethalOneKills) {
  TwoActors w;
  w.kept();
  w.c().velocity[0] = -12.0f;  // running into the subject
  w.c().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
  const auto out = w.resolve();
  ASSERT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Resolved) << out.debug();
  ASSERT_EQ(out.visits.size(), 1u);
  const Stage& physical = out.visits[0].stages.back();
  ASSERT_EQ(physical.kind, Stage::Kind::Physical);
  ASSERT_GT(physical.value, 0u) << "the pair meets with a damage cap";
  EXPECT_LT(*w.s().health_state.known_value(), 1000000u);
  ASSERT_EQ(w.deaths.calls.size(), 1u);
  EXPECT_EQ(w.deaths.calls[0].death, "common dying");
  EXPECT_EQ(w.deaths.calls[0].target, TwoActors::C);
}

// A gunner (type 47 or 71) a pair hit kills dies its common dying once its
// scheduler owner stands at a completed boundary; while the owner is busy the
// pair is held before anything changes.
TEST(NativeActorPlainPairs, APairHitOnAGunnerWaitsForItsOwnersBoundary) {
  using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
  using K = Stage::Kind;
  const struct {
    const char* what;
    std::uint32_t type;
    bool at_boundary;
  } cases[] = {{"a gunner at its boundary", 47, true},
               {"a type-71 gunner at its boundary", 71, true},
               {"a gunner whose owner is busy", 47, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoActors w;
    w.kept();
    w.c().entity_type = c.type;
    w.families.add(Family::Intro2Type47Scheduler, {c.type});
    w.tasks.owners.push_back(testkit::stub_owner(Family::Intro2Type47Scheduler, TwoActors::C, w.store.actor_lease(TwoActors::C)));
    if (!c.at_boundary) w.families[Family::Intro2Type47Scheduler].boundary[TwoActors::C] = false;
    w.c().velocity[0] = -12.0f;  // running into the subject
    w.c().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    const auto before = w.c().position;
    const auto out = w.resolve();
    ASSERT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Resolved) << out.debug();
    ASSERT_EQ(out.visits.size(), 1u) << out.debug();
    if (c.at_boundary) {
      EXPECT_EQ(out.visits[0].stages.back().kind, K::Physical) << out.debug();
      ASSERT_EQ(w.deaths.calls.size(), 1u);
      EXPECT_EQ(w.deaths.calls[0].death, "common dying");
      EXPECT_EQ(w.deaths.calls[0].target, TwoActors::C);
    } else {
      EXPECT_EQ(kinds(out.visits[0]), std::vector<K>{K::Held}) << out.debug();
      EXPECT_TRUE(w.deaths.calls.empty());
      EXPECT_EQ(w.c().position, before);
      EXPECT_EQ(w.c().health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1));
    }
  }
}

// A flyer killed by a pair hit dies the flying standard death as a pair runs
// it (in which types 13 and 14 explode), whatever its type.
TEST(NativeActorPlainPairs, APairKillOnAFlyerRunsItsFlyingStandardDeath) {
  for (const std::uint32_t type : {14u, 13u, 108u, 10u, 57u}) {
    SCOPED_TRACE(type);
    TwoActors w;
    w.kept();
    w.c().entity_type = type;
    w.c().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    NativeCaptorPairContext context = w.context();
    bool committed = false;
    const auto dealt = apply_pair_checked_damage(
        context, TwoActors::C, {.channel = 1, .amount = 100, .source_type = 108, .source_id = TwoActors::S}, committed);
    ASSERT_TRUE(dealt) << dealt.error().debug();
    ASSERT_EQ(w.deaths.calls.size(), 1u);
    EXPECT_EQ(w.deaths.calls[0].death, "flying pair");
    EXPECT_EQ(w.deaths.calls[0].target, TwoActors::C);
  }
}

// A fish killed by a pair hit, which the common dying does not take, dies
// its own family's death: the shared fish death, or for the exploding kinds
// the exploding death, which needs the pass's feedback record.
TEST(NativeActorPlainPairs, APairKillOnAFishRunsTheFishsOwnDeath) {
  const struct {
    std::uint32_t type;
    bool feedback;
    std::optional<std::string> death;  // none: refused
  } cases[] = {{22, true, "shared fish"}, {21, false, "shared fish"}, {19, true, "exploding fish"}, {19, false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << (c.feedback ? " with" : " without") << " a feedback record");
    TwoActors w;
    w.kept();
    w.c().entity_type = c.type;
    w.c().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    player_feedback::PlayerFeedbackRecord record;
    NativeCaptorPairContext context = w.context();
    context.feedback = c.feedback ? &record : nullptr;
    bool committed = false;
    const auto dealt = apply_pair_checked_damage(
        context, TwoActors::C, {.channel = 1, .amount = 100, .source_type = 22, .source_id = TwoActors::S}, committed);
    if (!c.death) {
      ASSERT_FALSE(dealt);
      EXPECT_TRUE(w.deaths.calls.empty());
      continue;
    }
    ASSERT_TRUE(dealt) << dealt.error().debug();
    ASSERT_EQ(w.deaths.calls.size(), 1u);
    EXPECT_EQ(w.deaths.calls[0].death, *c.death);
    EXPECT_EQ(w.deaths.calls[0].target, TwoActors::C);
  }
}

// A pair kill credited to the player raises the kill notice in the pass's
// record from the pass's tick on.
TEST(NativeActorPlainPairs, APairKillForThePlayerStartsTheKillNoticeAtThePassesTick) {
  TwoActors w;
  w.kept();
  w.c().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
  w.c().state_flags.value |= live_actor_checked_damage::PLAYER_KILL_STATE_BIT;
  player_feedback::PlayerFeedbackRecord record;
  NativeCaptorPairContext context = w.context();
  context.feedback = &record;
  bool committed = false;
  const auto dealt = apply_pair_checked_damage(
      context, TwoActors::C,
      {.channel = 1, .amount = 100, .source_type = entity::entity_type::PLAYER_CRAFT, .source_id = TwoActors::S},
      committed);
  ASSERT_TRUE(dealt) << dealt.error().debug();
  ASSERT_EQ(w.deaths.calls.size(), 1u);
  EXPECT_EQ(w.deaths.calls[0].death, "common dying");
  EXPECT_EQ(record.cues[1], (player_feedback::PlayerFeedbackCue{player_feedback::PLAYER_KILL_CUE_ID, 0, context.tick, 1}));
}

// A hive killed by a pair hit turns into a dying hive and raises its burst
// over its dying model's extent at the level's sea; a hive that cannot die so
// refuses with the initializer, and a burst that fails with the hive's damage.
TEST(NativeActorPlainPairs, ALethalPairHitOnAHiveRaisesItsDyingBurst) {
  constexpr std::uint32_t EXTENT = 0x123;
  const struct {
    const char* what;
    bool ready;
    std::optional<std::string> refusal;
    std::optional<std::string> block;
  } cases[] = {
      {"a hive ready to die", true, std::nullopt, std::nullopt},
      {"a hive without its dying models", false, std::nullopt, "Runtime(\"hive dying initializer\")"},
      {"a burst that fails", true, "no burst", "Runtime(\"hive checked damage\")"},
  };
  for (const auto& c : cases) {
    TwoActors w;
    entity::Entity& hive = w.c();
    entity::Entity ready = testkit::ready_hive_entity(TwoActors::C);
    hive.entity_type = ready.entity_type;
    hive.hive = ready.hive;
    hive.behavior_context = ready.behavior_context;
    // Its model pair: the live model shown, not yet dying.
    hive.state_flags.value = (hive.state_flags.value & ~0x6000u) | (ready.state_flags.value & 0x6000u);
    hive.state_flags.known_mask |= 0x6000u;
    hive.active_model = ready.active_model;
    hive.model_slots = ready.model_slots;
    if (!c.ready) hive.model_slots[1] = hive.model_slots[3] = std::nullopt;
    w.sphere_model(testkit::HIVE_DYING_MODEL, 256);
    testkit::change_cache_model(w.cache, testkit::HIVE_DYING_MODEL,
                                [](qel_formats::models::ModelEntry& m) { m.plane_info = EXTENT << 16; });
    w.deaths.refusal = c.refusal;
    auto context = w.context();
    bool committed = false;
    const auto dealt = apply_pair_checked_damage(
        context, TwoActors::C,
        {.channel = 1, .amount = 2000000, .source_type = TwoActors::PLAIN_TYPE, .source_id = TwoActors::S}, committed);
    if (c.block) {
      ASSERT_FALSE(dealt) << c.what;
      EXPECT_EQ(dealt.error().debug(), *c.block) << c.what;
      continue;
    }
    ASSERT_TRUE(dealt) << c.what << ": " << dealt.error().debug();
    EXPECT_EQ(w.c().active_model, testkit::HIVE_DYING_MODEL) << c.what;
    ASSERT_EQ(w.deaths.calls.size(), 1u) << c.what;
    EXPECT_EQ(w.deaths.calls[0].death, "hive burst") << c.what;
    EXPECT_EQ(w.deaths.burst_words, (std::vector<std::uint32_t>{testkit::HIVE_DYING_MODEL, EXTENT, 0})) << c.what;
  }
}

// A level of one ground type (see `GroundTypeLevel`) whose first actor, id
// 10, takes a pair hit: checked damage passes every channel through, and the
// frame's radial services are lent to the pass as the running game lends them.
struct NativeRouteLevel {
  static constexpr std::uint32_t ACTOR = 10;
  testkit::GroundTypeLevel level;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  testkit::RecordingDeathPublishers deaths;
  playing_radial_services::ShippedPlayingRadialServices services;
  explicit NativeRouteLevel(std::uint32_t type)
      : level(type, 1),
        services(scheduler, level.world.manager, level.world.world_fx, {}, nullptr, nullptr, &level.world.cache) {
    pass_through();
    scheduler.owners = level.owners;
  }
  // Every actor's state word known and its damage profile letting every
  // channel through.
  void pass_through() {
    std::array<std::uint32_t, 14> profile{};
    for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
    for (entity::Entity& e : store().entities()) {
      e.state_flags.known_mask = 0xFFFF'FFFFu;
      e.damage_profile = profile;
    }
  }
  entity::EntityManager& store() { return level.world.manager; }
  std::expected<void, NativeCaptorPairBlock> hit(std::uint32_t target, std::int32_t amount, bool lent = true) {
    NativeCaptorPairContext context{.store = store(),
                                    .cache = level.world.cache,
                                    .scheduler = scheduler,
                                    .tick = 40,
                                    .fx = &level.world.world_fx,
                                    .deaths = &deaths,
                                    .plain_pairs = true,
                                    .native_damage = lent ? &services : nullptr};
    bool committed = false;
    return apply_pair_checked_damage(context, target,
                                     {.channel = 1, .amount = amount, .source_type = 44, .source_id = 3}, committed);
  }
  std::size_t count_of(std::uint32_t type) {
    return static_cast<std::size_t>(
        std::ranges::count_if(store().entities(), [&](const entity::Entity& e) { return e.entity_type == type; }));
  }
};

// A lethal pair hit on a member of the type-31 or type-40 families goes
// through native checked damage with the scheduler's callbacks: a type-31 or
// type-40 actor splits by its standard death into eight type-105 or type-56
// children, a type-73 or type-109 actor by its lethal split into two of its
// own type; the scheduler takes the children on, and a standard death ends
// the dead actor's owner. A hit it lives through only hurts it.
TEST(NativeActorPlainPairs, ALethalPairHitOnATypeThirtyOneOrFortyFamilyMemberSplitsIt) {
  const struct {
    std::uint32_t type;
    std::uint32_t child;
    std::size_t children;
    bool split_modifier;
  } cases[] = {{31, 105, 8, false}, {40, 56, 8, false}, {73, 73, 2, true}, {109, 109, 2, true}};
  constexpr std::uint32_t ACTOR = NativeRouteLevel::ACTOR;
  for (const auto& c : cases) {
    for (const std::uint32_t health : {1u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << ", health " << health);
      NativeRouteLevel w(c.type);
      entity::Entity& actor = *w.store().find_entity(ACTOR);
      actor.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(health);
      // The level's construction gives types 73 and 109 the split modifier.
      ASSERT_EQ(actor.checked_hit.damage_modifier,
                entity::RetailOptional<std::uint32_t>::known(
                    c.split_modifier ? std::optional(live_actor_checked_damage::LETHAL_SPLIT_MODIFIER) : std::nullopt));
      // Past its first step, where the split gate lets the hit through.
      actor.scheduler_clock = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
      const std::size_t before = w.count_of(c.child);
      const auto dealt = w.hit(ACTOR, 100);
      ASSERT_TRUE(dealt) << dealt.error().debug();
      const entity::Entity& hit = *w.store().find_entity(ACTOR);
      EXPECT_TRUE(w.deaths.calls.empty()) << "not the common dying";
      if (health > 100) {
        EXPECT_EQ(*hit.health_state.known_value(), health - 100);
        EXPECT_EQ(hit.state_flags.value & 0x4000u, 0u) << "not dying";
        EXPECT_EQ(w.count_of(c.child), before);
        continue;
      }
      EXPECT_EQ(hit.state_flags.value & 0x4000u, 0x4000u) << "dying";
      EXPECT_EQ(w.count_of(c.child) - before, c.children);
      for (const entity::Entity& e : w.store().entities()) {
        if (e.entity_type != c.child || e.id == ACTOR) continue;
        EXPECT_TRUE(specialized_actor_task_production::find_entity_owners(w.scheduler.owners, e.id).first) << e.id;
      }
      if (!c.split_modifier) {
        EXPECT_FALSE(specialized_actor_task_production::find_entity_owners(w.scheduler.owners, ACTOR).first)
            << "the standard death ends the actor's owner";
      }
    }
  }
}

// What a lethal pair hit gives the rest of the family: a split child, which
// the scheduler's deaths do not take, dies its own death (a type-105 child
// quietly, a type-56 child by its standard death) and its owners end; a
// member whose state is not its own is no family member to the pass and
// dies the common dying; and a pass without the frame's radial services
// holds the hit.
TEST(NativeActorPlainPairs, ALethalPairHitOnTheRestOfTheFamilies) {
  constexpr const char* OWN_DEATH = "own death";
  constexpr const char* COMMON_DYING = "common dying";
  const struct {
    const char* what;
    std::uint32_t type;
    std::uint32_t child;  // 0: the hit is on the level's actor
    void (*dress)(entity::Entity&);
    bool lent;
    std::string end;  // OWN_DEATH, COMMON_DYING or the block
  } cases[] = {
      {"a type-105 child", 31, 105, [](entity::Entity&) {}, true, OWN_DEATH},
      {"a type-56 child", 40, 56, [](entity::Entity&) {}, true, OWN_DEATH},
      {"a type-31 actor whose lease is another's", 31, 0,
       [](entity::Entity& e) { e.type31_runtime->allocation_handle ^= 1ull << 32; }, true, COMMON_DYING},
      {"a type-40 actor whose block names another", 40, 0,
       [](entity::Entity& e) { e.type40_runtime->allocation_entity_id += 1; }, true, COMMON_DYING},
      {"a type-31 actor, the services not lent", 31, 0, [](entity::Entity&) {}, false,
       "Damage(\"family pair damage route\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NativeRouteLevel w(c.type);
    std::uint32_t target = NativeRouteLevel::ACTOR;
    if (c.child != 0) {
      w.store().find_entity(target)->health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
      ASSERT_TRUE(w.hit(target, 100));
      const auto child = std::ranges::find_if(w.store().entities(), [&](const entity::Entity& e) { return e.entity_type == c.child; });
      ASSERT_NE(child, w.store().entities().end());
      target = child->id;
      w.pass_through();
    }
    entity::Entity& victim = *w.store().find_entity(target);
    c.dress(victim);
    victim.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    const auto dealt = w.hit(target, 100, c.lent);
    if (c.end != OWN_DEATH && c.end != COMMON_DYING) {
      ASSERT_FALSE(dealt);
      EXPECT_EQ(dealt.error().debug(), c.end);
      continue;
    }
    ASSERT_TRUE(dealt) << dealt.error().debug();
    if (c.end == COMMON_DYING) {
      ASSERT_EQ(w.deaths.calls.size(), 1u);
      EXPECT_EQ(w.deaths.calls[0].death, "common dying");
      EXPECT_EQ(w.deaths.calls[0].target, target);
      continue;
    }
    EXPECT_TRUE(w.deaths.calls.empty()) << "not the common dying";
    const entity::Entity& dead = *w.store().find_entity(target);
    EXPECT_EQ(dead.state_flags.value & 0x4000u, 0x4000u) << "dying";
    EXPECT_TRUE(single_type_ground::death::destroy_pending(w.store(), target));
    EXPECT_FALSE(specialized_actor_task_production::find_entity_owners(w.scheduler.owners, target).first)
        << "its owners end with it";
  }
}

// A pair hit of `amount` from an actor of type 44 on `target` in a world of
// the campaign construction, whose families `scheduler` drives.
template <class World>
std::expected<void, NativeCaptorPairBlock> campaign_pair_hit(
    World& w, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t target,
    std::int32_t amount, bool& committed) {
  testkit::RecordingDeathPublishers deaths;
  NativeCaptorPairContext context{.store = w.manager,
                                  .cache = w.cache,
                                  .scheduler = scheduler,
                                  .tick = 40,
                                  .fx = &w.effects,
                                  .deaths = &deaths,
                                  .plain_pairs = true};
  return apply_pair_checked_damage(context, target, {.channel = 1, .amount = amount, .source_type = 44, .source_id = 3},
                                   committed);
}

// A lethal pair hit on the Main Base or a working factory runs its standard
// death, which republishes its graph: the scheduler drives it with the owner
// adopted from that graph, in place of the one it had. A factory's damage
// takes no lethal split: its split modifier refuses before anything changes.
TEST(NativeActorPlainPairs, ALethalPairHitOnTheMainBaseOrAFactoryRepublishesItsGraph) {
  using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
  {
    testkit::MainBaseWorld w;
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    w.base().state_flags.known_mask = 0xFFFF'FFFFu;
    scheduler.register_main_base(*main_base_runtime::live::adopt(w.manager, w.id));
    const auto before = *scheduler.owners[0].get_if<Family::MainBase>();
    bool committed = false;
    const auto dealt = campaign_pair_hit(w, scheduler, w.id, 2'000'000, committed);
    ASSERT_TRUE(dealt) << dealt.error().debug();
    EXPECT_EQ(*w.base().health_state.known_value(), main_base_runtime::DYING_HEALTH);
    EXPECT_EQ(w.base().base_factory_progression.clock_micros, 1);
    ASSERT_EQ(scheduler.owners.size(), 1u);
    const auto* owner = scheduler.owners[0].get_if<Family::MainBase>();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(*owner, main_base_runtime::live::adopt(w.manager, w.id));
    EXPECT_NE(owner->task_id, before.task_id);
  }
  const struct {
    const char* what;
    void (*dress)(entity::Entity&);
    std::string block;  // empty: the factory's standard death
  } factories[] = {
      {"a working factory", [](entity::Entity&) {}, ""},
      {"a factory with the split modifier",
       [](entity::Entity& e) {
         e.checked_hit.damage_modifier =
             entity::RetailOptional<std::uint32_t>::known(live_actor_checked_damage::LETHAL_SPLIT_MODIFIER);
       },
       "Damage(\"factory checked damage (phase Modifier): callback 0x416820\")"},
  };
  for (const auto& c : factories) {
    SCOPED_TRACE(c.what);
    testkit::WorkingFactoryWorld w({testkit::working_factory_spawn(4, 0x5000, 0x3C00)});
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    const std::uint32_t id = w.factory().id;
    scheduler.register_intro2_type66(*intro2_type66::adopt(w.manager, id));
    w.factory().state_flags.known_mask = 0xFFFF'FFFFu;
    c.dress(w.factory());
    const entity::Entity before = w.factory();
    bool committed = false;
    const auto dealt = campaign_pair_hit(w, scheduler, id, 2'000'000, committed);
    if (!c.block.empty()) {
      ASSERT_FALSE(dealt);
      EXPECT_EQ(dealt.error().debug(), c.block);
      EXPECT_FALSE(committed);
      EXPECT_EQ(w.factory(), before);
      continue;
    }
    ASSERT_TRUE(dealt) << dealt.error().debug();
    EXPECT_EQ(*w.factory().health_state.known_value(), static_cast<std::uint32_t>(intro2_type66::DYING_HEALTH));
    EXPECT_EQ(w.factory().factory_block->progressive_death_clock, 1);
    ASSERT_EQ(scheduler.owners.size(), 1u);
    const auto* owner = scheduler.owners[0].get_if<Family::Intro2Type66>();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->primary, *w.factory().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
  }
}

// A pair hit on an actor a peer owns goes to that peer as one damage record
// (the target, the damage through its profile, the source's type) and changes
// nothing here: no buffer, health, sound or death, nothing committed. A
// target whose ownership is not known refuses, sending nothing.
TEST(NativeActorPlainPairs, APairHitOnAnActorAPeerOwnsGoesToThePeer) {
  const struct {
    const char* what;
    std::int32_t amount;
    std::uint32_t buffer;
  } hits[] = {
      {"a hit it would live through", 300, 0},
      {"a lethal hit", 2000000, 0},
      {"a hit its buffer would take", 300, 500},
  };
  for (const auto& c : hits) {
    TwoActors w;
    w.kept();
    w.c().state_flags.value |= 1u << 31;
    w.c().shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(c.buffer);
    w.c().checked_hit.generic_hit_sound = entity::RetailOptional<std::uint16_t>::known(std::uint16_t{12});
    w.fx.network_sends.emplace();
    const entity::Entity before = w.c();
    auto context = w.context();
    bool committed = false;
    const auto dealt = apply_pair_checked_damage(
        context, TwoActors::C,
        {.channel = 1, .amount = c.amount, .source_type = TwoActors::PLAIN_TYPE, .source_id = TwoActors::S}, committed);
    ASSERT_TRUE(dealt) << c.what << ": " << dealt.error().debug();
    const auto sent = static_cast<std::uint16_t>(std::min(c.amount, 0xFFFF));
    EXPECT_EQ(*w.fx.network_sends,
              (std::vector<world_fx::NetworkSend>{world_fx::DamageSend{TwoActors::C, sent, TwoActors::PLAIN_TYPE}}))
        << c.what;
    EXPECT_EQ(w.c(), before) << c.what;
    EXPECT_TRUE(w.fx.events.empty()) << c.what << ": no hit sound";
    EXPECT_TRUE(w.deaths.calls.empty()) << c.what;
    EXPECT_FALSE(committed) << c.what;
  }

  TwoActors w;
  w.kept();
  w.c().state_flags.known_mask &= ~(1u << 31);
  w.fx.network_sends.emplace();
  const entity::Entity before = w.c();
  auto context = w.context();
  bool committed = false;
  const auto dealt = apply_pair_checked_damage(
      context, TwoActors::C, {.channel = 1, .amount = 300, .source_type = TwoActors::PLAIN_TYPE, .source_id = TwoActors::S},
      committed);
  ASSERT_FALSE(dealt);
  EXPECT_NE(dealt.error().debug().find("remote ownership"), std::string::npos) << dealt.error().debug();
  EXPECT_TRUE(w.fx.network_sends->empty());
  EXPECT_EQ(w.c(), before);
  EXPECT_FALSE(committed);
}

// A planned move of a body no family keeps refuses the response whole: the
// other body, which a family keeps, stays where it was as well.
TEST(NativeActorPlainPairs, APlannedMoveOfAnUnkeptBodyMovesNothing) {
  TwoActors w;
  w.s().fish_runtime.emplace();
  const auto before_s = w.s().position;
  bool committed = false;
  std::vector<Stage> stages;
  auto context = w.context();
  const auto out = physical(context, TwoActors::S, TwoActors::C, {.penetration_raw = 212, .normal_q12 = {-4096, 0, 0}},
                            committed, stages);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().debug(), "BodyCustody(8)");
  EXPECT_FALSE(committed);
  EXPECT_TRUE(stages.empty());
  EXPECT_EQ(w.s().position, before_s);
}

// Without the pairs of two actors asked for, as the running game has it, a
// touching pair of two kept bodies is neither visited nor moved.
TEST(NativeActorPlainPairs, LeftAloneUnlessAskedFor) {
  TwoActors w;
  w.kept();
  const auto before = w.c().position;
  auto context = w.context();
  context.plain_pairs = false;
  const auto out = resolve_native_captor_active_contacts_with_playing(context, TwoActors::S, nullptr, 2);
  EXPECT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Resolved);
  EXPECT_TRUE(out.visits.empty()) << out.debug();
  EXPECT_EQ(w.c().position, before);
}

// The walks that record their visits in a recycler's room record what the
// walks that ask the heap do: the room an outcome handed back holds nothing
// of it, whether the next walk's visits are shorter or longer.
TEST(NativeActorPlainPairs, TheRecycledRoomHoldsNothingOfTheOutcomeBefore) {
  const auto run = [](bool recycling) {
    PairVisitRecycler recycler;
    std::vector<std::string> outcomes;
    const auto resolve = [&](TwoActors& w) {
      auto context = w.context();
      if (recycling) context.recycler = &recycler;
      auto out = resolve_native_captor_active_contacts_with_playing(context, TwoActors::S, nullptr, 2);
      outcomes.push_back(out.debug());
      recycler.recycle(std::move(out.visits));
    };
    TwoActors resolved;  // a visit of many stages
    resolved.kept();
    resolve(resolved);
    TwoActors held;  // a visit of its hold alone
    resolve(held);
    TwoActors again;
    again.kept();
    resolve(again);
    return outcomes;
  };
  const auto fresh = run(false);
  EXPECT_EQ(run(true), fresh);
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_NE(fresh[0], fresh[1]);
  for (const std::string& out : fresh) EXPECT_NE(out.find("Resolved(1 visits"), std::string::npos) << out;
}

// A pair of two actors is visited once a frame, by its earlier member: the
// walk of every entity after the subject, and none before it.
TEST(NativeActorPlainPairs, APairIsVisitedByItsEarlierMember) {
  TwoActors w;
  w.kept();
  const auto later = w.resolve(TwoActors::C);
  EXPECT_EQ(later.kind, NativeCaptorPairOutcome::Kind::Resolved);
  EXPECT_TRUE(later.visits.empty()) << later.debug();
}

// With the store's grid bound, each walk passes over only the bodies that
// would come to nothing: every subject meets the same pairs in the same order
// as the walk over every body finds them. The grid is built before the world
// changes under it: a body removed (every later body's place shifts), and
// between two walks a far body moved into reach and one added; and the pairs
// across the lanes' wrap, with a body whose eligibility is unknown held far
// away.
TEST(NativeActorPlainPairs, TheGridLeavesEveryPairAsTheWalkFindsIt) {
  constexpr std::uint32_t FAR = 9, MOVED = 10, WRAP_A = 11, WRAP_B = 12, UNKNOWN = 13, ADDED = 14, TOUCHING = 15;
  const auto walk = [&](bool with_grid) {
    TwoActors w;
    w.kept();
    w.admitted_actor(FAR, 30000).entity_type = TwoActors::PLAIN_TYPE;
    w.admitted_actor(MOVED, 40000).entity_type = TwoActors::PLAIN_TYPE;
    w.admitted_actor(WRAP_A, 65400).entity_type = TwoActors::PLAIN_TYPE;
    w.admitted_actor(WRAP_B, 200).entity_type = TwoActors::PLAIN_TYPE;
    w.admitted_actor(UNKNOWN, 20000).state_flags.known_mask &= ~active_pair::pair_bit::CHECKED_DAMAGE;
    w.admitted_actor(TOUCHING, 1150).entity_type = TwoActors::PLAIN_TYPE;
    pair_grid::PairGrid grid;
    std::optional<pair_grid::GridPass> pass;
    if (with_grid) pass.emplace(grid, w.store, w.cache);
    const std::uint32_t gone[] = {FAR};
    w.store.remove_live_entity_ids(gone);
    std::vector<std::string> outcomes;
    std::size_t visits = 0;
    const auto resolve = [&](std::uint32_t id) {
      auto context = w.context();
      context.grid = with_grid ? &grid : nullptr;
      const auto out = resolve_native_captor_active_contacts_with_playing(context, id, nullptr, 2);
      visits += out.visits.size();
      outcomes.push_back(fmt::format("{}: {}", id, out.debug()));
    };
    resolve(TwoActors::S);
    // Between two walks, a far body comes into the next subject's reach and
    // one is added beside it.
    w.store.find_entity(MOVED)->set_position_raw(w.c().position_raw() + 150);
    w.admitted_actor(ADDED, 1400).entity_type = TwoActors::PLAIN_TYPE;
    for (const std::uint32_t id : {TwoActors::C, MOVED, WRAP_A, WRAP_B, UNKNOWN, TOUCHING, ADDED}) resolve(id);
    return std::pair{outcomes, visits};
  };
  const auto [every, every_visits] = walk(false);
  const auto [gridded, gridded_visits] = walk(true);
  EXPECT_EQ(gridded, every);
  // The scene is one to miss pairs in: the moved, added, wrapped and unknown
  // bodies each make a visit.
  EXPECT_GE(every_visits, 8u);
}

// Bodies of a small and a large radius: the grid names to a walk only the
// bodies within reach of the subject by their own models, and each walk meets
// the same pairs in the same order as the walk over every body. The bodies
// stand on the cells' edges, on one place, across the lanes' wrap, just out
// of reach; one is removed after the grid is built, and one whose dying model
// is the large one starts dying between two walks without moving.
TEST(NativeActorPlainPairs, TheGridNamesTheBodiesInReachByTheirOwnModels) {
  constexpr std::uint16_t SMALL = testkit::ActivePairWorld::SOURCE_MODEL;  // radius 256
  constexpr std::uint16_t LARGE = testkit::ActivePairWorld::CRAFT_MODEL;
  constexpr std::uint16_t LARGE_RADIUS = 900;
  enum class Kind { Small, Large, LargeWhenDying };
  struct Body {
    std::uint32_t id;
    std::uint16_t x;
    std::uint16_t z = 5000;
    Kind kind = Kind::Small;
  };
  struct Case {
    const char* what;
    std::vector<Body> bodies;  // in store order, the first the subject asked about
    std::vector<std::uint32_t> named;  // the bodies the grid names to the first's walk, in order
    std::optional<std::uint32_t> removed = std::nullopt;  // after the grid is built
    std::optional<std::uint32_t> dies = std::nullopt;     // after the first walk
  };
  const std::vector<Case> cases = {
      {"a small body in a large one's reach but out of its own is passed over",
       {{20, 1000}, {21, 1700}, {22, 2100, 5000, Kind::Large}, {23, 1400}},
       {22, 23}},
      {"the large body reaches across two small cells' edges",
       {{20, 1000, 5000, Kind::Large}, {21, 2047}, {22, 2049}, {23, 2200}, {24, 2150}},
       {21, 22, 24}},
      {"small bodies on either side of a cell's edge and on one place",
       {{20, 1023}, {21, 1024}, {22, 1023}, {23, 1536}, {24, 1535}},
       {21, 22, 24}},
      {"just out of reach and just in it, on both lanes",
       {{20, 3000, 3000}, {21, 3513, 3000}, {22, 3000, 3512}, {23, 3000, 2488}, {24, 2487, 3000}},
       {22, 23}},
      {"across the lanes' wrap",
       {{20, 65300, 65400, Kind::Large}, {21, 400, 65400}, {22, 65300, 300}, {23, 1200, 65400}},
       {21, 22}},
      {"a body removed after the grid was built",
       {{20, 1000}, {21, 1200}, {22, 1300}, {23, 1400, 5000, Kind::Large}},
       {21, 23},
       22},
      {"a body that starts dying takes its large model where it stands",
       {{20, 1000}, {21, 1800}, {22, 2000}, {23, 1050}, {24, 2600, 5000, Kind::LargeWhenDying}},
       {23},
       std::nullopt,
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto walk = [&](bool with_grid) {
      TwoActors w;
      w.sphere_model(LARGE, LARGE_RADIUS);
      std::vector<std::uint32_t> subjects{TwoActors::S, TwoActors::C};
      // The world's own pair stands far from the placements.
      w.s().set_position_raw(std::uint64_t{30000} | std::uint64_t{320} << 16 | std::uint64_t{30000} << 32);
      w.c().set_position_raw(std::uint64_t{30300} | std::uint64_t{320} << 16 | std::uint64_t{30000} << 32);
      for (const Body& b : c.bodies) {
        entity::Entity& e = w.admitted_actor(b.id, b.x);
        e.entity_type = TwoActors::PLAIN_TYPE;
        e.set_position_raw(std::uint64_t{b.x} | std::uint64_t{320} << 16 | std::uint64_t{b.z} << 32);
        if (b.kind == Kind::Large) e.model_slots = {LARGE, LARGE, LARGE, LARGE};
        if (b.kind == Kind::LargeWhenDying) e.model_slots = {SMALL, LARGE, SMALL, LARGE};
        subjects.push_back(b.id);
      }
      pair_grid::PairGrid grid;
      std::optional<pair_grid::GridPass> pass;
      if (with_grid) pass.emplace(grid, w.store, w.cache);
      if (c.removed) {
        const std::uint32_t gone[] = {*c.removed};
        w.store.remove_live_entity_ids(gone);
        std::erase(subjects, *c.removed);
      }
      std::vector<std::uint32_t> named;
      if (with_grid) {
        const entity::Entity& first = *w.store.find_entity(c.bodies.front().id);
        const auto at = static_cast<std::size_t>(&first - w.store.entities().data());
        const std::uint16_t radius = first.model_slots[0] == LARGE ? LARGE_RADIUS : 256;
        for (std::size_t from = at + 1;; ++from) {
          from = grid.next_near(from, first.position_raw(), radius);
          if (from >= w.store.entities().size()) break;
          named.push_back(w.store.entities()[from].id);
        }
      }
      std::vector<std::string> outcomes;
      std::size_t visits = 0;
      for (const std::uint32_t id : subjects) {
        auto context = w.context();
        context.grid = with_grid ? &grid : nullptr;
        const auto out = resolve_native_captor_active_contacts_with_playing(context, id, nullptr, 2);
        visits += out.visits.size();
        outcomes.push_back(fmt::format("{}: {}", id, out.debug()));
        if (c.dies && id == c.bodies.front().id) {
          w.store.find_entity(*c.dies)->state_flags.value |= active_pair::pair_bit::DYING;
        }
      }
      return std::tuple{outcomes, visits, named};
    };
    const auto [every, every_visits, unused] = walk(false);
    const auto [gridded, gridded_visits, named] = walk(true);
    EXPECT_EQ(gridded, every);
    EXPECT_EQ(named, c.named);
    EXPECT_GT(every_visits, 0u);
  }
}

// A walk's query, kept from call to call while its subject stands, meets the
// bodies moved since it began: one moved into the subject's reach is named
// before the body it named, and one moved in and out again is passed over.
TEST(NativeActorPlainPairs, TheGridsQueryMeetsTheBodiesMovedSinceItBegan) {
  TwoActors w;
  w.admitted_actor(20, 1000);
  w.admitted_actor(21, 9000);
  w.admitted_actor(22, 9400);
  w.admitted_actor(23, 1200);
  pair_grid::PairGrid grid;
  const pair_grid::GridPass pass(grid, w.store, w.cache);
  const auto position = [&](std::uint32_t id) {
    return static_cast<std::size_t>(w.store.find_entity(id) - w.store.entities().data());
  };
  const auto named = [&](std::size_t from) {
    const std::size_t next = grid.next_near(from, w.store.find_entity(20)->position_raw(), 256);
    return next < w.store.entities().size() ? std::optional(w.store.entities()[next].id.value()) : std::nullopt;
  };
  const std::uint64_t beside = w.store.find_entity(23)->position_raw() + 100;
  EXPECT_EQ(named(position(20) + 1), std::optional<std::uint32_t>(23));
  w.store.find_entity(22)->set_position_raw(beside);
  EXPECT_EQ(named(position(20) + 1), std::optional<std::uint32_t>(22));
  w.store.find_entity(21)->set_position_raw(beside);
  w.store.find_entity(22)->set_position_raw(beside + 20000);
  EXPECT_EQ(named(position(20) + 1), std::optional<std::uint32_t>(21));
  EXPECT_EQ(named(position(21) + 1), std::optional<std::uint32_t>(23));
}

// The bodies a query found in reach when it began are named by their places
// as built only while they stand there: one moved out of reach before the
// walk comes to it is passed over, and one moved back in is named again.
TEST(NativeActorPlainPairs, TheGridsQueryPassesOverTheBodiesMovedOutOfReach) {
  TwoActors w;
  w.admitted_actor(20, 1000);
  w.admitted_actor(21, 1100);
  w.admitted_actor(22, 1200);
  pair_grid::PairGrid grid;
  const pair_grid::GridPass pass(grid, w.store, w.cache);
  const entity::Entity& subject = *w.store.find_entity(20);
  const auto from = static_cast<std::size_t>(&subject - w.store.entities().data()) + 1;
  const auto named = [&] {
    const std::size_t next = grid.next_near(from, subject.position_raw(), 256);
    return next < w.store.entities().size() ? std::optional(w.store.entities()[next].id.value()) : std::nullopt;
  };
  const auto move_by = [&](std::uint32_t id, std::uint16_t dx) {
    entity::Entity& e = *w.store.find_entity(id);
    const auto x = static_cast<std::uint16_t>(e.position_raw() + dx);
    e.set_position_raw((e.position_raw() & ~std::uint64_t{0xFFFF}) | x);
  };
  EXPECT_EQ(named(), std::optional<std::uint32_t>(21));
  move_by(21, 20000);
  EXPECT_EQ(named(), std::optional<std::uint32_t>(22));
  move_by(22, 20000);
  EXPECT_EQ(named(), std::nullopt);
  move_by(21, static_cast<std::uint16_t>(-20000));
  EXPECT_EQ(named(), std::optional<std::uint32_t>(21));
}

// The grid meets the bodies moved since it was built wherever they stand in
// the store: in a long row of far bodies, those moved into the subject's
// reach on either side of the store's 64th and 4096th places are named in
// store order, from any place on, and one moved out again is passed over.
TEST(NativeActorPlainPairs, TheGridMeetsTheMovedBodiesWhereverTheyStandInTheStore) {
  TwoActors w;
  constexpr std::uint32_t SUBJECT = 20, FIRST = 100;
  constexpr std::size_t ROW = 4200;
  const auto place = [](std::uint64_t x, std::uint64_t z) { return x | std::uint64_t{320} << 16 | z << 32; };
  w.admitted_actor(SUBJECT, 0).set_position_raw(place(40000, 5000));
  for (std::size_t k = 0; k < ROW; ++k) {
    w.admitted_actor(static_cast<std::uint32_t>(FIRST + k), 0)
        .set_position_raw(place(2000 + (k % 60) * 1000, 10000 + (k / 60) * 700));
  }
  pair_grid::PairGrid grid;
  const pair_grid::GridPass pass(grid, w.store, w.cache);
  const auto position = [&](std::uint32_t id) {
    return static_cast<std::size_t>(w.store.find_entity(id) - w.store.entities().data());
  };
  const auto at_place = [&](std::size_t p) { return w.store.entities()[p].id.value(); };
  // The bodies named to the subject's walk from `from` on, as store places.
  const auto named = [&](std::size_t from) {
    std::vector<std::size_t> out;
    for (;; ++from) {
      from = grid.next_near(from, w.store.find_entity(SUBJECT)->position_raw(), 256);
      if (from >= w.store.entities().size()) return out;
      out.push_back(from);
    }
  };
  const auto move_beside = [&](std::size_t p, std::uint64_t dx) {
    w.store.find_entity(at_place(p))->set_position_raw(place(40000 + dx, 5000));
  };
  const std::size_t after = position(SUBJECT) + 1;
  ASSERT_EQ(position(FIRST), after);
  EXPECT_EQ(named(after), std::vector<std::size_t>{});
  move_beside(63, 100);
  move_beside(128, 200);
  move_beside(4100, 300);
  EXPECT_EQ(named(after), (std::vector<std::size_t>{63, 128, 4100}));
  move_beside(4096, 50);
  move_beside(64, 150);
  w.store.find_entity(at_place(128))->set_position_raw(place(40000, 30000));
  EXPECT_EQ(named(after), (std::vector<std::size_t>{63, 64, 4096, 4100}));
  EXPECT_EQ(named(65), (std::vector<std::size_t>{4096, 4100}));
  EXPECT_EQ(named(4097), (std::vector<std::size_t>{4100}));
}

// The grid a frame keeps from pass to pass lists the bodies moved afresh at
// each: a body moved in one pass and again, within the same cells, into the
// subject's reach in the next is named there.
TEST(NativeActorPlainPairs, EachPassOfTheGridListsItsOwnMoves) {
  TwoActors w;
  w.admitted_actor(20, 1000);
  w.admitted_actor(21, 9000);
  pair_grid::PairGrid grid;
  const auto move_to = [&](std::uint16_t x) {
    entity::Entity& e = *w.store.find_entity(21);
    e.set_position_raw((e.position_raw() & ~std::uint64_t{0xFFFF}) | x);
  };
  const auto named = [&] {
    const entity::Entity& subject = *w.store.find_entity(20);
    const auto at = static_cast<std::size_t>(&subject - w.store.entities().data());
    const std::size_t next = grid.next_near(at + 1, subject.position_raw(), 256);
    return next < w.store.entities().size() ? std::optional(w.store.entities()[next].id.value()) : std::nullopt;
  };
  {
    const pair_grid::GridPass pass(grid, w.store, w.cache);
    move_to(1900);  // out of reach
    EXPECT_EQ(named(), std::nullopt);
  }
  const pair_grid::GridPass pass(grid, w.store, w.cache);
  move_to(1100);
  EXPECT_EQ(named(), std::optional<std::uint32_t>(21));
}

// The grid a frame keeps from pass to pass reads the models' radii afresh at
// each: a body's model grown between two passes brings it into reach.
TEST(NativeActorPlainPairs, EachPassOfTheGridReadsTheModelsAgain) {
  constexpr std::uint16_t GROWN = testkit::ActivePairWorld::CRAFT_MODEL;
  TwoActors w;
  w.sphere_model(GROWN, 400);
  w.admitted_actor(20, 1000);
  w.admitted_actor(21, 1900).model_slots = {GROWN, GROWN, GROWN, GROWN};
  pair_grid::PairGrid grid;
  const auto named = [&] {
    const pair_grid::GridPass pass(grid, w.store, w.cache);
    const entity::Entity& subject = *w.store.find_entity(20);
    const auto at = static_cast<std::size_t>(&subject - w.store.entities().data());
    const std::size_t next = grid.next_near(at + 1, subject.position_raw(), 256);
    return next < w.store.entities().size() ? std::optional(w.store.entities()[next].id.value()) : std::nullopt;
  };
  EXPECT_EQ(named(), std::nullopt);
  w.sphere_model(GROWN, 700);
  EXPECT_EQ(named(), std::optional<std::uint32_t>(21));
}

}  // namespace
}  // namespace qel_game::native_actor_capture

namespace qel_game::player_active_contact::player_active_contact_test {

using Kind = PlayerActivePairError::Kind;
using testkit::ActivePairWorld;

constexpr std::uint32_t ACTOR = 7;

// The craft at raw x 1000 flying at 3000 raw units into an actor 400 raw units ahead.
struct Collision : ActivePairWorld {
  Collision() {
    craft(1000, 3000);
    admitted_actor(ACTOR, 1400);
  }
  std::expected<PlayerActivePairOutcome, PlayerActivePairError> resolve(std::uint32_t id = ACTOR) {
    auto w = pair_world();
    return resolve_player_active_pair(store, w, id);
  }
};

// The craft's pair pass runs only against actors this copy owns: one a peer
// owns fails the craft's behaviour, and nothing moves, is hurt or is sent.
TEST(PlayerActiveContact, AnActorAPeerOwnsIsNotResolvedHere) {
  Collision w;
  w.store.find_entity(ACTOR)->state_flags.value |= 1u << 31;
  w.fx.network_sends.emplace();
  const entity::Entity actor = *w.store.find_entity(ACTOR);
  const entity::Entity craft = *w.store.find_entity(ActivePairWorld::CRAFT);
  const auto out = w.resolve();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), PlayerActivePairError::of_core(active_pair::ActivePairError::callback(
                             ActivePairWorld::CRAFT, active_pair::ActivePairCallbackPhase::Behavior)))
      << out.error().debug();
  EXPECT_EQ(*w.store.find_entity(ACTOR), actor);
  EXPECT_EQ(*w.store.find_entity(ActivePairWorld::CRAFT), craft);
  EXPECT_TRUE(w.fx.network_sends->empty());
}

TEST(PlayerActiveContact, CraftFlyingIntoAnActorPushesItAway) {
  Collision w;
  const std::array<float, 3> before = w.store.find_entity(ACTOR)->position;
  const auto out = w.resolve();
  ASSERT_TRUE(out) << out.error().debug();
  EXPECT_EQ(out->end.kind, active_pair::ActivePairPassEnd::Kind::Completed);
  const entity::Entity& actor = *w.store.find_entity(ACTOR);
  EXPECT_GT(actor.position[0], before[0]);
  EXPECT_GT(actor.velocity[0], 0.0f);
  // Both took the pair damage; the hull record follows the craft.
  const auto health = static_cast<std::int32_t>(*w.store.find_entity(ActivePairWorld::CRAFT)->health_state.known_value());
  EXPECT_LT(health, 40000);
  EXPECT_EQ(w.hull.health, health);
  EXPECT_LT(*actor.health_state.known_value(), 1000000u);
}

// The resolutions fill the scratch lists of their world, or of the caller
// when it keeps its own; a later resolution uses the same room and finds the
// earlier one's lists emptied.
TEST(PlayerActiveContact, ResolutionsKeepTheirListsInTheScratch) {
  Collision w;
  auto world = w.pair_world();
  PlayerPairScratch kept;
  world.scratch = &kept;
  ASSERT_TRUE(resolve_player_active_pair(w.store, world, ACTOR));
  EXPECT_TRUE(world.own_scratch.snapshots.empty());
  ASSERT_EQ(kept.snapshots.size(), 2u);  // the craft and the actor
  ASSERT_EQ(kept.commit.candidates_before.size(), 1u);
  EXPECT_EQ(kept.commit.candidates_before[0].id, ACTOR);
  EXPECT_EQ(kept.pass.end.kind, active_pair::ActivePairPassEnd::Kind::Completed);
  ASSERT_EQ(kept.pass.dispositions.size(), 1u);
  const std::vector<std::uint32_t> strengths = kept.vibrations;
  const auto* snapshots = kept.snapshots.data();
  const auto* candidates = kept.pass.candidates.data();

  // Once more, the craft against its own id: no candidate, nothing resolved.
  ASSERT_TRUE(resolve_player_active_pair(w.store, world, ActivePairWorld::CRAFT));
  EXPECT_EQ(kept.snapshots.size(), 1u);
  EXPECT_EQ(kept.snapshots.data(), snapshots);
  EXPECT_TRUE(kept.pass.candidates.empty());
  EXPECT_TRUE(kept.commit.candidates_before.empty());
  EXPECT_TRUE(kept.pass.dispositions.empty());
  EXPECT_TRUE(kept.vibrations.empty());
  EXPECT_TRUE(kept.type_hits.empty());

  // And the actor again: the room of the first call.
  ASSERT_TRUE(resolve_player_active_pair(w.store, world, ACTOR));
  EXPECT_EQ(kept.snapshots.data(), snapshots);
  EXPECT_EQ(kept.pass.candidates.data(), candidates);
  EXPECT_EQ(kept.snapshots.size(), 2u);
  EXPECT_EQ(strengths.empty(), kept.vibrations.empty());
}

TEST(PlayerActiveContact, OwnIdGivesAnEmptyPass) {
  Collision w;
  const auto store_before = w.store.entities()[1];
  const auto out = w.resolve(ActivePairWorld::CRAFT);
  ASSERT_TRUE(out) << out.error().debug();
  EXPECT_EQ(out->end, (active_pair::ActivePairPassEnd{.kind = active_pair::ActivePairPassEnd::Kind::Completed}));
  EXPECT_EQ(w.store.entities()[1], store_before);
}

TEST(PlayerActiveContact, AnActorThatStaysOutOfThePairIsNotMet) {
  struct Case {
    const char* what;
    void (*keep_out)(Collision&);
  };
  const Case cases[] = {
      {"carried as cargo", [](Collision& w) { w.store.find_entity(ACTOR)->carrier_id = 50; }},
      {"pair callbacks not settled", [](Collision& w) { w.store.find_entity(ACTOR)->pair_callbacks.second_word = {}; }},
  };
  for (const auto& c : cases) {
    Collision w;
    c.keep_out(w);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const auto out = w.resolve();
    ASSERT_TRUE(out) << c.what << ": " << out.error().debug();
    EXPECT_EQ(out->end.kind, active_pair::ActivePairPassEnd::Kind::Completed) << c.what;
    EXPECT_EQ(out->end.visited, 0u) << c.what;
    EXPECT_EQ(w.store.entities()[1], before[1]) << c.what;
  }
}

TEST(PlayerActiveContact, CraftChecks) {
  struct Case {
    const char* what;
    void (*spoil)(Collision&);
    Kind error;
  };
  const Case cases[] = {
      {"no player", [](Collision& w) { w.store.player_id.reset(); }, Kind::PlayerMissing},
      {"not a craft", [](Collision& w) { w.store.find_entity(1)->entity_type = 45; }, Kind::PlayerWrongType},
      {"capability word", [](Collision& w) { w.store.find_entity(1)->capability_flags = 4; },
       Kind::PlayerCollisionProfileMismatch},
      {"model", [](Collision& w) { w.store.find_entity(1)->model_slots[0] = 42; }, Kind::PlayerCollisionProfileMismatch},
      {"dying slot", [](Collision& w) { w.store.find_entity(1)->state_flags.value |= 1u << 14; },
       Kind::PlayerCollisionProfileMismatch},
      {"mass", [](Collision& w) { w.store.find_entity(1)->mass = 201; }, Kind::PlayerCollisionProfileMismatch},
      {"profile", [](Collision& w) { (*w.store.find_entity(1)->damage_profile)[8] = 255; },
       Kind::PlayerCollisionProfileMismatch},
      {"hull health", [](Collision& w) { w.hull.health = 39999; }, Kind::PlayerHullStateMismatch},
      {"hull liveness", [](Collision& w) { w.hull.liveness = 1; }, Kind::PlayerHullStateMismatch},
      {"checked damage off", [](Collision& w) { w.store.find_entity(1)->state_flags.value &= ~0x8000u; },
       Kind::PlayerHullStateMismatch},
  };
  for (const auto& c : cases) {
    Collision w;
    c.spoil(w);
    const auto actor_before = *w.store.find_entity(ACTOR);
    const auto out = w.resolve();
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().kind, c.error) << c.what << ": " << out.error().debug();
    EXPECT_EQ(*w.store.find_entity(ACTOR), actor_before) << c.what;  // no pass ran
  }
}

// A commit planned against one world and applied to a world that changed.
struct PlannedCommit : Collision {
  PlayerPairCommit commit;
  PlannedCommit() {
    commit.topology = PlayerPairStoreTopology::of(store);
    commit.player_before = oriented_model_contact::active_pair_body_from_entity(*store.find_entity(CRAFT), cache);
    commit.player_after = commit.player_before;
    commit.candidates_before = {oriented_model_contact::active_pair_body_from_entity(*store.find_entity(ACTOR), cache)};
    commit.candidates_after = commit.candidates_before;
    commit.candidates_after[0].position_raw[0] += 100;
    commit.player_after.position_raw[0] -= 100;
  }
  std::expected<void, PlayerActivePairError> apply() {
    auto w = pair_world();
    return commit_player_active_pair_bodies(store, commit, w);
  }
};

TEST(PlayerActiveContact, RefusedCommitsWriteNothing) {
  struct Case {
    const char* what;
    void (*change)(PlannedCommit&);
    PlayerActivePairError error;
  };
  const Case cases[] = {
      {"an entity appended", [](PlannedCommit& w) { w.admitted_actor(9, 3000); },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"the actor moved since", [](PlannedCommit& w) { w.store.find_entity(ACTOR)->position.set(0, w.store.find_entity(ACTOR)->position[0] + 1.0f); },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"the actor listed twice",
       [](PlannedCommit& w) {
         w.commit.candidates_before.push_back(w.commit.candidates_before[0]);
         w.commit.candidates_after.push_back(w.commit.candidates_before[0]);
       },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"a lethal hit on an actor no family takes",
       [](PlannedCommit& w) {
         w.commit.pair_damage.push_back({ACTOR, 500, {.stage = 2}});
       },
       PlayerActivePairError::of_core({.kind = active_pair::ActivePairError::Kind::DeathDispatchRequired,
                                       .entity_id = ACTOR,
                                       .transition = {.stage = 2}})},
      {"the craft's hit beside a refused actor death",
       [](PlannedCommit& w) {
         w.commit.player_damage = {{ACTOR, 500}};
         w.commit.pair_damage.push_back({ACTOR, 500, {.stage = 2}});
       },
       PlayerActivePairError::of_core({.kind = active_pair::ActivePairError::Kind::DeathDispatchRequired,
                                       .entity_id = ACTOR,
                                       .transition = {.stage = 2}})},
      {"a boulder to wake", [](PlannedCommit& w) { w.commit.boulders_to_wake.push_back(ACTOR); },
       PlayerActivePairError::of(Kind::RollingBoulderPair, ACTOR)},
      {"a hit on the craft from a stranger",
       [](PlannedCommit& w) {
         w.commit.player_damage = {{99, 500}};
       },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"a craft whose health is not known after", [](PlannedCommit& w) { w.commit.player_after.runtime.health = {}; },
       PlayerActivePairError::of(Kind::PlayerHullStateMismatch)},
      {"a moved person whose owner cannot hand over its visit",
       [](PlannedCommit& w) { w.store.find_entity(ACTOR)->entity_type = 9; },
       PlayerActivePairError::of(Kind::TaskCustodyUnavailable, ACTOR)},
  };
  for (const auto& c : cases) {
    PlannedCommit w;
    c.change(w);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const auto hull_before = w.hull;
    const auto out = w.apply();
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what << ": " << out.error().debug();
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << c.what;
    EXPECT_EQ(w.hull, hull_before) << c.what;
  }
}

// What the preparation proved and the writing finds broken ends the run: an
// entity that vanished between the two halves of the commit.
TEST(PlayerActiveContact, AnEntityThatVanishedAfterThePreparationIsAFatalStop) {
  struct Case {
    const char* what;
    void (*plan)(PlannedCommit&);
    std::uint32_t vanishes;
    const char* stop;
  };
  const Case cases[] = {
      {"a moved actor", [](PlannedCommit&) {}, ACTOR, "validated active-pair entity disappeared before commit"},
      {"the craft taking its hit",
       [](PlannedCommit& w) {
         w.commit.player_damage = {{ACTOR, 500}};
       },
       ActivePairWorld::CRAFT, "authenticated subject allocation"},
  };
  for (const auto& c : cases) {
    PlannedCommit w;
    c.plan(w);
    auto world = w.pair_world();
    const auto prepared = prepare_player_active_pair_commit(w.store, w.commit, world);
    ASSERT_TRUE(prepared) << c.what << ": " << prepared.error().debug();
    const std::array ids{c.vanishes};
    w.store.remove_live_entity_ids(ids);
    try {
      (void)write_player_active_pair_commit(w.store, *prepared, world);
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_EQ(std::string(stop.what()), c.stop) << c.what;
    }
  }
}

// The commit of a pass in which the craft's hit killed `target`, taken from
// the world as it is now.
PlayerPairCommit lethal_pair_commit(const entity::EntityManager& store, const resource_cache::ResourceCache& cache,
                                    std::uint32_t target) {
  PlayerPairCommit commit;
  commit.topology = PlayerPairStoreTopology::of(store);
  commit.player_before =
      oriented_model_contact::active_pair_body_from_entity(*store.find_entity(ActivePairWorld::CRAFT), cache);
  commit.player_after = commit.player_before;
  commit.candidates_before = {oriented_model_contact::active_pair_body_from_entity(*store.find_entity(target), cache)};
  commit.candidates_after = commit.candidates_before;
  commit.candidates_after[0].runtime.pre_health_buffer = active_pair::RetailRuntimeValue<std::int32_t>::known(0);
  commit.pair_damage.push_back({target, 500, {.stage = 2}});
  return commit;
}

// A healthy craft that passes the commit's checks, added to another test
// world's store, and the commit's world over that world's cache and effects.
struct PairCraftBeside {
  specialized_actor_task_production::SpecializedActorTaskScheduler tasks;
  player_hit::PlayerHullState hull{};
  player_hit::PlayerScreenState screen;
  player_hit::PlayerHitContext hit;
  testkit::FixedDyingModels dying_models;
  testkit::RecordingHoldBodies holds;
  PlayerPairWorld world;
  PairCraftBeside(entity::EntityManager& store, const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx)
      : hit{hull, fx, screen, 500, false, std::nullopt},
        world{.cache = cache, .scheduler = tasks, .fx = fx, .hit = hit, .dying_models = dying_models, .holds = holds} {
    entity::Entity craft;
    craft.id = ActivePairWorld::CRAFT;
    craft.entity_type = CRAFT_TYPE;
    craft.model_slots = {ActivePairWorld::CRAFT_MODEL, 0, ActivePairWorld::CRAFT_MODEL, 0};
    craft.state_flags = {active_pair::pair_bit::CHECKED_DAMAGE, 0xFFFFFFFF};
    craft.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(40000);
    craft.shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    store.append_live_entity(craft);
    store.player_id = ActivePairWorld::CRAFT;
    hull.health = 40000;
  }
};

// The craft's lethal hit on an actor that dies its common dying.
struct CommonDyingPair {
  static constexpr std::uint32_t KILLED = testkit::CommonDyingWorld::ACTOR;
  testkit::CommonDyingWorld w;
  entity::EntityManager& store = w.store();
  PairCraftBeside craft{store, w.world.cache, w.world.world_fx};
  specialized_actor_task_production::SpecializedActorTaskScheduler& tasks = craft.tasks;
  PlayerPairWorld& world = craft.world;
  PlayerPairCommit commit;
  PlayerPairCommit& lethal_hit() {
    commit = lethal_pair_commit(store, w.world.cache, KILLED);
    return commit;
  }
};

TEST(PlayerActiveContact, ALethalPairHitKillsTheActorIntoItsCommonDying) {
  CommonDyingPair p;
  constexpr std::uint32_t KILLED = CommonDyingPair::KILLED;
  const auto done = commit_player_active_pair_bodies(p.store, p.lethal_hit(), p.world);
  ASSERT_TRUE(done) << done.error().debug();
  const entity::Entity& killed = *p.store.find_entity(KILLED);
  EXPECT_EQ(killed.state_flags.value & active_pair::pair_bit::DYING, active_pair::pair_bit::DYING);
  EXPECT_EQ(killed.health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_TRUE(p.tasks.has_owner(KILLED)) << "the scheduler keeps its dying owner";
}

// An actor that credits the player (state bit 24) and dies its common dying
// arms the kill cue as a checked damage's kill would; without a record to
// take it the kill is refused before anything is written.
TEST(PlayerActiveContact, ACommonDyingKillByTheCraftCreditsThePlayer) {
  constexpr std::uint32_t CREDIT = 1u << 24;
  {
    CommonDyingPair p;
    player_feedback::PlayerFeedbackRecord record;
    p.world.feedback = &record;
    p.store.find_entity(CommonDyingPair::KILLED)->state_flags.value |= CREDIT;
    const auto done = commit_player_active_pair_bodies(p.store, p.lethal_hit(), p.world);
    ASSERT_TRUE(done) << done.error().debug();
    EXPECT_TRUE(p.tasks.has_owner(CommonDyingPair::KILLED));
    EXPECT_EQ(record.one_shot_flags, player_feedback::PLAYER_KILL_CUE_GIVEN);
    EXPECT_EQ(record.cues[1], (player_feedback::PlayerFeedbackCue{player_feedback::PLAYER_KILL_CUE_ID, 0, 500, 1}));
  }
  CommonDyingPair p;
  p.store.find_entity(CommonDyingPair::KILLED)->state_flags.value |= CREDIT;
  const entity::Entity before = *p.store.find_entity(CommonDyingPair::KILLED);
  const auto done = commit_player_active_pair_bodies(p.store, p.lethal_hit(), p.world);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, Kind::Core) << done.error().debug();
  EXPECT_EQ(done.error().core.kind, active_pair::ActivePairError::Kind::DeathDispatchRequired);
  EXPECT_EQ(*p.store.find_entity(CommonDyingPair::KILLED), before);
  EXPECT_FALSE(p.tasks.has_owner(CommonDyingPair::KILLED));
}

// A type-17 actor the craft's pair hit kills dies as a captor, by its own
// checked damage: its body's collision state is not written from the pair.
struct Type17PairWorld : ActivePairWorld {
  static constexpr std::uint32_t TYPE17_ACTOR = 12;
  static constexpr std::uint64_t SPAWN = 9;
  testkit::RecordingDeathPublishers deaths;
  Type17PairWorld() {
    craft(100, 0);
    entity::Entity& e = admitted_actor(TYPE17_ACTOR, 400, 300);
    e.entity_type = 17;
    e.capability_flags = 8;
    e.creation_kind = 1;
    e.authored_spawn_index = SPAWN;
    e.model_slots = {intro2_type17::INTRO2_TYPE17_MODEL, intro2_type17::INTRO2_TYPE17_MODEL,
                     intro2_type17::INTRO2_TYPE17_MODEL, intro2_type17::INTRO2_TYPE17_MODEL};
    intro2_type17::Intro2Type17Record record;
    record.allocation = intro2_type17::Intro2Type17Allocation{.owner_id = TYPE17_ACTOR,
                                                              .second_id = TYPE17_ACTOR,
                                                              .spawn_index = SPAWN,
                                                              .model_slots = e.model_slots,
                                                              .lease = store.actor_lease(TYPE17_ACTOR)};
    e.intro2_type17 = record;
    e.intro2_type17_allocation = ActorLease{store.actor_lease(TYPE17_ACTOR), TYPE17_ACTOR};
    store.type_metadata[17] = testkit::intro2_type17_metadata();
  }
  PlayerPairCommit lethal_hit() { return lethal_pair_commit(store, cache, TYPE17_ACTOR); }
};

TEST(PlayerActiveContact, ALethalPairHitOnATypeSeventeenActorKillsItAsACaptor) {
  {
    Type17PairWorld w;
    PlayerPairWorld world = w.pair_world();
    world.deaths = &w.deaths;
    const PlayerPairCommit commit = w.lethal_hit();
    const auto done = commit_player_active_pair_bodies(w.store, commit, world);
    ASSERT_TRUE(done) << done.error().debug();
    EXPECT_EQ(w.deaths.calls, (std::vector<testkit::RecordingDeathPublishers::Call>{
                                  {"captor", Type17PairWorld::TYPE17_ACTOR, false}}));
    // Its health is what its own checked damage left: 300 less the hit's 500.
    const entity::Entity& killed = *w.store.find_entity(Type17PairWorld::TYPE17_ACTOR);
    EXPECT_EQ(killed.health_state,
              entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(300 - 500)));
  }
  const struct {
    const char* what;
    std::function<void(Type17PairWorld&, PlayerPairWorld&)> change;
  } refusals[] = {
      {"no deaths to run", [](Type17PairWorld&, PlayerPairWorld& world) { world.deaths = nullptr; }},
      {"an actor the capture does not know",
       [](Type17PairWorld& w, PlayerPairWorld&) {
         w.store.find_entity(Type17PairWorld::TYPE17_ACTOR)->intro2_type17->allocation->owner_id += 1;
       }},
      {"its type's row not its own",
       [](Type17PairWorld& w, PlayerPairWorld&) { w.store.type_metadata[17].mass += 1; }},
      // Its checked damage would stop before the death: refused before the
      // craft's part of the pair is written.
      {"a damage modifier its checked damage does not run",
       [](Type17PairWorld& w, PlayerPairWorld&) {
         w.store.find_entity(Type17PairWorld::TYPE17_ACTOR)->checked_hit.damage_modifier =
             entity::RetailOptional<std::uint32_t>::known(live_actor_checked_damage::LETHAL_SPLIT_MODIFIER);
       }},
      {"a damage modifier not known",
       [](Type17PairWorld& w, PlayerPairWorld&) {
         w.store.find_entity(Type17PairWorld::TYPE17_ACTOR)->checked_hit.damage_modifier = {};
       }},
      // Its death would refuse once its checked damage had written the
      // lower health: run ahead on copies, it refuses before anything is.
      {"a death that refuses after its checked damage",
       [](Type17PairWorld& w, PlayerPairWorld&) { w.deaths.refusal = "captor death refused"; }},
      {"deaths that cannot be run ahead", [](Type17PairWorld& w, PlayerPairWorld&) { w.deaths.rehearses = false; }},
  };
  for (const auto& c : refusals) {
    Type17PairWorld w;
    PlayerPairWorld world = w.pair_world();
    world.deaths = &w.deaths;
    c.change(w, world);
    // The craft moved in the pair: a refused commit leaves it where it was.
    PlayerPairCommit commit = w.lethal_hit();
    commit.player_after.position_raw[0] = static_cast<std::int16_t>(commit.player_after.position_raw[0] + 40);
    const entity::Entity before = *w.store.find_entity(Type17PairWorld::TYPE17_ACTOR);
    const entity::Entity craft_before = *w.store.find_entity(ActivePairWorld::CRAFT);
    const auto done = commit_player_active_pair_bodies(w.store, commit, world);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().kind, Kind::Type17PairDamage) << c.what;
    EXPECT_TRUE(w.deaths.calls.empty()) << c.what;
    const entity::Entity& after = *w.store.find_entity(Type17PairWorld::TYPE17_ACTOR);
    EXPECT_EQ(after.health_state, before.health_state) << c.what;
    EXPECT_EQ(after.state_flags, before.state_flags) << c.what;
    EXPECT_EQ(after.shield_state, before.shield_state) << c.what;
    EXPECT_EQ(*w.store.find_entity(ActivePairWorld::CRAFT), craft_before) << c.what;
  }
}

// The craft's kill of an actor that credits the player (state bit 24) arms
// the kill cue in the player's feedback record at the frame's clock, once:
// a cue already given stays as it was, an actor that does not credit the
// player leaves the record alone, and a kill that cannot give its cue (no
// record, or the credit bit not known) is refused before anything is written.
TEST(PlayerActiveContact, TheCraftsPairKillCreditsThePlayerOnce) {
  using player_feedback::PlayerFeedbackCue;
  using player_feedback::PlayerFeedbackRecord;
  constexpr std::uint32_t CREDIT = 1u << 24;
  constexpr std::uint32_t ID = Type17PairWorld::TYPE17_ACTOR;
  const PlayerFeedbackCue armed{player_feedback::PLAYER_KILL_CUE_ID, 0, 500, 1};
  const PlayerFeedbackRecord given{.cues = {PlayerFeedbackCue{}, PlayerFeedbackCue{229, 0, 7, 0}},
                                   .one_shot_flags = player_feedback::PLAYER_KILL_CUE_GIVEN};
  const struct {
    const char* what;
    bool credits;
    PlayerFeedbackRecord before;
    PlayerFeedbackRecord after;
  } kills[] = {
      {"a first kill arms the cue", true, {}, {.cues = {PlayerFeedbackCue{}, armed}, .one_shot_flags = 0x10}},
      {"a cue already given stays", true, given, given},
      {"an actor that does not credit the player", false, {}, {}},
  };
  for (const auto& c : kills) {
    Type17PairWorld w;
    PlayerFeedbackRecord record = c.before;
    PlayerPairWorld world = w.pair_world();
    world.deaths = &w.deaths;
    world.feedback = &record;
    entity::Entity& actor = *w.store.find_entity(ID);
    actor.state_flags.known_mask |= CREDIT;
    if (c.credits) actor.state_flags.value |= CREDIT;
    const auto done = commit_player_active_pair_bodies(w.store, w.lethal_hit(), world);
    ASSERT_TRUE(done) << c.what << ": " << done.error().debug();
    EXPECT_EQ(w.deaths.calls, (std::vector<testkit::RecordingDeathPublishers::Call>{{"captor", ID, true}})) << c.what;
    EXPECT_EQ(record, c.after) << c.what;

    // The dead actor, dying now, takes the next hit without dying again:
    // the kill counts once, and the cue the main loop took stays taken.
    if (!c.credits) continue;
    w.store.find_entity(ID)->state_flags.value |= active_pair::pair_bit::DYING;
    record.cues[1].state = 0;
    const PlayerFeedbackRecord taken = record;
    const auto again = commit_player_active_pair_bodies(w.store, w.lethal_hit(), world);
    EXPECT_TRUE(again) << c.what << ": " << (again ? "" : again.error().debug());
    EXPECT_EQ(w.deaths.calls.size(), 1u) << c.what << ": one death";
    EXPECT_EQ(record, taken) << c.what;
  }

  const struct {
    const char* what;
    bool known;
    bool with_record;
  } refusals[] = {
      {"a crediting actor and no feedback record", true, false},
      {"the credit bit not known", false, true},
  };
  for (const auto& c : refusals) {
    Type17PairWorld w;
    PlayerFeedbackRecord record;
    PlayerPairWorld world = w.pair_world();
    world.deaths = &w.deaths;
    if (c.with_record) world.feedback = &record;
    entity::Entity& actor = *w.store.find_entity(ID);
    actor.state_flags.value |= CREDIT;
    if (!c.known) actor.state_flags.known_mask &= ~CREDIT;
    // The craft moved in the pair: a refused commit leaves it where it was.
    PlayerPairCommit commit = w.lethal_hit();
    commit.player_after.position_raw[0] = static_cast<std::int16_t>(commit.player_after.position_raw[0] + 40);
    const entity::Entity craft_before = *w.store.find_entity(ActivePairWorld::CRAFT);
    const entity::Entity actor_before = actor;
    const auto done = commit_player_active_pair_bodies(w.store, commit, world);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), PlayerActivePairError::of(Kind::Type17PairDamage, ID)) << c.what;
    EXPECT_TRUE(w.deaths.calls.empty()) << c.what;
    EXPECT_EQ(*w.store.find_entity(ID), actor_before) << c.what;
    EXPECT_EQ(*w.store.find_entity(ActivePairWorld::CRAFT), craft_before) << c.what;
    EXPECT_EQ(record, PlayerFeedbackRecord{}) << c.what;
  }
}

// A person the craft's pair hit reaches: the first world's person, built by
// its construction, beside the craft.
struct PersonPairWorld : ActivePairWorld {
  static constexpr std::uint32_t PERSON = 40;
  PersonPairWorld() {
    // Its first Wander still waits for the scheduler: the contact takes its
    // visit from the level's record.
    store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40, true);
    craft(100, 0);
  }
  std::vector<std::uint64_t> sounds() const {
    std::vector<std::uint64_t> ids;
    for (const auto& event : fx.events) {
      if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) ids.push_back(sound->sound_id);
    }
    return ids;
  }
};

// A person the craft's lethal pair hit reaches takes the hit by its own
// checked damage, the hit's amount off its health, and dies its own standard
// death (its death sound, dying and no longer alive, its exploding owner with
// the scheduler), the kill credited once: the person's kill cue and, for a
// person that credits the player, checked damage's kill cue. The body the
// pass hands over keeps the health it had (the pass leaves a lethal hit's
// health to the death): the commit does not write it back. A hit that leaves
// it health only hurts it; a person already dying does not die again; and a
// death that cannot run is refused before anything is written.
TEST(PlayerActiveContact, ACraftsLethalPairHitOnAPersonKillsItByItsStandardDeath) {
  using player_feedback::PlayerFeedbackCue;
  using player_feedback::PlayerFeedbackRecord;
  constexpr std::uint32_t PERSON = PersonPairWorld::PERSON;
  constexpr std::uint32_t DYING = active_pair::pair_bit::DYING, ALIVE = 0x8000, CREDIT = 1u << 24;
  constexpr std::uint64_t DEATH_SOUND = 35, PERSON_KILLED = 198;
  constexpr std::int32_t HEALTH = 300, AMOUNT = 500;  // the lethal_pair_commit's amount
  const struct {
    const char* what;
    bool credits;
    bool lethal;
    bool already_dying;
  } hits[] = {
      {"a kill", false, true, false},
      {"a kill that credits the player", true, true, false},
      {"a hit that leaves it health", true, false, false},
      {"a person already dying", true, true, true},
  };
  for (const auto& c : hits) {
    PersonPairWorld w;
    PlayerFeedbackRecord record;
    PlayerPairWorld world = w.pair_world();
    world.feedback = &record;
    entity::Entity& person = *w.store.find_entity(PERSON);
    person.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(HEALTH);
    person.state_flags.known_mask |= CREDIT;
    if (c.credits) person.state_flags.value |= CREDIT;
    if (c.already_dying) person.state_flags.value = (person.state_flags.value | DYING) & ~ALIVE;
    PlayerPairCommit commit = lethal_pair_commit(w.store, w.cache, PERSON);
    if (!c.lethal) {
      commit.pair_damage.clear();
      commit.candidates_after[0].runtime.health = active_pair::RetailRuntimeValue<std::int32_t>::known(7);
    }
    const auto done = commit_player_active_pair_bodies(w.store, commit, world);
    ASSERT_TRUE(done) << c.what << ": " << done.error().debug();
    const entity::Entity& after = *w.store.find_entity(PERSON);
    const std::int32_t health = !c.lethal ? 7 : c.already_dying ? HEALTH : HEALTH - AMOUNT;
    EXPECT_EQ(after.health_state,
              entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health)))
        << c.what;
    const bool dies = c.lethal && !c.already_dying;
    EXPECT_EQ(after.state_flags.value & (DYING | ALIVE), c.lethal ? DYING : ALIVE) << c.what;
    EXPECT_EQ(w.tasks.has_owner(PERSON), dies) << c.what;
    EXPECT_EQ(w.sounds(), dies ? std::vector<std::uint64_t>{DEATH_SOUND} : std::vector<std::uint64_t>{}) << c.what;
    PlayerFeedbackRecord credited;
    if (dies) credited.cues[0] = PlayerFeedbackCue{PERSON_KILLED, 0, 500, 1};
    if (dies && c.credits) {
      credited.cues[1] = PlayerFeedbackCue{player_feedback::PLAYER_KILL_CUE_ID, 0, 500, 1};
      credited.one_shot_flags = player_feedback::PLAYER_KILL_CUE_GIVEN;
    }
    EXPECT_EQ(record, credited) << c.what;
    if (!dies) continue;
    // The next lethal hit finds it dying: no second death, no second credit.
    const PlayerFeedbackRecord taken = record;
    const auto again = commit_player_active_pair_bodies(w.store, lethal_pair_commit(w.store, w.cache, PERSON), world);
    ASSERT_TRUE(again) << c.what << ": " << again.error().debug();
    EXPECT_EQ(w.sounds().size(), 1u) << c.what << ": one death";
    EXPECT_EQ(record, taken) << c.what;
  }

  const struct {
    const char* what;
    std::function<void(PersonPairWorld&)> change;
    bool with_record = true;
  } refusals[] = {
      {"a person whose type flags are not its type's",
       [](PersonPairWorld& w) { w.store.find_entity(PersonPairWorld::PERSON)->capability_flags ^= 1; }},
      {"its type's row not a person's", [](PersonPairWorld& w) { w.store.type_metadata[9].mass += 1; }},
      {"a person without its behaviour",
       [](PersonPairWorld& w) { w.store.find_entity(PersonPairWorld::PERSON)->behavior_context = {}; }},
      {"a kill that credits the player, with no record to take it",
       [](PersonPairWorld& w) { w.store.find_entity(PersonPairWorld::PERSON)->state_flags.value |= CREDIT; }, false},
  };
  for (const auto& c : refusals) {
    PersonPairWorld w;
    PlayerFeedbackRecord record;
    PlayerPairWorld world = w.pair_world();
    if (c.with_record) world.feedback = &record;
    entity::Entity& person = *w.store.find_entity(PERSON);
    person.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(HEALTH);
    person.state_flags.known_mask |= CREDIT;
    c.change(w);
    // The craft moved in the pair: a refused commit leaves it where it was.
    PlayerPairCommit commit = lethal_pair_commit(w.store, w.cache, PERSON);
    commit.player_after.position_raw[0] = static_cast<std::int16_t>(commit.player_after.position_raw[0] + 40);
    const entity::Entity person_before = *w.store.find_entity(PERSON);
    const entity::Entity craft_before = *w.store.find_entity(ActivePairWorld::CRAFT);
    const auto done = commit_player_active_pair_bodies(w.store, commit, world);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().kind, Kind::Core) << c.what << ": " << done.error().debug();
    EXPECT_EQ(done.error().core.kind, active_pair::ActivePairError::Kind::DeathDispatchRequired) << c.what;
    EXPECT_EQ(*w.store.find_entity(PERSON), person_before) << c.what;
    EXPECT_EQ(*w.store.find_entity(ActivePairWorld::CRAFT), craft_before) << c.what;
    EXPECT_FALSE(w.tasks.has_owner(PERSON)) << c.what;
    EXPECT_TRUE(w.sounds().empty()) << c.what;
    EXPECT_EQ(record, PlayerFeedbackRecord{}) << c.what;
  }
}

// The craft's lethal pair hit on a four-choice person (78, 86, 95, 7) or a
// type-123 person, born in a small level beside the craft, its birth's owner
// with the scheduler.
struct FamilyPersonPair {
  static constexpr std::uint32_t PERSON = 4;
  testkit::FourChoiceWorld w;
  entity::EntityManager& store = w.store;
  PairCraftBeside craft{store, w.world.cache, w.world.world_fx};
  specialized_actor_task_production::SpecializedActorTaskScheduler& tasks = craft.tasks;
  PlayerPairWorld& world = craft.world;
  explicit FamilyPersonPair(std::uint32_t type) {
    entity::Entity& person = w.born(PERSON, type, 0x8000, 0x8000);
    std::array<std::uint32_t, 14> whole{};
    for (std::size_t i = 7; i < 14; ++i) whole[i] = 256;
    person.damage_profile = whole;
    person.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(300);
    if (type == native_type123::TYPE123) {
      tasks.owners.push_back(specialized_actor_task_production::SpecializedActorTaskOwner::make<
                             specialized_actor_task_production::SpecializedActorTaskFamily::NativeType123>(
          w.type123_owner(PERSON)));
    } else {
      tasks.owners.push_back(specialized_actor_task_production::SpecializedActorTaskOwner::make<
                             specialized_actor_task_production::SpecializedActorTaskFamily::NativeType86>(
          w.owner(PERSON)));
    }
  }
  // Whether the scheduler's one owner of the person runs its exploding task.
  bool exploding() const {
    namespace sat = specialized_actor_task_production;
    const auto owners = sat::find_entity_owners(tasks.owners, PERSON);
    if (!owners.first) return false;
    const auto& owner = tasks.owners[*owners.first];
    if (const auto* r = owner.get_if<sat::SpecializedActorTaskFamily::NativeType123>()) {
      return r->graph.kind == native_type123::TaskKind::Exploding;
    }
    const auto* r = owner.get_if<sat::SpecializedActorTaskFamily::NativeType86>();
    return r != nullptr && r->graph.kind == native_type86::TaskKind::Exploding;
  }
};

// The four-choice people and the type-123 persons die by their own family's
// standard death too: the hit's amount through their checked damage, dying
// with no health left, their exploding owner in place of the one they had,
// the kill credited. A death that cannot run, or an owner of another family
// the scheduler could not replace, refuses before anything is written.
TEST(PlayerActiveContact, ACraftsLethalPairHitKillsAFourChoiceOrType123PersonByItsStandardDeath) {
  namespace sat = specialized_actor_task_production;
  constexpr std::uint32_t PERSON = FamilyPersonPair::PERSON;
  constexpr std::uint32_t DYING = active_pair::pair_bit::DYING, CREDIT = 1u << 24;
  for (const std::uint32_t type : {78u, 86u, 95u, 7u, 123u}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    {
      FamilyPersonPair p(type);
      player_feedback::PlayerFeedbackRecord record;
      p.world.feedback = &record;
      p.store.find_entity(PERSON)->state_flags.value |= CREDIT;
      const auto done = commit_player_active_pair_bodies(p.store, lethal_pair_commit(p.store, p.world.cache, PERSON),
                                                         p.world);
      ASSERT_TRUE(done) << done.error().debug();
      const entity::Entity& killed = *p.store.find_entity(PERSON);
      EXPECT_EQ(killed.health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
      EXPECT_EQ(killed.state_flags.value & DYING, DYING);
      EXPECT_TRUE(p.exploding());
      EXPECT_EQ(std::ranges::count_if(p.tasks.owners, [](const sat::SpecializedActorTaskOwner& o) {
                  return o.entity_id() == PERSON;
                }),
                1);
      EXPECT_EQ(record.one_shot_flags, player_feedback::PLAYER_KILL_CUE_GIVEN);
    }
    const struct {
      const char* what;
      std::function<void(FamilyPersonPair&)> change;
      PlayerActivePairError error;
    } refusals[] = {
        {"a person without its behaviour",
         [](FamilyPersonPair& p) { p.store.find_entity(PERSON)->behavior_context = {}; },
         PlayerActivePairError::of_core(
             {.kind = active_pair::ActivePairError::Kind::DeathDispatchRequired, .entity_id = PERSON, .transition = {.stage = 2}})},
        {"a kill that credits the player, with no record to take it",
         [](FamilyPersonPair& p) { p.store.find_entity(PERSON)->state_flags.value |= CREDIT; },
         PlayerActivePairError::of_core(
             {.kind = active_pair::ActivePairError::Kind::DeathDispatchRequired, .entity_id = PERSON, .transition = {.stage = 2}})},
        {"another family's owner",
         [](FamilyPersonPair& p) {
           p.tasks.owners.clear();
           p.tasks.owners.push_back(sat::SpecializedActorTaskOwner::make<sat::SpecializedActorTaskFamily::Intro2CommonDying>(
               Intro2CommonDyingOwner{.entity_id = PERSON}));
         },
         PlayerActivePairError::of(Kind::TaskCustodyUnavailable, PERSON)},
    };
    for (const auto& c : refusals) {
      FamilyPersonPair p(type);
      c.change(p);
      const std::vector<entity::Entity> before(p.store.entities().begin(), p.store.entities().end());
      const auto done = commit_player_active_pair_bodies(p.store, lethal_pair_commit(p.store, p.world.cache, PERSON),
                                                         p.world);
      ASSERT_FALSE(done) << c.what;
      EXPECT_EQ(done.error(), c.error) << c.what << ": " << done.error().debug();
      EXPECT_TRUE(std::ranges::equal(p.store.entities(), before)) << c.what;
      EXPECT_FALSE(p.exploding()) << c.what;
    }
  }
}

TEST(PlayerActiveContact, CommitWritesOnlyWhatChanged) {
  PlannedCommit w;
  w.commit.candidates_after[0] = w.commit.candidates_before[0];  // the actor did not move
  entity::Entity& actor = *w.store.find_entity(ACTOR);
  actor.position.set(0, actor.position[0] + (1e-4f));  // below a raw unit: the snapshot still matches
  const entity::Entity actor_before = actor;
  ASSERT_TRUE(w.apply());
  EXPECT_EQ(*w.store.find_entity(ACTOR), actor_before);
  EXPECT_EQ(w.store.find_entity(ActivePairWorld::CRAFT)->position_raw() & 0xFFFF, 900u);
}

TEST(PlayerActiveContact, LethalHitOnTheCraftGoesThroughItsCheckedDamage) {
  Collision w;
  w.store.find_entity(ActivePairWorld::CRAFT)->health_state =
      entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(5);
  w.hull.health = 5;
  w.store.type_metadata[CRAFT_TYPE].death_alternate = {{.kind = 1, .alternate_class = 25}};
  w.store.find_entity(ActivePairWorld::CRAFT)->model_slots = {41, 67, 41, 67};
  // The craft dies in its Player Control style.
  w.store.find_entity(ActivePairWorld::CRAFT)->behavior_context =
      entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(testkit::audited_context(24));
  w.dying_models.extents = {{67, 40}};
  const auto out = w.resolve();
  ASSERT_TRUE(out) << out.error().debug();
  ASSERT_TRUE(out->player_dying.has_value());
  EXPECT_EQ(out->player_dying->stage, 2);
  EXPECT_EQ(w.hull.liveness, 1);
  const entity::Entity& craft = *w.store.find_entity(ActivePairWorld::CRAFT);
  EXPECT_EQ(craft.state_flags.value & (1u << 14), 1u << 14);  // dying
  // The actor took the same capped hit and lives on.
  EXPECT_LT(*w.store.find_entity(ACTOR)->health_state.known_value(), 1000000u);
}

TEST(PlayerActiveContact, BehaviourRules) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint32_t flags;
    bool failure;
  };
  const Case cases[] = {
      {"type 66, bit 11 only", 66, 1u << 11, false}, {"type 66, bit 10", 66, 1u << 10, true},
      {"type 6, bit 11", 6, 1u << 11, true},         {"type 67, bit 13", 67, 1u << 13, true},
      {"another type", 12, 0, true},
  };
  for (const auto& c : cases) {
    entity::Entity first;
    first.entity_type = c.type;  // its behaviour context is not known
    std::vector<std::uint32_t> vibrations;
    EXPECT_EQ(evaluate_behavior_callback(first, c.flags, 0, 0, vibrations), c.failure) << c.what;
  }
  // The craft's rule: a body that is not carriable moving with it queues no strength.
  entity::Entity craft;
  craft.entity_type = CRAFT_TYPE;
  craft.capability_flags = 5;
  std::vector<std::uint32_t> vibrations;
  EXPECT_FALSE(evaluate_behavior_callback(craft, 0, 3000, 3000, vibrations));
  EXPECT_TRUE(vibrations.empty());
  EXPECT_FALSE(evaluate_behavior_callback(craft, 1u << 10, 3000, 0, vibrations));
  EXPECT_TRUE(vibrations.empty());
  craft.capability_flags = 4;
  EXPECT_TRUE(evaluate_behavior_callback(craft, 1u << 10, 0, 0, vibrations));
}

// --- the native actors' pass over their pairs with the craft -------------------

namespace native_pairs {

using native_actor_capture::NativeCaptorPairOutcome;

NativeCaptorPairOutcome run(Collision& w, std::uint32_t subject, std::optional<active_pair::ActivePairBody> body) {
  auto world = w.pair_world();
  native_actor_capture::NativeCaptorPairContext context{w.store, w.cache, w.tasks, 40};
  const native_actor_capture::NativeCaptorPairEntry entry{
      .playing = &world, .player_mode = 0, .subject_body = std::move(body), .subject = subject};
  return native_actor_capture::resolve_native_actor_active_contacts_at_entry(context, entry);
}

active_pair::ActivePairBody body_of(Collision& w, std::uint32_t id) {
  return oriented_model_contact::active_pair_body_from_entity(*w.store.find_entity(id), w.cache);
}

}  // namespace native_pairs

// A pass that blocks after one of its steps changed the world parks the bodies
// of its custody list: behind a contact prefix, or a flyer whose owner cannot
// take one has every flyer owner of it held. A block before any change parks
// nothing; either way the outcome keeps the block, the visits and whether the
// world had changed.
TEST(NativeActorPairs, ABlockedPassParksItsCustodyOnlyAfterACommit) {
  using enum specialized_actor_task_production::SpecializedActorTaskFamily;
  using testkit::stub_owner;
  using native_actor_capture::NativeCaptorPairBlock;
  using native_actor_capture::NativeCaptorPairContext;
  using native_actor_capture::NativeCaptorPairOutcome;
  using native_actor_capture::NativeCaptorPairVisit;
  constexpr std::uint32_t LEASE = 3;
  entity::EntityManager store = testkit::stub_store(
      LEASE, {testkit::stub_entity(7, 38), testkit::stub_entity(8, 14), testkit::stub_entity(9, 38)});
  const std::uint64_t stale = std::uint64_t{LEASE - 1} << 32 | 8;  // a token the flyer's owner cannot be parked with
  const std::vector<std::uint32_t> custody{7, 8};
  const NativeCaptorPairBlock reason{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = "pair allocation"};
  const std::vector<NativeCaptorPairVisit> visits{{.candidate_id = 8}};
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "nothing committed");
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    scheduler.owners = {stub_owner(NativeType38Family, 7, store.actor_lease(7)), stub_owner(Intro2FlyerScheduler, 8, stale),
                        stub_owner(NativeType38Family, 9, store.actor_lease(9)), stub_owner(Intro2FlyerScheduler, 8, stale)};
    const auto before = scheduler.owners;
    Collision w;  // for its resource data
    NativeCaptorPairContext context{store, w.cache, scheduler, 40};

    const auto out = native_actor_capture::end_blocked_pair_pass(context, reason, visits, custody, committed);
    EXPECT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Blocked);
    EXPECT_EQ(out.reason, reason);
    EXPECT_EQ(out.visits, visits);
    EXPECT_EQ(out.committed_prefix, committed);
    if (!committed) {
      EXPECT_EQ(scheduler.owners, before);
      continue;
    }
    ASSERT_NE(scheduler.owners[0].contact_prefix(), nullptr);
    EXPECT_EQ(*scheduler.owners[0].contact_prefix()->held, before[0]);
    for (const std::size_t flyer : {1u, 3u}) {
      const auto* record = scheduler.owners[flyer].get_if<Intro2FlyerScheduler>();
      ASSERT_NE(record, nullptr);
      ASSERT_TRUE(record->parked.has_value());
      EXPECT_EQ(record->parked->kind, intro2_flyers::Intro2FlyerRuntimeBlock::Kind::ContactPrefix);
    }
    EXPECT_EQ(scheduler.owners[2], before[2]);  // not in the custody list
  }
}

TEST(NativeActorPairs, SubjectAdmission) {
  using Kind = native_pairs::NativeCaptorPairOutcome::Kind;
  struct Case {
    const char* what;
    std::uint32_t subject;
    void (*prepare)(Collision&);
    bool with_body;
    std::uint32_t body_of;
    Kind kind;
    std::string reason;
  };
  const auto none = [](Collision&) {};
  const Case cases[] = {
      {"no entity with the id", 99, none, false, 0, Kind::Blocked, "Runtime(\"pair allocation\")"},
      {"not live, without a body", ACTOR, [](Collision& w) { w.store.find_entity(ACTOR)->live = 0; }, false, 0,
       Kind::Ineligible, ""},
      {"live without a body", ActivePairWorld::CRAFT, none, false, 0, Kind::Blocked,
       "Runtime(\"subject entry admission\")"},
      {"a body of another entity", ActivePairWorld::CRAFT, none, true, ACTOR, Kind::Blocked,
       "Runtime(\"subject entry admission\")"},
      {"the last entity", ACTOR, none, true, ACTOR, Kind::Resolved, ""},
  };
  for (const auto& c : cases) {
    Collision w;
    c.prepare(w);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    std::optional<active_pair::ActivePairBody> body;
    if (c.with_body) body = native_pairs::body_of(w, c.body_of);
    const auto out = native_pairs::run(w, c.subject, body);
    EXPECT_EQ(out.kind, c.kind) << c.what << ": " << out.debug();
    EXPECT_EQ(out.reason ? out.reason->debug() : std::string{}, c.reason) << c.what;
    EXPECT_TRUE(out.visits.empty()) << c.what;
    EXPECT_FALSE(out.committed_prefix) << c.what;
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << c.what;
  }
}

TEST(NativeActorPairs, ThePassiveCraftHoldsASharkThatTouchesIt) {
  // Without a possession the craft's pass pushes the shark; while the player
  // drives another body the craft holds it, untouched.
  for (const bool possessed : {false, true}) {
    Collision w;
    entity::Entity& shark = *w.store.find_entity(ACTOR);
    shark.entity_type = 25;
    shark.fish.emplace();
    if (possessed)
      w.tasks.possession =
          possession::live::Possession{.possessed_entity_id = 50, .controller = ActivePairWorld::CRAFT};
    const entity::Entity before = *w.store.find_entity(ACTOR);
    const auto out = native_pairs::run(w, ActivePairWorld::CRAFT, native_pairs::body_of(w, ActivePairWorld::CRAFT));
    ASSERT_EQ(out.kind, native_pairs::NativeCaptorPairOutcome::Kind::Resolved) << possessed << ": " << out.debug();
    if (!possessed) {
      EXPECT_TRUE(out.visits.empty()) << out.debug();
      EXPECT_NE(w.store.find_entity(ACTOR)->position, before.position);
      continue;
    }
    ASSERT_EQ(out.visits.size(), 1u) << out.debug();
    const auto& visit = out.visits[0];
    ASSERT_EQ(visit.stages.size(), 1u);
    EXPECT_EQ(visit.stages[0].hold.kind, native_actor_capture::NativeCaptorPairHold::Kind::PassivePlayer);
    EXPECT_TRUE(visit.contact);
    EXPECT_TRUE(visit.physical_suppressed);
    EXPECT_EQ(visit.general_types, (std::array<std::uint32_t, 2>{CRAFT_TYPE, 25}));
    EXPECT_EQ(*w.store.find_entity(ACTOR), before);
  }
}

// An actor's pass passes by the bodies after it that come to nothing and
// still meets the craft beyond them: the craft pushes it as it does with
// nothing between them.
TEST(NativeActorPairs, AnActorsPassMeetsTheCraftBeyondTheBodiesBetweenThem) {
  std::optional<std::array<float, 3>> pushed_alone;
  for (const std::uint32_t between : {0u, 3u}) {
    Collision w;
    // The craft after the actor, the bystanders far off between them.
    const entity::Entity craft = *w.store.find_entity(ActivePairWorld::CRAFT);
    const std::uint32_t ids[] = {ActivePairWorld::CRAFT};
    w.store.remove_live_entity_ids(ids);
    for (std::uint32_t i = 0; i < between; ++i) {
      auto bystander = entity::Entity::unresolved_port_entity(900 + i, 5, 1, 1);
      bystander.live = 1;
      bystander.set_position_raw(std::uint64_t{0x8000} | std::uint64_t{0x8000} << 32);
      w.store.append_live_entity(std::move(bystander));
    }
    w.store.append_live_entity(craft);
    const std::array<float, 3> before = w.store.find_entity(ACTOR)->position;
    const auto out = native_pairs::run(w, ACTOR, native_pairs::body_of(w, ACTOR));
    ASSERT_EQ(out.kind, native_pairs::NativeCaptorPairOutcome::Kind::Resolved) << between << ": " << out.debug();
    const std::array<float, 3> after = w.store.find_entity(ACTOR)->position;
    EXPECT_NE(after, before) << between;
    if (!pushed_alone) {
      pushed_alone = after;
    } else {
      EXPECT_EQ(after, *pushed_alone) << between;
    }
  }
}

TEST(NativeActorPairs, WhetherATurretTakesPairDamage) {
  using Block = native_actor_capture::NativeCaptorPairBlock;
  using Answer = std::expected<std::optional<std::string_view>, Block>;
  struct Case {
    const char* what;
    std::uint32_t target;
    void (*spoil)(entity::EntityManager&);
    Answer expected;
  };
  constexpr std::uint32_t TURRET = testkit::GUN_TURRET_ID;
  const auto none = [](entity::EntityManager&) {};
  const Case cases[] = {
      {"an aiming turret", TURRET, none, std::optional<std::string_view>{}},
      {"no such entity", 99, none, std::unexpected(Block{.kind = Block::Kind::Runtime, .text = "pair allocation"})},
      {"no turret allocation", TURRET,
       [](entity::EntityManager& s) { s.find_entity(TURRET)->gun_turret_allocation.reset(); },
       std::optional<std::string_view>{"turret pair origin"}},
      {"bound to another store's lease", TURRET,
       [](entity::EntityManager& s) {
         s.find_entity(TURRET)->gun_turret_allocation->binding =
             intro2_gun_turret::HandleBinding{.handle = s.actor_lease(TURRET) + (1ull << 32), .entity_id = TURRET};
       },
       std::optional<std::string_view>{"native turret pair allocation"}},
      {"behaviour not known", TURRET, [](entity::EntityManager& s) { s.find_entity(TURRET)->behavior_context = {}; },
       std::unexpected(Block{.kind = Block::Kind::UnresolvedBehavior, .entity_id = TURRET, .entity_type = 92})},
      {"no behaviour", TURRET,
       [](entity::EntityManager& s) {
         s.find_entity(TURRET)->behavior_context =
             entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       std::optional<std::string_view>{"unaudited turret pair style"}},
  };
  for (const auto& c : cases) {
    entity::EntityManager store = testkit::published_gun_turret_store(0);
    c.spoil(store);
    EXPECT_EQ(native_actor_capture::turret_pair_damage_block(store, c.target), c.expected) << c.what;
  }
}

// The collision probe in the real program: the sample's craft starts out of
// the wandering person's attention and glides into it along the ground. The
// craft passes its pair checks, the person's wander hands its completed visit
// to the contact, and the commit pushes the person away and kills it: the
// craft's first hit on it is a lethal one, so in the frame the person's
// health first falls it leaps farther than it walks, has no health left and
// goes on under its exploding owner. The run is the same every time.
namespace probe {

constexpr int PERSON_TYPE = 9;
constexpr int PROBE_FRAMES = 100;
// Where the first world's wandering person starts (raw x and z).
constexpr std::int64_t WANDERER_X = 0x6D00, WANDERER_Z = 0xB400 - 0x10000;
constexpr std::int64_t PERSON_HEALTH = 1500;
// Farther than a person walks in one frame.
constexpr std::int64_t PUSHED_STEP = 30;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct Place {
  std::int64_t x = 0, z = 0, health = 0;
};

// The wanderer's id: the person standing at the wanderer's place in the
// first frame.
std::int64_t wanderer_id(const std::string& log) {
  const std::vector<std::string> lines = testkit::lines_of(log);
  if (lines.size() < 2) return -1;
  const auto first = nlohmann::json::parse(lines[1]);
  for (const auto& actor : first["actors"]) {
    if (actor[1] == PERSON_TYPE && actor[2] == WANDERER_X && actor[4] == WANDERER_Z) return actor[0].get<std::int64_t>();
  }
  return -1;
}

// The wanderer's raw x, z and health in each frame of an actor log.
std::vector<Place> wanderer_places(const std::string& log) {
  std::vector<Place> places;
  const std::int64_t id = wanderer_id(log);
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(lines[i]);
    for (const auto& actor : frame["actors"]) {
      if (actor[0] != id) continue;
      places.push_back({actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>(),
                        actor[5].is_null() ? 0 : actor[5].get<std::int64_t>()});
      break;
    }
  }
  return places;
}

}  // namespace probe

TEST(PlayerActiveContactProbe, TheCraftPushesTheWandererItMeetsTheSameTwice) {
  namespace fs = std::filesystem;
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--verbose", "--settings", (dir / "settings").string(),
         "--data-dir", sample.string(), "--frames", std::to_string(probe::PROBE_FRAMES), "--fixed-step-micros", "20000",
         "--start", (sample / "probes" / "Collision.json").string(), "--actor-log", log},
        {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The craft's checks pass and the person's custody is handed over: no pair
  // is held for a missing, mistyped or mismatched craft, nor for the visit.
  for (const char* refused : {"PlayerPair(12)", "PlayerPair(14)", "PlayerPair(15)", "PlayerPair(16)", "PlayerPair(19)"}) {
    EXPECT_EQ(first.err.find(refused), std::string::npos) << refused;
  }
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto places = probe::wanderer_places(log);
  ASSERT_EQ(places.size(), static_cast<std::size_t>(probe::PROBE_FRAMES));
  const auto hurt = std::ranges::find_if(places, [](const probe::Place& p) { return p.health < probe::PERSON_HEALTH; });
  ASSERT_NE(hurt, places.end()) << "the craft never met the wanderer";
  ASSERT_NE(hurt, places.begin());
  const probe::Place& before = *(hurt - 1);
  EXPECT_GT(std::max(std::abs(hurt->x - before.x), std::abs(hurt->z - before.z)), probe::PUSHED_STEP);
  EXPECT_LE(hurt->health, 0) << "the craft's lethal pair hit kills the person";
  EXPECT_NE(first.err.find(fmt::format("Specialized actor task Intro2Type9Class14 entity {}:", probe::wanderer_id(log))),
            std::string::npos)
      << "the dead person goes on under its exploding owner";

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(probe::after_header(testkit::read_text(dir / "b.actors")), probe::after_header(log));
}

}  // namespace qel_game::player_active_contact::player_active_contact_test
