#include "testkit/sample_models.hpp"

#include "testkit/collision_program_writer.hpp"
#include "testkit/model_program_writer.hpp"

namespace testkit {

namespace {

constexpr std::uint16_t mirror(unsigned index) { return slot_id(index, true); }

}  // namespace

// Slots 0-3 are the corners of the right face (x = +40); their mirrors the left face.
// It collides as the solid of its six faces inside a bounding sphere.
ModelSpec cube_model() {
  using namespace slots;
  const std::vector<qel_formats::models::VertexSlot> table = {
      point(40, -40, -40), point(40, 40, -40), point(40, 40, 40), point(40, -40, 40), axis_point(0, 0, 0)};
  const std::vector<qel_formats::models::ModelPlane> planes = {
      plane(slot_id(0), 1, 0, 0),   // right (left in the mirror)
      plane(slot_id(0), 0, 0, -1),  // front
      plane(slot_id(2), 0, 0, 1),   // back
      plane(slot_id(1), 0, 1, 0),   // top
      plane(slot_id(0), 0, -1, 0),  // bottom
  };
  ModelProgramWriter p;
  p.quad(1, plane_ref(0), {slot_id(0), slot_id(1), slot_id(2), slot_id(3)}, FaceOptions().mirrored())
      .quad(2, plane_ref(1), {slot_id(0), mirror(0), mirror(1), slot_id(1)})
      .quad(3, plane_ref(2), {slot_id(3), slot_id(2), mirror(2), mirror(3)})
      .quad(4, plane_ref(3), {slot_id(1), mirror(1), mirror(2), slot_id(2)})
      .quad(5, plane_ref(4), {slot_id(0), slot_id(3), mirror(3), mirror(0)})
      .end();
  ModelSpec cube = model_spec(table, planes, p.words(), "cube");
  // Each plane's points run counter-clockwise seen from outside.
  cube.collision_program = CollisionProgramWriter()
                               .sphere(70, slot_id(4))
                               .skip_unless_hit("out")
                               .begin_all("out")
                               .plane(slot_id(0), slot_id(1), slot_id(3))  // right
                               .plane(mirror(0), mirror(3), mirror(1))     // left
                               .plane(slot_id(1), mirror(1), slot_id(2))   // top
                               .plane(slot_id(0), slot_id(3), mirror(0))   // bottom
                               .plane(slot_id(0), mirror(0), slot_id(1))   // front
                               .plane(slot_id(3), slot_id(2), mirror(3))   // back
                               .end_all()
                               .label("out")
                               .end()
                               .bytes();
  cube.collision_radius = 70;
  return cube;
}

// A square base of side 80 and an apex 60 above its centre. It collides as
// two spheres, a broad one low and a small one at the apex.
ModelSpec pyramid_model() {
  using namespace slots;
  const std::vector<qel_formats::models::VertexSlot> table = {point(40, 0, -40), point(40, 0, 40), axis_point(0, 60, 0),
                                                              axis_point(0, 20, 0)};
  const std::vector<qel_formats::models::ModelPlane> planes = {
      plane(slot_id(0), 3, 2, 0),   // right side (left in the mirror)
      plane(slot_id(0), 0, 2, -3),  // front
      plane(slot_id(1), 0, 2, 3),   // back
      plane(slot_id(0), 0, -1, 0),  // base
  };
  ModelProgramWriter p;
  p.group_farthest({slot_id(2), slot_id(0), mirror(1)})
      .triangle(6, plane_ref(0), {slot_id(0), slot_id(2), slot_id(1)}, FaceOptions().mirrored())
      .triangle(7, plane_ref(1), {slot_id(0), mirror(0), slot_id(2)})
      .triangle(8, plane_ref(2), {slot_id(1), slot_id(2), mirror(1)})
      .quad(9, plane_ref(3), {slot_id(0), slot_id(1), mirror(1), mirror(0)})
      .end_group()
      .end();
  ModelSpec pyramid = model_spec(table, planes, p.words(), "pyramid");
  pyramid.collision_program = CollisionProgramWriter().sphere(45, slot_id(3)).sphere(15, slot_id(2)).end().bytes();
  pyramid.collision_radius = 60;
  return pyramid;
}

// A flat hull with a ridge, a cockpit mast and an engine glow at the stern.
// It collides as spheres at the nose, the stern and the two engines, which
// are also where its staged effects go.
ModelSpec wedge_model() {
  using namespace slots;
  const std::vector<qel_formats::models::VertexSlot> table = {
      axis_point(0, 0, -60),               // 0: nose
      point(30, 0, 30),                    // 1: stern corner
      axis_point(0, 20, 30),               // 2: top of the stern
      midpoint(slot_id(1), mirror(1)),     // 3: middle of the stern's bottom edge
      lerp(slot_id(0), slot_id(2), 0x48),  // 4: an eighth of the way up the ridge (8 x 1024 / 65536)
      point(8, 12, 34),                    // 5: engine
  };
  const std::vector<qel_formats::models::ModelPlane> planes = {
      plane(slot_id(0), 4, 6, -1),  // upper side (the other side in the mirror)
      plane(slot_id(0), 0, -1, 0),  // belly
      plane(slot_id(1), 0, 0, 1),   // stern
  };
  ModelProgramWriter p;
  p.group_nearest({slot_id(0), slot_id(2)})
      .triangle(10, plane_ref(0), {slot_id(0), slot_id(1), slot_id(2)}, FaceOptions().mirrored())
      .triangle(11, plane_ref(1), {slot_id(0), mirror(1), slot_id(1)})
      .triangle(12, plane_ref(2), {slot_id(1), mirror(1), slot_id(2)})
      .end_group()
      .line_edge(15, slot_id(4), slot_id(2))
      .sprite_billboard(slot_id(5), 1, 12, 0)
      .sprite_billboard(mirror(5), 1, 12, 0)
      .group_at_slot(slot_id(3))
      .colour_billboard(slot_id(3), 14, 6, 0)
      .end_group()
      .end();
  ModelSpec wedge = model_spec(table, planes, p.words(), "wedge");
  wedge.collision_program = CollisionProgramWriter()
                                .sphere(20, slot_id(0))
                                .sphere(25, slot_id(3))
                                .sphere(12, slot_id(5))
                                .sphere(12, mirror(5))
                                .end()
                                .bytes();
  wedge.collision_radius = 70;
  return wedge;
}

SectionBytes sample_model_section() {
  return ModelsWriter().block({cube_model(), pyramid_model(), wedge_model()}).section();
}

}  // namespace testkit
