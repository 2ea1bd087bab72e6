/*
 * Parses the CSV and JSON reports back into plain maps for tests. ReadCsv splits the text into
 * records with CsvRecords, then keys each later record by the header record. ReadJson walks the
 * text once with the Json cursor, which accepts only the report's shape (an object with command
 * and terminals) and throws std::runtime_error at the first thing out of place. ReadFile loads a
 * file's bytes unchanged, so the readers see the line endings as written.
 */
#include "tests/tools/report_reader.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zv::fleet::test {
namespace {

// Starts from one record holding one empty cell, so the first character always has a cell to land
// in. Only CRLF ends a record; a bare LF or CR stays in the cell as text. Example: a,"b""c" CRLF
// 1,2 CRLF gives the records [a, b"c] and [1, 2], plus a trailing empty record that the last step
// drops.
std::vector<std::vector<std::string>> CsvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& cell = records.back().back();
    if (quoted) {
      // Inside quotes, a doubled quote stands for one quote and skips its partner. A single quote
      // ends only the quoted part, so any text after it joins the same cell.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      records.emplace_back(1);
      ++i;
    } else {
      cell += c;
    }
  }
  // Drops only the empty record left by a final CRLF, or by empty text, which therefore gives no
  // records at all.
  if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
  return records;
}

class Json {
 public:
  explicit Json(const std::string& text) : text_(text) {}

  // Keys may come in any order, and any other key fails. An empty object fails because a key
  // string is expected first, while an empty terminals array is taken by Take(']').
  JsonReport Report() {
    JsonReport report;
    Expect('{');
    do {
      const std::string key = String();
      Expect(':');
      if (key == "command") {
        report.command = String();
      } else if (key == "terminals") {
        Expect('[');
        if (!Take(']')) {
          do report.terminals.push_back(Row());
          while (Take(','));
          Expect(']');
        }
      } else {
        Fail("unexpected key " + key);
      }
    } while (Take(','));
    Expect('}');
    Blanks();
    if (pos_ != text_.size()) Fail("text after the document");
    return report;
  }

 private:
  std::map<std::string, std::optional<std::string>> Row() {
    std::map<std::string, std::optional<std::string>> row;
    Expect('{');
    do {
      const std::string key = String();
      Expect(':');
      row[key] = Scalar();
    } while (Take(','));
    Expect('}');
    return row;
  }

  // A non-string value is the run of letters, digits, dots and minus signs, kept exactly as
  // written, so 0.250 stays "0.250"; only null maps to nullopt.
  std::optional<std::string> Scalar() {
    Blanks();
    if (Peek() == '"') return String();
    std::string word;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                   text_[pos_] == '.' || text_[pos_] == '-')) {
      word += text_[pos_++];
    }
    if (word == "null") return std::nullopt;
    if (word == "true" || word == "false") return word;
    if (word.empty() || !(std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-')) {
      Fail("bad value " + word);
    }
    return word;
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // JSON forbids unescaped control characters, so a raw tab or 0x01 left by the writer is
      // caught here.
      if (static_cast<unsigned char>(c) < 0x20) Fail("raw control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': AppendUtf8(out, Hex4()); break;
        default: Fail("bad escape");
      }
    }
  }

  unsigned Hex4() {
    if (pos_ + 4 > text_.size()) Fail("short \\u escape");
    const unsigned value = static_cast<unsigned>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return value;
  }

  // The writer escapes only control characters, so one code unit is enough.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code >= 0x80) throw std::runtime_error("unexpected \\u escape above ASCII");
    out += static_cast<char>(code);
  }

  void Blanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  char Peek() { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool Take(char c) {
    Blanks();
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected ") + c);
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("JSON at " + std::to_string(pos_) + ": " + what);
  }

  // Refers to the caller's string, which must outlive the reader; ReadJson finishes within one
  // full expression.
  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text) {
  const std::vector<std::vector<std::string>> records = CsvRecords(text);
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    // Every record must match the header's width; a header name given twice keeps the later
    // column.
    if (records[r].size() != records[0].size()) throw std::runtime_error("CSV row of another width");
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < records[0].size(); ++i) row[records[0][i]] = records[r][i];
    rows.push_back(std::move(row));
  }
  return rows;
}

JsonReport ReadJson(const std::string& text) { return Json(text).Report(); }

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CRLF intact, which CsvRecords needs in order to find where records end.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace zv::fleet::test
