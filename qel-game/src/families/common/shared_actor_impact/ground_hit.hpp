#pragma once

// The particle hit of the native ground actors (types 18, 28, 40, 53, 56 and
// 122, the two-profile families 30/33 and 76/77): one sequence over a member
// that supplies what differs from family to family (its allocation and
// metadata checks, its owner's reselection, capture root and registration,
// its checked damage and death). The sequence fixes the order of the checks,
// the knock-back, the feedback and what a refusal leaves behind: nothing
// before the model switch or hit-model stamp, the changes made so far after
// it, with the actor's scheduler owner parked as a contact prefix.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity_behavior {

// What a hit does with the actor's task owner, by the active style's impact callback.
struct ImpactCallbackPolicy {
  enum class Kind : std::uint8_t { None, ReselectBehavior, CapturePeopleCleanup, UnknownAddress };
  Kind kind = Kind::None;
  std::uint32_t address = 0;  // of UnknownAddress
  static ImpactCallbackPolicy of(const std::optional<std::uint32_t>& impact_callback_address);
  friend constexpr bool operator==(const ImpactCallbackPolicy&, const ImpactCallbackPolicy&) = default;
};
inline constexpr std::uint32_t RESELECT_BEHAVIOR_CALLBACK = 0x40C690;
inline constexpr std::uint32_t CAPTURE_PEOPLE_CLEANUP_CALLBACK = 0x40D040;

}  // namespace qel_game::entity_behavior

namespace qel_game::native_ground_actor::impact {

namespace sai = shared_actor_impact;

// The frame addresses of the styles that may react to a hit: pairs of an
// infected and a primary style.
inline constexpr std::array<std::uint32_t, 16> AUDITED_STYLE_FRAMES = {
    0x4C7618, 0x4C7660, 0x4C7738, 0x4C7930, 0x4C79C0, 0x4C7A50, 0x4C7A98, 0x4C7AE0,
    0x4C7B28, 0x4C7B70, 0x4C7BB8, 0x4C7C00, 0x4C7E88, 0x4C7ED0, 0x4C7FF0, 0x4C8038,
};
bool audited_style_frame(std::uint32_t frame_address);

// The owner framework's step error (a reselection's, an adoption's, or a
// step that found a state bit unknown: "state bits").
struct NativeGroundActorBlock {
  std::string text;
  friend bool operator==(const NativeGroundActorBlock&, const NativeGroundActorBlock&) = default;
};
// The capture steps' error.
struct CaptureBlock {
  std::string reason;
  bool committed_prefix = false;
  friend bool operator==(const CaptureBlock&, const CaptureBlock&) = default;
};
// Checked damage's error, in the words of the member's instance.
struct GroundDamageError {
  std::string reason;
  live_actor_checked_damage::LiveActorDamagePhase phase = live_actor_checked_damage::LiveActorDamagePhase::Admission;
  bool committed_prefix = false;
  bool death_publication = false;
  friend bool operator==(const GroundDamageError&, const GroundDamageError&) = default;
};

struct NativeGroundImpactBlock {
  enum class Kind : std::uint8_t { Damage, Runtime, Callback, Behavior, Capture };
  Kind kind = Kind::Runtime;
  std::string_view runtime{};  // Runtime
  entity_behavior::ImpactCallbackPolicy callback{};
  NativeGroundActorBlock behavior{};
  CaptureBlock capture{};
  GroundDamageError damage{};

  static NativeGroundImpactBlock of_runtime(std::string_view text) { return {.kind = Kind::Runtime, .runtime = text}; }
  // The reason's own words ("metadata", "checked damage: …").
  std::string text() const;
  // The reason with its kind, as the hit's outcome reports it
  // (`Runtime("metadata")`, `Callback(UnknownAddress(0x40C000))`).
  std::string debug() const;
  friend bool operator==(const NativeGroundImpactBlock&, const NativeGroundImpactBlock&) = default;
};

using NativeGroundImpactOutcome = sai::FamilyOutcome<sai::HitReport, NativeGroundImpactBlock>;
// The routing's outcome of a ground hit; a refusal carries its reason's `debug` form.
using sai::family_hit_outcome;

// A type's runtime metadata row as the hit reads it.
struct GroundMetadata {
  enum class State : std::uint8_t { Missing, CheckFailed, Passed };
  State state = State::Passed;
  // The accepted-hit sound: none, a sound, or not known yet.
  entity_collision_state::RetailOptional<std::uint16_t> accepted_hit_sound =
      entity_collision_state::RetailOptional<std::uint16_t>::known(std::nullopt);
};

// The model switch of an infection or cure hit: refused, or done with the
// sound it asks for at the position it names.
struct ModelSwitchRefused {};
struct ModelSwitchDone {
  std::optional<std::uint16_t> sound{};
  std::uint64_t position_raw = 0;
};
using ModelSwitchAnswer = std::variant<ModelSwitchRefused, ModelSwitchDone>;

// The switch of the actor's models that an infection hit (infecting) or any
// other switching hit (curing) makes, with the sound its cue asks for.
ModelSwitchAnswer switch_actor_model(entity::EntityManager& store, std::uint32_t id, sai::ModelSwitchStyle style);

// A hit's first change: the model switch of an infection or cure hit, its
// sound queued where the switch says, or for any other hit the hit-model tag
// 0 and the stamp as the actor's last-hit tick, which the reselection that
// follows reads. False: the switch was refused and nothing changed.
template <class Switch>
bool switch_model_or_stamp(world_fx::WorldFx& fx, entity::EntityManager& store, std::uint32_t id,
                           std::uint32_t stamp, sai::ModelSwitchStyle style, Switch&& model_switch) {
  if (style != sai::ModelSwitchStyle::None) {
    const ModelSwitchAnswer answer = model_switch();
    const auto* done = std::get_if<ModelSwitchDone>(&answer);
    if (done == nullptr) return false;
    if (done->sound) fx.queue_fixed_positional_sound_raw(*done->sound, done->position_raw);
    return true;
  }
  entity::Entity& actor = sai::struck_actor(store, id);
  actor.hit_model_tag = 0;
  actor.checked_hit.last_hit_tick = stamp;
  return true;
}

// The accepted-hit follow-up from the model of the actor's state slot: the
// scatter burst at the actor's place, lowered by the model's extent, or the
// condition that is missing ("accepted-hit model", "accepted-hit model extent").
std::variant<std::string_view, world_fx::PrimaryHitCapability> state_model_follow_up(
    const resource_cache::ResourceCache& cache, const entity::Entity& actor, unsigned state_slot);

// An accepted hit heard and shown: the type's accepted-hit sound where the
// actor stands (unless it is dying), and for a type that shows its hits
// (capability bit 3) the follow-up of its state slot's model. The condition
// that was missing, if any ("state bits", "accepted-hit sound", or the
// follow-up's).
std::optional<std::string_view> present_accepted_hit(const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                     const entity::Entity& actor);

// The capture root's end: its block, a common-dying owner (registered), or
// neither (the owner is adopted anew).
struct CaptureRootCommonDying {};
struct CaptureRootPlain {};
using CaptureRootAnswer = std::variant<CaptureBlock, CaptureRootCommonDying, CaptureRootPlain>;

using GroundDamageResult = std::expected<sai::HitReport, GroundDamageError>;

// What one member of the ground families brings to the sequence.
class GroundMember {
 public:
  virtual ~GroundMember() = default;
  virtual std::uint32_t entity_type() const = 0;
  // The captors (18, 28, 53, 122) run the capture root for a carrying actor.
  virtual bool captor() const { return false; }
  // Types 40 and 56: once their death terminal has finished, the custody is
  // waived and the owner left alone.
  virtual bool finished_terminal(const sai::ActorHitContext&, std::uint32_t) const { return false; }
  virtual bool allocation_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  // The check that admits the hit before anything else: the member's own
  // allocation check, or the family's for a member of a two-profile family.
  virtual bool admission_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const {
    return allocation_authenticates(context, id);
  }
  // The scheduler's custody: the actor's owner is at a completed boundary.
  virtual bool custody_holds(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  // The type's cloned row, with the member's metadata check made on it.
  virtual GroundMetadata metadata(const sai::ActorHitContext& context) const = 0;
  virtual ModelSwitchAnswer model_switch(const sai::ActorHitContext& context, std::uint32_t id,
                                         sai::ModelSwitchStyle style) = 0;
  virtual bool carrying_variant(const sai::ActorHitContext&, std::uint32_t) const { return false; }
  virtual std::optional<CaptureBlock> authenticate_captor(const sai::ActorHitContext&, std::uint32_t) const {
    return std::nullopt;
  }
  virtual CaptureRootAnswer capture_root(const sai::ActorHitContext& context, std::uint32_t id) = 0;
  // Reselects the behaviour; a failure registers the blocked-prefix owner
  // (when one comes of it) and hands back the reselection's block.
  virtual std::optional<NativeGroundActorBlock> reselect(const sai::ActorHitContext& context, std::uint32_t id) = 0;
  // Adopts the actor's owner anew and registers it; the adoption's block.
  virtual std::optional<NativeGroundActorBlock> adopt_and_register(const sai::ActorHitContext& context,
                                                                   std::uint32_t id) = 0;
  // The member's checked damage with its death continuation; a death it
  // publishes (carried by a success or an error) is registered with the
  // scheduler as the actor's terminal.
  virtual GroundDamageResult checked_damage(const sai::ActorHitContext& context,
                                            live_actor_checked_damage::LiveActorDamageRequest& request) = 0;
  // The follow-up of an accepted hit on an actor of capability 8: the model
  // of its state slot, or the condition that is missing.
  virtual std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::ActorHitContext& context, const entity::Entity& actor, unsigned state_slot) const = 0;
  // A type whose accepted-hit sound its metadata leaves unresolved: true, the
  // hit is refused for the missing sound; false, it plays nothing and goes on.
  virtual bool unresolved_hit_sound_refuses() const { return true; }
  // True: a refusal after checked damage published the actor's death leaves
  // its owner unparked, so that the dying actor goes on to its death.
  virtual bool spares_dying_owner() const { return false; }
  // A style of the type whose hit reselects the behaviour only when the hit
  // switched the actor's model, whatever its impact callback (the turrets'
  // gun-turret style); any other hit leaves the owner alone.
  virtual bool reselects_only_when_switched(std::uint32_t /*frame_address*/) const { return false; }
  // A type whose hit reactions its own table gives (type 26): the reaction
  // to a hit of `kind` (0 plain, 1 infecting, 2 curing) of the style whose
  // callback identity is `identity` (none: the identity is outside the
  // table, and the hit is refused). Without a table of its own the audited
  // styles' impact callbacks decide.
  virtual bool own_hit_table() const { return false; }
  virtual std::optional<entity_behavior::ImpactCallbackPolicy> own_hit_policy(std::uint32_t /*identity*/,
                                                                             unsigned /*kind*/) const {
    return std::nullopt;
  }
};

// The type-17 actor: owned by the opening scene's type-17 owner, whose
// records carry a pending-prefix flag in place of a parked contact prefix,
// and whose owner step follows the style hit-slot table.
class Type17Member : public GroundMember {
 public:
  std::uint32_t entity_type() const override { return 17; }
  // The actor's authenticated receipt (its cached owner identity) is present.
  virtual bool receipt_present(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  // Any of the scheduler's type-17 owner records of the actor carries the flag.
  virtual bool pending_prefix(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  // Sets the flag on every type-17 owner record of the actor.
  virtual void mark_pending_prefix(const sai::ActorHitContext& context, std::uint32_t id) = 0;
};

// The impact callback a type-17 actor's hit runs, by the frame address of its
// active style (0x4C74F8 without one) and the hit slot (0 ordinary, 1
// infection, 2 cure); none for a frame the table does not hold.
inline constexpr std::uint32_t NO_ACTIVE_STYLE_FRAME = 0x4C74F8;
std::optional<entity_behavior::ImpactCallbackPolicy> type17_style_hit_slot(std::uint32_t frame_address,
                                                                           unsigned hit_slot);

// The sequence over one member. `id` is the hit's target.
NativeGroundImpactOutcome apply_native_ground_particle_hit(const sai::ActorHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit,
                                                           GroundMember& member);

// The two-profile families (30/33 and 76/77) pick the profile of the struck
// actor from what its family runtime records of it; none: the actor carries no
// family runtime.
struct TwoProfileIdentity {
  bool live = false;  // the runtime's live byte is 1
  bool recorded_id_matches = false;
  bool task_slots_consistent = false;
  std::uint8_t slot = 0;
  std::array<std::uint32_t, 4> authored_descriptor_words{};
  std::uint32_t capability_flags = 0;
};
// A type-30 actor that shows the type-33 identity runs as a type-33 actor.
bool passes_type33_profile(const std::optional<TwoProfileIdentity>& identity, std::uint32_t actor_type);
// The profile (76 or 77) of an actor that shows the type-76 family identity.
std::optional<std::uint32_t> type76_family_profile(const std::optional<TwoProfileIdentity>& identity,
                                                   std::uint32_t actor_type);

class TwoProfileFamily {
 public:
  virtual ~TwoProfileFamily() = default;
  virtual bool manager_allocation_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  virtual bool custody_holds(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  virtual std::optional<TwoProfileIdentity> identity(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  // The member that runs the sequence for the profile of `profile_type`.
  virtual GroundMember& profile(std::uint32_t profile_type) = 0;
};
NativeGroundImpactOutcome apply_shared_type30_particle_hit(const sai::ActorHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit,
                                                           TwoProfileFamily& family);
NativeGroundImpactOutcome apply_shared_type76_family_particle_hit(const sai::ActorHitContext& context,
                                                                  const world_fx::ParticleEntityImpact& hit,
                                                                  TwoProfileFamily& family);

// The families whose own handler takes the whole hit (the type-31 family and
// type 58): the shared handler checks the actor's custody first and parks a
// refusal that had already changed the actor.
struct OwnerReceipt {
  std::uint32_t flags = 0;
  bool stamp_names_actor = false;  // its stamp holds the actor's id and the store's generation
};
template <class Outcome>
class ForwardedFamily {
 public:
  virtual ~ForwardedFamily() = default;
  virtual bool allocation_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  // The owner stamp or receipt the actor carries; none: it carries none.
  virtual std::optional<OwnerReceipt> receipt(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  // Once its death terminal has finished, the actor's custody is not asked for.
  virtual bool finished_terminal(const sai::ActorHitContext&, std::uint32_t) const { return false; }
  virtual bool custody_holds(const sai::ActorHitContext& context, std::uint32_t id) const = 0;
  virtual Outcome apply_family_hit(const sai::ActorHitContext& context, const world_fx::ParticleEntityImpact& hit) = 0;
};

inline constexpr std::string_view FORWARDED_CUSTODY_BLOCK = "completed native allocation/task custody";

// `stamp_always`: the type-31 family checks the stamp on every hit; type 58
// only when bit 0 of the receipt's flags is clear. The forwarders never wait
// on the death terminal but for the type-31 family's.
template <class Outcome, class RefuseCustody>
Outcome apply_forwarded_particle_hit(const sai::ActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
                                     ForwardedFamily<Outcome>& family, bool stamp_always,
                                     std::string_view missing_receipt_stop, RefuseCustody&& refuse_custody) {
  const std::uint32_t id = hit.target;
  if (context.store.find_entity(id) == nullptr || !family.allocation_authenticates(context, id)) {
    return refuse_custody();
  }
  const std::optional<OwnerReceipt> receipt = family.receipt(context, id);
  if (!receipt) qel_core::fatal_stop(std::string(missing_receipt_stop));
  if ((stamp_always || (receipt->flags & 1U) == 0) && !receipt->stamp_names_actor) return refuse_custody();
  if (!family.finished_terminal(context, id) && !family.custody_holds(context, id)) return refuse_custody();
  Outcome outcome = family.apply_family_hit(context, hit);
  if (const auto* blocked = outcome.block(); blocked != nullptr) {
    sai::park_committed_refusal(context.scheduler, context.store, id, blocked->committed_prefix);
  }
  return outcome;
}

NativeGroundImpactOutcome apply_shared_type31_family_particle_hit(const sai::ActorHitContext& context,
                                                                  const world_fx::ParticleEntityImpact& hit,
                                                                  ForwardedFamily<NativeGroundImpactOutcome>& family);
sai::FamilyHitOutcome apply_shared_type58_particle_hit(const sai::ActorHitContext& context,
                                                       const world_fx::ParticleEntityImpact& hit,
                                                       ForwardedFamily<sai::FamilyHitOutcome>& family);

using sai::impact_strength;

}  // namespace qel_game::native_ground_actor::impact

namespace qel_game::intro2_type17::impact {
using Intro2Type17ImpactBlock = native_ground_actor::impact::NativeGroundImpactBlock;
using Intro2Type17ImpactOutcome = native_ground_actor::impact::NativeGroundImpactOutcome;
}  // namespace qel_game::intro2_type17::impact

namespace qel_game::shared_actor_impact {

// The type-17 actor's hit: the ground actors' sequence without the static
// route, with the style hit-slot table's owner step and the pending-prefix flag.
intro2_type17::impact::Intro2Type17ImpactOutcome apply_shared_type17_particle_hit(
    const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
    native_ground_actor::impact::Type17Member& member);

}  // namespace qel_game::shared_actor_impact
