#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "res/Resource.h"
#include "res/Strings.h"
#include "tools/robot/RobotSteps.h"

namespace {

std::string StepFile(const std::string& name, const std::string& body) {
  const std::string path = testing::TempDir() + "robot-steps-" + name + ".txt";
  std::ofstream(path) << body;
  return path;
}

}  // namespace

// Controls are named in step files; the robots get the numbers the window uses, and the texts
// that stand for the program's own are resolved.
TEST(RobotSteps, ControlsByNameReachTheRobotsAsTheirNumbers) {
  const std::string path = StepFile("named",
                                    "# a comment\n"
                                    "wait-text device | $DEVICE_FOUND_TEXT\n"
                                    "click version-check\n"
                                    "wait-enabled execute\n"
                                    "wait-disabled rescan\n"
                                    "print status\n"
                                    "click exit\n");
  std::vector<RobotStep> steps;
  std::string why;
  ASSERT_TRUE(ReadRobotSteps(path, steps, &why)) << why;
  ASSERT_EQ(steps.size(), 6u);
  const int expected[] = {IDC_DEVICE, IDC_VERSIONCHECK, IDOK, IDC_RESCAN, IDC_STATUS, IDCANCEL};
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].arg, std::to_string(expected[i])) << i;
  EXPECT_EQ(steps[0].text, NormaliseLineEnds(DEVICE_FOUND_TEXT));
  EXPECT_EQ(steps[0].nLine, 2);
}

// A raw number or a name the window has not is refused with its line, before the robot starts:
// a step that waited on the wrong control would only run out of time.
TEST(RobotSteps, AControlThatIsNotNamedIsRefused) {
  for (const char* szLine : {"click 1007", "wait-text stauts | x", "print"}) {
    SCOPED_TRACE(szLine);
    std::vector<RobotStep> steps;
    std::string why;
    EXPECT_FALSE(ReadRobotSteps(StepFile("refused", std::string("timeout 60\n") + szLine + "\n"), steps, &why));
    EXPECT_NE(why.find(":2:"), std::string::npos) << why;
  }
}
