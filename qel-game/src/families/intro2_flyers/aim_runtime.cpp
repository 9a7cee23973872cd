/*
 * Builds a shooting flyer's aim runtime from its type's profile and checks one that already
 * exists. ensure_intro2_flyer_aim_runtime is the entry: it wants a known emitter record, an
 * authenticated flyer and a profile for its type, in that order, and the first that fails names
 * the block. With no runtime it makes one from an accepted record; otherwise it changes nothing
 * and only compares.
 */
#include "qel_game/families/intro2_flyers/aim_runtime.hpp"

#include "qel_game/families/intro2_flyers/identity.hpp"

namespace qel_game::intro2_flyers {

namespace {

constexpr std::uint8_t PLAYER_CRAFT_PROFILE = 4;
// The queued shots the runtime has room for from its birth: an aim frame
// queues one, and the drawn world's drain takes them each frame, so that a
// shooting flyer's frame never grows its queue.
constexpr std::size_t FLYER_SHOT_QUEUE_ROOM = 4;

// Finds a row by id by way of the type lookup, so a type absent from this list counts as having no
// profile, and is_exact_runtime_shape refuses its runtime.
const FlyerEmitterProfile* profile_at(std::uint8_t id) {
  for (const std::uint32_t type : {15u, 87u, 108u, 39u, 46u, 51u}) {
    const FlyerEmitterProfile* p = flyer_emitter_profile(type);
    if (p != nullptr && p->id == id) return p;
  }
  return nullptr;
}

}  // namespace

FlyerAimRuntime fresh_flyer_aim_runtime(const FlyerEmitterProfile& profile, const ProjectileEmitterDescriptor& d) {
  FlyerAimRuntime r;
  r.method = profile.method;
  r.sound = profile.sound;
  r.sequence = 1;
  r.descriptor = d.words;
  r.profile = profile.id;
  r.shot_queue.reserve(FLYER_SHOT_QUEUE_ROOM);
  return r;
}

bool is_exact_runtime_shape(const FlyerAimRuntime& r) {
  const FlyerEmitterProfile* profile = profile_at(r.profile);
  if (profile == nullptr || !profile->accepts(ProjectileEmitterDescriptor{r.descriptor})) return false;
  if (r.presence_tag == 1 || (r.optional_words[0] & 1u) != 0 || (r.optional_words[1] & 1u) != 0) return false;
  // Type 46 may carry another method, sound and selector than at birth; for the other types a
  // selector other than 0 is refused here.
  if (r.profile != PLAYER_CRAFT_PROFILE &&
      (r.method != profile->method || r.sound != profile->sound || r.selector != 0)) {
    return false;
  }
  return r.cadence_words == std::array<std::uint32_t, 4>{};
}

std::expected<void, FlyerAimBlock> ensure_intro2_flyer_aim_runtime(
    const entity::Entity& flyer, FlyerBody& body, const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  const auto* known = metadata.projectile_emitter.known_value();
  if (known == nullptr || !known->has_value()) return std::unexpected(FlyerAimBlock::DescriptorMismatch);
  const ProjectileEmitterDescriptor& descriptor = **known;
  if (!flyer_identity_authenticates(flyer, &body)) return std::unexpected(FlyerAimBlock::GraphMismatch);
  const FlyerEmitterProfile* profile = flyer_emitter_profile(flyer.entity_type);
  if (profile == nullptr) return std::unexpected(FlyerAimBlock::GraphMismatch);
  if (!body.aim) {
    if (!profile->accepts(descriptor)) return std::unexpected(FlyerAimBlock::DescriptorMismatch);
    body.aim = fresh_flyer_aim_runtime(*profile, descriptor);
    return {};
  }
  const FlyerAimRuntime& runtime = *body.aim;
  if (runtime.profile != profile->id) return std::unexpected(FlyerAimBlock::RuntimeContractMismatch);
  // The craft's copy may differ from the type's record in a, b22 and b23, so it is left to the
  // accepts call in is_exact_runtime_shape; the other copies must match word for word.
  if (profile->id != PLAYER_CRAFT_PROFILE && runtime.descriptor != descriptor.words) {
    return std::unexpected(FlyerAimBlock::RuntimeContractMismatch);
  }
  if (!is_exact_runtime_shape(runtime)) return std::unexpected(FlyerAimBlock::RuntimeContractMismatch);
  return {};
}

}  // namespace qel_game::intro2_flyers
