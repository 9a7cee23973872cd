/*
 * Kills actors in the playing world by calling the death code of the actor's family and leaving
 * the owner that results with the scheduler in world_. The publishers that return
 * std::expected<bool> answer true for a death that was applied, false for one that did not apply,
 * and an error text for a refusal. Two of them choose between deaths: run_class0_death by the
 * death asked for, run_native_flying_standard_death by the target's type. A class-0 actor has to
 * be taken out of the scheduler before its death and is adopted again afterwards. rehearsal()
 * offers the same deaths over a forked scheduler.
 */
#include "qel_game/families/common/playing_death_publishers.hpp"

#include <fmt/format.h>

#include "qel_core/one_of.hpp"
#include "qel_game/actors/hive_death.hpp"
#include "qel_game/families/class0_actor/geyser.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/megablast.hpp"
#include "qel_game/families/class0_actor/zezuvuv.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/families/ordinary_type47/hit_rules.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/families/player_craft/possession/live_damage.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/shared_fish/death.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::playing_death_publishers {

namespace dc = death_continuations;

namespace {

constexpr std::uint32_t DYING_BIT = 0x4000;

// An entity that is absent and a bit that is not known both read as not dying: a value of 0x4000
// with a known_mask of 0 gives 0. A false answer therefore does not prove that the actor is alive.
bool known_dying(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  return e != nullptr && (e->state_flags.value & e->state_flags.known_mask & DYING_BIT) != 0;
}

}  // namespace

// The pieces tag and the feedback record are left unnamed because this death uses neither. The
// frame is put together from the caller's store and effects and from the references in world_, and
// lasts for this one call. live_ goes in as it stands, which is null until set_live_radial has
// been called.
std::expected<bool, std::string> PlayingDeathPublishers::run_standard_exploding_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, dc::FramePiecesTag,
    player_feedback::PlayerFeedbackRecord*, dc::TerminalFrameForm form) {
  // The form is tested before the frame is built, so a refused call has changed neither the store
  // nor the effects.
  if (form == dc::TerminalFrameForm::OpeningScene) return std::unexpected(std::string("opening scene terminal frame"));
  auto died = class49_terminal::run_class49_standard_death(
      {.pending_calls = {},
       .store = store,
       .cache = world_.cache,
       .world_fx = fx,
       .static_damage = world_.static_damage,
       .time = world_.time,
       .form = class49_terminal::Class49PlayingForm{.scheduler = world_.scheduler,
                                                     .families = world_.families,
                                                     .live = live_,
                                                     .player = {}},
       .services = world_.services,
       .families = world_.sources},
      target);
  if (!died) return std::unexpected(class49_terminal::debug_text(died.error()));
  return *died;
}

// The model word is not used, so its parameter has no name. The burst reports no failure, which is
// why the answer is success whatever the words hold.
std::expected<void, std::string> PlayingDeathPublishers::emit_hive_dying_surface_burst_for_entity(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, std::uint32_t, std::uint32_t first_word,
    std::uint32_t second_word) {
  // The height arrives as an unsigned bit pattern and is signed again here: 0xFFFFFF38 becomes
  // -200. It is compared with the no-sea mark at its full 32 bits, because the narrowing to 16
  // bits keeps only the low half: -40000 would come out as 25536 and pass for a real sea.
  const auto sea_level = static_cast<std::int32_t>(second_word);
  hive_death::emit_hive_dying_surface_burst_for_entity(store, fx, target, static_cast<std::int16_t>(first_word),
                                                       sea_level > hive_death::NO_SEA_LEVEL_RAW,
                                                       static_cast<std::int16_t>(sea_level));
  return {};
}

// The result is an optional inside an expected, hence the two dereferences. An empty optional is a
// death that does not apply, as for an actor already dying, and it leaves before the registration,
// so repeating the call does not add a second owner.
std::expected<bool, std::string> PlayingDeathPublishers::publish_common_dying(entity::EntityManager& store,
                                                                              world_fx::WorldFx& fx,
                                                                              std::uint32_t target) {
  auto published = intro2_common_dying::publish_common_dying(store, target, fx, false);
  if (!published) return std::unexpected(debug_text(published.error()));
  if (!*published) return false;
  world_.scheduler.register_intro2_common_dying(std::move(**published));
  return true;
}

std::expected<bool, std::string> PlayingDeathPublishers::publish_native_captor_standard_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, player_feedback::PlayerFeedbackRecord*) {
  // A captor killed while it holds a person lets it go through the
  // scheduler, which holds the person's owner.
  specialized_actor_task_production::SchedulerTaskCustody custody(world_.scheduler, world_.families);
  // The host holds plain pointers to the custody above and to the caller's effects, so it must not
  // be kept beyond this call.
  const native_actor_capture::CaptureHost host{
      .task_custody = &custody, .resource_cache = &world_.cache, .world_fx = &fx, .game_tick = world_.time};
  const auto died = native_actor_capture::publish_native_captor_standard_death(store, target, host);
  if (!died) return std::unexpected(std::string(died.error().reason));
  if (!*died) return false;
  // The death can succeed without leaving a dying part. The answer is then still true, but no
  // owner is registered, so a true answer alone does not promise the captor an owner.
  if ((*died)->dying) world_.scheduler.register_intro2_common_dying(std::move(*(*died)->dying));
  return true;
}

namespace {

// The fork a rehearsal's deaths hand their owners to, built before the
// publishers that refer to it.
struct PdpFork {
  explicit PdpFork(const PlayingDeathWorld& w) : scheduler(w.scheduler.fork_for_main_base_abort_transaction(w.families)) {}
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
};

// C++ builds base classes in the order they are listed and before any member. The fork therefore
// sits in a base listed first: as a member of this class it would be built only after
// PlayingDeathPublishers had bound its reference to it. Swapping the two bases would bring the
// same trouble.
class PdpRehearsal final : private PdpFork, public PlayingDeathPublishers {
 public:
  // Only the scheduler is exchanged, `scheduler` here being the one inherited from PdpFork. The
  // cache, static damage, families, services and sources remain the references of the world given,
  // shared with the frame, and the time is copied. The live radial services are not carried over,
  // so live_ starts out null in a rehearsal.
  explicit PdpRehearsal(const PlayingDeathWorld& w)
      : PdpFork(w),
        PlayingDeathPublishers({.cache = w.cache,
                                .static_damage = w.static_damage,
                                .scheduler = scheduler,
                                .families = w.families,
                                .time = w.time,
                                .services = w.services,
                                .sources = w.sources}) {}
};

}  // namespace

// The store and the effects are not forked here, since each death receives them as arguments: a
// caller that wants the real ones left alone has to pass copies. The object keeps references into
// this world and must not outlive what they refer to.
std::unique_ptr<dc::DeathPublishers> PlayingDeathPublishers::rehearsal() const {
  return std::make_unique<PdpRehearsal>(world_);
}

// The scheduler is not passed on and nothing is registered afterwards. The exploding task that a
// person leaves is fetched separately, through outer_tail_class14_exploding_task_lease, which only
// reads the store.
std::expected<bool, std::string> PlayingDeathPublishers::publish_ordinary_type9_standard_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
    player_feedback::PlayerFeedbackRecord* feedback, std::uint32_t stamp) {
  return ordinary_type9_standard_death::publish_checked_damage_death(store, target, fx, stamp, feedback);
}

std::optional<Class14ExplodingTaskLease> PlayingDeathPublishers::outer_tail_class14_exploding_task_lease(
    const entity::EntityManager& store, std::uint32_t target) {
  return ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(store.entities(), store.actor_lease(target),
                                                                            target);
}

namespace {

// No contact prefix holds the fish and its owner stands at a completed boundary.
bool pdp_fish_custody(const PlayingDeathWorld& world, const entity::EntityManager& store, std::uint32_t target) {
  // Both conditions are required, and the pending prefix is asked about first: while a contact
  // prefix holds the fish, its owner is not examined at all.
  return !world.scheduler.shared_fish_has_pending_prefix(target) &&
         world.scheduler.shared_fish_completed_owner(store, target, world.families);
}

// Exactly 1 in the outcome's second part counts as a death. Another value, such as 0, is an
// ordinary false and not an error.
std::expected<bool, std::string> pdp_fish_settled(const shared_fish::death::SharedFishDeathOutcome& died) {
  if (!died) return std::unexpected(shared_fish::death::debug_text(died.error()));
  return died->second == 1;
}

}  // namespace

// The fish's own check comes first and sees the custody as the scheduler has it now, so its
// refusal is returned before a terminal frame is built. The explosion is asked for in the playing
// form, which keeps the opening-scene refusal from arising here.
std::expected<bool, std::string> PlayingDeathPublishers::run_exploding_fish_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, dc::FramePiecesTag pieces,
    player_feedback::PlayerFeedbackRecord* feedback) {
  auto ready = shared_fish::death::exploding_fish_death_ready(store, target, pdp_fish_custody(world_, store, target));
  if (!ready) return std::unexpected(shared_fish::death::debug_text(ready.error()));
  if (*ready) return false;
  return run_standard_exploding_death(store, fx, target, pieces, feedback, dc::TerminalFrameForm::Playing);
}

// Hands the custody answer in with the call instead of testing it here, so the fish's death code
// decides what a missing custody means.
std::expected<bool, std::string> PlayingDeathPublishers::begin_shared_fish_standard_death(entity::EntityManager& store,
                                                                                          world_fx::WorldFx& fx,
                                                                                          std::uint32_t target) {
  return pdp_fish_settled(shared_fish::death::begin_shared_fish_standard_death(
      store, target, fx, pdp_fish_custody(world_, store, target)));
}

std::expected<dc::BoulderSplit, std::string> PlayingDeathPublishers::begin_rolling_boulder_split(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target) {
  namespace sd = single_type_ground::death;
  specialized_actor_task_production::SchedulerTaskCustody custody(world_.scheduler);
  const auto split = rolling_boulder::death::begin_rolling_boulder_split(
      store, target, {.resources = world_.cache, .world_fx = fx, .custody = custody, .tick = world_.time});
  // A block becomes an error and an already terminal boulder becomes AlreadyFinished. Whatever
  // else the variant holds is reported as GroundTerminal, so an alternative added to it later
  // would be taken for a begun split unless it gets a test of its own.
  if (const auto* block = std::get_if<sd::StandardDeathBlock>(&split)) return std::unexpected(sd::debug_text(*block));
  if (std::holds_alternative<sd::AlreadyTerminal>(split)) return dc::BoulderSplit::AlreadyFinished;
  return dc::BoulderSplit::GroundTerminal;
}

// Only the id is passed on. The store is not consulted, so the target is not looked up first, and
// the answer is success in each case.
std::expected<void, std::string> PlayingDeathPublishers::register_native_ground_terminal(entity::EntityManager&,
                                                                                         std::uint32_t target) {
  world_.scheduler.register_native_ground_terminal(
      specialized_actor_task_production::native_ground::PlainEnd{target});
  return {};
}

// The first half of a pair: this takes the actor out of the scheduler, and the registration after
// its death puts it back. Running the death without it would leave the scheduler with the old
// owner when the new one is registered.
bool PlayingDeathPublishers::take_class0_actor_external_mutation(entity::EntityManager& store, std::uint32_t target) {
  return world_.scheduler.take_class0_actor_external_mutation(store, target, world_.families);
}

std::expected<bool, std::string> PlayingDeathPublishers::run_class0_death(dc::PublishedDeath death,
                                                                          entity::EntityManager& store,
                                                                          world_fx::WorldFx& fx,
                                                                          std::uint32_t target) {
  namespace c0 = entity::class0_actor;
  // Starts as an error so that the variable has a value before the switch. Each case below either
  // assigns it or returns, so this first value is not what a caller gets to see.
  c0::Class0Result<bool> died = std::unexpected(c0::graph_error());
  switch (death) {
    case dc::PublishedDeath::Class0Flare:
      died = c0::apply_class0_flare_death(store, target);
      break;
    case dc::PublishedDeath::Zezuvuv: {
      // The autobot stays with its owner, whose next frame follows it into
      // its fall.
      const c0::Class0Result<bool> fell = c0::apply_zezuvuv_death(store, target, fx);
      if (!fell) return std::unexpected(debug_text(fell.error()));
      return *fell;
    }
    case dc::PublishedDeath::Megablast: {
      // The megablast's tasks end with it and it leaves the store: no owner
      // takes it back.
      const bool was_dying = known_dying(store, target);
      if (auto ended = c0::apply_megablast_death(store, target, fx); !ended) {
        return std::unexpected(debug_text(ended.error()));
      }
      return !was_dying && known_dying(store, target);
    }
    case dc::PublishedDeath::Class0MainBaseType54:
      // Returns straight away because run_sea_level_death settles the owner itself. Going on to
      // the adoption below would register the actor a second time, over the sea-level owner it may
      // just have received.
      return run_sea_level_death(store, fx, target);
    case dc::PublishedDeath::Class0Geyser: {
      // The geyser owes the sea the way down to where its host stood.
      const qel_formats::terrain::TerrainGrid* terrain = world_.cache.level_terrain();
      if (terrain == nullptr) return std::unexpected(std::string("class-0 death terrain"));
      auto geyser = c0::apply_class0_geyser_death(store, target, c0::live::sea_word(*terrain));
      if (!geyser) return std::unexpected(debug_text(geyser.error()));
      // Only whether a geyser came out of it matters for the answer. With or without one, the
      // actor goes on to the adoption below.
      died = geyser->has_value();
      break;
    }
    default:
      return std::unexpected(std::string("no class-0 death"));
  }
  if (!died) return std::unexpected(debug_text(died.error()));
  // The actor, dying or left as it was, goes back to the scheduler.
  auto owner = c0::live::adopt(store, target);
  if (!owner) return std::unexpected(debug_text(owner.error()));
  world_.scheduler.register_class0_actor(std::move(*owner));
  return *died;
}

std::expected<bool, std::string> PlayingDeathPublishers::run_sea_level_death(entity::EntityManager& store,
                                                                             world_fx::WorldFx& fx,
                                                                             std::uint32_t target) {
  namespace c0 = entity::class0_actor;
  // The actor, left as it was, goes back to the scheduler it was taken from.
  const auto given_back = [&](std::string why) -> std::expected<bool, std::string> {
    auto owner = c0::live::adopt(store, target);
    // When the adoption fails as well, its error takes the place of the reason passed in.
    if (!owner) return std::unexpected(debug_text(owner.error()));
    world_.scheduler.register_class0_actor(std::move(*owner));
    return std::unexpected(std::move(why));
  };
  const entity::Entity* e = store.find_entity(target);
  // An absent entity, an entity without an active model and a model the cache does not have all
  // end as null and share one refusal.
  const qel_formats::models::ModelEntry* model =
      e != nullptr && e->active_model ? world_.cache.global_model(*e->active_model) : nullptr;
  if (model == nullptr) return given_back("class-0 death model");
  const qel_formats::terrain::TerrainGrid* terrain = world_.cache.level_terrain();
  if (terrain == nullptr) return given_back("class-0 death terrain");
  // The model and the terrain are both dereferenced in this call, for the height offset and the
  // sea word. Testing them beforehand also means that those two refusals happen while the actor is
  // still unchanged.
  const auto died = main_base_type54_abort::apply_main_base_abort_type54_death_with_allocator(
      store, store.actor_lease(target), target, c0::live::sea_word(*terrain), model->height_offset(), fx, &world_.cache,
      world_.time);
  // The text keeps the refusal's kind as a plain number followed by its value: kind 3 with value
  // 72 reads "sea-level death refusal 3 (72)".
  if (!died) return given_back(fmt::format("sea-level death refusal {} ({})", static_cast<int>(died.error().kind),
                                           died.error().value));
  // A host that now changes the sea has the sea-level owner; one that was
  // dying or dead already goes back to its own.
  if (died->record.kind != 2) {
    auto owner = c0::live::adopt(store, target);
    if (owner) world_.scheduler.register_class0_actor(std::move(*owner));
    return false;
  }
  // The sea-level owner replaces the class-0 one, so the actor is not adopted on this path; doing
  // both would leave one actor with two owners.
  auto registered = world_.scheduler.register_main_base_type54_sea_level(MainBaseType54SeaLevelOwner{.entity_id = target});
  if (!registered) return std::unexpected(std::string("sea-level owner"));
  return true;
}

// The scheduler goes in as an argument, so no owner is left over for this method to register,
// unlike the type-10 and type-57 falls.
std::expected<bool, std::string> PlayingDeathPublishers::publish_native_flying_standard_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, player_feedback::PlayerFeedbackRecord*) {
  return intro2_flyers::death::publish_flyer_flying_death(store, fx, world_.scheduler, target);
}

// Of the effects only the random source is used. The tumble is moved into the scheduler only when
// the fall began; an empty optional answers false and registers nothing.
std::expected<bool, std::string> PlayingDeathPublishers::publish_intro2_type10_standard_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target) {
  auto fell = intro2_type10::death::publish_intro2_type10_standard_death(store, target, fx.random);
  if (!fell) return std::unexpected(intro2_type10::death::debug_text(fell.error()));
  if (!*fell) return false;
  world_.scheduler.register_intro2_type10_tumble(std::move(**fell));
  return true;
}

// The type record handed in is ignored; the death works from the store's own. The call both
// publishes and registers, so what remains here is to turn its kind into an answer.
std::expected<bool, std::string> PlayingDeathPublishers::publish_fresh_level_one_type47_standard_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
    const entity_collision_state::EntityTypeRuntimeMetadata&) {
  using Kind = ordinary_type47::Type47DeathRegistration::Kind;
  const ordinary_type47::Type47DeathRegistration death =
      ordinary_type47::publish_and_register_type47_death(store, target, fx, world_.scheduler);
  // Without a default the compiler can warn when a new kind is not handled. RegistrationRefused
  // leaves the switch because its text is in `registration`, while the two refusals above it use
  // `label`.
  switch (death.kind) {
    case Kind::Registered:
      return true;
    case Kind::NoDeath:
      return false;
    case Kind::MissingMetadata:
    case Kind::DeathRefused:
      return std::unexpected(std::string(death.label));
    case Kind::RegistrationRefused:
      break;
  }
  return std::unexpected(death.registration);
}

// There is no target parameter: the body that dies is the one the scheduler's possession names, so
// a caller must know that its target is that body. The test for a possession also guards the
// dereference further down.
std::expected<possession::live::Released, std::string> PlayingDeathPublishers::possessed_craft_die(
    entity::EntityManager& store, world_fx::WorldFx& fx, player_feedback::PlayerFeedbackRecord* feedback) {
  if (!world_.scheduler.possession) return std::unexpected(std::string("possession"));
  possession::live::PossessedDamageContext context{.store = store,
                                                   .scheduler = world_.scheduler,
                                                   .fx = fx,
                                                   .cache = world_.cache,
                                                   .now = world_.time,
                                                   .screen = feedback};
  auto released = possession::live::die(context, *world_.scheduler.possession);
  if (!released) return std::unexpected(possession::live::debug_text(released.error()));
  return std::move(*released);
}

std::expected<bool, std::string> PlayingDeathPublishers::publish_intro2_type57_standard_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target) {
  auto fell = intro2_type57::death::publish_intro2_type57_standard_death(store, target, fx.random);
  // The type-57 fall reports its errors in the form the type-10 fall uses, so the type-10 text
  // function serves both.
  if (!fell) return std::unexpected(intro2_type10::death::debug_text(fell.error()));
  if (!*fell) return false;
  world_.scheduler.register_intro2_type57_tumble(std::move(**fell));
  return true;
}

// Sorts by type alone: 29 goes to the type-10 fall, 39 to the flying death, 80 to the explosion.
// No type stands in two of the lists, so the order of the tests does not affect the outcome. A
// type added to a flyer family has to be entered here, or its contact deaths are refused.
std::expected<bool, std::string> PlayingDeathPublishers::run_native_flying_standard_death(
    entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, dc::FramePiecesTag pieces) {
  const entity::Entity* e = store.find_entity(target);
  // An absent entity counts as type 0, which none of the lists contains, so it ends in the refusal
  // "no flying death for type 0".
  const std::uint32_t type = e != nullptr ? e->entity_type.value() : 0;
  // The type-13 gunner and type 14 explode.
  if (type == 13 || type == 14) {
    // There is no feedback record to pass on from here, and the exploding death does not read one.
    return run_standard_exploding_death(store, fx, target, pieces, nullptr, dc::TerminalFrameForm::Playing);
  }
  if (qel_core::one_of(type, {15u, 39u, 41u, 87u, 108u})) {
    return publish_native_flying_standard_death(store, fx, target, nullptr);
  }
  // The type-10 family: its fliers tumble out of the sky, its auto-pilot carriers explode.
  if (qel_core::one_of(type, {10u, 5u, 55u, 29u})) return publish_intro2_type10_standard_death(store, fx, target);
  if (type == 57) return publish_intro2_type57_standard_death(store, fx, target);
  if (qel_core::one_of(type, {80u, 126u, 81u})) {
    return run_standard_exploding_death(store, fx, target, pieces, nullptr, dc::TerminalFrameForm::Playing);
  }
  return std::unexpected(fmt::format("no flying death for type {}", type));
}

}  // namespace qel_game::playing_death_publishers
