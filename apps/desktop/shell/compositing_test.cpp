#include "apps/desktop/shell/compositing.hpp"

#include <gtest/gtest.h>

namespace vexa_workbench::shell::compositing {
namespace {

TEST(CompositingRequest, ReadsTheThreeModesAndWarnsOnAnythingElse) {
  struct Case {
    const char* value;
    Mode mode;
    bool warns;
  };
  const Case cases[] = {
      {nullptr, Mode::Automatic, false}, {"", Mode::Automatic, false},
      {"auto", Mode::Automatic, false},  {"on", Mode::On, false},
      {"ON", Mode::On, false},           {"off", Mode::Off, false},
      {"Off", Mode::Off, false},         {"1", Mode::Automatic, true},
      {"never", Mode::Automatic, true},  {"off ", Mode::Automatic, true},
  };
  for (const Case& c : cases) {
    const Request r = requested(c.value);
    EXPECT_EQ(r.mode, c.mode) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(!r.warning.empty(), c.warns) << (c.value ? c.value : "(unset)");
  }
  EXPECT_NE(requested("never").warning.find("\"never\""), std::string::npos);
}

TEST(CompositingRenderer, TellsSoftwareRasterizersFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6700 XT (navi22, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce RTX 3070/PCIe/SSE2", false},
      {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(CompositingChoice, ForcedModesNeverProbeAndAutomaticFollowsTheRenderer) {
  int probes = 0;
  auto renderer = [&probes](std::optional<std::string> name) {
    return [&probes, name] {
      ++probes;
      return name;
    };
  };
  EXPECT_EQ(choose(Mode::On, renderer("llvmpipe")), Choice::Composite);
  EXPECT_EQ(choose(Mode::Off, renderer("NVIDIA GeForce")), Choice::DrawWithout);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(choose(Mode::Automatic, renderer("llvmpipe (LLVM 15.0.6, 256 bits)")),
            Choice::DrawWithout);
  EXPECT_EQ(choose(Mode::Automatic, renderer("Mesa Intel(R) UHD Graphics 620")), Choice::Default);
  // No OpenGL context at all: WebKit is left to find its own way.
  EXPECT_EQ(choose(Mode::Automatic, renderer(std::nullopt)), Choice::Default);
  EXPECT_EQ(probes, 3);
}

// The probe makes a real context on this machine's OpenGL (Mesa is installed by the setup
// script, so there is at least its software rasterizer) and tears it down so completely
// that the next one, WebKit's, can be made on the same display.
TEST(CompositingProbe, AnswersTheRendererAndLeavesEglUsable) {
  const auto first = probe_renderer();
  ASSERT_TRUE(first.has_value()) << "no OpenGL ES context could be made through EGL";
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(probe_renderer(), first);
}

}  // namespace
}  // namespace vexa_workbench::shell::compositing
