#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "evidence/bank.h"
#include "reading/cropping.h"
#include "selfcheck/self_check_steps.h"
#include "support/image_records.h"
#include "support/test_support.h"
#include "ui/image_tools.h"
#include "ui/main_window.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

using test::half_red_picture;
using test::image_record;

// ---- On the review page ----

struct ToolsFixture : test::ReviewWindow {
    using ReviewWindow::ReviewWindow;
    QPushButton* tool(const QString& side, const QString& action) {
        return page->image_buttons[side][action];
    }
    // Clicks a tool button and waits for its background work.
    void run(const QString& side, const QString& action) {
        // The spy listens before the click. Its wait returns true only for a signal that arrives
        // while waiting, up to 10 seconds, so the tool has to finish through the event loop and
        // not inside the click.
        QSignalSpy done(page->tools, &ImageTools::finished);
        QTest::mouseClick(tool(side, action), Qt::LeftButton);
        EXPECT_TRUE(done.wait(10000));
    }
    // Titles of the message boxes shown, leaving out the keyring notice of a machine without a desktop.
    QStringList titles() const {
        QStringList out;
        for (const auto& box : prompts->boxes)
            if (box.title != "Saved data needs attention") out << box.title;
        return out;
    }
};

TEST(ImageToolsPage, RotatingTheEvidenceFourTimesLeavesThePurchaseAlone) {
    test::TempDir files;
    Receipt purchase = image_record(Kind::Purchase, half_red_picture(files / "purchase.png"));
    purchase.company = "Cafe";
    Receipt card = image_record(Kind::Card, half_red_picture(files / "slip.png"));
    purchase.pairing = Pairing::Paired;
    purchase.pair_id = card.id;
    purchase.confirmed = true;
    ToolsFixture f({purchase, card});
    f.select(purchase.id);
    ASSERT_TRUE(f.tool(PROOF_SIDE, "rotate")->isEnabled());
    EXPECT_EQ(f.tool(PROOF_SIDE, "rotate")->toolTip(), "Rotate: matched payment evidence");

    QStringList seen = {card.image};
    for (int turn = 0; turn < 4; ++turn) {
        f.run(PROOF_SIDE, "rotate");
        seen << f.find(card.id).image;
    }
    EXPECT_EQ(seen.removeDuplicates(), 0);
    EXPECT_EQ(QImage(seen.last()).size(), QImage(card.image).size());
    EXPECT_EQ(f.find(purchase.id).image, purchase.image);
    EXPECT_FALSE(f.find(purchase.id).confirmed);
    EXPECT_EQ(f.titles(), QStringList());
}

TEST(ImageToolsPage, ButtonsFollowTheTarget) {
    test::TempDir files;
    // The evidence is a row of a statement page whose other row went out in a packet: the page is locked.
    Receipt purchase = image_record(Kind::Purchase, half_red_picture(files / "purchase.png"));
    Receipt page = image_record(Kind::Statement, half_red_picture(files / "page.png"));
    Receipt row = image_record(Kind::Bank), sent = image_record(Kind::Bank);
    row.statement_id = sent.statement_id = page.id;
    sent.exported = true;
    purchase.pairing = Pairing::Paired;
    purchase.pair_origin = PairOrigin::Manual;
    purchase.pair_id = row.id;
    Receipt missing = image_record(Kind::Purchase, path_text(files / "missing.png"));
    ToolsFixture f({purchase, page, row, sent, missing});
    // Opening the review tab reopened what was exported; the row goes out in a packet again.
    f.find(sent.id).exported = true;
    f.page->refresh();
    struct Case {
        QString id, side;
        bool view, change;
    };
    const Case cases[] = {{purchase.id, RECEIPT_SIDE, true, true},
                          {purchase.id, PROOF_SIDE, true, false},
                          {missing.id, RECEIPT_SIDE, false, false},
                          {missing.id, PROOF_SIDE, false, false}};
    for (const Case& c : cases) {
        f.select(c.id);
        for (const char* action : {"text", "pages"})
            EXPECT_EQ(f.tool(c.side, action)->isEnabled(), c.view) << action << c.side.toStdString();
        for (const char* action : {"rotate", "crop", "attach"})
            EXPECT_EQ(f.tool(c.side, action)->isEnabled(), c.change) << action << c.side.toStdString();
    }
}

TEST(ImageToolsPage, UnreadableImageIsReportedAndNothingChanges) {
    test::TempDir files;
    Receipt broken = image_record(Kind::Purchase, path_text(files / "broken.jpg"));
    std::ofstream(to_path(broken.image)) << "not a picture";
    ToolsFixture f({broken});
    f.select(broken.id);
    f.run(RECEIPT_SIDE, "rotate");
    EXPECT_EQ(f.titles(), QStringList{"Could not rotate the image"});
    EXPECT_EQ(f.find(broken.id).image, broken.image);
    EXPECT_TRUE(f.tool(RECEIPT_SIDE, "rotate")->isEnabled());
}

TEST(ImageToolsPage, CropOnIgnoredItemAsksToRestoreFirst) {
    test::TempDir files;
    Receipt gone = image_record(Kind::Purchase, half_red_picture(files / "gone.png"));
    gone.ignored = true;
    ToolsFixture f({gone});
    f.page->filter->setCurrentIndex(static_cast<int>(REVIEW_FILTERS.indexOf("Ignored")));
    f.select(gone.id);
    QTest::mouseClick(f.tool(RECEIPT_SIDE, "crop"), Qt::LeftButton);
    EXPECT_EQ(f.titles(), QStringList{"Restore item first"});
}

}  // namespace
}  // namespace pellory
