// A few cells of the fault matrix on every test run, one of each fault; the
// whole matrix runs from scripts/fault-matrix.
#include <gtest/gtest.h>

#include <ostream>

#include "fault_cells.h"
#include "harness.h"

namespace zv::e2e {
namespace {

struct Sample {
  const char* name;
  const char* where;
  Fault fault;
  int host;
};

const PassRequest& Request(const char* name) {
  for (const PassRequest& request : FullPassRequests())
    if (std::string(request.name) == name) return request;
  throw std::invalid_argument(name);
}

// A sample prints as its name, not as bytes.
void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

class FaultMatrixSample : public ::testing::TestWithParam<Sample> {};

TEST_P(FaultMatrixSample, Holds) {
  if (!AppProcess::ProgramBuilt()) GTEST_SKIP() << "ZVUpdate.exe is not built next to this test";
  const Sample& sample = GetParam();
  const CellResult cell = RunCell(Request(sample.where), sample.fault, "127.0.5." + std::to_string(sample.host));
  for (const std::string& problem : cell.problems) ADD_FAILURE() << problem;
  for (const std::string& seen : cell.seen) RecordProperty("seen", seen);
}

const Sample kSamples[] = {
    {"DropAtReadDeviceText", "ReadDeviceText", Fault::Drop, 1},
    {"StallAtRestart", "restart (RestartTerminal)", Fault::Stall, 2},
    {"GarbleAtDisable", "disable (SetTerminalEnabled 0)", Fault::Garble, 3},
    {"RefuseReadBack", "read-back WIFI", Fault::Refuse, 4},
};

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixSample, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::e2e
