/*
 * Carries one particle hit through to a flying actor as a fixed sequence of checks and changes.
 * apply_with holds the sequence and calls a HitSide, a table of function pointers, wherever kinds
 * of flier differ; TYPE10_HIT_SIDE is the table for this family. Until the hit is registered a
 * failure returns through refused and leaves the owner alone. Afterwards a failure goes through
 * CommittedHit, which parks the owner in the scheduler. That parked owner is what the next hit's
 * pending check finds, so both ends of the sequence meet in the scheduler's owner list.
 */
#include "qel_game/families/intro2_type10/impact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/peer_push.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type10::impact {

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
namespace gh = native_ground_actor::impact;
namespace sched = specialized_actor_task_production;
using SpecializedActorTaskFamily = sched::SpecializedActorTaskFamily;
using PK = ImpactCallbackPolicy::Kind;

// table_policy accepts this address and 0 as callbacks; a row holding another value stops the
// program when that slot is looked up.
constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
constexpr std::string_view CLOSED_TABLE =
    "internal error: entered unreachable code: the authenticated executable table is closed";

// Each row pairs a style's frame address with its callbacks for slots 0, 1 and 2. A row of zeros
// lets the hit go on without a new choice, while a style with no row parks the actor, so the two
// are not interchangeable. The 0x4C74F8 row also serves as FALLBACK_STYLE_FRAME: without it, hits
// on an actor in the fallback style would park it.
constexpr std::array<PolicyRow, 14> ROWS = {{
    {0x4C7A50, {R, R, R}}, {0x4C7A98, {R, R, R}}, {0x4C7BB8, {R, R, R}}, {0x4C7C00, {R, R, R}},
    {0x4C7C48, {R, R, R}}, {0x4C7C90, {R, R, R}}, {0x4C7CD8, {R, R, R}}, {0x4C7618, {0, R, R}},
    {0x4C7660, {0, R, R}}, {0x4C7AE0, {0, 0, 0}}, {0x4C7F60, {0, 0, 0}}, {0x4C7FA8, {0, 0, 0}},
    {0x4C74F8, {0, 0, 0}}, {0x4C7198, {0, 0, 0}},
}};

// Searched for membership alone, so the order carries no meaning here.
constexpr std::array<std::uint32_t, 7> FAMILY_TYPES = {10, 5, 80, 126, 55, 81, 29};

using Block = Intro2Type10ImpactBlock;

// The block keeps a string_view, so the text must outlive the outcome. The false marks the hit as
// not committed: no owner was parked for it.
Intro2Type10ImpactOutcome refused(std::string_view text) {
  return Intro2Type10ImpactOutcome::blocked(Block{Block::Runtime{text}}, false);
}

// The model-switch style's number doubles as the callback index, which is why apply_with can cast
// it back to the style.
unsigned hit_slot(std::uint8_t particle_class) { return static_cast<unsigned>(sai::model_switch_style(particle_class)); }

// The hit from its first change on: a refusal from here parks the actor's owner.
class CommittedHit {
 public:
  // Keeps references to the side and the context, so it must not outlive the call that was given
  // them.
  CommittedHit(const HitSide& side, const Type10HitContext& context, std::uint32_t id)
      : side_(side), c_(context), id_(id) {}

  Intro2Type10ImpactOutcome parked(std::string_view text) { return parked_with(Block{Block::Runtime{text}}); }
  // Parks first, then logs, and moves the block only in the last line, because the log still reads
  // it. The true tells the caller that the hit had already changed the actor.
  Intro2Type10ImpactOutcome parked_with(Block block) {
    side_.park(c_, id_);
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: airborne actor parked after its hit: {}\n", id_, block.debug());
    return Intro2Type10ImpactOutcome::blocked(std::move(block), true);
  }

 private:
  const HitSide& side_;
  const Type10HitContext& c_;
  std::uint32_t id_;
};

// The reselection a hit asks for: the new behaviour's owner registered, or
// the block (a failed reselection leaves its blocked-prefix owner).
std::optional<Block> reselect_on_hit(const Type10HitContext& c, std::uint32_t id,
                                     const ecs::EntityTypeRuntimeMetadata& metadata) {
  // The choice is made on the actor in the store, and the owner is taken from the store
  // afterwards, so it describes the new behaviour.
  const auto selected = native::reselect_acquiring(sai::struck_actor(c.store, id), metadata, c.tick, c.fx.random);
  if (!selected) {
    // The adoption may itself yield nothing; the constructor error is returned either way, and
    // apply_with then parks the actor on top of this.
    if (auto view = adopt_blocked_prefix(c.store, id)) c.scheduler.register_intro2_type10(std::move(*view));
    return Block{Block::Behavior{Intro2Type10Block::constructor_error(selected.error())}};
  }
  auto view = adopt(c.store, id);
  // The behaviour has already changed by now, so a failed adoption must reach the caller as a
  // block and not as a completed reselection.
  if (!view) return Block{Block::Behavior{view.error()}};
  c.scheduler.register_intro2_type10(std::move(*view));
  return std::nullopt;
}


bool type10_family_actor(const entity::Entity& e) {
  return std::ranges::find(FAMILY_TYPES, e.entity_type.value()) != FAMILY_TYPES.end();
}

// The lambdas capture nothing, as plain function pointers require, so whatever they need arrives
// as arguments. metadata_first is left at false: an actor failing both checks is refused for its
// allocation.
const HitSide TYPE10_HIT_SIDE{
    .family_actor = &type10_family_actor,
    .authenticates =
        [](const entity::Entity& e) {
          // The null test must come first, since the allocation check dereferences the body.
          const Intro2Type10Body* body = body_of(e);
          return body != nullptr && slot_of_type(e.entity_type) && intro2_type10_allocation_authenticates(e, *body);
        },
    .metadata = [](const entity::EntityManager& store, const entity::Entity& e) -> const ecs::EntityTypeRuntimeMetadata* {
      const std::optional<Intro2Type10Slot> slot = slot_of_type(e.entity_type);
      // The tests run in this order because each later one relies on the earlier: the slot must
      // exist and the type must lie inside the table before the row is read. With a table of 3
      // rows, type 5 gives null and the hit is refused with "metadata".
      if (!slot || e.entity_type >= store.type_metadata.size() ||
          !native::authenticate_metadata(*slot, store.type_metadata[e.entity_type])) {
        return nullptr;
      }
      return &store.type_metadata[e.entity_type];
    },
    .prefix_pending =
        [](const entity::EntityManager&, sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
          return owners_hold<SpecializedActorTaskFamily::Intro2Type10, SpecializedActorTaskFamily::Intro2Type10Tumble>(
              scheduler, id);
        },
    .custody =
        [](const entity::EntityManager& store, sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
          // Either condition is enough: an actor whose terminal hit is finished passes without the
          // scheduler having to vouch for a completed owner.
          return class49_death::finished_terminal_hit_authenticates(store, id) ||
                 scheduler.intro2_type10_completed_owner(store, id);
        },
    .policy = &callback_policy,
    .reselect = &reselect_on_hit,
    .park =
        [](const Type10HitContext& c, std::uint32_t id) {
          // Adoption comes before flagging because flag_owners reaches just the owners already in
          // the list. When nothing can be adopted, owners still registered for the actor are
          // flagged all the same.
          if (auto view = adopt_blocked_prefix(c.store, id)) c.scheduler.register_intro2_type10(std::move(*view));
          flag_owners<SpecializedActorTaskFamily::Intro2Type10, SpecializedActorTaskFamily::Intro2Type10Tumble>(
              c.scheduler, id);
        },
    .damage =
        [](const Type10HitContext& c, lacd::LiveActorDamageRequest& request, std::uint32_t id) {
          // The continuation points at the context's publishers and lives on this frame, so it
          // serves this one damage call.
          dc::Type10FamilyContinuation death{};
          death.publishers = &c.publishers;
          death.target_id = id;
          death.pieces = c.pieces;
          return lacd::apply_live_actor_checked_damage(c.store, c.fx, request, death);
        },
    .falls = dc::PublishedDeath::Type10Tumble,
};

}  // namespace

// With ROWS, an audited 0x4C7618 in slot 0 finds callback 0 and gives kind None; in slot 1 it
// finds R and gives ReselectBehavior.
std::optional<ImpactCallbackPolicy> table_policy(std::span<const PolicyRow> rows, StyleState state,
                                                 std::uint32_t frame_address, unsigned hit_slot) {
  // Checked before the row is indexed, as std::array does not check its subscript.
  if (hit_slot > 2) qel_core::fatal_stop(CLOSED_TABLE);
  // In the fallback state the passed address is ignored, so callers may hand in 0.
  const std::uint32_t frame = state == StyleState::Audited ? frame_address : FALLBACK_STYLE_FRAME;
  const auto row = std::ranges::find(rows, frame, &PolicyRow::frame_address);
  // An unknown style is an ordinary result here and the caller decides what follows, unlike a bad
  // slot or callback, which is fatal.
  if (row == rows.end()) return std::nullopt;
  const std::uint32_t callback = row->callbacks[hit_slot];
  if (callback != 0 && callback != R) qel_core::fatal_stop(CLOSED_TABLE);
  return ImpactCallbackPolicy::of(callback != 0 ? std::optional<std::uint32_t>(callback) : std::nullopt);
}

std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  return table_policy(ROWS, state, frame_address, hit_slot);
}

std::string callback_debug(const ImpactCallbackPolicy& policy) {
  switch (policy.kind) {
    case PK::None: return std::string("Callback(None)");
    case PK::ReselectBehavior: return std::string("Callback(ReselectBehavior)");
    case PK::CapturePeopleCleanup: return std::string("Callback(CapturePeopleCleanupReselectBehavior)");
    // Leaves the switch for the shared return below, which prints the address in hex with its 0x
    // prefix.
    case PK::UnknownAddress: break;
  }
  return fmt::format("Callback(UnknownAddress({:#x}))", policy.address);
}

std::string Intro2Type10ImpactBlock::debug() const {
  return std::visit(qel_core::Overloaded{
                        [](const Runtime& r) { return fmt::format("Runtime(\"{}\")", r.text); },
                        [](const Callback& c) { return callback_debug(c.policy); },
                        [](const Behavior& b) { return fmt::format("Behavior({})", debug_text(b.block)); },
                        [](const Damage& d) {
                          return fmt::format("Damage({}: {})", lacd::phase_name(d.error.phase),
                                             dc::checked_damage_reason(d.error));
                        },
                    },
                    value);
}

Intro2Type10ImpactOutcome apply(const Type10HitContext& c, const world_fx::ParticleEntityImpact& hit) {
  return apply_with(TYPE10_HIT_SIDE, c, hit);
}

// The outcome has three forms: empty when the target is not this side's actor, blocked with or
// without the committed flag, and applied with a report.
Intro2Type10ImpactOutcome apply_with(const HitSide& side, const Type10HitContext& c,
                                     const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  entity::EntityManager& store = c.store;
  // 1. An actor of the family.
  const entity::Entity* found = store.find_entity(id);
  // The empty outcome is neither applied nor blocked, which tells the caller that the hit does not
  // concern this handler.
  if (found == nullptr || !side.family_actor(*found)) return {};
  // 2. The damage the particle delivers.
  const sai::Provenance provenance = sai::damage_provenance(hit);
  // Only a failed provenance stops here. One that delivers no damage goes on, so that the hit is
  // still registered and may still change the behaviour, and ends at step 12.
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return refused("particle provenance");
  // 3. to 5. The actor and its type's metadata, in the order of the kind.
  const bool allocated = side.authenticates(*found);
  // If both checks fail, a side with metadata_first set reports "metadata" and the others "native
  // allocation". If only the allocation fails, both report "native allocation", the former from
  // the last of the three tests.
  if (!allocated && !side.metadata_first) return refused("native allocation");
  const ecs::EntityTypeRuntimeMetadata* checked = side.metadata(store, *found);
  if (checked == nullptr) return refused("metadata");
  if (!allocated) return refused("native allocation");
  // The store's type rows are set when the level loads and no step of a hit
  // changes them: the checked row is read in place.
  const ecs::EntityTypeRuntimeMetadata& metadata = *checked;
  // 6. and 7. Nothing holds the actor parked, and its owner stands at a completed boundary.
  if (side.prefix_pending(store, c.scheduler, id)) return refused("pending actor prefix");
  // Asked after the pending check, so a parked actor is reported as pending whatever its custody
  // would say.
  if (!side.custody(store, c.scheduler, id)) return refused("completed actor custody");
  // A peer's actor is pushed on the peer's side: refused before the hit is registered.
  if (const auto peer = sai::peer_push_refusal(*found, provenance)) return refused(*peer);

  // 8. The hit is registered: the model switch, or the last-hit tick.
  const unsigned slot_of_hit = hit_slot(hit.source_class);
  const auto style = static_cast<sai::ModelSwitchStyle>(slot_of_hit);
  // A false return still counts as uncommitted: the hit is refused without parking the owner.
  if (!gh::switch_model_or_stamp(c.fx, store, id, c.tick, style,
                                 [&] { return gh::switch_actor_model(store, id, style); })) {
    return refused("model-switch prefix");
  }
  // A hit in slot 1 or 2 counts as already heard, so step 15 presents slot 0 hits alone.
  const bool hit_sound_played = slot_of_hit != 0;
  // From here on a failure must leave through this object; a plain refusal would leave the actor
  // half hit with an unflagged owner.
  CommittedHit committed(side, c, id);

  // 9. to 11. The active style decides whether the hit makes the actor choose again.
  {
    // The block scope ends the use of this reference and of the style pointer at the reselection,
    // which may replace the style they lead to.
    const entity::Entity& e = sai::struck_actor(store, id);
    const auto* known = e.behavior_context.known_value();
    // A context that is not known and one that is known but empty both park the actor, since
    // neither names a style.
    if (known == nullptr || !known->has_value()) return committed.parked("current style");
    const entity_behavior::BehaviorStyle* active = (*known)->active_style.audited();
    const auto policy =
        side.policy(active != nullptr ? StyleState::Audited : StyleState::InitializerFailureFallback,
                    active != nullptr ? active->frame_address : 0, slot_of_hit);
    if (!policy) return committed.parked("unaudited style hit slot");
    if (policy->kind == PK::ReselectBehavior) {
      // The new behaviour is in place before the push and the damage, so both act on the actor as
      // reselected.
      if (auto block = side.reselect(c, id, metadata)) return committed.parked_with(std::move(*block));
    } else if (policy->kind != PK::None) {
      // A callback this sequence does not run is reported with its policy, not skipped as if it
      // were None.
      return committed.parked_with(Block{Block::Callback{*policy}});
    }
  }
  // 12. A hit without damage ends here.
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // The registration and a possible reselection stand; the push, the damage and the presentation
  // are left out.
  if (delivered == nullptr) return Intro2Type10ImpactOutcome::applied({});

  // 13. The push.
  if (const auto stopped = sai::knock_back_reacting_actor(
          sai::struck_actor(store, id), sai::impact_strength(delivered->packet, false), hit.velocity_raw, c.fx)) {
    // Stops before the damage, so health is untouched although the hit is already registered.
    return committed.parked(*stopped);
  }
  // 14. Checked damage; a lethal hit tumbles the actor out of the sky or
  // explodes an auto-pilot carrier.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(nullptr, c.tick, *delivered, id);
  // By now the push has been made, and a damage error does not take it back.
  auto damaged = side.damage(c, request, id);
  if (!damaged) {
    return committed.parked_with(Block{Block::Damage{std::move(damaged.error())}});
  }
  // The last field compares the publication with the side's own fall, so a carrier that explodes
  // reports false although it died.
  const sai::HitReport report{damaged->filtered_damage_raw, damaged->damage_after_buffer_raw,
                              damaged->death_publication == side.falls};

  // 15. The accepted hit is heard and shown.
  if (!hit_sound_played && damaged->filtered_damage_raw != 0) {
    // A hit whose filtered damage is 0 is not presented. A failure here parks the actor after its
    // health was already taken.
    if (const auto missing = gh::present_accepted_hit(c.cache, c.fx, sai::struck_actor(store, id))) {
      return committed.parked(*missing);
    }
  }
  return Intro2Type10ImpactOutcome::applied(report);
}

}  // namespace qel_game::intro2_type10::impact

namespace qel_game::intro2_type10 {

// Names the frame pieces as supplied, since the context would otherwise default to Absent, and
// uses the context's stamp as the tick.
impact::Intro2Type10ImpactOutcome apply_playing_type10_family_particle_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  return impact::apply({.cache = context.cache,
                        .store = context.store,
                        .fx = context.fx,
                        .scheduler = context.scheduler,
                        .publishers = context.publishers,
                        .pieces = death_continuations::FramePiecesTag::Supplied,
                        .tick = context.stamp},
                       hit);
}

}  // namespace qel_game::intro2_type10
