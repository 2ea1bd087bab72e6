/*
 * Runs one bounded load test. It starts the terminal as a child process on a loopback port, then
 * hostile client threads, then honest worker threads that each open one SDK link and wait at a
 * shared gate. Once every honest worker has arrived, or the ramp limit has passed, a flood of
 * extra connections is opened and handshaked. Then the gate opens and the workers make passes
 * until a shared deadline. Shared holds the atomics that tie these threads together. After all
 * threads are joined, the tallies go into the report, the terminal gets SIGTERM, and each fault
 * found becomes a line in report.problems.
 */
#include "load_run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/address.h"
#include "text/utf.h"
#include "child_process.h"
#include "raw_socket.h"
#include "sdk/zvterm_limits.h"

namespace zv::load {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the ramp may take to open every honest link, and how long a
// hostile client or the flood gives the terminal to answer: what the SDK
// would give it.
constexpr milliseconds kRampLimit{60000};
constexpr milliseconds kAnswerLimit = sdk::kReplyLimit;
// The descriptor sampler's pace; a peak that lasts less than this can fall between two samples.
constexpr milliseconds kSampleEvery{100};

// A thread with a small stack: a thousand of them with the default 8 MiB
// would reserve 8 GiB of address space for a few KiB of use each.
class SmallStackThread {
 public:
  // The body is moved to the heap and its address is handed to the new thread, so it stays in
  // place for as long as this object, which joins the thread before freeing it.
  SmallStackThread(std::size_t stack_bytes, std::function<void()> body)
      : body_(std::make_unique<std::function<void()>>(std::move(body))) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    const int error = pthread_create(&thread_, &attr, &Trampoline, body_.get());
    pthread_attr_destroy(&attr);
    // A throw here ends construction, so the destructor never joins a thread that was never
    // created; the unique_ptr member still frees the body.
    if (error != 0) throw std::runtime_error("cannot start a thread: error " + std::to_string(error));
  }
  // Destruction blocks until the body returns, so clearing a vector of these is how RunLoad joins
  // a whole group of threads.
  ~SmallStackThread() { pthread_join(thread_, nullptr); }
  SmallStackThread(const SmallStackThread&) = delete;
  SmallStackThread& operator=(const SmallStackThread&) = delete;

 private:
  // Adapts the stored std::function to the void*(void*) signature that pthread_create needs.
  static void* Trampoline(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
  }
  std::unique_ptr<std::function<void()>> body_;
  pthread_t thread_{};
};

// State shared by every client thread and the main thread; each field that more than one thread
// writes is atomic.
struct Shared {
  pass::Target target;
  std::atomic<int> arrived{0};  // honest workers past their first OpenLink
  // The gate: honest workers block on it after their first OpenLink, and the main thread sets it
  // once, after the flood.
  std::atomic<bool> go{false};
  // Hostile workers check this only between attempts, so each one stops after its current attempt
  // ends.
  std::atomic<bool> stop_hostile{false};
  // Raised and lowered through the TimedTerm link callback, so it counts honest links only.
  std::atomic<int> open_now{0};
  std::atomic<int> peak_open{0};
  // Written before go is stored, and read by workers only after their wait on go returns, so the
  // atomic store and load order it without a lock.
  Clock::time_point deadline{};

  // Adds the change, then raises peak_open by compare-and-swap. On failure the swap reloads peak,
  // and the loop ends once peak is at least the new count. Example: open_now goes from 9 to 10
  // with peak 9, so the swap sets the peak to 10.
  void Links(int change) {
    // The atomic += returns the updated value, so two threads changing it at once each see their
    // own result.
    const int now = open_now += change;
    int peak = peak_open.load();
    while (now > peak && !peak_open.compare_exchange_weak(peak, now)) {
    }
  }
};

// Written by one worker only and read after that worker is joined, so none of these fields needs
// to be atomic.
struct WorkerResult {
  OperationTally tally;
  std::uint64_t passes_ok = 0, passes_failed = 0;
};

// One window pass, ending with CloseLink. `opened` is the OpenLink made in
// the ramp, when this is the worker's first pass: its Connect press goes on
// from there with the identity.
bool HonestPass(IZvTerm& sdk, const pass::Target& target, std::optional<bool> opened) {
  pass::PressView unseen;
  try {
    // A first OpenLink that failed fails the first pass without another try; later passes have no
    // `opened` and run the full Connect press.
    if (opened && !*opened) return false;
    if (opened) {
      // The link from the ramp is already open, so the first pass reads only the identity instead
      // of connecting again.
      pass::ReadIdentity(sdk, unseen);
    } else if (!pass::ConnectPress(sdk, target, unseen)) {
      return false;
    }
    if (!pass::UpdatePress(sdk, unseen)) return false;  // it closed the link
    sdk.CloseLink();
    return true;
  } catch (const std::exception&) {
    sdk.CloseLink();  // a raised failure fails the pass like any other
    return false;
  }
}

// Makes one SDK link in the ramp, waits at the gate, then repeats passes until the deadline.
void HonestWorker(Shared& shared, WorkerResult& result) {
  TimedTerm sdk(result.tally, [&](int change) { shared.Links(change); });
  // Engaged only for the first pass, and holds whether the ramp's OpenLink succeeded.
  std::optional<bool> first = sdk.OpenLink(shared.target.address, shared.target.port) != kFalse;
  // Counted whether or not the open succeeded, so the ramp never waits on a link that has already
  // failed.
  ++shared.arrived;
  // Atomic wait returns once go is no longer false.
  shared.go.wait(false);
  // A do-while, so each worker makes at least one pass even if the deadline has already gone by
  // when it wakes.
  do {
    (HonestPass(sdk, shared.target, first) ? result.passes_ok : result.passes_failed)++;
    first.reset();
  } while (Clock::now() < shared.deadline);
}

using OutcomeTally = std::array<std::atomic<std::uint64_t>, kHostileOutcomes>;

// Each thread seeds its own generator with a seed of its own, so its byte sequences repeat from
// run to run. It tallies each outcome at its enum index, in atomics, because all threads of one
// kind share a tally.
void HostileWorker(Hostile kind, const HostileTarget& target, std::uint32_t seed, Shared& shared,
                   OutcomeTally& tally) {
  std::mt19937 random(seed);
  while (!shared.stop_hostile) ++tally[static_cast<std::size_t>(RunHostile(kind, target, random))];
}

// Opens `count` connections beyond what the terminal serves, all at once,
// and asks each for a handshake.
std::map<FloodAnswer, int> Flood(const std::string& address, std::uint16_t port, int count) {
  // Every socket is kept open until all have been asked, so the connections exist at the same
  // time. The handshakes run one after another, each bounded by kAnswerLimit. The sockets close
  // when the vector is destroyed on return.
  std::vector<Socket> sockets;
  for (int i = 0; i < count; ++i) sockets.push_back(ConnectLoopback(address, port));
  std::map<FloodAnswer, int> answers;
  for (const Socket& socket : sockets) ++answers[Handshake(socket, kAnswerLimit)];
  return answers;
}

// Reorders `samples` in place. The quantile is the element at index floor(q × (n − 1)). Example:
// with 1000 samples, p50 is at index 499 and p99 at index 989. An empty vector gives all zeros.
Latency Summarise(std::vector<std::uint32_t>& samples) {
  Latency latency;
  latency.count = samples.size();
  if (samples.empty()) return latency;
  const auto at = [&](double quantile) {
    auto nth = samples.begin() + static_cast<std::ptrdiff_t>(quantile * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), nth, samples.end());
    return static_cast<double>(*nth);
  };
  latency.p50_us = at(0.50);
  latency.p99_us = at(0.99);
  // nth_element only permutes, so every sample is still present for the maximum.
  latency.max_us = *std::max_element(samples.begin(), samples.end());
  return latency;
}

// Merges every worker's samples for each operation into one vector before taking quantiles, so the
// percentiles are over all calls and not averages of per-worker percentiles. Each worker's samples
// are emptied once copied.
void Collect(std::vector<WorkerResult>& results, LoadReport& report) {
  for (std::size_t operation = 0; operation < kOperationCount; ++operation) {
    std::vector<std::uint32_t> all;
    for (auto& result : results) {
      auto& micros = result.tally.micros[operation];
      all.insert(all.end(), micros.begin(), micros.end());
      micros = {};
      report.failed[operation] += result.tally.failed[operation];
    }
    report.latency[operation] = Summarise(all);
  }
  for (const auto& result : results) {
    report.passes_ok += result.passes_ok;
    report.passes_failed += result.passes_failed;
  }
}

// A summary file that cannot be opened yields an empty string, which PrintReport then skips. The
// file is removed once it has been read.
std::string ReadAndRemove(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

// Leaves room for every honest link and hostile client, plus a tenth of the links (at least 16).
// The flood is not counted, so it lands beyond capacity. Example with the defaults: 1000 + 8 + 8 +
// 8 + 100 = 1124.
int MaxClients(const LoadOptions& options) {
  if (options.max_clients > 0) return options.max_clients;
  return options.links + options.slow_senders + options.garbage + options.oversize +
         std::max(16, options.links / 10);
}

// Fails before anything starts when the open-file limit is too low. Example with the defaults:
// 1000 × 4 + 500 + 256 = 4756 descriptors.
void CheckDescriptors(const LoadOptions& options) {
  // Each SDK link holds its socket and its event loop's descriptors (about
  // four in all); the flood holds one each.
  const std::uint64_t needed = static_cast<std::uint64_t>(options.links) * 4 +
                               static_cast<std::uint64_t>(options.flood) + 256;
  const std::uint64_t limit = RaiseOpenFileLimit();
  if (limit < needed)
    throw std::runtime_error("open file limit " + std::to_string(limit) + " is below the " +
                             std::to_string(needed) + " this run needs (ulimit -n)");
}

// Ends the whole process if the run overstays its bound, terminal included.
class Watchdog {
 public:
  // If done_ is not set within the bound, the thread kills the terminal and calls _Exit, which
  // skips destructors and joins that could hang. Status 3 differs from every status main returns.
  Watchdog(pid_t terminal, Clock::duration bound) {
    thread_ = std::thread([this, terminal, bound] {
      std::unique_lock lock(mutex_);
      if (done_cv_.wait_for(lock, bound, [this] { return done_; })) return;
      std::fprintf(stderr, "zvload: the run overstayed its bound; ending it\n");
      ::kill(terminal, SIGKILL);
      std::_Exit(3);
    });
  }
  // done_ is set under the mutex so the waiting thread cannot miss it between its check and its
  // wait.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

// The order matters: the terminal must be listening before any client starts, every honest link
// must be open before the flood, and all threads must be joined before the report is filled in.
LoadReport RunLoad(const LoadOptions& options) {
  if (!cli::IsLoopbackAddress(options.address))
    throw std::runtime_error(options.address + " is not a loopback address: zvload runs on this machine only");
  CheckDescriptors(options);
  LoadReport report;
  report.max_clients = MaxClients(options);
  // Port 0 in the options means a free loopback port is chosen here.
  const std::uint16_t port = options.port ? options.port : FreeLoopbackPort(options.address);
  // Named by this process's id, so runs going on at the same time do not share a summary file.
  const std::string summary_path = "/tmp/zvload-terminal-" + std::to_string(::getpid()) + ".txt";
  ChildProcess terminal({options.terminal, "--listen", options.address + ":" + std::to_string(port),
                         "--quiet", "--max-clients", std::to_string(report.max_clients), "--idle-s",
                         std::to_string(options.idle_s)},
                        summary_path);
  if (!AwaitListening(terminal, options.address, port, milliseconds(10000)))
    throw std::runtime_error("zvterminal did not come up on " + options.address + ":" + std::to_string(port));
  // Started once the terminal is up. Example with the defaults: 60 s ramp + 20 s + 120 s = a 200 s
  // bound.
  const Watchdog watchdog(terminal.pid(), kRampLimit + std::chrono::seconds(options.seconds) + std::chrono::seconds(120));

  Shared shared;
  shared.target = pass::Target{text::Utf8ToUtf16(options.address), port};
  std::atomic<bool> sampling{true};
  // Only this thread writes peak_descriptors until it is joined; a failed read of the count is
  // taken as 0.
  std::thread sampler([&] {
    while (sampling) {
      report.peak_descriptors = std::max(report.peak_descriptors, OpenDescriptors(terminal.pid()).value_or(0));
      std::this_thread::sleep_for(kSampleEvery);
    }
  });

  const HostileTarget hostile_target{options.address, port, milliseconds(20), kAnswerLimit};
  const std::vector<std::pair<Hostile, int>> hostile_counts = {
      {Hostile::SlowSender, options.slow_senders}, {Hostile::Garbage, options.garbage}, {Hostile::Oversize, options.oversize}};
  // std::map never moves its nodes, so the tally references taken below stay valid as more kinds
  // are inserted.
  std::map<Hostile, OutcomeTally> hostile_tally;
  std::vector<std::unique_ptr<SmallStackThread>> hostile_threads;
  const std::size_t stack = static_cast<std::size_t>(options.stack_kib) * 1024;
  // Starts at 1 and goes up by one per hostile thread, so no two threads share a seed.
  std::uint32_t seed = 1;
  for (const auto& [kind, count] : hostile_counts)
    for (int i = 0; i < count; ++i) {
      auto& tally = hostile_tally[kind];
      // kind and the seed are copied into the lambda; the target, shared and tally are captured by
      // reference and outlive the threads, which are joined before RunLoad reads them.
      hostile_threads.push_back(std::make_unique<SmallStackThread>(stack, [&, kind = kind, s = seed++] {
        HostileWorker(kind, hostile_target, s, shared, tally);
      }));
    }

  // Sized once before any worker starts and never resized, so each worker's reference to its
  // element stays valid.
  std::vector<WorkerResult> results(static_cast<std::size_t>(options.links));
  std::vector<std::unique_ptr<SmallStackThread>> workers;
  for (auto& result : results)
    workers.push_back(std::make_unique<SmallStackThread>(stack, [&] { HonestWorker(shared, result); }));

  // Every honest link is open (or has failed to open) before the flood, so
  // the flood meets a terminal at its capacity.
  const auto ramp_deadline = Clock::now() + kRampLimit;
  while (shared.arrived < options.links && Clock::now() < ramp_deadline) std::this_thread::sleep_for(milliseconds(5));
  // A slow ramp is recorded as a problem, but the run goes on.
  if (shared.arrived < options.links) report.problems.push_back("the ramp did not open every honest link in time");
  // The workers are still blocked at the gate with their links open, so the flood meets the
  // terminal at capacity.
  report.flood = Flood(options.address, port, options.flood);

  const auto started = Clock::now();
  // Set before go is stored, so no worker can read an old deadline.
  shared.deadline = started + std::chrono::seconds(options.seconds);
  shared.go = true;
  shared.go.notify_all();
  workers.clear();  // joins
  // Includes the time the last passes ran past the deadline, so passes per second is measured over
  // the real span.
  report.pass_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Hostile clients ran through the ramp, the flood and the timed phase; they are stopped only
  // now.
  shared.stop_hostile = true;
  hostile_threads.clear();
  sampling = false;
  sampler.join();

  report.peak_links_open = shared.peak_open;
  // VmHWM is the peak resident set the kernel reports for the terminal; it reads 0 when
  // unavailable.
  report.peak_memory_kib = ProcessStatusKiB(terminal.pid(), "VmHWM").value_or(0);
  // Safe to read without locks only because every worker has been joined.
  Collect(results, report);
  for (auto& [kind, tally] : hostile_tally)
    for (std::size_t i = 0; i < tally.size(); ++i) report.hostile[kind][i] = tally[i].load();

  // The terminal gets 10 s to exit after SIGTERM. If it does not, it is killed and its status
  // stays -1, which becomes a problem below.
  terminal.Signal(SIGTERM);
  report.terminal_exit = terminal.Wait(milliseconds(10000)).value_or(-1);
  if (report.terminal_exit < 0) terminal.Kill();
  // Read once the terminal has ended, so the summary it wrote on exit is complete.
  report.terminal_summary = ReadAndRemove(summary_path);

  if (report.passes_failed > 0) report.problems.push_back(std::to_string(report.passes_failed) + " honest passes failed");
  if (report.passes_ok == 0) report.problems.push_back("no honest pass completed");
  if (report.peak_links_open < options.links) report.problems.push_back("fewer honest links open at once than asked for");
  // Any outcome other than Behaved or TurnedAway, for any hostile kind, fails the run.
  for (const auto& [kind, tally] : report.hostile)
    for (std::size_t i = 0; i < tally.size(); ++i)
      if (tally[i] > 0 && !DealtWith(static_cast<HostileOutcome>(i)))
        report.problems.push_back(std::to_string(tally[i]) + " " + HostileName(kind) + " attempts " +
                                  HostileOutcomeName(static_cast<HostileOutcome>(i)));
  // operator[] adds a zero entry when the answer is absent; PrintReport skips zero counts.
  if (report.flood[FloodAnswer::Nothing] > 0) report.problems.push_back("flood connections left unanswered");
  // A flood with no Busy answer at all means the terminal never turned anyone away at capacity.
  if (options.flood > 0 && report.flood[FloodAnswer::Busy] == 0) report.problems.push_back("the flood was never turned away");
  if (report.terminal_exit != 0) report.problems.push_back("zvterminal did not end cleanly (status " + std::to_string(report.terminal_exit) + ")");
  return report;
}

}  // namespace zv::load
