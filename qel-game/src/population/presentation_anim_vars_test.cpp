/*
 * Checks the slot bank an entity yields, record by record, by building a bare entity, attaching
 * one or two records and comparing with a bank that is zero except for the listed slots. Comparing
 * whole banks also catches stray writes to other slots. Type 5 serves as the neutral base because
 * it is not a timed type, so slot 0 stays 0 unless a record asks for the time. Several values have
 * their top bit set so that sign and zero extension give different results.
 */
#include <gtest/gtest.h>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity::presentation_anim_vars_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_formats::models::VariableBanks;

constexpr std::uint16_t TIME = 0x1234;

Entity of_type(std::uint32_t type) { return Entity::unresolved_port_entity(1, 5, type, type); }

// Slot values a bank should hold: {slot, value}; every other slot is 0.
VariableBanks bank_with(std::initializer_list<std::pair<std::size_t, std::uint32_t>> slots) {
  VariableBanks bank;
  for (auto [slot, value] : slots) bank.slots[slot] = value;
  return bank;
}

TEST(PresentationAnimVars, TimeWordOnlyForTimedTypes) {
  EXPECT_EQ(of_type(5).presentation_anim_vars(TIME), VariableBanks{});  // all zero, slot 0 included
  // The sample takes in the lowest and the highest timed type, 9 and 110, so both ends of the list
  // are covered.
  for (std::uint32_t type : {9u, 13u, 61u, 110u, 103u}) {
    EXPECT_EQ(of_type(type).presentation_anim_vars(TIME), bank_with({{0, TIME}})) << type;
  }
}

TEST(PresentationAnimVars, FactoryAssignments) {
  Entity factory = of_type(5);  // a factory record shows the time whatever the type
  factory.factory_production =
      FactoryProductionRecord{.assignments = {{{0, 7}, {64, 8}, {3, 9}, {5, 10}, {3, 11}, {63, 0xFFFF}}}};
  // Indices 0 and 64 are skipped; the later of two assignments to slot 3 stays.
  EXPECT_EQ(factory.presentation_anim_vars(TIME), bank_with({{0, TIME}, {3, 11}, {5, 10}, {63, 0xFFFF}}));
}

TEST(PresentationAnimVars, AnimationControllerBinding) {
  // Binding 0 is the time's slot and 64 lies one past the last, so both must leave the bank empty;
  // 12 is an ordinary slot.
  for (std::uint8_t binding : {std::uint8_t{0}, std::uint8_t{12}, std::uint8_t{64}}) {
    Entity e = of_type(5);
    actor_animation::ActorAnimationController controller;
    controller.descriptor[6] = binding;
    // With the top bit set, a sign-extended output would show as 0xFFFF8001 instead of 0x8001.
    controller.output = 0x8001;
    e.actor_animation_runtime = RetailOptional<actor_animation::ActorAnimationController>::known(controller);
    const VariableBanks expected = binding == 12 ? bank_with({{12, 0x8001}}) : VariableBanks{};
    EXPECT_EQ(e.presentation_anim_vars(TIME), expected) << int{binding};
  }
}

TEST(PresentationAnimVars, FishAndMoverWords) {
  Entity fish = of_type(5);
  fish.fish = FishRecord{};
  fish.fish->animation_words[0] = 0xFFFE;
  // Word 62 is the one that reaches slot 63, the end of the bank.
  fish.fish->animation_words[62] = 7;
  EXPECT_EQ(fish.presentation_anim_vars(TIME), bank_with({{0, TIME}, {1, 0xFFFE}, {63, 7}}));

  Entity walker = of_type(5);
  // A hundred words exceed the 63 slots open to them, which exercises the cap: the words from
  // index 63 on must be left out.
  walker.kl_mover = KlMoverRecord{std::vector<std::int16_t>(100, -2)};
  const VariableBanks many = walker.presentation_anim_vars(TIME);
  for (std::size_t i = 1; i < 64; ++i) EXPECT_EQ(many.slots[i], 0xFFFFFFFEu) << i;  // sign-extended
  EXPECT_EQ(static_cast<std::uint16_t>(many.slots[1]), 0xFFFE);                     // what a model program reads
  walker.kl_mover = KlMoverRecord{{1, 2, 3}};
  EXPECT_EQ(walker.presentation_anim_vars(TIME), bank_with({{1, 1}, {2, 2}, {3, 3}}));
}

TEST(PresentationAnimVars, GunnerPairsAndAimPose) {
  Entity gunner = of_type(13);
  // The first word splits into 2 for slot 11 and 0xFFFF, widened to 0xFFFFFFFF, for slot 10; the
  // second into 3 for slot 6 and 4 for slot 7.
  gunner.type13_gunner = Type13GunnerRecord{.tag = 1, .words = {0xFFFF0002, 0x00040003}};
  // The sixth word, -16, lands in slot 8 as 0xFFFFFFF0, showing that the pose keeps its sign.
  gunner.aim_pose = SharedAimPose{.words = {11, 12, 13, 14, 15, -16, 17}};
  EXPECT_EQ(gunner.presentation_anim_vars(TIME), bank_with({{0, TIME},
                                                            {11, 2},
                                                            {10, 0xFFFFFFFF},
                                                            {6, 3},
                                                            {7, 4},
                                                            {1, 11},
                                                            {2, 12},
                                                            {3, 13},
                                                            {4, 14},
                                                            {5, 15},
                                                            {8, 0xFFFFFFF0},
                                                            {9, 17}}));

  gunner.aim_pose->suppression = 1;
  // The tag check guards the pairs and the pose together, so what remains is the time that type 13
  // gets by its type.
  gunner.type13_gunner->tag = 14;  // an empty record shows nothing
  EXPECT_EQ(gunner.presentation_anim_vars(TIME), bank_with({{0, TIME}}));

  // Kind 6 of the type-10 family shows no first pair: slots 10 and 11 keep
  // what the mover words put there.
  Entity flier = of_type(5);
  // Twelve mover words of 1 fill slots 1 to 12, giving slots 10 and 11 a known value before the
  // type-10 record is applied.
  flier.kl_mover = KlMoverRecord{std::vector<std::int16_t>(12, 1)};
  flier.type10_family = Type10FamilyRecord{.kind = 6, .words = {0x00090008, 0x00070006}};
  const VariableBanks shown = flier.presentation_anim_vars(TIME);
  EXPECT_EQ(shown.slots[10], 1u);
  EXPECT_EQ(shown.slots[11], 1u);
  EXPECT_EQ(shown.slots[6], 6u);
  EXPECT_EQ(shown.slots[7], 7u);
  // Any kind other than 6 shows the first pair, whose low half, 8, now replaces the mover's 1 in
  // slot 11.
  flier.type10_family->kind = 0;
  EXPECT_EQ(flier.presentation_anim_vars(TIME).slots[11], 8u);
}

TEST(PresentationAnimVars, TasksAndLaterRecordsOverwrite) {
  Entity beamer = of_type(5);
  // The radar writes 0x0101 to slot 1 first; the task block runs after it and must replace that
  // value.
  beamer.portable_radar = PortableRadarRecord{0x0101};
  beamer.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::RemoteBeamer>(std::uint16_t{0xBEEF}));
  EXPECT_EQ(beamer.presentation_anim_vars(TIME), bank_with({{1, 0xBEEF}}));

  Entity blast = of_type(5);
  blast.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Megablast>(MegablastTaskState{{5, 6}}));
  // Its first two words cover the 5 and 6 that the task put in slots 1 and 2, and the third
  // reaches a slot the task left at 0.
  blast.network_body = NetworkBody{{0xA, 0xB, 0xC}};  // the last word
  EXPECT_EQ(blast.presentation_anim_vars(TIME), bank_with({{1, 0xA}, {2, 0xB}, {3, 0xC}}));

  Entity weapon = of_type(5);
  // The high half, 0xFFFE, must arrive without its sign: this record is zero-extended, unlike the
  // turret's aim words.
  weapon.entity_weapon = EntityWeaponRecord{.weapon_class = 4, .words = 0xFFFE0003};
  EXPECT_EQ(weapon.presentation_anim_vars(TIME), bank_with({{1, 3}, {2, 0xFFFE}}));
  weapon.entity_weapon->weapon_class = 3;
  EXPECT_EQ(weapon.presentation_anim_vars(TIME), VariableBanks{});
}

TEST(PresentationAnimVars, SmallRecords) {
  Entity power_up = of_type(61);
  // Masking with 0x1F keeps the low five bits, so 0x25 turns into 5.
  power_up.power_up_kind = 0x25;
  EXPECT_EQ(power_up.presentation_anim_vars(TIME), bank_with({{0, TIME}, {1, 5}}));

  Entity queen = of_type(110);
  queen.queen = QueenRecord{};
  queen.queen->presentation_words = {-1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(queen.presentation_anim_vars(0).slots[1], 0xFFFFFFFFu);
  EXPECT_EQ(queen.presentation_anim_vars(0).slots[8], 8u);

  Entity turret = of_type(5);
  // The aim word 0x8000FFFF gives -1 and -32768 with their signs, while the barrel word 0x9000
  // stays positive although its top bit is set.
  turret.gun_turret = GunTurretRecord{0x8000FFFF, 0x9000};
  EXPECT_EQ(turret.presentation_anim_vars(TIME), bank_with({{1, 0xFFFFFFFF}, {2, 0xFFFF8000}, {3, 0x9000}}));

  Entity assigned = of_type(5);
  assigned.actor_assignment = ActorAssignmentRecord{.update_flag = 1, .index = 20, .value = 0xFFFF};
  EXPECT_EQ(assigned.presentation_anim_vars(TIME), bank_with({{20, 0xFFFF}}));
  assigned.actor_assignment->update_flag = 2;
  EXPECT_EQ(assigned.presentation_anim_vars(TIME), VariableBanks{});
}

TEST(PresentationAnimVars, FlyerKinds) {
  Entity flyer = of_type(5);
  // The second value splits into 0x8000, widened to 0xFFFF8000, and 0x7FFF; the presentation word
  // 9 must not appear for kind 39.
  flyer.flyer = FlyerRecord{.kind = 39, .value = -5, .second_value = 0x7FFF8000, .presentation_word = 9};
  EXPECT_EQ(flyer.presentation_anim_vars(TIME), bank_with({{1, 0xFFFFFFFB}, {2, 0xFFFF8000}, {3, 0x7FFF}}));

  flyer.flyer->kind = 46;
  // Kind 46 ignores the second value, so slots 2 and 3 return to 0, and the scheduler's -3 goes to
  // slot 4.
  flyer.gunner_scheduler = GunnerSchedulerRecord{-3};
  EXPECT_EQ(flyer.presentation_anim_vars(TIME), bank_with({{1, 0xFFFFFFFB}, {8, 9}, {4, 0xFFFFFFFD}}));
}

}  // namespace
}  // namespace qel_game::entity::presentation_anim_vars_test
