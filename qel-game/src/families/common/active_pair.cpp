/*
 * Resolves the contacts of one subject with a list of candidates, in list order. The subject is
 * admitted once; then each candidate visited is screened by state and distance, tested by the
 * oracle's narrow phase, shown to the behaviour and component callbacks, pushed apart from the
 * subject and damaged. Bodies change in place, so a later candidate meets the subject as earlier
 * contacts left it. State needed but not known becomes an error naming the entity and field. Most
 * arithmetic is fixed-point and wraps on purpose, so the order of shifts and divisions is part of
 * the result.
 */
#include "qel_game/families/common/active_pair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::active_pair {

namespace fm = qel_formats::fixed_math;
using Field = ActivePairRuntimeField;
using ErrorKind = ActivePairError::Kind;

namespace {

// Several bits may be asked for at once, and one unknown bit among them is enough for false.
constexpr bool pair_bits_known(const RetailStateWord& s, std::uint32_t bits) { return (s.known_mask & bits) == bits; }

constexpr std::uint32_t PAIR_ELIGIBILITY_BITS = pair_bit::CHECKED_DAMAGE | pair_bit::PAIR_GATE;

// Reads the values only, so the caller must first have shown that both bits are known; otherwise
// an unknown bit would be taken at its stored value.
constexpr bool pair_eligible(const RetailStateWord& s) {
  return (s.value & pair_bit::CHECKED_DAMAGE) != 0 && (s.value & pair_bit::PAIR_GATE) == 0;
}

// The body's model against the slot its state word gives; ok means the model
// is resolved for that slot (its radius may still be 0).
std::expected<void, ActivePairError> check_active_model(const PairScreenBody& body) {
  const auto slot = state_model_slot(body.state);
  if (!slot) return std::unexpected(ActivePairError::missing(body.id, Field::ActiveModelSlot));
  // An unresolved model is reported as missing only when it was looked up for the right slot. One
  // looked up for another slot falls through to the mismatch below, resolved or not.
  if (!body.model.resolved && body.model.active_slot == *slot) {
    return std::unexpected(ActivePairError{.kind = ErrorKind::MissingModel,
                                           .entity_id = body.id,
                                           .active_slot = body.model.active_slot,
                                           .global_id = body.model.global_id});
  }
  // In this error `active_slot` holds the slot the state asks for, and `global_id` holds the slot
  // the model was taken for, not a model id.
  if (body.model.active_slot != *slot) {
    return std::unexpected(ActivePairError{.kind = ErrorKind::ActiveModelSlotMismatch,
                                           .entity_id = body.id,
                                           .active_slot = *slot,
                                           .global_id = body.model.active_slot});
  }
  return {};
}

// Clear covers three cases: no related body, a different one, or a relation that has grown too
// old. Unresolved means that the answer depends on something not known.
enum class RelationView : std::uint8_t { Clear, Recent, Unresolved };

// The age is read only when the relation names the other body, so an unknown age does no harm for
// the remaining bodies. The limit is exclusive: an age equal to RECENT_RELATION_MICROS is already
// Clear.
RelationView relation_view(const PairScreenBody& of, std::uint32_t other_id) {
  const auto* relation = of.recent_relation->known_value();
  if (relation == nullptr) return RelationView::Unresolved;
  if (!*relation || **relation != other_id) return RelationView::Clear;
  const auto* age = of.relation_age_micros->known_value();
  if (age == nullptr) return RelationView::Unresolved;
  return *age < RECENT_RELATION_MICROS ? RelationView::Recent : RelationView::Clear;
}

// Velocities and positions are stored in 16-bit lanes and wrap when they leave that range: 40000
// becomes -25536. It does not saturate.
std::int16_t pair_lane(std::int32_t v) { return fm::wrap_cast<std::int16_t>(v); }

// (normal × amount) >> 12 in 32 bits.
std::int32_t normal_share(std::int16_t normal, std::int32_t amount) {
  // A normal of 4096 stands for one, so 4096 with an amount of 10 gives 10. The shift rounds down,
  // also below zero: a product of -1 gives -1, not 0.
  return fm::floor_shr(fm::wrap_mul(std::int32_t{normal}, amount), 12);
}

// An energy measure of the velocity change alone, not of the speed. A change of 64 on one axis
// with mass 320 gives 4096 >> 7 = 32, then 32 × 320 = 10240, and >> 10 leaves 10. The first shift
// drops small changes: 11 on a single axis squares to 121 and counts as 0.
std::int32_t response_energy(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                             std::uint16_t mass) {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t d = std::int32_t{after[i]} - std::int32_t{before[i]};
    sum = fm::wrap_add(sum, fm::wrap_mul(d, d));
  }
  return fm::floor_shr(fm::wrap_mul(fm::floor_shr(sum, 7), std::int32_t{mass}), 10);
}

// A callback's replacements, after its failure was looked at.
std::expected<void, ActivePairError> take_callback_result(ActivePairBody& subject, ActivePairBody& candidate,
                                                          const ActivePairCallbackResult& result) {
  // A nonzero chain outcome is refused before the replacements are looked at, so none of them is
  // taken over.
  if (result.chain_outcome != 0) {
    return std::unexpected(ActivePairError{
        .kind = ErrorKind::RemainingIntrusiveChain, .entity_id = candidate.id, .outcome = result.chain_outcome});
  }
  // Both ids are checked before either body is replaced. A mismatch on the candidate therefore
  // cannot leave the subject already overwritten.
  for (auto [replacement, body] : {std::pair{&result.subject, &subject}, std::pair{&result.candidate, &candidate}}) {
    if (*replacement && (*replacement)->id != body->id) {
      return std::unexpected(ActivePairError{
          .kind = ErrorKind::CallbackStateIdentityMismatch, .entity_id = body->id, .other_id = (*replacement)->id});
    }
  }
  if (result.subject) subject = *result.subject;
  if (result.candidate) candidate = *result.candidate;
  return {};
}

}  // namespace

namespace {

// Lane 0 ends up in the low 16 bits. Going through an unsigned 16-bit value keeps a negative lane
// from spreading its sign into the lanes above: -1 must become 0xFFFF and no more.
std::uint64_t packed_lanes(const std::array<std::int16_t, 3>& lanes) {
  return std::uint64_t{static_cast<std::uint16_t>(lanes[0])} | std::uint64_t{static_cast<std::uint16_t>(lanes[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(lanes[2])} << 32;
}

}  // namespace

std::uint64_t packed_position(const ActivePairBody& body) { return packed_lanes(body.position_raw); }

// Infected adds 2 and dying adds 1, so the four slots are 0 to 3 and a body that is both uses 3.
// If either bit is unknown there is no slot, since half an answer would pick the wrong model.
std::optional<std::uint64_t> state_model_slot(const RetailStateWord& state) {
  if (!pair_bits_known(state, pair_bit::INFECTED | pair_bit::DYING)) return std::nullopt;
  return std::uint64_t{(state.value & pair_bit::INFECTED) != 0 ? 2u : 0u} +
         std::uint64_t{(state.value & pair_bit::DYING) != 0 ? 1u : 0u};
}

std::string ActivePairError::debug() const {
  // Both tables are indexed by the enum's numeric value. They must keep the order of the
  // enumerators, and a new enumerator needs its entry here, or the lookup names the wrong one or
  // reads past the end.
  constexpr std::string_view FIELDS[] = {"EligibilityState",   "SubjectScanGate", "SubjectDomainState",
                                         "CandidateDomainState", "RecentRelation",  "ActiveModelSlot",
                                         "Orientation",        "FixedResponseState", "Health",
                                         "DamageProfile",      "PreHealthDamageBuffer", "DyingState"};
  constexpr std::string_view PHASES[] = {"Behavior", "TaggedEffectDispatch", "Components", "DamageModifier",
                                         "TypeHit"};
  switch (kind) {
    case ErrorKind::MissingRuntimeState:
      return fmt::format("MissingRuntimeState({}, {})", entity_id, FIELDS[static_cast<std::size_t>(field)]);
    case ErrorKind::MissingModel:
      return fmt::format("MissingModel({}, {}, {})", entity_id, active_slot, global_id);
    case ErrorKind::ActiveModelSlotMismatch:
      return fmt::format("ActiveModelSlotMismatch({}, {}, {})", entity_id, active_slot, global_id);
    case ErrorKind::DuplicateSubjectCandidate:
      return fmt::format("DuplicateSubjectCandidate({})", entity_id);
    case ErrorKind::NarrowPhase:
      return fmt::format("NarrowPhase({}, {}, {})", entity_id, other_id,
                         source ? qel_formats::models::to_string(*source) : std::string{});
    case ErrorKind::Callback:
      return fmt::format("Callback({}, {})", entity_id, PHASES[static_cast<std::size_t>(phase)]);
    case ErrorKind::CallbackStateIdentityMismatch:
      return fmt::format("CallbackStateIdentityMismatch({}, {})", entity_id, other_id);
    case ErrorKind::ConflictingCallbackReturns:
      return fmt::format("ConflictingCallbackReturns({})", entity_id);
    case ErrorKind::RemainingIntrusiveChain:
      return fmt::format("RemainingIntrusiveChain({}, {})", entity_id, outcome);
    case ErrorKind::ZeroCombinedMovableMass:
      return fmt::format("ZeroCombinedMovableMass({}, {})", entity_id, other_id);
    case ErrorKind::RemoteDamageDispatch:
      return fmt::format("RemoteDamageDispatch({})", entity_id);
    case ErrorKind::DeathDispatchRequired:
      return fmt::format("DeathDispatchRequired({}, stage {})", entity_id, transition.stage);
  }
  return "ActivePairError";
}

// Tests two spheres after a quick box test on each axis. Radii 3 and 2 at offset (3, 4, 0) give 25
// <= 25 and overlap, as touching counts; offset (4, 4, 0) passes the box test but fails with 32 >
// 25.
bool pair_broad_phase_overlaps_raw(std::uint64_t position_a, std::uint16_t radius_a, std::uint64_t position_b,
                                   std::uint16_t radius_b) {
  const std::uint32_t reach = std::uint32_t{radius_a} + radius_b;
  std::uint32_t squares = 0;
  for (unsigned shift : {0u, 16u, 32u}) {
    const auto a = static_cast<std::uint16_t>(position_a >> shift);
    const auto b = static_cast<std::uint16_t>(position_b >> shift);
    // The difference is taken in 16 bits and then read as signed, which gives the short way round
    // the wrapping world: from 65530 to 5 is 11. In the test below, a negative offset beyond the
    // reach becomes a huge unsigned number: -5 with reach 3 is -2, far above 6.
    const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(b - a));
    // |d| > R, in the first release's one unsigned comparison.
    if (static_cast<std::uint32_t>(std::int32_t{d}) + reach > 2 * reach) return false;
    // A square is at most 2^30, so the sum of three still fits in 32 unsigned bits.
    const auto m = static_cast<std::uint32_t>(std::int32_t{d} * std::int32_t{d});
    squares += m;
  }
  return squares <= reach * reach;
}

// Works on copies of both bodies, so an error leaves the caller's bodies as they were. The new
// velocities must be complete before the energies are taken, because the damage cap follows from
// how much the contact changed them.
std::expected<ActivePairResponsePlan, ActivePairError> plan_active_pair_response_and_damage_cap(
    ActivePairBody subject, ActivePairBody candidate, const ActivePairContact& contact) {
  for (const ActivePairBody* body : {&subject, &candidate}) {
    if (!pair_bits_known(body->state, pair_bit::FIXED)) {
      return std::unexpected(ActivePairError::missing(body->id, Field::FixedResponseState));
    }
  }
  ActivePairResponsePlan plan{.contact = contact,
                              .subject_position_before = subject.position_raw,
                              .candidate_position_before = candidate.position_raw,
                              .subject_velocity_before = subject.velocity_raw,
                              .candidate_velocity_before = candidate.velocity_raw};
  const bool subject_fixed = (subject.state.value & pair_bit::FIXED) != 0;
  const bool candidate_fixed = (candidate.state.value & pair_bit::FIXED) != 0;
  const std::int32_t p = contact.penetration_raw;
  const auto& n = contact.normal_q12;
  if (!subject_fixed && !candidate_fixed) {
    const std::int32_t ms = subject.mass_raw;
    const std::int32_t mc = candidate.mass_raw;
    const std::int32_t m = ms + mc;
    // The sum is the divisor for the mean velocity and for both shares of the penetration, so zero
    // has to be refused here.
    if (m == 0) {
      return std::unexpected(
          ActivePairError{.kind = ErrorKind::ZeroCombinedMovableMass, .entity_id = subject.id, .other_id = candidate.id});
    }
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t vs = subject.velocity_raw[i];
      const std::int32_t vc = candidate.velocity_raw[i];
      // The mean velocity weighted by mass, from which each body then subtracts half of its old
      // velocity. With equal masses of 10 and velocities 100 and 0 the mean is 50: the subject
      // ends at 50 - 50 = 0 and the candidate at 50.
      const std::int32_t mean = fm::wrap_div(fm::wrap_add(fm::wrap_mul(vc, mc), fm::wrap_mul(vs, ms)), m);
      subject.velocity_raw[i] = pair_lane(fm::wrap_sub(mean, fm::floor_shr(vs, 1)));
      candidate.velocity_raw[i] = pair_lane(fm::wrap_sub(mean, fm::floor_shr(vc, 1)));
    }
    // Each body gets the share that belongs to the other's mass, so the heavier one moves less. A
    // penetration of 30 with masses 10 and 20 moves the subject by 600 / 30 = 20 and the candidate
    // by 300 / 30 = 10, the subject along the normal and the candidate against it.
    const std::int32_t share_subject = fm::wrap_div(fm::wrap_mul(p, mc), m);
    const std::int32_t share_candidate = fm::wrap_div(fm::wrap_mul(p, ms), m);
    for (std::size_t i = 0; i < 3; ++i) {
      if (share_subject != 0) {
        subject.position_raw[i] =
            pair_lane(fm::wrap_add(std::int32_t{subject.position_raw[i]}, normal_share(n[i], share_subject)));
      }
      if (share_candidate != 0) {
        candidate.position_raw[i] =
            pair_lane(fm::wrap_sub(std::int32_t{candidate.position_raw[i]}, normal_share(n[i], share_candidate)));
      }
    }
  } else {
    // Only one body responds in this branch. A fixed subject makes it the candidate, whatever the
    // candidate's own bit says.
    ActivePairBody& moving = subject_fixed ? candidate : subject;
    std::int32_t d = 0;
    for (std::size_t i = 0; i < 3; ++i) d = fm::wrap_add(d, fm::wrap_mul(std::int32_t{moving.velocity_raw[i]}, std::int32_t{n[i]}));
    // `k1` is the speed along the normal and `k2` an eighth of it. Taking off the first and adding
    // the second leaves an eighth in the same direction: velocity -800 against a normal of 4096
    // gives k1 = -800 and k2 = -100, and ends at -100. Motion across the normal is kept.
    const std::int32_t k1 = fm::floor_shr(d, 12);
    const std::int32_t k2 = fm::wrap_cast<std::int16_t>(fm::floor_shr(d, 15));
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t v = fm::wrap_add(fm::wrap_sub(std::int32_t{moving.velocity_raw[i]}, normal_share(n[i], k1)),
                                          normal_share(n[i], k2));
      moving.velocity_raw[i] = pair_lane(v);
    }
    if (p != 0) {
      for (std::size_t i = 0; i < 3; ++i) {
        // The moving body takes the whole penetration, as there is nobody to share it with. The
        // sign depends on its side: the candidate goes against the normal, the subject along it.
        const std::int32_t pos = moving.position_raw[i];
        moving.position_raw[i] = pair_lane(subject_fixed ? fm::wrap_sub(pos, normal_share(n[i], p))
                                                         : fm::wrap_add(pos, normal_share(n[i], p)));
      }
    }
  }
  // The cap below dereferences the profile and health of both bodies, which is why these checks
  // come first. Both profiles are checked before either health, and that order decides which error
  // is reported when several are missing.
  for (const ActivePairBody* body : {&subject, &candidate}) {
    if (body->runtime.damage_profile.is_unresolved()) {
      return std::unexpected(ActivePairError::missing(body->id, Field::DamageProfile));
    }
  }
  for (const ActivePairBody* body : {&subject, &candidate}) {
    if (body->runtime.health.is_unresolved()) return std::unexpected(ActivePairError::missing(body->id, Field::Health));
  }
  // The velocities before the contact come from the plan, because the bodies already hold the new
  // ones.
  plan.subject_energy = response_energy(plan.subject_velocity_before, subject.velocity_raw, subject.mass_raw);
  plan.candidate_energy = response_energy(plan.candidate_velocity_before, candidate.velocity_raw, candidate.mass_raw);
  plan.total_energy = fm::wrap_add(plan.subject_energy, plan.candidate_energy);
  plan.damage_cap = static_cast<std::uint32_t>(damage::cap_pair_damage_raw(
      plan.total_energy, *subject.runtime.damage_profile.known_value(), *subject.runtime.health.known_value(),
      *candidate.runtime.damage_profile.known_value(), *candidate.runtime.health.known_value()));
  plan.subject = std::move(subject);
  plan.candidate = std::move(candidate);
  return plan;
}

// Takes the damage through the body's profile, the hold modifier, the buffer and last the health.
// The cues and hold hits are queued in the oracle's context along the way, so an error returned
// late can leave entries already queued. A death is only reported; the caller has to act on it.
std::expected<LocalPairDamageOutcome, ActivePairError> apply_local_pair_damage(
    ActivePairBody& body, std::uint32_t source_id, std::uint32_t damage_cap, bool body_is_remote,
    bool body_is_candidate, ActivePairOracle& oracle) {
  using Kind = LocalPairDamageOutcome::Kind;
  PairDamageContext& context = oracle.damage_context();
  if (body_is_remote) return std::unexpected(ActivePairError{.kind = ErrorKind::RemoteDamageDispatch, .entity_id = body.id});
  const auto* profile = body.runtime.damage_profile.known_value();
  if (profile == nullptr) return std::unexpected(ActivePairError::missing(body.id, Field::DamageProfile));
  const auto cap = fm::wrap_cast<std::int32_t>(damage_cap);
  const std::int32_t damage = damage::DamagePacket{{0, 1}, {0, cap}}.filtered_raw_with_ratio(*profile);
  // Damage filtered down to zero returns before the modifier is looked up, so it queues nothing
  // and needs neither health nor buffer to be known.
  if (damage == 0) return LocalPairDamageOutcome{.kind = Kind::NoDamage};

  // One error serves each way the modifier can be refused: no facts, an unknown modifier, one of
  // another identity, or a hold walk that cannot be done.
  const auto modifier_refused = std::unexpected(ActivePairError::callback(body.id, ActivePairCallbackPhase::DamageModifier));
  const auto facts = context.facts(body.id);
  if (!facts) return modifier_refused;
  const auto* modifier = facts->modifier.known_value();
  if (modifier == nullptr) return modifier_refused;
  if (*modifier) {
    if ((*modifier)->identity != HOLD_DAMAGE_MODIFIER) return modifier_refused;
    if (!(*modifier)->disarmed) {
      const auto* walk = context.hold_walk();
      const auto source = context.facts(source_id);
      // An armed hold modifier needs an empty queue, so a second such hit is refused until the
      // first batch has been taken away. The walk and the source's facts are required before the
      // first hit is queued, which avoids a half-filled batch.
      if (!context.hold_hits.empty() || walk == nullptr || !source) return modifier_refused;
      for (std::uint32_t held : *walk) {
        // A held body receives the full cap, not the amount filtered by the holder's profile. It
        // sits in the first lane of the packet, while the holder's own damage used the second.
        context.hold_hits.push_back({.held_id = held,
                                     .packet = damage::DamagePacket{{1, 0}, {cap, 0}},
                                     .source_type = source->entity_type,
                                     .source_id = fm::wrap_cast<std::int32_t>(source_id)});
      }
    }
  }
  // The strength runs from 1 to 255: damage 2001 gives 1, and 2255 or more gives 255.
  if (damage > 2000) context.vibrations.push_back(static_cast<std::uint32_t>(std::min(damage, 2255) - 2000));
  const auto* health = body.runtime.health.known_value();
  const auto* buffer = body.runtime.pre_health_buffer.known_value();
  // Queued before the buffer and health change, so the cue carries the values from before the hit.
  // It is also queued for a dying body.
  if (health != nullptr && buffer != nullptr) context.hull_cues.push_back({*health, *buffer, damage});
  if (health == nullptr) return std::unexpected(ActivePairError::missing(body.id, Field::Health));
  if (buffer == nullptr) return std::unexpected(ActivePairError::missing(body.id, Field::PreHealthDamageBuffer));
  if (!pair_bits_known(body.state, pair_bit::DYING)) return std::unexpected(ActivePairError::missing(body.id, Field::DyingState));

  GenericEntityDamageTransition t{.requested_damage_raw = damage,
                                  .health_before_raw = *health,
                                  .pre_health_buffer_before_raw = *buffer};
  std::int32_t remaining = damage;
  std::int32_t left = *buffer;
  // The buffer absorbs first. Damage 50 on a buffer of 30 leaves 20 for the health and a buffer of
  // 0; damage 20 leaves 0 and a buffer of 10. The remainder must be computed before the buffer is
  // lowered. A buffer of zero or less absorbs nothing and stays as it is.
  if (left > 0) {
    remaining = std::max(fm::wrap_sub(damage, left), 0);
    left = std::max(fm::wrap_sub(left, damage), 0);
  }
  body.runtime.pre_health_buffer = RetailRuntimeValue<std::int32_t>::known(left);
  t.pre_health_buffer_after_raw = left;
  t.damage_after_buffer_raw = remaining;
  const std::int32_t health_before = *health;
  // A dying body still loses its buffer, but its health is left alone and the type's hit callback
  // is not called. Stage 0 marks this case.
  if ((body.state.value & pair_bit::DYING) != 0) {
    t.health_after_subtraction_raw = health_before;
    t.stage = 0;
    return LocalPairDamageOutcome{.kind = Kind::Applied, .transition = t};
  }
  // True from the callback means that it failed. The subtraction afterwards uses the health copied
  // above, whatever the callback did.
  if (oracle.type_hit_callback(context, body)) {
    return std::unexpected(ActivePairError::callback(body.id, ActivePairCallbackPhase::TypeHit));
  }
  // Health and damage are game data: the difference saturates rather than wraps.
  const std::int64_t wide = std::int64_t{health_before} - remaining;
  const auto after = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(wide, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  t.health_after_subtraction_raw = after;
  // Exactly zero is already death. The body keeps its old health here; the value after the hit is
  // found only in the transition, at stage 2.
  if (after <= 0) {
    t.stage = 2;
    return LocalPairDamageOutcome{.kind = body_is_candidate ? Kind::CandidateDeath : Kind::SubjectDeath,
                                  .damage_cap = damage_cap,
                                  .transition = t};
  }
  t.stage = 1;
  body.runtime.health = RetailRuntimeValue<std::int32_t>::known(after);
  return LocalPairDamageOutcome{.kind = Kind::Applied, .transition = t};
}

// An empty result means the subject may scan; a value tells why the pass ends without a scan. The
// checks go in order, so an ineligible subject ends quietly even if its scan gate is unknown.
std::expected<std::optional<ActivePairPassEnd::Kind>, ActivePairError> admit_active_pair_subject(
    const PairScreenBody& subject) {
  using End = ActivePairPassEnd::Kind;
  if (!pair_bits_known(subject.state, PAIR_ELIGIBILITY_BITS)) {
    return std::unexpected(ActivePairError::missing(subject.id, Field::EligibilityState));
  }
  if (!pair_eligible(subject.state)) return End::SubjectIneligible;
  const auto* gate = subject.subject_scan_gate->known_value();
  if (gate == nullptr) return std::unexpected(ActivePairError::missing(subject.id, Field::SubjectScanGate));
  if (*gate != 0) return End::SubjectScanGated;
  // The radius can be trusted as a size only once the model is shown to belong to the current
  // slot, so this precedes the test for zero.
  if (auto ok = check_active_model(subject); !ok) return std::unexpected(ok.error());
  if (subject.model.radius_raw == 0) return End::SubjectZeroRadius;
  return std::nullopt;
}

// An empty result sends the pair on to the narrow phase. The order matters for the outcome: an
// early skip hides state that a later check would have reported as unknown.
std::expected<std::optional<PairSkipReason>, ActivePairError> screen_active_pair_candidate(
    const PairScreenBody& subject, const PairScreenBody& candidate) {
  using Skip = PairSkipReason;
  if (candidate.id == subject.id) {
    return std::unexpected(ActivePairError{.kind = ErrorKind::DuplicateSubjectCandidate, .entity_id = candidate.id});
  }
  if (!pair_bits_known(candidate.state, PAIR_ELIGIBILITY_BITS)) {
    return std::unexpected(ActivePairError::missing(candidate.id, Field::EligibilityState));
  }
  if (!pair_eligible(candidate.state)) return Skip::Ineligible;

  const bool subject_domain_known = pair_bits_known(subject.state, pair_bit::REMOTE);
  const bool subject_local = subject_domain_known && (subject.state.value & pair_bit::REMOTE) == 0;
  // A pair needs at least one local body. A subject known to be local settles this, and the
  // candidate's bit is not read. Otherwise a candidate known to be local is enough, even if the
  // subject's bit is unknown; two remote bodies are skipped, and the rest are errors because the
  // answer stays open.
  if (!subject_local) {
    const bool candidate_known = pair_bits_known(candidate.state, pair_bit::REMOTE);
    if (candidate_known && (candidate.state.value & pair_bit::REMOTE) != 0) {
      if (subject_domain_known) return Skip::RemoteDomains;
      return std::unexpected(ActivePairError::missing(subject.id, Field::SubjectDomainState));
    }
    if (!candidate_known) {
      return std::unexpected(subject_domain_known ? ActivePairError::missing(candidate.id, Field::CandidateDomainState)
                                                  : ActivePairError::missing(subject.id, Field::SubjectDomainState));
    }
  }

  const RelationView subject_view = relation_view(subject, candidate.id);
  const RelationView candidate_view = relation_view(candidate, subject.id);
  // One side remembering the contact is enough, and it wins over an unknown relation on the other
  // side. Only without a recent relation does the unknown one count, and the error then names the
  // subject, whichever side it was on.
  if (subject_view == RelationView::Recent || candidate_view == RelationView::Recent) return Skip::RecentlyRelated;
  if (subject_view == RelationView::Unresolved || candidate_view == RelationView::Unresolved) {
    return std::unexpected(ActivePairError::missing(subject.id, Field::RecentRelation));
  }

  if (auto ok = check_active_model(candidate); !ok) return std::unexpected(ok.error());
  if (candidate.model.radius_raw == 0) return Skip::ZeroRadius;
  if (!pair_broad_phase_overlaps_raw(packed_lanes(subject.position_raw), subject.model.radius_raw,
                                     packed_lanes(candidate.position_raw), candidate.model.radius_raw)) {
    return Skip::BroadPhaseMiss;
  }
  return std::nullopt;
}

namespace {

// A relation the screen reads whole: known, with its age when it names a body.
bool relation_read_whole(const RetailRuntimeValue<std::optional<std::uint32_t>>& relation,
                         const RetailRuntimeValue<std::uint32_t>& age) {
  const auto* named = relation.known_value();
  return named != nullptr && (!*named || age.is_known());
}

}  // namespace

// For such a subject the screen does not read the candidate's domain bit, and the subject's own
// relation cannot come out Unresolved, so neither gives rise to an error.
bool subject_screens_by_place(const ActivePairBody& subject) {
  return pair_bits_known(subject.state, pair_bit::REMOTE) && (subject.state.value & pair_bit::REMOTE) == 0 &&
         relation_read_whole(subject.runtime.recent_relation, subject.runtime.relation_age_micros);
}

// The counterpart for the candidate: its eligibility, relation and model slot can be read without
// an error. Whether the model is resolved is the caller's statement, and its slot is not compared
// here.
bool candidate_screened_by_place(const RetailStateWord& state,
                                 const RetailRuntimeValue<std::optional<std::uint32_t>>& relation,
                                 const RetailRuntimeValue<std::uint32_t>& relation_age, bool model_resolved) {
  return pair_bits_known(state, PAIR_ELIGIBILITY_BITS) && relation_read_whole(relation, relation_age) &&
         state_model_slot(state).has_value() && model_resolved;
}

std::expected<void, ActivePairError> resolve_active_pair_pass_in_place(ActivePairPassResult& out,
                                                                       ActivePairOracle& oracle) {
  using End = ActivePairPassEnd::Kind;
  using DamageKind = LocalPairDamageOutcome::Kind;
  // The references point into `out`, so the candidate list must not grow or shrink while the pass
  // runs. On an error `out` keeps the changes and dispositions made up to then.
  ActivePairBody& subject = out.subject;
  std::vector<ActivePairBody>& candidates = out.candidates;
  out.dispositions.clear();
  out.end = {};
  // Admission is asked once, before the loop. If a callback later replaces the subject, the pass
  // goes on without admitting it again.
  const auto admitted = admit_active_pair_subject(subject);
  if (!admitted) return std::unexpected(admitted.error());
  if (*admitted) {
    out.end = {.kind = **admitted};
    return {};
  }

  // Every candidate is visited in place: the pass hands the list back as it
  // leaves it, the visited ones changed, the rest as they came.
  out.dispositions.reserve(candidates.size());
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    ActivePairBody& candidate = candidates[index];
    const auto screened = screen_active_pair_candidate(subject, candidate);
    if (!screened) return std::unexpected(screened.error());
    const auto skip = [&](PairSkipReason reason) {
      out.dispositions.emplace_back(PairSkipped{index, candidate.id, reason});
    };
    if (*screened) {
      skip(**screened);
      continue;
    }
    // Only a contact leaves the switch and goes on. A miss is recorded and moves to the next
    // candidate, while the other two results end the pass with an error.
    const auto narrow = oracle.narrow_phase({subject, candidate, index, subject.model, candidate.model});
    switch (narrow.kind) {
      case NarrowPhaseResult::Kind::NoContact:
        skip(PairSkipReason::NoContact);
        continue;
      case NarrowPhaseResult::Kind::MissingRuntimeState:
        return std::unexpected(ActivePairError::missing(candidate.id, narrow.field));
      case NarrowPhaseResult::Kind::WalkFailure:
        return std::unexpected(ActivePairError{
            .kind = ErrorKind::NarrowPhase, .entity_id = subject.id, .other_id = candidate.id, .source = narrow.walk});
      case NarrowPhaseResult::Kind::Contact:
        break;
    }
    // One copy of the contact serves the callbacks and the response alike. It is not computed
    // again when a callback replaces a body.
    const ActivePairContact contact = narrow.contact;

    // Behaviours: the subject's first; a lifter on the subject's side asks the candidate's.
    int tag_level = 0;
    const auto first = oracle.behavior_callback({subject, candidate, index, contact, false});
    if (first.failed) return std::unexpected(ActivePairError::callback(subject.id, ActivePairCallbackPhase::Behavior));
    // Replacements are taken over at once, so the next callback already sees them.
    if (auto ok = take_callback_result(subject, candidate, first); !ok) return std::unexpected(ok.error());
    if (first.behavior_return == PairBehaviorTag::PowerUpUnsupportedRecipient) {
      return std::unexpected(ActivePairError::callback(subject.id, ActivePairCallbackPhase::TaggedEffectDispatch));
    }
    if (first.behavior_return == PairBehaviorTag::LifterAccepted) {
      // The roles are swapped for this call, with the candidate first. Its result is still read in
      // the order of the pass: `subject` in it must carry the id of the pass's subject, or the
      // identity check refuses it.
      const auto second = oracle.behavior_callback({candidate, subject, index, contact, true});
      if (second.failed) {
        return std::unexpected(ActivePairError::callback(candidate.id, ActivePairCallbackPhase::Behavior));
      }
      if (auto ok = take_callback_result(subject, candidate, second); !ok) return std::unexpected(ok.error());
      if (second.behavior_return == PairBehaviorTag::PowerUpUnsupportedRecipient) {
        return std::unexpected(ActivePairError::callback(candidate.id, ActivePairCallbackPhase::TaggedEffectDispatch));
      }
      // The level stays 0 without a lifter on the subject's side. It is 1 when the candidate's
      // behaviour returned no tag and 2 when it returned one; only 2 lets the pass go on to
      // further candidates.
      tag_level = second.behavior_return ? 2 : 1;
    }

    // The subject's components run first. As `self` and `other` refer to the bodies of the pass,
    // the candidate's turn uses the positions that the subject's turn may have changed.
    for (bool candidate_side : {false, true}) {
      const ActivePairBody& self = candidate_side ? candidate : subject;
      const ActivePairBody& other = candidate_side ? subject : candidate;
      const auto result = oracle.component_callback(self.id, packed_position(self), other.id, packed_position(other));
      if (result.failed) return std::unexpected(ActivePairError::callback(self.id, ActivePairCallbackPhase::Components));
      if (auto ok = take_callback_result(subject, candidate, result); !ok) return std::unexpected(ok.error());
    }

    auto plan = plan_active_pair_response_and_damage_cap(subject, candidate, contact);
    if (!plan) return std::unexpected(plan.error());
    // From here the bodies stand apart with their new velocities. The damage below changes these,
    // not the bodies the plan was given.
    subject = std::move(plan->subject);
    candidate = std::move(plan->candidate);

    LocalPairDamageOutcome subject_damage{.kind = DamageKind::NoCap};
    LocalPairDamageOutcome candidate_damage{.kind = DamageKind::NoCap};
    // The domain bits are needed only when there is damage to deal. With a cap of zero both
    // outcomes stay NoCap and an unknown bit causes no error.
    if (plan->damage_cap != 0) {
      if (!pair_bits_known(subject.state, pair_bit::REMOTE)) {
        return std::unexpected(ActivePairError::missing(subject.id, Field::SubjectDomainState));
      }
      if (!pair_bits_known(candidate.state, pair_bit::REMOTE)) {
        return std::unexpected(ActivePairError::missing(candidate.id, Field::CandidateDomainState));
      }
      const bool subject_remote = (subject.state.value & pair_bit::REMOTE) != 0;
      const bool candidate_remote = (candidate.state.value & pair_bit::REMOTE) != 0;
      subject_damage.kind = DamageKind::NotLocal;
      candidate_damage.kind = DamageKind::NotLocal;
      // Each body is damaged only if the other is local. With both local, the subject comes first
      // and the candidate gets the same cap even if the subject has died. With just one remote,
      // the call is made for that remote body and ends the pass with RemoteDamageDispatch.
      if (!candidate_remote) {
        auto d = apply_local_pair_damage(subject, candidate.id, plan->damage_cap, subject_remote, false, oracle);
        if (!d) return std::unexpected(d.error());
        subject_damage = *d;
      }
      if (!subject_remote) {
        auto d = apply_local_pair_damage(candidate, subject.id, plan->damage_cap, candidate_remote, true, oracle);
        if (!d) return std::unexpected(d.error());
        candidate_damage = *d;
      }
    }
    // The disposition is recorded before the end of the pass is decided, so the contact that stops
    // the pass is in the list too.
    out.dispositions.emplace_back(PairResolved{.candidate_index = index,
                                               .subject_damage = subject_damage,
                                               .candidate_damage = candidate_damage,
                                               .contact = contact,
                                               .subject_energy = plan->subject_energy,
                                               .candidate_energy = plan->candidate_energy,
                                               .total_energy = plan->total_energy,
                                               .damage_cap = plan->damage_cap,
                                               .subject_position_before = plan->subject_position_before,
                                               .subject_position_after = subject.position_raw,
                                               .candidate_position_before = plan->candidate_position_before,
                                               .candidate_position_after = candidate.position_raw,
                                               .subject_velocity_before = plan->subject_velocity_before,
                                               .subject_velocity_after = subject.velocity_raw,
                                               .candidate_velocity_before = plan->candidate_velocity_before,
                                               .candidate_velocity_after = candidate.velocity_raw,
                                               .candidate_id = candidate.id});
    // At level 2 only the candidate's death stops the pass. At the other levels the first contact
    // does, and `next_index` then names the first candidate not yet visited.
    if (tag_level == 2 && candidate_damage.kind == DamageKind::CandidateDeath) {
      out.end = {.kind = End::StoppedForCandidateDeath, .candidate_id = candidate.id, .next_index = index + 1};
    } else if (tag_level == 2) {
      continue;
    } else {
      out.end = {.kind = End::StoppedAfterContact,
                 .subject_lifter = tag_level == 1,
                 .candidate_id = candidate.id,
                 .next_index = index + 1};
    }
    return {};
  }
  // Reached when no contact stopped the loop, which includes an empty candidate list with zero
  // visited.
  out.end = {.kind = End::Completed, .visited = candidates.size()};
  return {};
}

ActivePairPass resolve_active_pair_pass(ActivePairBody& subject, std::vector<ActivePairBody> candidates,
                                        ActivePairOracle& oracle) {
  ActivePairPassResult out{.subject = subject, .candidates = std::move(candidates)};
  const auto ran = resolve_active_pair_pass_in_place(out, oracle);
  // The subject is handed back before the result is looked at, so the caller sees its changes even
  // after a failure. The candidates were moved in and come back only on success.
  subject = out.subject;
  if (!ran) return std::unexpected(ran.error());
  return out;
}

}  // namespace qel_game::active_pair
