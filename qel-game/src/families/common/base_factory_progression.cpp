/*
 * Runs the timed collapse of bases and factories in two passes over a frame. The first walks the
 * entity store, moves each eligible death clock through ProgressiveDeathState::advance, writes the
 * outcome to the entity and records events. The second replays those events in order, firing
 * explosions, queuing sounds and printing diagnostics. An entity's inputs are checked before its
 * first write, so a refused step leaves its clock in place and can be tried again next frame.
 * Explosions draw on the shared world random generator, so the order of entities, stages and
 * points decides which points fire.
 */
#include "qel_game/families/common/base_factory_progression.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::base_factory_progression {

namespace {

// Stage 0 has this code in both forms. It lets 25 byte values of 256 through, about one point in
// ten, which is denser than stages 1 to 29, whose codes stop at 15.
constexpr std::int32_t LIGHT_STAGE_CODE = 25;
constexpr std::int32_t LAST_DENSITY_STAGE = 29;
// The long form ends when this stage is left, not when it is entered, so the clock has to reach 32
// * 100,000 = 3,200,000 µs.
constexpr std::int32_t END_STAGE = 31;
constexpr std::int32_t SHORT_FORM_END_MICROS = 200'000;

}  // namespace

// Compares the stage index before and after the step. The long form gives a code for each stage
// left behind: from 150,000 with a step of 200,000 the index goes from 1 to 3, so stages 1 and 2
// give the codes 1 and 1.
ProgressiveDeathState ProgressiveDeathState::advance(std::int32_t clock, std::uint8_t flags,
                                                     std::int32_t step_micros) {
  ProgressiveDeathState state{.elapsed_micros_raw = clock, .flags = flags};
  if (clock <= 0) return state;
  const std::int32_t next = qel_formats::fixed_math::wrap_add(clock, step_micros);
  const std::int32_t first = clock / STAGE_MICROS;
  const std::int32_t last = next / STAGE_MICROS;
  state.elapsed_micros_raw = next;
  // A sum that wraps is negative, so its stage index lies below the first and the step returns
  // here with the negative clock kept. The check at the top then stops that clock from moving
  // again.
  if (first >= last) return state;

  if ((flags & SHORT_FORM_FLAG) != 0) {
    // Past stage 0 a crossed boundary lies at 200,000 or later, so the short form is over: 150,000
    // plus 60,000 ends here without a code.
    if (clock > STAGE_MICROS - 1) {
      state.elapsed_micros_raw = SPENT_CLOCK;
      state.finished = true;
      return state;
    }
    state.stage_codes.push_back(LIGHT_STAGE_CODE);
    // One step may cross both boundaries: 50,000 plus 150,000 gives the light code and finishes at
    // once.
    if (next >= SHORT_FORM_END_MICROS) {
      state.elapsed_micros_raw = SPENT_CLOCK;
      state.finished = true;
    }
    return state;
  }

  for (std::int32_t k = first; k < last; ++k) {
    // Codes gathered before the end stay in the result: 3,050,000 plus 200,000 leaves stage 30 and
    // then stage 31, giving 65536 and the finish.
    if (k == END_STAGE) {
      state.elapsed_micros_raw = SPENT_CLOCK;
      state.finished = true;
      return state;
    }
    if (k == 0) {
      state.stage_codes.push_back(LIGHT_STAGE_CODE);
    } else if (k <= LAST_DENSITY_STAGE) {
      // Integer division pairs the stages: 1 and 2 give 1, 3 and 4 give 2, and 29 alone gives 15.
      state.stage_codes.push_back((k + 1) / 2);
    } else {
      state.stage_codes.push_back(EVERY_POINT_FIRES);  // stage 30 and any past the end
    }
  }
  return state;
}

}  // namespace qel_game::base_factory_progression

namespace qel_game::base_factory_progression {

namespace {

namespace fm = qel_formats::fixed_math;
using Unresolved = BaseFactoryProgressionUnresolved;

constexpr std::uint32_t DYING_MODEL_BIT = entity::state_bit::DYING_MODEL;  // bit 13
constexpr std::uint32_t DEAD_BIT = entity::state_bit::DEAD;                // bit 14
constexpr std::size_t DYING_MODEL_SLOT = 1;
// This is 1.0 in 16.16 fixed point; the silence itself comes from the zero gain.
constexpr std::uint32_t VOICE_SILENT_RATE = 0x10000;

// What the walk records, handled once the walk is done.
struct BfpEffectStage {
  std::uint16_t x = 0, y = 0, z = 0;
  std::uint32_t id = 0;
  float heading = 0.0f;
  std::uint32_t chance = 0;
  // Copied before a finishing step swaps the active model, so its explosions still use the points
  // of the earlier one.
  std::uint16_t model = 0;
};
struct BfpTerminal {
  bool is_factory = false;
  std::uint16_t x = 0, y = 0, z = 0;
  std::uint32_t id = 0;
  // Empty when the entity is known to have no death sound; an unresolved sound refuses the step
  // before this event is made.
  std::optional<std::uint16_t> death_sound;
};
struct BfpUnresolved {
  std::uint32_t id = 0;
  Unresolved reason;
};
using BfpEvent = std::variant<BfpEffectStage, BfpTerminal, MainBaseTerminalOrigin, BfpUnresolved>;

bool bfp_is_factory(std::uint32_t type) {
  return std::find(FACTORY_TYPES.begin(), FACTORY_TYPES.end(), type) != FACTORY_TYPES.end();
}

// Id and lease both have to match, so an exclusion made under another lease does not hold back the
// entity that has the id now.
bool bfp_excluded(std::span<const ExcludedHandle> excluded, std::uint64_t lease, std::uint32_t id) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const ExcludedHandle& h) { return h.entity_id == id && h.allocation_identity == lease; });
}

// The entity's death routine when it is the progressive death's, else why not.
std::optional<Unresolved> bfp_death_callback(const entity::Entity& e) {
  const auto* context = e.behavior_context.known_value();
  // An unresolved context is told apart from one known to be empty, which counts as a wrong
  // callback with policy None.
  if (context == nullptr) return Unresolved{Unresolved::Kind::CurrentBehaviorStyle};
  const Unresolved none{Unresolved::Kind::WrongDeathCallback, Unresolved::DeathPolicy::None};
  if (!context->has_value()) return none;
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  if (style == nullptr || !style->death_callback_address) return none;
  const std::uint32_t routine = *style->death_callback_address;
  if (routine == PROGRESSIVE_DEATH_ROUTINE) return std::nullopt;
  if (routine == CAPTURE_PEOPLE_CLEANUP_ROUTINE) {
    return Unresolved{Unresolved::Kind::WrongDeathCallback, Unresolved::DeathPolicy::CapturePeopleCleanup};
  }
  return Unresolved{Unresolved::Kind::WrongDeathCallback, Unresolved::DeathPolicy::UnknownAddress, routine};
}

void bfp_silence(factory_production::FactoryVoiceLoop& voice) {
  voice.gain_raw_16_16 = 0;
  voice.rate_raw_16_16 = VOICE_SILENT_RATE;
}

// The finished factory's production: its voices fall silent, its staff
// leave, and the power-up it made is released.
void bfp_end_production(entity::Entity& e, std::vector<std::uint32_t>& released) {
  if (!e.factory_production || !e.factory_production->staffing) return;
  factory_production::FactoryProductionRuntime& runtime = *e.factory_production->staffing;
  // Handle 0 means there is no power-up. The id is collected here and the caller queues the
  // removal once its walk over the store is done.
  if (bfp_is_factory(e.entity_type) && runtime.spawned_pickup_handle != 0) {
    released.push_back(runtime.spawned_pickup_handle);
  }
  if (runtime.primary_voice) bfp_silence(*runtime.primary_voice);
  if (runtime.secondary_voice) bfp_silence(*runtime.secondary_voice);
  runtime.scientist_capacity_raw = 0;
  runtime.current_scientists_raw = 0;
  e.factory_production->shown_scientists = 0;
}

// The rotation of the model about its vertical axis for the entity's heading.
qel_formats::models::ModelPlacement bfp_placement(const BfpEffectStage& stage) {
  // A heading of 0 makes s 1 and c 0, the identity apart from float rounding. A heading of π/2
  // makes s 0 and c 1, a quarter turn that leaves the y axis alone.
  const float a = std::numbers::pi_v<float> / 2.0f - stage.heading;
  const double s = static_cast<double>(std::sin(a));
  const double c = static_cast<double>(std::cos(a));
  // The lanes are held unsigned but carry signed coordinates: 0xFFFF becomes -1, not 65535.
  const auto lane = [](std::uint16_t v) { return static_cast<double>(static_cast<std::int16_t>(v)); };
  return {s, 0.0, c, 0.0, 1.0, 0.0, -c, 0.0, s, lane(stage.x), lane(stage.y), lane(stage.z)};
}

void bfp_verbose(const std::string& line) {
  if (qel_core::verbose()) fmt::print(stderr, "{}\n", line);
}

}  // namespace

void fire_stage_points(std::span<const qel_formats::models::StagedEffectPoint> points, std::int32_t code,
                       world_fx::WorldFx& fx, std::vector<std::uint64_t>& fired) {
  for (const qel_formats::models::StagedEffectPoint& p : points) {
    // Codes below 65536 use one draw per point whether or not it fires; a full stage makes no draw
    // here. With code 1 only the byte 0 passes, with code 15 the bytes 0 to 14.
    if (code < EVERY_POINT_FIRES) {
      const std::uint32_t state = fx.random.next();
      if (static_cast<std::int32_t>((state >> 16) & 0xFF) >= code) continue;
    }
    // Going through uint32_t keeps a negative coordinate from spreading its sign bits over the
    // upper half of the 64-bit word.
    const auto lane = [](double v) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(fm::saturating_f64_to_i32(std::round(v))));
    };
    // x and y are cut to 16 bits so that they cannot run into the next lane, while z keeps 32
    // bits: z = -1 fills the upper half with ones.
    const std::uint64_t at = (lane(p.x) & 0xFFFF) | (lane(p.y) & 0xFFFF) << 16 | lane(p.z) << 32;
    fx.emit_common_explosion_bundle_raw(at, p.value);
    fired.push_back(at);
  }
}

std::expected<std::vector<qel_formats::models::StagedEffectPoint>, qel_formats::models::StagedEffectError>
entity_staged_effect_points(const entity::Entity& e, const qel_formats::models::ModelEntry& model,
                            const resource_cache::ResourceCache& resources, std::uint16_t level_tick) {
  namespace fm = qel_formats::fixed_math;
  const hover::HoverBasis basis = e.body_basis.value_or(hover::HoverBasis::from_angle_words(
      hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
      static_cast<std::uint16_t>(e.attitude >> 16)));
  // The basis is Q31 fixed point, so 0x40000000 becomes 0.5.
  const auto q31 = [](std::int32_t v) { return static_cast<double>(v) / 2147483648.0; };
  const auto raw88 = [](float v) { return static_cast<double>(static_cast<std::int16_t>(fm::raw_from_world(v))); };
  // Each row takes one component of the lateral, up and forward vectors, which makes those vectors
  // the columns of the rotation; the position comes last.
  const qel_formats::models::ModelPlacement placement{
      q31(basis.lateral[0]), q31(basis.up[0]),      q31(basis.forward[0]), q31(basis.lateral[1]),
      q31(basis.up[1]),      q31(basis.forward[1]), q31(basis.lateral[2]), q31(basis.up[2]),
      q31(basis.forward[2]), raw88(e.position[0]),  raw88(e.position[1]),  raw88(e.position[2])};
  const resource_cache::CacheCollisionModelPool pool(resources);
  return qel_formats::models::staged_effect_points_raw(model, placement, e.presentation_anim_vars(level_tick), pool);
}

std::uint16_t progress_ratio(std::uint32_t n, std::uint32_t d) {
  // This also settles 0 of 0 as full, and it leaves d at 1 or more for the division below.
  if (n >= d) return 0xFFFF;
  if (n == 0) return 0;
  // Both values shift together to keep their ratio. d stays at 0x1000 or more, but a small n can
  // vanish: 8 of 0x100000 becomes 0 of 0x1000.
  while (d > 0xFFFF) {
    n >>= 4;
    d >>= 4;
  }
  return static_cast<std::uint16_t>(std::uint64_t{n} * 0xFFFF / d);
}

std::string describe(const BaseFactoryProgressionUnresolved& reason) {
  using K = Unresolved::Kind;
  switch (reason.kind) {
    case K::CurrentBehaviorStyle: return "CurrentBehaviorStyle";
    case K::ActiveModel: return "ActiveModel";
    case K::DestroyedModel: return "DestroyedModel";
    case K::DeathSound: return "DeathSound";
    case K::WrongDeathCallback: break;
  }
  switch (reason.policy) {
    case Unresolved::DeathPolicy::None: return "WrongDeathCallback(None)";
    case Unresolved::DeathPolicy::CapturePeopleCleanup: return "WrongDeathCallback(CapturePeopleCleanup)";
    case Unresolved::DeathPolicy::UnknownAddress: break;
  }
  return fmt::format("WrongDeathCallback(UnknownAddress(0x{:X}))", reason.identity);
}

BaseFactoryProgressionFrame advance_base_factory_progression(const resource_cache::ResourceCache& cache,
                                                             entity::EntityManager& store, world_fx::WorldFx& fx,
                                                             std::int32_t step_micros, std::uint16_t tick,
                                                             std::span<const ExcludedHandle> excluded) {
  BaseFactoryProgressionFrame frame;
  const auto dying = [&](const entity::Entity& e) {
    return !bfp_excluded(excluded, store.actor_lease(e.id), e.id) && e.base_factory_progression.selector < 2 &&
           e.base_factory_progression.clock_micros > 0;
  };
  const std::span<entity::Entity> entities = store.entities();
  // Most frames have no dying base: they take no snapshot.
  if (std::none_of(entities.begin(), entities.end(), dying)) return frame;

  // Poses are taken before the walk changes anything, so a finishing entity's effects use its
  // variables from before its health, flags and model were altered.
  std::vector<std::pair<std::uint32_t, qel_formats::models::VariableBanks>> snapshot;
  snapshot.reserve(entities.size());
  for (const entity::Entity& e : entities) snapshot.emplace_back(e.id, e.presentation_anim_vars(tick));

  std::vector<BfpEvent> events;
  std::vector<std::uint32_t> released;
  for (entity::Entity& e : store.entities()) {
    if (!dying(e)) continue;
    main_base_runtime::BaseFactoryProgression& death = e.base_factory_progression;
    if (std::optional<Unresolved> wrong = bfp_death_callback(e)) {
      events.emplace_back(BfpUnresolved{e.id, *wrong});
      continue;
    }
    const ProgressiveDeathState advanced = ProgressiveDeathState::advance(death.clock_micros, death.flag_byte, step_micros);
    // The model is needed only when there are points to fire; a step that stays inside one stage
    // goes on without it.
    if (!advanced.stage_codes.empty() && !e.active_model) {
      events.emplace_back(BfpUnresolved{e.id, {Unresolved::Kind::ActiveModel}});
      continue;
    }
    // These checks have to come before the clock is written. Otherwise a missing input would leave
    // the clock at -1 with the terminal work undone, and the entity would no longer count as
    // dying.
    if (advanced.finished) {
      if (e.checked_hit.death_sound.is_unresolved()) {
        events.emplace_back(BfpUnresolved{e.id, {Unresolved::Kind::DeathSound}});
        continue;
      }
      if (!e.model_slots[DYING_MODEL_SLOT]) {
        events.emplace_back(BfpUnresolved{e.id, {Unresolved::Kind::DestroyedModel}});
        continue;
      }
    }
    death.clock_micros = advanced.elapsed_micros_raw;
    death.flag_byte = advanced.flags;
    const std::uint64_t raw = e.position_raw();
    const auto x = static_cast<std::uint16_t>(raw), y = static_cast<std::uint16_t>(raw >> 16),
               z = static_cast<std::uint16_t>(raw >> 32);
    for (const std::int32_t code : advanced.stage_codes) {
      events.emplace_back(BfpEffectStage{x, y, z, e.id, e.heading, static_cast<std::uint32_t>(code), *e.active_model});
    }
    if (!advanced.finished) continue;
    bfp_end_production(e, released);
    death.extra = 0;
    e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    // Bits outside known_mask are dropped from the value before DEAD is added, so no undetermined
    // bit is carried along.
    e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | DEAD_BIT;
    e.state_flags.known_mask |= DEAD_BIT;
    if (const std::optional<std::uint16_t> destroyed = e.model_slots[DYING_MODEL_SLOT]) {
      e.active_model = destroyed;
      e.state_flags.known_mask |= DYING_MODEL_BIT;
      e.state_flags.value &= ~DYING_MODEL_BIT;
    }
    events.emplace_back(BfpTerminal{bfp_is_factory(e.entity_type), x, y, z, e.id, *e.checked_hit.death_sound.known_value()});
    if (e.entity_type == MAIN_BASE_TYPE) events.emplace_back(MainBaseTerminalOrigin{store.actor_lease(e.id), e.id});
  }
  for (const std::uint32_t id : released) store.queue_power_up_destroy(id);

  const resource_cache::CacheCollisionModelPool pool(cache);
  for (const BfpEvent& event : events) {
    if (const auto* stage = std::get_if<BfpEffectStage>(&event)) {
      const qel_formats::models::ModelEntry* model = cache.global_model(stage->model);
      if (model == nullptr) {
        bfp_verbose(fmt::format("Base/factory effect model {} missing for entity {}", stage->model, stage->id));
        continue;
      }
      const auto entry = std::find_if(snapshot.begin(), snapshot.end(),
                                      [&](const auto& s) { return s.first == stage->id; });
      if (entry == snapshot.end()) {
        bfp_verbose(fmt::format("Base/factory effect entity {} missing from frame snapshot", stage->id));
        continue;
      }
      const auto points = qel_formats::models::staged_effect_points_raw(*model, bfp_placement(*stage), entry->second, pool);
      if (!points) {
        bfp_verbose(fmt::format("Base/factory effect walk unresolved for entity {}, model {}: {}", stage->id,
                                stage->model, qel_formats::models::to_string(points.error())));
        continue;
      }
      // The clamp keeps a large unsigned chance from turning negative in the cast, which would let
      // no point fire.
      fire_stage_points(*points, static_cast<std::int32_t>(std::min<std::uint32_t>(stage->chance, INT32_MAX)), fx,
                        frame.explosion_bundles);
    } else if (const auto* terminal = std::get_if<BfpTerminal>(&event)) {
      if (terminal->death_sound) {
        const std::uint64_t at = std::uint64_t{terminal->x} | std::uint64_t{terminal->y} << 16 |
                                 std::uint64_t{terminal->z} << 32;
        fx.queue_networked_positional_sound_raw(*terminal->death_sound, at);
      }
      frame.factory_terminal = frame.factory_terminal || terminal->is_factory;
    } else if (const auto* origin = std::get_if<MainBaseTerminalOrigin>(&event)) {
      // The first origin in store order is kept. A later base finishing in the same frame is
      // logged, and its own death still ends as usual.
      if (frame.main_base_terminal_origin) {
        bfp_verbose(fmt::format("Main Base entity {} produced a duplicate terminal origin in one progression frame",
                                origin->entity_id));
      } else {
        frame.main_base_terminal_origin = *origin;
      }
      bfp_verbose(fmt::format("Main Base entity {} entered terminal level-abort state", origin->entity_id));
    } else if (const auto* unresolved = std::get_if<BfpUnresolved>(&event)) {
      bfp_verbose(fmt::format("Base/factory progression unresolved for entity {}: {}", unresolved->id,
                              describe(unresolved->reason)));
    }
  }
  return frame;
}

}  // namespace qel_game::base_factory_progression
