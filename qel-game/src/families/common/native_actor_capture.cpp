#include "qel_game/families/common/native_actor_capture.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "qel_core/overloaded.hpp"
#include "qel_game/families/cargo/receiver_beam.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/shared_fish/shark_contact.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/scheduler/capture.hpp"
#include "qel_game/families/common/entity_pair_callbacks.hpp"
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/common/pair_grid.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/intro2_type66/impact.hpp"
#include "qel_game/families/intro2_type66/native.hpp"
#include "qel_game/families/main_base_runtime/impact.hpp"
#include "qel_game/families/main_base_runtime/native.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/families/native_actor_capture/pair_capture.hpp"
#include "qel_game/families/native_type122/profile.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/actors/hive_death.hpp"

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

// The families whose pair hits go through native checked damage with the
// scheduler's callbacks, which a pass without the frame's radial services
// cannot give.
constexpr std::uint32_t NATIVE_ROUTE_TYPES[] = {31, 40, 56, 73, 105, 109};

bool is_one_of(std::uint32_t type, std::span<const std::uint32_t> types) {
  return std::ranges::find(types, type) != types.end();
}

// Whether this pass has no route for a hit on the target (a boulder of any
// type takes the boulders').
bool pair_hit_without_route(const NativeCaptorPairContext& context, const entity::Entity& target) {
  return !target.rolling_boulder && context.native_damage == nullptr &&
         is_one_of(target.entity_type, NATIVE_ROUTE_TYPES);
}

Outcome blocked(std::string_view text, std::vector<NativeCaptorPairVisit> visits = {}) {
  return {.kind = Outcome::Kind::Blocked,
          .visits = std::move(visits),
          .reason = NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = std::string(text)}};
}

// The room for a visit's stages: the recycler's when the pass has one.
std::vector<NativeCaptorPairStage> fresh_stages(NativeCaptorPairContext& context) {
  if (context.recycler != nullptr) return context.recycler->stages();
  return {};
}

NativeCaptorPairVisit held_visit(NativeCaptorPairContext& context, const entity::Entity& s, const entity::Entity& c,
                                 Hold hold, std::optional<active_pair::ActivePairContact> contact) {
  NativeCaptorPairVisit visit{.stages = fresh_stages(context),
                              .general_types = std::array<std::uint32_t, 2>{s.entity_type, c.entity_type},
                              .candidate_id = c.id,
                              .contact = contact,
                              .physical_suppressed = true};
  visit.stages.push_back({.kind = NativeCaptorPairStage::Kind::Held, .hold = std::move(hold)});
  return visit;
}

// `a` touching the player `b`, in either order.
bool either_order_with_player(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b,
                              bool (*is_toucher)(const entity::Entity&)) {
  if (!store.player_id || store.find_entity(*store.player_id) == nullptr) return false;
  const std::uint32_t player = *store.player_id;
  return (is_toucher(a) && b.id == player) || (is_toucher(b) && a.id == player);
}

// A walker of types 16/128 whose record names this very body: live, of the
// record's type, and drawn with the walkers' model in all four slots.
bool walker_runtime_names_its_own_body(const entity::Entity& e) {
  if (!e.intro2_type16 || e.live != 1) return false;
  const intro2_type16::Intro2Type16Runtime& r = *e.intro2_type16;
  return r.entity_id == e.id && e.entity_type == (r.row_is_128 ? intro2_type16::TYPE128 : intro2_type16::TYPE16) &&
         intro2_type16::walkers::descriptor_words_are(e, intro2_type16::TYPE16_DESCRIPTOR);
}

}  // namespace

namespace {

// A list of an entity's family blocks: their bits of the family word, and
// whether the entity's record carries any of them.
template <auto... Box>
struct FamilyBlocks {
  static constexpr std::uint64_t bits =
      (std::remove_cvref_t<decltype(std::declval<entity::Entity>().*Box)>::bit | ...);
  static bool carried(const entity::Entity& e) { return (static_cast<bool>(e.*Box) || ...); }
};
using E = entity::Entity;
// The blocks whose presence alone puts a body in its family's keeping: the
// families' own blocks, the runtimes a family's owner keeps on its actor and
// the records the families' allocation checks find.
using KeepingBlocks =
    FamilyBlocks<&E::intro2_type17, &E::type43_runtime, &E::type38_allocation, &E::type12_runtime, &E::fish_runtime,
                 &E::cleansing_vehicle, &E::intro2_type8_runtime, &E::type86_runtime, &E::type123_runtime,
                 &E::type122_runtime, &E::type53_runtime, &E::type18_runtime, &E::type28_runtime, &E::type76_runtime,
                 &E::type30_runtime, &E::type40_runtime, &E::type56_runtime, &E::type31_runtime, &E::entity_weapon,
                 &E::factory_production, &E::flyer, &E::flyer_body, &E::type10_family, &E::type57,
                 &E::intro2_type17_allocation, &E::gun_turret, &E::gun_turret_allocation, &E::fish, &E::type9_body,
                 &E::type9_native_receipt, &E::type9_selected_runtime_kind, &E::intro2_type9_birth,
                 &E::native_type47_construction, &E::gunner_scheduler, &E::type26_runtime>;
// The blocks the gunner's tag, the walkers' own-body test and the families'
// allocation checks below read first: without any of them each answers no.
constexpr std::uint64_t CHECKED_BLOCKS =
    FamilyBlocks<&E::type13_gunner, &E::intro2_type16, &E::intro2_type58, &E::intro2_type94, &E::type47_aim,
                 &E::main_base_runtime, &E::type122_runtime, &E::type76_runtime, &E::type30_runtime,
                 &E::type31_runtime>::bits;

// The rest of the custody test, past the keeping blocks; `blocks` has the
// family word's bits of the blocks the entity carries (all bits: not known).
bool kept_otherwise(const entity::Entity& e, std::uint64_t blocks) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  if ((blocks & CHECKED_BLOCKS) != 0) {
    if (e.type13_gunner && e.type13_gunner->tag != TYPE13_GUNNER_EMPTY_TAG) return true;
    if (walker_runtime_names_its_own_body(e)) return true;
    if (shared_type47::intro2_type47_cohort_runtime_authenticates(e) ||
        intro2_type58::intro2_type58_allocation_authenticates(e).first ||
        native_type122::type122_allocation_authenticates(e) || native_type76::allocation_authenticates(e) ||
        native_type30::native_allocation_authenticates(e) || native_type31::allocation_authenticates(e) ||
        intro2_type94::intro2_type94_allocation_authenticates(e) ||
        main_base_runtime::native::main_base_allocation_authenticates(e)) {
      return true;
    }
  }
  const auto* primary = e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
  if (primary == nullptr) return false;
  const F task = primary->family();
  // A defender ball (`is_native_defender_ball`), a drone or a queen by its
  // primary task.
  if (e.entity_type == DEFENDER_BALL_TYPE && task == F::DefenderBall) return true;
  if (e.entity_type == DRONE_TYPE && (task == F::TumbleOutOfSky || task == F::DefenderDrone)) return true;
  if (e.entity_type == QUEEN_TYPE && task == F::Queen) return true;
  return task == F::CommonDying;
}

}  // namespace

bool requires_body_custody(const entity::Entity& e) {
  return KeepingBlocks::carried(e) || kept_otherwise(e, std::numeric_limits<std::uint64_t>::max());
}

bool requires_body_custody(const entity::EntityManager& store, const entity::Entity& e) {
  const std::uint64_t blocks = store.family_word(e);
  const bool kept = (blocks & KeepingBlocks::bits) != 0 || kept_otherwise(e, blocks);
#ifndef NDEBUG
  if (kept != requires_body_custody(e)) qel_core::fatal_stop("a body's custody reads the same from its family word");
#endif
  return kept;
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

std::string NativeCaptorPairStage::debug() const {
  switch (kind) {
    case Kind::Held: return fmt::format("Held({})", hold.debug());
    case Kind::Sound: return fmt::format("Sound({})", value);
    case Kind::Behavior: return fmt::format("Behavior({}, {:#x})", owner, value);
    case Kind::Dispatch: return fmt::format("Dispatch({})", value);
    case Kind::Component: return fmt::format("Component({}, {}, {}/{})", owner, slot, answer, detail);
    case Kind::Physical: return fmt::format("Physical({})", value);
  }
  return "Stage";
}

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
    case Kind::BodyCustody:
      return fmt::format("BodyCustody({})", entity_id);
    case Kind::UnsupportedBehavior:
      return fmt::format("UnsupportedBehavior({}, {:#x})", entity_id, style);
    case Kind::Component:
      return fmt::format("Component(\"{}\")", text);
    case Kind::Damage:
      return fmt::format("Damage(\"{}\")", text);
    case Kind::UnsupportedHiveImpactCounterpart:
      return fmt::format("UnsupportedHiveImpactCounterpart({}, {})", entity_id, entity_type);
    case Kind::CaptureTask:
      return fmt::format("CaptureTask(\"{}\")", text);
    case Kind::RemoteBeam:
      return fmt::format("RemoteBeam {{ beamer: {}, person: {}, reason: \"{}\" }}", entity_id, other_id, text);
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
  // A table without the captor's family adopts nothing.
  const auto* operations = families.find(F);
  auto owner = operations != nullptr ? operations->adopt(store, captor) : std::nullopt;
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
constexpr std::uint32_t REMOTE_BEAMER_TYPE = 74;
constexpr std::uint32_t REMOTE_BEAM_ROUTINE = 0x40CAF0;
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

// A captor whose kind's family is installed, passing its checks.
bool built_captor(const entity::EntityManager& store, const entity::Entity& e) {
  return pair_capture::is_captor_type(e.entity_type) && native_actor_capture::authenticate(store, e.id).has_value();
}

// The behaviour rules of one owner against the other: no hold, a hold, or a block.
std::expected<std::optional<Hold>, NativeCaptorPairBlock> behaviour_hold(const entity::EntityManager& store,
                                                                         const entity::Entity& owner,
                                                                         const entity::Entity& other) {
  const auto* context = owner.behavior_context.known_value();
  if (context == nullptr) return Hold{.kind = Hold::Kind::UnresolvedBehavior, .entity_type = owner.entity_type};
  const auto r = active_routine(owner);
  if (!r) return std::nullopt;
  const std::uint32_t flags = other.capability_flags;
  bool passes = false;
  switch (*r) {
    case routine::BOULDER:
      passes = rolling_boulder::rolling_boulder_allocation_authenticates(owner);
      break;
    case routine::DEFENDER_BALL:
      passes = entity_pair_callbacks::is_native_defender_ball(owner) &&
               (other.entity_type == DEFENDER_BALL_TYPE || requires_body_custody(store, other));
      break;
    case routine::CAPTURE:
      if ((other.state_flags.known_mask & DYING_BIT) == 0) return runtime("pair state bits");
      // A type-94 carrier comes with its family; a captor whose family has
      // landed takes the person.
      passes = (flags & CARRIABLE_BITS) == 0 || (other.state_flags.value & DYING_BIT) != 0 || blank_state(other) ||
               built_captor(store, owner);
      break;
    case routine::CAPTURE_DELIVERY:
      passes = built_captor(store, owner);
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
               ((flags & CARRIABLE_BITS) != 0 && requires_body_custody(store, other));
      break;
    case routine::POWER_UP:
      passes = (flags & CRAFT_FLAG) == 0;
      break;
    case REMOTE_BEAM_ROUTINE:
      passes = owner.entity_type == REMOTE_BEAMER_TYPE && store.class0_runtimes.contains(owner.id);
      break;
    default:
      passes = false;
  }
  if (passes) return std::nullopt;
  return Hold{.kind = Hold::Kind::UnportedBehavior,
              .entity_type = owner.entity_type,
              .style = entity_pair_callbacks::pair_style_identity(owner)};
}

// A registered remote beamer touching a person beams it to the beamer's
// receiver: dispatch 3 once it is on its way, 0 when nothing happened.
std::expected<std::uint8_t, NativeCaptorPairBlock> beam_to_receiver(
    NativeCaptorPairContext& context, std::uint32_t beamer_id, std::uint32_t person_id, bool& committed,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  entity::EntityManager& store = context.store;
  const entity::Entity* beamer = store.find_entity(beamer_id);
  const entity::Entity* person = store.find_entity(person_id);
  if (beamer == nullptr || person == nullptr) return runtime("pair allocation");
  if (beamer->entity_type != REMOTE_BEAMER_TYPE || !store.class0_runtimes.contains(beamer_id)) {
    return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::UnsupportedBehavior,
                                                 .entity_id = beamer_id,
                                                 .style = entity_pair_callbacks::pair_style_identity(*beamer)});
  }
  if ((person->capability_flags & CARRIABLE_BITS) == 0) return std::uint8_t{0};
  const resource_cache::CacheLayer* level = context.cache.level_layer();
  const qel_formats::terrain::TerrainGrid* terrain =
      level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
  if (terrain == nullptr) return runtime("remote beam terrain");
  if (context.fx == nullptr || context.notifications == nullptr) return runtime("remote beam world");
  const entity::cargo_runtime::ReceiverBeamFrame frame{.scheduler = context.scheduler,
                                                       .families = families,
                                                       .world_fx = *context.fx,
                                                       .notifications = *context.notifications,
                                                       .notification_clock = context.tick,
                                                       .terrain = *terrain};
  const auto beamed = entity::cargo_runtime::beam_person_to_receiver(store, beamer_id, person_id, frame);
  if (!beamed) {
    committed = true;
    return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::RemoteBeam,
                                                 .text = beamed.error(),
                                                 .entity_id = beamer_id,
                                                 .other_id = person_id});
  }
  if (!*beamed) return std::uint8_t{0};
  committed = true;
  return std::uint8_t{3};
}

// A rolling boulder's behaviour against what it touches: a resting boulder
// rolls again under an owner of its own; a rolling one goes on as it was.
std::expected<std::uint8_t, NativeCaptorPairBlock> wake_touched_boulder(
    NativeCaptorPairContext& context, std::uint32_t boulder_id, bool& committed,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  entity::EntityManager& store = context.store;
  if (!rolling_boulder::rolling_boulder_manager_allocation_authenticates(store, boulder_id)) {
    const entity::Entity* boulder = store.find_entity(boulder_id);
    return std::unexpected(NativeCaptorPairBlock{
        .kind = NativeCaptorPairBlock::Kind::UnsupportedBehavior,
        .entity_id = boulder_id,
        .style = boulder != nullptr ? entity_pair_callbacks::pair_style_identity(*boulder) : 0});
  }
  if (!specialized_actor_task_production::prepare_intro2_radial_actor_mutation(context.scheduler.owners, store,
                                                                               boulder_id, families)) {
    return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::BodyCustody, .entity_id = boulder_id});
  }
  const auto woken = rolling_boulder::wake_resting_boulder(*store.find_entity(boulder_id));
  if (!woken) return runtime("rolling boulder pair wake");
  if (!*woken) return std::uint8_t{0};
  committed = true;
  auto owner = rolling_boulder::adopt(store, boulder_id);
  if (!owner) return runtime("rolling boulder owner");
  context.scheduler.register_rolling_boulder(std::move(*owner));
  return std::uint8_t{0};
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

std::expected<void, NativeCaptorPairBlock> contact_sounds(NativeCaptorPairContext& context, std::uint32_t subject,
                                                          std::uint32_t candidate, bool& committed,
                                                          std::vector<NativeCaptorPairStage>& stages) {
  const entity::Entity* s = context.store.find_entity(subject);
  if (s == nullptr) return runtime("pair allocation");
  if (context.cache.global_entity_type(s->entity_type) == nullptr) return runtime("pair sound metadata");
  const std::uint64_t position = s->position_raw();
  const entity::Entity* c = context.store.find_entity(candidate);
  if (c == nullptr) return runtime("pair allocation");
  std::array<std::uint16_t, 2> ids{};
  if (s->entity_type < context.store.type_metadata.size()) {
    ids = std::as_const(context.store).type_metadata[s->entity_type].pair_contact_sound_ids;
  }
  constexpr std::array<std::uint32_t, 2> PARTNER_BITS{1u << 2, 1u << 3};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if ((c->capability_flags & PARTNER_BITS[i]) == 0 || ids[i] == 0) continue;
    if (context.fx == nullptr) return runtime("pair damage world");
    context.fx->queue_fixed_positional_sound_raw(ids[i], position);
    committed = true;
    stages.push_back({.kind = NativeCaptorPairStage::Kind::Sound, .value = ids[i]});
  }
  return {};
}

namespace {

bool live_rolling_boulder(const entity::Entity& e) {
  return e.rolling_boulder && rolling_boulder::rolling_boulder_allocation_authenticates(e);
}

// Whether each member of a pair (0 the subject, 1 the candidate) needs a
// family's custody, asked once a pair: the answer reads the entity alone, and
// from the pair's hold to its preflight nothing writes an entity (the steps
// between read the store and change only the scheduler's owners).
class PairCustody {
 public:
  explicit PairCustody(const entity::EntityManager& store) : store_(store) {}
  bool of(std::size_t member, const entity::Entity& e) {
    std::optional<bool>& known = known_[member];
    if (!known) {
      known = requires_body_custody(store_, e);
    } else {
#ifndef NDEBUG
      if (*known != requires_body_custody(e)) qel_core::fatal_stop("a pair member's custody holds through its pair");
#endif
    }
    return *known;
  }

 private:
  const entity::EntityManager& store_;
  std::array<std::optional<bool>, 2> known_{};
};

// The response a pair's hold planned from the two bodies as it read them.
struct HeldPlan {
  // Made in place by `planning`.
  template <class Planning>
  explicit HeldPlan(Planning planning) : plan(planning()) {}
  std::expected<active_pair::ActivePairResponsePlan, active_pair::ActivePairError> plan;
#ifndef NDEBUG
  // The bodies it was planned from, which the checked builds compare with
  // the bodies at the push.
  ActivePairBody subject{};
  ActivePairBody candidate{};
#endif
};

// `general_pair_hold` of the subject `s` and the candidate `c` as the store
// holds them; `read` takes the plan the hold made.
static_assert(std::is_trivially_destructible_v<HeldPlan>);

// Room for the plan of a pair's hold, left unwritten until the hold makes it
// (a pair held before that never needs it).
class HeldPlanRoom {
 public:
  HeldPlanRoom() {}
  HeldPlanRoom(const HeldPlanRoom&) = delete;
  HeldPlanRoom& operator=(const HeldPlanRoom&) = delete;
  template <class Planning>
  HeldPlan& make(Planning planning) {
    if (made_) qel_core::fatal_stop("a pair's hold plans once");
    made_ = true;
    return *std::construct_at(&plan_, planning);
  }
  const HeldPlan* made() const { return made_ ? &plan_ : nullptr; }

 private:
  union {
    HeldPlan plan_;
  };
  bool made_ = false;
};

std::expected<std::optional<NativeCaptorPairHold>, NativeCaptorPairBlock> general_pair_hold_with(
    NativeCaptorPairContext& context, const entity::Entity& s, const entity::Entity& c,
    const active_pair::ActivePairContact& contact,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families, PairCustody& custody,
    HeldPlanRoom& read, native_actor_descriptor_contact::PairContactOwnerAnswers& owners);

}  // namespace

std::expected<std::optional<NativeCaptorPairHold>, NativeCaptorPairBlock> general_pair_hold(
    NativeCaptorPairContext& context, std::uint32_t subject_id, std::uint32_t candidate_id,
    const active_pair::ActivePairContact& contact,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  const entity::Entity* s = context.store.find_entity(subject_id);
  const entity::Entity* c = context.store.find_entity(candidate_id);
  if (s == nullptr || c == nullptr) return runtime("pair allocation");
  PairCustody custody(context.store);
  HeldPlanRoom read;
  native_actor_descriptor_contact::PairContactOwnerAnswers owners;
  return general_pair_hold_with(context, *s, *c, contact, families, custody, read, owners);
}

namespace {

std::expected<std::optional<NativeCaptorPairHold>, NativeCaptorPairBlock> general_pair_hold_with(
    NativeCaptorPairContext& context, const entity::Entity& s, const entity::Entity& c,
    const active_pair::ActivePairContact& contact,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families, PairCustody& custody,
    HeldPlanRoom& read, native_actor_descriptor_contact::PairContactOwnerAnswers& owners) {
  entity::EntityManager& store = context.store;
#ifndef NDEBUG
  if (store.find_entity(s.id) != &s || store.find_entity(c.id) != &c) {
    qel_core::fatal_stop("a pair's hold reads its members where the store holds them");
  }
#endif
  const auto& possession = context.scheduler.possession;
  const std::array<std::array<const entity::Entity*, 2>, 2> orders{{{&s, &c}, {&c, &s}}};
  for (const auto& [owner, other] : orders) {
    const std::uint32_t owner_id = owner->id;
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
    auto held = behaviour_hold(store, *owner, *other);
    if (!held || *held) return held;
  }

  const auto picks_up = [](const entity::Entity& a, const entity::Entity& b) {
    return active_routine(a) == routine::POWER_UP && (b.capability_flags & CRAFT_FLAG) == 0;
  };
  const bool pickup = picks_up(s, c) || picks_up(c, s);
  const ActivePairBody s_body = omc::active_pair_body_from_entity(s, context.cache);
  const ActivePairBody c_body = omc::active_pair_body_from_entity(c, context.cache);
  [[maybe_unused]] HeldPlan& kept =
      read.make([&] { return active_pair::plan_active_pair_response_and_damage_cap(s_body, c_body, contact); });
  const auto& plan = kept.plan;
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
  // A hit on a body this pass has no route for would stop the pair after its
  // components had turned the two about; the pair is held before anything
  // changes instead.
  if (!pickup && plan->damage_cap != 0) {
    for (const entity::Entity* m : members) {
      if (!pair_hit_without_route(context, *m)) continue;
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
      if (moved && !custody.of(i, *members[i]) && !live_rolling_boulder(*members[i]) && !possessed_side(*members[i])) {
        return Hold{.kind = Hold::Kind::NoBodyOwner, .entity_type = members[i]->entity_type};
      }
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const entity::Entity* m = members[i];
    const bool kept = custody.of(i, *m) || live_rolling_boulder(*m) ||
                      main_base_runtime::native::main_base_manager_allocation_authenticates(store, m->id);
    const bool stands = kept ? owners.ask(store, context.scheduler, i, m->id, families) : !has_any_task(*m);
    if (!stands) return Hold{.kind = Hold::Kind::NoTaskOwner, .entity_type = m->entity_type};
  }
#ifndef NDEBUG
  kept.subject = s_body;
  kept.candidate = c_body;
#endif
  return std::nullopt;
}

}  // namespace

std::expected<void, NativeCaptorPairBlock> adopt_captor(
    const entity::EntityManager& store, Scheduler& scheduler, std::uint32_t id,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  return adopt_captor(store, scheduler, id, families, shipped_captor_kinds());
}

std::expected<void, NativeCaptorPairBlock> adopt_captor(
    const entity::EntityManager& store, Scheduler& scheduler, std::uint32_t id,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families,
    const CaptorKindTable& kinds) {
  using Block = NativeCaptorPairBlock;
  const auto profile = native_actor_capture::authenticate(store, id, kinds);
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

namespace {

// The most stages a visit records: two sounds, a behaviour and its dispatch
// for each member, each member's three component slots and the physical
// response.
constexpr std::size_t MOST_STAGES = 13;

}  // namespace

void PairVisitRecycler::recycle(std::vector<NativeCaptorPairVisit>&& visits) {
  for (NativeCaptorPairVisit& visit : visits) {
    if (visit.stages.capacity() == 0) continue;
    visit.stages.clear();
    stages_.push_back(std::move(visit.stages));
  }
  visits.clear();
  if (visits.capacity() > visits_.capacity()) visits_ = std::move(visits);
}

std::vector<NativeCaptorPairStage> PairVisitRecycler::stages() {
  if (stages_.empty()) {
    std::vector<NativeCaptorPairStage> fresh;
    fresh.reserve(MOST_STAGES);
    return fresh;
  }
  std::vector<NativeCaptorPairStage> kept = std::move(stages_.back());
  stages_.pop_back();
  return kept;
}

void PairVisitRecycler::recycle_custody(std::vector<std::uint32_t>&& custody) {
  custody.clear();
  if (custody.capacity() > custody_.capacity()) custody_ = std::move(custody);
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

// --- the plain pairs of two actors -------------------------------------------

namespace {

constexpr std::uint32_t HIVE_TYPE = 67;
constexpr std::uint32_t HIVE_IMPACT_BIT = 1u << 27;
constexpr std::uint32_t TYPE40 = 40;
constexpr std::uint32_t TYPE12 = 12;
constexpr std::uint32_t TYPE12_VARIANT = 127;
constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t TYPE58 = 58;
constexpr std::uint32_t INSECT_FACTORY_TYPES[] = {66, 82, 125};
constexpr std::uint32_t GUNNER_TYPES[] = {47, 71};

bool has_routine(const entity::Entity& e, std::uint32_t r) { return active_routine(e) == r; }

// Either order of a test on (a, b).
template <class Test>
bool either_order(const entity::Entity& a, const entity::Entity& b, Test test) {
  return test(a, b) || test(b, a);
}

// A pair in which a captor's touch acts: one member a captor, whatever its
// style and whatever it touches. In its capture style it seizes a person it
// can carry and meets any other body with nothing to do; in its delivery
// style a body that takes no deliveries leaves it its person (its search
// context rewritten from its type); in any other style its touch is its
// style's. Either way the pair goes on to its components, whose route tasks
// turn the two about, and pushes the two apart.
bool captor_pair(const entity::Entity& a, const entity::Entity& b) {
  return either_order(a, b, [](const entity::Entity& captor, const entity::Entity&) {
    return pair_capture::is_captor_type(captor.entity_type);
  });
}


// A live captor whose family keeps its runtime on it.
bool is_listed_captor(const entity::Entity& e) {
  switch (e.entity_type) {
    case 17: return e.intro2_type17.has_value();
    case 122: return e.type122_runtime.has_value();
    case 53: return e.type53_runtime.has_value();
    case 18: return e.type18_runtime.has_value();
    case 28: return e.type28_runtime.has_value();
    default: return false;
  }
}

// The special pairs that stand beside the plain ones and need their own
// steps: a weapon, a type-58 actor, a gunner touching a hive, an insect
// factory, two people, a carrier of people or a hive impact. A remote beam
// is special too, but its steps are the plain pair's without the hold
// (`remote_beam_only`).
bool is_special_non_beam_candidate(const entity::Entity& s, const entity::Entity& c) {
  if (s.entity_weapon || c.entity_weapon) return true;
  if (s.entity_type == TYPE58 || c.entity_type == TYPE58) return true;
  if (either_order(s, c, [](const entity::Entity& a, const entity::Entity& b) {
        return is_one_of(a.entity_type, GUNNER_TYPES) && b.entity_type == HIVE_TYPE;
      })) {
    return true;
  }
  if (either_order(s, c, [](const entity::Entity& a, const entity::Entity&) {
        return is_one_of(a.entity_type, INSECT_FACTORY_TYPES);
      })) {
    return true;
  }
  return is_native_type9_peer_pair(s, c) || is_native_type40_person_pair(s, c) ||
         hive_impact_counterpart(s, c).has_value();
}

// A beamer touching a person it may beam, and no other special pair: it is
// resolved as a plain pair is, save that nothing holds it and a touch that
// cannot be classified stops the pass.
bool remote_beam_only(const entity::EntityManager& store, const entity::Entity& s, const entity::Entity& c) {
  return native_remote_beam_pair(store, s, c).has_value() && !is_special_non_beam_candidate(s, c);
}

// A plain pair that a carriable-guard routine keeps apart.
bool guarded_apart(const entity::Entity& s, const entity::Entity& c) {
  return either_order(s, c, [](const entity::Entity& a, const entity::Entity& b) {
    const std::optional<std::uint32_t> r = active_routine(a);
    return (r == routine::CARRIABLE_B_GUARD && (b.capability_flags & (1u << 11)) != 0) ||
           (r == routine::CARRIABLE_A_GUARD && (b.capability_flags & (1u << 10)) != 0);
  });
}

NativeCaptorPairBlock block_of(NativeCaptorPairBlock::Kind kind, std::string text, std::uint32_t id = 0) {
  return {.kind = kind, .text = std::move(text), .entity_id = id};
}

// Where a pair hit goes by the target's family.
enum class PairDamageRoute : std::uint8_t {
  CommonDying,
  Flyer,
  Captor,
  CaptureChild,
  Terminal,
  RollingBoulder,
  Hive,
  Native,
  MainBase,
  Factory,
  Autobot,
  Fish,
  Missing
};

constexpr std::uint32_t MAIN_BASE_TYPE = 6;
constexpr std::uint32_t FACTORY_ROUTE_TYPES[] = {66, 82, 125};

// Whether a type-31, type-40 or type-56 family member's state is its own,
// so that its hit goes through native checked damage; one whose state does
// not hold takes the routes after the family rows.
bool native_route_holds(const entity::EntityManager& store, const entity::Entity& target) {
  switch (target.entity_type) {
    case 40: return native_type40::allocation_authenticates(target);
    case 56: return native_type56::manager_allocation_authenticates(store, target.id);
    default:
      return native_type31::allocation_authenticates(target) &&
             ground_family_checks::lease_holds(store, target.id, target.type31_runtime->allocation_handle);
  }
}

constexpr std::uint32_t FLYER_ROUTE_TYPES[] = {5, 10, 13, 14, 15, 29, 39, 41, 55, 57, 80, 81, 87, 108, 126};
constexpr std::uint32_t CAPTOR_ROUTE_TYPES[] = {16, 17, 18, 28, 53, 122};
constexpr std::uint32_t CAPTURE_CHILD_ROUTE_TYPES[] = {7, 8, 9, 78, 79, 86, 90, 91, 95, 116, 123};
constexpr std::uint32_t FISH_TYPES[] = {19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124};

std::pair<PairDamageRoute, std::string_view> pair_damage_route(const NativeCaptorPairContext& context,
                                                               const entity::Entity& target) {
  using R = PairDamageRoute;
  if (context.fx == nullptr || context.deaths == nullptr) return {R::Missing, "pair damage world"};
  const auto& possession = context.scheduler.possession;
  if (possession && (target.id == possession->possessed_entity_id || target.id == possession->controller)) {
    return {R::Missing, "possessed pair damage"};
  }
  // A boulder takes pair damage while its owner stands at a completed
  // boundary, or once its split has run its course.
  if (target.rolling_boulder) {
    if (!rolling_boulder::death::finished_split_authenticates(context.store, target.id) &&
        !specialized_actor_task_production::prepare_intro2_radial_actor_mutation(context.scheduler.owners, context.store,
                                                                                 target.id, context.families())) {
      return {R::Missing, "completed boulder damage owner"};
    }
    return {R::RollingBoulder, {}};
  }
  if (pair_hit_without_route(context, target)) return {R::Missing, "family pair damage route"};
  if (is_one_of(target.entity_type, NATIVE_ROUTE_TYPES) && native_route_holds(context.store, target)) {
    return {R::Native, {}};
  }
  if (target.entity_type == MAIN_BASE_TYPE &&
      main_base_runtime::native::main_base_manager_allocation_authenticates(context.store, target.id)) {
    return {R::MainBase, {}};
  }
  if (is_one_of(target.entity_type, FACTORY_ROUTE_TYPES) && intro2_type66::intro2_type66_allocation_authenticates(target)) {
    return {R::Factory, {}};
  }
  if (target.entity_type == DRONE_TYPE &&
      entity::class0_actor::native_class0_allocation_authenticates(context.store, target.id)) {
    return {R::Autobot, {}};
  }
  if (target.entity_type == HIVE_TYPE) return {R::Hive, {}};
  if (is_one_of(target.entity_type, FLYER_ROUTE_TYPES)) return {R::Flyer, {}};
  if (is_one_of(target.entity_type, CAPTOR_ROUTE_TYPES)) {
    if (auto profile = native_actor_capture::authenticate(context.store, target.id); !profile) {
      return {R::Missing, profile.error().reason};
    }
    return {R::Captor, {}};
  }
  if (is_one_of(target.entity_type, CAPTURE_CHILD_ROUTE_TYPES)) {
    if (!specialized_actor_task_production::capture::ready(context.scheduler.owners, context.store, target.id,
                                                           context.families())) {
      return {R::Missing, "capture physical child custody"};
    }
    return {R::CaptureChild, {}};
  }
  // Terminal actors take their exploding death, once their owner stands at
  // a completed boundary (or the death has already run its course).
  if (target.type38_allocation || target.type12_runtime) {
    if (!class49_death::finished_terminal_hit_authenticates(context.store, target.id) &&
        !specialized_actor_task_production::prepare_intro2_radial_actor_mutation(context.scheduler.owners, context.store,
                                                                                 target.id, context.families())) {
      return {R::Missing, "completed terminal damage owner"};
    }
    return {R::Terminal, {}};
  }
  if (target.gun_turret) return {R::Missing, "turret pair damage route"};
  // A gunner dies its common dying too, once its owner stands at a
  // completed boundary.
  if (is_one_of(target.entity_type, GUNNER_TYPES) &&
      !specialized_actor_task_production::prepare_intro2_radial_actor_mutation(context.scheduler.owners, context.store,
                                                                               target.id, context.families())) {
    return {R::Missing, "completed gunner damage owner"};
  }
  // A fish, which the common dying does not take, dies its own family's death.
  if (is_one_of(target.entity_type, FISH_TYPES) && shared_fish::carries_fish_record(target)) return {R::Fish, {}};
  return {R::CommonDying, {}};
}

// A person or worker killed by a pair hit dies through the scheduler's
// capture custody, which runs its family's standard death; no captor takes
// part in it.
class NoCaptorStep final : public specialized_actor_task_production::CaptorCallback {
 public:
  specialized_actor_task_production::CaptureCustodyResult run(entity::EntityManager&) override { return {}; }
};

struct CaptureChildDeath {
  using Publication = death_continuations::PublishedDeath;
  using Block = death_continuations::DeathContinuationBlock;
  death_continuations::DeathPublishers* publishers = nullptr;
  std::uint32_t target_id = 0;
  Scheduler* scheduler = nullptr;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  std::uint32_t tick = 0;
  std::expected<live_actor_checked_damage::LiveActorDeathResult<Publication>, Block> operator()(
      entity::EntityManager& store, world_fx::WorldFx& fx, live_actor_checked_damage::LiveActorDamageRequest*,
      const live_actor_checked_damage::LiveActorDeathRequest&) const {
    using Mutation = specialized_actor_task_production::CaptureChildMutation;
    NoCaptorStep none;
    const Mutation death{.kind = Mutation::Kind::StandardDeath, .world_fx = &fx, .child_id = target_id, .context_word = tick};
    if (auto died = specialized_actor_task_production::capture::mutate(scheduler->owners, store, death, none, *families);
        !died) {
      return std::unexpected(Block{std::string(died.error().message)});
    }
    return live_actor_checked_damage::LiveActorDeathResult<Publication>{true, std::nullopt};
  }
};

// A family's own checked damage that stopped: the route's name, the phase,
// whether the target had been changed and, short of its death, what stopped
// it.
template <class E, class D>
std::string family_damage_text(std::string_view route, const live_actor_checked_damage::LiveActorDamageError<E, D>& error) {
  namespace lacd = live_actor_checked_damage;
  const std::string why = std::visit(
      qel_core::Overloaded{
          [](const lacd::UnresolvedDamageField& f) { return "unresolved " + std::string(f.text); },
          [](const lacd::UnsupportedDamageCallback& c) { return fmt::format("callback {:#x}", c.identity); },
          [](const lacd::PlayerFeedbackUnavailable&) { return std::string("player feedback"); },
          [](const lacd::DeathBlocked<E>&) { return std::string("death"); },
      },
      error.reason);
  return fmt::format("{} (phase {}{}): {}", route, lacd::phase_name(error.phase),
                     error.committed_prefix ? ", committed" : "", why);
}

// A hit through a family's own continuation whose death hands the scheduler
// a new owner: the owner is registered, also when a later step refused.
template <bool Split, class Continuation, class Register>
std::expected<void, NativeCaptorPairBlock> run_family_pair_hit(std::string_view route, NativeCaptorPairContext& context,
                                                               live_actor_checked_damage::LiveActorDamageRequest& request,
                                                               Continuation continuation, Register register_owner,
                                                               bool& committed) {
  auto hit =
      live_actor_checked_damage::steps::apply_checked_damage<Split>(context.store, *context.fx, request, continuation);
  const auto& published = hit ? hit->death_publication : hit.error().death_publication;
  if (published) register_owner(*published);
  if (hit) return {};
  committed = committed || hit.error().committed_prefix;
  return std::unexpected(
      block_of(NativeCaptorPairBlock::Kind::Damage, family_damage_text(route, hit.error()), request.target_id));
}

template <class Continuation>
std::expected<void, NativeCaptorPairBlock> run_pair_hit(NativeCaptorPairContext& context,
                                                        live_actor_checked_damage::LiveActorDamageRequest& request,
                                                        Continuation continuation, bool& committed) {
  continuation.publishers = context.deaths;
  continuation.target_id = request.target_id;
  auto hit = live_actor_checked_damage::apply_live_actor_checked_damage_with_split(context.store, *context.fx, request,
                                                                                   std::move(continuation));
  if (hit) return {};
  committed = committed || hit.error().committed_prefix;
  return std::unexpected(
      block_of(NativeCaptorPairBlock::Kind::Damage, death_continuations::checked_damage_stop_text(hit.error())));
}

}  // namespace

bool is_native_player_walk_pair(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b) {
  if (!store.player_id) return false;
  const entity::Entity* player = store.find_entity(*store.player_id);
  if (player == nullptr) return false;
  const bool player_dying = (player->state_flags.value & DYING_BIT) != 0 && (player->state_flags.known_mask & DYING_BIT) != 0;
  const auto walks = [&](const entity::Entity& x, const entity::Entity& other) {
    if (other.id != player->id || x.id == player->id) return false;
    if (requires_body_custody(x) && !has_routine(x, routine::POWER_UP) && !x.entity_weapon &&
        !(x.entity_type == MOBBER_TYPE && x.type10_family) && !omc::player_adapter_admits(x)) {
      return true;
    }
    return player_dying && (requires_body_custody(x) || live_rolling_boulder(x)) &&
           omc::player_adapter_visits(store, x) != nullptr;
  };
  return walks(a, b) || walks(b, a);
}

bool is_native_type9_peer_pair(const entity::Entity& a, const entity::Entity& b) {
  const auto runs = [](const entity::Entity& e) {
    return e.entity_type == PERSON_TYPE && (e.type9_body || e.type9_selected_runtime_kind || e.intro2_type9_birth);
  };
  return runs(a) && runs(b);
}

bool is_native_type40_person_pair(const entity::Entity& a, const entity::Entity& b) {
  return either_order(a, b, [](const entity::Entity& x, const entity::Entity& y) {
    const bool carrier = (x.entity_type == TYPE40 && x.type40_runtime) ||
                         ((x.entity_type == TYPE12 || x.entity_type == TYPE12_VARIANT) && x.type12_runtime);
    return carrier && (y.capability_flags & CARRIABLE_BITS) != 0;
  });
}

std::optional<std::uint32_t> hive_impact_counterpart(const entity::Entity& a, const entity::Entity& b) {
  const auto impact = [](const entity::Entity& hive, const entity::Entity& other) {
    return hive.entity_type == HIVE_TYPE && hive.hive && (hive.state_flags.value & HIVE_IMPACT_BIT) != 0 &&
           (hive.state_flags.known_mask & HIVE_IMPACT_BIT) != 0 && has_routine(hive, routine::HIVE) &&
           (other.capability_flags & HIVE_COUNTERPART_BIT) != 0 && (other.capability_flags & CARRIABLE_BITS) == 0;
  };
  if (impact(a, b)) return b.id;
  if (impact(b, a)) return a.id;
  return std::nullopt;
}

std::optional<std::array<std::uint32_t, 2>> native_remote_beam_pair(const entity::EntityManager& store,
                                                                    const entity::Entity& a, const entity::Entity& b) {
  const auto beams = [&](const entity::Entity& beamer, const entity::Entity& person) {
    return beamer.entity_type == REMOTE_BEAMER_TYPE && store.class0_runtimes.contains(beamer.id) &&
           has_routine(beamer, REMOTE_BEAM_ROUTINE) && (person.capability_flags & CARRIABLE_BITS) != 0;
  };
  if (beams(a, b)) return std::array<std::uint32_t, 2>{a.id, b.id};
  if (beams(b, a)) return std::array<std::uint32_t, 2>{b.id, a.id};
  return std::nullopt;
}

std::optional<std::string_view> pair_damage_route_missing(const NativeCaptorPairContext& context,
                                                          const entity::Entity& target) {
  const auto [route, why] = pair_damage_route(context, target);
  if (route == PairDamageRoute::Missing) return why;
  return std::nullopt;
}

std::expected<void, NativeCaptorPairBlock> apply_pair_checked_damage(NativeCaptorPairContext& context,
                                                                     std::uint32_t target_id,
                                                                     const entity_pair_callbacks::PairDamageRequest& hit,
                                                                     bool& committed) {
  const entity::Entity* target = context.store.find_entity(target_id);
  if (target == nullptr) return runtime("pair allocation");
  const auto [route, why] = pair_damage_route(context, *target);
  // A kill notice starts at the pass's tick.
  live_actor_checked_damage::LiveActorDamageRequest request{.player_feedback = context.feedback,
                                                            .feedback_value = context.tick,
                                                            .packet = damage::DamagePacket{{hit.channel, 0}, {hit.amount, 0}},
                                                            .source_type = hit.source_type,
                                                            .source_id = hit.source_id,
                                                            .target_id = target_id};
  switch (route) {
    case PairDamageRoute::CommonDying: {
      const bool gunner = is_one_of(target->entity_type, GUNNER_TYPES);
      auto died = run_pair_hit(context, request, death_continuations::CommonDyingContinuation{}, committed);
      // A gunner changed part-way waits for its owners to take it in again.
      if (!died && committed && gunner) native_actor_descriptor_contact::mark_gunner_owners_pending(context.scheduler, target_id);
      return died;
    }
    case PairDamageRoute::Fish: {
      const auto dying = [&] {
        const entity::Entity* fish = context.store.find_entity(target_id);
        return fish != nullptr && (fish->state_flags.value & fish->state_flags.known_mask & DYING_BIT) != 0;
      };
      const bool was_dying = dying();
      auto hit = run_pair_hit(context, request, death_continuations::FishContinuation{}, committed);
      // A fish the hit killed leaves its owner, as a shot's kill has it do.
      if (hit && !was_dying && dying()) context.scheduler.retire_shared_fish(context.store, target_id, context.families());
      return hit;
    }
    case PairDamageRoute::Flyer:
      // The flying standard death as a pair runs it: types 13 and 14 explode.
      return run_pair_hit(context, request, death_continuations::FlyerPairContinuation{}, committed);
    case PairDamageRoute::Captor: {
      // A captor dies its own death, which lets its captive go.
      death_continuations::Type16FamilyContinuation captor;
      captor.selector = 0;
      captor.capture_record = context.feedback;
      return run_pair_hit(context, request, captor, committed);
    }
    case PairDamageRoute::CaptureChild:
      return run_pair_hit(context, request, CaptureChildDeath{.scheduler = &context.scheduler, .families = &context.families(), .tick = context.tick},
                          committed);
    case PairDamageRoute::Terminal:
      return run_pair_hit(context, request, death_continuations::StandardExplodingContinuation{}, committed);
    case PairDamageRoute::RollingBoulder:
      return run_pair_hit(context, request, rolling_boulder::death::boulder_death_continuation(context.deaths, *target),
                          committed);
    case PairDamageRoute::Hive: {
      // A hive dies into a dying hive, its burst spread over the extent of
      // the dying model it then shows and splashing on the level's sea.
      death_continuations::HivePairContinuation hive;
      const std::optional<std::uint16_t> dying_model = target->model_slots[1];
      const std::optional<std::int32_t> extent =
          dying_model ? intro2_radial::hive_dying_burst_model_extent_raw(context.cache, *dying_model) : std::nullopt;
      hive.first_word = static_cast<std::uint32_t>(extent.value_or(0));
      hive.second_word = static_cast<std::uint32_t>(
          intro2_radial::hive_dying_burst_sea_level_raw(context.cache).value_or(hive_death::NO_SEA_LEVEL_RAW));
      auto died = run_pair_hit(context, request, hive, committed);
      if (died) return died;
      const bool initializer = died.error().text.ends_with(death_continuations::HIVE_DYING_INITIALIZER);
      return std::unexpected(block_of(NativeCaptorPairBlock::Kind::Runtime,
                                      std::string(initializer ? death_continuations::HIVE_DYING_INITIALIZER
                                                              : std::string_view{"hive checked damage"}),
                                      target_id));
    }
    case PairDamageRoute::Native: {
      // The kill notice, if any, goes to the pass's record at the pass's tick.
      request.player_feedback = nullptr;
      const auto hit = playing_radial_services::apply_scheduled_native_checked_damage(
          *context.native_damage, context.scheduler, context.store, *context.fx, request, context.tick,
          context.feedback, context.families());
      if (hit) return {};
      committed = committed || hit.error().committed_prefix;
      return std::unexpected(
          block_of(NativeCaptorPairBlock::Kind::Damage, native_checked_damage::debug_text(hit.error()), target_id));
    }
    case PairDamageRoute::MainBase:
      // The base's standard death republishes its graph, which the
      // scheduler drives with the owner adopted from it; like the factory's,
      // its damage takes no lethal split.
      return run_family_pair_hit<false>(
          "main base checked damage", context, request, main_base_runtime::impact::MainBaseDeathContinuation{target_id},
          [&](const main_base_runtime::death::MainBaseDeathPublished& p) { context.scheduler.register_main_base(p.owner); },
          committed);
    case PairDamageRoute::Factory:
      // A split modifier refuses as an unsupported callback.
      return run_family_pair_hit<false>(
          "factory checked damage", context, request, intro2_type66::Intro2Type66DeathContinuation{target_id},
          [&](const auto& owner) { context.scheduler.register_intro2_type66(owner); }, committed);
    case PairDamageRoute::Autobot:
      // It falls out of the sky, staying with its owner.
      return run_pair_hit(context, request, death_continuations::Class0Continuation{}, committed);
    case PairDamageRoute::Missing:
      break;
  }
  return std::unexpected(block_of(NativeCaptorPairBlock::Kind::Damage, std::string(why), target_id));
}

namespace {

// The push of `physical` as `plan` has it, with the members' custody answers
// the hold took (none: asked afresh).
std::expected<void, NativeCaptorPairBlock> push_apart(NativeCaptorPairContext& context, std::uint32_t subject_id,
                                                      std::uint32_t candidate_id, entity::Entity* s, entity::Entity* c,
                                                      const active_pair::ActivePairResponsePlan* plan, bool& committed,
                                                      std::vector<NativeCaptorPairStage>& stages,
                                                      PairCustody* custody) {
  entity::EntityManager& store = context.store;
  const auto& possession = context.scheduler.possession;
  struct Member {
    entity::Entity* entity;
    const std::array<std::int16_t, 3>* position_before;
    const std::array<std::int16_t, 3>* velocity_before;
    const ActivePairBody* after;
  };
  const std::array<Member, 2> members{
      {{s, &plan->subject_position_before, &plan->subject_velocity_before, &plan->subject},
       {c, &plan->candidate_position_before, &plan->candidate_velocity_before, &plan->candidate}}};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& [e, position_before, velocity_before, body] = members[i];
    const bool moves = *position_before != body->position_raw || *velocity_before != body->velocity_raw;
    if (!moves) continue;
    const bool kept = (custody != nullptr ? custody->of(i, *e) : requires_body_custody(store, *e)) || live_rolling_boulder(*e) ||
                      (possession && (e->id == possession->possessed_entity_id || e->id == possession->controller));
    if (!kept) return std::unexpected(block_of(NativeCaptorPairBlock::Kind::BodyCustody, {}, e->id));
  }
  // A hit the pair could not deal refuses here, before the bodies move, so
  // that a refused pair leaves the world as it was.
  const std::uint32_t cap = plan->damage_cap;
  const std::array<std::pair<const entity::Entity*, const entity::Entity*>, 2> turns{{{s, c}, {c, s}}};
  if (cap != 0) {
    for (const auto& [target, source] : turns) {
      if ((source->state_flags.known_mask & REMOTE_BIT) == 0) return runtime("pair state bits");
      if ((source->state_flags.value & REMOTE_BIT) != 0) continue;
      if (const auto missing = pair_damage_route_missing(context, *target)) {
        return std::unexpected(block_of(NativeCaptorPairBlock::Kind::Damage, std::string(*missing), target->id));
      }
    }
  }
  for (const Member& m : members) {
    entity_pair_callbacks::apply_active_pair_position(*m.entity, m.after->position_raw);
    entity_pair_callbacks::apply_active_pair_velocity(*m.entity, m.after->velocity_raw);
  }
  committed = true;
  stages.push_back({.kind = NativeCaptorPairStage::Kind::Physical, .value = cap});
  if (cap == 0) return {};
  // A cap above the widest hit deals the widest hit.
  const auto amount = static_cast<std::int32_t>(std::min<std::uint32_t>(cap, std::numeric_limits<std::int32_t>::max()));
  const std::array<std::array<std::uint32_t, 2>, 2> ids{{{subject_id, candidate_id}, {candidate_id, subject_id}}};
  for (const auto& [target, source_id] : ids) {
    const entity::Entity* source = store.find_entity(source_id);
    if (source == nullptr) return runtime("pair allocation");
    if ((source->state_flags.known_mask & REMOTE_BIT) == 0) return runtime("pair state bits");
    if ((source->state_flags.value & REMOTE_BIT) != 0) continue;
    const entity_pair_callbacks::PairDamageRequest hit{
        .channel = 1, .amount = amount, .source_type = source->entity_type, .source_id = source_id};
    if (auto dealt = apply_pair_checked_damage(context, target, hit, committed); !dealt) return dealt;
  }
  return {};
}

// `physical`, given what the pair's hold read when nothing has changed the
// two bodies since (none: they are read afresh), with the members' custody
// answers the hold took.
std::expected<void, NativeCaptorPairBlock> physical_with(NativeCaptorPairContext& context, std::uint32_t subject_id,
                                                         std::uint32_t candidate_id,
                                                         const active_pair::ActivePairContact& contact, bool& committed,
                                                         std::vector<NativeCaptorPairStage>& stages,
                                                         const HeldPlan* unchanged, PairCustody* custody) {
  entity::EntityManager& store = context.store;
  entity::Entity* s = store.find_entity(subject_id);
  entity::Entity* c = store.find_entity(candidate_id);
  if (s == nullptr || c == nullptr) return runtime("pair allocation");
#ifndef NDEBUG
  if (unchanged != nullptr && (!(omc::active_pair_body_from_entity(*s, context.cache) == unchanged->subject) ||
                               !(omc::active_pair_body_from_entity(*c, context.cache) == unchanged->candidate))) {
    qel_core::fatal_stop("a pair's bodies stand as its hold read them while nothing has changed them");
  }
#endif
  if (unchanged != nullptr) {
    return push_apart(context, subject_id, candidate_id, s, c, &*unchanged->plan, committed, stages, custody);
  }
  const auto plan = active_pair::plan_active_pair_response_and_damage_cap(
      omc::active_pair_body_from_entity(*s, context.cache), omc::active_pair_body_from_entity(*c, context.cache), contact);
  if (!plan) return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Geometry, .geometry = plan.error()});
  return push_apart(context, subject_id, candidate_id, s, c, &*plan, committed, stages, nullptr);
}

}  // namespace

std::expected<void, NativeCaptorPairBlock> physical(NativeCaptorPairContext& context, std::uint32_t subject_id,
                                                    std::uint32_t candidate_id,
                                                    const active_pair::ActivePairContact& contact, bool& committed,
                                                    std::vector<NativeCaptorPairStage>& stages) {
  return physical_with(context, subject_id, candidate_id, contact, committed, stages, nullptr, nullptr);
}

namespace {

// The behaviour steps' pair hits, through the pass's own dispatcher.
class PassPairDamageRoutes final : public entity_pair_callbacks::PairDamageRoutes {
 public:
  PassPairDamageRoutes(NativeCaptorPairContext& context, bool& committed) : context_(context), committed_(committed) {}
  std::optional<std::string> apply_pair_checked_damage(std::uint32_t target,
                                                       const entity_pair_callbacks::PairDamageRequest& request) override {
    return refusal(native_actor_capture::apply_pair_checked_damage(context_, target, request, committed_));
  }
  // The player and the possessed body are not members of a plain pair.
  std::optional<std::string> apply_native_pair_checked_damage(std::uint32_t target,
                                                              const entity_pair_callbacks::PairDamageRequest& request) override {
    return refusal(native_actor_capture::apply_pair_checked_damage(context_, target, request, committed_));
  }

 private:
  static std::optional<std::string> refusal(const std::expected<void, NativeCaptorPairBlock>& dealt) {
    if (dealt) return std::nullopt;
    return dealt.error().debug();
  }
  NativeCaptorPairContext& context_;
  bool& committed_;
};

NativeCaptorPairBlock behaviour_block(const entity_pair_callbacks::PairBehaviorBlock& b) {
  using K = entity_pair_callbacks::PairBehaviorBlock::Kind;
  switch (b.kind) {
    case K::Runtime: return block_of(NativeCaptorPairBlock::Kind::Runtime, b.text);
    case K::UnresolvedBehavior:
      return {.kind = NativeCaptorPairBlock::Kind::UnresolvedBehavior, .entity_id = b.entity_id, .entity_type = b.entity_type};
    case K::UnsupportedBehavior:
      return {.kind = NativeCaptorPairBlock::Kind::UnsupportedBehavior, .entity_id = b.entity_id, .style = b.style};
    case K::Damage: return block_of(NativeCaptorPairBlock::Kind::Damage, b.text, b.entity_id);
  }
  return block_of(NativeCaptorPairBlock::Kind::Runtime, b.text);
}

void add_custody(std::vector<std::uint32_t>& custody, std::uint32_t id) {
  if (std::ranges::find(custody, id) == custody.end()) custody.push_back(id);
}

using actor_task_owner::ActorTaskSlot;
constexpr std::array<ActorTaskSlot, 3> COMPONENT_SLOTS{ActorTaskSlot::Primary, ActorTaskSlot::Secondary,
                                                       ActorTaskSlot::Tertiary};

// A plain pair of two actors, neither of them the player: the touch, the
// hold, the preflight of both bodies and then the pair's resolution. A block
// ends the pass; anything else goes on to the next candidate.
// Whether the plain pair's steps take the pair as a remote beam's (which is
// resolved as a plain pair is) or as a plain pair; none for the special pairs
// and the pairs a guard keeps apart, which its steps leave alone.
std::optional<bool> plain_pair_beam(const NativeCaptorPairContext& context, const entity::Entity& s,
                                    const entity::Entity& c) {
  // As `remote_beam_only` tells it, each test asked once.
  const bool beamer_pair = native_remote_beam_pair(context.store, s, c).has_value();
  const bool special = is_special_non_beam_candidate(s, c);
  const bool beam = beamer_pair && !special;
  if (!beam && (special || beamer_pair || guarded_apart(s, c))) return std::nullopt;
  return beam;
}

// The touch of a pair the plain pair's steps take.
std::expected<std::optional<active_pair::ActivePairContact>, active_pair::ActivePairError> plain_pair_touch(
    const NativeCaptorPairContext& context, const NativeCaptorPairEntry& entry, const entity::Entity& s,
    const entity::Entity& c) {
  return omc::classify_oriented_active_pair_contact({s, c, *entry.subject_body, static_cast<std::uint16_t>(context.tick)},
                                                    context.cache);
}

// `s` and `c` are the subject and the candidate as the walk just looked them
// up. `stepped` tells whether the pair went past its hold: a pair that is
// left alone, does not touch or is held changes nothing in the store (the
// hold reads it, and its readiness asks change only the scheduler's owners).
std::expected<void, NativeCaptorPairBlock> resolve_plain_pair(NativeCaptorPairContext& context,
                                                              const NativeCaptorPairEntry& entry,
                                                              const entity::Entity* s, const entity::Entity* c,
                                                              std::vector<NativeCaptorPairVisit>& visits,
                                                              std::vector<std::uint32_t>& custody, bool& committed,
                                                              bool& stepped) {
  entity::EntityManager& store = context.store;
  const std::uint32_t subject_id = s->id;
  const std::uint32_t candidate_id = c->id;
  stepped = false;
  const std::optional<bool> plain = plain_pair_beam(context, *s, *c);
  if (!plain) return {};
  const bool beam = *plain;
  const auto touch = plain_pair_touch(context, entry, *s, *c);
  if (touch && !*touch) return {};
  if (!touch) {
    if (beam) {
      return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Geometry, .geometry = touch.error()});
    }
    visits.push_back(held_visit(context, *s, *c, {.kind = Hold::Kind::Geometry, .geometry = touch.error()}, std::nullopt));
    return {};
  }
  const active_pair::ActivePairContact contact = **touch;
  const auto& families = context.families();
  PairCustody body_custody(store);
  // The response the hold planned; a beam, which nothing holds, plans it at
  // its physical step.
  HeldPlanRoom held;
  // Nothing from the hold to the preflight's owner asks changes the store or
  // a non-person's owners.
  native_actor_descriptor_contact::PairContactOwnerAnswers owners;
  if (!beam) {
    const auto hold = general_pair_hold_with(context, *s, *c, contact, families, body_custody, held, owners);
    if (!hold) return std::unexpected(hold.error());
    if (*hold) {
      visits.push_back(held_visit(context, *s, *c, **hold, contact));
      return {};
    }
  }
  stepped = true;

  // Preflight: both members are run here, the captors can be handed back to
  // their families, and each body a family keeps stands at a completed boundary.
  for (const entity::Entity* m : {s, c}) {
    if ((m->state_flags.known_mask & REMOTE_BIT) == 0) return runtime("pair state bits");
    if ((m->state_flags.value & REMOTE_BIT) != 0) return runtime("local pair callbacks");
  }
  std::array<std::uint32_t, 2> captors{};
  std::size_t captor_count = 0;
  for (const entity::Entity* m : {s, c}) {
    if (!is_listed_captor(*m) || (context.scheduler.possession && m->id == context.scheduler.possession->possessed_entity_id)) {
      continue;
    }
    if (!native_actor_capture::authenticate(store, m->id)) return runtime("native pair allocation");
    if (!owners.consent_again(store, context.scheduler, m->id, families) &&
        !class49_death::finished_terminal_hit_authenticates(store, m->id)) {
      return runtime("completed pair owner");
    }
    add_custody(custody, m->id);
    captors[captor_count++] = m->id;
  }
  const std::array<const entity::Entity*, 2> members{s, c};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const entity::Entity* m = members[i];
    if (!body_custody.of(i, *m) && !live_rolling_boulder(*m)) continue;
    if (!owners.ask_again(store, context.scheduler, i, m->id, families)) {
      return std::unexpected(block_of(NativeCaptorPairBlock::Kind::BodyCustody, {}, m->id));
    }
    add_custody(custody, m->id);
  }

  // A special pair's visit names no general types.
  std::vector<NativeCaptorPairStage> room = fresh_stages(context);
  room.reserve(MOST_STAGES);
  visits.push_back({.stages = std::move(room),
                    .general_types = beam ? std::nullopt
                                          : std::optional(std::array<std::uint32_t, 2>{s->entity_type, c->entity_type}),
                    .candidate_id = candidate_id,
                    .contact = contact});
  const std::size_t visit = visits.size() - 1;
  const auto stages = [&]() -> std::vector<NativeCaptorPairStage>& { return visits[visit].stages; };
  if (auto sounded = contact_sounds(context, subject_id, candidate_id, committed, stages()); !sounded) return sounded;

  // Whether a behaviour or a component changed the world, taken into the
  // pass's flag as the pair's steps end.
  struct StepChanges {
    explicit StepChanges(bool& into) : pass(into) {}
    StepChanges(const StepChanges&) = delete;
    StepChanges& operator=(const StepChanges&) = delete;
    ~StepChanges() { pass = pass || changed; }
    bool& pass;
    bool changed = false;
  } steps(committed);
  bool& changed = steps.changed;
  PassPairDamageRoutes routes(context, changed);
  const std::array<std::array<std::uint32_t, 2>, 2> orders{{{subject_id, candidate_id}, {candidate_id, subject_id}}};
  for (const auto& [owner_id, other_id] : orders) {
    const entity::Entity* owner = store.find_entity(owner_id);
    if (owner == nullptr) return runtime("pair allocation");
    if (owner->behavior_context.known_value() == nullptr) {
      return std::unexpected(NativeCaptorPairBlock{
          .kind = NativeCaptorPairBlock::Kind::UnresolvedBehavior, .entity_id = owner_id, .entity_type = owner->entity_type});
    }
    const std::uint32_t style = entity_pair_callbacks::pair_style_identity(*owner);
    std::uint8_t dispatched = 0;
    if (const auto r = active_routine(*owner); r == routine::CAPTURE || r == routine::CAPTURE_DELIVERY) {
      pair_capture::PairCaptureContext capturing{.store = store,
                                                 .scheduler = context.scheduler,
                                                 .fx = context.fx,
                                                 .feedback = context.feedback,
                                                 .cache = &context.cache,
                                                 .tick = context.tick,
                                                 .committed = changed,
                                                 .families = families};
      const auto result = r == routine::CAPTURE ? pair_capture::capture(capturing, owner_id, other_id)
                                                : pair_capture::deliver(capturing, owner_id, other_id);
      if (!result) return std::unexpected(result.error());
      dispatched = *result;
    } else if (r == REMOTE_BEAM_ROUTINE) {
      const auto result = beam_to_receiver(context, owner_id, other_id, changed, families);
      if (!result) return std::unexpected(result.error());
      dispatched = *result;
    } else if (r == routine::BOULDER) {
      const auto result = wake_touched_boulder(context, owner_id, changed, families);
      if (!result) return std::unexpected(result.error());
      dispatched = *result;
    } else {
      entity_pair_callbacks::PairBehaviorContext behaviour{.store = store, .damage = routes, .committed = changed};
      const auto result = entity_pair_callbacks::behavior(behaviour, owner_id, other_id);
      if (!result) return std::unexpected(behaviour_block(result.error()));
      dispatched = result->kind;
    }
    stages().push_back({.kind = NativeCaptorPairStage::Kind::Behavior, .owner = owner_id, .value = style});
    if (dispatched != 0) {
      stages().push_back({.kind = NativeCaptorPairStage::Kind::Dispatch, .value = dispatched});
      visits[visit].physical_suppressed = true;
    }
  }
  // While no behaviour and no shark's hook changed anything, the bodies stand
  // as the hold read them: a queued sound changes no body, and a committed
  // descriptor contact writes its actor's route, drive, turn and heading, of
  // which a pair body holds nothing.
  bool bodies_kept = !changed;

  for (const auto& [owner_id, other_id] : orders) {
    for (std::uint8_t slot = 0; slot < COMPONENT_SLOTS.size(); ++slot) {
      NativeCaptorPairStage stage{.kind = NativeCaptorPairStage::Kind::Component, .owner = owner_id, .slot = slot};
      const entity::Entity* owner = store.find_entity(owner_id);
      if (const auto empty = owner != nullptr ? entity_pair_callbacks::component_of_empty_slot(*owner, other_id, slot)
                                              : std::nullopt) {
        // No task in the slot: no shark hunts from it and its descriptor
        // contact has nothing to ask.
        if (context.fx == nullptr) return runtime("pair damage world");
#ifndef NDEBUG
        entity_pair_callbacks::PairComponentContext components{store, context.scheduler, context.fx->random, changed,
                                                               families};
        const auto full = entity_pair_callbacks::component(components, owner_id, other_id, slot);
        if (shared_fish::shark_contact::owns_shark_hook(store, owner_id, COMPONENT_SLOTS[slot]) || !full ||
            *full != *empty) {
          qel_core::fatal_stop("an empty component slot answers as its full ask does");
        }
#endif
        stage.answer = empty->answer;
        stage.detail = empty->detail;
      } else if (shared_fish::shark_contact::owns_shark_hook(store, owner_id, COMPONENT_SLOTS[slot])) {
        if (context.fx == nullptr) return runtime("pair damage world");
        const auto hooked = shared_fish::shark_contact::resolve_shark_pair_hook(
            store, context.scheduler, *context.fx, owner_id, other_id, COMPONENT_SLOTS[slot], nullptr);
        if (!hooked) {
          changed = changed || hooked.error().bite;
          return std::unexpected(block_of(NativeCaptorPairBlock::Kind::Component, std::string(hooked.error().text)));
        }
        if (hooked->first == 2) changed = true;
        bodies_kept = false;
        stage.answer = hooked->first;
        stage.detail = hooked->second;
      } else {
        if (context.fx == nullptr) return runtime("pair damage world");
        // Until a step writes, the owners answer as the hold found them.
        entity_pair_callbacks::PairComponentContext components{store, context.scheduler, context.fx->random, changed,
                                                               families, bodies_kept ? &owners : nullptr};
        const auto answered = entity_pair_callbacks::component(components, owner_id, other_id, slot);
        if (!answered) return std::unexpected(block_of(NativeCaptorPairBlock::Kind::Component, answered.error()));
        stage.answer = answered->answer;
        stage.detail = answered->detail;
      }
      stages().push_back(stage);
    }
  }

  if (!visits[visit].physical_suppressed) {
    const HeldPlan* const unchanged = bodies_kept ? held.made() : nullptr;
    committed = committed || changed;
    if (auto moved = physical_with(context, subject_id, candidate_id, contact, committed, stages(),
                                   unchanged, unchanged != nullptr ? &body_custody : nullptr);
        !moved) {
      return moved;
    }
  }

  for (std::size_t i = 0; i < captor_count; ++i) {
    const entity::Entity* captor = store.find_entity(captors[i]);
    if (captor == nullptr) continue;
    const auto* primary = captor->actor_task_state(ActorTaskSlot::Primary);
    if (primary != nullptr && primary->family() == actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying) continue;
    if (auto adopted = adopt_captor(store, context.scheduler, captors[i], families); !adopted) {
      return std::unexpected(adopted.error());
    }
  }
  return {};
}

// What a walk reads of its subject, the player and the possessing controller
// to pick its next candidate. A step may change any of it; while none runs
// nothing it reads changes, so the walk reads it again only after a step.
struct WalkReach {
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  enum class Screen : std::uint8_t {
    Every,   // every candidate is looked at
    Acting,  // the subject takes no part: only the player and the controller may come to anything
    Near,    // the grid passes over the candidates out of the subject's reach
  };
  const entity::Entity* subject = nullptr;
  // The store positions of the player and of the controller (NONE: not in the store).
  std::array<std::size_t, 2> acting{NONE, NONE};
  Screen screen = Screen::Every;
  std::uint64_t subject_raw = 0;
  std::uint16_t subject_radius = 0;
  friend bool operator==(const WalkReach&, const WalkReach&) = default;
};

WalkReach walk_reach(const NativeCaptorPairContext& context, const NativeCaptorPairEntry& entry, bool player_present) {
  const entity::EntityManager& store = context.store;
  WalkReach reach{.subject = store.find_entity(entry.subject)};
  const auto position_of = [&](std::uint32_t id) {
    const entity::Entity* e = store.find_entity(id);
    return e != nullptr ? static_cast<std::size_t>(e - store.entities().data()) : WalkReach::NONE;
  };
  if (player_present && store.player_id) reach.acting[0] = position_of(*store.player_id);
  if (context.scheduler.possession) reach.acting[1] = position_of(context.scheduler.possession->controller);
  const entity::Entity* s = reach.subject;
  if (s == nullptr || context.grid == nullptr || !(context.plain_pairs || context.capture_pairs)) return reach;
  if (player_present && *store.player_id == s->id) return reach;
  if (context.scheduler.possession && context.scheduler.possession->controller == s->id) return reach;
  const ActivePairBody subject = omc::pair_subject_body(*s, *entry.subject_body);
  const auto admitted = active_pair::admit_active_pair_subject(subject);
  if (!admitted) return reach;
  if (*admitted) {
    reach.screen = WalkReach::Screen::Acting;
  } else if (active_pair::subject_screens_by_place(subject)) {
    reach.screen = WalkReach::Screen::Near;
    reach.subject_raw = s->position_raw();
    reach.subject_radius = subject.model.radius_raw;
  }
  return reach;
}

// The store position of the first candidate at or after `from` that is the
// player or the possessing controller; the store's size when none is.
std::size_t next_candidate_that_may_act(const entity::EntityManager& store, const WalkReach& reach, std::size_t from) {
  std::size_t next = store.entities().size();
  for (const std::size_t at : reach.acting) {
    if (at >= from) next = std::min(next, at);
  }
  return next;
}

// Whether the walk hands the pair of two bodies, neither of them the player
// nor the possessing controller, to the plain pair's steps; the walk leaves
// them alone while neither plain nor capture pairs are resolved.
bool handed_to_plain_pair(const NativeCaptorPairContext& context, const entity::Entity& s, const entity::Entity& c) {
  return context.plain_pairs || captor_pair(s, c) || remote_beam_only(context.store, s, c);
}

// With the store's grid, the store position of the first candidate at or
// after `from` that may come to anything: the player, the controller, or one
// the grid cannot place out of the subject's reach. The candidates passed
// over would each come to nothing, with no step run between them.
std::size_t next_candidate_in_reach(const NativeCaptorPairContext& context, const WalkReach& reach, std::size_t from) {
  switch (reach.screen) {
    case WalkReach::Screen::Every: return from;
    // A subject that takes no part touches nothing.
    case WalkReach::Screen::Acting: return next_candidate_that_may_act(context.store, reach, from);
    case WalkReach::Screen::Near: break;
  }
  return std::min(next_candidate_that_may_act(context.store, reach, from),
                  context.grid->next_near(from, reach.subject_raw, reach.subject_radius));
}

// A walk's custody list, in the recycler's room when the pass has one and
// handed back to it when the walk ends.
struct WalkCustody {
  explicit WalkCustody(PairVisitRecycler* from)
      : recycler(from), ids(from != nullptr ? from->custody() : std::vector<std::uint32_t>{}) {}
  WalkCustody(const WalkCustody&) = delete;
  WalkCustody& operator=(const WalkCustody&) = delete;
  ~WalkCustody() {
    if (recycler != nullptr) recycler->recycle_custody(std::move(ids));
  }
  PairVisitRecycler* recycler;
  std::vector<std::uint32_t> ids;
};

#ifndef NDEBUG
// The grid passed over exactly the candidates that come to nothing: a
// candidate in [from, next) that the walk would hand to a step stops the run.
void hold_grid_to_walk(const NativeCaptorPairContext& context, const NativeCaptorPairEntry& entry, std::size_t from,
                       std::size_t next, bool player_present) {
  const entity::EntityManager& store = context.store;
  const entity::Entity* s = store.find_entity(entry.subject);
  for (std::size_t k = from; k < next; ++k) {
    const entity::Entity& c = store.entities()[k];
    const bool player = player_present && (*store.player_id == s->id || *store.player_id == c.id);
    const bool controlling = context.scheduler.possession && (context.scheduler.possession->controller == s->id ||
                                                              context.scheduler.possession->controller == c.id);
    bool nothing = !player && !controlling;
    if (nothing && handed_to_plain_pair(context, *s, c)) {
      if (plain_pair_beam(context, *s, c)) {
        const auto touch = plain_pair_touch(context, entry, *s, c);
        nothing = touch && !*touch;
      }
    }
    if (!nothing) qel_core::fatal_stop("the pair grid passes over only candidates that come to nothing");
  }
}
#endif

}  // namespace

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

  std::vector<NativeCaptorPairVisit> visits =
      context.recycler != nullptr ? context.recycler->visits() : std::vector<NativeCaptorPairVisit>{};
  // The bodies the pass's steps may change, and whether one of them changed
  // the world: a block ends the pass through them.
  WalkCustody walk_custody(context.recycler);
  std::vector<std::uint32_t>& custody = walk_custody.ids;
  bool committed = false;
  const auto stop = [&](std::string_view text) {
    return end_blocked_pair_pass(
        context, NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = std::string(text)},
        std::move(visits), custody, committed);
  };
  WalkReach reach = walk_reach(context, entry, player_present);
  // Whether a step may have run since `reach` was read.
  bool stepped = false;
  std::optional<std::uint32_t> cursor = store.entities()[position + 1].id;
  // Where the cursor's id was read: while no step has run since and no id is
  // repeated, the cursor's entity stands there.
  std::size_t cursor_position = position + 1;
  // Whether the candidate at `passed` came to nothing: no step has run since
  // it was looked up, and with the subject neither the player nor the
  // possessing controller only the player and the controller may come to
  // anything until plain pairs are resolved. The walk goes straight on to
  // the first of them after it.
  bool passed_by = false;
  std::size_t passed = 0;
  // The next candidate is read before a pair's steps run, so that entities
  // they add or remove never make the walk skip or repeat one that survives.
  while (cursor) {
    const bool after_step = stepped;
    if (stepped) {
      reach = walk_reach(context, entry, player_present);
      stepped = false;
    }
#ifndef NDEBUG
    if (walk_reach(context, entry, player_present) != reach) {
      qel_core::fatal_stop("a walk's subject and players hold while no step runs");
    }
#endif
    if (passed_by) {
      const std::size_t next = next_candidate_that_may_act(store, reach, passed + 1);
      if (next >= store.entities().size()) break;
      cursor = store.entities()[next].id;
      cursor_position = next;
      passed_by = false;
    }
    const entity::Entity* at = !after_step && store.repeated_ids() == 0 ? &store.entities()[cursor_position]
                                                                         : store.find_entity(*cursor);
#ifndef NDEBUG
    if (at != store.find_entity(*cursor)) qel_core::fatal_stop("a walk's cursor stands where it was read");
#endif
    if (at == nullptr) return stop("candidate intrusive cursor");
    auto at_position = static_cast<std::size_t>(at - store.entities().data());
    if (context.grid != nullptr && context.grid->bound()) {
      const std::size_t next = next_candidate_in_reach(context, reach, at_position);
#ifndef NDEBUG
      hold_grid_to_walk(context, entry, at_position, next, player_present);
#endif
      if (next >= store.entities().size()) break;
      at_position = next;
      at = &store.entities()[at_position];
    }
    cursor = at_position + 1 < store.entities().size()
                 ? std::optional(store.entities()[at_position + 1].id.value())
                 : std::nullopt;
    cursor_position = at_position + 1;
    const std::uint32_t candidate_id = at->id;
    // While no id is repeated in the store, the candidate is the one entity
    // of its id.
    const entity::Entity* s = reach.subject;
    const entity::Entity* c = store.repeated_ids() == 0 ? at : store.find_entity(candidate_id);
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
      stepped = true;
      const bool weapon_pair = s->entity_weapon || c->entity_weapon;
      if (weapon_pair || is_native_shark_player_pair(store, *s, *c) || is_native_type29_player_pair(store, *s, *c)) {
        const auto touch = classify();
        if (touch && *touch) visits.push_back(held_visit(context, *s, *c, {.kind = Hold::Kind::PassivePlayer}, *touch));
      }
      continue;
    }
    const bool subject_is_player = player_present && *store.player_id == s->id;
    const bool candidate_is_player = player_present && *store.player_id == c->id;
    if (!subject_is_player && !candidate_is_player) {
      if (!context.plain_pairs) {
        if (!context.capture_pairs) {
          passed_by = true;
          passed = at_position;
          continue;
        }
        if (!handed_to_plain_pair(context, *s, *c)) continue;
      }
      if (auto resolved = resolve_plain_pair(context, entry, s, c, visits, custody, committed, stepped); !resolved) {
        return end_blocked_pair_pass(context, std::move(resolved.error()), std::move(visits), custody, committed);
      }
      continue;
    }
    stepped = true;
    const entity::Entity& x = subject_is_player ? *c : *s;

    if (omc::player_adapter_visits(store, x) != nullptr) {
      if (entry.player_mode == 2) continue;
      if (entry.pair_hold) {
        const auto touch = classify();
        if (touch && *touch) {
          visits.push_back(held_visit(context, *s, *c, {.kind = Hold::Kind::PlayerPair, .code = HELD_PLAYER_PAIR}, std::nullopt));
        }
        continue;
      }
      if (entry.playing == nullptr) continue;
      if (entry.player_mode == 1) {
        visits.push_back(held_visit(context, *s, *c, {.kind = Hold::Kind::PlayerPair, .code = RECORDED_PLAYER_PAIR}, std::nullopt));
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
        NativeCaptorPairVisit v{.stages = fresh_stages(context),
                                .general_types = types,
                                .candidate_id = candidate_id,
                                .physical_suppressed = true};
        v.stages.push_back({.kind = NativeCaptorPairStage::Kind::Held,
                            .hold = {.kind = Hold::Kind::PlayerPair, .code = resolved.error().code()}});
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
    if (!requires_body_custody(store, x) && x.carrier_id == std::nullopt && !materialising && !omc::player_adapter_admits(x) &&
        player_active_contact::player_pair_within_reach(context.cache, craft_side, x) && !owned()) {
      const auto touch = classify();
      if (touch && *touch) {
        visits.push_back(held_visit(context, *s, *c, {.kind = Hold::Kind::NoBodyOwner, .entity_type = x.entity_type}, *touch));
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
    entry.subject_body = omc::active_pair_screen_body(*e, context.cache);
  }
  return resolve_native_actor_active_contacts_at_entry(context, entry);
}

}  // namespace qel_game::native_actor_capture
