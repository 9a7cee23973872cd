/*
 * Routes a particle's hit on an actor to the handler of the family that actor belongs to, and
 * brings the handlers' differing answers into one outcome. PlayingActorHitRules::offer receives a
 * hit step by step; its playing-actor step runs apply_playing_actor_particle_hit, which tries its
 * own routes in a fixed order and then falls back on apply_shared_actor_particle_hit. A table
 * route needs two things to agree: the entity's type must be listed, and the entity must hold the
 * runtime named beside it, as holds_runtime tells. The chosen variant then goes to
 * ActorHitFamilies::apply, which trusts that choice and does not check it again. The remaining
 * functions are helpers for damage source, strength, state bits and knock-back, and they work on
 * the entity in the shared store, so a refusal may come after part of a hit has been written.
 */
#include "qel_game/families/common/shared_actor_impact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/cleansing_vehicle/impact.hpp"
#include "qel_game/families/common/class0_impact.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_family_hit.hpp"
#include "qel_game/families/common/shared_actor_impact/native_weapon_hit.hpp"
#include "qel_game/families/common/shared_actor_impact/possessed_hit.hpp"
#include "qel_game/families/common/shared_actor_impact/single_type_hit.hpp"
#include "qel_game/families/common/shared_actor_impact/type47_services.hpp"
#include "qel_game/families/intro2_flyers/impact.hpp"
#include "qel_game/families/intro2_gun_turret/impact.hpp"
#include "qel_game/families/intro2_type10/impact.hpp"
#include "qel_game/families/intro2_type13/impact.hpp"
#include "qel_game/families/intro2_type16/impact.hpp"
#include "qel_game/families/intro2_type17/impact.hpp"
#include "qel_game/families/intro2_type58/impact.hpp"
#include "qel_game/families/intro2_type94/impact.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/impact.hpp"
#include "qel_game/families/main_base_runtime/impact.hpp"
#include "qel_game/families/intro2_type66/impact.hpp"
#include "qel_game/families/native_type12/impact.hpp"
#include "qel_game/families/native_type31/impact.hpp"
#include "qel_game/families/native_type38/impact.hpp"
#include "qel_game/families/native_type123/impact.hpp"
#include "qel_game/families/native_type43/impact.hpp"
#include "qel_game/families/intro2_type8/impact.hpp"
#include "qel_game/families/native_type86/impact.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/particle_hit.hpp"
#include "qel_game/families/portable_radar/impact.hpp"
#include "qel_game/families/rolling_boulder/impact.hpp"
#include "qel_game/families/shared_fish/impact.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"

namespace qel_game::shared_actor_impact {

namespace {

namespace pd = particle_descriptors;
using V = HitVariant;
using R = HitRuntime;

// Indexed by the numeric value of HitVariant, so the order here must follow the enum's. A new
// variant inserted in the middle of the enum needs its name at the same place, or the names after
// it shift by one in the diagnostics.
constexpr std::array<std::string_view, HIT_VARIANT_COUNT> kHitVariantNames = {
    "UnsupportedCuredTarget",
    "UnsupportedStaticRouteTarget",
    "GunTurret",
    "NativeWeapon",
    "Peasant",
    "MainBase",
    "Worker",
    "Spider",
    "Insect",
    "Type53",
    "Type58",
    "Type122",
    "Type18",
    "Type28",
    "Type76Family",
    "Type30",
    "Type40",
    "Type56",
    "Type31Family",
    "Type123",
    "Type86",
    "Fish",
    "Factory",
    "Type26",
    "Flyer",
    "Type16",
    "Type94",
    "Type13",
    "Type10",
    "Type43",
    "Type38Family",
    "Type12Family",
    "RollingBoulder",
    "PortableRadar",
    "Class0",
    "Possessed",
};

// One row of a routing table: the entity types of a family, the runtime the
// entity must hold, and the variant that carries the family's answer.
struct RouteRow {
  // The list does not own its numbers: it refers to an array whose lifetime is tied to the table
  // it is built in. The tables below are therefore static and initialised in place; a copied row
  // still refers to the first table's array.
  std::initializer_list<std::uint32_t> types;
  // Checked after the type has matched. A listed type without this runtime does not count as a
  // member of the family.
  HitRuntime runtime;
  HitVariant variant;
};

// The families the playing routing takes before its default chain.
const std::array<RouteRow, 9>& playing_route_rows() {
  // No type stands in two rows, and none of these types stands in shared_route_rows. row_of stops
  // at the first match, so a repeated type would reach just the earlier row.
  static const std::array<RouteRow, 9> rows = {{
      {{2, 32, 38, 107, 119, 121, 129}, R::Type38Family, V::Type38Family},
      {{19, 20, 117, 124}, R::Fish, V::Fish},
      {{16, 128}, R::Type16, V::Type16},
      {{5, 10, 29, 55, 80, 81, 126}, R::Type10Family, V::Type10},
      {{12, 127}, R::Type12Family, V::Type12Family},
      {{14, 39}, R::NativeFlyer, V::Flyer},
      {{83}, R::PortableRadar, V::PortableRadar},
      {{43}, R::Type43, V::Type43},
      {{13}, R::Type13, V::Type13},
  }};
  return rows;
}

// The families of the shared handler.
const std::array<RouteRow, 22>& shared_route_rows() {
  // Some families are split between the two tables: fish types 19, 20, 117 and 124 and flyer types
  // 14 and 39 are taken by the playing routing, while the fish and flyer types here are reached
  // through the fallback.
  static const std::array<RouteRow, 22> rows = {{
      {{6}, R::MainBase, V::MainBase},
      {{7, 78, 86, 95}, R::Type86Person, V::Type86},
      {{8, 79, 90, 91, 116}, R::Type8Worker, V::Worker},
      {{9}, R::Type9, V::Peasant},
      {{15, 41, 87, 108}, R::NativeFlyer, V::Flyer},
      {{17}, R::Type17, V::Spider},
      {{18}, R::Type18, V::Type18},
      {{21, 22, 23, 24, 25, 37, 62}, R::Fish, V::Fish},
      {{26}, R::Type26, V::Type26},
      {{28}, R::Type28, V::Type28},
      {{30, 33}, R::Type30, V::Type30},
      {{31, 73, 105, 109}, R::Type31Family, V::Type31Family},
      {{40}, R::Type40, V::Type40},
      {{47}, R::Type47Construction, V::Insect},
      {{53}, R::Type53, V::Type53},
      {{56}, R::Type56, V::Type56},
      {{58}, R::Type58, V::Type58},
      {{66, 82, 125}, R::WorkingFactory, V::Factory},
      {{76, 77}, R::Type76Family, V::Type76Family},
      {{94}, R::Type94, V::Type94},
      {{122}, R::Type122, V::Type122},
      {{123}, R::Type123Person, V::Type123},
  }};
  return rows;
}

// The static-route owners: the entity types and the runtime each needs.
const std::array<RouteRow, 10>& static_route_rows() {
  // The fish row joins the fish types of both routing tables. Type 9 has no row because
  // static_route_target_owned accepts it before it looks here, with no demand on its runtime.
  static const std::array<RouteRow, 10> rows = {{
      {{18}, R::Type18, V::Type18},
      {{19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124}, R::Fish, V::Fish},
      {{26}, R::Type26, V::Type26},
      {{28}, R::Type28, V::Type28},
      {{30, 33}, R::Type30, V::Type30},
      {{31, 73, 105, 109}, R::Type31Family, V::Type31Family},
      {{40}, R::Type40, V::Type40},
      {{53}, R::Type53, V::Type53},
      {{56}, R::Type56, V::Type56},
      {{122}, R::Type122, V::Type122},
  }};
  return rows;
}

// Returns a pointer into the given table, which stays valid because the callers pass static
// tables. Null means that no row lists the type; it says nothing about the entity's runtime, which
// the caller has to check next.
template <std::size_t N>
const RouteRow* row_of(const std::array<RouteRow, N>& rows, std::uint32_t type) {
  for (const RouteRow& row : rows) {
    for (const std::uint32_t t : row.types) {
      if (t == type) return &row;
    }
  }
  return nullptr;
}

// The class number comes from the hit, so it is bounded before the descriptor look-up. Callers get
// null both for a number past the limit and for one without a row, and treat the two alike.
const pd::ParticleClass* class_row(std::uint8_t particle_class) {
  return particle_class < PARTICLE_CLASS_LIMIT ? pd::find_class(particle_class) : nullptr;
}

SharedActorImpactOutcome wrap(HitVariant variant, FamilyHitOutcome outcome) {
  return {variant, std::move(outcome)};
}

// Stores the bare entity type as the payload. That alternative is what makes applied() answer
// false and diagnostic() print the type in brackets.
SharedActorImpactOutcome unsupported(HitVariant variant, std::uint32_t type) { return {variant, type}; }

const char* yes_no(bool b) { return b ? "true" : "false"; }

// The behaviour program the actor `id` runs, if any.
const entity_behavior::BehaviorProgram* program_of(const entity::EntityManager& store, std::uint32_t id) {
  // Null comes back in three cases: the actor is gone, it has no behaviour context, or its
  // descriptor names no program. The offer below compares two of these pointers and so has to cope
  // with null on either side.
  const entity::Entity* actor = store.find_entity(id);
  const entity_behavior::BehaviorContextRuntime* context =
      actor != nullptr ? native_ground_actor::behavior_context_of(*actor) : nullptr;
  return context != nullptr ? context->descriptor.program() : nullptr;
}

std::string family_text(const FamilyHitOutcome& outcome) {
  return std::visit(qel_core::Overloaded{
                        [](const FamilyHitOutcome::NotApplicable&) { return std::string("NotApplicable"); },
                        [](const FamilyHitOutcome::Applied& a) {
                          // Doubled braces print as single ones. Damages of 512 and 256 without a
                          // death give "Applied { filtered 512, after buffer 256, death false }".
                          return fmt::format("Applied {{ filtered {}, after buffer {}, death {} }}",
                                             a.report.filtered_damage_raw, a.report.damage_after_buffer_raw,
                                             yes_no(a.report.death_published));
                        },
                        [](const FamilyHitOutcome::Blocked& b) {
                          return fmt::format("Blocked {{ reason: {}, committed_prefix: {} }}", b.reason.text,
                                             yes_no(b.committed_prefix));
                        },
                    },
                    outcome.end);
}

// The fish routes run the fish's custody checks themselves, and park the fish
// behind its contact prefix when its handler stopped after committing.
SharedActorImpactOutcome fish_hit(const PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
                                  ActorHitFamilies& families) {
  // Both refusals here happen before the handler runs, so they are reported with no committed
  // prefix and the fish is not parked for them. A fish that is parked already is refused too,
  // which keeps a second hit from running on top of a half-finished one.
  const std::uint32_t id = hit.target;
  if (!families.fish_custody_holds(context, id) || context.scheduler.is_parked(id)) {
    return wrap(V::Fish, FamilyHitOutcome::blocked({"completed native allocation/task custody"}, false));
  }
  FamilyHitOutcome outcome = families.apply(V::Fish, context, hit);
  // The blocked pointer refers into outcome, so it must be read before outcome is moved into the
  // result. A block without a committed prefix changed nothing that needs holding, and the fish
  // keeps its place in the schedule.
  if (const auto* blocked = outcome.block(); blocked != nullptr && blocked->committed_prefix) {
    context.scheduler.park_native_contact_prefix(context.store, id);
  }
  return wrap(V::Fish, std::move(outcome));
}

// The Main Base's handler in the routing's terms. The frame's tick is the
// stamp the routing hands every hit: the base records it as its last hit.
FamilyHitOutcome main_base_hit_outcome(const PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  namespace mbi = main_base_runtime::impact;
  const mbi::MainBaseParticleHit answer =
      mbi::apply_main_base_particle_hit(context.store, context.fx, context.scheduler, hit, context.stamp);
  // The presence of a death publication becomes the plain death flag. An answer that is neither
  // handled nor blocked drops through to the default outcome at the end.
  if (const auto* handled = std::get_if<mbi::MainBaseHitHandled>(&answer)) {
    return FamilyHitOutcome::applied({handled->checked.filtered_damage_raw, handled->checked.damage_after_buffer_raw,
                                      handled->checked.death_publication.has_value()});
  }
  if (const auto* blocked = std::get_if<mbi::MainBaseImpactBlock>(&answer)) {
    return FamilyHitOutcome::blocked({blocked->debug()}, blocked->committed);
  }
  return {};
}

// A working factory's handler in the routing's terms.
FamilyHitOutcome factory_hit_outcome(const PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  const intro2_type66::Intro2Type66ParticleHit answer =
      intro2_type66::apply_intro2_type66_particle_hit(context.store, context.fx, context.scheduler, hit, context.stamp);
  if (const auto* handled = std::get_if<intro2_type66::Intro2Type66HitHandled>(&answer)) {
    // The factory can handle a hit without a damage check. That still counts as applied, with zero
    // damages and no death, so the routing does not report it as a refusal.
    if (!handled->checked) return FamilyHitOutcome::applied({0, 0, false});
    return FamilyHitOutcome::applied({handled->checked->filtered_damage_raw, handled->checked->damage_after_buffer_raw,
                                      handled->checked->death_publication.has_value()});
  }
  if (const auto* blocked = std::get_if<intro2_type66::Intro2Type66ImpactBlock>(&answer)) {
    return FamilyHitOutcome::blocked({blocked->debug()}, blocked->committed);
  }
  return {};
}

FamilyHitOutcome person_hit_outcome(const PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  namespace oti = ordinary_type9_impact;
  // The publishers go in by address and the stamp as a separate argument, so this handler has a
  // context form of its own instead of the one person_hit_context builds.
  const oti::Type9HitOutcome answer = oti::apply_native_type9_particle_hit(
      {.store = context.store,
       .fx = context.fx,
       .scheduler = context.scheduler,
       .publishers = &context.publishers,
       .feedback = context.player_feedback},
      hit, context.stamp);
  // The filtered damage is optional here while the common report has a plain number, so a missing
  // value is reported as 0. A filtered damage of 0 in the report can thus mean either a real zero
  // or no value.
  if (const auto* applied = std::get_if<oti::Type9HitApplied>(&answer)) {
    return FamilyHitOutcome::applied(
        {applied->filtered_damage_raw.value_or(0), applied->damage_after_buffer_raw, applied->death_registered});
  }
  if (const auto* rejected = std::get_if<oti::Type9HitRejected>(&answer)) {
    return FamilyHitOutcome::blocked({rejected->label}, rejected->committed);
  }
  return {};
}

// Shared by the Type86, Worker and Type123 branches of apply. The routing's stamp is handed over
// under the name tick.
native_type86::impact::PersonHitContext person_hit_context(const PlayingActorHitContext& context) {
  return {.store = context.store,
          .fx = context.fx,
          .scheduler = context.scheduler,
          .notifications = context.notifications,
          .player_feedback = context.player_feedback,
          .tick = context.stamp};
}

// The routing's form of a person's hit.
template <class Owner>
FamilyHitOutcome person_hit_family_outcome(const native_type86::person_impact::PersonImpactOutcome<Owner>& outcome) {
  using Outcome = native_type86::person_impact::PersonImpactOutcome<Owner>;
  // The three person families differ in their Owner type but share this outcome shape, so one
  // template serves them all. The block's reason is turned into text here, while the committed
  // flag is passed on unchanged because parking depends on it.
  if (const auto* applied = std::get_if<typename Outcome::Applied>(&outcome.end)) {
    const auto& damage = applied->report;
    return FamilyHitOutcome::applied(
        {damage.filtered_damage_raw, damage.damage_after_buffer_raw, damage.death_publication.has_value()});
  }
  if (const auto* blocked = outcome.block()) {
    return FamilyHitOutcome::blocked({blocked->reason.debug()}, blocked->committed_prefix);
  }
  return {};
}

// Both parts must hold for a refusal: the particle class uses the static route, and no
// static-route owner claims the entity. Hits of other classes pass whatever the target is. Both
// routings ask this, since the shared one can also be called without the playing one before it.
bool static_route_refused(const entity::Entity& entity, const world_fx::ParticleEntityImpact& hit,
                          const ActorHitFamilies& families) {
  return world_fx::particle_uses_static_route_entity_hit(hit.source_class) &&
         !static_route_target_owned(entity, families);
}

// The hit of a single-type ground creature's variant, or null.
using SingleTypeHit = native_ground_actor::impact::NativeGroundImpactOutcome (*)(const ActorHitContext&,
                                                                                const world_fx::ParticleEntityImpact&);
// A non-null answer makes apply call the handler with the narrower ActorHitContext and convert its
// result in one place. Null tells apply to go on with its other branches, so a variant added here
// must have a handler with exactly this signature.
SingleTypeHit single_type_hit(HitVariant variant) {
  switch (variant) {
    case V::Type18: return apply_shared_type18_particle_hit;
    case V::Type28: return apply_shared_type28_particle_hit;
    case V::Type40: return apply_shared_type40_particle_hit;
    case V::Type56: return apply_shared_type56_particle_hit;
    case V::Type122: return apply_shared_type122_particle_hit;
    case V::Type53: return apply_shared_type53_particle_hit;
    default: return nullptr;
  }
}

}  // namespace

// Hands on the part of the playing context that the shared handlers take; the publishers and
// notifications are left out. The values are matched by position, so their order must follow the
// fields of ActorHitContext.
ActorHitContext actor_hit_context(const PlayingActorHitContext& context) {
  return {context.cache, context.store, context.fx, context.scheduler, context.player_feedback, context.stamp};
}

// Has three kinds of answer. No packet at all gives the empty state, a packet whose origin cannot
// be established gives ProvenanceFailed, and the rest gives DeliveredDamage. The no-packet test
// comes first, so such a hit is not judged by its damage tag.
Provenance damage_provenance(const world_fx::ParticleEntityImpact& hit) {
  if (hit.no_packet != 0) return std::monostate{};
  if (hit.damage_tag == world_fx::ParticleEntityImpact::NO_DAMAGE) return ProvenanceFailed{};
  const damage::DamagePacket packet = hit.packet();
  if (const pd::ParticleClass* row = class_row(hit.source_class)) {
    struct Fixed {
      std::uint32_t routine, data;
      std::int32_t channel, amount;
    };
    // These two impact routines have one fixed packet each. The infection routine must bring
    // channels {6, 0} with amounts {2000, 0}, the cure routine {2, 0} with {1000, 0}. An infection
    // hit with an amount of 1999, or with other impact data, fails at once; it does not go on to
    // the attributed case below. When it matches, source type and source id are both given as 0.
    for (const Fixed fixed : {Fixed{INFECTION_HIT_ROUTINE, INFECTION_HIT_DATA, 6, 2000},
                              Fixed{CURE_HIT_ROUTINE, CURE_HIT_DATA, 2, 1000}}) {
      if (row->impact != fixed.routine) continue;
      const damage::DamagePacket exact{{fixed.channel, 0}, {fixed.amount, 0}};
      if (row->impact_data != fixed.data || packet != exact) return ProvenanceFailed{};
      return DeliveredDamage{exact, 0, 0};
    }
  }
  // Any other class names its source: attributed, with the source's type.
  const bool attributed = (hit.damage_tag & 1) != 0;
  // Bit 0 of the flags says whether the source type is present, and bits 8 to 15 hold it. Flags of
  // 0x0901 have bit 0 set and give 0x0901 >> 8 = 9, so the source type is 9. Flags of 0x0900 fail
  // even though the same number is there, and so does a hit whose damage tag has its low bit
  // clear.
  const bool source_type_known = (hit.flags & 1) != 0;
  if (!attributed || !source_type_known) return ProvenanceFailed{};
  return DeliveredDamage{packet, static_cast<std::uint8_t>(hit.flags >> 8), hit.owner_id};
}

// Decides by the impact routine in the class's row and not by the class number, so classes that
// share a routine get the same style. An unknown class gives None, the same as a class with some
// other routine.
ModelSwitchStyle model_switch_style(std::uint8_t particle_class) {
  const pd::ParticleClass* row = class_row(particle_class);
  if (row == nullptr) return ModelSwitchStyle::None;
  if (row->impact == INFECTION_HIT_ROUTINE) return ModelSwitchStyle::Infected;
  if (row->impact == CURE_HIT_ROUTINE) return ModelSwitchStyle::HitModel;
  return ModelSwitchStyle::None;
}

// The shared routing uses this to report a cure that no family claims, where another unclaimed hit
// yields no outcome.
bool is_cure_class(std::uint8_t particle_class) {
  const pd::ParticleClass* row = class_row(particle_class);
  return row != nullptr && row->impact == CURE_HIT_ROUTINE;
}

// The index is not checked, so the variant must be a real enumerator below HIT_VARIANT_COUNT.
std::string_view hit_variant_name(HitVariant variant) { return kHitVariantNames[static_cast<unsigned>(variant)]; }

// For a possessed actor, holding a bool is what counts, not its value. A hit that was applied
// without releasing the actor holds false and still answers true here.
bool SharedActorImpactOutcome::applied() const {
  return std::visit(qel_core::Overloaded{
                        [](std::uint32_t) { return false; },
                        [](const FamilyHitOutcome& outcome) { return outcome.is_applied(); },
                        [](const PossessedHitOutcome& outcome) { return std::holds_alternative<bool>(outcome); },
                    },
                    payload);
}

// Gives texts such as "UnsupportedCuredTarget(45)" for a bare type, or "Possessed(Applied(false))"
// for a possessed actor that was hit and not released.
std::string SharedActorImpactOutcome::diagnostic() const {
  const std::string_view name = hit_variant_name(variant);
  return std::visit(qel_core::Overloaded{
                        [&](std::uint32_t type) { return fmt::format("{}({})", name, type); },
                        [&](const FamilyHitOutcome& outcome) { return fmt::format("{}({})", name, family_text(outcome)); },
                        [&](const PossessedHitOutcome& outcome) {
                          if (const bool* released = std::get_if<bool>(&outcome)) {
                            return fmt::format("{}(Applied({}))", name, yes_no(*released));
                          }
                          return fmt::format("{}(Blocked({}))", name, std::get<PossessedContactBlock>(outcome).text);
                        },
                    },
                    payload);
}

// Amounts on channels 1 and 2 count towards the push; amounts on other channels are left out.
// Channels {1, 6} with amounts {300, 2000} give 300, or 2400 on the static route.
std::int32_t impact_strength(const damage::DamagePacket& packet, bool static_route) {
  // Summed in 64 bits because two large amounts, and then the factor of 8, can pass the 32-bit
  // range. Two amounts of 2000000000 add up to 4000000000, which the clamp at the end brings down
  // to 2147483647 instead of letting it wrap.
  std::int64_t strength = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (packet.channels[i] == 1 || packet.channels[i] == 2) strength += packet.amounts_raw[i];
  }
  if (static_route) strength *= 8;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(strength, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Needs every requested bit to be known. With a mask of two bits, one known bit is not enough.
bool state_bits_known(const entity::Entity& actor, std::uint32_t bits) {
  return (actor.state_flags.known_mask & bits) == bits;
}

// An unknown bit reads as clear, whatever the value word holds. A caller for whom unknown and
// clear differ must ask state_bits_known first, as knock_back_reacting_actor does.
bool state_bit_set(const entity::Entity& actor, std::uint32_t bit) {
  return (actor.state_flags.value & actor.state_flags.known_mask & bit) != 0;
}

// Packs two state bits into a number from 0 to 3: dying adds 1 and a shown hit model adds 2, so an
// actor with both gets 3. Unknown bits count as clear and add nothing.
unsigned accepted_hit_state_slot(const entity::Entity& actor) {
  return (state_bit_set(actor, HIT_DYING_BIT) ? 1u : 0u) + (state_bit_set(actor, HIT_MODEL_SHOWN_BIT) ? 2u : 0u);
}

// Applies to delivered damage alone. A hit without a packet, or one whose origin failed, answers
// false here, so callers have to deal with those cases themselves. An unknown ownership bit also
// gives false.
bool refused_as_peers(const Provenance& provenance, const entity::Entity& actor) {
  return std::holds_alternative<DeliveredDamage>(provenance) &&
         state_bit_set(actor, impact_reaction::IMPACT_PEER_OWNED_BIT);
}

// Turns a missing actor into a program stop, so handlers can use a reference without testing it at
// each step. The reference is good for as long as the store keeps the entity in place.
entity::Entity& struck_actor(entity::EntityManager& store, std::uint32_t id) {
  entity::Entity* actor = store.find_entity(id);
  if (actor == nullptr) qel_core::fatal_stop("the struck actor must stay in the store for its whole hit");
  return *actor;
}

// Follows the same rule as fish_hit: the actor is held behind its contact prefix when the refusal
// came after something was committed, and left in its normal schedule otherwise.
void park_committed_refusal(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                            entity::EntityManager& store, std::uint32_t id, bool committed) {
  if (committed) scheduler.park_native_contact_prefix(store, id);
}

// The hit's stamp becomes the feedback value. Source type and id come from damage_provenance, so
// for the two fixed infection and cure packets both are 0.
live_actor_checked_damage::LiveActorDamageRequest hit_damage_request(
    player_feedback::PlayerFeedbackRecord* player_feedback, std::uint32_t stamp, const DeliveredDamage& damage,
    std::uint32_t target) {
  return {.player_feedback = player_feedback,
          .feedback_value = stamp,
          .packet = damage.packet,
          .source_type = damage.source_type,
          .source_id = damage.source_id,
          .target_id = target};
}

// The variant holds either a reason why there is no follow-up or the capability to emit it. A
// reason is returned as it is and nothing is emitted; an empty result means the follow-up went
// out. The returned view does not own its text, so the text must outlive the caller's use of it.
std::optional<std::string_view> emit_accepted_hit_follow_up(
    world_fx::WorldFx& fx, const std::variant<std::string_view, world_fx::PrimaryHitCapability>& follow_up) {
  if (const auto* missing = std::get_if<std::string_view>(&follow_up)) return *missing;
  fx.emit_primary_hit_capability_follow_up_raw(std::get<world_fx::PrimaryHitCapability>(follow_up));
  return std::nullopt;
}

// Returns the reason why the knock-back could not be completed, or nothing on success. An actor
// that is known not to react is no error: it goes on with flags of 0.
std::optional<std::string_view> knock_back_reacting_actor(entity::Entity& actor, std::int32_t strength,
                                                          const std::array<std::int16_t, 3>& direction,
                                                          world_fx::WorldFx& fx) {
  if (!state_bits_known(actor, impact_reaction::IMPACT_REACTS_BIT)) return "state bits";
  std::uint32_t flags = 0;
  if (state_bit_set(actor, impact_reaction::IMPACT_REACTS_BIT)) {
    // The suppressed bit matters just for an actor that reacts, so its being unknown is a reason
    // to stop in this case alone. Once both bits are known, the flags can be taken straight from
    // the value word.
    if (!state_bits_known(actor, impact_reaction::IMPACT_SUPPRESSED_BIT)) return "state bits";
    flags = actor.state_flags.value & (impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT);
  }
  const KnockBack knocked = knock_back_actor(actor, flags, strength, direction, fx);
  if (knocked.zero_mass) return impact_reaction::ZERO_IMPACT_MASS_TEXT;
  // Ownership is looked at after the reaction, and then just if one was applied. By now the
  // actor's velocity, heading and attitude have been rewritten, so a text returned from here
  // follows a change, while the two state-bit returns above leave the actor untouched.
  if (knocked.applied) {
    if (!state_bits_known(actor, impact_reaction::IMPACT_PEER_OWNED_BIT)) return "state bits";
    if (state_bit_set(actor, impact_reaction::IMPACT_PEER_OWNED_BIT)) return "network impact";
  }
  return std::nullopt;
}

// Works on a copy of the actor's motion in integer form, lets the reaction change that copy, and
// then converts it back. The mass is read but not written back.
KnockBack knock_back_actor(entity::Entity& actor, std::uint32_t reaction_flags, std::int32_t strength,
                           const std::array<std::int16_t, 3>& direction, world_fx::WorldFx& fx) {
  // The attitude word carries two angles: pitch in the low 16 bits and roll in the high 16. An
  // attitude of 0x00400010 splits into pitch 0x0010 and roll 0x0040.
  impact_reaction::ImpactReactionBody body{
      .flags = reaction_flags,
      .mass = actor.mass,
      .velocity_raw = entity::raw_velocity(actor),
      .heading = hover::heading_word_from_radians(actor.heading),
      .pitch = static_cast<std::uint16_t>(actor.attitude),
      .roll = static_cast<std::uint16_t>(actor.attitude >> 16),
  };
  const auto reaction =
      impact_reaction::apply_impact_reaction(body, actor.id, strength, impact_reaction::pack_impact_direction(direction), fx);
  // Returning before the write-back leaves the actor's motion exactly as it was.
  if (!reaction) return {.zero_mass = true};
  // Raw velocity counts in steps of 1/256, so a raw 384 becomes 1.5. The write-back also runs when
  // the reaction was not an applied one, so the velocity then still passes through its raw form
  // and the heading through its 16-bit word.
  for (std::size_t i = 0; i < 3; ++i) actor.velocity[i] = static_cast<float>(body.velocity_raw[i]) * (1.0f / 256.0f);
  actor.heading = hover::radians_from_heading_word(body.heading);
  // Roll is widened to 32 unsigned bits before the shift. As a 16-bit value it would be promoted
  // to a signed int, and a roll of 0x8000 or more would be shifted into the sign bit.
  actor.attitude = std::uint32_t{body.pitch} | std::uint32_t{body.roll} << 16;
  return {.applied = std::holds_alternative<impact_reaction::AppliedImpactReaction>(*reaction)};
}

bool ShippedActorHitFamilies::holds_runtime(HitRuntime runtime, const entity::Entity& e) const {
  // The switch has no default, so a compiler with switch warnings on can point out a runtime added
  // to the enum without a case here. A value that matches no case reaches the final return and
  // counts as not held.
  switch (runtime) {
    case R::Fish:
      return shared_fish::carries_fish_record(e);
    case R::NativeFlyer:
      return e.flyer_body.has_value();
    case R::PortableRadar:
      return e.portable_radar.has_value();
    case R::Type10Family:
      // Both levels are needed: a body that is present but has no runtime yet does not make the
      // entity a member of this family.
      return e.type10_body && e.type10_body->runtime.has_value();
    case R::Type13:
      // A gunner published under its allocation handle.
      return e.intro2_type13 && e.intro2_type13->allocation.has_value();
    case R::GunTurret:
      return e.gun_turret.has_value();
    case R::Type30:
      return e.type30_runtime.has_value();
    case R::Type8Worker:
      // Either record is enough, unlike the two-level test of the type 10 family.
      return e.intro2_worker.has_value() || e.intro2_type8_runtime.has_value();
    case R::Type9:
      // Any one of the three records makes the entity a type 9 runtime holder.
      return e.type9_native_receipt.has_value() || e.type9_body.has_value() || e.intro2_type9_birth.has_value();
    case R::Type17:
      return e.intro2_type17_allocation.has_value();
    case R::WorkingFactory:
      return e.type66_allocation.has_value();
    case R::Type47Construction:
      return e.native_type47_construction.has_value();
    case R::MainBase:
      return e.main_base_runtime.has_value();
    case R::Type18:
      return e.type18_runtime.has_value();
    case R::Type28:
      return e.type28_runtime.has_value();
    case R::Type38Family:
      return e.type38_allocation.has_value();
    case R::Type40:
      return e.type40_runtime.has_value();
    case R::Type56:
      return e.type56_runtime.has_value();
    case R::Type122:
      return e.type122_runtime.has_value();
    case R::Type53:
      return e.type53_runtime.has_value();
    case R::Type76Family:
      return e.type76_runtime.has_value();
    case R::Type12Family:
      return e.type12_runtime.has_value();
    case R::Type31Family:
      return e.type31_runtime.has_value();
    case R::RollingBoulder:
      return e.rolling_boulder.has_value();
    case R::Type43:
      return e.type43_runtime.has_value();
    case R::Type16:
      return e.intro2_type16.has_value();
    case R::Type58:
      return e.intro2_type58.has_value();
    case R::Type94:
      return e.intro2_type94.has_value();
    case R::Type26:
      return e.type26_runtime.has_value();
    case R::Type86Person:
      return e.type86_runtime.has_value();
    case R::Type123Person:
      return e.type123_runtime.has_value();
  }
  return false;
}

// Picks the handler from the variant and assumes the caller has already matched the entity's type
// and runtime. The branches differ in the context they pass and in how the answer is converted:
// some handlers return a FamilyHitOutcome directly, others need the adapter for their own result
// type.
FamilyHitOutcome ShippedActorHitFamilies::apply(HitVariant variant, const PlayingActorHitContext& context,
                                                const world_fx::ParticleEntityImpact& hit) {
  if (variant == V::MainBase) return main_base_hit_outcome(context, hit);
  if (variant == V::Factory) return factory_hit_outcome(context, hit);
  if (variant == V::Peasant) return person_hit_outcome(context, hit);
  if (variant == V::Fish) return shared_fish::impact::apply(context, hit);
  if (const auto single = single_type_hit(variant)) {
    return native_ground_actor::impact::family_hit_outcome(single(actor_hit_context(context), hit));
  }
  if (variant == V::Spider) {
    return native_ground_actor::impact::family_hit_outcome(apply_shared_type17_particle_hit(actor_hit_context(context), hit));
  }
  if (variant == V::Type26) {
    return native_ground_actor::impact::family_hit_outcome(
        intro2_type26_defecate_morbex::impact::apply_intro2_type26_particle_hit(actor_hit_context(context), hit));
  }
  if (variant == V::Type38Family) {
    return native_ground_actor::impact::family_hit_outcome(
        native_type38::impact::apply_playing_type38_family_particle_hit(context, hit));
  }
  if (variant == V::Type12Family) {
    return native_ground_actor::impact::family_hit_outcome(
        native_type12::impact::apply_playing_type12_family_particle_hit(context, hit));
  }
  if (variant == V::Type31Family) {
    return native_ground_actor::impact::family_hit_outcome(
        native_type31::impact::apply_type31_family_particle_hit(context, hit));
  }
  if (variant == V::Type30) {
    return native_ground_actor::impact::family_hit_outcome(apply_type30_family_hit(actor_hit_context(context), hit));
  }
  if (variant == V::Type76Family) {
    return native_ground_actor::impact::family_hit_outcome(apply_type76_family_hit(actor_hit_context(context), hit));
  }
  if (variant == V::Type43) {
    return family_hit_outcome(native_type43::impact::apply_playing_type43_particle_hit(context, hit));
  }
  if (variant == V::Insect) {
    // The variant form comes by the playing routing's own entry, a gunner by the shared handler's.
    type47::ShippedType47HitServices services;
    // Two routes arrive with this same variant: the playing routing for type 71 and the shared
    // table for type 47. The entity's type is read again to tell them apart, and a target that is
    // no longer in the store goes to the shared handler.
    const entity::Entity* gunner = context.store.find_entity(hit.target);
    if (gunner != nullptr && gunner->entity_type == 71) {
      return family_hit_outcome(apply_playing_type47_particle_hit(context, hit, services));
    }
    return family_hit_outcome(apply_shared_type47_particle_hit(actor_hit_context(context), hit, services));
  }
  if (variant == V::Class0) return class0_impact::apply_shipped_class0_particle_hit(context, hit);
  if (variant == V::RollingBoulder) return rolling_boulder::impact::apply_rolling_boulder_particle_hit(context, hit);
  if (variant == V::PortableRadar) {
    return portable_radar::impact::apply_playing_portable_radar_particle_hit(context, hit);
  }
  if (variant == V::GunTurret) {
    return intro2_gun_turret::turret_hit_family_outcome(intro2_gun_turret::apply_intro2_gun_turret_particle_hit(context, hit));
  }
  if (variant == V::Type10) {
    return family_hit_outcome(intro2_type10::apply_playing_type10_family_particle_hit(context, hit));
  }
  if (variant == V::Type16) {
    return family_hit_outcome(intro2_type16::apply_playing_type16_family_particle_hit(context, hit));
  }
  if (variant == V::Type58) return intro2_type58::apply_playing_type58_particle_hit(context, hit);
  if (variant == V::Type94) {
    // This handler takes the walker context of the type 16 family, built from the playing context
    // for this one hit.
    return family_hit_outcome(intro2_type94::impact::apply_intro2_type94_particle_hit(
        intro2_type16::impact::walker_hit_context(context), hit));
  }
  if (variant == V::Type86) {
    return person_hit_family_outcome(native_type86::impact::apply_native_type86_particle_hit(person_hit_context(context), hit));
  }
  if (variant == V::Worker) {
    return person_hit_family_outcome(intro2_type8::apply_intro2_type8_particle_hit(person_hit_context(context), hit));
  }
  if (variant == V::Type123) {
    return person_hit_family_outcome(
        native_type123::impact::apply_native_type123_particle_hit(person_hit_context(context), hit));
  }
  if (variant == V::Type13) return intro2_type13::type13_hit_family_outcome(intro2_type13::apply_particle_hit(context, hit));
  if (variant == V::Flyer) {
    namespace impact = intro2_flyers::intro2_flyer_impact;
    return impact::flyer_hit_family_outcome(impact::apply_playing_native_flyer_particle_hit(context, hit));
  }
  if (variant == V::NativeWeapon) {
    // The services are bound to the struck entity's id, so they are built anew for each hit and
    // not kept.
    ShippedEntityWeaponHitServices services(hit.target);
    return family_hit_outcome(apply_native_weapon_particle_hit(context, hit, services));
  }
  // The unsupported-target and possessed variants carry no family's hit.
  return {};
}

// Kept apart from apply because its answer has another shape: a bool telling whether the actor was
// released, or the text of a block.
PossessedHitOutcome ShippedActorHitFamilies::apply_possessed(const PlayingActorHitContext& context,
                                                             const world_fx::ParticleEntityImpact& hit) {
  ShippedPossessedBodyServices services;
  return apply_possessed_craft_particle_hit(context, hit, services);
}

ActorHitFamilies& shipped_actor_hit_families() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static ShippedActorHitFamilies families;
  return families;
}

// For all types but 9, a listed type is not enough: the entity must also hold the row's runtime.
// An entity of type 40 without its type 40 runtime is not owned, and a static-route hit on it is
// refused.
bool static_route_target_owned(const entity::Entity& entity, const ActorHitFamilies& families) {
  if (entity.entity_type == 9) return true;
  const RouteRow* row = row_of(static_route_rows(), entity.entity_type);
  return row != nullptr && families.holds_runtime(row->runtime, entity);
}

// The order of the tests decides who answers when several would fit. Every branch returns straight
// after its handler, so the entity pointer is not read again once a handler may have changed the
// store. An empty result means that the target is missing or that no route claimed the hit.
std::optional<SharedActorImpactOutcome> apply_playing_actor_particle_hit(const PlayingActorHitContext& context,
                                                                         const world_fx::ParticleEntityImpact& hit,
                                                                         ActorHitFamilies& families) {
  const entity::Entity* entity = context.store.find_entity(hit.target);
  if (entity == nullptr) return std::nullopt;
  // Stands before the static-route test, so an entity carrying a weapon record is not refused for
  // being absent from the static-route table.
  if (entity->entity_weapon.has_value()) return wrap(V::NativeWeapon, families.apply(V::NativeWeapon, context, hit));
  if (static_route_refused(*entity, hit, families)) {
    return unsupported(V::UnsupportedStaticRouteTarget, entity->entity_type);
  }
  // Possession outranks the family tables: a possessed actor's hit goes to the possessed handler
  // even if its type and runtime match a row below. The static-route refusal still comes first.
  if (context.scheduler.possession && context.scheduler.possession->possessed_entity_id == hit.target) {
    return SharedActorImpactOutcome{V::Possessed, families.apply_possessed(context, hit)};
  }
  // A type that matches without its runtime does not end the search. Take type 43 without its
  // runtime: if none of the tests below fits, the shared routing has no row for 43 either, so the
  // result is empty, or UnsupportedCuredTarget(43) for a cure class.
  if (const RouteRow* row = row_of(playing_route_rows(), entity->entity_type);
      row != nullptr && families.holds_runtime(row->runtime, *entity)) {
    if (row->variant == V::Fish) return fish_hit(context, hit, families);
    return wrap(row->variant, families.apply(row->variant, context, hit));
  }
  // This route and the boulder's go by the runtime alone, with no test of the entity type. They
  // come after the table, so a matching row wins over them.
  if (families.holds_runtime(R::GunTurret, *entity)) return wrap(V::GunTurret, families.apply(V::GunTurret, context, hit));
  if (families.holds_runtime(R::RollingBoulder, *entity)) {
    return wrap(V::RollingBoulder, families.apply(V::RollingBoulder, context, hit));
  }
  // Type 47 holds the same runtime but is left to the shared table; the type test keeps this
  // branch to type 71.
  if (entity->entity_type == 71 && families.holds_runtime(R::Type47Construction, *entity)) {
    return wrap(V::Insect, families.apply(V::Insect, context, hit));
  }
  // Membership is decided by the struck id being a key in the store's class0_runtimes, not by a
  // field of the entity, so this test does not go through holds_runtime.
  if (context.store.class0_runtimes.contains(hit.target)) return wrap(V::Class0, families.apply(V::Class0, context, hit));
  return apply_shared_actor_particle_hit(context, hit, families);
}

std::optional<SharedActorImpactOutcome> apply_shared_actor_particle_hit(const PlayingActorHitContext& context,
                                                                        const world_fx::ParticleEntityImpact& hit,
                                                                        ActorHitFamilies& families) {
  const entity::Entity* entity = context.store.find_entity(hit.target);
  if (entity == nullptr) return std::nullopt;
  if (static_route_refused(*entity, hit, families)) {
    return unsupported(V::UnsupportedStaticRouteTarget, entity->entity_type);
  }
  // Same pairing of type and runtime as in the playing routing, but over the shared table. Fish
  // again take the detour through fish_hit, so their custody checks and parking apply whichever
  // table names them.
  if (const RouteRow* row = row_of(shared_route_rows(), entity->entity_type);
      row != nullptr && families.holds_runtime(row->runtime, *entity)) {
    if (row->variant == V::Fish) return fish_hit(context, hit, families);
    return wrap(row->variant, families.apply(row->variant, context, hit));
  }
  // A cure that reaches a target without a route is reported as an explicit refusal with the
  // entity's type. Other hits end in an empty result, which offer passes on as a default answer.
  if (is_cure_class(hit.source_class)) return unsupported(V::UnsupportedCuredTarget, entity->entity_type);
  return std::nullopt;
}

playing_hits::HitAnswer PlayingActorHitRules::offer(playing_hits::HitStep step,
                                                    const world_fx::ParticleEntityImpact& hit,
                                                    const std::optional<world_fx::DamageDeliveryRecord>& record) {
  using Kind = playing_hits::HitAnswer::Kind;
  // The cleansing vehicle has a step of its own, ahead of the actor routing here. When it has
  // nothing to do with the hit, the same step is handed on to the inner rules, so they still get
  // their turn.
  if (step == playing_hits::HitStep::CleansingVehicle) {
    const FamilyHitOutcome vehicle = cleansing_vehicle::impact::apply_cleansing_vehicle_particle_hit(context_, hit);
    if (std::holds_alternative<FamilyHitOutcome::NotApplicable>(vehicle.end)) return inner_.offer(step, hit, record);
    // A refused hit is told whatever the verbose setting.
    if (const auto* blocked = vehicle.block()) return {Kind::Blocked, blocked->reason.text};
    return {Kind::Taken, verbose_ ? family_text(vehicle) : std::string()};
  }
  // Steps other than the two handled here go to the inner rules unchanged, together with the
  // delivery record, which is not used for the playing-actor step.
  if (step != playing_hits::HitStep::PlayingActor) return inner_.offer(step, hit, record);
  // Only a verbose run tells of a change of behaviour: the others skip the look-up.
  const entity_behavior::BehaviorProgram* before = verbose_ ? program_of(context_.store, hit.target) : nullptr;
  const std::optional<SharedActorImpactOutcome> outcome = apply_playing_actor_particle_hit(context_, hit, families_);
  if (!outcome) return {};
  // In a quiet run a refused actor hit is still answered as Blocked, but with an empty text. The
  // diagnostic is not built at all in that case.
  if (!verbose_) return {outcome->applied() ? Kind::Taken : Kind::Blocked, std::string()};
  std::string text = outcome->diagnostic();
  // A hit that turns the actor to another behaviour says which.
  if (const entity_behavior::BehaviorProgram* after = program_of(context_.store, hit.target);
      after != nullptr && after != before) {
    // Reached when the actor still runs a program after the hit and it is a different object from
    // the one before. An actor that has gone, or that lost its program, adds nothing; one that had
    // none before and has one now is reported.
    text += fmt::format("; now class {} \"{}\"", unsigned{after->class_id}, after->name);
  }
  return {outcome->applied() ? Kind::Taken : Kind::Blocked, std::move(text)};
}

}  // namespace qel_game::shared_actor_impact
