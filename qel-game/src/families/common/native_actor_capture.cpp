#include "qel_game/families/common/native_actor_capture.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/entity_pair_callbacks.hpp"
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/main_base_runtime/native.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/families/native_type122/profile.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"

namespace qel_game::native_actor_capture {

namespace omc = oriented_model_contact;
using Outcome = NativeCaptorPairOutcome;
using Hold = NativeCaptorPairHold;
using active_pair::ActivePairBody;

namespace {

// The pair's player code when the resolution could not take a pair it was
// handed: recorded without resolving (mode 1), or held by the player state.
constexpr std::uint8_t RECORDED_PLAYER_PAIR = 16;
constexpr std::uint8_t HELD_PLAYER_PAIR = 23;
constexpr std::uint32_t SHARK_TYPE = 25;
constexpr std::uint32_t SMALL_SHARK_TYPE = 21;
constexpr std::uint32_t MOBBER_TYPE = 29;
constexpr std::uint32_t DEFENDER_BALL_TYPE = 63;
constexpr std::uint32_t DRONE_TYPE = 64;
constexpr std::uint32_t QUEEN_TYPE = 110;
// A type-13 gunner record with this tag stands empty.
constexpr std::uint8_t TYPE13_GUNNER_EMPTY_TAG = 14;
constexpr std::uint32_t MOBBER_STATE = 6;
// The style a turret runs once its exploding death has finished.
constexpr std::uint32_t TURRET_FINISHED_STYLE = 0x4C71E0;
constexpr std::string_view UNAUDITED_TURRET_STYLE = "unaudited turret pair style";

Outcome blocked(std::string_view text, std::vector<NativeCaptorPairVisit> visits = {}) {
  return {.kind = Outcome::Kind::Blocked,
          .visits = std::move(visits),
          .reason = NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = std::string(text)}};
}

NativeCaptorPairVisit held_visit(const entity::Entity& s, const entity::Entity& c, Hold hold,
                                 std::optional<active_pair::ActivePairContact> contact) {
  return {.stages = {{.kind = NativeCaptorPairStage::Kind::Held, .hold = std::move(hold)}},
          .general_types = std::array<std::uint32_t, 2>{s.entity_type, c.entity_type},
          .candidate_id = c.id,
          .contact = contact,
          .physical_suppressed = true};
}

// `a` touching the player `b`, in either order.
bool either_order_with_player(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b,
                              bool (*is_toucher)(const entity::Entity&)) {
  if (!store.player_id || store.find_entity(*store.player_id) == nullptr) return false;
  const std::uint32_t player = *store.player_id;
  return (is_toucher(a) && b.id == player) || (is_toucher(b) && a.id == player);
}

}  // namespace

bool requires_body_custody(const entity::Entity& e) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  const auto* primary = e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
  const std::optional<F> task = primary != nullptr ? std::optional(primary->family()) : std::nullopt;
  if (entity_pair_callbacks::is_native_defender_ball(e)) return true;
  if (e.entity_type == DRONE_TYPE && (task == F::TumbleOutOfSky || task == F::DefenderDrone)) return true;
  if (e.entity_type == QUEEN_TYPE && task == F::Queen) return true;
  if (e.entity_weapon) return true;
  // The runtimes a family's owner keeps on its actor.
  if (e.factory_production || e.flyer || e.flyer_body || e.type10_family || e.type57 || e.intro2_type17 ||
      e.intro2_type17_allocation || e.gun_turret || e.gun_turret_allocation || e.type38_allocation ||
      e.type12_runtime) {
    return true;
  }
  if (e.type13_gunner && e.type13_gunner->tag != TYPE13_GUNNER_EMPTY_TAG) return true;
  if (e.fish || e.fish_runtime || shared_fish::carries_fish_record(e) || e.cleansing_vehicle || e.type9_body ||
      e.type9_native_receipt || e.type9_selected_runtime_kind) {
    return true;
  }
  // The families' own allocation checks.
  if (e.intro2_type9_birth || e.native_type47_construction || e.gunner_scheduler || e.type122_runtime ||
      e.type18_runtime || e.type28_runtime || e.type76_runtime || e.type30_runtime || e.type40_runtime ||
      e.type56_runtime || e.type31_runtime) {
    return true;
  }
  if (native_type122::type122_allocation_authenticates(e) || native_type76::allocation_authenticates(e) ||
      native_type30::native_allocation_authenticates(e) || native_type31::allocation_authenticates(e) ||
      main_base_runtime::native::main_base_allocation_authenticates(e)) {
    return true;
  }
  return task == F::CommonDying;
}

bool is_native_shark_player_pair(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b) {
  return either_order_with_player(store, a, b, [](const entity::Entity& e) {
    return (e.entity_type == SHARK_TYPE || e.entity_type == SMALL_SHARK_TYPE) && shared_fish::carries_fish_record(e);
  });
}

bool is_native_type29_player_pair(const entity::EntityManager& store, const entity::Entity& a,
                                  const entity::Entity& b) {
  return either_order_with_player(
      store, a, b, [](const entity::Entity& e) { return e.entity_type == MOBBER_TYPE && e.type10_family.has_value(); });
}

std::string NativeCaptorPairHold::debug() const {
  switch (kind) {
    case Kind::Geometry: return fmt::format("Geometry({})", geometry ? geometry->debug() : std::string{});
    case Kind::RemoteBody: return "RemoteBody";
    case Kind::UnresolvedBehavior: return "UnresolvedBehavior";
    case Kind::UnportedBehavior: return "UnportedBehavior";
    case Kind::NoTaskOwner: return "NoTaskOwner";
    case Kind::NoBodyOwner: return fmt::format("NoBodyOwner({})", entity_type);
    case Kind::UnportedDamage: return fmt::format("UnportedDamage({}, {:#x})", entity_type, style);
    case Kind::PlayerPair: return fmt::format("PlayerPair({})", code);
    case Kind::PassivePlayer: return "PassivePlayer";
    case Kind::PossessedPickup: return "PossessedPickup";
  }
  return "Hold";
}

std::string NativeCaptorPairStage::debug() const { return fmt::format("Held({})", hold.debug()); }

std::string NativeCaptorPairBlock::debug() const {
  switch (kind) {
    case Kind::Geometry:
      return fmt::format("Geometry({})", geometry ? geometry->debug() : std::string{});
    case Kind::UnresolvedBehavior:
      return fmt::format("UnresolvedBehavior({}, {})", entity_id, entity_type);
    case Kind::Runtime:
      return fmt::format("Runtime(\"{}\")", text);
    case Kind::Capture:
      return fmt::format("Capture(\"{}\")", text);
    case Kind::Task:
      return fmt::format("Task(\"{}\")", text);
    case Kind::GroundTask:
      return fmt::format("GroundTask(\"{}\")", text);
    case Kind::Type16Task:
      return fmt::format("Type16Task(\"{}\")", text);
    case Kind::WeaponTerminal:
      return fmt::format("WeaponTerminal({})", text);
  }
  return "Block";
}

namespace {

using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
using Scheduler = specialized_actor_task_production::SpecializedActorTaskScheduler;

// The family's owner of `captor` from the table, registered in place of the
// captor's owner; the text says why it could not be.
template <Family F>
std::optional<std::string_view> adopt_into(
    const entity::EntityManager& store, Scheduler& scheduler, const entity::Entity& captor,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families,
    void (Scheduler::*register_owner)(specialized_actor_task_production::OwnerRecord<F>)) {
  const auto* operations = families.find(F);
  if (operations == nullptr) return "captor family not built";
  auto owner = operations->adopt(store, captor);
  auto* record = owner ? owner->template get_if<F>() : nullptr;
  if (record == nullptr) return "captor owner adoption";
  (scheduler.*register_owner)(std::move(*record));
  return std::nullopt;
}

}  // namespace

namespace {

constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t CARRIABLE_BITS = (1u << 10) | (1u << 11);
constexpr std::uint32_t HIVE_COUNTERPART_BIT = 1u << 13;
constexpr std::uint32_t CRAFT_FLAG = 1u;

namespace routine = entity_pair_callbacks::pair_routine;

// The active style's pair routine: present when the context and its active
// style are, and the style takes part in pair contacts.
std::optional<std::uint32_t> active_routine(const entity::Entity& e) {
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return std::nullopt;
  const auto* style = (*context)->active_style.audited();
  return style != nullptr ? style->pair_contact_callback_address : std::nullopt;
}

// Fully known with no bit set: a blank body.
bool blank_state(const entity::Entity& e) {
  return e.state_flags.known_mask == 0xFFFFFFFFu && e.state_flags.value == 0;
}

std::unexpected<NativeCaptorPairBlock> runtime(std::string_view text) {
  return std::unexpected(
      NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = std::string(text)});
}

// The behaviour rules of one owner against the other: no hold, a hold, or a block.
std::expected<std::optional<Hold>, NativeCaptorPairBlock> behaviour_hold(const entity::Entity& owner,
                                                                         const entity::Entity& other) {
  const auto* context = owner.behavior_context.known_value();
  if (context == nullptr) return Hold{.kind = Hold::Kind::UnresolvedBehavior, .entity_type = owner.entity_type};
  const auto r = active_routine(owner);
  if (!r) return std::nullopt;
  const std::uint32_t flags = other.capability_flags;
  bool passes = false;
  switch (*r) {
    // Rolling boulders come with their family: none is live yet.
    case routine::BOULDER:
      passes = false;
      break;
    case routine::DEFENDER_BALL:
      passes = entity_pair_callbacks::is_native_defender_ball(owner) &&
               (other.entity_type == DEFENDER_BALL_TYPE || requires_body_custody(other));
      break;
    case routine::CAPTURE:
      if ((other.state_flags.known_mask & DYING_BIT) == 0) return runtime("pair state bits");
      // A type-94 carrier comes with its family.
      passes = (flags & CARRIABLE_BITS) == 0 || (other.state_flags.value & DYING_BIT) != 0 || blank_state(other);
      break;
    case routine::MOBBING:
      passes = owner.type10_family && owner.type10_family->kind == MOBBER_STATE && (flags & CRAFT_FLAG) == 0;
      break;
    case routine::CARRIABLE_A_GUARD:
      passes = (flags & (1u << 10)) == 0;
      break;
    case routine::CARRIABLE_B_GUARD:
      passes = (flags & (1u << 11)) == 0;
      break;
    case routine::HIVE:
      passes = (flags & (CARRIABLE_BITS | HIVE_COUNTERPART_BIT)) == 0 ||
               ((flags & CARRIABLE_BITS) != 0 && requires_body_custody(other));
      break;
    case routine::POWER_UP:
      passes = (flags & CRAFT_FLAG) == 0;
      break;
    default:
      passes = false;
  }
  if (passes) return std::nullopt;
  return Hold{.kind = Hold::Kind::UnportedBehavior,
              .entity_type = owner.entity_type,
              .style = entity_pair_callbacks::pair_style_identity(owner)};
}

bool is_armed_gun_turret(const entity::Entity& e) {
  return e.gun_turret && e.gun_turret_allocation && intro2_gun_turret::intro2_gun_turret_allocation_authenticates(e);
}

bool has_any_task(const entity::Entity& e) {
  using actor_task_owner::ActorTaskSlot;
  return e.actor_task_state(ActorTaskSlot::Primary) != nullptr ||
         e.actor_task_state(ActorTaskSlot::Secondary) != nullptr ||
         e.actor_task_state(ActorTaskSlot::Tertiary) != nullptr;
}

}  // namespace

std::expected<std::optional<NativeCaptorPairHold>, NativeCaptorPairBlock> general_pair_hold(
    NativeCaptorPairContext& context, std::uint32_t subject_id, std::uint32_t candidate_id,
    const active_pair::ActivePairContact& contact,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  entity::EntityManager& store = context.store;
  const auto& possession = context.scheduler.possession;
  const std::array<std::array<std::uint32_t, 2>, 2> orders{{{subject_id, candidate_id}, {candidate_id, subject_id}}};
  for (const auto& [owner_id, other_id] : orders) {
    const entity::Entity* owner = store.find_entity(owner_id);
    const entity::Entity* other = store.find_entity(other_id);
    if (owner == nullptr || other == nullptr) return runtime("pair allocation");
    if ((owner->state_flags.known_mask & REMOTE_BIT) == 0) return runtime("pair state bits");
    if ((owner->state_flags.value & REMOTE_BIT) != 0) return Hold{.kind = Hold::Kind::RemoteBody};
    if (possession && owner_id == possession->possessed_entity_id) {
      if ((owner->capability_flags & CRAFT_FLAG) != 0) return runtime("possessed body capability");
      // The possessed body carries no list of its own here, so it counts as
      // full and picks nothing up.
      if ((other->capability_flags & CARRIABLE_BITS) != 0 && (other->state_flags.known_mask & DYING_BIT) == 0) {
        return runtime("pair state bits");
      }
      continue;
    }
    if (possession && owner_id == possession->controller) {
      if ((other->capability_flags & CARRIABLE_BITS) != 0) return Hold{.kind = Hold::Kind::PassivePlayer};
      continue;
    }
    auto held = behaviour_hold(*owner, *other);
    if (!held || *held) return held;
  }

  const entity::Entity& s = *store.find_entity(subject_id);
  const entity::Entity& c = *store.find_entity(candidate_id);
  const auto picks_up = [](const entity::Entity& a, const entity::Entity& b) {
    return active_routine(a) == routine::POWER_UP && (b.capability_flags & CRAFT_FLAG) == 0;
  };
  const bool pickup = picks_up(s, c) || picks_up(c, s);
  const ActivePairBody s_body = omc::active_pair_body_from_entity(s, context.cache);
  const ActivePairBody c_body = omc::active_pair_body_from_entity(c, context.cache);
  const auto plan = active_pair::plan_active_pair_response_and_damage_cap(s_body, c_body, contact);
  if (!plan) return Hold{.kind = Hold::Kind::Geometry, .geometry = plan.error()};

  const std::array<const entity::Entity*, 2> members{&s, &c};
  if (!pickup && plan->damage_cap != 0) {
    for (const entity::Entity* m : members) {
      if (!is_armed_gun_turret(*m)) continue;
      const auto block = turret_pair_damage_block(store, m->id);
      if (!block) return std::unexpected(block.error());
      if (!*block) continue;
      if (m->behavior_context.known_value() == nullptr) {
        return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::UnresolvedBehavior,
                                                     .entity_id = m->id,
                                                     .entity_type = m->entity_type});
      }
      return Hold{.kind = Hold::Kind::UnportedDamage,
                  .entity_type = m->entity_type,
                  .style = entity_pair_callbacks::pair_style_identity(*m)};
    }
  }
  const auto possessed_side = [&](const entity::Entity& m) {
    return possession && (m.id == possession->possessed_entity_id || m.id == possession->controller);
  };
  if (!pickup) {
    const std::array<std::pair<const ActivePairBody*, const ActivePairBody*>, 2> moves{
        {{&s_body, &plan->subject}, {&c_body, &plan->candidate}}};
    for (std::size_t i = 0; i < 2; ++i) {
      const bool moved = moves[i].first->position_raw != moves[i].second->position_raw ||
                         moves[i].first->velocity_raw != moves[i].second->velocity_raw;
      if (moved && !requires_body_custody(*members[i]) && !possessed_side(*members[i])) {
        return Hold{.kind = Hold::Kind::NoBodyOwner, .entity_type = members[i]->entity_type};
      }
    }
  }
  for (const entity::Entity* m : members) {
    const bool kept = requires_body_custody(*m) ||
                      main_base_runtime::native::main_base_manager_allocation_authenticates(store, m->id);
    const bool stands =
        kept ? native_actor_descriptor_contact::completed_contact_owner(store, context.scheduler, m->id, families)
             : !has_any_task(*m);
    if (!stands) return Hold{.kind = Hold::Kind::NoTaskOwner, .entity_type = m->entity_type};
  }
  return std::nullopt;
}

std::expected<void, NativeCaptorPairBlock> adopt_captor(
    const entity::EntityManager& store, Scheduler& scheduler, std::uint32_t id,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  using Block = NativeCaptorPairBlock;
  const auto profile = native_actor_capture::authenticate(store, id);
  if (!profile)
    return std::unexpected(Block{.kind = Block::Kind::Capture, .text = std::string(profile.error().reason)});
  const entity::Entity& captor = *store.find_entity(id);
  std::optional<std::string_view> refused;
  Block::Kind kind = Block::Kind::GroundTask;
  switch (*profile) {
    case NativeCaptorProfile::Type17:
      kind = Block::Kind::Task;
      refused =
          adopt_into<Family::Intro2Type17>(store, scheduler, captor, families, &Scheduler::register_intro2_type17);
      break;
    case NativeCaptorProfile::Type122:
      refused = adopt_into<Family::NativeType122>(store, scheduler, captor, families, &Scheduler::register_type122);
      break;
    case NativeCaptorProfile::Type18:
      refused = adopt_into<Family::NativeType18>(store, scheduler, captor, families, &Scheduler::register_type18);
      break;
    case NativeCaptorProfile::Type28:
      refused = adopt_into<Family::NativeType28>(store, scheduler, captor, families, &Scheduler::register_type28);
      break;
    case NativeCaptorProfile::Type53:
      refused =
          adopt_into<Family::Intro2Type53>(store, scheduler, captor, families, &Scheduler::register_intro2_type53);
      break;
    case NativeCaptorProfile::Type16:
    case NativeCaptorProfile::Type128:
      kind = Block::Kind::Type16Task;
      refused =
          adopt_into<Family::Intro2Type16>(store, scheduler, captor, families, &Scheduler::register_intro2_type16);
      break;
  }
  if (refused) return std::unexpected(Block{.kind = kind, .text = std::string(*refused)});
  return {};
}

std::expected<std::optional<std::string_view>, NativeCaptorPairBlock> turret_pair_damage_block(
    const entity::EntityManager& store, std::uint32_t target_id) {
  const entity::Entity* turret = store.find_entity(target_id);
  if (turret == nullptr) {
    return std::unexpected(
        NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = "pair allocation"});
  }
  if (!turret->gun_turret_allocation || !intro2_gun_turret::intro2_gun_turret_allocation_authenticates(*turret)) {
    return "turret pair origin";
  }
  if (turret->gun_turret_allocation->entity_id != target_id || !intro2_gun_turret::binding_matches(store, *turret)) {
    return "native turret pair allocation";
  }
  const auto* context = turret->behavior_context.known_value();
  if (context == nullptr) {
    return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::UnresolvedBehavior,
                                                 .entity_id = target_id,
                                                 .entity_type = turret->entity_type});
  }
  const auto* style = *context ? (*context)->active_style.audited() : nullptr;
  if (style == nullptr) return UNAUDITED_TURRET_STYLE;
  // A turret takes pair damage while it aims, or once its exploding death has
  // finished; the last three turrets also while they stand idle.
  const bool finished = class49_death::finished_terminal_hit_authenticates(store, target_id);
  const std::uint32_t identity = style->frame_address;
  const std::uint8_t variant = turret->gun_turret_allocation->profile;
  if ((identity == intro2_gun_turret::TURRET_PROGRAM_STYLE && !finished) ||
      (identity == TURRET_FINISHED_STYLE && finished) ||
      (variant >= 8 && variant <= 10 && identity == intro2_gun_turret::IDLE_PROGRAM_STYLE && !finished)) {
    return std::nullopt;
  }
  return UNAUDITED_TURRET_STYLE;
}

diagnostic_reports::CaptorPairOutcome Outcome::report() const {
  std::vector<diagnostic_reports::CaptorPairVisit> out;
  for (const auto& v : visits) {
    diagnostic_reports::CaptorPairVisit r{.types = v.general_types, .stages = {}};
    // A hold ends a visit quietly: it is no block of the visit.
    r.stages.resize(v.stages.size());
    out.push_back(std::move(r));
  }
  switch (kind) {
    case Kind::Ineligible: return {diagnostic_reports::CaptorPairOutcome::IneligibleFilteredOut{}};
    case Kind::Resolved: return {diagnostic_reports::CaptorPairOutcome::Resolved{std::move(out)}};
    case Kind::Blocked:
      return {diagnostic_reports::CaptorPairOutcome::Blocked{reason ? reason->debug() : std::string{},
                                                              committed_prefix ? 1u : 0u, std::move(out)}};
  }
  return {};
}

std::string Outcome::debug() const {
  std::string listed;
  for (const auto& v : visits) {
    listed += fmt::format(" [{}", v.candidate_id);
    for (const auto& stage : v.stages) listed += " " + stage.debug();
    listed += "]";
  }
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Resolved: return fmt::format("Resolved({} visits{})", visits.size(), listed);
    case Kind::Blocked:
      return fmt::format("Blocked({}, {} visits{}, committed {})", reason ? reason->debug() : std::string{},
                         visits.size(), listed, committed_prefix);
  }
  return "Outcome";
}

std::expected<bool, NativeCaptorPairBlock> run_weapon_pair_terminal(class49_terminal::Class49TerminalFrame frame,
                                                                    std::uint32_t weapon_id) {
  auto died = class49_terminal::run_class49_standard_death(std::move(frame), weapon_id);
  if (!died) {
    return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::WeaponTerminal,
                                                 .text = class49_terminal::debug_text(died.error())});
  }
  return *died;
}

Outcome end_blocked_pair_pass(NativeCaptorPairContext& context, NativeCaptorPairBlock reason,
                              std::vector<NativeCaptorPairVisit> visits, std::span<const std::uint32_t> custody,
                              bool committed) {
  if (committed) {
    for (std::uint32_t id : custody) {
      if (context.scheduler.park_native_contact_prefix(context.store, id)) continue;
      for (auto& owner : context.scheduler.owners) {
        auto* flyer = owner.get_if<Family::Intro2FlyerScheduler>();
        if (flyer != nullptr && flyer->entity_id == id) {
          flyer->parked = intro2_flyers::Intro2FlyerRuntimeBlock::of(intro2_flyers::Intro2FlyerRuntimeBlock::Kind::ContactPrefix);
        }
      }
    }
  }
  return {.kind = Outcome::Kind::Blocked, .visits = std::move(visits), .reason = std::move(reason), .committed_prefix = committed};
}

Outcome resolve_native_actor_active_contacts_at_entry(NativeCaptorPairContext& context,
                                                      const NativeCaptorPairEntry& entry) {
  entity::EntityManager& store = context.store;
  const entity::Entity* subject = store.find_entity(entry.subject);
  if (subject == nullptr) return blocked("pair allocation");
  if (subject->live != 1) return {.kind = Outcome::Kind::Ineligible};
  if (!entry.subject_body || entry.subject_body->id != entry.subject) return blocked("subject entry admission");
  const auto position = static_cast<std::size_t>(subject - store.entities().data());
  if (position + 1 >= store.entities().size()) return {};
  const bool player_present = store.player_id && store.find_entity(*store.player_id) != nullptr;

  std::vector<NativeCaptorPairVisit> visits;
  // The bodies the pass's steps may change, and whether one of them changed
  // the world: a block ends the pass through them.
  std::vector<std::uint32_t> custody;
  bool committed = false;
  const auto stop = [&](std::string_view text) {
    return end_blocked_pair_pass(
        context, NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = std::string(text)},
        std::move(visits), custody, committed);
  };
  std::optional<std::uint32_t> cursor = store.entities()[position + 1].id;
  // The pairs resolved here all have the player as one member: an actor's
  // walk meets only the craft, when it stands after the actor; the craft's
  // walk meets every entity after it. The pairs keep their order.
  const bool subject_is_craft = player_present && *store.player_id == entry.subject;
  if (!subject_is_craft) {
    const entity::Entity* craft = player_present ? store.find_entity(*store.player_id) : nullptr;
    const bool craft_after = craft != nullptr && static_cast<std::size_t>(craft - store.entities().data()) > position;
    cursor = craft_after ? std::optional(craft->id) : std::nullopt;
  }
  while (cursor) {
    const entity::Entity* at = store.find_entity(*cursor);
    if (at == nullptr) return stop("candidate intrusive cursor");
    const auto at_position = static_cast<std::size_t>(at - store.entities().data());
    cursor = subject_is_craft && at_position + 1 < store.entities().size()
                 ? std::optional(store.entities()[at_position + 1].id)
                 : std::nullopt;
    const std::uint32_t candidate_id = at->id;
    const entity::Entity* s = store.find_entity(entry.subject);
    const entity::Entity* c = store.find_entity(candidate_id);
    if (s == nullptr || c == nullptr) return stop("pair allocation");

    const auto classify = [&]() {
      return omc::classify_oriented_active_pair_contact(
          {*s, *c, *entry.subject_body, static_cast<std::uint16_t>(context.tick)}, context.cache);
    };
    // While the player drives another body, the craft it left is passive: a
    // weapon, a shark or a type-29 actor touching it is held. Its other pairs
    // are the possessed body's own.
    if (context.scheduler.possession &&
        (context.scheduler.possession->controller == s->id || context.scheduler.possession->controller == c->id)) {
      const bool weapon_pair = s->entity_weapon || c->entity_weapon;
      if (weapon_pair || is_native_shark_player_pair(store, *s, *c) || is_native_type29_player_pair(store, *s, *c)) {
        const auto touch = classify();
        if (touch && *touch) visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::PassivePlayer}, *touch));
      }
      continue;
    }
    const bool subject_is_player = player_present && *store.player_id == s->id;
    const bool candidate_is_player = player_present && *store.player_id == c->id;
    if (subject_is_player == candidate_is_player) continue;  // pairs without the player come with their families
    const entity::Entity& x = subject_is_player ? *c : *s;

    if (omc::player_adapter_visits(store, x) != nullptr) {
      if (entry.player_mode == 2) continue;
      if (entry.pair_hold) {
        const auto touch = classify();
        if (touch && *touch) {
          visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::PlayerPair, .code = HELD_PLAYER_PAIR}, std::nullopt));
        }
        continue;
      }
      if (entry.playing == nullptr) continue;
      if (entry.player_mode == 1) {
        visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::PlayerPair, .code = RECORDED_PLAYER_PAIR}, std::nullopt));
        continue;
      }
      // A pair out of reach of a craft that passes its checks resolves to
      // nothing: its pass only skips the candidate.
      const entity::Entity& craft = subject_is_player ? *s : *c;
      if (player_active_contact::check_player_pair_craft(store, *entry.playing) &&
          !player_active_contact::player_pair_within_reach(context.cache, craft, x)) {
        continue;
      }
      const std::array<std::uint32_t, 2> types{s->entity_type, c->entity_type};
      const auto resolved = player_active_contact::resolve_player_active_pair(store, *entry.playing, x.id);
      if (!resolved) {
        NativeCaptorPairVisit v{.stages = {{.kind = NativeCaptorPairStage::Kind::Held,
                                            .hold = {.kind = Hold::Kind::PlayerPair, .code = resolved.error().code()}}},
                                .general_types = types,
                                .candidate_id = candidate_id,
                                .physical_suppressed = true};
        visits.push_back(std::move(v));
      }
      continue;
    }
    const auto owned = [&] {
      return std::ranges::any_of(context.scheduler.owners, [&](const auto& o) { return o.entity_id() == x.id; });
    };
    const entity::Entity& craft_side = subject_is_player ? *s : *c;
    const bool materialising =
        std::ranges::any_of(store.materialiser_links, [&](const auto& link) { return link.cargo_id == x.id; });
    if (!requires_body_custody(x) && x.carrier_id == std::nullopt && !materialising && !omc::player_adapter_admits(x) &&
        player_active_contact::player_pair_within_reach(context.cache, craft_side, x) && !owned()) {
      const auto touch = classify();
      if (touch && *touch) {
        visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::NoBodyOwner, .entity_type = x.entity_type}, *touch));
      }
    }
  }
  return {.kind = Outcome::Kind::Resolved, .visits = std::move(visits)};
}

Outcome resolve_native_captor_active_contacts_with_playing(NativeCaptorPairContext& context, std::uint32_t subject,
                                                           player_active_contact::PlayerPairWorld* playing,
                                                           std::uint8_t player_mode) {
  NativeCaptorPairEntry entry{.playing = playing, .player_mode = player_mode, .subject = subject};
  if (const entity::Entity* e = context.store.find_entity(subject)) {
    entry.subject_body = omc::active_pair_body_from_entity(*e, context.cache);
  }
  return resolve_native_actor_active_contacts_at_entry(context, entry);
}

}  // namespace qel_game::native_actor_capture
