#include "qel_game/families/common/base_factory_progression.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::base_factory_progression {

namespace {

constexpr std::int32_t LIGHT_STAGE_CODE = 25;
constexpr std::int32_t LAST_DENSITY_STAGE = 29;
constexpr std::int32_t END_STAGE = 31;
constexpr std::int32_t SHORT_FORM_END_MICROS = 200'000;

}  // namespace

ProgressiveDeathState ProgressiveDeathState::advance(std::int32_t clock, std::uint8_t flags,
                                                     std::int32_t step_micros) {
  ProgressiveDeathState state{.elapsed_micros_raw = clock, .flags = flags};
  if (clock <= 0) return state;
  const std::int32_t next = qel_formats::fixed_math::wrap_add(clock, step_micros);
  const std::int32_t first = clock / STAGE_MICROS;
  const std::int32_t last = next / STAGE_MICROS;
  state.elapsed_micros_raw = next;
  if (first >= last) return state;

  if ((flags & SHORT_FORM_FLAG) != 0) {
    if (clock > STAGE_MICROS - 1) {
      state.elapsed_micros_raw = SPENT_CLOCK;
      state.finished = true;
      return state;
    }
    state.stage_codes.push_back(LIGHT_STAGE_CODE);
    if (next >= SHORT_FORM_END_MICROS) {
      state.elapsed_micros_raw = SPENT_CLOCK;
      state.finished = true;
    }
    return state;
  }

  for (std::int32_t k = first; k < last; ++k) {
    if (k == END_STAGE) {
      state.elapsed_micros_raw = SPENT_CLOCK;
      state.finished = true;
      return state;
    }
    if (k == 0) {
      state.stage_codes.push_back(LIGHT_STAGE_CODE);
    } else if (k <= LAST_DENSITY_STAGE) {
      state.stage_codes.push_back((k + 1) / 2);
    } else {
      state.stage_codes.push_back(EVERY_POINT_FIRES);  // stage 30 and any past the end
    }
  }
  return state;
}

}  // namespace qel_game::base_factory_progression
