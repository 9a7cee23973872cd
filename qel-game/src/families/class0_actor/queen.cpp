/*
 * Runs one queen actor per call of tick: it picks a target, turns and fires two guns, animates the
 * pose words and keeps a second actor placed at the front gun. tick copies the QueenRecord out of
 * the entity, passes the copy through the target scan, rebuild_gun_frames, shoot, cycle_words and
 * keep_held_body, and stores it at the end, so a step that fails leaves the stored record
 * unchanged. Aiming relies on the muzzle positions that stamp_gun_muzzle writes between ticks.
 * When the state word marks the queen dead, dying_tick takes the copy instead, until death_time
 * reaches 30000000 and the tick reports finished.
 */
#include "qel_game/families/class0_actor/queen.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_gun_turret/task/math.hpp"
#include "qel_game/presentation/entity_positional_audio.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::queen {

namespace {

using entity::QueenGun;
using entity::QueenJoint;
using entity::QueenRecord;
using entity::class0_actor::Class0ActorError;
using entity::class0_actor::Class0Result;
using qel_formats::fixed_math::wrap_cast;
namespace math = intro2_gun_turret::task::math;

constexpr std::uint32_t QUEEN_TYPE = 110;
constexpr std::uint32_t CLOSING_SOUND = 87;  // resolved twice as the world is left
constexpr std::uint16_t HELD_BODY_MODEL = 286;

Class0ActorError runtime(std::string_view label) { return Class0ActorError::runtime(label); }

// The shift rounds down, not toward zero, so -5 shifted by 2 gives -2.
std::int32_t shr(std::int64_t v, unsigned n) { return wrap_cast<std::int32_t>(v >> n); }

// The values are positional and must follow the declared order of QueenJoint; the arguments fill
// the five limits and the rest start at zero.
QueenJoint joint(std::int32_t yaw_vl, std::int32_t pitch_vl, std::int32_t yaw_limit, std::int32_t upper,
                 std::int32_t lower) {
  return {0, 0, yaw_vl, pitch_vl, yaw_limit, upper, lower, 0, 0};
}

QueenGun gun(QueenJoint j, std::int32_t speed, std::uint32_t interval, std::uint8_t particle_class) {
  QueenGun g;
  g.joint = j;
  g.shot_speed = speed;
  g.shot_interval = interval;
  g.particle_class = particle_class;
  return g;
}

// Steps 2 to 4 of a joint step, from the accelerations.
void accelerate(QueenJoint& j, std::int32_t yaw_acc, std::int32_t pitch_acc, std::int32_t k) {
  // An acceleration against the present motion counts double, so a joint brakes and reverses
  // faster than it gathers speed.
  if ((yaw_acc < 0) != (j.yaw_velocity < 0) && yaw_acc != 0 && j.yaw_velocity != 0) yaw_acc *= 2;
  if ((pitch_acc < 0) != (j.pitch_velocity < 0) && pitch_acc != 0 && j.pitch_velocity != 0) pitch_acc *= 2;
  j.yaw_velocity = std::clamp(j.yaw_velocity + yaw_acc, -j.yaw_velocity_limit, j.yaw_velocity_limit);
  j.pitch_velocity = std::clamp(j.pitch_velocity + pitch_acc, -j.pitch_velocity_limit, j.pitch_velocity_limit);
  // The velocity is subtracted, so a positive velocity, and hence a positive input, lowers the
  // angle. Callers choose their signs by this rule.
  const std::int32_t yaw = std::int32_t{j.yaw} - shr(std::int64_t{j.yaw_velocity} * k, 16);
  const std::int32_t pitch = std::int32_t{j.pitch} - shr(std::int64_t{j.pitch_velocity} * k, 16);
  // Yaw has one limit used on both sides, while pitch has separate ends. Clamping puts a joint
  // exactly on its limit, which keep_within_limits relies on when it tests for equality.
  j.yaw = static_cast<std::int16_t>(std::clamp(yaw, -j.yaw_limit, j.yaw_limit));
  j.pitch = static_cast<std::int16_t>(std::clamp(pitch, j.pitch_lower, j.pitch_upper));
}

// The shift keeps the sign and the cast wraps, so -4 becomes 0xFFFF, a small turn the other way in
// 16-bit angles.
std::uint16_t quarter(std::int32_t angle) { return static_cast<std::uint16_t>(angle >> 2); }

// Each call advances the generator shared through WorldFx, so adding, dropping or reordering a
// draw changes the random results that follow.
std::uint32_t draw(world_fx::WorldFx& fx) { return fx.random.next(); }

// A particle of the queen's from a raw position.
Class0Result<void> emit(const QueenContext& c, std::uint32_t id, std::uint32_t xy, std::int16_t z,
                        std::array<std::int16_t, 3> v, std::uint8_t particle_class) {
  // The height passes through an unsigned 16-bit value before widening; otherwise a negative one
  // would fill the bits above the 48-bit position with ones.
  return entity::class0_actor::emit_descriptor_particle(*c.world_fx, c.resource_cache, id, QUEEN_TYPE, particle_class,
                                                        std::uint64_t{xy} | std::uint64_t{static_cast<std::uint16_t>(z)} << 32,
                                                        v, 0, c.frame_word);
}

std::array<std::int32_t, 3> packed_diff(std::uint32_t xy_to, std::int16_t z_to, std::uint32_t xy_from,
                                        std::int16_t z_from) {
  // Differences are cut to 16 signed bits, which takes the short way over the wrap: from 0xFFFF to
  // 0x0001 is 2. The upper half is shifted down before subtracting so that no borrow from the
  // lower half leaks into it.
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(xy_to - xy_from)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>((xy_to >> 16) - (xy_from >> 16))),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(z_to - z_from))};
}

// Projects a raw vector on an axis in Q31 form. Each product is shifted down before it is added,
// so the result stays in the units of v.
std::int32_t dot(const std::array<std::int32_t, 3>& v, const std::array<std::int32_t, 3>& row) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < 3; ++i) sum += (std::int64_t{v[i]} * row[i]) >> 31;
  return wrap_cast<std::int32_t>(sum);
}

// Looks up the arcsine of d / e in a table of 1024 steps and gives it the sign of the quotient.
// For d = 1 and e = 2 the index is 512.
std::int32_t asin_input(std::int32_t d, std::int32_t e) {
  const auto& table = math::arcsine_table();
  const std::uint32_t ad = qel_formats::fixed_math::unsigned_abs(d);
  const std::uint32_t ae = qel_formats::fixed_math::unsigned_abs(e);
  // The last entry serves a ratio of one or more, and also e = 0, so the division below runs only
  // with a nonzero divisor.
  std::size_t index = 1023;
  if (ad < ae) index = static_cast<std::size_t>(((std::uint64_t{ad} << 31) / ae) >> 21);
  const std::int32_t value = table[index];
  return (d < 0) != (e < 0) ? -value : value;
}

enum class Gun : std::uint8_t { Front, Rear };

// One gun's turn and shot.
Class0Result<void> shoot(const entity::EntityManager& store, std::uint32_t id, QueenRecord& r, Gun which,
                         std::int32_t side, const QueenContext& c) {
  QueenGun& g = which == Gun::Front ? r.front_gun : r.rear_gun;
  // 1. and 2. The target's velocity; nothing without a target distance.
  std::optional<std::array<std::int16_t, 3>> target_velocity;
  if (r.target_state == 1) {
    if (const entity::Entity* t = store.find_entity(r.target_id)) {
      const std::uint64_t v = t->velocity_raw();
      target_velocity = std::array<std::int16_t, 3>{static_cast<std::int16_t>(v), static_cast<std::int16_t>(v >> 16),
                                                    static_cast<std::int16_t>(v >> 32)};
    }
  }
  // tick does not clear the distance when a scan finds no target, so after a loss the gun still
  // passes here and eases back to its centre.
  if (r.target_distance == 0) return {};
  // 3. and 4. The aim and the turning inputs.
  const bool aim = target_velocity && g.active_ticks != 0;
  std::array<std::int32_t, 3> a{};
  std::int32_t e = 0;
  // Without an aim, the joint's own angle is the input. As a positive input lowers the angle, this
  // pulls the joint toward zero from either side.
  std::int32_t yaw_in = g.joint.yaw;
  std::int32_t pitch_in = g.joint.pitch;
  if (aim) {
    // The speed divides the distance two lines below, so a zero has to stop here.
    if (g.shot_speed == 0) qel_core::fatal_stop("Queen shot speed");
    const std::array<std::int32_t, 3> to = packed_diff(r.target_xy, r.target_z, g.position_xy, g.position_z);
    // Flight time in units of 1/1024: a distance of 2500 at speed 5000 gives 512.
    const std::int32_t t = static_cast<std::int32_t>((std::int64_t{math::octagonal_distance(to)} * 1024) / g.shot_speed);
    const std::int64_t lead = t < 4096 ? std::int64_t{t} << 17 : 0x7FFFFFFF;
    for (std::size_t i = 0; i < 3; ++i) {
      // Below the cap this is velocity * t / 1024 with the low four bits cleared. With t = 512, a
      // velocity component of 200 leads by 100, which becomes 96.
      const std::int32_t led = shr(lead * (*target_velocity)[i], 27) & ~15;
      a[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(to[i] + led));
    }
    // The second component gains a term in the square of the flight time: t = 1024 adds 768.
    a[1] = wrap_cast<std::int32_t>(std::int64_t{a[1]} + ((std::int64_t{3} * t * t) >> 12));
    const std::int64_t sum = std::int64_t{a[0]} * a[0] + std::int64_t{a[1]} * a[1] + std::int64_t{a[2]} * a[2];
    const auto sum32 = wrap_cast<std::int32_t>(sum);
    e = sum32 <= 0 ? 0 : static_cast<std::int32_t>(qel_formats::fixed_math::retail_integer_sqrt(sum32));
    yaw_in = asin_input(dot(a, g.frame[0]), e);
    pitch_in = asin_input(dot(a, g.frame[1]), e);
    // The arcsine cannot tell a target ahead from one behind. A negative projection on the third
    // row means behind, so the input grows by 0x2000 in its own direction and the turn carries on
    // round.
    if (dot(a, g.frame[2]) < 0) yaw_in += yaw_in > 0 ? 0x2000 : -0x2000;
  }
  // 5. and 6. The turn.
  if (side != 0) yaw_in = side > 0 ? 0x4000 : -0x4000;
  if (which == Gun::Rear) {
    drive(g.joint, c.frame_micros, pitch_in, yaw_in);
  } else {
    drive(g.joint, c.frame_micros, pitch_in, yaw_in);
    // The front gun rides on the head, so the head follows the same input at half strength.
    drive(r.head, c.frame_micros, pitch_in / 2, yaw_in / 2);
  }
  // 7. to 10. The shot.
  g.shot_timer += c.frame_micros;
  if (!aim || e > 4999 || g.shot_timer <= g.shot_interval || c.world_fx == nullptr) return {};
  std::array<std::int16_t, 3> v{};
  // With both inputs small the gun is nearly on target, and the shot goes along the led direction
  // at the gun's speed: speed 5000 with a = (300, 0, 400) and e = 500 gives (3000, 0, 4000).
  // Requiring e above 64 also keeps the divisor nonzero.
  if (std::abs(pitch_in) <= 1023 && std::abs(yaw_in) <= 1023 && e > 64) {
    for (std::size_t i = 0; i < 3; ++i) v[i] = static_cast<std::int16_t>((std::int64_t{g.shot_speed} * a[i]) / e);
  } else {
    if (c.frame_micros == 0) return std::unexpected(runtime("Queen frame time"));
    // A gun that is off target fires straight ahead at random, with about one chance in n per
    // frame, or one shot in eight intervals on average. An interval of 300000 and frames of 16000
    // give n = 150.
    const std::uint32_t n = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(
                                                           (std::uint64_t{g.shot_interval} * 8) / c.frame_micros));
    if (((draw(*c.world_fx) >> 16) % n) != 0) return {};
    for (std::size_t i = 0; i < 3; ++i) v[i] = static_cast<std::int16_t>(shr(std::int64_t{g.frame[2][i]} * g.shot_speed, 31));
  }
  if (auto shot = emit(c, id, g.position_xy, g.position_z, v, g.particle_class); !shot) return shot;
  const std::uint32_t next = draw(*c.world_fx);
  // The timer restarts at a random point below half the interval, so the next shot may come after
  // between half and one whole interval. For 300000 the start lies below 150000.
  g.shot_timer = static_cast<std::uint32_t>((std::uint64_t{(next >> 2) & 0x3FFFC000u} * g.shot_interval) >> 31);
  return {};
}

// The held type-68 body: kept, or made afresh, and set at the front gun.
Class0Result<std::optional<Class0ActorOwner>> keep_held_body(entity::EntityManager& store, QueenRecord& r,
                                                             const QueenContext& c) {
  std::optional<Class0ActorOwner> made;
  // A body is made on the first call and again whenever the recorded one has gone from the store.
  // The owner is returned only on the tick that makes it.
  if (r.held_state != 1 || store.find_entity(r.held_body_id) == nullptr) {
    if (c.resource_cache == nullptr || c.world_fx == nullptr) return std::unexpected(runtime("level descriptor"));
    const qel_formats::levels::LevelDescriptor* level = entity::class0_actor::newest_level_descriptor(*c.resource_cache);
    if (level == nullptr) return std::unexpected(runtime("level descriptor"));
    const resource_cache::CacheLayer* layer = c.resource_cache->level_layer();
    const resource_cache::ResourceCache* cache = c.resource_cache;
    const entity::class0_actor::ModelHeightQuery height = [cache](std::uint32_t model) -> std::optional<std::int16_t> {
      const auto* m = cache->global_model(model);
      if (m == nullptr) return std::nullopt;
      return m->height_offset();
    };
    const entity::class0_actor::ZeroRecordContext zero{
        .model_height = &height,
        .terrain = layer != nullptr && layer->level.terrain ? &*layer->level.terrain : nullptr,
        .wave_clock = c.frame_word,
        .wave_flag = qel_formats::levels::sea_settings(*level).wave_mode != 0};
    auto owner = entity::class0_actor::append_native_zero_record_type68(store, zero, c.world_fx->random);
    if (!owner) return std::unexpected(owner.error());
    r.held_state = 1;
    r.held_body_id = owner->entity_id;
    if (!entity::class0_actor::native_class0_allocation_authenticates(store, r.held_body_id)) {
      return std::unexpected(entity::class0_actor::allocation_error());
    }
    entity::Entity* body = store.find_entity(r.held_body_id);
    if (body == nullptr) return std::unexpected(entity::class0_actor::allocation_error());
    entity::RetailStateWord& s = body->state_flags;
    if ((s.known_mask & 0x6000) != 0x6000) return std::unexpected(runtime("active model slot"));
    body->model_slots.write_at(0, HELD_BODY_MODEL);
    if ((s.value & 0x6000) == 0) body->active_model = HELD_BODY_MODEL;
    const auto row = store.class0_runtimes.find(r.held_body_id);
    if (row == store.class0_runtimes.end()) return std::unexpected(entity::class0_actor::allocation_error());
    // The runtime row holds its own copy of the model slots, so it has to follow the change made
    // to the entity.
    row->second.model_slots = body->model_slots;
    const std::uint32_t old = s.known_mask;
    s.known_mask |= 0x68800;
    // The listed bits become known and zero. Masking with the old known bits also zeroes whatever
    // was unknown, so no value bit is set outside the mask.
    s.value &= old & ~0x68800u;
    // Bit 0x8 is the mark that the death sweep in dying_tick looks for, so the held body is among
    // the actors it can kill.
    body->capability_flags = (body->capability_flags & ~0x1000u) | 0x8u;
    store.note_capability_written(r.held_body_id);
    made = *owner;
  }
  entity::Entity* body = store.find_entity(r.held_body_id);
  if (body == nullptr) return std::unexpected(entity::class0_actor::allocation_error());
  const std::uint32_t x = r.front_gun.position_xy & 0xFFFF;
  const std::uint32_t y = r.front_gun.position_xy >> 16;
  body->set_position_raw(std::uint64_t{x} | std::uint64_t{y} << 16 |
                         std::uint64_t{static_cast<std::uint16_t>(r.front_gun.position_z)} << 32);
  entity::RetailStateWord& s = body->state_flags;
  s.known_mask |= 0x40000000;
  // This bit shows whether the front gun still has active ticks, as counted after cycle_words has
  // taken one off.
  s.value = ((s.value & ~0x40000000u) | (r.front_gun.active_ticks != 0 ? 0x40000000u : 0u)) & s.known_mask;
  return made;
}

// Turns joint angles into pose words 0 to 5. The rear gun's are a quarter of the negated angle,
// matching the four quarter turns in rebuild_gun_frames: a yaw of 0x1000 gives -0x400. Words 6 and
// 7 are left to the animation steps.
void write_pose(const QueenRecord& r, std::array<std::int16_t, 8>& w) {
  const auto neg_quarter = [](std::int16_t v) { return static_cast<std::int16_t>((-std::int32_t{v}) >> 2); };
  w[0] = neg_quarter(r.rear_gun.joint.pitch);
  w[1] = neg_quarter(r.rear_gun.joint.yaw);
  w[2] = r.head.pitch;
  w[3] = static_cast<std::int16_t>(-std::int32_t{r.head.yaw});
  w[4] = r.front_gun.joint.pitch;
  w[5] = static_cast<std::int16_t>(-std::int32_t{r.front_gun.joint.yaw});
}

std::array<std::int32_t, 3> raw_of(const entity::Entity& e) {
  const std::uint64_t p = e.position_raw();
  return {static_cast<std::uint16_t>(p), static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 16)),
          static_cast<std::uint16_t>(p >> 32)};
}

Class0Result<QueenTick> dying_tick(entity::EntityManager& store, std::uint32_t id, QueenRecord& r,
                                   std::array<std::int16_t, 8>& words, const QueenContext& c) {
  r.target_distance = 0;
  r.target_side = 0;
  // Looks the queen up again, because the death callback may have changed the store since the tick
  // began.
  const auto write_back = [&] {
    entity::Entity* q = store.find_entity(id);
    if (q == nullptr) return;
    write_pose(r, words);
    r.presentation_words = words;
    q->queen = r;
  };
  if (r.death_time >= 30000000) {
    if (c.resource_cache == nullptr || c.world_fx == nullptr) return std::unexpected(runtime("Queen closing sounds"));
    const auto tables = c.resource_cache->global_sound_tables();
    const auto pool = qel_formats::anim_sound::SoundPool::from_tables(tables);
    // Each resolve gets its own random modifiers, so the two closing sounds can differ though they
    // share one number.
    const auto resolve = [&] {
      ClosingSound sound = pool.resolve(CLOSING_SOUND);
      if (sound) {
        entity_positional_audio::apply_chain_modifiers(sound->aliases, {}, c.world_fx->random);
      }
      return sound;
    };
    ClosingSound first = resolve();
    ClosingSound second = resolve();
    write_back();
    return QueenTick{true, std::nullopt, ClosingSounds{std::move(first), std::move(second)}};
  }
  // The death sweep over the marked actors.
  for (std::size_t i = 0; i < store.entities().size(); ++i) {
    const entity::Entity& other = store.entities()[i];
    if (other.id == id || (other.capability_flags & 0x8) == 0) continue;
    const std::uint32_t victim = other.id;
    if ((other.state_flags.known_mask & 0x4000) == 0) return std::unexpected(runtime("Queen death sweep state"));
    // Skips actors that are already dead, by the same test that tick uses for the queen herself.
    if (other.state_flags.value == 0 || (other.state_flags.value & 0x4000) != 0) continue;
    if (c.callback == nullptr) return std::unexpected(runtime("Queen death sweep: no FUN_00410C10 owner outside play"));
    if (auto died = c.callback->death({victim}); !died) return std::unexpected(runtime(died.error()));
    // A victim must stay in the store, since a removal would shift the entries under the index.
    if (store.entities().empty() || store.find_entity(victim) == nullptr) {
      return std::unexpected(runtime("Queen death sweep: victim removed"));
    }
  }
  r.death_time = wrap_cast<std::int32_t>(std::int64_t{r.death_time} + c.step_micros);
  const entity::Entity* q = store.find_entity(id);
  if (q == nullptr || c.world_fx == nullptr) return std::unexpected(entity::class0_actor::allocation_error());
  const std::uint64_t at = q->position_raw() & 0xFFFFFFFFFFFFull;
  world_fx::WorldFx& fx = *c.world_fx;
  const std::uint32_t s = c.step_micros;
  if (r.death_time < 15000000) {
    // Up to 10000000 the joints sweep between their limits. From there to 15000000 they settle: a
    // negated velocity as input brakes the yaw, and -4096 raises the head and rear pitch toward
    // their upper limits.
    if (r.death_time < 10000000) {
      keep_within_limits(r.front_gun.joint, c.frame_micros);
      keep_within_limits(r.head, c.frame_micros);
      keep_within_limits(r.rear_gun.joint, c.frame_micros);
      if ((draw(fx) & 0x70000) == 0) fx.queue_networked_positional_sound_raw_at_rate(75, at, 0x10000);
    } else {
      drive(r.front_gun.joint, c.frame_micros, r.front_gun.joint.pitch, -r.front_gun.joint.yaw_velocity);
      drive(r.head, c.frame_micros, -4096, -r.head.yaw_velocity);
      drive(r.rear_gun.joint, c.frame_micros, -4096, -r.rear_gun.joint.yaw_velocity);
      if (((draw(fx) >> 16) % 12) == 0) fx.queue_networked_positional_sound_raw_at_rate(99, at, 0x10000);
    }
    // The pulse runs between 1000 and just past 6000 and rises four times as fast as it falls.
    if (r.pulse_direction < 1) {
      words[6] = static_cast<std::int16_t>(words[6] - static_cast<std::int32_t>(s / 256));
      if (words[6] < 1000) {
        words[6] = 1000;
        r.pulse_direction = 1;
      }
    } else {
      words[6] = static_cast<std::int16_t>(words[6] + static_cast<std::int32_t>(s / 64));
      if (words[6] > 6000) r.pulse_direction = -1;
    }
  } else {
    if (((draw(fx) >> 16) % 12) == 0) fx.queue_networked_positional_sound_raw_at_rate(99, at, 0x10000);
    if (words[6] != 0) {
      const std::int32_t w = words[6] - static_cast<std::int32_t>(s / 256);
      // A step past zero lands on 10: with s = 16000 the word loses 62, so 40 becomes 10.
      words[6] = static_cast<std::int16_t>(w < 0 ? 10 : w);
    }
    entity::Entity* body = store.find_entity(id);
    if (!body->body_basis) return std::unexpected(runtime("Queen body basis"));
    std::int32_t& up = body->body_basis->up[1];
    // The height part of the body's up axis shrinks by s / 2^24 of itself per step, about a
    // thousandth at s = 16000, and stops at a sixteenth of full Q31 scale. It is written straight
    // to the entity, not to the copied record.
    if (up > 0x8000000) up -= shr(std::int64_t{up} * (std::int64_t{s} << 7), 31);
  }
  // The sparks.
  if ((draw(fx) >> 16) < s) {
    std::array<std::int32_t, 3> v{};
    // The gun's forward axis scaled to about 128, plus a random offset from -127 to 128. Each
    // later spark of the four drifts on from the one before it.
    for (std::size_t i = 0; i < 3; ++i) v[i] = (r.front_gun.frame[2][i] >> 24) - static_cast<std::int32_t>(draw(fx) >> 24) + 128;
    for (int n = 0; n < 4; ++n) {
      if (n > 0) {
        for (auto& vi : v) vi = vi - static_cast<std::int32_t>(draw(fx) >> 24) + 128;
      }
      const std::array<std::int16_t, 3> v16 = {static_cast<std::int16_t>(v[0]), static_cast<std::int16_t>(v[1]),
                                               static_cast<std::int16_t>(v[2])};
      if (auto spark = emit(c, id, r.front_gun.position_xy, r.front_gun.position_z, v16, 5); !spark) {
        return std::unexpected(spark.error());
      }
    }
  }
  write_back();
  return QueenTick{};
}

}  // namespace

QueenRecord fresh_record() {
  // The front gun fires faster shots twice as often, and the rear gun has the wider yaw. The rear
  // pitch cannot rise above zero.
  QueenRecord r;
  r.front_gun = gun(joint(0x8000, 0x4000, 0x3000, 0x1000, -0x2000), 5000, 300000, 85);
  r.rear_gun = gun(joint(0x8000, 0x4000, 0x7400, 0, -0x4000), 3000, 600000, 68);
  r.head = joint(0x6000, 0x4000, 0x3000, 0x800, -0x2000);
  return r;
}

// Pitch comes before yaw here, while accelerate takes yaw first. The input is scaled by frame
// time: 16000 gives k = 1000, so an input of 0x2000 becomes an acceleration of 125.
void drive(QueenJoint& j, std::uint32_t frame_micros, std::int32_t pitch_input, std::int32_t yaw_input) {
  const std::int32_t d = static_cast<std::int32_t>(frame_micros >> 5);
  const std::int32_t k = 2 * d;
  const auto yaw_acc = static_cast<std::int16_t>(shr(std::int64_t{yaw_input} * k, 16));
  const auto pitch_acc = static_cast<std::int16_t>(shr(std::int64_t{pitch_input} * k, 16));
  accelerate(j, yaw_acc, pitch_acc, k);
}

// Sweeps a joint back and forth. At a limit, any velocity pushing further out is dropped and the
// input drives it inward; between limits it keeps its direction, and a joint at rest starts
// downward.
void keep_within_limits(QueenJoint& j, std::uint32_t frame_micros) {
  std::int32_t yaw_in = 0;
  if (j.yaw == j.yaw_limit) {
    j.yaw_velocity = std::max(j.yaw_velocity, 0);
    yaw_in = 0x6000;
  } else if (j.yaw == -j.yaw_limit) {
    j.yaw_velocity = std::min(j.yaw_velocity, 0);
    yaw_in = -0x6000;
  } else {
    yaw_in = j.yaw_velocity >= 0 ? 0x6000 : -0x6000;
  }
  std::int32_t pitch_in = 0;
  if (j.pitch == j.pitch_upper) {
    j.pitch_velocity = std::max(j.pitch_velocity, 0);
    pitch_in = 0xC000;
  } else if (j.pitch == j.pitch_lower) {
    j.pitch_velocity = std::min(j.pitch_velocity, 0);
    pitch_in = -0xC000;
  } else {
    pitch_in = j.pitch_velocity >= 0 ? 0xC000 : -0xC000;
  }
  const std::int32_t d = static_cast<std::int32_t>(frame_micros >> 5);
  // Yaw is doubled here and pitch is not, but 0xC000 is twice 0x6000, so both axes accelerate
  // alike.
  accelerate(j, shr(std::int64_t{yaw_in} * 2 * d, 16), shr(std::int64_t{pitch_in} * d, 16), 2 * d);
}

void cycle_words(QueenRecord& r, std::array<std::int16_t, 8>& w, std::uint32_t s) {
  // One swing takes word 7 down past -12288 and back above zero at twice the speed, then waits for
  // a target distance below 2500. At s = 16000 it falls from 0 by 500 for 25 steps, then climbs by
  // 1000 for 13 and rests at 500.
  if (r.swing_direction > 0) {
    w[7] = static_cast<std::int16_t>(w[7] + static_cast<std::int32_t>(s >> 4));
    if (w[7] > 0) r.swing_direction = 0;
  } else if (r.swing_direction < 0) {
    w[7] = static_cast<std::int16_t>(w[7] - static_cast<std::int32_t>(s >> 5));
    if (w[7] <= -12289) r.swing_direction = 1;
  } else if (r.target_distance < 2500) {
    r.swing_direction = -1;
  }
  if (r.pulse_direction <= 0) {
    w[6] = static_cast<std::int16_t>(w[6] - static_cast<std::int32_t>(s >> 7));
    if (w[6] < 0) {
      w[6] = 0;
      r.pulse_direction = 1;
    }
  } else {
    w[6] = static_cast<std::int16_t>(w[6] + static_cast<std::int32_t>(s >> 6));
    if (w[6] > 3000) r.pulse_direction = -1;
  }
  // The countdown follows both shoot calls in tick, so a fresh stamp of 2 lets a gun aim on two
  // ticks.
  if (r.front_gun.active_ticks != 0) --r.front_gun.active_ticks;
  if (r.rear_gun.active_ticks != 0) --r.rear_gun.active_ticks;
}

void rebuild_gun_frames(QueenRecord& r, const hover::HoverBasis& basis) {
  // The rear gun looks back: rows 1 and 3 turned half a turn.
  hover::Q31Axis lateral = basis.lateral, up = basis.up, forward = basis.forward;
  for (std::size_t i = 0; i < 3; ++i) {
    lateral[i] = shr(-std::int64_t{lateral[i]} * 0x7FFF7FFF, 31);
    forward[i] = shr(-std::int64_t{forward[i]} * 0x7FFF7FFF, 31);
  }
  // Yaw and pitch take turns in quarter steps, which blends them. Rotations do not commute, so
  // applying each angle whole would give another frame.
  for (int round = 0; round < 4; ++round) {
    math::rotate(lateral, forward, quarter(r.rear_gun.joint.yaw));
    math::rotate(up, forward, quarter(r.rear_gun.joint.pitch));
  }
  math::rotate(up, forward, 0x1000);
  r.rear_gun.frame = {lateral, up, forward};
  hover::Q31Axis fl = basis.lateral, fu = basis.up, ff = basis.forward;
  // The head's turn comes first and the gun's is added on top, as the gun is carried by the head.
  math::rotate(fl, ff, static_cast<std::uint16_t>(r.head.yaw));
  math::rotate(fu, ff, static_cast<std::uint16_t>(r.head.pitch));
  math::rotate(fl, ff, static_cast<std::uint16_t>(r.front_gun.joint.yaw));
  math::rotate(fu, ff, static_cast<std::uint16_t>(r.front_gun.joint.pitch));
  r.front_gun.frame = {fl, fu, ff};
}

bool stamp_gun_muzzle(entity::Entity& e, std::uint16_t index, std::uint32_t xy, std::int16_t z) {
  if (e.entity_type != QUEEN_TYPE || !e.queen) return false;
  // This writes to the stored record, so a stamp made while tick holds its copy would be
  // overwritten at the write back.
  QueenGun& g = index == 0 ? e.queen->rear_gun : e.queen->front_gun;
  g.position_xy = xy;
  g.position_z = z;
  g.active_ticks = 2;
  return true;
}

Class0Result<QueenTick> tick(entity::EntityManager& store, std::uint32_t id, const QueenContext& c) {
  // 1. and 2.
  entity::Entity* q = store.find_entity(id);
  if (q == nullptr) return std::unexpected(entity::class0_actor::allocation_error());
  q->velocity = {0.0f, 0.0f, 0.0f};
  // A missing record, or target state 2, uses up this tick on a fresh record; the queen acts from
  // the next one.
  if (!q->queen || q->queen->target_state == 2) {
    q->queen = fresh_record();
    return QueenTick{};
  }
  // 3. and 4. Work on copies.
  QueenRecord r = *q->queen;
  std::array<std::int16_t, 8> words = r.presentation_words;
  // Every bit must be known, because the next test reads a value of zero as dead.
  if (q->state_flags.known_mask != 0xFFFFFFFFu) return std::unexpected(runtime("Queen state word"));
  if (q->state_flags.value == 0 || (q->state_flags.value & 0x4000) != 0) return dying_tick(store, id, r, words, c);
  // 5. Where it stands and how it faces.
  const std::array<std::int32_t, 3> at = raw_of(*q);
  if (!q->body_basis) return std::unexpected(runtime("Queen body basis"));
  const hover::HoverBasis basis = *q->body_basis;
  // 6. The target scan.
  r.target_state = 0;
  r.target_side = 0;
  std::int32_t best = 0;
  for (const entity::Entity& other : store.entities()) {
    if ((other.capability_flags & 0x5) == 0) continue;
    if ((other.state_flags.known_mask & 0x8000) == 0) return std::unexpected(runtime("target pair state"));
    if ((other.state_flags.value & 0x8000) == 0) continue;
    const std::array<std::int32_t, 3> p = raw_of(other);
    std::array<std::int32_t, 3> d{};
    std::array<std::int32_t, 3> ad{};
    for (std::size_t i = 0; i < 3; ++i) {
      d[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[i] - at[i]));
      ad[i] = std::abs(d[i]);
    }
    const std::int32_t m = std::max({ad[0], ad[1], ad[2]});
    // Approximates the length as the largest part plus half the others: (3000, 0, 4000) gives
    // 5500.
    const std::int32_t distance = m + (ad[0] + ad[1] + ad[2] - m) / 2;
    if (distance >= 20000) continue;
    // Capability bit 1 is worth 10000 of distance. Such a target at 12000 scores 18000, and one
    // without the bit must be nearer than 2000 to beat it. On a tie the earlier entity stays.
    const std::int32_t score = ((other.capability_flags & 1) != 0 ? 30000 : 20000) - distance;
    if (score <= best) continue;
    best = score;
    r.target_state = 1;
    r.target_id = other.id;
    r.target_distance = distance;
    r.target_xy = static_cast<std::uint32_t>(p[0] & 0xFFFF) | static_cast<std::uint32_t>(p[1] & 0xFFFF) << 16;
    r.target_z = static_cast<std::int16_t>(p[2]);
    r.target_side = dot(d, basis.lateral);
  }
  // 7. to 11.
  rebuild_gun_frames(r, basis);
  const std::int64_t front_yaw = std::int64_t{r.head.yaw} + r.front_gun.joint.yaw;
  // A positive yaw belongs to a target with a negative side, so equal signs mean the gun is turned
  // away from it. The rear gun's lateral axis is reversed, hence its opposite test and negated
  // side.
  if (auto shot = shoot(store, id, r, Gun::Front, front_yaw * r.target_side > 0 ? r.target_side : 0, c); !shot) {
    return std::unexpected(shot.error());
  }
  if (auto shot = shoot(store, id, r, Gun::Rear,
                        std::int64_t{r.rear_gun.joint.yaw} * r.target_side < 0 ? -r.target_side : 0, c);
      !shot) {
    return std::unexpected(shot.error());
  }
  cycle_words(r, words, c.step_micros);
  auto held = keep_held_body(store, r, c);
  if (!held) return std::unexpected(held.error());
  // 12. Write back.
  q = store.find_entity(id);
  if (q == nullptr) return std::unexpected(entity::class0_actor::allocation_error());
  write_pose(r, words);
  r.presentation_words = words;
  q->queen = r;
  return QueenTick{false, *held, std::nullopt};
}

}  // namespace qel_game::queen
