#include "qel_game/population/native_type56_construction.hpp"

#include "qel_core/debug_form.hpp"

namespace qel_game::entity::native_type56_construction {

std::string debug_text(const Type56Block& block) {
  using Kind = Type56Block::Kind;
  switch (block.kind) {
    case Kind::Identity: return "Identity";
    case Kind::Metadata: return "Metadata";
    case Kind::Allocation: return "Allocation";
    case Kind::Constructor: return "Constructor";
    case Kind::Runtime: return "Runtime(" + qel_core::debug_quoted(block.detail) + ")";
    case Kind::Family: break;
  }
  return block.detail;
}

std::expected<NativeGroundActorOwner<Type56Profile>, Type56Block> construct_native_type56(
    EntityManager& manager, const SplitChildRequest& request, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families) {
  using Kind = Type56Block::Kind;
  if (request.child_type != TYPE56) return std::unexpected(Type56Block{Kind::Identity, {}});
  const split_child::SplitChildKind kind{.family = PlayBirthFamily::Type56,
                                         .member = 0,
                                         .model = std::nullopt,
                                         .constant_state = TYPE56_STATE,
                                         .takes_steering_slot = true};
  auto owner = split_child::construct_split_child(manager, request, kind, cache, world_fx, tick, families);
  if (!owner) {
    using R = split_child::SplitRefusal::Kind;
    switch (owner.error().kind) {
      case R::Identity: return std::unexpected(Type56Block{Kind::Identity, {}});
      case R::Metadata:
      case R::Model: return std::unexpected(Type56Block{Kind::Metadata, {}});
      case R::Allocation: return std::unexpected(Type56Block{Kind::Allocation, {}});
      case R::Constructor: return std::unexpected(Type56Block{Kind::Constructor, {}});
      case R::Runtime: return std::unexpected(Type56Block{Kind::Runtime, std::move(owner.error().detail)});
      case R::Family: return std::unexpected(Type56Block{Kind::Family, std::move(owner.error().detail)});
    }
  }
  NativeGroundActorOwner<Type56Profile> record;
  record.frame_token = owner->frame_token;
  record.entity_id = owner->entity_id;
  return record;
}

}  // namespace qel_game::entity::native_type56_construction
