/*
 * Turns one particle impact into changes on a person entity and reports it as not handled, applied
 * or rejected. The two lookup functions classify the particle and the person's behaviour style,
 * and the main function combines their answers to decide on sounds, root replacement and push
 * strength. Checks on the entity, metadata, allocation and owner come before the changes, so an
 * early rejection leaves the person's fields as they were. Later stages work directly on the
 * shared store, effects queue and scheduler without rolling back, so the result's flags tell the
 * caller how far the hit got.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/particle_hit.hpp"

#include <array>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_impact {

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace sched = specialized_actor_task_production;
namespace person = ordinary_type9_person;

// This bit and the next three are read from the person's state flags. Each use first checks that
// the bit is known, so an unknown bit rejects the hit instead of counting as clear.
constexpr std::uint32_t PH_REACTS_BIT = 1u << 26;
constexpr std::uint32_t PH_REACTION_BLOCKED_BIT = 1u << 27;
constexpr std::uint32_t PH_DYING_BIT = 1u << 14;
constexpr std::uint32_t PH_REMOTE_BIT = 1u << 31;
// Unlike the bits above, this one is tested against `capability_flags`, not the state flags.
constexpr std::uint32_t PH_CAPABILITY8_SUFFIX_BIT = 1u << 3;
constexpr std::uint32_t PH_SPECIAL_IMPACT = 0x442950;
constexpr std::uint8_t PH_SPECIAL_CLASS_BYTE = 3;

struct StyleRow {
  std::uint32_t identity;
  HitStyleRule rule;
};
// Identities are matched against the active style's `frame_address`. A style missing here makes
// the hit stop after the stamp or model switch has been made, so a new style needs its row before
// people can be hit while using it.
constexpr std::array<StyleRow, 12> PH_STYLES{{
    {0x4c70c0, HitStyleRule::StraightOn},  // Exploding Person
    {0x4c7108, HitStyleRule::StraightOn},
    {0x4c79c0, HitStyleRule::ReselectFirst},  // Wander Near Location
    {0x4c7a08, HitStyleRule::StraightOn},
    {0x4c7618, HitStyleRule::ReselectAfterModelSwitch},  // Run Away
    {0x4c7660, HitStyleRule::ReselectAfterModelSwitch},
    {0x4c76a8, HitStyleRule::StraightOn},
    {0x4c86b0, HitStyleRule::StraightOn},  // Attract Attention
    {0x4c86f8, HitStyleRule::ReselectFirst},
    {0x4c8740, HitStyleRule::StraightOn},
    {0x4c8788, HitStyleRule::ReselectFirst},  // Go to job
    {0x4c87d0, HitStyleRule::StraightOn},
}};

struct SpecialRow {
  std::uint8_t kind;
  std::uint32_t data;
};
// Kind and data must match as a pair: kind 52 with data 0x4cc108, which belongs to kind 68, is not
// special.
constexpr std::array<SpecialRow, 3> PH_SPECIAL_ROWS{{{52, 0x4cc0f0}, {68, 0x4cc108}, {85, 0x4cc048}}};

// The last field says that no death was registered, so this helper fits only returns ahead of the
// registration step. Later rejections are built by hand to carry the real value.
Type9HitRejected ph_rejected(std::string label, bool committed) { return {std::move(label), committed, false}; }

}  // namespace

// An empty result is not the same as `StraightOn`: the caller rejects the hit on it.
std::optional<HitStyleRule> hit_style_rule(std::uint32_t style_identity) {
  for (const StyleRow& row : PH_STYLES) {
    if (row.identity == style_identity) return row.rule;
  }
  return std::nullopt;
}

// Model-switch classes are settled first and never reach the descriptor table. Anything that fails
// a later test falls back to `Ordinary` rather than to an error. For example, class 52 is
// `Special` only if its row has impact 0x442950, mode 3 and data 0x4cc0f0.
Type9ParticleKind type9_particle_kind(std::uint8_t particle_class) {
  switch (sai::model_switch_style(particle_class)) {
    case sai::ModelSwitchStyle::Infected:
      return Type9ParticleKind::ModelSwitchInfected;
    case sai::ModelSwitchStyle::HitModel:
      return Type9ParticleKind::ModelSwitchHitModel;
    case sai::ModelSwitchStyle::None:
      break;
  }
  // The limit is tested ahead of the table lookup, so a class equal to it is already ordinary.
  if (particle_class >= sai::PARTICLE_CLASS_LIMIT) return Type9ParticleKind::Ordinary;
  const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(particle_class);
  if (row == nullptr || row->impact != PH_SPECIAL_IMPACT || row->mode != PH_SPECIAL_CLASS_BYTE) {
    return Type9ParticleKind::Ordinary;
  }
  for (const SpecialRow& special : PH_SPECIAL_ROWS) {
    if (special.kind == particle_class && special.data == row->impact_data) return Type9ParticleKind::Special;
  }
  return Type9ParticleKind::Ordinary;
}

// Rejections up to and including the model-switch prefix report `committed` as false, and those
// after it report true. A new early return must follow the same split, since nothing here undoes
// earlier steps.
Type9HitOutcome apply_native_type9_particle_hit(const Type9HitWorld& w, const world_fx::ParticleEntityImpact& hit,
                                                std::uint32_t stamp) {
  const std::uint32_t id = hit.target;
  const entity::Entity* found = w.store.find_entity(id);
  // A missing entity, another type, or a person with neither birth record nor native receipt is
  // reported as not handled, which differs from a rejection: this function makes no claim on the
  // hit.
  if (found == nullptr || found->entity_type != person::PERSON_TYPE ||
      (!found->intro2_type9_birth && !found->type9_native_receipt)) {
    return Type9HitNotHandled{};
  }

  // Provenance: a model-switch particle carries exactly its kind's packet
  // and no source; every other particle names its source and its type.
  const Type9ParticleKind kind = type9_particle_kind(hit.source_class);
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return ph_rejected("particle provenance", false);
  // Null when the provenance holds no damage. The pointer looks into the local `provenance`, which
  // must therefore outlive every use below.
  const sai::DeliveredDamage* delivered = std::get_if<sai::DeliveredDamage>(&provenance);

  // The table must be longer than the type number, because a size equal to it would put the index
  // one past the end.
  if (w.store.type_metadata.size() <= person::PERSON_TYPE) return ph_rejected("metadata", false);
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(w.store.type_metadata)[person::PERSON_TYPE];
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata)) {
    return ph_rejected("noncanonical Type9 metadata", false);
  }
  // Either proof of allocation is enough; the second is tried only when the first fails.
  if (!intro2_type9::intro2_type9_allocation_authenticates(*found) &&
      !ordinary_type9_construction::ordinary_type9_native_allocation_authenticates(w.store, id)) {
    return ph_rejected("native allocation", false);
  }

  // A peer's person takes its hits on the peer's copy: refused before the
  // hit changes anything here.
  if (delivered) {
    // A hit without damage skips this check, and so may still stamp or reselect a remote person.
    if (!sai::state_bits_known(*found, PH_REMOTE_BIT)) return ph_rejected("consumed state bits", false);
    if (sai::state_bit_set(*found, PH_REMOTE_BIT)) return ph_rejected("network impact", false);
  }

  // A person whose owner's family is not part of the game yet (or that no
  // owner holds) is in no visit that a hit could interrupt: it is hit, hurt
  // and killed all the same, only its root task cannot be replaced.
  const std::optional<std::size_t> first = sched::find_entity_owners(w.scheduler.owners, id).first;
  const bool owned = first && w.families.find(w.scheduler.owners[*first].family()) != nullptr;
  // The mutation is opened before the person changes, and its tokens are needed again for a root
  // replacement. An unowned person gets a placeholder `Unavailable`, which is why the test below
  // also asks for `owned`.
  const sched::NativeType9MutationStart custody =
      owned ? w.scheduler.begin_native_type9_external_mutation(w.store, id, w.families)
            : sched::NativeType9MutationStart::of(sched::NativeType9MutationStart::Kind::Unavailable);
  if (owned && custody.kind == sched::NativeType9MutationStart::Kind::Unavailable) {
    return ph_rejected("unfinished or unauthenticated actor visit", false);
  }

  const bool model_switch =
      kind == Type9ParticleKind::ModelSwitchInfected || kind == Type9ParticleKind::ModelSwitchHitModel;
  if (model_switch) {
    const std::uint8_t mode = kind == Type9ParticleKind::ModelSwitchInfected ? 1 : 2;
    const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(w.store, id, mode);
    if (!cue) return ph_rejected("model-switch prefix", false);
    if (cue->tag == 1) w.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
  } else {
    // This is the first direct write to the person on the path without a model switch, so later
    // rejections count as committed.
    entity::Entity& e = sai::struck_actor(w.store, id);
    e.hit_model_tag = 0;
    e.checked_hit.last_hit_tick = stamp;
  }
  // The sound is decided on the dying bit as it stands before damage, so a special hit that kills
  // a living person is still heard.
  if (kind == Type9ParticleKind::Special) {
    const entity::Entity& e = sai::struck_actor(w.store, id);
    if (!sai::state_bits_known(e, PH_DYING_BIT)) return ph_rejected("consumed state bits", true);
    if (!sai::state_bit_set(e, PH_DYING_BIT)) w.fx.queue_fixed_positional_sound_raw(ACCEPTED_HIT_SOUND, e.position_raw());
  }

  // The person's behaviour style decides whether its root task is chosen anew first.
  const entity::Entity& styled = sai::struck_actor(w.store, id);
  const auto* context = styled.behavior_context.known_value();
  // Covers both a context that is not known and one that is known but empty.
  if (context == nullptr || !*context) return ph_rejected("current context", true);
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  if (style == nullptr) return ph_rejected("current style", true);
  const std::optional<HitStyleRule> rule = hit_style_rule(style->frame_address);
  if (!rule) return ph_rejected("unaudited hit style", true);
  bool reselected = false;
  // A person no owner drives keeps its root: a new one could not be installed.
  if (owned &&
      (*rule == HitStyleRule::ReselectFirst || (*rule == HitStyleRule::ReselectAfterModelSwitch && model_switch))) {
    // With style 0x4c7618, a model-switch particle gets here while an ordinary one goes on to the
    // push. Style 0x4c79c0 gets here with either.
    reselection::HitReselectionOutcome chosen =
        reselection::reselect(w.store, id, metadata, w.fx, w.feedback, stamp, w.applications);
    if (const auto* blocked = std::get_if<reselection::ReselectionBlocked>(&chosen)) {
      // A text reason is passed on unchanged, while an error becomes its number: code 3 reads
      // "root selection 3".
      if (const auto* label = std::get_if<std::string_view>(&blocked->reason)) return ph_rejected(std::string(*label), true);
      const auto& error = std::get<ordinary_type9_root_reselection::OrdinaryType9RootReselectionError>(blocked->reason);
      return ph_rejected(fmt::format("root selection {}", static_cast<int>(error.code)), true);
    }
    // A root whose application is not part of the game leaves the person's
    // root task as it is; the hit goes on.
    if (auto* publication = std::get_if<reselection::HitReselection>(&chosen)) {
      const entity::Entity& e = sai::struck_actor(w.store, id);
      auto authority = w.families.type9().from_publication(e, std::move(publication->publication));
      if (!authority) return ph_rejected("root publication authority", true);
      // A true result here means failure. The lease word, frame token and entity id come from the
      // mutation opened above, tying the replacement to that same opening.
      if (w.scheduler.replace_native_type9_hit_graph(
              w.store, std::move(*authority),
              {0, custody.lease_word, custody.frame_token, custody.entity_id}, w.families)) {
        return ph_rejected("root scheduler replacement", true);
      }
      reselected = true;
    }
  }

  // The empty damage figure keeps this case apart from a damaging hit whose filtered damage came
  // to 0.
  if (!delivered) return Type9HitApplied{std::nullopt, 0, false, reselected};

  entity::Entity& e = sai::struck_actor(w.store, id);
  if (!sai::state_bits_known(e, PH_REMOTE_BIT | PH_REACTION_BLOCKED_BIT | PH_REACTS_BIT)) {
    return ph_rejected("consumed state bits", true);
  }
  // A special particle pushes eight times as hard.
  const std::int32_t strength = sai::impact_strength(delivered->packet, kind == Type9ParticleKind::Special);
  const sai::KnockBack knocked = sai::knock_back_actor(
      e, e.state_flags.value & (PH_REACTS_BIT | PH_REACTION_BLOCKED_BIT), strength, hit.velocity_raw, w.fx);
  // The push comes ahead of the damage, so a zero mass stops the hit with no damage dealt, though
  // the stamp and any new root remain.
  if (knocked.zero_mass) return ph_rejected(std::string(impact_reaction::ZERO_IMPACT_MASS_TEXT), true);

  death_continuations::Type9Continuation continuation;
  continuation.publishers = w.publishers;
  continuation.target_id = id;
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(w.feedback, stamp, *delivered, id);
  // A person has no lethal split: the plain form.
  auto damaged = lacd::apply_live_actor_checked_damage(w.store, w.fx, request, continuation);

  // A published death with its exploding task hands the person to its class-14 owner.
  std::optional<Class14ExplodingTaskLease> published;
  // A death can be published even when the damage call then fails, so both outcomes are searched
  // for it.
  if (damaged) {
    if (damaged->death_publication) published = *damaged->death_publication;
  } else if (damaged.error().death_publication) {
    published = *damaged.error().death_publication;
  }
  bool registered = false;
  if (published) {
    // Registration must stay ahead of the failure return below; otherwise a person whose death was
    // published by a failed call would be left without this registration.
    intro2_type9_class14::register_exploding_person(w.scheduler, *published);
    registered = true;
  }
  if (!damaged) {
    return Type9HitRejected{fmt::format("checked damage phase {}", static_cast<int>(damaged.error().phase)), true,
                            registered};
  }

  // Special particles had their sound earlier and model-switch ones use their own cue. Here the
  // dying bit is read after damage, so an ordinary hit that sets it is silent, as is one filtered
  // down to 0.
  if (kind == Type9ParticleKind::Ordinary && damaged->filtered_damage_raw != 0) {
    const entity::Entity& after = sai::struck_actor(w.store, id);
    if (!sai::state_bits_known(after, PH_DYING_BIT)) return Type9HitRejected{"consumed state bits", true, registered};
    if (!sai::state_bit_set(after, PH_DYING_BIT)) {
      // Reached only for a person still not dying after real damage. The rejection leaves that
      // damage in place and skips the sound.
      if ((after.capability_flags & PH_CAPABILITY8_SUFFIX_BIT) != 0) {
        return Type9HitRejected{"noncanonical capability8 suffix", true, registered};
      }
      w.fx.queue_fixed_positional_sound_raw(ACCEPTED_HIT_SOUND, after.position_raw());
    }
  }
  return Type9HitApplied{damaged->filtered_damage_raw, damaged->damage_after_buffer_raw, registered, reselected};
}

}  // namespace qel_game::ordinary_type9_impact
