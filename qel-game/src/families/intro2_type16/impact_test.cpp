#include "qel_game/families/intro2_type16/impact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/impact.hpp"
#include "qel_game/families/intro2_type58/live.hpp"
#include "qel_game/families/intro2_type94/impact.hpp"
#include "qel_game/families/intro2_type94/live.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::intro2_type16::impact {
namespace {

using PK = ImpactCallbackPolicy::Kind;
using Policy = std::optional<ImpactCallbackPolicy>;
using PolicyOf = Policy (*)(StyleState, std::uint32_t, unsigned);

const Policy R = ImpactCallbackPolicy{PK::ReselectBehavior, 0};
const Policy C = ImpactCallbackPolicy{PK::CapturePeopleCleanup, 0};
const Policy N = ImpactCallbackPolicy{PK::None, 0};
const Policy X = std::nullopt;  // no row

// The three tables side by side: by style frame, each family's policy of an
// ordinary, an infecting and a curing hit.
TEST(WalkerHitPolicy, EachFamilyReadsItsOwnTableOfStyles) {
  struct Row {
    std::uint32_t frame;
    Policy t16[3], t58[3], t94[3];
  };
  const Row rows[] = {
      {0x4C7930, {R, R, R}, {X, X, X}, {X, X, X}}, {0x4C7E88, {R, R, R}, {X, X, X}, {X, X, X}},
      {0x4C7738, {X, X, X}, {R, R, R}, {X, X, X}}, {0x4C7B28, {X, X, X}, {R, R, R}, {R, R, R}},
      {0x4C7B70, {X, X, X}, {R, R, R}, {R, R, R}}, {0x4C7A50, {R, R, R}, {R, R, R}, {R, R, R}},
      {0x4C7A98, {R, R, R}, {R, R, R}, {R, R, R}}, {0x4C7FF0, {R, R, R}, {X, X, X}, {R, R, R}},
      {0x4C8038, {R, R, R}, {X, X, X}, {R, R, R}}, {0x4C8080, {C, N, C}, {X, X, X}, {C, N, C}},
      {0x4C80C8, {C, N, C}, {X, X, X}, {C, N, C}}, {0x4C8110, {C, N, C}, {X, X, X}, {C, N, C}},
      {0x4C8158, {C, N, C}, {X, X, X}, {C, N, C}}, {0x4C7978, {N, N, N}, {X, X, X}, {X, X, X}},
      {0x4C7AE0, {N, N, N}, {N, N, N}, {N, N, N}}, {0x4C7ED0, {N, N, N}, {N, N, N}, {N, N, N}},
      {0x4C7F18, {N, N, N}, {N, N, N}, {N, N, N}}, {0x4C74F8, {N, N, N}, {N, N, N}, {N, N, N}},
      {0x4C7198, {N, N, N}, {X, X, X}, {X, X, X}}, {0x4C7C00, {X, X, X}, {X, X, X}, {X, X, X}},
  };
  const PolicyOf families[] = {&callback_policy, &intro2_type58::impact::callback_policy,
                               &intro2_type94::impact::callback_policy};
  for (const Row& row : rows) {
    const Policy* expected[] = {row.t16, row.t58, row.t94};
    for (std::size_t f = 0; f < 3; ++f) {
      for (unsigned slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(families[f](StyleState::Audited, row.frame, slot), expected[f][slot])
            << std::hex << row.frame << " family " << f << " slot " << slot;
      }
    }
  }
}

// An actor left in the initializer's fallback style is read under the
// fallback's frame, whatever frame it names: no callback.
TEST(WalkerHitPolicy, TheFallbackStyleTakesNoCallback) {
  for (const PolicyOf policy :
       {&callback_policy, &intro2_type58::impact::callback_policy, &intro2_type94::impact::callback_policy}) {
    for (unsigned slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(policy(StyleState::InitializerFailureFallback, 0x4C7A50, slot), N);
    }
  }
}

// --- the hit itself ---------------------------------------------------------

namespace sched = specialized_actor_task_production;
namespace sai = shared_actor_impact;
namespace ecs = entity_collision_state;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t HIT_TICK = 1000;
constexpr std::uint8_t PLAIN_CLASS = 10;
constexpr std::uint8_t INFECTION_CLASS = 5;
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t PEER_OWNED = 1u << 31;
constexpr std::uint8_t PLAYER_CRAFT = 46;
constexpr std::uint8_t OTHER_SOURCE = 10;

world_fx::ParticleEntityImpact plain_hit(std::int32_t amount = 2000, std::uint8_t source_type = PLAYER_CRAFT) {
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = ID;
  hit.flags = 1 | (std::uint32_t{source_type} << 8);
  hit.owner_id = 1;
  hit.source_class = PLAIN_CLASS;
  hit.velocity_raw = {256, 0, 0};
  hit.set_packet({{1, 0}, {amount, 0}});
  return hit;
}

// The deaths a level publishes, counted: each one starts.
struct Deaths final : testkit::RefusingDeathPublishers {
  int common_dying = 0;
  int captor = 0;
  int exploding = 0;
  std::expected<bool, std::string> publish_common_dying(entity::EntityManager&, world_fx::WorldFx&,
                                                        std::uint32_t) override {
    ++common_dying;
    return true;
  }
  std::expected<bool, std::string> publish_native_captor_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                        std::uint32_t,
                                                                        player_feedback::PlayerFeedbackRecord*) override {
    ++captor;
    return true;
  }
  std::expected<bool, std::string> run_standard_exploding_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                std::uint32_t, death_continuations::FramePiecesTag,
                                                                player_feedback::PlayerFeedbackRecord*,
                                                                death_continuations::TerminalFrameForm) override {
    ++exploding;
    return true;
  }
};

const WalkerHitOwners& owners_of(std::uint32_t type) {
  if (type == 58) return intro2_type58::live::hit_owners();
  if (type == 94) return intro2_type94::live::hit_owners();
  return live::hit_owners();
}

// One born walker of `type` as a level's construction leaves it (its state
// word, mass and damage profile from its type's record), its owner adopted
// and registered; the cache holds the walkers' models.
struct HitWorld {
  testkit::WalkerWorld w;
  resource_cache::ResourceCache cache = testkit::empty_model_cache(273);
  world_fx::WorldFx fx;
  sched::SpecializedActorTaskScheduler scheduler;
  Deaths deaths;
  player_feedback::PlayerFeedbackRecord feedback{};
  std::uint32_t type;

  explicit HitWorld(std::uint32_t t) : type(t) {
    entity::Entity e = w.walker(ID, type, 12);
    const entity::Entity spawned = w.spawned(ID, type, 12);
    e.state_flags = spawned.state_flags;
    e.mass = spawned.mass;
    e.damage_profile = spawned.damage_profile;
    const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;
    const bool born = type == 58   ? intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random).has_value()
                      : type == 94 ? intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value()
                                   : native::publish_authored_type16(w.input(e), w.random).has_value();
    EXPECT_TRUE(born) << type;
    w.store.append_live_entity(std::move(e));
    EXPECT_EQ(owners_of(type).adopt(scheduler, w.store, ID), std::nullopt);
  }
  entity::Entity& actor() { return *w.store.find_entity(ID); }
  WalkerHitContext context() {
    return {.cache = cache,
            .store = w.store,
            .fx = fx,
            .scheduler = scheduler,
            .publishers = deaths,
            .player_feedback = &feedback,
            .pieces = death_continuations::FramePiecesTag::Supplied,
            .tick = HIT_TICK};
  }
  WalkerImpactOutcome hit(const world_fx::ParticleEntityImpact& h) {
    if (type == 58) return intro2_type58::impact::apply_intro2_type58_particle_hit(context(), h);
    if (type == 94) return intro2_type94::impact::apply_intro2_type94_particle_hit(context(), h);
    return apply(context(), h);
  }
  // The active style's frame, for the policy a hit reads; the owner the
  // scheduler holds is adopted again to describe it.
  void style(std::uint32_t frame) {
    auto* known = actor().behavior_context.known_value();
    ASSERT_TRUE(known != nullptr && known->has_value());
    auto* active = std::get_if<entity_behavior::BehaviorStyle>(&(*known)->active_style.style);
    ASSERT_NE(active, nullptr);
    active->frame_address = frame;
    EXPECT_EQ(owners_of(type).adopt(scheduler, w.store, ID), std::nullopt);
  }
  std::int64_t health() { return actor().health_state.known_value() ? *actor().health_state.known_value() : -1; }
  bool parked() { return owners_of(type).parked(scheduler, ID); }
};

std::string text_of(const WalkerImpactOutcome& o) {
  if (const auto* b = o.block()) return b->reason.debug() + (b->committed_prefix ? " committed" : "");
  return o.is_applied() ? "applied" : "not applicable";
}
sai::HitReport report_of(const WalkerImpactOutcome& o) {
  const auto* applied = std::get_if<WalkerImpactOutcome::Applied>(&o.end);
  return applied != nullptr ? applied->report : sai::HitReport{-1, -1, false};
}

constexpr std::uint32_t QUIET_STYLE = 0x4C7AE0;  // no callback in any family's table

// The craft's shot takes its damage from each family's actor and records
// the hit's tick; a style that asks for nothing leaves the behaviour.
TEST(WalkerHit, AShotTakesHealthFromEachFamily) {
  for (const std::uint32_t type : testkit::WALKER_TYPES) {
    SCOPED_TRACE(type);
    HitWorld w(type);
    w.style(QUIET_STYLE);
    const std::int64_t before = w.health();
    const auto o = w.hit(plain_hit());
    ASSERT_TRUE(o.is_applied()) << text_of(o);
    EXPECT_EQ(report_of(o), (sai::HitReport{2000, 2000, false}));
    EXPECT_EQ(w.health(), before - 2000);
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, HIT_TICK);
    EXPECT_FALSE(w.parked());
  }
}

// A lethal shot starts the family's death: the captor's death of type 16,
// the standard death of type 128 (which publishes no dying), the common
// dying of types 58 and 94.
TEST(WalkerHit, ALethalShotStartsTheFamilysDeath) {
  struct Case {
    std::uint32_t type;
    int common_dying, captor, exploding;
    bool dying;
  };
  for (const Case& c : {Case{16, 0, 1, 0, true}, Case{128, 0, 0, 1, false}, Case{58, 1, 0, 0, true},
                        Case{94, 1, 0, 0, true}}) {
    SCOPED_TRACE(c.type);
    HitWorld w(c.type);
    w.style(QUIET_STYLE);
    w.actor().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(100);
    const auto o = w.hit(plain_hit(2000, OTHER_SOURCE));
    ASSERT_TRUE(o.is_applied()) << text_of(o);
    EXPECT_EQ(report_of(o).death_published, c.dying);
    EXPECT_EQ(w.deaths.common_dying, c.common_dying);
    EXPECT_EQ(w.deaths.captor, c.captor);
    EXPECT_EQ(w.deaths.exploding, c.exploding);
  }
  // A type-128 death needs the frame pieces of the standard death.
  HitWorld w(128);
  w.style(QUIET_STYLE);
  w.actor().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(100);
  WalkerHitContext c = w.context();
  c.pieces = death_continuations::FramePiecesTag::RequiredMissing;
  const auto o = apply(c, plain_hit(2000, OTHER_SOURCE));
  EXPECT_EQ(text_of(o), "Damage(Death: Death(class63 radial owner)) committed");
  EXPECT_EQ(w.deaths.exploding, 0);
}

// A hit that makes the style choose again publishes a new behaviour and
// registers the family's owner anew; an infecting hit on the capture style
// asks for nothing. The capture style's ordinary hit is type 16's capture
// clean-up (the root runs, forced, for an actor carrying nobody: refused)
// and a refused callback for type 94, before any damage.
TEST(WalkerHit, TheStylesPolicyDecidesBeforeTheDamage) {
  struct Case {
    std::uint32_t type;
    std::uint32_t frame;
    std::uint8_t particle_class;
    std::string text;  // "applied", or the block
    bool damaged;
  };
  const Case cases[] = {
      {16, 0x4C7A50, PLAIN_CLASS, "applied", true},
      {94, 0x4C7A50, PLAIN_CLASS, "applied", true},
      {16, 0x4C8080, INFECTION_CLASS, "applied", false},
      {94, 0x4C8080, PLAIN_CLASS, "Callback(CapturePeopleCleanupReselectBehavior) committed", false},
      {58, 0x4C7C00, PLAIN_CLASS, "Runtime(\"unaudited style hit slot\") committed", false},
      {16, 0x4C7B28, PLAIN_CLASS, "Runtime(\"unaudited style hit slot\") committed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.frame));
    HitWorld w(c.type);
    w.style(c.frame);
    const std::int64_t before = w.health();
    auto h = plain_hit();
    h.source_class = c.particle_class;
    if (c.particle_class == INFECTION_CLASS) h.set_packet({{6, 0}, {2000, 0}});
    const auto o = w.hit(h);
    EXPECT_EQ(text_of(o), c.text);
    EXPECT_EQ(w.health() != before, c.damaged);
    // A refused hit parks nothing: the next one runs again from the start.
    EXPECT_FALSE(w.parked());
  }
  // Type 16's capture style runs the capture root, which finds no person.
  HitWorld w(16);
  w.style(0x4C8080);
  const auto o = w.hit(plain_hit());
  ASSERT_NE(o.block(), nullptr);
  EXPECT_TRUE(std::holds_alternative<WalkerImpactBlock::Capture>(o.block()->reason.value)) << text_of(o);
}

// A reselection that fails parks the actor behind its blocked-prefix owner:
// type 58 chooses with the level's furniture, and a cache without a level
// has no terrain. The next hit waits.
TEST(WalkerHit, AFailedReselectionParksTheActor) {
  HitWorld w(58);
  w.style(0x4C7B28);
  const auto o = w.hit(plain_hit());
  EXPECT_EQ(text_of(o), "Behavior(Runtime(\"terrain\")) committed");
  EXPECT_TRUE(w.parked());
  EXPECT_EQ(text_of(w.hit(plain_hit())), "Runtime(\"pending actor prefix\")");
}

// Refusals before the hit is registered change nothing; a peer's actor is
// refused once the hit is registered, before it is pushed or hurt.
TEST(WalkerHit, RefusalsNameTheirCondition) {
  struct Case {
    std::uint32_t type;
    std::string text;
    std::function<void(HitWorld&, world_fx::ParticleEntityImpact&)> set_up;
  };
  const Case cases[] = {
      {16, "Runtime(\"particle provenance\")",
       [](HitWorld&, world_fx::ParticleEntityImpact& h) {
         h.source_class = INFECTION_CLASS;
         h.set_packet({{6, 0}, {1999, 0}});
       }},
      {94, "Runtime(\"metadata\")",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.w.store.type_metadata[94].mass = 99; }},
      // Type 58 checks its metadata before its lease.
      {58, "Runtime(\"metadata\")",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) {
         w.w.store.type_metadata[58].mass = 99;
         w.w.store.lease_high_word += 1;
       }},
      {58, "Runtime(\"native allocation\")",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.w.store.lease_high_word += 1; }},
      {128, "Runtime(\"native allocation\")",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.actor().model_slots[0] = 1; }},
      {16, "Runtime(\"pending actor prefix\")",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.scheduler.park_native_contact_prefix(w.w.store, ID); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HitWorld w(c.type);
    w.style(QUIET_STYLE);
    auto h = plain_hit();
    c.set_up(w, h);
    const entity::Entity before = w.actor();
    EXPECT_EQ(text_of(w.hit(h)), c.text);
    EXPECT_EQ(w.actor(), before);
  }
  // Not the family's actor: nothing at all.
  HitWorld w(16);
  EXPECT_TRUE(std::holds_alternative<WalkerImpactOutcome::NotApplicable>(
      intro2_type94::impact::apply_intro2_type94_particle_hit(w.context(), plain_hit()).end));

  for (const bool reacts : {false, true}) {
    HitWorld peer(94);
    peer.style(QUIET_STYLE);
    peer.actor().state_flags.value |= PEER_OWNED | (reacts ? REACTS : 0);
    const auto velocity = peer.actor().velocity;
    const std::int64_t health = peer.health();
    EXPECT_EQ(text_of(peer.hit(plain_hit())), "Runtime(\"network impact\") committed") << reacts;
    EXPECT_EQ(peer.actor().velocity, velocity);
    EXPECT_EQ(peer.health(), health);
    EXPECT_EQ(peer.actor().checked_hit.last_hit_tick, HIT_TICK);
  }
  HitWorld unknown(16);
  unknown.style(QUIET_STYLE);
  unknown.actor().state_flags.known_mask &= ~(1u << 27);
  EXPECT_EQ(text_of(unknown.hit(plain_hit())), "Runtime(\"state bits\") committed");
}

// The playing routing hands each walker's hit to its family; type 58's goes
// through its forwarder, which asks for the actor's custody first.
TEST(WalkerHit, ThePlayingRoutingReachesEachFamily) {
  using V = sai::HitVariant;
  for (const auto& [type, variant] : {std::pair{16u, V::Type16}, std::pair{128u, V::Type16},
                                      std::pair{58u, V::Type58}, std::pair{94u, V::Type94}}) {
    SCOPED_TRACE(type);
    HitWorld w(type);
    w.style(QUIET_STYLE);
    const sai::PlayingActorHitContext playing{.cache = w.cache,
                                              .store = w.w.store,
                                              .fx = w.fx,
                                              .scheduler = w.scheduler,
                                              .player_feedback = &w.feedback,
                                              .publishers = w.deaths,
                                              .stamp = HIT_TICK};
    const auto routed = sai::apply_playing_actor_particle_hit(playing, plain_hit(), sai::shipped_actor_hit_families());
    ASSERT_TRUE(routed.has_value());
    EXPECT_EQ(routed->variant, variant);
    EXPECT_TRUE(routed->applied()) << routed->diagnostic();
  }
  // Type 58 without a registered owner has no custody.
  HitWorld w(58);
  w.scheduler.owners.remove_owners_of(ID);
  const sai::PlayingActorHitContext playing{.cache = w.cache,
                                            .store = w.w.store,
                                            .fx = w.fx,
                                            .scheduler = w.scheduler,
                                            .publishers = testkit::refusing_death_publishers(),
                                            .stamp = HIT_TICK};
  const auto routed = sai::apply_playing_actor_particle_hit(playing, plain_hit(), sai::shipped_actor_hit_families());
  ASSERT_TRUE(routed.has_value());
  EXPECT_FALSE(routed->applied());
  EXPECT_NE(routed->diagnostic().find("completed native allocation/task custody"), std::string::npos)
      << routed->diagnostic();
}

}  // namespace
}  // namespace qel_game::intro2_type16::impact
