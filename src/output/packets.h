#pragma once

// Completed packets: the file-name family of a packet, the list of completed packets in the output folder,
// the packet archive (a restorable snapshot of a packet's records, images and the claimant's details) and
// the store of a revision session.

#include <QString>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/storage.h"
#include "evidence/bank_groups.h"

namespace pellory {

inline constexpr int ARCHIVE_VERSION = 1;
// Bounds on what restoring one archive may unpack.
inline constexpr std::size_t ARCHIVE_MAX_JSON = 64u << 20;
inline constexpr std::size_t ARCHIVE_MAX_IMAGE = 256u << 20;
inline constexpr std::uint64_t ARCHIVE_MAX_TOTAL = 4ull << 30;

// [workbook, Invoices PDF, BankStatement PDF] beside the workbook. UserError "Choose a Pellory VAT form."
// when the file name is not of the family.
std::vector<std::filesystem::path> companions(const std::filesystem::path& workbook);

// Workbooks of the output folder whose Invoices PDF exists, newest first (modification time, then name,
// both descending). Backups never match.
std::vector<std::filesystem::path> completed_packets(const std::filesystem::path& output);

// <work folder>/.pellory/packets/<workbook stem>.zip for a workbook in <work folder>/output.
std::filesystem::path archive_path(const std::filesystem::path& workbook);

// The claimant's details as an archive keeps them: exactly the six keys, texts, empty where missing.
Json packet_profile(const Json& profile);

// Writes the archive of one packet (its purchases in packet order) to `dest`.
void write_archive(const std::filesystem::path& dest, const std::vector<Receipt>& group,
                   const std::vector<Receipt>& receipts, const Json& profile);
// The same with the packet's statement groups (`statements`, as bank_groups() gives them) already known.
void write_archive(const std::filesystem::path& dest, const std::vector<Receipt>& group,
                   const std::vector<Receipt>& receipts, const std::vector<StatementGroup>& statements,
                   const Json& profile);

// Restores an archive: the records with every image written anew into `cache`, and the profile (only the
// six keys of packet_profile that the archive holds as texts).
std::pair<std::vector<Receipt>, Json> load_archive(const std::filesystem::path& path,
                                                   const std::filesystem::path& cache);

// The store of a revision session: one completed packet reviewed apart from the normal session. Its work,
// input and output folders are the parent's; its settings, image cache, session and usage are the
// revision's own, under <work>/.pellory/revisions/<workbook stem>/. Keys are the parent's.
class PacketStore : public Store {
  public:
    PacketStore(Store& parent, const std::filesystem::path& workbook);

    QString packet_name;
    Store& parent_store;
    std::filesystem::path revision_dir;

    void ensure() override;
    std::filesystem::path credential_file(const QString& provider) const override;
    QString load_api_key(const QString& provider = "OpenAI") override;
    void save_api_key(const QString& key, const QString& provider = "OpenAI") override;

  protected:
    void update_paths() override;
};

}  // namespace pellory
