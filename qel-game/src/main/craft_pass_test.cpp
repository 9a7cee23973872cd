/*
 * Runs the craft pass over a small built world and checks what it leaves behind: the order of
 * service calls, the craft and entity state, notifications, particles, stderr lines and the
 * camera. World owns all the state and lends it to the pass by reference, so several runs on one
 * World behave like successive frames. Services records the calls and gives answers that a test
 * sets before the run. Most tests vary one such answer or one piece of state, often through a
 * table of cases with a fresh World for each row. Two tests compare or count flight trace lines,
 * and the last one calls the gate functions directly.
 */
#include "qel_game/main/craft_pass.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/process.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::craft_pass::craft_pass_test {
namespace {

using craft_surface_frame::HoverModel;
using craft_surface_frame::StaticContact;

constexpr std::uint32_t PLAYER = 7;
// Known and set so that both the resting and the static-contact gate open.
constexpr std::uint32_t GATE_BITS = 0x88019000;
// Sets bits 0x10000 and 0x8000. The other bits that GATE_BITS marks as known, such as 0x1000, are
// therefore known to be clear, which the gates need as much as the set ones. The gate table at the
// end of the file shows what happens when one of them changes.
constexpr std::uint32_t GATE_VALUE = 0x18000;

// The terrain phase answers neither of the water phase's tags; the water
// phase leaves the entry to the flight step's own response.
class TerrainContacts final : public player_surface_contact::PlayerSurfaceContactFrame {
 public:
  player_surface_contact::PlayerSurfaceContactResult dispatch(entity::EntityManager&,
                                                              player_surface_contact::ContactPhase phase,
                                                              const player_surface_contact::WaterEntryPoint&) override {
    if (phase == player_surface_contact::ContactPhase::Water) {
      return {.tag = player_surface_contact::PlayerSurfaceContactResult::LEFT_TO_FALLBACK};
    }
    // Differs from LEFT_TO_FALLBACK, so a terrain answer cannot be taken for the water phase's.
    return {.tag = 0};
  }
};

class NoRadial final : public terrain_ripple::PlayingWorldRadial {
 public:
  void apply_playing_world_radial(const terrain_ripple::RadialDamageWorld&, std::uint64_t,
                                  const radial_damage::RadialDamageTemplate&) override {}
};

// Notes every service call by name, in order, and answers as told.
class Services final : public CraftPassServices {
 public:
  mutable std::vector<std::string> calls;  // the const services note their calls too
  // The height shows up in the notes as "attitude 40" and, halved, as "contacts 20". A nonzero
  // contact word is needed for both contact gates to open.
  std::optional<HoverModel> model = HoverModel{.height_word = 40, .contact_word = 1};
  std::expected<std::int32_t, std::string> cargo = 0;
  StaticContact contact{.code = StaticContact::NoContact};
  // Empty lets the dying begin; a text makes the pass report it as blocked for that reason.
  std::optional<std::string> dying_block;
  bool smokes = true;
  craft_surface_frame::HardWaterCommit hard_water;
  craft_surface_frame::TerrainContactReport terrain_contact;
  craft_steering::MotionChannels channels;
  // Keeps the model last given to surface_contacts, so a test can tell a resting craft, whose
  // model is passed on, from one for which none is.
  std::optional<HoverModel> contact_model;

  std::optional<HoverModel> hover_model(std::uint16_t id) const override {
    // The id goes into the note but does not affect the answer, so a test sees which model was
    // asked for while controlling what comes back.
    note("hover_model " + std::to_string(id));
    return model;
  }
  std::expected<std::int32_t, std::string> attached_cargo_mass_state() override {
    note("cargo");
    return cargo;
  }
  void apply_hover_common_terrain_attitude(player::PlayerCraft&, entity::Entity&, std::int32_t, std::uint32_t,
                                           std::uint32_t, std::uint16_t height) override {
    note("attitude " + std::to_string(height));
  }
  player_surface_contact::PlayerSurfaceContactFrame& surface_contacts(const std::optional<HoverModel>& m,
                                                                      std::uint16_t half, std::uint16_t) override {
    contact_model = m;
    note("contacts " + std::to_string(half));
    return contacts_;
  }
  bool commit_surface_contacts(entity::EntityManager&) override {
    note("commit");
    return true;
  }
  craft_surface_frame::TerrainContactReport terrain_contact_report(
      const player_surface_contact::PlayerSurfaceContactResult&) const override {
    return terrain_contact;
  }
  craft_surface_frame::HardWaterCommit commit_player_hard_water_entry(
      const entity::PlayerHardWaterEntryPlan& entry) override {
    note("hard water " + std::to_string(entry.hard_flag));
    return hard_water;
  }
  std::optional<world_fx::PlayerSurfaceProbe> surface_effect_probe(
      const entity::PlayerSurfaceEffectRequest&) const override {
    note("surface effect");
    // A default probe rather than none, so the effect under the craft goes ahead and adds its
    // particles. Tests that count particles allow for this dust.
    return world_fx::PlayerSurfaceProbe{};
  }
  hover::HoverBasis retail_body_basis_q31(float, float, float) const override {
    // Called for the static contact and for the chase camera, so the number of these notes tells
    // which of the two happened. The angles are ignored and a fixed orientation is returned.
    note("body basis");
    return hover::HoverBasis::from_angle_words(0, 0, 0);
  }
  bool passive_player_smokes(std::int32_t) override {
    note("passive smokes");
    return smokes;
  }
  void advance_possession(const craft_surface_frame::PossessionAdvance& a) override {
    note(std::string("possession release ") + (a.release_request ? "1" : "0"));
  }
  StaticContact resolve_player_static_contact(const entity::Entity&, const hover::HoverBasis&, const HoverModel&,
                                              std::uint32_t) override {
    note("static contact");
    return contact;
  }
  std::optional<std::string> begin_player_dying(std::uint32_t) override {
    note("dying");
    return dying_block;
  }
  void apply_immediate_static_damage_outcome(const static_damage::StaticDamageOutcome& outcome) override {
    note("immediate " + static_damage::describe(outcome));
  }
  void apply_static_damage_actions(const static_damage::StaticNodeBatch& batch, std::uint64_t,
                                   std::uint8_t& sprite) override {
    // The cell is printed in decimal, so a program at 0x0201 is noted as 513. Writing 1 to the
    // sprite step lets a test see the value come out in the surface outcome.
    note("actions " + std::to_string(batch.cell));
    sprite = 1;
  }
  terrain_ripple::PlayingWorldRadial& playing_world_radial() override { return radial_; }
  std::pair<std::int32_t, std::int32_t> absolute_steering(const craft_steering::MotionChannels&, std::uint16_t,
                                                          std::uint16_t, bool) const override {
    note("absolute");
    return {0, 0};
  }
  craft_steering::MotionChannels motion_channels_from_frame(const HeldKeys&, const MotionInputRecord&,
                                                            std::uint32_t flags) override {
    // The flags word is noted as a number; the runs here leave sensitivity and both modes at zero,
    // which gives "channels 0".
    note("channels " + std::to_string(flags));
    return channels;
  }
  void apply_wheel_edge(std::int32_t wheel) override { note("wheel " + std::to_string(wheel)); }
  std::optional<std::uint32_t> player_emitter_angle_words(float, float, float, std::uint32_t) const override {
    note("emitter");
    // A fixed, easily recognised value: finding it in the pass state shows that the service's
    // answer was stored unchanged.
    return 0x12345678;
  }
  const chase_camera::ChaseCameraModelSource* chase_models() const override { return nullptr; }

 private:
  // Const because the const services call it too; the call list is mutable for the same reason.
  void note(std::string call) const { calls.push_back(std::move(call)); }
  TerrainContacts contacts_;
  NoRadial radial_;
};

// The members must exist before place_player fills them, which holds because the constructor's
// body runs after all of them are initialised. The cache, effects and static damage scheduler come
// from the base.
struct World : testkit::TerrainEffectsWorld {
  explicit World(std::int16_t sea_raw = 0) : TerrainEffectsWorld(10, sea_raw) { place_player(); }
  entity::EntityManager entities;
  gameplay_notifications::GameplayNotifications notifications;
  specialized_actor_task_production::SpecializedActorTaskScheduler tasks;
  // Far above 5000, where the low-hull warning starts, so that tests about other things see
  // neither its message nor its smoke.
  PlayerStatusRecord status{.type = {}, .hull = 30000};
  player::PlayerCraft craft;
  qel_render::camera::Camera camera;
  player_loss::PossessionCamera possession_camera;
  craft_surface_frame::PossessionState possession;
  CraftPassState state;
  chase_camera::ChaseCameraState chase;
  bool camera_reset_request = false;
  Services services;

  void place_player() {
    auto player = entity::Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
    // The pair is the value word followed by the word of known bits; with these two, a craft that
    // has a model with a contact word passes both gates.
    player.state_flags = {GATE_VALUE, GATE_BITS};
    player.position = {100.0f, 4.0f, 100.0f};
    entities.append_live_entity(player);
    entities.player_id = PLAYER;
    // The chase camera accepts the level as ground only if it has collision data, and an empty one
    // is enough for that check.
    testkit::change_cache_level(cache, [](level::LevelState& l) { l.collision.emplace(); });
  }
  // Looks the entity up by its constant id and not through player_id, so it must be in the
  // manager, which place_player sees to.
  entity::Entity& player() { return *entities.find_entity(PLAYER); }
  // Built anew for each run from references into this World, so the result must not outlive it.
  // Sound stays null here, which keeps the fan silent unless run_with supplies a manager.
  CraftPassWorld world() {
    return {.surface = {entities, cache, fx, notifications, scheduler, tasks, status, craft},
            .camera = camera,
            .possession_camera = possession_camera,
            .possession = possession,
            .chase = chase,
            .camera_reset_request = camera_reset_request};
  }
  // The wheel step 1 and default model 9 are there to be recognised in the notes as "wheel 1" and
  // "hover_model 9". Held keys stay null, so the pass uses its empty set.
  CraftPassOutcome run(std::uint32_t tick = 1000) {
    return run_with({.tick = tick, .frame_step_us = 20000, .wheel = 1, .default_player_model = 9});
  }
  CraftPassOutcome run_with(const CraftPassInputs& in, qel_render::sound::SoundManager* sound = nullptr) {
    CraftPassWorld w = world();
    // Set on the local copy, so the manager serves this one run and the next run starts silent
    // again.
    w.sound = sound;
    return run_player_craft_pass(state, w, in, services);
  }
};

// Compares the whole list of calls, so a missing, extra or moved call fails the test, and not just
// a wrong answer.
TEST(CraftPass, ServicesInFrameOrder) {
  World w;
  // The cell key holds x in its low byte and z in its high byte: 0x6564 is cell (0x64, 0x65), or
  // (100, 101), the same cell where the next line places an object.
  w.services.contact = {.code = 0, .position_raw = 0x1234, .static_kind = 0, .cell_key = 0x6564};
  w.place(0x64, 0x65, 4, 3);  // the object the contact struck
  // Two programs on the ground, each one batch this frame.
  w.scheduler.submit_fireball_ground_program(0x0201);
  // The expected list shows the programs acting in the order of their submission: 0x0201 as 513,
  // then 0x0403 as 1027.
  w.scheduler.submit_fireball_ground_program(0x0403);
  w.possession.ray_active = true;
  w.possession.release_request = true;
  const CraftPassOutcome out = w.run();
  EXPECT_EQ(out.code, craft_steering::SteeredHover);
  EXPECT_EQ(w.services.calls, (std::vector<std::string>{
                                  "wheel 1",
                                  "channels 0",
                                  "emitter",
                                  "hover_model 9",  // the static-contact gate, from the craft as steered
                                  "hover_model 9",  // the surface frame's own
                                  "cargo",
                                  "attitude 40",
                                  "contacts 20",
                                  "commit",
                                  "surface effect",  // the dust under the hovering craft
                                  "possession release 1",
                                  "body basis",  // the craft's orientation for the static contact
                                  "static contact",
                                  "immediate NoDamage { severity_raw: 0 }",
                                  "actions 513",
                                  "actions 1027",
                                  "body basis",  // the chase camera's
                              }));
  // The request was handed on once, as "possession release 1", and must then be gone so that the
  // next frame does not release again.
  EXPECT_FALSE(w.possession.release_request);
  EXPECT_EQ(w.state.emitter_angle_words, 0x12345678u);
  EXPECT_EQ(w.services.contact_model, w.services.model);  // resting: the model goes to the contacts
  EXPECT_EQ(w.player().position_raw(), 0x1234u);          // the contact put the craft back
  EXPECT_EQ(out.surface.full_frame_sprite_step, 1);
  // The chase camera has placed the render camera, which shows that the pass ran to its end.
  EXPECT_TRUE(w.camera.mirror);
}

TEST(CraftPass, WithoutThePlayerOnlyTheWorldPassesRun) {
  World w;
  // Clears just the id: the entity stays in the manager, but the pass finds its player through the
  // id and so has none.
  w.entities.player_id.reset();
  w.scheduler.submit_fireball_ground_program(0x0201);
  const CraftPassOutcome out = w.run();
  EXPECT_EQ(out.code, craft_steering::NoPlayerEntity);
  EXPECT_EQ(w.state.emitter_angle_words, std::nullopt);
  // The static damage programs still advance.
  EXPECT_EQ(w.services.calls,
            (std::vector<std::string>{"wheel 1", "channels 0", "cargo", "contacts 0", "commit", "actions 513"}));
}

TEST(CraftPass, ADeadCraftReadsNeutralControlsAndBeginsItsDying) {
  World w;
  // The shield of 77 is an odd value on purpose, easy to find again when the status has been
  // copied to the entity at the end of the test.
  w.status = {.type = {}, .hull = 0, .shield = 77, .dead = 1};
  w.services.channels.thrust = 0x10000;  // never asked for
  w.services.dying_block = "no wreck";
  w.craft.pitch = 0.5f;
  // With verbose output off, the captured text shows that the blocked dying is reported regardless
  // of that switch.
  qel_core::VERBOSE = false;
  testing::internal::CaptureStderr();
  const CraftPassOutcome out = w.run();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.code, craft_steering::NotSteeredDead);
  EXPECT_EQ(w.state.channels, craft_steering::MotionChannels{});
  // Proves that the thrust set above was not merely overwritten: the service that would have
  // returned it was not called.
  EXPECT_EQ(std::ranges::count(w.services.calls, "channels 0"), 0);
  EXPECT_EQ(std::ranges::count(w.services.calls, "attitude 40"), 0);  // no attitude for a dead craft
  EXPECT_EQ(std::ranges::count(w.services.calls, "dying"), 1);
  EXPECT_EQ(lines, "Player static physical death initialization blocked: no wreck\n");
  // The entity must carry the status record's shield and hull as known values; a matching number
  // that is still marked unknown would fail.
  EXPECT_EQ(w.player().shield_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(77));
  EXPECT_EQ(w.player().health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
}

TEST(CraftPass, ACargoErrorEndsTheStep) {
  World w;
  w.services.cargo = std::unexpected("hold lost");
  const CraftPassOutcome out = w.run();
  EXPECT_EQ(out.surface.end, craft_surface_frame::SurfaceFrameOutcome::End::CargoError);
  EXPECT_EQ(out.surface.error, "hold lost");
  // Nothing may run after the failed call: no contacts, no static damage actions and no camera
  // basis.
  EXPECT_EQ(w.services.calls.back(), "cargo");
}

TEST(CraftPass, GameplayNeedsALevelDescriptor) {
  World w;
  // The world comes with a descriptor, so the test has to remove it before the pass can miss it.
  testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.level_desc.reset(); });
  EXPECT_THROW(w.run(), qel_core::FatalStop);
}

TEST(CraftPass, ACraftWithoutAContactWordNeverMeetsStaticObjects) {
  World w;
  w.services.model = HoverModel{.height_word = 40, .contact_word = 0};
  // This contact would move the craft to 0x1234. It is set so that the position check below would
  // notice if the contact were used after all.
  w.services.contact = {.code = 0, .position_raw = 0x1234};
  const std::uint64_t before = w.player().position_raw();
  w.run();
  EXPECT_EQ(std::ranges::count(w.services.calls, "static contact"), 0);
  EXPECT_EQ(w.services.contact_model, std::nullopt);
  EXPECT_NE(w.player().position_raw(), 0x1234u);
  // The raw position packs x, y and z in 16 bits each from the bottom up. The mask drops bits
  // 16-31, because the height may change in the frame while x and z must not.
  EXPECT_EQ(before & 0xffff0000ffffu, w.player().position_raw() & 0xffff0000ffffu);  // no drive: x and z stay
}

TEST(CraftPass, TheStaticContactErrorIsReportedOncePerLevel) {
  World w;
  // The error text is what the single report line must repeat.
  w.services.contact = {.code = StaticContact::Error, .error = "kind table"};
  testing::internal::CaptureStderr();
  w.run();
  // The second run uses the same World, so the reported flag in the surface state carries over and
  // keeps the line from appearing again.
  w.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Static contact disabled by unresolved data: kind table\n");
  EXPECT_TRUE(w.state.surface.static_contact_error_reported);
}

TEST(CraftPass, PadsActOnceAndLeaveTheirTrace) {
  struct Case {
    std::uint8_t pad;
    std::uint64_t notification;  // 0: none
    std::uint64_t argument;
    std::uint64_t hint;  // 0: none
    bool sound;
    bool cleared;
    const char* line;
  };
  // Fuel, repair and shield pads that act clear their cell, though the shield pad makes no sound
  // and the repair pad gives just a hint. A full tank and a refused repair give only a message and
  // leave the cell alone.
  const Case kCases[] = {
      {StaticContact::FuelPad, 205, 276, 237, true, true, "Fuel: 10 -> 90 at cell (100, 101)\n"},
      {StaticContact::FuelFull, 220, 0, 0, false, false, "Fuel full: 90\n"},
      {StaticContact::RepairPad, 0, 0, 238, true, true, "Hull repair: 10 -> 90 at cell (100, 101)\n"},
      {StaticContact::RepairRefused, 221, 0, 0, false, false, "Hull repair rejected: 90\n"},
      {StaticContact::ShieldPad, 205, 272, 0, false, true, "Shield buffer: 10 -> 90 at cell (100, 101)\n"},
      {StaticContact::NoPad, 0, 0, 0, false, false, ""},
  };
  for (const Case& c : kCases) {
    World w;
    // Any nonzero value would do as a mark: it reads 0 afterwards if the pad was used up and is
    // still 5 if not.
    w.cell(100, 101)[1] = 5;
    w.services.contact = {.code = 1, .pad = c.pad, .before = 10, .after = 90, .cell_key = 0x6564};
    // The pad lines are printed in verbose mode only. The switch is global, so it is turned off
    // again before the checks, or later tests would print lines they do not expect.
    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    w.run();
    const std::string lines = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;
    // The pad is a static object too: the contact's damage 0 is weighed against it.
    EXPECT_EQ(lines, std::string(c.line) + "Static damage: cell (100, 101) NoDamage { severity_raw: 0 }\n") << int(c.pad);
    // Text 0 stands for an empty slot, so the same comparison covers the pads that give no
    // message.
    EXPECT_EQ(w.notifications.primary.text, c.notification) << int(c.pad);
    EXPECT_EQ(w.notifications.primary.argument, c.argument) << int(c.pad);
    EXPECT_EQ(w.notifications.secondary.text, c.hint) << int(c.pad);
    EXPECT_EQ(!w.fx.events.empty(), c.sound) << int(c.pad);
    EXPECT_EQ(w.cell(100, 101)[1], c.cleared ? 0 : 5) << int(c.pad);
  }
}

TEST(CraftPass, StaticContactsOfBurningKindsLeaveAPendingBurn) {
  struct Case {
    std::uint32_t kind;
    std::uint8_t flags;
    bool burns;
    std::uint16_t burn_flags;
    std::uint8_t value;
  };
  // In the burning rows, contact flag 0x10 turns into 0x100 and flag 0x08 into 0x001, so 0x18
  // gives 0x101. The last number differs by kind. The other three rows use kinds that leave no
  // burn, two of them with the same flags as a burning row.
  constexpr Case kCases[] = {
      {22, 0x18, true, 0x101, 1}, {26, 0x10, true, 0x100, 5}, {23, 0x00, true, 0, 2},
      {0, 0x18, false, 0, 0},     {21, 0x18, false, 0, 0},    {40, 0x18, false, 0, 0},
  };
  for (const Case& c : kCases) {
    World w;
    w.services.contact = {.code = 2, .static_kind = c.kind, .flags = c.flags, .cell_key = 0x0302};
    // An unusual tick, so that finding 4321 in the pending burn shows that it took the frame's
    // tick and not a default.
    w.run(4321);
    // A kind that does not burn must leave the whole record at its default, not just the set flag.
    const craft_surface_frame::PendingStaticBurn expected =
        c.burns ? craft_surface_frame::PendingStaticBurn{true, 4321, 0x0302, c.burn_flags, c.value}
                : craft_surface_frame::PendingStaticBurn{};
    EXPECT_EQ(w.state.surface.pending_burn, expected) << c.kind;
  }
}

TEST(CraftPass, ChangedTerrainAsksTheRendererToDropItsCache) {
  World w;
  w.cache.terrain_changed = true;
  // The first run reports the change and clears the mark in the cache, so the second run on the
  // same World has nothing to report.
  EXPECT_TRUE(w.run().surface.invalidate_terrain_cache);
  EXPECT_FALSE(w.cache.terrain_changed);
  EXPECT_FALSE(w.run().surface.invalidate_terrain_cache);
}

TEST(CraftPass, AVtolCraftOutOfFuelFallsBackToHover) {
  World w;
  w.craft.movement_style = player::VTOL;
  w.craft.fuel = 0;
  const CraftPassOutcome out = w.run();
  // The frame was still steered and flown as VTOL; the change to Hover comes after the surface
  // frame and takes effect for the next one.
  EXPECT_EQ(out.code, craft_steering::SteeredVtol);
  EXPECT_EQ(w.craft.movement_style, player::HOVER);
  // The notice about the fallback goes to the secondary slot.
  EXPECT_EQ(w.notifications.secondary.text, 236u);
}

TEST(CraftPass, TheIdleCraftSmokesWhileTheUserPossessesABody) {
  std::array<std::uint64_t, 2> particles{};
  // Runs the same frame with and without the service's consent. The bool serves as the index, so
  // particles[0] is the frame without smoke.
  for (const bool smokes : {false, true}) {
    World w;
    w.player().body_class = 1;  // bit 0 of its class word
    w.possession.possessing = true;
    w.services.smokes = smokes;
    w.run();
    EXPECT_EQ(std::ranges::count(w.services.calls, "passive smokes"), 1);
    particles[smokes] = w.fx.pool.live_count;
  }
  EXPECT_EQ(particles[1], particles[0] + 1);  // one puff; the rest is the craft's dust
}

// A craft over the sea, known to be above it, falling at `vy` raw units
// (per 2^20 µs) into it this frame.
World falling_into_the_sea(float vy) {
  World w(2000);
  w.install_radar(3, 4);
  entity::Entity& p = w.player();
  // Raw units are 1/256, so the craft starts at 2010, ten above the sea at 2000. At -3000 per 2^20
  // µs, a 20000 µs frame takes it down by about 57, well past the surface.
  p.position = {100.0f, 2010.0f / 256.0f, 100.0f};
  p.velocity = {0.0f, vy / 256.0f, 0.0f};
  // Bits 0x600000 are both marked known, with 0x400000 set and 0x200000 clear. That is how the
  // craft counts as known to be above the water when the frame begins.
  p.state_flags = {GATE_VALUE | 0x400000, GATE_BITS | 0x600000};
  w.status.dead = 1;  // no drive: the fall is the craft's own
  return w;
}

TEST(CraftPass, HardWaterEntries) {
  using craft_surface_frame::HardWaterCommit;
  using world_fx::splash_counter::ENTRIES;
  using world_fx::splash_counter::REJ;
  // Here `no_ring` is the expected REJ count and `owners` the number of tasks the scheduler holds
  // after the frame.
  struct Case {
    HardWaterCommit commit;
    bool registered_before;
    std::uint32_t no_ring;
    std::size_t owners;
    const char* line;
  };
  const entity::type60_exploding_ring_live::Type60ExplodingRingTaskLease ring{.actor = {.entity_id = 4242}};
  // Codes 1 and 3 count as an entry without a ring. A stopped commit is reported with its reason
  // and not counted as such. A ring is registered with the task scheduler; if its entity already
  // had a task, the new one replaces it, so there is still one owner, and a line says so.
  const Case kCases[] = {
      {{.code = 1}, false, 1, 0, ""},
      {{.code = 3}, false, 1, 0, ""},
      {{.code = HardWaterCommit::Stopped, .block = "order"},
       false,
       0,
       0,
       "Hard-water Type-60 player commit stopped before constructor order could complete: order\n"},
      {{.code = HardWaterCommit::Ring, .ring = ring}, false, 0, 1, ""},
      {{.code = HardWaterCommit::Ring, .ring = ring},
       true,
       0,
       1,
       "Hard-water Type-60 task for entity 4242 unexpectedly replaced existing scheduler custody\n"},
  };
  for (const Case& c : kCases) {
    World w = falling_into_the_sea(-3000.0f);
    w.services.hard_water = c.commit;
    if (c.registered_before) {
      // Puts the same lease in custody beforehand, which is what makes the pass's own registration
      // a replacement.
      ASSERT_TRUE(w.tasks.register_type60_exploding_ring(ring));
    }
    testing::internal::CaptureStderr();
    w.run();
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::ranges::count(w.services.calls, "hard water 1"), 1) << int(c.commit.code);  // severe
    // One entry is counted in each case, whatever the commit answered.
    EXPECT_EQ(w.fx.splash_counters[ENTRIES], 1u);
    EXPECT_EQ(w.fx.splash_counters[REJ], c.no_ring) << int(c.commit.code);
    EXPECT_EQ(w.tasks.owners.size(), c.owners) << int(c.commit.code);
    EXPECT_EQ(lines, c.line);
  }
}

TEST(CraftPass, ASoftEntryBurstsTheWater) {
  constexpr std::size_t WATER_SELECTOR_AT = 0xa8;  // in the level descriptor's header
  struct Case {
    float vy;
    std::uint8_t selector;  // 7: the level's water gives no response
    bool burst;
  };
  // The rising craft must stay first: it makes no splash, and its particle count becomes the
  // baseline for the other two rows.
  constexpr Case kCases[] = {{500.0f, 0, false}, {-500.0f, 0, true}, {-500.0f, 7, false}};
  std::optional<std::uint64_t> quiet;
  for (const Case& c : kCases) {
    World w = falling_into_the_sea(c.vy);
    testkit::change_cache_level(w.cache,
                                [&](level::LevelState& l) { l.level_desc->header[WATER_SELECTOR_AT] = c.selector; });
    w.run();
    // The slower fall is not severe, so the hard-water service must be left out even where the
    // water does burst.
    EXPECT_EQ(std::ranges::count_if(w.services.calls, [](const auto& call) { return call.starts_with("hard water"); }),
              0);
    if (!quiet) quiet = w.fx.pool.live_count;
    // More particles than in the quiet frame mean a burst. The first row compares its count with
    // itself and so expects no difference.
    EXPECT_EQ(w.fx.pool.live_count > *quiet, c.burst) << c.vy << " " << int(c.selector);
  }
}

// Hover frames, then a press of Tab's worth of VTOL: one trace line for each
// frame whose VTOL flight step ran, counted from 0.
std::string trace_of_a_flight(const std::filesystem::path& path) {
  World w;
  // Enough fuel to stay in VTOL, since a craft at 0 would fall back to Hover after its first VTOL
  // frame.
  w.craft.fuel = 50000;
  w.services.channels = {.vertical_input = 900, .thrust = 0x10000, .steering_words = {300, 0}};
  probe::VtolTrace trace{*BufferedFile::create(path, 4096)};
  // Two keys, so that their order in the trace matters: a set promises none, and the pass sorts
  // them before writing.
  const HeldKeys held = {key::TAB, key::RETURN};
  for (std::uint32_t frame = 0; frame < 8; ++frame) {
    // Frames 3 to 7 fly as VTOL, which makes five trace lines out of eight frames.
    if (frame == 3) w.craft.movement_style = player::VTOL;
    const CraftPassOutcome out = w.run_with({.tick = 1000 + frame,
                                             .frame_step_us = 20000,
                                             .held_keys = &held,
                                             .self_righting = 4,
                                             .default_player_model = 9,
                                             .trace = &trace,
                                             .level = 13});
    EXPECT_EQ(out.surface.end, craft_surface_frame::SurfaceFrameOutcome::End::No);
  }
  // The text is read back while the trace is still open, so whatever its 4096-byte buffer holds
  // must reach the file first.
  EXPECT_TRUE(trace.file->flush());
  return testkit::read_text(path);
}

TEST(CraftPass, TheFlightTraceHasALineForEveryVtolFrame) {
  testkit::TempDir dir;
  const std::string first = trace_of_a_flight(dir / "a.jsonl");
  std::istringstream lines(first);
  std::string line;
  std::uint64_t sequence = 0;
  while (std::getline(lines, line)) {
    const auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json.at("record_type"), "port_vtol_frame");
    // Compares and then counts up, so the lines must be numbered 0, 1, 2 and so on without a gap,
    // and the final value is the number of lines.
    EXPECT_EQ(json.at("sequence"), sequence++);
  }
  EXPECT_EQ(sequence, 5u);
  // A second flight from a fresh World must write the same text to the letter, so nothing that
  // varies from run to run may enter the trace.
  EXPECT_EQ(trace_of_a_flight(dir / "b.jsonl"), first);
}

TEST(CraftPass, TheNeutralServicesFlyTheCraftQuietly) {
  testkit::TempDir dir;
  World w;
  w.craft.fuel = 50000;
  NeutralCraftPassServices neutral;
  probe::VtolTrace trace{*BufferedFile::create(dir / "t.jsonl", 4096)};
  testing::internal::CaptureStderr();
  for (std::uint32_t frame = 0; frame < 6; ++frame) {
    // Two hover frames, then four VTOL frames, which is why the trace sequence ends at 4.
    if (frame == 2) w.craft.movement_style = player::VTOL;
    CraftPassWorld world = w.world();
    // Called directly because World's own run would use the recording services.
    const CraftPassOutcome out =
        run_player_craft_pass(w.state, world, {.tick = frame, .frame_step_us = 20000, .trace = &trace}, neutral);
    EXPECT_EQ(out.code, frame < 2 ? craft_steering::SteeredHover : craft_steering::SteeredVtol);
    EXPECT_EQ(out.surface.end, craft_surface_frame::SurfaceFrameOutcome::End::No);
  }
  // Quiet means no line at all on stderr over the six frames, in hover and in VTOL.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(trace.sequence, 4u);
  EXPECT_EQ(w.state.emitter_angle_words, std::nullopt);  // the weapon computes its own
  EXPECT_TRUE(w.camera.mirror);                          // the chase camera followed
}

TEST(CraftPass, TheFanSoundsWhileTheCraftLivesAndTheWorldIsHeard) {
  testkit::AnimSoundWriter writer;
  // Fills all 48 slots with the same short sample, so the test does not depend on which of them
  // the fan plays.
  for (int slot = 0; slot < 48; ++slot) writer.sample(testkit::pcm16(std::vector<std::int16_t>(64, 1)));
  const auto table = writer.table();
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
  struct Case {
    bool dead, muted, sounds;
  };
  // One row per condition: the fan sounds with neither, and being dead or having the world muted
  // is enough to silence it.
  constexpr Case kCases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : kCases) {
    auto manager = qel_render::sound::SoundManager::from_tables(tables, 1.0f, qel_render::sound::SoundOutput::Pulled);
    ASSERT_TRUE(manager);
    World w;
    w.status.dead = c.dead ? 1 : 0;
    // Just two units above the craft at y 4, so distance does not decide whether the fan is heard.
    // The fan reads this position before the chase camera moves it.
    w.camera.position = {100.0f, 6.0f, 100.0f};
    w.run_with({.frame_step_us = 20000, .world_audio_muted = c.muted, .default_player_model = 9}, manager->get());
    // The fan has two voices, and they must start or stay off together.
    EXPECT_EQ(w.state.fan.voice_a.has_value(), c.sounds) << c.dead << c.muted;
    EXPECT_EQ(w.state.fan.voice_b.has_value(), c.sounds) << c.dead << c.muted;
  }
}

TEST(CraftPass, ALowHullWarnsAndSmokes) {
  std::array<std::uint64_t, 2> particles{};
  // The two hulls lie on either side of the limit: 5001 is still fine, while 5000 already warns.
  for (const std::int32_t hull : {5001, 5000}) {
    World w;
    w.status.hull = hull;
    w.run();
    const bool warned = hull == 5000;
    EXPECT_EQ(w.notifications.primary.text, warned ? 223u : 0u);
    // The tick kept is the frame's own, 1000 by default in run.
    EXPECT_EQ(w.state.surface.warnings.last_hull_tick, warned ? std::optional<std::uint32_t>(1000) : std::nullopt);
    particles[warned] = w.fx.pool.live_count;
  }
  // Both frames raise the same dust, so the one extra particle is the smoke of the damaged craft.
  EXPECT_EQ(particles[1], particles[0] + 1);
}

TEST(CraftPass, VerboseTerrainContactLines) {
  struct Case {
    std::uint8_t kind;
    const char* line;
  };
  // Kinds 0, 6 and 11 print the impact, kind 8 prints the error text in its place, and kinds 7, 9
  // and 10 print nothing, although the report carries the same numbers and text in each row.
  constexpr Case kCases[] = {
      {0, "Hull: terrain impact 300 damage 12 health 30000\n"},
      {6, "Hull: terrain impact 300 damage 12 health 30000\n"},
      {7, ""},
      {8, "Terrain contact unresolved: no cell\n"},
      {9, ""},
      {10, ""},
      {11, "Hull: terrain impact 300 damage 12 health 30000\n"},
  };
  for (const Case& c : kCases) {
    World w;
    w.services.terrain_contact = {.kind = c.kind, .impact = 300, .damage = 12, .error = "no cell"};
    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    w.run();
    const std::string lines = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;
    EXPECT_EQ(lines, c.line) << int(c.kind);
  }
}

TEST(CraftPass, AStaticDamageHitIsSubmittedAndReported) {
  World w;
  w.services.contact = {.code = 0, .damage = 7000, .cell_key = 0x0302};
  // Kind 3: 1000 of the contact's 7000 pass its threshold, below its 4000 hit points.
  w.place(2, 3, 4, 3);
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  w.run();
  const std::string lines = testing::internal::GetCapturedStderr();
  qel_core::VERBOSE = false;
  // The severity is 7000 less what the threshold holds back, leaving 1000. The roll of 41623 lies
  // above the cutoff of 16383, so the hit is rejected by chance. The fixed numbers also require
  // the roll to be the same in each test run.
  EXPECT_EQ(lines,
            "Hull: static kind 0 impact 0 damage 7000 health 30000\nStatic damage: cell (2, 3) ChanceRejected { "
            "severity_raw: 1000, sample: Some(StaticDamageChanceSample { cutoff: 16383, roll: 41623 }) }\n");
  ASSERT_TRUE(w.state.surface.pending_hit);
  EXPECT_EQ(w.state.surface.pending_hit->target.cell, 0x0302);
  EXPECT_EQ(w.state.surface.pending_hit->target.state.kind_index, 3u);
  // The pending hit keeps the contact's full damage, not the 1000 left after the threshold, and it
  // is submitted even though the chance roll rejected it.
  EXPECT_EQ(w.state.surface.pending_hit->damage, 7000);
}

TEST(CraftPass, TheChaseCameraFollowsAPossessedBody) {
  constexpr std::uint32_t BODY = 30;
  for (const bool possessed : {false, true}) {
    World w;
    auto body = entity::Entity::unresolved_port_entity(BODY, 5, 9, 9);
    body.position = {30.0f, 4.0f, 30.0f};
    // The camera follows a possessed body only if it carries its own basis; without this the pass
    // would fall back to the craft in both rounds.
    body.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    w.entities.append_live_entity(body);
    w.possession_camera = {.set = possessed, .body_id = BODY};
    w.run();
    const float followed_x = possessed ? 30.0f : 100.0f;
    // The two subjects are 70 apart, so a tolerance of 20 leaves room for the camera's distance
    // without letting one pass for the other.
    EXPECT_NEAR(w.camera.position[0], followed_x, 20.0f) << possessed;
    EXPECT_NEAR(w.camera.position[2], followed_x, 20.0f) << possessed;
    // The craft's basis: once for the static contact, once more when the camera follows the craft.
    EXPECT_EQ(std::ranges::count(w.services.calls, "body basis"), possessed ? 1 : 2);
  }
}

// A hovering craft drives toward its propulsion's speed only while a thrust
// key is held, and the way the key says; left alone it does not creep off.
TEST(CraftPass, AHoveringCraftIsDrivenByItsPropulsionWhileThrustIsHeld) {
  struct Case {
    std::int32_t thrust;  // the thrust channel: forward, reverse or none
    bool propelled;
    int forward;  // the sign of the craft's x speed after the frame (it faces +x)
  };
  // Propulsion without thrust and thrust without propulsion both leave the craft still; it takes
  // the two together to move it, and the sign of the thrust gives the direction.
  constexpr Case kCases[] = {
      {0, true, 0}, {0x10000, true, 1}, {-0x10000, true, -1}, {0x10000, false, 0}, {0, false, 0},
  };
  for (const Case& c : kCases) {
    World w;
    w.services.model = std::nullopt;  // no contacts: the drive alone moves the craft
    w.entities.hover_config.acceleration_raw = 1400;
    w.entities.hover_config.overspeed_correction_raw = -300;
    w.services.channels.thrust = c.thrust;
    if (c.propelled) {
      w.player().propulsion_runtime =
          entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{
              .target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(4000),
              .direction_multiplier = 1.0f,
              .drive_scale_percent = 100});
    }
    w.run();
    // The low 16 bits are the x speed as a signed word, and the cast restores the sign: 0xfff6
    // reads as -10.
    const auto vx = static_cast<std::int16_t>(w.player().velocity_raw() & 0xffff);
    // Reduces the speed to -1, 0 or 1, so the test asks for the direction and not for an exact
    // value.
    EXPECT_EQ((vx > 0) - (vx < 0), c.forward) << c.thrust << " " << c.propelled << " vx " << vx;
    EXPECT_EQ(static_cast<std::int16_t>(w.player().velocity_raw() >> 32), 0) << "no drive sideways";
  }
}

TEST(CraftSurfaceFrameGates, RestingAndStaticContact) {
  using craft_surface_frame::ContactGateWords;
  struct Case {
    std::optional<HoverModel> model;
    ContactGateWords words;
    bool resting;
    bool static_contact;
  };
  const HoverModel m{.height_word = 1, .contact_word = 1};
  // The words are the flag values, the known bits and two further words that must both be 0.
  // Clearing 0x10000 ends the resting but keeps the static contact open. Setting 0x1000, or no
  // longer knowing 0x80000000, closes both gates, as does a missing model or one with a contact
  // word of 0.
  const Case kCases[] = {
      {m, {0x18000, 0x88019000, 0, 0}, true, true},
      {m, {0x08000, 0x88019000, 0, 0}, false, true},
      {m, {0x08000, 0x88009000, 0, 0}, false, true},   // resting needs bit 0x10000 known
      {m, {0x18000, 0x88019000, 1, 0}, false, false},  // nothing may re-seat the body
      {m, {0x18000, 0x88019000, 0, 1}, false, false},  // counted in contact
      {m, {0x18000 | 0x1000, 0x88019000, 0, 0}, false, false},
      {m, {0x18000, 0x08019000, 0, 0}, false, false},
      {HoverModel{.height_word = 1, .contact_word = 0}, {0x18000, 0x88019000, 0, 0}, false, false},
      {std::nullopt, {0x18000, 0x88019000, 0, 0}, false, false},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    EXPECT_EQ(craft_surface_frame::craft_resting(c.model, c.words), c.resting) << i;
    EXPECT_EQ(craft_surface_frame::static_contact_gate(c.model, c.words), c.static_contact) << i;
  }
}

}  // namespace
}  // namespace qel_game::craft_pass::craft_pass_test
