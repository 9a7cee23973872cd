#pragma once

// Small solids written as drawing programs, for the sample installation and
// for tests that want a believable model: a cube, a pyramid and a craft-like
// wedge. Each uses mirrored slots for its symmetric half.

#include "testkit/models_writer.hpp"

namespace testkit {

ModelSpec cube_model();
ModelSpec pyramid_model();
ModelSpec wedge_model();

// Section 8 holding the three, in that order.
SectionBytes sample_model_section();

}  // namespace testkit
