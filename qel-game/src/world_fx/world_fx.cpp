/*
 * Keeps the world effects' queues and the measure of how many particles the machine can afford.
 * Sounds take one of several routes: into the event queue, into the emitted list, into the global
 * list, or out as network records, and some operations use two at once. Local entries hold world
 * points while network records hold raw words, so positions are converted on the way in. The take
 * operations empty their lists as they hand them over.
 */
#include "qel_game/world_fx/world_fx.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "qel_core/fatal.hpp"

namespace qel_game::world_fx {

namespace {

constexpr std::uint32_t PACING_FRAME_CAP = 125000;  // µs; a longer frame resets the pacing
// At this sum the mean is 59464 µs, and 125000 - 59464 = 65536, which is exactly full density. The
// two branches of the pacing formula therefore meet without a jump; changing one constant alone
// would break that.
constexpr std::uint32_t FULL_DENSITY_SUM = 475712;  // eight frames summing under this pace at full density
constexpr std::uint16_t CARGO_TRANSFER_SOUND = 8;
constexpr std::uint16_t CARGO_FULL_SOUND = 2;
constexpr std::uint64_t HULL_CUE_SOUND = 45;
constexpr std::int64_t HULL_CUE_CHANGE = 121;

SoundSend sound_send(std::uint16_t sound_id, std::uint64_t position, std::uint32_t rate) {
  const RawPosition p = RawPosition::from_packed(position);
  return {.rate = rate, .sound_id = sound_id, .x = p.x, .y = p.y, .z = p.z};
}

}  // namespace

// --- frame and level ---------------------------------------------------------

void WorldFx::clear() {
  events.clear();
  // A level change releases everything at once, even the bomb classes inside
  // a traversal pass: deferring them here would never empty their list.
  for (std::uint8_t list = 1; list < LIST_COUNT; ++list) {
    while (const auto head = pool.list_ends[list].head) pool.release(*head);
  }
  exploding_rings.clear();
  emitted_sounds.clear();
  ripple_requests.clear();
  traversal_clock.started = 0;
  main_base_abort = 0;
}

// Keeps a running total of the last eight frame times, so pacing_sum must always equal the sum of
// pacing_ring. Code that changes one must change the other.
std::uint32_t WorldFx::advance_frame_pacing(std::uint32_t frame_micros) {
  ++pacing_frame;  // wraps
  if (frame_micros > PACING_FRAME_CAP) {
    // One long frame stops emission at once, and recovery is gradual. If 16000 µs frames follow,
    // the first gives a sum of 891000 and a factor of 125000 - 111375 = 13625; the fifth brings
    // the sum to 455000 and full density.
    pacing_ring.fill(PACING_FRAME_CAP);
    pacing_sum = PACING_FRAME_CAP * 8;
    density_factor = 0;
    return density_factor;
  }
  // The mask picks the oldest entry. As 2^32 is a multiple of 8, the order also holds when the
  // counter wraps.
  std::uint32_t& entry = pacing_ring[pacing_frame & 7];
  // The old entry must leave the sum before it is overwritten. It is part of the sum, so the
  // unsigned subtraction cannot go below zero.
  pacing_sum = pacing_sum - entry + frame_micros;
  entry = frame_micros;
  // The factor falls linearly with the mean frame time, reaching 0 at 125 ms.
  density_factor = pacing_sum < FULL_DENSITY_SUM ? FULL_DENSITY : PACING_FRAME_CAP - pacing_sum / 8;
  return density_factor;
}

void WorldFx::set_network_sends(bool on) {
  // Turning sends on when they are already on also drops the records not yet taken.
  network_sends.reset();
  if (on) network_sends.emplace();
}

// The copy includes the random generator and the direction cursor, so effects run on it do not
// shift the sequences of the original. Running out of memory here ends the game instead of
// reaching the caller.
WorldFx WorldFx::fork_for_main_base_abort_transaction() const {
  try {
    return *this;
  } catch (const std::bad_alloc&) {
    qel_core::fatal_stop("world effects fork could not allocate its copy");
  }
}

std::vector<EmittedSound> WorldFx::take_emitted_sounds() { return std::exchange(emitted_sounds, {}); }
std::vector<GlobalSound> WorldFx::take_global_sounds() { return std::exchange(global_sounds, {}); }
std::vector<NetworkSend> WorldFx::take_network_sends() {
  if (!network_sends) return {};
  // Empties the list but leaves it present, so sends stay on.
  return std::exchange(*network_sends, {});
}

// --- sounds and network sends --------------------------------------------------

void WorldFx::append_send(const NetworkSend& send) {
  // Every network record passes through here, so callers need not ask whether sends are on.
  if (network_sends) network_sends->push_back(send);
}

QueuedSound WorldFx::queue_networked_positional_sound_raw_at_rate(std::uint16_t sound_id, std::uint64_t position,
                                                                  std::uint32_t rate) {
  append_send(sound_send(sound_id, position, rate));
  events.emplace_back(PositionalSoundEvent{sound_id, world_point(position), rate});
  return {events.size(), sound_id};
}

std::size_t WorldFx::queue_networked_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position) {
  return queue_networked_positional_sound_raw_at_rate(sound_id, position, NORMAL_RATE).queue_length;
}

// Queues the sound for this game alone; no network record is made.
QueuedSound WorldFx::queue_fixed_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position) {
  events.emplace_back(PositionalSoundEvent{sound_id, world_point(position), NORMAL_RATE});
  return {events.size(), sound_id};
}

void WorldFx::emit_networked_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position) {
  append_send(sound_send(sound_id, position, NORMAL_RATE));
  emit_fixed_positional_sound_raw(sound_id, position);
}

// Bypasses the event queue: the sound waits in its own list until the audio pass takes it.
void WorldFx::emit_fixed_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position) {
  emitted_sounds.push_back({sound_id, world_point(position), NORMAL_RATE});
}

// Tells the network only; nothing is queued to play here.
void WorldFx::send_network_sound(std::uint16_t sound_id, std::uint64_t position) {
  append_send(sound_send(sound_id, position, NORMAL_RATE));
}

void WorldFx::send_network_damage(std::uint32_t target, std::uint16_t amount, std::uint16_t source) {
  append_send(DamageSend{target, amount, source});
}

void WorldFx::send_network_impact(std::uint32_t target, const ImpactReaction& reaction) {
  append_send(ImpactSend{target, reaction});
}

void WorldFx::send_network_cargo_drop(std::uint32_t first_id, std::uint32_t second_id, std::uint64_t position) {
  const RawPosition p = RawPosition::from_packed(position);
  // The record carries no height, only x and z.
  append_send(CargoDropSend{first_id, second_id, p.x, p.z});
}

std::size_t WorldFx::queue_cargo_transfer_sound(const WorldPoint& position) {
  events.emplace_back(PositionalSoundEvent{CARGO_TRANSFER_SOUND, position, NORMAL_RATE});
  return events.size();
}

std::size_t WorldFx::queue_cargo_full_sound(const WorldPoint& position) {
  events.emplace_back(PositionalSoundEvent{CARGO_FULL_SOUND, position, NORMAL_RATE});
  return events.size();
}

std::size_t WorldFx::queue_fire_sound(std::uint16_t sound_id, const WorldPoint& origin) {
  // A silent shot still returns the queue length, so the caller cannot tell from the result alone
  // that nothing was added.
  if (sound_id == 0) return events.size();
  // Only the network record is reduced to raw words; the local event keeps the origin as given.
  const RawPosition raw{raw_word(origin[0]), static_cast<std::int16_t>(raw_word(origin[1])), raw_word(origin[2])};
  append_send(sound_send(sound_id, raw.packed(), NORMAL_RATE));
  events.emplace_back(PositionalSoundEvent{sound_id, origin, NORMAL_RATE});
  return events.size();
}

void WorldFx::garbage_collect_disposable_positional_sounds() {
  // Other kinds of event stay in the queue, as do global sounds and network records.
  erase_if(events, [](const WorldEvent& e) { return std::holds_alternative<PositionalSoundEvent>(e); });
  emitted_sounds.clear();
}

void WorldFx::poll_damage_modifier_hull_cue(std::uint32_t now, bool suppressed, std::uint32_t start,
                                            std::int32_t hull) {
  // Unsigned subtraction stays right across a wrap: start 0xFFFFF000 and now 0x1000 give 8192,
  // inside the window. A start still ahead of now gives a huge value and is turned away below.
  const std::uint32_t since = now - start;  // wraps
  if (suppressed || since < 5001 || since > 30000) return;
  // Widened first, since the difference of two 32-bit values may not fit in 32 bits.
  const std::int64_t change = std::int64_t{hull_cue_value} - hull;
  if (change < HULL_CUE_CHANGE && change > -HULL_CUE_CHANGE) return;
  // The reference moves only when the cue sounds, so small changes add up. From 1000, a hull of
  // 940 is silent, and 879 then differs by 121 and sounds. A rise counts as much as a fall.
  hull_cue_value = hull;
  global_sounds.push_back({HULL_CUE_SOUND, 0.5f});
}

}  // namespace qel_game::world_fx
