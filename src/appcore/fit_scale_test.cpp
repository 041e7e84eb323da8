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
  auto fit = [&] {
    ++asked;
    return std::string("0.879");
  };

  ::unsetenv(var);
  EXPECT_EQ(applyScaleVar(var, fit), "0.879");
  EXPECT_STREQ(::getenv(var), "0.879");

  ::setenv(var, "", 1);  // empty counts as unset
  EXPECT_EQ(applyScaleVar(var, fit), "0.879");

  ::setenv(var, "1.5", 1);
  EXPECT_EQ(applyScaleVar(var, fit), "1.5");
  EXPECT_STREQ(::getenv(var), "1.5");
  EXPECT_EQ(asked, 2);
  ::unsetenv(var);
}

}  // namespace
}  // namespace tavix::appcore
