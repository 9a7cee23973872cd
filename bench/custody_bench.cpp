// Custody of outside changes: whether radial damage may change an actor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/scheduler/radial_custody.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "bench_main.hpp"

namespace custody_bench {

namespace {

namespace sched = qel_game::specialized_actor_task_production;
using qel_game::actor_task_owner::ActorTaskSlot;
using sched::SpecializedActorTaskFamily;

// A family that adopts the live entities of one type and carries their
// state, noting nothing (the test stubs note every question).
class TypeFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  TypeFamily(SpecializedActorTaskFamily family, std::uint32_t type) : family_(family), type_(type) {}
  SpecializedActorTaskFamily family() const override { return family_; }
  std::optional<sched::SpecializedActorTaskOwner> adopt(const qel_game::entity::EntityManager& store,
                                                        const qel_game::entity::Entity& e) const override {
    if (e.live != 1 || e.entity_type != type_) return std::nullopt;
    return testkit::stub_owner(family_, e.id, store.actor_lease(e.id));
  }
  bool carries_state(const qel_game::entity::Entity& e) const override { return e.entity_type == type_; }
  sched::FamilyTickResult tick(qel_game::entity::EntityManager&, sched::SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext&) const override {
    const std::uint32_t id = owner.entity_id();
    return {std::move(owner), sched::SpecializedActorTaskProductionOutcome::dropped(family_, id)};
  }
  bool completed_boundary(const sched::SpecializedActorTaskOwner&,
                          const qel_game::entity::EntityManager&) const override {
    return true;
  }

 private:
  SpecializedActorTaskFamily family_;
  std::uint32_t type_;
};

// The worst case of a blast over a level of 1,000 actors: the actor asked
// about is the last one in the store, its owner the last in the list, and
// its family state the one the reference test decides (a type-76 actor,
// which the table reaches after six other states), with a published task.
void BM_PrepareIntro2RadialActorMutation(benchmark::State& state) {
  constexpr std::uint32_t COUNT = 1000;
  constexpr std::uint32_t LEASE = 7;
  const TypeFamily ground(SpecializedActorTaskFamily::NativeType76Family, 76);
  const TypeFamily other(SpecializedActorTaskFamily::Intro2Type26, 26);
  sched::SpecializedActorTaskFamilyTable families;
  families.install(ground);
  families.install(other);

  std::vector<qel_game::entity::Entity> entities;
  std::vector<sched::SpecializedActorTaskOwner> owners;
  for (std::uint32_t id = 1; id <= COUNT; ++id) {
    const std::uint32_t type = id == COUNT ? 76 : 26;
    qel_game::entity::Entity e = testkit::stub_entity(id, type);
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, {});
    entities.push_back(std::move(e));
    const auto family =
        id == COUNT ? SpecializedActorTaskFamily::NativeType76Family : SpecializedActorTaskFamily::Intro2Type26;
    owners.push_back(testkit::stub_owner(family, id, std::uint64_t{LEASE} << 32 | id));
  }
  const auto store = testkit::stub_store(LEASE, std::move(entities));
  for (auto _ : state) {
    const bool ready = sched::prepare_intro2_radial_actor_mutation(owners, store, COUNT, families);
    if (!ready) state.SkipWithError("the last actor was not ready");
    benchmark::DoNotOptimize(ready);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareIntro2RadialActorMutation);

}  // namespace

}  // namespace custody_bench

QEL_BENCHMARK_MAIN();
