/*
 * Checks how historical USD/EUR rates reach bank records and turn into euro amounts. Conversion
 * and date lookup are tested directly on values; the download tests run update_rates against a
 * local HTTP server, with a cache file in a temporary directory. Data flows from cache or CSV
 * reply into a date-to-rate map and from there into the fx fields of the rows. The tests compare
 * what the service was asked, the progress messages, the rows and the cache file on disk, because
 * a failed or stopped lookup must leave that file as it was.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/errors.h"
#include "evidence/exchange.h"
#include "support/fake_server.h"
#include "support/test_support.h"

using namespace pellory;
using pellory::test::FakeServer;
using pellory::test::TempDir;

namespace {

// Compared word for word with the second progress message of a failed lookup, so a change to the
// wording has to be made here too.
const QString UNAVAILABLE =
    "Historical rates unavailable. Rates are optional; you can still choose bank evidence, "
    "save redactions and export.";
// Reported once before a request goes out. The ellipsis is not ASCII, hence fromUtf8.
const QString GETTING = QString::fromUtf8("Getting historical USD/EUR rates from the ECB…");

// Leaves the fx fields at their defaults, so a test that needs an earlier rate has to set it
// afterwards.
Receipt bank_row(const QString& date, const QString& currency = "USD", const QString& total = "10.00") {
    Receipt r;
    r.kind = Kind::Bank;
    r.date = date;
    r.total = total;
    r.bank_currency = currency;
    return r;
}

// Points the lookup at a local server instead of the real service.
Json settings_for(const std::string& base) {
    return {{"ecb_api_base", base}};
}

// A stand-in for the rate service: answers the series path with `reply` and records each query.
struct FakeEcb {
    FakeServer server;
    // Atomic because the handler runs on a server thread while the test thread reads the count.
    std::atomic<int> hits{0};
    // Query parameters of the latest request; read them after update_rates has returned, when the
    // handler is done writing them.
    std::string start, end, format;
    int status = 200;
    // A header without data rows: a valid reply that brings no rates. Set status and reply before
    // the lookup, since the handler reads them when a request arrives.
    std::string reply = "KEY,FREQ,TIME_PERIOD,OBS_VALUE,OBS_STATUS\n";

    FakeEcb() {
        // The handler keeps a pointer to this object, so the object has to stay where it is for as
        // long as the server runs.
        server.server().Get(ECB_URL, [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            start = req.get_param_value("startPeriod");
            end = req.get_param_value("endPeriod");
            format = req.get_param_value("format");
            res.status = status;
            res.set_content(reply, "text/csv");
        });
    }
    Json settings() const { return settings_for(server.base()); }
};

}  // namespace

TEST(Exchange, EuroAmount) {
    struct Case {
        QString currency, total, rate;
        std::optional<std::string> expected;
    };
    // Dollars are divided by the rate and rounded to cents, with ties going to the even cent: 0.05
    // / 2 = 0.025 gives 0.02, while 0.07 / 2 = 0.035 gives 0.04. Euro amounts pass through
    // whatever the rate says. A dollar amount whose rate is blank, unparsable, zero, negative or
    // not finite has no value, which is not an error.
    const std::vector<Case> cases = {
        {"USD", "26.95", "1.1", "24.50"},
        {"EUR", "26.95", "nonsense", "26.95"},
        {"EUR", "26.95", "", "26.95"},
        {"USD", "0.05", "2", "0.02"},
        {"USD", "0.07", "2", "0.04"},
        {"USD", "26.95", "", std::nullopt},
        {"USD", "26.95", "abc", std::nullopt},
        {"USD", "26.95", "0", std::nullopt},
        {"USD", "26.95", "-1.1", std::nullopt},
        {"USD", "26.95", "NaN", std::nullopt},
        {"USD", "26.95", "Infinity", std::nullopt},
    };
    for (const Case& c : cases) {
        Receipt r = bank_row("2026-01-05", c.currency, c.total);
        r.fx_rate = c.rate;
        const auto amount = euro_amount(r);
        SCOPED_TRACE(c.currency.toStdString() + " " + c.total.toStdString() + " @ " + c.rate.toStdString());
        // Asserted first, so that neither optional is dereferenced when just one of them holds a
        // value.
        ASSERT_EQ(amount.has_value(), c.expected.has_value());
        if (amount) {
            EXPECT_EQ(amount->to_string(), *c.expected);
        }
    }
}

TEST(Exchange, EuroAmountErrors) {
    Receipt other = bank_row("2026-01-05", "GBP", "26.95");
    other.fx_rate = "1.1";
    try {
        // A valid rate does not help here: a currency other than USD and EUR raises an error
        // instead of giving an empty result.
        euro_amount(other);
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "Choose the bank transaction currency.");
    }
    // An unreadable total fails first, whatever the currency.
    for (const QString& currency : {QString("USD"), QString("EUR"), QString("GBP")}) {
        Receipt bad = bank_row("2026-01-05", currency, "twelve");
        bad.fx_rate = "1.1";
        try {
            euro_amount(bad);
            FAIL() << "no error";
        } catch (const UserError& e) {
            EXPECT_EQ(e.text(), "Enter an amount such as 24.50.");
        }
    }
}

TEST(Exchange, PriorRateLooksBackSevenDays) {
    // The August entry lies 14 days before 2026-09-03, so that date finds nothing, although a rate
    // exists for the very next day: the search goes backwards only.
    const RateMap rates = {{"2026-09-04", "1.1645"}, {"2026-08-20", "1.17"}};
    using P = std::pair<QString, QString>;
    EXPECT_EQ(prior_rate(rates, "2026-09-04"), P("2026-09-04", "1.1645"));
    EXPECT_EQ(prior_rate(rates, "2026-09-06"), P("2026-09-04", "1.1645"));  // Sunday: Friday's rate
    EXPECT_EQ(prior_rate(rates, "2026-09-11"), P("2026-09-04", "1.1645"));  // seven days back
    EXPECT_EQ(prior_rate(rates, "2026-09-12"), P());                        // eight days: none
    EXPECT_EQ(prior_rate(rates, "2026-09-03"), P());
    // A date that does not exist or is written in another format gives the empty pair, not an
    // exception.
    EXPECT_EQ(prior_rate(rates, "2026-02-30"), P());
    EXPECT_EQ(prior_rate(rates, "04.09.2026"), P());
    EXPECT_EQ(prior_rate(rates, ""), P());
}

TEST(Exchange, NoRequestWhenTheCacheCoversEveryDate) {
    TempDir dir;
    const QString cache = QString::fromStdString((dir / ".pellory/exchange-rates.json").string());
    // Each valid row has a cached rate within seven days: 09-06 uses 09-04 and 09-09 uses 09-08.
    // The unreadable date must not cause a download by itself.
    test::write_bytes(cache.toStdString(), R"({"2026-09-04": "1.1645", "2026-09-08": "1.17"})");
    // Compared as bytes, so rewriting the same rates in another layout would also fail.
    const std::string before = test::read_bytes(cache.toStdString());
    FakeEcb ecb;
    std::vector<Receipt> rows = {bank_row("2026-09-06"), bank_row("2026-09-09"), bank_row("not a date")};
    QStringList messages;
    update_rates(
        rows, cache, [&](const QString& m) { messages << m; }, ecb.settings());
    EXPECT_EQ(ecb.hits, 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(test::read_bytes(cache.toStdString()), before);
    EXPECT_EQ(rows[0].fx_date, "2026-09-04");
    EXPECT_EQ(rows[0].fx_rate, "1.1645");
    EXPECT_EQ(rows[0].fx_source, "ECB");
    EXPECT_EQ(rows[1].fx_date, "2026-09-08");
    EXPECT_EQ(rows[2].fx_source, "");

    // Targets whose dates are all invalid: no request either, and they end without a rate.
    std::vector<Receipt> invalid = {bank_row(""), bank_row("2026-13-01")};
    // An earlier ECB rate on a row whose date cannot be looked up has to be cleared, not kept.
    invalid[0].fx_rate = "1.2";
    invalid[0].fx_source = "ECB";
    update_rates(invalid, cache, {}, ecb.settings());
    EXPECT_EQ(ecb.hits, 0);
    EXPECT_EQ(invalid[0].fx_rate, "");
    EXPECT_EQ(invalid[0].fx_source, "");
}

TEST(Exchange, DownloadFillsAndMergesTheCache) {
    TempDir dir;
    const QString cache = QString::fromStdString((dir / ".pellory/exchange-rates.json").string());
    // One old entry has to survive the merge, and the deliberately odd 9.99 has to be replaced by
    // the downloaded rate of the same day.
    test::write_bytes(cache.toStdString(), R"({"2025-06-02": "1.14", "2026-01-02": "9.99"})");
    FakeEcb ecb;
    // Mixes CRLF line ends, quoted and plain fields, and four rows to be skipped: a blank value,
    // zero, NaN and a date that does not exist.
    ecb.reply =
        "KEY,FREQ,TIME_PERIOD,OBS_VALUE,OBS_STATUS\r\n"
        "EXR.D.USD.EUR.SP00.A,D,2026-01-02,1.1721,A\r\n"
        "\"EXR.D.USD.EUR.SP00.A\",\"D\",\"2026-01-05\",\"1.1700\",\"A\"\r\n"
        "EXR.D.USD.EUR.SP00.A,D,2026-01-06,,A\r\n"
        "EXR.D.USD.EUR.SP00.A,D,2026-01-07,0,A\r\n"
        "EXR.D.USD.EUR.SP00.A,D,2026-01-08,NaN,A\r\n"
        "EXR.D.USD.EUR.SP00.A,D,2026-02-30,1.5,A\r\n";

    Receipt manual = bank_row("2026-01-05");
    manual.fx_source = "Manual";  // typed by hand: never touched, not even without a rate
    Receipt euro = bank_row("2026-01-05", "EUR");
    Receipt stale = bank_row("2026-01-20");  // nothing within its window: loses its earlier rate
    stale.fx_rate = "1.3";
    stale.fx_date = "2026-01-19";
    stale.fx_source = "ECB";
    std::vector<Receipt> rows = {bank_row("2026-01-04"), manual, euro, bank_row("2026-01-06"), stale};
    QStringList messages;
    update_rates(
        rows, cache, [&](const QString& m) { messages << m; }, ecb.settings());

    EXPECT_EQ(ecb.hits, 1);
    // Seven days before the earliest target, 2026-01-04. The cache already covered that row; just
    // the one of 01-20 lacked a rate, yet the request spans the dates of all the targets.
    EXPECT_EQ(ecb.start, "2025-12-28");
    EXPECT_EQ(ecb.end, "2026-01-20");
    EXPECT_EQ(ecb.format, "csvdata");
    EXPECT_EQ(messages, QStringList{GETTING});

    EXPECT_EQ(rows[0].fx_date, "2026-01-02");
    EXPECT_EQ(rows[0].fx_rate, "1.1721");
    EXPECT_EQ(rows[0].fx_source, "ECB");
    EXPECT_EQ(rows[1].fx_rate, "");
    EXPECT_EQ(rows[1].fx_source, "Manual");
    EXPECT_EQ(rows[2].fx_source, "");
    // The reply has no value for 01-06, so the row falls back to the day before. The rate keeps
    // its text, trailing zeros included.
    EXPECT_EQ(rows[3].fx_date, "2026-01-05");
    EXPECT_EQ(rows[3].fx_rate, "1.1700");
    // The newest usable rate, 01-05, is 15 days older than this row, so all three fx fields are
    // blanked together.
    EXPECT_EQ(rows[4].fx_rate, "");
    EXPECT_EQ(rows[4].fx_date, "");
    EXPECT_EQ(rows[4].fx_source, "");

    const Json saved = Json::parse(test::read_bytes(cache.toStdString()));
    EXPECT_EQ(saved,
              Json::parse(R"({"2025-06-02": "1.14", "2026-01-02": "1.1721", "2026-01-05": "1.1700"})"));
}

TEST(Exchange, FailedLookupsAreReportedAndTheCacheStillServes) {
    TempDir dir;
    const QString cache = QString::fromStdString((dir / "exchange-rates.json").string());
    const std::string original = R"({"2026-09-04": "1.1645"})";
    test::write_bytes(cache.toStdString(), original);

    int closed_port;
    {
        // Takes a port and gives it up again at the end of the scope, so that a connection to it
        // is refused.
        FakeServer gone;
        closed_port = gone.port();
    }
    FakeEcb failing;
    failing.status = 503;
    FakeEcb garbled;
    garbled.reply = "<html>maintenance</html>";
    // Three ways to fail: no connection, an error status, and a 200 reply that is not the expected
    // CSV. They must look the same to the user.
    const std::vector<Json> services = {settings_for("http://127.0.0.1:" + std::to_string(closed_port)),
                                        failing.settings(), garbled.settings()};
    for (const Json& settings : services) {
        SCOPED_TRACE(settings.dump());
        // The first row is covered by the cache. The second is 16 days past the cached rate, which
        // forces the request that fails.
        std::vector<Receipt> rows = {bank_row("2026-09-06"), bank_row("2026-09-20")};
        QStringList messages;
        update_rates(
            rows, cache, [&](const QString& m) { messages << m; }, settings);
        EXPECT_EQ(messages, (QStringList{GETTING, UNAVAILABLE}));
        EXPECT_EQ(test::read_bytes(cache.toStdString()), original);
        EXPECT_EQ(rows[0].fx_date, "2026-09-04");
        EXPECT_EQ(rows[0].fx_source, "ECB");
        EXPECT_EQ(rows[1].fx_rate, "");
        EXPECT_EQ(rows[1].fx_source, "");
    }
    // One request for one lookup: a failure is not retried.
    EXPECT_EQ(failing.hits, 1);
    EXPECT_EQ(garbled.hits, 1);
}

TEST(Exchange, UnreadableCacheIsEmptyAndWithoutTargetsNothingHappens) {
    TempDir dir;
    const QString cache = QString::fromStdString((dir / "exchange-rates.json").string());
    test::write_bytes(cache.toStdString(), "{not json");
    EXPECT_TRUE(load_rates(cache).empty());
    // Valid JSON, but a list where an object of dates is expected; it counts as empty just like
    // broken JSON.
    test::write_bytes(cache.toStdString(), R"(["2026-09-04", "1.1"])");
    EXPECT_TRUE(load_rates(cache).empty());

    FakeEcb ecb;
    std::vector<Receipt> rows = {bank_row("2026-09-06", "EUR")};
    Receipt purchase;
    purchase.date = "2026-09-06";
    purchase.bank_currency = "USD";  // not a bank record
    rows.push_back(purchase);
    update_rates(rows, cache, {}, ecb.settings());
    EXPECT_EQ(ecb.hits, 0);
    // With no dollar bank record there is nothing to look up, so even an unreadable cache file is
    // left alone.
    EXPECT_EQ(test::read_bytes(cache.toStdString()), R"(["2026-09-04", "1.1"])");

    // An unreadable cache is replaced by the downloaded rates.
    ecb.reply += "X,D,2026-09-04,1.1645,A\n";
    std::vector<Receipt> usd = {bank_row("2026-09-06")};
    update_rates(usd, cache, {}, ecb.settings());
    EXPECT_EQ(usd[0].fx_rate, "1.1645");
    EXPECT_EQ(Json::parse(test::read_bytes(cache.toStdString())), Json::parse(R"({"2026-09-04": "1.1645"})"));
}

TEST(Exchange, AStopDuringTheDownloadPassesOnAndChangesNothing) {
    TempDir dir;
    const QString cache = QString::fromStdString((dir / "rates.json").string());
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    // Members of a scope are destroyed in reverse order, so the server goes before the mutex,
    // condition and flag its handler refers to.
    FakeServer slow;  // after what its handler uses, so it stops first
    slow.server().Get(ECB_URL, [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // The reply is held back until the test lets it go; 30 seconds is the limit should that
        // not happen.
        released.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
        res.set_content("KEY,FREQ,TIME_PERIOD,OBS_VALUE\nx,D,2026-07-01,1.1\n", "text/csv");
    });
    std::vector<Receipt> rows = {bank_row("2026-07-01")};
    QStringList reports;
    const auto start = std::chrono::steady_clock::now();
    try {
        // The last argument is polled during the download and turns true after 300 ms, long before
        // the server would answer.
        update_rates(
            rows, cache, [&reports](const QString& text) { reports << text; }, settings_for(slow.base()),
            [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
        ADD_FAILURE() << "the lookup waited for the rate service";
    } catch (const Interrupted& e) {
        EXPECT_STREQ(e.what(), READING_STOPPED);
    }
    {
        // The flag is set under the handler's mutex, so the change cannot slip in between its
        // check and its wait. Without the release, stopping the server would have to wait for the
        // handler.
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
    // The message about unavailable rates is absent: a stop is passed on as Interrupted, not
    // treated as a failed service.
    EXPECT_EQ(reports, QStringList{GETTING});
    EXPECT_TRUE(rows[0].fx_rate.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir / "rates.json"));
}
