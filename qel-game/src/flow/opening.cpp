/*
 * Works out how much of a caption has typed itself out, and which actors of the opening appear in
 * their live pose. The pose decision dispatches on entity type: some types are answered by their
 * family's allocation test, the others by comparing the entity with a copy of its family's record.
 * Publishing runs that decision over the live entities and then writes view detail to the ones
 * that passed. Nothing is kept here between calls.
 */
#include "qel_game/flow/opening.hpp"

#include <algorithm>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::opening {

namespace {

using entity::Entity;

// An empty optional matches no value, not even 0, so "no task" and "task 0" stay distinct.
bool holds(const std::optional<std::uint32_t>& id, std::uint32_t value) { return id && *id == value; }

// All three task slots hold task `id`.
bool slots_hold(const Intro2ActorRecord& r, std::uint32_t id) {
  return std::ranges::all_of(r.task_slots, [&](const std::optional<std::uint32_t>& held) { return holds(held, id); });
}

bool bit0(std::uint32_t word) { return (word & 1) != 0; }

// A linked owner must name this entity. For an unlinked one the owner's entity id is not compared;
// the first cached task must be 0 instead.
bool gunner_live_pose(const Entity& e, const Intro2ActorRecord& r) {  // type 13
  if (e.live != 1 || !r.owner) return false;
  const auto& o = *r.owner;
  const bool linked = o.linked ? o.entity_id == e.id : holds(r.first_cached_task, 0);
  return linked && slots_hold(r, 291) && holds(r.fourth_cached_task, 291) && holds(r.fifth_cached_task, 291) &&
         o.state != 14;
}

bool type16_live_pose(const Entity& e, const Intro2ActorRecord& r) {
  if (!r.owner || r.owner->entity_id != e.id || r.owner->detached || e.live != 1) return false;
  const auto& o = *r.owner;
  if (!o.task_id || !holds(r.first_cached_task, *o.task_id)) return false;
  // With bit 0 of the flags set, the owner's second entity id must be this entity; with it clear,
  // only tasks 5 and 42 count as held.
  const bool held = bit0(o.flags) ? o.second_entity_id == e.id : (*o.task_id == 5 || *o.task_id == 42);
  return held && slots_hold(r, 257) && holds(r.fourth_cached_task, 257);
}

bool type52_live_pose(const Entity& e, const Intro2ActorRecord& r) {
  return e.live == 1 && r.state_word == 256 && slots_hold(r, 145) && holds(r.fourth_cached_task, 145) &&
         holds(r.behaviour_kind, 35);
}

bool type57_live_pose(const Entity& e, const Intro2ActorRecord& r) {
  if (!r.owner || r.owner->entity_id != e.id || e.live != 1) return false;
  const auto& o = *r.owner;
  bool owned = false;
  // The two flag words must disagree, and the cached task picks which way round: task 1 needs the
  // first flag alone, no cached task needs the second flag alone plus a matching second entity id.
  if (r.first_cached_task) {
    owned = bit0(o.flags) && !bit0(o.second_flags) && *r.first_cached_task == 1 && holds(o.task_id, 1);
  } else {
    owned = !bit0(o.flags) && bit0(o.second_flags) && o.second_entity_id == e.id;
  }
  return owned && slots_hold(r, 122) && holds(r.fourth_cached_task, 122) && (r.pose_word & 2) == 0;
}

bool type77_live_pose(const Entity& e, const Intro2ActorRecord& r) {
  return e.live == 1 && holds(r.first_cached_task, 45) && slots_hold(r, 271) && holds(r.fourth_cached_task, 271) &&
         holds(r.fifth_cached_task, 271) && (r.state_byte & 8) != 0;
}

bool type94_live_pose(const Entity& e, const Intro2ActorRecord& r) {
  if (!r.owner || r.owner->entity_id != e.id || e.live != 1) return false;
  const auto& o = *r.owner;
  // Both tests must pass. With no cached task bit 0 of the flags must be clear, which leaves only
  // the second-entity branch able to succeed. A cached task 7 that the owner shares still fails
  // when the second flag is clear, because that branch accepts only task 43.
  const bool tasked = r.first_cached_task ? bit0(o.flags) && holds(o.task_id, *r.first_cached_task) : !bit0(o.flags);
  const bool held = bit0(o.second_flags) ? o.second_entity_id == e.id : bit0(o.flags) && holds(o.task_id, 43);
  return tasked && held && slots_hold(r, 272) && holds(r.fourth_cached_task, 272);
}

// An actor without an owner record fails too.
bool owner_state_not_14(const Intro2ActorRecord& r) { return r.owner && r.owner->state != 14; }

}  // namespace

StoryCaption::Revealed StoryCaption::revealed_text(std::uint32_t tick) const {
  // Widened before multiplying so that a large tick cannot wrap.
  const std::uint64_t now_ms = std::uint64_t{tick} * MS_PER_TICK;
  // Held at 0 before the start, where the unsigned subtraction would wrap. For a start of 2000,
  // tick 103 gives 2060 ms, 60 ms elapsed and two characters.
  const std::uint64_t elapsed = now_ms > start_ms ? now_ms - start_ms : 0;
  const std::uint64_t n = elapsed / MS_PER_CHARACTER;
  const auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(n, text.size()));
  return {text.substr(0, shown), n < text.size()};
}

bool intro2_uses_live_actor_pose(const Entity& e, const Intro2PoseServices& s) {
  switch (e.entity_type) {
    case 8:
      return s.main_base.type8_allocation_authenticates(e);
    case 9:
      return s.people.type9_allocation_authenticates(e);
    case 10:
      return s.airborne.type10_allocation_authenticates(e);
    case 13:
      return gunner_live_pose(e, s.records.record(e));
    case 15:
    case 87:
      // This test, like the one for types 26 and 47, does not look at `live`; the publishing pass
      // checks it before asking.
      return s.records.record(e).runtime_state != 3;
    case 16:
      return type16_live_pose(e, s.records.record(e));
    case 17:
      return s.ground_families.type17_allocation_authenticates(e);
    case 26:
    case 47:
      return owner_state_not_14(s.records.record(e));
    case 34:
      return s.meteors.adopts_published_meteor(e);
    case 52:
      return type52_live_pose(e, s.records.record(e));
    case 53:
      return s.ground_families.type53_allocation_authenticates(e);
    case 57:
      return type57_live_pose(e, s.records.record(e));
    case 58:
      return s.type58.type58_allocation_authenticates(e);
    case 66:
      return s.main_base.type66_allocation_authenticates(e);
    case 67: {
      const auto r = s.records.record(e);
      return e.live == 1 && r.owner && r.owner->mode != 2;
    }
    case 77:
      return type77_live_pose(e, s.records.record(e));
    case 92:
    case 102:
    case 115:
      return s.gun_turrets.gun_turret_allocation_authenticates(e);
    case 94:
      return type94_live_pose(e, s.records.record(e));
    case 122:
      return s.type122.type122_allocation_authenticates(e);
    default:
      return false;
  }
}

void publish_intro2_actor_view_detail(entity::EntityManager& entities,
                                      const entity_view_detail::RetailViewDetailContext& view,
                                      const Intro2PoseServices& services) {
  // Ids are gathered first, so every pose decision is made before any entity is changed. Entities
  // that are not picked keep the view detail they had.
  std::vector<std::uint32_t> live_posed;
  for (const Entity& e : entities.entities())
    if (e.live == 1 && intro2_uses_live_actor_pose(e, services)) live_posed.push_back(e.id);
  for (const std::uint32_t id : live_posed) {
    Entity* e = entities.find_entity(id);
    if (e == nullptr) qel_core::fatal_stop("presentation does not change topology");
    entity_view_detail::apply_view_detail(*e, view.classify(e->position));
  }
}

}  // namespace qel_game::opening
