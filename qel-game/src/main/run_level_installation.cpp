/*
 * Carries a loaded level into the running game and answers what the load still asks of the run
 * afterwards. The installation gathers the level, its saved state and its world settings into one
 * hand-off and passes it through install_level, complete_load and finish_load_frame in that order.
 * Each of these stages calls back through its own service object, and all three objects work on
 * the same RunContext, so a later stage sees what an earlier one wrote there. The opening eye, the
 * scene slot and the resource cache are the main state they share.
 */
#include "qel_game/main/run_level_installation.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <span>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/levels.hpp"
#include "qel_game/flow/game_state/orvan_card.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/cargo/campaign_cargo.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/loading/loading_card.hpp"
#include "qel_game/main/loading/loading_state.hpp"
#include "qel_game/main/loading/world_resources.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/main/player_cargo_frame.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/flow/menu_engine.hpp"
#include "qel_game/world_fx/spawn.hpp"
#include "qel_game/presentation/world_projection.hpp"

namespace qel_game {

namespace {

namespace sched = specialized_actor_task_production;
using Op = AdoptionOperation;

// The loading card's one advance of a shell that hands its host character over.
constexpr std::uint32_t HANDOFF_ADVANCE_US = 125000;
// The level descriptor's fog band (world units), beside its draw depth.
constexpr std::size_t FOG_BAND_FIELD = 0x50;

// Searches the cache layers for the last one that carries a level descriptor and gives null when
// none does. The pointer leads into that layer, so it must not be kept across an unload of the
// level.
const qel_formats::levels::LevelDescriptor* newest_descriptor(const resource_cache::ResourceCache& cache) {
  const auto* layer = loading::last_with(cache, &level::LevelState::level_desc);
  return layer == nullptr ? nullptr : &*layer->level.level_desc;
}

// The draw depth comes from the parsed settings, while the fog band is read as a 32-bit word
// straight from the descriptor's header bytes. Without a descriptor the result is empty rather
// than a pair of zeros.
std::optional<WorldPlanes> world_planes(const resource_cache::ResourceCache& cache) {
  const auto* descriptor = newest_descriptor(cache);
  if (descriptor == nullptr) return std::nullopt;
  return WorldPlanes{qel_formats::levels::draw_settings(*descriptor).draw_depth,
                     qel_formats::bytes::load_u32(descriptor->header.data() + FOG_BAND_FIELD)};
}

// The sound runtime is only a short-lived view over the cache, the effects and the sound output,
// built anew for each call. The output pointer can be null in a run without sound.
void advance_with_sound(RunContext& run, game_state::MenuShell& shell, std::uint32_t us) {
  GlobalSoundRuntime sound(run.session->cache(), *run.fx, run.sound.get());
  shell.update_orvan(us, sound);
}

// The shell's host character starts handing over, one card step in.
void prepare_handoff(RunContext& run, game_state::MenuShell& shell) {
  // Leave has to be posted before the advance, so that the 125000 microsecond step (an eighth of a
  // second) already plays the leaving card. The other way round, the step would be spent on the
  // card's previous state.
  shell.card.post(game_state::OrvanCardCommand::Leave);
  advance_with_sound(run, shell, HANDOFF_ADVANCE_US);
}

// Shared by both service classes here, so each way of placing the opening eye gives the same
// subject and the same spring start.
void place_opening_eye(RunContext& run, const SceneCameraProxy& proxy) {
  OpeningEye& eye = run.play.opening_eye;
  // Packs the first two position words into one, x in the low half and y in the high half: 0x1234
  // and 0x5678 become 0x56781234. visit_glide writes the same layout, so the two must change
  // together.
  eye.subject_xy = std::uint32_t{proxy.position[0]} | std::uint32_t{proxy.position[1]} << 16;
  eye.subject_z = proxy.position[2];
  // Runs last because it is given the eye whose subject was just written. This is the free
  // function; the methods of the same name come back to place_opening_eye.
  start_eye_after_load(run.camera, eye, run.play.chase_distance);
}

// The installation stages' services over the run and the load.
class RunInstallServices final : public LevelInstallServices {
 public:
  // Holds references only, so the run, the level and the card must outlive the object. install
  // keeps it as a local for the length of one installation.
  RunInstallServices(RunContext& run, loading::LoadedLevel& level, loading::LoadingCard& card)
      : run_(run), level_(level), card_(card) {}

  void redraw_card(std::string_view stage_words) override { card_.stage_redraw(level_.level, stage_words); }
  void release_construction_inputs() override {
    // Replaces both tables with empty ones, which gives up their contents while the level record
    // itself lives on. The entity manager is not touched here: install has already moved it into
    // the hand-off.
    level_.store.metadata = {};
    level_.store.model_table = {};
  }
  // The trophy's feedback belongs to the player craft's notifications, which
  // the run does not hold yet.
  void queue_trophy_feedback(std::uint32_t, std::uint64_t) override {}
  void install_terrain_snapshot(qel_formats::terrain::TerrainGrid snapshot) override {
    auto* terrain = cache().level_terrain();
    // A snapshot overwrites a grid that is already there; it cannot create one. A world without
    // terrain at this point stops the program.
    if (terrain == nullptr) qel_core::fatal_stop("native world terrain");
    *terrain = std::move(snapshot);
    // The grid changed in place, so anything the renderer built from the former heights would
    // still be drawn if its cache were kept.
    run_.renderer->invalidate_terrain_cache();
  }
  std::expected<void, std::string> initialize_terrain_radar() override {
    auto radar = cache().initialize_level_terrain_radar(run_.fx->random);
    if (!radar) return std::unexpected(radar.error().to_string());
    return {};
  }
  std::uint8_t hold_capacity(const entity::EntityManager& store) const override {
    // No controller state reads as capacity 0, so a caller cannot tell a missing hold from an
    // empty-sized one by this value.
    const auto held = entity::campaign_cargo_identity::campaign_cargo_controller_state(store);
    return held ? held->capacity : 0;
  }
  std::expected<void, std::string> restore_campaign_cargo(
      entity::EntityManager& store, const entity::campaign_cargo_identity::CampaignCargoControllerState& state) override {
    // The descriptor is checked before the player, so a world without one stops the program even
    // when there is no hold to rebuild.
    const auto* descriptor = newest_descriptor(cache());
    if (descriptor == nullptr) qel_core::fatal_stop("validated world descriptor");
    // A start without a craft that has a hold (a world played without a
    // player, a network world whose craft joins later) has nothing to rebuild.
    const entity::Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
    // Several cases lead to the same successful return: no player id, an id that finds no entity,
    // a runtime value that is not known, and a known value that is empty. Only a player with a
    // real hold goes on to the restore.
    const auto* held = player != nullptr ? player->sub_j_runtime.known_value() : nullptr;
    if (held == nullptr || !*held) return {};
    const auto clock = static_cast<std::uint32_t>(tick_);
    // Must stay a named local: the restore call works with the context inside it.
    const RunHoldContext hold(run_, clock);
    auto restored = entity::campaign_cargo::restore_campaign_cargo_controller_state(store, state, hold.context);
    if (!restored) return std::unexpected(entity::campaign_cargo::debug_text(restored.error()));
    return {};
  }
  std::optional<entity::campaign_cargo_identity::CampaignCargoControllerState> campaign_cargo_state(
      const entity::EntityManager& store) const override {
    return entity::campaign_cargo_identity::campaign_cargo_controller_state(store);
  }

  bool replace_gameplay_radar() override {
    // Dropped first, so that a run without the menu overlay ends with no radar instead of keeping
    // the previous level's. The return value then tells whether a new one was made.
    run_.play.radar.reset();
    if (run_.resources.menu_ovl_loaded) {
      run_.play.radar = gameplay_radar::GameplayRadar::from_cache(cache(), run_.resources.menu_variant);
    }
    return run_.play.radar.has_value();
  }
  void process_deferred_cargo_transfers() override {
    const auto* terrain = loading::last_with(cache(), &level::LevelState::terrain);
    if (terrain == nullptr || newest_descriptor(cache()) == nullptr) {
      qel_core::fatal_stop("native world terrain and descriptor");
    }
    // The tick is cut to its low 32 bits and then read as signed, so it wraps instead of failing:
    // 0x1_0000_0005 becomes 5, and 0x8000_0000 becomes -2147483648.
    run_.fx->process_deferred_cargo_transfers(world_fx::BirthContext::over_terrain(
        *terrain->level.terrain, static_cast<std::int32_t>(static_cast<std::uint32_t>(tick_))));
  }
  void reset_level_input() override {}
  void unload_level() override { cache().unload_level(); }

  // Stays 0 until install copies the loop's tick in, which must happen before install_level runs,
  // because the cargo stages take their clock from it.
  std::uint64_t tick_ = 0;

 private:
  resource_cache::ResourceCache& cache() const { return run_.session->cache(); }

  RunContext& run_;
  loading::LoadedLevel& level_;
  loading::LoadingCard& card_;
};

// An attract row of this logical world starts from the last scene camera
// rather than from its recorded position.
constexpr std::uint8_t LAST_SCENE_CAMERA_WORLD = 11;

// The load's completion over the run. A network world switches the run's
// network parts on; the closing scene and an attract demo fill the scene slot.
class RunCompletionServices final : public LoadCompletionServices {
 public:
  explicit RunCompletionServices(RunContext& run) : run_(run) {}

  std::optional<LoadedWorld> loaded_world() const override { return newest_loaded_world(run_.session->cache()); }
  void set_opening_camera_eye(const SceneCameraProxy& eye) override { place_opening_eye(run_, eye); }
  void start_eye_after_load(const SceneCameraProxy& proxy) override { place_opening_eye(run_, proxy); }
  // The result is inverted compared with most calls here: an empty optional means success, and a
  // string is the error text. On failure the commands already held by the run stay as they were.
  std::optional<std::string> read_intro2_commands() override {
    auto commands = intro2_commands::Intro2Commands::from_cache(run_.session->cache().layers());
    if (!commands) return intro2_commands::debug_text(commands.error());
    run_.play.scene_commands = std::move(*commands);
    // The stored camera went with the former command list, so it is cleared along with the
    // replacement.
    run_.play.scene_commands_camera.reset();
    return std::nullopt;
  }
  // Takes the shell by value, steps it into its leaving state and only then parks it in the run,
  // so the parked shell is already one card step in.
  void prepare_handoff_shell(game_state::MenuShell shell) override {
    prepare_handoff(run_, shell);
    run_.play.handoff.shell = std::move(shell);
  }
  // Same step length as the hand-over, but with the opening command and without sound. The shell
  // stays with the caller and is changed in place.
  void prepare_opening_morph(game_state::MenuShell& shell) override {
    shell.card.post(game_state::OrvanCardCommand::StartOpening);
    shell.update_orvan_without_sound(HANDOFF_ADVANCE_US);
  }
  void play_first_world_sound() override { play_global_sound(FIRST_WORLD_SOUND); }
  std::expected<void, std::string> apply_intro2_type66_post_load_health(entity::Entity&) override { return {}; }
  void abandon_level() override {
    // The scheduler is emptied first, then the level record goes, and the cache layer last, so
    // that what works on the level is gone before the level's data.
    run_.play.scheduler.clear_after_manager_reset();
    run_.loading.world.loaded_level.reset();
    run_.session->cache().unload_level();
  }
  void enable_network_world(entity::EntityManager& live) override {
    // The gameplay part named later is dereferenced unchecked, so it must be in place before a
    // network world is enabled. The game pointer is handed on as a plain, non-owning pointer.
    qel_game::enable_network_world(live, {*run_.fx, run_.play.gameplay.later->static_damage(), run_.session->cache(),
                                          run_.network.cell_journal, run_.network.game.get()});
  }
  std::optional<std::array<std::uint8_t, 2>> player_hold(const entity::EntityManager& live) const override {
    const auto hold = entity::player_cargo_capacity(live);
    // A zero second value counts as having no hold, whatever the first one is.
    if (!hold || hold->second == 0) return std::nullopt;
    // Clamps instead of cutting off bits: 300 becomes 255, where a bare cast would give 44.
    const auto byte = [](std::uint32_t v) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 0xFF)); };
    return std::array<std::uint8_t, 2>{byte(hold->first), byte(hold->second)};
  }
  void set_player_hold_capacity(entity::EntityManager& live, std::uint8_t capacity) override {
    entity::set_player_cargo_capacity(live, capacity);
  }
  void build_closing_scene(const SceneCameraProxy& proxy) override {
    // The level's texts (none without a level record) are read once, as the scene is made.
    std::span<const std::string> lines;
    if (const resource_cache::CacheLayer* level = run_.session->cache().level_layer()) lines = level->level.strings;
    run_.play.scene_slot = closing_scene_slot(lines, proxy);
  }
  std::optional<std::array<std::uint16_t, 3>> attract_row_position() const override {
    // Empty for a load that is not an attract demo and for a row of world 11; in both cases the
    // terrain is never asked for. Other rows need the terrain to work out their position, so a
    // missing grid is fatal.
    if (!attract_row || attract_row->world == LAST_SCENE_CAMERA_WORLD) return std::nullopt;
    const qel_formats::terrain::TerrainGrid* terrain = run_.session->cache().level_terrain();
    if (terrain == nullptr) qel_core::fatal_stop("attract world terrain");
    return position_words(attract_row->player_position_raw(*terrain));
  }
  void install_attract_demo(const SceneCameraProxy& proxy) override {
    // Without a row the scene slot keeps what it holds.
    if (attract_row) run_.play.scene_slot = attract_demo_slot(*attract_row, proxy);
  }
  void set_cheat_flags(std::uint32_t mask) override { run_.play.gameplay.passes.input.cheat_flags = mask; }
  void clear_cheat_entry() override { run_.play.gameplay.passes.input.cheat_entry.clear(); }
  void play_global_sound(std::uint64_t sound) override {
    GlobalSoundRuntime runtime(run_.session->cache(), *run_.fx, run_.sound.get());
    runtime.play_global_sound(sound);
  }

  // The row of an attract demo's load.
  std::optional<attract_demo::AttractRow> attract_row;

 private:
  static constexpr std::uint64_t FIRST_WORLD_SOUND = 50;
  RunContext& run_;
};

class RunInstallation final : public loading::LevelInstallation {
 public:
  // A null pointer is allowed: each install then uses a new FamilyFreshLevelAdoptions of its own.
  // A given object is shared by all installs made through this installation, along with any state
  // it keeps.
  explicit RunInstallation(std::shared_ptr<FreshLevelAdoptions> fresh) : fresh_(std::move(fresh)) {}

  FrameEnd install(loading::LoadedLevel& level, loading::LoadingCard& card, RunContext& run, LoopValues& values,
                   FrameClock& clock) override {
    resource_cache::ResourceCache& cache = run.session->cache();
    LevelHandOff handoff;
    handoff.level = level.level;
    // The card's callbacks animate the run's card shell from here on.
    handoff.purpose = std::exchange(level.purpose, LoadingPurpose{LoadingPurpose::FreshStart{}});
    // Ownership of the entities leaves the level here. The services still hold a reference to the
    // level, but they use only its number and its other store tables.
    handoff.store = std::move(level.store.manager);
    handoff.restore = std::move(level.restore);
    if (level.placement) {
      // Health is narrowed to 16 bits, while attitude and raw position pass through as saved.
      // Without a saved placement the hand-off's field stays empty.
      handoff.placement = SavedPlacement{static_cast<std::uint16_t>(level.placement->health), level.placement->attitude,
                                         level.placement->position_raw};
    }
    handoff.carried_cargo = std::move(level.carried_cargo);
    handoff.trophy_state = static_cast<std::uint8_t>(run.loading.world.trophy.trophy_state);
    handoff.trophy_details = run.loading.world.trophy.trophy_details;
    if (level.store.terrain_snapshot) handoff.terrain_snapshot = std::move(level.store.terrain_snapshot->terrain);
    // Keeps the low 48 bits, the room of three 16-bit position words: 0x0007_0003_0002_0001
    // becomes 0x0003_0002_0001. An arrival of kind 0 leaves the position unset.
    if (level.arrival.kind != 0) handoff.arrival_position_raw = level.arrival.word & 0xFFFF'FFFF'FFFFu;
    handoff.planes = world_planes(cache);
    handoff.sky_colour = run.loading.world.sky;

    RunInstallServices services(run, level, card);
    services.tick_ = values.tick;
    PlayWorld& play = run.play;
    // Declared before the adoption and used only when no shared object was given. It has to live
    // as long as the adoption that is built over it.
    FamilyFreshLevelAdoptions family_fresh;
    SchedulerLevelAdoption adoption(play.scheduler, fresh_ ? *fresh_ : family_fresh);
    const RunPlayerCraftServices craft;
    const PlayerCameraContext context{
        play.start_overrides,    play.weapons,  false, cache, run.resources.projection, nullptr,
        run.play.chase_distance, *run.renderer, craft};
    const LevelInstallTargets targets{run.loading.entities,
                                      run.loading.world.loaded_level,
                                      run.state,
                                      play.census,
                                      play.player,
                                      play.notifications,
                                      values};
    // Taken out beforehand, since the hand-off is given up to install_level on the next line and
    // the completion still needs the number.
    const std::uint32_t level_id = handoff.level;
    auto installed = install_level(std::move(handoff), services, adoption, context, targets);
    // Two kinds of failure are kept apart. An error stops the program with its text, while the
    // Failed outcome just ends the frame and skips completion, leaving the scene slot as it was.
    if (!installed) qel_core::fatal_stop(installed.error());
    if (*installed == InstallOutcome::Failed) return FrameEnd::Normal;

    // A new world starts with an empty scene slot; a closing scene or an attract demo fills it again.
    play.scene_slot.reset();
    RunCompletionServices completion(run);
    if (const auto* attract = std::get_if<LoadingPurpose::AttractDemo>(&handoff.purpose.value)) {
      completion.attract_row = attract->row;
    }
    LoadCompletionInputs inputs{std::move(handoff.purpose), level_id, run.loading.entities, play.last_scene_camera};
    auto next = complete_load(std::move(inputs), completion, run.state);
    // An empty result means there is no loading frame left to finish, so the frame ends normally.
    if (!next) return FrameEnd::Normal;

    // The card is passed in, so the seams can wait for its final callback and advance it. Seams
    // made with a null card skip both.
    RunPlayingSeams seams(run, clock, &card);
    return finish_load_frame(std::move(*next), run.state, play.seams, seams, values);
  }

 private:
  std::shared_ptr<FreshLevelAdoptions> fresh_;
};

}  // namespace

// Runs the one adoption that belongs to the operation and returns its count, or an error. The
// births, families and beacon state are members, so they carry over between the operations of one
// level.
AdoptionStep FamilyFreshLevelAdoptions::adopt(AdoptionOperation operation, sched::SpecializedActorTaskScheduler& s,
                                              entity::EntityManager& store) {
  switch (operation) {
    case Op::FreshLevel1Type17FollowBeacons:
      return sched::adopt_fresh_level1_type17_follow_beacons(s, store, fresh_);
    case Op::LevelOneFactoryArrival:
      return sched::adopt_level_one_factory_arrival(s, store.entities());
    case Op::FreshLevel1Type47Scheduler: {
      auto adopted = sched::adopt_fresh_level1_type47_scheduler(s, store);
      // The scheduler's own error type is turned into its debug text here, because the step
      // carries a different error.
      if (!adopted) return std::unexpected(adopted.error().debug());
      return *adopted;
    }
    case Op::Intro2Type13SearchAttack:
      return sched::adopt_intro2_type13_search_attack(s, store, births_);
    case Op::Intro2Type47Guards:
      return sched::adopt_intro2_type47_guards(s, store, births_);
    case Op::Intro2Flyers:
      return sched::adopt_intro2_flyers(s, store.entities(), births_);
    case Op::Intro2Type8:
      // With the workers a level builds already walking their Wander or Go
      // To Job root (the opening's), which the frame's late adoption never
      // reaches there.
      return sched::adopt_intro2_type8(s, store, births_) + sched::adopt_live_type8_go_to_job(s, store);
    case Op::Intro2Type9:
      // This adoption's result is not counted: the step reports 0 whether or not any actor was
      // taken over. The next two cases do the same.
      sched::adopt_intro2_type9(s, store, births_, families_);
      return 0;
    case Op::NativeType123:
      sched::adopt_native_type123(s, store, births_);
      return 0;
    case Op::NativeType86:
      sched::adopt_native_type86(s, store, births_);
      return 0;
    default:
      return 0;  // the scheduler adopts the others itself
  }
}

// The parameters come as pitch, roll, yaw, but the basis wants yaw, pitch, roll. All three have
// the same type, so a mix-up would compile without complaint.
hover::HoverBasis RunPlayerCraftServices::retail_body_basis_q31(float pitch, float roll, float yaw) const {
  return hover::HoverBasis::from_angle_words(hover::heading_word_from_radians(yaw),
                                             hover::heading_word_from_radians(pitch),
                                             hover::heading_word_from_radians(roll));
}

std::optional<PlayerStatusTypePart> RunPlayerCraftServices::player_type_status(
    const resource_cache::ResourceCache& cache) const {
  // The status comes from the cache's global type record, not from a live entity, so it can be had
  // before any player exists. Without the record the result is empty.
  const auto* entry = cache.global_entity_type(entity::entity_type::PLAYER_CRAFT);
  if (entry == nullptr) return std::nullopt;
  return player_status_type_part(entity_collision_state::EntityTypeRuntimeMetadata::from_section12(*entry));
}

std::optional<LoadedWorld> newest_loaded_world(const resource_cache::ResourceCache& cache) {
  const auto* descriptor = newest_descriptor(cache);
  if (descriptor == nullptr) return std::nullopt;
  const auto settings = qel_formats::levels::draw_settings(*descriptor);
  return LoadedWorld{settings.draw_depth, settings.world_style};
}

void RunPlayingSeams::take_pending_card_shell() {
  if (!run_.play.pending_card_shell) return;
  game_state::MenuShell shell = std::move(*run_.play.pending_card_shell);
  // Moving out of an optional leaves it engaged, so without this reset the next call would take
  // the emptied shell as a new one.
  run_.play.pending_card_shell.reset();
  prepare_handoff(run_, shell);
  run_.loading.card_shell = std::move(shell);
}

std::optional<std::uint32_t> RunPlayingSeams::wait_for_card_callback() {
  // Without a card there is nothing to wait for, and the empty result comes back at once.
  if (card_ == nullptr) return std::nullopt;
  return card_->wait_for_final_callback();
}

void RunPlayingSeams::draw_last_card(std::uint32_t card_us, bool stage_hosts) {
  game_state::MenuShell* host = nullptr;
  // In the opening cinematic, with stage hosts wanted, only the stage's own shell may host. If the
  // stage has none, the run's card shell is not used as a substitute, because the else belongs to
  // the outer test.
  if (auto* opening = std::get_if<GameState::OpeningCinematic>(&run_.state.value); stage_hosts && opening != nullptr) {
    if (opening->stage.shell) host = &*opening->stage.shell;
  } else if (run_.loading.card_shell) {
    host = &*run_.loading.card_shell;
  }
  // Host and card are both advanced by the same time before the draw, so the picture shows them in
  // step. Without a card the draw gets tick 0.
  if (host != nullptr) advance_with_sound(run_, *host, card_us);
  std::uint64_t tick = 0;
  if (card_ != nullptr) {
    card_->advance_final(card_us);
    tick = card_->tick();
  }
  loading::draw_run_card(run_, host, tick);
}

std::optional<std::uint64_t> RunPlayingSeams::player_position_raw() const {
  const auto& store = run_.loading.entities;
  // Empty when there is no store, no player id, or an id that finds no entity, so callers can ask
  // before a network craft has joined.
  if (!store || !store->player_id) return std::nullopt;
  const entity::Entity* player = store->find_entity(*store->player_id);
  if (player == nullptr) return std::nullopt;
  return player->position_raw();
}

std::optional<LoadedWorld> RunPlayingSeams::last_loaded_world() const {
  return newest_loaded_world(run_.session->cache());
}

void RunPlayingSeams::start_eye_after_load(const SceneCameraProxy& proxy) {
  place_opening_eye(run_, proxy);
  // Beyond placing the eye, this starts the glide from the same position and heading, so both
  // begin at one point.
  run_.play.glide = {proxy.position, proxy.heading};
}

bool RunPlayingSeams::visit_glide(std::uint64_t player_position_raw, std::uint32_t frame_step_us) {
  const bool arrived = run_.play.glide.visit(player_position_raw, frame_step_us);
  // Read after the visit, so the eye's subject follows this frame's glide position. A raw value of
  // 0x0003_5678_1234 splits into subject_xy 0x56781234 and subject_z 3.
  const std::uint64_t eye = run_.play.glide.eye_raw();
  run_.play.opening_eye.subject_xy = static_cast<std::uint32_t>(eye);
  run_.play.opening_eye.subject_z = static_cast<std::uint16_t>(eye >> 32);
  return arrived;
}

void RunPlayingSeams::present_glide_frame() {
  // A drawing callback, when set, takes over the whole frame. Otherwise a plain black frame is
  // presented, so the display still moves on.
  if (draw_glide_) {
    draw_glide_();
    return;
  }
  run_.renderer->begin_scene(false);
  run_.renderer->clear(0.0f, 0.0f, 0.0f);
  run_.renderer->present();
}

void RunPlayingSeams::chase_from_glide_eye() {
  // The chase takes over the opening eye's springs and the camera looks from where the glide
  // ended, so the view carries on from there instead of jumping.
  run_.play.player.chase = run_.play.opening_eye.springs;
  run_.frontend_camera.look_from(run_.play.glide.eye);
}

void RunPlayingSeams::advance_glide_world(const LoopValues& values) {
  advance_opening_camera_eye(run_.session->cache(), run_.camera, run_.play.opening_eye, values.frame_step_us,
                             run_.play.chase_distance);
}

// The crash log's phase goes back to frames when the loading frame ends.
void RunPlayingSeams::close_load() { clock_.pump().rebase(); }

void RunPlayingSeams::clear_load_flags() {
  // Both holders must let go of their lease on the store; clearing one would leave the other in
  // force.
  run_.play.gameplay.store_lease.reset();
  run_.play.opening_reports.store_lease.reset();
}

void RunPlayingSeams::hold_key(std::int32_t key, bool pressed) {
  HeldKeys& held = run_.play.gameplay.passes.input.held_keys;
  if (pressed) {
    // The cast keeps the bits of the key code, so a negative code maps to a large one (-1 to
    // 0xFFFFFFFF). Press and release use the same cast and therefore meet on the same entry.
    held.insert(static_cast<std::uint32_t>(key));
  } else {
    held.erase(static_cast<std::uint32_t>(key));
  }
}

void RunPlayingSeams::release_held_input() { gameplay_input::release_held_input(run_.play.gameplay.passes.input); }

void RunPlayingSeams::resize(std::int32_t width, std::int32_t height) { resize_run_display(run_, width, height); }

void RunPlayingSeams::stop_sounds() {
  if (run_.sound) run_.sound->stop_all();
}

LastSceneCamera RunPlayingSeams::last_scene_camera() const { return run_.play.last_scene_camera; }

bool RunPlayingSeams::network_or_closing_scene() const {
  // An attract demo fills the same slot as the closing scene, so it gives true here as well.
  return run_.network.game != nullptr || run_.play.scene_slot.has_value();
}

std::optional<LastSceneCamera> RunPlayingSeams::take_closing_scene_camera() {
  // Empties the slot while reading it, so the camera can be taken once; a second call returns
  // nothing until a scene is installed again.
  auto slot = std::exchange(run_.play.scene_slot, std::nullopt);
  if (!slot) return std::nullopt;
  return scene_camera_record(*slot);
}

void RunPlayingSeams::set_opening_camera_eye(const SceneCameraProxy& eye) { place_opening_eye(run_, eye); }

game_state::MenuShell RunPlayingSeams::new_post_intro_shell() {
  return game_state::MenuShell::new_post_intro(menu_ctx(run_),
                                               std::make_unique<menu_engine::MenuEngine>(run_.menu_tree, 0));
}

// Passing null chooses new default adoptions for every install.
std::unique_ptr<loading::LevelInstallation> run_level_installation(std::shared_ptr<FreshLevelAdoptions> fresh) {
  return std::make_unique<RunInstallation>(std::move(fresh));
}

}  // namespace qel_game
