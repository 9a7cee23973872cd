/*
 * Exercises the behaviour catalogue and what is built on it: table layout, lookups, context
 * constructors, state policies and the weighted draw that picks an initial behaviour. Most tests
 * are tables of cases run through one loop, so a new rule usually becomes a new row. Several
 * checks compare pointers, which ties a lookup to the shared catalogue entry itself rather than to
 * an equal copy. The selection tests work backwards: they pick the generator state wanted after
 * the draw, get the state before it from the testkit, and then check both the outcome and how far
 * the generator moved.
 */
#include "qel_game/actors/entity_behavior.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::entity_behavior::entity_behavior_test {
namespace {

using qel_core::FatalStop;
using qel_formats::world_random::WorldRandom;
using testing::StrEq;
using testing::ThrowsMessage;
using namespace behavior_class;

// T is deduced from the argument, so an optional payload has to be spelled out, as in
// known<std::optional<std::uint32_t>>(77); a bare 77 would make a value of type int.
template <class T>
RetailRuntimeValue<T> known(T v) {
  return RetailRuntimeValue<T>::known(std::move(v));
}

// Precondition: class_id is in the typed table. Class 12, for one, is an alternate and has to be
// fetched with audited_behavior_program instead.
const BehaviorProgram& typed(std::uint32_t class_id) {
  const BehaviorProgram* p = behavior_program(class_id);
  EXPECT_NE(p, nullptr) << class_id;
  return *p;
}

// --- Catalogue --------------------------------------------------------------

TEST(BehaviorCatalogue, AuditsItself) {
  const auto typed_programs = typed_behavior_programs();
  const auto alternates = alternate_behavior_programs();
  const auto styles = alternate_behavior_styles();
  // The sizes are pinned, so adding or dropping a catalogue row has to be matched here.
  EXPECT_EQ(typed_programs.size(), 46u);
  EXPECT_EQ(alternates.size(), 9u);
  EXPECT_EQ(styles.size(), 27u);

  // Both sets outlive the loop over the two tables, so a class id or name has to be unique across
  // typed and alternate programs together. The sort order is checked within one table only.
  std::set<std::uint32_t> classes;
  std::set<std::string> names;
  for (auto table : {typed_programs, alternates}) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const BehaviorProgram& p = table[i];
      SCOPED_TRACE(std::string(p.name));
      if (i > 0) {
        EXPECT_LT(table[i - 1].class_id, p.class_id);  // sorted, no duplicates
      }
      EXPECT_TRUE(classes.insert(p.class_id).second) << "class in both tables";
      EXPECT_TRUE(names.insert(std::string(p.name)).second);
      EXPECT_EQ(p.initial_style_table_index_raw, 0u);
      EXPECT_EQ(p.initial_style.class_id, p.class_id);
      EXPECT_EQ(p.initial_style.variant, 0);
      // Variant 0 sits at the very start of the class's style table, so its frame address is the
      // base address with nothing added.
      EXPECT_EQ(p.initial_style.frame_address, p.style_table_base_address);
      EXPECT_EQ(audited_behavior_program(p.class_id), &p);
    }
  }
  for (std::size_t i = 0; i < styles.size(); ++i) {
    const BehaviorStyle& s = styles[i];
    SCOPED_TRACE(testing::Message() << "class " << int(s.class_id) << " variant " << int(s.variant));
    if (i > 0) {
      // Pairs compare by class first and variant second, so (9, 2) has to come before (12, 1).
      // Strictly less also rules out two rows for the same style.
      EXPECT_LT(std::pair(styles[i - 1].class_id, styles[i - 1].variant), std::pair(s.class_id, s.variant));
    }
    // Variant 0 has no row here because each program carries it as initial_style.
    EXPECT_GE(s.variant, 1);
    const BehaviorProgram* p = audited_behavior_program(s.class_id);
    // This has to be an ASSERT, since the next check dereferences p.
    ASSERT_NE(p, nullptr);
    // The address depends on the variant number, not on the row's position in this table. Class 39
    // lists only variant 4, and its frame is still four records past the base.
    EXPECT_EQ(s.frame_address, p->style_table_base_address + STYLE_RECORD_BYTES * s.variant);
    EXPECT_EQ(audited_behavior_style(s.class_id, s.variant), &s);
  }
}

TEST(BehaviorCatalogue, Lookups) {
  // Class 12 lives in the alternate table only: the typed lookup gives null, while the audited
  // lookup searches both tables and finds it.
  EXPECT_EQ(behavior_program(12), nullptr);
  ASSERT_NE(audited_behavior_program(12), nullptr);
  EXPECT_EQ(audited_behavior_program(12)->name, "Flip Over And Die");
  EXPECT_EQ(typed(41).name, "Main Base");
  EXPECT_EQ(typed(69).descriptor_address, 0x4c89d8u);
  // Class ids are whole words: 256 + 6 is not class 6.
  for (std::uint32_t id : {256u, 262u, 0x10000u + 41u, 0xFFFFFFFFu}) {
    // Cut down to a byte, 256 would become class 0 and 0x10000 + 41 would become class 41. Both
    // are in the typed table, so a narrowing lookup would return a wrong program instead of null.
    EXPECT_EQ(behavior_program(id), nullptr) << id;
    EXPECT_EQ(audited_behavior_program(id), nullptr) << id;
    EXPECT_EQ(audited_behavior_style(id, 0), nullptr) << id;
  }
  EXPECT_EQ(behavior_program(1), nullptr);  // gaps in the typed table
  EXPECT_EQ(behavior_program(70), nullptr);

  EXPECT_EQ(audited_behavior_style(39, 1), nullptr);  // class 39 catalogues only variant 4
  ASSERT_NE(audited_behavior_style(39, 4), nullptr);
  EXPECT_EQ(audited_behavior_style(39, 4)->frame_address, 0x4c9678u);
  EXPECT_EQ(audited_behavior_style(9, 6), nullptr);
  // The styles table starts at variant 1, so variant 0 is answered with the address of the
  // program's own initial_style.
  EXPECT_EQ(audited_behavior_style(12, 0), &audited_behavior_program(12)->initial_style);
  ASSERT_NE(audited_behavior_style(12, 1), nullptr);
  EXPECT_EQ(audited_behavior_style(3, 0), nullptr);
}

// The policy belongs to the style and not to the class: class 9 gives 1 for variant 1 but 7 for
// variant 2.
TEST(BehaviorCatalogue, PairContactPolicy) {
  struct Case {
    std::uint32_t class_id;
    std::uint8_t variant;
    std::uint8_t policy;
  };
  constexpr Case kCases[] = {
      {41, 0, 3},  // Main Base
      {6, 0, 0},   // no pair-contact routine
      {9, 1, 1},  {39, 0, 2}, {46, 0, 4}, {23, 0, 5}, {24, 0, 6},
      {66, 0, 6}, {25, 0, 6}, {22, 0, 7},  // missiles and mines
      {9, 2, 7},  {50, 0, 7}, {59, 0, 7}, {21, 1, 7}, {20, 1, 7},
  };
  for (auto [class_id, variant, policy] : kCases) {
    const BehaviorStyle* s = audited_behavior_style(class_id, variant);
    ASSERT_NE(s, nullptr);
    // The variant is a std::uint8_t, which a stream would print as a character, hence the cast to
    // int.
    EXPECT_EQ(ActiveBehaviorStyle{*s}.pair_contact_callback_policy(), policy) << class_id << "/" << int(variant);
  }
  // The fallback alternative holds no catalogue style and reports 0, the same value as class 6,
  // whose style has no routine.
  EXPECT_EQ(ActiveBehaviorStyle{InitializerFailureFallback{}}.pair_contact_callback_policy(), 0);
}

// --- Contexts ---------------------------------------------------------------

TEST(BehaviorContext, NamedAuditRequiresTheCataloguedStyleAtItsFrame) {
  const BehaviorProgram& capture = typed(CAPTURE_PEOPLE);
  const BehaviorStyle style1 = *audited_behavior_style(9, 1);
  // Only the callback changes here. Class, variant and frame address still agree, so a check that
  // stopped at those would accept this style.
  BehaviorStyle other_callback = style1;
  other_callback.death_callback_address = 0x40d040;
  // Variant 6 lies five records after variant 1, so the address moves by five records too. The
  // style is then consistent with index 6, and its absence from the catalogue is the only ground
  // left for refusing it.
  BehaviorStyle uncatalogued = style1;
  uncatalogued.variant = 6;
  uncatalogued.frame_address += STYLE_RECORD_BYTES * 5;

  struct Case {
    const char* what;
    const BehaviorProgram& program;
    std::uint32_t index;
    BehaviorStyle style;
    bool accepted;
  };
  // A style is accepted when its index, class and whole content match the catalogue. The last row
  // shows that named_audited also takes alternate programs, unlike the weighted-selection
  // constructors tested below.
  const Case kCases[] = {
      {"style 1 at index 1", capture, 1, style1, true},
      {"style 1 at index 2", capture, 2, style1, false},
      {"style of another class", capture, 0, typed(RUN_AWAY).initial_style, false},
      {"callback differs from the catalogue", capture, 1, other_callback, false},
      {"uncatalogued variant", capture, 6, uncatalogued, false},
      {"index whose frame overflows", capture, 59652324, style1, false},
      {"alternate-table program", *audited_behavior_program(12), 1, *audited_behavior_style(12, 1), true},
  };
  for (const auto& c : kCases) {
    // The empty braces leave the auxiliary word unresolved, and an accepted context has to carry
    // it on in that state rather than turn it into a known 0.
    auto context = BehaviorContextRuntime::named_audited(c.program, c.index, known(BehaviorChoiceListSource::record(5)),
                                                         known<std::optional<std::uint32_t>>(77), {}, c.style);
    EXPECT_EQ(context.has_value(), c.accepted) << c.what;
    if (context) {
      // The audited lookup is needed for the row with class 12, for which behavior_program would
      // give null.
      EXPECT_EQ(context->descriptor.program(), audited_behavior_program(c.program.class_id));
      EXPECT_EQ(context->choice_list_source, known(BehaviorChoiceListSource::record(5)));
      EXPECT_EQ(context->target_handle_at_0x08, known<std::optional<std::uint32_t>>(77));
      EXPECT_TRUE(context->auxiliary_word_at_0x0c.is_unresolved());
      EXPECT_EQ(context->style_table_index_raw_at_0x10, c.index);
      EXPECT_EQ(*context->active_style.audited(), c.style);
    }
  }
}

TEST(BehaviorContext, WeightedSelectionContexts) {
  const BehaviorProgram& wander = typed(WANDER_NEAR_LOCATION);
  const auto fresh = BehaviorContextRuntime::from_fresh_weighted_selection(wander);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->descriptor, BehaviorDescriptorIdentity::named(wander));
  EXPECT_EQ(fresh->choice_list_source, known(BehaviorChoiceListSource::type_default()));
  // A known nullopt means there is certainly no target. That is a different state from the
  // unresolved handle of the published context below.
  EXPECT_EQ(fresh->target_handle_at_0x08, known<std::optional<std::uint32_t>>(std::nullopt));
  EXPECT_EQ(fresh->auxiliary_word_at_0x0c, known<std::uint32_t>(0));
  EXPECT_EQ(fresh->style_table_index_raw_at_0x10, 0u);
  EXPECT_EQ(fresh->active_style, ActiveBehaviorStyle{wander.initial_style});

  // A published selection claims less than a fresh one: the list source, target and auxiliary word
  // stay unresolved. The two contexts must compare unequal, so an unresolved field never passes
  // for a known default.
  const auto published = BehaviorContextRuntime::from_published_weighted_selection(wander);
  ASSERT_TRUE(published);
  EXPECT_TRUE(published->choice_list_source.is_unresolved());
  EXPECT_TRUE(published->target_handle_at_0x08.is_unresolved());
  EXPECT_TRUE(published->auxiliary_word_at_0x0c.is_unresolved());
  EXPECT_NE(*fresh, *published);

  // Only authored (typed) classes come from a weighted selection.
  EXPECT_FALSE(BehaviorContextRuntime::from_fresh_weighted_selection(*audited_behavior_program(12)));
  EXPECT_FALSE(BehaviorContextRuntime::from_published_weighted_selection(*audited_behavior_program(12)));
}

TEST(BehaviorContext, Reselections) {
  // Record 3, target 900 and 0xc00 all differ from the defaults of a fresh context (type default,
  // no target, 0), so a carried-over field can be told from a reset one.
  auto current = *BehaviorContextRuntime::named_audited(
      typed(CAPTURE_PEOPLE), 0, known(BehaviorChoiceListSource::record(3)), known<std::optional<std::uint32_t>>(900),
      known<std::uint32_t>(0xc00), typed(CAPTURE_PEOPLE).initial_style);
  const BehaviorProgram& run_away = typed(RUN_AWAY);
  const BehaviorStyle& run_away_2 = *audited_behavior_style(RUN_AWAY, 2);

  // This form switches the program, index and style and resets the choice list source to the type
  // default, but carries the target and auxiliary word over from current.
  const auto type_default = BehaviorContextRuntime::reselect_named_type_default(current, run_away, 2, run_away_2);
  ASSERT_TRUE(type_default);
  EXPECT_EQ(type_default->descriptor.program(), &run_away);
  EXPECT_EQ(type_default->choice_list_source, known(BehaviorChoiceListSource::type_default()));
  EXPECT_EQ(type_default->target_handle_at_0x08, current.target_handle_at_0x08);
  EXPECT_EQ(type_default->auxiliary_word_at_0x0c, current.auxiliary_word_at_0x0c);
  EXPECT_EQ(type_default->style_table_index_raw_at_0x10, 2u);

  auto own_list = BehaviorContextRuntime::reselect_named_own_list(current, run_away, 2, run_away_2);
  ASSERT_TRUE(own_list);
  EXPECT_EQ(own_list->choice_list_source, current.choice_list_source);
  // Overwrites the one field meant to differ, so that the whole-context comparison proves the two
  // reselections agree in everything else.
  own_list->choice_list_source = type_default->choice_list_source;
  EXPECT_EQ(*own_list, *type_default);
  // The style is variant 2, so index 1 contradicts it and the reselection is refused.
  EXPECT_FALSE(BehaviorContextRuntime::reselect_named_own_list(current, run_away, 1, run_away_2));

  // The audited reselection also reaches the dying and alternate classes.
  const BehaviorProgram& flip = *audited_behavior_program(12);
  const BehaviorStyle& flip_1 = *audited_behavior_style(12, 1);
  EXPECT_TRUE(BehaviorContextRuntime::reselect_audited_type_default(current, flip, 1, flip_1));
  // Index and style are the ones just accepted above; the named forms refuse them because class 12
  // is not in the typed table.
  EXPECT_FALSE(BehaviorContextRuntime::reselect_named_type_default(current, flip, 1, flip_1));
  EXPECT_FALSE(BehaviorContextRuntime::reselect_named_own_list(current, flip, 1, flip_1));
}

TEST(BehaviorContext, AProgramThatDiffersFromTheCatalogueFailsEveryConstructor) {
  using Edit = void (*)(BehaviorProgram&);
  // Each edit changes a single field, so a field left out of the catalogue comparison would show
  // up as a constructor that still accepts the copy. The first edit is no more than a trailing
  // space in the name.
  const Edit kEdits[] = {
      [](BehaviorProgram& p) { p.name = "Wander Near Location "; },
      [](BehaviorProgram& p) { p.descriptor_address += 1; },
      [](BehaviorProgram& p) { p.initializer_argument_raw = RetailRuntimeValue<std::uint32_t>::unresolved(); },
      [](BehaviorProgram& p) { p.initializer_argument_raw = RetailRuntimeValue<std::uint32_t>::known(1); },
      [](BehaviorProgram& p) { p.authored_disable_policy = 0; },
      [](BehaviorProgram& p) { p.component_setup_success_state_set_bits = 1; },
      [](BehaviorProgram& p) { p.initial_style.impact_callback_address.reset(); },
  };
  const BehaviorProgram& wander = typed(WANDER_NEAR_LOCATION);
  const BehaviorContextRuntime current = *BehaviorContextRuntime::from_fresh_weighted_selection(wander);
  for (std::size_t i = 0; i < std::size(kEdits); ++i) {
    // A new copy per edit keeps the edits from piling up. The current context and the style still
    // come from the real entry, which leaves the edited program as the only reason to refuse.
    BehaviorProgram copy = wander;
    kEdits[i](copy);
    SCOPED_TRACE(i);
    EXPECT_FALSE(BehaviorContextRuntime::named_audited(copy, 0, {}, {}, {}, wander.initial_style));
    EXPECT_FALSE(BehaviorContextRuntime::from_fresh_weighted_selection(copy));
    EXPECT_FALSE(BehaviorContextRuntime::from_published_weighted_selection(copy));
    EXPECT_FALSE(BehaviorContextRuntime::reselect_audited_type_default(current, copy, 0, wander.initial_style));
    EXPECT_FALSE(BehaviorContextRuntime::reselect_named_type_default(current, copy, 0, wander.initial_style));
    EXPECT_FALSE(BehaviorContextRuntime::reselect_named_own_list(current, copy, 0, wander.initial_style));
  }
  // An unchanged copy passes.
  BehaviorProgram copy = wander;
  // The copy sits at another address, so its acceptance shows that programs are compared by
  // content and not by pointer.
  EXPECT_TRUE(BehaviorContextRuntime::from_fresh_weighted_selection(copy));
}

// --- State policies ---------------------------------------------------------

TEST(BehaviorStatePolicy, TranslatesPolicyBits) {
  struct Case {
    std::uint32_t policy;
    StatePolicyBits bits;
  };
  // Policy bits and state bits are numbered differently. The first row, 0x21000, is policy bits 17
  // and 12: bit 17 sets state bit 27 (0x8000000) and bit 12 clears state bit 18 (0x40000).
  constexpr Case kCases[] = {
      {0x21000, {.set = 0x8000000, .clear = 0x40000}},
      {1u << 15, {.set = 1u << 19, .clear = 0}},
      {1u << 0 | 1u << 7 | 1u << 8 | 1u << 9, {.set = 0, .clear = 1u << 16 | 1u << 15 | 1u << 11 | 1u << 17}},
      // Unmapped bits are ignored.
      {0xFFFFFFFFu & ~(1u << 0 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 12 | 1u << 15 | 1u << 17), {}},
  };
  for (auto [policy, bits] : kCases) EXPECT_EQ(translate_state_policy(policy), bits) << std::hex << policy;
}

TEST(BehaviorStatePolicy, DisableOverridesEnableAndUnconditionalBitsOverrideBoth) {
  // This is the 0x21000 row above with set and clear exchanged, the result that policy gives when
  // it disables instead of enables.
  EXPECT_EQ(initial_behavior_state_policy(typed(WANDER_NEAR_LOCATION)), (StatePolicyBits{0x40000, 0x8000000}));
  EXPECT_EQ(initial_behavior_state_policy(typed(38)), (StatePolicyBits{0, 0x800}));  // Change Sea Level
  EXPECT_EQ(initial_behavior_state_policy(typed(0)), (StatePolicyBits{0, 1u << 16}));

  BehaviorProgram p;
  p.authored_enable_policy = 1u << 15 | 1u << 17 | 1u << 0 | 1u << 7;  // set 19, 27; clear 16, 15
  p.authored_disable_policy = 1u << 15 | 1u << 0;                      // disable inverts: clear 19, set 16
  // State bits 19 and 16 are touched by both policies and go the disable way: 19 ends up cleared
  // and 16 set. Bits 27 and 15 come from the enable policy alone and keep its result.
  EXPECT_EQ(initial_behavior_state_policy(p), (StatePolicyBits{1u << 27 | 1u << 16, 1u << 15 | 1u << 19}));
  p.unconditional_initializer_state_set_bits = 1u << 19 | 1u << 3;
  p.unconditional_initializer_state_clear_bits = 1u << 27 | 1u << 3;
  // The unconditional masks move bit 19 from clear to set and bit 27 from set to clear. Bit 3 is
  // in both masks and ends up in clear only, so an unconditional clear beats an unconditional set.
  EXPECT_EQ(initial_behavior_state_policy(p), (StatePolicyBits{1u << 16 | 1u << 19, 1u << 15 | 1u << 27 | 1u << 3}));
}

// --- Weighted selection -----------------------------------------------------

using Outcome = std::expected<BehaviorDraw, BehaviorSelectionError>;

// The index chosen by a draw whose new generator state is `next_state`; the
// generator must have stepped exactly once.
std::optional<std::size_t> chosen(std::span<const BehaviorChoice> list, const BehaviorRuleContext& context,
                                  std::uint32_t next_state) {
  // Starts one step before next_state, so the single step made by the draw lands on it and the
  // test controls r directly.
  WorldRandom random{testkit::world_random_state_before(next_state)};
  const Outcome outcome = select_initial_behavior(list, context, world_draw(random));
  EXPECT_EQ(random.state, next_state);
  EXPECT_TRUE(outcome.has_value());
  // Two cases give nullopt: an error, which the check above has already recorded as a failure, and
  // a valid draw that picked nothing, as with a negative total.
  if (!outcome || !outcome->selection) return std::nullopt;
  // The draw uses the upper 16 bits of the new state: 0xE666FFFF gives r = 0xE666.
  EXPECT_EQ(outcome->r, next_state >> 16);
  EXPECT_EQ(outcome->selection->program, behavior_program(list[outcome->selection->choice_index].behavior_class_id));
  return outcome->selection->choice_index;
}

// Builds the state a draw should end on. r has to fit in 16 bits; the low half is filler that the
// draw must ignore.
std::uint32_t with_r(std::uint32_t r) { return r << 16 | 0x1234; }

// Runs the weighing step without a generator. A nullopt from it means that no list error was
// found.
std::int32_t total_weight(std::span<const BehaviorChoice> list, const BehaviorRuleContext& context) {
  WeighedChoices weighed;
  EXPECT_EQ(weigh_behavior_choices(list, context, weighed), std::nullopt);
  return weighed.total;
}

// The two kinds of error arise at different moments. A bad count or rule is found while weighing,
// before the generator is touched; an unknown class is found only when the chosen entry is looked
// up, after the draw.
TEST(BehaviorSelection, ListErrorsDrawNothingAndClassErrorsDrawOnce) {
  const std::vector<BehaviorChoice> nine(9, BehaviorChoice{1, 1, WANDER_NEAR_LOCATION});
  const std::vector<BehaviorChoice> none_listed;
  // Rules 2 and 6 count 0 in this context, so the total is 0 despite weights of 5 and 7. Nothing
  // is selected, yet the generator still steps.
  const std::vector<BehaviorChoice> zero_weights = {{2, 5, RUN_AWAY}, {6, 7, RUN_AWAY}};
  struct Case {
    const char* what;
    std::vector<BehaviorChoice> list;
    Outcome outcome;
    bool draws;
  };
  // In the first rule row both 3 and 99 are unknown, and the earlier one is reported. The last row
  // holds class 300, which does not exist, but its weight of 0 means it is never chosen and so
  // never looked up.
  const Case kCases[] = {
      {"nine entries", nine, std::unexpected(TooManyChoices{9}), false},
      {"rule 3 first", {{3, 1, RUN_AWAY}, {99, 1, RUN_AWAY}}, std::unexpected(UnknownWeightRule{3}), false},
      {"rule 0", {{1, 1, RUN_AWAY}, {0, 1, RUN_AWAY}}, std::unexpected(UnknownWeightRule{0}), false},
      {"rule 4", {{4, 1, RUN_AWAY}}, std::unexpected(UnknownWeightRule{4}), false},
      {"rule 14", {{14, 1, RUN_AWAY}}, std::unexpected(UnknownWeightRule{14}), false},
      {"empty list", none_listed, BehaviorDraw{std::nullopt, 0xABCD}, true},
      {"conditional entries all counting 0", zero_weights, BehaviorDraw{std::nullopt, 0xABCD}, true},
      {"alternate-table class chosen", {{1, 1, 12}}, std::unexpected(UnknownBehaviorClass{12}), true},
      {"class past 255 chosen", {{1, 1, 256 + WANDER_NEAR_LOCATION}}, std::unexpected(UnknownBehaviorClass{262}), true},
      {"class chosen after a zero-weight unknown class",
       {{1, 0, 300}, {1, 1, RUN_AWAY}},
       BehaviorDraw{BehaviorSelection{1, behavior_program(RUN_AWAY)}, 0xABCD},
       true},
  };
  for (const auto& c : kCases) {
    // The upper half, 0xABCD, is the r that the successful rows expect in their outcome.
    const std::uint32_t next = 0xABCD0001u;
    WorldRandom random{testkit::world_random_state_before(next)};
    const std::uint32_t before = random.state;
    EXPECT_EQ(select_initial_behavior(c.list, BehaviorRuleContext::counting_zero(), world_draw(random)), c.outcome)
        << c.what;
    // An outcome without a draw must leave the state untouched; an outcome with one must land
    // exactly on next, which rules out a second step.
    EXPECT_EQ(random.state, c.draws ? next : before) << c.what;
  }
}

// The threshold is (r * total) >> 16, with the total capped at 32767, and the first entry whose
// running sum exceeds the threshold is taken. The rows sit on both sides of each switch, so an
// off-by-one in the comparison or the cap changes an index.
TEST(BehaviorSelection, ThresholdWalksTheRunningSum) {
  struct Case {
    const char* what;
    std::vector<BehaviorChoice> list;
    std::uint32_t next_state;
    std::optional<std::size_t> index;
  };
  // The switch lies between r 32767, where 327670 >> 16 is 4 and the first sum of 5 exceeds it,
  // and r 32768, where 327680 >> 16 is 5. The sums 5 and 5 + 0 do not exceed 5, so entry 2 wins
  // with 10.
  const std::vector<BehaviorChoice> five_zero_five = {{1, 5, RUN_AWAY}, {1, 0, GUARD_LOCATION}, {1, 5, FOLLOW_BEACONS}};
  // The real total of 64000 is capped at 32767. r 64001 gives threshold 31999 and entry 0; r 64002
  // gives 32000 and entry 1. Despite equal weights, entry 1 gets only the 1534 values of r from
  // 64002 up.
  const std::vector<BehaviorChoice> heavy = {{1, 32000, RUN_AWAY}, {1, 32000, GUARD_LOCATION}};
  // This total is exactly 32767, so the cap changes nothing, yet the switch falls at the same r as
  // in the two lists that exceed the cap.
  const std::vector<BehaviorChoice> capped = {{1, 32000, RUN_AWAY}, {1, 767, GUARD_LOCATION}};
  const std::vector<BehaviorChoice> over_cap = {{1, 32000, RUN_AWAY}, {1, 8000, GUARD_LOCATION}};
  // The total is 5, so the threshold runs from 0 to 4. The running sum goes -5, then 5: the first
  // never exceeds the threshold and the second does for each r.
  const std::vector<BehaviorChoice> negative = {{1, -5, RUN_AWAY}, {1, 10, GUARD_LOCATION}};
  const std::vector<BehaviorChoice> negative_total = {{1, -10, RUN_AWAY}};
  const Case kCases[] = {
      // threshold = (r * 10) >> 16: entry 0 while below 5, entry 1 never.
      {"5-0-5, r 0", five_zero_five, with_r(0), 0},
      {"5-0-5, r 32767", five_zero_five, with_r(32767), 0},
      {"5-0-5, r 32768", five_zero_five, with_r(32768), 2},
      {"5-0-5, r 65535", five_zero_five, with_r(65535), 2},
      // Above 32767 the total is capped, so later entries lose their share.
      {"32000+32000, r 64001", heavy, with_r(64001), 0},
      {"32000+32000, r 64002", heavy, with_r(64002), 1},
      {"total 32767, r 64001", capped, with_r(64001), 0},
      {"total 32767, r 64002", capped, with_r(64002), 1},
      {"total 40000, r 64001", over_cap, with_r(64001), 0},
      {"total 40000, r 64002", over_cap, with_r(64002), 1},
      // Negative weights: the running sum must pass the threshold.
      {"negative first weight", negative, with_r(65535), 1},
      {"negative first weight, r 0", negative, with_r(0), 1},
      {"negative total", negative_total, with_r(40000), std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(chosen(c.list, BehaviorRuleContext::counting_zero(), c.next_state), c.index) << c.what;
  }
}

TEST(BehaviorSelection, FixedListsDrawAsAuthored) {
  using namespace ground_choices;
  // Only rule 1 counts in this context, with a multiplier of 1; entries with other rules weigh 0.
  const auto always = BehaviorRuleContext::counting_zero();
  // Type 47: Wander Near Location exactly when the new state exceeds 0xE666FFFF.
  EXPECT_EQ(chosen(TYPE47_BIRTH, always, 0x00000000u), 0u);
  EXPECT_EQ(chosen(TYPE47_BIRTH, always, 0xE666FFFFu), 0u);
  // This state is just one above the previous one, but the step carries into the upper half: r
  // goes from 0xE666 to 0xE667, and the low half has no say.
  EXPECT_EQ(chosen(TYPE47_BIRTH, always, 0xE6670000u), 1u);
  EXPECT_EQ(chosen(TYPE47_BIRTH, always, 0xFFFFFFFFu), 1u);
  // Two equal weights: the second exactly when the new state's top bit is set.
  const auto run_away_flag = BehaviorRuleContext::counting_zero().with(2, 1);
  EXPECT_EQ(chosen(TYPE40, run_away_flag, 0x7FFFFFFFu), 0u);
  EXPECT_EQ(chosen(TYPE40, run_away_flag, 0x80000000u), 1u);
  // Without the flag the conditional entry weighs nothing.
  EXPECT_EQ(chosen(TYPE40, always, 0x00000000u), 1u);
  // Type 38's first list: 32000 behind rule 12 swamps the rest.
  const auto turret = BehaviorRuleContext::counting_zero().with(7, 1).with(12, 1);
  EXPECT_EQ(chosen(TYPE38_FIRST, turret, with_r(0)), 0u);
  EXPECT_EQ(chosen(TYPE38_FIRST, turret, with_r(10)), 1u);  // total 32011: threshold (10 * 32011) >> 16 = 4
  // The threshold is (65535 * 32011) >> 16 = 32010, the highest this total can reach, and it falls
  // in entry 2 with its weight of 32000.
  EXPECT_EQ(chosen(TYPE38_FIRST, turret, with_r(65535)), 2u);
  // Every fixed list is valid and names authored classes only.
  const std::span<const BehaviorChoice> kLists[] = {
      TYPE28,       TYPE18,        TYPE122_AND_53, TYPE76_FIRST, TYPE76_SECOND, TYPE31_FIRST,  TYPE31_SECOND,
      TYPE31_THIRD, TYPE31_FOURTH, TYPE56,         TYPE40,       TYPE30_FIRST,  TYPE30_SECOND, TYPE26,
      TYPE12,       TYPE38_FIRST,  TYPE38_SECOND,  TYPE38_THIRD, TYPE38_FOURTH, TYPE38_FIFTH,  TYPE47_BIRTH};
  for (std::span<const BehaviorChoice> list : kLists) {
    WeighedChoices weighed;
    ASSERT_EQ(weigh_behavior_choices(list, always, weighed), std::nullopt);
    // Selection looks up only the chosen class, so an unknown class behind a zero weight would go
    // unseen there. This loop checks each entry whatever it weighs.
    for (const auto& choice : list) EXPECT_NE(behavior_program(choice.behavior_class_id), nullptr);
  }
}

// Each caller's context sorts the rules into three groups: counted ones, impossible ones that stop
// with that caller's own message, and the rest, which count 0. Only the Intro2 gun turret row has
// rules in the third group; the others account for each rule as counted or impossible.
TEST(BehaviorSelection, CallerContextsCountTheirRulesAndStopOnImpossibleOnes) {
  struct Case {
    const char* what;
    BehaviorRuleContext context;
    std::vector<std::uint32_t> counted_rules;  // multiplier 3 (or 1 for flags) each
    std::int32_t multiplier;
    std::vector<std::uint32_t> impossible_rules;
    std::string message;
  };
  const Case kCases[] = {
      {"type 9",
       type9_rule_context(3, 3, 3),
       {7, 6, 12},
       3,
       {2, 5, 8, 9, 10, 11, 13},
       "internal error: entered unreachable code: exact Type-9 metadata was authenticated before selection"},
      {"Intro2 type 9",
       intro2_type9_rule_context(3, 3, 3),
       {7, 6, 12},
       3,
       {2, 5, 8, 9, 10, 11, 13},
       "internal error: entered unreachable code: exact Type9 selector"},
      {"native worker",
       native_worker_rule_context(true),
       {13},
       1,
       {2, 5, 6, 7, 8, 9, 10, 11, 12},
       "internal error: entered unreachable code: the native worker rule set was preflighted"},
      {"type 66",
       type66_abort_rule_context(),
       {},
       1,
       {2, 5, 6, 7, 8, 9, 10, 11, 12, 13},
       "internal error: entered unreachable code: exact Type-66 metadata has one Always choice"},
      {"type 30",
       type30_birth_rule_context(true),
       {6},
       1,
       {2, 5, 7, 8, 9, 10, 11, 12, 13},
       "internal error: entered unreachable code: authenticated Type30 rule list"},
      {"type 8",
       type8_root_rule_context(true),
       {13},
       1,
       {2, 5, 6, 7, 8, 9, 10, 11, 12},
       "internal error: entered unreachable code: exact Type8 choices"},
      {"Intro2 gun turret", intro2_gun_turret_rule_context(true), {5}, 1, {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (std::uint32_t rule = 1; rule <= 13; ++rule) {
      // Rules 3 and 4 are unknown to the weighing itself, which reports UnknownWeightRule for
      // them, so the caller's context is not what decides.
      if (rule == 3 || rule == 4) continue;
      const bool impossible = std::ranges::count(c.impossible_rules, rule) > 0;
      const bool counted = rule == 1 || std::ranges::count(c.counted_rules, rule) > 0;
      const BehaviorChoice list[] = {{rule, 2, RUN_AWAY}};
      WorldRandom random{0x5555};
      if (impossible) {
        EXPECT_THAT([&] { (void)select_initial_behavior(list, c.context, world_draw(random)); },
                    ThrowsMessage<FatalStop>(StrEq(c.message)))
            << rule;
        // The stop happens while weighing, before the draw, so the generator keeps its starting
        // state.
        EXPECT_EQ(random.state, 0x5555u);
      } else {
        // The entry's weight is 2, so rule 7 in the type 9 context totals 2 * 3 = 6. Rule 1 totals
        // 2 in each context, whatever the row's multiplier.
        EXPECT_EQ(total_weight(list, c.context), counted ? 2 * (rule == 1 ? 1 : c.multiplier) : 0) << rule;
      }
    }
  }
  // The flags of the flag-taking callers count 0 when clear.
  const BehaviorChoice rule13[] = {{13, 2, RUN_AWAY}};
  EXPECT_EQ(total_weight(rule13, native_worker_rule_context(false)), 0);
  EXPECT_EQ(total_weight(rule13, type8_root_rule_context(false)), 0);
}

TEST(BehaviorSelection, WeightsWrapInThirtyTwoBits) {
  const BehaviorChoice list[] = {{7, 0x40000000, RUN_AWAY}, {1, 0x7FFFFFFF, GUARD_LOCATION}};
  WeighedChoices weighed;
  // The first argument, 4, is the count for rule 7. An overflowing product is not an error:
  // weighing still returns nullopt.
  ASSERT_EQ(weigh_behavior_choices(list, type9_rule_context(4, 0, 0), weighed), std::nullopt);
  EXPECT_EQ(weighed.effective[0], 0);  // 0x40000000 * 4 wraps to 0
  // The total is the plain sum of the effective weights. It stands far above 32767, so that cap
  // belongs to the later threshold step and not to the weighing.
  EXPECT_EQ(weighed.total, 0x7FFFFFFF);
}

}  // namespace
}  // namespace qel_game::entity_behavior::entity_behavior_test
