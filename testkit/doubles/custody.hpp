#pragma once

// Scripted stand-ins for what the custodies of outside changes ask of other
// subsystems: the readiness services (explosion-source profiles, finished
// terminals, power-ups, quiet flyers, boulder splits, the opening film's hold
// on its actors, the gunner's allocation words) and the capture services (the
// carried families' cargo plans and deaths, the people's cargo plans and
// deaths). Every answer is false or a refusal unless a test says otherwise;
// the capture double notes what it was asked to commit. Header only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel_game/scheduler/capture_services.hpp"
#include "qel_game/scheduler/radial_readiness_services.hpp"

namespace testkit {

namespace sched = qel_game::specialized_actor_task_production;

// Each check holds for the entity ids in its set.
class RadialReadinessServicesDouble final : public sched::RadialReadinessServices {
 public:
  std::set<std::uint32_t> class0_sources, finished_terminals, power_ups, quiet_flyers, finished_splits, type13_words;
  std::map<std::uint32_t, std::uint64_t> leading_words;
  std::map<std::uint32_t, sched::OpeningActorHold> opening_holds;  // none when not told

  bool class0_source(const qel_game::entity::Entity& e) const override { return class0_sources.contains(e.id); }
  bool finished_terminal_hit_authenticates(const qel_game::entity::EntityManager&, std::uint32_t id) const override {
    return finished_terminals.contains(id);
  }
  bool power_up_allocation_authenticates(const qel_game::entity::EntityManager&, std::uint32_t id) const override {
    return power_ups.contains(id);
  }
  bool native_flyer_quiet_death_authenticates(const qel_game::entity::EntityManager&, std::uint32_t id) const override {
    return quiet_flyers.contains(id);
  }
  bool rolling_boulder_finished_split_authenticates(const qel_game::entity::EntityManager&,
                                                    std::uint32_t id) const override {
    return finished_splits.contains(id);
  }
  std::optional<sched::OpeningActorHold> opening_hold(const qel_game::entity::Entity& e) const override {
    const auto found = opening_holds.find(e.id);
    if (found == opening_holds.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::uint64_t> leading_callback_word(const qel_game::entity::Entity& e) const override {
    const auto found = leading_words.find(e.id);
    if (found == leading_words.end()) return std::nullopt;
    return found->second;
  }
  bool type13_allocation_words_hold(const qel_game::entity::Entity& e) const override {
    return type13_words.contains(e.id);
  }
};

// Plans are refused and deaths block unless scripted; a scripted plan is
// handed out as told. Commits note the child ids they were asked about.
class CaptureServicesDouble : public sched::CaptureServices {
 public:
  std::set<std::uint32_t> native_runtimes;  // children whose native runtime is current
  std::map<std::uint32_t, sched::PreparedCargo> attach_plans, release_plans;
  bool commit_attach_drops_owner = true;
  // The fresh owner a person's or four-choice actor's release yields, by child.
  std::map<std::uint32_t, sched::SpecializedActorTaskOwner> released_owners;
  // Completed deaths by child, with the owner their family continues with, if any.
  std::map<std::uint32_t, std::optional<sched::SpecializedActorTaskOwner>> completed_deaths;
  std::set<std::uint32_t> collision_clear;
  // Children whose blocked death has already marked them dead (bit 14 known and set).
  std::set<std::uint32_t> blocked_deaths_marking_dead;
  std::map<std::uint32_t, sched::Type9AttachPlan> type9_attach_plans;
  std::map<std::uint32_t, qel_game::Type9CarriedOwner> type9_carried;  // what an attach commit yields
  std::map<std::uint32_t, sched::PreparedCargo> type9_release_plans;
  std::map<std::uint32_t, sched::Type9ReleasePublication> type9_releases;
  std::set<std::uint32_t> type9_deaths_published;
  std::map<std::uint32_t, qel_game::Class14ExplodingTaskLease> class14_leases;
  bool level_one_metadata = false;
  std::set<std::uint32_t> corpse_contexts, armed_hooks;

  mutable std::vector<std::uint32_t> attach_commits, release_commits, type9_attach_commits;
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> behavior_pairs;
  // The parent's word each person's attach plan was asked with, and the
  // context of the last release planned.
  mutable std::vector<std::uint32_t> type9_attach_parent_words;
  mutable std::optional<sched::Type9ReleaseContext> type9_release_context;

  bool native_runtime_current(sched::CaptureChildKind, const qel_game::entity::EntityManager&,
                              const qel_game::entity::Entity& child) const override {
    return native_runtimes.contains(child.id);
  }
  std::optional<sched::PreparedCargo> prepare_attach(sched::CaptureChildKind, const qel_game::entity::EntityManager&,
                                                     std::uint32_t child, std::uint32_t) const override {
    return find(attach_plans, child);
  }
  bool commit_attach(sched::CaptureChildKind, qel_game::entity::EntityManager&, std::uint32_t child,
                     const sched::PreparedCargo&, qel_game::world_fx::WorldFx*) const override {
    attach_commits.push_back(child);
    return commit_attach_drops_owner;
  }
  std::optional<sched::PreparedCargo> prepare_release(sched::CaptureChildKind, const qel_game::entity::EntityManager&,
                                                      std::uint32_t child, std::uint32_t,
                                                      std::uint32_t) const override {
    return find(release_plans, child);
  }
  std::optional<sched::SpecializedActorTaskOwner> commit_release(sched::CaptureChildKind,
                                                                 qel_game::entity::EntityManager&, std::uint32_t child,
                                                                 const sched::PreparedCargo&,
                                                                 qel_game::world_fx::WorldFx*) const override {
    release_commits.push_back(child);
    return find(released_owners, child);
  }
  std::optional<std::optional<sched::SpecializedActorTaskOwner>> standard_death(
      sched::CaptureChildKind, qel_game::entity::EntityManager& store, std::uint32_t child,
      qel_game::world_fx::WorldFx*) const override {
    if (blocked_deaths_marking_dead.contains(child)) {
      store.find_entity(child)->state_flags.commit(0x4000, 0x4000);
      return std::nullopt;
    }
    return find(completed_deaths, child);
  }
  bool collision_state_clear(const qel_game::entity::Entity& child) const override {
    return collision_clear.contains(child.id);
  }
  std::optional<sched::Type9AttachPlan> plan_type9_attach(const qel_game::entity::Entity& person,
                                                          const qel_game::entity::EntityTypeRuntimeMetadata&,
                                                          std::uint32_t, std::uint32_t parent_word,
                                                          std::uint64_t) const override {
    type9_attach_parent_words.push_back(parent_word);
    return find(type9_attach_plans, person.id);
  }
  std::optional<qel_game::Type9CarriedOwner> commit_type9_attach(qel_game::entity::Entity& person, std::uint64_t,
                                                                 std::uint32_t,
                                                                 const sched::Type9AttachPlan&) const override {
    type9_attach_commits.push_back(person.id);
    return find(type9_carried, person.id);
  }
  std::optional<sched::PreparedCargo> prepare_type9_release(const qel_game::entity::Entity& person,
                                                            const qel_game::Type9CarriedOwner&,
                                                            const sched::Type9ReleaseContext& context) const override {
    type9_release_context = context;
    return find(type9_release_plans, person.id);
  }
  std::optional<sched::Type9ReleasePublication> commit_type9_release(
      qel_game::entity::Entity& person, const qel_game::Type9CarriedOwner&, const sched::PreparedCargo&,
      const sched::Type9ReleaseContext&, qel_game::world_fx::WorldFx*, std::uint64_t, std::uint32_t) const override {
    return find(type9_releases, person.id);
  }
  bool publish_type9_standard_death(qel_game::entity::EntityManager&, std::uint32_t person, std::uint8_t,
                                    qel_game::world_fx::WorldFx*, std::uint32_t,
                                    qel_game::gameplay_notifications::GameplayNotifications*) const override {
    return type9_deaths_published.contains(person);
  }
  std::optional<qel_game::Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(
      const qel_game::entity::EntityManager&, std::uint64_t, std::uint32_t person) const override {
    return find(class14_leases, person);
  }
  bool exact_level_one_type9_metadata(const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    return level_one_metadata;
  }
  bool corpse_context_present(const qel_game::entity::Entity& person) const override {
    return corpse_contexts.contains(person.id);
  }
  bool corpse_release_hook_armed(const qel_game::entity::Entity& person) const override {
    return armed_hooks.contains(person.id);
  }
  void set_current_behavior_class_pair(qel_game::entity::Entity&, std::uint32_t first,
                                       std::uint32_t second) const override {
    behavior_pairs.emplace_back(first, second);
  }

 private:
  template <class Map>
  static std::optional<typename Map::mapped_type> find(const Map& map, std::uint32_t id) {
    const auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace testkit
