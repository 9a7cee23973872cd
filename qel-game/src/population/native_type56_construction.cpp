/*
 * Sends a type-56 request through the shared split-child birth and turns that path's refusals into
 * type-56 blocks. The traits of the type are filled in here and the rest of the request is passed
 * on as it came. Adoption is left to the caller, so a returned id names a child that is already in
 * the store.
 */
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
  // Reached by Family, whose text is returned without quotes: a detail of Graph prints as Graph,
  // whereas Runtime wraps its message.
  return block.detail;
}

std::expected<std::uint32_t, Type56Block> birth_native_type56(EntityManager& manager, const SplitChildRequest& request,
                                                              const resource_cache::ResourceCache& cache,
                                                              world_fx::WorldFx& world_fx, std::uint32_t tick,
                                                              LevelFamilyServices& families) {
  using Kind = Type56Block::Kind;
  if (request.child_type != TYPE56) return std::unexpected(Type56Block{Kind::Identity, {}});
  // No particular model is demanded of this type, but the child does take a steering slot.
  const split_child::SplitChildKind kind{.family = PlayBirthFamily::Type56,
                                         .member = 0,
                                         .model = std::nullopt,
                                         .constant_state = TYPE56_STATE,
                                         .takes_steering_slot = true};
  auto appended = split_child::birth_split_child(manager, request, kind, cache, world_fx, tick, families);
  if (appended) return *appended;
  using R = split_child::SplitRefusal::Kind;
  switch (appended.error().kind) {
    case R::Identity: return std::unexpected(Type56Block{Kind::Identity, {}});
    case R::Metadata:
    // Type56Block has no kind for a missing model, so that refusal is folded into Metadata.
    case R::Model: return std::unexpected(Type56Block{Kind::Metadata, {}});
    case R::Allocation: return std::unexpected(Type56Block{Kind::Allocation, {}});
    case R::Constructor: return std::unexpected(Type56Block{Kind::Constructor, {}});
    case R::Runtime: return std::unexpected(Type56Block{Kind::Runtime, std::move(appended.error().detail)});
    case R::Family: break;
  }
  // The family's text is moved along unchanged, so a caller can still read which check refused.
  return std::unexpected(Type56Block{Kind::Family, std::move(appended.error().detail)});
}

}  // namespace qel_game::entity::native_type56_construction
