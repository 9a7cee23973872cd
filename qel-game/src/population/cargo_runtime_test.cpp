/*
 * Runs the player's cargo beam against scripted cargo operations and checks its answer, the calls
 * it makes and the state it leaves in the entity manager. A signed millisecond timer selects the
 * work: positive collects, negative drops, 0 rests. Level builds a small world, and its beam()
 * sets the timer and runs one frame. The runtime gets a FakeCargo from a factory, and that object
 * logs into the CargoScript owned by Level, so the log can be read after the frame. Other tests
 * call the timer, drop point, basis and text functions directly.
 */
#include "qel_game/population/cargo_runtime.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_core/fatal.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::cargo_runtime::cargo_runtime_test {
namespace {

namespace out = beam_outcome;
using sub_j_attachment::SubJAttachmentRuntime;

constexpr std::uint32_t PLAYER = 1;
// One raw step in world units: 128.0 is raw 0x8000 and 4.0 is raw 1024. As a power of two it keeps
// these float sums exact, so edge cases can differ by a single step.
constexpr float RAW = 1.0f / 256.0f;

// What the cargo operations are told to answer, and what they were asked.
struct CargoScript {
  // When set, attach_to_player returns this before it touches the hold or the cargo.
  std::optional<PlayerCargoAttachmentError> attach_error;
  bool spawn_fails = false;
  bool release_refused = false;
  // The drop has already committed the release when prepare_attach is asked, so this refusal ends
  // in a FatalStop rather than an outcome.
  bool attach_refused = false;
  std::uint32_t next_materialiser = 500;
  // One text per operation, in call order and with its arguments. A call is logged before it is
  // refused, so refused calls show up too.
  std::vector<std::string> calls;
  std::vector<CargoCallbackScope> scopes;
};

// Answers from a CargoScript. Release and attach come in two halves: prepare may refuse and
// changes nothing, commit makes the change and has no way to refuse, so a refusal leaves the cargo
// as it was.
class FakeCargo {
 public:
  using ReleasePlan = std::uint32_t;                           // the cargo
  using AttachPlan = std::pair<std::uint32_t, std::uint32_t>;  // cargo, carrier

  // The script is held by reference and must outlive this object; the scope is copied into it for
  // later checks.
  FakeCargo(CargoScript& script, const CargoCallbackScope& scope) : script_(script) { script.scopes.push_back(scope); }

  // Sets both sides of the relation: the id in the craft's hold and the carrier on the cargo. The
  // craft must exist and have a known hold, as both are dereferenced directly.
  std::expected<void, PlayerCargoAttachmentError> attach_to_player(EntityManager& m, std::uint32_t id) {
    script_.calls.push_back(fmt::format("attach_to_player {}", id));
    if (script_.attach_error) {
      notices_.push_back({id, "holds on"});
      return std::unexpected(*script_.attach_error);
    }
    (*m.find_entity(PLAYER)->sub_j_runtime.known_value())->append(id);
    m.find_entity(id)->carrier_id = PLAYER;
    return {};
  }
  // The point is only logged and the new entity is not moved there, so a materialiser position
  // seen by a test was set by the runtime.
  std::optional<MaterialiserRecord> spawn_materialiser(EntityManager& m, std::uint32_t cargo, std::uint64_t point,
                                                       const qel_formats::terrain::TerrainGrid&) {
    script_.calls.push_back(fmt::format("spawn_materialiser {} {:#x}", cargo, point));
    if (script_.spawn_fails) return std::nullopt;
    const std::uint32_t id = script_.next_materialiser++;
    m.append_live_entity(Entity::unresolved_port_entity(id, 5, 93, 93));
    return MaterialiserRecord{id};
  }
  std::optional<ReleasePlan> prepare_release(EntityManager&, std::uint32_t cargo, std::uint32_t carrier,
                                             std::uint64_t word) {
    script_.calls.push_back(fmt::format("prepare_release {} {} {}", cargo, carrier, word));
    if (script_.release_refused) {
      notices_.push_back({cargo, "busy"});
      return std::nullopt;
    }
    return cargo;
  }
  // Clears the carrier only. Taking the id off the hold's list is left to the runtime.
  void commit_release(EntityManager& m, ReleasePlan cargo) {
    script_.calls.push_back(fmt::format("commit_release {}", cargo));
    m.find_entity(cargo)->carrier_id.reset();
  }
  std::optional<AttachPlan> prepare_attach(EntityManager&, std::uint32_t cargo, std::uint32_t carrier) {
    script_.calls.push_back(fmt::format("prepare_attach {} {}", cargo, carrier));
    if (script_.attach_refused) return std::nullopt;
    return AttachPlan{cargo, carrier};
  }
  void commit_attach(EntityManager& m, const AttachPlan& plan) {
    script_.calls.push_back(fmt::format("commit_attach {} {}", plan.first, plan.second));
    m.find_entity(plan.first)->carrier_id = plan.second;
  }
  // Hands the notices over by move, which leaves the list empty.
  std::vector<CargoNotice> take_notices() { return std::move(notices_); }
  void note(std::uint32_t cargo, std::string text) { notices_.push_back({cargo, std::move(text)}); }

 private:
  CargoScript& script_;
  std::vector<CargoNotice> notices_;
};
// If the concept changes so that FakeCargo no longer meets it, the build stops here.
static_assert(CargoRelationCallbacks<FakeCargo>);

struct Level {
  ResourceCache cache{{}};
  EntityManager m;
  CargoScript script;
  player::PlayerCraft craft;

  // Without terrain no level layer is appended to the cache, which is how the test reaches
  // DropContextMissing.
  explicit Level(bool with_terrain = true) {
    if (with_terrain) {
      level::LevelState level;
      level.terrain = testkit::terrain_grid(testkit::flat_terrain(2, -4096));  // ground at 64
      cache.append_level(std::move(level));
    }
    cache.terrain_radar.emplace();
    // A marker: the radar is out of the cache during a frame, and reading 42 afterwards shows that
    // it was put back.
    cache.terrain_radar->generation = 42;
    Entity craft_entity = Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
    craft_entity.capability_flags = 0x1;
    craft_entity.position = {128.0f, 4.0f, 128.0f};  // 1024 raw up, 960 above the ground
    SubJAttachmentRuntime hold;
    hold.capacity = 3;
    craft_entity.sub_j_runtime = RetailOptional<SubJAttachmentRuntime>::known(hold);
    m.append_live_entity(craft_entity);
    m.player_id = PLAYER;
  }

  // Offsets are raw steps from the craft, so the defaults put the person exactly at its position.
  // The returned reference is to the stored entity, not to the local copy, so changes made through
  // it are seen by the beam.
  Entity& person(std::uint32_t id, std::int32_t dx = 0, std::int32_t dy = 0, std::int32_t dz = 0) {
    Entity e = Entity::unresolved_port_entity(id, 5, 9, 9);
    // Without this capability a person is not a candidate, as CollectSkipsWhatCannotBeTaken shows.
    e.capability_flags = 0x1000;
    e.position = {128.0f + dx * RAW, 4.0f + dy * RAW, 128.0f + dz * RAW};
    m.append_live_entity(e);
    return *m.find_entity(id);
  }
  SubJAttachmentRuntime& hold() { return **m.find_entity(PLAYER)->sub_j_runtime.known_value(); }
  // Cargo the craft already holds.
  Entity& held(std::uint32_t id) {
    Entity& e = person(id);
    // Carrier and hold entry have to agree: a drop discards an entry whose cargo has no carrier.
    e.carrier_id = PLAYER;
    hold().ids.push_back(id);
    return e;
  }

  // The default frame is 100 ms, longer than the 80 ms countdown, so beam(80) and beam(-80) fire
  // within this one frame whether beam_commands is on or off.
  PlayerCargoFrameOutcome beam(std::int8_t timer, std::uint32_t frame_micros = 100000, bool beam_commands = false) {
    m.beam_timer_ms = timer;
    return run_player_cargo_beam(cache, m, {craft, frame_micros, beam_commands, 7},
                                 [this](const CargoCallbackScope& scope) { return FakeCargo(script, scope); });
  }
};

// The flag decides the boundary: with beam_commands a frame equal to the time left fires, without
// it the frame must be longer. The starts 127 and -128 are the ends of the eight-bit range.
TEST(BeamTimer, CountsDownByWholeMilliseconds) {
  struct Case {
    std::int8_t start;
    // Only whole milliseconds count and the rest is not carried over: 16999 is taken as 16, so 80
    // goes 64, 48, 32, 16, 0. Carried remainders would make 84 ms by the fifth frame and fire.
    std::uint32_t frame_micros;
    bool beam_commands;
    int fires_on_frame;  // 0: never within six frames
  };
  // From 80 with 16 ms frames the timer reaches exactly 0 on the fifth frame:
  // no beam without the fix. With 17 ms: 80, 63, 46, 29, 12, then 17 > 12.
  const Case cases[] = {{80, 16999, false, 0},  {80, 16000, true, 5},    {80, 17000, false, 5},
                        {80, 17000, true, 5},   {-80, 16000, false, 0},  {-80, 16000, true, 5},
                        {-80, 17000, false, 5}, {127, 128000, false, 1}, {-128, 200000, false, 1},
                        // One frame as long as the countdown: only the fix beams; a
                        // millisecond longer beams either way.
                        {80, 80000, false, 0},  {80, 80000, true, 1},    {80, 81000, false, 1},
                        {80, 81000, true, 1},   {-80, 80000, false, 0},  {-80, 80000, true, 1}};
  for (const Case c : cases) {
    std::int8_t timer = c.start;
    int fired = 0;
    std::vector<int> seen;
    // The sixth frame shows that a timer which reached 0 on the fifth stays at rest instead of
    // firing late.
    for (int frame = 1; frame <= 6 && fired == 0; ++frame) {
      const BeamTimerStep step = count_down_beam_timer(timer, c.frame_micros, c.beam_commands);
      if (step == BeamTimerStep::Collect || step == BeamTimerStep::Drop) {
        fired = frame;
        // The direction comes from the sign at the start, since the timer itself has been counted
        // down by now.
        EXPECT_EQ(step, c.start > 0 ? BeamTimerStep::Collect : BeamTimerStep::Drop);
      }
      seen.push_back(timer);
    }
    EXPECT_EQ(fired, c.fires_on_frame) << int{c.start} << " " << c.frame_micros << " " << c.beam_commands;
    if (c.fires_on_frame == 0) {
      EXPECT_EQ(seen[4], 0);  // counted down to 0 without a beam
    }
  }
  // The boundary rule does not apply to a timer already at 0: even with beam_commands on, it stays
  // idle.
  std::int8_t idle = 0;
  EXPECT_EQ(count_down_beam_timer(idle, 100000, true), BeamTimerStep::Idle);
  EXPECT_EQ(idle, 0);
}

// Pressing the direction already under way does not restart the countdown, so 12 stays 12 on
// collect. Pressing the other way only cancels to 0; arming the opposite beam takes another press.
TEST(BeamTimer, TheControlsArmAndCancel) {
  struct Case {
    std::int8_t before, after_collect, after_drop;
  };
  for (const Case c : {Case{0, 80, -80}, Case{80, 80, 0}, Case{-30, 0, -30}, Case{12, 12, 0}}) {
    std::int8_t t = c.before;
    player::press_collect(t);
    EXPECT_EQ(t, c.after_collect) << int{c.before};
    t = c.before;
    player::press_drop(t);
    EXPECT_EQ(t, c.after_drop) << int{c.before};
  }
}

TEST(CargoBeam, AnIdleTimerDoesNothingWithTheRadarDetached) {
  Level level;
  level.person(10);
  const PlayerCargoFrameOutcome result = level.beam(0);
  EXPECT_FALSE(result.outcome);
  EXPECT_TRUE(result.notices.empty());
  EXPECT_TRUE(level.script.calls.empty());
  // The factory is called even on an idle frame, so there is one scope although no operation ran.
  ASSERT_EQ(level.script.scopes.size(), 1u);
  const CargoCallbackScope& scope = level.script.scopes[0];
  EXPECT_EQ(scope.tick, 7u);
  // Compares addresses: the scope points at the cache's own terrain, not at a copy.
  EXPECT_EQ(scope.terrain, &*level.cache.level_layer()->level.terrain);
  EXPECT_EQ(level.cache.terrain_radar->generation, 42u);  // back in the cache afterwards
}

// Sideways and vertical reach are limited separately. In the vertical case id 11 stands 5 aside,
// because somebody exactly below loses to another person in reach.
TEST(CargoBeam, CollectTakesTheNearestCandidate) {
  struct Case {
    const char* what;
    // People are added in list order, which settles ties: (30, 40) and (-50, 0) are both 50 away,
    // so id 10 is taken.
    std::vector<std::array<std::int32_t, 4>> people;  // id, dx, dy, dz
    std::optional<std::uint32_t> taken;
  };
  const Case cases[] = {
      {"1023 sideways is in reach, 1024 not", {{10, 1024, 0, 0}, {11, 0, 0, 1023}}, 11},
      {"2047 up or down is in reach, 2048 not", {{10, 0, 2048, 0}, {11, 5, -2047, 0}}, 11},
      {"equal distances keep the earlier", {{10, 30, 0, 40}, {11, -50, 0, 0}}, 10},
      {"the nearer wins", {{10, 300, 0, 0}, {11, 0, 0, 200}}, 11},
      {"one straight below gives way to the next in reach", {{10, 0, -500, 0}, {11, 900, 0, 0}}, 11},
      {"nobody in reach", {{10, 0, 0, 2000}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Level level;
    for (const auto& [id, dx, dy, dz] : c.people) level.person(static_cast<std::uint32_t>(id), dx, dy, dz);
    const PlayerCargoFrameOutcome result = level.beam(80);
    if (c.taken) {
      EXPECT_EQ(result.outcome, BeamOutcome(out::Collected{*c.taken})) << c.what;
      EXPECT_EQ(level.hold().ids, (std::vector<std::uint32_t>{*c.taken})) << c.what;
    } else {
      EXPECT_EQ(result.outcome, BeamOutcome(out::NoTarget{})) << c.what;
    }
    // The timer is used up whether or not anybody was taken.
    EXPECT_EQ(level.m.beam_timer_ms, 0);
  }
}

// All three are at the craft's own position, so distance cannot be what rules them out.
TEST(CargoBeam, CollectSkipsWhatCannotBeTaken) {
  Level level;
  level.person(10).carrier_id = 77;  // already carried
  level.person(11).live = 0;
  level.person(12).capability_flags = 0;
  EXPECT_EQ(level.beam(80).outcome, BeamOutcome(out::NoTarget{}));
  EXPECT_TRUE(level.script.calls.empty());
}

TEST(CargoBeam, CollectRefusals) {
  {
    Level full;
    full.person(10);
    // Capacity 0 makes an empty hold full. The person is in reach, so the answer is CargoFull and
    // not NoTarget.
    full.hold().capacity = 0;
    EXPECT_EQ(full.beam(80).outcome, BeamOutcome(out::CargoFull{}));
    EXPECT_EQ(full.m.beam_timer_ms, 0);
  }
  {
    Level no_hold;
    no_hold.person(10);
    // A craft without a usable hold answers NoTarget, not CargoFull.
    no_hold.m.find_entity(PLAYER)->sub_j_runtime = {};
    EXPECT_EQ(no_hold.beam(80).outcome, BeamOutcome(out::NoTarget{}));
  }
  {
    Level unable;
    unable.person(10);
    unable.m.find_entity(PLAYER)->capability_flags = 0;
    EXPECT_EQ(unable.beam(80).outcome, BeamOutcome(out::NoTarget{}));
  }
  {
    Level gone;
    gone.m.player_id.reset();
    EXPECT_EQ(gone.beam(80).outcome, BeamOutcome(out::NoTarget{}));
    EXPECT_EQ(gone.beam(-80).outcome, BeamOutcome(out::EmptyCargo{}));
  }
  using Kind = PlayerCargoAttachmentError::Kind;
  // Three kinds fold into NoTarget, while Unsupported and Callback name the person, id 10. That
  // person is at zero offset, which is accepted when nobody else competes.
  const std::pair<Kind, BeamOutcome> errors[] = {
      {Kind::PlayerUnavailable, out::NoTarget{}},
      {Kind::ChildUnavailable, out::NoTarget{}},
      {Kind::SlotsUnavailable, out::NoTarget{}},
      {Kind::CargoFull, out::CargoFull{}},
      {Kind::Unsupported, out::ActorBehaviorUnavailable{10}},
      {Kind::Callback, out::ActorBehaviorUnavailable{10}},
  };
  for (const auto& [kind, outcome] : errors) {
    Level level;
    level.person(10);
    level.script.attach_error = PlayerCargoAttachmentError{.kind = kind};
    const PlayerCargoFrameOutcome result = level.beam(80);
    EXPECT_EQ(result.outcome, outcome) << static_cast<int>(kind);
    EXPECT_EQ(result.notices, (std::vector<CargoNotice>{{10, "holds on"}}));
  }
}

TEST(CargoBeam, DropThroughAMaterialiser) {
  Level level;
  level.held(10);
  level.held(11);
  const PlayerCargoFrameOutcome result = level.beam(-80);
  // The hold is last in, first out: 11 goes and 10 stays. The 500 is the first id the script hands
  // out.
  EXPECT_EQ(result.outcome, BeamOutcome(out::DropStarted{11, 500}));
  // Flying high and level: the drop lands right below the craft, on the ground at 64.
  const std::uint64_t point = 0x8000 | std::uint64_t{64} << 16 | std::uint64_t{0x8000} << 32;
  // The materialiser is built before the release, so a failed build leaves the cargo held. The
  // attach is prepared only once the release is committed.
  EXPECT_EQ(level.script.calls,
            (std::vector<std::string>{fmt::format("spawn_materialiser 11 {:#x}", point), "prepare_release 11 1 0",
                                      "commit_release 11", "prepare_attach 11 500", "commit_attach 11 500"}));
  EXPECT_EQ(level.hold().ids, (std::vector<std::uint32_t>{10}));
  EXPECT_EQ(level.m.find_entity(11)->carrier_id, 500u);
  // One raw step above the ground: 64 + 1 = 65.
  EXPECT_EQ(level.m.find_entity(500)->position, (std::array<float, 3>{128.0f, 65 * RAW, 128.0f}));
  EXPECT_EQ(level.m.materialiser_links, (std::vector<MaterialiserLink>{{500, 11, point, 0}}));
  // The link keeps the packed raw point, while the event gives units with x and z negated: 0x8000
  // / 256 = 128 becomes -128, and 64 / 256 = 0.25.
  EXPECT_EQ(level.m.cargo_events,
            (std::vector<CargoEvent>{CargoDropStartedEvent{
                .materialiser_id = 500, .cargo_id = 11, .drop_point = {-128.0f, 0.25f, -128.0f}}}));
}

TEST(CargoBeam, DropDiscardsStaleTops) {
  Level level;
  level.held(10);
  level.hold().ids.push_back(99);     // gone
  level.held(12).carrier_id.reset();  // no longer carried by the craft
  // The hold is 10, 99, 12 from bottom to top. One frame discards 12 and 99, then drops 10.
  EXPECT_EQ(level.beam(-80).outcome, BeamOutcome(out::DropStarted{10, 500}));
  EXPECT_TRUE(level.hold().ids.empty());

  Level stale;
  stale.hold().ids = {98, 99};
  EXPECT_EQ(stale.beam(-80).outcome, BeamOutcome(out::EmptyCargo{}));
  // Stale ids are removed even when nothing is left to drop.
  EXPECT_TRUE(stale.hold().ids.empty());

  Level no_hold;
  no_hold.m.find_entity(PLAYER)->sub_j_runtime = RetailOptional<SubJAttachmentRuntime>::known(std::nullopt);
  EXPECT_EQ(no_hold.beam(-80).outcome, BeamOutcome(out::EmptyCargo{}));
}

TEST(CargoBeam, DropRefusals) {
  {
    Level nowhere(false);
    nowhere.held(10);
    EXPECT_EQ(nowhere.beam(-80).outcome, BeamOutcome(out::DropContextMissing{}));
    EXPECT_EQ(nowhere.hold().ids, (std::vector<std::uint32_t>{10}));
  }
  {
    Level unmodelled;
    // Only bit 0x2000 now counts as known. The drop is refused before any operation is called, so
    // nothing has to be undone.
    unmodelled.held(10).state_flags.known_mask = 0x2000;
    EXPECT_EQ(unmodelled.beam(-80).outcome, BeamOutcome(out::DropConstructionUnavailable{}));
    EXPECT_TRUE(unmodelled.script.calls.empty());
  }
  {
    Level no_materialiser;
    no_materialiser.held(10);
    no_materialiser.script.spawn_fails = true;
    EXPECT_EQ(no_materialiser.beam(-80).outcome, BeamOutcome(out::DropConstructionUnavailable{}));
    // The build fails before the release, so the id is still in the hold.
    EXPECT_EQ(no_materialiser.hold().ids, (std::vector<std::uint32_t>{10}));
  }
  {
    Level busy;
    busy.held(10);
    busy.script.release_refused = true;
    const PlayerCargoFrameOutcome result = busy.beam(-80);
    EXPECT_EQ(result.outcome, BeamOutcome(out::ActorBehaviorUnavailable{10}));
    EXPECT_EQ(result.notices, (std::vector<CargoNotice>{{10, "busy"}}));
    // FakeCargo had already added 500 when the release was refused, so a null here means that the
    // runtime removed it.
    EXPECT_EQ(busy.m.find_entity(500), nullptr);  // the materialiser went again
    EXPECT_EQ(busy.hold().ids, (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(busy.m.find_entity(10)->carrier_id, PLAYER);
  }
  {
    Level stuck;
    stuck.held(10);
    stuck.script.attach_refused = true;
    // The release is committed by now and the cargo has no carrier, so the runtime stops instead
    // of returning a refusal.
    EXPECT_THROW(stuck.beam(-80), qel_core::FatalStop);
    EXPECT_EQ(stuck.cache.terrain_radar->generation, 42u);  // the radar is back even then
  }
}

TEST(CargoBeam, NetworkBodiesAreSetDownAtOnce) {
  Level level;
  level.held(10).network_body = NetworkBody{};
  EXPECT_EQ(level.beam(-80).outcome, BeamOutcome(out::Dropped{10}));
  // A network body needs no materialiser: the runtime takes it off the hold and records an event
  // without any cargo operation.
  EXPECT_TRUE(level.script.calls.empty());
  EXPECT_TRUE(level.hold().ids.empty());
  EXPECT_EQ(level.m.cargo_events,
            (std::vector<CargoEvent>{CargoNetworkDropEvent{.x_raw = 0x8000,
                                                           .height_raw = 64,
                                                           .z_raw = -0x8000,
                                                           .player_id = PLAYER,
                                                           .cargo_id = 10,
                                                           .drop_point = {-128.0f, 0.25f, -128.0f}}}));
  EXPECT_EQ(cargo_event_kind(level.m.cargo_events[0]), 3);
}

TEST(CargoDropTarget, UnderTheCraftOrAheadWhenLow) {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(0, 0);
  // The low drop falls at z = 0x8000 - 399 = 32369, which is 113 past the start of column 0x7E
  // (32256). Its height is interpolated toward 0x7F, so both columns are raised to get an even 96.
  for (std::size_t x : {0x80, 0x81}) {
    for (std::size_t z : {0x7E, 0x7F}) blueprint.cell(x, z)[0] = 3;  // a rise to 96 where a low drop lands
  }
  const auto grid = testkit::terrain_grid(blueprint);
  // Indexed [row][column], with the world axes as rows. Column 1 is the up axis and shifts the
  // first point; column 2 gives the further shift of a low drop.
  const BeamBasis upright = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  struct Case {
    float y;
    std::uint64_t point;
  };
  // The height passes through an unsigned 16-bit type so that a negative one cannot spread its
  // sign over the z bits above.
  const auto packed = [](std::uint16_t x, std::int16_t h, std::uint16_t z) {
    return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(h)} << 16 | std::uint64_t{z} << 32;
  };
  // 400 above the ground: straight below; 399: 399 on toward negative z.
  for (const Case c : {Case{400 * RAW, packed(0x8000, 0, 0x8000)}, Case{399 * RAW, packed(0x8000, 96, 0x8000 - 399)}}) {
    EXPECT_EQ(cargo_drop_target_raw({128.0f, c.y, 128.0f}, upright, grid), c.point) << c.y;
  }
  // The up axis leaning half toward +x moves the point 100 back; entries past
  // 1 count as 1, and an entry that is not a number counts as 0.
  BeamBasis leaning = upright;
  leaning[0][1] = 0.5f;
  leaning[2][1] = 7.0f;
  // This entry belongs to the low drop's shift. Counted as 0 it adds nothing, so the call at
  // height 0 expects the same point as the high one.
  leaning[2][2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(cargo_drop_target_raw({100.0f, 10.0f, 100.0f}, leaning, grid), packed(25600 - 100, 0, 25600 - 199));
  EXPECT_EQ(cargo_drop_target_raw({100.0f, 0.0f, 100.0f}, leaning, grid), packed(25600 - 100, 0, 25600 - 199));
}

TEST(CargoDropTarget, AFullBasisEntryReachesOneShortOfItsReachForwardAndAllOfItBack) {
  const auto grid = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  const auto packed = [](std::int32_t x, std::int32_t z) {
    return std::uint64_t{static_cast<std::uint16_t>(x)} | std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
  };
  struct Case {
    float entry;
    std::int32_t first, second;  // the offsets for reaches 200 and 400
  };
  for (const Case c : {Case{1.0f, 199, 399}, Case{-1.0f, -200, -400}}) {
    BeamBasis b{};
    // The same entry in the x and z rows of both columns moves the two coordinates alike.
    b[0][1] = b[2][1] = b[0][2] = b[2][2] = c.entry;
    constexpr std::int32_t AT = 25600;
    // High above the ground the first point serves; low, the second.
    EXPECT_EQ(cargo_drop_target_raw({100.0f, 10.0f, 100.0f}, b, grid), packed(AT - c.first, AT - c.first)) << c.entry;
    // A low drop adds both shifts: 25600 - 199 - 399 = 25002 for 1.0, and 25600 + 200 + 400 =
    // 26200 for -1.0.
    EXPECT_EQ(cargo_drop_target_raw({100.0f, 0.0f, 100.0f}, b, grid),
              packed(AT - c.first - c.second, AT - c.first - c.second))
        << c.entry;
  }
}

TEST(CargoDropTarget, BeamBasis) {
  Entity craft = Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
  // With no published basis on the entity, the result is computed from the angles passed in, so it
  // is compared with a tolerance.
  const BeamBasis level_flight = beam_basis(craft, {});
  const BeamBasis expected = {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(level_flight[r][c], expected[r][c], 1e-7) << r << c;
  }
  craft.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  const BeamBasis published = beam_basis(craft, {.pitch = 1.0f});  // the published basis wins
  // Exact comparison works here because a fraction over 32768 is held exactly by a float.
  EXPECT_EQ(published[2][0], -32766.0f / 32768.0f);                // column 0 is the lateral axis (0, 0, -1)
  EXPECT_EQ(published[1][1], 32766.0f / 32768.0f);
  EXPECT_EQ(published[0][2], 32766.0f / 32768.0f);
}

TEST(CargoBeam, OutcomesReadAsTheirDebugForm) {
  // The second field is the materialiser's id, printed under the name proxy_id.
  EXPECT_EQ(to_string(out::DropStarted{7, 9}), "DropStarted { cargo_id: 7, proxy_id: 9 }");
  EXPECT_EQ(to_string(out::Collected{3}), "Collected { entity_id: 3 }");
  EXPECT_EQ(to_string(out::CargoFull{}), "CargoFull");
}

}  // namespace
}  // namespace qel_game::entity::cargo_runtime::cargo_runtime_test
