/*
 * Turns a held trigger into timed shots. A weapon slot is first resolved into a fire profile, from
 * fixed values or from descriptor bytes and the kind table. The profile then drives one shared
 * schedule, which steps from shot to shot across the frame and fades the muzzle flashes in
 * between. Firing and refusing differ only in the callback they give that schedule, so their
 * timing agrees. Clock, next shot and held state carry over between calls, so a frame's time must
 * be passed in once, through one of the update or idle methods.
 */
#include "qel_game/families/player_craft/primary_weapon.hpp"

#include <algorithm>
#include <limits>

#include "qel_game/world_fx/particle_descriptors.hpp"

namespace qel_game::primary_weapon {

namespace {

constexpr std::uint32_t NANOS_PER_SECOND = 1'000'000'000;

// Indexed by kind, so a row's position is its meaning and rows cannot be moved. The columns are
// forward only, speed, launched entity type and particle class. Kinds 1 and 2 get their speed and
// class from fire_profile_from_descriptor instead, but their forward_only still comes from here.
constexpr WeaponKindRow KIND_TABLE[32] = {
    {false, 0, 0, 0},    {false, 4000, 0, 1},  {false, 2000, 0, 3},   {false, 2000, 59, 0}, {false, 1000, 59, 0},
    {true, 1, 42, 0},    {false, 2000, 0, 4},  {false, 2000, 0, 6},   {false, 2000, 0, 5},  {false, 1000, 48, 0},
    {true, 2400, 0, 38}, {false, 2400, 34, 0}, {true, 6000, 0, 49},   {true, 5500, 0, 56},  {true, 5000, 0, 55},
    {false, 1, 0, 32},   {false, 2000, 0, 50}, {true, 1, 45, 0},      {false, 4000, 0, 2},  {false, 2000, 0, 54},
    {false, 3000, 0, 52}, {false, 5000, 0, 49}, {true, 1500, 0, 39},  {false, 1, 120, 0},   {false, 2000, 0, 68},
    {false, 1, 69, 0},   {false, 1000, 0, 57}, {false, 1000, 0, 0},   {false, 2000, 0, 77}, {false, 2000, 0, 78},
    {false, 3000, 0, 87}, {false, 3000, 0, 89},
};

// The particle behaviours a player's particle shot may have: the combat
// projectiles whose hits the world effects know how to resolve.
constexpr std::uint32_t FIREABLE_PARTICLE_IMPACTS[] = {0x43F590, 0x43F6E0, 0x43F780, 0x43F7C0, 0x441FA0};

// The descriptor bytes after the kind and the rounds (slot bytes 8 to 23).
constexpr std::size_t COOLDOWN_BYTE = 2;
constexpr std::size_t DECAY_BYTE = 3;
constexpr std::size_t FLAGS_BYTE = 4;
// The high byte follows the low one: 0x34, 0x12 is sound 0x1234.
constexpr std::size_t SOUND_LOW_BYTE = 6;
constexpr std::uint8_t TRAIL_FLAG = 0x4;

// The smallest step of the clock: a held trigger with no cooldown fires once
// per frame, just after the instant of its last shot.
constexpr Duration ONE_NANO{0, 1};

}  // namespace

Duration Duration::from_micros(std::uint64_t us) {
  return {us / 1'000'000, static_cast<std::uint32_t>((us % 1'000'000) * 1000)};
}

std::uint64_t Duration::micros() const {
  constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint64_t>::max();
  // Dividing the limit tests for overflow before the multiplication can wrap; the sum below needs
  // its own check. Nanoseconds short of a full microsecond are dropped, so 20 ms plus 1 ns reads
  // as 20,000.
  if (seconds > LIMIT / 1'000'000) return LIMIT;
  const std::uint64_t whole = seconds * 1'000'000;
  const std::uint64_t part = nanos / 1000;
  return whole > LIMIT - part ? LIMIT : whole + part;
}

std::optional<Duration> checked_add(Duration a, Duration b) {
  std::uint64_t carry = 0;
  // Two parts below 1e9 sum to at most 1,999,999,998, which fits 32 bits and needs at most one
  // carry. That carry can overflow the seconds by itself, hence the second check below.
  std::uint32_t nanos = a.nanos + b.nanos;
  if (nanos >= NANOS_PER_SECOND) {
    nanos -= NANOS_PER_SECOND;
    carry = 1;
  }
  if (a.seconds > std::numeric_limits<std::uint64_t>::max() - b.seconds) return std::nullopt;
  const std::uint64_t seconds = a.seconds + b.seconds;
  if (seconds > std::numeric_limits<std::uint64_t>::max() - carry) return std::nullopt;
  return Duration{seconds + carry, nanos};
}

Duration saturating_add(Duration a, Duration b) { return checked_add(a, b).value_or(Duration::max()); }

Duration saturating_sub(Duration a, Duration b) {
  if (a <= b) return {};
  if (a.nanos >= b.nanos) return {a.seconds - b.seconds, a.nanos - b.nanos};
  // Borrows a second. Here a is later than b with fewer nanoseconds, so its seconds are strictly
  // greater and the extra minus one cannot wrap: 2 s minus 1 ns gives 1 s and 999,999,999 ns.
  return {a.seconds - b.seconds - 1, a.nanos + NANOS_PER_SECOND - b.nanos};
}

std::optional<WeaponKindRow> weapon_kind_row(std::uint32_t kind) {
  if (kind >= std::size(KIND_TABLE)) return std::nullopt;
  return KIND_TABLE[kind];
}

bool fireable_particle_class(std::uint8_t cls) {
  // Class 0 drops out here, so a kind whose row names no particle cannot get a particle profile.
  if (cls < 1 || cls > 95) return false;
  const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(cls);
  return row != nullptr &&
         std::ranges::find(FIREABLE_PARTICLE_IMPACTS, row->impact) != std::end(FIREABLE_PARTICLE_IMPACTS);
}

std::optional<FireProfile> fire_profile_from_descriptor(const weapon_inventory::WeaponSlot& slot) {
  const std::uint32_t kind = slot.kind;
  if (kind == 0 || kind > 255) return std::nullopt;
  // Kinds 1 and 2 have fixed profiles; their descriptor bytes are not read.
  if (kind == 1) return FireProfile{Duration::from_millis(160), 4000, 1, 88, SHOT_PARTICLE, true, 1, 5};
  if (kind == 2) return FireProfile{Duration::from_millis(300), 2000, 3, 60, SHOT_PARTICLE, true, 2, 5};
  if (kind > 31) return std::nullopt;

  const auto& d = slot.descriptor;
  const WeaponKindRow row = KIND_TABLE[kind];
  FireProfile profile{
      .cooldown = Duration::from_millis(std::uint64_t{d[COOLDOWN_BYTE]} * 20),
      .speed_raw = row.speed_raw,
      .particle_class = 0,
      .fire_sound = static_cast<std::uint16_t>(d[SOUND_LOW_BYTE] | (d[SOUND_LOW_BYTE + 1] << 8)),
      .shot_class = SHOT_PARTICLE,
      .trail = (d[FLAGS_BYTE] & TRAIL_FLAG) != 0,
      .kind = static_cast<std::uint8_t>(kind),
      .flash_decay = d[DECAY_BYTE],
  };
  // The listed kinds return before the particle check, which would refuse them because their rows
  // have particle class 0. Kind 11 has class 0 too but is not listed, so it ends without a
  // profile.
  switch (kind) {
    case 27:
      profile.shot_class = SHOT_MIND_CONTROL;
      return profile;
    case 3:
    case 4:
    case 5:
    case 9:
    case 17:
      profile.shot_class = SHOT_ENTITY_WEAPON;
      return profile;
    default:
      break;
  }
  const std::uint8_t cls = row.particle_class;
  if (!fireable_particle_class(cls)) return std::nullopt;
  if (!particle_descriptors::particle_frame(cls)) return std::nullopt;
  profile.particle_class = cls;
  return profile;
}

void decay_flash(std::array<std::uint16_t, 2>& flash, Duration elapsed, std::uint8_t rate) {
  // One unit is 16 µs: 8000 µs at rate 5 make 500 units and a drop of 2500. The rest below a unit
  // is lost in each call, so many short calls can fade less than one long one. The cap on the
  // microseconds keeps the product within 64 bits.
  const std::uint64_t units = std::min<std::uint64_t>(elapsed.micros(), 0xFFFF'FFFFu) >> 4;
  const std::uint64_t drop = units * rate;
  if (drop > 0xFFFF'FFFFu) {
    flash = {0, 0};
    return;
  }
  const auto d = static_cast<std::uint16_t>(std::min<std::uint64_t>(drop, 0xFFFF));
  for (auto& level : flash) level = level > d ? static_cast<std::uint16_t>(level - d) : 0;
}

namespace {

// The schedule of one update, shared by firing and refusing: `fire(t)` is
// called for every scheduled shot in order.
template <typename Fire>
void run_schedule(PrimaryWeapon& w, Duration dt, bool trigger, const FireProfile& profile, std::uint8_t decay,
                  Fire&& fire) {
  const Duration now = saturating_add(w.clock, dt);
  const bool zero_cooldown = profile.cooldown == Duration{};
  // A shot at t is due again at t + cooldown; with no cooldown, after this
  // frame's end, so that the loop sees every instant once.
  const auto after = [&](Duration t) {
    // Taking the later of t and now matters: a shot pending from the last frame would otherwise
    // repeat in 1 ns steps through the whole frame. A sum that overflows gives none, which ends
    // the loop as well.
    return zero_cooldown ? checked_add(std::max(t, now), ONE_NANO) : checked_add(t, profile.cooldown);
  };
  if (!trigger) {
    decay_flash(w.flash, dt, decay);
    w.next_shot.reset();
  } else {
    Duration last = w.clock;
    // A fresh press fires at the end of the frame, not at its start, whatever was left of an
    // earlier cooldown. The fade over the whole frame comes first, so the new flash starts at full
    // level.
    if (!w.held) {
      decay_flash(w.flash, dt, decay);
      fire(now);
      w.next_shot = after(now);
      last = now;
    }
    // The flashes fade up to t before the shot sets a new one. A shot due exactly at now still
    // belongs to this frame: from clock 0 with 40 ms pending, a 40 ms cooldown and a 125 ms step
    // give shots at 40, 80 and 120 and leave 160 pending.
    while (w.next_shot && *w.next_shot <= now) {
      const Duration t = *w.next_shot;
      decay_flash(w.flash, saturating_sub(t, last), decay);
      fire(t);
      last = t;
      w.next_shot = after(t);
    }
    decay_flash(w.flash, saturating_sub(now, last), decay);
  }
  // Written last, since the steps above read the old clock and held state.
  w.clock = now;
  w.held = trigger;
}

}  // namespace

void PrimaryWeapon::update_with_profile_into(std::vector<PlayerShot>& out, Duration dt, bool fire_a, bool fire_b,
                                             const LaunchState& launch, const FireProfile& profile, bool limited,
                                             std::uint32_t rounds) {
  out.clear();
  // The profile's kind is a byte and may lie beyond the 32 rows, hence the bound.
  const bool forward_only = profile.kind < std::size(KIND_TABLE) && KIND_TABLE[profile.kind].forward_only;
  run_schedule(*this, dt, fire_a || fire_b, profile, profile.flash_decay, [&](Duration t) {
    if (limited) {
      // Returning before side and flash change makes a shot without rounds leave no trace but the
      // advanced schedule. The countdown runs on this call's own copy, so the caller's count is
      // not reduced.
      if (rounds == 0) return;
      --rounds;
    }
    // The side turns before it is used: a fresh weapon with side 0 fires its first shot from side
    // 1.
    side ^= 1;
    flash[side] = 0xFFFF;
    out.push_back({t, launch.shooter, launch.origin, profile.speed_raw, profile.particle_class, profile.fire_sound,
                   profile.shot_class, profile.trail, forward_only, side});
  });
}

std::vector<PlayerShot> PrimaryWeapon::update_with_profile(Duration dt, bool fire_a, bool fire_b,
                                                           const LaunchState& launch, const FireProfile& profile,
                                                           bool limited, std::uint32_t rounds) {
  std::vector<PlayerShot> shots;
  update_with_profile_into(shots, dt, fire_a, fire_b, launch, profile, limited, rounds);
  return shots;
}

std::uint32_t PrimaryWeapon::update_refused(Duration dt, bool fire_a, bool fire_b, const FireProfile& profile) {
  std::uint32_t count = 0;
  run_schedule(*this, dt, fire_a || fire_b, profile, profile.flash_decay, [&](Duration) { ++count; });
  return count;
}

bool PrimaryWeapon::idle(Duration dt, std::uint8_t decay, bool trigger) {
  decay_flash(flash, dt, decay);
  clock = saturating_add(clock, dt);
  // While the trigger is held the pending shot keeps its time, so the next update with a profile
  // picks it up.
  if (!trigger) next_shot.reset();
  held = trigger;
  return trigger;
}

}  // namespace qel_game::primary_weapon
