#include "output/packets.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "evidence/bank_groups.h"
#include "evidence/review_actions.h"
#include "io/zip.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

// The digits must stand directly before ".xlsx", so "Doe-VAT-Form3.xlsx" gives "Doe" and "3",
// while "Doe-VAT-Form3_old1.xlsx" does not match.
const QRegularExpression FAMILY(QStringLiteral("^(.+)-VAT-Form(\\d+)\\.xlsx$"),
                                QRegularExpression::UseUnicodePropertiesOption);
// Must accept the member names that write_archive makes, such as "images/0.jpg". Only digits and a
// short extension may follow the folder, which leaves no room for ".." or a further folder.
const QRegularExpression MEMBER(QStringLiteral("^images/\\d+(\\.[A-Za-z0-9]{1,10})?$"));
const char* PROFILE_KEYS[] = {"country", "last_name", "applicant", "service_card", "receiver", "bank"};

std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A failed open shows here. An empty file does not throw: inserting nothing marks `bytes` as
    // failed, not `in`, and the result is an empty string.
    if (!in) throw FileError(QString("Could not read %1.").arg(path_text(path)));
    return bytes.str();
}

QString extension_of(const QString& path) {
    const QString name = path_text(to_path(path).filename());
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot does not count as an extension: "scan.tar.gz" gives ".gz", ".hidden" gives
    // nothing.
    return dot > 0 ? name.mid(dot) : QString();
}

}  // namespace

// Works on the name alone and does not look at the disk: "Doe-VAT-Form3.xlsx" gives
// "Doe-Invoices3.pdf" and "Doe-BankStatement3.pdf". Callers index the result, so the order
// matters.
std::vector<fs::path> companions(const fs::path& workbook) {
    const auto m = FAMILY.match(path_text(workbook.filename()));
    if (!m.hasMatch()) throw UserError("Choose a Pellory VAT form.");
    const fs::path folder = workbook.parent_path();
    const QString prefix = m.captured(1), number = m.captured(2);
    return {workbook, folder / to_path(prefix + "-Invoices" + number + ".pdf"),
            folder / to_path(prefix + "-BankStatement" + number + ".pdf")};
}

std::vector<fs::path> completed_packets(const fs::path& output) {
    struct Found {
        fs::path path;
        fs::file_time_type time;
        QString name;
    };
    std::vector<Found> found;
    std::error_code error;
    // A missing output folder means no packets, not an error.
    if (!fs::is_directory(output, error)) return {};
    for (const auto& entry : fs::directory_iterator(output, error)) {
        const QString name = path_text(entry.path().filename());
        if (!FAMILY.match(name).hasMatch() || !entry.is_regular_file(error)) continue;
        // Index 1 is the Invoices PDF. The BankStatement PDF is not required for a packet to be
        // listed.
        if (!fs::is_regular_file(companions(entry.path())[1], error)) continue;
        found.push_back({entry.path(), fs::last_write_time(entry.path(), error), name});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.time != b.time) return a.time > b.time;
        // Names compare as text, not by number: with equal times, "Doe-VAT-Form9.xlsx" comes
        // before "Doe-VAT-Form10.xlsx".
        return a.name > b.name;
    });
    std::vector<fs::path> out;
    for (const Found& f : found)
        out.push_back(f.path);
    return out;
}

fs::path archive_path(const fs::path& workbook) {
    return workbook.parent_path().parent_path() / DATA_FOLDER / "packets" /
           to_path(path_text(workbook.stem()) + ".zip");
}

// A profile that is no object, a missing key and a value that is not text all end as an empty
// text, so the result has the same shape for any input.
Json packet_profile(const Json& profile) {
    Json out = Json::object();
    for (const char* key : PROFILE_KEYS) {
        const auto it = profile.is_object() ? profile.find(key) : profile.end();
        out[key] =
            (profile.is_object() && it != profile.end() && it->is_string()) ? it->get<std::string>() : "";
    }
    return out;
}

void write_archive(const fs::path& dest, const std::vector<Receipt>& group,
                   const std::vector<Receipt>& receipts, const Json& profile) {
    write_archive(dest, group, receipts, bank_groups(group, receipts), profile);
}

void write_archive(const fs::path& dest, const std::vector<Receipt>& group,
                   const std::vector<Receipt>& receipts, const std::vector<StatementGroup>& statements,
                   const Json& profile) {
    std::vector<Receipt> records;
    std::set<QString> kept;
    // The first record kept under an id wins and later ones are dropped. The order of the three
    // loops below therefore decides both the order in the archive and which copy of a record is
    // stored.
    auto keep = [&](const Receipt& r) {
        if (kept.insert(r.id).second) records.push_back(r);
    };
    for (const Receipt& p : group)
        keep(p);
    for (const Receipt& p : group) {
        // Only paired purchases bring their evidence along; a pair_id that matches no record is
        // passed over silently.
        if (p.pairing != Pairing::Paired) continue;
        if (const Receipt* evidence = find_record(receipts, p.pair_id)) keep(*evidence);
    }
    for (const StatementGroup& g : statements) {
        // Works on a copy, so the session's own statement record keeps its redactions. The boxes
        // are computed from the untouched statement and this group's matches, then replace the
        // copy's manual ones.
        Receipt page = *g.statement;
        page.manual_redactions = manual_boxes(*g.statement, &g.matches);
        page.packet_redactions.clear();
        page.redaction_reviews.clear();
        keep(page);
    }

    ZipWriter zip(dest);
    std::map<QString, QString> stored;  // file path -> reference
    int next = 0;
    // Stores a file on first use and returns its reference: the first, say "scan.png", becomes
    // member "images/0.png" and reference "@/images/0.png". A path seen before gets its earlier
    // reference, so an image shared by records is stored once. An empty path or missing file gives
    // an empty reference and uses up no number.
    auto reference = [&](const QString& path) -> QString {
        if (path.isEmpty()) return {};
        const auto it = stored.find(path);
        if (it != stored.end()) return it->second;
        std::error_code error;
        if (!fs::is_regular_file(to_path(path), error)) return {};
        const std::string member = QString("images/%1%2").arg(next++).arg(extension_of(path)).toStdString();
        // Images are already compressed: the fastest DEFLATE level keeps a 17-purchase archive quick.
        zip.add(member, read_file_bytes(to_path(path)), 1);
        const QString ref = "@/" + QString::fromStdString(member);
        stored.emplace(path, ref);
        return ref;
    };
    Json list = Json::array();
    for (Receipt& r : records) {
        r.image = reference(r.image);
        const QString original = reference(r.original);
        // r.image is already a reference here, so a record without a usable original points at the
        // same member as its image.
        r.original = original.isEmpty() ? r.image : original;
        for (QString& extra : r.images)
            extra = reference(extra);
        list.push_back(r.to_dict());
    }
    Json packet = Json::object();
    packet["version"] = ARCHIVE_VERSION;
    packet["profile"] = packet_profile(profile);
    packet["receipts"] = list;
    // Comes after the images because the records get their references only while those are being
    // added. Invalid UTF-8 in a text is replaced rather than making dump throw.
    zip.add("packet.json", packet.dump(-1, ' ', false, Json::error_handler_t::replace));
    zip.close();
}

std::pair<std::vector<Receipt>, Json> load_archive(const fs::path& path, const fs::path& cache) {
    refuse_linked_data_path(cache);
    fs::create_directories(cache);
    ZipReader zip(path);
    Json packet;
    try {
        packet = parse_json(zip.read("packet.json", ARCHIVE_MAX_JSON));
    } catch (const Json::exception&) {
        throw UserError("The saved packet could not be read.");
    }
    if (!packet.is_object()) throw UserError("The saved packet could not be read.");
    const auto version = packet.find("version");
    // Compared as a number, so 1 and 1.0 pass, while a missing version, the text "1" or 2 is
    // refused.
    if (version == packet.end() || !version->is_number() || version->get<double>() != ARCHIVE_VERSION)
        throw UserError("This packet needs a newer version of Pellory.");

    // The archive may come from anyone: every record must carry an id of the form this program makes.
    std::vector<Receipt> records;
    // A missing or non-array "receipts" gives an empty list of records, whereas one bad entry in
    // the list rejects the whole archive.
    const auto list = packet.find("receipts");
    if (list != packet.end() && list->is_array()) {
        for (const Json& item : *list) {
            const auto id = item.is_object() ? item.find("id") : item.end();
            if (!item.is_object() || id == item.end() || !id->is_string() ||
                !valid_record_id(QString::fromStdString(id->get<std::string>())))
                throw UserError("The saved packet contains an invalid record id.");
            records.push_back(Receipt::from_dict(item));
        }
    }

    // Check every reference before anything is written.
    for (const Receipt& r : records) {
        QStringList refs = r.images;
        refs << r.image << r.original;
        // mid(2) drops the "@/" so that the rest can be matched as a member name: "@/images/3.png"
        // is tested as "images/3.png".
        for (const QString& ref : refs)
            if (!ref.startsWith("@/images/") || !MEMBER.match(ref.mid(2)).hasMatch())
                throw UserError("The saved packet contains an invalid image reference.");
    }

    std::map<QString, QString> restored;  // reference -> new path
    std::uint64_t total = 0;
    std::vector<fs::path> written;
    // Unpacks one member and returns the path of its new file. A reference met again returns the
    // same path, so an image and original that shared a member share a file again, and its size
    // counts once towards the total.
    auto restore = [&](const QString& ref) -> QString {
        const auto it = restored.find(ref);
        if (it != restored.end()) return it->second;
        const std::string bytes = zip.read(ref.mid(2).toStdString(), ARCHIVE_MAX_IMAGE);
        total += bytes.size();
        if (total > ARCHIVE_MAX_TOTAL) throw UserError("The saved packet is too large to restore.");
        // fromRawData does not copy: `bytes` must outlive `data`, the buffer and the reader.
        QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QByteArray format = reader.format().toLower();
        if (format.isEmpty() || !reader.size().isValid())
            throw UserError("The saved packet contains an image that cannot be read.");
        // The suffix follows the format found by the reader, not the member's name: a member
        // "images/0.png" holding JPEG data is written as ".jpg", and a readable format other than
        // these two as ".img".
        const QString suffix = format == "jpeg" || format == "jpg" ? ".jpg"
                               : format == "png"                   ? ".png"
                                                                   : ".img";
        // A fresh UUID names the file, so restoring the same archive twice into one cache does not
        // overwrite the earlier images.
        const fs::path target = cache / to_path(QUuid::createUuid().toString(QUuid::Id128) + suffix);
        atomic_write(target, bytes);
        written.push_back(target);
        const QString new_path = path_text(target);
        restored.emplace(ref, new_path);
        return new_path;
    };
    try {
        for (Receipt& r : records) {
            r.image = restore(r.image);
            r.original = restore(r.original);
            for (QString& extra : r.images)
                extra = restore(extra);
        }
    } catch (...) {
        // Takes back the images written so far, so a failed restore leaves none of them in the
        // cache. Removal errors are ignored to let the original exception reach the caller.
        std::error_code ignored;
        for (const fs::path& p : written)
            fs::remove(p, ignored);
        throw;
    }

    // Only the claimant's details come from an archive, never other settings (addresses, folders).
    Json profile = Json::object();
    if (const auto saved = packet.find("profile"); saved != packet.end() && saved->is_object())
        for (const char* key : PROFILE_KEYS)
            if (const auto it = saved->find(key); it != saved->end() && it->is_string()) profile[key] = *it;
    return {std::move(records), std::move(profile)};
}

// companions() is called for its check: a foreign file name throws before the base Store is built.
// Overrides of this class cannot run during the base constructor, when packet_name is not yet set,
// hence the explicit update_paths() and ensure() in the body. `parent` is kept by reference and
// must outlive this store.
PacketStore::PacketStore(Store& parent, const fs::path& workbook)
    : Store(parent.root, parent.work / DATA_FOLDER / "revisions" /
                             to_path(path_text(companions(workbook)[0].stem())) / "settings"),
      packet_name(path_text(workbook.stem())),
      parent_store(parent) {
    revision_dir = settings_dir.parent_path();
    Json merged = parent.settings;
    // The revision's own settings are laid over a copy of the parent's, key by key at the top
    // level; keys it lacks keep the parent's value as it was at construction.
    const Json own = read_json(settings_file, Json::object());
    if (own.is_object())
        for (const auto& [key, value] : own.items())
            merged[key] = value;
    work = parent.work;
    // Set after the merge, so that an input_folder saved in either settings cannot point the
    // revision elsewhere.
    merged["input_folder"] = path_text(work).toStdString();
    settings = merged;
    key_backend = parent.key_backend;
    // Needs `work` and packet_name in place, and must run before ensure(), which creates the
    // folders named by these paths.
    update_paths();
    ensure();
    refuse_linked_data_path(settings_dir);
    fs::create_directories(settings_dir);
}

void PacketStore::update_paths() {
    input = work;
    output = work / OUTPUT_NAME;
    // Keyed by the workbook's stem, so each packet in a work folder has its own session, usage and
    // images.
    const fs::path folder = work / DATA_FOLDER / "revisions" / to_path(packet_name);
    cache = folder / IMAGES_NAME;
    session_file = folder / SESSION_NAME;
    usage_file = folder / USAGE_NAME;
}

void PacketStore::ensure() {
    refuse_linked_data_path(cache);
    fs::create_directories(input);
    fs::create_directories(output);
    fs::create_directories(cache);
}

fs::path PacketStore::credential_file(const QString& provider) const {
    return parent_store.credential_file(provider);
}

QString PacketStore::load_api_key(const QString& provider) {
    return parent_store.load_api_key(provider);
}

// The key is saved in the parent store, so a key entered during a revision also applies to the
// normal session.
void PacketStore::save_api_key(const QString& key, const QString& provider) {
    parent_store.save_api_key(key, provider);
}

}  // namespace pellory
