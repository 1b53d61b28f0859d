/*
 * Opens the help and licence windows and checks the text they present, together with their titles,
 * sizes and one-window behaviour. The licence text is first composed from small notice files
 * written to a temporary folder, so every fallback is covered without a prepared build; the last
 * test then uses the real notices and is skipped when they do not exist. That test also steps a
 * search through the text, where each step starts from the selection left by the step before.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "core/platform_support.h"
#include "support/test_support.h"
#include "ui/help_windows.h"
#include "ui/licensing.h"

namespace pellory {
namespace {

TEST(HelpWindow, ShowsTheGuideWithThisSystemsFacts) {
    QWidget parent;
    HelpWindow* help = show_help(&parent);
    ASSERT_TRUE(help);
    EXPECT_EQ(show_help(&parent), help) << "one help window";
    EXPECT_TRUE(help->isVisible());
    EXPECT_FALSE(help->isModal());
    EXPECT_EQ(help->windowTitle(), "Using Pellory · Help");
    EXPECT_EQ(help->size(), QSize(820, 760));
    EXPECT_TRUE(help->browser->openExternalLinks());

    const QString text = help->text();
    // Carries the place of the last heading found, so the loop checks order as well as presence. A
    // missing heading sets it to -1, which makes the next search begin at the last character, so
    // the headings after it fail too.
    qsizetype at = 0;
    for (const char* heading : {"Using Pellory", "Review and regenerate completed files", "Bank statements",
                                "Getting an OpenAI API key", "Getting a Claude API key",
                                "Estimates and actual usage", "Saved work"}) {
        at = text.indexOf(heading, at);
        EXPECT_GE(at, 0) << heading;
    }
    EXPECT_TRUE(text.contains("Pellory 1.19.0 for Linux")) << text.right(300).toStdString();
    EXPECT_TRUE(text.contains(QString("remembered with ") + KEY_STORAGE_DESCRIPTION));
    EXPECT_TRUE(text.contains("GPT-5.4 mini · Lower cost: $0.75 / $0.075 / $4.50"));
    EXPECT_FALSE(text.contains('{')) << "a placeholder was left";

    help->close_button->click();
    // Runs the event loop so that whatever closing posted is handled before the guide is asked for
    // again. Only a non-null window is required then, not a different one.
    QTest::qWait(10);
    EXPECT_NE(show_help(&parent), nullptr);
}

TEST(LicensesWindow, ShowsTheNoticeThenTheComponentLicencesFromTheirHeading) {
    test::TempDir dir;
    test::write_bytes(dir / "preamble.txt",
                      "Made by prepare_assets\n\nTHIRD-PARTY LICENSES AND NOTICES\n\nzlib: ok\n");
    test::write_bytes(dir / "plain.txt", "Only licences, no heading.\n");
    struct Case {
        std::filesystem::path notices;
        // What must follow the application notice and one separating newline. The whole text is
        // compared, so anything extra before or after fails.
        QString shown;
    };
    // Text before the heading is dropped, as with "Made by prepare_assets"; a file without the
    // heading is shown whole; a file that does not exist gives an explanation instead of an empty
    // section.
    const Case cases[] = {
        {dir / "preamble.txt", "THIRD-PARTY LICENSES AND NOTICES\n\nzlib: ok\n"},
        {dir / "plain.txt", "Only licences, no heading.\n"},
        {dir / "missing.txt",
         "The component licence notices are missing from this installation. They are produced when the "
         "application is built, by the asset-preparation script (prepare_assets in the scripts folder).\n"},
    };
    for (const Case& c : cases) {
        LicensesWindow window(nullptr, c.notices);
        EXPECT_EQ(window.text(), application_notice() + "\n" + c.shown) << c.notices;
    }

    LicensesWindow window(nullptr, dir / "preamble.txt");
    EXPECT_EQ(window.windowTitle(), "Pellory · Copyright and third-party licenses");
    EXPECT_EQ(window.size(), QSize(850, 700));
    EXPECT_TRUE(window.licenses->isReadOnly());
    const QString notice = application_notice();
    EXPECT_TRUE(notice.startsWith("Pellory 1.19.0\n"));
    EXPECT_TRUE(
        notice.contains("GNU Affero General Public License as published by the Free Software "
                        "Foundation, either version 3 of the License, or (at your option) any later "
                        "version."));
}

TEST(LicensesWindow, TheBuiltNoticesAreShownAndSearchable) {
    if (!std::filesystem::exists(asset_path(NOTICES_FILE))) GTEST_SKIP() << "assets not prepared";
    LicensesWindow* window = show_licenses(nullptr);
    EXPECT_EQ(show_licenses(nullptr), window);
    const QString text = window->text();
    EXPECT_TRUE(text.startsWith("Pellory 1.19.0\n"));
    EXPECT_TRUE(text.contains("\n\nTHIRD-PARTY LICENSES AND NOTICES\n"));

    // Find moves through the occurrences and wraps around; an unknown word is reported.
    const qsizetype first = text.indexOf("tesseract", 0, Qt::CaseInsensitive);
    ASSERT_GE(first, 0);
    window->search->setText("tesseract");
    window->find_button->click();
    EXPECT_EQ(window->licenses->textCursor().selectionStart(), first);
    window->find_button->click();
    EXPECT_GT(window->licenses->textCursor().selectionStart(), first);
    const qsizetype last = text.lastIndexOf("tesseract", -1, Qt::CaseInsensitive);
    // Ends when the selection stands on the last occurrence. The assertion leaves the test if a
    // search fails, since the cursor would then stay put and the loop would never finish. Cursor
    // positions are compared with string indices, so text() must match the view's document
    // character for character.
    while (window->licenses->textCursor().selectionStart() != last)
        ASSERT_TRUE(window->find("tesseract"));
    // One step beyond the last occurrence has to land on the first again.
    ASSERT_TRUE(window->find("tesseract"));
    EXPECT_EQ(window->licenses->textCursor().selectionStart(), first);
    EXPECT_TRUE(window->find_status->text().isEmpty());

    EXPECT_FALSE(window->find("no such words in any licence"));
    EXPECT_EQ(window->find_status->text(), "Not found");
    EXPECT_EQ(window->licenses->textCursor().selectionStart(), first) << "a failed search keeps the place";
    window->close();
}

}  // namespace
}  // namespace pellory
