#pragma once

// A loaded overlay that holds models written with the models writer, tagged as
// the system overlay whose global model numbers a test wants (system overlay 2
// numbers its models from 0, overlay 3 from 13, ...). Header only.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/data/level.hpp"
#include "testkit/models_writer.hpp"

namespace testkit {

inline qel_game::level::LevelState model_overlay(std::uint32_t system_id, std::vector<ModelSpec> models) {
  qel_game::level::LevelState overlay;
  overlay.name = "models";
  overlay.system_id = system_id;
  const auto section = ModelsWriter().block(std::move(models)).section();
  auto parsed = qel_formats::models::parse_models(section.header, section.payload);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  if (parsed) overlay.models = std::move(*parsed);
  return overlay;
}

}  // namespace testkit
