#include "output/exporter.h"

#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <memory>

#include "core/allocation.h"
#include "core/durable_files.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "evidence/bank_groups.h"
#include "output/bank_pdf.h"
#include "output/evidence_pdf.h"
#include "output/export_repair.h"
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

const char* const STAGING_PREFIX = ".pellory-export-";
const char* const JOURNAL_NAME = "export-install.json";
const int JOURNAL_VERSION = 1;

// The folders an export writes to: the output folder and the packet archives beside it.
struct Folders {
    fs::path output;
    fs::path data;     // the work folder's .pellory, home of the lock and the installation record
    fs::path packets;  // the packet archives
    fs::path journal;

    explicit Folders(const fs::path& output_folder)
        : output(output_folder),
          data(output_folder.parent_path() / DATA_FOLDER),
          packets(data / "packets"),
          journal(data / JOURNAL_NAME) {}
};

struct Plan {
    std::vector<fs::path> to_replace;                   // workbooks whose families are moved aside
    std::vector<std::pair<fs::path, fs::path>> moves;   // (file, backup) in the order chosen
    std::vector<std::pair<fs::path, fs::path>> staged;  // (staged file, final path)
    std::vector<fs::path> staging;                      // the staging folders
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

bool exists_here(const fs::path& path);

// Staging folders of this run, removed when it ends unless an unfinished installation still needs them.
class Staging {
  public:
    ~Staging() {
        if (keep) return;
        std::error_code error;
        for (const fs::path& folder : folders)
            fs::remove_all(folder, error);
        // A parent folder this run made is removed again when it is left empty (remove leaves a full one).
        for (const fs::path& parent : made_parents)
            fs::remove(parent, error);
    }
    fs::path add(const fs::path& parent) {
        if (!exists_here(parent)) made_parents.push_back(parent);
        fs::create_directories(parent);
        QTemporaryDir dir(path_text(parent / (std::string(STAGING_PREFIX) + "XXXXXX")));
        if (!dir.isValid())
            throw FileError("Could not create a staging folder in " + path_text(parent) + ".");
        dir.setAutoRemove(false);
        folders.push_back(to_path(dir.path()));
        return folders.back();
    }
    std::vector<fs::path> folders;
    std::vector<fs::path> made_parents;
    bool keep = false;
};

bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

QString failure_text(const fs::path& path, const std::exception& e) {
    return QString("%1: %2").arg(path_text(path), QString::fromUtf8(e.what()));
}

// Undoes whatever part of an installation was done, and nothing else: a final file whose staged copy is
// gone was put in place by it and goes back into the staging folder; a backup whose original name is free
// goes back to that name. Safe to repeat after a crash in the middle. Returns the repairs that failed.
QStringList roll_back(const Plan& plan) {
    QStringList failures;
    std::set<fs::path> touched;
    for (auto it = plan.staged.rbegin(); it != plan.staged.rend(); ++it) {
        const auto& [staged, final_path] = *it;
        try {
            if (!exists_here(final_path)) continue;
            if (exists_here(staged)) {
                // Both names for one file: a link left by the fallback rename.
                if (same_file(staged, final_path)) fs::remove(final_path);
            } else {
                fs::create_directories(staged.parent_path());
                rename_no_replace(final_path, staged);
            }
            touched.insert(final_path.parent_path());
        } catch (const std::exception& e) {
            failures << failure_text(final_path, e);
        }
    }
    for (auto it = plan.moves.rbegin(); it != plan.moves.rend(); ++it) {
        const auto& [file, backup] = *it;
        try {
            if (!exists_here(backup)) continue;
            if (exists_here(file)) {
                if (same_file(file, backup)) fs::remove(backup);
            } else {
                rename_no_replace(backup, file);
            }
            touched.insert(file.parent_path());
        } catch (const std::exception& e) {
            failures << failure_text(file, e);
        }
    }
    for (const fs::path& folder : touched)
        flush_folder(folder);
    return failures;
}

void remove_journal(const Folders& folders) {
    fs::remove(folders.journal);
    flush_folder(folders.data);
}

Json journal_of(const Plan& plan) {
    auto pairs = [](const std::vector<std::pair<fs::path, fs::path>>& list) {
        Json out = Json::array();
        for (const auto& [a, b] : list)
            out.push_back(Json::array({path_text(a).toStdString(), path_text(b).toStdString()}));
        return out;
    };
    Json staging = Json::array();
    for (const fs::path& folder : plan.staging)
        staging.push_back(path_text(folder).toStdString());
    return Json{{"version", JOURNAL_VERSION},
                {"staging", staging},
                {"moves", pairs(plan.moves)},
                {"files", pairs(plan.staged)}};
}

// True when `path` is a file directly inside one of `parents`.
bool directly_in(const fs::path& path, const std::vector<fs::path>& parents) {
    return path.is_absolute() && path.has_filename() &&
           std::find(parents.begin(), parents.end(), path.parent_path()) != parents.end();
}

// True when `path` lies inside a staging folder of one of `parents`.
bool in_staging(const fs::path& path, const std::vector<fs::path>& parents) {
    if (!path.is_absolute()) return false;
    for (const fs::path& parent : parents) {
        const fs::path rel = path.lexically_relative(parent);
        if (rel.empty() || std::distance(rel.begin(), rel.end()) < 2) continue;
        const QString first = path_text(*rel.begin());
        if (first.startsWith(STAGING_PREFIX) && std::find(rel.begin(), rel.end(), "..") == rel.end())
            return true;
    }
    return false;
}

// An installation record this program did not write as it stands; `problem` says why.
struct UnusableJournal {
    QString problem;
};

// The installation recorded in the journal. Only renames between the export's own folders are taken: the
// record is refused as a whole (UnusableJournal) when it names anything else or is not of its shape.
// FileError when it cannot be read at all.
Plan read_journal(const Folders& folders) {
    std::string text;
    {
        std::ifstream in(folders.journal, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (!in.good() && !in.eof())
            throw FileError("Could not read " + path_text(folders.journal) +
                            ", the record of an interrupted export. Keep the _old backups in the output "
                            "folder.");
    }
    // Bounded like every other stored JSON file: deep nesting is a parse error, not a crash.
    const Json journal = parse_json(text, false);
    if (journal.is_discarded()) throw UnusableJournal{"it is not valid JSON"};
    const auto shape = [] { throw UnusableJournal{"it is not the record of an export"}; };
    const std::vector<fs::path> parents{folders.output, folders.packets};
    auto path_at = [&](const Json& value) {
        if (!value.is_string()) shape();
        return to_path(QString::fromStdString(value.get<std::string>())).lexically_normal();
    };
    auto pairs = [&](const char* key) {
        std::vector<std::pair<fs::path, fs::path>> out;
        const auto it = journal.find(key);
        if (it == journal.end() || !it->is_array()) shape();
        for (const Json& pair : *it) {
            if (!pair.is_array() || pair.size() != 2) shape();
            out.emplace_back(path_at(pair[0]), path_at(pair[1]));
        }
        return out;
    };
    const auto version = journal.is_object() ? journal.find("version") : journal.end();
    if (!journal.is_object() || version == journal.end() || !version->is_number_integer() ||
        version->get<int>() != JOURNAL_VERSION)
        shape();
    Plan plan;
    plan.moves = pairs("moves");
    plan.staged = pairs("files");
    const UnusableJournal elsewhere{"it names files outside the output folders"};
    for (const auto& [file, backup] : plan.moves)
        if (!directly_in(file, parents) || backup.parent_path() != file.parent_path() || backup == file)
            throw elsewhere;
    for (const auto& [staged, final_path] : plan.staged)
        if (!in_staging(staged, parents) || !directly_in(final_path, parents)) throw elsewhere;
    return plan;
}

// Removes the staging folders that crashed runs left in the export's folders.
int remove_leftovers(const Folders& folders) {
    int removed = 0;
    for (const fs::path& parent : {folders.output, folders.packets}) {
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(parent, error))) continue;
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(parent, error))
            if (path_text(entry.path().filename()).startsWith(STAGING_PREFIX) &&
                fs::is_directory(fs::symlink_status(entry.path(), error)))
                found.push_back(entry.path());
        for (const fs::path& folder : found) {
            fs::remove_all(folder);
            ++removed;
        }
    }
    return removed;
}

// Recovery proper; the caller holds the export lock. `problem` receives the message about an installation
// record that could not be used.
ExportRecovery recover_locked(const Folders& folders, QString* problem = nullptr) {
    ExportRecovery done;
    if (exists_here(folders.journal)) {
        std::optional<Plan> plan;
        try {
            plan = read_journal(folders);
        } catch (const UnusableJournal& unusable) {
            // Not a record this program wrote (it writes it in one step): nothing is renamed after it. It
            // is kept under another name, so it neither blocks every later export nor is lost.
            const fs::path kept = set_aside_unreadable(folders.journal);
            flush_folder(folders.data);
            if (problem)
                *problem = "Could not read " + path_text(folders.journal) + ": " + unusable.problem +
                           ". The file has been kept as " + path_text(kept.filename()) +
                           "; keep the _old backups in the output folder.";
        }
        if (plan) {
            const QStringList failures = roll_back(*plan);
            if (!failures.isEmpty())
                throw FileError(
                    "An earlier output operation was interrupted and some files could not be restored. Keep "
                    "the _old backups in the output folder. " +
                    failures.join("; "));
            remove_journal(folders);
            done.rolled_back = true;
        }
    }
    done.staging_removed = remove_leftovers(folders);
    return done;
}

// Puts the staged files in place. Every staged file is flushed and the plan recorded before the first
// rename, so that recovery can undo an installation cut short at any point; the record goes only when every
// new name is durable.
void install(const Plan& plan, const Folders& folders) {
    int operation = 0;
    auto step = [&] {
        if (fault_hook()) fault_hook()(++operation);
    };
    std::set<fs::path> touched;
    for (const auto& [staged, final_path] : plan.staged) {
        flush_file(staged);
        touched.insert(staged.parent_path());
    }
    for (const fs::path& folder : plan.staging) {
        touched.insert(folder);
        touched.insert(folder.parent_path());
    }
    for (const fs::path& folder : touched)
        flush_folder(folder);
    touched.clear();
    atomic_json(folders.journal, journal_of(plan));
    try {
        for (const auto& [file, backup] : plan.moves) {
            step();
            rename_no_replace(file, backup);
            touched.insert(file.parent_path());
        }
        for (const auto& [staged, final_path] : plan.staged) {
            step();
            fs::create_directories(final_path.parent_path());
            rename_no_replace(staged, final_path);
            touched.insert(final_path.parent_path());
        }
        for (const fs::path& folder : touched)
            flush_folder(folder);
        step();
        remove_journal(folders);
    } catch (const std::exception& original) {
        const QStringList failures = roll_back(plan);
        const QString text = QString::fromUtf8(original.what());
        if (!failures.isEmpty())
            throw FileError(
                "Output failed and some files could not be restored. Keep the _old backups in the output "
                "folder. " +
                text + "; " + failures.join("; "));
        std::error_code error;
        fs::remove(folders.journal, error);
        flush_folder(folders.data);
        throw;
    }
}

// The completed packets this export replaces: `packet` alone when one is revised, else `replacements`,
// each resolved against `output`, without repeats. UserError for anything but a completed packet's
// workbook directly in `output`.
std::vector<fs::path> packets_to_replace(const fs::path& output, const std::vector<fs::path>& replacements,
                                         const std::optional<fs::path>& packet) {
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
    return replace;
}

// The payment evidence of the purchases, packet by packet: present, usable and used once in the whole
// export (counting what earlier exports used), with every image of a purchase and its evidence on disk.
class EvidenceCheck {
  public:
    explicit EvidenceCheck(const std::vector<Receipt>& receipts) {
        for (const Receipt& r : receipts)
            by_id_.emplace(r.id, &r);
        for (const Receipt& r : receipts)
            if (r.kind == Kind::Purchase && r.exported && r.pairing == Pairing::Paired &&
                !r.pair_id.isEmpty())
                used_.insert(r.pair_id);
    }

    // UserError for the first purchase of `group` whose evidence or an image fails.
    void check(const std::vector<Receipt>& group) {
        for (const Receipt& p : group) {
            const Receipt* evidence = nullptr;
            if (p.pairing == Pairing::Paired) {
                const auto it = by_id_.find(p.pair_id);
                evidence = it == by_id_.end() ? nullptr : it->second;
                if (!evidence || evidence->ignored || evidence->exported ||
                    (evidence->kind != Kind::Card && evidence->kind != Kind::Bank) ||
                    used_.count(evidence->id))
                    throw UserError(
                        "Payment evidence is missing, ignored, or paired to more than one purchase.");
                used_.insert(evidence->id);
            }
            // A missing image is reported under the file it came from: the purchase's, or the slip's.
            std::vector<std::pair<QString, const QString*>> images;
            for (const Receipt* owner : {&p, evidence}) {
                if (!owner) continue;
                const QString* source = owner->source.isEmpty() ? &p.source : &owner->source;
                images.emplace_back(owner->image, source);
                for (const QString& image : owner->images)
                    images.emplace_back(image, source);
            }
            for (const auto& [image, source] : images)
                if (!file_exists(image))
                    throw UserError("A saved receipt image is missing: " + *source + ". Add the file again.");
        }
    }

  private:
    std::map<QString, const Receipt*> by_id_;
    std::set<QString> used_;
};

// One packet to write: its purchases, the statement pages they use, and where its workbook goes.
struct PacketJob {
    const std::vector<Receipt>& group;
    const std::vector<StatementGroup>& statements;
    fs::path workbook;
};

// Makes the packet's files in full in `dir` (the archive in `archive_dir`) and records where each is to go.
void stage_packet(const PacketJob& job, const std::vector<Receipt>& receipts, const Json& profile,
                  const fs::path& template_file, const fs::path& dir, const fs::path& archive_dir, Plan& plan,
                  ExportResult& result) {
    const QString workbook_name = name_of(job.workbook);
    for (const Receipt& p : job.group)
        result.assignments[p.id] = workbook_name;

    const auto family = companions(job.workbook);
    fs::create_directories(dir);
    fs::create_directories(archive_dir);
    fill_workbook(template_file, dir / family[0].filename(), job.group, profile);
    // The archive is mostly compressing image files: it is written beside the Invoices PDF.
    const fs::path archive = archive_path(job.workbook);
    std::future<void> archiving = std::async(std::launch::async, [&] {
        write_archive(archive_dir / archive.filename(), job.group, receipts, job.statements, profile);
    });
    create_pdf(path_text(dir / family[1].filename()), job.group, receipts);
    plan.staged.emplace_back(dir / family[0].filename(), family[0]);
    plan.staged.emplace_back(dir / family[1].filename(), family[1]);
    result.paths.push_back(family[0]);
    result.paths.push_back(family[1]);
    if (!job.statements.empty()) {
        create_bank_pdf(path_text(dir / family[2].filename()), job.statements, workbook_name);
        plan.staged.emplace_back(dir / family[2].filename(), family[2]);
        result.paths.push_back(family[2]);
    }
    archiving.get();
    plan.staged.emplace_back(archive_dir / archive.filename(), archive);
}

ExportResult run_export(const std::vector<Receipt>& receipts, const fs::path& output, const Json& profile,
                        const std::optional<fs::path>& template_path,
                        const std::vector<fs::path>& replacements, const std::optional<fs::path>& packet_in) {
    const std::vector<std::vector<Receipt>> groups = batches(receipts);
    std::optional<fs::path> packet;
    if (packet_in) packet = packet_in->is_relative() ? output / *packet_in : *packet_in;
    validate_packet_groups(groups, packet);
    const std::vector<fs::path> replace = packets_to_replace(output, replacements, packet);
    if (groups.empty() && replace.empty())
        throw UserError("There are no confirmed purchases waiting to export.");
    const QString country = safe_name(profile_text(profile, "country"));
    const QString surname = safe_name(profile_text(profile, "last_name"));

    // Every packet is checked before anything is written; its statement pages are found only once.
    std::vector<std::vector<StatementGroup>> statements;
    statements.reserve(groups.size());
    EvidenceCheck evidence(receipts);
    for (const auto& group : groups) {
        statements.push_back(bank_groups(group, receipts));
        for (const StatementGroup& g : statements.back())
            validate_statement(*g.statement, g.matches, true);
        evidence.check(group);
    }

    Plan plan;
    for (const fs::path& r : replace)
        preserve(plan, r);

    // Every file is made in full beside its final place (the archive beside the other archives), so that
    // putting it there is a rename on the same volume.
    const Folders folders(output);
    Staging staging;
    const fs::path stage = staging.add(output);
    const fs::path stage_archives = staging.add(folders.packets);
    plan.staging = staging.folders;
    const fs::path template_file = template_path ? *template_path : asset_path("vat-template.xlsx");

    ExportResult result;
    std::map<QString, int> per_month;
    for (size_t index = 0; index < groups.size(); ++index) {
        const QString month = month_label(groups[index].front().date);
        const int number = ++per_month[month];
        const fs::path workbook =
            packet
                ? *packet
                : output /
                      to_path(
                          QString("%1-%2-VAT-%3-VAT-Form%4.xlsx").arg(country, surname, month).arg(number));
        preserve(plan, workbook);
        stage_packet({groups[index], statements[index], workbook}, receipts, profile, template_file,
                     stage / std::to_string(index), stage_archives / std::to_string(index), plan, result);
    }

    try {
        install(plan, folders);
    } catch (...) {
        // An installation that could not be undone keeps its record and staged files for the next attempt.
        staging.keep = exists_here(folders.journal);
        throw;
    }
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

namespace {

// The export lock of the work folder that holds `output`, taken without waiting; null when another output
// operation holds it. A lock is never given up because of its age.
std::unique_ptr<QLockFile> take_export_lock(const Folders& folders) {
    fs::create_directories(folders.data);
    auto lock = std::make_unique<QLockFile>(path_text(folders.data / "export.lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) return nullptr;
    return lock;
}

}  // namespace

ExportResult export_packets(const std::vector<Receipt>& receipts, const fs::path& output_in,
                            const Json& profile, const std::optional<fs::path>& template_path,
                            const std::vector<fs::path>& replacements,
                            const std::optional<fs::path>& packet) {
    const fs::path output = fs::absolute(output_in).lexically_normal();
    fs::create_directories(output);
    const Folders folders(output);
    // The archives hold every receipt image and the unredacted statement pages: never written through a
    // link to somewhere else.
    refuse_linked_data_path(folders.packets);
    const auto lock = take_export_lock(folders);
    if (!lock)
        throw UserError(
            "Another output operation is running for this folder. Wait for it to finish and try again.");
    recover_locked(folders);
    struct Release {
        ~Release() { release_kept_memory(); }
    } release;  // the image buffers of this export
    return run_export(receipts, output, profile, template_path, replacements, packet);
}

namespace {

// recover_export with the message about an unusable installation record.
ExportRecovery recover_with(const fs::path& output_in, QString* problem) {
    const fs::path output = fs::absolute(output_in).lexically_normal();
    const Folders folders(output);
    std::error_code error;
    if (!fs::is_directory(folders.data, error)) return {};
    refuse_linked_data_path(folders.packets);
    const auto lock = take_export_lock(folders);
    if (!lock) {
        ExportRecovery busy;
        busy.busy = true;
        return busy;
    }
    return recover_locked(folders, problem);
}

}  // namespace

ExportRecovery recover_export(const fs::path& output) {
    return recover_with(output, nullptr);
}

QString repair_interrupted_export(const fs::path& output) {
    try {
        QString problem;
        recover_with(output, &problem);
        return problem;
    } catch (const FileError& error) {
        return error.text();
    } catch (const fs::filesystem_error& error) {
        return QString::fromStdString(error.code().message()) + ": " + path_text(error.path1());
    }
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
