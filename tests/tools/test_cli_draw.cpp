#include <gtest/gtest.h>

#include <QRegularExpression>
#include <filesystem>
#include <fstream>

#include "core/platform_support.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace pellory;
using pellory::test::CliRun;
using pellory::test::TempDir;

namespace {

CliRun draw(const fs::path& folder, int count, int seed, const fs::path& settings) {
    fs::create_directories(folder);
    return pellory::test::run_cli({"draw", path_text(folder), "--count", QString::number(count), "--seed",
                                   QString::number(seed), "--text"},
                                  settings);
}

std::string file(const fs::path& folder, int index, const char* suffix) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "drawn_%03d%s", index, suffix);
    return pellory::test::read_bytes(folder / stem);
}

// Amount text as printed ("1 234,50", "-0.30", "€12.50") in cents.
long long cents_of(QString text) {
    text.remove(QRegularExpression(QStringLiteral("[^0-9,.-]")));
    text.replace(',', '.');
    return std::llround(text.toDouble() * 100);
}

// The ways the drawn documents write a day.
QStringList date_forms(const QString& iso) {
    const int y = iso.left(4).toInt(), m = iso.mid(5, 2).toInt(), d = iso.mid(8, 2).toInt();
    const QString dd = QString::number(d).rightJustified(2, '0'),
                  mm = QString::number(m).rightJustified(2, '0');
    static const QStringList et = {"jaan",  "veebr", "märts", "apr", "mai", "juuni",
                                   "juuli", "aug",   "sept",  "okt", "nov", "dets"};
    static const QStringList en = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return {dd + '.' + mm + '.' + QString::number(y),
            iso,
            dd + '.' + mm + '.' + QString::number(y % 100).rightJustified(2, '0'),
            dd + '/' + mm + '/' + QString::number(y),
            QStringLiteral("%1. %2 %3").arg(d).arg(et[m - 1]).arg(y),
            dd + '-' + mm + '-' + QString::number(y),
            QStringLiteral("%1.%2.%3").arg(d).arg(m).arg(y),
            QStringLiteral("%1 %2 %3").arg(d).arg(en[m - 1]).arg(y),
            QString::number(y) + '.' + mm + '.' + dd};
}

const QRegularExpression AMOUNT(QStringLiteral("-?\\d+(?: \\d{3})*[.,]\\d{2}(?!\\d)"));

// The VAT of one rate as the drawn document prints it, from a line naming the rate: a VAT word and a rate
// ("KM 22%  5,16", "sh KM 24%", "VAT (24%):"), or a VAT table row that starts with the rate (with a letter
// code before it). `next` is the following line, where the amount of "KM 22%" alone stands.
std::optional<long long> rate_vat(const QString& line, const QString& next, int& rate) {
    static const QRegularExpression worded(
        QStringLiteral("(?:^|\\s)(?:KM|km|VAT|Tax|Käibemaks|käibemaks)\\s*\\(?(\\d+)%"));
    static const QRegularExpression row(
        QStringLiteral("^(?:[A-Z][\\t ])?(\\d+)%(?: (?:KM|km|VAT|Tax|Käibemaks|käibemaks))?\\t"));
    const QStringList cells = line.split('\t');
    std::vector<QString> found;
    for (auto it = AMOUNT.globalMatch(line); it.hasNext();)
        found.push_back(it.next().captured());
    auto m = row.match(line);
    if (!m.hasMatch()) m = worded.match(line);
    if (m.hasMatch()) {
        rate = m.captured(1).toInt();
        // a table row: rate, net, VAT, gross (or gross, VAT, net); with a letter code: code, rate, net, VAT
        if (cells.size() == 4) return cents_of(cells[0].size() == 1 ? cells[3] : cells[2]);
        if (found.empty()) {
            const auto n = AMOUNT.match(next);
            if (!n.hasMatch()) return std::nullopt;
            return cents_of(n.captured());
        }
        return cents_of(found.back());
    }
    return std::nullopt;
}

}  // namespace

TEST(CliDraw, SameSeedDrawsTheSameSetAndTheFirstPicturesOfALargerOne) {
    TempDir tmp;
    ASSERT_EQ(draw(tmp / "a", 6, 5, tmp / "settings").status, 0);
    ASSERT_EQ(draw(tmp / "b", 3, 5, tmp / "settings").status, 0);
    const CliRun other = draw(tmp / "c", 3, 6, tmp / "settings");
    ASSERT_EQ(other.status, 0) << other.errors.toStdString();
    ASSERT_EQ(other.output.size(), 3u);
    for (int i = 0; i < 3; ++i)
        for (const char* suffix : {".jpg", ".gt.json", ".txt"}) {
            EXPECT_EQ(file(tmp / "a", i, suffix), file(tmp / "b", i, suffix)) << i << suffix;
            EXPECT_NE(file(tmp / "a", i, suffix), file(tmp / "c", i, suffix)) << i << suffix;
        }
    EXPECT_EQ(draw(tmp / "d", 0, 5, tmp / "settings").status, 2);
}

// Over a drawn set, what the ground truth says is what the document prints: the total and the date stand on
// it, the VAT is the sum of the printed rates' VAT and each rate's VAT is its share of the net, the payment
// card's digits are printed masked and the loyalty card's on a loyalty line, a slip has no VAT, and a photo
// of two documents lists both.
TEST(CliDraw, GroundTruthAgreesWithWhatIsPrinted) {
    TempDir tmp;
    const int count = 120;
    const CliRun run = draw(tmp / "set", count, 41, tmp / "settings");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    int two = 0, summed = 0, slips = 0, loyal = 0, cards = 0;
    for (int i = 0; i < count; ++i) {
        const auto truth = nlohmann::json::parse(file(tmp / "set", i, ".gt.json"));
        const QStringList texts =
            QString::fromStdString(file(tmp / "set", i, ".txt")).split(QStringLiteral("\n\f\n"));
        const auto receipts = truth.contains("receipts") ? truth["receipts"] : nlohmann::json::array({truth});
        ASSERT_EQ(receipts.size(), static_cast<size_t>(texts.size())) << i;
        two += receipts.size() == 2;
        for (size_t k = 0; k < receipts.size(); ++k) {
            const auto& t = receipts[k];
            // thousands grouped by a blank read as one number
            const QString text = QString(texts[int(k)])
                                     .replace(QRegularExpression(QStringLiteral("(\\d) (\\d{3}[.,]\\d{2})")),
                                              QStringLiteral("\\1\\2"));
            const QStringList lines = text.split('\n');
            SCOPED_TRACE("drawn_" + std::to_string(i) + " #" + std::to_string(k) + "\n" + text.toStdString());
            const QString total = QString::fromStdString(t["total_amount"]);
            EXPECT_TRUE(text.contains(total) || text.contains(QString(total).replace('.', ',')));
            bool dated = false;
            for (const QString& form : date_forms(QString::fromStdString(t["date"])))
                dated |= text.contains(form);
            EXPECT_TRUE(dated);

            if (t["kind"] == "card") {
                ++slips;
                EXPECT_EQ(t["vat"], "");
                EXPECT_EQ(t["layout"], "slip");
            } else {
                long long vat = 0;
                std::set<int> rates;
                for (int n = 0; n < lines.size(); ++n) {
                    int rate = 0;
                    const auto v = rate_vat(lines[n], n + 1 < lines.size() ? lines[n + 1] : QString(), rate);
                    if (!v) continue;
                    EXPECT_TRUE(rates.insert(rate).second) << "rate " << rate << " printed twice";
                    vat += *v;
                    const QStringList cells = lines[n].split('\t');
                    if (cells.size() == 4 && cells[0].size() > 1) {  // net + VAT = gross, in either order
                        const long long a = cents_of(cells[1]), b = cents_of(cells[2]),
                                        c = cents_of(cells[3]);
                        EXPECT_TRUE(a + b == c || c + b == a);
                        const long long net = std::min(a, c);
                        EXPECT_LE(std::llabs(net * rate - b * 100), 100);
                    }
                }
                if (rates.empty())  // only the VAT total printed ("KM kokku 5,16")
                    for (const QString& line : lines)
                        if (line.contains(QRegularExpression(
                                QStringLiteral("^(?:KM|km|VAT|Tax|Käibemaks) (?:kokku|total)"))))
                            vat = cents_of(AMOUNT.match(line).captured()), rates.insert(0);
                EXPECT_FALSE(rates.empty());
                EXPECT_EQ(vat, cents_of(QString::fromStdString(t["vat"])));
                summed += !rates.empty();
            }

            const QString digits = QString::fromStdString(t["card_digits"]);
            if (t["card_evidence"] == true) {
                ++cards;
                EXPECT_TRUE(
                    QRegularExpression(QStringLiteral("(?:[*Xx]{4}|\\d{6}[*]{6}| )") + digits + "(\\t|$)",
                                       QRegularExpression::MultilineOption)
                        .match(text)
                        .hasMatch());
            } else {
                EXPECT_TRUE(digits.isEmpty());
            }
            const QString loyalty = QString::fromStdString(t["loyalty_digits"]);
            EXPECT_EQ(t["loyalty"] == true, !loyalty.isEmpty());
            if (!loyalty.isEmpty()) {
                ++loyal;
                EXPECT_TRUE(QRegularExpression(QStringLiteral("(?:kaart|card).*") + loyalty + '$',
                                               QRegularExpression::MultilineOption |
                                                   QRegularExpression::CaseInsensitiveOption)
                                .match(text)
                                .hasMatch());
            }
        }
    }
    // the set holds each kind of case this checks
    EXPECT_GT(two, 0);
    EXPECT_GT(summed, 20);
    EXPECT_GT(slips, 5);
    EXPECT_GT(loyal, 5);
    EXPECT_GT(cards, 20);
}
