#include "report.h"

#include "text/json.h"

#include <cstdio>
#include <map>

namespace zv::conform {

namespace {

const char* LevelName(Level level) { return level == Level::Must ? "MUST" : "SHOULD"; }

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::Skipped: return "skipped";
  }
  return "";
}

std::string Seconds(Ms ms) {
  char text[32];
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
    if (r.verdict == Verdict::Failed) {
      ++tally.failed;
      if (r.the_case->level == Level::Must) ++tally.must_failed;
    }
  }
  return tally;
}

void PrintResult(std::ostream& out, const Result& r, std::string& section) {
  const Case& c = *r.the_case;
  if (c.section != section) {
    section = c.section;
    out << "\n" << section << "\n";
  }
  const std::string verdict = VerdictName(r.verdict);
  out << "  " << verdict << std::string(9 - verdict.size(), ' ') << c.id << " (" << LevelName(c.level) << ") " << c.title << "\n";
  if (r.verdict == Verdict::Failed) {
    out << "      expected: " << r.expected << "\n"
        << "      got:      " << r.got << "\n";
  } else if (r.verdict == Verdict::Skipped) {
    out << "      why: " << r.why << "\n";
  }
  out.flush();
}

void PrintSummary(std::ostream& out, const std::vector<Result>& results, Ms took) {
  const Tally tally = Count(results);
  out << "\n" << results.size() << " cases: " << tally.passed << " passed, " << tally.failed << " failed ("
      << tally.must_failed << " MUST), " << tally.skipped << " skipped, in " << Seconds(took) << " s\n";
  if (tally.failed > 0) {
    out << "failed:";
    for (const Result& r : results) {
      if (r.verdict == Verdict::Failed) out << " " << r.the_case->id;
    }
    out << "\n";
  }
}

void PrintList(std::ostream& out, const std::vector<const Case*>& cases) {
  for (const Case* c : cases) {
    out << c->id << "\t" << LevelName(c->level) << "\t" << c->section << "\t" << c->title;
    if (!c->run) out << "\t(not checked: " << c->not_checkable << ")";
    if (c->restarts) out << "\t(restarts the terminal: --allow-restart)";
    out << "\n";
  }
}

std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default:
        // XML 1.0 has no place for most C0 bytes, and a byte of a broken
        // UTF-8 sequence would make the file unreadable: shown as \xNN.
        if ((byte < 0x20 && ch != '\n' && ch != '\t') || byte >= 0x7f) {
          escaped += ByteEscape(byte, "\\x%02x");
        } else {
          escaped += ch;
        }
    }
  }
  return escaped;
}

// The one JSON string writer (text/json.h) without its quotes: UTF-8 kept as
// it is, what a console would act on or hide escaped.
std::string JsonEscaped(const std::string& text) {
  const std::string quoted = text::JsonString(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string JunitReport(const std::vector<Result>& results, const std::string& target, Ms took) {
  const Tally tally = Count(results);
  // One testsuite per section, in the order of the standard.
  std::vector<std::string> sections;
  std::map<std::string, std::vector<const Result*>> by_section;
  for (const Result& r : results) {
    if (!by_section.count(r.the_case->section)) sections.push_back(r.the_case->section);
    by_section[r.the_case->section].push_back(&r);
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"zvconform " + XmlEscaped(target) + "\" tests=\"" + std::to_string(results.size()) +
         "\" failures=\"" + std::to_string(tally.failed) + "\" skipped=\"" + std::to_string(tally.skipped) +
         "\" errors=\"0\" time=\"" + Seconds(took) + "\">\n";
  for (const std::string& section : sections) {
    const std::vector<const Result*>& rows = by_section[section];
    int failures = 0, skipped = 0;
    Ms time{0};
    for (const Result* r : rows) {
      failures += r->verdict == Verdict::Failed;
      skipped += r->verdict == Verdict::Skipped;
      time += r->took;
    }
    xml += "  <testsuite name=\"" + XmlEscaped(section) + "\" tests=\"" + std::to_string(rows.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" skipped=\"" + std::to_string(skipped) +
           "\" errors=\"0\" time=\"" + Seconds(time) + "\">\n";
    for (const Result* r : rows) {
      const Case& c = *r->the_case;
      xml += "    <testcase classname=\"" + XmlEscaped("protocol." + section) + "\" name=\"" + XmlEscaped(c.id) +
             " (" + LevelName(c.level) + ") " + XmlEscaped(c.title) + "\" time=\"" + Seconds(r->took) + "\"";
      if (r->verdict == Verdict::Passed) {
        xml += "/>\n";
        continue;
      }
      xml += ">\n";
      if (r->verdict == Verdict::Failed) {
        xml += "      <failure message=\"expected: " + XmlEscaped(r->expected) + "\" type=\"" +
               LevelName(c.level) + "\">expected: " + XmlEscaped(r->expected) + "\ngot: " + XmlEscaped(r->got) +
               "</failure>\n";
      } else {
        xml += "      <skipped message=\"" + XmlEscaped(r->why) + "\"/>\n";
      }
      xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

std::string JsonReport(const std::vector<Result>& results, const std::string& target, Ms took) {
  const Tally tally = Count(results);
  std::string json = "{\"target\":\"" + JsonEscaped(target) + "\",\"seconds\":" + Seconds(took) +
                     ",\"passed\":" + std::to_string(tally.passed) + ",\"failed\":" + std::to_string(tally.failed) +
                     ",\"must_failed\":" + std::to_string(tally.must_failed) +
                     ",\"skipped\":" + std::to_string(tally.skipped) + ",\"cases\":[";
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
    if (r.verdict == Verdict::Skipped) json += ",\"why\":\"" + JsonEscaped(r.why) + "\"";
    json += "}";
  }
  return json + "\n]}\n";
}

}  // namespace zv::conform
