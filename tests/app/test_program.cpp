/*
 * Starts the built program as a child process and judges it from outside, by its exit status, its
 * standard error and the files it leaves behind. The fixture gives each run a redirected home and
 * settings folder below a temporary folder, so a stray write shows up as an unexpected path. Most
 * of the cases use the self-check switch; the last one also keeps an ordinary instance running
 * beside it.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/platform_support.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

// Runs of the built program, headless, with its settings and home in a test folder.
class Program : public testing::Test {
  protected:
    // Starts from the inherited environment, because the program still needs things such as
    // library paths, then overrides what decides where it writes. The caller picks the settings
    // folder, which may lie inside the folder under test.
    QProcessEnvironment environment(const fs::path& settings) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", path_text(dir_ / "home"));
        env.insert("XDG_CONFIG_HOME", path_text(dir_ / "home" / ".config"));
        env.insert("PELLORY_SETTINGS_DIR", path_text(settings));
        return env;
    }

    // Returns void because ASSERT_TRUE can be used only in a void function; the process therefore
    // belongs to the caller and is passed in.
    void start(QProcess& process, const QStringList& arguments, const fs::path& settings) const {
        process.setProcessEnvironment(environment(settings));
        process.start(QString::fromUtf8(PELLORY_APP_PATH), arguments);
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
    }

    struct Result {
        int status = -1;
        QString errors;
    };
    Result run(const QStringList& arguments, const fs::path& settings) const {
        QProcess process;
        start(process, arguments, settings);
        // The limit is 20 * 60 * 1000 = 1,200,000 ms, or twenty minutes, for a full self-check.
        // After a kill the second wait collects the process before its QProcess goes out of scope.
        if (!process.waitForFinished(20 * 60 * 1000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the program did not end";
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
    }

    test::TempDir dir_;
};

TEST_F(Program, SelfCheckRunsEveryStepOnTheGivenFolder) {
    const fs::path folder = dir_ / "check";
    const Result result = run({"--smoke-test", path_text(folder)}, dir_ / "settings");
    EXPECT_EQ(result.status, 0) << result.errors.toStdString();
    const nlohmann::json report = nlohmann::json::parse(test::read_bytes(folder / "smoke-report.json"));
    EXPECT_EQ(report["passed"], true) << report.dump(2);
    std::vector<std::string> names;
    for (const auto& step : report["steps"]) {
        names.push_back(step["name"]);
        EXPECT_EQ(step["passed"], true) << step.dump();
        EXPECT_TRUE(step["ms"].is_number_integer() && step["max_stall_ms"].is_number_integer())
            << step.dump();
        // The name was added just above, so numbering starts at 1 and is padded to two digits: the
        // first step's picture is "01-setup.png".
        EXPECT_TRUE(
            fs::is_regular_file(folder / "screens" /
                                (QStringLiteral("%1-").arg(names.size(), 2, 10, QChar('0')).toStdString() +
                                 names.back() + ".png")))
            << names.back();
    }
    const std::vector<std::string> first = {"setup", "estimate", "read", "cancel"};
    // Stops the test when there are fewer than four names, since std::equal would otherwise read
    // past the end. Only the first four steps and the last are fixed, which leaves room for steps
    // in between.
    ASSERT_GE(names.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), names.begin()));
    EXPECT_EQ(names.back(), "start-over");
    // Everything stays inside the folder: its own settings, its own receipt folder.
    EXPECT_TRUE(fs::is_directory(folder / "receipts" / ".pellory" / "images"));
    EXPECT_TRUE(fs::is_regular_file(folder / "settings" / "settings.json"));
    // The lock must be gone once the program has ended. The settings folder named in the
    // environment must not appear either, because the self-check keeps its settings inside its own
    // folder.
    EXPECT_FALSE(fs::exists(folder / "settings" / "Pellory.lock"));
    EXPECT_FALSE(fs::exists(dir_ / "settings"));
    EXPECT_FALSE(fs::exists(dir_ / "home" / "Documents"));
}

TEST_F(Program, SelfCheckRefusesAFolderThatHoldsAnything) {
    test::write_bytes(dir_ / "mine" / "tax-2023.pdf", "the user's own file");
    const Result result = run({"--smoke-test", path_text(dir_ / "mine")}, dir_ / "settings");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(test::read_bytes(dir_ / "mine" / "tax-2023.pdf"), "the user's own file");
    // A count of one entry shows that nothing was added beside the user's file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "mine"), fs::directory_iterator()), 1);
}

TEST_F(Program, FailedSelfCheckStartIsLoggedWithoutAlert) {
    test::write_bytes(dir_ / "blocker", "a file, not a folder");
    // The path names a regular file, so the start is refused. The report is expected in the
    // settings folder from the environment.
    const Result result = run({"--smoke-test", path_text(dir_ / "blocker")}, dir_ / "settings");
    EXPECT_EQ(result.status, 1);
    const std::string log = test::read_bytes(dir_ / "settings" / "startup-error.log");
    EXPECT_NE(log.find("Pellory error report"), std::string::npos) << log;
    EXPECT_NE(log.find("Context: while starting Pellory"), std::string::npos) << log;
    EXPECT_NE(log.find("Type: pellory::UserError"), std::string::npos) << log;
    EXPECT_NE(log.find("needs a new or empty folder"), std::string::npos) << log;
    // The program exports its symbols, so the trace names our functions.
    EXPECT_NE(log.find("(pellory::call_trace()+"), std::string::npos) << log;
    EXPECT_FALSE(result.errors.contains("Pellory could not start")) << result.errors.toStdString();
}

TEST_F(Program, SelfCheckRefusesTheFolderOfARunningInstance) {
    const fs::path folder = dir_ / "check";
    const fs::path shared_settings = folder / "settings";
    QProcess first;
    // Started without arguments, this is an ordinary instance whose settings lie inside the folder
    // that the self-check is then pointed at.
    start(first, {}, shared_settings);
    const fs::path lock = shared_settings / "Pellory.lock";
    const QDeadlineTimer deadline(60000);
    // The lock file is the sign that the first instance is up. The wait also ends after 60 seconds
    // or when the process exits, and the assertion below then shows what it wrote.
    while (!fs::exists(lock) && !deadline.hasExpired() && first.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_TRUE(fs::exists(lock)) << first.readAllStandardError().toStdString();
    // A self-check never runs on a folder in use: the settings of the running instance make it not empty, so
    // the check is refused before it takes or touches anything.
    const Result second = run({"--smoke-test", path_text(folder)}, dir_ / "unused");
    EXPECT_EQ(second.status, 1);
    EXPECT_FALSE(fs::exists(folder / "receipts"));
    EXPECT_FALSE(fs::exists(folder / "output"));
    EXPECT_FALSE(fs::exists(folder / ".pellory"));
    EXPECT_TRUE(fs::exists(lock));
    // The refused check must leave the first instance running with its lock in place. An ordinary
    // instance waits for its user, so the test has to end it by force.
    ASSERT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

}  // namespace
}  // namespace pellory
