// The application's start-up across real processes with the per-user claim: 20 copies take the
// numbers 1 to 20, the 21st shows the refusal and ends without a window, a killed copy's number is
// taken again by the next copy, and another user's copies neither block nor take our numbers. The
// copies claim in the test's own scope, so a copy of the program that runs for the same user
// meanwhile changes nothing here.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/CTarnUpdatorApp.h"
#include "platform/posix/EmbeddedImageStore.h"
#include "platform/posix/SocketClaim.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "res/Strings.h"
#include "tests/platform/claim/ForkedChild.h"
#include "tests/platform/claim/TestScope.h"

namespace {

constexpr uid_t UID_NOBODY = 65534;

// A host that reports what the start-up does instead of drawing: "window <n>" when the main
// window would run (and then it stays open until the child is released), or the box's text.
class CReportingHost final : public DialogHost {
 public:
  CReportingHost(const std::function<void(const std::string&)>& report, const CTarnUpdatorApp*& pApp)
      : m_report(report), m_pApp(pApp) {}
  int DoModal(int /*nTemplateId*/, DialogHandler& /*handler*/) override {
    m_report("window " + std::to_string(m_pApp->GetInstanceNumber()));
    ::pause();  // the window is open until the test ends this copy
    return IDCANCEL;
  }
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override {
    m_report("box " + caption + "|" + text + "|" + std::to_string(nType & MB_ICONMASK));
    return IDOK;
  }

 private:
  std::function<void(const std::string&)> m_report;
  const CTarnUpdatorApp*& m_pApp;
};

// One copy of the program, as far as its start-up goes, claiming in scope (default: the test's).
std::unique_ptr<CForkedChild> StartCopy(std::optional<uid_t> nRunAs = std::nullopt,
                                        const std::string& scope = TestClaimScope()) {
  return std::make_unique<CForkedChild>(
      [scope](const auto& report) {
        CSocketClaim claim(scope, ::geteuid());
        const CTarnUpdatorApp* pApp = nullptr;
        CReportingHost host(report, pApp);
        CVirtualMidiBus midi;
        CEmbeddedImageStore images;
        CTarnUpdatorApp app(claim, host, midi, images);
        pApp = &app;
        app.InitInstance();
        report("ended");
      },
      nRunAs);
}

class AppInstances : public ::testing::Test {
 protected:
  std::vector<std::unique_ptr<CForkedChild>> StartTwenty() {
    std::vector<std::unique_ptr<CForkedChild>> copies;
    for (int n = 1; n <= MAX_INSTANCES; ++n) {
      copies.push_back(StartCopy());
      EXPECT_EQ(copies.back()->ReadLine(), "window " + std::to_string(n));
    }
    return copies;
  }
};

TEST_F(AppInstances, TwentyCopiesTakeOneToTwentyAndTheTwentyFirstIsRefused) {
  auto copies = StartTwenty();
  auto extra = StartCopy();
  EXPECT_EQ(extra->ReadLine(), "box " + std::string(REFUSAL_CAPTION) +
                                   "|It is forbidden to launch more than 20 instance of this application.|" +
                                   std::to_string(MB_ICONWARNING));
  EXPECT_EQ(extra->ReadLine(), "ended");  // no window
  extra->Release();
  // The twenty are undisturbed: none of them has ended or said anything more.
  for (auto& copy : copies) EXPECT_EQ(copy->ReadLine(std::chrono::milliseconds(0)), "");
}

TEST_F(AppInstances, AKilledCopyFreesItsNumber) {
  std::vector<std::unique_ptr<CForkedChild>> copies;
  for (int n = 1; n <= 3; ++n) {
    copies.push_back(StartCopy());
    ASSERT_EQ(copies.back()->ReadLine(), "window " + std::to_string(n));
  }
  copies[1]->Kill();
  auto next = StartCopy();
  EXPECT_EQ(next->ReadLine(), "window 2");
  auto after = StartCopy();
  EXPECT_EQ(after->ReadLine(), "window 4");
}

// A copy of the program itself (its own scope) holds number 1 for this user: the test's copies
// still take 1, 2, ... in their scope, and the program's copy keeps its number.
TEST_F(AppInstances, ACopyOfTheProgramRunningMeanwhileChangesNothing) {
  auto program = StartCopy(std::nullopt, PROGRAM_CLAIM_SCOPE);
  const std::string programFirst = program->ReadLine();
  ASSERT_TRUE(programFirst.rfind("window ", 0) == 0) << programFirst;
  auto first = StartCopy();
  EXPECT_EQ(first->ReadLine(), "window 1");
  auto second = StartCopy();
  EXPECT_EQ(second->ReadLine(), "window 2");
  EXPECT_EQ(program->ReadLine(std::chrono::milliseconds(0)), "");  // still running, undisturbed
}

TEST_F(AppInstances, AnotherUsersCopiesDoNotInterfere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a copy as another user";
  auto theirs = StartCopy(UID_NOBODY);
  ASSERT_EQ(theirs->ReadLine(), "window 1");
  auto copies = StartTwenty();  // ours still get 1..20
  auto theirSecond = StartCopy(UID_NOBODY);
  EXPECT_EQ(theirSecond->ReadLine(), "window 2");  // and theirs go on from their own numbers
}

}  // namespace
