/*
 * Exercises the guard search at each level: over a plain list of records, over a live store,
 * through a search pass, and inside the two hand-offs that follow a find. The list search is
 * pinned first with fixed answers and then serves as the yardstick: the store tests build a list
 * from the store at the moment of the call and demand the same answer, errors included. The
 * hand-off tests start from a person or a ground guard with tasks already in place, run one
 * callback or one tick, and look at which tasks, status, record words and random state remain.
 * Failure cases mostly compare the whole guard with a copy taken before the tick.
 */
#include "qel_game/families/common/guard_location_owner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "qel_game/families/common/search_grid.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::guard_location_owner::guard_location_owner_test {

using acquisition::GuardLocationEntityRef;
using acquisition::GuardLocationSelectionError;
using acquisition::GuardLocationSelectionErrorKind;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;
using K = GuardLocationSelectionErrorKind;

// Builds a record that passes the screening as it stands: low state bit set, state word wholly
// known, capability 0x10 and attachment known to be none. Places differ along x only, so the
// distance between two records is the difference of their `x`. A test then spoils one property at
// a time.
GuardLocationEntityRef guard_ref(std::uint32_t id, std::uint16_t x, std::uint32_t type = 20) {
  return {id,
          type,
          {x, 0, 0},
          {0x1, 0xFFFFFFFFu},
          RetailRuntimeValue<std::uint32_t>::known(0x10),
          RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt)};
}

std::expected<std::optional<std::uint32_t>, GuardLocationSelectionError> search(
    const std::vector<GuardLocationEntityRef>& list, std::uint32_t range, std::uint32_t filter = 0) {
  // The first record is the owner and also stays in the candidate list, so the search has to pass
  // it over by itself. The list must not be empty, since `&list[0]` is taken.
  return acquisition::select_guard_location_candidate({&list[0], list, {range, filter}});
}

TEST(SelectGuardLocationCandidate, TheFirstMatchInOrderWithinAStrictRange) {
  std::vector<GuardLocationEntityRef> list = {guard_ref(1, 1000), guard_ref(2, 1256), guard_ref(3, 1255),
                                              guard_ref(4, 1001)};
  EXPECT_EQ(*search(list, 256), 3u);  // 2 is exactly 256 away; 3 comes before the nearer 4
  // Range 0 lifts the bound, so entity 2, rejected just above at distance 256, is now the first
  // match. Filter 0 asks for the owner's type, which the records share at 20.
  EXPECT_EQ(*search(list, 0), 2u);
  // `found` is compared only when `error` is empty. An empty `found` with no error therefore means
  // a search that ran through and matched nothing, which is a different answer from a search that
  // stopped.
  struct Case {
    const char* what;
    void (*change)(std::vector<GuardLocationEntityRef>&);
    std::uint32_t filter;
    std::optional<std::uint32_t> found;
    std::optional<GuardLocationSelectionError> error;
  };
  // Most rows spoil entity 2, which would otherwise be the answer. Either the search passes it
  // over and gives 3, or it stops with an error although 3 would still match. The id in the error
  // names the record that was unresolved: 2 for a candidate, 1 for the owner.
  const Case cases[] = {
      {"dying", [](auto& l) { l[1].state_flags_raw.value = 0x4001; }, 0, 3u, {}},
      {"the second excluding bit", [](auto& l) { l[1].state_flags_raw.value = 0x1001; }, 0, 3u, {}},
      {"stateless",
       [](auto& l) {
         // The word is wholly known and zero, so this is a definite no and the search goes on.
         // Compare the next row, where the bits are not known well enough to decide.
         l[1].state_flags_raw = {0, 0xFFFFFFFFu};
       },
       0,
       3u,
       {}},
      {"too little known",
       [](auto& l) {
         // Here the second number is the mask of known bits. Only 0x4000 is known, and it is
         // clear, but 0x1000 also excludes and is unknown. The candidate can be neither accepted
         // nor passed over, so the search ends with its id.
         l[1].state_flags_raw = {1, 0x4000};
       },
       0,
       {},
       GuardLocationSelectionError{K::CandidateStateUnresolved, 2}},
      {"owner attached to it",
       [](auto& l) { l[0].attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(2); },
       0,
       3u,
       {}},
      {"owner's attachment unresolved",
       [](auto& l) { l[0].attached_entity_handle = {}; },
       0,
       {},
       GuardLocationSelectionError{K::OwnerAttachedEntityUnresolved, 1}},
      {"another type", [](auto& l) { l[1].entity_type = 21; }, 0, 3u, {}},
      {"capability without the bit",
       [](auto& l) { l[1].capability_flags = RetailRuntimeValue<std::uint32_t>::known(0x20); },
       0x10,
       3u,
       {}},
      {"capability unresolved",
       [](auto& l) { l[1].capability_flags = {}; },
       0x10,
       {},
       GuardLocationSelectionError{K::CandidateCapabilityUnresolved, 2}},
      {"the only other one is dying",
       [](auto& l) {
         // Entity 3 is dropped so that nothing can follow the dying one. The answer is then an
         // empty result and not an error.
         l.resize(2);
         l[1].state_flags_raw.value = 0x4000;
       },
       0,
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    // The list is built anew for each row because `change` edits it in place. With range 0 below,
    // the places 1000, 1010 and 1020 have no bearing on the answer.
    std::vector<GuardLocationEntityRef> l = {guard_ref(1, 1000), guard_ref(2, 1010), guard_ref(3, 1020)};
    c.change(l);
    const auto r = search(l, 0, c.filter);
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error)) << c.what;
    } else {
      ASSERT_TRUE(r.has_value()) << c.what;
      EXPECT_EQ(*r, c.found) << c.what;
    }
  }
  // Alone, even with its attachment unresolved: nothing found.
  std::vector<GuardLocationEntityRef> alone = {guard_ref(1, 1000)};
  // The unresolved attachment stopped the search in the table above, where other candidates
  // existed. Here the owner's own record is passed over before the attachment matters, so the
  // error must not appear.
  alone[0].attached_entity_handle = {};
  EXPECT_EQ(*search(alone, 0), std::nullopt);
}

// A person about to hand off to Attract Attention at candidate 2.
struct AttentionWorld {
  entity::Entity person;
  std::uint8_t status = 0;
  std::array<std::uint32_t, 9> record{};
  qel_formats::world_random::WorldRandom random{21};
  // Both records have the person's type 9, so a search with filter 0 accepts candidate 2. They lie
  // 50 raw units apart, which lets a range of 10 shut it out.
  std::vector<GuardLocationEntityRef> candidates = {guard_ref(1, 1000, 9), guard_ref(2, 1050, 9)};
  acquisition::AttractAttentionRouteDescription offered{};

  AttentionWorld() {
    person.id = 1;
    person.entity_type = 9;
    person.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{});
    const auto* program = entity_behavior::behavior_program(entity_behavior::behavior_class::WANDER_NEAR_LOCATION);
    person.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
    // Fills the slots with a task that neither outcome keeps. A hand-off that forgot to retire one
    // of them would leave an AimAndFire task behind for the tests to see.
    for (ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      person.actor_tasks.replace_prepared_with_retirement(
          slot, ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(AimAndFireTaskState{}));
    }
    // A marker value: a record word that still reads 0xEE afterwards was not written by the
    // hand-off.
    record.fill(0xEE);
  }
  // The returned hand-off points into this object and its initializer captures `this`, so the
  // world must outlive it and stay where it is. `target_at_candidate` keeps its default of false,
  // so the route heads for {300, 0, 400} and not for candidate 2 at x 1050.
  acquisition::AttractAttentionHandoff handoff(bool accepts) {
    return {&person,
            &status,
            &record,
            0x55,
            {300, 0, 400},
            &random,
            [this, accepts](const acquisition::AttractAttentionRouteDescription& d) {
              // The offer is kept before the answer is given, so a refused route can be inspected
              // as well as an accepted one.
              offered = d;
              return accepts;
            },
            &entity_behavior::audited_behavior_program};
  }
  auto run(acquisition::AttractAttentionHandoff& h) {
    // The prefix says the chance has already passed, with 7 as the reported random bits and a
    // search without bound for the owner's own type. That leaves the hand-off as the part under
    // test.
    return acquisition::evaluate_guard_location_acquisition_callback({true, 7, {0, 0}, {}}, candidates[0], candidates,
                                                                     &h);
  }
};

TEST(GuardAcquisitionCallback, ChanceNothingAndNoHandoff) {
  using Kind = acquisition::GuardLocationAcquisitionCallbackResult::Kind;
  AttentionWorld w;
  // With `acquire` false the result only carries the random bits back. Candidate 2 is in the list
  // and would match, so the kind shows that the chance takes precedence over the search.
  const auto rejected = acquisition::evaluate_guard_location_acquisition_callback(
      {false, 0x1234, {}, {}}, w.candidates[0], w.candidates, nullptr);
  EXPECT_EQ(rejected->kind, Kind::ChanceRejected);
  EXPECT_EQ(rejected->random_low16, 0x1234);
  // Candidate 2 is 50 raw units away and the range is 10, so the search finds nothing. This
  // outcome is told from the others by the tag address it carries.
  const auto none = acquisition::evaluate_guard_location_acquisition_callback({true, 0, {10, 0}, {}}, w.candidates[0],
                                                                              w.candidates, nullptr);
  EXPECT_EQ(none->kind, Kind::SelectorTagConsumed);
  EXPECT_EQ(none->retail_tag_address, 0x4BE8B8u);
  // Without a range the same candidate is found, but a null hand-off gives nobody to act on it.
  // The candidate's id is still reported.
  const auto absent = acquisition::evaluate_guard_location_acquisition_callback({true, 0, {0, 0}, {}}, w.candidates[0],
                                                                                w.candidates, nullptr);
  EXPECT_EQ(absent->kind, Kind::BehaviorHandoffAbsent);
  EXPECT_EQ(absent->candidate, 2u);
}

TEST(GuardAcquisitionCallback, ARefusedHandoffFallsBackAndWritesTheRefusedRecord) {
  AttentionWorld w;
  auto h = w.handoff(false);
  const auto r = w.run(h);
  EXPECT_EQ(r->candidate, 2u);
  // The callback's result still carries the accepted singleton after a refusal. Only the status
  // byte, the record and the person's tasks tell the two outcomes apart: status 7 here, 3 when the
  // route is taken.
  EXPECT_EQ(r->singleton, 0x4BE1A8u);
  EXPECT_EQ(w.status, 7);
  // Words 3, 6 and 7 keep the 0xEE marker, so a refusal leaves them unwritten. An accepted route
  // fills these same words with the owner word and two values taken from a random draw.
  const std::array<std::uint32_t, 9> expected = {2, 2, 768, 0xEE, 2, 2, 0xEE, 0xEE, 333};
  EXPECT_EQ(w.record, expected);
  // The old tasks are gone even though no route replaced them. A refusal is not a rollback: the
  // person is left without tasks.
  EXPECT_TRUE(w.person.actor_tasks.wrappers().empty());
  // The mask and the value are checked separately because a bit can read 0 merely for being
  // unknown. The three bits of 0x68000 have to be known and clear.
  EXPECT_EQ(w.person.state_flags.known_mask & 0x68000u, 0x68000u);
  EXPECT_EQ(w.person.state_flags.value & 0x68000u, 0u);
  // The two stars go through two layers, a value that is known and then one that is present. The
  // context itself survives the refusal; it is its active style that ends up empty.
  const auto& context = **w.person.behavior_context.known_value();
  EXPECT_EQ(context.active_style.audited(), nullptr);
  EXPECT_EQ(w.offered.candidate, 2u);
  EXPECT_EQ(w.offered.reason_identities, (std::array<std::uint32_t, 3>{0x4BE0B8, 0x4BE0C0, 0x4BE0C8}));
  EXPECT_EQ(w.offered.target_position, (RawPositionWords{300, 0, 400}));
}

TEST(GuardAcquisitionCallback, AnAcceptedHandoffPublishesTheAttentionRoute) {
  AttentionWorld w;
  auto h = w.handoff(true);
  const auto r = w.run(h);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(w.status, 3);
  // The id is read first because record word 2 has to name this very task, which is checked below.
  const auto id = *w.person.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* route = w.person.actor_tasks.state_in_slot(ActorTaskSlot::Primary)
                          ->get_if<ActorTaskRuntimeFamily::AttractAttentionTargetRoute>();
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->private_state.tracked_entity_handle, 2u);
  EXPECT_EQ(route->lifetime, SharedTargetRouteLifetime::fixed(5000));
  EXPECT_EQ(w.person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
  // A second generator with the same seed, 21, gives the expected draw. Since the person's
  // generator must end with that draw as its state, the hand-off may take exactly one number from
  // it.
  const std::uint32_t draw = qel_formats::world_random::WorldRandom{21}.next();
  EXPECT_EQ(w.random.state, draw);
  EXPECT_EQ(w.record[2], static_cast<std::uint32_t>(id));
  EXPECT_EQ(w.record[3], 0x55u);
  // The top byte of the draw adds a small spread to 250. It runs from 0 to 255, and 250 * 255 /
  // 2560 is 24 in whole numbers, so the word lies between 250 and 274.
  EXPECT_EQ(w.record[6], static_cast<std::uint32_t>(250 + (250 * static_cast<std::int32_t>(draw >> 24)) / 2560));
  EXPECT_EQ(w.record[7], (draw >> 16) & 0xFFFFu);
  EXPECT_EQ(w.record[8], 333u);
  // The speed in record word 8 has to reach the person's propulsion too, so the record and the
  // runtime agree on 333.
  EXPECT_EQ(*(*w.person.propulsion_runtime.known_value())->target_speed_raw.known_value(), 333);
}

TEST(GuardAcquisitionCallback, AMissingAttentionProgramIsAFatalStop) {
  AttentionWorld w;
  auto h = w.handoff(true);
  // Replaces the catalogue lookup with one that finds nothing. The initializer would accept, so
  // the missing program is the one thing that can end the run.
  h.program_of_class = [](std::uint32_t) -> const entity_behavior::BehaviorProgram* { return nullptr; };
  // Caught by hand so that the message can be compared. Returning normally reaches `ADD_FAILURE`,
  // and an exception of another type is not caught here.
  try {
    (void)w.run(h);
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "both class-45 styles are audited");
  }
}

// The search over the store as it stands answers as the search over the
// records built from it at that moment, through births, deaths and rewrites
// of the same frame, whichever entities its capability words let it skip.
entity::Entity settled(std::uint32_t id, std::uint32_t capability, float x, std::uint32_t type = 20) {
  // The store's counterpart of `guard_ref`: an entity that passes the state screening, placed by a
  // float `x` with 256 raw units to one whole unit. The other two lanes are the same for each
  // entity built here, so `x` alone decides the range test.
  entity::Entity e;
  e.id = id;
  e.entity_type = type;
  e.position = {x, 0.0f, 10.0f};
  e.state_flags = {0x1, 0xFFFFFFFFu};
  e.capability_flags = capability;
  e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  return e;
}

TEST(SelectGuardLocationCandidateInStore, AnswersAsTheListOfTheStoreAsItStands) {
  using Walk = acquisition::GuardLocationStoreWalk;
  struct Case {
    const char* what;
    void (*change)(entity::EntityManager&, entity::Entity& owner, acquisition::GuardLocationSearchContext&);
    Walk walk;
    acquisition::GuardLocationSelection expected;
  };
  using Store = entity::EntityManager;
  using Owner = entity::Entity;
  using Context = acquisition::GuardLocationSearchContext;
  const Case cases[] = {
      {"the first near person in store order", [](Store&, Owner&, Context&) {}, Walk::LiveOnly, 4u},
      {"a person born near after it",
       [](Store& s, Owner&, Context&) { s.append_live_entity(settled(9, 0x800, 10.2f)); }, Walk::LiveOnly, 4u},
      {"its death removes it", [](Store& s, Owner&, Context&) {
         // With 4 gone, the only wanted kind left besides the owner is entity 2, which is 30 units
         // away, or 7680 raw units against a range of 2048.
         const std::uint32_t gone[] = {4};
         s.remove_live_entity_ids(gone);
       },
       Walk::LiveOnly, std::optional<std::uint32_t>{}},
      {"its live flag cleared", [](Store& s, Owner&, Context&) { s.find_entity(4)->live = 0; }, Walk::LiveOnly,
       std::optional<std::uint32_t>{}},
      {"its live flag cleared, every entity searched", [](Store& s, Owner&, Context&) { s.find_entity(4)->live = 0; },
       Walk::Every, 4u},
      {"it is dying", [](Store& s, Owner&, Context&) { s.find_entity(4)->state_flags.value = 0x4001; },
       Walk::LiveOnly, std::optional<std::uint32_t>{}},
      {"it walked out of range", [](Store& s, Owner&, Context&) { s.find_entity(4)->position.set(0, 30.0f); },
       Walk::LiveOnly, std::optional<std::uint32_t>{}},
      {"a near baddie made a person by a sync", [](Store& s, Owner&, Context&) {
         // The capability is written straight into the entity, so the store has to be told, or its
         // search word for 3 would still describe the old kind. Entity 3 stands before 4 in the
         // store and so becomes the answer.
         s.find_entity(3)->capability_flags = 0x400;
         s.note_capability_written(3);
       },
       Walk::LiveOnly, 3u},
      {"a newborn whose state is partly known, before the person", [](Store& s, Owner&, Context&) {
         const std::uint32_t gone[] = {4};
         s.remove_live_entity_ids(gone);
         // This entity shares no bit with the filter, yet the search must stop at it because the
         // state is judged before the kind. Skipping by capability word therefore may not skip an
         // entity whose state is unresolved.
         entity::Entity e;  // capability 0, state word partly known
         e.id = 10;
         s.append_live_entity(e);
         s.append_live_entity(settled(11, 0x400, 10.1f));
       },
       Walk::LiveOnly, std::unexpected(GuardLocationSelectionError{K::CandidateStateUnresolved, 10})},
      {"the owner attached to it", [](Store&, Owner& o, Context&) {
         o.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(4u);
       },
       Walk::LiveOnly, std::optional<std::uint32_t>{}},
      {"the owner's attachment unresolved", [](Store&, Owner& o, Context&) { o.attached_entity_handle = {}; },
       Walk::LiveOnly, std::unexpected(GuardLocationSelectionError{K::OwnerAttachedEntityUnresolved, 1})},
      {"its own type", [](Store&, Owner&, Context& c) { c.filter = 0; }, Walk::LiveOnly, 5u},
      {"its own type, a newborn of another type partly known before it", [](Store& s, Owner&, Context& c) {
         c.filter = 0;
         const std::uint32_t gone[] = {5};
         s.remove_live_entity_ids(gone);
         entity::Entity e;  // type 0, state word partly known
         // The same order holds for a search by type: type 0 is not the owner's 33, but the
         // unresolved state ends the search before the type can rule the entity out.
         e.id = 10;
         s.append_live_entity(e);
         s.append_live_entity(settled(11, 0x0, 11.5f, 33));
       },
       Walk::LiveOnly, std::unexpected(GuardLocationSelectionError{K::CandidateStateUnresolved, 10})},
      {"its own type, dead, every entity searched", [](Store& s, Owner&, Context& c) {
         c.filter = 0;
         s.find_entity(5)->live = 0;
       },
       Walk::Every, 5u},
      {"its own type, dead", [](Store& s, Owner&, Context& c) {
         c.filter = 0;
         s.find_entity(5)->live = 0;
       },
       Walk::LiveOnly, std::optional<std::uint32_t>{}},
      {"its own type, the owner's attachment unresolved", [](Store&, Owner& o, Context& c) {
         c.filter = 0;
         o.attached_entity_handle = {};
       },
       Walk::LiveOnly, std::unexpected(GuardLocationSelectionError{K::OwnerAttachedEntityUnresolved, 1})},
  };
  for (const Case& c : cases) {
    entity::EntityManager store;
    // This local copy is what the owner's record is made from. A row that changes the attachment
    // edits the copy after it has been stored, so the entity in the store keeps its old
    // attachment.
    entity::Entity owner = settled(1, 0x400, 10.0f, 33);
    store.append_live_entity(owner);
    store.append_live_entity(settled(2, 0x400, 40.0f));  // a person far away
    store.append_live_entity(settled(3, 0x8, 10.5f));    // a baddie near
    store.append_live_entity(settled(4, 0x400, 11.0f));  // a person near
    store.append_live_entity(settled(5, 0x0, 11.5f, 33));
    // Range 0x800 is 8 whole units, and 0xC00 accepts either of the bits 0x400 and 0x800. Entity
    // 4, at 256 raw units, is the first to pass both tests: 2 is too far and 3 has the wrong kind.
    acquisition::GuardLocationSearchContext context{0x800, 0xC00};
    c.change(store, owner, context);
    const GuardLocationEntityRef own = acquisition::guard_location_entity_ref(owner);
    std::vector<GuardLocationEntityRef> list;
    // The list is made after `change` has run and takes in the same entities as the walk, so both
    // searches see one state of the store.
    for (const entity::Entity& e : store.entities()) {
      if (c.walk == Walk::Every || e.live == 1) list.push_back(acquisition::guard_location_entity_ref(e));
    }
    const auto found = acquisition::select_guard_location_candidate_in_store(store, own, context, c.walk);
    EXPECT_EQ(found, acquisition::select_guard_location_candidate({&own, list, context})) << c.what;
    // The fixed answer is checked as well, since two searches that were wrong in the same way
    // would still agree with each other.
    EXPECT_EQ(found, c.expected) << c.what;
    // A list without the store's words beside it is read entity by entity, to the same answer.
    EXPECT_EQ(acquisition::select_guard_location_candidate_in_entities(store.entities(), {}, own, context, c.walk),
              c.expected)
        << c.what;
  }
}

// The store's range test reads the candidates' places as floats; it keeps to
// the rounded, wrapped raw lanes the records hold at every edge: a distance
// of one less than the range, the range and one more, halves that round away
// from zero, places that wrap past 65536 raw units, that saturate, and NaN.
TEST(SelectGuardLocationCandidateInStore, TheRangeEdgesAreThoseOfTheRawLanes) {
  // A lane repeats after 256 whole units. The value 255.5 sits just below that turn, 127.99 just
  // below half of it, and -3 lies on the negative side. At 40000 neighbouring floats are 1/256
  // apart, so the fractions below are lost there and places fall on whole raw units.
  const float owners[] = {10.0f, -3.0f, 255.5f, 127.99f, 40000.0f, -40000.0f};
  const float fractions[] = {-0.5f, -0.25f, 0.0f, 0.25f, 0.5f};
  // Range 1 admits only distance 0. Two places on a 16-bit lane that wraps are at most 32768
  // apart, so the last two ranges stand on either side of that greatest distance.
  const std::uint32_t ranges[] = {1, 2, 512, 32768, 32769};
  int found = 0;
  int passed_over = 0;
  for (const float owner_x : owners) {
    for (const std::uint32_t range : ranges) {
      // The two places 256 units from the owner are a full turn away, so they fall on the owner's
      // own raw place. The test on floats has to see them as near.
      std::vector<float> places = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -1e30f, owner_x + 256.0f, owner_x - 256.0f};
      // Signed, because range 1 makes the first edge -1; in unsigned arithmetic it would become a
      // huge distance.
      for (const std::int64_t edge :
           {std::int64_t{range} - 2, std::int64_t{range} - 1, std::int64_t{range}, std::int64_t{range} + 1}) {
        for (const float sign : {1.0f, -1.0f}) {
          for (const float fraction : fractions) {
            // Both signs are needed because rounding is not symmetric about the owner. With the
            // owner at 10 (raw 2560), range 512, edge 511 and fraction 0.5, the upper place 3071.5
            // rounds to 3072, at distance 512 and out. The lower place 2048.5 rounds to 2049, at
            // distance 511 and in.
            places.push_back(owner_x + sign * (static_cast<float>(edge) + fraction) / 256.0f);
          }
        }
      }
      for (const float x : places) {
        entity::EntityManager store;
        const entity::Entity owner = settled(1, 0x400, owner_x);
        store.append_live_entity(owner);
        store.append_live_entity(settled(2, 0x400, x));
        const GuardLocationEntityRef own = acquisition::guard_location_entity_ref(owner);
        const std::vector<GuardLocationEntityRef> list = {own,
                                                          acquisition::guard_location_entity_ref(store.entities()[1])};
        const acquisition::GuardLocationSearchContext context{range, 0x400};
        const auto expected = acquisition::select_guard_location_candidate({&own, list, context});
        // No entity here has anything unresolved, so an error would mean a broken set-up. It must
        // also be ruled out before the next line reads the answer.
        ASSERT_TRUE(expected);
        (*expected ? found : passed_over) += 1;
        for (const auto walk :
             {acquisition::GuardLocationStoreWalk::LiveOnly, acquisition::GuardLocationStoreWalk::Every}) {
          // Both entities are live, so the two walks have to agree with the same list answer.
          EXPECT_EQ(acquisition::select_guard_location_candidate_in_store(store, own, context, walk), expected)
              << "owner " << owner_x << ", candidate " << x << ", range " << range;
        }
      }
    }
  }
  // Guards against a set of places that all fall on one side of the range, which would let the
  // comparison pass without testing the edge.
  EXPECT_GT(found, 0);
  EXPECT_GT(passed_over, 0);
}

constexpr std::uint32_t PERSON = 0x400;

// A look-out through the pass's search grid answers as the search over the
// records of the whole store: the first match in store order however the
// cells hold them, the range's edge along each lane, the wraps, the entities
// whose state may stop a search wherever they stand, the live walk, and
// what changed between two searches of one pass.
TEST(SelectGuardLocationCandidateInStore, ThroughThePassGridItAnswersAsTheWholeStore) {
  using Walk = acquisition::GuardLocationStoreWalk;
  using Store = entity::EntityManager;
  using Change = std::function<void(Store&)>;
  // The owner stands in the middle of the lanes, so steps of 600 to either side do not wrap. A
  // case that wants the wrap moves the owner first.
  constexpr std::uint16_t MID = 0x8000;
  constexpr std::uint32_t RANGE = 600;
  // Packs three 16-bit lanes into one word: x lowest, then y, then z. The height comes last among
  // the parameters so that it can be left out, which differs from its place in the word.
  const auto raw_at = [](std::uint16_t x, std::uint16_t z, std::uint16_t y = 0) {
    return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
  };
  const auto add = [](Store& s, std::uint32_t id, std::uint64_t raw, std::uint32_t capability = PERSON) {
    entity::Entity e = settled(id, capability, 0.0f);
    // Sets the three lanes at once and so replaces the place `settled` chose. The type stays at
    // 20, the owner's own, unless a case changes it.
    e.set_position_raw(raw);
    s.append_live_entity(std::move(e));
  };
  // A move is not followed by a note to the store, unlike a change of capability or of the known
  // state. The cases still expect the second search to see the new place.
  const auto move = [](Store& s, std::uint32_t id, std::uint64_t raw) { s.find_entity(id)->set_position_raw(raw); };
  // Of a state word not wholly known: it may stop any search.
  const auto add_unknown = [&](Store& s, std::uint32_t id, std::uint64_t raw) {
    add(s, id, raw);
    s.find_entity(id)->state_flags = {0x1, 0xFFFFFFFFu & ~0x4000u};
    // The entity is already stored when its known mask shrinks, so the store is told, although its
    // capability has not changed.
    s.note_capability_written(id);
  };
  const Change nothing = [](Store&) {};
  // Shared by two rows that differ only in the walk. The live walk passes the dead entity over and
  // finds 201; the walk over every entity stops at 200.
  const Change far_dead_unknown = [&](Store& s) {
    add_unknown(s, 200, raw_at(0x1000, 0x1000));
    s.find_entity(200)->live = 0;
    add(s, 201, raw_at(MID + 10, MID));
  };
  // `placed` runs before the pass begins and `between` after the first search in it. `expected`
  // belongs to the second search alone; the first is checked only against the list.
  struct Case {
    const char* what;
    Change placed;   // the candidates, ids from 200 (the owner is 1, at the middle)
    Change between;  // what changes between the two searches
    std::uint32_t range;
    Walk walk;
    acquisition::GuardLocationSelection expected;  // the second search's
    std::uint32_t filter = PERSON | 0x800;         // 0: the owner's own type
  };
  const acquisition::GuardLocationSelection none = std::optional<std::uint32_t>{};
  const auto stopped_at = [](std::uint32_t id) -> acquisition::GuardLocationSelection {
    return std::unexpected(GuardLocationSelectionError{K::CandidateStateUnresolved, id});
  };
  const Case cases[] = {
      {"the first in store order, in another cell, before a nearer one",
       [&](Store& s) {
         // Entity 200 is 590 and 100 raw units off along the two lanes, both under 600. It has to
         // win over 201, only 5 units away, because it was stored earlier.
         add(s, 200, raw_at(MID - 590, MID + 100));
         add(s, 201, raw_at(MID + 5, MID));
       },
       nothing, RANGE, Walk::LiveOnly, 200u},
      {"a near one of no wanted kind is passed over",
       [&](Store& s) {
         add(s, 200, raw_at(MID + 5, MID), 0x8);
         add(s, 201, raw_at(MID, MID - 7));
       },
       nothing, RANGE, Walk::LiveOnly, 201u},
      {"one less than the range along x, in", [&](Store& s) { add(s, 200, raw_at(MID + RANGE - 1, MID)); }, nothing,
       RANGE, Walk::LiveOnly, 200u},
      {"the range along z, out", [&](Store& s) { add(s, 200, raw_at(MID, MID - RANGE)); }, nothing, RANGE,
       Walk::LiveOnly, none},
      {"near along x and z, the range in height, out", [&](Store& s) { add(s, 200, raw_at(MID, MID, RANGE)); }, nothing,
       RANGE, Walk::LiveOnly, none},
      {"across the wrap of both lanes",
       [&](Store& s) {
         // The owner moves to (100, 65500) and 201 stands at (65500, 100). Across the wrap each
         // lane differs by 36 + 100 = 136, well within 600, while the plain difference of 65400
         // would shut it out.
         move(s, 1, raw_at(100, 65500));
         add(s, 200, raw_at(0x4000, 0x4000));
         add(s, 201, raw_at(65500, 100));
       },
       nothing, RANGE, Walk::LiveOnly, 201u},
      {"a far entity of unknown state before a near match stops the search",
       [&](Store& s) {
         add_unknown(s, 200, raw_at(0x1000, 0x1000));
         add(s, 201, raw_at(MID + 10, MID));
       },
       nothing, RANGE, Walk::LiveOnly, stopped_at(200)},
      {"a near match before a far entity of unknown state",
       [&](Store& s) {
         // The reverse order of the case before: the search ends at the match and does not reach
         // the unresolved entity stored after it.
         add(s, 200, raw_at(MID + 10, MID));
         add_unknown(s, 201, raw_at(0x1000, 0x1000));
       },
       nothing, RANGE, Walk::LiveOnly, 200u},
      {"a far dead entity of unknown state, only the live searched", far_dead_unknown, nothing, RANGE, Walk::LiveOnly,
       201u},
      {"a far dead entity of unknown state, every entity searched", far_dead_unknown, nothing, RANGE, Walk::Every,
       stopped_at(200)},
      {"a wide range's edge, in", [&](Store& s) { add(s, 200, raw_at(MID, MID + 0x3FFF)); }, nothing, 0x4000,
       Walk::LiveOnly, 200u},
      {"a wide range's edge, out", [&](Store& s) { add(s, 200, raw_at(MID - 0x4000, MID)); }, nothing, 0x4000,
       Walk::LiveOnly, none},
      {"a range over half the land takes the store's first person, far off", nothing, nothing, 0x8000, Walk::LiveOnly,
       2u},
      {"the owner's own type: a near one of another type is passed over",
       [&](Store& s) {
         add(s, 200, raw_at(MID + 10, MID));
         s.find_entity(200)->entity_type = 21;
         // Capability 0 shows that a search by type ignores the capability: 201 matches through
         // its type 20 alone.
         add(s, 201, raw_at(MID - 10, MID), 0);
       },
       nothing, RANGE, Walk::LiveOnly, 201u, 0},
      {"the owner's own type: far off, of unknown state, it stops the search",
       [&](Store& s) {
         add_unknown(s, 200, raw_at(0x1000, 0x1000));
         s.find_entity(200)->entity_type = 21;
         add(s, 201, raw_at(MID - 10, MID), 0);
       },
       nothing, RANGE, Walk::LiveOnly, stopped_at(200), 0},
      {"moved into range between the searches",
       [&](Store& s) {
         // Neither entity is in range at first, 201 being 1000 away, so the first search finds
         // nothing. The second may not reuse that empty answer.
         add(s, 200, raw_at(0x1000, 0x1000));
         add(s, 201, raw_at(MID + 1000, MID));
       },
       [&](Store& s) { move(s, 200, raw_at(MID - 20, MID + 20)); }, RANGE, Walk::LiveOnly, 200u},
      {"moved out of range between the searches",
       [&](Store& s) {
         add(s, 200, raw_at(MID + 20, MID));
         add(s, 201, raw_at(MID - 30, MID));
       },
       [&](Store& s) { move(s, 200, raw_at(0x1000, 0x1000)); }, RANGE, Walk::LiveOnly, 201u},
      {"stored between the searches", nothing, [&](Store& s) { add(s, 200, raw_at(MID, MID + 30)); }, RANGE,
       Walk::LiveOnly, 200u},
      {"removed between the searches",
       [&](Store& s) {
         // The first search gives 200. Once it is removed, the second must go on to 201 and not
         // return an id the store no longer holds.
         add(s, 200, raw_at(MID + 30, MID));
         add(s, 201, raw_at(MID + 300, MID));
       },
       [&](Store& s) {
         const std::uint32_t ids[] = {200};
         s.remove_live_entity_ids(ids);
       },
       RANGE, Walk::LiveOnly, 201u},
      {"made of unknown state far off between the searches, the store told",
       [&](Store& s) {
         add(s, 200, raw_at(0x1000, 0x1000), 0);
         add(s, 201, raw_at(MID + 30, MID));
       },
       [&](Store& s) {
         // Only bit 0x1 remains known, so both excluding bits are in doubt. Entity 200 had no
         // wanted kind and stood far off, yet from now on it stops the search.
         s.find_entity(200)->state_flags = {0x1, 0x1};
         s.note_capability_written(200);
       },
       RANGE, Walk::LiveOnly, stopped_at(200)},
      {"made a person within range between the searches, the store told",
       [&](Store& s) {
         add(s, 200, raw_at(MID + 30, MID), 0x8);
         add(s, 201, raw_at(MID + 300, MID));
       },
       [&](Store& s) {
         s.find_entity(200)->capability_flags = PERSON;
         s.note_capability_written(200);
       },
       RANGE, Walk::LiveOnly, 200u},
  };
  for (const Case& c : cases) {
    Store store;
    add(store, 1, raw_at(MID, MID));
    // Far from the middle: half of them people.
    for (std::uint32_t id = 2; id < 150; ++id) {
      // Both remainders are below 0x4000, so the crowd is more than 0x4000 away from the middle
      // along x and z and even the widest-range edge cases at 0x4000 leave it out. At range 0x8000
      // it comes in, and id 2, at (1954, 662), is the first person. The crowd is stored ahead of
      // the candidates, so the search has to get past it.
      add(store, id,
          raw_at(static_cast<std::uint16_t>(id * 977 % 0x4000), static_cast<std::uint16_t>(id * 331 % 0x4000)),
          id % 2 == 0 ? PERSON : 0x8);
    }
    c.placed(store);
    search_grid::SearchGrid grid;
    // No search below takes the pass as an argument; what matters is that it is alive across both
    // of them. It is built after the candidates are placed, and `grid` is declared before it so
    // that it outlives it.
    const search_grid::SearchPass pass(grid, store);
    const acquisition::GuardLocationSearchContext context{c.range, c.filter};
    const auto through_store = [&] {
      // The owner's record is read again at each search, so an owner that was moved is searched
      // from where it now stands. No case removes entity 1, which the dereference relies on.
      const GuardLocationEntityRef own = acquisition::guard_location_entity_ref(*store.find_entity(1));
      return acquisition::select_guard_location_candidate_in_store(store, own, context, c.walk);
    };
    const auto as_a_list = [&] {
      const GuardLocationEntityRef own = acquisition::guard_location_entity_ref(*store.find_entity(1));
      std::vector<GuardLocationEntityRef> list;
      for (const entity::Entity& e : store.entities()) {
        if (c.walk == Walk::Every || e.live == 1) list.push_back(acquisition::guard_location_entity_ref(e));
      }
      return acquisition::select_guard_location_candidate({&own, list, context});
    };
    // This search also puts the pass to use before `between` changes the store; without it the
    // second search would have nothing earlier to be stale against.
    EXPECT_EQ(through_store(), as_a_list()) << c.what;
    c.between(store);
    const auto second = through_store();
    EXPECT_EQ(second, as_a_list()) << c.what;
    EXPECT_EQ(second, c.expected) << c.what;
  }
}

// A guarding ground actor (type 20) and a second one within its range.
struct GuardWorld {
  entity::EntityManager manager;
  world_fx::WorldFx world;
  static constexpr std::uint32_t GUARD = 5;
  static constexpr std::uint32_t INTRUDER = 6;

  GuardWorld() {
    entity::Entity guard;
    guard.id = GUARD;
    guard.entity_type = 20;
    guard.position = {10.0f, 0.0f, 10.0f};
    guard.state_flags = {0x1, 0xFFFFFFFFu};
    // The range of 512 is twice the distance to the intruder, which stands one whole unit, or 256
    // raw units, away.
    guard.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({512, 0});
    guard.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{
        RetailRuntimeValue<std::int32_t>::known(1), 1.0f, 0, entity::sub_a_phase::CONSTRUCTED});
    const auto* program = entity_behavior::behavior_program(entity_behavior::behavior_class::GUARD_LOCATION);
    guard.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
    // Copied before the guard receives its tasks, so the intruder starts without any. It keeps the
    // guard's type 20.
    entity::Entity intruder = guard;
    intruder.id = INTRUDER;
    intruder.position.set(0, 11.0f);
    // The metadata is indexed by entity type, so type 20 needs 21 entries. The reference taken
    // next stays good because the vector is not resized again here.
    manager.type_metadata.resize(21);
    auto& m = manager.type_metadata[20];
    entity_collision_state::CommonMoverComponentTopology t;
    t.sub_a = t.sub_h = true;
    m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(t);
    m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
        entity_collision_state::SubAPropulsionDescriptor{0, 0, 120});
    qel_formats::world_random::WorldRandom random{3};
    // The propulsion pointer leads into the local `guard`. The set-up therefore has to run before
    // the guard is handed to the manager, whose copy then holds both the tasks and the propulsion
    // state.
    native::NativeGuardSetupInputs inputs{&m, &random, nullptr, &**guard.propulsion_runtime.known_value()};
    // The anchor is the guard's own place in raw units: 10 * 256 = 2560 along x and z.
    EXPECT_TRUE(native::apply_native_guard_setup(guard.actor_tasks, {2560, 0, 2560}, inputs));
    manager.append_live_entity(guard);
    manager.append_live_entity(intruder);
    // The next draw passes the one-in-four chance.
    world.random.state = testkit::world_random_state_before(0x00400000);
  }
  entity::Entity& guard() { return *manager.find_entity(GUARD); }
};

TEST(NativeGuard, TheSetupPublishesTheLookOutAndTheWander) {
  GuardWorld w;
  const auto& tasks = w.guard().actor_tasks;
  EXPECT_NE(tasks.state_in_slot(ActorTaskSlot::Secondary)->get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>(),
            nullptr);
  // The guard wander (tag 4), which the guarding style's task graph holds.
  EXPECT_NE(tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>(),
            nullptr);
  // A type that cannot wander fails in phase 0 with nothing published.
  auto m = w.manager.type_metadata[20];
  // `m` is a copy, so the world's own metadata keeps a type that can wander.
  m.topology.known_value()->sub_g = true;
  actor_task_dispatcher::ActorTasks owner;
  qel_formats::world_random::WorldRandom random{3};
  const auto failed = native::apply_native_guard_setup(owner, {}, {&m, &random, nullptr, nullptr});
  EXPECT_EQ(failed.error().phase, 0u);
  EXPECT_TRUE(owner.wrappers().empty());
}

TEST(NativeGuard, AnAcquiredIntruderIsAttacked) {
  GuardWorld w;
  const auto r = native::tick_native_guard_acquisition(w.manager, GuardWorld::GUARD, 0, w.world);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (native::NativeGuardAcquisition{native::NativeGuardAcquisition::Kind::Acquired, GuardWorld::INTRUDER}));
  const auto& tasks = w.guard().actor_tasks;
  // The look-out task is gone once it has found something, so a later frame does not search again
  // while the attack runs.
  EXPECT_EQ(tasks.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
  EXPECT_NE(tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ChaseTarget>(), nullptr);
  EXPECT_NE(tasks.state_in_slot(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::AimAndFire>(), nullptr);
  // Together with the two slots checked above, the count shows that the old wander and look-out
  // leave nothing behind.
  EXPECT_EQ(tasks.wrappers().size(), 2u);
}

TEST(NativeGuard, ChanceRangeAndARefusedHandoffLeaveTheGuardAsItWas) {
  {
    GuardWorld w;  // bit 16 set: no search this frame
    // The constructor arranged the draw 0x00400000, which has bits 16 and 17 clear. This one sets
    // bit 16, so the chance fails although the intruder is in range.
    w.world.random.state = testkit::world_random_state_before(0x00010000);
    // A full copy, not a reference, since the comparison after the tick would otherwise hold of
    // itself.
    const entity::Entity before = w.guard();
    EXPECT_EQ(native::tick_native_guard_acquisition(w.manager, GuardWorld::GUARD, 0, w.world)->kind,
              native::NativeGuardAcquisition::Kind::NothingAcquired);
    EXPECT_EQ(w.guard(), before);
  }
  {
    GuardWorld w;  // 256 raw units away at range 256: outside
    w.guard().actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({256, 0});
    w.manager.find_entity(GuardWorld::INTRUDER)->position.set(0, 11.0f);
    EXPECT_EQ(native::tick_native_guard_acquisition(w.manager, GuardWorld::GUARD, 0, w.world)->kind,
              native::NativeGuardAcquisition::Kind::NothingAcquired);
  }
  {
    GuardWorld w;  // the attack cannot be published: an error, the guard unchanged
    // Makes the prelude sound unresolved, which surfaces only when the attack is to be published,
    // after a candidate has been found. The comparison below demands that no part of the hand-off,
    // such as a retired look-out, remains on the guard.
    w.manager.type_metadata[20].target_acquisition.prelude_sound_id = {};
    const entity::Entity before = w.guard();
    const auto r = native::tick_native_guard_acquisition(w.manager, GuardWorld::GUARD, 0, w.world);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, native::NativeGuardAcquisitionError::Kind::HandoffPublication);
    EXPECT_EQ(r.error().publication_code, 13u);
    EXPECT_EQ(w.guard(), before);
  }
  {
    GuardWorld w;  // no behaviour context to hand off from
    // The context is known to be absent, which is not the same as an unknown one. The search still
    // has its intruder, so the error comes from the hand-off.
    w.guard().behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
    const entity::Entity before = w.guard();
    EXPECT_EQ(native::tick_native_guard_acquisition(w.manager, GuardWorld::GUARD, 0, w.world).error().kind,
              native::NativeGuardAcquisitionError::Kind::HandoffContext);
    EXPECT_EQ(w.guard(), before);
  }
  {
    GuardWorld w;
    // An unresolved axis is an error of its own and is not read as a range of 0, which would mean
    // a search without bound.
    w.guard().actor_common_axis = {};
    EXPECT_EQ(native::tick_native_guard_acquisition(w.manager, GuardWorld::GUARD, 0, w.world).error().kind,
              native::NativeGuardAcquisitionError::Kind::CommonAxisUnresolved);
  }
}

}  // namespace qel_game::guard_location_owner::guard_location_owner_test
