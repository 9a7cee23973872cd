#include "qel_game/families/native_actor_capture/captor_profile.hpp"

#include "qel_game/families/native_type122/profile.hpp"
#include "qel_game/families/native_type18/profile.hpp"
#include "qel_game/families/native_type28/profile.hpp"

namespace qel_game::native_actor_capture {

namespace {

// A kind's two family checks. The manager checks of types 18, 28 and 122
// hold the actor to the lease and id its birth recorded, which for type 122
// is the owner binding of its block.
struct CaptorKindChecks {
  NativeCaptorProfile kind;
  bool (*allocation)(const entity::EntityManager&, std::uint32_t);
  bool (*metadata)(const entity::EntityTypeRuntimeMetadata&);
};

constexpr CaptorKindChecks KIND_CHECKS[] = {
    {NativeCaptorProfile::Type122, &native_type122::type122_manager_allocation_authenticates,
     [](const entity::EntityTypeRuntimeMetadata& m) { return native_type122::authenticate_metadata(m).has_value(); }},
    {NativeCaptorProfile::Type18, &native_type18::manager_allocation_authenticates,
     [](const entity::EntityTypeRuntimeMetadata& m) { return native_type18::authenticate_metadata(m).has_value(); }},
    {NativeCaptorProfile::Type28, &native_type28::manager_allocation_authenticates,
     [](const entity::EntityTypeRuntimeMetadata& m) { return native_type28::authenticate_metadata(m).has_value(); }},
};

const CaptorKindChecks* checks_of(std::uint32_t entity_type) {
  for (const CaptorKindChecks& checks : KIND_CHECKS) {
    if (CAPTOR_KIND_TYPES[static_cast<std::size_t>(checks.kind)] == entity_type) return &checks;
  }
  return nullptr;
}

std::unexpected<CaptureBlock> refused(std::string_view reason) { return std::unexpected(CaptureBlock{reason, false}); }

}  // namespace

std::expected<NativeCaptorProfile, CaptureBlock> authenticate(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* captor = manager.find_entity(id);
  if (captor == nullptr) return refused(CAPTURE_ALLOCATION_UNAVAILABLE);
  const CaptorKindChecks* checks = checks_of(captor->entity_type);
  if (checks == nullptr || !checks->allocation(manager, id)) return refused(CAPTURE_NATIVE_ALLOCATION);
  if (captor->entity_type >= manager.type_metadata.size() || !checks->metadata(manager.type_metadata[captor->entity_type])) {
    return refused(CAPTURE_NATIVE_METADATA);
  }
  return checks->kind;
}

}  // namespace qel_game::native_actor_capture
