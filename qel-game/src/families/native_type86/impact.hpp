#pragma once

// A person's standard death and a particle's hit on a person, written once
// for the two person families. The death: the person turns into an
// Exploding Person, its death sound plays, the exploding task replaces its
// tasks and its scheduler owner is adopted again; every check that can
// refuse runs before the person is marked dying, so a refused death leaves
// the person as it was. The hit: its provenance, the scheduler's custody,
// the model switch or last-hit tick, a new root where the person's style
// asks for one, the knock-back, checked damage (whose death is the standard
// one) and the accepted-hit sound.
//
// A family hands in (`Family`): its owner (`Owner`), the cargo hooks of
// `cargo.hpp` (`authenticates`, `runtime`, `adopt`, `metadata`), and
//   static std::expected<void, Type86Block> person_type(const Entity&);
//   static std::expected<void, Type86Block> validate_type(const Entity&, const EntityTypeRuntimeMetadata&);

#include <fmt/format.h>

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/intro2_type8/exploding_task.hpp"
#include "qel_game/families/native_type86/cargo.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_type86::person_impact {

// A standard death's result: the owner it adopted again (none when the
// person was already dying or is a peer's), and whether it is dying now.
template <class Owner>
struct LiveActorDeathResult {
  std::optional<Owner> owner;
  bool dying = false;
};

inline constexpr std::uint32_t EXPLODING_PERSON_CLASS = 14;

template <class Family>
std::expected<LiveActorDeathResult<typename Family::Owner>, Type86Block> run_standard_death(
    entity::EntityManager& store, std::uint32_t id, world_fx::WorldFx& world_fx) {
  using Result = LiveActorDeathResult<typename Family::Owner>;
  const auto refuse = [](std::string_view text) { return std::unexpected(Type86Block::runtime(text)); };
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr) return refuse("entity");
  if (auto typed = Family::person_type(*found); !typed) return std::unexpected(typed.error());
  const entity::EntityTypeRuntimeMetadata* row = Family::metadata(store, *found);
  if (row == nullptr) return refuse("metadata");
  const entity::EntityTypeRuntimeMetadata metadata = *row;
  if (auto valid = Family::validate_type(*found, metadata); !valid) return std::unexpected(valid.error());
  if (person_cargo::leased_person<Family>(store, id) == nullptr) return refuse("native allocation");
  entity::Entity& e = *found;
  const std::uint32_t known = e.state_flags.known_mask;
  if ((known & person_cargo::REMOTE_BIT) == 0) return refuse("remote owner");
  if ((e.state_flags.value & person_cargo::REMOTE_BIT) != 0) return Result{std::nullopt, false};
  if ((known & person_cargo::DYING_BIT) == 0) return refuse("dying bit");
  if ((e.state_flags.value & person_cargo::DYING_BIT) != 0) return Result{std::nullopt, true};

  // What could refuse the death is settled before the person is marked.
  const auto* held = e.behavior_context.known_value();
  if (held == nullptr || !held->has_value()) return refuse("death context");
  const entity_behavior::BehaviorStyle* style = (**held).active_style.audited();
  if (style != nullptr && style->death_callback_address) return refuse("death style callback");
  if (e.checked_hit.sound_attachment_state != 0) return refuse("sound attachment");
  const entity_behavior::BehaviorProgram* exploding = entity_behavior::audited_behavior_program(EXPLODING_PERSON_CLASS);
  auto context = exploding == nullptr ? std::nullopt
                                      : entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
                                            **held, *exploding, 0, exploding->initial_style);
  if (!context) return refuse("alternate context");
  const auto* descriptor = metadata.propulsion.known_value();
  const bool sub_a_descriptor = descriptor != nullptr && descriptor->has_value();
  if (auto ready = intro2_type8::exploding_task_ready(e, sub_a_descriptor); !ready) return refuse(ready.error());

  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.state_flags.value = (e.state_flags.value | person_cargo::DYING_BIT) & e.state_flags.known_mask;
  if (const auto* sound = metadata.raw_word_at_0x90.known_value(); sound != nullptr && sound->has_value()) {
    world_fx.queue_networked_positional_sound_raw_at_rate(**sound, e.position_raw(), 0x10000);
  }
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  if (auto published = intro2_type8::publish_exploding_task(e, sub_a_descriptor, world_fx); !published) {
    return refuse(published.error());
  }
  auto owner = Family::adopt(e);
  if (!owner) return refuse("class14 publication");
  return Result{std::move(owner), true};
}

}  // namespace qel_game::native_type86::person_impact

namespace qel_game::native_type86::person_impact {

namespace sched = specialized_actor_task_production;
namespace lacd = live_actor_checked_damage;
namespace sai = shared_actor_impact;
using person_cargo::DYING_BIT;
using person_cargo::REMOTE_BIT;

// What a hit does to the behaviour the person runs, by its active style:
// nothing, a new root, a new root after an infecting or curing particle
// only, or the hit is refused.
enum class HitReselection : std::uint8_t { None, Always, ModelSwitchOnly, Refused };

// Why a hit on a person stopped: an owner-side condition or an error of a
// called family operation (`Owner`), or its checked damage (`Damage`).
template <class Owner>
struct PersonImpactBlock {
  using DamageError = lacd::LiveActorDamageError<Type86Block, Owner>;
  std::variant<Type86Block, DamageError> reason;

  const Type86Block* owner() const { return std::get_if<Type86Block>(&reason); }
  const DamageError* damage() const { return std::get_if<DamageError>(&reason); }
  // `Owner(Runtime(hit style))`, `Damage(Unresolved(health))`, ...
  std::string debug() const {
    if (const Type86Block* b = owner()) return "Owner(" + debug_text(*b) + ")";
    struct Why {
      std::string operator()(const lacd::UnresolvedDamageField& f) const { return "Unresolved(" + std::string(f.text) + ")"; }
      std::string operator()(const lacd::UnsupportedDamageCallback& c) const {
        return "Callback(" + std::to_string(c.identity) + ")";
      }
      std::string operator()(const lacd::PlayerFeedbackUnavailable&) const { return "PlayerFeedback"; }
      std::string operator()(const lacd::DeathBlocked<Type86Block>& d) const { return "Death(" + debug_text(d.block) + ")"; }
    };
    return "Damage(" + std::visit(Why{}, damage()->reason) + ")";
  }
  friend bool operator==(const PersonImpactBlock&, const PersonImpactBlock&) = default;
};

// Applied with checked damage's outcome (its death publication the owner the
// person's death adopted, already in the scheduler), blocked
// (`committed_prefix`: the hit had already changed the person), or not a
// person of the family.
template <class Owner>
using PersonImpactOutcome = sai::FamilyOutcome<lacd::LiveActorDamageOutcome<Owner>, PersonImpactBlock<Owner>>;

// Checked damage's death of a person: the family's standard death.
template <class Family>
struct StandardDeathContinuation {
  using Publication = typename Family::Owner;
  using Block = Type86Block;
  std::uint32_t target = 0;
  std::expected<lacd::LiveActorDeathResult<Publication>, Block> operator()(entity::EntityManager& store,
                                                                            world_fx::WorldFx& fx,
                                                                            lacd::LiveActorDamageRequest*,
                                                                            const lacd::LiveActorDeathRequest&) const {
    auto died = run_standard_death<Family>(store, target, fx);
    if (!died) return std::unexpected(died.error());
    const bool published = died->owner.has_value();
    return lacd::LiveActorDeathResult<Publication>{published, std::move(died->owner)};
  }
};

// What the routing hands a person's hit.
struct PersonHitContext {
  entity::EntityManager& store;
  world_fx::WorldFx& fx;
  sched::SpecializedActorTaskScheduler& scheduler;
  // The four-choice persons' hits post the attract-attention text; none: the
  // receipts wait for the frame's own drain.
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;
  std::uint32_t tick = 0;
};

inline constexpr std::uint32_t HIT_STATE_BITS = (1u << 26) | (1u << 27) | REMOTE_BIT;
inline constexpr std::uint32_t REACTION_BITS = (1u << 26) | (1u << 27);
inline constexpr std::uint32_t CAPABILITY8_BIT = 1u << 3;

// A particle's hit on a person of `Family`. A family hands in, besides its
// death's and cargo's hooks:
//   static constexpr sched::SpecializedActorTaskFamily FAMILY;
//   static constexpr std::string_view NAME;
//   static constexpr bool DRAINS_RECEIPTS;
//   static bool struck(const Entity&);                     // its type and runtime record
//   static HitReselection reselection(std::uint32_t frame_address);
//   static void install(sched::SpecializedActorTaskScheduler&, Owner);
// and, where its owner is not a person's, `boundary(owner, store)` (the
// owner's completed-hit boundary) and the hooks of `cargo.hpp`.
template <class Family>
class PersonHit {
 public:
  using Owner = typename Family::Owner;
  using Outcome = PersonImpactOutcome<Owner>;
  using Block = PersonImpactBlock<Owner>;

  PersonHit(const PersonHitContext& context, const world_fx::ParticleEntityImpact& hit)
      : c_(context), hit_(hit), id_(hit.target) {}

  Outcome run() {
    const entity::Entity* found = c_.store.find_entity(id_);
    if (found == nullptr || !Family::struck(*found)) return {};
    const sai::Provenance provenance = sai::damage_provenance(hit_);
    if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return refuse("particle provenance");
    const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
    // A peer applies the hits that push its own persons: refused before any change.
    if (delivered != nullptr && (found->state_flags.known_mask & REMOTE_BIT) != 0 &&
        (found->state_flags.value & REMOTE_BIT) != 0) {
      return refuse("network impact");
    }
    readopt_interrupted();
    if (!in_custody()) return refuse("native task custody");

    const sai::ModelSwitchStyle style = sai::model_switch_style(hit_.source_class);
    if (style != sai::ModelSwitchStyle::None) {
      const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(c_.store, id_,
                                                                                  static_cast<std::uint8_t>(style));
      if (!cue) return refuse("model-switch prefix");
      if (cue->tag == 1) c_.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
    } else {
      person().checked_hit.last_hit_tick = c_.tick;
    }
    committed_ = true;

    if (auto refused = reselect(style != sai::ModelSwitchStyle::None)) return block(std::move(*refused));
    if (delivered == nullptr) return Outcome::applied({});

    entity::Entity& e = person();
    if ((e.state_flags.known_mask & HIT_STATE_BITS) != HIT_STATE_BITS) return refuse("impact state");
    if ((e.state_flags.value & REMOTE_BIT) != 0) return refuse("network impact");
    const sai::KnockBack knocked = sai::knock_back_actor(e, e.state_flags.value & REACTION_BITS,
                                                         sai::impact_strength(delivered->packet, false),
                                                         hit_.velocity_raw, c_.fx);
    if (knocked.zero_mass) return refuse("impact mass");

    lacd::LiveActorDamageRequest request = sai::hit_damage_request(c_.player_feedback, c_.tick, *delivered, id_);
    auto damaged = lacd::apply_live_actor_checked_damage_with_split(c_.store, c_.fx, request,
                                                                    StandardDeathContinuation<Family>{id_});
    if (!damaged) {
      committed_ = committed_ || damaged.error().committed_prefix;
      if (damaged.error().death_publication) install(*damaged.error().death_publication);
      return block(Block{std::move(damaged.error())});
    }
    if (damaged->death_publication) install(*damaged->death_publication);
    if (style == sai::ModelSwitchStyle::None && damaged->filtered_damage_raw != 0) {
      if (auto missing = accepted_hit_sound()) return refuse(*missing);
    }
    return Outcome::applied(std::move(*damaged));
  }

 private:
  entity::Entity& person() { return sai::struck_actor(c_.store, id_); }

  template <class Visit>
  void each_owner(Visit&& visit) {
    for (sched::SpecializedActorTaskOwner& entry : c_.scheduler.owners) {
      Owner* owner = entry.template get_if<Family::FAMILY>();
      if (owner != nullptr && owner->entity_id == id_) visit(*owner);
    }
  }

  // An interrupted owner turns every hit away, the hit whose reselection is
  // the person's way out among them: a fresh owner takes its place first,
  // when the person still shows a graph.
  void readopt_interrupted() {
    bool interrupted = false;
    each_owner([&](const Owner& owner) { interrupted = interrupted || person_cargo::owner_interrupted<Family>(owner); });
    if (!interrupted) return;
    auto fresh = Family::adopt(person());
    if (!fresh) return;
    install(std::move(*fresh));
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: {} owner adopted again over its interruption\n", id_, Family::NAME);
  }

  bool in_custody() {
    bool held = false;
    each_owner([&](const Owner& owner) { held = held || in_custody_of(owner); });
    return held;
  }

  bool in_custody_of(const Owner& owner) const {
    if constexpr (requires { Family::boundary(owner, c_.store); }) {
      return Family::boundary(owner, c_.store);
    } else {
      return person_cargo::completed_hit_boundary<Family>(owner, c_.store);
    }
  }

  void install(Owner owner) {
    Family::install(c_.scheduler, std::move(owner));
    reinstalled_ = true;
  }

  // The style's answer to the hit, and the new root it may ask for.
  std::optional<Block> reselect(bool model_switch) {
    const entity::Entity& e = person();
    const auto* held = e.behavior_context.known_value();
    if (held == nullptr || !held->has_value()) return runtime("hit context");
    const entity_behavior::BehaviorStyle* style = (**held).active_style.audited();
    if (style == nullptr) return runtime("hit style");
    const HitReselection answer = Family::reselection(style->frame_address);
    if (answer == HitReselection::Refused) return runtime("unaudited hit style");
    if (answer == HitReselection::None || (answer == HitReselection::ModelSwitchOnly && !model_switch)) {
      return std::nullopt;
    }
    auto owner = Family::reselect(c_.store, id_, c_.fx);
    if (!owner) return Block{owner.error()};
    install(std::move(*owner));
    if constexpr (Family::DRAINS_RECEIPTS) {
      if (c_.notifications != nullptr &&
          !c_.notifications->drain_attract_attention_receipts(c_.store, static_cast<std::int32_t>(c_.tick))) {
        return runtime("attract notification receipt");
      }
    }
    return std::nullopt;
  }

  // The accepted hit heard, unless the person is dying.
  std::optional<std::string_view> accepted_hit_sound() {
    const entity::Entity& e = person();
    if ((e.capability_flags & CAPABILITY8_BIT) != 0) return "capability8 suffix";
    if ((e.state_flags.known_mask & DYING_BIT) == 0) return "suffix state";
    if ((e.state_flags.value & DYING_BIT) != 0) return std::nullopt;
    const auto* sound = e.checked_hit.accepted_hit_sound.known_value();
    if (sound == nullptr) return "accepted sound";
    if (sound->has_value()) c_.fx.queue_fixed_positional_sound_raw(**sound, e.position_raw());
    return std::nullopt;
  }

  static Block runtime(std::string_view text) { return Block{Type86Block::runtime(text)}; }
  Outcome refuse(std::string_view text) { return block(runtime(text)); }

  // A refusal after the hit's first change marks the person's owners
  // interrupted, so that nothing treats them as current; a person whose
  // death the hit published keeps its new owner free to play the death out.
  Outcome block(Block reason) {
    const bool dying = (person_state() & DYING_BIT) != 0;
    if (committed_ && !(dying && reinstalled_)) {
      each_owner([](Owner& owner) { person_cargo::interrupt_owner<Family>(owner); });
      if (qel_core::verbose()) {
        fmt::print(stderr, "Entity {}: {} hit interrupted its owner: {}\n", id_, Family::NAME, reason.debug());
      }
    }
    return Outcome::blocked(std::move(reason), committed_);
  }

  std::uint32_t person_state() const {
    const entity::Entity* e = c_.store.find_entity(id_);
    return e != nullptr ? e->state_flags.value & e->state_flags.known_mask : 0;
  }

  const PersonHitContext& c_;
  const world_fx::ParticleEntityImpact& hit_;
  std::uint32_t id_;
  bool committed_ = false;
  bool reinstalled_ = false;  // an owner of the person was registered during the hit
};

}  // namespace qel_game::native_type86::person_impact

namespace qel_game::native_type86::impact {

using person_impact::PersonHitContext;
using NativeType86ImpactBlock = person_impact::PersonImpactBlock<Type86Owner>;
using NativeType86ImpactOutcome = person_impact::PersonImpactOutcome<Type86Owner>;

// A particle's hit on a four-choice person (types 78, 86, 95 and 7).
NativeType86ImpactOutcome apply_native_type86_particle_hit(const PersonHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit);

using Type86DeathResult = person_impact::LiveActorDeathResult<Type86Owner>;
std::expected<Type86DeathResult, Type86Block> run_native_type86_standard_death(entity::EntityManager& store,
                                                                              std::uint32_t id,
                                                                              world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type86::impact
