// The per-user instance claim across real processes: one holder per name and user, freed however
// the holder ends (killed, or replaced by exec), another user neither blocking nor faking our
// claims, and the outcome "can't be made" when no socket can be had.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "platform/posix/SocketClaim.h"
#include "tests/platform/claim/ForkedChild.h"
#include "tests/platform/claim/TestScope.h"

namespace {

constexpr uid_t UID_NOBODY = 65534;

// A unique name per test process, so parallel test processes never meet.
std::string TestName(const char* szCase) {
  return std::string("claim-test ") + szCase + " " + std::to_string(::getpid());
}

const char* OutcomeText(NamedClaim::Outcome outcome) {
  switch (outcome) {
    case NamedClaim::CLAIM_CREATED:
      return "created";
    case NamedClaim::CLAIM_HELD:
      return "held";
    default:
      return "failed";
  }
}

// A claim in the tests' own scope for user nUid (default: this process's).
CSocketClaim TestClaim(const std::string& scope, std::optional<uid_t> nUid = std::nullopt) {
  return CSocketClaim(scope, nUid ? *nUid : ::geteuid());
}

// A child that claims name (in the scope of nScopeUid, default its own) and holds it.
std::unique_ptr<CForkedChild> Claimer(const std::string& name, std::optional<uid_t> nRunAs = std::nullopt,
                                      std::optional<uid_t> nScopeUid = std::nullopt) {
  return std::make_unique<CForkedChild>(
      [name, nScopeUid, scope = TestClaimScope()](const auto& report) {
        CSocketClaim claim = TestClaim(scope, nScopeUid);
        report(OutcomeText(claim.Claim(name)));
      },
      nRunAs);
}

void RequireRoot() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
}

TEST(SocketClaim, OneHolderPerNameUntilItIsKilled) {
  const std::string name = TestName("kill");
  auto first = Claimer(name);
  ASSERT_EQ(first->ReadLine(), "created");
  auto second = Claimer(name);
  EXPECT_EQ(second->ReadLine(), "held");
  auto other = Claimer(name + " other");
  EXPECT_EQ(other->ReadLine(), "created");
  first->Kill();
  auto third = Claimer(name);
  EXPECT_EQ(third->ReadLine(), "created");
}

TEST(SocketClaim, NormalEndFreesTheName) {
  const std::string name = TestName("end");
  auto first = Claimer(name);
  ASSERT_EQ(first->ReadLine(), "created");
  first->Release();
  EXPECT_EQ(Claimer(name)->ReadLine(), "created");
}

TEST(SocketClaim, AProgramStartedByTheHolderDoesNotKeepTheClaim) {
  const std::string name = TestName("exec");
  CForkedChild holder([name, scope = TestClaimScope()](const auto& report) {
    CSocketClaim claim = TestClaim(scope);
    report(OutcomeText(claim.Claim(name)));
    // The same process becomes another program: the claim must not live on in it.
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    report("exec failed");
  });
  ASSERT_EQ(holder.ReadLine(), "created");
  EXPECT_EQ(holder.ReadLine(), "");  // the report pipe closed on exec
  // The kernel closes the descriptors one by one during the exec: the pipe may go first. The
  // holder lives on (sleeping) far longer than this, so the name must come free while it does.
  std::string outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((outcome = Claimer(name)->ReadLine()) != "created" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(outcome, "created");
}

TEST(SocketClaim, SameProcessSeesItsOwnClaimAsHeld) {
  const std::string name = TestName("self");
  CSocketClaim claim = TestClaim(TestClaimScope());
  EXPECT_EQ(claim.Claim(name), NamedClaim::CLAIM_CREATED);
  EXPECT_EQ(claim.Claim(name), NamedClaim::CLAIM_HELD);
}

TEST(SocketClaim, AddressCarriesTheScopeAndTheUser) {
  const CSocketClaim mine(1000);
  const CSocketClaim theirs(1001);
  EXPECT_NE(mine.AddressOf("x"), theirs.AddressOf("x"));
  EXPECT_NE(mine.AddressOf("x").find("1000"), std::string::npos);
  EXPECT_EQ(mine.AddressOf("x").rfind(PROGRAM_CLAIM_SCOPE, 0), 0u);  // the program's own scope
  EXPECT_NE(CSocketClaim(TestClaimScope(), 1000).AddressOf("x"), mine.AddressOf("x"));
}

TEST(SocketClaim, NameTooLongForAnAddressFails) {
  CSocketClaim claim = TestClaim(TestClaimScope());
  EXPECT_EQ(claim.Claim(std::string(200, 'n')), NamedClaim::CLAIM_FAILED);
}

TEST(SocketClaim, NoSocketToBeHadFails) {
  const std::string name = TestName("nofile");
  CForkedChild child([name, scope = TestClaimScope()](const auto& report) {
    CSocketClaim claim = TestClaim(scope);
    // Under the undefined-behaviour sanitizer the first check of an object's type needs a
    // descriptor of its own; do it while one can still be had.
    claim.AddressOf(name);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NOFILE, &none);  // no new descriptor can be opened
    report(OutcomeText(claim.Claim(name)));
  });
  EXPECT_EQ(child.ReadLine(), "failed");
  EXPECT_EQ(Claimer(name)->ReadLine(), "created");  // nothing was left behind
}

// Another user's copy claims the same instance name in its own scope: ours is not blocked, and
// theirs is not blocked by ours.
TEST(SocketClaim, AnotherUsersCopyDoesNotBlockOurs) {
  RequireRoot();
  const std::string name = TestName("user");
  auto theirs = Claimer(name, UID_NOBODY);
  ASSERT_EQ(theirs->ReadLine(), "created");
  auto ours = Claimer(name);
  EXPECT_EQ(ours->ReadLine(), "created");
  EXPECT_EQ(Claimer(name, UID_NOBODY)->ReadLine(), "held");
  EXPECT_EQ(Claimer(name)->ReadLine(), "held");
}

// Abstract names carry no permissions: another user can bind the very address of our scope. We
// must neither take that for a copy of ours (held) nor claim it: it is a name we can't have.
TEST(SocketClaim, SquatterInOurScopeIsNeitherHeldNorOurs) {
  RequireRoot();
  const std::string name = TestName("squat");
  auto squatter = Claimer(name, UID_NOBODY, ::geteuid());
  ASSERT_EQ(squatter->ReadLine(), "created");
  EXPECT_EQ(Claimer(name)->ReadLine(), "failed");
}

}  // namespace
