// pellory-cli detect IMAGE --out DIR: splits a photo into its receipts. Each region is written to DIR as a
// PNG named after the image and its place in the reading order; the regions are printed as a JSON list.

#include <QDir>
#include <QFileInfo>

#include "cli.h"
#include "core/errors.h"
#include "io/image.h"
#include "reading/cropping.h"

namespace pellory::cli {

namespace {

int run(const QStringList& args) {
    const Args parsed(args, {"--out"});
    const QString path = parsed.positional(1, 1).at(0);
    const QString out_dir = parsed.value("--out");
    if (out_dir.isEmpty()) throw UsageError("--out is required");
    if (!QDir().mkpath(out_dir))
        throw FileError(QStringLiteral("%1: the folder could not be created").arg(out_dir));

    const QString stem = QFileInfo(path).completeBaseName();
    Json out = Json::array();
    ImageFrames frames(path);
    QImage frame;
    int number = 0;
    while (frames.next(frame)) {
        for (const DetectedRegion& region : detect_receipts(frame)) {
            const QString name = QStringLiteral("%1-%2.png").arg(stem).arg(++number, 2, 10, QChar('0'));
            save_png(region.image, QDir(out_dir).filePath(name));
            Json quad = nullptr;
            if (!region.quad.empty()) {
                quad = Json::array();
                for (const Point& p : region.quad)
                    quad.push_back({p[0], p[1]});
            }
            out.push_back(Json{{"file", name.toStdString()},
                               {"width", region.image.width()},
                               {"height", region.image.height()},
                               {"quad", quad}});
        }
    }
    print_json(out);
    return 0;
}

const Register reg{"detect", "detect IMAGE --out DIR",
                   "Splits a photo into its receipts and writes each as a PNG, with its outline.", run};

}  // namespace

}  // namespace pellory::cli
