// An earlier report on any bytes, read as CSV and as JSON for --retry:
// either terminals to retry, each exactly one dotted address (never a file,
// a range or a block to expand), or an error a person can read naming the
// report; never both.
#include <cstddef>
#include <cstdint>
#include <string>

#include "file_check.h"
#include "fleet/retry.h"
#include "text/ipv4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv;
  using fuzz::Require;
  const std::string bytes = fuzz::Text(data, size);
  for (const char* name : {"report.csv", "report.json"}) {
    const fleet::RetryList list = fleet::TerminalsToRetry(
        name, [&](const std::string& path, std::size_t) { return text::InputText(path, bytes); });
    if (!list.error.empty()) {
      Require(list.addresses.empty(), "an unusable report gives no terminals");
      Require(list.error.find(name) != std::string::npos, "an error names the report");
      fuzz::RequireShown(list.error, "an error is cleaned and cut");
      continue;
    }
    for (const std::string& address : list.addresses)
      Require(text::ParseDottedIpv4(address).has_value(), "a terminal to retry is one dotted address");
  }
  return 0;
}
