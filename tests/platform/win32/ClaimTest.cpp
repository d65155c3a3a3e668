// The instance claim on named mutexes: the three outcomes in one process, and the numbers that
// real processes get (each helper claims exactly as the program's start-up does).
#include "ChildProcess.h"

#include "platform/win32/Win32Names.h"

#include <gtest/gtest.h>

#include <string>

#include "app/CTarnUpdatorApp.h"
#include "platform/win32/Win32NamedClaim.h"

namespace {

std::string UniqueName(const char* szCase) {
  return "updater-claim-test-" + std::to_string(::GetCurrentProcessId()) + "-" + szCase;
}

TEST(Win32NamedClaim, TellsCreatedHeldAndImpossibleApart) {
  CWin32NamedClaim claim;
  const std::string name = UniqueName("mutex");
  const std::string eventName = UniqueName("event");
  HANDLE hEvent = ::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(hEvent, nullptr);
  const struct {
    const std::string& name;
    NamedClaim::Outcome expected;
  } cases[] = {
      {name, NamedClaim::CLAIM_CREATED},
      {name, NamedClaim::CLAIM_HELD},  // already exists (held by this very process)
      {eventName, NamedClaim::CLAIM_FAILED},
  };
  for (const auto& c : cases) EXPECT_EQ(claim.Claim(c.name), c.expected) << c.name;
  ::CloseHandle(hEvent);
}

// The claim tests need a system where no copy holds a number (no copy left running by an
// earlier test).
bool NoInstanceNameExists(DWORD nTimeoutMs) {
  const DWORD nStart = ::GetTickCount();
  for (;;) {
    bool bAny = false;
    for (int n = 1; n <= MAX_INSTANCES && !bAny; ++n) {
      HANDLE h = ::OpenMutexA(SYNCHRONIZE, FALSE, InstanceName(n).c_str());
      if (h != nullptr) {
        ::CloseHandle(h);
        bAny = true;
      }
    }
    if (!bAny) return true;
    if (::GetTickCount() - nStart > nTimeoutMs) return false;
    ::Sleep(50);
  }
}

class Win32InstanceClaim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(NoInstanceNameExists(20000)) << "another copy still holds a number"; }
};

// A helper process that claims a number and holds it until told to end or killed.
class Copy {
 public:
  Copy() : m_process(L"\"" + ExeFolder() + L"win32_claim_helper.exe\"") {}
  int Number() {
    if (!m_process.Started()) return -1;
    const std::string line = m_process.ReadLine();
    return line.empty() ? -1 : std::stoi(line);
  }
  CChildProcess& Process() { return m_process; }

 private:
  CChildProcess m_process;
};

TEST_F(Win32InstanceClaim, CopiesTakeTheLowestFreeNumberAndAnEndedCopyFreesIt) {
  // One after the other: each copy has claimed before the next one starts.
  Copy first;
  ASSERT_EQ(first.Number(), 1);
  Copy second;
  ASSERT_EQ(second.Number(), 2);
  Copy third;
  ASSERT_EQ(third.Number(), 3);

  // Killed: the system releases its mutex with the process.
  second.Process().Kill();
  Copy fourth;
  EXPECT_EQ(fourth.Number(), 2);

  // Ended normally.
  first.Process().CloseInput();
  EXPECT_EQ(first.Process().Wait(20000), 0u);
  Copy fifth;
  EXPECT_EQ(fifth.Number(), 1);
}

TEST_F(Win32InstanceClaim, NameHeldByAnotherKindOfObjectIsSkipped) {
  HANDLE hEvent = ::CreateEventA(nullptr, TRUE, FALSE, InstanceName(1).c_str());
  ASSERT_NE(hEvent, nullptr);
  Copy copy;
  EXPECT_EQ(copy.Number(), 2);
  ::CloseHandle(hEvent);
}

TEST_F(Win32InstanceClaim, NoNumberWhenAllTwentyAreHeld) {
  CWin32NamedClaim claim;
  for (int n = 1; n <= MAX_INSTANCES; ++n) ASSERT_EQ(claim.Claim(InstanceName(n)), NamedClaim::CLAIM_CREATED) << n;
  Copy copy;
  EXPECT_EQ(copy.Number(), 0);
}

}  // namespace
