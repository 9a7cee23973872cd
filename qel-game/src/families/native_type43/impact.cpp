#include "qel_game/families/native_type43/impact.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/debug_form.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type43::impact {

namespace {

namespace sai = shared_actor_impact;
namespace ngi = native_ground_actor::impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
namespace sched = specialized_actor_task_production;
using Kind = Type43ImpactBlock::Kind;
using Outcome = Type43ImpactOutcome;
constexpr auto T43_FAMILY = sched::SpecializedActorTaskFamily::NativeType43;

// The first entity of the id that is a type-43 actor of its own block.
const Entity* struck_type43(const EntityManager& store, std::uint32_t id) {
  for (const Entity& e : store.entities()) {
    if (e.id == id && e.entity_type == TYPE43.entity_type && e.type43_runtime.has_value()) return &e;
  }
  return nullptr;
}

// The hit's knock-back would push an actor a peer owns: it reacts, is not
// suppressed and has a mass to push.
bool knocks_back_peers_actor(const sai::Provenance& provenance, const Entity& e) {
  using namespace impact_reaction;
  return std::holds_alternative<sai::DeliveredDamage>(provenance) &&
         sai::state_bits_known(e, IMPACT_REACTS_BIT | IMPACT_SUPPRESSED_BIT | IMPACT_PEER_OWNED_BIT) &&
         sai::state_bit_set(e, IMPACT_REACTS_BIT) && !sai::state_bit_set(e, IMPACT_SUPPRESSED_BIT) &&
         sai::state_bit_set(e, IMPACT_PEER_OWNED_BIT) && e.mass != 0;
}

// A parked owner, or one waiting on its blocked prefix, would turn every hit
// away, and with it the reselection that is the actor's way out: a fresh
// owner of the actor takes its place first, when the actor still gives one.
void adopt_over_waiting_owner(const sai::PlayingActorHitContext& c, std::uint32_t id) {
  const auto fresh = [&] { return fresh_owner(c.store, id); };
  ngi::adopt_over_park(c.scheduler, id, "type-43", fresh,
                       [&](Type43Owner owner) { c.scheduler.register_type43(std::move(owner)); });
  for (sched::SpecializedActorTaskOwner& owner : c.scheduler.owners) {
    Type43Owner* record = owner.get_if<T43_FAMILY>();
    if (record == nullptr || record->entity_id != id || !record->blocked_prefix) continue;
    if (const auto adopted = fresh()) {
      *record = *adopted;
      if (qel_core::verbose()) fmt::print(stderr, "Entity {}: type-43 owner adopted again over its blocked prefix\n", id);
    }
  }
}

// The custody of an actor whose class-49 terminal hit has not finished.
std::optional<std::string_view> custody_refusal(const sai::PlayingActorHitContext& c, std::uint32_t id) {
  if (class49_death::finished_terminal_hit_authenticates(c.store, id)) return std::nullopt;
  adopt_over_waiting_owner(c, id);
  if (c.scheduler.type43_has_pending_prefix(id) || sai::struck_actor(c.store, id).class49_receipt.has_value()) {
    return "pending actor prefix";
  }
  if (!c.scheduler.type43_completed_owner(c.store, id)) return "completed actor custody";
  return std::nullopt;
}

class Type43Hit {
 public:
  Type43Hit(const sai::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit)
      : c_(context), hit_(hit), id_(hit.target) {}

  Outcome run() {
    if (struck_type43(c_.store, id_) == nullptr) return {};
    const sai::Provenance provenance = sai::damage_provenance(hit_);
    if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return runtime("particle provenance");
    if (c_.store.type_metadata.size() <= TYPE43.entity_type) return runtime("metadata");
    const EntityTypeRuntimeMetadata row = std::as_const(c_.store.type_metadata)[TYPE43.entity_type];
    if (!native::authenticate_row_metadata(false, row)) return runtime("metadata");
    if (!manager_allocation_authenticates(c_.store, id_)) return runtime("native allocation");
    if (const auto refusal = custody_refusal(c_, id_)) return runtime(*refusal);
    // A peer applies the hits that push its own actors: refused before any change.
    if (knocks_back_peers_actor(provenance, sai::struck_actor(c_.store, id_))) return runtime("network impact");

    const sai::ModelSwitchStyle style = sai::model_switch_style(hit_.source_class);
    if (!ngi::switch_model_or_stamp(c_.fx, c_.store, id_, c_.stamp, style,
                                    [&] { return ngi::switch_actor_model(c_.store, id_, style); })) {
      return runtime("model-switch prefix");
    }
    committed_ = true;
    if (auto refused = react(row, style)) return block(std::move(*refused));

    const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
    if (delivered == nullptr) return Outcome::applied({});
    if (const auto stopped = sai::knock_back_reacting_actor(sai::struck_actor(c_.store, id_),
                                                            sai::impact_strength(delivered->packet, false),
                                                            hit_.velocity_raw, c_.fx)) {
      return runtime(*stopped);
    }
    lacd::LiveActorDamageRequest request = sai::hit_damage_request(c_.player_feedback, c_.stamp, *delivered, id_);
    dc::DeathPublishers* publishers = &c_.publishers;
    auto damaged = lacd::apply_live_actor_checked_damage(c_.store, c_.fx, request,
                                                         dc::StandardExplodingContinuation{{publishers, id_}});
    if (!damaged) {
      dying_ = damaged.error().death_publication.has_value();
      return block({.kind = Kind::Damage, .damage = dc::checked_damage_stop_text(damaged.error())});
    }
    dying_ = damaged->death_publication.has_value();
    const sai::HitReport report{damaged->filtered_damage_raw, damaged->damage_after_buffer_raw, dying_};
    if (report.filtered_damage_raw != 0 && style == sai::ModelSwitchStyle::None) {
      if (const auto missing =
              ngi::present_accepted_hit(c_.cache, c_.fx, sai::struck_actor(c_.store, id_))) {
        return runtime(*missing);
      }
    }
    return Outcome::applied(report);
  }

 private:
  // What the actor's style makes of the hit: nothing, or a reselection back
  // into the acquiring behaviour under a fresh owner.
  std::optional<Type43ImpactBlock> react(const EntityTypeRuntimeMetadata& row, sai::ModelSwitchStyle style) {
    Entity& e = sai::struck_actor(c_.store, id_);
    const auto* context = e.behavior_context.known_value();
    if (context == nullptr || !context->has_value()) return Type43ImpactBlock::of_runtime("current style");
    const entity_behavior::BehaviorStyle* active = (*context)->active_style.audited();
    const auto policy =
        callback_policy(active != nullptr, active != nullptr ? active->frame_address : 0, static_cast<std::uint8_t>(style));
    if (!policy) return Type43ImpactBlock::of_runtime("unaudited style hit slot");
    using PK = entity_behavior::ImpactCallbackPolicy::Kind;
    if (policy->kind == PK::None) return std::nullopt;
    if (policy->kind != PK::ReselectBehavior) return Type43ImpactBlock{.kind = Kind::Callback, .callback = *policy};
    if (const auto reselected = native::reselect_acquiring(e, row, c_.fx.random); !reselected) {
      if (auto owner = adopt_blocked_prefix(c_.store, id_)) c_.scheduler.register_type43(std::move(*owner));
      return behavior(Type43Block::constructor(reselected.error()));
    }
    auto owner = adopt(c_.store, id_);
    if (!owner) return behavior(std::move(owner.error()));
    c_.scheduler.register_type43(std::move(*owner));
    return std::nullopt;
  }

  static Type43ImpactBlock behavior(Type43Block block) { return {.kind = Kind::Behavior, .behavior = std::move(block)}; }

  Outcome runtime(std::string_view text) { return block(Type43ImpactBlock::of_runtime(text)); }

  // A refusal after the hit's first change parks the actor's owner behind a
  // contact prefix, or leaves a blocked-prefix owner in its place; the owner
  // of an actor whose death the hit published goes on to play the death.
  Outcome block(Type43ImpactBlock reason) {
    if (committed_ && !dying_) {
      if (!c_.scheduler.park_native_contact_prefix(c_.store, id_)) {
        if (auto owner = adopt_blocked_prefix(c_.store, id_)) c_.scheduler.register_type43(std::move(*owner));
      }
      if (qel_core::verbose()) fmt::print(stderr, "Entity {}: type-43 hit parked: {}\n", id_, reason.debug());
    }
    return Outcome::blocked(std::move(reason), committed_);
  }

  const sai::PlayingActorHitContext& c_;
  const world_fx::ParticleEntityImpact& hit_;
  std::uint32_t id_;
  bool committed_ = false;
  bool dying_ = false;  // checked damage published the actor's death
};

}  // namespace

std::string Type43ImpactBlock::debug() const {
  switch (kind) {
    case Kind::Runtime:
      return fmt::format("Runtime({})", qel_core::debug_quoted(runtime));
    case Kind::Callback:
      return fmt::format("Callback(0x{:X})", callback.address);
    case Kind::Damage:
      return fmt::format("Damage({})", damage);
    case Kind::Behavior:
      return fmt::format("Behavior({})", behavior ? debug_text(*behavior) : std::string());
  }
  return {};
}

Type43ImpactOutcome apply_playing_type43_particle_hit(const sai::PlayingActorHitContext& context,
                                                      const world_fx::ParticleEntityImpact& hit) {
  return Type43Hit(context, hit).run();
}

}  // namespace qel_game::native_type43::impact
