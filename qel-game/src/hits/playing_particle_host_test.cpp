/*
 * The tests build a host around a handler that returns one prepared answer whatever it is asked,
 * call one of the host's methods, and check what became of the snapshot, the context or the anchor
 * lookup. Every host here is given neither kept spheres nor storage, so it sorts its targets in
 * its own room. Requests are mostly left at their defaults, because the handler never reads them:
 * the answer alone decides what the host does next.
 */
#include "qel_game/hits/playing_particle_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "testkit/traversal_world.hpp"

namespace qel_game::playing_particle_host::playing_particle_host_test {
namespace {

using testkit::TraversalWorld;
using world_fx::ParticleTraversalContext;

constexpr std::uint32_t VICTIM = 7;

// A host whose entity handler gives `answer` to everything; terrain requests are not asked.
struct FixedAnswers {
  // Left at its default this holds a follow answer, the variant's first alternative; that is
  // enough for hosts that are asked nothing.
  ParticleEntityAnswer answer;
  ParticleEntityAnswer operator()(resource_cache::ResourceCache&, static_damage::StaticDamageScheduler&,
                                  world_fx::WorldFx&, const ParticleEntityRequest&) const {
    // A copy goes out on each call. The host swaps its own lists into the answer it receives, so
    // the stored one has to stay untouched for the next request.
    return answer;
  }
};
// Present because the host's constructor needs a type that meets the TerrainHandler concept, which
// demands exactly a StaticTileAnswer as the result.
struct NoTerrain {
  world_fx::StaticTileAnswer operator()(static_damage::StaticDamageScheduler&, world_fx::WorldFx&,
                                        const ParticleTerrainRequest&) const {
    return {};
  }
};

TEST(PlayingParticleHost, TheContextViewsTheLevelAndTheSnapshot) {
  TraversalWorld w;
  const PlayingParticleRefresh snapshot{.velocity_table = {{VICTIM, {1, 2, 3}}},
                                        .collision_targets = {{TraversalWorld::sphere_target(VICTIM, {5, 5, 5})}}};
  // The snapshot is taken by value, so the host holds its own copy. The context below only views
  // that copy and must not outlive the host.
  PlayingParticleHost host(w.cache, w.scheduler, FixedAnswers{}, NoTerrain{}, snapshot, w.publisher, w.wind);
  const ParticleTraversalContext context = host.context();
  EXPECT_EQ(context.terrain, world_fx::TerrainCollisionContext::from_current_level_cache(w.cache));
  EXPECT_NE(context.terrain.terrain, nullptr);
  ASSERT_EQ(context.velocity_table.size(), 1u);
  EXPECT_EQ(context.velocity_table[0].velocity, (std::array<float, 3>{1, 2, 3}));
  ASSERT_TRUE(context.collision_targets);
  EXPECT_EQ(context.collision_targets->front().entity_id, VICTIM);
  EXPECT_EQ(&context.models(), context.collision_models);
  // Model 4 read through the host's pool has to equal what the cache gives for the same global
  // number.
  EXPECT_EQ(context.models().collision_model(4), w.cache.global_model(4));
  EXPECT_FALSE(context.current_emitter);
  EXPECT_EQ(context.wind_drag, &w.wind);

  // A cache without a loaded level gives no terrain; a host without targets none.
  resource_cache::ResourceCache empty{std::vector<level::LevelState>{}};
  // The empty snapshot has no target list at all, and the context then leaves its own unset rather
  // than giving an empty view.
  PlayingParticleHost bare(empty, w.scheduler, FixedAnswers{}, NoTerrain{}, {}, w.publisher, w.wind);
  EXPECT_EQ(bare.context().terrain, world_fx::TerrainCollisionContext{});
  EXPECT_FALSE(bare.context().collision_targets);
}

TEST(PlayingParticleHost, RefreshingAnswersReplaceTheSnapshot) {
  TraversalWorld w;
  const PlayingParticleRefresh start{.velocity_table = {{1, {1, 1, 1}}},
                                     .collision_targets = {{TraversalWorld::sphere_target(VICTIM, {5, 5, 5})}},
                                     .attachment_anchors = {{.entity_id = 1}}};
  // The target list is left unset here, not empty: refresh then swaps the velocities and anchors
  // but skips the targets.
  const PlayingParticleRefresh without_targets{.velocity_table = {{2, {2, 2, 2}}},
                                               .attachment_anchors = {{.entity_id = 2}}};
  PlayingParticleHost host(w.cache, w.scheduler, FixedAnswers{ImpactAnswer{without_targets}}, NoTerrain{}, start,
                           w.publisher, w.wind);
  host.impact(w.fx, world_fx::ParticleEntityImpact{});
  EXPECT_EQ(host.snapshot().velocity_table, without_targets.velocity_table);
  EXPECT_EQ(host.snapshot().attachment_anchors, without_targets.attachment_anchors);
  EXPECT_EQ(host.snapshot().collision_targets, start.collision_targets) << "kept: the answer carried none";

  // A list that is set but empty does replace the old one. The velocities and anchors are empty
  // too and are always swapped, so the whole snapshot ends up equal to the answer.
  const PlayingParticleRefresh with_targets{.collision_targets = std::vector<world_fx::ParticleCollisionTarget>{}};
  PlayingParticleHost emptied(w.cache, w.scheduler, FixedAnswers{RadialAnswer{with_targets}}, NoTerrain{}, start,
                              w.publisher, w.wind);
  EXPECT_TRUE(emptied.world_radial(w.fx, {}));
  EXPECT_EQ(emptied.snapshot(), with_targets);
}

TEST(PlayingParticleHost, ABlobFindsTheFirstUsableAnchorOfTheEntityItHit) {
  TraversalWorld w;
  // Ids may repeat; states 2 and 3 take no blob. Entity 9 has only unusable ones.
  const PlayingParticleRefresh start{.velocity_table = std::vector<world_fx::ParticleVelocityEntry>(5),
                                     .attachment_anchors = {{.state = 2, .entity_id = 4},
                                                            {.entity_id = 5},
                                                            {.entity_id = 4, .flags = 1},
                                                            {.entity_id = 4, .flags = 2},
                                                            {.state = 3, .entity_id = 9}}};
  // Position 2 turns unusable for entity 4 and position 4 turns usable for entity 9. Each position
  // is checked against the velocity list as well as the anchors, which is why the start carries
  // five velocity entries.
  PlayingParticleRefresh changed;
  changed.changes = std::vector<SnapshotEntryChange>{{.position = 2, .anchor = {.state = 2, .entity_id = 4}},
                                                     {.position = 4, .anchor = {.entity_id = 9, .flags = 1}}};
  PlayingParticleHost host(w.cache, w.scheduler, FixedAnswers{ImpactAnswer{changed}}, NoTerrain{}, start, w.publisher,
                           w.wind);
  const auto place_of = [&](std::uint32_t id) -> std::optional<std::size_t> {
    const world_fx::AttachmentAnchor* anchor = host.usable_anchor(id);
    if (anchor == nullptr) return std::nullopt;
    return static_cast<std::size_t>(anchor - host.attachment_anchors().data());
  };
  struct Case {
    std::uint32_t id;
    std::optional<std::size_t> before, after;
  };
  // Entity 4 skips the unusable place 0 and finds 2; once 2 is unusable it finds 3. Entity 5 stays
  // at 1, entity 9 goes from none to 4, and entity 6 has no anchor at any time.
  const Case cases[] = {{4, 2, 3}, {5, 1, 1}, {9, std::nullopt, 4}, {6, std::nullopt, std::nullopt}};
  // The first lookup builds the index and marks it current. The second round would therefore read
  // old places if the change did not clear that mark, which it does when an anchor's id or
  // usability differs.
  for (const Case& c : cases) EXPECT_EQ(place_of(c.id), c.before) << "entity " << c.id;
  // An answer that changes anchors is seen by the next blob.
  host.impact(w.fx, world_fx::ParticleEntityImpact{});
  for (const Case& c : cases) EXPECT_EQ(place_of(c.id), c.after) << "entity " << c.id << " after the change";
}

TEST(PlayingParticleHost, RequestKindsAndAnswerTags) {
  struct Kind {
    ParticleEntityRequest request;
    std::uint32_t kind;
  };
  world_fx::ParticleEntityImpact damaging;
  damaging.damage_tag = 1;
  const Kind kinds[] = {
      {damaging, 1},
      {world_fx::ParticleEntityImpact{}, 2},
      {AttachedFollowRequest{}, 3},
      {world_fx::AttachedParticleDamageRequest{}, 4},
      {world_fx::CachedAttachedOwnerRequest{}, 5},
      {world_fx::FlareDamageRequest{}, 6},
      {world_fx::ParticleWorldRadial{}, 7},
      {world_fx::InfectionRadialRequest{}, 8},
  };
  for (const Kind& k : kinds) EXPECT_EQ(request_kind(k.request), k.kind);
  struct Tag {
    ParticleEntityAnswer answer;
    std::uint32_t tag;
  };
  // A follow answer passes on its state's own tag, here 4, while the other kinds have fixed ones.
  // Tag 5 belongs to the impact answer and 6 to a follow state, so the attached damage answer
  // comes at 7.
  const Tag tags[] = {
      {FollowAnswer{{.tag = 4}}, 4}, {ImpactAnswer{}, 5}, {AttachedDamageAnswer{}, 7},
      {CachedOwnerAnswer{}, 8},      {FlareAnswer{}, 9},  {RadialAnswer{}, 10},
  };
  for (const Tag& t : tags) EXPECT_EQ(answer_tag(t.answer), t.tag);
}

}  // namespace
}  // namespace qel_game::playing_particle_host::playing_particle_host_test

namespace qel_game::playing_particle_host::playing_particle_host_test {
namespace {

TEST(PlayingParticleHost, AnAnswerOfTheWrongKindStops) {
  TraversalWorld w;
  using Ask = std::function<void(PlayingParticleHost<FixedAnswers, NoTerrain>&)>;
  const std::pair<Ask, const char*> cases[] = {
      {[&](auto& h) { h.impact(w.fx, {}); }, "Playing impact callback must return its matching response"},
      {[&](auto& h) { h.attached_follow(w.fx, 1, 0); }, "Playing attached callback must return its matching response"},
      {[&](auto& h) { h.attached_damage(w.fx, {}); }, "Playing attached damage must return its matching response"},
      {[&](auto& h) { h.attached_cascade_owner(w.fx, {}); },
       "Playing cached attached owner must return its matching response"},
      {[&](auto& h) { h.flare_damage(w.fx, {}); }, "Playing flare damage must return its matching response"},
      {[&](auto& h) { h.world_radial(w.fx, {}); }, "Playing world radial must return its matching response"},
      {[&](auto& h) { h.infection_radial(w.fx, {}); }, "Playing infection radial must return its matching response"},
  };
  for (const auto& [ask, message] : cases) {
    // An answer no request takes: a follow state of tag 5.
    FollowAnswer wrong{};
    // Six of the requests stop because a follow answer is the wrong alternative. For
    // attached_follow the alternative matches, and only its own check of the tag, which refuses 5
    // and anything above 6, brings the stop.
    wrong.state.tag = 5;
    PlayingParticleHost host(w.cache, w.scheduler, FixedAnswers{wrong}, NoTerrain{}, {}, w.publisher, w.wind);
    EXPECT_THAT([&] { ask(host); }, testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq(message))) << message;
  }
}

}  // namespace
}  // namespace qel_game::playing_particle_host::playing_particle_host_test
