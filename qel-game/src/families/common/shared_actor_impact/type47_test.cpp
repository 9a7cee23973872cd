#include "qel_game/families/common/shared_actor_impact/type47.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::shared_actor_impact::type47::type47_test {

namespace {

namespace ngi = native_ground_actor::impact;

// This is the gunner's entity id; its entity type, set separately in GunnerWorld, has the same
// number.
constexpr std::uint32_t GUNNER = 47;

// Notes the order of what the hit asks of the gunner's subsystems.
class ScriptedGunner final : public Type47HitServices {
 public:
  // What the hit routine will claim to have done. The default publishes nothing, so the sequence
  // has no new tasks to hand over.
  C690Result published = C690Result::CallbackAbsent;
  bool finish = true;
  // Set by mark_owners and read back by pending_prefix. Nothing clears it, so once a hit has
  // marked the gunner, later hits in the same world find it pending.
  bool marked = false;
  std::vector<std::string> steps;

  bool construction_authenticates(const ActorHitContext&, std::uint32_t) const override { return true; }
  bool custody_holds(const ActorHitContext&, std::uint32_t) const override { return true; }
  bool pending_prefix(const ActorHitContext&, std::uint32_t) const override { return marked; }
  void mark_owners(const ActorHitContext&, std::uint32_t) override { marked = true; }
  ngi::GroundMetadata metadata(const ActorHitContext&, std::uint32_t) const override { return {}; }
  ngi::ModelSwitchAnswer model_switch(const ActorHitContext&, std::uint32_t, ModelSwitchStyle) override {
    steps.push_back("switch");
    return ngi::ModelSwitchDone{};
  }
  std::pair<C690Result, std::string> c690(const ActorHitContext&, std::uint32_t, ModelSwitchStyle) override {
    steps.push_back("c690");
    // The text goes along with every result, not just with Failed.
    return {published, "c690 refused"};
  }
  bool finish_external_mutation(const ActorHitContext&, std::uint32_t) override {
    steps.push_back("finish");
    return finish;
  }
  bool adopt_common_dying(const ActorHitContext&, std::uint32_t) override {
    steps.push_back("common dying");
    return true;
  }
  ngi::GroundDamageResult checked_damage(const ActorHitContext&,
                                         live_actor_checked_damage::LiveActorDamageRequest& r) override {
    steps.push_back("damage");
    // Reports the first channel's amount as both the accepted damage and the health lost, and
    // never a death, so damage here does not depend on the gunner's health.
    return HitReport{r.packet.amounts_raw[0], r.packet.amounts_raw[0], false};
  }
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const ActorHitContext&, const entity::Entity&, unsigned) const override {
    return std::string_view("accepted-hit model");
  }
};

struct GunnerWorld {
  resource_cache::ResourceCache cache{{}};
  entity::EntityManager store;
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  ScriptedGunner services;

  // Passing false leaves the entity without a native construction. The scripted construction check
  // would still say yes, so such a gunner tests the entity's own field and not that check.
  explicit GunnerWorld(bool construction = true) {
    entity::Entity e;
    e.id = GUNNER;
    e.entity_type = 47;
    e.state_flags = {impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu};
    e.mass = 20;
    if (construction) e.native_type47_construction = shared_type47::NativeType47Construction{};
    store.append_live_entity(e);
  }
  entity::Entity& gunner() { return *store.find_entity(GUNNER); }
  NativeType47ImpactOutcome hit(const world_fx::ParticleEntityImpact& h) {
    return apply_shared_type47_particle_hit({cache, store, fx, scheduler, nullptr, 5}, h, services);
  }
};

// A damaging shot of particle class 10, which asks for no model switch. The flags hold 1 in the
// low byte and 46 in the next: 1 + 46 * 256 = 11777.
world_fx::ParticleEntityImpact shot() {
  world_fx::ParticleEntityImpact h;
  h.damage_tag = 1;
  h.target = GUNNER;
  h.flags = 1 | (46u << 8);
  h.owner_id = 1;
  h.source_class = 10;
  h.velocity_raw = {10, 10, 10};
  h.set_packet({{1, 0}, {25, 0}});
  return h;
}

// Gives a readable text when there is no block, so a failed comparison shows what happened instead
// of following a null pointer.
std::string block_text(const NativeType47ImpactOutcome& outcome) {
  return outcome.block() != nullptr ? outcome.block()->reason.text() : "(not blocked)";
}

TEST(Type47Hit, TheClass12DyingIsTakenOverBeforeAnyDamage) {
  GunnerWorld w;
  w.services.published = C690Result::Class12Dying;
  ASSERT_TRUE(w.hit(shot()).is_applied());
  // The exact list also shows what must not happen: no "finish", which belongs to a
  // re-publication, and no "switch" for this particle class. Damage still follows once the dying
  // has been adopted.
  EXPECT_EQ(w.services.steps, (std::vector<std::string>{"c690", "common dying", "damage"}));
}

TEST(Type47Hit, ACommittedStopMarksTheOwnersAndHoldsLaterHits) {
  GunnerWorld w;
  w.services.published = C690Result::Republished;
  // The routine has already published new behaviour when the scheduler refuses it, so the gunner
  // is changed and the stop counts as committed.
  w.services.finish = false;
  const auto refused = w.hit(shot());
  EXPECT_EQ(block_text(refused), "C690 replacement custody");
  EXPECT_TRUE(refused.block()->committed_prefix);
  EXPECT_TRUE(w.services.marked);
  // The same world is used on purpose, since the mark left by the first hit is what stops this
  // one. It stops before changing anything, hence no committed prefix.
  const auto again = w.hit(shot());
  EXPECT_EQ(block_text(again), "pending actor prefix");
  EXPECT_FALSE(again.block()->committed_prefix);
}

TEST(Type47Hit, ContactsPeersAndGunnersWithoutTheirConstruction) {
  {
    GunnerWorld w;
    auto contact = shot();
    // A contact carries no packet: the sequence ends as applied with a zero report, and the damage
    // step is never asked for.
    contact.no_packet = 1;
    const auto outcome = w.hit(contact);
    ASSERT_TRUE(outcome.is_applied());
    EXPECT_EQ(std::get<NativeType47ImpactOutcome::Applied>(outcome.end).report, (HitReport{0, 0, false}));
    EXPECT_EQ(w.services.steps, std::vector<std::string>{"c690"}) << "the hit routine runs for a contact too";
  }
  {
    GunnerWorld w;
    w.gunner().state_flags.value |= impact_reaction::IMPACT_PEER_OWNED_BIT;
    // Copied after the peer bit is set, so the later comparison covers just what the hit itself
    // did to the gunner.
    const entity::Entity before = w.gunner();
    EXPECT_EQ(block_text(w.hit(shot())), "network impact");
    EXPECT_EQ(w.gunner(), before);
    EXPECT_TRUE(w.services.steps.empty());
  }
  {
    GunnerWorld w(false);
    EXPECT_TRUE(std::holds_alternative<NativeType47ImpactOutcome::NotApplicable>(w.hit(shot()).end));
    EXPECT_TRUE(w.services.steps.empty());
  }
}

}  // namespace

}  // namespace qel_game::shared_actor_impact::type47::type47_test
