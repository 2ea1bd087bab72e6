#include "terminal/terminal.h"

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <stdexcept>
#include <thread>

#include <asio.hpp>

#include "terminal/session.h"
#include "terminal/terminal_state.h"

namespace zv::term {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;

// How soon a failed bind or accept is tried again, so a port still held
// after a restart or a full descriptor table does not spin the thread.
constexpr milliseconds kRetryDelay{100};

tcp::endpoint ToAsio(const Endpoint& endpoint, bool allow_any_address) {
  std::error_code ec;
  const auto address = asio::ip::make_address_v4(endpoint.address, ec);
  if (ec) throw std::runtime_error("\"" + endpoint.address + "\" is not a dotted IPv4 address");
  if (!address.is_loopback() && !allow_any_address)
    throw std::runtime_error("refusing to listen on " + endpoint.address +
                             ": not a loopback address (see --allow-any-address)");
  return tcp::endpoint(address, endpoint.port);
}

std::string Describe(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

class Terminal::Impl {
 public:
  explicit Impl(Config config) : config_(std::move(config)) {}

  void Start() {
    Open();
    thread_ = std::thread([this] { io_.run(); });
  }

  void Run() {
    Open();
    asio::signal_set signals(io_, SIGINT, SIGTERM);
    signals.async_wait([this](const std::error_code& ec, int) {
      if (!ec) CloseEverything();
    });
    signals_ = &signals;
    io_.run();
    signals_ = nullptr;
  }

  void Stop() {
    asio::post(io_, [this] { CloseEverything(); });
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  const TerminalState* state() const { return state_.get(); }
  const std::vector<tcp::endpoint>& bound() const { return bound_; }

 private:
  class Connection;

  void Open() {
    if (state_) throw std::logic_error("the terminal was started already");
    std::vector<tcp::endpoint> endpoints;
    for (const auto& endpoint : config_.listen)
      endpoints.push_back(ToAsio(endpoint, config_.allow_any_address));
    state_ = std::make_unique<TerminalState>(config_);
    for (const auto& endpoint : endpoints) {
      std::error_code ec;
      auto& acceptor = acceptors_.emplace_back(io_);
      if (!Bind(acceptor, endpoint, ec))
        throw std::runtime_error("cannot listen on " + Describe(endpoint) + ": " + ec.message());
      bound_.push_back(acceptor.local_endpoint());
    }
    for (auto& acceptor : acceptors_) Accept(acceptor);
  }

  static bool Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::error_code& ec) {
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Links the terminal closed itself (a restart) linger in TIME_WAIT on
    // this port; they must not keep it from listening again. Windows never
    // blocks on those, and there the option would let others share the port.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) acceptor.close();
    return !ec;
  }

  void Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](const std::error_code& ec, tcp::socket socket) {
      if (stopping_ || restarting_ || !acceptor.is_open()) return;
      if (ec) {
        state_->Log("accept failed: " + ec.message());
        After(kRetryDelay, [this, &acceptor] { Accept(acceptor); });
        return;
      }
      Admit(std::move(socket));
      Accept(acceptor);
    });
  }

  void Admit(tcp::socket socket);

  void Restart() {
    if (restarting_) return;
    restarting_ = true;
    for (auto& acceptor : acceptors_) acceptor.close();
    CloseConnections();
    restart_timer_.expires_after(milliseconds(config_.restart_ms));
    restart_timer_.async_wait([this](const std::error_code& ec) {
      if (!ec) ComeBack();
    });
    state_->Log("restarting: back in " + std::to_string(config_.restart_ms) + " ms");
  }

  void ComeBack() {
    if (stopping_) return;
    for (std::size_t i = 0; i < acceptors_.size(); ++i) {
      if (acceptors_[i].is_open()) continue;
      std::error_code ec;
      if (!Bind(acceptors_[i], bound_[i], ec)) {
        state_->Log("cannot listen on " + Describe(bound_[i]) + " yet: " + ec.message());
        restart_timer_.expires_after(kRetryDelay);
        restart_timer_.async_wait([this](const std::error_code& e) {
          if (!e) ComeBack();
        });
        return;
      }
    }
    restarting_ = false;
    state_->Restarted();
    for (auto& acceptor : acceptors_) Accept(acceptor);
    state_->Log("back in operation");
  }

  void CloseEverything() {
    stopping_ = true;
    for (auto& acceptor : acceptors_) acceptor.close();
    restart_timer_.cancel();
    if (signals_) signals_->cancel();
    CloseConnections();
  }

  void CloseConnections();
  void Forget(Connection* connection);

  template <typename Handler>
  void After(milliseconds delay, Handler handler) {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([this, timer, handler](const std::error_code& ec) {
      if (!ec && !stopping_) handler();
    });
  }

  const Config config_;
  asio::io_context io_;
  std::unique_ptr<TerminalState> state_;
  std::deque<tcp::acceptor> acceptors_;  // a deque: Accept() keeps references
  std::vector<tcp::endpoint> bound_;
  std::map<Connection*, std::shared_ptr<Connection>> connections_;
  asio::steady_timer restart_timer_{io_};
  asio::signal_set* signals_ = nullptr;
  bool stopping_ = false;
  bool restarting_ = false;
  std::thread thread_;
};

class Terminal::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket, std::string peer, bool over_capacity)
      : server_(server),
        socket_(std::move(socket)),
        idle_(socket_.get_executor()),
        delay_(socket_.get_executor()),
        session_(*server.state_, std::move(peer), over_capacity) {}

  void Start() {
    ResetIdle();
    Read();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    session_.End();
    auto self = shared_from_this();  // Forget() drops the server's reference
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    idle_.cancel();
    delay_.cancel();
    server_.Forget(this);
  }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                       const std::error_code& ec, std::size_t n) {
      self->OnRead(ec, n);
    });
  }

  void OnRead(const std::error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) return Close();
    ResetIdle();
    for (auto& outcome : session_.Receive(buffer_.data(), n)) pending_.push_back(std::move(outcome));
    Next();
  }

  // Replies go out one at a time and in order; the next read waits for them,
  // so a client that pipelines cannot make the terminal queue without bound.
  void Next() {
    if (closed_) return;
    if (pending_.empty()) return session_.Closed() ? Close() : Read();
    const int delay_ms = server_.config_.faults.delay_ms;
    if (delay_ms <= 0 || pending_.front().reply.empty()) return Send();
    delay_.expires_after(milliseconds(delay_ms));
    delay_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (!ec) self->Send();
    });
  }

  void Send() {
    if (closed_) return;
    if (pending_.front().reply.empty()) return Sent();
    asio::async_write(socket_, asio::buffer(pending_.front().reply),
                      [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                        if (ec) return self->Close();
                        self->Sent();
                      });
  }

  void Sent() {
    if (closed_) return;
    ResetIdle();
    const Outcome outcome = std::move(pending_.front());
    pending_.pop_front();
    if (outcome.restart) return server_.Restart();
    if (outcome.close) return Close();
    Next();
  }

  void ResetIdle() {
    if (server_.config_.idle_s <= 0) return;
    idle_.expires_after(std::chrono::seconds(server_.config_.idle_s));
    idle_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || self->closed_) return;
      self->server_.state_->Log(self->Peer() + " silent for " +
                                std::to_string(self->server_.config_.idle_s) + " s, closing");
      self->Close();
    });
  }

  std::string Peer() const {
    std::error_code ec;
    const auto endpoint = socket_.remote_endpoint(ec);
    return ec ? std::string("?") : Describe(endpoint);
  }

  Impl& server_;
  tcp::socket socket_;
  asio::steady_timer idle_;
  asio::steady_timer delay_;
  Session session_;
  std::deque<Outcome> pending_;
  std::array<std::uint8_t, 16 * 1024> buffer_{};
  bool closed_ = false;
};

void Terminal::Impl::Admit(tcp::socket socket) {
  std::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return;  // gone before it was taken
  const bool over_capacity = connections_.size() >= static_cast<std::size_t>(config_.max_clients);
  state_->CountConnection(over_capacity);
  socket.set_option(tcp::no_delay(true), ec);
  auto connection =
      std::make_shared<Connection>(*this, std::move(socket), Describe(remote), over_capacity);
  connections_.emplace(connection.get(), connection);
  connection->Start();
}

void Terminal::Impl::CloseConnections() {
  const auto open = connections_;  // Close() erases from the map
  for (const auto& [key, connection] : open) connection->Close();
}

void Terminal::Impl::Forget(Connection* connection) {
  if (connections_.erase(connection) > 0) state_->CountClosed();
}

Terminal::Terminal(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Terminal::~Terminal() { Stop(); }

void Terminal::Start() { impl_->Start(); }
void Terminal::Stop() { impl_->Stop(); }
void Terminal::Run() { impl_->Run(); }

std::optional<std::string> Terminal::Option(const std::string& key) const {
  const auto* state = impl_->state();
  return state ? state->ReadOption(key) : std::nullopt;
}

bool Terminal::Enabled() const {
  const auto* state = impl_->state();
  return state && state->Enabled();
}

Stats Terminal::GetStats() const {
  const auto* state = impl_->state();
  return state ? state->GetStats() : Stats{};
}

std::vector<Endpoint> Terminal::ListeningEndpoints() const {
  std::vector<Endpoint> endpoints;
  for (const auto& endpoint : impl_->bound())
    endpoints.push_back({endpoint.address().to_string(), endpoint.port()});
  return endpoints;
}

}  // namespace zv::term
