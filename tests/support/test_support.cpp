/*
 * Gives the tests their file paths, a way to run the command-line program as a separate process, a
 * drawn photo of receipts, and whole-file reading and writing. run_cli starts the program that
 * cli_path() names and gathers what it leaves behind in a CliRun. File and folder helpers report
 * failure by throwing std::runtime_error, while a program that cannot be started or does not
 * finish shows up as a CliRun with its default values.
 */
#include "support/test_support.h"

#include <QPainter>

#include <QProcess>
#include <QProcessEnvironment>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pellory::test {

std::filesystem::path testdata(const std::string& relative) {
    const QByteArray env = qgetenv("PELLORY_TESTDATA");
    // An unset variable and one set to nothing both fall back to the folder compiled in.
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
    // Inserted last, so an entry here replaces an inherited variable of the same name, and would
    // replace PELLORY_SETTINGS_DIR too.
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(cli_path().string()), args);
    CliRun run;
    // The limit is 120 seconds. A failed start also ends here, so the caller sees status -1 and
    // empty texts.
    if (!process.waitForFinished(120000)) return run;
    run.status = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    run.text = QString::fromUtf8(process.readAllStandardOutput());
    // Exceptions are turned off because help texts and failed runs need not print JSON; their
    // status and texts must still reach the test.
    run.output = nlohmann::ordered_json::parse(run.text.toStdString(), nullptr, false);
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
        // Baselines are 22 pixels apart and stop short of the lower edge. On a paper 200 high with
        // its top at 0, bottom() is 199, so lines fall at 70, 92, 114, 136 and 158.
        for (int y = paper.top() + 70; y < paper.bottom() - 20; y += 22)
            painter.drawText(QPoint(paper.left() + 20, y), QStringLiteral("MILK 1L        2.49"));
    }
    painter.end();
    return image;
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // An empty file inserts nothing and sets the fail bit on out, which does not matter here: the
    // result is an empty string.
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    // A bare file name has no parent, so there is no folder to create.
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
