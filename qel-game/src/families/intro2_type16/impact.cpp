/*
 * Runs a particle's hit on a walking actor as one fixed sequence, with the differences between
 * families supplied by the function pointers and flags of a `WalkerHitFamily`. `run` first checks
 * without changing anything, then registers the hit, lets the active style's callback policy act,
 * and only then pushes and hurts the actor. A block returned before registration is marked
 * uncommitted and a later one committed, which tells the caller whether the actor may already
 * differ. Types 16 and 128 have their policy table and family record here.
 */
#include "qel_game/families/intro2_type16/impact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type16::impact {

namespace {

constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
constexpr std::uint32_t C = entity_behavior::CAPTURE_PEOPLE_CLEANUP_CALLBACK;
constexpr std::string_view CLOSED_TABLE =
    "internal error: entered unreachable code: the authenticated executable table is closed";

// Callbacks stand in the order ordinary, infecting, curing, and 0 means no callback. Under frame
// 0x4C8080 an ordinary hit (slot 0) gives C and cleans up the capture, while an infecting one
// (slot 1) gives 0 and leaves it alone.
constexpr std::array<PolicyRow, 16> ROWS = {{
    {0x4C7930, {R, R, R}}, {0x4C7E88, {R, R, R}}, {0x4C7A50, {R, R, R}}, {0x4C7A98, {R, R, R}},
    {0x4C7FF0, {R, R, R}}, {0x4C8038, {R, R, R}}, {0x4C8080, {C, 0, C}}, {0x4C80C8, {C, 0, C}},
    {0x4C8110, {C, 0, C}}, {0x4C8158, {C, 0, C}}, {0x4C7978, {0, 0, 0}}, {0x4C7AE0, {0, 0, 0}},
    {0x4C7ED0, {0, 0, 0}}, {0x4C7F18, {0, 0, 0}}, {0x4C74F8, {0, 0, 0}}, {0x4C7198, {0, 0, 0}},
}};
// Each nonzero callback used in `ROWS` must also be listed here, or the first hit that reads it
// stops the program.
constexpr std::array<std::uint32_t, 2> KNOWN = {R, C};

}  // namespace

std::optional<ImpactCallbackPolicy> table_policy(std::span<const PolicyRow> rows, std::span<const std::uint32_t> known,
                                                 StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  // The slot is the number of the hit's `ModelSwitchStyle`, so that enum's values must stay within
  // 0 to 2 and in the order of the table's columns.
  if (hit_slot > 2) qel_core::fatal_stop(CLOSED_TABLE);
  // In the fallback state the caller's address is ignored, which is why `run_policy` can pass 0
  // for it.
  const std::uint32_t frame = state == StyleState::Audited ? frame_address : FALLBACK_STYLE_FRAME;
  const auto row = std::ranges::find(rows, frame, &PolicyRow::frame_address);
  // No row and a row holding 0 are different answers: the first ends the hit as "unaudited style
  // hit slot", the second lets it go on to the damage.
  if (row == rows.end()) return std::nullopt;
  const std::uint32_t callback = row->callbacks[hit_slot];
  if (callback == 0) return ImpactCallbackPolicy::of(std::nullopt);
  if (std::ranges::find(known, callback) == known.end()) qel_core::fatal_stop(CLOSED_TABLE);
  return ImpactCallbackPolicy::of(callback);
}

std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  return table_policy(ROWS, KNOWN, state, frame_address, hit_slot);
}

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
namespace gh = native_ground_actor::impact;
using PK = ImpactCallbackPolicy::Kind;
using Block = WalkerImpactBlock;
using Death = WalkerHitFamily::Death;

// All three bits must be known before any is read. The peer bit ends the hit, and the other two
// are handed to the push.
constexpr std::uint32_t HIT_REACTION_BITS =
    impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT | impact_reaction::IMPACT_PEER_OWNED_BIT;

// For the checks up to the hit's registration; the false says that nothing was committed.
WalkerImpactOutcome refused(std::string_view text) {
  return WalkerImpactOutcome::blocked(Block{Block::Runtime{text}}, false);
}

// The hit from its first change on: its refusals say so, and change nothing more.
WalkerImpactOutcome stopped(Block block) { return WalkerImpactOutcome::blocked(std::move(block), true); }

// The style's policy run: nothing more to do, or the block that ends the hit.
std::optional<Block> run_policy(const WalkerHitContext& c, std::uint32_t id, const WalkerHitFamily& f,
                                unsigned hit_slot) {
  const entity::Entity& e = sai::struck_actor(c.store, id);
  const auto* known = e.behavior_context.known_value();
  // Covers both a behaviour context that is not known and a known one that holds no behaviour.
  if (known == nullptr || !known->has_value()) return Block{Block::Runtime{"current style"}};
  const entity_behavior::BehaviorStyle* active = (*known)->active_style.audited();
  const auto policy = f.policy(active != nullptr ? StyleState::Audited : StyleState::InitializerFailureFallback,
                               active != nullptr ? active->frame_address : 0, hit_slot);
  if (!policy) return Block{Block::Runtime{"unaudited style hit slot"}};
  switch (policy->kind) {
    case PK::None:
      return std::nullopt;
    case PK::ReselectBehavior: {
      const auto chosen = f.reselect(c, id);
      if (!chosen) {
        // Parks the actor behind a blocked owner, so its next hit ends at step 4 with "pending
        // actor prefix" instead of running on a half-made choice.
        f.owners->adopt_blocked(c.scheduler, c.store, id);
        return Block{Block::Behavior{chosen.error()}};
      }
      // The reselection has published a new behaviour, so the scheduler must take up an owner that
      // matches it before the hit goes on.
      if (const auto refused_adoption = f.owners->adopt(c.scheduler, c.store, id)) {
        return Block{Block::Behavior{*refused_adoption}};
      }
      return std::nullopt;
    }
    case PK::CapturePeopleCleanup: {
      // A family without the clean-up leaves the switch and reports the policy itself: type 94
      // under frame 0x4C8080 ends an ordinary hit with a `Callback` block, before any damage.
      if (!f.cleans_up_capture) break;
      specialized_actor_task_production::SchedulerTaskCustody custody(c.scheduler);
      const native_ground_actor::CaptureRootContext host{
          .task_custody = &custody, .resource_cache = &c.cache, .world_fx = &c.fx, .game_tick = c.tick, .flag = true};
      auto rooted = native_actor_capture::execute_capture_root(c.store, id, true, host);
      if (!rooted) return Block{Block::Capture{rooted.error()}};
      // When the capture root leaves the actor dying, the scheduler receives that dying record in
      // place of a newly adopted behaviour owner.
      if (rooted->dying) {
        c.scheduler.register_intro2_common_dying(std::move(*rooted->dying));
        return std::nullopt;
      }
      if (const auto refused_adoption = f.owners->adopt(c.scheduler, c.store, id)) {
        return Block{Block::Behavior{*refused_adoption}};
      }
      return std::nullopt;
    }
    case PK::UnknownAddress:
      break;
  }
  return Block{Block::Callback{*policy}};
}

// Checked damage by the family's death.
std::expected<lacd::LiveActorDamageOutcome<dc::PublishedDeath>, WalkerDamageError> checked_damage(
    const WalkerHitContext& c, const WalkerHitFamily& f, const sai::DeliveredDamage& delivered, std::uint32_t id) {
  dc::DeathPublishers* publishers = &c.publishers;
  // Here the request carries no feedback record; the death receives it as `capture_record`
  // instead. Selector 1 is type 128, which leads to the standard exploding death, and 0 is type
  // 16, which leads to the captor's death.
  if (f.death == Death::Type16Row) {
    lacd::LiveActorDamageRequest request = sai::hit_damage_request(nullptr, c.tick, delivered, id);
    dc::Type16FamilyContinuation death{};
    death.publishers = publishers;
    death.target_id = id;
    death.pieces = c.pieces;
    death.selector = type16_row(sai::struck_actor(c.store, id)) == 1 ? 1 : 0;
    death.capture_record = c.player_feedback;
    return lacd::apply_live_actor_checked_damage(c.store, c.fx, request, death);
  }
  // Type 58 passes the player's feedback record in the request and type 94 passes null; otherwise
  // the two take the same path with the split.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(
      f.death == Death::CommonDyingFeedback ? c.player_feedback : nullptr, c.tick, delivered, id);
  dc::CommonDyingContinuation death{};
  death.publishers = publishers;
  death.target_id = id;
  death.pieces = c.pieces;
  return lacd::apply_live_actor_checked_damage_with_split(c.store, c.fx, request, death);
}

}  // namespace

std::string WalkerImpactBlock::debug() const {
  return std::visit(qel_core::Overloaded{
                        [](const Runtime& r) { return fmt::format("Runtime({})", qel_core::debug_quoted(r.text)); },
                        [](const Callback& c) { return intro2_type10::impact::callback_debug(c.policy); },
                        [](const Behavior& b) { return fmt::format("Behavior({})", debug_text(b.block)); },
                        [](const Capture& c) { return fmt::format("Capture({})", qel_core::debug_quoted(c.block.reason)); },
                        [](const Damage& d) {
                          // Gives the phase and then the reason, as in `Damage(Death:
                          // Death(class63 radial owner))`.
                          return fmt::format("Damage({}: {})", lacd::phase_name(d.error.phase),
                                             dc::checked_damage_reason(d.error));
                        },
                    },
                    value);
}

// The result borrows the playing context's objects, so it must not outlive them. Marking the
// pieces as supplied matters for type 128, whose standard death is refused when they are missing.
WalkerHitContext walker_hit_context(const shared_actor_impact::PlayingActorHitContext& context) {
  return {.cache = context.cache,
          .store = context.store,
          .fx = context.fx,
          .scheduler = context.scheduler,
          .publishers = context.publishers,
          .player_feedback = context.player_feedback,
          .pieces = death_continuations::FramePiecesTag::Supplied,
          .tick = context.stamp};
}

WalkerImpactOutcome run(const WalkerHitContext& c, const world_fx::ParticleEntityImpact& hit,
                        const WalkerHitFamily& f) {
  const std::uint32_t id = hit.target;
  entity::EntityManager& store = c.store;
  // 1. An actor of the family.
  const entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !f.of_family(*found)) return {};
  // 2. The damage the particle delivers.
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return refused("particle provenance");
  // 3. The actor and its type's metadata, in the family's order.
  const bool identity = f.identity(store, *found);
  // Only the order of the reports depends on the family. With both checks failing, type 58 answers
  // "metadata" and type 16 "native allocation".
  if (!f.metadata_first && !identity) return refused("native allocation");
  if (!f.metadata(store, *found)) return refused("metadata");
  if (!identity) return refused("native allocation");
  // 4. Nothing holds the actor parked.
  if (f.owners->parked(c.scheduler, id)) return refused("pending actor prefix");

  // 5. The hit is registered: the model switch, or the last-hit tick.
  const sai::ModelSwitchStyle style = sai::model_switch_style(hit.source_class);
  if (!gh::switch_model_or_stamp(c.fx, store, id, c.tick, style,
                                 [&] { return gh::switch_actor_model(store, id, style); })) {
    return refused("model-switch prefix");
  }
  // A model switch counts as the hit's sound, so step 13 does not present the hit a second time.
  const bool hit_sound_played = style != sai::ModelSwitchStyle::None;

  // 6. to 8. The active style decides whether the hit makes the actor choose again.
  if (auto block = run_policy(c, id, f, static_cast<unsigned>(style))) return stopped(std::move(*block));
  // 9. A hit without damage ends here.
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // Still an applied hit, with a report of zeros: an infecting particle under frame 0x4C8080 ends
  // here with the actor's health unchanged.
  if (delivered == nullptr) return WalkerImpactOutcome::applied({});

  // 10. A peer's actor is pushed and hurt on the peer's side.
  entity::Entity& actor = sai::struck_actor(store, id);
  if (!sai::state_bits_known(actor, HIT_REACTION_BITS)) return stopped(Block{Block::Runtime{"state bits"}});
  if (sai::state_bit_set(actor, impact_reaction::IMPACT_PEER_OWNED_BIT)) {
    return stopped(Block{Block::Runtime{"network impact"}});
  }
  // 11. The push.
  const std::uint32_t reaction =
      actor.state_flags.value & (impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT);
  // A zero mass ends the hit before checked damage, so health is not touched.
  if (sai::knock_back_actor(actor, reaction, sai::impact_strength(delivered->packet, false), hit.velocity_raw, c.fx)
          .zero_mass) {
    return stopped(Block{Block::Runtime{impact_reaction::ZERO_IMPACT_MASS_TEXT}});
  }
  // 12. Checked damage; a lethal hit starts the family's death, whose owner
  // the death's publisher hands to the scheduler.
  auto damaged = checked_damage(c, f, *delivered, id);
  // The push and any new behaviour stay in place when checked damage fails.
  if (!damaged) return stopped(Block{Block::Damage{std::move(damaged.error())}});
  // The standard exploding death does not count as dying, so a lethal hit on type 128 reports
  // false while one on type 16 reports true.
  const bool dying = damaged->death_publication.has_value() &&
                     *damaged->death_publication != dc::PublishedDeath::StandardExploding;
  const sai::HitReport report{damaged->filtered_damage_raw, damaged->damage_after_buffer_raw, dying};

  // 13. The accepted hit is heard and shown.
  if (!hit_sound_played && damaged->filtered_damage_raw != 0) {
    // Damage filtered down to 0 is not presented. A failure here comes after the health was taken,
    // so the hit reads as blocked although its damage stands.
    if (const auto missing = gh::present_accepted_hit(c.cache, c.fx, sai::struck_actor(store, id))) {
      return stopped(Block{Block::Runtime{*missing}});
    }
  }
  return WalkerImpactOutcome::applied(report);
}

namespace {

const WalkerHitFamily& type16_hit_family() {
  static const WalkerHitFamily FAMILY{
      .of_family = [](const entity::Entity& e) { return e.entity_type == TYPE16 || e.entity_type == TYPE128; },
      .metadata_first = false,
      .identity = [](const entity::EntityManager&, const entity::Entity& e) { return type16_row(e) != 2; },
      .metadata =
          [](const entity::EntityManager& m, const entity::Entity& e) {
            // Row 2, the failed allocation check, does not get this far, because this family
            // reports its identity before its metadata.
            const bool is_type_128 = type16_row(e) == 1;
            const std::uint32_t type = is_type_128 ? TYPE128 : TYPE16;
            // The size test must come first: type 128 needs at least 129 rows, and a shorter table
            // is refused instead of being read past its end.
            return type < m.type_metadata.size() && native::authenticate_metadata(is_type_128, m.type_metadata[type]).has_value();
          },
      .policy = callback_policy,
      .reselect = [](const WalkerHitContext& c,
                     std::uint32_t id) { return behavior::reselect(c.store, id, c.tick, c.fx.random, true); },
      .owners = &live::hit_owners(),
      .cleans_up_capture = true,
      .death = Death::Type16Row};
  return FAMILY;
}

}  // namespace

WalkerImpactOutcome apply(const WalkerHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  return run(context, hit, type16_hit_family());
}

}  // namespace qel_game::intro2_type16::impact

namespace qel_game::intro2_type16 {

// An actor that is neither type 16 nor 128 comes back as not applicable, with nothing changed.
impact::Intro2Type16ImpactOutcome apply_playing_type16_family_particle_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  return impact::apply(impact::walker_hit_context(context), hit);
}

}  // namespace qel_game::intro2_type16
