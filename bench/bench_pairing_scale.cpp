// Automatic pairing of a generated folder of many records: half purchases, half card slips, about fifteen
// purchases a day. Time it with its peak memory, one size at a time:
//
//   /usr/bin/time -v build/rel/bin/bench_pairing_scale --benchmark_filter=AutoPairScale/10000
//   /usr/bin/time -v build/rel/bin/bench_pairing_scale --benchmark_filter=AutoPairScale/100000

#include <benchmark/benchmark.h>

#include <QDate>
#include <random>
#include <vector>

#include "evidence/pairing.h"
#include "pairing_timing.h"

namespace {

using namespace pellory;

const char* const SELLERS[] = {"Rimi Hypermarket",
                               "Prisma Peremarket",
                               "Selver",
                               "Maxima XX",
                               "Kaubamaja",
                               "Apotheka",
                               "Circle K",
                               "Neste",
                               "Bauhof",
                               "Espak",
                               "Hesburger",
                               "Lido",
                               "Kohvik Komeet",
                               "Restoran Pull",
                               "Biomarket",
                               "Coop Konsum",
                               "Telia Eesti",
                               "Elisa Eesti",
                               "Bolt",
                               "Wolt Estonia",
                               "Rahva Raamat",
                               "Apollo Kino",
                               "Tallink",
                               "Euronics",
                               "Kaup24",
                               "Jysk",
                               "Sportland",
                               "Decathlon Eesti",
                               "Stockmann",
                               "Ikea Eesti"};
const char* const STREETS[] = {"Narva mnt", "Pärnu mnt", "Tartu mnt", "Viru tn", "Mere pst", "Kaubamaja tn"};

QString money_text(int cents) {
    return QString("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QChar('0'));
}

// `count` records: count / 2 purchases, then as many card slips, most of them belonging to a purchase.
std::vector<Receipt> make_folder(int count) {
    std::mt19937 random(42);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int purchases = count / 2;
    const int days = std::max(60, purchases / 15);
    const QDate start(2020, 1, 1);
    std::vector<Receipt> receipts;
    receipts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < purchases; ++i) {
        Receipt p;
        const int seller = pick(30);
        const int shop = pick(40);
        p.merchant = QString(SELLERS[seller]) + " " + QString::number(shop);
        p.company = QString(SELLERS[seller]) + (seller % 2 ? QString::fromUtf8(" OÜ") : QString(" AS"));
        p.address = QString::fromUtf8(STREETS[shop % 6]) + QString(" %1, Tallinn").arg(1 + shop);
        p.text = p.company + "\n" + p.address + "\nKVIITUNG nr " + QString::number(i);
        p.invoice = QString("R-%1").arg(i);
        p.date = start.addDays(pick(days)).toString(Qt::ISODate);
        p.total = money_text(100 + pick(30000));
        p.vat = "1.00";
        if (pick(10) == 0) p.card_evidence = "**** 1234";
        receipts.push_back(p);
    }
    for (int i = 0; i < purchases; ++i) {
        Receipt c;
        c.kind = Kind::Card;
        if (pick(5) != 0) {
            const Receipt& p = receipts[static_cast<size_t>(pick(purchases))];
            c.company = p.merchant.toUpper();
            c.address = p.address;
            c.text = c.company + "\n" + p.address + "\nVISA ****1234";
            c.total = pick(8) ? p.total : money_text(100 + pick(30000));
            c.date = QDate::fromString(p.date, Qt::ISODate).addDays(pick(3)).toString(Qt::ISODate);
        } else {
            c.company = QString(SELLERS[pick(30)]) + " " + QString::number(pick(40));
            c.total = money_text(100 + pick(30000));
            c.date = start.addDays(pick(days)).toString(Qt::ISODate);
        }
        receipts.push_back(c);
    }
    return receipts;
}

void BM_AutoPairScale(benchmark::State& state) {
    time_auto_pair(state, make_folder(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_AutoPairScale)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
