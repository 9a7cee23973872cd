/*
 * Sends hits through the class-0 impact with scripted services in place of the subsystems, so that
 * a case picks the answers its outcome depends on. A small world holds one actor with a
 * directional gate, and a shot builder places the hit along x in raw units. The cases compare
 * outcomes, refusal texts and the actor's own state, and counters in the services show whether the
 * model switch and the damage were asked for.
 */
#include "qel_game/families/common/class0_impact.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::class0_impact::class0_impact_test {

namespace {

namespace ngi = native_ground_actor::impact;

constexpr std::uint32_t ACTOR = 30;

// Allocation is accepted for any id, so a refusal in these cases comes from another step. A case
// sets the public fields before its hit, and the counters rise with each call.
class ScriptedClass0 final : public Class0HitServices {
 public:
  bool terminal = false;
  bool custody = true;
  std::optional<std::uint32_t> living_class;
  unsigned switches = 0, damage_calls = 0;

  bool allocation_authenticates(const sai::PlayingActorHitContext&, std::uint32_t) const override { return true; }
  bool finished_terminal_hit(const sai::PlayingActorHitContext&, std::uint32_t) const override { return terminal; }
  bool custody_holds(const sai::PlayingActorHitContext&, std::uint32_t) const override { return custody; }
  std::optional<std::uint32_t> host_living_class(std::uint32_t) const override { return living_class; }
  ngi::ModelSwitchAnswer model_switch(const sai::PlayingActorHitContext&, std::uint32_t, sai::ModelSwitchStyle) override {
    ++switches;
    // Reports success without touching the store, so the double itself never alters the actor.
    return ngi::ModelSwitchDone{};
  }
  ngi::GroundDamageResult checked_damage(const sai::PlayingActorHitContext&,
                                         live_actor_checked_damage::LiveActorDamageRequest& r) override {
    ++damage_calls;
    // Gives back the first packet amount unfiltered: a shot of 40 reports 40 in both figures.
    return sai::HitReport{r.packet.amounts_raw[0], r.packet.amounts_raw[0], false};
  }
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::PlayingActorHitContext&, const entity::Entity&, unsigned) const override {
    return std::string_view("accepted-hit model");
  }
};

// A type-110 queen whose weak point sits at raw x 1000 and faces +x.
struct Class0World {
  resource_cache::ResourceCache cache{{}};
  entity::EntityManager store;
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  ScriptedClass0 services;

  // Other types get the same gate, but the impact arms it for type 110 only.
  explicit Class0World(std::uint32_t type = 110) {
    const entity_behavior::BehaviorProgram& program = entity_behavior::typed_behavior_programs()[0];
    entity::Entity e = testkit::stub_entity(ACTOR, type, program.class_id);
    e.state_flags = {impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu};
    e.mass = 50;
    e.velocity = {0.25f, 0.0f, 0.5f};
    // The word 1000 unpacks to x = 1000 and y = 0, and the axis shifted right by 19 is 4095 along
    // +x. The gate is armed from lower x, where centre minus hit is positive.
    e.directional_hit_gate = entity::DirectionalHitGate{.enabled = 1,
                                                        .centre_xy_raw = 1000,
                                                        .centre_z_raw = 0,
                                                        .axis = {0x7FF80000, 0, 0}};
    store = testkit::stub_store(4, {std::move(e)});
    services.living_class = program.class_id;  // its program's own style is audited
  }
  entity::Entity& actor() { return *store.find_entity(ACTOR); }
  // The context is built anew over the same store and services, so a second hit on one world meets
  // the state the first one left.
  Class0ImpactOutcome hit(const world_fx::ParticleEntityImpact& h) {
    return apply_playing_class0_particle_hit({.cache = cache,
                                              .store = store,
                                              .fx = fx,
                                              .scheduler = scheduler,
                                              .publishers = testkit::refusing_death_publishers()},
                                             h, services);
  }
};

world_fx::ParticleEntityImpact shot_at(float x_raw, std::uint8_t particle_class = 10) {
  world_fx::ParticleEntityImpact h;
  h.damage_tag = 1;
  h.target = ACTOR;
  h.flags = 1 | (46u << 8);
  h.owner_id = 1;
  h.source_class = particle_class;
  // Dividing by 256 is exact for the whole numbers used here, so the gate gets the same raw x
  // back: 900 / 256 * 256 = 900.
  h.position = {x_raw / 256.0f, 0.0f, 0.0f};
  h.velocity_raw = {50, 0, 0};
  h.set_packet({{1, 0}, {40, 0}});
  return h;
}

std::string block_text(const Class0ImpactOutcome& outcome) {
  return outcome.block() != nullptr ? outcome.block()->reason.text() : "(not blocked)";
}

TEST(Class0Hit, TheWeakPointArmsOnlyFromItsFacingSideWithinReach) {
  struct Case {
    const char* what;
    float x_raw;
    bool armed;
  };
  // The distance is |1000 - x| - 1 here: 900 gives 99, 745 gives 254 and is the last in reach, 744
  // gives 255. 1100 also gives 99, but its difference is -100 and the direction test fails; 1000
  // gives -1 and is refused.
  const Case cases[] = {
      {"facing side, near", 900, true},
      {"facing side, at the edge of reach", 1000 - 255, true},
      {"facing side, out of reach", 1000 - 256, false},
      {"behind the weak point", 1100, false},
      {"at the centre", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Class0World w;
    auto h = shot_at(c.x_raw);
    h.no_packet = 1;  // no knock-back: the velocity shows the gate's own stop
    // The streamed text is evaluated only if the assertion fails, so a passing case hits the actor
    // once.
    ASSERT_TRUE(w.hit(h).is_applied()) << block_text(w.hit(h));
    EXPECT_EQ(w.actor().directional_hit_gate->armed, c.armed ? 1 : 0);
    EXPECT_EQ(w.actor().velocity, (std::array<float, 3>{0.0f, 0.0f, 0.0f})) << "stopped in every case";
  }
  // A model-switching hit leaves the gate and the velocity alone.
  Class0World infected;
  // From this position a plain hit arms the gate, so finding it unarmed shows that the switching
  // style skips the weak point.
  auto h = shot_at(900, 5);
  h.set_packet({{6, 0}, {2000, 0}});
  h.no_packet = 1;
  ASSERT_TRUE(infected.hit(h).is_applied());
  EXPECT_EQ(infected.actor().directional_hit_gate->armed, 0);
  EXPECT_EQ(infected.actor().velocity[0], 0.25f);
  EXPECT_EQ(infected.services.switches, 1u);
}

TEST(Class0Hit, TheStyleAuditAndItsTerminalFrame) {
  // The scripted living class is not consulted for type 64, so the style taken from the first
  // program is audited against class 53 and does not match.
  Class0World w(64);  // type 64 lives as class 53
  const auto refused = w.hit(shot_at(0));
  EXPECT_EQ(block_text(refused), "unaudited style hit slot");
  // The audit runs after the switch or stamp, so its refusal already reports a committed prefix.
  EXPECT_TRUE(refused.block()->committed_prefix);

  Class0World terminal(120);
  terminal.services.terminal = true;
  terminal.services.custody = false;  // not asked of a finished actor
  terminal.services.living_class = 300;  // above 255: no program
  entity_behavior::BehaviorStyle dying{};
  // With no program to match, this frame can pass only through the terminal exception, which needs
  // both the terminal answer and an active style.
  dying.frame_address = 0x4C7150;
  (*terminal.actor().behavior_context.known_value())->active_style.style = dying;
  EXPECT_TRUE(terminal.hit(shot_at(0)).is_applied());

  Class0World unfinished(120);
  unfinished.services.custody = false;
  const entity::Entity before = unfinished.actor();
  EXPECT_EQ(block_text(unfinished.hit(shot_at(0))), "completed actor custody");
  // Custody is checked before the first change, so the refused actor must equal its snapshot.
  EXPECT_EQ(unfinished.actor(), before);
}

TEST(Class0Hit, APeerActorIsRefusedBeforeAnyChange) {
  Class0World w(120);
  // Set before the snapshot is taken, so the comparison below covers only what the hit did.
  w.actor().state_flags.value |= impact_reaction::IMPACT_PEER_OWNED_BIT;
  const entity::Entity before = w.actor();
  const auto outcome = w.hit(shot_at(0));
  EXPECT_EQ(block_text(outcome), "network impact");
  EXPECT_FALSE(outcome.block()->committed_prefix);
  EXPECT_EQ(w.actor(), before);
  EXPECT_EQ(w.services.damage_calls, 0u);
}

}  // namespace

}  // namespace qel_game::class0_impact::class0_impact_test
