// qv interrupted: SIGINT, SIGTERM and SIGHUP in the middle of a run remove
// every staged output and leave older files as they were, and the process
// ends by that signal.
#include <signal.h>

#include "tests/qv/qv_fixture.h"
#include "tests/support/child_process.h"

namespace qv::test {
namespace {

struct InterruptCase {
  const char* label;
  int signal;
  std::vector<std::string> args;
};

class Interrupted : public QvFixture, public ::testing::WithParamInterface<InterruptCase> {
 protected:
  // Starts qv, waits until a staged output exists, sends the signal; the
  // signal that ended qv, or minus its exit code.
  int RunAndInterrupt(const std::vector<std::string>& args, int signal) {
    ChildProcess child(QvProgram(), args, Dir());
    EXPECT_TRUE(child.WaitUntil([this] { return Staging(); }, true)) << "no staged output appeared";
    child.Signal(signal);
    const Ending ending = child.Wait();
    return ending.bySignal ? ending.value : -ending.value;
  }
  bool Staging() const {
    for (const std::string& name : Entries()) {
      if (name.find(".qv-partial") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_P(Interrupted, RemovesStagedOutputsKeepsOlderFiles) {
  const InterruptCase& c = GetParam();
  for (int i = 0; i < 4; ++i) Put("BIG" + std::to_string(i) + ".TXT", Words(12u << 20, static_cast<std::uint32_t>(i)));
  Put("BIG0.QVP", "an older archive");
  Put("archives/BIG1.QVP", Words(5000, 1));
  ASSERT_EQ(Qv({"-q", "-o", "archives/BIG0.QVP", "BIG0.TXT"}).exitCode, 0);
  Put("archives/BIG0.TXT", "an older restored file");
  const std::vector<std::string> before = Entries();
  const std::string olderArchive = Get("BIG0.QVP");
  EXPECT_EQ(RunAndInterrupt(c.args, c.signal), c.signal);
  EXPECT_EQ(Entries(), before);  // nothing staged left, nothing new
  EXPECT_EQ(Get("BIG0.QVP"), olderArchive);
  EXPECT_EQ(Get("archives/BIG0.TXT"), "an older restored file");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(InterruptCase{"compress_int", SIGINT, {"-f", "BIG0.TXT"}},
                                           InterruptCase{
                                               "compress_term_threads",
                                               SIGTERM,
                                               {"-f", "-T", "4", "BIG0.TXT", "BIG1.TXT", "BIG2.TXT", "BIG3.TXT"}},
                                           InterruptCase{"restore_hup", SIGHUP, {"-df", "archives/BIG0.QVP"}}),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace qv::test
