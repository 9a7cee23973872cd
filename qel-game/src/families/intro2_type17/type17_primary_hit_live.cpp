/*
 * Applies one projectile hit to a type-17 actor as a single synchronous transaction. A read-only
 * preflight refuses unsuitable worlds; after it, a primary-hit machine is polled for actions,
 * which are performed on the world and answered one by one. At the checked delivery a coordinator
 * takes the machine over and runs a child machine for damage and death, then the parent finishes
 * with sounds and follow-up effects. A journal records the receipts so that no action runs twice
 * and nested ones close in order. A stop after the preflight does not undo earlier writes, and the
 * outcome names the phase where it happened.
 */
#include "qel_game/families/intro2_type17/type17_primary_hit_live.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/primary_hit_checked_damage.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type17_primary_hit_live {

namespace {

using intro2_type17::native::type17_present;
namespace fm = qel_formats::fixed_math;
namespace ecs = entity_collision_state;
namespace sdl = actor_standard_death_live;
namespace phcd = primary_hit_checked_damage;
using checked_damage::CheckedDamageActionResult;
using checked_damage::CheckedDamageExternalReason;
using checked_damage::CheckedDamageResultKind;
using checked_damage::SampleState;
using checked_damage::TargetSample;
using phcd::CheckedDamageAction;
using phcd::CheckedDamageActionKind;
using primary_hit::PrimaryHitActionKind;
using primary_hit::PrimaryHitActionResult;
using primary_hit::PrimaryHitCachedEntry;
using primary_hit::PrimaryHitCachedTargetSnapshot;
using primary_hit::PrimaryHitMachine;
using primary_hit::PrimaryHitResultKind;
using Rejection = LevelOneType17PrimaryHitRejection;
using RK = Rejection::Kind;
using Block = LevelOneType17PrimaryHitBlock;
using BK = Block::Kind;
using Outcome = LevelOneType17PrimaryHitOutcome;
template <class T>
using Resolved = checked_damage::Resolved<T>;

constexpr std::uint32_t ALL_KNOWN = 0xFFFFFFFFu;
// The top bit of the state word. The preflight refuses an actor that has it set, so the rest of
// the transaction can treat the actor as local.
constexpr std::uint32_t REMOTE_OWNED = 0x80000000u;
constexpr std::uint32_t SOUND_RATE = 0x10000;
constexpr std::uint8_t PLAYER_KILL_SELECTOR = 4;
constexpr std::uint32_t PLAYER_TYPE_LIMIT = 256;
// The blocked record's code of each parent phase, in phase order.
constexpr std::array<std::uint8_t, 9> PARENT_BLOCK_CODES = {0, 1, 2, 4, 5, 6, 7, 6, 8};

// The refusal of the preflight, made before any write. `name` and `mask` serve the few kinds that
// need more than one number, such as the state word with its known mask.
Outcome rejected(RK kind, std::uint64_t actual = 0, std::string_view name = {}, std::uint64_t mask = 0) {
  Outcome o;
  o.kind = Outcome::Kind::PreflightRejected;
  o.rejection = {kind, actual, mask, name};
  return o;
}

// The refusal once the machine has started. Writes made by earlier actions, such as the hit's
// tick, stay in place.
Outcome blocked(LevelOneType17PrimaryHitPhase phase, Block block) {
  Outcome o;
  o.kind = Outcome::Kind::CommittedPrefixBlocked;
  o.phase = phase;
  o.block = std::move(block);
  return o;
}

// The leading flag tells which of the two phase members is meaningful: false for the parent's,
// true for the child's.
LevelOneType17PrimaryHitPhase parent_phase(PrimaryHitPhase phase) { return {false, phase, {}}; }
LevelOneType17PrimaryHitPhase child_phase(CheckedDamagePhase phase) { return {true, {}, phase}; }

// A handle is the entity id added to a fixed base. Comparing it with the one kept from the
// preflight shows whether a lookup still yields the same id.
std::uint64_t target_handle_of(std::uint32_t id) { return TARGET_HANDLE_BASE + id; }
std::uint64_t type_identity_of(std::uint32_t type) { return TYPE_RECORD_BASE + type; }

// Splits the packed position into three signed words, lowest 16 bits first; pack_words below is
// the reverse. The top 16 bits are ignored.
std::array<std::int16_t, 3> raw_position_words(const entity::Entity& e) {
  const std::uint64_t raw = e.position_raw();
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> 32))};
}

std::uint64_t pack_words(const std::array<std::int16_t, 3>& p) {
  // The step through uint16_t stops a negative word from spreading its sign into its neighbours.
  // {-1, 2, 0} packs to 0x2FFFF; without the step, the -1 would fill all 64 bits.
  return std::uint64_t{static_cast<std::uint16_t>(p[0])} | std::uint64_t{static_cast<std::uint16_t>(p[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(p[2])} << 32;
}

// The first runtime field of the preflight's list that is not resolved.
std::optional<std::string_view> unresolved_field(const entity::Entity& e) {
  // The first hit in this order is the one reported. The damage profile has to be among the
  // checks, because run() dereferences it later when it builds the child's request.
  if (e.health_state.is_unresolved()) return "health";
  if (e.shield_state.is_unresolved()) return "pre-health buffer";
  if (!e.damage_profile) return "damage profile";
  if (e.checked_hit.accepted_hit_sound.is_unresolved()) return "accepted-hit sound";
  if (e.checked_hit.death_sound.is_unresolved()) return "death sound";
  if (e.checked_hit.generic_hit_sound.is_unresolved()) return "generic-hit sound";
  return std::nullopt;
}

// Known to be empty. An unresolved word does not count as none, so it returns false just like a
// word that holds a value.
bool exactly_none(const ecs::RetailOptional<std::uint32_t>& word) {
  const auto* known = word.known_value();
  return known != nullptr && !*known;
}

// What the preflight keeps for the answers: the models of the four slots.
struct Preflight {
  // Taken once before the first write. The answers in outer_target() use these models and not the
  // slots as they are at that moment.
  std::array<std::uint16_t, 4> models{};
  std::uint64_t target_handle = 0;
  std::uint64_t type_identity = 0;
};

std::expected<Preflight, Outcome> preflight(const entity::EntityManager& store,
                                            const resource_cache::ResourceCache* cache, const entity::Entity& e) {
  // Nothing is written in this function, so a refusal leaves the world as it was. The order of the
  // checks decides which reason is reported when several apply.
  if (!store.fresh_level_one_construction) return std::unexpected(rejected(RK::NotFreshNewGameFirstWorld));
  if (e.live != 1) return std::unexpected(rejected(RK::EntityInactive));
  if (!sdl::first_world_follower(e.authored_spawn_index)) {
    return std::unexpected(rejected(RK::UnauthenticatedSpawn, e.authored_spawn_index));
  }
  // An empty slot fails this comparison as well, which is what allows the slots to be dereferenced
  // at the end of the function.
  if (!std::ranges::all_of(e.model_slots, [](const auto& m) { return m == sdl::TYPE17_MODEL; })) {
    return std::unexpected(rejected(RK::UnexpectedModelSlots));
  }
  if (e.behavior_context.is_unresolved()) return std::unexpected(rejected(RK::CurrentBehaviorContextUnresolved));
  if (type17_present(e.behavior_context) == nullptr) return std::unexpected(rejected(RK::CurrentBehaviorContextAbsent));
  const ecs::RetailStateWord word = e.state_flags;
  // The whole word must be known before a single bit of it is read, so this check stands ahead of
  // the one for the top bit.
  if (word.known_mask != ALL_KNOWN) {
    return std::unexpected(rejected(RK::StateWordNotExact, word.value, {}, word.known_mask));
  }
  if ((word.value & REMOTE_OWNED) != 0) return std::unexpected(rejected(RK::ImpactReactionWouldRequestNetwork));
  // apply_live_impact_reaction reports a failed reaction as a problem with the entity's mass, so a
  // mass of zero is refused here while nothing has been written yet.
  if (e.mass == 0) return std::unexpected(rejected(RK::ZeroMass));
  if (auto field = unresolved_field(e)) return std::unexpected(rejected(RK::RuntimeFieldUnresolved, 0, *field));
  // Both callbacks must be known to be empty. checked_action relies on this: it answers that there
  // is no generic hit callback and treats a request to run the damage modifier as unsupported.
  if (!exactly_none(e.checked_hit.damage_modifier)) {
    return std::unexpected(rejected(RK::RuntimeCallbackMismatch, 0, "damage modifier"));
  }
  if (!exactly_none(e.checked_hit.generic_hit_callback)) {
    return std::unexpected(rejected(RK::RuntimeCallbackMismatch, 0, "generic hit callback"));
  }
  // The table is indexed with the type number in death_callback, so it must be longer than that
  // number.
  if (store.type_metadata.size() <= sdl::TYPE17) return std::unexpected(rejected(RK::MissingTypeMetadata));
  // A store without a player id and an id that finds no entity end in the same refusal.
  const entity::Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (player == nullptr) return std::unexpected(rejected(RK::MissingPlayerType));
  if (player->entity_type >= PLAYER_TYPE_LIMIT) {
    return std::unexpected(rejected(RK::PlayerTypeOutOfRange, player->entity_type));
  }
  Preflight p{.target_handle = target_handle_of(e.id), .type_identity = type_identity_of(e.entity_type)};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint16_t model = *e.model_slots[i];
    // Without a cache the models are not looked up and are merely copied.
    if (cache != nullptr && cache->global_model(model) == nullptr) {
      return std::unexpected(rejected(RK::MissingModel, model));
    }
    p.models[i] = model;
  }
  return p;
}

// One transaction: the world, the journal and what the answers gathered.
class Transaction {
 public:
  // All five arguments are kept as references, so the hit and the preflight result must outlive
  // the transaction. One object stands for one hit, because the journal and the gathered results
  // are not reset between runs.
  Transaction(entity::EntityManager& store, world_fx::WorldFx& fx, player_feedback::PlayerFeedbackRecord& feedback,
              const LevelOneType17ProjectileHit& hit, const Preflight& pre)
      : store_(store), fx_(fx), feedback_(feedback), hit_(hit), pre_(pre) {}

  Outcome run() {
    const std::uint32_t id = hit_.target_id;
    // The request names its target by the plain entity id, whereas the cached entry below carries
    // the handle with the base added. The tick is cut to its low 32 bits, in the same way as the
    // stamp written later.
    primary_hit::PrimaryHitRequest request{.target_handle = id,
                                           .delivery = hit_.delivery,
                                           .retail_tick = static_cast<std::uint32_t>(hit_.retail_tick),
                                           .impact_sum_raw = impact_strength(hit_.delivery.packet),
                                           .source_provenance = hit_.source_provenance,
                                           .direction_q15 = hit_.direction_q15};
    // The type's impact evaluation is not offered: no callback in the entry.
    PrimaryHitMachine parent =
        PrimaryHitMachine::begin(TRANSACTION_BASE + id, request,
                                 Resolved<PrimaryHitCachedEntry>::of({pre_.target_handle, pre_.type_identity, {}}));

    // The prefix, up to the checked delivery.
    std::optional<primary_hit::IssuedPrimaryHitAction> delivery;
    while (!delivery) {
      // A poll yields a block, a completion, a wait or an issued action. Every action is answered
      // before the next poll, so a wait would mean an answer was lost, and a completion cannot
      // come before the delivery; both are fatal.
      auto polled = parent.poll();
      if (auto* b = std::get_if<primary_hit::PrimaryHitBlock>(&polled)) {
        return blocked(parent_phase(b->phase), Block{.kind = BK::PrimaryMachine, .primary = *b});
      }
      if (std::holds_alternative<primary_hit::PrimaryHitCompletion>(polled)) {
        qel_core::fatal_stop("primary hit completed before checked delivery");
      }
      if (auto* a = std::get_if<primary_hit::PrimaryHitAwaiting>(&polled)) {
        qel_core::fatal_stop(
            fmt::format("synchronous parent left an unretired receipt at {}", static_cast<unsigned>(a->phase)));
      }
      const auto& issued = std::get<primary_hit::IssuedPrimaryHitAction>(polled);
      // The receipt is entered before the action runs, so a repeated one stops the program before
      // it can touch the world a second time.
      journal_.begin({issued.receipt.transaction_id, issued.receipt.action_sequence});
      // The delivery is not answered here. Its receipt stays open in the journal underneath the
      // child's receipts until the child has ended.
      if (issued.action.kind == PrimaryHitActionKind::DeliverCheckedDamage) {
        delivery = issued;
        break;
      }
      // A returned outcome means the action was refused and has already been answered; nullopt
      // means go on polling.
      if (auto stop = prefix_action(parent, issued)) return *stop;
    }

    // The checked damage through its child.
    entity::Entity* target = store_.find_entity(id);
    if (target == nullptr || target_handle_of(target->id) != pre_.target_handle) {
      return block_parent(parent, *delivery, Block{.kind = BK::TargetUnavailable});
    }
    if (target->state_flags.known_mask != ALL_KNOWN) {
      return block_parent(parent, *delivery, Block{.kind = BK::StateWordBecameUnresolved});
    }
    // The child receives the flags as they are now, after the impact reaction, and not as the
    // preflight saw them. Of the capability flags it gets the low byte.
    checked_damage::CheckedDamageRequest child{.target_handle = id, .delivery = hit_.delivery};
    child.admission_target = Resolved<checked_damage::CheckedDamageAdmissionTarget>::of(
        {pre_.target_handle, target->state_flags.value, static_cast<std::uint8_t>(target->capability_flags), {}});
    child.filter_binding = Resolved<Resolved<damage::DamageProfile>>::of(
        Resolved<damage::DamageProfile>::of(damage::DamageProfile::from_words(*target->damage_profile)));
    // The parent machine moves into the coordinator and must not be used under its old name after
    // this. The suffix reaches it again through coordinator.parent().
    auto started =
        phcd::PrimaryHitCheckedDamageCoordinator::start(std::move(parent), *delivery, COORDINATOR_BASE + id, child);
    if (!started) qel_core::fatal_stop("the live owner passes the exact issued checked-delivery receipt");
    phcd::PrimaryHitCheckedDamageCoordinator& coordinator = *started;
    // Kept because this receipt is closed in the journal on either of the two ways out of the loop
    // below.
    const primary_hit::PrimaryHitReceipt parent_receipt = delivery->receipt;
    for (;;) {
      auto polled = coordinator.poll();
      if (auto* issued = std::get_if<phcd::IssuedCheckedDamageAction>(&polled)) {
        // This is the second level of nesting: the child's receipt lies on top of the parent's
        // open delivery and has to be closed first.
        journal_.begin({issued->receipt.transaction_id, issued->receipt.action_sequence});
        if (auto stop = checked_action(coordinator, *issued)) {
          // checked_action has already answered the child with a rejection. This further poll lets
          // the coordinator turn that into a block and retire the parent's delivery, after which
          // the journal can close the same receipt.
          auto after = coordinator.poll();
          if (!std::holds_alternative<checked_damage::CheckedDamageBlock>(after)) {
            qel_core::fatal_stop("blocked child did not retire its retained parent receipt");
          }
          journal_.complete({parent_receipt.transaction_id, parent_receipt.action_sequence});
          return blocked(child_phase(issued->action.phase), std::move(*stop));
        }
        continue;
      }
      if (auto* a = std::get_if<phcd::CheckedDamageAwaiting>(&polled)) {
        qel_core::fatal_stop(
            fmt::format("synchronous checked owner left an unretired receipt at {}", static_cast<unsigned>(a->phase)));
      }
      // Reached when the child has blocked by itself or when the parent has resumed. Both mean
      // that the delivery is over, so the receipt is closed before the two are told apart.
      journal_.complete({parent_receipt.transaction_id, parent_receipt.action_sequence});
      if (auto* b = std::get_if<checked_damage::CheckedDamageBlock>(&polled)) {
        // A block from the child may come without a phase; it is then reported under
        // SelectZeroDamageFeedback.
        return blocked(child_phase(b->phase.value_or(CheckedDamagePhase::SelectZeroDamageFeedback)),
                       Block{.kind = BK::CheckedDamageMachine, .checked = *b});
      }
      break;  // the parent resumed
    }

    // The suffix.
    PrimaryHitMachine& resumed = coordinator.parent();
    for (;;) {
      auto polled = resumed.poll();
      if (auto* b = std::get_if<primary_hit::PrimaryHitBlock>(&polled)) {
        return blocked(parent_phase(b->phase), Block{.kind = BK::PrimaryMachine, .primary = *b});
      }
      if (auto* a = std::get_if<primary_hit::PrimaryHitAwaiting>(&polled)) {
        qel_core::fatal_stop(
            fmt::format("synchronous suffix left an unretired receipt at {}", static_cast<unsigned>(a->phase)));
      }
      if (auto* c = std::get_if<primary_hit::PrimaryHitCompletion>(&polled)) {
        // The completion dereferences the stored reaction, which the prefix sets when it handles
        // ApplyImpactReaction. A machine that completes without having issued that action breaks
        // the contract.
        if (!reaction_) qel_core::fatal_stop("checked delivery follows one completed reaction helper");
        Outcome o;
        o.kind = Outcome::Kind::Complete;
        // Gathers what the actions left behind: the parent's own completion, the reaction, the
        // death publication if there was one, and whether kill feedback was selected.
        o.completion = {*c, Type17ImpactLiveOutcome::NoImpactCallback, *reaction_, dying_, kill_feedback_};
        return o;
      }
      const auto& issued = std::get<primary_hit::IssuedPrimaryHitAction>(polled);
      // Blocks, waits and completions were dealt with above, so an action is left. suffix_action
      // has no refusal path: it answers the machine or stops the program.
      journal_.begin({issued.receipt.transaction_id, issued.receipt.action_sequence});
      suffix_action(resumed, issued);
    }
  }

 private:
  void resume_parent(PrimaryHitMachine& machine, const primary_hit::IssuedPrimaryHitAction& issued,
                     const PrimaryHitActionResult& answer) {
    // Machine first, journal second: a receipt counts as completed once the machine has accepted
    // the answer. A mismatch of transaction or sequence is a programming error and therefore
    // fatal.
    if (!machine.resume(issued.receipt.transaction_id, issued.receipt.action_sequence, answer)) {
      qel_core::fatal_stop("the synchronous owner resumes the exact primary-hit action");
    }
    journal_.complete({issued.receipt.transaction_id, issued.receipt.action_sequence});
  }

  Outcome block_parent(PrimaryHitMachine& machine, const primary_hit::IssuedPrimaryHitAction& issued, Block block) {
    // The machine must get an answer even for a refused action, or it would stay waiting on the
    // receipt. The answer is built with a placeholder reason, which the next statement replaces.
    const PrimaryHitPhase phase = issued.action.phase;
    PrimaryHitActionResult answer =
        PrimaryHitActionResult::external(phase, primary_hit::PrimaryHitExternalReason::TickStampUnavailable);
    // The code is looked up by phase number, so the table must have an entry for every phase.
    // Codes are not unique: phases 5 and 7 both give 6.
    answer.external_reason =
        static_cast<primary_hit::PrimaryHitExternalReason>(PARENT_BLOCK_CODES[static_cast<std::size_t>(phase)]);
    resume_parent(machine, issued, answer);
    return blocked(parent_phase(phase), std::move(block));
  }

  std::optional<Outcome> prefix_action(PrimaryHitMachine& machine, const primary_hit::IssuedPrimaryHitAction& issued) {
    const std::uint32_t id = hit_.target_id;
    switch (issued.action.kind) {
      // The target is found and its handle compared before the stamp is written, so a refusal in
      // this case leaves the old tick in place.
      case PrimaryHitActionKind::CommitTickStamp: {
        entity::Entity* e = store_.find_entity(id);
        if (e == nullptr) return block_parent(machine, issued, Block{.kind = BK::TargetUnavailable});
        if (target_handle_of(e->id) != pre_.target_handle) {
          return block_parent(machine, issued, Block{.kind = BK::TargetIdentityChanged});
        }
        e->checked_hit.last_hit_tick = static_cast<std::uint32_t>(hit_.retail_tick);
        resume_parent(machine, issued, PrimaryHitActionResult::performed(issued.action.phase));
        return std::nullopt;
      }
      // The strength and direction come from the issued action and not from the hit itself. If the
      // reaction is refused, its kind and name are passed on unchanged in the block.
      case PrimaryHitActionKind::ApplyImpactReaction: {
        auto reaction = apply_live_impact_reaction(store_, fx_, id, pre_.target_handle, issued.action.impact_sum_raw,
                                                   issued.action.direction_q15);
        if (!reaction) {
          return block_parent(machine, issued, Block{.kind = reaction.error().kind, .name = reaction.error().name});
        }
        // Kept for the completion, which needs it after the suffix.
        reaction_ = *reaction;
        PrimaryHitActionResult answer{.kind = PrimaryHitResultKind::ImpactReaction, .phase = issued.action.phase};
        // 0: local, 1: a peer's (the preflight refused those), 2: suppressed.
        const auto* applied = std::get_if<impact_reaction::AppliedImpactReaction>(&*reaction);
        answer.reaction_kind = applied == nullptr ? 2 : applied->network_request ? 1 : 0;
        resume_parent(machine, issued, answer);
        return std::nullopt;
      }
      // The machine would ask for this after a reaction that reports a network request. The
      // preflight refused actors with the remote bit, so the request means that the state has
      // changed since then.
      case PrimaryHitActionKind::SubmitImpactReactionNetwork:
        return block_parent(machine, issued,
                            Block{.kind = BK::RuntimeValueChanged, .name = "impact-reaction network predicate"});
      // The cached entry was made without a callback, so there is nothing to run and the action is
      // simply acknowledged. The completion reports the same fact as NoImpactCallback.
      case PrimaryHitActionKind::InvokeTypeImpactCallback:
        resume_parent(machine, issued, PrimaryHitActionResult::performed(issued.action.phase));
        return std::nullopt;
      default:
        qel_core::fatal_stop("internal error: entered unreachable code: accepted suffix cannot precede checked damage");
    }
  }

  Resolved<PrimaryHitCachedTargetSnapshot> outer_target() const {
    const entity::Entity* e = store_.find_entity(hit_.target_id);
    // None says the entity is gone, unresolved that it exists but its flags are not fully known.
    // The machine receives these as different answers and not as a refusal.
    if (e == nullptr) return Resolved<PrimaryHitCachedTargetSnapshot>::none();
    if (e->state_flags.known_mask != ALL_KNOWN) return Resolved<PrimaryHitCachedTargetSnapshot>::unresolved();
    PrimaryHitCachedTargetSnapshot s{.target_allocation_identity = pre_.target_handle,
                                     .cached_type_record_identity = pre_.type_identity,
                                     .state_flags_at_0x08 = e->state_flags.value,
                                     .capability_flags_at_0x64 = static_cast<std::uint8_t>(e->capability_flags),
                                     .position_raw = raw_position_words(*e)};
    // The models come from the preflight, so a change of the active model through death does not
    // show in this sample.
    for (std::size_t i = 0; i < 4; ++i) {
      s.model_by_state_slot[i] = Resolved<primary_hit::PrimaryHitModelBinding>::of({pre_.models[i], 0});
    }
    // Three cases again: a null pointer is unresolved, a known value is the sound, and a known
    // empty word means the actor has no such sound.
    const auto* sound = e->checked_hit.accepted_hit_sound.known_value();
    s.accepted_hit_sound_id = sound == nullptr ? Resolved<std::uint16_t>::unresolved()
                              : *sound         ? Resolved<std::uint16_t>::of(**sound)
                                               : Resolved<std::uint16_t>::none();
    return Resolved<PrimaryHitCachedTargetSnapshot>::of(s);
  }

  void suffix_action(PrimaryHitMachine& machine, const primary_hit::IssuedPrimaryHitAction& issued) {
    const auto& a = issued.action;
    PrimaryHitActionResult answer = PrimaryHitActionResult::performed(a.phase);
    switch (a.kind) {
      case PrimaryHitActionKind::SampleCachedOuterTarget:
        answer.kind = PrimaryHitResultKind::CachedTargetSample;
        answer.snapshot = outer_target();
        break;
      case PrimaryHitActionKind::PlayAcceptedHitSound:
        // The machine handles positions as three words, while the sound queue takes them packed
        // into one 64-bit number.
        fx_.queue_fixed_positional_sound_raw(a.sound_id, pack_words(a.position_raw));
        break;
      case PrimaryHitActionKind::EmitCapabilityFollowUp: {
        const auto& em = a.emission;
        world_fx::PrimaryHitCapability capability{};
        capability.owner_payload = static_cast<std::int32_t>(em.target_handle);
        capability.owner_sign = em.owner_sign ? 1 : 0;
        // The cast keeps the low 32 bits, which are the first two words; the third goes into `z`.
        // Position {1, 2, 3} gives xy 0x00020001 and z 3.
        capability.xy = static_cast<std::uint32_t>(pack_words(em.position_raw));
        capability.z = static_cast<std::uint16_t>(em.position_raw[2]);
        capability.scale = em.particle_scale_raw;
        capability.particle_class = em.particle_class;
        fx_.emit_primary_hit_capability_follow_up_raw(capability);
        break;
      }
      default:
        qel_core::fatal_stop("internal error: entered unreachable code: checked child already consumed the prefix");
    }
    resume_parent(machine, issued, answer);
  }

  // Unresolved health is sampled as 0 while the state still says Present. The action that really
  // samples health corrects this by setting the state to Unresolved.
  TargetSample sample(const entity::Entity& e) const {
    const auto* health = e.health_state.known_value();
    return {SampleState::Present, pre_.target_handle, e.state_flags.value, 0,
            health != nullptr ? static_cast<std::int32_t>(*health) : 0};
  }

  static Resolved<std::uint16_t> sound_of(const ecs::RetailOptional<std::uint16_t>& word) {
    const auto* known = word.known_value();
    if (known == nullptr) return Resolved<std::uint16_t>::unresolved();
    return *known ? Resolved<std::uint16_t>::of(**known) : Resolved<std::uint16_t>::none();
  }

  // Performs one child action; a refusal is returned as the block.
  std::optional<Block> checked_action(phcd::PrimaryHitCheckedDamageCoordinator& coordinator,
                                      const phcd::IssuedCheckedDamageAction& issued) {
    const CheckedDamageAction& a = issued.action;
    using RKind = CheckedDamageResultKind;
    // The answer starts as a plain "performed". Cases that must return data change its kind and
    // fill in fields, and a refusal replaces it altogether at the end.
    CheckedDamageActionResult r = CheckedDamageActionResult::performed(a.phase);
    std::optional<Block> refusal;
    // Marks an action that has no implementation for this actor. It records the refusal and writes
    // nothing; the shared code after the switch answers the machine.
    const auto unsupported = [&](std::string_view name) {
      refusal = Block{.kind = BK::UnsupportedCheckedAction, .name = name};
    };
    entity::Entity* e = store_.find_entity(hit_.target_id);
    // Evaluated when it is called, so a case that calls it after a write returns the new state.
    // Without an entity it gives a default sample.
    const auto target = [&] { return e != nullptr ? sample(*e) : TargetSample{}; };
    const Resolved<std::uint64_t> type = Resolved<std::uint64_t>::of(pre_.type_identity);
    switch (a.kind) {
      case CheckedDamageActionKind::SelectFeedback:
        // Of the feedback actions, the one for a player kill with selector 4 is handled. Any other
        // phase or selector is refused.
        if (a.phase != CheckedDamagePhase::SelectPlayerKillFeedback || a.selector != PLAYER_KILL_SELECTOR) {
          unsupported("feedback selector");
          break;
        }
        // The cue is given once: the flag is set together with it, and later kills leave the cue
        // alone. kill_feedback_ becomes true in both cases, so it reports the selection and not
        // whether a new cue was written.
        if ((feedback_.one_shot_flags & player_feedback::PLAYER_KILL_CUE_GIVEN) == 0) {
          feedback_.one_shot_flags |= player_feedback::PLAYER_KILL_CUE_GIVEN;
          feedback_.cues[1] = {PLAYER_KILL_FEEDBACK_CODE, 0, static_cast<std::uint32_t>(hit_.retail_tick), 1};
        }
        kill_feedback_ = true;
        break;
      case CheckedDamageActionKind::PlayNonPositionalSound:
        unsupported("non-positional sound");
        break;
      case CheckedDamageActionKind::InvokeDamageModifier:
        unsupported("damage modifier");
        break;
      case CheckedDamageActionKind::ResolveGenericDamageEntry: {
        r.kind = RKind::GenericEntry;
        r.target = target();
        r.type_record = type;
        // Without an entity the extra fields keep their defaults, and the default target sample
        // tells the machine that there was nothing to read.
        if (e != nullptr) {
          const auto* buffer = e->shield_state.known_value();
          r.pre_health_buffer_raw = buffer != nullptr ? static_cast<std::int32_t>(*buffer) : 0;
          r.local_player_type = Resolved<std::uint8_t>::of(static_cast<std::uint8_t>(e->capability_flags));
        }
        break;
      }
      case CheckedDamageActionKind::ForwardRemoteDamage:
        unsupported("remote damage");
        break;
      case CheckedDamageActionKind::CommitPreHealthBuffer: {
        const auto* buffer = e != nullptr ? e->shield_state.known_value() : nullptr;
        // The machine worked out the new value from one it sampled earlier. The write goes ahead
        // if the buffer still holds that value; otherwise the action is refused and the buffer
        // kept.
        if (buffer == nullptr || static_cast<std::int32_t>(*buffer) != a.buffer.before_raw) {
          refusal = Block{.kind = BK::RuntimeValueChanged, .name = "pre-health buffer"};
          break;
        }
        e->shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(a.buffer.after_raw));
        r.kind = RKind::BufferCommitted;
        r.target = target();
        break;
      }
      // The two sounds are sampled in the same way and differ in the field that is read and in the
      // kind of the answer.
      case CheckedDamageActionKind::SampleCachedGenericHitSound:
      case CheckedDamageActionKind::SampleCachedDeathSound: {
        const bool death = a.kind == CheckedDamageActionKind::SampleCachedDeathSound;
        r.kind = death ? RKind::DeathSound : RKind::GenericHitSound;
        r.target = target();
        r.type_identity = type;
        if (e != nullptr) {
          r.sound_id = sound_of(death ? e->checked_hit.death_sound : e->checked_hit.generic_hit_sound);
          r.sound_position_raw = e->position_raw();
        }
        break;
      }
      case CheckedDamageActionKind::PlayPositionalSound:
        fx_.queue_networked_positional_sound_raw_at_rate(a.sound_id, a.position_raw, SOUND_RATE);
        break;
      case CheckedDamageActionKind::SampleCachedGenericHitCallback:
        r.kind = RKind::GenericHitCallback;
        r.type_identity = type;
        // The preflight required this callback to be known as empty, so none is the true answer,
        // and a request to invoke one is refused in the next case.
        r.callback = Resolved<std::uint32_t>::none();
        break;
      case CheckedDamageActionKind::InvokeGenericHitCallback:
        unsupported("generic hit callback");
        break;
      case CheckedDamageActionKind::SampleCachedGenericHealth:
        r.kind = RKind::GenericHealth;
        r.target = target();
        // Corrects the sample, whose health of 0 would otherwise pass for a real reading.
        if (e != nullptr && e->health_state.is_unresolved()) r.target.state = SampleState::Unresolved;
        break;
      case CheckedDamageActionKind::CommitGenericHealth: {
        const auto* health = e != nullptr ? e->health_state.known_value() : nullptr;
        // The same rule as for the buffer: the commit is made if health is still the value the
        // machine calculated from. The comparison is signed, though the field is stored unsigned.
        if (health == nullptr || static_cast<std::int32_t>(*health) != a.health.health_before_raw) {
          refusal = Block{.kind = BK::RuntimeValueChanged, .name = "health"};
          break;
        }
        e->health_state =
            ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(a.health.health_after_raw));
        r.kind = RKind::GenericHealthCommitted;
        r.target = target();
        break;
      }
      case CheckedDamageActionKind::SampleSurvivorNetworkTail:
      case CheckedDamageActionKind::SampleDeathNetworkTail:
        r.kind = a.kind == CheckedDamageActionKind::SampleSurvivorNetworkTail ? RKind::SurvivorNetworkTail
                                                                              : RKind::DeathNetworkTail;
        r.target = target();
        if (e != nullptr)
          r.local_player_type = Resolved<std::uint8_t>::of(static_cast<std::uint8_t>(e->capability_flags));
        break;
      // An actor of this kind is handled locally, so the steps that would send something over the
      // network are refused and not carried out.
      case CheckedDamageActionKind::SubmitSurvivorNetwork:
        unsupported("survivor network tail");
        break;
      case CheckedDamageActionKind::ResolveDeathEntry:
        r.kind = RKind::DeathEntry;
        r.target = target();
        r.type_record = type;
        break;
      case CheckedDamageActionKind::CommitDeathState:
        // The helper checks everything before it writes, so a refusal leaves the entity unchanged.
        // The sample after it shows the new flags and health.
        if (auto failed = commit_death_state(a)) {
          refusal = std::move(*failed);
          break;
        }
        r.kind = RKind::DeathStateCommitted;
        r.target = target();
        break;
      case CheckedDamageActionKind::SampleCachedDeathAttachment:
        r.kind = RKind::DeathAttachment;
        r.target = target();
        // The answer is that nothing is attached, so the release and clear actions in the next two
        // cases have nothing to act on and are refused.
        r.attachment = Resolved<std::uint64_t>::none();
        break;
      case CheckedDamageActionKind::ReleaseDeathAttachment:
        unsupported("death attachment release");
        break;
      case CheckedDamageActionKind::CommitDeathAttachmentClear:
        unsupported("death attachment clear");
        break;
      case CheckedDamageActionKind::SampleCachedDeathCallback:
        r.kind = RKind::DeathCallback;
        r.type_identity = type;
        // The constant handed out here is the address death_callback compares against when the
        // machine asks for the call.
        r.callback = Resolved<std::uint32_t>::of(TYPE17_DEATH_CALLBACK);
        break;
      case CheckedDamageActionKind::InvokeDeathCallback:
        if (auto failed = death_callback(a)) refusal = std::move(*failed);
        break;
      case CheckedDamageActionKind::SampleCachedDeathTargetAfterCallback:
        r.kind = RKind::DeathTargetAfterCallback;
        r.target = target();
        break;
      case CheckedDamageActionKind::FinalizeManagedDeath:
        unsupported("managed death finalizer");
        break;
      case CheckedDamageActionKind::SampleOriginalTargetAfterDeath:
        r.kind = RKind::OriginalTargetAfterDeath;
        r.target = target();
        break;
      case CheckedDamageActionKind::SubmitDeathNetwork:
        unsupported("death network tail");
        break;
    }
    if (refusal) {
      // A refused action is still answered, this time with AdapterRejected, so that neither the
      // child nor the journal keeps an open receipt. run() depends on this when it polls once more
      // and expects a block.
      r = CheckedDamageActionResult::external(a.phase, CheckedDamageExternalReason::AdapterRejected);
      if (!coordinator.child().resume(issued.receipt.transaction_id, issued.receipt.action_sequence, r)) {
        qel_core::fatal_stop("the adapter blocks the exact outstanding checked receipt");
      }
      journal_.complete({issued.receipt.transaction_id, issued.receipt.action_sequence});
      return refusal;
    }
    if (!coordinator.child().resume(issued.receipt.transaction_id, issued.receipt.action_sequence, r)) {
      qel_core::fatal_stop("the synchronous owner resumes the exact checked action");
    }
    journal_.complete({issued.receipt.transaction_id, issued.receipt.action_sequence});
    return std::nullopt;
  }

  std::optional<Block> commit_death_state(const CheckedDamageAction& a) {
    entity::Entity* e = store_.find_entity(hit_.target_id);
    // The whole word has to match the one the machine planned from, not just the model bits,
    // because a difference anywhere shows that the plan is out of date.
    if (e == nullptr || e->state_flags.known_mask != ALL_KNOWN || e->state_flags.value != a.state_flags_before) {
      return Block{.kind = BK::RuntimeValueChanged, .name = "death state"};
    }
    const std::uint32_t selector = a.state_flags_after & sdl::MODEL_SELECTOR_BITS;
    // Bit 0x4000 adds 1 to the slot and bit 0x2000 adds 2. With 0x4000 alone the actor takes slot
    // 1, with both bits slot 3, and with neither slot 0.
    const std::size_t slot = ((selector & 0x4000u) != 0 ? 1u : 0u) + ((selector & 0x2000u) != 0 ? 2u : 0u);
    // An empty slot is refused ahead of the writes below, so health, model and flags change
    // together or not at all.
    if (!e->model_slots[slot]) return Block{.kind = BK::RuntimeValueChanged, .name = "dying model slot"};
    e->health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(a.health_after_raw));
    e->active_model = e->model_slots[slot];
    e->state_flags.known_mask = ALL_KNOWN;
    // The selector bits alone are taken from the planned word; the other bits keep the entity's
    // own values.
    e->state_flags.value = (e->state_flags.value & ~sdl::MODEL_SELECTOR_BITS) | selector;
    return std::nullopt;
  }

  std::optional<Block> death_callback(const CheckedDamageAction& a) {
    using DK = sdl::Type17CommonDyingPublicationError::Kind;
    // Wraps a reason from the death publication in a block, so the caller sees one type of
    // refusal.
    const auto dying = [](DK kind, std::uint64_t actual = 0) {
      return Block{.kind = BK::CommonDying, .dying = {kind, actual, {}}};
    };
    if (a.callback_address != TYPE17_DEATH_CALLBACK)
      return Block{.kind = BK::UnsupportedCheckedAction, .name = "unsupported death callback"};
    const std::uint32_t id = hit_.target_id;
    // An actor already waiting in the terminal queue must not have its death published twice, so
    // this is tested before the entity is even looked up.
    if (std::ranges::find(store_.actor_terminal_queue, id) != store_.actor_terminal_queue.end()) {
      return dying(DK::DeferredDestroyAlreadyQueued);
    }
    entity::Entity* e = store_.find_entity(id);
    if (e == nullptr) return dying(DK::EntityUnavailable, id);
    // Several preflight conditions are tested again from here on, because the reaction, the damage
    // and the death state have been written since then.
    if (!store_.fresh_level_one_construction) return dying(DK::NotRetailFirstWorld);
    if (e->live != 1) return dying(DK::EntityInactive);
    if (!sdl::first_world_follower(e->authored_spawn_index))
      return dying(DK::UnauthenticatedSpawn, e->authored_spawn_index);
    if (e->entity_type != sdl::TYPE17) return dying(DK::UnexpectedEntityType, e->entity_type);
    if (!std::ranges::all_of(e->model_slots, [](const auto& m) { return m == sdl::TYPE17_MODEL; })) {
      return dying(DK::UnexpectedEntityModelSlots);
    }
    // commit_death_state has just switched the active model to another slot. All slots hold the
    // same model, so the comparison still holds after the switch.
    if (e->active_model != sdl::TYPE17_MODEL) return dying(DK::UnexpectedEntityModel);
    const entity::EntityTypeRuntimeMetadata& metadata = store_.type_metadata[sdl::TYPE17];
    if (!std::ranges::all_of(metadata.model_slots, [](std::uint16_t w) { return w == sdl::TYPE17_MODEL; })) {
      return dying(DK::UnexpectedMetadataModelSlots);
    }
    // Preparation can fail and gives back an error; applying the prepared result cannot be
    // refused. The actor's death is therefore published after the last check has passed.
    auto prepared =
        sdl::preflight_type17_common_dying_publication_after_owner_auth(*e, metadata, e->authored_spawn_index, true);
    if (!prepared) return Block{.kind = BK::CommonDying, .dying = prepared.error()};
    dying_ = sdl::apply_prepared_type17_standard_death(*e, *prepared, fx_, true);
    return std::nullopt;
  }

  entity::EntityManager& store_;
  world_fx::WorldFx& fx_;
  player_feedback::PlayerFeedbackRecord& feedback_;
  const LevelOneType17ProjectileHit& hit_;
  const Preflight& pre_;
  SynchronousActionJournal journal_{};
  // Filled by the prefix and read at completion; `dying_` stays empty when the actor survives the
  // hit.
  std::optional<impact_reaction::ImpactReactionOutcome> reaction_{};
  std::optional<sdl::Type17StandardDeathPublished> dying_{};
  bool kill_feedback_ = false;
};

}  // namespace

// Adds up the amounts whose channel is 1 or 2 and ignores the others: channels {1, 3} with amounts
// {500, 900} give 500. The sum is built in 64 bits and clamped, so 4000000000 becomes 2147483647
// and does not wrap to a negative strength.
std::int32_t impact_strength(const damage::DamagePacket& packet) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (packet.channels[i] == 1 || packet.channels[i] == 2) sum += packet.amounts_raw[i];
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

void SynchronousActionJournal::begin(Receipt receipt) {
  const auto seen = [&](std::span<const Receipt> list) { return std::ranges::find(list, receipt) != list.end(); };
  // Completed receipts are searched as well as open ones, so an action cannot run again after it
  // has been closed. That is why completed receipts are kept and not dropped.
  if (seen(std::span(outstanding_.data(), outstanding_count_)) ||
      seen(std::span(completed_.data(), completed_count_))) {
    qel_core::fatal_stop("a receipt-bound action was about to be replayed");
  }
  // Checked before the write, since the list has a fixed size. The transaction above needs two
  // places: the parent's delivery and one child action.
  if (outstanding_count_ == outstanding_.size())
    qel_core::fatal_stop("a synchronous transaction nests four actions deep");
  outstanding_[outstanding_count_++] = receipt;
}

void SynchronousActionJournal::complete(Receipt receipt) {
  // The open receipts work as a stack. Closing the parent's delivery while a child's receipt is
  // still open would end the program here.
  if (outstanding_count_ == 0 || outstanding_[outstanding_count_ - 1] != receipt) {
    qel_core::fatal_stop("a completed receipt is the last one begun");
  }
  --outstanding_count_;
  // The completed list does not shrink, so its size limits how many actions one transaction may
  // perform.
  if (completed_count_ == completed_.size()) qel_core::fatal_stop("a synchronous transaction completes 64 actions");
  completed_[completed_count_++] = receipt;
}

std::expected<impact_reaction::ImpactReactionOutcome, ImpactReactionFailure> apply_live_impact_reaction(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target_id, std::uint64_t target_handle,
    std::int32_t strength, const std::array<std::int16_t, 3>& direction_q15) {
  entity::Entity* e = store.find_entity(target_id);
  // The three checks stand before any change, so a refusal leaves the entity as it was.
  if (e == nullptr) return std::unexpected(ImpactReactionFailure{BK::TargetUnavailable});
  if (target_handle_of(e->id) != target_handle)
    return std::unexpected(ImpactReactionFailure{BK::TargetIdentityChanged});
  if (e->state_flags.known_mask != ALL_KNOWN)
    return std::unexpected(ImpactReactionFailure{BK::StateWordBecameUnresolved});
  // The reaction works on a copy in fixed-size words. Attitude is split into pitch in its low half
  // and roll in its high half, and is put together the same way at the end.
  impact_reaction::ImpactReactionBody body{.flags = e->state_flags.value,
                                           .mass = e->mass,
                                           .heading = hover::saturating_heading_word_from_radians(e->heading),
                                           .pitch = static_cast<std::uint16_t>(e->attitude),
                                           .roll = static_cast<std::uint16_t>(e->attitude >> 16)};
  for (std::size_t i = 0; i < 3; ++i)
    body.velocity_raw[i] = fm::wrap_cast<std::int16_t>(fm::raw_from_world(e->velocity[i]));
  auto reacted = impact_reaction::apply_impact_reaction(body, e->id, strength,
                                                        impact_reaction::pack_impact_direction(direction_q15), fx);
  // Returning here skips the write-back, so the entity keeps its exact velocity and angles.
  if (!reacted) return std::unexpected(ImpactReactionFailure{BK::RuntimeValueChanged, "entity mass"});
  // Applied or not, the body keeps its velocity and angles as words.
  for (std::size_t i = 0; i < 3; ++i) e->velocity[i] = static_cast<float>(body.velocity_raw[i]) / 256.0f;
  // The heading passes through a 16-bit word and back to radians, so it may change slightly by
  // rounding even when the reaction was suppressed.
  e->heading = hover::radians_from_heading_word(body.heading);
  e->attitude = std::uint32_t{body.pitch} | std::uint32_t{body.roll} << 16;
  return *reacted;
}

LevelOneType17PrimaryHitOutcome apply_level_one_type17_projectile_primary_hit(
    entity::EntityManager& store, const resource_cache::ResourceCache* cache, world_fx::WorldFx& fx,
    player_feedback::PlayerFeedbackRecord& feedback, const LevelOneType17ProjectileHit& hit) {
  const entity::Entity* e = store.find_entity(hit.target_id);
  // A missing target or another type is no error: the caller gets a default outcome, and nothing
  // has been checked or written.
  if (e == nullptr || e->entity_type != sdl::TYPE17) return {};
  auto pre = preflight(store, cache, *e);
  // The preflight's error is already a full outcome, so it is handed on unchanged.
  if (!pre) return std::move(pre.error());
  // The transaction refers to `*pre` and `hit`, and both live until run() has returned. It finds
  // the entity by id itself and does not use `e`.
  Transaction transaction(store, fx, feedback, hit, *pre);
  return transaction.run();
}

std::string debug_text(const LevelOneType17PrimaryHitOutcome& o) {
  switch (o.kind) {
    case Outcome::Kind::NotApplicable:
      return "NotApplicable";
    case Outcome::Kind::PreflightRejected:
      return fmt::format("PreflightRejected({} {}{})", static_cast<unsigned>(o.rejection.kind), o.rejection.actual,
                         o.rejection.name.empty() ? "" : fmt::format(" {}", o.rejection.name));
    case Outcome::Kind::CommittedPrefixBlocked:
      // Parent and child phases are numbered separately, so the word "checked" in front marks a
      // number as the child's. A CommonDying block prints the death publication's own error, while
      // the others print their name if they have one.
      return fmt::format(
          "CommittedPrefixBlocked {{ phase: {}{}, reason: {}{} }}", o.phase.checked ? "checked " : "",
          o.phase.checked ? static_cast<unsigned>(o.phase.checked_phase) : static_cast<unsigned>(o.phase.primary),
          static_cast<unsigned>(o.block.kind),
          o.block.kind == BK::CommonDying ? " " + sdl::debug_text(o.block.dying)
          : o.block.name.empty()          ? std::string()
                                          : fmt::format(" {}", o.block.name));
    case Outcome::Kind::Complete:
      return fmt::format("Complete {{ damage: {}, dying: {}, kill_feedback: {} }}",
                         o.completion.primary.accepted_damage_raw, o.completion.common_dying.has_value(),
                         o.completion.player_kill_feedback_queued);
  }
  // Every listed kind returns inside the switch; this line covers a value outside the enumeration.
  return {};
}

}  // namespace qel_game::type17_primary_hit_live
