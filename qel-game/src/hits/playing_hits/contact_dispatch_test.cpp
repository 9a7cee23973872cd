/*
 * Runs dispatch_entity_contacts against a double that records every resolver call, then compares
 * the recorded order and the returned lines with what is expected. Each walk gets a double loaded
 * with entity types, routing facts and canned answers, and a short list of ids. A resolver call
 * goes through one helper, which notes the name, may raise the walk-stop flag or swap the family
 * candidates, and then looks up the answer. No world or store is needed, so these tests pin the
 * routing, the order and the wording alone.
 */
#include "qel_game/hits/playing_hits/contact_dispatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace qel_game::playing_hits::contact_dispatch_test {
namespace {

using Kind = StaticContact::Kind;

}  // namespace

inline void PrintTo(const ContactLine& line, std::ostream* os) {
  *os << (line.always ? "always: " : "verbose: ") << line.text;
}

namespace {

// Records every resolver call as "name" (family resolvers as "f<order>"); a
// resolver answers what `answers` holds for it, else "not applicable". The
// family candidates are `candidates`, which become `candidates_after[name]`
// once the resolver `name` ran.
class ResolversDouble : public ContactResolvers {
 public:
  // An id absent from this map has no type, which is how a case plays a missing entity.
  std::map<std::uint32_t, std::uint32_t> types;
  std::set<std::uint32_t> peer_bodies, weapon_owners, with_metadata;
  std::optional<std::uint32_t> possessed;
  // Keyed by the recorded call name, such as "surface" or "f6", and not by entity: each body that
  // reaches the resolver gets the same answer.
  std::map<std::string, StaticContact> answers;
  // The pair contact has its own kinds, so its answer is kept here and not in `answers`. The
  // default is NoPair, which is quiet.
  PairContact pair{};
  // Points at the same bool the walk receives as walk_stop. While it is null, stop_at has no
  // effect.
  bool* stop_flag = nullptr;
  std::string stop_at;
  std::vector<std::string> calls;
  // Counted apart from `calls`, so the expected call lists do not show a possession stop.
  int possession_stops = 0;
  std::uint32_t candidates = ALL_FAMILY_RESOLVERS;
  // The word replaces `candidates` whole and adds nothing to it, so bits that should survive must
  // be repeated in it.
  std::map<std::string, std::uint32_t> candidates_after;

  std::optional<std::uint32_t> entity_type(std::uint32_t id) const override {
    const auto it = types.find(id);
    if (it == types.end()) return std::nullopt;
    return it->second;
  }
  bool carries_peer_body(std::uint32_t id) const override { return peer_bodies.contains(id); }
  bool has_weapon_owner(std::uint32_t id) const override { return weapon_owners.contains(id); }
  std::optional<std::uint32_t> possessed_id() const override { return possessed; }
  bool has_type_metadata(std::uint32_t id) const override { return with_metadata.contains(id); }

  WeaponContact resolve_entity_weapon(std::uint32_t) override {
    const StaticContact a = answer("weapon");
    return {a.blocked(), a.text};
  }
  // The helper is called for its record and its side effects; the answer it returns is dropped in
  // favour of `pair`.
  PairContact resolve_captor_pair(std::uint32_t) override {
    answer("pair");
    return pair;
  }
  void report_active_pair_stops(const PairContact&) override { calls.emplace_back("report"); }
  StaticContact resolve_tumble(std::uint32_t) override { return answer("tumble"); }
  // The first contact flag is set whatever the kind, because an Applied surface contact with both
  // flags false does not count as reported.
  FlyerContact resolve_flyer(std::uint32_t) override {
    const StaticContact a = answer("flyer");
    return {.surface = {a.kind, {true, false}, a.text}};
  }
  SurfaceContact resolve_surface(std::uint32_t) override {
    const StaticContact a = answer("surface");
    return {a.kind, {true, false}, a.text};
  }
  StaticContact resolve_insect_static(std::uint32_t) override { return answer("insect"); }
  void possession_stop() override { ++possession_stops; }
  StaticContact resolve_family(std::size_t order, std::uint32_t) override {
    return answer("f" + std::to_string(order));
  }
  std::uint32_t family_candidates(std::uint32_t) override { return candidates; }
  StaticContact resolve_type47(std::uint32_t) override { return answer("type47"); }
  // Quiet unless the canned answer is Applied or Blocked, and never with a pair of its own.
  Type9LateContact resolve_type9_late(std::uint32_t) override {
    const StaticContact a = answer("type9");
    return {!a.reported(), a.text, std::nullopt};
  }

 private:
  StaticContact answer(const std::string& name) {
    calls.push_back(name);
    if (name == stop_at && stop_flag != nullptr) *stop_flag = true;
    // The swap happens before the answer goes back, so the next family_candidates call already
    // sees the new word.
    if (const auto next = candidates_after.find(name); next != candidates_after.end()) candidates = next->second;
    const auto it = answers.find(name);
    return it == answers.end() ? StaticContact{} : it->second;
  }
};

// The family calls expected when the candidates are left at their default of all thirteen.
const std::vector<std::string> FAMILIES = {"f0", "f1", "f2", "f3",  "f4",  "f5", "f6",
                                           "f7", "f8", "f9", "f10", "f11", "f12"};

// Joins expected call lists; the left one is taken by value, so the shared FAMILIES list is never
// changed.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ContactDispatch, RoutesEachEntityThroughItsResolversInOrder) {
  struct Case {
    const char* what;
    std::function<void(ResolversDouble&)> setup;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"weapon owner of a flyer type", [](auto& d) { d.types[1] = 5, d.weapon_owners.insert(1); }, {"weapon"}},
      {"peer body", [](auto& d) { d.types[1] = 3, d.peer_bodies.insert(1); }, {"pair", "report"}},
      {"autobot never reaches flyer or surface", [](auto& d) { d.types[1] = 64; }, {"tumble"}},
      {"flyer", [](auto& d) { d.types[1] = 87, d.with_metadata.insert(1); },
       std::vector<std::string>{"flyer"} + FAMILIES + std::vector<std::string>{"pair", "report", "type47"}},
      {"blocked flyer",
       [](auto& d) {
         // No family, pair or type-47 call may follow a blocked flyer surface.
         d.types[1] = 87, d.answers["flyer"] = {Kind::Blocked, "x"};
       },
       {"flyer"}},
      {"ground actor", [](auto& d) { d.types[1] = 3, d.with_metadata.insert(1); },
       std::vector<std::string>{"surface", "insect"} + FAMILIES + std::vector<std::string>{"pair", "report", "type47"}},
      {"missing entity takes the surface route", [](auto&) {},
       std::vector<std::string>{"surface", "insect"} + FAMILIES + std::vector<std::string>{"pair", "report"}},
      {"blocked surface",
       [](auto& d) {
         d.types[1] = 3, d.answers["surface"] = {Kind::Blocked, "x"};
       },
       {"surface"}},
      {"blocked insect",
       [](auto& d) {
         d.types[1] = 3, d.answers["insect"] = {Kind::Blocked, "x"};
       },
       {"surface", "insect"}},
      {"type-58 block ends the chain",
       [](auto& d) {
         // Order 1 is the type-58 place. Its block leaves out f2 to f12 and also the pair and the
         // late contact.
         d.types[1] = 58, d.answers["f1"] = {Kind::Blocked, "x"};
       },
       {"surface", "insect", "f0", "f1"}},
      {"applied continues the chain",
       [](auto& d) {
         d.types[1] = 58, d.answers["f1"] = {Kind::Applied, "x"}, d.with_metadata.insert(1);
       },
       std::vector<std::string>{"surface", "insect"} + FAMILIES + std::vector<std::string>{"pair", "report", "type47"}},
      {"spider block skips only the pair contact",
       [](auto& d) {
         // Here f0 blocks, yet f1 to f12 and type47 are still asked; only "pair" and "report" are
         // gone from the list.
         d.types[1] = 17, d.answers["f0"] = {Kind::Blocked, "x"}, d.with_metadata.insert(1);
       },
       std::vector<std::string>{"surface", "insect"} + FAMILIES + std::vector<std::string>{"type47"}},
      {"person passes every family first", [](auto& d) { d.types[1] = 9; },
       std::vector<std::string>{"surface", "insect"} + FAMILIES + std::vector<std::string>{"type9"}},
      {"possessed body gets no family contacts",
       [](auto& d) { d.types[1] = 3, d.possessed = 1; },
       {"surface", "insect", "pair", "report"}},
  };
  for (const Case& c : cases) {
    ResolversDouble d;
    c.setup(d);
    bool stop = false;
    const std::uint32_t ids[] = {1};
    // The fourth value is type9_metadata, which the person case needs to reach "type9"; verbose
    // keeps its default of true.
    dispatch_entity_contacts({d, ids, stop, true});
    EXPECT_EQ(d.calls, c.calls) << c.what;
  }
}

// The walk asks only the family resolvers that may take the body, the
// spider's among them, and asks which they are again after each one ran.
TEST(ContactDispatch, AsksOnlyTheFamiliesThatMayTakeTheBodyAndAsksAgainAfterEachRan) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void(ResolversDouble&)> setup;
    Calls families;
  };
  // Builds a candidate word from orders: {0, 6, 12} gives 1 + 64 + 4096 = 4161.
  const auto bits = [](std::initializer_list<unsigned> orders) {
    std::uint32_t word = 0;
    for (const unsigned order : orders) word |= 1u << order;
    return word;
  };
  const Case cases[] = {
      {"none but the spider", [&](auto& d) { d.candidates = bits({0}); }, {"f0"}},
      {"no candidate at all", [&](auto& d) { d.candidates = 0; }, {}},
      {"two families without the spider", [&](auto& d) { d.candidates = bits({6, 12}); }, {"f6", "f12"}},
      {"the spider and two families", [&](auto& d) { d.candidates = bits({0, 6, 12}); }, {"f0", "f6", "f12"}},
      {"a family that ran makes another a candidate",
       [&](auto& d) {
         d.candidates = bits({0, 3});
         // Bit 9 lies after f3, so it is still reached. Bit 0 stays set, but f0 is not asked a
         // second time because the walk only moves forward.
         d.candidates_after["f3"] = bits({0, 3, 9});
       },
       {"f0", "f3", "f9"}},
      {"a family that ran leaves none after it",
       [&](auto& d) {
         d.candidates = bits({0, 2, 5});
         // Bit 5 was set when the walk began and is gone once f2 ran, so f5 must not be asked.
         d.candidates_after["f2"] = bits({0});
       },
       {"f0", "f2"}},
      {"the spider that ran makes a family a candidate",
       [&](auto& d) {
         d.candidates = bits({0});
         d.candidates_after["f0"] = bits({0, 7});
       },
       {"f0", "f7"}},
  };
  for (const Case& c : cases) {
    ResolversDouble d;
    d.types[1] = 3;
    d.with_metadata.insert(1);
    c.setup(d);
    bool stop = false;
    const std::uint32_t ids[] = {1};
    dispatch_entity_contacts({d, ids, stop, true});
    // The calls around the families stay the same in each case, so a difference can only come from
    // the candidate words.
    EXPECT_EQ(d.calls, (Calls{"surface", "insect"} + c.families + Calls{"pair", "report", "type47"})) << c.what;
  }
  // A candidate's block still ends the body's chain.
  ResolversDouble d;
  d.types[1] = 3;
  // Orders 0, 4 and 8 may take the body. The block at f4 must keep f8 from being asked, along with
  // the pair contact.
  d.candidates = 1u << 0 | 1u << 4 | 1u << 8;
  d.answers["f4"] = {Kind::Blocked, "x"};
  bool stop = false;
  const std::uint32_t ids[] = {1};
  dispatch_entity_contacts({d, ids, stop, true});
  EXPECT_EQ(d.calls, (Calls{"surface", "insect", "f0", "f4"}));
}

TEST(ContactDispatch, WalkStopFlagEndsTheWalk) {
  ResolversDouble d;
  d.types = {{1, 64}, {2, 64}, {3, 64}};
  bool stop = true;  // left over from the last frame: cleared before the walk
  d.stop_flag = &stop;
  // The flag rises during the tumble of entity 1, so entities 2 and 3 are never routed.
  d.stop_at = "tumble";
  const std::uint32_t ids[] = {1, 2, 3};
  dispatch_entity_contacts({d, ids, stop, true});
  EXPECT_EQ(d.calls, std::vector<std::string>{"tumble"});
}

TEST(ContactDispatch, ReportsBlocksAlwaysAndTheRestVerbose) {
  ResolversDouble d;
  // Entity 4 has a type but is left out of the ids below, so the walk does not touch it.
  d.types = {{1, 5}, {2, 64}, {3, 9}, {4, 3}, {5, 3}};
  d.weapon_owners.insert(1);
  d.possessed = 5;
  // A failed pair is not quiet even with 0 visits. It reaches entity 5, the possessed body, and
  // causes the one possession stop counted below.
  d.pair = {PairContact::Kind::Failed, 0, "lost"};
  d.answers["weapon"] = {Kind::Blocked, "bad owner"};
  d.answers["tumble"] = {Kind::Blocked, "no ground"};
  d.answers["f6"] = {Kind::Applied, "singed"};
  bool stop = false;
  const std::uint32_t ids[] = {1, 2, 3, 5};
  // The false here is type9_metadata, not verbose: entity 3 is a person and gets the line about
  // missing metadata, while verbose lines are still kept.
  const auto lines = dispatch_entity_contacts({d, ids, stop, false});
  EXPECT_EQ(lines, (std::vector<ContactLine>{
                       {true, "Native weapon 1 contact stopped: bad owner"},
                       {true, "Zezuvuv 2 tumble contact blocked: no ground"},
                       {false, "Ordinary Type76-family 3 static contact: singed"},
                       {false, "Ordinary peasant 3 contact blocked: missing Type9 metadata"},
                       {false, "Possessed body 5 contacts stopped: lost"},
                   }));
  EXPECT_EQ(d.possession_stops, 1);

  // Without verbose the walk asks the same resolvers in the same order and
  // keeps the blocks alone.
  const std::vector<std::string> calls = std::move(d.calls);
  // A moved-from vector holds unspecified contents, so it is emptied before the second walk
  // records into it.
  d.calls.clear();
  const auto quiet = dispatch_entity_contacts({.resolvers = d, .ids = ids, .walk_stop = stop, .verbose = false});
  EXPECT_EQ(d.calls, calls);
  EXPECT_EQ(quiet, (std::vector<ContactLine>{
                       {true, "Native weapon 1 contact stopped: bad owner"},
                       {true, "Zezuvuv 2 tumble contact blocked: no ground"},
                   }));
  // The second walk stopped the possession again: dropping verbose lines drops no effect.
  EXPECT_EQ(d.possession_stops, 2);
}

TEST(ContactDispatch, AWeaponsContactIsToldOnlyWhenItHasSomethingToTell) {
  ResolversDouble d;
  d.types = {{1, 5}};
  d.weapon_owners.insert(1);
  const std::uint32_t ids[] = {1};
  bool stop = false;
  d.answers["weapon"] = {Kind::Applied, ""};
  // An applied weapon contact with empty text yields no line even though verbose is on.
  EXPECT_TRUE(dispatch_entity_contacts({d, ids, stop, false}).empty());
  d.answers["weapon"] = {Kind::Applied, "pushed out"};
  EXPECT_EQ(dispatch_entity_contacts({d, ids, stop, false}),
            (std::vector<ContactLine>{{false, "Native weapon 1 contact: pushed out"}}));
}

}  // namespace
}  // namespace qel_game::playing_hits::contact_dispatch_test
