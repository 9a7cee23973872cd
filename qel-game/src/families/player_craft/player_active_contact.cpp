/*
 * Resolves a contact between the player's craft and one actor and writes the result to the store.
 * `resolve_player_active_pair` copies both bodies out of the store and runs the pair pass on them,
 * with `PlayerPairOracle` answering its shape and callback questions and collecting side effects.
 * The result becomes a `PlayerPairCommit`, which is first prepared, with deaths rehearsed on a
 * copy of the store, and then written. Held-body hits, hull cues, vibration and sounds follow the
 * commit, in that order. The working lists belong to the world's scratch buffers and are reused
 * from pair to pair, so they must be cleared before use and handed back after it.
 */
#include "qel_game/families/player_craft/player_active_contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/entity_pair_callbacks.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/particle_hit.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/scheduler/capture_services.hpp"

namespace qel_game::player_active_contact {

namespace pb = active_pair::pair_bit;
using ap = active_pair::ActivePairError;
using Error = PlayerActivePairError;
using Kind = PlayerActivePairError::Kind;
using active_pair::ActivePairCallbackResult;
using active_pair::NarrowPhaseResult;
using active_pair::PairBehaviorTag;

namespace {

constexpr std::uint32_t CARRIABLE_BITS = (1u << 10) | (1u << 11);
// An actor whose active style names this pair routine is left out of the craft's pair by
// `takes_part`.
constexpr std::uint32_t POWER_UP_ROUTINE = 0x425AF0;
constexpr std::uint32_t MOBBER_TYPE = 29;
constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint32_t PERSON_TYPE = 9;

std::unexpected<Error> refuse(Kind kind, std::uint32_t id = 0) { return std::unexpected(Error::of(kind, id)); }

// A bit that is not known counts as not set, whatever its value says: asking for 0x6 with a known
// mask of 0x2 gives false even when the value holds both bits.
bool known_set(const entity_collision_state::RetailStateWord& s, std::uint32_t bits) {
  return (s.known_mask & bits) == bits && (s.value & bits) == bits;
}
// An unknown remote bit makes the body not local, so `behavior_callback` fails the pair instead of
// guessing who owns it.
bool local(const ActivePairBody& b) { return (b.state.known_mask & pb::REMOTE) != 0 && (b.state.value & pb::REMOTE) == 0; }

// The active style's pair routine, when its context and style are known.
std::optional<std::uint32_t> pair_routine(const entity::Entity& e) {
  // An unknown context, a known but empty one and a style that is not audited all come out as no
  // routine. Callers that must tell them apart look at the context themselves.
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return std::nullopt;
  const auto* style = (*context)->active_style.audited();
  return style != nullptr ? style->pair_contact_callback_address : std::nullopt;
}

// Words that are not known do not count as empty, since a callback may be behind them; a missing
// word and a zero word do.
bool triple_empty(const entity::Entity& e) {
  const auto* triple = e.pair_callbacks.tagged_words.known_value();
  return triple != nullptr && std::ranges::all_of(*triple, [](const auto& w) { return !w || *w == 0; });
}

// Each component takes a 16-bit lane, x lowest. The cast to unsigned 16 bits stops a negative
// component from spreading its sign over the lanes above: (-1, 2, 0) packs to 0x2FFFF.
std::uint64_t packed_velocity(const ActivePairBody& b) {
  return std::uint64_t{static_cast<std::uint16_t>(b.velocity_raw[0])} |
         std::uint64_t{static_cast<std::uint16_t>(b.velocity_raw[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(b.velocity_raw[2])} << 32;
}

// The pass may change position, velocity and runtime state. Identity, mass and model have to be
// the same before and after, or the two bodies do not describe one actor.
bool same_shape(const ActivePairBody& a, const ActivePairBody& b) {
  return a.id == b.id && a.mass_raw == b.mass_raw && a.model == b.model;
}

// Whether the craft's lethal hit on `target` can give the kill cue its
// checked damage asks for after the death: the target's player-kill bit must
// be known, and a target that credits the player needs the feedback record.
bool pac_kill_cue_ready(const entity::Entity& target, const PlayerPairWorld& world) {
  constexpr std::uint32_t credit = live_actor_checked_damage::PLAYER_KILL_STATE_BIT;
  if ((target.state_flags.known_mask & credit) == 0) return false;
  return (target.state_flags.value & credit) == 0 || world.feedback != nullptr;
}

// The craft's hit on a target that dies by its family's checked damage.
live_actor_checked_damage::LiveActorDamageRequest pac_craft_hit(const PairDamageRecord& record, std::uint32_t craft,
                                                                const PlayerPairWorld& world) {
  // The rehearsal and the write both build their hit here, so they run the same damage. The
  // rehearsals that run a whole death swap just the feedback pointer for one to a copy.
  return live_actor_checked_damage::LiveActorDamageRequest{
      .player_feedback = world.feedback,
      .feedback_value = world.hit.now,
      .packet = damage::DamagePacket{{1, 0}, {static_cast<std::int32_t>(record.amount), 0}},
      .source_type = CRAFT_TYPE,
      .source_id = craft,
      .target_id = record.target_id};
}

// A captor's checked damage from the craft's hit, then its death, which lets
// its captive go and hands its dying owner to the deaths' scheduler.
bool pac_captor_checked_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                               live_actor_checked_damage::LiveActorDamageRequest& request,
                               death_continuations::DeathPublishers* deaths) {
  // The publishers passed in decide where the dying owner goes: the preparation hands in a
  // rehearsal copy, the write the world's own. The same pointer is used for both the capture
  // record and the player's feedback.
  death_continuations::Type16FamilyContinuation captor;
  captor.publishers = deaths;
  captor.target_id = request.target_id;
  captor.selector = 0;
  captor.capture_record = request.player_feedback;
  return live_actor_checked_damage::apply_live_actor_checked_damage_with_split(store, fx, request, captor).has_value();
}

namespace sched = specialized_actor_task_production;

// The people a lethal pair hit kills by their own checked damage and standard
// death: the first world's people, the four-choice people (7, 78, 86, 95) and
// the type-123 persons.
std::optional<sched::CaptureChildKind> pac_person_kind(const entity::Entity& e) {
  // Type 9 is answered before the capture table is asked. Other capture kinds than the two below
  // give no person, and such an actor goes on to the common dying unless an earlier branch took
  // it.
  if (e.entity_type == PERSON_TYPE) return sched::CaptureChildKind::Peasant;
  const sched::CaptureChildKind kind = sched::capture_child_kind(e.entity_type);
  if (kind == sched::CaptureChildKind::FourChoice || kind == sched::CaptureChildKind::Person) return kind;
  return std::nullopt;
}

// The four-choice and type-123 people's checked-damage death: their family's
// standard death, which hands back the owner the person goes on with.
struct PacFamilyPersonDeath {
  using Publication = sched::SpecializedActorTaskOwner;
  using Block = std::string_view;
  sched::CaptureChildKind kind = sched::CaptureChildKind::Person;
  std::uint32_t target = 0;
  std::expected<live_actor_checked_damage::LiveActorDeathResult<Publication>, Block> operator()(
      entity::EntityManager& store, world_fx::WorldFx& fx, live_actor_checked_damage::LiveActorDamageRequest*,
      const live_actor_checked_damage::LiveActorDeathRequest&) const {
    // Two layers come back: an outer error means that the death refused, while an empty inner
    // value is a death that succeeded without an owner to hand on. `published` is taken before the
    // owner is moved out.
    auto died = sched::shipped_family_table().capture().standard_death(kind, store, target, &fx);
    if (!died) return std::unexpected(Block("standard death"));
    const bool published = died->has_value();
    return live_actor_checked_damage::LiveActorDeathResult<Publication>{published, std::move(*died)};
  }
};

// Whether the scheduler would take the dying owner a four-choice or type-123
// person's death hands back: it drives the person alone, or its owner is of
// the person's family and not held behind a contact.
bool pac_family_owner_replaceable(const sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id,
                                  sched::CaptureChildKind kind) {
  const sched::SpecializedActorTaskFamily family = kind == sched::CaptureChildKind::FourChoice
                                                       ? sched::SpecializedActorTaskFamily::NativeType86
                                                       : sched::SpecializedActorTaskFamily::NativeType123;
  // Asked before the damage is run, because `register_owner` may refuse an owner later, when the
  // person's damage has already been applied.
  const sched::SpecializedActorTaskOwner* owner = scheduler.owners.first_of(id);
  return owner == nullptr || (owner->family() == family && owner->contact_prefix() == nullptr);
}

// A person's checked damage from the craft's lethal pair hit, its standard
// death included; with a scheduler its dying owner is handed on. False: the
// damage or the death refused.
bool pac_person_checked_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                               live_actor_checked_damage::LiveActorDamageRequest& request, sched::CaptureChildKind kind,
                               sched::SpecializedActorTaskScheduler* scheduler) {
  namespace lacd = live_actor_checked_damage;
  if (kind == sched::CaptureChildKind::Peasant) {
    death_continuations::Type9Continuation continuation;
      continuation.target_id = request.target_id;
    auto damaged = lacd::apply_live_actor_checked_damage(store, fx, request, continuation);
    // The error carries a publication too: damage can fail after the death has been published, and
    // the dying owner then still has to reach the scheduler. The return value reports the failure
    // all the same.
    const auto& publication = damaged ? damaged->death_publication : damaged.error().death_publication;
    if (scheduler != nullptr && publication && *publication) {
      intro2_type9_class14::register_exploding_person(*scheduler, **publication);
    }
    return damaged.has_value();
  }
  auto damaged = lacd::apply_live_actor_checked_damage(store, fx, request, PacFamilyPersonDeath{kind, request.target_id});
  if (!damaged) return false;
  // A null scheduler is the rehearsal's case: the owner is dropped with the result and nothing is
  // registered. A scheduler that refuses the owner makes the whole call false.
  if (scheduler != nullptr && damaged->death_publication) {
    if (!scheduler->register_owner(std::move(*damaged->death_publication))) return false;
  }
  return true;
}

}  // namespace

std::string PlayerActivePairError::debug() const {
  switch (kind) {
    case Kind::Core: return fmt::format("Core({})", core.debug());
    case Kind::PlayerMissing: return "PlayerMissing";
    case Kind::HoldBall: return fmt::format("HoldBall({})", reason);
    case Kind::PlayerWrongType: return fmt::format("PlayerWrongType({})", entity_type);
    case Kind::PlayerCollisionProfileMismatch: return "PlayerCollisionProfileMismatch";
    case Kind::PlayerHullStateMismatch: return "PlayerHullStateMismatch";
    case Kind::TopologyChangedBeforeCommit: return "TopologyChangedBeforeCommit";
    case Kind::TaskCustodyUnavailable: return fmt::format("TaskCustodyUnavailable({})", entity_id);
    case Kind::Type17DescriptorContact:
      return fmt::format("Type17DescriptorContact({}, {}, {})", entity_id, entity_type, spawn_index);
    case Kind::Type17PairDamage: return fmt::format("Type17PairDamage({})", entity_id);
    case Kind::RollingBoulderPair: return fmt::format("RollingBoulderPair({})", entity_id);
    case Kind::ResumeAfterPlayerDeath: return "ResumeAfterPlayerDeath";
    case Kind::NativeDescriptorContact:
      return fmt::format("NativeDescriptorContact({}, {}, {})", entity_id, entity_type, reason);
  }
  return "PlayerActivePairError";
}

// --- the oracle ---------------------------------------------------------------

const PlayerPairEntitySnapshot* PlayerPairOracle::snapshot(std::uint32_t id) const {
  // A plain walk is enough, as the resolution puts in the craft and at most one actor. The pointer
  // goes into the oracle's own list and lasts as long as that list is left alone.
  for (const auto& s : snapshots_)
    if (s.body.id == id) return &s;
  return nullptr;
}

std::optional<active_pair::PairEntityFacts> PlayerPairOracle::facts(std::uint32_t id) const {
  const auto* s = snapshot(id);
  if (s == nullptr) return std::nullopt;
  return active_pair::PairEntityFacts{static_cast<std::int32_t>(s->entity->entity_type), s->damage_modifier};
}

NarrowPhaseResult PlayerPairOracle::narrow_phase(const active_pair::ActivePairNarrowPhaseRequest& r) {
  const auto* a = snapshot(r.subject.id);
  if (a == nullptr) return NarrowPhaseResult::failure(qel_formats::models::ModelCollisionError::missing_child(r.subject_model.global_id));
  const auto* b = snapshot(r.candidate.id);
  if (b == nullptr) return NarrowPhaseResult::failure(qel_formats::models::ModelCollisionError::missing_child(r.candidate_model.global_id));
  // The bodies come from the request, so they stand where the pass has moved them by now, while
  // orientation and animation variables are those of the snapshot taken at the start.
  return oriented_model_contact::oriented_model_pair_narrow_phase(cache_, {r.subject, a->orientation, a->variables},
                                                                  {r.candidate, b->orientation, b->variables});
}

// True means that the pair is stopped: `behavior_callback` turns it into a failure, and false into
// an accepted pair. `flags` are the capability flags of the second body; the first body's type or
// routine picks the rule.
bool evaluate_behavior_callback(const entity::Entity& first, std::uint32_t flags, std::uint64_t first_velocity,
                                std::uint64_t second_velocity, std::vector<std::uint32_t>& vibrations) {
  // A craft without capability bit 0 is stopped by a carriable body and by nothing else. With the
  // bit it is not stopped at all, and a body that is not carriable may add a vibration, if the two
  // velocities give a strength.
  const auto craft_rule = [&] {
    if ((first.capability_flags & 1u) == 0) return (flags & CARRIABLE_BITS) != 0;
    if ((flags & CARRIABLE_BITS) != 0) return false;
    if (const auto strength = pad_vibration::pair_contact_strength(first_velocity, second_velocity)) {
      vibrations.push_back(*strength);
    }
    return false;
  };
  const auto* context = first.behavior_context.known_value();
  // With no known context the entity type stands in for the routine. For example, flags of 0x400
  // stop types 66, 125 and 67 but not type 6, which looks at bit 11; a type that is not listed is
  // stopped whatever the flags.
  if (context == nullptr) {
    switch (first.entity_type) {
      case 6: return (flags & (1u << 11)) != 0;
      case 66:
      case 125: return (flags & (1u << 10)) != 0;
      case 67: return (flags & 0x2C00u) != 0;
      case CRAFT_TYPE: return craft_rule();
      default: return true;
    }
  }
  // A context known to be empty, or a style without a pair routine, accepts the pair. That differs
  // from an unknown context above, where an unlisted type is stopped.
  if (!*context) return false;
  const auto* style = (*context)->active_style.audited();
  if (style == nullptr || !style->pair_contact_callback_address) return false;
  // The routine's address selects the same rules as the types above. The mask 0x2C00 is bits 10,
  // 11 and 13, so a body with just bit 13 (0x2000) stops 0x4259F0 but not 0x40C910. An unlisted
  // address stops the pair.
  switch (*style->pair_contact_callback_address) {
    case 0x40C910: return (flags & CARRIABLE_BITS) != 0;
    case 0x425850: return (flags & (1u << 10)) != 0;
    case 0x4258A0: return (flags & (1u << 11)) != 0;
    case 0x4259F0: return (flags & 0x2C00u) != 0;
    case 0x447D70: return craft_rule();
    default: return true;
  }
}

ActivePairCallbackResult PlayerPairOracle::behavior_callback(const active_pair::ActivePairCallbackRequest& r) {
  ActivePairCallbackResult result;
  const auto* f = snapshot(r.first.id);
  const auto* s = snapshot(r.second.id);
  // A body without a snapshot also sets the chain outcome to 2, as does the boulder with unknown
  // state below; an ordinary refusal at the end sets the failure alone.
  if (f == nullptr || s == nullptr) {
    result.failed = true;
    result.chain_outcome = 2;
    return result;
  }
  const entity::Entity& fe = *f->entity;
  const bool both_local = local(r.first) && local(r.second);
  // A boulder is accepted without asking the rule function, but only with a known, filled context,
  // its own pair routine and both bodies local. If one of these is missing, it takes the ordinary
  // path below.
  if (fe.behavior_context.known_value() != nullptr && *fe.behavior_context.known_value() &&
      (fe.entity_type == 27 || fe.entity_type == 3) && pair_routine(fe) == BOULDER_PAIR_ROUTINE && both_local) {
    // The tagged copy goes back as a whole body state, so each state bit has to be known before
    // two of them are changed.
    if (r.first.state.known_mask != 0xFFFFFFFFu) {
      result.failed = true;
      result.chain_outcome = 2;
      return result;
    }
    // Nothing is woken here; the id is noted, and the commit checks that the boulder is resting
    // before it wakes it.
    boulders_to_wake.push_back(r.first.id);
    ActivePairBody tagged = r.first;
    // The result has separate places for the pass's subject and candidate. In a reversed call the
    // first body is the candidate, so the tagged copy must go there.
    tagged.state.value |= (1u << 16) | (1u << 18);
    (r.reversed ? result.candidate : result.subject) = tagged;
    result.behavior_return = PairBehaviorTag::LifterAccepted;
    return result;
  }
  // The order of the two tests matters: the rule function can add a vibration, and it is not run
  // for a pair with a body that is not local.
  if (!both_local ||
      evaluate_behavior_callback(fe, s->entity->capability_flags, packed_velocity(r.first), packed_velocity(r.second),
                                 vibrations)) {
    result.failed = true;
    return result;
  }
  result.behavior_return = PairBehaviorTag::LifterAccepted;
  return result;
}

ActivePairCallbackResult PlayerPairOracle::component_callback(std::uint32_t self_id, std::uint64_t,
                                                              std::uint32_t other_id, std::uint64_t other_position) {
  ActivePairCallbackResult result;
  const auto* self = snapshot(self_id);
  if (self == nullptr) {
    result.failed = true;
    return result;
  }
  // No callback words means nothing to run, which is a success. Unknown words do not pass here and
  // need an owner below.
  if (triple_empty(*self->entity)) return result;
  // Descriptor contacts of people, type-17 actors and native actors come with
  // their owners; without one the callback cannot be run.
  const entity::Entity& e = *self->entity;
  // A plan is drawn from the generator copy lent by the resolution and added to `type17_plans`;
  // the entity itself is not touched until the commit. If the owner cannot plan the contact,
  // control falls through to the refusals.
  if (self->type17_owner && random != nullptr) {
    // Unpacks the 16-bit lanes, x lowest, back to signed values: 0x0003'0002'FFFF becomes (-1, 2,
    // 3).
    const std::array<std::int16_t, 3> other{static_cast<std::int16_t>(other_position & 0xFFFFu),
                                            static_cast<std::int16_t>((other_position >> 16) & 0xFFFFu),
                                            static_cast<std::int16_t>((other_position >> 32) & 0xFFFFu)};
    if (self->type17_owner->plan(other_id, other, *random, type17_plans) !=
        intro2_type17::Type17ContactPlanning::Unplannable) {
      return result;
    }
  }
  // The result has no room for the reason, so it is kept in `pending_stop`, which the resolution
  // prefers to the pass's own error. A person fails without one, and the pass's error is then
  // reported.
  if (e.entity_type == TYPE17) {
    pending_stop = Error{.kind = Kind::Type17DescriptorContact,
                         .entity_id = self_id,
                         .entity_type = TYPE17,
                         .spawn_index = e.authored_spawn_index};
  } else if (e.entity_type != PERSON_TYPE) {
    pending_stop = Error{.kind = Kind::NativeDescriptorContact,
                         .entity_id = self_id,
                         .entity_type = e.entity_type,
                         .reason = "descriptor contact owner"};
  }
  result.failed = true;
  return result;
}

bool PlayerPairOracle::type_hit_callback(active_pair::PairDamageContext& context, const ActivePairBody& damaged) {
  const auto* s = snapshot(damaged.id);
  if (s == nullptr) return true;
  const auto& sound = damaged.runtime.checked_hit.generic_hit_sound;
  const auto* known = sound.known_value();
  // An unknown sound ends the call before anything is queued. A sound known to be absent queues
  // nothing either, but goes on to the callback question at the end.
  if (known == nullptr) return true;
  if (*known) {
    const std::uint64_t p = active_pair::packed_position(damaged);
    // The coordinates are kept as raw 16-bit patterns, so a negative one stays as its two's
    // complement. The resolution joins them again when it plays the sound.
    context.type_hits.push_back({.entity_id = damaged.id,
                                 .sound_id = **known,
                                 .x = static_cast<std::uint16_t>(p),
                                 .y = static_cast<std::uint32_t>(static_cast<std::uint16_t>(p >> 16)),
                                 .z = static_cast<std::uint16_t>(p >> 32)});
  }
  const auto* hit = s->entity->checked_hit.generic_hit_callback.known_value();
  // False is returned just when the hit callback is known to be absent; an unknown one counts as
  // present. A sound queued above stays queued either way.
  return hit == nullptr || hit->has_value();
}

// --- the commit ---------------------------------------------------------------

std::expected<PreparedPlayerPairCommit, PlayerActivePairError> prepare_player_active_pair_commit(
    entity::EntityManager& store, const PlayerPairCommit& c, PlayerPairWorld& world) {
  // Nothing below writes to the store until every refusal has been asked.
  if (!store.player_id || *store.player_id != c.player_before.id || PlayerPairStoreTopology::of(store) != c.topology) {
    return refuse(Kind::TopologyChangedBeforeCommit);
  }
  // The two candidate lists are walked by one index from here on, so they must be equally long.
  if (!same_shape(c.player_before, c.player_after) || c.candidates_before.size() != c.candidates_after.size()) {
    return refuse(Kind::TopologyChangedBeforeCommit);
  }
  // The type-17 actors the contact re-planned are written first.
  for (const auto& plan : c.type17_plans) {
    const entity::Entity* e = store.find_entity(plan.entity_id);
    if (e == nullptr || e->entity_type != TYPE17) {
      return std::unexpected(Error{.kind = Kind::Type17DescriptorContact,
                                   .entity_id = plan.entity_id,
                                   .entity_type = TYPE17,
                                   .spawn_index = plan.spawn_index});
    }
  }
  // The bodies are the craft and the candidates, each id once.
  const auto among_first = [&](std::size_t count, std::uint32_t id) {
    return id == c.player_before.id ||
           std::ranges::any_of(c.candidates_before.begin(), c.candidates_before.begin() + static_cast<std::ptrdiff_t>(count),
                               [&](const ActivePairBody& b) { return b.id == id; });
  };
  for (std::size_t i = 0; i < c.candidates_before.size(); ++i) {
    if (!same_shape(c.candidates_before[i], c.candidates_after[i])) return refuse(Kind::TopologyChangedBeforeCommit);
    if (among_first(i, c.candidates_before[i].id)) return refuse(Kind::TopologyChangedBeforeCommit);
  }
  // Compares the store with the bodies from before the pass. If something else moved or hurt an
  // actor since, the after-state was computed from stale values and must not be written.
  const auto still_matches = [&](const ActivePairBody& b) {
    const entity::Entity* e = store.find_entity(b.id);
    return e != nullptr && entity_pair_callbacks::entity_matches_active_pair_body(*e, b);
  };
  if (!still_matches(c.player_before) || !std::ranges::all_of(c.candidates_before, still_matches)) {
    return refuse(Kind::TopologyChangedBeforeCommit);
  }
  const auto among_bodies = [&](std::uint32_t id) { return among_first(c.candidates_before.size(), id); };
  // A rolling boulder changes only through its family, while its owner stands
  // at a completed boundary: one the pair moved, one to wake (it must be
  // resting) and one a lethal hit reaches.
  const auto boulder_admitted = [&](std::uint32_t id) {
    return specialized_actor_task_production::prepare_intro2_radial_actor_mutation(world.scheduler.owners, store, id);
  };
  for (std::size_t i = 0; i < c.candidates_before.size(); ++i) {
    const auto& before = c.candidates_before[i];
    const auto& after = c.candidates_after[i];
    if (!store.find_entity(before.id)->rolling_boulder) continue;
    const bool changed = before.position_raw != after.position_raw || before.velocity_raw != after.velocity_raw ||
                         !(before.runtime == after.runtime);
    const bool to_wake = std::ranges::find(c.boulders_to_wake, before.id) != c.boulders_to_wake.end();
    // A boulder that was merely tested, with nothing changed and no waking due, needs no leave
    // from its owner, so a busy owner does not block the contact.
    if ((changed || to_wake) && !boulder_admitted(before.id)) return refuse(Kind::TaskCustodyUnavailable, before.id);
  }
  for (std::uint32_t id : c.boulders_to_wake) {
    // Membership is checked first, because the style lookup below dereferences the entity; the
    // bodies have already been found in the store above.
    if (!among_bodies(id)) return refuse(Kind::TopologyChangedBeforeCommit);
    const auto style = rolling_boulder::current_style(*store.find_entity(id));
    if (!style || *style != rolling_boulder::RollingBoulderStyle::Resting) return refuse(Kind::RollingBoulderPair, id);
  }
  // A lethal pair hit kills the actor: a person dies its own standard death,
  // any other actor enters its common dying. The deaths are rehearsed on a
  // copy of the store, so that one the commit could not give refuses here,
  // before anything is written.
  std::optional<entity::EntityManager> rehearsal;
  std::unique_ptr<world_fx::WorldFx> rehearsal_fx;  // what the rehearsed deaths queue; dropped
  const auto rehearse = [&] {
    if (!rehearsal) {
      rehearsal.emplace(store.fork_for_main_base_abort_transaction());
      rehearsal_fx = std::make_unique<world_fx::WorldFx>();
    }
  };
  // The checked damage of a target that dies by its own family runs its
  // steps up to the death on the copy: one that would stop on the way (a
  // field it cannot read, a modifier it does not run) refuses here, before
  // the craft's hit and the bodies are written.
  const auto steps_pass = [&](const PairDamageRecord& record, live_actor_checked_damage::steps::DeathContextCheck check) {
    rehearse();
    // A run that stops with `StepsFailed` is the one outcome that counts against the hit.
    const auto stepped = live_actor_checked_damage::steps::run_damage_steps(
        *rehearsal, *rehearsal_fx, pac_craft_hit(record, c.player_before.id, world), false, check);
    return !std::holds_alternative<live_actor_checked_damage::steps::StepsFailed>(stepped);
  };
  // A captor's death runs whole on the copy, with a copy of the feedback
  // record, its dying owner handed to a copy of the scheduler: a death that
  // would refuse once its checked damage had written refuses here instead.
  std::unique_ptr<death_continuations::DeathPublishers> rehearsed_deaths;
  const auto captor_death_holds = [&](const PairDamageRecord& record) {
    rehearse();
    // `world.deaths` must not be null here; the caller tests that first in the same condition. The
    // rehearsal of the publishers is made once and shared by later captors, and getting none
    // counts as a refusal.
    if (!rehearsed_deaths) rehearsed_deaths = world.deaths->rehearsal();
    if (!rehearsed_deaths) return false;
    std::optional<player_feedback::PlayerFeedbackRecord> feedback;
    // The death may write to the feedback record, so it gets a copy; otherwise a rehearsed kill
    // could be credited and then credited again by the write.
    if (world.feedback != nullptr) feedback = *world.feedback;
    live_actor_checked_damage::LiveActorDamageRequest request = pac_craft_hit(record, c.player_before.id, world);
    request.player_feedback = feedback ? &*feedback : nullptr;
    return pac_captor_checked_damage(*rehearsal, *rehearsal_fx, request, rehearsed_deaths.get());
  };
  for (const auto& record : c.pair_damage) {
    if (!among_bodies(record.target_id)) return refuse(Kind::TopologyChangedBeforeCommit);
    const entity::Entity* target = store.find_entity(record.target_id);
    // A type-17 actor dies as a captor, by its own checked damage, which the
    // commit runs: the capture must know it as a captor, the world must carry
    // the deaths, and its death must hold.
    if (target->entity_type == TYPE17 && target->intro2_type17_allocation) {
      if (world.deaths == nullptr || !native_actor_capture::authenticate(store, record.target_id) ||
          !pac_kill_cue_ready(*target, world) || !captor_death_holds(record)) {
        return refuse(Kind::Type17PairDamage, record.target_id);
      }
      continue;
    }
    // A boulder dies by its family's pair damage, which the commit runs.
    if (target->rolling_boulder) {
      // The conditions run from cheap to costly, and the null test has to be first, since the
      // continuation is built from `world.deaths`. The step rehearsal forks the store if none has
      // been made yet.
      if (world.deaths == nullptr ||
          !rolling_boulder::rolling_boulder_manager_allocation_authenticates(store, record.target_id) ||
          !boulder_admitted(record.target_id) || !pac_kill_cue_ready(*target, world) ||
          !steps_pass(record, live_actor_checked_damage::steps::death_context_check_of(
                                  rolling_boulder::death::boulder_death_continuation(world.deaths, *target)))) {
        return refuse(Kind::RollingBoulderPair, record.target_id);
      }
      continue;
    }
    // A person dies by its own checked damage and standard death, which the
    // commit runs: rehearsed whole, with a copy of the feedback record, and
    // its dying owner must be one the scheduler takes.
    if (const auto person = pac_person_kind(*target)) {
      rehearse();
      std::optional<player_feedback::PlayerFeedbackRecord> feedback;
      if (world.feedback != nullptr) feedback = *world.feedback;
      live_actor_checked_damage::LiveActorDamageRequest request = pac_craft_hit(record, c.player_before.id, world);
      request.player_feedback = feedback ? &*feedback : nullptr;
      // The scheduler question applies to the families whose owner is handed over by
      // `register_owner`. A type-9 person is registered another way and skips it.
      if (*person != sched::CaptureChildKind::Peasant &&
          !pac_family_owner_replaceable(world.scheduler, record.target_id, *person)) {
        return refuse(Kind::TaskCustodyUnavailable, record.target_id);
      }
      // Passing no scheduler keeps the rehearsal's owner away from the real one, which is why the
      // question about it was put separately above.
      if (!pac_person_checked_damage(*rehearsal, *rehearsal_fx, request, *person, nullptr)) {
        return std::unexpected(Error::of_core(
            ap{.kind = ap::Kind::DeathDispatchRequired, .entity_id = record.target_id, .transition = record.transition}));
      }
      continue;
    }
    rehearse();
    const auto rehearsed =
        intro2_common_dying::publish_common_dying(*rehearsal, record.target_id, *rehearsal_fx, false);
    // Both layers must hold: the call may succeed and still publish no dying. The kill cue is
    // checked here as well, because the write gives it after the death, when it is too late to
    // refuse.
    if (!rehearsed || !*rehearsed || !pac_kill_cue_ready(*target, world)) {
      return std::unexpected(Error::of_core(
          ap{.kind = ap::Kind::DeathDispatchRequired, .entity_id = record.target_id, .transition = record.transition}));
    }
  }
  std::optional<player_hit::PlayerDamagePlan> player_plan;
  if (c.player_damage) {
    const auto source = std::ranges::find(c.candidates_before, c.player_damage->source_id, &ActivePairBody::id);
    // The hit needs a source from this contact, since its type and id are read from the store for
    // the request.
    if (source == c.candidates_before.end()) return refuse(Kind::TopologyChangedBeforeCommit);
    const entity::Entity* source_entity = store.find_entity(source->id);
    player_hit::PlayerHitRequest request;
    request.delivery = player_hit::delivery::CHECKED;
    request.target_id = c.player_before.id;
    request.packet = damage::DamagePacket{{1, 0}, {c.player_damage->amount, 0}};
    request.source_type = source_entity->entity_type;
    request.source_id = source->id;
    auto plan = player_hit::prepare_player_checked_damage(store, request, world.hit.hull,
                                                          player_hit::FOLLOW_INFECTED_BIT, world.dying_models,
                                                          world.holds, world.hit.terrain);
    // The write step commits an applied plan and treats another outcome as fatal, so a plan of
    // another kind is turned away here.
    if (!plan || plan->kind != player_hit::PlayerDamagePlan::Kind::Apply) return refuse(Kind::PlayerHullStateMismatch);
    // Without a lethal hit on the craft, the write step reads both values through their pointers
    // to fill the hull, so neither may be unresolved.
    player_plan = std::move(*plan);
  } else if (c.player_after.runtime.health.is_unresolved() || c.player_after.runtime.pre_health_buffer.is_unresolved()) {
    // The hull mirror takes the craft's health after the pass.
    return refuse(Kind::PlayerHullStateMismatch);
  }
  // The people whose bodies move hand their completed visits to the
  // scheduler, all or none; asked last, so that nothing can refuse after it.
  std::vector<std::uint32_t>& moved_people = world.buffers().moved_people;
  // The list is scratch storage and may still hold the people of the last pair.
  moved_people.clear();
  for (std::size_t i = 0; i < c.candidates_before.size(); ++i) {
    const auto& before = c.candidates_before[i];
    const auto& after = c.candidates_after[i];
    const entity::Entity* e = store.find_entity(before.id);
    const bool changed = before.position_raw != after.position_raw || before.velocity_raw != after.velocity_raw ||
                         !(before.runtime == after.runtime);
    // An actor that did not change keeps its visit. The search before adding keeps each id in the
    // list once.
    if (e->entity_type == PERSON_TYPE && changed && std::ranges::find(moved_people, before.id) == moved_people.end()) {
      moved_people.push_back(before.id);
    }
  }
  if (!moved_people.empty()) {
    if (const auto refused = world.scheduler.consume_type9_player_contact_visits(store, moved_people)) {
      return refuse(Kind::TaskCustodyUnavailable, *refused);
    }
  }

  // The result points to `c` instead of copying it, so the caller must keep the commit alive and
  // unchanged until the write is done.
  return PreparedPlayerPairCommit{.commit = &c, .player_plan = std::move(player_plan)};
}

// Expects the store and scheduler as the preparation left them, and does not repeat its checks: a
// body that is gone stops the program. The order is random state, type-17 routes, the craft's
// damage, woken boulders, bodies, hull and last the deaths.
std::expected<void, PlayerActivePairError> write_player_active_pair_commit(entity::EntityManager& store,
                                                                           const PreparedPlayerPairCommit& prepared,
                                                                           PlayerPairWorld& world) {
  const PlayerPairCommit& c = *prepared.commit;
  const auto& player_plan = prepared.player_plan;
  // The draws of the contact's plans are the world's from here on, and the
  // type-17 actors take their new routes before the bodies are written.
  if (c.random_after) world.fx.random = *c.random_after;
  for (const auto& plan : c.type17_plans) {
    entity::Entity* e = store.find_entity(plan.entity_id);
    if (e == nullptr) qel_core::fatal_stop("validated active-pair entity disappeared before commit");
    intro2_type17::apply_type17_descriptor_plan(*e, plan);
  }
  if (player_plan) {
    entity::Entity* player = store.find_entity(c.player_before.id);
    if (player == nullptr) qel_core::fatal_stop("authenticated subject allocation");
    // The motion after the contact goes in before the damage, so the hit is committed with the
    // craft in its final place.
    player->set_motion_raw(active_pair::packed_position(c.player_after), packed_velocity(c.player_after));
    const auto outcome = player_hit::commit_player_checked_damage(store, *player_plan, world.hit, world.holds);
    if (outcome.kind != player_hit::PlayerCheckedDamageOutcome::Kind::Applied) {
      qel_core::fatal_stop("internal error: entered unreachable code: preflight proved the native player terminal");
    }
  }
  // The boulders the pair woke roll again, their owners adopted afresh.
  for (std::uint32_t id : c.boulders_to_wake) {
    entity::Entity* boulder = store.find_entity(id);
    if (boulder == nullptr) qel_core::fatal_stop("validated woken boulder disappeared before commit");
    const auto woken = rolling_boulder::wake_resting_boulder(*boulder);
    if (!woken) return refuse(Kind::RollingBoulderPair, id);
    // Three outcomes: an error refuses, false leaves the boulder's present owner alone, and true
    // means that its state changed and a new owner has to be adopted from it and registered.
    if (*woken) {
      auto owner = rolling_boulder::adopt(store, id);
      if (!owner) return refuse(Kind::RollingBoulderPair, id);
      world.scheduler.register_rolling_boulder(std::move(*owner));
    }
  }
  // A boulder's lethal hit is written by its own checked damage.
  const auto boulder_damaged = [&](std::uint32_t id) {
    // The damage code must start from the health before the hit. If the body's after-state were
    // written as well, the same hit would count twice, so these three tests keep that part back.
    const entity::Entity* e = store.find_entity(id);
    return e != nullptr && e->rolling_boulder &&
           std::ranges::find(c.pair_damage, id, &PairDamageRecord::target_id) != c.pair_damage.end();
  };
  // So is a person's, by its own checked damage.
  const auto person_damaged = [&](std::uint32_t id) {
    const entity::Entity* e = store.find_entity(id);
    return e != nullptr && pac_person_kind(*e) &&
           std::ranges::find(c.pair_damage, id, &PairDamageRecord::target_id) != c.pair_damage.end();
  };
  // So is a type-17 actor's, as a captor's.
  const auto captor_damaged = [&](std::uint32_t id) {
    const entity::Entity* e = store.find_entity(id);
    return e != nullptr && e->entity_type == TYPE17 && e->intro2_type17_allocation &&
           std::ranges::find(c.pair_damage, id, &PairDamageRecord::target_id) != c.pair_damage.end();
  };
  // Just the parts that differ are written, so an actor that was only pushed gets a new velocity
  // and keeps its health fields. `health_elsewhere` holds back the runtime part alone; position
  // and velocity still go in.
  const auto write_after = [&](const ActivePairBody& before, const ActivePairBody& after, bool health_elsewhere) {
    entity::Entity* e = store.find_entity(after.id);
    if (e == nullptr) qel_core::fatal_stop("validated active-pair entity disappeared before commit");
    if (before.position_raw != after.position_raw) entity_pair_callbacks::apply_active_pair_position(*e, after.position_raw);
    if (before.velocity_raw != after.velocity_raw) entity_pair_callbacks::apply_active_pair_velocity(*e, after.velocity_raw);
    if (!(before.runtime == after.runtime) && !health_elsewhere) {
      entity_pair_callbacks::apply_active_pair_runtime(*e, after);
      store.note_capability_written(after.id);
    }
  };
  // With a damage plan the craft's health was set by the player's damage code above, so the pass's
  // runtime must not overwrite it.
  write_after(c.player_before, c.player_after, player_plan.has_value());
  for (std::size_t i = 0; i < c.candidates_before.size(); ++i) {
    const std::uint32_t id = c.candidates_before[i].id;
    write_after(c.candidates_before[i], c.candidates_after[i],
                boulder_damaged(id) || captor_damaged(id) || person_damaged(id));
  }
  // The hull is a second copy of the craft's health and buffer. `check_player_pair_craft` compares
  // the two, so the next contact would be refused if they drifted apart. With a plan, the damage
  // commit was given `world.hit` to work on instead.
  if (!player_plan) {
    world.hit.hull.health = *c.player_after.runtime.health.known_value();
    world.hit.hull.buffer = *c.player_after.runtime.pre_health_buffer.known_value();
  }
  const auto craft_hit = [&](const PairDamageRecord& record) { return pac_craft_hit(record, c.player_before.id, world); };
  // The killed actors keep what the hit left of their buffer and die; the
  // scheduler takes their dying owners.
  for (const auto& record : c.pair_damage) {
    // The entity is looked up anew for each record, as the deaths before it have worked on the
    // same store.
    entity::Entity* e = store.find_entity(record.target_id);
    if (e == nullptr) qel_core::fatal_stop("validated active-pair entity disappeared before commit");
    if (e->rolling_boulder) {
      live_actor_checked_damage::LiveActorDamageRequest request = craft_hit(record);
      if (!rolling_boulder::death::apply_rolling_boulder_pair_damage(store, world.fx, request, world.deaths)) {
        return refuse(Kind::RollingBoulderPair, record.target_id);
      }
      continue;
    }
    if (captor_damaged(record.target_id)) {
      // Rehearsed whole in the preparation: a refusal here would be one the
      // rehearsal did not meet.
      live_actor_checked_damage::LiveActorDamageRequest request = craft_hit(record);
      if (!pac_captor_checked_damage(store, world.fx, request, world.deaths)) {
        return refuse(Kind::Type17PairDamage, record.target_id);
      }
      continue;
    }
    if (const auto person = pac_person_kind(*e)) {
      // The person's checked damage from the craft; its death credits the
      // kill and hands its dying owner to the scheduler.
      live_actor_checked_damage::LiveActorDamageRequest request = craft_hit(record);
      // This run gets the real scheduler and the real feedback record. A failure contradicts the
      // rehearsal, so it stops the program instead of being returned.
      if (!pac_person_checked_damage(store, world.fx, request, *person, &world.scheduler)) {
        qel_core::fatal_stop("internal error: entered unreachable code: preflight proved the pair death");
      }
      continue;
    }
    const auto after = std::ranges::find(c.candidates_after, record.target_id, &ActivePairBody::id);
    if (after != c.candidates_after.end()) {
      entity_pair_callbacks::apply_active_pair_runtime(*e, *after);
      store.note_capability_written(record.target_id);
    }
    auto published = intro2_common_dying::publish_common_dying(store, record.target_id, world.fx, false);
    if (!published || !*published) {
      qel_core::fatal_stop("internal error: entered unreachable code: preflight proved the pair death");
    }
    // The dying owner is handed over before the kill cue, so the scheduler already drives the
    // death when the credit is given.
    world.scheduler.register_intro2_common_dying(std::move(**published));
    // The kill credits the player as a checked damage's kill would.
    live_actor_checked_damage::LiveActorDamageRequest request = craft_hit(record);
    // A value that tests true is a refusal here, the reverse of the calls around it. The
    // preparation has asked `pac_kill_cue_ready` for this target.
    if (live_actor_checked_damage::steps::give_player_kill_cue(store, request)) {
      return std::unexpected(Error::of_core(
          ap{.kind = ap::Kind::DeathDispatchRequired, .entity_id = record.target_id, .transition = record.transition}));
    }
  }
  return {};
}

std::expected<void, PlayerActivePairError> commit_player_active_pair_bodies(entity::EntityManager& store,
                                                                            const PlayerPairCommit& commit,
                                                                            PlayerPairWorld& world) {
  // A refusal from the preparation returns before the write step is entered, so no body has been
  // written then.
  auto prepared = prepare_player_active_pair_commit(store, commit, world);
  if (!prepared) return std::unexpected(prepared.error());
  return write_player_active_pair_commit(store, *prepared, world);
}

// --- the resolution -------------------------------------------------------------

bool player_pair_within_reach(const resource_cache::ResourceCache& cache, const entity::Entity& craft,
                              const entity::Entity& x) {
  // The radius comes from the model in the slot that the state flags select. An undecided slot, an
  // empty slot, an unloaded model and a radius of zero all count as not known.
  const auto radius = [&](const entity::Entity& e) -> std::optional<std::uint16_t> {
    const auto slot = active_pair::state_model_slot(e.state_flags);
    if (!slot || !e.model_slots[*slot]) return std::nullopt;
    const auto* model = cache.global_model(*e.model_slots[*slot]);
    if (model == nullptr || model->collision_radius == 0) return std::nullopt;
    return model->collision_radius;
  };
  const auto a = radius(craft);
  const auto b = radius(x);
  // This is a cheap filter, and false means that the pair can be skipped. When a radius is not
  // known the answer is true, so the full resolution decides instead of a contact being lost.
  if (!a || !b) return true;
  return active_pair::pair_broad_phase_overlaps_raw(craft.position_raw(), *a, x.position_raw(), *b);
}

std::expected<void, PlayerActivePairError> check_player_pair_craft(const entity::EntityManager& store,
                                                                   const PlayerPairWorld& world) {
  const entity::Entity* craft = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (craft == nullptr) return refuse(Kind::PlayerMissing);
  if (craft->entity_type != CRAFT_TYPE) {
    return std::unexpected(Error{.kind = Kind::PlayerWrongType, .entity_type = craft->entity_type});
  }
  const auto slot = active_pair::state_model_slot(craft->state_flags);
  // Both profiles must be present and equal; two missing ones do not count as a match.
  const bool profile_matches = craft->damage_profile && world.hull_profile &&
                               damage::DamageProfile::from_words(*craft->damage_profile) == *world.hull_profile;
  // The pass works with the craft's fixed figures, so model, mass, capabilities and damage profile
  // must all be the expected ones. Of the model slots, 0 and 2 are accepted, and the model in the
  // chosen slot is tested.
  if (!slot || (*slot != 0 && *slot != 2) || craft->model_slots[*slot] != CRAFT_MODEL || craft->mass != world.hull_mass ||
      craft->capability_flags != CRAFT_CAPABILITY_FLAGS || !profile_matches) {
    return refuse(Kind::PlayerCollisionProfileMismatch);
  }
  const auto* health = craft->health_state.known_value();
  const auto* buffer = craft->shield_state.known_value();
  // The entity and the hull must agree before the contact, because the commit writes both. A
  // health of 80 on the entity and 79 in the hull is refused here, before anything is computed.
  if (!known_set(craft->state_flags, pb::CHECKED_DAMAGE) || world.hit.hull.liveness != 0 || health == nullptr ||
      static_cast<std::int32_t>(*health) != world.hit.hull.health || buffer == nullptr ||
      static_cast<std::int32_t>(*buffer) != world.hit.hull.buffer) {
    return refuse(Kind::PlayerHullStateMismatch);
  }
  return {};
}

std::expected<PlayerActivePairOutcome, PlayerActivePairError> resolve_player_active_pair(entity::EntityManager& store,
                                                                                        PlayerPairWorld& world,
                                                                                        std::uint32_t actor_id) {
  // This also guarantees that the player id is set and found, which the next line relies on when
  // it dereferences both.
  if (auto ok = check_player_pair_craft(store, world); !ok) return std::unexpected(ok.error());
  const entity::Entity& craft = *store.find_entity(*store.player_id);

  // Every list below is one of the world's scratch lists, cleared here and
  // handed back at the end, so that a pair allocates nothing once they grew.
  PlayerPairScratch& scratch = world.buffers();
  // The commit is reused from the last contact, so each optional part is reset. The bodies and the
  // list of boulders are overwritten further down by assignment.
  PlayerPairCommit& commit = scratch.commit;
  commit.topology = PlayerPairStoreTopology::of(store);
  commit.player_damage.reset();
  commit.pair_damage.clear();
  commit.type17_plans.clear();
  commit.random_after.reset();

  std::vector<PlayerPairEntitySnapshot>& snapshots = scratch.snapshots;
  snapshots.clear();
  snapshots.reserve(2);
  const auto empty_hold = entity_pair_callbacks::player_pair_damage_modifier_context_empty(store);
  PlayerPairEntitySnapshot craft_snapshot{
      .body = oriented_model_contact::active_pair_body_from_entity(craft, world.cache),
      .orientation = oriented_model_contact::entity_pair_to_world(craft),
      .entity = &craft,
      .variables = craft.presentation_anim_vars(world.animation_time)};
  // The craft's damage modifier depends on whether it holds anything, so it becomes known when
  // both the identity and that answer are. A known identity that is empty gives a known absence of
  // a modifier, which is not the same as leaving the state unset.
  if (const auto* identity = craft.pair_callbacks.callback_identity.known_value(); identity != nullptr && empty_hold) {
    craft_snapshot.damage_modifier = active_pair::PairDamageModifierState::known(
        *identity ? std::optional(active_pair::PairDamageModifier{**identity, *empty_hold}) : std::nullopt);
  }
  snapshots.push_back(craft_snapshot);

  active_pair::ActivePairPassResult& pass = scratch.pass;
  std::vector<ActivePairBody>& candidates = pass.candidates;
  candidates.clear();
  // The id alone does not decide it: a carried entity, one being materialised as cargo, an actor
  // with the power-up routine, an authenticated class-49 weapon and a type-29 actor of the type-10
  // family all stay out, and the adapter has the last word.
  const auto takes_part = [&](const entity::Entity& x) {
    if (x.id != actor_id || x.id == craft.id || x.carrier_id) return false;
    if (std::ranges::any_of(store.materialiser_links, [&](const auto& l) { return l.cargo_id == x.id; })) return false;
    if (pair_routine(x) == POWER_UP_ROUTINE) return false;
    // A weapon counts as one here if it is its own owner; an entity that carries a weapon owned by
    // another id does not.
    const bool weapon = x.entity_weapon && x.entity_weapon->owner_id == x.id;
    if (weapon && class49_death::allocation_authenticates(store, x.id)) return false;
    if (!weapon && x.entity_type == MOBBER_TYPE && x.type10_family) return false;
    return oriented_model_contact::player_adapter_admits(x);
  };
  // The first entity with the id that takes part: the index finds the first
  // with the id; only when that one stays out are the later ones walked.
  const entity::Entity* candidate = store.find_entity(actor_id);
  if (candidate != nullptr && !takes_part(*candidate)) {
    // The pointer difference gives the entity's index, and the walk starts one past it: if the
    // first match is at index 4, the search goes on from 5.
    const auto later = store.entities().subspan(static_cast<std::size_t>(candidate - store.entities().data()) + 1);
    const auto found = std::ranges::find_if(later, takes_part);
    candidate = found != later.end() ? &*found : nullptr;
  }
  if (candidate != nullptr) {
    const entity::Entity& x = *candidate;
    PlayerPairEntitySnapshot s{.body = oriented_model_contact::active_pair_body_from_entity(x, world.cache),
                               .orientation = oriented_model_contact::entity_pair_to_world(x),
                               .entity = &x,
                               .variables = x.presentation_anim_vars(world.animation_time)};
    if (const auto* identity = x.pair_callbacks.callback_identity.known_value()) {
      s.damage_modifier = active_pair::PairDamageModifierState::known(
          *identity ? std::optional(active_pair::PairDamageModifier{**identity, false}) : std::nullopt);
    }
    // The type indexes the metadata table, so a type beyond its end gets no type-17 owner instead
    // of reading past it.
    if (x.entity_type < store.type_metadata.size()) {
      s.type17_owner = intro2_type17::Type17DescriptorContactOwner::authenticate(
          x, std::as_const(store.type_metadata)[x.entity_type]);
    }
    // The body is copied to the pass before the snapshot is moved away. The pass changes its copy,
    // while the oracle keeps the original.
    candidates.push_back(s.body);
    snapshots.push_back(std::move(s));
  }

  std::optional<std::vector<std::uint32_t>> hold_walk;
  // A plan that failed and a plan without a hold are treated alike: the oracle gets no walk.
  if (auto walk = player_hit::plan_player_hold_walk(store, world.holds); walk && *walk) hold_walk = (*walk)->ids;
  PlayerPairOracle oracle(world.cache, std::move(snapshots), std::move(hold_walk));
  // Swapping works in both directions, so the same function lends the lists and takes them back,
  // and the memory they have grown goes along without copying.
  const auto lend = [&](PlayerPairOracle& o) {
    o.vibrations.swap(scratch.vibrations);
    o.hold_hits.swap(scratch.hold_hits);
    o.hull_cues.swap(scratch.hull_cues);
    o.type_hits.swap(scratch.type_hits);
    o.type17_plans.swap(scratch.type17_plans);
  };
  // The lists are emptied before they are lent. Vibrations, hits or sounds left from the last
  // contact would otherwise be delivered again with this one.
  scratch.type17_plans.clear();
  scratch.vibrations.clear();
  scratch.hold_hits.clear();
  scratch.hull_cues.clear();
  scratch.type_hits.clear();
  lend(oracle);
  // The contact's draws are made on a copy of the world generator, which
  // only a commit takes over.
  qel_formats::world_random::WorldRandom draws = world.fx.random;
  oracle.random = &draws;
  // Whatever way the resolution ends, its lists go back to the scratch.
  struct GiveBack {
    PlayerPairOracle& oracle;
    PlayerPairScratch& scratch;
    decltype(lend)& swap_lists;
    ~GiveBack() {
      scratch.snapshots = oracle.release_snapshots();
      swap_lists(oracle);
    }
  } give_back{oracle, scratch, lend};

  pass.subject = craft_snapshot.body;
  commit.player_before = pass.subject;
  // The before-copies have to be taken here, since the pass changes `pass` in place and the
  // preparation compares the store with these.
  commit.candidates_before.assign(candidates.begin(), candidates.end());
  if (auto ran = active_pair::resolve_active_pair_pass_in_place(pass, oracle); !ran) {
    // A reason noted by a callback is more exact than the pass's general error, so it is reported
    // first.
    if (oracle.pending_stop) return std::unexpected(*oracle.pending_stop);
    return std::unexpected(Error::of_core(ran.error()));
  }
  const auto* health_after = pass.subject.runtime.health.known_value();
  // A lethal hit on the craft is not shown by its health here: it arrives as a `SubjectDeath`
  // below and goes through the player's damage code. A body left below 1 would bypass that, so it
  // is refused.
  if (health_after == nullptr || pass.subject.runtime.pre_health_buffer.is_unresolved() || *health_after < 1) {
    return refuse(Kind::PlayerHullStateMismatch);
  }
  PlayerActivePairOutcome outcome{.end = pass.end};
  for (const auto& d : pass.dispositions) {
    const auto* r = std::get_if<active_pair::PairResolved>(&d);
    if (r == nullptr) continue;
    // The craft can die once, so the first lethal hit is kept and later ones are passed over. Each
    // lethal hit on a candidate gets a record of its own.
    if (r->subject_damage.kind == active_pair::LocalPairDamageOutcome::Kind::SubjectDeath && !commit.player_damage) {
      commit.player_damage = PlayerDamageRequest{r->candidate_id, static_cast<std::int32_t>(r->damage_cap)};
      outcome.player_dying = r->subject_damage.transition;
    }
    if (r->candidate_damage.kind == active_pair::LocalPairDamageOutcome::Kind::CandidateDeath) {
      commit.pair_damage.push_back({r->candidate_id, r->damage_cap, r->candidate_damage.transition});
    }
  }
  commit.player_after = pass.subject;
  commit.candidates_after.assign(pass.candidates.begin(), pass.candidates.end());
  commit.boulders_to_wake.assign(oracle.boulders_to_wake.begin(), oracle.boulders_to_wake.end());
  commit.type17_plans.assign(oracle.type17_plans.begin(), oracle.type17_plans.end());
  // Takes over the state after the draws. The real generator still stands where it was and is
  // moved on when the write step begins.
  commit.random_after = draws;
  if (auto ok = commit_player_active_pair_bodies(store, commit, world); !ok) return std::unexpected(ok.error());

  // From here on the commit has been written, so the held bodies are hit with the craft, its hull
  // and the actors already in their new state.
  for (const auto& hit : oracle.hold_hits) {
    const player_hit::DamageDeliveryRecord delivery{hit.packet, static_cast<std::uint32_t>(hit.source_type),
                                                    static_cast<std::uint32_t>(hit.source_id)};
    const auto applied = world.holds.apply_hold_body_checked_damage(store, hit.held_id, delivery, world.hit);
    if (!applied) return std::unexpected(Error{.kind = Kind::HoldBall, .reason = applied.error()});
  }
  for (const auto& cue : oracle.hull_cues) {
    world.fx.poll_damage_modifier_hull_cue(world.animation_time, false, 0, cue.health);
  }
  if (outcome.player_dying) {
    const entity::Entity* player = store.find_entity(craft_snapshot.body.id);
    const auto* h = player != nullptr ? player->health_state.known_value() : nullptr;
    const auto* b = player != nullptr ? player->shield_state.known_value() : nullptr;
    // Checks the result of the player's damage code: entity and hull must agree again and the
    // dying bit must be known and set, or the outcome would announce a death that did not take
    // place.
    if (h == nullptr || b == nullptr || static_cast<std::int32_t>(*h) != world.hit.hull.health ||
        static_cast<std::int32_t>(*b) != world.hit.hull.buffer || !known_set(player->state_flags, pb::DYING)) {
      return refuse(Kind::PlayerHullStateMismatch);
    }
  }
  // Vibration and sounds wait until the last possible refusal is past, so a contact that ends in
  // an error gives neither.
  for (std::uint32_t strength : oracle.vibrations) pad_vibration::submit(static_cast<std::uint8_t>(strength));
  for (const auto& hit : oracle.type_hits) {
    // Each lane is widened to 64 bits before its shift, since shifting a 32-bit value by 32 is
    // undefined. The result has the same layout as a packed position.
    world.fx.queue_networked_positional_sound_raw(hit.sound_id, std::uint64_t{hit.x} | std::uint64_t{hit.y} << 16 |
                                                                    std::uint64_t{hit.z} << 32);
  }
  return outcome;
}

}  // namespace qel_game::player_active_contact
