#include "targets.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "cli/address.h"
#include "text/ipv4.h"

namespace zv::fleet {
namespace {

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

class Collector {
 public:
  explicit Collector(const FileReader& read_file) : read_file_(read_file) {}

  void Word(const std::string& word) {
    if (!word.empty() && word[0] == '@') {
      File(word.substr(1));
    } else {
      Entry(word, "");
    }
  }

  TargetList Take() {
    if (list_.errors.empty() && list_.addresses.empty()) list_.errors.push_back("no terminals given");
    return std::move(list_);
  }

 private:
  void File(const std::string& path) {
    std::optional<std::string> text = read_file_(path);
    if (!text) {
      list_.errors.push_back("cannot read target file " + Quoted(path));
      return;
    }
    std::istringstream lines(*text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      std::string_view entry = std::string_view(line).substr(0, line.find('#'));
      entry = Trim(entry);
      if (!entry.empty()) Entry(entry, path + " line " + std::to_string(number) + ": ");
    }
  }

  // where: empty for a command-line word, "FILE line N: " for a file's
  // line. The same address rule as OpenLink's, so every address accepted
  // here is one the link can at least try.
  void Entry(std::string_view entry, const std::string& where) {
    std::string problem;
    const std::optional<cli::AddressSpan> span =
        cli::ParseAddressSpan(entry, cli::AddressRule::SingleHost, kMaxAddresses, problem);
    if (!span) return Error(where, problem);
    Add(span->first, span->count, where);
  }

  void Add(Ipv4 first, std::uint64_t count, const std::string& where) {
    for (std::uint64_t i = 0; i < count && !full_; ++i) {
      const Ipv4 address = static_cast<Ipv4>(first + i);
      if (!seen_.insert(address).second) continue;
      if (list_.addresses.size() == kMaxAddresses) {
        // Said once: every later entry would only repeat it.
        full_ = true;
        return Error(where, "more than " + std::to_string(kMaxAddresses) + " terminals in one run");
      }
      list_.addresses.push_back(address);
    }
  }

  void Error(const std::string& where, const std::string& what) { list_.errors.push_back(where + what); }

  const FileReader& read_file_;
  TargetList list_;
  std::unordered_set<Ipv4> seen_;
  bool full_ = false;
};

}  // namespace

std::optional<std::string> ReadTextFile(const std::string& utf8_path) {
  const std::filesystem::path path(std::u8string(utf8_path.begin(), utf8_path.end()));
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

TargetList ParseTargets(const std::vector<std::string>& words, const FileReader& read_file) {
  Collector collector(read_file);
  for (const std::string& word : words) collector.Word(word);
  return collector.Take();
}

}  // namespace zv::fleet
