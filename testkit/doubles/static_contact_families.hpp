/*
 * Answers a static contact's questions from public fields that a test sets beforehand, and logs
 * the requests in vectors the test reads afterwards. The yes-or-no checks return their field and
 * mostly ignore the actor, so one setting holds for every actor of that kind. Requests to
 * reselect, register, kill or split append to a log in call order. The deaths and the split share
 * one canned result, and the split and the reverse flag are the two that also change state, in the
 * store and in the double's own map.
 */
#pragma once

// The families a static contact asks, scripted: which checks pass, what the
// deaths and the furniture reselection answer, and a note of what was asked
// to change. Header only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"

namespace testkit {

// As constructed, the double claims no actor: the boulder, type-10, ground, captor and
// insect-family checks fail and no furniture family is selected. The follow-up answers
// (allocation, metadata, reselection, owner) default to success, so a test switches on the one
// family it wants and then breaks single steps.
class StaticContactFamiliesDouble : public qel_game::native_ground_actor::contact::StaticContactFamilies {
 public:
  using GroundFamily = qel_game::native_ground_actor::contact::GroundFamily;
  using FurnitureFamily = qel_game::native_ground_actor::contact::FurnitureFamily;
  using DeathWorld = qel_game::native_ground_actor::contact::StaticContactDeathWorld;
  using Result = qel_game::native_ground_actor::contact::GroundDeathResult;
  using Store = qel_game::entity::EntityManager;
  using World = qel_game::native_ground_actor::contact::NativeContactWorld;

  // Filled by position from family, id, variant and blocked flag, so the field order matters to
  // the code that appends it. The defaulted comparison lets a test compare the whole log with an
  // expected list.
  struct Registration {
    FurnitureFamily family;
    std::uint32_t entity_id = 0;
    std::uint8_t variant = 0;
    bool blocked_prefix = false;
    friend bool operator==(const Registration&, const Registration&) = default;
  };
  // Holds the source's id, not the id of the actor that was split; that actor shows the split
  // through its state flags.
  struct Split {
    std::uint8_t family_slot = 0;
    std::uint32_t source_id = 0;
    std::uint8_t split_byte = 0;
    friend bool operator==(const Split&, const Split&) = default;
  };

  std::uint16_t sound = 0;
  bool boulder = false;
  bool type10 = false;
  // A set, so several families can pass the allocation check at once, whereas the furniture side
  // has room for one selected family.
  std::set<GroundFamily> ground;
  bool boulder_style = false;
  bool boulder_split = false;
  std::optional<bool> terminal_hit;  // none: the death's own check
  std::optional<std::uint32_t> dive_result;
  bool captor = false, carrying = false, child = false;

  std::optional<FurnitureFamily> selected;  // none: no ground family's test passes
  bool allocation_after_failure = true;
  std::uint8_t variant = 0;
  bool reselects = true;
  bool owner_built = true;
  // The logs are mutable because the overridden methods that append to them are const.
  mutable std::vector<FurnitureFamily> reselected;
  mutable std::vector<Registration> registrations;

  std::set<std::uint32_t> built_insects;
  bool insect_allocation = true;
  bool insect_metadata = true;
  mutable std::vector<std::uint32_t> insect_deaths;

  bool flying_allocation = true;
  bool flying_completed = true;
  mutable std::vector<std::uint32_t> flying_deaths;
  mutable std::vector<Split> splits;
  // The actors' component-G reverse flags, by id; an id absent keeps no runtime.
  mutable std::map<std::uint32_t, std::optional<bool>> sub_g;
  // Pairs of entity id and state, in the order the marks were asked for; repeated marks are kept.
  mutable std::vector<std::pair<std::uint32_t, std::uint8_t>> graph_marks;

  std::uint16_t collision_sound(std::uint32_t) const override { return sound; }
  bool rolling_boulder_allocation_authenticates(const qel_game::entity::Entity&) const override { return boulder; }
  bool type10_allocation_authenticates(const qel_game::entity::Entity&) const override { return type10; }
  bool ground_allocation_authenticates(GroundFamily family, const qel_game::entity::Entity&) const override {
    return ground.contains(family);
  }
  bool has_sub_g_runtime(const qel_game::entity::Entity& e) const override { return sub_g.contains(e.id); }
  bool set_sub_g_reverse(qel_game::entity::Entity& e, std::optional<bool> reverse) const override {
    // Refuses an absent id before the write, since indexing the map would otherwise create the
    // entry and give the actor a runtime. Writing an empty flag keeps the entry: after {7: true}
    // is set to none, actor 7 still has a runtime.
    if (!sub_g.contains(e.id)) return false;
    sub_g[e.id] = reverse;
    return true;
  }
  void mark_flyer_graph(qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler&, std::uint32_t id,
                        std::uint8_t state) const override {
    graph_marks.emplace_back(id, state);
  }
  bool rolling_boulder_current_style(const Store&, std::uint32_t) const override { return boulder_style; }
  bool rolling_boulder_finished_split(const Store&, std::uint32_t) const override { return boulder_split; }
  bool finished_terminal_hit(const Store& store, std::uint32_t id) const override {
    // The qualified call runs the base class's own check without virtual dispatch; an unqualified
    // call would come back here and recurse.
    return terminal_hit ? *terminal_hit : StaticContactFamilies::finished_terminal_hit(store, id);
  }
  std::optional<std::uint32_t> dive_contact_returns_to_approach(qel_game::entity::Entity&,
                                                                qel_game::world_fx::WorldFx&) const override {
    return dive_result;
  }
  bool captor_profile_authenticates(const Store&, std::uint32_t) const override { return captor; }
  bool carrying_variant(const qel_game::entity::Entity&) const override { return carrying; }
  bool held_child(const Store&, std::uint32_t) const override { return child; }

  bool furniture_selects(FurnitureFamily family, const Store&, std::uint32_t) const override {
    // An empty selection compares unequal to every family, so all selections fail by default.
    return selected == family;
  }
  bool furniture_allocation(FurnitureFamily, const Store&, std::uint32_t) const override {
    return allocation_after_failure;
  }
  std::uint8_t furniture_variant(FurnitureFamily, const Store&, std::uint32_t) const override { return variant; }
  bool furniture_reselect(FurnitureFamily family, World&, std::uint32_t) const override {
    // Logged before the answer is given, so a reselection scripted to fail still shows up here.
    reselected.push_back(family);
    return reselects;
  }
  bool furniture_register_owner(FurnitureFamily family, World&, std::uint32_t id, std::uint8_t v,
                                bool blocked) const override {
    // A refused owner returns before the log, so the list holds successful registrations alone,
    // unlike the reselection log.
    if (!owner_built) return false;
    registrations.push_back({family, id, v, blocked});
    return true;
  }

  bool insect_family_built(std::uint32_t type) const override { return built_insects.contains(type); }
  bool insect_allocation_authenticates(std::uint32_t, const Store&, std::uint32_t) const override {
    return insect_allocation;
  }
  bool insect_metadata_authenticates(std::uint32_t, const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    return insect_metadata;
  }
  Result insect_death(std::uint32_t type, DeathWorld&, Store&, std::uint32_t) const override {
    // Notes the type rather than the entity id; the flying deaths below note the id instead.
    insect_deaths.push_back(type);
    return published();
  }

  bool flying_allocation_authenticates(std::uint32_t, const Store&, std::uint32_t) const override {
    return flying_allocation;
  }
  bool flying_owner_completed(World&, std::uint32_t) const override { return flying_completed; }
  Result flying_death(DeathWorld&, Store&, std::uint32_t id) const override {
    flying_deaths.push_back(id);
    return published();
  }
  // The split leaves the actor dying, as a split does.
  Result lethal_split(std::uint8_t slot, const qel_game::native_ground_actor::impact::LethalSplitRequest&, DeathWorld&,
                      Store& store, std::uint32_t id, std::uint32_t source_id, std::uint8_t split_byte) const override {
    splits.push_back({slot, source_id, split_byte});
    // Adds the dying bit 0x4000 to the flag value and keeps the other bits, for example 0x0005
    // becomes 0x4005. An id missing from the store changes nothing, yet the split is still logged
    // and reported as published.
    if (auto* actor = store.find_entity(id)) actor->state_flags.value |= 0x4000;
    return published();
  }

  // A death that left nothing for the scheduler.
  static Result published() {
    // The publication is present but default-built, so a caller finds a published death with an
    // empty payload instead of no payload.
    return qel_game::live_actor_checked_damage::LiveActorDeathResult<
        qel_game::native_ground_actor::impact::GroundDeath>{
        .death_published = true, .death_publication = qel_game::native_ground_actor::impact::GroundDeath{}};
  }
};

}  // namespace testkit
