#include "reading/folder_reading.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <atomic>

#include "core/errors.h"
#include "support/test_support.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A receipt photo with large lines whose total is `total`; `size` makes it slower or quicker to read.
fs::path receipt(const fs::path& folder, const QString& name, const QString& total, QSize size) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(size.width() / 16);
    painter.setFont(font);
    int y = size.height() / 8;
    for (const QString& line : {QStringLiteral("EXAMPLE SHOP OÜ"), QStringLiteral("Piim 2.50"),
                                QStringLiteral("KOKKU EUR ") + total}) {
        painter.drawText(QPoint(size.width() / 12, y), line);
        y += size.height() / 8;
    }
    painter.end();
    const fs::path path = folder / (name.toStdString() + ".png");
    image.save(QString::fromStdString(path.string()));
    return path;
}

struct Delivered {
    size_t index;
    QString total;
    bool failed;
    bool interrupted;
};

FileDone collect(std::vector<Delivered>& out) {
    return [&out](size_t index, FileResult& result) {
        Delivered d{index, {}, false, false};
        try {
            if (result.error) std::rethrow_exception(result.error);
            if (!result.records.empty()) d.total = result.records.front().total;
        } catch (const Interrupted&) {
            d.interrupted = true;
        } catch (const std::exception&) {
            d.failed = true;
        }
        out.push_back(d);
        return !d.interrupted;
    };
}

class FolderReading : public testing::Test {
  protected:
    void SetUp() override {
        // The first file is the largest, so later files are ready before it; one file is no image.
        const QStringList totals = {"11.10", "12.20", "13.30", "", "15.50", "16.60"};
        for (int k = 0; k < totals.size(); ++k) {
            const QString name = QStringLiteral("receipt_%1").arg(k);
            if (totals[k].isEmpty()) {
                const fs::path broken = dir / (name.toStdString() + ".jpg");
                QFile file(QString::fromStdString(broken.string()));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not a picture");
                files.push_back(broken);
            } else {
                files.push_back(
                    receipt(dir.path(), name, totals[k], k == 0 ? QSize(1600, 2000) : QSize(800, 1000)));
            }
            expected.push_back(totals[k]);
        }
    }
    TempDir dir;
    std::vector<fs::path> files;
    QStringList expected;
};

TEST_F(FolderReading, ResultsComeInTheFilesOrderWhateverTheThreads) {
    for (const int threads : {1, 3}) {
        Importer importer(dir / ".pellory" / "images");
        std::vector<Delivered> got;
        std::atomic<int> texts = 0;
        read_files(
            importer, files, collect(got), [&](const QString&) { ++texts; }, {}, threads);
        ASSERT_EQ(got.size(), files.size()) << threads;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].index, k) << threads;
            EXPECT_EQ(got[k].failed, expected[static_cast<int>(k)].isEmpty()) << threads << " " << k;
            if (!got[k].failed) {
                EXPECT_EQ(got[k].total, expected[static_cast<int>(k)]) << threads << " " << k;
            }
        }
        EXPECT_GE(texts.load(), static_cast<int>(files.size()) - 1);
        importer.close();
    }
}

TEST_F(FolderReading, AStopEndsTheReadingBetweenFiles) {
    for (const int threads : {1, 2}) {
        Importer importer(dir / ".pellory" / "images");
        std::vector<Delivered> got;
        std::atomic<bool> stop = false;
        // The stop is asked for while the first file's page is being read: that file is finished, a file
        // another thread started may be, and no file is started after it.
        const ProgressText progress = [&](const QString& text) {
            if (text.contains("receipt_0")) stop = true;
        };
        read_files(
            importer, files, collect(got), progress, [&] { return stop.load(); }, threads);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().total, "11.10");
        EXPECT_LE(got.size(), static_cast<size_t>(threads == 1 ? 1 : 3)) << threads;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].index, k);
            if (got[k].interrupted) {
                EXPECT_EQ(k + 1, got.size()) << "nothing is delivered after a stopped file";
            }
        }
        importer.close();
    }
}

TEST(ReadingThreads, NeverMoreThanTheFilesNorFewerThanOne) {
    EXPECT_EQ(reading_threads(0), 1);
    EXPECT_EQ(reading_threads(1), 1);
    EXPECT_GE(reading_threads(100), 1);
    EXPECT_LE(reading_threads(100), 4);
}

}  // namespace
}  // namespace pellory
