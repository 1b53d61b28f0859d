#include "output/exporter.h"

#include <fcntl.h>
#include <unistd.h>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank_groups.h"
#include "output/bank_pdf.h"
#include "output/evidence_pdf.h"
#include "output/packets.h"
#include "output/workbook.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const QRegularExpression COMPLETED(QStringLiteral("^.+-VAT-([A-Z]+\\d{4})-VAT-Form\\d+\\.xlsx$"));

std::function<void(int)>& fault_hook() {
    static std::function<void(int)> hook;
    return hook;
}

QString name_of(const fs::path& path) {
    return path_text(path.filename());
}

QString profile_text(const Json& profile, const char* key) {
    if (!profile.is_object()) return {};
    const auto it = profile.find(key);
    return it != profile.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

[[noreturn]] void fail_errno(const QString& what, const fs::path& path) {
    throw FileError(
        QString("%1 %2: %3").arg(what, path_text(path), QString::fromLocal8Bit(std::strerror(errno))));
}

// Creates `path` exclusively: fails when anything already has that name.
void create_exclusive(const fs::path& path, const std::string* bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail_errno("Could not create", path);
    if (bytes) {
        size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int saved = errno;
                ::close(fd);
                errno = saved;
                fail_errno("Could not write", path);
            }
            done += size_t(n);
        }
        if (::fsync(fd) != 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fail_errno("Could not write", path);
        }
    }
    if (::close(fd) != 0) fail_errno("Could not write", path);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError(QString("Could not read %1.").arg(path_text(path)));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Plan {
    std::vector<fs::path> to_replace;                   // workbooks whose families are moved aside
    std::vector<std::pair<fs::path, fs::path>> moves;   // (file, backup) in the order chosen
    std::vector<std::pair<fs::path, fs::path>> staged;  // (staged file, final path)
};

void preserve(Plan& plan, const fs::path& workbook) {
    if (std::find(plan.to_replace.begin(), plan.to_replace.end(), workbook) != plan.to_replace.end()) return;
    std::vector<fs::path> family = companions(workbook);
    family.push_back(archive_path(workbook));
    std::error_code error;
    for (const fs::path& member : family) {
        const auto status = fs::symlink_status(member, error);
        if (fs::exists(status) && !fs::is_regular_file(status))
            throw UserError("An output filename is occupied by a folder: " + name_of(member));
    }
    for (auto& move : packet_backups(family))
        plan.moves.push_back(std::move(move));
    plan.to_replace.push_back(workbook);
}

void install(const Plan& plan) {
    int operation = 0;
    auto step = [&] {
        if (fault_hook()) fault_hook()(++operation);
    };
    std::vector<fs::path> reserved, created;
    std::vector<std::pair<fs::path, fs::path>> moved;
    try {
        for (const auto& [file, backup] : plan.moves) {
            step();
            fs::create_directories(backup.parent_path());
            create_exclusive(backup, nullptr);
            reserved.push_back(backup);
        }
        for (const auto& [file, backup] : plan.moves) {
            step();
            fs::rename(file, backup);
            moved.emplace_back(file, backup);
        }
        for (const auto& [staged, final_path] : plan.staged) {
            step();
            fs::create_directories(final_path.parent_path());
            const std::string bytes = read_all(staged);
            create_exclusive(final_path, nullptr);
            created.push_back(final_path);
            step();
            std::ofstream out(final_path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            out.close();
            if (!out) throw FileError(QString("Could not write %1.").arg(path_text(final_path)));
        }
    } catch (const std::exception& original) {
        QStringList repairs;
        std::error_code error;
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            fs::remove(*it, error);
            if (error)
                repairs << QString("%1: %2").arg(path_text(*it), QString::fromStdString(error.message()));
        }
        std::set<fs::path> used;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            fs::rename(it->second, it->first, error);
            if (error)
                repairs << QString("%1: %2").arg(path_text(it->first),
                                                 QString::fromStdString(error.message()));
            used.insert(it->second);
        }
        for (const fs::path& backup : reserved) {
            if (used.count(backup)) continue;
            fs::remove(backup, error);
            if (error)
                repairs << QString("%1: %2").arg(path_text(backup), QString::fromStdString(error.message()));
        }
        const QString text = QString::fromUtf8(original.what());
        if (!repairs.isEmpty())
            throw FileError(
                "Output failed and some files could not be restored. Keep the _old backups in the output "
                "folder. " +
                text + "; " + repairs.join("; "));
        throw;
    }
}

ExportResult run_export(const std::vector<Receipt>& receipts, const fs::path& output, const Json& profile,
                        const std::optional<fs::path>& template_path,
                        const std::vector<fs::path>& replacements, const std::optional<fs::path>& packet_in) {
    const std::vector<std::vector<Receipt>> groups = batches(receipts);
    std::optional<fs::path> packet;
    if (packet_in) packet = packet_in->is_relative() ? output / *packet_in : *packet_in;
    validate_packet_groups(groups, packet);

    std::vector<fs::path> replace;
    for (fs::path r : packet ? std::vector<fs::path>{*packet} : replacements) {
        if (r.is_relative()) r = output / r;
        r = r.lexically_normal();
        std::error_code error;
        const bool inside =
            fs::weakly_canonical(r.parent_path(), error) == fs::weakly_canonical(output, error);
        if (!inside || !COMPLETED.match(name_of(r)).hasMatch())
            throw UserError("Only a completed Pellory packet in this output folder can be regenerated.");
        if (std::find(replace.begin(), replace.end(), r) == replace.end()) replace.push_back(r);
    }
    if (groups.empty() && replace.empty())
        throw UserError("There are no confirmed purchases waiting to export.");
    const QString country = safe_name(profile_text(profile, "country"));
    const QString surname = safe_name(profile_text(profile, "last_name"));

    std::map<QString, const Receipt*> by_id;
    for (const Receipt& r : receipts)
        by_id.emplace(r.id, &r);
    std::set<QString> used;
    for (const Receipt& r : receipts)
        if (r.kind == Kind::Purchase && r.exported && r.pairing == Pairing::Paired && !r.pair_id.isEmpty())
            used.insert(r.pair_id);
    auto exists = [](const QString& path) {
        std::error_code error;
        return !path.isEmpty() && fs::is_regular_file(to_path(path), error);
    };
    for (const auto& group : groups) {
        for (const StatementGroup& g : bank_groups(group, receipts))
            validate_statement(*g.statement, g.matches, true);
        for (const Receipt& p : group) {
            const Receipt* evidence = nullptr;
            if (p.pairing == Pairing::Paired) {
                const auto it = by_id.find(p.pair_id);
                evidence = it == by_id.end() ? nullptr : it->second;
                if (!evidence || evidence->ignored || evidence->exported ||
                    (evidence->kind != Kind::Card && evidence->kind != Kind::Bank) ||
                    used.count(evidence->id))
                    throw UserError(
                        "Payment evidence is missing, ignored, or paired to more than one purchase.");
                used.insert(evidence->id);
            }
            QStringList images = QStringList{p.image} + p.images;
            if (evidence) images += QStringList{evidence->image} + evidence->images;
            for (const QString& image : images)
                if (!exists(image))
                    throw UserError("A saved receipt image is missing: " + p.source +
                                    ". Add the file again.");
        }
    }

    Plan plan;
    for (const fs::path& r : replace)
        preserve(plan, r);

    QTemporaryDir staging(path_text(output / ".pellory-export-XXXXXX"));
    if (!staging.isValid())
        throw FileError("Could not create a staging folder in " + path_text(output) + ".");
    const fs::path stage = to_path(staging.path());
    const fs::path template_file = template_path ? *template_path : asset_path("vat-template.xlsx");

    ExportResult result;
    std::map<QString, int> per_month;
    int index = 0;
    for (const auto& group : groups) {
        const QString month = month_label(group.front().date);
        const int number = ++per_month[month];
        const fs::path workbook =
            packet
                ? *packet
                : output /
                      to_path(
                          QString("%1-%2-VAT-%3-VAT-Form%4.xlsx").arg(country, surname, month).arg(number));
        preserve(plan, workbook);
        const QString workbook_name = name_of(workbook);
        for (const Receipt& p : group)
            result.assignments[p.id] = workbook_name;

        const auto family = companions(workbook);
        const fs::path dir = stage / std::to_string(index++);
        fs::create_directories(dir);
        fill_workbook(template_file, dir / family[0].filename(), group, profile);
        // The archive is mostly compressing image files: it is written beside the Invoices PDF.
        const fs::path archive = archive_path(workbook);
        std::future<void> archiving = std::async(
            std::launch::async, [&] { write_archive(dir / archive.filename(), group, receipts, profile); });
        create_pdf(path_text(dir / family[1].filename()), group, receipts);
        plan.staged.emplace_back(dir / family[0].filename(), family[0]);
        plan.staged.emplace_back(dir / family[1].filename(), family[1]);
        result.paths.push_back(family[0]);
        result.paths.push_back(family[1]);
        if (!bank_groups(group, receipts).empty()) {
            create_bank_pdf(path_text(dir / family[2].filename()), group, receipts, workbook_name);
            plan.staged.emplace_back(dir / family[2].filename(), family[2]);
            result.paths.push_back(family[2]);
        }
        archiving.get();
        plan.staged.emplace_back(dir / archive.filename(), archive);
    }

    install(plan);
    for (const fs::path& r : plan.to_replace)
        result.replaced.insert(name_of(r));
    for (const auto& move : plan.moves)
        result.backups.push_back(move.second);
    return result;
}

}  // namespace

fs::path old_path(const fs::path& path, int revision) {
    return path.parent_path() /
           to_path(path_text(path.stem()) + QString("_old%1").arg(revision) + path_text(path.extension()));
}

std::vector<std::pair<fs::path, fs::path>> packet_backups(const std::vector<fs::path>& family) {
    std::vector<std::pair<fs::path, fs::path>> out;
    std::error_code error;
    for (const fs::path& file : family) {
        if (!fs::exists(fs::symlink_status(file, error))) continue;
        int k = 1;
        while (fs::exists(fs::symlink_status(old_path(file, k), error)))
            ++k;
        out.emplace_back(file, old_path(file, k));
    }
    return out;
}

void validate_packet_groups(const std::vector<std::vector<Receipt>>& groups,
                            const std::optional<fs::path>& packet) {
    if (!packet) return;
    const auto m = COMPLETED.match(name_of(*packet));
    if (!m.hasMatch()) throw UserError("Choose a completed Pellory packet.");
    if (groups.size() > 1 || (groups.size() == 1 && month_label(groups[0].front().date) != m.captured(1)))
        throw UserError(
            "A completed-packet revision must stay within its original month and 17 purchases. Use the main "
            "review "
            "and bottom Create/Regenerate button to regroup purchases across packets or months.");
}

ExportResult export_packets(const std::vector<Receipt>& receipts, const fs::path& output_in,
                            const Json& profile, const std::optional<fs::path>& template_path,
                            const std::vector<fs::path>& replacements,
                            const std::optional<fs::path>& packet) {
    const fs::path output = fs::absolute(output_in).lexically_normal();
    fs::create_directories(output);
    const fs::path data = output.parent_path() / DATA_FOLDER;
    fs::create_directories(data);
    QLockFile lock(path_text(data / "export.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        throw UserError(
            "Another output operation is running for this folder. Wait for it to finish and try again.");
    return run_export(receipts, output, profile, template_path, replacements, packet);
}

void record_export(std::vector<Receipt>& receipts, TextMap& assignments, const ExportResult& result,
                   const QStringList& exported_ids) {
    if (!result.assignments.isEmpty()) {
        for (auto it = assignments.begin(); it != assignments.end();)
            it = result.replaced.count(it.value()) ? assignments.erase(it) : std::next(it);
        for (auto it = result.assignments.cbegin(); it != result.assignments.cend(); ++it)
            assignments[it.key()] = it.value();
    }
    QStringList marked = exported_ids;
    for (const Receipt& r : receipts)
        if (exported_ids.contains(r.id) && !r.pair_id.isEmpty()) marked << r.pair_id;
    for (Receipt& r : receipts)
        if (marked.contains(r.id)) r.exported = true;
}

void set_install_fault(std::function<void(int)> fault) {
    fault_hook() = std::move(fault);
}

}  // namespace pellory
