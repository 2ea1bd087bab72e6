// The fault matrix: for each request of a full pass and each way a terminal
// misbehaves, one pass through the real window, judged by what the
// technician is told, how long the window waits, the state the terminal is
// left in, and whether the next Connect works.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zv::e2e {

enum class Fault { Drop, Stall, Garble, Refuse };
std::string_view FaultName(Fault fault);
const std::vector<Fault>& AllFaults();

// One request of a full pass as the terminal counts them, the handshake
// being 1. The report's sixth query, the SDK's own version, is answered by
// the component itself and never reaches the terminal.
struct PassRequest {
  const char* name;
  int number;
  const char* refusal;  // what the terminal is told to refuse
};
const std::vector<PassRequest>& FullPassRequests();

struct CellResult {
  std::string where;
  std::string fault;
  std::vector<std::string> seen;  // step by step, what the window showed
  std::string terminal_after;
  std::chrono::milliseconds total_wait{0};
  std::chrono::milliseconds longest_wait{0};
  std::vector<std::string> problems;  // every rule the cell broke
  bool Holds() const { return problems.empty(); }
};

// Runs the cell with its terminal on `address` (loopback), port 4370.
CellResult RunCell(const PassRequest& where, Fault fault, const std::string& address);

// The matrix as docs/reliability.md holds it.
std::string MatrixDocument(const std::vector<CellResult>& cells, const std::string& measured_on);

}  // namespace zv::e2e
