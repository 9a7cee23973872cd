/*
 * Carries a particle hit through to a flyer: checks, registration, the behaviour's reaction, the
 * push, the checked damage and finally the cue. A failure before registration is a plain refusal,
 * while one after it also parks the flyer's scheduler owner, because the hit has already left its
 * mark. Whether a hit makes the flyer choose a new behaviour depends on its current style and on
 * the kind of particle, through one closed table. The same table and reselection serve the copy of
 * a peer's craft, whose rules form the second half and hand entities of other types on to
 * `others_`.
 */
#include "qel_game/families/intro2_flyers/impact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/peer_push.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"
#include "qel_game/families/intro2_flyers/tasks.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_flyers::intro2_flyer_impact {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

// Compared with the impact routine of a particle class: the first selects policy column 1 and the
// second column 2.
constexpr std::uint32_t MODEL_SWITCH_FIRST = 0x43F780;
constexpr std::uint32_t MODEL_SWITCH_SECOND = 0x43F7C0;
// Serves both as the only class publish_peer_craft_dying accepts and as the key of the behaviour
// program it looks up.
constexpr std::uint32_t PEER_CRAFT_DYING_CLASS = 25;
// Besides 0 this is the only cell value callback_policy accepts; a cell with any other value would
// end in a fatal stop when it is read.
constexpr std::uint32_t R = RESELECTING_HIT_CALLBACK;

// One row per style: the hit callback of columns 0, 1 and 2 (0: none).
struct PolicyRow {
  // Matched against the frame address of the flyer's active style.
  std::uint32_t identity;
  std::array<std::uint32_t, 3> cells;
};
// A row of zeros differs from a missing row. A listed style with a 0 cell takes the hit without
// choosing again, while an unlisted style is unknown and parks the flyer. 0x4C7618 shows the mixed
// case: an ordinary particle in column 0 changes nothing, and a model-switch particle in column 1
// or 2 makes it reselect.
constexpr PolicyRow POLICY_ROWS[] = {
    {0x4C7A50, {R, R, R}}, {0x4C7A98, {R, R, R}}, {0x4C7930, {R, R, R}}, {0x4C7E88, {R, R, R}}, {0x4C7DF8, {R, R, R}},
    {0x4C7E40, {R, R, R}}, {0x4C79C0, {R, R, R}}, {0x4C7618, {0, R, R}}, {0x4C7660, {0, R, R}}, {0x4C7ED0, {0, 0, 0}},
    {0x4C7F18, {0, 0, 0}}, {0x4C7420, {0, 0, 0}}, {0x4C7150, {0, 0, 0}},
};

constexpr std::string_view CLOSED_TABLE =
    "internal error: entered unreachable code: the authenticated executable table is closed";

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
namespace sched = specialized_actor_task_production;
using Kind = NativeFlyerImpactOutcome::Kind;
using RuntimeKind = Intro2FlyerRuntimeBlock::Kind;

constexpr std::uint32_t FLYER_FAMILY_TYPES[] = {14, 15, 39, 41, 87, 108};
constexpr std::uint32_t TYPE41 = 41;
// Types 14 and 39 die by the exploding death; their finished terminal hit
// frees them from their owner's custody.
constexpr bool explodes(std::uint32_t type) { return type == 14 || type == 39; }

bool is_flyer_type(std::uint32_t type) {
  return std::ranges::find(FLYER_FAMILY_TYPES, type) != std::end(FLYER_FAMILY_TYPES);
}

// For failures before the hit is registered: the owner is not touched and the outcome is not
// marked as parked.
NativeFlyerImpactOutcome refused(std::string_view text) {
  return {.kind = Kind::Blocked, .block = NativeFlyerImpactBlock{NativeFlyerImpactBlock::Runtime{text}}};
}

// The metadata's model words are the flyer's own first four models.
bool authored_profile_holds(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  for (std::size_t i = 0; i < 4; ++i) {
    // An empty slot counts as word 0 here. The identity check that apply runs first has already
    // turned empty slots away.
    if (e.model_slots[i].value_or(0) != m.model_slots[i]) return false;
  }
  return true;
}

// The flyer no longer needs its owner's custody: it died quietly, its
// exploding death's terminal hit is over, or its dying on the ground is.
bool custody_excused(const entity::EntityManager& store, const entity::Entity& e) {
  if (native_flying_surface_contact::native_flyer_quiet_death_authenticates(store, e.id,
                                                                            death::flyer_death_families())) {
    return true;
  }
  // The quiet death above is open to every type. After it, types 14 and 39 are judged by their
  // terminal hit alone and type 41 by its dying, while 15, 87 and 108 have no further excuse and
  // get false.
  if (explodes(e.entity_type)) return class49_death::finished_terminal_hit_authenticates(store, e.id);
  return e.entity_type == TYPE41 && type41::finished_dying_authenticates(e);
}

// The policy column of a particle class: the model-switch particles' own.
std::uint8_t particle_column(std::uint8_t particle_class) {
  // The limit is tested before the lookup. A class beyond it, or one without a row, gets column 0
  // and is treated as an ordinary particle.
  const particle_descriptors::ParticleClass* row =
      particle_class < sai::PARTICLE_CLASS_LIMIT ? particle_descriptors::find_class(particle_class) : nullptr;
  return row != nullptr ? policy_column(row->impact) : 0;
}

Intro2FlyerRuntimeBlock reselection_block(FlyerReselectionBlock block) {
  // Converts by number, so the values of FlyerReselectionBlock and RuntimeKind must stay in step;
  // renumbering one of them would still compile and report the wrong reason.
  return Intro2FlyerRuntimeBlock::of(static_cast<RuntimeKind>(static_cast<std::uint8_t>(block)));
}

// The push of a flyer that reacts to impacts (known-mask bit 26 set), with
// the reaction bits it has; none when it went on.
std::optional<std::string_view> push_flyer(entity::Entity& e, const damage::DamagePacket& packet,
                                           const std::array<std::int16_t, 3>& direction, world_fx::WorldFx& fx) {
  // When it is not known whether the flyer reacts, the push is left out and the hit goes on to its
  // damage; this is not a failure.
  if (!sai::state_bits_known(e, impact_reaction::IMPACT_REACTS_BIT)) return std::nullopt;
  std::uint32_t flags = 0;
  if (sai::state_bit_set(e, impact_reaction::IMPACT_REACTS_BIT)) {
    // The suppressing bit matters only for a flyer that reacts, so only then does not knowing it
    // stop the hit. A flyer known not to react still reaches the knock-back, with flags of 0.
    if (!sai::state_bits_known(e, impact_reaction::IMPACT_SUPPRESSED_BIT)) return "state bits";
    flags = e.state_flags.value & (impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT);
  }
  const sai::KnockBack knocked = sai::knock_back_actor(e, flags, sai::impact_strength(packet, false), direction, fx);
  if (knocked.zero_mass) return impact_reaction::ZERO_IMPACT_MASS_TEXT;
  return std::nullopt;
}

// The hit once it is registered on the flyer: a refusal from here parks the
// flyer's owner behind its contact prefix, so that it stops acting and tells
// of the prefix from then on.
class RegisteredHit {
 public:
  // Keeps a reference to the context, so the object must not outlive the call that made it.
  RegisteredHit(const sai::PlayingActorHitContext& context, std::uint32_t id) : c_(context), id_(id) {}

  NativeFlyerImpactOutcome parked(std::string_view text) {
    return parked_with(NativeFlyerImpactBlock{NativeFlyerImpactBlock::Runtime{text}});
  }
  NativeFlyerImpactOutcome parked_with(NativeFlyerImpactBlock block) {
    // A flyer excused from custody may have no owner. There is then nothing to mark, but the
    // outcome still says parked, since the hit was registered all the same.
    if (Intro2FlyerSchedulerOwner* owner = flyer_scheduler_owner(c_.scheduler, id_)) {
      owner->parked = Intro2FlyerRuntimeBlock::of(RuntimeKind::ContactPrefix);
    }
    // The text is made here because the next statement moves the block away.
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: flyer parked after its hit: {}\n", id_, block.debug());
    return {.kind = Kind::Blocked, .block = std::move(block), .parked = true};
  }

 private:
  const sai::PlayingActorHitContext& c_;
  std::uint32_t id_;
};

}  // namespace

std::string NativeFlyerImpactBlock::debug() const {
  // Each kind of block needs its own lambda, otherwise the visit does not compile. The text also
  // becomes the reason in the outcome handed to the shared hit code.
  return std::visit(qel_core::Overloaded{
                        [](const Damage& d) {
                          return fmt::format("Damage({}: {})", lacd::phase_name(d.error.phase),
                                             dc::checked_damage_reason(d.error));
                        },
                        [](const Runtime& r) { return fmt::format("Runtime(\"{}\")", r.text); },
                        [](const Behavior& b) { return fmt::format("Behavior({})", debug_text(b.block)); },
                    },
                    value);
}

// `playing` affects one thing only: whether the death continuation is told that the frame's pieces
// are supplied or absent. The numbered steps must keep their order, since those up to 7 may still
// refuse the hit outright.
NativeFlyerImpactOutcome apply(const sai::PlayingActorHitContext& c, const world_fx::ParticleEntityImpact& hit,
                               bool playing) {
  const std::uint32_t id = hit.target;
  entity::EntityManager& store = c.store;
  // 1. A flyer of the flyer families.
  const entity::Entity* found = store.find_entity(id);
  // An id without an entity, or an entity of another type, gives the default outcome and not a
  // refusal, so it is not reported as a blocked hit.
  if (found == nullptr || !is_flyer_type(found->entity_type)) return {};
  const std::uint32_t type = found->entity_type;
  // 2. and 3. The damage the particle delivers, and no static route.
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return refused("particle provenance");
  if (world_fx::particle_uses_static_route_entity_hit(hit.source_class)) return refused("static-route wrapper unowned");
  // 4. to 6. The type's metadata, the flyer itself, its profile.
  const ecs::EntityTypeRuntimeMetadata* metadata = flyer_own_metadata_row(std::as_const(store.type_metadata), type);
  if (metadata == nullptr) return refused("metadata");
  // The body is tested first because the next call dereferences it.
  if (!found->flyer_body || !flyer_manager_identity_authenticates(store, id, &*found->flyer_body)) {
    return refused("native flyer allocation");
  }
  if (!authenticate_flyer_mover_metadata(type, *metadata)) return refused("flyer metadata");
  if (!authored_profile_holds(*found, *metadata)) return refused("authored flyer profile");
  // A parked owner would turn every hit away, and with it the reselection
  // that is the flyer's way out of its park: a new adoption of its published
  // graph is tried first, and takes the parked owner's place.
  if (const Intro2FlyerSchedulerOwner* owner = flyer_scheduler_owner(c.scheduler, id);
      owner != nullptr && owner->parked) {
    // When the published graph cannot be adopted, the parked owner stays in place and step 7
    // judges the flyer with it.
    if (auto fresh = adopt_published_flyer_owner(*found)) c.scheduler.register_intro2_flyer(std::move(*fresh));
  }
  // 7. The flyer's owner stands at a completed boundary.
  if (!custody_excused(store, *found) && !c.scheduler.intro2_flyer_completed_owner(store, id)) {
    return refused("completed native flyer custody");
  }
  // A peer's flyer is pushed on the peer's side: refused before the hit is registered.
  if (const auto peer = sai::peer_push_refusal(*found, provenance)) return refused(*peer);

  // 8. The hit is registered.
  const std::uint8_t column = particle_column(hit.source_class);
  // Only an ordinary particle is stamped with the tick here; a model-switch particle is registered
  // through its own prefix. That prefix can still refuse the hit, and since `registered` does not
  // exist yet, such a refusal does not park the flyer.
  if (column != 0) {
    const std::uint8_t mode = column == 1 ? model_switch_prefix::INFECTING_MODE : model_switch_prefix::CURING_MODE;
    const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(store, id, mode);
    if (!cue) return refused("model-switch prefix");
    // Only a cue with tag 1 is played; any other tag lets the hit go on in silence.
    if (cue->tag == 1) c.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
  } else {
    sai::struck_actor(store, id).checked_hit.last_hit_tick = c.stamp;
  }
  // From here every failure has to be returned through this object. A plain refusal would leave
  // the owner running as though the hit had not been registered.
  RegisteredHit registered(c, id);

  // 9. and 10. The behaviour decides whether the hit makes it choose again.
  {
    entity::Entity& e = sai::struck_actor(store, id);
    const auto* known = e.behavior_context.known_value();
    if (known == nullptr || !known->has_value()) return registered.parked("current style");
    const entity_behavior::BehaviorStyle* style = (*known)->active_style.audited();
    // The address 0 for a missing style is never looked up, because callback_policy answers
    // Unknown for a missing style before it reads the table.
    const FlyerHitPolicy policy =
        callback_policy(style == nullptr, style != nullptr ? style->frame_address : 0, column);
    // Unknown is kept apart from None: without an audited answer the hit cannot be taken as one
    // that leaves the behaviour alone.
    if (policy == FlyerHitPolicy::Unknown) return registered.parked("unaudited style hit slot");
    if (policy == FlyerHitPolicy::Reselect) {
      const FlyerReselection again = reselect_flyer(e, *e.flyer_body, *metadata, c.stamp, c.fx.random);
      if (again.block) {
        return registered.parked_with(
            NativeFlyerImpactBlock{NativeFlyerImpactBlock::Behavior{reselection_block(*again.block)}});
      }
      // A new choice publishes a new task graph, so the scheduler needs an owner adopted from it;
      // the old one describes tasks that were replaced. When nothing was reselected the present
      // owner stays.
      if (again.reselected) {
        std::optional<Intro2FlyerSchedulerOwner> owner = adopt_published_flyer_owner(e);
        if (!owner) return registered.parked("replacement flyer graph");
        c.scheduler.register_intro2_flyer(std::move(*owner));
      }
    }
  }
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // A hit that delivers no damage ends here as applied, without a push, a cue or a report. Its
  // registration and any reselection still stand.
  if (delivered == nullptr) return {.kind = Kind::Applied};

  // 11. The push.
  if (const auto stopped = push_flyer(sai::struck_actor(store, id), delivered->packet, hit.velocity_raw, c.fx)) {
    return registered.parked(*stopped);
  }
  // 12. Checked damage; a lethal hit publishes the flyer's death.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(c.player_feedback, c.stamp, *delivered, id);
  // Filled in before it is known whether the hit kills, because the damage call itself publishes
  // the death when it does.
  dc::FlyerContinuation death{};
  death.publishers = &c.publishers;
  death.target_id = id;
  death.pieces = playing ? dc::FramePiecesTag::Supplied : dc::FramePiecesTag::Absent;
  auto damaged = lacd::apply_live_actor_checked_damage(store, c.fx, request, death);
  if (!damaged)
    return registered.parked_with(NativeFlyerImpactBlock{NativeFlyerImpactBlock::Damage{std::move(damaged.error())}});
  const sai::HitReport report{damaged->filtered_damage_raw, damaged->damage_after_buffer_raw,
                              damaged->death_publication.has_value()};

  // 13. The accepted hit is heard and shown.
  if (damaged->filtered_damage_raw != 0) {
    // The damage is already done by now. If the cue cannot be presented, the flyer is parked and
    // the report is dropped, but the damage is not taken back. A hit filtered down to 0 skips this
    // step and still returns its report.
    if (const auto missing =
            native_ground_actor::impact::present_accepted_hit(c.cache, c.fx, sai::struck_actor(store, id))) {
      return registered.parked(*missing);
    }
  }
  return {.kind = Kind::Applied, .damage = report};
}

NativeFlyerImpactOutcome apply_playing_native_flyer_particle_hit(const sai::PlayingActorHitContext& context,
                                                                 const world_fx::ParticleEntityImpact& hit) {
  return apply(context, hit, true);
}

sai::FamilyHitOutcome flyer_hit_family_outcome(const NativeFlyerImpactOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::NotAFlyer:
      break;
    case Kind::Applied:
      // A hit that was applied without damage has no report, so an empty one takes its place.
      return sai::FamilyHitOutcome::applied(outcome.damage.value_or(sai::HitReport{}));
    case Kind::Blocked:
      return sai::FamilyHitOutcome::blocked({outcome.block ? outcome.block->debug() : std::string{}}, outcome.parked);
  }
  // Reached when the entity was no flyer; the default outcome is neither applied nor blocked.
  return {};
}

FlyerHitPolicy callback_policy(bool style_missing, std::uint32_t identity, std::uint8_t column) {
  // Tested before everything else, so a column beyond 2 stops the program even when the style is
  // missing. policy_column gives only 0, 1 or 2.
  if (column > 2) qel_core::fatal_stop(CLOSED_TABLE);
  if (style_missing) return FlyerHitPolicy::Unknown;
  for (const PolicyRow& row : POLICY_ROWS) {
    if (row.identity != identity) continue;
    const std::uint32_t cell = row.cells[column];
    if (cell == 0) return FlyerHitPolicy::None;
    if (cell == RESELECTING_HIT_CALLBACK) return FlyerHitPolicy::Reselect;
    qel_core::fatal_stop(CLOSED_TABLE);
  }
  // No row carries this style's address, which says nothing about its reaction; the callers must
  // not read it as None.
  return FlyerHitPolicy::Unknown;
}

std::uint8_t policy_column(std::uint32_t class_routine) {
  if (class_routine == MODEL_SWITCH_FIRST) return 1;
  if (class_routine == MODEL_SWITCH_SECOND) return 2;
  return 0;
}

// Everything that can fail comes before the first write, so a refused copy keeps its old style and
// tasks.
std::expected<void, std::string_view> publish_peer_craft_dying(entity::Entity& copy, bool craft_alternate_present,
                                                               std::uint32_t class_id) {
  if (class_id != PEER_CRAFT_DYING_CLASS || !craft_alternate_present) return std::unexpected("the craft's alternate");
  const auto* known = copy.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return std::unexpected("the copy's style");
  // Refers into the copy's present context, so what the new one takes over from it must be read
  // before that context is replaced below.
  const BehaviorContextRuntime& current = **known;
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(PEER_CRAFT_DYING_CLASS);
  if (program == nullptr) return std::unexpected("class 25");
  // Looking the program up again by its own class id must lead back to the same program; otherwise
  // the table and the entry disagree about what class 25 is.
  const entity_behavior::BehaviorProgram* again = entity_behavior::audited_behavior_program(program->class_id);
  if (again != program) return std::unexpected("class 25 on the copy");
  // The style is the dying program's initial one, but the choice list source, the target handle
  // and the auxiliary word carry over from the current context.
  const std::optional<BehaviorContextRuntime> dying = BehaviorContextRuntime::named_audited(
      *program, program->initial_style_table_index_raw, current.choice_list_source, current.target_handle_at_0x08,
      current.auxiliary_word_at_0x0c, program->initial_style);
  if (!dying) return std::unexpected("class 25 on the copy");
  copy.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*dying);
  // The tasks belong to the style that was just replaced, so these three slots are emptied with
  // retirement and the old tasks do not run on under the dying style.
  for (const ActorTaskSlot slot : {ActorTaskSlot::Tertiary, ActorTaskSlot::Secondary, ActorTaskSlot::Primary}) {
    copy.actor_tasks.clear_slot_with_retirement(slot);
  }
  return {};
}

std::string peer_copy_reselection_message(const Intro2FlyerRuntimeBlock& block) {
  return fmt::format("C690 on the copy: {}", debug_text(block));
}

// Gives 0 for an audited active style, 1 for a context whose style is not audited, and 2 when no
// context is known or present.
std::uint32_t FlyerPeerCraftRules::style_index(const entity::Entity& copy) const {
  const auto* known = copy.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return 2;
  return (*known)->active_style.audited() != nullptr ? 0 : 1;
}

playing_hits::CallbackPolicy FlyerPeerCraftRules::callback_policy(const entity::Entity& copy,
                                                                  std::uint8_t column) const {
  const auto* known = copy.behavior_context.known_value();
  const entity_behavior::BehaviorStyle* style =
      known != nullptr && known->has_value() ? (*known)->active_style.audited() : nullptr;
  // The qualified name is needed because this member hides the free function of the same name. A
  // missing context and an unaudited style both arrive as a missing style and end as NoSlot.
  switch (intro2_flyer_impact::callback_policy(style == nullptr, style != nullptr ? style->frame_address : 0, column)) {
    case FlyerHitPolicy::None: return playing_hits::CallbackPolicy::None;
    case FlyerHitPolicy::Reselect: return playing_hits::CallbackPolicy::ReselectBehavior;
    case FlyerHitPolicy::Unknown: break;
  }
  return playing_hits::CallbackPolicy::NoSlot;
}

std::optional<std::string> FlyerPeerCraftRules::publish_dying(entity::Entity& copy) {
  // A dying copy always asks for the Dying bounce, class 25; its type row
  // says whether the craft has an alternate to die into at all. The class
  // the row names is not the one asked for.
  const ecs::EntityTypeRuntimeMetadata* row =
      copy.entity_type < store_.type_metadata.size() ? &std::as_const(store_.type_metadata)[copy.entity_type] : nullptr;
  // A type beyond the metadata list counts as having no alternate, so its dying is refused with a
  // reason and no row is read out of bounds.
  const bool alternate = row != nullptr && row->common_dying.alternate_class.has_value();
  const auto published = publish_peer_craft_dying(copy, alternate, PEER_CRAFT_DYING_CLASS);
  if (!published) return std::string(published.error());
  return std::nullopt;
}

std::optional<std::string> FlyerPeerCraftRules::reselect(entity::Entity& copy, std::uint32_t tick,
                                                         world_fx::WorldFx& fx) {
  const ecs::EntityTypeRuntimeMetadata* row = flyer_own_metadata_row(store_.type_metadata, copy.entity_type);
  // A copy without a flyer body and a type without a row give the same message, and the test must
  // come before both are dereferenced.
  if (!copy.flyer_body || row == nullptr) {
    return peer_copy_reselection_message(Intro2FlyerRuntimeBlock::of(RuntimeKind::MetadataMismatch));
  }
  const FlyerReselection again = reselect_flyer(copy, *copy.flyer_body, *row, tick, fx.random);
  // Only a block is reported. Unlike apply, this does not look at whether a new behaviour was
  // chosen and registers no scheduler owner for the copy.
  if (again.block) return peer_copy_reselection_message(reselection_block(*again.block));
  return std::nullopt;
}

namespace {

// The flyer state in which a copy that passes its identity check is the craft.
constexpr std::uint32_t IDENTIFIED_FLYER_STATE = 2;

bool peer_craft_type(std::uint32_t type) { return entity::entity_type::takes_peer_craft_route(type); }

}  // namespace

// A copy is accepted in one of two ways: it passes the full identity check and is in the
// identified state, or its native birth names this id and the given lease.
bool FlyerPeerCraftRules::copy_allocation_holds(const entity::Entity& copy, std::uint64_t lease) const {
  if (!peer_craft_type(copy.entity_type)) return others_.copy_allocation_holds(copy, lease);
  const FlyerBody* body = copy.flyer_body ? &*copy.flyer_body : nullptr;
  // This way does not look at `lease`. A copy that fails here, for instance because its flyer
  // state is another, can still be accepted by its birth record below.
  if (flyer_identity_authenticates(copy, body) && copy.flyer && copy.flyer->kind == IDENTIFIED_FLYER_STATE) return true;
  if (body == nullptr) return false;
  const auto* native = std::get_if<NativeFlyerBirth>(&body->birth.provenance);
  return native != nullptr && native->allocation_entity_id == copy.id && native->allocation_lease == lease;
}

playing_hits::CraftDamage FlyerPeerCraftRules::apply_craft_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                                  const world_fx::DamageDeliveryRecord& record,
                                                                  std::uint32_t tick) {
  const entity::Entity* copy = store.find_entity(record.target);
  // A target of 0, an unknown id and a type off the peer craft's route all go to the other rules
  // unchanged, so the code below can rely on `copy`.
  if (record.target == 0 || copy == nullptr || !peer_craft_type(copy->entity_type)) {
    return others_.apply_craft_damage(store, fx, record, tick);
  }
  // Serves only to turn the record's channel and amount into a damage packet; its other fields
  // keep their defaults.
  world_fx::ParticleEntityImpact carrier;
  carrier.channel = record.channel;
  carrier.amount = record.amount;
  lacd::LiveActorDamageRequest request{
      .feedback_value = tick, .packet = carrier.packet(), .source_type = record.source, .target_id = record.target};
  // A copy the peer owns leaves as its damage record; one this game owns
  // dies the flyers' death through the frame's publishers.
  dc::FlyerContinuation death{};
  death.publishers = &deaths_;
  death.target_id = record.target;
  // Always supplied here, whereas apply lets its `playing` argument decide.
  death.pieces = dc::FramePiecesTag::Supplied;
  auto damaged = lacd::apply_live_actor_checked_damage_with_split(store, fx, request, death);
  // The result is either text that names the failed phase and its reason, or, further down, the
  // raw damage left after filtering, which may be 0.
  if (!damaged) {
    return fmt::format("{}: {}", lacd::phase_name(damaged.error().phase), dc::checked_damage_reason(damaged.error()));
  }
  return damaged->filtered_damage_raw;
}

}  // namespace qel_game::intro2_flyers::intro2_flyer_impact
