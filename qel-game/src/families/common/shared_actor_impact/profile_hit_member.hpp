#pragma once

// What the members of the ground actors' hit sequence share when they are
// made from one creature profile: the scheduler's custody, the model switch,
// the reselection and re-adoption of the profile's owner (registered the
// member's way), the accepted-hit follow-up from the actor's models, and the
// capture root, refused unless the member hands it to the frame steps' own.
// A member adds its checks, its registration and its checked damage. Also
// what the families whose hit the playing routing takes share: the adoption
// over a parked owner. Header only.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_core/verbose.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_ground_actor::impact {

// The refusal of a capture root the ground members cannot run yet.
inline constexpr std::string_view CAPTURE_ROOT_UNAVAILABLE = "native captor capture root";

// A parked owner would turn every hit away, the hit whose reselection is the
// actor's way out among them: a fresh adoption of the actor (`adopt`, an
// optional-like owner) takes the parked owner's place first, registered by
// `install`, when the actor can be adopted.
template <class Adopt, class Install>
void adopt_over_park(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t id,
                     std::string_view family, Adopt&& adopt, Install&& install) {
  if (!scheduler.is_parked(id)) return;
  auto fresh = adopt();
  if (!fresh) return;
  scheduler.owners.remove_owners_of(id);
  install(std::move(*fresh));
  if (qel_core::verbose()) fmt::print(stderr, "Entity {}: {} owner adopted again over its park\n", id, family);
}

// The capture root of the owner framework's frame steps, forced, for a
// member whose hit runs it (the type-38 and type-12 families): its block, or
// the common-dying owner it hands back registered, or neither.
inline CaptureRootAnswer frame_steps_capture_root(const sai::ActorHitContext& context, std::uint32_t id) {
  specialized_actor_task_production::SchedulerTaskCustody custody(context.scheduler);
  const CaptureRootContext root{.task_custody = &custody,
                                .resource_cache = &context.cache,
                                .world_fx = &context.fx,
                                .game_tick = context.stamp,
                                .flag = true};
  auto rooted = live::shipped_frame_steps().capture_root(context.store, id, true, root);
  if (!rooted) return CaptureBlock{std::string(rooted.error().reason), rooted.error().committed_prefix};
  if (!*rooted) return CaptureRootPlain{};
  context.scheduler.register_intro2_common_dying(std::move(**rooted));
  return CaptureRootCommonDying{};
}

template <class P>
class ProfileHitMember : public GroundMember {
 public:
  using Profile = P;
  using Owner = live::NativeGroundActorOwner<P>;

  explicit ProfileHitMember(std::uint32_t struck_id) : struck_id_(struck_id) {}

  std::uint32_t entity_type() const override { return P::ENTITY_TYPE; }
  bool custody_holds(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return specialized_actor_task_production::prepare_intro2_radial_actor_mutation(context.scheduler.owners,
                                                                                   context.store, id);
  }
  ModelSwitchAnswer model_switch(const sai::ActorHitContext& context, std::uint32_t id,
                                 sai::ModelSwitchStyle style) override {
    const std::uint8_t mode = style == sai::ModelSwitchStyle::Infected ? model_switch_prefix::INFECTING_MODE
                                                                        : model_switch_prefix::CURING_MODE;
    const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(context.store, id, mode);
    if (!cue) return ModelSwitchRefused{};
    return ModelSwitchDone{.sound = cue->tag == 1 ? std::optional(cue->sound_id) : std::nullopt,
                           .position_raw = cue->position_raw};
  }
  CaptureRootAnswer capture_root(const sai::ActorHitContext&, std::uint32_t) override {
    return CaptureBlock{.reason = std::string(CAPTURE_ROOT_UNAVAILABLE)};
  }
  std::optional<NativeGroundActorBlock> reselect(const sai::ActorHitContext& context, std::uint32_t id) override {
    const behavior::StepResult refused =
        behavior::outside_frame<P>(context.store, id, context.stamp, context.fx.random, &context.cache);
    if (!refused) return std::nullopt;
    if (const typename Owner::Result blocked = Owner::adopt_blocked_prefix(context.store, id)) {
      register_owner(context, *blocked);
    }
    return NativeGroundActorBlock{debug_text(*refused)};
  }
  std::optional<NativeGroundActorBlock> adopt_and_register(const sai::ActorHitContext& context,
                                                           std::uint32_t id) override {
    const typename Owner::Result adopted = Owner::adopt(context.store, id);
    if (!adopted) return NativeGroundActorBlock{debug_text(adopted.error())};
    register_owner(context, *adopted);
    return std::nullopt;
  }
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::ActorHitContext& context, const entity::Entity& actor, unsigned state_slot) const override {
    return state_model_follow_up(context.cache, actor, state_slot);
  }

 protected:
  // The profile's row: missing, failing `row_passes`, or passed with the
  // accepted-hit sound the struck actor took from it.
  template <class RowPasses>
  GroundMetadata checked_row(const sai::ActorHitContext& context, RowPasses&& row_passes) const {
    if (context.store.type_metadata.size() <= P::ENTITY_TYPE) return {.state = GroundMetadata::State::Missing};
    if (!row_passes(std::as_const(context.store.type_metadata)[P::ENTITY_TYPE]))
      return {.state = GroundMetadata::State::CheckFailed};
    GroundMetadata row;
    if (const entity::Entity* struck = context.store.find_entity(struck_id_)) {
      row.accepted_hit_sound = struck->checked_hit.accepted_hit_sound;
    }
    return row;
  }

 private:
  // The member's registration of a fresh owner view of the actor.
  virtual void register_owner(const sai::ActorHitContext& context, const Owner& view) const = 0;

  std::uint32_t struck_id_ = 0;
};

// A member of a native ground family whose own check is its profile's: the
// manager check (its slot, the store's lease), which comes with the
// metadata, and its profile's row.
template <class P>
class FamilyProfileHitMember : public ProfileHitMember<P> {
 public:
  using ProfileHitMember<P>::ProfileHitMember;

  bool allocation_authenticates(const sai::ActorHitContext& c, std::uint32_t id) const override {
    return P::manager_authenticates(c.store, id);
  }
  GroundMetadata metadata(const sai::ActorHitContext& c) const override {
    return this->checked_row(c, [](const auto& row) { return P::metadata_authenticates(row); });
  }
};

// A member of a family that keeps its member's slot in its runtime block
// (12 or 31), `P` one of the family's profiles: the family's allocation
// check admits the hit, its capture root is the frame's, and a refusal after
// its death was registered leaves its owner free to die. The family gives
// the finished-terminal check, the checked damage and the registration.
template <class P>
class SlotFamilyHitMember : public FamilyProfileHitMember<P> {
 public:
  using FamilyProfileHitMember<P>::FamilyProfileHitMember;

  bool admission_authenticates(const sai::ActorHitContext& c, std::uint32_t id) const override {
    const entity::Entity* actor = c.store.find_entity(id);
    return actor != nullptr && P::Description::allocation_authenticates(*actor);
  }
  CaptureRootAnswer capture_root(const sai::ActorHitContext& c, std::uint32_t id) override {
    return frame_steps_capture_root(c, id);
  }
  bool spares_dying_owner() const override { return true; }
};

}  // namespace qel_game::native_ground_actor::impact
