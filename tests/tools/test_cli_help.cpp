/*
 * Runs the built program with its help options and checks the printed text, the exit status and
 * that asking for help leaves no settings folder behind.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

TEST(CliHelp, HelpListsEveryCommandWithALineAboutIt) {
    pellory::test::TempDir tmp;
    const QStringList commands = {"detect", "export", "inspect", "ocr",       "pages",
                                  "pair",   "read",   "reopen",  "statement", "status"};
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"}}) {
        const auto run = pellory::test::run_cli(args, tmp / "settings");
        EXPECT_EQ(run.status, 0) << args.join(' ').toStdString();
        for (const QString& command : commands) {
            // The space after the name keeps a command from being found inside a longer word that
            // starts with it.
            const qsizetype at = run.text.indexOf("pellory-cli " + command + " ");
            ASSERT_GE(at, 0) << command.toStdString();
            // The usage line is followed by a line that says what the command does.
            const QStringList lines = run.text.mid(at).split('\n');
            // The text is cut at the match, so lines[0] is the rest of the usage line and lines[1]
            // the description.
            ASSERT_GE(lines.size(), 2);
            EXPECT_GT(lines[1].trimmed().size(), 20) << command.toStdString();
        }
    }

    const auto one = pellory::test::run_cli({"status", "--help"}, tmp / "settings");
    EXPECT_EQ(one.status, 0);
    EXPECT_TRUE(one.text.contains("pellory-cli status FOLDER\n")) << one.text.toStdString();
    EXPECT_FALSE(one.text.contains("pellory-cli export"));
    EXPECT_FALSE(fs::exists(tmp / "settings"));

    // Giving no command is a usage error with status 2, unlike a request for help.
    EXPECT_EQ(pellory::test::run_cli({}, tmp / "settings").status, 2);
}
