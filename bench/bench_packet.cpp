// A full monthly packet: 17 purchases, each paired with a card slip, every purchase and slip a 12-megapixel
// photo. Times the form workbook, the Invoices PDF and the packet archive on their own, and the whole export
// (all three plus staging and installing into the output folder).

#include "bench_main.h"

#include <QFile>
#include <QImage>

#include "core/platform_support.h"
#include "output/evidence_pdf.h"
#include "output/exporter.h"
#include "output/packets.h"
#include "output/workbook.h"

namespace fs = std::filesystem;

namespace {

const QString PHOTO = QStringLiteral(PELLORY_TESTDATA_DIR "/receipts/mindee-test-data/multi_receipt_2.jpg");
const QString SLIP =
    QStringLiteral(PELLORY_TESTDATA_DIR "/receipts/mindee-test-data/uk_card_receipt_clachan.jpg");
constexpr int PURCHASES = 17;

const pellory::Json PROFILE = {{"country", "EE"},         {"last_name", "Tamm"}, {"applicant", "Mari Tamm"},
                               {"service_card", "12345"}, {"receiver", "Mari"},  {"bank", "EE00 0000"}};

// The fixture, made once: a work folder with 34 distinct 12-megapixel JPEG files (real receipt photos
// enlarged to 4032 x 3024 and 3024 x 4032) and the confirmed, paired records that name them.
struct Packet {
    fs::path root;
    std::vector<pellory::Receipt> records;  // card slips and purchases
    std::vector<pellory::Receipt> group;    // the purchases in packet order
    qint64 image_bytes = 0;

    bool make() {
        if (!QFile::exists(PHOTO) || !QFile::exists(SLIP)) return false;
        root = fs::temp_directory_path() / "pellory-bench-packet";
        fs::remove_all(root);
        fs::create_directories(root / "images");
        const QImage photo =
            QImage(PHOTO).scaled(4032, 3024, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage slip = QImage(SLIP).scaled(3024, 4032, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        auto save = [&](const QImage& image, const QString& name, int n) {
            // A different corner mark per file keeps every file's bytes distinct.
            QImage copy = image;
            copy.setPixelColor(n, 0, QColor(n * 7 % 256, 0, 0));
            const fs::path path = root / "images" / (name + QString::number(n) + ".jpg").toStdString();
            copy.save(QString::fromStdString(path.string()), "JPG", 90);
            image_bytes += QFile(QString::fromStdString(path.string())).size();
            return QString::fromStdString(path.string());
        };
        for (int i = 0; i < PURCHASES; ++i) {
            pellory::Receipt card;
            card.kind = pellory::Kind::Card;
            card.source = "slip.jpg";
            card.company = "Shop OÜ";
            card.date = QString("2026-11-%1").arg(i + 1, 2, 10, QChar('0'));
            card.total = "12.40";
            card.image = save(slip, "slip", i);
            pellory::Receipt p;
            p.company = QString("Kauplus %1 OÜ").arg(i + 1);
            p.invoice = QString::number(1000 + i);
            p.date = card.date;
            p.total = "12.40";
            p.vat = "2.07";
            p.pairing = pellory::Pairing::Paired;
            p.pair_id = card.id;
            p.confirmed = true;
            p.source = "photo.jpg";
            p.image = save(photo, "photo", i);
            records.push_back(card);
            records.push_back(p);
            group.push_back(p);
        }
        return true;
    }
};

Packet& packet() {
    static Packet p;
    static const bool made = p.make();
    (void)made;
    return p;
}

bool ready(benchmark::State& state) {
    if (packet().group.empty()) {
        state.SkipWithError("test documents not found");
        return false;
    }
    state.counters["photos"] = 2.0 * PURCHASES;
    state.counters["MB_in"] = double(packet().image_bytes) / 1e6;
    return true;
}

void BM_Workbook(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path dest = packet().root / "form.xlsx";
    for (auto _ : state)
        pellory::fill_workbook(pellory::asset_path("vat-template.xlsx"), dest, packet().group, PROFILE);
}
BENCHMARK(BM_Workbook)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InvoicesPdf(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path dest = packet().root / "Invoices.pdf";
    for (auto _ : state)
        pellory::create_pdf(QString::fromStdString(dest.string()), packet().group, packet().records);
    state.counters["MB_out"] = double(fs::file_size(dest)) / 1e6;
}
BENCHMARK(BM_InvoicesPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One 12-megapixel photo made ready for the Invoices PDF (decoded, shrunk to 3300 x 2475, encoded), on one
// thread, reusing its scratch memory as the export's image threads do.
void BM_EmbedOnePhoto(benchmark::State& state) {
    if (!ready(state)) return;
    pellory::ImageScratch scratch;
    for (auto _ : state)
        benchmark::DoNotOptimize(pellory::pdf_image_jpeg(packet().group.front().image, &scratch));
}
BENCHMARK(BM_EmbedOnePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Archive(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path dest = packet().root / "packet.zip";
    for (auto _ : state)
        pellory::write_archive(dest, packet().group, packet().records, PROFILE);
    state.counters["MB_out"] = double(fs::file_size(dest)) / 1e6;
}
BENCHMARK(BM_Archive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole export into an empty output folder, as the export page runs it.
void BM_ExportPacket(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path output = packet().root / "output";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(output);
        fs::create_directories(output);
        state.ResumeTiming();
        const pellory::ExportResult result = pellory::export_packets(packet().records, output, PROFILE);
        benchmark::DoNotOptimize(result.paths.size());
    }
}
BENCHMARK(BM_ExportPacket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const int status = run_benchmarks(argc, argv);
    fs::remove_all(fs::temp_directory_path() / "pellory-bench-packet");
    return status;
}
