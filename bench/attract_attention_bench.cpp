// A person attracting attention: the checks its owners make every frame
// (the Cue owner's graph check and the publication record's check, target
// 0.4 µs each), one Target Route frame over a 1,000-record entity list
// (target 2 µs) and a whole-person switch to Attract Attention (target 2 µs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_predecessor.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_attract_attention_application.hpp"
#include "testkit/attract_person.hpp"
#include "bench_main.hpp"

namespace attract_attention_bench {

namespace {

namespace aa = qel_game::attract_attention;
namespace app = qel_game::ordinary_type9_root_attract_attention_application;
using qel_game::ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth;

// Call it after the timed loop, when the iteration count is final. The inverted rate is seconds
// per call, the same unit as the target: 5,000,000 calls in 2 s show as 0.4 µs.
void target(benchmark::State& state, double seconds) {
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = seconds;
}

void BM_ValidateCueOwner(benchmark::State& state) {
  // The person is built with its attract owners, since the loop reads the Cue owner out of them.
  const testkit::AttractPerson p = testkit::attract_person(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(aa::validate_cue_owner(p.built.attract_owners->cue, p.built.entity, p.world.metadata));
  }
  target(state, 0.4e-6);
}
BENCHMARK(BM_ValidateCueOwner);

void BM_AuthenticatesPublication(benchmark::State& state) {
  const testkit::AttractPerson p = testkit::attract_person(true);
  // The record is made once, from the same entity it is then checked against, so the loop times
  // the check without the making.
  const auto auth = *OrdinaryType9RootAttractAttentionPublicationAuth::of(p.built.entity);
  for (auto _ : state) benchmark::DoNotOptimize(auth.authenticates_publication(p.built.entity));
  target(state, 0.4e-6);
}
BENCHMARK(BM_AuthenticatesPublication);

// Reports a move without touching the person or its private state, which keeps the cost of real
// movement out of the figure and the person in place.
class StillMover final : public aa::TargetRouteMover {
 public:
  std::expected<aa::TargetRouteMoverAnswer, aa::TargetRouteMoverError> run_common_mover(
      qel_game::entity::Entity&, qel_game::wander_near_location::WanderNearPrivateState&) override {
    return aa::TargetRouteMoverAnswer::Moved;
  }
};

void BM_TargetRouteTick(benchmark::State& state) {
  constexpr std::uint32_t TARGET = 1000;
  testkit::AttractPerson p = testkit::attract_person(false);
  const std::uint64_t own = p.built.entity.position_raw();
  // The route and the target's own record below use the same packed position, the person's plus
  // 0x100, so the target stands where the route expects it.
  qel_game::entity::Entity e = testkit::with_target_route(p.built.entity, TARGET, own + 0x100);
  e.state_flags.known_mask |= 0x1000;
  // Built after the route is attached, because it copies the primary task's id and the auxiliary
  // word from the entity as it is now.
  const aa::OrdinaryType9AttractAttentionTargetRouteOwner owner{
      e.id, *e.actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Primary), TARGET,
      (*e.behavior_context.known_value())->auxiliary_word_at_0x0c};
  // The target is the last of 1,000 records.
  std::vector<aa::OrdinaryType9EntitySnapshot> snapshots;
  // These 999 records take the ids 2001 to 2999, so none matches the target's 1000 and a search
  // from the front has to pass them all.
  for (std::uint32_t id = 1; id < TARGET; ++id) snapshots.push_back({id + 2000, 1, {0x1, 0xFFFFFFFF}, {}});
  snapshots.push_back({TARGET, 1, {0x1, 0xFFFFFFFF}, qel_game::wander_near_location::unpack_position_words(own + 0x100)});
  StillMover mover;
  for (auto _ : state) {
    // Under a millisecond a frame never ages the route, so it runs on.
    auto r = aa::OrdinaryType9AttractAttentionTargetRouteOwner::tick(owner, e, p.world.metadata, 999, 1, snapshots, mover);
    // Every pass reuses the same entity and owner, so an ended route would leave later passes
    // timing another path. The return is needed because SkipWithError does not leave the loop by
    // itself.
    if (r.kind != aa::TargetRouteTickResult::Kind::Continue) {
      state.SkipWithError("the route ended");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  target(state, 2e-6);
}
BENCHMARK(BM_TargetRouteTick);

void BM_WholePersonApplication(benchmark::State& state) {
  testkit::AttractPerson p = testkit::attract_person(false);
  // A reference, not a copy: each application changes the person that the next pass plans from.
  qel_game::entity::Entity& e = p.built.entity;
  const auto* program = qel_game::entity_behavior::behavior_program(45);
  qel_game::ordinary_type9_root_reselection::OrdinaryType9RootSelection::Weighted weighted;
  // The choice is fixed in advance, so no weighted selection is timed. The initializer kind set
  // next must belong to the same behaviour as the program.
  weighted.selection = {1, program};
  weighted.initializer_identity = qel_game::ordinary_type9_initial_selection::OrdinaryType9InitializerKind::AttractAttention;
  qel_formats::world_random::WorldRandom random{77};
  // Drops the text requests, so that delivering them adds nothing to the time.
  struct Quiet final : qel_game::ordinary_type9_attract_attention_initializer::AttractAttentionDelivery {
    void resource_text(const qel_game::ordinary_type9_attract_attention_initializer::AttractAttentionResourceTextRequest&) override {}
  } delivery;
  for (auto _ : state) {
    // The person takes Attract Attention again, planned as it stands.
    app::OrdinaryType9RootReselectionPlan plan{
        qel_game::intro2_type9::candidate(e), e.behavior_context,
        *qel_game::entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(**e.behavior_context.known_value(),
                                                                                          *program, 0, program->initial_style),
        qel_game::ordinary_type9_root_reselection::OrdinaryType9RootSelection{weighted}, {}};
    // Plan and evidence are both taken from the person before the call, since the application
    // changes it, and the plan is moved away. They are therefore rebuilt on every pass, and their
    // cost is part of the figure. The predecessor is Attract Attention itself, because the person
    // is already in it.
    const auto evidence = *app::OrdinaryType9AttractAttentionPredecessorEvidence::of(
        e, app::OrdinaryType9RootPredecessorKind::AttractAttention);
    auto outcome = app::apply_ordinary_type9_root_attract_attention_from_predecessor(e, p.world.metadata, std::move(plan),
                                                                                      evidence, random, delivery);
    // Any other alternative means nothing was published, and the loop would then be timing
    // refusals. Returning here also leaves the counters unset.
    if (!std::holds_alternative<app::OrdinaryType9RootAttractAttentionPublished>(outcome)) {
      state.SkipWithError("the application was refused");
      return;
    }
    benchmark::DoNotOptimize(outcome);
  }
  // The target covers planning, evidence and application together.
  target(state, 2e-6);
}
BENCHMARK(BM_WholePersonApplication);

}  // namespace

}  // namespace attract_attention_bench

QEL_BENCHMARK_MAIN();
