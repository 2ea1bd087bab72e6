/*
 * Turns a site file into groups of terminals. LoadSite reads the file up to kMaxSiteFileBytes and
 * hands its text to ParseSite, which splits it into lines and each line into words with SiteWords.
 * A line's first word gives its listen addresses and the rest its flags, which one LineFlags
 * parses over the command line's settings. ParseSite keeps a map of endpoints already served and a
 * running count of terminals, so a repeated endpoint or one terminal too many fails at the line
 * that brings it, as a SiteError naming the file and line.
 */
#include "site_file.h"

#include <CLI/CLI.hpp>

#include <unordered_map>

#include "command_line.h"
#include "text/input_file.h"
#include "text/shown_text.h"

namespace zv::term {

using text::Echo;
using text::InputFileError;
using text::InputLine;
using text::InputText;
using text::ReadInputFile;
using text::SkipByteOrderMark;
using text::SplitLines;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Listed(const Endpoint& endpoint) {
  return endpoint.address + ":" + std::to_string(endpoint.port);
}

// Parses the flags of line after line into one settings object, reset to the
// command line's before each: one parser for the whole file, however long.
class LineFlags {
 public:
  explicit LineFlags(const TerminalSettings& defaults) : defaults_(defaults), app_("", "site line") {
    app_.set_help_flag();
    AddTerminalOptions(app_, settings_);
  }

  TerminalSettings Parse(const std::vector<std::string>& words) {
    // Every word starting with "--" is checked as an option of one terminal before anything is
    // parsed. Its name is the part before any '=', so "--serial=HB-8" checks "--serial". words[0],
    // the address, is skipped.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].starts_with("--")) continue;
      const std::string flag = words[i].substr(0, words[i].find('='));
      if (!app_.get_option_no_throw(flag))
        throw std::invalid_argument(flag + " is not a flag of one terminal; a site line gives only those (see --help)");
    }
    // The settings are reset to the command line's and the parser's earlier results cleared, so
    // nothing of the previous line carries over.
    settings_ = defaults_;
    app_.clear();
    // rend() - 1 leaves out words[0], the address: {address, --serial, HB-8} becomes {HB-8,
    // --serial}.
    std::vector<std::string> flags(words.rbegin(), words.rend() - 1);  // CLI11 wants them reversed
    try {
      app_.parse(flags);
    } catch (const CLI::ParseError& e) {
      throw std::invalid_argument(e.what());
    }
    return settings_;
  }

 private:
  // A reference, so the defaults given to the constructor must outlive this parser; ParseSite's
  // own do.
  const TerminalSettings& defaults_;
  TerminalSettings settings_;
  CLI::App app_;
};

}  // namespace

std::vector<std::string> SiteWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (IsBlank(line[at])) {
      ++at;
      continue;
    }
    // A '#' ends the line only where a word starts; inside a word it is kept, so "a#b" stays one
    // word.
    if (line[at] == '#') break;
    std::string word;
    while (at < line.size() && !IsBlank(line[at])) {
      if (line[at] != '"') {
        word += line[at++];
        continue;
      }
      // A quoted part joins the word without its quotes, so x"a b"y gives the single word "xa by".
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("a double quote is not closed");
      word.append(line.substr(at + 1, close - at - 1));
      at = close + 1;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<TerminalGroup> ParseSite(std::string_view text, const std::string& name,
                                     const TerminalSettings& defaults, const std::vector<Endpoint>& taken) {
  std::unordered_map<std::uint64_t, std::size_t> served;  // endpoint -> its line, 0 for --listen
  // Endpoints with port 0 are never recorded here or checked for repeats below.
  for (const auto& endpoint : taken)
    if (endpoint.port != 0) served.emplace(EndpointKey(endpoint), 0);
  // The count starts with every --listen endpoint, port 0 included, so kMaxTerminals covers those
  // too.
  std::size_t count = taken.size();
  LineFlags flags(defaults);
  std::vector<TerminalGroup> groups;
  for (const InputLine& line : SplitLines(SkipByteOrderMark(text))) {
    const std::string where = name + " line " + std::to_string(line.number) + ": ";
    try {
      const auto words = SiteWords(line.text);
      if (words.empty()) continue;
      if (words.front().starts_with("-"))
        throw std::invalid_argument("begins with " + Echo(words.front()) + " where an address belongs");
      TerminalGroup group{ParseListen(words.front()), flags.Parse(words)};
      count += group.listen.size();
      if (count > kMaxTerminals)
        throw std::invalid_argument("more than " + std::to_string(kMaxTerminals) +
                                    " terminals, the most one process serves");
      for (const auto& endpoint : group.listen) {
        if (endpoint.port == 0) continue;
        // emplace keeps the first line that served the endpoint; on a clash first->second names
        // it, 0 standing for --listen.
        const auto [first, fresh] = served.emplace(EndpointKey(endpoint), line.number);
        if (!fresh)
          throw std::invalid_argument(Listed(endpoint) + " is served already, " +
                                      (first->second == 0 ? std::string("by --listen")
                                                          : "on line " + std::to_string(first->second)));
      }
      groups.push_back(std::move(group));
    } catch (const std::invalid_argument& e) {
      // The reasons repeat words of the line (an address, a flag's value):
      // what the file holds is shown cleaned and cut, like any text from it.
      throw SiteError(where + ShownText(e.what()));
    }
  }
  // Blank and comment-only lines add no group, so a file of only those fails here.
  if (groups.empty()) throw SiteError(name + ": no terminal in it");
  return groups;
}

std::vector<TerminalGroup> LoadSite(const std::filesystem::path& path, const TerminalSettings& defaults,
                                    const std::vector<Endpoint>& taken) {
  try {
    const InputText file = ReadInputFile(path, kMaxSiteFileBytes);
    return ParseSite(file.text(), file.name(), defaults, taken);
  } catch (const InputFileError& e) {
    throw SiteError(std::string("site file ") + e.what());
  }
}

}  // namespace zv::term
