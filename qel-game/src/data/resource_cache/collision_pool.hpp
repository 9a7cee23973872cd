#pragma once

// The resource cache as the pool from which collision programs take the
// models they mount: by global model number, exactly as global_model answers.

#include <cstdint>

#include "qel_formats/models/collision_program.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::resource_cache {

class CacheCollisionModelPool final : public qel_formats::models::CollisionModelPool {
 public:
  explicit CacheCollisionModelPool(const ResourceCache& cache) : cache_(&cache) {}

  const qel_formats::models::ModelEntry* collision_model(std::uint64_t global_id) const override {
    return cache_->global_model(global_id);
  }

 private:
  const ResourceCache* cache_;
};

}  // namespace qel_game::resource_cache
