/*
 * Steps a proximity mine's attitude and spin words frame by frame and switches it from falling to
 * armed. The falling step reports when the surface is near, arm_mine then swaps the behaviour
 * style and the tasks, and the settling step serves the armed mine. The steps work on plain
 * arrays, so the spin has to be read from the weapon record with mine_spin_words and stored again
 * with set_mine_spin_words.
 */
#include "qel_game/families/native_entity_weapons/mine.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::native_entity_weapons {

namespace {

namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ProximityMinePhase;
using actor_task_owner::ActorTaskSlot;

constexpr std::int64_t MINE_ATTITUDE_TARGET = 4096;
constexpr std::int64_t MINE_SPIN_TILT = 0x4000;
constexpr std::uint32_t ARMED_STYLE = 1;

// x × dt × 2048 ≫ 31: x scaled by the frame as a fraction of 2^20 µs.
std::int64_t per_frame(std::int64_t x, std::uint32_t dt) {
  // Widening dt to 64 bits keeps the product from overflowing 32 bits. With x = 4096 and dt =
  // 16384 the result is 64, and at dt = 2^20 it is x itself.
  return fm::floor_shr(x * std::int64_t{dt} * 2048, 31);
}

std::uint16_t word(std::int64_t v) { return fm::wrap_cast<std::uint16_t>(v); }

}  // namespace

bool step_falling_mine(std::array<std::uint16_t, 2>& attitude, std::array<std::uint16_t, 2>& spin, std::int16_t y,
                       std::int16_t ground, std::int16_t sea, std::uint32_t elapsed_micros) {
  attitude[0] = word(std::int64_t{attitude[0]} + (elapsed_micros >> 4));
  const std::int64_t tilt = attitude[1];
  // The mask keeps the low 21 bits of the elapsed time, so a longer frame wraps round here. The
  // yaw-like words above and below use the unmasked time.
  const std::int64_t toward = fm::floor_shr(std::int64_t{elapsed_micros & 0x1FFFFF} * 2048 * (MINE_ATTITUDE_TARGET - tilt), 31);
  // From a tilt of 0, a frame of 16384 µs gives toward = 64 and stores 16. The three-quarter share
  // of the old tilt applies per call, whatever the frame's length.
  attitude[1] = word((toward + 3 * tilt) / 4);
  spin[0] = word(std::int64_t{spin[0]} + (elapsed_micros >> 2));
  spin[1] = 0;
  // The higher of the two surfaces counts: with y 500, ground 100 and sea 250 the gap is 250 and
  // the mine arms. A gap of exactly 300 does not arm it, and a mine already below the surface
  // does.
  return std::int32_t{y} - std::max<std::int32_t>(ground, sea) < MINE_ARMING_HEIGHT;
}

void settle_armed_mine(std::array<std::uint16_t, 2>& attitude, std::array<std::uint16_t, 2>& spin,
                       std::uint32_t elapsed_micros) {
  // Read as signed so that a tilt just below zero, such as 0xFFF0, shrinks toward 0 instead of
  // counting as a large positive angle. A tilt of 4096 becomes 3056 after 16384 µs.
  const std::int64_t a = static_cast<std::int16_t>(attitude[1]);
  attitude[1] = word((3 * a - per_frame(a, elapsed_micros)) / 4);
  spin[0] = word(std::int64_t{spin[0]} + (elapsed_micros >> 4));
  // The falling step leaves this word at 0, so the tilt starts there; a first frame of 16384 µs
  // brings it to 256.
  const std::int64_t b = spin[1];
  spin[1] = word(b + per_frame(MINE_SPIN_TILT - b, elapsed_micros));
}

std::expected<void, specialized_actor_task_production::EntityWeaponBlock> arm_mine(entity::Entity& mine) {
  using Block = specialized_actor_task_production::EntityWeaponBlock;
  // The context can be unresolved (null pointer) or known to be absent (empty optional), and both
  // end up as null here. The pointer refers into the mine itself.
  const entity_behavior::BehaviorContextRuntime* context =
      mine.behavior_context.known_value() != nullptr && *mine.behavior_context.known_value()
          ? &**mine.behavior_context.known_value()
          : nullptr;
  if (context == nullptr) return std::unexpected(Block::runtime("mine behaviour context"));
  const entity_behavior::BehaviorStyle* falling = context->active_style.audited();
  if (falling == nullptr || falling->frame_address != MINE_FALLING_STYLE) {
    return std::unexpected(Block::runtime("mine falling style"));
  }
  // The style is looked up only once the program is found, and a null `armed` therefore covers
  // both failures before the two are dereferenced below.
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(MINE_BEHAVIOR_CLASS);
  const entity_behavior::BehaviorStyle* armed =
      program != nullptr ? entity_behavior::audited_behavior_style(MINE_BEHAVIOR_CLASS, ARMED_STYLE) : nullptr;
  if (armed == nullptr) return std::unexpected(Block::runtime("mine behaviour program"));
  auto rearmed = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(*context, *program,
                                                                                      ARMED_STYLE, *armed);
  if (!rearmed) return std::unexpected(Block::runtime("mine armed style"));

  // The first write to the mine comes after the last check, so each error return leaves it
  // unchanged. `context` points into the value replaced here and must not be used from this point
  // on.
  mine.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*rearmed));
  entity::ActorTasks& tasks = mine.actor_tasks;
  tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
                                             GuardLocationAcquisitionTaskState{0}));
  tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::ProximityMine>(ProximityMinePhase::Armed));
  return {};
}

std::array<std::uint16_t, 2> mine_spin_words(const entity::EntityWeaponRecord& record) {
  return {static_cast<std::uint16_t>(record.words), static_cast<std::uint16_t>(record.words >> 16)};
}

void set_mine_spin_words(entity::EntityWeaponRecord& record, const std::array<std::uint16_t, 2>& spin) {
  // spin[1] is widened before the shift because a uint16_t would promote to signed int. Spin
  // {0x1234, 0x4000} is stored as 0x40001234.
  record.words = std::uint32_t{spin[0]} | std::uint32_t{spin[1]} << 16;
}

}  // namespace qel_game::native_entity_weapons
