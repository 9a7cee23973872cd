#include "qel_game/families/ordinary_type9/ordinary_type9_impact/particle_hit.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_run_away_production_owner.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/person_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::ordinary_type9_impact::particle_hit_test {
namespace {

namespace sched = specialized_actor_task_production;
using enum sched::SpecializedActorTaskFamily;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t CRAFT = 1;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t DYING = 0x4000, REMOTE = 0x80000000u;
constexpr std::uint8_t ORDINARY_SHOT = 1;

// Root applications that leave every root as it is: the hits these tests
// look at are about the person's damage, not its next root.
class KeptRoots final : public reselection::HitRootApplications {
 public:
  reselection::RootApplicationAnswer apply(reselection::HitRoot, entity::EntityManager&, world_fx::WorldFx&,
                                           const reselection::RootApplicationRequest&) override {
    return {};
  }
};

// One person of the first world, its owner at its hit boundary.
struct HitWorld {
  HitWorld() {
    kit.add(OrdinaryType9Class14);
    kit.add(Intro2Type9Class14);
    scheduler.owners = {testkit::stub_owner(OrdinaryType9Class14, PERSON, store.actor_lease(PERSON))};
    fx.random.state = 99;
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  std::uint32_t health() { return *person().health_state.known_value(); }
  std::vector<std::uint64_t> sounds() const {
    std::vector<std::uint64_t> ids;
    for (const auto& event : fx.events) {
      if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) ids.push_back(sound->sound_id);
    }
    return ids;
  }
  std::size_t class14_owners() const {
    return static_cast<std::size_t>(std::ranges::count_if(scheduler.owners, [](const sched::SpecializedActorTaskOwner& o) {
      return o.family() == Intro2Type9Class14;
    }));
  }
  Type9HitOutcome hit(const world_fx::ParticleEntityImpact& impact) {
    return apply_native_type9_particle_hit(
        {.store = store, .fx = fx, .scheduler = scheduler, .feedback = &feedback, .applications = *applications,
         .families = kit.table},
        impact, 0x33);
  }
  // The hit as the game's own families see it.
  Type9HitOutcome hit_through_the_game(const world_fx::ParticleEntityImpact& impact) {
    return apply_native_type9_particle_hit(
        {.store = store, .fx = fx, .scheduler = scheduler, .feedback = &feedback, .applications = *applications},
        impact, 0x33);
  }
  KeptRoots kept;
  reselection::HitRootApplications* applications = &kept;
  entity::EntityManager store = testkit::built_person_store(PERSON, X, Z);
  world_fx::WorldFx fx;
  testkit::StubFamilies kit;
  sched::SpecializedActorTaskScheduler scheduler;
  player_feedback::PlayerFeedbackRecord feedback;
};

// The craft's shot of `amount` on `channel`, from behind the person. The tests
// that need the shot to cost health wait for the first world's person to
// carry a damage profile that lets the craft's shots through.
world_fx::ParticleEntityImpact shot(std::int32_t amount, std::int32_t channel = 1, std::uint8_t kind = ORDINARY_SHOT) {
  world_fx::ParticleEntityImpact impact;
  impact.damage_tag = 1;
  impact.target = PERSON;
  impact.flags = 1 | 46u << 8;
  impact.owner_id = CRAFT;
  impact.source_class = kind;
  impact.velocity_raw = {0x4000, 0, 0};
  impact.set_packet({{channel, 0}, {amount, 0}});
  return impact;
}

// The family whose owner drives a person of the selected kind.
sched::SpecializedActorTaskFamily root_family(entity::OrdinaryType9SelectedRuntimeKind kind) {
  using Kind = entity::OrdinaryType9SelectedRuntimeKind;
  switch (kind) {
    case Kind::WanderNearPublished: return OrdinaryType9Wander;
    case Kind::RunAwayAcquiringPublished:
    case Kind::RunAwayFleeingPublished: return OrdinaryType9RunAway;
    case Kind::GoToJobPublished: return OrdinaryType9GoToJob;
    default: return OrdinaryType9AttractAttention;
  }
}

const std::string* rejected(const Type9HitOutcome& outcome) {
  const auto* r = std::get_if<Type9HitRejected>(&outcome);
  return r != nullptr ? &r->label : nullptr;
}

TEST(OrdinaryType9ParticleHit, AShotHurtsPushesAndSoundsThePerson) {
  HitWorld w;
  const auto velocity = w.person().velocity;
  const Type9HitOutcome outcome = w.hit(shot(300));
  const auto* applied = std::get_if<Type9HitApplied>(&outcome);
  ASSERT_NE(applied, nullptr) << (rejected(outcome) ? *rejected(outcome) : "");
  EXPECT_LT(w.health(), 1500u);
  EXPECT_NE(w.person().velocity, velocity);
  EXPECT_EQ(w.person().checked_hit.last_hit_tick, 0x33u);
  EXPECT_FALSE(applied->death_registered);
  EXPECT_EQ(w.sounds().back(), ACCEPTED_HIT_SOUND);
  EXPECT_EQ(w.class14_owners(), 0u);
}

TEST(OrdinaryType9ParticleHit, APersonNoOwnerDrivesYetIsHurtAllTheSame) {
  HitWorld w;
  w.scheduler.owners.clear();
  ASSERT_TRUE(std::holds_alternative<Type9HitApplied>(w.hit(shot(300))));
  EXPECT_LT(w.health(), 1500u);
  ASSERT_TRUE(std::holds_alternative<Type9HitApplied>(w.hit(shot(5000))));
  EXPECT_EQ(w.person().state_flags.value & DYING, DYING);
  EXPECT_EQ(w.class14_owners(), 1u);
}

TEST(OrdinaryType9ParticleHit, ALethalShotKillsOnceAndRegistersOneExplodingOwner) {
  HitWorld w;
  const Type9HitOutcome outcome = w.hit(shot(5000));
  const auto* applied = std::get_if<Type9HitApplied>(&outcome);
  ASSERT_NE(applied, nullptr) << (rejected(outcome) ? *rejected(outcome) : "");
  EXPECT_TRUE(applied->death_registered);
  EXPECT_EQ(w.person().state_flags.value & DYING, DYING);
  EXPECT_EQ(w.class14_owners(), 1u);
  EXPECT_EQ(w.scheduler.owners.size(), 1u);
  // A dying person plays no accepted-hit sound: its death sound is the last.
  EXPECT_EQ(w.sounds().back(), 35u);
}

TEST(OrdinaryType9ParticleHit, RefusedHitsLeaveThePersonAsItWas) {
  struct Case {
    const char* name;
    world_fx::ParticleEntityImpact impact;
    void (*spoil)(HitWorld&);
    const char* label;
  };
  auto unattributed = shot(300);
  unattributed.flags = 0;
  const Case cases[] = {
      // An infecting particle must carry channel 6, 2,000.
      {"an infecting particle with another packet", shot(300, 1, 5), [](HitWorld&) {}, "particle provenance"},
      {"an unattributed shot", unattributed, [](HitWorld&) {}, "particle provenance"},
      {"a peer's person", shot(300), [](HitWorld& w) { w.person().state_flags.value |= REMOTE; }, "network impact"},
      {"other metadata", shot(300), [](HitWorld& w) { w.store.type_metadata[9].mass += 1; },
       "noncanonical Type9 metadata"},
      {"a receipt of another store", shot(300), [](HitWorld& w) { w.store.lease_high_word = 8; }, "native allocation"},
      {"an owner off its boundary", shot(300),
       [](HitWorld& w) { w.kit[OrdinaryType9Class14].boundary[PERSON] = false; },
       "unfinished or unauthenticated actor visit"},
  };
  for (const Case& c : cases) {
    HitWorld w;
    c.spoil(w);
    const entity::Entity before = w.person();
    const Type9HitOutcome outcome = w.hit(c.impact);
    ASSERT_NE(rejected(outcome), nullptr) << c.name;
    EXPECT_EQ(*rejected(outcome), c.label) << c.name;
    EXPECT_FALSE(std::get<Type9HitRejected>(outcome).committed) << c.name;
    EXPECT_EQ(w.person(), before) << c.name;
    EXPECT_TRUE(w.sounds().empty()) << c.name;
  }
}

TEST(OrdinaryType9ParticleHit, AHitWithoutDamageOnlyStampsThePerson) {
  HitWorld w;
  auto impact = shot(300);
  impact.no_packet = 1;
  const auto velocity = w.person().velocity;
  ASSERT_TRUE(std::holds_alternative<Type9HitApplied>(w.hit(impact)));
  EXPECT_EQ(w.health(), 1500u);
  EXPECT_EQ(w.person().velocity, velocity);
  EXPECT_EQ(w.person().checked_hit.last_hit_tick, 0x33u);
}

TEST(OrdinaryType9ParticleHit, ASpecialParticleSoundsFirstAndPushesEightTimesAsHard) {
  HitWorld special;
  HitWorld ordinary;
  const auto v0 = special.person().velocity;
  ASSERT_TRUE(std::holds_alternative<Type9HitApplied>(special.hit(shot(40, 1, 85))));
  ASSERT_TRUE(std::holds_alternative<Type9HitApplied>(ordinary.hit(shot(320, 1, ORDINARY_SHOT))));
  // The sound comes before the damage (no accepted-hit sound after it).
  EXPECT_EQ(special.sounds().front(), ACCEPTED_HIT_SOUND);
  EXPECT_EQ(std::ranges::count(special.sounds(), ACCEPTED_HIT_SOUND), 1);
  EXPECT_NE(special.person().velocity, v0);
  // 40 × 8 pushes as hard as 320: the same velocity change.
  EXPECT_EQ(special.person().velocity, ordinary.person().velocity);
}

TEST(OrdinaryType9ParticleHit, AModelSwitchParticlePushesWithItsKineticChannelsOnly) {
  // A kind-6 particle's 1,000 on channel 2 pushes as hard as an ordinary
  // shot of 1,000; a kind-5 particle's 2,000 on channel 6 does not push at
  // all, like an ordinary shot of nothing. (The cure needs the type's cure
  // cue stated.)
  struct Case {
    const char* name;
    world_fx::ParticleEntityImpact particle;
    world_fx::ParticleEntityImpact like;
  };
  const Case cases[] = {
      {"kind 6", shot(1000, 2, 6), shot(1000, 1)},
      {"kind 5", shot(2000, 6, 5), shot(0, 1)},
  };
  for (const Case& c : cases) {
    HitWorld switched;
    HitWorld ordinary;
    switched.store.type_metadata[9].cure_cue = entity::RetailOptional<std::uint16_t>::known(std::nullopt);
    const Type9HitOutcome outcome = switched.hit(c.particle);
    ASSERT_TRUE(std::holds_alternative<Type9HitApplied>(outcome))
        << c.name << " " << (rejected(outcome) ? *rejected(outcome) : "");
    ASSERT_TRUE(std::holds_alternative<Type9HitApplied>(ordinary.hit(c.like))) << c.name;
    EXPECT_EQ(switched.person().velocity, ordinary.person().velocity) << c.name;
    // The switch records no hit stamp.
    EXPECT_NE(switched.person().checked_hit.last_hit_tick, 0x33u) << c.name;
  }
}

TEST(OrdinaryType9ParticleHit, TheStylesOfThePeopleAndTheParticleKinds) {
  EXPECT_EQ(hit_style_rule(0x4c79c0), HitStyleRule::ReselectFirst);
  EXPECT_EQ(hit_style_rule(0x4c7618), HitStyleRule::ReselectAfterModelSwitch);
  EXPECT_EQ(hit_style_rule(0x4c76a8), HitStyleRule::StraightOn);
  EXPECT_EQ(hit_style_rule(0x4c70c0), HitStyleRule::StraightOn);
  EXPECT_EQ(hit_style_rule(0x4c74f8), std::nullopt);
  EXPECT_EQ(type9_particle_kind(5), Type9ParticleKind::ModelSwitchInfected);
  EXPECT_EQ(type9_particle_kind(6), Type9ParticleKind::ModelSwitchHitModel);
  for (const std::uint8_t special : {52, 68, 85}) EXPECT_EQ(type9_particle_kind(special), Type9ParticleKind::Special);
  EXPECT_EQ(type9_particle_kind(ORDINARY_SHOT), Type9ParticleKind::Ordinary);
  EXPECT_EQ(type9_particle_kind(200), Type9ParticleKind::Ordinary);
}

// A wandering person's hit chooses its root anew: the game's own
// applications put the new root on the person, and its publication is what
// the people's services are asked to make the person's new task authority of.
TEST(OrdinaryType9ParticleHit, AWanderingPersonsHitPublishesTheRootItChoseAnew) {
  using Kind = entity::OrdinaryType9SelectedRuntimeKind;
  HitWorld w;
  w.applications = &reselection::shipped_hit_root_applications();
  ASSERT_EQ(w.person().type9_selected_runtime_kind, Kind::WanderNearPublished);
  const auto random = w.fx.random.state;
  const Type9HitOutcome outcome = w.hit(shot(300));
  EXPECT_NE(w.fx.random.state, random);
  ASSERT_EQ(w.kit.type9.publications.size(), 1u);
  EXPECT_EQ(w.kit.type9.publications[0].first, PERSON);
  const auto* root = std::get_if<OrdinaryType9RootPublication>(&w.kit.type9.publications[0].second);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(w.person().type9_selected_runtime_kind);
  const Kind kind = *w.person().type9_selected_runtime_kind;
  switch (root->root) {
    case OrdinaryType9Root::Wander: EXPECT_EQ(kind, Kind::WanderNearPublished); break;
    case OrdinaryType9Root::RunAway:
      EXPECT_TRUE(kind == Kind::RunAwayAcquiringPublished || kind == Kind::RunAwayFleeingPublished);
      break;
    case OrdinaryType9Root::GoToJob: EXPECT_EQ(kind, Kind::GoToJobPublished); break;
    case OrdinaryType9Root::AttractAttention: EXPECT_EQ(kind, Kind::AttractAttentionPublished); break;
  }
  // The services made no authority of it: the hit stops there, the person
  // already changed, before any damage.
  ASSERT_NE(rejected(outcome), nullptr);
  EXPECT_EQ(*rejected(outcome), "root publication authority");
  EXPECT_TRUE(std::get<Type9HitRejected>(outcome).committed);
  EXPECT_EQ(w.health(), 1500u);
}

// A dying person's hit never chooses its root anew, whatever its style.
TEST(OrdinaryType9ParticleHit, ADyingWanderersHitIsRefusedBeforeItsDamage) {
  HitWorld w;
  w.applications = &reselection::shipped_hit_root_applications();
  w.person().state_flags.value |= DYING;
  const Type9HitOutcome outcome = w.hit(shot(300));
  ASSERT_NE(rejected(outcome), nullptr);
  EXPECT_EQ(*rejected(outcome), "dying selected graph without class14 publication");
  EXPECT_TRUE(std::get<Type9HitRejected>(outcome).committed);
  EXPECT_EQ(w.health(), 1500u);
  EXPECT_TRUE(w.kit.type9.publications.empty());
}


// A wanderer its own owner drives, at the owner's boundary, takes the shot
// through the game's families: it chooses its root anew, the scheduler's
// owner becomes the new root's, and the shot then hurts it. An owner in
// mid-visit keeps the person from the hit.
TEST(OrdinaryType9ParticleHit, AWandererItsOwnerDrivesTakesItsNewRootAndTheDamage) {
  using Family = sched::SpecializedActorTaskFamily;
  for (const bool mid_visit : {false, true}) {
    HitWorld w;
    w.applications = &reselection::shipped_hit_root_applications();
    sched::OwnerRecord<Family::OrdinaryType9Wander> record{};
    record.frame_token = w.store.actor_lease(PERSON);
    record.entity_id = PERSON;
    record.lease_word = 1;
    record.outer_tail = OrdinaryType9OuterTail::Idle;
    if (mid_visit) record.branch_success = ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome{};
    w.scheduler.owners = {sched::SpecializedActorTaskOwner::make<Family::OrdinaryType9Wander>(std::move(record))};
    const Type9HitOutcome outcome = w.hit_through_the_game(shot(300));
    if (mid_visit) {
      ASSERT_NE(rejected(outcome), nullptr);
      EXPECT_EQ(*rejected(outcome), "unfinished or unauthenticated actor visit");
      EXPECT_EQ(w.health(), 1500u);
      continue;
    }
    const auto* applied = std::get_if<Type9HitApplied>(&outcome);
    ASSERT_NE(applied, nullptr) << (rejected(outcome) ? *rejected(outcome) : "");
    EXPECT_TRUE(applied->reselected);
    EXPECT_LT(w.health(), 1500u);
    ASSERT_EQ(w.scheduler.owners.size(), 1u);
    ASSERT_TRUE(w.person().type9_selected_runtime_kind);
    EXPECT_EQ(w.scheduler.owners[0].family(), root_family(*w.person().type9_selected_runtime_kind));
  }
}

// A wanderer its own Wander owner drives, at rest, with neighbours its choice
// of a new root weighs, the world's random at `seed`, shot once through the
// game's families: the world its new root's owner then drives.
std::unique_ptr<HitWorld> shot_wanderer(std::uint64_t seed) {
  using Family = sched::SpecializedActorTaskFamily;
  auto w = std::make_unique<HitWorld>();
  // Neighbours a world unit off, each of one capability the choice weighs.
  for (const std::uint32_t flags : {8u, 1u, 32u}) {
    entity::Entity other;
    other.id = PERSON + 1 + static_cast<std::uint32_t>(w->store.entities().size());
    other.entity_type = 1;
    other.capability_flags = flags;
    other.state_flags = {1, 0xFFFFFFFF};
    other.position = w->person().position;
    other.position.set(0, other.position[0] + 1.0f);
    w->store.append_live_entity(std::move(other));
  }
  w->applications = &reselection::shipped_hit_root_applications();
  w->fx.random.state = seed;
  // The model-switch particles of the next hits cure the person: the type states its cure cue.
  w->store.type_metadata[9].cure_cue = entity::RetailOptional<std::uint16_t>::known(std::nullopt);
  sched::OwnerRecord<Family::OrdinaryType9Wander> record{};
  record.frame_token = w->store.actor_lease(PERSON);
  record.entity_id = PERSON;
  record.lease_word = 1;
  record.outer_tail = OrdinaryType9OuterTail::Idle;
  w->scheduler.owners = {sched::SpecializedActorTaskOwner::make<Family::OrdinaryType9Wander>(std::move(record))};
  w->hit_through_the_game(shot(300));
  return w;
}

// A person its first shot sent fleeing is driven by its Run Away owner. A
// model-switch particle (after which a fleeing person chooses its root anew)
// finds the owner at rest: its family hands the person's running graph
// over, the person takes a new root and the damage, and the new root's
// owner drives it. An owner with a visit in hand keeps the person from the
// hit, the person and the owner unchanged.
TEST(OrdinaryType9ParticleHit, AFleeingPersonsOwnerHandsItOverToTheNextHit) {
  using Family = sched::SpecializedActorTaskFamily;
  // The first seed whose shot sends the wanderer fleeing.
  std::optional<std::uint64_t> seed;
  for (std::uint64_t s = 1; s <= 400 && !seed; ++s) {
    const auto w = shot_wanderer(s);
    if (w->scheduler.owners.size() == 1 && w->scheduler.owners[0].family() == Family::OrdinaryType9RunAway) seed = s;
  }
  ASSERT_TRUE(seed) << "no shot sent the wanderer fleeing";
  for (const bool mid_visit : {false, true}) {
    const auto w = shot_wanderer(*seed);
    sched::SpecializedActorTaskOwner& owner = w->scheduler.owners[0];
    if (mid_visit) {
      owner.get_if<Family::OrdinaryType9RunAway>()->retained_outcome =
          ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionOutcome{};
    }
    const auto health = w->health();
    const entity::Entity before = w->person();
    const sched::SpecializedActorTaskOwner owner_before = owner;
    const Type9HitOutcome outcome = w->hit_through_the_game(shot(1000, 2, 6));
    if (mid_visit) {
      ASSERT_NE(rejected(outcome), nullptr);
      EXPECT_EQ(*rejected(outcome), "unfinished or unauthenticated actor visit");
      EXPECT_FALSE(std::get<Type9HitRejected>(outcome).committed);
      EXPECT_EQ(w->person(), before);
      ASSERT_EQ(w->scheduler.owners.size(), 1u);
      EXPECT_EQ(w->scheduler.owners[0], owner_before);
      continue;
    }
    const auto* applied = std::get_if<Type9HitApplied>(&outcome);
    ASSERT_NE(applied, nullptr) << (rejected(outcome) ? *rejected(outcome) : "");
    EXPECT_TRUE(applied->reselected);
    EXPECT_LT(w->health(), health);
    ASSERT_EQ(w->scheduler.owners.size(), 1u);
    ASSERT_TRUE(w->person().type9_selected_runtime_kind);
    EXPECT_EQ(w->scheduler.owners[0].family(), root_family(*w->person().type9_selected_runtime_kind));
  }
}

// A wanderer whose shot chooses Attract Attention goes on under the owner of
// that graph: over eight frames its owner keeps running the person (a Wander
// owner handed the Attract Attention graph let it go at its first tick, and
// the person stood still for good).
TEST(OrdinaryType9ParticleHit, AShotThatChoosesAttractAttentionLeavesThePersonDriven) {
  using Kind = entity::OrdinaryType9SelectedRuntimeKind;
  const sched::SpecializedActorTaskFamilyTable& families = sched::shipped_family_table();
  std::unique_ptr<HitWorld> w;
  for (std::uint64_t s = 1; s <= 2000 && !w; ++s) {
    auto shot_once = shot_wanderer(s);
    if (shot_once->person().type9_selected_runtime_kind == Kind::AttractAttentionPublished) w = std::move(shot_once);
  }
  ASSERT_TRUE(w) << "no shot made the wanderer call for attention";
  ASSERT_EQ(w->scheduler.owners.size(), 1u);
  EXPECT_EQ(w->scheduler.owners[0].family(), OrdinaryType9AttractAttention);

  sched::FamilyTickContext context;
  context.frame_micros = 20000;
  context.step_micros = 20000;
  context.world_fx = &w->fx;
  std::optional<sched::SpecializedActorTaskOwner> owner = std::move(w->scheduler.owners[0]);
  for (std::uint32_t frame = 0; frame < 8 && owner; ++frame) {
    context.tick = frame;
    const auto* entry = families.find(*owner->bare_family());
    ASSERT_NE(entry, nullptr);
    sched::FamilyTickResult ticked = entry->tick(w->store, std::move(*owner), context);
    owner = std::move(ticked.successor);
    if (owner) owner = sched::SpecializedActorTaskOwner::continue_current_type9(std::move(*owner), w->store, families);
    EXPECT_TRUE(owner) << "the person's owner let it go in frame " << frame;
  }
}

}  // namespace
}  // namespace qel_game::ordinary_type9_impact::particle_hit_test
