// Particle hits on actors: 200 hits routed and applied in a level of 80
// entities of mixed families (budget 5 µs a hit, 1 ms a frame), half of them
// through the ground actors' hit sequence with its knock-back. No hit may
// allocate.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/actor_hit_families.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "bench_main.hpp"

namespace particle_hit_bench {

namespace {

namespace sai = qel_game::shared_actor_impact;
namespace ngi = qel_game::native_ground_actor::impact;

// Sizes the hit list and divides both per-hit counters, so the figures stay per hit if it changes.
constexpr std::uint32_t HITS_PER_FRAME = 200;

// A type-18 member that never refuses and whose damage is a fixed report.
class SteadyMember final : public ngi::GroundMember {
 public:
  std::uint32_t entity_type() const override { return 18; }
  bool allocation_authenticates(const sai::ActorHitContext&, std::uint32_t) const override { return true; }
  bool custody_holds(const sai::ActorHitContext&, std::uint32_t) const override { return true; }
  ngi::GroundMetadata metadata(const sai::ActorHitContext&) const override { return {}; }
  // Reports the switch as done without touching the entity, so a real model change is no part of
  // the time measured.
  ngi::ModelSwitchAnswer model_switch(const sai::ActorHitContext&, std::uint32_t, sai::ModelSwitchStyle) override {
    return ngi::ModelSwitchDone{};
  }
  ngi::CaptureRootAnswer capture_root(const sai::ActorHitContext&, std::uint32_t) override {
    return ngi::CaptureRootPlain{};
  }
  // Hands back no block, as adopt_and_register does, in keeping with a member that never refuses.
  std::optional<ngi::NativeGroundActorBlock> reselect(const sai::ActorHitContext&, std::uint32_t) override {
    return std::nullopt;
  }
  std::optional<ngi::NativeGroundActorBlock> adopt_and_register(const sai::ActorHitContext&, std::uint32_t) override {
    return std::nullopt;
  }
  // Only reads the request: both amounts of the report are the packet's first raw amount, and no
  // entity is changed here.
  ngi::GroundDamageResult checked_damage(const sai::ActorHitContext&,
                                         qel_game::live_actor_checked_damage::LiveActorDamageRequest& r) override {
    return sai::HitReport{r.packet.amounts_raw[0], r.packet.amounts_raw[0], false};
  }
  // Answers with the text alternative of the variant, so no capability is handed out. The view
  // points at a literal, which outlives the call and needs no allocation.
  std::variant<std::string_view, qel_game::world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::ActorHitContext&, const qel_game::entity::Entity&, unsigned) const override {
    return std::string_view("accepted-hit model");
  }
};

// The families of the test kit, with the type-18 actors' hits run through the ground sequence.
class BenchFamilies final : public testkit::RecordingActorHitFamilies {
 public:
  // Only the Type18 variant takes the ground sequence; the rest go to the test kit's double. That
  // call must stay qualified with the base class, or it would come back to this override without
  // end.
  sai::FamilyHitOutcome apply(sai::HitVariant variant, const sai::PlayingActorHitContext& context,
                              const qel_game::world_fx::ParticleEntityImpact& hit) override {
    if (variant != sai::HitVariant::Type18) return RecordingActorHitFamilies::apply(variant, context, hit);
    return ngi::family_hit_outcome(ngi::apply_native_ground_particle_hit(sai::actor_hit_context(context), hit, member));
  }
  // One member serves all the type-18 actors, which works because it keeps no state of its own.
  SteadyMember member;
};

void BM_ParticleHitsOfAFrame(benchmark::State& state) {
  using R = sai::HitRuntime;
  struct Family {
    std::uint32_t type;
    R runtime;
  };
  // Picked by id % 8, so id 7 takes the last entry and id 8 wraps to the first. Three of the eight
  // entries are type 18, which makes 30 of the 80 entities.
  constexpr Family families[] = {{18, R::Type18}, {13, R::Type13}, {38, R::Type38Family}, {9, R::Type9},
                                 {18, R::Type18}, {30, R::Type30}, {20, R::Fish},         {18, R::Type18}};
  qel_game::resource_cache::ResourceCache cache{{}};
  qel_game::entity::EntityManager store;
  qel_game::world_fx::WorldFx fx;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  BenchFamilies hit_families;
  store.lease_high_word = 1;
  for (std::uint32_t id = 1; id <= 80; ++id) {
    const Family& f = families[id % std::size(families)];
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, f.type, f.type);
    e.state_flags = {qel_game::impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu};
    e.mass = 64;
    // With a null program pointer the entity is stored without this behavior context, and the
    // benchmark still runs.
    if (const auto* program = qel_game::entity_behavior::typed_behavior_programs().data()) {
      auto context = qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
      qel_game::entity_behavior::BehaviorStyle style{};
      style.frame_address = 0x4C7618;
      context->active_style.style = style;
      e.behavior_context =
          qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(context);
    }
    store.append_live_entity(std::move(e));
    // The grant uses the id the entity was stored under, so the families and the store agree on
    // who is hit.
    hit_families.grant(id, f.runtime);
  }
  std::vector<qel_game::world_fx::ParticleEntityImpact> hits(HITS_PER_FRAME);
  for (std::uint32_t i = 0; i < HITS_PER_FRAME; ++i) {
    auto& h = hits[i];
    h.damage_tag = 1;
    // 37 and 80 share no factor, so any 80 hits in a row reach all 80 ids: hits 0, 1, 2 and 3 go
    // to ids 1, 38, 75 and 32. Over 200 hits an id is struck two or three times.
    h.target = 1 + (i * 37) % 80;
    h.flags = 1 | (46u << 8);
    h.owner_id = 1;
    h.source_class = 10;
    h.velocity_raw = {100, 0, -50};
    h.set_packet({{1, 0}, {20, 0}});
  }
  const sai::PlayingActorHitContext context{.cache = cache,
                                            .store = store,
                                            .fx = fx,
                                            .scheduler = scheduler,
                                            .publishers = testkit::refusing_death_publishers()};
  std::uint64_t applied = 0;
  // Read after the set-up, so that building the store, the families and the hit list is not
  // charged to the hits.
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    // Nothing is reset between iterations: each frame's hits meet the entities as the frames
    // before left them.
    for (const auto& h : hits) {
      const auto outcome = sai::apply_playing_actor_particle_hit(context, h, hit_families);
      applied += outcome && outcome->applied() ? 1 : 0;
    }
    benchmark::DoNotOptimize(applied);
  }
  const double frames = static_cast<double>(state.iterations());
  // A rate is count over time, and the inversion turns it into time over count: 10 frames in 10 ms
  // are 2,000 hits, so 0.000005 s each.
  state.counters["seconds_per_hit"] = benchmark::Counter(frames * HITS_PER_FRAME, benchmark::Counter::kIsRate |
                                                                                 benchmark::Counter::kInvert);
  state.counters["allocations_per_hit"] =
      benchmark::Counter(static_cast<double>(bench::allocations.load() - before) / (frames * HITS_PER_FRAME));
  // A fixed figure shown for comparison, in nanoseconds, where seconds_per_hit is in seconds.
  // Nothing fails when it is exceeded.
  state.counters["budget_ns_per_hit"] = 5000;
  // Without this, a run in which all hits were turned away early would pass for a very fast one.
  if (applied == 0) state.SkipWithError("no hit was applied");
}
BENCHMARK(BM_ParticleHitsOfAFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace particle_hit_bench

QEL_BENCHMARK_MAIN();
