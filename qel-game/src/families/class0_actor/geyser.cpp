/*
 * Turns a dying geyser host into a geyser, moves the sea by the amount that geyser owes, and
 * produces its spray. The death works out the signed amount and stores it in a new primary task.
 * `step_sea` then pays it off step by step into the terrain header until nothing remains. The
 * spray draws from the world's shared random source.
 */
#include "qel_game/families/class0_actor/geyser.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/quiet_death_checks.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::geyser {

// Appends one record for each 30000 microseconds begun, and at least one: a step of 0 gives one
// record and 50000 gives two. Each record drifts on from the one before, since `r` is not reset
// between rounds.
void geyser_spray(std::vector<SprayRecord>& spray, std::uint64_t position_raw, std::uint32_t step_micros,
                  world_fx::WorldFx& world_fx) {
  using qel_formats::fixed_math::wrap_cast;
  SprayRecord r{.x = static_cast<std::uint16_t>(position_raw),
                .y = static_cast<std::int16_t>(static_cast<std::uint16_t>(position_raw >> 16)),
                .z = static_cast<std::uint16_t>(position_raw >> 32),
                .vx = 0,
                .vy = 1500,
                .vz = 0};
  // Signed and wider than the step, so that the subtraction can go below zero and end the loop.
  std::int64_t left = step_micros;
  do {
    // The draws are taken in a fixed order, although the fourth is used first. Reordering them
    // would change which number reaches which field. A shift by 24 less 128 gives -128 to 127, and
    // a shift by 25 less 64 gives -64 to 63.
    const std::uint32_t d1 = world_fx.random.next();
    const std::uint32_t d2 = world_fx.random.next();
    const std::uint32_t d3 = world_fx.random.next();
    const std::uint32_t d4 = world_fx.random.next();
    r.y = wrap_cast<std::int16_t>(r.y + static_cast<std::int32_t>(d4 >> 25) - 64);
    r.vx = wrap_cast<std::int16_t>(r.vx + static_cast<std::int32_t>(d1 >> 24) - 128);
    r.vy = wrap_cast<std::int16_t>(r.vy + static_cast<std::int32_t>(d2 >> 25) - 64);
    r.vz = wrap_cast<std::int16_t>(r.vz + static_cast<std::int32_t>(d3 >> 24) - 128);
    spray.push_back(r);
    left -= 30000;
  } while (left > 0);
}

}  // namespace qel_game::geyser

namespace qel_game {

void GeyserTaskState::step_sea(qel_formats::terrain::TerrainGrid& terrain, std::uint32_t step_micros) {
  using qel_formats::fixed_math::wrap_cast;
  const std::int32_t b = remaining;
  if (b == 0) return;
  // The shift wraps in 32 bits. Steps from 2097152 microseconds can turn negative here and then
  // move nothing because of the check below.
  const std::int32_t shifted = wrap_cast<std::int32_t>(step_micros << 10);
  // This is the most the sea may move in the step: 16000 microseconds give 195. Steps below 82
  // round down to 0 and leave the sea alone.
  const std::int32_t c = wrap_cast<std::int32_t>((std::int64_t{shifted} * 25600) >> 31);
  if (c <= 0) return;
  std::int32_t e = 0;
  // A remainder smaller than the limit is paid whole, so the sea lands exactly on its goal. With a
  // limit of 195, 100 left moves 100, 1000 left moves 97, and -1000 left moves -195: a rise runs
  // at half the speed of a fall.
  if (qel_formats::fixed_math::unsigned_abs(b) < static_cast<std::uint32_t>(c)) {
    e = b;
  } else {
    e = b > 0 ? c / 2 : -c;
  }
  const auto word = static_cast<std::int32_t>(terrain.header_word());
  const auto moved = static_cast<std::uint32_t>(qel_formats::fixed_math::wrap_add(word, e));
  // Writes the new word back into the first four header bytes, lowest byte first.
  for (std::size_t i = 0; i < 4; ++i) terrain.header[i] = static_cast<std::uint8_t>(moved >> (8 * i));
  remaining = b - e;
}

}  // namespace qel_game

namespace qel_game::entity::class0_actor {

namespace {
constexpr std::uint32_t GEYSER_HOST = 118;
}

// Every check that can refuse stands before the first write to the entity, so an error or an empty
// result leaves the host as it was. New checks belong above the death step.
Class0Result<std::optional<std::int32_t>> apply_class0_geyser_death(EntityManager& store, std::uint32_t id,
                                                                    std::int32_t fine_sea_level) {
  using actor_task_owner::ActorTaskSlot;
  // 1. and 2. The allocation and its type.
  if (!native_class0_allocation_authenticates(store, id) || native_class0_has_pending_prefix(store, id)) {
    return std::unexpected(allocation_error());
  }
  // Row 118 is indexed below, which needs at least 119 rows.
  if (store.type_metadata.size() < 119) return std::unexpected(metadata_error());
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  const auto row = main_base_type54_abort::class0_host_row_metadata(GEYSER_HOST, store.type_metadata[GEYSER_HOST]);
  if (e->entity_type != GEYSER_HOST || !row || (*row)[main_base_type54_abort::HOST_SECOND_CLASS] != 65) {
    return std::unexpected(metadata_error());
  }
  // 3. and 4. The ordinary death route; a peer's or a dying geyser host is
  // left as it is.
  const Class0Result<bool> applies = class0_ordinary_death_applies(*e);
  if (!applies) return std::unexpected(applies.error());
  if (!*applies) return std::optional<std::int32_t>{};
  // 5. Its sea delta, its behaviour and its tasks.
  const Class0SeaDeltaSource source = e->sea_delta_source;
  if (source.kind == Class0SeaDeltaSource::Kind::Unset) {
    return std::unexpected(Class0ActorError::runtime("sea delta source"));
  }
  const auto* known = e->behavior_context.known_value();
  const entity_behavior::BehaviorProgram* timer = entity_behavior::audited_behavior_program(0);
  const entity_behavior::BehaviorProgram* geyser = entity_behavior::audited_behavior_program(65);
  if (known == nullptr || !*known || timer == nullptr || geyser == nullptr ||
      !native_class0_quiet_death_tasks_are_locally_releasable(e->actor_tasks)) {
    return std::unexpected(graph_error());
  }
  const auto* style = (*known)->active_style.audited();
  // The host must still be on the first style of program 0; a context without an audited style
  // counts as being on the default frame.
  if ((style != nullptr ? style->frame_address : DEFAULT_STYLE_FRAME) != timer->initial_style.frame_address) {
    return std::unexpected(graph_error());
  }
  // The new context is built apart from the entity, so a failed reselection has changed nothing
  // yet.
  const auto reselected = entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
      **known, *geyser, 0, geyser->initial_style);
  if (!reselected) return std::unexpected(graph_error());
  // 6. The delta: the stored one, else down to where the host stood.
  const std::int32_t b = source.kind == Class0SeaDeltaSource::Kind::ExplicitPreShiftWords && source.value != 0
                             ? source.value
                             : std::int32_t{RawPosition::from_packed(e->position_raw()).y} -
                                   std::int32_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(fine_sea_level >> 8))};
  // 7. The death.
  e->health_state = RetailRuntimeValue<std::uint32_t>::known(0);
  set_state_bit(e->state_flags, 0x4000);
  e->behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*reselected);
  e->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  // Turns whole height units into the fine units that `step_sea` adds to the header word. A host
  // at 10 with the sea at 0x300 gives 10 - 3 = 7, and so owes 1792.
  const std::int32_t owed = qel_formats::fixed_math::wrap_mul(b, 256);
  e->actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Geyser>(GeyserTaskState{0, owed}));
  return std::optional<std::int32_t>{owed};
}

}  // namespace qel_game::entity::class0_actor
