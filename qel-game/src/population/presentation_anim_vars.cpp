/*
 * Fills the bank of 32-bit slots that carries an entity's animation values to its model, starting
 * from zeros and letting each record the entity holds write its own slots. Slot 0 takes the time
 * word; the other 63 are shared, so the order of the blocks decides the result: a later record
 * replaces an earlier one slot by slot, and slots it leaves alone keep the earlier value. Whether
 * a 16-bit source keeps its sign when widened depends on the record.
 */
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::models::VariableBanks;

// Types whose models read the animation time from slot 0.
constexpr std::array<std::uint32_t, 22> TIMED_TYPES = {9,  13, 17, 26, 30, 33, 40, 47,  56,  61,  65,
                                                       71, 74, 83, 92, 96, 97, 99, 100, 102, 103, 110};
constexpr std::uint8_t EMPTY_GUNNER_TAG = 14;
constexpr std::uint8_t SPLIT_WEAPON_CLASS = 4;
constexpr std::uint8_t TYPE10_WITHOUT_FIRST_PAIR = 6;
constexpr std::uint32_t FLYER_KIND_39 = 39;
constexpr std::uint32_t FLYER_KIND_46 = 46;

// Slot 0 is refused because it belongs to the time word, so an index of 0 drops the write instead
// of clobbering the time.
constexpr bool valid_slot(std::size_t index) { return index >= 1 && index < qel_formats::models::VARIABLE_SLOTS; }

// A 16-bit value zero-extended, or a signed one sign-extended, to a slot.
constexpr std::uint32_t zext(std::uint16_t v) { return v; }
constexpr std::uint32_t sext(std::int16_t v) { return fm::wrap_cast<std::uint32_t>(std::int32_t{v}); }
// For the word 0xFFFF0002 the low half gives 2 and the high half gives 0xFFFFFFFF.
constexpr std::uint32_t sext_low(std::uint32_t w) { return sext(fm::wrap_cast<std::int16_t>(w)); }
constexpr std::uint32_t sext_high(std::uint32_t w) { return sext(fm::wrap_cast<std::int16_t>(w >> 16)); }

// The two word pairs of the gunner-like records: the first in slots 11 and
// 10, the second in slots 6 and 7.
void show_first_pair(VariableBanks& bank, std::uint32_t words) {
  bank.slots[11] = sext_low(words);
  bank.slots[10] = sext_high(words);
}
void show_second_pair(VariableBanks& bank, std::uint32_t words) {
  bank.slots[6] = sext_low(words);
  bank.slots[7] = sext_high(words);
}

void show_aim_pose(VariableBanks& bank, const std::optional<SharedAimPose>& pose) {
  // Returning early leaves slots 1 to 5, 8 and 9 as earlier records set them; nothing is cleared.
  if (!pose || (pose->suppression & 1) != 0) return;
  for (std::size_t i = 0; i < 4; ++i) bank.slots[1 + i] = sext(pose->words[i]);
  // The pose steps over slots 6 and 7, which hold the second word pair, so words 4, 5 and 6 land
  // in slots 5, 8 and 9.
  bank.slots[5] = sext(pose->words[4]);
  bank.slots[8] = sext(pose->words[5]);
  bank.slots[9] = sext(pose->words[6]);
}

}  // namespace

VariableBanks Entity::presentation_anim_vars(std::uint16_t time_word) const {
  VariableBanks bank;  // all zero, the 16-bit words included
  if (factory_production) {
    bank.slots[0] = zext(time_word);
    // Assignments apply in list order, so the last one naming a slot wins.
    for (const AnimationVariableAssignment& a : factory_production->assignments) {
      if (valid_slot(a.index)) bank.slots[a.index] = zext(a.value);
    }
  } else if (std::ranges::find(TIMED_TYPES, entity_type) != TIMED_TYPES.end()) {
    bank.slots[0] = zext(time_word);
  }

  // Two absences are told apart here: a null pointer when the runtime is not known, and an empty
  // value when it is known that there is no controller.
  if (const auto* animation = actor_animation_runtime.known_value(); animation != nullptr && *animation) {
    const std::uint8_t binding = (*animation)->variable_binding();
    if (valid_slot(binding)) bank.slots[binding] = zext((*animation)->output);
  }
  if (fish) {
    for (std::size_t i = 0; i < fish->animation_words.size(); ++i) bank.slots[1 + i] = zext(fish->animation_words[i]);
    // Fish show the time even when their type is not among the timed ones.
    bank.slots[0] = zext(time_word);
  }
  if (entity_type == 13 && type13_gunner && type13_gunner->tag != EMPTY_GUNNER_TAG) {
    show_first_pair(bank, type13_gunner->words.first);
    show_second_pair(bank, type13_gunner->words.second);
    show_aim_pose(bank, aim_pose);
  }
  if (kl_mover) {
    // Capping at 63 words keeps 1 + i within the bank; further words are dropped.
    const std::size_t n = std::min<std::size_t>(kl_mover->variables.size(), 63);
    for (std::size_t i = 0; i < n; ++i) bank.slots[1 + i] = sext(kl_mover->variables[i]);
  }
  if (portable_radar) bank.slots[1] = zext(portable_radar->deployment_word);
  if (entity_type == 110 && queen) {
    for (std::size_t i = 0; i < queen->presentation_words.size(); ++i) {
      bank.slots[1 + i] = sext(queen->presentation_words[i]);
    }
  }
  if (entity_weapon && entity_weapon->weapon_class == SPLIT_WEAPON_CLASS) {
    bank.slots[1] = zext(static_cast<std::uint16_t>(entity_weapon->words));
    bank.slots[2] = zext(static_cast<std::uint16_t>(entity_weapon->words >> 16));
  }
  if (const ActorTaskRuntime* task = actor_task_state(ActorTaskSlot::Primary); task != nullptr) {
    using actor_task_dispatcher::ActorTaskRuntimeFamily;
    if (const auto* beamer = task->get_if<ActorTaskRuntimeFamily::RemoteBeamer>(); beamer != nullptr) {
      bank.slots[1] = zext(*beamer);
    } else if (const auto* megablast = task->get_if<ActorTaskRuntimeFamily::Megablast>(); megablast != nullptr) {
      bank.slots[1] = zext(megablast->leading_words[0]);
      bank.slots[2] = zext(megablast->leading_words[1]);
    }
  }
  if (type10_family) {
    // For kind 6, slots 10 and 11 keep what an earlier block, such as the mover words, put there.
    if (type10_family->kind != TYPE10_WITHOUT_FIRST_PAIR) show_first_pair(bank, type10_family->words.first);
    show_second_pair(bank, type10_family->words.second);
    show_aim_pose(bank, aim_pose);
  }
  if (type57) {
    show_first_pair(bank, type57->words.first);
    show_second_pair(bank, type57->words.second);
    show_aim_pose(bank, aim_pose);
  }
  if (gun_turret) {
    bank.slots[1] = sext_low(gun_turret->aim_words);
    bank.slots[2] = sext_high(gun_turret->aim_words);
    bank.slots[3] = zext(gun_turret->barrel_word);
  }
  if (entity_type == 61 && power_up_kind) bank.slots[1] = *power_up_kind & 0x1F;
  // A flag of 2 is ignored just like 0; the value must be exactly 1.
  if (actor_assignment && actor_assignment->update_flag == 1 && valid_slot(actor_assignment->index)) {
    bank.slots[actor_assignment->index] = zext(actor_assignment->value);
  }
  if (flyer) {
    // The value fills the slot as a whole, so -5 becomes 0xFFFFFFFB.
    bank.slots[1] = static_cast<std::uint32_t>(flyer->value);
    if (flyer->kind == FLYER_KIND_39) {
      const auto second = static_cast<std::uint32_t>(flyer->second_value);
      bank.slots[2] = sext_low(second);
      bank.slots[3] = sext_high(second);
    } else if (flyer->kind == FLYER_KIND_46) {
      bank.slots[8] = sext(flyer->presentation_word);
      if (gunner_scheduler) bank.slots[4] = sext(gunner_scheduler->presentation_word);
    }
  }
  // Coming last, the network body's words replace whatever the local records wrote to the same
  // slots.
  if (network_body) {
    const std::size_t n = std::min<std::size_t>(network_body->model_variables.size(), 63);
    for (std::size_t i = 0; i < n; ++i) bank.slots[1 + i] = zext(network_body->model_variables[i]);
  }
  return bank;
}

}  // namespace qel_game::entity
