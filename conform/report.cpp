/*
 * Turns the results of a run into text: a console line per case, a run summary, a list of cases,
 * and whole JUnit XML or JSON reports. Count is the one place verdicts are tallied, and each
 * summary and report header reads its Tally. Text that came from the terminal or the cases passes
 * through XmlEscaped or JsonEscaped before it goes into a report, so odd bytes show as escapes and
 * do not break the file.
 */
#include "report.h"

#include "text/json.h"
#include "text/utf.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

#include "zv_version.h"

namespace zv::conform {

namespace {

// Any level other than Must prints as SHOULD.
const char* LevelName(Level level) { return level == Level::Must ? "MUST" : "SHOULD"; }

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::Skipped: return "skipped";
    case Verdict::NotRun: return "not run";
  }
  // Reached only for a value outside the four verdicts; the empty name then prints nothing.
  return "";
}

std::string Seconds(Ms ms) {
  char text[32];
  // Milliseconds shown as seconds with three decimals: 1234 ms gives "1.234".
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

std::string ByteEscape(unsigned char byte, const char* format) {
  char text[16];
  std::snprintf(text, sizeof text, format, byte);
  return text;
}

}  // namespace

Tally Count(const std::vector<Result>& results) {
  Tally tally;
  for (const Result& r : results) {
    if (r.verdict == Verdict::Passed) ++tally.passed;
    if (r.verdict == Verdict::Skipped) ++tally.skipped;
    if (r.verdict == Verdict::NotRun) ++tally.not_run;
    // Counted by the skip kind, not the verdict: a MUST case the terminal declined is listed
    // whatever its verdict.
    if (r.skip == SkipKind::Declined && r.the_case->level == Level::Must) tally.must_declined.push_back(r.the_case->id);
    if (r.verdict == Verdict::Failed) {
      ++tally.failed;
      if (r.the_case->level == Level::Must) ++tally.must_failed;
    }
  }
  return tally;
}

void PrintResult(std::ostream& out, const Result& r, std::string& section) {
  const Case& c = *r.the_case;
  // section holds the last heading printed and is shared across calls, so a heading appears once
  // for each run of cases from the same section.
  if (c.section != section) {
    section = c.section;
    out << "\n" << section << "\n";
  }
  const std::string verdict = VerdictName(r.verdict);
  // Verdict names are at most 7 characters, so padding to 9 always leaves at least two spaces
  // before the id.
  out << "  " << verdict << std::string(9 - verdict.size(), ' ') << c.id << " (" << LevelName(c.level) << ") " << c.title << "\n";
  if (r.verdict == Verdict::Failed) {
    out << "      expected: " << r.expected << "\n"
        << "      got:      " << r.got << "\n";
  } else if (r.verdict == Verdict::Skipped || r.verdict == Verdict::NotRun) {
    out << "      why: " << r.why << "\n";
  }
  // Flushed after each case, so progress shows while a long run goes on.
  out.flush();
}

void PrintSummary(std::ostream& out, const std::vector<Result>& results, Ms took) {
  const Tally tally = Count(results);
  out << "\n" << results.size() << " cases: " << tally.passed << " passed, " << tally.failed << " failed ("
      << tally.must_failed << " MUST), " << tally.skipped << " skipped, " << tally.not_run << " not run, in "
      << Seconds(took) << " s\n";
  if (tally.failed > 0) {
    out << "failed:";
    for (const Result& r : results) {
      if (r.verdict == Verdict::Failed) out << " " << r.the_case->id;
    }
    out << "\n";
  }
  if (!tally.must_declined.empty()) {
    out << "incomplete:";
    for (const std::string& id : tally.must_declined) out << " " << id;
    out << "\n(the terminal declined what these MUST cases need, as the protocol allows, so their rules were not "
           "checked: set it up to allow them and run again, or accept the gap with --allow-skips)\n";
  }
}

void PrintList(std::ostream& out, const std::vector<const Case*>& cases) {
  for (const Case* c : cases) {
    out << c->id << "\t" << LevelName(c->level) << "\t" << c->section << "\t" << c->title;
    if (!c->run) out << "\t(not checked: " << c->not_checkable << ")";
    if (c->restarts) out << "\t(restarts the terminal: --allow-restart)";
    if (c->slow) out << "\t(waits past 30 s: --slow)";
    if (!c->fault.empty()) out << "\t(fails under: " << c->fault << ")";
    out << "\n";
  }
}

std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  // DecodeUtf8At moves i past one whole sequence, and bytes holds that sequence; a continue inside
  // the switch goes straight on to the next one.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t begin = i;
    const char32_t code_point = text::DecodeUtf8At(text, i);
    const std::string_view bytes(text.data() + begin, i - begin);
    switch (code_point) {
      case '&': escaped += "&amp;"; continue;
      case '<': escaped += "&lt;"; continue;
      case '>': escaped += "&gt;"; continue;
      case '"': escaped += "&quot;"; continue;
      case '\'': escaped += "&apos;"; continue;
      default: break;
    }
    // XML 1.0 has no place for most C0 characters nor U+FFFE/U+FFFF, DEL
    // and C1 would act on a console that shows the file, and the bytes of a
    // broken UTF-8 sequence would make it unreadable: each such byte is
    // shown as \xNN; every other character is kept as it is.
    const bool broken = code_point == text::kReplacementCharacter && bytes != "\xef\xbf\xbd";
    const bool unfit = (code_point < 0x20 && code_point != '\n' && code_point != '\t') ||
                       (code_point >= 0x7f && code_point <= 0x9f) || code_point == 0xfffe || code_point == 0xffff;
    // A lone byte 0x01, for example, becomes the four characters \x01, while a newline or a tab is
    // kept.
    if (broken || unfit) {
      for (const char byte : bytes) escaped += ByteEscape(static_cast<unsigned char>(byte), "\\x%02x");
    } else {
      escaped += bytes;
    }
  }
  return escaped;
}

// The one JSON string writer (text/json.h) without its quotes: UTF-8 kept as
// it is, what a console would act on or hide escaped.
std::string JsonEscaped(const std::string& text) {
  const std::string quoted = text::JsonString(text);
  // Strips the first and last characters, which are the quotes JsonString puts around its result.
  return quoted.substr(1, quoted.size() - 2);
}

namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string all;
  // Joined with single spaces; an empty list gives an empty string.
  for (const std::string& word : words) all += (all.empty() ? "" : " ") + word;
  return all;
}

std::string JsonWords(const std::vector<std::string>& words) {
  std::string all;
  // Each word is escaped and quoted, with commas between and no brackets, which the caller writes:
  // a and b give "a","b".
  for (const std::string& word : words) all += (all.empty() ? "\"" : ",\"") + JsonEscaped(word) + "\"";
  return all;
}

}  // namespace

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  // gmtime_r and gmtime_s take their two arguments in opposite orders; both fill utc with the
  // current time in UTC.
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string JunitReport(const std::vector<Result>& results, const RunInfo& run) {
  const std::string& target = run.target;
  const Ms took = run.took;
  const Tally tally = Count(results);
  // One testsuite per section, in the order of the standard.
  std::vector<std::string> sections;
  // The map groups results by section but sorts its keys by name, so sections keeps the order of
  // first appearance, which the loop below follows.
  std::map<std::string, std::vector<const Result*>> by_section;
  for (const Result& r : results) {
    if (!by_section.count(r.the_case->section)) sections.push_back(r.the_case->section);
    // The map holds pointers into results, which stay valid while results lives unchanged.
    by_section[r.the_case->section].push_back(&r);
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"zvconform " + XmlEscaped(target) + "\" tests=\"" + std::to_string(results.size()) +
         "\" failures=\"" + std::to_string(tally.failed) + "\" skipped=\"" + std::to_string(tally.skipped) +
         "\" errors=\"0\" time=\"" + Seconds(took) + "\" timestamp=\"" + XmlEscaped(run.started) + "\">\n";
  // What made the report: the tool, its version, the target and the words.
  xml += "  <properties>\n";
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"tool", "zvconform"},
                                    {"version", kVersion},
                                    {"target", target},
                                    {"arguments", Joined(run.arguments)},
                                    {"started", run.started}}) {
    // name comes from the fixed list above and is written unescaped; value is escaped.
    xml += "    <property name=\"" + name + "\" value=\"" + XmlEscaped(value) + "\"/>\n";
  }
  xml += "  </properties>\n";
  for (const std::string& section : sections) {
    const std::vector<const Result*>& rows = by_section[section];
    int failures = 0, skipped = 0;
    Ms time{0};
    for (const Result* r : rows) {
      failures += r->verdict == Verdict::Failed;
      // A section's skipped count includes NotRun cases, since both are written as skipped
      // elements below.
      skipped += r->verdict == Verdict::Skipped || r->verdict == Verdict::NotRun;
      time += r->took;
    }
    xml += "  <testsuite name=\"" + XmlEscaped(section) + "\" tests=\"" + std::to_string(rows.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" skipped=\"" + std::to_string(skipped) +
           "\" errors=\"0\" time=\"" + Seconds(time) + "\">\n";
    for (const Result* r : rows) {
      const Case& c = *r->the_case;
      xml += "    <testcase classname=\"" + XmlEscaped("protocol." + section) + "\" name=\"" + XmlEscaped(c.id) +
             " (" + LevelName(c.level) + ") " + XmlEscaped(c.title) + "\" time=\"" + Seconds(r->took) + "\"";
      // A passed case is a self-closed element with no child.
      if (r->verdict == Verdict::Passed) {
        xml += "/>\n";
        continue;
      }
      xml += ">\n";
      if (r->verdict == Verdict::Failed) {
        // The message attribute carries only the expectation; the element's text carries both the
        // expectation and what came back.
        xml += "      <failure message=\"expected: " + XmlEscaped(r->expected) + "\" type=\"" +
               LevelName(c.level) + "\">expected: " + XmlEscaped(r->expected) + "\ngot: " + XmlEscaped(r->got) +
               "</failure>\n";
      } else {
        // NotRun is told apart from Skipped only by the "not run: " prefix on the message.
        const std::string prefix = r->verdict == Verdict::NotRun ? "not run: " : "";
        xml += "      <skipped message=\"" + XmlEscaped(prefix + r->why) + "\"/>\n";
      }
      xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

std::string JsonReport(const std::vector<Result>& results, const RunInfo& run) {
  const Tally tally = Count(results);
  std::string json = std::string("{\"tool\":\"zvconform\",\"version\":\"") + JsonEscaped(kVersion) +
                     "\",\"started\":\"" + JsonEscaped(run.started) + "\",\"arguments\":[" +
                     JsonWords(run.arguments) + "],\"target\":\"" + JsonEscaped(run.target) +
                     "\",\"seconds\":" + Seconds(run.took) +
                     ",\"passed\":" + std::to_string(tally.passed) + ",\"failed\":" + std::to_string(tally.failed) +
                     ",\"must_failed\":" + std::to_string(tally.must_failed) +
                     ",\"skipped\":" + std::to_string(tally.skipped) +
                     ",\"not_run\":" + std::to_string(tally.not_run) +
                     ",\"incomplete\":" + (tally.must_declined.empty() ? "false" : "true") + ",\"cases\":[";
  // first puts a newline before each case and a comma before every case but the first, so the
  // array holds one case per line.
  bool first = true;
  for (const Result& r : results) {
    const Case& c = *r.the_case;
    json += first ? "\n" : ",\n";
    first = false;
    json += "{\"id\":\"" + JsonEscaped(c.id) + "\",\"level\":\"" + LevelName(c.level) + "\",\"section\":\"" +
            JsonEscaped(c.section) + "\",\"title\":\"" + JsonEscaped(c.title) + "\",\"result\":\"" +
            VerdictName(r.verdict) + "\",\"seconds\":" + Seconds(r.took);
    if (r.verdict == Verdict::Failed) {
      json += ",\"expected\":\"" + JsonEscaped(r.expected) + "\",\"got\":\"" + JsonEscaped(r.got) + "\"";
    }
    if (r.verdict == Verdict::Skipped || r.verdict == Verdict::NotRun) {
      json += ",\"why\":\"" + JsonEscaped(r.why) + "\"";
    }
    // declined appears only when the terminal declined; otherwise the key is absent.
    if (r.skip == SkipKind::Declined) json += ",\"declined\":true";
    json += "}";
  }
  return json + "\n]}\n";
}

}  // namespace zv::conform
