// fault_matrix OUTPUT [FILTER]: runs every cell of the fault matrix through
// the real window and writes the table to OUTPUT (docs/reliability.md).
// FILTER, when given, keeps the cells whose "where fault" contains it.
// Exit status 0 when every cell holds, 1 when one does not, 2 for misuse.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "fault_cells.h"
#include "harness.h"

namespace {

using namespace zv::e2e;

// Each cell on its own address: a port in TIME_WAIT never holds up the next.
std::string CellAddress(int index) { return "127.0.6." + std::to_string(index + 1); }

std::string MeasuredOn() {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::string where = std::string("on ") + date;
  using WineVersion = const char*(__cdecl*)();
  if (auto version = reinterpret_cast<WineVersion>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))))
    where += std::string(" under Wine ") + version();
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return where + ", " + std::to_string(system.dwNumberOfProcessors) + " processors";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fault_matrix OUTPUT [FILTER]\n");
    return 2;
  }
  if (!AppProcess::ProgramBuilt()) {
    std::fprintf(stderr, "fault_matrix: ZVUpdate.exe is not built next to this program\n");
    return 2;
  }
  const std::string filter = argc > 2 ? argv[2] : "";
  std::vector<CellResult> cells;
  int index = 0;
  for (const PassRequest& where : FullPassRequests()) {
    for (Fault fault : AllFaults()) {
      const std::string name = std::string(where.name) + " " + std::string(FaultName(fault));
      if (name.find(filter) == std::string::npos) continue;
      cells.push_back(RunCell(where, fault, CellAddress(index++)));
      std::printf("%-40s %s\n", name.c_str(), cells.back().Holds() ? "holds" : "DOES NOT HOLD");
      std::fflush(stdout);
    }
  }
  std::ofstream(argv[1], std::ios::binary) << MatrixDocument(cells, MeasuredOn());
  for (const CellResult& cell : cells)
    if (!cell.Holds()) return 1;
  return 0;
}
