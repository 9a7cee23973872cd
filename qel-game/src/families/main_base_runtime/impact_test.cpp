// A particle hitting the Main Base the campaign construction published: the
// hit tick, the model switch, the knock-back, the checked damage with the
// lethal hit's standard death and the owner it hands the scheduler, the hit
// sound, and the refusals.
#include "qel_game/families/main_base_runtime/impact.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "testkit/main_base_world.hpp"

namespace qel_game::main_base_runtime::impact::impact_test {
namespace {

using entity::Entity;
using specialized_actor_task_production::SpecializedActorTaskFamily;
using specialized_actor_task_production::SpecializedActorTaskScheduler;
using world_fx::ParticleEntityImpact;

// These two are compared with the impact field of the descriptor rows. A hit carries only its
// class number, so particle_class has to search the table for a class that leads to each routine.
constexpr std::uint32_t INFECTING = 0x43F780;
constexpr std::uint32_t CURING = 0x43F7C0;
// State bits the hit code reads. Each must be in the known mask when it is needed, otherwise the
// hit is refused with "state bits"; SUPPRESSED matters only while REACTS is set.
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t SUPPRESSED = 1u << 27;
constexpr std::uint32_t PEER = 1u << 31;
constexpr std::uint32_t DYING = entity::state_bit::DEAD;
constexpr std::uint32_t INFECTED = entity::state_bit::DYING_MODEL;

// The first particle class whose hit routine is `routine`, or (none) that is
// neither model-switch routine.
std::uint8_t particle_class(std::optional<std::uint32_t> routine) {
  // Returns the lowest class that fits and skips numbers without a row. With no routine given, the
  // class is neither infecting nor curing, so the hit takes the path that records its tick.
  for (unsigned c = 0; c < 96; ++c) {
    const auto* row = particle_descriptors::find_class(static_cast<std::uint8_t>(c));
    if (row == nullptr) continue;
    const bool fits = routine ? row->impact == *routine : row->impact != INFECTING && row->impact != CURING;
    if (fits) return static_cast<std::uint8_t>(c);
  }
  // Stopping here keeps a test from running with a class that would lead it down another path.
  qel_core::fatal_stop("a particle class of the table");
}

// A shot of the player's on `target`: `amount` on channel 1, attributed to the craft.
ParticleEntityImpact shot(std::uint32_t target, std::int32_t amount, std::uint8_t cls = particle_class(std::nullopt)) {
  ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = target;
  hit.set_packet(damage::DamagePacket{{1, 0}, {amount, 0}});
  // The shift binds before the or: 46 << 8 is 11,776, so the flags are 11,777, with 1 in the low
  // byte and 46 in the next.
  hit.flags = 1 | 46u << 8;
  hit.source_class = cls;
  hit.velocity_raw = {0, 0, 200};
  return hit;
}

// Keeps the ids in queue order and passes over other events. The model-switch cue is queued by the
// same call as the hit sound, so tests look for HIT_SOUND in the list instead of expecting it to
// be empty.
std::vector<std::uint64_t> positional_sounds(const world_fx::WorldFx& fx) {
  std::vector<std::uint64_t> ids;
  for (const auto& event : fx.events) {
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) ids.push_back(sound->sound_id);
  }
  return ids;
}

struct HitBase : testkit::MainBaseWorld {
  SpecializedActorTaskScheduler scheduler;

  HitBase() {
    // A local base that may die and reacts to hits; the scheduler drives it.
    base().state_flags.known_mask |= PEER | DYING | REACTS | SUPPRESSED;
    // With a mass of zero, a base that reacts would be refused by the knock-back, so cases that
    // set REACTS rely on this.
    base().mass = MASS;
    // The adoption is dereferenced unchecked: the fixture counts on a freshly built base being
    // adoptable.
    scheduler.register_main_base(*live::adopt(manager, id));
  }
  MainBaseParticleHit hit(const ParticleEntityImpact& impact, std::uint32_t tick = 300) {
    return apply_main_base_particle_hit(manager, effects, scheduler, impact, tick);
  }
  // Points into the scheduler's own list. Registering an owner can replace the record, so a test
  // that needs the earlier one must copy it first.
  const MainBaseOwner* owner() const {
    for (const auto& o : scheduler.owners)
      if (const auto* record = o.get_if<SpecializedActorTaskFamily::MainBase>()) return record;
    return nullptr;
  }
  std::uint32_t health() { return *base().health_state.known_value(); }
};

TEST(MainBaseParticleHit, ADamagingHitRecordsItsTickHurtsTheBaseAndSoundsSeven) {
  HitBase b;
  const MainBaseParticleHit answer = b.hit(shot(b.id, 5000), 321);
  const auto* handled = std::get_if<MainBaseHitHandled>(&answer);
  ASSERT_NE(handled, nullptr) << std::get<MainBaseImpactBlock>(answer).debug();
  // Damage left after filtering is one condition for the hit sound; the others are a hit that
  // switches no model and a base that is not dying.
  EXPECT_GT(handled->checked.filtered_damage_raw, 0);
  EXPECT_FALSE(handled->checked.death_publication);
  EXPECT_LT(b.health(), FRESH_HEALTH);
  EXPECT_EQ(b.base().checked_hit.last_hit_tick, 321u);
  EXPECT_EQ(b.base().base_factory_progression.clock_micros, 0);
  const auto sounds = positional_sounds(b.effects);
  EXPECT_NE(std::ranges::find(sounds, HIT_SOUND), sounds.end());
}

TEST(MainBaseParticleHit, TheLethalHitStartsTheClockAndTheSchedulerTakesTheNewOwner) {
  HitBase b;
  // A copy, since the lethal hit replaces this record in the scheduler.
  const MainBaseOwner before = *b.owner();
  // Hits until one is lethal.
  MainBaseParticleHit lethal;
  // The clock leaves 0 only when the death runs, so the loop ends with the lethal hit's answer in
  // hand. It fires at most 20 hits, 600,000 before filtering; if none were lethal, the publication
  // check below would fail.
  for (int i = 0; i < 20 && b.base().base_factory_progression.clock_micros == 0; ++i) lethal = b.hit(shot(b.id, 30'000));
  const auto* handled = std::get_if<MainBaseHitHandled>(&lethal);
  ASSERT_NE(handled, nullptr) << std::get<MainBaseImpactBlock>(lethal).debug();
  ASSERT_TRUE(handled->checked.death_publication);
  EXPECT_EQ(b.health(), DYING_HEALTH);
  EXPECT_EQ(b.base().base_factory_progression.clock_micros, 1);
  EXPECT_EQ(b.base().state_flags.value & DYING, 0u);
  ASSERT_NE(b.owner(), nullptr);
  // The scheduler holds the very owner the death published. Keeping the old one would leave it
  // with the id of a task the death has replaced.
  EXPECT_EQ(*b.owner(), handled->checked.death_publication->owner);
  EXPECT_EQ(*b.owner(), live::adopt(b.manager, b.id));
  EXPECT_NE(b.owner()->task_id, before.task_id);
  // The new owner took the old one's place; two records would mean the same base was registered
  // twice.
  EXPECT_EQ(b.scheduler.owners.size(), 1u);

  // Later hits are absorbed by the restored health; the clock runs on.
  b.base().base_factory_progression.clock_micros = 500'001;
  ASSERT_TRUE(std::holds_alternative<MainBaseHitHandled>(b.hit(shot(b.id, 30'000))));
  EXPECT_EQ(b.base().base_factory_progression.clock_micros, 500'001);
  // The bound is 10,000,000 - 100,000 = 9,900,000. It leaves room for filtering to alter the
  // 30,000 and still shows that one hit costs the restored base very little.
  EXPECT_GT(b.health(), DYING_HEALTH - 100'000);
}

TEST(MainBaseParticleHit, NoSoundSevenOnceTheBaseIsTerminal) {
  HitBase b;
  b.base().state_flags.value |= DYING;
  ASSERT_TRUE(live::publish_dormant(b.base()).has_value());
  // The flags are set again after the dormant publication, so the hit meets known bits and a set
  // DYING bit whatever that call left in them.
  b.base().state_flags.known_mask |= PEER | DYING | REACTS | SUPPRESSED;
  b.base().state_flags.value |= DYING;
  // The constructor's owner was adopted while the base was still live, so the scheduler is given
  // one adopted from the dormant base.
  b.scheduler.register_main_base(*live::adopt(b.manager, b.id));
  const MainBaseParticleHit answer = b.hit(shot(b.id, 500));
  // The hit is still handled, because the dormant style is one of the two styles the hit code
  // accepts.
  ASSERT_TRUE(std::holds_alternative<MainBaseHitHandled>(answer)) << std::get<MainBaseImpactBlock>(answer).debug();
  const auto sounds = positional_sounds(b.effects);
  EXPECT_EQ(std::ranges::find(sounds, HIT_SOUND), sounds.end());
}

TEST(MainBaseParticleHit, ModelSwitchHitsSwitchThePairAndLeaveTheHitTick) {
  struct Case {
    const char* name;
    std::uint32_t routine;
    std::int64_t channel, amount;
    // Without a packet there is no delivered damage: the model still switches, but the hit then
    // ends as not handled. That answer therefore does not mean the base was left untouched.
    bool no_packet;
    bool infected_after;
    bool handled;
  };
  // An infecting amount of 2,000 passes the provenance check, while the refusal cases below show
  // 1,999 failing it.
  const Case cases[] = {
      {"infecting, its own damage", INFECTING, 6, 2000, false, true, true},
      {"infecting without a packet", INFECTING, 6, 2000, true, true, false},
  };
  for (const Case& c : cases) {
    HitBase b;
    ParticleEntityImpact hit = shot(b.id, 0, particle_class(c.routine));
    // Replaces the packet that shot filled in, as the infecting hit needs its own channel and
    // amount.
    hit.set_packet(damage::DamagePacket{{static_cast<std::int32_t>(c.channel), 0}, {static_cast<std::int32_t>(c.amount), 0}});
    hit.no_packet = c.no_packet ? 1 : 0;
    // Any value other than the hit's tick of 400 would do: a switch that recorded its tick would
    // show as 400.
    b.base().checked_hit.last_hit_tick = 17;
    const MainBaseParticleHit answer = b.hit(hit, 400);
    if (const auto* blocked = std::get_if<MainBaseImpactBlock>(&answer)) {
      ADD_FAILURE() << c.name << ": " << blocked->debug();
      continue;
    }
    EXPECT_EQ(std::holds_alternative<MainBaseHitHandled>(answer), c.handled) << c.name;
    EXPECT_EQ((b.base().state_flags.value & INFECTED) != 0, c.infected_after) << c.name;
    EXPECT_EQ(b.base().checked_hit.last_hit_tick, 17u) << c.name << ": a model switch is no attack";
    const auto sounds = positional_sounds(b.effects);
    // Even the infecting hit that deals damage stays without this sound, which is kept for hits
    // that switch no model.
    EXPECT_EQ(std::ranges::find(sounds, HIT_SOUND), sounds.end()) << c.name;
  }

  // A hit without a packet of any other class still records its tick.
  HitBase b;
  ParticleEntityImpact contact = shot(b.id, 500);
  // The packet still holds 500, but this flag keeps it from being delivered: the tick is written
  // and the health stays full.
  contact.no_packet = 1;
  EXPECT_EQ(b.hit(contact, 333), MainBaseParticleHit(MainBaseHitNotHandled{}));
  EXPECT_EQ(b.base().checked_hit.last_hit_tick, 333u);
  EXPECT_EQ(b.health(), FRESH_HEALTH);
}

TEST(MainBaseParticleHit, Refusals) {
  struct Case {
    const char* name;
    std::function<void(HitBase&, ParticleEntityImpact&)> change;
    std::string_view message;
    // False: refused before the hit wrote anything, so the whole entity must compare equal. True:
    // the hit tick was already written, but the refusal still came before any damage.
    bool committed;
  };
  const Case cases[] = {
      {"infecting with 1,999", [](HitBase&, ParticleEntityImpact& h) {
         h.source_class = particle_class(INFECTING);
         h.set_packet(damage::DamagePacket{{6, 0}, {1999, 0}});
       }, "particle provenance", false},
      {"a hit that carries no damage record", [](HitBase&, ParticleEntityImpact& h) { h.damage_tag = ParticleEntityImpact::NO_DAMAGE; },
       "particle provenance", false},
      {"other metadata", [](HitBase& b, ParticleEntityImpact&) { b.manager.type_metadata[MAIN_BASE_TYPE].mass = 1; },
       "metadata", false},
      {"another spawn link", [](HitBase& b, ParticleEntityImpact&) { b.base().main_base_runtime->spawn_link += 1; },
       "native allocation", false},
      {"another store generation",
       [](HitBase& b, ParticleEntityImpact&) { b.base().main_base_runtime->allocation_identity ^= 1ull << 32; },
       "native allocation", false},
      {"a reacting base a peer owns",
       [](HitBase& b, ParticleEntityImpact&) {
         // The early ownership check runs only for a base that would be pushed: REACTS set,
         // SUPPRESSED clear and a mass, which the fixture supplies. Without REACTS this peer-owned
         // base would not be refused here.
         b.base().state_flags.value = (b.base().state_flags.value | PEER | REACTS) & ~SUPPRESSED;
       },
       "network impact", false},
      {"curing a type without its hit model", [](HitBase&, ParticleEntityImpact& h) {
         // This packet passes the provenance check, so the refusal comes from the model-switch
         // step itself, before it has changed the entity.
         h.source_class = particle_class(CURING);
         h.set_packet(damage::DamagePacket{{2, 0}, {1000, 0}});
       }, "model-switch prefix", false},
      {"a reacting base whose ownership is unknown",
       [](HitBase& b, ParticleEntityImpact&) {
         b.base().state_flags.value = (b.base().state_flags.value | REACTS) & ~SUPPRESSED;
         // A base that would be pushed must have a known owner. With PEER outside the mask, the
         // hit stops before its tick is written instead of taking the base for a local one.
         b.base().state_flags.known_mask &= ~PEER;
         b.base().state_flags.value &= b.base().state_flags.known_mask;
       },
       "state bits", false},
      {"no behaviour context",
       [](HitBase& b, ParticleEntityImpact&) {
         // Known to have no context, which is not the same as an unknown one; the hit code refuses
         // both with the same message.
         b.base().behavior_context = decltype(b.base().behavior_context)::known(std::nullopt);
       },
       "current style", true},
      {"a context running the fallback instead of a style",
       [](HitBase& b, ParticleEntityImpact&) {
         // The context is copied, edited and stored back as known, so only its active style
         // differs from that of a normal base.
         auto context = **b.base().behavior_context.known_value();
         context.active_style.style = entity_behavior::InitializerFailureFallback{};
         b.base().behavior_context = decltype(b.base().behavior_context)::known(context);
       },
       "unaudited style hit slot", true},
      {"a style of another graph",
       [](HitBase& b, ParticleEntityImpact&) {
         auto context = **b.base().behavior_context.known_value();
         // An address that is neither the live nor the dormant style's; the hit code accepts no
         // other.
         std::get<entity_behavior::BehaviorStyle>(context.active_style.style).frame_address = 0x4C7470;
         b.base().behavior_context = decltype(b.base().behavior_context)::known(context);
       },
       "unaudited style hit slot", true},
      {"no reaction bit allowed",
       [](HitBase& b, ParticleEntityImpact&) {
         // An unknown REACTS bit does not count as set, so the early ownership check is skipped.
         // The refusal comes only at the knock-back, after the tick was written, hence committed.
         b.base().state_flags.known_mask &= ~REACTS;
         b.base().state_flags.value &= b.base().state_flags.known_mask;
       },
       "state bits", true},
      {"a reacting base without mass",
       [](HitBase& b, ParticleEntityImpact&) {
         b.base().state_flags.value = (b.base().state_flags.value | REACTS) & ~SUPPRESSED;
         // A zero mass also skips the early ownership check, so the fault is found by the
         // knock-back itself, once the tick is written.
         b.base().mass = 0;
       },
       "zero impact mass", true},
  };
  for (const Case& c : cases) {
    HitBase b;
    ParticleEntityImpact hit = shot(b.id, 500);
    c.change(b, hit);
    // Taken after the case's change, so a difference can only come from the hit.
    const Entity before = b.base();
    const MainBaseParticleHit answer = b.hit(hit, 300);
    const auto* blocked = std::get_if<MainBaseImpactBlock>(&answer);
    ASSERT_NE(blocked, nullptr) << c.name;
    EXPECT_EQ(blocked->kind, MainBaseImpactBlock::Kind::Runtime) << c.name;
    EXPECT_EQ(blocked->message, c.message) << c.name;
    EXPECT_EQ(blocked->committed, c.committed) << c.name;
    if (!c.committed) {
      EXPECT_EQ(b.base(), before) << c.name << ": refused before anything changed";
    }
    // Holds for committed refusals too: each of these cases stops before the checked damage.
    EXPECT_EQ(*b.base().health_state.known_value(), FRESH_HEALTH) << c.name;
  }

  // Not the Main Base's: another entity, or none.
  HitBase b;
  // No entity with this id is found, which is answered as not handled and not as a refusal; an
  // entity of another type gets the same answer.
  EXPECT_EQ(b.hit(shot(b.id + 1000, 500)), MainBaseParticleHit(MainBaseHitNotHandled{}));
}

TEST(MainBaseParticleHit, AParkedOwnerGivesWayToAFreshAdoption) {
  // The parked owner would refuse every hit, the lethal one included: the
  // base is adopted afresh, and the hit goes on.
  HitBase b;
  // Only the parked flag is changed. The base's graph is untouched and can still be adopted, which
  // is what lets the hit replace this owner.
  MainBaseOwner parked = *b.owner();
  parked.parked = true;
  b.scheduler.register_main_base(parked);
  ASSERT_TRUE(std::holds_alternative<MainBaseHitHandled>(b.hit(shot(b.id, 5000))));
  ASSERT_NE(b.owner(), nullptr);
  EXPECT_FALSE(b.owner()->parked);
  // The hit was not lethal, so this owner comes from the adoption made before the damage and not
  // from a death.
  EXPECT_EQ(*b.owner(), live::adopt(b.manager, b.id));
  EXPECT_LT(b.health(), FRESH_HEALTH);

  // A base that cannot be adopted keeps its parked owner and takes no hit.
  HitBase stuck;
  // Parked first and given its side task afterwards, because the fixture's constructor needs a
  // base that can be adopted.
  MainBaseOwner stuck_owner = *stuck.owner();
  stuck_owner.parked = true;
  stuck.scheduler.register_main_base(stuck_owner);
  // A live side task: no owner can be adopted from this graph.
  stuck.base().actor_tasks.replace_prepared_with_retirement(
      actor_task_owner::ActorTaskSlot::Secondary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::Class0Timer>(
          Class0TimerTaskState{}));
  const MainBaseParticleHit answer = stuck.hit(shot(stuck.id, 500));
  const auto* blocked = std::get_if<MainBaseImpactBlock>(&answer);
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->message, "pending actor prefix");
  // The adoption is tried before the scheduler is touched, so a failed one leaves the parked
  // record in place and a later hit can try again.
  EXPECT_TRUE(stuck.owner()->parked);
  EXPECT_EQ(stuck.health(), FRESH_HEALTH);
}

}  // namespace
}  // namespace qel_game::main_base_runtime::impact::impact_test
