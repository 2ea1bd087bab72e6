// A site file on any bytes: read into terminals within the limit, or
// refused naming the file with a message a person can read, whatever the
// line held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "file_check.h"
#include "terminal/site_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv;
  using fuzz::Require;
  try {
    const auto groups = term::ParseSite(fuzz::Text(data, size), "site.txt", term::TerminalSettings{});
    std::size_t terminals = 0;
    for (const auto& group : groups) terminals += group.listen.size();
    Require(terminals >= 1 && terminals <= term::kMaxTerminals, "a site holds 1 to kMaxTerminals terminals");
  } catch (const term::SiteError& e) {
    const std::string message = e.what();
    Require(message.starts_with("site.txt"), "a refusal names the file");
    fuzz::RequireShown(message, "a refusal is cleaned and cut");
  }
  return 0;
}
