#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace pellory::test {

// An HTTP server on 127.0.0.1 at a free port, for tests only; stopped when it goes out of scope.
// Register handlers on server() before sending requests. BasicFakeServer<httplib::SSLServer> serves HTTPS
// with the certificate and key files given to its constructor.
template <class Server>
class BasicFakeServer {
  public:
    template <class... Args>
    explicit BasicFakeServer(Args&&... args) : server_(std::forward<Args>(args)...) {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~BasicFakeServer() {
        server_.stop();
        thread_.join();
    }
    BasicFakeServer(const BasicFakeServer&) = delete;
    BasicFakeServer& operator=(const BasicFakeServer&) = delete;

    Server& server() { return server_; }
    int port() const { return port_; }
    std::string base() const { return scheme() + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

  private:
    static std::string scheme() { return std::is_same_v<Server, httplib::Server> ? "http" : "https"; }

    Server server_;
    int port_ = 0;
    std::thread thread_;
};

using FakeServer = BasicFakeServer<httplib::Server>;

}  // namespace pellory::test
