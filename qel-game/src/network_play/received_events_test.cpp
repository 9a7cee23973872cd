// The last phase of the networked world: each event a peer's frames left is
// applied to this copy's world, and what cannot be carried out is told once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/body_sync.hpp"
#include "qel_game/network_play/cargo_custody.hpp"
#include "qel_game/network_play/held_reports.hpp"
#include "qel_game/network_play/received_effects.hpp"
#include "qel_game/network_play/received_terrain.hpp"
#include "qel_game/network_play/world_advance.hpp"
#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/families/common/native_attached_damage_paths.hpp"
#include "qel_game/hits/playing_hits/peer_body_steps.hpp"
#include "qel_game/hits/playing_hits/peer_routes.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/doubles/custody.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/peer_shot.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/network_custody_level.hpp"
#include "testkit/network_world.hpp"
#include "testkit/person_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::network_play::received_events_test {
namespace {

namespace ev = network::events::event;
using network::events::NetworkEvent;
using qel_formats::terrain::TerrainCell;
using testkit::network_world::LevelWorld;
using testkit::network_world::network_game;
using Bytes = std::vector<std::uint8_t>;

// Indexes the anim_frames table the fixture fills, and is also the value a cell's second byte
// takes to point at that entry.
constexpr std::uint8_t OBJECT = 1;  // the level's object 1
// Bit of a cell's third byte, the attribute byte. A cell that carries it makes a peer's static
// destruction end as Burned, without a line told.
constexpr std::uint8_t BURNED = 0x08;
// The neighbouring attribute bit. The terrain tests read the result of a run through it: class 1
// sets it and class 0 clears it.
constexpr std::uint8_t INFECTED = 0x10;

// Packs a cell as the events name it, z in the high byte and x in the low one: (3, 4) gives
// 0x0403. The terrain array is indexed the other way round, x high and z low, so this word can't
// be used as an index into it.
std::uint16_t cell_word(std::uint8_t x, std::uint8_t z) { return static_cast<std::uint16_t>(z << 8 | x); }

// A client (slot 2) of the host in slot 1, over a flat level whose object
// 1 is a static of kind `object_kind`; the cell journal is on.
struct EventWorld {
  // With the defaults the copy is a client. Passing 1 for `local` makes its slot the host's own,
  // which the tests of cell requests and of owned bodies need.
  explicit EventWorld(std::uint32_t object_kind = 0, std::uint8_t local = 2) : game(network_game(local, 1)) {
    resource_cache::LevelState level;
    level.terrain.emplace();
    // Every cell starts as three zero bytes: no object, not burned, not infected. A test therefore
    // has to arrange just the cells it is about, and any other change stands out.
    level.terrain->cells.assign(qel_formats::terrain::CELL_COUNT, TerrainCell{});
    // Four entries, so object numbers 0 to 3 are inside the table. The destruction test uses 9 as
    // one that lies beyond it.
    level.anim_frames.emplace(4);
    (*level.anim_frames)[OBJECT].value = object_kind;
    // The level goes in before anything else is asked of the cache: `cell` and the terrain tests
    // dereference level_terrain() without a check.
    parts.cache.append_level(std::move(level));
    // An empty list, as opposed to an absent one, is what turns the journal on. The terrain tests
    // later tell "nothing was journaled" (present and empty) from "no journal".
    parts.cache.set_network_cell_journal(std::vector<resource_cache::NetworkCellChange>{});
    // Reports are told once per text, and what was told is remembered outside this fixture.
    // Without this call a line that an earlier test or loop case had already caused would stay
    // silent here, and the comparison of stderr would fail.
    forget_held_reports();
  }
  // Runs the last phase once over exactly these events and hands back its result bits. They
  // replace whatever the game still held, and the frame is built anew on each call over the same
  // entities and parts, so effects from several calls add up in `parts`.
  std::uint32_t apply(std::vector<NetworkEvent> events) {
    game->events = std::move(events);
    NetworkWorldFrame frame = parts.frame(world.entities, 20000);
    return apply_events(*game, frame);
  }
  // The stderr lines of applying `events`.
  std::string told(std::vector<NetworkEvent> events) {
    // Capturing starts before the events are applied and ends right after. GoogleTest allows one
    // stderr capture at a time, so `told` must not be called between another CaptureStderr and its
    // GetCapturedStderr.
    testing::internal::CaptureStderr();
    (void)apply(std::move(events));
    return testing::internal::GetCapturedStderr();
  }
  // The cell at (x, z), by reference, so tests can arrange it as well as read it. The index is x *
  // 256 + z: (3, 4) is element 0x0304.
  TerrainCell& cell(std::uint8_t x, std::uint8_t z) {
    return parts.cache.level_terrain()->cells[std::size_t{x} << 8 | z];
  }
  // Adds a live entity under the next free id and returns that id. Its state bits are not known
  // yet: a test that depends on one has to commit it first, and the custody test uses an
  // uncommitted body to get the "unknown state bits" report.
  std::uint32_t body(std::uint32_t type) {
    const std::uint32_t id = world.entities.next_entity_id++;
    world.entities.append_live_entity(entity::Entity::unresolved_port_entity(id, 5, type, type));
    return id;
  }
  // Dereferences the lookup directly, so the id must belong to an entity that is in the store at
  // that moment.
  entity::Entity& entity(std::uint32_t id) { return *world.entities.find_entity(id); }

  std::unique_ptr<network::game::NetworkGame> game;
  LevelWorld world;
  // Holds the cache, the effects and the burns that each frame refers to. Because it outlives the
  // frames, a test can look at what was spawned, sent or journaled after `apply` has returned.
  testkit::network_world::FrameParts parts;
};

// The complete line with its newline. Tests compare it with the whole captured text, so two
// reports are expected as two of these joined, and an extra or repeated line fails the test.
std::string held_line(std::string_view text) { return fmt::format("Network: {} is held\n", text); }

TEST(ReceivedEffects, SoundsPlayHereOnlyAndAnOddGainIsToldOnce) {
  EventWorld w;
  // Position words are signed 16-bit values in 1/256 units: 0x1200 is 4608 / 256 = 18, 0xFF00 is
  // -256 / 256 = -1 and 0x3400 is 13312 / 256 = 52.
  const ev::PeerSound plain{.sound = 7, .position = {0x1200, 0xFF00, 0x3400}};
  EXPECT_EQ(w.told({plain}), "");
  // A thousand copies of the same odd gain, to show that the report is limited by its text and not
  // by the frame or the event.
  std::vector<NetworkEvent> loud(1000, ev::PeerSound{.sound = 8, .position = {0x1200, 0x0100, 0x3400}, .gain = 0x8000});
  EXPECT_EQ(w.told(std::move(loud)), held_line("a sound's gain word (0x8000)"));
  // One plain sound plus the thousand loud ones: an unsupported gain is reported, but the sound
  // itself still plays.
  ASSERT_EQ(w.parts.fx.events.size(), 1001u);
  const auto& first = std::get<world_fx::PositionalSoundEvent>(w.parts.fx.events[0]);
  EXPECT_EQ(first.sound_id, 7u);
  EXPECT_EQ(first.position, (world_fx::WorldPoint{18.0f, -1.0f, 52.0f}));  // y is signed
  EXPECT_TRUE(w.parts.fx.network_sends->empty());                          // nothing goes back out
}

TEST(ReceivedEffects, ParticlesOfAClassThisCopyLacksAreHeld) {
  // Builds a particle record whose class is a little-endian word at bytes 16 and 17. Class 0x111
  // is stored as 0x11, 0x01 and is told as 273.
  const auto particle = [](std::uint16_t particle_class) {
    ev::PeerParticle p;
    p.bytes[0] = 0x80;
    p.bytes[1] = 0x12;
    p.bytes[16] = static_cast<std::uint8_t>(particle_class);
    p.bytes[17] = static_cast<std::uint8_t>(particle_class >> 8);
    return p;
  };
  EventWorld w;
  // The two particles of class 96 share one line because their text is equal, while class 273 has
  // its own. The low byte of 273 is 17, a class this copy does have, so a reader that looked at
  // one byte would accept it by mistake.
  EXPECT_EQ(w.told({particle(96), particle(96), particle(0x111)}),
            held_line("a peer's class-96 particle") + held_line("a peer's class-273 particle"));
  EXPECT_EQ(w.parts.fx.pool.live_count, 0u);
  // A class this copy has goes into the pool, and without a line. This shows that the empty pool
  // above came from the classes and not from the rest of the record.
  EXPECT_EQ(w.told({particle(17)}), "");
  EXPECT_EQ(w.parts.fx.pool.live_count, 1u);
  EXPECT_TRUE(w.parts.fx.network_sends->empty());
}

// A burst names two particle classes in its first word; one this copy lacks
// holds the whole burst instead of stopping the game.
TEST(ReceivedEffects, ABurstOfAClassThisCopyLacksIsHeld) {
  // The first two bytes each name a class and byte 8 holds the number of particles. Both classes
  // are filled in, so a test can make either one the missing one.
  const auto burst = [](std::uint8_t even, std::uint8_t odd) {
    ev::PeerBurst b;
    b.bytes[0] = even;
    b.bytes[1] = odd;
    b.bytes[8] = 2;  // two particles
    return b;
  };
  EventWorld w;
  EXPECT_EQ(w.told({burst(17, 17)}), "");
  // Taken after the valid burst, so the later check compares against a pool that already has
  // particles in it.
  const std::size_t live = w.parts.fx.pool.live_count;
  // The missing class is in the second place here and in the first place in the next call; the
  // other one is the valid 17 each time. The unchanged live count shows that the valid half is not
  // spawned on its own.
  EXPECT_EQ(w.told({burst(17, 0)}), held_line("a peer's burst of classes 17 and 0"));
  EXPECT_EQ(w.told({burst(255, 17)}), held_line("a peer's burst of classes 255 and 17"));
  EXPECT_EQ(w.parts.fx.pool.live_count, live);
  EXPECT_TRUE(w.parts.fx.network_sends->empty());
}

// The six words of an impact are added to the three velocity parts, the heading and the two halves
// of the attitude, each wrapping at 16 bits by itself.
TEST(ReceivedEffects, ImpactsJoltTheBodyInSixteenBitWords) {
  EventWorld w;
  const std::uint32_t id = w.body(5);
  entity::Entity& e = w.entity(id);
  // As words of 1/256 these are 256, -512 and 128. Adding 0xFFFF, 0x0100 and 0x7F80 gives 255,
  // -256 and 0x8000, which reads back as 255/256, -1 and -128: the last part overflows into the
  // negative rather than being clamped.
  e.velocity = {1.0f, -2.0f, 0.5f};
  e.heading = hover::radians_from_heading_word(65000);
  // Low half 0xFFFF and high half 0x0002. The impact adds 2 to the low half, leaving 1, and 0xFFFE
  // to the high half, leaving 0. If the low half's carry ran into the high one, the result would
  // be 0x00010001.
  e.attitude = 0x0002FFFF;
  (void)w.apply({ev::PeerImpact{id, {0xFFFF, 0x0100, 0x7F80, 1000, 2, 0xFFFE}}});
  EXPECT_EQ(e.velocity, (std::array{255 / 256.0f, -1.0f, -128.0f}));  // 0x80 + 0x7F80 is -0x8000 in 16 bits
  EXPECT_EQ(e.heading, hover::radians_from_heading_word(464));        // 66,000 wraps
  EXPECT_EQ(e.attitude, 0x00000001u);
  const entity::Entity before = e;
  // No entity has this id. The impact is dropped without a report, and the body that does exist
  // keeps its velocity.
  EXPECT_EQ(w.told({ev::PeerImpact{id + 50, {1, 1, 1, 1, 1, 1}}}), "");  // a body that is gone
  EXPECT_EQ(w.entity(id).velocity, before.velocity);
}

// The admitted static kinds with and without a program, and one outside them.
struct StaticKinds {
  // Looked up in the catalogue instead of written as numbers, so the cases follow the catalogue
  // when it changes. A category without a match among kinds 0 to 63 would stay at 0.
  std::uint32_t with_program = 0, null_program = 0, unsupported = 0;
  StaticKinds() {
    // Separate flags mark what has been found, because kind 0 is itself a possible match and can't
    // serve as "nothing yet". They also keep the first match of each category.
    bool a = false, b = false, c = false;
    for (std::uint32_t k = 0; k < 64; ++k) {
      // The lookup gives nothing for a kind that isn't admitted. An admitted kind always has a
      // row, whose program may still be 0; the two cases end in different outcomes.
      const auto row = static_damage::admitted_static_catalog(k);
      if (row && row->program != 0 && !a) with_program = k, a = true;
      if (row && row->program == 0 && !b) null_program = k, b = true;
      if (!row && !c) unsupported = k, c = true;
    }
  }
};

// Takes one cell through each way a destruction can end. An absent object and a burned cell are
// silent, while a kind that can't be carried out is told and also returned in the outcome.
TEST(ReceivedEffects, StaticDestructionOutcomes) {
  using K = StaticNetworkDestruction::Kind;
  const StaticKinds kinds;
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::uint8_t object, attribute;
    StaticNetworkDestruction outcome;
    std::string told;
  };
  // The rows without an object use a kind that has a program, so the kind can't be the reason they
  // end as NoObject. The outcome carries the kind just for UnsupportedKind and NullProgram;
  // elsewhere it stays 0 and the equality check covers that too.
  const Case cases[] = {
      {"no object", kinds.with_program, 0, 0, {K::NoObject}, ""},
      {"an object beyond the table", kinds.with_program, 9, 0, {K::NoObject}, ""},
      {"a burned cell", kinds.with_program, OBJECT, BURNED, {K::Burned}, ""},
      {"a kind outside the catalogue",
       kinds.unsupported,
       OBJECT,
       0,
       {K::UnsupportedKind, kinds.unsupported},
       held_line(
           fmt::format("a peer's kind 6 for a static of kind {}, outside the admitted kinds", kinds.unsupported))},
      {"a null program",
       kinds.null_program,
       OBJECT,
       0,
       {K::NullProgram, kinds.null_program},
       held_line(fmt::format("a peer's kind 6 for a static of kind {}, whose program is null", kinds.null_program))},
      {"a program", kinds.with_program, OBJECT, 0, {K::Started}, ""},
  };
  for (const Case& c : cases) {
    // A new world per case, with the kind placed in entry 1 of the table. It also clears the told
    // reports, so each case starts silent.
    EventWorld w(c.kind);
    // The bytes of a cell are read here as object in the second and attributes in the third. The
    // cell is set before the frame is built and the event names it as 0x0403.
    w.cell(3, 4) = {0, c.object, c.attribute};
    NetworkWorldFrame frame = w.parts.frame(w.world.entities, 20000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(apply_peer_static_destroyed(frame, {cell_word(3, 4)}), c.outcome) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told) << c.name;
    if (c.outcome.kind == K::Started) {
      // The same cell a second time, while the program started by the first call is still present
      // in `burns`. It must not be started twice.
      EXPECT_EQ(apply_peer_static_destroyed(frame, {cell_word(3, 4)}), StaticNetworkDestruction{K::Duplicate});
      EXPECT_TRUE(w.parts.burns.take_network_starts().empty());  // a peer's program is not sent back
    }
  }
}

TEST(ReceivedEffects, PowerUpRemovals) {
  EventWorld w;
  // Type 61 is the type whose removal is carried out; the type 60 body next to it is reported
  // instead, and the third id belongs to no body and is passed over in silence.
  const std::uint32_t power_up = w.body(61);
  const std::uint32_t ship = w.body(60);
  EXPECT_EQ(w.told({ev::PowerUpRemoved{power_up}, ev::PowerUpRemoved{ship}, ev::PowerUpRemoved{ship + 40}}),
            held_line("a peer's removal of an owned Type60"));
  // The removal puts the id in a queue and goes no further here. Just the power-up may be in it,
  // once.
  EXPECT_EQ(w.world.entities.power_up_destroy_queue, (std::vector<std::uint32_t>{power_up}));
}

TEST(ReceivedEffects, NoticesAndResultBits) {
  struct Case {
    NetworkEvent event;
    std::string told;
    // The bits apply_events returns. Notices leave them at 0, whereas the two session events are
    // silent and show in the result alone.
    std::uint32_t result;
  };
  const Case cases[] = {
      {ev::UnknownRecord{14}, held_line("record kind 14"), 0},
      {ev::UnknownRestState{}, held_line("the rest period of a body with unknown state bits"), 0},
      {ev::UnresolvedAttachmentCopy{}, held_line("a peer's body named by an unresolved attachment list"), 0},
      {ev::PeerCopyFailed{44, "no metadata"}, held_line("a peer's Type44 copy (no metadata)"), 0},
      {ev::HeldText{"a peer's own words"}, held_line("a peer's own words"), 0},
      {ev::WinnerFlash{}, "", WINNER_FLASH},
      {ev::SessionEnded{}, "", SESSION_ENDED},
  };
  for (const Case& c : cases) {
    EventWorld w;
    testing::internal::CaptureStderr();
    // Each event is given twice in one frame. A notice must still be told once, and a result bit
    // must be set rather than added: twice WINNER_FLASH is still WINNER_FLASH.
    EXPECT_EQ(w.apply({c.event, c.event}), c.result) << c.told;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told);
    // The phase consumes its events. If they stayed in the game, the next frame would apply them
    // again.
    EXPECT_TRUE(w.game->events.empty());
  }
}

// `EventWorld::apply` leaves the frame's `damage` as the parts set it. Without the roads the
// damage can't be dealt, so it is reported by the body's type and not silently lost.
TEST(ReceivedEffects, DamageWithoutTheFramesRoadsIsHeld) {
  EventWorld w;
  const std::uint32_t id = w.body(5);
  EXPECT_EQ(w.told({ev::PeerDamage{3, 250, 46, id}}), held_line("a peer's damage to an owned Type5"));
}

// A hit on a peer's copy that is no craft (the host's power-up, here) counts
// the same on both sides: the hitting copy knocks its copy back and sends the
// damage its profile lets through, and the owner's body loses just that.
TEST(ReceivedEffects, TheDamageAPeersCopyOfABodySendsIsWhatTheOwnersBodyLoses) {
  constexpr std::uint32_t POWER_UP = 61;
  constexpr std::uint32_t HEALTH = 50;
  constexpr std::uint32_t PEER_OWNED = 1u << 31;
  constexpr std::uint32_t REACTS = 1u << 26;
  // The power-up as both sides hold it: its profile takes 10 off channel 2.
  const auto power_up = [](std::uint32_t id, bool peer_owned) {
    // One builder for both sides, so mass, profile, shield and health agree and the peer-owned bit
    // is the single difference. If the profiles differed, the comparison at the end would prove
    // nothing.
    entity::Entity e;
    e.id = id;
    e.entity_type = std::uint32_t{POWER_UP};
    e.power_up_kind = 4;
    e.mass = 60;
    // The first word holds the values and the second says which bits are known. With every bit
    // known, no route can stop because a state bit is undecided.
    e.state_flags = {live_actor_checked_damage::CHECKED_DAMAGE_STATE_BIT | REACTS | (peer_owned ? PEER_OWNED : 0),
                     0xFFFF'FFFFu};
    damage::DamageProfile profile;
    // Multipliers have eight fractional bits, so 256 means times one. The threshold alone changes
    // the amount: a shot of 30 becomes 30 * 256 / 256 - 10 = 20.
    profile.multipliers_q8.fill(256);
    profile.thresholds_raw[2] = 10;
    e.damage_profile = profile.words();
    // A known shield of 0, so the loss falls on the health in full and can be read there directly.
    e.shield_state = decltype(e.shield_state)::known(0);
    e.health_state = decltype(e.health_state)::known(HEALTH);
    return e;
  };

  // The hitting side: the power-up is a peer's copy there.
  constexpr std::uint32_t COPY = 40;
  entity::EntityManager hitter;
  // Metadata rows are indexed by entity type, so the table needs one row more than the highest
  // type used.
  hitter.type_metadata.resize(POWER_UP + 1);
  hitter.type_metadata[POWER_UP].topology =
      entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known({});
  // Known to be absent, which is different from not known: the outer value is settled and holds an
  // empty optional.
  hitter.type_metadata[POWER_UP].raw_word_at_0x90 =
      entity_collision_state::RetailOptional<std::uint16_t>::known(std::nullopt);
  entity::Entity copy = power_up(COPY, true);
  // The copy needs its network part as well as the peer-owned bit set by the builder; a body owned
  // here has neither.
  copy.network_body.emplace();
  hitter.append_live_entity(copy);
  world_fx::WorldFx hitter_fx;
  // Switched on before the hit, since the records the hit leaves are what the rest of the test
  // reads.
  hitter_fx.set_network_sends(true);
  const resource_cache::ResourceCache models{{}};
  playing_hits::StorePeerBodySteps steps(hitter, models);
  playing_hits::HeldNotes held;
  playing_hits::WorldPeerHitRoutes routes(hitter, hitter_fx, steps, held, 40);
  const world_fx::ParticleEntityImpact shot = testkit::peer_shot(COPY, 30);
  testing::internal::CaptureStderr();
  const playing_hits::PeerRouteEnd end = routes.peer_copy_route(shot);
  (void)testing::internal::GetCapturedStderr();
  // The reason after `<<` is evaluated just when the assertion fails. That matters, because
  // std::get would throw if the route had been handled.
  ASSERT_TRUE(std::holds_alternative<playing_hits::PeerHandled>(end)) << std::get<playing_hits::PeerHeld>(end).reason;
  EXPECT_EQ(std::get<playing_hits::PeerHandled>(end).damage, 20);
  // Takes the records out of the effects into a list of the test's own, which `record` points
  // into. The list has to stay alive until `damage` has been used below.
  const std::vector<world_fx::NetworkSend> sent = hitter_fx.take_network_sends();
  // Searches for the damage record instead of taking the first one, because the impact that knocks
  // the copy back is sent in the same list.
  const auto record = std::ranges::find_if(
      sent, [](const world_fx::NetworkSend& s) { return std::holds_alternative<world_fx::DamageSend>(s); });
  ASSERT_NE(record, sent.end());
  const world_fx::DamageSend& damage = std::get<world_fx::DamageSend>(*record);
  // Body, amount, source. The amount is already reduced by the profile: 20 and not the shot's 30.
  EXPECT_EQ(damage, (world_fx::DamageSend{COPY, 20, 46}));
  EXPECT_EQ(std::ranges::count_if(
                sent, [](const world_fx::NetworkSend& s) { return std::holds_alternative<world_fx::ImpactSend>(s); }),
            1);
  EXPECT_EQ(*hitter.find_entity(COPY)->health_state.known_value(), HEALTH);  // the owner's to change

  // The owning side: the same body, its own, through the frame's roads.
  EventWorld w(0, 1);
  // The owning side gives the body an id of its own. The two stores number their entities
  // independently, so the hitter's id 40 means nothing here.
  const std::uint32_t own = w.world.entities.next_entity_id++;
  w.world.entities.append_live_entity(power_up(own, false));
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  testkit::StubFamilies families;
  testkit::RadialReadinessServicesDouble readiness;
  families.table.set_radial_readiness(readiness);
  readiness.power_ups = {own};
  testkit::RecordingDeathPublishers publishers;
  playing_radial_services::ShippedPlayingRadialServices services{scheduler, w.world.entities, w.parts.fx};
  attached_particle_damage::NativeAttachedDamagePaths paths{scheduler, services, w.parts.fx, 7, families.table};
  // The roads refer to the scheduler, services, paths and publishers declared above, and the frame
  // in turn points at the roads. They are declared in this order so that everything referred to
  // outlives the frame.
  attached_particle_damage::AttachedParticleDamageContext roads{
      .store = w.world.entities, .fx = w.parts.fx, .paths = paths, .publishers = publishers};
  // Amount and source are taken from the record the hitting side sent, so the two halves of the
  // test are really joined. Just the body's id is replaced by the owner's.
  w.game->events = {ev::PeerDamage{2, damage.amount, damage.source, own}};
  NetworkWorldFrame frame = w.parts.frame(w.world.entities, 20000);
  // Must be set before apply_events, otherwise the damage would be held as in the previous test
  // and the health would not move.
  frame.damage = &roads;
  testing::internal::CaptureStderr();
  (void)apply_events(*w.game, frame);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // 50 - 20 = 30. If the owner took its profile's 10 off once more, the loss would be 10 and the
  // health 40.
  EXPECT_EQ(*w.entity(own).health_state.known_value(), HEALTH - 20);
}

// --- terrain ---------------------------------------------------------------------

Bytes runs_payload(std::int32_t sea, std::uint8_t x, std::uint8_t z,
                   const std::vector<std::array<std::uint8_t, 2>>& runs) {
  return testkit::net::terrain_runs_record(sea, x, z, runs);
}

// A run is a count and a class, and the walk goes along x first. From (254, 7) three cells are
// (254, 7), (255, 7) and then (0, 8); a count of 0 neither changes a cell nor moves the walk.
TEST(ReceivedTerrain, RunsWalkTheCellsAndWrap) {
  struct Case {
    const char* name;
    std::uint8_t x, z;
    std::vector<std::array<std::uint8_t, 2>> runs;  // count, class
    std::vector<std::pair<std::uint8_t, std::uint8_t>> infected;
  };
  const Case cases[] = {
      {"a run of count 0 stays put", 5, 5, {{0, 1}, {1, 1}}, {{5, 5}}},
      {"past x 255 to the next row", 254, 7, {{3, 1}}, {{254, 7}, {255, 7}, {0, 8}}},
      {"after (255, 255) comes (0, 0)", 255, 255, {{2, 1}}, {{255, 255}, {0, 0}}},
      {"class 0 leaves clean cells", 9, 9, {{4, 0}}, {}},
  };
  for (const Case& c : cases) {
    EventWorld w;
    (void)w.apply({ev::PeerTerrainRuns{true, runs_payload(0, c.x, c.z, c.runs)}});
    std::vector<std::pair<std::uint8_t, std::uint8_t>> infected;
    // Scans the whole grid and not just the expected cells, so a run that strays elsewhere is seen
    // too. The high byte of the index is x and the low byte z.
    for (std::size_t i = 0; i < qel_formats::terrain::CELL_COUNT; ++i) {
      const auto& cell = w.parts.cache.level_terrain()->cells[i];
      if ((cell[2] & INFECTED) != 0)
        infected.emplace_back(static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
    }
    // The scan meets cells in order of x, while the cases list them in walking order, so both
    // lists are sorted before they are compared.
    std::ranges::sort(infected);
    auto want = c.infected;
    std::ranges::sort(want);
    EXPECT_EQ(infected, want) << c.name;
  }
}

// A long run reads a row of clean cells at a time: only its cells that
// differ change, wherever they lie in it, and the cells beside it keep theirs.
TEST(ReceivedTerrain, ALongRunChangesOnlyItsCellsThatDiffer) {
  EventWorld w;
  using Cell = std::pair<std::uint8_t, std::uint8_t>;
  // Infected cells at the run's edges and in its middle. Row 3 from x 5 holds 251 cells, so the
  // remaining 4 of the 255 reach (3, 4), the last cell listed here.
  const std::vector<Cell> inside{{5, 3}, {6, 3}, {130, 3}, {255, 3}, {0, 4}, {3, 4}};
  // The nearest neighbours: (4, 3) is one cell before the run's start, (4, 4) one after its end,
  // and (5, 2) lies in the row above the start. An error of one cell at either end would clean one
  // of them.
  const std::vector<Cell> beside{{4, 3}, {4, 4}, {5, 2}};
  for (const auto& [x, z] : inside) w.cell(x, z)[2] |= INFECTED;
  for (const auto& [x, z] : beside) w.cell(x, z)[2] |= INFECTED;
  // 255 cells of class 0 from (5, 3): x 5 to 255 of row 3, then x 0 to 3 of row 4.
  (void)w.apply({ev::PeerTerrainRuns{true, runs_payload(0, 5, 3, {{255, 0}})}});
  std::vector<Cell> infected;
  for (std::size_t i = 0; i < qel_formats::terrain::CELL_COUNT; ++i) {
    if ((w.parts.cache.level_terrain()->cells[i][2] & INFECTED) != 0) {
      infected.emplace_back(static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
    }
  }
  std::ranges::sort(infected);
  // What should be left is exactly the neighbours: the run of class 0 has cleaned every infected
  // cell inside it.
  auto want = beside;
  std::ranges::sort(want);
  EXPECT_EQ(infected, want);
}

// Runs of one class that cover whole rows are read a column at a time: a
// cell that differs anywhere among them (in their first or last part row,
// in a whole row, across the wrap after row 255, or the grid over and over)
// changes, so do the cells of runs of another class between them, and
// nothing beside them does.
TEST(ReceivedTerrain, RunsOverWholeRowsChangeEveryCellThatDiffers) {
  using Cell = std::pair<std::uint8_t, std::uint8_t>;
  struct Case {
    const char* name;
    std::uint8_t x, z;
    std::vector<std::array<std::uint8_t, 2>> runs;  // count, class
    std::vector<Cell> infected_before;
  };
  // 4 * 255 = 1020 cells. From (7, 10) they take 249 in row 10, three whole rows of 256, and 3 in
  // row 14, so (2, 14) is the last one inside and (3, 14) the first outside.
  const std::vector<std::array<std::uint8_t, 2>> clean_rows(4, {255, 0});
  // 3 * 255 + 10 = 775 cells. From (0, 254) they fill rows 254, 255 and 0, which is 768, and then
  // 7 cells of row 1: (6, 1) is inside and (7, 1) outside.
  std::vector<std::array<std::uint8_t, 2>> across_the_wrap(3, {255, 0});
  across_the_wrap.push_back({10, 0});
  // A count fits in one byte, so a whole row takes two runs, 255 + 1. Row 20 becomes infected, row
  // 21 clean and row 22 infected, while the cells arranged in rows 19 and 23 must keep their
  // state.
  const std::vector<std::array<std::uint8_t, 2>> in_turn = {{255, 1}, {1, 1}, {255, 0}, {1, 0}, {255, 1}, {1, 1}};
  // 258 * 255 = 65,790 cells, 254 more than a grid of 65,536. The walk passes its starting point,
  // and each arranged cell must end clean wherever it lies.
  const std::vector<std::array<std::uint8_t, 2>> over_and_over(258, {255, 0});
  const Case cases[] = {
      {"from mid-row over three whole rows", 7, 10, clean_rows,
       {{7, 10}, {100, 12}, {255, 13}, {2, 14}, {6, 10}, {3, 14}}},
      {"across the last row to the first", 0, 254, across_the_wrap, {{9, 255}, {128, 0}, {6, 1}, {7, 1}, {0, 253}}},
      {"classes in turn", 0, 20, in_turn, {{5, 21}, {9, 23}, {255, 19}}},
      {"more cells than the grid holds", 3, 3, over_and_over, {{0, 0}, {2, 3}, {3, 3}, {255, 255}}},
  };
  for (const Case& c : cases) {
    EventWorld w;
    // A plain model of the grid, one byte per cell, which the simple walk below fills in. It is
    // compared with what the row-wise reading in the program produced.
    std::vector<std::uint8_t> want(qel_formats::terrain::CELL_COUNT, 0);  // by x << 8 | z
    for (const auto& [x, z] : c.infected_before) {
      w.cell(x, z)[2] |= INFECTED;
      want[std::size_t{x} << 8 | z] = 1;
    }
    // Cell after cell in run order, x first.
    std::uint16_t at = static_cast<std::uint16_t>(c.z << 8 | c.x);
    for (const auto& [cells, code] : c.runs) {
      // The counter has 8 bits and the count is at most 255, so the loop ends. The index swaps the
      // two bytes back to x high, z low, and the lowest bit of the class says infected or clean,
      // which is enough for classes 0 and 1 used here.
      for (std::uint8_t k = 0; k < cells; ++k, ++at) want[std::size_t{at & 0xFFu} << 8 | at >> 8] = code & 1;
    }
    (void)w.apply({ev::PeerTerrainRuns{true, runs_payload(0, c.x, c.z, c.runs)}});
    // Collects cells that are wrong in either direction, left infected or infected without cause,
    // so a failure names the very cells.
    std::vector<Cell> differ;
    for (std::size_t i = 0; i < qel_formats::terrain::CELL_COUNT; ++i) {
      const bool infected = (w.parts.cache.level_terrain()->cells[i][2] & INFECTED) != 0;
      if (infected != (want[i] != 0)) {
        differ.emplace_back(static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
      }
    }
    EXPECT_EQ(differ, std::vector<Cell>{}) << c.name;
  }
}

// Runs from the host carry the sea level too. They change this copy's cells without leaving
// entries in its journal, even though the journal is on.
TEST(ReceivedTerrain, TheHostsRunsSetTheSeaAndAreNotJournaled) {
  EventWorld w;
  w.cell(1, 1) = {0, OBJECT, 0};
  w.cell(2, 1) = {0, OBJECT, 0};
  (void)w.apply({ev::PeerTerrainRuns{true, runs_payload(-300, 1, 1, {{1, 4}, {1, 0}, {1, 4}})}});
  // The sea value is stored times 256 in the level's header word: -300 becomes -76,800, compared
  // as the same 32 bits without a sign.
  EXPECT_EQ(w.parts.cache.level_terrain()->header_word(), static_cast<std::uint32_t>(-300 * 256));
  EXPECT_EQ(w.cell(1, 1)[1], 0);       // its object gone
  EXPECT_EQ(w.cell(2, 1)[1], OBJECT);  // class 0 keeps it
  EXPECT_EQ(w.cell(3, 1)[1], 0);       // no object to take
  // The journal must exist before it may be asked for its contents. The check also fails if
  // applying the runs left the journal switched off.
  ASSERT_TRUE(w.parts.cache.network_cell_journal);
  EXPECT_TRUE(w.parts.cache.network_cell_journal->empty());  // back, and nothing added
}

TEST(ReceivedTerrain, ShortPayloadsAreIgnoredWhole) {
  EventWorld w;
  Bytes payload = runs_payload(5, 0, 0, {{3, 1}});
  // One byte is missing from the end, so the header can be read in full but the stated length is
  // not reached.
  payload.pop_back();  // shorter than its stated length
  Bytes header_only(payload.begin(), payload.begin() + 7);
  (void)w.apply({ev::PeerTerrainRuns{true, payload}, ev::PeerTerrainRuns{true, header_only}});
  // The payload names a sea of 5, and its header is intact. The word staying 0 shows that the
  // length is checked before anything is taken from the payload.
  EXPECT_EQ(w.parts.cache.level_terrain()->header_word(), 0u);
  EXPECT_EQ(w.cell(0, 0)[2], 0);
}

// On the host a peer's request is carried out as an operation on one cell. The journal receives an
// entry when the cell changes, and none when the request asks for what is already there or for an
// operation outside the range.
TEST(ReceivedTerrain, CellRequestsOnTheHost) {
  struct Case {
    const char* name;
    std::uint8_t operation, object;
    // The cell is compared whole, before and after, so a request that disturbs a byte it has no
    // business with fails as well.
    TerrainCell before, after;
    std::size_t journaled;
  };
  const Case cases[] = {
      {"burn a burned cell", 2, 0, {0, OBJECT, BURNED}, {0, OBJECT, BURNED}, 0},
      {"infect an infected cell", 0, 0, {0, 0, INFECTED}, {0, 0, INFECTED}, 0},
      {"set the object it has", 4, OBJECT, {0, OBJECT, 0}, {0, OBJECT, 0}, 0},
      {"set another object", 4, 2, {0, OBJECT, 0}, {0, 2, 0}, 1},
      {"an operation past 4", 5, 3, {0, OBJECT, 0}, {0, OBJECT, 0}, 0},
  };
  for (const Case& c : cases) {
    EventWorld w(0, 1);
    w.cell(6, 7) = c.before;
    // The request packs x, z, operation and object from the lowest byte upwards. Setting object 2
    // on cell (6, 7) with operation 4 gives 0x02040706.
    const std::uint32_t word = cell_word(6, 7) | std::uint32_t{c.operation} << 16 | std::uint32_t{c.object} << 24;
    (void)w.apply({ev::PeerCellRequest{word}});
    EXPECT_EQ(w.cell(6, 7), c.after) << c.name;
    EXPECT_EQ(w.parts.cache.network_cell_journal->size(), c.journaled) << c.name;
  }
}

// The counterpart of the requests: a cell that comes from the host does change here, yet the
// journal stays empty. The same change asked for by a peer on the host would have been journaled.
TEST(ReceivedTerrain, TheHostsCellIsNotJournaledAgain) {
  EventWorld w;
  w.cell(6, 7) = {0, OBJECT, 0};
  // The top byte carries the object, which ends up as the cell's second byte.
  const std::uint32_t word = cell_word(6, 7) | std::uint32_t{0} << 16 | std::uint32_t{2} << 24;
  (void)w.apply({ev::PeerCell{word, true}});
  EXPECT_EQ(w.cell(6, 7)[1], 2);
  EXPECT_TRUE(w.parts.cache.network_cell_journal->empty());
}

// --- custody -----------------------------------------------------------------------

constexpr std::uint32_t CARRIED = 1u << 12;
// The top state bit marks a peer's body. Fixtures commit it as known and clear on bodies owned
// here, because custody can't be decided while it is unknown.
constexpr std::uint32_t GUARD = 1u << 31;

// Three attaches that don't take place. An unknown parent and unknown state bits are told, whereas
// a body that is already carried is passed over without a word.
TEST(CargoCustody, AnUnknownCarrierIsToldOnceAndACarriedBodyIsLeftAlone) {
  EventWorld w;
  const std::uint32_t person = w.body(9);
  // The first argument names the bits that become known and the second their values: here both are
  // known and clear, so the body is free and owned by this copy.
  w.entity(person).state_flags.commit(CARRIED | GUARD, 0);
  const ev::PeerAttach unknown{person, 0, {}};
  EXPECT_EQ(w.told({unknown, unknown}), held_line("a peer's kind 13 naming a parent unknown here"));

  // Now the same body counts as carried. Carrier 77 exists nowhere in this world, yet no line is
  // told, so the carried state is examined before the parent.
  w.entity(person).state_flags.commit(CARRIED, CARRIED);
  const entity::RetailStateWord before = w.entity(person).state_flags;
  EXPECT_EQ(w.told({ev::PeerAttach{person, 2, {1, 77}}}), "");
  EXPECT_EQ(w.entity(person).state_flags, before);

  // None of this body's bits have been committed, so whether it is free can't be told, and the
  // attach is held instead of guessed.
  const std::uint32_t unsure = w.body(9);
  EXPECT_EQ(w.told({ev::PeerAttach{unsure, 0, {1, 77}}}), held_line("a peer's kind 13 for unknown state bits"));
}

// Just the carrier the body hangs from may release it. Neither another carrier's id nor an empty
// entry frees it, and both are ignored without a report.
TEST(CargoCustody, AReleaseNamingAnotherCarrierIsIgnored) {
  EventWorld w;
  const std::uint32_t person = w.body(9);
  w.entity(person).state_flags.commit(CARRIED | GUARD, CARRIED);
  w.entity(person).carrier_id = 77;
  NetworkWorldFrame frame = w.parts.frame(w.world.entities, 20000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(apply_peer_release(frame, {0x1200, 0x3400, person, {1, 78}}), std::nullopt);
  EXPECT_EQ(apply_peer_release(frame, {0x1200, 0x3400, person, {0, 0}}), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(w.entity(person).carrier_id, 77u);
}

// The local player's hold, walked before the frame's records go out: each
// free peer body in it is reported to its owner, with the hold word's flag
// and its slot's mark; what is gone, carried elsewhere or dying leaves it.
TEST(CargoCustody, TheHoldTellsTheOwnersOfItsPeerBodies) {
  constexpr std::uint32_t UNMARKED = 1u << 11;
  constexpr std::uint32_t DYING = 1u << 14;
  constexpr std::uint32_t CRAFT_HANDLE = 0x02000001;
  struct Case {
    const char* name;
    std::uint64_t hold_word;
    std::uint32_t marked_flags, unmarked_flags;
  };
  // Bit 0 of the sent flags says that the hold word is not zero and bit 1 that the slot is marked.
  // Word 5 gives 3 for the marked slot and 1 for the others; word 0 gives 2 and 0.
  for (const Case c : {Case{"a hold in use", 5, 3, 1}, Case{"an idle hold", 0, 2, 0}}) {
    EventWorld w;
    const std::uint32_t craft = w.body(46);
    w.world.entities.player_id = craft;
    w.game->local_bodies[craft] = {.handle = CRAFT_HANDLE};
    // The player type's second slot is marked, the others are not.
    entity_collision_state::SubJAttachmentDescriptor slots;
    // Four slots, of which just index 1 gets a word. The mark belongs to a position in the hold
    // and not to a body, so it depends on who has moved up by the time a body is reached.
    slots.attachment_slots.resize(4);
    slots.attachment_slots[1].raw_word_at_0x00 = 0x0301;
    w.world.entities.type_metadata[46].sub_j =
        entity::RetailOptional<entity_collision_state::SubJAttachmentDescriptor>::known(slots);

    // Makes a peer's body with every state bit known and registers the handle under which its
    // owner will be told of it, 0x03000000 plus its id here.
    const auto peer_body = [&](std::uint32_t status) {
      const std::uint32_t id = w.body(9);
      w.entity(id).network_body = entity::NetworkBody{};
      w.entity(id).state_flags.commit(0xFFFFFFFF, status);
      w.game->peer_bodies[id] = 0x03000000 + id;
      return id;
    };
    // Owned by this copy, so it has no peer to be told: it keeps its place in the hold and fills
    // index 0 without producing a record.
    const std::uint32_t local = w.body(9);
    const std::uint32_t marked = peer_body(UNMARKED | 1);
    const std::uint32_t unmarked = peer_body(UNMARKED | 1);
    const std::uint32_t elsewhere = peer_body(1);
    // Its carried bit is clear, but it names some other carrier. It is dropped from the list, and
    // no record is sent for it.
    w.entity(elsewhere).carrier_id = 999;
    const std::uint32_t dying = peer_body(UNMARKED | DYING);
    const std::uint32_t aboard = peer_body(UNMARKED | CARRIED | 1);
    w.entity(aboard).carrier_id = craft;
    const std::uint32_t gone = 12345;
    // Entries that leave let the rest move up during the walk. With `gone` removed, `marked` lands
    // at index 1, the marked slot, and `unmarked` at 2; with `elsewhere` removed, `dying` is at 3,
    // and once it has left `aboard` takes that place.
    w.entity(craft).sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{.ids = {local, gone, marked, unmarked, elsewhere, dying, aboard},
                                                .authored_slots = 8,
                                                .capacity = 8,
                                                .reserved_word = c.hold_word});

    send_peer_cargo_attachments(*w.game, w.world.entities);

    EXPECT_EQ(w.entity(craft).sub_j_runtime.known_value()->value().ids,
              (std::vector<std::uint32_t>{local, marked, unmarked, aboard}))
        << c.name;
    namespace record = network::protocol::record;
    // In walking order. `aboard` is missing because it already hangs from this craft, while the
    // dying body is still reported once before it leaves the list.
    const std::vector<network::protocol::GameRecord> expected{
        record::Attach{CRAFT_HANDLE, 0x03000000 + marked, c.marked_flags},
        record::Attach{CRAFT_HANDLE, 0x03000000 + unmarked, c.unmarked_flags},
        // The dying body takes the fourth place while it is walked, which is not marked.
        record::Attach{CRAFT_HANDLE, 0x03000000 + dying, c.unmarked_flags}};
    EXPECT_EQ(testkit::network_world::sent_records(*w.game), expected) << c.name;
    // A body in a marked slot keeps bit 11; in an unmarked one it loses it.
    EXPECT_NE(w.entity(marked).state_flags.value & UNMARKED, 0u) << c.name;
    EXPECT_EQ(w.entity(unmarked).state_flags.value & UNMARKED, 0u) << c.name;
    // The dying body was treated like the others while it stood at index 3, so it lost the bit
    // before it was removed.
    EXPECT_EQ(w.entity(dying).state_flags.value & UNMARKED, 0u) << c.name;
    // A body already aboard is left alone: it keeps bit 11 although the place it ends up in is not
    // marked.
    EXPECT_NE(w.entity(aboard).state_flags.value & UNMARKED, 0u) << c.name;
  }
}

// Goes through the early ends one after another: no player at all, a player's craft whose hold has
// not been established, and a craft known to have no hold. None may send a record or fail.
TEST(CargoCustody, NoCraftOrNoHoldListSendsNothing) {
  EventWorld w;
  send_peer_cargo_attachments(*w.game, w.world.entities);
  const std::uint32_t craft = w.body(46);
  w.world.entities.player_id = craft;
  w.game->local_bodies[craft] = {.handle = 0x02000001};
  send_peer_cargo_attachments(*w.game, w.world.entities);
  w.entity(craft).sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  send_peer_cargo_attachments(*w.game, w.world.entities);
  EXPECT_TRUE(testkit::network_world::sent_records(*w.game).empty());
}

// A class-0 body owned here, a type-68 actor with its task owner, and a
// peer's craft to carry it.
struct Class0Custody : testkit::Class0World {
  // Holds the owners of the actors' tasks. The custody functions reach it through the frame and
  // refuse a class-0 body that has no owner in it.
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  static_damage::StaticDamageScheduler burns;
  std::vector<std::uint32_t> removed;
  std::uint32_t body = 0;
  std::uint32_t craft = 0;

  // With `owned` false the body is made without a task owner, which is how the tests get a body
  // whose task is not at a completed boundary.
  explicit Class0Custody(bool owned = true) {
    namespace c0 = entity::class0_actor;
    const c0::ZeroRecordContext context{
        .model_height = nullptr, .terrain = &terrain(), .wave_clock = 0, .wave_flag = false};
    // If the record can't be made, `body` stays 0. The tests assert on that first, since every
    // later lookup by the id would otherwise dereference nothing.
    if (auto made = c0::append_native_zero_record_type68(store(), context, world.world_fx.random))
      body = made->entity_id;
    if (body != 0 && owned) {
      if (auto owner = c0::live::adopt(store(), body)) scheduler.register_class0_actor(std::move(*owner));
    }
    entity::Entity e;
    e.id = store().take_next_entity_id();
    e.entity_type = 51;
    e.live = 1;
    // Value and known mask both hold the bit, so the craft is known to be a peer's. With the bit
    // known but clear it would be this copy's own, and an attach to it would be refused.
    e.state_flags = {GUARD, GUARD};  // a peer's
    store().append_live_entity(e);
    craft = e.id;
    forget_held_reports();
  }
  // The frame refers to members of this fixture, so it must not outlive it. The scheduler is
  // handed over because custody changes the body's task; the damage roads are left out, as no test
  // here deals damage.
  NetworkWorldFrame frame() {
    return {.entities = store(),
            .effects = world.world_fx,
            .cache = world.cache,
            .burns = burns,
            .shield = 0,
            .craft = {},
            .removed_ids = removed,
            .elapsed = 20000,
            .run_clock = 100,
            .level = 17,
            .damage_option = 0,
            .damage = nullptr,
            .scheduler = &scheduler};
  }
  // Applies one attach that names the peer's craft as parent and returns what was told. An empty
  // string means that nothing was held, not by itself that the body was taken.
  std::string attach(std::uint32_t flags) {
    NetworkWorldFrame frame = this->frame();
    testing::internal::CaptureStderr();
    (void)apply_peer_attach(frame, ev::PeerAttach{body, flags, {1, craft}});
    return testing::internal::GetCapturedStderr();
  }
  // Applies the craft's release at the given point. `materialiser_known` decides whether the level
  // has the type that sets bodies down; without it the release has to be refused.
  std::string release(std::uint16_t x, std::uint16_t z, bool materialiser_known = true) {
    constexpr std::uint32_t MATERIALISER = entity::type93_materialiser::MATERIALISER_TYPE;
    if (materialiser_known) {
      // Builds a table just long enough for this type and takes its last row, which is the one
      // with the materialiser's index. The assignment needs the store's own table to reach that
      // index already.
      store().type_metadata[MATERIALISER] =
          entity::test_world::authored_types(MATERIALISER + 1, {{MATERIALISER, testkit::type93_materialiser_type()}})
              .back();
    }
    NetworkWorldFrame frame = this->frame();
    testing::internal::CaptureStderr();
    (void)apply_peer_release(frame, ev::PeerRelease{x, z, body, {1, craft}});
    return testing::internal::GetCapturedStderr();
  }
};

// The two low flag bits act separately: bit 0 sets state bit 29 and bit 1 decides whether state
// bit 11 survives. All four combinations are tried.
TEST(CargoCustody, AClass0BodyGoesOntoAPeersCraftAndItsFlagsMarkIt) {
  constexpr std::uint32_t UNMARKED = 1u << 11;
  constexpr std::uint32_t HOLD_MARK = 1u << 29;
  struct Case {
    std::uint32_t flags;
    bool keeps_bit_11, bit_29;
  };
  for (const Case c : {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}, Case{3, true, true}}) {
    Class0Custody w;
    ASSERT_NE(w.body, 0u);
    // Starts with bit 11 set and bit 29 clear, so for flags 1 both must change and for flags 2
    // neither may.
    w.entity(w.body).state_flags.commit(CARRIED | GUARD | UNMARKED | HOLD_MARK, UNMARKED);
    EXPECT_EQ(w.attach(c.flags), "") << c.flags;
    const entity::Entity& body = w.entity(w.body);
    EXPECT_NE(body.state_flags.value & CARRIED, 0u) << c.flags;
    // A class-0 body names its carrier in the attached handle, whereas the person tests below find
    // theirs in `carrier_id`.
    EXPECT_EQ(body.attached_entity_handle, entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(w.craft))
        << c.flags;
    EXPECT_EQ((body.state_flags.value & UNMARKED) != 0, c.keeps_bit_11) << c.flags;
    EXPECT_EQ((body.state_flags.value & HOLD_MARK) != 0, c.bit_29) << c.flags;
  }
}

TEST(CargoCustody, AClass0BodyStaysWhileItsTaskIsNotAtABoundaryOrTheCarrierIsOurs) {
  // Without an owner in the scheduler the task can't be handed over to its carried state, so the
  // attach is held and the state word must come out untouched, known bits included.
  Class0Custody unowned(false);
  ASSERT_NE(unowned.body, 0u);
  unowned.entity(unowned.body).state_flags.commit(CARRIED | GUARD, 0);
  const entity::RetailStateWord before = unowned.entity(unowned.body).state_flags;
  EXPECT_EQ(unowned.attach(2), held_line("a peer's kind 13 for a class0 task not at a completed boundary"));
  EXPECT_EQ(unowned.entity(unowned.body).state_flags, before);

  Class0Custody ours;
  ours.entity(ours.body).state_flags.commit(CARRIED | GUARD, 0);
  // The ownership bit is known and clear, which turns the same craft into one of this copy's. A
  // peer's attach must not hang a body on it.
  ours.entity(ours.craft).state_flags = {0, GUARD};  // a craft of this copy
  EXPECT_EQ(ours.attach(2), held_line("a peer's kind 13 for Runtime(\"class0 attach relation\")"));
  EXPECT_EQ(ours.entity(ours.body).state_flags.value & CARRIED, 0u);
}

// A class-0 body comes down through a materialiser at the peer's drop point,
// whether the peer's craft carried it or it was never taken up.
TEST(CargoCustody, AClass0BodyComesDownThroughAMaterialiser) {
  struct Case {
    const char* name;
    bool carried;
    bool model_known;
    bool materialiser_known;
    std::string told;
  };
  for (const Case& c : {Case{"carried by the peer's craft", true, true, true, ""},
                        Case{"never carried", false, true, true, ""},
                        Case{"of an unknown model", false, false, true,
                             held_line("a peer's kind 15 for the body's model")},
                        Case{"in a level without the materialiser's type", true, true, false,
                             held_line("a peer's kind 15 for the Type93's construction")}}) {
    Class0Custody w;
    ASSERT_NE(w.body, 0u);
    w.entity(w.body).state_flags.commit(CARRIED | GUARD, 0);
    // Rows that are not carried skip the attach, so their release reaches a body that hangs from
    // nothing and has to bring it down all the same.
    if (c.carried) {
      ASSERT_EQ(w.attach(0), "") << c.name;
    }
    // Removes the model bits from the known mask without touching their values. The release needs
    // the model and refuses when it is not settled.
    if (!c.model_known) w.entity(w.body).state_flags.known_mask &= ~entity::state_bit::MODEL_SELECTION;
    // Remembers what the body hangs from, with 0 for nothing, so that the refused cases can be
    // compared with the state just before the release.
    const std::optional<std::uint32_t> carrier = w.entity(w.body).attached_entity_handle.known_value()->value_or(0);
    EXPECT_EQ(w.release(0x0900, 0x0A00, c.materialiser_known), c.told) << c.name;
    if (!c.told.empty()) {
      // Refused before anything changed: the body hangs where it hung.
      EXPECT_TRUE(w.store().materialiser_links.empty()) << c.name;
      EXPECT_EQ(w.entity(w.body).attached_entity_handle.known_value()->value_or(0), carrier) << c.name;
      continue;
    }
    ASSERT_EQ(w.store().materialiser_links.size(), 1u) << c.name;
    const entity::MaterialiserLink& link = w.store().materialiser_links.front();
    EXPECT_EQ(link.cargo_id, w.body) << c.name;
    EXPECT_EQ(link.word, entity::cargo_runtime::delivery_kind::PEER_DROP) << c.name;
    // The packed point holds x in bits 0 to 15, y in 16 to 31 and z in 32 to 47. The mask leaves y
    // out: 0x0900 and 0x0A00 are the words of the release.
    EXPECT_EQ(link.drop_point_raw & 0xFFFF'0000'FFFFull, 0x0A00'0000'0900ull) << c.name;
    // From now on the body is carried by the materialiser instead of the craft, until the
    // materialiser has set it down.
    EXPECT_EQ(w.entity(w.body).carrier_id, link.materialiser_id) << c.name;
  }
}

// A person of the first world owned here with its task at a completed visit,
// a peer's craft above it, and a flat level that knows the materialiser.
struct PersonCustody {
  static constexpr std::uint32_t PERSON_TYPE = 9;
  static constexpr std::uint32_t PERSON = 40;
  static constexpr std::uint16_t X = 0x4E80;
  static constexpr std::uint16_t Z = 0x3E40;
  // The store comes with the person already in it at (X, Z). It is declared before the scheduler
  // and the constructor's work, both of which rely on that person being there.
  entity::EntityManager store = testkit::built_person_store(PERSON, X, Z);
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  testkit::network_world::FrameParts parts;
  std::uint32_t craft = 0;

  // With `at_boundary` false the person's owner is left in the middle of a frame, the state in
  // which an attach has to be refused.
  explicit PersonCustody(bool at_boundary = true) {
    resource_cache::LevelState level;
    level.terrain.emplace();
    level.terrain->cells.assign(qel_formats::terrain::CELL_COUNT, TerrainCell{});
    level.level_desc.emplace();  // the scheduler's pass walks only a level with one
    level.anim_frames.emplace();
    parts.cache.append_level(std::move(level));
    auto types = entity::test_world::authored_types(entity::type93_materialiser::MATERIALISER_TYPE + 1,
                                            {{entity::type93_materialiser::MATERIALISER_TYPE,
                                              testkit::type93_materialiser_type()}});
    // The person's row is copied into the new table before that table replaces the store's. In the
    // other order the row would be lost and the attach would find no metadata.
    types[PERSON_TYPE] = store.type_metadata[PERSON_TYPE];
    store.type_metadata = std::move(types);
    // Puts new ids well above the person's 40, so the craft and the materialisers can't collide
    // with it.
    store.next_entity_id = 100;
    entity::Entity& person = *store.find_entity(PERSON);
    person.state_flags.commit(CARRIED | GUARD, 0);
    auto authority = ordinary_type9_current_task::from_completed_native_visit(
        person, ordinary_type9_current_task::OrdinaryType9PlainCompletion{});
    // The adoption returns a value when it fails, hence the test for true. The constructor throws
    // because GoogleTest's ASSERT macros can't be used in one.
    if (!authority || scheduler.adopt_type9_current_task(store, std::move(*authority))) {
      throw std::runtime_error("the person's task is adopted");
    }
    // Off its boundary, the owner is in mid-frame: the outcome of its frame
    // is still to be reported.
    for (auto& owner : scheduler.owners) {
      // The owners are a variant of records with different fields. Each `requires` tests at
      // compile time whether the record has the field, so records without it are passed over.
      std::visit(
          [&](auto& record) {
            if constexpr (requires { record.visit_completed; }) record.visit_completed = at_boundary;
            if constexpr (requires { record.branch_success.emplace(); }) {
              if (!at_boundary) record.branch_success.emplace();
            }
            if constexpr (requires { record.retained_outcome.emplace(); }) {
              if (!at_boundary) record.retained_outcome.emplace();
            }
          },
          owner.storage());
    }
    entity::Entity c = entity::Entity::unresolved_port_entity(store.take_next_entity_id(), 5, 51, 51);
    c.live = 1;
    c.network_body = entity::NetworkBody{};
    c.state_flags = {GUARD, 0xFFFFFFFF};  // a peer's
    c.capability_flags = 0x209;
    // Packs x, y and z into bits 0, 16 and 32. The craft stands at the person's x and z with
    // height word 0x0800.
    c.set_position_raw(std::uint64_t{X} | std::uint64_t{0x0800} << 16 | std::uint64_t{Z} << 32);
    // Read before the entity is moved into the store; afterwards `c` can no longer be relied on.
    craft = c.id;
    store.append_live_entity(std::move(c));
    forget_held_reports();
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  // The parts' frame with this fixture's scheduler added, since the person's task is found and
  // changed through it.
  NetworkWorldFrame frame() {
    NetworkWorldFrame f = parts.frame(store, 20000);
    f.scheduler = &scheduler;
    return f;
  }
  // The stderr lines of the attach, in verbose mode.
  std::string attach(std::uint32_t flags, ev::CarrierEntry carrier) {
    NetworkWorldFrame f = frame();
    // A successful attach is told in verbose mode. The switch is global, so it is turned off again
    // before returning; left on, it would add lines to tests that expect silence.
    qel_core::VERBOSE.store(true);
    testing::internal::CaptureStderr();
    (void)apply_peer_attach(f, ev::PeerAttach{PERSON, flags, carrier});
    qel_core::VERBOSE.store(false);
    return testing::internal::GetCapturedStderr();
  }
  std::string release(std::uint16_t x, std::uint16_t z, ev::CarrierEntry carrier) {
    NetworkWorldFrame f = frame();
    // Switched on for the same reason as in `attach`: the line for a completed release names the
    // point and the materialiser, and the tests compare it.
    qel_core::VERBOSE.store(true);
    testing::internal::CaptureStderr();
    (void)apply_peer_release(f, ev::PeerRelease{x, z, PERSON, carrier});
    qel_core::VERBOSE.store(false);
    return testing::internal::GetCapturedStderr();
  }
  // The materialisers' passes until they have set the person down.
  void land() {
    // Runs the materialisers' own update, not the events' phase, and then checks the end state: no
    // link, no carrier, the carried bit clear and the carried task gone.
    gameplay_notifications::GameplayNotifications notifications;
    entity::cargo_attachment::LiveCargoCallbacks callbacks(
        scheduler, specialized_actor_task_production::shipped_family_table(), parts.fx, notifications, 100);
    callbacks.terrain = parts.cache.level_terrain();
    // At most eight passes, so a materialiser that doesn't finish makes the checks below fail
    // instead of hanging the test.
    for (int frame = 0; frame < 8 && !store.materialiser_links.empty(); ++frame) {
      entity::cargo_runtime::update_late_tail_materialisers(store, callbacks, *callbacks.terrain, 125000);
    }
    EXPECT_TRUE(store.materialiser_links.empty()) << fmt::format("{}", callbacks.blocked_log.size());
    EXPECT_EQ(person().carrier_id, std::nullopt);
    EXPECT_EQ(person().state_flags.value & CARRIED, 0u);
    EXPECT_FALSE(carried_owner());
  }
  // True while the scheduler has a carried-task owner for the person. It stays true when the craft
  // hands the person to a materialiser, because the person is still being carried.
  bool carried_owner() const {
    return std::ranges::any_of(scheduler.owners, [](const auto& o) {
      return o.entity_id() == PERSON &&
             o.family() == specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9Carried;
    });
  }
};

// The whole round: a peer's craft picks the person up, the person hangs from
// the craft's copy with its carried task, and the peer's drop brings it down
// through a materialiser at the drop point, from which it walks off again.
TEST(CargoCustody, APersonGoesOntoAPeersCraftAndComesDownThroughAMaterialiser) {
  constexpr std::uint32_t UNMARKED = 1u << 11;
  constexpr std::uint32_t HOLD_MARK = 1u << 29;
  PersonCustody w;
  // Begins with both bits opposite to what flags 1 should leave: bit 29 must become set and bit 11
  // must be cleared.
  w.person().state_flags.commit(UNMARKED | HOLD_MARK, UNMARKED);
  EXPECT_EQ(w.attach(1, {1, w.craft}),
            fmt::format("Network: owned body {} attached to peer body {}, flags 1 (kind 13)\n", w.PERSON, w.craft));
  EXPECT_EQ(w.person().carrier_id, w.craft);
  EXPECT_NE(w.person().state_flags.value & CARRIED, 0u);
  EXPECT_NE(w.person().state_flags.value & HOLD_MARK, 0u) << "the hold word is in use";
  EXPECT_EQ(w.person().state_flags.value & UNMARKED, 0u) << "the slot is not marked";
  EXPECT_TRUE(w.carried_owner());
  EXPECT_EQ(w.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::Carried);

  // A second attach of the carried person changes nothing.
  EXPECT_EQ(w.attach(3, {1, w.craft}), "");
  EXPECT_EQ(w.person().state_flags.value & UNMARKED, 0u);

  constexpr std::uint16_t DROP_X = 0x5000;
  constexpr std::uint16_t DROP_Z = 0x4000;
  const std::string told = w.release(DROP_X, DROP_Z, {1, w.craft});
  ASSERT_EQ(w.store.materialiser_links.size(), 1u) << told;
  const entity::MaterialiserLink& link = w.store.materialiser_links.front();
  EXPECT_EQ(told, fmt::format("Network: owned body {} set down at ({}, {}) by Type93 {} (kind 15)\n", w.PERSON,
                              DROP_X, DROP_Z, link.materialiser_id));
  EXPECT_EQ(link.cargo_id, w.PERSON);
  EXPECT_EQ(link.word, entity::cargo_runtime::delivery_kind::PEER_DROP);
  // The release gives x and z only. The height is the terrain's, 0 on this flat level, and not the
  // craft's 0x0800.
  const entity::RawPosition on_the_ground{DROP_X, 0, DROP_Z};
  EXPECT_EQ(link.drop_point_raw, on_the_ground.packed()) << "the flat level's ground";
  EXPECT_EQ(w.person().carrier_id, link.materialiser_id);
  // Copied out, because `link` refers into a list that landing empties.
  const std::uint32_t link_materialiser = link.materialiser_id;
  const entity::Entity* materialiser = w.store.find_entity(link.materialiser_id);
  ASSERT_NE(materialiser, nullptr);
  EXPECT_EQ(materialiser->entity_type, entity::type93_materialiser::MATERIALISER_TYPE);
  EXPECT_TRUE(w.carried_owner()) << "the materialiser carries it now";
  EXPECT_EQ(held_report_count(), 0u);

  // The materialiser sets it down as it does a person this copy's craft drops.
  w.land();
  EXPECT_EQ(w.store.find_entity(link_materialiser), nullptr) << "the finished materialiser is gone";
}

// The host's side of a game in which the peer's craft carries the person:
// the frame's events go through the last phase with this copy's scheduler.
struct HostedPersonCustody : PersonCustody {
  // Same starting state as the base; the difference is that events go through apply_events with a
  // game, so the custody the game notes in `peer_custody` takes part.
  explicit HostedPersonCustody(bool at_boundary = true) : PersonCustody(at_boundary) {}
  std::unique_ptr<network::game::NetworkGame> game = network_game(1, 1);
  // The verbose stderr lines of the phase.
  std::string apply(std::vector<NetworkEvent> events = {}) {
    game->events = std::move(events);
    NetworkWorldFrame f = frame();
    qel_core::VERBOSE.store(true);
    testing::internal::CaptureStderr();
    (void)apply_events(*game, f);
    qel_core::VERBOSE.store(false);
    return testing::internal::GetCapturedStderr();
  }
  std::string picked_up() { return apply({ev::PeerAttach{PERSON, 0, {1, craft}}}); }
};

// The peer's craft leaves this world while it carries the person (its player
// left the game, or its copy stopped syncing): the person comes down through
// a materialiser where it hangs, as if the craft had set it down there, and
// walks off again.
TEST(CargoCustody, APersonCarriedByACraftThatGoesComesDownWhereItHangs) {
  HostedPersonCustody w;
  (void)w.picked_up();
  ASSERT_EQ(w.person().carrier_id, w.craft);
  // A pass with nothing to do: as long as the craft is in the store, the person must not be set
  // down.
  EXPECT_EQ(w.apply(), "") << "its craft is still here";
  EXPECT_EQ(w.person().carrier_id, w.craft);

  // The person is moved to 0x50C0, 0x3CC0, away from where it was picked up. The materialiser must
  // use the place where it hangs now, so the pick-up point would give a different drop.
  constexpr std::uint16_t HANG_X = PersonCustody::X + 0x0240;
  constexpr std::uint16_t HANG_Z = PersonCustody::Z - 0x0180;
  w.person().set_position_raw(entity::RawPosition{HANG_X, 0x0900, HANG_Z}.packed());
  // Takes the craft out of the store but sends no release for the person, so the next phase has to
  // find out by itself that the carrier is missing.
  w.game->forget_peer_body(w.store, w.craft);
  ASSERT_EQ(w.store.find_entity(w.craft), nullptr);
  const std::string told = w.apply();
  ASSERT_EQ(w.store.materialiser_links.size(), 1u) << told;
  // A copy and not a reference, because the passes that follow change the list it came from.
  const entity::MaterialiserLink link = w.store.materialiser_links.front();
  EXPECT_EQ(told, fmt::format("Network: owned body {} set down at ({}, {}) by Type93 {} (its carrier gone)\n",
                              w.PERSON, HANG_X, HANG_Z, link.materialiser_id));
  EXPECT_EQ(link.cargo_id, w.PERSON);
  EXPECT_EQ(link.word, entity::cargo_runtime::delivery_kind::PEER_DROP);
  EXPECT_EQ(link.drop_point_raw, (entity::RawPosition{HANG_X, 0, HANG_Z}.packed())) << "on the flat ground below";
  EXPECT_EQ(w.person().carrier_id, link.materialiser_id);
  EXPECT_EQ(held_report_count(), 0u);

  // The person still hangs, now from the materialiser, but the pass must not take that for another
  // lost carrier and build a second one.
  EXPECT_EQ(w.apply(), "") << "one materialiser only";
  EXPECT_EQ(w.store.materialiser_links.size(), 1u);
  w.land();
  // Once the person is down, the game's note of who carried it has to be gone too, or a later pass
  // could act on it.
  EXPECT_TRUE(w.game->peer_custody.empty());
}

// The cases in which a craft's going leaves the person alone, or brings it
// down later rather than never.
TEST(CargoCustody, ACraftsGoingSetsDownOnlyWhatItStillCarries) {
  constexpr std::uint32_t MATERIALISER = entity::type93_materialiser::MATERIALISER_TYPE;
  {
    // The peer set the person down before its craft went: one materialiser,
    // from the peer's drop.
    HostedPersonCustody w;
    (void)w.picked_up();
    (void)w.apply({ev::PeerRelease{0x5000, 0x4000, PersonCustody::PERSON, {1, w.craft}}});
    ASSERT_EQ(w.store.materialiser_links.size(), 1u);
    // The craft goes after its release, when the person already hangs from the materialiser. Its
    // going must add neither a line nor a second link.
    w.game->forget_peer_body(w.store, w.craft);
    EXPECT_EQ(w.apply(), "");
    EXPECT_EQ(w.store.materialiser_links.size(), 1u);
    EXPECT_TRUE(w.game->peer_custody.empty());
  }
  {
    // An attach refused (the task between visits) notes nothing.
    HostedPersonCustody w(false);
    (void)w.picked_up();
    EXPECT_EQ(w.person().carrier_id, std::nullopt);
    // A note left by a refused attach would make the craft's going set down a person it never
    // carried.
    EXPECT_TRUE(w.game->peer_custody.empty());
  }
  {
    // No materialiser can be built yet: told once, the person stays carried
    // and comes down as soon as one can.
    HostedPersonCustody w;
    (void)w.picked_up();
    // The row is kept aside before it is cut from the table. It is the last one, so resizing to
    // its index removes just it and the push_back below puts it in the same place.
    const entity::EntityTypeRuntimeMetadata kept = w.store.type_metadata[MATERIALISER];
    w.store.type_metadata.resize(MATERIALISER);
    w.game->forget_peer_body(w.store, w.craft);
    EXPECT_EQ(w.apply(), held_line("a peer's kind 15 for the Type93's construction"));
    // The phase tries again each time, but the failure has the same text, so the second try is
    // silent.
    EXPECT_EQ(w.apply(), "");
    EXPECT_TRUE(w.store.materialiser_links.empty());
    EXPECT_NE(w.person().state_flags.value & CARRIED, 0u);
    w.store.type_metadata.push_back(kept);
    (void)w.apply();
    // No event prompts this: the note of the custody was kept through the failures, and the next
    // ordinary pass with the type available brings the person down.
    EXPECT_EQ(w.store.materialiser_links.size(), 1u);
    w.land();
  }
}

// The custody as a peer's frames carry it through this copy's receiving end:
// the peer's craft arrives, its attaches take the person (at a completed
// visit of its task) and the class-0 body, the person's next sync names the
// craft as its parent, the craft's drop brings the person down through a
// materialiser, and the craft's removal brings down what it still carried.
TEST(CargoCustody, APeersFramesPickUpAndSetDownTheBodiesOwnedHere) {
  namespace net = testkit::net;
  testkit::network_world::CustodyLevel level;
  entity::EntityManager& store = level.world.entities;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  level.adopt_owners(scheduler);
  auto game = network_game(1, 1);
  // Gives the bodies owned here their handles, the names peers use for them. It must come before
  // the two lookups below.
  register_local_bodies(*game, store);
  const std::uint32_t person = game->local_bodies.at(level.person).handle;
  const std::uint32_t device = game->local_bodies.at(level.device).handle;
  testkit::network_world::FrameParts parts;
  resource_cache::LevelState cached;
  cached.terrain = level.world.terrain;
  parts.cache.append_level(std::move(cached));
  forget_held_reports();
  std::uint32_t sequence = 1;
  // One whole step of the receiving end: records are written into a frame from slot 2, read into
  // events, then applied with the scheduler. Each frame takes the next sequence number, and the
  // text returned covers the applying and not the reading.
  const auto receive = [&](const std::vector<std::pair<std::uint8_t, Bytes>>& records) {
    net::FrameWriter frame = testkit::network_world::frame_from(2, sequence++);
    for (const auto& [kind, bytes] : records) frame.record(kind, bytes);
    auto context = level.world.receive();
    game->read_message(frame.bytes(), &context);
    NetworkWorldFrame step = parts.frame(store, 20000);
    step.scheduler = &scheduler;
    qel_core::VERBOSE.store(true);
    testing::internal::CaptureStderr();
    (void)apply_events(*game, step);
    qel_core::VERBOSE.store(false);
    return testing::internal::GetCapturedStderr();
  };
  constexpr std::uint8_t BODY = 7, REMOVED = 8, ATTACH = 13, DROPPED = 15;
  constexpr std::uint32_t CRAFT = 0x08010001;  // slot 2's first
  net::BodyBytes craft_sync;
  craft_sync.handle = CRAFT;
  craft_sync.resend = 1;
  // The flags say which fields the record carries, so they have to match the position and the type
  // filled in below.
  craft_sync.flags = network::protocol::body_flag::ENTITY_TYPE | entity::network_body::sync_flag::POSITION;
  craft_sync.position = std::array<std::int16_t, 3>{0x4E80, 0x0800, 0x3E40};
  craft_sync.entity_type = 51;
  (void)receive({{BODY, net::body_record(craft_sync)}});
  // Checked before the next line reads the first entry, which would not exist if the craft had not
  // arrived.
  ASSERT_EQ(game->peer_bodies.size(), 1u);
  const std::uint32_t craft = game->peer_bodies.begin()->first;

  // An attach record is three words: the parent's handle, the body's handle and the flags. The
  // local ids of the two don't appear in it.
  const auto attach = [&](std::uint32_t body, std::uint32_t flags) {
    return std::pair{ATTACH, net::u32s_record(std::vector<std::uint32_t>{CRAFT, body, flags})};
  };
  // Both attaches travel in one frame and are applied in the order of the records, which the order
  // of the lines shows.
  EXPECT_EQ(receive({attach(person, 1), attach(device, 2)}),
            fmt::format("Network: owned body {} attached to peer body {}, flags 1 (kind 13)\n"
                        "Network: owned body {} attached to peer body {}, flags 2 (kind 13)\n",
                        level.person, craft, level.device, craft));
  EXPECT_EQ(store.find_entity(level.person)->carrier_id, craft);
  EXPECT_EQ(store.find_entity(level.device)->attached_entity_handle.known_value()->value_or(0), craft);

  // Makes the person due for a sync at once. The records queued so far are then taken out, so what
  // is read afterwards comes from this sync.
  game->local_bodies.at(level.person).resend_time = 0;
  (void)testkit::network_world::sent_records(*game);
  sync_local_bodies(*game, store, parts.fx, {}, 20000);
  std::optional<entity::network_body::BodySync> synced;
  for (const auto& r : testkit::network_world::sent_records(*game)) {
    if (const auto* b = std::get_if<network::protocol::record::Body>(&r.value); b && b->sync.handle == person) {
      synced = b->sync;
    }
  }
  ASSERT_TRUE(synced);
  // The parent is sent as the craft's handle, which its owner understands, and not as the id the
  // craft happens to have in this store.
  EXPECT_EQ(synced->parent, CRAFT);
  EXPECT_NE(synced->flags & entity::network_body::sync_flag::ATTACHED, 0);

  const std::string dropped =
      receive({{DROPPED, net::u32s_record(std::vector<std::uint32_t>{CRAFT, person, 0x3E00'4F00})}});
  ASSERT_EQ(store.materialiser_links.size(), 1u) << dropped;
  EXPECT_EQ(dropped, fmt::format("Network: owned body {} set down at (20224, 15872) by Type93 {} (kind 15)\n",
                                 level.person, store.materialiser_links[0].materialiser_id));

  // Taken before the craft is removed. The device must come down at this point, as the removal
  // record names no position.
  const entity::RawPosition hung = entity::raw_position(*store.find_entity(level.device));
  const std::string gone = receive({{REMOVED, net::u32_record(CRAFT)}});
  EXPECT_EQ(store.find_entity(craft), nullptr);
  // The person's link is still there, since no materialiser pass has run in this test, so the
  // device's is the second.
  ASSERT_EQ(store.materialiser_links.size(), 2u) << gone;
  const entity::MaterialiserLink& link = store.materialiser_links[1];
  EXPECT_EQ(link.cargo_id, level.device);
  EXPECT_EQ(gone, fmt::format("Network: owned body {} set down at ({}, {}) by Type93 {} (its carrier gone)\n",
                              level.device, hung.x, hung.z, link.materialiser_id));
  EXPECT_TRUE(game->peer_custody.empty());
  EXPECT_EQ(held_report_count(), 0u);
}

// A person its own root drives, ticked by the scheduler as play ticks it,
// is taken by a peer's craft between two of its frames, whether it wanders,
// goes to a job or runs away: its owner stands at its completed visit by its
// own family's rule, with nothing marked by hand.
TEST(CargoCustody, APeersCraftTakesAPersonItsOwnRootDrivesBetweenTwoFrames) {
  using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
  namespace sat = specialized_actor_task_production;
  // The neighbour's capability steers the person: with nobody near it wanders, and the other two
  // values lead it to the job or to flight. The family is what the ticks must have produced before
  // the craft comes.
  const struct {
    const char* what;
    std::optional<std::uint32_t> neighbour;  // the capability of an entity beside the person
    Family family;
  } cases[] = {{"wandering", std::nullopt, Family::OrdinaryType9Wander},
               {"going to a job at a base beside it", 32, Family::OrdinaryType9GoToJob},
               {"running away from a baddie beside it", 8, Family::OrdinaryType9RunAway}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PersonCustody w;
    // The person as the level builds it, under its first Wander owner, its
    // Wander task due to end in its first frame so that it chooses its root.
    entity::Entity& person = w.person();
    person.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    person.state_flags.commit(0x4, 0x4);
    // The task in the primary slot, reached for writing. The lifetime is set just past its end so
    // that the first tick already finishes it.
    auto* task =
        person.actor_tasks.state_mut(*person.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
    task->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms = 5001;
    // The type's cry as a person that runs away sounds it.
    entity_collision_state::EntityTypeRuntimeMetadata& type = w.store.type_metadata[PersonCustody::PERSON_TYPE];
    type.run_away_sound_id = entity_collision_state::RetailOptional<std::uint16_t>::known(std::uint16_t{85});
    type.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    sat::OwnerRecord<Family::OrdinaryType9Wander> first{};
    first.frame_token = w.store.actor_lease(PersonCustody::PERSON);
    first.entity_id = PersonCustody::PERSON;
    // Replaces the owner the fixture adopted and marked as completed. The boundary the attach
    // needs must now come from the ticks themselves.
    w.scheduler.owners = {sat::SpecializedActorTaskOwner::make<Family::OrdinaryType9Wander>(std::move(first))};
    if (c.neighbour) {
      entity::Entity other = entity::Entity::unresolved_port_entity(w.store.take_next_entity_id(), 5, 1, 1);
      other.live = 1;
      other.capability_flags = *c.neighbour;
      other.state_flags = {0x1, 0xFFFFFFFF};
      other.attached_entity_handle =
          entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
      // The same z and 0x80 more in x, with height 0, so the neighbour is close beside the person.
      other.set_position_raw(std::uint64_t{PersonCustody::X + 0x80} | std::uint64_t{PersonCustody::Z} << 32);
      w.store.append_live_entity(std::move(other));
    }
    // The craft comes by only once the person has walked: until then it is
    // nobody the person's searches see.
    entity::Entity& craft = *w.store.find_entity(w.craft);
    // The capability is put aside and cleared for the time of the ticks, then restored before the
    // attach, which is meant to find an ordinary craft.
    const std::uint32_t capability = craft.capability_flags;
    craft.capability_flags = 0;
    gameplay_notifications::GameplayNotifications notifications;
    for (std::uint32_t tick = 1; tick <= 4; ++tick) {
      const sat::ActorTaskPassInputs inputs{.player_world = std::nullopt,
                                            .resource_cache = w.parts.cache,
                                            .world_fx = w.parts.fx,
                                            .static_damage = w.parts.burns,
                                            .frame_micros = 20000,
                                            .step_micros = 20000,
                                            .tick = tick};
      (void)sat::tick_with_random(w.scheduler, w.store, inputs, notifications);
    }
    w.store.find_entity(w.craft)->capability_flags = capability;
    const sat::SpecializedActorTaskOwner* owner = w.scheduler.find_owner(PersonCustody::PERSON);
    ASSERT_NE(owner, nullptr);
    // Without this check a person that kept wandering would pass the other two cases without their
    // roots having been tried.
    ASSERT_EQ(owner->family(), c.family);

    EXPECT_EQ(w.attach(1, {1, w.craft}),
              fmt::format("Network: owned body {} attached to peer body {}, flags 1 (kind 13)\n", PersonCustody::PERSON,
                          w.craft));
    EXPECT_EQ(w.person().carrier_id, w.craft);
    EXPECT_TRUE(w.carried_owner());
    // The carried owner takes the place of the root's. Two owners would mean that the person is
    // driven by both.
    EXPECT_EQ(w.scheduler.owners.size(), 1u) << "the root's owner gave the person up";
    EXPECT_EQ(held_report_count(), 0u);
  }
}

// What keeps a person where it is, each told once as the kind 13's or kind
// 15's cause; the person is left as it was.
TEST(CargoCustody, APersonStaysWhereItIsWhenItsCustodyCannotChange) {
  struct Case {
    const char* name;
    // Runs on the finished fixture, before the state is noted down, so what it changes counts as
    // the starting point.
    std::function<void(PersonCustody&)> arrange;
    // Chooses which of the two custody changes is tried, and with it the kind number expected in
    // the cause.
    bool attach;  // else a release
    std::string cause;
    bool at_boundary = true;
  };
  const auto nothing = [](PersonCustody&) {};
  const std::vector<Case> cases = {
      {"a task between visits", nothing, true, "kind 13 for a Type-9 task not at a completed boundary", false},
      {"no metadata row", [](PersonCustody& w) { w.store.type_metadata.resize(PersonCustody::PERSON_TYPE); }, true,
       "kind 13 for Type-9 metadata unavailable"},
      {"a release of a person never carried", nothing, false,
       "kind 15 for carried Type-9 task authority unavailable"},
      {"a carried person whose owner went",
       [](PersonCustody& w) {
         (void)w.attach(0, {1, w.craft});
         // The person has been attached properly, then every task owner is removed. It still has
         // its carrier and its carried bit, but no task that a release could hand on.
         w.scheduler.owners = std::vector<specialized_actor_task_production::SpecializedActorTaskOwner>{};
       },
       false, "kind 15 for carried Type-9 task authority unavailable"},
  };
  for (const Case& c : cases) {
    PersonCustody w(c.at_boundary);
    c.arrange(w);
    // Noted after `arrange`, so for the carried case it already contains the carried bit and the
    // craft as carrier, and the refusal must keep both.
    const entity::RetailStateWord before = w.person().state_flags;
    const std::optional<std::uint32_t> carrier = w.person().carrier_id;
    const std::string told = c.attach ? w.attach(0, {1, w.craft}) : w.release(0x5000, 0x4000, {1, w.craft});
    // Compared with the whole text in verbose mode, so a success line in addition to the cause
    // would fail the case.
    EXPECT_EQ(told, held_line(fmt::format("a peer's {}", c.cause))) << c.name;
    EXPECT_EQ(w.person().state_flags, before) << c.name;
    EXPECT_EQ(w.person().carrier_id, carrier) << c.name;
    EXPECT_TRUE(w.store.materialiser_links.empty()) << c.name;
    // The person and the craft. A release that built its materialiser first and was refused
    // afterwards would leave a third entity.
    EXPECT_EQ(w.store.entities().size(), 2u) << c.name << ": no materialiser is left behind";
  }
}

}  // namespace
}  // namespace qel_game::network_play::received_events_test
