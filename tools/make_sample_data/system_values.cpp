#include "system_values.hpp"

#include "testkit/strings_writer.hpp"

namespace sample {

testkit::SectionBytes system3_values_section() {
  std::vector<std::uint32_t> values(18, 0);
  values[0] = 640;
  values[1] = 480;
  values[2] = kRadarShadeBase;
  values[3] = kRadarShadeGain;
  values[4] = kRadarCoveragePeak;
  values[5] = kRadarCoverageRadius;
  for (std::uint32_t i = 6; i < 18; ++i) values[i] = 16 * i;
  return testkit::fixup_section(values);
}

}  // namespace sample
