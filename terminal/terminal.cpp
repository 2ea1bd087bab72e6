#include "terminal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <asio.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "text/input_file.h"
#include "text/ipv4.h"
#include "text/shown_text.h"
#include "faults.h"
#include "session.h"
#include "terminal_state.h"

namespace zv::term {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;

// How soon a failed bind or accept is tried again, so a port still held
// after a restart or a full descriptor table does not spin the thread.
constexpr milliseconds kRetryDelay{100};

tcp::endpoint ToAsio(const Endpoint& endpoint, bool allow_any_address) {
  std::string problem;
  const std::optional<std::uint32_t> number =
      text::ParseAddress(endpoint.address, text::AddressRule::AnyAddress, problem);
  if (!number) throw std::runtime_error(problem);
  const asio::ip::address_v4 address(*number);
  if (!text::IsLoopback(address.to_bytes()) && !allow_any_address)
    throw std::runtime_error("refusing to listen on " + endpoint.address +
                             ": not a loopback address (see --allow-any-address)");
  return tcp::endpoint(address, endpoint.port);
}

std::string Describe(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

Endpoint ToEndpoint(const tcp::endpoint& endpoint) {
  return {endpoint.address().to_string(), endpoint.port()};
}

#ifndef _WIN32
// Each terminal holds a listening socket for as long as it serves; beyond
// those the process needs a few descriptors of its own and one per link.
constexpr rlim_t kSpareDescriptors = 64;
constexpr rlim_t kRoomForLinks = 4096;

std::string Thousands(rlim_t number) {
  std::string digits = std::to_string(number);
  for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}
#endif

// Raises the limit of open files as far as the system allows, past the hard
// limit where the process may, and fails clearly when even that is too few
// for the terminals asked: binding the ten-thousandth address would
// otherwise fail with a bare "too many open files".
void EnsureDescriptors(std::size_t terminals) {
#ifdef _WIN32
  (void)terminals;  // sockets are not counted against a per-process limit there
#else
  const rlim_t need = static_cast<rlim_t>(terminals) + kSpareDescriptors;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t hard = limit.rlim_max;
  if (hard == RLIM_INFINITY || hard >= need + kRoomForLinks) {
    const rlimit raised{hard == RLIM_INFINITY ? need + kRoomForLinks : hard, hard};
    setrlimit(RLIMIT_NOFILE, &raised);
  } else {
    const rlimit beyond{need + kRoomForLinks, need + kRoomForLinks};  // only with privilege
    const rlimit within{hard, hard};
    if (setrlimit(RLIMIT_NOFILE, &beyond) != 0) setrlimit(RLIMIT_NOFILE, &within);
  }
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= need) return;
  throw std::runtime_error(
      Thousands(terminals) + " terminals need at least " + Thousands(need) +
      " open files (one per terminal and a few for the process and its links), but this system allows " +
      Thousands(limit.rlim_cur) + " (the hard limit of open files, ulimit -Hn). Raise that limit (as root: "
      "ulimit -Hn " + std::to_string(need + kRoomForLinks) +
      " before starting, LimitNOFILE= in a systemd unit or nofile in /etc/security/limits.conf) or serve the "
      "site from several zvterminal processes");
#endif
}

}  // namespace

class Terminal::Impl {
 public:
  explicit Impl(Config config) : config_(std::move(config)) {}

  void Start() {
    Open();
    thread_ = std::thread([this] { io_.run(); });
  }

  void Run(const std::function<void()>& serving) {
    Open();
    asio::signal_set signals(io_, SIGINT, SIGTERM);
    signals.async_wait([this](const std::error_code& ec, int) {
      if (!ec) CloseEverything();
    });
    signals_ = &signals;
    if (serving) serving();
    io_.run();
    signals_ = nullptr;
  }

  void Stop() {
    asio::post(io_, [this] { CloseEverything(); });
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  // One terminal of the site: where it listens and what it keeps. The list
  // is made before serving starts and never changes after, so the views may
  // walk it from any thread.
  struct Member {
    Member(asio::io_context& io, tcp::endpoint at) : acceptor(io), endpoint(at) {}
    tcp::acceptor acceptor;
    tcp::endpoint endpoint;  // as bound, once bound
    std::unique_ptr<TerminalState> state;  // made once bound: its file is named by the bound port
    std::unique_ptr<KeyedTerminal> keyed;  // its keys, boot count and handshake throttle
    std::unique_ptr<asio::steady_timer> restart_timer;  // only while restarting
    bool restarting = false;
  };

  const std::deque<Member>& members() const { return members_; }

  // The member `name` stands for: an address (its first terminal) or ADDR:PORT.
  const Member& Find(const std::string& name) const {
    for (const auto& member : members_) {
      const bool match = name.find(':') == std::string::npos
                             ? member.endpoint.address().to_string() == name
                             : Describe(member.endpoint) == name;
      if (match) return member;
    }
    throw std::out_of_range("no terminal at " + name);
  }

 private:
  class Connection;

  struct Planned {
    tcp::endpoint endpoint;
    std::shared_ptr<const Profile> profile;
  };

  void Open() {
    if (opened_) throw std::logic_error("the terminal was started already");
    opened_ = true;
    const std::vector<Planned> planned = Plan();
    EnsureDescriptors(planned.size());
    for (const auto& p : planned) members_.emplace_back(io_, p.endpoint);
    BindAll();
    try {
      MakeStates(planned);
      ListenAll();
    } catch (...) {
      for (auto& member : members_) member.acceptor.close();
      state_lock_.reset();
      throw;
    }
    for (auto& member : members_) Accept(member);
  }

  std::vector<Planned> Plan() const {
    std::vector<Planned> planned;
    const auto add = [&](const std::vector<Endpoint>& listen, const TerminalSettings& settings) {
      if (listen.empty()) return;
      const auto profile = std::make_shared<const Profile>(settings);
      for (const auto& endpoint : listen)
        planned.push_back({ToAsio(endpoint, config_.allow_any_address), profile});
    };
    add(config_.listen, config_);
    for (const auto& group : config_.groups) add(group.listen, group.settings);
    if (planned.empty()) throw std::runtime_error("no address to listen on");
    if (planned.size() > kMaxTerminals)
      throw std::runtime_error(std::to_string(planned.size()) + " terminals asked for; one process serves at most " +
                               std::to_string(kMaxTerminals));
    return planned;
  }

  // Every address is bound before any state file is read, so a state file
  // is named by the port as bound (two ports the system picks on one address
  // are two files); nothing listens until every file has been read, so a bad
  // one ends the start with nothing served. The state is locked first: a
  // second process on the same files stops here.
  void MakeStates(const std::vector<Planned>& planned) {
    const bool lone = planned.size() == 1;
    std::set<std::string> used;
    if (config_.state_file) {
      if (!lone) PrepareStateFolder(*config_.state_file);
      state_lock_ = std::make_unique<StateLock>(lone ? LockFileFor(*config_.state_file)
                                                     : *config_.state_file / kStateLockName);
    }
    for (std::size_t i = 0; i < planned.size(); ++i) {
      Member& member = members_[i];
      const std::string address = member.endpoint.address().to_string();
      const std::string& given = planned[i].profile->settings.identity.serial;
      StateStore store;
      if (lone) {
        store = {config_.state_file, true};
      } else if (config_.state_file) {
        const std::string name = StateFileName(address, member.endpoint.port());
        used.insert(name);
        store.file = *config_.state_file / name;
      }
      std::optional<std::filesystem::path> keyed_file;
      if (store.file) keyed_file = KeyedStateFile(*store.file);
      if (keyed_file && !lone) used.insert(keyed_file->filename().string());
      member.state = std::make_unique<TerminalState>(planned[i].profile,
                                                     given.empty() ? OwnSerial(address, lone) : given,
                                                     lone ? "" : address, std::move(store), config_.quiet);
      member.keyed = MakeKeyed(*member.state, member.endpoint, std::move(keyed_file));
    }
    if (!lone && config_.state_file) WarnOfUnusedFiles(*config_.state_file, used);
  }

  // The key a terminal's address has in its key file, if any: its own, or
  // derived from a site key and its serial (only the derived key is kept).
  std::unique_ptr<KeyedTerminal> MakeKeyed(TerminalState& state, const tcp::endpoint& endpoint,
                                           std::optional<std::filesystem::path> file) const {
    const TerminalSettings& settings = state.settings();
    std::optional<keyed::Key> key;
    if (settings.keys) {
      if (const keylink::KeyEntry* entry = settings.keys->Find(endpoint.address().to_v4().to_uint())) {
        key = keylink::TerminalKey(*entry, state.serial());
        if (!key)
          throw std::runtime_error("no key can be derived for " + Describe(endpoint) + ": its serial \"" +
                                   ShownText(state.serial()) + "\" is empty or longer than 64 bytes");
      }
    }
    TerminalState* logger = &state;
    return std::make_unique<KeyedTerminal>(std::move(key), settings.allow_unkeyed, std::move(file),
                                           [logger](const std::string& line) { logger->Log(line); });
  }

  // Kept state no terminal of this run serves (a port left out of the site,
  // a file named the old way) is named, never silently ignored.
  void WarnOfUnusedFiles(const std::filesystem::path& folder, const std::set<std::string>& used) const {
    const std::vector<std::string> unused = UnusedStateFiles(folder, used);
    if (unused.empty() || config_.quiet) return;
    constexpr std::size_t kNamed = 10;
    std::string names;
    for (std::size_t i = 0; i < unused.size() && i < kNamed; ++i) names += (i ? ", " : "") + ShownText(unused[i]);
    if (unused.size() > kNamed) names += " and " + std::to_string(unused.size() - kNamed) + " more";
    std::cerr << "warning: state folder " << text::ShownPath(folder) << ": " << unused.size()
              << (unused.size() == 1 ? " file" : " files")
              << " that no terminal of this run uses, left as they are: " << names << std::endl;
  }

  // Bound but not yet listening: the port is the terminal's, and nobody can
  // connect before its state is read.
  void BindAll() {
    for (auto& member : members_) {
      std::error_code ec;
      if (!Bind(member.acceptor, member.endpoint, ec, false)) {
        const std::string where = Describe(member.endpoint);
        for (auto& bound : members_) bound.acceptor.close();
        throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
      }
      member.endpoint = member.acceptor.local_endpoint();
    }
  }

  void ListenAll() {
    for (auto& member : members_) {
      std::error_code ec;
      member.acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) throw std::runtime_error("cannot listen on " + Describe(member.endpoint) + ": " + ec.message());
    }
  }

  static bool Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::error_code& ec, bool listen = true) {
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Links the terminal closed itself (a restart) linger in TIME_WAIT on
    // this port; they must not keep it from listening again. Windows never
    // blocks on those, and there the option would let others share the port.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec && listen) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) acceptor.close();
    return !ec;
  }

  void Accept(Member& member) {
    member.acceptor.async_accept([this, &member](const std::error_code& ec, tcp::socket socket) {
      if (stopping_ || member.restarting || !member.acceptor.is_open()) return;
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        member.state->Log("accept failed: " + ec.message());
        After(kRetryDelay, [this, &member] { Accept(member); });
        return;
      }
      Admit(member, std::move(socket));
      Accept(member);
    });
  }

  void Admit(Member& member, tcp::socket socket);

  // A restart is the terminal's own: its links end and its address turns
  // everybody away for a while; the rest of the site serves on.
  void Restart(Member& member) {
    if (member.restarting) return;
    member.restarting = true;
    member.acceptor.close();
    CloseConnectionsOf(&member);
    const int restart_ms = member.state->settings().restart_ms;
    member.restart_timer = std::make_unique<asio::steady_timer>(io_, milliseconds(restart_ms));
    WaitToComeBack(member);
    member.state->Log("restarting: back in " + std::to_string(restart_ms) + " ms");
  }

  void WaitToComeBack(Member& member) {
    member.restart_timer->async_wait([this, &member](const std::error_code& ec) {
      if (!ec) ComeBack(member);
    });
  }

  void ComeBack(Member& member) {
    if (stopping_) return;
    std::error_code ec;
    if (!Bind(member.acceptor, member.endpoint, ec)) {
      member.state->Log("cannot listen on " + Describe(member.endpoint) + " yet: " + ec.message());
      member.restart_timer->expires_after(kRetryDelay);
      return WaitToComeBack(member);
    }
    member.restarting = false;
    member.restart_timer.reset();
    member.state->Restarted();
    member.keyed->Booted();
    Accept(member);
    member.state->Log("back in operation");
  }

  void CloseEverything() {
    stopping_ = true;
    for (auto& member : members_) {
      member.acceptor.close();
      if (member.restart_timer) member.restart_timer->cancel();
    }
    if (signals_) signals_->cancel();
    CloseConnectionsOf(nullptr);
  }

  // nullptr: the links of every terminal.
  void CloseConnectionsOf(const Member* member);
  void Forget(Connection* connection);

  template <typename Handler>
  void After(milliseconds delay, Handler handler) {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([this, timer, handler](const std::error_code& ec) {
      if (!ec && !stopping_) handler();
    });
  }

  const Config config_;
  std::unique_ptr<StateLock> state_lock_;  // held while serving; outlives the terminals that write
  asio::io_context io_;
  std::deque<Member> members_;  // a deque: handlers keep references
  std::map<Connection*, std::shared_ptr<Connection>> connections_;
  asio::signal_set* signals_ = nullptr;
  bool opened_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class Terminal::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, Member& member, tcp::socket socket, std::string peer, bool over_capacity)
      : server_(server),
        member_(member),
        socket_(std::move(socket)),
        idle_(socket_.get_executor()),
        delay_(socket_.get_executor()),
        session_(*member.state, std::move(peer), over_capacity, member.keyed.get()),
        faults_(session_, *member.state, member.state->settings().faults.named) {}

  const Member* member() const { return &member_; }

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
    for (auto& outcome : faults_.Receive(buffer_.data(), n)) pending_.push_back(std::move(outcome));
    Next();
  }

  // Replies go out one at a time and in order; the next read waits for them,
  // so a client that pipelines cannot make the terminal queue without bound.
  void Next() {
    if (closed_) return;
    if (pending_.empty()) return session_.Closed() ? Close() : Read();
    // A throttled handshake waits on its own timer: no other link waits with it.
    const milliseconds delay =
        std::max(milliseconds(member_.state->settings().faults.delay_ms), pending_.front().delay);
    if (delay.count() <= 0 || pending_.front().reply.empty()) return Send();
    delay_.expires_after(delay);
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
    if (outcome.restart) return server_.Restart(member_);
    if (outcome.close) return Close();
    Next();
  }

  void ResetIdle() {
    if (server_.config_.idle_s <= 0) return;
    idle_.expires_after(std::chrono::seconds(server_.config_.idle_s));
    idle_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || self->closed_) return;
      self->member_.state->Log(self->Peer() + " silent for " +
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
  Member& member_;
  tcp::socket socket_;
  asio::steady_timer idle_;
  asio::steady_timer delay_;
  Session session_;
  FaultFilter faults_;  // --fault: passes bytes straight to the session when none is named
  std::deque<Outcome> pending_;
  std::array<std::uint8_t, 16 * 1024> buffer_{};
  bool closed_ = false;
};

void Terminal::Impl::Admit(Member& member, tcp::socket socket) {
  std::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return;  // gone before it was taken
  const bool over_capacity =
      member.state->OpenConnections() >= static_cast<std::uint64_t>(config_.max_clients);
  member.state->CountConnection(over_capacity);
  socket.set_option(tcp::no_delay(true), ec);
  auto connection =
      std::make_shared<Connection>(*this, member, std::move(socket), Describe(remote), over_capacity);
  connections_.emplace(connection.get(), connection);
  connection->Start();
}

void Terminal::Impl::CloseConnectionsOf(const Member* member) {
  std::vector<std::shared_ptr<Connection>> closing;  // Close() erases from the map
  for (const auto& [key, connection] : connections_)
    if (!member || connection->member() == member) closing.push_back(connection);
  for (const auto& connection : closing) connection->Close();
}

void Terminal::Impl::Forget(Connection* connection) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  found->second->member()->state->CountClosed();
  connections_.erase(found);
}

Stats& Stats::operator+=(const Stats& other) {
  connections += other.connections;
  rejected += other.rejected;
  requests += other.requests;
  malformed += other.malformed;
  bytes_in += other.bytes_in;
  bytes_out += other.bytes_out;
  restarts += other.restarts;
  open_connections += other.open_connections;
  for (const auto& [operation, count] : other.per_operation) per_operation[operation] += count;
  return *this;
}

std::string OwnSerial(const std::string& address, bool lone) {
  if (lone) return "ZV0000000001";
  std::string problem;
  const std::optional<std::uint32_t> parsed = text::ParseAddress(address, text::AddressRule::AnyAddress, problem);
  if (!parsed) throw std::invalid_argument(problem);
  std::uint32_t number = *parsed;
  if (text::IsLoopback(asio::ip::address_v4(number).to_bytes())) number -= 0x7F000000u;
  std::string digits = std::to_string(number);
  return "ZV" + std::string(10 - digits.size(), '0') + digits;
}

Terminal::Terminal(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Terminal::~Terminal() { Stop(); }

void Terminal::Start() { impl_->Start(); }
void Terminal::Stop() { impl_->Stop(); }
void Terminal::Run(const std::function<void()>& serving) { impl_->Run(serving); }

std::optional<std::string> Terminal::Option(const std::string& key) const {
  const auto& members = impl_->members();
  return members.empty() ? std::nullopt : members.front().state->ReadOption(key);
}

bool Terminal::Enabled() const {
  const auto& members = impl_->members();
  return !members.empty() && std::all_of(members.begin(), members.end(), [](const auto& member) {
           return member.state->Enabled();
         });
}

Stats Terminal::GetStats() const {
  Stats total;
  for (const auto& member : impl_->members()) total += member.state->GetStats();
  return total;
}

std::optional<std::string> Terminal::Option(const std::string& terminal, const std::string& key) const {
  return impl_->Find(terminal).state->ReadOption(key);
}

bool Terminal::Enabled(const std::string& terminal) const { return impl_->Find(terminal).state->Enabled(); }

Stats Terminal::GetStats(const std::string& terminal) const {
  return impl_->Find(terminal).state->GetStats();
}

std::string Terminal::Serial(const std::string& terminal) const { return impl_->Find(terminal).state->serial(); }

std::vector<TerminalReport> Terminal::Terminals() const {
  std::vector<TerminalReport> reports;
  for (const auto& member : impl_->members())
    reports.push_back({ToEndpoint(member.endpoint), member.state->serial(), member.state->GetStats()});
  return reports;
}

std::vector<Endpoint> Terminal::ListeningEndpoints() const {
  std::vector<Endpoint> endpoints;
  for (const auto& member : impl_->members()) endpoints.push_back(ToEndpoint(member.endpoint));
  return endpoints;
}

}  // namespace zv::term
