/*
 * Tests a software update check from the parsing of a small JSON manifest, through the HTTP
 * exchange that fetches it, to the message box that offers the download. Parsing is checked
 * directly with a table of inputs. The network tests share a fixture whose local servers give
 * good, stale, broken, slow and redirected answers, while signal spies record what the checker
 * emits. The notice test catches the browser launch in a URL handler, so no real page opens.
 * Server handlers run on other threads than the tests, so the state they share is locked or
 * atomic.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <atomic>
#include <mutex>

#include "core/errors.h"
#include "core/platform_support.h"
#include "core/version.h"
#include "support/fake_server.h"
#include "support/test_support.h"
#include "ui/update_check.h"

namespace pellory {

// Records the addresses that would have been opened in the web browser.
class BrowserSpy : public QObject {
    Q_OBJECT
  public:
    // Qt finds the slot by the name "open" through the meta-object, which is why the class needs
    // Q_OBJECT, a slots section and the moc include at the end.
    BrowserSpy() { QDesktopServices::setUrlHandler("https", this, "open"); }
    // The handler is registered for the whole process, so leaving it in place would keep a pointer
    // to a destroyed object.
    ~BrowserSpy() override { QDesktopServices::unsetUrlHandler("https"); }
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// The version is pasted in without JSON escaping, so it must not contain quotes or backslashes
// unless a broken manifest is wanted.
QByteArray manifest(const std::string& version) {
    return QByteArray::fromStdString(R"({"version":")" + version + R"("})");
}

TEST(NewerRelease, OnlyAStrictlyHigherWellFormedVersionCounts) {
    // The expectations below are written around this number, as are the /same.json answer and the
    // User-Agent check, so they have to move together when it changes.
    EXPECT_STREQ(APP_VERSION, "1.19.0");
    // The fixed text adds 33 bytes to the 16384 x's, giving 16417 and putting this otherwise valid
    // manifest over the limit.
    const QByteArray padded = R"({"version":"99.0.0","padding":")" + QByteArray(16384, 'x') + "\"}";
    // The fixed text is 27 bytes, 25 before the filler and 2 after it, so the total is exactly
    // 16384 and must still be accepted.
    const QByteArray at_limit = R"({"version":"99.0.0","p":")" + QByteArray(16384 - 27, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), MAX_MANIFEST_BYTES);
    // At 10025 bytes this is well under the size limit, so its refusal has to come from the
    // nesting and not from the length.
    const QByteArray deep =
        R"({"version":"99.0.0","a":)" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
    struct Case {
        QByteArray data;
        QString current;
        std::optional<QString> expected;
    };
    // Rows without a current version expect a comparison with 1.19.0. The malformed 01.2.3 and
    // 1.2.3-beta are set against 0.0.1, because against 1.19.0 they would be turned down as older
    // even if the parser wrongly accepted them.
    const Case cases[] = {
        {manifest("99.0.0"), {}, "99.0.0"},
        {manifest("1.19.1"), {}, "1.19.1"},
        {manifest("1.20.0"), {}, "1.20.0"},
        {manifest("1.10.0"), "1.9.0", "1.10.0"},  // numbers, not text, are compared
        {R"({"note":"x","version":"2.0.0","extra":[1,2]})", {}, "2.0.0"},
        {at_limit, {}, "99.0.0"},
        {manifest("1.19.0"), {}, std::nullopt},
        {manifest("1.18.99"), {}, std::nullopt},
        {manifest("0.99.99"), {}, std::nullopt},
        {manifest("1.20"), {}, std::nullopt},
        {manifest("01.2.3"), "0.0.1", std::nullopt},
        {manifest("1.2.3-beta"), "0.0.1", std::nullopt},
        {manifest("1000000.0.0"), {}, std::nullopt},
        {manifest(" 99.0.0"), {}, std::nullopt},
        {manifest("\u0669\u0669.0.0"), {}, std::nullopt},  // Arabic-Indic digits
        {R"({"version":99})", {}, std::nullopt},
        {R"(["99.0.0"])", {}, std::nullopt},
        {R"({"name":"99.0.0"})", {}, std::nullopt},
        {R"({"version":"99.0.0")", {}, std::nullopt},
        {"{\"version\":\"99.0.0\",\"x\":\"\xff\"}", {}, std::nullopt},
        {"", {}, std::nullopt},
        {padded, {}, std::nullopt},
        {deep, {}, std::nullopt},
    };
    // Only the first 60 bytes go into a failure message, since some inputs are over 16 KB.
    for (const Case& c : cases)
        EXPECT_EQ(newer_release(c.data, c.current), c.expected) << c.data.left(60).toStdString();

    // Six digits in one part are accepted here, while the seven digits of 1000000.0.0 are refused
    // in the table above.
    EXPECT_EQ(version_parts("12.0.345678"), (std::array<int, 3>{12, 0, 345678}));
    try {
        version_parts("1.2");
        FAIL() << "no error";
    } catch (const UserError& error) {
        EXPECT_EQ(error.text(), "Expected a stable major.minor.patch version");
    }
}

// What one check ended with.
struct CheckResult {
    // Stays false when the wait for the signal runs out.
    bool completed = false;
    std::optional<QString> offered;
    // Bytes still in the checker's buffer at the end, which shows how much of an overlong answer
    // was taken in.
    qsizetype held = 0;
};

// Runs one check to its end and gathers the outcome. Both spies are attached before check() so
// that no signal can be missed.
CheckResult run_check(const std::string& url, int timeout_ms = 0) {
    UpdateChecker checker(nullptr, QUrl(QString::fromStdString(url)), {}, timeout_ms);
    QSignalSpy available(&checker, &UpdateChecker::available);
    QSignalSpy completed(&checker, &UpdateChecker::completed);
    checker.check();
    CheckResult result;
    // wait() counts only signals that arrive while it runs, so this also requires that completed
    // is not emitted from inside check() itself.
    result.completed = completed.wait(20000);
    // Nothing may follow the end of a check.
    QTest::qWait(50);
    // Zero is let through here because a missing signal is already reported in the completed
    // field.
    EXPECT_LE(completed.count(), 1);
    EXPECT_LE(available.count(), 1);
    if (!available.isEmpty()) result.offered = available.first().first().toString();
    result.held = checker.data.size();
    return result;
}

class UpdateCheckerTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the certificate is in the default
    // configuration before any checker connects.
    static void SetUpTestSuite() {
        // The HTTPS test server's self-signed certificate is trusted by this process only.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(path_text(test::fixture("tls/loopback.crt")));
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    void SetUp() override {
        httplib::Server& web = http.server();
        web.Get("/update.json", [this](const httplib::Request& request, httplib::Response& response) {
            // The handler runs on a server thread while the test body reads hits and headers, so
            // both sides take the lock.
            std::lock_guard lock(mutex);
            ++hits;
            headers = {request.get_header_value("User-Agent"), request.get_header_value("Accept"),
                       request.get_header_value("Cache-Control")};
            response.set_content(R"({"version":"99.0.0"})", "application/json");
        });
        web.Get("/same.json", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"version":"1.19.0"})", "application/json");
        });
        web.Get("/older.json", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"version":"1.2.0"})", "application/json");
        });
        web.Get("/missing.json", [](const httplib::Request&, httplib::Response& response) {
            // The body is a valid offer of a newer version, so only the status code can be the
            // reason for refusing it.
            response.status = 404;
            response.set_content(R"({"version":"99.0.0"})", "application/json");
        });
        // Valid JSON naming a newer version, but far too long.
        web.Get("/oversized.json", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"version":"99.0.0","padding":")" + std::string(400000, ' ') + "\"}",
                                 "application/json");
        });
        web.Get("/moved.json", [](const httplib::Request&, httplib::Response& response) {
            // A relative target keeps scheme, host and port unchanged, which makes this the one
            // redirect expected to be followed.
            response.set_redirect("/update.json");
        });
        web.Get("/slow.json", [this](const httplib::Request&, httplib::Response& response) {
            // Holds the answer back for up to 20 seconds (2000 steps of 10 ms), but stops soon
            // after TearDown sets the flag, so a finished test is not held up.
            for (int i = 0; i < 2000 && !released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            response.set_content(R"({"version":"99.0.0"})", "application/json");
        });
        https.server().Get("/update.json", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"version":"99.0.0"})", "application/json");
        });
        // The same server under another name, and another server on this computer.
        web.Get("/renamed.json", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("http://localhost:" + std::to_string(http.port()) + "/update.json");
        });
        web.Get("/away.json", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(other.url("/update.json"));
        });
        // Serves a newer version so that a wrongly followed redirect would show up as an offer.
        other.server().Get("/update.json", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"version":"99.0.0"})", "application/json");
        });
        https.server().Get("/downgrade.json", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(http.url("/update.json"));
        });
    }
    void TearDown() override { released = true; }

    // This and the next three members are declared before the servers and so are destroyed after
    // them, because handlers may still use them until the servers are gone.
    std::mutex mutex;
    int hits = 0;
    std::vector<std::string> headers;
    std::atomic<bool> released = false;
    test::FakeServer http;
    test::FakeServer other;
    // The path pointers come from temporaries that live only while this initializer runs, so they
    // must not be kept beyond construction.
    test::BasicFakeServer<httplib::SSLServer> https{test::fixture("tls/loopback.crt").c_str(),
                                                    test::fixture("tls/loopback.key").c_str()};
};

TEST_F(UpdateCheckerTest, OffersOnlyANewerVersionFromAGoodAnswer) {
    struct Case {
        std::string url;
        int timeout_ms;
        std::optional<QString> offered;
    };
    const Case cases[] = {
        {http.url("/update.json"), 0, "99.0.0"},
        {http.url("/moved.json"), 0, "99.0.0"},
        {https.url("/update.json"), 0, "99.0.0"},
        {http.url("/same.json"), 0, std::nullopt},
        {http.url("/older.json"), 0, std::nullopt},
        {http.url("/missing.json"), 0, std::nullopt},
        {http.url("/oversized.json"), 0, std::nullopt},
        // Redirects never lower security.
        {https.url("/downgrade.json"), 0, std::nullopt},
        // Nor do they lead to another host or port, even one the address rule would allow.
        {http.url("/renamed.json"), 0, std::nullopt},
        {http.url("/away.json"), 0, std::nullopt},
        // A server that does not answer in time is given up.
        {http.url("/slow.json"), 300, std::nullopt},
        {"http://127.0.0.1:1/update.json", 0, std::nullopt},
    };
    // Refused and failed checks must complete as well; they differ from good ones only in offering
    // nothing.
    for (const Case& c : cases) {
        const CheckResult result = run_check(c.url, c.timeout_ms);
        EXPECT_TRUE(result.completed) << c.url;
        EXPECT_EQ(result.offered, c.offered) << c.url;
        // The extra byte is allowed because a body of exactly 16384 bytes is acceptable, and only
        // byte 16385 proves that one is too long.
        EXPECT_LE(result.held, MAX_MANIFEST_BYTES + 1) << c.url;
    }
    // The long answer was cut off one byte past the limit.
    EXPECT_EQ(run_check(http.url("/oversized.json")).held, MAX_MANIFEST_BYTES + 1);
}

TEST_F(UpdateCheckerTest, SendsOneUncachedRequestNamingTheVersion) {
    UpdateChecker checker(nullptr, QUrl(QString::fromStdString(http.url("/update.json"))));
    EXPECT_EQ(checker.timeout_ms, CHECK_TIMEOUT_MS);
    EXPECT_EQ(checker.current, "1.19.0");
    QSignalSpy completed(&checker, &UpdateChecker::completed);
    checker.check();
    // A second call while the first is still running must not send another request, nor must the
    // one made after completion below.
    checker.check();
    ASSERT_TRUE(completed.wait(20000));
    checker.check();
    // Gives an unwanted second request time to reach the server before the hits are counted.
    QTest::qWait(100);
    std::lock_guard lock(mutex);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(headers, (std::vector<std::string>{"Pellory/1.19.0", "application/json", "no-cache"}));
    // This checker is only constructed and never started, so the real address is compared without
    // being contacted.
    EXPECT_EQ(UpdateChecker().url.toString(), UPDATE_URL);
}

TEST_F(UpdateCheckerTest, CancellingEndsTheCheckWithoutAnOffer) {
    UpdateChecker checker(nullptr, QUrl(QString::fromStdString(http.url("/slow.json"))));
    QSignalSpy available(&checker, &UpdateChecker::available);
    QSignalSpy completed(&checker, &UpdateChecker::completed);
    checker.check();
    // Lets the event loop start the request, so that cancel() meets a check in progress while the
    // server is still holding its answer.
    QTest::qWait(50);
    checker.cancel();
    // The signal may come from inside cancel() or later. The count covers the first case, which
    // wait() would miss.
    EXPECT_TRUE(completed.count() == 1 || completed.wait(5000));
    EXPECT_TRUE(available.isEmpty());
}

// Matches the whole label exactly and returns null when no button has it, so callers should check
// before use where the label is in doubt.
QAbstractButton* button_named(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text) return button;
    return nullptr;
}

TEST(UpdateNotice, OffersTheFixedDownloadPageOnceAtATime) {
    BrowserSpy browser;
    QWidget window;
    QPointer<QMessageBox> notice;
    offer_update(&window, notice, "99.0.0");
    EXPECT_FALSE(notice) << "no notice over a hidden window";

    window.show();
    offer_update(&window, notice, "99.0.0");
    ASSERT_TRUE(notice);
    // Kept as a plain pointer to prove later that a second offer leaves the same box in place.
    QMessageBox* first = notice;
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    EXPECT_EQ(first->windowTitle(), "Pellory update available");
    EXPECT_EQ(first->text(), "Pellory 99.0.0 is available.");
    EXPECT_EQ(first->informativeText(),
              QString("Open the download page to get the newer version? Your saved work is kept.\n\n") +
                  DOWNLOAD_URL);
    ASSERT_TRUE(button_named(*first, "Later"));
    // Pressing Enter therefore picks the choice that opens nothing.
    EXPECT_EQ(static_cast<QAbstractButton*>(first->defaultButton()), button_named(*first, "Later"));
    // The higher version does not replace or update the notice already showing.
    offer_update(&window, notice, "100.0.0");
    EXPECT_EQ(notice, first) << "one notice at a time";

    button_named(*first, "Later")->click();
    // The pointer has to be empty as soon as click() returns, with no event processing in between.
    // The box may be gone by now, so first is not used again.
    EXPECT_FALSE(notice);
    // Runs pending events so that a delayed browser launch would be recorded before the list is
    // checked.
    QTest::qWait(20);
    EXPECT_TRUE(browser.opened.isEmpty());

    offer_update(&window, notice, "99.0.0");
    ASSERT_TRUE(notice);
    button_named(*notice, "Open download page")->click();
    EXPECT_FALSE(notice);
    // Comparing the whole list proves a single launch, at an address that does not depend on the
    // offered version. The spy sees only https addresses.
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(DOWNLOAD_URL)});
}

}  // namespace
}  // namespace pellory

#include "test_update_check.moc"
