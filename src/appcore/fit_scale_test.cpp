#include "appcore/fit_scale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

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

// The program may start several times in one process (the end-to-end tests do): each start
// decides its scale as the first did, never taking an earlier start's write for the user's value.
TEST(FitScale, EachStartInOneProcessDecidesAfresh) {
  struct {
    const char* set;                  // the variable before the process started; nullptr: unset
    std::vector<std::string> fitted;  // the display's fit at each start
    std::vector<double> kit;          // the kit's share each start must get
  } cases[] = {
      {nullptr, {"0.879", "0.879", "0.879"}, {0.879, 0.879, 0.879}},  // a small screen
      {nullptr, {"0.879", "1", "0.703"}, {0.879, 1, 0.703}},          // another screen each time
      {"0.75", {"1", "0.879", "1"}, {0.75, 0.75, 0.75}},              // the user's scale under 1
      {"1", {"0.879", "0.879"}, {1, 1}},                              // the user's own 1
  };
  int process = 0;
  for (const auto& c : cases) {
    // A variable of its own for each case: each case is a process of its own.
    const std::string varName = "TAVIX_TEST_SCALE_VAR_" + std::to_string(++process);
    const char* var = varName.c_str();
    const std::string name = c.set ? c.set : "unset";
    if (c.set == nullptr) {
      ::unsetenv(var);
    } else {
      ::setenv(var, c.set, 1);
    }
    for (size_t i = 0; i < c.fitted.size(); ++i) {
      const displayScale got = applyScaleVar(var, [&] { return c.fitted[i]; });
      EXPECT_DOUBLE_EQ(got.kit, c.kit[i]) << name << ", start " << i + 1;
      EXPECT_STREQ(::getenv(var), "1") << name << ", start " << i + 1;
    }
    // A value set between starts (by whoever set it) is a user's value, and so is its absence.
    ::setenv(var, "1.5", 1);
    EXPECT_DOUBLE_EQ(applyScaleVar(var, [] { return std::string("0.879"); }).scale, 1.5) << name;
    ::unsetenv(var);
    EXPECT_DOUBLE_EQ(applyScaleVar(var, [] { return std::string("0.879"); }).kit, 0.879) << name;
    ::unsetenv(var);
  }
}

}  // namespace
}  // namespace tavix::appcore
