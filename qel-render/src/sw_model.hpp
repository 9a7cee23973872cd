#pragma once

// Model submissions of the software backend turned into prepared nodes: the
// materials faces derive from their textures (a texture with extra blend flags
// becomes a material of its own, made once), and the preparation of a body's
// points, faces and edges and of a node's billboards.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qel_render/model_near.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/native_authority.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/software/model_primitives.hpp"
#include "qel_render/software/store.hpp"

namespace qel_render::sw_model {

using software::model::ModelScene;
using software::model::PreparedBillboards;
using software::model::PreparedNode;

// Material flags of a blend code (0 opaque, 1 additive, 2 translucent) and a
// kind byte (28 takes the second palette bank).
std::uint16_t material_flags(std::uint8_t blend, std::uint8_t kind);

// Materials made from a texture with added flag bits, one per (texture, flags).
class DerivedMaterials {
 public:
  // The material of `handle` with `flags` added: the handle itself for no
  // flags, else a copy made on first use; nothing when the handle holds no material.
  std::optional<std::uint32_t> face_material(software::MaterialStore& store, std::uint32_t handle, std::uint16_t flags);
  // Forgets what was made from `handle`, freeing the copies.
  void forget(std::uint32_t handle, software::MaterialStore& store);
  std::size_t size() const { return made_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> made_;  // handle << 16 | flags
};

class ModelMaterials {
 public:
  virtual std::optional<std::uint32_t> face_material(std::uint32_t handle, std::uint16_t flags) = 0;

 protected:
  ~ModelMaterials() = default;
};

// The backend's store and derived materials, as the preparation sees them.
class BackendMaterials final : public ModelMaterials {
 public:
  BackendMaterials(software::MaterialStore& store, DerivedMaterials& derived) : store_(store), derived_(derived) {}
  std::optional<std::uint32_t> face_material(std::uint32_t handle, std::uint16_t flags) override {
    return derived_.face_material(store_, handle, flags);
  }

 private:
  software::MaterialStore& store_;
  DerivedMaterials& derived_;
};

// Working lists of the preparation, kept from node to node.
struct PrepareScratch {
  model_near::ResolvedModelVertices resolved;
  model_near::AdmissionScratch admission;
  std::vector<model_near::ResolvedVertex> world;
  std::vector<std::uint8_t> admitted;
  std::vector<software::model::Midpoint> midpoints;
  software::model::MidpointScratch midpoint_scratch;
};

// The camera position model points are resolved from: the camera, or in a
// wrapping native scene the camera's periodic copy nearest the node.
camera::Vec3 resolution_origin(const ModelScene& scene, const camera::Vec3& node_position);

// Prepares a body into `out`; false when nothing of it is drawn (no points, or
// beyond the fog).
bool prepare_model_body(const ModelBodySubmission& body, const ModelScene& scene, ModelMaterials& materials,
                        PreparedNode& out, PrepareScratch& scratch);
// Prepares a node's billboards into `out`; false when there are none to draw.
bool prepare_billboards(const ModelBillboardSubmission& submission, const ModelScene& scene, ModelMaterials& materials,
                        PreparedBillboards& out, PrepareScratch& scratch);

}  // namespace qel_render::sw_model
