#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace pellory::test {

// Folder of the real documents with their ground truth (../shared/testdata beside the repository).
std::filesystem::path testdata(const std::string& relative = {});
// Folder of the repository's small fixture files.
std::filesystem::path fixture(const std::string& relative = {});
// Path of the built pellory-cli.
std::filesystem::path cli_path();

// One run of the built pellory-cli with PELLORY_SETTINGS_DIR set and the given variables added to the
// environment: exit status (-1 when it did not finish), standard output parsed as JSON (discarded when it is
// not JSON) and standard error.
struct CliRun {
    int status = -1;
    nlohmann::ordered_json output;  // standard output read as JSON (discarded when it is not)
    QString text;                   // standard output as it is
    QString errors;
};
CliRun run_cli(const QStringList& args, const std::filesystem::path& settings_dir,
               const std::map<QString, QString>& environment = {});

// A photo of white paper receipts on a dark table, each with a black heading bar and lines of text.
QImage photo_of_receipts(QSize size, const std::vector<QRect>& papers);

// Reads a whole file into bytes; writes bytes to a file (creating its folders).
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A fresh temporary folder removed at the end of the test.
class TempDir {
  public:
    TempDir();
    std::filesystem::path path() const;
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }

  private:
    QTemporaryDir dir_;
};

}  // namespace pellory::test
