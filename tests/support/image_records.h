#pragma once

// Small pictures and records for the tests of the image tools and their rules.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <filesystem>

#include "core/models.h"
#include "core/platform_support.h"

namespace pellory::test {

// A 40 by 20 picture, white with a red left half, so a quarter turn shows which way it went. Returns its
// path.
inline QString half_red_picture(const std::filesystem::path& path, QSize size = {40, 20}) {
    std::filesystem::create_directories(path.parent_path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixelColor(x, y, Qt::red);
    image.save(path_text(path));
    return path_text(path);
}

// A record of `kind` showing `image`, read from "scan.jpg", with a total of 10.00.
inline Receipt image_record(Kind kind, const QString& image = {}) {
    Receipt r;
    r.kind = kind;
    r.image = image;
    r.source = "scan.jpg";
    r.total = "10.00";
    return r;
}

}  // namespace pellory::test
