/*
 * Carries out one particle hit on a class-0 actor as a fixed chain of steps, in which a failed
 * step ends the hit with a reason. The checks come first; the model switch or stamp counts as the
 * first change, and a flag set right after it marks later refusals as committed. Style audit, weak
 * point, knock-back, damage and follow-up then run in that order. Questions for other subsystems
 * go through a service interface, whose shipped version forwards them. The weak-point test is
 * separate integer geometry in raw units of 1/256.
 */
#include "qel_game/families/common/class0_impact.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/shared_actor_impact/native_weapon_hit.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::class0_impact {

namespace {

namespace ngi = native_ground_actor::impact;
namespace fm = qel_formats::fixed_math;

// Used as the frame address when the actor has no audited active style, so that this state too can
// be compared with a program's initial style.
constexpr std::uint32_t CLASS0_NO_ACTIVE_STYLE_FRAME = 0x4C74F8;
constexpr std::uint32_t CLASS0_TERMINAL_FRAME = 0x4C7150;
constexpr std::uint32_t WEAK_POINT_TYPE = 110;

// One object serves one hit: committed_ goes from false to true and is never reset. The context,
// hit and services are held by reference and must outlive the object.
class Class0Hit {
 public:
  Class0Hit(const sai::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
            Class0HitServices& services)
      : c_(context), hit_(hit), s_(services), id_(hit.target) {}

  Class0ImpactOutcome run() {
    const sai::Provenance provenance = sai::damage_provenance(hit_);
    if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return refuse("particle provenance");
    if (!s_.allocation_authenticates(c_, id_)) return refuse("native allocation");
    const bool terminal = s_.finished_terminal_hit(c_, id_);
    // After a finished terminal hit the custody service is not asked. The same flag later admits
    // the terminal frame in the style audit.
    if (!terminal && !s_.custody_holds(c_, id_)) return refuse("completed actor custody");
    const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
    if (sai::refused_as_peers(provenance, actor())) return refuse("network impact");

    const sai::ModelSwitchStyle style = sai::model_switch_style(hit_.source_class);
    // The switch is passed as a callback, which leaves the choice between it and the stamp to the
    // helper. If the helper returns false, the hit is refused while committed_ is still false.
    if (!ngi::switch_model_or_stamp(c_.fx, c_.store, id_, c_.stamp, style,
                                    [&] { return s_.model_switch(c_, id_, style); })) {
      return refuse("model-switch prefix");
    }
    // Must stand between the successful switch or stamp and the audit: from here on a refusal has
    // changes behind it, and block() passes this flag on when it parks the actor.
    committed_ = true;
    if (auto refused = audit_style(terminal)) return refuse(*refused);
    // Comes before the knock-back because it zeroes the velocity; in the other order it would wipe
    // out the push. It also precedes the test for delivered damage, so a hit that brings none can
    // still arm the gate.
    if (actor().entity_type == WEAK_POINT_TYPE && style == sai::ModelSwitchStyle::None) weak_point();
    if (delivered == nullptr) return Class0ImpactOutcome::applied({});

    if (auto refused = knock_back(*delivered)) return refuse(*refused);
    auto request = sai::hit_damage_request(c_.player_feedback, c_.stamp, *delivered, id_);
    ngi::GroundDamageResult damaged = s_.checked_damage(c_, request);
    if (!damaged) return block({.kind = Class0ImpactBlock::Kind::Damage, .damage = std::move(damaged.error())});
    // Damage filtered down to zero asks for no follow-up, nor does a hit that switches the model.
    // A refusal here comes after the damage call and does not take its effect back.
    if (damaged->filtered_damage_raw != 0 && style == sai::ModelSwitchStyle::None) {
      if (auto refused = follow_up()) return refuse(*refused);
    }
    return Class0ImpactOutcome::applied(*damaged);
  }

 private:
  // Looks the actor up by id on each call, so run() carries no reference to it from one step to
  // the next.
  entity::Entity& actor() { return sai::struck_actor(c_.store, id_); }

  Class0ImpactOutcome refuse(std::string_view text) { return block(Class0ImpactBlock::of_runtime(text)); }
  Class0ImpactOutcome block(Class0ImpactBlock reason) {
    // Each refusal passes through here, so the parking call and the returned outcome get the same
    // committed_ value.
    sai::park_committed_refusal(c_.scheduler, c_.store, id_, committed_);
    return Class0ImpactOutcome::blocked(std::move(reason), committed_);
  }

  // Returns none when the style passes and a refusal text otherwise. The frame has to be the
  // initial one of the actor's living class or one of the exceptions at the end.
  std::optional<std::string_view> audit_style(bool terminal) {
    const entity::Entity& e = actor();
    const auto* context = e.behavior_context.known_value();
    if (context == nullptr || !context->has_value()) return "current style";
    const entity_behavior::BehaviorStyle* active = (*context)->active_style.audited();
    const std::uint32_t frame = active != nullptr ? active->frame_address : CLASS0_NO_ACTIVE_STYLE_FRAME;
    std::uint32_t living_class = 53;
    // Type 64 counts as class 53 without asking the service; for other types a missing class
    // becomes 0.
    if (e.entity_type != 64) living_class = s_.host_living_class(e.entity_type).value_or(0);
    // A class above 255 finds no program.
    const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(living_class);
    if (program != nullptr && program->initial_style.frame_address == frame) return std::nullopt;
    // The exceptions need an active style, so the substitute frame is matched against the program
    // only. The terminal frame also needs a finished terminal hit.
    if (active != nullptr) {
      if (terminal && frame == CLASS0_TERMINAL_FRAME) return std::nullopt;
      if (e.entity_type == 118 && frame == 0x4C7540) return std::nullopt;
      if (e.entity_type == 64 && frame == 0x4C7F60) return std::nullopt;
    }
    return "unaudited style hit slot";
  }

  void weak_point() {
    entity::Entity& e = actor();
    if (e.directional_hit_gate) arm_directional_hit_gate(*e.directional_hit_gate, hit_.position);
    // The stop applies whether or not the gate exists or was armed, so the result of the arming
    // call is not used.
    e.velocity = {0.0f, 0.0f, 0.0f};
  }

  std::optional<std::string_view> knock_back(const sai::DeliveredDamage& delivered) {
    return sai::knock_back_reacting_actor(actor(), sai::impact_strength(delivered.packet, false), hit_.velocity_raw,
                                          c_.fx);
  }

  std::optional<std::string_view> follow_up() {
    const entity::Entity& e = actor();
    // Without capability bit 8 there is nothing to emit, and that counts as success, not as a
    // refusal.
    if ((e.capability_flags & 8) == 0) return std::nullopt;
    if (!sai::state_bits_known(e, sai::ACCEPTED_HIT_FEEDBACK_BITS)) {
      return "state bits";
    }
    return sai::emit_accepted_hit_follow_up(c_.fx, s_.accepted_hit_follow_up(c_, e, sai::accepted_hit_state_slot(e)));
  }

  const sai::PlayingActorHitContext& c_;
  const world_fx::ParticleEntityImpact& hit_;
  Class0HitServices& s_;
  std::uint32_t id_;
  bool committed_ = false;
};

}  // namespace

// Sets armed but never clears it: a hit that fails a test leaves an earlier value as it is.
bool arm_directional_hit_gate(entity::DirectionalHitGate& gate, const std::array<float, 3>& hit_position) {
  if (gate.enabled == 0) return false;
  std::array<std::int32_t, 3> at{};
  // World units become raw units: 3.515625 * 256 = 900. The conversion saturates, so a far-off
  // position cannot overflow the integer.
  for (std::size_t i = 0; i < 3; ++i) at[i] = fm::saturating_f32_to_i32(fm::round_half_away(hit_position[i] * 256.0f));
  // The low half of centre_xy_raw is x and the high half is y, each sign-extended from 16 bits:
  // 1000 gives x = 1000 and y = 0.
  const std::array<std::int32_t, 3> centre = {static_cast<std::int16_t>(gate.centre_xy_raw),
                                              static_cast<std::int16_t>(gate.centre_xy_raw >> 16),
                                              static_cast<std::int16_t>(gate.centre_z_raw)};
  std::array<std::int32_t, 3> d{};
  std::int32_t largest = 0, sum = 0;
  // Each difference points from the hit to the centre and wraps to 16 bits, so positions 65536 raw
  // units apart count as equal. The subtraction is done unsigned, where wrapping is well defined.
  for (std::size_t i = 0; i < 3; ++i) {
    // The differences are the first release's 16-bit ones.
    d[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(centre[i]) -
                                                                static_cast<std::uint32_t>(at[i])));
    largest = std::max(largest, std::abs(d[i]));
    sum += std::abs(d[i]);
  }
  // The longest side plus half of the other two, less one: (100, 60, 40) gives 100 + 50 - 1 = 149.
  // Along a single axis 255 gives 254 and is in reach, while 256 gives 255 and is not. A hit
  // exactly on the centre gives -1 and is refused.
  const std::int32_t distance = largest + ((sum - largest) >> 1) - 1;
  if (distance < 0 || distance > 254) return false;
  // Within reach every difference is below 256: the sums below cannot overflow.
  const std::int32_t square = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  std::array<std::int32_t, 3> n = {4096, 0, 0};
  if (square > 0) {
    const auto length = static_cast<std::int32_t>(fm::retail_integer_sqrt(square));
    // Scales the difference to a unit vector in which 4096 is 1.0: (100, 0, 0) has length 100 and
    // becomes (4096, 0, 0).
    for (std::size_t i = 0; i < 3; ++i) n[i] = static_cast<std::int16_t>(d[i] * 4096 / length);
  }
  std::int64_t dot = 0;
  // The shift brings the axis to nearly the same scale: 0x7FF80000 >> 19 = 4095.
  for (std::size_t i = 0; i < 3; ++i) dot += std::int64_t{n[i]} * (gate.axis[i] >> 19);
  // With the low 12 bits cleared, the smallest sum that passes is 0x801000, just over half of 4096
  // * 4096, so the direction must lie within about 60 degrees of the axis. A hit straight along it
  // gives 4096 * 4095 = 0xFFF000 and passes; one from the opposite side gives a negative sum and
  // fails.
  dot &= ~std::int64_t{0xFFF};
  if (dot < 0x800001) return false;
  gate.armed = 1;
  return true;
}

Class0ImpactOutcome apply_playing_class0_particle_hit(const sai::PlayingActorHitContext& context,
                                                      const world_fx::ParticleEntityImpact& hit,
                                                      Class0HitServices& services) {
  return Class0Hit(context, hit, services).run();
}

bool ShippedClass0HitServices::allocation_authenticates(const sai::PlayingActorHitContext& context,
                                                        std::uint32_t id) const {
  return entity::class0_actor::native_class0_allocation_authenticates(context.store, id);
}

bool ShippedClass0HitServices::finished_terminal_hit(const sai::PlayingActorHitContext& context,
                                                     std::uint32_t id) const {
  return class49_death::finished_terminal_hit_authenticates(context.store, id);
}

bool ShippedClass0HitServices::custody_holds(const sai::PlayingActorHitContext& context, std::uint32_t id) const {
  // The scheduler is asked only when no prefix is pending, since && stops at the first false.
  return !entity::class0_actor::native_class0_has_pending_prefix(context.store, id) &&
         context.scheduler.prepare_class0_actor_external_mutation(context.store, id);
}

std::optional<std::uint32_t> ShippedClass0HitServices::host_living_class(std::uint32_t entity_type) const {
  return main_base_type54_abort::class0_host_living_class(entity_type);
}

native_ground_actor::impact::ModelSwitchAnswer ShippedClass0HitServices::model_switch(
    const sai::PlayingActorHitContext& context, std::uint32_t id, sai::ModelSwitchStyle style) {
  return ngi::switch_actor_model(context.store, id, style);
}

native_ground_actor::impact::GroundDamageResult ShippedClass0HitServices::checked_damage(
    const sai::PlayingActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) {
  // The continuation holds a pointer to the context's publishers, not a copy, so they must stay
  // alive while the damage and a death it causes are run.
  return sai::publishing_checked_damage(
      context.store, context.fx, request,
      death_continuations::Class0Continuation{{&context.publishers, request.target_id}});
}

std::variant<std::string_view, world_fx::PrimaryHitCapability> ShippedClass0HitServices::accepted_hit_follow_up(
    const sai::PlayingActorHitContext& context, const entity::Entity& actor, unsigned state_slot) const {
  return ngi::state_model_follow_up(context.cache, actor, state_slot);
}

sai::FamilyHitOutcome apply_shipped_class0_particle_hit(const sai::PlayingActorHitContext& context,
                                                        const world_fx::ParticleEntityImpact& hit) {
  // The shipped services have no data members, so a new object for each hit loses nothing.
  ShippedClass0HitServices services;
  const Class0ImpactOutcome outcome = apply_playing_class0_particle_hit(context, hit, services);
  return ngi::family_hit_outcome(outcome);
}

}  // namespace qel_game::class0_impact
