// A particle hitting a working factory the campaign construction published:
// the hit tick, the model switch, the lethal hit's standard death and the
// owner it hands the scheduler, and the refusals.
#include "qel_game/families/intro2_type66/impact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::intro2_type66::impact_test {
namespace {

using entity::Entity;
using specialized_actor_task_production::SpecializedActorTaskFamily;
using specialized_actor_task_production::SpecializedActorTaskScheduler;
using world_fx::ParticleEntityImpact;

constexpr std::uint32_t INFECTING = 0x43F780;
constexpr std::uint32_t CURING = 0x43F7C0;
// The same three bits that the hit reads as peer-owned, reacting and suppressed.
constexpr std::uint32_t PEER = 1u << 31;
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t SUPPRESSED = 1u << 27;

// The first particle class whose hit routine is neither model-switch routine,
// or the first of `routine`.
std::uint8_t particle_class(std::optional<std::uint32_t> routine) {
  for (unsigned c = 0; c < 96; ++c) {
    const auto* row = particle_descriptors::find_class(static_cast<std::uint8_t>(c));
    // Class numbers without a row in the table are skipped, so gaps do no harm.
    if (row == nullptr) continue;
    const bool fits = routine ? row->impact == *routine : row->impact != INFECTING && row->impact != CURING;
    if (fits) return static_cast<std::uint8_t>(c);
  }
  // Stops the run when no class fits, so that no test goes on with a class of the wrong kind.
  qel_core::fatal_stop("a particle class of the table");
}

// Builds an ordinary hit that carries the given damage. Its class belongs to neither switch
// routine, so by default it stamps the hit tick; a test wanting a switch replaces source_class.
ParticleEntityImpact shot(std::uint32_t target, std::int32_t amount) {
  ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = target;
  hit.set_packet(damage::DamagePacket{{1, 0}, {amount, 0}});
  // The shift binds before the or: 46 goes into the second byte and 1 into the lowest, giving
  // 0x2E01.
  hit.flags = 1 | 46u << 8;
  hit.source_class = particle_class(std::nullopt);
  hit.velocity_raw = {0, 0, 200};
  return hit;
}

// A world with one factory and a scheduler that already holds its owner, as in play. Hits go
// through the real entry point, and the tests then read both the entity and the scheduler.
struct HitFactory : testkit::WorkingFactoryWorld {
  SpecializedActorTaskScheduler scheduler;
  HitFactory() : testkit::WorkingFactoryWorld({testkit::working_factory_spawn(4, 0x5000, 0x3C00)}) {
    // The adoption is dereferenced unchecked, so the fixture relies on a freshly built factory
    // being adoptable.
    scheduler.register_intro2_type66(*adopt(manager, factory().id));
  }
  Intro2Type66ParticleHit hit(const ParticleEntityImpact& impact, std::uint32_t tick = 300) {
    return apply_intro2_type66_particle_hit(manager, effects, scheduler, impact, tick);
  }
  // Returns the first type-66 owner, which is enough for a world with one factory. The pointer
  // reaches into the scheduler's list, so the tests ask again after a hit that may have replaced
  // the owner.
  const Intro2Type66Owner* owner() const {
    for (const auto& o : scheduler.owners)
      if (const auto* record = o.get_if<SpecializedActorTaskFamily::Intro2Type66>()) return record;
    return nullptr;
  }
};

TEST(WorkingFactoryHit, AHitRecordsItsTickAndALethalOneRunsTheStandardDeath) {
  HitFactory f;
  const std::uint32_t id = f.factory().id;
  // 5000 is meant to hurt a fresh factory without killing it, and 200'000 below to be lethal. The
  // pair shows both ways through the checked damage.
  const auto answered = f.hit(shot(id, 5000), 300);
  // The text after the assertion is built only when it fails, so std::get does not run on a
  // handled answer.
  ASSERT_TRUE(std::holds_alternative<Intro2Type66HitHandled>(answered))
      << std::get<Intro2Type66ImpactBlock>(answered).debug();
  EXPECT_EQ(f.factory().checked_hit.last_hit_tick, 300u);
  EXPECT_LT(*f.factory().health_state.known_value(), static_cast<std::uint32_t>(FRESH_HEALTH));

  const auto lethal = f.hit(shot(id, 200'000), 301);
  ASSERT_TRUE(std::holds_alternative<Intro2Type66HitHandled>(lethal))
      << std::get<Intro2Type66ImpactBlock>(lethal).debug();
  // The lethal hit ends at DYING_HEALTH and not at zero, because the standard death restores the
  // factory and starts its clock at 1.
  EXPECT_EQ(*f.factory().health_state.known_value(), static_cast<std::uint32_t>(DYING_HEALTH));
  EXPECT_EQ(f.factory().factory_block->progressive_death_clock, 1);
  // The scheduler drives the factory with the owner of its fresh graph.
  ASSERT_NE(f.owner(), nullptr);
  // The registered owner must name the task now in the entity's primary slot. An owner left from
  // before the death would name a task of the old graph.
  EXPECT_EQ(f.owner()->primary, *f.factory().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
}

TEST(WorkingFactoryHit, AModelSwitchLeavesTheHitTickAndAPeersFactoryIsRefusedUnchanged) {
  HitFactory f;
  const std::uint32_t id = f.factory().id;
  ParticleEntityImpact infecting = shot(id, 0);
  // Only the class differs from an ordinary shot, so the untouched tick comes from the switch and
  // not from the zero damage.
  infecting.source_class = particle_class(INFECTING);
  f.hit(infecting, 300);
  EXPECT_EQ(f.factory().checked_hit.last_hit_tick, 0u) << "no under-attack notice comes of a switch";

  HitFactory peer;
  Entity& e = peer.factory();
  // The hit asks about the peer only when the factory reacts, is not suppressed and has mass. All
  // three are set up here, and the bits are marked known so that the refusal is the network one
  // and not "state bits".
  e.state_flags.known_mask |= PEER | REACTS | SUPPRESSED;
  e.state_flags.value = (e.state_flags.value | PEER | REACTS) & ~SUPPRESSED;
  e.mass = 1000;
  const Entity before = e;
  const auto refused = peer.hit(shot(e.id, 5000));
  ASSERT_TRUE(std::holds_alternative<Intro2Type66ImpactBlock>(refused));
  EXPECT_EQ(std::get<Intro2Type66ImpactBlock>(refused).message, "network impact");
  EXPECT_FALSE(std::get<Intro2Type66ImpactBlock>(refused).committed);
  // The comparison covers the hit tick as well: the peer check must come before the stamp.
  EXPECT_EQ(peer.factory(), before);
}

TEST(WorkingFactoryHit, APendingOwnerGivesWayToAFreshOneAndTheHitLands) {
  HitFactory f;
  const std::uint32_t id = f.factory().id;
  // Sets the flag straight on the scheduler's record. The factory itself is untouched and so can
  // still be adopted.
  for (auto& o : f.scheduler.owners)
    if (auto* record = o.get_if<SpecializedActorTaskFamily::Intro2Type66>()) record->pending = true;
  ASSERT_NE(f.owner(), nullptr);
  ASSERT_TRUE(f.owner()->pending);

  const auto answered = f.hit(shot(id, 5000), 300);
  ASSERT_TRUE(std::holds_alternative<Intro2Type66HitHandled>(answered))
      << std::get<Intro2Type66ImpactBlock>(answered).debug();
  EXPECT_EQ(f.factory().checked_hit.last_hit_tick, 300u);
  EXPECT_LT(*f.factory().health_state.known_value(), static_cast<std::uint32_t>(FRESH_HEALTH));
  ASSERT_NE(f.owner(), nullptr);
  // Had the hit gone on without a new adoption, the old record would still be marked pending.
  EXPECT_FALSE(f.owner()->pending) << "the fresh adoption took the pending owner's place";

  // A lethal hit on a pending owner still kills the factory.
  HitFactory dying;
  // A second world, so the lethal hit meets a pending owner that no earlier hit has replaced.
  for (auto& o : dying.scheduler.owners)
    if (auto* record = o.get_if<SpecializedActorTaskFamily::Intro2Type66>()) record->pending = true;
  const auto lethal = dying.hit(shot(dying.factory().id, 200'000), 301);
  ASSERT_TRUE(std::holds_alternative<Intro2Type66HitHandled>(lethal))
      << std::get<Intro2Type66ImpactBlock>(lethal).debug();
  EXPECT_EQ(*dying.factory().health_state.known_value(), static_cast<std::uint32_t>(DYING_HEALTH));
  EXPECT_EQ(dying.factory().factory_block->progressive_death_clock, 1);
}

TEST(WorkingFactoryHit, AnotherFamilysTargetIsNotHandled) {
  HitFactory f;
  // Id 999 is not the factory's, so the hit ends at the target lookup, before any refusal or
  // write.
  EXPECT_TRUE(std::holds_alternative<Intro2Type66HitNotHandled>(f.hit(shot(999, 100))));
}

// A blast centred on the factory, through the playing world's radial damage.
specialized_actor_task_production::playing_radial::PlayingRadialOutcome blast(HitFactory& f, std::int32_t amount) {
  namespace pr = specialized_actor_task_production::playing_radial;
  // The centre is the factory's own position, so it stands at distance zero, well within the inner
  // radius of 256. The amount alone then decides whether it lives.
  radial_damage::RadialDamageTemplate parameters;
  parameters.inner_radius_raw = 256;
  parameters.outer_radius_raw = 512;
  parameters.packet = {{1, 0}, {amount, 0}};
  parameters.trailing_raw = {9, 0};
  // The services work on the fixture's own scheduler, manager and effects, so a death inside the
  // blast can change the owner that f.owner() reads.
  playing_radial_services::ShippedPlayingRadialServices services(f.scheduler, f.manager, f.effects);
  const pr::PlayingRadialRequest request{.active_terminal_calls = {},
                                         .store = f.manager,
                                         .player_world = nullptr,
                                         .world_fx = f.effects,
                                         .parameters = parameters,
                                         .tick = 40,
                                         .extra_lives_unavailable = false,
                                         .second_flag = false,
                                         .centre_raw = f.factory().position_raw() & 0xFFFF'FFFF'FFFFull};
  return pr::apply_playing_radial_damage(f.scheduler, request, services);
}

// Damage can reach the factory by two roads besides a particle hit. Both must end in the same
// standard death and leave the scheduler with the new owner, so one set of checks runs over both.
TEST(WorkingFactoryBlast, ALethalBlastOrCheckedHitBeginsTheProgressiveDeathUnderAFreshOwner) {
  namespace prs = playing_radial_services;
  using Road = std::function<bool(HitFactory&)>;
  // Each road returns true when it ran through without a block or an error. That alone doesn't
  // prove the death, which the checks in the loop do.
  const std::vector<std::pair<std::string, Road>> roads = {
      {"a blast", [](HitFactory& f) { return !blast(f, 200'000).blocked; }},
      {"checked damage outside a blast",
       [](HitFactory& f) {
         prs::ShippedPlayingRadialServices services(f.scheduler, f.manager, f.effects);
         native_checked_damage::NativeActorDamageRequest request{};
         request.packet = {{1, 0}, {200'000, 0}};
         request.source_type = 9;
         request.target_id = f.factory().id;
         return prs::apply_scheduled_native_checked_damage(services, f.scheduler, f.manager, f.effects, request, 40,
                                                           nullptr, specialized_actor_task_production::shipped_family_table())
             .has_value();
       }},
  };
  for (const auto& [name, road] : roads) {
    SCOPED_TRACE(name);
    HitFactory f;
    // A copy, not a pointer, because the road replaces the owner in the scheduler.
    const Intro2Type66Owner before = *f.owner();
    ASSERT_TRUE(road(f));
    const Entity& e = f.factory();
    EXPECT_EQ(*e.health_state.known_value(), static_cast<std::uint32_t>(DYING_HEALTH));
    EXPECT_EQ(e.factory_block->progressive_death_clock, 1);
    EXPECT_EQ(e.state_flags.value & factory_bit::DEAD, 0u) << "dying, not yet its wreck";
    ASSERT_NE(f.owner(), nullptr);
    EXPECT_NE(*f.owner(), before) << "the death's owner took the old one's place";
    EXPECT_EQ(f.owner()->primary, *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
    // One owner must remain: the new one replaces the old, and a second entry would have the same
    // factory driven twice.
    EXPECT_EQ(f.scheduler.owners.size(), 1u);
  }
}

TEST(WorkingFactoryBlast, ABlastTheFactoryOutlivesOnlyHurtsItAndARefusedDeathBlocksThePass) {
  HitFactory hurt;
  ASSERT_FALSE(blast(hurt, 5000).blocked);
  EXPECT_LT(*hurt.factory().health_state.known_value(), static_cast<std::uint32_t>(FRESH_HEALTH));
  // The clock stays at 0 after a hit the factory outlives; only the standard death starts it.
  EXPECT_EQ(hurt.factory().factory_block->progressive_death_clock, 0);

  // A spent clock: the standard death refuses and says why.
  HitFactory spent;
  // The clock is spent while the factory still has its health, so the lethal blast reaches the
  // standard death and is refused there.
  spent.factory().factory_block->progressive_death_clock = -1;
  const auto outcome = blast(spent, 200'000);
  ASSERT_TRUE(outcome.blocked);
  EXPECT_EQ(spent.factory().factory_block->progressive_death_clock, -1);
  // A refused death must not restore the health to DYING_HEALTH, nor restart the clock, which is
  // still -1 above.
  EXPECT_NE(*spent.factory().health_state.known_value(), static_cast<std::uint32_t>(DYING_HEALTH));
}

}  // namespace
}  // namespace qel_game::intro2_type66::impact_test
