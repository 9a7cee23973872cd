/*
 * Connects the parts of a game frame that reach across the whole run, such as megablasts, cheats,
 * power-ups, factories and the Main Base abort, to the run's live state. The frame calls
 * PlayLaterSubsystems, whose methods typically check that the entity store, the session and the
 * effects exist, hand them to a function elsewhere and turn its result into a report. The classes
 * before it are adapters that give those functions their view of the run; apart from the abort's,
 * they are made for a single call. The player's hull is lent out as a copy and written back
 * afterwards.
 */
#include "qel_game/main/play_later_subsystems.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <set>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/craft/targetter_update.hpp"
#include "qel_game/families/class0_actor/family.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/common/base_factory_progression.hpp"
#include "qel_game/families/player_craft/cheat_operations.hpp"
#include "qel_game/families/player_craft/megablast.hpp"
#include "qel_game/families/player_craft/power_up_contact.hpp"
#include "qel_game/families/player_craft/power_up_contact_pass.hpp"
#include "qel_game/families/main_base_abort/hive_mouth.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_transaction.hpp"
#include "qel_game/families/factory_production/factory_pair_live.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_live.hpp"
#include "qel_game/data/resource_cache/last_with.hpp"
#include "qel_game/main/main_base_abort_bridge.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/main/player_cargo_frame.hpp"
#include "qel_game/main/player_craft_services.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/scheduler/fresh_level_one_adoptions.hpp"
#include "qel_game/world_fx/raw_units.hpp"

namespace qel_game {

namespace {

namespace gf = gameplay_frame;
namespace pu = power_up_contact;
namespace co = cheat_operations;
namespace bfp = base_factory_progression;
namespace mbp = main_base_abort_production;

// The megablasts' world at the craft, at the frame's `tick`: the megablast
// actors are born there and handed to the run's scheduler. The craft's
// place and heading are taken when the world is made: each birth appends to
// the store the craft lives in.
class PlayMegablastWorld final : public megablast::MegablastWorld {
 public:
  PlayMegablastWorld(RunContext& run, const entity::Entity& craft, std::uint32_t tick)
      : run_(run), craft_heading_(craft.heading), craft_position_(craft.position_raw()), tick_(tick) {}

  megablast::EmitterAngles angles() const override {
    // The heading is the one captured at construction. Pitch and roll come from the player's craft
    // record, which lies outside the entity store and so is not moved by births.
    const player::PlayerCraft& c = run_.play.player.craft.craft;
    return {hover::saturating_heading_word_from_radians(craft_heading_),
            hover::saturating_heading_word_from_radians(c.pitch), hover::saturating_heading_word_from_radians(c.roll)};
  }
  std::uint64_t craft_position_raw() const override { return craft_position_; }
  // A constant, because the world is made only from a craft that play_craft found; callers without
  // one pass a null world instead.
  bool craft_present() const override { return true; }
  std::expected<std::uint32_t, std::string> birth(std::uint64_t packed_angles, bool deploy) override {
    // Refused before anything is born. Otherwise the new actor goes into the entity store and is
    // handed to the scheduler within the one call.
    if (run_.fx == nullptr) return std::unexpected(std::string("no player"));
    return entity::class0_actor::bear_megablast_in_play(*run_.loading.entities, packed_angles, deploy,
                                                        run_.session->cache(), tick_, *run_.fx, run_.play.scheduler);
  }
  std::uint32_t next_random() override { return run_.fx->random.next(); }
  // Both ways place the sound at the captured craft position. The networked call takes the raw
  // position, while a local sound is pushed straight onto emitted_sounds with the position turned
  // into a world point.
  void sound(std::uint16_t sound, std::uint32_t rate, bool networked) override {
    if (networked) {
      run_.fx->queue_networked_positional_sound_raw_at_rate(sound, craft_position_, rate);
    } else {
      run_.fx->emitted_sounds.push_back({sound, world_fx::world_point(craft_position_), rate});
    }
  }
  void message(std::uint64_t message) override {
    gameplay_notifications::post_notification(run_.play.notifications, message, 0);
  }

 private:
  RunContext& run_;
  float craft_heading_;
  std::uint64_t craft_position_;
  std::uint32_t tick_;
};

// The craft of the run's store, when there is one.
const entity::Entity* play_craft(RunContext& run) {
  auto& entities = run.loading.entities;
  // All four must be there: a store, a player in it, a session and a loaded terrain. The pointer
  // returned leads into the store and is good only until the store changes, so the callers build a
  // PlayMegablastWorld from it at once.
  if (!entities || !entities->player_id || !run.session || run.session->cache().level_terrain() == nullptr) {
    return nullptr;
  }
  return entities->find_entity(*entities->player_id);
}

// The hold's birth at the player, which the hold's power-ups and the cheats
// share: a body the hold can carry goes into it.
std::expected<void, std::string> bear_at_player(RunContext& run, std::uint32_t tick, std::uint32_t type) {
  auto& entities = run.loading.entities;
  if (!entities || !run.session || run.fx == nullptr) {
    return std::unexpected(std::string("has no port constructor at the player"));
  }
  // The dispatch below works with the context inside hold, so hold has to stay a named local until
  // that call has returned.
  const RunHoldContext hold(run, tick);
  auto born = entity::campaign_cargo::dispatch_controller_operation_0x38(*entities, type, hold.context);
  if (!born) return std::unexpected(entity::campaign_cargo::debug_text(born.error()));
  return {};
}

// The world's services the cheats reach, over the run. The type deaths belong
// to the level's abort, which the game does not have yet: they refuse.
class PlayCheatServices final : public co::CheatWorldServices {
 public:
  // hull and trophy_latch refer to the caller's variables: changes made through this object show
  // up there, and the object must not outlive them. Under with_records the hull is a working copy,
  // not the player's status record.
  PlayCheatServices(RunContext& run, pu::HullRecord& hull, bool& trophy_latch, std::uint32_t tick)
      : run_(run), hull_(hull), trophy_latch_(trophy_latch), tick_(tick) {}

  bool world_descriptor() const override { return run_.loading.world.loaded_level.has_value(); }
  std::expected<void, std::string> bear_into_hold(std::uint32_t type) override {
    return bear_at_player(run_, tick_, type);
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hold_capacity() const override {
    const auto& entities = run_.loading.entities;
    // No value tells a missing store apart from a hold whose capacity is 0.
    if (!entities) return std::nullopt;
    return entity::player_cargo_capacity(*entities);
  }
  // The unlock level stays in the run's cargo record, which the cheat's
  // dispatch has already written; the hold takes the new capacity.
  void set_hold_capacity(std::uint32_t capacity, std::uint32_t) override {
    if (auto& entities = run_.loading.entities) entity::set_player_cargo_capacity(*entities, capacity);
  }
  void refresh_craft_hull() override {
    auto& entities = run_.loading.entities;
    if (!entities || !entities->player_id) return;
    entity::Entity* craft = entities->find_entity(*entities->player_id);
    if (craft == nullptr) return;
    // Taken from the lent hull and not from the player's status: with_records writes the status
    // only after its callback, so during a cheat or a pickup the status still holds the old
    // values.
    craft->health_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(hull_.health_raw));
    craft->shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(hull_.shield_raw));
  }
  // A slot's trophy taken in play; a cheat typed in the pause menu leaves it.
  void set_trophy_latch() override {
    if (!std::holds_alternative<GameState::Paused>(run_.state.value)) trophy_latch_ = true;
  }
  void switch_on_targetter() override {
    // The setting has to change along with the runtime: update_targetter sets runtime.enabled from
    // settings.targetter, so a targetter switched on in the runtime alone would be off again at
    // the next update.
    run_.settings.targetter = true;
    targetter::switch_on_targetter(run_.play.targetter, run_.play.targetter_markers);
  }
  void megablast_pickup() override {
    const entity::Entity* craft = play_craft(run_);
    if (craft == nullptr) return megablast::megablast_pickup(nullptr);
    PlayMegablastWorld world(run_, *craft, tick_);
    megablast::megablast_pickup(&world);
  }
  std::expected<bool, std::string> generic_death(std::uint32_t) override {
    return std::unexpected(std::string("the type's death has no port constructor"));
  }

 private:
  RunContext& run_;
  pu::HullRecord& hull_;
  bool& trophy_latch_;
  std::uint32_t tick_;
};

// The hold's births of the power-ups at the player.
class PlayHoldBirths final : public megablast::HoldBirths {
 public:
  PlayHoldBirths(RunContext& run, std::uint32_t tick) : run_(run), tick_(tick) {}
  bool level_present() const override { return run_.loading.world.loaded_level.has_value(); }
  std::expected<void, std::string> bear(std::uint32_t type) override { return bear_at_player(run_, tick_, type); }

 private:
  RunContext& run_;
  std::uint32_t tick_;
};

// The level abort's services over the run's bridge: the begin is the
// bridge's; the campaign abort transaction runs on the live world, and its
// bounded fallback when the transaction is rejected.
class PlayMainBaseAbort final : public level_end::MainBaseAbort {
 public:
  // burns is the scheduler that PlayLaterSubsystems hands out through static_damage(), so the
  // abort and the frame work on the same one.
  PlayMainBaseAbort(RunContext& run, static_damage::StaticDamageScheduler& burns) : run_(run), burns_(burns) {}

  BeginAnswer begin(const level_end::TerminalCause& cause) override {
    main_base_abort::MainBaseAbortBridgeState* state = bridge();
    auto& entities = run_.loading.entities;
    if (state == nullptr || !entities || run_.fx == nullptr) return {Begin::Unavailable, 0};
    // A cause that is not present becomes zeros, and execute takes a first word of 0 to mean that
    // there is no origin.
    const main_base_abort::MainBaseAbortRequest request{cause.present ? cause.subject : 0,
                                                        cause.present ? cause.value : 0, 0};
    const auto begun = main_base_abort::begin_main_base_abort_transaction(*state, request, *entities, *run_.fx);
    // Only Begun carries the loaded world's generation; the other answers carry 0. A skipped
    // systemic body is answered with Unavailable, the same as a missing bridge, store or effects
    // record.
    switch (begun.kind) {
      case main_base_abort::MainBaseAbortBegin::Kind::Begun:
        return {Begin::Begun, begun.loaded_world_generation};
      case main_base_abort::MainBaseAbortBegin::Kind::AlreadyBegun:
        return {Begin::AlreadyBegun, 0};
      case main_base_abort::MainBaseAbortBegin::Kind::SystemicBodySkipped:
        break;
    }
    return {Begin::Unavailable, 0};
  }
  bool slot_unavailable() const override {
    const main_base_abort::MainBaseAbortBridgeState* state = bridge();
    // A missing bridge and a controller without a time trophy give the same answer.
    return state == nullptr || !state->controller.time_trophy;
  }
  bool world_failed() const override { return false; }

  // Runs the abort on working copies of the controller words and the hull. Both are written back
  // when the transaction succeeds; when it fails they are dropped, the token is remembered for
  // bounded_fallback and the error text is returned. The store, the cache, the effects and the
  // scheduler are handed over directly, not as copies.
  std::expected<level_end::AbortReport, level_end::AbortFailure> execute(std::uint64_t token, std::uint32_t tick) override {
    main_base_abort::MainBaseAbortBridgeState* state = bridge();
    if (state == nullptr || !run_.loading.entities || !run_.session || run_.fx == nullptr) {
      return std::unexpected(level_end::AbortFailure{"the loaded world is not bound"});
    }
    // The terminal origin moves out of the bridge: the Main Base whose death began the abort.
    const std::optional<main_base_abort::MainBaseAbortRequest> request = std::exchange(state->request, std::nullopt);
    // The exchange above empties the stored request whatever the outcome, so a later call has no
    // origin unless a request has been stored again. The request's first word serves twice: whole
    // as the lease's identity, and cut to 32 bits as the entity id.
    std::optional<mbp::MainBaseAbortActorLease> origin;
    if (request && (*request)[0] != 0) {
      origin = mbp::MainBaseAbortActorLease{(*request)[0], static_cast<std::uint32_t>((*request)[0])};
    }
    mbp::MainBaseAbortControllerWords words = controller_words(state->controller);
    // The craft's hull, which the abort's blasts reach, goes back to its record only with the commit.
    PlayerStatusRecord& status = run_.play.player.status;
    player_hit::PlayerHullState hull = craft_pass::hull_of(status);
    auto done = mbp::execute_campaign_abort({.transaction_id = token,
                                             .terminal_origin = origin,
                                             .controller = words,
                                             .store = *run_.loading.entities,
                                             .cache = run_.session->cache(),
                                             .static_damage = burns_,
                                             .fx = *run_.fx,
                                             .scheduler = run_.play.scheduler,
                                             .context = {.tick = tick},
                                             .hull = &hull});
    if (!done) {
      failed_token_ = token;
      return std::unexpected(level_end::AbortFailure{done.error().debug()});
    }
    craft_pass::write_hull(hull, status);
    keep_controller_words(words, state->controller);
    const mbp::MainBaseAbortFrameRequest& frame = done->submitted;
    level_end::AbortReport report{.controller_flag = words.handed_off,
                                  .sky = sky_of(frame),
                                  .actors = done->visited.size(),
                                  .owners = done->specialized_owners(),
                                  .terrain_effects = done->cleared_cells.size(),
                                  .static_effects = done->static_outcomes,
                                  .colour = frame.word_0xb0,
                                  .model = frame.word_0xb2};
    // terrain stays unset when the transaction did not transform it, which tells "left alone"
    // apart from a change whose counts are 0.
    if (done->terrain.transformed) report.terrain = darkness(done->terrain);
    return report;
  }

  // Does the smaller amount of work that is left once execute has failed. The failure passed in is
  // not read; failed_token_ tells which transaction it was. The controller words are written back
  // even when the controller refused, and the refusal goes into the report as text beside the sky,
  // the factories and the terrain.
  level_end::FallbackReport bounded_fallback(const level_end::AbortFailure&) override {
    main_base_abort::MainBaseAbortBridgeState* state = bridge();
    if (state == nullptr || !run_.loading.entities || !run_.session || run_.fx == nullptr) {
      return {.controller_refusal = std::string("the loaded world is not bound")};
    }
    mbp::MainBaseAbortControllerWords words = controller_words(state->controller);
    const mbp::BoundedFallbackReport done =
        mbp::apply_bounded_world_fallback(*run_.loading.entities, run_.session->cache(), *run_.fx, words, failed_token_,
                                          state->controller.loaded_world_generation);
    keep_controller_words(words, state->controller);
    level_end::FallbackReport report{.sky = sky_of(done.request)};
    for (const mbp::ArmedFactory& armed : done.armed) report.armed_factories.push_back(armed.entity_id);
    if (done.terrain) report.terrain = darkness(*done.terrain);
    if (done.controller_refusal) report.controller_refusal = main_base_abort::debug_text(*done.controller_refusal);
    return report;
  }

 private:
  main_base_abort::MainBaseAbortBridgeState* bridge() const {
    // Null both when the world has no bridge and when the bridge has no abort state, so callers
    // get by with one check.
    return run_.loading.world.bridge ? run_.loading.world.bridge->abort_state() : nullptr;
  }
  // The storage's words as the transaction reads them: its lease is the
  // loaded world's generation.
  static mbp::MainBaseAbortControllerWords controller_words(const main_base_abort::MainBaseAbortControllerStorage& c) {
    // The retained list mixes two sources: three words come from the storage itself and two from
    // its first frame request. A missing time trophy reads as 0, a difference that
    // keep_controller_words must not lose on the way back.
    return {.world_control_lease = c.loaded_world_generation,
            .retained = {c.dword_0xb4, c.dword_0xb8, c.dword_0xbc, c.first_frame_request.word_0xb0,
                         c.first_frame_request.word_0xb2},
            .retained_dword_0xac = c.first_frame_request.retained_dword_0xac,
            .frame_requests = {c.first_frame_request, c.second_frame_request},
            .trophy_state = c.time_trophy ? static_cast<std::uint32_t>(*c.time_trophy) : 0,
            .handed_off = c.handed_off,
            .armed_factories = c.armed_factories};
  }
  static void keep_controller_words(const mbp::MainBaseAbortControllerWords& words,
                                    main_base_abort::MainBaseAbortControllerStorage& c) {
    // Only the frame requests, the hand-off flag, the armed factories and the trophy return to the
    // storage; its own three retained words and its generation stay as they were. The trophy
    // changes for ABORTED_TROPHY_STATE alone, so a missing trophy that was read as 0 stays
    // missing.
    c.first_frame_request = words.frame_requests[0];
    c.second_frame_request = words.frame_requests[1];
    if (words.trophy_state == mbp::ABORTED_TROPHY_STATE) c.time_trophy = main_base_abort::TimeTrophyState::ResultsActive;
    c.handed_off = words.handed_off;
    c.armed_factories = words.armed_factories;
  }
  // The sky takes the request's frame colour; the fog its two distances.
  static level_end::SkyAndFog sky_of(const mbp::MainBaseAbortFrameRequest& frame) {
    // The casts read the two distances as signed numbers: 0xFFFFFFFF would come out as -1.
    return {.sky_index = frame.word_0xb0,
            .far = static_cast<std::int32_t>(frame.dword_0xb8),
            .depth = static_cast<std::int32_t>(frame.dword_0xbc)};
  }
  static level_end::TerrainDarkness darkness(const mbp::MainBaseAbortTerrainReport& t) {
    return {t.darkened_light_cells, t.activated_object_cells, t.calls, t.kind10_draws};
  }

  RunContext& run_;
  static_damage::StaticDamageScheduler& burns_;
  // Set by a failed execute and read by bounded_fallback, which is given the failure but no token;
  // 0 until an execute has failed.
  std::uint64_t failed_token_ = 0;
};

// Owns what has to last between calls, such as the static damage, the acquisition record, the
// trophy latch and the reused buffers, and reaches everything else through the run. with_records
// is the shared way to the craft's records, for the power-ups as well as for the cheats that go
// through with_cheats.
class PlayLaterSubsystems final : public gf::LaterSubsystems {
 public:
  explicit PlayLaterSubsystems(RunContext& run) : run_(run), main_base_(run, static_damage_) {}

  static_damage::StaticDamageScheduler& static_damage() override { return static_damage_; }
  // An open shell handed over to the running world goes on moving, its card
  // speaking through the world's global sounds. A shell still on its way
  // out (the menu that started the world) stays as it was handed over.
  void update_hand_off_overlay(std::uint32_t step) override {
    std::optional<game_state::MenuShell>& shell = run_.play.handoff.shell;
    if (!shell || shell->phase != game_state::MenuShellPhase::Open || !run_.session || run_.fx == nullptr) return;
    GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());
    shell->update(step, sound);
  }
  // The trophy's countdown: only a running one counts.
  std::optional<std::pair<std::uint16_t, std::uint32_t>> advance_time_trophy(std::uint32_t step) override {
    main_base_abort::MainBaseAbortBridgeState* state =
        run_.loading.world.bridge ? run_.loading.world.bridge->abort_state() : nullptr;
    if (state == nullptr) return std::nullopt;
    const auto cue = state->controller.advance_time_trophy(step);
    if (!cue) return std::nullopt;
    // The two halves change places: the controller's second value, the 16-bit one, comes first
    // here. No value covers both a missing abort state and a step that brought no cue.
    return std::pair{cue->second, cue->first};
  }
  gf::CargoFrameReport player_cargo_frame(std::uint32_t step, std::uint32_t tick) override {
    tick_ = tick;
    return run_player_cargo_frame(run_, step, tick);
  }
  void deploy_megablast() override {
    const entity::Entity* craft = play_craft(run_);
    // Without a craft the deployment is still called, with a null world. The megablasts passed are
    // those of the acquisition record that with_records lends to pickups and cheats, so what is
    // collected there can be deployed here.
    if (craft == nullptr) {
      megablast::megablast_deploy(nullptr, acquisition_.megablasts, run_.network.game != nullptr);
      return;
    }
    PlayMegablastWorld world(run_, *craft, tick_);
    megablast::megablast_deploy(&world, acquisition_.megablasts, run_.network.game != nullptr);
  }
  void cheat_all_weapons() override {
    with_cheats([&](co::CheatOperationContext& cheats) { cheats.all_weapons(run_.menu_tree); });
  }
  void cheat_payload(std::uint32_t word) override {
    with_cheats([&](co::CheatOperationContext& cheats) { cheats.apply(word); });
  }
  std::expected<bool, std::string> cheat_complete_this_world() override {
    auto& entities = run_.loading.entities;
    // There are three answers: false without a store, the operation's own yes or no, and an error
    // text when it is refused. The operation takes just the store and the services, so it does not
    // go through with_records.
    if (!entities) return false;
    pu::HullRecord hull{run_.play.player.status.hull, run_.play.player.status.shield};
    PlayCheatServices services(run_, hull, trophy_latch_, tick_);
    auto done = co::complete_this_world(*entities, services);
    if (!done) return std::unexpected(co::describe(done.error()));
    return *done;
  }

  void update_targetter(std::uint32_t step, std::uint32_t tick) override {
    tick_ = tick;
    auto& entities = run_.loading.entities;
    if (!entities || !run_.session) return;
    targetter::TargetterRuntime& runtime = run_.play.targetter;
    // Copied before enabled is set from the settings, so the change described at the end includes
    // the targetter being switched on or off. The markers are published after the update and so
    // show its result. The update gets the low 16 bits of the tick: 65541 arrives as 5.
    const targetter::TargetterRuntime before = runtime;
    runtime.enabled = run_.settings.targetter;
    targetter::update_targetter_runtime(runtime, run_.session->cache(), *entities, run_.play.player.craft.craft,
                                        run_.play.weapons, step, static_cast<std::uint16_t>(tick));
    targetter::publish_targetter_markers(runtime, run_.play.targetter_markers);
    if (qel_core::verbose()) fmt::print(stderr, "{}", targetter::describe_targetter_change(before, runtime));
  }
  // Every open live mouth swallows the bodies under it.
  gf::HiveMouthPass live_hive_mouths(std::uint32_t, std::uint32_t tick) override {
    auto& entities = run_.loading.entities;
    if (!entities || !run_.session || run_.fx == nullptr) return {};
    const hive_mouth::LiveHiveMouths done = hive_mouth::apply_live_hive_mouths(
        {.store = *entities, .cache = run_.session->cache(), .fx = *run_.fx, .scheduler = run_.play.scheduler,
         .tick = tick});
    gf::HiveMouthPass pass;
    pass.terrain_changed = done.changed;
    for (const hive_mouth::LiveHiveMouthEvent& event : done.events) {
      // A blocked event keeps the hive and the body as separate values, with the reason as text
      // and the detail after a colon when there is one. Other events are passed on as their debug
      // text.
      if (event.kind == hive_mouth::LiveHiveMouthEvent::Kind::Blocked) {
        std::string block(hive_mouth::name(event.block));
        if (!event.detail.empty()) block += ": " + event.detail;
        pass.reports.push_back({gf::HiveMouthReport::Block{event.hive, event.body, std::move(block)}});
      } else {
        pass.reports.push_back({event.debug()});
      }
    }
    return pass;
  }
  // The dying bases and factories that no task of their own drives.
  gf::ProgressionRecord advance_base_factory_progression(std::uint32_t step, std::uint32_t tick) override {
    gf::ProgressionRecord record;
    auto& entities = run_.loading.entities;
    if (!entities || !run_.session) return record;
    using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
    // Owners of these three families already drive their base through the scheduler. Their
    // entities are passed on as excluded, or a base would be advanced a second time in the same
    // frame.
    std::vector<bfp::ExcludedHandle> driven;
    for (const auto& owner : run_.play.scheduler.owners) {
      const Family family = owner.family();
      if (family != Family::MainBaseType66Production && family != Family::Intro2Type66 && family != Family::MainBase) {
        continue;
      }
      driven.push_back({entities->actor_lease(owner.entity_id()), owner.entity_id()});
    }
    // The step is capped before it becomes signed: 3000000000 would turn negative, so 2147483647
    // is passed instead. The tick is cut to its low 16 bits.
    bfp::BaseFactoryProgressionFrame frame = bfp::advance_base_factory_progression(
        run_.session->cache(), *entities, *run_.fx, static_cast<std::int32_t>(std::min<std::uint32_t>(step, INT32_MAX)),
        static_cast<std::uint16_t>(tick), driven);
    if (frame.main_base_terminal_origin) {
      // The second half of the cause is a float, and bit_cast puts the id's bits into it
      // unchanged: id 13 does not become 13.0. Getting the id back takes another bit cast;
      // converting the float's value would give a wrong number.
      record.terminal_cause = std::pair{frame.main_base_terminal_origin->allocation_identity,
                                        std::bit_cast<float>(frame.main_base_terminal_origin->entity_id)};
    }
    record.world_marks = std::move(frame.explosion_bundles);
    record.flash = frame.factory_terminal;
    return record;
  }
  // The closing scene's two global sounds come with its "left world" event,
  // which no actor of this build raises yet; the end flags are the world
  // passes' own.
  level_end::WorldLeftCueInputs world_left_signals() override { return {}; }
  std::vector<gf::BlockedChild> late_tail_materialisers(std::uint32_t step, std::uint32_t tick) override {
    return run_late_tail_materialisers(run_, step, tick);
  }
  // The people that touch the Main Base become workers of the level's conversion class.
  std::variant<std::string, std::vector<gf::MainBaseConversion>> main_base_conversions(std::uint32_t tick) override {
    namespace mbc = main_base_conversion_live;
    // An empty list stands for several quiet cases: no store, session or effects record, no pass,
    // or a pass with no visit worth reporting. The string alternative is used for a refusal alone.
    std::vector<gf::MainBaseConversion> reports;
    auto& entities = run_.loading.entities;
    if (!entities || !run_.session || run_.fx == nullptr) return reports;
    const resource_cache::ResourceCache& cache = run_.session->cache();
    std::optional<std::uint32_t> conversion_class;
    // The last layer that has a level description decides. Without one the class stays unset,
    // which is not the same as class 0.
    if (const auto* layer = resource_cache::last_with(cache, &level::LevelState::level_desc)) {
      conversion_class = layer->level.level_desc->u32_at_0x88;
    }
    const mbc::MainBaseConversionInputs inputs{.store = *entities,
                                               .scheduler = run_.play.scheduler,
                                               .cache = cache,
                                               .fx = *run_.fx,
                                               .notifications = run_.play.notifications,
                                               .terrain = run_.session->cache().level_terrain(),
                                               .tick = tick,
                                               .conversion_class = conversion_class,
                                               .spare = &conversion_spare_};
    const main_base_person_contact::FirstWorldMainBaseConversionHost host;
    auto done = mbc::resolve_first_world_main_base_conversions(inputs, host);
    if (!done) return mbc::debug_text(done.error());
    // The result has two layers: the expected tells whether the pass was refused, and the optional
    // inside it whether there was a pass at all.
    if (!*done) return reports;
    for (const mbc::MainBaseConversionVisit& visit : (*done)->visits) {
      // Visits that led to no action are left out, so the reports can be fewer than the visits.
      if (visit.action_outcomes.empty()) continue;
      reports.push_back({visit.entity_id, mbc::debug_text(visit.action_outcomes),
                         visit.suffix_outcome ? main_base_person_contact::debug_text(*visit.suffix_outcome) : "None"});
    }
    // Moved only now, because the loop above still reads its visits. The next call lends it out
    // again through the spare input.
    conversion_spare_ = std::move(**done);
    return reports;
  }
  // The materialisers that touch the Main Base are pushed back.
  std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t tick) override {
    auto& entities = run_.loading.entities;
    if (!entities || !run_.session) return std::nullopt;
    auto done = main_base_conversion_live::resolve_main_base_materialiser_contacts(*entities, run_.session->cache(), tick);
    // The error names the materialiser it concerns. No value means that nothing failed, which
    // includes a run without a store or a session.
    if (!done) return std::pair{done.error().materialiser_id, main_base_conversion_live::debug_text(done.error().block)};
    return std::nullopt;
  }
  // The scientists touching their factory are delivered into it.
  std::vector<gf::FactoryPairReport> factory_pair_arrivals(std::uint32_t tick) override {
    std::vector<gf::FactoryPairReport> reports;
    auto& entities = run_.loading.entities;
    if (!entities || !run_.session || run_.fx == nullptr) return reports;
    // The ids are gathered before any arrival is resolved, because the calls in the second loop
    // take the store itself and must not change it while it is being walked.
    std::vector<std::uint32_t> factories;
    for (const entity::Entity& e : entities->entities()) {
      if (factory_pair_live::is_arrival_factory(e)) factories.push_back(e.id);
    }
    factory_activation_live::FactoryDeliveryWorld world{*run_.fx, run_.play.notifications, tick};
    const factory_arrival_production::FactoryDeliveryContext delivery{nullptr, &world};
    for (const std::uint32_t factory_id : factories) {
      auto arrivals = factory_pair_live::resolve_factory_pair_arrivals(*entities, run_.session->cache(), factory_id, tick);
      // Each factory gets its report, even without arrivals, and a failure at one factory does not
      // keep the next from being handled. The reference holds until the next emplace_back, which
      // can move the reports.
      gf::FactoryPairReport& report = reports.emplace_back();
      if (!arrivals) {
        report.failure = arrivals.error().debug();
        continue;
      }
      for (const factory_pair_live::FactoryPairArrival& arrival : *arrivals) {
        // The owners go in as a span, so the call can change them but cannot add or remove one. A
        // scientist whose arrival yields no frame does not appear in the report.
        const auto frame = specialized_actor_task_production::apply_factory_pair_arrival(
            std::span(run_.play.scheduler.owners.data(), run_.play.scheduler.owners.size()), *entities, delivery,
            factory_id, arrival.scientist_id, tick);
        if (frame) report.arrivals.emplace_back(arrival.scientist_id, factory_arrival_production::debug_text(*frame));
      }
    }
    return reports;
  }
  gf::PowerUpReport power_ups(std::uint32_t tick) override {
    tick_ = tick;
    gf::PowerUpReport report;
    auto& entities = run_.loading.entities;
    if (!entities || !run_.session) return report;
    // The returns inside this callback leave the callback alone: with_records still writes the
    // records back and the report still goes out. The order inside matters too, since contacts
    // produce the outcomes that the feedback, the births and the services then work from.
    with_records([&](const pu::PowerUpRecords& records, PlayCheatServices& services) {
      const player::PlayerCraft& craft = run_.play.player.craft.craft;
      const pu::PowerUpContactFrame frame{*entities, run_.session->cache(), static_cast<std::uint16_t>(tick),
                                          hover::saturating_heading_word_from_radians(craft.pitch),
                                          hover::saturating_heading_word_from_radians(craft.roll)};
      const auto done = pu::resolve_player_power_up_contacts(frame, records, outcomes_);
      if (!done) {
        report.failure = pu::describe(done.error());
        return;
      }
      const std::vector<pu::PowerUpOutcome>& outcomes = outcomes_;
      if (outcomes.empty()) {
        // A frame without contacts forgets which power-ups had their held body named, so touching
        // one of them again later can name it again.
        held_said_.clear();
        return;
      }
      const pu::PowerUpFeedback feedback =
          pu::apply_power_up_contact_feedback(outcomes, records.inventory, presentation_, run_.play.notifications,
                                              *run_.fx, static_cast<std::int32_t>(tick));
      // This follows the feedback and must happen while the hull is still lent, because the craft
      // entity takes its new values from that copy.
      if (feedback.health_refresh) services.refresh_craft_hull();
      PlayHoldBirths hold(run_, tick);
      // A body born although the full hold refused it takes its power-up
      // with it, or the power-up would bear one every frame it is touched.
      for (std::uint32_t id : megablast::power_up_hold_births(outcomes, hold, held_said_)) entities->queue_power_up_destroy(id);
      // Handled once per outcome and in their order, so two megablasts collected in one frame mean
      // two pickups. The targetter is switched on after the loop, once, however many outcomes
      // there are.
      for (const pu::PowerUpOutcome& outcome : outcomes) {
        if (std::holds_alternative<pu::MegablastCollected>(outcome)) services.megablast_pickup();
        const auto* trophy = std::get_if<pu::TrophyTaken>(&outcome);
        if (trophy != nullptr && trophy->slot_trophy) services.set_trophy_latch();
      }
      if (feedback.targetter_acquired) services.switch_on_targetter();
      report.contacts = pu::describe(outcomes);
    });
    return report;
  }
  level_end::MainBaseAbort& main_base_abort() override { return main_base_; }

 private:
  // The craft's records lent to `act`, written back when it is done.
  template <typename F>
  void with_records(F&& act) {
    // Hull, shield, selected weapon and campaign progress go through working copies that are
    // loaded before act runs; afterwards the hull, the shield, the weapon and the trophies are
    // stored again. Weapons and fuel are lent directly. Code in act must change the hull through
    // the records: a value written to status meanwhile is overwritten at the end. For the same
    // reason with_records must not be called from within act, since the outer call would put its
    // older hull back.
    PlayerStatusRecord& status = run_.play.player.status;
    pu::HullRecord hull{status.hull, status.shield};
    // The services refer to the local hull above, so act must not keep a pointer or reference to
    // them or to the records after it returns.
    PlayCheatServices services(run_, hull, trophy_latch_, tick_);
    presentation_.selected_icon = run_.play.player.craft.craft.selected_weapon;
    pu::read_campaign_progress(run_.loading.world.campaign, campaign_);
    const pu::PowerUpRecords records{run_.play.weapons, acquisition_, run_.play.player.craft.craft.fuel,
                                     hull,              campaign_,    cargo_};
    act(records, services);
    pu::keep_campaign_trophies(campaign_, run_.loading.world.campaign);
    status.hull = hull.health_raw;
    status.shield = hull.shield_raw;
    run_.play.player.craft.craft.selected_weapon = presentation_.selected_icon;
  }

  // The cheats over the run's craft records.
  template <typename F>
  void with_cheats(F&& act) {
    auto& entities = run_.loading.entities;
    // Without a store the cheat does nothing, and the caller is not told.
    if (!entities) return;
    with_records([&](const pu::PowerUpRecords& records, PlayCheatServices& services) {
      co::CheatOperationContext cheats(*entities, records, presentation_, run_.play.notifications, *run_.fx,
                                       static_cast<std::int32_t>(tick_), services);
      act(cheats);
    });
  }

  RunContext& run_;
  // main_base_ keeps a reference to this member. Declared first, it is destroyed last, so the
  // abort never holds a reference to a scheduler that is gone. It also ties the two to one object:
  // a copied or moved abort would still point at the old scheduler.
  static_damage::StaticDamageScheduler static_damage_;
  PlayMainBaseAbort main_base_;
  // Lives here and not in the run, so the megablasts collected so far last as long as this object
  // does.
  pu::AcquisitionRecord acquisition_;
  // Read afresh from the run's campaign whenever with_records starts, so a change made here
  // outside that call is not kept.
  pu::CampaignRecord campaign_;
  pu::CargoRecord cargo_;
  // Its selected icon mirrors the craft's selected weapon: with_records copies it in before the
  // callback and back out after it.
  pu::PowerUpPresentation presentation_;
  std::set<std::uint32_t> held_said_;        // the power-ups whose held body was named last frame
  std::vector<pu::PowerUpOutcome> outcomes_;  // the frame's power-up outcomes, its room kept between frames
  bool trophy_latch_ = false;                 // a slot's trophy was taken in play
  // Stored by player_cargo_frame, update_targetter and power_ups for the calls that bring no tick,
  // namely the megablast deployment and the cheats. It is 0 until one of those three has run.
  std::uint32_t tick_ = 0;
  main_base_conversion_live::MainBaseConversionPass conversion_spare_;  // the last pass, its room kept
};

}  // namespace

// The object returned keeps run by reference, so the run has to outlive it.
std::unique_ptr<gameplay_frame::LaterSubsystems> make_play_later_subsystems(RunContext& run) {
  return std::make_unique<PlayLaterSubsystems>(run);
}

}  // namespace qel_game
