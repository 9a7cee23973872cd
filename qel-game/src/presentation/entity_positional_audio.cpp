/*
 * Turns the entities of a frame into looping mixer voices and carries each voice's state over to
 * the next frame. play_voices drives the pass: it collects sources, pairs them with the entries of
 * `sources`, mixes each against the listener, resolves sounds that are not yet resolved and hands
 * the result to play. Wobble and chain modifiers draw from the same WorldRandom, so the order of
 * sources and the number of links decide who gets which draw. The publish and refresh functions at
 * the end keep constructor sound positions current, and must run before the pass that reads them.
 */
#include "qel_game/presentation/entity_positional_audio.hpp"

#include <algorithm>
#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity_positional_audio {

namespace fm = qel_formats::fixed_math;
using qel_render::sound::positional::positional_sound_mix;

namespace {

constexpr std::uint32_t kPowerUpType = 61;
constexpr std::uint32_t kClass0Type = 111;
constexpr std::uint32_t kFactoryType = 66;
constexpr std::uint16_t kPowerUpSound = 44;
constexpr std::uint16_t kClass0Sound = 100;
constexpr std::uint16_t kFollowSound = 11;

// Used both for collecting sources and by constructor_sound_follows, so the types that get a
// Follow voice are the same ones whose sound position is kept up to date.
bool follow_type(std::uint32_t type) { return type == 15 || type == 44 || type == 87 || type == 108; }

class StoreVoiceOwners final : public VoiceOwners {
 public:
  bool native_class0_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) const override {
    if (!store.class0_runtimes.contains(id)) return false;
    const entity::Entity* actor = store.find_entity(id);
    return actor != nullptr && actor->live == 1;
  }
  bool intro2_type66_allocation_authenticates(const entity::EntityManager&, const entity::Entity&) const override {
    return false;
  }
  std::optional<FactoryProductionSound> production_sound(const entity::Entity&) const override { return std::nullopt; }
};

// The sources of one entity, in the order their checks run.
void collect_entity_sources(const entity::EntityManager& store, const VoiceOwners& owners, const entity::Entity& e,
                            std::vector<VoiceSource>& out) {
  // Without a constructor sound, `word` stays empty and compares unequal to every id. The checks
  // below therefore test `word` before they dereference `sound`.
  const auto* sound = e.constructor_sound ? &*e.constructor_sound : nullptr;
  const std::optional<std::uint16_t> word = sound ? sound->sound_word() : std::nullopt;
  if (e.entity_type == kClass0Type && word == kClass0Sound && !sound->follow_suppressed() &&
      owners.native_class0_allocation_authenticates(store, e.id)) {
    out.push_back({.kind = VoiceKind::Class0,
                   .sound_id = kClass0Sound,
                   .owner = {.lease = store.actor_lease(e.id), .id = e.id},
                   .entity_id = e.id,
                   .position = sound->follow_position()});
  }
  // A power-up takes its position from the entity itself, not from the constructor sound, so it
  // needs no publishing and ignores the follow-suppressed bit.
  if (e.entity_type == kPowerUpType && word == kPowerUpSound) {
    out.push_back({.kind = VoiceKind::PowerUp,
                   .sound_id = kPowerUpSound,
                   .owner = {},
                   .entity_id = e.id,
                   .position = e.position_raw()});
  }
  if (e.entity_type == kFactoryType && owners.intro2_type66_allocation_authenticates(store, e)) {
    const std::optional<FactoryProductionSound> production = owners.production_sound(e);
    // The production record must name this very entity under its current lease; a record left from
    // another owner yields no source.
    if (production && production->owner_id == e.id && production->owner_lease == store.actor_lease(e.id)) {
      for (std::uint8_t loop = 0; loop < 2; ++loop) {
        // The loop index becomes sub_kind, which keeps the two loops of one factory apart when
        // voices are matched, even if both play the same sound id.
        const FactoryLoopSound& l = production->loops[loop];
        if (!l.playing) continue;
        out.push_back({.kind = VoiceKind::FactoryLoop,
                       .sub_kind = loop,
                       .sound_id = l.sound_id,
                       .owner = {production->owner_lease, production->owner_id, production->owner_word},
                       .entity_id = e.id,
                       .gain = l.gain,
                       .rate = l.rate,
                       .position = production->position});
      }
    }
  }
  if (follow_type(e.entity_type) && word == kFollowSound && !sound->follow_suppressed()) {
    out.push_back({.kind = VoiceKind::Follow,
                   .sound_id = kFollowSound,
                   .owner = {},
                   .entity_id = e.id,
                   .position = sound->follow_position()});
  }
}

// Whether last frame's voice `v` carries on for `s`.
bool carries_on(const VoiceSource& v, const VoiceSource& s) {
  if (v.entity_id != s.entity_id || v.kind != s.kind) return false;
  switch (s.kind) {
    case VoiceKind::Class0:
      // A class-0 entity id that returns under another lease does not inherit the old voice; it
      // starts afresh and the old one is stopped at the end of the pass.
      return v.owner.id == s.owner.id && v.owner.lease == s.owner.lease;
    case VoiceKind::FactoryLoop:
      // A loop that switches to another sound id counts as a new voice, because a resolved voice
      // keeps its sample and would otherwise go on playing the old one.
      return v.owner == s.owner && v.sub_kind == s.sub_kind && v.sound_id == s.sound_id;
    default:
      return true;
  }
}

PositionalSoundSource fresh_voice(const VoiceSource& s) {
  PositionalSoundSource v;
  v.identity = s;
  v.wobble.enabled = s.kind == VoiceKind::Follow;
  return v;
}

void silence(PositionalSoundSource& v, EffectsPlayer* mixer) {
  // The handle is cleared even without a mixer. The state set below makes the next audible frame
  // resolve the sound again, with new random draws for its chain.
  const auto handle = std::exchange(v.voice, std::nullopt);
  if (handle && mixer != nullptr) mixer->stop_voice(*handle);
  v.voice_state = kNoPhysicalVoice;
}

// Plays a resolved voice: retunes its loop in place while the mixer still
// plays it for this voice, else starts it anew.
void play(PositionalSoundSource& v, GainAndRate sound, std::int32_t pan, EffectsPlayer* mixer) {
  if (mixer == nullptr) {
    v.voice.reset();
    return;
  }
  const qel_render::sound::ResolvedSoundPlayback playback{.sample = v.sample,
                                                          .gain = fm::wrap_cast<std::int32_t>(sound.gain),
                                                          .rate = sound.rate,
                                                          .pan = pan,
                                                          .looping = true};
  // A voice that has just been resolved has no handle yet and so falls through to play_resolved,
  // as does one whose update the mixer turns down.
  if (v.voice && v.voice_state == kResolvedLoop && pan >= -10000 && pan <= 10000 &&
      mixer->update_resolved_loop(*v.voice, playback)) {
    return;
  }
  v.voice = mixer->play_resolved(playback);
}

}  // namespace

const VoiceOwners& store_voice_owners() {
  // Built on the first call and kept until the program ends, so the reference that VoicePassFrame
  // takes by default stays valid.
  static const StoreVoiceOwners owners;
  return owners;
}

void collect_voice_sources(const entity::EntityManager& store, const VoiceOwners& owners,
                           std::vector<VoiceSource>& out) {
  out.clear();
  for (const entity::Entity& e : store.entities()) collect_entity_sources(store, owners, e, out);
}

std::uint32_t advance_wobble(VoiceWobble& w, std::uint32_t frame_micros, WorldRandom& random) {
  // A fresh wobble has period 0, so its first call skips the interpolation and draws a segment at
  // once.
  const std::uint32_t t = w.timer + frame_micros;  // wraps
  if (t < w.period) {
    w.timer = t;
    // t / period as a Q31 fraction: t < period, so it stays below 2^31.
    const auto fraction = static_cast<std::int64_t>((std::uint64_t{t} << 31) / w.period);
    // Interpolates from base_rate towards base_rate + delta. With delta 8000, period 30000 and t
    // 15000 the fraction is 2^30, which adds 4000. Both factors stay within 2^31 in size, so the
    // 64-bit product cannot overflow.
    return fm::wrap_add(w.base_rate, fm::wrap_cast<std::uint32_t>(fm::floor_shr(w.delta * fraction, 31)));
  }
  // Lands exactly on the old target before a new one is drawn. Time beyond the end of the segment
  // is dropped, so a long frame finishes one segment at most.
  w.base_rate = fm::wrap_add(w.base_rate, fm::wrap_cast<std::uint32_t>(w.delta));
  const std::uint32_t s1 = random.next();
  const std::int64_t base = w.base_rate;
  // The top 12 bits of the draw scale the amplitude: with 8192 the step runs from 0 to 4095 * 512
  // >> 8 = 8190.
  const std::int64_t step = ((s1 >> 20) * (w.amplitude >> 4)) >> 8;
  std::int64_t target = 0;
  if ((s1 & 0x10000) != 0) {
    target = base + step;
    // A step past the limit is turned round instead of cut off: from base 70000 a step of 8000
    // would reach 78000, above 73728, so the target becomes 62000.
    if (target > w.upper) target = std::max<std::int64_t>(w.lower, base - step);
  } else {
    target = base - step;
    if (target < w.lower) target = std::min<std::int64_t>(w.upper, base + step);
  }
  w.delta = fm::wrap_cast<std::int32_t>(target - base);
  const std::uint32_t s2 = random.next();
  // With the default spread and base period this gives 30000 to 69990 µs.
  w.period = (((s2 >> 20) * (w.spread >> 4)) >> 8) + w.base_period;
  w.timer = 0;
  return w.base_rate;
}

GainAndRate apply_chain_modifiers(std::span<const qel_formats::anim_sound::ResolvedAlias> links, GainAndRate start,
                                  WorldRandom& random) {
  std::uint32_t gain = start.gain;
  std::uint32_t rate = start.rate;
  for (const auto& link : links) {
    rate = fm::wrap_cast<std::uint32_t>(std::uint64_t{rate} * link.rate >> 16);
    // Drawn for every link, even one with no rate spread, so the number of draws depends only on
    // the length of the chain.
    const std::uint32_t s = random.next();
    const std::uint32_t j =
        fm::wrap_mul(fm::wrap_cast<std::uint32_t>(std::uint64_t{rate} * link.rate_spread >> 16), s >> 16);
    const std::int32_t high = fm::floor_shr(fm::wrap_cast<std::int32_t>(j), 16);
    // Bit 16 of j is also the lowest bit of `high`, so odd values are added and even ones
    // subtracted. For example, a scaled spread of 4096 and a draw whose upper half is 0x8000 give
    // high = 2048, which lowers the rate by 2048.
    const std::int32_t jitter = (j & 0x10000) != 0 ? high : fm::wrap_neg(high);
    const std::uint32_t f = link.gain;
    if (f != 0x10000) {
      const std::uint32_t f_hi = f >> 16;
      const std::uint32_t f_lo = f & 0xFFFF;
      // Above 1.0 only the low 8 bits of the gain's fraction enter the last
      // term: 1.5 at a factor of 0.5 gives 0.5. The first release did so.
      gain = gain < 0x10000 ? fm::wrap_add(fm::wrap_mul(f_hi, gain), fm::wrap_mul(gain, f_lo) >> 16)
                            : fm::wrap_add(fm::wrap_add(fm::wrap_mul(f_hi, gain), fm::wrap_mul(gain >> 16, f_lo)),
                                           ((gain & 0xFF) * f_lo) >> 16);
    }
    // The jitter goes in after this link's scaling, so the next link scales the jittered rate.
    rate = fm::wrap_add(rate, fm::wrap_cast<std::uint32_t>(jitter));
  }
  return {gain, rate};
}

std::vector<UnresolvedVoice> EntityPositionalAudio::play_voices(const VoicePassFrame& frame) {
  collect_voice_sources(frame.entities, frame.owners, frame_sources_);
  std::vector<PositionalSoundSource>& old = sources;
  next_.clear();
  next_.reserve(frame_sources_.size());
  matched_.assign(old.size(), false);
  // Sources come in store order every frame, so a source's voice is nearly
  // always the first one not matched yet: the search starts there.
  std::size_t first_open = 0;
  std::vector<UnresolvedVoice> unresolved;

  for (const VoiceSource& s : frame_sources_) {
    while (first_open < old.size() && matched_[first_open]) ++first_open;
    // If A, B and C played last frame and A is gone, B is found one past first_open. C then starts
    // at A again, skips the matched B and finds its own voice; A stays unmatched.
    std::size_t k = first_open;
    while (k < old.size() && (matched_[k] || !carries_on(old[k].identity, s))) ++k;
    PositionalSoundSource v;
    if (k < old.size()) {
      matched_[k] = true;
      v = old[k];
    } else {
      v = fresh_voice(s);
    }
    v.identity = s;

    // No mix means out of earshot. The entry is kept but silenced, and its wobble stands still
    // because it is advanced only further down.
    const auto mix = positional_sound_mix(frame.listener, s.position, fm::wrap_cast<std::int32_t>(s.gain));
    if (!mix) {
      silence(v, frame.mixer);
      next_.push_back(v);
      continue;
    }
    GainAndRate sound{fm::wrap_cast<std::uint32_t>(mix->volume),
                      v.wobble.enabled ? advance_wobble(v.wobble, frame.frame_micros, frame.random) : s.rate};
    // Resolving happens once per audible stretch. The chain's modifiers and their draws belong to
    // that frame alone; later frames retune with the plain mix volume and the source's or wobble's
    // rate.
    if (v.voice_state != kResolvedLoop) {
      auto resolved = frame.pool.resolve(s.sound_id);
      if (!resolved) {
        // The reported id travels with the voice, so a failing sound is retried every audible
        // frame but reported again only after the voice itself has been replaced.
        if (v.reported_unresolvable != s.sound_id) {
          v.reported_unresolvable = s.sound_id;
          unresolved.push_back({s.entity_id, s.sound_id, std::move(resolved.error())});
        }
        next_.push_back(v);
        continue;
      }
      sound = apply_chain_modifiers(resolved->aliases, sound, frame.random);
      v.sample = resolved->sample_id;
      v.voice_state = kResolvedLoop;
    }
    play(v, sound, mix->pan, frame.mixer);
    v.last_pan = mix->pan;
    next_.push_back(v);
  }

  // Stopping waits until all sources are matched, since any unmatched voice may still be claimed
  // by a later source.
  for (std::size_t k = 0; k < old.size(); ++k) {
    if (!matched_[k] && old[k].voice && frame.mixer != nullptr) frame.mixer->stop_voice(*old[k].voice);
  }
  // `old` refers to `sources`, so it must not be used as last frame's list after the swap. The old
  // entries stay in next_ only for their storage and are cleared by the next pass.
  std::swap(sources, next_);
  return unresolved;
}

void EntityPositionalAudio::suspend_physical_voices(std::vector<PositionalSoundSource>& sources, EffectsPlayer* mixer) {
  for (auto& source : sources) silence(source, mixer);
}

// Drops the handles without stopping them, so the voices must already have ended. Swapping with an
// empty vector also frees the storage, which clear would keep.
void EntityPositionalAudio::reset_after_audio_stop() { std::vector<PositionalSoundSource>().swap(sources); }

bool constructor_sound_follows(const ConstructorSound& sound, std::uint32_t type) {
  const std::optional<std::uint16_t> word = sound.sound_word();
  return (word == kFollowSound && follow_type(type)) || (word == kClass0Sound && type == kClass0Type);
}

void publish_constructor_sound_follow_position(ConstructorSound& sound, std::uint32_t entity_type,
                                               const std::array<std::uint16_t, 3>& raw_position) {
  if (!constructor_sound_follows(sound, entity_type)) return;
  // Publishing also lifts the suppression, so the sound can be collected as a source again.
  sound.constructor_sound_flags = 0;
  sound.constructor_sound_position = raw_position;
  sound.constructor_sound_published = 1;
}

void publish_constructor_sound_follow_position(ConstructorSound& sound, std::uint32_t entity_type,
                                               const std::array<float, 3>& position) {
  using qel_formats::fixed_math::raw_from_world;
  using qel_formats::fixed_math::wrap_cast;
  // Only the low 16 bits are kept: 1.5 becomes 384, and 300.0 becomes 76800, which wraps to 11264.
  const std::array<std::uint16_t, 3> raw{wrap_cast<std::uint16_t>(raw_from_world(position[0])),
                                         wrap_cast<std::uint16_t>(raw_from_world(position[1])),
                                         wrap_cast<std::uint16_t>(raw_from_world(position[2]))};
  publish_constructor_sound_follow_position(sound, entity_type, raw);
}

void publish_constructor_sound_follow_position(entity::Entity& entity) {
  if (entity.constructor_sound) {
    publish_constructor_sound_follow_position(*entity.constructor_sound, entity.entity_type, entity.position);
  }
}

void refresh_sound_follow_positions(std::span<entity::Entity> entities) {
  for (entity::Entity& e : entities) {
    if (!e.constructor_sound) continue;
    // A sound its constructor published this frame stays where it was put.
    if (e.constructor_sound->constructor_sound_published == 0) publish_constructor_sound_follow_position(e);
    // Must come after the publish above, which sets the flag itself; left set, it would make the
    // next refresh skip the move.
    e.constructor_sound->constructor_sound_published = 0;
  }
}

}  // namespace qel_game::entity_positional_audio
