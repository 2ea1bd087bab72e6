// What one SDK operation costs on loopback, against what the network itself
// costs: a raw TCP ping-pong of exactly the bytes the operation puts on the
// wire, measured in the same run. Also what one full pass of the window's
// own presses (pass/presses.h) costs and puts on the wire, as the reference
// terminal counts it, and how fast OpenLink hears "refused". Each SDK
// figure also on a keyed link (docs/protocol.md 14), beside the unkeyed one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "protocol/wire.h"
#include "keyed/key.h"
#include "sdk/zvterm_sdk.h"
#include "terminal/terminal.h"
#include "pass/presses.h"

namespace zv::bench {
namespace {

constexpr char16_t kLoopback[] = u"127.0.0.1";
constexpr std::int32_t kMachine = 1;
// Value lengths of the read-back: the tool's own one character, and a text
// long enough for the payload's cost to show.
// 4096 bytes is the longest value the reference terminal keeps.
const std::vector<std::int64_t> kValueLengths = {1, 1024, 4096};

// One key for 127.0.0.1, held by the terminal and the SDK alike.
std::shared_ptr<const keylink::KeyRing> LoopbackKey() {
  static const std::shared_ptr<const keylink::KeyRing> keys = std::make_shared<const keylink::KeyRing>(
      keylink::KeyRing::ForTarget("127.0.0.1", keyed::KeyText(keyed::NewKey())));
  return keys;
}

// A reference terminal in this process on a free loopback port, keyed or not.
struct LocalTerminal {
  std::unique_ptr<term::Terminal> terminal;
  std::int32_t port = 0;

  explicit LocalTerminal(bool keyed = false) {
    term::Config config;
    config.listen = {term::Endpoint{"127.0.0.1", 0}};
    config.restart_ms = 0;
    config.idle_s = 0;
    if (keyed) config.keys = LoopbackKey();
    terminal = std::make_unique<term::Terminal>(config);
    terminal->Start();
    port = terminal->ListeningEndpoints().front().port;
  }
};

// An SDK component with the terminal's key when `keyed`.
std::unique_ptr<TCZvTerm> Sdk(bool keyed) {
  auto sdk = std::make_unique<TCZvTerm>();
  if (keyed) sdk->UseKeys(LoopbackKey());
  return sdk;
}

proto::Request ReadWifi() {
  proto::Request request;
  request.type = proto::MsgType::ReadOption;
  request.machine = kMachine;
  request.key = "WIFI";
  return request;
}

// The exact frame sizes of ReadOption "WIFI" and its reply with a value of
// `value_length` bytes.
std::size_t RequestSize() { return proto::EncodeRequest(1, ReadWifi()).size(); }
std::size_t ReplySize(std::size_t value_length) {
  proto::Reply reply;
  reply.text.assign(value_length, '1');
  return proto::EncodeReply(proto::MsgType::ReadOption, 1, reply).size();
}

void RawPingPong(benchmark::State& state) {
  const auto value_length = static_cast<std::size_t>(state.range(0));
  PingPongServer server(RequestSize(), ReplySize(value_length));
  const load::Socket client = load::ConnectLoopback("127.0.0.1", server.port());
  std::vector<std::uint8_t> request(RequestSize(), 0x5A), reply(ReplySize(value_length));
  for (auto _ : state) {
    if (!client.SendAll(request.data(), request.size()) ||
        !client.ReceiveAll(reply.data(), reply.size())) {
      state.SkipWithError("the ping-pong peer went away");
      break;
    }
  }
}

void ReadOptionOn(benchmark::State& state, bool keyed) {
  const auto value_length = static_cast<std::size_t>(state.range(0));
  LocalTerminal local(keyed);
  const std::unique_ptr<TCZvTerm> owner = Sdk(keyed);
  TCZvTerm& sdk = *owner;
  const WideString value(value_length, u'1');
  if (!sdk.OpenLink(kLoopback, local.port) || sdk.Keyed() != keyed || !sdk.WriteOption(kMachine, u"WIFI", value)) {
    state.SkipWithError("the terminal did not take the link or the value");
    return;
  }
  WideString read;
  for (auto _ : state) {
    if (!sdk.ReadOption(kMachine, u"WIFI", read)) {
      state.SkipWithError("ReadOption failed");
      break;
    }
  }
  if (read != value) state.SkipWithError("ReadOption returned another value");
}

void SdkReadOption(benchmark::State& state) { ReadOptionOn(state, false); }
void KeyedReadOption(benchmark::State& state) { ReadOptionOn(state, true); }

void FullPassOn(benchmark::State& state, bool keyed) {
  LocalTerminal local(keyed);
  const std::unique_ptr<TCZvTerm> owner = Sdk(keyed);
  TCZvTerm& sdk = *owner;
  const term::Stats before = local.terminal->GetStats();
  std::uint64_t passes = 0;
  for (auto _ : state) {
    if (!pass::RunWindowPass(sdk, pass::Target{kLoopback, local.port}, pass::PassEnd::Restart)) {
      state.SkipWithError("a pass failed");
      break;
    }
    // The restart closes the terminal's ports for a moment; the next pass
    // starts once it is back, as a technician's would, and that wait is not
    // the pass's cost.
    state.PauseTiming();
    ++passes;
    while (local.terminal->GetStats().restarts < passes) std::this_thread::yield();
    state.ResumeTiming();
  }
  const term::Stats after = local.terminal->GetStats();
  const auto per_pass = [&](std::uint64_t later, std::uint64_t earlier) {
    return benchmark::Counter(static_cast<double>(later - earlier) / static_cast<double>(state.iterations()));
  };
  state.counters["connections"] = per_pass(after.connections, before.connections);
  state.counters["round_trips"] = per_pass(after.requests, before.requests);
  state.counters["bytes_in"] = per_pass(after.bytes_in, before.bytes_in);
  state.counters["bytes_out"] = per_pass(after.bytes_out, before.bytes_out);
}

void SdkFullPass(benchmark::State& state) { FullPassOn(state, false); }
void KeyedFullPass(benchmark::State& state) { FullPassOn(state, true); }

// OpenLink and CloseLink alone: on a keyed link the handshake's cost (two
// X25519 operations on each side) shows against the unkeyed Hello.
void OpenCloseOn(benchmark::State& state, bool keyed) {
  LocalTerminal local(keyed);
  const std::unique_ptr<TCZvTerm> sdk = Sdk(keyed);
  for (auto _ : state) {
    if (!sdk->OpenLink(kLoopback, local.port)) {
      state.SkipWithError("OpenLink failed");
      break;
    }
    sdk->CloseLink();
  }
}
void SdkOpenClose(benchmark::State& state) { OpenCloseOn(state, false); }
void KeyedOpenClose(benchmark::State& state) { OpenCloseOn(state, true); }

void OpenLinkRefused(benchmark::State& state) {
  RefusingPort refusing;
  TCZvTerm sdk;
  for (auto _ : state) {
    if (sdk.OpenLink(kLoopback, refusing.port())) {
      state.SkipWithError("a refusing port took the link");
      break;
    }
  }
}

// The console report, and the SDK-to-raw ratio for each payload size once
// every run is in. With repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: the figures are meant to be pasted.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
      times_[run.run_name.function_name][run.run_name.args] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& raw = times_["RawPingPong"];
    const auto& sdk = times_["SdkReadOption"];
    const auto& keyed = times_["KeyedReadOption"];
    std::printf("\n%-14s %14s %14s %8s %14s %14s\n", "value bytes", "raw round trip", "ReadOption", "ratio",
                "keyed", "keyed/unkeyed");
    for (const auto& [args, raw_time] : raw) {
      const auto it = sdk.find(args);
      if (it == sdk.end() || raw_time <= 0) continue;
      const auto keyed_it = keyed.find(args);
      const double keyed_time = keyed_it == keyed.end() ? 0 : keyed_it->second;
      std::printf("%-14s %11.1f us %11.1f us %8.2f %11.1f us %14.3f\n", args.c_str(), raw_time / 1e3,
                  it->second / 1e3, it->second / raw_time, keyed_time / 1e3, keyed_time / it->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

void Register() {
  // Raw and SDK alternate size by size, so a change in the machine's load
  // touches both sides of a ratio alike.
  for (std::int64_t length : kValueLengths) {
    benchmark::RegisterBenchmark("RawPingPong", RawPingPong)->Arg(length)->UseRealTime();
    benchmark::RegisterBenchmark("SdkReadOption", SdkReadOption)->Arg(length)->UseRealTime();
    benchmark::RegisterBenchmark("KeyedReadOption", KeyedReadOption)->Arg(length)->UseRealTime();
  }
  benchmark::RegisterBenchmark("SdkFullPass", SdkFullPass)->UseRealTime();
  benchmark::RegisterBenchmark("KeyedFullPass", KeyedFullPass)->UseRealTime();
  benchmark::RegisterBenchmark("SdkOpenClose", SdkOpenClose)->UseRealTime();
  benchmark::RegisterBenchmark("KeyedOpenClose", KeyedOpenClose)->UseRealTime();
  benchmark::RegisterBenchmark("OpenLinkRefused", OpenLinkRefused)->UseRealTime();
}

}  // namespace
}  // namespace zv::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zv::bench::Register();
  zv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
