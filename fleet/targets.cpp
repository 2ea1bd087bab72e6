/*
 * Turns TARGET words into the deduplicated address list a run contacts, along with each address's
 * per-line reach settings. A Collector takes the words in order: "@FILE" reads the file line by
 * line, and anything else is parsed as one address, range or block. Every problem is recorded
 * rather than thrown, so all errors are gathered in one pass. Take is called once at the end and
 * returns the list, adding an error when nothing was given.
 */
#include "targets.h"

#include <algorithm>
#include <unordered_set>

#include "cli/number.h"
#include "text/ipv4.h"

namespace zv::fleet {
namespace {

// A text of nothing but blanks gives an empty view, which File treats as an empty line.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

class Collector {
 public:
  explicit Collector(const FileReader& read_file) : read_file_(read_file) {}

  // A word names a file only with a leading '@'. The rest of the word, possibly empty, is the
  // path.
  void Word(const std::string& word) {
    if (!word.empty() && word[0] == '@') {
      File(word.substr(1));
    } else {
      Entry(word, "");
    }
  }

  TargetList Take() {
    // Errors already explain an empty list, so "no terminals given" is added only when there are
    // none.
    if (list_.errors.empty() && list_.addresses.empty()) list_.errors.push_back("no terminals given");
    return std::move(list_);
  }

 private:
  void File(const std::string& path) {
    try {
      const text::InputText file = read_file_(path, kMaxTargetFileBytes);
      for (const text::InputLine& line : file.Lines()) {
        // Text from '#' on is a comment. The line's first blank or tab separates the entry from
        // its settings.
        const std::string_view entry = Trim(line.text.substr(0, line.text.find('#')));
        if (entry.empty()) continue;
        const std::string where = file.At(line.number, "");
        const std::size_t blank = entry.find_first_of(" \t");
        // A line whose settings are bad is reported, and its entry is not added at all.
        if (blank != std::string_view::npos && !LineSettings(entry.substr(blank), where)) continue;
        Entry(entry.substr(0, blank), where);
        reach_ = {};
      }
    } catch (const text::InputFileError& error) {
      list_.errors.push_back(std::string("target file ") + error.what());
    }
  }

  // The words after a line's entry: each setting and its value. False,
  // with the error said, on anything else.
  bool LineSettings(std::string_view text, const std::string& where) {
    std::vector<std::string> words;
    // Splits on blanks and tabs into words, then reads them as name/value pairs. A word left over
    // at the end is a name without a value.
    for (std::size_t at = 0; (at = text.find_first_not_of(" \t", at)) != std::string_view::npos;) {
      const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
      words.emplace_back(text.substr(at, end - at));
      at = end;
    }
    for (std::size_t i = 0; i < words.size(); i += 2) {
      const std::string& name = words[i];
      std::string problem;
      if (i + 1 == words.size()) {
        problem = text::Echo(name) + " wants a value after it";
      } else if (name == "--port" || name == "--machine") {
        const bool port = name == "--port";
        // Port must be 1 to 65535 and machine 0 to 2147483647, so both fit the int32 fields.
        std::optional<long long> number = cli::WholeNumber(words[i + 1], port ? 1 : 0, port ? 65535 : 2147483647, problem);
        if (number) (port ? reach_.port : reach_.machine) = static_cast<std::int32_t>(*number);
        if (!problem.empty()) problem = name + ": " + problem;
      } else if (name == "--connect-timeout" || name == "--reply-timeout") {
        std::optional<double> seconds = cli::DecimalNumber(words[i + 1], 0.001, 600, problem);
        // Seconds become whole milliseconds, rounded to nearest: 2.5 gives 2500 ms, and 0.0014
        // gives 1 ms.
        if (seconds) {
          (name == "--connect-timeout" ? reach_.connect_limit : reach_.reply_limit) =
              std::chrono::milliseconds(static_cast<long long>(*seconds * 1000 + 0.5));
        }
        if (!problem.empty()) problem = name + ": " + problem;
      } else {
        problem = text::Echo(name) +
                  " is not a setting a line may have (--port, --machine, --connect-timeout, --reply-timeout)";
      }
      if (!problem.empty()) {
        Error(where, problem);
        return false;
      }
    }
    return true;
  }

  // where: empty for a command-line word, "FILE line N: " for a file's
  // line. The same address rule as OpenLink's, so every address accepted
  // here is one the link can at least try.
  void Entry(std::string_view entry, const std::string& where) {
    std::string problem;
    // A single entry may span at most kMaxAddresses addresses, the same cap as a whole run.
    const text::SpanRule hosts{text::AddressRule::SingleHost, kMaxAddresses, text::SpanRule::Blocks::Hosts};
    const std::optional<text::AddressSpan> span = text::ParseAddressSpan(entry, hosts, problem);
    if (!span) return Error(where, problem);
    Add(span->first, span->count, where);
  }

  void Add(Ipv4 first, std::uint64_t count, const std::string& where) {
    for (std::uint64_t i = 0; i < count && !full_; ++i) {
      const Ipv4 address = static_cast<Ipv4>(first + i);
      // A duplicate is skipped before the limit check, so repeats never count toward the limit and
      // keep the settings of their first mention.
      if (!seen_.insert(address).second) continue;
      if (list_.addresses.size() == kMaxAddresses) {
        // Said once: every later entry would only repeat it.
        full_ = true;
        return Error(where, "more than " + std::to_string(kMaxAddresses) + " terminals in one run");
      }
      list_.addresses.push_back(address);
      list_.reach.push_back(reach_);
    }
  }

  void Error(const std::string& where, const std::string& what) { list_.errors.push_back(where + what); }

  const FileReader& read_file_;
  TargetList list_;
  std::unordered_set<Ipv4> seen_;
  ReachWords reach_;  // the current line's settings
  bool full_ = false;
};

}  // namespace

// The UTF-8 path is converted to the platform's path form before the shared reader opens it.
text::InputText ReadTextFile(const std::string& utf8_path, std::size_t max_bytes) {
  return text::ReadInputFile(text::PathFromUtf8(utf8_path), max_bytes);
}

TargetList ParseTargets(const std::vector<std::string>& words, const FileReader& read_file) {
  Collector collector(read_file);
  for (const std::string& word : words) collector.Word(word);
  return collector.Take();
}

}  // namespace zv::fleet
