/*
 * Drives Terminal over real loopback sockets with RawClient and checks both the answers on the
 * wire and what GetStats counts. The cases cover a full pass of requests, disables tied to the
 * link that made them, restart and its pause, the client limit, malformed frames, idle drops,
 * injected faults, refused addresses and ports, and a few hundred concurrent clients. Terminals
 * bind port 0 and tests find the picked port through FirstEndpoint or ListeningEndpoints. Timing
 * checks accept a small margin below each configured delay.
 */
#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "raw_client.h"

namespace zv::term {
namespace {

using proto::InfoItem;
using proto::Status;
using namespace testing;
using Clock = std::chrono::steady_clock;

// Each test listens on an address of its own, on a port the system picks.
Config On(const std::string& address) {
  Config config;
  config.listen = {{address, 0}};
  return config;
}

TEST(TerminalServer, ServesAFullPass) {
  Terminal terminal(On("127.0.5.1"));
  terminal.Start();
  RawClient client;
  ASSERT_TRUE(client.Link(FirstEndpoint(terminal)));
  // The firmware text is a fixed value the terminal reports.
  EXPECT_EQ(client.Call(ReadInfo(InfoItem::FirmwareVersion))->text, "ZV-FW 4.2.7");
  EXPECT_EQ(client.Call(SetEnabled(false))->status, Status::Ok);
  EXPECT_FALSE(terminal.Enabled());
  EXPECT_EQ(client.Call(WriteOption("WIFI", "1"))->status, Status::Ok);
  EXPECT_EQ(client.Call(WriteOption("ZVWIFI", "1"))->status, Status::Ok);
  EXPECT_EQ(client.Call(ReadOption("WIFI"))->text, "1");
  EXPECT_EQ(client.Call(SetEnabled(true))->status, Status::Ok);
  EXPECT_TRUE(terminal.Enabled());
  EXPECT_EQ(terminal.Option("ZVWIFI"), "1");
  ASSERT_TRUE(client.Send(proto::EncodeRequest(99, Goodbye())));
  EXPECT_TRUE(client.SeesClose());
  ASSERT_TRUE(WaitFor([&] { return terminal.GetStats().open_connections == 0; }));
  const Stats stats = terminal.GetStats();
  EXPECT_EQ(stats.connections, 1u);
  // The handshake Link makes, six calls and the goodbye make eight requests. bytes_out is checked
  // against seven headers, one for each call answered before the goodbye.
  EXPECT_EQ(stats.requests, 8u);
  EXPECT_EQ(stats.per_operation.at("WriteOption"), 2u);
  EXPECT_GT(stats.bytes_in, 8 * proto::kHeaderSize);
  EXPECT_GT(stats.bytes_out, 7 * proto::kHeaderSize);
}

// A client lost between its disable and its enable call must not leave the
// terminal out of operation; a disable still held by another link stays.
TEST(TerminalServer, ADisableEndsWithTheLinkThatMadeIt) {
  Terminal terminal(On("127.0.5.8"));
  terminal.Start();
  const Endpoint endpoint = FirstEndpoint(terminal);
  auto first = std::make_unique<RawClient>();
  auto second = std::make_unique<RawClient>();
  auto bystander = std::make_unique<RawClient>();
  ASSERT_TRUE(first->Link(endpoint) && second->Link(endpoint) && bystander->Link(endpoint));
  ASSERT_EQ(first->Call(SetEnabled(false))->status, Status::Ok);
  ASSERT_EQ(second->Call(SetEnabled(false))->status, Status::Ok);

  // Destroys the client, which closes its socket, then waits until the terminal has seen that
  // close, so Enabled() is read only after the server could react.
  const auto ends = [&](std::unique_ptr<RawClient>& client) {
    const auto open = terminal.GetStats().open_connections;
    client.reset();
    return WaitFor([&] { return terminal.GetStats().open_connections == open - 1; });
  };
  ASSERT_TRUE(ends(bystander));
  EXPECT_FALSE(terminal.Enabled()) << "a link that never disabled it changes nothing";
  ASSERT_TRUE(ends(first));
  EXPECT_FALSE(terminal.Enabled()) << "the second link's disable still holds";
  ASSERT_TRUE(ends(second));
  EXPECT_TRUE(terminal.Enabled());

  // Enabled again and then closed: nothing left to undo.
  RawClient tidy;
  // tidy disables and then enables, so its later close has nothing to undo. The disable still in
  // force afterwards is later's.
  ASSERT_TRUE(tidy.Link(endpoint));
  ASSERT_EQ(tidy.Call(SetEnabled(false))->status, Status::Ok);
  ASSERT_EQ(tidy.Call(SetEnabled(true))->status, Status::Ok);
  RawClient later;
  ASSERT_TRUE(later.Link(endpoint));
  ASSERT_EQ(later.Call(SetEnabled(false))->status, Status::Ok);
  ASSERT_TRUE(tidy.Send(proto::EncodeRequest(99, Goodbye())));
  EXPECT_TRUE(tidy.SeesClose());
  EXPECT_FALSE(terminal.Enabled());
}

TEST(TerminalServer, RestartClosesEveryLinkRefusesForAWhileAndComesBackEnabled) {
  Config config = On("127.0.5.2");
  config.restart_ms = 300;
  Terminal terminal(config);
  terminal.Start();
  const Endpoint endpoint = FirstEndpoint(terminal);
  RawClient bystander, client;
  ASSERT_TRUE(bystander.Link(endpoint));
  ASSERT_TRUE(client.Link(endpoint));
  // Disable and write before the restart: the disable must not survive it, and the option must.
  ASSERT_EQ(client.Call(SetEnabled(false))->status, Status::Ok);
  ASSERT_EQ(client.Call(WriteOption("WIFI", "1"))->status, Status::Ok);

  ASSERT_EQ(client.Call(Restart())->status, Status::Ok);
  const auto restarted = Clock::now();
  EXPECT_TRUE(client.SeesClose());
  EXPECT_TRUE(bystander.SeesClose());
  RawClient early;
  EXPECT_FALSE(early.Connect(endpoint, 100ms));

  RawClient later;
  ASSERT_TRUE(WaitFor([&] { return later.Connect(endpoint, 100ms); }));
  // 250 ms against the configured 300 leaves room for timer slack.
  EXPECT_GE(Clock::now() - restarted, 250ms);
  ASSERT_TRUE(later.Call(Hello()).has_value());
  EXPECT_TRUE(terminal.Enabled());
  EXPECT_EQ(later.Call(ReadOption("WIFI"))->text, "1");
  EXPECT_EQ(terminal.GetStats().restarts, 1u);
}

TEST(TerminalServer, BeyondMaxClientsTheHandshakeIsAnsweredBusy) {
  Config config = On("127.0.5.3");
  config.max_clients = 2;
  Terminal terminal(config);
  terminal.Start();
  const Endpoint endpoint = FirstEndpoint(terminal);
  RawClient first, second, third;
  ASSERT_TRUE(first.Link(endpoint));
  ASSERT_TRUE(second.Link(endpoint));
  // Connect without the handshake; the terminal answers the Hello with Busy and then closes.
  ASSERT_TRUE(third.Connect(endpoint));
  EXPECT_EQ(third.Call(Hello())->status, Status::Busy);
  EXPECT_TRUE(third.SeesClose());
  EXPECT_EQ(terminal.GetStats().rejected, 1u);

  ASSERT_TRUE(first.Send(proto::EncodeRequest(9, Goodbye())));
  EXPECT_TRUE(first.SeesClose());
  // One open link, second, means a slot is free again for fourth.
  ASSERT_TRUE(WaitFor([&] { return terminal.GetStats().open_connections == 1; }));
  RawClient fourth;
  EXPECT_TRUE(fourth.Link(endpoint));
}

TEST(TerminalServer, AMalformedFrameClosesOnlyItsOwnLink) {
  Terminal terminal(On("127.0.5.4"));
  terminal.Start();
  const Endpoint endpoint = FirstEndpoint(terminal);
  RawClient good, bad;
  ASSERT_TRUE(good.Link(endpoint));
  ASSERT_TRUE(bad.Link(endpoint));
  // Bytes of an HTTP request line, which the terminal cannot take as a frame header.
  ASSERT_TRUE(bad.Send({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'}));
  EXPECT_TRUE(bad.SeesClose());
  EXPECT_EQ(good.Call(ReadOption("WIFI"))->text, "0");
  EXPECT_EQ(terminal.GetStats().malformed, 1u);
}

TEST(TerminalServer, SilentClientsAreDropped) {
  Config config = On("127.0.5.5");
  config.idle_s = 1;
  Terminal terminal(config);
  terminal.Start();
  RawClient silent;
  ASSERT_TRUE(silent.Link(FirstEndpoint(terminal)));
  const auto start = Clock::now();
  EXPECT_TRUE(silent.SeesClose(3000ms));
  // 900 ms against idle_s of 1 allows for timer slack. The 3000 ms wait gives the drop time to
  // happen.
  EXPECT_GE(Clock::now() - start, 900ms);
}

TEST(TerminalServer, FaultsReachTheWire) {
  struct Case {
    const char* name;
    Faults faults;
    Ms at_least;
    bool answered;
  };
  Faults delay, stall_at_2, garble_at_2;
  delay.delay_ms = 200;
  stall_at_2.stall_at = 2;
  garble_at_2.garble_at = 2;
  // Link's handshake is request 1, so the read is request 2 and the stall or garble set at 2 falls
  // on it; the 500 ms call timeout then gives no reply.
  const Case cases[] = {
      {"delay", delay, 190ms, true},
      {"stall at 2", stall_at_2, 0ms, false},
      {"garble at 2", garble_at_2, 0ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds and destroys its own Terminal inside the loop body, so reusing one address
    // is fine.
    Config config = On("127.0.5.6");
    config.faults = c.faults;
    Terminal terminal(config);
    terminal.Start();
    RawClient client;
    ASSERT_TRUE(client.Link(FirstEndpoint(terminal)));
    const auto start = Clock::now();
    const auto reply = client.Call(ReadOption("WIFI"), 500ms);
    EXPECT_EQ(reply.has_value(), c.answered);
    EXPECT_GE(Clock::now() - start, c.at_least);
  }
}

TEST(TerminalServer, RefusesToStartOnWhatItMustNotServe) {
  struct Case {
    const char* address;
    const char* message;
  };
  const Case cases[] = {
      {"10.20.30.40", "not a loopback address"},
      {"0.0.0.0", "not a loopback address"},
      {"localhost", "not a dotted IPv4 address"},
  };
  for (const Case& c : cases) {
    Config config;
    config.listen = {Endpoint{c.address, 4370}};
    Terminal terminal(config);
    const std::string message = StartError(terminal);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.address << ": " << message;
  }
}

TEST(TerminalServer, APortInUseIsAClearError) {
  Terminal first(On("127.0.5.7"));
  first.Start();
  Config config;
  config.listen = {FirstEndpoint(first)};
  Terminal second(config);
  const std::string message = StartError(second);
  // The second terminal binds the port the first already holds, so its Start fails on that port.
  EXPECT_NE(message.find("cannot listen on 127.0.5.7:"), std::string::npos) << message;
}

// A few hundred clients at once across a small site of terminals, each with
// a pipelined handshake and read; every one must be served by the terminal
// it called.
TEST(TerminalServer, HundredsOfConcurrentClientsAreAllServed) {
  constexpr int kAddresses = 8;
  constexpr int kClients = 320;
  Config config;
  config.listen.clear();
  // 320 clients over 8 addresses is 40 per terminal.
  for (int i = 1; i <= kAddresses; ++i) config.listen.push_back({"127.0.6." + std::to_string(i), 0});
  Terminal terminal(config);
  terminal.Start();
  const auto endpoints = terminal.ListeningEndpoints();

  // The handshake and the serial read go out in one write, so the terminal must answer pipelined
  // requests in order.
  proto::Bytes conversation = proto::EncodeRequest(1, Hello());
  const proto::Bytes read = proto::EncodeRequest(2, ReadInfo(InfoItem::SerialNumber));
  conversation.insert(conversation.end(), read.begin(), read.end());
  // Two replies end to end. The second reply's 12 bytes of text fit a serial such as ZV0000000001.
  const std::size_t answer_size = (proto::kHeaderSize + 2 + 2 + 2 + 10) + (proto::kHeaderSize + 2 + 2 + 12);

  asio::io_context io;
  struct Client {
    explicit Client(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    proto::Bytes answer;
    std::string address;
    bool served = false;
  };
  // Each Client sits behind a unique_ptr, so its address stays fixed while the vector grows; the
  // callbacks hold references to it.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto& client = *clients.emplace_back(std::make_unique<Client>(io));
    client.answer.resize(answer_size);
    const auto& endpoint = endpoints[i % kAddresses];
    client.address = endpoint.address;
    const asio::ip::tcp::endpoint target(asio::ip::make_address_v4(endpoint.address), endpoint.port);
    // All sockets share one io_context on this thread. A client counts as served only when the
    // whole answer arrived.
    client.socket.async_connect(target, [&](const std::error_code& ec) {
      if (ec) return;
      asio::async_write(client.socket, asio::buffer(conversation), [&](const std::error_code& ec, std::size_t) {
        if (ec) return;
        asio::async_read(client.socket, asio::buffer(client.answer), [&](const std::error_code& ec, std::size_t) {
          client.served = !ec;
        });
      });
    });
  }
  io.run_for(10s);

  int served = 0;
  for (const auto& client : clients) {
    if (!client->served) continue;
    Frame frame;
    // The serial read's reply begins at byte 32, where the handshake's reply ends.
    ASSERT_EQ(proto::DecodeHeader(client->answer.data() + 32, frame.header), proto::HeaderError::None);
    frame.payload.assign(client->answer.begin() + 32 + proto::kHeaderSize, client->answer.end());
    // Each client must get the serial of the terminal it connected to, not another one.
    EXPECT_EQ(DecodeReply(frame)->text, terminal.Serial(client->address));
    ++served;
  }
  EXPECT_EQ(served, kClients);
  EXPECT_EQ(terminal.GetStats().connections, static_cast<std::uint64_t>(kClients));
}

}  // namespace
}  // namespace zv::term
