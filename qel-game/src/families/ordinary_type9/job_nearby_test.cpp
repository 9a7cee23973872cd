/*
 * Checks the job scan from three sides: the geometry of the box, which candidates count or stop
 * the scan, and the list of store positions that spares a caller from reading every entity. The
 * first two tests give evaluate_job_nearby short lists built by helpers that share one owner and
 * one home position. The third fills an entity store, asks job_screening_positions what to read,
 * and compares the scan of those entities with the scan of the whole store. It runs with and
 * without a search pass, and one table of expected ids serves both ways.
 */
#include "qel_game/families/ordinary_type9/job_nearby.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_grid.hpp"

namespace qel_game::job_nearby::job_nearby_test {

namespace {

constexpr std::uint32_t OWNER = 7;
constexpr RawJobPosition HOME{0x1000, 0x0200, 0x3000};
// Value, then known mask: every bit is known and the dying bit 0x4000 is clear, so a candidate
// with this word passes the state check and is judged on its place and its room.
constexpr RetailStateWord ALIVE{0x1, 0xFFFF'FFFFu};

// The defaults leave room, 0 of 2 taken; a count equal to the limit makes the job full.
JobNearbyCandidate job(std::uint32_t id, RawJobPosition at, std::int32_t count = 0, std::int32_t limit = 2) {
  return {CAPACITY_PRESENT, count, limit, id, ALIVE, at};
}

// The query holds only a span, so the list must outlive it. The owner's tag of 0 means its
// capability is resolved.
JobNearbyQuery query(std::span<const JobNearbyCandidate> candidates, std::int32_t radius = 0x100) {
  return {candidates, 0, SEEKS_JOBS_WITH_ROOM, OWNER, HOME, radius};
}

}  // namespace

// The box: strictly inside on every axis, a radius of 0 takes everything, a
// negative one nothing; the 16-bit difference wraps (−32768 counts 32768).
TEST(JobNearby, TheBoxHoldsOnlyWhatIsStrictlyInsideOnEveryAxis) {
  struct Case {
    const char* what;
    RawJobPosition at;
    std::int32_t radius;
    bool nearby;
  };
  // Each difference is taken from HOME. On x, 0x1100 - 0x1000 is 0x100, which is not below a
  // radius of 0x100, while 0x10FF gives 0xFF and is inside. Behind the owner the magnitude counts:
  // on y, 0x0101 is 0xFF away from 0x0200.
  const Case cases[] = {
      {"radius away on x", {0x1100, 0x0200, 0x3000}, 0x100, false},
      {"radius away on z, behind", {0x1000, 0x0200, 0x2F00}, 0x100, false},
      {"radius - 1 on every axis", {0x10FF, 0x02FF, 0x30FF}, 0x100, true},
      {"radius - 1 on every axis, behind", {0x0F01, 0x0101, 0x2F01}, 0x100, true},
      {"radius 0 takes the far side of the world", {0x9000, 0x8200, 0xB000}, 0, true},
      {"a negative radius takes nothing", {0x1000, 0x0200, 0x3000}, -1, false},
      {"half the world away is 32768", {0x9000, 0x0200, 0x3000}, 0x8000, false},
      {"and inside a radius of 32769", {0x9000, 0x0200, 0x3000}, 0x8001, true},
  };
  for (const Case& c : cases) {
    // The one candidate has room and a known state, so the box alone decides the answer.
    const std::vector<JobNearbyCandidate> list{job(9, c.at)};
    const auto answer = evaluate_job_nearby(query(list, c.radius));
    // The next line dereferences the answer, so a failed scan has to end the test here.
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(*answer, c.nearby) << c.what;
  }
}

// What a job is: alive, not the owner, with room; an unreadable candidate
// stops the scan, but only once it is reached.
TEST(JobNearby, OnlyALivingJobWithRoomCounts) {
  using K = JobNearbyErrorKind;
  struct Case {
    const char* what;
    std::vector<JobNearbyCandidate> list;
    std::uint32_t owner_tag, owner_bits;
    std::expected<bool, JobNearbyError> answer;
  };
  JobNearbyCandidate dying = job(9, HOME);
  dying.state = {0x4001, 0xFFFF'FFFFu};
  JobNearbyCandidate stateless = job(9, HOME);
  // A value of 0 with every bit known proves that there is no state, so the entity is passed over
  // without an error.
  stateless.state = {0, 0xFFFF'FFFFu};
  JobNearbyCandidate half_known = job(9, HOME);
  // The same value of 0, but only the low eight bits are known: a higher bit might be set, so the
  // scan cannot call it empty.
  half_known.state = {0, 0xFFu};
  JobNearbyCandidate dying_unknown = job(9, HOME);
  // The mask 0xBFFF lacks exactly bit 0x4000. The entity surely has state, since bit 0 is known to
  // be set, but whether it is dying stays open.
  dying_unknown.state = {0x1, 0xBFFFu};
  JobNearbyCandidate unresolved = job(10, HOME);
  // The tag is 2, whose bit 0 is clear, so has_room alone would report no room. The expected error
  // shows that the scan must tell this tag apart from a job that is merely full.
  unresolved.capacity_tag = CAPACITY_UNRESOLVED;
  const auto fails = [](K kind, std::uint32_t id) { return std::unexpected(JobNearbyError{kind, id}); };
  // The order of the checks shows in the last cases: an unresolved owner matters only once a job
  // with room is near, and its error carries id 0 because no candidate is at fault.
  const Case cases[] = {
      {"an empty list", {}, 0, SEEKS_JOBS_WITH_ROOM, false},
      {"a job with room", {job(9, HOME)}, 0, SEEKS_JOBS_WITH_ROOM, true},
      {"a full job", {job(9, HOME, 2, 2)}, 0, SEEKS_JOBS_WITH_ROOM, false},
      {"the owner itself", {job(OWNER, HOME)}, 0, SEEKS_JOBS_WITH_ROOM, false},
      {"a dying job", {dying}, 0, SEEKS_JOBS_WITH_ROOM, false},
      {"an entity without state", {stateless}, 0, SEEKS_JOBS_WITH_ROOM, false},
      {"a state of 0 not wholly known", {half_known}, 0, SEEKS_JOBS_WITH_ROOM, fails(K::CandidateStateUnresolved, 9)},
      {"the dying bit unknown", {dying_unknown}, 0, SEEKS_JOBS_WITH_ROOM, fails(K::CandidateStateUnresolved, 9)},
      {"places unresolved", {unresolved}, 0, SEEKS_JOBS_WITH_ROOM, fails(K::CandidateCapacityUnresolved, 10)},
      {"a job found first ends the scan", {job(9, HOME), unresolved}, 0, SEEKS_JOBS_WITH_ROOM, true},
      {"an owner that seeks no room", {job(9, HOME)}, 0, TAKES_OFFERED_WORK, false},
      {"an unresolved owner, a job near", {job(9, HOME)}, 1, SEEKS_JOBS_WITH_ROOM, fails(K::OwnerCapabilityUnresolved, 0)},
      {"an unresolved owner, no job near", {job(9, HOME, 2, 2)}, 1, SEEKS_JOBS_WITH_ROOM, false},
  };
  for (const Case& c : cases) {
    JobNearbyQuery q = query(c.list);
    q.owner_capability_tag = c.owner_tag;
    q.owner_capability_bits = c.owner_bits;
    EXPECT_EQ(evaluate_job_nearby(q), c.answer) << c.what;
  }
}

// The positions a screening reads are those inside the box and those that
// may stop a search wherever they stand (of unsettled state, or relations not
// known), in store order, as the store's lanes stand after moves and
// removals; a screening of the jobs at those positions answers as one of every
// entity does. An actor whose capability word swaps out of the store's sight
// (a type-38 actor, a gun turret) is read only in the box when its state is
// wholly known.
TEST(JobNearby, TheScreeningReadsTheBoxAndWhatMayStopItInStoreOrder) {
  // The low 16 bits are known, the dying bit among them, but the upper half is not. Not being
  // wholly known is enough for the entity to be listed wherever it stands.
  constexpr RetailStateWord UNSETTLED{0x1, 0x0000'FFFFu};
  enum class Kind : std::uint8_t { Plain, Type38, Turret, RelationsUnknown };
  struct Placed {
    std::uint32_t id;
    RawJobPosition at;
    RetailStateWord state = ALIVE;
    Kind kind = Kind::Plain;
  };
  struct Case {
    const char* what;
    std::int32_t radius;
    std::vector<Placed> placed;
    std::vector<std::uint32_t> read;  // the ids at the positions read
    std::vector<std::pair<std::uint32_t, RawJobPosition>> moves{};
    std::vector<std::uint32_t> removed{};
  };
  // In the wrap case 0x1000 - 0xF001 is 0x1FFF in 16 bits, just inside 0x2000, while 0xF000 is
  // exactly 0x2000 away and stays out.
  const Case cases[] = {
      {"the border on each axis",
       0x100,
       {{1, {0x1100, 0x0200, 0x3000}}, {2, {0x10FF, 0x0200, 0x3000}}, {3, {0x1000, 0x0300, 0x3000}},
        {4, {0x1000, 0x0101, 0x3000}}, {5, {0x1000, 0x0200, 0x2F00}}, {6, {0x1000, 0x0200, 0x2F01}}},
       {2, 4, 6}},
      {"across the wrap", 0x2000, {{1, {0xF001, 0x0200, 0x3000}}, {2, {0xF000, 0x0200, 0x3000}}}, {1}},
      {"the unsettled far away, in store order",
       0x100,
       {{1, {0x9000, 0x0200, 0x3000}, UNSETTLED}, {2, {0x1000, 0x0200, 0x3000}}, {3, {0x9000, 0, 0}, UNSETTLED}},
       {1, 2, 3}},
      {"no box reads everything", 0, {{1, {0x9000, 0x8200, 0xB000}}, {2, {0x1000, 0x0200, 0x3000}}}, {1, 2}},
      {"a negative radius reads only the unsettled", -1, {{1, {0x1000, 0x0200, 0x3000}}, {2, {0, 0, 0}, UNSETTLED}}, {2}},
      {"moved in and out", 0x100, {{1, {0x1000, 0x0200, 0x3000}}, {2, {0x5000, 0x0200, 0x3000}}}, {2},
       {{1, {0x1200, 0x0200, 0x3000}}, {2, {0x1001, 0x0200, 0x3001}}}},
      {"removed", 0x100, {{1, {0x1000, 0x0200, 0x3000}}, {2, {0x5000, 0, 0}}, {3, {0x1001, 0x0200, 0x3000}}}, {3}, {}, {1}},
      {"word-swapping actors of known state, far and near",
       0x100,
       {{1, {0x9000, 0x0200, 0x3000}, ALIVE, Kind::Type38},
        {2, {0x1000, 0x0200, 0x3000}, ALIVE, Kind::Turret},
        {3, {0x9000, 0x0200, 0x3000}, ALIVE, Kind::Turret},
        {4, {0x1001, 0x0200, 0x3000}, ALIVE, Kind::Type38},
        {5, {0x9000, 0, 0}, UNSETTLED, Kind::Type38}},
       {2, 4, 5}},
      {"relations not known, far away", 0x100,
       {{1, {0x9000, 0x0200, 0x3000}, ALIVE, Kind::RelationsUnknown}, {2, {0x1000, 0x0200, 0x3000}}}, {1, 2}},
  };
  // Packs x into the low 16 bits, y above it and z from bit 32, so HOME becomes 0x300002001000.
  // The loop that builds the full list below unpacks in the same order.
  const auto raw = [](const RawJobPosition& p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 32;
  };
  // Each case with no pass bound, and through a pass's grid built before the
  // moves and removals.
  for (const Case& c : cases) {
    for (const bool through_grid : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(through_grid ? "through the grid" : "over the store");
      entity::EntityManager store;
      for (const Placed& p : c.placed) {
        entity::Entity e;
        e.id = p.id;
        e.state_flags = p.state;
        e.set_position_raw(raw(p.at));
        if (p.kind == Kind::Type38) e.type38_allocation.emplace();
        if (p.kind == Kind::Turret) e.gun_turret_allocation.emplace();
        if (p.kind == Kind::RelationsUnknown) e.attached_entity_handle = {};
        store.append_live_entity(std::move(e));
      }
      std::vector<std::uint32_t> positions;
      // Declared after the store and before the pass, so the pass, which is built from both, is
      // destroyed first.
      search_grid::SearchGrid grid;
      std::optional<search_grid::SearchPass> pass;
      if (through_grid) {
        // The same vector goes into the later call as well, so the expected ids hold only if that
        // call drops what this one left behind.
        pass.emplace(grid, store);
        job_screening_positions(store, HOME, c.radius, positions);
      }
      // The lookup is dereferenced at once, so a case may move only ids that it has placed.
      for (const auto& [id, at] : c.moves) store.find_entity(id)->set_position_raw(raw(at));
      store.remove_live_entity_ids(c.removed);
      job_screening_positions(store, HOME, c.radius, positions);
      std::vector<std::uint32_t> read;
      // Positions index the store as it stands after the removals, so the comparison is made on
      // ids.
      for (const std::uint32_t p : positions) read.push_back(store.entities()[p].id);
      EXPECT_EQ(read, c.read);
      // Every entity as a job with room, and the same jobs at the positions read.
      std::vector<JobNearbyCandidate> every, listed;
      // Walks the store in order, so an index into this list is also a store position and can be
      // looked up with the positions read.
      for (const entity::Entity& e : store.entities()) {
        const std::uint64_t r = e.position_raw();
        every.push_back({CAPACITY_PRESENT,
                         0,
                         2,
                         e.id,
                         e.state_flags,
                         {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(r >> 16),
                          static_cast<std::uint16_t>(r >> 32)}});
      }
      for (const std::uint32_t p : positions) listed.push_back(every[p]);
      // Compares errors as well as answers. With several unreadable entities the first one reached
      // gives the error its id, so the shorter list has to keep store order.
      EXPECT_EQ(evaluate_job_nearby(query(listed, c.radius)), evaluate_job_nearby(query(every, c.radius)));
    }
  }
}

}  // namespace qel_game::job_nearby::job_nearby_test
