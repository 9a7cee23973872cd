/*
 * Registers children split off by native ground tasks and settles how such a task ends. A child is
 * refused when an owner already drives its entity id, which keeps registration from giving one
 * entity two owners. The scheduler's methods wrap a typed record as an owner and pass it to the
 * shared check, while the overload with two lists also looks through the owners set aside in
 * `next`.
 */
#include "qel_game/scheduler/native_ground.hpp"

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

namespace native_ground {

namespace {

bool drives(std::span<const SpecializedActorTaskOwner> owners, std::uint32_t entity_id) {
  return std::ranges::any_of(owners, [&](const SpecializedActorTaskOwner& o) { return o.entity_id() == entity_id; });
}

}  // namespace

SplitChildRegistration register_split_child(std::vector<SpecializedActorTaskOwner>& owners,
                                            SpecializedActorTaskOwner child) {
  // The check comes before the append, so a refusal leaves the list unchanged; the child, taken by
  // value, is then dropped.
  if (drives(owners, child.entity_id())) return std::unexpected(CHILD_OWNS_TASK);
  owners.push_back(std::move(child));
  return {};
}

SplitChildRegistration register_split_child(std::vector<SpecializedActorTaskOwner>& current,
                                            std::span<const SpecializedActorTaskOwner> next,
                                            SpecializedActorTaskOwner child) {
  // An id found in either list refuses the child, with a different error from the single-list
  // form. An accepted child goes onto `current`; `next` is only read.
  if (drives(current, child.entity_id()) || drives(next, child.entity_id())) {
    return std::unexpected(CHILD_OWNS_CURSOR_TASK);
  }
  current.push_back(std::move(child));
  return {};
}

// Only a dying record lives on as an owner in `next`; another ending adds nothing, so the entity
// simply gets no entry from here.
void retain_terminal(std::vector<SpecializedActorTaskOwner>& next, const NativeGroundTerminal& terminal) {
  if (const auto* dying = std::get_if<OwnerRecord<SpecializedActorTaskFamily::Intro2CommonDying>>(&terminal)) {
    next.push_back(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2CommonDying>(*dying));
  }
}

}  // namespace native_ground

using enum SpecializedActorTaskFamily;

native_ground::SplitChildRegistration SpecializedActorTaskScheduler::register_split_type56_child(
    OwnerRecord<NativeType56> state) {
  return native_ground::register_split_child(owners, SpecializedActorTaskOwner::make<NativeType56>(std::move(state)));
}

native_ground::SplitChildRegistration SpecializedActorTaskScheduler::register_split_type31_family_child(
    OwnerRecord<NativeType31Family> state) {
  return native_ground::register_split_child(owners,
                                             SpecializedActorTaskOwner::make<NativeType31Family>(std::move(state)));
}

native_ground::SplitChildRegistration SpecializedActorTaskScheduler::register_split_rolling_boulder_child(
    OwnerRecord<RollingBoulder> state) {
  return native_ground::register_split_child(owners, SpecializedActorTaskOwner::make<RollingBoulder>(std::move(state)));
}

// The terminal is held by value, so the visitor can take the dying record by mutable reference and
// move it on. A plain end instead removes the owners of its entity id.
void SpecializedActorTaskScheduler::register_native_ground_terminal(native_ground::NativeGroundTerminal terminal) {
  std::visit(qel_core::Overloaded{
                 [&](OwnerRecord<Intro2CommonDying>& dying) { register_intro2_common_dying(std::move(dying)); },
                 [&](const native_ground::PlainEnd& end) { remove_entity_owners(owners, end.entity_id); }},
             terminal);
}

}  // namespace qel_game::specialized_actor_task_production
