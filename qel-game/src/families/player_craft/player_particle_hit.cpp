/*
 * Applies particle hits to the player craft and reports each result as an outcome that can be
 * printed. PlayerParticleHitRules::offer takes a hit step by step, handles the four player steps
 * and passes whatever is not the player's on to the inner rules. The model-switch and static-route
 * paths make their checks and prepare a damage plan before the first write, then knock the craft
 * and commit the plan. A refusal therefore leaves the craft unchanged, and a failure after the
 * first write is a fatal stop. Attached particle damage enters beside these steps and shares their
 * context, which carries the hull, the effects and the tick.
 */
#include "qel_game/families/player_craft/player_particle_hit.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/hits/playing_hits/particle_packets.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_particle_hit {

namespace {

namespace fm = qel_formats::fixed_math;
namespace sb = entity::state_bit;
namespace ir = impact_reaction;
using entity::Entity;
using entity::EntityManager;
using player_hit::ImpactReactionBlock;
using BlockKind = PlayerParticleHitBlock::Kind;
using SwitchKind = PlayerModelSwitchHitOutcome::Kind;
using RouteKind = PlayerStaticRouteHitOutcome::Kind;

constexpr std::uint32_t INFECTED_BIT = sb::DYING_MODEL;  // bit 13
constexpr std::uint32_t DYING_BIT = sb::DEAD;            // bit 14
// Set on a craft that is owned remotely. Its knock is refused here as NetworkRequest.
constexpr std::uint32_t REMOTE_BIT = 1u << 31;
// model_switch_choice uses 0 for no choice, so neither of these two values may be 0.
constexpr std::uint8_t INFECTING_CHOICE = model_switch_prefix::INFECTING_MODE;
constexpr std::uint8_t CURING_CHOICE = model_switch_prefix::CURING_MODE;
// Kinds run from 0 to 95. A larger number has no choice and is not looked up.
constexpr unsigned PARTICLE_KINDS = 96;

// True when the mask covers all the bits asked for; one unknown bit among them is enough to fail.
bool bits_known(const entity::RetailStateWord& word, std::uint32_t bits) { return (word.known_mask & bits) == bits; }
// Reads the value without looking at the mask, so an unknown bit may read as clear. Check
// bits_known first wherever a clear bit decides something.
bool bit_set(const entity::RetailStateWord& word, std::uint32_t bit) { return (word.value & bit) != 0; }

// For a value the hit needs but the store does not have resolved. The callers pass string
// literals, so the name is still good when the block is printed later.
PlayerParticleHitBlock runtime_block(std::string_view field) {
  return {.kind = BlockKind::Runtime, .checked = {}, .field = field, .impact = ImpactReactionBlock::Unresolved};
}
// For DeliveryStyle and Style, which have no detail beyond the kind itself.
PlayerParticleHitBlock style_block(BlockKind kind) { return {.kind = kind, .checked = {}, .field = {}, .impact = {}}; }
PlayerParticleHitBlock impact_block(ImpactReactionBlock reason) {
  return {.kind = BlockKind::Impact, .checked = {}, .field = {}, .impact = reason};
}
// Keeps the damage code's own block whole, so that debug can print its reason inside Checked(...).
PlayerParticleHitBlock checked_block(const player_hit::PlayerCheckedDamageBlock& block) {
  return {.kind = BlockKind::Checked, .checked = block, .field = {}, .impact = {}};
}

// Starts from a fresh outcome, so an entry already noted by the caller does not show in a refusal.
// Kind and block are set together because debug prints the block of a blocked outcome.
PlayerModelSwitchHitOutcome switch_blocked(PlayerParticleHitBlock block) {
  PlayerModelSwitchHitOutcome out;
  out.kind = SwitchKind::Blocked;
  out.block = block;
  return out;
}
PlayerStaticRouteHitOutcome route_blocked(PlayerParticleHitBlock block) {
  PlayerStaticRouteHitOutcome out;
  out.kind = RouteKind::Blocked;
  out.block = block;
  return out;
}

// Gives null for a type beyond the table: with 47 rows, type 46 is found and type 47 is not.
const entity_collision_state::EntityTypeRuntimeMetadata* type_metadata(const EntityManager& store,
                                                                       std::uint32_t type) {
  return type < store.type_metadata.size() ? &store.type_metadata[type] : nullptr;
}

// The impact checks of a damaging hit, made before anything changes: a
// reacting craft must be known local and have a mass to be knocked with.
std::optional<PlayerParticleHitBlock> impact_refusal(const Entity& craft) {
  const auto& word = craft.state_flags;
  // A craft that does not react cannot be refused here, even when it is remote or has no mass.
  // Both bits are read without the mask, so the caller must have checked that they are known.
  if (!bit_set(word, ir::IMPACT_REACTS_BIT) || bit_set(word, ir::IMPACT_SUPPRESSED_BIT)) return std::nullopt;
  // The remote bit is tested for being known before it is read, or an unresolved owner would pass
  // for a local one.
  if (!bits_known(word, REMOTE_BIT)) return runtime_block("network impact bit");
  if (bit_set(word, REMOTE_BIT)) return impact_block(ImpactReactionBlock::NetworkRequest);
  if (craft.mass == 0) return impact_block(ImpactReactionBlock::ZeroMass);
  return std::nullopt;
}

// The same test that opens impact_refusal, with the same need for known bits. The model-switch
// path uses it to decide whether to knock at all.
bool impact_enabled(const Entity& craft) {
  return bit_set(craft.state_flags, ir::IMPACT_REACTS_BIT) && !bit_set(craft.state_flags, ir::IMPACT_SUPPRESSED_BIT);
}

// The infecting or curing choice of a particle kind, or 0.
std::uint8_t model_switch_choice(std::uint8_t kind) {
  if (kind >= PARTICLE_KINDS) return 0;
  const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(kind);
  if (row == nullptr) return 0;
  // The routine in the descriptor row decides, not the kind number, so several kinds can share one
  // choice.
  if (row->impact == INFECTING_ROUTINE) return INFECTING_CHOICE;
  if (row->impact == CURING_ROUTINE) return CURING_CHOICE;
  return 0;
}

// The damage a model-switch kind must deliver exactly, with its record.
bool delivers_its_own_damage(std::uint8_t kind, std::uint8_t choice, const damage::DamagePacket& packet) {
  const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(kind);
  const bool infecting = choice == INFECTING_CHOICE;
  // Infecting must bring 2000 on channel 6 and curing 1000 on channel 2, each with an empty second
  // entry. A curing packet of 999 fails, and so does a right packet whose row points to the other
  // record.
  const damage::DamagePacket exact =
      infecting ? damage::DamagePacket{{6, 0}, {2000, 0}} : damage::DamagePacket{{2, 0}, {1000, 0}};
  return row != nullptr && row->impact_data == (infecting ? INFECTING_RECORD : CURING_RECORD) && packet == exact;
}

// Infected counts 2 and dying 1: slot 0 is the plain craft, 1 plain and dying, 2 infected, 3
// infected and dying.
std::uint8_t selected_slot(const Entity& craft) {
  return static_cast<std::uint8_t>((bit_set(craft.state_flags, INFECTED_BIT) ? 2 : 0) +
                                   (bit_set(craft.state_flags, DYING_BIT) ? 1 : 0));
}

// Runs the prefix and shows the model of `slot`, as the preflight found them.
void switch_model(EntityManager& store, std::uint32_t id, std::uint8_t choice, std::uint8_t slot,
                  world_fx::WorldFx& fx, const char* cue_stop, const char* model_stop) {
  // The callers have already checked the cue and the slot, so a missing one here is a broken
  // assumption and not a refusal. The two messages come from the caller and tell which path
  // stopped.
  const std::optional<ModelSwitchCue> cue = apply_model_switch_particle_hit_prefix(store, id, choice);
  if (!cue) qel_core::fatal_stop(cue_stop);
  // Looked up after the prefix has run on the store, so no earlier pointer is relied on.
  Entity* craft = store.find_entity(id);
  if (craft == nullptr || !craft->model_slots[slot]) qel_core::fatal_stop(model_stop);
  craft->active_model = *craft->model_slots[slot];
  const bool dying = bit_set(craft->state_flags, DYING_BIT);
  // Both model bits are written together. Infecting sets the infected bit, curing clears it, and
  // the dying bit keeps its value, so the bits agree with the slot just shown.
  craft->state_flags.commit(sb::MODEL_SELECTION,
                            (choice == INFECTING_CHOICE ? INFECTED_BIT : 0u) | (dying ? DYING_BIT : 0u));
  if (cue->tag == 1) fx.emit_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
}

// Names the bare kind. debug_text adds the detail for Applied and for a Blocked outcome that has
// its block.
std::string outcome_name(player_hit::PlayerCheckedDamageOutcome::Kind kind) {
  using K = player_hit::PlayerCheckedDamageOutcome::Kind;
  switch (kind) {
    case K::Blocked:
      return "Blocked";
    case K::NotPlayer:
      return "NotPlayer";
    case K::Ineligible:
      return "Ineligible";
    case K::FilteredOut:
      return "FilteredOut";
    case K::Applied:
      return "Applied";
  }
  return "?";
}

std::string_view impact_block_name(ImpactReactionBlock reason) {
  switch (reason) {
    case ImpactReactionBlock::Unresolved:
      return "Unresolved";
    case ImpactReactionBlock::NetworkRequest:
      return "NetworkRequest";
    case ImpactReactionBlock::ZeroMass:
      return "ZeroMass";
  }
  return "?";
}

// The request of a hit that carries its damage record.
player_hit::PlayerHitRequest record_request(const world_fx::ParticleEntityImpact& hit,
                                            const world_fx::DamageDeliveryRecord& record) {
  // The record's channel and amount go through the same packet() as a direct hit, so both kinds of
  // damage have one packet form.
  world_fx::ParticleEntityImpact carried;
  carried.channel = record.channel;
  carried.amount = record.amount;
  // The target comes from the hit and the damage from the record. The owner is named as the source
  // just when the low bit of the damage tag is set; otherwise the id is 0.
  return {.delivery = player_hit::delivery::CHECKED,
          .target_id = hit.target,
          .packet = carried.packet(),
          .source_type = record.source,
          .source_id = (hit.damage_tag & 1) != 0 ? hit.owner_id : 0};
}

}  // namespace

// Sums the amounts on channels 1 and 2 and multiplies by 8: channels 1 and 3 with 100 and 50 give
// 800, channels 1 and 2 give 1200. The wrap helpers stand in for plain signed arithmetic, where an
// overflow would be undefined.
std::int32_t static_route_knock(const damage::DamagePacket& packet) {
  std::int32_t knock = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (packet.channels[i] == 1 || packet.channels[i] == 2) knock = fm::wrap_add(knock, packet.amounts_raw[i]);
  }
  return fm::wrap_mul(knock, 8);
}

PlayerModelSwitchHitOutcome apply_player_model_switch_particle_hit(EntityManager& store,
                                                                   const world_fx::ParticleEntityImpact& hit,
                                                                   PlayerParticleHitContext& context) {
  PlayerModelSwitchHitOutcome out;
  const std::uint8_t choice = model_switch_choice(hit.source_class);
  // Not a model-switch kind, or not aimed at the player: the outcome keeps its default kind, and
  // offer hands a NotApplicable one to the inner rules.
  if (choice == 0 || store.player_id != hit.target) return out;
  const bool switch_only_flag = (hit.no_packet & 1) != 0;
  // A contact-only tag without the no-packet flag is Suppressed. With the flag set the model is
  // switched and no damage follows, whatever the tag. With neither, the hit must deliver its
  // damage.
  if (hit.damage_tag == CONTACT_ONLY_HIT && !switch_only_flag) {
    out.kind = SwitchKind::Suppressed;
    return out;
  }
  const bool switch_only = hit.damage_tag == CONTACT_ONLY_HIT || switch_only_flag;
  const damage::DamagePacket packet = hit.packet();
  // Only a hit that goes on to damage has its packet checked; a switch-only hit never uses it.
  if (!switch_only && !delivers_its_own_damage(hit.source_class, choice, packet)) {
    return switch_blocked(style_block(BlockKind::DeliveryStyle));
  }

  const Entity* craft = store.find_entity(hit.target);
  if (craft == nullptr) return switch_blocked(runtime_block("player allocation"));
  if (craft->entity_type != entity::entity_type::PLAYER_CRAFT || !player_hit::player_control_style(*craft)) {
    return switch_blocked(style_block(BlockKind::Style));
  }
  const std::uint32_t model_and_impact =
      INFECTED_BIT | DYING_BIT | ir::IMPACT_REACTS_BIT | ir::IMPACT_SUPPRESSED_BIT;
  // The slot, the cue and the knock are all read from these bits, so one unknown bit would make
  // the choices below guesses.
  if (!bits_known(craft->state_flags, model_and_impact)) return switch_blocked(runtime_block("model/impact bits"));
  const bool dying = bit_set(craft->state_flags, DYING_BIT);
  const auto* metadata = type_metadata(store, entity::entity_type::PLAYER_CRAFT);
  // Infecting a craft that is already dying needs the cure cue, not the infect cue. Checking the
  // one that will be used keeps switch_model from stopping after the preflight.
  const bool infect_cue = choice == INFECTING_CHOICE && !dying;
  if (metadata == nullptr || !(infect_cue ? metadata->infect_cue : metadata->cure_cue).is_known()) {
    return switch_blocked(runtime_block("model-switch sound"));
  }
  // This is the slot after the switch, so it follows the choice and not the infected bit the craft
  // has now. Infecting a dying craft gives 2 + 1 = 3; curing a living one gives 0.
  const auto slot = static_cast<std::uint8_t>((dying ? 1 : 0) + (choice == INFECTING_CHOICE ? 2 : 0));
  if (!craft->model_slots[slot]) return switch_blocked(runtime_block("selected model slot"));

  out.entry = choice;
  world_fx::WorldFx& fx = context.hit.fx;
  // This branch comes before the impact checks and the plan, so a craft that is remote or has no
  // mass can still change its model. The hull is not touched.
  if (switch_only) {
    switch_model(store, hit.target, choice, slot, fx, "the cue resolved above", "the model slot resolved above");
    out.kind = SwitchKind::NoPacket;
    out.model_slot = selected_slot(*store.find_entity(hit.target));
    return out;
  }

  if (auto refused = impact_refusal(*craft)) return switch_blocked(*refused);
  const bool react = impact_enabled(*craft);
  const player_hit::PlayerHitRequest request{.delivery = player_hit::delivery::CHECKED,
                                             .target_id = hit.target,
                                             .packet = packet,
                                             .source_type = 0,
                                             .source_id = 0};
  // The plan is made while the craft still has its old infected bit, so the new choice is passed
  // along. The static route switches no model and passes FOLLOW_INFECTED_BIT instead.
  auto plan = player_hit::prepare_player_checked_damage(store, request, context.hit.hull, choice, context.models,
                                                        context.holds, context.hit.terrain);
  if (!plan) return switch_blocked(checked_block(plan.error()));
  // The first write. Every refusal has to come before this line, because nothing below undoes the
  // switch.
  switch_model(store, hit.target, choice, slot, fx, "preflight resolved prefix", "preflight resolved model");
  if (react) {
    (void)player_hit::apply_fun_00411250_player_impact_reaction(store, hit.target, packet,
                                                                ir::pack_impact_direction(hit.velocity_raw), fx);
  }
  // Committed after the knock, from the plan made before the switch, so the damage is not worked
  // out again on the changed craft.
  out.checked = player_hit::commit_player_checked_damage(store, *plan, context.hit, context.holds);
  // The commit can start the dying, so the craft is looked up again. An infecting hit that kills a
  // living craft shows slot 2 first and reports slot 3.
  const Entity* after = store.find_entity(hit.target);
  if (after == nullptr || !bits_known(after->state_flags, sb::MODEL_SELECTION)) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight resolved model bits");
  }
  out.kind = SwitchKind::Applied;
  out.model_slot = selected_slot(*after);
  return out;
}

PlayerStaticRouteHitOutcome apply_player_static_route_particle_hit(EntityManager& store,
                                                                   const world_fx::ParticleEntityImpact& hit,
                                                                   PlayerParticleHitContext& context) {
  PlayerStaticRouteHitOutcome out;
  if (!playing_hits::special_hit_class(hit.source_class) || store.player_id != hit.target) return out;
  // This route needs a real delivery: a tag that is not contact-only, with the low bit set in both
  // the tag and the flags. Anything else is refused, not passed on.
  if (hit.damage_tag == CONTACT_ONLY_HIT || (hit.damage_tag & 1) == 0 || (hit.flags & 1) == 0) {
    return route_blocked(style_block(BlockKind::DeliveryStyle));
  }
  Entity* craft = store.find_entity(hit.target);
  if (craft == nullptr) return route_blocked(runtime_block("player allocation"));
  if (craft->entity_type != entity::entity_type::PLAYER_CRAFT || !player_hit::player_control_style(*craft)) {
    return route_blocked(style_block(BlockKind::Style));
  }
  if (!bits_known(craft->state_flags, DYING_BIT | ir::IMPACT_REACTS_BIT | ir::IMPACT_SUPPRESSED_BIT)) {
    return route_blocked(runtime_block("dying/impact bits"));
  }
  const bool dying = bit_set(craft->state_flags, DYING_BIT);
  const auto* accepted = craft->checked_hit.accepted_hit_sound.known_value();
  // A null pointer means the sound is unresolved, which differs from a known craft without a
  // sound. A dying craft plays none, so it is not refused for this.
  if (!dying && accepted == nullptr) return route_blocked(runtime_block("accepted-hit sound"));
  if (auto refused = impact_refusal(*craft)) return route_blocked(*refused);

  const damage::DamagePacket packet = hit.packet();
  // The source type is the second byte of the flags: 0x0D01 gives 13, and its low bit satisfies
  // the delivery check above.
  const player_hit::PlayerHitRequest request{.delivery = player_hit::delivery::CHECKED,
                                             .target_id = hit.target,
                                             .packet = packet,
                                             .source_type = (hit.flags >> 8) & 0xFFu,
                                             .source_id = hit.owner_id};
  auto plan = player_hit::prepare_player_checked_damage(store, request, context.hit.hull,
                                                        player_hit::FOLLOW_INFECTED_BIT, context.models, context.holds,
                                                        context.hit.terrain);
  if (!plan) return route_blocked(checked_block(plan.error()));

  world_fx::WorldFx& fx = context.hit.fx;
  // The first write, made after the plan has succeeded, so a refused hit does not count as the
  // last one.
  craft->checked_hit.last_hit_tick = context.hit.now;
  // The dying test comes first because accepted may be null for a dying craft. The first star asks
  // whether there is a sound, the second reads its id.
  if (!dying && *accepted) fx.queue_fixed_positional_sound_raw(**accepted, craft->position_raw());
  (void)player_hit::apply_player_impact_reaction_raw(store, hit.target, static_route_knock(packet),
                                                     ir::pack_impact_direction(hit.velocity_raw), fx);
  // The knock comes before the commit here too. Its result is dropped because impact_refusal has
  // already answered for a remote or massless craft.
  out.checked = player_hit::commit_player_checked_damage(store, *plan, context.hit, context.holds);
  out.kind = RouteKind::Applied;
  return out;
}

// Nests the inner reason in the kind, for example Impact(ZeroMass) or Runtime(player allocation).
std::string PlayerParticleHitBlock::debug() const {
  switch (kind) {
    case BlockKind::Checked:
      return fmt::format("Checked({})", checked.debug());
    case BlockKind::DeliveryStyle:
      return "DeliveryStyle";
    case BlockKind::Style:
      return "Style";
    case BlockKind::Runtime:
      return fmt::format("Runtime({})", field);
    case BlockKind::Impact:
      return fmt::format("Impact({})", impact_block_name(impact));
  }
  return "?";
}

// A plain hit reads like Applied { requested_damage_raw: 300, dying: false }; the doubled braces
// in the format are printed as single ones.
std::string debug_text(const player_hit::PlayerCheckedDamageOutcome& outcome) {
  if (outcome.kind == player_hit::PlayerCheckedDamageOutcome::Kind::Blocked && outcome.block) {
    return fmt::format("Blocked({})", outcome.block->debug());
  }
  if (outcome.kind != player_hit::PlayerCheckedDamageOutcome::Kind::Applied) return outcome_name(outcome.kind);
  return fmt::format("Applied {{ requested_damage_raw: {}, dying: {} }}", outcome.requested_damage_raw,
                     outcome.dying);
}

std::string debug_text(const player_hit::PlayerImpactOutcome& outcome) {
  using K = player_hit::PlayerImpactOutcome::Kind;
  switch (outcome.kind) {
    case K::NotPlayer:
      return "NotPlayer";
    case K::Skipped:
      return fmt::format("Skipped({})", impact_block_name(outcome.skipped));
    case K::Done:
      // The visitor has one lambda for each kind of reaction, so a new kind without its own lambda
      // does not compile. A suppressed reaction still counts as Done, not as Skipped.
      return std::visit(qel_core::Overloaded{
                            [](const ir::AppliedImpactReaction& applied) {
                              return fmt::format("Applied {{ impulse: {} }}", applied.scale_raw);
                            },
                            [](const ir::SuppressedImpactReaction& suppressed) {
                              return std::string(suppressed.reason == ir::ImpactReactionSuppression::EnableBitClear
                                                     ? "Suppressed(EnableBitClear)"
                                                     : "Suppressed(SuppressionBitSet)");
                            },
                        },
                        outcome.reaction);
  }
  return "?";
}

std::string PlayerModelSwitchHitOutcome::debug() const {
  switch (kind) {
    case SwitchKind::NotApplicable:
      return "NotApplicable";
    case SwitchKind::Suppressed:
      return "Suppressed";
    case SwitchKind::Blocked:
      // With a block this reads like Blocked(Impact(ZeroMass)); the question mark covers an
      // outcome that was marked blocked without one.
      return fmt::format("Blocked({})", block ? block->debug() : std::string("?"));
    case SwitchKind::Applied:
      return fmt::format("Applied {{ entry: {}, model_slot: {}, checked: {} }}", entry, model_slot,
                         debug_text(checked));
    case SwitchKind::NoPacket:
      return fmt::format("NoPacket {{ entry: {}, model_slot: {} }}", entry, model_slot);
  }
  return "?";
}

std::string PlayerStaticRouteHitOutcome::debug() const {
  switch (kind) {
    case RouteKind::NotApplicable:
      return "NotApplicable";
    case RouteKind::Blocked:
      return fmt::format("Blocked({})", block ? block->debug() : std::string("?"));
    case RouteKind::Applied:
      return fmt::format("Applied {{ checked: {} }}", debug_text(checked));
  }
  return "?";
}

attached_particle_damage::AttachedDamageResult PlayerAttachedDamagePaths::player_checked_damage(
    EntityManager& store, world_fx::WorldFx&, const live_actor_checked_damage::LiveActorDamageRequest& request) {
  using Block = world_fx::AttachedParticleDamageBlock;
  using Outcome = attached_particle_damage::AttachedDamageOutcome;
  const player_hit::PlayerHitRequest hit{.delivery = player_hit::delivery::CHECKED,
                                         .target_id = request.target_id,
                                         .packet = request.packet,
                                         .source_type = request.source_type,
                                         .source_id = request.source_id,
                                         .ratio_numerator = request.ratio_numerator,
                                         .ratio_denominator = request.ratio_denominator};
  const player_hit::PlayerCheckedDamageOutcome out =
      player_hit::apply_player_checked_damage(store, hit, context_.hit, context_.models, context_.holds);
  using K = player_hit::PlayerCheckedDamageOutcome::Kind;
  // Just the number of the block's kind goes up to the caller; a field name or other detail stays
  // behind.
  if (out.kind == K::Blocked && out.block) {
    return std::unexpected(Block{Block::Kind::Player, static_cast<std::uint32_t>(out.block->kind)});
  }
  if (out.kind == K::NotPlayer) return std::unexpected(Block{Block::Kind::PlayerTargetMismatch});
  // Ineligible and FilteredOut are successes with 0 damage, so the caller does not take them for
  // errors.
  return Outcome{Outcome::Path::Player, out.kind == K::Applied ? out.requested_damage_raw : 0};
}

// Each player step either answers for itself or hands the unchanged arguments to inner_. The model
// switch and the static route knock and damage in one step, while reaction and checked damage are
// two steps that both work from the record.
playing_hits::HitAnswer PlayerParticleHitRules::offer(playing_hits::HitStep step,
                                                      const world_fx::ParticleEntityImpact& hit,
                                                      const std::optional<world_fx::DamageDeliveryRecord>& record) {
  using playing_hits::HitAnswer;
  using playing_hits::HitStep;
  // Takes a callable and not a string, so no text is built unless verbose_ is set.
  const auto text = [&](auto make) { return verbose_ ? make() : std::string(); };
  switch (step) {
    case HitStep::PlayerModelSwitch: {
      const PlayerModelSwitchHitOutcome out = apply_player_model_switch_particle_hit(store_, hit, context_);
      if (out.kind == SwitchKind::NotApplicable) return inner_.offer(step, hit, record);
      const bool refused = out.kind == SwitchKind::Suppressed || out.kind == SwitchKind::Blocked;
      // A refused hit is the hit's failure, told whatever the verbose setting.
      return {refused ? HitAnswer::Kind::Blocked : HitAnswer::Kind::Taken,
              refused ? out.debug() : text([&] { return out.debug(); })};
    }
    case HitStep::PlayerStaticRoute: {
      const PlayerStaticRouteHitOutcome out = apply_player_static_route_particle_hit(store_, hit, context_);
      if (out.kind == RouteKind::NotApplicable) return inner_.offer(step, hit, record);
      // A refusal here carries its reason even when verbose_ is off, as it does for the model
      // switch.
      if (out.kind == RouteKind::Blocked) return {HitAnswer::Kind::Blocked, out.debug()};
      return {HitAnswer::Kind::Taken, text([&] { return out.debug(); })};
    }
    case HitStep::PlayerReaction: {
      // Without a record there is no damage to take a knock from, so the inner rules get the step.
      if (!record || store_.player_id != hit.target) return inner_.offer(step, hit, record);
      // The channel and amount come from the record, while the direction of the knock comes from
      // the velocity of the hit.
      world_fx::ParticleEntityImpact carried;
      carried.channel = record->channel;
      carried.amount = record->amount;
      const player_hit::PlayerImpactOutcome out = player_hit::apply_fun_00411250_player_impact_reaction(
          store_, hit.target, carried.packet(), ir::pack_impact_direction(hit.velocity_raw), context_.hit.fx);
      if (out.kind == player_hit::PlayerImpactOutcome::Kind::NotPlayer) return inner_.offer(step, hit, record);
      return {out.kind == player_hit::PlayerImpactOutcome::Kind::Skipped ? HitAnswer::Kind::Blocked
                                                                           : HitAnswer::Kind::Taken,
              text([&] { return debug_text(out); })};
    }
    case HitStep::PlayerCheckedDamage: {
      if (!record || store_.player_id != hit.target) return inner_.offer(step, hit, record);
      const player_hit::PlayerCheckedDamageOutcome out = player_hit::apply_player_checked_damage(
          store_, record_request(hit, *record), context_.hit, context_.models, context_.holds);
      using K = player_hit::PlayerCheckedDamageOutcome::Kind;
      if (out.kind == K::NotPlayer) return inner_.offer(step, hit, record);
      // For this step the reason is text for verbose_ alone; when it is off, the answer is Blocked
      // with an empty string.
      if (out.kind == K::Blocked && out.block) return {HitAnswer::Kind::Blocked, text([&] { return out.block->debug(); })};
      // FilteredOut and Ineligible are Taken as well: the step was the player's, even though no
      // damage came of it.
      return {HitAnswer::Kind::Taken, text([&] { return debug_text(out); })};
    }
    default:
      return inner_.offer(step, hit, record);
  }
}

}  // namespace qel_game::player_particle_hit
