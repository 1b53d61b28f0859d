#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform_support.h"
#include "reading/fake_provider.h"
#include "reading/pages.h"
#include "support/test_support.h"
#include "support/text_pdf.h"

namespace fs = std::filesystem;
using namespace pellory;
using pellory::test::CliRun;
using pellory::test::TempDir;

namespace {

// A one-page invoice with a text layer long enough to be read without recognition.
void invoice_pdf(const fs::path& path, const QString& company) {
    // The amounts agree with each other: 2.49 + 3.20 + 6.61 = 12.30, and 24% VAT contained in
    // 12.30 is 12.30 * 24 / 124 = 2.38. Change one and the others must follow.
    const QStringList lines = {company,
                               "Arve nr 123",
                               "Kuupäev 02.05.2026",
                               "Piim 1 l        2.49",
                               "Leib            3.20",
                               "Juust          6.61",
                               "Käibemaks 24%   2.38",
                               "KOKKU EUR       12.30"};
    pellory::test::write_text_pdf(path, {pellory::test::text_lines(lines, 22)}, 600, 800, 11);
}

// One OpenAI Responses reply holding the given receipt items.
Json ai_reply(const Json& items) {
    // The receipts are dumped to a string inside the "text" field, so the reply is JSON within
    // JSON and the inner text has to be parsed separately.
    return {
        {"model", "gpt-5.4"},
        {"status", "completed"},
        {"usage", {{"input_tokens", 100}, {"output_tokens", 10}}},
        {"output",
         Json::array({Json{{"type", "message"},
                           {"content", Json::array({Json{{"type", "output_text"},
                                                         {"text", Json{{"receipts", items}}.dump()}}})}}})}};
}

// The company and invoice number differ on purpose from those in the PDF, so a test can tell which
// source a field came from. No total is given here; it is left to reading_item.
Json ai_item() {
    return pellory::test::reading_item({{"company", "Provider Foods OU"},
                                        {"merchant", ""},
                                        {"address", ""},
                                        {"invoice", "77"},
                                        {"vat", "2.38"},
                                        {"box", {0, 0, 1, 1}}});
}

}  // namespace

TEST(CliRead, OcrModeReadsEveryFileAndReportsTheOnesThatFail) {
    TempDir tmp;
    invoice_pdf(tmp / "first.pdf", "Alpha Foods OÜ");
    invoice_pdf(tmp / "second.pdf", "Beta Foods OÜ");
    pellory::test::write_bytes(tmp / "broken.pdf", "%PDF-1.4 this is not a document");

    const CliRun run = pellory::test::run_cli(
        {"read", "--mode", "OCR", "--cache", path_text(tmp / "cache"), path_text(tmp / "first.pdf"),
         path_text(tmp / "broken.pdf"), path_text(tmp / "second.pdf")},
        tmp / "settings");
    EXPECT_EQ(run.status, 1) << run.errors.toStdString();
    ASSERT_TRUE(run.output.is_array()) << run.errors.toStdString();
    ASSERT_EQ(run.output.size(), 2u);
    const char* companies[] = {"Alpha Foods OÜ", "Beta Foods OÜ"};
    const char* sources[] = {"first.pdf", "second.pdf"};
    for (size_t i = 0; i < 2; ++i) {
        const auto& record = run.output[i];
        EXPECT_EQ(record["kind"], "purchase");
        EXPECT_EQ(record["company"], companies[i]);
        EXPECT_EQ(record["source"], sources[i]);
        EXPECT_EQ(record["page"], 1);
        EXPECT_EQ(record["total"], "12.30");
        // The saved images stay in the given cache.
        EXPECT_TRUE(fs::exists(record["image"].get<std::string>()));
        EXPECT_EQ(fs::path(record["image"].get<std::string>()).parent_path(), tmp / "cache");
    }
    EXPECT_TRUE(run.errors.contains("broken.pdf: ")) << run.errors.toStdString();
    // Progress texts come as the files are read (on several threads, so in any order); the records come in
    // the files' order.
    EXPECT_TRUE(run.errors.contains(QString::fromUtf8("Reading first.pdf · page 1")))
        << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(QString::fromUtf8("Reading second.pdf · page 1")))
        << run.errors.toStdString();

    for (const QStringList& wrong : {QStringList{"--mode", "Fast"}, QStringList{"--threads", "0"}})
        EXPECT_EQ(
            pellory::test::run_cli(QStringList{"read"} + wrong + QStringList{path_text(tmp / "first.pdf")},
                                   tmp / "settings")
                .status,
            2)
            << wrong.join(' ').toStdString();
}

// Two runs share one provider and one settings folder. The request count carries over from the
// first to the second, so the order of the runs matters.
TEST(CliRead, AiModeTakesTheKeyFromTheEnvironmentAndStopsAtTheFirstFailure) {
    TempDir tmp;
    pellory::test::FakeProvider provider("/v1/responses");
    // The reply has to be in place before the program starts, because run_cli blocks until the
    // program ends.
    provider.reply(200, ai_reply(Json::array({ai_item()})));
    const fs::path settings = tmp / "settings";
    // Written into the folder that run_cli passes as the settings folder, so requests go to the
    // local provider. The file holds no key, which leaves the environment as its source.
    pellory::test::write_bytes(settings / "settings.json",
                               Json{{"openai_api_base", provider.base().toStdString()}}.dump());
    // An invoice whose text gives no total: the provider is asked, and supplies only what the text lacks.
    pellory::test::write_text_pdf(
        tmp / "invoice.pdf",
        {pellory::test::text_lines(
            {"Alpha Foods OÜ", "Arve nr 123", "Kuupäev 02.05.2026", "Piim 1 l        2.49",
             "Leib            3.20", "Juust          6.61", "Käibemaks 24%   2.38"},
            22)},
        600, 800, 11);
    pellory::test::write_bytes(tmp / "broken.pdf", "not a pdf");
    const std::map<QString, QString> env = {{"OPENAI_API_KEY", "sk-from-environment"}};

    CliRun run =
        pellory::test::run_cli({"read", "--mode", "AI", path_text(tmp / "invoice.pdf")}, settings, env);
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    ASSERT_EQ(run.output.size(), 1u);
    // Company and number come from the PDF's text, not the provider's "Provider Foods OU" and
    // "77": the reply must not overwrite what was read locally.
    EXPECT_EQ(run.output[0]["company"], "Alpha Foods OÜ");
    EXPECT_EQ(run.output[0]["invoice"], "123");
    // The invoice text has no total line, so a filled total shows that the reply was used. The
    // amount itself is reading_item's and is not checked.
    EXPECT_NE(run.output[0]["total"], "");
    EXPECT_EQ(run.output[0]["source"], "invoice.pdf");
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_EQ(provider.last().header("Authorization"), "Bearer sk-from-environment");
    // The key must not leak into the messages.
    EXPECT_FALSE(run.errors.contains("sk-from-environment"));
    EXPECT_TRUE(run.errors.contains(QString::fromUtf8("Checking invoice.pdf locally for bank statements…")));

    // In the AI modes the first failed file ends the run: nothing further is sent.
    run = pellory::test::run_cli(
        {"read", "--mode", "AI", path_text(tmp / "broken.pdf"), path_text(tmp / "invoice.pdf")}, settings,
        env);
    EXPECT_EQ(run.status, 1);
    // Even a run that stops at its first file prints a valid, empty list.
    EXPECT_EQ(run.output, Json::array());
    EXPECT_TRUE(run.errors.contains("broken.pdf: ")) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains("invoice.pdf"));
    // Still the one request of the first run, so the second sent nothing.
    EXPECT_EQ(provider.requests().size(), 1u);
}

// One invoice, an identical copy and a broken file cover the three ways a file is counted: as a
// file to read, as skipped, and as an error.
TEST(CliInspect, CountsFilesDuplicatesFailuresAndTheEstimate) {
    TempDir tmp;
    const fs::path folder = tmp / "receipts";
    fs::create_directories(folder);
    invoice_pdf(folder / "invoice.pdf", "Alpha Foods OÜ");
    // The same bytes under another name count as one file and one skipped, whichever of the two is
    // met first.
    fs::copy_file(folder / "invoice.pdf", folder / "copy.pdf");
    pellory::test::write_bytes(folder / "broken.pdf", "not a pdf");

    CliRun run =
        pellory::test::run_cli({"inspect", path_text(folder), "--model", "gpt-5.4"}, tmp / "settings");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(run.output["files"], 1);
    EXPECT_EQ(run.output["pages"], 1);
    EXPECT_EQ(run.output["skipped"], 1);
    // The unreadable file is listed by name and the status stays 0, unlike in the read command.
    EXPECT_EQ(run.output["errors"], Json::array({"broken.pdf"}));
    EXPECT_EQ(run.output["bank_files"], 0);
    EXPECT_EQ(run.output["bank_pages"], 0);
    // The invoice is read from its text layer: nothing of it goes to a provider.
    EXPECT_EQ(run.output["local_files"], 1);
    EXPECT_EQ(run.output["sizes"].size(), 0u);
    EXPECT_EQ(run.output["model"], "gpt-5.4");
    ASSERT_TRUE(run.output["estimate"].is_object()) << run.output.dump();
    // Nothing has to be sent, yet the estimate is an object with zero calls. Null is kept for a
    // model without a price, as checked at the end.
    EXPECT_EQ(run.output["estimate"]["calls"], 0);

    // Fingerprints already read in a session are skipped; an unpriced model gives no estimate.
    const Json session = {{"imported", {{fingerprint(folder / "invoice.pdf").toStdString(), "invoice.pdf"}}}};
    // The session maps a fingerprint to a file name. Just invoice.pdf is entered, but its copy has
    // the same content and is skipped with it, hence 0 files and 2 skipped.
    pellory::test::write_bytes(tmp / "session.json", session.dump());
    run = pellory::test::run_cli({"inspect", path_text(folder), "--imported", path_text(tmp / "session.json"),
                                  "--model", "no-such-model"},
                                 tmp / "settings");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(run.output["files"], 0);
    EXPECT_EQ(run.output["skipped"], 2);
    EXPECT_TRUE(run.output["estimate"].is_null());
}
