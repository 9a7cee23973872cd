// Bodies a network peer owns: built like level spawns or as placeholders, and
// kept in step by the peer's body syncs.
#include "qel_game/population/network_body.hpp"

#include <gtest/gtest.h>

#include "testkit/authored_test_world.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::network_body_test {
namespace {

using network_body::BodySync;
using network_body::NetworkBodyAppend;
using network_body::NetworkSyncResult;
using test_world::spawn;
using Kind = NetworkBodyAppend::Kind;
namespace flag = network_body::sync_flag;

constexpr std::uint32_t REMOTE = 0x80000000;
constexpr RawPosition PLACE{0x5080, 0x0100, 0x4080};  // over land, 1 unit up
// Written out instead of taken from the header, so a changed constant there makes the tests fail.
constexpr std::uint64_t FIRST_INDEX = 0x7FFFFFFFFFFFFFFF;

// A store together with what it is built from. The manager and the contexts are handed pointers
// and references to the terrain, families, random source and slots, so these live beside the store
// and last as long as it does.
struct Peer {
  qel_formats::terrain::TerrainGrid terrain = test_world::land_with_bay();
  // Covers types 0 to 129, so type 121 has a record and type 200 has none.
  std::vector<EntityTypeRuntimeMetadata> types = test_world::authored_types(130);
  FamilyServicesDouble families;
  qel_formats::world_random::WorldRandom random{5};
  std::uint8_t slots = 0;
  EntityManager m;
  // Affects append only; building the level always gets the terrain.
  bool with_terrain = true;

  explicit Peer(ProvenanceKind kind = ProvenanceKind::Fresh,
                const std::vector<testkit::LevelDescWriter::Spawn>& spawns = {}) {
    build(kind, spawns);
  }
  // May be called again by a test to replace the store with one of another provenance; the
  // terrain, types and families stay as they are.
  void build(ProvenanceKind kind, const std::vector<testkit::LevelDescWriter::Spawn>& spawns = {}) {
    WorldConstructionContext world;
    world.terrain = &terrain;
    world.families = &families;
    ConstructionProvenance provenance;
    provenance.kind = kind;
    provenance.world_index = 1;
    // Only a native provenance gets a tick and world effects; a generic world is built without
    // them.
    const auto process = provenance.native() ? std::optional(TickWithWorldFx{0, {random, slots}}) : std::nullopt;
    // A level that fails to build makes value() throw, which ends the test there instead of
    // running it on an empty store.
    m = EntityManager::from_level_with_type_metadata_and_provenance(test_world::level_of(spawns), types, world,
                                                                      provenance, process, nullptr)
            .value();
  }
  // The model query is left empty, so the flyer construction never finds a model word. One of the
  // placeholder cases below depends on that.
  NetworkBodyAppend append(std::uint32_t type, std::optional<RawPosition> at = PLACE) {
    network_body::NetworkConstructionContext context{with_terrain ? &terrain : nullptr, {random, slots}, 0, {},
                                                     &families};
    return network_body::append_network_body(m, type, at, context);
  }
};

// Each obstacle must give its own reason text and still leave exactly one new entity that carries
// the announced type and place.
TEST(NetworkBody, ReasonsForAPlaceholder) {
  struct Case {
    const char* name;
    std::uint32_t type;
    void (*setup)(Peer&);
    std::optional<RawPosition> at;
    std::string reason;
    std::uint32_t ids_taken = 0;  // by a construction that then refused
  };
  // It captures nothing, so it converts to the plain function pointer that setup holds, as the
  // other lambdas in the table do.
  const auto nothing = [](Peer&) {};
  const Case cases[] = {
      {"a type without a constructor", 4, nothing, PLACE, "its constructor is not ported"},
      {"no position", 12, nothing, std::nullopt, "a record without its position"},
      {"no terrain", 12, [](Peer& p) { p.with_terrain = false; }, PLACE, "no terrain"},
      {"an ordinary level", 121, [](Peer& p) { p.build(ProvenanceKind::Generic); }, PLACE,
       "a world built without its native constructors"},
      // A refused construction keeps the id it took; the placeholder takes the next.
      {"the spawn construction refuses", 7,
       [](Peer& p) {
         p.m.type_metadata[7] = p.m.type_metadata[35];  // no steering slot for a person
       },
       PLACE, "its constructor stopped: missing person Sub-D allocation", 1},
      {"a family refuses", 12, [](Peer& p) { p.families.authored_errors[12] = "Identity"; }, PLACE,
       "its constructor stopped: Type12: Identity", 1},
      {"a foreign type-51 record", 51, [](Peer& p) { p.families.flyer_metadata_holds = false; }, PLACE,
       "an unexpected Type51 record"},
      {"no native allocation", 51, [](Peer& p) { p.build(ProvenanceKind::Generic); }, PLACE,
       "the body stamp lineage"},
      {"a partial terrain", 51, [](Peer& p) { p.terrain.cells.resize(100); }, PLACE, "an incomplete terrain"},
      {"the id taken", 51, [](Peer& p) { p.m.append_live_entity(Entity::unresolved_port_entity(1, 5, 4, 4)); },
       PLACE, "the allocation handle"},
      {"no place for it", 51,
       [](Peer& p) { p.m.type_metadata[51].initializer->state_policy = 0x60; },  // wants a model it lacks
       PLACE, "FUN_0040D4A0's placement"},
      {"a foreign type-51 body", 51, [](Peer& p) { p.families.flyer_body_holds = false; }, PLACE,
       "an unexpected Type51 body"},
      {"the flyer refuses", 51, [](Peer& p) { p.families.flyer_error = "SubGRuntimeUnavailable"; }, PLACE,
       "the class-7 publication"},
  };
  // Each case gets a new Peer, so a changed record or family answer cannot reach the next one.
  for (const Case& c : cases) {
    Peer p;
    c.setup(p);
    // Read after the setup, which may have rebuilt the store. With ids_taken at 1, the refused
    // construction used one id and the placeholder is expected on the one after it.
    const std::uint32_t id = p.m.next_entity_id + c.ids_taken;
    // Also counted after the setup, because one case appends an entity of its own.
    const std::size_t before = p.m.entities().size();
    EXPECT_EQ(p.append(c.type, c.at), (NetworkBodyAppend{Kind::AppendedUnported, id, c.reason})) << c.name;
    ASSERT_EQ(p.m.entities().size(), before + 1) << c.name;
    const Entity& e = p.m.entities().back();
    EXPECT_EQ(e.id, id) << c.name;
    EXPECT_EQ(e.entity_type, c.type) << c.name;
    EXPECT_EQ(p.m.next_entity_id, id + 1) << c.name;
    ASSERT_TRUE(e.network_body) << c.name;
    // The fresh timeout: no sync has arrived yet to choose between the short and the long one.
    EXPECT_EQ(e.network_body->timeout_micros, 1250000u) << c.name;
    // A placeholder keeps the place the peer gave it.
    const RawPosition at = c.at.value_or(RawPosition{});
    EXPECT_EQ(e.network_body->position_raw,
              (std::array<std::int16_t, 3>{static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)}))
        << c.name;
    // For PLACE this is (80.5, 1.0, 64.5): 0x5080 is 20608, and 20608 / 256 is 80.5. The case
    // without a position expects the origin.
    EXPECT_EQ(e.position, (std::array<float, 3>{at.x / 256.0f, at.y / 256.0f, at.z / 256.0f})) << c.name;
  }
}

// Covers what a placeholder takes from its type's metadata, and that a type without metadata gets
// no entity.
TEST(NetworkBody, APlaceholderTakesItsTypesModelsAndCallbacks) {
  struct Case {
    std::uint32_t type;
    std::uint32_t body_class;
    std::optional<std::uint32_t> callbacks;
  };
  const Case cases[] = {{46, 0, 0x4484A0}, {52, 4, std::nullopt}, {4, 5, std::nullopt}};
  for (const Case& c : cases) {
    Peer p;
    p.with_terrain = false;  // types with a family become placeholders too
    const NetworkBodyAppend appended = p.append(c.type);
    ASSERT_EQ(appended.kind, Kind::AppendedUnported) << c.type;
    const Entity& e = *p.m.find_entity(appended.entity_id);
    // The test metadata puts the same model in all four slots, numbered 10 above the type: type 46
    // has model 56.
    const auto model = static_cast<std::uint16_t>(10 + c.type);
    EXPECT_EQ(e.body_class, c.body_class) << c.type;
    EXPECT_EQ(e.model_slots, (std::array<std::optional<std::uint16_t>, 4>{model, model, model, model})) << c.type;
    EXPECT_EQ(e.active_model, model) << c.type;
    EXPECT_EQ(e.health_state, RetailRuntimeValue<std::uint32_t>::known(100)) << c.type;
    EXPECT_EQ(e.damage_profile, p.types[c.type].raw_block_at_0x18) << c.type;
    // Compares against a known value in each row, so for types 52 and 4 an undetermined callback
    // would fail although nothing is expected there.
    EXPECT_EQ(e.pair_callbacks.callback_identity, RetailOptional<std::uint32_t>::known(c.callbacks)) << c.type;
  }
  // 73, 109 and 110 have families of their own: their placeholders come from
  // a refused construction.
  for (std::uint32_t type : {73u, 109u, 110u}) {
    Peer p;
    // Without terrain the append stops before either construction route is tried.
    p.with_terrain = false;
    const Entity& e = *p.m.find_entity(p.append(type).entity_id);
    EXPECT_EQ(e.pair_callbacks.callback_identity,
              RetailOptional<std::uint32_t>::known(type == 110 ? 0x421910u : 0x416820u))
        << type;
  }
  // No metadata: no body at all, whatever the route.
  for (std::uint32_t type : {200u, 51u}) {
    Peer p;
    // Leaves records 0 to 50, so type 51 is the first one past the end.
    p.m.type_metadata.resize(51);
    const std::uint32_t next = p.m.next_entity_id;
    // A default result means NoBody, id 0 and no reason text; the reason found on the way is
    // dropped along with the body.
    EXPECT_EQ(p.append(type), NetworkBodyAppend{}) << type;
    // The missing record is noticed before an id is taken.
    EXPECT_EQ(p.m.next_entity_id, next) << type;
    EXPECT_TRUE(p.m.entities().empty()) << type;
  }
}

TEST(NetworkBody, SpawnRouteBodiesCountUpFromTheirOwnIndex) {
  // The level's own record keeps its index and is not counted.
  Peer p(ProvenanceKind::Fresh, {spawn(12, 5, 0x5080, 0, 0x4080)});
  // Two different types are appended to show that the index runs across types and not per type.
  const NetworkBodyAppend first = p.append(12);
  const NetworkBodyAppend second = p.append(38);
  // Printing the reason shows why the construction refused if a placeholder comes back instead.
  ASSERT_EQ(first.kind, Kind::Published) << first.reason;
  ASSERT_EQ(second.kind, Kind::Published) << second.reason;
  const Entity& a = *p.m.find_entity(first.entity_id);
  const Entity& b = *p.m.find_entity(second.entity_id);
  EXPECT_EQ(a.authored_spawn_index, FIRST_INDEX);
  // One above FIRST_INDEX. This passes the largest signed 64-bit value, so the comparison only
  // works with unsigned indices.
  EXPECT_EQ(b.authored_spawn_index, 0x8000000000000000u);
  EXPECT_EQ(a.creation_kind, 1u);
  // The bit must be known as well as set; a set value under a clear mask would not count as
  // settled.
  EXPECT_EQ(a.state_flags.known_mask & REMOTE, REMOTE);
  EXPECT_EQ(a.state_flags.value & REMOTE, REMOTE);
  ASSERT_TRUE(a.network_body);
  // Apart from the position the network body still has its default values.
  EXPECT_EQ(*a.network_body, (NetworkBody{.model_variables = {}, .position_raw = {0x5080, 0x0100, 0x4080}}));
  // The first 12 comes from the level's own record and the other two from the peer, so all three
  // passed through the same family services.
  EXPECT_EQ(p.families.authored_types, (std::vector<std::uint32_t>{12, 12, 38}));
}

TEST(NetworkBody, ATypeFiftyOneBodyFliesForItsPeer) {
  Peer p;
  const std::uint32_t id = p.m.next_entity_id;
  // Read before the append, because the handle is made from the counter as it stood then.
  const std::uint16_t counter = p.m.allocation_counter;
  // A raw y of -1 is 1/256 of a unit below zero, the smallest step under the surface.
  const NetworkBodyAppend appended = p.append(51, RawPosition{0x5080, -1, 0x4080});
  ASSERT_EQ(appended, (NetworkBodyAppend{Kind::Published, id, {}}));
  const Entity& e = p.m.entities().back();
  EXPECT_EQ(e.id, id);
  EXPECT_EQ(p.m.next_entity_id, id + 1);
  EXPECT_EQ(e.allocation_handle, 1 * 1024 + counter);
  // Both surface bits have to be known although only one is set; the clear one shows that the
  // whole group was committed.
  EXPECT_EQ(e.state_flags.known_mask & 0x80600000, 0x80600000u);
  EXPECT_EQ(e.state_flags.value & 0x80600000, 0x80200000u);  // below the sea, owned by the peer
  // The provenance passed for a body without a spawn record.
  EXPECT_EQ(p.families.flyer_provenances, std::vector<std::uint32_t>{14});
  ASSERT_TRUE(e.network_body);
  // The -1 survives the way through the float position, since -1/256 is exact and multiplies back
  // to -1.
  EXPECT_EQ(e.network_body->position_raw, (std::array<std::int16_t, 3>{0x5080, -1, 0x4080}));
}

// --- sync ---------------------------------------------------------------------

// What a local carrier's attachment list says of the body.
enum class CarrierList : std::uint8_t { Listing, NotListing, None, Special };

// A store with a remote body and a local carrier at raw (2560, 512, 5248),
// moving at raw (128, 0, -64).
struct Synced {
  // The fixture for the sync tests: the body is a type 4 placeholder, so its fields start from
  // defaults that no constructor has touched.
  Peer p{ProvenanceKind::Fresh};
  std::uint32_t body = 0;
  std::uint32_t carrier = 0;

  explicit Synced(CarrierList list = CarrierList::None) {
    p.with_terrain = false;
    body = p.append(4).entity_id;
    Entity local = Entity::unresolved_port_entity(p.m.take_next_entity_id(), 5, 8, 8);
    // Times 256 these are the raw words 2560, 512 and 5248, and the velocity below gives 128, 0
    // and -64. All are exact, so the tests can compare without a tolerance.
    local.position = {10.0f, 2.0f, 20.5f};
    local.velocity = {0.5f, 0.0f, -0.25f};
    using Runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>;
    sub_j_attachment::SubJAttachmentRuntime runtime{.ids = {}, .capacity = 4};
    if (list == CarrierList::Listing) runtime.ids = {body};
    // For Special neither assignment runs, and the runtime keeps the undetermined state the entity
    // was created with.
    if (list == CarrierList::Listing || list == CarrierList::NotListing) local.sub_j_runtime = Runtime::known(runtime);
    // Known to have no list, which a sync treats like a list that lacks the body.
    if (list == CarrierList::None) local.sub_j_runtime = Runtime::known(std::nullopt);
    carrier = local.id;
    p.m.append_live_entity(local);
  }
  // Looks the body up anew on each call, so no reference is held while entities are appended.
  Entity& entity() { return *p.m.find_entity(body); }
  // By default the sync is detached and names the local carrier; tests pass another id to use a
  // remote or missing one.
  NetworkSyncResult sync(const BodySync& s, std::uint32_t attach = 0, std::optional<std::uint32_t> to = std::nullopt) {
    return network_body::apply_network_sync(p.m, body, s, attach, to.value_or(carrier));
  }
};

// Covers the two early returns: an id that is not in the store, and an entity that has no network
// body.
TEST(NetworkSync, UnknownBodiesAndLocalEntitiesAreLeftAlone) {
  Synced s;
  EXPECT_EQ(network_body::apply_network_sync(s.p.m, 99, BodySync{.flags = flag::POSITION}, 0, 0),
            (NetworkSyncResult{2, 0}));
  // A copy of the whole entity, so a change to any compared field would show up.
  const Entity before = *s.p.m.find_entity(s.carrier);
  // Each flag is set, so a write that came before the ownership check would be noticed.
  EXPECT_EQ(network_body::apply_network_sync(s.p.m, s.carrier, BodySync{.flags = 0xFFFF}, 0, 0),
            (NetworkSyncResult{2, 0}));
  EXPECT_EQ(*s.p.m.find_entity(s.carrier), before);
}

TEST(NetworkSync, FieldsTheSyncCarries) {
  Synced s;
  // The lower half must vanish and bits 16 to 30 stay. The mask is deliberately partial, since the
  // sync has to make each bit known. Bit 11 is clear here, which is why the long timeout is
  // expected below.
  s.entity().state_flags = {0x12345678, 0x0F0F0F0F};
  // Nonzero values for velocity and shield, so the zeros expected below can only come from the
  // sync.
  s.entity().velocity = {1.0f, 1.0f, 1.0f};
  s.entity().network_body->velocity_raw = {256, 256, 256};
  s.entity().network_body->shield = 7;
  // Words and shield are filled in without the bits that announce them, so neither 5 nor 8 may
  // reach the body.
  BodySync sync{.flags = flag::POSITION | flag::CAPABILITY | flag::PAYLOAD,
                .extras = network_body::sync_extra::OWNER | network_body::sync_extra::SEQUENCE,
                .resend = 3,
                .position = {-256, 512, 0x4080},
                .capability = 0x99,
                .owner = 4,
                .words = {5, 0, 0, 0},
                .sequence = 6,
                .shield = 8,
                .payload = 9};
  EXPECT_EQ(s.sync(sync), (NetworkSyncResult{2, 0}));
  const Entity& e = s.entity();
  // The old bits 16 to 30, the sync's flags and bit 31; all known.
  EXPECT_EQ(e.state_flags, (RetailStateWord{0x12340000 | sync.flags | REMOTE, 0xFFFFFFFF}));
  EXPECT_EQ(e.position, (std::array<float, 3>{-1.0f, 2.0f, 0x4080 / 256.0f}));
  EXPECT_EQ(e.velocity, (std::array<float, 3>{}));  // no bit 4: the body stops
  EXPECT_EQ(e.capability_flags, 0x99u);
  EXPECT_FALSE(e.power_up_kind);  // a payload only fills a power-up
  EXPECT_EQ(*e.network_body, (NetworkBody{.model_variables = {},
                                          .words = {},
                                          .timeout_micros = 3500000,
                                          .resend = 3,
                                          .shield = 0,
                                          .payload = 9,
                                          .owner = 4,
                                          .sequence = 6,
                                          .velocity_raw = {},
                                          .position_raw = {-256, 512, 0x4080}}));

  // The opposite selection: velocity, shield and words are announced this time, while the owner is
  // left out and must survive from the first sync.
  s.sync(BodySync{.flags = flag::VELOCITY | flag::SHIELD, .extras = network_body::sync_extra::WORDS,
                  .velocity = {128, -128, 0}, .words = {5, 6, 7, 8}, .shield = 8});
  EXPECT_EQ(s.entity().velocity, (std::array<float, 3>{0.5f, -0.5f, 0.0f}));
  EXPECT_EQ(s.entity().network_body->velocity_raw, (std::array<std::int16_t, 3>{128, -128, 0}));
  EXPECT_EQ(s.entity().network_body->words, (std::array<std::uint16_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(s.entity().network_body->shield, 8u);
  EXPECT_EQ(s.entity().network_body->owner, 4u);  // kept: not in this sync

  // The same payload flag on a power-up, where the value must also reach power_up_kind.
  Peer power;
  power.with_terrain = false;
  const std::uint32_t id = power.append(61).entity_id;
  network_body::apply_network_sync(power.m, id, BodySync{.flags = flag::PAYLOAD, .payload = 12}, 0, 0);
  EXPECT_EQ(power.m.find_entity(id)->power_up_kind, 12u);
}

// Checks the limit from both sides, 192 words being taken and 193 refused.
TEST(NetworkSync, ModelVariablesUpToWhatTheModelsRead) {
  struct Case {
    std::uint16_t flags;
    std::size_t words;
    bool taken;
  };
  // The empty list with its flag counts as taken and clears the old one; three words without the
  // flag are ignored.
  const Case cases[] = {{flag::MODEL_VARIABLES, 0, true},
                        {flag::MODEL_VARIABLES, 192, true},
                        {flag::MODEL_VARIABLES, 193, false},
                        {flag::MODEL_VARIABLES, 5000, false},
                        {0, 3, false}};
  for (const Case& c : cases) {
    Synced s;
    // A recognisable old list, so a refused one can be told from one that was emptied or cut
    // short.
    s.entity().network_body->model_variables = {1, 2};
    std::vector<std::uint16_t> words(c.words);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 3);
    s.sync(BodySync{.flags = c.flags, .model_variables = words});
    EXPECT_EQ(s.entity().network_body->model_variables, (c.taken ? words : std::vector<std::uint16_t>{1, 2}))
        << c.words;
  }
}

TEST(NetworkSync, OrientationFromTheBasisOrTheAngles) {
  Synced s;
  // 13-bit components: 0x0FFF is +4095, 0x1001 is -4095; the upper bits of a
  // word are not part of it.
  s.sync(BodySync{.flags = flag::BASIS, .basis = {{{0xE000 | 0x0FFF, 0, 0}, {0, 0x1001, 0}}}});
  constexpr std::int32_t ONE = 2147483647;
  // The first axis saturates to INT32_MAX and the second reaches INT32_MIN exactly. Their cross
  // product (1, 0, 0) × (0, -1, 0) is (0, 0, -1), which gives the last row.
  EXPECT_EQ(s.entity().body_basis,
            (hover::HoverBasis{{ONE, 0, 0}, {0, INT32_MIN, 0}, {0, 0, INT32_MIN}}));
  // A zero axis stays zero.
  s.sync(BodySync{.flags = flag::BASIS, .basis = {{{0, 0, 0}, {0, 0, 0x0FFF}}}});
  // The third axis is zero as well, because one factor of the cross product is zero.
  EXPECT_EQ(s.entity().body_basis, (hover::HoverBasis{{0, 0, 0}, {0, 0, ONE}, {0, 0, 0}}));

  s.sync(BodySync{.flags = flag::ANGLES, .heading = 0x4000, .pitch_roll = 0x00020001});
  EXPECT_EQ(s.entity().heading, hover::radians_from_heading_word(0x4000));
  EXPECT_EQ(s.entity().attitude, 0x00020001u);
  // The heading passes through radians and back and must return as the same word; the pitch is the
  // low half of 0x00020001 and the roll the high half.
  EXPECT_EQ(s.entity().body_basis, hover::HoverBasis::from_angle_words(0x4000, 1, 2));
  EXPECT_EQ(s.entity().state_flags.value & 0x4, 0x4u);
}

TEST(NetworkSync, TheTimeoutFollowsWhetherACarrierHeldTheBody) {
  struct Case {
    std::uint32_t old_state;
    std::uint32_t timeout;
  };
  // Bit 11 alone gives the short timeout; with bit 27 as well, or with neither bit, it is the long
  // one.
  const Case cases[] = {{0x800, 1250000}, {0x8000800, 3500000}, {0, 3500000}};
  for (const Case& c : cases) {
    Synced s;
    s.entity().state_flags = {c.old_state, 0xFFFFFFFF};
    // An empty record clears bit 11 in the new state, so the short timeout in the first case can
    // only come from the old one.
    s.sync(BodySync{});
    EXPECT_EQ(s.entity().network_body->timeout_micros, c.timeout) << c.old_state;
  }
}

// A sync without the attached flag always drops the link, but clears the carried bit only if the
// local carrier still lists the body.
TEST(NetworkSync, LettingGoOfACarrier) {
  struct Case {
    const char* name;
    CarrierList carrier_list;
    bool carried_by_local;
    NetworkSyncResult result;
    bool released;
  };
  const Case cases[] = {
      {"still listed", CarrierList::Listing, true, {2, 0}, true},
      {"not listed", CarrierList::NotListing, true, {2, 0}, false},
      {"no list", CarrierList::None, true, {2, 0}, false},
      {"list special", CarrierList::Special, true, {1, 0}, false},
      {"carrier gone", CarrierList::Listing, false, {2, 0}, false},
  };
  for (const Case& c : cases) {
    Synced s(c.carrier_list);
    // No entity has id 77, which stands for a carrier that has left the store.
    s.entity().carrier_id = c.carried_by_local ? s.carrier : 77u;
    s.entity().state_flags = {0x800, 0x800};
    // The record itself sends bit 11, so the bit would remain set unless the release clears it.
    EXPECT_EQ(s.sync(BodySync{.flags = 0x800}), c.result) << c.name;
    EXPECT_FALSE(s.entity().carrier_id) << c.name;
    EXPECT_EQ((s.entity().state_flags.value & 0x800) == 0, c.released) << c.name;
  }
}

// Covers attached syncs with a local carrier in each list state, then with a carrier owned by a
// peer, then with one that does not exist.
TEST(NetworkSync, FollowingACarrier) {
  // The carrier's raw x and z. Packed together as x | z << 16 they give 0x14800A00, the value
  // expected while the carrier has yet to take the body.
  constexpr std::uint32_t X = 2560, Z = 5248;
  struct Case {
    const char* name;
    CarrierList carrier_list;
    NetworkSyncResult result;
  };
  const Case cases[] = {
      {"not taken up yet", CarrierList::NotListing, {0, X | Z << 16}},
      {"no list", CarrierList::None, {0, X | Z << 16}},
      {"listed", CarrierList::Listing, {2, Z}},
      {"list special", CarrierList::Special, {1, Z}},
  };
  for (const Case& c : cases) {
    Synced s(c.carrier_list);
    // The record has neither a position nor a velocity, so both must come from the carrier.
    EXPECT_EQ(s.sync(BodySync{.flags = flag::ATTACHED}, 1), c.result) << c.name;
    EXPECT_EQ(s.entity().carrier_id, s.carrier) << c.name;
    // Without a position or velocity of its own the body goes with its carrier.
    EXPECT_EQ(s.entity().position, (std::array<float, 3>{10.0f, 2.0f, 20.5f})) << c.name;
    EXPECT_EQ(s.entity().velocity, (std::array<float, 3>{0.5f, 0.0f, -0.25f})) << c.name;
    EXPECT_EQ(s.entity().network_body->position_raw, (std::array<std::int16_t, 3>{2560, 512, 5248})) << c.name;
    EXPECT_EQ(s.entity().network_body->velocity_raw, (std::array<std::int16_t, 3>{128, 0, -64})) << c.name;
  }

  // A carrier that another peer owns counts as not local.
  Synced remote;
  // A second placeholder; having a network body is what excludes it from the local carriers.
  const std::uint32_t other = remote.p.append(4).entity_id;
  remote.p.m.find_entity(other)->position = {1.0f, 0.0f, 3.0f};
  // The value 768 is the carrier's z of 3.0 times 256, not the 9 in the record. The body itself
  // stays at the position it was sent.
  EXPECT_EQ(remote.sync(BodySync{.flags = flag::ATTACHED | flag::POSITION, .position = {7, 8, 9}}, 1, other),
            (NetworkSyncResult{2, 768}));
  EXPECT_EQ(remote.entity().position, (std::array<float, 3>{7 / 256.0f, 8 / 256.0f, 9 / 256.0f}));

  // An unknown carrier: the body keeps its own place.
  Synced unknown;
  // A place away from the origin, so a body that was wrongly moved to zero would be noticed.
  unknown.entity().position = {5.0f, 6.0f, 7.0f};
  EXPECT_EQ(unknown.sync(BodySync{.flags = flag::ATTACHED}, 1, 99), (NetworkSyncResult{2, 0}));
  EXPECT_EQ(unknown.entity().position, (std::array<float, 3>{5.0f, 6.0f, 7.0f}));
  // The link is recorded although no such entity exists.
  EXPECT_EQ(unknown.entity().carrier_id, 99u);
  // With code 0 the low half is empty and the value fills bits 32 to 63.
  EXPECT_EQ((NetworkSyncResult{0, 0x14800A00}).packed(), 0x14800A00'00000000u);
}

TEST(NetworkPlay, DeathDropsAndPlayerHitsAreReplaced) {
  EntityManager m;
  m.set_network_death_drops({{{3, 10}, {5, 1}}, {}, 1});
  m.set_network_death_drops({{{7, 2}}, {}, 0});
  // Nothing of the first set remains: the entries for 3 and 5 are gone and the last number is 0
  // again.
  EXPECT_EQ(m.network_death_drops, (NetworkDeathDrops{{{7, 2}}, {}, 0}));
  // Starts with one hit, so the call has something to discard.
  m.network_player_hits = std::vector<NetworkPlayerHit>{{46, 0x101, 1}};
  m.set_network_player_hits();
  // An optional without a list would not equal an empty vector, so this also shows that the list
  // is present.
  EXPECT_EQ(m.network_player_hits, std::vector<NetworkPlayerHit>{});
}

}  // namespace
}  // namespace qel_game::entity::network_body_test
