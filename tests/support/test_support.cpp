#include "support/test_support.h"

#include <QFontMetrics>
#include <QPainter>

#include <QProcess>
#include <QProcessEnvironment>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pellory::test {

std::filesystem::path testdata(const std::string& relative) {
    const QByteArray env = qgetenv("PELLORY_TESTDATA");
    std::filesystem::path base = env.isEmpty() ? std::filesystem::path(PELLORY_TESTDATA_DIR)
                                               : std::filesystem::path(env.toStdString());
    return relative.empty() ? base : base / relative;
}

std::filesystem::path fixture(const std::string& relative) {
    std::filesystem::path base(PELLORY_FIXTURES_DIR);
    return relative.empty() ? base : base / relative;
}

std::filesystem::path cli_path() {
    return std::filesystem::path(PELLORY_CLI_PATH);
}

CliRun run_cli(const QStringList& args, const std::filesystem::path& settings_dir,
               const std::map<QString, QString>& environment) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELLORY_SETTINGS_DIR", QString::fromStdString(settings_dir.string()));
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(cli_path().string()), args);
    CliRun run;
    if (!process.waitForFinished(120000)) return run;
    run.status = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    run.output = nlohmann::ordered_json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    return run;
}

QImage photo_of_receipts(QSize size, const std::vector<QRect>& papers) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(QColor(52, 48, 44));
    QPainter painter(&image);
    painter.setFont(QFont("DejaVu Sans", 12));
    painter.setPen(Qt::black);
    for (const QRect& paper : papers) {
        painter.fillRect(paper, QColor(246, 245, 240));
        painter.fillRect(paper.left() + 20, paper.top() + 20, paper.width() - 40, 24, Qt::black);
        for (int y = paper.top() + 70; y < paper.bottom() - 20; y += 22)
            painter.drawText(QPoint(paper.left() + 20, y), QStringLiteral("MILK 1L        2.49"));
    }
    painter.end();
    return image;
}

QImage till_receipt(const TillReceipt& receipt) {
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(receipt.letter_pixels);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(font);
    const int line = metrics.height() * 13 / 10;
    const int width = metrics.horizontalAdvance(QString(34, 'M'));
    const int margin = receipt.letter_pixels * 3;

    // Lines as (left text, right text, font, centred).
    struct Line {
        QString left, right;
        bool strong = false, centred = false;
    };
    std::vector<Line> lines = {
        {receipt.seller, {}, true, true},
        {QString::fromUtf8("Pärnu mnt 15, 10141 Tallinn"), {}, false, true},
        {QStringLiteral("Reg nr 12345678"), {}, false, true},
        {QStringLiteral("KMKR nr ") + receipt.vat_number, {}, false, true},
        {receipt.date + QStringLiteral(" 14:22"), QStringLiteral("Kassa 2"), false, false},
        {QString(34, '-'), {}, false, false},
    };
    for (const auto& [name, price] : receipt.items)
        lines.push_back({name, price});
    lines.push_back({QString(34, '-'), {}});
    lines.push_back({receipt.total_label, receipt.total, true});
    lines.push_back({QStringLiteral("Kaardimakse"), receipt.total});
    lines.push_back({{}, {}});
    if (!receipt.vat_heading.isEmpty()) {
        lines.push_back({receipt.vat_heading, {}});
        for (const TillReceipt::Rate& r : receipt.rates)
            lines.push_back(
                {r.rate + QStringLiteral("%"),
                 r.net.rightJustified(10) + r.vat.rightJustified(8) + r.gross.rightJustified(10)});
    } else {
        for (const TillReceipt::Rate& r : receipt.rates)
            lines.push_back({QString::fromUtf8("Käibemaks ") + r.rate + QStringLiteral("%"), r.vat});
    }
    lines.push_back({{}, {}});
    lines.push_back({QString::fromUtf8("Aitäh ostu eest!"), {}, false, true});

    const int logo = line * 2;
    const QSize paper(width + 2 * margin, logo + line * static_cast<int>(lines.size() + 2) + 2 * margin);
    QImage image(paper, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(paper.width() / 2.0, paper.height() / 2.0);
    painter.rotate(receipt.tilt);
    painter.translate(-paper.width() / 2.0, -paper.height() / 2.0);
    // The logo: the shop's first word in white on a black bar.
    const QRect bar(margin + width / 4, margin, width / 2, logo - line / 3);
    painter.fillRect(bar, Qt::black);
    painter.setPen(Qt::white);
    painter.setFont(bold);
    painter.drawText(bar, Qt::AlignCenter, receipt.seller.section(' ', 0, 0).toUpper());
    painter.setPen(Qt::black);
    int y = margin + logo + line;
    for (const Line& l : lines) {
        painter.setFont(l.strong ? bold : font);
        const QRect row(margin, y - metrics.ascent(), width, metrics.height());
        painter.drawText(row, (l.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, l.left);
        if (!l.right.isEmpty()) painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, l.right);
        y += line;
    }
    painter.end();
    return image;
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
    if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder");
}

std::filesystem::path TempDir::path() const {
    return std::filesystem::path(dir_.path().toStdString());
}

}  // namespace pellory::test
