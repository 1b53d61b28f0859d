/*
 * Runs http_send against FakeServer, whose handlers live in the test process and share local
 * variables with the tests by reference. A test registers its handlers, points an HttpRequest at
 * the server's url and checks one of two outcomes: a returned HttpResponse, or an exception.
 * Failures of transport are told apart by HttpError's kind, while a request stopped through its
 * cancelled callback ends in Interrupted.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "core/errors.h"
#include "io/http.h"
#include "support/fake_server.h"

using namespace pellory;

using pellory::test::FakeServer;

TEST(Http, PostSendsHeadersAndBodyAndReturnsAnyStatus) {
    FakeServer fake;
    std::string seen_body, seen_key, seen_type;
    fake.server().Post("/v1/x", [&](const httplib::Request& req, httplib::Response& res) {
        seen_body = req.body;
        seen_key = req.get_header_value("x-api-key");
        seen_type = req.get_header_value("Content-Type");
        // An error status is still an answer: http_send hands 429 back as a response and does not
        // throw.
        res.status = 429;
        res.set_header("Retry-After", "3");
        res.set_content("{\"error\":1}", "application/json");
    });
    HttpRequest request;
    request.method = "POST";
    request.url = fake.url("/v1/x");
    request.headers = {{"x-api-key", "secret"}, {"Content-Type", "application/json"}};
    request.body = "{\"a\": 1}";
    const HttpResponse response = http_send(request);
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, "{\"error\":1}");
    // The server set "Retry-After"; asking in lower case checks that the lookup ignores case.
    EXPECT_EQ(response.header("retry-after"), "3");
    EXPECT_EQ(seen_body, "{\"a\": 1}");
    EXPECT_EQ(seen_key, "secret");
    EXPECT_EQ(seen_type, "application/json");
}

TEST(Http, FailuresAreTransportErrorsOfTheirKind) {
    int closed_port;
    {
        FakeServer fake;  // take a free port, then let it go
        closed_port = fake.port();
    }
    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    try {
        http_send(refused);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind, HttpError::Kind::Connect);
    }

    FakeServer slow;
    slow.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // The reply comes after 2500 ms and the read timeout below is 1000 ms, so the timeout
        // strikes first with a wide margin.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        res.set_content("late", "text/plain");
    });
    slow.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4096, 'x'), "text/plain");
    });
    HttpRequest timeout;
    timeout.url = slow.url("/slow");
    timeout.read_timeout = std::chrono::milliseconds(1000);
    try {
        http_send(timeout);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind, HttpError::Kind::Timeout);
    }
    HttpRequest big;
    big.url = slow.url("/big");
    // The reply of 4096 bytes is over this limit of 1000.
    big.max_reply_bytes = 1000;
    try {
        http_send(big);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind, HttpError::Kind::TooLarge);
    }
}

TEST(Http, AStopEndsARequestThatWaitsForItsReply) {
    // A stop is no failure: handlers of UserError must never catch it.
    EXPECT_FALSE((std::is_base_of_v<UserError, Interrupted>));

    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    FakeServer fake;
    fake.server().Get("/wait", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // The 30 second limit keeps the handler from blocking for good if nobody releases it. Once
        // done is true it stays so, and a later request is answered at once.
        released.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
        res.set_content("late", "text/plain");
    });
    HttpRequest request;
    request.url = fake.url("/wait");
    const auto start = std::chrono::steady_clock::now();
    // Turns true about 300 ms after the start, while the handler is still holding back its reply.
    // The start time is captured by value.
    request.cancelled = [start] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    };
    try {
        http_send(request);
        // ADD_FAILURE records the failure and carries on, where FAIL would return from the test
        // and skip the release of the waiting handler below.
        ADD_FAILURE() << "the request waited for its reply";
    } catch (const Interrupted& e) {
        EXPECT_STREQ(e.what(), READING_STOPPED);
    }
    {
        // Setting done under the mutex means the handler cannot check it, find it false and then
        // miss the notification.
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();

    // Without a stop the same kind of request runs to its end.
    request.cancelled = [] { return false; };
    EXPECT_EQ(http_send(request).body, "late");
}
