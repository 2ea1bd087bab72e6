#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "text/shown_text.h"
#include "keys.h"
#include "report.h"

namespace zv::fleet {
namespace {

constexpr std::size_t kDefaultColumns = 80;

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Terminal texts are shown, never obeyed: each goes through ShownText, so a
// control character, an invisible one or a flood of text from a terminal
// can neither add a line, hide part of one, nor redraw the screen.
std::string ResultLine(const TerminalResult& result) {
  std::string line = Padded(result.address, 16) + Padded(VerdictName(result.verdict), 17);
  if (!Succeeded(result.verdict) && result.verdict != Verdict::Skipped) {
    if (result.verdict != Verdict::Unreachable && result.step) line += std::string("at ") + StepName(*result.step) + ": ";
    line += ShownText(result.detail);
  }
  if (result.verdict == Verdict::WouldEnable) {
    // Appended rather than '"' + text + '"': GCC 12 warns falsely (-Wrestrict) on that.
    const auto value = [](const std::optional<std::string>& v) {
      if (!v) return std::string("(refused)");
      std::string quoted = "\"";
      quoted += ShownText(*v);
      quoted += '"';
      return quoted;
    };
    line += "WIFI " + value(result.wifi) + ", ZVWIFI " + value(result.zvwifi);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + KeyNote(result) + "\n";
}

// The report's column in words ("serial_number" → "Serial number"): the
// window's labels are its design's ("Serial Numner", two "Product Name"),
// zvfleet's output is its own. The SDK version is the component's in
// zvfleet, not the terminal's, and says so.
std::string IdentityLabel(const pass::IdentityQuery& query) {
  std::string label = query.column;
  if (label == "sdk_version") return "SDK version (zvfleet's own): ";
  std::replace(label.begin(), label.end(), '_', ' ');
  if (!label.empty()) label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label + ": ";
}

std::string InfoBlock(const TerminalResult& result) {
  std::string block = ResultLine(result);
  if (result.verdict != Verdict::Read) return block;
  for (std::size_t i = 0; i < pass::kIdentityCount; ++i) {
    if (result.identity[i]) block += "  " + IdentityLabel(pass::kIdentity[i]) + ShownText(*result.identity[i]) + "\n";
  }
  const auto value = [](const std::optional<std::string>& v) { return v ? ShownText(*v) : "(not answered)"; };
  return block + "  WIFI: " + value(result.wifi) + "\n  ZVWIFI: " + value(result.zvwifi) + "\n";
}

}  // namespace

Progress::Progress(const Console& console, const Settings& settings)
    : console_(console),
  info_(settings.command == kInfoCommand),
  every_line_(settings.command != kEnableCommand),
  json_(settings.json),
  live_(console.live && !settings.json),
  total_(settings.targets.size()) {}

void Progress::Begin() {
  std::lock_guard lock(mutex_);
  ++in_flight_;
}

void Progress::Finish(const TerminalResult& result, bool was_in_flight) {
  std::lock_guard lock(mutex_);
  if (was_in_flight) --in_flight_;
  ++done_;
  if (!Succeeded(result.verdict)) ++failed_;
  if (json_) {
    console_.out << TerminalJsonLine(result);
  } else if (!live_ || every_line_ || !Succeeded(result.verdict)) {
    // On a console the progress line stands for the successes of enable-wifi.
    ClearLiveLine();
    console_.out << (info_ ? InfoBlock(result) : ResultLine(result));
  }
  if (live_) DrawLiveLine();
  console_.out.flush();
  changed_.notify_all();
}

void Progress::Tick(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, period);
  if (live_ && Clock::now() - drawn_ >= std::chrono::milliseconds(250)) {
    drawn_ = Clock::now();
    DrawLiveLine();
    console_.out.flush();
  }
}

void Progress::End() {
  std::lock_guard lock(mutex_);
  ClearLiveLine();
}

double Progress::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

std::size_t Progress::Columns() const {
  const std::size_t columns = console_.columns ? console_.columns() : 0;
  return columns ? columns : kDefaultColumns;
}

void Progress::DrawLiveLine() {
  const double seconds = Seconds();
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
  std::string line = "done " + std::to_string(done_) + "/" + std::to_string(total_) + "  failed " +
                     std::to_string(failed_) + "  in flight " + std::to_string(in_flight_) + "  " + rate;
  // One column short of the width: a line that fills the last column
  // makes some consoles move to the next line at once.
  line.resize(std::min(line.size(), Columns() - 1));
  const std::size_t width = line.size();
  if (line.size() < live_width_) line += std::string(live_width_ - line.size(), ' ');
  console_.out << "\r" << line;
  live_width_ = width;
}

// Blanks rather than an escape sequence: every console understands them.
void Progress::ClearLiveLine() {
  if (!live_ || live_width_ == 0) return;
  console_.out << "\r" << std::string(live_width_, ' ') << "\r";
  live_width_ = 0;
}

}  // namespace zv::fleet
