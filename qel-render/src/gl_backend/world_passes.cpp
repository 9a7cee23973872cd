// The world passes of the OpenGL backend: model bodies, billboards and world
// sprites each have their own drawing module. Until those modules are part of
// the build, these passes draw nothing, so that a frame still shows its 2-D
// layers.

#include "qel_render/gl_backend/gl_renderer.hpp"

namespace qel_render::gl_backend {

void GlRenderer::draw_model_body(const ModelBodySubmission&) {}

void GlRenderer::draw_model_billboards(const ModelBillboardSubmission&) {}

void GlRenderer::draw_world_sprites(std::span<const WorldSprite>) {}

}  // namespace qel_render::gl_backend
