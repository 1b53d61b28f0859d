// Automatic pairing over a large folder (500 purchases, 500 card slips, 1000 bank rows) and the assignment
// over a 500 x 1000 matrix.

#include <benchmark/benchmark.h>

#include <QDate>
#include <random>
#include <vector>

#include "evidence/pairing.h"
#include "pairing_timing.h"

namespace {

using namespace pellory;

// Times pairing at two levels: the whole automatic pairing on a generated folder, and
// best_assignment alone on a matrix of weights. The folder is built in order, because card slips
// and bank rows copy their seller, total and date from purchases made before them; random records
// are mixed in as false candidates. Both inputs come from generators with fixed seeds, so repeated
// runs of one build draw the same numbers.
const char* const SELLERS[] = {"Rimi Hypermarket", "Prisma Peremarket",
                               "Selver",           "Maxima XX",
                               "Kaubamaja",        "Apotheka",
                               "Circle K",         "Neste",
                               "Bauhof",           "Espak",
                               "Hesburger",        "Lido",
                               "Kohvik Komeet",    "Restoran Pull",
                               "Biomarket",        "Coop Konsum",
                               "Telia Eesti",      "Elisa Eesti",
                               "Bolt Operations",  "Wolt Estonia",
                               "Rahva Raamat",     "Apollo Kino",
                               "Tallink Grupp",    "Euronics",
                               "Kaup24",           "Jysk",
                               "Sportland",        "Decathlon Eesti",
                               "Stockmann",        "Ikea Eesti"};
const char* const STREETS[] = {"Narva mnt", "Pärnu mnt", "Tartu mnt", "Viru tn", "Mere pst", "Kaubamaja tn"};

// Pads the cents to two digits, so 1205 becomes "12.05". It expects an amount that is not
// negative; the callers here pass at least 100.
QString money_text(int cents) {
    return QString("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QChar('0'));
}

std::vector<Receipt> make_folder() {
    // All draws share this one sequence, so adding, removing or moving a pick call changes the
    // records made after it.
    std::mt19937 random(42);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const QDate start(2026, 7, 1);
    std::vector<Receipt> receipts;
    std::vector<Receipt> purchases;
    for (int i = 0; i < 500; ++i) {
        Receipt p;
        // The bound must match the length of SELLERS. One index sets both name and address: 7
        // gives Neste at Pärnu mnt 8, as 7 % 6 is 1.
        const int seller = pick(30);
        p.company = QString(SELLERS[seller]) + (pick(2) ? QString::fromUtf8(" OÜ") : QString(" AS"));
        p.merchant = SELLERS[seller];
        p.address = QString::fromUtf8(STREETS[seller % 6]) + QString(" %1, Tallinn").arg(1 + seller);
        p.text = p.company + "\n" + p.address + "\nKVIITUNG nr " + QString::number(i) + "\nKokku 12.50";
        p.invoice = QString("R-%1").arg(i);
        p.date = start.addDays(pick(60)).toString(Qt::ISODate);
        // Totals run from 1.00 to 300.99.
        p.total = money_text(100 + pick(30000));
        p.vat = "1.00";
        if (pick(10) == 0) p.card_evidence = "**** 1234";
        purchases.push_back(p);
    }
    receipts = purchases;
    // Card slips: most belong to a purchase (same seller, total and a date a day or two off); some are noise.
    for (int i = 0; i < 500; ++i) {
        Receipt c;
        c.kind = Kind::Card;
        if (i < 400) {
            // The reference stays valid while slips are appended, because they go into receipts
            // and purchases no longer grows.
            const Receipt& p = purchases[static_cast<size_t>(i)];
            c.company = p.merchant.toUpper();
            c.text = c.company + "\n" + p.address + "\nVISA ****1234";
            // About one slip in eight draws a new total, so seller and date alone point to its
            // purchase.
            c.total = pick(8) ? p.total : money_text(100 + pick(30000));
            c.date = QDate::fromString(p.date, Qt::ISODate).addDays(pick(3)).toString(Qt::ISODate);
        } else {
            c.company = SELLERS[pick(30)];
            c.total = money_text(100 + pick(30000));
            c.date = start.addDays(pick(60)).toString(Qt::ISODate);
        }
        receipts.push_back(c);
    }
    // Bank rows on ten statement pages: a hundred for the purchases without a slip, the rest other spending.
    std::vector<Receipt> pages(10);
    for (Receipt& page : pages)
        page.kind = Kind::Statement;
    receipts.insert(receipts.end(), pages.begin(), pages.end());
    for (int i = 0; i < 1000; ++i) {
        Receipt t;
        t.kind = Kind::Bank;
        // Rows go round the ten pages in turn, a hundred to each.
        t.statement_id = pages[static_cast<size_t>(i % 10)].id;
        if (i < 100) {
            // Purchases 400 to 499 are the ones the slip loop left without a slip copied from
            // them.
            const Receipt& p = purchases[static_cast<size_t>(400 + i)];
            t.company = p.merchant;
            t.total = p.total;
            t.date = p.date;
            t.posted_date = QDate::fromString(p.date, Qt::ISODate).addDays(1).toString(Qt::ISODate);
        } else {
            t.company = QString(SELLERS[pick(30)]) + " " + QString::number(pick(100));
            t.total = money_text(100 + pick(30000));
            t.date = start.addDays(pick(60)).toString(Qt::ISODate);
            t.bank_debit = pick(5) != 0;
            if (pick(10) == 0) {
                t.bank_currency = "USD";
                t.fx_rate = "1.0850";
                t.fx_source = "ECB";
            }
        }
        t.merchant = t.company;
        receipts.push_back(t);
    }
    return receipts;
}

void BM_AutoPair(benchmark::State& state) {
    // The folder is built as an argument, before time_auto_pair starts, so making it is not part
    // of the timing.
    time_auto_pair(state, make_folder());
}
BENCHMARK(BM_AutoPair)->Unit(benchmark::kMillisecond);

void BM_BestAssignment(benchmark::State& state) {
    std::mt19937 random(7);
    const bool sparse = state.range(0) != 0;
    std::vector<std::vector<double>> weights(500, std::vector<double>(1000));
    // In the sparse case a first draw leaves about 20 of a row's 1000 cells with a weight, and
    // only those take a second draw. Weights run from 40.0 to 119.999, well apart from the 0.0 of
    // an empty cell.
    for (auto& row : weights)
        for (double& w : row)
            w = sparse && random() % 50 != 0 ? 0.0 : 40.0 + static_cast<double>(random() % 80000) / 1000.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(best_assignment(weights));
}
// 0: every cell has a weight; 1: one cell in fifty, as plausible matches are.
BENCHMARK(BM_BestAssignment)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
