// An @FILE of targets on any bytes: within the limit of addresses, and
// every error a line a person can read naming the file, whatever the line
// held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "file_check.h"
#include "fleet/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv;
  using fuzz::Require;
  const std::string bytes = fuzz::Text(data, size);
  const fleet::TargetList list = fleet::ParseTargets(
      {"@targets.txt"}, [&](const std::string& path, std::size_t) { return text::InputText(path, bytes); });
  Require(list.addresses.size() <= fleet::kMaxAddresses, "at most kMaxAddresses terminals");
  Require(!list.errors.empty() || !list.addresses.empty(), "no terminal is an error");
  for (const std::string& error : list.errors) fuzz::RequireShown(error, "an error is cleaned and cut");
  return 0;
}
