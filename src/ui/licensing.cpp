/*
 * Puts together the licences text from a fixed notice for the application, an empty line and the
 * component licences read from a file. licenses_text is the entry point and picks the file; the
 * other two functions build one part each. They keep no text between calls, so the file is read
 * afresh each time.
 */
#include "ui/licensing.h"

#include <QFile>
#include <QRegularExpression>

#include "core/endpoints.h"
#include "core/platform_support.h"
#include "core/version.h"

namespace pellory {

QString application_notice() {
    // Both places are filled by one arg call, so a percent sign inside the version text cannot be
    // mistaken for the second place.
    return QStringLiteral(
               "Pellory %1\n"
               "Receipts to VAT refund forms - Estonia\n"
               "Copyright (C) 2025-2026 The Pellory developers\n"
               "Contact and source code: %2\n"
               "\n"
               "Pellory is free software: you can redistribute it and/or modify it under the terms of the "
               "GNU "
               "Affero General Public License as published by the Free Software Foundation, either version 3 "
               "of "
               "the License, or (at your option) any later version.\n"
               "\n"
               "Pellory is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without "
               "even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the "
               "GNU "
               "Affero General Public License for more details.\n"
               "\n"
               "The complete text of the GNU Affero General Public License, version 3, is reproduced with "
               "the "
               "MuPDF notices below; it is also published at <https://www.gnu.org/licenses/>. The complete "
               "source code of this version is available from the address above.\n")
        .arg(app_version(), QString::fromLatin1(DOWNLOAD_URL));
}

QString component_notices(const std::filesystem::path& notices) {
    QFile file(path_text(notices));
    if (notices.empty() || !file.open(QIODevice::ReadOnly)) {
        return QStringLiteral(
            "The component licence notices are missing from this installation. They are produced when the "
            "application is built, by the asset-preparation script (prepare_assets in the scripts "
            "folder).\n");
    }
    // The file is opened without text mode, so Windows line ends stay in the text; the pattern
    // below therefore allows a carriage return before the end of the line.
    QString text = QString::fromUtf8(file.readAll());
    // Whatever precedes the first line that is exactly the heading is dropped.
    static const QRegularExpression heading_line(
        QStringLiteral("^") + QRegularExpression::escape(QLatin1String(NOTICES_HEADING)) +
            QStringLiteral("\\r?$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch heading = heading_line.match(text);
    // Removal stops where the match starts, so the heading itself stays; without a match the text
    // is returned whole.
    if (heading.hasMatch()) text.remove(0, heading.capturedStart());
    return text;
}

QString licenses_text(const std::filesystem::path& notices) {
    return application_notice() + QStringLiteral("\n") +
           component_notices(notices.empty() ? asset_path(QString::fromLatin1(NOTICES_FILE)) : notices);
}

}  // namespace pellory
