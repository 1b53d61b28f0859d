#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank.h"
#include "output/image_edits.h"
#include "reading/cropping.h"
#include "support/image_records.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int files_in(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

using test::half_red_picture;
using test::image_record;

Receipt* by_id(std::vector<Receipt>& records, const QString& id) {
    for (Receipt& r : records)
        if (r.id == id) return &r;
    return nullptr;
}

// A purchase paid by a bank row on a statement page, and a purchase paired with a card slip.
struct Evidence {
    Receipt statement = image_record(Kind::Statement);
    Receipt row = image_record(Kind::Bank);
    Receipt by_bank = image_record(Kind::Purchase);
    Receipt card = image_record(Kind::Card);
    Receipt by_card = image_record(Kind::Purchase);
    Evidence() {
        row.statement_id = statement.id;
        for (auto [purchase, evidence] : {std::pair{&by_bank, &row}, std::pair{&by_card, &card}}) {
            purchase->pairing = Pairing::Paired;
            purchase->pair_id = evidence->id;
            purchase->confirmed = true;
        }
        statement.redaction_reviews = {"digest"};
    }
    std::vector<Receipt> list() const { return {statement, row, by_bank, card, by_card}; }
};

TEST(ImageRules, TargetsAndLocks) {
    Evidence e;
    Receipt ignored_card = image_record(Kind::Card);
    ignored_card.ignored = true;
    Receipt to_ignored = image_record(Kind::Purchase);
    to_ignored.pairing = Pairing::Paired;
    to_ignored.pair_id = ignored_card.id;
    std::vector<Receipt> list = e.list();
    list.push_back(ignored_card);
    list.push_back(to_ignored);
    struct Case {
        QString selected;
        ImageSide side;
        QString expected;
    };
    const Case cases[] = {
        {e.by_card.id, ImageSide::Receipt, e.by_card.id}, {e.by_card.id, ImageSide::Proof, e.card.id},
        {e.by_bank.id, ImageSide::Proof, e.statement.id}, {e.row.id, ImageSide::Receipt, e.statement.id},
        {to_ignored.id, ImageSide::Proof, QString()},     {e.card.id, ImageSide::Proof, QString()},
        {QString(), ImageSide::Receipt, QString()},
    };
    for (const Case& c : cases) {
        const Receipt* target = image_target(list, c.selected, c.side);
        EXPECT_EQ(target ? target->id : QString(), c.expected) << c.selected.toStdString();
    }

    EXPECT_TRUE(image_locked(list, nullptr));
    EXPECT_FALSE(image_locked(list, by_id(list, e.statement.id)));
    by_id(list, e.row.id)->exported = true;
    EXPECT_TRUE(image_locked(list, by_id(list, e.statement.id)));
    by_id(list, e.card.id)->exported = true;
    EXPECT_TRUE(image_locked(list, by_id(list, e.card.id)));
}

TEST(ImageRules, ChangedEvidenceWithdrawsConfirmationsOfItsPurchases) {
    Evidence e;
    Receipt exported = image_record(Kind::Purchase);
    exported.pairing = Pairing::Paired;
    exported.pair_id = e.row.id;
    exported.confirmed = exported.exported = true;
    Receipt other = image_record(Kind::Purchase);
    other.confirmed = true;
    std::vector<Receipt> list = e.list();
    list.push_back(exported);
    list.push_back(other);
    by_id(list, e.statement.id)->confirmed = true;

    invalidate_image_owner(list, e.statement.id);
    EXPECT_FALSE(by_id(list, e.statement.id)->confirmed);
    EXPECT_TRUE(by_id(list, e.statement.id)->redaction_reviews.isEmpty());
    EXPECT_FALSE(by_id(list, e.by_bank.id)->confirmed);  // paid by a row of the page
    EXPECT_TRUE(by_id(list, exported.id)->confirmed);    // exported stays as it was
    EXPECT_TRUE(by_id(list, other.id)->confirmed);
    EXPECT_TRUE(by_id(list, e.by_card.id)->confirmed);

    invalidate_image_owner(list, e.card.id);
    EXPECT_FALSE(by_id(list, e.by_card.id)->confirmed);
}

TEST(ImageRules, RotationMakesNewImageAndTurnsWhatIsDrawnOnIt) {
    test::TempDir dir;
    const fs::path cache = dir / "cache";
    Evidence e;
    e.statement.image = half_red_picture(dir / "in" / "page.png");
    const std::string before = bytes_of(to_path(e.statement.image));
    e.statement.manual_redactions = {{0.1, 0.2, 0.3, 0.4}, {0.5, 0.5, 0.4, 0.6}};  // the second is invalid
    e.statement.sensitive_boxes = {{0.0, 0.0, 0.5, 0.1}};
    e.statement.packet_redactions = {{"JULY2024-1", {{0.2, 0.2, 0.4, 0.3}}}};
    e.statement.crop_quad = UNIT_QUAD;
    e.row.row_box = {0.1, 0.5, 0.9, 0.55};
    e.row.image = e.statement.image;
    std::vector<Receipt> list = e.list();

    rotate_page(list, e.statement.id, 0, 90, cache);
    const Receipt& page = *by_id(list, e.statement.id);
    EXPECT_NE(page.image, e.statement.image);
    EXPECT_EQ(to_path(page.image).parent_path(), cache);
    EXPECT_EQ(bytes_of(to_path(e.statement.image)), before);
    EXPECT_EQ(page.manual_redactions, (Boxes{rotate_box({0.1, 0.2, 0.3, 0.4}, 90)}));
    EXPECT_EQ(page.sensitive_boxes, (Boxes{rotate_box({0.0, 0.0, 0.5, 0.1}, 90)}));
    EXPECT_EQ(page.packet_redactions[0].second, (Boxes{rotate_box({0.2, 0.2, 0.4, 0.3}, 90)}));
    EXPECT_EQ(page.crop_quad, rotated_quad(UNIT_QUAD, 90));
    const Box row = rotate_box({0.1, 0.5, 0.9, 0.55}, 90);
    EXPECT_EQ(by_id(list, e.row.id)->row_box, std::vector<double>(row.begin(), row.end()));
    EXPECT_EQ(by_id(list, e.row.id)->image, page.image);
    EXPECT_TRUE(page.redaction_reviews.isEmpty());
    EXPECT_FALSE(by_id(list, e.by_bank.id)->confirmed);

    // Counter-clockwise: the red left half ends at the bottom, on a canvas turned to 20 by 40.
    const QImage turned(page.image);
    ASSERT_EQ(turned.size(), QSize(20, 40));
    EXPECT_GT(turned.pixelColor(10, 35).red(), 200);
    EXPECT_LT(turned.pixelColor(10, 35).green(), 60);
    EXPECT_GT(turned.pixelColor(10, 5).green(), 200);
}

TEST(ImageRules, RotationOfUnreadableOrLockedImageChangesNothing) {
    test::TempDir dir;
    const fs::path cache = dir / "cache";
    Receipt broken = image_record(Kind::Card, path_text(dir / "broken.jpg"));
    std::ofstream(to_path(broken.image)) << "not a picture";
    broken.confirmed = true;
    Receipt exported = image_record(Kind::Card, half_red_picture(dir / "done.png"));
    exported.exported = true;
    std::vector<Receipt> list = {broken, exported};
    const std::vector<Receipt> before = list;

    EXPECT_THROW(rotate_page(list, broken.id, 0, 90, cache), UserError);
    rotate_page(list, exported.id, 0, 90, cache);
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].to_dict(), before[i].to_dict());
    EXPECT_EQ(files_in(cache), 0);
}

TEST(ImageRules, AttachAndDetachContinuationPages) {
    Evidence e;
    e.card.image = "slip.jpg";
    e.card.text = "SLIP";
    Receipt support = image_record(Kind::Support, "page2.jpg");
    support.images = {"page3.jpg"};
    support.text = "MORE";
    std::vector<Receipt> list = e.list();
    list.push_back(support);
    ASSERT_EQ(attach_candidates(list, e.card).size(), 1u);

    attach_page(list, e.card.id, support.id);
    const Receipt& card = *by_id(list, e.card.id);
    EXPECT_EQ(card.images, (QStringList{"page2.jpg", "page3.jpg"}));
    EXPECT_EQ(card.text, "SLIP\n\nMORE");
    EXPECT_TRUE(by_id(list, support.id)->ignored);
    EXPECT_FALSE(by_id(list, e.by_card.id)->confirmed);
    EXPECT_TRUE(attach_candidates(list, card).empty());

    const auto first = detach_page(list, e.card.id, {}, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Primary receipt");
    const size_t count = list.size();
    EXPECT_FALSE(detach_page(list, e.card.id, {}, 2));
    ASSERT_EQ(list.size(), count + 1);
    EXPECT_EQ(by_id(list, e.card.id)->images, QStringList{"page2.jpg"});
    const Receipt& detached = list.back();
    EXPECT_EQ(detached.kind, Kind::Support);
    EXPECT_EQ(detached.image, "page3.jpg");
    EXPECT_EQ(detached.original, "page3.jpg");
    EXPECT_EQ(detached.page, e.card.page + 2);
}

TEST(ImageRules, StatementPagesAttachAndDetachAsAFamily) {
    Evidence e;
    e.statement.source_path = "/in/bank.pdf";
    e.statement.page = 2;
    e.statement.bank_currency = "USD";
    Receipt first = image_record(Kind::Statement);
    first.source_path = "/in/bank.pdf";
    first.page = 1;
    Receipt support = image_record(Kind::Support, "extra.jpg");
    support.source = "extra.jpg";
    support.images = {"extra2.jpg"};
    std::vector<Receipt> list = e.list();
    list.push_back(first);
    list.push_back(support);

    attach_page(list, e.statement.id, support.id);
    const Receipt& attached = *by_id(list, support.id);
    EXPECT_EQ(attached.kind, Kind::Statement);
    EXPECT_EQ(attached.statement_parent_id, e.statement.id);
    EXPECT_EQ(attached.bank_currency, "USD");
    EXPECT_TRUE(attached.images.isEmpty());
    const Receipt& further = list.back();
    EXPECT_EQ(further.image, "extra2.jpg");
    EXPECT_EQ(further.statement_parent_id, support.id);

    QStringList pages;
    for (const Receipt* page : statement_pages(list, *by_id(list, e.statement.id)))
        pages << page->id;
    EXPECT_EQ(pages,
              (QStringList{support.id, further.id, first.id, e.statement.id}));  // by source, then page

    EXPECT_EQ(detach_page(list, e.statement.id, first.id, 0)->title, "Original statement page");
    Receipt row = image_record(Kind::Bank);
    row.statement_id = further.id;
    list.push_back(row);
    EXPECT_EQ(detach_page(list, e.statement.id, support.id, 0)->title, "Statement has transactions");
    list.back().ignored = true;
    EXPECT_FALSE(detach_page(list, e.statement.id, support.id, 0));
    for (const QString& id : {support.id, further.id}) {
        EXPECT_EQ(by_id(list, id)->kind, Kind::Support);
        EXPECT_TRUE(by_id(list, id)->statement_parent_id.isEmpty());
    }
}

TEST(ImageRules, SavedText) {
    Evidence e;
    e.row.text = "ROW ONE";
    Receipt second = image_record(Kind::Bank);
    second.statement_id = e.statement.id;
    second.text = "ROW TWO";
    std::vector<Receipt> list = e.list();
    list.push_back(second);
    EXPECT_EQ(saved_text(list, e.statement), "ROW ONE\n\nROW TWO");
    e.statement.text = "PAGE";
    EXPECT_EQ(saved_text(list, e.statement), "PAGE");
    EXPECT_TRUE(saved_text(list, e.card).startsWith("No saved transcription is available."));
}

// Two confirmed receipts on one page, the first paid by a card slip.
struct TwoOnAPage {
    test::TempDir dir;
    QString page_path = half_red_picture(dir / "page.png", {200, 100});
    Quad left = {{0.05, 0.1}, {0.45, 0.1}, {0.45, 0.9}, {0.05, 0.9}};
    Quad right = {{0.55, 0.1}, {0.95, 0.1}, {0.95, 0.9}, {0.55, 0.9}};
    Receipt a = image_record(Kind::Purchase, "a.jpg");
    Receipt b = image_record(Kind::Purchase, "b.jpg");
    Receipt card = image_record(Kind::Card, "card.jpg");
    std::vector<Receipt> list;
    CropEdit edit;
    TwoOnAPage() {
        for (auto [r, quad] : {std::pair{&a, left}, std::pair{&b, right}}) {
            r->original = page_path;
            r->crop_quad = quad;
            r->confirmed = true;
        }
        a.invoice = "A-1";
        a.pairing = Pairing::Paired;
        a.pair_id = card.id;
        list = {a, b, card};
        edit.path = page_path;
        edit.record_id = a.id;
        edit.initial = {{a.id, left, "A", false}, {b.id, right, "B", false}};
        edit.regions = edit.initial;
    }
};

TEST(CropApply, ChangedOutlineRecutsOnlyThatReceiptAndKeepsItsDetails) {
    TwoOnAPage t;
    const Quad moved = {{0.05, 0.1}, {0.45, 0.1}, {0.40, 0.8}, {0.05, 0.9}};
    t.edit.regions[0].quad = moved;
    t.edit.regions.push_back(
        {QString(), {{0.5, 0.0}, {0.6, 0.0}, {0.6, 0.1}, {0.5, 0.1}}, "New receipt", false});
    ASSERT_EQ(regions_to_render(t.edit), (std::vector<int>{0, 2}));

    const std::vector<RenderedCrop> rendered = render_crops(t.edit, t.dir / "cache");
    ASSERT_EQ(rendered.size(), 2u);
    const CropOutcome outcome = apply_crops(t.list, t.edit, rendered);
    EXPECT_EQ(crops_status(outcome), "Crops saved: 1 adjusted, 1 added, 0 moved to Ignored.");

    const Receipt& a = *by_id(t.list, t.a.id);
    EXPECT_EQ(a.image, rendered[0].path);
    EXPECT_EQ(a.crop_quad, moved);
    EXPECT_EQ(a.invoice, "A-1");
    EXPECT_EQ(a.pair_id, t.card.id);
    EXPECT_FALSE(a.confirmed);
    const Receipt& b = *by_id(t.list, t.b.id);
    EXPECT_EQ(b.image, "b.jpg");
    EXPECT_TRUE(b.confirmed);

    ASSERT_EQ(t.list.size(), 4u);
    const Receipt& fresh = t.list.back();
    EXPECT_EQ(fresh.kind, Kind::Purchase);
    EXPECT_EQ(fresh.original, t.page_path);
    EXPECT_EQ(fresh.image, rendered[1].path);
    ASSERT_EQ(outcome.crops.size(), 1u);
    EXPECT_EQ(outcome.crops[0].receipt_id, fresh.id);
    EXPECT_EQ(outcome.crops[0].original, t.page_path);
    EXPECT_EQ(outcome.crops[0].quad, fresh.crop_quad);
    EXPECT_FALSE(outcome.crops[0].image.isNull());
}

TEST(CropApply, RemovedReceiptMovesToIgnoredAndReleasesItsPairs) {
    TwoOnAPage t;
    // The card slip is on the page too, and is removed: the purchase it paid loses its pairing.
    t.list[2].original = t.page_path;
    t.edit.initial.push_back({t.card.id, t.right, "Card", false});
    t.edit.regions = {t.edit.initial[0], t.edit.initial[1]};
    EXPECT_TRUE(regions_to_render(t.edit).empty());

    const CropOutcome outcome = apply_crops(t.list, t.edit, {});
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_TRUE(by_id(t.list, t.card.id)->ignored);
    const Receipt& a = *by_id(t.list, t.a.id);
    EXPECT_EQ(a.pairing, Pairing::Unresolved);
    EXPECT_TRUE(a.pair_id.isEmpty());
    EXPECT_EQ(a.image, "a.jpg");  // an unchanged outline re-cuts nothing
}

TEST(CropApply, LockedRegionsAndInvalidOutlinesChangeNothing) {
    TwoOnAPage t;
    t.list[1].exported = true;
    t.edit.initial[1].locked = t.edit.regions[1].locked = true;
    t.edit.regions[1].quad = t.left;
    EXPECT_TRUE(regions_to_render(t.edit).empty());
    t.edit.regions.pop_back();  // a locked region cannot go away either
    EXPECT_EQ(apply_crops(t.list, t.edit, {}).removed, 0);
    EXPECT_FALSE(by_id(t.list, t.b.id)->ignored);

    t.edit.regions[0].quad = {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}};  // no area
    EXPECT_THROW(render_crops(t.edit, t.dir / "cache"), UserError);
    EXPECT_EQ(files_in(t.dir / "cache"), 0);
    t.edit.path = path_text(t.dir / "gone.png");
    t.edit.regions[0].quad = t.right;
    EXPECT_THROW(render_crops(t.edit, t.dir / "cache"), UserError);
}

}  // namespace
}  // namespace pellory
