#include "targets.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "text/utf.h"
#include "text/ipv4.h"

namespace zv::fleet {
namespace {

// The same address rule as OpenLink's, so every address accepted here is
// one the link can at least try.
std::optional<Ipv4> ParseAddress(std::string_view text) {
  std::optional<text::Ipv4Octets> octets = text::ParseIpv4Literal(text::Utf8ToUtf16(text));
  if (!octets) return std::nullopt;
  return text::Ipv4Number(*octets);
}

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

// The widest block a TARGET may name: /16 is kMaxAddresses addresses.
constexpr int kMinPrefix = 16;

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

  // where: empty for a command-line word, "FILE line N: " for a file's line.
  void Entry(std::string_view entry, const std::string& where) {
    if (entry.find('/') != std::string_view::npos) return Block(entry, where);
    const std::size_t dash = entry.find('-');
    if (dash == std::string_view::npos) {
      std::optional<Ipv4> address = ParseAddress(entry);
      if (!address) return Error(where, Quoted(entry) + " is not an IPv4 address (a.b.c.d)");
      return Add(*address, 1, where);
    }
    const std::string_view first_text = entry.substr(0, dash);
    const std::string_view last_text = entry.substr(dash + 1);
    std::optional<Ipv4> first = ParseAddress(first_text);
    std::optional<Ipv4> last = ParseAddress(last_text);
    if (!first) return Error(where, Quoted(entry) + ": " + Quoted(first_text) + " is not an IPv4 address");
    if (!last) return Error(where, Quoted(entry) + ": " + Quoted(last_text) + " is not an IPv4 address");
    if (*last < *first) return Error(where, Quoted(entry) + " ends before it starts");
    const std::uint64_t count = std::uint64_t{*last} - *first + 1;
    if (count > kMaxAddresses) {
      return Error(where, Quoted(entry) + " covers " + std::to_string(count) +
                              " addresses, more than the limit of " + std::to_string(kMaxAddresses));
    }
    Add(*first, count, where);
  }

  // "a.b.c.d/N": the block's network and broadcast addresses are no
  // terminal's when it has more than two addresses, so they are left out.
  void Block(std::string_view entry, const std::string& where) {
    const std::size_t slash = entry.find('/');
    const std::string_view base_text = entry.substr(0, slash);
    const std::string_view prefix_text = entry.substr(slash + 1);
    std::optional<Ipv4> base = ParseAddress(base_text);
    if (!base) return Error(where, Quoted(entry) + ": " + Quoted(base_text) + " is not an IPv4 address");
    std::optional<int> prefix = PrefixLength(prefix_text);
    if (!prefix) {
      return Error(where, Quoted(entry) + ": the prefix " + Quoted(prefix_text) + " is not a number from " +
                              std::to_string(kMinPrefix) + " to 32");
    }
    if (*prefix < kMinPrefix) {
      return Error(where, Quoted(entry) + ": /" + std::to_string(*prefix) + " is wider than /" +
                              std::to_string(kMinPrefix) + ", more than the limit of " +
                              std::to_string(kMaxAddresses) + " addresses");
    }
    const std::uint64_t size = std::uint64_t{1} << (32 - *prefix);
    const Ipv4 network = static_cast<Ipv4>(*base & ~(size - 1));
    // A block written from an address inside it is most likely a slip: say
    // which block was meant rather than guess.
    if (network != *base) {
      return Error(where, Quoted(entry) + " does not start its block; the /" + std::to_string(*prefix) +
                              " holding it is " + FormatIpv4(network) + "/" + std::to_string(*prefix));
    }
    if (size <= 2) return Add(network, size, where);
    Add(network + 1, size - 2, where);
  }

  static std::optional<int> PrefixLength(std::string_view text) {
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 32) return std::nullopt;
    return value;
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
