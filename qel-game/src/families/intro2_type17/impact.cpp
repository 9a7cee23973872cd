/*
 * Answers the questions the shared particle-hit sequence asks about a type-17 actor, and carries
 * out the changes it orders. The free function at the end starts a hit: it builds a member for the
 * struck actor and hands it to the sequence. The member keeps just that actor's id; lasting
 * effects go through the context into the store and the scheduler's owners. Where a step returns
 * an optional block, an empty one means success.
 */
#include "qel_game/families/intro2_type17/impact.hpp"

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/families/intro2_type17/behavior.hpp"
#include "qel_game/families/intro2_type17/intro2_type17.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type17::impact {

namespace {

namespace ngi = native_ground_actor::impact;
namespace sat = specialized_actor_task_production;
constexpr sat::SpecializedActorTaskFamily TYPE17_FAMILY = sat::SpecializedActorTaskFamily::Intro2Type17;
constexpr std::uint32_t TYPE17 = 17;

}  // namespace

// The type number alone is not enough: a type-17 entity without the allocation record is answered
// with false.
bool ShippedType17Member::receipt_present(const Context& context, std::uint32_t id) const {
  const entity::Entity* actor = context.store.find_entity(id);
  return actor != nullptr && actor->entity_type == TYPE17 && carries_intro2_type17_allocation(*actor);
}

bool ShippedType17Member::pending_prefix(const Context& context, std::uint32_t id) const {
  // An owner of another family gives null here and does not count, even when it belongs to the
  // same actor.
  return context.scheduler.owners.any_of(id, [](const sat::SpecializedActorTaskOwner& owner) {
    const auto* record = owner.get_if<TYPE17_FAMILY>();
    return record != nullptr && record->pending;
  });
}

void ShippedType17Member::mark_pending_prefix(const Context& context, std::uint32_t id) {
  context.scheduler.owners.any_of_mut(id, [](sat::SpecializedActorTaskOwner& owner) {
    if (auto* record = owner.get_if<TYPE17_FAMILY>()) record->pending = true;
    // Answering false reports no match, so the walk goes on to the actor's remaining owners; true
    // could end it at the first one marked.
    return false;
  });
}

bool ShippedType17Member::allocation_authenticates(const Context& context, std::uint32_t id) const {
  return type17_manager_allocation_authenticates(context.store, id);
}

bool ShippedType17Member::custody_holds(const Context& context, std::uint32_t id) const {
  return sat::prepare_intro2_radial_actor_mutation(context.scheduler.owners, context.store, id);
}

// The size test must precede the indexing: a table of 17 rows ends at index 16 and is reported as
// missing. A row that exists but is not accepted is reported as a failed check instead.
ShippedType17Member::GroundMetadata ShippedType17Member::metadata(const Context& context) const {
  const auto& rows = context.store.type_metadata;
  if (rows.size() <= TYPE17) return {.state = GroundMetadata::State::Missing};
  if (!native::metadata_accepted(rows[TYPE17])) return {.state = GroundMetadata::State::CheckFailed};
  GroundMetadata row;
  // This call receives no id, so the sound comes from the actor the member was built for. If that
  // actor is gone, the row keeps its default sound value.
  if (const entity::Entity* struck = context.store.find_entity(struck_id_)) {
    row.accepted_hit_sound = struck->checked_hit.accepted_hit_sound;
  }
  return row;
}

ShippedType17Member::ModelSwitchAnswer ShippedType17Member::model_switch(const Context& context, std::uint32_t id,
                                                                         shared_actor_impact::ModelSwitchStyle style) {
  return ngi::switch_actor_model(context.store, id, style);
}

ShippedType17Member::CaptureRootAnswer ShippedType17Member::capture_root(const Context& context, std::uint32_t id) {
  return ngi::frame_steps_capture_root(context, id);
}

std::optional<ShippedType17Member::NativeGroundActorBlock> ShippedType17Member::reselect(const Context& context,
                                                                                         std::uint32_t id) {
  const Type17Result reselected = behavior::reselect(context.store, id, context.stamp, context.fx, true);
  if (reselected) return std::nullopt;
  // Adopting the blocked prefix can itself be refused, and then no owner is registered; the caller
  // gets the reselection's error either way. An owner registered here makes the type-17 tick
  // answer pending without running a frame.
  if (auto blocked = adopt_blocked_prefix(context.store, id)) context.scheduler.register_intro2_type17(std::move(*blocked));
  return NativeGroundActorBlock{debug_text(reselected.error())};
}

std::optional<ShippedType17Member::NativeGroundActorBlock> ShippedType17Member::adopt_and_register(
    const Context& context, std::uint32_t id) {
  // The owner records the actor's lease, behaviour context and three task slots, and the tick
  // drops one that no longer matches. Adoption therefore has to come after the changes a hit makes
  // to them. A refused adoption registers nothing.
  auto adopted = adopt(context.store, id);
  if (!adopted) return NativeGroundActorBlock{debug_text(adopted.error())};
  context.scheduler.register_intro2_type17(std::move(*adopted));
  return std::nullopt;
}

ShippedType17Member::GroundDamageResult ShippedType17Member::checked_damage(
    const Context& context, live_actor_checked_damage::LiveActorDamageRequest& request) {
  // Plain checked damage; a lethal hit is the captor standard death, whose
  // dying owner joins the scheduler.
  ngi::CaptorDeathContinuation death;
  // The continuation only borrows the scheduler and the cache, and the registry wraps that same
  // scheduler. Both are locals, so they serve this one damage call and must not be kept beyond it.
  death.entity_id = request.target_id;
  death.feedback = ngi::GroundDeathFeedback{.scheduler_record = &context.scheduler};
  death.world.resource_cache = &context.cache;
  death.death = &native_actor_capture::captor_death_of_profile;
  ngi::SchedulerTerminalRegistry registry(context.scheduler);
  return ngi::registered_checked_damage(context.store, context.fx, request, death, registry);
}

std::variant<std::string_view, world_fx::PrimaryHitCapability> ShippedType17Member::accepted_hit_follow_up(
    const Context& context, const entity::Entity& actor, unsigned state_slot) const {
  return ngi::state_model_follow_up(context.cache, actor, state_slot);
}

}  // namespace qel_game::intro2_type17::impact

namespace qel_game::shared_actor_impact {

intro2_type17::impact::Intro2Type17ImpactOutcome apply_shared_type17_particle_hit(
    const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  // The third argument selects the overload that takes a member, so this does not call itself. The
  // member is discarded after the hit; a pending mark outlasts it because it is stored on the
  // scheduler's owner.
  intro2_type17::impact::ShippedType17Member member(hit.target);
  return apply_shared_type17_particle_hit(context, hit, member);
}

}  // namespace qel_game::shared_actor_impact
