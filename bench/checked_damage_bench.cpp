// Checked damage: one live-actor hit in a level of 80 entities (budget 1 µs a
// call), one knock-back (50 ns), and one primary-hit transaction with its
// checked-damage child driven to its end (2 µs). None of them may allocate.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_count.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/primary_hit_checked_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_continuation.hpp"
#include "bench_main.hpp"

namespace checked_damage_bench {

namespace {

namespace lacd = qel_game::live_actor_checked_damage;
namespace cd = qel_game::checked_damage;
namespace ph = qel_game::primary_hit;
namespace phcd = qel_game::primary_hit_checked_damage;

// Must be called after the loop, when the iteration count is final. The allocation counter is read
// before the counters' entry is made, since the right side of an assignment is evaluated first;
// the entry's own allocation is thus not counted. A single allocation in 1,000 calls shows as
// 0.001. The budget is reported, not enforced.
void report(benchmark::State& state, std::uint64_t allocations_before, double budget_ns) {
  const double calls = static_cast<double>(state.iterations());
  state.counters["allocations_per_call"] =
      benchmark::Counter(static_cast<double>(bench::allocations.load() - allocations_before) / calls);
  state.counters["budget_ns"] = budget_ns;
}

// The target is the last of 80 entities; it never dies and asks for no sound.
void BM_LiveActorCheckedDamage(benchmark::State& state) {
  qel_game::entity::EntityManager store;
  std::array<std::uint32_t, 14> profile{};
  // Entries 7 to 13 are set to 256, while 0 to 6 keep the zero from the initialiser.
  for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
  for (std::uint32_t id = 1; id <= 80; ++id) {
    qel_game::entity::Entity e;
    e.id = id;
    // Entity 1 is the source of the hit, and its type 46 must match source_type in the request;
    // the others, the target among them, are type 20.
    e.entity_type = id == 1 ? 46 : 20;
    e.state_flags = {lacd::CHECKED_DAMAGE_STATE_BIT, 0xFFFFFFFFu};
    e.damage_profile = profile;
    e.shield_state = decltype(e.shield_state)::known(0);
    // The largest signed 32-bit value: one target takes every hit of the run and is not healed
    // between them, so its health has to outlast all the iterations.
    e.health_state = decltype(e.health_state)::known(0x7FFFFFFF);
    store.append_live_entity(e);
  }
  qel_game::world_fx::WorldFx fx;
  testkit::ScriptedDeath script;
  lacd::LiveActorDamageRequest request{.packet = {{1, 0}, {1, 0}}, .source_type = 46, .source_id = 1, .target_id = 80};
  // Read after the setup, so that the allocations made in filling the store are left out.
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    // A new continuation is built for each call and counts towards the time; the script it points
    // to is shared and outlives the loop.
    auto result = lacd::apply_live_actor_checked_damage(store, fx, request,
                                                        testkit::RecordingDeathContinuation<false>{&script, 80});
    benchmark::DoNotOptimize(result);
  }
  report(state, before, 1000);
}
BENCHMARK(BM_LiveActorCheckedDamage);

void BM_ImpactReaction(benchmark::State& state) {
  qel_game::world_fx::WorldFx fx;
  qel_game::impact_reaction::ImpactReactionBody body{.flags = qel_game::impact_reaction::IMPACT_REACTS_BIT, .mass = 64};
  // Packed once outside the loop, so the packing is not part of the 50 ns.
  const std::uint64_t direction = qel_game::impact_reaction::pack_impact_direction({100, -100, 0});
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    // The body is not reset, so each call works on what the last one left; handing it to
    // DoNotOptimize below keeps its writes from being dropped.
    auto result = qel_game::impact_reaction::apply_impact_reaction(body, 7, 1000, direction, fx);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(body);
  }
  report(state, before, 50);
}
BENCHMARK(BM_ImpactReaction);

// The driver's answers for a surviving target with a pre-health buffer.
cd::CheckedDamageActionResult answer(const phcd::CheckedDamageAction& a) {
  using K = phcd::CheckedDamageActionKind;
  using RK = cd::CheckedDamageResultKind;
  // The reply carries the phase of the action it answers. Each case below replaces the whole
  // result, and so has to set the phase again.
  cd::CheckedDamageActionResult r{.phase = a.phase};
  // The identity must be the one the transaction below uses for its cached entry, admission target
  // and snapshot. Its low 32 bits are the target handle 0x11. The type 17 and the flags 0x8000
  // recur there too.
  const cd::TargetSample target{cd::SampleState::Present, 0x700000011ull, 0x8000, 0, 100};
  const auto type = cd::Resolved<std::uint64_t>::of(17);
  switch (a.kind) {
    case K::ResolveGenericDamageEntry:
      r = {.kind = RK::GenericEntry,
           .phase = a.phase,
           .target = target,
           .pre_health_buffer_raw = 10,
           .type_record = type,
           .local_player_type = cd::Resolved<std::uint8_t>::of(0)};
      break;
    case K::CommitPreHealthBuffer:
      r = {.kind = RK::BufferCommitted, .phase = a.phase, .target = target};
      break;
    case K::SampleCachedGenericHitSound:
      r = {.kind = RK::GenericHitSound,
           .phase = a.phase,
           .target = target,
           .type_identity = type,
           .sound_id = cd::Resolved<std::uint16_t>::of(31)};
      break;
    case K::SampleCachedGenericHitCallback:
      r = {.kind = RK::GenericHitCallback, .phase = a.phase, .type_identity = type};
      break;
    case K::SampleCachedGenericHealth:
      r = {.kind = RK::GenericHealth, .phase = a.phase, .target = target};
      break;
    case K::CommitGenericHealth:
      r = {.kind = RK::GenericHealthCommitted, .phase = a.phase, .target = target};
      break;
    case K::SampleSurvivorNetworkTail:
      r = {.kind = RK::SurvivorNetworkTail, .phase = a.phase, .target = target};
      break;
    // An action not listed gets a reply with nothing but its phase set.
    default:
      break;
  }
  return r;
}

void BM_PrimaryHitTransaction(benchmark::State& state) {
  ph::PrimaryHitRequest request{.target_handle = 0x11, .retail_tick = 5, .impact_sum_raw = 30};
  request.delivery = {{{1, 0}, {30, 0}}, 9, 0};
  const auto entry = cd::Resolved<ph::PrimaryHitCachedEntry>::of({0x700000011ull, 17, {}});
  cd::CheckedDamageRequest child_request;
  child_request.target_handle = 0x11;
  child_request.admission_target = cd::Resolved<cd::CheckedDamageAdmissionTarget>::of({0x700000011ull, 0x8000, 0, {}});
  qel_game::damage::DamageProfile profile;
  // In q8 fixed point 256 is 1.0, so the profile leaves damage unscaled.
  profile.multipliers_q8.fill(256);
  child_request.filter_binding = cd::Resolved<cd::Resolved<qel_game::damage::DamageProfile>>::of(
      cd::Resolved<qel_game::damage::DamageProfile>::of(profile));
  // The answer to SampleCachedOuterTarget; it names the same allocation and type as the entry with
  // which the machine begins, so the target appears unchanged.
  ph::PrimaryHitCachedTargetSnapshot snapshot{
      .target_allocation_identity = 0x700000011ull, .cached_type_record_identity = 17, .state_flags_at_0x08 = 0x8000};
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t accepted = 0;
  for (auto _ : state) {
    // A new parent machine for each iteration, under transaction id 1; its child is started under
    // id 2, which keeps their receipts apart.
    ph::PrimaryHitMachine parent = ph::PrimaryHitMachine::begin(1, request, entry);
    std::optional<phcd::PrimaryHitCheckedDamageCoordinator> coordinator;
    for (;;) {
      // Starting the child moves the parent machine into the coordinator. From then on the local
      // one is moved-from, so each pass has to look up where the parent now lives.
      ph::PrimaryHitMachine& p = coordinator ? coordinator->parent() : parent;
      auto polled = p.poll();
      if (std::holds_alternative<ph::PrimaryHitCompletion>(polled)) {
        // Summed over all rounds and handed to DoNotOptimize at the end, so that the work has a
        // result that is used.
        accepted += std::get<ph::PrimaryHitCompletion>(polled).accepted_damage_raw;
        break;
      }
      if (!std::holds_alternative<ph::IssuedPrimaryHitAction>(polled)) {
        state.SkipWithError("the transaction stopped");
        break;
      }
      const auto issued = std::get<ph::IssuedPrimaryHitAction>(polled);
      // A plain "performed" reply for the action's phase serves most kinds; the branches below
      // change the kind where the machine expects a particular result.
      ph::PrimaryHitActionResult r = ph::PrimaryHitActionResult::performed(issued.action.phase);
      if (issued.action.kind == ph::PrimaryHitActionKind::ApplyImpactReaction) {
        r.kind = ph::PrimaryHitResultKind::ImpactReaction;
      } else if (issued.action.kind == ph::PrimaryHitActionKind::SampleCachedOuterTarget) {
        r.kind = ph::PrimaryHitResultKind::CachedTargetSample;
        r.snapshot = cd::Resolved<ph::PrimaryHitCachedTargetSnapshot>::of(snapshot);
      } else if (issued.action.kind == ph::PrimaryHitActionKind::DeliverCheckedDamage) {
        coordinator.emplace(*phcd::PrimaryHitCheckedDamageCoordinator::start(std::move(p), issued, 2, child_request));
        // Answers the child's actions one by one, each under its own receipt, until a poll yields
        // something other than an issued action.
        for (;;) {
          auto child_poll = coordinator->poll();
          auto* child_action = std::get_if<phcd::IssuedCheckedDamageAction>(&child_poll);
          if (child_action == nullptr) break;
          (void)coordinator->child().resume(child_action->receipt.transaction_id, child_action->receipt.action_sequence,
                                            answer(child_action->action));
        }
        // Skips the resume below: the delivery is answered through the coordinator and not with
        // this reply. The next pass polls the parent again, now inside the coordinator.
        continue;
      }
      (void)p.resume(issued.receipt.transaction_id, issued.receipt.action_sequence, r);
    }
  }
  benchmark::DoNotOptimize(accepted);
  // The 2,000 ns cover the whole exchange, the building of both machines and the driver's own
  // answers included.
  report(state, before, 2000);
}
BENCHMARK(BM_PrimaryHitTransaction);

}  // namespace

}  // namespace checked_damage_bench

QEL_BENCHMARK_MAIN();
