// What the person running zvfleet sees while the run goes on: one line (or,
// for info, a block) per terminal, and on a console a live progress line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "command_line.h"
#include "fleet.h"
#include "report.h"

namespace zv::fleet {

// Workers report to it from their threads; the main thread redraws the live
// line between reports.
class Progress {
 public:
  Progress(const Console& console, const Settings& settings);

  void Begin();  // a terminal's pass starts
  void Finish(const TerminalResult& result, bool was_in_flight);
  // Waits up to `period` for a change, redrawing the live line when due.
  void Tick(std::chrono::milliseconds period);
  void End();  // clears the live line
  double Seconds() const;

 private:
  using Clock = std::chrono::steady_clock;

  std::size_t Columns() const;
  void DrawLiveLine();
  void ClearLiveLine();

  const Console& console_;
  const bool info_, every_line_, json_, live_;
  const std::size_t total_;
  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t done_ = 0, failed_ = 0, in_flight_ = 0, live_width_ = 0;
  Clock::time_point drawn_ = start_;
};

}  // namespace zv::fleet
