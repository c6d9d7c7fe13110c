// Planning a run: the archive a job decodes is the one the planner opened
// and named the output after, even when the path is replaced in between;
// and a run over more files than one batch plans keeps the limit of open
// files and decides output clashes across batches in argument order.
#include <fcntl.h>
#include <unistd.h>

#include "qv.h"
#include "qv/plan.h"
#include "tests/qv/qv_fixture.h"

namespace qv::test {
namespace {

// An archive of `text` storing `name`, made by the library.
std::string ArchiveOf(const std::string& name, const std::string& text) {
  const qv_archive_fields fields{name.c_str(), nullptr, QV_ATTR_ARCHIVE, 0};
  std::string archive(qv_archive_bound(text.size()), '\0');
  std::size_t size = 0;
  EXPECT_EQ(qv_archive_create(QV_V206, &fields, text.data(), text.size(), archive.data(), archive.size(), &size),
            QV_OK);
  archive.resize(size);
  return archive;
}

TEST_F(QvFixture, TheJobDecodesTheArchiveThePlannerOpened) {
  Put("A.QVP", ArchiveOf("FIRST.TXT", "the first archive's text"));
  const cli::ParsedCommandLine parsed = cli::ParseCommandLine({"qv", "-d", "-T1", At("A.QVP").string()});
  ASSERT_EQ(parsed.action, cli::ParsedCommandLine::Action::Run);
  QvStreams streams;
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  streams.in = platform::File::Borrow(devNull);
  streams.out = platform::File::Borrow(devNull);
  streams.err = platform::File::Borrow(devNull);
  std::map<std::string, std::string> written;
  plan::Planner planner(parsed.options, streams, written);
  std::vector<plan::Candidate> candidates = planner.Collect();
  ASSERT_EQ(candidates.size(), 1u);
  jobs::Job job = planner.Plan(std::move(candidates[0]));

  // Another archive takes the path after planning, before the work.
  Put("B.QVP", ArchiveOf("SECOND.TXT", "another text altogether"));
  fs::rename(At("B.QVP"), At("A.QVP"));

  jobs::Environment env;
  env.options = &parsed.options;
  env.stdoutFile = &streams.out;
  env.stderrFile = &streams.err;
  jobs::Outcome outcome = jobs::RunJob(job, env);
  jobs::Deliver(outcome, job.input.path, written, env);
  ::close(devNull);
  EXPECT_EQ(outcome.severity, jobs::Severity::Ok) << outcome.err;
  EXPECT_EQ(Get("FIRST.TXT"), "the first archive's text");
  EXPECT_FALSE(Exists("SECOND.TXT"));
}

// 600 archives, more than two batches; the first and the last store one
// name, so their outputs clash across the batches.
class ManyArchives : public QvFixture {
 protected:
  void SetUp() override {
    for (int i = 0; i < kCount; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "A%03d.QVP", i);
      const bool clashing = i == 0 || i == kCount - 1;
      const std::string number = std::to_string(i);
      const std::string stored = clashing ? "SAME.TXT" : "F" + number + ".TXT";
      Put(std::string("drawer/") + name, ArchiveOf(stored, "file " + number));
    }
  }
  // qv under a limit of open files well below the number of archives.
  QvResult QvWithFewFiles(const std::string& args) const {
    return RunWithInput("/bin/sh", {"-c", "ulimit -n 300 && '" + QvProgram().string() + "' " + args}, Dir());
  }
  static constexpr int kCount = 600;
};

TEST_F(ManyArchives, AListingOfMoreFilesThanMayBeOpenAtOnce) {
  const QvResult r = QvWithFewFiles("-lr drawer");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kCount + 2);  // the heads, each archive, the totals
  EXPECT_NE(r.out.find("drawer/A599.QVP\n"), std::string::npos);
}

TEST_F(ManyArchives, AClashIsDecidedInArgumentOrderAcrossBatches) {
  const QvResult r = QvWithFewFiles("-dr -C out drawer");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qv: drawer/A599.QVP: out/SAME.TXT is also the output of drawer/A000.QVP; not written twice\n");
  EXPECT_EQ(Get("out/SAME.TXT"), "file 0");
  EXPECT_EQ(Entries(At("out")).size(), static_cast<std::size_t>(kCount - 1));
  EXPECT_EQ(Get("out/F598.TXT"), "file 598");
}

}  // namespace
}  // namespace qv::test
