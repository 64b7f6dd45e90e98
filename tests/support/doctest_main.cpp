// Entry point of every unit-test program.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstdio>
#include <ostream>

#include "foundation/tasks/stuck_calls.h"

namespace {

// Writes each case's name, and each subcase's, the moment it starts, and flushes: the output goes to a file, so
// without the flush a program that hangs (and is killed at the runner's time-out) leaves its last lines in the
// C library's buffer and the log ends somewhere before the case that hung. With it the log's last "case:" line
// names that case.
class case_names final : public doctest::IReporter {
public:
    explicit case_names(const doctest::ContextOptions& options) : m_out(*options.cout) {}

    void test_case_start(const doctest::TestCaseData& data) override {
        m_out << "case: " << data.m_name << std::endl;
    }
    void test_case_reenter(const doctest::TestCaseData& data) override {
        m_out << "case: " << data.m_name << " (again, for its next subcase)" << std::endl;
    }
    void subcase_start(const doctest::SubcaseSignature& signature) override {
        m_out << "  subcase: " << signature.m_name.c_str() << std::endl;
    }
    void test_case_end(const doctest::CurrentTestCaseStats&) override { m_out.flush(); }

    void report_query(const doctest::QueryData&) override {}
    void test_run_start() override {}
    void test_run_end(const doctest::TestRunStats&) override {}
    void test_case_exception(const doctest::TestCaseException&) override {}
    void subcase_end() override {}
    void log_assert(const doctest::AssertData&) override {}
    void log_message(const doctest::MessageData&) override {}
    void test_case_skipped(const doctest::TestCaseData&) override {}

private:
    std::ostream& m_out;
};

DOCTEST_REGISTER_LISTENER("case_names", 0, case_names);

}  // namespace

int main(int argc, char** argv) {
  // The runner script takes a program that has written nothing for a while as one that never started (a hang in
  // Wine's start-up), so the first line goes out at once, before any test.
  std::fputs("test program started\n", stdout);
  std::fflush(stdout);
  doctest::Context context(argc, argv);
  // Ends as the player does: a case that gave up a call into a system component (a Windows Media reader that
  // waits for ever) leaves that call's thread inside the component, and an orderly exit would detach the modules
  // under it (under Wine the loader then crashes, status 139, after the complete report).
  return process_end_status(context.run());
}
