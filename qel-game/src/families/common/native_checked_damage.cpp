#include "qel_game/families/common/native_checked_damage.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "qel_core/debug_form.hpp"
#include "qel_core/one_of.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/class0_actor/zezuvuv.hpp"
#include "qel_game/families/common/single_type_death.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type66/death.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/main_base_runtime/death.hpp"
#include "qel_game/families/main_base_runtime/native.hpp"
#include "qel_game/families/native_type31/death.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_type56/death.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_checked_damage {

namespace {

namespace lacd = live_actor_checked_damage;

constexpr std::uint32_t HIVE_TYPE = 67;
constexpr std::uint32_t MAIN_BASE_TYPE = 6;
constexpr std::uint32_t TYPE56 = 56;
constexpr std::uint32_t AUTOBOT_TYPE = 64;
constexpr std::uint32_t PERSON_TYPE = 9;

constexpr std::array<std::string_view, 24> REASON_NAMES = {
    "NativeActorMutationCustody", "Checked",     "Intro2Class12", "Type17Capture", "Intro2Type8",    "NativeType123",
    "NativeType86",               "Intro2Type66", "MainBase",      "Intro2Type10",  "Intro2Type57",   "Class49",
    "Runtime",                    "Type47Death", "Type9Death",    "Fish",          "NativeType56",   "NativeType40",
    "NativeType31",               "RollingBoulder", "NativeFlyer", "Zezuvuv",       "Possessed",      "UnsupportedDeath"};

DeathBlock unsupported(const entity::EntityManager& store, std::uint32_t type) {
  std::optional<std::uint32_t> alternate;
  if (type < store.type_metadata.size()) alternate = store.type_metadata[type].common_dying.alternate_class;
  return {DynamicRadialLiveBlockReason::UnsupportedDeath, type, alternate, {}};
}

// A working factory's standard death: it stays standing at 10,000,000 health
// and its new owner, which plays the progressive death out, goes to whoever
// takes the hit's publications.
DeathAnswer working_factory_death(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t id,
                                  std::uint32_t type) {
  const intro2_type66::Intro2Type66Death died = intro2_type66::publish_intro2_type66_standard_death(store, id, fx);
  if (!died) {
    return std::unexpected(
        DeathBlock{DynamicRadialLiveBlockReason::Intro2Type66, type, std::nullopt, std::string(died.error().phase)});
  }
  if (!died->owner) return PublishedDeath{false, std::nullopt};
  return PublishedDeath{
      true, specialized_actor_task_production::death_publication::Installing<
                specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type66>{*died->owner}};
}

// A ground actor's own death as the rows by type run it: a published death
// takes the actor's owners with it, one that had already run is no new
// death, a refused one is its family's block.
DeathAnswer ground_death(const single_type_ground::death::StandardDeathOutcome& died, std::uint32_t id,
                         DynamicRadialLiveBlockReason family) {
  namespace sd = single_type_ground::death;
  if (std::holds_alternative<sd::DeathPublished>(died)) {
    return PublishedDeath{true, specialized_actor_task_production::death_publication::NativeGroundDeferred{.entity_id = id}};
  }
  if (std::holds_alternative<sd::AlreadyTerminal>(died)) return PublishedDeath{false, std::nullopt};
  return std::unexpected(DeathBlock{family, 0, std::nullopt, sd::debug_text(std::get<sd::StandardDeathBlock>(died))});
}

// The common dying of a family that has no death of its own: its dying
// owner goes with the publication; an actor not in a state to enter it now
// is no new death.
DeathAnswer common_dying(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t id) {
  auto died = intro2_common_dying::publish_common_dying(store, id, fx, false);
  if (!died) {
    return std::unexpected(
        DeathBlock{DynamicRadialLiveBlockReason::Intro2Class12, 0, std::nullopt, debug_text(died.error())});
  }
  if (!*died) return PublishedDeath{false, std::nullopt};
  return PublishedDeath{true, specialized_actor_task_production::death_publication::Installing<
                                  specialized_actor_task_production::SpecializedActorTaskFamily::Intro2CommonDying>{
                                  std::move(**died)}};
}

// Every model slot of the actor holds `model`.
bool models_are(const entity::Entity& e, std::uint16_t model) {
  return std::ranges::all_of(e.model_slots, [&](const std::optional<std::uint16_t>& slot) { return slot == model; });
}

// The type-94 actor as its state names it: its own id, its type, live, and
// its models.
bool type94_consistent(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  return e != nullptr && e->intro2_type94 && e->intro2_type94->entity_id == id && e->entity_type == 94 &&
         e->live == 1 && models_are(*e, intro2_type94::TYPE94_DESCRIPTOR);
}

// Whether the target is one of the families without a death of their own,
// which die the common dying: the type-30 and type-76 families, the
// defecating type 26 and the walkers 58 and 94.
bool dies_commonly(const entity::EntityManager& store, std::uint32_t id, std::uint32_t type) {
  switch (type) {
    case 30:
    case 33: return native_type30::manager_allocation_authenticates(store, id);
    case 76:
    case 77: return native_type76::manager_allocation_authenticates(store, id);
    case 26: return intro2_type26_defecate_morbex::type26_manager_allocation_authenticates(store, id);
    case 58: return intro2_type58::type58_manager_allocation_authenticates(store, id);
    case 94: return type94_consistent(store, id);
    default: return false;
  }
}

// A fall out of the sky: the tumble owner goes with the publication; an
// actor already dying, or a peer's, is no new death.
template <specialized_actor_task_production::SpecializedActorTaskFamily F, class Fell>
DeathAnswer tumble(const Fell& fell, DynamicRadialLiveBlockReason family) {
  if (!fell) {
    return std::unexpected(DeathBlock{family, 0, std::nullopt, intro2_type10::death::debug_text(fell.error())});
  }
  if (!*fell) return PublishedDeath{false, std::nullopt};
  return PublishedDeath{true, specialized_actor_task_production::death_publication::Installing<F>{**fell}};
}

// The type-10 family's fliers (5, 10, 29) and type 57 tumble out of the sky
// as their standard death; none for another type or an actor its family
// does not know.
std::optional<DeathAnswer> tumbling_death(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t id,
                                          std::uint32_t type) {
  using F = specialized_actor_task_production::SpecializedActorTaskFamily;
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return std::nullopt;
  if (qel_core::one_of(type, {5u, 10u, 29u})) {
    if (!e->type10_body || !intro2_type10::type10_manager_allocation_authenticates(store, id, *e->type10_body)) {
      return std::nullopt;
    }
    return tumble<F::Intro2Type10Tumble>(intro2_type10::death::publish_intro2_type10_standard_death(store, id, fx.random),
                                         DynamicRadialLiveBlockReason::Intro2Type10);
  }
  if (type == intro2_type57::TYPE57) {
    const bool consistent = e->type57_body && e->type57_body->runtime && e->type57_body->runtime->entity_id == id &&
                            e->live == 1 && models_are(*e, intro2_type57::TYPE57_MODEL);
    if (!consistent) return std::nullopt;
    return tumble<F::Intro2Type57Tumble>(intro2_type57::death::publish_intro2_type57_standard_death(store, id, fx.random),
                                         DynamicRadialLiveBlockReason::Intro2Type57);
  }
  return std::nullopt;
}

// The captor standard death of a captor (16, 17, 18, 28, 53, 122): a
// carrier lets its person go into the callbacks' capture custody and dies;
// any other dies the common dying. Without that custody a carrier cannot die
// here. A type-53 actor that is no captor dies the common dying; none for
// another type, or another that is no captor.
std::optional<DeathAnswer> captor_death(entity::EntityManager& store, const NativeActorDamageContext& context,
                                        std::uint32_t id, std::uint32_t type) {
  if (!qel_core::one_of(type, {16u, 17u, 18u, 28u, 53u, 122u})) return std::nullopt;
  if (!native_actor_capture::authenticate(store, id)) {
    if (type == 53) return common_dying(store, context.fx, id);
    return std::nullopt;
  }
  specialized_actor_task_production::SpecializedActorTaskScheduler* scheduler = context.callbacks.capture_task_custody();
  if (scheduler == nullptr) {
    const entity::Entity* captor = store.find_entity(id);
    const auto* behaviour = captor != nullptr ? captor->behavior_context.known_value() : nullptr;
    const entity_behavior::BehaviorStyle* style =
        behaviour != nullptr && *behaviour ? (*behaviour)->active_style.audited() : nullptr;
    if (style != nullptr && style->death_callback_address == native_actor_capture::CAPTURE_DEATH_ROUTINE) {
      return std::unexpected(
          DeathBlock{DynamicRadialLiveBlockReason::Type17Capture, 0, std::nullopt, "radial Capture child custody"});
    }
    return common_dying(store, context.fx, id);
  }
  specialized_actor_task_production::SchedulerTaskCustody custody(*scheduler);
  const native_actor_capture::CaptureHost host{.task_custody = &custody, .world_fx = &context.fx, .game_tick = context.clock};
  const auto died = native_actor_capture::captor_death_of_profile(store, id, host);
  if (!died) {
    return std::unexpected(
        DeathBlock{DynamicRadialLiveBlockReason::Type17Capture, 0, std::nullopt, std::string(died.error())});
  }
  if (!*died) return PublishedDeath{false, std::nullopt};
  return PublishedDeath{true, specialized_actor_task_production::death_publication::Installing<
                                  specialized_actor_task_production::SpecializedActorTaskFamily::Intro2CommonDying>{
                                  **died}};
}

// A first-world beacon follower, which no captor check takes, dies its own
// standard death: its dying owner takes over from its follow-beacons owner in
// the callbacks' custody. None for another actor, or without that custody.
std::optional<DeathAnswer> follower_death(entity::EntityManager& store, const NativeActorDamageContext& context,
                                          std::uint32_t id, std::uint32_t type) {
  namespace sdl = actor_standard_death_live;
  namespace sat = specialized_actor_task_production;
  const entity::Entity* e = store.find_entity(id);
  if (type != sdl::TYPE17 || e == nullptr || !store.fresh_level_one_construction ||
      !sdl::first_world_follower(e->authored_spawn_index) || store.type_metadata.size() <= sdl::TYPE17) {
    return std::nullopt;
  }
  sat::SpecializedActorTaskScheduler* scheduler = context.callbacks.capture_task_custody();
  if (scheduler == nullptr) return std::nullopt;
  const entity::EntityTypeRuntimeMetadata metadata = store.type_metadata[sdl::TYPE17];
  const auto died = sdl::publish_fresh_level_one_type17_standard_death(store, id, metadata, context.fx);
  if (!died) return std::unexpected(DeathBlock{DynamicRadialLiveBlockReason::Runtime, 0, std::nullopt, debug_text(died.error())});
  if (died->kind != sdl::Type17StandardDeathOutcome::Kind::Published) return PublishedDeath{false, std::nullopt};
  if (const auto at = scheduler->owner_index(id);
      at && scheduler->owners[*at].bare_family() == sat::SpecializedActorTaskFamily::Type17FollowBeacons) {
    scheduler->owners.erase(scheduler->owners.begin() + static_cast<std::ptrdiff_t>(*at));
  }
  if (auto registered = scheduler->register_type17_common_dying(Type17CommonDyingOwner{id}); !registered) {
    return std::unexpected(
        DeathBlock{DynamicRadialLiveBlockReason::Runtime, 0, std::nullopt, sat::debug_text(registered.error())});
  }
  return PublishedDeath{true, std::nullopt};
}

// The Main Base's standard death: it stands again at full health while its
// owner, which goes with the publication, plays its progressive death out.
DeathAnswer main_base_death(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t id) {
  namespace mbd = main_base_runtime::death;
  mbd::MainBaseDeathResult died = mbd::publish_main_base_standard_death(store, id, fx.random);
  if (auto* published = std::get_if<mbd::MainBaseDeathPublished>(&died)) {
    return PublishedDeath{true, specialized_actor_task_production::death_publication::Installing<
                                    specialized_actor_task_production::SpecializedActorTaskFamily::MainBase>{
                                    std::move(published->owner)}};
  }
  if (const auto* block = std::get_if<mbd::MainBaseDeathBlock>(&died)) {
    return std::unexpected(
        DeathBlock{DynamicRadialLiveBlockReason::MainBase, 0, std::nullopt, main_base_runtime::debug_text(block->error)});
  }
  return PublishedDeath{false, std::nullopt};
}

// The autobot's death: it falls out of the sky and stays with its owner,
// which follows it into the fall. It always credits the kill.
DeathAnswer autobot_death(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t id) {
  const auto fell = entity::class0_actor::apply_zezuvuv_death(store, id, fx);
  if (!fell) {
    return std::unexpected(DeathBlock{DynamicRadialLiveBlockReason::Zezuvuv, 0, std::nullopt, debug_text(fell.error())});
  }
  return PublishedDeath{true, std::nullopt};
}

// A person's standard death, the kill notice going to the context's record
// at its clock. A person that now holds its exploding task goes to the
// class-14 owner of its kind: the opening level's for one born there, the
// ordinary one otherwise.
DeathAnswer person_death(entity::EntityManager& store, const NativeActorDamageContext& context, std::uint32_t id) {
  const auto died =
      ordinary_type9_standard_death::publish_checked_damage_death(store, id, context.fx, context.clock, context.screen);
  if (!died) return std::unexpected(DeathBlock{DynamicRadialLiveBlockReason::Type9Death, 0, std::nullopt, died.error()});
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return PublishedDeath{*died, std::nullopt};
  const std::optional<Class14ExplodingTaskLease> lease =
      ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(store.entities(), store.actor_lease(id), id);
  if (!lease) return PublishedDeath{*died, std::nullopt};
  namespace dp = specialized_actor_task_production::death_publication;
  using F = specialized_actor_task_production::SpecializedActorTaskFamily;
  if (intro2_type9::intro2_type9_allocation_authenticates(*person)) {
    return PublishedDeath{*died, dp::Class14<F::Intro2Type9Class14>{*lease}};
  }
  return PublishedDeath{*died, dp::Class14<F::OrdinaryType9Class14>{*lease}};
}

// The type-31 family's slot of a type that dies quietly: 105, 73, 109.
std::optional<std::uint8_t> quiet_death_slot(std::uint32_t type) {
  switch (type) {
    case 105: return 1;
    case 73: return 2;
    case 109: return 3;
    default: return std::nullopt;
  }
}

// The continuation the damage steps call when the target dies.
struct PublishThroughCallbacks {
  using Publication = DeathPublication;
  using Block = DeathBlock;
  static constexpr bool LETHAL_SPLIT = true;

  const NativeActorDamageContext* context;
  std::uint32_t target_type;

  std::expected<lacd::LiveActorDeathResult<DeathPublication>, DeathBlock> operator()(
      entity::EntityManager& store, world_fx::WorldFx&, NativeActorDamageRequest* feedback,
      const lacd::LiveActorDeathRequest& death) const {
    std::optional<LethalSplitDeath> split;
    if (const auto* s = std::get_if<LethalSplitDeath>(&death)) split = *s;
    const std::uint32_t id = feedback != nullptr ? feedback->target_id : target_id;
    DeathAnswer answer = publish_native_actor_death(store, *context, id, target_type, split);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return lacd::LiveActorDeathResult<DeathPublication>{answer->kill_credit, std::move(answer->publication)};
  }
  std::uint32_t target_id = 0;
};

}  // namespace

bool prepare_native_actor_damage_mutation(const entity::EntityManager& store, std::uint32_t target_id,
                                          bool /*type16_precedence*/, DynamicRadialLiveCallbacks& callbacks) {
  if (store.find_entity(target_id) == nullptr) return false;
  // A pending explosion terminal keeps the actor; while one names it, only
  // that terminal's own authentication decides.
  if (callbacks.active_terminal_call(store, target_id)) return true;
  return callbacks.before_native_actor_mutation(store, target_id);
}

DeathAnswer publish_native_actor_death(entity::EntityManager& store, const NativeActorDamageContext& context,
                                       std::uint32_t target_id, std::uint32_t target_type,
                                       const std::optional<LethalSplitDeath>& split) {
  if (split) {
    if (auto answer = context.callbacks.lethal_split(store, context.fx, target_id, *split)) return std::move(*answer);
    return std::unexpected(DeathBlock{DynamicRadialLiveBlockReason::UnsupportedDeath, target_type, std::nullopt, {}});
  }
  if (auto answer =
          context.callbacks.standard_death(store, context.fx, target_id, target_type, context.clock, context.screen)) {
    return std::move(*answer);
  }
  // By type: of the rows the families publish, the hive's dying burst, the
  // working factory's, the type-56 actor's, the quiet type-31 members' and
  // the fliers' standard deaths, the common dying of the families without a
  // death of their own and the single-type captors' standard death are the
  // ones this path runs itself; the others come through the callbacks'
  // standard death.
  if (dies_commonly(store, target_id, target_type)) return common_dying(store, context.fx, target_id);
  if (auto fell = tumbling_death(store, context.fx, target_id, target_type)) return std::move(*fell);
  if (auto captor = captor_death(store, context, target_id, target_type)) return std::move(*captor);
  if (auto follower = follower_death(store, context, target_id, target_type)) return std::move(*follower);
  if (target_type == MAIN_BASE_TYPE && main_base_runtime::native::main_base_manager_allocation_authenticates(store, target_id)) {
    return main_base_death(store, context.fx, target_id);
  }
  if (target_type == TYPE56 && native_type56::manager_allocation_authenticates(store, target_id)) {
    return ground_death(native_type56::death::begin_type56_standard_death(store, target_id, context.fx), target_id,
                        DynamicRadialLiveBlockReason::NativeType56);
  }
  if (const std::optional<std::uint8_t> slot = quiet_death_slot(target_type)) {
    const entity::Entity* member = store.find_entity(target_id);
    if (member != nullptr && native_type31::allocation_authenticates(*member)) {
      return ground_death(native_type31::death::begin_quiet_standard_death(store, target_id, *slot), target_id,
                          DynamicRadialLiveBlockReason::NativeType31);
    }
  }
  if (target_type == HIVE_TYPE) {
    entity::Entity* hive = store.find_entity(target_id);
    if (hive != nullptr && hive->apply_hive_dying_initializer()) return PublishedDeath{true, std::nullopt};
  }
  if (intro2_type66::is_working_factory_type(target_type)) {
    const entity::Entity* factory = store.find_entity(target_id);
    if (factory != nullptr && factory->working_factory) {
      return working_factory_death(store, context.fx, target_id, target_type);
    }
  }
  if (target_type == AUTOBOT_TYPE && entity::class0_actor::native_class0_allocation_authenticates(store, target_id)) {
    return autobot_death(store, context.fx, target_id);
  }
  if (target_type == PERSON_TYPE) return person_death(store, context, target_id);
  return std::unexpected(unsupported(store, target_type));
}

NativeDamageResult apply_native_actor_checked_damage(entity::EntityManager& store,
                                                     const NativeActorDamageRequest& request,
                                                     const NativeActorDamageContext& context) {
  const bool split = context.callbacks.lethal_split_custody();
  const entity::Entity* target = store.find_entity(request.target_id);
  if (target == nullptr) return LiveActorDamageOutcome{};
  NativeActorDamageRequest stepped = request;
  // The kill notice goes to the request's record, else to the context's.
  if (stepped.player_feedback == nullptr) {
    stepped.player_feedback = context.screen;
    stepped.feedback_value = context.clock;
  }
  PublishThroughCallbacks publish{&context, target->entity_type, request.target_id};
  NativeDamageResult result = split ? lacd::steps::apply_checked_damage<true>(store, context.fx, stepped, publish)
                                    : lacd::steps::apply_checked_damage<false>(store, context.fx, stepped, publish);
  if (result && result->death_publication) context.callbacks.retain_death_publication(*result->death_publication);
  return result;
}

std::string debug_text(const DeathBlock& block) {
  const std::string_view name = REASON_NAMES[static_cast<std::size_t>(block.reason)];
  if (block.reason == DynamicRadialLiveBlockReason::UnsupportedDeath) {
    return qel_core::DebugStruct("UnsupportedDeath")
        .field("entity_type", block.entity_type)
        .field("alternate_class", qel_core::DebugVerbatim{block.alternate_class
                                                              ? "Some(" + std::to_string(*block.alternate_class) + ")"
                                                              : std::string("None")})
        .finish();
  }
  if (block.text.empty()) return std::string(name);
  return qel_core::DebugTuple(name).item(qel_core::DebugVerbatim{block.text}).finish();
}

std::string debug_text(const LiveActorDamageError& error) {
  const std::string reason = std::visit(
      qel_core::Overloaded{
          [](const lacd::UnresolvedDamageField& f) {
            return qel_core::DebugTuple("Unresolved").item(qel_core::DebugVerbatim{std::string(f.text)}).finish();
          },
          [](const lacd::UnsupportedDamageCallback& c) {
            return qel_core::DebugTuple("Callback").item(c.identity).finish();
          },
          [](const lacd::PlayerFeedbackUnavailable&) { return std::string("PlayerFeedback"); },
          [](const lacd::DeathBlocked<DeathBlock>& d) {
            return qel_core::DebugTuple("Death").item(qel_core::DebugVerbatim{debug_text(d.block)}).finish();
          },
      },
      error.reason);
  return qel_core::DebugStruct("LiveActorDamageError")
      .field("phase", qel_core::DebugVerbatim{std::string(lacd::phase_name(error.phase))})
      .field("committed_prefix", error.committed_prefix)
      .field("reason", qel_core::DebugVerbatim{reason})
      .finish();
}

}  // namespace qel_game::native_checked_damage
