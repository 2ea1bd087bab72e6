// A site file: the terminals one zvterminal serves, one line per terminal or
// range of addresses, each line with its terminals' own flags:
//
//   # hall B
//   127.0.40.1-127.0.40.3
//   127.0.40.4  --read-only WIFI   # its "WIFI" cannot be written
//   127.0.40.8  --serial HB-8 --device-text "Hall B, door 8"
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "terminal.h"

namespace zv::term {

// The most a site file may hold: a line for each of kMaxTerminals terminals
// with room for its flags.
inline constexpr std::size_t kMaxSiteFileBytes = 16 * 1024 * 1024;

// Says "FILE line N: what is wrong", what it repeats of the file cleaned and
// cut (ShownText). The file is read by the one input-file reader
// (protocol/input_file.h): a byte-order mark skipped, CR LF, LF or a lone CR
// ending a line.
struct SiteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `name`: how messages name the file. `defaults`: the command line's
// settings, which the flags of a line replace for that line's terminals.
// `taken`: the endpoints served already (--listen), which no line may serve
// again. A site holds at least one terminal and, with `taken`, at most
// kMaxTerminals.
std::vector<TerminalGroup> ParseSite(std::string_view text, const std::string& name,
                                     const TerminalSettings& defaults,
                                     const std::vector<Endpoint>& taken = {});
std::vector<TerminalGroup> LoadSite(const std::filesystem::path& path, const TerminalSettings& defaults,
                                    const std::vector<Endpoint>& taken = {});

// The words of one line: blanks part them, double quotes keep a text with
// blanks in one word, and '#' at the start of a word ends the line. Throws
// std::invalid_argument for a quote left open.
std::vector<std::string> SiteWords(std::string_view line);

}  // namespace zv::term
