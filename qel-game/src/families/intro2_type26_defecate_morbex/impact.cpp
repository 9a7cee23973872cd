#include "qel_game/families/intro2_type26_defecate_morbex/impact.hpp"

#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"

namespace qel_game::intro2_type26_defecate_morbex::impact {

namespace {

namespace nga = native_ground_actor;
namespace sai = shared_actor_impact;
using Policy = entity_behavior::ImpactCallbackPolicy;

struct Reaction {
  std::uint32_t identity;
  std::optional<std::uint32_t> reaction;  // the reaction routine; none: no reaction
};
constexpr std::array<Reaction, 6> REACTIONS{{
    {0x4C7E88, entity_behavior::RESELECT_BEHAVIOR_CALLBACK},  // the Defecate Morbex terrain task
    {0x4C7738, entity_behavior::RESELECT_BEHAVIOR_CALLBACK},
    {0x4C7B28, entity_behavior::RESELECT_BEHAVIOR_CALLBACK},  // the follow-beacons acquisition
    {0x4C7B70, entity_behavior::RESELECT_BEHAVIOR_CALLBACK},  // the beacon following
    {0x4C7ED0, std::nullopt},
    {nga::impact::NO_ACTIVE_STYLE_FRAME, std::nullopt},  // no callback binding
}};

using Profile = Type26Profile;

class Type26HitMember final : public nga::impact::ProfileHitMember<Profile> {
 public:
  using ProfileHitMember::ProfileHitMember;

  bool allocation_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return type26_manager_allocation_authenticates(context.store, id);
  }
  nga::impact::GroundMetadata metadata(const sai::ActorHitContext& context) const override {
    return checked_row(context, [](const auto& row) { return authenticate_metadata(row).has_value(); });
  }
  nga::impact::GroundDamageResult checked_damage(const sai::ActorHitContext& context,
                                                 live_actor_checked_damage::LiveActorDamageRequest& request) override {
    nga::impact::GroundCommonDyingContinuation death;
    death.entity_id = request.target_id;
    death.feedback = nga::impact::GroundDeathFeedback{.scheduler_record = &context.scheduler};
    nga::impact::SchedulerTerminalRegistry registry(context.scheduler);
    return nga::impact::registered_checked_damage(context.store, context.fx, request, death, registry);
  }
  bool own_hit_table() const override { return true; }
  std::optional<Policy> own_hit_policy(std::uint32_t identity, unsigned kind) const override {
    switch (callback_policy(0, identity, kind)) {
      case NO_REACTION: return Policy{};
      case RESELECTION_REACTION: return Policy{Policy::Kind::ReselectBehavior, 0};
      default: return std::nullopt;
    }
  }

 private:
  void register_owner(const sai::ActorHitContext& context, const Owner& view) const override {
    context.scheduler.register_intro2_type26(view.template owner_record<single_type_ground::SingleTypeOwner<26>>());
  }
};

// A hit refused after its first change parks the actor's owner, and a parked
// owner would turn every later hit away. Its way out, a fresh adoption of the
// actor, is tried before the hit, so that a parked actor can still be hit,
// hurt and killed; an actor that cannot be adopted stays parked.
void leave_park(const sai::ActorHitContext& context, Type26HitMember& member, std::uint32_t id) {
  const entity::Entity* actor = context.store.find_entity(id);
  if (actor == nullptr || actor->entity_type != Profile::ENTITY_TYPE) return;
  const specialized_actor_task_production::SpecializedActorTaskOwner* first = context.scheduler.find_owner(id);
  if (first == nullptr || first->contact_prefix() == nullptr ||
      first->family() != specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type26) {
    return;
  }
  static_cast<void>(member.adopt_and_register(context, id));
}

}  // namespace

std::uint8_t callback_policy(std::uint32_t binding_state, std::uint32_t identity, unsigned /*kind*/) {
  const std::uint32_t bound = binding_state == UNBOUND_CALLBACK ? nga::impact::NO_ACTIVE_STYLE_FRAME : identity;
  for (const Reaction& row : REACTIONS) {
    if (row.identity != bound) continue;
    if (!row.reaction) return NO_REACTION;
    if (*row.reaction != entity_behavior::RESELECT_BEHAVIOR_CALLBACK) {
      qel_core::fatal_stop("internal error: entered unreachable code: the authenticated executable table is closed");
    }
    return RESELECTION_REACTION;
  }
  return UNAUDITED_IDENTITY;
}

nga::impact::NativeGroundImpactOutcome apply_intro2_type26_particle_hit(const sai::ActorHitContext& context,
                                                                       const world_fx::ParticleEntityImpact& hit) {
  // Any other actor is none of the type's: the opening scene offers every hit
  // to the handlers in turn.
  const entity::Entity* struck = context.store.find_entity(hit.target);
  if (struck == nullptr || struck->entity_type != 26) return {};
  Type26HitMember member(hit.target);
  leave_park(context, member, hit.target);
  return nga::impact::apply_native_ground_particle_hit(context, hit, member);
}

}  // namespace qel_game::intro2_type26_defecate_morbex::impact
