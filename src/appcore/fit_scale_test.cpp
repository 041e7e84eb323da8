#include "appcore/fit_scale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tavix::appcore {
namespace {

TEST(FitScale, Table) {
  struct {
    int64_t w, h;
    const char* want;
  } cases[] = {
      {1440, 900, "1"},     {1512, 982, "1"},     {1920, 1080, "1"},    {1398, 812, "1"},
      {1397, 812, "0.959"}, {1280, 800, "0.879"}, {1024, 768, "0.703"}, {800, 600, "0.549"},
      {640, 480, "0.500"},  {0, 900, "1"},        {900, -1, "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeFitScale(c.w, c.h), c.want) << c.w << "x" << c.h;
  }
  EXPECT_EQ(fitScaleFor({}), "1");  // no display size
  EXPECT_EQ(fitScaleFor({1280, 800, true}), "0.879");
}

TEST(FitScale, UserValueOfTheVariableWins) {
  const char* var = "TAVIX_TEST_SCALE_VAR";
  int asked = 0;
  std::string fitted = "1";
  auto fit = [&] {
    ++asked;
    return fitted;
  };

  ::unsetenv(var);
  displayScale got = applyScaleVar(var, fit);
  EXPECT_EQ(got.scale, 1);
  EXPECT_EQ(got.kit, 1);
  EXPECT_STREQ(::getenv(var), "1");

  ::setenv(var, "1.5", 1);
  got = applyScaleVar(var, fit);
  EXPECT_EQ(got.scale, 1.5);
  EXPECT_EQ(got.kit, 1);
  EXPECT_STREQ(::getenv(var), "1.5");
  EXPECT_EQ(asked, 1);
  ::unsetenv(var);
}

// The toolkit draws widgets at full size below a device pixel ratio of 1 while their room
// shrinks, so any scale under 1, fitted or the user's, becomes the kit's and the toolkit gets 1.
TEST(FitScale, AScaleUnderOneIsTheKitsShare) {
  const char* var = "TAVIX_TEST_SCALE_VAR";
  struct {
    const char* set;     // the variable before start-up; nullptr: unset
    const char* fitted;  // what fitting the display gives
    double scale, kit;
    const char* after;  // the variable afterwards
  } cases[] = {
      {nullptr, "0.879", 0.879, 0.879, "1"}, {"", "0.500", 0.5, 0.5, "1"},  // empty counts as unset
      {"0.9", "1", 0.9, 0.9, "1"},    // the user's own scale under 1
      {" 2 ", "0.879", 2, 1, " 2 "},  // the user's scale of 1 or more is the toolkit's
      {"big", "0.879", 1, 1, "big"},  // not a number: left to the toolkit, 1 for the kit
      {"-1", "0.879", 1, 1, "-1"},           {"0.9x", "0.879", 1, 1, "0.9x"},
  };
  for (const auto& c : cases) {
    if (c.set == nullptr) {
      ::unsetenv(var);
    } else {
      ::setenv(var, c.set, 1);
    }
    const displayScale got = applyScaleVar(var, [&] { return std::string(c.fitted); });
    EXPECT_DOUBLE_EQ(got.scale, c.scale) << (c.set ? c.set : "unset");
    EXPECT_DOUBLE_EQ(got.kit, c.kit) << (c.set ? c.set : "unset");
    EXPECT_STREQ(::getenv(var), c.after) << (c.set ? c.set : "unset");
  }
  ::unsetenv(var);
}

}  // namespace
}  // namespace tavix::appcore
