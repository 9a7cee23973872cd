#pragma once

// A particle's hit on a type-17 actor in play or in the opening scene: the
// ground actors' hit sequence in its type-17 form, over what the type-17
// family gives it. The actor is the type's while it keeps its allocation
// record; its custody is its scheduler owner at rest; its allocation is
// checked with the lease it was built under. A hit that reselects runs the
// type's reselection and adopts the actor's owner afresh (after a refused
// reselection, its blocked-prefix owner); a capture cleanup runs the
// capture root. Checked damage ends a lethal hit by the captor standard
// death, whose dying owner the scheduler takes. A committed refusal marks
// the actor's type-17 owners pending, which turns the next hits away until
// the owner's tick adopts the actor again.

#include <cstdint>

#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::intro2_type17::impact {

class ShippedType17Member final : public native_ground_actor::impact::Type17Member {
 public:
  using Context = shared_actor_impact::ActorHitContext;
  using GroundMetadata = native_ground_actor::impact::GroundMetadata;
  using ModelSwitchAnswer = native_ground_actor::impact::ModelSwitchAnswer;
  using CaptureRootAnswer = native_ground_actor::impact::CaptureRootAnswer;
  using NativeGroundActorBlock = native_ground_actor::impact::NativeGroundActorBlock;
  using GroundDamageResult = native_ground_actor::impact::GroundDamageResult;

  explicit ShippedType17Member(std::uint32_t struck_id) : struck_id_(struck_id) {}

  bool receipt_present(const Context& context, std::uint32_t id) const override;
  bool pending_prefix(const Context& context, std::uint32_t id) const override;
  void mark_pending_prefix(const Context& context, std::uint32_t id) override;
  bool allocation_authenticates(const Context& context, std::uint32_t id) const override;
  bool custody_holds(const Context& context, std::uint32_t id) const override;
  GroundMetadata metadata(const Context& context) const override;
  ModelSwitchAnswer model_switch(const Context& context, std::uint32_t id,
                                 shared_actor_impact::ModelSwitchStyle style) override;
  CaptureRootAnswer capture_root(const Context& context, std::uint32_t id) override;
  std::optional<NativeGroundActorBlock> reselect(const Context& context, std::uint32_t id) override;
  std::optional<NativeGroundActorBlock> adopt_and_register(const Context& context, std::uint32_t id) override;
  GroundDamageResult checked_damage(const Context& context,
                                    live_actor_checked_damage::LiveActorDamageRequest& request) override;
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const Context& context, const entity::Entity& actor, unsigned state_slot) const override;

 private:
  std::uint32_t struck_id_ = 0;
};

}  // namespace qel_game::intro2_type17::impact

namespace qel_game::shared_actor_impact {

// The type-17 actor's hit with the shipped family's services.
intro2_type17::impact::Intro2Type17ImpactOutcome apply_shared_type17_particle_hit(
    const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::shared_actor_impact
